/* The export's own watermarks set up from the Export dialog on the real
 * program, driven by xdotool over the shared Canon RAW open in the loupe.
 * Two export presets carry a watermark each: "bold", a large magenta text
 * in bold at the bottom right, and "small", a small green one at the top
 * right. With "bold" loaded in the dialog, its "Set up" opens the Plugins
 * section in view with the Watermark plug-in chosen for the export (the
 * panel's probe line says so, with where the list stands) and the mark
 * appears over the photograph in the loupe, where a screenshot finds its
 * magenta. With the mark no longer shown on the loupe (so no new picture
 * of the photograph comes to refresh the panel), loading "small" makes the
 * Plugins section show the new mark's values: its pixels are those it
 * shows when "Set up" fills it afresh, not the old mark's. */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramExportMarks : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* A left click at a point of the screen, the pointer coming from beside
 * it (a move onto where it already is would wait for ever), then resting
 * over the status line, where it lights nothing up and raises no tooltip. */
bool click_and_rest(const DisplayGeometry &g, int x, int y)
{
    return display_move_pointer(x - 20, y) && display_move_pointer(x, y) && display_button(1, true) &&
           display_button(1, false) && display_move_pointer(g.x + g.w / 2, g.y + g.h - 5);
}

/* The Export dialog's client area, 460 x 524 under a 28-pixel title bar
 * centred on the display: its top left. */
void marks_dialog_client(const DisplayGeometry &g, int *x, int *y)
{
    *x = g.x + (g.w - 460) / 2;
    *y = g.y + (g.h - 524 - 28) / 2 + 28;
}

/* Entry index of the dialog's preset list ("Preset..." is 0, then the
 * presets by name): the list at 126, 10 opens under itself, 22 pixels an
 * entry. */
bool choose_preset(const DisplayGeometry &g, int index)
{
    int x, y;
    marks_dialog_client(g, &x, &y);
    const int cx = x + 126 + 30, cy = y + 10 + 11;
    return click_and_rest(g, cx, cy) && click_and_rest(g, cx, cy + 22 * (index + 1));
}

/* The dialog's "Set up", 80 wide at the right end of row 13 (y 374). */
bool press_setup(const DisplayGeometry &g)
{
    int x, y;
    marks_dialog_client(g, &x, &y);
    return click_and_rest(g, x + 126 + 324 - 40, y + 10 + 28 * 13 + 11);
}

/* A preset writing JPEG beside the photograph with one watermark: the
 * text VELTRANO in colour (r, g, b), its slider values given. */
bool write_mark_preset(const ProgramRun &run, const std::string &name, const std::string &values,
                       const std::string &colour)
{
    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config + "/outputs");
    return test_write_file(config + "/outputs/" + name + ".velt-output",
                           "{\"velt_output\": 1, \"format\": 0, \"quality\": 90, \"bit_depth\": 8, \"resize\": 0, "
                           "\"folder\": \"\", \"subfolder\": \"\", \"name_pattern\": \"\", \"overwrite\": 0, "
                           "\"ask_folder\": 0, \"all_shown\": 0, \"marks\": [{\"id\": \"watermark\", \"values\": [" +
                               values + "], \"texts\": [\"VELTRANO\"], \"colors\": [[" + colour + "]]}]}\n");
}

struct Box {
    int x = 0, y = 0, w = 0, h = 0;
};

/* Pixels of a box of the shot of the given colour, each channel within
 * 40 steps. */
int count_colour(const Screenshot &shot, const Box &b, int r, int g, int bl)
{
    int n = 0;
    for (int y = b.y; y < b.y + b.h; y++)
        for (int x = b.x; x < b.x + b.w; x++) n += shot.near(x, y, r, g, bl, 40);
    return n;
}

/* Pixels of a box that differ between two shots by more than 2 steps in
 * any channel. */
int count_changed(const Screenshot &a, const Screenshot &b, const Box &box)
{
    int n = 0;
    for (int y = box.y; y < box.y + box.h; y++)
        for (int x = box.x; x < box.x + box.w; x++) {
            const auto p = a.pixel(x, y);
            n += !b.near(x, y, p[0], p[1], p[2], 2);
        }
    return n;
}

} // namespace

