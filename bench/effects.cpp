/* The effect libraries (dehaze, onepass, watermark) at 24 megapixels
 * (6000 x 4000) with typical settings, loaded by the program's plug-in host
 * from the build's data/plugins and run with its services (its parallel
 * loop, its cached text stamps): Arg 1 on one thread, Arg 0 on every
 * core. Each run starts
 * from a fresh copy of a textured scene (the copy is not timed). Reports
 * MP/s of the whole photograph; the watermark only visits the box its mark
 * covers. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_ttf.h>

#include "app/velt_paths.h"
#include "plugin/plugin_host.h"
#include "q_parallel.h"

namespace {

const unsigned W = 6000, H = 4000;

const std::vector<float> &scene()
{
    static std::vector<float> px;
    if (!px.empty()) return px;
    px.resize((size_t)W * H * 3);
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (unsigned y = 0; y < H; y++)
        for (unsigned x = 0; x < W; x++) {
            float *p = &px[((size_t)y * W + x) * 3];
            float fx = (float)x / W, fy = (float)y / H;
            float haze = 0.3f * fy; /* hazier towards the bottom */
            float t = ((x / 40 + y / 60) & 1) ? 0.1f : 0.0f;
            p[0] = 0.05f + 0.5f * fx + t + haze + noise(gen);
            p[1] = 0.1f + 0.4f * fy + haze + noise(gen);
            p[2] = 0.3f * (1.0f - fx) + t + haze + noise(gen);
        }
    return px;
}

const VELT_PLUGIN *effect(const char *name)
{
    static bool ready = false;
    if (!ready) {
        al_set_app_name(VELT_APP_NAME);
        al_init();
        al_init_font_addon();
        al_init_ttf_addon();
        const char *folders[1] = {VELT_PLUGIN_BUILD_DIR};
        plugin_host_load_folders(folders, 1);
        ready = true;
    }
    const PLUGIN_HOST_ENTRY *entry = plugin_host_entry(plugin_host_find(name));
    return entry ? entry->descriptor : nullptr;
}

void run(benchmark::State &state, const char *name, std::vector<float> values, std::vector<const char *> texts,
         std::vector<float> colors)
{
    const VELT_PLUGIN *plugin = effect(name);
    if (!plugin) {
        state.SkipWithError("the effect library is not built, or the host refused it (see the log)");
        return;
    }
    _q_parallel_set_processors((int)state.range(0));
    std::vector<float> px(scene());
    VELT_PLUGIN_IMAGE image = {px.data(), W, H, 3};
    VELT_PLUGIN_CALL call{};
    call.image = &image;
    call.values = values.data();
    call.count = (int)values.size();
    call.texts = texts.empty() ? nullptr : texts.data();
    call.text_count = (int)texts.size();
    call.host = plugin_host_services();
    call.colors = colors.empty() ? nullptr : colors.data();
    call.color_count = (int)colors.size() / 4;
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(px.data(), scene().data(), px.size() * sizeof(float));
        state.ResumeTiming();
        if (plugin->apply(&call) != 0) state.SkipWithError("apply failed");
        benchmark::ClobberMemory();
    }
    state.counters["MP/s"] = benchmark::Counter(24.0 * (double)state.iterations(), benchmark::Counter::kIsRate);
    _q_parallel_set_processors(0);
}

void BM_Dehaze(benchmark::State &state)
{
    run(state, "dehaze", {60}, {}, {});
}

void BM_Onepass(benchmark::State &state)
{
    run(state, "onepass", {100, 70, 50, 30, 50, 30, 70}, {}, {});
}

void BM_Watermark(benchmark::State &state)
{
    run(state, "watermark", {8, 60, 40, 15, 3, 50, 50, 1, 100, 0, 0, 0, 0}, {"Veltrano\n2024", "", ""},
        {1, 1, 1, 1});
}

} // namespace

BENCHMARK(BM_Dehaze)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Onepass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Watermark)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
