/* The measures made when a RAW opens: noise floor and row and column
 * banding of a 24-megapixel dark frame. */
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>

#include "pipe/pipe_sensor.h"

namespace {

// Times two sensor measures on a synthetic frame of Gaussian noise around the black level. The
// frame is filled by hand from a fixed seed, with fields not set here left zero by calloc, and is
// built outside the timed loops.
RAW_IMAGE *dark_frame(uint32_t w, uint32_t h)
{
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = w;
    raw->height = h;
    raw->filters = 0xB4B4B4B4u;
    memcpy(raw->cfa_letters, "RGBG", 5);
    for (int c = 0; c < 4; c++) raw->black[c] = 512.0f;
    raw->white = 16383.0f;
    const float mul[4] = {2.0f, 1.0f, 1.5f, 1.0f};
    memcpy(raw->cam_mul, mul, sizeof(mul));
    raw->bayer = (uint16_t *)calloc((size_t)w * h, sizeof(uint16_t));
    std::mt19937 gen(5);
    std::normal_distribution<float> noise(512.0f, 6.0f);
    // The cast drops the fraction, so 511.9 is stored as 511 and the mean falls about half a level
    // below 512.
    for (size_t i = 0; i < (size_t)w * h; i++) raw->bayer[i] = (uint16_t)noise(gen);
    return raw;
}

void BM_NoiseFloor(benchmark::State &state)
{
    RAW_IMAGE *raw = dark_frame(6000, 4000);
    float floors[4];
    for (auto _ : state) benchmark::DoNotOptimize(st_noise_floor_measure(raw, floors));
    raw_image_free(&raw);
}
BENCHMARK(BM_NoiseFloor)->Unit(benchmark::kMillisecond);

void BM_BandingMeasure(benchmark::State &state)
{
    RAW_IMAGE *raw = dark_frame(6000, 4000);
    // The floors are stored in the frame before timing starts, so the loop covers banding alone.
    st_noise_floor_measure(raw, raw->noise_floor);
    for (auto _ : state) {
        // Null at the start of each pass, so free is harmless for an array that was not set.
        float *rows = nullptr, *cols = nullptr;
        benchmark::DoNotOptimize(st_banding_measure(raw, &rows, &cols));
        free(rows);
        free(cols);
    }
    raw_image_free(&raw);
}
BENCHMARK(BM_BandingMeasure)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
