/* The tone curve tables: tone primitives, lookup beyond the ends, curves
 * and levels in the sRGB encoding, tone mappers, base curves, soft toe. */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "edit/edit_params.h"
#include "pipe/pipe_tone.h"
#include "raw/raw_image.h"

namespace {

// The init call must come first: new alone does not give the struct its neutral settings.
std::unique_ptr<EDIT_PARAMS> default_edit()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    return e;
}

// The order matters: st_tone_b receives what st_tone_a returns, so the tests see the combined
// result.
float tone(const EDIT_PARAMS *e, float x)
{
    return st_tone_b(e, st_tone_a(e, x));
}

TEST(ToneCurve, NeutralEditPassesPositiveValuesAndZeroesTheRest)
{
    auto e = default_edit();
    // The comparison is exact on purpose: a neutral edit must not even add rounding. Zero and
    // negative input both end at 0.
    for (float x : {1e-6f, 0.01f, 0.18f, 1.0f, 3.9f}) EXPECT_EQ(tone(e.get(), x), x) << x;
    EXPECT_EQ(tone(e.get(), 0.0f), 0.0f);
    EXPECT_EQ(tone(e.get(), -0.5f), 0.0f);
    // Without an edit nothing is clamped, so a negative value comes back as it went in, unlike
    // with a neutral edit.
    EXPECT_EQ(st_tone_a(nullptr, -2.0f), -2.0f);
    EXPECT_EQ(st_tone_b(nullptr, 7.0f), 7.0f);
}

TEST(ToneCurve, ExposureAndBlackPoint)
{
    auto e = default_edit();
    e->exposure = 1.0f;
    // Exposure counts in stops: 1 multiplies by 2^1, and values pushed above 1 are not clipped.
    for (float x : {0.01f, 0.2f, 0.7f, 1.5f}) EXPECT_FLOAT_EQ(tone(e.get(), x), 2.0f * x);
    auto b = default_edit();
    b->black_point = 0.5f;
    // The range above the black point is stretched back to reach 1: (0.75 - 0.5) / (1 - 0.5) =
    // 0.5. Input at or below the point gives 0.
    EXPECT_FLOAT_EQ(tone(b.get(), 0.75f), 0.5f);
    EXPECT_EQ(tone(b.get(), 0.4f), 0.0f);
    EXPECT_EQ(tone(b.get(), 0.5f), 0.0f);
}

TEST(ToneCurve, HighlightRecoveryLowersAndRollsOffBelowWhite)
{
    auto e = default_edit();
    e->highlight_recovery = 100.0f;
    // Full recovery leaves deep shadows alone, pulls 0.4 down to 0.168 and still keeps 2.0 and 4.0
    // apart, at 0.712 and 0.929.
    EXPECT_NEAR(tone(e.get(), 0.05f), 0.05f, 1e-6f);
    EXPECT_NEAR(tone(e.get(), 0.4f), 0.168f, 0.0005f);
    EXPECT_NEAR(tone(e.get(), 1.0f), 0.420f, 0.0005f);
    EXPECT_NEAR(tone(e.get(), 2.0f), 0.712f, 0.0005f);
    EXPECT_NEAR(tone(e.get(), 4.0f), 0.929f, 0.0005f);
    std::vector<float> table(ST_TONE_TABLE_SIZE);
    st_tone_build_table(e.get(), table.data());
    // The table covers inputs up to 4, yet no entry may reach 1 or fall below its predecessor; a
    // dip would reverse tones in the highlights.
    for (int i = 1; i < ST_TONE_TABLE_SIZE; i++) {
        EXPECT_LT(table[i], 1.0f) << i;
        EXPECT_GE(table[i], table[i - 1]) << i;
    }
}

TEST(ToneCurve, FillLightLiftsShadowsOnlyAndShadowDarkenLowersThem)
{
    auto f = default_edit();
    f->fill_light = 100.0f;
    EXPECT_GT(tone(f.get(), 0.01f), 0.01f);
    // Exact equality at 1 and above shows that the lift has ended there, not merely faded to a
    // small amount.
    EXPECT_EQ(tone(f.get(), 1.0f), 1.0f);
    EXPECT_EQ(tone(f.get(), 2.0f), 2.0f);
    auto d = default_edit();
    d->shadow_darken = 100.0f;
    EXPECT_LT(tone(d.get(), 0.01f), 0.01f);
    EXPECT_EQ(tone(d.get(), 1.0f), 1.0f);
}

