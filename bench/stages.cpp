/* The edit develop's colour, local and detail stages at 24 megapixels
 * (6000 x 4000) with typical settings, each on a fresh copy of a textured
 * scene, and all of them in develop order (colour stage, spots, regions,
 * detail, wavelets) to show each one's share. Output sharpening runs on an
 * export-sized image. */
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>

#include "pipe/pipe_stages.h"

namespace {

// One image is 6000 * 4000 * 3 floats of 4 bytes, 288 MB, and a running benchmark holds two: the
// shared scene and its own working copy.
const uint32_t W = 6000, H = 4000;

// Built on the first call and kept for the rest of the process, so callers share one image and
// must neither change nor free it. The fixed seed and the fixed drawing order (row by row, red,
// green, blue) repeat the same noise in every run.
PIPE_IMAGE *scene()
{
    static PIPE_IMAGE *img = nullptr;
    if (img) return img;
    img = pipe_image_new(W, H);
    std::mt19937 gen(3);
    std::normal_distribution<float> noise(0.0f, 0.01f);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            float *p = img->rgb + ((size_t)y * W + x) * 3;
            float fx = (float)x / W, fy = (float)y / H;
            // Integer division makes tiles 40 wide and 60 high, lit where the two tile numbers add
            // up to an odd value: x = 40, y = 0 gives 1 and 0.1, while x = 40, y = 60 gives 2 and
            // 0. Only red and blue get it, so tile borders are edges in colour as well as in
            // brightness.
            float t = ((x / 40 + y / 60) & 1) ? 0.1f : 0.0f;
            p[0] = 0.05f + 0.6f * fx + t + noise(gen);
            p[1] = 0.1f + 0.5f * fy + noise(gen);
            p[2] = 0.4f * (1.0f - fx) + t + noise(gen);
        }
    return img;
}

// Owns its image and frees it at scope end; a copied Work would free the same image twice.
struct Work {
    PIPE_IMAGE *img = pipe_image_new(W, H);
    ~Work() { pipe_image_free(&img); }
    // The stages write into the image they are given, so without this an iteration would start
    // from the previous one's output. The copy relies on both images being W x H.
    void reset() { memcpy(img->rgb, scene()->rgb, (size_t)W * H * 3 * sizeof(float)); }
};

std::unique_ptr<EDIT_PARAMS> typical_edit()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    e->contrast = 20;
    e->saturation = 10;
    e->vibrance = 25;
    e->balance_warm[0] = -10;
    e->balance_warm[2] = 15;
    e->grade_lum[1] = 5;
    e->hsl.saturation[3] = -20;
    e->hsl.hue[5] = 10;
    e->noise_chroma = 25;
    e->noise_luminance = 20;
    e->sharpen_amount = 60;
    e->sharpen_radius = 1.0f;
    e->clarity = 25;
    e->wavelet_gain[0] = 40;
    e->wavelet_gain[2] = 30;
    e->wavelet_denoise[0] = 30;
    /* Three spots: a blemish, a heal and a clone. */
    const float spots[3][5] = {{0, 0.3f, 0.3f, 0, 0}, {1, 0.6f, 0.4f, 0.7f, 0.4f}, {2, 0.5f, 0.7f, 0.55f, 0.75f}};
    // The columns are kind, x, y, source x and source y: the second row is kind 1 at (0.6, 0.4)
    // with its source at (0.7, 0.4).
    for (int i = 0; i < 3; i++) {
        EDIT_SPOT *s = &e->layers[e->layer_count++];
        memset(s, 0, sizeof(*s));
        s->kind = (int)spots[i][0];
        s->enabled = 1;
        s->x = spots[i][1];
        s->y = spots[i][2];
        s->source_x = spots[i][3];
        s->source_y = spots[i][4];
        s->radius = 0.01f;
        s->feather = 0.5f;
        s->opacity = 1;
    }
    /* A graduated sky and a radial subject with clarity. */
    EDIT_REGION *r = &e->regions[e->region_count++];
    memset(r, 0, sizeof(*r));
    r->kind = 0;
    r->enabled = 1;
    r->x0 = 0.5f;
    r->y0 = 0.0f;
    r->x1 = 0.5f;
    r->y1 = 0.5f;
    r->exposure = -0.5f;
    // The memset left this at 0, so it has to be set after it, as does enabled.
    r->range_high = 1;
    // BM_RegionDetail picks this region out by its index 1, so it has to stay second.
    r = &e->regions[e->region_count++];
    memset(r, 0, sizeof(*r));
    r->kind = 1;
    r->enabled = 1;
    r->x0 = 0.5f;
    r->y0 = 0.6f;
    r->rx = 0.6f;
    r->ry = 0.4f;
    r->feather = 0.6f;
    r->exposure = 0.3f;
    r->clarity = 30;
    r->range_high = 1;
    return e;
}

