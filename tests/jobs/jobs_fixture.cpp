/* The shared fixture of the job system's tests (see jobs_fixture.h). */
#include "jobs_fixture.h"

#include <cstdio>
#include <cstring>
#include <thread>

// Both stay null unless a test creates one with new; TearDown deletes them and sets them back to
// null.
ResultCount *result_count = nullptr;
JobGate *job_gate = nullptr;

void *counting_alloc(size_t size)
{
    void *p = malloc(size);
    if (p && result_count) {
        std::lock_guard<std::mutex> hold(result_count->lock);
        result_count->live.insert(p);
        result_count->made++;
    }
    return p;
}

void counting_free(void *p)
{
    if (result_count) {
        std::lock_guard<std::mutex> hold(result_count->lock);
        // erase returns 1 only for a pointer that counting_alloc recorded and that has not been
        // freed since. A null pointer is not in the set and counts as a bad free.
        if (result_count->live.erase(p) == 1) {
            result_count->freed++;
        } else {
            result_count->bad_frees++;
            return; /* never free what is not ours, so the count is what fails */
        }
    }
    free(p);
}

JOB_RESULT *fake_body(JOB *job)
{
    if (strncmp(job->path, "/gate", 5) == 0 && job_gate) job_gate->pass();
    if (strncmp(job->path, "/sleep", 6) == 0) {
        /* 0 to 2 ms, spread by a mix of a running count */
        static std::atomic<uint32_t> count{0};
        // The product wraps at 32 bits, and the remainder keeps the pause within 0 to 2000
        // microseconds: count 0 gives 0, count 1 gives 1416.
        uint32_t x = count.fetch_add(1) * 2654435761u;
        std::this_thread::sleep_for(std::chrono::microseconds((x >> 7) % 2001));
    }
    JOB_RESULT *r = _jobs_result_new();
    if (!r) return nullptr;
    r->kind = job->kind;
    r->task = job->task;
    r->tag = job->tag;
    r->serial = job->serial;
    r->render_serial = job->render_serial;
    r->generation = job->generation;
    snprintf(r->text, sizeof r->text, "%s", job->path);
    r->ok = 1;
    return r;
}

void JobsTest::SetUpTestSuite()
{
    ASSERT_TRUE(al_init());
}

void JobsTest::SetUp()
{
    queue = al_create_event_queue();
    ASSERT_NE(queue, nullptr);
}

void JobsTest::TearDown()
{
    // The order matters. Bodies still at the gate must be let go before the shutdown, or their
    // workers could not finish. The queue, gate and counters go only after the shutdown, because
    // the workers use them, and the log goes last.
    if (job_gate) job_gate->release();
    jobs_shutdown(queue);
    al_destroy_event_queue(queue);
    _jobs_set_body(nullptr);
    _jobs_set_result_allocator(nullptr, nullptr);
    _jobs_set_grace(10);
    delete job_gate;
    job_gate = nullptr;
    delete result_count;
    result_count = nullptr;
    log.reset();
}

LogCapture &JobsTest::capture(int level)
{
    log = std::make_unique<LogCapture>(level);
    return *log;
}

void JobsTest::start(int workers, int file_workers)
{
    ASSERT_EQ(jobs_init(workers, file_workers), 0);
    ASSERT_NE(jobs_event_source(), nullptr);
    al_register_event_source(queue, jobs_event_source());
}

JOB_RESULT *JobsTest::next(double limit)
{
    ALLEGRO_EVENT event;
    // One deadline covers the whole call, so events that carry no result do not extend the wait.
    // The caller frees the result it gets.
    const double deadline = al_get_time() + limit;
    while (al_get_time() < deadline) {
        if (!al_wait_for_event_timed(queue, &event, (float)(deadline - al_get_time()))) break;
        if (JOB_RESULT *r = jobs_result_of_event(&event)) return r;
    }
    return nullptr;
}
