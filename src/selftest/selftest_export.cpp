/* selftest_export: the export tests that run real background work end to
 * end through the interface and check what it writes. The export-run test
 * starts an export from the Export dialog (where its choosers open, the
 * Ask each time box, the menu line between Help and Tasks, the Tasks
 * button while it runs, Clear finished) and answers the denoise question
 * with "Without the model" (with the model not installed: sees that no
 * question promises its run and that the status line and the report say
 * so); the editor test exports the open photograph
 * for an external editor ("rm", which removes exactly the file it is
 * given). They work in temporary folders, pump the job results and the
 * task list themselves, and remove what they wrote. The copy made for the
 * denoise question is exported with its noise reduction off, which it
 * does not check and which would only add to the export's time.
 *
 * UI thread, after start-up. */
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "model/model.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_list.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_shell.h"
#include "ui/ui_tasks.h"

#define NO_FOLDER "/no/such/folder/for/velt"
#define DENOISE_MODEL "scunet-real-psnr"

static int exists(const char *path)
{
    struct stat st;
    return path && path[0] && stat(path, &st) == 0;
}

/* 1 when both name the same existing folder (or are the same text). */
static int same_folder(const char *a, const char *b)
{
    if (!a || !b) return 0;
    if (strcmp(a, b) == 0) return 1;
    char ra[PATH_MAX], rb[PATH_MAX];
    return realpath(a, ra) && realpath(b, rb) && strcmp(ra, rb) == 0;
}

static std::string folder_of(const char *path)
{
    char folder[4096];
    if (!path || platform_dirname(path, folder, sizeof folder) != 0) return "";
    return folder;
}

static void redraw(APP_STATE *app)
{
    ui_shell_refresh_status(app);
    if (app->relayout) ui_shell_layout(app);
    if (app->display) draw_frame(app);
}

static const char *label_text(APP_STATE *app, int label)
{
    const char *t = label >= 0 ? q_gui_label_get_text(app->gui, label) : nullptr;
    return t ? t : "";
}

/* The id of the toolbar's drop-down menu with this label, -1 when none. */
static int toolbar_menu(APP_STATE *app, const char *label)
{
    Q_GUI_WINDOW *bar = q_gui_get_window(app->gui, ui_shell_window_id(0));
    if (!bar || !bar->widgets) return -1;
    for (LIST_NODE *n = bar->widgets->start; n; n = n->next) {
        const Q_GUI_WIDGET *w = (const Q_GUI_WIDGET *)n->ptr;
        if (!w || w->kind != Q_GUI_KIND_DROPMENU || !w->data) continue;
        if (strcmp(((const Q_GUI_DROPMENU_DATA *)w->data)->label, label) == 0) return w->id;
    }
    return -1;
}

/* The last export task of the task list, 0 when none. */
static int32_t last_export_task(void)
{
    int32_t id = 0;
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) == 0 && info.kind == TASK_EXPORT) id = info.id;
    }
    return id;
}

/* Makes the grid entry with this path the cursor and the only chosen
 * frame: its index, or -1 when the grid does not show it. */
static int choose_path(APP_STATE *app, const char *path)
{
    for (int i = 0; i < ui_browser_count(); i++) {
        const char *p = ui_browser_item_path(i);
        if (p && strcmp(p, path) == 0) {
            ui_browser_choose(app, i, 0, 0);
            return i;
        }
    }
    return -1;
}

static void set_folder_field(APP_STATE *app, const char *text)
{
    q_gui_textarea_set_text(app->gui, ui_export_folder_field(), text);
}

static void open_dialog(APP_STATE *app)
{
    if (!ui_export_is_open(app)) ui_export_toggle(app);
    redraw(app);
}

/* The start-folder checks of the dialog and of the pure rule; failures
 * counted. */
