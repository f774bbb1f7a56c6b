/* Tasks run through the real scheduler, start callback, pools and queue:
 * a five-item export whose export step is a fake that writes a file and
 * waits for the test, paused, resumed and stopped with its snapshots
 * checked at each step; a shut-down while it runs; a real export task
 * started end to end through start_task_item; a kind without a job. */
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "app/app_options.h"
#include "app/app_state.h"
#include "app/task.h"
#include "export/export.h"
#include "job_bodies.h"

namespace {

/* The fake export step: writes "<number>.txt" holding the path into the
 * export folder, reports half its progress, then waits until the test
 * lets its number go or the task's cancel word rises (then it writes
 * nothing more and answers code 5). */
struct FakeExport {
    // Guards both sets. The one condition variable serves both directions: the test waits on it
    // for running, the worker waits on it for released.
    std::mutex lock;
    std::condition_variable changed;
    // Numbers are added and not taken out, so letting an item go before its body starts is
    // remembered and the body does not wait.
    std::set<int> released;
    std::set<int> running;
    void let_go(int number)
    {
        std::lock_guard<std::mutex> hold(lock);
        released.insert(number);
        changed.notify_all();
    }
    // True once the body for number has started, even if it has ended since. After 20 seconds it
    // gives false, so a job that never starts fails the test instead of hanging it.
    bool wait_running(int number)
    {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(20), [&] { return running.count(number) > 0; });
    }
};
// Global because a job body is a plain function that receives nothing but its JOB. It must be set
// before a job can reach fake_export.
FakeExport *fake = nullptr;

int word(int *w)
{
    return __atomic_load_n(w, __ATOMIC_ACQUIRE);
}

// Runs on a worker. The progress word is stored before the number enters running, so a test that
// returned from wait_running(n) can rely on reading 500.
JOB_RESULT *fake_export(JOB *job)
{
    JOB_RESULT *r = _jobs_result_new();
    r->kind = job->kind;
    r->task = job->task;
    r->generation = job->generation;
    if (job->progress) __atomic_store_n(job->progress, 500, __ATOMIC_RELEASE);
    {
        std::unique_lock<std::mutex> hold(fake->lock);
        fake->running.insert(job->number);
        fake->changed.notify_all();
        // The wait is cut into 5 ms slices because raising the cancel word does not signal the
        // condition variable. A plain wait would sleep through a stop.
        while (!fake->released.count(job->number) && !(job->cancel && word(job->cancel)))
            fake->changed.wait_for(hold, std::chrono::milliseconds(5));
    }
    // Tested again after the loop because either condition may have ended it. When both hold,
    // cancel wins and no file is written.
    if (job->cancel && word(job->cancel)) {
        r->code = 5;
        return r;
    }
    std::string out = std::string(job->export_settings.folder) + "/" + std::to_string(job->number) + ".txt";
    test_write_file(out, std::string(job->path) + " of " + std::to_string(job->total));
    snprintf(r->text, sizeof r->text, "%s", out.c_str());
    r->ok = 1;
    return r;
}

class TaskRun : public JobBodies {
protected:
    APP_STATE *app = nullptr;
    std::string out;
    void SetUp() override
    {
        JobBodies::SetUp();
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
        task_init();
        // app is handed over here and comes back as the last argument of start_task_item, so it
        // has to exist by now.
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
        // The counter gives each test its own folder, so the directory listings see no files of an
        // earlier test.
        out = test_make_dir("task-out-" + std::to_string(++made));
    }
    void TearDown() override
    {
        // The base goes first: a body still running would read fake and the task's words, so both
        // are freed after it. Tests without a fake delete a null pointer, which does nothing.
        JobBodies::TearDown();
        app_state_free(&app);
        delete fake;
        fake = nullptr;
    }
    /* An export task of count pictures into out. */
    int32_t export_task(int count, const std::vector<std::string> &paths)
    {
        int32_t id = task_create(TASK_EXPORT, nullptr);
        EXPORT_SETTINGS settings;
        export_settings_defaults(&settings);
        snprintf(settings.folder, sizeof settings.folder, "%s", out.c_str());
        // The export is opened with the task's own cancel word, which is how task_stop later
        // reaches the body through job->cancel. Opening comes before any file is added or the task
        // started.
        EXPECT_EQ(jobs_export_open(id, &settings, task_cancel_word(id)), 0);
        jobs_batch_set_progress(id, task_progress_word(id));
        for (int i = 0; i < count; i++) EXPECT_EQ(task_add_file(id, paths[(size_t)i].c_str(), nullptr), 0);
        return id;
    }
    /* The next result counted on its task, as the dispatcher does. */
    JOB_RESULT *settle(double limit = 20)
    {
        JOB_RESULT *r = next(limit);
        // This call is what moves an item from in flight to done; until it is made the scheduler
        // hands out no further export item. A null result means the limit passed, and nothing is
        // counted.
        if (r) task_item_done(r->task, r->ok);
        return r;
    }
    TASK_INFO info(int32_t id)
    {
        TASK_INFO i;
        // Cleared first, so a failed task_info is compared as zeros and not as leftover stack
        // bytes.
        memset(&i, 0, sizeof i);
        EXPECT_EQ(task_info(id, &i), 0);
        return i;
    }
    static int made;
};
int TaskRun::made = 0;

