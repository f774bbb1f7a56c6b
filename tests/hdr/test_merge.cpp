/* The running merge: the reference alone, measured and given exposures,
 * the common rectangle of shifted frames, pixels no frame exposes well,
 * moved objects left out (and the ghost mask of previews), refusals, the
 * box mean, and the same bytes at any thread count; noisy brackets whose
 * shadows keep the longer exposure's low noise. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "hdr/hdr.h"
#include "hdr/hdr_int.h"
#include "hdr_test_util.h"
#include "q_parallel.h"

namespace {

HDR_OPTIONS options(uint32_t align = 2, int deghost = 1)
{
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.align = align;
    o.deghost = deghost;
    return o;
}

/* A copy of img with every value times gain, clipped at 1 as a sensor
 * clips. */
PIPE_IMAGE *exposed(const PIPE_IMAGE *img, float gain)
{
    PIPE_IMAGE *out = hdr_copy(img);
    for (size_t i = 0; i < (size_t)img->width * img->height * 3; i++) out->rgb[i] = fminf(img->rgb[i] * gain, 1.0f);
    return out;
}

float at(const PIPE_IMAGE *img, uint32_t x, uint32_t y, int c) { return img->rgb[((size_t)y * img->width + x) * 3 + c]; }

/* The largest relative difference of two images of one size. */
double largest_difference(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    double worst = 0.0;
    for (size_t i = 0; i < (size_t)a->width * a->height * 3; i++) {
        double d = std::fabs((double)a->rgb[i] - b->rgb[i]) / std::fmax(std::fabs((double)b->rgb[i]), 1e-3);
        worst = std::fmax(worst, d);
    }
    return worst;
}

// ---- the reference and exposures ----

TEST(HdrMerge, TheReferenceAloneComesBackUnchanged)
{
    PIPE_IMAGE *ref = hdr_textured(96, 72);
    /* pixels outside the hat: black, clipped, above white, below zero */
    float specials[4][3] = {{0, 0, 0}, {0.95f, 0.95f, 0.95f}, {1.7f, 1.2f, 0.4f}, {-0.2f, 0.1f, 0.0f}};
    for (int k = 0; k < 4; k++) memcpy(ref->rgb + (size_t)(10 + k) * 3, specials[k], sizeof specials[k]);
    HDR_OPTIONS o = options();
    HDR_MERGE *merge = hdr_merge_begin_with(ref, &o);
    ASSERT_TRUE(merge);
    PIPE_IMAGE *out = hdr_merge_finish(&merge);
    EXPECT_EQ(merge, nullptr);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, 96u);
    ASSERT_EQ(out->height, 72u);
    EXPECT_LT(largest_difference(out, ref), 1e-6);
    pipe_image_free(&out);
    pipe_image_free(&ref);
}

TEST(HdrMerge, AFrameTwoStopsBrighterIsMeasuredAsTwo)
{
    PIPE_IMAGE *ref = hdr_textured(256, 192, 0.5);
    PIPE_IMAGE *bright = exposed(ref, 4.0f), *dark = exposed(ref, 0.25f);
    HDR_OPTIONS o = options(1);
    HDR_MERGE *merge = hdr_merge_begin_with(ref, &o);
    HDR_FRAME_INFO info, info2;
    ASSERT_EQ(hdr_merge_add(merge, bright, &info), HDR_OK);
    EXPECT_EQ(info.stops, 2.0f);
    EXPECT_EQ(info.dx, 0);
    EXPECT_EQ(info.dy, 0);
    EXPECT_EQ(info.degrees, 0.0f);
    EXPECT_EQ(info.ghost_pixels, 0u);
    ASSERT_EQ(hdr_merge_add(merge, dark, &info2), HDR_OK);
    EXPECT_EQ(info2.stops, -2.0f);
    /* where they meet, every frame brought to the reference's exposure is
     * the reference */
    PIPE_IMAGE *out = hdr_merge_finish(&merge);
    ASSERT_TRUE(out);
    EXPECT_LT(largest_difference(out, ref), 1e-5);
    pipe_image_free(&out);
    pipe_image_free(&bright);
    pipe_image_free(&dark);
    pipe_image_free(&ref);
}

