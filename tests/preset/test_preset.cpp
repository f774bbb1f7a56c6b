/*
 * Checks that a preset carries only the colour and tone part of an edit, through real files under
 * the test home. Edits are built in memory, saved, and read back either as raw text or through the
 * loader, while hand-written files feed the loader input that the saver would not produce. Results
 * are judged by return code, by the fields of the edit and, in places, by captured log lines. The
 * tests share one preset folder path, so they use distinct names or prepare the folder first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <allegro5/allegro.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/velt_paths.h"
#include "preset/preset.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

// The record is initialised before it is handed out, so tests start from default settings. In
// calls such as new_edit().get() the temporary owner lives until the end of the full expression,
// long enough for the call to use the pointer.
std::unique_ptr<EDIT_PARAMS> new_edit()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    return e;
}

/* An edit with preset settings and everything a preset must not carry:
 * a crop, rotation, straightening, a spot, a region and a plug-in. */
std::unique_ptr<EDIT_PARAMS> mixed_edit()
{
    auto e = new_edit();
    e->exposure = 0.5f;
    e->temperature = 4800;
    e->vibrance = 20;
    e->sharpen_amount = 80;
    e->vignetting = -10;
    e->crop = {0.1f, 0.1f, 0.5f, 0.5f};
    e->rotation = 2;
    e->straighten = 3;
    edit_spot_init(&e->layers[0], EDIT_SPOT_SPOT);
    e->layer_count = 1;
    edit_region_init(&e->regions[0], EDIT_REGION_RADIAL);
    e->regions[0].exposure = 1;
    e->region_count = 1;
    snprintf(e->plugins[0].id, sizeof e->plugins[0].id, "monomix");
    e->plugins[0].enabled = 1;
    e->plugin_count = 1;
    // Sanitising comes last, so the edit is already within the accepted ranges before a test
    // saves, copies or compares it.
    edit_params_sanitise(e.get());
    return e;
}

class Preset : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The name is set before Allegro starts, since Allegro builds its standard paths from it.
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    static std::string folder() { return test_home() + "/.config/veltrano/presets"; }
    static std::string file(const std::string &name) { return folder() + "/" + name + ".velt-preset"; }
};

