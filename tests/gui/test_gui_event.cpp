/* Event routing on synthesised Allegro events: the display an event belongs
 * to, modifier keys, the redraw flag, hover and the tooltip timer, the
 * cursor, windows hit from the top and raised, the focus, the widget hooks
 * of pressing, dragging and releasing, captured drags, the wheel, the
 * keyboard (bindings, Tab, the focused widget), double clicks and the
 * pointer through the virtual canvas and the display's scroll. */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gui_event_test.h"

namespace {

// Empty on purpose: it only gives these tests a suite name of their own. The context, the senders
// such as move and press, the journal and the hook switches come in through gui_event_test.h.
// Coordinates below rest on a title bar of 28 pixels: a widget at 10,10 in a window at 100,100
// stands at 110,138.
class GuiEvent : public GuiEventTest {};

char stand_in[64]; /* the address of a native display no Allegro call sees */
// Good only for comparing: the address tells one display from another, but there is no display
// behind it, so it must not reach a real Allegro call.
ALLEGRO_DISPLAY *const NATIVE = (ALLEGRO_DISPLAY *)stand_in;

// It lives for the whole test program, so a test that uses it sets it to 0 first. Its address
// doubles as the user pointer that count_close expects back.
int closes = 0;
// It records the call and leaves the window open. That is what lets the test show that the closing
// is done by the routing after the callback has returned. " user" is added only when the
// registered pointer came through unchanged.
void count_close(int id, void *user)
{
    closes++;
    journal.push_back(jot("close", id) + (user == &closes ? " user" : ""));
}

} // namespace

// The rows are one running sequence, not separate cases: each starts from the modifiers the row
// before left, so their order can't be changed. The bits are 0x1 and 0x2 for left and right Ctrl,
// 0x4 and 0x8 for left and right Shift, 0x10 for Alt and 0x20 for AltGr. For example, 0xC holds
// both Shifts, and a character with Shift and Ctrl then makes 0xD: both sides of Shift stay and
// Ctrl, with no side known, becomes the left one.
TEST_F(GuiEvent, ModifierBitsFollowTheKeysAndASwitchOutClearsThem)
{
    struct Row {
        int type, keycode;
        unsigned mods; /* of a KEY_CHAR */
        int want, keymod;
    } rows[] = {
        {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_LSHIFT, 0, 0x4, ALLEGRO_KEYMOD_SHIFT},
        {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_RCTRL, 0, 0x6, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL},
        {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_A, 0, 0x6, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL},
        {ALLEGRO_EVENT_KEY_UP, ALLEGRO_KEY_LSHIFT, 0, 0x2, ALLEGRO_KEYMOD_CTRL},
        /* a character's own modifiers win: Ctrl stays on its side, Alt comes */
        {ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_A, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT, 0x12,
         ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT},
        /* Shift with no side known is the left one; Ctrl and Alt go */
        {ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_A, ALLEGRO_KEYMOD_SHIFT, 0x4, ALLEGRO_KEYMOD_SHIFT},
        {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_RSHIFT, 0, 0xC, ALLEGRO_KEYMOD_SHIFT},
        {ALLEGRO_EVENT_KEY_CHAR, ALLEGRO_KEY_A, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL, 0xD,
         ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL},
        {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ALTGR, 0, 0x2D,
         ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALTGR},
        {ALLEGRO_EVENT_KEY_DOWN, ALLEGRO_KEY_ALT, 0, 0x3D,
         ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT | ALLEGRO_KEYMOD_ALTGR},
        {ALLEGRO_EVENT_DISPLAY_SWITCH_OUT, 0, 0, 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type << " key " << r.keycode << " mods " << r.mods);
        // A switch-out carries a display and no key, so it is built by the other helper; NULL
        // stands for the context's main display here.
        ALLEGRO_EVENT ev = r.type == ALLEGRO_EVENT_DISPLAY_SWITCH_OUT ? display_event(r.type, NULL)
                                                                     : key_event(r.type, r.keycode, r.mods);
        send(ev);
        EXPECT_EQ(ctx->modifiers, r.want);
        // The side is lost on the way out: 0x4, 0x8 and 0xC all come back as the one Allegro Shift
        // flag.
        EXPECT_EQ(q_gui_get_keymod(ctx), r.keymod);
    }
    EXPECT_EQ(q_gui_get_keymod(NULL), 0);
}

// The answer and the redraw flag are independent: all rows answer 0, yet most of them ask for a
// frame. A key or a resize may change what is drawn even when no widget took it, while a timer or
// touch event changes nothing here.
TEST_F(GuiEvent, EventTypesSetTheRedrawFlagAndWhatTheyAnswer)
{
    struct Row {
        int type, dirty, result;
    } rows[] = {
        {ALLEGRO_EVENT_KEY_DOWN, 1, 0},          {ALLEGRO_EVENT_KEY_CHAR, 1, 0},
        {ALLEGRO_EVENT_KEY_UP, 1, 0},            {ALLEGRO_EVENT_MOUSE_WARPED, 1, 0},
        {ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY, 0, 0}, {ALLEGRO_EVENT_DISPLAY_EXPOSE, 1, 0},
        {ALLEGRO_EVENT_DISPLAY_RESIZE, 1, 0},    {ALLEGRO_EVENT_DISPLAY_CLOSE, 1, 0},
        {ALLEGRO_EVENT_DISPLAY_LOST, 0, 0},      {ALLEGRO_EVENT_DISPLAY_SWITCH_IN, 1, 0},
        {ALLEGRO_EVENT_DISPLAY_SWITCH_OUT, 1, 0}, {ALLEGRO_EVENT_DISPLAY_HALT_DRAWING, 1, 0},
        {ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING, 1, 0}, {ALLEGRO_EVENT_TOUCH_BEGIN, 0, 0},
        {ALLEGRO_EVENT_TOUCH_MOVE, 0, 0},        {ALLEGRO_EVENT_TIMER, 0, 0},
    };
    /* a window under every pointer position, so nothing is answered 0 for
     * want of one */
    q_gui_add_window(ctx, "All", 0, 0, 1280, 800);
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "type " << r.type);
        // Cleared for each row, or the flag one event raised would hide that the next one raised
        // none.
        ctx->dirty = 0;
        ALLEGRO_EVENT ev;
        // An all-zero event means pointer position 0,0, key code 0 and no source display. It
        // therefore falls on the window just added and belongs to the main display, which is also
        // why the close event answers 0.
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)r.type;
        EXPECT_EQ(send(ev), r.result);
        EXPECT_EQ(ctx->dirty, r.dirty);
    }
}

