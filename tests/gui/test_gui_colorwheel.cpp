/* The colour wheel: the point a press or a drag chooses (the disc's radius,
 * the edge), resets by a double click and a right press, setting the point
 * from the program, and the disc it draws (hue around, white centre, the
 * marker, a colour function of the program's). */
#include <cmath>
#include <vector>

#include "gui_kinds_test.h"
#include "q_gui_colorwheel.h"

namespace {

std::vector<int> moves; /* the moving flag of each change */
void note_change(int, int moving, void *)
{
    moves.push_back(moving);
}

void all_green(ALLEGRO_COLOR *out, float, float, void *user)
{
    *out = kinds_rgb(0, 200, 0);
    (*(int *)user)++;
}

class GuiColorWheel : public GuiKindsTest {
protected:
    void SetUp() override
    {
        GuiKindsTest::SetUp();
        moves.clear();
        display(400, 300);
    }
    std::pair<float, float> point(int id)
    {
        float u = 9, v = 9;
        EXPECT_EQ(q_gui_colorwheel_get(ctx, id, &u, &v), 1);
        return {u, v};
    }
    /* a left press and release at a display point, a second later than the last */
    void click(int x, int y)
    {
        gui_test_time += 1;
        press(x, y);
        release(x, y);
    }
};

} // namespace

TEST_F(GuiColorWheel, APressChoosesThePointUnderItWithinTheDisc)
{
    int id = q_gui_colorwheel_new(ctx, win_id, 10, 10, 200, 160, note_change, NULL);
    ASSERT_GE(id, 0);
    EXPECT_EQ(point(id), std::make_pair(0.0f, 0.0f));
    /* R = min(200, 160) / 2 - 2 = 78: 39 pixels are half of it */
    click(10 + 100 + 39, 10 + 80);
    EXPECT_FLOAT_EQ(point(id).first, 0.5f);
    EXPECT_FLOAT_EQ(point(id).second, 0.0f);
    EXPECT_EQ(moves, (std::vector<int>{1, 0})) << "it followed, then the release ended the drag";
    click(10 + 100, 10 + 80 - 39);
    EXPECT_FLOAT_EQ(point(id).second, 0.5f) << "v goes up";
    click(10 + 100, 10 + 80);
    EXPECT_EQ(point(id), std::make_pair(0.0f, 0.0f));

    /* dragging follows, and beyond the disc the point stays on its edge */
    gui_test_time += 1;
    press(10 + 100, 10 + 80);
    move(10 + 100 - 20, 10 + 80);
    EXPECT_FLOAT_EQ(point(id).first, -20 / 78.0f);
    move(10 + 190, 10 + 80 - 78);
    auto p = point(id);
    EXPECT_NEAR(std::hypot(p.first, p.second), 1, 1e-6);
    EXPECT_NEAR(p.second / p.first, 78 / 90.0f, 1e-5);
    EXPECT_EQ(q_gui_colorwheel_set(ctx, id, 0, 0), 0) << "refused during a drag";
    release(10 + 190, 10 + 80 - 78);
    EXPECT_EQ(moves.back(), 0);

    /* a square widget's corner: length 1 towards the corner */
    int sq = q_gui_colorwheel_new(ctx, win_id, 250, 10, 100, 100, NULL, NULL);
    click(250, 10);
    p = point(sq);
    EXPECT_NEAR(p.first, -std::sqrt(0.5f), 1e-6);
    EXPECT_NEAR(p.second, std::sqrt(0.5f), 1e-6);
}

TEST_F(GuiColorWheel, ADoubleClickOrARightPressPutsThePointBackInTheCentre)
{
    q_gui_set_double_click_time(ctx, 0.4);
    int id = q_gui_colorwheel_new(ctx, win_id, 10, 10, 200, 200, note_change, NULL);
    const int x = 10 + 100 + 50, y = 10 + 100;
    gui_test_time = 200;
    press(x, y);
    release(x, y);
    ASSERT_GT(point(id).first, 0);
    moves.clear();
    gui_test_time += 0.3;
    press(x, y);
    EXPECT_EQ(point(id), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(moves, std::vector<int>{0});
    release(x, y);
    EXPECT_EQ(moves, std::vector<int>{0}) << "no drag to end";

    /* 0.5 s apart is two single presses */
    gui_test_time += 1;
    press(x, y);
    release(x, y);
    gui_test_time += 0.5;
    press(x, y);
    release(x, y);
    EXPECT_GT(point(id).first, 0);

    /* a right press resets in the middle of a drag */
    gui_test_time += 1;
    press(x, y);
    moves.clear();
    ALLEGRO_EVENT ev = mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, 2, 0, nullptr);
    send(ev);
    EXPECT_EQ(point(id), std::make_pair(0.0f, 0.0f));
    EXPECT_EQ(moves, std::vector<int>{0});
    release(x, y);
}

