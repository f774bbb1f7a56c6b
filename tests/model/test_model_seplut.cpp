/* The SepLUT tone-curve network: the curves of a made-up checkpoint against
 * a numpy reference and against the network's ONNX twin run by ONNX
 * Runtime, the checkpoint's checks and keeping, the resampled input, and
 * the tempering, judging and writing of the proposal. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "edit/edit_params.h"
#include "model/model.h"
#include "model_test_util.h"
#include "pipe/pipe_image.h"
#include "test_support.h"

namespace fs = std::filesystem;

namespace {

// The folder comes from a macro set at compile time, so the tests find their checkpoints from
// whatever directory they are started in. ONNX files go through onnx_fixture instead.
std::string pth_fixture(const std::string &name)
{
    return std::string(VELT_TEST_DATA_DIR) + "/pth/" + name;
}

/* The display-encoded input the generator's numpy reference was given. */
float reference_encoded(int c, int y, int x)
{
    // The sum is never negative here, so the remainder is 0..255 and the value lies in 0..1. For
    // c=1, y=20, x=10 it is 70 + 260 + 61 = 391, which leaves 135 and gives 135/255, about 0.529.
    // The step of 61 per channel keeps the three planes apart, so swapped channels change the
    // input.
    return (float)((7 * x + 13 * y + 61 * c) % 256) / 255.0f;
}

/* A linear image whose display encoding is the reference input. */
PIPE_IMAGE *reference_image()
{
    // Pixels are interleaved here, while the twin's input is laid out plane by plane. The caller
    // owns the image and frees it with pipe_image_free.
    PIPE_IMAGE *img = pipe_image_new(256, 256);
    for (int y = 0; y < 256; y++)
        for (int x = 0; x < 256; x++)
            for (int c = 0; c < 3; c++)
                img->rgb[((size_t)y * 256 + x) * 3 + c] = pipe_output_srgb_decode(reference_encoded(c, y, x));
    return img;
}

// The three values are stored as they are, without decoding, so callers pass linear light. The
// caller frees the image.
PIPE_IMAGE *flat_image(uint32_t w, uint32_t h, float r, float g, float b)
{
    PIPE_IMAGE *img = pipe_image_new(w, h);
    for (size_t i = 0; i < (size_t)w * h; i++) {
        img->rgb[i * 3] = r;
        img->rgb[i * 3 + 1] = g;
        img->rgb[i * 3 + 2] = b;
    }
    return img;
}

// The buffer starts as "unset", so a test that reads back an empty message knows the call itself
// cleared it. message may be NULL when only the return code matters.
int run(const std::string &path, const PIPE_IMAGE *img, MODEL_SEPLUT_RESULT *result, std::string *message)
{
    char text[256] = "unset";
    int rc = model_seplut_run(path.c_str(), img, result, text, sizeof text);
    if (message) *message = text;
    return rc;
}

// Lays the three curves of 17 points end to end: point k of curve c lands at c * 17 + k, so green
// starts at 17 and blue at 34. The reference file and the twin's output are compared in this same
// order.
std::vector<float> flat(const MODEL_SEPLUT_RESULT &r)
{
    return std::vector<float>(&r.curve[0][0], &r.curve[0][0] + 51);
}

class Seplut : public ::testing::Test {
protected:
    // The model code keeps a checkpoint between calls, so it is shut down after each test, also
    // after one that ended early in an ASSERT. Without this a test could be answered from weights
    // an earlier one had loaded.
    void TearDown() override { model_seplut_shutdown(); }
};

