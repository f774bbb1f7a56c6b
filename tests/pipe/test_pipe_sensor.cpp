/*
 * Checks black level, white balance, noise floor and banding against inputs whose right answer is
 * known. Flat hand-filled records serve the cases with exact arithmetic, while synthetic frames
 * from sensor_kit_make, with known scene, noise and offsets, serve the statistical ones. Samples
 * go from raw counts through black level to a 0 to 1 plane, then through white balance, which
 * multiplies and clips that plane in place. For banding, the measured row and column offsets are
 * stored in the record and later subtracted from a developed image. Tests free their records,
 * images and offset arrays by hand, and the one that changes the processor count sets it to 0
 * afterwards.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "pipe/pipe_sensor.h"
#include "q_parallel.h"
#include "sensor_kit.h"
#include "test_support.h"

namespace {

/* A small RGGB record (second green index 3) with every site at `count`. */
RAW_IMAGE *flat_raw(uint32_t w, uint32_t h, uint16_t count)
{
    // Zeroed memory matters here: the noise floors start at 0, the shifts at 0 and the banding
    // pointers at null, and tests below rely on that. The caller releases the record with
    // raw_image_free.
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = w;
    raw->height = h;
    // Two bits per site, read with the lookup used in the margins test: the low byte gives 0, 1 on
    // even rows and 3, 2 on odd ones. With the letters below that is R G over G B.
    raw->filters = 0xB4B4B4B4u;
    // Five bytes, so the terminating zero is copied too.
    memcpy(raw->cfa_letters, "RGBG", 5);
    for (int c = 0; c < 4; c++) raw->black[c] = 512.0f;
    raw->white = 16383.0f;
    const float mul[4] = {2.0f, 1.0f, 1.5f, 1.0f};
    memcpy(raw->cam_mul, mul, sizeof(mul));
    raw->bayer = (uint16_t *)calloc((size_t)w * h, sizeof(uint16_t));
    for (size_t i = 0; i < (size_t)w * h; i++) raw->bayer[i] = count;
    return raw;
}

/* The kit's sensor plane after black level and white balance. */
std::vector<float> developed_plane(const RAW_IMAGE *raw)
{
    // Black level has to run first, since it fills the plane that white balance then scales and
    // clips in place. EXPECT is used because gtest's ASSERT macros cannot return from a function
    // that has a result.
    std::vector<float> plane((size_t)raw->width * raw->height);
    EXPECT_EQ(st_blacklevel_apply(raw, plane.data()), 0);
    EXPECT_EQ(st_whitebalance_apply(raw, plane.data(), nullptr), 0);
    return plane;
}

} // namespace

// ---- white balance ----

TEST(SensorWhiteBalance, FactorsTable)
{
    struct Case {
        float mul[4];
        int rc;
        float factors[4];
    } cases[] = {
        {{2.0f, 1.0f, 1.5f, 0.0f}, 0, {2.0f, 1.0f, 1.5f, 1.0f}},  /* missing fourth takes the first green */
        {{4.0f, 2.0f, 3.0f, 2.0f}, 0, {2.0f, 1.0f, 1.5f, 1.0f}},  /* normalised: the smallest is 1 */
        {{0.5f, 1.0f, 2.0f, -3.0f}, 0, {1.0f, 2.0f, 4.0f, 2.0f}}, /* smallest may be red */
        {{2.0f, 0.0f, 1.5f, 1.0f}, -1, {0, 0, 0, 0}},             /* the first green is never replaced */
    };
    for (const Case &c : cases) {
        RAW_IMAGE *raw = flat_raw(2, 2, 0);
        memcpy(raw->cam_mul, c.mul, sizeof(c.mul));
        // Zeroed before the call; on the refused case only the return code and the log are
        // checked, not these values.
        float f[4] = {0, 0, 0, 0};
        LogCapture log;
        EXPECT_EQ(st_whitebalance_factors(raw, f), c.rc);
        if (c.rc == 0) {
            // In the third case the negative fourth multiplier is replaced by the first green,
            // 1.0, and all are divided by the smallest, 0.5, which gives 1, 2, 4, 2.
            for (int k = 0; k < 4; k++) EXPECT_FLOAT_EQ(f[k], c.factors[k]) << k;
        } else {
            EXPECT_TRUE(log.has_message("white balance multipliers are unusable: 2.0 0.0 1.5 1.0")) << log.text();
        }
        raw_image_free(&raw);
    }
    float f[4];
    LogCapture log;
    // A null record also gives -1, but silently, unlike the unusable multipliers above.
    EXPECT_EQ(st_whitebalance_factors(nullptr, f), -1);
    EXPECT_EQ(log.text(), "");
}

