/*
 * Pins the numeric behaviour of the white balance functions: the Planckian locus, the multipliers
 * a camera matrix gives for a temperature and tint, and the way back from multipliers to both.
 * Nearly all of it starts from a WB_CAMERA filled by wb_camera_init, which the forward conversion
 * turns into gains relative to green and the reverse one reads again. A status of 0 or -1 tells
 * success from failure, and the failing cases also check what is left in the output.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "edit/edit_params.h"

namespace {

// With neither a matrix nor as-shot multipliers, wb_camera_init takes its fallback: the
// XYZ-to-sRGB matrix and the gains that belong to 6504 K.
WB_CAMERA default_camera()
{
    WB_CAMERA c;
    wb_camera_init(nullptr, nullptr, &c);
    return c;
}

/* A made-up camera: not sRGB, but a plausible XYZ-to-camera response. */
WB_CAMERA some_camera()
{
    const float m[9] = {0.72f, -0.12f, -0.06f, -0.45f, 1.25f, 0.18f, -0.08f, 0.21f, 0.62f};
    const float as_shot[4] = {2.1f, 1.0f, 1.4f, 1.0f};
    WB_CAMERA c;
    wb_camera_init(m, as_shot, &c);
    return c;
}

} // namespace

TEST(WhiteBalance, PlanckianLocus)
{
    float x, y;
    // This is the black body at 6504 K, not daylight D65 (0.3127, 0.3290), so y comes out lower.
    wb_planck_xy(6504, &x, &y);
    EXPECT_NEAR(x, 0.3134, 5e-4);
    EXPECT_NEAR(y, 0.3236, 5e-4);
    wb_planck_xy(1000, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.56463832f);
    EXPECT_FLOAT_EQ(y, 0.40288714f);
    wb_planck_xy(30000, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.25247300f);
    EXPECT_FLOAT_EQ(y, 0.25225478f);
    /* The pieces meet: no jump at 2222 K and 4000 K. */
    for (float t : {2222.0f, 4000.0f}) {
        float x0, y0, x1, y1;
        wb_planck_xy(t, &x0, &y0);
        // The half kelvin steps over the join; the tolerance leaves room for the curve's own slope
        // over that distance.
        wb_planck_xy(t + 0.5f, &x1, &y1);
        EXPECT_NEAR(x0, x1, 1e-3);
        EXPECT_NEAR(y0, y1, 1e-3);
    }
}

TEST(WhiteBalance, DefaultCameraGains)
{
    WB_CAMERA c = default_camera();
    EXPECT_EQ(c.fallback, 1);
    EXPECT_FLOAT_EQ(c.xyz_to_cam[0][0], 3.2404542f);
    EXPECT_FLOAT_EQ(c.xyz_to_cam[2][2], 1.0572252f);
    // A gain is the green response divided by the channel's own. The 6504 K point has XYZ of about
    // (0.969, 1, 1.122), which the matrix turns into RGB (1.042, 0.984, 1.036): 0.984 / 1.042 =
    // 0.944 for red and 0.984 / 1.036 = 0.950 for blue.
    EXPECT_NEAR(c.gains[0], 0.944, 1e-3);
    EXPECT_EQ(c.gains[1], 1.0f);
    EXPECT_NEAR(c.gains[2], 0.950, 1e-3);
    EXPECT_EQ(c.gains[3], 1.0f);

    float g[3];
    ASSERT_EQ(wb_temperature_gains(&c, 6504, g), 0);
    EXPECT_NEAR(g[0], 0.944, 1e-3);
    EXPECT_EQ(g[1], 1.0f);
    EXPECT_NEAR(g[2], 0.950, 1e-3);
    // Warmer light holds more red and less blue, so the red gain falls and the blue gain rises.
    ASSERT_EQ(wb_temperature_gains(&c, 5500, g), 0);
    EXPECT_NEAR(g[0], 0.850, 1e-3);
    EXPECT_NEAR(g[2], 1.126, 1e-3);

    float out[2];
    const float shot[3] = {c.gains[0], 1.0f, c.gains[2]};
    ASSERT_EQ(wb_gains_to_temperature(&c, shot, out), 0);
    EXPECT_NEAR(out[0], 6504, 1);
    EXPECT_NEAR(out[1], 0, 0.01);
}

