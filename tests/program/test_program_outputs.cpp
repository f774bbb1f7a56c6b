/* An export aimed at its own photograph, on the real program: an export
 * preset with "Replace it", the photograph's own folder and the name
 * {name}, bound to a key in shortcuts.json, exports every photograph the
 * grid shows. Pressed over a folder holding one JPEG, the export is
 * refused: the JPEG keeps its bytes, nothing else appears beside it, the
 * log names the refusal and the notice the program shows says why in its
 * own words (the confirm window logs what it tells). */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramOutputs : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(ProgramOutputs, AnExportPresetThatWouldReplaceItsPhotographIsRefusedAndSaysWhy)
{
    ProgramRun run(VELT_PROGRAM, "export-itself");
    const std::string shots = run.home() + "/shots", jpeg = shots + "/src.jpg";
    std::filesystem::create_directories(shots);
    const std::string bytes = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_FALSE(bytes.empty());
    ASSERT_TRUE(test_write_file(jpeg, bytes));

    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config + "/outputs");
    ASSERT_TRUE(test_write_file(config + "/outputs/replace.velt-output",
                                "{\"velt_output\": 1, \"format\": 0, \"quality\": 90, \"bit_depth\": 8, "
                                "\"resize\": 0, \"folder\": \"\", \"subfolder\": \"\", \"name_pattern\": \"{name}\", "
                                "\"overwrite\": 1, \"ask_folder\": 0, \"all_shown\": 1}\n"));
    ASSERT_TRUE(test_write_file(config + "/shortcuts.json",
                                "{\"velt_shortcuts\": 1, \"named\": [{\"name\": \"replace\", \"key\": \"F9\"}]}\n"));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", shots}));
    const unsigned long window = run.wait_window(60);
    ASSERT_NE(window, 0u) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 60)) << run.err();
    ASSERT_FALSE(run.wait_log_prefix("folder " + shots, 60).empty()) << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("F9"));

    EXPECT_TRUE(run.wait_log("export of " + jpeg + " refused: writing " + jpeg +
                                 " would replace the photograph itself",
                             120))
        << run.err();
    EXPECT_TRUE(run.wait_log("told: An export did not finish; 1 of 1 photograph could not be exported: the export "
                             "would replace the photograph itself.",
                             60))
        << run.err();
    Screenshot shot;
    ASSERT_TRUE(shot.take("export-itself-notice")) << shot.error();

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_TRUE(test_read_file(jpeg) == bytes) << "the photograph keeps its bytes";
    for (const std::string &name : test_list_dir(shots))
        EXPECT_TRUE(name == "src.jpg" || name == "src.jpg.velt") << name << " was left beside it";
}

} // namespace
