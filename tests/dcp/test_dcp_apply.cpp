/* Preparing a DNG camera profile for a photograph's white balance and
 * applying its hue/saturation map, look table and tone curve. */
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "camera/camera_profile.h"
#include "camera/dcp.h"
#include "camera/dcp_int.h"
#include "dcp_test_util.h"
#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "test_support.h"

using DcpApply = DcpTest;

/* A table of H x S x V entries all equal to (hue shift, sat scale, value scale). */
static void fill_table(DCP_TABLE *t, int h, int s, int v, float shift, float sat, float val, int arrays = 1)
{
    t->hue_divisions = h;
    t->sat_divisions = s;
    t->val_divisions = v;
    // Each entry takes three floats. Casting the first factor makes the whole product size_t, so
    // it is not computed in int.
    size_t n = (size_t)h * s * v * 3;
    for (int k = 0; k < arrays; k++) {
        // Allocated with calloc because the owner releases it: dcp_profile_free for a table inside
        // a profile, plain free for a table on its own.
        t->data[k] = (float *)calloc(n, sizeof(float));
        for (size_t i = 0; i < n; i += 3) {
            t->data[k][i] = shift;
            t->data[k][i + 1] = sat;
            t->data[k][i + 2] = val;
        }
    }
    // Two arrays mean one table per illuminant, which dcp_prepare blends; one array serves every
    // temperature.
    t->count = arrays;
}

static void set_matrix(float out[9], const double in[9])
{
    for (int i = 0; i < 9; i++) out[i] = (float)in[i];
}

// Zeroing first leaves the profile without tables, tone curve and forward matrices, and each test
// adds what it needs. Tests that set illuminants to 1 use the first matrix only. The file name
// matters because it appears in the log messages.
static DCP_PROFILE two_illuminant_profile()
{
    DCP_PROFILE p;
    memset(&p, 0, sizeof p);
    snprintf(p.file_name, sizeof p.file_name, "two.dcp");
    p.illuminants = 2;
    p.temperature1 = 2856;
    p.temperature2 = 6504;
    set_matrix(p.color_matrix1, dcp_test_matrix_a);
    set_matrix(p.color_matrix2, dcp_test_matrix_d65);
    return p;
}

// Mixes the colour matrices entry by entry, with 1 - w1 as the second weight. A w1 of 1 returns
// the first matrix, as the tests with a single illuminant need.
static void blended(const DCP_PROFILE &p, float w1, float out[3][3])
{
    for (int i = 0; i < 9; i++) out[i / 3][i % 3] = w1 * p.color_matrix1[i] + (1 - w1) * p.color_matrix2[i];
}

/* The as-shot multipliers a camera with profile p records under kelvin. */
static void gains_at(const DCP_PROFILE &p, float kelvin, float gains[3])
{
    // Runs the search of dcp_prepare backwards. Here the temperature is known and gives the
    // weights, the matrix and then the gains; dcp_prepare gets only the gains and must find a
    // temperature whose own blended matrix agrees with them.
    float w1, w2, m[3][3];
    dcp_weights(&p, kelvin, &w1, &w2);
    blended(p, w1, m);
    // The same four multipliers are passed for every temperature, so differences between the
    // resulting gains come from the matrix and kelvin.
    float dummy[4] = {2, 1, 1.5f, 1};
    WB_CAMERA cam;
    wb_camera_init(&m[0][0], dummy, &cam);
    ASSERT_EQ(wb_temperature_gains(&cam, kelvin, gains), 0);
}

TEST(DcpMatrices, BuiltOnceWhenManyThreadsStartTogether)
{
    /* a process of its own: nothing is built yet */
    std::atomic<int> waiting{8}, failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; i++)
        threads.emplace_back([&] {
            // The counter is a starting gate: each thread lowers it and spins until all eight have
            // arrived, so the first build is requested by all of them at nearly the same moment.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            float p[9];
            // p is read only after both calls succeeded. The negated comparison also counts a NaN
            // as a failure, which a plain "greater than" would let through.
            if (dcp_matrices_build() != 0 || dcp_prophoto_matrices(p, NULL) != 0 || !(fabsf(p[0] - 0.5293f) < 6e-4f))
                failed.fetch_add(1);
        });
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(failed.load(), 0);
}

