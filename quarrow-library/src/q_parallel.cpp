/* q_parallel: the parallel loop with its process-wide spare-thread budget,
 * and the persistent team.
 *
 * Sections: budget, cutting, kept helpers, q_parallel_for, team. */
#include "q_parallel.h"

#include <cerrno>
#include <cstring>

#include "q_common.h"
#include "q_thread_pool.h"

// ---- budget ----

/* Extra threads that calls may still start; -1 until the first call sets it
 * to the processors minus one. Only moves under the mutex. */
static pthread_mutex_t parallel_budget_lock = PTHREAD_MUTEX_INITIALIZER;
static int32_t parallel_budget = -1;
static std::atomic<int> parallel_fail_starts{0};

static int32_t budget_take(int32_t wanted)
{
    pthread_mutex_lock(&parallel_budget_lock);
    if (parallel_budget < 0) parallel_budget = q_processor_count() - 1;
    int32_t taken = wanted < parallel_budget ? wanted : parallel_budget;
    if (taken < 0) taken = 0;
    parallel_budget -= taken;
    pthread_mutex_unlock(&parallel_budget_lock);
    return taken;
}

static void budget_give_back(int32_t taken)
{
    pthread_mutex_lock(&parallel_budget_lock);
    parallel_budget += taken;
    pthread_mutex_unlock(&parallel_budget_lock);
}

void _q_parallel_set_processors(int count)
{
    pthread_mutex_lock(&parallel_budget_lock);
    parallel_budget = count <= 0 ? -1 : count - 1;
    pthread_mutex_unlock(&parallel_budget_lock);
}

int32_t _q_parallel_budget(void)
{
    pthread_mutex_lock(&parallel_budget_lock);
    int32_t b = parallel_budget;
    pthread_mutex_unlock(&parallel_budget_lock);
    return b;
}

void _q_parallel_fail_thread_starts(int count)
{
    parallel_fail_starts.store(count < 0 ? 0 : count);
}

// ---- cutting ----

/* Part i of count over [begin, begin + length): the first length % count
 * parts hold one index more. */
static void cut_part(uint64_t begin, uint64_t length, uint64_t count, uint64_t i, uint64_t *b,
                     uint64_t *e)
{
    uint64_t q = length / count, r = length % count;
    *b = begin + i * q + (i < r ? i : r);
    *e = *b + q + (i < r ? 1 : 0);
}

// ---- kept helpers ----

/* The extra threads of q_parallel_for and q_parallel_for_chunks are kept
 * between calls instead of being made and joined for every part: a helper
 * runs one job, puts itself back on the idle list and waits for the next
 * (spinning a little first, since loops often come back to back). The
 * budget still bounds how many run at once; the pool grows only when no
 * idle helper is left and never shrinks. A child process after fork starts
 * with an empty pool. */

struct PARALLEL_CALL;

struct PARALLEL_JOB {
    Q_PARALLEL_PART part;  /* a fixed part (q_parallel_for) */
    PARALLEL_CALL *call;   /* completion, and the chunk counter of q_parallel_for_chunks */
};

/* One call's completion, on the caller's stack. Helpers count down under
 * the lock, so the caller may end the call once it has held it. */
struct PARALLEL_CALL {
    pthread_mutex_t lock;
    pthread_cond_t done;
    std::atomic<int64_t> pending; /* jobs handed to helpers and not yet finished */
    std::atomic<uint64_t> next;   /* next chunk (q_parallel_for_chunks) */
    uint64_t chunks, grain, begin, end;
    int chunked;                  /* 1: jobs draw chunks from next */
};

struct PARALLEL_HELPER {
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t wake;
    std::atomic<PARALLEL_JOB *> job; /* set by the dispatcher, cleared by the helper */
    int sleeping;                    /* under lock: waiting on wake */
    PARALLEL_HELPER *next_idle;      /* under helpers_lock */
};

#define HELPER_SPINS 4000 /* pauses a helper waits for the next job before sleeping */
#define CALLER_SPINS 4000 /* pauses a caller waits for its helpers before sleeping */

static pthread_mutex_t helpers_lock = PTHREAD_MUTEX_INITIALIZER;
static PARALLEL_HELPER *helpers_idle = NULL;
static pthread_once_t helpers_fork_once = PTHREAD_ONCE_INIT;

