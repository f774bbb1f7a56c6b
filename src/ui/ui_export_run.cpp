/* ui_export_run: exports started from the interface (see ui_export.h):
 * the Export and Stop buttons, the denoise question, the per-turn tick,
 * the progress and report lines, the taker of export results, and the
 * hand-off of one photograph to an external editor.
 *
 * UI thread only. The running export's ids and the report line live in
 * the dialog's record (ui_export_int.h). The export itself runs on the
 * job pools; this side sees it through task snapshots and job results. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "model/model.h"
#include "platform/platform.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_log.h"
#include "q_spawn.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"
#include "ui/ui_tasks.h"
#include "ui_export.h"
#include "ui_export_int.h"

static double (*export_clock)(void) = NULL;

void _ui_export_set_clock(double (*clock)(void))
{
    export_clock = clock;
}

static double now(void)
{
    if (export_clock) return export_clock();
    return al_is_system_installed() ? al_get_time() : 0.0;
}

static uint32_t bit(int kind)
{
    return 1u << kind;
}

/* The dialog's words when there is no memory for the edits an export
 * queues: they are read off the UI thread's stack, which may not grow when
 * memory runs short. */
static const char NO_MEMORY[] = "Export cancelled: there is not enough memory to queue it";

// ---- progress and report lines ----

/* "%dm%02ds" above 59 seconds, else "%ds". */
static void format_elapsed(double seconds, char *out, size_t size)
{
    const int s = (int)seconds;
    if (s > 59)
        snprintf(out, size, "%dm%02ds", s / 60, s % 60);
    else
        snprintf(out, size, "%ds", s);
}

void ui_export_progress_text(int task, char *buffer, size_t size)
{
    if (!buffer || size == 0) return;
    buffer[0] = '\0';
    TASK_INFO info;
    if (task <= 0 || task_info(task, &info) != 0) return;
    if (info.done == 0 && info.in_flight == 0) {
        int before = 0;
        for (int i = 0; i < task_count(); i++) {
            TASK_INFO other;
            if (task_info_at(i, &other) != 0) continue;
            if (other.id == task) break;
            if (task_kind_is_export(other.kind) && (other.state == TASK_RUNNING || other.state == TASK_PAUSED))
                before++;
        }
        if (before > 0) {
            snprintf(buffer, size, "Export queued: %d file%s, after %d other%s", info.total,
                     info.total == 1 ? "" : "s", before, before == 1 ? "" : "s");
            return;
        }
    }
    const int p = info.total > 0 ? info.done * 100 / info.total : 0;
    if (info.time_left >= 0)
        snprintf(buffer, size, "Exporting files, %d/%d (%d%%, estimated remaining time: %.0fs)", info.done,
                 info.total, p, info.time_left);
    else
        snprintf(buffer, size, "Exporting files, %d/%d (%d%%)", info.done, info.total, p);
    if (info.current[0] && info.elapsed >= 0) {
        char elapsed[32], denoise[48] = "";
        format_elapsed(info.elapsed, elapsed, sizeof elapsed);
        if (info.current_denoise_model[0]) {
            if (info.progress >= 0)
                snprintf(denoise, sizeof denoise, ", denoise %d%%", info.progress / 10);
            else
                snprintf(denoise, sizeof denoise, ", denoise to come");
        }
        const size_t used = strlen(buffer);
        snprintf(buffer + used, size - used, " - %.80s%s, %s so far", platform_basename(info.current), denoise,
                 elapsed);
    }
}

void ui_export_refresh_status(APP_STATE *app)
{
    char text[EXPORT_REPORT_SIZE];
    snprintf(text, sizeof text, "%s", ed.report);
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) != 0) continue;
        if (info.kind == TASK_EXPORT && info.state == TASK_RUNNING && (info.queued > 0 || info.in_flight > 0)) {
            ui_export_progress_text(info.id, text, sizeof text);
            break;
        }
    }
    ui_shell_set_message(app, text);
}

void ui_export_clear_report(APP_STATE *app)
{
    if (!ed.built) return;
    ed.report[0] = '\0';
    ui_export_refresh_status(app);
}

const char *ui_export_report(void)
{
    return ed.report;
}

