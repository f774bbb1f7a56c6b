/*
 * Checks two stages that work in place on a float RGB image: output sharpening, and a denoise step
 * that runs through a replaceable hook. A test builds a synthetic image, keeps an untouched copy,
 * runs the stage and compares the two, by exact bits where nothing may change. The hook is shared
 * state that outlives a test, so the tests involving it hold a HookGuard, while test_denoise
 * reports what it was handed through a HookLog passed as the user pointer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "pipe/pipe_stages.h"
#include "stage_test_util.h"
#include "test_support.h"

using namespace stage_test;

namespace {

// keep and preview start at -1, which no test here passes, so a value that was not handed over
// shows up in the comparison.
struct HookLog {
    int calls = 0;
    std::string model;
    float keep = -1;
    int preview = -1;
    int fail = 0; /* 1: denoise the top half, then report failure */
};

int test_denoise(PIPE_IMAGE *image, const char *model, float keep, int preview, void *user)
{
    HookLog *log = (HookLog *)user;
    log->calls++;
    log->model = model;
    log->keep = keep;
    log->preview = preview;
    // With fail set on a 24x16 image, rows 0 to 7 become 0.5 and rows 8 to 15 stay, so ignoring
    // the -1 would leave a mixed image.
    uint32_t rows = log->fail ? image->height / 2 : image->height;
    for (size_t i = 0; i < (size_t)image->width * rows * 3; i++) image->rgb[i] = 0.5f;
    return log->fail ? -1 : 0;
}

// Clearing in the destructor also covers an ASSERT that returns early; otherwise the hook would
// keep the address of a HookLog that died with its test.
struct HookGuard {
    ~HookGuard() { st_detail_set_denoise_hook(NULL, NULL); }
};

/* A column (one pixel wide) whose gamma luminance steps by delta at row 10;
 * blurring it runs only down the column. */
PIPE_IMAGE *column_step(float delta)
{
    return make(1, 20, [delta](uint32_t, uint32_t y, float *p) {
        p[0] = p[1] = p[2] = st_detail_gamma_decode(y < 10 ? 0.5f : 0.5f + delta);
    });
}

/* |b - c| at row 10: gamma luminance against its blur at sigma 1. */
float blur_gap(const PIPE_IMAGE *img)
{
    std::vector<float> plane(img->height), scratch(img->height);
    for (uint32_t y = 0; y < img->height; y++) plane[y] = st_detail_gamma_encode(luma(img->rgb + y * 3));
    // Must be read before the blur, which overwrites plane. One float per row is enough because
    // the image is one pixel wide.
    float b = plane[10];
    st_detail_gauss_blur(plane.data(), scratch.data(), 1, img->height, 1.0f);
    return fabsf(b - plane[10]);
}

} // namespace

