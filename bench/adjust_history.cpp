/* The History list of the adjustment panel while a slider is dragged: the
 * open photograph's history full (64 entries), each frame of the drag
 * replaces the newest entry and the list is rebuilt - every entry hashed
 * whole (MurmurHash3 of its 92,216 bytes), only the changed one described
 * again. The panel is built in a GUI context without a display over the
 * built-in font; the photograph is a small PNG in a temporary folder. The
 * target is at most 5 ms a frame. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <cstdlib>
#include <string>

#include "app/app_state.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "q_gui.h"
#include "ui/ui_adjust.h"
#include "ui/ui_develop.h"

namespace {

APP_STATE *setup()
{
    static APP_STATE *app = nullptr;
    if (app) return app;
    al_init();
    al_init_font_addon();
    al_init_image_addon();
    al_init_primitives_addon();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    APP_OPTIONS options;
    options_defaults(&options);
    app = app_state_new(&options);
    app->font = al_create_builtin_font();
    app->gui = q_gui_new_ctx(app->font);
    app->settings.panel_sections = 1 << 12; /* History */
    const int host = q_gui_add_window(app->gui, "main", 0, 0, 1280, 800);
    const int photo = q_gui_add_window(app->gui, "photograph", 0, 0, 900, 800);
    ui_develop_init(app, photo);
    ui_adjust_build(app, host);
    ui_adjust_show(app, 1);
    ui_adjust_layout(app, 900, 0, 380, 800);
    char tmpl[] = "/tmp/velt-bench-history-XXXXXX";
    std::string path = std::string(mkdtemp(tmpl) ? tmpl : "/tmp") + "/plain.png";
    ALLEGRO_BITMAP *bmp = al_create_bitmap(64, 48);
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(120, 90, 60));
    al_save_bitmap(path.c_str(), bmp);
    al_destroy_bitmap(bmp);
    ui_develop_open(app, path.c_str());
    /* 70 separate changes: the history keeps its last 64 */
    for (int i = 0; i < 70 && ui_develop_edit(); i++) {
        EDIT_PARAMS *copy = new EDIT_PARAMS(*ui_develop_edit());
        copy->contrast = (float)(i % 2 ? i : -i);
        ui_develop_apply(app, copy, 0);
        delete copy;
    }
    ui_adjust_refresh_history(app);
    return app;
}

void BM_HistoryDragFrame(benchmark::State &state)
{
    APP_STATE *app = setup();
    if (edit_history_count(ui_develop_history()) != 64) {
        state.SkipWithError("the history is not full");
        return;
    }
    float exposure = 0;
    for (auto _ : state) {
        EDIT_PARAMS *copy = new EDIT_PARAMS(*ui_develop_edit());
        exposure = exposure > 3 ? 0 : exposure + 0.01f;
        copy->exposure = exposure;
        ui_develop_apply(app, copy, 5); /* one drag: the newest entry replaced */
        delete copy;
        ui_adjust_refresh_history(app);
    }
}
BENCHMARK(BM_HistoryDragFrame)->Unit(benchmark::kMillisecond);

} // namespace
