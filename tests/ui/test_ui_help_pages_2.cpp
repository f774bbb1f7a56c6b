/* The compiled help pages 6-10, read through the toolkit's Markdown parser
 * as the Help window shows them: each page's headings, size and text
 * rules; and what the pages state, checked against the program itself:
 * the default keys of page 9 against the shortcut registry, the ten
 * delivered plug-ins of page 7 against the plugins/ folder, every label of
 * the Settings window against page 8 (both ways), the colour schemes, the
 * example camera profile of page 6, and the option and file messages of
 * page 10 against what the program prints. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "accel/accel_int.h"
#include "app/app_options.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/libs.h"
#include "camera/camera_profile.h"
#include "input/shortcut.h"
#include "lens/lens.h"
#include "q_gui.h"
#include "q_markdown.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "test_support.h"
#include "ui/ui_adjust.h"
#include "ui/ui_help.h"
#include "ui/ui_shell.h"
#include "ui/ui_theme.h"

namespace {

/* The options the Help window's Markdown view parses with. */
const int VIEW_OPTIONS = Q_MARKDOWN_OPT_HEADINGS | Q_MARKDOWN_OPT_TABLES | Q_MARKDOWN_OPT_NESTING;

std::string spans_text(const Q_MARKDOWN_SPANS &spans)
{
    std::string text;
    for (size_t i = 0; i < spans.count; i++) text += spans.spans[i].text ? spans.spans[i].text : "";
    return text;
}

/* The texts of runs of bold spans, in order. */
void bold_runs(const Q_MARKDOWN_SPANS &spans, std::vector<std::string> *out)
{
    std::string run;
    for (size_t i = 0; i <= spans.count; i++) {
        const bool strong = i < spans.count && (spans.spans[i].flags & Q_MARKDOWN_SPAN_STRONG);
        if (strong) run += spans.spans[i].text ? spans.spans[i].text : "";
        if (!strong && !run.empty()) {
            out->push_back(run);
            run.clear();
        }
    }
}

struct Table {
    std::string section, sub;            /* the "## " and "### " headings above it */
    std::vector<std::vector<std::string>> rows; /* the header first */
};

/* One page as the parser sees it. */
struct Page {
    std::string body;
    std::vector<std::pair<int, std::string>> headings;
    std::vector<Table> tables;
    std::vector<std::string> bold;
    std::vector<std::string> code_blocks;

    explicit Page(int index)
    {
        const HELP_PAGE &page = ui_help_pages[index];
        body = page.body ? page.body : "";
        Q_MARKDOWN_DOC doc;
        q_markdown_parse(body.c_str(), body.size(), VIEW_OPTIONS, &doc);
        std::string section, sub;
        for (size_t b = 0; b < doc.count; b++) {
            const Q_MARKDOWN_BLOCK &block = doc.blocks[b];
            bold_runs(block.spans, &bold);
            for (size_t i = 0; i < block.item_count; i++) bold_runs(block.items[i], &bold);
            if (block.type == Q_MARKDOWN_BLOCK_HEADING) {
                const std::string text = spans_text(block.spans);
                headings.push_back({block.level, text});
                if (block.level == 2) section = text, sub.clear();
                if (block.level == 3) sub = text;
            } else if (block.type == Q_MARKDOWN_BLOCK_TABLE && block.columns > 0) {
                Table t{section, sub, {}};
                for (size_t i = 0; i + block.columns <= block.item_count; i += block.columns) {
                    std::vector<std::string> row;
                    for (size_t c = 0; c < block.columns; c++) row.push_back(spans_text(block.items[i + c]));
                    t.rows.push_back(row);
                }
                tables.push_back(t);
            } else if (block.type == Q_MARKDOWN_BLOCK_CODE) {
                code_blocks.push_back(block.code ? block.code : "");
            }
        }
        q_markdown_free(&doc);
    }

    const Table *table_in(const std::string &name) const
    {
        for (const Table &t : tables)
            if (t.section == name) return &t;
        return nullptr;
    }
};

bool valid_utf8(const std::string &s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = (unsigned char)s[i];
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++)
            if (((unsigned char)s[i + k] >> 6) != 2) return false;
        if (n == 2 && c < 0xC2) return false; /* overlong */
        i += n;
    }
    return true;
}

