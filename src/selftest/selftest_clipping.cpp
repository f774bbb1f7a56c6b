/* selftest_clipping: every window of the interface opened in turn and
 * judged by the layout checker (selftest_clip_check): a widget past its
 * window, a button, checkbox or label whose text has no room, a slider
 * readout cut by the window's edge, and, in the Image stack and Export
 * dialogs, a combo entry wider than its box; a dialog whose content needs
 * a sideways scrollbar. The main window is judged as it stands, over a
 * picture the RAW decoder does not read (a JPEG), with the crop tool on and
 * with the adjustment column at its narrowest; the Image stack dialog also
 * with each frame of the folder named as its reference, the Settings window with its longest lines (a
 * fetch of camera profiles from no address among them: a line cut at the
 * window's edge without "..." is a clipped widget), the Confirm window
 * with the export's denoise
 * question, and the grid's right-click menu with each submenu hovered (its
 * hint must not cover the submenu).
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

#include <allegro5/allegro.h>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "camera/camera_fetch.h"
#include "export/export.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_gui_grid.h"
#include "q_gui_popup.h"
#include "raw/img_kind.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_crop.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_hdr.h"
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

/* The panel over the folder's first picture the RAW decoder does not read
 * (a JPEG, a TIFF, a PNG), whose Info lines are its own; then the
 * photograph that was open is opened again. */
int check_picture(APP_STATE *app)
{
    const std::string was = ui_develop_is_open() && ui_develop_path() ? ui_develop_path() : "";
    std::string picture;
    for (int i = 0; i < ui_browser_count() && picture.empty(); i++) {
        const char *path = ui_browser_item_path(i);
        const IMG_KIND kind = path ? img_kind_of_path(path) : IMG_KIND_UNKNOWN;
        if (kind != IMG_KIND_UNKNOWN && kind != IMG_KIND_RAW) picture = path;
    }
    if (picture.empty() || was.empty()) {
        printf("clipping: no picture besides RAWs in the folder, the panel over one is not checked\n");
        return 0;
    }
    if (selftest_open_photograph(app, picture.c_str()) != 0) {
        printf("  CLIP content, a picture: %s could not be opened\n", platform_basename(picture.c_str()));
        return 1;
    }
    ui_adjust_refresh(app);
    ui_shell_layout(app);
    draw_frame(app);
    printf("clipping: the panel over %s\n", platform_basename(picture.c_str()));
    const int problems = check_content(app, "content, a picture");
    if (selftest_open_photograph(app, was.c_str()) == 0) ui_adjust_refresh(app);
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

/* The Settings window, then again with the acceleration line giving the
 * longest reason it gives, a race of OpenCL against the processor, as the
 * line's refresh writes it, and with the window's own line saying what
 * Fetch says with no address, in the fetcher's words; both lines are put
 * back after. */
int check_settings(APP_STATE *app)
{
    selftest_set_combo_check(1); /* the Settings window's lists show their entries whole */
    int problems = check_window(app, "settings", ui_shell_show_settings, settings_window, nullptr);
    selftest_set_combo_check(0);
    const int line = ui_shell_settings_widget(SETTINGS_ACCEL_LINE);
    char text[300];
    ui_settings_accel_text("processor", "auto: 490.0 ms on OpenCL, 388.0 ms on the processor", 0, text, sizeof text);
    q_gui_label_set_text(app->gui, line, text);
    draw_frame(app);
    problems += selftest_clip_check(app, settings_window(), "settings, a long reason");
    ui_settings_refresh_accel(app);

    const int status = ui_shell_settings_widget(SETTINGS_STATUS);
    const std::string was = q_gui_label_get_text(app->gui, status) ? q_gui_label_get_text(app->gui, status) : "";
    char base[1024], message[256];
    camera_fetch_base_url("", base, sizeof base, message, sizeof message);
    ui_settings_fetch_text(1, message, 0, 0, text, sizeof text);
    q_gui_label_set_text(app->gui, status, text);
    draw_frame(app);
    problems += selftest_clip_check(app, settings_window(), "settings, a fetch from no address");
    q_gui_label_set_text(app->gui, status, was.c_str());
    return problems;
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
    /* every frame named as the reference once: two neighbours chosen, the
     * first named in Average, the second (the middle one) in Focus
     * stacking; a camera's long file name must keep to the line */
    const int count = ui_browser_count();
    for (int i = 0; i + 1 < count; i++) {
        ui_browser_choose(app, i, 0, 0);
        ui_browser_choose(app, i + 1, 1, 0);
        ui_stack_show(app);
        for (int mode : {0, 2}) {
            ui_stack_set_mode(app, mode);
            draw_frame(app);
            char name[64];
            snprintf(name, sizeof name, "image stack, frames %d and %d", i + 1, i + 2);
            problems += selftest_clip_check(app, ui_stack_window(), name);
        }
    }
    ui_stack_set_mode(app, app->settings.stack.mode);
    ui_stack_hide(app);
    return problems;
}

/* Chooses item index of a combo box as a pick with the pointer does: the
 * selection, then the box's callback. */
void choose_item(APP_STATE *app, int combo, int index)
{
    q_gui_combobox_set_selected(app->gui, combo, index);
    Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, combo);
    const Q_GUI_COMBOBOX_DATA *d = w && w->kind == Q_GUI_KIND_COMBOBOX ? (const Q_GUI_COMBOBOX_DATA *)w->data : nullptr;
    if (d && d->on_select) d->on_select(combo, index, d->user);
}