// Idle motion must not cost frames. A motion asks for one when the pointer is over a window or has
// just left one, and over_window is the memory that tells leaving from having been outside
// already. The window covers x from 100 up to but not including 300.
TEST_F(GuiEvent, MotionOverTheBackgroundLeavesTheFrameAlone)
{
    q_gui_add_window(ctx, "W", 100, 100, 200, 150);
    ctx->dirty = 0;
    EXPECT_EQ(move(500, 500), 0);
    EXPECT_EQ(ctx->dirty, 0);
    EXPECT_EQ(q_gui_wants_mouse(ctx), 0);
    EXPECT_EQ(move(150, 150), 1);
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_EQ(ctx->over_window, 1);
    EXPECT_EQ(q_gui_wants_mouse(ctx), 1);
    ctx->dirty = 0;
    // Answer and redraw differ at this step: the event is not the GUI's any more, but the hover it
    // ends still has to be wiped from the picture.
    EXPECT_EQ(move(300, 150), 0) << "the right edge is outside";
    EXPECT_EQ(ctx->dirty, 1) << "leaving a window is drawn once";
    EXPECT_EQ(ctx->over_window, 0);
    ctx->dirty = 0;
    EXPECT_EQ(move(600, 150), 0);
    EXPECT_EQ(ctx->dirty, 0);
    EXPECT_EQ(wheel(600, 150, 1), 0) << "the windows fit: nothing to scroll";
    EXPECT_EQ(ctx->dirty, 1) << "a wheel is drawn";
    EXPECT_EQ(ctx->mouse_x, 600);
}

// A covers 100..400 by 100..300 and B 300..600 by 150..350, so they overlap in 300..400 by
// 150..300. The steps build on each other: the first press brings A to the top, and the later ones
// count on it staying there.
TEST_F(GuiEvent, LeftPressRaisesTheWindowAndMovesTheFocus)
{
    int a = q_gui_add_window(ctx, "A", 100, 100, 300, 200);
    int b = q_gui_add_window(ctx, "B", 300, 150, 300, 200); /* on top, over A's right part */
    int button = widget(a, Q_GUI_KIND_BUTTON, 10, 10, 80, 30);      /* at 110,138 */
    int slider = widget(a, Q_GUI_KIND_SLIDER, 10, 60, 150, 20);     /* at 110,188 */
    int area = widget(b, Q_GUI_KIND_TEXTAREA, 20, 20, 200, 60);     /* at 320,198 */
    q_gui_set_focus(ctx, area);
    ASSERT_EQ(order(), (std::vector<int>{a, b}));

    EXPECT_EQ(press(120, 150), 1);
    EXPECT_EQ(order(), (std::vector<int>{b, a}));
    // Focus is dropped by a left press on anything that does not take it, buttons included; the
    // slider pressed next does take it and gets the focus bit as well as the pressed one.
    EXPECT_EQ(q_gui_get_focus(ctx), -1) << "a button takes the focus away and keeps none";
    EXPECT_FALSE(wgt(area)->state & Q_GUI_STATE_FOCUSED);
    EXPECT_EQ(wgt(button)->state, Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED);
    EXPECT_EQ(release(120, 150), 1);
    EXPECT_EQ(wgt(button)->state, Q_GUI_STATE_HOVER);

    EXPECT_EQ(press(120, 195), 1);
    EXPECT_EQ(q_gui_get_focus(ctx), slider);
    EXPECT_EQ(wgt(slider)->state, Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED | Q_GUI_STATE_FOCUSED);
    EXPECT_EQ(wgt(button)->state, 0) << "hover goes with the pointer";
    release(120, 195);

    /* A is on top now: the overlap is A's, and B's text area below gets nothing */
    EXPECT_EQ(press(350, 230), 1);
    EXPECT_EQ(order(), (std::vector<int>{b, a}));
    EXPECT_EQ(wgt(area)->state, 0);
    EXPECT_EQ(q_gui_get_focus(ctx), -1);
    release(350, 230);

    /* a right press neither raises nor moves the focus */
    q_gui_set_focus(ctx, slider);
    // At x 450 the pointer is past A's right edge and over B alone, so B would have come to the
    // top if a right press raised windows. The text area gets the hover but not the pressed bit.
    EXPECT_EQ(press(450, 230, 2), 1);
    EXPECT_EQ(order(), (std::vector<int>{b, a}));
    EXPECT_EQ(q_gui_get_focus(ctx), slider);
    EXPECT_EQ(wgt(area)->state, Q_GUI_STATE_HOVER);
    release(450, 230, 2);

    /* a press on the background takes the focus away and answers 0 */
    EXPECT_EQ(press(900, 700), 0);
    EXPECT_EQ(q_gui_get_focus(ctx), -1);
    EXPECT_EQ(release(900, 700), 0);
}

// The journal pins both the order of the hooks and the state they see. The pre-press hook runs
// with the hover bit alone (1), the press hook with hover and pressed (3), and the after-release
// hook comes once the release is done. A change of order would show up as a different list.
TEST_F(GuiEvent, WidgetHooksSeePressDragAndReleaseInOrder)
{
    int w = q_gui_add_window(ctx, "W", 100, 100, 300, 200);
    // The scroll moves the origin handed to the hooks: 100 + 28 - 10 gives 118, so widget a, 20
    // below the origin, spans y 138..188 on screen.
    win(w)->scroll_y = 10;
    int a = widget(w, Q_GUI_KIND_CUSTOM, 10, 20, 100, 50); /* origin 100,118 */
    int b = widget(w, Q_GUI_KIND_CUSTOM, 150, 20, 100, 50);
    _q_gui_set_kind_events(Q_GUI_KIND_CUSTOM, &RECORDING);

    EXPECT_EQ(move(130, 150), 1);
    EXPECT_EQ(press(130, 150), 1);
    EXPECT_EQ(move(700, 600), 0) << "off every window the drag goes on, answered 0";
    // The release still reaches the pressed widget, though the pointer is at 700,600 over no
    // window. Without it the widget would stay pressed; the answer 0 only says that no window was
    // under the pointer.
    EXPECT_EQ(release(700, 600), 0);
    std::vector<std::string> want = {
        "motion " + std::to_string(a) + " at 130,150 origin 100,118",
        "pre_press " + std::to_string(a) + " at 130,150 origin 100,118 state 1",
        "press " + std::to_string(a) + " at 130,150 origin 100,118 state 3",
        "drag " + std::to_string(a) + " at 700,600 origin 100,118",
        "release " + std::to_string(a) + " at 700,600 origin 100,118",
        "after_release " + std::to_string(a),
    };
    EXPECT_EQ(journal, want);
    EXPECT_EQ(wgt(a)->state, 0);

    /* two pressed widgets of one kind: both released, one callback, the first's */
    journal.clear();
    // Normal input presses one widget at a time, so the state is written by hand, and mouse_down
    // with it, since no press event came before this release. The second widget is told by "taken"
    // that the release has already been used, which is how a single callback comes out of two
    // releases.
    wgt(a)->state = wgt(b)->state = Q_GUI_STATE_PRESSED;
    ctx->mouse_down = 1;
    release(10, 10);
    want = {"release " + std::to_string(a) + " at 10,10 origin 100,118",
            "release " + std::to_string(b) + " at 10,10 origin 100,118 taken",
            "after_release " + std::to_string(a)};
    EXPECT_EQ(journal, want);

    /* a second press while the button is held already is not a new press */
    journal.clear();
    press(130, 150);
    press(130, 150);
    // rfind with position 0 matches at the start of the line only. "pre_press " contains "press "
    // too, but not at its start, so it isn't counted.
    EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                            [](const std::string &l) { return l.rfind("press ", 0) == 0; }),
              1);
    release(130, 150);

    /* a right press reaches the widget alone */
    journal.clear();
    EXPECT_EQ(press(290, 150, 2), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"right_press " + std::to_string(b) + " at 290,150 origin 100,118"}));
    EXPECT_EQ(wgt(b)->state, Q_GUI_STATE_HOVER);
}