int ui_export_last_task(void)
{
    return ed.last_task > 0 ? ed.last_task : 0;
}

static void report(const char *line)
{
    snprintf(ed.report, sizeof ed.report, "%s", line);
    export_say(line);
}

// ---- starting ----

/* Per export task (the dialog's or a preset's), until it is reported:
 * photographs refused because their export would replace them, or
 * another photograph of the export, and photographs that went out without
 * their denoise model because it is not installed, or without a region's
 * mask because its model is not installed or is damaged. */
static std::map<int, int> refused_itself, refused_other, missing_models;
struct MASKLESS {
    int count;   /* photographs without a region's mask */
    int damaged; /* of them, those whose model is damaged (the others': not installed) */
};
static std::map<int, MASKLESS> missing_masks;

/* Export tasks whose end is still to be told, with where their start was
 * said (FOLLOW_* bits): an export's end is said where its start was, also
 * when it ends with no result to come (stopped while paused or before it
 * started, its photographs all taken out). */
#define FOLLOW_DIALOG 1 /* the dialog's line and the toolbar's */
#define FOLLOW_STATUS 2 /* the program's status line as well */
static std::map<int, int> followed;

/* A task that will not run: stopped, its batch closed, finished tasks
 * taken away. */
static void abandon(int task)
{
    if (task <= 0) return;
    missing_models.erase(task);
    missing_masks.erase(task);
    followed.erase(task);
    task_stop(task);
    jobs_export_close(task);
    task_remove_finished();
}

void ui_export_follow(int task, int on_status)
{
    if (task > 0) followed[task] = FOLLOW_DIALOG | (on_status ? FOLLOW_STATUS : 0);
}

static void start_task(APP_STATE *app, int task)
{
    task_start(task);
    ui_export_follow(task, 0);
    char line[EXPORT_REPORT_SIZE];
    ui_export_progress_text(task, line, sizeof line);
    export_say(line);
    ui_export_refresh_status(app);
    ui_export_hide(app);
    if (app->gui) q_gui_mark_dirty(app->gui);
}

static void on_denoise_export(APP_STATE *app, void *user)
{
    (void)user;
    const int task = ed.denoise_task;
    ed.denoise_task = 0;
    if (task > 0) start_task(app, task);
}

static void on_denoise_without(APP_STATE *app, void *user)
{
    (void)user;
    const int task = ed.denoise_task;
    ed.denoise_task = 0;
    if (task <= 0) return;
    EDIT_PARAMS *edit = (EDIT_PARAMS *)malloc(sizeof *edit);
    if (!edit) {
        abandon(task);
        export_say(NO_MEMORY);
        return;
    }
    TASK_INFO info;
    const int queued = task_info(task, &info) == 0 ? info.queued : 0;
    for (int n = 0; n < queued; n++) {
        if (task_queued_edit(task, n, edit) != 1 || !edit->denoise_model[0]) continue;
        edit->denoise_model[0] = '\0';
        task_set_queued_edit(task, n, edit);
    }
    free(edit);
    start_task(app, task);
}

void ui_export_ask_denoise(APP_STATE *app, int with_model, int added, const char *title)
{
    if (!app) return;
    char first[256], second[256];
    snprintf(first, sizeof first, "%d of the %d photograph%s use%s a denoise model (%.60s).", with_model, added,
             added == 1 ? "" : "s", with_model == 1 ? "s" : "", title ? title : "");
    snprintf(second, sizeof second,
             "At full size it runs for many minutes a photograph, %s. Without it, they go out with the rest of "
             "their edit.",
             app->settings.models_gpu ? "on the graphics card when it takes the model" : "on the processor");
    ui_confirm_ask(app, first, second, "Export", on_denoise_export, NULL, "Without the model", on_denoise_without);
}

