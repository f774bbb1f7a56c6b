/* ui_shell_output: the shell's commands that start output work and take
 * its results (see ui_shell.h): the Tasks button's text, exporting with a
 * named output preset, contact sheets and web galleries of the chosen
 * photographs, and the reports of finished sheets and galleries.
 *
 * UI thread only. Keeps the folder the last sheet or gallery chooser
 * answered, so the next one opens there. Never frees a job result: the
 * dispatcher does. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "export/export.h"
#include "output/output.h"
#include "platform/platform.h"
#include "plugin/plugin_host.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_shell.h"

#define SHEET_MAX_PHOTOS 2000

static char last_output_folder[4096];

void _ui_shell_forget_output_folder(void)
{
    last_output_folder[0] = '\0';
}

static uint32_t move_mask(void)
{
    return 1u << TASK_MOVE;
}

// ---- the Tasks button ----

int ui_shell_tasks_text(int reading, char *out, size_t size)
{
    int running = 0, waiting = 0, paused = 0, running_exports = 0;
    long cache_total = 0, cache_done = 0;
    int caching = 0;
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO t;
        if (task_info_at(i, &t) != 0) continue;
        if (t.kind == TASK_CACHE) {
            if ((t.state == TASK_QUEUED || t.state == TASK_RUNNING) && t.done < t.total) {
                caching = 1;
                cache_total += t.total;
                cache_done += t.done;
            } else if (t.state == TASK_PAUSED) {
                paused++;
            }
            continue;
        }
        if (t.state == TASK_PAUSED) {
            paused++;
        } else if (t.state == TASK_QUEUED) {
            waiting++;
        } else if (t.state == TASK_RUNNING) {
            /* exports run one at a time: a second one in Running waits */
            if (task_kind_is_export(t.kind) && running_exports++ > 0)
                waiting++;
            else if (t.in_flight > 0)
                running++;
        }
    }
    /* nothing counted, yet tasks are at work (one that runs with nothing in
     * flight waits for its turn or for a worker): they wait, never "idle" */
    if (!running && !waiting && !paused && !caching) waiting = task_count_active();
    if (running || waiting || paused) {
        int n = snprintf(out, size, "Tasks: %d running", running);
        auto add = [&](const char *fmt, int v) {
            if (n >= 0 && (size_t)n < size) n += snprintf(out + n, size - (size_t)n, fmt, v);
        };
        if (waiting) add(", %d waiting", waiting);
        if (paused) add(", %d paused", paused);
        if (caching && n >= 0 && (size_t)n < size) snprintf(out + n, size - (size_t)n, ", caching");
    } else if (caching) {
        snprintf(out, size, "Tasks: caching %ld/%ld", cache_done, cache_total);
    } else {
        snprintf(out, size, "%s", reading ? "Tasks: reading" : "Tasks: idle");
    }
    return running;
}

// ---- shared steps ----

static void abandon(int task, int close_batch)
{
    if (task <= 0) return;
    task_stop(task);
    if (close_batch) jobs_export_close(task);
    task_remove_finished();
}

/* The chooser's answer into path: 1 chosen, 0 cancelled or refused (said
 * or logged as the conventions ask). */
static int ask(APP_STATE *app, int folder, const char *title, char *path, size_t size)
{
    const char *start = last_output_folder[0] ? last_output_folder : ui_browser_folder();
    if (start && !start[0]) start = NULL;
    const int rc = folder ? platform_choose_folder(app->display, title, start, path, size)
                          : platform_choose_file(app->display, title, start, export_file_filter(),
                                                 PLATFORM_CHOOSE_SAVE, path, size);
    if (rc == PLATFORM_CHOOSER_UNAVAILABLE) {
        q_log(LOG_ERR, "cannot create the file chooser");
        app_state_set_status(app, "the file chooser is unavailable on this system");
        return 0;
    }
    if (rc == PLATFORM_CHOOSER_TOO_LONG) {
        q_log(LOG_ERR, "the chosen path is longer than %zu bytes", (size_t)4095);
        return 0;
    }
    if (rc <= 0 || !path[0]) return 0;
    if (folder)
        snprintf(last_output_folder, sizeof last_output_folder, "%s", path);
    else if (platform_dirname(path, last_output_folder, sizeof last_output_folder) != 0)
        last_output_folder[0] = '\0';
    return 1;
}

