/* Event routing and window gestures on a real X display, driven by xdotool
 * and checked on the toolkit's state, xwininfo and screenshots: clicks that
 * raise and close windows, title-bar and grip drags drawn at the new place,
 * a double click, wheel buttons 4 and 5, the middle button, a held key with
 * Tab, a switch-out in the middle of a drag, a frameless detached window
 * dragged over the desktop by its title bar and resized by its grip, and a
 * detached display's own resize and drawing events. */
#include <functional>
#include <string>
#include <vector>

#include "gui_x11_test.h"

namespace {

ALLEGRO_COLOR opaque(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

int pastes = 0; /* middle-button pastes the text-area hook saw */
void count_paste(Q_GUI_CTX *, Q_GUI_WIDGET *)
{
    pastes++;
}
Q_GUI_KIND_EVENTS pasting_hooks()
{
    Q_GUI_KIND_EVENTS k = {};
    k.paste_primary = count_paste;
    return k;
}
const Q_GUI_KIND_EVENTS PASTING = pasting_hooks();

bool fail_pointer(int *, int *)
{
    return false;
}

class GuiX11Event : public GuiX11 {
protected:
    void SetUp() override
    {
        GuiX11::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        q_gui_set_display_size(ctx, 1280, 800);
        main_id = display_find_window("Veltrano test");
        ASSERT_NE(main_id, 0ul);
    }
    void TearDown() override
    {
        _q_gui_set_cursor_position_call(NULL);
        _q_gui_set_kind_events(Q_GUI_KIND_TEXTAREA, saved_textarea);
        if (HasFailure()) xdo({"mouseup", "1"}); /* no button left down for the next test */
        GuiX11::TearDown();
    }

    static bool xdo(std::vector<std::string> args)
    {
        args.insert(args.begin(), "/usr/bin/xdotool");
        return display_run(args) == 0;
    }

    /* Routes every event of the queue through the toolkit until one the
     * predicate takes has been routed (its answer in *rc, the event in
     * *out); each routed event is also shown to seen. False when none came
     * within limit seconds. */
    bool route_until(const std::function<bool(const ALLEGRO_EVENT &)> &want, int *rc = nullptr,
                     ALLEGRO_EVENT *out = nullptr, double limit = 30)
    {
        const double deadline = al_get_time() + limit;
        ALLEGRO_EVENT ev;
        for (;;) {
            double left = deadline - al_get_time();
            if (left <= 0 || !al_wait_for_event_timed(queue, &ev, (float)left)) return false;
            int r = q_gui_process_event(ctx, &ev);
            if (seen) seen(ev);
            if (want(ev)) {
                if (rc) *rc = r;
                if (out) *out = ev;
                return true;
            }
        }
    }
    static std::function<bool(const ALLEGRO_EVENT &)> is(int type, ALLEGRO_DISPLAY *display = nullptr)
    {
        return [type, display](const ALLEGRO_EVENT &e) {
            if ((int)e.type != type) return false;
            if (!display) return true;
            return e.type >= ALLEGRO_EVENT_DISPLAY_EXPOSE ? e.display.source == display : e.mouse.display == display;
        };
    }
    /* The pointer to (x, y) of the screen, its motion routed. */
    bool pointer(int x, int y, ALLEGRO_DISPLAY *over = nullptr)
    {
        return xdo({"mousemove", "--sync", std::to_string(x), std::to_string(y)}) &&
               route_until(is(ALLEGRO_EVENT_MOUSE_AXES, over));
    }
    bool button(const char *how, int b, ALLEGRO_DISPLAY *over = nullptr)
    {
        int type = std::string(how) == "mousedown" ? ALLEGRO_EVENT_MOUSE_BUTTON_DOWN : ALLEGRO_EVENT_MOUSE_BUTTON_UP;
        return xdo({how, std::to_string(b)}) && route_until(is(type, over));
    }
    /* A left-button drag from one point of the screen to another. */
    void drag(int x0, int y0, int x1, int y1, ALLEGRO_DISPLAY *over = nullptr)
    {
        ASSERT_TRUE(pointer(x0, y0, over));
        ASSERT_TRUE(button("mousedown", 1, over));
        ASSERT_TRUE(pointer(x1, y1, over));
        ASSERT_TRUE(button("mouseup", 1, over));
    }
    int window(const char *title, float x, float y, float w, float h, int flags, ALLEGRO_COLOR body)
    {
        int id = q_gui_add_window(ctx, title, x, y, w, h);
        q_gui_window_set_flags(ctx, id, flags);
        win(id)->theme.bg_normal = body;
        return id;
    }

    unsigned long main_id = 0;
    std::function<void(const ALLEGRO_EVENT &)> seen;
    const Q_GUI_KIND_EVENTS *saved_textarea = _kind_events(Q_GUI_KIND_TEXTAREA);
};

} // namespace

TEST_F(GuiX11Event, ClicksRaiseAndCloseAndDraggedWindowsAreDrawnAtTheirNewPlace)
{
    int a = window("A", 100, 100, 400, 300, Q_GUI_WINDOW_CLOSE_BUTTON | Q_GUI_WINDOW_RESIZE_GRIP, opaque(200, 40, 40));
    int b = window("B", 300, 200, 400, 300, Q_GUI_WINDOW_CLOSE_BUTTON, opaque(40, 40, 200));
    frame();

    /* a click on A raises it over B */
    ASSERT_TRUE(pointer(150, 250));
    int rc = 0;
    ASSERT_TRUE(xdo({"click", "1"}));
    ASSERT_TRUE(route_until(is(ALLEGRO_EVENT_MOUSE_BUTTON_UP), &rc));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(q_gui_get_topmost_open_window(ctx), a);

    /* dragged by its title bar by (300, 300) */
    drag(200, 110, 500, 410);
    EXPECT_FLOAT_EQ(win(a)->x, 400);
    EXPECT_FLOAT_EQ(win(a)->y, 400);
    EXPECT_FALSE(win(a)->state & Q_GUI_WIN_MOVING);
    /* and by its grip, 100 wider and 50 taller */
    drag(797, 697, 897, 747);
    EXPECT_FLOAT_EQ(win(a)->w, 500);
    EXPECT_FLOAT_EQ(win(a)->h, 350);
    frame();
    Screenshot shot;
    TAKE_SHOT(shot, "event-dragged");
    EXPECT_TRUE(shot.near(880, 730, 200, 40, 40)) << "A's body where it went: " << shot.describe(880, 730);
    EXPECT_TRUE(shot.near(150, 250, 0, 0, 0)) << "its old place: " << shot.describe(150, 250);
    /* rgba(90, 90, 110, 250), premultiplied, over B's body */
    EXPECT_TRUE(shot.near(600, 414, 91, 91, 114, 3)) << "its title bar: " << shot.describe(600, 414);

    /* B's close button: x 672..696, y 202..226 */
    ASSERT_TRUE(pointer(684, 214));
    ASSERT_TRUE(xdo({"click", "1"}));
    ASSERT_TRUE(route_until(is(ALLEGRO_EVENT_MOUSE_BUTTON_UP)));
    EXPECT_EQ(q_gui_window_is_open(ctx, b), 0);
}

TEST_F(GuiX11Event, DoubleClickWheelButtonsAndTheMiddleButton)
{
    int w = window("Scroll", 100, 100, 400, 300, Q_GUI_WINDOW_SCROLL, opaque(40, 40, 200));
    int content = _add_widget(ctx, w, Q_GUI_KIND_CUSTOM, 0, 0, 200, 900, 0, NULL, NULL, NULL);
    int area = _add_widget(ctx, w, Q_GUI_KIND_TEXTAREA, 220, 0, 100, 30, 0, NULL, NULL, NULL);
    frame();
    ASSERT_TRUE(pointer(200, 200));

    /* two clicks 100 ms apart: the second press completes a double click */
    std::vector<int> doubles;
    seen = [&](const ALLEGRO_EVENT &e) {
        if (e.type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) doubles.push_back(q_gui_double_clicked_widget(ctx));
    };
    ASSERT_TRUE(xdo({"click", "--repeat", "2", "--delay", "100", "1"}));
    int ups = 0;
    ASSERT_TRUE(route_until([&](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ++ups == 2; }));
    EXPECT_EQ(doubles, (std::vector<int>{-1, content}));
    seen = nullptr;

    /* X buttons 4 and 5 are the wheel: one notch, 20 pixels of content */
    win(w)->scroll_y = 100;
    ALLEGRO_EVENT ev;
    int rc = 0;
    ASSERT_TRUE(xdo({"click", "4"}));
    ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_AXES && e.mouse.dz; },
                            &rc, &ev));
    EXPECT_EQ(ev.mouse.dz, 1);
    EXPECT_EQ(rc, 1);
    EXPECT_FLOAT_EQ(win(w)->scroll_y, 80);
    ASSERT_TRUE(xdo({"click", "5"}));
    ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_MOUSE_AXES && e.mouse.dz; },
                            &rc, &ev));
    EXPECT_EQ(ev.mouse.dz, -1);
    EXPECT_FLOAT_EQ(win(w)->scroll_y, 100);

    /* X's middle button is Allegro's button 3: it pastes into the focused
     * text area, wherever the pointer is, and is no left press */
    _q_gui_set_kind_events(Q_GUI_KIND_TEXTAREA, &PASTING);
    q_gui_set_focus(ctx, area);
    pastes = 0;
    ASSERT_TRUE(pointer(900, 600));
    ASSERT_TRUE(xdo({"click", "2"}));
    ASSERT_TRUE(route_until(is(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN), &rc, &ev));
    EXPECT_EQ(ev.mouse.button, 3u);
    EXPECT_EQ(pastes, 1);
    EXPECT_EQ(rc, 0) << "over no window";
    EXPECT_EQ(q_gui_get_focus(ctx), area);
    ASSERT_TRUE(route_until(is(ALLEGRO_EVENT_MOUSE_BUTTON_UP)));
}

