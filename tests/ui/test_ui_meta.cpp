/* The File metadata window without a display: the exact Markdown page it
 * shows for small files written here (a PNG without metadata, a TIFF whose
 * values need escaping, one with more tags than the page lists, names with
 * brackets, no photograph, a file that is not there), the S40 CRW's rows
 * against what exiftool reads from it, the window's place and buttons, and
 * "Copy all" through a clipboard backend that keeps what it is given. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/time.h>
#include <vector>

#include "app/app_state.h"
#include "gui_app_fixture.h"
#include "display_test.h"
#include "image_builder.h"
#include "q_clipboard.h"
#include "q_gui.h"
#include "raw_real_files.h"
#include "test_support.h"
#include "ui/ui_meta.h"

using namespace imgb;

namespace {

/* What the kept clipboard was given, selection by selection. */
std::vector<std::pair<unsigned, std::string>> clipboard_puts;

// The lambdas capture nothing, so they can stand as plain function pointers in the table; that is
// why what they are given goes into a vector outside them and not into the fixture.
const Q_CLIPBOARD_BACKEND KEEPING = {
    "keeping",
    [] { return 0; },
    [](unsigned selection, const char *, const void *bytes, size_t count) {
        // The bytes are copied by count, not up to a terminator, so the record stays valid
        // whatever the caller later does with its buffer.
        clipboard_puts.push_back({selection, std::string((const char *)bytes, count)});
        return 0;
    },
    [](unsigned, const char *) { return 0; },
    [](unsigned, const char *, size_t, size_t *) -> void * { return nullptr; },
    0,
    "UTF8_STRING",
};

// All tests here share one app and one metadata window, built once per suite because ui_meta_build
// refuses a second call. A test must therefore fill the page itself and undo any other change it
// makes, such as the display size or the clipboard backend; only hiding the window is done for it.
class MetaWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        gui_app_start(&app, &font, 1000, 700);
        // A fatal assertion inside a called function returns from that function only. Without this
        // check the window would be built on an app that failed to start.
        if (HasFatalFailure()) return;
        ASSERT_EQ(ui_meta_build(app), 0);
        dir = test_make_dir("meta");
    }
    static void TearDownTestSuite()
    {
        _ui_meta_forget();
        // The context is reached through app, so it has to go before app is freed; it also goes
        // before the font the GUI was started with.
        q_gui_destroy_ctx(&app->gui);
        al_destroy_font(font);
        app_state_free(&app);
    }
    // The window outlives the test, so it is hidden here; the test of opening and closing begins
    // by expecting it closed.
    void TearDown() override { ui_meta_hide(app); }

    static Q_GUI_CTX *gui() { return app->gui; }
    static std::string page()
    {
        // A std::string must not be made from a null pointer, so a missing text becomes a
        // placeholder that shows up in the failed comparison.
        const char *t = q_gui_markdownview_get_text(gui(), ui_meta_widget(META_VIEW));
        return t ? t : "(no view)";
    }
    static std::string page_of(const std::string &path)
    {
        // build_page both fills the view and opens the window. The text is then read back from the
        // view, so the tests compare what the widget holds and not an intermediate buffer.
        build_page(app, path.c_str());
        return page();
    }
    /* A file in the suite's folder, modified at 2021-06-01 12:34:56 local
     * time; its path. */
    static std::string write(const std::string &name, const std::string &bytes)
    {
        const std::string path = dir + "/" + name;
        // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function
        // returning a string cannot do.
        EXPECT_TRUE(test_write_file(path, bytes));
        struct tm tm = {};
        // struct tm counts years from 1900 and months from 0, so 121 and 5 mean June 2021.
        tm.tm_year = 121;
        tm.tm_mon = 5;
        tm.tm_mday = 1;
        tm.tm_hour = 12;
        tm.tm_min = 34;
        tm.tm_sec = 56;
        // With -1 mktime itself finds out whether daylight saving time applies, so the file reads
        // 12:34:56 local time in whatever zone the tests run.
        tm.tm_isdst = -1;
        // utimes takes the access time first and the modification time second; the page shows the
        // second.
        const struct timeval times[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
        EXPECT_EQ(utimes(path.c_str(), times), 0);
        return path;
    }
    /* The page from the first line of the named section to its end. */
    static std::string from(const std::string &text, const std::string &heading)
    {
        // The newlines on both sides make only a whole heading line match. The result keeps the
        // leading newline and runs to the end of the page, through later sections too, so an exact
        // comparison also proves that nothing follows.
        const size_t at = text.find("\n## " + heading + "\n");
        return at == std::string::npos ? "(no " + heading + " section)" : text.substr(at);
    }
    static void click(int id)
    {
        // Calls the button's handler directly with its own id and user pointer, so no mouse events
        // or drawn frame are needed.
        auto *d = (Q_GUI_BUTTON_DATA *)q_gui_get_widget(gui(), id)->data;
        ASSERT_NE(d->on_click, nullptr);
        d->on_click(id, d->user);
    }

    // Static because the suite's set-up and tear-down are static functions; inline lets them be
    // defined here in the class.
    static inline APP_STATE *app = nullptr;
    static inline ALLEGRO_FONT *font = nullptr;
    static inline std::string dir;
};

} // namespace

