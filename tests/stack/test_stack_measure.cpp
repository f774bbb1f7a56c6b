/* Plane measures: block reduction, box blur, the two sharpness measures
 * over windows with clamped neighbours, the sharpness map, and results
 * that do not depend on the thread count. */
#include <gtest/gtest.h>

#include <cmath>

#include "stack/stack.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

// Checks the plane functions by building small planes from a per-pixel function, running one
// operation on them and comparing with values worked out by hand, or with a second run where the
// input is random. Pixels lie row by row, so the tests index them as y * width + x. Blurring
// changes its plane in place, while reduction and the map return new planes, so a test that still
// needs the input takes a copy first with a reduction by 1. The tests free the planes they build
// and those they get back by passing the address of the pointer. The seeded generator here fills
// planes where no pattern is wanted, and equal seeds are meant to give equal planes.
STACK_PLANE *random_plane(uint32_t w, uint32_t h, uint64_t seed)
{
    stk::Rng r(seed);
    return stk::plane_of(w, h, [&](int, int) { return (float)r.uniform(); });
}

/* The Tenengrad and Laplacian of a horizontal ramp v = x are known by
 * hand: inside, G = 8^2 and L = 0; in the first and last columns the
 * clamped neighbour halves the gradient (G = 16) and L is -1 and +1. */
TEST(StackMeasure, RampMeasuresByHandWithClampedEdges)
{
    // With W = 20 the whole-plane mean is (64 * 18 + 32) / 20 = 59.2, and the Laplacian has two
    // values of size 1 and opposite sign, so its mean is 0 and its variance 2 / 20 = 0.1. The
    // window cut at the right edge keeps columns 17 to 19, giving (64 + 64 + 16) / 3 = 48.
    const uint32_t W = 20, H = 6;
    STACK_PLANE *ramp = stk::plane_of(W, H, [](int x, int) { return (float)x; });
    struct Case {
        const char *what;
        int method;
        bool has_rect;
        STACK_RECT rect;
        double expected;
    } cases[] = {
        {"whole plane", STACK_MEASURE_TENENGRAD, false, {}, (64.0 * (W - 2) + 32.0) / W},
        {"method 2 is Tenengrad", 2, false, {}, (64.0 * (W - 2) + 32.0) / W},
        {"inside only", STACK_MEASURE_TENENGRAD, true, {1, 0, W - 2, H}, 64.0},
        {"cut at the right edge", STACK_MEASURE_TENENGRAD, true, {W - 3, 2, 10, 100}, (64.0 + 64.0 + 16.0) / 3},
        {"one edge column", STACK_MEASURE_TENENGRAD, true, {0, 0, 1, 1}, 16.0},
        {"Laplacian variance", STACK_MEASURE_LAPLACIAN, false, {}, 2.0 / W},
        {"Laplacian inside", STACK_MEASURE_LAPLACIAN, true, {1, 1, W - 2, H - 2}, 0.0},
        {"window at x = width", STACK_MEASURE_TENENGRAD, true, {W, 0, 4, 4}, 0.0},
        {"window at y = height", STACK_MEASURE_LAPLACIAN, true, {0, H, 4, 4}, 0.0},
        {"zero-wide window", STACK_MEASURE_TENENGRAD, true, {2, 2, 0, 4}, 0.0},
    };
    // has_rect separates a null window, which means the whole plane, from an empty or outside
    // window, which measures 0.
    for (const Case &k : cases)
        EXPECT_NEAR(stack_measure(ramp, k.method, k.has_rect ? &k.rect : nullptr, 0), k.expected, 1e-9) << k.what;
    /* Normalised: divided by the squared mean of the window's pixels. */
    STACK_RECT inside = {1, 0, W - 2, H};
    // Columns 1 to 18 have the mean 9.5, so the expected value is 64 / 90.25, about 0.709.
    EXPECT_NEAR(stack_measure(ramp, 0, &inside, 1), 64.0 / (9.5 * 9.5), 1e-9);
    stack_plane_free(&ramp);

    // In a plane of one pixel every clamped neighbour is the pixel itself, so both operators give
    // exactly 0, with or without normalising.
    STACK_PLANE *dot = stk::plane_of(1, 1, [](int, int) { return 5.0f; });
    EXPECT_EQ(stack_measure(dot, 0, nullptr, 0), 0.0);
    EXPECT_EQ(stack_measure(dot, 1, nullptr, 1), 0.0);
    stack_plane_free(&dot);
    EXPECT_EQ(stack_measure(nullptr, 0, nullptr, 0), 0.0);
}

