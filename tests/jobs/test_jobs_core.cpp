/* The job system's frame: start-up and its failures, the generation that
 * drops stale thumbnails, the pending counters, the results left in the
 * queue at shut-down, the stop word and a shut-down that cannot finish,
 * and paths too long for a job. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>
#include <dirent.h>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/velt_jobs_int.h"
#include "jobs_fixture.h"
#include "q_log.h"
#include "test_support.h"

namespace {

// Counts the entries of /proc/self/task, one per thread of this process; the test on the first
// character leaves out "." and "..". It gives 0 when the directory cannot be opened. Tests compare
// two readings, so threads that were there before the job system do not matter.
int thread_count()
{
    int n = 0;
    if (DIR *d = opendir("/proc/self/task")) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.') n++;
        closedir(d);
    }
    return n;
}

EDIT_PARAMS plain_edit()
{
    EDIT_PARAMS e;
    edit_params_init(&e);
    return e;
}

/* Every submitter with arguments it would take when its pool runs. */
std::vector<std::pair<std::string, int>> submit_all()
{
    // These three are static because the submitters are given their addresses and a worker may
    // take a job up after this function has returned.
    static int cancel = 0;
    static char fake_raw[16];
    static PIPE_IMAGE fake_base;
    EDIT_PARAMS edit = plain_edit();
    EDIT_PARAMS auto_edit = plain_edit();
    auto_edit.auto_pending = 1;
    const char *frames[] = {"/a.crw", "/b.crw"};
    // The rows of a braced list are evaluated from left to right, so the jobs are submitted in the
    // order written. Each row pairs a name with the return code: 0 for accepted, -1 for refused.
    return {
        {"thumb", jobs_submit_thumb(1, "/p.crw", 0, 0, 0, 256)},
        {"index", jobs_submit_index((CATALOG *)fake_raw, 1, "/p.crw")},
        {"cache", jobs_submit_cache(1, "/p.crw", 100, 50)},
        {"develop", jobs_submit_develop(1, "/p.crw", 1280)},
        {"develop_full", jobs_submit_develop_full(1, "/p.crw")},
        {"render", jobs_submit_render(1, 1, (const RAW_IMAGE *)fake_raw, &fake_base, &edit, 1, nullptr)},
        {"mask", jobs_submit_mask("/p.crw", 3)},
        {"cull", jobs_submit_cull(1, 1, "/p.crw")},
        {"auto", jobs_submit_auto(1, "/p.crw", 0, &auto_edit)},
        {"denoise_preview", jobs_submit_denoise_preview("/p.crw", &edit, 0.5f, 0.5f)},
        {"hdr_preview", jobs_submit_hdr_preview(frames, 2, nullptr, 1)},
        {"stack_analyse", jobs_submit_stack_analyse(frames, 2, nullptr, nullptr, 1, &cancel, nullptr)},
        {"model", jobs_submit_model(1, &cancel, "some-model", nullptr)},
        {"profiles", jobs_submit_profiles(1, &cancel, nullptr)},
    };
}

} // namespace

TEST_F(JobsTest, StartsWithItsNoticeAndRefusesASecondStart)
{
    LogCapture &log = capture(5);
    /* the pool sizes start-up computes on a machine of two processors */
    ASSERT_EQ(jobs_init(app_worker_count(0, 2), app_file_worker_count(0, 2)), 0);
    // Both counts of 1 come from the two app_ functions, so this line also pins what they give for
    // the arguments 0 and 2.
    EXPECT_TRUE(log.has_message("jobs: 1 worker(s), 1 file worker(s), 1 export worker, 1 copy worker, 1 network worker"))
        << log.text();
    ALLEGRO_EVENT_SOURCE *source = jobs_event_source();
    ASSERT_NE(source, nullptr);
    // Read while the first start's pools are running: a second start that made its 4 + 4 workers
    // before noticing would show up as a higher count below.
    const int threads = thread_count();
    // Looked for before the second call as well, so that the hit two lines on can only come from
    // that call.
    EXPECT_FALSE(log.has_message("jobs: already started"));
    EXPECT_EQ(jobs_init(4, 4), -1);
    EXPECT_TRUE(log.has_message("jobs: already started")) << log.text();
    EXPECT_EQ(jobs_event_source(), source);
    EXPECT_EQ(thread_count(), threads);
}

