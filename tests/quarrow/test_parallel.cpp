/*
 * Checks how the parallel loops cut an index range into parts, which threads run those parts, and
 * how the budget of extra threads is taken and given back. The callback record notes each call in
 * a Seen under a lock, and the tests then compare parts, threads and per-index counts with cuts
 * worked out by hand. A Processors object sets the processor count for one test, and
 * _q_parallel_budget() read after the loops must again be that count less one. Later tests turn to
 * concurrent and nested callers, failed thread starts, teams, kept helpers and chunked loops.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

#include "q_parallel.h"
#include "q_thread_pool.h"
#include "test_support.h"

namespace {

/* What one loop saw: its parts and the thread each ran on. */
struct Seen {
    // Guards the vectors below, since the parts of one loop call record at the same time.
    std::mutex m;
    // parts[i] and threads[i] describe the same call, because record appends to both under one
    // lock. Their order is that in which calls got the lock, not that of the ranges.
    std::vector<std::pair<uint64_t, uint64_t>> parts;
    std::vector<pthread_t> threads;
    // One counter per index, starting at index 0. A test must size it to the end of its range
    // beforehand, as record writes into it without growing it.
    std::vector<int> covered;
};

// Counts each index instead of setting a flag, so an index run twice shows as 2 and a missed one
// as 0.
void record(uint64_t b, uint64_t e, void *user)
{
    Seen *s = (Seen *)user;
    std::lock_guard<std::mutex> lock(s->m);
    s->parts.push_back({b, e});
    s->threads.push_back(pthread_self());
    for (uint64_t i = b; i < e; i++) s->covered[i]++;
}

// Sorts a copy, so that s.parts keeps its pairing with s.threads. It takes no lock and is for use
// once the loop has returned.
std::vector<std::pair<uint64_t, uint64_t>> sorted_parts(Seen &s)
{
    auto p = s.parts;
    std::sort(p.begin(), p.end());
    return p;
}

/* Budget of a machine of n processors for this test, restored after. */
struct Processors {
    explicit Processors(int n) { _q_parallel_set_processors(n); }
    // Runs even when a failed ASSERT leaves the test early, so the count does not carry over into
    // the next test.
    ~Processors() { _q_parallel_set_processors(0); }
};

} // namespace

TEST(Parallel, EmptyRangesAndMissingFunction)
{
    Seen s;
    s.covered.resize(10);
    EXPECT_EQ(q_parallel_for(5, 5, 1, record, &s), 0);
    // A begin past the end counts as empty; in unsigned arithmetic 5 - 6 would otherwise be a huge
    // length.
    EXPECT_EQ(q_parallel_for(6, 5, 1, record, &s), 0);
    EXPECT_EQ(q_parallel_for(0, 10, 1, NULL, &s), 0);
    EXPECT_TRUE(s.parts.empty());
}

// Ten over four is 2 with 2 left over, so the first two parts get 3 indices and the last two get
// 2. A grain of 0 must give the same cut as a grain of 1.
TEST(Parallel, FourProcessorsCutTenIndicesIntoFour)
{
    Processors machine(4);
    for (uint64_t grain : {0u, 1u}) {
        Seen s;
        s.covered.resize(10);
        EXPECT_EQ(q_parallel_for(0, 10, grain, record, &s), 4);
        EXPECT_EQ(sorted_parts(s),
                  (std::vector<std::pair<uint64_t, uint64_t>>{{0, 3}, {3, 6}, {6, 8}, {8, 10}}));
        /* Part [0,3) ran on the calling thread, the others elsewhere. */
        for (size_t i = 0; i < s.parts.size(); i++)
            EXPECT_EQ(pthread_equal(s.threads[i], pthread_self()) != 0, s.parts[i].first == 0);
        // Four processors allow 3 threads besides the caller; reading 3 here shows that the loop
        // gave back what it took.
        EXPECT_EQ(_q_parallel_budget(), 3);
    }
}

TEST(Parallel, RangesShorterThanTwoGrainsRunWhole)
{
    Processors machine(4);
    Seen s;
    s.covered.resize(100);
    // The range holds 31 indices, one short of two grains of 16. A second part would fall below
    // the grain, so the range stays whole.
    EXPECT_EQ(q_parallel_for(10, 41, 16, record, &s), 1);
    ASSERT_EQ(s.parts.size(), 1u);
    EXPECT_EQ(s.parts[0], (std::pair<uint64_t, uint64_t>{10, 41}));
    EXPECT_TRUE(pthread_equal(s.threads[0], pthread_self()));
    /* A grain of 16 over 64 rows gives 4 parts of 16. */
    Seen t;
    t.covered.resize(64);
    EXPECT_EQ(q_parallel_for(0, 64, 16, record, &t), 4);
    EXPECT_EQ(sorted_parts(t),
              (std::vector<std::pair<uint64_t, uint64_t>>{{0, 16}, {16, 32}, {32, 48}, {48, 64}}));
}

