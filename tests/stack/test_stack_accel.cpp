/* The stacker on the OpenCL device: frame grades and correlation
 * searches that go through the acceleration dispatchers agree with the
 * stacker's processor code, large searches go to the device only while
 * OpenCL is the backend in use, and small ones never do. Skipped when no
 * OpenCL device starts. PoCL compiles its kernels into the build's cache
 * shared with the acceleration tests. */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "accel/accel.h"
#include "pocl_cache.h"
#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"

namespace {

class StackDevice : public ::testing::Test {
protected:
    void SetUp() override
    {
        lock_ = std::make_unique<PoclCacheLock>(VELT_POCL_CACHE);
        if (accel_init(ACCEL_MODE_OPENCL, 0) != 1) GTEST_SKIP() << "no OpenCL device: " << accel_status();
    }
    void TearDown() override
    {
        accel_shutdown();
        lock_.reset();
    }
    std::unique_ptr<PoclCacheLock> lock_;
};

/* The grade as the stacker computes it on the processor. */
double processor_grade(const STACK_PLANE *p, unsigned reduce)
{
    STACK_PLANE *small = stack_plane_reduce(p, reduce);
    if (!small) return -1;
    stack_plane_blur(small, 1);
    const double g = stack_measure(small, STACK_MEASURE_TENENGRAD, nullptr, 1);
    stack_plane_free(&small);
    return g;
}

STACK_PLANE *textured(uint32_t w, uint32_t h, double sx, double sy)
{
    const std::vector<float> v = stm::surface(w, h, sx, sy, 31);
    return stk::plane_of(w, h, [&](int x, int y) { return v[y * w + x]; });
}

} // namespace

TEST_F(StackDevice, GradesAgreeWithTheProcessor)
{
    struct Case {
        uint32_t w, h;
        unsigned reduce;
    } cases[] = {{97, 64, 1}, {97, 64, 2}, {256, 200, 3}, {256, 200, 4}, {33, 17, 4}};
    for (const Case &c : cases) {
        STACK_PLANE *p = textured(c.w, c.h, 0, 0);
        double device = -1;
        ASSERT_EQ(accel_stack_measure(p->v, c.w, c.h, c.reduce, &device), 0) << c.w << "x" << c.h;
        const double cpu = processor_grade(p, c.reduce);
        EXPECT_NEAR(device, cpu, 1e-6 * cpu) << c.w << "x" << c.h << " by " << c.reduce;
        EXPECT_NEAR(lucky_frame_quality(p, c.reduce), cpu, 1e-6 * cpu);
        stack_plane_free(&p);
    }
}

TEST_F(StackDevice, LargeSearchesGoToTheDeviceAndFindWhatTheProcessorFinds)
{
    /* The frame is the reference moved by (23, -17). */
    STACK_PLANE *ref = textured(220, 200, 0, 0), *frame = textured(220, 200, -23, 17);
    STACK_PYRAMID *rp = stack_pyramid_new(ref, 1), *fp = stack_pyramid_new(frame, 1);
    ASSERT_NE(rp, nullptr);
    ASSERT_NE(fp, nullptr);
    const STACK_RECT big = {78, 68, 64, 64}, small = {90, 90, 32, 32};
    float on[3], off[3], small_on[3], small_off[3];

    /* 129^2 shifts of a 64 x 64 window: the device. */
    uint64_t before = stack_register_device_searches.load();
    ASSERT_EQ(stack_register_shift(rp, fp, &big, 64, 0, 0, on), 0);
    EXPECT_EQ(stack_register_device_searches.load(), before + 1);
    EXPECT_NEAR(on[0], 23.0f, 0.05f);
    EXPECT_NEAR(on[1], -17.0f, 0.05f);
    EXPECT_NEAR(on[2], 1.0f, 1e-6f);

    /* 25 shifts of a 32 x 32 window: the processor. */
    before = stack_register_device_searches.load();
    ASSERT_EQ(stack_register_shift(rp, fp, &small, 2, 23, -17, small_on), 0);
    EXPECT_EQ(stack_register_device_searches.load(), before);

    /* With the processor as the backend nothing goes to the device, and the
     * results are the same. */
    accel_shutdown();
    before = stack_register_device_searches.load();
    ASSERT_EQ(stack_register_shift(rp, fp, &big, 64, 0, 0, off), 0);
    ASSERT_EQ(stack_register_shift(rp, fp, &small, 2, 23, -17, small_off), 0);
    EXPECT_EQ(stack_register_device_searches.load(), before);
    EXPECT_NEAR(on[0], off[0], 1e-6f);
    EXPECT_NEAR(on[1], off[1], 1e-6f);
    EXPECT_NEAR(on[2], off[2], 1e-9f);
    EXPECT_EQ(memcmp(small_on, small_off, sizeof small_on), 0);

    /* A search where many shifts tie (a flat window) keeps the first in
     * the processor's order on the device too. */
    STACK_PLANE *flat = stk::plane_of(220, 200, [](int, int) { return 0.5f; });
    STACK_PYRAMID *flat_p = stack_pyramid_new(flat, 1);
    float flat_off[3], flat_on[3];
    ASSERT_EQ(stack_register_shift(flat_p, flat_p, &big, 64, 0, 0, flat_off), 0);
    ASSERT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 1);
    ASSERT_EQ(stack_register_shift(flat_p, flat_p, &big, 64, 0, 0, flat_on), 0);
    EXPECT_EQ(memcmp(flat_on, flat_off, sizeof flat_on), 0);
    EXPECT_EQ(flat_on[0], -64.0f) << "the first shift scored";

    stack_pyramid_free(&flat_p);
    stack_plane_free(&flat);
    stack_pyramid_free(&rp);
    stack_pyramid_free(&fp);
    stack_plane_free(&ref);
    stack_plane_free(&frame);
}