struct Shape {
    int index;
    const char *title;
    std::vector<std::string> headings; /* "## " and "### " lines, in order */
};

const std::vector<Shape> &shapes()
{
    static const std::vector<Shape> table = {
        {6,
         "Camera profiles",
         {"## When the decoder has nothing for your camera", "## Where profiles live", "## Importing profiles",
          "## Fetching profiles", "## What ships", "## Writing one", "## Getting the numbers",
          "## Fitting a look table", "## DCP camera profiles", "## Camera ICC profiles", "## Removing one"}},
        {7,
         "Plugins",
         {"## What is installed", "## Using one on a photograph", "## Exporting without one is an error",
          "## The ten that ship", "## Copying them to other photographs", "## What is not a plugin",
          "## Where they live", "## Writing one", "### A mark that can be dragged", "### A colour",
          "### A list of colours", "### Packs of settings", "### Every core",
          "### Lines, boxes, fonts and more than once"}},
        {8,
         "Settings",
         {"## Compute with", "## Colours", "## Worker threads", "## Thumbnails and the loupe: quality against speed",
          "## Demosaic: loupe at 1:1, and export", "## Allow removing a folder that is not empty",
          "## Look up the lens of new photographs", "## Ease saturated colours, as cameras do",
          "## Delete for good instead of to the trash", "## Write XMP files automatically", "## Soft proofing",
          "## Monitor profile", "## DNG converter", "## Camera profiles", "## External editor", "## Models",
          "### The graphics card", "### Installing OpenCL on Debian 12", "## Libraries"}},
        {9,
         "Keyboard shortcuts",
         {"## What a conflict is, and is not", "## Everywhere", "## Browser", "## Loupe", "## Develop",
          "### On a selection", "## Export presets", "## Mouse", "## Buttons and questions"}},
        {10,
         "Troubleshooting",
         {"## The interface is tiny and will not scale", "## The window does not open",
          "## Text is too small or too large on a high density screen", "## An option is rejected",
          "## A file will not open", "## Where your files are kept", "## Folder names that are not ASCII",
          "## A plugin the program refuses", "## The program stops before its window appears"}},
    };
    return table;
}

} // namespace

TEST(HelpPages2, EachPageHasItsTitleAndSectionsInOrder)
{
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.title);
        ASSERT_STREQ(ui_help_pages[shape.index].title, shape.title);
        const Page page(shape.index);
        ASSERT_FALSE(page.headings.empty());
        EXPECT_EQ(page.headings[0], std::make_pair(1, std::string(shape.title)));
        EXPECT_EQ(page.body.rfind(std::string("# ") + shape.title + "\n", 0), 0u) << "the page starts with its title";
        std::vector<std::string> below;
        int level_one = 0;
        for (const auto &h : page.headings) {
            if (h.first == 1) level_one++;
            else below.push_back(std::string((size_t)h.first, '#') + " " + h.second);
        }
        EXPECT_EQ(level_one, 1);
        EXPECT_EQ(below, shape.headings);
    }
}

TEST(HelpPages2, PagesAreSizedUtf8AndSayNothingOfOtherSystems)
{
    for (const Shape &shape : shapes()) {
        SCOPED_TRACE(shape.title);
        const std::string body = Page(shape.index).body;
        EXPECT_GE(body.size(), 200u);
        EXPECT_LT(body.size(), 14u * 1024u);
        EXPECT_TRUE(valid_utf8(body));
        for (const char *word : {"Windows", "macOS", "\\"}) EXPECT_EQ(body.find(word), std::string::npos) << word;
    }
}

/* Page 9: every row of a key table is an action of that section's scope
 * (or a default develop key) with exactly its default keys, and every
 * action and default develop key is on the page once. */