/* The Export dialog in each format whose Encoding lists have entries,
 * those entries judged too; the format it showed is put back. */
int check_export(APP_STATE *app)
{
    ui_export_toggle(app);
    const int combo = ui_export_widget("format");
    const int was = q_gui_combobox_get_selected(app->gui, combo);
    int problems = 0;
    selftest_set_combo_check(1);
    for (int format : {EXPORT_FORMAT_JPEG, EXPORT_FORMAT_PNG, EXPORT_FORMAT_TIFF}) {
        choose_item(app, combo, format);
        draw_frame(app);
        char name[32];
        snprintf(name, sizeof name, "export, %s", export_format_name(format));
        problems += selftest_clip_check(app, ui_export_window(), name);
    }
    selftest_set_combo_check(0);
    if (was >= 0) choose_item(app, combo, was);
    ui_export_toggle(app);
    return problems;
}

/* The question an export asks about a denoise model, with the longest
 * counts and a model's title. */
int check_denoise_question(APP_STATE *app)
{
    ui_export_ask_denoise(app, 1200, 1200, "SCUNet real noise (PSNR)");
    draw_frame(app);
    int problems = selftest_clip_check(app, ui_confirm_window(), "export's denoise question");
    ui_confirm_hide(app);
    return problems;
}

/* The pointer at rest in the middle of the index-th child of a menu
 * entry, 0.4 of the way down its row, and a frame drawn. */
void hover_child(APP_STATE *app, const Q_GUI_POPUP_ENTRY &menu, int index)
{
    const float row = index + 1 < menu.count ? menu.child_y[index + 1] - menu.child_y[index]
                                             : menu.h - menu.child_y[index];
    const float x = menu.x + menu.w * 0.5f, y = menu.y + menu.child_y[index] + row * 0.4f;
    selftest_hover(app, x, y);
    selftest_hover(app, x + 1.0f, y); /* the hint is found at rest on the widget */
    draw_frame(app);
}

/* 1 when the hint shown covers any of the menu entry's box; its box in
 * t. */
int hint_covers(APP_STATE *app, const Q_GUI_POPUP_ENTRY &menu, float t[4])
{
    return q_gui_tooltip_rect(app->gui, &t[0], &t[1], &t[2], &t[3]) && t[0] < menu.x + menu.w &&
           t[0] + t[2] > menu.x && t[1] < menu.y + menu.h && t[1] + t[3] > menu.y;
}

/* The grid's right-click menu opened at x: each submenu hovered in turn,
 * the hint of its entry must not cover the submenu it opened, and the
 * hint of each of the submenu's entries covers neither the submenu nor
 * the menu it came from. */