static void spin_pause(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

/* In a child after fork the helpers do not exist: forget them (their
 * records stay allocated, unreachable, which is harmless). */
static void helpers_after_fork(void)
{
    pthread_mutex_init(&helpers_lock, NULL);
    helpers_idle = NULL;
}

static void helpers_register_fork(void)
{
    pthread_atfork(NULL, NULL, helpers_after_fork);
}

static void run_chunks(PARALLEL_CALL *call, Q_PARALLEL_FN fn, void *user)
{
    for (;;) {
        uint64_t c = call->next.fetch_add(1, std::memory_order_relaxed);
        if (c >= call->chunks) break;
        uint64_t b = call->begin + c * call->grain;
        uint64_t e = c + 1 < call->chunks ? b + call->grain : call->end; /* the last takes the rest */
        fn(b, e, user);
    }
}

static void call_finish_one(PARALLEL_CALL *call)
{
    pthread_mutex_lock(&call->lock);
    if (call->pending.fetch_sub(1, std::memory_order_acq_rel) == 1) pthread_cond_signal(&call->done);
    pthread_mutex_unlock(&call->lock);
}

static void *helper_main(void *arg)
{
    PARALLEL_HELPER *h = (PARALLEL_HELPER *)arg;
    for (;;) {
        PARALLEL_JOB *job = NULL;
        for (int spin = 0; spin < HELPER_SPINS; spin++) {
            job = h->job.load(std::memory_order_acquire);
            if (job) break;
            spin_pause();
        }
        if (!job) {
            pthread_mutex_lock(&h->lock);
            while (!(job = h->job.load(std::memory_order_acquire))) {
                h->sleeping = 1;
                pthread_cond_wait(&h->wake, &h->lock);
            }
            h->sleeping = 0;
            pthread_mutex_unlock(&h->lock);
        }
        h->job.store(NULL, std::memory_order_relaxed);
        PARALLEL_CALL *call = job->call;
        if (call->chunked)
            run_chunks(call, job->part.fn, job->part.user);
        else
            job->part.fn(job->part.begin, job->part.end, job->part.user);
        /* idle again before the caller can see its call finished, so that
         * a caller's next loop finds this helper */
        pthread_mutex_lock(&helpers_lock);
        h->next_idle = helpers_idle;
        helpers_idle = h;
        pthread_mutex_unlock(&helpers_lock);
        call_finish_one(call);
    }
    return NULL;
}

/* Hands job to an idle helper, making one when none is idle; 0 when no
 * helper could be had (the test hook, or a thread that cannot start). */
static int helper_start(PARALLEL_JOB *job)
{
    int left = parallel_fail_starts.load();
    while (left > 0) {
        if (parallel_fail_starts.compare_exchange_weak(left, left - 1)) return 0;
    }
    pthread_once(&helpers_fork_once, helpers_register_fork);
    pthread_mutex_lock(&helpers_lock);
    PARALLEL_HELPER *h = helpers_idle;
    if (h) helpers_idle = h->next_idle;
    pthread_mutex_unlock(&helpers_lock);
    if (!h) {
        h = (PARALLEL_HELPER *)calloc(1, sizeof(PARALLEL_HELPER));
        if (!h) return 0;
        pthread_mutex_init(&h->lock, NULL);
        pthread_cond_init(&h->wake, NULL);
        h->job.store(job, std::memory_order_release);
        if (pthread_create(&h->thread, NULL, helper_main, h) != 0) {
            pthread_cond_destroy(&h->wake);
            pthread_mutex_destroy(&h->lock);
            free(h);
            return 0;
        }
        pthread_detach(h->thread);
        return 1;
    }
    h->job.store(job, std::memory_order_release);
    pthread_mutex_lock(&h->lock);
    if (h->sleeping) pthread_cond_signal(&h->wake);
    pthread_mutex_unlock(&h->lock);
    return 1;
}

static void call_init(PARALLEL_CALL *call)
{
    pthread_mutex_init(&call->lock, NULL);
    pthread_cond_init(&call->done, NULL);
    call->pending.store(0);
    call->next.store(0);
    call->chunks = call->grain = call->begin = call->end = 0;
    call->chunked = 0;
}

/* Waits until every job handed out has finished, then ends the call. */
static void call_wait(PARALLEL_CALL *call)
{
    for (int spin = 0; spin < CALLER_SPINS && call->pending.load(std::memory_order_acquire) != 0; spin++)
        spin_pause();
    pthread_mutex_lock(&call->lock);
    while (call->pending.load(std::memory_order_acquire) != 0) pthread_cond_wait(&call->done, &call->lock);
    pthread_mutex_unlock(&call->lock);
    pthread_cond_destroy(&call->done);
    pthread_mutex_destroy(&call->lock);
}

// ---- q_parallel_for ----

int32_t q_parallel_for(uint64_t begin, uint64_t end, uint64_t grain, Q_PARALLEL_FN fn, void *user)
{
    if (!fn || begin >= end) return 0;
    uint64_t length = end - begin;
    if (grain == 0) grain = 1;
    uint64_t wanted_parts = length / grain;
    if (wanted_parts <= 1) {
        fn(begin, end, user);
        return 1;
    }
    int32_t wanted = wanted_parts > Q_PARALLEL_MAX_PARTS ? Q_PARALLEL_MAX_PARTS - 1
                                                         : (int32_t)(wanted_parts - 1);
    int32_t taken = budget_take(wanted);
    if (taken == 0) {
        fn(begin, end, user);
        return 1;
    }

    uint64_t count = (uint64_t)taken + 1;
    PARALLEL_JOB jobs[Q_PARALLEL_MAX_PARTS];
    int started[Q_PARALLEL_MAX_PARTS] = {0};
    PARALLEL_CALL call;
    call_init(&call);
    for (uint64_t i = 0; i < count; i++) {
        cut_part(begin, length, count, i, &jobs[i].part.begin, &jobs[i].part.end);
        jobs[i].part.fn = fn;
        jobs[i].part.user = user;
        jobs[i].call = &call;
    }
    call.pending.store((int64_t)count - 1);
    for (uint64_t i = 1; i < count; i++) {
        started[i] = helper_start(&jobs[i]);
        if (!started[i]) call.pending.fetch_sub(1);
    }
    fn(jobs[0].part.begin, jobs[0].part.end, user);
    for (uint64_t i = 1; i < count; i++)
        if (!started[i]) fn(jobs[i].part.begin, jobs[i].part.end, user);
    call_wait(&call);
    budget_give_back(taken);
    return (int32_t)count;
}

int32_t q_parallel_for_chunks(uint64_t begin, uint64_t end, uint64_t grain, Q_PARALLEL_FN fn, void *user)
{
    if (!fn || begin >= end) return 0;
    uint64_t length = end - begin;
    if (grain == 0) grain = 1;
    uint64_t chunks = length / grain;
    if (chunks <= 1) {
        fn(begin, end, user);
        return 1;
    }
    int32_t wanted = chunks > Q_PARALLEL_MAX_PARTS ? Q_PARALLEL_MAX_PARTS - 1 : (int32_t)(chunks - 1);
    int32_t taken = budget_take(wanted);
    if (taken == 0) {
        fn(begin, end, user);
        return 1;
    }
    PARALLEL_CALL call;
    call_init(&call);
    call.chunked = 1;
    call.chunks = chunks;
    call.grain = grain;
    call.begin = begin;
    call.end = end;
    PARALLEL_JOB job;
    job.part.begin = begin;
    job.part.end = end;
    job.part.fn = fn;
    job.part.user = user;
    job.call = &call;
    int32_t helpers = 0;
    for (int32_t i = 0; i < taken; i++) {
        call.pending.fetch_add(1);
        if (helper_start(&job)) {
            helpers++;
        } else {
            call.pending.fetch_sub(1);
        }
    }
    run_chunks(&call, fn, user);
    call_wait(&call);
    budget_give_back(taken);
    return helpers + 1;
}

// ---- team ----

static thread_local Q_PARALLEL_TEAM *parallel_current_team = NULL;

static void *team_worker(void *arg)
{
    Q_PARALLEL_TEAM_WORKER *w = (Q_PARALLEL_TEAM_WORKER *)arg;
    Q_PARALLEL_TEAM *team = w->team;
    parallel_current_team = team;
    uint64_t seen = 0;
    for (;;) {
        for (int spin = 0; spin < 20000; spin++) {
            if (team->generation.load() != seen || team->stop.load()) break;
            spin_pause();
        }
        pthread_mutex_lock(&team->state_lock);
        while (team->generation.load() == seen && !team->stop.load())
            pthread_cond_wait(&team->start_cond, &team->state_lock);
        if (team->stop.load()) {
            pthread_mutex_unlock(&team->state_lock);
            break;
        }
        seen = team->generation.load();
        uint64_t b = team->loop_begin, length = team->loop_length, parts = team->loop_parts;
        Q_PARALLEL_FN fn = team->loop_fn;
        void *user = team->loop_user;
        pthread_mutex_unlock(&team->state_lock);

        if (w->index < parts) {
            uint64_t pb, pe;
            cut_part(b, length, parts, w->index, &pb, &pe);
            fn(pb, pe, user);
        }
        if (team->pending.fetch_sub(1) == 1) {
            pthread_mutex_lock(&team->state_lock);
            pthread_cond_signal(&team->done_cond);
            pthread_mutex_unlock(&team->state_lock);
        }
    }
    return NULL;
}

uint64_t q_parallel_team_size(const Q_PARALLEL_TEAM *team)
{
    return team ? team->size : 0;
}

void q_parallel_team_free(Q_PARALLEL_TEAM **team_ptr)
{
    if (!team_ptr || !*team_ptr) return;
    Q_PARALLEL_TEAM *team = *team_ptr;
    pthread_mutex_lock(&team->state_lock);
    team->stop.store(1);
    pthread_cond_broadcast(&team->start_cond);
    pthread_mutex_unlock(&team->state_lock);
    for (uint64_t i = 0; team->workers && i + 1 < team->size; i++)
        if (team->workers[i].started) pthread_join(team->workers[i].thread, NULL);
    pthread_cond_destroy(&team->start_cond);
    pthread_cond_destroy(&team->done_cond);
    pthread_mutex_destroy(&team->run_lock);
    pthread_mutex_destroy(&team->state_lock);
    free(team->workers);
    free(team);
    *team_ptr = NULL;
}

Q_PARALLEL_TEAM *q_parallel_team_new(uint64_t count)
{
    if (count == 0) count = (uint64_t)q_processor_count();
    Q_PARALLEL_TEAM *team = (Q_PARALLEL_TEAM *)calloc(1, sizeof(Q_PARALLEL_TEAM));
    if (!team) {
        q_log(LOG_ERR, "could not allocate a parallel team");
        return NULL;
    }
    team->size = count < 1 ? 1 : (count > Q_PARALLEL_TEAM_MAX ? Q_PARALLEL_TEAM_MAX : count);
    team->generation.store(0);
    team->pending.store(0);
    team->stop.store(0);
    pthread_mutex_init(&team->run_lock, NULL);
    pthread_mutex_init(&team->state_lock, NULL);
    pthread_cond_init(&team->start_cond, NULL);
    pthread_cond_init(&team->done_cond, NULL);
    if (team->size > 1) {
        size_t n = (size_t)(team->size - 1);
        team->workers = (Q_PARALLEL_TEAM_WORKER *)calloc(n, sizeof(Q_PARALLEL_TEAM_WORKER));
        if (!team->workers) {
            q_log(LOG_ERR, "could not allocate %zu parallel team workers", n);
            q_parallel_team_free(&team);
            return NULL;
        }
        for (size_t i = 0; i < n; i++) {
            Q_PARALLEL_TEAM_WORKER *w = &team->workers[i];
            w->team = team;
            w->index = i + 1;
            if (pthread_create(&w->thread, NULL, team_worker, w) != 0) {
                q_log(LOG_ERR, "could not start parallel team worker %zu of %zu", i + 1, n);
                q_parallel_team_free(&team);
                return NULL;
            }
            w->started = 1;
        }
    }
    return team;
}

int32_t q_parallel_team_for(Q_PARALLEL_TEAM *team, uint64_t begin, uint64_t end, uint64_t grain,
                            Q_PARALLEL_FN fn, void *user)
{
    if (!fn || begin >= end) return 0;
    if (!team) {
        fn(begin, end, user);
        return 1;
    }
    uint64_t length = end - begin;
    if (grain == 0) grain = 1;
    uint64_t parts = length / grain;
    if (parts > team->size) parts = team->size;
    if (parts <= 1 || team->size <= 1 || parallel_current_team == team) {
        fn(begin, end, user);
        return 1;
    }
    pthread_mutex_lock(&team->run_lock);
    pthread_mutex_lock(&team->state_lock);
    team->loop_begin = begin;
    team->loop_length = length;
    team->loop_fn = fn;
    team->loop_parts = parts;
    team->loop_user = user;
    team->pending.store((int64_t)(team->size - 1));
    team->generation.fetch_add(1);
    pthread_cond_broadcast(&team->start_cond);
    pthread_mutex_unlock(&team->state_lock);

    parallel_current_team = team;
    uint64_t pb, pe;
    cut_part(begin, length, parts, 0, &pb, &pe);
    fn(pb, pe, user);
    parallel_current_team = NULL;

    for (int spin = 0; spin < 20000 && team->pending.load() != 0; spin++) spin_pause();
    pthread_mutex_lock(&team->state_lock);
    while (team->pending.load() != 0) pthread_cond_wait(&team->done_cond, &team->state_lock);
    pthread_mutex_unlock(&team->state_lock);
    pthread_mutex_unlock(&team->run_lock);
    return (int32_t)parts;
}