TEST(HelpPages2, KeyTablesAreTheRegistrysDefaults)
{
    static SHORTCUTS defaults;
    shortcut_defaults(&defaults);
    const Page page(9);
    std::map<int, int> listed;
    std::set<std::string> develop_rows;
    int tables = 0;
    for (const Table &t : page.tables) {
        SCOPED_TRACE(t.section);
        ASSERT_FALSE(t.rows.empty());
        ASSERT_EQ(t.rows[0].size(), 2u);
        tables++;
        if (t.rows[0][0] == "Develop key") {
            EXPECT_EQ(t.section, "Develop");
            EXPECT_EQ(t.rows[0][1], "Keys");
            for (size_t r = 1; r < t.rows.size(); r++) develop_rows.insert(t.rows[r][0] + " = " + t.rows[r][1]);
            EXPECT_EQ(develop_rows.size(), t.rows.size() - 1) << "a develop key listed twice";
            continue;
        }
        int scope = -1;
        for (int s = 0; s < 5; s++)
            if (t.section == shortcut_scope_name(s)) scope = s;
        ASSERT_GE(scope, 0) << "a key table outside the scopes' sections";
        EXPECT_EQ(t.rows[0][0], "Action");
        EXPECT_EQ(t.rows[0][1], scope == SHORTCUT_SCOPE_MOUSE ? "Gesture" : "Keys");
        for (size_t r = 1; r < t.rows.size(); r++) {
            const std::string &label = t.rows[r][0];
            int found = -1;
            for (int i = 0; i < SHORTCUT_ACTIONS; i++)
                if (shortcut_action_scope(i) == scope && label == shortcut_action_label(i)) found = i;
            ASSERT_GE(found, 0) << "no action of this scope is labelled " << label;
            char keys[160];
            EXPECT_EQ(t.rows[r][1], shortcut_action_keys_text(&defaults, found, keys, sizeof keys)) << label;
            listed[found]++;
        }
    }
    EXPECT_EQ(tables, 6);
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) EXPECT_EQ(listed[i], 1) << shortcut_action_label(i);

    std::set<std::string> want;
    for (int i = 0; i < defaults.develop_count; i++) {
        char description[128], keys[160];
        ASSERT_EQ(ui_adjust_describe_key(defaults.develop[i].id, description, sizeof description), 1);
        ASSERT_EQ(shortcut_develop_text(&defaults, defaults.develop[i].id, keys, sizeof keys), 1);
        want.insert(std::string(description) + " = " + keys);
    }
    EXPECT_EQ(want.size(), (size_t)SHORTCUT_DEVELOP_DEFAULTS);
    EXPECT_EQ(develop_rows, want);
}

/* Page 7: the ten that ship are exactly the folders of plugins/ (but the
 * shared common/), each shown by the name its descriptor gives. */
TEST(HelpPages2, TheTenThatShipAreThePluginFolders)
{
    const Page page(7);
    const Table *t = page.table_in("The ten that ship");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->rows.size(), 11u);
    const std::string root = std::string(VELT_SOURCE_DIR) + "/plugins";
    std::set<std::string> folders;
    for (const std::string &name : test_list_dir(root)) {
        const std::string c_file = root + "/" + name + "/" + name + ".c";
        if (name != "common" && test_exists(c_file)) folders.insert(name);
    }
    EXPECT_EQ(folders.size(), 10u);
    std::set<std::string> ids;
    const std::regex name_field("\\.name = \"([^\"]*)\"");
    for (size_t r = 1; r < t->rows.size(); r++) {
        const std::string &id = t->rows[r][0];
        ids.insert(id);
        ASSERT_TRUE(folders.count(id)) << id << " is not a folder of plugins/";
        const std::string source = test_read_file(root + "/" + id + "/" + id + ".c");
        std::smatch m;
        ASSERT_TRUE(std::regex_search(source, m, name_field)) << id;
        EXPECT_EQ(t->rows[r][1], m[1].str()) << id;
    }
    EXPECT_EQ(ids, folders);
}

/* Page 8: every text in bold is a label, box, button or menu item of the
 * Settings window, and every label, box and button of the window is in
 * bold on the page; the colour scheme numbers are the schemes'. */