TEST(HdrMerge, GivenExposuresAreUsedAsGiven)
{
    PIPE_IMAGE *ref = hdr_textured(64, 48, 0.5);
    PIPE_IMAGE *bright = exposed(ref, 2.0f);
    HDR_OPTIONS o = options(0, 0); /* with ghosts left out, all of it would count as moved */
    HDR_MERGE *merge = hdr_merge_begin_with(ref, &o);
    HDR_FRAME_INFO info;
    /* told 2 stops where it is 1: the frame pulls every value down */
    ASSERT_EQ(hdr_merge_add_with(merge, bright, 2.0f, &info), HDR_OK);
    EXPECT_EQ(info.stops, 2.0f);
    PIPE_IMAGE *out = hdr_merge_finish(&merge);
    for (uint32_t y = 0; y < 48; y += 5)
        for (uint32_t x = 0; x < 64; x += 7) EXPECT_LT(at(out, x, y, 1), at(ref, x, y, 1) * 0.9f) << x << "," << y;
    pipe_image_free(&out);
    pipe_image_free(&bright);
    pipe_image_free(&ref);
}

TEST(HdrMerge, FewerThanTwoHundredSamplesGiveFourAndChangeNothing)
{
    const uint32_t w = 160, h = 120; /* a grid of 40 x 30 samples */
    PIPE_IMAGE *ref = hdr_textured(w, h, 0.5);
    HDR_MERGE *alone_merge = hdr_merge_begin(ref);
    PIPE_IMAGE *alone = hdr_merge_finish(&alone_merge);
    for (int usable : {199, 200}) {
        /* clipped everywhere but at `usable` grid samples */
        PIPE_IMAGE *frame = hdr_test_image(w, h, [](uint32_t, uint32_t, float *p) { p[0] = p[1] = p[2] = 1.0f; });
        for (int k = 0; k < usable; k++) {
            uint32_t x = 4 * (uint32_t)(k % 40), y = 4 * (uint32_t)(k / 40);
            for (int c = 0; c < 3; c++) frame->rgb[((size_t)y * w + x) * 3 + c] = at(ref, x, y, c) * 2.0f;
        }
        HDR_OPTIONS o = options(0);
        HDR_MERGE *merge = hdr_merge_begin_with(ref, &o);
        HDR_FRAME_INFO info;
        memset(&info, 0x77, sizeof info);
        int rc = hdr_merge_add(merge, frame, &info);
        if (usable == 199) {
            EXPECT_EQ(rc, HDR_ERR_OVERLAP);
            EXPECT_EQ(info.dx, 0x77777777); /* nothing reported */
            PIPE_IMAGE *out = hdr_merge_finish(&merge);
            ASSERT_TRUE(out);
            ASSERT_EQ(out->width, w);
            EXPECT_EQ(memcmp(out->rgb, alone->rgb, (size_t)w * h * 3 * sizeof(float)), 0);
            pipe_image_free(&out);
        } else {
            EXPECT_EQ(rc, HDR_OK);
            EXPECT_NEAR(info.stops, 1.0f, 1e-6);
            hdr_merge_free(&merge);
        }
        pipe_image_free(&frame);
    }
    pipe_image_free(&alone);
    pipe_image_free(&ref);
}

// ---- geometry ----

TEST(HdrMerge, AShiftCostsTheCommonRectangleItsColumnsAndRows)
{
    /* the columns and rows the frame does not cover go, on whichever side
     * they fall */
    struct {
        int dx, dy;
        int left, top, right, bottom;
    } cases[] = {
        {5, -3, 0, 3, 315, 256},
        {-4, 2, 4, 0, 320, 254},
    };
    PIPE_IMAGE *ref = hdr_textured(320, 256, 0.6);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.dx) + "," + std::to_string(c.dy));
        PIPE_IMAGE *frame = hdr_shifted(ref, c.dx, c.dy);
        HDR_OPTIONS o = options(1);
        HDR_MERGE *merge = hdr_merge_begin_with(ref, &o);
        HDR_FRAME_INFO info;
        ASSERT_EQ(hdr_merge_add_with(merge, frame, 0.0f, &info), HDR_OK);
        EXPECT_EQ(info.dx, c.dx);
        EXPECT_EQ(info.dy, c.dy);
        EXPECT_EQ(info.degrees, 0.0f);
        EXPECT_EQ(merge->left, c.left);
        EXPECT_EQ(merge->right, c.right);
        EXPECT_EQ(merge->top, c.top);
        EXPECT_EQ(merge->bottom, c.bottom);
        PIPE_IMAGE *out = hdr_merge_finish(&merge);
        ASSERT_TRUE(out);
        const uint32_t w = (uint32_t)(c.right - c.left), h = (uint32_t)(c.bottom - c.top);
        ASSERT_EQ(out->width, w);
        ASSERT_EQ(out->height, h);
        /* the result's (x, y) is the reference's (x + left, y + top), its
         * first and last columns and rows included */
        auto same = [&](uint32_t x, uint32_t y) {
            const float want = at(ref, x + (uint32_t)c.left, y + (uint32_t)c.top, 0);
            EXPECT_NEAR(at(out, x, y, 0), want, 1e-5f * want) << x << "," << y;
        };
        for (uint32_t y = 0; y < h; y += 11)
            for (uint32_t x = 0; x < w; x += 13) same(x, y);
        for (uint32_t y = 0; y < h; y++) {
            same(0, y);
            same(w - 1, y);
        }
        for (uint32_t x = 0; x < w; x++) {
            same(x, 0);
            same(x, h - 1);
        }
        pipe_image_free(&out);
        pipe_image_free(&frame);
    }
    pipe_image_free(&ref);
}