struct Paths {
    std::vector<char *> list;
    ~Paths()
    {
        for (char *p : list) free(p);
    }
};

/* The chosen photographs' files (each once, at most 2000): 0, or -1 after
 * telling the user. */
static int chosen_paths(APP_STATE *app, Paths *paths, const char *none_chosen, const char *nothing, const char *title)
{
    if (ui_browser_chosen_count() == 0) {
        app_state_set_status(app, none_chosen);
        return -1;
    }
    paths->list.assign(SHEET_MAX_PHOTOS, nullptr);
    const int n = ui_browser_chosen_files(paths->list.data(), SHEET_MAX_PHOTOS);
    paths->list.resize((size_t)n);
    if (n == 0) {
        app_state_set_status(app, nothing);
        return -1;
    }
    if (ui_browser_refuse_held(app, title, move_mask())) return -1;
    return 0;
}

// ---- exporting with a preset ----

void ui_shell_export_preset(APP_STATE *app, const char *name)
{
    if (!app) return;
    char line[APP_STATUS_SIZE];
    EXPORT_SETTINGS s;
    if (!name || output_preset_load(name, &s) != 0) {
        snprintf(line, sizeof line, "there is no export preset called %.60s", name ? name : "");
        app_state_set_status(app, line);
        return;
    }
    if (s.ask_folder) {
        char folder[EXPORT_FOLDER_SIZE], before[APP_STATUS_SIZE];
        snprintf(before, sizeof before, "%s", app->status);
        app_state_set_status(app, NULL);
        if (!ui_export_choose_folder(app, s.folder, ui_browser_cursor_path(), folder, sizeof folder)) {
            /* a refused chooser has said its own words */
            if (!app->status[0]) app_state_set_status(app, "Export cancelled");
            return;
        }
        app_state_set_status(app, before);
        snprintf(s.folder, sizeof s.folder, "%s", folder);
    }
    char missing[256];
    if (s.mark_count > 0 && plugin_host_missing_slots(s.marks, s.mark_count, missing, sizeof missing) > 0) {
        snprintf(line, sizeof line, "%.60s: export refused, its watermark %.80s", name, missing);
        app_state_set_status(app, line);
        return;
    }
    if (ui_browser_refuse_held(app, "Export cancelled", move_mask())) return;
    const int task = task_create(TASK_EXPORT, name);
    if (task <= 0 || jobs_export_open(task, &s, task_cancel_word(task)) != 0) {
        abandon(task, 0);
        app_state_set_status(app, "there is no room for another export");
        return;
    }
    jobs_batch_set_progress(task, task_progress_word(task));
    if (s.folder[0]) task_hold(task, s.folder, 1);
    const int n = ui_browser_export_chosen(app, task, s.all_shown);
    if (n < 0) {
        abandon(task, 1);
        app_state_set_status(app, "export cancelled: there is not enough memory to queue it");
        return;
    }
    if (n == 0) {
        abandon(task, 1);
        app_state_set_status(app, "nothing to export");
        return;
    }
    /* the report says which go without a region's mask */
    ui_export_note_missing_masks(app, task, 0);
    task_start(task);
    ui_export_follow(task, 1); /* its end is said on the status line too */
    if (output_preset_has_old_watermark(name) && s.mark_count > 0)
        snprintf(line, sizeof line,
                 "%.60s: exporting %d file%s, with its old watermark as the export's own - save the preset to keep it",
                 name, n, n == 1 ? "" : "s");
    else
        snprintf(line, sizeof line, "%.60s: exporting %d file%s", name, n, n == 1 ? "" : "s");
    app_state_set_status(app, line);
}