// Each name is copied into a std::string before the list is destroyed, so the result does not
// depend on the list's memory. Sorting frees the callers from the order in which the folder is
// read. The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a
// value.
std::vector<std::string> listed()
{
    LIST *list = new_generic_list(0);
    EXPECT_EQ(preset_list(list), 0);
    std::vector<std::string> names;
    list_foreach(list, node) names.push_back((const char *)node->ptr);
    list_destroy(&list);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST_F(Preset, NameRules)
{
    char path[PRESET_PATH_SIZE];
    const char *refused[] = {"", ".", "..", "a/b", "a:b", "a\tb", "a\\b", "a|b", "a*b", "a?b", "a<b", "a>b", "a\"b",
                             "\x1f", "../settings"};
    for (const char *name : refused) EXPECT_EQ(preset_path(name, path), PRESET_ERR_NAME) << name;
    // One past the limit: 64 bytes are refused here, and 63 are accepted below.
    EXPECT_EQ(preset_path(std::string(64, 'x').c_str(), path), PRESET_ERR_NAME);
    EXPECT_EQ(preset_path(NULL, path), PRESET_ERR_NAME);
    // Save, load and delete apply the same name rule and return the same code.
    EXPECT_EQ(preset_save("a/b", new_edit().get()), PRESET_ERR_NAME);
    EXPECT_EQ(preset_load("..", new_edit().get()), PRESET_ERR_NAME);
    EXPECT_EQ(preset_delete(""), PRESET_ERR_NAME);

    std::string longest(63, 'x');
    ASSERT_EQ(preset_path(longest.c_str(), path), 0);
    EXPECT_EQ(std::string(path), file(longest));
    // Accented letters, spaces and dots inside a name are accepted; "." and ".." are refused only
    // as whole names.
    ASSERT_EQ(preset_path("Été doré ..x", path), 0);
    EXPECT_EQ(std::string(path), file("Été doré ..x"));
    struct stat st;
    EXPECT_EQ(stat(folder().c_str(), &st), 0); /* the folder was made on the way */
}

TEST_F(Preset, CodesAndTexts)
{
    const char *texts[] = {"no error", "bad preset name", "there is no preset by that name",
                           "the preset could not be read or written", "the preset is not in the expected format"};
    // The codes run from 0 to 4 and index this table, so a new or reordered code needs the same
    // change here. The values 5 and -1 test just outside both ends.
    for (int i = 0; i < 5; i++) EXPECT_STREQ(preset_strerror(i), texts[i]);
    EXPECT_STREQ(preset_strerror(5), "unknown error");
    EXPECT_STREQ(preset_strerror(-1), "unknown error");
}

TEST_F(Preset, SaveWritesOnlyThePresetSections)
{
    auto e = new_edit();
    e->exposure = 0.5f;
    e->crop = {0.1f, 0.1f, 0.5f, 0.5f};
    e->rotation = 1;
    LogCapture log;
    ASSERT_EQ(preset_save("Bright", e.get()), 0);
    EXPECT_TRUE(log.has_message("preset saved: Bright")) << log.text();
    // The whole file is compared: crop and rotation are left out, and so are settings still at
    // their defaults, which leaves exposure alone.
    EXPECT_EQ(test_read_file(file("Bright")), "{\n\t\"velt_sidecar\":\t1,\n\t\"edit\":\t{\n\t\t\"exposure\":\t0.5\n\t}\n}");

    auto mixed = mixed_edit();
    ASSERT_EQ(preset_save("Mixed", mixed.get()), 0);
    auto back = new_edit();
    ASSERT_EQ(preset_load("Mixed", back.get()), 0);
    // The expected edit comes from filtering the same source in memory, so the file round trip
    // must equal preset_from_edit. The single fields are checked as well, because a mistake in the
    // filter would affect both sides of that comparison.
    auto want = new_edit();
    preset_from_edit(mixed.get(), want.get());
    EXPECT_TRUE(edit_params_equal(back.get(), want.get()));
    EXPECT_EQ(back->exposure, 0.5f);
    EXPECT_EQ(back->temperature, 4800.0f);
    EXPECT_EQ(back->vignetting, -10.0f);
    EXPECT_EQ(back->crop.w, 0.0f);
    EXPECT_EQ(back->rotation, 0);
    EXPECT_EQ(back->straighten, 0.0f);
    EXPECT_EQ(back->layer_count, 0);
    EXPECT_EQ(back->region_count, 0);
    EXPECT_EQ(back->plugin_count, 0);
    std::string text = test_read_file(file("Mixed"));
    for (const char *key : {"crop", "rotation", "straighten", "layers", "regions", "plugins"})
        EXPECT_EQ(text.find(std::string("\"") + key + "\""), std::string::npos) << key;

    /* the same name again replaces the file */
    ASSERT_EQ(preset_save("Bright", mixed.get()), 0);
    ASSERT_EQ(preset_load("Bright", back.get()), 0);
    EXPECT_EQ(back->temperature, 4800.0f);
    EXPECT_EQ(preset_save("Null", NULL), PRESET_ERR_NAME);
}

TEST_F(Preset, LoadKeepsOnlyPresetSectionsOfAHandWrittenFile)
{
    char path[PRESET_PATH_SIZE];
    ASSERT_EQ(preset_path("hand", path), 0);
    // The version stands after the edit here, so loading must not depend on key order. Exposure 9
    // comes back as 5, the top of its range.
    ASSERT_TRUE(test_write_file(path, "{\"edit\":{\"exposure\":9,\"crop\":{\"x\":0.1,\"y\":0.1,\"w\":0.5,\"h\":0.5},"
                                      "\"rotation\":1},\"velt_sidecar\":1}"));
    auto e = new_edit();
    ASSERT_EQ(preset_load("hand", e.get()), 0);
    EXPECT_EQ(e->exposure, 5.0f); /* sanitised */
    EXPECT_EQ(e->crop.w, 0.0f);
    EXPECT_EQ(e->rotation, 0);
}

struct LoadCase {
    const char *what;
    std::string bytes;
    int code;
    const char *message; /* logged, or NULL */
};

TEST_F(Preset, LoadFailures)
{
    char path[PRESET_PATH_SIZE];
    ASSERT_EQ(preset_path("broken", path), 0);
    // Trailing spaces are valid JSON, so only the size can cause the refusal: the text is longer
    // than SIDECAR_MAX_BYTES by the length of the object before them.
    std::string padded = "{\"velt_sidecar\":1,\"edit\":{}}" + std::string(SIDECAR_MAX_BYTES, ' ');
    // The order matters: the checks after the loop rely on the last case still being on disk, and
    // on cases[0] being the newer version.
    const LoadCase cases[] = {
        {"newer", "{\"velt_sidecar\":2,\"edit\":{\"exposure\":1}}", PRESET_ERR_FORMAT,
         "preset broken: the sidecar was written by a newer version of this program"},
        {"version 1.9", "{\"velt_sidecar\":1.9,\"edit\":{\"exposure\":1}}", PRESET_OK, NULL},
        {"no version", "{\"edit\":{\"exposure\":1}}", PRESET_ERR_FORMAT,
         "preset broken: the sidecar is not in the expected format"},
        {"not JSON", "exposure = 1", PRESET_ERR_FORMAT, "preset broken: the sidecar is not in the expected format"},
        {"empty", "", PRESET_ERR_FORMAT, NULL},
        {"over the cap", padded, PRESET_ERR_IO, NULL},
    };
    for (const LoadCase &c : cases) {
        ASSERT_TRUE(test_write_file(path, c.bytes));
        auto e = new_edit();
        // A contrast of 50 in the target must be gone after each load, failed or not: the loader
        // resets the edit rather than leaving old values behind.
        e->contrast = 50;
        LogCapture log;
        EXPECT_EQ(preset_load("broken", e.get()), c.code) << c.what;
        if (c.message) {
            EXPECT_TRUE(log.has_message(c.message)) << c.what << "\n" << log.text();
        }
        EXPECT_EQ(e->contrast, 0.0f) << c.what;
        // The newer and unversioned files also hold exposure 1, yet it must stay 0, so nothing is
        // taken from a refused file.
        EXPECT_EQ(e->exposure, c.code == 0 ? 1.0f : 0.0f) << c.what;
    }
    LogCapture log;
    // The oversized file is still in place, so this load ends in a read error without a version
    // line. Checking that first shows that the line found below comes from the newer file.
    ASSERT_EQ(preset_load("broken", new_edit().get()), PRESET_ERR_IO);
    EXPECT_FALSE(log.has_message("sidecar is version 2, this build knows 1"));
    ASSERT_TRUE(test_write_file(path, cases[0].bytes));
    ASSERT_EQ(preset_load("broken", new_edit().get()), PRESET_ERR_FORMAT);
    EXPECT_TRUE(log.has_message("sidecar is version 2, this build knows 1")) << log.text();

    auto e = new_edit();
    e->contrast = 50;
    EXPECT_EQ(preset_load("never saved", e.get()), PRESET_ERR_MISSING);
    EXPECT_TRUE(edit_params_is_default(e.get()));
    EXPECT_EQ(preset_load("broken", NULL), PRESET_ERR_NAME);
}

TEST_F(Preset, ListAndDelete)
{
    test_make_dir(".config/veltrano/presets"); /* empty */
    ASSERT_EQ(preset_save("a", new_edit().get()), 0);
    ASSERT_EQ(preset_save("Ünïcode", new_edit().get()), 0);
    // These three must not be listed: one has nothing before the extension, one has another
    // extension, and one has the extension in the middle of its name.
    ASSERT_TRUE(test_write_file(folder() + "/.velt-preset", "{}"));
    ASSERT_TRUE(test_write_file(folder() + "/notes.txt", "hello"));
    ASSERT_TRUE(test_write_file(folder() + "/b.velt-preset.bak", "{}"));
    // The sort is by bytes, so "a" comes before the first UTF-8 byte of "Ü".
    EXPECT_EQ(listed(), (std::vector<std::string>{"a", "Ünïcode"}));
    EXPECT_EQ(preset_list(NULL), PRESET_ERR_NAME);

    EXPECT_EQ(preset_delete("a"), 0);
    EXPECT_EQ(preset_delete("a"), PRESET_ERR_MISSING);
    EXPECT_EQ(listed(), std::vector<std::string>{"Ünïcode"});
    EXPECT_EQ(preset_delete("Ünïcode"), 0);
}

TEST_F(Preset, ApplyLeavesCropRotationPluginsAndRegions)
{
    auto preset = new_edit();
    preset->exposure = -1;
    preset->contrast = 30;
    preset->hsl.saturation[2] = 15;
    auto photo = mixed_edit();
    photo->saturation = 40; /* a preset section the preset leaves at 0 */
    // preset_apply changes the photo's edit in place, so a full copy is kept to compare the
    // untouched parts with.
    auto before = new_edit();
    *before = *photo;
    preset_apply(preset.get(), photo.get());
    EXPECT_EQ(photo->exposure, -1.0f);
    EXPECT_EQ(photo->contrast, 30.0f);
    EXPECT_EQ(photo->hsl.saturation[2], 15.0f);
    // Saturation falls from 40 to 0: applying replaces the preset sections whole, defaults
    // included, instead of merging only the values that were set.
    EXPECT_EQ(photo->saturation, 0.0f);
    EXPECT_EQ(memcmp(&photo->crop, &before->crop, sizeof photo->crop), 0);
    EXPECT_EQ(photo->rotation, before->rotation);
    EXPECT_EQ(photo->straighten, before->straighten);
    EXPECT_EQ(photo->plugin_count, 1);
    EXPECT_EQ(memcmp(photo->plugins, before->plugins, sizeof photo->plugins), 0);
    EXPECT_EQ(photo->layer_count, 1);
    EXPECT_EQ(photo->region_count, 1);
    EXPECT_EQ(memcmp(photo->regions, before->regions, sizeof photo->regions), 0);
    // A NULL on either side is accepted, and the photo keeps its values, as the exposure check
    // below confirms.
    preset_apply(NULL, photo.get());
    preset_apply(preset.get(), NULL);
    /* preset_from_edit may work in place */
    preset_from_edit(photo.get(), photo.get());
    // With one edit as both source and target, exposure survives while the region count goes from
    // 1 to 0 and the crop width from 0.5 to 0.
    EXPECT_EQ(photo->exposure, -1.0f);
    EXPECT_EQ(photo->region_count, 0);
    EXPECT_EQ(photo->crop.w, 0.0f);
}
