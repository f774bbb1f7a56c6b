/* The fixture of the headless event tests: Allegro events synthesised as
 * Allegro delivers them (mouse, keys, display events, for the main display
 * or a stand-in native display that no Allegro call ever touches), routed
 * through q_gui_process_event, with the cursor calls counted instead of
 * made and recording hooks a test can put in the place of a widget kind's,
 * each call written to a journal as "hook widget" with what it was given. */
#ifndef VELT_GUI_EVENT_TEST_H
#define VELT_GUI_EVENT_TEST_H

#include <string>
#include <vector>

#include "gui_test.h"

/* What the recording hooks were called with, in order. */
inline std::vector<std::string> journal;
// A point such as x 12, y 8.5 with origin 10,0 on widget 4 becomes "press 4 at 12,8.5 origin
// 10,0": %g drops trailing zeros, so tests can compare the entry as exact text.
inline std::string jot_point(const char *what, int id, const Q_GUI_POINTER *p)
{
    char line[160];
    snprintf(line, sizeof line, "%s %d at %g,%g origin %g,%g", what, id, p->x, p->y, p->ox, p->oy);
    return line;
}
inline std::string jot(const char *what, int id)
{
    return std::string(what) + " " + std::to_string(id);
}

/* Answers of the recording hooks, set by the tests. */
inline int hook_press_to_window = 0; /* press: the press goes on to the window */
// Unlike the list answers below, the wheel and key answers start at 1, so a recording widget
// consumes these events unless a test sets 0.
inline int hook_wheel_takes = 1;
inline int hook_key_takes = 1;
inline int hook_list_takes = 0;       /* list_wheel, list_key */
inline int hook_list_mouse_takes = 0; /* list_mouse */
inline int hook_cursor = 0;          /* cursor: this system cursor over the widget */
inline int hook_binding_key = -1;    /* binding: the key code bound */
inline int hook_binding_scope = -1;  /* -1 unscoped, else the widget id of the scope */
// Stays -1 until rec::binding is asked about hook_binding_key itself; a query for another key
// returns before storing.
inline int hook_binding_mods = -1;   /* the modifiers the binding was last asked about */

namespace rec {
// Leaves no journal entry, as do unhover and binding, so a test that compares the whole journal
// need not expect these calls.
inline int cursor(const Q_GUI_WIDGET *, float, float, float, float)
{
    return hook_cursor;
}
inline void unhover(Q_GUI_WIDGET *) {}
inline void motion(Q_GUI_CTX *, Q_GUI_WIDGET *w, const Q_GUI_POINTER *p)
{
    journal.push_back(jot_point("motion", w->id, p));
}
// The state is written as it stands at the moment of the call. press records it as well, so a test
// can see whether routing changed the state between the two hooks.
inline void pre_press(Q_GUI_CTX *, Q_GUI_WIDGET *w, const Q_GUI_POINTER *p)
{
    journal.push_back(jot_point("pre_press", w->id, p) + " state " + std::to_string(w->state));
}
inline int press(Q_GUI_CTX *, Q_GUI_WIDGET *w, const Q_GUI_POINTER *p)
{
    journal.push_back(jot_point("press", w->id, p) + " state " + std::to_string(w->state));
    return hook_press_to_window;
}
inline void right_press(Q_GUI_CTX *, Q_GUI_WIDGET *w, const Q_GUI_POINTER *p)
{
    journal.push_back(jot_point("right_press", w->id, p));
}
inline void drag(Q_GUI_CTX *, Q_GUI_WIDGET *w, const Q_GUI_POINTER *p)
{
    journal.push_back(jot_point("drag", w->id, p));
}
// Returns 1 whatever the value of taken, which shows up in the journal as a trailing " taken".
inline int release(Q_GUI_CTX *, Q_GUI_WIDGET *w, const Q_GUI_POINTER *p, int taken)
{
    journal.push_back(jot_point("release", w->id, p) + (taken ? " taken" : ""));
    return 1;
}
// Receives the id instead of the widget, so the entry is written without touching a widget record.
inline void after_release(Q_GUI_CTX *, int id)
{
    journal.push_back(jot("after_release", id));
}
inline void capture_drag(Q_GUI_CTX *, Q_GUI_WIDGET *w, const Q_GUI_POINTER *p)
{
    journal.push_back(jot_point("capture_drag", w->id, p) + " state " + std::to_string(w->state));
}
inline void capture_end(Q_GUI_CTX *, Q_GUI_WIDGET *w)
{
    journal.push_back(jot("capture_end", w->id));
}
// The pointer position is not recorded; one notch down on widget 5 reads "wheel 5 -1,0", dz before
// dw.
inline int wheel(Q_GUI_CTX *, Q_GUI_WIDGET *w, const Q_GUI_POINTER *, int dz, int dw)
{
    journal.push_back(jot("wheel", w->id) + " " + std::to_string(dz) + "," + std::to_string(dw));
    return hook_wheel_takes;
}
inline int key(Q_GUI_CTX *, Q_GUI_WIDGET *w, const ALLEGRO_EVENT *ev)
{
    journal.push_back(jot("key", w->id) + " " + std::to_string(ev->keyboard.keycode));
    return hook_key_takes;
}
// Answers 0 for no match, 1 for an unscoped binding and 2 for a scoped one whose widget has the
// focus. With scope 7, focused 7 gives 2 and focused 3 gives 0; with scope -1 any focus gives 1.
inline int binding(const Q_GUI_WIDGET *w, int keycode, int mods, int focused)
{
    if (keycode != hook_binding_key) return 0;
    (void)w;
    // The modifiers are stored, not compared, and this happens before the scope test, so they are
    // kept even when the answer is 0.
    hook_binding_mods = mods;
    return hook_binding_scope < 0 ? 1 : focused == hook_binding_scope ? 2 : 0;
}
inline void activate(Q_GUI_CTX *, Q_GUI_WIDGET *w)
{
    journal.push_back(jot("activate", w->id));
}
inline int copy(Q_GUI_CTX *, Q_GUI_WIDGET *w)
{
    journal.push_back(jot("copy", w->id));
    return 1;
}
inline int select_all(Q_GUI_CTX *, Q_GUI_WIDGET *w)
{
    journal.push_back(jot("select_all", w->id));
    return 1;
}
inline void paste_primary(Q_GUI_CTX *, Q_GUI_WIDGET *w)
{
    journal.push_back(jot("paste_primary", w->id));
}
inline void double_click(Q_GUI_CTX *, Q_GUI_WIDGET *w)
{
    journal.push_back(jot("double_click", w->id));
}
inline int list_mouse(Q_GUI_CTX *, Q_GUI_WIDGET *w, const Q_GUI_POINTER *p)
{
    journal.push_back(jot_point("list_mouse", w->id, p));
    return hook_list_mouse_takes;
}
// Shares hook_list_takes with list_key, so a test cannot make one take its event and the other
// refuse within the same setting.
inline int list_wheel(Q_GUI_CTX *, Q_GUI_WIDGET *w, int dz)
{
    journal.push_back(jot("list_wheel", w->id) + " " + std::to_string(dz));
    return hook_list_takes;
}
inline int list_key(Q_GUI_CTX *, Q_GUI_WIDGET *w, const ALLEGRO_EVENT *ev)
{
    journal.push_back(jot("list_key", w->id) + " " + std::to_string(ev->keyboard.keycode));
    return hook_list_takes;
}
} // namespace rec