TEST_F(ProgramExportMarks, SetUpShowsTheWatermarkForTheExportAndAPresetsMarksReachThePanel)
{
    ProgramRun run(VELT_PROGRAM, "export-marks");
    const std::string crw = run.photos() + "/canon-powershot-s40.crw";
    /* Position, Opacity, Size, Rotation, Margin, Across, Down, Align, Line
     * spacing, Bold, Italic, Underline, Strike */
    ASSERT_TRUE(write_mark_preset(run, "bold", "8, 100, 40, 0, 3, 50, 50, 1, 100, 1, 0, 0, 0", "1, 0, 1, 1"));
    ASSERT_TRUE(write_mark_preset(run, "small", "2, 100, 15, 0, 3, 50, 50, 1, 100, 0, 0, 0, 0", "0, 1, 0, 1"));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    const std::string view = run.wait_log_prefix("view rect ", 120);
    ASSERT_NE(view, "") << run.err();
    ASSERT_TRUE(run.wait_log("gui display size 1280x800", 60)) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    Box loupe;
    ASSERT_EQ(sscanf(view.c_str(), "view rect %d %d %d %d", &loupe.x, &loupe.y, &loupe.w, &loupe.h), 4) << view;
    loupe.x += g.x;
    loupe.y += g.y;

    /* "bold" into the dialog: the mark is the export's, not drawn yet */
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(choose_preset(g, 1));
    Screenshot before;
    ASSERT_TRUE(before.take("export-marks-before")) << before.error();
    EXPECT_LT(count_colour(before, loupe, 255, 0, 255), 50) << "no magenta before Set up: " << before.path();

    /* Set up: the Plugins section in view, the Watermark chosen for the
     * export, its mark drawn over the photograph */
    ASSERT_TRUE(press_setup(g));
    const std::string said = "plugin list Watermark for The export, every photograph ";
    const std::string probe = run.wait_log_prefix(said, 120);
    ASSERT_NE(probe, "") << run.err();
    Box list;
    ASSERT_EQ(sscanf(probe.c_str() + said.size(), "%d %d %d %d", &list.x, &list.y, &list.w, &list.h), 4) << probe;
    list.x += g.x;
    list.y += g.y;
    EXPECT_TRUE(list.y >= g.y && list.y + 200 <= g.y + g.h) << "the section is in view: " << probe;
    Screenshot bold;
    EXPECT_TRUE(bold.take_until("export-marks-bold",
                                [&](const Screenshot &s) { return count_colour(s, loupe, 255, 0, 255) > 400; }, 120))
        << "the magenta mark over the photograph: " << bold.path();

    /* the section's rows: the list, On, the target, "Show the export's
     * watermarks" (its box 89 below the list's top), the instance and its
     * buttons, then the mark's own values from 156 down */
    ASSERT_TRUE(click_and_rest(g, list.x + 10, list.y + 89));
    Screenshot hidden;
    EXPECT_TRUE(hidden.take_until("export-marks-hidden",
                                  [&](const Screenshot &s) { return count_colour(s, loupe, 255, 0, 255) < 50; }, 120))
        << "the mark no longer drawn: " << hidden.path();
    Box values;
    values.x = list.x;
    values.y = list.y + 156;
    values.w = list.w;
    values.h = g.y + g.h - 60 - values.y < 420 ? g.y + g.h - 60 - values.y : 420;
    ASSERT_GT(values.h, 100) << probe;

    /* "small" into the dialog: once its status line says so (34 below row
     * 14), the panel shows the new mark's values as "Set up" fills them
     * afresh */
    ASSERT_TRUE(choose_preset(g, 2));
    int x, y;
    marks_dialog_client(g, &x, &y);
    const Box status = {x + 10, y + 10 + 28 * 14 + 34, 440, 22};
    Screenshot small;
    EXPECT_TRUE(small.take_until("export-marks-small",
                                 [&](const Screenshot &s) { return count_changed(hidden, s, status) > 50; }, 60))
        << "the dialog took the preset: " << small.path();
    EXPECT_GT(count_changed(hidden, small, values), 200) << "the panel still shows the old mark: " << small.path();
    ASSERT_TRUE(press_setup(g));
    Screenshot again;
    EXPECT_TRUE(again.take_until("export-marks-again",
                                 [&](const Screenshot &s) {
                                     return count_colour(s, loupe, 0, 255, 0) > 20 &&
                                            count_changed(small, s, values) == 0;
                                 },
                                 60))
        << count_changed(small, again, values) << " pixels of the mark's values differ: " << small.path() << " "
        << again.path();

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}
