/* The library view on a big folder: 10,000 hard links to one 64 x 48 JPEG,
 * 3,000 of them heading stacks of three, with the shell built as the
 * program builds it and the real thumbnail and index jobs on two workers.
 * Needs an X display (run it under Xvfb, Mesa drawing with llvmpipe, held
 * to two cores as the budgets assume):
 *
 *   DISPLAY=:1 LIBGL_ALWAYS_SOFTWARE=1 taskset -c 0,1 build/bench/bench/bench_browser
 *
 * Each benchmark runs once and reports its figures as counters:
 * - BM_OpenFolder: open_cold_s (a folder the catalog never saw; budget
 *   2 s), open_warm_s (the same again; 1 s), first_frame_ms (the grid's
 *   first frame after opening).
 * - BM_ScrollEndToEnd: the grid scrolled top to bottom in 200 notches, job
 *   results taken between frames as the loop takes them: p50_ms and p95_ms
 *   of a frame (budget 33 ms at p95), thumb_requests over the pass and
 *   again_requests on a second pass over the same positions (each entry is
 *   asked once: 0), rss_growth_mb (budget 1500).
 * - BM_SearchKeystroke: the refresh after one more character in the search
 *   field: p50_ms (budget 30) and p95_ms (60).
 * - BM_FoldStacks: the grid's query with its 3,000 stacks folded: ms, and
 *   unstacked_ms the same query before the stacks were made (the folding
 *   itself is the difference; budget 20).
 * The folder, the catalog and the caches live in a temporary home that is
 * removed at the end. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <allegro5/allegro_image.h>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "app/velt_jobs.h"
#include "bench_display.h"
#include "catalog/catalog.h"
#include "q_gui_grid.h"
#include "ui/ui_browser.h"

namespace {

const int LINKS = 10000, STACKS = 3000, NOTCHES = 200;

double now_s()
{
    return al_get_time();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t i = (size_t)(p * (double)(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

long rss_bytes()
{
    long pages = 0, resident = 0;
    FILE *f = fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    fclose(f);
    return resident * sysconf(_SC_PAGESIZE);
}

struct Env {
    APP_STATE *app = nullptr;
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    std::string home, cold, warm;
    bool ok = false;

    /* A folder of LINKS hard links to one small JPEG. */
    bool make_folder(const std::string &dir, const std::string &jpeg)
    {
        if (mkdir(dir.c_str(), 0700) != 0) return false;
        char name[64];
        for (int i = 0; i < LINKS; i++) {
            snprintf(name, sizeof name, "/img%05d.jpg", i);
            if (link(jpeg.c_str(), (dir + name).c_str()) != 0) return false;
        }
        return true;
    }

    Env()
    {
        char tmpl[] = "/tmp/velt-bench-browser-XXXXXX";
        if (!mkdtemp(tmpl)) return;
        home = tmpl;
        for (const char *sub : {"/.config", "/.cache", "/.local", "/.local/share", "/tmp"})
            mkdir((home + sub).c_str(), 0700);
        setenv("HOME", home.c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
        setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
        setenv("TMPDIR", (home + "/tmp").c_str(), 1);
        ALLEGRO_DISPLAY *display = bench_display_open(ALLEGRO_WINDOWED | ALLEGRO_OPENGL);
        if (!display || !al_init_image_addon()) return;
        ALLEGRO_FONT *font = velt_font_at(VELT_FONT_BASE_PX);
        if (!font) return;

        /* the one picture: 64 x 48 of a gradient */
        al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
        ALLEGRO_BITMAP *pic = al_create_bitmap(64, 48);
        al_set_new_bitmap_flags(0);
        if (!pic) return;
        al_set_target_bitmap(pic);
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++) al_put_pixel(x, y, al_map_rgb(x * 4, y * 5, 128));
        const std::string jpeg = home + "/one.jpg";
        const bool saved = al_save_bitmap(jpeg.c_str(), pic);
        al_destroy_bitmap(pic);
        al_set_target_backbuffer(display);
        cold = home + "/cold";
        warm = home + "/warm";
        if (!saved || !make_folder(cold, jpeg) || !make_folder(warm, jpeg)) return;

        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        if (!app) return;
        int code = 0;
        app->catalog = catalog_open((home + "/catalog.db").c_str(), &code);
        if (!app->catalog) return;
        app->settings.cache_prefill = 0;
        queue = al_create_event_queue();
        app->queue = queue;
        app->font = font;
        if (bench_app_attach(app, display, font) != 0) return;
        q_gui_set_event_queue(app->gui, queue);
        if (jobs_init(2, 1) != 0) return;
        al_register_event_source(queue, jobs_event_source());
        jobs_dispatch_set_state(app);
        if (ui_shell_build(app) != 0) return;
        ui_shell_layout(app);
        ok = true;
    }
    ~Env()
    {
        if (queue) jobs_shutdown(queue);
        if (!home.empty()) {
            const std::string cmd = "rm -rf '" + home + "'";
            if (system(cmd.c_str()) != 0) fprintf(stderr, "could not remove %s\n", home.c_str());
        }
    }

    /* Job results waiting now, taken as the loop takes them. */
    void take_results()
    {
        jobs_refresh_pools();
        ALLEGRO_EVENT ev;
        while (al_get_next_event(queue, &ev))
            if (ev.type == JOB_EVENT_TYPE) handle_job_result(app, &ev);
        ui_browser_tick(app);
    }
    /* One frame: results, the whole window drawn, flipped; its seconds. */
    double frame()
    {
        const double t0 = now_s();
        take_results();
        al_set_target_backbuffer(app->display);
        al_clear_to_color(ui_theme_current()->colours[UI_COLOUR_BACKGROUND]);
        q_gui_draw(app->gui);
        al_flip_display();
        return now_s() - t0;
    }
    /* Results until no job is pending (at most 60 s). */
    void settle()
    {
        const double end = now_s() + 60;
        while (jobs_pending() > 0 && now_s() < end) {
            take_results();
            ALLEGRO_EVENT ev;
            if (al_wait_for_event_timed(queue, &ev, 0.01f) && ev.type == JOB_EVENT_TYPE) handle_job_result(app, &ev);
        }
        take_results();
    }
};