TEST(SensorWhiteBalance, SitesClipAtTheirOwnFactor)
{
    RAW_IMAGE *raw = flat_raw(2, 2, 0); /* R G / G B, factors 2 1 1.5 1 */
    // Red would reach 1.3 * 2 = 2.6 and is cut to 2.0; blue gives -0.01 * 1.5 = -0.015, so
    // clipping acts on the upper end only.
    float plane[4] = {1.3f, 0.5f, 0.5f, -0.01f};
    ASSERT_EQ(st_whitebalance_apply(raw, plane, nullptr), 0);
    EXPECT_FLOAT_EQ(plane[0], 2.0f);   /* above white: ends at red's factor */
    EXPECT_FLOAT_EQ(plane[1], 0.5f);
    EXPECT_FLOAT_EQ(plane[2], 0.5f);
    EXPECT_FLOAT_EQ(plane[3], -0.015f); /* below 0 stays below 0 */

    // The same two rules with the colours swapped: a negative red is kept, a green of 2.0 is cut
    // to 1.0, and a blue of 0.9 * 1.5 = 1.35 passes because it is under its limit of 1.5.
    float neg[4] = {-0.01f, 2.0f, 0.1f, 0.9f};
    ASSERT_EQ(st_whitebalance_apply(raw, neg, nullptr), 0);
    EXPECT_FLOAT_EQ(neg[0], -0.02f);
    EXPECT_FLOAT_EQ(neg[1], 1.0f);
    EXPECT_FLOAT_EQ(neg[3], 1.35f);
    raw_image_free(&raw);
}

TEST(SensorWhiteBalance, OverrideScalesLetteredColoursAndIgnoresZero)
{
    RAW_IMAGE *raw = flat_raw(2, 2, 0);
    // Three values in R, G, B order, while the record has four colour indices, so both greens must
    // take the middle one. The 0 for blue means no override for that colour, not a factor of zero.
    const float override[3] = {1.1f, 1.0f, 0.0f};
    float plane[4] = {0.5f, 0.5f, 0.5f, 5.0f};
    ASSERT_EQ(st_whitebalance_apply(raw, plane, override), 0);
    EXPECT_FLOAT_EQ(plane[0], 0.5f * 2.0f * 1.1f);
    EXPECT_FLOAT_EQ(plane[1], 0.5f);
    EXPECT_FLOAT_EQ(plane[2], 0.5f); /* second green */
    EXPECT_FLOAT_EQ(plane[3], 1.5f); /* blue clips at its own factor, not at 0 */
    raw_image_free(&raw);
}

TEST(SensorWhiteBalance, ImageFactorsOfExactlyOneLeaveItUntouched)
{
    PIPE_IMAGE *img = pipe_image_new(3, 70);
    for (size_t i = 0; i < 3 * 70 * 3; i++) img->rgb[i] = 0.3f;
    const float one[3] = {1.0f, 1.0f, 1.0f};
    ASSERT_EQ(st_whitebalance_image(img, one), 0);
    for (size_t i = 0; i < 3 * 70 * 3; i++) ASSERT_EQ(img->rgb[i], 0.3f);
    // This literal rounds to the smallest float above 1, so it shows that the untouched case needs
    // factors of exactly 1 and has no tolerance.
    const float almost[3] = {1.0f, 1.0f, 1.0000001f};
    ASSERT_EQ(st_whitebalance_image(img, almost), 0);
    for (size_t i = 0; i < 3 * 70; i++) {
        ASSERT_EQ(img->rgb[i * 3], 0.3f);
        ASSERT_EQ(img->rgb[i * 3 + 2], 0.3f * 1.0000001f);
        // Guards the check above it: the product really differs from 0.3f, so an image left alone
        // by mistake would be caught.
        ASSERT_NE(img->rgb[i * 3 + 2], 0.3f);
    }
    const float warm[3] = {2.0f, 1.0f, 0.5f};
    // Red was multiplied by exactly 1 in both earlier calls, so it is still 0.3 and becomes 0.6.
    ASSERT_EQ(st_whitebalance_image(img, warm), 0);
    EXPECT_FLOAT_EQ(img->rgb[0], 0.6f);
    EXPECT_EQ(st_whitebalance_image(nullptr, warm), -1);
    EXPECT_EQ(st_whitebalance_image(img, nullptr), -1);
    pipe_image_free(&img);
}

// ---- black level ----