TEST_F(GuiX11Event, HeldShiftTabsBackAndASwitchOutEndsTheDrag)
{
    int w = window("Keys", 100, 100, 400, 300, 0, opaque(40, 40, 200));
    int first = _add_widget(ctx, w, Q_GUI_KIND_SLIDER, 10, 10, 100, 20, 0, NULL, NULL, NULL);
    int second = _add_widget(ctx, w, Q_GUI_KIND_SLIDER, 10, 40, 100, 20, 0, NULL, NULL, NULL);
    int other = window("Other", 800, 100, 200, 150, 0, opaque(40, 200, 40));
    ASSERT_EQ(q_gui_window_detach(ctx, other, 0), 0);
    frame();
    unsigned long other_id = display_find_window("Other");
    ASSERT_NE(other_id, 0ul);
    ASSERT_TRUE(display_focus(main_id));
    q_gui_set_focus(ctx, first);

    ASSERT_TRUE(xdo({"keydown", "shift"}));
    ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) {
        return e.type == ALLEGRO_EVENT_KEY_DOWN && e.keyboard.keycode == ALLEGRO_KEY_LSHIFT;
    }));
    EXPECT_EQ(q_gui_get_keymod(ctx), ALLEGRO_KEYMOD_SHIFT);
    ASSERT_TRUE(xdo({"key", "Tab"}));
    int rc = 0;
    ASSERT_TRUE(route_until([](const ALLEGRO_EVENT &e) { return e.type == ALLEGRO_EVENT_KEY_CHAR; }, &rc));
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(q_gui_get_focus(ctx), second) << "Shift+Tab from the first stop goes to the last";

    /* a title-bar drag under way when the display loses the focus */
    ASSERT_TRUE(pointer(300, 110));
    ASSERT_TRUE(button("mousedown", 1));
    ASSERT_TRUE(win(w)->state & Q_GUI_WIN_MOVING);
    ASSERT_TRUE(display_focus(other_id));
    ASSERT_TRUE(route_until(is(ALLEGRO_EVENT_DISPLAY_SWITCH_OUT, main_display), &rc));
    EXPECT_EQ(rc, 0);
    EXPECT_FALSE(win(w)->state & Q_GUI_WIN_MOVING);
    EXPECT_EQ(ctx->modifiers, 0);
    EXPECT_EQ(ctx->mouse_down, 0);
    ASSERT_TRUE(pointer(400, 300));
    EXPECT_FLOAT_EQ(win(w)->x, 100) << "nothing follows the pointer any more";
    ASSERT_TRUE(xdo({"keyup", "shift"}));
    ASSERT_TRUE(button("mouseup", 1));
}

