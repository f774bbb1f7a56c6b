/* velt_jobs_batch: the batch table, 64 per-task slots that the windows
 * starting batch work open and fill once, and that every item's submitter
 * reads (see velt_jobs.h).
 *
 * Owns the slots and what they hold (path lists, calibration lists,
 * capture times, the contact sheet's title bitmap). UI thread only: pool
 * threads see a slot only through what a job borrowed from it (the
 * calibration lists, the title) and through the cancel and progress words.
 * A slot is released only when its task is done with nothing in flight, or
 * at shut-down after the pools are gone, so borrowed parts outlive the
 * jobs that use them.
 *
 * Sections: path lists, slots, filling, releasing. */
#include "velt_jobs_int.h"

#include <cstring>

#include "q_common.h"
#include "q_log.h"

// ---- path lists ----

char **jobs_copy_paths(const char *const *paths, size_t count, int strict, uint64_t *kept)
{
    *kept = 0;
    // An empty request ends like a list in which nothing could be kept: NULL, with *kept already
    // 0.
    if (!paths || count == 0) return NULL;
    char **list = NULL;
    // Room for count entries, though fewer may be filled: kept copies are packed at the front.
    // Without strict, {"a", NULL, "b"} gives list[0] "a", list[1] "b" and *kept 2, so an index
    // here need not match the caller's.
    q_calloc(list, char *, count);
    if (!list) return NULL;
    uint64_t n = 0;
    for (size_t i = 0; i < count; i++) {
        char *copy = paths[i] ? q_dup_text(paths[i]) : NULL;
        if (copy) {
            list[n++] = copy;
        } else if (strict) {
            // n counts the copies made so far, so exactly those are freed along with the list.
            jobs_free_paths(list, n);
            return NULL;
        }
    }
    if (n == 0) {
        free(list);
        return NULL;
    }
    *kept = n;
    return list;
}

// count must be the kept number that jobs_copy_paths gave, not the length of the list that was
// asked for.
void jobs_free_paths(char **paths, uint64_t count)
{
    if (!paths) return;
    for (uint64_t i = 0; i < count; i++) free(paths[i]);
    free(paths);
}

// ---- slots ----

static JOB_BATCH batches[JOB_BATCHES];

static JOB_BATCH *slot_of(int task)
{
    // A free slot has task 0, so looking up 0 would return a free slot as if it were a batch.
    if (task <= 0) return NULL;
    for (JOB_BATCH &b : batches)
        if (b.task == task) return &b;
    return NULL;
}

const JOB_BATCH *jobs_batch_of(int task)
{
    return slot_of(task);
}

static int batch_open(int task, const EXPORT_SETTINGS *export_settings, int *cancel)
{
    if (task <= 0 || !jobs_pool(JOBS_EXPORT)) return -1;
    // One slot per task: slot_of stops at the first match, so a second slot for the same task
    // could not be reached.
    if (slot_of(task)) {
        q_log(LOG_ERR, "task %d already has a batch", task);
        return -1;
    }
    for (JOB_BATCH &b : batches) {
        if (b.task != 0) continue;
        // jobs_export_close frees what the slot owned but leaves settings, text buffers and flags
        // such as has_hdr behind. Clearing here keeps them out of the next batch.
        memset(&b, 0, sizeof b);
        b.task = task;
        if (export_settings)
            b.export_settings = *export_settings;
        else
            export_settings_defaults(&b.export_settings);
        // Borrowed: closing the slot forgets this pointer without freeing it. It may be NULL.
        b.cancel = cancel;
        // Set after the settings are filled in, so the program's current export choice replaces
        // the demosaic value of the caller or of the defaults.
        b.export_settings.demosaic = (uint32_t)jobs_demosaic_export();
        return 0;
    }
    q_log(LOG_ERR, "no room for another export batch at %d", JOB_BATCHES);
    return -1;
}

int jobs_export_open(int task, const EXPORT_SETTINGS *export_settings, int *cancel)
{
    // Refused here because batch_open takes NULL as a request for the default settings, which is
    // what jobs_batch_open uses.
    if (!export_settings) return -1;
    return batch_open(task, export_settings, cancel);
}

int jobs_batch_open(int task, int *cancel)
{
    return batch_open(task, NULL, cancel);
}

void jobs_batch_set_progress(int task, int *progress)
{
    JOB_BATCH *batch = slot_of(task);
    if (batch) batch->progress = progress;
}

// ---- filling ----

/* The worker that draws the sheet has no display: the slot keeps the
 * title as a memory bitmap. */