int ui_export_note_missing_masks(APP_STATE *app, int task, int say)
{
    TASK_INFO info;
    const int queued = task_info(task, &info) == 0 ? info.queued : 0;
    int without = 0, damaged = 0;
    char why[160] = "";
    /* the queued edits are read into one record off the UI thread's stack */
    EDIT_PARAMS *edit = queued > 0 ? (EDIT_PARAMS *)malloc(sizeof *edit) : NULL;
    if (queued > 0 && !edit) {
        q_log(LOG_ERR, "export: out of memory to look for regions whose mask model is missing");
        return 0;
    }
    for (int n = 0; n < queued; n++) {
        char path[TASK_PATH_SIZE];
        if (task_queued_edit(task, n, edit) != 1 || task_queued_item(task, n, path, (int)sizeof path, NULL) != 0)
            continue;
        const int regions = edit->region_count < EDIT_MAX_REGIONS ? edit->region_count : EDIT_MAX_REGIONS;
        for (int i = 0; i < regions; i++) {
            const EDIT_REGION *region = &edit->regions[i];
            char text[sizeof why];
            const int missing = region->enabled ? model_mask_missing(path, region->kind, text, sizeof text) : 0;
            if (missing) {
                snprintf(why, sizeof why, "%s", text);
                without++;
                damaged += missing == MODEL_MASK_DAMAGED;
                break;
            }
        }
    }
    free(edit);
    if (without <= 0) return 0;
    missing_masks[task] = MASKLESS{without, damaged};
    if (say && app) {
        char line[256];
        snprintf(line, sizeof line, "%d photograph%s go%s out without %s; %s", without, without == 1 ? "" : "s",
                 without == 1 ? "es" : "", without == 1 ? "its region's mask" : "their regions' masks", why);
        app_state_set_status(app, line);
    }
    return without;
}

/* The last part of a folder path, trailing separators aside. */
static std::string last_part(const char *folder)
{
    std::string f = folder ? folder : "";
    while (f.size() > 1 && (f.back() == '/' || f.back() == '\\')) f.pop_back();
    if (f == "/") return "";
    return platform_basename(f.c_str());
}

void ui_export_start(APP_STATE *app)
{
    if (!ed.built || !app) return;
    ui_export_tick(app);
    EXPORT_SETTINGS s;
    ui_export_read_settings(app, &s);
    if (s.ask_folder) {
        char folder[EXPORT_FOLDER_SIZE];
        if (!ui_export_ask_folder(app, q_gui_textarea_get_text(app->gui, ui_export_folder_field()),
                                  export_source_photo(app), folder, sizeof folder)) {
            export_say("Export cancelled");
            return;
        }
        snprintf(s.folder, sizeof s.folder, "%s", folder);
    }
    const int from_browser = export_browser_is_source(app);
    if (from_browser) {
        if (ui_browser_refuse_held(app, "Export cancelled", bit(TASK_MOVE))) return;
    } else {
        TASK_INFO mover;
        if (task_using_file(ui_develop_path(), bit(TASK_MOVE), &mover) > 0) {
            ui_tasks_refuse(app, "Export cancelled", &mover, "this photograph");
            return;
        }
    }
    char missing[256];
    if (s.mark_count > 0 && plugin_host_missing_slots(s.marks, s.mark_count, missing, sizeof missing) > 0) {
        char line[256];
        snprintf(line, sizeof line, "Export refused: its watermark %.180s", missing);
        export_say(line);
        return;
    }
    char title[TASK_TITLE_SIZE];
    const std::string part = last_part(s.folder);
    if (!part.empty())
        snprintf(title, sizeof title, "%s into %.100s", export_format_name(s.format), part.c_str());
    else
        snprintf(title, sizeof title, "%s", export_format_name(s.format));

    const int task = task_create(TASK_EXPORT, title);
    ed.want_effect = 0;
    ed.last_task = task;
    if (task <= 0 || jobs_export_open(task, &s, task_cancel_word(task)) != 0) {
        if (task > 0) task_stop(task);
        export_say("There is no room for another export");
        return;
    }
    jobs_batch_set_progress(task, task_progress_word(task));
    if (s.folder[0]) task_hold(task, s.folder, 1);

    int added = 0;
    if (from_browser)
        added = ui_browser_export_chosen(app, task, s.all_shown);
    else if (task_add_version(task, ui_develop_path(), ui_develop_edit(), ui_develop_version()) == 0)
        added = 1;
    /* the queued edits are read into one record off the UI thread's stack */
    EDIT_PARAMS *edit = added > 0 ? (EDIT_PARAMS *)malloc(sizeof *edit) : NULL;
    if (added < 0 || (added > 0 && !edit)) {
        abandon(task);
        export_say(NO_MEMORY);
        return;
    }
    if (added == 0) {
        abandon(task);
        export_say("Nothing to export");
        return;
    }

    int with_model = 0, without = 0;
    char model[EDIT_DENOISE_MODEL_SIZE] = "", not_installed[160] = "";
    TASK_INFO info;
    const int queued = task_info(task, &info) == 0 ? info.queued : 0;
    for (int n = 0; n < queued; n++) {
        if (task_queued_edit(task, n, edit) != 1 || !edit->denoise_model[0]) continue;
        char why[160];
        if (model_denoise_missing(edit->denoise_model, why, sizeof why)) {
            /* it would be skipped in silence: it goes out without, and says so */
            without++;
            snprintf(not_installed, sizeof not_installed, "%s", why);
            edit->denoise_model[0] = '\0';
            task_set_queued_edit(task, n, edit);
            continue;
        }
        with_model++;
        snprintf(model, sizeof model, "%.47s", edit->denoise_model);
    }
    free(edit);
    if (without > 0) {
        char line[256];
        snprintf(line, sizeof line, "%d photograph%s go%s out without %s denoise model; %s", without,
                 without == 1 ? "" : "s", without == 1 ? "es" : "", without == 1 ? "its" : "their", not_installed);
        app_state_set_status(app, line);
        missing_models[task] = without;
    }
    /* a region whose mask model is missing would go without its mask in silence too */
    ui_export_note_missing_masks(app, task, without == 0);
    if (with_model > 0) {
        const MODEL_INFO *row = model_store_find(model);
        ed.denoise_task = task;
        ui_export_ask_denoise(app, with_model, added, row && row->title && row->title[0] ? row->title : model);
        return;
    }
    start_task(app, task);
}

