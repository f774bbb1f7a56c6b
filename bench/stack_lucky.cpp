/* Lucky imaging speed: 200 frames of 640 x 480 of a synthetic planet with
 * craters seen through turbulence (each frame moved as a whole, warped
 * locally by up to a pixel and a half and blurred by its own amount, with
 * noise), held in memory as grey floats and handed to the stacker through
 * a frame source as a SER or video source would (each read makes a new
 * RGB frame).
 *
 *   bench_stack_lucky [Google Benchmark options]
 *       BM_Lucky: the whole lucky stack (analysis, second and third
 *       passes; default options: alignment points of 64, keep 25 %) at 1
 *       thread and at all threads; BM_LuckyAnalyse: the analysis alone
 *       (grades and global registration of every frame).
 *
 * Each run prints the frames stacked; the frames are made once per
 * process (a few seconds), outside the timing. */
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench_rng.h"
#include "q_parallel.h"
#include "stack/stack.h"

namespace {

const uint32_t W = 640, H = 480, FRAMES = 200;

/* The planet, sampled once on a grid a little larger than the frame. */
struct Planet {
    std::vector<float> grid;
    static const int PAD = 16;
    uint32_t gw = W + 2 * PAD, gh = H + 2 * PAD;
    Planet()
    {
        Rng r{5};
        struct Crater {
            double x, y, s, d;
        };
        const double cx = W / 2.0 + PAD, cy = H / 2.0 + PAD, rad = 190;
        std::vector<Crater> craters;
        for (int i = 0; i < 900; i++) {
            const double a = r.uniform() * 2 * M_PI, d = sqrt(r.uniform()) * rad * 0.92;
            craters.push_back({cx + d * cos(a), cy + d * sin(a), 1.0 + 5.0 * r.uniform() * r.uniform(),
                               0.1 + 0.3 * r.uniform()});
        }
        grid.assign((size_t)gw * gh, 0.0f);
        for (uint32_t y = 0; y < gh; y++)
            for (uint32_t x = 0; x < gw; x++) {
                const double dist = hypot(x - cx, y - cy);
                const double limb = 1.0 / (1.0 + exp((dist - rad) / 0.8));
                grid[(size_t)y * gw + x] = (float)(0.55 + 0.08 * sin((y - cy) / 7.0) + 0.05 * sin((x - cx) / 11.0));
                grid[(size_t)y * gw + x] *= (float)limb;
            }
        for (const Crater &c : craters) {
            const int x0 = (int)(c.x - 5 * c.s), x1 = (int)(c.x + 5 * c.s), y0 = (int)(c.y - 5 * c.s),
                      y1 = (int)(c.y + 5 * c.s);
            for (int y = std::max(y0, 0); y <= std::min(y1, (int)gh - 1); y++)
                for (int x = std::max(x0, 0); x <= std::min(x1, (int)gw - 1); x++) {
                    const double r2 = (x - c.x) * (x - c.x) + (y - c.y) * (y - c.y);
                    grid[(size_t)y * gw + x] -= (float)(c.d * exp(-r2 / (2 * c.s * c.s)) * (grid[(size_t)y * gw + x] > 0.1));
                }
        }
        for (float &v : grid) v += 0.02f;
    }
    float at(double u, double t) const
    {
        u = std::clamp(u, 0.0, gw - 1.001);
        t = std::clamp(t, 0.0, gh - 1.001);
        const int x0 = (int)u, y0 = (int)t;
        const double fx = u - x0, fy = t - y0;
        const float *r0 = &grid[(size_t)y0 * gw + x0], *r1 = r0 + gw;
        return (float)((r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy);
    }
};

/* Frame k: moved, warped, blurred by a 3 x 3 box k mod 3 times, noise. */
std::vector<float> render(const Planet &p, uint32_t k)
{
    Rng r{1000 + k};
    const double sx = 8 * r.uniform() - 4, sy = 8 * r.uniform() - 4, phase = r.uniform() * 6.3;
    std::vector<float> v((size_t)W * H), tmp;
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            const double dx = 1.5 * sin(y / 41.0 + phase) * cos(x / 53.0 - phase);
            const double dy = 1.5 * cos(x / 47.0 + 1.3 * phase) * sin(y / 59.0 + phase);
            v[(size_t)y * W + x] = p.at(x + sx + dx + Planet::PAD, y + sy + dy + Planet::PAD);
        }
    const int passes = (int)(3 * r.uniform() * r.uniform());
    for (int pass = 0; pass < passes; pass++) {
        tmp = v;
        for (uint32_t y = 1; y + 1 < H; y++)
            for (uint32_t x = 1; x + 1 < W; x++) {
                float s = 0;
                for (int j = -1; j <= 1; j++)
                    for (int i = -1; i <= 1; i++) s += tmp[(size_t)(y + j) * W + x + i];
                v[(size_t)y * W + x] = s / 9.0f;
            }
    }
    for (float &x : v) x += (float)(0.005 * r.normal());
    return v;
}

/* The frames in memory and a source that reads them as RGB. */
struct Frames {
    std::vector<std::vector<float>> grey;
    Frames()
    {
        Planet p;
        for (uint32_t k = 0; k < FRAMES; k++) grey.push_back(render(p, k));
    }
    static PIPE_IMAGE *read(STACK_SOURCE *s, size_t index, int *err, RAW_IMAGE **raw_out)
    {
        const Frames *f = (const Frames *)s->data;
        if (raw_out) *raw_out = NULL;
        PIPE_IMAGE *img = pipe_image_new(W, H);
        if (!img) {
            *err = STACK_ERR_MEMORY;
            return NULL;
        }
        const std::vector<float> &v = f->grey[index];
        for (size_t i = 0; i < v.size(); i++) img->rgb[i * 3] = img->rgb[i * 3 + 1] = img->rgb[i * 3 + 2] = v[i];
        return img;
    }
    static RAW_IMAGE *read_raw(STACK_SOURCE *, size_t, int *err)
    {
        *err = STACK_ERR_NO_SENSOR;
        return NULL;
    }
    static void release(STACK_SOURCE *) {}
    STACK_SOURCE *source()
    {
        static const STACK_SOURCE_OPS ops = {read, read_raw, release};
        return stack_source_new(&ops, FRAMES, this);
    }
};

Frames &frames()
{
    static Frames f;
    return f;
}

void BM_Lucky(benchmark::State &state)
{
    Frames &f = frames();
    _q_parallel_set_processors((int)state.range(0));
    size_t used = 0;
    for (auto _ : state) {
        STACK_SOURCE *src = f.source();
        PIPE_IMAGE *out = NULL;
        const int rc = stack_lucky(src, NULL, NULL, NULL, NULL, &used, &out, NULL);
        if (rc) state.SkipWithError(stack_strerror(rc));
        pipe_image_free(&out);
        stack_source_free(&src);
    }
    _q_parallel_set_processors(0);
    printf("lucky: %zu of %u frames stacked\n", used, FRAMES);
    state.counters["frames/s"] = benchmark::Counter(FRAMES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Lucky)->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_LuckyAnalyse(benchmark::State &state)
{
    Frames &f = frames();
    std::vector<STACK_FRAME> info(FRAMES);
    for (auto _ : state) {
        STACK_SOURCE *src = f.source();
        size_t ref = 0;
        const int rc = stack_lucky_analyse(src, NULL, NULL, NULL, info.data(), &ref);
        if (rc) state.SkipWithError(stack_strerror(rc));
        stack_source_free(&src);
    }
    state.counters["frames/s"] = benchmark::Counter(FRAMES, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_LuckyAnalyse)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
