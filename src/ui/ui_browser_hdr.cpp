/* ui_browser_hdr: the browser's HDR merges (see the HDR section of
 * ui_browser.h): opening the Merge to HDR dialog on the chosen frames,
 * starting the "HDR merge" task, and taking its result. Owns the path of
 * the last merged file. UI thread only; the merge runs on the export
 * worker. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "hdr/hdr.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/img_kind.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_hdr.h"
#include "ui/ui_tasks.h"

// Choosing frames leads to a dialog, the dialog's choice to a background task, and the task's
// result back to the grid and the status line. Opening the dialog and starting a merge check their
// input separately, so a start that does not come from the chosen frames is still held to the
// frame limits. Progress is kept in the task list, not here; the one thing kept between calls is
// the path of the last merge that succeeded.
#define TASK_KIND_MOVE_MASK (1u << TASK_MOVE)

// Empty until a merge succeeds; a failed or stopped merge leaves the earlier path in place.
static char last_hdr_path[1024];

// The pointer is to the static buffer, which the next successful merge overwrites, so a caller
// that needs the path longer must copy it.
const char *ui_browser_last_hdr_path(void)
{
    return last_hdr_path;
}

// Looks through the task list afresh on each call. A stopped merge still counts as running while
// it has work in flight; a finished one does not.
int ui_browser_hdr_running(void)
{
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO info;
        if (task_info_at(i, &info) != 0 || info.kind != TASK_HDR) continue;
        if (info.state == TASK_FINISHED) continue;
        if (info.state == TASK_STOPPED && info.in_flight == 0) continue;
        return 1;
    }
    return 0;
}

int ui_browser_open_hdr(APP_STATE *app)
{
    if (!app) return -1;
    if (ui_browser_chosen_count() < 2) {
        app_state_set_status(app, "select the frames of the bracket first, two to nine, with Ctrl+click");
        return -1;
    }
    // One entry more than a merge may take, so that too many photographs can be told from exactly
    // the maximum.
    CATALOG_ENTRY *entries = (CATALOG_ENTRY *)calloc(HDR_MAX_FRAMES + 1, sizeof(CATALOG_ENTRY));
    const int chosen = ui_browser_chosen_count();
    CATALOG_ENTRY *all = (CATALOG_ENTRY *)calloc((size_t)chosen, sizeof(CATALOG_ENTRY));
    if (!entries || !all) {
        free(entries);
        free(all);
        app_state_set_status(app, "the HDR dialog could not be opened");
        return -1;
    }
    const int got = ui_browser_copy_chosen_entries(all, chosen);
    /* the files, each once (versions of one file are one frame), at most ten */
    size_t n = 0;
    // The bound lets n reach HDR_MAX_FRAMES + 1 and no further, which is just the room in entries.
    // A file and its virtual copy share a path, so choosing only those two gives n = 1 and the
    // refusal below.
    for (int i = 0; i < got && n <= HDR_MAX_FRAMES; i++) {
        int seen = 0;
        for (size_t k = 0; k < n && !seen; k++) seen = strcmp(entries[k].path, all[i].path) == 0;
        if (!seen) entries[n++] = all[i];
    }
    free(all);
    int rc = -1;
    char line[256];
    if (n < 2 || n > HDR_MAX_FRAMES) {
        snprintf(line, sizeof line, "an HDR merge takes two to nine photographs, and %zu %s selected", n,
                 n == 1 ? "is" : "are");
        app_state_set_status(app, line);
    } else {
        // bad == n means that no unsuitable frame was found; the loop ends at the first one, which
        // the message names.
        size_t bad = n;
        for (size_t k = 0; k < n && bad == n; k++)
            if (!img_kind_is_raw(img_kind_of_path(entries[k].path))) bad = k;
        if (bad < n) {
            snprintf(line, sizeof line, "only RAW frames can be merged, and %.100s is not one",
                     platform_basename(entries[bad].path));
            app_state_set_status(app, line);
        } else {
            // These pointers lead into entries, which therefore must not be freed before
            // ui_hdr_open has returned.
            const char *paths[HDR_MAX_FRAMES];
            for (size_t k = 0; k < n; k++) paths[k] = entries[k].path;
            rc = ui_hdr_open(app, paths, n);
            if (rc != 0) app_state_set_status(app, "the HDR dialog could not be opened");
        }
    }
    free(entries);
    return rc;
}

