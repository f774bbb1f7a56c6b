/* q_thread_pool: the worker pool and the processor counts.
 *
 * Sections: processor counts, placing, workers, refreshing and waiting,
 * synced jobs, creating, destroying. */
#include "q_thread_pool.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <unistd.h>

#include "q_common.h"
#include "q_time.h"

// ---- processor counts ----

int q_processor_count(void)
{
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : (int)n;
}

// Counts the different sibling lists: four processors reading "0-1", "0-1", "2-3", "2-3" make 2
// cores. A list that cannot be read is passed over, and with none at all the logical count is
// returned.
int q_physical_core_count(void)
{
    /* Logical processors that share a core list the same siblings. */
    int logical = q_processor_count();
    std::set<std::string> cores;
    for (int cpu = 0; cpu < logical; cpu++) {
        char path[128];
        snprintf(path, sizeof path, "/sys/devices/system/cpu/cpu%d/topology/thread_siblings_list",
                 cpu);
        FILE *f = fopen(path, "re");
        if (!f) continue;
        char line[256] = {0};
        if (fgets(line, sizeof line, f)) cores.insert(line);
        fclose(f);
    }
    return cores.empty() ? logical : (int)cores.size();
}

// ---- placing ----

static void take_idle_token(THREAD_POOL *pool)
{
    // nb_tasks holds one token while the pool is idle and none while it has work. EAGAIN just says
    // that the token is already gone.
    if (sem_trywait(&pool->nb_tasks) != 0 && errno != EAGAIN && errno != EINTR)
        q_log(LOG_ERR, "sem_trywait nb_tasks error in thread_pool %p: %s", (void *)pool,
              strerror(errno));
}

static void free_waiting_proc(void *item)
{
    free(item);
}

// Gives the job to the first idle worker. When there is none, only a NORMAL_PROC without NO_QUEUE
// may go to the waiting list. Locks are taken in the order pool, then node, and code that needs
// both must keep to it. A result of 0 means that the job was neither placed nor queued.
int add_threaded_process(THREAD_POOL *pool, THREAD_POOL_JOB func, void *param, uint32_t mode)
{
    if (!pool) {
        q_log(LOG_ERR, "thread_pool is not allocated, can't add processes to it !");
        return 0;
    }
    if (!pool->thread_list) {
        q_log(LOG_ERR, "thread_pool thread_list is not allocated, can't add processes to it !");
        return 0;
    }
    uint32_t kind = mode & 7;
    if (kind != NORMAL_PROC && kind != SYNCED_PROC && kind != DIRECT_PROC) {
        q_log(LOG_ERR, "invalid mode %d: exactly one of NORMAL_PROC, SYNCED_PROC, DIRECT_PROC must be set",
              (int)mode);
        return 0;
    }
    // refresh_thread_pool calls in with the pool lock already held; locking it again here would
    // block the thread on itself.
    int own_lock = !(mode & POOL_LOCK_HELD);
    if (own_lock) pthread_mutex_lock(&pool->lock);

    int placed = 0;
    for (uint64_t i = 0; i < pool->worker_count && !placed; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        pthread_mutex_lock(&node->lock);
        // A worker that has been told to exit can still look idle, so both states are tested.
        if (node->thread_state == POOL_THREAD_RUN && node->job_state == POOL_PROC_IDLE) {
            node->func = func;
            node->param = param;
            node->mode = mode;
            node->job_state = POOL_PROC_WAITING;
            // A synced job stays placed but asleep until start_threaded_pool posts th_start.
            if (kind != SYNCED_PROC) sem_post(&node->th_start);
            placed = 1;
            pthread_mutex_unlock(&node->lock);
            q_log(LOG_DEBUG, "proc %p(%p) added on thread %zu", (void *)func, param, (size_t)i);
        } else {
            pthread_mutex_unlock(&node->lock);
        }
    }

    int result = 1;
    if (!placed) {
        // Tested before the kinds, so that a refresh, which tries waiting jobs with NO_QUEUE as a
        // matter of routine, leaves a debug line and not an error.
        if (mode & NO_QUEUE) {
            q_log(LOG_DEBUG,
                  "Thread pool active threads are all busy and mode is NO_QUEUE, cannot add %p(%p) to pool %p",
                  (void *)func, param, (void *)pool);
            result = 0;
        } else if (kind == SYNCED_PROC) {
            q_log(LOG_ERR,
                  "Thread pool active threads are all busy, cannot add SYNCED_PROC %p(%p) to pool %p",
                  (void *)func, param, (void *)pool);
            result = 0;
        } else if (kind == DIRECT_PROC) {
            q_log(LOG_ERR,
                  "Thread pool active threads are all busy, cannot add DIRECT_PROC %p(%p) to pool %p",
                  (void *)func, param, (void *)pool);
            result = 0;
        } else if (pool->waiting_limit != 0 &&
                   pool->waiting_list->item_count >= pool->waiting_limit) {
            q_log(LOG_ERR,
                  "proc %p(%p) was dropped from waitlist because waitlist of thread pool %p is full",
                  (void *)func, param, (void *)pool);
            result = 0;
        } else {
            // The record keeps no mode because only normal jobs get this far, and
            // refresh_thread_pool places them as NORMAL_PROC.
            THREAD_WAITING_PROC *proc = NULL;
            q_calloc(proc, THREAD_WAITING_PROC, 1);
            if (proc) {
                proc->func = func;
                proc->param = param;
                if (!list_push(pool->waiting_list, proc, free_waiting_proc)) {
                    free(proc);
                    proc = NULL;
                }
            }
            if (!proc) {
                q_log(LOG_ERR, "Failed to allocate THREAD_WAITING_PROC");
                result = 0;
            } else {
                q_log(LOG_DEBUG, "Adding %p %p to waitlist", (void *)func, param);
            }
        }
    }
    // Done before the pool lock is released: the worker may have finished the job already, but its
    // refresh needs that lock, so it cannot post the token back before it is taken here.
    if (result) take_idle_token(pool);
    if (own_lock) pthread_mutex_unlock(&pool->lock);
    return result;
}

