/* The base develop: full size with each demosaic, half size, binned, the
 * white-balance override, the timing line, refusals and stage failures,
 * and the pipeline's version and highlight-levels switch. */
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "edit/edit_params.h"
#include "pipe/pipe_demosaic.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_sensor.h"
#include "q_parallel.h"
#include "sensor_kit.h"
#include "test_support.h"

namespace {

// Runs the black-level and white-balance stages by hand, so a test can pass the plane straight to
// one demosaic and compare the result with the full develop. The checks are EXPECT because gtest's
// ASSERT macros need a function that returns void.
std::vector<float> sensor_plane(const RAW_IMAGE *raw, const float *override = nullptr)
{
    std::vector<float> plane((size_t)raw->width * raw->height);
    EXPECT_EQ(st_blacklevel_apply(raw, plane.data()), 0);
    EXPECT_EQ(st_whitebalance_apply(raw, plane.data(), override), 0);
    return plane;
}

// Compares bytes, not values within a tolerance, so a difference in the last bit of one float
// counts. A null on either side gives false, which makes a failed develop fail the test instead of
// crashing it. The sizes are compared first because memcmp takes its length from a alone. The wb
// factors are not compared.
bool same_pixels(const PIPE_IMAGE *a, const PIPE_IMAGE *b)
{
    return a && b && a->width == b->width && a->height == b->height &&
           memcmp(a->rgb, b->rgb, (size_t)a->width * a->height * 3 * sizeof(float)) == 0;
}

/* True when the log holds the timing line with this description. */
bool has_timing(LogCapture &log, const std::string &size, const std::string &what)
{
    // Both strings go into the pattern unescaped, so callers must pass text without regex
    // metacharacters. The time varies from run to run, so any digits match.
    std::regex line("developed " + size + " \\(" + what + "\\) in [0-9]+ ms");
    return std::regex_search(log.text(), line);
}

/* A flat RGGB record of w x h counts (second green index 3). */
RAW_IMAGE *flat_raw(uint32_t w, uint32_t h, uint16_t count)
{
    // Fields not set below stay zero from calloc. The caller owns the record and releases it with
    // raw_image_free.
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    raw->width = w;
    raw->height = h;
    raw->filters = 0xB4B4B4B4u;
    // One letter per colour index, so index 3 reads as green like index 1. Five bytes include the
    // terminator.
    memcpy(raw->cfa_letters, "RGBG", 5);
    for (int c = 0; c < 4; c++) raw->black[c] = 512.0f;
    raw->white = 16383.0f;
    // Red, green, blue, second green. With the levels above, a count of 3000 is 2488 / 15871 =
    // 0.1568 after the black level, so red becomes 0.3135 and blue 0.2351.
    const float mul[4] = {2.0f, 1.0f, 1.5f, 1.0f};
    memcpy(raw->cam_mul, mul, sizeof(mul));
    raw->bayer = (uint16_t *)calloc((size_t)w * h, sizeof(uint16_t));
    for (size_t i = 0; i < (size_t)w * h; i++) raw->bayer[i] = count;
    return raw;
}

} // namespace

// ---- full and half size ----

TEST(DevelopBase, FullSizeRunsTheChosenDemosaicAndNamesItInTheTimingLine)
{
    SENSOR_KIT kit;
    kit.noise_sigma = 10.0f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    std::vector<float> p = sensor_plane(raw);
    typedef int (*FULL)(const RAW_IMAGE *, const float *, PIPE_IMAGE *);
    /* Unknown codes (7, -1) fall back to bilinear. */
    struct Case {
        int code;
        FULL fn;
        const char *name;
        const char *warning;
    } cases[] = {
        {0, st_demosaic_bilinear, "bilinear", nullptr},
        {1, st_demosaic_rcd, "RCD", nullptr},
        {2, st_demosaic_amaze, "AMaZE", nullptr},
        {7, st_demosaic_bilinear, "bilinear", "unknown demosaic 7, using bilinear"},
        {-1, st_demosaic_bilinear, "bilinear", "unknown demosaic -1, using bilinear"},
    };
    for (const Case &c : cases) {
        PIPE_IMAGE *want = pipe_image_new(raw->width, raw->height);
        // The expected image comes from calling the demosaic itself on the hand-made plane, so a
        // step that develop_base added, dropped or reordered would show as different pixels.
        ASSERT_EQ(c.fn(raw, p.data(), want), 0);
        LogCapture log;
        // 5 is neither the success value 0 nor the failure value -1, so the check below also
        // proves that the call wrote the status.
        int status = 5;
        PIPE_IMAGE *got = develop_base(raw, PIPE_DEVELOP_FULL, c.code, nullptr, &status);
        ASSERT_NE(got, nullptr) << c.code;
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(same_pixels(got, want)) << c.code;
        // A factor of 1 records that no override was applied; the as-shot balance is not stored
        // here.
        EXPECT_EQ(got->wb[0], 1.0f);
        EXPECT_TRUE(has_timing(log, "256x192", std::string("full, ") + c.name + " demosaic")) << log.text();
        if (c.warning) EXPECT_TRUE(log.has_message(c.warning)) << log.text();
        else EXPECT_EQ(log.text().find("unknown demosaic"), std::string::npos);
        pipe_image_free(&got);
        pipe_image_free(&want);
    }
    // The variant without an override must give the same pixels as RCD called directly, and must
    // accept a null status.
    PIPE_IMAGE *got = pipe_develop_base_demosaic(raw, 1, 1, nullptr);
    PIPE_IMAGE *want = pipe_image_new(raw->width, raw->height);
    st_demosaic_rcd(raw, p.data(), want);
    EXPECT_TRUE(same_pixels(got, want));
    pipe_image_free(&got);
    pipe_image_free(&want);
    raw_image_free(&raw);
}

