/* A paste of every adjustment onto 2000 photographs shown in the grid (the
 * all-shown paste): each photograph's sidecar read, changed and written
 * back whole and synced to the disk, one after another on the UI thread.
 * The photographs are names in a temporary folder, each with a sidecar
 * holding its own edit and a title; the grid is filled without a window.
 * The target is at most 5 s for the 2000 on two cores. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/task.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "meta/meta.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"

namespace {

constexpr int PHOTOGRAPHS = 2000;

APP_STATE *setup()
{
    static APP_STATE *app = nullptr;
    if (app) return app;
    al_init();
    task_init();
    APP_OPTIONS options;
    options_defaults(&options);
    app = app_state_new(&options);
    char folder[] = "/tmp/velt-bench-paste-XXXXXX";
    if (!mkdtemp(folder)) return nullptr;
    std::vector<CATALOG_ENTRY> entries(PHOTOGRAPHS);
    EDIT_PARAMS *edit = new EDIT_PARAMS;
    PHOTO_META *meta = new PHOTO_META;
    for (int i = 0; i < PHOTOGRAPHS; i++) {
        CATALOG_ENTRY &e = entries[(size_t)i];
        memset(&e, 0, sizeof e);
        e.id = i + 1;
        snprintf(e.path, sizeof e.path, "%s/IMG_%04d.CR2", folder, i);
        edit_params_init(edit);
        edit->exposure = 0.01f * (float)i;
        edit->temperature = 5000;
        meta_clear(meta);
        snprintf(meta->title, sizeof meta->title, "frame %d", i);
        sidecar_write(e.path, edit, meta);
    }
    delete meta;
    delete edit;
    ui_browser_show_entries(entries.data(), PHOTOGRAPHS);
    ui_browser_choose(app, 0, 0, 0);
    return app;
}

void BM_PasteOntoEveryShown(benchmark::State &state)
{
    APP_STATE *app = setup();
    if (!app || !ui_browser_copy_all_settings(app)) {
        state.SkipWithError("the photographs could not be made");
        return;
    }
    int written = 0;
    for (auto _ : state) written = ui_browser_paste_settings(app, 1);
    if (written != PHOTOGRAPHS) state.SkipWithError("not every photograph was written");
    state.counters["photographs"] = written;
}
BENCHMARK(BM_PasteOntoEveryShown)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