TEST(SensorBlackLevel, NoRangeIsRefusedWithTheChannel)
{
    RAW_IMAGE *raw = flat_raw(4, 4, 0);
    raw->white = 4010.0f;
    for (int c = 0; c < 4; c++) raw->black[c] = 100.0f;
    raw->black[2] = 4000.0f;
    // Channel 2 has a range of only 4010 - 4000 = 10 counts, while the other three have 3910. One
    // bad channel is enough to refuse the whole record.
    float black[4], scale[4];
    std::vector<float> plane(16);
    LogCapture log;
    EXPECT_EQ(st_blacklevel_factors(raw, black, scale), -1);
    EXPECT_TRUE(log.has_message("black 4000.0 and saturation 4010.0 leave no range on channel 2")) << log.text();
    EXPECT_EQ(st_blacklevel_apply(raw, plane.data()), -1);
    raw->black[2] = 4010.0f - 16.0f; /* exactly 16 counts is enough */
    EXPECT_EQ(st_blacklevel_factors(raw, black, scale), 0);
    EXPECT_FLOAT_EQ(scale[2], 1.0f / 16.0f);
    raw_image_free(&raw);
}

TEST(SensorBlackLevel, BlackIsZeroWhiteIsOneNothingClamped)
{
    RAW_IMAGE *raw = flat_raw(2, 2, 0);
    // Only red and the first green get their own black; blue and the second green keep the 512
    // from flat_raw, which shows that each index uses its own level.
    raw->black[0] = 1000.0f;
    raw->black[1] = 1024.0f;
    raw->white = 5000.0f;
    raw->bayer[0] = 1000; /* red at black */
    raw->bayer[1] = 924;  /* green 100 below black */
    raw->bayer[2] = 5000; /* second green (index 3) at white */
    raw->bayer[3] = 9000; /* blue beyond white */
    float plane[4];
    ASSERT_EQ(st_blacklevel_apply(raw, plane), 0);
    // Exact equality is right here, because 1000 - 1000 is 0 whatever the scale.
    EXPECT_EQ(plane[0], 0.0f);
    EXPECT_FLOAT_EQ(plane[1], -100.0f / (5000.0f - 1024.0f));
    EXPECT_FLOAT_EQ(plane[2], 1.0f);
    // This is 8488 / 4488, about 1.89: values beyond white survive this step and are clipped only
    // by white balance.
    EXPECT_FLOAT_EQ(plane[3], (9000.0f - 512.0f) / (5000.0f - 512.0f));
    raw_image_free(&raw);
}

// ---- the synthetic sensor against its ground truth ----

TEST(SensorKit, BlackAndBalanceRecoverTheSceneForEveryLayoutAndShift)
{
    for (const char *pattern : {"RGGB", "BGGR", "GRBG", "GBRG"})
        for (uint32_t shift = 0; shift < 4; shift++) {
            SENSOR_KIT kit;
            kit.width = 96;
            kit.height = 64;
            memcpy(kit.pattern, pattern, 5);
            // The loop counter packs both shifts, the low bit for rows and the next for columns,
            // so 0 to 3 covers the four combinations for each pattern.
            kit.row_shift = shift & 1;
            kit.col_shift = shift >> 1;
            SENSOR_KIT_TRUTH truth;
            RAW_IMAGE *raw = sensor_kit_make(&kit, &truth);
            ASSERT_NE(raw, nullptr);
            /* The record's layout is the one asked for. */
            for (uint32_t y = 0; y < 2; y++)
                for (uint32_t x = 0; x < 2; x++)
                    ASSERT_EQ(raw->cfa_letters[raw_image_cfa_colour(raw, y, x)], pattern[y * 2 + x])
                        << pattern << " shift " << shift;
            std::vector<float> plane = developed_plane(raw);
            double worst = 0;
            for (uint32_t y = 0; y < raw->height; y++)
                for (uint32_t x = 0; x < raw->width; x++) {
                    uint32_t c = raw_image_cfa_colour(raw, y, x);
                    // Goes through the letter because the two green indices, 1 and 3, must both
                    // read channel 1 of the RGB scene.
                    int ch = raw->cfa_letters[c] == 'R' ? 0 : raw->cfa_letters[c] == 'G' ? 1 : 2;
                    // The scene is compared in balanced units, so a clipped site ends at its
                    // colour's factor and not at 1. A red scene value of 2.5 with factor 2 would
                    // be expected as 2.0.
                    double want = std::min(truth.scene->rgb[((size_t)y * raw->width + x) * 3 + ch],
                                           truth.factors[c]); /* every channel clips at its own level */
                    worst = std::max(worst, fabs(plane[(size_t)y * raw->width + x] - want));
                }
            /* Half a count of rounding, times the largest factor. */
            EXPECT_LT(worst, 0.5 / (16383 - 512) * 2.0 + 1e-6) << pattern << " shift " << shift;
            raw_image_free(&raw);
        }
}

