/* Demosaic and base-develop speed.
 *
 * Kit benchmarks: a 24-megapixel (6000 x 4000) RGGB frame of the synthetic
 * sensor kit (mixed scene, read and shot noise), demosaiced by bilinear,
 * RCD, AMaZE, half size and binned at 1 thread and at all threads; the counter
 * "sensor_MP/s" is sensor megapixels per second. The process's peak
 * resident size is reported as "peak_RSS_MB" (run one benchmark per process,
 * as bench/demosaic_compare.sh does, for a per-benchmark peak). The
 * demosaic benchmarks write into an image made and filled once before
 * timing; the develop benchmarks make a new image every time, as a develop
 * does. Half size and binned run on one thread whatever the setting.
 *
 * File benchmarks: the whole base develop (black level, white balance,
 * demosaic) of each RAW named in VELT_BENCH_RAWS (colon-separated paths),
 * read through LibRaw into a RAW_IMAGE by a loader local to this program
 * (not the program's RAW opener). Reading is not timed.
 *
 * `bench_demosaic --write-dng PATH` writes the kit frame as an uncompressed
 * DNG (for outside programs to develop the same frame) and exits. */
#include <benchmark/benchmark.h>

#include <libraw/libraw.h>
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pipe/pipe_demosaic.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_sensor.h"
#include "q_parallel.h"
#include "sensor_kit.h"