TEST_F(Seplut, CurvesMatchTheReferenceAndTheTwin)
{
    PIPE_IMAGE *img = reference_image();
    MODEL_SEPLUT_RESULT result = {};
    std::string message;
    ASSERT_EQ(run(pth_fixture("seplut.pth"), img, &result, &message), 0) << message;
    EXPECT_EQ(message, "");
    pipe_image_free(&img);

    // Reading stops at the first thing that is not a number, and a file that does not open gives
    // no values. The size check below catches both before the loop indexes 51 entries.
    std::ifstream in(onnx_fixture("seplut_expected.txt"));
    std::vector<double> expected;
    for (double v; in >> v;) expected.push_back(v);
    ASSERT_EQ(expected.size(), 51u);
    std::vector<float> got = flat(result);
    // The largest distance of a reference value from 0.5. The zero checkpoint further down answers
    // 0.5 everywhere, so a reference close to that would also match a network that made no use of
    // its weights.
    double spread = 0.0;
    for (int i = 0; i < 51; i++) {
        EXPECT_NEAR(got[i], expected[i], 1e-4) << "output " << i;
        spread = std::max(spread, std::fabs(expected[i] - 0.5));
    }
    EXPECT_GT(spread, 0.05) << "the reference must not be flat";

    // The comparison with the numpy reference is already done at this point, so a missing runtime
    // skips only the second half of the test.
    if (real_ort_library().empty()) GTEST_SKIP() << "ONNX Runtime is not in .deps; scripts/setup fetches it";
    use_runtime(real_ort_library());
    char error[256];
    // The 0 forbids the graphics card, so the twin's numbers come from the processor.
    MODEL_SESSION *twin = model_session_open_with(onnx_fixture("seplut_twin.onnx").c_str(), 0, error, sizeof error);
    ASSERT_NE(twin, nullptr) << error;
    // The twin takes display-encoded planes: value (c, y, x) sits at (c * 256 + y) * 256 + x, so
    // green starts at 65536. model_seplut_run was given the linear image and has to arrive at the
    // same values by itself.
    std::vector<float> input(3 * 256 * 256);
    for (int c = 0; c < 3; c++)
        for (int y = 0; y < 256; y++)
            for (int x = 0; x < 256; x++) input[((size_t)c * 256 + y) * 256 + x] = reference_encoded(c, y, x);
    const int64_t shape[4] = {1, 3, 256, 256};
    float *out = NULL;
    int64_t out_shape[MODEL_MAX_RANK];
    int out_rank = 0;
    ASSERT_EQ(model_session_run(twin, input.data(), shape, 4, 0, &out, out_shape, &out_rank, error, sizeof error), 0)
        << error;
    // The rank is asserted before out_shape[1] is read, and the length before the loop reads
    // out[50].
    ASSERT_EQ(out_rank, 2);
    ASSERT_EQ(out_shape[1], 51);
    for (int i = 0; i < 51; i++) EXPECT_NEAR(got[i], out[i], 1e-4) << "output " << i;
    // The output buffer belongs to the caller and is released with free. The session goes before
    // the runtime it was made with, and the reset stands here because this fixture's TearDown
    // leaves the runtime alone.
    free(out);
    model_session_free(&twin);
    _model_runtime_reset();
}

TEST_F(Seplut, ForeignCheckpointsAreRefused)
{
    PIPE_IMAGE *img = flat_image(8, 8, 0.2f, 0.2f, 0.2f);
    MODEL_SEPLUT_RESULT result = {};
    // A marker value, looked at again after the refusal to show that a failed run leaves the
    // caller's result untouched.
    result.curve[0][0] = -7.0f;
    std::string message;
    const std::string nobank = pth_fixture("seplut_nobank.pth");
    {
        LogCapture log;
        EXPECT_EQ(run(nobank, img, &result, &message), -1);
        EXPECT_EQ(message, "the SepLUT checkpoint could not be read");
        EXPECT_TRUE(log.has_message("seplut: state_dict.lut3d_generator.basis_luts_bank.weight is missing"))
            << log.text();
        EXPECT_TRUE(log.has_message("seplut: " + nobank + " is not the SepLUT FiveK sRGB M8 checkpoint"));
        EXPECT_EQ(result.curve[0][0], -7.0f) << "nothing is written on failure";
    }
    {
        /* another checkpoint with tensors of those names: the first bad layer
         * ends the layers' check, the heads are checked all the same */
        LogCapture log;
        EXPECT_EQ(run(pth_fixture("main_p2.pth"), img, &result, &message), -1);
        EXPECT_TRUE(log.has_message("seplut: state_dict.backbone.0.0.weight is of another size")) << log.text();
        // The tensors under backbone.0 are reported one by one, two of another size and one
        // missing, before the check of the layers ends. That is why backbone.1 must not appear in
        // the log.
        EXPECT_TRUE(log.has_message("seplut: state_dict.backbone.0.0.bias is of another size"));
        EXPECT_TRUE(log.has_message("seplut: state_dict.backbone.0.2.weight is missing"));
        EXPECT_FALSE(log.has_message("seplut: state_dict.backbone.1.0.weight is missing"));
        EXPECT_TRUE(log.has_message("seplut: state_dict.lut1d_generator.lut1d_generator.weight is missing"));
    }
    // A file that is not there and a file of another format give the caller the same text as a
    // foreign checkpoint. Only the log tells the cases apart.
    const struct {
        std::string path;
        const char *message;
    } rows[] = {
        {pth_fixture("absent.pth"), "the SepLUT checkpoint could not be read"},
        {onnx_fixture("seplut_twin.onnx"), "the SepLUT checkpoint could not be read"},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(run(r.path, img, &result, &message), -1) << r.path;
        EXPECT_EQ(message, r.message) << r.path;
    }
    // The path is good, so the refusal is due to the missing image alone, and the message is
    // emptied rather than filled. The last call goes past the helper because run needs a path and
    // passes a buffer each time.
    EXPECT_EQ(run(pth_fixture("seplut.pth"), NULL, &result, &message), -1);
    EXPECT_EQ(message, "");
    EXPECT_EQ(run(pth_fixture("seplut.pth"), img, NULL, &message), -1);
    EXPECT_EQ(model_seplut_run(NULL, img, &result, NULL, 0), -1);
    pipe_image_free(&img);
}

