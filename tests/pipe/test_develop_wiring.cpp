/* The edit develop's optional stages at their places in the order: the
 * camera ICC profile in place of the camera matrix, highlight
 * reconstruction, the astro stretch, lens vignetting, the geometry warp and
 * defringe. Each develop is compared with the stage applied by hand at its
 * place (the develop of the stage's result without the setting), and a
 * failing stage fails or only skips as the develop promises. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <climits>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <lcms2.h>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "app/velt_paths.h"
#include "camera/camera_icc.h"
#include "edit/edit_params.h"
#include "pipe/geometry.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_highlight.h"
#include "pipe/pipe_optics.h"
#include "pipe/pipe_sensor.h"
#include "pipe/pipe_tone.h"
#include "q_files.h"
#include "sensor_kit.h"
#include "stage_test_util.h"
#include "test_support.h"

namespace {

using stage_test::at;

struct ImageDeleter {
    void operator()(PIPE_IMAGE *p) const { pipe_image_free(&p); }
};
using Image = std::unique_ptr<PIPE_IMAGE, ImageDeleter>;

struct RawDeleter {
    void operator()(RAW_IMAGE *p) const { raw_image_free(&p); }
};
using Raw = std::unique_ptr<RAW_IMAGE, RawDeleter>;

std::unique_ptr<EDIT_PARAMS> default_edit()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    e->noise_luminance = e->noise_chroma = -1.0f; /* keep the comparisons free of the default denoise */
    return e;
}

const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};

/* A photograph that is not a RAW file: no sensor plane, identity matrix. */
std::unique_ptr<RAW_IMAGE> plain_raw(uint32_t w, uint32_t h)
{
    std::unique_ptr<RAW_IMAGE> raw(new RAW_IMAGE());
    raw->width = w;
    raw->height = h;
    memcpy(raw->rgb_cam, identity, sizeof raw->rgb_cam);
    return raw;
}

Image copy_of(const PIPE_IMAGE *img)
{
    Image out(pipe_image_new(img->width, img->height));
    memcpy(out->rgb, img->rgb, (size_t)img->width * img->height * 3 * sizeof(float));
    memcpy(out->wb, img->wb, sizeof out->wb);
    return out;
}

/* Largest per-channel difference; infinity for different sizes. */
float max_diff(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    if (!a || !b || a->width != b->width || a->height != b->height) return INFINITY;
    float worst = 0.0f;
    size_t n = (size_t)a->width * a->height * 3;
    for (size_t i = 0; i < n; i++) worst = fmaxf(worst, fabsf(a->rgb[i] - b->rgb[i]));
    return worst;
}

/* A synthetic camera frame (sensor plane, camera matrix) and its base. */
struct Shot {
    Raw raw;
    Image base;
    explicit Shot(int scene, uint32_t w = 96, uint32_t h = 64)
    {
        SENSOR_KIT kit;
        kit.scene = scene;
        kit.width = w;
        kit.height = h;
        raw.reset(sensor_kit_make(&kit, nullptr));
        if (!raw) return;
        for (float &f : raw->noise_floor) f = 0.0f; /* no noise toe */
        base.reset(develop_base(raw.get(), PIPE_DEVELOP_FULL, PIPE_DEMOSAIC_BILINEAR, nullptr, nullptr));
    }
};

/* A scene with texture, colour and a bright edge bordered by purple. */
PIPE_IMAGE *fringed_scene(uint32_t w, uint32_t h)
{
    return stage_test::make(w, h, [](uint32_t x, uint32_t y, float *p) {
        float fx = (float)x, fy = (float)y;
        p[0] = 0.05f + 0.004f * fx;
        p[1] = 0.06f + 0.003f * fy;
        p[2] = 0.08f;
        if (x >= 24) p[0] = p[1] = p[2] = 0.95f;
        if (x == 22 || x == 23) {
            p[0] = 0.35f;
            p[1] = 0.08f;
            p[2] = 0.45f;
        }
    });
}

// ---- every stage setting changes the picture ----

