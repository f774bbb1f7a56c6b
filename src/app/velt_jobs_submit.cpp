/* velt_jobs_submit: the submitters, the only way to start a job (see
 * velt_jobs.h). Each checks its arguments, allocates a zeroed JOB, copies
 * into it everything the body will read (only a render's photograph, base
 * and proof and a stack's calibration lists and a sheet's title are
 * borrowed) and queues it on its kind's pool.
 *
 * UI thread only, but for jobs_submit_mask, which any thread may call.
 * Every refusal returns -1 with nothing left allocated; a path that does
 * not fit a job's 1024 bytes is refused, never cut.
 *
 * Sections: common steps, the develop view and the browser, previews and
 * analyses, models, batch items. */
#include "velt_jobs_int.h"

#include <atomic>
#include <cstring>

#include "q_common.h"
#include "q_log.h"

// ---- common steps ----

static std::atomic<unsigned> hdr_preview_request{0};

// Returns the number last stored by jobs_submit_hdr_preview, 0 before the first. The load is
// atomic, so a worker can compare its own job's serial with it while the UI thread submits another
// preview.
unsigned jobs_hdr_preview_request(void)
{
    return hdr_preview_request.load();
}

/* The newest render asked for: its photograph counter over its render
 * sequence. */
static std::atomic<uint64_t> render_request{0};

// Packs both counters into one 64-bit word so that a single atomic exchange replaces them
// together; a reader never sees the photograph of one request with the sequence of another.
// Photograph 3, sequence 7 becomes 0x0000000300000007.
static uint64_t render_key(unsigned serial, unsigned render_serial)
{
    // The cast has to come before the shift: shifting a 32-bit unsigned by 32 is undefined.
    return (uint64_t)serial << 32 | render_serial;
}

// 1 when a later render of the same photograph has been asked for. A newest request with another
// serial gives 0, so a change of photograph is not reported here.
int jobs_render_superseded(unsigned serial, unsigned render_serial)
{
    const uint64_t newest = render_request.load();
    // The difference is taken unsigned and then read as signed, so the order survives the
    // counter's wrap: newest 2 against 0xFFFFFFFF gives 3, which is superseded. The newest render
    // itself gives 0 and goes on.
    return (unsigned)(newest >> 32) == serial && (int)((unsigned)newest - render_serial) > 0;
}

/* A new zeroed job of the kind in the submitter's variable job; the
 * submitter returns -1 when it cannot be allocated (logged). */
#define NEW_JOB(__kind)                                                                            \
    JOB *job = jobs_job_new(__kind);                                                               \
    if (!job) return -1

/* 1 for a usable path: not NULL, not empty, and short enough for a job. */
static int path_fits(const char *path)
{
    // Strictly shorter, because the terminating zero needs a byte too: with 1024 bytes, 1023
    // characters pass and 1024 are refused.
    return path && *path && strlen(path) < JOB_PATH_SIZE;
}

/* 1 for NULL or a text that fits a job's 1024 bytes. */
static int text_fits(const char *text)
{
    return !text || strlen(text) < JOB_PATH_SIZE;
}

// dst must be a field of JOB_PATH_SIZE bytes, as its size is not passed. The submitters check
// lengths beforehand with path_fits or text_fits, so the bound here does not cut their texts. NULL
// is stored as an empty text.
static void set_text(char *dst, const char *src)
{
    snprintf(dst, JOB_PATH_SIZE, "%s", src ? src : "");
}

/* Queues the job; on refusal frees it with what it copied. */
static int submit(THREAD_POOL *pool, JOB *job)
{
    // Once queued, the job belongs to the pool and a worker may already be running it, so no
    // submitter touches it after this call.
    if (jobs_queue(pool, job) == 0) return 0;
    jobs_job_free(job);
    return -1;
}

