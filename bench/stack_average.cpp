/* Registered-average speed: 20 frames of 8 megapixels (3456 x 2304) of a
 * synthetic star field with faint clouds, each turned and moved by a known
 * sub-pixel amount and given noise, averaged with the default options
 * (alignment on, search 64, bicubic).
 *
 *   bench_stack_average --write-frames DIR
 *       writes DIR/frameNN.tif (32-bit float grey, for us) and
 *       DIR/fNN.fits (32-bit float, for siril-cli), then exits.
 *   bench_stack_average --run DIR
 *       averages DIR/frame*.tif once, prints the frames used and the
 *       worst error of the reported shifts against the known ones, exits.
 *   bench_stack_average [Google Benchmark options]
 *       BM_Average: the average of the frames in VELT_BENCH_FRAMES (a
 *       folder written by --write-frames), reading included, at 1 thread
 *       and at all threads; BM_TwoFrames: a two-frame stack of memory
 *       frames with alignment off and on, whose difference is the
 *       placement of one frame (luma, pyramid, nine patch searches, fit
 *       and warp).
 *
 * bench/stack_average_compare.sh runs --run side by side with siril-cli's
 * register and mean stack on the same frames. */
#include <benchmark/benchmark.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_rng.h"
#include "image_builder.h"
#include "q_parallel.h"
#include "raw/img_fits.h"
#include "stack/stack.h"

namespace {

const uint32_t W = 3456, H = 2304, FRAMES = 20;

struct Blob {
    double x, y, a, s;
};

std::vector<Blob> scene_blobs()
{
    Rng r{2024};
    std::vector<Blob> b;
    for (int i = 0; i < (int)(W * (double)H * 25 / 10000); i++)
        b.push_back({r.uniform() * W, r.uniform() * H, 0.15 + 0.6 * r.uniform(), 1.3 + 0.9 * r.uniform()});
    for (int i = 0; i < (int)(W * (double)H / 4000); i++)
        b.push_back({r.uniform() * W, r.uniform() * H, 0.05 + 0.06 * r.uniform(), 6.0 + 10.0 * r.uniform()});
    return b;
}

/* Frame k: frame -> scene coordinates, a turn about the centre and a shift. */
STACK_XFORM frame_xform(uint32_t k)
{
    if (k == 0) return STACK_XFORM{1, 0, 0, 1, 0, 0};
    Rng r{1000 + k};
    const double t = (r.uniform() - 0.5) * 0.8 * M_PI / 180.0, c = cos(t), s = sin(t);
    const double sx = (r.uniform() - 0.5) * 16.0, sy = (r.uniform() - 0.5) * 16.0;
    const double cx = W / 2.0, cy = H / 2.0;
    return STACK_XFORM{c, -s, s, c, cx - (c * cx - s * cy) + sx, cy - (s * cx + c * cy) + sy};
}

std::vector<float> render(const std::vector<Blob> &blobs, uint32_t k)
{
    const STACK_XFORM a = frame_xform(k);
    STACK_XFORM inv;
    stack_xform_invert(&a, &inv);
    std::vector<double> v((size_t)W * H);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            double u, t;
            stack_xform_apply(&a, x, y, &u, &t);
            v[(size_t)y * W + x] = 0.06 + 0.02 * sin(u / 37.0) * cos(t / 29.0);
        }
    for (const Blob &b : blobs) {
        double px, py;
        stack_xform_apply(&inv, b.x, b.y, &px, &py);
        const double reach = 8.0 * b.s;
        const long x0 = std::max(0L, (long)floor(px - reach)), x1 = std::min((long)W - 1, (long)ceil(px + reach));
        const long y0 = std::max(0L, (long)floor(py - reach)), y1 = std::min((long)H - 1, (long)ceil(py + reach));
        for (long y = y0; y <= y1; y++)
            for (long x = x0; x <= x1; x++) {
                const double dx = x - px, dy = y - py, r2 = dx * dx + dy * dy;
                if (r2 < 64.0 * b.s * b.s) v[(size_t)y * W + x] += b.a * exp(-r2 / (2.0 * b.s * b.s));
            }
    }
    Rng noise{77 + k};
    std::vector<float> out(v.size());
    for (size_t i = 0; i < v.size(); i++) out[i] = (float)(std::min(v[i], 0.9) + 0.02 * noise.normal());
    return out;
}

bool write_file(const std::string &path, const std::string &bytes)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

std::string float_tiff(const std::vector<float> &v)
{
    std::string data((const char *)v.data(), v.size() * sizeof(float));
    imgb::TiffBuilder t;
    int blob = t.add_blob(data);
    t.longs(0, 256, {W});
    t.longs(0, 257, {H});
    t.shorts(0, 258, {32});
    t.shorts(0, 259, {1});
    t.shorts(0, 262, {1});
    t.blob_pointer(0, 273, blob);
    t.shorts(0, 277, {1});
    t.longs(0, 278, {H});
    t.longs(0, 279, {(uint32_t)data.size()});
    t.shorts(0, 339, {3});
    return t.build();
}

