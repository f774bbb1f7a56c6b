/*
 * Checks the per-pixel colour work of the pipeline against values worked out by hand: saturation,
 * vibrance, tone-zone grading, the channel mixer, region adjustments, selective colour, contrast
 * and Oklab conversion. The colour stage tests mostly push one pixel through a 1 x 1 image, while
 * the region tests call the pixel functions directly. Each test starts from a fresh edit or region
 * record and sets just the fields it studies, so a changed result can be traced to them. One test
 * chains contrast, colour and selective colour over row slices and requires identical bits
 * whatever the thread count.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pipe/pipe_stages.h"
#include "stage_test_util.h"

using namespace stage_test;

namespace {

/* The colour stage as the edit develop runs it: contrast, worker, selective
 * colour, per row slice. */
struct ColourUser {
    // Borrowed: the edit must outlive the pipe_image_for_rows call that carries this record.
    const EDIT_PARAMS *edit;
};

// Row callback that works on the slice in place. The order matters, since each step reads what the
// one before wrote; a failure in contrast or colour stops the chain with -1, and selective
// colour's own status is the final result.
int colour_rows(PIPE_IMAGE *slice, void *user)
{
    const EDIT_PARAMS *e = ((ColourUser *)user)->edit;
    if (st_region_contrast(slice, e->contrast) != 0) return -1;
    if (st_colour_apply(slice, e) != 0) return -1;
    return st_region_hsl_apply(slice, &e->hsl);
}

// Runs p through a 1 x 1 image and writes the result back over p, so a caller that needs the
// input, or its luma, must take it first. ASSERT_EQ requires a void function and leaves only this
// helper, not the calling test.
void apply1(EDIT_PARAMS *e, float p[3])
{
    PIPE_IMAGE *img = flat(1, 1, p[0], p[1], p[2]);
    ASSERT_EQ(st_colour_apply(img, e), 0);
    memcpy(p, img->rgb, 3 * sizeof(float));
    pipe_image_free(&img);
}

} // namespace

TEST(ColourStage, SaturationDownToGreyAndClampedBelowMinus100)
{
    // Without the clamp, -150 would give a factor of 1 - 1.5 = -0.5 and push the channels past
    // grey to the opposite colour.
    for (float s : {-100.0f, -150.0f}) {
        EditBox e;
        e->saturation = s;
        float p[3] = {0.7f, 0.2f, 0.05f};
        float y = luma(p);
        apply1(e.get(), p);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(p[c], y, 1e-6f) << "saturation " << s;
    }
    EditBox e;
    e->saturation = 50;
    float p[3] = {0.7f, 0.2f, 0.05f};
    float y = luma(p);
    apply1(e.get(), p);
    EXPECT_NEAR(p[0], y + (0.7f - y) * 1.5f, 1e-6f);
}

TEST(ColourStage, VibranceActsOnDullPixelsOnly)
{
    EditBox e;
    e->vibrance = 100;
    float dull[3] = {0.5f, 0.49f, 0.5f};
    float y = luma(dull);
    // Green's distance from luma before the call; dividing the later distance by it gives the
    // vibrance gain. The channels differ by just 0.01, so nearly the full doubling is expected.
    float before = dull[1] - y;
    apply1(e.get(), dull);
    float ratio = (dull[1] - y) / before;
    EXPECT_GT(ratio, 1.95f);
    EXPECT_LE(ratio, 2.0f);
    // With one channel at zero the pixel is fully saturated, so even vibrance 100 must leave it
    // alone.
    float vivid[3] = {0.8f, 0.3f, 0.0f};
    apply1(e.get(), vivid);
    EXPECT_FLOAT_EQ(vivid[0], 0.8f);
    EXPECT_FLOAT_EQ(vivid[1], 0.3f);
    EXPECT_FLOAT_EQ(vivid[2], 0.0f);
    float black[3] = {0.0f, 0.0f, 1e-7f};
    apply1(e.get(), black);
    EXPECT_EQ(black[2], 1e-7f);
}