/* Every hook recording. */
inline const Q_GUI_KIND_EVENTS RECORDING = {
    .hit = NULL,
    .cursor = rec::cursor,
    .takes_focus = NULL,
    .unhover = rec::unhover,
    .motion = rec::motion,
    .pre_press = rec::pre_press,
    .press = rec::press,
    .right_press = rec::right_press,
    .drag = rec::drag,
    .release = rec::release,
    .after_release = rec::after_release,
    .capture_drag = rec::capture_drag,
    .capture_end = rec::capture_end,
    .wheel = rec::wheel,
    .key = rec::key,
    .key_passes = NULL,
    .binding = rec::binding,
    .activate = rec::activate,
    .copy = rec::copy,
    .select_all = rec::select_all,
    .paste_primary = rec::paste_primary,
    .double_click = rec::double_click,
    .list_mouse = rec::list_mouse,
    .list_wheel = rec::list_wheel,
    .list_key = rec::list_key,
};

// Counts system and custom cursor calls together, while cursor_last changes for system cursors
// only; after a custom one it still holds the previous system id.
inline int cursor_calls = 0;
inline int cursor_last = 0;
inline bool count_cursor(ALLEGRO_DISPLAY *, ALLEGRO_SYSTEM_MOUSE_CURSOR id)
{
    cursor_calls++;
    cursor_last = (int)id;
    return true;
}
inline bool count_custom_cursor(ALLEGRO_DISPLAY *, ALLEGRO_MOUSE_CURSOR *)
{
    cursor_calls++;
    return true;
}

// Hook tables, cursor calls and the recording globals outlive a single test, so SetUp saves or
// resets them and TearDown puts the hooks back. A test may therefore swap in RECORDING for a kind
// without affecting the next test.
class GuiEventTest : public GuiTest {
protected:
    void SetUp() override
    {
        // The base creates ctx, which the display size call below needs.
        GuiTest::SetUp();
        // Must run before a test replaces any hooks, or the replacement would be saved as the
        // original.
        for (int k = 1; k <= Q_GUI_KIND_COUNT; k++) saved_hooks[k] = _kind_events(k);
        _q_gui_set_cursor_calls(count_cursor, count_custom_cursor);
        q_gui_set_display_size(ctx, 1280, 800);
        journal.clear();
        hook_press_to_window = 0;
        hook_wheel_takes = 1;
        hook_key_takes = 1;
        hook_list_takes = 0;
        hook_list_mouse_takes = 0;
        hook_cursor = 0;
        hook_binding_key = -1;
        hook_binding_scope = -1;
        hook_binding_mods = -1;
        cursor_calls = cursor_last = 0;
    }
    void TearDown() override
    {
        // Every kind is restored, changed or not, so a test need not track which ones it replaced.
        for (int k = 1; k <= Q_GUI_KIND_COUNT; k++) _q_gui_set_kind_events(k, saved_hooks[k]);
        /* stand-in native displays must never reach Allegro */
        if (ctx)
            list_foreach(ctx->windows, node) ((Q_GUI_WINDOW *)node->ptr)->native_display = NULL;
        _q_gui_set_cursor_calls(NULL, NULL);
        // Comes last because the base destroys ctx, whose windows the loop above still walks.
        GuiTest::TearDown();
    }

