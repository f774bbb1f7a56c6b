/* The browser's file operations on whole folders, with the shell built as
 * the program builds it and a catalog of its own: 500 chosen photographs
 * (each with a sidecar) deleted to the trash, and the capture time of 2000
 * chosen photographs shifted. Budgets: the delete within 2 s, the shift
 * within 1 s. Needs an X display (run it under Xvfb) and writes only under
 * a private folder in TMPDIR, whose XDG_DATA_HOME holds the trash:
 *
 *   DISPLAY=:1 build/bench/bench/bench_browser_files
 *
 * The time of one iteration is the time of one delete or one shift. */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>

#include "bench_display.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"

namespace {

struct Env {
    APP_STATE *app = nullptr;
    std::string root;
    bool ok = false;
    Env()
    {
        const char *tmp = getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-bench-files-XXXXXX";
        if (!mkdtemp(pattern.data())) return;
        root = pattern;
        setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        mkdir((root + "/data").c_str(), 0700);
        ALLEGRO_DISPLAY *display = bench_display_open(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        if (!display) return;
        app = bench_app_open(display, velt_font_at(VELT_FONT_BASE_PX));
        if (!app) return;
        app->catalog = catalog_open((root + "/catalog.db").c_str(), nullptr);
        app->settings.cache_prefill = 0;
        ok = app->catalog && ui_shell_build(app) == 0;
    }
};

Env &env()
{
    static Env e;
    return e;
}

/* A folder of count small files named like photographs, each with a
 * sidecar when sidecars is set; opened with every frame chosen. */
std::string fill(Env &e, const char *name, int count, bool sidecars)
{
    const std::string dir = e.root + "/" + name;
    mkdir(dir.c_str(), 0755);
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    edit.exposure = 0.3f;
    for (int i = 0; i < count; i++) {
        char path[1024];
        snprintf(path, sizeof path, "%s/IMG_%04d.jpg", dir.c_str(), i);
        if (FILE *f = fopen(path, "wb")) {
            fputs("not a photograph", f);
            fclose(f);
        }
        if (sidecars) sidecar_write_edit(path, &edit);
    }
    ui_browser_open_folder(e.app, dir.c_str());
    ui_browser_choose(e.app, 0, 0, 0);
    ui_browser_choose(e.app, ui_browser_count() - 1, 0, 1);
    return dir;
}

void BM_DeleteToTheTrash(benchmark::State &state)
{
    Env &e = env();
    if (!e.ok) {
        state.SkipWithError("no display, catalog or shell");
        return;
    }
    int deleted = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fill(e, "delete", 500, true);
        state.ResumeTiming();
        deleted = ui_browser_delete_chosen(e.app);
    }
    if (deleted != 500) state.SkipWithError("not every photograph went to the trash");
}
BENCHMARK(BM_DeleteToTheTrash)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ShiftCaptureTimes(benchmark::State &state)
{
    Env &e = env();
    if (!e.ok) {
        state.SkipWithError("no display, catalog or shell");
        return;
    }
    const std::string dir = fill(e, "shift", 2000, false);
    for (int i = 0; i < 2000; i++) {
        char path[1024];
        snprintf(path, sizeof path, "%s/IMG_%04d.jpg", dir.c_str(), i);
        int64_t id = 0;
        if (catalog_file_id(e.app->catalog, path, &id) == 0) catalog_set_captured(e.app->catalog, id, 1700000000 + i);
    }
    ui_browser_refresh(e.app);
    ui_browser_choose(e.app, 0, 0, 0);
    ui_browser_choose(e.app, ui_browser_count() - 1, 0, 1);
    int sign = 1, moved = 0;
    for (auto _ : state) {
        moved = ui_browser_shift_time(e.app, sign * 1800);
        sign = -sign;
    }
    if (moved != 2000) state.SkipWithError("not every capture time moved");
}
BENCHMARK(BM_ShiftCaptureTimes)->Unit(benchmark::kMillisecond)->Iterations(4);

} // namespace
