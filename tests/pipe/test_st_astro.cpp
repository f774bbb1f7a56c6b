/* The astro stretch: the midtone transfer, the per-channel black point, the
 * background gradient removal with rejection of objects, and the automatic
 * stretch. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "pipe/pipe_optics.h"
#include "stage_test_util.h"

using namespace stage_test;

namespace {

/* Normalised coordinate of column or row pos in a side of size. */
double ncoord(uint32_t pos, uint32_t size)
{
    return 2.0 * pos / (size - 1) - 1.0;
}

/* Spread (max - min) of channel c over the pixels where keep(x, y). */
template <typename F> float spread(PIPE_IMAGE *img, int c, F keep)
{
    float lo = INFINITY, hi = -INFINITY;
    for (uint32_t y = 0; y < img->height; y++)
        for (uint32_t x = 0; x < img->width; x++)
            if (keep(x, y)) {
                lo = std::min(lo, at(img, x, y)[c]);
                hi = std::max(hi, at(img, x, y)[c]);
            }
    return hi - lo;
}

} // namespace

TEST(StretchMapping, TransferFunctionAndMidtone)
{
    struct Case {
        double x, m, want;
    } cases[] = {
        {0.05, 0.05, 0.5},   /* the midtone goes to half */
        {0.0, 0.05, 0.0},    {-0.3, 0.05, 0.0}, {1.0, 0.05, 1.0}, {1.7, 0.05, 1.7},
        {0.3, 0.5, 0.3},     /* a balance of 0.5 is the identity */
        {0.2, 0.05, 0.19 / 0.23}, /* (m - 1) x / ((2m - 1) x - m) = -0.19 / -0.23 */
    };
    for (const Case &c : cases) EXPECT_NEAR(st_stretch_mtf(c.x, c.m), c.want, 1e-12) << c.x << " " << c.m;
    EXPECT_DOUBLE_EQ(st_stretch_midtone(0), 0.5);
    EXPECT_NEAR(st_stretch_midtone(25), 0.05, 1e-15);
    EXPECT_NEAR(st_stretch_midtone(50), 0.005, 1e-15);
    EXPECT_NEAR(st_stretch_midtone(100), 0.00005, 1e-17);
}

