/* Output presets: usable names, the files written and read back, the
 * export's marks kept as plug-in slots, older presets' single watermark,
 * listing and deleting. Presets live in the test home's settings folder. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cjson/cJSON.h>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <unistd.h>
#include <string>
#include <vector>

#include "app/velt_paths.h"
#include "output/output.h"
#include "q_files.h"
#include "q_log.h"
#include "test_support.h"

namespace {

// Every test starts with no preset folder on disk, because SetUp clears it. A test that writes
// files by hand must therefore create the folder first, while output_preset_save makes it itself.
class OutputPreset : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allegro builds its standard per-user paths from the application name, so it is set
        // before any test asks for a path.
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        char path[4096];
        // The lookup asks for "outputs/." so that the answer is a path inside the folder; the two
        // extra characters are cut off below.
        ASSERT_EQ(settings_path(path, sizeof path, "outputs/."), 0);
        folder_ = path;
        // Drops the trailing "/.", so ".../outputs/." becomes ".../outputs".
        folder_.resize(folder_.size() - 2);
        // The files go first because rmdir only removes an empty directory. Neither result is
        // checked, so a folder that is already gone is no error.
        for (const auto &n : test_list_dir(folder_)) remove((folder_ + "/" + n).c_str());
        rmdir(folder_.c_str());
    }
    // The name is not checked here, so tests can place files that output_preset_save would not
    // have written.
    std::string file(const std::string &name) { return folder_ + "/" + name + ".velt-output"; }
    std::vector<std::string> listed()
    {
        LIST *list = new_generic_list(0);
        EXPECT_EQ(output_preset_list(list), 0);
        std::vector<std::string> names;
        // The names are copied into strings before the list is destroyed, so the result does not
        // depend on the list's memory.
        for (LIST_NODE *n = list->start; n; n = n->next) names.push_back((const char *)n->ptr);
        list_destroy(&list);
        return names;
    }
    std::string folder_;
};

// Builds an enabled slot with two values and one text; the second value is fixed at 0.25.
EDIT_PLUGIN_SLOT mark(const char *id, float v0, const char *text)
{
    EDIT_PLUGIN_SLOT s;
    // Clears padding and unused array entries too, because the round-trip test compares whole
    // settings structs with memcmp.
    memset(&s, 0, sizeof s);
    snprintf(s.id, sizeof s.id, "%s", id);
    s.enabled = 1;
    s.value_count = 2;
    s.values[0] = v0;
    s.values[1] = 0.25f;
    s.text_count = 1;
    snprintf(s.texts[0], sizeof s.texts[0], "%s", text);
    return s;
}

TEST_F(OutputPreset, NamesThatCannotBeFilesAreRefusedAndWriteNothing)
{
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    const std::string long63(63, 'n'), long64(64, 'n');
    // The second field is the code save must return: 1 for refused, 0 for written. The 63 and 64
    // byte names pin the length limit, and "..hidden" shows that leading dots are fine as long as
    // the name is not just "." or "..".
    struct {
        std::string name;
        int want;
    } rows[] = {{"a/b", 1},         {"c:d", 1},       {"..", 1},          {".", 1},        {"", 1},
                {long64, 1},        {"tab\there", 1}, {"what?", 1},       {"x|y", 1},      {"back\\slash", 1},
                {long63, 0},        {"Web 2048", 0},  {"Größe ©", 0},     {"..hidden", 0}};
    for (const auto &r : rows) EXPECT_EQ(output_preset_save(r.name.c_str(), &s), r.want) << "\"" << r.name << "\"";
    // The comparison depends on order, and this is byte order: '.' comes before 'G', then 'W',
    // then the lower-case 'n'.
    std::vector<std::string> want = {"..hidden.velt-output", "Größe ©.velt-output", "Web 2048.velt-output",
                                     long63 + ".velt-output"};
    EXPECT_EQ(test_list_dir(folder_), want) << "only the usable names were written, nothing outside";
    // A missing name or missing settings give the same code as an unusable name.
    EXPECT_EQ(output_preset_save(NULL, &s), 1);
    EXPECT_EQ(output_preset_save("fine", NULL), 1);
    EXPECT_STREQ(output_preset_strerror(1), "that is not a usable name");
    // A code without a message of its own still gives a printable string.
    EXPECT_STREQ(output_preset_strerror(5), "unknown error");
}

TEST_F(OutputPreset, SaveThenLoadGivesBackTheClampedSettings)
{
    // Each row is a change applied on top of the defaults. The lambdas capture nothing, so they
    // convert to plain function pointers.
    struct {
        const char *what;
        void (*change)(EXPORT_SETTINGS *);
    } rows[] = {
        {"defaults", [](EXPORT_SETTINGS *) {}},
        {"16-bit PNG in Display P3, percent", [](EXPORT_SETTINGS *s) {
             s->format = EXPORT_FORMAT_PNG;
             s->bit_depth = 16;
             s->png_level = 9;
             s->gamut = 2;
             s->resize = 2;
             s->percent = 37;
         }},
        {"TIFF without Deflate, glossy sharpening, texts", [](EXPORT_SETTINGS *s) {
             s->format = EXPORT_FORMAT_TIFF;
             s->tiff_deflate = 0;
             s->tiff_predictor = 0;
             s->sharpen_for = 3;
             s->sharpen_amount = 2;
             // Quotes and non-ASCII letters check that the text survives being escaped in the JSON
             // and read back.
             snprintf(s->folder, sizeof s->folder, "/home/ünï/\"quoted\" folder");
             snprintf(s->subfolder, sizeof s->subfolder, "{date}");
             snprintf(s->name_pattern, sizeof s->name_pattern, "{name}-{number}");
         }},
        {"switches and two marks", [](EXPORT_SETTINGS *s) {
             s->overwrite = 1;
             s->ask_folder = 1;
             s->all_shown = 1;
             s->skip_own_marks = 1;
             s->jpeg_chroma = 2;
             s->jpeg_coding = 2;
             s->quality = 1;
             s->long_edge = 65535;
             s->marks[0] = mark("watermark", 3.0f, "(c) Ana");
             s->marks[1] = mark("vignette", 0.1f, "");
             s->mark_count = 2;
         }},
        {"out of range values come back clamped", [](EXPORT_SETTINGS *s) {
             s->quality = 400;
             s->png_level = 12;
             s->percent = 0;
             s->gamut = 9;
         }},
    };
    for (const auto &r : rows) {
        EXPORT_SETTINGS s, back;
        export_settings_defaults(&s);
        r.change(&s);
        // The expected side is clamped before saving, so the comparison below is against the
        // limited values and not against 400 or 0.
        export_settings_clamp(&s);
        s.demosaic = 2; /* never stored */
        ASSERT_EQ(output_preset_save("round", &s), 0) << r.what;
        // The filler makes any byte that load leaves unwritten show up in the memcmp.
        memset(&back, 0x5A, sizeof back);
        ASSERT_EQ(output_preset_load("round", &back), 0) << r.what;
        EXPECT_EQ(back.demosaic, 0u) << r.what;
        // The loaded value is 0, so the expected struct must have 0 here too before the bytes are
        // compared.
        s.demosaic = 0;
        // This compares padding and the bytes after each string's end as well, so load has to fill
        // the struct exactly as the defaults and clamping do. The two checks after it only make a
        // failure easier to read.
        EXPECT_EQ(memcmp(&s, &back, sizeof s), 0) << r.what;
        EXPECT_EQ(back.mark_count, s.mark_count) << r.what;
        EXPECT_STREQ(back.folder, s.folder) << r.what;
    }

    /* the keys in their order, one version number */
    char *text = NULL;
    // All rows were saved under one name, so the file now holds the last row. That row has no
    // marks, which is why the expected keys contain no "marks".
    ASSERT_EQ(output_preset_read_text("round", &text), 0);
    cJSON *root = cJSON_Parse(text);
    // The caller owns the text; cJSON has made its own copies, so it can go before the tree is
    // walked.
    free(text);
    std::vector<std::string> keys;
    // cJSON keeps an object's members as a linked list in file order, so this walk yields the
    // written order. A failed parse gives no keys and fails the comparison without a crash.
    for (const cJSON *c = root ? root->child : NULL; c; c = c->next) keys.push_back(c->string);
    cJSON_Delete(root);
    EXPECT_EQ(keys, (std::vector<std::string>{"velt_output", "format", "quality", "bit_depth", "jpeg_chroma",
                                              "jpeg_coding", "png_level", "tiff_deflate", "tiff_predictor", "gamut",
                                              "resize", "long_edge", "percent", "sharpen_for", "sharpen_amount",
                                              "folder", "subfolder", "name_pattern", "overwrite", "ask_folder",
                                              "all_shown", "skip_own_marks"}));
}

