/* Drizzle: one pixel per pixel at scale 1, pixel repetition at scale 2,
 * small drops at scale 3 that leave holes, a shift through the map, Bayer
 * drizzle of a 2 x 2 mosaic (and the refusal of other layouts), argument
 * checks, thread counts, and hole filling. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "stack/stack.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

/* The identity map of a w x h frame. */
STACK_MAP identity_map(unsigned w, unsigned h, double tx = 0, double ty = 0)
{
    STACK_XFORM x;
    stack_xform_identity(&x);
    x.tx = tx;
    x.ty = ty;
    STACK_MAP m;
    stack_map_from_xform(&x, w, h, &m);
    return m;
}

PIPE_IMAGE *ramp(uint32_t w, uint32_t h)
{
    return stk::image_of(w, h, [](int x, int y, int c) { return (float)(0.1 * x + 0.01 * y + 0.001 * c + 0.05); });
}

float at(const PIPE_IMAGE *img, uint32_t x, uint32_t y, int c)
{
    return img->rgb[((size_t)y * img->width + x) * 3 + c];
}

/* A RAW_IMAGE of w x h with the decoder's layout word filters and the
 * letters of CFA indexes 0..3. */
RAW_IMAGE *mosaic_raw(uint32_t w, uint32_t h, uint32_t filters, const char *letters)
{
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = w;
    raw->height = h;
    raw->filters = filters;
    snprintf(raw->cfa_letters, sizeof raw->cfa_letters, "%s", letters);
    snprintf(raw->file_name, sizeof raw->file_name, "%s", "frame.dng");
    return raw;
}

} // namespace

TEST(StackDrizzle, ScaleOneDropOneGivesTheFrame)
{
    PIPE_IMAGE *f = ramp(9, 7);
    f->wb[0] = 2.0f;
    const STACK_MAP m = identity_map(9, 7);
    PIPE_IMAGE *out = stack_drizzle(f, &m, 1, 1.0, 9, 7);
    ASSERT_NE(out, nullptr);
    EXPECT_TRUE(stk::same_pixels(out, f));
    EXPECT_EQ(out->wb[0], 2.0f) << "the frame's multipliers";
    pipe_image_free(&out);
    pipe_image_free(&f);
}

TEST(StackDrizzle, ScaleTwoRepeatsThePixels)
{
    PIPE_IMAGE *f = ramp(6, 5);
    const STACK_MAP m = identity_map(6, 5);
    PIPE_IMAGE *out = stack_drizzle(f, &m, 2, 1.0, 12, 10);
    ASSERT_NE(out, nullptr);
    for (uint32_t y = 0; y < 10; y++)
        for (uint32_t x = 0; x < 12; x++)
            for (int c = 0; c < 3; c++) ASSERT_NEAR(at(out, x, y, c), at(f, x / 2, y / 2, c), 1e-6) << x << "," << y;
    pipe_image_free(&out);
    pipe_image_free(&f);
}

TEST(StackDrizzle, SmallDropsFillOnlyTheMiddleAndLeaveHoles)
{
    PIPE_IMAGE *f = ramp(4, 3);
    const STACK_MAP m = identity_map(4, 3);
    PIPE_IMAGE *out = stack_drizzle(f, &m, 3, 0.2, 12, 9);
    ASSERT_NE(out, nullptr);
    for (uint32_t y = 0; y < 9; y++)
        for (uint32_t x = 0; x < 12; x++)
            for (int c = 0; c < 3; c++) {
                if (x % 3 == 1 && y % 3 == 1)
                    EXPECT_NEAR(at(out, x, y, c), at(f, x / 3, y / 3, c), 1e-6);
                else
                    EXPECT_TRUE(std::isnan(at(out, x, y, c))) << x << "," << y;
            }
    pipe_image_free(&out);

    /* At scale 2 the output pixels' edges run through the input pixel
     * centres: every drop reaches four, no hole is left. */
    out = stack_drizzle(f, &m, 2, 0.2, 8, 6);
    for (size_t i = 0; i < 8 * 6 * 3; i++) EXPECT_FALSE(std::isnan(out->rgb[i])) << i;
    pipe_image_free(&out);
    pipe_image_free(&f);
}