TEST(ColourStage, GlobalLuminanceLiftsEncodingByPointTwo)
{
    EditBox e;
    e->grade_lum[3] = 100;
    for (float u : {0.0f, 0.01f, 0.1f, 0.3f, 0.6f, 0.9f}) {
        float p[3] = {u, u, u};
        apply1(e.get(), p);
        // Amount 100 adds 0.2 to the sRGB-encoded value, capped at white: 0.6 encodes to about
        // 0.798 and lands just below 1, while 0.9 encodes to about 0.955 and hits the cap.
        float want = pipe_output_srgb_decode(fminf(1.0f, pipe_output_srgb_encode(u) + 0.2f));
        for (int c = 0; c < 3; c++) EXPECT_NEAR(p[c], want, 2e-3f) << "u " << u;
    }
    float hot[3] = {1.5f, 0.2f, -0.1f};
    apply1(e.get(), hot);
    // The cap at white limits the lift only; a channel already above 1 is not pulled down to it.
    EXPECT_FLOAT_EQ(hot[0], 1.5f);
    EXPECT_FLOAT_EQ(hot[2], -0.1f); /* negative channels stay */
}

TEST(ColourStage, HighlightWarmthMovesOnlyWhites)
{
    EditBox e;
    e->balance_warm[2] = 50;
    float black[3] = {0, 0, 0};
    apply1(e.get(), black);
    EXPECT_EQ(black[0], 0.0f);
    EXPECT_EQ(black[1], 0.0f);
    EXPECT_EQ(black[2], 0.0f);
    float white[3] = {1, 1, 1};
    apply1(e.get(), white);
    EXPECT_FLOAT_EQ(white[0], 1.0f);
    EXPECT_NEAR(white[1], 1.0f, 1e-6f);
    // Warmth 50 lowers blue by 0.1 in encoded terms, from 1 to 0.9, which decodes to about 0.787.
    // Red is already at white and stays there.
    EXPECT_NEAR(white[2], pipe_output_srgb_decode(0.9f), 1e-3f);
    EXPECT_NEAR(white[2], 0.787f, 1e-3f);
}

TEST(ColourStage, ZoneBalanceAndBlendShiftTheZones)
{
    /* A positive zone balance raises a pixel's encoded luminance before the
     * zone weights are taken, so a dark pixel gets less of the shadows. */
    float base[3] = {0.05f, 0.05f, 0.05f};
    EditBox plain;
    plain->balance_warm[0] = 100;
    float a[3] = {base[0], base[1], base[2]};
    apply1(plain.get(), a);
    EditBox balanced;
    balanced->balance_warm[0] = 100;
    balanced->grade_balance = 100;
    float b[3] = {base[0], base[1], base[2]};
    apply1(balanced.get(), b);
    EXPECT_GT(a[0], base[0]);
    EXPECT_LT(a[2], base[2]);
    EXPECT_LT(b[0] - base[0], a[0] - base[0]);
    EditBox blended;
    blended->balance_warm[0] = 100;
    blended->grade_blend = 100;
    float c[3] = {base[0], base[1], base[2]};
    apply1(blended.get(), c);
    // Only a difference is required here; the direction of the blend's effect is not pinned down.
    EXPECT_NE(c[0], a[0]);
}

TEST(ColourStage, NullsAndNeutralEdit)
{
    EditBox e;
    EXPECT_EQ(st_colour_apply(NULL, e.get()), -1);
    // A 1 x 1 image with no pixel buffer must be refused, not read.
    PIPE_IMAGE bare = {1, 1, NULL, {1, 1, 1}};
    EXPECT_EQ(st_colour_apply(&bare, e.get()), -1);
    PIPE_IMAGE *img = scene(32, 16);
    PIPE_IMAGE *orig = copy(img);
    // A null edit counts as neutral and succeeds, unlike a null image.
    EXPECT_EQ(st_colour_apply(img, NULL), 0);
    EXPECT_EQ(st_colour_apply(img, e.get()), 0);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(ColourStage, MixerFoldsIntoAllFourColumns)
{
    // An identity with a different last column in each row, so the output shows how much of each
    // source row was mixed in.
    const float src[3][4] = {{1, 0, 0, 1}, {0, 1, 0, 2}, {0, 0, 1, 3}};
    float out[3][4];
    EditBox neutral;
    st_colour_matrix_with_mixer(neutral.get(), src, out);
    EXPECT_EQ(memcmp(out, src, sizeof(out)), 0);
    st_colour_matrix_with_mixer(NULL, src, out);
    EXPECT_EQ(memcmp(out, src, sizeof(out)), 0);
    EditBox e;
    e->mixer[0] = 20; /* red from green */
    e->mixer[1] = 10; /* red from blue */
    st_colour_matrix_with_mixer(e.get(), src, out);
    // Red keeps 1 - 0.2 - 0.1 = 0.7 of itself, so the mixer row sums to 1 and greys stay grey.
    EXPECT_FLOAT_EQ(out[0][0], 0.7f);
    EXPECT_FLOAT_EQ(out[0][1], 0.2f);
    EXPECT_FLOAT_EQ(out[0][2], 0.1f);
    EXPECT_FLOAT_EQ(out[0][3], 0.7f * 1 + 0.2f * 2 + 0.1f * 3);
    EXPECT_FLOAT_EQ(out[1][3], 2.0f);
    // Mixing red needs all three source rows, so the function must cope with the output
    // overwriting its own input.
    float same[3][4];
    memcpy(same, src, sizeof(same));
    st_colour_matrix_with_mixer(e.get(), same, same); /* in place */
    EXPECT_EQ(memcmp(same, out, sizeof(out)), 0);
}

TEST(ColourStage, SameBitsOnOneThreadAndMany)
{
    EditBox e;
    e->contrast = 40;
    e->saturation = 20;
    e->vibrance = -30;
    e->balance_warm[0] = 30;
    e->balance_tint[1] = -20;
    e->grade_lum[2] = 15;
    e->grade_warm = 10;
    e->grade_balance = 40;
    e->grade_blend = -50;
    e->hsl.hue[0] = 50;
    e->hsl.saturation[3] = -40;
    e->hsl.lightness[5] = 30;
    PIPE_IMAGE *src = scene(300, 200);
    // The slices share this one record, and the callback only reads it.
    ColourUser u = {e.get()};
    expect_thread_independent(src, [&](PIPE_IMAGE *img) { return pipe_image_for_rows(img, colour_rows, &u); });
    pipe_image_free(&src);
}

// ---- region colour adjustments ----

TEST(RegionColour, SaturationMinus100IsGrey)
{
    EDIT_REGION r;
    memset(&r, 0, sizeof(r));
    r.saturation = -100;
    float in[3] = {0.4f, 0.1f, 0.05f}, out[3];
    st_region_adjust_pixel(&r, in, out);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c], luma(in), 1e-6f);
}

