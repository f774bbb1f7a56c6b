/* The edit develop (pipe_develop_edit) at 6 and 24 megapixels with a
 * neutral, a typical and a heavy edit, on one thread and on all of them.
 * The photograph is a synthetic camera frame: a textured linear scene as
 * the base, a camera matrix and a noise floor high enough for the noise
 * toe and its neighbourhood map. Before timing, each case checks that one
 * thread and all threads give the same bits (counter "identical" 1). */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "q_parallel.h"

namespace {

struct Frame {
    RAW_IMAGE *raw = nullptr;
    PIPE_IMAGE *base = nullptr;
};

Frame *frame(uint32_t w, uint32_t h)
{
    static Frame frames[2];
    Frame *f = &frames[w > 4000 ? 1 : 0];
    if (f->base) return f;
    f->raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    f->raw->width = w;
    f->raw->height = h;
    f->raw->bayer = (uint16_t *)calloc((size_t)w * h, sizeof(uint16_t)); /* marks a camera RAW; not read */
    memcpy(f->raw->cfa_letters, "RGBG", 5);
    const float m[3][4] = {{1.6f, -0.5f, -0.1f, 0}, {-0.2f, 1.5f, -0.3f, 0}, {0.0f, -0.4f, 1.4f, 0}};
    memcpy(f->raw->rgb_cam, m, sizeof m);
    f->raw->cam_xyz[0][0] = f->raw->cam_xyz[1][1] = f->raw->cam_xyz[2][2] = 1.0f;
    for (float &n : f->raw->noise_floor) n = 0.008f;
    f->base = pipe_image_new(w, h);
    std::mt19937 gen(5);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            float *p = f->base->rgb + ((size_t)y * w + x) * 3;
            float fx = (float)x / (float)w, fy = (float)y / (float)h;
            float t = ((x / 40 + y / 60) & 1) ? 0.1f : 0.0f;
            p[0] = 0.02f + 0.8f * fx * fx + t + noise(gen);
            p[1] = 0.05f + 0.5f * fy + noise(gen);
            p[2] = 0.3f * (1.0f - fx) + t + noise(gen);
        }
    return f;
}

void make_edit(int kind, EDIT_PARAMS *e)
{
    edit_params_init(e);
    if (kind == 0) return; /* neutral: the default edit */
    e->exposure = 0.5f;
    e->highlight_recovery = 40;
    e->fill_light = 20;
    e->contrast = 20;
    e->saturation = 10;
    e->vibrance = 25;
    edit_curve_set_point(&e->curves[0], 0.0f, 0.0f);
    edit_curve_set_point(&e->curves[0], 0.5f, 0.55f);
    edit_curve_set_point(&e->curves[0], 1.0f, 1.0f);
    e->noise_chroma = 25;
    e->noise_luminance = 20;
    e->sharpen_amount = 60;
    if (kind == 1) return; /* typical */
    for (int i = 0; i < 9; i++) e->toneeq[i] = 0.2f * (float)(i % 3) - 0.2f;
    e->tone_mapper = 2;
    e->clarity = 30;
    e->noise_luminance = 60;
    e->noise_impulse = 30;
    e->balance_warm[2] = 15;
    e->grade_lum[0] = 10;
    e->hsl.saturation[3] = -20;
    edit_params_set_wavelet_defaults(e);
    e->levels[0].midtones = 0.3f;
}

bool same_bits(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    return a && b && memcmp(a->rgb, b->rgb, (size_t)a->width * a->height * 3 * sizeof(float)) == 0;
}

/* Args: megapixels (6 or 24), edit (0 neutral, 1 typical, 2 heavy), threads (1, or 0 = all). */
void BM_DevelopEdit(benchmark::State &state)
{
    uint32_t w = state.range(0) == 24 ? 6000 : 3000, h = state.range(0) == 24 ? 4000 : 2000;
    Frame *f = frame(w, h);
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    make_edit((int)state.range(1), e.get());
    _q_parallel_set_processors(1);
    PIPE_IMAGE *one = pipe_develop_edit(f->raw, f->base, e.get(), nullptr);
    _q_parallel_set_processors(0);
    PIPE_IMAGE *all = pipe_develop_edit(f->raw, f->base, e.get(), nullptr);
    state.counters["identical"] = same_bits(one, all) ? 1 : 0;
    pipe_image_free(&one);
    pipe_image_free(&all);
    _q_parallel_set_processors(state.range(2) == 1 ? 1 : 0);
    for (auto _ : state) {
        PIPE_IMAGE *img = pipe_develop_edit(f->raw, f->base, e.get(), nullptr);
        benchmark::DoNotOptimize(img);
        pipe_image_free(&img);
    }
    _q_parallel_set_processors(0);
}

} // namespace

BENCHMARK(BM_DevelopEdit)
    ->ArgNames({"mp", "edit", "threads"})
    ->ArgsProduct({{6, 24}, {0, 1, 2}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();
