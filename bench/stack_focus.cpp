/* Focus stacking speed: 8 frames of 8 megapixels (3456 x 2304) of a
 * synthetic textured scene with a depth at every place, each focused one
 * step further and magnified a little more, written as 16-bit RGB TIFFs
 * by the program's own writer.
 *
 *   bench_stack_focus --write-frames DIR
 *       writes DIR/focusNN.tif, then exits.
 *   bench_stack_focus --run DIR [METHOD]
 *       stacks DIR/focus*.tif once as the image-stack job does (focus
 *       mode, METHOD 0 weighted, 1 PMax (default) or 2 DMap, crop on),
 *       writing DIR/focus00-stack*.tif, and prints what it wrote.
 *   bench_stack_focus [Google Benchmark options]
 *       BM_Focus: the same run for each method at 1 thread and at all
 *       threads, on the folder in VELT_BENCH_FRAMES.
 *
 * bench/stack_focus_compare.sh runs --run side by side with Hugin's
 * align_image_stack -m followed by enfuse --hard-mask. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_rng.h"
#include "export/export.h"
#include "q_parallel.h"
#include "stack/stack.h"

namespace {

const uint32_t W = 3456, H = 2304, FRAMES = 8;
const double STEP = 0.004;          /* magnification per frame */
const double BLUR_PER_DEPTH = 0.8;  /* Gaussian sigma in pixels per step of defocus */

/* A separable Gaussian blur of a w x h plane, edges repeated, rows over
 * the parallel loop. */
struct BLUR_JOB {
    const float *in;
    float *out;
    uint32_t w, h;
    const std::vector<float> *k;
    int vertical;
};

void blur_rows(uint64_t begin, uint64_t end, void *user)
{
    const BLUR_JOB *j = (const BLUR_JOB *)user;
    const int r = (int)j->k->size() / 2;
    for (uint64_t y = begin; y < end; y++)
        for (uint32_t x = 0; x < j->w; x++) {
            float a = 0;
            for (int i = -r; i <= r; i++) {
                const long xx = j->vertical ? x : std::clamp((long)x + i, 0L, (long)j->w - 1);
                const long yy = j->vertical ? std::clamp((long)y + i, 0L, (long)j->h - 1) : (long)y;
                a += (*j->k)[i + r] * j->in[yy * j->w + xx];
            }
            j->out[y * j->w + x] = a;
        }
}

std::vector<float> gauss(const std::vector<float> &v, uint32_t w, uint32_t h, double sigma)
{
    if (sigma <= 0) return v;
    const int r = (int)ceil(3 * sigma);
    std::vector<float> k(2 * r + 1);
    double sum = 0;
    for (int i = -r; i <= r; i++) sum += k[i + r] = (float)exp(-(double)i * i / (2 * sigma * sigma));
    for (float &x : k) x = (float)(x / sum);
    std::vector<float> tmp(v.size()), out(v.size());
    BLUR_JOB a = {v.data(), tmp.data(), w, h, &k, 0};
    q_parallel_for(0, h, 16, blur_rows, &a);
    BLUR_JOB b = {tmp.data(), out.data(), w, h, &k, 1};
    q_parallel_for(0, h, 16, blur_rows, &b);
    return out;
}