TEST(HdrMerge, AnEmptyCommonRectangleGivesNoResult)
{
    PIPE_IMAGE *ref = hdr_textured(32, 32);
    HDR_MERGE *merge = hdr_merge_begin(ref);
    ASSERT_TRUE(merge);
    merge->right = merge->left;
    EXPECT_EQ(hdr_merge_finish(&merge), nullptr);
    EXPECT_EQ(merge, nullptr);
    pipe_image_free(&ref);
}

/* Frames with the same read noise in their own units: brought to the
 * reference's exposure, a frame three stops brighter carries an eighth of
 * it, and weighing it 2^3 times as much leaves the merged shadows nearly
 * as clean as that frame alone (equal weights would keep about half the
 * reference's noise). Where the bright frame clips, the reference's noise
 * stays. */
TEST(HdrMerge, ShadowsTakeTheirNoiseFromTheLongerExposure)
{
    const uint32_t w = 200, h = 100;
    const float sigma = 0.01f, shadow = 0.1f, highlight = 0.5f;
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, sigma);
    /* the left half a shadow, the right half a highlight the long frame clips */
    auto scene = [&](uint32_t x) { return x < w / 2 ? shadow : highlight; };
    PIPE_IMAGE *ref = hdr_test_image(w, h, [&](uint32_t x, uint32_t, float *p) {
        p[0] = p[1] = p[2] = scene(x) + noise(rng);
    });
    PIPE_IMAGE *bright = hdr_test_image(w, h, [&](uint32_t x, uint32_t, float *p) {
        p[0] = p[1] = p[2] = fminf(scene(x) * 8.0f + noise(rng), 1.0f);
    });
    HDR_OPTIONS o = options(0, 0);
    HDR_MERGE *merge = hdr_merge_begin_with(ref, &o);
    ASSERT_EQ(hdr_merge_add_with(merge, bright, 3.0f, NULL), HDR_OK);
    PIPE_IMAGE *out = hdr_merge_finish(&merge);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->width, w);
    /* mean and deviation of the green channel over the columns [x0, x1) */
    auto spread = [&](uint32_t x0, uint32_t x1, double *mean) {
        double sum = 0.0, sum2 = 0.0;
        size_t n = 0;
        for (uint32_t y = 0; y < h; y++)
            for (uint32_t x = x0; x < x1; x++, n++) {
                const double v = at(out, x, y, 1);
                sum += v;
                sum2 += v * v;
            }
        *mean = sum / (double)n;
        return std::sqrt(sum2 / (double)n - *mean * *mean);
    };
    double mean;
    const double shadows = spread(0, w / 2, &mean);
    EXPECT_NEAR(mean, shadow, 0.001);
    /* the long frame alone: sigma / 8 = 0.00125; both at 1 : 8, sqrt(2) sigma / 9
     * = 0.00157; at equal weights sqrt(1 + 1 / 64) sigma / 2 = 0.00504 */
    EXPECT_LT(shadows, 0.0019) << "the shadows' noise";
    EXPECT_GT(shadows, 0.0011) << "the shadows' noise";
    const double highlights = spread(w / 2, w, &mean);
    EXPECT_NEAR(mean, highlight, 0.003);
    EXPECT_NEAR(highlights, sigma, 0.0015) << "the highlights' noise, the reference's alone";
    pipe_image_free(&out);
    pipe_image_free(&bright);
    pipe_image_free(&ref);
}

