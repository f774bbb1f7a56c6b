/* The Help window's keys page at its fullest: every one of the 96 actions
 * bound to two keys of the longest names, and 256 develop keys of presets
 * whose 72-byte names hold characters the table cells escape, each with
 * two keys, built into its 64 KiB text and escaped as showing the page
 * does it (build_keys_page). No window or display is needed. The target
 * is at most 5 ms a page; the page's length is reported beside it. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "input/shortcut.h"
#include "ui/ui_help.h"

namespace {

APP_STATE *setup()
{
    static APP_STATE *app = nullptr;
    if (app) return app;
    al_init();
    APP_OPTIONS options;
    options_defaults(&options);
    app = app_state_new(&options);
    SHORTCUTS *keys = &app->shortcuts;
    const SHORTCUT_BINDING longest = {ALLEGRO_KEY_SEMICOLON2, 7, ALLEGRO_KEY_PAD_ENTER, 7};
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) keys->bindings[i] = longest;
    keys->develop_count = SHORTCUT_DEVELOP_MAX;
    for (int i = 0; i < SHORTCUT_DEVELOP_MAX; i++) {
        SHORTCUT_DEVELOP *d = &keys->develop[i];
        snprintf(d->id, sizeof d->id,
                 "preset:%03d a long | name with *stars* and `ticks` that fills the whole id _____", i);
        d->binding = longest;
    }
    return app;
}

void BM_HelpKeysPage(benchmark::State &state)
{
    APP_STATE *app = setup();
    size_t length = 0;
    for (auto _ : state) {
        char *page = build_keys_page(app);
        if (!page) {
            state.SkipWithError("the keys page could not be allocated");
            return;
        }
        length = strlen(page);
        benchmark::DoNotOptimize(page);
        free(page);
    }
    state.counters["page_bytes"] = (double)length;
    state.counters["target_ms"] = 5;
}
BENCHMARK(BM_HelpKeysPage)->Unit(benchmark::kMillisecond);

} // namespace
