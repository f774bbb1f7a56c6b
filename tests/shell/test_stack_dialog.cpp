/* The Image stack dialog as the shell builds it, with the interface font:
 * the layout checker (combo entries included) finds nothing cut in any of
 * its four modes nor with a drizzle's two extra rows; the shell's layout
 * centres it; a second build is refused. */
#include "shell_test.h"

#include <cmath>
#include <cstdio>

#include "platform/platform.h"
#include "selftest/selftest.h"
#include "test_support.h"
#include "ui/ui_stack.h"

namespace {

class StackDialogInTheShell : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
    void TearDown() override
    {
        selftest_set_combo_check(0);
        if (app) ui_stack_hide(app);
    }
};

TEST_F(StackDialogInTheShell, NothingIsCutInAnyModeOrWithADrizzle)
{
    const std::string moon = test_make_dir("shell-stack") + "/moon.ser";
    ASSERT_TRUE(test_write_file(moon, "frames"));
    ASSERT_EQ(ui_stack_open_file(app, moon.c_str()), 0);
    selftest_set_combo_check(1);
    const char *names[4] = {"stack average", "stack lucky", "stack focus", "stack deep-sky"};
    for (int mode = 0; mode < 4; mode++) {
        ASSERT_EQ(ui_stack_set_mode(app, mode), 0);
        EXPECT_EQ(selftest_clip_check(app, ui_stack_window(), names[mode]), 0) << names[mode];
    }
    STACK_OPTIONS o;
    EXPECT_EQ(ui_stack_set_drizzle(app, 1, 2, 80, 0, 0, &o) & 1, 1);
    EXPECT_EQ(selftest_clip_check(app, ui_stack_window(), "stack drizzle"), 0);
}

TEST_F(StackDialogInTheShell, TheShellsLayoutCentresItAndASecondBuildIsRefused)
{
    const std::string moon = test_make_dir("shell-stack-2") + "/moon.avi";
    ASSERT_TRUE(test_write_file(moon, "frames"));
    ASSERT_EQ(ui_stack_open_file(app, moon.c_str()), 0);
    Q_GUI_WINDOW *win = q_gui_get_window(app->gui, ui_stack_window());
    ASSERT_NE(win, nullptr);
    q_gui_window_set_rect_axes(app->gui, ui_stack_window(), 3, 4, win->w, win->h, 0, 0);
    ui_shell_layout(app);
    EXPECT_FLOAT_EQ(win->x, floorf((1280 - win->w) / 2));
    EXPECT_FLOAT_EQ(win->y, floorf((800 - win->h) / 2 > 0 ? (800 - win->h) / 2 : 0));
    LogCapture log(3);
    EXPECT_EQ(ui_stack_build(app), -1);
    EXPECT_TRUE(log.has_message("ui_stack_build called twice")) << log.text();
}

} // namespace

/* File > Image stack from a file... with a video whose frames are above
 * what the stacker takes: refused when it is chosen, the reason in words
 * on the status line, and the dialog stays closed; a small video of the
 * same kind opens it. */
TEST_F(StackDialogInTheShell, AVideoOfFramesTooLargeIsRefusedWhenItIsChosen)
{
    const std::string hostile = std::string(VELT_SHARED_DATA_DIR) + "/hostile/video-11584x11584-one-frame.mp4";
    if (!test_exists(hostile)) GTEST_SKIP() << "no " << hostile;
    if (display_run({"ffprobe", "-version"}) != 0) GTEST_SKIP() << "no ffprobe";
    app->status[0] = '\0';
    _platform_chooser_answer(1, hostile.c_str());
    on_menu_entry(ui_shell_menu(0), 0, 13, app);
    _platform_chooser_reset();
    EXPECT_STREQ(app->status, "video-11584x11584-one-frame.mp4 cannot be stacked: its frames are 134 megapixels, more "
                              "than this program stacks");
    EXPECT_FALSE(ui_stack_is_open(app));

    const std::string small = test_make_dir("shell-stack-video") + "/small.mp4";
    ASSERT_EQ(display_run({"ffmpeg", "-v", "error", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5:duration=1",
                           "-pix_fmt", "yuv420p", small}),
              0);
    app->status[0] = '\0';
    _platform_chooser_answer(1, small.c_str());
    on_menu_entry(ui_shell_menu(0), 0, 13, app);
    _platform_chooser_reset();
    EXPECT_TRUE(ui_stack_is_open(app)) << app->status;
    EXPECT_STREQ(app->status, "");
}
