/*
 * Checks local adjustments, where a mask from a line, an ellipse, brush dabs or a hook is narrowed
 * by luminance or colour and decides how much of the region's sliders reaches a pixel. Tests add
 * regions to an EditBox and run st_region_apply in place, often on flat images, where the result
 * reveals the mask: with exposure -1 a pixel of weight w keeps 1 - w / 2 of its value.
 * region_mask_rows and region_detail are also called alone. The mask hook outlives a single call,
 * so the test that sets it must remove it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

#include "pipe/pipe_stages.h"
#include "stage_test_util.h"

using namespace stage_test;

namespace {

// A region with its sliders at zero, which changes nothing until a test sets one. In these tests
// kind 0 is the line, 1 the ellipse, 2 the brush, and 3 and 5 take their mask from the hook.
EDIT_REGION region(int kind)
{
    EDIT_REGION r;
    memset(&r, 0, sizeof(r));
    r.kind = kind;
    r.enabled = 1;
    // Together with the zeroed range_low this opens the luminance range from 0 to 1, so it does
    // not narrow the mask.
    r.range_high = 1;
    return r;
}

void add(EDIT_PARAMS *e, const EDIT_REGION &r)
{
    // The region is copied, so later changes must go through e->regions. The caller has to keep
    // within the array; the tests here add two at most.
    e->regions[e->region_count++] = r;
}

/* A mask hook of the tests: a 2 x 1 mask, left 1, right 0, or nothing. */
struct MaskLog {
    int calls = 0;
    int kind = -1;
    std::string path;
    // 0 makes the hook answer NULL, which stands for a mask that is not ready.
    int give = 1;
};

float *test_mask(const char *path, int kind, uint32_t *w, uint32_t *h, void *user)
{
    MaskLog *log = (MaskLog *)user;
    log->calls++;
    log->kind = kind;
    log->path = path;
    // The size outputs stay unset on this path, so they have meaning only with a returned mask.
    if (!log->give) return NULL;
    // No test frees this buffer: it passes to the caller of the hook, so it has to come from
    // malloc.
    float *m = (float *)malloc(2 * sizeof(float));
    m[0] = 1.0f;
    m[1] = 0.0f;
    *w = 2;
    *h = 1;
    return m;
}

struct MaskGuard {
    // Runs on an early return from a failed ASSERT too. The hook's user pointer refers to a local
    // MaskLog, which must not be used by a later test.
    ~MaskGuard() { st_region_set_mask_hook(NULL, NULL); }
};

} // namespace

TEST(Regions, RadialCoversTheEllipse)
{
    PIPE_IMAGE *img = flat(200, 200, 0.2f, 0.2f, 0.2f);
    EditBox e;
    EDIT_REGION r = region(1);
    r.x0 = 0.5f;
    r.y0 = 0.5f;
    r.rx = 0.5f; /* 50 px */
    r.ry = 0.35f; /* 35 px */
    // Full effect reaches to half the radii and fades from there to the rim. Column 120 is 20 / 50
    // = 0.4 of the way out and gets all of it, column 140 is at 0.8 and gets part, and column 160
    // at 1.2 gets none.
    r.feather = 0.5f;
    r.exposure = 1;
    add(e.get(), r);
    ASSERT_EQ(st_region_apply(img, e.get(), 1, NULL), 0);
    struct Case {
        uint32_t x, y;
        float want;
    } cases[] = {
        {100, 100, 0.4f}, {120, 100, 0.4f}, {100, 115, 0.4f}, /* within half the radii */
        {160, 100, 0.2f}, {100, 140, 0.2f}, {10, 10, 0.2f},   /* outside the ellipse */
    };
    for (const Case &c : cases) EXPECT_NEAR(at(img, c.x, c.y)[1], c.want, 1e-6f) << c.x << "," << c.y;
    float mid = at(img, 140, 100)[1];
    EXPECT_GT(mid, 0.2f);
    EXPECT_LT(mid, 0.4f);
    pipe_image_free(&img);
}

TEST(Regions, LinearFadesAndDegenerateLine)
{
    PIPE_IMAGE *img = flat(100, 10, 0.2f, 0.2f, 0.2f);
    EditBox e;
    EDIT_REGION r = region(0);
    r.x0 = 0.2f;
    r.x1 = 0.8f;
    r.y0 = r.y1 = 0.5f;
    r.exposure = -1;
    add(e.get(), r);
    ASSERT_EQ(st_region_apply(img, e.get(), 1, NULL), 0);
    EXPECT_NEAR(at(img, 5, 5)[0], 0.1f, 1e-6f);
    EXPECT_NEAR(at(img, 95, 5)[0], 0.2f, 1e-6f);
    // The pixel centre is at 50.5, so t = (0.505 - 0.2) / 0.6 = 0.508 and the value is about
    // 0.151. The tolerance covers this half-pixel offset.
    EXPECT_NEAR(at(img, 50, 5)[0], 0.15f, 2e-3f); /* half way: smoothstep 0.5 */
    pipe_image_free(&img);

    // A line shorter than a pixel has no usable direction and must give an empty mask. Inverting
    // that covers the whole image, so exposure -1 halves it all.
    for (int invert : {0, 1}) {
        img = flat(100, 10, 0.2f, 0.2f, 0.2f);
        EditBox d;
        EDIT_REGION z = region(0);
        z.x0 = 0.5f;
        z.x1 = 0.505f; /* half a pixel */
        z.y0 = z.y1 = 0.5f;
        z.exposure = -1;
        z.invert = invert;
        add(d.get(), z);
        ASSERT_EQ(st_region_apply(img, d.get(), 1, NULL), 0);
        for (uint32_t x = 0; x < 100; x += 11) EXPECT_NEAR(at(img, x, 3)[0], invert ? 0.1f : 0.2f, 1e-6f);
        pipe_image_free(&img);
    }
}

TEST(Regions, BrushDabsPaintAndErase)
{
    /* No dabs, inverted: the whole image. */
    PIPE_IMAGE *img = flat(64, 64, 0.2f, 0.2f, 0.2f);
    EditBox e;
    EDIT_REGION r = region(2);
    r.invert = 1;
    r.exposure = -1;
    add(e.get(), r);
    ASSERT_EQ(st_region_apply(img, e.get(), 1, NULL), 0);
    for (uint32_t i = 0; i < 64 * 64 * 3; i++) ASSERT_NEAR(img->rgb[i], 0.1f, 1e-6f);
    pipe_image_free(&img);

    EDIT_REGION b = region(2);
    b.dab_count = 2;
    b.dabs[0] = {0.5f, 0.5f, 0.5f, 1.0f};  /* paints a 16 px disc */
    // Dabs are applied in order, so this one has to follow the painting dab to have something to
    // erase.
    b.dabs[1] = {0.5f, 0.5f, 0.25f, -1.0f}; /* erases its middle 8 px */
    float buf[64 * 64];
    ASSERT_EQ(region_mask_rows(&b, 64, 64, 0, 64, buf), 0);
    EXPECT_EQ(buf[32 * 64 + 32], 0.0f);
    // Column 44 is 12.5 px from the centre, outside the erased 8 but inside the painted 16. With
    // no feather the edges are hard and the values exactly 0 or 1.
    EXPECT_EQ(buf[32 * 64 + 44], 1.0f);
    EXPECT_EQ(buf[32 * 64 + 60], 0.0f);
    /* A band gives the same rows as the whole. */
    float band[64 * 10];
    ASSERT_EQ(region_mask_rows(&b, 64, 64, 40, 10, band), 0);
    // Identical bytes are needed so that an image worked through in bands shows no seams.
    EXPECT_EQ(memcmp(band, buf + 40 * 64, sizeof(band)), 0);
    // Rows 60 to 69 would pass the last row, 63, and must be refused rather than cut short.
    EXPECT_EQ(region_mask_rows(&b, 64, 64, 60, 10, band), -1);
    EXPECT_EQ(region_mask_rows(NULL, 64, 64, 0, 1, band), -1);
    EXPECT_EQ(region_mask_rows(&b, 0, 64, 0, 1, band), -1);
}

