/* What windows do with the mouse themselves, on synthesised events: the
 * thumb rule of every scrollbar, the title-bar buttons, moving by the title
 * bar and by the body, resizing by the grip, dragging content thumbs, the
 * display-wide scrollbars, and a switch-out ending all of it. */
#include <string>
#include <vector>

#include "gui_event_test.h"

namespace {

class GuiGesture : public GuiEventTest {
protected:
    /* A 300 x 200 window at (100, 100) with the three title-bar buttons:
     * minimise at x 320..344, maximise 346..370, close 372..396, all at y
     * 102..126. */
    int titled(int more_flags = 0)
    {
        int w = q_gui_add_window(ctx, "W", 100, 100, 300, 200);
        q_gui_window_set_flags(ctx, w,
                               Q_GUI_WINDOW_MINIMIZE_BUTTON | Q_GUI_WINDOW_MAXIMIZE_BUTTON |
                                   Q_GUI_WINDOW_CLOSE_BUTTON | more_flags);
        return w;
    }
};

std::vector<std::string> calls;
void on_button(int id, void *user)
{
    calls.push_back(std::string((const char *)user) + " " + std::to_string(id));
}

} // namespace

TEST(GuiThumb, ThumbCentreFollowsThePointer)
{
    struct Row {
        float p, L, V, S, m;
        float want;
        int valid;
    } rows[] = {
        {12.5f, 100, 50, 200, 16, 0, 1},    /* thumb 25: its centre at the track's start */
        {50, 100, 50, 200, 16, 75, 1},      /* the middle */
        {87.5f, 100, 50, 200, 16, 150, 1},  /* the end */
        {200, 100, 50, 200, 16, 150, 1},    /* clamped */
        {-5, 100, 50, 200, 16, 0, 1},
        {50, 100, 50, 200, 30, 75, 1},      /* the minimum thumb: 30 */
        {50, 100, 50, 200, 100, 0, 0},      /* the thumb fills the track */
        {50, 100, 50, 50, 16, 0, 0},        /* nothing to scroll */
        {50, 100, 50, 0, 16, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "p " << r.p << " L " << r.L << " V " << r.V << " S " << r.S << " m " << r.m);
        int valid = -1;
        EXPECT_FLOAT_EQ(_thumb_map(r.p, r.L, r.V, r.S, r.m, &valid), r.want);
        EXPECT_EQ(valid, r.valid);
    }
    /* lists by whole rows: 5 of 20 rows on a 100-long track, thumb 25 */
    EXPECT_EQ(_thumb_map_rows(50, 100, 5, 20, 16), 8);  /* 7.5 rounds up */
    EXPECT_EQ(_thumb_map_rows(49, 100, 5, 20, 16), 7);  /* 7.3 */
    EXPECT_EQ(_thumb_map_rows(100, 100, 5, 20, 16), 15);
    EXPECT_EQ(_thumb_map_rows(50, 100, 5, 5, 16), 0);
    EXPECT_EQ(_thumb_map_rows(50, 100, 8, 5, 16), 0);
}

