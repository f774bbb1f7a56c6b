/*
 * Checks noise reduction, clarity, sharpening and wavelets on small synthetic images. The usual
 * test sets a few sliders in an EditBox, runs st_detail_apply or st_detail_wavelets on the image
 * in place, and compares the pixels with a copy or a deviation taken before the call. Other tests
 * call the helpers directly: the noise estimate, the level weights, the blur and the luminance
 * change. Both stage calls return 0 when there is nothing to do as well as on success, and -1 for
 * a null image.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "accel/accel.h"
#include "pipe/pipe_stages.h"
#include "stage_test_util.h"
#include "test_support.h"

using namespace stage_test;

namespace {

/* A grey image whose gamma luminance is 0.5 plus normal noise of deviation
 * dev (deterministic). */
PIPE_IMAGE *noisy_grey(uint32_t w, uint32_t h, float dev, uint64_t seed = 3)
{
    // The generator is seeded anew in each call, so equal arguments give equal noise and the
    // limits in the tests cannot fail by chance.
    Lcg rng(seed);
    return make(w, h, [&](uint32_t, uint32_t, float *p) {
        // The noise is added before decoding, so luma_deviation, which encodes again, measures dev
        // itself. One draw serves all three channels, which keeps the pixel grey and leaves no
        // colour noise.
        float g = st_detail_gamma_decode(0.5f + dev * rng.normal());
        p[0] = p[1] = p[2] = g;
    });
}

// Standard deviation of the gamma luminance from one pass, as the root of mean square minus
// squared mean. The sums are doubles because two close numbers are subtracted: for mean 0.5 and
// deviation 0.02 it is 0.2504 - 0.25. The image must have at least one pixel.
double luma_deviation(const PIPE_IMAGE *img)
{
    double s = 0, s2 = 0;
    size_t n = (size_t)img->width * img->height;
    for (size_t i = 0; i < n; i++) {
        double v = st_detail_gamma_encode(luma(img->rgb + i * 3));
        s += v;
        s2 += v * v;
    }
    double m = s / n;
    return sqrt(s2 / n - m * m);
}

} // namespace