static int check_start_folders(APP_STATE *app, const char *grid, const char *x, const char *s)
{
    int failures = 0;
    const std::string s_folder = folder_of(s);
    set_folder_field(app, NO_FOLDER);
    const char *start = ui_export_start_folder(app);
    printf("export-run: Browse opens in %s for a field naming no folder\n", start ? start : "(the default)");
    if (!same_folder(start, grid)) {
        printf("  FAIL: with no folder in the field, Browse must open in the grid's folder\n");
        failures++;
    }
    set_folder_field(app, x);
    if (!same_folder(ui_export_start_folder(app), x)) {
        printf("  FAIL: Browse must open in the folder the field names\n");
        failures++;
    }
    char buffer[4096];
    const char *picked = ui_export_pick_start_folder(x, s, "fallback", buffer, sizeof buffer);
    if (!same_folder(picked, x)) {
        printf("  FAIL: an export folder that exists is where the chooser opens\n");
        failures++;
    }
    picked = ui_export_pick_start_folder(NO_FOLDER, s, "fallback", buffer, sizeof buffer);
    printf("export-run: with no folder, the chooser opens in %s\n", picked ? picked : "(nothing)");
    if (!same_folder(picked, s_folder.c_str())) {
        printf("  FAIL: with no export folder, the chooser must open in the photograph's folder\n");
        failures++;
    }
    picked = ui_export_pick_start_folder("", NO_FOLDER "/x.jpg", "fallback", buffer, sizeof buffer);
    if (!picked || strcmp(picked, "fallback") != 0) {
        printf("  FAIL: with neither a folder nor a photograph's folder, the fallback is used\n");
        failures++;
    }
    set_folder_field(app, "");
    if (!same_folder(ui_export_start_folder(app), s_folder.c_str())) {
        printf("  FAIL: with the field empty, Browse must open in the photograph's folder\n");
        failures++;
    }
    return failures;
}

/* Ask each time ticks and unticks with a click, and is left unticked. */
static int check_ask_box(APP_STATE *app)
{
    const int box = ui_export_ask_checkbox();
    int ticked = 0, unticked = 0;
    if (box >= 0 && selftest_click_at(app, box, 0.1f)) {
        ticked = q_gui_checkbox_is_checked(app->gui, box);
        selftest_click_at(app, box, 0.1f);
        unticked = !q_gui_checkbox_is_checked(app->gui, box);
        q_gui_checkbox_set_checked(app->gui, box, 0);
    }
    printf("export-run: Ask each time ticks %s and unticks %s\n", ticked ? "yes" : "no", unticked ? "yes" : "no");
    if (!ticked || !unticked) {
        printf("  FAIL: Ask each time must tick and untick with a click\n");
        return 1;
    }
    return 0;
}

/* After Export: the dialog closed, the menu line's progress between Help
 * and Tasks, the photograph's line kept on the bar's left. */
static int check_menu_line(APP_STATE *app)
{
    int failures = 0;
    redraw(app);
    const int message = ui_shell_message_label();
    const std::string line = label_text(app, message);
    float mx = 0, my = 0, mw = 0, mh = 0, hx = 0, hy = 0, hw = 0, hh = 0, tx = 0, ty = 0, tw = 0, th = 0;
    const int help = toolbar_menu(app, "Help");
    const int between = message >= 0 && help >= 0 &&
                        q_gui_widget_screen_rect(app->gui, message, &mx, &my, &mw, &mh) &&
                        q_gui_widget_screen_rect(app->gui, help, &hx, &hy, &hw, &hh) &&
                        q_gui_widget_screen_rect(app->gui, ui_shell_tasks_button(), &tx, &ty, &tw, &th) &&
                        mx >= hx + hw && tx >= mx + mw && mw > 0;
    const int open = ui_export_is_open(app);
    const std::string left = label_text(app, ui_shell_label(0));
    printf("export-run: after Export the dialog is %s; the menu line says \"%s\"%s; the bar's left \"%s\"\n",
           open ? "STILL OPEN" : "closed", line.c_str(),
           between ? ", between Help and Tasks" : ", NOT between Help and Tasks", left.c_str());
    if (open || line.find("Exporting files, 0/1 (0%)") == std::string::npos || !between) {
        printf("  FAIL: Export must close the dialog and say Exporting files, 0/1 (0%%) on the menu line,\n"
               "        between Help and Tasks\n");
        failures++;
    }
    if (left != ui_browser_status_text()) {
        printf("  FAIL: the bar must keep the photograph on the left\n");
        failures++;
    }
    return failures;
}

/* The denoise question: a frame whose edit names a model asks first, and
 * "Without the model" exports it in seconds. A model that is not installed
 * is never promised: no question, the status line says so, the frame goes
 * out without it and the report says that too. r is that frame's path. */