TEST_F(StackDevice, LuckyAnalysisIsTheSameOnBothBackends)
{
    stm::Watched w;
    const std::vector<double> sx = {0, 1.5, -2.25, 3.0};
    for (size_t k = 0; k < sx.size(); k++)
        w.add(160, 120, stm::gauss(stm::surface(160, 120, sx[k], -sx[k]), 160, 120, 0.4 + 0.3 * k));
    std::vector<STACK_FRAME> on(4), off(4);
    size_t ref_on = 9, ref_off = 9;
    ASSERT_EQ(stack_lucky_analyse(w.source(), nullptr, nullptr, nullptr, on.data(), &ref_on), 0);
    accel_shutdown();
    ASSERT_EQ(stack_lucky_analyse(w.source(), nullptr, nullptr, nullptr, off.data(), &ref_off), 0);
    EXPECT_EQ(ref_on, ref_off);
    for (int k = 0; k < 4; k++) {
        EXPECT_EQ(on[k].placed, off[k].placed);
        EXPECT_NEAR(on[k].weight, off[k].weight, 1e-6 * off[k].weight) << k;
        EXPECT_NEAR(on[k].shift_x, off[k].shift_x, 1e-5) << k;
        EXPECT_NEAR(on[k].shift_y, off[k].shift_y, 1e-5) << k;
    }
}

TEST_F(StackDevice, DeepSkyFramePassCombinesAsOnTheProcessor)
{
    /* Six noisy lights with a few wild values, combined by each rejection
     * on the device and then on the processor. */
    const uint32_t W = 96, H = 64;
    std::vector<PIPE_IMAGE *> lights;
    stk::Rng rng(12);
    for (int k = 0; k < 6; k++)
        lights.push_back(stk::image_of(W, H, [&](int x, int y, int c) {
            const float wild = (x * 7 + y * 3 + k * 11) % 97 == 0 ? 2.5f : 0.0f;
            return (float)(0.2 + 0.001 * x + 0.05 * c + 0.01 * rng.normal()) + wild;
        }));
    STACK_SOURCE *src = stack_source_frames(lights.data(), lights.size());
    ASSERT_NE(src, nullptr);
    std::vector<size_t> order = {0, 1, 2, 3, 4, 5};
    std::vector<STACK_MAP> maps(6);
    STACK_XFORM id;
    stack_xform_identity(&id);
    for (STACK_MAP &m : maps) stack_map_from_xform(&id, W, H, &m);
    const std::vector<float> weights = {1.0f, 0.9f, 0.8f, 1.0f, 0.7f, 0.95f};
    const std::string dir = test_make_dir("deepsky_device");
    for (int reject = 0; reject <= 4; reject++) {
        STACK_OPTIONS o;
        stack_options_defaults(&o);
        o.mode = 3;
        o.reject = reject;
        PIPE_IMAGE *device = nullptr, *processor = nullptr;
        DS_PLAN plan{};
        plan.order = order.data();
        plan.count = 6;
        plan.maps = maps.data();
        plan.weights = weights.data();
        plan.width = W;
        plan.height = H;
        plan.scale = 1;
        ASSERT_EQ(accel_init(ACCEL_MODE_OPENCL, 0), 1);
        ASSERT_EQ(one_pass(src, nullptr, &o, &plan, dir.c_str(), nullptr, nullptr, nullptr, &device), 0);
        accel_shutdown();
        ASSERT_EQ(one_pass(src, nullptr, &o, &plan, dir.c_str(), nullptr, nullptr, nullptr, &processor), 0);
        double worst = 0;
        for (size_t i = 0; i < (size_t)W * H * 3; i++) worst = std::max(worst, (double)fabs(device->rgb[i] - processor->rgb[i]));
        EXPECT_LE(worst, 1e-5) << "rejection " << reject;
        pipe_image_free(&device);
        pipe_image_free(&processor);
    }
    stack_source_free(&src);
    for (PIPE_IMAGE *p : lights) pipe_image_free(&p);
}
