/* q_parallel: the parallel loop with its process-wide spare-thread budget,
 * and the persistent team.
 *
 * Sections: budget, cutting, q_parallel_for, team. */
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

// ---- q_parallel_for ----

static void *run_part(void *arg)
{
    Q_PARALLEL_PART *part = (Q_PARALLEL_PART *)arg;
    part->fn(part->begin, part->end, part->user);
    return NULL;
}

static int start_part_thread(pthread_t *thread, Q_PARALLEL_PART *part)
{
    int left = parallel_fail_starts.load();
    while (left > 0) {
        if (parallel_fail_starts.compare_exchange_weak(left, left - 1)) return 0;
    }
    return pthread_create(thread, NULL, run_part, part) == 0;
}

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
    Q_PARALLEL_PART parts[Q_PARALLEL_MAX_PARTS];
    pthread_t threads[Q_PARALLEL_MAX_PARTS];
    int created[Q_PARALLEL_MAX_PARTS] = {0};
    for (uint64_t i = 0; i < count; i++) {
        cut_part(begin, length, count, i, &parts[i].begin, &parts[i].end);
        parts[i].fn = fn;
        parts[i].user = user;
    }
    for (uint64_t i = 1; i < count; i++) created[i] = start_part_thread(&threads[i], &parts[i]);
    run_part(&parts[0]);
    for (uint64_t i = 1; i < count; i++) {
        if (created[i])
            pthread_join(threads[i], NULL);
        else
            run_part(&parts[i]);
    }
    budget_give_back(taken);
    return (int32_t)count;
}

// ---- team ----

static thread_local Q_PARALLEL_TEAM *parallel_current_team = NULL;

static void spin_pause(void)
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    __asm__ __volatile__("yield");
#endif
}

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
