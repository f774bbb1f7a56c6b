/* Sampling and warping: exact copies, half-pixel shifts with their
 * coverage, the bicubic kernel's cut undershoot, maps against
 * transforms, and the refusals. */
#include <gtest/gtest.h>

#include <cmath>

#include "stack/stack.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

// The waves differ by channel, column and row, so a swapped channel or a misplaced pixel changes
// the values, which stay at 0.1 or above. The white balance is set to uneven numbers so that a
// test can see whether a warp carries it over. The caller frees the image.
PIPE_IMAGE *pattern(uint32_t w, uint32_t h)
{
    PIPE_IMAGE *img = stk::image_of(w, h, [](int x, int y, int c) {
        return (float)(0.3 + 0.2 * sin(x * 0.37 + c) * cos(y * 0.23 - c) + 0.01 * x);
    });
    img->wb[0] = 1.8f;
    img->wb[2] = 1.3f;
    return img;
}

} // namespace

// Runs with 0, bilinear, and 1, bicubic. At whole positions the neighbours must get no weight at
// all, and the last row and column must count as covered although a kernel would reach past them.
TEST(StackWarp, IdentityIsAnExactCopyFullyCovered)
{
    PIPE_IMAGE *f = pattern(37, 23);
    STACK_XFORM id;
    stack_xform_identity(&id);
    for (int interp : {0, 1}) {
        STACK_PLANE *cov = nullptr;
        PIPE_IMAGE *out = stack_warp_xform(f, &id, interp, 37, 23, &cov);
        ASSERT_NE(out, nullptr);
        EXPECT_TRUE(stk::same_pixels(out, f)) << "interp " << interp;
        EXPECT_EQ(memcmp(out->wb, f->wb, sizeof(f->wb)), 0);
        ASSERT_NE(cov, nullptr);
        for (size_t i = 0; i < 37 * 23; i++) ASSERT_EQ(cov->v[i], 1.0f);
        pipe_image_free(&out);
        stack_plane_free(&cov);
    }
    pipe_image_free(&f);
}

TEST(StackWarp, HalfPixelShiftAveragesNeighboursAndUncoversTheLastColumn)
{
    PIPE_IMAGE *f = pattern(16, 9);
    // The transform leads from an output pixel to the place in the source it is taken from, so a
    // tx of 0.5 makes column x the mean of columns x and x + 1.
    STACK_XFORM t = {1, 0, 0, 1, 0.5, 0};
    STACK_PLANE *cov = nullptr;
    PIPE_IMAGE *out = stack_warp_xform(f, &t, 0, 16, 9, &cov);
    ASSERT_NE(out, nullptr);
    for (int y = 0; y < 9; y++) {
        for (int x = 0; x < 16; x++) {
            for (int c = 0; c < 3; c++) {
                const float a = f->rgb[(y * 16 + x) * 3 + c], b = f->rgb[(y * 16 + std::min(x + 1, 15)) * 3 + c];
                ASSERT_NEAR(out->rgb[(y * 16 + x) * 3 + c], 0.5f * (a + b), 1e-6f) << x << "," << y;
            }
            // Column 15 samples at 15.5, past the last pixel centre at 15. It still gets a value
            // from the clamped edge, but its coverage is 0.
            EXPECT_EQ(cov->v[y * 16 + x], x == 15 ? 0.0f : 1.0f) << x;
        }
        EXPECT_EQ(out->rgb[(y * 16 + 15) * 3], f->rgb[(y * 16 + 15) * 3]) << "the clamped edge repeats";
    }
    pipe_image_free(&out);
    stack_plane_free(&cov);

    /* A shift a hair inside the slack still covers the edge. */
    t.tx = 5e-7;
    out = stack_warp_xform(f, &t, 0, 16, 9, &cov);
    // Column 15 now samples at 15.0000005. The slack keeps rounding of this order in a transform
    // from uncovering a whole edge.
    EXPECT_EQ(cov->v[15], 1.0f);
    pipe_image_free(&out);
    stack_plane_free(&cov);
    pipe_image_free(&f);
}