double bilinear(const std::vector<float> &v, uint32_t w, uint32_t h, double u, double t)
{
    u = std::clamp(u, 0.0, w - 1.001);
    t = std::clamp(t, 0.0, h - 1.001);
    const int x0 = (int)u, y0 = (int)t;
    const double fx = u - x0, fy = t - y0;
    const float *r0 = &v[(size_t)y0 * w + x0], *r1 = r0 + w;
    return (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
}

int write_frames(const std::string &dir)
{
    if (!al_init()) return 1;
    mkdir(dir.c_str(), 0755);
    /* Texture: noise smoothed to a pixel and a half, with dots. */
    Rng r{99};
    std::vector<float> noise((size_t)W * H);
    for (float &x : noise) x = (float)r.uniform();
    std::vector<float> sharp = gauss(noise, W, H, 1.2);
    for (float &x : sharp) x = 0.15f + 1.6f * (x - 0.5f);
    std::vector<float> depth((size_t)W * H);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            const double mound = exp(-(pow(x - W * 0.5, 2) + pow(y - H * 0.5, 2)) / (2 * pow(H * 0.2, 2)));
            depth[(size_t)y * W + x] = (float)((FRAMES - 1) * x / (double)W * (1 - mound));
        }
    std::vector<double> sigmas;
    std::vector<std::vector<float>> levels;
    for (double s = 0; s <= BLUR_PER_DEPTH * (FRAMES - 1) + 0.5; s += 0.5) {
        sigmas.push_back(s);
        levels.push_back(gauss(sharp, W, H, s));
    }
    PIPE_IMAGE *img = pipe_image_new(W, H);
    if (!img) return 1;
    for (uint32_t k = 0; k < FRAMES; k++) {
        const double mag = 1.0 + STEP * k;
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                const double u = W / 2.0 + (x - W / 2.0) / mag, t = H / 2.0 + (y - H / 2.0) / mag;
                const double sigma = BLUR_PER_DEPTH * fabs(bilinear(depth, W, H, u, t) - k);
                size_t i = 0;
                while (i + 2 < sigmas.size() && sigmas[i + 1] < sigma) i++;
                const double a = std::clamp((sigma - sigmas[i]) / (sigmas[i + 1] - sigmas[i]), 0.0, 1.0);
                const float v =
                    (float)((1 - a) * bilinear(levels[i], W, H, u, t) + a * bilinear(levels[i + 1], W, H, u, t));
                float *p = img->rgb + ((size_t)y * W + x) * 3;
                p[0] = v * 0.9f;
                p[1] = v;
                p[2] = v * 0.8f;
            }
        char name[64];
        snprintf(name, sizeof name, "/focus%02u.tif", k);
        if (write_tiff(img, (dir + name).c_str(), 16, 0, 0, NULL, NULL) != 0) return 1;
    }
    pipe_image_free(&img);
    return 0;
}

std::vector<std::string> frame_paths(const std::string &dir)
{
    std::vector<std::string> paths;
    DIR *d = opendir(dir.c_str());
    if (!d) return paths;
    while (dirent *e = readdir(d)) {
        std::string n = e->d_name;
        if (n.rfind("focus", 0) == 0 && n.size() == 11 && n.substr(7) == ".tif") paths.push_back(dir + "/" + n);
    }
    closedir(d);
    std::sort(paths.begin(), paths.end());
    return paths;
}

/* One focus stack of the frames in dir, written beside them; 0 on
 * success, with the written path in out. */
int focus(const std::string &dir, int method, std::string *out)
{
    std::vector<std::string> paths = frame_paths(dir);
    if (paths.size() != FRAMES) return 1;
    std::vector<char *> list;
    for (std::string &p : paths) list.push_back((char *)p.c_str());
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 2;
    o.focus_method = method;
    char path[4096] = "";
    const int rc = stack_run_files(list.data(), list.size(), 0, &o, NULL, NULL, NULL, NULL, path, sizeof path);
    if (out) *out = path;
    return rc;
}

int run_once(const std::string &dir, int method)
{
    if (!al_init()) return 1;
    std::string path;
    const int rc = focus(dir, method, &path);
    if (rc) {
        fprintf(stderr, "stack: %s\n", stack_strerror(rc));
        return 1;
    }
    printf("%u frames focus-stacked (method %d) into %s\n", FRAMES, method, path.c_str());
    return 0;
}

void BM_Focus(benchmark::State &state)
{
    const char *dir = getenv("VELT_BENCH_FRAMES");
    if (!dir) {
        state.SkipWithError("set VELT_BENCH_FRAMES to a folder written by --write-frames");
        return;
    }
    if (!al_init()) {
        state.SkipWithError("no Allegro system");
        return;
    }
    _q_parallel_set_processors((int)state.range(1));
    for (auto _ : state) {
        std::string path;
        if (focus(dir, (int)state.range(0), &path) != 0) state.SkipWithError("the focus stack failed");
        unlink(path.c_str());
    }
    _q_parallel_set_processors(0);
    state.counters["frame_MP/s"] =
        benchmark::Counter((double)W * H * FRAMES / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Focus)
    ->ArgNames({"method", "threads"})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (argc == 3 && strcmp(argv[1], "--write-frames") == 0) return write_frames(argv[2]);
    if ((argc == 3 || argc == 4) && strcmp(argv[1], "--run") == 0) return run_once(argv[2], argc == 4 ? atoi(argv[3]) : 1);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
