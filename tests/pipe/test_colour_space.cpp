/* Output spaces: matrices, transfer functions, names and primaries; the
 * camera matrix step with its daylight blend. */
#include <gtest/gtest.h>

#include <cmath>

#include "pipe/pipe_tone.h"
#include "stage_test_util.h"

namespace {

TEST(ColourSpace, OutputMatricesAsPrinted)
{
    struct Case {
        int index;
        float m[3][3];
    } cases[] = {
        {1, {{0.7151f, 0.2849f, 0.0f}, {0.0f, 1.0f, 0.0f}, {0.0f, 0.0412f, 0.9588f}}},
        {2, {{0.8225f, 0.1775f, 0.0f}, {0.0332f, 0.9668f, 0.0f}, {0.0171f, 0.0724f, 0.9105f}}},
        {3, {{0.5293f, 0.3302f, 0.1406f}, {0.0984f, 0.8735f, 0.0282f}, {0.0169f, 0.1177f, 0.8655f}}},
    };
    // The printed values have four decimals, hence the 1e-4 tolerance. The row sum is taken from
    // the computed matrix, where it can be held to 1e-5: the last printed ProPhoto row adds up to
    // 1.0001.
    for (const Case &c : cases) {
        float m[3][3];
        ASSERT_EQ(st_colorspace_output_matrix(c.index, m), 0);
        for (int r = 0; r < 3; r++) {
            for (int k = 0; k < 3; k++) EXPECT_NEAR(m[r][k], c.m[r][k], 1e-4f) << c.index << " " << r << k;
            EXPECT_NEAR(m[r][0] + m[r][1] + m[r][2], 1.0f, 1e-5f) << c.index; /* white stays white */
        }
    }
}

TEST(ColourSpace, IdentityForSrgbAndRefusalAboveThree)
{
    float m[3][3];
    // The 0x7f bytes make huge floats, so an entry the call did not write fails the comparison
    // below.
    memset(m, 0x7f, sizeof m);
    EXPECT_EQ(st_colorspace_output_matrix(0, m), 0);
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(m[r][k], r == k ? 1.0f : 0.0f);
    memset(m, 0x7f, sizeof m);
    // A refused index still writes the identity, so a caller that ignores the -1 gets unchanged
    // colours rather than garbage.
    EXPECT_EQ(st_colorspace_output_matrix(4, m), -1);
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++) EXPECT_EQ(m[r][k], r == k ? 1.0f : 0.0f);
}

TEST(ColourSpace, Encodings)
{
    // Spaces 0 and 2 share one curve, and index 7 falls back to it. The input 0.002 lies on the
    // linear part for sRGB (12.92 x 0.002 = 0.02584) but already on the power part for ProPhoto,
    // where the linear 16 x 0.002 = 0.032 would miss the tolerance.
    struct Case {
        int index;
        float x, y;
    } cases[] = {
        {0, 0.5f, 0.7354f}, {2, 0.5f, 0.7354f}, {1, 0.5f, 0.7297f}, {3, 0.5f, 0.6804f},
        {0, 0.002f, 0.02584f}, {3, 0.002f, 0.03164f}, {7, 0.5f, 0.7354f},
    };
    for (const Case &c : cases) EXPECT_NEAR(st_colorspace_encode(c.index, c.x), c.y, 1e-4f) << c.index << " " << c.x;
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(st_colorspace_encode(i, 1.2f), 1.0f);
        EXPECT_EQ(st_colorspace_encode(i, -0.1f), 0.0f);
    }
}

TEST(ColourSpace, NamesAndPrimaries)
{
    EXPECT_STREQ(st_colorspace_name(0), "sRGB");
    EXPECT_STREQ(st_colorspace_name(1), "Adobe RGB (1998)");
    EXPECT_STREQ(st_colorspace_name(2), "Display P3");
    EXPECT_STREQ(st_colorspace_name(3), "ProPhoto RGB");
    // The name lookup falls back to sRGB for an unknown index, while the primaries below refuse
    // one.
    EXPECT_STREQ(st_colorspace_name(9), "sRGB");
    OUTPUT_SPACE s;
    ASSERT_EQ(st_colorspace_primaries(3, &s), 0);
    EXPECT_EQ(s.red_x, 0.7347);
    EXPECT_EQ(s.blue_y, 0.0001);
    EXPECT_EQ(s.white_x, 0.3457);
    EXPECT_EQ(st_colorspace_primaries(4, &s), -1);
    EXPECT_EQ(st_colorspace_primaries(0, nullptr), -1);
}

