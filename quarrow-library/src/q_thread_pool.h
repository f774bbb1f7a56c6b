/* q_thread_pool: THREAD_POOL, long-lived worker threads with a first-in,
 * first-out waiting list, and the processor counts of the library.
 *
 * A job (a function and one pointer) is started at once on the
 * lowest-numbered idle worker, queued until a worker is free, or refused,
 * as its mode says. Workers refresh their own pool after each job, so queued
 * jobs start without outside help. The pool keeps an idle token (1 when it
 * was last seen with nothing placed, running or waiting) so a caller can
 * wait for it to drain, and is destroyed in at most 1000 passes that report
 * the queued jobs that never ran. Any thread may place, refresh, wait or
 * destroy; nobody may place jobs on a pool being destroyed. Lock order: the
 * pool's lock, then one node's lock at a time; jobs run with no lock held.
 * Results are 1 for success, 0 for failure or refusal (always logged). */
#ifndef Q_THREAD_POOL_H
#define Q_THREAD_POOL_H

#include <atomic>
#include <cstdint>
#include <pthread.h>
#include <semaphore.h>

#include "q_list.h"

/* Mode word of add_threaded_process: exactly one of the three low bits,
 * with any of the flags. */
#define NORMAL_PROC 1       /* start on the first idle worker, else queue */
#define SYNCED_PROC 2       /* place without starting; start_threaded_pool starts it */
#define DIRECT_PROC 4       /* start on the first idle worker, else refuse */
#define NO_QUEUE 8          /* flag: refuse instead of queueing */
#define POOL_LOCK_HELD 0x400 /* flag: the caller holds the pool's lock already */

/* Job states of a node. */
#define POOL_PROC_IDLE 16    /* no job */
#define POOL_PROC_WAITING 32 /* job placed, not yet taken by the worker */
#define POOL_PROC_RUNNING 64 /* the job function is running */
/* Thread states of a node. */
#define POOL_THREAD_RUN 128    /* alive and taking jobs */
#define POOL_THREAD_EXIT 256   /* asked to exit */
#define POOL_THREAD_EXITED 512 /* has left its loop */

typedef void *(*THREAD_POOL_JOB)(void *param);

struct THREAD_POOL;

/* One worker. */
struct THREAD_POOL_NODE {
    THREAD_POOL_JOB func;  /* job placed on this worker, or NULL */
    void *param;           /* its param, borrowed */
    uint32_t mode;         /* whole mode word of the job; all ones without a job */
    int32_t job_state;     /* POOL_PROC_* */
    int32_t thread_state;  /* POOL_THREAD_* */
    int32_t synced_started; /* SYNCED_PROC jobs started and not yet waited for */
    pthread_t thread;
    sem_t th_start;        /* posted to wake the worker */
    sem_t th_end;          /* posted when a SYNCED_PROC job has ended */
    pthread_mutex_t lock;  /* guards the fields above but the handles */
    THREAD_POOL *pool;     /* owner, borrowed */
};

/* One queued job, owned by the waiting list. */
struct THREAD_WAITING_PROC {
    THREAD_POOL_JOB func;
    void *param;
};

struct THREAD_POOL {
    THREAD_POOL_NODE **thread_list; /* one node per worker, index = worker number */
    uint64_t worker_count;          /* fixed at creation */
    uint64_t waiting_limit;         /* most jobs the waiting list holds; 0 no limit */
    std::atomic<uint64_t> active_count; /* workers placed or running at the last refresh */
    pthread_mutex_t lock;           /* guards the waiting list and scans over the nodes */
    sem_t nb_tasks;                 /* idle token, 0 or 1 */
    LIST *waiting_list;             /* THREAD_WAITING_PROC, oldest first */
    void (*discard_fn)(void *param); /* gets the params of jobs never run, or NULL */
};

/* A pool of worker_count started workers, or NULL (nothing left behind). */
THREAD_POOL *new_thread_pool(uint64_t worker_count, uint64_t waiting_limit);
/* Places or queues a job: 1, or 0 when it was refused and will never run. */
int add_threaded_process(THREAD_POOL *pool, THREAD_POOL_JOB func, void *param, uint32_t mode);
/* Feeds waiting jobs to idle workers, recounts active_count and restores
 * the idle token when the pool is idle. */
int refresh_thread_pool(THREAD_POOL *pool);
/* Returns 1 once the pool was seen with nothing placed, running or waiting;
 * polls every millisecond, without time limit. */
int wait_for_threaded_pool(THREAD_POOL *pool);
/* Stops and joins every worker (running jobs finish first), reports and
 * hands to discard_fn the queued jobs that never ran, frees the pool and
 * sets *pool to NULL. delay: microseconds between passes; the exit is
 * forced after 1000 incomplete passes. */
int destroy_threaded_pool(THREAD_POOL **pool, uint32_t delay);
/* Starts every placed SYNCED_PROC job. */
int start_threaded_pool(THREAD_POOL *pool);
/* Waits for every SYNCED_PROC job that start_threaded_pool started. */
int wait_for_synced_threaded_pool(THREAD_POOL *pool);
int set_thread_pool_discard(THREAD_POOL *pool, void (*discard_fn)(void *param));
/* Moves the jobs waiting in from's list, oldest first, to to (placed on an
 * idle worker of to or queued there, in the same order), for a pool whose
 * workers are held by jobs that do not end: what waits behind them goes on
 * elsewhere. Moves nothing unless every worker of from is busy and, when
 * held is not NULL, one of them still runs the job whose param is held
 * (else the job ended after all, and its worker takes what waits). The
 * number moved, or -1 when nothing was moved for that reason or an
 * argument is missing; a job that to refuses stays in from. Lock order:
 * from's lock, then to's. */
int64_t thread_pool_move_waiting(THREAD_POOL *from, THREAD_POOL *to, const void *held);
/* The jobs waiting in the pool's list, not yet placed on a worker. */
uint64_t thread_pool_waiting_count(THREAD_POOL *pool);
/* 1 when thread is one of the pool's workers. */
int thread_pool_has_thread(const THREAD_POOL *pool, pthread_t thread);
/* Body of every worker thread. */
void *thread_pool_processing_function(void *node);

/* Logical processors online (at least 1). */
int q_processor_count(void);
/* Physical cores, or the logical count when the system does not tell. */
int q_physical_core_count(void);

#endif