TEST_F(OutputPreset, FilesFromElsewhere)
{
    EXPORT_SETTINGS s, defaults;
    export_settings_defaults(&defaults);
    q_make_folders(folder_.c_str(), 0755);

    // Any numeric version is accepted, here 7. The fraction of 55.9 is cut off, and a switch of 5
    // is read as 1.
    ASSERT_TRUE(test_write_file(file("seven"), "{\"velt_output\": 7, \"quality\": 55.9, \"format\": 2, "
                                               "\"resize\": 3, \"overwrite\": 5, \"folder\": 12}"));
    ASSERT_EQ(output_preset_load("seven", &s), 0);
    EXPECT_EQ(s.quality, 55);
    EXPECT_EQ(s.format, (uint32_t)EXPORT_FORMAT_TIFF);
    EXPECT_EQ(s.resize, defaults.resize) << "a resize mode of 3 keeps full size";
    EXPECT_EQ(s.overwrite, 1);
    EXPECT_STREQ(s.folder, "") << "a key of the wrong type keeps the default";

    // In turn: no version key, text that is not JSON, an array instead of an object, and a version
    // that is a string.
    for (const char *text : {"{\"format\": 1, \"quality\": 10}", "not json", "[1,2]", "{\"velt_output\": \"1\"}"}) {
        ASSERT_TRUE(test_write_file(file("other"), text));
        // Filled with garbage first, so the comparison proves that a failed load writes the
        // defaults itself.
        memset(&s, 0x5A, sizeof s);
        EXPECT_EQ(output_preset_load("other", &s), 4) << text;
        EXPECT_EQ(memcmp(&s, &defaults, sizeof s), 0) << "defaults are left: " << text;
    }
    // A missing file has its own code, distinct from the 4 for content that is not a preset.
    EXPECT_EQ(output_preset_load("absent", &s), 2);
    EXPECT_EQ(output_preset_parse_checked(NULL, &s), 1);
    EXPECT_EQ(output_preset_parse_checked("{}", NULL), 1);

    /* six marks, the first refused by the slot reader: the first four that read */
    std::string marks = "{\"velt_output\": 1, \"marks\": [{\"enabled\": 1}";
    // Adds m1 to m5 after the entry without an id, which makes six in all; m5 is the one beyond
    // the limit.
    for (int i = 1; i <= 5; i++) marks += ",{\"id\": \"m" + std::to_string(i) + "\", \"enabled\": 1}";
    marks += "]}";
    ASSERT_TRUE(test_write_file(file("six"), marks));
    ASSERT_EQ(output_preset_load("six", &s), 0);
    ASSERT_EQ(s.mark_count, 4);
    // The refused entry takes up no slot: m1 lands in slot 0 and the order is kept.
    for (int i = 0; i < 4; i++) EXPECT_EQ(std::string(s.marks[i].id), "m" + std::to_string(i + 1));
}

