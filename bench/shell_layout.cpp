/* The main window's per-event work: a whole layout of the shell (every
 * window, column, divider and label placed for a 1280 x 800 display) and
 * the pointer's shape after one mouse motion over the photograph, with the
 * shell built as the program builds it. Budgets: a layout within 0.2 ms,
 * a motion within 20 us. Needs an X display (run it under Xvfb):
 *
 *   DISPLAY=:1 build/bench/bench/bench_shell_layout
 *
 * The time of one iteration is the time of one layout or one motion. */
#include <benchmark/benchmark.h>

#include "bench_display.h"

namespace {

struct Env {
    APP_STATE *app = nullptr;
    bool ok = false;
    Env()
    {
        app = bench_shell_open();
        ok = app != nullptr;
    }
};

Env &env()
{
    static Env e;
    return e;
}

void BM_ShellLayout(benchmark::State &state)
{
    Env &e = env();
    if (!e.ok) {
        state.SkipWithError("no display or the shell was not built");
        return;
    }
    int n = 0;
    for (auto _ : state) {
        /* the folds change as they do when a column is folded */
        e.app->settings.fold_panel = n++ & 1;
        ui_shell_layout(e.app);
        benchmark::ClobberMemory();
    }
    e.app->settings.fold_panel = 0;
}
BENCHMARK(BM_ShellLayout)->Unit(benchmark::kMicrosecond);

void BM_ShellPointer(benchmark::State &state)
{
    Env &e = env();
    if (!e.ok) {
        state.SkipWithError("no display or the shell was not built");
        return;
    }
    ui_shell_layout(e.app);
    ALLEGRO_EVENT motion = {};
    motion.type = ALLEGRO_EVENT_MOUSE_AXES;
    motion.mouse.display = e.app->display;
    int x = 450;
    for (auto _ : state) {
        motion.mouse.x = x;
        motion.mouse.y = 400;
        motion.mouse.dx = 1;
        x = x < 950 ? x + 1 : 450;
        ui_shell_update_pointer(e.app, &motion);
    }
}
BENCHMARK(BM_ShellPointer)->Unit(benchmark::kMicrosecond);

} // namespace