// ---- workers ----

void *thread_pool_processing_function(void *arg)
{
    // A worker sleeps on th_start, takes the placed job, runs it unlocked, marks its node idle and
    // lets refresh_thread_pool hand out waiting jobs. It leaves when a wake-up finds
    // POOL_THREAD_EXIT.
    THREAD_POOL_NODE *node = (THREAD_POOL_NODE *)arg;
    if (!node) {
        q_log(LOG_ERR, "Thread fatal error, no valid payload found, exiting thread function !");
        return NULL;
    }
    unsigned long long id = (unsigned long long)pthread_self();
    q_log(LOG_DEBUG, "Thread %llu started", id);
    for (;;) {
        q_log(LOG_DEBUG, "Thread pool processing func waiting");
        while (sem_wait(&node->th_start) != 0 && errno == EINTR) {
        }
        pthread_mutex_lock(&node->lock);
        int state = node->thread_state;
        // Exit is looked at before the job, so a placed job whose worker is told to leave before
        // it wakes is not run.
        if (state == POOL_THREAD_EXIT) {
            pthread_mutex_unlock(&node->lock);
            break;
        }
        /* A wake-up without a placed job (a start post that raced with
         * nothing) is not a job: wait again. */
        if (state != POOL_THREAD_RUN || node->job_state != POOL_PROC_WAITING) {
            pthread_mutex_unlock(&node->lock);
            continue;
        }
        // Copied under the lock and run without it, so that other threads can look at this node
        // during a long job.
        THREAD_POOL_JOB func = node->func;
        void *param = node->param;
        node->job_state = POOL_PROC_RUNNING;
        pthread_mutex_unlock(&node->lock);

        q_log(LOG_DEBUG, "Thread pool running proc %p", (void *)func);
        if (func) func(param);
        q_log(LOG_DEBUG, "Thread pool end proc %p", (void *)func);

        pthread_mutex_lock(&node->lock);
        uint32_t mode = node->mode;
        node->func = NULL;
        node->param = NULL;
        // UINT32_MAX marks a node without a job. It has the synced bit set as well, which is why
        // start_threaded_pool tests for the marker first.
        node->mode = UINT32_MAX;
        node->job_state = POOL_PROC_IDLE;
        // Posted once the node is idle again, so a thread that wakes in
        // wait_for_synced_threaded_pool does not find this job still marked as running.
        if (mode & SYNCED_PROC) sem_post(&node->th_end);
        pthread_mutex_unlock(&node->lock);
        // Called without the node lock, because the refresh takes the pool lock first and then the
        // lock of each node, this one included.
        refresh_thread_pool(node->pool);
    }
    q_log(LOG_DEBUG, "Thread %llu exiting...", id);
    pthread_mutex_lock(&node->lock);
    node->thread_state = POOL_THREAD_EXITED;
    pthread_mutex_unlock(&node->lock);
    q_log(LOG_DEBUG, "Thread %llu exited", id);
    return NULL;
}

