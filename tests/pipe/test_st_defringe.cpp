/* Defringe: which pixels count as fringes, the correction towards the
 * clean and brighter neighbours, greying when no clean neighbour exists,
 * the core pass, and the band walk over tall images. */
#include <gtest/gtest.h>

#include <cmath>

#include "pipe/pipe_optics.h"
#include "stage_test_util.h"
#include "test_support.h"

using namespace stage_test;

namespace {

const float kWhite[3] = {1, 1, 1};
const float kBlack[3] = {0, 0, 0};
const float kPurple[3] = {0.75f, 0, 1}; /* hue 285, fully saturated */

/* A w x h image: white left of column edge, candidate colour in column
 * edge (only row row when row >= 0, else the whole column), black right. */
PIPE_IMAGE *edge_image(uint32_t w, uint32_t h, uint32_t edge, int row, const float cand[3])
{
    return make(w, h, [&](uint32_t x, uint32_t y, float *p) {
        const float *c = x < edge ? kWhite : kBlack;
        if (x == edge && (row < 0 || (int)y == row)) c = cand;
        memcpy(p, c, 3 * sizeof(float));
    });
}

} // namespace

TEST(Defringe, OffWhenBothStrengthsAreZero)
{
    PIPE_IMAGE *img = edge_image(9, 9, 4, 4, kPurple);
    PIPE_IMAGE *before = copy(img);
    long allocs = allocations_during([&] { EXPECT_EQ(st_defringe_apply(img, 0, 0, 1), 0); });
    if (alloc_hooks_ready()) {
        EXPECT_EQ(allocs, 0);
    }
    EXPECT_EQ(st_defringe_apply(img, -1, 0, 0), 0);
    EXPECT_TRUE(same_bits(img, before));
    EXPECT_EQ(st_defringe_apply(nullptr, 1, 1, 0), -1);
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(Defringe, FringeAtAnEdgeTakesTheCleanColour)
{
    /* A lone purple pixel (weight = purple strength 0.5) between white and
     * black: the edge and brightness tests are full, so v = 1.5 x 0.5. Its
     * 5 x 5 neighbourhood holds 10 white and 14 black clean pixels and
     * itself with (1 - 0.5)^3 = 0.125. */
    PIPE_IMAGE *img = edge_image(9, 9, 4, 4, kPurple);
    PIPE_IMAGE *before = copy(img);
    ASSERT_EQ(st_defringe_apply(img, 0.5f, 0, 0), 0);
    const double h = 24.125, v = 0.75;
    const double clean[3] = {(10 + 0.125 * 0.75) / h, 10 / h, (10 + 0.125) / h};
    for (int c = 0; c < 3; c++) EXPECT_NEAR(at(img, 4, 4)[c], kPurple[c] + (clean[c] - kPurple[c]) * v, 1e-5);
    /* Nothing else is a fringe. */
    for (uint32_t y = 0; y < 9; y++)
        for (uint32_t x = 0; x < 9; x++)
            if (x != 4 || y != 4) {
                for (int c = 0; c < 3; c++) EXPECT_EQ(at(img, x, y)[c], at(before, x, y)[c]);
            }

    /* With core 1 the target is the brighter neighbours' mean (white). */
    PIPE_IMAGE *cored = copy(before);
    ASSERT_EQ(st_defringe_apply(cored, 0.5f, 0, 1), 0);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(at(cored, 4, 4)[c], kPurple[c] + (1 - kPurple[c]) * v, 1e-5);
    pipe_image_free(&img);
    pipe_image_free(&before);
    pipe_image_free(&cored);
}

TEST(Defringe, HueDecidesWhatIsAFringe)
{
    struct Case {
        const char *what;
        float rgb[3];
        float purple, green;
        bool changed;
    } cases[] = {
        {"purple, purple on", {0.75f, 0, 1}, 1, 0, true},
        {"purple, only green on", {0.75f, 0, 1}, 0, 1, false},
        {"hue 230, outside purple", {0, 1.0f / 6, 1}, 1, 0, false},
        {"hue 340, outside purple", {1, 0, 1.0f / 3}, 1, 0, false},
        {"hue 300, inside purple", {1, 0, 1}, 1, 0, true},
        {"green, green on", {0, 1, 0}, 0, 1, true},
        {"hue 165, outside green", {0, 1, 0.75f}, 0, 1, false},
        {"grey", {0.5f, 0.5f, 0.5f}, 1, 1, false},
    };
    for (const Case &k : cases) {
        PIPE_IMAGE *img = edge_image(9, 9, 4, 4, k.rgb);
        PIPE_IMAGE *before = copy(img);
        ASSERT_EQ(st_defringe_apply(img, k.purple, k.green, 0), 0);
        EXPECT_EQ(!same_bits(img, before), k.changed) << k.what;
        pipe_image_free(&img);
        pipe_image_free(&before);
    }
}

TEST(Defringe, PurpleObjectAwayFromEdgesKeepsItsColour)
{
    PIPE_IMAGE *img = flat(20, 20, 0.75f, 0, 1);
    PIPE_IMAGE *before = copy(img);
    ASSERT_EQ(st_defringe_apply(img, 1, 1, 1), 0);
    EXPECT_TRUE(same_bits(img, before));
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(Defringe, FringeAmongFringesTurnsGrey)
{
    /* Bright purple against dark purple, both of weight 1: no clean
     * neighbour (H = 0), so pixels within two columns of the edge lose
     * their colour entirely (v = 1); the rest is flat and kept. */
    const float bright[3] = {3, 0, 4}, dark[3] = {0.06f, 0, 0.08f};
    PIPE_IMAGE *img = make(9, 7, [&](uint32_t x, uint32_t, float *p) { memcpy(p, x <= 3 ? bright : dark, 12); });
    PIPE_IMAGE *before = copy(img);
    ASSERT_EQ(st_defringe_apply(img, 1, 0, 0), 0);
    for (uint32_t y = 0; y < 7; y++)
        for (uint32_t x = 0; x < 9; x++) {
            const float *p = at(img, x, y);
            if (x >= 2 && x <= 5) {
                const float g = x <= 3 ? 7.0f / 3 : 0.14f / 3;
                for (int c = 0; c < 3; c++) EXPECT_NEAR(p[c], g, 1e-6) << x << "," << y;
            } else {
                for (int c = 0; c < 3; c++) EXPECT_EQ(p[c], at(before, x, y)[c]) << x << "," << y;
            }
        }
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(Defringe, CoreBesideAFringeLightensOnlyWithCore)
{
    PIPE_IMAGE *no_core = edge_image(12, 9, 4, -1, kPurple);
    PIPE_IMAGE *with_core = copy(no_core);
    ASSERT_EQ(st_defringe_apply(no_core, 0.5f, 0, 0), 0);
    ASSERT_EQ(st_defringe_apply(with_core, 0.5f, 0, 1), 0);
    for (uint32_t y = 0; y < 9; y++) {
        EXPECT_EQ(at(no_core, 5, y)[1], 0.0f) << y;
        EXPECT_GT(at(with_core, 5, y)[1], 0.3f) << y;
        EXPECT_EQ(at(with_core, 8, y)[1], 0.0f) << "no fringe within reach, row " << y;
    }
    pipe_image_free(&no_core);
    pipe_image_free(&with_core);
}

TEST(Defringe, TallImagesAreWalkedInBands)
{
    /* 600 rows: bands start at 0, 256 and 512. Every row's fringe column
     * is corrected, clean pixels away from it are not, and the result is
     * the same on one thread and on many. */
    const uint32_t w = 40, h = 600;
    Lcg rng(3);
    PIPE_IMAGE *img = make(w, h, [&](uint32_t x, uint32_t y, float *p) {
        const uint32_t k = x % 10;
        float base = 1.0f + 0.1f * ((y / 7) % 3);
        if (k < 4) {
            p[0] = p[1] = p[2] = base;
        } else if (k == 4) {
            p[0] = 0.45f * base;
            p[1] = 0.0f;
            p[2] = 0.6f * base;
        } else {
            p[0] = p[1] = 0.02f + 0.01f * rng.next();
            p[2] = 0.03f;
        }
    });
    PIPE_IMAGE *work = copy(img);
    ASSERT_EQ(st_defringe_apply(work, 0.8f, 0.3f, 0), 0);
    for (uint32_t y = 0; y < h; y++) {
        EXPECT_NE(at(work, 14, y)[1], at(img, 14, y)[1]) << "row " << y;
        EXPECT_EQ(at(work, 11, y)[1], at(img, 11, y)[1]) << "row " << y;
    }
    expect_thread_independent(img, [](PIPE_IMAGE *im) { return st_defringe_apply(im, 0.8f, 0.3f, 0.6f); });
    pipe_image_free(&img);
    pipe_image_free(&work);
}

TEST(Defringe, BandThatCannotBeAllocatedLeavesTheImage)
{
    /* A record claiming 2^32 - 1 columns over a tiny buffer: the band
     * buffers (terabytes) are refused before any pixel is read. */
    float pixels[6] = {0.75f, 0, 1, 1, 1, 1};
    PIPE_IMAGE huge;
    huge.width = 0xFFFFFFFFu;
    huge.height = 300;
    huge.rgb = pixels;
    huge.wb[0] = huge.wb[1] = huge.wb[2] = 1;
    LogCapture log;
    EXPECT_EQ(st_defringe_apply(&huge, 1, 1, 1), -1);
    EXPECT_TRUE(log.has_message("defringe: no memory for a band of 4294967295 pixels")) << log.text();
    EXPECT_EQ(pixels[0], 0.75f);
}

TEST(Defringe, BuffersAreBandSized)
{
    if (!alloc_hooks_ready()) GTEST_SKIP() << "allocation hooks need the sanitizer build";
    const uint32_t w = 100, h = 4000; /* tall enough for the mask to outgrow a band */
    PIPE_IMAGE *img = edge_image(w, h, 50, -1, kPurple);
    _q_parallel_set_processors(1);
    size_t main_only = largest_allocation_during([&] { EXPECT_EQ(st_defringe_apply(img, 1, 0, 0), 0); });
    size_t with_core = largest_allocation_during([&] { EXPECT_EQ(st_defringe_apply(img, 1, 0, 1), 0); });
    _q_parallel_set_processors(0);
    EXPECT_EQ(main_only, (size_t)w * 260 * 3 * sizeof(float)); /* the band copy */
    EXPECT_EQ(with_core, (size_t)w * h) << "the core mask: one byte a pixel";
    pipe_image_free(&img);
}
