/* The automatic measures: Auto exposure's levels from the luminance
 * histogram, the grey-world white balance, and the tone search driven
 * through a develop function that counts its calls and keeps what it was
 * asked for. */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "edit/edit_auto.h"
#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "test_support.h"

namespace {

/* A w x h image whose pixel i (row by row) is colour(i). */
PIPE_IMAGE *image_of(uint32_t w, uint32_t h, const std::function<void(size_t, float *)> &colour)
{
    // The caller owns the image and frees it, unless it hands it on. Pixels are three packed
    // floats.
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (size_t i = 0; i < (size_t)w * h; i++) colour(i, img->rgb + i * 3);
    return img;
}

PIPE_IMAGE *grey_image(uint32_t w, uint32_t h, const std::function<float(size_t)> &value)
{
    return image_of(w, h, [&](size_t i, float *p) { p[0] = p[1] = p[2] = value(i); });
}

// Owns a record on the heap whose bytes all start at zero, and frees it at the end of the scope,
// also when an ASSERT leaves the test early.
struct EditBox {
    EDIT_PARAMS *e;
    EditBox() : e((EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS))) {}
    ~EditBox() { free(e); }
};

// ---- Auto exposure ----

TEST(AutoLevels, BlackAndExposureFromTheHistogram)
{
    // Exposure is log2((1 - black) * 0.92 / (white - black)). For the first ramp, 0.8975 * 0.92 /
    // 0.4941 is about 1.67, or +0.74 EV. The second row holds black at 0.5 although the log still
    // gives the measured 0.6006. In the third the same formula yields about 6.6 EV, which is held
    // to 5.
    const struct {
        const char *what;
        std::function<float(size_t)> luminance; /* of pixel i of 1000 */
        float black, exposure;
        const char *log;
    } rows[] = {
        {"a ramp from 0.1 to 0.6", [](size_t i) { return 0.1f + 0.5f * (float)i / 999.0f; }, 105.0f / 1024,
         (float)log2((1.0 - 105.0 / 1024) * 0.92 / (611.0 / 1024 - 105.0 / 1024)),
         "auto exposure: black 0.1025, exposure +0.74 EV, from 0.1025 to 0.5967"},
        {"a black point above 0.5", [](size_t i) { return i < 500 ? 0.6f : 1.4f; }, 0.5f,
         (float)log2(0.5 * 0.92 / (1433.0 / 1024 - 0.5)),
         "auto exposure: black 0.5000, exposure -0.97 EV, from 0.6006 to 1.3994"},
        {"an exposure past 5 EV", [](size_t i) { return 0.001f + 0.009f * (float)i / 999.0f; }, 1.0f / 1024, 5.0f,
         "auto exposure: black 0.0010, exposure +5.00 EV, from 0.0010 to 0.0107"},
    };
    for (const auto &r : rows) {
        // 100 x 10 gives the 1000 pixels that the rows' functions count on.
        PIPE_IMAGE *img = grey_image(100, 10, r.luminance);
        EditBox edit;
        LogCapture log;
        ASSERT_EQ(edit_auto_levels(img, edit.e), 0) << r.what;
        EXPECT_NEAR(edit.e->black_point, r.black, 1e-5) << r.what;
        EXPECT_NEAR(edit.e->exposure, r.exposure, 1e-4) << r.what;
        EXPECT_TRUE(log.has_message(r.log)) << r.what << "\n" << log.text();
        pipe_image_free(&img);
    }
}

TEST(AutoLevels, AFlatFrameHasNoRange)
{
    PIPE_IMAGE *img = grey_image(40, 30, [](size_t) { return 0.18f; });
    EditBox edit;
    // A value other than zero, so that a refusal that wrote to the edit would show.
    edit.e->exposure = 1.5f;
    LogCapture log;
    EXPECT_EQ(edit_auto_levels(img, edit.e), -1);
    EXPECT_TRUE(log.has_message("auto exposure: the frame has no range to work with")) << log.text();
    EXPECT_EQ(edit.e->exposure, 1.5f);
    EXPECT_EQ(edit.e->black_point, 0.0f);
    EXPECT_EQ(edit_auto_levels(NULL, edit.e), -1);
    EXPECT_EQ(edit_auto_levels(img, NULL), -1);
    pipe_image_free(&img);
}

// ---- white balance ----

class AutoWhite : public ::testing::Test {
protected:
    void SetUp() override { wb_camera_init(NULL, NULL, &camera); }
    // Turns the camera's own gains back into a temperature, the reference the found balances are
    // compared with. It uses EXPECT because ASSERT cannot be used in a function that returns a
    // value.
    float shot_temperature()
    {
        float t[2];
        EXPECT_EQ(wb_gains_to_temperature(&camera, camera.gains, t), 0);
        return t[0];
    }
    WB_CAMERA camera;
};