// ---- pixels no frame exposes well ----

TEST(HdrMerge, APixelClippedEverywhereTakesTheDarkestFrame)
{
    PIPE_IMAGE *ref = hdr_textured(64, 48, 0.5);
    ref->rgb[0] = ref->rgb[1] = ref->rgb[2] = 1.0f; /* pixel (0, 0): clipped in the reference */
    ref->rgb[3] = ref->rgb[4] = ref->rgb[5] = 1.0f; /* pixel (1, 0): too */
    PIPE_IMAGE *bright = exposed(ref, 4.0f), *dark = exposed(ref, 0.25f), *darker = exposed(ref, 0.125f);
    dark->rgb[0] = dark->rgb[1] = dark->rgb[2] = 1.0f;       /* (0, 0) clipped in every frame */
    darker->rgb[0] = darker->rgb[1] = darker->rgb[2] = 1.0f;
    dark->rgb[3] = dark->rgb[4] = dark->rgb[5] = 0.4f;       /* (1, 0) well exposed at -2 */
    darker->rgb[3] = darker->rgb[4] = darker->rgb[5] = 0.2f;
    HDR_OPTIONS o = options(0);
    HDR_MERGE *merge = hdr_merge_begin_with(ref, &o);
    ASSERT_EQ(hdr_merge_add_with(merge, bright, 2.0f, NULL), HDR_OK);
    ASSERT_EQ(hdr_merge_add_with(merge, darker, -3.0f, NULL), HDR_OK);
    ASSERT_EQ(hdr_merge_add_with(merge, dark, -2.0f, NULL), HDR_OK);
    PIPE_IMAGE *out = hdr_merge_finish(&merge);
    ASSERT_TRUE(out);
    for (int c = 0; c < 3; c++) {
        EXPECT_FLOAT_EQ(at(out, 0, 0, c), 8.0f); /* the darkest frame's 1 brought up three stops */
        EXPECT_NEAR(at(out, 1, 0, c), 1.6f, 1e-5f); /* the frames that expose it well */
    }
    pipe_image_free(&out);
    pipe_image_free(&bright);
    pipe_image_free(&dark);
    pipe_image_free(&darker);
    pipe_image_free(&ref);
}

// ---- what moved ----

/* A reference and a frame one stop brighter in which a square of 24 x 24
 * pixels at (40, 32) shows something else (a dark object). */
struct MovedScene {
    PIPE_IMAGE *ref, *frame;
    MovedScene()
    {
        ref = hdr_textured(160, 120, 0.5);
        frame = exposed(ref, 2.0f);
        for (uint32_t y = 32; y < 56; y++)
            for (uint32_t x = 40; x < 64; x++)
                for (int c = 0; c < 3; c++) frame->rgb[((size_t)y * 160 + x) * 3 + c] = 0.05f;
    }
    ~MovedScene()
    {
        pipe_image_free(&ref);
        pipe_image_free(&frame);
    }
};

TEST(HdrGhosts, WhatMovedIsLeftOutAndMasked)
{
    MovedScene s;
    HDR_OPTIONS o = options(0, 1);
    HDR_MERGE *merge = hdr_merge_begin_with(s.ref, &o);
    ASSERT_EQ(hdr_merge_ghost_mask(merge), nullptr);
    merge->ghost_mask = (uint8_t *)calloc(160 * 120, 1); /* as a preview asks */
    HDR_FRAME_INFO info;
    ASSERT_EQ(hdr_merge_add_with(merge, s.frame, 1.0f, &info), HDR_OK);
    EXPECT_EQ(info.ghost_pixels, 24u * 24u);
    const uint8_t *mask = hdr_merge_ghost_mask(merge);
    ASSERT_EQ(mask, merge->ghost_mask);
    EXPECT_EQ(mask[44 * 160 + 50], 255);      /* inside */
    EXPECT_EQ(mask[32 * 160 + 40], 255);      /* its corner cell */
    EXPECT_GT(mask[44 * 160 + 66], 0);        /* the blurred share beside it */
    EXPECT_LT(mask[44 * 160 + 66], 255);
    EXPECT_EQ(mask[100 * 160 + 140], 0);      /* far away */
    PIPE_IMAGE *out = hdr_merge_finish(&merge);
    ASSERT_TRUE(out);
    /* inside the square the result is the reference's alone */
    for (uint32_t y = 32; y < 56; y++)
        for (uint32_t x = 40; x < 64; x++) EXPECT_NEAR(at(out, x, y, 1), at(s.ref, x, y, 1), 1e-6f) << x << "," << y;
    pipe_image_free(&out);
}

