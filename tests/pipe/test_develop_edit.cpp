/* The edit develop: the default edit, repeatability and the untouched
 * base, the stage order, the failure policy, output spaces, and a
 * synthetic camera photograph through the base develop. (The optional
 * stages at their places: test_develop_wiring.cpp.) */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_stages.h"
#include "pipe/pipe_tone.h"
#include "q_parallel.h"
#include "sensor_kit.h"
#include "stage_test_util.h"
#include "test_support.h"

namespace {

using stage_test::at;

std::unique_ptr<EDIT_PARAMS> default_edit()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    return e;
}

bool same_pixels(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    return a && b && a->width == b->width && a->height == b->height &&
           memcmp(a->rgb, b->rgb, (size_t)a->width * a->height * 3 * sizeof(float)) == 0;
}

struct ImageDeleter {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageDeleter>;

struct RawDeleter {
    void operator()(RAW_IMAGE *p) const { raw_image_free(&p); }
};
using Raw = std::unique_ptr<RAW_IMAGE, RawDeleter>;

/* A photograph that is not a RAW file: no sensor plane, the given matrix. */
std::unique_ptr<RAW_IMAGE> plain_raw(uint32_t w, uint32_t h, const float m[3][4])
{
    std::unique_ptr<RAW_IMAGE> raw(new RAW_IMAGE());
    raw->width = w;
    raw->height = h;
    memcpy(raw->rgb_cam, m, sizeof raw->rgb_cam);
    return raw;
}

const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

/* A typical edit: tone, tone equaliser, curve, colour, detail. */
void typical(EDIT_PARAMS *e)
{
    e->exposure = 0.4f;
    e->highlight_recovery = 30.0f;
    e->fill_light = 20.0f;
    e->toneeq[3] = 0.5f;
    e->contrast = 15.0f;
    e->saturation = 10.0f;
    e->vibrance = 20.0f;
    edit_curve_set_point(&e->curves[0], 0.0f, 0.0f);
    edit_curve_set_point(&e->curves[0], 0.5f, 0.55f);
    edit_curve_set_point(&e->curves[0], 1.0f, 1.0f);
    e->sharpen_amount = 50.0f;
}

/* A synthetic camera frame and its bilinear base. */
struct Shot {
    Raw raw;
    Image base;
    explicit Shot(int scene = KIT_MIXED, float noise = 4.0f, uint32_t w = 256, uint32_t h = 192)
    {
        SENSOR_KIT kit;
        kit.scene = scene;
        kit.noise_sigma = noise;
        kit.width = w;
        kit.height = h;
        raw.reset(sensor_kit_make(&kit, nullptr));
        int status = -1;
        if (raw) base.reset(develop_base(raw.get(), PIPE_DEVELOP_FULL, PIPE_DEMOSAIC_BILINEAR, nullptr, &status));
    }
};

// ---- the default edit, repeatability ----

TEST(DevelopEdit, NullEditIsTheDefaultEdit)
{
    Shot shot;
    ASSERT_TRUE(shot.base);
    auto e = default_edit();
    int s1 = 5, s2 = 5;
    Image a(pipe_develop_edit(shot.raw.get(), shot.base.get(), nullptr, &s1));
    Image b(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), &s2));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(s1, 0);
    EXPECT_EQ(s2, 0);
    EXPECT_TRUE(same_pixels(a.get(), b.get()));
    EXPECT_EQ(a->width, shot.base->width);
    EXPECT_EQ(memcmp(a->wb, shot.base->wb, sizeof a->wb), 0);
}