namespace {

const uint32_t KIT_W = 6000, KIT_H = 4000;

SENSOR_KIT kit_24mp()
{
    SENSOR_KIT kit;
    kit.width = KIT_W;
    kit.height = KIT_H;
    kit.scene = KIT_MIXED;
    kit.noise_sigma = 6.0f;
    kit.shot_noise = 1.0f;
    return kit;
}

struct KitFrame {
    RAW_IMAGE *raw = nullptr;
    std::vector<float> plane;
};

KitFrame &kit_frame()
{
    static KitFrame frame;
    if (!frame.raw) {
        SENSOR_KIT kit = kit_24mp();
        frame.raw = sensor_kit_make(&kit, nullptr);
        frame.plane.resize((size_t)KIT_W * KIT_H);
        st_blacklevel_apply(frame.raw, frame.plane.data());
        st_whitebalance_apply(frame.raw, frame.plane.data(), nullptr);
    }
    return frame;
}

double peak_rss_mb()
{
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss / 1024.0;
}

/* range(0): 1 for one thread, 0 for every processor. */
void set_threads(benchmark::State &state)
{
    _q_parallel_set_processors((int)state.range(0));
    state.SetLabel(state.range(0) == 1 ? "1 thread" : "all threads");
}

void finish(benchmark::State &state, double megapixels)
{
    _q_parallel_set_processors(0);
    state.counters["sensor_MP/s"] =
        benchmark::Counter(megapixels * (double)state.iterations(), benchmark::Counter::kIsRate);
    state.counters["peak_RSS_MB"] = peak_rss_mb();
}

// ---- kit frame ----

void BM_Bilinear(benchmark::State &state)
{
    KitFrame &f = kit_frame();
    PIPE_IMAGE *img = pipe_image_new(KIT_W, KIT_H);
    set_threads(state);
    st_demosaic_bilinear(f.raw, f.plane.data(), img); /* untimed: the output's pages are touched once */
    for (auto _ : state) benchmark::DoNotOptimize(st_demosaic_bilinear(f.raw, f.plane.data(), img));
    finish(state, KIT_W * (double)KIT_H / 1e6);
    pipe_image_free(&img);
}
BENCHMARK(BM_Bilinear)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rcd(benchmark::State &state)
{
    KitFrame &f = kit_frame();
    PIPE_IMAGE *img = pipe_image_new(KIT_W, KIT_H);
    set_threads(state);
    st_demosaic_rcd(f.raw, f.plane.data(), img); /* untimed: the output's pages are touched once */
    for (auto _ : state) benchmark::DoNotOptimize(st_demosaic_rcd(f.raw, f.plane.data(), img));
    finish(state, KIT_W * (double)KIT_H / 1e6);
    pipe_image_free(&img);
}
BENCHMARK(BM_Rcd)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Amaze(benchmark::State &state)
{
    KitFrame &f = kit_frame();
    PIPE_IMAGE *img = pipe_image_new(KIT_W, KIT_H);
    set_threads(state);
    st_demosaic_amaze(f.raw, f.plane.data(), img); /* untimed: the output's pages are touched once */
    for (auto _ : state) benchmark::DoNotOptimize(st_demosaic_amaze(f.raw, f.plane.data(), img));
    finish(state, KIT_W * (double)KIT_H / 1e6);
    pipe_image_free(&img);
}
BENCHMARK(BM_Amaze)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Half(benchmark::State &state)
{
    KitFrame &f = kit_frame();
    PIPE_IMAGE *img = pipe_image_new(KIT_W / 2, KIT_H / 2);
    set_threads(state);
    st_demosaic_half(f.raw, f.plane.data(), img); /* untimed: the output's pages are touched once */
    for (auto _ : state) benchmark::DoNotOptimize(st_demosaic_half(f.raw, f.plane.data(), img));
    finish(state, KIT_W * (double)KIT_H / 1e6);
    pipe_image_free(&img);
}
BENCHMARK(BM_Half)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The binned develop from the counts at a preview target of 256 (factor
 * 12) and 1500 (factor 2). */
void BM_Binned(benchmark::State &state)
{
    KitFrame &f = kit_frame();
    set_threads(state);
    for (auto _ : state) {
        PIPE_IMAGE *img = pipe_develop_binned(f.raw, (uint32_t)state.range(1), nullptr);
        benchmark::DoNotOptimize(img);
        pipe_image_free(&img);
    }
    finish(state, KIT_W * (double)KIT_H / 1e6);
}
BENCHMARK(BM_Binned)->Args({1, 256})->Args({0, 256})->Args({1, 1500})->Args({0, 1500})
    ->Unit(benchmark::kMillisecond)->UseRealTime();

/* The whole base develop of the kit frame: range(1) is the demosaic code,
 * -1 for half size. */
void BM_DevelopKit(benchmark::State &state)
{
    KitFrame &f = kit_frame();
    set_threads(state);
    const int code = (int)state.range(1);
    for (auto _ : state) {
        PIPE_IMAGE *img = develop_base(f.raw, code < 0 ? 0 : 1, code < 0 ? 0 : code, nullptr, nullptr);
        benchmark::DoNotOptimize(img);
        pipe_image_free(&img);
    }
    finish(state, KIT_W * (double)KIT_H / 1e6);
}
BENCHMARK(BM_DevelopKit)->ArgsProduct({{1, 0}, {0, 1, 2, -1}})->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- RAW files through LibRaw ----

/* A RAW_IMAGE of a Bayer RAW file: visible counts, filter word, letters,
 * black and white levels, as-shot multipliers and the XYZ-to-camera
 * matrix. NULL when LibRaw cannot read it or it is not a Bayer sensor. */
RAW_IMAGE *load_raw(const char *path)
{
    libraw_data_t *lr = libraw_init(0);
    if (!lr) return nullptr;
    RAW_IMAGE *raw = nullptr;
    if (libraw_open_file(lr, path) != LIBRAW_SUCCESS || libraw_unpack(lr) != LIBRAW_SUCCESS ||
        !lr->rawdata.raw_image || !lr->idata.filters || lr->idata.filters < 1000) {
        libraw_close(lr);
        return nullptr;
    }
    const libraw_image_sizes_t &s = lr->sizes;
    raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = s.width;
    raw->height = s.height;
    raw->filters = lr->idata.filters;
    memcpy(raw->cfa_letters, lr->idata.cdesc, 4);
    if (!raw->cfa_letters[3]) raw->cfa_letters[3] = 'G';
    raw->cfa_letters[4] = 0;
    for (int c = 0; c < 4; c++) {
        raw->black[c] = (float)(lr->color.black + lr->color.cblack[c]);
        raw->cam_mul[c] = lr->color.cam_mul[c];
    }
    raw->white = (float)lr->color.maximum;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) raw->cam_xyz[r][c] = lr->color.cam_xyz[r][c];
    raw->bayer = (uint16_t *)calloc((size_t)s.width * s.height, sizeof(uint16_t));
    const size_t pitch = s.raw_pitch / 2;
    for (uint32_t y = 0; y < s.height; y++)
        memcpy(raw->bayer + (size_t)y * s.width, lr->rawdata.raw_image + (size_t)(y + s.top_margin) * pitch + s.left_margin,
               s.width * sizeof(uint16_t));
    libraw_close(lr);
    return raw;
}

/* range(0) threads, range(1) demosaic code or -1 for half size, -2 for
 * binned at 256. */
void develop_file(benchmark::State &state, const std::string &path)
{
    RAW_IMAGE *raw = load_raw(path.c_str());
    if (!raw) {
        state.SkipWithError(("cannot read " + path).c_str());
        return;
    }
    set_threads(state);
    const int code = (int)state.range(1);
    for (auto _ : state) {
        PIPE_IMAGE *img = code == -2 ? pipe_develop_binned(raw, 256, nullptr)
                                     : develop_base(raw, code < 0 ? 0 : 1, code < 0 ? 0 : code, nullptr, nullptr);
        benchmark::DoNotOptimize(img);
        pipe_image_free(&img);
    }
    finish(state, raw->width * (double)raw->height / 1e6);
    raw_image_free(&raw);
}

// ---- DNG of the kit frame ----

struct Tiff {
    std::string b;
    void u16(uint32_t v) { b.append({(char)v, (char)(v >> 8)}); }
    void u32(uint32_t v) { b.append({(char)v, (char)(v >> 8), (char)(v >> 16), (char)(v >> 24)}); }
};