TEST(SensorKit, MaskedMarginsSurroundTheVisibleArea)
{
    SENSOR_KIT kit;
    kit.width = 64;
    kit.height = 48;
    // The odd left margin moves the colour pattern by one column, giving col_shift 1, while the
    // even top margin leaves row_shift at 0. The full frame is 64 + 33 = 97 by 48 + 10 = 58.
    kit.left_margin = 33;
    kit.top_margin = 10;
    kit.noise_sigma = 3;
    SENSOR_KIT_TRUTH truth;
    RAW_IMAGE *raw = sensor_kit_make(&kit, &truth);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(truth.raw_width, 97u);
    EXPECT_EQ(truth.raw_height, 58u);
    EXPECT_EQ(raw->col_shift, 1u);
    EXPECT_EQ(raw->row_shift, 0u);
    // The record holds only the visible area, tightly packed at 64 samples a row, whereas the
    // truth frame has a stride of 97 and includes the margins.
    for (uint32_t y = 0; y < 48; y++)
        for (uint32_t x = 0; x < 64; x++)
            ASSERT_EQ(raw->bayer[y * 64 + x], truth.frame[(size_t)(y + 10) * 97 + x + 33]);
    /* The visible area's colours read through the frame code agree. */
    for (uint32_t x = 0; x < 4; x++) {
        // Visible row 0 is frame row 10, and (10 * 2) & 14 is 4, so this reads entries 4 and 5 of
        // the filter word. It uses frame coordinates, while raw_image_cfa_colour takes visible
        // ones and must account for the shift itself.
        uint32_t frame_colour = (truth.filters >> ((((10 * 2) & 14) | ((x + 33) & 1)) * 2)) & 3;
        EXPECT_EQ(raw_image_cfa_colour(raw, 0, x), frame_colour);
    }
    raw_image_free(&raw);

    // The settings include noise, so equal frames show that the noise depends on the kit alone and
    // not on earlier calls.
    SENSOR_KIT same = kit;
    RAW_IMAGE *again = sensor_kit_make(&same, nullptr);
    RAW_IMAGE *first = sensor_kit_make(&kit, nullptr);
    EXPECT_EQ(memcmp(again->bayer, first->bayer, 64 * 48 * 2), 0); /* seeded: the same frame */
    raw_image_free(&again);
    raw_image_free(&first);
}

TEST(SensorKit, ScoresOfIdenticalAndDifferentImages)
{
    SENSOR_KIT kit;
    kit.width = 60;
    kit.height = 40;
    PIPE_IMAGE *a = sensor_kit_scene(&kit);
    PIPE_IMAGE *b = sensor_kit_scene(&kit);
    // Identical images have no error to divide by, and 999 is the finite score returned in that
    // case.
    EXPECT_EQ(sensor_kit_psnr(a, b, 2, 1.0f), 999.0);
    EXPECT_EQ(sensor_kit_false_colour(a, b, 2), 0.0);
    // Only red changes, so the mean squared error over three channels is 0.0001 / 3 and the
    // expected score is about 44.8 dB.
    for (size_t i = 0; i < 60 * 40; i++) b->rgb[i * 3] += 0.01f; /* a red cast of 0.01 */
    EXPECT_NEAR(sensor_kit_psnr(a, b, 0, 1.0f), 10 * log10(1.0 / (0.0001 / 3)), 0.5);
    EXPECT_NEAR(sensor_kit_false_colour(a, b, 0), 0.005, 1e-3);
    pipe_image_free(&a);
    pipe_image_free(&b);
}

/* Tiny mixed scenes give each part an area of a few sites; stars must still
 * land inside it (no wrapped coordinates) and every value stays finite. */
TEST(SensorKit, TinyMixedScenesStayInsideAndFinite)
{
    for (uint32_t w : {2u, 6u, 12u, 24u}) {
        SENSOR_KIT kit;
        kit.width = w;
        // Integer division gives the sizes 2x3, 6x6, 12x10 and 24x18.
        kit.height = w * 2 / 3 + 2;
        PIPE_IMAGE *scene = sensor_kit_scene(&kit);
        ASSERT_NE(scene, nullptr) << w;
        for (size_t i = 0; i < (size_t)scene->width * scene->height * 3; i++)
            ASSERT_TRUE(std::isfinite(scene->rgb[i])) << w << " at " << i;
        pipe_image_free(&scene);
    }
    /* A star field of 6x6 sites still holds its star. */
    SENSOR_KIT kit;
    kit.width = 6;
    kit.height = 6;
    kit.scene = KIT_STARS;
    PIPE_IMAGE *stars = sensor_kit_scene(&kit);
    ASSERT_NE(stars, nullptr);
    float brightest = 0;
    // Looks at green only; the star has to raise at least one of the 36 sites above 0.1.
    for (size_t i = 0; i < 36; i++) brightest = std::max(brightest, stars->rgb[i * 3 + 1]);
    EXPECT_GT(brightest, 0.1f);
    pipe_image_free(&stars);
}

