/* The Image stack window on the real program, driven by xdotool over two
 * photographs: Ctrl+A chooses both in the grid and Shift+Ctrl+K opens the
 * window (the key goes through the program's router); picking Deep-sky in
 * its Mode list with the mouse grows the window and centres it again.
 * ImageMagick reads the windows' places from screenshots: what differs
 * between a shot with the window and one after Escape closed it is the
 * window; what differs between the average and the deep-sky shots is the
 * taller deep-sky window, which covers the other. Two copies of one frame
 * focus stacked through the window come back at their whole size. Darks
 * are chosen in the system's file chooser, several at once. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <allegro5/allegro.h>

#include "display_test.h"
#include "image_builder.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramStack : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* A rectangle of the program's window: x, y, w, h; w 0 when nothing. */
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};

std::string text_of(const Rect &r)
{
    return std::to_string(r.w) + "x" + std::to_string(r.h) + "+" + std::to_string(r.x) + "+" + std::to_string(r.y);
}

/* Where a window stands in a shot, as ImageMagick finds it: between the
 * tool bars and the loupe's buttons (x 300 to 979, y 62 to 711 of the
 * program's window), the pixels of a window's title bar and outline grey
 * are kept, and of those only runs of 200 or more along a row (a title
 * bar, a bottom edge; no photograph or control has them); their bounding
 * box is the window's outline. Nothing when no window is up. */
Rect window_in(const std::string &shot, const DisplayGeometry &g)
{
    const int x0 = 300, y0 = 62;
    std::string out, err;
    const std::string crop = "680x650+" + std::to_string(g.x + x0) + "+" + std::to_string(g.y + y0);
    const int rc = display_run({"convert", shot, "-crop", crop, "+repage", "-fill", "black", "+opaque",
                                "rgb(84,84,84)", "-fill", "white", "-opaque", "rgb(84,84,84)", "-morphology", "Open",
                                "Rectangle:200x1", "-format", "%@", "info:"},
                               &out, &err, 60);
    Rect r;
    if (rc != 0 || sscanf(out.c_str(), "%dx%d+%d+%d", &r.w, &r.h, &r.x, &r.y) != 4) {
        ADD_FAILURE() << "ImageMagick said \"" << out << "\" " << err;
        return Rect{};
    }
    if (r.w <= 0 || r.h <= 0) return Rect{};
    r.x += x0;
    r.y += y0;
    return r;
}

/* Takes shots named name-N until the window in one is the one wanted, at
 * most 60 shots (the program draws when it gets to it): the window of the
 * last shot. */
Rect window_shot(Screenshot *shot, const std::string &name, const DisplayGeometry &g, const std::string &want)
{
    Rect r;
    for (int i = 0; i < 60; i++) {
        if (!shot->take(name + "-" + std::to_string(i))) {
            ADD_FAILURE() << shot->error();
            return r;
        }
        r = window_in(shot->path(), g);
        if (text_of(r) == want) break;
    }
    return r;
}

} // namespace