/* An uncompressed little-endian DNG holding the kit frame's counts as IFD0. */
int write_dng(const char *path)
{
    SENSOR_KIT kit = kit_24mp();
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    if (!raw) return 1;
    struct Entry {
        uint16_t tag, type;
        uint32_t count;
        std::string data; /* the value bytes */
    };
    auto shorts = [](std::vector<uint32_t> v) { Tiff t; for (uint32_t x : v) t.u16(x); return t.b; };
    auto longs = [](std::vector<uint32_t> v) { Tiff t; for (uint32_t x : v) t.u32(x); return t.b; };
    auto srat = [](std::vector<int> v) { Tiff t; for (int x : v) { t.u32((uint32_t)x); t.u32(1); } return t.b; };
    auto rat = [](std::vector<double> v) { Tiff t; for (double x : v) { t.u32((uint32_t)llround(x * 1e6)); t.u32(1000000); } return t.b; };
    const std::string text_make = std::string("Velt") + '\0', text_model = std::string("Synthetic Sensor") + '\0';
    const std::string unique = std::string("Velt Synthetic Sensor") + '\0';
    const uint32_t W = raw->width, H = raw->height;
    std::vector<Entry> e = {
        {254, 4, 1, longs({0})},
        {256, 4, 1, longs({W})},
        {257, 4, 1, longs({H})},
        {258, 3, 1, shorts({16})},
        {259, 3, 1, shorts({1})},
        {262, 3, 1, shorts({32803})},
        {271, 2, (uint32_t)text_make.size(), text_make},
        {272, 2, (uint32_t)text_model.size(), text_model},
        {273, 4, 1, longs({0})}, /* strip offset, patched below */
        {274, 3, 1, shorts({1})},
        {277, 3, 1, shorts({1})},
        {278, 4, 1, longs({H})},
        {279, 4, 1, longs({W * H * 2})},
        {284, 3, 1, shorts({1})},
        {33421, 3, 2, shorts({2, 2})},
        {33422, 1, 4, std::string({0, 1, 1, 2})},
        {50706, 1, 4, std::string({1, 4, 0, 0})},
        {50708, 2, (uint32_t)unique.size(), unique},
        {50714, 4, 1, longs({(uint32_t)raw->black[0]})},
        {50717, 4, 1, longs({(uint32_t)raw->white})},
        {50721, 10, 9, srat({1, 0, 0, 0, 1, 0, 0, 0, 1})},
        {50728, 5, 3, rat({1.0 / raw->cam_mul[0], 1.0, 1.0 / raw->cam_mul[2]})},
        {50778, 3, 1, shorts({21})},
    };
    /* Layout: header, IFD, out-of-line values, pixel strip. */
    const uint32_t ifd_size = 2 + 12 * (uint32_t)e.size() + 4;
    uint32_t extra = 8 + ifd_size;
    std::string values;
    Tiff out;
    out.b = "II";
    out.u16(42);
    out.u32(8);
    out.u16((uint32_t)e.size());
    std::vector<uint32_t> offsets;
    for (Entry &x : e) {
        if (x.data.size() > 4) {
            offsets.push_back(extra + (uint32_t)values.size());
            values += x.data;
            if (values.size() & 1) values += '\0';
        } else {
            offsets.push_back(0);
        }
    }
    const uint32_t strip = extra + (uint32_t)values.size();
    for (size_t k = 0; k < e.size(); k++) {
        Entry &x = e[k];
        if (x.tag == 273) x.data = longs({strip});
        out.u16(x.tag);
        out.u16(x.type);
        out.u32(x.count);
        if (x.data.size() > 4) {
            out.u32(offsets[k]);
        } else {
            std::string v = x.data;
            v.resize(4, '\0');
            out.b += v;
        }
    }
    out.u32(0);
    out.b += values;
    FILE *f = fopen(path, "wb");
    if (!f) return 1;
    fwrite(out.b.data(), 1, out.b.size(), f);
    for (uint32_t y = 0; y < H; y++) {
        Tiff row;
        for (uint32_t x = 0; x < W; x++) row.u16(raw->bayer[(size_t)y * W + x]);
        fwrite(row.b.data(), 1, row.b.size(), f);
    }
    int rc = fclose(f) == 0 ? 0 : 1;
    raw_image_free(&raw);
    return rc;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "--write-dng")) return write_dng(argv[2]);
    if (const char *list = getenv("VELT_BENCH_RAWS")) {
        std::string all = list;
        size_t start = 0;
        while (start <= all.size()) {
            size_t end = all.find(':', start);
            if (end == std::string::npos) end = all.size();
            std::string path = all.substr(start, end - start);
            if (!path.empty()) {
                std::string name = path.substr(path.find_last_of('/') + 1);
                benchmark::RegisterBenchmark(("BM_DevelopFile/" + name).c_str(), develop_file, path)
                    ->ArgsProduct({{1, 0}, {0, 1, -1, -2}})
                    ->Unit(benchmark::kMillisecond)
                    ->UseRealTime();
            }
            start = end + 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