TEST_F(AutoWhite, AGreyFrameKeepsTheShotsBalance)
{
    // Greys from 0.1 to 0.496. All of them count, hence the 1000 pixels in the log line.
    PIPE_IMAGE *img = grey_image(50, 20, [](size_t i) { return 0.1f + 0.004f * (float)(i % 100); });
    EditBox edit;
    LogCapture log;
    ASSERT_EQ(edit_auto_white(img, &camera, camera.gains, edit.e), 0);
    EXPECT_NEAR(edit.e->temperature, shot_temperature(), 1.0f);
    EXPECT_NEAR(edit.e->tint, 0.0f, 0.5f);
    char line[128];
    // Built from the values found, so it checks that the log agrees with the edit and not one
    // fixed temperature.
    snprintf(line, sizeof line, "auto adjust: white balance %.0f K, tint %.1f, from 1000 pixels", edit.e->temperature,
             edit.e->tint);
    EXPECT_TRUE(log.has_message(line)) << log.text();
    pipe_image_free(&img);
}

TEST_F(AutoWhite, ABlueCastMeansCoolerLight)
{
    /* greys seen blue, and saturated colours that never count */
    PIPE_IMAGE *img = image_of(100, 10, [](size_t i, float *p) {
        // Every fourth pixel is a strong red. If these 250 counted, they would pull the average
        // away from the blue cast of the others.
        if (i % 4 == 3) {
            p[0] = 0.8f, p[1] = 0.05f, p[2] = 0.05f;
        } else {
            float v = 0.2f + 0.001f * (float)(i % 300);
            p[0] = v * 0.85f, p[1] = v, p[2] = v * 1.15f;
        }
    });
    EditBox edit;
    ASSERT_EQ(edit_auto_white(img, &camera, camera.gains, edit.e), 0);
    // Bluer light has a higher colour temperature, so cooler means more kelvin.
    EXPECT_GT(edit.e->temperature, shot_temperature() + 500.0f);
    /* the same frame's balance, applied, is grey: developing with the found
     * gains gives equal means */
    float gains[3];
    ASSERT_EQ(wb_temperature_tint_gains(&camera, edit.e->temperature, edit.e->tint, gains), 0);
    float shot[3];
    // The pixels already carry the shot's balance, so the new gains have to be divided by these to
    // get the change still to be applied.
    ASSERT_EQ(wb_temperature_tint_gains(&camera, shot_temperature(), 0.0f, shot), 0);
    // Red was dimmed to 0.85 of green, so its gain has to rise by about 1.18; blue, at 1.15, has
    // to fall to about 0.87.
    EXPECT_NEAR(0.85f * gains[0] / shot[0], 1.0f, 0.03f);
    EXPECT_NEAR(1.15f * gains[2] / shot[2], 1.0f, 0.03f);
    pipe_image_free(&img);
}

TEST_F(AutoWhite, RefusalsLeaveTheEditAlone)
{
    // Alternates between a strong red and a strong blue, so no single pixel is near grey.
    PIPE_IMAGE *saturated = image_of(30, 30, [](size_t i, float *p) {
        p[0] = i % 2 ? 0.7f : 0.05f, p[1] = 0.3f, p[2] = i % 2 ? 0.05f : 0.7f;
    });
    PIPE_IMAGE *grey = grey_image(30, 30, [](size_t) { return 0.3f; });
    PIPE_IMAGE *dark = grey_image(30, 30, [](size_t) { return 0.005f; });
    PIPE_IMAGE *bright = grey_image(30, 30, [](size_t) { return 0.97f; });
    // A copy with the matrix zeroed. The fixture's camera, which the other rows use, stays intact.
    WB_CAMERA blind = camera;
    memset(blind.xyz_to_cam, 0, sizeof blind.xyz_to_cam);
    const float no_red[4] = {0.0f, 1.0f, 1.2f, 1.0f};
    const float shade[4] = {9.0f, 1.0f, 0.25f, 1.0f}; /* far above 15000 K */
    float t[2];
    // Confirms the premise of the last row: these gains either have no temperature or one above
    // 15000 K.
    ASSERT_TRUE(wb_gains_to_temperature(&camera, shade, t) != 0 || t[0] > 15000.0f);
    const struct {
        const char *what;
        const PIPE_IMAGE *img;
        const WB_CAMERA *cam;
        const float *as_shot;
        // Whether the refusal logs its notice. Frames without usable grey do; a bad matrix or bad
        // gains are refused without it.
        bool notice;
    } rows[] = {
        {"saturated colours only", saturated, &camera, camera.gains, true},
        {"too dark to count", dark, &camera, camera.gains, true},
        {"too bright to count", bright, &camera, camera.gains, true},
        {"no camera matrix", grey, &blind, camera.gains, false},
        {"a gain of 0", grey, &camera, no_red, false},
        {"a balance above 15000 K", grey, &camera, shade, false},
    };
    for (const auto &r : rows) {
        EditBox edit;
        // Starting values other than zero, so that a refusal that cleared the fields would be
        // noticed.
        edit.e->temperature = 4000.0f;
        edit.e->tint = 7.0f;
        LogCapture log;
        EXPECT_EQ(edit_auto_white(r.img, r.cam, r.as_shot, edit.e), -1) << r.what;
        EXPECT_EQ(edit.e->temperature, 4000.0f) << r.what;
        EXPECT_EQ(edit.e->tint, 7.0f) << r.what;
        // Comparing with the flag checks both ways: the notice must be there for the first three
        // rows and absent for the others.
        EXPECT_EQ(log.has_message("auto adjust: too little grey in the frame to judge the light by"), r.notice)
            << r.what << "\n" << log.text();
    }
    pipe_image_free(&saturated);
    pipe_image_free(&grey);
    pipe_image_free(&dark);
    pipe_image_free(&bright);
}