TEST_F(MetaWindow, APngWithoutMetadataShowsItsFileFactsAndSaysSo)
{
    ASSERT_EQ(dir.find_first_of("*_`[]~|"), std::string::npos) << "the folder row would be escaped: " << dir;
    const std::string png = png_file("", 3, 2);
    const std::string path = write("plain.png", png);
    // The size is taken from the bytes just built, so the row stays right if the PNG builder
    // changes; 3 x 2 are the sizes given to it.
    EXPECT_EQ(page_of(path), "# plain.png\n"
                             "\n## File\n\n| Tag | Value |\n|---|---|\n"
                             "| Name | plain.png |\n"
                             "| Folder | " + dir + " |\n"
                             "| Size | " + std::to_string(png.size()) + " bytes |\n"
                             "| Modified | 2021-06-01 12:34:56 |\n"
                             "| Pixels | 3 x 2 |\n"
                             "\nThis file carries no EXIF and no XMP.\n");
}

TEST_F(MetaWindow, ValuesThatWouldBeMarkdownAreShownAsText)
{
    // Two treatments are tested. A bar would end the table cell, so it becomes a slash, and alone
    // it needs no more: left|right gives left/right. Other markup puts the whole value in
    // backticks, and a backtick inside, which would end the code early, becomes an apostrophe:
    // *Ann* `Bo` gives `*Ann* 'Bo'`.
    TiffBuilder b;
    b.ascii(0, 0x010E, "left|right");                     /* ImageDescription */
    b.ascii(0, 0x010F, "");                               /* Make */
    b.ascii(0, 0x0110, "model_name");                     /* Model */
    b.ascii(0, 0x0131, "see https://example.com/a|b now"); /* Software */
    b.ascii(0, 0x013B, "*Ann* `Bo`");                     /* Artist */
    b.ascii(0, 0x8298, "[link](https://example.com)");    /* Copyright */
    b.ascii(0, 0x013C, "<HTTP://host.example>");          /* HostComputer */
    // A tag the page has no name for is shown by its number in hexadecimal.
    b.shorts(0, 0x5001, {7});
    const std::string text = page_of(write("values.tif", b.build()));
    EXPECT_EQ(from(text, "IFD0"), "\n## IFD0\n\n| Tag | Value |\n|---|---|\n"
                                  "| ImageDescription | left/right |\n"
                                  "| Make | (empty) |\n"
                                  "| Model | `model_name` |\n"
                                  "| Software | `see https://example.com/a/b now` |\n"
                                  "| Artist | `*Ann* 'Bo'` |\n"
                                  "| Copyright | `[link](https://example.com)` |\n"
                                  "| HostComputer | `<HTTP://host.example>` |\n"
                                  "| 0x5001 | 7 |\n");
    /* as the view reads the page, even were its bare addresses links: tables,
     * and not one link in them */
    const auto *md = (const Q_GUI_MARKDOWNVIEW_DATA *)q_gui_get_widget(gui(), ui_meta_widget(META_VIEW))->data;
    Q_MARKDOWN_DOC doc;
    // The autolink option is added to the view's own, so an address left outside code would become
    // a link span and be counted below.
    q_markdown_parse(text.c_str(), text.size(), md->style.options | Q_MARKDOWN_OPT_AUTOLINKS, &doc);
    int tables = 0, links = 0, cells = 0;
    for (size_t i = 0; i < doc.count; i++) {
        const Q_MARKDOWN_BLOCK &bl = doc.blocks[i];
        tables += bl.type == Q_MARKDOWN_BLOCK_TABLE;
        // A table's text is in its items, one per cell, while other blocks keep theirs in spans;
        // both are searched for links.
        for (size_t c = 0; c < bl.item_count; c++, cells++)
            for (size_t k = 0; k < bl.items[c].count; k++) links += (bl.items[c].spans[k].flags & Q_MARKDOWN_SPAN_LINK) != 0;
        for (size_t k = 0; k < bl.spans.count; k++) links += (bl.spans.spans[k].flags & Q_MARKDOWN_SPAN_LINK) != 0;
    }
    q_markdown_free(&doc);
    EXPECT_EQ(tables, 2); /* File and IFD0 */
    EXPECT_EQ(links, 0);
    // Guards against a link count of 0 that only means nothing was searched. IFD0 has a header and
    // 8 rows of 2 cells, 18 in all, so passing 20 needs the File table's cells too.
    EXPECT_GT(cells, 20);
    /* the file facts come first, and a file with EXIF says nothing of its absence */
    EXPECT_EQ(text.rfind("# values.tif\n\n## File\n", 0), 0u) << text;
    EXPECT_EQ(text.find("This file carries"), std::string::npos);
}

