/* Applying camera profiles: blending two matrices for the photograph's
 * white balance, and what a profile puts into a RAW_IMAGE. */
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "camera_test_util.h"
#include "edit/edit_params.h"
#include "q_log.h"
#include "test_support.h"

namespace {

// Weight of the tungsten matrix, linear in 1/kelvin: 1 at 2856 K and 0 at 6504 K. For 4000 K it is
// (0.00025000 - 0.00015375) / (0.00035014 - 0.00015375), about 0.49, although 4000 K lies nearer
// the tungsten end in plain kelvins.
double weight_a(double kelvin)
{
    double w = (1.0 / kelvin - 1.0 / 6504.0) / (1.0 / 2856.0 - 1.0 / 6504.0);
    // Temperatures beyond the two ends are clamped, so 2500 K gives 1 and 8000 K gives 0 rather
    // than extrapolating.
    return w < 0 ? 0 : (w > 1 ? 1 : w);
}

void blend(double w, float out[3][3])
{
    // w belongs to the tungsten matrix. The sum is done in double and rounded once to float, so
    // small rounding differences from the code under test are possible.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) out[i][j] = (float)((1 - w) * test_xyz_d65[i][j] + w * test_xyz_a[i][j]);
}

/* The as-shot multipliers a camera with this matrix records under a
 * black body of that temperature. */
void gains_for(const float m[3][3], double kelvin, float gains[4])
{
    // Only the matrix is filled in; every other field stays zero.
    WB_CAMERA camera;
    memset(&camera, 0, sizeof camera);
    memcpy(camera.xyz_to_cam, m, sizeof camera.xyz_to_cam);
    float g[3];
    // ASSERT_EQ needs a function returning void, so the result leaves through gains.
    ASSERT_EQ(wb_temperature_gains(&camera, (float)kelvin, g), 0);
    gains[0] = g[0];
    // Both green slots are fixed at 1, so only red and blue carry the temperature.
    gains[1] = 1.0f;
    gains[2] = g[2];
    gains[3] = 1.0f;
}

// The daylight matrix comes from new_profile and the tungsten one is added here. Maker and Body
// match the images made below, and the name shows up in the expected log messages.
ProfilePtr two_matrix_profile(const char *name = "Two")
{
    ProfilePtr p = new_profile(name, "Maker", "Body");
    p->has_xyz_cam_a = 1;
    memcpy(p->xyz_cam_a, test_xyz_a, sizeof p->xyz_cam_a);
    return p;
}

void expect_matrix(const float got[3][3], const float want[3][3], float tolerance)
{
    // A tolerance of 0 makes EXPECT_NEAR demand equal values, which callers use where a matrix
    // must be copied unchanged.
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) EXPECT_NEAR(got[i][j], want[i][j], tolerance) << i << "," << j;
}

class CameraApply : public CameraTest {};

} // namespace

// ---- blending ----

TEST(CameraBlend, OneMatrixIsUsedAsIs)
{
    ProfilePtr p = new_profile("One", "", "Body");
    // kelvin starts at -1 so that the 0 expected below proves it was written: with one matrix no
    // temperature is reported.
    float gains[4] = {2.0f, 1.0f, 1.5f, 1.0f}, out[3][3], kelvin = -1.0f;
    ASSERT_EQ(camera_profile_interpolate(p.get(), gains, out, &kelvin), 0);
    expect_matrix(out, test_xyz_d65, 0.0f);
    EXPECT_EQ(kelvin, 0.0f);
}

TEST(CameraBlend, EndsOfTheRangeUseOneMatrixAlone)
{
    ProfilePtr p = two_matrix_profile();
    struct Case {
        double kelvin;
        // Each temperature lies outside 2856 to 6504 K, so the light is simulated with the one
        // matrix that should come back unblended. The reported temperature is not clamped with the
        // weight: 12000 K must be found to within 60 K.
        const float (*matrix)[3];
    } cases[] = {{2500.0, test_xyz_a}, {2000.0, test_xyz_a}, {8000.0, test_xyz_d65}, {12000.0, test_xyz_d65}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kelvin);
        float gains[4], out[3][3], kelvin = 0.0f;
        gains_for(c.matrix, c.kelvin, gains);
        ASSERT_EQ(camera_profile_interpolate(p.get(), gains, out, &kelvin), 0);
        expect_matrix(out, c.matrix, 0.0f);
        EXPECT_NEAR(kelvin, c.kelvin, c.kelvin * 0.005);
    }
}