TEST(DevelopWiring, EveryStageSettingDevelopsAndShows)
{
    struct Case {
        const char *what;
        std::function<void(EDIT_PARAMS *)> set;
        float change = 0.01f; /* largest channel change at least */
    } cases[] = {
        {"stretch", [](EDIT_PARAMS *e) { e->stretch_amount = 10; }},
        {"vignetting", [](EDIT_PARAMS *e) { e->vignetting = 20; }},
        {"lens vignetting", [](EDIT_PARAMS *e) { e->lens.vignetting[0] = -0.3f; }},
        {"rotation", [](EDIT_PARAMS *e) { e->rotation = 1; }},
        {"distortion", [](EDIT_PARAMS *e) { e->distortion = 5; }},
        {"crop", [](EDIT_PARAMS *e) { e->crop = {0.1f, 0.1f, 0.5f, 0.5f}; }},
        /* the blob has little fringe: a small but certain change */
        {"defringe", [](EDIT_PARAMS *e) { e->defringe_purple = 30; }, 1e-4f},
        {"highlight mode 2", [](EDIT_PARAMS *e) { e->highlight_mode = 2; }},
    };
    Shot shot(KIT_BLOB, 64, 48);
    ASSERT_TRUE(shot.base);
    Image plain(pipe_develop_edit(shot.raw.get(), shot.base.get(), default_edit().get(), nullptr));
    ASSERT_TRUE(plain);
    for (const Case &c : cases) {
        auto e = default_edit();
        c.set(e.get());
        LogCapture log;
        int status = -1;
        Image got(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), &status));
        ASSERT_TRUE(got) << c.what << ": " << log.text();
        EXPECT_EQ(status, 0) << c.what;
        /* a different size, or pixels visibly changed */
        EXPECT_GT(max_diff(got.get(), plain.get()), c.change) << c.what;
    }
}

// ---- the values the develop hands from stage to stage ----

/* Camera RGB to the working space: rows sum to 1 (white stays white), and
 * the matrix is not symmetric, so its rows and its columns give different
 * luminance weights. */
const float kAsymmetric[3][4] = {{1.6f, -0.4f, -0.2f, 0}, {-0.2f, 1.5f, -0.3f, 0}, {0.05f, -0.5f, 1.45f, 0}};

/* A noisy frame of the 24 patches through that matrix, and its base. */
struct NoisyShot {
    Raw raw;
    Image base;
    explicit NoisyShot(float noise_floor)
    {
        SENSOR_KIT kit;
        kit.scene = KIT_PATCHES;
        kit.width = 192;
        kit.height = 128;
        kit.exposure = 0.5f;
        kit.noise_sigma = 40.0f;
        kit.shot_noise = 0.5f;
        kit.seed = 7;
        raw.reset(sensor_kit_make(&kit, nullptr));
        if (!raw) return;
        memcpy(raw->rgb_cam, kAsymmetric, sizeof raw->rgb_cam);
        for (float &f : raw->noise_floor) f = noise_floor;
        base.reset(develop_base(raw.get(), PIPE_DEVELOP_FULL, PIPE_DEMOSAIC_BILINEAR, nullptr, nullptr));
    }
};

/* Mean standard deviation of R - G and B - G over the inner halves of the
 * four darker grey patches (row 4 of the chart, columns 2 to 5). */
double grey_chroma_noise(const PIPE_IMAGE *img)
{
    double total = 0;
    for (uint32_t col = 2; col < 6; col++) {
        uint32_t x0 = img->width * col / 6, x1 = img->width * (col + 1) / 6;
        uint32_t y0 = img->height * 3 / 4, y1 = img->height;
        uint32_t qx = (x1 - x0) / 4, qy = (y1 - y0) / 4;
        for (int k = 0; k < 3; k += 2) {
            double sum = 0, sq = 0;
            size_t n = 0;
            for (uint32_t y = y0 + qy; y < y1 - qy; y++)
                for (uint32_t x = x0 + qx; x < x1 - qx; x++) {
                    const float *p = img->rgb + ((size_t)y * img->width + x) * 3;
                    double d = (double)p[k] - p[1];
                    sum += d;
                    sq += d * d;
                    n++;
                }
            double mean = sum / n;
            total += sqrt(fmax(sq / n - mean * mean, 0.0));
        }
    }
    return total / 8;
}