TEST(StackWarp, BicubicCutsTheUndershootButKeepsTheOvershoot)
{
    /* Black up to column 10, white from column 11: the step sits at 10.5. */
    PIPE_IMAGE *step = stk::image_of(24, 4, [](int x, int, int) { return x <= 10 ? 0.0f : 1.0f; });
    float lo = 1, hi = 0, out[3];
    // Steps of 0.125 are exact in binary, so x strikes the whole and half positions precisely and
    // reaches 14.0.
    for (double x = 7.0; x <= 14.0; x += 0.125) {
        stack_sample(step, x, 1.5, 1, out);
        for (int c = 0; c < 3; c++) {
            lo = std::min(lo, out[c]);
            hi = std::max(hi, out[c]);
        }
        if (x < 10.0) {
            ASSERT_GE(out[0], 0.0f) << x;
        }
    }
    EXPECT_EQ(lo, 0.0f);
    EXPECT_GT(hi, 1.05f) << "Catmull-Rom rings above white";
    // At a half position the four weights are -1/16, 9/16, 9/16, -1/16. Columns 10 to 13 are 0, 1,
    // 1, 1, giving 17/16 = 1.0625. At 9.5 only column 11 is white, giving -1/16, which is cut to
    // 0.
    stack_sample(step, 11.5, 0, 1, out);
    EXPECT_NEAR(out[0], 1.0625f, 1e-6f);
    stack_sample(step, 9.5, 0, 1, out);
    EXPECT_EQ(out[0], 0.0f) << "-0.0625 is cut";
    stack_sample(step, 9.5, 0, 0, out);
    EXPECT_EQ(out[0], 0.0f);
    // A quarter of the way from black column 10 to white column 11.
    stack_sample(step, 10.25, 0, 0, out);
    EXPECT_NEAR(out[0], 0.25f, 1e-7f);
    /* Far outside, the edge pixels repeat. */
    stack_sample(step, -1e9, 1e12, 1, out);
    EXPECT_EQ(out[0], 0.0f);
    stack_sample(step, 1e9, -5, 0, out);
    EXPECT_EQ(out[0], 1.0f);
    // The 42 shows that a null image leaves the output untouched.
    out[0] = 42;
    stack_sample(nullptr, 1, 1, 0, out);
    EXPECT_EQ(out[0], 42.0f);
    pipe_image_free(&step);
}

TEST(StackWarp, FlatMapsWarpAsTheirTransform)
{
    PIPE_IMAGE *f = pattern(64, 48);
    const STACK_XFORM t = {0.996, -0.087, 0.087, 0.996, 3.25, -2.75};
    STACK_MAP flat, poly;
    // The same transform goes three ways: directly, as a map, and as a map whose order of 2 forces
    // the polynomial path. Pixels may differ by rounding, but coverage must agree exactly.
    stack_map_from_xform(&t, 64, 48, &flat);
    poly = flat;
    poly.order = 2; /* quadratic terms zero: evaluated per pixel */
    for (int interp : {0, 1}) {
        STACK_PLANE *c1 = nullptr, *c2 = nullptr, *c3 = nullptr;
        PIPE_IMAGE *a = stack_warp_xform(f, &t, interp, 60, 40, &c1);
        PIPE_IMAGE *b = stack_warp_map(f, &flat, interp, 60, 40, &c2);
        PIPE_IMAGE *c = stack_warp_map(f, &poly, interp, 60, 40, &c3);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(c, nullptr);
        for (size_t i = 0; i < 60 * 40 * 3; i++) {
            ASSERT_NEAR(b->rgb[i], a->rgb[i], 1e-5f) << i;
            ASSERT_NEAR(c->rgb[i], a->rgb[i], 1e-5f) << i;
        }
        size_t uncovered = 0;
        for (size_t i = 0; i < 60 * 40; i++) {
            // Output pixel 0, 0 samples at 3.25, -2.75, above the first row, so some pixels are
            // sure to be uncovered and the comparison of coverage has both values to work on.
            uncovered += c1->v[i] == 0.0f;
            ASSERT_EQ(c2->v[i], c1->v[i]) << i;
            ASSERT_EQ(c3->v[i], c1->v[i]) << i;
        }
        EXPECT_GT(uncovered, 0u) << "the turn uncovers a corner";
        for (PIPE_IMAGE **p : {&a, &b, &c}) pipe_image_free(p);
        for (STACK_PLANE **p : {&c1, &c2, &c3}) stack_plane_free(p);
    }
    pipe_image_free(&f);
}

TEST(StackWarp, RefusalsLeaveNoCoverage)
{
    PIPE_IMAGE *f = pattern(8, 8);
    STACK_XFORM id;
    stack_xform_identity(&id);
    STACK_MAP m;
    stack_map_from_xform(&id, 8, 8, &m);
    // A pointer that is neither null nor valid, so the check sees whether the refusal itself
    // writes null. Otherwise a caller that frees its coverage after a failure would free a stale
    // pointer.
    STACK_PLANE *cov = (STACK_PLANE *)1;
    EXPECT_EQ(stack_warp_xform(f, &id, 0, 8, 0, &cov), nullptr);
    EXPECT_EQ(cov, nullptr);
    cov = (STACK_PLANE *)1;
    EXPECT_EQ(stack_warp_xform(f, nullptr, 0, 8, 8, &cov), nullptr);
    EXPECT_EQ(cov, nullptr);
    cov = (STACK_PLANE *)1;
    EXPECT_EQ(stack_warp_map(nullptr, &m, 0, 8, 8, &cov), nullptr);
    EXPECT_EQ(cov, nullptr);
    EXPECT_EQ(stack_warp_map(f, nullptr, 0, 8, 8, nullptr), nullptr);
    EXPECT_EQ(stack_warp_map(f, &m, 1, 0, 8, nullptr), nullptr);
    // The output may be larger than the source, and the coverage may be left out by passing null.
    PIPE_IMAGE *bigger = stack_warp_map(f, &m, 0, 12, 10, nullptr);
    ASSERT_NE(bigger, nullptr) << "any output size";
    EXPECT_EQ(bigger->width, 12u);
    pipe_image_free(&bigger);
    pipe_image_free(&f);
}
