/* The AMaZE demosaic: what stays bilinear, tile coverage and the border
 * fill, the output clamp, scratch failures, thread-count independence and
 * quality against the synthetic sensor's ground truth (with bilinear and
 * RCD beside it). */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pipe/pipe_demosaic.h"
#include "pipe/pipe_sensor.h"
#include "q_parallel.h"
#include "sensor_kit.h"
#include "test_support.h"

namespace {

std::vector<float> sensor_plane(const RAW_IMAGE *raw)
{
    std::vector<float> plane((size_t)raw->width * raw->height);
    EXPECT_EQ(st_blacklevel_apply(raw, plane.data()), 0);
    EXPECT_EQ(st_whitebalance_apply(raw, plane.data(), nullptr), 0);
    return plane;
}

typedef int (*FULL_DEMOSAIC)(const RAW_IMAGE *, const float *, PIPE_IMAGE *);

PIPE_IMAGE *run_full(FULL_DEMOSAIC fn, const RAW_IMAGE *raw, const std::vector<float> &plane)
{
    PIPE_IMAGE *img = pipe_image_new(raw->width, raw->height);
    EXPECT_EQ(fn(raw, plane.data(), img), 0);
    return img;
}

bool same_pixels(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    return a->width == b->width && a->height == b->height &&
           memcmp(a->rgb, b->rgb, (size_t)a->width * a->height * 3 * sizeof(float)) == 0;
}

RAW_IMAGE *kit_raw(uint32_t w, uint32_t h, int scene, const char *layout = "RGGB")
{
    SENSOR_KIT kit;
    kit.width = w;
    kit.height = h;
    kit.scene = scene;
    memcpy(kit.pattern, layout, 5);
    kit.noise_sigma = 20.0f;
    return sensor_kit_make(&kit, nullptr);
}

struct ProcessorsGuard {
    ~ProcessorsGuard() { _q_parallel_set_processors(0); }
};

} // namespace

TEST(DemosaicAmaze, SmallImagesAndOtherQuartetsAreExactlyBilinear)
{
    const uint32_t sizes[][2] = {{39, 2000}, {2000, 39}, {39, 39}, {5, 5}};
    for (const auto &s : sizes) {
        RAW_IMAGE *raw = kit_raw(s[0], s[1], KIT_PATCHES);
        std::vector<float> p = sensor_plane(raw);
        PIPE_IMAGE *a = run_full(st_demosaic_bilinear, raw, p);
        PIPE_IMAGE *b = run_full(st_demosaic_amaze, raw, p);
        EXPECT_TRUE(same_pixels(a, b)) << s[0] << "x" << s[1];
        pipe_image_free(&a);
        pipe_image_free(&b);
        raw_image_free(&raw);
    }
    /* A quartet with both greens in one row is not Bayer. */
    RAW_IMAGE *raw = kit_raw(64, 64, KIT_PATCHES);
    raw->filters = 0x94949494u; /* indices 0 1 / 1 2 per row pair: R G / G B ... */
    int32_t pattern[4];
    ASSERT_EQ(st_demosaic_cfa_2x2(raw, pattern), 1);
    raw->filters = 0; /* set below to a 2x2 layout R G / B G */
    for (uint32_t r = 0; r < 8; r++)
        for (uint32_t c = 0; c < 2; c++) raw->filters |= (uint32_t)((r & 1) ? (c ? 3 : 2) : (c ? 1 : 0)) << ((((r * 2) & 14) | c) * 2);
    ASSERT_EQ(st_demosaic_cfa_2x2(raw, pattern), 1);
    std::vector<float> p = sensor_plane(raw);
    PIPE_IMAGE *a = run_full(st_demosaic_bilinear, raw, p);
    PIPE_IMAGE *b = run_full(st_demosaic_amaze, raw, p);
    EXPECT_TRUE(same_pixels(a, b));
    pipe_image_free(&a);
    pipe_image_free(&b);
    raw_image_free(&raw);
}