TEST(RegionColour, ExposureRollsHighlightsOff)
{
    EDIT_REGION r;
    memset(&r, 0, sizeof(r));
    r.exposure = 1;
    float in[3] = {0.9f, 0.9f, 0.9f}, out[3];
    st_region_adjust_pixel(&r, in, out);
    // One stop takes 0.9 to 1.8. Above 0.6 the excess is compressed exponentially towards 1: 0.6 +
    // 0.4 x (1 - e^-3), about 0.98. Values up to 0.6 pass unchanged, which is why 0.2 below gives
    // exactly 0.4.
    float want = 0.6f + 0.4f * (1.0f - expf(-(1.8f - 0.6f) / 0.4f));
    for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c], want, 1e-5f);
    EXPECT_NEAR(want, 0.98f, 1e-3f);
    /* Darkening is never limited, and a dark pixel doubles exactly. */
    float dark[3] = {0.1f, 0.2f, 0.05f};
    st_region_adjust_pixel(&r, dark, out);
    EXPECT_NEAR(out[1], 0.4f, 1e-6f);
}

TEST(RegionColour, TemperatureKeepsLuminance)
{
    EDIT_REGION r;
    memset(&r, 0, sizeof(r));
    r.temperature = 60;
    r.tint = -30;
    float in[3] = {0.2f, 0.2f, 0.2f}, out[3];
    st_region_adjust_pixel(&r, in, out);
    // Temperature and tint shift the channels against each other, but the luma must come back to
    // that of the input.
    EXPECT_NEAR(luma(out), 0.2f, 1e-6f);
    EXPECT_GT(out[0], out[2]);
}

TEST(RegionColour, ShadowsLiftDarkTonesNotBright)
{
    EDIT_REGION r;
    memset(&r, 0, sizeof(r));
    r.shadows = 100;
    float dark[3] = {0.002f, 0.002f, 0.002f}, out[3];
    st_region_adjust_pixel(&r, dark, out);
    EXPECT_NEAR(out[1], 0.004f, 1e-6f); /* full shadow weight: one stop */
    float bright[3] = {0.5f, 0.5f, 0.5f};
    st_region_adjust_pixel(&r, bright, out);
    EXPECT_FLOAT_EQ(out[1], 0.5f);
}

TEST(RegionColour, SelectiveColourNeverTouchesGreys)
{
    EDIT_HSL h;
    for (int i = 0; i < 8; i++) {
        h.hue[i] = 100;
        h.saturation[i] = -70;
        h.lightness[i] = 100;
    }
    // A grey has no hue to select a band by, so even with all eight bands set the output must be
    // exactly equal, including at black and above white.
    for (float g : {0.0f, 0.01f, 0.18f, 0.9f, 3.0f}) {
        float in[3] = {g, g, g}, out[3];
        st_region_hsl_pixel(&h, in, out);
        for (int c = 0; c < 3; c++) EXPECT_EQ(out[c], g);
    }
}