TEST(CameraBlend, BetweenTheWeightIsLinearInInverseTemperature)
{
    ProfilePtr p = two_matrix_profile();
    for (double t : {3000.0, 4000.0, 5000.0, 6000.0}) {
        SCOPED_TRACE(t);
        float m[3][3], gains[4], out[3][3], kelvin = 0.0f;
        // The matrix depends on the temperature and the temperature is read through the matrix, so
        // the gains are made with the blend that belongs to t. The function has to find the pair
        // that agrees.
        blend(weight_a(t), m);
        gains_for(m, t, gains); /* light of t seen through the matrix blended for t */
        ASSERT_EQ(camera_profile_interpolate(p.get(), gains, out, &kelvin), 0);
        EXPECT_NEAR(kelvin, t, 15.0);
        float at_result[3][3];
        blend(weight_a(kelvin), at_result);
        // Two checks: the matrix must fit the temperature actually reported almost exactly, and
        // the true one more loosely. At 3000 K an error of 15 K moves the weight by about 0.0085,
        // which shifts the entry that differs most (0.5931 against 0.7620) by about 0.0014, inside
        // 2e-3.
        expect_matrix(out, at_result, 1e-6f);
        expect_matrix(out, m, 2e-3f);
    }
}

TEST(CameraBlend, NoTemperatureFallsBackToDaylight)
{
    ProfilePtr p = two_matrix_profile("Dim");
    // A red gain of 0 yields no temperature. The call still succeeds, returning the daylight
    // matrix and 6504 K.
    float gains[4] = {0.0f, 1.0f, 1.2f, 1.0f}, out[3][3], kelvin = 0.0f;
    LogCapture log;
    ASSERT_EQ(camera_profile_interpolate(p.get(), gains, out, &kelvin), 0);
    expect_matrix(out, test_xyz_d65, 0.0f);
    EXPECT_EQ(kelvin, 6504.0f);
    EXPECT_TRUE(log.has_message("camera profile Dim: no temperature from the white balance, using D65"));
}

TEST(CameraBlend, NullArguments)
{
    ProfilePtr p = two_matrix_profile();
    // The 7 shows that kelvin is reset to 0 even when the profile is NULL. The later calls pass
    // NULL for kelvin too, which is accepted.
    float gains[4] = {2, 1, 1.5f, 1}, out[3][3], kelvin = 7.0f;
    EXPECT_EQ(camera_profile_interpolate(NULL, gains, out, &kelvin), 1);
    EXPECT_EQ(kelvin, 0.0f);
    EXPECT_EQ(camera_profile_interpolate(p.get(), NULL, out, NULL), 1);
    EXPECT_EQ(camera_profile_interpolate(p.get(), gains, NULL, NULL), 1);
}

// ---- applying ----

TEST_F(CameraApply, WithoutAProfileTheDecoderMatricesStay)
{
    ImagePtr img = new_image("Maker", "Unknown Body");
    img->rgb_cam[0][0] = 1.7f;
    img->cam_xyz[2][2] = 0.9f;
    // Leftovers from an earlier profile are planted here. With no match they must all be cleared,
    // while the two matrix entries set above survive.
    snprintf(img->profile_name, sizeof img->profile_name, "stale");
    img->has_look = 1;
    img->look_position = 3.0f;
    img->toe_scale = 2.0f;
    img->tone_curve_on = 1;
    img->shoulder_top = 1.5f;
    img->has_rgb_cam_daylight = 1;
    LogCapture log(LOG_INFO);
    apply_color_profile(img.get());
    EXPECT_FLOAT_EQ(img->rgb_cam[0][0], 1.7f);
    EXPECT_FLOAT_EQ(img->cam_xyz[2][2], 0.9f);
    EXPECT_STREQ(img->profile_name, "");
    EXPECT_EQ(img->has_look, 0);
    EXPECT_EQ(img->look_position, 0.0f);
    EXPECT_EQ(img->toe_scale, 0.0f);
    EXPECT_EQ(img->tone_curve_on, 0);
    EXPECT_EQ(img->shoulder_top, 0.0f);
    EXPECT_EQ(img->has_rgb_cam_daylight, 0);
    EXPECT_EQ(log.text().find("camera profile"), std::string::npos) << log.text();
}