// ---- refreshing and waiting ----

int refresh_thread_pool(THREAD_POOL *pool)
{
    q_check(pool, return 0);
    q_check(pool->waiting_list, return 0);
    pthread_mutex_lock(&pool->lock);
    // The head is taken off only after it has been placed, so a refusal leaves the order as it
    // was. NO_QUEUE keeps add_threaded_process from appending the same job again at the end.
    while (pool->waiting_list->start) {
        THREAD_WAITING_PROC *proc = (THREAD_WAITING_PROC *)pool->waiting_list->start->ptr;
        if (add_threaded_process(pool, proc->func, proc->param,
                                 NORMAL_PROC | NO_QUEUE | POOL_LOCK_HELD)) {
            (void)list_shift(pool->waiting_list, THREAD_WAITING_PROC);
            q_log(LOG_DEBUG, "waitlist: adding %p,%p to %p", (void *)proc->func, proc->param,
                  (void *)pool);
            // The node has its own copy of func and param, so the record can go even if the job is
            // already running.
            free(proc);
        } else {
            q_log(LOG_DEBUG,
                  "waitlist: cannot add proc %p from waiting list of %p, all active threads are busy !",
                  (void *)proc->func, (void *)pool);
            break;
        }
    }
    // A placed synced job that has not been started counts as active too, so the pool is not idle
    // until it has run.
    uint64_t active = 0;
    for (uint64_t i = 0; i < pool->worker_count; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        pthread_mutex_lock(&node->lock);
        if (node->job_state == POOL_PROC_WAITING || node->job_state == POOL_PROC_RUNNING) active++;
        pthread_mutex_unlock(&node->lock);
    }
    pool->active_count.store(active);
    if (active == 0 && pool->waiting_list->item_count == 0) {
        // Taking before posting keeps the token at 1 at most, however often an idle pool is
        // refreshed.
        take_idle_token(pool);
        sem_post(&pool->nb_tasks);
    }
    pthread_mutex_unlock(&pool->lock);
    return 1;
}

// Moves the waiting jobs of from, but only while from has no idle worker and, if held is given,
// while one of its workers runs a job whose param is held. Otherwise the result is -1 and nothing
// moves; 0 is a normal result when nothing was waiting.
int64_t thread_pool_move_waiting(THREAD_POOL *from, THREAD_POOL *to, const void *held)
{
    q_check(from && to && from != to, return -1);
    q_check(from->waiting_list, return -1);
    pthread_mutex_lock(&from->lock);
    int idle = 0, holding = held == NULL;
    for (uint64_t i = 0; i < from->worker_count; i++) {
        THREAD_POOL_NODE *node = from->thread_list[i];
        pthread_mutex_lock(&node->lock);
        idle |= node->thread_state == POOL_THREAD_RUN && node->job_state == POOL_PROC_IDLE;
        holding |= node->job_state == POOL_PROC_RUNNING && node->param == held;
        pthread_mutex_unlock(&node->lock);
    }
    if (idle || !holding) {
        pthread_mutex_unlock(&from->lock);
        return -1;
    }
    /* appended to to's list as they stand, then handed out in that order
     * by a refresh: placing them one by one could put a later one on a
     * worker that just came free ahead of an earlier one still waiting */
    int64_t moved = 0;
    // Both pool locks are held during the move, so no thread that takes them finds a job missing
    // from both lists. The waiting_limit of to is not consulted.
    pthread_mutex_lock(&to->lock);
    while (from->waiting_list->start) {
        THREAD_WAITING_PROC *proc = (THREAD_WAITING_PROC *)from->waiting_list->start->ptr;
        // Pushed before it is shifted, so a failed push leaves the job in its old list.
        if (!list_push(to->waiting_list, proc, free_waiting_proc)) break;
        (void)list_shift(from->waiting_list, THREAD_WAITING_PROC);
        take_idle_token(to);
        moved++;
    }
    pthread_mutex_unlock(&to->lock);
    pthread_mutex_unlock(&from->lock);
    refresh_thread_pool(to);
    return moved;
}