// Makes one pool fail at a time and expects the same from each start: -1, the line naming the
// pool, no event source, a refused submission and the thread count of before. That count is what
// shows that pools made ahead of the failing one were taken down again.
TEST_F(JobsTest, APoolThatCannotBeMadeIsNamedAndNoPoolIsLeft)
{
    const struct {
        int pool;
        // The 3 and the 2 in the first two lines are the arguments given to jobs_init in the loop.
        // Pools 5 and 6 share one line.
        const char *line;
    } cases[] = {
        {1, "jobs: cannot create a pool of 3 workers"},
        {2, "jobs: cannot create a pool of 2 file workers"},
        {3, "jobs: cannot create the loupe's workers"},
        {4, "jobs: cannot create the export worker"},
        {5, "jobs: cannot create the file and network workers"},
        {6, "jobs: cannot create the file and network workers"},
    };
    LogCapture &log = capture(3);
    const int threads = thread_count();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.pool);
        // Without this the case of pool 6 would pass on the line that pool 5 had logged, as their
        // texts are the same.
        log.clear();
        // Has to come before the start it is to spoil. The start after the loop makes no such call
        // and must succeed, so the request may not outlast the start it was made for.
        _jobs_fail_pool(c.pool);
        EXPECT_EQ(jobs_init(3, 2), -1);
        EXPECT_TRUE(log.has_message(c.line)) << log.text();
        EXPECT_EQ(thread_count(), threads);
        EXPECT_EQ(jobs_event_source(), nullptr);
        EXPECT_EQ(jobs_submit_thumb(1, "/p.crw", 0, 0, 0, 256), -1);
    }
    /* nothing was left behind that would make the next start "already started" */
    EXPECT_EQ(jobs_init(3, 2), 0);
    // Ten threads more than before: 3 workers, 2 file workers, the loupe's 2, and one each for
    // export, copying and the network.
    EXPECT_EQ(thread_count(), threads + 3 + 2 + 2 + 1 + 1 + 1);
}

TEST_F(JobsTest, AfterShutDownThereIsNoSourceAndEverySubmitterRefuses)
{
    start();
    for (const auto &[name, rc] : submit_all()) EXPECT_EQ(rc, 0) << name << " before the shut-down";
    EXPECT_EQ(jobs_shutdown(queue), 0);
    EXPECT_EQ(jobs_event_source(), nullptr);
    // The same list as before the shut-down, so a refusal here is due to the stopped pools and not
    // to the arguments.
    for (const auto &[name, rc] : submit_all()) EXPECT_EQ(rc, -1) << name << " after the shut-down";
    // Covers both halves: jobs accepted earlier are uncounted by the shut-down, and refused ones
    // were not counted at all.
    EXPECT_EQ(jobs_pending(), 0);
    EXPECT_TRUE(al_is_event_queue_empty(queue));
}

TEST_F(JobsTest, ShutDownFreesTheResultsLeftInTheQueueAndOnlyThose)
{
    result_count = new ResultCount;
    // Set before the start, so that results are made and freed through the counting pair from the
    // beginning and the totals below can be compared exactly.
    _jobs_set_result_allocator(counting_alloc, counting_free);
    start();
    // A second source on the same queue, so that the shut-down finds events there that are not the
    // job system's.
    ALLEGRO_EVENT_SOURCE other;
    al_init_user_event_source(&other);
    al_register_event_source(queue, &other);
    char *foreign = strdup("not a result");
    for (int i = 0; i < 3; i++) {
        ALLEGRO_EVENT e = {};
        e.user.type = JOB_EVENT_TYPE;
        // Both sorts of event carry a pointer in data1; only the event type tells a result from
        // something else. A shut-down that went by data1 alone would free the foreign string too.
        e.user.data1 = (intptr_t)_jobs_result_new();
        ASSERT_TRUE(al_emit_user_event(jobs_event_source(), &e, nullptr));
    }
    ALLEGRO_EVENT e = {};
    e.user.type = ALLEGRO_GET_EVENT_TYPE('T', 'E', 'S', 'T');
    e.user.data1 = (intptr_t)foreign;
    ASSERT_TRUE(al_emit_user_event(&other, &e, nullptr));

    EXPECT_EQ(jobs_shutdown(queue), 0);
    EXPECT_EQ(result_count->made, 3);
    EXPECT_EQ(result_count->freed, 3);
    EXPECT_EQ(result_count->bad_frees, 0);
    EXPECT_STREQ(foreign, "not a result"); /* untouched (AddressSanitizer would see a use after free) */
    // The foreign event has left the queue as well, but the string it pointed to still belongs to
    // this test, which frees it next.
    EXPECT_TRUE(al_is_event_queue_empty(queue));
    free(foreign);
    al_destroy_user_event_source(&other);
}