TEST(ToneCurve, LookupInterpolatesAndExtendsBeyondTheEnds)
{
    std::vector<float> t(ST_TONE_TABLE_SIZE);
    // The quadratic gives neighbouring entries unequal steps, so a wrong index shows. A first
    // entry of 0.1 instead of 0 tells reflection about t[0] from a plain change of sign.
    for (int i = 0; i < ST_TONE_TABLE_SIZE; i++) t[i] = 0.1f + (float)(i * i) * 1e-6f;
    // The 1024 entries span 0 to 4, so there are 1023 steps; position 10.5 lies midway between
    // entries 10 and 11.
    float step = 4.0f / 1023.0f;
    EXPECT_FLOAT_EQ(st_tone_lookup(t.data(), 10.5f * step), 0.5f * (t[10] + t[11]));
    EXPECT_EQ(st_tone_lookup(t.data(), 4.0f), t[1023]);
    EXPECT_EQ(st_tone_lookup(t.data(), 5.0f), t[1023]);
    EXPECT_EQ(st_tone_lookup(t.data(), 0.0f), t[0]);
    // NaN has to be caught before it is turned into an index; it reads as the first entry.
    EXPECT_EQ(st_tone_lookup(t.data(), NAN), t[0]);
    // Negative input is mirrored through t[0]. At -4 this gives 0.2 - 1.1465, about -0.9465, and
    // anything lower stays there, just as input above 4 stays at the last entry.
    EXPECT_FLOAT_EQ(st_tone_lookup(t.data(), -1.0f), 2.0f * t[0] - st_tone_lookup(t.data(), 1.0f));
    EXPECT_FLOAT_EQ(st_tone_lookup(t.data(), -4.0f), 2.0f * t[0] - t[1023]);
    EXPECT_FLOAT_EQ(st_tone_lookup(t.data(), -9.0f), 2.0f * t[0] - t[1023]);
}

TEST(ToneCurve, IdentityCurvesKeepValuesAboveOne)
{
    auto e = default_edit();
    // Two end points make a straight line. Setting both curve 0 and curve 1 means that neither may
    // clip values above 1 on the way through channel 1.
    ASSERT_GE(edit_curve_set_point(&e->curves[0], 0.0f, 0.0f), 0);
    ASSERT_GE(edit_curve_set_point(&e->curves[0], 1.0f, 1.0f), 0);
    ASSERT_GE(edit_curve_set_point(&e->curves[1], 0.0f, 0.0f), 0);
    ASSERT_GE(edit_curve_set_point(&e->curves[1], 1.0f, 1.0f), 0);
    for (float x : {0.0f, 0.2f, 1.0f, 1.7f, 3.0f}) EXPECT_FLOAT_EQ(st_tone_channel_entry(e.get(), 1, x), x) << x;
    EXPECT_EQ(st_tone_channel_entry(e.get(), 0, 2.5f), 2.5f);
    EXPECT_EQ(st_tone_channel_entry(nullptr, 1, 2.5f), 2.5f);
}

TEST(ToneCurve, CurveWorksInTheSrgbEncodingAndCarriesTheExcess)
{
    EDIT_CURVE c;
    // Zeroing gives a curve with no points, which edit_curve_set_point then fills.
    memset(&c, 0, sizeof c);
    ASSERT_GE(edit_curve_set_point(&c, 0.0f, 0.0f), 0);
    ASSERT_GE(edit_curve_set_point(&c, 0.5f, 0.6f), 0);
    ASSERT_GE(edit_curve_set_point(&c, 1.0f, 1.0f), 0);
    // Decoded, 0.5 is about 0.214 in linear light and the expected 0.6 is about 0.319. Applying
    // the curve to the linear value directly would miss this.
    float x = pipe_output_srgb_decode(0.5f);
    EXPECT_NEAR(st_tone_curve_rgb(&c, nullptr, x), pipe_output_srgb_decode(0.6f), 2e-3f);
    // Above 1 the curve is taken at 1 and the excess is added back: 1 + 0.5 = 1.5.
    EXPECT_NEAR(st_tone_curve_rgb(&c, nullptr, 1.5f), 1.5f, 1e-5f);
    // With a curve present negative input becomes 0; with both curves null it passes through
    // unchanged.
    EXPECT_EQ(st_tone_curve_rgb(&c, nullptr, -0.2f), 0.0f);
    EXPECT_EQ(st_tone_curve_rgb(nullptr, nullptr, -0.2f), -0.2f);
}