// ---- noise floor ----

TEST(SensorNoiseFloor, DarkFrameMeasuresTheSigmaItWasMadeWith)
{
    for (float sigma : {6.0f, 20.0f}) {
        SENSOR_KIT kit;
        kit.width = 400;
        kit.height = 300;
        // With no light, what varies between sites is the added noise, so the sigma can be
        // compared directly with the measurement.
        kit.exposure = 0.0f; /* dark frame */
        kit.noise_sigma = sigma;
        kit.seed = 7;
        SENSOR_KIT_TRUTH truth;
        RAW_IMAGE *raw = sensor_kit_make(&kit, &truth);
        float floors[4];
        ASSERT_EQ(st_noise_floor_measure(raw, floors), 0);
        for (int c = 0; c < 4; c++) {
            // The sigma is given in raw counts but the floors are in balanced units, hence the
            // division by the 15871 count range and the factor of the colour. For sigma 20 and a
            // factor of 1 that is about 0.00126.
            double want = sigma / (16383.0 - 512.0) * truth.factors[c];
            /* The median of whole-count differences is coarse for small
             * sigmas: 10 % there, 4 % for the larger one. */
            EXPECT_NEAR(floors[c], want, want * (sigma < 10 ? 0.10 : 0.04)) << "sigma " << sigma << " colour " << c;
        }
        raw_image_free(&raw);
    }
}

TEST(SensorNoiseFloor, BrightPartsAreIgnoredWhenTheDarkOnesSuffice)
{
    /* A bright noisy quarter (shot noise far above the read noise) beside a
     * dark frame large enough for the first, darkest pass. */
    SENSOR_KIT kit;
    kit.width = 800;
    kit.height = 600;
    kit.scene = KIT_FLAT;
    /* Every colour above a quarter of its range, so that no pass but the
     * last finds pairs of any colour. */
    kit.flat[0] = kit.flat[1] = kit.flat[2] = 0.9f;
    kit.noise_sigma = 20.0f;
    kit.shot_noise = 4.0f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    // Copied after the settings above, so size and read noise match the bright frame and only the
    // exposure differs.
    SENSOR_KIT dark = kit;
    dark.exposure = 0.0f;
    RAW_IMAGE *dark_raw = sensor_kit_make(&dark, nullptr);
    const double want = 20.0 / (16383.0 - 512.0);
    float floors[4];
    /* The bright frame alone has no dark pairs: the last pass takes them all. */
    ASSERT_EQ(st_noise_floor_measure(raw, floors), 0);
    // The shot noise dominates in the bright frame, so a measurement that has to fall back on
    // bright pairs comes out well above the read noise.
    EXPECT_GT(floors[1], 3.0 * want);
    // Copies 600 of the 800 samples in each row, two bytes apiece. Columns 600 to 799 stay bright,
    // which is the quarter the measurement must now ignore.
    for (uint32_t y = 0; y < 600; y++) memcpy(raw->bayer + y * 800, dark_raw->bayer + y * 800, 600 * 2);
    ASSERT_EQ(st_noise_floor_measure(raw, floors), 0);
    EXPECT_NEAR(floors[1], want, 0.04 * want);
    EXPECT_NEAR(floors[0], want * 2.0, 0.04 * want * 2.0); /* red's factor is 2 */
    raw_image_free(&raw);
    raw_image_free(&dark_raw);
}

TEST(SensorNoiseFloor, NarrowOrBrokenFramesAreNotMeasured)
{
    RAW_IMAGE *raw = flat_raw(2, 100, 600);
    // Preset to 1 so that the zeros checked below can only come from the failing call.
    float floors[4] = {1, 1, 1, 1};
    EXPECT_EQ(st_noise_floor_measure(raw, floors), -1);
    for (int c = 0; c < 4; c++) EXPECT_EQ(floors[c], 0.0f);
    raw_image_free(&raw);

    raw = flat_raw(8, 8, 600);
    // An unusable first green makes the white balance factors fail, and the measurement must pass
    // that failure on, still clearing the floors.
    raw->cam_mul[1] = 0.0f;
    floors[0] = 1;
    LogCapture log;
    EXPECT_EQ(st_noise_floor_measure(raw, floors), -1);
    EXPECT_EQ(floors[0], 0.0f);
    EXPECT_NE(log.text().find("white balance multipliers are unusable"), std::string::npos);
    raw_image_free(&raw);
}

