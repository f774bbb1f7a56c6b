/* The highlight stage: clip levels from the white-balance factors, the
 * common ceiling, the opposed-channel inpainting (size rules, offsets,
 * never darkening, thread independence), unknown modes, and the colour
 * propagation (hue carried into a blown area, luminance cap, images it must
 * leave alone). */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "pipe/pipe_highlight.h"
#include "sensor_kit.h"
#include "stage_test_util.h"
#include "test_support.h"

using stage_test::at;

namespace {

RAW_IMAGE *raw_with(const char *letters, const float mul[4], bool counts = true)
{
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = 8;
    raw->height = 8;
    raw->filters = 0xB4B4B4B4u;
    memcpy(raw->cfa_letters, letters, 5);
    memcpy(raw->cam_mul, mul, 4 * sizeof(float));
    raw->white = 16383.0f;
    if (counts) raw->bayer = (uint16_t *)calloc(64, sizeof(uint16_t));
    return raw;
}

float opposed_mean(float a, float b)
{
    float m = 0.5f * (cbrtf(a) + cbrtf(b));
    return m * m * m;
}

float luma601(const float *p)
{
    return 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
}

} // namespace

// ---- clip levels ----

TEST(HighlightClipLevels, SmallestFactorOfEachColour)
{
    const float mul[4] = {2.0f, 1.0f, 1.6f, 1.05f};
    RAW_IMAGE *raw = raw_with("RGBG", mul);
    float levels[3] = {-1, -1, -1};
    ASSERT_EQ(st_hlrebuild_clip_levels(raw, levels), 0);
    EXPECT_FLOAT_EQ(levels[0], 2.0f);
    EXPECT_FLOAT_EQ(levels[1], 1.0f); /* the smaller green factor */
    EXPECT_FLOAT_EQ(levels[2], 1.6f);

    /* The same factors in units of the smallest: cam_mul 4, 2, 3.2, 2.1. */
    const float mul2[4] = {4.0f, 2.0f, 3.2f, 2.1f};
    memcpy(raw->cam_mul, mul2, sizeof(mul2));
    ASSERT_EQ(st_hlrebuild_clip_levels(raw, levels), 0);
    EXPECT_FLOAT_EQ(levels[0], 2.0f);
    EXPECT_FLOAT_EQ(levels[1], 1.0f);
    EXPECT_FLOAT_EQ(levels[2], 1.6f);
    raw_image_free(&raw);
}

TEST(HighlightClipLevels, RefusesWhatHasNoLevels)
{
    const float mul[4] = {2.0f, 1.0f, 1.6f, 1.05f};
    float levels[3];
    struct Case {
        const char *letters;
        bool counts;
        float zero_mul;
    } cases[] = {
        {"RGGG", true, 1.0f},  /* no blue letter: no blue level */
        {"RGEG", true, 1.0f},  /* an emerald index is ignored, blue still missing */
        {"RGBG", false, 1.0f}, /* no sensor data */
        {"RGBG", true, 0.0f},  /* unusable multipliers */
    };
    for (const Case &k : cases) {
        RAW_IMAGE *raw = raw_with(k.letters, mul, k.counts);
        if (k.zero_mul == 0.0f) raw->cam_mul[0] = raw->cam_mul[1] = raw->cam_mul[2] = raw->cam_mul[3] = 0.0f;
        EXPECT_EQ(st_hlrebuild_clip_levels(raw, levels), -1) << k.letters;
        raw_image_free(&raw);
    }
    EXPECT_EQ(st_hlrebuild_clip_levels(nullptr, levels), -1);
}

// ---- dispatch and mode 1 ----

TEST(HighlightApply, CommonCeilingClipsToTheLowestLevel)
{
    const float levels[3] = {2.0f, 1.0f, 1.6f};
    PIPE_IMAGE *img = stage_test::flat(40, 40, 0.2f, 0.3f, 0.4f);
    float *p = at(img, 7, 5);
    p[0] = 3.0f, p[1] = 0.5f, p[2] = 2.0f;
    float *q = at(img, 39, 39);
    q[0] = 1.2f, q[1] = 1.0f, q[2] = 0.999f;
    ASSERT_EQ(st_hlrebuild_apply(img, levels, 1), 0);
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    EXPECT_FLOAT_EQ(p[1], 0.5f);
    EXPECT_FLOAT_EQ(p[2], 1.0f);
    EXPECT_FLOAT_EQ(q[0], 1.0f);
    EXPECT_FLOAT_EQ(q[1], 1.0f);
    EXPECT_FLOAT_EQ(q[2], 0.999f);
    EXPECT_FLOAT_EQ(at(img, 0, 0)[2], 0.4f);
    pipe_image_free(&img);

    PIPE_IMAGE *scene = stage_test::scene(300, 200);
    for (uint32_t i = 0; i < 300 * 200 * 3; i += 7) scene->rgb[i] *= 4.0f;
    stage_test::expect_thread_independent(scene, [&](PIPE_IMAGE *im) { return st_hlrebuild_apply(im, levels, 1); });
    pipe_image_free(&scene);
}