// The task's batch slot, from which the batch submitters take the settings and the cancel and
// progress words. The result can be NULL, and each caller refuses the submit then.
static JOB_BATCH *batch_of(int task)
{
    return (JOB_BATCH *)jobs_batch_of(task);
}

// ---- the develop view and the browser ----

int jobs_submit_thumb(uint64_t tag, const char *path, int version, int64_t mtime, int64_t size, int edge)
{
    THREAD_POOL *pool = jobs_pool(JOBS_WORKERS);
    // All checks come before NEW_JOB, so a refusal here has nothing to free. An edge of at least 1
    // also keeps the later cast to unsigned from wrapping.
    if (!path_fits(path) || edge < 1 || !pool) return -1;
    NEW_JOB(JOB_THUMB);
    job->tag = tag;
    set_text(job->path, path);
    job->version = version;
    job->mtime = mtime;
    job->size = size;
    job->edge = (uint32_t)edge;
    return submit(pool, job);
}

// Builds no job itself: jobs_queue_index does the queuing, and the pool is looked up only to
// refuse early when it does not exist.
int jobs_submit_index(CATALOG *catalog, uint64_t tag, const char *path)
{
    if (!catalog || !path_fits(path) || !jobs_pool(JOBS_FILES)) return -1;
    return jobs_queue_index(catalog, tag, path);
}

int jobs_submit_cache(int task, const char *path, int edge_a, int edge_b)
{
    THREAD_POOL *pool = jobs_pool(JOBS_WORKERS);
    if (!path_fits(path) || !pool) return -1;
    NEW_JOB(JOB_CACHE);
    job->task = task;
    set_text(job->path, path);
    // The two edges may come in either order: 256 and 2048 give edge 2048 and small_edge 256, as
    // do 2048 and 256. Equal values fill both fields alike.
    job->edge = (uint32_t)(edge_a > edge_b ? edge_a : edge_b);
    job->small_edge = edge_a > edge_b ? edge_b : edge_a;
    return submit(pool, job);
}

/* Develop and full-frame jobs go to the loupe's pool, or to the workers
 * when it does not exist. */
static THREAD_POOL *loupe_or_workers(void)
{
    // Without the workers' pool the answer is NULL even if the loupe's exists, and the submit is
    // refused.
    if (!jobs_pool(JOBS_WORKERS)) return NULL;
    return jobs_pool(JOBS_LOUPE) ? jobs_pool(JOBS_LOUPE) : jobs_pool(JOBS_WORKERS);
}

int jobs_submit_develop(unsigned serial, const char *path, int edge)
{
    THREAD_POOL *pool = loupe_or_workers();
    if (!path_fits(path) || edge < 1 || !pool) return -1;
    NEW_JOB(JOB_DEVELOP);
    job->serial = serial;
    set_text(job->path, path);
    job->edge = (uint32_t)edge;
    return submit(pool, job);
}

// Takes no edge: the job's stays 0 from the zeroed allocation.
int jobs_submit_develop_full(unsigned serial, const char *path)
{
    THREAD_POOL *pool = loupe_or_workers();
    if (!path_fits(path) || !pool) return -1;
    NEW_JOB(JOB_DEVELOP_FULL);
    job->serial = serial;
    set_text(job->path, path);
    return submit(pool, job);
}

