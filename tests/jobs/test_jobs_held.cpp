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

#define HELD_SERIAL 77u /* renders of this photograph counter meet the holding plug-in */

/* Jobs whose path is "/plugin", and renders of HELD_SERIAL, develop a
 * small picture with the holding plug-in; every other job is the fake
 * body. */
JOB_RESULT *held_body(JOB *job)
{
    if (strcmp(job->path, "/plugin") == 0 || (job->kind == JOB_RENDER && job->serial == HELD_SERIAL))
        hang_plugin_develop(release_file);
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
    /* True once the plug-in was entered n times, at most a minute. */
    static bool entered(int n)
    {
        const double deadline = al_get_time() + 60;
        for (;;) {
            const std::string text = test_read_file(release_file + ".entered");
            int lines = 0;
            for (char c : text) lines += c == '\n';
            if (lines >= n) return true;
            if (al_get_time() >= deadline) return false;
            al_rest(0.01);
        }
    }
    /* Two renders of HELD_SERIAL, both inside the plug-in once this is
     * true; what they borrow is raw and base (never read by the bodies). */
    bool hold_both_loupe_workers(const RAW_IMAGE *raw, const PIPE_IMAGE *base)
    {
        EDIT_PARAMS *edit = new EDIT_PARAMS();
        edit_params_init(edit);
        const bool queued = jobs_submit_render(HELD_SERIAL, 1, raw, base, edit, 0, nullptr) == 0 &&
                            jobs_submit_render(HELD_SERIAL, 2, raw, base, edit, 0, nullptr) == 0;
        delete edit;
        return queued && entered(2);
    }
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

/* Both loupe workers inside a plug-in that does not return: the photograph
 * opened next waits behind them and is told which plug-in holds it; five
 * seconds into the plug-in, each held render is handed to the develop
 * view once (with what it borrows), and the loupe's workers are left
 * behind for two new ones that open that photograph. A render with nothing
 * waiting behind it leaves nothing; once the plug-in returns the renders
 * come back and the workers are let go. */
TEST_F(JobsHeld, RendersHeldByAPlugInLeaveTheLoupesWorkersBehindAndTheNextPhotographOpens)
{
    LogCapture &log = capture(5);
    start();
    const int raw_stand_in = 0, base_stand_in = 0;
    const RAW_IMAGE *raw = reinterpret_cast<const RAW_IMAGE *>(&raw_stand_in);
    const PIPE_IMAGE *base = reinterpret_cast<const PIPE_IMAGE *>(&base_stand_in);
    ASSERT_TRUE(hold_both_loupe_workers(raw, base)) << test_read_file(release_file + ".entered");

    /* nothing waits yet: nothing is left, nothing is said */
    jobs_refresh_pools();
    EXPECT_EQ(jobs_loupes_left_behind(), 0);
    char name[64];
    EXPECT_EQ(jobs_plugin_holding_loupe(0, name, sizeof name), -1.0);

    /* the next photograph's develop waits behind them, told why */
    ASSERT_EQ(jobs_submit_develop(8, "/next.dng", 256), 0);
    EXPECT_EQ(next(0.3), nullptr) << "the develop waits for a loupe worker";
    EXPECT_EQ(jobs_plugin_holding_loupe(3, name, sizeof name), -1.0) << "not three seconds yet";
    calls_now += 3;
    EXPECT_EQ(jobs_plugin_holding_loupe(3, name, sizeof name), 3.0);
    EXPECT_STREQ(name, "Hang");
    JOB_HELD_RENDER h;
    EXPECT_EQ(jobs_render_held_next(&h), 0) << "a plug-in may still return soon";
    jobs_refresh_pools();
    EXPECT_EQ(jobs_loupes_left_behind(), 0);

    /* five seconds: each held render is handed out once, with what it borrows */
    calls_now += 2;
    unsigned renders[2] = {0, 0};
    for (unsigned &r : renders) {
        ASSERT_EQ(jobs_render_held_next(&h), 1);
        EXPECT_EQ(h.serial, HELD_SERIAL);
        EXPECT_EQ(h.raw, raw);
        EXPECT_EQ(h.base, base);
        EXPECT_EQ(h.proof, nullptr);
        EXPECT_STREQ(h.plugin, "Hang");
        r = h.render_serial;
    }
    EXPECT_EQ(renders[0] + renders[1], 3u) << "renders 1 and 2";
    EXPECT_EQ(jobs_render_held_next(&h), 0) << "each is handed out once";

    /* the loupe's workers are left behind and the develop runs */
    jobs_refresh_pools();
    EXPECT_EQ(jobs_loupes_left_behind(), 1);
    EXPECT_TRUE(log.has_message("jobs: the loupe's workers are held by the plug-in Hang, which has not returned; they "
                                "are left behind and new ones take the 1 job(s) that waited"))
        << log.text();
    JOB_RESULT *r = next(30);
    ASSERT_NE(r, nullptr) << "the photograph that waited opened";
    EXPECT_EQ(r->kind, (uint32_t)JOB_DEVELOP);
    EXPECT_EQ(r->serial, 8u);
    jobs_result_free(&r);
    EXPECT_EQ(jobs_plugin_holding_loupe(0, name, sizeof name), -1.0) << "nothing waits behind them now";

    /* later work runs on the new workers; a refresh leaves nothing more */
    ASSERT_EQ(jobs_submit_develop_full(9, "/later.dng"), 0);
    r = next(30);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->serial, 9u);
    jobs_result_free(&r);
    jobs_refresh_pools();
    EXPECT_EQ(jobs_loupes_left_behind(), 1);

    /* the plug-in returns: both renders come back, the workers are let go */
    ASSERT_TRUE(test_write_file(release_file, ""));
    for (int i = 0; i < 2; i++) {
        r = next(60);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->kind, (uint32_t)JOB_RENDER);
        EXPECT_EQ(r->serial, HELD_SERIAL);
        jobs_result_free(&r);
    }
    const double let_go = al_get_time() + 30;
    while (jobs_loupes_left_behind() > 0 && al_get_time() < let_go) {
        jobs_refresh_pools();
        al_rest(0.01);
    }
    EXPECT_EQ(jobs_loupes_left_behind(), 0);
    EXPECT_TRUE(log.has_message("jobs: loupe workers left behind came back and are let go")) << log.text();
}