TEST_F(DcpApply, FixedProPhotoMatrices)
{
    float p[9], q[9];
    ASSERT_EQ(dcp_prophoto_matrices(p, q), 0);
    // Each row sums to 1 within rounding, so equal RGB values stay equal in ProPhoto. The later
    // tests rely on this when they use grey pixels.
    const float expected[9] = {0.5293f, 0.3301f, 0.1406f, 0.0984f, 0.8735f, 0.0282f, 0.0169f, 0.1177f, 0.8654f};
    for (int i = 0; i < 9; i++) EXPECT_NEAR(p[i], expected[i], 6e-4) << i;
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) {
            float sum = 0;
            // Row r of p times column c of q: the second matrix has to be the inverse of the
            // first.
            for (int k = 0; k < 3; k++) sum += p[r * 3 + k] * q[k * 3 + c];
            EXPECT_NEAR(sum, r == c ? 1.0f : 0.0f, 1e-5);
        }
}

TEST_F(DcpApply, TemperatureWeights)
{
    DCP_PROFILE p = two_illuminant_profile();
    // The weight is linear in 1 / temperature, not in kelvin: at 4000 it is about 0.49, where a
    // blend linear in kelvin would give 0.69. Outside 2856 to 6504 the nearer matrix is used
    // alone.
    struct Case {
        float kelvin, w1;
    } cases[] = {
        {2000, 1}, {2856, 1}, {4000, (float)((1 / 4000.0 - 1 / 6504.0) / (1 / 2856.0 - 1 / 6504.0))}, {6504, 0}, {9000, 0},
    };
    for (const Case &c : cases) {
        float w1, w2;
        dcp_weights(&p, c.kelvin, &w1, &w2);
        EXPECT_NEAR(w1, c.w1, 1e-5) << c.kelvin;
        EXPECT_NEAR(w1 + w2, 1.0f, 1e-6);
    }
    // Either output may be NULL, or both.
    dcp_weights(&p, 4000, NULL, NULL);
    float w1;
    dcp_weights(&p, 4000, &w1, NULL);
    EXPECT_NEAR(w1, 0.49f, 0.01f);
}

TEST_F(DcpApply, PrepareFindsTheWhiteBalanceTemperature)
{
    struct Case {
        float kelvin;      /* the light the gains were made for */
        float temperature; /* expected blend temperature; 0: equal to kelvin */
        // A negative value means that no weight is checked for this case.
        float w1;
    } cases[] = {{4000, 0, 0.49f}, {2600, 0, 1.0f}, {3300, 0, -1}, {5500, 0, -1}, {7500, 0, 0.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.kelvin);
        DCP_PROFILE p = two_illuminant_profile();
        fill_table(&p.hue_sat_map, 6, 2, 1, 0, 1, 1, 2);
        // All 36 floats (6 x 2 x 1 entries of three) of the second array become 3 while the first
        // keeps a saturation scale of 1, so the blended entry shows the weights: at 4000 K it is
        // 0.49 + 3 x 0.51, about 2.02.
        for (size_t i = 0; i < 36; i++) p.hue_sat_map.data[1][i] = 3.0f;
        float gains[3];
        gains_at(p, c.kelvin, gains);
        DCP_PREPARED prep;
        ASSERT_EQ(dcp_prepare(&p, gains, 1, 0, &prep), 0);
        // The temperature itself is not limited to the range of the illuminants: 2600 and 7500
        // have to be found even though their weights stop at 1 and 0.
        EXPECT_NEAR(prep.temperature, c.kelvin, c.kelvin * 0.01f);
        float w1, w2;
        // The weights are taken from the temperature found, not from c.kelvin. The matrix can then
        // be compared to 1e-5 although the temperature may be 1% off.
        dcp_weights(&p, prep.temperature, &w1, &w2);
        if (c.w1 >= 0) {
            EXPECT_NEAR(w1, c.w1, 0.01f);
        }
        /* The matrix is the blended colour matrix's camera-to-sRGB matrix. */
        float m[3][3], expected[3][4];
        blended(p, w1, m);
        ASSERT_EQ(camera_profile_rgb_cam(m, expected), 0);
        for (int r = 0; r < 3; r++) {
            for (int col = 0; col < 3; col++) EXPECT_NEAR(prep.matrix[r][col], expected[r][col], 1e-5);
            EXPECT_EQ(prep.matrix[r][3], 0.0f);
        }
        ASSERT_NE(prep.hue_sat, nullptr);
        EXPECT_NEAR(prep.hue_sat[1], w1 * 1.0f + w2 * 3.0f, 1e-5);
        // The first flag was passed as 1, but without a look table in the profile use_look stays
        // 0.
        EXPECT_EQ(prep.use_look, 0);
        EXPECT_EQ(prep.use_tone_curve, 0);
        EXPECT_EQ(dcp_prepared_has_tables(&prep), 1);
        // The blended table belongs to prep and is freed apart from the profile; afterwards the
        // pointer is NULL.
        dcp_prepared_free(&prep);
        EXPECT_EQ(prep.hue_sat, nullptr);
        dcp_profile_free(&p);
    }
}