// Tooltip lookup and hit testing follow different rules for a rolled-up window. The point 130,80
// lies in the hidden tip widget (110..210 by 58..108) and in the widget of Below (from y 78 down):
// the tooltip search finds the first, the press goes to the second.
TEST_F(GuiEvent, RolledUpWindowIsHitOnItsTitleBarOnlyButItsTooltipsAreFound)
{
    int below = q_gui_add_window(ctx, "Below", 50, 50, 500, 400);
    int under = widget(below, Q_GUI_KIND_CUSTOM, 0, 0, 500, 372);
    int rolled = q_gui_add_window(ctx, "Rolled", 100, 20, 300, 200); /* title bar above Below */
    int tip = widget(rolled, Q_GUI_KIND_CUSTOM, 10, 10, 100, 50);   /* at 110,58 */
    // A heap copy for each widget, not the literal itself, because the field is written directly
    // here and not through q_gui_widget_set_tooltip.
    for (int id : {under, tip}) q_gui_get_widget(ctx, id)->tooltip = strdup(id == tip ? "rolled" : "below");
    q_gui_minimize_window(ctx, rolled);

    EXPECT_EQ(move(130, 80), 1);
    EXPECT_EQ(ctx->tooltip_widget, tip) << "the later window's widget, though rolled up";
    EXPECT_EQ(press(130, 80), 1);
    EXPECT_EQ(wgt(tip)->state, 0);
    EXPECT_EQ(wgt(under)->state, Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED);
    EXPECT_EQ(order().back(), below);
    release(130, 80);

    EXPECT_EQ(press(200, 30), 1) << "its title bar";
    EXPECT_EQ(order().back(), rolled);
    release(200, 30);
    EXPECT_EQ(wgt(under)->state, 0);

    // Once Below is gone, nothing can be hit at 130,80, because the rolled-up window reaches down
    // only to y 48. The tooltip search needs a window under the pointer first, so tip is not found
    // either.
    q_gui_close_window(ctx, below);
    EXPECT_EQ(move(130, 80), 0);
    EXPECT_EQ(ctx->tooltip_widget, -1) << "over no window there is no tooltip";
}

// hover_since is when the present rest began, redraw_until the time up to which frames are still
// wanted, 0.65 seconds after the start of a rest on a widget with a tooltip. The rows run in order
// on one context, each compared with the pointer and widget the row before left.
TEST_F(GuiEvent, HoverTimerRestartsOnThreePixelsOrAnotherWidget)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int one = widget(w, Q_GUI_KIND_CUSTOM, 0, 0, 100, 100);
    int two = widget(w, Q_GUI_KIND_CUSTOM, 200, 0, 100, 100);
    widget(w, Q_GUI_KIND_CUSTOM, 0, 150, 100, 100); /* no tooltip */
    wgt(one)->tooltip = strdup("one");
    wgt(two)->tooltip = strdup("two");
    q_gui_widget_set_enabled(ctx, two, 0); /* a disabled widget still shows its tooltip */
    struct Row {
        double t;
        int x, y;
        int widget;
        double since, until;
    } rows[] = {
        {100, 50, 50, one, 100, 100.65},
        {101, 52, 52, one, 100, 100.65}, /* 2 pixels: the timer runs on */
        {102, 55, 52, one, 102, 102.65}, /* 3 pixels: restarted */
        {103, 250, 50, two, 103, 103.65},
        {104, 50, 200, -1, 104, 103.65}, /* no tooltip: the deadline is not raised */
        {105, 51, 201, -1, 104, 103.65},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "t " << r.t);
        gui_test_time = r.t;
        move(r.x, r.y);
        EXPECT_EQ(ctx->tooltip_widget, r.widget);
        EXPECT_DOUBLE_EQ(ctx->hover_since, r.since);
        EXPECT_NEAR(ctx->redraw_until, r.until, 1e-6); /* the delay is a float */
    }
    move(50, 50);
    press(50, 50);
    EXPECT_EQ(ctx->tooltip_widget, -1) << "a press stops it";
    move(60, 60);
    EXPECT_EQ(ctx->tooltip_widget, -1) << "so does a drag";
    release(60, 60);
    // A delay of 0 switches tooltips off; it does not mean "at once". The pointer is on the first
    // widget, which has a tooltip, and still none is chosen.
    ctx->style.tooltip_delay = 0;
    move(10, 10);
    EXPECT_EQ(ctx->tooltip_widget, -1);
}

/* A frame that comes late, as on a busy machine, past the few hundredths
 * the rest's deadline leaves after the delay, still brings the hint: the
 * context asks for frames until one has drawn the rest's hint, then for
 * none, also for a hint that has no room to stand. */
TEST_F(GuiEvent, AHintIsDrawnHoweverLateTheFrameAfterItsDelayComes)
{
    target(400, 300);
    q_gui_set_display_size(ctx, 400, 300);
    const int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    const int b = q_gui_add_button(ctx, w, "Go", 10, 10, 100, 40, 0, NULL, NULL);
    q_gui_widget_set_tooltip(ctx, b, "Hint");
    const double delay = ctx->style.tooltip_delay;
    ASSERT_GT(delay, 0);
    // Draws as long as the context asks, moving the clock on by late after each frame, and returns
    // the number of frames. The cap of 5 turns a context that keeps asking into a failed count,
    // not an endless loop.
    auto hint_frames = [&](double late) {
        int frames = 0;
        for (int i = 0; i < 5 && q_gui_needs_redraw(ctx); i++, frames++) {
            q_gui_draw(ctx);
            gui_test_time += late;
        }
        return frames;
    };
    gui_test_time = 100;
    move(50, 60);
    ASSERT_EQ(ctx->tooltip_widget, b);
    q_gui_draw(ctx);
    EXPECT_EQ(_tooltip_phase(ctx), 1) << "not before its delay";
    // The clock jumps past both the delay and redraw_until, so the deadline alone would no longer
    // ask for a frame. The request has to come from the hint that is due and not yet drawn.
    gui_test_time = 100 + delay + 0.4; /* the next frame, long after the deadline */
    EXPECT_EQ(q_gui_needs_redraw(ctx), 1) << "the due hint asks for its frame";
    EXPECT_EQ(hint_frames(0.4), 1) << "one frame, then none";
    float x = 0, y = 0;
    ASSERT_TRUE(q_gui_tooltip_rect(ctx, &x, &y, NULL, NULL));
    // The colour is read 4 pixels inside the hint's corner, clear of its edge, with a tolerance of
    // 2. The rectangle alone would only prove that the hint was placed, not that it was painted.
    EXPECT_TRUE(px_is((int)x + 4, (int)y + 4, ALLEGRO_COLOR{31 / 255.0f, 33 / 255.0f, 39 / 255.0f, 1}, 2))
        << "the frame drew it";

    /* a new rest asks again; a window over the pointer keeps its hint
     * away, and the frame that showed nothing asks for no more */
    gui_test_time = 200;
    move(80, 60);
    ASSERT_EQ(ctx->tooltip_widget, b);
    // Added after the motion, so tooltip_widget still names the button while the new window covers
    // 60..260 by 0..100 and with it the pointer at 80,60. The hint is therefore held back at
    // drawing time, and that frame must count as done or the context would ask for ever.
    q_gui_add_window(ctx, "Over", 60, 0, 200, 100);
    q_gui_draw(ctx);
    gui_test_time = 200 + delay + 1;
    EXPECT_EQ(hint_frames(1), 1);
    EXPECT_FALSE(q_gui_tooltip_rect(ctx, NULL, NULL, NULL, NULL));
}