TEST_F(JobsTest, ANewGenerationDropsQueuedThumbnailsButNotTheDevelopViewsJobs)
{
    job_gate = new JobGate;
    _jobs_set_body(fake_body);
    start(1, 1);
    /* the one worker and both loupe workers wait at the gate */
    ASSERT_EQ(jobs_submit_mask("/gate-w", 3), 0);
    ASSERT_EQ(jobs_submit_develop(1, "/gate-l1", 100), 0);
    ASSERT_EQ(jobs_submit_develop(2, "/gate-l2", 100), 0);
    // Waiting for all three is what makes the test certain: with a worker still free, the
    // thumbnail below could run before the generation changes and would then send a result.
    ASSERT_TRUE(job_gate->wait_for(3));

    static char fake_raw[16];
    static PIPE_IMAGE fake_base;
    EDIT_PARAMS edit = plain_edit();
    // Taken before the jobs are submitted and before the generation moves on, as the results below
    // are compared with it.
    const unsigned old_generation = (unsigned)jobs_generation();
    ASSERT_EQ(jobs_submit_thumb(42, "/thumb.crw", 0, 0, 0, 256), 0);
    ASSERT_EQ(jobs_submit_develop(5, "/open.crw", 100), 0);
    ASSERT_EQ(jobs_submit_render(5, 6, (const RAW_IMAGE *)fake_raw, &fake_base, &edit, 1, nullptr), 0);
    EXPECT_EQ(jobs_pending_kind(JOB_THUMB), 1);
    EXPECT_EQ(jobs_new_generation(), old_generation + 1);
    // Opened only after the new generation is in force, so the queued thumbnail is already stale
    // when the worker reaches it.
    job_gate->release();
    /* the one worker takes this after the thumbnail */
    ASSERT_EQ(jobs_submit_mask("/after", 3), 0);

    std::vector<std::string> seen;
    // Seven jobs were submitted and six answer: three from the gate, the develop, the render and
    // the last mask. The thumbnail sends nothing.
    for (int i = 0; i < 6; i++) {
        JOB_RESULT *r = next();
        ASSERT_NE(r, nullptr) << "result " << i;
        seen.push_back(std::to_string(r->kind) + " " + r->text);
        // A result carries the generation in which its job was submitted, not the one in which it
        // ran; the develop and the render come through although theirs is the older.
        if (r->kind == JOB_DEVELOP && r->serial == 5) {
            EXPECT_EQ(r->generation, old_generation);
        }
        if (r->kind == JOB_RENDER) {
            EXPECT_EQ(r->generation, old_generation);
            EXPECT_EQ(r->render_serial, 6u);
        }
        jobs_result_free(&r);
    }
    // Three workers finish in no fixed order, so the lines are sorted before comparing. They sort
    // as text, which puts "10 " and "14 /after" ahead of "6 /gate-l1". The render's line ends
    // after the blank because its result has no path.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"10 ", "14 /after", "14 /gate-w", "6 /gate-l1", "6 /gate-l2",
                                              "6 /open.crw"}));
    EXPECT_EQ(jobs_pending_kind(JOB_THUMB), 0);
    EXPECT_EQ(jobs_pending(), 0);
    EXPECT_TRUE(al_is_event_queue_empty(queue));
}