TEST_F(DcpApply, OneIlluminantKeepsItsTemperatureWhateverTheGains)
{
    // The second matrix and temperature stay filled in, so using them by mistake would change the
    // result.
    DCP_PROFILE p = two_illuminant_profile();
    p.illuminants = 1;
    p.temperature1 = 5503;
    const float gain_sets[2][3] = {{2.5f, 1, 1.2f}, {1.1f, 1, 3.0f}};
    for (const auto &g : gain_sets) {
        DCP_PREPARED prep;
        ASSERT_EQ(dcp_prepare(&p, g, 1, 1, &prep), 0);
        // Compared exactly, because the profile's temperature is taken over and not searched for.
        EXPECT_EQ(prep.temperature, 5503.0f);
        float expected[3][4], m[3][3];
        blended(p, 1.0f, m);
        ASSERT_EQ(camera_profile_rgb_cam(m, expected), 0);
        EXPECT_NEAR(prep.matrix[1][1], expected[1][1], 1e-6);
        EXPECT_EQ(dcp_prepared_has_tables(&prep), 0);
        dcp_prepared_free(&prep);
    }
}

TEST_F(DcpApply, ForwardMatricesAndFailures)
{
    /* A forward matrix equal to sRGB -> XYZ D50 gives the identity. */
    const double s[9] = {0.4360747, 0.3850649, 0.1430804, 0.2225045, 0.7168786,
                         0.0606169, 0.0139322, 0.0971045, 0.7141733};
    DCP_PROFILE p = two_illuminant_profile();
    p.illuminants = 1;
    p.has_forward_matrix = 1;
    set_matrix(p.forward_matrix1, s);
    const float gains[3] = {2, 1, 1.5f};
    DCP_PREPARED prep;
    ASSERT_EQ(dcp_prepare(&p, gains, 0, 0, &prep), 0);
    // The forward matrix leads to XYZ D50 and the inverse of the same matrix leads back to sRGB.
    // The fourth column must be zero as well.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) EXPECT_NEAR(prep.matrix[r][c], r == c ? 1.0f : 0.0f, 1e-5);
    dcp_prepared_free(&prep);

    p.has_forward_matrix = 0;
    // Without the forward matrix dcp_prepare falls back on the colour matrix, and one made of
    // zeros has no inverse.
    memset(p.color_matrix1, 0, sizeof p.color_matrix1);
    LogCapture log;
    EXPECT_EQ(dcp_prepare(&p, gains, 0, 0, &prep), -1);
    EXPECT_TRUE(log.has_message("dcp two.dcp: its matrix cannot be inverted"));
    EXPECT_EQ(dcp_prepare(NULL, gains, 0, 0, &prep), -1);
    EXPECT_EQ(dcp_prepare(&p, NULL, 0, 0, &prep), -1);
    EXPECT_EQ(dcp_prepare(&p, gains, 0, 0, NULL), -1);
    EXPECT_EQ(dcp_prepared_has_tables(NULL), 0);
    dcp_prepared_free(NULL);
}