TEST(Regions, LuminanceRangeWeights)
{
    /* Greys of Oklab L 0.25, 0.45, 0.65, 0.75 (L of a grey is its cube root). */
    const float L[4] = {0.25f, 0.45f, 0.65f, 0.75f}, w[4] = {0.5f, 1.0f, 0.5f, 0.0f};
    PIPE_IMAGE *img = make(4, 1, [&](uint32_t x, uint32_t, float *p) { p[0] = p[1] = p[2] = L[x] * L[x] * L[x]; });
    PIPE_IMAGE *orig = copy(img);
    EditBox e;
    EDIT_REGION r = region(2);
    // A brush without dabs, inverted, gives weight 1 everywhere, so the range alone shapes the
    // mask.
    r.invert = 1;
    r.exposure = -1; /* the adjusted colour is half the pixel */
    r.range_low = 0.3f;
    r.range_high = 0.6f;
    r.range_smooth = 0.4f;
    add(e.get(), r);
    ASSERT_EQ(st_region_apply(img, e.get(), 1, NULL), 0);
    for (int i = 0; i < 4; i++) {
        // Solves out = in x (1 - w / 2) for w: a ratio of 0.75 means w = 0.5. That is expected
        // 0.05 outside either limit, and 0 is expected 0.15 above the upper one.
        float got = 2.0f * (1.0f - at(img, i, 0)[1] / at(orig, i, 0)[1]);
        EXPECT_NEAR(got, w[i], 2e-3f) << "L " << L[i];
    }
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(Regions, ColourRangeSelectsThePickedColour)
{
    PIPE_IMAGE *img = make(2, 1, [](uint32_t x, uint32_t, float *p) {
        p[0] = x ? 0.05f : 0.5f;
        p[1] = x ? 0.4f : 0.05f;
        p[2] = 0.05f;
    });
    PIPE_IMAGE *orig = copy(img);
    EditBox e;
    EDIT_REGION r = region(2);
    r.invert = 1;
    r.saturation = -100;
    r.colour_range_on = 1;
    // Takes the colour from the untouched copy, whose first pixel is the red one, and stores it as
    // the centre of the range.
    st_region_oklab(orig->rgb, r.colour_range); /* pick the red */
    r.colour_amount = 0.2f;
    add(e.get(), r);
    ASSERT_EQ(st_region_apply(img, e.get(), 1, NULL), 0);
    EXPECT_NEAR(at(img, 0, 0)[0], luma(at(orig, 0, 0)), 1e-6f); /* red turned grey */
    EXPECT_TRUE(memcmp(at(img, 1, 0), at(orig, 1, 0), 3 * sizeof(float)) == 0); /* green untouched */
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(Regions, ModelMasksThroughTheHook)
{
    MaskGuard guard;
    EditBox e;
    EDIT_REGION r = region(3);
    r.exposure = -1;
    add(e.get(), r);
    PIPE_IMAGE *img = flat(40, 20, 0.2f, 0.2f, 0.2f);
    PIPE_IMAGE *orig = copy(img);
    /* No hook, no path, or no mask ready: unchanged and still 0. */
    EXPECT_EQ(st_region_apply(img, e.get(), 1, "/photos/a.nef"), 0);
    MaskLog log;
    log.give = 0;
    st_region_set_mask_hook(test_mask, &log);
    // This variant must leave the hook alone even though one is set, which the count of 0
    // confirms.
    EXPECT_EQ(st_region_apply_no_masks(img, e.get(), 1), 0);
    EXPECT_EQ(log.calls, 0);
    EXPECT_EQ(st_region_apply(img, e.get(), 1, "/photos/a.nef"), 0);
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.kind, 3);
    EXPECT_EQ(log.path, "/photos/a.nef");
    EXPECT_TRUE(same_bits(img, orig));
    /* With a mask: the subject is the left half; the background the right. */
    log.give = 1;
    EXPECT_EQ(st_region_apply(img, e.get(), 1, "/photos/a.nef"), 0);
    EXPECT_NEAR(at(img, 2, 10)[0], 0.1f, 1e-6f);
    EXPECT_NEAR(at(img, 37, 10)[0], 0.2f, 1e-6f);
    // The two mask pixels are stretched over 40 columns. Column 20 lies between their centres, so
    // a value strictly between the two ends shows that the mask is interpolated.
    float mid = at(img, 20, 10)[0];
    EXPECT_GT(mid, 0.1f);
    EXPECT_LT(mid, 0.2f);
    pipe_image_free(&img);
    // The last call halved the left side, so the next kind needs a fresh image.
    img = copy(orig);
    // The hook returns the same mask as before, yet now the right side darkens: this kind uses the
    // mask's complement.
    e->regions[0].kind = 5;
    EXPECT_EQ(st_region_apply(img, e.get(), 1, "/photos/a.nef"), 0);
    EXPECT_EQ(log.kind, 5);
    EXPECT_NEAR(at(img, 2, 10)[0], 0.2f, 1e-6f);
    EXPECT_NEAR(at(img, 37, 10)[0], 0.1f, 1e-6f);
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(Regions, ShowMaskPaintsRedWithoutDetailCopy)
{
    EditBox e;
    EDIT_REGION r = region(1);
    r.x0 = r.y0 = 0.5f;
    r.rx = r.ry = 0.5f;
    r.clarity = 80; /* would need a detail copy if applied */
    r.show_mask = 1;
    add(e.get(), r);
    EXPECT_EQ(st_region_is_neutral(e.get()), 0);
    PIPE_IMAGE *img = flat(200, 200, 0.5f, 0.5f, 0.5f);
    bool counted = alloc_hooks_ready();
    // An ASSERT inside the lambda leaves the lambda alone, and the test goes on after it.
    size_t largest = largest_allocation_during([&] { ASSERT_EQ(st_region_apply(img, e.get(), 1, NULL), 0); });
    const float red[3] = {0.8f, 0.02f, 0.02f};
    // The overlay is mixed in at 0.6: red becomes 0.5 + 0.3 x 0.6 = 0.68, green and blue 0.5 -
    // 0.48 x 0.6 = 0.212.
    for (int c = 0; c < 3; c++) EXPECT_NEAR(at(img, 100, 100)[c], 0.5f + (red[c] - 0.5f) * 0.6f, 1e-6f);
    EXPECT_EQ(at(img, 0, 0)[0], 0.5f);
    if (counted) {
        // A detail copy would need 200 x 200 x 3 floats, 480000 bytes, while one band of 64 mask
        // rows takes 51200.
        EXPECT_LT(largest, (size_t)200 * 200 * 3 * sizeof(float)) << "a mask display allocates bands only";
        EXPECT_GE(largest, (size_t)200 * 64 * sizeof(float)); /* one band */
    }
    /* Sliders at zero still show the mask. */
    e->regions[0].clarity = 0;
    EXPECT_EQ(st_region_is_neutral(e.get()), 0);
    e->regions[0].show_mask = 0;
    EXPECT_EQ(st_region_is_neutral(e.get()), 1);
    pipe_image_free(&img);
}

TEST(Regions, RegionDetailOnlyWhenAsked)
{
    PIPE_IMAGE *img = scene(80, 60);
    EDIT_REGION r = region(2);
    // An invalid non-null start value shows that the call itself sets the pointer to null when no
    // detail is asked for.
    PIPE_IMAGE *out = (PIPE_IMAGE *)1;
    EXPECT_EQ(region_detail(img, &r, 1, &out), 0);
    EXPECT_EQ(out, nullptr);
    r.sharpness = 60;
    ASSERT_EQ(region_detail(img, &r, 1, &out), 0);
    ASSERT_NE(out, nullptr);
    EXPECT_FALSE(same_bits(out, img));
    /* The same as the detail stage with the mapped settings. */
    EditBox e;
    // Sharpness 60 corresponds to amount 90, 1.5 times as much, with radius 1. Colour noise
    // reduction is switched off to match the region's detail.
    e->sharpen_amount = 90;
    e->sharpen_radius = 1;
    e->noise_chroma = -1;
    PIPE_IMAGE *want = copy(img);
    ASSERT_EQ(st_detail_apply(want, e.get()), 0);
    EXPECT_TRUE(same_bits(out, want));
    pipe_image_free(&out);
    pipe_image_free(&want);
    pipe_image_free(&img);
}

TEST(Regions, ArgumentsAndNeutralEdit)
{
    EditBox e;
    PIPE_IMAGE *img = scene(30, 20);
    PIPE_IMAGE *orig = copy(img);
    EXPECT_EQ(st_region_apply(NULL, e.get(), 1, NULL), -1);
    EXPECT_EQ(st_region_apply(img, NULL, 1, NULL), -1);
    EXPECT_EQ(st_region_is_neutral(NULL), 1);
    // An enabled region counts as neutral as long as it would change no pixel, and the image must
    // then keep its bits.
    add(e.get(), region(1)); /* no sliders moved */
    EXPECT_EQ(st_region_is_neutral(e.get()), 1);
    EXPECT_EQ(st_region_apply(img, e.get(), 1, NULL), 0);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(Regions, SameBitsOnOneThreadAndMany)
{
    PIPE_IMAGE *src = scene(300, 200);
    EditBox e;
    // The two regions overlap and differ in kind, and both ask for detail work: clarity and noise
    // in the first, negative sharpness in the second. The second thus works on pixels the first
    // has changed, and the order must not depend on the threads.
    EDIT_REGION a = region(1);
    a.x0 = 0.4f;
    a.y0 = 0.5f;
    a.rx = 0.6f;
    a.ry = 0.4f;
    a.angle = 30;
    a.feather = 0.7f;
    a.exposure = 0.5f;
    a.contrast = 30;
    a.clarity = 40;
    a.noise = 30;
    a.hsl.hue[1] = 40;
    add(e.get(), a);
    EDIT_REGION b = region(2);
    b.dab_count = 3;
    b.dabs[0] = {0.2f, 0.3f, 0.2f, 1.0f};
    b.dabs[1] = {0.6f, 0.6f, 0.3f, 0.7f};
    b.dabs[2] = {0.55f, 0.6f, 0.1f, -1.0f};
    b.feather = 0.5f;
    b.temperature = 40;
    b.sharpness = -50;
    b.range_low = 0.2f;
    b.range_smooth = 0.3f;
    add(e.get(), b);
    expect_thread_independent(src, [&](PIPE_IMAGE *img) { return st_region_apply(img, e.get(), 0.5f, NULL); });
    pipe_image_free(&src);
}
