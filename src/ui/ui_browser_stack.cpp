/* ui_browser_stack: the browser's image stack tasks (see ui_browser.h): the
 * chosen frames' files, starting an "Image stack" task, whether one runs,
 * and taking its finished result. Owns the path of the last stack written.
 * UI thread only; the stack itself runs on the export worker. Never
 * writes or moves a frame. */
#include "ui_browser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_log.h"
#include "stack/stack.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks.h"

#define MOVE_MASK (1u << TASK_MOVE) /* only a move keeps a stack from its frames */

// Written only when a stack succeeds, so a failed or stopped one leaves the earlier path in place.
static char last_stack_path[1024];

// ---- the chosen frames ----

int ui_browser_copy_chosen_paths(char **paths, int max)
{
    // The result is the number of distinct paths, 0 if nothing is chosen or there is no room, or
    // -1 if memory runs out. The caller owns each returned string and releases it with free.
    const int chosen = ui_browser_chosen_count();
    if (!paths || max <= 0 || chosen <= 0) return 0;
    std::vector<CATALOG_ENTRY> entries;
    try {
        entries.resize((size_t)chosen);
    } catch (...) {
        q_log(LOG_ERR, "stack: no memory for %zu frames", (size_t)chosen);
        return -1;
    }
    const int n = ui_browser_copy_chosen_entries(entries.data(), chosen);
    // Versions of one file share a path and the file must be taken once: two versions of one frame
    // plus another frame give 2 paths from 3 entries. The views refer to text reached through
    // entries, which must stay unchanged while seen is in use.
    std::unordered_set<std::string_view> seen;
    int filled = 0;
    for (int i = 0; i < n && filled < max; i++) {
        std::string_view path(entries[(size_t)i].path);
        if (path.empty() || !seen.insert(path).second) continue;
        paths[filled] = strdup(entries[(size_t)i].path);
        // On failure the copies made so far are released, so a caller that gets -1 has nothing to
        // free.
        if (!paths[filled]) {
            while (filled > 0) free(paths[--filled]);
            return -1;
        }
        filled++;
    }
    return filled;
}

// ---- starting ----

int ui_browser_start_stack(APP_STATE *app, const char *const *paths, size_t count, const STACK_OPTIONS *options,
                           const STACK_CALIB_FILES *calibration)
{
    // Bad arguments return -1 without a message; a refusal or failure further down also tells the
    // user.
    if (!app || !paths || count < 1 || count > STACK_MAX_FILES) return -1;
    // A single file is enough only if it holds a series of frames itself.
    if (count == 1 && !stack_is_frames_file(paths[0])) return -1;
    for (size_t i = 0; i < count; i++)
        if (!paths[i]) return -1;

    TASK_INFO busy;
    int in_use = 0;
    // The mask limits the check to move tasks, so other tasks using the same files do not block a
    // stack.
    if (task_using_files(paths, (int)count, MOVE_MASK, &busy, &in_use) > 0) {
        char what[64];
        snprintf(what, sizeof what, "%d of these frame%s", in_use, in_use == 1 ? "" : "s");
        ui_tasks_refuse(app, "Image stack cancelled", &busy, what);
        return -1;
    }

    const int32_t task = task_create(TASK_STACK, platform_basename(paths[0]));
    // Each step runs only if the one before it succeeded. The batch gets the task's cancel word as
    // it is opened, before the stack is prepared.
    int ok = task > 0 && jobs_batch_open(task, task_cancel_word(task)) == 0 &&
             jobs_stack_prepare(task, paths, count, options, app->settings.ffmpeg, calibration) == 0 &&
             task_add_file(task, paths[0], NULL) == 0;
    if (ok) {
        jobs_batch_set_progress(task, task_progress_word(task));
        // Every input file is held, not just the first one added above, and the first failure ends
        // the loop.
        for (size_t i = 0; ok && i < count; i++) ok = task_hold(task, paths[i], 0) == 0;
    }
    // Started last, once the batch is prepared, progress is connected and the files are held.
    if (ok) ok = task_start(task) == 0;
    if (!ok) {
        // A half-built task is stopped, its batch closed and the finished entry removed. If
        // task_create failed there is nothing to undo.
        if (task > 0) {
            task_stop(task);
            jobs_export_close(task);
            task_remove_finished();
        }
        app_state_set_status(app, "the image stack could not be started");
        return -1;
    }
    char line[APP_STATUS_SIZE];
    if (count == 1)
        snprintf(line, sizeof line, "stacking the frames of %.60s...", platform_basename(paths[0]));
    else
        snprintf(line, sizeof line, "stacking %zu frames...", count);
    app_state_set_status(app, line);
    q_log(LOG_NOTICE, "stack: %zu frame%s from %s", count, count == 1 ? "" : "s", paths[0]);
    return 0;
}