static int check_denoise_question(APP_STATE *app, const char *r)
{
    int failures = 0;
    char x[4096];
    if (!selftest_temp_folder(x, sizeof x, "velt-export")) {
        printf("  FAIL: a folder for the second export could not be made\n");
        return 1;
    }
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    if (sidecar_exists(r)) sidecar_version_read(r, 0, &edit, nullptr, 0);
    char missing[160] = "";
    const int absent = model_denoise_missing(edit.denoise_model, missing, sizeof missing);
    choose_path(app, r);
    open_dialog(app);
    set_folder_field(app, x);
    selftest_click_at(app, ui_export_button(), 0.5f);
    redraw(app);
    const char *name = platform_basename(r);
    const int asked = ui_confirm_is_open(app);
    printf("export-run: %s has a denoise model%s; the question %s\n", name, absent ? " that is not installed" : "",
           asked ? "came up" : "did not come up");
    if (absent) {
        const std::string status = app->status;
        printf("export-run: the status line says \"%s\"\n", status.c_str());
        if (asked) {
            printf("  FAIL: an export must not promise a run of a model that is not installed\n");
            ui_confirm_hide(app);
            failures++;
        } else if (status.find(missing) == std::string::npos) {
            printf("  FAIL: the status line must say that the model is not installed\n");
            failures++;
        }
    } else if (asked) {
        selftest_click_at(app, ui_confirm_second_button(), 0.5f);
    } else {
        printf("  FAIL: an export of a photograph with a denoise model must ask first\n");
        failures++;
    }
    if (!asked || !absent) {
        const int32_t task = last_export_task();
        const double start = al_get_time();
        selftest_wait_task(app, task, 300.0, nullptr, 0);
        const double took = al_get_time() - start;
        TASK_INFO info;
        const int known = task_info(task, &info) == 0;
        const int written = selftest_empty_folder(x);
        const std::string report = ui_export_report() ? ui_export_report() : "";
        printf("export-run: without the model it took %.1f s, %s, %d file(s); the report says \"%s\"\n", took,
               known ? task_state_name(info.state) : "gone", written, report.c_str());
        if (!known || info.state != TASK_FINISHED || written != 1 || took > 120.0) {
            printf("  FAIL: Without the model must export it, in seconds and not minutes\n");
            failures++;
        }
        if (absent && report.find("1 without its denoise model, which is not installed") == std::string::npos) {
            printf("  FAIL: the export's report must say the model was not installed\n");
            failures++;
        }
    }
    if (ui_export_is_open(app)) ui_export_hide(app);
    selftest_empty_folder(x);
    return failures;
}