TEST(HelpPages2, SettingsLabelsAreTheWindowsOwn)
{
    ASSERT_TRUE(al_init());
    ASSERT_TRUE(al_init_font_addon());
    static const char *const NO_LOADER[] = {"libVeltNoSuchOpenCL.so.1"};
    accel_test_loader_names(NO_LOADER, 1); /* the window asks for an OpenCL device */
    APP_OPTIONS options;
    options_defaults(&options);
    APP_STATE *app = app_state_new(&options);
    ASSERT_NE(app, nullptr);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_FONT *font = al_create_builtin_font();
    ASSERT_NE(font, nullptr);
    app->gui = q_gui_new_ctx(font);
    ASSERT_NE(app->gui, nullptr);
    int window = -1;
    ASSERT_EQ(ui_shell_build_settings(app, &window), 0);
    Q_GUI_WINDOW *w = q_gui_get_window(app->gui, window);
    ASSERT_NE(w, nullptr);
    std::set<std::string> named, items;
    for (LIST_NODE *node = w->widgets->start; node; node = node->next) {
        const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
        const char *text = wgt->kind == Q_GUI_KIND_LABEL      ? q_gui_label_get_text(app->gui, wgt->id)
                           : wgt->kind == Q_GUI_KIND_CHECKBOX ? q_gui_checkbox_get_label(app->gui, wgt->id)
                           : wgt->kind == Q_GUI_KIND_BUTTON   ? q_gui_button_get_label(app->gui, wgt->id)
                                                              : nullptr;
        if (text && text[0]) named.insert(text);
        if (wgt->kind == Q_GUI_KIND_COMBOBOX)
            for (int i = 0; i < q_gui_combobox_get_count(app->gui, wgt->id); i++)
                items.insert(q_gui_combobox_get_item_text(app->gui, wgt->id, i));
    }
    q_gui_destroy_ctx(&app->gui);
    al_destroy_font(font);
    app_state_free(&app);
    accel_test_loader_names(nullptr, 0);
    EXPECT_GT(named.size(), 30u);

    const Page page(8);
    std::set<std::string> bold(page.bold.begin(), page.bold.end());
    for (const std::string &text : bold)
        EXPECT_TRUE(named.count(text) || items.count(text)) << "\"" << text << "\" is not in the Settings window";
    for (const std::string &text : named) EXPECT_TRUE(bold.count(text)) << "page 8 does not name \"" << text << "\"";

    const Table *schemes = page.table_in("Colours");
    ASSERT_NE(schemes, nullptr);
    ASSERT_EQ(schemes->rows.size(), 14u);
    APP_SETTINGS defaults;
    app_settings_defaults(&defaults);
    EXPECT_EQ(defaults.theme, UI_THEME_DEFAULT);
    for (unsigned n = 0; n < 13; n++) {
        std::string want = ui_theme_get(n)->name;
        if ((int)n == defaults.theme) want += " (the default)";
        EXPECT_EQ(schemes->rows[n + 1][0], std::to_string(n));
        EXPECT_EQ(schemes->rows[n + 1][1], want);
    }
}

/* Page 8 says what looking a lens up does in this build, as the program
 * itself tells it: with no lens database ("none", lensfun not in this
 * build in the Libraries list) the lens is looked up among the profiles
 * the user saved, never "in the lensfun database". */
TEST(HelpPages2, TheLensLookUpIsWhatThisBuildDoes)
{
    const Page page(8);
    const std::string heading = "## Look up the lens of new photographs\n";
    const size_t from = page.body.find(heading);
    ASSERT_NE(from, std::string::npos);
    const size_t to = page.body.find("\n## ", from + heading.size());
    const std::string section = page.body.substr(from, to == std::string::npos ? to : to - from);

    ASSERT_EQ(lens_db_available(), 0);
    EXPECT_STREQ(lens_db_name(), "none");
    LIB_INFO rows[20];
    const int n = libs_list(rows, 20, NULL);
    const LIB_INFO *lensfun = nullptr;
    for (int i = 0; i < n; i++)
        if (strcmp(rows[i].name, "lensfun") == 0) lensfun = &rows[i];
    ASSERT_NE(lensfun, nullptr);
    EXPECT_STREQ(libs_state_name(lensfun->state), "not in this build");

    EXPECT_EQ(section.find("lensfun database"), std::string::npos) << section;
    EXPECT_NE(section.find("looked up among the lens profiles you saved"), std::string::npos) << section;
    EXPECT_NE(section.find("This build has no lens database: View > Libraries shows lensfun as not in this build"),
              std::string::npos)
        << section;
}

/* Page 6: the example profile is one the program reads and can use, for
 * the body it names, and the matching it describes is the program's. */