TEST(DevelopBase, AnyOtherModeIsHalfSize)
{
    SENSOR_KIT kit;
    kit.width = 257; /* odd: the last column is dropped */
    kit.height = 193;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    std::vector<float> p = sensor_plane(raw);
    // Halving rounds down: 257 / 2 = 128 and 193 / 2 = 96.
    PIPE_IMAGE *want = pipe_image_new(128, 96);
    ASSERT_EQ(st_demosaic_half(raw, p.data(), want), 0);
    // The other tests get full size with mode 1; these values show that an unknown mode means half
    // size and not an error.
    for (int mode : {0, 2, -1}) {
        LogCapture log;
        int status = 5;
        PIPE_IMAGE *got = pipe_develop_base(raw, mode, &status);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(status, 0);
        EXPECT_TRUE(same_pixels(got, want)) << mode;
        EXPECT_TRUE(has_timing(log, "128x96", "preview")) << log.text();
        // The scale is the ratio of real widths, about 0.498, and not a fixed 0.5, because the
        // dropped column still counts in the sensor width.
        EXPECT_FLOAT_EQ(pipe_develop_scale(raw, got), 128.0f / 257.0f);
        pipe_image_free(&got);
    }
    pipe_image_free(&want);
    raw_image_free(&raw);
}

TEST(DevelopBase, DevelopedKitMatchesItsGroundTruth)
{
    SENSOR_KIT kit;
    kit.width = 420;
    kit.height = 300;
    SENSOR_KIT_TRUTH truth;
    RAW_IMAGE *raw = sensor_kit_make(&kit, &truth);
    PIPE_IMAGE *bil = develop_base(raw, 1, 0, nullptr, nullptr);
    PIPE_IMAGE *rcd = develop_base(raw, 1, 1, nullptr, nullptr);
    double p_bil = sensor_kit_psnr(bil, truth.scene, 10, 1.0f);
    double p_rcd = sensor_kit_psnr(rcd, truth.scene, 10, 1.0f);
    EXPECT_GT(p_bil, 25.0);
    // 2 dB of PSNR means that the mean squared error of RCD is at most about 0.63 of the bilinear
    // one.
    EXPECT_GT(p_rcd, p_bil + 2.0);
    pipe_image_free(&bil);
    pipe_image_free(&rcd);
    raw_image_free(&raw);
}