TEST_F(JobsTest, NothingIsPendingWhenTheLastResultIsHandled)
{
    _jobs_set_body(fake_body);
    start(2, 1);
    const int n = 60;
    for (int i = 0; i < n; i++) {
        int rc = -1;
        // Deals the 60 jobs out in turn, 15 to each of four kinds, so that several counters go up
        // and down at once.
        switch (i % 4) {
        case 0: rc = jobs_submit_thumb((uint64_t)i + 1, "/t.crw", 0, 0, 0, 128); break;
        case 1: rc = jobs_submit_develop((unsigned)i, "/d.crw", 100); break;
        case 2: rc = jobs_submit_profiles(0, nullptr, ""); break;
        default: rc = jobs_submit_cull(1, (uint64_t)i, "/c.crw"); break;
        }
        ASSERT_EQ(rc, 0);
    }
    for (int i = 0; i < n; i++) {
        JOB_RESULT *r = next();
        ASSERT_NE(r, nullptr) << "result " << i;
        // A job must be uncounted no later than its result arrives. After the first result at most
        // 59 may be pending, after the last 0. It is an upper bound because workers may have
        // finished further jobs whose results still wait in the queue.
        EXPECT_LE(jobs_pending(), n - 1 - i);
        jobs_result_free(&r);
    }
    EXPECT_EQ(jobs_pending(), 0);
    // Checked kind by kind too, since a total of 0 does not show that each job was taken off the
    // counter it was put on.
    for (unsigned k = 0; k <= 24; k++) EXPECT_EQ(jobs_pending_kind(k), 0) << k;
}

TEST_F(JobsTest, BodiesSeeTheStopWordAndAnOpenBatchIsCancelled)
{
    // Static, so that the lambda can use it without capturing anything.
    static JobGate seen;
    _jobs_set_body([](JOB *job) -> JOB_RESULT * {
        // This job ends only once the stop word is set. A shut-down that waited for its workers
        // before setting the word would wait on a job that is itself waiting for the shut-down.
        if (job->serial == GATE_SERIAL) {
            std::unique_lock<std::mutex> hold(seen.lock);
            seen.waiting++;
            seen.changed.notify_all();
            // Let go before the loop, as wait_for in the test's thread needs the same lock to see
            // the count.
            hold.unlock();
            while (!jobs_stopping()) std::this_thread::yield();
        }
        return fake_body(job);
    });
    start(1, 1);
    int cancel = 0;
    ASSERT_EQ(jobs_batch_open(3, &cancel), 0);
    ASSERT_EQ(jobs_submit_develop(GATE_SERIAL, "/long.crw", 100), 0);
    ASSERT_TRUE(seen.wait_for(1));
    EXPECT_EQ(jobs_stopping(), 0);
    EXPECT_EQ(jobs_shutdown(queue), 0);
    // The shut-down writes through the address given to jobs_batch_open, so the caller's variable
    // has to live until the shut-down is over.
    EXPECT_EQ(__atomic_load_n(&cancel, __ATOMIC_ACQUIRE), 1);
    EXPECT_EQ(jobs_batch_of(3), nullptr);
    EXPECT_EQ(jobs_pending(), 0);
}

TEST_F(JobsTest, AShutDownThatCannotFinishSaysSoAndTheProgramMayEnd)
{
    // In this style the child process runs the test binary afresh up to the statement, rather than
    // going on from a fork of a process that may already have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The gate is never released, so the worker cannot stop. The exit code tells where the child
    // ended: 2, 3 or 4 for a step of the preparation, 5 for a shut-down that did not return -1, 7
    // for the expected failure. _exit leaves without running exit handlers or static destructors
    // while the worker is still stuck.
    EXPECT_EXIT(
        {
            log_set_level(3);
            job_gate = new JobGate;
            _jobs_set_body(fake_body);
            _jobs_set_grace(0.3);
            if (jobs_init(1, 1) != 0) _exit(2);
            if (jobs_submit_develop(GATE_SERIAL, "/gate-stuck", 100) != 0) _exit(3);
            if (!job_gate->wait_for(1)) _exit(4);
            _exit(jobs_shutdown(nullptr) == -1 ? 7 : 5);
        },
        ::testing::ExitedWithCode(7), "closing: workers did not stop");
}

