/*
 * Checks the thread pool: the order of queued jobs, the choice of worker, limits and refused
 * modes, synced starts, moving jobs between pools, and destruction. Most tests first hold a worker
 * inside a Gate, which keeps the pool's state still while its list, nodes and counters are read. A
 * held pool can only be waited for once its gate is released. Recording jobs append to the shared
 * vector order, which a test clears at its start and reads when the workers are done with it. Job
 * parameters point at locals, so each test waits for its jobs or destroys the pool before those go
 * away.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "q_thread_pool.h"
#include "test_support.h"

namespace {

/* A job that blocks its worker until the test opens it. */
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    // Guarded by m and never set back, so a job that arrives after the release passes straight
    // through.
    bool open = false;
    // Atomic because wait_entered reads it without taking m.
    std::atomic<int> entered{0};
    // The flag changes under the lock, so a worker cannot test it, miss the notification and then
    // sleep for good.
    void release()
    {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    // A job that was accepted may not have begun yet. Tests wait here before they rely on the
    // worker being busy.
    void wait_entered(int n)
    {
        while (entered.load() < n) std::this_thread::yield();
    }
};

void *gate_job(void *p)
{
    Gate *g = (Gate *)p;
    // Counted before blocking, since the test waits for this number while the gate is still
    // closed.
    g->entered++;
    std::unique_lock<std::mutex> lock(g->m);
    // The predicate covers spurious wake-ups and a gate opened before the job got here.
    g->cv.wait(lock, [g] { return g->open; });
    return NULL;
}

/* Records the order in which jobs ran. */
std::mutex order_lock;
// Workers write under order_lock. The tests read it without the lock, once a wait or a destroy has
// put the writers behind them.
std::vector<int> order;

// The number is read when the job runs, not when it is queued, so the int behind p must live and
// keep its value until then.
void *record_job(void *p)
{
    std::lock_guard<std::mutex> lock(order_lock);
    order.push_back(*(int *)p);
    return NULL;
}

// Prints pointers with the library's own %p, whose form differs between platforms. The format must
// take exactly three.
std::string fmt(const char *format, const void *a, const void *b, const void *c)
{
    char buf[512];
    snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

// The worker changes its node while it runs, so the parameter is read under the node's lock.
void *param_of(THREAD_POOL *pool, int worker)
{
    THREAD_POOL_NODE *node = pool->thread_list[worker];
    pthread_mutex_lock(&node->lock);
    void *p = node->param;
    pthread_mutex_unlock(&node->lock);
    return p;
}

// Reads the pool's semaphore, which the tests find at 0 while jobs are held or placed and at 1
// once the pool is idle. A failed read leaves -1, which matches neither.
int token(THREAD_POOL *pool)
{
    int v = -1;
    sem_getvalue(&pool->nb_tasks, &v);
    return v;
}

} // namespace

TEST(ThreadPool, QueuedJobsRunFirstInFirstOut)
{
    LogCapture log;
    order.clear();
    // One worker makes the order of the jobs certain, and a limit of 0 lets the list grow freely.
    THREAD_POOL *pool = new_thread_pool(1, 0);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(wait_for_threaded_pool(pool), 1); /* never had a job: at once */
    Gate gate;
    ASSERT_EQ(add_threaded_process(pool, gate_job, &gate, NORMAL_PROC), 1);
    // Without this the gate job might not be running yet, and the count of 20 waiting jobs would
    // depend on timing.
    gate.wait_entered(1);
    // Each job needs its own slot, because the address of the loop variable would show them all
    // the same changing number.
    int ids[20];
    for (int i = 0; i < 20; i++) {
        ids[i] = i;
        ASSERT_EQ(add_threaded_process(pool, record_job, &ids[i], NORMAL_PROC), 1);
    }
    EXPECT_EQ(pool->waiting_list->item_count, 20u);
    EXPECT_EQ(token(pool), 0);
    gate.release();
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    std::vector<int> want;
    for (int i = 0; i < 20; i++) want.push_back(i);
    EXPECT_EQ(order, want);
    EXPECT_EQ(pool->waiting_list->item_count, 0u);
    // One token stands for an idle pool, however many jobs have run: 21 here, and still 1.
    EXPECT_EQ(token(pool), 1);
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
    EXPECT_EQ(pool, nullptr);
}

