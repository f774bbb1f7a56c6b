/* selftest_dialogs: every window of the window table closes the three ways
 * a user closes it (the cancel key, the cross on its title bar, its own
 * closing button), and quitting asks, stays on Cancel, leaves on Quit and
 * on a second quit, and names the export it would cancel and what is left
 * of it. A step that finds a window still open closes it directly, so one
 * failure does not spoil the next row. UI thread, after start-up; the
 * task it queues is stopped and removed, the running flag put back. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cstdio>
#include <cstring>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "app/task.h"
#include "input/shortcut.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_shell.h"

/* A relayout when one is due, then a frame. */
static void draw(APP_STATE *app)
{
    if (app->relayout) ui_shell_layout(app);
    if (app->display) draw_frame(app);
}

/* Down and up of button 1 at the centre of the rectangle. */
static void click_centre(APP_STATE *app, float x, float y, float w, float h)
{
    selftest_press(app, x + w / 2, y + h / 2);
    selftest_release(app, x + w / 2, y + h / 2);
}

static void close_directly(APP_STATE *app, int window)
{
    if (window >= 0) q_gui_close_window(app->gui, window);
}

/* Opens the row's window again after a step left it closed: whether it
 * is open. */
static int reopen(APP_STATE *app, const SELFTEST_WINDOW *row)
{
    if (!row->is_open(app)) row->open(app);
    draw(app);
    return row->is_open(app);
}

int selftest_dialogs_row(APP_STATE *app, const SELFTEST_WINDOW *row)
{
    row->open(app);
    draw(app);
    if (!row->is_open(app)) {
        printf("  %-14s did not open\n", row->name);
        return -1;
    }
    int failed = 0;

    /* the cancel key */
    int window = row->window(app);
    selftest_shortcut(app, SHORTCUT_CANCEL);
    if (row->is_open(app)) {
        printf("  %-14s FAIL: Escape does not close it\n", row->name);
        failed++;
        close_directly(app, window);
    }

    /* the cross */
    reopen(app, row);
    window = row->window(app);
    float x, y, w, h;
    if (!q_gui_window_button_rect(app->gui, window, Q_GUI_TB_CLOSE, &x, &y, &w, &h)) {
        printf("  %-14s FAIL: no close button on its title bar\n", row->name);
        failed++;
    } else {
        click_centre(app, x, y, w, h);
        if (row->is_open(app)) {
            printf("  %-14s FAIL: the cross at %.0f,%.0f does not close it\n", row->name, x, y);
            failed++;
        }
    }

    /* its own button */
    close_directly(app, window);
    reopen(app, row);
    window = row->window(app);
    const int button = q_gui_window_find_button(app->gui, window, row->close_label);
    if (button < 0) {
        printf("  %-14s FAIL: no button labelled %s\n", row->name, row->close_label);
        failed++;
    } else if (!selftest_click_at(app, button, 0.5f)) { /* brought into view with the wheel first */
        printf("  %-14s FAIL: its %s button has no rectangle\n", row->name, row->close_label);
        failed++;
    } else {
        if (row->is_open(app)) {
            printf("  %-14s FAIL: its %s button does not close it\n", row->name, row->close_label);
            failed++;
        }
    }
    close_directly(app, window);
    draw(app);
    printf("  %-14s closes by Escape, by the cross and by %s\n", row->name, row->close_label);
    return failed;
}

/* Presses the confirm window's button at its centre (nothing when it has
 * no rectangle). */
static void press_button(APP_STATE *app, int button)
{
    float x, y, w, h;
    if (button >= 0 && q_gui_widget_screen_rect(app->gui, button, &x, &y, &w, &h)) click_centre(app, x, y, w, h);
}

static int check_quit(APP_STATE *app)
{
    const char *name = "Quit";
    int failed = 0;
    app->running = 1;
    ui_shell_request_quit(app);
    draw(app);
    if (!ui_confirm_is_open(app)) {
        printf("  %-14s FAIL: quitting must ask\n", name);
        failed++;
    }
    app->running = 1;
    press_button(app, q_gui_window_find_button(app->gui, ui_confirm_window(), "Cancel"));
    if (!app->running) {
        printf("  %-14s FAIL: Cancel must not leave\n", name);
        failed++;
    }
    app->running = 1;
    ui_shell_request_quit(app);
    draw(app);
    press_button(app, ui_confirm_ok_button());
    if (app->running) {
        printf("  %-14s FAIL: the Quit button must leave\n", name);
        failed++;
    }
    ui_confirm_hide(app);
    app->running = 1;
    ui_shell_request_quit(app);
    ui_shell_request_quit(app);
    if (app->running || ui_confirm_is_open(app)) {
        printf("  %-14s FAIL: a second quit must answer the first\n", name);
        failed++;
    }
    ui_confirm_hide(app);
    app->running = 1;
    printf("  %-14s asks, stays on Cancel, leaves on Quit and on a second quit\n", name);
    return failed;
}

/* The quit question with an export of 40 photographs queued. */
static int check_quit_question(APP_STATE *app)
{
    const char *name = "Quit";
    int failed = 0;
    const int32_t task = task_create(TASK_EXPORT, "The quit question's test");
    for (int i = 0; task >= 0 && i < 40; i++) task_add_file(task, "/nowhere/photograph.CR3", nullptr);
    ui_shell_request_quit(app);
    draw(app);
    const char *lines[2];
    for (int i = 0; i < 2; i++) {
        lines[i] = q_gui_label_get_text(app->gui, ui_confirm_line_label(i));
        if (!lines[i]) lines[i] = "";
    }
    printf("  %-14s with an export queued: \"%s\" / \"%s\"\n", name, lines[0], lines[1]);
    if (!strstr(lines[0], "cancels an export") || !strstr(lines[1], "40 photographs")) {
        printf("  %-14s FAIL: the question must name the export it cancels, and what is left of it\n", name);
        failed++;
    }
    ALLEGRO_FONT *font = app->font ? app->font : app->gui->default_font;
    for (int i = 0; font && i < 2; i++) {
        const Q_GUI_WIDGET *label = q_gui_get_widget(app->gui, ui_confirm_line_label(i));
        if (!label || !lines[i][0]) continue;
        const int width = al_get_text_width(font, lines[i]);
        if ((float)width > label->w) {
            printf("  %-14s FAIL: \"%s\" is %d pixels in a label of %.0f\n", name, lines[i], width, label->w);
            failed++;
        }
    }
    ui_confirm_hide(app);
    if (task >= 0) task_stop(task);
    task_remove_finished();
    ui_shell_update_tasks_button(app);
    app->running = 1;
    return failed;
}

int selftest_dialogs(APP_STATE *app)
{
    if (!app || !app->gui || !app->display) {
        printf("dialogs: FAILED, there is no display\n");
        return 1;
    }
    ui_browser_tick(app);
    selftest_wait_develop(app);
    ui_shell_layout(app);
    ui_browser_copy_all_settings(app);
    int count = 0;
    const SELFTEST_WINDOW *rows = selftest_windows(&count);
    int failed = 0;
    for (int i = 0; i < count; i++) {
        const int r = selftest_dialogs_row(app, &rows[i]);
        failed += r < 0 ? 1 : r;
    }
    failed += check_quit(app);
    failed += check_quit_question(app);
    draw(app);
    printf("dialogs: %s\n", failed ? "FAILED" : "ok");
    fflush(stdout);
    return failed ? 1 : 0;
}
