/* The Timelapse dialog's summary over 2000 chosen photographs, as every
 * keystroke in one of its fields recomputes it (the fields read, the video
 * size, the plan of singles and series, both lines written). Budget: 5 ms
 * a keystroke. Needs an X display (run it under Xvfb) and ffmpeg on the
 * PATH (the codec list is read once, at show):
 *
 *   DISPLAY=:1 build/bench/bench/bench_timelapse_summary
 *
 * The time of one iteration is the time of one keystroke's summary. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_display.h"
#include "catalog/catalog.h"
#include "ui/ui_browser.h"
#include "ui/ui_timelapse.h"

namespace {

#define PHOTOS 2000

struct Env {
    APP_STATE *app = nullptr;
    bool ok = false;
    Env()
    {
        ALLEGRO_DISPLAY *display = bench_display_open(ALLEGRO_WINDOWED);
        if (!display) return;
        app = bench_app_open(display, al_create_builtin_font());
        if (!app || ui_timelapse_build(app) != 0) return;
        /* bursts of 20 frames a second apart, bursts a minute apart */
        std::vector<CATALOG_ENTRY> entries(PHOTOS);
        for (int i = 0; i < PHOTOS; i++) {
            memset(&entries[i], 0, sizeof entries[i]);
            entries[i].id = i + 1;
            snprintf(entries[i].path, sizeof entries[i].path, "/photos/f%05d.jpg", i);
            entries[i].captured = 1600000000 + (i / 20) * 60 + i % 20;
            entries[i].width = 6000;
            entries[i].height = 4000;
        }
        if (ui_browser_show_entries(entries.data(), PHOTOS) != 0) return;
        for (int i = 0; i < PHOTOS; i++) ui_browser_choose(app, i, i > 0, 0);
        ui_timelapse_show(app);
        ok = ui_timelapse_is_open(app);
    }
};

Env &env()
{
    static Env e;
    return e;
}

void BM_TimelapseSummary(benchmark::State &state)
{
    Env &e = env();
    if (!e.ok) {
        state.SkipWithError("no display, or the dialog did not open");
        return;
    }
    const int field = ui_timelapse_widget(4); /* series of at least */
    int n = 0;
    for (auto _ : state) {
        q_gui_textarea_set_text(e.app->gui, field, (n++ & 1) ? "5" : "7");
        ui_timelapse_refresh(e.app);
    }
    state.SetLabel(q_gui_label_get_text(e.app->gui, ui_timelapse_widget(1)));
}
BENCHMARK(BM_TimelapseSummary)->Unit(benchmark::kMillisecond);

} // namespace