TEST(DevelopEdit, RepeatableOnAnyThreadsAndBaseUnchanged)
{
    Shot shot;
    ASSERT_TRUE(shot.base);
    size_t n = (size_t)shot.base->width * shot.base->height * 3;
    std::vector<float> before(shot.base->rgb, shot.base->rgb + n);
    auto e = default_edit();
    typical(e.get());
    _q_parallel_set_processors(1);
    Image one(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), nullptr));
    _q_parallel_set_processors(8);
    Image many(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), nullptr));
    Image again(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), nullptr));
    _q_parallel_set_processors(0);
    ASSERT_TRUE(one && many && again);
    EXPECT_TRUE(same_pixels(one.get(), many.get()));
    EXPECT_TRUE(same_pixels(many.get(), again.get()));
    EXPECT_EQ(memcmp(before.data(), shot.base->rgb, n * sizeof(float)), 0);
}

TEST(DevelopEdit, ArgumentChecks)
{
    Shot shot;
    ASSERT_TRUE(shot.base);
    int status = 0;
    LogCapture log;
    EXPECT_EQ(pipe_develop_edit(nullptr, shot.base.get(), nullptr, &status), nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_NE(log.text().find("if( !(raw) ) assert"), std::string::npos);
    EXPECT_EQ(pipe_develop_edit(shot.raw.get(), nullptr, nullptr, &status), nullptr);
    PIPE_IMAGE empty = *shot.base;
    empty.rgb = nullptr;
    EXPECT_EQ(pipe_develop_edit(shot.raw.get(), &empty, nullptr, &status), nullptr);
    EXPECT_NE(log.text().find("if( !(base->rgb) ) assert"), std::string::npos);
}

// ---- stage order ----

TEST(DevelopEdit, ExposureDoublesAPhotographThatIsNotARaw)
{
    auto raw = plain_raw(64, 48, identity);
    Image base(stage_test::make(64, 48, [](uint32_t x, uint32_t y, float *p) {
        p[0] = 0.001f * (float)x + 0.05f; /* saturation below 0.8: no soft clip */
        p[1] = 0.001f * (float)y + 0.04f;
        p[2] = 0.05f;
    }));
    auto e = default_edit();
    e->exposure = 1.0f;
    e->noise_luminance = e->noise_chroma = -1.0f; /* the default denoise is not linear */
    Image got(pipe_develop_edit(raw.get(), base.get(), e.get(), nullptr));
    ASSERT_TRUE(got);
    for (uint32_t y = 0; y < 48; y += 5)
        for (uint32_t x = 0; x < 64; x += 7)
            for (int c = 0; c < 3; c++)
                EXPECT_NEAR(at(got.get(), x, y)[c], 2.0f * at(base.get(), x, y)[c], 1e-6f) << x << "," << y;
}

TEST(DevelopEdit, ToneBeforeMatrixBeforeCurvesBeforeColourStage)
{
    const float m[3][4] = {{0.8f, 0.15f, 0.05f, 0}, {0.1f, 0.8f, 0.1f, 0}, {0.05f, 0.15f, 0.8f, 0}};
    auto raw = plain_raw(40, 40, m);
    Image base(stage_test::make(40, 40, [](uint32_t x, uint32_t y, float *p) {
        p[0] = 0.005f * (float)x + 0.01f;
        p[1] = 0.004f * (float)y + 0.02f;
        p[2] = 0.1f;
    }));
    auto e = default_edit();
    e->highlight_recovery = 100.0f; /* non-linear: order matters */
    e->exposure = 0.5f;
    edit_curve_set_point(&e->curves[0], 0.0f, 0.0f);
    edit_curve_set_point(&e->curves[0], 0.4f, 0.3f);
    edit_curve_set_point(&e->curves[0], 1.0f, 1.0f);
    Image got(pipe_develop_edit(raw.get(), base.get(), e.get(), nullptr));
    ASSERT_TRUE(got);
    std::vector<float> tone(ST_TONE_TABLE_SIZE), curves(3 * ST_TONE_TABLE_SIZE);
    st_tone_build_table(e.get(), tone.data());
    st_tone_build_channels(e.get(), raw.get(), nullptr, curves.data());
    for (uint32_t y = 0; y < 40; y += 3)
        for (uint32_t x = 0; x < 40; x += 3) {
            const float *p = at(base.get(), x, y);
            float t[3], q[3];
            for (int c = 0; c < 3; c++) t[c] = st_tone_lookup(tone.data(), p[c]);
            for (int r = 0; r < 3; r++) q[r] = m[r][0] * t[0] + m[r][1] * t[1] + m[r][2] * t[2];
            for (int c = 0; c < 3; c++) {
                float want = st_tone_lookup(curves.data() + c * ST_TONE_TABLE_SIZE, q[c]);
                EXPECT_NEAR(at(got.get(), x, y)[c], want, 2e-6f) << x << "," << y << " " << c;
            }
        }
    /* the colour stage runs after the curves: saturation -100 greys the result */
    e->saturation = -100.0f;
    Image grey(pipe_develop_edit(raw.get(), base.get(), e.get(), nullptr));
    ASSERT_TRUE(grey);
    const float *g = at(grey.get(), 20, 20), *c = at(got.get(), 20, 20);
    float y = 0.2126f * c[0] + 0.7152f * c[1] + 0.0722f * c[2];
    for (int k = 0; k < 3; k++) EXPECT_NEAR(g[k], y, 2e-6f);
}

TEST(DevelopEdit, WhiteBalanceFactorsUndoTheBaseBalance)
{
    auto raw = plain_raw(16, 16, identity);
    Image base(stage_test::flat(16, 16, 0.2f, 0.1f, 0.1f));
    base->wb[0] = 2.0f; /* the base was made with red doubled; the edit keeps the as-shot balance */
    Image got(pipe_develop_edit(raw.get(), base.get(), nullptr, nullptr));
    ASSERT_TRUE(got);
    EXPECT_NEAR(at(got.get(), 5, 5)[0], 0.1f, 1e-6f);
    EXPECT_NEAR(at(got.get(), 5, 5)[1], 0.1f, 1e-6f);
    EXPECT_EQ(got->wb[0], 2.0f);
}

// ---- output spaces ----

TEST(DevelopEdit, OutputSpacesMapIntoTheirGamut)
{
    /* a camera matrix with negative terms throws saturated greens outside */
    const float m[3][4] = {{1.3f, -0.4f, 0.1f, 0}, {-0.1f, 1.2f, -0.1f, 0}, {0.1f, -0.5f, 1.4f, 0}};
    auto raw = plain_raw(8, 8, m);
    Image base(stage_test::flat(8, 8, 0.02f, 0.35f, 0.03f));
    for (int space = 0; space < 4; space++) {
        int status = -1;
        Image got(pipe_develop_edit_gamut(raw.get(), base.get(), nullptr, space, &status));
        ASSERT_TRUE(got) << space;
        EXPECT_EQ(status, 0);
        const float *p = at(got.get(), 3, 3);
        float om[3][3];
        ASSERT_EQ(st_colorspace_output_matrix(space, om), 0);
        float lo = 1e9f;
        for (int r = 0; r < 3; r++) lo = fminf(lo, om[r][0] * p[0] + om[r][1] * p[1] + om[r][2] * p[2]);
        EXPECT_GE(lo, -1e-6f) << space;
        EXPECT_LE(lo, 1e-5f) << space; /* moved only as far as the gamut's edge */
    }
}

TEST(DevelopEdit, HighlightLevelsSwitchChoosesTheRouteOfPicturesNotYetDeveloped)
{
    /* a bright colour: the shoulder at level 0.9 moves green toward red,
     * the plain route leaves it; a picture that opened already developed
     * (a finished JPEG) keeps it whatever the switch, one that did not (a
     * FITS frame, a RAW) follows the switch */
    struct Case {
        uint32_t developed;
        int switch_on;
        bool moved;
    } cases[] = {{0, 1, true}, {0, 0, false}, {1, 1, false}, {1, 0, false}};
    Image base(stage_test::flat(32, 32, 0.9f, 0.5f, 0.3f));
    for (const Case &c : cases) {
        SCOPED_TRACE("developed " + std::to_string(c.developed) + ", switch " + std::to_string(c.switch_on));
        auto raw = plain_raw(32, 32, identity);
        raw->developed = c.developed;
        pipe_set_highlight_levels(c.switch_on);
        Image got(pipe_develop_edit(raw.get(), base.get(), nullptr, nullptr));
        Image adobe(pipe_develop_edit_gamut(raw.get(), base.get(), nullptr, 1, nullptr));
        pipe_set_highlight_levels(1);
        ASSERT_TRUE(got && adobe);
        if (c.moved)
            EXPECT_GT(at(got.get(), 10, 10)[1], 0.52f);
        else
            for (int ch = 0; ch < 3; ch++) EXPECT_NEAR(at(got.get(), 10, 10)[ch], at(base.get(), 10, 10)[ch], 1e-6f) << ch;
        /* other output spaces always take the plain route */
        EXPECT_NEAR(at(adobe.get(), 10, 10)[1], 0.5f, 1e-6f);
    }
}

// ---- the failure policy ----

int failing_denoise(PIPE_IMAGE *image, const char *, float, int, void *)
{
    for (uint32_t i = 0; i < image->width * 3; i++) image->rgb[i] = 99.0f; /* half-done work */
    return 1;
}

TEST(DevelopEdit, FailingDenoiseModelOnlySkipsItsStage)
{
    Shot shot;
    ASSERT_TRUE(shot.base);
    auto e = default_edit();
    Image plain(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), nullptr));
    strcpy(e->denoise_model, "test-model");
    st_detail_set_denoise_hook(failing_denoise, nullptr);
    LogCapture log;
    int status = -1;
    Image got(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), &status));
    st_detail_set_denoise_hook(nullptr, nullptr);
    ASSERT_TRUE(got && plain);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(log.has_message("the denoise model failed, the photograph is shown without it"));
    EXPECT_TRUE(same_pixels(got.get(), plain.get()));
}

