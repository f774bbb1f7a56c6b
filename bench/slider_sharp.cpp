/* From a slider change to the sharp render shown, on the Canon PowerShot
 * S40 CRW of the shared test data: the exposure of the open photograph
 * changes through the change path, and the loop's work (the pools, the
 * develop view's idle turn, its quick render, the job results) runs until
 * the view wants no render any more. The budget is the quiet time of
 * 0.25 s plus at most 0.4 s of job with two workers; run it held to two
 * processors (taskset -c 0,1). The counter job_s is the time beyond the
 * quiet time. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <string>

#include "app/app_options.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "edit/edit_params.h"
#include "ui/ui_develop.h"

namespace {

#define QUIET_S 0.25

struct Setup {
    APP_STATE *app = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
};

Setup *setup()
{
    static Setup s;
    if (s.app) return &s;
    al_init();
    APP_OPTIONS options;
    options_defaults(&options);
    s.app = app_state_new(&options);
    s.app->settings.lens_auto_new = 0;
    s.queue = al_create_event_queue();
    s.app->queue = s.queue;
    jobs_dispatch_set_state(s.app);
    return &s;
}

/* The loop's work until the photograph is developed and the view idle;
 * false after 30 s. */
bool until_idle(Setup *s)
{
    const double end = al_get_time() + 30.0;
    while (al_get_time() < end) {
        jobs_refresh_pools();
        ui_develop_tick(s->app);
        ui_develop_quick_render();
        if (ui_develop_state() == 2 && ui_develop_idle()) return true;
        ALLEGRO_EVENT event;
        if (al_wait_for_event_timed(s->queue, &event, 0.002f) && event.type == JOB_EVENT_TYPE)
            handle_job_result(s->app, &event);
    }
    return false;
}

void BM_SliderToSharpRender(benchmark::State &state)
{
    Setup *s = setup();
    const std::string crw = std::string(BENCH_SHARED_DATA) + "/raw/canon-powershot-s40.crw";
    if (jobs_init(2, 1) != 0) {
        state.SkipWithError("the job pools did not start");
        return;
    }
    if (ALLEGRO_EVENT_SOURCE *results = jobs_event_source()) al_register_event_source(s->queue, results);
    if (ui_develop_open(s->app, crw.c_str()) != 0 || !until_idle(s)) {
        state.SkipWithError(("cannot open " + crw).c_str());
        jobs_shutdown(s->queue);
        return;
    }
    EDIT_PARAMS edit = *ui_develop_edit();
    double total = 0;
    int n = 0;
    for (auto _ : state) {
        edit.exposure = edit.exposure > 0.5f ? 0.0f : edit.exposure + 0.1f;
        const double t0 = al_get_time();
        ui_develop_change(s->app, &edit, 1);
        if (!until_idle(s)) state.SkipWithError("the sharp render never came");
        total += al_get_time() - t0;
        n++;
    }
    if (n) state.counters["job_s"] = total / n - QUIET_S;
    ui_develop_close(s->app);
    jobs_shutdown(s->queue);
    ui_develop_free_retired();
}
BENCHMARK(BM_SliderToSharpRender)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(8);

} // namespace