TEST(SensorNoiseFloor, CombinedFloorAveragesTheGreens)
{
    // An unmeasured record has floors of 0, so its threshold is 6 * 0.005 = 0.03; a null record
    // gives the same result further down.
    RAW_IMAGE *raw = flat_raw(2, 2, 0);
    EXPECT_EQ(st_noise_floor_rms(raw), 0.0f);
    EXPECT_FLOAT_EQ(st_noise_floor_threshold(raw), 0.03f); /* the floor of 0.005 */
    raw->noise_floor[0] = 0.03f; /* R */
    raw->noise_floor[1] = 0.01f; /* G */
    raw->noise_floor[2] = 0.02f; /* B */
    raw->noise_floor[3] = 0.03f; /* G: averaged with the other to 0.02 */
    // The greens are averaged first, (0.01 + 0.03) / 2 = 0.02, and then count as one of three
    // colours. The result is about 0.0238, and the threshold six times that, about 0.143, as it
    // lies above the 0.005 minimum.
    float want = sqrtf((0.02f * 0.02f + 0.03f * 0.03f + 0.02f * 0.02f) / 3.0f);
    EXPECT_FLOAT_EQ(st_noise_floor_rms(raw), want);
    EXPECT_FLOAT_EQ(st_noise_floor_threshold(raw), 6.0f * want);
    EXPECT_EQ(st_noise_floor_rms(nullptr), 0.0f);
    EXPECT_FLOAT_EQ(st_noise_floor_threshold(nullptr), 0.03f);
    raw_image_free(&raw);
}

// ---- banding ----

namespace {

// Overwrites size, exposure and noise in the caller's kit but keeps its banding settings. Offset
// lists set beforehand must therefore hold 384 rows and 512 columns.
RAW_IMAGE *dark_kit(SENSOR_KIT &kit, SENSOR_KIT_TRUTH *truth)
{
    kit.width = 512;
    kit.height = 384;
    kit.exposure = 0.0f;
    kit.noise_sigma = 4.0f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, truth);
    // Fills the record's noise floors before it is handed out, so that callers measure banding on
    // a record whose floors are already known.
    st_noise_floor_measure(raw, raw->noise_floor);
    return raw;
}

} // namespace

TEST(SensorBanding, TooSmallIsNotMeasured)
{
    RAW_IMAGE *raw = flat_raw(127, 4000, 512);
    // Deliberately not null and never dereferenced: the checks below then prove that a failing
    // call writes null to both outputs.
    float *rows = (float *)1, *cols = (float *)1;
    EXPECT_EQ(st_banding_measure(raw, &rows, &cols), -1);
    EXPECT_EQ(rows, nullptr);
    EXPECT_EQ(cols, nullptr);
    raw_image_free(&raw);
}

TEST(SensorBanding, OneBrightRowAndOneBrightColumnAreFound)
{
    SENSOR_KIT kit;
    // The lengths must match the size that dark_kit sets afterwards. Offsets are in raw counts,
    // and the measured values come back in the same unit.
    kit.row_offsets.assign(384, 0.0f);
    kit.row_offsets[100] = 5.0f;
    kit.col_offsets.assign(512, 0.0f);
    kit.col_offsets[301] = 5.0f;
    RAW_IMAGE *raw = dark_kit(kit, nullptr);
    float *rows = nullptr, *cols = nullptr;
    ASSERT_EQ(st_banding_measure(raw, &rows, &cols), 0);
    EXPECT_NEAR(rows[100], 5.0f, 0.6f);
    EXPECT_NEAR(cols[301], 5.0f, 0.8f);
    // The other rows must stay near zero, so the bright row and column may not leak into their
    // neighbours or shift the whole result.
    for (uint32_t y = 0; y < 384; y++) {
        if (y == 100) continue;
        ASSERT_NEAR(rows[y], 0.0f, 0.6f) << y;
    }
    for (uint32_t x = 0; x < 512; x++) {
        if (x == 301) continue;
        ASSERT_NEAR(cols[x], 0.0f, 0.8f) << x;
    }
    free(rows);
    free(cols);
    raw_image_free(&raw);
}