// cursor_calls counts what is passed on to the display, and q_gui_get_cursor tells which cursor is
// in force. The total of 4 at the end is the edit cursor, the two resize cursors and the edit
// cursor again; repeats and motions with the button held add nothing.
TEST_F(GuiEvent, CursorIsTheOneAskedForOrAWidgetsOwnAndChangesOnlyWhenItDiffers)
{
    ctx->display = NATIVE; /* a target, which the counting seam never uses */
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    widget(w, Q_GUI_KIND_SPLITPANE, 0, 0, 200, 200);
    _q_gui_set_kind_events(Q_GUI_KIND_SPLITPANE, &RECORDING);
    press(300, 250);
    // Asked for with the button down, the cursor is kept but not yet shown. The first plain motion
    // after the release brings it to the display.
    q_gui_set_cursor(ctx, ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT, NULL);
    move(310, 250);
    EXPECT_EQ(cursor_calls, 0) << "not while the button is held";
    release(310, 250);
    move(320, 250);
    EXPECT_EQ(cursor_calls, 1);
    EXPECT_EQ(q_gui_get_cursor(ctx, NULL), ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT);
    move(330, 250);
    EXPECT_EQ(cursor_calls, 1) << "the same cursor is not set again";

    hook_cursor = ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E;
    move(100, 100);
    EXPECT_EQ(q_gui_get_cursor(ctx, NULL), ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E);
    EXPECT_EQ(cursor_last, 10);
    // The widget is the same and only its answer has changed, so its cursor has to be asked for
    // again on each motion. A split pane can then show another cursor over its divider than beside
    // it.
    hook_cursor = ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_N;
    move(100, 110);
    EXPECT_EQ(cursor_last, 7);
    move(900, 700);
    EXPECT_EQ(q_gui_get_cursor(ctx, NULL), ALLEGRO_SYSTEM_MOUSE_CURSOR_EDIT) << "off the window";
    EXPECT_EQ(cursor_calls, 4);
    // Put back before the test ends, so that nothing that runs later takes the address for a
    // display.
    ctx->display = NULL;
}

// The time limit lies between 0.39 and 0.41 seconds. The distance is measured in a straight line:
// 4 pixels to the side pass and 5 don't, while 3 and 3 make about 4.2 and fail, though each is
// below 4 by itself. 2 and 3 make about 3.6 and pass.
TEST_F(GuiEvent, DoubleClickNeedsTheSameWidgetCloseAndQuick)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int a = widget(w, Q_GUI_KIND_CUSTOM, 0, 0, 100, 100);
    int b = widget(w, Q_GUI_KIND_CUSTOM, 100, 0, 100, 100);
    _q_gui_set_kind_events(Q_GUI_KIND_CUSTOM, &RECORDING);
    struct Row {
        double dt;
        int x2, y2;
        int want; /* widget double-clicked, -1 none */
    } rows[] = {
        {0.39, 50, 50, a}, {0.41, 50, 50, -1}, {0.1, 54, 50, a},  {0.1, 55, 50, -1},
        {0.1, 53, 53, -1}, {0.1, 52, 53, a},   {0.1, 150, 50, -1}, /* another widget */
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "dt " << r.dt << " at " << r.x2 << "," << r.y2);
        // Forgets the click of the row before. Without it, a row's first press could pair with
        // that click, and the check for -1 right after it would fail.
        ctx->last_click_widget = -1;
        gui_test_time = 100;
        press(50, 50);
        EXPECT_EQ(q_gui_double_clicked_widget(ctx), -1);
        release(50, 50);
        gui_test_time = 100 + r.dt;
        move(r.x2, r.y2);
        press(r.x2, r.y2);
        EXPECT_EQ(q_gui_double_clicked_widget(ctx), r.want);
        EXPECT_EQ(q_gui_was_double_click(ctx, a), r.want == a);
        release(r.x2, r.y2);
        EXPECT_EQ(q_gui_double_clicked_widget(ctx), -1) << "it lasts one event";
    }
    EXPECT_EQ(std::count(journal.begin(), journal.end(), "double_click " + std::to_string(a)), 3);

    /* a quick triple click: the third press starts a new pair */
    ctx->last_click_widget = -1;
    int doubles = 0;
    for (int i = 0; i < 3; i++) {
        gui_test_time = 200 + 0.1 * i;
        press(150, 50);
        doubles += q_gui_was_double_click(ctx, b);
        if (i == 2) {
            EXPECT_FALSE(q_gui_was_double_click(ctx, b));
        }
        release(150, 50);
    }
    EXPECT_EQ(doubles, 1);
}