TEST_F(ProgramStack, ShiftCtrlKOnTwoChosenFramesOpensTheWindowAndDeepSkyGrowsItCentred)
{
    ProgramRun run(VELT_PROGRAM, "image-stack");
    const std::string dir = run.photos();
    std::filesystem::copy_file(dir + "/canon-powershot-s40.crw", dir + "/canon-powershot-s40-b.crw");
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0u) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 120)) << run.err();
    ASSERT_NE(run.wait_log_prefix("folder " + dir, 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    /* the pointer rests over the status line, clear of anything it could light up */
    ASSERT_TRUE(display_move_pointer(g.x + g.w / 2, g.y + g.h - 5));

    /* both chosen, then the key: the window opens centred, 560 x 286 with
     * its title bar in Average, its outline a pixel to the left and below */
    ASSERT_TRUE(display_key("ctrl+a"));
    ASSERT_TRUE(display_key("ctrl+shift+k"));
    EXPECT_EQ(run.wait_log_prefix("image stack window ", 60), "image stack window 360 257 560 286") << run.err();
    Screenshot average;
    const Rect a = window_shot(&average, "stack-average", g, "561x287+359+257");
    ASSERT_EQ(text_of(a), "561x287+359+257") << average.path();

    /* the Mode list's fourth entry, Deep-sky: the list opens under the
     * combo, 22 pixels an entry; the combo stands 205 pixels in and 37
     * down from the top of the client area, under the 28-pixel title bar */
    const int cx = g.x + a.x + 1 + 205 + 170, cy = g.y + a.y + 28 + 37 + 11;
    ASSERT_TRUE(display_move_pointer(cx, cy));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(display_move_pointer(cx, cy + 88));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    ASSERT_TRUE(display_move_pointer(g.x + g.w / 2, g.y + g.h - 5));
    Screenshot deep;
    const Rect d = window_shot(&deep, "stack-deepsky", g, "561x584+359+108");
    EXPECT_EQ(text_of(d), "561x584+359+108") << deep.path();
    EXPECT_GT(d.h, a.h) << "the calibration rows make it taller";
    EXPECT_NEAR(d.x + (d.w - 1) / 2.0, (g.w - 1) / 2.0, 1.0) << "centred across";
    EXPECT_NEAR(d.y + (d.h - 1) / 2.0, (g.h - 1) / 2.0, 1.0) << "centred down, again";
    EXPECT_NE(run.wait_log_prefix("image stack window 360 108 ", 60), "") << run.err();

    /* Escape closes it */
    ASSERT_TRUE(display_key("Escape"));
    Screenshot closed;
    EXPECT_EQ(text_of(window_shot(&closed, "stack-closed", g, "0x0+0+0")), "0x0+0+0") << closed.path();

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

namespace {

/* A textured 16-bit RGB TIFF of w x h: noise smoothed over 3 x 3 pixels,
 * grey, the same for every call. */
std::string textured_tiff(uint32_t w, uint32_t h)
{
    std::vector<double> noise((size_t)w * h);
    uint32_t state = 2024;
    for (double &v : noise) v = (double)((state = state * 1103515245u + 12345u) >> 8 & 0xffff) / 65535.0;
    std::vector<uint16_t> samples;
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            double sum = 0;
            int n = 0;
            for (int dy = -1; dy <= 1; dy++)
                for (int dx = -1; dx <= 1; dx++) {
                    const long sx = (long)x + dx, sy = (long)y + dy;
                    if (sx < 0 || sy < 0 || sx >= (long)w || sy >= (long)h) continue;
                    sum += noise[(size_t)sy * w + sx];
                    n++;
                }
            const uint16_t v = (uint16_t)(65535 * (0.15 + 0.7 * sum / n));
            samples.insert(samples.end(), {v, v, v});
        }
    return imgb::tiff16_rgb(w, h, samples, "");
}

} // namespace

/* Two copies of one textured frame focus stacked with the defaults (PMax,
 * cut to what every frame covers): the result is the frame's whole size,
 * as tiffinfo reads it. */
TEST_F(ProgramStack, TwoIdenticalFramesFocusStackedKeepTheirWholeSize)
{
    ProgramRun run(VELT_PROGRAM, "focus-identical");
    const std::string dir = run.photos();
    std::filesystem::remove(dir + "/canon-powershot-s40.crw");
    const std::string frame = textured_tiff(240, 160);
    ASSERT_TRUE(test_write_file(dir + "/a.tif", frame));
    ASSERT_TRUE(test_write_file(dir + "/b.tif", frame));
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0u) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 120)) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + dir + ": 2 file(s)", 120)) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_move_pointer(g.x + g.w / 2, g.y + g.h - 5));
    ASSERT_TRUE(display_key("ctrl+a"));
    ASSERT_TRUE(display_key("ctrl+shift+k"));
    ASSERT_EQ(run.wait_log_prefix("image stack window ", 60), "image stack window 360 257 560 286") << run.err();

    /* the Mode list's third entry, Focus stacking (as Deep-sky is picked
     * in the test above) */
    const int cx = g.x + 360 + 205 + 170, cy = g.y + 257 + 28 + 37 + 11;
    for (int y : {cy, cy + 66}) {
        ASSERT_TRUE(display_move_pointer(cx, y));
        ASSERT_TRUE(display_button(1, true));
        ASSERT_TRUE(display_button(1, false));
    }
    /* six rows under the mode: the buttons 253 pixels down the client
     * area, which the window's 28-pixel title bar tops */
    const std::string placed = run.wait_log_prefix("image stack window 360 243 ", 60);
    ASSERT_EQ(placed, "image stack window 360 243 560 313") << run.err();
    ASSERT_TRUE(display_move_pointer(g.x + 360 + 385 + 40, g.y + 243 + 28 + 253 + 11));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));

    EXPECT_TRUE(run.wait_log("stack: focus, 2 frames, method 1, 240x160", 300)) << run.err();
    const std::string written = run.wait_log_prefix("stack: 2 of 2 frames stacked into " + dir + "/a-stack.tif", 300);
    ASSERT_NE(written, "") << run.err();
    std::string info;
    ASSERT_EQ(display_run({"tiffinfo", dir + "/a-stack.tif"}, &info, nullptr, 60), 0) << info;
    EXPECT_NE(info.find("Image Width: 240 Image Length: 160"), std::string::npos) << info;

    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