TEST_F(GuiGesture, CloseActsOnlyWhenPressAndReleaseMeetOnIt)
{
    int w = titled();
    move(384, 114);
    EXPECT_EQ(win(w)->tb_hover, Q_GUI_TB_CLOSE);
    EXPECT_EQ(press(384, 114), 1);
    EXPECT_EQ(win(w)->tb_pressed, Q_GUI_TB_CLOSE);
    EXPECT_FALSE(win(w)->state & Q_GUI_WIN_MOVING) << "a button press does not move the window";
    release(300, 114); /* on the title bar, off the button */
    EXPECT_EQ(win(w)->tb_pressed, 0);
    EXPECT_EQ(q_gui_window_is_open(ctx, w), 1);

    /* dragged off the title bar and released there: the pressed look goes */
    press(384, 114);
    move(384, 200);
    EXPECT_EQ(win(w)->tb_pressed, Q_GUI_TB_CLOSE);
    EXPECT_EQ(win(w)->tb_hover, 0);
    release(384, 200);
    EXPECT_EQ(win(w)->tb_pressed, 0);
    /* a later release over the button without its press does nothing */
    q_gui_window_set_flags(ctx, w, q_gui_window_get_flags(ctx, w) | Q_GUI_WINDOW_NO_MOVE);
    press(250, 114);
    move(384, 114);
    release(384, 114);
    EXPECT_EQ(q_gui_window_is_open(ctx, w), 1);

    /* the next press and release on it closes the window */
    ctx->dirty = 0;
    press(384, 114);
    EXPECT_EQ(release(390, 120), 1);
    EXPECT_EQ(q_gui_window_is_open(ctx, w), 0);
    EXPECT_EQ(ctx->dirty, 1);

    /* with a callback, the callback instead */
    q_gui_open_window(ctx, w);
    calls.clear();
    q_gui_window_set_close_callback(ctx, w, on_button, (void *)"close");
    press(384, 114);
    release(384, 114);
    EXPECT_EQ(calls, (std::vector<std::string>{"close " + std::to_string(w)}));
    EXPECT_EQ(q_gui_window_is_open(ctx, w), 1);
}

TEST_F(GuiGesture, MinimiseAndMaximiseButtonsOrTheirCallbacks)
{
    int w = titled();
    press(332, 114);
    EXPECT_EQ(win(w)->tb_pressed, Q_GUI_TB_MINIMIZE);
    release(332, 114);
    EXPECT_EQ(q_gui_window_is_minimised(ctx, w), 1);
    press(332, 114);
    release(332, 114);
    EXPECT_EQ(q_gui_window_is_minimised(ctx, w), 0);

    press(358, 114);
    release(358, 114);
    EXPECT_EQ(q_gui_window_is_maximised(ctx, w), 1);
    EXPECT_FLOAT_EQ(win(w)->w, 1280);
    /* the maximise button is now at 1280 - 54 */
    press(1240, 14);
    release(1240, 14);
    EXPECT_EQ(q_gui_window_is_maximised(ctx, w), 0);
    EXPECT_FLOAT_EQ(win(w)->x, 100);
    EXPECT_FLOAT_EQ(win(w)->w, 300);

    calls.clear();
    q_gui_window_set_minimize_callback(ctx, w, on_button, (void *)"minimise");
    q_gui_window_set_maximize_callback(ctx, w, on_button, (void *)"maximise");
    press(332, 114);
    release(332, 114);
    press(358, 114);
    release(358, 114);
    EXPECT_EQ(calls, (std::vector<std::string>{"minimise " + std::to_string(w), "maximise " + std::to_string(w)}));
    EXPECT_EQ(q_gui_window_is_minimised(ctx, w), 0);
    EXPECT_EQ(q_gui_window_is_maximised(ctx, w), 0);

    /* buttons the window does not have are title bar like the rest */
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_CLOSE_BUTTON);
    move(332, 114);
    EXPECT_EQ(win(w)->tb_hover, 0);
}

