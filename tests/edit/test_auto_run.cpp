/* The runner of the automatic modes: which modes run, the status line it
 * builds, the bits it clears, and AI Auto with the tone-curve model taken
 * from the model store (present, absent or foreign), on a small photograph
 * record and base image developed through the real pipeline. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/velt_paths.h"
#include "edit/edit_auto.h"
#include "model/model.h"
#include "pipe/pipe_image.h"
#include "q_sha256.h"
#include "raw/raw_image.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// raw_ and edit_ come from calloc and go back through free; base_ is a pipeline image with its own
// release call. SetUp leaves base_ null, so a test calls scene() or flat() first unless it means
// to run without a photograph. Both assign base_ without releasing an earlier image, so a test
// calls one of them, once.
class AutoRun : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        /* a photograph record the edit develop accepts: as-shot gains and an
         * identity camera matrix, no XYZ matrix (the white balance falls
         * back to the built-in camera) */
        raw_ = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
        raw_->cam_mul[0] = 2.0f;
        raw_->cam_mul[1] = 1.0f;
        raw_->cam_mul[2] = 1.5f;
        for (int c = 0; c < 3; c++) raw_->rgb_cam[c][c] = 1.0f;
        edit_ = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
        char path[4096];
        ASSERT_EQ(cache_path(path, sizeof path, "models"), 0);
        // parent_path() drops what follows the last separator, so a path ending in a slash loses
        // just that slash.
        models_ = fs::path(path).parent_path().string();
        _model_store_set_catalogue(NULL, 0);
    }
    void TearDown() override
    {
        free(raw_);
        free(edit_);
        pipe_image_free(&base_);
        // row_ and digest_ die with the fixture, so the catalogue is emptied while they still
        // exist.
        _model_store_set_catalogue(NULL, 0);
        model_seplut_shutdown();
    }

    /* A dim grey scene with a ramp of tones: left to right 0.002 .. 0.06. */
    void scene()
    {
        base_ = pipe_image_new(120, 80);
        for (uint32_t y = 0; y < 80; y++)
            for (uint32_t x = 0; x < 120; x++) {
                float *p = base_->rgb + ((size_t)y * 120 + x) * 3;
                // Dividing by 119, the index of the last column, lets the ramp reach both ends:
                // column 0 gives 0.002, column 60 about 0.031 and column 119 gives 0.06. The
                // channels stay within a few percent of each other, close to grey.
                float v = 0.002f + 0.058f * (float)x / 119.0f;
                p[0] = v * 0.98f;
                p[1] = v;
                p[2] = v * 1.03f;
            }
    }
    void flat(float r, float g, float b)
    {
        base_ = pipe_image_new(60, 40);
        for (size_t i = 0; i < 60u * 40u; i++) {
            base_->rgb[i * 3] = r;
            base_->rgb[i * 3 + 1] = g;
            base_->rgb[i * 3 + 2] = b;
        }
    }
    /* The tone-curve model in the store: the checkpoint fixture under the
     * model's id, its size and digest as published. */
    void model(const std::string &fixture)
    {
        // The intact bytes stay in bytes_, so that a test can write a damaged copy over the file
        // later. An ASSERT that fails here returns from this helper only, not from the test.
        bytes_ = test_read_file(std::string(VELT_TEST_DATA_DIR) + "/pth/" + fixture);
        ASSERT_FALSE(bytes_.empty());
        ASSERT_TRUE(test_write_file(models_ + "/tone.pth", bytes_));
        unsigned char digest[SHA256_DIGEST_SIZE];
        char hex[SHA256_HEX_SIZE];
        sha256_buffer(bytes_.data(), bytes_.size(), digest);
        sha256_hex(digest, hex);
        digest_ = hex;
        // Size and digest come from the bytes written above, so they fit the file as long as it is
        // left alone. digest_ is assigned first because the row points into its buffer.
        row_ = MODEL_INFO{"seplut-fivek-srgb", "SepLUT tone curves (FiveK)", MODEL_KIND_TONE, "tone.pth",
                          "https://models.example/tone.pth", (int64_t)bytes_.size(), digest_.c_str(), NULL, NULL, 0,
                          NULL, "Apache-2.0", "https://www.apache.org/licenses/LICENSE-2.0", NULL, 0, NULL};
        _model_store_set_catalogue(&row_, 1);
    }
    // The buffer starts as "left over", so a runner that does not write it is noticed. Size 0
    // passes a null buffer instead, and size must not exceed the 512 bytes of text.
    unsigned run(unsigned modes, std::string *status, size_t size = 512)
    {
        char text[512] = "left over";
        unsigned done = edit_auto_run(raw_, base_, edit_, modes, size ? text : NULL, size);
        *status = size ? text : "";
        return done;
    }

    RAW_IMAGE *raw_ = nullptr;
    PIPE_IMAGE *base_ = nullptr;
    EDIT_PARAMS *edit_ = nullptr;
    std::string models_, bytes_, digest_;
    MODEL_INFO row_;
};