namespace {

/* Waits at most limit seconds for the system's file chooser titled title
 * (GTK's, a window of its own) to show: its id, or 0. */
unsigned long chooser_window(const std::string &title, double limit = 60)
{
    std::string out;
    if (display_run({"/usr/bin/xdotool", "search", "--sync", "--onlyvisible", "--name", title}, &out, nullptr, limit) !=
        0)
        return 0;
    return std::strtoul(out.c_str(), nullptr, 10);
}

/* Focuses the chooser and opens its location field (Ctrl+L) until the
 * field shows with its blue focus ring along its top edge; the chooser
 * may take keys only once it is drawn, so the key is pressed again while
 * the field has not come, at most limit seconds. */
bool chooser_location(unsigned long chooser, double limit = 60)
{
    const double until = al_get_time() + limit;
    while (al_get_time() < until) {
        display_focus(chooser);
        display_key("ctrl+l");
        Screenshot s;
        if (s.take_until("chooser-location", [](const Screenshot &shot) { return shot.near(626, 6, 53, 132, 228, 30); },
                         5))
            return true;
    }
    return false;
}

/* Whether the chooser's Open button (bottom right) takes a press: its
 * label dark, not greyed. The chooser checks a typed path before it does,
 * and Return does nothing until then. */
bool open_enabled(const Screenshot &s)
{
    for (int y = 790; y < 800; y++)
        for (int x = 1028; x < 1068; x++)
            if (s.pixel(x, y)[0] >= 0 && s.pixel(x, y)[0] < 100) return true;
    return false;
}

/* Types text into the chooser's location field and presses Return once
 * the chooser has taken the path in. */
bool chooser_enter(const std::string &text)
{
    if (display_run({"/usr/bin/xdotool", "type", "--delay", "30", text}) != 0) return false;
    Screenshot s;
    if (!s.take_until("chooser-typed", open_enabled)) return false;
    return display_key("Return");
}

/* Whether the chooser's file list shows its first rows selected (GTK's
 * selection blue across the row), rows counted from 0. */
bool rows_selected(const Screenshot &s, int rows)
{
    for (int r = 0; r < rows; r++) {
        const auto p = s.pixel(600, 83 + 23 * r);
        if (!(p[2] > 180 && p[0] < 120 && p[1] > 90 && p[1] < 170)) return false;
    }
    return true;
}

} // namespace

/* Deep-sky with darks chosen in the system's file chooser (GTK's, driven
 * with xdotool): a TIFF is refused at Add, three RAW darks chosen at once
 * all join the Darks row, and as the third is of another camera, with
 * another sensor, the master dark cannot be made: the status line names
 * it. */