TEST_F(GuiGesture, WindowsMoveByTheTitleBarOrTheBodyUnlessTheyCannot)
{
    struct Row {
        const char *what;
        int flags, maximised;
        int px, py; /* the press */
        int label;  /* a label lies under the press */
        int moves;
    } rows[] = {
        {"title bar", 0, 0, 200, 110, 0, 1},
        {"title bar, cannot move", Q_GUI_WINDOW_NO_MOVE, 0, 200, 110, 0, 0},
        {"title bar, maximised", 0, 1, 200, 10, 0, 0},
        {"body of a titled window", 0, 0, 200, 200, 0, 0},
        {"body without a title bar", Q_GUI_WINDOW_NO_TITLEBAR, 0, 200, 200, 0, 1},
        {"body without a title bar, cannot move", Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE, 0, 200, 200, 0, 0},
        {"body without a title bar, maximised", Q_GUI_WINDOW_NO_TITLEBAR, 1, 200, 200, 0, 0},
        {"a label on a body without a title bar", Q_GUI_WINDOW_NO_TITLEBAR, 0, 200, 200, 1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        int w = q_gui_add_window(ctx, r.what, 100, 100, 300, 200);
        q_gui_window_set_flags(ctx, w, r.flags);
        if (r.label) widget(w, Q_GUI_KIND_LABEL, 0, 0, 300, 200);
        if (r.maximised) q_gui_maximize_window(ctx, w);
        const float x0 = win(w)->x, y0 = win(w)->y;
        press(r.px, r.py);
        EXPECT_EQ((win(w)->state & Q_GUI_WIN_MOVING) != 0, r.moves != 0);
        move(r.px - 150, r.py - 180); /* out of the display: not held back */
        EXPECT_FLOAT_EQ(win(w)->x, r.moves ? x0 - 150 : x0);
        EXPECT_FLOAT_EQ(win(w)->y, r.moves ? y0 - 180 : y0);
        int taken = move(r.px - 100, r.py - 100);
        if (r.moves) {
            EXPECT_EQ(taken, 1) << "the moving window takes every motion";
        }
        release(r.px - 100, r.py - 100);
        EXPECT_EQ(win(w)->state & Q_GUI_WIN_MOVING, 0);
        q_gui_close_window(ctx, w);
    }

    /* a widget that is no label keeps a body press to itself */
    int w = q_gui_add_window(ctx, "Button", 100, 100, 300, 200);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_NO_TITLEBAR);
    widget(w, Q_GUI_KIND_BUTTON, 0, 0, 300, 200);
    press(200, 200);
    EXPECT_EQ(win(w)->state & Q_GUI_WIN_MOVING, 0);
    release(200, 200);
}

TEST_F(GuiGesture, GripResizesDownToTheMinimumAndFollowsBack)
{
    int w = titled(Q_GUI_WINDOW_RESIZE_GRIP);
    ASSERT_FLOAT_EQ(win(w)->min_w, 120);
    ASSERT_FLOAT_EQ(win(w)->min_h, 60);
    EXPECT_EQ(press(397, 297), 1);
    EXPECT_TRUE(win(w)->state & Q_GUI_WIN_RESIZING);
    struct Row {
        int x, y;
        float w, h;
    } rows[] = {{450, 350, 353, 253}, {150, 120, 120, 60}, {0, 0, 120, 60}, {500, 400, 403, 303}};
    for (const Row &r : rows) {
        EXPECT_EQ(move(r.x, r.y), 1);
        EXPECT_FLOAT_EQ(win(w)->w, r.w) << r.x << "," << r.y;
        EXPECT_FLOAT_EQ(win(w)->h, r.h);
        EXPECT_FLOAT_EQ(win(w)->x, 100);
    }
    release(500, 400);
    EXPECT_FALSE(win(w)->state & Q_GUI_WIN_RESIZING);

    /* a maximised window has no grip */
    q_gui_maximize_window(ctx, w);
    press(1277, 797);
    EXPECT_FALSE(win(w)->state & Q_GUI_WIN_RESIZING);
    release(1277, 797);
}

TEST_F(GuiGesture, GripIsItsSquareUntilTheContentOverflowsThenTheBarsCorner)
{
    int w = q_gui_add_window(ctx, "W", 100, 100, 300, 228); /* content 300 x 200 */
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_RESIZE_GRIP);
    int content = widget(w, Q_GUI_KIND_CUSTOM, 0, 0, 100, 100);
    struct Row {
        float cw, ch; /* content size */
        int x, y;     /* the press */
        int resizes;
    } rows[] = {
        {100, 100, 387, 315, 1}, /* the 14-square: 386..400 */
        {100, 100, 385, 315, 0},
        {100, 400, 387, 315, 0}, /* overflowing: the 12-square, 388..400 */
        {100, 400, 389, 317, 1},
        {400, 100, 389, 317, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.cw << "x" << r.ch << " at " << r.x << "," << r.y);
        q_gui_widget_set_rect(ctx, content, 0, 0, r.cw, r.ch);
        press(r.x, r.y);
        EXPECT_EQ((win(w)->state & Q_GUI_WIN_RESIZING) != 0, r.resizes != 0);
        release(r.x, r.y);
        q_gui_window_set_rect(ctx, w, 100, 100, 300, 228);
        q_gui_widget_set_rect(ctx, content, 0, 0, r.cw, r.ch);
    }
}