TEST_F(AutoRun, NoModesOnlyEmptiesTheStatus)
{
    scene();
    edit_->auto_mode = 7;
    edit_->auto_pending = 7;
    std::string status;
    EXPECT_EQ(run(0, &status), 0u);
    EXPECT_EQ(status, "");
    EXPECT_EQ(edit_->auto_mode, 7u);
    EXPECT_EQ(edit_->auto_pending, 7u);
    EXPECT_EQ(edit_auto_run(raw_, base_, NULL, 7, NULL, 0), 0u);
}

// Only the bits asked for are cleared. The first call asks for exposure, so AI Auto stays on and
// pending; the second asks for AI Auto without a raw record and clears that too.
TEST_F(AutoRun, NothingRunsWithoutAPhotograph)
{
    edit_->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    edit_->auto_pending = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    char text[64] = "left over";
    EXPECT_EQ(edit_auto_run(raw_, NULL, edit_, EDIT_AUTO_EXPOSURE, text, sizeof text), 0u);
    EXPECT_STREQ(text, "open a photograph first");
    EXPECT_EQ(edit_->auto_mode, EDIT_AUTO_AI);
    EXPECT_EQ(edit_->auto_pending, EDIT_AUTO_AI);
    EXPECT_EQ(edit_auto_run(NULL, base_, edit_, EDIT_AUTO_AI, text, sizeof text), 0u);
    EXPECT_EQ(edit_->auto_mode, 0u);
}

// Asked for both, the runner does Auto adjust alone and returns just that bit. AI Auto was pending
// but not asked for, so its pending bit survives.
TEST_F(AutoRun, ExposureAndAdjustTogetherRunAdjustOnly)
{
    scene();
    edit_->auto_mode = EDIT_AUTO_ADJUST;
    edit_->auto_pending = EDIT_AUTO_ADJUST | EDIT_AUTO_AI;
    std::string status;
    LogCapture log;
    EXPECT_EQ(run(EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST, &status), EDIT_AUTO_ADJUST);
    EXPECT_NE(log.text().find("auto adjust: white balance "), std::string::npos);
    // find() and rfind() agree when the text occurs no more than once; a second levels pass would
    // make them differ.
    EXPECT_EQ(log.text().find("auto exposure: black"), log.text().rfind("auto exposure: black"))
        << "the levels run once, inside the tone search";
    char expected[128];
    snprintf(expected, sizeof expected, "Auto adjust: exposure %+.2f EV, white balance set", edit_->exposure);
    EXPECT_EQ(status, expected);
    EXPECT_GT(edit_->exposure, 0.3f) << "a dark scene is brightened";
    EXPECT_GT(edit_->black_point, 0.0f);
    EXPECT_GT(edit_->temperature, 0.0f);
    EXPECT_EQ(edit_->auto_mode, EDIT_AUTO_ADJUST);
    EXPECT_EQ(edit_->auto_pending, EDIT_AUTO_AI);
}

// Auto adjust succeeds if one of its halves does. Equal channels give a white balance, but a
// single tone gives no levels, so the exposure keeps the 0.5 set beforehand and is reported as
// +0.50. Auto exposure has no second half, so the same frame makes it fail and lose its bit.
TEST_F(AutoRun, AFlatGreyFrameSetsTheWhiteBalanceOnly)
{
    flat(0.18f, 0.18f, 0.18f);
    edit_->exposure = 0.5f;
    edit_->auto_mode = EDIT_AUTO_ADJUST;
    std::string status;
    LogCapture log;
    EXPECT_EQ(run(EDIT_AUTO_ADJUST, &status), EDIT_AUTO_ADJUST);
    EXPECT_EQ(status, "Auto adjust: exposure +0.50 EV, white balance set");
    EXPECT_TRUE(log.has_message("auto exposure: the frame has no range to work with"));
    EXPECT_EQ(edit_->black_point, 0.0f);
    EXPECT_EQ(edit_->auto_mode, EDIT_AUTO_ADJUST);

    /* Auto exposure alone fails on it and says so */
    edit_->auto_mode = EDIT_AUTO_EXPOSURE;
    EXPECT_EQ(run(EDIT_AUTO_EXPOSURE, &status), 0u);
    EXPECT_EQ(status, "Auto exposure: there is no range in this photograph to level");
    EXPECT_EQ(edit_->auto_mode, 0u);
    EXPECT_EQ(edit_->exposure, 0.5f);
}