TEST(HdrGhosts, WithDeghostOffNoGhostDataIsUsed)
{
    MovedScene s;
    HDR_OPTIONS o = options(0, 0);
    HDR_MERGE *merge = hdr_merge_begin_with(s.ref, &o);
    merge->ghost_mask = (uint8_t *)calloc(160 * 120, 1);
    HDR_FRAME_INFO info;
    ASSERT_EQ(hdr_merge_add_with(merge, s.frame, 1.0f, &info), HDR_OK);
    EXPECT_EQ(info.ghost_pixels, 0u);
    for (size_t i = 0; i < 160u * 120; i++) {
        ASSERT_EQ(merge->ghost_mask[i], 0) << i;
        ASSERT_EQ(merge->witness[i], 0) << i;
    }
    PIPE_IMAGE *out = hdr_merge_finish(&merge);
    /* the dark object is blended in */
    EXPECT_LT(at(out, 50, 44, 1), 0.8f * at(s.ref, 50, 44, 1));
    pipe_image_free(&out);
}

TEST(HdrGhosts, ABrightReferenceIsWitnessedByALaterFrame)
{
    /* the reference is clipped in a band; the first frame (darker) sees it
     * and leaves its witness, against which the second frame, with an
     * object moved into the band, is found to have moved */
    PIPE_IMAGE *ref = hdr_test_image(160, 120, [](uint32_t x, uint32_t y, float *p) {
        float v = 0.2f + 0.3f * sinf(0.11f * (float)x) * cosf(0.07f * (float)y) + 0.1f;
        if (y >= 40 && y < 80) v = 1.0f;
        p[0] = p[1] = p[2] = v;
    });
    PIPE_IMAGE *dark = hdr_test_image(160, 120, [](uint32_t x, uint32_t y, float *p) {
        float v = 0.2f + 0.3f * sinf(0.11f * (float)x) * cosf(0.07f * (float)y) + 0.1f;
        p[0] = p[1] = p[2] = (y >= 40 && y < 80) ? 0.6f : v * 0.25f; /* the band is 2.4 in the reference's light */
    });
    PIPE_IMAGE *darker = exposed(dark, 0.5f);
    for (uint32_t y = 48; y < 64; y++)
        for (uint32_t x = 80; x < 96; x++)
            for (int c = 0; c < 3; c++) darker->rgb[((size_t)y * 160 + x) * 3 + c] = 0.02f;
    HDR_OPTIONS o = options(0, 1);
    HDR_MERGE *merge = hdr_merge_begin_with(ref, &o);
    HDR_FRAME_INFO first, second;
    ASSERT_EQ(hdr_merge_add_with(merge, dark, -2.0f, &first), HDR_OK);
    EXPECT_EQ(first.ghost_pixels, 0u);
    EXPECT_NE(merge->witness[60 * 160 + 20], 0);
    EXPECT_EQ(merge->witness[20 * 160 + 20], 0); /* the reference sees that itself */
    ASSERT_EQ(hdr_merge_add_with(merge, darker, -3.0f, &second), HDR_OK);
    EXPECT_EQ(second.ghost_pixels, 16u * 16u);
    PIPE_IMAGE *out = hdr_merge_finish(&merge);
    EXPECT_NEAR(at(out, 88, 56, 1), 2.4f, 0.01f);
    pipe_image_free(&out);
    pipe_image_free(&darker);
    pipe_image_free(&dark);
    pipe_image_free(&ref);
}

// ---- refusals ----

