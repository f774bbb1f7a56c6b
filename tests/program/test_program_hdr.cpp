/* An HDR merge on the real program, driven by xdotool: in a folder of two
 * copies of the S40 CRW, Shift+Right chooses both frames and Shift+Ctrl+H
 * opens the Merge to HDR dialog; its preview area, empty grey at first,
 * shows the merged photograph in a later shot; a click on Merge writes
 * bracket-1-hdr.tif beside the frames, which tiffinfo reads back at the
 * frames' full size. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

/* The dialog's place in the program's 1280 x 800 display at scale 1: 1032
 * wide and 759 plus a 28-pixel title bar high, centred; its preview at
 * (8, 8) of the client area, 640 x 427, and Merge at (840, 727), 90 x 24. */
constexpr int DIALOG_X = (1280 - 1032) / 2, DIALOG_Y = (800 - 759 - 28) / 2, CLIENT_Y = DIALOG_Y + 28;
constexpr int PREVIEW_X = DIALOG_X + 8, PREVIEW_Y = CLIENT_Y + 8, PREVIEW_W = 640, PREVIEW_H = 427;
constexpr int MERGE_X = DIALOG_X + 840 + 45, MERGE_Y = CLIENT_Y + 727 + 12;

class ProgramHdr : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    /* The spread (standard deviation) of the grey over the middle of the
     * preview area in the shot, and its mean. */
    static double preview_spread(const Screenshot &shot, const DisplayGeometry &g, double *mean)
    {
        double sum = 0, sum2 = 0;
        int n = 0;
        for (int y = PREVIEW_Y + PREVIEW_H * 3 / 10; y < PREVIEW_Y + PREVIEW_H * 7 / 10; y += 5)
            for (int x = PREVIEW_X + PREVIEW_W * 3 / 10; x < PREVIEW_X + PREVIEW_W * 7 / 10; x += 5) {
                const auto p = shot.pixel(g.x + x, g.y + y);
                const double v = (p[0] + p[1] + p[2]) / 3.0;
                sum += v;
                sum2 += v * v;
                n++;
            }
        *mean = sum / n;
        return std::sqrt(std::max(0.0, sum2 / n - *mean * *mean));
    }
};

TEST_F(ProgramHdr, ShiftCtrlHOnTwoFramesOpensTheDialogWhosePreviewFillsAndMergeWritesTheTiff)
{
    ProgramRun run(VELT_PROGRAM, "hdr-keys");
    const std::string dir = run.photos(), one = dir + "/bracket-1.crw", two = dir + "/bracket-2.crw";
    std::filesystem::rename(dir + "/canon-powershot-s40.crw", one);
    std::filesystem::copy_file(one, two);
    /* the quickest full-size demosaic, so the merge takes seconds */
    std::filesystem::create_directories(run.home() + "/.config/veltrano");
    ASSERT_TRUE(test_write_file(run.home() + "/.config/veltrano/settings.json",
                                "{\n\t\"quality\": {\n\t\t\"demosaic_export\": 0\n\t}\n}\n"));

    ASSERT_TRUE(run.start({"--accel=cpu", dir}));
    const unsigned long window = run.wait_window(60);
    ASSERT_NE(window, 0u) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 60)) << run.err();
    ASSERT_FALSE(run.wait_log_prefix("folder " + dir, 60).empty()) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("shift+Right"));
    ASSERT_TRUE(display_key("shift+ctrl+h"));
    /* at first the area is the empty grey of a preview still merging (its
     * left edge stays that grey once the photograph, narrower than the
     * area, is drawn in its middle); a later shot shows the photograph.
     * Bounded waits, one shot a turn. */
    const int edge_x = g.x + PREVIEW_X + 3, edge_y = g.y + PREVIEW_Y + PREVIEW_H / 2;
    Screenshot shot;
    double mean = 0, spread = -1;
    bool opened = false;
    for (const double end = al_get_time() + 30; !opened && al_get_time() < end;) {
        ASSERT_TRUE(shot.take("hdr-keys-opened")) << shot.error();
        opened = shot.near(edge_x, edge_y, 24, 24, 24);
    }
    ASSERT_TRUE(opened) << "the dialog's preview area: " << shot.describe(edge_x, edge_y) << "\n" << run.err();
    for (const double end = al_get_time() + 240; spread <= 8 && al_get_time() < end;) {
        ASSERT_TRUE(shot.take("hdr-keys-preview")) << shot.error();
        spread = preview_spread(shot, g, &mean);
    }
    EXPECT_GT(spread, 8) << "the preview shows a photograph, not the empty area; mean " << mean << "\n" << run.err();
    EXPECT_TRUE(shot.near(edge_x, edge_y, 24, 24, 24)) << shot.describe(edge_x, edge_y);

    ASSERT_TRUE(display_move_pointer(g.x + MERGE_X, g.y + MERGE_Y));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    const std::string out = dir + "/bracket-1-hdr.tif";
    EXPECT_FALSE(run.wait_log_prefix("hdr: merging 2 frames, the first " + one, 120).empty()) << run.err();
    EXPECT_FALSE(run.wait_log_prefix("hdr: 2 frames merged into " + out + " in ", 400).empty()) << run.err();
    std::string info;
    ASSERT_EQ(display_run({"/usr/bin/tiffinfo", out}, &info), 0) << info;
    /* the S40's whole sensor frame: two identical frames need no crop */
    EXPECT_NE(info.find("Image Width: 2312 Image Length: 1720"), std::string::npos) << info;
    EXPECT_NE(info.find("Samples/Pixel: 3"), std::string::npos) << info;

    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

} // namespace
