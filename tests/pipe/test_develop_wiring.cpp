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

const char *const kNotInBuild = "not available in this build";

// ---- settings the develop used to refuse ----

TEST(DevelopWiring, EveryStageSettingDevelops)
{
    struct Case {
        const char *what;
        std::function<void(EDIT_PARAMS *)> set;
    } cases[] = {
        {"stretch", [](EDIT_PARAMS *e) { e->stretch_amount = 10; }},
        {"vignetting", [](EDIT_PARAMS *e) { e->vignetting = 20; }},
        {"lens vignetting", [](EDIT_PARAMS *e) { e->lens.vignetting[0] = -0.3f; }},
        {"rotation", [](EDIT_PARAMS *e) { e->rotation = 1; }},
        {"distortion", [](EDIT_PARAMS *e) { e->distortion = 5; }},
        {"crop", [](EDIT_PARAMS *e) { e->crop = {0.1f, 0.1f, 0.5f, 0.5f}; }},
        {"defringe", [](EDIT_PARAMS *e) { e->defringe_purple = 30; }},
        {"highlight mode 2", [](EDIT_PARAMS *e) { e->highlight_mode = 2; }},
    };
    Shot shot(KIT_BLOB, 64, 48);
    ASSERT_TRUE(shot.base);
    for (const Case &c : cases) {
        auto e = default_edit();
        c.set(e.get());
        LogCapture log;
        int status = -1;
        Image got(pipe_develop_edit(shot.raw.get(), shot.base.get(), e.get(), &status));
        EXPECT_TRUE(got) << c.what << ": " << log.text();
        EXPECT_EQ(status, 0) << c.what;
        EXPECT_EQ(log.text().find(kNotInBuild), std::string::npos) << c.what << ": " << log.text();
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
    EXPECT_EQ(log.text().find(kNotInBuild), std::string::npos) << log.text();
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