void ui_export_stop(APP_STATE *app)
{
    (void)app;
    if (!ed.built) return;
    int stopped = 0;
    for (int i = task_count() - 1; i >= 0; i--) {
        TASK_INFO info;
        if (task_info_at(i, &info) != 0 || !task_kind_is_export(info.kind)) continue;
        if (info.state == TASK_FINISHED || info.state == TASK_STOPPED) continue;
        if (task_stop(info.id) == 0) stopped++;
    }
    export_say(stopped > 0 ? "Cancelled" : "Nothing to cancel");
}

// ---- the tick ----

static int tell_end(APP_STATE *app, const TASK_INFO *task);

/* The ends no result tells: a followed export stopped while paused or
 * before its first photograph started, or whose photographs were all
 * taken out, is told here; one that is gone is forgotten. */
static void tell_silent_ends(APP_STATE *app)
{
    int told = 0;
    for (auto it = followed.begin(); it != followed.end();) {
        TASK_INFO info;
        const int id = it->first;
        ++it; /* tell_end forgets it */
        if (task_info(id, &info) != 0) {
            followed.erase(id);
        } else if (info.in_flight == 0 && (info.state == TASK_STOPPED || info.state == TASK_FINISHED)) {
            tell_end(app, &info);
            told = 1;
        }
    }
    if (told) ui_export_refresh_status(app);
}

void ui_export_tick(APP_STATE *app)
{
    if (!ed.built || !app) return;
    if (ed.denoise_task > 0 && !ui_confirm_is_open(app)) {
        abandon(ed.denoise_task);
        ed.denoise_task = 0;
        export_say("Export cancelled");
    }
    tell_silent_ends(app);
    ui_export_refresh_title(app, 0);
    const double t = now();
    if (t - ed.last_refresh >= 1.0 || t < ed.last_refresh) {
        ed.last_refresh = t;
        ui_export_refresh_status(app);
        ui_tasks_refresh(app);
    }
}

// ---- results ----