TEST(DevelopEdit, TinyNoisyBaseDevelopsWithoutNeighbourhoodMap)
{
    Shot shot(KIT_FLAT, 0.0f, 64, 48);
    ASSERT_TRUE(shot.base);
    for (float &f : shot.raw->noise_floor) f = 0.02f; /* enough noise for a toe */
    Image tiny(pipe_image_reduce(shot.base.get(), 12, 12));
    ASSERT_TRUE(tiny);
    ASSERT_LE(tiny->width, 15u);
    LogCapture log;
    int status = -1;
    Image got(pipe_develop_edit(shot.raw.get(), tiny.get(), nullptr, &status));
    ASSERT_TRUE(got);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(log.has_message("toe: no neighbourhood map, by pixel only"));
    /* the toe darkens the frame against the same develop without noise */
    for (float &f : shot.raw->noise_floor) f = 0.0f;
    Image clean(pipe_develop_edit(shot.raw.get(), tiny.get(), nullptr, nullptr));
    ASSERT_TRUE(clean);
    EXPECT_LT(at(got.get(), 2, 2)[1], at(clean.get(), 2, 2)[1]);
}

// ---- a base the caller does not keep ----

/* Developing in the base's own pixels gives the pixels of the develop
 * into a copy, for edits that touch the stages reading the base (the
 * toe's neighbourhood map on a noisy frame, highlight rebuild, detail) and
 * for one whose warp replaces the image; the base is taken either way. */
