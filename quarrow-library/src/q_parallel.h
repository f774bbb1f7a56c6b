/* q_parallel: parallel loops over a half-open range of indices.
 *
 * q_parallel_for cuts [begin, end) into at most 64 contiguous parts of at
 * least one grain each; part 0 runs on the calling thread and the others
 * on helper threads, which the library keeps between calls.
 * q_parallel_for_chunks hands out chunks of one grain in turn to whichever
 * thread is free, so that a thread slowed by others' work on the machine
 * holds nobody up. All calls in the process draw their extra
 * threads from one budget of spare processors (logical processors minus
 * one): concurrent calls, and calls made from inside a part, never run more
 * extra threads than that, and a call that finds the budget spent runs its
 * whole range on its own thread at once. The caller's function must be safe
 * to run on up to 64 threads at once, each on its own part.
 *
 * Q_PARALLEL_TEAM keeps a set of threads alive between loops for repeated
 * short loops; one loop at a time per team. Any thread may call any
 * function. */
#ifndef Q_PARALLEL_H
#define Q_PARALLEL_H

#include <atomic>
#include <cstdint>
#include <pthread.h>

#define Q_PARALLEL_MAX_PARTS 64  /* parts of one q_parallel_for call */
#define Q_PARALLEL_TEAM_MAX 256  /* threads of one team, the caller included */

/* Runs over [begin, end); called once per part, parts never overlap. */
typedef void (*Q_PARALLEL_FN)(uint64_t begin, uint64_t end, void *user);

/* One part of a call, kept in the call's own frame. */
struct Q_PARALLEL_PART {
    uint64_t begin; /* first index */
    uint64_t end;   /* one past the last index */
    Q_PARALLEL_FN fn;
    void *user;
};

struct Q_PARALLEL_TEAM;

struct Q_PARALLEL_TEAM_WORKER {
    Q_PARALLEL_TEAM *team; /* owner */
    uint64_t index;        /* 1..size-1: the part this worker runs */
    pthread_t thread;
    int32_t started;       /* 1 once the thread was created */
};

struct Q_PARALLEL_TEAM {
    uint64_t size;                   /* threads sharing a loop, the caller included; 1..256 */
    Q_PARALLEL_TEAM_WORKER *workers; /* size - 1 records, NULL when size is 1 */
    pthread_mutex_t run_lock;        /* held for a whole loop */
    pthread_mutex_t state_lock;      /* guards the conditions and the loop fields */
    pthread_cond_t start_cond;       /* broadcast when a loop is posted or on stop */
    pthread_cond_t done_cond;        /* signalled when the last worker is done */
    std::atomic<uint64_t> generation; /* loops posted so far */
    std::atomic<int64_t> pending;    /* workers not yet done with the current loop */
    std::atomic<int32_t> stop;       /* 1 while the team is being freed */
    uint64_t loop_begin, loop_length, loop_parts;
    Q_PARALLEL_FN loop_fn;
    void *loop_user;
};

/* Parts the range was cut into (2..64); 1 when it ran whole on the calling
 * thread; 0 when nothing ran (fn NULL or begin >= end). Returns when every
 * part has ended. grain 0 counts as 1. */
int32_t q_parallel_for(uint64_t begin, uint64_t end, uint64_t grain, Q_PARALLEL_FN fn, void *user);

/* [begin, end) in chunks of grain indices (grain 0 counts as 1; the last
 * chunk also takes the remainder, so every chunk holds a grain at least),
 * each run by whichever of the caller and the
 * helpers is free next, helpers drawn from the same budget (at most 63).
 * For loops whose chunks cost the same wherever they are cut: fn may be
 * called many times on one thread. As with q_parallel_for, a range under
 * two grains, or a call that finds the budget spent, runs whole in one
 * call on the calling thread. Threads that took part (1 when the caller
 * ran everything); 0 when nothing ran. Returns when every chunk
 * has ended. */
int32_t q_parallel_for_chunks(uint64_t begin, uint64_t end, uint64_t grain, Q_PARALLEL_FN fn, void *user);

/* A team of count threads (0: the logical processor count), the caller
 * counting as one; NULL on failure (logged). */
Q_PARALLEL_TEAM *q_parallel_team_new(uint64_t count);
/* One loop on the team: like q_parallel_for with up to size parts. */
int32_t q_parallel_team_for(Q_PARALLEL_TEAM *team, uint64_t begin, uint64_t end, uint64_t grain,
                            Q_PARALLEL_FN fn, void *user);
/* Stops and joins the workers, frees the team, sets *team to NULL. */
void q_parallel_team_free(Q_PARALLEL_TEAM **team);
uint64_t q_parallel_team_size(const Q_PARALLEL_TEAM *team);

/* Test hooks. _q_parallel_set_processors sets the spare-thread budget as
 * for a machine of count logical processors (count - 1, at least 0) and
 * must only be called while no q_parallel_for call is running; count 0
 * goes back to the real machine on the next call. _q_parallel_budget
 * reads the budget (-1 before first use). _q_parallel_fail_thread_starts
 * makes the next count thread creations of q_parallel_for fail. */
void _q_parallel_set_processors(int count);
int32_t _q_parallel_budget(void);
void _q_parallel_fail_thread_starts(int count);

#endif