TEST_F(CameraApply, OneMatrixProfileReplacesTheMatrices)
{
    ProfilePtr p = new_profile("Body One", "Maker", "Body");
    p->shoulder_at_white = 0.3f;
    p->shoulder_top = 1.4f;
    p->toe_scale = 0.5f;
    p->has_look = 1;
    // Multiples of 0.25 from 0 to 1.5 are exact in binary, which suits the byte comparison after
    // saving and loading.
    for (int i = 0; i < CAMERA_LOOK_VALUES; i++) p->look.values[i] = (float)(i % 7) * 0.25f;
    ASSERT_EQ(camera_profile_save(p.get()), 0);

    // The case differs from the profile's Maker and Body on purpose: matching must ignore it.
    ImagePtr img = new_image("MAKER", "body");
    img->cam_mul[0] = 2.0f;
    img->cam_mul[1] = 1.0f;
    img->cam_mul[2] = 1.5f;
    LogCapture log(LOG_INFO);
    apply_color_profile(img.get());
    EXPECT_STREQ(img->profile_name, "Body One");
    expect_matrix(img->cam_xyz, test_xyz_d65, 0.0f);
    float rgb_cam[3][4];
    ASSERT_EQ(camera_profile_rgb_cam(test_xyz_d65, rgb_cam), 0);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 4; j++) EXPECT_EQ(img->rgb_cam[i][j], rgb_cam[i][j]);
    // With a single matrix there is nothing to blend, so the look position stays 0 and no separate
    // daylight matrix is stored.
    EXPECT_EQ(img->look_position, 0.0f);
    EXPECT_EQ(img->has_rgb_cam_daylight, 0);
    EXPECT_FLOAT_EQ(img->shoulder_at_white, 0.3f);
    EXPECT_FLOAT_EQ(img->shoulder_top, 1.4f);
    EXPECT_FLOAT_EQ(img->toe_scale, 0.5f);
    ASSERT_EQ(img->has_look, 1);
    EXPECT_EQ(memcmp(&img->look, &p->look, sizeof img->look), 0);
    EXPECT_EQ(log.text().find("two matrices"), std::string::npos);
}

TEST_F(CameraApply, TwoMatricesAreBlendedForTheAsShotLight)
{
    ASSERT_EQ(camera_profile_save(two_matrix_profile().get()), 0);
    struct Case {
        // The expected positions fit (1e6 / kelvin - 200) / 100, which is zero at 5000 K: 4000 K
        // gives (250 - 200) / 100 = 0.5, and 2500 K gives (400 - 200) / 100 = 2.
        double kelvin, look_position;
    } cases[] = {{4000.0, 0.5}, {5000.0, 0.0}, {2500.0, 2.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kelvin);
        ImagePtr img = new_image("Maker", "Body");
        float m[3][3];
        blend(weight_a(c.kelvin), m);
        gains_for(m, c.kelvin, img->cam_mul);
        float want[3][3], kelvin = 0.0f;
        // The expectation comes from a fresh profile that was never saved, so the exact matches
        // below also require the matrices to survive the trip through the file.
        ASSERT_EQ(camera_profile_interpolate(two_matrix_profile().get(), img->cam_mul, want, &kelvin), 0);

        LogCapture log(LOG_INFO);
        apply_color_profile(img.get());
        // The message is built from the estimated temperature, not c.kelvin, because the estimate
        // may be slightly off.
        EXPECT_TRUE(log.has_message("camera profile Two: two matrices, blended for " +
                                    std::to_string((int)lround(kelvin)) + " K"))
            << log.text();
        expect_matrix(img->cam_xyz, want, 0.0f);
        EXPECT_NEAR(img->look_position, c.look_position, 0.02);
        // The daylight matrix is the same for every case, whatever blend went into rgb_cam.
        float daylight[3][4];
        ASSERT_EQ(camera_profile_rgb_cam(test_xyz_d65, daylight), 0);
        ASSERT_EQ(img->has_rgb_cam_daylight, 1);
        EXPECT_EQ(memcmp(img->rgb_cam_daylight, daylight, sizeof daylight), 0);
        float blended_rgb[3][4];
        ASSERT_EQ(camera_profile_rgb_cam(want, blended_rgb), 0);
        EXPECT_EQ(memcmp(img->rgb_cam, blended_rgb, sizeof blended_rgb), 0);
    }
}