/* The jobs waiting behind a job that holds the only worker move to
 * another pool and run there in their order, while the held job goes on;
 * nothing moves once the held job ended or when the worker runs another. */
TEST(ThreadPool, WaitingJobsMoveToAnotherPoolFromBehindAHeldJob)
{
    LogCapture log;
    order.clear();
    THREAD_POOL *held = new_thread_pool(1, 0), *fresh = new_thread_pool(1, 0);
    ASSERT_NE(held, nullptr);
    ASSERT_NE(fresh, nullptr);
    // other is not given to any job. It serves as a parameter that the worker is not running.
    Gate gate, other;
    ASSERT_EQ(add_threaded_process(held, gate_job, &gate, NORMAL_PROC), 1);
    gate.wait_entered(1);
    int ids[5] = {0, 1, 2, 3, 4};
    for (int &id : ids) ASSERT_EQ(add_threaded_process(held, record_job, &id, NORMAL_PROC), 1);
    // The last argument names the parameter of the job expected to hold the worker. If it does not
    // match, nothing is moved.
    EXPECT_EQ(thread_pool_move_waiting(held, fresh, &other), -1) << "the worker does not run that job";
    EXPECT_EQ(held->waiting_list->item_count, 5u);
    EXPECT_EQ(thread_pool_move_waiting(held, fresh, &gate), 5);
    // This can return while the gate is still closed, which proves that the moved jobs no longer
    // depend on the held worker.
    EXPECT_EQ(wait_for_threaded_pool(fresh), 1);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4})) << "they ran while the held job still held";
    EXPECT_EQ(held->waiting_list->item_count, 0u);
    // 0 means that the right job holds the worker but nothing waits, while -1 means that the move
    // was refused.
    EXPECT_EQ(thread_pool_move_waiting(held, fresh, &gate), 0) << "nothing left to move";
    gate.release();
    EXPECT_EQ(wait_for_threaded_pool(held), 1);
    int late = 5;
    EXPECT_EQ(thread_pool_move_waiting(held, fresh, &gate), -1) << "an idle worker takes what waits itself";
    ASSERT_EQ(add_threaded_process(held, record_job, &late, NORMAL_PROC), 1);
    EXPECT_EQ(wait_for_threaded_pool(held), 1);
    EXPECT_EQ(order.back(), 5);
    // A missing source pool is refused, and so is a move from a pool to itself.
    EXPECT_EQ(thread_pool_move_waiting(nullptr, fresh, nullptr), -1);
    EXPECT_EQ(thread_pool_move_waiting(held, held, nullptr), -1);
    EXPECT_EQ(destroy_threaded_pool(&held, 100), 1);
    EXPECT_EQ(destroy_threaded_pool(&fresh, 100), 1);
}