int selftest_export_run(APP_STATE *app)
{
    if (!app || !app->gui) {
        printf("export-run: FAILED, there is no interface\n");
        return 1;
    }
    ui_browser_tick(app);
    /* R: the first frame whose edit names a denoise model; S: the first
     * that names none */
    std::string r, s;
    const int count = ui_browser_count() < 512 ? ui_browser_count() : 512;
    for (int i = 0; i < count && (r.empty() || s.empty()); i++) {
        CATALOG_ENTRY e;
        if (!ui_browser_entry_at(i, &e)) continue;
        EDIT_PARAMS edit;
        edit_params_init(&edit);
        if (sidecar_exists(e.path)) sidecar_version_read(e.path, e.version, &edit, nullptr, 0);
        std::string &slot = edit.denoise_model[0] ? r : s;
        if (slot.empty()) slot = e.path;
    }
    char x[4096];
    if (s.empty() || !selftest_temp_folder(x, sizeof x, "velt-export")) {
        printf("export-run: FAILED, no frame without a denoise model or no temporary directory\n");
        fflush(stdout);
        return 1;
    }
    int failures = 0;
    const int view = app->view;
    app->view = 0; /* the grid is what the export acts on */
    app->relayout = 1;
    choose_path(app, s.c_str());
    open_dialog(app);
    const std::string saved_field = q_gui_textarea_get_text(app->gui, ui_export_folder_field())
                                        ? q_gui_textarea_get_text(app->gui, ui_export_folder_field())
                                        : "";
    const std::string grid = ui_browser_folder();

    failures += check_start_folders(app, grid.c_str(), x, s.c_str());
    failures += check_ask_box(app);

    set_folder_field(app, x);
    if (!selftest_click_at(app, ui_export_button(), 0.5f)) {
        printf("  FAIL: the Export button is not on screen\n");
        failures++;
    }
    failures += check_menu_line(app);

    const int32_t task = last_export_task();
    char kept[64] = "";
    selftest_wait_task(app, task, 180.0, kept, sizeof kept);
    selftest_pump(app);
    TASK_INFO info;
    const int known = task_info(task, &info) == 0;
    const std::string over = label_text(app, ui_shell_message_label());
    ui_tasks_clear_finished(app);
    redraw(app);
    const std::string cleared = label_text(app, ui_shell_message_label());
    printf("export-run: over, the menu line says \"%s\"; after Clear finished \"%s\"\n", over.c_str(),
           cleared.c_str());
    if (over.find("exported 1 file") == std::string::npos || !cleared.empty()) {
        printf("  FAIL: the menu line must say the export's result, and Clear finished must empty it\n");
        failures++;
    }
    const int written = selftest_empty_folder(x);
    ui_shell_update_tasks_button(app);
    const char *button = q_gui_button_get_label(app->gui, ui_shell_tasks_button());
    const std::string now = button ? button : "";
    printf("export-run: %s is %s, %d file(s) written; the Tasks button said \"%s\", now \"%s\"\n",
           platform_basename(s.c_str()), known ? task_state_name(info.state) : "gone", written, kept, now.c_str());
    if (!known || info.state != TASK_FINISHED || written != 1) {
        printf("  FAIL: an export started from the dialog must run and write its file\n");
        failures++;
    }
    if ((strcmp(kept, "Tasks: 1 running") != 0 && strcmp(kept, "Tasks: 1 running, caching") != 0) ||
        now.find("running") != std::string::npos || now.find("waiting") != std::string::npos) {
        printf("  FAIL: the Tasks button must say 1 running while it runs and nothing running after\n");
        failures++;
    }

    /* the denoise question, on a copy whose sidecar names a model when the
     * grid has no such frame */
    const std::string remembered = app->settings.last_folder;
    char d[4096] = "";
    std::string copy;
    if (r.empty()) {
        int made = selftest_temp_folder(d, sizeof d, "velt-denoise");
        if (made) {
            copy = std::string(d) + "/" + platform_basename(s.c_str());
            EDIT_PARAMS edit;
            edit_params_init(&edit);
            snprintf(edit.denoise_model, sizeof edit.denoise_model, "%s", DENOISE_MODEL);
            edit.noise_luminance = edit.noise_chroma = -1.0f;
            made = selftest_copy_file(s.c_str(), copy.c_str()) == 0 && sidecar_write_edit(copy.c_str(), &edit) == 0 &&
                   ui_browser_open_folder(app, d) > 0;
        }
        if (made) {
            for (int i = 0; i < ui_browser_count(); i++) /* the catalog's spelling of the copy's path */
                if (ui_browser_item_path(i) && strcmp(platform_basename(ui_browser_item_path(i)),
                                                      platform_basename(s.c_str())) == 0)
                    r = ui_browser_item_path(i);
        }
        if (!made || r.empty())
            printf("export-run: no frame with a denoise model could be had; the question is not checked\n");
    }
    if (!r.empty()) failures += check_denoise_question(app, r.c_str());

    if (d[0]) {
        int64_t id = 0;
        if (app->catalog && !r.empty() && catalog_file_id(app->catalog, r.c_str(), &id) == 0)
            catalog_remove_file(app->catalog, id);
        selftest_empty_folder(d);
    }
    if (!remembered.empty()) ui_browser_open_folder(app, remembered.c_str());
    open_dialog(app);
    set_folder_field(app, saved_field.c_str());
    app->view = view;
    app->relayout = 1;
    redraw(app);
    printf("export-run: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

// ---- the editor test ----

int selftest_editor(APP_STATE *app)
{
    if (!app) return 1;
    ui_browser_tick(app);
    if (!selftest_ensure_photograph(app) || !ui_develop_edit()) {
        printf("editor: FAILED, no photograph opened\n");
        fflush(stdout);
        return 1;
    }
    int failures = 0;
    const EDIT_PARAMS saved = *ui_develop_edit();
    EDIT_PARAMS neutral;
    edit_params_init(&neutral);
    ui_develop_apply(app, &neutral, 0);
    const int view = app->view;
    app->view = 1;
    char editor[sizeof app->settings.external_editor];
    snprintf(editor, sizeof editor, "%s", app->settings.external_editor);
    snprintf(app->settings.external_editor, sizeof app->settings.external_editor, "%s", "rm");

    if (ui_export_for_editor(app) != 0) {
        printf("  FAIL: the frame must be queued for the editor\n");
        failures++;
    }
    double end = al_get_time() + 120.0;
    while (!ui_export_editor_path()[0] && al_get_time() < end) {
        jobs_refresh_pools();
        task_tick();
        if (selftest_read_one(app, 0.05) < 0 && !app->queue) al_rest(0.05);
    }
    const std::string path = ui_export_editor_path();
    end = al_get_time() + 60.0;
    while (!path.empty() && exists(path.c_str()) && al_get_time() < end) al_rest(0.05);
    const int still = exists(path.c_str());
    printf("editor: the export wrote %s; after the editor it is %s\n", path.empty() ? "nothing" : path.c_str(),
           still ? "still there" : "gone");
    printf("editor: %s\n", ui_browser_status_text());
    if (path.find("-edit.tif") == std::string::npos) {
        printf("  FAIL: a TIFF named after the frame with -edit must be written\n");
        failures++;
    } else if (still) {
        printf("  FAIL: the editor must have been started on exactly that file\n");
        failures++;
        unlink(path.c_str());
    }
    snprintf(app->settings.external_editor, sizeof app->settings.external_editor, "%s", editor);
    ui_develop_apply(app, &saved, 0);
    app->view = view;
    printf("editor: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