int check_grid_menu_at(APP_STATE *app, float at)
{
    if (ui_browser_count() < 2) return 0;
    ui_browser_choose(app, 0, 0, 0);
    ui_browser_choose(app, 1, 1, 0); /* two chosen: every entry enabled */
    ui_gridmenu_open(app, at, 80.0f * app->ui_scale);
    Q_GUI_POPUP *menu = _ui_gridmenu_popup();
    int problems = 0, hovered = 0;
    if (!menu || !ui_gridmenu_is_open(app)) {
        printf("  CLIP grid menu: the menu did not open\n");
        return 1;
    }
    const Q_GUI_POPUP_ENTRY &root = menu->entries[0];
    for (int c = 0; c < root.count; c++) {
        const Q_GUI_POPUP_ENTRY &entry = menu->entries[root.children[c]];
        if (entry.kind != Q_GUI_POPUP_SUBMENU || !entry.enabled) continue;
        hover_child(app, root, c);
        hovered++;
        const int open = menu->entries[0].open_child;
        float t[4];
        if (open < 0) continue;
        const Q_GUI_POPUP_ENTRY &sub = menu->entries[open];
        if (hint_covers(app, sub, t)) {
            const Q_GUI_WIDGET *tip = q_gui_get_widget(app->gui, app->gui->tooltip_widget);
            printf("  CLIP grid menu: the hint of \"%s\" (\"%.40s\", %.0f,%.0f %.0fx%.0f) covers its submenu at "
                   "%.0f,%.0f %.0fx%.0f\n",
                   entry.label ? entry.label : "", tip && tip->tooltip ? tip->tooltip : "", t[0], t[1], t[2], t[3],
                   sub.x, sub.y, sub.w, sub.h);
            problems++;
        }
        /* each entry of the submenu hovered: its hint covers none of the
         * submenu's entries */
        for (int k = 0; k < sub.count; k++) {
            const Q_GUI_POPUP_ENTRY &item = menu->entries[sub.children[k]];
            if (item.kind != Q_GUI_POPUP_ITEM || !item.tooltip) continue;
            hover_child(app, sub, k);
            if (menu->entries[0].open_child != open) break; /* the pointer left the submenu */
            if (hint_covers(app, sub, t)) {
                printf("  CLIP grid menu: the hint of \"%s\" in \"%s\" (%.0f,%.0f %.0fx%.0f) covers the entries "
                       "of its menu at %.0f,%.0f %.0fx%.0f\n",
                       item.label ? item.label : "", entry.label ? entry.label : "", t[0], t[1], t[2], t[3], sub.x,
                       sub.y, sub.w, sub.h);
                problems++;
            } else if (hint_covers(app, menu->entries[0], t)) {
                const Q_GUI_POPUP_ENTRY &up = menu->entries[0];
                printf("  CLIP grid menu: the hint of \"%s\" in \"%s\" (%.0f,%.0f %.0fx%.0f) covers the menu it "
                       "came from at %.0f,%.0f %.0fx%.0f\n",
                       item.label ? item.label : "", entry.label ? entry.label : "", t[0], t[1], t[2], t[3], up.x,
                       up.y, up.w, up.h);
                problems++;
            }
        }
    }
    ui_gridmenu_close();
    ui_browser_choose_all(app, 0);
    printf("clipping: %d submenus of the grid menu hovered, the menu at %.0f\n", hovered, at);
    if (hovered == 0) {
        printf("  CLIP grid menu: no submenu could be hovered\n");
        problems++;
    }
    return problems;
}

/* The menu near the display's left edge, its middle and its right edge,
 * where its submenus open to its left. */