// ---- contact sheets and web galleries ----

/* Queues the contact sheet of the photographs into file. */
static void make_sheet(APP_STATE *app, Paths &paths, const char *file)
{
    const SHEET_SETTINGS *sheet = &app->settings.contact_sheet;
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    s.overwrite = 1;
    s.format = export_format_from_ext(platform_basename(file), sheet->format);
    s.quality = sheet->quality;
    const int task = task_create(TASK_SHEET, platform_basename(file));
    if (task <= 0 || jobs_export_open(task, &s, task_cancel_word(task)) != 0) {
        abandon(task, 0);
        app_state_set_status(app, "there is no room for another contact sheet");
        return;
    }
    jobs_batch_set_progress(task, task_progress_word(task));
    ALLEGRO_BITMAP *title = export_sheet_title_bitmap(sheet, app->font);
    if (jobs_sheet_prepare(task, paths.list.data(), paths.list.size(), sheet, title) != 0 ||
        task_add_file(task, file, NULL) != 0) {
        abandon(task, 1);
        app_state_set_status(app, "the contact sheet could not be started");
        return;
    }
    for (char *p : paths.list) task_hold(task, p, 0);
    task_hold(task, file, 1);
    task_start(task);
    app_state_set_status(app, "building the contact sheet in the background...");
}

/* The contact sheet a question asks about: its photographs and its file,
 * as they were when the question was put (a later question replaces it). */
static struct {
    Paths paths;
    std::string file;
} asked_sheet;

static void on_replace_sheet(APP_STATE *app, void *)
{
    if (asked_sheet.file.empty()) return;
    const std::string file = asked_sheet.file;
    asked_sheet.file.clear();
    make_sheet(app, asked_sheet.paths, file.c_str());
    for (char *p : asked_sheet.paths.list) free(p);
    asked_sheet.paths.list.clear();
}

/* The file kept: said, so that the line does not go on telling of an
 * earlier sheet as though this one were written. */
static void on_keep_sheet_file(APP_STATE *app, void *)
{
    asked_sheet.file.clear();
    for (char *p : asked_sheet.paths.list) free(p);
    asked_sheet.paths.list.clear();
    app_state_set_status(app, "no contact sheet was written: the file of that name is kept");
}

void ui_shell_start_sheet(APP_STATE *app)
{
    if (!app) return;
    Paths paths;
    if (chosen_paths(app, &paths, "select the photographs for the contact sheet in the grid first",
                     "nothing to put on a sheet", "Contact sheet cancelled") != 0)
        return;
    char file[4096];
    if (!ask(app, 0, "Save the contact sheet", file, sizeof file)) return;
    struct stat st;
    if (lstat(file, &st) != 0) {
        make_sheet(app, paths, file);
        return;
    }
    /* a file of that name is someone's until the user says it may go */
    for (char *p : asked_sheet.paths.list) free(p);
    asked_sheet.paths.list.clear();
    asked_sheet.paths.list.swap(paths.list);
    asked_sheet.file = file;
    char first[160], second[256], folder[4096];
    snprintf(first, sizeof first, "Replace %.120s?", platform_basename(file));
    if (platform_dirname(file, folder, sizeof folder) != 0) folder[0] = '\0';
    snprintf(second, sizeof second, "%.160s already holds a file of that name; the contact sheet takes its place.",
             folder[0] ? folder : "The folder");
    ui_confirm_ask_keeping(app, first, second, "Replace", on_replace_sheet, on_keep_sheet_file, NULL);
}

/* Queues the web gallery of the photographs into folder; replace_page: an
 * index.html there that no gallery wrote may go (the user said so). */