int write_frames(const std::string &dir)
{
    mkdir(dir.c_str(), 0755);
    const std::vector<Blob> blobs = scene_blobs();
    for (uint32_t k = 0; k < FRAMES; k++) {
        std::vector<float> v = render(blobs, k);
        char name[64];
        snprintf(name, sizeof name, "/frame%02u.tif", k);
        if (!write_file(dir + name, float_tiff(v))) return 1;
        snprintf(name, sizeof name, "/f%02u.fits", k);
        if (img_fits_write_plane(v.data(), W, H, (dir + name).c_str(), NULL, 0) != 0) return 1;
    }
    return 0;
}

std::vector<std::string> frame_paths(const std::string &dir)
{
    std::vector<std::string> paths;
    DIR *d = opendir(dir.c_str());
    if (!d) return paths;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("frame", 0) == 0 && n.size() > 4 && n.substr(n.size() - 4) == ".tif") paths.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(paths.begin(), paths.end());
    return paths;
}

/* One average of the frames in dir; 0 on success. */
int average(const std::string &dir, size_t *used, STACK_FRAME *report)
{
    std::vector<std::string> paths = frame_paths(dir);
    if (paths.size() != FRAMES) return 1;
    std::vector<char *> list;
    for (std::string &p : paths) list.push_back((char *)p.c_str());
    STACK_SOURCE *src = stack_source_files(list.data(), list.size(), 0);
    PIPE_IMAGE *out = NULL;
    int rc = stack_average(src, NULL, NULL, NULL, report, used, &out, NULL);
    pipe_image_free(&out);
    stack_source_free(&src);
    return rc;
}

int run_once(const std::string &dir)
{
    size_t used = 0;
    std::vector<STACK_FRAME> report(FRAMES);
    int rc = average(dir, &used, report.data());
    if (rc) {
        fprintf(stderr, "stack: %s\n", stack_strerror(rc));
        return 1;
    }
    double worst = 0;
    for (uint32_t k = 0; k < FRAMES; k++) {
        STACK_XFORM a = frame_xform(k), t;
        stack_xform_invert(&a, &t);
        double cx, cy;
        stack_xform_apply(&t, W / 2.0, H / 2.0, &cx, &cy);
        worst = std::max(worst, std::max(fabs(report[k].shift_x - (cx - W / 2.0)), fabs(report[k].shift_y - (cy - H / 2.0))));
    }
    printf("%zu of %u frames averaged, worst shift error %.4f px\n", used, FRAMES, worst);
    return 0;
}

void BM_Average(benchmark::State &state)
{
    const char *dir = getenv("VELT_BENCH_FRAMES");
    if (!dir) {
        state.SkipWithError("set VELT_BENCH_FRAMES to a folder written by --write-frames");
        return;
    }
    _q_parallel_set_processors((int)state.range(0));
    for (auto _ : state) {
        size_t used = 0;
        if (average(dir, &used, NULL) != 0) state.SkipWithError("the average failed");
    }
    _q_parallel_set_processors(0);
    state.counters["frame_MP/s"] =
        benchmark::Counter((double)W * H * FRAMES / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Average)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

/* A two-frame stack of memory frames (reading is a copy). */
void BM_TwoFrames(benchmark::State &state)
{
    static std::vector<PIPE_IMAGE *> frames;
    if (frames.empty()) {
        const std::vector<Blob> blobs = scene_blobs();
        for (uint32_t k = 0; k < 2; k++) {
            std::vector<float> v = render(blobs, k);
            PIPE_IMAGE *img = pipe_image_new(W, H);
            for (size_t i = 0; i < v.size(); i++) img->rgb[i * 3] = img->rgb[i * 3 + 1] = img->rgb[i * 3 + 2] = v[i];
            frames.push_back(img);
        }
    }
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.align = (int)state.range(0);
    for (auto _ : state) {
        STACK_SOURCE *src = stack_source_frames(frames.data(), 2);
        PIPE_IMAGE *out = NULL;
        stack_average(src, &o, NULL, NULL, NULL, NULL, &out, NULL);
        pipe_image_free(&out);
        stack_source_free(&src);
    }
}
BENCHMARK(BM_TwoFrames)->ArgName("align")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

/* One warp of a turned and moved 8-megapixel frame with its coverage. */
void BM_Warp(benchmark::State &state)
{
    static PIPE_IMAGE *frame = NULL;
    if (!frame) {
        const std::vector<Blob> blobs = scene_blobs();
        std::vector<float> v = render(blobs, 3);
        frame = pipe_image_new(W, H);
        for (size_t i = 0; i < v.size(); i++) frame->rgb[i * 3] = frame->rgb[i * 3 + 1] = frame->rgb[i * 3 + 2] = v[i];
    }
    _q_parallel_set_processors((int)state.range(1));
    const STACK_XFORM t = frame_xform(5);
    for (auto _ : state) {
        STACK_PLANE *cov = NULL;
        PIPE_IMAGE *out = stack_warp_xform(frame, &t, (int)state.range(0), W, H, &cov);
        benchmark::DoNotOptimize(out->rgb[0]);
        pipe_image_free(&out);
        stack_plane_free(&cov);
    }
    _q_parallel_set_processors(0);
    state.counters["MP/s"] = benchmark::Counter((double)W * H / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Warp)->ArgNames({"interp", "threads"})->Args({1, 1})->Args({0, 1})->Args({1, 0})->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--write-frames") == 0) return write_frames(argv[2]);
    if (argc == 3 && strcmp(argv[1], "--run") == 0) return run_once(argv[2]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