TEST_F(GuiColorWheel, SettingThePointScalesItOntoTheDisc)
{
    int id = q_gui_colorwheel_new(ctx, win_id, 10, 10, 100, 100, note_change, NULL);
    ASSERT_EQ(q_gui_colorwheel_set(ctx, id, 3, 4), 1);
    auto p = point(id);
    EXPECT_FLOAT_EQ(p.first, 0.6f);
    EXPECT_FLOAT_EQ(p.second, 0.8f);
    ASSERT_EQ(q_gui_colorwheel_set(ctx, id, -0.25f, 0.5f), 1);
    EXPECT_EQ(point(id), std::make_pair(-0.25f, 0.5f));
    EXPECT_TRUE(moves.empty());
    int other = q_gui_add_custom(ctx, win_id, 0, 0, 10, 10, NULL, NULL);
    EXPECT_EQ(q_gui_colorwheel_set(ctx, other, 0, 0), 0);
    EXPECT_EQ(q_gui_colorwheel_get(ctx, other, NULL, NULL), 0);
    LogCapture log;
    EXPECT_EQ(q_gui_colorwheel_new(nullptr, win_id, 0, 0, 10, 10, NULL, NULL), -1);
    EXPECT_TRUE(logged_check(log, "ctx"));
}

TEST_F(GuiColorWheel, TheDiscShowsHueAroundAWhiteCentreAndTheMarkerAtThePoint)
{
    q_gui_set_theme(ctx, kinds_theme());
    int id = q_gui_colorwheel_new(ctx, win_id, 10, 10, 200, 200, NULL, NULL);
    q_gui_colorwheel_set(ctx, id, 0, -0.5f);
    draw();
    const int cx = 110, cy = 110, R = 98;
    auto near = [&](int x, int y, int r, int g, int b, int tol) {
        std::array<int, 4> p = px(x, y);
        return abs(p[0] - r) <= tol && abs(p[1] - g) <= tol && abs(p[2] - b) <= tol;
    };
    /* a few pixels in from the edge, off the axes */
    EXPECT_TRUE(near(cx + R - 4, cy - 3, 255, 0, 0, 40)) << "(1, 0) is red";
    EXPECT_TRUE(near(cx - R + 4, cy + 3, 0, 255, 255, 40)) << "(-1, 0) is cyan";
    EXPECT_TRUE(near(cx + 3, cy - R + 4, 128, 255, 0, 48)) << "(0, 1) is at hue 90";
    EXPECT_TRUE(near(cx + 3, cy - 3, 255, 255, 255, 16)) << "the centre is white";
    EXPECT_TRUE(near(cx, cy + 49, 255, 255, 0, 2)) << "the marker at (0, -0.5)";
    EXPECT_TRUE(near(cx + 40, cy - 1, 200, 0, 0, 2) || near(cx + 40, cy, 200, 0, 0, 2)) << "the u axis";
    EXPECT_EQ(px(14, 14), px(300, 250)) << "the window's body outside the disc";

    int calls = 0;
    q_gui_colorwheel_set_color_fn(ctx, id, all_green, &calls);
    draw();
    EXPECT_EQ(calls, 8 * 48 * 4);
    EXPECT_TRUE(near(cx + 3, cy - 3, 0, 200, 0, 2));
    q_gui_colorwheel_set_color_fn(ctx, id, NULL, &calls);
    draw();
    EXPECT_EQ(calls, 8 * 48 * 4) << "the default is back";
    EXPECT_TRUE(near(cx + 3, cy - 3, 255, 255, 255, 16));
}
