/* What buttons, checkboxes, sliders, scrollbars and split panes do with the
 * presses, drags, releases, wheel notches and keys that event routing hands
 * them, driven by synthesised Allegro events through q_gui_process_event. */
#include <string>
#include <vector>

#include "gui_kinds_test.h"

namespace {

std::vector<std::string> calls;

void on_click(int id, void *)
{
    calls.push_back("click " + std::to_string(id));
}
void on_toggle(int id, int checked, void *)
{
    calls.push_back("toggle " + std::to_string(id) + " " + std::to_string(checked));
}
void on_value(int id, double v, void *)
{
    char line[64];
    snprintf(line, sizeof line, "value %d %g", id, v);
    calls.push_back(line);
}
void on_ratio(int id, float r, void *)
{
    char line[64];
    snprintf(line, sizeof line, "ratio %d %.3f", id, r);
    calls.push_back(line);
}
/* A click callback that reads the toggle state the release stored. */
Q_GUI_CTX *seen_ctx = nullptr;
void on_click_state(int id, void *)
{
    calls.push_back("click " + std::to_string(id) + " toggled " + std::to_string(q_gui_button_is_toggled(seen_ctx, id)));
}

class GuiInteract : public GuiKindsTest {
protected:
    void SetUp() override
    {
        GuiKindsTest::SetUp();
        calls.clear();
        seen_ctx = ctx;
    }
    int key_repeat(int keycode)
    {
        ALLEGRO_EVENT ev = key_event(ALLEGRO_EVENT_KEY_CHAR, keycode, 0);
        ev.keyboard.repeat = true;
        return send(ev);
    }
    int click(int x, int y)
    {
        press(x, y);
        return release(x, y);
    }
};

} // namespace

TEST_F(GuiInteract, ButtonClicksOnAReleaseInsideAfterEveryWidgetIsReleased)
{
    int field = q_gui_add_textarea(ctx, win_id, 0, 200, 100, 20, 0, 0, NULL, NULL);
    int b = q_gui_add_toggle_button(ctx, win_id, "On", 10, 10, 80, 30, 0, 0, on_click_state, NULL);
    q_gui_set_focus(ctx, field);

    /* a press shows it pressed, takes no focus and calls nothing */
    EXPECT_EQ(press(40, 20), 1);
    EXPECT_NE(wgt(b)->state & Q_GUI_STATE_PRESSED, 0);
    EXPECT_EQ(ctx->focused, -1) << "the press on the window took the text area's focus";
    EXPECT_TRUE(calls.empty());
    /* released outside: nothing */
    EXPECT_EQ(release(200, 200), 1);
    EXPECT_EQ(wgt(b)->state & Q_GUI_STATE_PRESSED, 0);
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(q_gui_button_is_toggled(ctx, b), 0);

    /* released inside: the toggle flips before its callback sees it */
    click(40, 20);
    click(40, 20);
    EXPECT_EQ(calls, (std::vector<std::string>{"click " + std::to_string(b) + " toggled 1",
                                               "click " + std::to_string(b) + " toggled 0"}));
}

TEST_F(GuiInteract, FocusedButtonPressesOncePerKeyAndArrowsWalkInReadingOrder)
{
    /* reading order: rows by top (tops closer than half the smaller height
     * share a row), then left edge, then id */
    int b3 = q_gui_add_button(ctx, win_id, "3", 10, 60, 50, 20, 0, on_click, NULL);
    int b2 = q_gui_add_button(ctx, win_id, "2", 120, 14, 50, 20, 0, on_click, NULL); /* 4 below b1: same row */
    int b1 = q_gui_add_button(ctx, win_id, "1", 10, 10, 50, 20, 0, on_click, NULL);
    int hidden = q_gui_add_button(ctx, win_id, "h", 60, 10, 50, 20, 0, on_click, NULL);
    q_gui_widget_set_visible(ctx, hidden, 0);
    int b4 = q_gui_add_button(ctx, win_id, "4", 120, 60, 50, 20, 0, on_click, NULL);
    q_gui_set_focus(ctx, b1);

    struct Step {
        int key, focus;
    } steps[] = {
        {ALLEGRO_KEY_RIGHT, b2}, {ALLEGRO_KEY_DOWN, b3}, {ALLEGRO_KEY_RIGHT, b4}, {ALLEGRO_KEY_DOWN, b1},
        {ALLEGRO_KEY_LEFT, b4},  {ALLEGRO_KEY_UP, b3},   {ALLEGRO_KEY_UP, b2},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.key);
        EXPECT_EQ(key_char(s.key), 1);
        EXPECT_EQ(q_gui_get_focus(ctx), s.focus);
    }
    EXPECT_TRUE(calls.empty());

    /* a held Space: the first press clicks, its repeats are used silently */
    EXPECT_EQ(key_char(ALLEGRO_KEY_SPACE), 1);
    EXPECT_EQ(key_repeat(ALLEGRO_KEY_SPACE), 1);
    EXPECT_EQ(key_repeat(ALLEGRO_KEY_SPACE), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"click " + std::to_string(b2)});
    EXPECT_DOUBLE_EQ(((Q_GUI_BUTTON_DATA *)wgt(b2)->data)->flash_until, gui_test_time + 0.12);
    EXPECT_EQ(key_char(ALLEGRO_KEY_PAD_ENTER), 1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_A), 0) << "other keys are not the button's";
    EXPECT_EQ(calls.size(), 2u);

    /* alone in its window, the arrows keep the focus */
    int w2 = q_gui_add_window(ctx, "Alone", 500, 0, 100, 100);
    int only = q_gui_add_button(ctx, w2, "x", 0, 0, 50, 20, 0, NULL, NULL);
    q_gui_set_focus(ctx, only);
    EXPECT_EQ(key_char(ALLEGRO_KEY_RIGHT), 1);
    EXPECT_EQ(q_gui_get_focus(ctx), only);
}