TEST(DevelopWiring, HandOverValuesShowOnANoisyFrame)
{
    struct Case {
        const char *what;
        float noise_floor;                      /* of the frame developed */
        float toe_scale;                        /* of its camera profile; 0 none */
        std::function<void(EDIT_PARAMS *)> set; /* the edit */
        std::function<void(NoisyShot &, const EDIT_PARAMS *, const PIPE_IMAGE *)> check;
    } cases[] = {
        /* the tone equaliser reads camera values, so its luminance weights
         * are the working space's luminance row times the camera matrix:
         * w_j = 0.2126 M[0][j] + 0.7152 M[1][j] + 0.0722 M[2][j] */
        {"tone equaliser weights from the camera matrix", 0.0f, 0.0f,
         [](EDIT_PARAMS *e) {
             const float eq[9] = {0.6f, 0.5f, 0.4f, 0.2f, 0.0f, -0.2f, -0.4f, -0.5f, -0.6f};
             memcpy(e->toneeq, eq, sizeof eq);
         },
         [](NoisyShot &shot, const EDIT_PARAMS *e, const PIPE_IMAGE *got) {
             float w[3];
             for (int j = 0; j < 3; j++)
                 w[j] = 0.2126f * kAsymmetric[0][j] + 0.7152f * kAsymmetric[1][j] + 0.0722f * kAsymmetric[2][j];
             Image hand = copy_of(shot.base.get());
             ASSERT_EQ(st_toneeq_apply(hand.get(), e->toneeq, w), 0);
             EDIT_PARAMS rest = *e;
             memset(rest.toneeq, 0, sizeof rest.toneeq);
             Image want(pipe_develop_edit(shot.raw.get(), hand.get(), &rest, nullptr));
             Image without(pipe_develop_edit(shot.raw.get(), shot.base.get(), &rest, nullptr));
             ASSERT_TRUE(want && without);
             EXPECT_LT(max_diff(got, want.get()), 1e-5f);
             EXPECT_GT(max_diff(got, without.get()), 0.05f);
         }},
        /* the chroma blur grows with the noise floor: at 4 times the
         * floor of 0.005 it is 4 times as wide (the toe is kept out of the
         * way: it would darken the noise too) */
        {"chroma noise reduction scaled by the noise floor", 0.02f, 1e-6f,
         [](EDIT_PARAMS *e) {
             e->noise_chroma = 10.0f;
             e->noise_luminance = -1.0f;
         },
         [](NoisyShot &, const EDIT_PARAMS *e, const PIPE_IMAGE *got) {
             NoisyShot quiet(0.005f);
             ASSERT_TRUE(quiet.base);
             Image at_floor(pipe_develop_edit(quiet.raw.get(), quiet.base.get(), e, nullptr));
             EDIT_PARAMS wide = *e;
             wide.noise_chroma = 40.0f;
             Image four_times(pipe_develop_edit(quiet.raw.get(), quiet.base.get(), &wide, nullptr));
             ASSERT_TRUE(at_floor && four_times);
             double noisy = grey_chroma_noise(at_floor.get()), scaled = grey_chroma_noise(got);
             EXPECT_LT(scaled, 0.6 * noisy) << scaled << " against " << noisy;
             EXPECT_NEAR(scaled, grey_chroma_noise(four_times.get()), 0.15 * scaled);
         }},
        /* a black point above the noise threshold carries it to 0: the
         * threshold then never triggers, as if it were far above every
         * pixel, and the toe goes by each pixel's luminance */
        {"a threshold carried to 0 never triggers", 0.02f, 0.0f,
         [](EDIT_PARAMS *e) {
             e->black_point = 0.15f;
             e->noise_chroma = e->noise_luminance = -1.0f;
         },
         [](NoisyShot &shot, const EDIT_PARAMS *e, const PIPE_IMAGE *got) {
             std::vector<float> table(ST_TONE_TABLE_SIZE);
             st_tone_build_table(e, table.data());
             ASSERT_LE(st_tone_lookup(table.data(), st_noise_floor_threshold(shot.raw.get())), 0.0f);
             /* the same toe amount (0.075) with a threshold of 6 */
             NoisyShot far(1.0f);
             ASSERT_TRUE(far.base);
             far.raw->toe_scale = 0.075f / ((1.0f - 0.005f) * 5.0f);
             float a = 0, T = 0, a_far = 0, T_far = 0;
             pipe_toe_params(shot.raw.get(), &a, &T);
             pipe_toe_params(far.raw.get(), &a_far, &T_far);
             ASSERT_NEAR(a_far, a, 1e-6f);
             ASSERT_GT(st_tone_lookup(table.data(), T_far), 4.0f);
             Image want(pipe_develop_edit(far.raw.get(), far.base.get(), e, nullptr));
             ASSERT_TRUE(want);
             EXPECT_LT(max_diff(got, want.get()), 1e-4f);
             /* and the toe did its work: without one the picture differs */
             for (float &f : shot.raw->noise_floor) f = 0.0f;
             Image untoed(pipe_develop_edit(shot.raw.get(), shot.base.get(), e, nullptr));
             ASSERT_TRUE(untoed);
             EXPECT_GT(max_diff(got, untoed.get()), 0.02f);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        NoisyShot shot(c.noise_floor);
        ASSERT_TRUE(shot.base);
        shot.raw->toe_scale = c.toe_scale;
        auto e = default_edit();
        c.set(e.get());
        int status = -1;
        Image got(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), &status));
        ASSERT_TRUE(got);
        EXPECT_EQ(status, 0);
        c.check(shot, e.get(), got.get());
    }
}