uint64_t thread_pool_waiting_count(THREAD_POOL *pool)
{
    q_check(pool && pool->waiting_list, return 0);
    pthread_mutex_lock(&pool->lock);
    const uint64_t n = pool->waiting_list->item_count;
    pthread_mutex_unlock(&pool->lock);
    return n;
}

int thread_pool_has_thread(const THREAD_POOL *pool, pthread_t thread)
{
    if (!pool || !pool->thread_list) return 0;
    /* the handles are set when the pool is made and never change */
    for (uint64_t i = 0; i < pool->worker_count; i++)
        if (pool->thread_list[i] && pthread_equal(pool->thread_list[i]->thread, thread)) return 1;
    return 0;
}

// Polls until the idle token shows, refreshing first so that waiting jobs get placed and the token
// is posted when nothing is left. A job must not call this on its own pool: its worker counts as
// active until the job returns, so the wait would not end. A synced job that was placed but not
// started holds it up likewise.
int wait_for_threaded_pool(THREAD_POOL *pool)
{
    q_check(pool, return 0);
    q_check(pool->thread_list, return 0);
    for (;;) {
        refresh_thread_pool(pool);
        /* The token is read, not taken: taking it and posting it back would
         * let a concurrent refresh raise it to 2 in between. */
        int value = 0;
        if (sem_getvalue(&pool->nb_tasks, &value) != 0) {
            q_log(LOG_ERR, "sem_trywait nb_tasks error in thread_pool %p: %s", (void *)pool,
                  strerror(errno));
            return 0;
        }
        if (value > 0) return 1;
        u_sleep(1000);
    }
}

// ---- synced jobs ----

int start_threaded_pool(THREAD_POOL *pool)
{
    if (!pool || !pool->thread_list) return 0;
    int result = 1;
    pthread_mutex_lock(&pool->lock);
    for (uint64_t i = 0; i < pool->worker_count; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        pthread_mutex_lock(&node->lock);
        if (node->mode != UINT32_MAX && (node->mode & SYNCED_PROC) &&
            node->job_state == POOL_PROC_WAITING) {
            if (sem_post(&node->th_start) != 0) {
                q_log(LOG_ERR, "sem_post th_start error in thread_pool %p , thread_list[ %zu ] : %s",
                      (void *)pool, (size_t)i, strerror(errno));
                result = 0;
            } else {
                // Counts the posts whose th_end wait_for_synced_threaded_pool has to collect. It
                // is raised under the node lock, which the woken worker needs before it can take
                // the job.
                node->synced_started++;
            }
        }
        pthread_mutex_unlock(&node->lock);
    }
    pthread_mutex_unlock(&pool->lock);
    return result;
}

// Collects one th_end for each start counted by start_threaded_pool, worker by worker. Synced jobs
// that were placed but not started are not waited for.
int wait_for_synced_threaded_pool(THREAD_POOL *pool)
{
    q_check(pool, return 0);
    if (!pool->thread_list) return 1;
    int result = 1;
    for (uint64_t i = 0; i < pool->worker_count; i++) {
        THREAD_POOL_NODE *node = pool->thread_list[i];
        for (;;) {
            pthread_mutex_lock(&node->lock);
            int pending = node->synced_started;
            // The lock is dropped before the wait, because the worker needs it to finish its job
            // and post th_end.
            pthread_mutex_unlock(&node->lock);
            if (pending <= 0) break;
            int rc;
            while ((rc = sem_wait(&node->th_end)) != 0 && errno == EINTR) {
            }
            if (rc != 0) {
                q_log(LOG_ERR, "sem_wait th_end error in thread_pool %p , thread_list[ %zu ] : %s",
                      (void *)pool, (size_t)i, strerror(errno));
                result = 0;
            }
            pthread_mutex_lock(&node->lock);
            node->synced_started--;
            pthread_mutex_unlock(&node->lock);
            if (rc != 0) break;
        }
    }
    return result;
}

