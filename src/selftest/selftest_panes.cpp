/* selftest_panes: the panes behave. The folder shows its photograph; a
 * press at the photograph column's edge leaves the photograph as it was; a
 * detach and a re-attach put it back in its column; the grid shows its
 * scrollbar only when it needs one and the wheel scrolls it; the windows
 * over the columns get their presses and close by Escape; with the local
 * tool on, the panel's Remove button is not taken by the photograph; a
 * curve drag that leaves the editor stays with it; a press over the
 * photograph while the ratio list is open goes to the list. UI thread,
 * after start-up; it puts back the open edit, the tools, the zoom and the
 * attached photograph. */
#include <cstdio>
#include <cstring>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop.h"
#include "ui/ui_develop.h"
#include "ui/ui_output.h"
#include "ui/ui_shell.h"
#include "ui/ui_tasks.h"

static int fail(const char *text)
{
    printf("  FAIL: %s\n", text);
    return 1;
}

static const char *file_name(const char *path)
{
    const char *slash = path ? strrchr(path, '/') : nullptr;
    return slash ? slash + 1 : path;
}

/* A window the test opens over the columns. */
struct OVER_WINDOW {
    const char *name;
    void (*open)(APP_STATE *app);
    int (*window)(void);
    void (*hide)(APP_STATE *app);
};

static int sheet_window(void)
{
    return ui_output_window(0);
}

static int gallery_window(void)
{
    return ui_output_window(1);
}

static const OVER_WINDOW OVER[] = {
    {"the contact sheet", ui_output_show_sheet, sheet_window, ui_output_hide},
    {"the web gallery", ui_output_show_gallery, gallery_window, ui_output_hide},
    {"the task window", ui_tasks_show, ui_tasks_window, ui_tasks_hide},
};

static int over_is_open(APP_STATE *app, const OVER_WINDOW *o)
{
    const int id = o->window();
    return id >= 0 && q_gui_window_is_open(app->gui, id);
}

/* Step 7: each window takes a press at its centre and closes by the cancel
 * key. */
static int windows_over_columns(APP_STATE *app)
{
    int failed = 0;
    const int cancel = shortcut_action_find("cancel");
    for (const OVER_WINDOW &o : OVER) {
        o.open(app);
        draw_frame(app);
        const Q_GUI_WINDOW *win = q_gui_get_window(app->gui, o.window());
        char text[96];
        if (!over_is_open(app, &o)) {
            snprintf(text, sizeof text, "%s would not open", o.name);
            failed += fail(text);
            continue;
        }
        if (!win) {
            snprintf(text, sizeof text, "%s has no window", o.name);
            failed += fail(text);
            o.hide(app);
            continue;
        }
        const float cx = win->x + win->w / 2, cy = win->y + win->h / 2;
        if (selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN)) {
            snprintf(text, sizeof text, "a column took a press meant for %s", o.name);
            failed += fail(text);
        } else {
            printf("panes: a press at %.0f,%.0f reaches %s\n", cx, cy, o.name);
        }
        selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
        selftest_route_shortcut(app, cancel);
        if (over_is_open(app, &o)) {
            snprintf(text, sizeof text, "Escape must close %s", o.name);
            failed += fail(text);
            o.hide(app);
        }
    }
    return failed;
}

/* Step 8: with the local tool on, a press on the panel's Remove button is
 * the panel's and adds no correction. */
