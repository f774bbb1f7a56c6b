/* Marks and culling of a large selection: 2000 chosen frames rated from the
 * grid menu (every mark of the command in one catalog transaction), against
 * the same ratings written one statement, and so one transaction, per row;
 * and the cull window's work once 2000 measures are in: the grouping and
 * the lines of its list. Targets: 2000 marks under 0.5 s, the window's
 * grouping of 2000 under 0.2 s. The catalog lives in a temporary folder. */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/app_options.h"
#include "app/app_state.h"
#include "catalog/catalog.h"
#include "cull/cull.h"
#include "q_list.h"
#include "ui/ui_browser.h"
#include "ui/ui_cull.h"

namespace {

constexpr int FRAMES = 2000;

struct Library {
    std::string dir;
    APP_STATE *app = nullptr;
    std::vector<CATALOG_ENTRY> entries;
};

/* A catalog of FRAMES rows in one folder, shown in the grid and all chosen. */
Library *library(void)
{
    static Library lib;
    if (lib.app) return &lib;
    char tmpl[] = "/tmp/velt-bench-marks-XXXXXX";
    if (!mkdtemp(tmpl)) return nullptr;
    lib.dir = tmpl;
    std::atexit([] {
        if (lib.app) catalog_close(&lib.app->catalog);
        for (const char *f : {"catalog.db", "catalog.db-wal", "catalog.db-shm"}) {
            char path[256];
            snprintf(path, sizeof path, "%s/%s", lib.dir.c_str(), f);
            unlink(path);
        }
        rmdir(lib.dir.c_str());
    });
    APP_OPTIONS options;
    options_defaults(&options);
    lib.app = app_state_new(&options);
    int code = 0;
    lib.app->catalog = catalog_open((lib.dir + "/catalog.db").c_str(), &code);
    if (!lib.app->catalog) return nullptr;
    lib.app->settings.write_xmp = 0;
    int64_t folder = 0;
    catalog_folder_id(lib.app->catalog, lib.dir.c_str(), &folder);
    catalog_begin(lib.app->catalog);
    for (int i = 0; i < FRAMES; i++) {
        CATALOG_ENTRY e{};
        e.folder_id = folder;
        snprintf(e.name, sizeof e.name, "IMG_%04d.CR3", i);
        e.size = 1000;
        e.mtime = 1700000000;
        catalog_put(lib.app->catalog, &e);
    }
    catalog_commit(lib.app->catalog);
    CATALOG_FILTER f;
    catalog_filter_init(&f);
    f.folder_id = folder;
    LIST *list = new_generic_list(0);
    catalog_query(lib.app->catalog, &f, list);
    for (LIST_NODE *n = list->start; n; n = n->next) lib.entries.push_back(*(const CATALOG_ENTRY *)n->ptr);
    list_destroy(&list);
    ui_browser_show_entries(lib.entries.data(), (int)lib.entries.size());
    ui_browser_choose(lib.app, 0, 0, 0);
    ui_browser_choose(lib.app, (int)lib.entries.size() - 1, 0, 1);
    return &lib;
}

void BM_MarkChosenOneTransaction(benchmark::State &state)
{
    Library *lib = library();
    if (!lib || ui_browser_chosen_count() != FRAMES) {
        state.SkipWithError("no library of 2000 chosen frames");
        return;
    }
    int rating = 0, marked = 0;
    for (auto _ : state) marked = ui_browser_mark_chosen(lib->app, (rating++ % 5) + 1, -1, UI_BROWSER_KEEP_FLAG);
    state.counters["marked"] = marked;
}
BENCHMARK(BM_MarkChosenOneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MarkRowsOneTransactionEach(benchmark::State &state)
{
    Library *lib = library();
    if (!lib) {
        state.SkipWithError("no library");
        return;
    }
    int rating = 0;
    for (auto _ : state) {
        const int r = (rating++ % 5) + 1;
        for (const CATALOG_ENTRY &e : lib->entries) catalog_set_rating(lib->app->catalog, e.id, r);
    }
}
BENCHMARK(BM_MarkRowsOneTransactionEach)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

/* FRAMES measures: bursts of four a second apart, the third of each soft. */
std::vector<CULL_ITEM> measured(void)
{
    std::vector<CULL_ITEM> items((size_t)FRAMES);
    uint64_t seed = 0x2545F4914F6CDD1Dull, scene = 0;
    for (size_t i = 0; i < items.size(); i++) {
        CULL_ITEM &it = items[i];
        if (i % 4 == 0) {
            seed ^= seed << 13;
            seed ^= seed >> 7;
            seed ^= seed << 17;
            scene = seed;
        }
        it.id = (int64_t)i + 1;
        it.captured = 1700000000 + (int64_t)(i / 4) * 60 + (int64_t)(i % 4);
        it.info.hash = scene;
        for (int k = 0; k < CULL_SIGNATURE_SIZE; k++) it.info.signature[k] = (int8_t)(((scene >> (k % 57)) & 63) - 32);
        it.info.sharpness = i % 4 == 2 ? 10.0f : 100.0f + (float)(i % 4);
        it.info.eye_openness = -1.0f;
        it.analysed = 1;
    }
    return items;
}

void BM_CullWindowGrouping(benchmark::State &state)
{
    const std::vector<CULL_ITEM> master = measured();
    std::vector<char> names((size_t)FRAMES * 64);
    for (int i = 0; i < FRAMES; i++) snprintf(&names[(size_t)i * 64], 64, "IMG_%04d.CR3", i);
    size_t made = 0;
    for (auto _ : state) {
        std::vector<CULL_ITEM> items = master;
        CULL_GROUP *groups = nullptr;
        size_t count = 0;
        if (cull_group(items.data(), items.size(), &groups, &count) != 0) state.SkipWithError("grouping failed");
        char row[512];
        for (size_t g = 0; g < count; g++)
            ui_cull_group_text(&groups[g], items.data(), (const char(*)[64])names.data(), items.size(), g, row,
                               sizeof row);
        made = count;
        free(groups);
    }
    state.counters["groups"] = (double)made;
}
BENCHMARK(BM_CullWindowGrouping)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
