/* A job held inside a plug-in that does not return: the job system names
 * the plug-in for the job's task, leaves the one export worker behind once
 * the task was stopped and the plug-in has not returned five seconds later,
 * and a new export worker runs the work that waited behind it; the worker
 * left behind is let go once its job comes back. The plug-in is the
 * fixture that holds until a release file exists; the clock of the
 * plug-in calls is the test's. */
#include "jobs_fixture.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "hang_plugin.h"
#include "plugin/plugin_host.h"

namespace {

double calls_now = 100.0;
double calls_clock(void)
{
    return calls_now;
}

std::string release_file; /* the held plug-in returns once it exists */

/* Jobs whose path is "/plugin" develop a small picture with the holding
 * plug-in; every other job is the fake body. */
JOB_RESULT *held_body(JOB *job)
{
    if (strcmp(job->path, "/plugin") == 0) hang_plugin_develop(release_file);
    return fake_body(job);
}

class JobsHeld : public JobsTest {
protected:
    void SetUp() override
    {
        JobsTest::SetUp();
        const std::string dir = test_make_dir("jobs-held-plugins");
        chmod(dir.c_str(), 0755);
        ASSERT_TRUE(test_write_file(dir + "/hang.so", test_read_file(std::string(VELT_PLUGIN_FIXTURES) + "/fx_hang.so")));
        chmod((dir + "/hang.so").c_str(), 0755);
        const char *folders[1] = {dir.c_str()};
        ASSERT_EQ(plugin_host_load_folders(folders, 1), 1);
        release_file = test_make_dir("jobs-held") + "/release";
        _plugin_host_set_clock(calls_clock);
        _jobs_set_body(held_body);
    }
    void TearDown() override
    {
        test_write_file(release_file, ""); /* nothing stays held past the test */
        JobsTest::TearDown();
        _plugin_host_set_clock(nullptr);
        plugin_host_unload();
    }
    static bool held() { return test_exists(release_file + ".entered"); }
};

} // namespace

TEST_F(JobsHeld, AStoppedJobHeldByAPlugInLeavesTheExportWorkerBehindAndTheNextJobRuns)
{
    LogCapture &log = capture(5);
    start();
    int cancel_held = 0, cancel_next = 0;
    EXPORT_SETTINGS settings;
    export_settings_defaults(&settings);
    ASSERT_EQ(jobs_export_open(1, &settings, &cancel_held), 0);
    ASSERT_EQ(jobs_export_open(2, &settings, &cancel_next), 0);
    ASSERT_EQ(jobs_export_submit(1, "/plugin", nullptr, 1, 1, -1, 0), 0);
    const double deadline = al_get_time() + 60;
    while (!held() && al_get_time() < deadline) al_rest(0.01);
    ASSERT_TRUE(held()) << "the plug-in was reached";
    ASSERT_EQ(jobs_export_submit(2, "/next.jpg", nullptr, 1, 1, -1, 0), 0);

    /* named for its task, not for another, once it has waited long enough */
    char name[64];
    EXPECT_EQ(jobs_plugin_waiting_task(1, 3, name, sizeof name), -1.0) << "not three seconds yet";
    calls_now += 10;
    EXPECT_EQ(jobs_plugin_waiting_task(1, 3, name, sizeof name), 10.0);
    EXPECT_STREQ(name, "Hang");
    EXPECT_EQ(jobs_plugin_waiting_task(2, 0, name, sizeof name), -1.0);
    EXPECT_EQ(jobs_plugin_waiting_render(0, 0, name, sizeof name), -1.0) << "not a render of the loupe";

    /* a job nobody stopped is waited for: it may be a slow plug-in */
    jobs_refresh_pools();
    EXPECT_EQ(jobs_workers_left_behind(), 0);
    EXPECT_EQ(next(0.3), nullptr) << "the next export waits behind it";

    /* stopped: five seconds later, its worker is left behind and the next
     * export runs */
    cancel_held = 1;
    jobs_refresh_pools();
    calls_now += 4.5;
    jobs_refresh_pools();
    EXPECT_EQ(jobs_workers_left_behind(), 0) << "a plug-in may still return soon after the stop";
    EXPECT_EQ(next(0.1), nullptr);
    calls_now += 0.5;
    jobs_refresh_pools();
    EXPECT_EQ(jobs_workers_left_behind(), 1);
    EXPECT_TRUE(log.has_message("jobs: the export worker is held by the plug-in Hang, which has not returned for 5 s "
                                "after its task was stopped; it is left behind and a new export worker takes the work "
                                "that waits"))
        << log.text();
    JOB_RESULT *r = next(30);
    ASSERT_NE(r, nullptr) << "the export that waited ran on the new worker";
    EXPECT_EQ(r->task, 2);
    EXPECT_STREQ(r->text, "/next.jpg");
    jobs_result_free(&r);
    jobs_refresh_pools();
    EXPECT_EQ(jobs_workers_left_behind(), 1) << "left once, still held";

    /* later work goes to the new worker as well */
    ASSERT_EQ(jobs_export_submit(2, "/later.jpg", nullptr, 1, 1, -1, 0), 0);
    r = next(30);
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->text, "/later.jpg");
    jobs_result_free(&r);

    /* the plug-in returns at last: its result comes and its worker is let go */
    ASSERT_TRUE(test_write_file(release_file, ""));
    r = next(60);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->task, 1);
    jobs_result_free(&r);
    const double let_go = al_get_time() + 30;
    while (jobs_workers_left_behind() > 0 && al_get_time() < let_go) {
        jobs_refresh_pools();
        al_rest(0.01);
    }
    EXPECT_EQ(jobs_workers_left_behind(), 0);
    EXPECT_TRUE(log.has_message("jobs: an export worker left behind came back and is let go")) << log.text();
    EXPECT_EQ(jobs_plugin_waiting_task(1, 0, name, sizeof name), -1.0);
    jobs_export_close(1);
    jobs_export_close(2);
}