// The body shared by both render submitters. raw, base and proof are kept as pointers, so the
// caller must leave them alive and in place until the render has ended; edit and output are copied
// and may change at once. Only the loupe's pool will do, with no fallback to the workers.
static int submit_render(unsigned serial, unsigned render_serial, const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                         const EDIT_PARAMS *edit, int no_bitmap, const JOB_RENDER_OUTPUT *output,
                         const PROOF *proof)
{
    THREAD_POOL *pool = jobs_pool(JOBS_LOUPE);
    if (!raw || !base || !edit || !pool) return -1;
    NEW_JOB(JOB_RENDER);
    job->serial = serial;
    job->render_serial = render_serial;
    job->raw = raw;
    job->base = base;
    job->edit = *edit;
    job->has_edit = 1;
    job->no_bitmap = no_bitmap != 0;
    if (output) {
        job->output = *output;
        // Clamps the job's own copy to 0..EDIT_MAX_PLUGINS, so that a loop over the marks stays
        // within that limit; the caller's structure is left as it was.
        if (job->output.mark_count < 0) job->output.mark_count = 0;
        if (job->output.mark_count > EDIT_MAX_PLUGINS) job->output.mark_count = EDIT_MAX_PLUGINS;
    }
    job->proof = proof;
    /* the newest request is set before the worker can compare with it */
    const uint64_t before = render_request.exchange(render_key(serial, render_serial));
    if (submit(pool, job) == 0) return 0;
    // A refused render must not count as the newest, or the one before it would look superseded by
    // a render that never runs. If 3/7 is running and 3/8 is refused, the word returns to 3/7.
    // Submitting from the UI thread alone keeps another request from slipping in between exchange
    // and store.
    render_request.store(before);
    return -1;
}

int jobs_submit_render(unsigned serial, unsigned render_serial, const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                       const EDIT_PARAMS *edit, int no_bitmap, const PROOF *proof)
{
    return submit_render(serial, render_serial, raw, base, edit, no_bitmap, NULL, proof);
}

int jobs_submit_render_output(unsigned serial, unsigned render_serial, const RAW_IMAGE *raw, const PIPE_IMAGE *base,
                              const EDIT_PARAMS *edit, const JOB_RENDER_OUTPUT *output, const PROOF *proof)
{
    return submit_render(serial, render_serial, raw, base, edit, 0, output, proof);
}

/* The mask module asks from the thread that renders (a loupe worker, an
 * export): queued under the job system's stop lock, never to a pool that
 * shut-down is taking apart. */
int jobs_submit_mask(const char *path, int mask_kind)
{
    if (!path_fits(path)) return -1;
    NEW_JOB(JOB_MASK);
    set_text(job->path, path);
    job->mask_kind = mask_kind;
    // Passes the pool's name rather than a pointer from jobs_pool, since a pointer fetched on this
    // thread could go stale during shut-down. submit() is not used for the same reason, so the
    // refusal is cleaned up here.
    if (jobs_queue_any_thread(JOBS_WORKERS, job) == 0) return 0;
    jobs_job_free(job);
    return -1;
}

int jobs_submit_cull(int run, uint64_t tag, const char *path)
{
    THREAD_POOL *pool = jobs_pool(JOBS_WORKERS);
    if (!path_fits(path) || !pool) return -1;
    NEW_JOB(JOB_CULL);
    // The culling run's number travels in the task field.
    job->task = run;
    job->tag = tag;
    set_text(job->path, path);
    return submit(pool, job);
}

int jobs_submit_auto(int task, const char *path, int version, const EDIT_PARAMS *edit)
{
    THREAD_POOL *pool = jobs_pool(JOBS_WORKERS);
    // An edit with auto_pending at 0 asks for nothing automatic and is refused.
    if (!path_fits(path) || !edit || edit->auto_pending == 0 || !pool) return -1;
    NEW_JOB(JOB_AUTO);
    job->task = task;
    set_text(job->path, path);
    job->version = version;
    job->edit = *edit;
    job->has_edit = 1;
    return submit(pool, job);
}

// ---- previews and analyses ----

int jobs_submit_denoise_preview(const char *path, const EDIT_PARAMS *edit, float centre_x, float centre_y)
{
    // Shares the export worker's single thread, so this preview never runs beside an export, merge
    // or stack.
    THREAD_POOL *pool = jobs_pool(JOBS_EXPORT);
    if (!path_fits(path) || !edit || !pool) return -1;
    NEW_JOB(JOB_DENOISE_PREVIEW);
    set_text(job->path, path);
    job->edit = *edit;
    job->centre_x = centre_x;
    job->centre_y = centre_y;
    return submit(pool, job);
}