static int local_tool(APP_STATE *app)
{
    int failed = 0;
    ui_adjust_open_section(app, selftest_section_titled("Local"));
    ui_develop_set_spot_mode(app, 1, 0);
    ui_develop_zoom_actual(app);
    ui_shell_layout(app);
    draw_frame(app);
    const EDIT_PARAMS *edit = ui_develop_edit();
    const int before = edit ? edit->layer_count : 0;
    float x, y, w, h;
    const int remove = ui_adjust_spot_remove_button();
    if (remove >= 0 && q_gui_widget_screen_rect(app->gui, remove, &x, &y, &w, &h) && w > 0 && h > 0) {
        const float cx = x + w / 2, cy = y + h / 2;
        selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN);
        const int route = ui_shell_event_route();
        printf("panes: with the local tool on, a press on Remove at %.0f,%.0f went to %s\n", x, y,
               selftest_route_name(route));
        if (route != SHELL_ROUTE_TOOLKIT) failed += fail("the photograph took a press meant for the panel");
        selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
        edit = ui_develop_edit();
        if ((edit ? edit->layer_count : 0) != before)
            failed += fail("a press on the panel added a correction to the photograph");
    } else {
        printf("panes: SKIP the panel check, the Remove button has no rectangle\n");
    }
    ui_develop_set_spot_mode(app, 0, 0);
    ui_adjust_open_section(app, 0);
    ui_develop_zoom_fit(app);
    ui_shell_layout(app);
    return failed;
}

/* Step 9: a point pressed in the curve editor and dragged off it stays the
 * editor's until the release. */
static int curve_drag(APP_STATE *app)
{
    ui_adjust_open_section(app, selftest_section_titled("Curve"));
    ui_shell_layout(app);
    draw_frame(app);
    const int curve = ui_adjust_curve_widget();
    const EDIT_PARAMS *edit = ui_develop_edit();
    float x, y, w = 0, h = 0;
    if (curve < 0 || !edit || !q_gui_widget_screen_rect(app->gui, curve, &x, &y, &w, &h) || w <= 0) {
        printf("panes: SKIP the curve check, the editor has no rectangle\n");
        return 0;
    }
    const EDIT_PARAMS saved = *edit;
    const float cx = x + w / 2, cy = y + h / 2, ox = x - w / 2, oy = cy - h / 4;
    selftest_mouse_route(app, cx, cy, ALLEGRO_EVENT_MOUSE_AXES);
    selftest_mouse_route(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN);
    const int route = selftest_mouse_route(app, ox, oy, ALLEGRO_EVENT_MOUSE_AXES);
    selftest_mouse_route(app, ox, oy, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
    edit = ui_develop_edit();
    const EDIT_CURVE *master = edit ? &edit->curves[0] : nullptr;
    const int count = master ? master->count : 0;
    const float px = count >= 2 ? master->x[1] : 0.0f, py = count >= 2 ? master->y[1] : 0.0f;
    printf("panes: a curve drag off the editor went to %s; the curve has %d point(s), the middle one at %.2f,%.2f\n",
           selftest_route_name(route), count, px, py);
    int failed = 0;
    if (route != SHELL_ROUTE_CURVE) failed += fail("the drag was not left to the editor");
    if (ui_adjust_curve_dragging(app)) failed += fail("the release did not end the drag");
    if (count != 3 || py < 0.7f) failed += fail("the press did not add a point or the drag did not carry it");
    ui_develop_apply(app, &saved, 0);
    ui_adjust_refresh(app);
    return failed;
}

/* Step 10: while the ratio list is open a press over the photograph is
 * the list's. */
static int ratio_list(APP_STATE *app, float px, float py, float pw, float ph)
{
    int failed = 0;
    ui_adjust_open_section(app, 0);
    ui_shell_layout(app);
    ui_develop_set_crop_mode(app, 1);
    ui_shell_layout(app);
    draw_frame(app);
    const int chooser = ui_crop_aspect_combo();
    float x, y, w = 0, h = 0;
    if (chooser < 0 || !q_gui_widget_screen_rect(app->gui, chooser, &x, &y, &w, &h) || w <= 0 || h <= 0) {
        failed += fail("the ratio chooser has no rectangle");
    } else {
        selftest_click_at(app, chooser, 0.5f);
        if (q_gui_menu_is_open(app->gui)) {
            printf("panes: the ratio list is open\n");
            const float cx = px + pw / 2, cy = py + ph / 2;
            if (selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN))
                failed += fail("a column took a press while the ratio list was open");
            selftest_route_mouse(app, cx, cy, ALLEGRO_EVENT_MOUSE_BUTTON_UP);
            /* the list closes by its own Escape */
            ALLEGRO_EVENT e;
            memset(&e, 0, sizeof e);
            e.type = ALLEGRO_EVENT_KEY_CHAR;
            e.keyboard.keycode = ALLEGRO_KEY_ESCAPE;
            selftest_feed_toolkit(app, &e);
        } else {
            failed += fail("a press on the ratio chooser must open its list");
        }
    }
    ui_develop_set_crop_mode(app, 0);
    ui_shell_layout(app);
    return failed;
}