TEST(Parallel, OneProcessorRunsEverythingOnTheCaller)
{
    Processors machine(1);
    Seen s;
    s.covered.resize(1000);
    EXPECT_EQ(q_parallel_for(0, 1000, 1, record, &s), 1);
    EXPECT_EQ(s.parts.size(), 1u);
    EXPECT_EQ(_q_parallel_budget(), 0);
}

// With 100 processors it is the limit of 64 parts that applies. 10000 / 64 is 156 with 16 left
// over, so the first 16 parts get 157 indices and the other 48 get 156: 2512 + 7488 = 10000.
TEST(Parallel, AtMostSixtyFourPartsCoveringTheRangeOnce)
{
    Processors machine(100);
    Seen s;
    s.covered.resize(10000);
    EXPECT_EQ(q_parallel_for(0, 10000, 1, record, &s), 64);
    auto parts = sorted_parts(s);
    ASSERT_EQ(parts.size(), 64u);
    // Holds the end of the previous part; as the parts are sorted, a gap and an overlap both show
    // up as a first that differs from it.
    uint64_t next = 0;
    for (size_t i = 0; i < parts.size(); i++) {
        EXPECT_EQ(parts[i].first, next);
        EXPECT_EQ(parts[i].second - parts[i].first, i < 16 ? 157u : 156u) << i;
        next = parts[i].second;
    }
    EXPECT_EQ(next, 10000u);
    EXPECT_EQ(std::count(s.covered.begin(), s.covered.end(), 1), 10000);
    EXPECT_EQ(_q_parallel_budget(), 99);

    /* Odd ranges, offsets and grains: every index exactly once. */
    _q_parallel_set_processors(8);
    for (uint64_t begin : {0u, 7u, 1000u})
        for (uint64_t length : {1u, 2u, 3u, 63u, 64u, 65u, 127u, 1001u})
            for (uint64_t grain : {1u, 2u, 16u}) {
                Seen r;
                // Counters below begin are included so that a call straying in front of the range
                // is seen; they must stay 0.
                r.covered.resize(begin + length);
                int32_t n = q_parallel_for(begin, begin + length, grain, record, &r);
                ASSERT_GE(n, 1);
                ASSERT_LE(n, 8);
                EXPECT_EQ((size_t)n, r.parts.size());
                for (uint64_t i = 0; i < begin + length; i++)
                    ASSERT_EQ(r.covered[i], i < begin ? 0 : 1) << begin << "+" << length << "/" << grain;
                // The grain is a lower bound only when the range was split. Length 3 with grain 16
                // runs as one part of 3, which is allowed.
                for (auto &p : r.parts) EXPECT_GE(p.second - p.first, n > 1 ? grain : 1);
            }
}

namespace {

std::atomic<int> live_extra{0}, max_extra{0};

// Counts the parts now running on threads other than their own caller and keeps the highest count
// seen in max_extra.
void busy_part(uint64_t, uint64_t, void *user)
{
    pthread_t caller = *(pthread_t *)user;
    bool extra = !pthread_equal(caller, pthread_self());
    if (extra) {
        int now = ++live_extra;
        int seen = max_extra.load();
        // Raises the maximum without a lock. A failed exchange reloads seen: with now at 5 and
        // another thread storing 4 it tries again, and with another storing 6 it stops.
        while (now > seen && !max_extra.compare_exchange_weak(seen, now)) {
        }
    }
    /* Stay a moment so that the loops of the callers overlap. */
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    if (extra) --live_extra;
}

} // namespace

TEST(Parallel, ConcurrentCallersNeverExceedTheBudget)
{
    Processors machine(8);
    live_extra = 0;
    max_extra = 0;
    std::atomic<int> parts_sum{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 6; c++)
        callers.emplace_back([&] {
            for (int k = 0; k < 20; k++) {
                // Each caller passes its own id, so busy_part tells helpers from that caller. The
                // variable lives for one round only, which relies on the loop finishing its parts
                // before it returns.
                pthread_t me = pthread_self();
                int n = q_parallel_for(0, 64, 1, busy_part, &me);
                ASSERT_GE(n, 1);
                ASSERT_LE(n, 8);
                parts_sum += n;
            }
        });
    for (auto &t : callers) t.join();
    // Eight processors give a budget of 7 shared by all six callers, not 7 for each. The check for
    // more than 0 makes sure that helpers ran at all.
    EXPECT_LE(max_extra.load(), 7);
    EXPECT_GT(max_extra.load(), 0);
    EXPECT_EQ(_q_parallel_budget(), 7); /* all given back */
}

