/* selftest_input: the self test's synthesised input and its waits (see
 * selftest.h). Every event goes to the shell's router first and to the
 * toolkit only when the router did not take it, as in the event loop.
 * UI thread; the only state is the event spy of the harness's own tests. */
#include "selftest.h"

#include <cstring>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "app/app_loop.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_adjust.h"
#include "ui/ui_shell.h"

// Each wait counts its own limit from its start; a develop wait inside a preview wait also uses up
// the preview's time.
#define WAIT_LIMIT 120.0 /* seconds of a develop or preview wait */

// Null means nobody watches. The senders in this file show an event here before the router or the
// toolkit has it.
static SELFTEST_EVENT_SPY spy = nullptr;
static void *spy_user = nullptr;

// The function and its user pointer change together, and a null function ends the watching. The
// pointer is only stored, so what it points to must live as long as the spy is set.
void selftest_set_spy(SELFTEST_EVENT_SPY fn, void *user)
{
    spy = fn;
    spy_user = user;
}

static void observe(const ALLEGRO_EVENT *event)
{
    if (spy) spy(event, spy_user);
}

// The event types whose display selftest_send fills in; other events keep the display they came
// with.
static int is_mouse(unsigned int type)
{
    return type == ALLEGRO_EVENT_MOUSE_AXES || type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
           type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
}

/* Router, then the toolkit. */
static int deliver(APP_STATE *app, ALLEGRO_EVENT *event)
{
    // Ahead of the null check, so the spy sees an event even when there is no toolkit to receive
    // it.
    observe(event);
    if (!app || !app->gui) return 0;
    const int taken = ui_shell_handle_event(app, event);
    if (taken) return taken;
    // The toolkit takes a pointer it may write through, so it works on a copy and the caller's
    // event stays as the router left it.
    ALLEGRO_EVENT copy = *event;
    return q_gui_process_event(app->gui, &copy);
}

int selftest_send(APP_STATE *app, ALLEGRO_EVENT *event)
{
    if (!event) return 0;
    if (app && is_mouse(event->type)) event->mouse.display = app->display;
    return deliver(app, event);
}

// An axes event whose four deltas are all zero reports no change, so it gets dx = 1, written into
// the caller's event. A wheel notch with dz = -1 goes out as it is.
int selftest_send_mouse(APP_STATE *app, ALLEGRO_EVENT *event)
{
    if (!event) return 0;
    if (event->type == ALLEGRO_EVENT_MOUSE_AXES && event->mouse.dx == 0 && event->mouse.dy == 0 &&
        event->mouse.dz == 0 && event->mouse.dw == 0)
        event->mouse.dx = 1;
    return selftest_send(app, event);
}

// Goes past the router, for a test that has to bring the toolkit up to date on the pointer after
// router-only events.
int selftest_feed_toolkit(APP_STATE *app, ALLEGRO_EVENT *event)
{
    if (!event) return 0;
    observe(event);
    if (!app || !app->gui) return 0;
    ALLEGRO_EVENT copy = *event;
    return q_gui_process_event(app->gui, &copy);
}

// Positions are cut to whole pixels, 10.9 to 10. Presses and releases carry button 1; an axes
// event has zero deltas, so callers set dx or dz themselves.
static ALLEGRO_EVENT mouse_event(APP_STATE *app, unsigned int type, float x, float y)
{
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = type;
    e.mouse.x = (int)x;
    e.mouse.y = (int)y;
    e.mouse.display = app ? app->display : nullptr;
    if (type != ALLEGRO_EVENT_MOUSE_AXES) e.mouse.button = 1;
    return e;
}

int selftest_mouse(APP_STATE *app, unsigned int type, float x, float y)
{
    ALLEGRO_EVENT e = mouse_event(app, type, x, y);
    return deliver(app, &e);
}