// The steps go through the order in which a notch is offered: an open list, the widget under the
// pointer, the window's wheel scrollbar or its own content, and last the display. An event stops
// at the first that takes it, so each step checks both the receiver and that the scroll values
// behind it stayed put.
TEST_F(GuiEvent, WheelGoesToAListTheWidgetsTheWindowAndThenTheDisplay)
{
    int plain = q_gui_add_window(ctx, "Plain", 0, 0, 300, 300);
    int scrolling = q_gui_add_window(ctx, "Scrolling", 400, 0, 300, 300);
    q_gui_window_set_flags(ctx, scrolling, Q_GUI_WINDOW_SCROLL);
    int taker = widget(scrolling, Q_GUI_KIND_CUSTOM, 0, 0, 100, 100); /* at 400,28 */
    _q_gui_set_kind_events(Q_GUI_KIND_CUSTOM, &RECORDING);
    ASSERT_FLOAT_EQ(ctx->style.scroll_step, 20);

    /* one notch up over a scrolling window lowers its scroll by 20 */
    win(scrolling)->scroll_y = 100;
    EXPECT_EQ(wheel(600, 200, 1), 1);
    EXPECT_FLOAT_EQ(win(scrolling)->scroll_y, 80);
    // The amount multiplies the step: two notches down add 2 * 20 to 80. Up is positive for the
    // wheel and lowers the scroll, so the sign turns round.
    EXPECT_EQ(wheel(600, 200, -2), 1);
    EXPECT_FLOAT_EQ(win(scrolling)->scroll_y, 120);

    /* a widget under the pointer that takes it comes first */
    win(scrolling)->scroll_y = 0;
    EXPECT_EQ(wheel(450, 50, 1), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"motion " + std::to_string(taker) + " at 450,50 origin 400,28",
                                                 "wheel " + std::to_string(taker) + " 1,0"}));
    EXPECT_FLOAT_EQ(win(scrolling)->scroll_y, 0);
    hook_wheel_takes = 0;
    EXPECT_EQ(wheel(450, 50, 1), 1);
    EXPECT_FLOAT_EQ(win(scrolling)->scroll_y, -20) << "refused: the window scrolls (clamped when drawn)";

    /* the window's wheel scrollbar, when it takes it */
    int bar = widget(plain, Q_GUI_KIND_SCROLLBAR, 0, 0, 10, 10);
    _q_gui_set_kind_events(Q_GUI_KIND_SCROLLBAR, &RECORDING);
    // The pointer at 200,200 is far from the 10 by 10 bar, so the bar is reached only because the
    // window names it as its wheel scrollbar. That is also why the journal holds no motion line
    // for it.
    q_gui_window_set_wheel_scrollbar(ctx, plain, bar);
    hook_wheel_takes = 1;
    journal.clear();
    EXPECT_EQ(wheel(200, 200, -1), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"wheel " + std::to_string(bar) + " -1,0"}));

    /* an open list's hovered row moves before anything else; its list saw
     * the motion first and let it pass */
    win(scrolling)->scroll_y = 100;
    ctx->open_combobox = taker;
    hook_list_takes = 1;
    journal.clear();
    EXPECT_EQ(wheel(600, 200, 1), 1);
    // The origin is the content's, 28 - 100, as the list's widget lives in a window scrolled by
    // 100. The wheel event carries a position, so it acts as a motion first and as a notch second,
    // which gives the two lines.
    EXPECT_EQ(journal, (std::vector<std::string>{"list_mouse " + std::to_string(taker) + " at 600,200 origin 400,-72",
                                                 "list_wheel " + std::to_string(taker) + " 1"}));
    EXPECT_FLOAT_EQ(win(scrolling)->scroll_y, 100);
    ctx->open_combobox = -1;

    /* the windows fit the display: a plain window takes the motion, not the wheel */
    q_gui_window_set_wheel_scrollbar(ctx, plain, -1);
    ctx->scroll_y = 0;
    EXPECT_EQ(wheel(200, 200, 1), 1);
    EXPECT_FLOAT_EQ(ctx->scroll_y, 0);
    EXPECT_EQ(wheel(900, 600, 1), 0);
    /* once they pass it by more than half a pixel the display scrolls */
    q_gui_window_set_rect(ctx, plain, 0, 0, 300, 800.5f);
    EXPECT_EQ(wheel(900, 600, 1), 0);
    q_gui_window_set_rect(ctx, plain, 0, 0, 300, 801);
    EXPECT_EQ(wheel(900, 600, -1), 1);
    // A notch on the display is worth 30, not the 20 of a window. The windows pass the display by
    // a single pixel, yet the value goes on to 30, 60 and 90: the wheel adds without clamping.
    EXPECT_FLOAT_EQ(ctx->scroll_y, 30);
    EXPECT_EQ(wheel(200, 200, -1), 1) << "over a window without content scrolling too";
    EXPECT_FLOAT_EQ(ctx->scroll_y, 60);
    /* a rolled-up window is not under the pointer for the wheel */
    q_gui_minimize_window(ctx, scrolling);
    EXPECT_EQ(wheel(600, 10, -1), 1);
    EXPECT_FLOAT_EQ(ctx->scroll_y, 90);
    EXPECT_FLOAT_EQ(win(scrolling)->scroll_y, 100);
}

