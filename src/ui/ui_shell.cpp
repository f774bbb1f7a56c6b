/* ui_shell: this build's main window and router (see ui_shell.h). UI
 * thread; file-static state. */
#include "ui_shell.h"

#include <allegro5/allegro_font.h>
#include <cstring>

#include "app/app_state.h"
#include "app/workspace.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_theme.h"

#define TOOLBAR_H 30.0f /* times the UI scale */
#define STATUS_H 22.0f
#define FILTER_H 30.0f
#define DIVIDER_W 6.0f

static const char *const COLUMN_TITLES[4] = {"folders", "thumbnails", "Photograph", "adjustments"};

static struct {
    int built;
    int toolbar, status;     /* window ids */
    int columns[4];          /* window ids */
    float x[4], w[4], y, h;  /* column rectangles of the last layout */
} shell;

/* The status strip's text: the status line, else what the browser shows. */
static void draw_status(int window_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    Q_GUI_WINDOW *win = q_gui_get_window(app->gui, window_id);
    ALLEGRO_FONT *font = app->gui->default_font;
    if (!win || !font) return;
    const char *text = app->status[0] ? app->status : ui_browser_status_text();
    float y = win->y + (win->h - (float)al_get_font_line_height(font)) / 2.0f;
    al_draw_text(font, ui_theme_current()->colours[UI_COLOUR_TEXT], win->x + 6.0f * app->ui_scale, y, 0, text);
}