TEST_F(DcpApply, LookAndToneFlags)
{
    DCP_PROFILE p = two_illuminant_profile();
    p.illuminants = 1;
    // The entries are neutral, yet the table still counts: the flags depend on a table being
    // present, not on its effect.
    fill_table(&p.look_table, 4, 2, 1, 0, 1, 1);
    const float gains[3] = {2, 1, 1.5f};
    DCP_PREPARED prep;
    ASSERT_EQ(dcp_prepare(&p, gains, 1, 1, &prep), 0);
    EXPECT_EQ(prep.use_look, 1);
    EXPECT_EQ(prep.use_tone_curve, 0); /* no curve */
    EXPECT_EQ(prep.hue_sat, nullptr);
    EXPECT_EQ(dcp_prepared_has_tables(&prep), 1);
    // With the first flag at 0 the look table is ignored although the profile has one.
    ASSERT_EQ(dcp_prepare(&p, gains, 0, 1, &prep), 0);
    EXPECT_EQ(dcp_prepared_has_tables(&prep), 0);
    // A curve is stored as x, y pairs, so two points take four floats: (0, 0) and (1, 1). It comes
    // from calloc because dcp_profile_free releases it.
    p.tone_curve = (float *)calloc(4, sizeof(float));
    p.tone_curve[2] = p.tone_curve[3] = 1;
    p.tone_curve_points = 2;
    ASSERT_EQ(dcp_prepare(&p, gains, 0, 1, &prep), 0);
    EXPECT_EQ(prep.use_tone_curve, 1);
    dcp_profile_free(&p);
}

TEST_F(DcpApply, ToneCurveExamples)
{
    DCP_PROFILE p;
    memset(&p, 0, sizeof p);
    // Without a curve, or without a profile, the input is returned unchanged. A curve of a single
    // point, tested last, behaves the same way.
    EXPECT_EQ(dcp_tone_curve_eval(&p, 0.3f), 0.3f);
    EXPECT_EQ(dcp_tone_curve_eval(NULL, 2.5f), 2.5f);
    // The curves of this test live on the stack, so the profile must not go to dcp_profile_free.
    float straight[4] = {0, 0, 1, 1};
    p.tone_curve = straight;
    p.tone_curve_points = 2;
    for (float x : {0.0f, 0.25f, 0.5f, 1.0f, 1.5f, 4.0f}) EXPECT_NEAR(dcp_tone_curve_eval(&p, x), x, 1e-6) << x;
    EXPECT_EQ(dcp_tone_curve_eval(&p, -0.5f), 0.0f);
    float bent[6] = {0, 0, 0.5f, 0.6f, 1, 1};
    p.tone_curve = bent;
    p.tone_curve_points = 3;
    EXPECT_NEAR(dcp_tone_curve_eval(&p, 0.5f), 0.6f, 1e-6);
    // Above 1 the last segment is not extended: its slope of 0.8 would give 1.4 instead of 1.5.
    EXPECT_NEAR(dcp_tone_curve_eval(&p, 1.5f), 1.5f, 1e-6);
    EXPECT_NEAR(dcp_tone_curve_eval(&p, 0.25f), 0.3f, 1e-6);
    // Halfway between (0.5, 0.6) and (1, 1), straight interpolation gives 0.8.
    EXPECT_NEAR(dcp_tone_curve_eval(&p, 0.75f), 0.8f, 1e-6);
    float step[6] = {0, 0, 0.5f, 0.2f, 0.5f, 0.9f}; /* equal x: the later y */
    p.tone_curve = step;
    EXPECT_NEAR(dcp_tone_curve_eval(&p, 0.5f), 0.9f, 1e-6);
    p.tone_curve_points = 1;
    EXPECT_EQ(dcp_tone_curve_eval(&p, 0.7f), 0.7f);
}