int ui_export_editor_program(const char *setting, char *out, size_t size)
{
    if (!setting || !setting[0] || !out || size == 0) return -1;
    std::string found;
    auto usable = [](const std::string &p) {
        struct stat st;
        return stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(p.c_str(), X_OK) == 0 &&
               (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    };
    if (strchr(setting, '/')) {
        if (setting[0] == '/' && usable(setting)) found = setting;
    } else {
        const char *path = getenv("PATH");
        std::string dirs = path && path[0] ? path : "/usr/local/bin:/usr/bin:/bin";
        size_t at = 0;
        while (at <= dirs.size()) {
            size_t end = dirs.find(':', at);
            if (end == std::string::npos) end = dirs.size();
            std::string dir = dirs.substr(at, end - at);
            at = end + 1;
            if (dir.empty() || dir[0] != '/') continue; /* a relative PATH entry is never searched */
            std::string candidate = dir + "/" + setting;
            if (usable(candidate)) {
                found = candidate;
                break;
            }
        }
    }
    if (found.empty() || found.size() + 1 > size) return -1;
    memcpy(out, found.c_str(), found.size() + 1);
    return 0;
}

/* The editor's result: the program or the default handler on the file. */
static void editor_done(APP_STATE *app, const JOB_RESULT *r)
{
    ed.editor_task = 0;
    if (!r->ok || !r->text[0]) {
        app_state_set_status(app, "the frame could not be exported for the editor");
        jobs_export_close(r->task);
        return;
    }
    std::string file = r->text;
    if (file[0] != '/') {
        char cwd[4096];
        if (getcwd(cwd, sizeof cwd)) file = std::string(cwd) + "/" + file;
    }
    snprintf(ed.editor_file, sizeof ed.editor_file, "%s", file.c_str());
    const char *setting = app->settings.external_editor;
    int opened = 0;
    if (setting[0]) {
        char program[4096];
        if (ui_export_editor_program(setting, program, sizeof program) == 0) {
            const char *argv[] = {ed.editor_file, NULL}; /* the program itself is argument 0 */
            opened = q_spawn_detached(program, argv);
        } else {
            q_log(LOG_ERR, "the editor %s is not a program that may be started", setting);
        }
    } else {
        opened = q_open_with_default(ed.editor_file);
    }
    char line[APP_STATUS_SIZE];
    snprintf(line, sizeof line, "%s %.100s%s%.60s", opened ? "opened" : "could not open",
             platform_basename(ed.editor_file), setting[0] ? " in " : "",
             setting[0] ? platform_basename(setting) : "");
    app_state_set_status(app, line);
    jobs_export_close(r->task);
}

/* Keeps why a photograph of the task failed: the first cause, and whether
 * a later one differed. */
static void note_cause(const JOB_RESULT *r)
{
    const char *why = r->message[0] ? r->message : export_strerror(r->code);
    if (ed.cause_task != r->task) {
        ed.cause_task = r->task;
        snprintf(ed.cause, sizeof ed.cause, "%.159s", why);
        ed.causes_differ = 0;
    } else if (strcmp(ed.cause, why) != 0) {
        ed.causes_differ = 1;
    }
}

/* The notice of a finished task with failures: their cause when there is
 * one, else the first failure's and a pointer to the log for the rest. */
static void failure_text(const TASK_INFO *info, char *text, size_t size)
{
    const char *plural = info->total == 1 ? "" : "s";
    if (ed.cause_task != info->id || !ed.cause[0])
        snprintf(text, size, "%d of %d photograph%s could not be exported; the log says why.", info->failed,
                 info->total, plural);
    else if (ed.causes_differ)
        snprintf(text, size,
                 "%d of %d photograph%s could not be exported (the first: %s); the log says why for each.",
                 info->failed, info->total, plural, ed.cause);
    else
        snprintf(text, size, "%d of %d photograph%s could not be exported: %s.", info->failed, info->total, plural,
                 ed.cause);
}

/* Tells the end of an export task that has ended: finished, or stopped
 * with nothing in flight, in the dialog's line and the toolbar's, on the
 * status line too when its start was said there, with a notice of its
 * failures. 1 when it has ended (or is stopped and waits for its last
 * photograph, and is told then), 0 while it goes on. */
static int tell_end(APP_STATE *app, const TASK_INFO *task)
{
    const TASK_INFO &info = *task;
    char line[EXPORT_REPORT_SIZE];
    if (info.state == TASK_STOPPED && info.in_flight > 0) return 1; /* said once the last is back */
    if (info.state != TASK_FINISHED && info.state != TASK_STOPPED) return 0;
    if (info.state == TASK_FINISHED) {
        const int written = info.done - info.failed;
        const int last = info.id == ed.last_task;
        const auto found = refused_itself.find(info.id);
        const int itself = found != refused_itself.end() ? found->second : 0;
        if (found != refused_itself.end()) refused_itself.erase(found);
        const auto found_other = refused_other.find(info.id);
        const int other = found_other != refused_other.end() ? found_other->second : 0;
        if (found_other != refused_other.end()) refused_other.erase(found_other);
        if (info.failed > 0 && last && ed.want_effect > 0)
            snprintf(line, sizeof line, "%.60s: exported %d of %d, %d failed, %d for want of an effect",
                     info.title, written, info.total, info.failed, ed.want_effect);
        else if (info.failed > 0)
            snprintf(line, sizeof line, "%.60s: exported %d of %d, %d failed", info.title, written, info.total,
                     info.failed);
        else
            snprintf(line, sizeof line, "%.60s: exported %d file%s", info.title, info.done,
                     info.done == 1 ? "" : "s");
        if (info.failed > 0 && itself > 0) {
            const size_t used = strlen(line);
            snprintf(line + used, sizeof line - used, ", %d would replace the photograph itself", itself);
        }
        if (info.failed > 0 && other > 0) {
            const size_t used = strlen(line);
            snprintf(line + used, sizeof line - used, ", %d would replace another photograph of this export",
                     other);
        }
        const auto bare = missing_models.find(info.id);
        if (bare != missing_models.end()) {
            const size_t used = strlen(line);
            snprintf(line + used, sizeof line - used, ", %d without %s denoise model, which is not installed",
                     bare->second, bare->second == 1 ? "its" : "their");
            missing_models.erase(bare);
        }
        const auto maskless = missing_masks.find(info.id);
        if (maskless != missing_masks.end()) {
            const MASKLESS &m = maskless->second;
            const size_t used = strlen(line);
            snprintf(line + used, sizeof line - used, ", %d without %s, whose model is %s", m.count,
                     m.count == 1 ? "its region's mask" : "their regions' masks",
                     m.damaged == 0           ? "not installed"
                     : m.damaged == m.count ? "damaged"
                                            : "not installed or damaged");
            missing_masks.erase(maskless);
        }
        report(line);
        if (info.failed > 0) {
            /* the refusal's own words when they are the reason */
            char text[256];
            const char *plural = info.total == 1 ? "" : "s";
            if (itself >= info.failed)
                snprintf(text, sizeof text, "%d of %d photograph%s could not be exported: %s.", info.failed,
                         info.total, plural, export_strerror(EXPORT_ERR_ITSELF));
            else if (itself > 0 && other > 0 && itself + other >= info.failed)
                snprintf(text, sizeof text,
                         "%d of %d photograph%s could not be exported: %d would replace the photograph itself "
                         "and %d another photograph of this export.",
                         info.failed, info.total, plural, itself, other);
            else if (itself > 0)
                snprintf(text, sizeof text,
                         "%d of %d photograph%s could not be exported; for %d of them %s, the log says why "
                         "for the others.",
                         info.failed, info.total, plural, itself, export_strerror(EXPORT_ERR_ITSELF));
            else
                failure_text(&info, text, sizeof text);
            ui_confirm_notify(app, "An export did not finish", text);
        }
    } else {
        refused_itself.erase(info.id);
        refused_other.erase(info.id);
        missing_models.erase(info.id);
        missing_masks.erase(info.id);
        snprintf(line, sizeof line, "%.60s: stopped, %d of %d written", info.title, info.done - info.failed,
                 info.total);
        report(line);
    }
    const auto where = followed.find(info.id);
    if (where != followed.end()) {
        if (where->second & FOLLOW_STATUS) app_state_set_status(app, line);
        followed.erase(where);
    }
    return 1;
}

int ui_export_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    JOB_RESULT *r = jobs_result_of_event(event);
    if (!r || r->kind != JOB_EXPORT) return 0;
    if (!ed.built || !app) {
        jobs_result_free(&r);
        return 1;
    }
    if (ed.editor_task > 0 && r->task == ed.editor_task) editor_done(app, r);
    if (r->task == ed.last_task && !r->ok && r->code == EXPORT_ERR_EFFECT) ed.want_effect++;
    if (!r->ok && r->code != EXPORT_ERR_CANCELLED) note_cause(r);
    if (!r->ok && r->code == EXPORT_ERR_ITSELF) refused_itself[r->task]++;
    if (!r->ok && r->code == EXPORT_ERR_SOURCE) refused_other[r->task]++;
    TASK_INFO info;
    if (task_info(r->task, &info) == 0 && !tell_end(app, &info)) {
        char progress[192];
        ui_export_progress_text(info.id, progress, sizeof progress);
        export_say(progress);
    }
    ui_export_refresh_status(app);
    jobs_result_free(&r);
    if (app->gui) q_gui_mark_dirty(app->gui);
    return 1;
}

