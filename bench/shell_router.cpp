/* The router's cost per event and marking many chosen photographs, with
 * the shell built as the program builds it. Budgets: 10,000 mixed events
 * (mouse motions over the grid and the photograph, presses and releases
 * off every widget, key characters that are and are not bindings) through
 * ui_shell_handle_event at most 20 us each; a rating set on 2000 chosen
 * photographs (one catalog transaction) within 0.5 s. Needs an X display
 * (run it under Xvfb):
 *
 *   DISPLAY=:1 build/bench/bench/bench_shell_router
 *
 * One iteration of BM_RouterMixedEvents is 10,000 events; of
 * BM_MarkTwoThousandChosen one mark of 2000 photographs. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_display.h"
#include "catalog/catalog.h"
#include "ui/ui_browser.h"

namespace {

struct Env {
    APP_STATE *app = nullptr;
    bool ok = false;
    std::string folder;
    Env()
    {
        app = bench_shell_open();
        if (!app) return;
        ui_shell_layout(app);
        ok = true;
        char dir[] = "/tmp/velt-bench-router.XXXXXX";
        if (ok && mkdtemp(dir)) {
            folder = dir;
            app->catalog = catalog_open((folder + "/catalog.db").c_str(), nullptr);
        }
        ok = ok && app->catalog;
    }
    ~Env()
    {
        if (app && app->catalog) catalog_close(&app->catalog);
        if (!folder.empty()) {
            for (const char *f : {"/catalog.db", "/catalog.db-wal", "/catalog.db-shm"}) unlink((folder + f).c_str());
            rmdir(folder.c_str());
        }
    }
    /* n photographs recorded and shown, all chosen. */
    bool show(int n)
    {
        int64_t fid = 0;
        if (catalog_folder_id(app->catalog, "/bench", &fid) != 0) return false;
        std::vector<CATALOG_ENTRY> entries((size_t)n);
        catalog_begin(app->catalog);
        for (int i = 0; i < n; i++) {
            CATALOG_ENTRY &e = entries[(size_t)i];
            memset(&e, 0, sizeof e);
            e.folder_id = fid;
            snprintf(e.name, sizeof e.name, "p%05d.cr2", i);
            snprintf(e.path, sizeof e.path, "/bench/p%05d.cr2", i);
            catalog_put(app->catalog, &e);
        }
        catalog_commit(app->catalog);
        if (ui_browser_show_entries(entries.data(), n) != 0) return false;
        ui_browser_choose_all(app, 1);
        return ui_browser_chosen_count() == n;
    }
};

Env &env()
{
    static Env e;
    return e;
}

ALLEGRO_EVENT mouse(APP_STATE *app, unsigned type, int x, int y)
{
    ALLEGRO_EVENT e = {};
    e.type = type;
    e.mouse.x = x;
    e.mouse.y = y;
    e.mouse.dx = 1;
    e.mouse.button = 1;
    e.mouse.display = app->display;
    return e;
}

ALLEGRO_EVENT key(int code, unsigned mods)
{
    ALLEGRO_EVENT e = {};
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = code;
    e.keyboard.modifiers = mods;
    return e;
}

void BM_RouterMixedEvents(benchmark::State &state)
{
    Env &e = env();
    if (!e.ok || !e.show(200)) {
        state.SkipWithError("no display, no shell or no catalog");
        return;
    }
    APP_STATE *app = e.app;
    /* what reaches the router while someone works: mostly motions, some
     * presses, keys that move the cursor and keys that are no binding */
    std::vector<ALLEGRO_EVENT> mix;
    for (int i = 0; i < 10000; i++) {
        const int k = i % 20;
        if (k < 14)
            mix.push_back(mouse(app, ALLEGRO_EVENT_MOUSE_AXES, 100 + (i * 7) % 1000, 200 + (i * 3) % 400));
        else if (k == 14)
            mix.push_back(mouse(app, ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 700, 790));
        else if (k == 15)
            mix.push_back(mouse(app, ALLEGRO_EVENT_MOUSE_BUTTON_UP, 700, 790));
        else if (k == 16)
            mix.push_back(key(ALLEGRO_KEY_RIGHT, 0));
        else if (k == 17)
            mix.push_back(key(ALLEGRO_KEY_LEFT, 0));
        else if (k == 18)
            mix.push_back(key(ALLEGRO_KEY_F7, 0));
        else
            mix.push_back(key(ALLEGRO_KEY_K, ALLEGRO_KEYMOD_ALT));
    }
    app->view = 0;
    for (auto _ : state) {
        int taken = 0;
        for (const ALLEGRO_EVENT &ev : mix) taken += ui_shell_handle_event(app, &ev);
        benchmark::DoNotOptimize(taken);
    }
    state.counters["us_per_event"] =
        benchmark::Counter(10000.0 * (double)state.iterations(), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    ui_browser_show_entries(nullptr, 0);
}
BENCHMARK(BM_RouterMixedEvents)->Unit(benchmark::kMillisecond);

void BM_MarkTwoThousandChosen(benchmark::State &state)
{
    Env &e = env();
    if (!e.ok || !e.show(2000)) {
        state.SkipWithError("no display, no shell or no catalog");
        return;
    }
    int rating = 0;
    for (auto _ : state) {
        rating = rating % 5 + 1;
        const int done = ui_browser_mark_chosen(e.app, rating, -1, UI_BROWSER_KEEP_FLAG);
        if (done != 2000) state.SkipWithError("not every photograph was marked");
    }
    ui_browser_show_entries(nullptr, 0);
}
BENCHMARK(BM_MarkTwoThousandChosen)->Unit(benchmark::kMillisecond);

} // namespace