TEST_F(ProgramStack, DarksChosenTogetherAllJoinAndAFailedMasterIsNamed)
{
    ProgramRun run(VELT_PROGRAM, "stack-darks");
    const std::string dir = run.photos(), darks = run.home() + "/darks", other = run.home() + "/other";
    std::filesystem::create_directories(darks);
    std::filesystem::create_directories(other);
    const std::string raw = std::string(VELT_SHARED_DATA_DIR) + "/raw/";
    std::filesystem::copy_file(dir + "/canon-powershot-s40.crw", dir + "/canon-powershot-s40-b.crw");
    /* names without a common start: the chooser completes none of them */
    std::filesystem::copy_file(raw + "canon-powershot-s40.crw", darks + "/first.crw");
    std::filesystem::copy_file(raw + "canon-powershot-s40.crw", darks + "/second.crw");
    std::filesystem::copy_file(raw + "kodak-dc120.kdc", darks + "/third.kdc");
    ASSERT_TRUE(test_write_file(other + "/dark.tif", imgb::tiff16_rgb(8, 8, std::vector<uint16_t>(8 * 8 * 3, 900), "")));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", dir}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0u) << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 120)) << run.err();
    ASSERT_TRUE(run.wait_log("folder " + dir + ": 2 file(s)", 120)) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_move_pointer(g.x + g.w / 2, g.y + g.h - 5));
    ASSERT_TRUE(display_key("ctrl+a"));
    ASSERT_TRUE(display_key("ctrl+shift+k"));
    ASSERT_EQ(run.wait_log_prefix("image stack window ", 60), "image stack window 360 257 560 286") << run.err();
    /* Deep-sky, as in the first test; its Darks row's "Add..." stands 334
     * pixels down the client area, 385 in */
    const int cx = g.x + 360 + 205 + 170, cy = g.y + 257 + 28 + 37 + 11;
    for (int y : {cy, cy + 88}) {
        ASSERT_TRUE(display_move_pointer(cx, y));
        ASSERT_TRUE(display_button(1, true));
        ASSERT_TRUE(display_button(1, false));
    }
    ASSERT_NE(run.wait_log_prefix("image stack window 360 108 ", 60), "") << run.err();
    const int add_x = g.x + 360 + 385 + 40, add_y = g.y + 108 + 28 + 334 + 11;
    const std::string title = "Darks for the deep-sky stack";

    /* a TIFF: refused at Add */
    ASSERT_TRUE(display_move_pointer(add_x, add_y));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    unsigned long chooser = chooser_window(title);
    ASSERT_NE(chooser, 0u) << "no chooser came";
    ASSERT_TRUE(chooser_location(chooser));
    ASSERT_TRUE(chooser_enter(other + "/dark.tif"));
    EXPECT_TRUE(run.wait_log("stack: " + other + "/dark.tif has no sensor data; a master dark cannot be made of it", 60))
        << run.err();
    ASSERT_TRUE(display_wait_destroyed(chooser, 60));

    /* the three darks: into their folder, every row chosen, Open */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_move_pointer(add_x, add_y));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    chooser = chooser_window(title);
    ASSERT_NE(chooser, 0u) << "no chooser came";
    ASSERT_TRUE(chooser_location(chooser));
    ASSERT_TRUE(chooser_enter(darks + "/"));
    Screenshot listed;
    ASSERT_TRUE(listed.take_until("stack-darks-listed", [](const Screenshot &s) { return rows_selected(s, 1); }))
        << "the chooser never showed the darks: " << listed.path();
    ASSERT_TRUE(display_key("ctrl+a"));
    Screenshot chosen;
    ASSERT_TRUE(chosen.take_until("stack-darks-chosen", [](const Screenshot &s) { return rows_selected(s, 3); }))
        << "the three darks were never all chosen: " << chosen.path();
    ASSERT_TRUE(display_key("Return"));
    ASSERT_TRUE(display_wait_destroyed(chooser, 60));

    /* Stack: the master of the three fails, and the status line says so */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_move_pointer(g.x + 360 + 385 + 40, g.y + 108 + 28 + 523 + 11));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    EXPECT_NE(run.wait_log_prefix("stack: calibration frame 3 is ", 300), "") << run.err();
    EXPECT_TRUE(run.wait_log(
        "status line: no image stack: the master dark could not be made: the frames are not all the same size", 300))
        << run.err();

    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}