// The stops are button, slider and list, in the order they were added; the label, the hidden
// slider and the disabled checkbox are passed over. The walk wraps at both ends, so the fourth Tab
// is back at the button and Shift+Tab from there goes to the list.
TEST_F(GuiEvent, TabWalksTheWidgetsThatTakeTheFocusAndButtons)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int button = widget(w, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    widget(w, Q_GUI_KIND_LABEL, 0, 20, 10, 10); /* never a stop */
    int slider = widget(w, Q_GUI_KIND_SLIDER, 0, 40, 10, 10);
    int hidden = widget(w, Q_GUI_KIND_SLIDER, 0, 60, 10, 10);
    int disabled = widget(w, Q_GUI_KIND_CHECKBOX, 0, 80, 10, 10);
    int list = widget(w, Q_GUI_KIND_LISTBOX, 0, 100, 10, 10);
    q_gui_widget_set_visible(ctx, hidden, 0);
    q_gui_widget_set_enabled(ctx, disabled, 0);
    struct Row {
        int shift, want;
    } rows[] = {{0, button}, {0, slider}, {0, list}, {0, button}, {1, list}, {1, slider}, {1, button}, {1, list}};
    for (const Row &r : rows) {
        EXPECT_EQ(key_char(ALLEGRO_KEY_TAB, r.shift ? ALLEGRO_KEYMOD_SHIFT : 0), 1);
        EXPECT_EQ(q_gui_get_focus(ctx), r.want);
    }
    /* from a widget that is no stop: Tab takes the first, Shift+Tab the last */
    q_gui_set_focus(ctx, hidden);
    key_char(ALLEGRO_KEY_TAB);
    EXPECT_EQ(q_gui_get_focus(ctx), button);
    q_gui_set_focus(ctx, hidden);
    key_char(ALLEGRO_KEY_TAB, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_EQ(q_gui_get_focus(ctx), list);

    /* one stop keeps the focus; the topmost open window is taken without one */
    int single = q_gui_add_window(ctx, "Single", 500, 0, 200, 200);
    int only = widget(single, Q_GUI_KIND_SLIDER, 0, 0, 10, 10);
    q_gui_set_focus(ctx, -1);
    key_char(ALLEGRO_KEY_TAB);
    EXPECT_EQ(q_gui_get_focus(ctx), only);
    key_char(ALLEGRO_KEY_TAB);
    EXPECT_EQ(q_gui_get_focus(ctx), only);
    /* a rolled-up window is passed over */
    q_gui_set_focus(ctx, -1);
    q_gui_minimize_window(ctx, single);
    key_char(ALLEGRO_KEY_TAB);
    EXPECT_EQ(q_gui_get_focus(ctx), button);

    /* a text area keeps Ctrl+Tab, and Tab while its suggestions show */
    int area = widget(w, Q_GUI_KIND_TEXTAREA, 0, 120, 10, 10);
    _q_gui_set_kind_events(Q_GUI_KIND_TEXTAREA, &RECORDING);
    q_gui_set_focus(ctx, area);
    EXPECT_EQ(key_char(ALLEGRO_KEY_TAB, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(q_gui_get_focus(ctx), area);
    ctx->suggest_owner = area;
    EXPECT_EQ(key_char(ALLEGRO_KEY_TAB), 1);
    EXPECT_EQ(q_gui_get_focus(ctx), area);
    EXPECT_EQ(journal, (std::vector<std::string>{"key " + std::to_string(area) + " 64", "key " + std::to_string(area) + " 64"}));
    ctx->suggest_owner = -1;
    key_char(ALLEGRO_KEY_TAB);
    EXPECT_EQ(q_gui_get_focus(ctx), button) << "the text area is the last stop";
}

// Tab is answered as taken even with nowhere to go, so the program won't act on it; another
// character with no focus is left to the program. The walk hangs on the character event, so the
// key-down of Tab answers 0.
TEST_F(GuiEvent, TabWithNoWindowsAnswersOneAndChangesNothing)
{
    ctx->dirty = 0;
    EXPECT_EQ(key_char(ALLEGRO_KEY_TAB), 1);
    EXPECT_EQ(q_gui_get_focus(ctx), -1);
    EXPECT_EQ(key_char(ALLEGRO_KEY_A), 0);
    EXPECT_EQ(key_down(ALLEGRO_KEY_TAB), 0);
}

TEST_F(GuiEvent, KeysReachTheFocusedWidgetAndOpenLists)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int custom = widget(w, Q_GUI_KIND_CUSTOM, 0, 0, 10, 10); /* no kind data */
    // Made through _add_widget and not the widget helper, so that it has a block of kind data, 16
    // bytes here. The custom widget above has none, and its keys stop before its hook.
    int slider = _add_widget(ctx, w, Q_GUI_KIND_SLIDER, 0, 20, 10, 10, 16, "data", "char", NULL);
    int combo = _add_widget(ctx, w, Q_GUI_KIND_COMBOBOX, 0, 40, 10, 10, 16, "data", "char", NULL);
    for (int kind : {Q_GUI_KIND_CUSTOM, Q_GUI_KIND_SLIDER, Q_GUI_KIND_COMBOBOX})
        _q_gui_set_kind_events(kind, &RECORDING);

    EXPECT_EQ(key_char(ALLEGRO_KEY_A), 0) << "no focus";
    q_gui_set_focus(ctx, slider);
    EXPECT_EQ(key_char(ALLEGRO_KEY_LEFT), 1);
    hook_key_takes = 0;
    EXPECT_EQ(key_char(ALLEGRO_KEY_Q), 0);
    hook_key_takes = 1;
    q_gui_widget_set_enabled(ctx, slider, 0);
    EXPECT_EQ(key_char(ALLEGRO_KEY_LEFT), 0) << "disabled";
    q_gui_set_focus(ctx, custom);
    EXPECT_EQ(key_char(ALLEGRO_KEY_LEFT), 0) << "no kind data";
    // Only two of the keys left a line. The refused one is among them, as the widget saw it and
    // declined; the keys for the disabled widget and for the one without data did not get as far
    // as the hook.
    EXPECT_EQ(journal, (std::vector<std::string>{"key " + std::to_string(slider) + " 82",
                                                 "key " + std::to_string(slider) + " 17"}));

    /* an open combo list sees characters first */
    journal.clear();
    q_gui_widget_set_enabled(ctx, slider, 1);
    q_gui_set_focus(ctx, slider);
    ctx->open_combobox = combo;
    hook_list_takes = 1;
    hook_list_mouse_takes = 1;
    EXPECT_EQ(key_char(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"list_key " + std::to_string(combo) + " 85"}));
    /* and a left press or a motion, before the windows */
    journal.clear();
    // The point is bare window space between the slider and the combo box, where a press would
    // normally take the focus away. The slider keeping it proves that the list's answer ended the
    // routing.
    EXPECT_EQ(press(5, 60), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"list_mouse " + std::to_string(combo) + " at 5,60 origin 0,28"}));
    EXPECT_EQ(q_gui_get_focus(ctx), slider) << "the windows saw nothing";
    release(5, 60);
    journal.clear();
    press(5, 60, 2);
    EXPECT_EQ(journal.size(), 0u) << "a right press passes the lists";
}

// The recording button hook plays the binding: it answers to hook_binding_key and, when
// hook_binding_scope names a widget, only while that widget has the focus. Bindings run on
// key-down, so a key the focused widget wants has to be held back from the unscoped ones here,
// before its character event comes.
TEST_F(GuiEvent, KeyBindingsScopedFirstAndTheFocusedWidgetMayKeepTheKey)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int ok = widget(w, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    int slider = widget(w, Q_GUI_KIND_SLIDER, 0, 20, 10, 10);
    int other = widget(w, Q_GUI_KIND_BUTTON, 0, 40, 10, 10);
    _q_gui_set_kind_events(Q_GUI_KIND_BUTTON, &RECORDING);
    hook_binding_key = ALLEGRO_KEY_ENTER;

    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER, ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_NUMLOCK), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"activate " + std::to_string(ok)}));
    // Num Lock and the other lock flags must not count, or a binding would stop working while a
    // lock is on.
    EXPECT_EQ(hook_binding_mods, ALLEGRO_KEYMOD_SHIFT) << "masked to Shift, Ctrl, Alt and AltGr";
    EXPECT_EQ(key_down(ALLEGRO_KEY_ESCAPE), 0);

    /* a focused slider keeps Enter from unscoped bindings */
    journal.clear();
    q_gui_set_focus(ctx, slider);
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER), 0);
    /* but a binding scoped to it fires */
    hook_binding_scope = slider;
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"activate " + std::to_string(ok)}));
    /* a focused button keeps Enter, Space and the arrows */
    journal.clear();
    hook_binding_scope = -1;
    q_gui_set_focus(ctx, other);
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER), 0);
    // F5 is not among the keys a button keeps for itself, so the same unscoped binding fires
    // although another button has the focus.
    hook_binding_key = ALLEGRO_KEY_F5;
    EXPECT_EQ(key_down(ALLEGRO_KEY_F5), 1);
    /* a focused widget without its focus bit counts as none */
    wgt(slider)->state = 0;
    ctx->focused = slider;
    hook_binding_key = ALLEGRO_KEY_ENTER;
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER), 1);
    /* a closed window's buttons do not listen */
    journal.clear();
    q_gui_close_window(ctx, w);
    EXPECT_EQ(key_down(ALLEGRO_KEY_ENTER), 0);
    EXPECT_TRUE(journal.empty());
}