TEST(HdrMerge, Refusals)
{
    PIPE_IMAGE *ref = hdr_textured(64, 48), *other = hdr_textured(64, 40);
    PIPE_IMAGE empty = {64, 48, NULL, {1, 1, 1}};
    PIPE_IMAGE zero = {0, 48, ref->rgb, {1, 1, 1}};
    EXPECT_EQ(hdr_merge_begin(NULL), nullptr);
    EXPECT_EQ(hdr_merge_begin(&empty), nullptr);
    EXPECT_EQ(hdr_merge_begin(&zero), nullptr);
    HDR_MERGE *merge = hdr_merge_begin(ref);
    ASSERT_TRUE(merge);
    EXPECT_EQ(hdr_merge_add(NULL, ref, NULL), HDR_ERR_ARGUMENT);
    EXPECT_EQ(hdr_merge_add(merge, NULL, NULL), HDR_ERR_ARGUMENT);
    EXPECT_EQ(hdr_merge_add(merge, &empty, NULL), HDR_ERR_ARGUMENT);
    EXPECT_EQ(hdr_merge_add(merge, other, NULL), HDR_ERR_SIZE);
    EXPECT_EQ(hdr_merge_finish(NULL), nullptr);
    HDR_MERGE *none = NULL;
    EXPECT_EQ(hdr_merge_finish(&none), nullptr);
    hdr_merge_free(&none);
    hdr_merge_free(NULL);
    hdr_merge_free(&merge);
    EXPECT_EQ(merge, nullptr);
    pipe_image_free(&ref);
    pipe_image_free(&other);
}

// ---- the box mean ----

TEST(HdrBoxBlur, EqualsTheMeanOverTheClippedWindow)
{
    struct Row {
        int w, h, r;
    } rows[] = {{17, 9, 3}, {1, 5, 2}, {6, 1, 1}, {4, 4, 10}, {9, 7, 0}};
    for (const Row &r : rows) {
        std::vector<float> src((size_t)r.w * r.h), dst(src.size()), scratch(src.size());
        for (size_t i = 0; i < src.size(); i++) src[i] = (float)((i * 37) % 11) - 3.0f;
        box_blur(src.data(), dst.data(), scratch.data(), r.w, r.h, r.r);
        for (int y = 0; y < r.h; y++)
            for (int x = 0; x < r.w; x++) {
                /* separable: the row means, then the column mean of them */
                double col = 0.0;
                int rows_in = 0;
                for (int yy = std::max(0, y - r.r); yy <= std::min(r.h - 1, y + r.r); yy++, rows_in++) {
                    double row = 0.0;
                    int n = 0;
                    for (int xx = std::max(0, x - r.r); xx <= std::min(r.w - 1, x + r.r); xx++, n++)
                        row += src[(size_t)yy * r.w + xx];
                    col += row / n;
                }
                EXPECT_NEAR(dst[(size_t)y * r.w + x], col / rows_in, 1e-5) << r.w << "x" << r.h << " r" << r.r;
            }
    }
}

// ---- threads ----

TEST(HdrMerge, SameBytesAtAnyThreadCount)
{
    PIPE_IMAGE *ref = hdr_textured(480, 360, 0.5);
    PIPE_IMAGE *turned = rotate_image(ref, -1.5f), *bright = exposed(turned, 2.0f);
    pipe_image_free(&turned);
    for (uint32_t y = 100; y < 140; y++) /* something moved */
        for (uint32_t x = 200; x < 260; x++)
            for (int c = 0; c < 3; c++) bright->rgb[((size_t)y * 480 + x) * 3 + c] = 0.04f;
    PIPE_IMAGE *results[2];
    HDR_FRAME_INFO infos[2];
    const int processors[2] = {1, 8};
    for (int k = 0; k < 2; k++) {
        _q_parallel_set_processors(processors[k]);
        HDR_OPTIONS o = options();
        o.max_angle = 3.0f;
        HDR_MERGE *merge = hdr_merge_begin_with(ref, &o);
        merge->ghost_mask = (uint8_t *)calloc(480 * 360, 1);
        ASSERT_EQ(hdr_merge_add(merge, bright, &infos[k]), HDR_OK);
        results[k] = hdr_merge_finish(&merge);
        ASSERT_TRUE(results[k]);
    }
    _q_parallel_set_processors(0);
    EXPECT_NEAR(infos[0].degrees, 1.5f, 0.1f);
    EXPECT_GT(infos[0].ghost_pixels, 1000u);
    EXPECT_EQ(memcmp(&infos[0], &infos[1], sizeof infos[0]), 0);
    ASSERT_EQ(results[0]->width, results[1]->width);
    ASSERT_EQ(results[0]->height, results[1]->height);
    EXPECT_EQ(memcmp(results[0]->rgb, results[1]->rgb, (size_t)results[0]->width * results[0]->height * 12), 0);
    pipe_image_free(&results[0]);
    pipe_image_free(&results[1]);
    pipe_image_free(&bright);
    pipe_image_free(&ref);
}

} // namespace
