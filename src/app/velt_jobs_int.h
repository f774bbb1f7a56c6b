/* velt_jobs_int: what the files of the job system share and nobody else
 * uses: the pools, queuing, the result allocation of the bodies, the
 * bodies themselves and the batch table's shut-down steps. */
#ifndef VELT_JOBS_INT_H
#define VELT_JOBS_INT_H

#include <atomic>

#include "app/velt_jobs.h"

/* The pools a kind may go to. */
enum JOBS_POOL { JOBS_WORKERS, JOBS_FILES, JOBS_LOUPE, JOBS_EXPORT, JOBS_COPY, JOBS_NETWORK, JOBS_POOLS };

/* The pool, NULL when it does not exist. UI thread. */
THREAD_POOL *jobs_pool(int which);
/* Stamps the generation, counts the job and gives it to the pool: 0, or
 * -1 with the counts taken back (the caller frees the job). UI thread. */
int jobs_queue(THREAD_POOL *pool, JOB *job);
/* jobs_queue on the pool `which` from any thread (a worker asks for a mask
 * while it renders): refused (-1) once the job system is stopping, so that
 * no job reaches a pool that shut-down is taking apart. */
int jobs_queue_any_thread(int which, JOB *job);
/* The pending counters of kind and of all jobs, one up or down. Any
 * thread. */
void jobs_count_up(uint32_t kind);
void jobs_count_down(uint32_t kind);
/* Queues an index request (velt_jobs_index.cpp): counted as a pending
 * index job at once, run on a file worker once none is held: 0, or -1
 * (no catalog or path, no file workers, no memory). UI thread. */
int jobs_queue_index(CATALOG *catalog, uint64_t tag, const char *path);
/* Shut-down, once the file workers are gone: the requests never run are
 * dropped, their counts taken back, and the hold lifted. UI thread. */
void jobs_index_drop_all(void);
/* A zeroed job of kind (its kind field set), NULL (logged) when there is
 * no memory: jobs_job_bytes(kind) bytes, the whole record, or for the
 * kinds queued one per photograph (thumb, index, cache, cull) only the
 * fields before the settings records. Any thread. */
JOB *jobs_job_new(uint32_t kind);
/* What jobs_job_new allocates for a job of kind. */
size_t jobs_job_bytes(uint32_t kind);
/* Frees a job of jobs_job_new with the lists and capture times it owns;
 * NULL does nothing. */
void jobs_job_free(JOB *job);
/* The demosaic choice of export batches. Any thread. */
int jobs_demosaic_export(void);
/* Results kept in reserve for bodies whose own cannot be allocated. */
#define JOBS_RESERVE_RESULTS 16
/* A zeroed result for a body. When it cannot be allocated (logged as the
 * allocation macro logs it, from the body's file, function and line) one
 * kept in reserve serves, so that every job reports; while every one is
 * out the call waits for one to come back or for memory; NULL only once
 * the job system stops. Any thread. */
JOB_RESULT *jobs_result_alloc(const char *file, const char *func, int line);
#define JOBS_NEW_RESULT() jobs_result_alloc(__FILE__, __func__, __LINE__)

/* Whether thumbnails are developed. Any thread. */
int jobs_thumb_developed(void);

/* A task's cancel or progress word (a plain 32-bit int the task list
 * reaches through std::atomic_ref) as the atomic the modules take; NULL
 * stays NULL. */
static_assert(sizeof(std::atomic<int32_t>) == sizeof(int32_t) && std::atomic<int32_t>::is_always_lock_free,
              "a task's word is used as an atomic in place");
static inline std::atomic<int32_t> *jobs_word(int *word)
{
    return reinterpret_cast<std::atomic<int32_t> *>(word);
}
/* 1 once the cancel word (may be NULL) is raised. */
static inline int jobs_cancelled(int *cancel)
{
    return cancel && std::atomic_ref<int32_t>(*cancel).load(std::memory_order_acquire) != 0;
}

/* The bodies (pool threads). */
JOB_RESULT *run_develop(JOB *job);
JOB_RESULT *run_develop_full(JOB *job);
JOB_RESULT *run_render(JOB *job);
JOB_RESULT *run_thumb(JOB *job);
JOB_RESULT *run_index(JOB *job);
JOB_RESULT *run_cache(JOB *job);
JOB_RESULT *run_mask(JOB *job);
JOB_RESULT *run_denoise_preview(JOB *job);
JOB_RESULT *run_cull(JOB *job);
JOB_RESULT *run_hdr_preview(JOB *job);
JOB_RESULT *run_auto(JOB *job);
JOB_RESULT *run_stack_analyse(JOB *job);
JOB_RESULT *run_export(JOB *job);
JOB_RESULT *run_gallery(JOB *job);
JOB_RESULT *run_sheet(JOB *job);
JOB_RESULT *run_hdr(JOB *job);
JOB_RESULT *run_timelapse(JOB *job);
JOB_RESULT *run_stack(JOB *job);
JOB_RESULT *run_archive(JOB *job);
JOB_RESULT *run_import(JOB *job);
JOB_RESULT *run_import_scan(JOB *job);
JOB_RESULT *run_profiles(JOB *job);
JOB_RESULT *run_model(JOB *job);

/* Makes the HDR preview's kept frames exactly those of paths with the
 * corrections mode (0 none, 1 frame corrections, 2 with lens corrections):
 * 0 kept (loaded now or already), 2 a frame cannot be read or developed,
 * 3 the frames differ in size (nothing kept), 5 memory ran short for them
 * (HDR_ERR_MEMORY). Export worker only. */
int hdr_kept_load(const char *const *paths, size_t count, int corrections, int reference_choice);
/* Frees the kept HDR frames. Export worker, or once it is gone. */
void jobs_hdr_kept_release(void);

/* Shut-down: raises the cancel word of every slot in use, and releases
 * every slot. UI thread. */
void jobs_batches_cancel_all(void);
void jobs_batches_release_all(void);

/* A copy of a path list that skips NULL entries and failed copies; NULL
 * when it keeps nothing (*kept 0). With strict, every path must be there
 * and copied, else NULL. */
char **jobs_copy_paths(const char *const *paths, size_t count, int strict, uint64_t *kept);
/* Frees a list and its strings; NULL does nothing. */
void jobs_free_paths(char **paths, uint64_t count);

#endif