// ---- camera ICC profile ----

/* The user's "icc" folder under the test home; the working folder is the
 * test home, so the delivered profiles are looked for in ./data/icc. */
class DevelopIcc : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        char cwd[PATH_MAX];
        ASSERT_TRUE(getcwd(cwd, sizeof cwd));
        old_cwd_ = cwd;
        ASSERT_EQ(chdir(test_home().c_str()), 0);
        camera_icc_set_intent(1, 0);
        ASSERT_EQ(camera_icc_init(), 0);
        folder_ = test_home() + "/.config/veltrano/icc";
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override
    {
        camera_icc_shutdown();
        ASSERT_EQ(chdir(old_cwd_.c_str()), 0);
    }

    /* A linear matrix/shaper input profile with the sRGB primaries, red and
     * green exchanged: camera red becomes working-space green. */
    void write_swapped_profile(const char *name)
    {
        cmsCIExyY white = {0.3127, 0.3290, 1.0};
        cmsCIExyY r = {0.64, 0.33, 1.0}, g = {0.30, 0.60, 1.0}, b = {0.15, 0.06, 1.0};
        cmsCIExyYTRIPLE primaries = {g, r, b};
        cmsToneCurve *linear = cmsBuildGamma(NULL, 1.0);
        cmsToneCurve *curves[3] = {linear, linear, linear};
        cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
        cmsFreeToneCurve(linear);
        cmsSetDeviceClass(p, cmsSigInputClass);
        cmsUInt32Number n = 0;
        ASSERT_TRUE(cmsSaveProfileToMem(p, NULL, &n));
        std::string bytes(n, '\0');
        ASSERT_TRUE(cmsSaveProfileToMem(p, bytes.data(), &n));
        cmsCloseProfile(p);
        ASSERT_TRUE(q_file_write_atomic((folder_ + "/" + name).c_str(), bytes.data(), bytes.size(), 0644));
    }

    std::string folder_;
    std::string old_cwd_;
};

TEST_F(DevelopIcc, ProfileTakesTheCameraMatrixPlace)
{
    write_swapped_profile("swap.icc");
    Shot shot(KIT_PATCHES);
    ASSERT_TRUE(shot.base);
    shot.raw->has_rgb_cam_daylight = 0;
    auto e = default_edit();
    e->mixer[0] = 20.0f; /* R <- G: the mixer still applies, to the identity */
    e->mixer[5] = -10.0f;
    e->exposure = 0.3f;
    Image matrix(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), nullptr));
    ASSERT_TRUE(matrix);

    strcpy(e->dcp_profile, "icc:swap.icc");
    LogCapture log;
    int status = -1;
    Image icc(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), &status));
    ASSERT_TRUE(icc) << log.text();
    EXPECT_EQ(status, 0);
    EXPECT_GT(max_diff(icc.get(), matrix.get()), 0.05f); /* the profile, not the camera matrix */

    /* the same develop through a camera matrix that swaps red and green */
    const float swap[3][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}};
    memcpy(shot.raw->rgb_cam, swap, sizeof swap);
    strcpy(e->dcp_profile, "");
    Image want(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), nullptr));
    ASSERT_TRUE(want);
    EXPECT_LT(max_diff(icc.get(), want.get()), 1e-4f); /* Little CMS float precision */
}

