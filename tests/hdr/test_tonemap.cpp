/* Tone mapping of a merged image: none, global and local compression of
 * the log luminance, the bright end landing at white, black staying black,
 * images a few pixels wide, and the histogram percentile behind it. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "hdr/hdr.h"
#include "hdr/hdr_int.h"
#include "hdr_test_util.h"

namespace {

const double kBin = 33.0 / 4096.0; /* the percentile's resolution, stops */

HDR_OPTIONS tone(uint32_t mode)
{
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.tone = mode;
    return o;
}

/* Log2 luminance of pixel (x, y). */
double stops_at(const PIPE_IMAGE *img, uint32_t x, uint32_t y)
{
    const float *p = img->rgb + ((size_t)y * img->width + x) * 3;
    return std::log2(0.25 * p[0] + 0.5 * p[1] + 0.25 * p[2]);
}

/* A grey image: the left quarter at 2^dark, the rest at 2^bright, each
 * with a fine chequer of +-texture stops. */
PIPE_IMAGE *two_levels(uint32_t w, uint32_t h, float dark, float bright, float texture)
{
    return hdr_test_image(w, h, [=](uint32_t x, uint32_t y, float *p) {
        float s = (x < w / 4 ? dark : bright) + (((x / 2 + y / 2) & 1) ? texture : -texture);
        p[0] = p[1] = p[2] = exp2f(s);
    });
}

TEST(HdrTonemap, NoneWithoutBrightnessIsBitIdentical)
{
    PIPE_IMAGE *img = hdr_textured(50, 30, 3.0), *copy = hdr_copy(img);
    HDR_OPTIONS o = tone(2);
    ASSERT_EQ(hdr_tonemap_with(img, &o), 0);
    EXPECT_EQ(memcmp(img->rgb, copy->rgb, 50 * 30 * 12), 0);
    o.brightness = 1.5f;
    ASSERT_EQ(hdr_tonemap_with(img, &o), 0);
    for (size_t i = 0; i < 50 * 30 * 3; i++) ASSERT_NEAR(img->rgb[i], copy->rgb[i] * 2.8284271f, 1e-6f * copy->rgb[i]);
    pipe_image_free(&img);
    pipe_image_free(&copy);
}

TEST(HdrTonemap, AUniformImageGetsOneGainThatPutsItAtWhite)
{
    for (uint32_t mode : {0u, 1u}) {
        /* 2: brighter than white, brought down to 0.85 (within the
         * percentile's bin); 0.25: darker, never brought up */
        for (float v : {2.0f, 0.25f}) {
            PIPE_IMAGE *img = hdr_test_image(37, 23, [v](uint32_t, uint32_t, float *p) { p[0] = p[1] = p[2] = v; });
            HDR_OPTIONS o = tone(mode);
            ASSERT_EQ(hdr_tonemap_with(img, &o), 0);
            float expected = v > 0.85f ? 0.85f : v;
            float first = img->rgb[0];
            EXPECT_NEAR(first, expected, expected * (std::exp2(kBin) - 1.0)) << mode << " " << v;
            if (v < 0.85f) {
                EXPECT_NEAR(first, v, 1e-6f);
            }
            for (size_t i = 0; i < 37 * 23 * 3; i++) ASSERT_EQ(img->rgb[i], first) << mode << " " << v << " " << i;
            pipe_image_free(&img);
        }
    }
}

TEST(HdrTonemap, GlobalCompressesTheRangeIntoToneStops)
{
    PIPE_IMAGE *img = two_levels(64, 32, -8.0f, 6.0f, 0.0f);
    HDR_OPTIONS o = tone(1);
    ASSERT_EQ(hdr_tonemap_with(img, &o), 0);
    EXPECT_NEAR(stops_at(img, 40, 10), std::log2(0.85), kBin);
    EXPECT_NEAR(stops_at(img, 40, 10) - stops_at(img, 3, 10), 7.0, 2 * kBin);
    pipe_image_free(&img);

    /* a range already within tone_stops is not expanded */
    img = two_levels(64, 32, -2.0f, 1.0f, 0.0f);
    ASSERT_EQ(hdr_tonemap_with(img, &o), 0);
    EXPECT_NEAR(stops_at(img, 40, 10) - stops_at(img, 3, 10), 3.0, 1e-4);
    pipe_image_free(&img);
}