// The comparisons are exact, so the operators must cancel equal neighbours without leaving a
// rounding residue, even for 0.37, which a float cannot hold exactly.
TEST(StackMeasure, FlatPlanesMeasureZero)
{
    STACK_PLANE *flat = stk::plane_of(31, 17, [](int, int) { return 0.37f; });
    STACK_PLANE *zero = stk::plane_of(31, 17, [](int, int) { return 0.0f; });
    for (int method : {0, 1, 2})
        for (int normalise : {0, 1}) {
            EXPECT_EQ(stack_measure(flat, method, nullptr, normalise), 0.0) << method << normalise;
            // The mean of this plane is 0, so normalising must not end in 0 / 0: a NaN compares
            // unequal to 0.0 and would fail here.
            EXPECT_EQ(stack_measure(zero, method, nullptr, normalise), 0.0) << method << normalise;
        }
    STACK_PLANE *map = stack_measure_map(flat, 1, 3);
    ASSERT_NE(map, nullptr);
    for (size_t i = 0; i < 31 * 17; i++) ASSERT_EQ(map->v[i], 0.0f);
    stack_plane_free(&map);
    stack_plane_free(&flat);
    stack_plane_free(&zero);
}

TEST(StackMeasure, NormalisedMeasureIgnoresBrightness)
{
    STACK_PLANE *p = random_plane(64, 40, 7);
    // Each product is rounded to float again, so q is only nearly 3.7 times p; that is why the
    // ratios below are compared within a tolerance.
    STACK_PLANE *q = stk::plane_of(64, 40, [&](int x, int y) { return p->v[y * 64 + x] * 3.7f; });
    STACK_RECT win = {5, 3, 30, 20};
    for (int method : {0, 1}) {
        const double a = stack_measure(p, method, &win, 1), b = stack_measure(q, method, &win, 1);
        // A zero measure would make the ratio below meaningless, so the random plane must show
        // some sharpness first.
        EXPECT_GT(a, 0.0);
        EXPECT_NEAR(b / a, 1.0, 1e-6) << method;
        // Both measures are quadratic in the pixel values, so without normalising a gain of 3.7
        // raises them by 3.7 * 3.7 = 13.69.
        EXPECT_NEAR(stack_measure(q, method, &win, 0) / stack_measure(p, method, &win, 0), 3.7 * 3.7, 1e-4);
    }
    stack_plane_free(&p);
    stack_plane_free(&q);
}

