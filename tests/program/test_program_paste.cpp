/* The settings clipboard on the real program, driven by xdotool: in the
 * grid, Ctrl+C on the colour checker (whose sidecar holds +1 EV and a
 * crop), Shift+Right twice, Ctrl+V. Python's json module then reads the
 * three sidecars: each holds the source's exposure and crop, and the
 * metadata each held before is untouched. */
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "display_test.h"
#include "edit/edit_params.h"
#include "meta/meta.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

// Prints one line per sidecar: file name, exposure, crop and title. The compact separators keep
// spaces out of the JSON, so the test can split a line with >>; a title with a space would break
// that. Sorted keys let two crops be compared as text, and a missing value prints as null.
const char *READ_SIDECARS = R"(
import json, sys
for path in sys.argv[1:]:
    with open(path + '.velt') as f:
        root = json.load(f)
    edit = root.get('edit', {})
    meta = root.get('metadata', {})
    compact = lambda v: json.dumps(v, sort_keys=True, separators=(',', ':'))
    print(path.rsplit('/', 1)[-1], compact(edit.get('exposure')), compact(edit.get('crop')), compact(meta.get('title')))
)";

class ProgramPaste : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty string means the display is attached; any other text is the reason the test is
        // skipped.
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(ProgramPaste, CtrlCShiftRightTwiceCtrlVWritesTheSourcesEditIntoThreeSidecars)
{
    ProgramRun run(VELT_PROGRAM, "paste-keys");
    const std::string shared = VELT_SHARED_DATA_DIR, dir = run.photos();
    // The 01 to 03 prefixes make name order match frames, and the key presses below count on the
    // checker coming first.
    std::filesystem::copy_file(shared + "/raw/canon-powershot-g2-colorchecker.crw", dir + "/01-colour-checker.crw");
    std::filesystem::copy_file(shared + "/jpeg/nikon-d90.jpg", dir + "/02-d90.jpg");
    std::filesystem::rename(dir + "/canon-powershot-s40.crw", dir + "/03-s40.crw");
    const std::vector<std::string> frames = {dir + "/01-colour-checker.crw", dir + "/02-d90.jpg", dir + "/03-s40.crw"};
    const char *titles[] = {"Checker", "Harbour", "Dunes"};
    for (size_t i = 0; i < frames.size(); i++) {
        EDIT_PARAMS edit;
        edit_params_init(&edit);
        // Only the first frame gets an exposure and a crop. The others get a contrast instead, so
        // the values checked at the end have to come from the paste.
        if (i == 0) {
            edit.exposure = 1;
            edit.crop.x = 0.1f;
            edit.crop.y = 0.2f;
            edit.crop.w = 0.5f;
            edit.crop.h = 0.6f;
        } else {
            edit.contrast = 9;
        }
        PHOTO_META meta;
        meta_clear(&meta);
        snprintf(meta.title, sizeof meta.title, "%s", titles[i]);
        ASSERT_EQ(sidecar_write(frames[i].c_str(), &edit, &meta), SIDECAR_OK);
    }

    ASSERT_TRUE(run.start({"--accel=cpu", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0u) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800")) << run.err();
    ASSERT_TRUE(run.wait_log_prefix("folder " + dir).size() > 0) << run.err();
    ASSERT_TRUE(display_focus(window));
    // The copy is taken with one frame selected; each Shift+Right then adds a neighbour, 1 + 2 =
    // 3, so the paste covers the source too.
    for (const char *key : {"ctrl+c", "shift+Right", "shift+Right", "ctrl+v"}) ASSERT_TRUE(display_key(key)) << key;
    // Waiting for this line keeps Python from reading the sidecars before the paste is reported.
    const std::string pasted = run.wait_log_prefix("pasted ");
    EXPECT_NE(pasted.find(" onto 3 file(s)"), std::string::npos) << pasted << run.err();

    std::string out;
    // With -c, Python puts "-c" in sys.argv[0], so the paths start at sys.argv[1].
    std::vector<std::string> argv = {"/usr/bin/python3", "-c", READ_SIDECARS};
    argv.insert(argv.end(), frames.begin(), frames.end());
    ASSERT_EQ(display_run(argv, &out), 0) << out;
    std::istringstream lines(out);
    std::string name, exposure, crop, title, source_crop;
    for (size_t i = 0; i < frames.size(); i++) {
        ASSERT_TRUE(lines >> name >> exposure >> crop >> title) << out;
        if (i == 0) source_crop = crop;
        EXPECT_EQ(exposure, "1") << name;
        EXPECT_EQ(crop, source_crop) << name;
        EXPECT_EQ(title, std::string("\"") + titles[i] + "\"") << name << ": its metadata stays";
    }
    // Without this, three missing crops would all read null and pass as equal.
    EXPECT_NE(source_crop.find("0.1"), std::string::npos) << source_crop;
}

} // namespace