TEST_F(MetaWindow, TheHeadingNamesTheFileAsCodeWhenItsNameIsMarkdown)
{
    // Each case gives the name on disk, then the heading and the Name row expected for it. A bar
    // or a space alone does not lead to backticks; a bracket, an underscore or a backtick does.
    const struct {
        const char *name, *heading, *row;
    } cases[] = {
        {"shot [1].png", "# `shot [1].png`\n", "| Name | `shot [1].png` |\n"},
        {"a_b.png", "# `a_b.png`\n", "| Name | `a_b.png` |\n"},
        {"x`y.png", "# `x'y.png`\n", "| Name | `x'y.png` |\n"},
        {"p|q.png", "# p/q.png\n", "| Name | p/q.png |\n"},
        {"shot 1.png", "# shot 1.png\n", "| Name | shot 1.png |\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = page_of(write(c.name, png_file("")));
        EXPECT_EQ(text.rfind(c.heading, 0), 0u) << text;
        EXPECT_NE(text.find(c.row), std::string::npos) << text;
    }
}

TEST_F(MetaWindow, NoPhotographAndAFileThatCannotBeRead)
{
    const char *none = "# No photograph\n\nOpen a photograph, or put the grid's cursor on one, and ask again.";
    EXPECT_EQ(page_of(""), none);
    // A null path cannot go through page_of, which takes a std::string, so build_page is called
    // directly; it must give the same page as an empty path.
    build_page(app, nullptr);
    EXPECT_EQ(page(), none);
    // The heading still comes from the path when the file cannot be read, with the same escaping:
    // the underscore in the second name puts it in backticks. No File table is shown.
    EXPECT_EQ(page_of(dir + "/gone.crw"), "# gone.crw\n\nThe file could not be read.\n");
    EXPECT_EQ(page_of(dir + "/not_there.crw"), "# `not_there.crw`\n\nThe file could not be read.\n");
}

TEST_F(MetaWindow, MoreTagsThanThePageListsEndWithASentenceSayingSo)
{
    TiffBuilder b;
    // Each tag's value is its own index, so a row proves its position: index 1019 is tag 0x5000 +
    // 0x3FB = 0x53FB, the last one that fits.
    for (uint32_t i = 0; i < 1100; i++) b.shorts(0, (uint16_t)(0x5000 + i), {i});
    const std::string text = page_of(write("many.tif", b.build()));
    const std::string tail = "| 0x53FB | 1019 |\n\nThere are more tags than this window lists.\n";
    // Stops before the subtraction below, which would wrap around on a page shorter than the tail
    // and make substr throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    size_t rows = 0;
    // Only rows of unnamed tags begin with 0x, so the File rows and the table headers are not
    // counted.
    for (size_t at = text.find("\n| 0x"); at != std::string::npos; at = text.find("\n| 0x", at + 1)) rows++;
    EXPECT_EQ(rows, 1020u); /* 1024 rows: Name, Folder, Size, Modified first */
    // Leaves one byte of the page size for the terminating zero.
    EXPECT_LE(text.size(), (size_t)META_PAGE_SIZE - 1);
    /* a table holds 511 rows in the view; the group goes on in a second one,
     * so the view shows (and copies) every row */
    EXPECT_NE(text.find("| 0x51FE | 510 |\n\n| Tag | Value |\n|---|---|\n| 0x51FF | 511 |\n"), std::string::npos);
    // Tags on both sides of the split, and the first and last ones, are looked for in the view's
    // own text, which shows that no table was cut short there.
    const std::string shown = q_gui_markdownview_get_plain_text(gui(), ui_meta_widget(META_VIEW));
    for (const char *tag : {"0x5000", "0x51FE", "0x51FF", "0x53FB"})
        EXPECT_NE(shown.find(tag), std::string::npos) << tag;

    /* exactly 1020 tags fill the page without the sentence */
    TiffBuilder full;
    // With the four File rows this makes 1024, exactly the limit, so the closing sentence must not
    // appear yet.
    for (uint32_t i = 0; i < 1020; i++) full.shorts(0, (uint16_t)(0x5000 + i), {i});
    const std::string all = page_of(write("full.tif", full.build()));
    // 18 is the length of that last row with its newline.
    EXPECT_EQ(all.substr(all.size() - 18), "| 0x53FB | 1019 |\n");
}

/* What exiftool reads from a file: one line per tag asked for (-s3). */
static std::vector<std::string> exiftool(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = {"exiftool", "-s3"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    std::vector<std::string> lines;
    // A failed run gives one line that no test expects, so it cannot pass for an empty answer,
    // which the CRW test takes to mean that no such tags exist.
    if (display_run(argv, &out) != 0) return {"(exiftool failed)"};
    // Splits at each newline; text after the last newline would be dropped.
    for (size_t at = 0, nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1)
        lines.push_back(out.substr(at, nl - at));
    return lines;
}

TEST_F(MetaWindow, ACameraJpegsRowsAgreeWithExiftool)
{
    const std::string jpg = std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg";
    const std::vector<std::string> facts = exiftool({"-Make", "-Model", "-ExposureTime", jpg});
    // Must be fatal: a failed run gives a single line, and facts[1] and facts[2] would then be
    // read past the end.
    ASSERT_EQ(facts.size(), 3u); /* Make, Model, ExposureTime */
    const std::string text = page_of(jpg);
    const std::string ifd0 = from(text, "IFD0"), exif = from(text, "EXIF");
    EXPECT_NE(ifd0.find("| Make | " + facts[0] + " |\n"), std::string::npos) << text;
    EXPECT_NE(ifd0.find("| Model | " + facts[1] + " |\n"), std::string::npos) << text;
    // The page adds the unit to the exposure time, which exiftool prints without one.
    EXPECT_NE(exif.find("| ExposureTime | " + facts[2] + " s |\n"), std::string::npos) << text;
    EXPECT_LT(text.find("\n## IFD0\n"), text.find("\n## EXIF\n"));
    EXPECT_EQ(text.find("This file carries"), std::string::npos);
}

TEST_F(MetaWindow, TheS40CrwHasNoExifAsExiftoolAgrees)
{
    /* A CRW keeps its camera facts in Canon's own records, not in EXIF or
     * XMP: exiftool finds neither group, and the page says so after the
     * file's own rows. */
    const std::string crw = real_crw_path();
    EXPECT_EQ(exiftool({"-EXIF:all", "-XMP:all", crw}), std::vector<std::string>());
    // Shows that exiftool does read this file, so the empty answer above really means no EXIF and
    // no XMP.
    EXPECT_EQ(exiftool({"-Make", "-Model", crw}), (std::vector<std::string>{"Canon", "Canon PowerShot S40"}));
    const std::string text = page_of(crw);
    EXPECT_EQ(text.rfind("# canon-powershot-s40.crw\n\n## File\n\n| Tag | Value |\n|---|---|\n"
                         "| Name | canon-powershot-s40.crw |\n", 0), 0u) << text;
    EXPECT_NE(text.find("| Pixels | 2312 x 1720 |\n"), std::string::npos) << text;
    const std::string end = "\nThis file carries no EXIF and no XMP.\n";
    ASSERT_GT(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
}

TEST_F(MetaWindow, ThePageOpensCentredAtItsTopAndCloseHidesIt)
{
    EXPECT_EQ(ui_meta_window() >= 0, true);
    EXPECT_FALSE(ui_meta_is_open(app));
    const int view = ui_meta_widget(META_VIEW);
    // 200 rows make a page long enough to scroll. The temporary path lives until the whole call
    // has ended, so its c_str() stays valid inside build_page.
    build_page(app, write("big.tif", [] {
        TiffBuilder b;
        for (uint32_t i = 0; i < 200; i++) b.shorts(0, (uint16_t)(0x5000 + i), {i});
        return b.build();
    }()).c_str());
    // The view is scrolled and the window moved away first, so the checks after the next
    // build_page prove that opening resets both.
    q_gui_markdownview_set_scroll(gui(), view, 900);
    const Q_GUI_WINDOW *w = q_gui_get_window(gui(), ui_meta_window());
    q_gui_window_set_rect(gui(), ui_meta_window(), 5, 5, w->w, w->h);
    build_page(app, nullptr);
    EXPECT_TRUE(ui_meta_is_open(app));
    EXPECT_EQ(q_gui_markdownview_get_scroll(gui(), view), 0);
    // The content height follows the interface scale, and the title bar is added as the window
    // reports it. At scale 1 the window is 720 wide on the 1000 wide display, so x is (1000 - 720)
    // / 2 = 140.
    const float s = app->ui_scale, h = 560 * s + w->titlebar_h;
    EXPECT_FLOAT_EQ(w->w, 720 * s);
    EXPECT_FLOAT_EQ(w->h, h);
    EXPECT_FLOAT_EQ(w->x, floorf((1000 - 720 * s) / 2));
    EXPECT_FLOAT_EQ(w->y, floorf((700 - h) / 2));
    EXPECT_EQ(w->flags & Q_GUI_WINDOW_CLOSE_BUTTON, Q_GUI_WINDOW_CLOSE_BUTTON);
    /* the view and the buttons where the user finds them */
    const struct {
        int which;
        float x, y, w, h;
        const char *label, *tip;
    } widgets[] = {
        {META_VIEW, 6, 6, 708, 518, nullptr, nullptr},
        {META_COPY_ALL, 6, 530, 90, 24, "Copy all", "Copy every tag to the clipboard"},
        {META_CLOSE, 634, 530, 80, 24, "Close", "Close this window"},
    };
    // Places and sizes are listed at scale 1 and multiplied here. There the button row starts at
    // 530, 6 below the view's end at 524, and Close ends at 714, flush with the view's right edge.
    for (const auto &c : widgets) {
        const Q_GUI_WIDGET *wd = q_gui_get_widget(gui(), ui_meta_widget(c.which));
        ASSERT_NE(wd, nullptr) << c.which;
        EXPECT_FLOAT_EQ(wd->x, c.x * s);
        EXPECT_FLOAT_EQ(wd->y, c.y * s);
        EXPECT_FLOAT_EQ(wd->w, c.w * s);
        EXPECT_FLOAT_EQ(wd->h, c.h * s);
        if (!c.label) continue;
        EXPECT_STREQ(q_gui_button_get_label(gui(), ui_meta_widget(c.which)), c.label);
        EXPECT_STREQ(wd->tooltip, c.tip);
    }
    /* a smaller display: the window moves, never off its top left */
    q_gui_set_display_size(gui(), 600, 400);
    ui_meta_recentre(app);
    // At scale 1 centring would give (600 - 720) / 2 = -60, so the position is held at 0 to keep
    // the title bar's left end in reach.
    EXPECT_EQ(w->x, 0);
    EXPECT_EQ(w->y, 0);
    // The display size belongs to the shared context, so it is put back for the tests that follow.
    q_gui_set_display_size(gui(), 1000, 700);
    ui_meta_recentre(app);
    EXPECT_FLOAT_EQ(w->x, floorf((1000 - 720 * s) / 2));

    click(ui_meta_widget(META_CLOSE));
    EXPECT_FALSE(ui_meta_is_open(app));
    LogCapture log;
    // The suite's set-up has already built the window, so this call has to fail and log; the
    // capture must exist before it.
    EXPECT_EQ(ui_meta_build(app), -1);
    EXPECT_TRUE(log.has_message("ui_meta_build called twice"));
}

TEST_F(MetaWindow, CopyAllPutsThePageTextOnTheClipboardEveryTime)
{
    TiffBuilder b;
    b.ascii(0, 0x010F, "Canon");
    b.ascii(0, 0x0131, "https://example.com/x");
    build_page(app, write("copy.tif", b.build()).c_str());
    // The record is shared by the whole program, so earlier puts are dropped before counting.
    clipboard_puts.clear();
    _q_clipboard_set_backend(&KEEPING);
    click(ui_meta_widget(META_COPY_ALL));
    // The second click copies an unchanged page, which must still reach the clipboard again and
    // not be skipped.
    click(ui_meta_widget(META_COPY_ALL));
    // The backend is reset before the first fatal check, so a failure there cannot leave the
    // recording one in place for other tests.
    _q_clipboard_set_backend(nullptr);
    ASSERT_EQ(clipboard_puts.size(), 2u);
    EXPECT_EQ(clipboard_puts[0].first, 0u); /* the clipboard, not the primary selection */
    EXPECT_EQ(clipboard_puts[1], clipboard_puts[0]);
    const std::string &copied = clipboard_puts[0].second;
    // What is copied is the page as plain text, not its Markdown source: the title comes without
    // its # mark.
    EXPECT_EQ(copied, q_gui_markdownview_get_plain_text(gui(), ui_meta_widget(META_VIEW)));
    EXPECT_EQ(copied.rfind("copy.tif\n", 0), 0u) << copied;
    EXPECT_NE(copied.find("Canon"), std::string::npos) << copied;
    EXPECT_NE(copied.find("https://example.com/x"), std::string::npos) << copied;
    EXPECT_TRUE(ui_meta_is_open(app)); /* the window stays */
}