TEST_F(GuiInteract, CheckboxFlipsOnAReleaseInsideAndOnEnterOrSpace)
{
    int c = q_gui_add_checkbox(ctx, win_id, "Sharpen", 10, 10, 120, 20, 0, on_toggle, NULL);
    const std::string id = std::to_string(c);
    press(20, 20);
    EXPECT_EQ(q_gui_get_focus(ctx), c) << "a press focuses a checkbox";
    release(300, 250);
    EXPECT_TRUE(calls.empty()) << "released outside";
    click(20, 20);
    EXPECT_EQ(q_gui_checkbox_is_checked(ctx, c), 1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_SPACE), 1);
    EXPECT_EQ(key_repeat(ALLEGRO_KEY_ENTER), 1) << "repeats flip it too";
    EXPECT_EQ(key_char(ALLEGRO_KEY_RIGHT), 0);
    EXPECT_EQ(calls, (std::vector<std::string>{"toggle " + id + " 1", "toggle " + id + " 0", "toggle " + id + " 1"}));
}

TEST_F(GuiInteract, SliderFollowsWheelPointerAndKeysSnappedToItsStep)
{
    /* 216 wide, 20 high: handle radius max(4, 10 - 2) = 8, track 200 from x 18 */
    int s = q_gui_add_slider(ctx, win_id, 10, 10, 216, 20, 0, 10, 4, 0, on_value, NULL);
    q_gui_slider_set_step(ctx, s, 2);
    const std::string id = std::to_string(s);

    EXPECT_EQ(wheel(50, 20, 1), 1);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 6);
    q_gui_slider_set_value(ctx, s, 4);
    press(18 + 110, 20); /* 55 % of the track: 5.5, snapped away from zero */
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 6);
    EXPECT_EQ(q_gui_get_focus(ctx), s);
    EXPECT_EQ(move(0, 20), 1) << "the drag follows to the left end";
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 0);
    /* dragged out of every window it keeps following; those motions are not the GUI's */
    EXPECT_EQ(move(900, 700), 0);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 10);
    release(900, 700);
    move(18, 20); /* released: it follows no more */
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 10);

    EXPECT_EQ(key_char(ALLEGRO_KEY_HOME), 1);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 0);
    EXPECT_EQ(key_char(ALLEGRO_KEY_LEFT), 1) << "used even at the minimum";
    EXPECT_EQ(key_char(ALLEGRO_KEY_UP), 0) << "a horizontal slider does not take Up";
    EXPECT_EQ(key_char(ALLEGRO_KEY_END), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"value " + id + " 6", "value " + id + " 6", "value " + id + " 0",
                                               "value " + id + " 10", "value " + id + " 0", "value " + id + " 10"}));

    /* continuous over 0..100: a key moves a twentieth */
    q_gui_slider_set_step(ctx, s, 0);
    q_gui_slider_set_range(ctx, s, 0, 100);
    q_gui_slider_set_value(ctx, s, 50);
    EXPECT_EQ(key_char(ALLEGRO_KEY_RIGHT), 1);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 55);
}