TEST_F(GuiGesture, ContentThumbJumpsAtThePressAndFollowsTheDrag)
{
    int w = q_gui_add_window(ctx, "W", 100, 100, 300, 228); /* content area 300 x 200 from y 128 */
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_SCROLL);
    widget(w, Q_GUI_KIND_CUSTOM, 0, 0, 100, 600);
    /* the vertical bar: x 388..400, y 128..328; view 200 of 600: thumb 66.7 */
    move(394, 200);
    EXPECT_TRUE(win(w)->state & Q_GUI_WIN_VBAR_HOVER);
    move(300, 200);
    EXPECT_FALSE(win(w)->state & Q_GUI_WIN_VBAR_HOVER);
    press(394, 228);
    EXPECT_TRUE(win(w)->state & Q_GUI_WIN_VTHUMB_DRAG);
    EXPECT_NEAR(win(w)->scroll_y, 200, 1e-3) << "the middle of the track: half of 400";
    EXPECT_EQ(move(900, 500), 1) << "followed wherever the pointer goes";
    EXPECT_NEAR(win(w)->scroll_y, 400, 1e-3);
    move(900, 100);
    EXPECT_NEAR(win(w)->scroll_y, 0, 1e-3);
    release(900, 100);
    EXPECT_FALSE(win(w)->state & Q_GUI_WIN_VTHUMB_DRAG);

    /* a wide content gives the horizontal bar: y 316..328, x 100..388 */
    int wide = q_gui_add_window(ctx, "Wide", 500, 100, 300, 228);
    q_gui_window_set_flags(ctx, wide, Q_GUI_WINDOW_SCROLL);
    int wide_content = widget(wide, Q_GUI_KIND_CUSTOM, 0, 0, 900, 600);
    press(500 + 144, 322);
    EXPECT_TRUE(win(wide)->state & Q_GUI_WIN_HTHUMB_DRAG);
    EXPECT_NEAR(win(wide)->scroll_x, (900 - 288) / 2.0f, 1e-3);
    release(500 + 144, 322);
    /* vertical scrolling only: no horizontal bar; content between VH - t and
     * VH tall but wider gives the vertical one */
    q_gui_window_set_flags(ctx, wide, Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_VSCROLL_ONLY);
    q_gui_widget_set_rect(ctx, wide_content, 0, 0, 900, 195);
    win(wide)->scroll_x = 0;
    press(500 + 144, 322);
    EXPECT_FALSE(win(wide)->state & Q_GUI_WIN_HTHUMB_DRAG);
    release(500 + 144, 322);
    press(794, 300);
    EXPECT_TRUE(win(wide)->state & Q_GUI_WIN_VTHUMB_DRAG);
    release(794, 300);
}