TEST(HighlightApply, UnknownModeFailsAndChangesNothing)
{
    const float levels[3] = {1.0f, 1.0f, 1.0f};
    PIPE_IMAGE *img = stage_test::flat(30, 30, 2.0f, 0.5f, 0.5f);
    PIPE_IMAGE *before = stage_test::copy(img);
    for (int mode : {3, -1, 99}) {
        LogCapture log;
        EXPECT_EQ(st_hlrebuild_apply(img, levels, mode), -1);
        char msg[80];
        snprintf(msg, sizeof(msg), "highlight reconstruction mode %d is not known", mode);
        EXPECT_TRUE(log.has_message(msg)) << log.text();
    }
    EXPECT_TRUE(stage_test::same_bits(img, before));
    EXPECT_EQ(st_hlrebuild_apply(nullptr, levels, 0), -1);
    EXPECT_EQ(st_hlrebuild_apply(img, nullptr, 0), -1);
    pipe_image_free(&img);
    pipe_image_free(&before);
}

// ---- mode 0 ----

TEST(HighlightOpposed, LeavesSmallAndUnclippedImagesAlone)
{
    const float levels[3] = {1.0f, 1.0f, 1.0f};
    /* Sides of 20 or less, even when clipped. */
    for (auto wh : {std::pair<uint32_t, uint32_t>{20, 400}, {400, 20}, {5, 5}}) {
        PIPE_IMAGE *img = stage_test::flat(wh.first, wh.second, 2.0f, 0.1f, 0.1f);
        PIPE_IMAGE *before = stage_test::copy(img);
        EXPECT_EQ(st_hlrebuild_apply(img, levels, 0), 0);
        EXPECT_TRUE(stage_test::same_bits(img, before)) << wh.first << "x" << wh.second;
        pipe_image_free(&img);
        pipe_image_free(&before);
    }
    /* Nothing at or above 0.987 of its level. */
    PIPE_IMAGE *img = stage_test::flat(64, 64, 0.9869f, 0.5f, 0.2f);
    PIPE_IMAGE *before = stage_test::copy(img);
    EXPECT_EQ(st_hlrebuild_apply(img, levels, 0), 0);
    EXPECT_TRUE(stage_test::same_bits(img, before));
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(HighlightOpposed, FewSamplesMeanNoOffset)
{
    /* 21 x 21: a 7 x 7 grid of which only cell (3, 3) is dilated, so at most
     * nine samples per channel and every offset is 0. Red clips at 1, green
     * and blue never. */
    const float levels[3] = {1.0f, 10.0f, 10.0f};
    PIPE_IMAGE *img = stage_test::flat(21, 21, 0.5f, 1.0f, 8.0f);
    for (uint32_t y = 9; y < 12; y++)
        for (uint32_t x = 9; x < 12; x++) at(img, x, y)[0] = 0.9f; /* bright, in the dilated cell */
    at(img, 10, 10)[0] = 1.0f;                                      /* clipped: raised */
    at(img, 0, 20)[0] = 4.0f;                                       /* clipped and above: kept */
    at(img, 20, 0)[0] = 0.987f;                                     /* exactly at the working level */
    PIPE_IMAGE *before = stage_test::copy(img);
    ASSERT_EQ(st_hlrebuild_apply(img, levels, 0), 0);
    const float m = opposed_mean(1.0f, 8.0f); /* 3.375 */
    EXPECT_NEAR(at(img, 10, 10)[0], m, 1e-5);
    EXPECT_FLOAT_EQ(at(img, 0, 20)[0], 4.0f);
    EXPECT_NEAR(at(img, 20, 0)[0], m, 1e-5);
    /* Nothing else changed. */
    at(img, 10, 10)[0] = at(before, 10, 10)[0];
    at(img, 20, 0)[0] = at(before, 20, 0)[0];
    EXPECT_TRUE(stage_test::same_bits(img, before));
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(HighlightOpposed, OffsetFromBrightSamplesNearTheBlownArea)
{
    /* Background red 0.95 over green and blue 0.5: next to the blown area
     * every red sample is bright and unclipped and lies 0.45 above its
     * opposed mean, so the offset of red is 0.45. The blown disc (red 0.99,
     * green and blue 0.7) rebuilds red as 0.7 + 0.45. */
    const float levels[3] = {1.0f, 1.0f, 1.0f};
    PIPE_IMAGE *img = stage_test::make(120, 90, [](uint32_t x, uint32_t y, float *p) {
        float dx = x - 60.0f, dy = y - 45.0f;
        bool blob = dx * dx + dy * dy < 100.0f;
        p[0] = blob ? 0.99f : 0.95f;
        p[1] = p[2] = blob ? 0.7f : 0.5f;
    });
    PIPE_IMAGE *before = stage_test::copy(img);
    ASSERT_EQ(st_hlrebuild_apply(img, levels, 0), 0);
    for (uint32_t y = 0; y < 90; y++)
        for (uint32_t x = 0; x < 120; x++) {
            const float *p = at(img, x, y), *b = at(before, x, y);
            if (b[0] >= 0.987f) {
                ASSERT_NEAR(p[0], 0.7f + 0.45f, 1e-5) << x << "," << y;
            } else {
                ASSERT_EQ(p[0], b[0]);
            }
            ASSERT_EQ(p[1], b[1]);
            ASSERT_EQ(p[2], b[2]);
        }
    pipe_image_free(&before);

    /* Clipped samples above their opposed mean plus offset keep their
     * value: the stage never darkens. */
    for (uint32_t i = 0; i < 120 * 90; i++)
        if (img->rgb[i * 3] > 1.0f) img->rgb[i * 3] = 5.0f;
    before = stage_test::copy(img);
    ASSERT_EQ(st_hlrebuild_apply(img, levels, 0), 0);
    EXPECT_TRUE(stage_test::same_bits(img, before));
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(HighlightOpposed, SameBitsAtAnyThreadCount)
{
    const float levels[3] = {0.8f, 0.7f, 0.75f};
    PIPE_IMAGE *scene = stage_test::scene(333, 250);
    for (uint32_t i = 0; i < 333 * 250 * 3; i++) scene->rgb[i] *= 1.6f;
    stage_test::expect_thread_independent(scene, [&](PIPE_IMAGE *im) { return st_hlrebuild_apply(im, levels, 0); });
    pipe_image_free(&scene);
}

// ---- mode 2: colour propagation ----

TEST(HighlightPropagate, CarriesTheSurroundingHueIntoTheBlownArea)
{
    /* Warm surroundings (0.6, 0.45, 0.3); a disc whose centre is blown in
     * all three channels and whose rim has red and green blown over an
     * intact blue of 0.6. Levels 1: every f is 1, max_f = 0.95 = whitept. */
    const float levels[3] = {1.0f, 1.0f, 1.0f};
    PIPE_IMAGE *img = stage_test::make(96, 80, [](uint32_t x, uint32_t y, float *p) {
        float dx = x - 48.0f, dy = y - 40.0f, d2 = dx * dx + dy * dy;
        if (d2 < 36.0f) {
            p[0] = p[1] = p[2] = 1.0f;
        } else if (d2 < 144.0f) {
            p[0] = p[1] = 1.0f;
            p[2] = 0.6f;
        } else {
            p[0] = 0.6f, p[1] = 0.45f, p[2] = 0.3f;
        }
    });
    PIPE_IMAGE *before = stage_test::copy(img);
    ASSERT_EQ(st_hlrebuild_apply(img, levels, 2), 0);

    /* Centre: the surroundings' hue at luminance whitept. */
    const float *c = at(img, 48, 40);
    EXPECT_NEAR(c[0] / c[2], 2.0f, 0.01f);
    EXPECT_NEAR(c[1] / c[2], 1.5f, 0.01f);
    EXPECT_NEAR(luma601(c), 0.95f, 1e-4);

    /* Rim: red = max(1, 2 x 0.6), green = max(1, 1.5 x 0.6), then capped
     * to luminance 0.95. */
    const float r = 1.2f, g = 1.0f, b = 0.6f;
    const float l = 0.299f * r + 0.587f * g + 0.114f * b, k = 0.95f / l;
    const float *rim = at(img, 48 + 9, 40);
    EXPECT_NEAR(rim[0], r * k, 2e-3);
    EXPECT_NEAR(rim[1], g * k, 2e-3);
    EXPECT_NEAR(rim[2], b * k, 2e-3);

    for (uint32_t y = 0; y < 80; y++)
        for (uint32_t x = 0; x < 96; x++) {
            const float *p = at(img, x, y), *o = at(before, x, y);
            bool clipped = o[0] >= 0.95f || o[1] >= 0.95f || o[2] >= 0.95f;
            if (clipped) {
                ASSERT_LE(luma601(p), 0.95f + 1e-5f) << x << "," << y;
            } else {
                for (int ch = 0; ch < 3; ch++) ASSERT_NEAR(p[ch], o[ch], 1e-6) << x << "," << y;
            }
        }
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(HighlightPropagate, KitBlobTakesTheGreyOfItsSurroundings)
{
    /* The synthetic sensor's blob, exposed so that its grey surroundings are
     * bright, clipped where the white-balanced sensor clips each colour. */
    SENSOR_KIT kit;
    kit.width = 128;
    kit.height = 112;
    kit.scene = KIT_BLOB;
    kit.exposure = 3.0f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    ASSERT_NE(raw, nullptr);
    float levels[3];
    ASSERT_EQ(st_hlrebuild_clip_levels(raw, levels), 0);
    EXPECT_FLOAT_EQ(levels[0], 2.0f);
    EXPECT_FLOAT_EQ(levels[1], 1.0f);
    EXPECT_FLOAT_EQ(levels[2], 1.5f);
    PIPE_IMAGE *img = sensor_kit_scene(&kit);
    for (uint32_t i = 0; i < 128 * 112; i++)
        for (int c = 0; c < 3; c++) img->rgb[i * 3 + c] = fminf(img->rgb[i * 3 + c], levels[c]);
    const float *centre = at(img, 64, 56);
    ASSERT_FLOAT_EQ(centre[0], 2.0f); /* blown, and magenta as clipped */
    ASSERT_FLOAT_EQ(centre[1], 1.0f);

    ASSERT_EQ(st_hlrebuild_apply(img, levels, 2), 0);
    /* Every channel was blown, so the centre becomes neutral at whitept,
     * the largest max_f: 0.95 x 2. */
    EXPECT_NEAR(centre[0] / centre[1], 1.0f, 0.03f);
    EXPECT_NEAR(centre[2] / centre[1], 1.0f, 0.03f);
    EXPECT_NEAR(luma601(centre), 1.9f, 1e-3);
    for (uint32_t i = 0; i < 128 * 112; i++) ASSERT_LE(luma601(img->rgb + i * 3), 1.9f + 1e-4f);
    /* The grey far from the blob is untouched. */
    EXPECT_FLOAT_EQ(at(img, 2, 2)[0], 0.54f);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(HighlightPropagate, LeavesAloneWhatItCannotRebuild)
{
    const float levels[3] = {1.0f, 1.0f, 1.0f};
    auto expect_unchanged = [&](PIPE_IMAGE *img, const char *what) {
        PIPE_IMAGE *before = stage_test::copy(img);
        EXPECT_EQ(st_hlrebuild_apply(img, levels, 2), 0) << what;
        for (size_t i = 0; i < (size_t)img->width * img->height * 3; i++)
            ASSERT_NEAR(img->rgb[i], before->rgb[i], 1e-6f * fabsf(before->rgb[i]) + 1e-9f) << what << " " << i;
        pipe_image_free(&before);
        pipe_image_free(&img);
    };
    /* A channel without any positive sample. */
    expect_unchanged(stage_test::flat(64, 64, 2.0f, 0.0f, 0.5f), "no green");
    /* Everything blown: no intact colour to carry in. */
    expect_unchanged(stage_test::flat(64, 64, 1.0f, 1.0f, 1.0f), "all blown");
    /* Areas under the 5 x 5 cells the propagation needs (under 20 pixels a
     * side): left as they are, never read past their arrays. */
    for (auto wh : {std::pair<uint32_t, uint32_t>{16, 16}, {19, 300}, {300, 19}, {1, 1}}) {
        PIPE_IMAGE *img = stage_test::flat(wh.first, wh.second, 0.6f, 0.45f, 0.3f);
        float *p = at(img, wh.first / 2, wh.second / 2);
        p[0] = p[1] = 1.0f;
        expect_unchanged(img, "small");
    }
}

TEST(HighlightOpposed, DilationDiscIsTheSquareWithoutItsCorners)
{
    /* Around cell (3, 3) of a 7 x 7 grid: every cell with dx^2 + dy^2 <= 13
     * counts (45 of the 49), the four corners do not. */
    int counted = 0;
    for (int y = 0; y < 7; y++)
        for (int x = 0; x < 7; x++) {
            uint8_t grid[49] = {0};
            grid[y * 7 + x] = 1;
            int hit = hl_dilate_test(grid + 3 * 7 + 3, 7);
            int dx = x - 3, dy = y - 3;
            EXPECT_EQ(hit, dx * dx + dy * dy <= 13 ? 1 : 0) << x << "," << y;
            counted += hit;
        }
    EXPECT_EQ(counted, 45);
    uint8_t empty[49] = {0};
    EXPECT_EQ(hl_dilate_test(empty + 24, 7), 0);
}