TEST_F(GuiX11Event, FramelessWindowDraggedByItsTitleBarMovesItsNativeDisplay)
{
    int w = window("Floating", 100, 50, 300, 200, Q_GUI_WINDOW_CLOSE_BUTTON, opaque(200, 120, 0));
    win(w)->native_pos_x = 300; /* where it was last time */
    win(w)->native_pos_y = 200;
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_FRAMELESS), 0);
    ALLEGRO_DISPLAY *native = q_gui_window_get_display(ctx, w);
    frame();
    DisplayGeometry g = native_geometry("Floating");
    ASSERT_EQ(g.x, 300);
    ASSERT_EQ(g.y, 200);

    ASSERT_TRUE(pointer(450, 210, native)); /* (150, 10) of its title bar */
    ASSERT_TRUE(button("mousedown", 1, native));
    EXPECT_TRUE(win(w)->state & Q_GUI_WIN_MOVING);
    EXPECT_EQ(win(w)->native_dragging, 1);
    EXPECT_EQ(win(w)->drag_win_x, 300) << "from where the display is, not Allegro's first 0, 0";
    EXPECT_EQ(win(w)->drag_win_y, 200);
    ASSERT_TRUE(pointer(510, 250, native));
    ASSERT_TRUE(pointer(550, 280, native));
    ASSERT_TRUE(button("mouseup", 1, native));
    EXPECT_FALSE(win(w)->state & Q_GUI_WIN_MOVING);
    EXPECT_FLOAT_EQ(win(w)->x, 0) << "the window stays put inside its display";
    EXPECT_FLOAT_EQ(win(w)->y, 0);
    EXPECT_EQ(win(w)->native_pos_x, 400);
    EXPECT_EQ(win(w)->native_pos_y, 270);
    g = native_geometry("Floating");
    EXPECT_EQ(g.x, 400);
    EXPECT_EQ(g.y, 270);
    frame();
    Screenshot shot;
    TAKE_SHOT(shot, "event-native");
    /* rgba(90, 90, 110, 250) over the display cleared to the body colour */
    EXPECT_TRUE(shot.near(550, 280, 94, 92, 110, 3)) << "title bar: " << shot.describe(550, 280);
    EXPECT_TRUE(shot.near(550, 400, 200, 120, 0)) << "body: " << shot.describe(550, 400);
    EXPECT_TRUE(shot.near(320, 250, 0, 0, 0)) << "its old place: " << shot.describe(320, 250);

    /* without the desktop pointer it follows the pointer inside its display */
    _q_gui_set_cursor_position_call(fail_pointer);
    /* Allegro learns where the pointer lies in the moved display from the
     * next motion, so the pointer moves before it is pressed */
    ASSERT_TRUE(pointer(552, 282, native));
    ASSERT_TRUE(button("mousedown", 1, native));
    ASSERT_TRUE(pointer(582, 302, native));
    ASSERT_TRUE(button("mouseup", 1, native));
    EXPECT_EQ(win(w)->native_dragging, 0);
    g = native_geometry("Floating");
    EXPECT_EQ(g.x, 430);
    EXPECT_EQ(g.y, 290);
    EXPECT_FLOAT_EQ(win(w)->x, 0);
}