/* At shut-down a loupe worker held inside a plug-in is not waited for:
 * the shut-down says so and ends without the grace period, whether the
 * workers were left behind or are still the loupe's own. */
TEST_F(JobsHeld, AShutDownDoesNotWaitForALoupeWorkerHeldByAPlugIn)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        const char *what;
        bool left;
        const char *said;
    } cases[] = {
        {"held on the loupe's own workers", false, "closing: a loupe worker is held by a plug-in that does not return"},
        {"left behind", true, "closing: 1 pair\\(s\\) of loupe workers are still held by a plug-in that does not "
                              "return"},
    };
    for (const Case &c : cases) {
        EXPECT_EXIT(
            {
                log_set_level(3);
                _jobs_set_grace(120); /* far longer than a test waits */
                if (jobs_init(1, 1) != 0) _exit(2);
                const int stand_in = 0;
                if (!hold_both_loupe_workers(reinterpret_cast<const RAW_IMAGE *>(&stand_in),
                                             reinterpret_cast<const PIPE_IMAGE *>(&stand_in)))
                    _exit(3);
                calls_now += 5;
                if (c.left) {
                    if (jobs_submit_develop(8, "/next.dng", 256) != 0) _exit(4);
                    jobs_refresh_pools();
                    if (jobs_loupes_left_behind() != 1) _exit(5);
                }
                _exit(jobs_shutdown(nullptr) == -1 ? 7 : 6);
            },
            ::testing::ExitedWithCode(7), c.said)
            << c.what;
    }
}
