/* The effect libraries at 24 megapixels (6000 x 4000) with typical
 * settings, loaded by the program's plug-in host from the build's
 * data/plugins and run with its services (its parallel loop, its cached
 * text stamps): Arg 1 on one thread, Arg 0 on every core. Each run starts
 * from a fresh copy of a textured scene (the copy is not timed). Reports
 * MP/s of the whole photograph; the watermark only visits the box its mark
 * covers. lookgrid reads a 33^3 look (written at start into a temporary
 * file, or the file named by VELT_BENCH_LOOK) on every run, as it does in
 * the program.
 *
 * For bench/lookgrid_compare.sh, which runs ffmpeg's lut3d on the same
 * frame: --write-look FILE writes the 33^3 look, --write-frame FILE the
 * scene in the sRGB encoding as planar float (ffmpeg's gbrpf32le) and
 * --write-frame8 FILE as 8-bit RGB (rgb24); each exits at once. */
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <unistd.h>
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

/* A film-like look of the encoded values, 33^3, within 0..1. */
std::string look_text()
{
    std::string text = "TITLE \"bench\"\nLUT_3D_SIZE 33\n";
    char row[96];
    for (int b = 0; b < 33; b++)
        for (int g = 0; g < 33; g++)
            for (int r = 0; r < 33; r++) {
                double fr = r / 32.0, fg = g / 32.0, fb = b / 32.0;
                snprintf(row, sizeof row, "%.6f %.6f %.6f\n", 0.05 + 0.85 * std::pow(fr, 1.3) + 0.1 * fg * (1 - fb),
                         0.72 * fg * fg * (3 - 2 * fg) + 0.2 * fb * fr + 0.02,
                         0.1 + 0.7 * std::sqrt(fb) + 0.15 * fr * fg - 0.1 * fg);
                text += row;
            }
    return text;
}

bool write_file(const char *path, const void *data, size_t size)
{
    FILE *f = fopen(path, "wb");
    if (!f) return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

/* The look every lookgrid run reads: VELT_BENCH_LOOK, or a temporary
 * file removed at exit. */
std::string g_look_temp;

const char *look_path()
{
    const char *given = getenv("VELT_BENCH_LOOK");
    if (given && given[0]) return given;
    if (g_look_temp.empty()) {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/velt-bench-look-XXXXXX";
        int fd = mkstemp(templ.data());
        if (fd < 0) return "";
        close(fd);
        std::string text = look_text();
        if (!write_file(templ.c_str(), text.data(), text.size())) return "";
        g_look_temp = templ;
    }
    return g_look_temp.c_str();
}

float srgb_encode(float x)
{
    if (!(x > 0)) return 0;
    if (x >= 1) return 1;
    return x <= 0.0031308f ? 12.92f * x : 1.055f * std::pow(x, 1 / 2.4f) - 0.055f;
}

int write_frame(const char *path, bool eight_bits)
{
    const std::vector<float> &px = scene();
    size_t n = (size_t)W * H;
    if (eight_bits) {
        std::vector<unsigned char> rgb(n * 3);
        for (size_t i = 0; i < n * 3; i++) rgb[i] = (unsigned char)std::lround(srgb_encode(px[i]) * 255);
        return write_file(path, rgb.data(), rgb.size()) ? 0 : 1;
    }
    /* planes in the order green, blue, red */
    std::vector<float> planes(n * 3);
    for (size_t i = 0; i < n; i++) {
        planes[i] = srgb_encode(px[i * 3 + 1]);
        planes[n + i] = srgb_encode(px[i * 3 + 2]);
        planes[2 * n + i] = srgb_encode(px[i * 3]);
    }
    return write_file(path, planes.data(), planes.size() * sizeof(float)) ? 0 : 1;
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

void BM_Lookgrid(benchmark::State &state)
{
    run(state, "lookgrid", {100}, {look_path()}, {});
}

void BM_Edgelift(benchmark::State &state)
{
    run(state, "edgelift", {100, 60, 1, 70, 0}, {}, {});
}

void BM_Huekeeper(benchmark::State &state)
{
    run(state, "huekeeper", {40, 30, 30, 30, 30, 30, 40, 100}, {},
        {0.85f, 0.1f, 0.1f, 1, 0.95f, 0.6f, 0.1f, 0, 0.2f, 0.7f, 0.2f, 1, 0.1f, 0.7f, 0.8f, 0, 0.15f, 0.3f, 0.9f, 0,
         0.8f, 0.2f, 0.75f, 0});
}

void BM_Silverdust(benchmark::State &state)
{
    run(state, "silverdust", {50, 2, 50}, {}, {});
}

void BM_Vignette(benchmark::State &state)
{
    run(state, "vignette", {-50, 50, 0, 60}, {}, {});
}

void BM_Monomix(benchmark::State &state)
{
    run(state, "monomix", {100, 100, 60, 20, 100}, {}, {});
}

void BM_Warmcool(benchmark::State &state)
{
    run(state, "warmcool", {40, -30, 0}, {}, {});
}

} // namespace

BENCHMARK(BM_Dehaze)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Onepass)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Watermark)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Lookgrid)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Edgelift)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Huekeeper)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Silverdust)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Vignette)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Monomix)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Warmcool)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "--write-look")) {
        std::string text = look_text();
        return write_file(argv[2], text.data(), text.size()) ? 0 : 1;
    }
    if (argc == 3 && !strcmp(argv[1], "--write-frame")) return write_frame(argv[2], false);
    if (argc == 3 && !strcmp(argv[1], "--write-frame8")) return write_frame(argv[2], true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_look_temp.empty()) unlink(g_look_temp.c_str());
    return 0;
}