TEST(StackMeasure, ReductionAveragesBlocksAndDropsTheRest)
{
    // 100 = 33 * 3 + 1 and 50 = 16 * 3 + 2, so a reduction by 3 leaves out column 99 and rows 48
    // and 49.
    STACK_PLANE *p = stk::plane_of(100, 50, [](int x, int y) { return (float)(x + 100 * y); });
    STACK_PLANE *r = stack_plane_reduce(p, 3);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->width, 33u);
    EXPECT_EQ(r->height, 16u);
    // The plane is linear in x and y, so the mean of a 3 x 3 block equals its centre pixel: output
    // (2, 1) covers columns 6 to 8 and rows 3 to 5 and must be 7 + 100 * 4 = 407.
    for (uint32_t y = 0; y < 16; y++)
        for (uint32_t x = 0; x < 33; x++)
            ASSERT_NEAR(r->v[y * 33 + x], (3 * x + 1) + 100.0f * (3 * y + 1), 1e-3f) << x << "," << y;
    stack_plane_free(&r);

    STACK_PLANE *copy = stack_plane_reduce(p, 1);
    ASSERT_NE(copy, nullptr);
    // A reduction by 1 must return pixels in a buffer of their own, since other tests blur such a
    // copy and go on using the source.
    EXPECT_NE(copy->v, p->v);
    EXPECT_EQ(memcmp(copy->v, p->v, 100 * 50 * sizeof(float)), 0);
    stack_plane_free(&copy);
    EXPECT_EQ(stack_plane_reduce(p, 51), nullptr) << "larger than the height";
    EXPECT_EQ(stack_plane_reduce(p, 0), nullptr);
    // A factor equal to the height is the largest that still leaves a whole block: 100 / 50 by 50
    // / 50 gives 2 x 1.
    STACK_PLANE *one = stack_plane_reduce(p, 50);
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->width, 2u);
    EXPECT_EQ(one->height, 1u);
    stack_plane_free(&one);
    EXPECT_EQ(stack_plane_reduce(nullptr, 2), nullptr);
    stack_plane_free(&p);
}

TEST(StackMeasure, BoxBlur)
{
    STACK_PLANE *p = random_plane(40, 30, 3);
    // The blur works in place, so the original pixels are kept here for the comparison.
    STACK_PLANE *keep = stack_plane_reduce(p, 1);
    EXPECT_EQ(stack_plane_blur(p, 0), 0);
    EXPECT_EQ(memcmp(p->v, keep->v, 40 * 30 * sizeof(float)), 0) << "radius 0 is bit for bit";
    stack_plane_free(&p);
    stack_plane_free(&keep);

    // Radius 500 reaches far past both sides of a 23 x 9 plane, so nearly all reads are clamped.
    // The exact comparison also rules out any drift from summing 0.3f many times.
    for (unsigned radius : {1u, 7u, 500u}) {
        STACK_PLANE *flat = stk::plane_of(23, 9, [](int, int) { return 0.3f; });
        ASSERT_EQ(stack_plane_blur(flat, radius), 0);
        for (size_t i = 0; i < 23 * 9; i++) ASSERT_EQ(flat->v[i], 0.3f) << "radius " << radius;
        stack_plane_free(&flat);
    }

    /* An impulse spreads into a 3 x 3 square of ninths; at a corner the
     * clamped reads count the corner value again. */
    STACK_PLANE *dot = stk::plane_of(9, 9, [](int x, int y) { return x == 4 && y == 4 ? 9.0f : 0.0f; });
    // The impulse of 9 gives each of its nine pixels 9 / 9 = 1, and nothing outside columns and
    // rows 3 to 5.
    ASSERT_EQ(stack_plane_blur(dot, 1), 0);
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 9; x++)
            ASSERT_NEAR(dot->v[y * 9 + x], abs(x - 4) <= 1 && abs(y - 4) <= 1 ? 1.0f : 0.0f, 1e-6f) << x << "," << y;
    stack_plane_free(&dot);
    STACK_PLANE *corner = stk::plane_of(5, 5, [](int x, int y) { return x == 0 && y == 0 ? 9.0f : 0.0f; });
    // Along one axis pixel 0 reads the corner twice out of three and pixel 1 once, so v[0] = 9 *
    // 2/3 * 2/3 = 4, v[1] = 9 * 2/3 * 1/3 = 2 and v[6], at (1, 1), is 9 / 9 = 1. Pixel 2 is out of
    // reach at radius 1.
    ASSERT_EQ(stack_plane_blur(corner, 1), 0);
    EXPECT_NEAR(corner->v[0], 4.0f, 1e-6f); /* read twice along each axis */
    EXPECT_NEAR(corner->v[1], 2.0f, 1e-6f);
    EXPECT_NEAR(corner->v[6], 1.0f, 1e-6f);
    EXPECT_NEAR(corner->v[2], 0.0f, 1e-6f);
    stack_plane_free(&corner);
    EXPECT_EQ(stack_plane_blur(nullptr, 1), -1);
}