TEST(ThreadPool, JobsGoToTheLowestIdleWorker)
{
    LogCapture log;
    THREAD_POOL *pool = new_thread_pool(3, 0);
    ASSERT_NE(pool, nullptr);
    Gate a, b;
    // Both modes go straight to an idle worker, so the first job lands on 0 and the second on 1.
    ASSERT_EQ(add_threaded_process(pool, gate_job, &a, DIRECT_PROC), 1);
    ASSERT_EQ(add_threaded_process(pool, gate_job, &b, NORMAL_PROC), 1);
    a.wait_entered(1);
    b.wait_entered(1);
    /* Log lines of several threads may interleave, so the nodes are read. */
    EXPECT_EQ(param_of(pool, 0), &a);
    EXPECT_EQ(param_of(pool, 1), &b);
    EXPECT_EQ(param_of(pool, 2), nullptr);
    a.release();
    /* Worker 0 comes back: the next job goes there, not to worker 2. */
    while (true) {
        // Polls this one node because waiting for the whole pool would not end: b still holds
        // worker 1.
        pthread_mutex_lock(&pool->thread_list[0]->lock);
        int idle = pool->thread_list[0]->job_state == POOL_PROC_IDLE;
        pthread_mutex_unlock(&pool->thread_list[0]->lock);
        if (idle) break;
        std::this_thread::yield();
    }
    Gate c;
    ASSERT_EQ(add_threaded_process(pool, gate_job, &c, NORMAL_PROC), 1);
    EXPECT_EQ(param_of(pool, 0), &c);
    EXPECT_EQ(param_of(pool, 2), nullptr);
    b.release();
    c.release();
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    EXPECT_EQ(pool->active_count.load(), 0u);
    destroy_threaded_pool(&pool, 100);
}

TEST(ThreadPool, WaitingLimitRefusesTheNextJob)
{
    LogCapture log;
    order.clear();
    // The limit of 2 counts waiting jobs and not the running one, so the gate job and two more are
    // accepted and the next is refused.
    THREAD_POOL *pool = new_thread_pool(1, 2);
    Gate gate;
    add_threaded_process(pool, gate_job, &gate, NORMAL_PROC);
    gate.wait_entered(1);
    int ids[3] = {1, 2, 3};
    EXPECT_EQ(add_threaded_process(pool, record_job, &ids[0], NORMAL_PROC), 1);
    EXPECT_EQ(add_threaded_process(pool, record_job, &ids[1], NORMAL_PROC), 1);
    EXPECT_EQ(add_threaded_process(pool, record_job, &ids[2], NORMAL_PROC), 0);
    EXPECT_TRUE(log.has_message(fmt(
        "proc %p(%p) was dropped from waitlist because waitlist of thread pool %p is full",
        (void *)record_job, &ids[2], pool)));
    gate.release();
    wait_for_threaded_pool(pool);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    destroy_threaded_pool(&pool, 100);
}

TEST(ThreadPool, RefusedModes)
{
    LogCapture log;
    THREAD_POOL *pool = new_thread_pool(1, 0);
    int x = 0;
    /* The worker is held in a job first, so no line of its own can
     * interleave with the messages looked for. */
    Gate gate;
    add_threaded_process(pool, gate_job, &gate, NORMAL_PROC);
    gate.wait_entered(1);
    // Covers no mode at all, several at once, and bits that are none of the three.
    for (uint32_t mode : {0u, 3u, 5u, 6u, 7u, 8u, 0x400u}) {
        EXPECT_EQ(add_threaded_process(pool, record_job, &x, mode), 0) << mode;
        EXPECT_TRUE(log.has_message("invalid mode " + std::to_string(mode) +
                                    ": exactly one of NORMAL_PROC, SYNCED_PROC, DIRECT_PROC must be set"));
    }
    EXPECT_EQ(add_threaded_process(NULL, record_job, &x, NORMAL_PROC), 0);
    EXPECT_TRUE(log.has_message("thread_pool is not allocated, can't add processes to it !"));
    // NO_QUEUE goes with a mode and turns a busy pool into a refusal, where NORMAL_PROC alone
    // would have queued the job.
    EXPECT_EQ(add_threaded_process(pool, record_job, &x, NORMAL_PROC | NO_QUEUE), 0);
    EXPECT_TRUE(log.has_message(fmt(
        "Thread pool active threads are all busy and mode is NO_QUEUE, cannot add %p(%p) to pool %p",
        (void *)record_job, &x, pool)));
    EXPECT_TRUE(log.text().find("DEBUG") != std::string::npos);
    // DIRECT_PROC and SYNCED_PROC need an idle worker at once and do not fall back on the waiting
    // list, which is still empty below.
    EXPECT_EQ(add_threaded_process(pool, record_job, &x, DIRECT_PROC), 0);
    EXPECT_TRUE(log.has_message(fmt(
        "Thread pool active threads are all busy, cannot add DIRECT_PROC %p(%p) to pool %p",
        (void *)record_job, &x, pool)));
    EXPECT_EQ(add_threaded_process(pool, record_job, &x, SYNCED_PROC), 0);
    EXPECT_TRUE(log.has_message(fmt(
        "Thread pool active threads are all busy, cannot add SYNCED_PROC %p(%p) to pool %p",
        (void *)record_job, &x, pool)));
    EXPECT_EQ(pool->waiting_list->item_count, 0u);
    gate.release();
    wait_for_threaded_pool(pool);
    destroy_threaded_pool(&pool, 100);
}