TEST(OutputSharpen, ArgumentsAndAmountZero)
{
    PIPE_IMAGE *img = scene(40, 30);
    PIPE_IMAGE *orig = copy(img);
    // The first number is the radius, where zero is an error; the second is the amount, where zero
    // is a successful no-op that must not allocate.
    EXPECT_EQ(st_detail_output_sharpen(img, 0.0f, 1.0f, 0.0f), -1);
    EXPECT_EQ(st_detail_output_sharpen(NULL, 1.0f, 1.0f, 0.0f), -1);
    if (alloc_hooks_ready()) {
        long n = allocations_during([&] { EXPECT_EQ(st_detail_output_sharpen(img, 1.0f, 0.0f, 0.0f), 0); });
        EXPECT_EQ(n, 0);
    }
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(OutputSharpen, FlatImageUnchanged)
{
    PIPE_IMAGE *img = flat(33, 17, 0.2f, 0.3f, 0.1f);
    PIPE_IMAGE *orig = copy(img);
    EXPECT_EQ(st_detail_output_sharpen(img, 2.0f, 5.0f, 0.0f), 0);
    for (size_t i = 0; i < (size_t)33 * 17 * 3; i++) ASSERT_NEAR(img->rgb[i], orig->rgb[i], 1e-6f);
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(OutputSharpen, ThresholdBoundary)
{
    /* The gap is a little over 0.003 and under 0.004. */
    PIPE_IMAGE *probe = column_step(0.0117f);
    // For a Gaussian of sigma 1, about 0.3 of the weight at row 10 falls on the rows before the
    // step: 0.0117 * 0.3 is about 0.0035.
    float gap = blur_gap(probe);
    ASSERT_GT(gap, 0.003f);
    ASSERT_LT(gap, 0.004f);
    struct Case {
        float threshold;
        // The threshold is inclusive: a gap equal to it is sharpened, and the next float above the
        // gap is not. This works only while blur_gap yields exactly the float the stage computes.
        bool sharpened;
    } cases[] = {{0.004f, false}, {0.003f, true}, {gap, true}, {std::nextafter(gap, 1.0f), false}};
    for (const Case &c : cases) {
        PIPE_IMAGE *img = copy(probe);
        ASSERT_EQ(st_detail_output_sharpen(img, 1.0f, 1.0f, c.threshold), 0);
        EXPECT_EQ(at(img, 0, 10)[1] != at(probe, 0, 10)[1], c.sharpened) << "threshold " << c.threshold;
        pipe_image_free(&img);
    }
    pipe_image_free(&probe);
}

TEST(OutputSharpen, SharpensEdgesSameOnAnyThreadCount)
{
    PIPE_IMAGE *src = scene(300, 180);
    expect_thread_independent(src, [](PIPE_IMAGE *img) { return st_detail_output_sharpen(img, 1.2f, 0.8f, 0.002f); });
    pipe_image_free(&src);
}

TEST(DenoiseHook, NoHookOrNoModelDoesNothingSilently)
{
    HookGuard guard;
    PIPE_IMAGE *img = scene(20, 10);
    PIPE_IMAGE *orig = copy(img);
    EditBox e;
    strcpy(e->denoise_model, "nind");
    LogCapture log;
    EXPECT_EQ(st_detail_denoise_model(img, e.get()), 0);
    EXPECT_EQ(log.text(), "");
    EXPECT_TRUE(same_bits(img, orig));
    HookLog h;
    st_detail_set_denoise_hook(test_denoise, &h);
    e->denoise_model[0] = '\0';
    EXPECT_EQ(st_detail_denoise_model(img, e.get()), 0);
    EXPECT_EQ(h.calls, 0);
    // A missing image or edit counts as nothing to do, not as an error, unlike the NULL image in
    // the sharpening test.
    EXPECT_EQ(st_detail_denoise_model(NULL, e.get()), 0);
    EXPECT_EQ(st_detail_denoise_model(img, NULL), 0);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}

TEST(DenoiseHook, PassesModelKeepAndPreview)
{
    HookGuard guard;
    HookLog h;
    st_detail_set_denoise_hook(test_denoise, &h);
    PIPE_IMAGE *img = scene(20, 10);
    EditBox e;
    strcpy(e->denoise_model, "scunet-color");
    e->denoise_keep = 25;
    e->quick_render = 1;
    EXPECT_EQ(st_detail_denoise_model(img, e.get()), 0);
    EXPECT_EQ(h.calls, 1);
    EXPECT_EQ(h.model, "scunet-color");
    // The edit holds a percentage and the hook gets a fraction: 25 becomes 0.25.
    EXPECT_FLOAT_EQ(h.keep, 0.25f);
    EXPECT_EQ(h.preview, 1);
    // The hook's output must stand as it is. Had the stage mixed the original back in by keep,
    // these samples would differ from 0.5.
    for (size_t i = 0; i < (size_t)20 * 10 * 3; i++) ASSERT_EQ(img->rgb[i], 0.5f);
    pipe_image_free(&img);
}

TEST(DenoiseHook, FailingHookLeavesNoHalfDenoisedImage)
{
    HookGuard guard;
    HookLog h;
    h.fail = 1;
    st_detail_set_denoise_hook(test_denoise, &h);
    PIPE_IMAGE *img = scene(24, 16);
    PIPE_IMAGE *orig = copy(img);
    EditBox e;
    strcpy(e->denoise_model, "nind");
    EXPECT_EQ(st_detail_denoise_model(img, e.get()), -1);
    EXPECT_EQ(h.calls, 1);
    EXPECT_TRUE(same_bits(img, orig));
    pipe_image_free(&img);
    pipe_image_free(&orig);
}