TEST(StackMeasure, MapHoldsThePerPixelOperatorBlurred)
{
    STACK_PLANE *ramp = stk::plane_of(12, 5, [](int x, int) { return (float)x; });
    // The last argument is the blur radius; 0 leaves the bare operator, so the values can be
    // compared exactly.
    STACK_PLANE *g = stack_measure_map(ramp, 0, 0);
    STACK_PLANE *l = stack_measure_map(ramp, 1, 0);
    ASSERT_NE(g, nullptr);
    ASSERT_NE(l, nullptr);
    for (int y = 0; y < 5; y++) {
        for (int x = 0; x < 12; x++) {
            const bool edge = x == 0 || x == 11;
            EXPECT_EQ(g->v[y * 12 + x], edge ? 16.0f : 64.0f);
            // The Laplacian has opposite signs in the two edge columns, yet the map holds 1 in
            // both: it stores the strength without the sign.
            EXPECT_EQ(l->v[y * 12 + x], edge ? 1.0f : 0.0f);
        }
    }
    stack_plane_free(&g);
    stack_plane_free(&l);
    // All rows are equal, so only the horizontal blur matters: at column 0 it reads 16, 16 and 64,
    // which makes 96 / 3 = 32.
    STACK_PLANE *blurred = stack_measure_map(ramp, 0, 1);
    EXPECT_NEAR(blurred->v[0], (16.0f * 2 + 64.0f) / 3, 1e-4f);
    stack_plane_free(&blurred);
    EXPECT_EQ(stack_measure_map(nullptr, 0, 1), nullptr);
    stack_plane_free(&ramp);
}

TEST(StackMeasure, SameBitsOnOneAndTwoThreads)
{
    // Both sides are odd, so neither the rows nor the columns split evenly between two threads.
    STACK_PLANE *p = random_plane(517, 333, 11);
    STACK_RECT win = {13, 7, 400, 300};
    double m1[4], m2[4];
    STACK_PLANE *b1, *b2, *r1, *r2, *map1, *map2;
    {
        // The object lives until the end of its block, so the first set of runs is over before the
        // second setting is made.
        stk::Processors one(1);
        m1[0] = stack_measure(p, 0, nullptr, 1);
        m1[1] = stack_measure(p, 1, &win, 0);
        m1[2] = stack_measure(p, 0, &win, 0);
        m1[3] = stack_measure(p, 1, nullptr, 1);
        // p must stay unchanged for the second block, so the blur runs on a copy.
        b1 = stack_plane_reduce(p, 1);
        stack_plane_blur(b1, 5);
        r1 = stack_plane_reduce(p, 3);
        map1 = stack_measure_map(p, 1, 4);
    }
    {
        stk::Processors two(2);
        m2[0] = stack_measure(p, 0, nullptr, 1);
        m2[1] = stack_measure(p, 1, &win, 0);
        m2[2] = stack_measure(p, 0, &win, 0);
        m2[3] = stack_measure(p, 1, nullptr, 1);
        b2 = stack_plane_reduce(p, 1);
        stack_plane_blur(b2, 5);
        r2 = stack_plane_reduce(p, 3);
        map2 = stack_measure_map(p, 1, 4);
    }
    // Comparing bytes instead of values within a tolerance means that even a different order of
    // summing, which can change the last bit, fails the test.
    EXPECT_EQ(memcmp(m1, m2, sizeof(m1)), 0);
    EXPECT_EQ(memcmp(b1->v, b2->v, 517 * 333 * sizeof(float)), 0);
    EXPECT_EQ(memcmp(r1->v, r2->v, r1->width * r1->height * sizeof(float)), 0);
    EXPECT_EQ(memcmp(map1->v, map2->v, 517 * 333 * sizeof(float)), 0);
    for (STACK_PLANE **q : {&p, &b1, &b2, &r1, &r2, &map1, &map2}) stack_plane_free(q);
}

} // namespace
