/* The job system under load: twenty thousand jobs of mixed kinds over
 * every pool, with bodies that sleep up to 2 ms, a new generation every
 * hundred jobs and a shut-down at a random point; and mask jobs asked for
 * from other threads while the job system stops. Every result is freed
 * exactly once, nothing arrives after the shut-down and the counters come
 * back to 0. */
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "jobs_fixture.h"
#include "q_log.h"
#include "test_support.h"
#include "test_wait.h"

TEST_F(JobsTest, TwentyThousandMixedJobsAndAShutDownAtARandomPoint)
{
    result_count = new ResultCount;
    _jobs_set_result_allocator(counting_alloc, counting_free);
    _jobs_set_body(fake_body);
    capture(4);
    start(3, 2);

    /* a new shut-down point every run; the seed is in any failure's trace */
    const unsigned seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const int total = 20000;
    const int stop_at = std::uniform_int_distribution<int>(1000, total)(rng);
    static char fake_raw[16];
    static PIPE_IMAGE fake_base;
    static CATALOG *fake_catalog = (CATALOG *)fake_raw;
    static int cancel = 0;
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    const char *frames[] = {"/f1.crw", "/f2.crw"};
    long handled = 0, queued = 0;
    auto handle = [&](JOB_RESULT *r) {
        handled++;
        jobs_result_free(&r);
    };
    for (int i = 0; i < stop_at; i++) {
        if (i % 100 == 99) jobs_new_generation();
        int rc = -1;
        switch (i % 10) {
        case 0: rc = jobs_submit_thumb((uint64_t)i, "/sleep/t.crw", 0, 0, 0, 128); break;
        case 1: rc = jobs_submit_index(fake_catalog, (uint64_t)i, "/sleep/i.crw"); break;
        case 2: rc = jobs_submit_develop((unsigned)i, "/sleep/d.crw", 256); break;
        case 3: rc = jobs_submit_render((unsigned)i, (unsigned)i, (const RAW_IMAGE *)fake_raw, &fake_base, &edit, 1,
                                        nullptr);
            break;
        case 4: rc = jobs_submit_cull(1, (uint64_t)i, "/sleep/c.crw"); break;
        case 5: rc = jobs_submit_mask("/sleep/m.crw", 3); break;
        case 6: rc = jobs_submit_cache(0, "/sleep/k.crw", 256, 128); break;
        case 7: rc = jobs_submit_hdr_preview(frames, 2, nullptr, (unsigned)i); break;
        case 8: rc = jobs_submit_profiles(0, &cancel, "/sleep/profiles"); break;
        default: rc = jobs_submit_develop_full((unsigned)i, "/sleep/f.crw"); break;
        }
        ASSERT_EQ(rc, 0) << "job " << i;
        queued++;
        /* take what has come back; hold the submissions while many wait */
        ALLEGRO_EVENT event;
        while (al_get_next_event(queue, &event)) handle(jobs_result_of_event(&event));
        while (jobs_pending() > 64) {
            if (!al_wait_for_event_timed(queue, &event, 30)) FAIL() << "no result within 30 s";
            handle(jobs_result_of_event(&event));
        }
    }
    EXPECT_EQ(jobs_shutdown(queue), 0);
    EXPECT_EQ(jobs_event_source(), nullptr);

    /* nothing arrives after the shut-down */
    ALLEGRO_EVENT event;
    EXPECT_FALSE(al_wait_for_event_timed(queue, &event, 0.05f));
    EXPECT_EQ(jobs_pending(), 0);
    for (unsigned k = 0; k <= 24; k++) EXPECT_EQ(jobs_pending_kind(k), 0) << "kind " << k;
    std::lock_guard<std::mutex> hold(result_count->lock);
    EXPECT_TRUE(result_count->live.empty());
    EXPECT_EQ(result_count->made, result_count->freed);
    EXPECT_EQ(result_count->bad_frees, 0);
    EXPECT_LE(handled, queued);
    EXPECT_GT(handled, 0);
    RecordProperty("jobs_queued", (int)queued);
    RecordProperty("results_handled", (int)handled);
}

/* Mask jobs are asked for from the threads that render (the mask module's
 * requester runs there). Four threads ask for them while the job system
 * shuts down: each job is queued before the stop or refused after it, never
 * handed to a pool that shut-down is taking apart; the counters come back
 * to 0 and every result is freed once. */
TEST_F(JobsTest, MaskJobsAskedFromOtherThreadsWhileTheJobSystemStops)
{
    result_count = new ResultCount;
    _jobs_set_result_allocator(counting_alloc, counting_free);
    _jobs_set_body(fake_body);
    capture(4);
    start(2, 1);
    std::atomic<int> queued{0}, refused_late{0};
    std::atomic<bool> stopped{false};
    std::vector<std::thread> askers;
    for (int t = 0; t < 4; t++)
        askers.emplace_back([&] {
            /* asking on after the stop until refused, 30 s at most */
            double given_up_at = 0;
            for (;;) {
                const bool late = stopped.load();
                if (late && given_up_at == 0) given_up_at = al_get_time() + 30;
                if (late && al_get_time() > given_up_at) return;
                if (!late && jobs_pending() > 64) {
                    std::this_thread::yield();
                    continue;
                }
                if (jobs_submit_mask("/sleep/m.crw", 0) == 0) {
                    queued++;
                } else if (late) {
                    refused_late++;
                    return;
                }
            }
        });
    EXPECT_TRUE(test_wait_until([&] { return queued.load() >= 400; }, 60));
    stopped = true;
    EXPECT_EQ(jobs_shutdown(queue), 0);
    for (std::thread &t : askers) t.join();
    EXPECT_EQ(refused_late.load(), 4);
    EXPECT_EQ(jobs_submit_mask("/m.crw", 0), -1);
    EXPECT_EQ(jobs_pending(), 0);
    EXPECT_EQ(jobs_pending_kind(JOB_MASK), 0);
    std::lock_guard<std::mutex> hold(result_count->lock);
    EXPECT_TRUE(result_count->live.empty());
    EXPECT_EQ(result_count->made, result_count->freed);
    EXPECT_EQ(result_count->bad_frees, 0);
}