TEST_F(DcpApply, LookupInterpolation)
{
    /* Hue wrap: six divisions whose value scales are 1..6; a hue in the last
     * division blends towards the first. */
    DCP_TABLE t;
    memset(&t, 0, sizeof t);
    fill_table(&t, 6, 2, 1, 0, 1, 1);
    for (int h = 0; h < 6; h++)
        for (int s = 0; s < 2; s++) t.data[0][3 * (h * 2 + s) + 2] = (float)(h + 1);
    // Hue is counted in sixths of the circle, 0 up to 6. At 5.5 the scale is the mean of 6 from
    // the last division and 1 from the first, 3.5.
    float h = 5.5f, s = 0.5f, v = 0.2f;
    dcp_hsv_lookup(&t, t.data[0], &h, &s, &v);
    EXPECT_NEAR(v, 0.2f * 3.5f, 1e-6);
    h = 2.25f, v = 1.0f;
    dcp_hsv_lookup(&t, t.data[0], &h, &s, &v);
    EXPECT_NEAR(v, 3.25f, 1e-6);

    /* Hue shift wraps into [0, 6); saturation is limited to 1. */
    for (int i = 0; i < 12; i++) t.data[0][3 * i] = -90, t.data[0][3 * i + 1] = 4, t.data[0][3 * i + 2] = 1;
    // A sixth is 60 degrees, so -90 degrees is -1.5: 0.5 - 1.5 = -1, which wraps to 5. Saturation
    // would be 0.5 x 4 = 2 and is cut to 1. All three values are set again since the lookup
    // overwrites them.
    h = 0.5f, s = 0.5f, v = 1;
    dcp_hsv_lookup(&t, t.data[0], &h, &s, &v);
    EXPECT_NEAR(h, 5.0f, 1e-6);
    EXPECT_EQ(s, 1.0f);

    /* Value axis: one division ignores the value; two with sRGB encoding
     * look 0.18 up at about 0.46. */
    DCP_TABLE u;
    memset(&u, 0, sizeof u);
    fill_table(&u, 1, 2, 2, 0, 1, 1);
    // The second value layer starts after the two saturation entries of the first. Its scale of 2
    // against 1 makes the result show the position between the layers: 0.18 gives 1.18.
    for (int i = 0; i < 2; i++) u.data[0][3 * (2 + i) + 2] = 2.0f;
    h = 0, s = 0, v = 0.18f;
    dcp_hsv_lookup(&u, u.data[0], &h, &s, &v);
    EXPECT_NEAR(v, 0.18f * 1.18f, 1e-5);
    u.srgb_values = 1;
    v = 0.18f;
    dcp_hsv_lookup(&u, u.data[0], &h, &s, &v);
    // The encoding only chooses the position, about 0.4614 for 0.18. The scale found there still
    // multiplies the linear value.
    EXPECT_NEAR(v / 0.18f, 1.4614f, 1e-3);
    u.val_divisions = 1; /* same data, first layer only */
    v = 0.9f;
    dcp_hsv_lookup(&u, u.data[0], &h, &s, &v);
    EXPECT_NEAR(v, 0.9f, 1e-6);
    free(t.data[0]);
    free(u.data[0]);
}

/* sRGB pixel whose ProPhoto value is (r, g, b). */
static void from_prophoto(float r, float g, float b, float out[3])
{
    // q turns ProPhoto into linear sRGB. It allows pixels to be chosen by their ProPhoto hue and
    // saturation, where the map works, and compared in sRGB.
    float p[9], q[9];
    ASSERT_EQ(dcp_prophoto_matrices(p, q), 0);
    float in[3] = {r, g, b};
    for (int i = 0; i < 3; i++) out[i] = q[i * 3] * in[0] + q[i * 3 + 1] * in[1] + q[i * 3 + 2] * in[2];
}