int jobs_submit_hdr_preview(const char *const *paths, size_t count, const HDR_OPTIONS *options, unsigned request)
{
    THREAD_POOL *pool = jobs_pool(JOBS_EXPORT);
    // A count of 0 is accepted, with paths then allowed to be NULL, and queues a job without
    // frames. One frame is refused, as there is nothing to merge it with.
    if (count == 1 || count > HDR_MAX_FRAMES || (count > 0 && !paths) || !pool) return -1;
    NEW_JOB(JOB_HDR_PREVIEW);
    job->serial = request;
    if (options)
        job->hdr = *options;
    else
        hdr_options_defaults(&job->hdr);
    // Set in both cases, since the options have been filled either from the caller or with the
    // defaults.
    job->has_hdr = 1;
    if (count > 0) {
        job->frames = jobs_copy_paths(paths, count, 1, &job->frame_count);
        if (!job->frames) {
            jobs_job_free(job);
            return -1;
        }
    }
    /* the newest request is set before the worker can compare with it */
    unsigned before = hdr_preview_request.load();
    // A job without frames leaves the number alone, so it does not supersede a preview that has
    // them.
    if (count > 0) hdr_preview_request.store(request);
    if (submit(pool, job) == 0) return 0;
    // Puts the earlier number back, so that the preview still queued or running is not dropped for
    // one that was refused.
    if (count > 0) hdr_preview_request.store(before);
    return -1;
}

int jobs_submit_stack_analyse(const char *const *paths, size_t count, const STACK_OPTIONS *options,
                              const char *ffmpeg, unsigned serial, int *cancel, int *progress)
{
    THREAD_POOL *pool = jobs_pool(JOBS_EXPORT);
    // cancel is required while progress may be NULL. Both are kept as pointers, so the caller's
    // words must outlive the job.
    if (count < 1 || count > JOB_STACK_MAX || !paths || !cancel || !text_fits(ffmpeg) || !pool) return -1;
    NEW_JOB(JOB_STACK_ANALYSE);
    job->serial = serial;
    job->cancel = cancel;
    job->progress = progress;
    if (options)
        job->stack = *options;
    else
        stack_options_defaults(&job->stack);
    set_text(job->ffmpeg, ffmpeg);
    job->frames = jobs_copy_paths(paths, count, 1, &job->frame_count);
    if (!job->frames) {
        // The job is only part filled here; its zeroed allocation leaves the pointers not yet set
        // at NULL for jobs_job_free.
        jobs_job_free(job);
        return -1;
    }
    return submit(pool, job);
}

// ---- models ----

int jobs_submit_model(int task, int *cancel, const char *model_id, const char *source)
{
    THREAD_POOL *pool = jobs_pool(JOBS_NETWORK);
    // The model's id is held to the rules of a path because it travels in the path field; source
    // may be NULL and then arrives empty.
    if (!path_fits(model_id) || !text_fits(source) || !pool) return -1;
    NEW_JOB(JOB_MODEL);
    job->task = task;
    job->cancel = cancel;
    set_text(job->path, model_id);
    set_text(job->model_source, source);
    return submit(pool, job);
}

int jobs_submit_profiles(int task, int *cancel, const char *source)
{
    THREAD_POOL *pool = jobs_pool(JOBS_NETWORK);
    if (!text_fits(source) || !pool) return -1;
    NEW_JOB(JOB_PROFILES);
    job->task = task;
    job->cancel = cancel;
    // The source takes the path field here, and may be empty, unlike a photograph's path.
    set_text(job->path, source);
    return submit(pool, job);
}

// ---- batch items ----