// ---- the tone search ----

/* A develop function that keeps the exposure and recovery of every edit it
 * is handed and returns shown(edit). */
struct CountingDevelop {
    std::function<PIPE_IMAGE *(const EDIT_PARAMS *)> shown;
    // One entry per call, in order, so its size is also the number of develops.
    std::vector<std::pair<float, float>> asked; /* exposure, recovery */

    // Static, so that it can be passed as a plain function pointer; user carries the object. The
    // image returned is handed over to the search: the tests free only their own images.
    static PIPE_IMAGE *call(const EDIT_PARAMS *candidate, void *user)
    {
        auto *self = static_cast<CountingDevelop *>(user);
        // Recorded before shown runs, so a develop that fails is counted too.
        self->asked.emplace_back(candidate->exposure, candidate->highlight_recovery);
        return self->shown(candidate);
    }
};

/* The base of the searches: a ramp 0 .. 0.8, so that the camera clipped
 * nothing worth a recovery of its own. */
PIPE_IMAGE *ramp_base()
{
    return grey_image(100, 100, [](size_t i) { return 0.8f * (float)i / 9999.0f; });
}

TEST(AutoTone, ClippingRaisesRecoveryThenCutsExposure)
{
    PIPE_IMAGE *base = ramp_base();
    /* whatever is asked, a tenth of the picture stays clipped around a
     * bright middle */
    CountingDevelop develop;
    // Ignores the candidate, so no step improves the picture and the search goes through all its
    // rounds. 100 of the 1000 pixels are at 1.0, the 10.000% white in the log.
    develop.shown = [](const EDIT_PARAMS *) {
        return grey_image(50, 20, [](size_t i) { return i % 10 == 0 ? 1.0f : 0.3f; });
    };
    EditBox edit;
    // The search has to overwrite the contrast but leave the temperature alone.
    edit.e->contrast = 40.0f;
    edit.e->temperature = 5000.0f;
    LogCapture log;
    ASSERT_EQ(edit_auto_tone(base, CountingDevelop::call, &develop, edit.e), 0);
    // The first develop has neither correction. Recovery then climbs in steps of 20 to 60, and
    // only after that does exposure fall, by 0.33 a round.
    const std::vector<std::pair<float, float>> expected = {{0.0f, 0.0f},   {0.0f, 20.0f},   {0.0f, 40.0f},
                                                           {0.0f, 60.0f},  {-0.33f, 60.0f}, {-0.66f, 60.0f}};
    ASSERT_EQ(develop.asked.size(), expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        EXPECT_NEAR(develop.asked[i].first, expected[i].first, 1e-6) << i;
        EXPECT_EQ(develop.asked[i].second, expected[i].second) << i;
    }
    EXPECT_NEAR(edit.e->exposure, -0.66f, 1e-6);
    EXPECT_EQ(edit.e->highlight_recovery, 60.0f);
    EXPECT_EQ(edit.e->contrast, 0.0f) << "spread 0.42: the contrast is set back to 0";
    EXPECT_EQ(edit.e->vibrance, 20.0f) << "greys";
    EXPECT_EQ(edit.e->temperature, 5000.0f) << "the search keeps the rest of the edit";
    // A linear 0.3 is about 0.58 as an sRGB display value, which gives the median and p5; the
    // spread of 0.42 is the distance from there to the clipped 1.0.
    EXPECT_NE(log.text().find("auto adjust: camera clipped 2.000%, shown median 0.58 -> 0.58, white 10.000% -> "
                              "10.000%, p5 0.58, spread 0.42, chroma 0.00 in 6 rounds: black 0.005, exposure -0.66 "
                              "EV, recovery 60, fill 0, contrast +0, vibrance +20"),
              std::string::npos)
        << log.text();
    pipe_image_free(&base);
}

