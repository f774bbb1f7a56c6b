/* The job system's round trip: trivial jobs submitted on this thread, run
 * on a pool, and their results taken back from an Allegro event queue and
 * freed, as the event loop does.
 *
 * BM_JobRoundTrip: 10,000 jobs one at a time; the counter median_ms is the
 * median time from submission to the result in hand (the goal: at most
 * 1 ms), and items_per_second is jobs a second (the goal: at least
 * 20,000).
 * BM_JobBurst: 10,000 jobs queued at once and every result taken back, as
 * when a whole folder's thumbnails are asked for; items_per_second is jobs
 * a second. Each queued job holds its own copy of an edit (about 109 KB
 * in all), so this one also measures the allocator. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <allegro5/allegro.h>
#include <chrono>
#include <vector>

#include "app/velt_jobs.h"

namespace {

JOB_RESULT *trivial_body(JOB *job)
{
    JOB_RESULT *r = _jobs_result_new();
    if (r) {
        r->kind = job->kind;
        r->tag = job->tag;
        r->ok = 1;
    }
    return r;
}

struct Jobs {
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    Jobs()
    {
        al_init();
        _jobs_set_body(trivial_body);
        queue = al_create_event_queue();
        if (jobs_init(3, 1) == 0) al_register_event_source(queue, jobs_event_source());
    }
    ~Jobs()
    {
        jobs_shutdown(queue);
        al_destroy_event_queue(queue);
        _jobs_set_body(nullptr);
    }
    /* Takes one result back and frees it; false when none came in 10 s. */
    bool take()
    {
        ALLEGRO_EVENT event;
        if (!al_wait_for_event_timed(queue, &event, 10)) return false;
        JOB_RESULT *r = jobs_result_of_event(&event);
        jobs_result_free(&r);
        return true;
    }
};

void BM_JobRoundTrip(benchmark::State &state)
{
    Jobs jobs;
    std::vector<double> ms;
    ms.reserve(10000);
    uint64_t tag = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (jobs_submit_cull(0, ++tag, "/bench.crw") != 0 || !jobs.take()) {
            state.SkipWithError("a job did not come back");
            break;
        }
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    if (!ms.empty()) {
        std::nth_element(ms.begin(), ms.begin() + ms.size() / 2, ms.end());
        state.counters["median_ms"] = ms[ms.size() / 2];
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_JobRoundTrip)->Iterations(10000)->UseRealTime();

void BM_JobBurst(benchmark::State &state)
{
    Jobs jobs;
    const int n = 10000;
    for (auto _ : state) {
        for (int i = 0; i < n; i++)
            if (jobs_submit_cull(0, (uint64_t)i, "/bench.crw") != 0) state.SkipWithError("a job was refused");
        for (int i = 0; i < n; i++) {
            if (!jobs.take()) {
                state.SkipWithError("a job did not come back");
                break;
            }
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_JobBurst)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