// Both owners are set at first, and copy goes to the label's selection before the syntax view's.
// Select-all goes to the syntax view even then, so the two shortcuts don't share one order. With
// the label's owner cleared, copy falls to the syntax view.
TEST_F(GuiEvent, CtrlCopyAndSelectAllGoToTheSelectionOwners)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int label = widget(w, Q_GUI_KIND_LABEL, 0, 0, 10, 10);
    int syntax = widget(w, Q_GUI_KIND_SYNTAXVIEW, 0, 20, 10, 10);
    _q_gui_set_kind_events(Q_GUI_KIND_LABEL, &RECORDING);
    _q_gui_set_kind_events(Q_GUI_KIND_SYNTAXVIEW, &RECORDING);
    EXPECT_EQ(key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL), 0) << "nothing selected";
    ctx->label_sel_owner = label;
    ctx->syntax_sel_owner = syntax;
    EXPECT_EQ(key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(key_down(ALLEGRO_KEY_A, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(key_down(ALLEGRO_KEY_C), 0) << "without Ctrl";
    ctx->label_sel_owner = -1;
    EXPECT_EQ(key_down(ALLEGRO_KEY_C, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"copy " + std::to_string(label), "select_all " + std::to_string(syntax),
                                                 "copy " + std::to_string(syntax)}));
}

// The paste follows the focus, not the pointer, and its result is not the event's answer: the
// press still goes on to the windows, which decide between 0 and 1. So the same paste answers 0 on
// the background and 1 over the window.
TEST_F(GuiEvent, MiddleButtonPastesIntoTheFocusedWidgetAndRoutingGoesOn)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int area = widget(w, Q_GUI_KIND_TEXTAREA, 0, 0, 100, 100);
    _q_gui_set_kind_events(Q_GUI_KIND_TEXTAREA, &RECORDING);
    EXPECT_EQ(press(900, 700, 3), 0) << "no focus, no window";
    EXPECT_TRUE(journal.empty());
    q_gui_set_focus(ctx, area);
    EXPECT_EQ(press(900, 700, 3), 0) << "pasted even with the pointer elsewhere";
    EXPECT_EQ(journal, (std::vector<std::string>{"paste_primary " + std::to_string(area)}));
    EXPECT_EQ(press(200, 200, 3), 1);
    EXPECT_EQ(q_gui_get_focus(ctx), area) << "a middle press is no left press";
    EXPECT_EQ(ctx->mouse_down, 0);
    EXPECT_EQ(ctx->mouse_x, 0) << "nor does it move the kept pointer";
}

// While captured is set, the pointer's events go straight to that widget and the windows are not
// searched. The release ends this in a fixed order: capture_end, then the ordinary release and
// after_release, with captured back at -1 and the dragging bit gone.
TEST_F(GuiEvent, CapturedWidgetTakesThePointerUntilTheRelease)
{
    int w = q_gui_add_window(ctx, "W", 100, 100, 300, 200);
    int grabbed = widget(w, Q_GUI_KIND_SCROLLBAR, 0, 0, 20, 100);
    int other = widget(w, Q_GUI_KIND_CUSTOM, 50, 0, 100, 100);
    _q_gui_set_kind_events(Q_GUI_KIND_SCROLLBAR, &RECORDING);
    _q_gui_set_kind_events(Q_GUI_KIND_CUSTOM, &RECORDING);
    press(110, 140);
    // It has to follow the press, since the recording hook only writes the journal and captures
    // nothing itself.
    ctx->captured = grabbed; /* as a kind's press on its thumb does */
    journal.clear();
    EXPECT_EQ(move(1000, 700), 1) << "taken wherever the pointer is";
    EXPECT_EQ(move(200, 150), 1);
    EXPECT_EQ(wgt(other)->state, 0) << "the widget under the pointer sees nothing";
    EXPECT_EQ(release(200, 150), 1);
    std::vector<std::string> want = {
        "capture_drag " + std::to_string(grabbed) + " at 1000,700 origin 100,128 state 15",
        "capture_drag " + std::to_string(grabbed) + " at 200,150 origin 100,128 state 15",
        "capture_end " + std::to_string(grabbed),
        "release " + std::to_string(grabbed) + " at 200,150 origin 100,128",
        "after_release " + std::to_string(grabbed),
    };
    EXPECT_EQ(journal, want);
    EXPECT_EQ(ctx->captured, -1);
    EXPECT_FALSE(wgt(grabbed)->state & Q_GUI_STATE_DRAGGING);

    /* a capture in a closed window falls back to normal routing */
    press(110, 140);
    ctx->captured = grabbed;
    q_gui_close_window(ctx, w);
    journal.clear();
    EXPECT_EQ(move(500, 500), 0);
    EXPECT_TRUE(journal.empty());
    // The closed window's widget gets no hook for this release, but the capture must still be
    // dropped, or a widget that can't be reached would keep its hold on the pointer.
    release(500, 500);
    EXPECT_EQ(ctx->captured, -1);
}

// The scale is the smaller of 1600/800 and 900/600, so 1.5. The canvas is then 1200 wide, which
// leaves 400 to share as 200 on each side and nothing above or below. The pointer goes back the
// same way: take off the offset, divide by the scale, add the display's scroll.
TEST_F(GuiEvent, PointerGoesThroughTheVirtualCanvasAndTheDisplayScroll)
{
    q_gui_set_display_size(ctx, 1600, 900);
    q_gui_set_virtual_size(ctx, 800, 600); /* scale 1.5, offsets 200, 0 */
    int w = q_gui_add_window(ctx, "W", 100, 600, 200, 300); /* partly below the canvas */
    int inside = widget(w, Q_GUI_KIND_CUSTOM, 10, 10, 50, 50); /* at 110,638 */
    wgt(inside)->tooltip = strdup("tip");
    ctx->scroll_y = 200;
    /* canvas (120, 450) shows window point (120, 650) */
    const int sx = 200 + 120 * 3 / 2, sy = 450 * 3 / 2;
    ctx->dirty = 0;
    EXPECT_EQ(move(sx, sy), 1);
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_EQ(ctx->tooltip_widget, inside);
    EXPECT_EQ(q_gui_wants_mouse(ctx), 1);
    EXPECT_EQ(press(sx, sy), 1);
    EXPECT_EQ(wgt(inside)->state, Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED);
    release(sx, sy);
    EXPECT_EQ(move(200 + 90 * 3 / 2, sy), 0) << "left of the window";
    EXPECT_EQ(q_gui_wants_mouse(ctx), 0);
}