TEST(SensorBanding, RandomBandingIsTrackedAndTheSameOnAnyThreadCount)
{
    SENSOR_KIT kit;
    kit.row_band_sigma = 3.0f;
    kit.col_band_sigma = 3.0f;
    SENSOR_KIT_TRUTH truth;
    RAW_IMAGE *raw = dark_kit(kit, &truth);
    std::vector<std::vector<float>> runs;
    for (int processors : {1, 3, 8}) {
        // The same record is measured with each count, so a difference between runs could only
        // come from how the work is split.
        _q_parallel_set_processors(processors);
        float *rows = nullptr, *cols = nullptr;
        ASSERT_EQ(st_banding_measure(raw, &rows, &cols), 0);
        // Rows and columns are joined into one vector, rows at 0 to 383 and columns from 384,
        // which is the offset used for the correlation below. The vectors are compared for exact
        // equality, with no tolerance.
        std::vector<float> all(rows, rows + 384);
        all.insert(all.end(), cols, cols + 512);
        runs.push_back(all);
        free(rows);
        free(cols);
    }
    // Keeps the forced count of 8 from carrying over into later tests.
    _q_parallel_set_processors(0);
    EXPECT_EQ(runs[0], runs[1]);
    EXPECT_EQ(runs[0], runs[2]);

    /* The measure follows the banding that was added. */
    auto correlation = [](const float *a, const std::vector<float> &b, size_t n) {
        // Subtracting both means and dividing by both spreads makes the result independent of a
        // constant offset or a common scale, so it judges only whether the measured pattern
        // follows the added one.
        double ma = 0, mb = 0;
        for (size_t i = 0; i < n; i++) {
            ma += a[i];
            mb += b[i];
        }
        ma /= n;
        mb /= n;
        double sab = 0, saa = 0, sbb = 0;
        for (size_t i = 0; i < n; i++) {
            sab += (a[i] - ma) * (b[i] - mb);
            saa += (a[i] - ma) * (a[i] - ma);
            sbb += (b[i] - mb) * (b[i] - mb);
        }
        return sab / sqrt(saa * sbb);
    };
    EXPECT_GT(correlation(runs[0].data(), truth.row_offsets, 384), 0.9);
    EXPECT_GT(correlation(runs[0].data() + 384, truth.col_offsets, 512), 0.9);
    raw_image_free(&raw);
}

TEST(SensorBanding, BrightFrameGivesZeros)
{
    SENSOR_KIT kit;
    kit.width = 256;
    kit.height = 256;
    kit.scene = KIT_FLAT;
    kit.flat[0] = kit.flat[1] = kit.flat[2] = 0.5f; /* far above 5 % of the range */
    kit.noise_sigma = 4.0f;
    kit.row_offsets.assign(256, 0.0f);
    // A real offset is present, so the zeros below show that bright sites are left out of the
    // measurement and not that there was nothing to find. The call still succeeds and returns full
    // arrays.
    kit.row_offsets[100] = 5.0f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    float *rows = nullptr, *cols = nullptr;
    ASSERT_EQ(st_banding_measure(raw, &rows, &cols), 0);
    for (uint32_t i = 0; i < 256; i++) {
        ASSERT_EQ(rows[i], 0.0f);
        ASSERT_EQ(cols[i], 0.0f);
    }
    free(rows);
    free(cols);
    raw_image_free(&raw);
}

TEST(SensorBanding, RemovalScalesToTheImageAndAveragesOnHalfSize)
{
    RAW_IMAGE *raw = flat_raw(8, 40, 512);
    raw->banding_rows = (float *)calloc(40, sizeof(float));
    raw->banding_cols = (float *)calloc(8, sizeof(float));
    raw->banding_rows[10] = 4.0f;
    raw->banding_rows[11] = 2.0f;
    raw->banding_cols[3] = 1.0f;
    // One raw count expressed in the 0 to 1 range of the image.
    const float scale = 1.0f / (16383.0f - 512.0f);

    PIPE_IMAGE *full = pipe_image_new(8, 40);
    // The image carries its own balance on top of the camera's, and offsets have to be scaled by
    // both. For red, 5 counts become 5 * 2 * 1.5 = 15 counts' worth.
    full->wb[0] = 1.5f;
    for (size_t i = 0; i < 8 * 40 * 3; i++) full->rgb[i] = 0.25f;
    ASSERT_EQ(st_banding_apply(raw, full, 1.0f), 0);
    const float *p = full->rgb + ((size_t)10 * 8 + 3) * 3; /* row 10, column 3: 4 + 1 counts */
    EXPECT_FLOAT_EQ(p[0], 0.25f - 5.0f * scale * 2.0f * 1.5f); /* red: factor 2, image wb 1.5 */
    EXPECT_FLOAT_EQ(p[1], 0.25f - 5.0f * scale);
    EXPECT_FLOAT_EQ(p[2], 0.25f - 5.0f * scale * 1.5f);
    EXPECT_EQ(full->rgb[0], 0.25f); /* row 0, column 0: no banding */

    PIPE_IMAGE *half = pipe_image_new(4, 20);
    for (size_t i = 0; i < 4 * 20 * 3; i++) half->rgb[i] = 0.25f;
    ASSERT_EQ(st_banding_apply(raw, half, 0.5f), 0);
    /* Image row 5 averages sensor rows 10 and 11: 3 counts; column 1 averages
     * columns 2 and 3: 0.5 counts. Green at strength 0.5. */
    EXPECT_FLOAT_EQ(half->rgb[((size_t)5 * 4 + 1) * 3 + 1], 0.25f - 0.5f * 3.5f * scale);
    EXPECT_FLOAT_EQ(half->rgb[((size_t)5 * 4 + 0) * 3 + 1], 0.25f - 0.5f * 3.0f * scale);
    // Image row 4 covers sensor rows 8 and 9, which have no offset, so it must stay exactly as it
    // was.
    EXPECT_EQ(half->rgb[((size_t)4 * 4 + 0) * 3 + 1], 0.25f);

    /* Strength 0 and missing offsets change nothing. */
    std::vector<float> before(full->rgb, full->rgb + 8 * 40 * 3);
    EXPECT_EQ(st_banding_apply(raw, full, 0.0f), 0);
    free(raw->banding_cols);
    // Null is what marks the offsets as missing, and it also keeps the freed pointer out of the
    // record before raw_image_free runs.
    raw->banding_cols = nullptr;
    EXPECT_EQ(st_banding_apply(raw, full, 1.0f), 0);
    EXPECT_EQ(memcmp(before.data(), full->rgb, before.size() * sizeof(float)), 0);
    pipe_image_free(&full);
    pipe_image_free(&half);
    raw_image_free(&raw);
}