TEST(DevelopEdit, OwnedBaseDevelopsToTheSamePixels)
{
    Shot shot(KIT_MIXED, 4.0f, 200, 150);
    ASSERT_TRUE(shot.base);
    for (float &f : shot.raw->noise_floor) f = 0.02f; /* a toe with its neighbourhood map */
    struct Case {
        const char *name;
        void (*set)(EDIT_PARAMS *);
    } cases[] = {
        {"default", [](EDIT_PARAMS *) {}},
        {"typical", typical},
        {"detail and highlights",
         [](EDIT_PARAMS *e) {
             e->exposure = 1.5f; /* clips the brightest patches */
             e->noise_luminance = 40.0f;
             e->noise_chroma = 30.0f;
             e->clarity = 20.0f;
             e->wavelet_gain[1] = 50.0f;
         }},
        {"straightened", [](EDIT_PARAMS *e) { e->straighten = 3.0f; }},
    };
    for (const Case &c : cases) {
        auto e = default_edit();
        c.set(e.get());
        int s1 = -5, s2 = -5;
        Image kept(pipe_develop_edit_gamut(shot.raw.get(), shot.base.get(), e.get(), 0, &s1));
        PIPE_IMAGE *given = pipe_image_new(shot.base->width, shot.base->height);
        ASSERT_TRUE(given);
        memcpy(given->rgb, shot.base->rgb, (size_t)given->width * given->height * 3 * sizeof(float));
        memcpy(given->wb, shot.base->wb, sizeof given->wb);
        Image owned(pipe_develop_edit_owned(shot.raw.get(), &given, e.get(), 0, &s2));
        EXPECT_EQ(given, nullptr) << c.name;
        ASSERT_TRUE(kept && owned) << c.name;
        EXPECT_EQ(s1, 0);
        EXPECT_EQ(s2, 0);
        EXPECT_TRUE(same_pixels(kept.get(), owned.get())) << c.name;
    }
    /* a failing call still takes (and frees) the base */
    PIPE_IMAGE *given = pipe_image_new(8, 8);
    int status = 5;
    EXPECT_EQ(pipe_develop_edit_owned(nullptr, &given, nullptr, 0, &status), nullptr);
    EXPECT_EQ(given, nullptr);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(pipe_develop_edit_owned(shot.raw.get(), nullptr, nullptr, 0, &status), nullptr);
}