static void to_memory_bitmap(ALLEGRO_BITMAP *bitmap)
{
    if (al_get_bitmap_flags(bitmap) & ALLEGRO_MEMORY_BITMAP) return;
    int flags = al_get_new_bitmap_flags();
    // The conversion follows the current new-bitmap flags, so these are changed around it and put
    // back, or later bitmaps would be made in memory too. The bitmap is converted in place, and
    // the pointer already stored in the slot stays good.
    al_set_new_bitmap_flags((flags & ~ALLEGRO_VIDEO_BITMAP) | ALLEGRO_MEMORY_BITMAP);
    al_convert_bitmap(bitmap);
    al_set_new_bitmap_flags(flags);
}

int jobs_sheet_prepare(int task, const char *const *paths, size_t count, const SHEET_SETTINGS *sheet,
                       ALLEGRO_BITMAP *title)
{
    JOB_BATCH *batch = slot_of(task);
    // A non-NULL path list marks the slot as filled. The title is taken over even on refusal, so
    // the caller must not use or destroy it afterwards.
    if (!batch || batch->paths) {
        if (title) al_destroy_bitmap(title);
        return -1;
    }
    // A title can be left from an earlier call whose path copy failed. It is destroyed unless the
    // same bitmap is handed in again.
    if (batch->sheet_title && batch->sheet_title != title) al_destroy_bitmap(batch->sheet_title);
    batch->sheet_title = title;
    if (title) to_memory_bitmap(title);
    if (sheet)
        batch->sheet = *sheet;
    else
        export_sheet_defaults(&batch->sheet);
    // Done last, since a stored list closes the slot to further filling; if the copy fails, paths
    // stays NULL and the call can be repeated.
    batch->paths = jobs_copy_paths(paths, count, 0, &batch->path_count);
    return batch->paths ? 0 : -1;
}

int jobs_gallery_prepare(int task, const char *const *paths, size_t count, const GALLERY_SETTINGS *gallery)
{
    JOB_BATCH *batch = slot_of(task);
    if (!paths || count == 0 || !batch || batch->paths) return -1;
    if (gallery)
        batch->gallery = *gallery;
    else
        export_gallery_defaults(&batch->gallery);
    // Clamped after either branch, so the caller's settings and the defaults pass the same limits.
    export_gallery_clamp(&batch->gallery);
    batch->paths = jobs_copy_paths(paths, count, 0, &batch->path_count);
    return batch->paths ? 0 : -1;
}

int jobs_export_prepare(int task, const char *const *paths, size_t count)
{
    JOB_BATCH *batch = slot_of(task);
    // An export is marked by export_run instead of paths, and is likewise filled once.
    if (!batch || batch->export_run || !paths || count == 0) return -1;
    batch->export_run = export_run_new(paths, count);
    return batch->export_run ? 0 : -1;
}

int jobs_export_prepared(int task)
{
    const JOB_BATCH *batch = slot_of(task);
    return batch && batch->export_run;
}

int jobs_stack_prepare(int task, const char *const *paths, size_t count, const STACK_OPTIONS *options,
                       const char *ffmpeg, const STACK_CALIB_FILES *calibration)
{
    JOB_BATCH *batch = slot_of(task);
    if (!batch || batch->paths || count < 1 || count > JOB_STACK_MAX || !paths) return -1;
    // A single path is accepted just when that file itself holds the frames to stack.
    if (count == 1 && !stack_is_frames_file(paths[0])) return -1;
    // The terminator needs a byte too, so a buffer of 8 takes at most 7 characters. Refusing here
    // keeps snprintf from silently cutting the path.
    if (ffmpeg && strlen(ffmpeg) >= sizeof batch->ffmpeg) return -1;
    if (calibration) {
        for (int k = 0; k < STACK_CALIB_KINDS; k++) {
            if (calibration->count[k] == 0) continue;
            if (!calibration->paths[k]) return -1;
            // Lists of an earlier, refused call may still be here. If the new copy fails, the
            // pointer becomes NULL and the count 0, so closing the slot stays correct.
            jobs_free_paths(batch->calib_paths[k], batch->calib_counts[k]);
            batch->calib_paths[k] = jobs_copy_paths(calibration->paths[k], calibration->count[k], 0,
                                                    &batch->calib_counts[k]);
            if (!batch->calib_paths[k]) return -1;
        }
    }
    snprintf(batch->ffmpeg, sizeof batch->ffmpeg, "%s", ffmpeg ? ffmpeg : "");
    if (options)
        batch->stack = *options;
    else
        stack_options_defaults(&batch->stack);
    stack_options_clamp(&batch->stack);
    batch->paths = jobs_copy_paths(paths, count, 0, &batch->path_count);
    return batch->paths ? 0 : -1;
}