TEST(StackDrizzle, MapMovesTheDrops)
{
    /* The map takes reference (x, y) to frame (x + 2, y - 1): output pixel
     * (x, y) shows frame pixel (x + 2, y - 1); where that lies outside the
     * frame, nothing lands. */
    PIPE_IMAGE *f = ramp(8, 6);
    const STACK_MAP m = identity_map(8, 6, 2, -1);
    PIPE_IMAGE *out = stack_drizzle(f, &m, 1, 0.8, 8, 6);
    for (uint32_t y = 0; y < 6; y++)
        for (uint32_t x = 0; x < 8; x++) {
            const int fx = (int)x + 2, fy = (int)y - 1;
            if (fx > 7 || fy < 0)
                EXPECT_TRUE(std::isnan(at(out, x, y, 0))) << x << "," << y;
            else
                EXPECT_NEAR(at(out, x, y, 0), at(f, fx, fy, 0), 1e-6) << x << "," << y;
        }
    pipe_image_free(&out);

    /* Half a pixel: each output pixel shares two frame pixels equally. */
    const STACK_MAP half = identity_map(8, 6, 0.5, 0);
    out = stack_drizzle(f, &half, 1, 1.0, 8, 6);
    EXPECT_NEAR(at(out, 3, 2, 0), (at(f, 3, 2, 0) + at(f, 4, 2, 0)) / 2, 1e-6);
    pipe_image_free(&out);
    pipe_image_free(&f);
}

TEST(StackDrizzle, BayerDrizzleFillsOneChannelPerPhotosite)
{
    /* RGGB: row 0 R G, row 1 G B (the decoder's word 0x94949494 with the
     * letters "RGBG"). */
    RAW_IMAGE *raw = mosaic_raw(6, 4, 0x94949494u, "RGBG");
    std::vector<float> mosaic(6 * 4);
    for (size_t i = 0; i < mosaic.size(); i++) mosaic[i] = 100.0f + (float)i;
    const STACK_MAP m = identity_map(6, 4);
    PIPE_IMAGE *out = stack_drizzle_cfa(mosaic.data(), raw, &m, 1, 1.0, 6, 4);
    ASSERT_NE(out, nullptr);
    const int want[2][2] = {{0, 1}, {1, 2}};
    for (uint32_t y = 0; y < 4; y++)
        for (uint32_t x = 0; x < 6; x++)
            for (int c = 0; c < 3; c++) {
                if (c == want[y & 1][x & 1])
                    EXPECT_EQ(at(out, x, y, c), mosaic[y * 6 + x]);
                else
                    EXPECT_TRUE(std::isnan(at(out, x, y, c))) << x << "," << y << " channel " << c;
            }
    EXPECT_EQ(out->wb[0], 1.0f);
    EXPECT_EQ(out->wb[2], 1.0f);
    pipe_image_free(&out);

    /* At scale 2 every channel of a 2 x 2 block of output pixels comes
     * from its own photosite's colour: the red photosite fills red. */
    out = stack_drizzle_cfa(mosaic.data(), raw, &m, 2, 1.0, 12, 8);
    EXPECT_NEAR(at(out, 0, 0, 0), mosaic[0], 1e-4);
    EXPECT_TRUE(std::isnan(at(out, 0, 0, 2)));
    pipe_image_free(&out);

    /* A layout that does not repeat every two rows is refused. */
    RAW_IMAGE *odd = mosaic_raw(6, 4, 0x16161616u ^ 0x00ff0000u, "RGBG");
    LogCapture log;
    EXPECT_EQ(stack_drizzle_cfa(mosaic.data(), odd, &m, 1, 1.0, 6, 4), nullptr);
    EXPECT_TRUE(log.has_message("stack: frame.dng has no 2x2 colour filter pattern; it cannot be drizzled by colour"))
        << log.text();
    RAW_IMAGE *none = mosaic_raw(6, 4, 0, "RGBG");
    EXPECT_EQ(stack_drizzle_cfa(mosaic.data(), none, &m, 1, 1.0, 6, 4), nullptr) << "no colour filter";
    raw_image_free(&raw);
    raw_image_free(&odd);
    raw_image_free(&none);
}