TEST(ThreadPool, SyncedJobsWaitForTheStart)
{
    LogCapture log;
    // Static so that the lambda can use it without a capture, as only a lambda without captures
    // converts to a plain function pointer. It is set to 0 again for repeated runs.
    static std::atomic<int> ran{0};
    ran = 0;
    THREAD_POOL *pool = new_thread_pool(3, 0);
    auto count_job = [](void *) -> void * {
        ran++;
        return NULL;
    };
    EXPECT_EQ(add_threaded_process(pool, count_job, NULL, SYNCED_PROC), 1);
    EXPECT_EQ(add_threaded_process(pool, count_job, NULL, SYNCED_PROC), 1);
    /* Placed, not started: the pool is not idle. */
    refresh_thread_pool(pool);
    EXPECT_EQ(pool->active_count.load(), 2u);
    EXPECT_EQ(token(pool), 0);
    // Gives the workers a chance to start too early. A pause that is too short could hide such an
    // error but cannot make a correct pool fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(ran.load(), 0);
    EXPECT_EQ(start_threaded_pool(pool), 1);
    EXPECT_EQ(wait_for_synced_threaded_pool(pool), 1);
    EXPECT_EQ(ran.load(), 2);
    /* Nothing more to wait for: returns at once. */
    EXPECT_EQ(wait_for_synced_threaded_pool(pool), 1);
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);

    /* A job without a function is accepted and leaves the worker idle. */
    EXPECT_EQ(add_threaded_process(pool, NULL, NULL, NORMAL_PROC), 1);
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    EXPECT_EQ(pool->active_count.load(), 0u);
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
}

TEST(ThreadPool, ForcedDestroyReportsJobsThatNeverRan)
{
    for (int with_discard = 0; with_discard < 2; with_discard++) {
        SCOPED_TRACE(with_discard);
        LogCapture log;
        order.clear();
        // Static for the discard lambda, which may not capture, and therefore cleared on each
        // pass.
        static std::vector<int> discarded;
        discarded.clear();
        THREAD_POOL *pool = new_thread_pool(1, 0);
        if (with_discard)
            set_thread_pool_discard(pool, [](void *p) { discarded.push_back(*(int *)p); });
        Gate gate;
        add_threaded_process(pool, gate_job, &gate, NORMAL_PROC);
        gate.wait_entered(1);
        int ids[2] = {7, 8};
        add_threaded_process(pool, record_job, &ids[0], NORMAL_PROC);
        add_threaded_process(pool, record_job, &ids[1], NORMAL_PROC);
        // Fetched before the destroy, which clears pool. The node can be read in the opener
        // because its worker cannot end before the gate opens.
        THREAD_POOL_NODE *node = pool->thread_list[0];
        /* The running job outlasts 1000 passes: it ends only once the
         * destroyer has forced the worker's exit. */
        std::thread opener([&] {
            for (;;) {
                pthread_mutex_lock(&node->lock);
                int forced = node->thread_state == POOL_THREAD_EXIT;
                pthread_mutex_unlock(&node->lock);
                if (forced) break;
                std::this_thread::yield();
            }
            gate.release();
        });
        // Keeps the address for the expected message. It is only printed, as the pool is gone by
        // then.
        THREAD_POOL *seen = pool;
        // Succeeds even though two jobs are dropped, so the log line and the discard function are
        // the only signs of them.
        EXPECT_EQ(destroy_threaded_pool(&pool, 1), 1);
        opener.join();
        EXPECT_EQ(pool, nullptr);
        EXPECT_TRUE(order.empty());
        char want[256];
        snprintf(want, sizeof want, "thread pool %p destroyed with 2 queued job(s) never run%s",
                 (void *)seen,
                 with_discard ? ", handed to its discard function" : ", their params not released");
        EXPECT_TRUE(log.has_message(want));
        // The discard function gets each parameter once, in queue order.
        EXPECT_EQ(discarded, with_discard ? std::vector<int>({7, 8}) : std::vector<int>());
    }
}