TEST(RegionColour, HueTurnsRedAndBandsInterpolate)
{
    EDIT_HSL h;
    memset(&h, 0, sizeof(h));
    h.hue[0] = 100;
    float red[3] = {1, 0, 0}, out[3];
    st_region_hsl_pixel(&h, red, out);
    /* 30 degrees about the grey axis, negative blue clipped. */
    float c = cosf((float)M_PI / 6), s = 0.5f, k = 1.0f / sqrtf(3.0f), u = (1 - c) / 3;
    // Rotating (1, 0, 0) about the grey axis gives red c + u = 0.911, green u + k s = 0.333 and
    // blue u - k s = -0.244, which is clipped to 0.
    EXPECT_NEAR(out[0], c + u, 1e-5f);
    EXPECT_NEAR(out[1], k * s + u, 1e-5f);
    EXPECT_EQ(out[2], 0.0f);

    struct Case {
        float rgb[3];
        int band_full;
    } cases[] = {
        {{1.0f, 0.25f, 0.0f}, 0}, /* 15 degrees: reds and oranges */
        {{1.0f, 0.0f, 0.5f}, 0},  /* 330 degrees: magentas and reds */
    };
    for (const Case &cs : cases) {
        memset(&h, 0, sizeof(h));
        h.saturation[cs.band_full] = 100;
        st_region_hsl_pixel(&h, cs.rgb, out);
        float y = luma(cs.rgb);
        for (int ch = 0; ch < 3; ch++) {
            // Both hues lie halfway between two band centres, and only band 0 is set, so half of
            // its 100 acts: a factor of 1.5. In the first case blue is 0 and lands below zero,
            // hence the clip in the check.
            float want = y + (cs.rgb[ch] - y) * 1.5f;
            EXPECT_NEAR(out[ch], want < 0 ? 0 : want, 1e-5f);
        }
    }
}

TEST(RegionColour, GlobalContrastPivotsOnMiddleGrey)
{
    // The four greys are the pivot itself, one stop above it, a value whose result passes 0.6, and
    // black.
    PIPE_IMAGE *img = make(4, 1, [](uint32_t x, uint32_t, float *p) {
        static const float g[4] = {0.18f, 0.36f, 0.5f, 0.0f};
        p[0] = p[1] = p[2] = g[x];
    });
    PIPE_IMAGE *orig = copy(img);
    EXPECT_EQ(st_region_contrast(img, 0), 0);
    EXPECT_TRUE(same_bits(img, orig));
    EXPECT_EQ(st_region_contrast(img, 100), 0);
    EXPECT_NEAR(at(img, 0, 0)[1], 0.18f, 1e-6f);
    // Contrast 100 raises the ratio to middle grey to the power 1.6: 0.36 becomes 0.18 x 2^1.6,
    // about 0.546, still below the roll-off.
    EXPECT_NEAR(at(img, 1, 0)[1], 0.18f * powf(2.0f, 1.6f), 1e-5f);
    float h = 0.18f * powf(0.5f / 0.18f, 1.6f);
    // Guards the next check: its roll-off formula holds only above 0.6. Here h is about 0.92,
    // which compresses to about 0.82.
    ASSERT_GT(h, 0.6f);
    EXPECT_NEAR(at(img, 2, 0)[1], 0.6f + 0.4f * (1 - expf(-(h - 0.6f) / 0.4f)), 1e-5f);
    EXPECT_EQ(at(img, 3, 0)[1], 0.0f);
    EXPECT_EQ(st_region_contrast(NULL, 10), -1);
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

// Inputs are linear RGB. Lightness follows a cube root, so the grey 0.125 gives 0.5, and greys
// have both colour axes at zero.
TEST(RegionColour, OklabOfKnownColours)
{
    struct Case {
        float rgb[3];
        float lab[3];
    } cases[] = {
        {{1, 1, 1}, {1.0f, 0.0f, 0.0f}},
        {{1, 0, 0}, {0.62796f, 0.22486f, 0.12585f}},
        {{0, 0, 1}, {0.45201f, -0.03246f, -0.31153f}},
        {{0.125f, 0.125f, 0.125f}, {0.5f, 0.0f, 0.0f}},
    };
    for (const Case &c : cases) {
        float lab[3];
        st_region_oklab(c.rgb, lab);
        for (int i = 0; i < 3; i++) EXPECT_NEAR(lab[i], c.lab[i], 2e-4f);
    }
}