TEST(StackDrizzle, RefusesBadDropsAndArguments)
{
    PIPE_IMAGE *f = ramp(4, 4);
    const STACK_MAP m = identity_map(4, 4);
    EXPECT_EQ(stack_drizzle(f, &m, 1, 1.5, 4, 4), nullptr);
    EXPECT_EQ(stack_drizzle(f, &m, 1, 0.0, 4, 4), nullptr);
    EXPECT_EQ(stack_drizzle(f, &m, 1, NAN, 4, 4), nullptr);
    EXPECT_EQ(stack_drizzle(f, &m, 0, 1.0, 4, 4), nullptr);
    EXPECT_EQ(stack_drizzle(f, nullptr, 1, 1.0, 4, 4), nullptr);
    EXPECT_EQ(stack_drizzle(nullptr, &m, 1, 1.0, 4, 4), nullptr);
    EXPECT_EQ(stack_drizzle(f, &m, 1, 1.0, 0, 4), nullptr);
    PIPE_IMAGE *same = stack_drizzle_image(f, &m, 1, 1.0, 4, 4);
    EXPECT_TRUE(stk::same_pixels(same, f));
    pipe_image_free(&same);
    pipe_image_free(&f);
}

TEST(StackDrizzle, SameBitsOnOneAndTwoThreads)
{
    PIPE_IMAGE *f = stk::image_of(90, 70, [](int x, int y, int c) { return (float)(sin(x * 0.3 + c) * cos(y * 0.2)); });
    STACK_XFORM t = stk::turn_about(3.0, 45, 35, 0.37, -0.81);
    STACK_MAP m;
    stack_map_from_xform(&t, 90, 70, &m);
    PIPE_IMAGE *one, *two;
    {
        stk::Processors p(1);
        one = stack_drizzle(f, &m, 2, 0.7, 180, 140);
    }
    {
        stk::Processors p(2);
        two = stack_drizzle(f, &m, 2, 0.7, 180, 140);
    }
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(memcmp(one->rgb, two->rgb, 180 * 140 * 3 * sizeof(float)), 0);
    pipe_image_free(&one);
    pipe_image_free(&two);
    pipe_image_free(&f);
}

TEST(StackFillHoles, OneHoleTakesItsNeighboursAndABlockLeavesItsCentre)
{
    PIPE_IMAGE *img = ramp(7, 7);
    const float nan = NAN;
    for (int c = 0; c < 3; c++) img->rgb[(3 * 7 + 3) * 3 + c] = nan;
    double want[3] = {0, 0, 0};
    for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++)
            if (dx || dy)
                for (int c = 0; c < 3; c++) want[c] += at(img, 3 + dx, 3 + dy, c) / 8.0;
    EXPECT_EQ(stack_fill_holes(img, 2), 0u);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(at(img, 3, 3, c), want[c], 1e-6);
    pipe_image_free(&img);

    /* A 5 x 5 block shrinks by a ring a pass; after two its centre is
     * still a hole and becomes 0 in each channel. */
    img = ramp(9, 9);
    for (int y = 2; y < 7; y++)
        for (int x = 2; x < 7; x++)
            for (int c = 0; c < 3; c++) img->rgb[(y * 9 + x) * 3 + c] = nan;
    EXPECT_EQ(stack_fill_holes(img, 2), 3u);
    for (int c = 0; c < 3; c++) EXPECT_EQ(at(img, 4, 4, c), 0.0f);
    for (size_t i = 0; i < 9 * 9 * 3; i++) EXPECT_FALSE(std::isnan(img->rgb[i]));
    EXPECT_GT(at(img, 3, 3, 0), 0.0f) << "the second ring was filled";
    pipe_image_free(&img);

    /* No passes: every hole becomes 0; infinite values are values. */
    img = ramp(3, 3);
    img->rgb[0] = nan;
    img->rgb[4] = INFINITY;
    EXPECT_EQ(stack_fill_holes(img, 0), 1u);
    EXPECT_EQ(img->rgb[0], 0.0f);
    EXPECT_TRUE(std::isinf(img->rgb[4]));
    EXPECT_EQ(stack_fill_holes(nullptr, 2), 0u);
    pipe_image_free(&img);
}
