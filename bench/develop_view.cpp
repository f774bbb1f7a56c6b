/* The develop view's interactive costs: a quick render of the reduced
 * preview (long edge 1280) on the calling thread with a neutral, a typical
 * and a heavy edit, a reopening served from the kept photographs, the
 * opening of a generated 24-megapixel DNG to a developed picture, the
 * before bitmap of the comparison built from that photograph's half-size
 * base, and one slider step through the change path (without its render). The
 * photographs are DNGs written by the tests' DNG writer into a temporary
 * folder; edits reach the view through their sidecars, as they do in use.
 * The job pools run, so renders that follow go to the loupe workers. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "dng_writer.h"
#include "edit/edit_params.h"
#include "sidecar/sidecar.h"
#include "ui/ui_develop.h"

namespace {

struct Setup {
    APP_STATE *app = nullptr;
    std::string dir;
    std::string photo[3]; /* 12 MP: neutral, typical, heavy edit */
    std::string big;      /* 24 MP */
};

void make_edit(int kind, EDIT_PARAMS *e)
{
    edit_params_init(e);
    if (kind == 0) return;
    /* the typical and heavy edits of the edit-develop benchmark */
    e->exposure = 0.5f;
    e->highlight_recovery = 40;
    e->fill_light = 20;
    e->contrast = 20;
    e->saturation = 10;
    e->vibrance = 25;
    e->noise_chroma = 25;
    e->noise_luminance = 20;
    e->sharpen_amount = 60;
    if (kind == 1) return;
    for (int i = 0; i < 9; i++) e->toneeq[i] = 0.2f * (float)(i % 3) - 0.2f;
    e->tone_mapper = 2;
    e->clarity = 30;
    e->noise_luminance = 60;
    e->noise_impulse = 30;
}

Setup *setup()
{
    static Setup s;
    if (s.app) return &s;
    al_init();
    char tmpl[] = "/tmp/velt-bench-view-XXXXXX";
    s.dir = mkdtemp(tmpl) ? tmpl : "/tmp";
    TEST_DNG d;
    d.width = 4240;
    d.height = 2832;
    for (int i = 0; i < 3; i++) {
        s.photo[i] = s.dir + "/edit" + std::to_string(i) + ".dng";
        test_dng_write(s.photo[i], d);
        EDIT_PARAMS e;
        make_edit(i, &e);
        if (i) sidecar_write_all(s.photo[i].c_str(), &e, nullptr);
    }
    d.width = 6000;
    d.height = 4000;
    s.big = s.dir + "/big.dng";
    test_dng_write(s.big, d);
    APP_OPTIONS options;
    options_defaults(&options);
    s.app = app_state_new(&options);
    s.app->settings.develop_keep = 2;
    s.app->settings.lens_auto_new = 0;
    return &s;
}

/* Opening on the calling thread while no pool runs. */
void open_now(Setup *s, const std::string &path, benchmark::State &state)
{
    if (ui_develop_open(s->app, path.c_str()) != 0 || ui_develop_state() != 2) state.SkipWithError("not developed");
}

/* Without the pools the opening runs on the calling thread: the whole path
 * from the file to a developed picture. */
void BM_Open24MP(benchmark::State &state)
{
    Setup *s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        ui_develop_close(s->app);
        ui_develop_drop_kept();
        state.ResumeTiming();
        open_now(s, s->big, state);
    }
    ui_develop_close(s->app);
    ui_develop_drop_kept();
}
BENCHMARK(BM_Open24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_QuickRender(benchmark::State &state)
{
    Setup *s = setup();
    open_now(s, s->photo[state.range(0)], state);
    for (auto _ : state) ui_develop_render_now(s->app, 1);
    state.counters["ms"] = ui_develop_quick_render_ms();
    ui_develop_close(s->app);
}
BENCHMARK(BM_QuickRender)->Arg(0)->Arg(1)->Arg(2)->ArgNames({"edit"})->Unit(benchmark::kMillisecond)->UseRealTime();

/* Two kept photographs opened in turn; the pools take the render job that
 * follows each reopening (its result is not waited for). */
void BM_KeptReopen(benchmark::State &state)
{
    Setup *s = setup();
    open_now(s, s->photo[0], state);
    open_now(s, s->photo[1], state);
    jobs_init(2, 1);
    int i = 0;
    for (auto _ : state) {
        ui_develop_open(s->app, s->photo[i & 1].c_str());
        i++;
    }
    state.counters["kept"] = ui_develop_last_open_kept();
    jobs_shutdown(nullptr);
    ui_develop_close(s->app);
    ui_develop_free_retired();
}
BENCHMARK(BM_KeptReopen)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The comparison's before image: the half-size base of the 24 MP
 * photograph developed with the before edit and made a bitmap. */
void BM_BeforeBitmap24MP(benchmark::State &state)
{
    Setup *s = setup();
    open_now(s, s->big, state);
    for (auto _ : state)
        if (!_ui_develop_build_before()) state.SkipWithError("no before bitmap");
    ui_develop_close(s->app);
    ui_develop_drop_kept();
}
BENCHMARK(BM_BeforeBitmap24MP)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

/* One step of a slider drag: a changed copy of the open edit through the
 * change path (auto modes, sanitising, the history); the quick render it
 * asks for waits for a draw that never comes here. */
void BM_ChangeStep(benchmark::State &state)
{
    Setup *s = setup();
    open_now(s, s->photo[1], state);
    EDIT_PARAMS *e = (EDIT_PARAMS *)malloc(sizeof *e);
    *e = *ui_develop_edit();
    int i = 0;
    for (auto _ : state) {
        e->exposure = 0.01f * (float)(i++ % 200);
        ui_develop_change(s->app, e, 1);
    }
    free(e);
    ui_develop_close(s->app);
}
BENCHMARK(BM_ChangeStep)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace
