/*
 * Checks the spot repairs: automatic blemish removal, heal, clone and red eye, plus the markers
 * drawn in their place. Each test appends spots to an edit's layer list and passes it with a
 * synthetic image to copy_disc, which changes the image in place, one spot after another.
 * Positions are fractions of width and height, and the radius is a fraction of half the shorter
 * side, so the same spot covers more pixels on a larger image. Several checks need exact bits,
 * because a skipped spot must leave no trace.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "pipe/pipe_stages.h"
#include "stage_test_util.h"

using namespace stage_test;

namespace {

// The tests use kind 0 for a blemish whose source is searched for, 1 for heal, 2 for clone and 3
// for red eye. No feather and full opacity make the disc replace its pixels outright, so expected
// values can be written down directly. The memset also leaves show_marker off.
EDIT_SPOT spot(int kind, float x, float y, float radius, float sx = 0, float sy = 0)
{
    EDIT_SPOT s;
    memset(&s, 0, sizeof(s));
    s.kind = kind;
    s.enabled = 1;
    s.x = x;
    s.y = y;
    s.source_x = sx;
    s.source_y = sy;
    s.radius = radius;
    s.feather = 0;
    s.opacity = 1;
    return s;
}

// There is no bounds check here: the caller must keep layer_count below the size of layers.
void add(EDIT_PARAMS *e, const EDIT_SPOT &s)
{
    e->layers[e->layer_count++] = s;
}

/* Horizontal stripes of period 6 rows with a little noise. */
PIPE_IMAGE *stripes(uint32_t w, uint32_t h)
{
    // The fixed seed gives the same noise sequence on each call, so a failure can be repeated.
    Lcg rng(5);
    return make(w, h, [&](uint32_t, uint32_t y, float *p) {
        float v = (y % 6) < 3 ? 0.2f : 0.5f;
        p[0] = v + 0.005f * rng.normal();
        p[1] = v * 0.8f + 0.005f * rng.normal();
        p[2] = v * 0.6f + 0.005f * rng.normal();
    });
}

} // namespace

TEST(Spots, NeutralityAndArguments)
{
    EditBox e;
    EXPECT_EQ(st_local_is_neutral(e.get()), 1);
    EXPECT_EQ(st_local_is_neutral(NULL), 1);
    // Neutrality is followed through one spot: opacity 0 is neutral, opacity 1 is not, and
    // disabling it makes the edit neutral again whatever its opacity.
    EDIT_SPOT s = spot(2, 0.5f, 0.5f, 0.1f, 0.2f, 0.2f);
    s.opacity = 0;
    add(e.get(), s);
    EXPECT_EQ(st_local_is_neutral(e.get()), 1);
    e->layers[0].opacity = 1;
    EXPECT_EQ(st_local_is_neutral(e.get()), 0);
    e->layers[0].enabled = 0;
    EXPECT_EQ(st_local_is_neutral(e.get()), 1);
    PIPE_IMAGE *img = flat(8, 8, 0.1f, 0.1f, 0.1f);
    EXPECT_EQ(copy_disc(NULL, e.get()), -1);
    EXPECT_EQ(copy_disc(img, NULL), -1);
    EXPECT_EQ(copy_disc(img, e.get()), 0);
    pipe_image_free(&img);
}

TEST(Spots, RingStatistics)
{
    PIPE_IMAGE *img = make(40, 40, [](uint32_t x, uint32_t, float *p) {
        p[0] = x < 20 ? 0.2f : 0.6f;
        p[1] = 0.3f;
        p[2] = 0.1f;
    });
    double mean[3], var = -1;
    // The ring between radii 3 and 6 covers about 85 pixels. Its centre lies on the split at x =
    // 20 and pixel centres lie at x + 0.5, so both halves contribute equally: (0.2 + 0.6) / 2 =
    // 0.4.
    int64_t n = st_local_ring_stats(img, 20.0f, 20.0f, 3.0f, 6.0f, mean, &var);
    EXPECT_GT(n, 50);
    EXPECT_NEAR(mean[0], 0.4, 1e-7); /* symmetric about the split */
    EXPECT_NEAR(mean[1], 0.3, 1e-7);
    // Only red varies, so luminance takes two equally frequent values, and the variance is the
    // square of half their distance: (0.08504 / 2)^2, about 0.00181.
    double y0 = 0.2126 * 0.2, y1 = 0.2126 * 0.6;
    EXPECT_NEAR(var, ((y1 - y0) / 2) * ((y1 - y0) / 2), 1e-9);
    // A ring wholly outside the image finds no pixels and reports a count of 0.
    EXPECT_EQ(st_local_ring_stats(img, -50.0f, -50.0f, 0.0f, 5.0f, mean, &var), 0);
    pipe_image_free(&img);
}

TEST(Spots, RedEyeTakesRedOnly)
{
    struct Case {
        float in[3];
        float out[3];
    } cases[] = {
        {{0.6f, 0.5f, 0.4f}, {0.6f, 0.5f, 0.4f}}, /* skin: 0.6 is not above 0.63 */
        {{0.5f, 0.1f, 0.1f}, {0.1f, 0.1f, 0.1f}}, /* pupil */
    };
    for (const Case &c : cases) {
        PIPE_IMAGE *img = flat(40, 40, c.in[0], c.in[1], c.in[2]);
        EditBox e;
        // The radius is 0.25 * 40 / 2 = 5 px around (20, 20), so the corner pixel checked below is
        // out of reach and must match exactly.
        add(e.get(), spot(3, 0.5f, 0.5f, 0.25f));
        ASSERT_EQ(copy_disc(img, e.get()), 0);
        for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(at(img, 20, 20)[ch], c.out[ch], 1e-6f);
        for (int ch = 0; ch < 3; ch++) EXPECT_EQ(at(img, 0, 0)[ch], c.in[ch]); /* outside the disc */
        pipe_image_free(&img);
    }
}

TEST(Spots, CloneReadsTheImageAsBeforeTheSpot)
{
    /* A ramp, cloned from a source one radius to the left, overlapping the
     * target: the patch is gathered before anything is blended, so every
     * pixel well inside the disc holds the original pixel at its source
     * position, never one the same spot has already changed. */
    PIPE_IMAGE *img = make(100, 100, [](uint32_t x, uint32_t y, float *p) {
        p[0] = (float)x / 100;
        p[1] = (float)y / 100;
        p[2] = (float)((x * 7 + y * 3) % 11) / 11;
    });
    PIPE_IMAGE *orig = copy(img);
    EditBox e;
    add(e.get(), spot(2, 0.5f, 0.5f, 0.2f, 0.4f, 0.5f)); /* r = 10 px, source 10 px left */
    ASSERT_EQ(copy_disc(img, e.get()), 0);
    for (uint32_t y = 42; y <= 57; y++)
        for (uint32_t x = 42; x <= 57; x++) {
            // Staying within 9 of the 10 px keeps the disc's edge out of the check. Pixel 55 on
            // row 50 must hold the ramp's 0.45 from pixel 45; had 45 been overwritten first, it
            // would hold 0.35.
            if (hypotf(x + 0.5f - 50, y + 0.5f - 50) > 9.0f) continue;
            for (int c = 0; c < 3; c++) ASSERT_NEAR(at(img, x, y)[c], at(orig, x - 10, y)[c], 1e-6f) << x << "," << y;
        }
    EXPECT_EQ(at(img, 10, 10)[0], at(orig, 10, 10)[0]);
    pipe_image_free(&img);
    /* Over itself: the image as it was. */
    img = copy(orig);
    EditBox self;
    // With source and target equal, the blend has to reproduce each pixel to the last bit, not
    // just closely.
    add(self.get(), spot(2, 0.5f, 0.5f, 0.2f, 0.5f, 0.5f));
    ASSERT_EQ(copy_disc(img, self.get()), 0);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(Spots, HealMatchesTheSurroundingColour)
{
    /* Left half 0.2 with a bright blemish, right half 0.4: a heal from the
     * right takes the texture there and the colour of the target's ring. */
    PIPE_IMAGE *img = make(120, 60, [](uint32_t x, uint32_t y, float *p) {
        float v = x < 60 ? 0.2f : 0.4f;
        if (hypotf(x + 0.5f - 30, y + 0.5f - 30) < 4) v = 1.0f;
        p[0] = p[1] = p[2] = v;
    });
    EditBox e;
    // The blemish has radius 4, so it lies inside the 6 px disc and the ring around the target
    // sees only 0.2. A plain clone from (90, 30) would leave 0.4 instead.
    add(e.get(), spot(1, 0.25f, 0.5f, 0.2f, 0.75f, 0.5f)); /* r = 6 */
    ASSERT_EQ(copy_disc(img, e.get()), 0);
    for (int c = 0; c < 3; c++) EXPECT_NEAR(at(img, 30, 30)[c], 0.2f, 1e-5f);
    /* Spots that are unset or too small on this image are skipped. */
    EditBox skip;
    // A source of exactly (0, 0) means that none has been set.
    add(skip.get(), spot(1, 0.25f, 0.5f, 0.2f, 0.0f, 0.0f));
    add(skip.get(), spot(2, 0.5f, 0.5f, 0.01f, 0.2f, 0.2f)); /* r = 0.3 px */
    PIPE_IMAGE *orig = copy(img);
    ASSERT_EQ(copy_disc(img, skip.get()), 0);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
    /* The same small spot applies on a larger image. */
    PIPE_IMAGE *big = make(1200, 600, [](uint32_t x, uint32_t, float *p) { p[0] = p[1] = p[2] = (float)x / 1200; });
    orig = copy(big);
    EditBox small;
    // The target at x = 600 holds about 0.5 and the source at x = 240 about 0.2, so a clone that
    // runs must change the image.
    add(small.get(), spot(2, 0.5f, 0.5f, 0.01f, 0.2f, 0.5f)); /* r = 3 px */
    ASSERT_EQ(copy_disc(big, small.get()), 0);
    EXPECT_FALSE(same_bits(big, orig));
    pipe_image_free(&big);
    pipe_image_free(&orig);
}

TEST(Spots, BlemishIsHealedFromAMatchingPlace)
{
    PIPE_IMAGE *clean = stripes(160, 160);
    PIPE_IMAGE *img = copy(clean);
    // The 8x8 square reaches at most 5.7 px from (80, 80), so a disc of radius 8 covers all of it.
    for (uint32_t y = 76; y < 84; y++)
        for (uint32_t x = 76; x < 84; x++) at(img, x, y)[0] = at(img, x, y)[1] = at(img, x, y)[2] = 0.9f;
    float sx, sy;
    ASSERT_EQ(choose_source(img, 80, 80, 8, &sx, &sy), 1);
    /* The chosen place continues the stripes: a whole number of periods away. */
    float dy = fabsf(sy - 80);
    // Measures how many rows dy is from the nearest multiple of 6. A dy of 19 is one row out and
    // passes; 20 is two rows out and fails.
    EXPECT_LT(fabsf(dy / 6 - roundf(dy / 6)) * 6, 1.01f) << "source row " << sy;
    EditBox e;
    add(e.get(), spot(0, 0.5f, 0.5f, 0.1f)); /* r = 8 */
    ASSERT_EQ(copy_disc(img, e.get()), 0);
    /* Inside the disc the blemish is gone: close to the clean stripes. */
    double err = 0;
    int n = 0;
    for (uint32_t y = 74; y < 86; y++)
        for (uint32_t x = 74; x < 86; x++) {
            err += fabsf(at(img, x, y)[1] - at(clean, x, y)[1]);
            n++;
        }
    // Stripes copied one row out would put 4 of these 12 rows wrong by 0.24 in green, a mean of
    // 0.08, so the bound also catches a shifted patch.
    EXPECT_LT(err / n, 0.05);
    pipe_image_free(&img);
    pipe_image_free(&clean);
}

TEST(Spots, BlemishInACornerIsLeftWhenNoCandidateFits)
{
    PIPE_IMAGE *img = stripes(30, 30);
    at(img, 9, 9)[0] = 1.0f;
    PIPE_IMAGE *orig = copy(img);
    float sx = -1, sy = -1;
    // Source centres whose disc stays inside the image run from 9 to 21 on both axes. The
    // farthest, (21, 21), is about 17 px away, less than the 18 px two discs need to be clear of
    // each other.
    EXPECT_EQ(choose_source(img, 9, 9, 9, &sx, &sy), 0);
    EditBox e;
    add(e.get(), spot(0, 0.3f, 0.3f, 0.6f)); /* r = 9 at (9, 9) */
    // Finding no source is not a failure: the spot is skipped and the call still returns 0.
    ASSERT_EQ(copy_disc(img, e.get()), 0);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(Spots, OverlappingSpotsApplyInOrder)
{
    PIPE_IMAGE *src = scene(120, 90);
    // Both discs have a radius of 9 px and their centres, x = 48 and x = 54, are 6 px apart, so b
    // works on pixels that a has already changed.
    EDIT_SPOT a = spot(2, 0.4f, 0.5f, 0.2f, 0.7f, 0.3f);
    EDIT_SPOT b = spot(1, 0.45f, 0.5f, 0.2f, 0.2f, 0.7f);
    b.feather = 0.5f;
    b.opacity = 0.7f;
    EditBox both, first, second;
    add(both.get(), a);
    add(both.get(), b);
    add(first.get(), a);
    add(second.get(), b);
    PIPE_IMAGE *x = copy(src), *y = copy(src);
    // One call with both spots must equal two calls with one each, which fails if b reads the
    // image as it was before a.
    ASSERT_EQ(copy_disc(x, both.get()), 0);
    ASSERT_EQ(copy_disc(y, first.get()), 0);
    ASSERT_EQ(copy_disc(y, second.get()), 0);
    EXPECT_TRUE(same_bits(x, y));
    pipe_image_free(&x);
    pipe_image_free(&y);
    pipe_image_free(&src);
}

TEST(Spots, ShowMarkerDrawsDiscsInsteadOfRepairing)
{
    PIPE_IMAGE *img = flat(100, 100, 0.5f, 0.5f, 0.5f);
    EditBox e;
    EDIT_SPOT s = spot(2, 0.3f, 0.3f, 0.1f, 0.7f, 0.7f);
    s.show_marker = 1;
    add(e.get(), s);
    EDIT_SPOT eye = spot(3, 0.8f, 0.2f, 0.1f);
    eye.show_marker = 1;
    add(e.get(), eye);
    ASSERT_EQ(copy_disc(img, e.get()), 0);
    const float red[3] = {0.8f, 0.02f, 0.02f}, blue[3] = {0.02f, 0.08f, 0.8f};
    for (int c = 0; c < 3; c++) {
        // The target is mixed 60% towards red, so its red channel is 0.5 + 0.3 * 0.6 = 0.68. The
        // clone's source is mixed 36% towards blue, giving 0.608 in the blue channel.
        EXPECT_NEAR(at(img, 30, 30)[c], 0.5f + (red[c] - 0.5f) * 0.6f, 1e-6f);
        EXPECT_NEAR(at(img, 70, 70)[c], 0.5f + (blue[c] - 0.5f) * 0.36f, 1e-6f);
        EXPECT_NEAR(at(img, 80, 20)[c], 0.5f + (red[c] - 0.5f) * 0.6f, 1e-6f);
        // With radii of 5 px the centre lies outside the discs; a clone that still ran would not
        // show on this flat image, but the marker colours above would be missing.
        EXPECT_EQ(at(img, 50, 50)[c], 0.5f);
    }
    pipe_image_free(&img);
}

TEST(Spots, SameBitsOnOneThreadAndMany)
{
    PIPE_IMAGE *src = stripes(400, 300);
    EditBox e;
    add(e.get(), spot(0, 0.5f, 0.5f, 0.08f));
    add(e.get(), spot(1, 0.3f, 0.6f, 0.12f, 0.6f, 0.2f));
    // The source is only 10 px from the target and the radius is 15 px, so this clone overlaps
    // itself, where the order of reads and writes matters most.
    add(e.get(), spot(2, 0.7f, 0.7f, 0.1f, 0.72f, 0.68f));
    expect_thread_independent(src, [&](PIPE_IMAGE *img) { return copy_disc(img, e.get()); });
    pipe_image_free(&src);
}