TEST(DemosaicAmaze, WrongSizeAndMissingArgumentsAreRefused)
{
    RAW_IMAGE *raw = kit_raw(64, 48, KIT_FLAT);
    std::vector<float> p = sensor_plane(raw);
    PIPE_IMAGE *img = pipe_image_new(64, 47);
    LogCapture log;
    EXPECT_EQ(st_demosaic_amaze(raw, p.data(), img), -1);
    EXPECT_TRUE(log.has_message("amaze demosaic wants 64x48, got 64x47")) << log.text();
    for (size_t i = 0; i < (size_t)64 * 47 * 3; i++) ASSERT_EQ(img->rgb[i], 0.0f);
    EXPECT_EQ(st_demosaic_amaze(raw, nullptr, img), -1);
    EXPECT_EQ(st_demosaic_amaze(nullptr, p.data(), img), -1);
    EXPECT_EQ(st_demosaic_amaze(raw, p.data(), nullptr), -1);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(DemosaicAmaze, TilesCoverEveryPixelAndNanBecomesHalfTheCeiling)
{
    /* A plane of NaN: bilinear leaves NaN, every pixel a tile writes goes
     * through the output clamp and becomes half the ceiling. Sizes: one
     * tile (40 x 40), 8 x 6 tiles (1000 x 700), a last tile row and column
     * of a few sites (40 + 128 * k + small). */
    const uint32_t sizes[][2] = {{40, 40}, {1000, 700}, {297, 171}, {41, 300}};
    for (const auto &s : sizes) {
        RAW_IMAGE *raw = kit_raw(s[0], s[1], KIT_FLAT);
        std::vector<float> p((size_t)s[0] * s[1], NAN);
        PIPE_IMAGE *img = run_full(st_demosaic_amaze, raw, p);
        const float half = 0.5f * st_demosaic_ceiling(raw, img->wb);
        for (size_t i = 0; i < (size_t)s[0] * s[1] * 3; i++)
            ASSERT_EQ(img->rgb[i], half) << s[0] << "x" << s[1] << " value " << i;
        pipe_image_free(&img);
        raw_image_free(&raw);
    }
}

TEST(DemosaicAmaze, CornerBlocksReadRowsAndColumnsSeventeenToThirtyTwo)
{
    /* A NaN at the blue site (17, 17) is more than a tile's rim away from
     * pixel (0, 0); only the corner-block fill, which puts site (17, 17) at
     * (-1, -1), carries it into that pixel's blue (a reflection about the
     * first site would put (1, 1) there). */
    RAW_IMAGE *raw = kit_raw(200, 160, KIT_FLAT);
    std::vector<float> p = sensor_plane(raw);
    p[(size_t)17 * 200 + 17] = NAN;
    PIPE_IMAGE *img = run_full(st_demosaic_amaze, raw, p);
    const float half = 0.5f * st_demosaic_ceiling(raw, img->wb);
    const float *corner = img->rgb;
    EXPECT_EQ(corner[2], half);
    EXPECT_LT(corner[1], half); /* green of a red site does not read it */
    /* The far corners are untouched by it and stay finite and grey. */
    const float *far = img->rgb + ((size_t)159 * 200 + 199) * 3;
    EXPECT_NEAR(far[1], 0.18f, 0.02f);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(DemosaicAmaze, OutputStaysWithinZeroAndTheCeiling)
{
    SENSOR_KIT kit;
    kit.width = 400;
    kit.height = 300;
    kit.scene = KIT_MIXED;
    kit.exposure = 2.5f; /* stars and blob far above white */
    kit.noise_sigma = 60.0f;
    kit.shot_noise = 2.0f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    std::vector<float> p = sensor_plane(raw);
    p[(size_t)150 * 400 + 200] = NAN; /* one bad site */
    p[(size_t)10 * 400 + 11] = -3.0f; /* one far below black */
    PIPE_IMAGE *img = run_full(st_demosaic_amaze, raw, p);
    const float ceiling = st_demosaic_ceiling(raw, img->wb);
    EXPECT_GT(ceiling, 1.0f);
    for (size_t i = 0; i < (size_t)400 * 300 * 3; i++) {
        ASSERT_GE(img->rgb[i], 0.0f) << i;
        ASSERT_LE(img->rgb[i], ceiling) << i;
    }
    pipe_image_free(&img);
    raw_image_free(&raw);
}

TEST(DemosaicAmaze, ScratchFailureLeavesItsTilesBilinear)
{
    ProcessorsGuard guard;
    _q_parallel_set_processors(1); /* one worker call over all six tiles */
    RAW_IMAGE *raw = kit_raw(300, 200, KIT_ZONE_PLATE);
    std::vector<float> p = sensor_plane(raw);
    PIPE_IMAGE *bil = run_full(st_demosaic_bilinear, raw, p);
    LogCapture log;
    _st_demosaic_amaze_fail_scratch(1);
    PIPE_IMAGE *img = run_full(st_demosaic_amaze, raw, p);
    EXPECT_TRUE(log.has_message("amaze: no memory for the tile buffer, tiles 0 to 6 stay bilinear")) << log.text();
    EXPECT_TRUE(same_pixels(img, bil));
    pipe_image_free(&img);
    PIPE_IMAGE *again = run_full(st_demosaic_amaze, raw, p); /* the hook is used up */
    EXPECT_FALSE(same_pixels(again, bil));
    pipe_image_free(&again);
    pipe_image_free(&bil);
    raw_image_free(&raw);
}

TEST(DemosaicAmaze, SamePixelsAtAnyThreadCount)
{
    ProcessorsGuard guard;
    SENSOR_KIT kit;
    kit.width = 611; /* partial tiles, odd last row and column */
    kit.height = 397;
    kit.noise_sigma = 30.0f;
    kit.shot_noise = 1.0f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    std::vector<float> p = sensor_plane(raw);
    _q_parallel_set_processors(1);
    PIPE_IMAGE *one = run_full(st_demosaic_amaze, raw, p);
    for (int n : {2, 3, 16}) {
        _q_parallel_set_processors(n);
        PIPE_IMAGE *many = run_full(st_demosaic_amaze, raw, p);
        EXPECT_TRUE(same_pixels(one, many)) << n;
        pipe_image_free(&many);
    }
    pipe_image_free(&one);
    raw_image_free(&raw);
}

TEST(DemosaicAmaze, BeatsBilinearOnTheDetailedScenesInEveryLayout)
{
    struct Case {
        int scene;
        const char *layout;
        uint32_t row_shift;
    } cases[] = {
        {KIT_ZONE_PLATE, "RGGB", 0}, {KIT_EDGES, "RGGB", 0}, {KIT_ZONE_PLATE, "BGGR", 1},
        {KIT_EDGES, "GRBG", 0},      {KIT_EDGES, "GBRG", 1}, {KIT_PATCHES, "GBRG", 0},
        {KIT_MIXED, "RGGB", 0},      {KIT_ZONE_PLATE, "GBRG", 0},
    };
    for (const Case &c : cases) {
        SENSOR_KIT kit;
        kit.width = 420;
        kit.height = 380;
        kit.scene = c.scene;
        memcpy(kit.pattern, c.layout, 5);
        kit.row_shift = c.row_shift;
        SENSOR_KIT_TRUTH truth;
        RAW_IMAGE *raw = sensor_kit_make(&kit, &truth);
        ASSERT_NE(raw, nullptr);
        std::vector<float> p = sensor_plane(raw);
        PIPE_IMAGE *bil = run_full(st_demosaic_bilinear, raw, p);
        PIPE_IMAGE *rcd = run_full(st_demosaic_rcd, raw, p);
        PIPE_IMAGE *amz = run_full(st_demosaic_amaze, raw, p);
        double psnr_bil = sensor_kit_psnr(bil, truth.scene, 10, 1.0f);
        double psnr_rcd = sensor_kit_psnr(rcd, truth.scene, 10, 1.0f);
        double psnr_amz = sensor_kit_psnr(amz, truth.scene, 10, 1.0f);
        double fc_bil = sensor_kit_false_colour(bil, truth.scene, 10);
        double fc_rcd = sensor_kit_false_colour(rcd, truth.scene, 10);
        double fc_amz = sensor_kit_false_colour(amz, truth.scene, 10);
        if (c.scene == KIT_PATCHES) {
            /* Flat patches: little to gain; the one-site rims of the
             * patches' vertical edges take chroma from both sides. */
            EXPECT_GT(psnr_amz, psnr_bil) << c.layout;
        } else {
            EXPECT_GT(psnr_amz, psnr_bil + 3.0) << c.scene << " " << c.layout;
            EXPECT_LT(fc_amz, fc_bil * 0.6) << c.scene << " " << c.layout;
        }
        /* How it compares with RCD is recorded, not asserted. */
        printf("scene %d %s shift %u: PSNR bilinear %.2f RCD %.2f AMaZE %.2f dB; false colour %.5f %.5f %.5f\n",
               c.scene, c.layout, c.row_shift, psnr_bil, psnr_rcd, psnr_amz, fc_bil, fc_rcd, fc_amz);
        pipe_image_free(&bil);
        pipe_image_free(&rcd);
        pipe_image_free(&amz);
        raw_image_free(&raw);
    }
}

TEST(DemosaicAmaze, FlatFieldComesBackWithinRounding)
{
    SENSOR_KIT kit;
    kit.width = 200;
    kit.height = 190;
    kit.scene = KIT_FLAT;
    SENSOR_KIT_TRUTH truth;
    RAW_IMAGE *raw = sensor_kit_make(&kit, &truth);
    std::vector<float> p = sensor_plane(raw);
    PIPE_IMAGE *amz = run_full(st_demosaic_amaze, raw, p);
    EXPECT_GT(sensor_kit_psnr(amz, truth.scene, 0, 1.0f), 60.0);
    pipe_image_free(&amz);
    raw_image_free(&raw);
}