TEST(ToneCurve, OutputWhiteCutDropsTheExcessInEveryChannel)
{
    auto e = default_edit();
    // Set on entry 0 alone, the cut must reach channels 1 to 3. White falls to 1 - 0.2 = 0.8 in
    // the sRGB encoding, about 0.604 in linear light.
    e->levels[0].out_white_cut = 0.2f;
    for (int c = 1; c <= 3; c++) {
        float at_one = st_tone_channel_entry(e.get(), c, 1.0f);
        EXPECT_NEAR(at_one, pipe_output_srgb_decode(0.8f), 2e-3f) << c;
        // Unlike a curve that ends at 1, a lowered white discards the excess, so 2.5 and 1.0 give
        // the same float.
        EXPECT_EQ(st_tone_channel_entry(e.get(), c, 2.5f), at_one) << c;
    }
}

TEST(ToneCurve, MapperMiddleGrey)
{
    auto e = default_edit();
    e->tone_mapper = 2;
    /* u = d, the middle of the log axis, lies at x = 0.07979 */
    EXPECT_NEAR(st_tone_mapper(e.get(), 0.07979f), 0.1845f, 0.0005f);
    EXPECT_EQ(st_tone_mapper(e.get(), 0.0f), 0.0f);
    EXPECT_NEAR(st_tone_mapper(e.get(), 1e6f), 1.0f, 1e-6f);
    float prev = 0.0f;
    // Multiplying by 1.1 spaces the samples evenly on a log scale, about 95 of them, so shadows
    // are tested as densely as highlights.
    for (float x = 0.001f; x < 8.0f; x *= 1.1f) {
        float y = st_tone_mapper(e.get(), x);
        EXPECT_GE(y, prev) << x;
        prev = y;
    }
    e->tone_mapper = 1; /* d = 1 puts the sigmoid at one half */
    // c is about 2.693, which moves the input to about 0.215.
    float c = powf(4.4200544f, 1.0f / 1.5f);
    EXPECT_NEAR(st_tone_mapper(e.get(), 0.07979f * c), 0.5f, 1e-5f);
    e->tone_mapper = 0;
    // Mapper 0 falls back to the default base curve.
    EXPECT_FLOAT_EQ(st_tone_mapper(e.get(), 0.3f), st_tone_base_default(0.3f));
}

TEST(ToneCurve, BaseCurves)
{
    EXPECT_NEAR(st_tone_base_default(1.0f), 1.0f, 1e-6f);
    EXPECT_EQ(st_tone_base_default(0.0f), 0.0f);
    EXPECT_NEAR(st_tone_base_default(0.18f), 0.4577f, 0.001f);
    float gains[CAMERA_LOOK_TONE_GAINS];
    // A rising ramp makes each gain different, so the result reveals which entries were used;
    // gains[24] is 3.4.
    for (int i = 0; i < CAMERA_LOOK_TONE_GAINS; i++) gains[i] = 1.0f + 0.1f * (float)i;
    // Gains are spaced half a stop apart with input 1 at index 24, that is t = 24 + 2 * log2(x).
    EXPECT_FLOAT_EQ(st_tone_base_gains(1.0f, gains), st_tone_base_default(1.0f) * gains[24]);
    /* half way between 2^-1 (t = 22) and 2^-0.5 (t = 23) in t */
    float x = exp2f(-0.75f);
    // Here t = 22.5, so the gain is the mean of 3.2 and 3.3, or 3.25.
    EXPECT_NEAR(st_tone_base_gains(x, gains), st_tone_base_default(x) * 0.5f * (gains[22] + gains[23]), 1e-5f);
    // Beyond the ends the index is held: 1e-6 would give t near -16 and uses entry 0, while 16
    // would give 32 and uses entry 26.
    EXPECT_FLOAT_EQ(st_tone_base_gains(1e-6f, gains), st_tone_base_default(1e-6f) * gains[0]);
    EXPECT_FLOAT_EQ(st_tone_base_gains(16.0f, gains), st_tone_base_default(16.0f) * gains[26]);
}

