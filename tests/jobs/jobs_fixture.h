/* What the job system's tests share: Allegro for the event queue, a
 * fixture that starts the pools and takes their results with bounded
 * waits, a fake body (it answers for its job, optionally after waiting at
 * a gate or sleeping) and a counting result allocator that notices a
 * result freed twice or never. */
#ifndef JOBS_FIXTURE_H
#define JOBS_FIXTURE_H

#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

#include "app/velt_jobs.h"
#include "test_support.h"

/* A gate that fake bodies of marked jobs wait at until it opens. */
struct JobGate {
    std::mutex lock;
    std::condition_variable changed;
    bool open = false;
    int waiting = 0; /* bodies at the gate */

    void pass()
    {
        std::unique_lock<std::mutex> hold(lock);
        waiting++;
        changed.notify_all();
        changed.wait(hold, [&] { return open; });
        waiting--;
    }
    /* Bounded: true once n bodies wait. */
    bool wait_for(int n)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] { return waiting >= n; });
    }
    void release()
    {
        std::lock_guard<std::mutex> hold(lock);
        open = true;
        changed.notify_all();
    }
};

/* Results counted by pointer: allocated, freed, and any free of a pointer
 * that is not live (a second free). */
struct ResultCount {
    std::mutex lock;
    std::set<void *> live;
    long made = 0, freed = 0, bad_frees = 0;
};

extern ResultCount *result_count;
extern JobGate *job_gate;
/* Jobs whose path begins "/gate" wait at the gate, jobs whose path begins
 * "/sleep" sleep 0 to 2 ms; bodies of their own wait for the stop word in
 * jobs of this serial. */
#define GATE_SERIAL 9999u

void *counting_alloc(size_t size);
void counting_free(void *p);
/* The fake body: a result that names its job (kind, task, tag, serial,
 * generation, path as text, ok 1). */
JOB_RESULT *fake_body(JOB *job);

class JobsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;
    /* Captures the log from now until the pools are gone (the logger takes
     * no lock: its settings change only while no worker runs, so the
     * capture is not cleared while the pools run). */
    LogCapture &capture(int level);
    /* Starts the pools and listens to their results. */
    void start(int workers = 2, int file_workers = 1);
    /* The next result, waiting at most limit seconds; NULL on time-out. */
    JOB_RESULT *next(double limit = 30);
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    std::unique_ptr<LogCapture> log;
};

#endif