TEST_F(DevelopIcc, ProfileThatCannotBeUsedFallsBackToTheCameraMatrix)
{
    Shot shot(KIT_PATCHES);
    ASSERT_TRUE(shot.base);
    auto e = default_edit();
    Image plain(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), nullptr));
    strcpy(e->dcp_profile, "icc:missing.icc");
    LogCapture log;
    int status = -1;
    Image got(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), &status));
    ASSERT_TRUE(got && plain);
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(log.has_message("camera icc missing.icc cannot be used")) << log.text();
    EXPECT_EQ(max_diff(got.get(), plain.get()), 0.0f);
}

TEST_F(DevelopIcc, PhotographThatIsNotARawIgnoresTheProfile)
{
    write_swapped_profile("swap.icc");
    auto raw = plain_raw(16, 16);
    Image base(stage_test::flat(16, 16, 0.3f, 0.1f, 0.05f));
    auto e = default_edit();
    Image plain(pipe_develop_edit(raw.get(), base.get(), e.get(), nullptr));
    strcpy(e->dcp_profile, "icc:swap.icc");
    Image got(pipe_develop_edit(raw.get(), base.get(), e.get(), nullptr));
    ASSERT_TRUE(got && plain);
    EXPECT_EQ(max_diff(got.get(), plain.get()), 0.0f);
}

// ---- highlight reconstruction ----

TEST(DevelopWiring, HighlightStageUsesClipLevelsTimesTheBaseBalance)
{
    Shot shot(KIT_BLOB);
    ASSERT_TRUE(shot.base);
    shot.base->wb[1] = 2.0f; /* levels scale with the base's balance */
    float levels[3];
    ASSERT_EQ(st_hlrebuild_clip_levels(shot.raw.get(), levels), 0);
    auto e = default_edit();
    e->highlight_mode = 1;
    LogCapture log;
    int status = -1;
    Image got(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), &status));
    ASSERT_TRUE(got);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log.text().find("highlight reconstruction is not available"), std::string::npos);

    /* by hand: the ceiling at the scaled levels, then the develop (the
     * ceiling is idempotent, so the develop's own pass changes nothing) */
    Image hand = copy_of(shot.base.get());
    float scaled[3];
    for (int c = 0; c < 3; c++) scaled[c] = levels[c] * shot.base->wb[c];
    ASSERT_EQ(st_hlrebuild_apply(hand.get(), scaled, 1), 0);
    Image want(pipe_develop_edit(shot.raw.get(), hand.get(), e.get(), nullptr));
    ASSERT_TRUE(want);
    EXPECT_LT(max_diff(got.get(), want.get()), 1e-6f);

    /* unscaled levels would have clipped elsewhere */
    Image unscaled = copy_of(shot.base.get());
    ASSERT_EQ(st_hlrebuild_apply(unscaled.get(), levels, 1), 0);
    Image wrong(pipe_develop_edit(shot.raw.get(), unscaled.get(), e.get(), nullptr));
    ASSERT_TRUE(wrong);
    EXPECT_GT(max_diff(got.get(), wrong.get()), 1e-3f);

    /* the default mode rebuilds instead */
    e->highlight_mode = 0;
    Image rebuilt(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), nullptr));
    ASSERT_TRUE(rebuilt);
    EXPECT_GT(max_diff(got.get(), rebuilt.get()), 1e-3f);
}