static int add_strip(Q_GUI_CTX *ctx, const char *title)
{
    int id = q_gui_add_window(ctx, title, 0, 0, 100, 100);
    if (id < 0) return -1;
    q_gui_window_set_flags(ctx, id, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
    q_gui_window_set_zorder(ctx, id, Q_GUI_ZORDER_FIXED, 0);
    return id;
}

int ui_shell_build(APP_STATE *app)
{
    if (!app || !app->gui) {
        q_log(LOG_ERR, "ui_shell_build called without a GUI context");
        return -1;
    }
    if (shell.built) {
        q_log(LOG_ERR, "ui_shell_build called twice");
        return -1;
    }
    memset(&shell, 0, sizeof shell);
    shell.toolbar = add_strip(app->gui, "toolbar");
    shell.status = add_strip(app->gui, "status");
    int ok = shell.toolbar >= 0 && shell.status >= 0;
    for (int i = 0; i < 4 && ok; i++) {
        shell.columns[i] = add_strip(app->gui, COLUMN_TITLES[i]);
        ok = shell.columns[i] >= 0;
    }
    if (!ok) {
        q_log(LOG_ERR, "cannot create the shell windows");
        return -1;
    }
    q_gui_window_set_content_draw_callback(app->gui, shell.status, draw_status, app);
    if (ui_develop_init(app, shell.columns[2]) != 0) return -1;
    shell.built = 1;
    ui_shell_layout(app);
    return 0;
}

void ui_shell_layout(APP_STATE *app)
{
    if (!shell.built || !app || !app->gui || !app->display) return;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;
    const float W = (float)al_get_display_width(app->display);
    const float H = (float)al_get_display_height(app->display);
    q_gui_set_display_size(ctx, W, H);
    float hm = H - (TOOLBAR_H + STATUS_H) * s;
    if (hm < 0) hm = 0;
    q_gui_window_set_rect(ctx, shell.toolbar, 0, 0, W, TOOLBAR_H * s);
    q_gui_window_set_rect(ctx, shell.status, 0, TOOLBAR_H * s + hm, W, STATUS_H * s);

    const APP_SETTINGS *st = &app->settings;
    shell.w[0] = st->folders * W;
    shell.w[1] = (st->thumbs - st->folders) * W;
    shell.w[3] = (1.0f - st->panel) * W;
    shell.w[2] = W - shell.w[0] - shell.w[1] - shell.w[3];
    shell.x[0] = 0;
    for (int i = 1; i < 4; i++) shell.x[i] = shell.x[i - 1] + shell.w[i - 1];
    shell.y = FILTER_H * s;
    shell.h = hm - FILTER_H * s > 0 ? hm - FILTER_H * s : 0;
    const float half = DIVIDER_W * s / 2.0f;
    for (int i = 0; i < 4; i++) {
        float left = shell.x[i] + (i > 0 ? half : 0);
        float right = shell.x[i] + shell.w[i] - (i < 3 ? half : 0);
        q_gui_window_set_rect(ctx, shell.columns[i], left, TOOLBAR_H * s + shell.y, right > left ? right - left : 1,
                              shell.h > 0 ? shell.h : 1);
        if (i == 2) ui_develop_layout(app, 0, 0, right > left ? right - left : 1, shell.h > 0 ? shell.h : 1);
    }
    app->relayout = 0;
    q_gui_mark_dirty(ctx);
}

int ui_shell_column_rect(int column, float *x, float *y, float *w, float *h)
{
    if (!shell.built || column < 0 || column > 3) return -1;
    if (x) *x = shell.x[column];
    if (y) *y = shell.y;
    if (w) *w = shell.w[column];
    if (h) *h = shell.h;
    return 0;
}

/* Back from the loupe to the browser. */
static void show_browser(APP_STATE *app)
{
    if (app->view == 0) return;
    app->view = 0;
    app->relayout = 1;
    q_gui_mark_dirty(app->gui);
}

/* Workspace index of the list onto the live layout, saved half a second
 * later; an index past the list does nothing. */
static void apply_workspace(APP_STATE *app, int index)
{
    WORKSPACE w;
    if (workspace_get(&app->settings, index, &w) != 0) return;
    workspace_apply(&app->settings, &w);
    app->relayout = 1;
    app_state_mark_dirty(app);
    q_gui_mark_dirty(app->gui);
}

int ui_shell_handle_event(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    if (!app || !event || event->type != ALLEGRO_EVENT_KEY_CHAR) return 0;
    const SHORTCUTS *keys = &app->shortcuts;
    if (shortcut_event_is(keys, SHORTCUT_QUIT, event)) {
        ui_shell_request_quit(app);
        return 1;
    }
    if (shortcut_event_is(keys, SHORTCUT_CANCEL, event)) {
        show_browser(app);
        return 1;
    }
    for (int n = 1; n <= SHORTCUT_WORKSPACE_KEYS; n++) {
        if (!shortcut_event_is(keys, SHORTCUT_WORKSPACE_1 + n - 1, event)) continue;
        apply_workspace(app, n - 1);
        return 1;
    }
    if (app->view != 1) return 0;
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        if (shortcut_action_scope(i) != SHORTCUT_SCOPE_LOUPE || !shortcut_event_is(keys, i, event)) continue;
        const char *id = shortcut_action_id(i);
        if (i == SHORTCUT_BACK_TO_GRID)
            show_browser(app);
        else if (strcmp(id, "zoom-fit") == 0)
            ui_develop_zoom_fit(app);
        else if (strcmp(id, "zoom-actual") == 0)
            ui_develop_zoom_actual(app);
        else if (strcmp(id, "zoom-in") == 0 || strcmp(id, "zoom-out") == 0)
            ui_develop_zoom_step(app, strcmp(id, "zoom-in") == 0 ? 1.2f : 1.0f / 1.2f);
        return 1;
    }
    return 0;
}

void ui_shell_request_quit(APP_STATE *app)
{
    if (app) app->running = 0;
}

void ui_shell_update_pointer(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    (void)app;
    (void)event;
}

void ui_shell_refresh_status(APP_STATE *app)
{
    (void)app; /* the status strip reads the status line as it draws */
}

void ui_shell_update_tasks_button(APP_STATE *app)
{
    (void)app;
}

void ui_shell_detach_preview(APP_STATE *app, int on)
{
    (void)app;
    (void)on;
}