TEST(DevelopBase, NothingToDevelopAndOverTheLimit)
{
    RAW_IMAGE *raw = flat_raw(1, 1, 1000);
    {
        LogCapture log;
        int status = 5;
        // Half of a 1 pixel side rounds down to 0, so the half-size result would have no pixels.
        // The message gives the sensor size, not the result's.
        EXPECT_EQ(develop_base(raw, 0, 0, nullptr, &status), nullptr);
        EXPECT_EQ(status, -1);
        EXPECT_TRUE(log.has_message("nothing to develop, the image is 1x1")) << log.text();
    }
    /* Full size of a 1 x 1 sensor is a 1 x 1 image: red only. */
    PIPE_IMAGE *one = develop_base(raw, 1, 1, nullptr, nullptr);
    ASSERT_NE(one, nullptr);
    // 488 / 15871 * 2 = 0.0615. The one site is red, so green has no sample to interpolate from
    // and stays 0.
    EXPECT_NEAR(one->rgb[0], (1000 - 512) / (16383.0 - 512.0) * 2.0, 1e-6);
    EXPECT_EQ(one->rgb[1], 0.0f);
    pipe_image_free(&one);
    /* The limit is checked before anything is read or allocated. */
    raw->width = 20000;
    raw->height = 20000;
    {
        LogCapture log;
        // Only the recorded size has grown; the plane still holds a single count, so a stage that
        // ran here would read past its end.
        EXPECT_EQ(develop_base(raw, 1, 0, nullptr, nullptr), nullptr);
        // 20000 * 20000 * 3 floats * 4 bytes. The product needs 64 bits: in 32 it would wrap to
        // 505032704 and pass the limit.
        EXPECT_TRUE(log.has_message("a 20000x20000 result needs 4800000000 bytes, over the 1610612736 byte limit"))
            << log.text();
    }
    // Back to a size that develops, so the refusals below come from the null pointers and not from
    // the limit.
    raw->width = raw->height = 1;
    LogCapture log;
    EXPECT_EQ(develop_base(nullptr, 1, 0, nullptr, nullptr), nullptr);
    free(raw->bayer);
    // The plane was freed by hand, so the pointer must be cleared before raw_image_free sees the
    // record.
    raw->bayer = nullptr;
    EXPECT_EQ(develop_base(raw, 1, 0, nullptr, nullptr), nullptr);
    EXPECT_NE(log.text().find("if( !(raw->bayer) ) assert"), std::string::npos) << log.text();
    raw_image_free(&raw);
}

TEST(DevelopBase, StageFailuresAreNamed)
{
    struct Case {
        const char *what;
        const char *message;
    } cases[] = {
        {"black", "black level stage failed"},
        {"balance", "white balance stage failed"},
        {"letters", "demosaic stage failed"},
    };
    for (const Case &c : cases) {
        // Both sizes must name the same stage, so each fault is tried at half and full size.
        for (int mode : {0, 1}) {
            RAW_IMAGE *raw = flat_raw(8, 8, 1000);
            if (!strcmp(c.what, "black")) {
                // Leaves 10 counts between black and white in one channel, too narrow a range for
                // the black level stage.
                raw->black[1] = 4000.0f;
                raw->white = 4010.0f;
            } else if (!strcmp(c.what, "balance")) {
                // The black level is still valid, so the develop gets as far as the balance before
                // it fails.
                raw->cam_mul[1] = 0.0f;
            } else {
                // These letters pass the first two stages and are refused only by the demosaic.
                memcpy(raw->cfa_letters, "CMYG", 5);
            }
            LogCapture log;
            int status = 5;
            EXPECT_EQ(develop_base(raw, mode, 1, nullptr, &status), nullptr);
            EXPECT_EQ(status, -1);
            EXPECT_TRUE(log.has_message(c.message)) << c.what << "\n" << log.text();
            // The timing line belongs to a finished develop and must not appear after a failure.
            EXPECT_EQ(log.text().find("developed "), std::string::npos);
            raw_image_free(&raw);
        }
    }
}

// ---- white-balance override ----

TEST(DevelopBase, OverrideMultipliesTheAsShotBalanceAndIsRecorded)
{
    SENSOR_KIT kit;
    kit.width = 64;
    kit.height = 48;
    kit.scene = KIT_FLAT;
    kit.flat[0] = 0.2f;
    kit.flat[1] = 0.3f;
    kit.flat[2] = 0.4f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    const float override[3] = {1.25f, 1.0f, 0.75f};
    for (int mode : {0, 1}) {
        PIPE_IMAGE *img = develop_base(raw, mode, 0, override, nullptr);
        ASSERT_NE(img, nullptr);
        // wb holds the override alone, without the camera multipliers, and is copied exactly.
        for (int c = 0; c < 3; c++) EXPECT_EQ(img->wb[c], override[c]);
        // Pixel (10, 10) lies inside both the 32x24 and the 64x48 result, away from the borders.
        const float *p = img->rgb + ((size_t)10 * img->width + 10) * 3;
        // The as-shot balance brings the flat scene back to 0.2, 0.3, 0.4; the override then makes
        // it 0.25, 0.3, 0.3.
        EXPECT_NEAR(p[0], 0.2f * 1.25f, 2e-4);
        EXPECT_NEAR(p[1], 0.3f, 2e-4);
        EXPECT_NEAR(p[2], 0.4f * 0.75f, 2e-4);
        pipe_image_free(&img);
    }
    raw_image_free(&raw);
}

TEST(DevelopBase, EditOverrideFollowsTemperatureAndTint)
{
    SENSOR_KIT kit;
    kit.width = 32;
    kit.height = 32;
    kit.scene = KIT_FLAT;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    float out[3] = {0, 0, 0};
    // A fresh edit asks for no change, so the factors must be exactly 1 and not merely close.
    EXPECT_EQ(pipe_develop_wb_override(raw, &edit, out), 0);
    EXPECT_EQ(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);
    EXPECT_EQ(out[2], 1.0f);
    PIPE_IMAGE *img = pipe_develop_base_for_edit(raw, 1, 0, &edit, nullptr);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->wb[0], 1.0f);
    EXPECT_EQ(img->wb[2], 1.0f);
    pipe_image_free(&img);

    /* Only a tint: the as-shot temperature stays, and a tint scales red
     * and blue alike. */
    edit.tint = 40.0f;
    ASSERT_EQ(pipe_develop_wb_override(raw, &edit, out), 0);
    EXPECT_NEAR(out[0], out[2], 1e-4);
    EXPECT_NE(out[0], 1.0f);
    EXPECT_EQ(out[1], 1.0f);

    /* A lower temperature says the light was warmer than the camera
     * thought: blue gains against red... */
    WB_CAMERA cam;
    wb_camera_init(&raw->cam_xyz[0][0], raw->cam_mul, &cam);
    float shot[2];
    // Finds the temperature that the camera's own gains stand for. The edit below is set relative
    // to it, so the test does not depend on the kit's multipliers.
    ASSERT_EQ(wb_gains_to_temperature(&cam, cam.gains, shot), 0);
    // The tint is cleared first, so the shift in the blue to red ratio comes from the temperature
    // alone.
    edit.tint = 0.0f;
    edit.temperature = shot[0] * 0.7f;
    ASSERT_EQ(pipe_develop_wb_override(raw, &edit, out), 0);
    EXPECT_GT(out[2] / out[0], 1.05f);
    /* ...and the override reaches the result. */
    img = pipe_develop_base_for_edit(raw, 1, 0, &edit, nullptr);
    ASSERT_NE(img, nullptr);
    for (int c = 0; c < 3; c++) EXPECT_EQ(img->wb[c], out[c]);
    pipe_image_free(&img);
    img = pipe_develop_base_for_edit(raw, 1, 0, nullptr, nullptr); /* no edit: no override */
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->wb[2], 1.0f);
    pipe_image_free(&img);
    raw_image_free(&raw);
}

// ---- binned ----

TEST(DevelopBinned, FactorFromTheTarget)
{
    struct Case {
        uint32_t w, h, target;
        // The factor counts 2 x 2 sensor blocks, so sizes start from the halved sensor and round
        // down. In the first row 3000 / 11 = 272 would exceed 256, so 12 is the smallest factor
        // that fits, and 2000 / 12 = 166. In the last row 150 / 65 = 2 and 100 / 65 = 1: the
        // result may stay larger than the target.
        uint32_t factor, out_w, out_h;
    } cases[] = {
        {6000, 4000, 256, 12, 250, 166}, /* 3000 / 12 = 250 */
        {4000, 6000, 3000, 1, 2000, 3000},
        {1000, 10, 2, 1, 500, 5},        /* factor 64 wanted, but the short side is under 128 */
        {300, 200, 1, 65, 2, 1},         /* 150 / 64 is still over 1 */
    };
    for (const Case &c : cases) {
        RAW_IMAGE *raw = flat_raw(c.w, c.h, 3000);
        LogCapture log;
        int status = 5;
        PIPE_IMAGE *img = pipe_develop_binned(raw, c.target, &status);
        ASSERT_NE(img, nullptr) << c.w << "x" << c.h;
        EXPECT_EQ(status, 0);
        EXPECT_EQ(img->width, c.out_w);
        EXPECT_EQ(img->height, c.out_h);
        char line[96];
        snprintf(line, sizeof(line), "%ux%u", c.out_w, c.out_h);
        EXPECT_TRUE(has_timing(log, line, "binned by " + std::to_string(c.factor))) << log.text();
        // A flat frame keeps its value whatever the factor, so one pixel checks the averaging:
        // about 0.3135, 0.1568 and 0.2351.
        const float v = (3000 - 512) / (16383.0f - 512.0f);
        /* Float sums over up to 130 x 130 sites: a relative 2e-4. */
        EXPECT_NEAR(img->rgb[0], v * 2.0f, 2e-4 * v);
        EXPECT_NEAR(img->rgb[1], v, 2e-4 * v);
        EXPECT_NEAR(img->rgb[2], v * 1.5f, 2e-4 * v);
        pipe_image_free(&img);
        raw_image_free(&raw);
    }
}

