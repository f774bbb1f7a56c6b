/* Gamut mapping, the highlight shoulder and look, the highlight level map,
 * the noise toe with its local light map, and the tone equaliser. */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "pipe/pipe_int.h"
#include "pipe/pipe_tone.h"
#include "stage_test_util.h"
#include "test_support.h"

namespace {

using stage_test::at;
using stage_test::luma;

// ---- gamut ----

TEST(Gamut, InGamutColourStays)
{
    // No component is negative and all lie far below the 1e30 limit, so equality is exact: the
    // mapper has to leave such a colour alone, not recompute it to nearly the same value.
    float p[3] = {0.5f, 0.2f, 0.1f};
    st_gamut_map(p, nullptr, 1e30f, 0.0f);
    EXPECT_EQ(p[0], 0.5f);
    EXPECT_EQ(p[1], 0.2f);
    EXPECT_EQ(p[2], 0.1f);
}

TEST(Gamut, NegativeComponentMovesTowardGreyKeepingLuminance)
{
    float p[3] = {1.0f, 0.5f, -0.1f};
    // Taken before the call, since the mapper works in place. Mixing all components toward the
    // grey y by one share t keeps the luminance, and blue reaches zero at t = 0.1 / (y + 0.1).
    float y = luma(p);
    st_gamut_map(p, nullptr, 1e30f, 0.0f);
    EXPECT_EQ(p[2], 0.0f);
    EXPECT_NEAR(luma(p), y, 1e-6f);
    EXPECT_GT(p[0], p[1]);
}

TEST(Gamut, ColourWithoutLuminanceBecomesBlack)
{
    // The negative red outweighs the small green and blue in the weighted sum, so there is no
    // positive grey to mix toward and black is the only result left.
    float p[3] = {-0.2f, 0.05f, 0.01f};
    st_gamut_map(p, nullptr, 1e30f, 0.0f);
    EXPECT_EQ(p[0], 0.0f);
    EXPECT_EQ(p[1], 0.0f);
    EXPECT_EQ(p[2], 0.0f);
}

TEST(Gamut, MatrixRouteBringsTheOutputComponentToZero)
{
    float m[3][3];
    // Fetched only to check that space 3 has a matrix; the second call overwrites m before it is
    // used.
    ASSERT_EQ(st_colorspace_output_matrix(3, m), 0);
    /* a saturated working-space colour outside ProPhoto's gamut is rare; use
     * Adobe RGB: pure working green has an Adobe red of 0.2849 > 0, so build
     * a colour whose Adobe blue is negative instead */
    ASSERT_EQ(st_colorspace_output_matrix(1, m), 0);
    float p[3] = {0.0f, 1.0f, -0.2f};
    float mp[3];
    st_gamut_map(p, &m[0][0], 1e30f, 0.0f);
    // The mapped colour stays in the working space, so the matrix is applied here to see the
    // output components. Rows are outputs and columns inputs, the order in which the mapper reads
    // the nine floats.
    for (int r = 0; r < 3; r++) mp[r] = m[r][0] * p[0] + m[r][1] * p[1] + m[r][2] * p[2];
    // The smallest output component has to land on zero itself: below it the colour would still be
    // out of gamut, above it too much saturation would have been taken away.
    EXPECT_NEAR(fminf(mp[0], fminf(mp[1], mp[2])), 0.0f, 1e-6f);
}

TEST(Gamut, SoftEqualsMapWithoutMixAndClipsHighSaturation)
{
    float a[3] = {0.8f, 0.3f, -0.05f}, b[3] = {0.8f, 0.3f, -0.05f};
    // With a last argument of 0 the soft variant has to match the plain map bit for bit, so both
    // start from equal copies.
    st_gamut_soft(a, 1e30f, 0.0f);
    st_gamut_map(b, nullptr, 1e30f, 0.0f);
    for (int c = 0; c < 3; c++) EXPECT_EQ(a[c], b[c]);
    // The saturation is (largest - smallest) / largest = (1.0 + 0.3) / 1.0.
    float p[3] = {1.0f, 0.2f, -0.3f}; /* saturation 1.3 */
    st_gamut_soft(p, 1e30f, 1.0f);    /* m = 1: t = 1 */
    EXPECT_NEAR(fminf(p[0], fminf(p[1], p[2])), 0.0f, 1e-6f);
    // Red, the largest component, stays exactly as it was. A mix toward the luminance grey would
    // have lowered it, so the clip at full mix pulls the others up instead.
    EXPECT_EQ(p[0], 1.0f);
}

TEST(Gamut, Shoulder)
{
    float p[3] = {0.4f, 0.2f, 0.1f};
    // The level 0.45 is too low for the shoulder to act, so green comes back exactly.
    st_gamut_shoulder(p, 0.45f, 0.2f, 1.2f);
    EXPECT_EQ(p[1], 0.2f);
    float q[3] = {1.0f, 0.5f, 0.0f};
    // At level 1.0 the others move a share of 0.2 toward the largest: 0.5 + 0.2 x 0.5 = 0.6 and 0
    // + 0.2 x 1 = 0.2. At 1.2, the last argument, the share is 1 and the pixel turns neutral.
    st_gamut_shoulder(q, 1.0f, 0.2f, 1.2f);
    EXPECT_FLOAT_EQ(q[1], 0.6f);
    EXPECT_FLOAT_EQ(q[2], 0.2f);
    float r[3] = {1.2f, 0.5f, 0.1f};
    st_gamut_shoulder(r, 1.2f, 0.2f, 1.2f);
    EXPECT_FLOAT_EQ(r[1], 1.2f);
    EXPECT_FLOAT_EQ(r[2], 1.2f);
}

TEST(Gamut, LookCellsFadeAndHueBins)
{
    LOOK_CELLS cells;
    float red[3] = {1, 0, 0}, green[3] = {0, 1, 0}, blue[3] = {0, 0, 1};
    // Near black the look fades out: half strength at level 0.015, and at 0.01 the function
    // returns 0 to say that no cell applies. Black has no hue and returns 0 at any level tried
    // here.
    ASSERT_EQ(st_look_cell(red, 0.015f, &cells), 1);
    EXPECT_NEAR(cells.fade, 0.5f, 1e-5f);
    EXPECT_EQ(st_look_cell(red, 0.01f, &cells), 0);
    float zero[3] = {0, 0, 0};
    EXPECT_EQ(st_look_cell(zero, 0.5f, &cells), 0);
    // The primaries lie a third of the hue circle apart, which is 24 bins.
    struct Case {
        const float *c;
        uint32_t bin;
    } cases[] = {{red, 0}, {green, 24}, {blue, 48}};
    for (const Case &k : cases) {
        // A fatal assertion, because cells holds values left from an earlier colour if the call
        // returns 0.
        ASSERT_EQ(st_look_cell(k.c, 0.5f, &cells), 1);
        /* the heaviest corner is in the expected hue bin */
        int best = 0;
        for (int i = 1; i < 8; i++)
            if (cells.weight[i] > cells.weight[best]) best = i;
        // Hue is the outermost index of a cell number, so dividing by the cells per hue bin leaves
        // the bin.
        EXPECT_EQ(cells.cell[best] / (CAMERA_LOOK_CHROMAS * CAMERA_LOOK_LEVELS), k.bin);
        // The eight weights are interpolation shares; a sum other than 1 would brighten or darken
        // the look between cells.
        float sum = 0;
        for (float w : cells.weight) sum += w;
        EXPECT_NEAR(sum, 1.0f, 1e-5f);
    }
}

TEST(Gamut, LookNeverExceedsOne)
{
    std::unique_ptr<CAMERA_LOOK> look(new CAMERA_LOOK());
    // Every cell gets the same values, so the result does not depend on which eight cells the
    // colour falls between.
    for (size_t c = 0; c < CAMERA_LOOK_CELLS; c++) {
        look->values[c * CAMERA_LOOK_CELL + 0] = 0.3f; /* more red share */
        look->values[c * CAMERA_LOOK_CELL + 3] = 1.0f; /* brighter */
    }
    float p[3] = {0.9f, 0.5f, 0.2f}, before[3] = {0.9f, 0.5f, 0.2f};
    // The raised brightness would carry red from 0.9 past 1; the look has to stop with the largest
    // component at 1.
    st_look_apply(p, before, 0.9f, look.get(), 0.0f);
    for (float v : p) EXPECT_LE(v, 1.0f);
    EXPECT_FLOAT_EQ(p[0], 1.0f);
    /* an all-zero look changes nothing */
    std::unique_ptr<CAMERA_LOOK> flat(new CAMERA_LOOK());
    float q[3] = {0.6f, 0.3f, 0.1f};
    // Input and output are the same array here.
    st_look_apply(q, q, 0.6f, flat.get(), 0.5f);
    EXPECT_FLOAT_EQ(q[0], 0.6f);
    EXPECT_FLOAT_EQ(q[1], 0.3f);
}

TEST(Gamut, HighlightLevelsBoxMean)
{
    // The two bright pixels sit in different channels, so the map has to follow the largest
    // component. Their values are the pixel counts of their windows: 9 x 9 = 81 for radius 4, and
    // 25 where the corner cuts the window to 5 x 5.
    PIPE_IMAGE *img = stage_test::make(150, 40, [](uint32_t x, uint32_t y, float *p) {
        p[0] = p[1] = p[2] = 0.0f;
        if (x == 100 && y == 20) p[1] = 81.0f;
        if (x == 0 && y == 0) p[2] = 25.0f;
    });
    // Radius 0 averages nothing and gives the pixel's own largest component. The caller owns the
    // returned plane and releases it with pipe_plane_free.
    float *own = st_highlight_levels(img, 0);
    ASSERT_NE(own, nullptr);
    EXPECT_EQ(own[20 * 150 + 100], 81.0f);
    EXPECT_EQ(own[0], 25.0f);
    pipe_plane_free(own);
    float *map = st_highlight_levels(img, 4);
    ASSERT_NE(map, nullptr);
    for (int y = 10; y < 30; y++)
        for (int x = 90; x < 110; x++) {
            float want = (abs(x - 100) <= 4 && abs(y - 20) <= 4) ? 1.0f : 0.0f;
            EXPECT_NEAR(map[y * 150 + x], want, 1e-5f) << x << "," << y;
        }
    EXPECT_NEAR(map[0], 1.0f, 1e-5f); /* corner: 5 x 5 pixels inside */
    pipe_plane_free(map);
    EXPECT_EQ(st_highlight_levels(nullptr, 4), nullptr);
    pipe_image_free(&img);
}

// ---- noise toe ----

TEST(NoiseToe, NoToeWithoutCameraMatrixOrNoise)
{
    // Starting at -1 shows that both results are written even without a raw image.
    float a = -1, T = -1;
    pipe_toe_params(nullptr, &a, &T);
    EXPECT_EQ(a, 0.0f);
    EXPECT_FLOAT_EQ(T, 0.03f);
    std::unique_ptr<RAW_IMAGE> raw(new RAW_IMAGE());
    // One site is enough, as only the presence of the mosaic matters here. The pointer leads to a
    // local and is cleared at the end, before the raw image is destroyed.
    uint16_t site = 0;
    raw->bayer = &site;
    raw->cam_xyz[0][0] = 1.0f;
    memcpy(raw->cfa_letters, "RGBG", 4);
    raw->noise_floor[0] = raw->noise_floor[1] = raw->noise_floor[2] = raw->noise_floor[3] = 0.004f;
    pipe_toe_params(raw.get(), &a, &T);
    EXPECT_EQ(a, 0.0f);
    EXPECT_FLOAT_EQ(T, 0.03f);
    // Noise of 0.015 gives the threshold 6 x 0.015 = 0.09; 6 x 0.004 = 0.024 lies below 0.03, the
    // value returned above.
    raw->noise_floor[0] = raw->noise_floor[1] = raw->noise_floor[2] = raw->noise_floor[3] = 0.015f;
    pipe_toe_params(raw.get(), &a, &T);
    EXPECT_NEAR(a, 0.05f, 1e-6f);
    EXPECT_NEAR(T, 0.09f, 1e-6f);
    // The scale multiplies the toe: 2 x 0.05 = 0.1.
    raw->toe_scale = 2.0f;
    pipe_toe_params(raw.get(), &a, &T);
    EXPECT_NEAR(a, 0.1f, 1e-6f);
    // A zero first matrix entry counts as no camera matrix and switches the toe off, whatever the
    // noise.
    raw->cam_xyz[0][0] = 0.0f;
    pipe_toe_params(raw.get(), &a, &T);
    EXPECT_EQ(a, 0.0f);
    raw->bayer = nullptr;
}

TEST(NoiseToe, GreyAndBlackPixels)
{
    float a = 0.05f, T = 0.03f;
    float g[3] = {0.02f, 0.02f, 0.02f};
    pipe_toe_pixel(g, 0.0f, a, T);
    EXPECT_NEAR(g[0], st_tone_soft_toe(0.02f, a), 1e-7f);
    // Scaling by toe(v) / v has no value at v = 0, so black needs its own way through.
    float b[3] = {0, 0, 0};
    pipe_toe_pixel(b, 1.0f, a, T);
    EXPECT_EQ(b[0], 0.0f);
    /* a colourful neighbourhood (m = 1) judges the pixel by its largest component */
    float c[3] = {0.04f, 0.0f, 0.0f}, d[3] = {0.04f, 0.0f, 0.0f};
    pipe_toe_pixel(c, 1.0f, a, T);
    // With m = 0 the same pixel is judged by its luminance, which is below 0.04 because green and
    // blue are zero, so the toe pulls it down harder.
    pipe_toe_pixel(d, 0.0f, a, T);
    EXPECT_NEAR(c[0], 0.04f * st_tone_soft_toe(0.04f, a) / 0.04f, 1e-7f);
    EXPECT_LT(d[0], c[0]);
}

TEST(NoiseToe, SmallBaseHasNoMap)
{
    const float m1[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const float f[3] = {1, 1, 1};
    // At 8 pixels per cell, as the next test reports, 15 pixels do not fill two cells on a side.
    PIPE_IMAGE *img = stage_test::flat(15, 15, 0.1f, 0.1f, 0.1f);
    PIPE_LOCAL_LIGHT map;
    LogCapture log;
    // On failure the map is still set to a state that can be read: the test never initialises it,
    // yet the lookup below returns 0, which means judging by luminance alone.
    EXPECT_EQ(local_light(nullptr, img, f, nullptr, m1, nullptr, 0.03f, &map), -1);
    EXPECT_TRUE(log.has_message("toe: no neighbourhood map, by pixel only"));
    EXPECT_EQ(map.map, nullptr);
    EXPECT_EQ(local_light_at(&map, 3, 3), 0.0f);
    pipe_image_free(&img);
}

TEST(NoiseToe, MapMarksColourfulNeighbourhoods)
{
    const float m1[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    const float f[3] = {1, 1, 1};
    /* left half grey, right half saturated red well above the threshold */
    PIPE_IMAGE *img = stage_test::make(64, 32, [](uint32_t x, uint32_t, float *p) {
        p[0] = x < 32 ? 0.2f : 0.5f;
        p[1] = x < 32 ? 0.2f : 0.01f;
        p[2] = x < 32 ? 0.2f : 0.01f;
    });
    PIPE_LOCAL_LIGHT map;
    ASSERT_EQ(local_light(nullptr, img, f, nullptr, m1, nullptr, 0.03f, &map), 0);
    // One cell covers 8 x 8 pixels: 64 / 8 = 8 and 32 / 8 = 4.
    EXPECT_EQ(map.width, 8u);
    EXPECT_EQ(map.height, 4u);
    EXPECT_EQ(map.factor, 8u);
    EXPECT_EQ(local_light_at(&map, 2, 2), 0.0f);
    EXPECT_EQ(local_light_at(&map, 62, 30), 1.0f);
    // Pixel 32 lies between the cell centres at 28 and 36, one grey and one red, so the lookup has
    // to blend them.
    float mid = local_light_at(&map, 32, 16); /* between the halves */
    EXPECT_GT(mid, 0.0f);
    EXPECT_LT(mid, 1.0f);
    // The map is released with free, unlike the planes of st_highlight_levels.
    free(map.map);
    pipe_image_free(&img);
}

// ---- tone equaliser ----

TEST(ToneEqualiser, CurveShape)
{
    // The nine values belong to -8 to 0 EV in steps of one, so index = ev + 8. Beyond either end
    // the outer value holds, as +3 EV here and -19.9 EV below show.
    float v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    EXPECT_EQ(toneeq_curve(v, 0.0f), 1.0f);
    EXPECT_EQ(toneeq_curve(v, 3.0f), 1.0f);
    EXPECT_EQ(toneeq_curve(v, -3.0f), 0.0f);
    float one[9] = {0, 0, 0, 0, 1, 0, 0, 0, 0};
    EXPECT_FLOAT_EQ(toneeq_curve(one, -4.0f), 1.0f);
    EXPECT_FLOAT_EQ(toneeq_curve(one, -5.0f), 0.0f);
    float lowest = 0;
    // The cubic undershoots beside a peak. Its slope at -3 EV is (0 - 1) / 2 = -0.5, and t(1 -
    // t)^2 peaks at 4/27 for t = 1/3, so the dip is at most 0.5 x 4/27 = 0.074.
    for (float ev = -3.0f; ev <= -2.0f; ev += 0.01f) lowest = fminf(lowest, toneeq_curve(one, ev));
    EXPECT_LT(lowest, 0.0f);
    EXPECT_GE(lowest, -0.5f * 4.0f / 27.0f - 1e-6f);
    // Four equal values are needed for a flat stretch between the middle two, since the slope at a
    // node comes from its neighbours on both sides.
    float flat[9] = {0, 0, 0.5f, 0.5f, 0.5f, 0.5f, 0, 0, 0};
    for (float ev = -5.0f; ev <= -4.0f; ev += 0.1f) EXPECT_NEAR(toneeq_curve(flat, ev), 0.5f, 1e-6f);
    float low[9] = {2, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(toneeq_curve(low, -19.9f), 2.0f);
}

TEST(ToneEqualiser, ZonesGainByMaskLuminance)
{
    const float v[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
    const float w[3] = {0.2126f, 0.7152f, 0.0722f};
    struct Case {
        // The gain is 2 to the power of the curve value. Level 1 is 0 EV and doubles, 0.125 is -3
        // EV and keeps its value, and 0 has no logarithm but must still come out as 0.
        float level, gain;
    } cases[] = {{1.0f, 2.0f}, {2.0f, 2.0f}, {0.125f, 1.0f}, {0.0f, 1.0f}};
    for (const Case &c : cases) {
        PIPE_IMAGE *img = stage_test::flat(40, 30, c.level, c.level, c.level);
        ASSERT_EQ(st_toneeq_apply(img, v, w), 0);
        EXPECT_NEAR(at(img, 17, 11)[1], c.level * c.gain, 1e-4f * (c.level + 1)) << c.level;
        pipe_image_free(&img);
    }
}

TEST(ToneEqualiser, ZeroValuesAndMissingArguments)
{
    const float zero[9] = {0};
    const float w[3] = {0.2126f, 0.7152f, 0.0722f};
    PIPE_IMAGE *img = stage_test::flat(8, 8, 0.3f, 0.3f, 0.3f);
    EXPECT_EQ(st_toneeq_apply(img, zero, w), 0);
    EXPECT_EQ(at(img, 3, 3)[0], 0.3f);
    EXPECT_EQ(st_toneeq_apply(nullptr, zero, w), -1);
    EXPECT_EQ(st_toneeq_apply(img, nullptr, w), -1);
    // The weights are required even though all-zero values change nothing, so the arguments are
    // checked before that short cut.
    EXPECT_EQ(st_toneeq_apply(img, zero, nullptr), -1);
    pipe_image_free(&img);
}

TEST(ToneEqualiser, RegionMovesAsOnePieceAndSameBitsOnAnyThreads)
{
    const float v[9] = {0, 0, 0, 0, 0, 1, 0, 0, 0}; /* -3 EV zone */
    const float w[3] = {0.2126f, 0.7152f, 0.0722f};
    auto build = [&]() {
        // The generator is seeded anew in each build, so the three images are identical and orig
        // can serve as the reference for both results.
        stage_test::Lcg r(7);
        return stage_test::make(300, 200, [&](uint32_t x, uint32_t, float *p) {
            // 0.125 is -3 EV, the peak of the raised zone, and 1.0 is 0 EV, where the curve is
            // zero.
            float base = x < 150 ? 0.125f : 1.0f;
            float t = base * (1.0f + 0.2f * (r.next() - 0.5f)); /* texture */
            p[0] = p[1] = p[2] = t;
        });
    };
    PIPE_IMAGE *a = build(), *b = build(), *orig = build();
    _q_parallel_set_processors(1);
    ASSERT_EQ(st_toneeq_apply(a, v, w), 0);
    _q_parallel_set_processors(8);
    ASSERT_EQ(st_toneeq_apply(b, v, w), 0);
    _q_parallel_set_processors(0);
    // Compared as bytes, not within a tolerance: splitting the work differently must not change
    // even the last bit.
    EXPECT_EQ(memcmp(a->rgb, b->rgb, (size_t)300 * 200 * 3 * sizeof(float)), 0);
    /* inside the dark region every pixel gains about one stop, texture kept */
    for (uint32_t x = 20; x < 120; x += 7) {
        float ratio = at(a, x, 100)[0] / at(orig, x, 100)[0];
        EXPECT_NEAR(ratio, 2.0f, 0.1f) << x;
    }
    EXPECT_NEAR(at(a, 280, 100)[0] / at(orig, 280, 100)[0], 1.0f, 0.02f);
    pipe_image_free(&a);
    pipe_image_free(&b);
    pipe_image_free(&orig);
}

} // namespace