TEST(Parallel, NestedCallRunsOnItsOwnThreadWhenTheBudgetIsSpent)
{
    Processors machine(4);
    // Static because the callback is a plain function pointer, so its lambda can capture nothing.
    static std::atomic<int> inner_results[4];
    // The start value -1 marks a part that never ran, while -2 below marks an inner loop that was
    // split or ran on another thread.
    for (auto &r : inner_results) r = -1;
    /* Four parts take the whole budget of 3; each part's inner loop finds
     * none left and runs on its own thread. */
    EXPECT_EQ(q_parallel_for(0, 4, 1, [](uint64_t b, uint64_t, void *) {
        Seen s;
        s.covered.resize(100);
        // Four indices in four parts leave one index each, so b is 0 to 3 and gives every part its
        // own slot.
        inner_results[b] = q_parallel_for(0, 100, 1, record, &s);
        if (s.parts.size() != 1 || !pthread_equal(s.threads[0], pthread_self())) inner_results[b] = -2;
    }, NULL), 4);
    for (auto &r : inner_results) EXPECT_EQ(r.load(), 1);
    EXPECT_EQ(_q_parallel_budget(), 3);
}

TEST(Parallel, FailedThreadStartsStillRunEveryPartOnce)
{
    Processors machine(4);
    _q_parallel_fail_thread_starts(2);
    Seen s;
    s.covered.resize(10);
    EXPECT_EQ(q_parallel_for(0, 10, 1, record, &s), 4);
    EXPECT_EQ(std::count(s.covered.begin(), s.covered.end(), 1), 10);
    EXPECT_EQ(s.parts.size(), 4u);
    /* Parts 1 and 2 failed to start and ran on the caller, after part 0. */
    int on_caller = 0;
    for (auto &t : s.threads) on_caller += pthread_equal(t, pthread_self()) != 0;
    EXPECT_EQ(on_caller, 3);
    // The budget must be whole again although two of the threads it was taken for never started.
    EXPECT_EQ(_q_parallel_budget(), 3);
    // Clears the injected failures so that none can reach a later test.
    _q_parallel_fail_thread_starts(0);
}

TEST(Parallel, TeamLoops)
{
    Q_PARALLEL_TEAM *team = q_parallel_team_new(4);
    ASSERT_NE(team, nullptr);
    EXPECT_EQ(q_parallel_team_size(team), 4u);
    for (int round = 0; round < 50; round++) {
        Seen s;
        s.covered.resize(1000);
        EXPECT_EQ(q_parallel_team_for(team, 0, 1000, 1, record, &s), 4);
        EXPECT_EQ(std::count(s.covered.begin(), s.covered.end(), 1), 1000);
    }
    /* Fewer parts than workers: the surplus workers idle for that loop. */
    Seen two;
    two.covered.resize(10);
    EXPECT_EQ(q_parallel_team_for(team, 0, 10, 5, record, &two), 2);
    EXPECT_EQ(sorted_parts(two), (std::vector<std::pair<uint64_t, uint64_t>>{{0, 5}, {5, 10}}));
    /* A loop from inside one of the team's own parts runs on that thread. */
    static Q_PARALLEL_TEAM *shared;
    // Static for the same reason as shared: the lambda below must convert to a plain function
    // pointer.
    static std::atomic<int> nested_bad{0};
    shared = team;
    nested_bad = 0;
    q_parallel_team_for(team, 0, 4, 1, [](uint64_t, uint64_t, void *) {
        Seen s;
        s.covered.resize(50);
        if (q_parallel_team_for(shared, 0, 50, 1, record, &s) != 1) nested_bad++;
    }, NULL);
    EXPECT_EQ(nested_bad.load(), 0);
    // An empty range never reaches record, which would dereference the null user pointer.
    EXPECT_EQ(q_parallel_team_for(team, 0, 0, 1, record, NULL), 0);
    q_parallel_team_free(&team);
    EXPECT_EQ(team, nullptr);
    // The first free set the pointer to null, so this one checks that freeing a null team is
    // accepted.
    q_parallel_team_free(&team);

    Q_PARALLEL_TEAM *single = q_parallel_team_new(1);
    Seen s;
    s.covered.resize(100);
    EXPECT_EQ(q_parallel_team_for(single, 0, 100, 1, record, &s), 1);
    EXPECT_TRUE(pthread_equal(s.threads[0], pthread_self()));
    q_parallel_team_free(&single);
    EXPECT_EQ(q_parallel_team_for(NULL, 0, 10, 1, record, &s), 1);
    EXPECT_EQ(q_parallel_team_size(NULL), 0u);

    Q_PARALLEL_TEAM *machine = q_parallel_team_new(0);
    EXPECT_EQ(q_parallel_team_size(machine), (uint64_t)std::min(q_processor_count(), 256));
    q_parallel_team_free(&machine);
}