TEST(StretchStage, NeutralSettings)
{
    EditBox e;
    EXPECT_EQ(st_stretch_is_neutral(nullptr), 1);
    EXPECT_EQ(st_stretch_is_neutral(e.get()), 1);
    e->stretch_gradient = 0.4f; /* rounds to no gradient */
    EXPECT_EQ(st_stretch_is_neutral(e.get()), 1);
    e->stretch_gradient = 0.5f;
    EXPECT_EQ(st_stretch_is_neutral(e.get()), 0);
    e->stretch_gradient = 0;
    e->stretch_black[2] = 0.01f;
    EXPECT_EQ(st_stretch_is_neutral(e.get()), 0);
    e->stretch_black[2] = 0;
    e->stretch_amount = 1;
    EXPECT_EQ(st_stretch_is_neutral(e.get()), 0);

    PIPE_IMAGE *img = scene(64, 48);
    PIPE_IMAGE *before = copy(img);
    EditBox neutral;
    EXPECT_EQ(st_stretch_apply(img, neutral.get()), 0);
    EXPECT_TRUE(same_bits(img, before));
    EXPECT_EQ(st_stretch_apply(nullptr, neutral.get()), -1);
    EXPECT_EQ(st_stretch_apply(img, nullptr), -1);
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(StretchStage, AmountAndBlackPoints)
{
    /* Amount 25 gives the midtone balance 0.05: 0.05 goes to 0.5, 0 and 1
     * stay. Green has a black of 0.1: 0.55 -> h = 0.5, and a value below
     * it becomes 0, one above white stays above white. */
    PIPE_IMAGE *img = pipe_image_new(4, 1);
    const float in[4][3] = {{0.05f, 0.55f, 0.0f}, {0.0f, 0.05f, 1.0f}, {1.0f, 1.9f, 0.2f}, {-0.2f, 0.1f, 3.0f}};
    memcpy(img->rgb, in, sizeof in);
    EditBox e;
    e->stretch_amount = 25;
    e->stretch_black[1] = 0.1f;
    ASSERT_EQ(st_stretch_apply(img, e.get()), 0);
    const double h = 0.45 / 0.9; /* green 0.55 above its black */
    const double want[4][3] = {{0.5, 0.95 * h / (0.9 * h + 0.05), 0.0},
                               {0.0, 0.0, 1.0},
                               {1.0, 2.0, 0.19 / 0.23},
                               {0.0, 0.0, 3.0}};
    for (int p = 0; p < 4; p++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(img->rgb[p * 3 + c], want[p][c], 2e-6) << p << " " << c;
    pipe_image_free(&img);
}

TEST(StretchGradient, UniformImageUnchangedAtEveryDegree)
{
    for (int degree = 1; degree <= 4; degree++) {
        PIPE_IMAGE *img = flat(120, 80, 0.1f, 0.1f, 0.1f);
        ASSERT_EQ(st_stretch_gradient(img, degree), 0);
        float worst = 0;
        for (size_t i = 0; i < (size_t)120 * 80 * 3; i++) worst = std::max(worst, fabsf(img->rgb[i] - 0.1f));
        EXPECT_LE(worst, 1e-6f) << "degree " << degree;
        pipe_image_free(&img);
    }
}

TEST(StretchGradient, SlopeRemovedAroundBrightObjects)
{
    /* A sky sloping from left to right and top to bottom, different per
     * channel, with a bright nebula covering a corner's cells and a few
     * stars. After a degree-1 removal the sky is flat and the objects still
     * stand above it. */
    const uint32_t w = 240, h = 160;
    auto nebula = [&](uint32_t x, uint32_t y) {
        double dx = (double)x - 40, dy = (double)y - 35;
        return dx * dx + dy * dy < 30.0 * 30.0;
    };
    auto star = [&](uint32_t x, uint32_t y) { return (x % 37 == 5 && y % 29 == 7); };
    PIPE_IMAGE *img = make(w, h, [&](uint32_t x, uint32_t y, float *p) {
        double u = ncoord(x, w), v = ncoord(y, h);
        p[0] = (float)(0.10 + 0.04 * u + 0.02 * v);
        p[1] = (float)(0.08 - 0.03 * u + 0.01 * v);
        p[2] = (float)(0.12 + 0.01 * u - 0.05 * v);
        float add = nebula(x, y) ? 0.6f : star(x, y) ? 2.0f : 0.0f;
        for (int c = 0; c < 3; c++) p[c] += add;
    });
    auto sky = [&](uint32_t x, uint32_t y) { return !nebula(x, y) && !star(x, y); };
    EXPECT_GT(spread(img, 0, sky), 0.11f);
    ASSERT_EQ(st_stretch_gradient(img, 1), 0);
    for (int c = 0; c < 3; c++) EXPECT_LT(spread(img, c, sky), 2e-4f) << "channel " << c;
    /* The flat sky sits at its median level, not at 0. */
    EXPECT_NEAR(at(img, 200, 120)[0], 0.10f, 0.015f);
    EXPECT_NEAR(at(img, 40, 35)[0] - at(img, 200, 120)[0], 0.6f, 1e-3f);
    pipe_image_free(&img);
}

TEST(StretchGradient, CurvedBackgroundNeedsDegreeTwo)
{
    const uint32_t w = 192, h = 128;
    auto bowl = [&](uint32_t x, uint32_t y, float *p) {
        double u = ncoord(x, w), v = ncoord(y, h);
        for (int c = 0; c < 3; c++) p[c] = (float)(0.05 + 0.03 * (u * u + v * v) + 0.01 * c * u * v);
    };
    PIPE_IMAGE *one = make(w, h, bowl), *two = make(w, h, bowl);
    auto all = [](uint32_t, uint32_t) { return true; };
    ASSERT_EQ(st_stretch_gradient(one, 1), 0);
    ASSERT_EQ(st_stretch_gradient(two, 2), 0);
    /* A plane cannot follow a bowl; a quadratic does, up to the sky levels'
     * own error (the median of a cell sits about one pixel's gradient away
     * from the value at its centre, at most about 1e-3 here). */
    EXPECT_GT(spread(one, 0, all), 0.03f);
    for (int c = 0; c < 3; c++) EXPECT_LT(spread(two, c, all), 0.004f);
    pipe_image_free(&one);
    pipe_image_free(&two);
}

TEST(StretchGradient, SmallImagesKeepTheirGradientButStillStretch)
{
    struct Case {
        uint32_t w, h;
    } cases[] = {{47, 60}, {4000, 7}};
    for (const Case &c : cases) {
        PIPE_IMAGE *img = make(c.w, c.h, [&](uint32_t x, uint32_t, float *p) {
            p[0] = p[1] = p[2] = 0.1f + 0.2f * x / c.w;
        });
        PIPE_IMAGE *before = copy(img);
        EXPECT_EQ(st_stretch_gradient(img, 2), 0);
        EXPECT_TRUE(same_bits(img, before)) << c.w << "x" << c.h;
        EditBox e;
        e->stretch_gradient = 2;
        e->stretch_black[0] = e->stretch_black[1] = e->stretch_black[2] = 0.05f;
        ASSERT_EQ(st_stretch_apply(img, e.get()), 0);
        for (size_t i = 0; i < (size_t)c.w * c.h * 3; i += 97)
            EXPECT_NEAR(img->rgb[i], (before->rgb[i] - 0.05) / 0.95, 1e-6);
        pipe_image_free(&img);
        pipe_image_free(&before);
    }
    EXPECT_EQ(st_stretch_gradient(nullptr, 1), -1);
}

TEST(StretchGradient, LeastSquaresFit)
{
    /* An exact plane over a 4 x 3 grid is recovered; too few kept cells or
     * cells all at one place are refused. */
    std::vector<double> u, v, z;
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 4; i++) {
            u.push_back(i / 1.5 - 1);
            v.push_back(j - 1.0);
            z.push_back(0.3 + 0.1 * u.back() - 0.2 * v.back());
        }
    std::vector<unsigned char> keep(12, 1);
    double coef[10];
    ASSERT_EQ(st_stretch_fit(u.data(), v.data(), z.data(), keep.data(), 12, 1, coef), 0);
    EXPECT_NEAR(coef[0], 0.3, 1e-12);
    EXPECT_NEAR(coef[1], 0.1, 1e-12);
    EXPECT_NEAR(coef[2], -0.2, 1e-12);
    for (int i = 3; i < 10; i++) EXPECT_EQ(coef[i], 0.0);

    std::fill(keep.begin(), keep.end(), 0);
    for (int i = 0; i < 5; i++) keep[i * 2] = 1; /* 5 kept < 2 x 3 terms */
    EXPECT_EQ(st_stretch_fit(u.data(), v.data(), z.data(), keep.data(), 12, 1, coef), -1);
    keep[11] = 1;
    EXPECT_EQ(st_stretch_fit(u.data(), v.data(), z.data(), keep.data(), 12, 1, coef), 0);

    std::vector<double> same(12, 0.5);
    std::fill(keep.begin(), keep.end(), 1);
    EXPECT_EQ(st_stretch_fit(same.data(), same.data(), z.data(), keep.data(), 12, 1, coef), -1);
}

TEST(StretchStage, SameBitsOnOneThreadAndMany)
{
    PIPE_IMAGE *img = scene(300, 200);
    EditBox e;
    e->stretch_gradient = 2;
    e->stretch_amount = 30;
    e->stretch_black[0] = 0.02f;
    e->stretch_black[1] = 0.03f;
    expect_thread_independent(img, [&](PIPE_IMAGE *im) { return st_stretch_apply(im, e.get()); });
    pipe_image_free(&img);
}

TEST(StretchAuto, UniformFrameHasNothingToLift)
{
    PIPE_IMAGE *img = flat(100, 80, 0.3f, 0.3f, 0.3f);
    EditBox e;
    e->stretch_amount = 77;
    ASSERT_EQ(st_stretch_auto(img, e.get()), 0);
    for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(e->stretch_black[c], 0.3f);
    EXPECT_EQ(e->stretch_amount, 0.0f);
    pipe_image_free(&img);
}

TEST(StretchAuto, BringsTheSkyToAQuarterOfWhite)
{
    /* A sky at 0.1 with a small spread (a quarter of the pixels 0.001
     * lower, a quarter 0.001 higher): median 0.1, deviation 0.001, so the
     * black sits 4.15 deviations below the sky and the stretch brings the
     * sky to 0.0508. */
    PIPE_IMAGE *img = make(64, 64, [](uint32_t x, uint32_t, float *p) {
        float v = (x % 4 == 0) ? 0.099f : (x % 4 == 1) ? 0.101f : 0.1f;
        p[0] = p[1] = p[2] = v;
    });
    EditBox e;
    ASSERT_EQ(st_stretch_auto(img, e.get()), 0);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(e->stretch_black[c], 0.1 - 4.15128 * 0.001, 1e-6);
    EXPECT_GT(e->stretch_amount, 0.0f);
    EXPECT_LT(e->stretch_amount, 100.0f);

    ASSERT_EQ(st_stretch_apply(img, e.get()), 0);
    EXPECT_NEAR(at(img, 2, 10)[1], 0.0508, 1e-4); /* a pixel at the sky median */
    EXPECT_LT(at(img, 0, 10)[1], at(img, 2, 10)[1]);
    pipe_image_free(&img);
}

TEST(StretchAuto, MeasuresTheSkyAfterGradientRemoval)
{
    /* A steep ramp: without removal the deviation is large and the black
     * is 0; with removal the flat sky gives a black near its level. */
    const uint32_t w = 200, h = 120;
    PIPE_IMAGE *img = make(w, h, [&](uint32_t x, uint32_t y, float *p) {
        float noise = ((x * 7 + y * 13) % 5) * 0.0005f;
        p[0] = p[1] = p[2] = (float)(0.1 + 0.08 * ncoord(x, w)) + noise;
    });
    PIPE_IMAGE *before = copy(img);
    EditBox plain, flattened;
    flattened->stretch_gradient = 1;
    ASSERT_EQ(st_stretch_auto(img, plain.get()), 0);
    ASSERT_EQ(st_stretch_auto(img, flattened.get()), 0);
    EXPECT_EQ(plain->stretch_black[0], 0.0f);
    EXPECT_GT(flattened->stretch_black[0], 0.09f);
    EXPECT_LT(flattened->stretch_black[0], 0.102f);
    EXPECT_EQ(flattened->stretch_gradient, 1.0f);
    EXPECT_TRUE(same_bits(img, before)) << "the measured image must not change";

    /* A refusal leaves the edit as it was. */
    PIPE_IMAGE empty = *img;
    empty.width = 0;
    EditBox untouched;
    untouched->stretch_amount = 12;
    EXPECT_EQ(st_stretch_auto(&empty, untouched.get()), -1);
    EXPECT_EQ(untouched->stretch_amount, 12.0f);
    EXPECT_EQ(st_stretch_auto(nullptr, untouched.get()), -1);
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(StretchStage, BuffersStaySmallWhateverTheImageSize)
{
    if (!alloc_hooks_ready()) GTEST_SKIP() << "allocation hooks need the sanitizer build";
    PIPE_IMAGE *img = flat(1600, 1200, 0.1f, 0.12f, 0.08f);
    _q_parallel_set_processors(1); /* no helper threads: count only the stage's own blocks */
    EditBox e;
    e->stretch_black[0] = 0.05f;
    long allocs = allocations_during([&] { EXPECT_EQ(st_stretch_apply(img, e.get()), 0); });
    EXPECT_EQ(allocs, 0) << "no gradient asked: no grid";
    e->stretch_gradient = 3;
    size_t largest = largest_allocation_during([&] { EXPECT_EQ(st_stretch_apply(img, e.get()), 0); });
    _q_parallel_set_processors(0);
    EXPECT_GT(largest, 0u);
    EXPECT_LT(largest, (size_t)64 * 1024) << "the grid is 24 x R cells, never image-sized";
    pipe_image_free(&img);
}