TEST_F(DcpApply, ApplyOverAnImage)
{
    DCP_PROFILE p = two_illuminant_profile();
    p.illuminants = 1;
    /* Map: +120 degrees everywhere, except that grey (hue 0, saturation
     * index 0) has its value halved. */
    fill_table(&p.hue_sat_map, 6, 2, 1, 120, 1, 1);
    // Index 2 is the value scale of the very first entry, hue 0 and saturation 0, which is where a
    // grey pixel lands.
    p.hue_sat_map.data[0][2] = 0.5f;
    const float gains[3] = {2, 1, 1.5f};
    DCP_PREPARED prep;
    ASSERT_EQ(dcp_prepare(&p, gains, 1, 0, &prep), 0);

    PIPE_IMAGE *img = pipe_image_new(40, 37);
    ASSERT_NE(img, nullptr);
    float red[3], green[3], negative[3];
    /* Saturation 1: only the saturation-index-1 entries apply. */
    from_prophoto(0.5f, 0.1f, 0.0f, red);
    // Red has hue 0.2 in sixths; 120 degrees add 2, and hue 2.2 at the same value and full
    // saturation is (0, 0.5, 0.1).
    from_prophoto(0.0f, 0.5f, 0.1f, green);
    // A pixel with a negative ProPhoto component is expected back unchanged, with the map not
    // applied.
    from_prophoto(0.5f, -0.1f, 0.1f, negative);
    const float grey[3] = {0.4f, 0.4f, 0.4f};
    const float black[3] = {0, 0, 0};
    const float *inputs[4] = {red, negative, grey, black};
    for (uint32_t i = 0; i < img->width * img->height; i++) memcpy(img->rgb + 3 * i, inputs[i % 4], sizeof red);
    dcp_apply(&prep, img);
    const float *expected[4] = {green, negative, NULL, black};
    const float half_grey[3] = {0.2f, 0.2f, 0.2f};
    expected[2] = half_grey;
    // One largest error stands for all 4440 components, so a failure gives one message.
    double worst = 0;
    for (uint32_t i = 0; i < img->width * img->height; i++)
        for (int c = 0; c < 3; c++) worst = std::fmax(worst, std::fabs(img->rgb[3 * i + c] - expected[i % 4][c]));
    EXPECT_LT(worst, 2e-5);
    dcp_prepared_free(&prep);

    /* Neither map nor look: nothing changes. */
    ASSERT_EQ(dcp_prepare(&p, gains, 0, 0, &prep), 0);
    dcp_prepared_free(&prep);
    memcpy(img->rgb, red, sizeof red);
    dcp_apply(&prep, img);
    EXPECT_EQ(img->rgb[0], red[0]);
    dcp_apply(NULL, img);
    dcp_apply(&prep, NULL);
    pipe_image_free(&img);
    dcp_profile_free(&p);
}

TEST_F(DcpApply, MapComesBeforeLook)
{
    DCP_PROFILE p = two_illuminant_profile();
    p.illuminants = 1;
    fill_table(&p.hue_sat_map, 1, 2, 1, 0, 1, 2);  /* value x2 */
    fill_table(&p.look_table, 1, 2, 2, 0, 1, 1);   /* value x1 at 0, x3 at 1, linear */
    // The look's scale climbs from 1 in the first value layer to 3 here, so it depends on the
    // value it is given. That dependence is what makes the order of map and look visible.
    for (int i = 0; i < 2; i++) p.look_table.data[0][3 * (2 + i) + 2] = 3.0f;
    const float gains[3] = {2, 1, 1.5f};
    DCP_PREPARED prep;
    ASSERT_EQ(dcp_prepare(&p, gains, 1, 0, &prep), 0);
    PIPE_IMAGE *img = pipe_image_new(1, 1);
    float pixel[3];
    from_prophoto(0.25f, 0.25f, 0.25f, pixel);
    memcpy(img->rgb, pixel, sizeof pixel);
    dcp_apply(&prep, img);
    /* Map first: 0.25 -> 0.5, then the look at 0.5 scales by 2: 1.0. The
     * other order would give 0.75. */
    for (int c = 0; c < 3; c++) EXPECT_NEAR(img->rgb[c], pixel[c] * 4.0f, 1e-5);
    pipe_image_free(&img);
    dcp_prepared_free(&prep);
    dcp_profile_free(&p);
}
