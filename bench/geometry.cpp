/* The geometry warp at 24 megapixels (6000 x 4000): a quarter turn alone,
 * straighten with a crop, and everything at once (turn, straighten,
 * perspective, lens distortion and lateral aberration, crop), to show that
 * the cost is one resampling pass whatever the combination; and line
 * detection with automatic upright on the same frame. */
#include <benchmark/benchmark.h>

#include <memory>

#include "pipe/geometry.h"

namespace {

const uint32_t W = 6000, H = 4000;

PIPE_IMAGE *frame()
{
    static PIPE_IMAGE *img = nullptr;
    if (img) return img;
    img = pipe_image_new(W, H);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            float *p = img->rgb + ((size_t)y * W + x) * 3;
            float v = ((x / 150) & 1) ? 0.7f : 0.1f; /* vertical bars: edges to find */
            if (y > 3000) v = 0.4f;
            p[0] = v;
            p[1] = v * 0.9f;
            p[2] = v * 0.8f;
        }
    return img;
}

std::unique_ptr<EDIT_PARAMS> edit_with(int kind)
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    if (kind == 0) e->rotation = 1;
    if (kind >= 1) {
        e->straighten = 2.5f;
        e->crop = {0.05f, 0.05f, 0.9f, 0.9f};
    }
    if (kind == 2) {
        e->rotation = 1;
        e->perspective_vertical = 40;
        e->distortion = -20;
        e->ca_red = 30;
        e->ca_blue = -30;
    }
    return e;
}

void BM_warp(benchmark::State &state)
{
    std::unique_ptr<EDIT_PARAMS> e = edit_with((int)state.range(0));
    for (auto _ : state) {
        PIPE_IMAGE *out = st_geometry_warp(frame(), e.get(), 0);
        benchmark::DoNotOptimize(out);
        pipe_image_free(&out);
    }
}
BENCHMARK(BM_warp)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_detect_and_upright(benchmark::State &state)
{
    static GUIDE_LINE lines[256];
    for (auto _ : state) {
        int n = st_geometry_detect_lines(frame(), lines, 256);
        std::unique_ptr<EDIT_PARAMS> e = edit_with(-1);
        benchmark::DoNotOptimize(st_geometry_fit_lines(e.get(), 0, (float)W, (float)H, lines, n));
    }
}
BENCHMARK(BM_detect_and_upright)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