TEST(DevelopBinned, Failures)
{
    RAW_IMAGE *raw = flat_raw(64, 64, 3000);
    int status = 5;
    EXPECT_EQ(pipe_develop_binned(raw, 0, &status), nullptr);
    EXPECT_EQ(status, -1);
    // Reset before the next call, or the -1 left by the last one would pass for a new result.
    status = 5;
    EXPECT_EQ(pipe_develop_binned(nullptr, 10, &status), nullptr);
    EXPECT_EQ(status, -1);
    memcpy(raw->cfa_letters, "CMYG", 5);
    LogCapture log;
    status = 5;
    EXPECT_EQ(pipe_develop_binned(raw, 10, &status), nullptr);
    EXPECT_EQ(status, -1);
    // The binned path has its own message, different from the demosaic message of develop_base.
    EXPECT_TRUE(log.has_message("binned demosaic failed")) << log.text();
    raw_image_free(&raw);
    // One column halves to zero blocks, so there is no pixel to make even though the height is
    // enough.
    raw = flat_raw(1, 9, 3000); /* nothing to bin */
    EXPECT_EQ(pipe_develop_binned(raw, 10, &status), nullptr);
    EXPECT_EQ(status, -1);
    raw_image_free(&raw);
}

// ---- process-wide facts ----

TEST(DevelopBase, VersionFollowsTheHighlightSwitch)
{
    EXPECT_EQ(pipe_version(), 28u);
    pipe_set_highlight_levels(0);
    // 28 is 0x1C; switching the highlight levels off sets the top bit, so the two kinds of result
    // never share a version.
    EXPECT_EQ(pipe_version(), 0x8000001Cu);
    // Any non-zero value means on. This also puts the process-wide switch back for the tests that
    // follow.
    pipe_set_highlight_levels(5);
    EXPECT_EQ(pipe_version(), 28u);
}

TEST(DevelopBase, NamesAndScale)
{
    EXPECT_STREQ(pipe_demosaic_name(0), "bilinear");
    EXPECT_STREQ(pipe_demosaic_name(1), "RCD");
    EXPECT_STREQ(pipe_demosaic_name(2), "AMaZE");
    EXPECT_STREQ(pipe_demosaic_name(3), "bilinear");
    EXPECT_STREQ(pipe_demosaic_name(-4), "bilinear");

    // A zeroed record on the stack is enough, since the scale needs just the two widths; it owns
    // nothing, so nothing is freed.
    RAW_IMAGE raw_rec;
    memset(&raw_rec, 0, sizeof(raw_rec));
    PIPE_IMAGE img = {};
    raw_rec.width = 6000;
    img.width = 3000;
    EXPECT_FLOAT_EQ(pipe_develop_scale(&raw_rec, &img), 0.5f);
    raw_rec.width = 3000;
    img.width = 4000;
    // 4000 / 3000 would be above 1; the scale is capped there.
    EXPECT_FLOAT_EQ(pipe_develop_scale(&raw_rec, &img), 1.0f);
    raw_rec.width = 0;
    // A zero width must not become a division by zero; like a null argument, it gives 1.
    EXPECT_FLOAT_EQ(pipe_develop_scale(&raw_rec, &img), 1.0f);
    EXPECT_FLOAT_EQ(pipe_develop_scale(nullptr, &img), 1.0f);
    EXPECT_FLOAT_EQ(pipe_develop_scale(&raw_rec, nullptr), 1.0f);
}

TEST(DevelopBase, SamePixelsAtAnyThreadCount)
{
    SENSOR_KIT kit;
    kit.width = 500;
    kit.height = 380;
    kit.noise_sigma = 25.0f;
    RAW_IMAGE *raw = sensor_kit_make(&kit, nullptr);
    for (int mode : {0, 1})
        for (int code : {0, 1}) {
            // The processor count is process-wide, so it is set again before each develop of the
            // pair.
            _q_parallel_set_processors(1);
            PIPE_IMAGE *one = develop_base(raw, mode, code, nullptr, nullptr);
            _q_parallel_set_processors(12);
            PIPE_IMAGE *many = develop_base(raw, mode, code, nullptr, nullptr);
            // Bytes must match, so no pixel may depend on how the rows are shared out among
            // threads, not even through the order of a float sum.
            EXPECT_TRUE(same_pixels(one, many)) << mode << " " << code;
            pipe_image_free(&one);
            pipe_image_free(&many);
        }
    // Drops the forced count of 12, which would otherwise carry over into later tests.
    _q_parallel_set_processors(0);
    raw_image_free(&raw);
}
