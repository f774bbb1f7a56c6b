/* Display conversion of a developed image: the 8-bit bitmap at full size
 * and reduced for a preview, and the histogram of the develop view. */
#include <benchmark/benchmark.h>

#include <allegro5/allegro.h>
#include <random>

#include "pipe/pipe_image.h"

namespace {

// Measures conversion of a 6000 x 4000 float image to a bitmap and to a histogram. The noise image
// is built from a fixed seed before the timed loop, so runs see the same input and its cost is not
// counted.
PIPE_IMAGE *noisy_image(uint32_t w, uint32_t h)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    std::mt19937 gen(3);
    // The range passes both ends of 0 to 1, so out-of-range values are converted too.
    std::uniform_real_distribution<float> dist(-0.05f, 1.2f);
    for (size_t i = 0; i < (size_t)w * h * 3; i++) img->rgb[i] = dist(gen);
    return img;
}

void BM_OutputBitmap(benchmark::State &state)
{
    al_init();
    PIPE_IMAGE *img = noisy_image(6000, 4000);
    const uint32_t bound = (uint32_t)state.range(0);
    for (auto _ : state) {
        ALLEGRO_BITMAP *bmp = pipe_output_bitmap(img, bound, bound);
        benchmark::DoNotOptimize(bmp);
        al_destroy_bitmap(bmp);
    }
    // Counts source pixels, 24,000,000 a pass, even when the bitmap is reduced.
    state.SetItemsProcessed(state.iterations() * 6000LL * 4000LL);
    pipe_image_free(&img);
}
BENCHMARK(BM_OutputBitmap)->Arg(0)->Arg(1500)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OutputHistogram(benchmark::State &state)
{
    PIPE_IMAGE *img = noisy_image(6000, 4000);
    PIPE_HISTOGRAM h;
    for (auto _ : state) benchmark::DoNotOptimize(pipe_output_histogram(img, &h));
    state.SetItemsProcessed(state.iterations() * 6000LL * 4000LL);
    pipe_image_free(&img);
}
BENCHMARK(BM_OutputHistogram)->Unit(benchmark::kMillisecond);

} // namespace
