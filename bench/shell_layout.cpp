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

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>

#include "app/app_state.h"
#include "app/velt_fonts.h"
#include "q_gui.h"
#include "ui/ui_shell.h"
#include "ui/ui_theme.h"

namespace {

struct Env {
    APP_STATE *app = nullptr;
    bool ok = false;
    Env()
    {
        if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon()) return;
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        ALLEGRO_DISPLAY *display = al_create_display(1280, 800);
        ALLEGRO_FONT *font = velt_font_at(VELT_FONT_BASE_PX);
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        if (!display || !font || !app) return;
        app->display = display;
        app->gui = q_gui_new_ctx(font);
        q_gui_set_display(app->gui, display);
        ui_theme_apply(app->gui, nullptr);
        ok = ui_shell_build(app) == 0;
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