TEST_F(Seplut, TheCheckpointIsReadOncePerPath)
{
    std::string dir = test_make_dir("seplut");
    std::string kept = dir + "/kept.pth";
    fs::copy_file(pth_fixture("seplut_nobank.pth"), kept);
    PIPE_IMAGE *img = reference_image();
    MODEL_SEPLUT_RESULT first = {}, again = {}, zero = {};
    std::string message;
    /* a refused checkpoint is not kept: the same path is read again */
    EXPECT_EQ(run(kept, img, &first, &message), -1);
    // copy_file throws when the target exists unless overwriting is asked for. The path stays the
    // same while the content becomes valid, so success here proves the earlier refusal was not
    // remembered.
    fs::copy_file(pth_fixture("seplut.pth"), kept, fs::copy_options::overwrite_existing);
    ASSERT_EQ(run(kept, img, &first, &message), 0) << message;
    /* a kept one is: its file may even be gone */
    fs::remove(kept);
    ASSERT_EQ(run(kept, img, &again, &message), 0) << message;
    EXPECT_EQ(flat(first), flat(again));
    /* another path replaces it */
    ASSERT_EQ(run(pth_fixture("seplut_zero.pth"), img, &zero, &message), 0) << message;
    // Exactly 0.5 in all 51 outputs cannot come from the first checkpoint's weights, so the kept
    // one was really replaced. The old path then fails because its file is gone, which shows that
    // only one checkpoint is held at a time.
    EXPECT_EQ(flat(zero), std::vector<float>(51, 0.5f));
    EXPECT_EQ(run(kept, img, &again, &message), -1);
    EXPECT_EQ(message, "the SepLUT checkpoint could not be read");
    pipe_image_free(&img);
}

TEST_F(Seplut, OnePixelIsResampledToTheWholeInput)
{
    PIPE_IMAGE *one = flat_image(1, 1, 0.3f, 0.05f, 0.7f);
    PIPE_IMAGE *full = flat_image(256, 256, 0.3f, 0.05f, 0.7f);
    PIPE_IMAGE *other = flat_image(256, 256, 0.7f, 0.05f, 0.3f);
    MODEL_SEPLUT_RESULT a = {}, b = {}, c = {};
    std::string message;
    ASSERT_EQ(run(pth_fixture("seplut.pth"), one, &a, &message), 0) << message;
    ASSERT_EQ(run(pth_fixture("seplut.pth"), full, &b, &message), 0);
    ASSERT_EQ(run(pth_fixture("seplut.pth"), other, &c, &message), 0);
    // Compared exactly: blowing up one pixel must give the very same value at every position as
    // the flat 256x256 image. The third image swaps red and blue, so curves that ignored the
    // colour would fail the next check.
    EXPECT_EQ(flat(a), flat(b));
    EXPECT_NE(flat(a), flat(c));
    pipe_image_free(&one);
    pipe_image_free(&full);
    pipe_image_free(&other);
}

// ---- tempering, judging and writing ----

/* Curves of the identity with the given change at points 1..16. */
MODEL_SEPLUT_RESULT curves(float first, float red, float green, float blue)
{
    // Point k is k/16 plus the channel's change, so red 0.07 puts point 8 at 0.57. Nothing is
    // clamped: point 16 becomes 1.07. Point 0 takes first as it is, without the change.
    MODEL_SEPLUT_RESULT r = {};
    const float add[3] = {red, green, blue};
    for (int c = 0; c < 3; c++) {
        r.curve[c][0] = first;
        for (int k = 1; k < 17; k++) r.curve[c][k] = (float)k / 16.0f + add[c];
    }
    return r;
}