TEST_F(CameraApply, SingularProfileIsIgnored)
{
    ProfilePtr p = new_profile("Flat", "", "Body");
    // Three equal rows make the determinant 0. The same matrix is used for tungsten, so every
    // blend of the two is singular as well. Saving still succeeds; the profile is turned down only
    // when applied.
    for (int i = 0; i < 3; i++) {
        p->xyz_cam[i][0] = 0.5f;
        p->xyz_cam[i][1] = 0.3f;
        p->xyz_cam[i][2] = 0.2f;
    }
    p->has_xyz_cam_a = 1;
    memcpy(p->xyz_cam_a, p->xyz_cam, sizeof p->xyz_cam);
    ASSERT_EQ(camera_profile_save(p.get()), 0);
    ImagePtr img = new_image("Maker", "Body");
    // Decoder values that must still be there once the profile is ignored.
    img->rgb_cam[1][1] = 1.25f;
    img->cam_xyz[0][0] = 0.75f;
    img->cam_mul[0] = 2.0f;
    img->cam_mul[1] = 1.0f;
    img->cam_mul[2] = 1.5f;
    LogCapture log;
    apply_color_profile(img.get());
    EXPECT_TRUE(log.has_message("camera profile Flat has a matrix that cannot be inverted, ignoring it"));
    EXPECT_FLOAT_EQ(img->rgb_cam[1][1], 1.25f);
    EXPECT_FLOAT_EQ(img->cam_xyz[0][0], 0.75f);
    EXPECT_EQ(img->has_rgb_cam_daylight, 0);
    EXPECT_STREQ(img->profile_name, "");
}

TEST_F(CameraApply, ToneCurveFollowsThePictureStyle)
{
    // The curve is switched off only when both styles are set and differ; 0 on either side counts
    // as a match. A style without a known name, here 140, is logged as "another style". A NULL
    // message means nothing about the tone curve may be logged.
    struct Case {
        int profile_style, frame_style, on;
        const char *message;
    } cases[] = {
        {131, 129, 0, "camera profile Toned: its tone curve is for Landscape, this frame is Standard"},
        {131, 131, 1, NULL},
        {131, 0, 1, NULL},
        {0, 129, 1, NULL},
        {136, 140, 0, "camera profile Toned: its tone curve is for Fine Detail, this frame is another style"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.profile_style) + " / " + std::to_string(c.frame_style));
        ProfilePtr p = new_profile("Toned", "", "Body");
        p->picture_style = c.profile_style;
        p->has_tone_gains = 1;
        for (int k = 0; k < 27; k++) p->tone_gains[k] = 0.5f + k * 0.25f;
        ASSERT_EQ(camera_profile_save(p.get()), 0);
        ImagePtr img = new_image("Maker", "Body");
        img->picture_style = c.frame_style;
        LogCapture log(LOG_INFO);
        apply_color_profile(img.get());
        EXPECT_EQ(img->tone_curve_on, c.on);
        // The gains are copied even when the styles disagree; tone_curve_on alone tells whether
        // they apply.
        for (int k = 0; k < 27; k++) EXPECT_FLOAT_EQ(img->tone_gains[k], 0.5f + k * 0.25f);
        if (c.message) EXPECT_TRUE(log.has_message(c.message)) << log.text();
        else EXPECT_EQ(log.text().find("tone curve"), std::string::npos);
    }

    /* A profile without tone gains clears them. */
    ASSERT_EQ(camera_profile_save(new_profile("Toned", "", "Body").get()), 0);
    ImagePtr img = new_image("Maker", "Body");
    // Nonzero gains and a set flag make sure the zeros below come from apply_color_profile, not
    // from calloc.
    for (float &g : img->tone_gains) g = 3.0f;
    img->tone_curve_on = 1;
    apply_color_profile(img.get());
    EXPECT_EQ(img->tone_curve_on, 0);
    for (float g : img->tone_gains) EXPECT_EQ(g, 0.0f);
}