// done includes the failed items, so while nothing has been dropped done + in_flight + queued
// stays at the number of files: 0 + 1 + 4, then 1 + 0 + 4.
struct Snapshot {
    int state, done, failed, in_flight, queued;
};

void expect_snapshot(const TASK_INFO &i, const Snapshot &s, const char *step)
{
    EXPECT_EQ(i.state, s.state) << step;
    EXPECT_EQ(i.done, s.done) << step;
    EXPECT_EQ(i.failed, s.failed) << step;
    EXPECT_EQ(i.in_flight, s.in_flight) << step;
    EXPECT_EQ(i.queued, s.queued) << step;
}

TEST_F(TaskRun, AFiveItemExportIsPausedResumedAndStoppedWithItsSnapshotsAtEachStep)
{
    // Both the fake and the body are in place before start(), so no job can find fake still null.
    fake = new FakeExport;
    _jobs_set_body(fake_export);
    start();
    std::vector<std::string> paths;
    for (int i = 1; i <= 5; i++) paths.push_back("/photos/p" + std::to_string(i) + ".cr2");
    const int32_t id = export_task(5, paths);
    ASSERT_EQ(task_start(id), 0);

    EXPECT_EQ(task_tick(), 1);
    EXPECT_EQ(task_tick(), 0) << "one export item in flight at a time";
    ASSERT_TRUE(fake->wait_running(1));
    TASK_INFO i = info(id);
    expect_snapshot(i, {TASK_RUNNING, 0, 0, 1, 4}, "first item running");
    EXPECT_EQ(i.time_left, -1.0) << "no estimate before an item finished";
    EXPECT_EQ(i.progress, 500);
    EXPECT_STREQ(i.current, "/photos/p1.cr2");

    fake->let_go(1);
    ResultHold first(settle());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->ok, 1);
    i = info(id);
    expect_snapshot(i, {TASK_RUNNING, 1, 0, 0, 4}, "first item done");
    EXPECT_GE(i.time_left, 0.0);
    EXPECT_EQ(i.progress, -1);
    EXPECT_EQ(test_read_file(out + "/1.txt"), "/photos/p1.cr2 of 5");

    ASSERT_EQ(task_pause(id), 0);
    // Four items wait and none is in flight, so the pause alone is what holds the tick back.
    EXPECT_EQ(task_tick(), 0);
    expect_snapshot(info(id), {TASK_PAUSED, 1, 0, 0, 4}, "paused");

    ASSERT_EQ(task_resume(id), 0);
    EXPECT_EQ(task_tick(), 1);
    ASSERT_TRUE(fake->wait_running(2));
    expect_snapshot(info(id), {TASK_RUNNING, 1, 0, 1, 3}, "resumed");
    fake->let_go(2);
    ResultHold second(settle());
    ASSERT_TRUE(second);
    EXPECT_EQ(task_tick(), 1);
    ASSERT_TRUE(fake->wait_running(3));
    expect_snapshot(info(id), {TASK_RUNNING, 2, 0, 1, 2}, "third running");

    ASSERT_EQ(task_stop(id), 0);
    // Stopping drops the two queued items immediately, but the third is already with a worker and
    // stays in flight until its result is settled.
    expect_snapshot(info(id), {TASK_STOPPED, 2, 0, 1, 0}, "stopped at once");
    EXPECT_EQ(word(task_cancel_word(id)), 1);
    ResultHold third(settle());
    ASSERT_TRUE(third);
    EXPECT_EQ(third->code, 5) << "the body saw the cancel word";
    // A cancelled item counts twice over: done goes from 2 to 3 and failed from 0 to 1.
    expect_snapshot(info(id), {TASK_STOPPED, 3, 1, 0, 0}, "the item in flight came back");
    EXPECT_EQ(task_tick(), 0);
    EXPECT_EQ(test_list_dir(out), (std::vector<std::string>{"1.txt", "2.txt"}));
}