TEST_F(JobsTest, APathTooLongForAJobIsRefusedNotCut)
{
    _jobs_set_body(fake_body);
    start();
    // With its closing null this one takes 1024 bytes and the next one 1025, so the two lie on
    // either side of the limit.
    const std::string fits = "/" + std::string(1022, 'a');   /* 1023 bytes */
    const std::string too_long = "/" + std::string(1023, 'a'); /* 1024 bytes */
    EDIT_PARAMS edit = plain_edit();
    struct Row {
        const char *name;
        // A std::function and not a plain pointer, because the denoise row captures edit by
        // reference.
        std::function<int(const char *)> submit;
    } rows[] = {
        {"thumb", [](const char *p) { return jobs_submit_thumb(1, p, 0, 0, 0, 64); }},
        {"develop", [](const char *p) { return jobs_submit_develop(1, p, 64); }},
        {"develop_full", [](const char *p) { return jobs_submit_develop_full(1, p); }},
        {"mask", [](const char *p) { return jobs_submit_mask(p, 3); }},
        {"cull", [](const char *p) { return jobs_submit_cull(1, 1, p); }},
        {"denoise_preview", [&](const char *p) { return jobs_submit_denoise_preview(p, &edit, 0, 0); }},
        {"model", [](const char *p) { return jobs_submit_model(1, nullptr, p, nullptr); }},
        {"profiles", [](const char *p) { return jobs_submit_profiles(1, nullptr, p); }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(row.submit(too_long.c_str()), -1);
        // A refusal must leave the counters alone; a job counted before its path was checked would
        // stay pending for good.
        EXPECT_EQ(jobs_pending(), 0);
        ASSERT_EQ(row.submit(fits.c_str()), 0);
        JOB_RESULT *r = next();
        ASSERT_NE(r, nullptr);
        // Compared whole, so a path cut by even one byte on its way through the job and the result
        // would fail here.
        EXPECT_EQ(std::string(r->text), fits);
        jobs_result_free(&r);
    }
}

TEST_F(JobsTest, HeldIndexRequestsArePendingUntilReleasedThenEachRunsOnceInOrder)
{
    static char fake_catalog[16];
    _jobs_set_body(fake_body);
    start(1, 1);
    // The counter is compared by difference throughout, so the test does not depend on what ran
    // earlier in the process.
    const int begun = jobs_index_begun();
    const int n = 300;
    jobs_hold_index(1);
    EXPECT_EQ(jobs_index_held(), 1);
    for (int i = 1; i <= n; i++) {
        // The buffer is gone after each round while the request is still held, so the job needs
        // its own copy of the path; the texts compared below depend on it.
        char path[64];
        snprintf(path, sizeof path, "/photos/IMG_%05d.jpg", i);
        ASSERT_EQ(jobs_submit_index((CATALOG *)fake_catalog, (uint64_t)i, path), 0) << i;
    }
    /* what a screen sees while they wait: all of them pending, none begun,
     * no result (a fake body answers at once once it may run) */
    EXPECT_EQ(jobs_pending_kind(JOB_INDEX), n);
    EXPECT_EQ(jobs_pending(), n);
    EXPECT_EQ(next(0.3), nullptr);
    EXPECT_EQ(jobs_index_begun(), begun);

    // Letting go returns how many requests had been held, here all 300.
    EXPECT_EQ(jobs_hold_index(0), (size_t)n);
    EXPECT_EQ(jobs_index_held(), 0);
    /* one file worker: oldest first */
    for (int i = 1; i <= n; i++) {
        JOB_RESULT *r = next();
        ASSERT_NE(r, nullptr) << "result " << i;
        char path[64];
        snprintf(path, sizeof path, "/photos/IMG_%05d.jpg", i);
        EXPECT_EQ(r->kind, (uint32_t)JOB_INDEX);
        EXPECT_EQ(r->tag, (uint64_t)i);
        EXPECT_STREQ(r->text, path);
        EXPECT_EQ(r->generation, (uint32_t)jobs_generation());
        jobs_result_free(&r);
    }
    EXPECT_EQ(jobs_index_begun(), begun + n);
    EXPECT_EQ(jobs_pending_kind(JOB_INDEX), 0);
    // A request run twice would send a result more than the 300 already taken.
    EXPECT_EQ(next(0.2), nullptr);
}

TEST_F(JobsTest, IndexRequestsOfAnOlderGenerationOrLeftAtShutDownAreDroppedAndUncounted)
{
    static char fake_catalog[16];
    _jobs_set_body(fake_body);
    // With three file workers the results may come in any order, which is why the tags are sorted
    // before they are compared.
    start(1, 3);
    const int begun = jobs_index_begun();
    /* held, then a new folder: the old requests never run, the new ones do */
    jobs_hold_index(1);
    for (int i = 1; i <= 40; i++) ASSERT_EQ(jobs_submit_index((CATALOG *)fake_catalog, (uint64_t)i, "/old.jpg"), 0);
    jobs_new_generation();
    for (int i = 41; i <= 45; i++) ASSERT_EQ(jobs_submit_index((CATALOG *)fake_catalog, (uint64_t)i, "/new.jpg"), 0);
    // The new generation alone uncounts nothing: the 40 old requests stay pending beside the 5 new
    // ones, and the release below reports all 45.
    EXPECT_EQ(jobs_pending_kind(JOB_INDEX), 45);
    EXPECT_EQ(jobs_hold_index(0), 45u);
    std::vector<uint64_t> tags;
    for (int i = 0; i < 5; i++) {
        JOB_RESULT *r = next();
        ASSERT_NE(r, nullptr) << "result " << i;
        tags.push_back(r->tag);
        EXPECT_STREQ(r->text, "/new.jpg");
        jobs_result_free(&r);
    }
    std::sort(tags.begin(), tags.end());
    EXPECT_EQ(tags, (std::vector<uint64_t>{41, 42, 43, 44, 45}));
    EXPECT_EQ(next(0.2), nullptr);
    // Only the five that ran count as begun; the 40 dropped ones do not.
    EXPECT_EQ(jobs_index_begun(), begun + 5);
    EXPECT_EQ(jobs_pending_kind(JOB_INDEX), 0);

    /* held at shut-down: nothing runs, the counts come back to 0 and the
     * next start is not held */
    jobs_hold_index(1);
    for (int i = 1; i <= 20; i++) ASSERT_EQ(jobs_submit_index((CATALOG *)fake_catalog, (uint64_t)i, "/left.jpg"), 0);
    EXPECT_EQ(jobs_shutdown(queue), 0);
    EXPECT_EQ(jobs_pending_kind(JOB_INDEX), 0);
    EXPECT_EQ(jobs_pending(), 0);
    // The hold was not lifted by the test, so it is the shut-down that has to clear it.
    EXPECT_EQ(jobs_index_held(), 0);
    EXPECT_EQ(jobs_index_begun(), begun + 5);
    EXPECT_EQ(jobs_submit_index((CATALOG *)fake_catalog, 1, "/after.jpg"), -1);
}

TEST_F(JobsTest, AJobOfAnUnknownKindIsLoggedAndSendsNothing)
{
    LogCapture &log = capture(3);
    start(1, 1);
    job_worker(nullptr); /* nothing to run */
    JOB *job = jobs_job_new(99);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(job->kind, 99u);
    // Queued straight to the pool, since no submitter would make a job of this kind.
    ASSERT_EQ(jobs_queue(jobs_pool(JOBS_WORKERS), job), 0);
    /* the one worker takes this after the unknown job */
    ASSERT_EQ(jobs_submit_cull(1, 5, "/after.crw"), 0);
    JOB_RESULT *r = next();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->kind, (uint32_t)JOB_CULL); /* a photograph that is not there: a failed result naming its job */
    EXPECT_EQ(r->ok, 0);
    EXPECT_EQ(r->task, 1);
    EXPECT_EQ(r->tag, 5u);
    EXPECT_STREQ(r->text, "/after.crw");
    jobs_result_free(&r);
    EXPECT_TRUE(log.has_message("jobs: unknown kind 99")) << log.text();
    EXPECT_EQ(jobs_pending(), 0);
    EXPECT_TRUE(al_is_event_queue_empty(queue));
}