TEST_F(AutoRun, AFrameWithNothingToSetFromFailsAdjust)
{
    flat(0.9f, 0.05f, 0.05f); /* no grey, no range */
    edit_->auto_mode = EDIT_AUTO_ADJUST;
    std::string status;
    LogCapture log;
    EXPECT_EQ(run(EDIT_AUTO_ADJUST, &status), 0u);
    EXPECT_EQ(status, "Auto adjust: there is nothing in this photograph to set from");
    EXPECT_EQ(edit_->auto_mode, 0u);
    EXPECT_TRUE(log.has_message("auto modes 2 could not run: Auto adjust: there is nothing in this photograph to set "
                                "from"))
        << log.text();
    /* without a status buffer the log line carries no text */
    edit_->auto_mode = EDIT_AUTO_ADJUST;
    // A size of 0 must leave the buffer alone even though its pointer is valid.
    LogCapture quiet;
    char untouched[8] = "keep";
    EXPECT_EQ(edit_auto_run(raw_, base_, edit_, EDIT_AUTO_ADJUST, untouched, 0), 0u);
    EXPECT_STREQ(untouched, "keep");
    EXPECT_NE(quiet.text().find("auto modes 2 could not run: \n"), std::string::npos) << quiet.text();
}

// One mode failing does not stop the other. The catalogue is empty, so AI Auto fails and loses its
// bit, Auto adjust succeeds, and the two texts are joined with a semicolon.
TEST_F(AutoRun, AiAutoWithoutItsModel)
{
    scene();
    edit_->auto_mode = EDIT_AUTO_ADJUST | EDIT_AUTO_AI;
    std::string status;
    EXPECT_EQ(run(EDIT_AUTO_ADJUST | EDIT_AUTO_AI, &status), EDIT_AUTO_ADJUST);
    char expected[160];
    snprintf(expected, sizeof expected,
             "Auto adjust: exposure %+.2f EV, white balance set; AI Auto needs its model: View > Models...",
             edit_->exposure);
    EXPECT_EQ(status, expected);
    EXPECT_EQ(edit_->auto_mode, EDIT_AUTO_ADJUST);
    EXPECT_EQ(edit_->curves[1].count, 0);
}

TEST_F(AutoRun, AiAutoSetsTheColourCurves)
{
    scene();
    model("seplut_zero.pth"); /* every proposed point 0.5: after the lift, k / 32 */
    edit_curve_set_point(&edit_->curves[0], 0.4f, 0.5f);
    // This point is there to be replaced: the count of curve 2 goes from 1 to 16, whereas the
    // point on curve 0 must survive.
    edit_curve_set_point(&edit_->curves[2], 0.4f, 0.9f);
    edit_->auto_mode = EDIT_AUTO_AI;
    std::string status;
    EXPECT_EQ(run(EDIT_AUTO_AI, &status), EDIT_AUTO_AI);
    EXPECT_EQ(status, "AI Auto: red, green and blue curves set; see the Curve section");
    EXPECT_EQ(edit_->curves[0].count, 1) << "the master curve stays";
    for (int c = 1; c <= 3; c++) {
        ASSERT_EQ(edit_->curves[c].count, 16);
        EXPECT_FLOAT_EQ(edit_->curves[c].x[1], 2.0f / 16.0f) << "a straight curve loses its point 1";
        // Point k lies at x = k / 16 and y = k / 32. With point 1 gone, index 1 holds k = 2, so x
        // is 0.125 and y is 0.0625.
        for (int i = 0; i < 16; i++) EXPECT_NEAR(edit_->curves[c].y[i], edit_->curves[c].x[i] / 2.0f, 1e-6);
    }
    EXPECT_EQ(edit_->auto_mode, EDIT_AUTO_AI);
}

TEST_F(AutoRun, AiAutoRefusesAForeignOrDamagedModel)
{
    scene();
    // The rows fail at different stages. The first file fits its catalogue digest and is turned
    // down when the checkpoint is read; the second is changed after model() has recorded the
    // digest, at an unchanged length, so only the digest can tell.
    const struct {
        const char *fixture;
        bool damage;
        const char *status;
    } rows[] = {
        {"seplut_nobank.pth", false, "the SepLUT checkpoint could not be read"},
        {"seplut.pth", true, "AI Auto: the model file is damaged; fetch it again"},
    };
    for (const auto &r : rows) {
        model(r.fixture);
        if (r.damage) {
            std::string bytes = bytes_;
            bytes[bytes.size() / 2] ^= 0x55;
            ASSERT_TRUE(test_write_file(models_ + "/tone.pth", bytes));
        }
        edit_->auto_mode = EDIT_AUTO_AI;
        std::string status;
        EXPECT_EQ(run(EDIT_AUTO_AI, &status), 0u) << r.fixture;
        EXPECT_EQ(status, r.status) << r.fixture;
        EXPECT_EQ(edit_->auto_mode, 0u) << r.fixture;
        EXPECT_EQ(edit_->curves[1].count, 0) << r.fixture;
    }
}

} // namespace