TEST_F(TaskRun, AShutDownDuringARunningTaskEndsWithinTwoSeconds)
{
    fake = new FakeExport;
    _jobs_set_body(fake_export);
    start();
    const int32_t id = export_task(3, {"/a.cr2", "/b.cr2", "/c.cr2"});
    ASSERT_EQ(task_start(id), 0);
    ASSERT_EQ(task_tick(), 1);
    ASSERT_TRUE(fake->wait_running(1));
    const double t = al_get_time();
    // Item 1 is never let go, so its body can end through the cancel word alone. The tasks are
    // marked before the shut-down for that reason.
    task_mark_all_stopping();
    EXPECT_EQ(jobs_shutdown(queue), 0);
    EXPECT_LT(al_get_time() - t, 2.0);
    // Cleared after the shut-down, since jobs hold pointers to the tasks' cancel and progress
    // words.
    task_list_clear();
}

TEST_F(TaskRun, AnExportTaskRunsEndToEndThroughStartTaskItem)
{
    start();
    std::string a = make_picture("one.png", 90, 60), b = make_picture("two.png", 60, 90);
    const int32_t id = export_task(2, {a, b});
    ASSERT_EQ(task_start(id), 0);
    // With one export in flight at a time the results arrive in the order the files were added, so
    // n names the picture: 90x60 first, then 60x90.
    for (int n = 0; n < 2; n++) {
        ASSERT_EQ(task_tick(), 1);
        ResultHold r(settle(60));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->kind, (uint32_t)JOB_EXPORT);
        EXPECT_EQ(r->code, 0) << export_strerror(r->code);
        EXPECT_EQ(run_text("exiftool -s3 -ImageSize '" + std::string(r->text) + "'"), n == 0 ? "90x60\n" : "60x90\n");
    }
    TASK_INFO i = info(id);
    EXPECT_EQ(i.state, TASK_FINISHED);
    EXPECT_EQ(i.done, 2);
    EXPECT_EQ(i.failed, 0);
    EXPECT_EQ(test_list_dir(out).size(), 2u);
}

TEST_F(TaskRun, KindsWithoutAJobAreRefusedUntilTheirItemCountsAsFailed)
{
    start();
    EXPECT_EQ(start_task_item(1, "/x", nullptr, 1, 0, nullptr), -1) << "no state";
    EXPECT_EQ(start_task_item(9999, "/x", nullptr, 1, 0, app), -1) << "no such task";
    const int32_t id = task_create(13, nullptr);
    ASSERT_GT(id, 0);
    TASK_INFO i = info(id);
    EXPECT_STREQ(i.title, "Work");
    ASSERT_EQ(task_add_file(id, "/photos/a.cr2", nullptr), 0);
    ASSERT_EQ(task_start(id), 0);
    EXPECT_EQ(start_task_item(id, "/photos/a.cr2", nullptr, 1, 0, app), -1);
    // Three ticks are enough for the scheduler to give the item up. It then counts as done and
    // failed, the task finishes, and no job is left pending.
    for (int n = 0; n < 3; n++) task_tick();
    i = info(id);
    EXPECT_EQ(i.done, 1);
    EXPECT_EQ(i.failed, 1);
    EXPECT_EQ(i.state, TASK_FINISHED);
    EXPECT_EQ(jobs_pending(), 0);

    /* an auto-settings item without an edit is refused too */
    const int32_t autos = task_create(TASK_AUTO, nullptr);
    ASSERT_EQ(task_add_file(autos, "/photos/b.cr2", nullptr), 0);
    EXPECT_EQ(start_task_item(autos, "/photos/b.cr2", nullptr, 1, 0, app), -1);
}

} // namespace