int jobs_export_submit(int task, const char *path, const EDIT_PARAMS *edit, int number, int total, int rating,
                       int version)
{
    THREAD_POOL *pool = jobs_pool(JOBS_EXPORT);
    JOB_BATCH *batch = batch_of(task);
    if (!batch || !path_fits(path) || !pool) return -1;
    NEW_JOB(JOB_EXPORT);
    job->task = task;
    set_text(job->path, path);
    // Settings are copied by value, so a later change to the batch does not reach a queued export.
    // The cancel and progress words below stay shared, which lets one stop reach every item of the
    // task.
    job->export_settings = batch->export_settings;
    job->export_run = batch->export_run;
    job->cancel = batch->cancel;
    job->progress = batch->progress;
    job->number = number;
    job->total = total;
    job->rating = rating;
    job->version = version;
    // Without an edit has_edit stays 0, and run_export passes NULL to the exporter.
    if (edit) {
        job->edit = *edit;
        job->has_edit = 1;
    }
    return submit(pool, job);
}

int jobs_gallery_submit(int task, const char *folder)
{
    THREAD_POOL *pool = jobs_pool(JOBS_EXPORT);
    JOB_BATCH *batch = batch_of(task);
    if (!path_fits(folder) || !pool || !batch || !batch->paths) return -1;
    NEW_JOB(JOB_GALLERY);
    job->task = task;
    set_text(job->path, folder);
    job->export_settings = batch->export_settings;
    job->cancel = batch->cancel;
    job->gallery = batch->gallery;
    // The job gets its own list, whose length is written to path_count. No progress word is set,
    // as run_gallery does not use one.
    job->paths = jobs_copy_paths(batch->paths, batch->path_count, 0, &job->path_count);
    if (!job->paths) {
        jobs_job_free(job);
        return -1;
    }
    return submit(pool, job);
}

int jobs_sheet_submit(int task, const char *output)
{
    THREAD_POOL *pool = jobs_pool(JOBS_EXPORT);
    JOB_BATCH *batch = batch_of(task);
    if (task <= 0 || !path_fits(output) || !batch || !batch->paths || !pool) return -1;
    NEW_JOB(JOB_SHEET);
    job->task = task;
    set_text(job->path, output);
    job->export_settings = batch->export_settings;
    job->sheet = batch->sheet;
    // Only the pointer is taken, and run_sheet reads it later on the export thread, so the batch
    // must keep the title until the job has ended.
    job->sheet_title = batch->sheet_title;
    job->cancel = batch->cancel;
    job->progress = batch->progress;
    job->paths = jobs_copy_paths(batch->paths, batch->path_count, 0, &job->path_count);
    if (!job->paths) {
        jobs_job_free(job);
        return -1;
    }
    return submit(pool, job);
}

int jobs_stack_submit(int task)
{
    THREAD_POOL *pool = jobs_pool(JOBS_EXPORT);
    JOB_BATCH *batch = batch_of(task);
    if (task <= 0 || !batch || !batch->paths || !pool) return -1;
    NEW_JOB(JOB_STACK);
    job->task = task;
    job->cancel = batch->cancel;
    job->progress = batch->progress;
    job->stack = batch->stack;
    // Copies the whole array, so the batch's field must be at least as large as the job's.
    memcpy(job->ffmpeg, batch->ffmpeg, sizeof job->ffmpeg);
    for (int k = 0; k < STACK_CALIB_KINDS; k++) {
        job->calib_paths[k] = batch->calib_paths[k];
        job->calib_counts[k] = batch->calib_counts[k];
    }
    // The resulting frame_count decides how run_stack works: a single path is opened as a file
    // holding the frames, and the calibration lists are then not used; more paths are stacked as
    // separate files with them.
    job->frames = jobs_copy_paths(batch->paths, batch->path_count, 1, &job->frame_count);
    if (!job->frames) {
        jobs_job_free(job);
        return -1;
    }
    return submit(pool, job);
}