TEST(WhiteBalance, CameraInitCopiesOrFallsBack)
{
    const float zero[9] = {};
    const float shot[4] = {2.5f, 1, 1.5f, 0.9f};
    WB_CAMERA c;
    wb_camera_init(zero, shot, &c);
    EXPECT_EQ(c.fallback, 1) << "an all-zero matrix is no matrix";
    EXPECT_FLOAT_EQ(c.xyz_to_cam[1][1], 1.8760108f);

    const float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    const float odd[4] = {-3, 0, 7, 2};
    // The identity matrix is usable, so the odd multipliers must not trigger the fallback.
    wb_camera_init(m, odd, &c);
    EXPECT_EQ(c.fallback, 0);
    EXPECT_EQ(c.gains[0], -3.0f) << "as-shot multipliers are copied unchecked";
    EXPECT_EQ(c.gains[2], 7.0f);
    EXPECT_EQ(c.gains[3], 2.0f);
    // A matrix alone is not enough: without as-shot multipliers the fallback is taken too.
    wb_camera_init(m, nullptr, &c);
    EXPECT_EQ(c.fallback, 1);
    // A null camera only has to be survived; there is nothing to compare.
    wb_camera_init(m, shot, nullptr);
}

TEST(WhiteBalance, TemperatureAndTintRoundTrip)
{
    for (const WB_CAMERA &c : {default_camera(), some_camera()}) {
        // Steps of 250 are exact in a float, so the loop does reach 12000. The tolerance grows
        // with t: 0.2 K at 2000, 1.2 K at 12000.
        for (float t = 2000; t <= 12000; t += 250) {
            for (float tint : {-120.0f, -40.0f, 0.0f, 25.0f, 150.0f}) {
                float g[3], out[2];
                ASSERT_EQ(wb_temperature_tint_gains(&c, t, tint, g), 0) << t << " " << tint;
                ASSERT_EQ(wb_gains_to_temperature(&c, g, out), 0) << t << " " << tint;
                EXPECT_NEAR(out[0], t, t * 1e-4) << "fallback " << c.fallback << " tint " << tint;
                EXPECT_NEAR(out[1], tint, 0.05) << "fallback " << c.fallback << " at " << t;
            }
        }
    }
    /* Multipliers given with a green other than 1 are normalised by it. */
    WB_CAMERA c = default_camera();
    float g[3], out[2];
    wb_temperature_tint_gains(&c, 4300, 12, g);
    // Doubling all three keeps their ratios, so dividing by the green of 2 gives g back, and with
    // it 4300 K and tint 12.
    const float scaled[3] = {g[0] * 2, 2, g[2] * 2};
    ASSERT_EQ(wb_gains_to_temperature(&c, scaled, out), 0);
    EXPECT_NEAR(out[0], 4300, 1);
    EXPECT_NEAR(out[1], 12, 0.05);
}

TEST(WhiteBalance, TintFactorFloor)
{
    WB_CAMERA c = default_camera();
    float plain[3], tinted[3];
    wb_temperature_gains(&c, 5000, plain);
    // The tint scales red and blue by 1 + tint / 1000 and leaves green at 1. Here that would be 1
    // - 0.95 = 0.05, which the floor lifts to 0.1; the 200 below gives 1.2.
    ASSERT_EQ(wb_temperature_tint_gains(&c, 5000, -950, tinted), 0);
    EXPECT_NEAR(tinted[0], plain[0] * 0.1f, 1e-6) << "floor 0.1, not 0.05";
    EXPECT_NEAR(tinted[2], plain[2] * 0.1f, 1e-6);
    EXPECT_EQ(tinted[1], 1.0f);
    ASSERT_EQ(wb_temperature_tint_gains(&c, 5000, 200, tinted), 0);
    EXPECT_NEAR(tinted[0], plain[0] * 1.2f, 1e-6);
}