TEST_F(Seplut, TemperingKeepsOnlySoMuch)
{
    /* a grey picture at display value 128/255 */
    const float grey = pipe_output_srgb_decode(128.0f / 255.0f);
    // The shares leave 0.035 of lift and 0.02 of cast: 0.07 * 0.5 = 0.035 and 0.06 / 3 = 0.02. A
    // lift of 0.03 is below the first figure and stays whole. In the cast row +0.06, 0 and -0.06
    // average to no lift.
    const struct {
        const char *what;
        MODEL_SEPLUT_RESULT proposal;
        float pixel;           /* the picture's linear grey */
        float share;           /* expected share of the proposal kept */
        // Only a part of the log has to match. The cast row's text begins at the number, so it
        // fits with or without a minus sign before a rounded zero.
        const char *log;
    } rows[] = {
        {"a lift of 0.07", curves(0.0f, 0.07f, 0.07f, 0.07f), grey, 0.5f,
         "seplut: average lift 0.070, cast 0.000, 50% of the proposal kept"},
        {"a lift of 0.03", curves(0.0f, 0.03f, 0.03f, 0.03f), grey, 1.0f,
         "seplut: average lift 0.030, cast 0.000, 100% of the proposal kept"},
        {"a cast of 0.06", curves(0.0f, 0.06f, 0.0f, -0.06f), grey, 1.0f / 3.0f,
         "0.000, cast 0.060, 33% of the proposal kept"},
    };
    for (const auto &r : rows) {
        // Tempering works in place, so it gets a copy and the untouched proposal remains for
        // working out the expected points.
        MODEL_SEPLUT_RESULT t = r.proposal;
        PIPE_IMAGE *img = flat_image(4, 4, r.pixel, r.pixel, r.pixel);
        LogCapture log;
        model_seplut_temper(&t, img);
        EXPECT_NE(log.text().find(r.log), std::string::npos) << r.what << "\n" << log.text();
        for (int c = 0; c < 3; c++)
            for (int k = 0; k < 17; k++) {
                float identity = (float)k / 16.0f;
                // With the 0.07 lift, point 1 is proposed at 0.1325, above twice the identity
                // (0.125), and yet 0.0625 + 0.035 = 0.0975 is expected. The limit on steep shadows
                // must therefore act after the share is taken, not before.
                EXPECT_NEAR(t.curve[c][k], identity + (r.proposal.curve[c][k] - identity) * r.share, 1e-5)
                    << r.what << " curve " << c << " point " << k;
            }
        pipe_image_free(&img);
    }

    /* the lift at point 0 is removed first, fading out towards the top */
    MODEL_SEPLUT_RESULT lifted = curves(0.2f, 0.0f, 0.0f, 0.0f);
    for (int c = 0; c < 3; c++)
        for (int k = 1; k < 17; k++) lifted.curve[c][k] = 0.2f + 0.8f * (float)k / 16.0f;
    PIPE_IMAGE *img = flat_image(4, 4, grey, grey, grey);
    // Point 8 stands at 0.2 + 0.4 = 0.6. Half of the lift at point 0 is taken off there, 0.1,
    // which leaves 0.5, the identity. Nothing remains to be tempered, so the result is the plain
    // identity.
    model_seplut_temper(&lifted, img);
    for (int k = 0; k < 17; k++) EXPECT_NEAR(lifted.curve[1][k], (float)k / 16.0f, 1e-6) << k;

    /* a steep shadow: point 1 at 0.25 is held to twice the identity */
    MODEL_SEPLUT_RESULT steep = curves(0.0f, 0.0f, 0.0f, 0.0f);
    steep.curve[2][1] = 0.25f;
    // At white the three curves agree with the identity, so there is no lift and no cast, and only
    // the limit at point 1 acts: 2 * 1/16 = 0.125.
    PIPE_IMAGE *white = flat_image(2, 2, 1.0f, 1.0f, 1.0f);
    model_seplut_temper(&steep, white);
    EXPECT_NEAR(steep.curve[2][1], 0.125f, 1e-6);
    pipe_image_free(&white);
    pipe_image_free(&img);
}