TEST(AutoTone, AMiddleMedianNeedsOneDevelop)
{
    PIPE_IMAGE *base = ramp_base();
    CountingDevelop develop;
    /* display values spread from about 0.12 to 0.9 around 0.5, in greys */
    develop.shown = [](const EDIT_PARAMS *) {
        // Decoding makes the spread even in display values, which is where the search measures.
        // The median is then about 0.51.
        return grey_image(100, 10, [](size_t i) { return pipe_output_srgb_decode(0.12f + 0.78f * (float)i / 999.0f); });
    };
    EditBox edit;
    // Old settings that must not leak into the search or its result.
    edit.e->exposure = 2.0f;
    edit.e->vibrance = -30.0f;
    ASSERT_EQ(edit_auto_tone(base, CountingDevelop::call, &develop, edit.e), 0);
    // The first picture already has a fitting median and no clipping, so no second round is asked
    // for.
    ASSERT_EQ(develop.asked.size(), 1u);
    EXPECT_EQ(develop.asked[0].first, 0.0f) << "the search starts from no exposure";
    EXPECT_EQ(edit.e->exposure, 0.0f);
    EXPECT_NEAR(edit.e->black_point, 5.0f / 1024, 1e-6) << "the levels of the ramp base";
    EXPECT_EQ(edit.e->fill_light, 0.0f);  /* p5 above 0.08 */
    EXPECT_EQ(edit.e->contrast, 0.0f);    /* spread 0.62 */
    EXPECT_EQ(edit.e->vibrance, 20.0f);   /* greys: no chroma */
    pipe_image_free(&base);
}

TEST(AutoTone, DarkPicturesAreBrightenedAsFarAsTheirHighlightsAllow)
{
    PIPE_IMAGE *base = ramp_base();
    /* a dark frame (display 0.1) with one pixel in twenty at display 0.6,
     * scaled by the exposure asked for */
    CountingDevelop develop;
    develop.shown = [](const EDIT_PARAMS *e) {
        const float gain = exp2f(e->exposure);
        return grey_image(100, 20, [gain](size_t i) {
            return gain * pipe_output_srgb_decode(i % 20 == 0 ? 0.6f : 0.1f);
        });
    };
    EditBox edit;
    ASSERT_EQ(edit_auto_tone(base, CountingDevelop::call, &develop, edit.e), 0);
    /* the bright pixels' 90th percentile lands on display 0.9 and no further */
    const float limit = log2f(0.78741235f / pipe_output_srgb_decode(0.6f));
    // Display 0.6 is about 0.319 linear and 0.9 is 0.787, a ratio of 2.47 or +1.31 EV. The dark
    // pixels reach only about 0.17 with that, so the highlights set the limit. The first develop
    // measures at 0 EV and the second shows the raised exposure.
    ASSERT_EQ(develop.asked.size(), 2u);
    EXPECT_NEAR(edit.e->exposure, limit, 0.02f);
    // The exposure stored is the one last developed, not a further guess.
    EXPECT_NEAR(develop.asked[1].first, edit.e->exposure, 1e-6);
    pipe_image_free(&base);
}

TEST(AutoTone, RefusalsLeaveTheEditAlone)
{
    PIPE_IMAGE *flat = grey_image(20, 20, [](size_t) { return 0.18f; });
    PIPE_IMAGE *base = ramp_base();
    CountingDevelop develop;
    // The cast gives the lambda a pointer as its return type; a bare NULL would not deduce to one.
    develop.shown = [](const EDIT_PARAMS *) { return (PIPE_IMAGE *)NULL; };
    EditBox edit;
    edit.e->exposure = 0.7f;
    LogCapture log;
    EXPECT_EQ(edit_auto_tone(flat, CountingDevelop::call, &develop, edit.e), -1);
    EXPECT_TRUE(log.has_message("auto exposure: the frame has no range to work with"));
    // The levels are worked out first, so a flat base is refused before anything is developed.
    EXPECT_TRUE(develop.asked.empty());
    EXPECT_EQ(edit_auto_tone(base, CountingDevelop::call, &develop, edit.e), -1) << "the develop failed";
    // A failed develop ends the search at once, without another try.
    EXPECT_EQ(develop.asked.size(), 1u);
    // Checked after both refusals: neither the levels found for the ramp nor the search's starting
    // exposure of 0 may reach the edit.
    EXPECT_EQ(edit.e->exposure, 0.7f);
    EXPECT_EQ(edit.e->black_point, 0.0f);
    EXPECT_EQ(edit_auto_tone(base, NULL, &develop, edit.e), -1);
    pipe_image_free(&flat);
    pipe_image_free(&base);
}

} // namespace