TEST(DetailStage, DefaultEditChangesNothingAndAllocatesNothing)
{
    EditBox e;
    EXPECT_EQ(st_detail_is_neutral(e.get()), 1);
    EXPECT_EQ(st_detail_wavelets_is_neutral(e.get()), 1);
    // Negative noise amounts must count as off. Clarity differs: NeutralityRules expects -1 there
    // to be active.
    e->noise_chroma = -1;
    e->noise_luminance = -1;
    e->sharpen_amount = 100; /* without a radius sharpening is off */
    EXPECT_EQ(st_detail_is_neutral(e.get()), 1);
    PIPE_IMAGE *img = scene(64, 48);
    PIPE_IMAGE *orig = copy(img);
    // GTEST_SKIP leaves the test at this point, so without the hooks only the neutrality checks
    // above count.
    if (!alloc_hooks_ready()) GTEST_SKIP() << "allocation hooks need the sanitizer build";
    // The volatile pointer keeps the compiler from removing the malloc and free pair. A counter
    // stuck at 0 would let the real check below pass for nothing.
    EXPECT_GT(allocations_during([] {
                  void *volatile p = malloc(16);
                  free(p);
              }),
              0); /* the counter works */
    long n = allocations_during([&] {
        EXPECT_EQ(st_detail_apply(img, e.get()), 0);
        EXPECT_EQ(st_detail_wavelets(img, e.get(), 1.0f), 0);
    });
    EXPECT_EQ(n, 0);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(DetailStage, NeutralityRules)
{
    // Each row is applied to a fresh EditBox, so settings do not add up. Sharpening needs both
    // amount and radius, hence 1 for the radius alone. Wavelet gains do not count here either: a
    // caller must ask st_detail_wavelets_is_neutral about them.
    struct Case {
        const char *name;
        void (*set)(EDIT_PARAMS *);
        int neutral;
    } cases[] = {
        {"impulse", [](EDIT_PARAMS *e) { e->noise_impulse = 1; }, 0},
        {"chroma", [](EDIT_PARAMS *e) { e->noise_chroma = 5; }, 0},
        {"luminance", [](EDIT_PARAMS *e) { e->noise_luminance = 5; }, 0},
        {"smooth", [](EDIT_PARAMS *e) { e->smooth_amount = 5; }, 0},
        {"sharpen", [](EDIT_PARAMS *e) { e->sharpen_amount = 5; e->sharpen_radius = 1; }, 0},
        {"radius alone", [](EDIT_PARAMS *e) { e->sharpen_radius = 1; }, 1},
        {"clarity", [](EDIT_PARAMS *e) { e->clarity = -1; }, 0},
        {"wavelets only", [](EDIT_PARAMS *e) { e->wavelet_gain[2] = 50; }, 1},
    };
    for (const Case &c : cases) {
        EditBox e;
        c.set(e.get());
        EXPECT_EQ(st_detail_is_neutral(e.get()), c.neutral) << c.name;
    }
    EXPECT_EQ(st_detail_is_neutral(NULL), 1);
    EditBox w;
    // Index 5 is the last of the six levels, so the neutral test has to look through to the end of
    // the array.
    w->wavelet_denoise[5] = 1;
    EXPECT_EQ(st_detail_wavelets_is_neutral(w.get()), 0);
    EXPECT_EQ(st_detail_apply(NULL, w.get()), -1);
    EXPECT_EQ(st_detail_wavelets(NULL, w.get(), 1), -1);
}

TEST(DetailStage, ImpulseFilterLeavesBordersAndEdges)
{
    EditBox e;
    e->noise_impulse = 100;
    /* 3 x 3: only the centre can change. */
    PIPE_IMAGE *tiny = make(3, 3, [](uint32_t x, uint32_t y, float *p) {
        // The rim runs from 0.1 to 0.18 in steps of 0.01, with the centre's step left out, so a
        // border pixel that took a neighbour's value would show. A centre rebuilt from its
        // neighbours is at most 0.18, hence the limit of 0.2 below.
        p[0] = p[1] = p[2] = (x == 1 && y == 1) ? 0.9f : 0.1f + 0.01f * (x + 3 * y);
    });
    PIPE_IMAGE *orig = copy(tiny);
    ASSERT_EQ(st_detail_apply(tiny, e.get()), 0);
    for (uint32_t y = 0; y < 3; y++)
        for (uint32_t x = 0; x < 3; x++)
            if (x != 1 || y != 1) {
                EXPECT_EQ(at(tiny, x, y)[0], at(orig, x, y)[0]);
            }
    EXPECT_LT(at(tiny, 1, 1)[0], 0.2f);
    pipe_image_free(&tiny);
    pipe_image_free(&orig);
    // In a 2 x 2 image no pixel has all eight neighbours, so the filter has nothing it may change.
    PIPE_IMAGE *two = make(2, 2, [](uint32_t x, uint32_t, float *p) { p[0] = p[1] = p[2] = x ? 1.0f : 0.0f; });
    orig = copy(two);
    ASSERT_EQ(st_detail_apply(two, e.get()), 0);
    EXPECT_TRUE(same_bits(two, orig));
    pipe_image_free(&two);
    pipe_image_free(&orig);

    // The amount must not decide whether a clear outlier goes: even at 1 the hot green value has
    // to return fully to 0.1, not part of the way.
    for (float amount : {1.0f, 50.0f, 100.0f}) {
        e->noise_impulse = amount;
        PIPE_IMAGE *hot = flat(9, 9, 0.1f, 0.1f, 0.1f);
        at(hot, 4, 4)[1] = 1.0f;
        ASSERT_EQ(st_detail_apply(hot, e.get()), 0);
        EXPECT_FLOAT_EQ(at(hot, 4, 4)[1], 0.1f) << "amount " << amount;
        EXPECT_FLOAT_EQ(at(hot, 4, 4)[0], 0.1f);
        pipe_image_free(&hot);
        // A straight edge is no impulse. A pixel in column 4 has six of the nine values in its 3 x
        // 3 window on its own side, columns 4 and 5, so it agrees with its surroundings.
        PIPE_IMAGE *step = make(9, 9, [](uint32_t x, uint32_t, float *p) { p[0] = p[1] = p[2] = x < 4 ? 0.0f : 1.0f; });
        orig = copy(step);
        ASSERT_EQ(st_detail_apply(step, e.get()), 0);
        EXPECT_TRUE(same_bits(step, orig)) << "amount " << amount;
        pipe_image_free(&step);
        pipe_image_free(&orig);
    }
}

TEST(DetailStage, NoiseEstimateFollowsTheNoise)
{
    /* The 5 x 5 blur leaves sqrt(1 - 2 x (3/8)^2 + (sum of squared weights)^2)
     * = 0.891 of white noise in v - m. */
    for (float dev : {0.005f, 0.02f}) {
        // With 120000 pixels the sampling error is about 0.2 %, so the tolerance is room for the
        // estimator. For deviation 0.02 the result must lie within 0.0016 of 0.0178.
        PIPE_IMAGE *img = noisy_grey(400, 300, dev);
        float sigma = st_detail_noise_sigma(img);
        EXPECT_NEAR(sigma, dev * 0.891f, dev * 0.08f) << "deviation " << dev;
        pipe_image_free(&img);
    }
    // Four columns are fewer than the five the blur spans. The answer must be a plain 0, as for a
    // null image.
    PIPE_IMAGE *small = flat(4, 100, 0.5f, 0.5f, 0.5f);
    EXPECT_EQ(st_detail_noise_sigma(small), 0.0f);
    EXPECT_EQ(st_detail_noise_sigma(NULL), 0.0f);
    pipe_image_free(&small);
    float t[5];
    // Amount 50 with sigma 0.02 gives 1.5 x sigma = 0.03 for the first level, and the fifth gets
    // 0.0364 of that, about 0.0011. A negative amount gives 0, not a negative weight.
    st_detail_level_weights(50, 0.02f, t);
    EXPECT_FLOAT_EQ(t[0], 0.03f);
    EXPECT_FLOAT_EQ(t[4], 0.03f * 0.0364f);
    st_detail_level_weights(-5, 0.02f, t);
    EXPECT_EQ(t[0], 0.0f);
}

TEST(DetailStage, LuminanceNoiseReduction)
{
    EditBox e;
    e->noise_luminance = 50;
    // Colour noise reduction is switched off so that the result depends on the luminance slider
    // alone.
    e->noise_chroma = -1;
    PIPE_IMAGE *grey = flat(64, 64, 0.3f, 0.3f, 0.3f);
    PIPE_IMAGE *orig = copy(grey);
    ASSERT_EQ(st_detail_apply(grey, e.get()), 0);
    EXPECT_TRUE(same_bits(grey, orig)); /* sigma is 0 on a flat image */
    pipe_image_free(&grey);
    pipe_image_free(&orig);

    PIPE_IMAGE *img = noisy_grey(256, 256, 0.02f);
    // Measured now because the stage overwrites the image and no copy is kept.
    double before = luma_deviation(img);
    e->noise_luminance = 100;
    ASSERT_EQ(st_detail_apply(img, e.get()), 0);
    double after = luma_deviation(img);
    EXPECT_LT(after, before * 0.5);
    pipe_image_free(&img);
}

TEST(DetailStage, ColourNoiseKeepsLuminance)
{
    Lcg rng(11);
    PIPE_IMAGE *img = make(96, 96, [&](uint32_t, uint32_t, float *p) {
        p[0] = 0.3f + 0.05f * rng.normal();
        p[2] = 0.3f + 0.05f * rng.normal();
        // Green is solved from the luminance sum so that each pixel has luminance 0.3 and all of
        // the noise is colour. With red 0.35 and blue 0.3 it is (0.3 - 0.07441 - 0.02166) / 0.7152
        // = 0.285.
        p[1] = (0.3f - 0.2126f * p[0] - 0.0722f * p[2]) / 0.7152f;
    });
    EditBox e;
    e->noise_chroma = 100;
    // Root mean square of red minus luminance. No mean is subtracted, since red and luminance both
    // centre on 0.3 and the difference centres on 0.
    auto chroma_dev = [](const PIPE_IMAGE *im) {
        double s2 = 0;
        size_t n = (size_t)im->width * im->height;
        for (size_t i = 0; i < n; i++) {
            double d = im->rgb[i * 3] - luma(im->rgb + i * 3);
            s2 += d * d;
        }
        return sqrt(s2 / n);
    };
    double before = chroma_dev(img);
    ASSERT_EQ(st_detail_apply(img, e.get()), 0);
    EXPECT_LT(chroma_dev(img), before * 0.3);
    for (uint32_t i = 0; i < 96 * 96; i++) ASSERT_NEAR(luma(img->rgb + i * 3), 0.3f, 1e-5f);
    pipe_image_free(&img);
}

TEST(DetailStage, ClarityLeavesBlackAndWhiteAlone)
{
    PIPE_IMAGE *img = make(120, 40, [](uint32_t x, uint32_t y, float *p) {
        // Three bands of 40 columns: black, a checker of 4-pixel tiles at 0.3 and 0.6, and 1.2,
        // which is above white. The outer bands must stay exact even at columns 39 and 80, where a
        // blur would mix in the checker.
        float v = x < 40 ? 0.0f : (x < 80 ? ((y / 4 + x / 4) & 1 ? 0.6f : 0.3f) : 1.2f);
        p[0] = p[1] = p[2] = v;
    });
    PIPE_IMAGE *orig = copy(img);
    EditBox e;
    e->clarity = 100;
    ASSERT_EQ(st_detail_apply(img, e.get()), 0);
    for (uint32_t y = 0; y < 40; y++)
        for (uint32_t x = 0; x < 120; x++)
            if (x < 40 || x >= 80) {
                ASSERT_EQ(at(img, x, y)[1], at(orig, x, y)[1]) << x << "," << y;
            }
    // Without this a stage that did nothing at all would pass the loop above.
    EXPECT_FALSE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(DetailStage, SharpenRaisesEdgeContrastAboveThreshold)
{
    auto edge = [](float hi) {
        // The step lies between columns 19 and 20, the two that the checks read. hi is captured by
        // value because the inner lambda outlives no call but is handed on to make.
        return make(40, 8, [hi](uint32_t x, uint32_t, float *p) { p[0] = p[1] = p[2] = x < 20 ? 0.2f : hi; });
    };
    EditBox e;
    e->sharpen_amount = 100;
    e->sharpen_radius = 1;
    PIPE_IMAGE *img = edge(0.4f);
    ASSERT_EQ(st_detail_apply(img, e.get()), 0);
    EXPECT_LT(at(img, 19, 4)[1], 0.2f); /* undershoot on the dark side */
    EXPECT_GT(at(img, 20, 4)[1], 0.4f); /* overshoot on the bright side */
    // Column 2 is 17 columns from the step, out of reach of a blur of radius 1, so it must keep
    // its value.
    EXPECT_FLOAT_EQ(at(img, 2, 4)[1], 0.2f);
    pipe_image_free(&img);
    e->sharpen_threshold = 0.5f; /* larger than any difference from the blur */
    img = edge(0.4f);
    PIPE_IMAGE *orig = copy(img);
    ASSERT_EQ(st_detail_apply(img, e.get()), 0);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
    /* Smoothing goes the other way. */
    EditBox s;
    // A separate EditBox keeps the sharpening amount and the high threshold out of this run.
    s->smooth_amount = 100;
    img = edge(0.4f);
    ASSERT_EQ(st_detail_apply(img, s.get()), 0);
    EXPECT_GT(at(img, 19, 4)[1], 0.2f);
    EXPECT_LT(at(img, 20, 4)[1], 0.4f);
    pipe_image_free(&img);
}

TEST(DetailStage, SetLumaKeepsHueOrAddsForSaturatedPixels)
{
    float red[3] = {1, 0, 0};
    // Plain scaling would multiply red by 0.3 / 0.2126 and give 1.41, above white. The missing
    // luminance is added instead, which lifts green and blue from 0.
    st_detail_set_luma(red, 0.2126f, 0.3f);
    EXPECT_GT(red[1], 0.0f);
    EXPECT_GT(red[2], 0.0f);
    EXPECT_NEAR(luma(red), 0.3f, 1e-6f);
    EXPECT_LT(red[0], 0.3f / 0.2126f); /* less than the multiplied red */
    float grey[3] = {0.2f, 0.4f, 0.1f};
    float y = luma(grey);
    // Here scaling fits: the factor 2 turns 0.2, 0.4, 0.1 into 0.4, 0.8, 0.2 and keeps the ratios,
    // and so the hue.
    st_detail_set_luma(grey, y, 2 * y);
    EXPECT_FLOAT_EQ(grey[0], 0.4f);
    EXPECT_FLOAT_EQ(grey[2], 0.2f);
    float black[3] = {0, 0, 0};
    // With an old luminance of 0 there is no finite ratio to scale by, so black stays black
    // although 0.5 is asked for.
    st_detail_set_luma(black, 0, 0.5f);
    EXPECT_EQ(black[0], 0.0f);
    float p[3] = {0.5f, 0.5f, 0.5f};
    // A NaN target must end as 0, so that it cannot spread through later steps.
    st_detail_set_luma(p, 0.5f, NAN);
    EXPECT_EQ(p[0], 0.0f);
}

TEST(DetailStage, BlurKeepsFlatPlanesAndSpreadsPoints)
{
    std::vector<float> plane(50 * 30, 0.25f), scratch(50 * 30);
    st_detail_gauss_blur(plane.data(), scratch.data(), 50, 30, 3.0f);
    // The loop includes the border pixels: where the kernel hangs over the edge, its weights must
    // still add up to 1.
    for (float v : plane) ASSERT_NEAR(v, 0.25f, 1e-6f);
    std::fill(plane.begin(), plane.end(), 0.0f);
    // Row 15, column 25 is at least 14 pixels from each border, so no weight is lost at the edges
    // and the sum below stays 1.
    plane[15 * 50 + 25] = 1.0f;
    std::vector<float> point = plane;
    st_detail_gauss_blur(plane.data(), scratch.data(), 50, 30, 0.0f);
    EXPECT_EQ(plane, point);
    st_detail_gauss_blur(plane.data(), scratch.data(), 50, 30, 1.5f);
    double sum = 0;
    for (float v : plane) sum += v;
    EXPECT_NEAR(sum, 1.0, 1e-5);
    // The right and lower neighbours are equally far from the point, so the row pass and the
    // column pass must spread it alike.
    EXPECT_NEAR(plane[15 * 50 + 26], plane[16 * 50 + 25], 1e-7f);
    EXPECT_LT(plane[15 * 50 + 25], 0.2f);
}

TEST(DetailStage, WaveletGainScalesTheFinestLayer)
{
    PIPE_IMAGE *src = scene(128, 96);
    // Each run works on its own copy, which the caller frees. EXPECT is used because a fatal
    // ASSERT cannot stand in a lambda that returns a value.
    auto run = [&](float gain0, float scale) {
        PIPE_IMAGE *img = copy(src);
        EditBox e;
        e->wavelet_gain[0] = gain0;
        EXPECT_EQ(st_detail_wavelets(img, e.get(), scale), 0);
        return img;
    };
    PIPE_IMAGE *g100 = run(100, 1), *g200 = run(200, 1), *half = run(100, 0.5f);
    /* In gamma luminance the change is gain x the finest detail: twice the
     * gain, twice the change. */
    double worst = 0, moved = 0;
    for (size_t i = 0; i < (size_t)128 * 96; i++) {
        float y0 = st_detail_gamma_encode(luma(src->rgb + i * 3));
        float d1 = st_detail_gamma_encode(luma(g100->rgb + i * 3)) - y0;
        float d2 = st_detail_gamma_encode(luma(g200->rgb + i * 3)) - y0;
        // Near black the result may have been cut off at 0, where doubling the gain no longer
        // doubles the change.
        if (luma(g200->rgb + i * 3) <= 1e-3f || luma(g100->rgb + i * 3) <= 1e-3f) continue;
        worst = std::max(worst, (double)fabsf(d2 - 2 * d1));
        moved = std::max(moved, (double)fabsf(d1));
    }
    // Guards the next check: if no pixel moved, d1 and d2 would both be 0 and the comparison would
    // hold trivially.
    EXPECT_GT(moved, 0.01);
    EXPECT_LT(worst, 1e-4);
    /* At half size the finest level takes the 2-pixel layer's settings. */
    double diff = 0;
    // run sets the gain of index 0 alone, so at scale 0.5 that value must go unused and the image
    // stay as it was.
    for (size_t i = 0; i < (size_t)128 * 96 * 3; i++) diff = std::max(diff, (double)fabsf(half->rgb[i] - src->rgb[i]));
    EXPECT_LT(diff, 1e-5);
    pipe_image_free(&g100);
    pipe_image_free(&g200);
    pipe_image_free(&half);
    pipe_image_free(&src);
}

TEST(DetailStage, WaveletDenoiseDropsNoiseBelowThreshold)
{
    PIPE_IMAGE *img = noisy_grey(200, 200, 0.02f);
    double before = luma_deviation(img);
    EditBox e;
    for (int i = 0; i < 6; i++) e->wavelet_denoise[i] = 100;
    ASSERT_EQ(st_detail_wavelets(img, e.get(), 1), 0);
    EXPECT_LT(luma_deviation(img), before * 0.6);
    pipe_image_free(&img);
}

TEST(DetailStage, SameBitsOnOneThreadAndMany)
{
    PIPE_IMAGE *src = scene(320, 240);
    EditBox e;
    // The sliders are all on together, so that one call passes through the whole chain of steps.
    // The wavelets need the second check because they have a call of their own.
    e->noise_impulse = 30;
    e->noise_chroma = 40;
    e->noise_luminance = 30;
    e->clarity = 50;
    e->smooth_amount = 20;
    e->sharpen_amount = 120;
    e->sharpen_radius = 0.8f;
    e->sharpen_threshold = 0.01f;
    expect_thread_independent(src, [&](PIPE_IMAGE *img) { return st_detail_apply(img, e.get()); });
    EditBox w;
    w->wavelet_gain[0] = 80;
    w->wavelet_gain[3] = 40;
    w->wavelet_denoise[0] = 50;
    expect_thread_independent(src, [&](PIPE_IMAGE *img) { return st_detail_wavelets(img, w.get(), 1); });
    pipe_image_free(&src);
}

TEST(DetailStage, InactiveAccelerationLeavesTheWorkToTheProcessor)
{
    PIPE_IMAGE *img = scene(32, 32);
    PIPE_IMAGE *orig = copy(img);
    EditBox e;
    // Sharpening is active, so the refusal below cannot come from an edit with nothing to do. The
    // nonzero result must leave the pixels untouched for the processor to start from.
    e->sharpen_amount = 100;
    e->sharpen_radius = 1;
    EXPECT_NE(accel_detail(img, e.get()), 0);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}