TEST(DevelopWiring, HighlightStageFailureFailsTheDevelopAndNoLevelsSkipIt)
{
    Shot shot(KIT_BLOB, 64, 48);
    ASSERT_TRUE(shot.base);
    auto e = default_edit();
    e->highlight_mode = 3;
    {
        LogCapture log;
        int status = 0;
        EXPECT_EQ(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), &status), nullptr);
        EXPECT_EQ(status, -1);
        EXPECT_TRUE(log.has_message("highlight reconstruction mode 3 is not known")) << log.text();
    }
    /* an image that is not a RAW has no clip levels: the stage is skipped */
    auto raw = plain_raw(32, 32);
    Image base(stage_test::flat(32, 32, 3.0f, 0.5f, 2.0f));
    LogCapture log;
    int status = -1;
    Image got(pipe_develop_edit(raw.get(), base.get(), e.get(), &status));
    EXPECT_TRUE(got);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(log.text().find("highlight"), std::string::npos) << log.text();
}

// ---- astro stretch and lens vignetting ----

TEST(DevelopWiring, StretchRunsOnTheLinearCopyBeforeTheEditPass)
{
    auto raw = plain_raw(96, 64);
    Image base(stage_test::make(96, 64, [](uint32_t x, uint32_t y, float *p) {
        float sky = 0.02f + 0.0002f * (float)x + 0.0001f * (float)y; /* a gradient */
        float dx = (float)x - 50.0f, dy = (float)y - 30.0f;
        float star = 0.3f * expf(-(dx * dx + dy * dy) / 8.0f);
        p[0] = sky + star;
        p[1] = sky * 1.1f + star;
        p[2] = sky * 0.9f + star;
    }));
    auto e = default_edit();
    e->stretch_gradient = 1.0f;
    e->stretch_amount = 40.0f;
    e->stretch_black[0] = e->stretch_black[1] = e->stretch_black[2] = 0.01f;
    e->highlight_recovery = 50.0f; /* a non-linear tone table after the stretch */
    int status = -1;
    Image got(pipe_develop_edit(raw.get(), base.get(), e.get(), &status));
    ASSERT_TRUE(got);
    EXPECT_EQ(status, 0);

    Image hand = copy_of(base.get());
    ASSERT_EQ(st_stretch_apply(hand.get(), e.get()), 0);
    auto rest = default_edit();
    rest->highlight_recovery = 50.0f;
    Image want(pipe_develop_edit(raw.get(), hand.get(), rest.get(), nullptr));
    Image without(pipe_develop_edit(raw.get(), base.get(), rest.get(), nullptr));
    ASSERT_TRUE(want && without);
    EXPECT_LT(max_diff(got.get(), want.get()), 1e-6f);
    EXPECT_GT(max_diff(got.get(), without.get()), 0.05f);
}

TEST(DevelopWiring, VignettingRunsAfterWhiteBalanceBeforeTheToneTable)
{
    auto raw = plain_raw(64, 48);
    Image base(stage_test::make(64, 48, [](uint32_t x, uint32_t y, float *p) {
        p[0] = 0.2f + 0.004f * (float)x;
        p[1] = 0.3f + 0.003f * (float)y;
        p[2] = 0.25f;
    }));
    base->wb[0] = 2.0f; /* white-balance factors 0.5, 1, 1 */
    auto e = default_edit();
    e->vignetting = 60.0f;
    e->lens.vignetting[0] = -0.2f;
    e->highlight_recovery = 80.0f; /* non-linear: the gain must come before it */
    e->exposure = 0.7f;
    Image got(pipe_develop_edit(raw.get(), base.get(), e.get(), nullptr));
    ASSERT_TRUE(got);

    Image hand = copy_of(base.get());
    ASSERT_EQ(st_lens_vignetting(hand.get(), e.get()), 0); /* a gain per pixel: commutes with the balance */
    auto rest = default_edit();
    rest->highlight_recovery = 80.0f;
    rest->exposure = 0.7f;
    Image want(pipe_develop_edit(raw.get(), hand.get(), rest.get(), nullptr));
    Image without(pipe_develop_edit(raw.get(), base.get(), rest.get(), nullptr));
    ASSERT_TRUE(want && without);
    EXPECT_LT(max_diff(got.get(), want.get()), 1e-5f);
    EXPECT_GT(fabsf(at(got.get(), 0, 0)[1] - at(without.get(), 0, 0)[1]), 0.01f); /* the corner changed */
}