TEST(SensorBanding, MeasureThenRemoveFlattensADarkHalfSizeImage)
{
    SENSOR_KIT kit;
    kit.row_band_sigma = 4.0f;
    kit.col_band_sigma = 4.0f;
    kit.noise_sigma = 2.0f;
    kit.width = 512;
    kit.height = 384;
    kit.scene = KIT_FLAT;
    kit.flat[0] = kit.flat[1] = kit.flat[2] = 0.01f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    // The order counts: noise floors are stored in the record first, then the offsets, which
    // st_banding_apply reads from the same record. The flat level of 0.01 is dark enough to be
    // measured.
    ASSERT_EQ(st_noise_floor_measure(raw, raw->noise_floor), 0);
    ASSERT_EQ(st_banding_measure(raw, &raw->banding_rows, &raw->banding_cols), 0);

    /* A half-size image straight from the 2x2 cells (greens averaged). */
    std::vector<float> plane = developed_plane(raw);
    PIPE_IMAGE *img = pipe_image_new(256, 192);
    for (uint32_t y = 0; y < 192; y++)
        for (uint32_t x = 0; x < 256; x++) {
            // Each 2x2 cell holds one red, one blue and two green sites, so the counts end at 1,
            // 2, 1 and the division averages the greens without any interpolation.
            float sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
            for (uint32_t dy = 0; dy < 2; dy++)
                for (uint32_t dx = 0; dx < 2; dx++) {
                    uint32_t c = raw_image_cfa_colour(raw, 2 * y + dy, 2 * x + dx);
                    int ch = raw->cfa_letters[c] == 'R' ? 0 : raw->cfa_letters[c] == 'G' ? 1 : 2;
                    sum[ch] += plane[(size_t)(2 * y + dy) * 512 + 2 * x + dx];
                    n[ch] += 1;
                }
            for (int ch = 0; ch < 3; ch++) img->rgb[((size_t)y * 256 + x) * 3 + ch] = sum[ch] / n[ch];
        }
    /* Spread of the green row means and column means around the flat 0.01. */
    auto spread = [&](bool by_rows) {
        // Averaging along a line cuts independent site noise by the square root of its length, 16
        // times for 256 sites, while an offset shared by the line remains in its mean.
        uint32_t outer = by_rows ? 192 : 256, inner = by_rows ? 256 : 192;
        double ss = 0;
        for (uint32_t i = 0; i < outer; i++) {
            double m = 0;
            for (uint32_t j = 0; j < inner; j++) {
                uint32_t x = by_rows ? j : i, y = by_rows ? i : j;
                m += img->rgb[((size_t)y * 256 + x) * 3 + 1];
            }
            // Measured from the known level and not from the image's own mean, so a removal that
            // shifted the whole image would raise the result as well.
            m = m / inner - 0.01;
            ss += m * m;
        }
        return sqrt(ss / outer);
    };
    // The lambda reads the image by reference, so these two values must be taken before
    // st_banding_apply changes it in place.
    double rows_before = spread(true), cols_before = spread(false);
    ASSERT_EQ(st_banding_apply(raw, img, 1.0f), 0);
    double rows_after = spread(true), cols_after = spread(false);
    // At least 70 % of the spread has to go; some remains because noise limits how well the
    // offsets can be measured.
    EXPECT_LT(rows_after, rows_before * 0.3) << rows_before << " -> " << rows_after;
    EXPECT_LT(cols_after, cols_before * 0.3) << cols_before << " -> " << cols_after;
    pipe_image_free(&img);
    raw_image_free(&raw);
}