// A stopped task still counts as running while it has work in flight, because stopping does not
// end that work at once.
int ui_browser_stack_running(void)
{
    TASK_INFO info;
    for (int i = 0; i < task_count(); i++) {
        if (task_info_at(i, &info) != 0 || info.kind != TASK_STACK) continue;
        if (info.state == TASK_FINISHED) continue;
        if (info.state == TASK_STOPPED && info.in_flight == 0) continue;
        return 1;
    }
    return 0;
}

// Points at the static buffer, so the text changes when the next stack is written; copy it to keep
// it.
const char *ui_browser_last_stack_path(void)
{
    return last_stack_path;
}

// ---- the finished stack ----

/* The written file's folder is the open one: it is opened again and the
 * cursor put on the file. */
static void land_on(APP_STATE *app, const char *path)
{
    const char *folder = ui_browser_folder();
    const char *name = platform_basename(path);
    const size_t flen = strlen(folder);
    // Accepts only a file directly inside the open folder. For folder "/p/a" (length 4),
    // "/p/a/x.tif" has its name at offset 5 and passes; "/p/a/b/x.tif" has it at 7 and does not.
    if (!flen || name == path || (size_t)(name - path) != flen + 1 || strncmp(path, folder, flen) != 0) return;
    // The folder is read again before the lookup, since the list shown was made before the file
    // was written.
    ui_browser_open_folder(app, folder);
    int64_t id = 0;
    if (app->catalog && catalog_file_id(app->catalog, path, &id) == 0) {
        const int at = ui_browser_find(id, 0);
        // A plain choose also writes the follow path, so the develop view moves to the new stack.
        if (at >= 0) ui_browser_choose(app, at, 0, 0);
    }
}

// Turns one job result into a status line and, for failures other than a stop, a notice as well. A
// result counts as a success only if both ok and the stack code say so.
void ui_browser_stack_done(APP_STATE *app, JOB_RESULT *r)
{
    if (!app || !r) return;
    char line[APP_STATUS_SIZE];
    if (r->ok && r->stack_code == STACK_OK) {
        snprintf(last_stack_path, sizeof last_stack_path, "%s", r->text);
        land_on(app, r->text);
        const char *name = platform_basename(r->text);
        // used is how many frames went into the stack, given how many were supplied. In the
        // default mode, 18 used of 20 given reports 2 that could not be aligned.
        const size_t used = (size_t)r->stack_used, given = (size_t)r->stack_count;
        const char *frames = used == 1 ? "frame" : "frames";
        switch (r->stack_mode) {
        case 2: snprintf(line, sizeof line, "%zu %s focus stacked into %.120s", used, frames, name); break;
        case 1:
            snprintf(line, sizeof line, "%zu %s chosen at the alignment points, stacked into %.120s", used, frames,
                     name);
            break;
        case 3:
            snprintf(line, sizeof line, "%zu of %zu lights stacked into %.120s and its FITS file%s", used, given, name,
                     used < given ? "; the rest left out (see the log)" : "");
            break;
        default:
            if (used < given)
                snprintf(line, sizeof line,
                         "%zu of %zu frames stacked into %.120s; %zu could not be aligned (see the log)", used, given,
                         name, given - used);
            else
                snprintf(line, sizeof line, "%zu %s stacked into %.120s", used, frames, name);
            break;
        }
        app_state_set_status(app, line);
    } else {
        TASK_INFO info;
        // The task's state is consulted too, since a stopped task may carry another code. This is
        // tested first so that a stop the user asked for does not raise a failure notice.
        const int stopped = r->stack_code == STACK_ERR_STOPPED ||
                            (task_info(r->task, &info) == 0 && info.state == TASK_STOPPED);
        if (stopped) {
            app_state_set_status(app, "image stack stopped");
        } else if (r->stack_code == STACK_ERR_ALIGN) {
            ui_confirm_notify(app, "No image stack was written",
                              "No other frame lined up with the first: they moved too much.");
            app_state_set_status(app, "no image stack: averaging is for still scenes; clear Align for frames from a "
                                      "tripod");
        } else {
            /* the job's own words when it has them: which master failed */
            const char *why = r->message[0] ? r->message : stack_strerror(r->stack_code);
            char notice[320];
            // The status line takes at most 230 characters of the reason; the notice has its own
            // larger buffer.
            snprintf(line, sizeof line, "no image stack: %.230s", why);
            snprintf(notice, sizeof notice, "%s; the log says more.", why);
            app_state_set_status(app, line);
            ui_confirm_notify(app, "No image stack was written", notice);
        }
    }
    // Reached on every outcome, so the new status is drawn after a failure or a stop too.
    if (app->gui) q_gui_mark_dirty(app->gui);
}