// Handles one slice of rows for pipe_image_for_rows, with the edit passed through user and only
// read. The first step that fails ends the slice, and the later ones are not run on it.
int colour_rows(PIPE_IMAGE *slice, void *user)
{
    const EDIT_PARAMS *e = (const EDIT_PARAMS *)user;
    if (st_region_contrast(slice, e->contrast) != 0) return -1;
    if (st_colour_apply(slice, e) != 0) return -1;
    return st_region_hsl_apply(slice, &e->hsl);
}

/* Stages by index, in develop order. */
int run_stage(int stage, PIPE_IMAGE *img, EDIT_PARAMS *e)
{
    switch (stage) {
    case 0: return pipe_image_for_rows(img, colour_rows, e);
    case 1: return copy_disc(img, e);
    case 2: return st_region_apply(img, e, 1.0f, NULL);
    case 3: return st_detail_apply(img, e);
    case 4: return st_detail_wavelets(img, e, 1.0f);
    default: return -1;
    }
}

void BM_Stage(benchmark::State &state)
{
    auto e = typical_edit();
    Work w;
    int stage = (int)state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
        // Stage 5 is no case of run_stage: it runs 0 to 4 on the same image without a reset
        // between, so each stage works on the result of the one before.
        if (stage < 5) {
            benchmark::DoNotOptimize(run_stage(stage, w.img, e.get()));
        } else {
            for (int s = 0; s < 5; s++) benchmark::DoNotOptimize(run_stage(s, w.img, e.get()));
        }
    }
    // Indexed by the benchmark's argument, so the order must match the cases of run_stage and the
    // length the DenseRange below.
    static const char *names[] = {"colour", "spots", "regions", "detail", "wavelets", "all five in order"};
    state.SetLabel(names[stage]);
}
// Wall time, because the default CPU time covers the calling thread alone and would miss work done
// on others.
BENCHMARK(BM_Stage)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/* The parts of the detail stage one at a time. */
void BM_DetailPart(benchmark::State &state)
{
    // Starts from the defaults, not typical_edit, so that the chosen part is the only setting
    // raised.
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    int part = (int)state.range(0);
    switch (part) {
    case 0: e->noise_impulse = 30; break;
    case 1: e->noise_chroma = 25; break;
    // Also replaces the default noise_chroma, which parts 0, 3 and 4 leave as edit_params_init set
    // it.
    case 2: e->noise_luminance = 20; e->noise_chroma = -1; break;
    case 3: e->clarity = 25; break;
    case 4: e->sharpen_amount = 60; e->sharpen_radius = 1; break;
    default: break;
    }
    Work w;
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(st_detail_apply(w.img, e.get()));
    }
    static const char *names[] = {"impulse", "colour noise", "luminance noise", "clarity", "sharpen"};
    state.SetLabel(names[part]);
}
BENCHMARK(BM_DetailPart)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/* One region with and without its own detail (clarity 30). */
void BM_RegionDetail(benchmark::State &state)
{
    auto e = typical_edit();
    e->region_count = 1;
    // The radial region overwrites the graduated one, and with a count of 1 the old second entry
    // is no longer part of the list.
    e->regions[0] = e->regions[1];
    // Exposure 0.3 stays in both runs, so the difference between their times is the cost of
    // clarity.
    if (!state.range(0)) e->regions[0].clarity = 0;
    Work w;
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(st_region_apply(w.img, e.get(), 1.0f, NULL));
    }
    state.SetLabel(state.range(0) ? "radial with clarity" : "radial without detail");
}
BENCHMARK(BM_RegionDetail)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

/* Export sharpening of a 24 MP output. */
void BM_OutputSharpen(benchmark::State &state)
{
    // No edit is needed here, since the sharpening takes its settings as plain arguments.
    Work w;
    for (auto _ : state) {
        state.PauseTiming();
        w.reset();
        state.ResumeTiming();
        benchmark::DoNotOptimize(st_detail_output_sharpen(w.img, 0.8f, 0.6f, 0.004f));
    }
}
BENCHMARK(BM_OutputSharpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

} // namespace