/* Memory running out for a job's result: the failure is logged, and a
 * result kept in reserve carries the job's answer, so that no task or
 * window waits for ever. Every kind's own body, given a photograph that is
 * not there, reports through one while every allocation of a result
 * fails; each reserve comes back once the result is freed, and with all of
 * them out a job waits for one rather than say nothing. */
TEST_F(JobsTest, EveryKindReportsWhenItsResultCannotBeAllocated)
{
    _jobs_set_body(nullptr);
    // Refuses each result, so an answer can only come from the reserve.
    _jobs_set_result_allocator([](size_t) -> void * { return nullptr; }, free);
    LogCapture &log = capture(5);
    start(1, 1);
    const int task = 7;
    for (uint32_t kind = 1; kind <= JOB_KINDS; kind++) {
        SCOPED_TRACE("kind " + std::to_string(kind));
        JOB *job = jobs_job_new(kind);
        ASSERT_NE(job, nullptr);
        snprintf(job->path, sizeof job->path, "/no-such-folder/photo.crw");
        job->task = task;
        job->serial = kind == JOB_HDR_PREVIEW ? jobs_hdr_preview_request() : 3;
        if (kind == JOB_HDR_PREVIEW) { /* without frames a preview only lets its frames go */
            const char *frames[2] = {"/no-such-folder/a.crw", "/no-such-folder/b.crw"};
            job->frames = jobs_copy_paths(frames, 2, 1, &job->frame_count);
            ASSERT_NE(job->frames, nullptr);
        }
        // All kinds go through the export pool here, whichever pool they normally use, one job at
        // a time.
        ASSERT_EQ(jobs_queue(jobs_pool(JOBS_EXPORT), job), 0);
        JOB_RESULT *r = next();
        ASSERT_NE(r, nullptr) << "no result came\n" << log.text();
        EXPECT_EQ(r->kind, kind);
        EXPECT_TRUE(jobs_result_reserved(r));
        // Gives the reserve back before the next kind needs one.
        jobs_result_free(&r);
    }
    // The logged text quotes the allocating expression, so this match depends on how that
    // expression is spelt and spaced.
    EXPECT_NE(log.text().find("( result *)calloc( 1 , sizeof( JOB_RESULT ) ) "), std::string::npos) << log.text();
    EXPECT_EQ(jobs_pending(), 0);

    /* every reserve out: the next job waits for one to come back */
    std::vector<JOB_RESULT *> held;
    for (int i = 0; i < JOBS_RESERVE_RESULTS; i++) {
        ASSERT_EQ(jobs_submit_cull(1, (uint64_t)i, "/no-such-folder/held.crw"), 0);
        JOB_RESULT *r = next();
        ASSERT_NE(r, nullptr) << i;
        held.push_back(r);
    }
    ASSERT_EQ(jobs_submit_cull(1, 99, "/no-such-folder/late.crw"), 0);
    EXPECT_EQ(next(0.5), nullptr) << "a result came with every reserve out";
    // Any one of them would do; the index needs a reserve of at least four. The last loop passes
    // this slot again, so it counts on the free having cleared the pointer.
    jobs_result_free(&held[3]);
    JOB_RESULT *late = next();
    ASSERT_NE(late, nullptr) << log.text();
    EXPECT_EQ(late->tag, 99u);
    EXPECT_TRUE(log.has_message("jobs: every result in reserve is out, waiting for one")) << log.text();
    jobs_result_free(&late);
    for (JOB_RESULT *&r : held) jobs_result_free(&r);
    EXPECT_EQ(jobs_pending(), 0);
    EXPECT_TRUE(al_is_event_queue_empty(queue));
}