TEST_F(GuiGesture, DisplayBarComesOnePixelPastTheViewAndScrollsFromTheFirstMotion)
{
    int w = q_gui_add_window(ctx, "Tall", 0, 0, 300, 800.5f);
    EXPECT_EQ(press(1275, 400), 0) << "half a pixel over: no bar";
    EXPECT_EQ(ctx->vbar_drag, 0);
    release(1275, 400);
    q_gui_window_set_rect(ctx, w, 0, 0, 300, 801);
    EXPECT_EQ(press(1275, 400), 1);
    EXPECT_EQ(ctx->vbar_drag, 1);
    EXPECT_FLOAT_EQ(ctx->scroll_y, 0) << "not at the press";
    /* track 800, view 800 of 801: the thumb fills all but one pixel */
    EXPECT_EQ(move(1275, 800), 1);
    EXPECT_NEAR(ctx->scroll_y, 1, 1e-4);
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER), 1) << "keys are swallowed while the thumb is held";
    EXPECT_EQ(release(1275, 800), 1);
    EXPECT_EQ(ctx->vbar_drag, 0);

    /* wide and tall: both bars, the horizontal one short of the corner */
    q_gui_window_set_rect(ctx, w, 0, 0, 2560, 1600);
    EXPECT_EQ(press(1270, 790), 1) << "the corner belongs to neither bar: the window's";
    EXPECT_EQ(ctx->vbar_drag + ctx->hbar_drag, 0);
    release(1270, 790);
    EXPECT_EQ(press(640, 790), 1);
    EXPECT_EQ(ctx->hbar_drag, 1);
    move(633, 790); /* the middle of the 1266-long track */
    EXPECT_NEAR(ctx->scroll_x, (2560 - 1266) / 2.0f, 1.0f);
    release(633, 790);
    /* a right press passes the bars */
    EXPECT_EQ(press(1275, 400, 2), 1);
    EXPECT_EQ(ctx->vbar_drag, 0);
}

TEST_F(GuiGesture, SwitchOutEndsEveryGesture)
{
    int w = titled(Q_GUI_WINDOW_RESIZE_GRIP);
    struct Row {
        const char *what;
        int x, y;
    } rows[] = {{"moving", 200, 110}, {"resizing", 397, 297}, {"pressing close", 384, 114}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        press(r.x, r.y);
        EXPECT_TRUE((win(w)->state & (Q_GUI_WIN_MOVING | Q_GUI_WIN_RESIZING)) || win(w)->tb_pressed);
        send(key_event(ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LSHIFT, 0));
        EXPECT_EQ(send(display_event(ALLEGRO_EVENT_DISPLAY_SWITCH_OUT, NULL)), 0);
        EXPECT_EQ(win(w)->state & (Q_GUI_WIN_MOVING | Q_GUI_WIN_RESIZING), 0);
        EXPECT_EQ(win(w)->tb_pressed, 0);
        EXPECT_EQ(ctx->mouse_down, 0);
        EXPECT_EQ(ctx->modifiers, 0);
        /* the pointer goes on moving: nothing follows it */
        move(600, 600);
        EXPECT_FLOAT_EQ(win(w)->x, 100);
        EXPECT_FLOAT_EQ(win(w)->w, 300);
        release(600, 600);
        EXPECT_EQ(q_gui_window_is_open(ctx, w), 1);
    }
    q_gui_window_set_rect(ctx, w, 0, 0, 300, 900);
    press(1275, 400);
    EXPECT_EQ(ctx->vbar_drag, 1);
    send(display_event(ALLEGRO_EVENT_DISPLAY_SWITCH_OUT, NULL));
    EXPECT_EQ(ctx->vbar_drag, 0);
}

TEST_F(GuiGesture, AdaptiveLayoutKeepsTheRectangleAGestureLeft)
{
    q_gui_set_resize_mode(ctx, Q_GUI_RESIZE_ADAPTIVE);
    int w = titled(Q_GUI_WINDOW_RESIZE_GRIP);
    q_gui_window_set_resize_policy(ctx, w, Q_GUI_RESIZE_POLICY_SCALE);
    drag(200, 110, 328, 310); /* moved by (128, 200) */
    EXPECT_FLOAT_EQ(win(w)->norm_x, 228.0f / 1280);
    EXPECT_FLOAT_EQ(win(w)->norm_y, 300.0f / 800);
    drag(525, 497, 653, 497); /* the grip, 128 wider */
    EXPECT_FLOAT_EQ(win(w)->norm_w, 428.0f / 1280);
    q_gui_apply_adaptive_resize(ctx, 2560, 1600);
    EXPECT_FLOAT_EQ(win(w)->x, 456);
    EXPECT_FLOAT_EQ(win(w)->w, 856);
}
