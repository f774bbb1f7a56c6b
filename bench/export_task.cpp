/* Exports started from the interface against the export of one photograph
 * called directly, and the Tasks window's refresh.
 *
 * BM_ExportOneDirect: 20 JPEG exports of the Canon PowerShot S40 RAW of
 * the shared test data, one export_one call after another, with the
 * demosaic every export batch takes from the job system (the settings'
 * export demosaic, AMaZE by default), so that both sides do the same work.
 * BM_ExportThroughTask: the same 20 exports as the Export dialog runs them:
 * an Export task with its batch open, 20 items, the scheduler ticked and
 * each result counted on its task and freed, as the event loop does. The
 * goal: at most 5 % slower than the direct calls. One untimed export
 * before either is measured pays the process's first-time costs, so that
 * they fall on neither side.
 * BM_TasksWindowRefresh64: one refresh of the Tasks window's rows with 64
 * tasks in the list (running, paused, stopped, queued); the goal: at most
 * 2 ms. Needs an X display (run it under Xvfb).
 *
 *   DISPLAY=:1 build/bench/bench/bench_export_task --benchmark_repetitions=3
 *
 * VELT_SHARED_DATA names the shared test data (default ../shared/data
 * beside the checkout). */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/task.h"
#include "app/velt_jobs.h"
#include "bench_display.h"
#include "export/export.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks.h"

namespace {

#define EXPORTS 20

std::string crw_path(void)
{
    const char *shared = getenv("VELT_SHARED_DATA");
    std::string base = shared && shared[0] ? shared : "../shared/data";
    return base + "/raw/canon-powershot-s40.crw";
}

struct Env {
    APP_STATE *app = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    bool jobs = false, gui = false;
    std::string out;
    Env()
    {
        if (!al_init()) return;
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        char dir[] = "/tmp/velt-bench-export-XXXXXX";
        if (!app || !mkdtemp(dir)) return;
        out = dir;
        task_init();
        task_set_start_callback(start_task_item, app);
        task_set_removed_hook(jobs_export_close);
        queue = al_create_event_queue();
        const long cores = sysconf(_SC_NPROCESSORS_ONLN);
        if (queue && jobs_init(cores > 1 ? (int)cores : 1, 2) == 0) {
            al_register_event_source(queue, jobs_event_source());
            jobs = true;
        }
        /* as start-up does: every batch copies the export demosaic */
        jobs_set_demosaic(app->settings.demosaic_view, app->settings.demosaic_export);
        warm_up();
        ALLEGRO_DISPLAY *display = bench_display_open(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        if (!display || bench_app_attach(app, display, velt_font_at(VELT_FONT_BASE_PX)) != 0) return;
        gui = ui_confirm_build(app) == 0 && ui_tasks_build(app) == 0;
    }
    void settings(EXPORT_SETTINGS *s) const
    {
        export_settings_defaults(s);
        s->format = EXPORT_FORMAT_JPEG;
        s->overwrite = 1;
        if (app) s->demosaic = (uint32_t)app->settings.demosaic_export;
        snprintf(s->folder, sizeof s->folder, "%s", out.c_str());
    }
    /* One export outside the measures: the first one in a process also
     * loads what later ones find ready. */
    void warm_up(void) const
    {
        EXPORT_SETTINGS s;
        settings(&s);
        export_one(crw_path().c_str(), nullptr, &s, 1, 1, -1, 0, nullptr, nullptr, 0);
    }
};

Env &env()
{
    static Env e;
    return e;
}

void BM_ExportOneDirect(benchmark::State &state)
{
    Env &e = env();
    const std::string crw = crw_path();
    struct stat st;
    if (stat(crw.c_str(), &st) != 0) {
        state.SkipWithError("the S40 RAW of the shared test data is not there (set VELT_SHARED_DATA)");
        return;
    }
    EXPORT_SETTINGS s;
    e.settings(&s);
    for (auto _ : state) {
        for (int i = 1; i <= EXPORTS; i++)
            if (export_one(crw.c_str(), nullptr, &s, i, EXPORTS, -1, 0, nullptr, nullptr, 0) != 0) {
                state.SkipWithError("export_one failed");
                return;
            }
    }
    state.SetItemsProcessed(state.iterations() * EXPORTS);
}
BENCHMARK(BM_ExportOneDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_ExportThroughTask(benchmark::State &state)
{
    Env &e = env();
    const std::string crw = crw_path();
    struct stat st;
    if (!e.jobs || stat(crw.c_str(), &st) != 0) {
        state.SkipWithError("no job pools, or the S40 RAW is not there (set VELT_SHARED_DATA)");
        return;
    }
    EXPORT_SETTINGS s;
    e.settings(&s);
    for (auto _ : state) {
        const int32_t task = task_create(TASK_EXPORT, "JPEG into bench");
        if (task <= 0 || jobs_export_open(task, &s, task_cancel_word(task)) != 0) {
            state.SkipWithError("the export task could not be opened");
            return;
        }
        jobs_batch_set_progress(task, task_progress_word(task));
        for (int i = 0; i < EXPORTS; i++) task_add_file(task, crw.c_str(), nullptr);
        task_start(task);
        int failed = 0;
        for (;;) {
            task_tick();
            TASK_INFO info;
            if (task_info(task, &info) != 0 || info.state == TASK_FINISHED || info.state == TASK_STOPPED) {
                failed = info.failed;
                break;
            }
            ALLEGRO_EVENT event;
            if (!al_wait_for_event_timed(e.queue, &event, 0.005f)) continue;
            JOB_RESULT *r = jobs_result_of_event(&event);
            if (!r) continue;
            task_item_done(r->task, r->ok);
            jobs_result_free(&r);
        }
        task_remove_finished();
        if (failed) {
            state.SkipWithError("an export of the task failed");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * EXPORTS);
}
BENCHMARK(BM_ExportThroughTask)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TasksWindowRefresh64(benchmark::State &state)
{
    Env &e = env();
    if (!e.gui) {
        state.SkipWithError("no display, or the Tasks window was not built");
        return;
    }
    /* 64 tasks that never run: no start callback while they are made */
    task_set_start_callback(nullptr, nullptr);
    int32_t ids[64];
    for (int i = 0; i < 64; i++) {
        char title[64];
        snprintf(title, sizeof title, "JPEG into a folder with a long name, number %d", i);
        ids[i] = task_create(i % 8 == 7 ? TASK_GALLERY : TASK_EXPORT, title);
        for (int n = 0; n < 40; n++) task_add_file(ids[i], "/some/photograph.CR3", nullptr);
        if (i % 4 == 0) task_start(ids[i]);
        if (i % 4 == 1) {
            task_start(ids[i]);
            task_pause(ids[i]);
        }
        if (i % 4 == 2) task_stop(ids[i]);
    }
    ui_tasks_show(e.app);
    for (auto _ : state) {
        ui_tasks_refresh_rows(e.app);
        benchmark::ClobberMemory();
    }
    for (int32_t id : ids) task_stop(id);
    task_remove_finished();
    ui_tasks_hide(e.app);
    task_set_start_callback(start_task_item, e.app);
}
BENCHMARK(BM_TasksWindowRefresh64)->Unit(benchmark::kMicrosecond);

} // namespace