/* Resident bytes of the process, from /proc/self/statm. */
static size_t resident_bytes(void)
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (f) {
        if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        fclose(f);
    }
    return (size_t)resident * (size_t)sysconf(_SC_PAGESIZE);
}

TEST(JobRecords, TheJobsQueuedPerPhotographCostAFewHundredBytesEach)
{
    /* a folder's worth of index, thumbnail and cache jobs is queued at
     * once when it opens: what each holds is the job's head and its path */
    const int n = 4000;
    const unsigned kinds[] = {JOB_INDEX, JOB_THUMB, JOB_CACHE, JOB_CULL};
    for (unsigned kind : kinds) {
        std::vector<JOB *> jobs;
        // Reserved before the first readings, so that the vector's own growth is not charged to
        // the jobs.
        jobs.reserve(n);
        const size_t heap = test_heap_in_use(), resident = resident_bytes();
        for (int i = 0; i < n; i++) {
            JOB *job = jobs_job_new(kind);
            ASSERT_NE(job, nullptr);
            ASSERT_EQ(job->kind, kind);
            // Writing the path also touches the record's memory, which is what makes it count as
            // resident.
            snprintf(job->path, sizeof job->path, "/photos/IMG_%05d.jpg", i);
            job->tag = (uint64_t)i;
            jobs.push_back(job);
        }
        const size_t per_heap = (test_heap_in_use() - heap) / n;
        const size_t grown = resident_bytes() - resident;
        const size_t per_page = grown / n;
        // Two measures with one limit: the heap's figure is what was allocated, the resident one
        // what the process really occupies. For 4000 jobs 2048 bytes each comes to about 8 MB.
        EXPECT_LT(per_heap, 2048u) << "kind " << kind;
        EXPECT_LT(per_page, 2048u) << "kind " << kind << ": resident grew by " << grown;
        EXPECT_STREQ(jobs[n - 1]->path, "/photos/IMG_03999.jpg");
        for (JOB *job : jobs) jobs_job_free(job);
    }
}