// ---- a camera photograph ----
/* The sensor kit stands in for the Canon CRW of the shared data until RAW
 * files can be opened: a mosaiced, black-levelled, white-balanced frame
 * with a camera matrix, developed through the base develop. */

TEST(DevelopEdit, CameraFrameDefaultEditIsPlausible)
{
    Shot shot(KIT_FLAT, 2.0f, 128, 96); /* mid grey 0.18 everywhere */
    ASSERT_TRUE(shot.base);
    Image got(pipe_develop_edit(shot.raw.get(), shot.base.get(), nullptr, nullptr));
    ASSERT_TRUE(got);
    double sum[3] = {0, 0, 0};
    size_t n = (size_t)got->width * got->height;
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++) sum[c] += got->rgb[i * 3 + c];
    for (double &s : sum) s /= (double)n;
    /* the default base curve puts scene grey 0.18 at about 0.458 linear */
    EXPECT_NEAR(sum[1], 0.458, 0.03);
    EXPECT_NEAR(sum[0] / sum[1], 1.0, 0.02);
    EXPECT_NEAR(sum[2] / sum[1], 1.0, 0.02);
}

TEST(DevelopEdit, CameraFrameExposureDoublesBeforeTheCurve)
{
    Shot shot(KIT_FLAT, 0.0f, 64, 48);
    ASSERT_TRUE(shot.base);
    Image doubled(pipe_image_new(shot.base->width, shot.base->height));
    size_t n = (size_t)shot.base->width * shot.base->height * 3;
    for (size_t i = 0; i < n; i++) doubled->rgb[i] = 2.0f * shot.base->rgb[i];
    auto e = default_edit();
    e->exposure = 1.0f;
    Image a(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), nullptr));
    Image b(pipe_develop_edit(shot.raw.get(), doubled.get(), nullptr, nullptr));
    ASSERT_TRUE(a && b);
    for (size_t i = 0; i < n; i++) ASSERT_NEAR(a->rgb[i], b->rgb[i], 1e-5f) << i;
    /* and it is brighter than the default, through the curve */
    Image d(pipe_develop_edit(shot.raw.get(), shot.base.get(), nullptr, nullptr));
    EXPECT_GT(a->rgb[100], d->rgb[100] * 1.2f);
}

} // namespace