    Q_GUI_WINDOW *win(int id) { return q_gui_get_window(ctx, id); }
    Q_GUI_WIDGET *wgt(int id) { return q_gui_get_widget(ctx, id); }
    /* Window ids from the bottom of the z-order to the top. */
    std::vector<int> order()
    {
        std::vector<int> ids;
        list_foreach(ctx->windows, node) ids.push_back(((Q_GUI_WINDOW *)node->ptr)->id);
        return ids;
    }

    static ALLEGRO_EVENT mouse_event(int type, int x, int y, int button, int dz, ALLEGRO_DISPLAY *d)
    {
        ALLEGRO_EVENT ev;
        // Zeroing leaves dx, dy and dw at 0 unless a caller fills them in, as move does.
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.x = x;
        ev.mouse.y = y;
        ev.mouse.dz = dz;
        // Allegro's z is the accumulated wheel position; here it equals this event's step, as if
        // the wheel had started at 0.
        ev.mouse.z = dz;
        ev.mouse.button = (unsigned)button;
        ev.mouse.display = d;
        return ev;
    }
    int send(const ALLEGRO_EVENT &ev) { return q_gui_process_event(ctx, &ev); }
    /* Pointer events; d is the display (NULL: the main display's events
     * carry none in these tests). */
    int move(int x, int y, ALLEGRO_DISPLAY *d = nullptr)
    {
        // The deltas are measured from the last move or press: after press(10, 10), move(25, 12)
        // carries dx 15 and dy 2. The first move of a test counts from 0,0.
        ALLEGRO_EVENT ev = mouse_event(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, 0, d);
        ev.mouse.dx = x - last_x;
        ev.mouse.dy = y - last_y;
        last_x = x;
        last_y = y;
        return send(ev);
    }
    // An axes event with dz set and no dx or dy. It leaves last_x and last_y alone, so the next
    // move is not measured from here.
    int wheel(int x, int y, int dz, ALLEGRO_DISPLAY *d = nullptr)
    {
        return send(mouse_event(ALLEGRO_EVENT_MOUSE_AXES, x, y, 0, dz, d));
    }
    int press(int x, int y, int button = 1, ALLEGRO_DISPLAY *d = nullptr)
    {
        // The pointer jumps here without an axes event, so no motion is routed before the press; a
        // test that needs hovering first calls move.
        last_x = x;
        last_y = y;
        return send(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, button, 0, d));
    }
    // Does not update last_x and last_y, so a release away from the last move does not shift the
    // next move's deltas.
    int release(int x, int y, int button = 1, ALLEGRO_DISPLAY *d = nullptr)
    {
        return send(mouse_event(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, button, 0, d));
    }
    /* Press, move and release with the left button. */
    void drag(int x0, int y0, int x1, int y1)
    {
        press(x0, y0);
        // A single step covers the whole distance, and the three results are dropped; a test that
        // checks them sends the events itself.
        move(x1, y1);
        release(x1, y1);
    }
    // The modifiers are set for key-down events too, which key binding tests rely on. unichar
    // stays 0, so a caller that types text must set it before sending.
    static ALLEGRO_EVENT key_event(int type, int keycode, unsigned mods, ALLEGRO_DISPLAY *d = nullptr)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.keyboard.keycode = keycode;
        ev.keyboard.modifiers = mods;
        ev.keyboard.display = d;
        return ev;
    }
    // Sends the key-down alone, with no key-char or key-up after it.
    int key_down(int keycode, unsigned mods = 0) { return send(key_event(ALLEGRO_EVENT_KEY_DOWN, keycode, mods)); }
    int key_char(int keycode, unsigned mods = 0) { return send(key_event(ALLEGRO_EVENT_KEY_CHAR, keycode, mods)); }
    static ALLEGRO_EVENT display_event(int type, ALLEGRO_DISPLAY *d)
    {
        ALLEGRO_EVENT ev;
        memset(&ev, 0, sizeof ev);
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.display.source = d;
        return ev;
    }

    int last_x = 0, last_y = 0;
    // Kinds are numbered from 1, hence the extra slot; index 0 stays NULL and is never restored.
    const Q_GUI_KIND_EVENTS *saved_hooks[Q_GUI_KIND_COUNT + 1] = {};
};

#endif