Env &env()
{
    static Env e;
    return e;
}

bool ready(benchmark::State &state)
{
    if (env().ok) return true;
    state.SkipWithError("no display, no temporary folder or the shell was not built: run under an X server");
    return false;
}

void BM_OpenFolder(benchmark::State &state)
{
    if (!ready(state)) return;
    Env &e = env();
    for (auto _ : state) {
        double t0 = now_s();
        const int cold = ui_browser_open_folder(e.app, e.cold.c_str());
        const double cold_s = now_s() - t0;
        const double first = e.frame();
        e.settle();
        ui_browser_open_folder(e.app, e.warm.c_str()); /* its first opening, to warm the catalog */
        e.settle();
        t0 = now_s();
        const int warm = ui_browser_open_folder(e.app, e.warm.c_str());
        const double warm_s = now_s() - t0;
        e.settle();
        if (cold != LINKS || warm != LINKS) state.SkipWithError("the folders did not open with every link");
        state.counters["open_cold_s"] = cold_s;
        state.counters["open_warm_s"] = warm_s;
        state.counters["first_frame_ms"] = first * 1000;
    }
}
BENCHMARK(BM_OpenFolder)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ScrollEndToEnd(benchmark::State &state)
{
    if (!ready(state)) return;
    Env &e = env();
    for (auto _ : state) {
        ui_browser_open_folder(e.app, e.cold.c_str());
        const int grid = ui_browser_grid_widget();
        e.frame();
        e.settle();
        q_gui_grid_set_scroll(e.app->gui, grid, 1e12f);
        const float end = q_gui_grid_get_scroll(e.app->gui, grid);
        q_gui_grid_set_scroll(e.app->gui, grid, 0);
        const long rss0 = rss_bytes();
        _ui_browser_submitted(0);
        std::vector<double> frames;
        for (int n = 0; n <= NOTCHES; n++) {
            q_gui_grid_set_scroll(e.app->gui, grid, end * (float)n / NOTCHES);
            frames.push_back(e.frame());
        }
        e.settle();
        const int requests = _ui_browser_submitted(1);
        for (int n = 0; n <= NOTCHES; n++) {
            q_gui_grid_set_scroll(e.app->gui, grid, end * (float)n / NOTCHES);
            e.frame();
        }
        e.settle();
        state.counters["p50_ms"] = percentile(frames, 0.5) * 1000;
        state.counters["p95_ms"] = percentile(frames, 0.95) * 1000;
        state.counters["thumb_requests"] = requests;
        state.counters["again_requests"] = _ui_browser_submitted(1) - requests;
        state.counters["rss_growth_mb"] = (double)(rss_bytes() - rss0) / (1024.0 * 1024.0);
        state.counters["entries"] = ui_browser_count();
    }
}
BENCHMARK(BM_ScrollEndToEnd)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SearchKeystroke(benchmark::State &state)
{
    if (!ready(state)) return;
    Env &e = env();
    for (auto _ : state) {
        ui_browser_open_folder(e.app, e.cold.c_str());
        e.settle();
        const int field = ui_browser_search_field();
        const char *typed[] = {"i", "im", "img", "img0", "img00", "img001", "img0012", "img00", "img0", "img1",
                               "img12", "img123", "img12", "img1", "img", ""};
        std::vector<double> times;
        for (int round = 0; round < 4; round++)
            for (const char *text : typed) {
                q_gui_textarea_set_text(e.app->gui, field, text);
                const double t0 = now_s();
                ui_browser_refresh(e.app);
                times.push_back(now_s() - t0);
            }
        state.counters["p50_ms"] = percentile(times, 0.5) * 1000;
        state.counters["p95_ms"] = percentile(times, 0.95) * 1000;
    }
}
BENCHMARK(BM_SearchKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FoldStacks(benchmark::State &state)
{
    if (!ready(state)) return;
    Env &e = env();
    for (auto _ : state) {
        ui_browser_open_folder(e.app, e.warm.c_str());
        e.settle();
        std::vector<double> plain;
        for (int round = 0; round < 10; round++) {
            const double t0 = now_s();
            ui_browser_refresh(e.app);
            plain.push_back(now_s() - t0);
        }
        char name[64];
        for (int s = 0; s < STACKS; s++) {
            int64_t ids[3] = {0, 0, 0};
            for (int k = 0; k < 3; k++) {
                snprintf(name, sizeof name, "/img%05d.jpg", 3 * s + k);
                catalog_file_id(e.app->catalog, (e.warm + name).c_str(), &ids[k]);
            }
            catalog_stack(e.app->catalog, ids, 3, ids[0]);
        }
        std::vector<double> times;
        for (int round = 0; round < 10; round++) {
            const double t0 = now_s();
            ui_browser_refresh(e.app);
            times.push_back(now_s() - t0);
        }
        state.counters["ms"] = percentile(times, 0.5) * 1000;
        state.counters["unstacked_ms"] = percentile(plain, 0.5) * 1000;
        state.counters["shown"] = ui_browser_count();
    }
}
BENCHMARK(BM_FoldStacks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