TEST_F(GuiX11Event, NativeDisplaysOwnEventsResizeHaltAndResume)
{
    /* a framed display whose widgets follow its size */
    int w = window("Follow", 100, 50, 400, 328, 0, opaque(40, 40, 200));
    int half = _add_widget(ctx, w, Q_GUI_KIND_CUSTOM, 0, 0, 200, 150, 0, NULL, NULL, NULL);
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_RESIZABLE | Q_GUI_DETACH_FOLLOW), 0);
    ALLEGRO_DISPLAY *native = q_gui_window_get_display(ctx, w);
    frame();
    ASSERT_FLOAT_EQ(win(w)->h, 300);
    ASSERT_TRUE(display_size_window(display_find_window("Follow"), 600, 450));
    int rc = 0;
    ASSERT_TRUE(route_until(is(ALLEGRO_EVENT_DISPLAY_RESIZE, native), &rc));
    EXPECT_EQ(rc, 1);
    EXPECT_FLOAT_EQ(win(w)->w, 600);
    EXPECT_FLOAT_EQ(win(w)->h, 450);
    EXPECT_FLOAT_EQ(win(w)->native_w, 600);
    EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, half)->w, 300);
    EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, half)->h, 225);

    /* drawing halted and resumed (as a display without X11 asks) */
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    ev.type = ALLEGRO_EVENT_DISPLAY_HALT_DRAWING;
    ev.display.source = native;
    EXPECT_EQ(q_gui_process_event(ctx, &ev), 1);
    EXPECT_EQ(q_gui_window_native_is_hidden(ctx, w), 1);
    ev.type = ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING;
    EXPECT_EQ(q_gui_process_event(ctx, &ev), 1);
    EXPECT_EQ(q_gui_window_native_is_hidden(ctx, w), 0);

    /* a frameless one resized by its grip resizes its display */
    int f = window("Grip", 100, 50, 300, 200, Q_GUI_WINDOW_RESIZE_GRIP, opaque(200, 120, 0));
    win(f)->native_pos_x = 700;
    win(f)->native_pos_y = 400;
    ASSERT_EQ(q_gui_window_detach(ctx, f, Q_GUI_DETACH_FRAMELESS), 0);
    ALLEGRO_DISPLAY *grip = q_gui_window_get_display(ctx, f);
    frame();
    ASSERT_TRUE(pointer(997, 597, grip)); /* (297, 197) of it */
    ASSERT_TRUE(button("mousedown", 1, grip));
    EXPECT_TRUE(win(f)->state & Q_GUI_WIN_RESIZING);
    ASSERT_TRUE(pointer(1097, 657, grip));
    ASSERT_TRUE(button("mouseup", 1, grip));
    EXPECT_FLOAT_EQ(win(f)->w, 400);
    EXPECT_FLOAT_EQ(win(f)->h, 260);
    DisplayGeometry g = native_geometry("Grip");
    EXPECT_EQ(g.x, 700);
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 260);
}