TEST(ToneCurve, SoftToe)
{
    // Whatever the strength a, 1 maps to 1, so the toe does not move white.
    for (float a : {0.01f, 0.1f, 0.5f, 2.0f}) EXPECT_NEAR(st_tone_soft_toe(1.0f, a), 1.0f, 1e-5f) << a;
    // Strength 0 leaves the straight line, cut off at 0 for negative input.
    EXPECT_EQ(st_tone_soft_toe(0.5f, 0.0f), 0.5f);
    EXPECT_EQ(st_tone_soft_toe(-0.5f, 0.0f), 0.0f);
    EXPECT_EQ(st_tone_soft_toe(0.0f, 0.1f), 0.0f);
    /* series and closed form meet at u = 0.05 */
    float a = 0.2f;
    // u is x / a, so with a = 0.2 the two forms meet at x = 0.01. Sampling just below and exactly
    // there catches a jump between them.
    EXPECT_NEAR(st_tone_soft_toe(0.05f * a * 0.99999f, a), st_tone_soft_toe(0.05f * a, a), 1e-7f);
    /* zero slope at 0: the toe is far below the line near 0 */
    EXPECT_LT(st_tone_soft_toe(0.001f, a), 0.001f * 0.1f);
}

TEST(ToneCurve, CameraMatrixTest)
{
    // The parentheses value-initialise the struct, so cam_xyz starts out all zero, which counts as
    // having no matrix.
    std::unique_ptr<RAW_IMAGE> raw(new RAW_IMAGE());
    uint16_t site = 0;
    raw->bayer = &site;
    EXPECT_EQ(st_tone_has_camera_matrix(raw.get()), 0);
    raw->cam_xyz[2][1] = NAN;
    // NaN compares unequal to zero, so one such entry is enough to count as a matrix.
    EXPECT_EQ(st_tone_has_camera_matrix(raw.get()), 1);
    raw->cam_xyz[2][1] = 0.0f;
    raw->cam_xyz[0][0] = 0.5f;
    EXPECT_EQ(st_tone_has_camera_matrix(raw.get()), 1);
    raw->bayer = nullptr; /* not a RAW file */
    EXPECT_EQ(st_tone_has_camera_matrix(raw.get()), 0);
    EXPECT_EQ(st_tone_has_camera_matrix(nullptr), 0);
}

TEST(ToneCurve, ChannelTablesChooseTheBaseCurve)
{
    auto e = default_edit();
    std::unique_ptr<RAW_IMAGE> raw(new RAW_IMAGE());
    uint16_t site = 0;
    raw->bayer = &site;
    // The three channel tables lie end to end; entry i of channel c is at c * ST_TONE_TABLE_SIZE +
    // i.
    std::vector<float> t(3 * ST_TONE_TABLE_SIZE);
    /* no camera matrix: the identity */
    st_tone_build_channels(e.get(), raw.get(), nullptr, t.data());
    // Entry 512 stands for an input of about 2.002, so the identity is checked above 1 as well.
    EXPECT_FLOAT_EQ(t[512], 4.0f * 512 / 1023);
    raw->cam_xyz[0][0] = 1.0f;
    st_tone_build_channels(e.get(), raw.get(), nullptr, t.data());
    for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(t[c * ST_TONE_TABLE_SIZE + 300], st_tone_base_default(4.0f * 300 / 1023));
    e->tone_mapper = 2;
    st_tone_build_channels(e.get(), raw.get(), nullptr, t.data());
    // A chosen mapper takes the place of the default base curve; entry 300 stands for an input of
    // about 1.173.
    EXPECT_FLOAT_EQ(t[ST_TONE_TABLE_SIZE + 300], st_tone_mapper(e.get(), 4.0f * 300 / 1023));
    // raw was declared before site and so outlives it; clearing the pointer leaves none to a dead
    // local.
    raw->bayer = nullptr;
}

} // namespace