int check_grid_menu(APP_STATE *app)
{
    const float s = app->ui_scale, w = app->gui->display_w;
    int problems = 0;
    for (float at : {40.0f * s, w * 0.45f, w - 40.0f * s}) problems += check_grid_menu_at(app, at);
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
    int problems = check_window(app, "tasks", ui_tasks_show, ui_tasks_window, nullptr);
    /* the first row's bar as its refresh writes it while a plug-in holds
     * one of the photographs */
    TASK_INFO t;
    const int row = ui_tasks_row_task(0), bar = ui_tasks_widget("bar", 0);
    if (row > 0 && task_info(row, &t) == 0 && bar >= 0) {
        char text[256];
        ui_tasks_bar_text(&t, text, sizeof text);
        ui_tasks_add_plugin_wait("Watermark", 13, text, sizeof text);
        q_gui_progressbar_set_text(app->gui, bar, text);
        draw_frame(app);
        problems += selftest_clip_check(app, ui_tasks_window(), "tasks, a plug-in holding a photograph");
    }
    ui_tasks_hide(app);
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

/* The grid's cells in view keep left of its scrollbar: the widget the
 * grid draws in ends where the bar begins. */
int check_grid_cells(APP_STATE *app, const char *name)
{
    const int grid = ui_browser_grid_widget();
    float gx, gy, gw, gh;
    if (grid < 0 || !ui_browser_grid_rect(&gx, &gy, &gw, &gh)) return 0;
    int problems = 0;
    for (int i = 0; i < ui_browser_count(); i++) {
        float x, y, w, h;
        if (!q_gui_grid_cell_rect(app->gui, grid, (size_t)i, &x, &y, &w, &h)) continue;
        if (x + w > gx + gw + 0.5f) {
            printf("  CLIP %s: the grid's cell %d ends at %.0f, under the scrollbar from %.0f\n", name, i, x + w,
                   gx + gw);
            problems++;
        }
    }
    return problems;
}

/* The status line with a long reason in it: a delete refused for a file
 * that changed on disk, named as the grid names it. */
int check_long_status(APP_STATE *app)
{
    const char *first = ui_browser_count() > 0 ? ui_browser_item_path(0) : nullptr;
    char status[512];
    snprintf(status, sizeof status,
             "nothing was deleted: %.120s changed on disk since the folder was read; it is shown as it is now, "
             "delete it again to remove it",
             first ? platform_basename(first) : "IMG_0001.CR3");
    app_state_set_status(app, status);
    ui_shell_refresh_status(app);
    ui_shell_layout(app);
    draw_frame(app);
    const int problems = selftest_clip_check(app, ui_shell_window_id(2), "status, a long reason");
    app_state_set_status(app, nullptr);
    ui_shell_refresh_status(app);
    ui_shell_layout(app);
    return problems;
}

/* The Delete question over the grid, the pointer resting on the grid at
 * points all over it: the grid's hint covers no part of the question. */
int check_hint_under_question(APP_STATE *app)
{
    float gx, gy, gw, gh;
    if (ui_browser_count() < 1 || !ui_browser_grid_rect(&gx, &gy, &gw, &gh)) return 0;
    ui_browser_choose_all(app, 0);
    ui_browser_ask_delete(app);
    const Q_GUI_WINDOW *question = q_gui_get_window(app->gui, ui_confirm_window());
    if (!ui_confirm_is_open(app) || !question) {
        printf("  CLIP delete question: the question did not open\n");
        return 1;
    }
    draw_frame(app);
    int problems = 0;
    for (int i = 0; i < 6 && !problems; i++)
        for (int j = 0; j < 6 && !problems; j++) {
            const float x = gx + gw * (0.1f + 0.16f * (float)i), y = gy + gh * (0.1f + 0.16f * (float)j);
            selftest_hover(app, x, y);
            selftest_hover(app, x + 1.0f, y); /* the hint is found at rest on the widget */
            float t[4];
            if (q_gui_tooltip_rect(app->gui, &t[0], &t[1], &t[2], &t[3]) && t[0] < question->x + question->w &&
                t[0] + t[2] > question->x && t[1] < question->y + question->h && t[1] + t[3] > question->y) {
                printf("  CLIP delete question: with the pointer on the grid at %.0f,%.0f, a hint (%.0f,%.0f "
                       "%.0fx%.0f) covers the question at %.0f,%.0f %.0fx%.0f\n",
                       x, y, t[0], t[1], t[2], t[3], question->x, question->y, question->w, question->h);
                problems++;
            }
        }
    ui_confirm_hide(app);
    selftest_hover(app, 1.0f, 1.0f);
    draw_frame(app);
    return problems;
}

/* The crop bar with the angle at the slider's far end, put back after. */
int check_crop_bar(APP_STATE *app)
{
    if (!ui_develop_is_open()) return 0;
    /* the crop tool turns on over a decoded photograph only */
    if (!selftest_wait_develop(app)) {
        printf("  CLIP crop bar: the photograph was not developed, so the crop bar could not be shown\n");
        return 1;
    }
    ui_develop_set_crop_mode(app, 1);
    ui_shell_layout(app);
    ui_crop_refresh(app);
    draw_frame(app);
    if (!ui_develop_crop_mode()) {
        printf("  CLIP crop bar: the crop tool did not turn on\n");
        return 1;
    }
    int problems = check_content(app, "crop bar");
    const int slider = ui_crop_angle_slider();
    if (ui_develop_is_open() && ui_develop_edit() && slider >= 0) {
        const double was = ui_develop_edit()->straighten;
        ui_crop_on_angle(slider, -45.0, app);
        draw_frame(app);
        problems += selftest_clip_check(app, ui_shell_window_id(1), "crop bar, turned 45 degrees");
        ui_crop_on_angle(slider, was, app);
    }
    ui_develop_set_crop_mode(app, 0);
    ui_shell_layout(app);
    return problems;
}

/* The HDR dialog on two frames of the folder, the first and the first
 * after it that merges with it, once its preview came: each frame's line
 * says how it lines up with the reference. */
int check_hdr(APP_STATE *app)
{
    const int count = ui_browser_count();
    for (int k = 1; k < count; k++) {
        const char *paths[2] = {ui_browser_item_path(0), ui_browser_item_path(k)};
        if (!paths[0] || !paths[1]) continue;
        const size_t shown = ui_hdr_preview_count(), failed = ui_hdr_preview_failures(nullptr);
        if (ui_hdr_open(app, paths, 2) != 0 || !ui_hdr_is_open(app)) continue;
        const double end = al_get_time() + 300;
        while (ui_hdr_preview_count() == shown && ui_hdr_preview_failures(nullptr) == failed && al_get_time() < end) {
            jobs_refresh_pools();
            selftest_read_one(app, 0.05);
        }
        if (ui_hdr_preview_count() == shown) {
            ui_hdr_hide(app);
            continue;
        }
        printf("clipping: the HDR dialog merges frames 1 and %d\n", k + 1);
        draw_frame(app);
        const int problems = selftest_clip_check(app, ui_hdr_widget(0), "merge to hdr");
        ui_hdr_hide(app);
        return problems;
    }
    printf("  CLIP merge to hdr: no two frames of the folder gave a preview, so its frame lines were not checked\n");
    return 1;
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
    problems += check_picture(app);
    problems += check_grid_cells(app, "content");
    problems += selftest_clip_check(app, ui_shell_window_id(2), "status");
    problems += check_long_status(app);
    problems += check_hint_under_question(app);

    problems += check_window(app, "about", ui_shell_show_about, about_window, nullptr);
    problems += check_settings(app);
    problems += check_window(app, "plugins", ui_shell_show_plugins, plugins_window, nullptr);
    problems += check_window(app, "shortcuts", ui_shortcuts_show, ui_shortcuts_window, ui_shortcuts_hide);
    problems += check_export(app);
    problems += check_denoise_question(app);
    problems += check_window(app, "paste", open_paste, ui_paste_window, ui_paste_hide);
    problems += check_window(app, "contact sheet", ui_output_show_sheet, sheet_window, ui_output_hide);
    problems += check_window(app, "gallery", ui_output_show_gallery, gallery_window, ui_output_hide);

    problems += check_frame_dialogs(app);
    ui_browser_choose_all(app, 0);
    problems += check_grid_menu(app);
    problems += check_tasks(app);

    problems += check_crop_bar(app);
    problems += check_hdr(app);

    problems += check_narrowest(app);

    printf("clipping: %d widget(s) with text that does not fit\n", problems);
    printf("clipping: %s\n", problems ? "FAILED" : "ok");
    fflush(stdout);
    return problems ? 1 : 0;
}