// ---- geometry and defringe ----

TEST(DevelopWiring, GeometryWarpsTheMappedImage)
{
    struct Case {
        const char *what;
        int flip;
        std::function<void(EDIT_PARAMS *)> set;
        int warps;     /* 0: the develop keeps the image */
        uint32_t w, h; /* expected size, 0 0: not checked */
    } cases[] = {
        {"rotation", 0, [](EDIT_PARAMS *e) { e->rotation = 1; }, 1, 40, 64},
        {"decoder turn", 6, [](EDIT_PARAMS *) {}, 1, 40, 64},
        {"turn undone", 6, [](EDIT_PARAMS *e) { e->rotation = 3; }, 0, 64, 40},
        {"full crop", 0, [](EDIT_PARAMS *e) { e->crop = {0.0f, 0.0f, 1.0f, 1.0f}; }, 0, 64, 40},
        {"flip", 0, [](EDIT_PARAMS *e) { e->flip_horizontal = 1; }, 1, 64, 40},
        {"crop", 0, [](EDIT_PARAMS *e) { e->crop = {0.25f, 0.0f, 0.5f, 1.0f}; }, 1, 0, 0},
        {"straighten", 0, [](EDIT_PARAMS *e) { e->straighten = 5.0f; }, 1, 0, 0},
        {"perspective", 0, [](EDIT_PARAMS *e) { e->perspective_vertical = 20.0f; }, 1, 0, 0},
        {"distortion", 0, [](EDIT_PARAMS *e) { e->distortion = 30.0f; }, 1, 0, 0},
        {"aberration", 0, [](EDIT_PARAMS *e) { e->ca_red = 20.0f; }, 1, 0, 0},
    };
    Image base(fringed_scene(64, 40));
    base->wb[0] = 1.5f;
    for (const Case &c : cases) {
        auto raw = plain_raw(64, 40);
        auto e = default_edit();
        c.set(e.get());
        raw->flip = c.flip;
        int status = -1;
        Image got(pipe_develop_edit(raw.get(), base.get(), e.get(), &status));
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(status, 0) << c.what;
        if (c.w) {
            EXPECT_EQ(got->width, c.w) << c.what;
            EXPECT_EQ(got->height, c.h) << c.what;
        }
        raw->flip = 0;
        Image flat(pipe_develop_edit(raw.get(), base.get(), default_edit().get(), nullptr));
        ASSERT_TRUE(flat);
        if (!c.warps) { /* the image and the base's balance stay */
            EXPECT_EQ(got->wb[0], 1.5f) << c.what;
            EXPECT_EQ(max_diff(got.get(), flat.get()), 0.0f) << c.what;
            continue;
        }
        EXPECT_EQ(got->wb[0], 1.0f) << c.what;
        /* by hand: the develop without the warp, then the warp */
        Image want(st_geometry_warp(flat.get(), e.get(), c.flip));
        ASSERT_TRUE(want);
        EXPECT_EQ(max_diff(got.get(), want.get()), 0.0f) << c.what;
    }
}

TEST(DevelopWiring, DefringeRunsAfterTheGeometry)
{
    auto raw = plain_raw(64, 40);
    Image base(fringed_scene(64, 40));
    auto e = default_edit();
    e->defringe_purple = 80.0f;
    e->defringe_core = 50.0f;
    e->straighten = 3.0f;
    LogCapture log;
    int status = -1;
    Image got(pipe_develop_edit(raw.get(), base.get(), e.get(), &status));
    ASSERT_TRUE(got);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(log.has_message("defringe skipped"));

    Image flat(pipe_develop_edit(raw.get(), base.get(), default_edit().get(), nullptr));
    ASSERT_TRUE(flat);
    Image warped(st_geometry_warp(flat.get(), e.get(), 0));
    ASSERT_TRUE(warped);
    Image want = copy_of(warped.get());
    ASSERT_EQ(st_defringe_apply(want.get(), 0.8f, 0.0f, 0.5f), 0);
    EXPECT_EQ(max_diff(got.get(), want.get()), 0.0f);
    EXPECT_GT(max_diff(got.get(), warped.get()), 0.01f); /* the fringe was treated */
}

} // namespace