// ---- the external editor ----

/* 1 while the editor task may still bring a file back: it is there,
 * neither Finished nor Stopped. A task stopped before its photograph
 * started, or stopped, finished or cleared in any way that sends no
 * result, frees the hand-off. */
static int editor_on_its_way(void)
{
    TASK_INFO info;
    if (ed.editor_task > 0 &&
        (task_info(ed.editor_task, &info) != 0 || info.state == TASK_FINISHED || info.state == TASK_STOPPED))
        ed.editor_task = 0;
    return ed.editor_task > 0;
}

int ui_export_for_editor(APP_STATE *app)
{
    if (!app) return -1;
    if (editor_on_its_way()) {
        app_state_set_status(app, "a frame is already on its way to the editor");
        return -1;
    }
    char path[TASK_PATH_SIZE] = "";
    /* off the UI thread's stack, which may not grow when memory runs short */
    EDIT_PARAMS *edit = (EDIT_PARAMS *)malloc(sizeof *edit);
    if (!edit) {
        app_state_set_status(app, "there is not enough memory to hand the frame to an editor");
        return -1;
    }
    edit_params_init(edit);
    const EDIT_PARAMS *given = NULL;
    int version = 0;
    if (app->view == 1 && ui_develop_is_open() && ui_develop_edit() && ui_develop_path()) {
        snprintf(path, sizeof path, "%s", ui_develop_path());
        *edit = *ui_develop_edit();
        given = edit;
        version = ui_develop_version();
    } else if (ui_browser_cursor_path() && ui_browser_cursor_path()[0]) {
        snprintf(path, sizeof path, "%s", ui_browser_cursor_path());
        version = ui_browser_cursor_version();
        if (sidecar_version_read(path, version, edit, NULL, 0) == 0) given = edit;
    }
    if (!path[0]) {
        free(edit);
        app_state_set_status(app, "there is no photograph to hand to an editor");
        return -1;
    }
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    s.format = EXPORT_FORMAT_TIFF;
    s.bit_depth = 16;
    s.resize = 0;
    s.folder[0] = '\0';
    s.subfolder[0] = '\0';
    snprintf(s.name_pattern, sizeof s.name_pattern, "{name}-edit");
    s.overwrite = 0;
    s.all_shown = 0;
    TASK_INFO mover;
    if (task_using_file(path, bit(TASK_MOVE), &mover) > 0) {
        free(edit);
        ui_tasks_refuse(app, "Edit in the editor cancelled", &mover, "this photograph");
        return -1;
    }
    const int task = task_create(TASK_EXPORT, "For the editor");
    const int queued = task > 0 && jobs_export_open(task, &s, task_cancel_word(task)) == 0 &&
                       task_add_version(task, path, given, version) == 0;
    free(edit); /* the task holds its own copy */
    if (!queued) {
        abandon(task);
        app_state_set_status(app, "the frame could not be exported for the editor");
        return -1;
    }
    ed.editor_task = task;
    ed.editor_file[0] = '\0';
    jobs_batch_set_progress(task, task_progress_word(task));
    task_start(task);
    app_state_set_status(app, "exporting for the editor...");
    return 0;
}

const char *ui_export_editor_path(void)
{
    return ed.editor_file;
}