int selftest_panes(APP_STATE *app)
{
    APP_SETTINGS *st = &app->settings;
    st->fold_folders = st->fold_thumbs = st->fold_panel = 0;
    ui_shell_layout(app);
    ui_browser_tick(app);
    selftest_wait_develop(app);
    printf("panes: the folder opened %s\n", ui_develop_is_open() ? file_name(ui_develop_path()) : "nothing");
    if (!selftest_ensure_photograph(app)) {
        fail("opening a folder must show the frame the cursor is on");
        printf("panes: FAILED\n");
        return 1;
    }
    ui_shell_layout(app);
    float px, py, pw, ph;
    if (!selftest_photo_column(app, &px, &py, &pw, &ph)) {
        fail("the preview column has no rectangle");
        printf("panes: FAILED\n");
        return 1;
    }
    int failed = 0;

    /* a press at the column's edge */
    const uint32_t first = selftest_preview_hash(app);
    selftest_press(app, px, py + ph / 2);
    selftest_release(app, px, py + ph / 2);
    const uint32_t after = selftest_preview_hash(app);
    printf("panes: preview %lu before the press, %lu after\n", (unsigned long)first, (unsigned long)after);
    if (first == 0) failed += fail("the preview column could not be read");
    if (first != after) failed += fail("a press that reached the toolkit covered the photograph");

    /* a detach and a re-attach */
    if (!ui_shell_preview_detached(app)) {
        ui_shell_detach_preview(app, 1);
        ui_shell_layout(app);
    }
    if (ui_shell_preview_detached(app)) {
        ui_shell_detach_preview(app, 0);
        ui_shell_layout(app);
        const uint32_t back = selftest_preview_hash(app);
        printf("panes: preview %lu after a detach and a re-attach\n", (unsigned long)back);
        if (back != first) failed += fail("the photograph did not come back to its column");
    } else {
        printf("panes: SKIP the detach check, no second window could be made\n");
    }
    ui_shell_detach_preview(app, 0);
    ui_shell_layout(app);

    /* the grid's scrollbar */
    ui_browser_layout(app, 0, 0, 3000, 1200);
    draw_frame(app);
    const int roomy = ui_browser_grid_has_scrollbar();
    ui_browser_layout(app, 0, 0, 400, 40);
    draw_frame(app);
    const int cramped = ui_browser_grid_has_scrollbar();
    printf("panes: the grid's bar is %s with room and %s without\n", roomy ? "showing" : "hidden",
           cramped ? "showing" : "hidden");
    if (roomy) failed += fail("a grid that fits must not show a scrollbar");
    if (!cramped) failed += fail("a grid taller than its column must show a scrollbar");

    /* the wheel */
    float gx, gy, gw, gh;
    ui_browser_grid_rect(&gx, &gy, &gw, &gh);
    ALLEGRO_EVENT wheel;
    memset(&wheel, 0, sizeof wheel);
    wheel.type = ALLEGRO_EVENT_MOUSE_AXES;
    wheel.mouse.x = (int)(gx + gw / 2);
    wheel.mouse.y = (int)(gy + gh / 2);
    wheel.mouse.dz = -3;
    selftest_send_mouse(app, &wheel);
    const float scroll = ui_browser_grid_scroll();
    printf("panes: three notches of the wheel moved the grid to %.0f\n", scroll);
    if (scroll <= 0) failed += fail("the wheel must scroll the grid");
    ui_shell_layout(app);

    failed += windows_over_columns(app);
    failed += local_tool(app);
    failed += curve_drag(app);
    failed += ratio_list(app, px, py, pw, ph);
    printf("panes: %s\n", failed ? "FAILED" : "ok");
    return failed != 0;
}
