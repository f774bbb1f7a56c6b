/* The grid while the photographs of a folder are being indexed: with a
 * filter on camera facts it queries the catalog again as index results
 * come in, at most once a second of the browser's clock; with no such
 * filter it never does. Index jobs run a stand-in body held at a gate, so
 * the test lets them finish one at a time and steps the browser's clock
 * itself: no sleeping, every wait bounded. */
#include "shell_test.h"

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "ui/ui_browser.h"

namespace {

/* Index jobs wait here until the test lets one through (or the jobs stop). */
std::mutex gate_lock;
std::condition_variable gate_open;
long gate_permits = 0;

void gate_release(long n)
{
    std::lock_guard<std::mutex> hold(gate_lock);
    gate_permits += n;
    gate_open.notify_all();
}

JOB_RESULT *gated_body(JOB *job)
{
    if (job->kind == JOB_INDEX) {
        std::unique_lock<std::mutex> hold(gate_lock);
        while (gate_permits <= 0 && !jobs_stopping()) gate_open.wait_for(hold, std::chrono::milliseconds(20));
        if (gate_permits > 0) gate_permits--;
    }
    JOB_RESULT *r = _jobs_result_new();
    if (!r) return nullptr;
    r->kind = job->kind;
    r->tag = job->tag;
    r->generation = job->generation;
    r->ok = job->kind == JOB_INDEX;
    return r;
}

double fake_now = 0;
double fake_clock(void)
{
    return fake_now;
}

class BrowserRequery : public ShellDisplay {
protected:
    static void SetUpTestSuite()
    {
        start_with_jobs("requery.db", gated_body);
        app->settings.cache_prefill = 0;
        ui_shell_layout(app);
        _ui_browser_set_clock(fake_clock);
    }
    static void TearDownTestSuite()
    {
        _ui_browser_set_clock(nullptr);
        gate_release(1L << 30);
        if (app && app->catalog) {
            jobs_shutdown(queue);
            _jobs_set_body(nullptr);
        }
        stop();
    }

    static inline int taken = 0; /* index results handed on */

    /* Hands job results on as the loop does until one index result was
     * taken: 1, or 0 when none came within 30 s. */
    static int take_index_result()
    {
        const double deadline = al_get_time() + 30;
        ALLEGRO_EVENT ev;
        while (al_get_time() < deadline) {
            jobs_refresh_pools();
            if (!al_wait_for_event_timed(queue, &ev, 0.05f) || ev.type != JOB_EVENT_TYPE) continue;
            const JOB_RESULT *r = (const JOB_RESULT *)ev.user.data1;
            const int index = r && r->kind == JOB_INDEX;
            handle_job_result(app, &ev);
            if (index) return 1;
        }
        return 0;
    }

    /* Lets `results` index jobs finish one by one, stepping the clock 0.1 s
     * and running the idle turn after each; the clock times at which the
     * turn queried the catalog again. */
    static std::vector<double> index_and_tick(int results, int &step)
    {
        std::vector<double> when;
        for (int k = 0; k < results; k++) {
            fake_now = 1000 + 0.1 * ++step;
            gate_release(1);
            if (!take_index_result()) {
                ADD_FAILURE() << "index result " << k << " never came";
                break;
            }
            taken++;
            const int before = _ui_browser_refresh_calls();
            ui_browser_tick(app);
            if (_ui_browser_refresh_calls() != before) when.push_back(fake_now);
        }
        return when;
    }
};

TEST_F(BrowserRequery, ACameraFilterRequeriesAtMostOnceASecondWhileIndexingAndNoFilterNever)
{
    const int files = 150;
    const std::string dir = test_make_dir("indexing");
    for (int i = 0; i < files; i++) {
        char name[32];
        snprintf(name, sizeof name, "/p%04d.jpg", i);
        ASSERT_TRUE(test_write_file(dir + name, "x"));
    }
    int step = 0;
    fake_now = 1000;
    _ui_browser_submitted(0);
    ASSERT_EQ(ui_browser_open_folder(app, dir.c_str()), files);
    ASSERT_GT(jobs_pending_kind(JOB_INDEX), 100) << "every photograph waits for its index read";

    /* one photograph's camera is known: the camera list offers it */
    CATALOG_ENTRY known = {};
    ASSERT_EQ(catalog_file_id(app->catalog, (dir + "/p0000.jpg").c_str(), &known.id), 0);
    snprintf(known.make, sizeof known.make, "Maker");
    snprintf(known.model, sizeof known.model, "Camera A");
    ASSERT_EQ(catalog_put_metadata(app->catalog, &known), 0);
    ui_browser_load_cameras(app);
    const int camera = ui_browser_filter_widget(4);
    ASSERT_EQ(q_gui_combobox_get_count(app->gui, camera), 2);
    ASSERT_STREQ(q_gui_combobox_get_item_text(app->gui, camera, 1), "Camera A");
    q_gui_combobox_set_selected(app->gui, camera, 1);
    ui_browser_refresh(app);
    EXPECT_EQ(ui_browser_count(), 1);

    /* 40 results over 4 s of the clock: a query about every second, never
     * two within one */
    std::vector<double> when = index_and_tick(40, step);
    ASSERT_GT(jobs_pending_kind(JOB_INDEX), 0) << "indexing must still run";
    ASSERT_GE(when.size(), 3u) << "the grid must follow the index while it runs";
    EXPECT_LE(when.size(), 4u);
    for (size_t i = 1; i < when.size(); i++) EXPECT_GE(when[i] - when[i - 1], 1.0 - 1e-9) << i;

    /* no filter on camera facts: results change nothing the grid shows,
     * so it never queries again, not even when indexing ends */
    q_gui_combobox_set_selected(app->gui, camera, 0);
    ui_browser_refresh(app);
    ASSERT_EQ(ui_browser_count(), files);
    when = index_and_tick(40, step);
    EXPECT_TRUE(when.empty()) << when.size() << " queries";
    const int before = _ui_browser_refresh_calls();
    gate_release(1L << 20);
    for (int left = _ui_browser_submitted(2) - taken; left > 0; left--) {
        ASSERT_TRUE(take_index_result()) << left << " index results never came";
        taken++;
        fake_now = 1000 + 0.1 * ++step;
        ui_browser_tick(app);
    }
    ASSERT_EQ(jobs_pending_kind(JOB_INDEX), 0);
    fake_now += 5;
    ui_browser_tick(app);
    EXPECT_EQ(_ui_browser_refresh_calls(), before);
}

} // namespace