// discard_fn gets the param of each job still queued when destroy_threaded_pool has ended the
// workers; NULL switches it off.
int set_thread_pool_discard(THREAD_POOL *pool, void (*discard_fn)(void *param))
{
    q_check(pool, return 0);
    pthread_mutex_lock(&pool->lock);
    pool->discard_fn = discard_fn;
    pthread_mutex_unlock(&pool->lock);
    return 1;
}

// ---- creating ----

static void free_node(THREAD_POOL_NODE *node)
{
    // Meant for a node whose thread has been joined or was never created, since a live worker
    // still uses these objects.
    pthread_mutex_destroy(&node->lock);
    sem_destroy(&node->th_start);
    sem_destroy(&node->th_end);
    free(node);
}

static void stop_and_join(THREAD_POOL_NODE *node)
{
    pthread_mutex_lock(&node->lock);
    node->thread_state = POOL_THREAD_EXIT;
    // The post wakes a sleeping worker so that it sees the new state. The join comes after the
    // unlock, as the worker needs the lock to read that state and to leave.
    sem_post(&node->th_start);
    pthread_mutex_unlock(&node->lock);
    pthread_join(node->thread, NULL);
}

THREAD_POOL *new_thread_pool(uint64_t worker_count, uint64_t waiting_limit)
{
    THREAD_POOL *pool = NULL;
    q_calloc(pool, THREAD_POOL, 1);
    if (!pool) return NULL;
    pool->worker_count = worker_count;
    pool->waiting_limit = waiting_limit;
    pool->active_count.store(0);
    pool->discard_fn = NULL;

    uint64_t started = 0;
    // calloc may return NULL for 0 entries, which would look like a failure for a pool without
    // workers.
    pool->thread_list = (THREAD_POOL_NODE **)calloc(worker_count ? worker_count : 1,
                                                     sizeof(THREAD_POOL_NODE *));
    if (!pool->thread_list) {
        free(pool);
        return NULL;
    }
    pool->waiting_list = new_generic_list(0);
    if (!pool->waiting_list) {
        q_log(LOG_ERR, "Unable to initialize wait list");
        free(pool->thread_list);
        free(pool);
        return NULL;
    }
    pthread_mutex_init(&pool->lock, NULL);
    // Starts with the token present, as a new pool is idle. It has to exist before the first
    // worker can run a refresh.
    if (sem_init(&pool->nb_tasks, 0, 1) != 0) {
        q_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> nb_tasks", strerror(errno));
        pthread_mutex_destroy(&pool->lock);
        list_destroy(&pool->waiting_list);
        free(pool->thread_list);
        free(pool);
        return NULL;
    }

    // started counts the nodes with a running thread, which are the ones the fail path has to stop
    // and free. A node that fails halfway is released on the spot.
    for (; started < worker_count; started++) {
        size_t it = (size_t)started;
        THREAD_POOL_NODE *node = NULL;
        q_calloc(node, THREAD_POOL_NODE, 1);
        if (!node) goto fail;
        node->mode = UINT32_MAX;
        node->job_state = POOL_PROC_IDLE;
        node->thread_state = POOL_THREAD_RUN;
        node->pool = pool;
        if (sem_init(&node->th_start, 0, 0) != 0) {
            q_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> thread_list[ %zu ] -> th_start",
                  strerror(errno), it);
            free(node);
            goto fail;
        }
        if (sem_init(&node->th_end, 0, 0) != 0) {
            q_log(LOG_ERR, "sem_init failed : %s on &thread_pool -> thread_list[ %zu] -> th_end",
                  strerror(errno), it);
            sem_destroy(&node->th_start);
            free(node);
            goto fail;
        }
        pthread_mutex_init(&node->lock, NULL);
        int rc = pthread_create(&node->thread, NULL, thread_pool_processing_function, node);
        // pthread_create returns its error code and does not set errno, hence strerror(rc).
        if (rc != 0) {
            q_log(LOG_ERR, "pthread_create failed : %s for it %zu", strerror(rc), it);
            free_node(node);
            goto fail;
        }
        pool->thread_list[started] = node;
    }
    return pool;

