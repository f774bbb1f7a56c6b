/* selftest_clipping: every window of the interface opened in turn and
 * judged by the layout checker (selftest_clip_check): a widget past its
 * window, a button, checkbox or label whose text has no room, a slider
 * readout cut by the window's edge, and, in the Image stack dialog, a
 * combo entry wider than its box. The main window is judged as it stands,
 * with the crop tool on and with the adjustment column at its narrowest.
 *
 * The adjustment panel is a window of its own beside the content window
 * (it scrolls apart from it); it is judged with the content window under
 * the content window's name.
 *
 * It leaves the About, Settings and Plugins windows open, the dialogs it
 * opened closed, the choice cleared, the tasks it made removed and the
 * column dividers where they were. UI thread, after start-up; prints
 * "clipping: ..." lines and returns 0 (no widget clipped) or 1. */
#include "selftest.h"

#include <cstdio>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "app/task.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_crop.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_output.h"
#include "ui/ui_paste.h"
#include "ui/ui_shell.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_timelapse.h"

namespace {

/* The content window and the panel beside it, under one name; the panel
 * with every section open, so that each of its controls is judged, and
 * then with the sections as they were. */
int check_content(APP_STATE *app, const char *name)
{
    int problems = selftest_clip_check(app, ui_shell_window_id(1), name);
    if (!ui_adjust_is_shown() || ui_adjust_window() < 0) return problems;
    const int open = ui_adjust_open_sections();
    ui_adjust_set_open_sections(app, (1 << ui_adjust_section_count()) - 1);
    ui_shell_layout(app);
    draw_frame(app);
    problems += selftest_clip_check(app, ui_adjust_window(), name);
    ui_adjust_set_open_sections(app, open);
    ui_shell_layout(app);
    draw_frame(app);
    return problems;
}

/* Opens a window, draws, judges it, and closes it when close is given. */
int check_window(APP_STATE *app, const char *name, void (*open)(APP_STATE *), int (*window)(void),
                 void (*close)(APP_STATE *))
{
    open(app);
    draw_frame(app);
    const int problems = selftest_clip_check(app, window(), name);
    if (close) close(app);
    return problems;
}

int about_window(void)
{
    return ui_shell_window_id(3);
}

int settings_window(void)
{
    return ui_shell_window_id(4);
}

int plugins_window(void)
{
    return ui_shell_window_id(5);
}

int sheet_window(void)
{
    return ui_output_window(0);
}

int gallery_window(void)
{
    return ui_output_window(1);
}

void open_paste(APP_STATE *app)
{
    ui_browser_copy_all_settings(app);
    ui_paste_show_copy(app);
}

/* The Timelapse and Image stack dialogs on every frame shown; the stack's
 * combo entries are judged too, in each of its four modes and with
 * drizzle. */
int check_frame_dialogs(APP_STATE *app)
{
    ui_browser_choose_all(app, 1);
    if (ui_browser_chosen_count() < 2) {
        printf("clipping: fewer than two frames in the grid, the timelapse and image stack dialogs are not "
               "checked\n");
        return 0;
    }
    int problems = check_window(app, "timelapse", ui_timelapse_show, ui_timelapse_window, ui_timelapse_hide);
    ui_stack_show(app);
    selftest_set_combo_check(1);
    for (int mode = 0; mode < 4; mode++) {
        ui_stack_set_mode(app, mode);
        draw_frame(app);
        problems += selftest_clip_check(app, ui_stack_window(), "image stack");
    }
    ui_stack_set_drizzle(app, 2, 2, 80, 0, 2, nullptr);
    draw_frame(app);
    problems += selftest_clip_check(app, ui_stack_window(), "image stack, drizzle");
    selftest_set_combo_check(0);
    ui_stack_set_mode(app, app->settings.stack.mode);
    ui_stack_hide(app);
    return problems;
}

/* The Tasks window over three tasks: one paused with 128 photographs to
 * go, one running, one stopped. */
int check_tasks(APP_STATE *app)
{
    const int32_t exporting = task_create(TASK_EXPORT, "JPEG into Photographs");
    for (int i = 0; i < 128 && exporting >= 0; i++) task_add_file(exporting, "/some/photograph.CR3", nullptr);
    const int32_t gallery = task_create(TASK_GALLERY, "Holiday, the long one");
    if (gallery >= 0) task_add_file(gallery, "/some/folder", nullptr);
    const int32_t cache = task_create(TASK_CACHE, "Building cache");
    if (cache >= 0) task_add_file(cache, "/some/folder", nullptr);
    if (exporting >= 0) {
        task_start(exporting);
        task_pause(exporting);
    }
    if (gallery >= 0) task_start(gallery);
    if (cache >= 0) task_stop(cache);
    const int problems = check_window(app, "tasks", ui_tasks_show, ui_tasks_window, ui_tasks_hide);
    if (exporting >= 0) task_stop(exporting);
    if (gallery >= 0) task_stop(gallery);
    task_remove_finished();
    return problems;
}

/* The adjustment column squeezed to its least: the dividers at 0.01, 0.02
 * and 0.99, then put back. */
int check_narrowest(APP_STATE *app)
{
    const float folders = app->settings.folders, thumbs = app->settings.thumbs, panel = app->settings.panel;
    app->settings.folders = 0.01f;
    app->settings.thumbs = 0.02f;
    app->settings.panel = 0.99f;
    ui_shell_layout(app);
    ui_shell_refresh_status(app);
    draw_frame(app);
    float w = 0;
    ui_shell_column_rect(3, nullptr, nullptr, &w, nullptr);
    printf("clipping: at its narrowest the panel is %.0f wide\n", w);
    const int problems = check_content(app, "narrowest");
    app->settings.folders = folders;
    app->settings.thumbs = thumbs;
    app->settings.panel = panel;
    ui_shell_layout(app);
    return problems;
}

} // namespace

