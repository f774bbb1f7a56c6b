/* velt_jobs_int: what the files of the job system share and nobody else
 * uses: the pools, queuing, the result allocation of the bodies, the
 * bodies themselves and the batch table's shut-down steps. */
#ifndef VELT_JOBS_INT_H
#define VELT_JOBS_INT_H

#include "app/velt_jobs.h"

/* The pools a kind may go to. */
enum JOBS_POOL { JOBS_WORKERS, JOBS_FILES, JOBS_LOUPE, JOBS_EXPORT, JOBS_COPY, JOBS_NETWORK, JOBS_POOLS };

/* The pool, NULL when it does not exist. UI thread. */
THREAD_POOL *jobs_pool(int which);
/* Stamps the generation, counts the job and gives it to the pool: 0, or
 * -1 with the counts taken back (the caller frees the job). UI thread. */
int jobs_queue(THREAD_POOL *pool, JOB *job);
/* Frees a job with the lists and capture times it owns; NULL does
 * nothing. */
void jobs_job_free(JOB *job);
/* The demosaic choice of export batches. Any thread. */
int jobs_demosaic_export(void);
/* A zeroed result for a body; NULL on failure, logged as the allocation
 * macro logs it, from the body's file, function and line. Any thread. */
JOB_RESULT *jobs_result_alloc(const char *file, const char *func, int line);
#define JOBS_NEW_RESULT() jobs_result_alloc(__FILE__, __func__, __LINE__)

/* The bodies of the develop view's kinds (pool threads). */
JOB_RESULT *run_develop(JOB *job);
JOB_RESULT *run_develop_full(JOB *job);
JOB_RESULT *run_render(JOB *job);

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
