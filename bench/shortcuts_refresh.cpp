/* The Shortcuts window's refresh of its fullest tab: the Develop tab at its
 * 512 rows (every slider's up, down and reset keys, every section's key,
 * then one row per develop preset, of which a scratch settings folder
 * holds 400, so the list is cut at 512), as choosing the tab runs it:
 * the rows listed again (the presets folder read), the twelve visible rows
 * and the scrollbar set. The window is built in a GUI context without a
 * display over the built-in font, beside the adjustment panel whose
 * sliders it lists. The target is at most 2 ms a refresh. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_image.h>
#include <allegro5/allegro_primitives.h>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "preset/preset.h"
#include "q_gui.h"
#include "ui/ui_adjust.h"
#include "ui/ui_develop.h"
#include "ui/ui_shortcuts.h"

namespace {

const int PRESETS = 400;
const int DEVELOP_TAB = 3;

APP_STATE *setup()
{
    static APP_STATE *app = nullptr;
    if (app) return app;
    char tmpl[] = "/tmp/velt-bench-shortcuts-XXXXXX";
    const std::string home = mkdtemp(tmpl) ? tmpl : "/tmp";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    al_set_app_name("veltrano");
    al_init();
    al_init_font_addon();
    al_init_image_addon();
    al_init_primitives_addon();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    for (int i = 0; i < PRESETS; i++) {
        char name[32];
        snprintf(name, sizeof name, "Look %03d", i);
        preset_save(name, &edit);
    }
    APP_OPTIONS options;
    options_defaults(&options);
    app = app_state_new(&options);
    app->font = al_create_builtin_font();
    app->gui = q_gui_new_ctx(app->font);
    const int host = q_gui_add_window(app->gui, "main", 0, 0, 1280, 800);
    const int photo = q_gui_add_window(app->gui, "photograph", 0, 0, 900, 800);
    ui_develop_init(app, photo);
    ui_adjust_build(app, host);
    ui_shortcuts_build(app);
    ui_shortcuts_show(app);
    return app;
}

void BM_ShortcutsDevelopTab(benchmark::State &state)
{
    APP_STATE *app = setup();
    ui_shortcuts_select_tab(app, DEVELOP_TAB);
    if (ui_shortcuts_row_count() != SHORTCUTS_ROWS_MAX) {
        state.SkipWithError(("the Develop tab has " + std::to_string(ui_shortcuts_row_count()) + " rows, not 512").c_str());
        return;
    }
    for (auto _ : state) ui_shortcuts_select_tab(app, DEVELOP_TAB);
    state.counters["rows"] = ui_shortcuts_row_count();
    state.counters["target_ms"] = 2;
}
BENCHMARK(BM_ShortcutsDevelopTab)->Unit(benchmark::kMillisecond);

} // namespace
