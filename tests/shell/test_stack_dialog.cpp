/* The Image stack dialog as the shell builds it, with the interface font:
 * the layout checker (combo entries included) finds nothing cut in any of
 * its four modes nor with a drizzle's two extra rows; the shell's layout
 * centres it; a second build is refused. */
#include "shell_test.h"

#include <cmath>
#include <cstdio>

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