int jobs_hdr_submit(int task)
{
    THREAD_POOL *pool = jobs_pool(JOBS_EXPORT);
    JOB_BATCH *batch = batch_of(task);
    if (task <= 0 || !batch || !batch->paths || !pool) return -1;
    NEW_JOB(JOB_HDR);
    job->task = task;
    job->cancel = batch->cancel;
    job->hdr = batch->hdr;
    // When this is 0 run_hdr ignores job->hdr and merges with the export demosaic setting alone.
    job->has_hdr = batch->has_hdr;
    job->frames = jobs_copy_paths(batch->paths, batch->path_count, 1, &job->frame_count);
    if (!job->frames) {
        jobs_job_free(job);
        return -1;
    }
    return submit(pool, job);
}

int jobs_archive_submit(int task, const char *path, CATALOG *catalog)
{
    THREAD_POOL *pool = jobs_pool(JOBS_COPY);
    JOB_BATCH *batch = batch_of(task);
    if (task <= 0 || !batch || !path_fits(path) || !batch->archive_dest[0] || !pool) return -1;
    NEW_JOB(JOB_ARCHIVE);
    job->task = task;
    job->cancel = batch->cancel;
    job->move = batch->move;
    job->archive_root = batch->archive_root;
    // Kept as a pointer and not checked, so a task without a catalog is still queued.
    job->catalog = catalog;
    set_text(job->path, path);
    // The destination travels in the export settings' folder field; the batch's empty destination
    // was refused above.
    snprintf(job->export_settings.folder, sizeof job->export_settings.folder, "%s", batch->archive_dest);
    return submit(pool, job);
}

int jobs_import_scan(int task)
{
    THREAD_POOL *pool = jobs_pool(JOBS_COPY);
    JOB_BATCH *batch = batch_of(task);
    if (task <= 0 || !batch || !pool) return -1;
    NEW_JOB(JOB_IMPORT_SCAN);
    job->task = task;
    job->cancel = batch->cancel;
    // A scan has no path of its own: what to read comes from this copy of the batch's import
    // settings.
    job->import = batch->import;
    return submit(pool, job);
}

int jobs_import_submit(int task, const char *path, int number)
{
    THREAD_POOL *pool = jobs_pool(JOBS_COPY);
    JOB_BATCH *batch = batch_of(task);
    if (task <= 0 || !batch || !path_fits(path) || !pool) return -1;
    NEW_JOB(JOB_IMPORT);
    job->task = task;
    job->cancel = batch->cancel;
    job->import = batch->import;
    set_text(job->path, path);
    job->number = number;
    return submit(pool, job);
}

int jobs_timelapse_submit(int task, const char *output)
{
    THREAD_POOL *pool = jobs_pool(JOBS_EXPORT);
    JOB_BATCH *batch = batch_of(task);
    // The capture times are as necessary as the paths: both are copied below, and run_timelapse
    // hands them over under one count.
    if (task <= 0 || !path_fits(output) || !batch || !batch->paths || !batch->tl_captured || !pool) return -1;
    NEW_JOB(JOB_TIMELAPSE);
    job->task = task;
    set_text(job->path, output);
    job->cancel = batch->cancel;
    job->progress = batch->progress;
    job->timelapse = batch->timelapse;
    job->demosaic = (int32_t)batch->export_settings.demosaic;
    memcpy(job->tl_ffmpeg, batch->tl_ffmpeg, sizeof job->tl_ffmpeg);
    memcpy(job->tl_encoder, batch->tl_encoder, sizeof job->tl_encoder);
    job->frames = jobs_copy_paths(batch->paths, batch->path_count, 1, &job->frame_count);
    if (!job->frames) {
        jobs_job_free(job);
        return -1;
    }
    // Must follow jobs_copy_paths, which sets frame_count. 300 frames take 300 times 8, or 2400
    // bytes, and the batch's array must hold at least that many times.
    q_calloc(job->tl_captured, int64_t, job->frame_count);
    if (!job->tl_captured) {
        jobs_job_free(job);
        return -1;
    }
    memcpy(job->tl_captured, batch->tl_captured, job->frame_count * sizeof(int64_t));
    return submit(pool, job);
}
