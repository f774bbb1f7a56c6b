/* The quit question on the real program, driven by xdotool: Ctrl+Q asks
 * (the question's window is in the shot, over the middle of the display
 * where the grid was), Return answers it and the program exits 0. */
#include <gtest/gtest.h>

#include <string>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

const std::string READY = "gui display size 1280x800";

class ProgramQuitQuestion : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* The pixels of a 200 x 80 patch at the middle of the window that differ
 * between two shots. */
int changed_middle(const Screenshot &a, const Screenshot &b, const DisplayGeometry &g)
{
    int changed = 0;
    const int cx = g.x + g.w / 2, cy = g.y + g.h / 2;
    for (int y = cy - 40; y < cy + 40; y += 2)
        for (int x = cx - 100; x < cx + 100; x += 2) changed += a.pixel(x, y) != b.pixel(x, y);
    return changed;
}

TEST_F(ProgramQuitQuestion, CtrlQAsksAndReturnQuits)
{
    ProgramRun run(VELT_PROGRAM, "quit-question");
    ASSERT_TRUE(run.start({"--accel=cpu"})) << run.err();
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log(READY)) << run.err();
    /* the display's size is logged before anything is drawn; the first
     * frame once it is on the screen */
    ASSERT_NE(run.wait_log_prefix("first frame "), "") << run.err();
    ASSERT_TRUE(display_focus(window));
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    Screenshot before;
    ASSERT_TRUE(before.take("quit-before")) << before.error();
    ASSERT_TRUE(display_key("ctrl+q"));
    ASSERT_TRUE(run.wait_log("quit: asked")) << run.err();
    /* the question is drawn on a later frame: shots until the middle
     * changes, at most 40 */
    Screenshot asked;
    int changed = 0;
    for (int i = 0; i < 40 && changed < 100; i++) {
        ASSERT_TRUE(asked.take("quit-asked")) << asked.error();
        changed = changed_middle(before, asked, g);
    }
    EXPECT_GE(changed, 100) << "no question in the middle of " << asked.path();
    EXPECT_TRUE(run.running());
    ASSERT_TRUE(display_key("Return"));
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

} // namespace