TEST_F(OutputPreset, AnOldWatermarkBecomesTheExportsOwnMark)
{
    q_make_folders(folder_.c_str(), 0755);
    // Only kind and text are given, so the numbers expected below are the defaults for an old
    // watermark.
    ASSERT_TRUE(test_write_file(file("old"), "{\"velt_output\": 1, \"watermark\": {\"kind\": 1, \"text\": \"(c) Bo\"}}"));
    EXPORT_SETTINGS s;
    ASSERT_EQ(output_preset_load("old", &s), 0);
    ASSERT_EQ(s.mark_count, 1);
    const EDIT_PLUGIN_SLOT &m = s.marks[0];
    EXPECT_STREQ(m.id, "watermark");
    EXPECT_EQ(m.enabled, 1);
    ASSERT_EQ(m.value_count, 7);
    const float want[7] = {8, 60, 25, 0, 3, 50, 50}; /* Position .. Down */
    for (int i = 0; i < 7; i++) EXPECT_NEAR(m.values[i], want[i], 1e-4) << i;
    EXPECT_STREQ(m.texts[0], "(c) Bo");
    EXPECT_STREQ(m.texts[1], "");
    {
        // The capture is limited to this block, so it sees only the notice logged by the check
        // inside it.
        LogCapture log(LOG_NOTICE);
        EXPECT_EQ(output_preset_has_old_watermark("old"), 1);
        EXPECT_TRUE(log.has_message("output preset old carries a watermark from 0.21.27 or earlier; it is applied as "
                                    "the export's own watermark, and saving the preset keeps it in the new form"))
            << log.text();
    }

    /* an image watermark with its own numbers; saving keeps it in the new form */
    ASSERT_TRUE(test_write_file(file("image"), "{\"velt_output\": 1, \"watermark\": {\"kind\": 2, \"image_path\": "
                                               "\"/logo.png\", \"position\": 2, \"opacity\": 0.5, \"scale\": 0.1, "
                                               "\"rotation\": -90, \"margin\": 0.05}}"));
    ASSERT_EQ(output_preset_load("image", &s), 0);
    ASSERT_EQ(s.mark_count, 1);
    // The old fractions become percentages: opacity 0.5 gives 50, scale 0.1 gives 10 and margin
    // 0.05 gives 5. Position and rotation carry over unchanged, and the last two have no old key
    // and stay at 50.
    const float image_want[7] = {2, 50, 10, -90, 5, 50, 50};
    for (int i = 0; i < 7; i++) EXPECT_NEAR(s.marks[0].values[i], image_want[i], 1e-4) << i;
    // The first text holds the wording and the second the image path.
    EXPECT_STREQ(s.marks[0].texts[1], "/logo.png");
    ASSERT_EQ(output_preset_save("image", &s), 0);
    // Saving has replaced the file, so the old key is gone and the check no longer finds it.
    EXPECT_EQ(output_preset_has_old_watermark("image"), 0);
    EXPORT_SETTINGS again;
    ASSERT_EQ(output_preset_load("image", &again), 0);
    EXPECT_EQ(memcmp(&again, &s, sizeof s), 0);

    /* marks and a watermark: the marks only; nothing to stamp: no mark */
    ASSERT_TRUE(test_write_file(file("both"), "{\"velt_output\": 1, \"marks\": [{\"id\": \"m1\"}], "
                                              "\"watermark\": {\"kind\": 1, \"text\": \"x\"}}"));
    ASSERT_EQ(output_preset_load("both", &s), 0);
    ASSERT_EQ(s.mark_count, 1);
    EXPECT_STREQ(s.marks[0].id, "m1");
    // Empty text leaves nothing to draw, so the file gives no mark and is not reported as carrying
    // an old watermark either.
    ASSERT_TRUE(test_write_file(file("empty"), "{\"velt_output\": 1, \"watermark\": {\"kind\": 1, \"text\": \"\"}}"));
    ASSERT_EQ(output_preset_load("empty", &s), 0);
    EXPECT_EQ(s.mark_count, 0);
    EXPECT_EQ(output_preset_has_old_watermark("empty"), 0);
    EXPECT_EQ(output_preset_has_old_watermark("absent"), 0);
}

TEST_F(OutputPreset, ListingAndDeleting)
{
    EXPECT_TRUE(listed().empty()) << "a missing folder lists nothing";
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    ASSERT_EQ(output_preset_save("Print", &s), 0);
    ASSERT_EQ(output_preset_save("Web", &s), 0);
    // This file is nothing but the extension, so its preset name would be empty; the other has the
    // wrong extension. Neither may be listed.
    ASSERT_TRUE(test_write_file(folder_ + "/.velt-output", "{}"));
    ASSERT_TRUE(test_write_file(folder_ + "/notes.txt", "{}"));
    std::vector<std::string> names = listed();
    // Sorted so that the check does not depend on the order in which the folder is read.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Print", "Web"}));
    EXPECT_EQ(output_preset_delete("Web"), 0);
    // The second try finds no file and returns 2, the code load gives for an absent preset.
    EXPECT_EQ(output_preset_delete("Web"), 2);
    // The name is refused before it is used as a path; the listing below shows that "Print" is
    // still there.
    EXPECT_EQ(output_preset_delete("../Print"), 1);
    EXPECT_EQ(listed(), (std::vector<std::string>{"Print"}));
}

} // namespace
