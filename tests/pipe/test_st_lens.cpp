/* Lens corrections: vignetting gains from the slider and the profile, the
 * plane devignetting, the neutral test, the warp's channel scales and the
 * sliders expressed as a profile correction. */
#include <gtest/gtest.h>

#include <cmath>

#include "pipe/pipe_optics.h"
#include "stage_test_util.h"

using namespace stage_test;

// Returns of 0 cover the case of nothing to do, and -1 is kept for a null image or edit. The
// distortion and colour sliders belong to the warp, so the gain must ignore them.
TEST(LensVignetting, NothingToDoLeavesTheImageAsItIs)
{
    PIPE_IMAGE *img = scene(50, 30);
    PIPE_IMAGE *before = copy(img);
    EditBox e;
    EXPECT_EQ(st_lens_vignetting(img, e.get()), 0); /* all-zero lens */
    // Zeros and the identity written here must both read as no correction, since either form can
    // stand in an edit.
    edit_lens_init(&e->lens);
    EXPECT_EQ(st_lens_vignetting(img, e.get()), 0); /* identity lens */
    e->distortion = 50;                               /* moves pixels, changes no value */
    e->ca_red = 20;
    EXPECT_EQ(st_lens_vignetting(img, e.get()), 0);
    EXPECT_TRUE(same_bits(img, before));
    EXPECT_EQ(st_lens_vignetting(nullptr, e.get()), -1);
    EXPECT_EQ(st_lens_vignetting(img, nullptr), -1);
    pipe_image_free(&img);
    pipe_image_free(&before);
}

TEST(LensVignetting, GainsOnASmallImage)
{
    /* 4 x 2: centre (2, 1), half-diagonal^2 = 5; the corner pixel centres
     * have A = (1.5^2 + 0.5^2) / 5 = 0.5, the inner ones 0.5 / 5 = 0.1. */
    struct Case {
        const char *what;
        float slider;
        float v1;
        // The slider gives 1 + slider / 100 x A, the profile 1 / (1 + V1 x A), and the two
        // multiply. For the corner in the last row this is 1.5 / 0.75 = 2.
        double corner, inner;
    } cases[] = {
        {"slider +100", 100, 0, 1.5, 1.1},
        {"slider -100", -100, 0, 0.5, 0.9},
        {"profile V1 -0.5", 0, -0.5f, 1 / 0.75, 1 / 0.95},
        {"both", 100, -0.5f, 1.5 / 0.75, 1.1 / 0.95},
    };
    for (const Case &k : cases) {
        // Three different channel values show that one gain is applied to all channels alike.
        PIPE_IMAGE *img = flat(4, 2, 1, 0.5f, 0.25f);
        EditBox e;
        e->vignetting = k.slider;
        e->lens.vignetting[0] = k.v1;
        ASSERT_EQ(st_lens_vignetting(img, e.get()), 0);
        for (uint32_t y = 0; y < 2; y++)
            for (uint32_t x = 0; x < 4; x++) {
                // Both rows lie 0.5 from the centre line, so the column alone decides: columns 0
                // and 3 are 1.5 away, columns 1 and 2 are 0.5 away.
                double gain = (x == 0 || x == 3) ? k.corner : k.inner;
                EXPECT_NEAR(at(img, x, y)[0], gain, 1e-6) << k.what << " " << x << "," << y;
                EXPECT_NEAR(at(img, x, y)[1], 0.5 * gain, 1e-6) << k.what;
                EXPECT_NEAR(at(img, x, y)[2], 0.25 * gain, 1e-6) << k.what;
            }
        pipe_image_free(&img);
    }
}

TEST(LensVignetting, LimitsAtTheCorners)
{
    struct Case {
        const char *what;
        float slider, v1;
        // The corner pixel centre has A = (199.5^2 + 99.5^2) / 50000 = 0.994. Slider -100 leaves
        // 0.006, inside the first range. V1 = -0.96 would give 1 / 0.0458 = 21.9 and meets the cap
        // of 20. Slider -150 would give -0.49 and becomes 0.
        double lo, hi; /* corner value range */
    } cases[] = {
        {"slider -100 takes the corners to black", -100, 0, 0.0, 0.01},
        {"profile gain is capped at 20", 0, -0.96f, 20.0 - 1e-4, 20.0 + 1e-4},
        {"a negative gain becomes 0", -150, 0, 0.0, 0.0},
    };
    for (const Case &k : cases) {
        // On an image of ones the pixel value is the gain itself.
        PIPE_IMAGE *img = flat(400, 200, 1, 1, 1);
        EditBox e;
        e->vignetting = k.slider;
        e->lens.vignetting[0] = k.v1;
        ASSERT_EQ(st_lens_vignetting(img, e.get()), 0);
        EXPECT_GE(at(img, 0, 0)[0], k.lo) << k.what;
        EXPECT_LE(at(img, 0, 0)[0], k.hi) << k.what;
        // The opposite corner and another channel show that the limits hold on both sides of the
        // centre.
        EXPECT_GE(at(img, 399, 199)[2], k.lo) << k.what;
        EXPECT_LE(at(img, 399, 199)[2], k.hi) << k.what;
        EXPECT_NEAR(at(img, 200, 100)[1], 1.0, 1e-3) << k.what << ": the centre keeps its value";
        pipe_image_free(&img);
    }
}

TEST(LensVignetting, SameBitsOnOneThreadAndMany)
{
    PIPE_IMAGE *img = scene(257, 190);
    EditBox e;
    // The slider and all three profile terms are set, so both parts of the gain take part in the
    // comparison.
    e->vignetting = 35;
    e->lens.vignetting[0] = -0.3f;
    e->lens.vignetting[1] = 0.05f;
    e->lens.vignetting[2] = -0.01f;
    expect_thread_independent(img, [&](PIPE_IMAGE *im) { return st_lens_vignetting(im, e.get()); });
    pipe_image_free(&img);
}

TEST(LensVignetting, PlaneDevignetting)
{
    // One float per pixel, 4 x 2, with the geometry of GainsOnASmallImage: A is 0.5 in the outer
    // columns and 0.1 in the inner ones.
    float plane[8];
    for (float &v : plane) v = 2.0f;
    EDIT_LENS lens;
    edit_lens_init(&lens);
    // The identity lens must leave the plane exactly at 2. The next call works on the same buffer,
    // so a change here would be multiplied into its result.
    EXPECT_EQ(st_lens_devignette_plane(plane, 4, 2, &lens), 0);
    for (float v : plane) EXPECT_EQ(v, 2.0f);
    lens.vignetting[0] = -0.5f;
    ASSERT_EQ(st_lens_devignette_plane(plane, 4, 2, &lens), 0);
    for (int i = 0; i < 8; i++) {
        int x = i % 4;
        EXPECT_NEAR(plane[i], (x == 0 || x == 3) ? 2 / 0.75 : 2 / 0.95, 1e-6) << i;
    }
    EXPECT_EQ(st_lens_devignette_plane(nullptr, 4, 2, &lens), -1);
    EXPECT_EQ(st_lens_devignette_plane(plane, 4, 2, nullptr), -1);
}

TEST(LensWarp, NeutralTest)
{
    struct Case {
        const char *what;
        // The lambdas capture nothing and so convert to plain function pointers.
        void (*set)(EDIT_PARAMS *);
        // Vignetting moves no pixels and does not count. A zero first term or channel factor reads
        // as unset, which is why t0 1 with t1 0 is neutral. NaN must come out as not neutral,
        // although every ordered comparison with it is false.
        int neutral;
    } cases[] = {
        {"default edit", [](EDIT_PARAMS *) {}, 1},
        {"identity lens", [](EDIT_PARAMS *e) { edit_lens_init(&e->lens); }, 1},
        {"vignetting alone", [](EDIT_PARAMS *e) { e->vignetting = 100; e->lens.vignetting[0] = -0.4f; }, 1},
        {"ca_blue 1", [](EDIT_PARAMS *e) { e->ca_blue = 1; }, 0},
        {"ca_red -3", [](EDIT_PARAMS *e) { e->ca_red = -3; }, 0},
        {"distortion slider", [](EDIT_PARAMS *e) { e->distortion = 0.5f; }, 0},
        {"distortion NaN", [](EDIT_PARAMS *e) { e->distortion = NAN; }, 0},
        {"d0 0.5", [](EDIT_PARAMS *e) { e->lens.distortion[0] = 0.5f; }, 0},
        {"d3 set", [](EDIT_PARAMS *e) { e->lens.distortion[3] = 0.01f; }, 0},
        {"t0 1, t1 0", [](EDIT_PARAMS *e) { e->lens.tca[0] = 1; }, 1},
        {"t1 1.01", [](EDIT_PARAMS *e) { e->lens.tca[1] = 1.01f; }, 0},
        {"t5 set", [](EDIT_PARAMS *e) { e->lens.tca[5] = -0.001f; }, 0},
        {"t2 NaN", [](EDIT_PARAMS *e) { e->lens.tca[2] = NAN; }, 0},
    };
    for (const Case &k : cases) {
        EditBox e;
        k.set(e.get());
        EXPECT_EQ(st_lens_is_neutral(e.get()), k.neutral) << k.what;
    }
    EXPECT_EQ(st_lens_is_neutral(nullptr), 1);
}

TEST(LensWarp, ChannelScales)
{
    struct Case {
        const char *what;
        void (*set)(EDIT_PARAMS *);
        // Radius at which the scales are taken. The distortion slider gives 1 + 0.25 x slider /
        // 100 x r^2, so -100 at 0.5 is 1 - 0.0625 = 0.9375.
        float r;
        // Red, green, blue. Green follows the distortion alone, while red and blue are multiplied
        // by their own colour factor: 100 on a slider is 1 %. In the polynomial row, r = 2 gives
        // 1.2 for green, and 1.4 and 0.9 as the factors of red and blue.
        float want[3];
    } cases[] = {
        {"default edit", [](EDIT_PARAMS *) {}, 0.7f, {1, 1, 1}},
        {"identity lens", [](EDIT_PARAMS *e) { edit_lens_init(&e->lens); }, 1.3f, {1, 1, 1}},
        {"d0 0.05 floors at 0.1", [](EDIT_PARAMS *e) { e->lens.distortion[0] = 0.05f; }, 0.4f, {0.1f, 0.1f, 0.1f}},
        {"slider 100 at r 1", [](EDIT_PARAMS *e) { e->distortion = 100; }, 1, {1.25f, 1.25f, 1.25f}},
        {"slider -100 at r 0.5", [](EDIT_PARAMS *e) { e->distortion = -100; }, 0.5f, {0.9375f, 0.9375f, 0.9375f}},
        {"ca_red 100", [](EDIT_PARAMS *e) { e->ca_red = 100; }, 0.8f, {1.01f, 1, 1}},
        {"ca_blue -100", [](EDIT_PARAMS *e) { e->ca_blue = -100; }, 0.2f, {1, 1, 0.99f}},
        {"profile polynomial",
         [](EDIT_PARAMS *e) {
             edit_lens_init(&e->lens);
             e->lens.distortion[1] = 0.1f; /* f = 1 + 0.1 r */
             e->lens.tca[4] = 0.1f;        /* red x (0.1 r^2 + 1) */
             e->lens.tca[3] = -0.05f;      /* blue x (-0.05 r + 1) */
         },
         2, {1.2f * 1.4f, 1.2f, 1.2f * 0.9f}},
    };
    for (const Case &k : cases) {
        EditBox e;
        k.set(e.get());
        float s[3];
        st_lens_channel_scales(e.get(), k.r, s);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(s[c], k.want[c], 1e-6) << k.what << " channel " << c;
    }
    // Starting from zeros proves that the call writes ones for a null edit instead of leaving the
    // array alone.
    float s[3] = {0, 0, 0};
    st_lens_channel_scales(nullptr, 0.5f, s);
    EXPECT_EQ(s[0], 1.0f);
    EXPECT_EQ(s[2], 1.0f);
    st_lens_channel_scales(nullptr, 0.5f, nullptr); /* must not crash */
}

TEST(LensWarp, SlidersAsAProfileMoveTheSamePixels)
{
    EditBox sliders;
    sliders->distortion = 40;
    sliders->ca_red = 50;
    sliders->ca_blue = -30;
    EDIT_LENS lens;
    // Distortion 40 becomes an r^2 term of 0.25 x 0.4 = 0.1. The colour sliders become constant
    // factors: 1 + 50 / 10000 for red in tca[0] and 1 - 30 / 10000 for blue in tca[1].
    st_lens_from_edit(sliders.get(), &lens);
    EXPECT_FLOAT_EQ(lens.distortion[0], 1);
    EXPECT_FLOAT_EQ(lens.distortion[2], 0.1f);
    EXPECT_FLOAT_EQ(lens.tca[0], 1.005f);
    EXPECT_FLOAT_EQ(lens.tca[1], 0.997f);
    EXPECT_EQ(lens.vignetting[0], 0.0f);

    // The sliders of this second edit stay at zero. Set in both places, the correction would be
    // applied twice.
    EditBox profile;
    profile->lens = lens;
    for (float r : {0.0f, 0.3f, 1.0f, 1.8f}) {
        float a[3], b[3];
        st_lens_channel_scales(sliders.get(), r, a);
        st_lens_channel_scales(profile.get(), r, b);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(a[c], b[c], 1e-6) << "r " << r;
    }
}

TEST(LensWarp, VignettingSliderAsAProfileTerm)
{
    struct Case {
        float slider;
        // At A = 1 the slider gain 1 + s / 100 equals the profile gain 1 / (1 + V1), so V1 = 1 /
        // (1 + s / 100) - 1: slider -50 gives 1 and 100 gives -0.5. Slider -100 has no finite V1,
        // and -95, which would need 19, is expected as 0 too.
        float v1;
    } cases[] = {{-95, 0}, {-50, 1}, {-100, 0}, {0, 0}, {100, -0.5f}};
    for (const Case &k : cases) {
        EditBox e;
        e->vignetting = k.slider;
        EDIT_LENS lens;
        st_lens_from_edit(e.get(), &lens);
        EXPECT_NEAR(lens.vignetting[0], k.v1, 1e-6) << k.slider;
        EXPECT_EQ(lens.vignetting[1], 0.0f);
        // Rows with 0 are left out because at -95 and -100 the term does not reproduce the slider.
        if (k.v1 != 0) {
            EXPECT_NEAR(1 / (1 + lens.vignetting[0]), 1 + k.slider / 100, 1e-6);
        }
    }
    EDIT_LENS lens;
    // A null edit still fills the output with the identity lens, and a null output is accepted.
    st_lens_from_edit(nullptr, &lens);
    EXPECT_EQ(edit_lens_is_identity(&lens), 1);
    st_lens_from_edit(nullptr, nullptr);
}