TEST(WhiteBalance, FailuresLeaveThePlaceholders)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    WB_CAMERA c = default_camera();
    WB_CAMERA blank = {};
    // The starting values differ from the placeholders, so the first failing call has to write 1,
    // 1, 1 and 5500, 0 itself.
    float g[3] = {7, 7, 7}, out[2] = {1, 1};

    EXPECT_EQ(wb_temperature_gains(&blank, 5000, g), -1) << "all-zero matrix";
    EXPECT_EQ(g[0], 1.0f);
    EXPECT_EQ(g[1], 1.0f);
    EXPECT_EQ(g[2], 1.0f);
    EXPECT_EQ(wb_temperature_gains(nullptr, 5000, g), -1);
    EXPECT_EQ(wb_temperature_gains(&c, 1700, g), -1) << "sRGB cannot express 1700 K: blue goes negative";
    EXPECT_EQ(g[2], 1.0f);
    // Comparisons with NaN are false, so a plain range check can let it through.
    EXPECT_EQ(wb_temperature_gains(&c, nan, g), -1);
    EXPECT_EQ(wb_temperature_tint_gains(&blank, 5000, 10, g), -1);

    const float zero_blue[3] = {1, 1, 0};
    EXPECT_EQ(wb_gains_to_temperature(&c, zero_blue, out), -1);
    EXPECT_EQ(out[0], 5500.0f);
    EXPECT_EQ(out[1], 0.0f);
    const float negative[3] = {-1, 1, 1};
    EXPECT_EQ(wb_gains_to_temperature(&c, negative, out), -1);
    const float nans[3] = {nan, 1, 1};
    EXPECT_EQ(wb_gains_to_temperature(&c, nans, out), -1);
    const float fine[3] = {1, 1, 1};
    EXPECT_EQ(wb_gains_to_temperature(&blank, fine, out), -1) << "no temperature converts";
    EXPECT_EQ(out[0], 5500.0f);
    EXPECT_EQ(wb_gains_to_temperature(nullptr, fine, out), -1);
    EXPECT_EQ(wb_gains_to_temperature(&c, nullptr, out), -1);
}

TEST(WhiteBalance, NearRetriesTowardsNeutral)
{
    WB_CAMERA c = default_camera();
    float g[3], direct[3];
    /* 1700 K fails; the retries move up by 2 % steps until one converts. */
    ASSERT_EQ(wb_temperature_tint_gains_near(&c, 1700, 0, g), 0);
    float t = 1700;
    while (wb_temperature_gains(&c, t, direct) != 0) t *= 1.02f;
    EXPECT_FLOAT_EQ(g[0], direct[0]);
    EXPECT_FLOAT_EQ(g[2], direct[2]);
    // 5000 K converts at once, so no step may be taken and the result is exactly the direct one.
    ASSERT_EQ(wb_temperature_tint_gains_near(&c, 5000, 10, g), 0);
    ASSERT_EQ(wb_temperature_tint_gains(&c, 5000, 10, direct), 0);
    EXPECT_EQ(g[0], direct[0]);

    WB_CAMERA blank = {};
    // No temperature converts with a zero matrix, so the retries have to end by themselves and
    // report failure.
    EXPECT_EQ(wb_temperature_tint_gains_near(&blank, 5000, 0, g), -1);
    EXPECT_EQ(g[0], 1.0f);
}

TEST(WhiteBalance, MatrixInverse)
{
    // The determinant is 2 * 12 + 1 * 1 = 25, so an inverse exists; the loops below multiply it
    // back and expect the identity.
    const float m[9] = {2, 0, 1, 1, 3, 0, 0, 1, 4};
    float inv[9];
    ASSERT_EQ(wb_matrix_invert(m, inv), 0);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            float s = 0;
            for (int k = 0; k < 3; k++) s += m[r * 3 + k] * inv[k * 3 + c];
            EXPECT_NEAR(s, r == c ? 1.0f : 0.0f, 1e-6) << r << "," << c;
        }

    // The second row is twice the first, which makes the determinant 0.
    const float singular[9] = {1, 2, 3, 2, 4, 6, 1, 0, 1};
    float out[9] = {9, 9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(wb_matrix_invert(singular, out), -1);
    for (float v : out) EXPECT_EQ(v, 9.0f) << "left untouched";

    /* The sRGB matrix's inverse is the known sRGB-to-XYZ matrix. */
    WB_CAMERA c;
    wb_camera_init(nullptr, nullptr, &c);
    // The 3x3 array is handed over as nine floats in row order, so indices 0, 4 and 8 of the
    // result are the diagonal.
    ASSERT_EQ(wb_matrix_invert(&c.xyz_to_cam[0][0], inv), 0);
    EXPECT_NEAR(inv[0], 0.4124564, 1e-4);
    EXPECT_NEAR(inv[4], 0.7151522, 1e-4);
    EXPECT_NEAR(inv[8], 0.9503041, 1e-4);
}