TEST(ThreadPool, DestroyOfAnIdlePoolIsQuick)
{
    LogCapture log;
    THREAD_POOL *pool = new_thread_pool(4, 0);
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
    EXPECT_EQ(pool, nullptr);
    EXPECT_EQ(log.text().find("never run"), std::string::npos);
    // The first call set the pointer to NULL, so a second one is harmless and reports 0.
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 0);
    EXPECT_EQ(destroy_threaded_pool(NULL, 100), 0);
}

TEST(ThreadPool, ManyProducersLoseNoJobAndRunNoneTwice)
{
    /* Run by hand under ThreadSanitizer as well. */
    const int producers = 8, per_producer = 2500, total = producers * per_producer;
    // One counter per job: a lost job shows 0 and a repeated one 2. In a single sum, one of each
    // would cancel out.
    std::vector<std::atomic<int>> runs(total);
    for (auto &r : runs) r = 0;
    struct Job {
        std::atomic<int> *counter;
    };
    // Sized once and not grown later, because the pool holds addresses of its elements.
    std::vector<Job> jobs(total);
    for (int i = 0; i < total; i++) jobs[i].counter = &runs[i];
    THREAD_POOL *pool = new_thread_pool(4, 0);
    ASSERT_NE(pool, nullptr);
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; p++)
        threads.emplace_back([&, p] {
            for (int k = 0; k < per_producer; k++) {
                // Each producer has its own block of 2500, so producer 3 with k = 10 uses job 7510
                // and no two threads share one.
                Job *job = &jobs[p * per_producer + k];
                int ok = add_threaded_process(
                    pool, [](void *j) -> void * { ((Job *)j)->counter->fetch_add(1); return NULL; },
                    job, NORMAL_PROC);
                if (!ok) refused++;
                // Refreshes the pool from the producers too, five times each, so that it runs
                // against adds from other threads.
                if (k % 500 == 0) refresh_thread_pool(pool);
            }
        });
    // The producers must be finished first, or jobs could still arrive after the wait has
    // returned.
    for (auto &t : threads) t.join();
    EXPECT_EQ(wait_for_threaded_pool(pool), 1);
    EXPECT_EQ(refused.load(), 0);
    int wrong = 0;
    for (int i = 0; i < total; i++)
        if (runs[i].load() != 1) wrong++;
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(token(pool), 1);
    EXPECT_EQ(destroy_threaded_pool(&pool, 100), 1);
}

TEST(ThreadPool, ProcessorCounts)
{
    int logical = q_processor_count();
    EXPECT_GE(logical, 1);
    EXPECT_EQ(logical, (int)std::thread::hardware_concurrency());
    int cores = q_physical_core_count();
    EXPECT_GE(cores, 1);
    // Cores that run several threads count once here, so this number may be lower than the logical
    // one but not higher.
    EXPECT_LE(cores, logical);
}