TEST(HdrTonemap, LocalKeepsTheDetailThatGlobalCompresses)
{
    /* 14 stops between the regions, half a stop of fine detail in each */
    const uint32_t w = 256, h = 64;
    PIPE_IMAGE *global = two_levels(w, h, -8.0f, 6.0f, 0.25f), *local = hdr_copy(global);
    HDR_OPTIONS o1 = tone(1), o0 = tone(0);
    ASSERT_EQ(hdr_tonemap_with(global, &o1), 0);
    ASSERT_EQ(hdr_tonemap_with(local, &o0), 0);
    auto detail = [](const PIPE_IMAGE *img, uint32_t x) { return std::fabs(stops_at(img, x, 32) - stops_at(img, x + 2, 32)); };
    auto span = [w](const PIPE_IMAGE *img) { return stops_at(img, 3 * w / 4, 32) - stops_at(img, w / 8, 32); };
    /* global: everything halved */
    EXPECT_NEAR(detail(global, 180), 0.25, 0.02);
    EXPECT_NEAR(span(global), 7.0, 0.05);
    /* local: the regions compressed, the detail kept */
    EXPECT_NEAR(detail(local, 180), 0.5, 0.05);
    EXPECT_NEAR(detail(local, 20), 0.5, 0.05);
    EXPECT_LT(span(local), 9.0);
    for (size_t i = 0; i < (size_t)w * h * 3; i++) ASSERT_TRUE(std::isfinite(local->rgb[i]) && local->rgb[i] > 0) << i;
    pipe_image_free(&global);
    pipe_image_free(&local);
}

TEST(HdrTonemap, BlackStaysBlack)
{
    for (uint32_t mode : {0u, 1u}) {
        PIPE_IMAGE *img = hdr_textured(40, 40, 4.0);
        for (uint32_t x = 0; x < 40; x++) memset(img->rgb + ((size_t)20 * 40 + x) * 3, 0, 12); /* a black row */
        HDR_OPTIONS o = tone(mode);
        o.brightness = 2.0f;
        ASSERT_EQ(hdr_tonemap_with(img, &o), 0);
        for (uint32_t x = 0; x < 40; x++)
            for (int c = 0; c < 3; c++) ASSERT_EQ(img->rgb[((size_t)20 * 40 + x) * 3 + c], 0.0f) << x;
        for (size_t i = 0; i < 40 * 40 * 3; i++) ASSERT_TRUE(std::isfinite(img->rgb[i])) << i;
        pipe_image_free(&img);
    }
}

TEST(HdrTonemap, ImagesOneToFourPixelsWide)
{
    for (uint32_t w = 1; w <= 4; w++)
        for (uint32_t h : {1u, 6u}) {
            PIPE_IMAGE *uniform = hdr_test_image(w, h, [](uint32_t, uint32_t, float *p) { p[0] = p[1] = p[2] = 3.0f; });
            PIPE_IMAGE *ramp = hdr_test_image(w, h, [](uint32_t x, uint32_t y, float *p) {
                p[0] = p[1] = p[2] = 0.1f + 0.7f * (float)(x + 3 * y);
            });
            HDR_OPTIONS o = tone(0);
            ASSERT_EQ(hdr_tonemap_with(uniform, &o), 0);
            ASSERT_EQ(hdr_tonemap_with(ramp, &o), 0);
            for (size_t i = 0; i < (size_t)w * h * 3; i++) {
                EXPECT_EQ(uniform->rgb[i], uniform->rgb[0]) << w << "x" << h;
                EXPECT_TRUE(std::isfinite(ramp->rgb[i]) && ramp->rgb[i] > 0) << w << "x" << h;
            }
            EXPECT_NEAR(uniform->rgb[0], 0.85f, 0.85f * (std::exp2(kBin) - 1.0));
            pipe_image_free(&uniform);
            pipe_image_free(&ramp);
        }
}

TEST(HdrTonemap, RefusesWhatIsNotAnImage)
{
    PIPE_IMAGE *img = hdr_textured(8, 8);
    PIPE_IMAGE empty = {8, 8, NULL, {1, 1, 1}}, flat = {0, 8, img->rgb, {1, 1, 1}};
    EXPECT_EQ(hdr_tonemap(NULL), -1);
    EXPECT_EQ(hdr_tonemap(&empty), -1);
    EXPECT_EQ(hdr_tonemap(&flat), -1);
    EXPECT_EQ(hdr_tonemap(img), 0);
    pipe_image_free(&img);
}

TEST(HdrPercentile, ReadsTheHistogramBins)
{
    EXPECT_EQ(percentile(NULL, 0, 0.5f), -21.0f);
    const float ends[2] = {-21.5f, 12.5f};
    EXPECT_FLOAT_EQ(percentile(ends, 2, 0.5f), (float)(4095.5 * kBin - 21.0)); /* the centre of the last bin */
    EXPECT_FLOAT_EQ(percentile(ends, 2, 0.4f), (float)(0.5 * kBin - 21.0));    /* of the first */
    EXPECT_EQ(percentile(ends, 2, 1.0f), 12.0040283203125f);                   /* of the bin after the last */
    const float odd[3] = {NAN, 0.0f, 1.0f};                                    /* not a number: the first bin */
    EXPECT_FLOAT_EQ(percentile(odd, 3, 0.0f), (float)(0.5 * kBin - 21.0));
    std::vector<float> ramp(1000);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = -5.0f + 10.0f * (float)i / 1000.0f;
    EXPECT_NEAR(percentile(ramp.data(), ramp.size(), 0.5f), 0.0f, kBin);
    EXPECT_NEAR(percentile(ramp.data(), ramp.size(), 0.01f), -4.9f, kBin);
    EXPECT_NEAR(percentile(ramp.data(), ramp.size(), 0.995f), 4.95f, kBin);
}

} // namespace