int selftest_clipping(APP_STATE *app)
{
    if (!app || !app->gui || !app->display) {
        printf("clipping: FAILED, there is no display\n");
        fflush(stdout);
        return 1;
    }
    ui_browser_tick(app);
    if (!ui_develop_is_open() && ui_browser_count() > 0) {
        const char *first = ui_browser_item_path(0);
        if (first && selftest_open_photograph(app, first) == 0) ui_adjust_refresh(app);
    }
    if (!ui_develop_is_open()) printf("clipping: no photograph, so the panel and the button row are not checked\n");

    ui_shell_layout(app);
    ui_shell_refresh_status(app);
    draw_frame(app);
    int problems = selftest_clip_check(app, ui_shell_window_id(0), "toolbar");
    problems += check_content(app, "content");
    problems += selftest_clip_check(app, ui_shell_window_id(2), "status");

    problems += check_window(app, "about", ui_shell_show_about, about_window, nullptr);
    problems += check_window(app, "settings", ui_shell_show_settings, settings_window, nullptr);
    problems += check_window(app, "plugins", ui_shell_show_plugins, plugins_window, nullptr);
    problems += check_window(app, "shortcuts", ui_shortcuts_show, ui_shortcuts_window, ui_shortcuts_hide);
    problems += check_window(app, "export", ui_export_toggle, ui_export_window, ui_export_toggle);
    problems += check_window(app, "paste", open_paste, ui_paste_window, ui_paste_hide);
    problems += check_window(app, "contact sheet", ui_output_show_sheet, sheet_window, ui_output_hide);
    problems += check_window(app, "gallery", ui_output_show_gallery, gallery_window, ui_output_hide);

    problems += check_frame_dialogs(app);
    ui_browser_choose_all(app, 0);
    problems += check_tasks(app);

    ui_develop_set_crop_mode(app, 1);
    ui_shell_layout(app);
    ui_crop_refresh(app);
    draw_frame(app);
    problems += check_content(app, "crop bar");
    ui_develop_set_crop_mode(app, 0);
    ui_shell_layout(app);

    problems += check_narrowest(app);

    printf("clipping: %d widget(s) with text that does not fit\n", problems);
    printf("clipping: %s\n", problems ? "FAILED" : "ok");
    fflush(stdout);
    return problems ? 1 : 0;
}