// Both windows start at 0,0, so the point 50,50 lies in each and only the event's display tells
// them apart. The main window is raised on top as well: were the display ignored, it would win the
// first motion.
TEST_F(GuiEvent, NativeDisplayEventsReachOnlyItsWindow)
{
    int main_win = q_gui_add_window(ctx, "Main", 0, 0, 400, 300);
    int native = q_gui_add_window(ctx, "Native", 0, 0, 200, 150);
    int mine = widget(native, Q_GUI_KIND_CUSTOM, 0, 0, 200, 100);
    int theirs = widget(main_win, Q_GUI_KIND_CUSTOM, 0, 0, 400, 200);
    win(native)->native_display = NATIVE;
    q_gui_raise_window(ctx, main_win);

    EXPECT_EQ(move(50, 50, NATIVE), 1);
    EXPECT_EQ(ctx->event_display, NATIVE);
    EXPECT_EQ(ctx->input_display, NATIVE);
    EXPECT_EQ(wgt(mine)->state, Q_GUI_STATE_HOVER);
    EXPECT_EQ(wgt(theirs)->state, 0);
    EXPECT_EQ(move(50, 50), 1);
    EXPECT_EQ(ctx->event_display, nullptr);
    EXPECT_EQ(wgt(theirs)->state, Q_GUI_STATE_HOVER);
    EXPECT_EQ(wgt(mine)->state, Q_GUI_STATE_HOVER) << "another display's hover is left alone";
    EXPECT_EQ(q_gui_wants_mouse(ctx), 1);

    /* a switch-out ends the gestures of that display's windows only */
    win(main_win)->state |= Q_GUI_WIN_MOVING;
    win(native)->state |= Q_GUI_WIN_RESIZING;
    win(native)->tb_pressed = Q_GUI_TB_CLOSE;
    ctx->vbar_drag = 1;
    ctx->mouse_down = 1;
    EXPECT_EQ(send(display_event(ALLEGRO_EVENT_DISPLAY_SWITCH_OUT, NATIVE)), 0);
    EXPECT_EQ(ctx->event_display, nullptr);
    EXPECT_EQ(win(native)->state & Q_GUI_WIN_RESIZING, 0);
    EXPECT_EQ(win(native)->tb_pressed, 0);
    EXPECT_TRUE(win(main_win)->state & Q_GUI_WIN_MOVING);
    EXPECT_EQ(ctx->vbar_drag, 0);
    EXPECT_EQ(ctx->mouse_down, 0);
    // The move was kept on purpose by the switch-out; it is ended here so that it can't colour the
    // events that follow.
    win(main_win)->state &= ~Q_GUI_WIN_MOVING;

    /* its close event: the callback decides */
    q_gui_window_set_close_callback(ctx, native, count_close, &closes);
    journal.clear();
    closes = 0;
    EXPECT_EQ(send(display_event(ALLEGRO_EVENT_DISPLAY_CLOSE, NATIVE)), 1);
    EXPECT_EQ(journal, (std::vector<std::string>{"close " + std::to_string(native) + " user"}));
    EXPECT_EQ(q_gui_window_is_open(ctx, native), 0) << "still open after the callback: closed";
    // Closing hides the native display and keeps it in the window's record, so the flag is what
    // tells a closed native window from a shown one.
    EXPECT_EQ(win(native)->native_hidden, 1);
    EXPECT_EQ(ctx->event_display, nullptr);
    /* the main display's close is the program's */
    EXPECT_EQ(send(display_event(ALLEGRO_EVENT_DISPLAY_CLOSE, NULL)), 0);
    EXPECT_EQ(closes, 1);
}

// Each refusal answers 0 and logs the name of the argument that failed.
TEST_F(GuiEvent, NullContextOrEventIsRefused)
{
    LogCapture log;
    ALLEGRO_EVENT ev;
    memset(&ev, 0, sizeof ev);
    EXPECT_EQ(q_gui_process_event(NULL, &ev), 0);
    EXPECT_TRUE(logged_check(log, "ctx"));
    EXPECT_EQ(q_gui_process_event(ctx, NULL), 0);
    EXPECT_TRUE(logged_check(log, "event"));
    // Needed because "ctx" is in the log from the first call already; the last check would pass on
    // that old entry.
    log.clear();
    EXPECT_EQ(q_gui_wants_mouse(NULL), 0);
    EXPECT_TRUE(logged_check(log, "ctx"));
}

// The record's position is the pointer less the content origin less the widget's own place: 135 -
// 100 - 10 gives 25 and 160 - 128 - 20 gives 12. Left and right keys fold into one Allegro flag,
// so 0x1 and 0x2 both become Ctrl.
TEST_F(GuiEvent, MouseRecordIsRelativeToTheWidgetWithAllegroModifiers)
{
    int w = q_gui_add_window(ctx, "W", 100, 100, 300, 200);
    int id = widget(w, Q_GUI_KIND_CUSTOM, 10, 20, 50, 50);
    Q_GUI_POINTER p = {135, 160, 100, 128, NULL};
    struct Row {
        int mods, want;
    } rows[] = {{0x1, ALLEGRO_KEYMOD_CTRL},   {0x2, ALLEGRO_KEYMOD_CTRL},  {0x4, ALLEGRO_KEYMOD_SHIFT},
                {0x8, ALLEGRO_KEYMOD_SHIFT},  {0x10, ALLEGRO_KEYMOD_ALT},  {0x20, ALLEGRO_KEYMOD_ALTGR},
                {0x3F, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_ALT | ALLEGRO_KEYMOD_ALTGR}};
    for (const Row &r : rows) {
        ctx->modifiers = r.mods;
        Q_GUI_MOUSE_EVENT m = _mouse_record(ctx, wgt(id), Q_GUI_MOUSE_WHEEL, 0, &p, -2);
        EXPECT_EQ(m.modifiers, r.want);
        EXPECT_EQ(m.type, Q_GUI_MOUSE_WHEEL);
        EXPECT_FLOAT_EQ(m.x, 25);
        EXPECT_FLOAT_EQ(m.y, 12);
        EXPECT_EQ(m.wheel, -2);
    }
    // The amount is carried only by a wheel record. A 3 handed in with a press comes out as 0, so
    // a handler can't mistake a press for scrolling.
    EXPECT_EQ(_mouse_record(ctx, wgt(id), Q_GUI_MOUSE_PRESS, 1, &p, 3).wheel, 0);
}

// A zone is x, y, width and height in screen pixels plus the flag that motion keeps up to date.
// The two bars leave the corner free: the upright one takes x 188..200 and the flat one ends at
// 188, so a point is in one of them at most.
TEST_F(GuiEvent, PaintedScrollbarZonesKnowWhetherThePointerIsIn)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 400, 300);
    int list = widget(w, Q_GUI_KIND_LISTBOX, 0, 0, 200, 200); /* 0..200 x 28..228 */
    Q_GUI_WIDGET *l = wgt(list);
    l->zone_a = {188, 28, 12, 200, 0}; /* its vertical bar, as its painter records it */
    l->zone_b = {0, 216, 188, 12, 0};
    move(194, 100);
    EXPECT_EQ(l->zone_a.in, 1);
    EXPECT_EQ(l->zone_b.in, 0);
    move(100, 220);
    EXPECT_EQ(l->zone_a.in, 0);
    EXPECT_EQ(l->zone_b.in, 1);
    move(300, 100); /* off the widget */
    EXPECT_EQ(l->zone_b.in, 0);
    /* the captured widget's flags stay as its drag left them */
    l->zone_a.in = 1;
    // Written by hand to stand for a thumb drag in progress. The pointer at 300,100 is off the
    // bar, and a recalculation would clear the flag; the last motion, with the capture gone, does
    // clear it.
    ctx->captured = list;
    move(300, 100);
    EXPECT_EQ(l->zone_a.in, 1);
    ctx->captured = -1;
    move(300, 110);
    EXPECT_EQ(l->zone_a.in, 0);
}
