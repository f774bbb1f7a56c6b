/* The adjustment panel's refresh: every widget of the built panel set from
 * the open edit (seventy sliders and their labels, the combos, wheels and
 * curve), as after every job result the develop view takes. The panel is
 * built in a GUI context without a display over the built-in font; the
 * open photograph is a small PNG in a temporary folder. The target is at
 * most 5 ms a refresh. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <cstdlib>
#include <string>

#include "app/app_state.h"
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
    app->settings.panel_sections = (1 << 15) - 1;
    const int host = q_gui_add_window(app->gui, "main", 0, 0, 1280, 800);
    const int photo = q_gui_add_window(app->gui, "photograph", 0, 0, 900, 800);
    ui_develop_init(app, photo);
    ui_adjust_build(app, host);
    ui_adjust_show(app, 1);
    ui_adjust_layout(app, 900, 0, 380, 800);
    char tmpl[] = "/tmp/velt-bench-adjust-XXXXXX";
    std::string path = std::string(mkdtemp(tmpl) ? tmpl : "/tmp") + "/plain.png";
    ALLEGRO_BITMAP *bmp = al_create_bitmap(64, 48);
    al_set_target_bitmap(bmp);
    al_clear_to_color(al_map_rgb(120, 90, 60));
    al_save_bitmap(path.c_str(), bmp);
    al_destroy_bitmap(bmp);
    ui_develop_open(app, path.c_str());
    return app;
}

void BM_AdjustRefresh(benchmark::State &state)
{
    APP_STATE *app = setup();
    if (!ui_develop_edit()) {
        state.SkipWithError("no photograph opened");
        return;
    }
    for (auto _ : state) ui_adjust_refresh(app);
}
BENCHMARK(BM_AdjustRefresh)->Unit(benchmark::kMillisecond);

} // namespace