TEST_F(GuiInteract, VerticalSliderHasItsMaximumAtTheTop)
{
    /* 20 wide, 116 high: track 100 from y 18 */
    int s = q_gui_add_vslider(ctx, win_id, 10, 10, 20, 116, 0, 100, 50, 0, on_value, NULL);
    struct Case {
        int y;
        double value;
    } cases[] = {{18, 100}, {0, 100}, {118, 0}, {200, 0}, {43, 75}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.y);
        click(20, c.y < 10 ? 10 : c.y > 125 ? 125 : c.y);
        EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), c.value);
    }
    EXPECT_EQ(key_char(ALLEGRO_KEY_UP), 1);
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 80);
    EXPECT_EQ(key_char(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_RIGHT), 0) << "a vertical slider does not take Right";
    EXPECT_DOUBLE_EQ(q_gui_slider_get_value(ctx, s), 75);
}

TEST_F(GuiInteract, ScrollbarMovesOnlyWithARangeAndCallsBackEveryPress)
{
    /* vertical, 200 high, 300 of content in a view of 100: thumb 200 / 3 */
    int v = q_gui_add_scrollbar(ctx, win_id, 10, 10, 12, 200, 1, 0, 300, 100, on_value, NULL);
    const std::string id = std::to_string(v);
    press(15, 10 + 100); /* the middle of the track: the middle of the range */
    EXPECT_NEAR(q_gui_scrollbar_get_pos(ctx, v), 100, 1e-3);
    EXPECT_EQ(q_gui_get_focus(ctx), v);
    move(15, 0);
    EXPECT_DOUBLE_EQ(q_gui_scrollbar_get_pos(ctx, v), 0);
    move(15, 5); /* still at 0: called back all the same */
    release(15, 5);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[1], "value " + id + " 0");
    EXPECT_EQ(calls[2], "value " + id + " 0");

    calls.clear();
    EXPECT_EQ(key_char(ALLEGRO_KEY_DOWN), 1); /* a twentieth of the range: 10 */
    EXPECT_EQ(key_char(ALLEGRO_KEY_RIGHT), 0) << "a vertical bar does not take Right";
    EXPECT_EQ(key_char(ALLEGRO_KEY_END), 1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_END), 1) << "used without a change";
    q_gui_scrollbar_set_step(ctx, v, 30);
    EXPECT_EQ(wheel(15, 50, 1), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"value " + id + " 10", "value " + id + " 200", "value " + id + " 170"}));

    /* content that fits: presses, keys and the wheel do nothing, the thumb fills the track */
    calls.clear();
    q_gui_scrollbar_set_sizes(ctx, v, 100, 100);
    click(15, 150);
    EXPECT_EQ(key_char(ALLEGRO_KEY_DOWN), 0);
    EXPECT_EQ(key_char(ALLEGRO_KEY_HOME), 0);
    q_gui_window_set_flags(ctx, win_id, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_SCROLL);
    EXPECT_EQ(wheel(15, 50, 1), 1) << "the wheel goes on to the scrolling window";
    EXPECT_FLOAT_EQ(win(win_id)->scroll_y, -20);
    EXPECT_TRUE(calls.empty());
    display(100, 250);
    themed(v);
    win(win_id)->scroll_y = 0;
    draw();
    const ALLEGRO_COLOR track = ctx->style.scrollbar_track_color;
    EXPECT_EQ(px(16, 14), px(16, 205)) << "one thumb over the whole track";
    EXPECT_FALSE(px_is(16, 14, track, 4));
}

TEST_F(GuiInteract, SplitPaneFollowsTheCapturedPointerWithinItsLimits)
{
    int sp = q_gui_add_splitpane(ctx, win_id, 0, 0, 200, 100, 0, 0.5f, on_ratio, NULL);
    q_gui_splitpane_set_limits(ctx, sp, 0.2f, 0.9f);
    const std::string id = std::to_string(sp);
    press(30, 50); /* off the band: nothing */
    release(30, 50);
    EXPECT_EQ(ctx->captured, -1);
    press(101, 50);
    EXPECT_EQ(ctx->captured, sp);
    EXPECT_EQ(q_gui_get_focus(ctx), -1) << "a split pane takes no focus";
    move(150, 300); /* out of the window: still captured */
    move(10, 50);
    move(10, 60);
    release(10, 60);
    EXPECT_EQ(ctx->captured, -1);
    move(150, 50);
    EXPECT_EQ(calls, (std::vector<std::string>{"ratio " + id + " 0.750", "ratio " + id + " 0.200",
                                               "ratio " + id + " 0.200"}));
    EXPECT_FLOAT_EQ(q_gui_splitpane_get_ratio(ctx, sp), 0.2f);

    /* stacked panes follow y */
    int st = q_gui_add_splitpane(ctx, win_id, 0, 150, 100, 100, 1, 0.5f, NULL, NULL);
    press(50, 200);
    move(50, 170);
    release(50, 170);
    EXPECT_FLOAT_EQ(q_gui_splitpane_get_ratio(ctx, st), 0.2f);
}