TEST_F(Seplut, UsableCurvesRiseEnough)
{
    const struct {
        float rise[3];
        int usable;
    } rows[] = {
        {{0.4f, 0.5f, 1.0f}, 1},
        {{0.39f, 0.5f, 1.0f}, 0},
        {{0.8f, 0.8f, 0.3f}, 0},
        {{1.0f, 1.0f, 1.0f}, 1},
    };
    for (const auto &r : rows) {
        MODEL_SEPLUT_RESULT t = {};
        for (int c = 0; c < 3; c++) {
            // Curves start at 0.1 so that the rise, not the end value, decides: the third row's
            // blue ends at 0.4 but rises only 0.3. Each curve has to pass by itself, as that row's
            // other two rise 0.8.
            t.curve[c][0] = 0.1f;
            t.curve[c][16] = 0.1f + r.rise[c];
        }
        EXPECT_EQ(model_seplut_usable(&t), r.usable) << r.rise[0] << " " << r.rise[2];
    }
    EXPECT_EQ(model_seplut_usable(NULL), 0);
}

TEST_F(Seplut, CurvesAreWrittenAsSixteenPoints)
{
    /* steps in 64ths: straight through points 3 and 9 only */
    const int steps[16] = {1, 3, 2, 2, 4, 1, 3, 5, 2, 2, 1, 4, 3, 5, 2, 6};
    // Seventeen points must fit into sixteen places, so the one that bends the curve least is
    // dropped. Points 3 and 9 lie between equal steps (2, 2) and tie at no bend; the first goes.
    // 64ths are exact in float, so the tie is exact too.
    MODEL_SEPLUT_RESULT t = {};
    float v = 0.0f;
    for (int k = 0; k < 17; k++) {
        if (k > 0) v += (float)steps[k - 1] / 64.0f;
        t.curve[0][k] = v;
    }
    /* green falls in places and leaves 0..1; blue is straight but at 9 */
    for (int k = 0; k < 17; k++) t.curve[1][k] = 1.2f - 0.1f * (float)k * (k % 2 ? -1.0f : 1.0f);
    for (int k = 0; k < 17; k++) t.curve[2][k] = (float)k / 16.0f + (k == 3 ? 0.01f : 0.0f);
    // Clamping has to come before the choice of the point to drop. With point 0 at 0, point 1 lies
    // on a straight line and is the first to go; measured from -0.3 it would be a sharp bend and
    // stay.
    t.curve[2][0] = -0.3f;
    EDIT_PARAMS edit;
    edit_params_init(&edit);
    // Gives the master curve a point of its own, so the comparison below is not made on a curve
    // just as edit_params_init left it.
    edit_curve_set_point(&edit.curves[0], 0.5f, 0.6f);
    EDIT_CURVE master = edit.curves[0];
    model_seplut_set_curves(&t, &edit);

    EXPECT_EQ(memcmp(&edit.curves[0], &master, sizeof master), 0) << "the master curve is left alone";
    for (int c = 1; c <= 3; c++) {
        const EDIT_CURVE &curve = edit.curves[c];
        ASSERT_EQ(curve.count, 16);
        for (int i = 1; i < 16; i++) {
            EXPECT_GT(curve.x[i], curve.x[i - 1]);
            // Green puts this to the test: its first points are 1.2, 1.3, 1.0, 1.5 and 0.8, which
            // fall twice.
            EXPECT_GE(curve.y[i], curve.y[i - 1]);
        }
        for (int i = 0; i < 16; i++) EXPECT_TRUE(curve.y[i] >= 0.0f && curve.y[i] <= 1.0f);
    }
    /* red: point 3 (x 3/16) is gone, the rest kept as given */
    std::vector<float> xs(edit.curves[1].x, edit.curves[1].x + 16);
    // Sixteenths are exact in binary, so the points can be searched for by equality.
    EXPECT_EQ(std::find(xs.begin(), xs.end(), 3.0f / 16.0f), xs.end());
    EXPECT_EQ(std::count(xs.begin(), xs.end(), 9.0f / 16.0f), 1);
    // With point 3 gone, place 3 holds point 4, which is (1 + 3 + 2 + 2) / 64 = 0.125. The sixteen
    // steps add up to 46, the height of the last point.
    EXPECT_FLOAT_EQ(edit.curves[1].y[3], t.curve[0][4]);
    EXPECT_FLOAT_EQ(edit.curves[1].y[15], 46.0f / 64.0f);
    /* green: clamped to 1 and never falling */
    for (int i = 0; i < 16; i++) EXPECT_FLOAT_EQ(edit.curves[2].y[i], 1.0f);
    /* blue: its one bend is at 3, so the straight point 1 goes; 0 for -0.3 */
    EXPECT_FLOAT_EQ(edit.curves[3].x[1], 2.0f / 16.0f);
    EXPECT_FLOAT_EQ(edit.curves[3].y[0], 0.0f);
}

} // namespace