static void make_gallery(APP_STATE *app, Paths &paths, const char *folder, int replace_page)
{
    EXPORT_SETTINGS s;
    export_settings_defaults(&s);
    s.overwrite = replace_page ? 1 : 0;
    const GALLERY_SETTINGS *gallery = &app->settings.gallery;
    const int task = task_create(TASK_GALLERY, gallery->title);
    if (task <= 0 || jobs_export_open(task, &s, task_cancel_word(task)) != 0) {
        abandon(task, 0);
        app_state_set_status(app, "there is no room for another gallery");
        return;
    }
    if (jobs_gallery_prepare(task, paths.list.data(), paths.list.size(), gallery) != 0 ||
        task_add_file(task, folder, NULL) != 0) {
        abandon(task, 1);
        app_state_set_status(app, "the gallery could not be started");
        return;
    }
    for (char *p : paths.list) task_hold(task, p, 0);
    task_start(task);
    app_state_set_status(app, "building the gallery in the background...");
}

/* The gallery a question asks about: its photographs and its folder, as
 * they were when the question was put (a later question replaces it). */
static struct {
    Paths paths;
    std::string folder;
} asked_gallery;

static void on_replace_page(APP_STATE *app, void *)
{
    if (asked_gallery.folder.empty()) return;
    const std::string folder = asked_gallery.folder;
    asked_gallery.folder.clear();
    make_gallery(app, asked_gallery.paths, folder.c_str(), 1);
    for (char *p : asked_gallery.paths.list) free(p);
    asked_gallery.paths.list.clear();
}

/* The page kept: said, so that the line does not go on telling of an
 * earlier gallery as though this one were written. */
static void on_keep_page(APP_STATE *app, void *)
{
    asked_gallery.folder.clear();
    for (char *p : asked_gallery.paths.list) free(p);
    asked_gallery.paths.list.clear();
    app_state_set_status(app, "no web gallery was written: its folder's index.html is kept");
}

void ui_shell_start_gallery(APP_STATE *app)
{
    if (!app) return;
    Paths paths;
    if (chosen_paths(app, &paths, "select the photographs for the gallery in the grid first",
                     "nothing to put in a gallery", "Gallery cancelled") != 0)
        return;
    char folder[4096];
    if (!ask(app, 1, "Gallery folder", folder, sizeof folder)) return;
    if (!export_gallery_page_foreign(folder)) {
        make_gallery(app, paths, folder, 0);
        return;
    }
    /* a page no gallery wrote is someone's until the user says it may go */
    for (char *p : asked_gallery.paths.list) free(p);
    asked_gallery.paths.list.clear();
    asked_gallery.paths.list.swap(paths.list);
    asked_gallery.folder = folder;
    char second[256];
    snprintf(second, sizeof second,
             "%.160s already holds a page of that name that no gallery wrote; the gallery's page takes its place.",
             folder);
    /* the page is the user's own: keeping it is the answer to Enter */
    ui_confirm_ask_keeping(app, "Replace index.html?", second, "Replace", on_replace_page, on_keep_page, NULL);
}

static void output_done(APP_STATE *app, const JOB_RESULT *r, const char *what, const char *notice)
{
    char line[1024];
    if (r->ok) {
        snprintf(line, sizeof line, "%s written to %.900s", what, r->text);
        app_state_set_status(app, line);
    } else if (r->code == EXPORT_ERR_CANCELLED) {
        snprintf(line, sizeof line, "the %s was stopped", what);
        app_state_set_status(app, line);
    } else {
        snprintf(line, sizeof line, "the %s could not be written: %.300s", what,
                 r->message[0] ? r->message : export_strerror(r->code));
        app_state_set_status(app, line);
        ui_confirm_notify(app, notice, line);
    }
}

void ui_shell_sheet_done(APP_STATE *app, JOB_RESULT *result)
{
    if (app && result && result->kind == JOB_SHEET)
        output_done(app, result, "contact sheet", "No contact sheet was written");
}

void ui_shell_gallery_done(APP_STATE *app, JOB_RESULT *result)
{
    if (app && result && result->kind == JOB_GALLERY)
        output_done(app, result, "web gallery", "No web gallery was written");
}
