/* velt_jobs: background work on pools of worker threads, whose results
 * come back to the UI thread as Allegro user events of type 'VELT'.
 *
 * This build runs no pools: start-up and shut-down succeed, there is no
 * event source, and no result is ever made. Every call is on the UI
 * thread. */
#ifndef VELT_JOBS_H
#define VELT_JOBS_H

#include <cstdint>

#include <allegro5/allegro.h>

/* The event type of a job result. */
#define JOB_EVENT_TYPE ALLEGRO_GET_EVENT_TYPE('V', 'E', 'L', 'T')

/* One finished job, owned by the UI thread once its event is taken. */
struct JOB_RESULT {
    int32_t kind; /* the job's kind */
};

/* Starts the pools for that many workers and file workers; 0 on success,
 * -1 on failure. */
int jobs_init(int workers, int file_workers);
/* Stops everything; queue may be NULL. */
void jobs_shutdown(ALLEGRO_EVENT_QUEUE *queue);
/* The event source of results once started, else NULL. */
ALLEGRO_EVENT_SOURCE *jobs_event_source(void);
/* Once per turn of the event loop: hands waiting jobs to idle workers. */
void jobs_refresh_pools(void);
/* The settings the jobs read: developed thumbnails, and the demosaic of the
 * view and of export. */
void jobs_set_thumb_developed(int on);
void jobs_set_demosaic(int view, int export_demosaic);
/* The result a 'VELT' event carries, or NULL for any other event. */
JOB_RESULT *jobs_event_result(const ALLEGRO_EVENT *event);
/* Frees a result and clears *result; NULL or *NULL does nothing. */
void jobs_result_free(JOB_RESULT **result);

#endif