// ---- kept helpers and chunked loops ----

namespace {

std::mutex tid_lock;
std::vector<long> tids;

// Leaves out the caller's own parts, so tids gets one entry for each part run by a helper.
void record_tid(uint64_t, uint64_t, void *user)
{
    if (pthread_equal(*(pthread_t *)user, pthread_self())) return;
    std::lock_guard<std::mutex> lock(tid_lock);
    tids.push_back((long)gettid());
}

} // namespace

TEST(Parallel, HelpersAreKeptBetweenLoops)
{
    /* 50 loops of 4 parts: fresh threads would show 150 thread ids; kept
     * helpers never more than the pool holds (at most 63, the largest
     * budget of a call). */
    Processors machine(4);
    pthread_t me = pthread_self();
    // The vector is global and would keep its entries if the test ran more than once in a process.
    tids.clear();
    for (int i = 0; i < 50; i++) ASSERT_EQ(q_parallel_for(0, 4, 1, record_tid, &me), 4);
    std::sort(tids.begin(), tids.end());
    EXPECT_EQ(tids.size(), 150u);
    // std::unique only moves the distinct ids to the front, and needs them sorted first; the
    // distance to its result is their number.
    EXPECT_LE(std::unique(tids.begin(), tids.end()) - tids.begin(), 63);
    EXPECT_EQ(_q_parallel_budget(), 3);
}

TEST(Parallel, ChunksCoverTheRangeOnceEachAtLeastAGrain)
{
    // When a range is split, chunks is length / grain rounded down. 105 / 10 gives 10 calls, nine
    // of 10 indices and a last one of 15.
    struct Case {
        int processors;
        uint64_t begin, length, grain;
        size_t chunks; /* calls of fn */
    } cases[] = {
        {8, 0, 100, 10, 10},   /* even cut */
        {8, 5, 105, 10, 10},   /* the last chunk takes the 5 left over */
        {8, 0, 19, 10, 1},     /* under two grains: one call on the caller */
        {8, 0, 64, 0, 64},     /* grain 0 counts as 1 */
        {1, 0, 1000, 16, 1},   /* one processor: all on the caller in one call */
        {100, 0, 10000, 1, 10000},
    };
    for (const Case &c : cases) {
        Processors machine(c.processors);
        Seen s;
        s.covered.resize(c.begin + c.length);
        // The result is bounded by the processors while s.parts counts calls of fn, so the two may
        // differ: 100 indices at grain 10 make 10 calls, yet n is at most 8.
        int32_t n = q_parallel_for_chunks(c.begin, c.begin + c.length, c.grain, record, &s);
        EXPECT_GE(n, 1);
        EXPECT_LE(n, std::min(c.processors, 64));
        EXPECT_EQ(s.parts.size(), c.chunks) << c.length << "/" << c.grain;
        for (uint64_t i = 0; i < c.begin + c.length; i++)
            ASSERT_EQ(s.covered[i], i < c.begin ? 0 : 1) << c.length << "/" << c.grain << " at " << i;
        for (auto &p : s.parts) EXPECT_GE(p.second - p.first, std::max<uint64_t>(c.grain, 1));
        if (c.processors == 1) {
            EXPECT_TRUE(pthread_equal(s.threads[0], pthread_self()));
        }
        EXPECT_EQ(_q_parallel_budget(), c.processors - 1);
    }
    // covered stays empty here, as neither call may reach record.
    Seen none;
    EXPECT_EQ(q_parallel_for_chunks(3, 3, 1, record, &none), 0);
    EXPECT_EQ(q_parallel_for_chunks(0, 3, 1, NULL, &none), 0);
}

TEST(Parallel, ChunksShareTheBudgetWithNestedLoops)
{
    /* The outer loop holds the whole budget: inner chunked loops run on
     * their own thread, every index once. */
    Processors machine(4);
    static std::atomic<int> inner_bad{0};
    inner_bad = 0;
    EXPECT_EQ(q_parallel_for(0, 4, 1, [](uint64_t, uint64_t, void *) {
        Seen s;
        s.covered.resize(100);
        if (q_parallel_for_chunks(0, 100, 1, record, &s) != 1) inner_bad++;
        // Checks coverage as well as the result, since a loop that returned 1 could still have
        // missed or repeated an index.
        for (int c : s.covered) if (c != 1) inner_bad++;
    }, NULL), 4);
    EXPECT_EQ(inner_bad.load(), 0);
    EXPECT_EQ(_q_parallel_budget(), 3);
}