TEST(ColourSpace, WorkingRedInAdobeRgb)
{
    float m[3][3];
    // The first column is where working red (1, 0, 0) lands: on Adobe red alone, with nothing in
    // green or blue.
    ASSERT_EQ(st_colorspace_output_matrix(1, m), 0);
    EXPECT_NEAR(m[0][0], 0.7151f, 1e-4f);
    EXPECT_NEAR(m[1][0], 0.0f, 1e-4f);
    EXPECT_NEAR(m[2][0], 0.0f, 1e-4f);
}

TEST(ColourSpace, InvertSingular)
{
    // Row two is twice row one, so the determinant is zero. The second matrix is not symmetric: a
    // transposed inverse would have 0 instead of -0.5 at [2][0].
    double s[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 0}}, out[3][3];
    EXPECT_EQ(st_colorspace_invert3(s, out), -1);
    double m[3][3] = {{2, 0, 0}, {0, 4, 0}, {1, 0, 1}};
    ASSERT_EQ(st_colorspace_invert3(m, out), 0);
    EXPECT_DOUBLE_EQ(out[0][0], 0.5);
    EXPECT_DOUBLE_EQ(out[2][0], -0.5);
}

TEST(ColourSpace, SaturationWeight)
{
    const float n = 0.03f;
    float sat_dim[3] = {0.02f, 0.0f, 0.0f}, sat_bright[3] = {0.06f, 0.0f, 0.0f}, grey[3] = {0.5f, 0.5f, 0.5f};
    EXPECT_EQ(st_colorspace_saturation_weight(sat_dim, n), 0.0f);
    EXPECT_EQ(st_colorspace_saturation_weight(sat_bright, n), 1.0f);
    EXPECT_EQ(st_colorspace_saturation_weight(grey, n), 0.0f);
    float mid[3] = {1.0f, 0.5f, 0.5f}; /* s 0.5: u 0.5, smoothstep 0.5 */
    EXPECT_NEAR(st_colorspace_saturation_weight(mid, 1e30f), 0.5f, 1e-6f);
    // Saturation is relative to the largest channel, so black must be caught before a 0 / 0; a NaN
    // would fail this comparison.
    float black[3] = {0, 0, 0};
    EXPECT_EQ(st_colorspace_saturation_weight(black, n), 0.0f);
}

TEST(ColourSpace, DaylightBlendForSaturatedColoursOnly)
{
    const float m1[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
    // The 9s sit in the fourth column, which must not be added: the second pixel comes out as 0.06
    // x 0.5 = 0.03, not 9.03.
    const float m2[3][4] = {{0.5f, 0, 0, 9}, {0, 0.5f, 0, 9}, {0, 0, 0.5f, 9}};
    PIPE_IMAGE *img = stage_test::make(4, 1, [](uint32_t x, uint32_t, float *p) {
        const float px[4][3] = {{0.02f, 0, 0}, {0.06f, 0, 0}, {0.4f, 0.4f, 0.4f}, {0.2f, 0.1f, 0.1f}};
        memcpy(p, px[x], sizeof px[x]);
    });
    ASSERT_EQ(st_colorspace_apply_matrices(img, m1, m2, 0.03f), 0);
    EXPECT_FLOAT_EQ(stage_test::at(img, 0, 0)[0], 0.02f); /* below the threshold: m1 */
    EXPECT_FLOAT_EQ(stage_test::at(img, 1, 0)[0], 0.03f); /* saturated and bright: m2 */
    EXPECT_FLOAT_EQ(stage_test::at(img, 2, 0)[1], 0.4f);  /* grey: m1 */
    /* saturation 0.5 at max 0.2: weight 0.5 -> 0.2 x 0.75 */
    EXPECT_NEAR(stage_test::at(img, 3, 0)[0], 0.15f, 1e-6f);
    EXPECT_EQ(st_colorspace_apply_matrices(img, nullptr, m2, 0.03f), -1);
    EXPECT_EQ(st_colorspace_apply_matrix(nullptr, m1), -1);
    // Works on the blended image from above, whose last pixel is now 0.15, 0.075, 0.075. Green
    // must come from the old red: a loop that overwrote red before reading it would give 0.075
    // here.
    const float swap[3][4] = {{0, 1, 0, 5}, {1, 0, 0, 5}, {0, 0, 1, 5}};
    ASSERT_EQ(st_colorspace_apply_matrix(img, swap), 0);
    EXPECT_FLOAT_EQ(stage_test::at(img, 3, 0)[1], 0.15f);
    pipe_image_free(&img);
}

} // namespace