int selftest_press(APP_STATE *app, float x, float y)
{
    return selftest_mouse(app, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
}

int selftest_release(APP_STATE *app, float x, float y)
{
    return selftest_mouse(app, ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
}

// Only the router is asked, so no widget reacts. 0 means that it left the event for the toolkit,
// which is how the routing test tells whose press it was.
int selftest_route_mouse(APP_STATE *app, float x, float y, unsigned int type)
{
    ALLEGRO_EVENT e = mouse_event(app, type, x, y);
    e.mouse.display = nullptr;
    observe(&e);
    return app ? ui_shell_handle_event(app, &e) : 0;
}

int selftest_hover(APP_STATE *app, float x, float y)
{
    ALLEGRO_EVENT e = mouse_event(app, ALLEGRO_EVENT_MOUSE_AXES, x, y);
    e.mouse.dx = 1;
    const int r = deliver(app, &e);
    // The shape is brought up to date here with the same event, even when the router took it, so a
    // test can read the cursor straight after the hover.
    ui_shell_update_pointer(app, &e);
    return r;
}

static ALLEGRO_EVENT key_event(int keycode, int mods)
{
    ALLEGRO_EVENT e;
    memset(&e, 0, sizeof e);
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = keycode;
    e.keyboard.modifiers = (unsigned int)mods;
    return e;
}

int selftest_key_mods(APP_STATE *app, int keycode, int mods)
{
    ALLEGRO_EVENT e = key_event(keycode, mods);
    return deliver(app, &e);
}

int selftest_key(APP_STATE *app, int keycode)
{
    return selftest_key_mods(app, keycode, 0);
}

int selftest_key_shift_right(APP_STATE *app)
{
    return selftest_key_mods(app, ALLEGRO_KEY_RIGHT, ALLEGRO_KEYMOD_SHIFT);
}

int selftest_key_home(APP_STATE *app)
{
    return selftest_key(app, ALLEGRO_KEY_HOME);
}

// Reads the binding in force now, so a rebound key is followed. A null app or an action out of
// range gives keycode 0.
static ALLEGRO_EVENT shortcut_event(APP_STATE *app, int action)
{
    int key = 0, mods = 0;
    if (app && action >= 0 && action < SHORTCUT_ACTIONS) {
        key = app->shortcuts.bindings[action].key;
        mods = app->shortcuts.bindings[action].mods;
    }
    return key_event(key, mods);
}

int selftest_shortcut(APP_STATE *app, int action)
{
    ALLEGRO_EVENT e = shortcut_event(app, action);
    observe(&e);
    if (!app || !app->gui) return 0;
    const int taken = ui_shell_handle_event(app, &e);
    // Returns the router's answer alone: 0 means it did not take the key, whatever the toolkit
    // then did with it.
    if (taken) return taken;
    ALLEGRO_EVENT copy = e;
    q_gui_process_event(app->gui, &copy);
    return 0;
}

int selftest_route_shortcut(APP_STATE *app, int action)
{
    ALLEGRO_EVENT e = shortcut_event(app, action);
    // An action without a key is neither shown to the spy nor sent.
    if (e.keyboard.keycode == 0 || !app) return 0;
    observe(&e);
    return ui_shell_handle_event(app, &e);
}

void selftest_double_click(APP_STATE *app, float x, float y)
{
    if (!app || !app->gui) return;
    const double before = app->gui->double_click_time;
    // Widened to 30 seconds so that slow work between the clicks cannot split the pair; the old
    // time is put back at the end.
    q_gui_set_double_click_time(app->gui, 30.0);
    const unsigned int types[4] = {ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP,
                                   ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, ALLEGRO_EVENT_MOUSE_BUTTON_UP};
    for (unsigned int type : types) {
        selftest_mouse(app, type, x, y);
        // Both run after each of the four events, not once at the end, so they see the states in
        // between.
        ui_adjust_tick(app);
        ui_browser_check_double_click(app);
    }
    q_gui_set_double_click_time(app->gui, before);
}

void selftest_drag(APP_STATE *app, float x0, float y0, float x1, float y1)
{
    if (!app) return;
    selftest_press(app, x0, y0);
    int px = (int)x0, py = (int)y0;
    for (int i = 1; i <= 8; i++) {
        // Eight even steps in whole pixels. From 10 to 20 they land on 11, 12, 13, 15, 16, 17, 18
        // and 20, and the deltas add up to 10.
        const int x = (int)(x0 + (x1 - x0) * (float)i / 8.0f), y = (int)(y0 + (y1 - y0) * (float)i / 8.0f);
        ALLEGRO_EVENT e = mouse_event(app, ALLEGRO_EVENT_MOUSE_AXES, (float)x, (float)y);
        e.mouse.dx = x - px;
        e.mouse.dy = y - py;
        // A drag shorter than eight pixels has steps that stay on the same pixel; dx = 1 keeps
        // them movements while the position stays true.
        if (e.mouse.dx == 0 && e.mouse.dy == 0) e.mouse.dx = 1;
        deliver(app, &e);
        px = x;
        py = y;
    }
    selftest_release(app, x1, y1);
    if (app->display) draw_frame(app);
}

/* A widget past the display's foot or head, in a window cut to the
 * display, is brought into view with the wheel over it, as the user would;
 * a notch that moves nothing ends it. */
static void wheel_into_view(APP_STATE *app, int widget)
{
    const float dh = app->gui->display_h;
    float x, y, w, h;
    for (int notch = 0; dh > 0 && notch < 100 && q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h); notch++) {
        const float mid = y + h / 2.0f;
        // The widget's middle decides. On a display 800 high, y 790 and height 40 give 810, so the
        // wheel turns by -1 with the pointer at 798; a middle above 0 and below 800 needs no
        // wheel.
        const int dz = mid >= dh ? -1 : mid < 0 ? 1 : 0;
        if (dz == 0) return;
        ALLEGRO_EVENT e = mouse_event(app, ALLEGRO_EVENT_MOUSE_AXES, x + w / 2.0f, dz < 0 ? dh - 2.0f : 1.0f);
        e.mouse.dz = dz;
        deliver(app, &e);
        if (app->display) draw_frame(app); /* the toolkit bounds the scroll as it draws */
        float y2;
        if (!q_gui_widget_screen_rect(app->gui, widget, nullptr, &y2, nullptr, nullptr) || y2 == y) return;
    }
}

// The fraction runs from the left edge, 0, to the right edge, 1, at half height. 1 means that the
// click was sent, not that the widget did anything with it.
int selftest_click_at(APP_STATE *app, int widget, float fraction)
{
    if (!app || !app->gui || widget < 0) return 0;
    if (app->display) draw_frame(app);
    wheel_into_view(app, widget);
    float x, y, w, h;
    // Read after the wheel, which may have moved the widget.
    if (!q_gui_widget_screen_rect(app->gui, widget, &x, &y, &w, &h)) return 0;
    const float px = x + fraction * w, py = y + h / 2.0f;
    selftest_press(app, px, py);
    selftest_release(app, px, py);
    if (app->display) draw_frame(app);
    return 1;
}

void selftest_confirm_click(APP_STATE *app)
{
    selftest_click_at(app, ui_confirm_ok_button(), 0.5f);
}

// ---- waits ----

int selftest_read_one(APP_STATE *app, double timeout)
{
    // -1 says nothing came in time or there is no queue, 0 that an event was dropped, 1 that a
    // job's result was handled.
    if (!app || !app->queue) return -1;
    ALLEGRO_EVENT event;
    if (!al_wait_for_event_timed(app->queue, &event, (float)timeout)) return -1;
    if (event.type != JOB_EVENT_TYPE) return 0; /* real input has no effect on a test */
    handle_job_result(app, &event);
    return 1;
}

int selftest_wait_develop(APP_STATE *app)
{
    const double end = al_get_time() + WAIT_LIMIT;
    while (app && app->queue && ui_develop_is_open() && ui_develop_state() != 2 && al_get_time() < end) {
        jobs_refresh_pools();
        selftest_read_one(app, 0.05);
    }
    // Asked afresh, since the loop also ends on the time limit, a closed photograph or a missing
    // queue.
    return ui_develop_is_open() && ui_develop_state() == 2;
}

int selftest_open_photograph(APP_STATE *app, const char *path)
{
    if (!app || !path || ui_develop_open(app, path) != 0) return -1;
    return selftest_wait_develop(app) ? 0 : -1;
}

int selftest_wait_preview(APP_STATE *app)
{
    // Taken before the develop wait, so the two share it: 100 seconds of developing leave 20 for
    // the preview.
    const double end = al_get_time() + WAIT_LIMIT;
    selftest_wait_develop(app);
    while (app && !ui_develop_idle() && al_get_time() < end) {
        jobs_refresh_pools();
        ui_develop_tick(app);
        if (app->queue)
            selftest_read_one(app, 0.02);
        else
            al_rest(0.02);
    }
    if (app && app->display) draw_frame(app);
    return ui_develop_idle();
}

void selftest_pump(APP_STATE *app)
{
    if (!app) return;
    ui_browser_tick(app);
    if (app->display) draw_frame(app);
    jobs_refresh_pools();
    // Ends at the first 10 ms without an event; dropped input keeps it going as well.
    while (selftest_read_one(app, 0.01) >= 0) {
    }
}

void selftest_wait_task(APP_STATE *app, int32_t task, double limit, char *text, size_t size)
{
    const double end = al_get_time() + limit;
    for (;;) {
        task_tick();
        jobs_refresh_pools();
        ui_export_tick(app);
        ui_shell_update_tasks_button(app);
        // Keeps the first label that says "running". The caller must hand over an empty string, as
        // text already there is left alone.
        if (text && size > 0 && !text[0] && app && app->gui) {
            const char *label = q_gui_button_get_label(app->gui, ui_shell_tasks_button());
            if (label && strstr(label, "running")) snprintf(text, size, "%s", label);
        }
        TASK_INFO info;
        // A task that can no longer be looked up ends the wait like a finished one.
        if (task_info(task, &info) != 0 || info.state == TASK_FINISHED || info.state == TASK_STOPPED) break;
        if (al_get_time() >= end) break;
        // Without a queue the read returns at once, so the rest keeps the loop from spinning.
        if (selftest_read_one(app, 0.05) < 0 && !(app && app->queue)) al_rest(0.05);
    }
    // The loop updates the button before it reads the task's state, so the end of the task may not
    // be on it yet.
    ui_shell_update_tasks_button(app);
}