fail:
    for (uint64_t i = 0; i < started; i++) {
        stop_and_join(pool->thread_list[i]);
        free_node(pool->thread_list[i]);
    }
    list_destroy(&pool->waiting_list);
    sem_destroy(&pool->nb_tasks);
    pthread_mutex_destroy(&pool->lock);
    free(pool->thread_list);
    free(pool);
    return NULL;
}

// ---- destroying ----

int destroy_threaded_pool(THREAD_POOL **pool_ptr, uint32_t delay)
{
    q_check(pool_ptr, return 0);
    THREAD_POOL *pool = *pool_ptr;
    q_check(pool, return 0);
    q_check(pool->thread_list, return 0);

    // Repeated passes let queued work drain: a worker is told to exit once it is idle and nothing
    // waits; otherwise the pass is incomplete and sleeps for delay. After 999 such sleeps, pass
    // 1000 tells the remaining workers to exit whatever their state.
    for (int pass = 1;; pass++) {
        int complete = 1;
        pthread_mutex_lock(&pool->lock);
        int list_empty_now = pool->waiting_list->item_count == 0;
        for (uint64_t i = 0; i < pool->worker_count; i++) {
            THREAD_POOL_NODE *node = pool->thread_list[i];
            pthread_mutex_lock(&node->lock);
            if (node->thread_state == POOL_THREAD_EXIT || node->thread_state == POOL_THREAD_EXITED) {
                /* already asked */
            } else if (node->job_state == POOL_PROC_IDLE && list_empty_now) {
                node->thread_state = POOL_THREAD_EXIT;
                sem_post(&node->th_start);
            } else {
                complete = 0;
            }
            pthread_mutex_unlock(&node->lock);
        }
        pthread_mutex_unlock(&pool->lock);
        if (!list_empty_now) refresh_thread_pool(pool);
        if (complete) {
            u_sleep(delay);
            break;
        }
        if (pass >= 1000) {
            /* Forced: running jobs finish, placed synced jobs never run,
             * queued jobs stay queued and are reported below. */
            pthread_mutex_lock(&pool->lock);
            for (uint64_t i = 0; i < pool->worker_count; i++) {
                THREAD_POOL_NODE *node = pool->thread_list[i];
                pthread_mutex_lock(&node->lock);
                if (node->thread_state != POOL_THREAD_EXIT &&
                    node->thread_state != POOL_THREAD_EXITED) {
                    node->thread_state = POOL_THREAD_EXIT;
                    sem_post(&node->th_start);
                }
                pthread_mutex_unlock(&node->lock);
            }
            pthread_mutex_unlock(&pool->lock);
            break;
        }
        u_sleep(delay);
    }

    // All threads are joined before the first node is freed, because a worker that finishes a job
    // walks through every node in refresh_thread_pool. The join waits for running jobs, however
    // long they take.
    for (uint64_t i = 0; i < pool->worker_count; i++) pthread_join(pool->thread_list[i]->thread, NULL);
    for (uint64_t i = 0; i < pool->worker_count; i++) free_node(pool->thread_list[i]);
    free(pool->thread_list);
    pool->thread_list = NULL;

    size_t left = (size_t)pool->waiting_list->item_count;
    if (left) {
        q_log(LOG_ERR, "thread pool %p destroyed with %zu queued job(s) never run%s", (void *)pool,
              left,
              pool->discard_fn ? ", handed to its discard function" : ", their params not released");
        // Runs after the workers have ended and before list_destroy, as it still reads the queued
        // records.
        if (pool->discard_fn)
            list_foreach(pool->waiting_list, node)
                pool->discard_fn(((THREAD_WAITING_PROC *)node->ptr)->param);
    }
    list_destroy(&pool->waiting_list);
    sem_destroy(&pool->nb_tasks);
    pthread_mutex_destroy(&pool->lock);
    free(pool);
    *pool_ptr = NULL;
    return 1;
}