int jobs_hdr_prepare(int task, const char *const *paths, size_t count, const HDR_OPTIONS *options)
{
    JOB_BATCH *batch = slot_of(task);
    if (!batch || batch->paths || count < 2 || count > HDR_MAX_FRAMES) return -1;
    // Without options has_hdr stays 0 from the opening, which tells this case from options that
    // were given.
    if (options) {
        batch->hdr = *options;
        batch->has_hdr = 1;
    }
    batch->paths = jobs_copy_paths(paths, count, 0, &batch->path_count);
    return batch->paths ? 0 : -1;
}

int jobs_archive_prepare(int task, const char *const *paths, size_t count, const char *destination, int move)
{
    JOB_BATCH *batch = slot_of(task);
    // No path list is stored, so paths is not tested and a repeated call replaces the earlier
    // values.
    if (!batch || !destination || !*destination || !paths || count == 0) return -1;
    if (strlen(destination) >= sizeof batch->archive_dest) return -1;
    snprintf(batch->archive_dest, sizeof batch->archive_dest, "%s", destination);
    batch->move = move != 0;
    // Worked out here from the whole list, because run_archive sees one photograph at a time and
    // needs the root common to all.
    batch->archive_root = archive_common_root(paths, count);
    return 0;
}

int jobs_import_prepare(int task, const IMPORT_SETTINGS *import)
{
    JOB_BATCH *batch = slot_of(task);
    if (!batch || !import) return -1;
    batch->import = *import;
    return 0;
}

int jobs_timelapse_prepare(int task, const char *const *paths, const int64_t *captured, size_t count,
                           const TIMELAPSE_SETTINGS *settings, const char *ffmpeg, const char *encoder)
{
    JOB_BATCH *batch = slot_of(task);
    if (!paths || !captured || count == 0 || !settings || !encoder || !batch || batch->paths) return -1;
    if ((ffmpeg && strlen(ffmpeg) >= sizeof batch->tl_ffmpeg) || strlen(encoder) >= sizeof batch->tl_encoder)
        return -1;
    Free(batch->tl_captured);
    q_calloc(batch->tl_captured, int64_t, count);
    if (!batch->tl_captured) return -1;
    // Strict, because captured[i] belongs to paths[i]. If the second of three paths were dropped,
    // the third would move to index 1 and take the second's time.
    batch->paths = jobs_copy_paths(paths, count, 1, &batch->path_count);
    if (!batch->paths) {
        Free(batch->tl_captured);
        return -1;
    }
    memcpy(batch->tl_captured, captured, count * sizeof(int64_t));
    batch->timelapse = *settings;
    snprintf(batch->tl_ffmpeg, sizeof batch->tl_ffmpeg, "%s", ffmpeg ? ffmpeg : "");
    snprintf(batch->tl_encoder, sizeof batch->tl_encoder, "%s", encoder);
    return 0;
}

// ---- releasing ----

void jobs_export_close(int task)
{
    JOB_BATCH *batch = slot_of(task);
    if (!batch) return;
    // The count is needed to free the strings, so the list goes before path_count is zeroed.
    jobs_free_paths(batch->paths, batch->path_count);
    batch->paths = NULL;
    batch->path_count = 0;
    for (int k = 0; k < STACK_CALIB_KINDS; k++) {
        jobs_free_paths(batch->calib_paths[k], batch->calib_counts[k]);
        batch->calib_paths[k] = NULL;
        batch->calib_counts[k] = 0;
    }
    Free(batch->tl_captured);
    export_run_free(&batch->export_run);
    if (batch->sheet_title) al_destroy_bitmap(batch->sheet_title);
    batch->sheet_title = NULL;
    // Task 0 makes the slot free for batch_open, and a second close of the same task finds nothing
    // and returns. The two words below are borrowed, so they are just forgotten.
    batch->task = 0;
    batch->cancel = NULL;
    batch->progress = NULL;
}

void jobs_batches_cancel_all(void)
{
    // The release store pairs with the acquire load in jobs_cancelled. This raises the word and
    // does not wait for jobs to stop.
    for (JOB_BATCH &b : batches)
        if (b.task != 0 && b.cancel) __atomic_store_n(b.cancel, 1, __ATOMIC_RELEASE);
}

void jobs_batches_release_all(void)
{
    // Closing clears a slot in place without moving others, so the loop can go on over the table.
    for (JOB_BATCH &b : batches)
        if (b.task != 0) jobs_export_close(b.task);
}