// Returns 0 once the task is started, or -1 with nothing left running. Each step runs only if the
// one before it succeeded, and the batch and its prepared merge are in place before task_start.
int ui_browser_start_hdr(APP_STATE *app, const char *const *paths, size_t count, const HDR_OPTIONS *options)
{
    if (!app || !paths || count < 2 || count > HDR_MAX_FRAMES) return -1;
    TASK_INFO info;
    int in_use = 0;
    // Frames that a move task still needs are refused before a task is created, so there is
    // nothing to undo here.
    if (task_using_files(paths, (int)count, TASK_KIND_MOVE_MASK, &info, &in_use) > 0) {
        char need[64];
        snprintf(need, sizeof need, "%d of these frame%s", in_use, in_use == 1 ? "" : "s");
        ui_tasks_refuse(app, "HDR merge cancelled", &info, need);
        return -1;
    }
    const int32_t task = task_create(TASK_HDR, platform_basename(paths[0]));
    int ok = task > 0;
    int opened = 0;
    // opened is remembered apart from ok, because a later failure clears ok while the batch still
    // has to be closed.
    if (ok) opened = ok = jobs_batch_open(task, task_cancel_word(task)) == 0;
    if (ok) ok = jobs_hdr_prepare(task, paths, count, options) == 0;
    // Only the first frame is added as a file of the task, but the loop below holds every frame
    // for it.
    if (ok) ok = task_add_file(task, paths[0], NULL) == 0;
    for (size_t i = 0; ok && i < count; i++) ok = task_hold(task, paths[i], 0) == 0;
    if (ok) ok = task_start(task) == 0;
    if (!ok) {
        if (task > 0) task_stop(task);
        if (opened) jobs_export_close(task);
        task_remove_finished();
        app_state_set_status(app, "the HDR merge could not be started");
        return -1;
    }
    char line[64];
    snprintf(line, sizeof line, "merging %zu frames to HDR...", count);
    app_state_set_status(app, line);
    q_log(LOG_NOTICE, "hdr: merging %zu frames, the first %s", count, paths[0]);
    return 0;
}

/* Appends piece to line (size bytes) only when all of it fits. */
static void append_whole(char *line, size_t size, const char *piece)
{
    // The strict comparison leaves a byte for the NUL, which add + 1 copies too. With size 256 and
    // 250 bytes present, a piece of 5 fits and one of 6 is left out whole.
    const size_t have = strlen(line), add = strlen(piece);
    if (have + add < size) memcpy(line + have, piece, add + 1);
}

/* The folder part of path (without the last slash) into out. */
static void folder_of(const char *path, char *out, size_t size)
{
    // "/a/b.dng" gives "/a"; a path without a slash gives an empty folder.
    snprintf(out, size, "%s", path);
    char *slash = strrchr(out, '/');
    if (slash) *slash = '\0';
    else out[0] = '\0';
}

// Takes a result of kind JOB_HDR and ignores others. Success, a stop and a failure each set their
// own status line.
void ui_browser_hdr_done(APP_STATE *app, JOB_RESULT *result)
{
    if (!app || !result || result->kind != JOB_HDR) return;
    char line[256];
    if (result->ok) {
        snprintf(last_hdr_path, sizeof last_hdr_path, "%s", result->text);
        char folder[1024];
        folder_of(result->text, folder, sizeof folder);
        const char *open = ui_browser_folder();
        // The grid is reopened only when the merged file lies in the folder on show. The row is
        // looked up after that, since the index to choose must be of the reopened grid.
        if (open && open[0] && strcmp(folder, open) == 0) {
            ui_browser_open_folder(app, open);
            int64_t id = 0;
            if (app->catalog && catalog_version_id(app->catalog, result->text, 0, &id) == 0) {
                const int at = ui_browser_find(id, 0);
                if (at >= 0) ui_browser_choose(app, at, 0, 0);
            }
        }
        const size_t frames = result->frame_count < HDR_MAX_FRAMES ? (size_t)result->frame_count : HDR_MAX_FRAMES;
        // The name is cut to 80 bytes so that the figures after it have room in line.
        snprintf(line, sizeof line, "%zu frames merged into %.80s, at", frames, platform_basename(result->text));
        float turn = 0;
        int moved = 0;
        for (size_t i = 0; i < frames; i++) {
            char piece[32];
            // The sign is always written: stops of 0, -2 and 2 read "at +0.0, -2.0, +2.0 stops".
            snprintf(piece, sizeof piece, "%s %+.1f", i == 0 ? "" : ",", (double)result->hdr_frames[i].stops);
            append_whole(line, sizeof line, piece);
            // Compared by size without sign, so a turn either way counts; 0.1 and -0.3 leave -0.3.
            if (fabsf(result->hdr_frames[i].degrees) > fabsf(turn)) turn = result->hdr_frames[i].degrees;
            if (result->hdr_frames[i].ghost_pixels > 0) moved = 1;
        }
        append_whole(line, sizeof line, " stops");
        if (turn != 0) {
            char piece[48];
            snprintf(piece, sizeof piece, "; turned up to %.2f degrees", (double)turn);
            append_whole(line, sizeof line, piece);
        }
        if (moved) append_whole(line, sizeof line, "; what moved taken from one frame");
        app_state_set_status(app, line);
    } else {
        TASK_INFO info;
        // Either sign of a stop is enough, so a task stopped by the user is not reported as a
        // failure when the result carries another code.
        const int stopped = result->hdr_code == HDR_ERR_STOPPED ||
                            (task_info(result->task, &info) == 0 && info.state == TASK_STOPPED);
        if (stopped) {
            app_state_set_status(app, "HDR merge stopped");
        } else {
            snprintf(line, sizeof line, "no HDR merge: %s", hdr_merge_strerror(result->hdr_code));
            app_state_set_status(app, line);
            ui_confirm_notify(app, "No HDR merge was written", hdr_merge_strerror(result->hdr_code));
        }
    }
    if (app->gui) q_gui_mark_dirty(app->gui);
}