TEST(HelpPages2, TheExampleCameraProfileIsUsable)
{
    const Page page(6);
    std::string json;
    for (const std::string &code : page.code_blocks)
        if (code.rfind("{", 0) == 0) json = code;
    ASSERT_FALSE(json.empty());
    const std::string path = test_make_dir("help_profile") + "/example.velt-camera";
    ASSERT_TRUE(test_write_file(path, json));
    static CAMERA_PROFILE p;
    camera_profile_clear(&p);
    ASSERT_EQ(camera_profile_read(path.c_str(), &p), CAMERA_PROFILE_OK);
    float rgb_cam[3][4];
    EXPECT_EQ(camera_profile_rgb_cam(p.xyz_cam, rgb_cam), CAMERA_PROFILE_OK);
    EXPECT_TRUE(camera_profile_name_ok(p.name));
    EXPECT_TRUE(camera_profile_matches(&p, "Canon", "PowerShot G2"));
    EXPECT_TRUE(camera_profile_matches(&p, "CANON", "Powershot-G2"));
    EXPECT_FALSE(camera_profile_matches(&p, "Canon", "PowerShot G3"));
}

/* Page 10: the rejected options' lines are what the program prints for
 * them, and the reasons a file does not open are the readers' own. */
TEST(HelpPages2, TroubleshootingQuotesTheProgramsMessages)
{
    const Page page(10);
    const Table *rejected = page.table_in("An option is rejected");
    ASSERT_NE(rejected, nullptr);
    std::set<std::string> said;
    for (size_t r = 1; r < rejected->rows.size(); r++) said.insert(rejected->rows[r][0]);
    const std::vector<std::vector<const char *>> argvs = {
        {"veltrano", "--x"},         {"veltrano", "--accel=gpu"}, {"veltrano", "--threads=many"},
        {"veltrano", "--log-level=9"}, {"veltrano", "--theme="},  {"veltrano", "a", "b"},
    };
    EXPECT_EQ(said.size(), argvs.size());
    for (const auto &args : argvs) {
        std::vector<char *> argv;
        for (const char *a : args) argv.push_back(const_cast<char *>(a));
        APP_OPTIONS options;
        testing::internal::CaptureStderr();
        const int rc = options_parse((int)argv.size(), argv.data(), &options);
        std::string line = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, OPTIONS_BAD) << args.back();
        const std::string prefix = std::string(VELT_PRODUCT) + ": ";
        ASSERT_EQ(line.rfind(prefix, 0), 0u) << line;
        line = line.substr(prefix.size());
        if (!line.empty() && line.back() == '\n') line.pop_back();
        EXPECT_TRUE(said.count(line)) << "page 10 does not quote: " << line;
    }

    const Table *files = page.table_in("A file will not open");
    ASSERT_NE(files, nullptr);
    std::set<std::string> reasons;
    for (int code = 1; code <= RAW_ERR_NO_PREVIEW; code++) reasons.insert(raw_open_strerror(code));
    for (int code = 1; code <= IMG_ERR_MEMORY; code++) reasons.insert(img_open_strerror(code));
    /* a file that is not there, and one whose first bytes tell a kind no
     * reader takes */
    reasons.insert(img_failure_reason("/nonexistent-folder/gone.CR2", 1, ""));
    /* a text under a PNG's name, in the reader's words */
    const std::string text = test_make_dir("help-pages") + "/notes.png";
    ASSERT_TRUE(test_write_file(text, "a list, not a picture\n"));
    char other[64] = "";
    ASSERT_EQ(img_refuse_other_kind(text.c_str(), IMG_KIND_PNG, other, sizeof other), IMG_ERR_KIND);
    reasons.insert(other);
    for (int content = IMG_CONTENT_HEIC; content <= IMG_CONTENT_CASIO; content++)
        reasons.insert(std::string(img_content_name(content)) + " pictures are not read by this program");
    ASSERT_GT(files->rows.size(), 1u);
    for (size_t r = 1; r < files->rows.size(); r++) {
        /* a row may name the kinds that are said likewise: each is one */
        std::string row = files->rows[r][0];
        const size_t likewise = row.find(" (likewise ");
        if (likewise != std::string::npos) {
            const std::string kinds = row.substr(likewise);
            for (int content = IMG_CONTENT_HEIC; content <= IMG_CONTENT_CASIO; content++)
                if (row.rfind(img_content_name(content), 0) != 0) {
                    EXPECT_NE(kinds.find(img_content_name(content)), std::string::npos) << row;
                }
            row.resize(likewise);
        }
        EXPECT_TRUE(reasons.count(row)) << "no reader says: " << row;
    }
}
