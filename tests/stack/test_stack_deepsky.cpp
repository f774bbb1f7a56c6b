/* Deep-sky stacking: the cache codes, the frame pass on hand-made plans
 * (normalisation, coverage, the reference kept as developed, the combine,
 * no cache file left), the stack of star fields with known transforms
 * (grading, registration, placements, the size and disk checks), frames
 * without sensor data, and the work folder with its sweep of caches that
 * killed stacks left behind. */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "sensor_kit.h"
#include "stack/stack.h"
#include "stack/stack_int.h"
#include "stack_modes_util.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

/* A memory source over images it owns. */
struct Lights {
    std::vector<PIPE_IMAGE *> images;
    ~Lights()
    {
        for (PIPE_IMAGE *p : images) pipe_image_free(&p);
    }
    STACK_SOURCE *source() { return stack_source_frames(images.data(), images.size()); }
};

/* A plan over count lights (identity maps over W x H unless changed). */
struct Plan {
    std::vector<size_t> order;
    std::vector<STACK_MAP> maps;
    std::vector<float> weights;
    DS_PLAN plan{};
    Plan(size_t count, uint32_t W, uint32_t H)
    {
        STACK_XFORM id;
        stack_xform_identity(&id);
        for (size_t i = 0; i < count; i++) {
            order.push_back(i);
            maps.emplace_back();
            stack_map_from_xform(&id, W, H, &maps.back());
            weights.push_back(1.0f);
        }
        plan.count = count;
        plan.width = W;
        plan.height = H;
        plan.scale = 1;
    }
    /* Light d read shifted: canvas (x, y) shows the light's (x + dx, y + dy). */
    void shift(size_t d, double dx, double dy)
    {
        STACK_XFORM t = {1, 0, 0, 1, dx, dy};
        stack_map_from_xform(&t, plan.width, plan.height, &maps[d]);
    }
    DS_PLAN *get()
    {
        plan.order = order.data();
        plan.maps = maps.data();
        plan.weights = weights.data();
        return &plan;
    }
};

STACK_OPTIONS deepsky_options(int reject = 0)
{
    STACK_OPTIONS o;
    stack_options_defaults(&o);
    o.mode = 3;
    o.reject = reject;
    stack_options_clamp(&o);
    return o;
}

class DeepSky : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = test_make_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        _stack_deepsky_free_space(nullptr);
    }
    void TearDown() override { _stack_deepsky_free_space(nullptr); }
    std::string dir;
};

// ---- codes ----

TEST(DeepSkyCodes, ValuesBecomeSixteenBitCodesAndBack)
{
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float y;
        uint16_t code;
        int clipped;
    } cases[] = {
        {0.0f, 1638, 0},      {-0.2f, 1, 0},       {5.0f, 65535, 1}, {NAN, 0, 0},
        {inf, 65535, 1},      {-inf, 1, 0},        {-0.125f, 1, 0},  {4.875f, 65535, 0},
        {1.0f, 14745, 0},     {0.5f, 8192, 0},
    };
    for (const Case &c : cases) {
        int clipped = 0;
        EXPECT_EQ(ds_code(c.y, &clipped), c.code) << c.y;
        EXPECT_EQ(clipped, c.clipped) << c.y;
    }
    /* Every value inside the range comes back within half a code step. */
    for (float y = -0.12f; y < 4.87f; y += 0.0137f) EXPECT_NEAR(ds_value(ds_code(y, nullptr)), y, 0.5 / 13107 + 1e-6);
}

// ---- the frame pass ----

TEST_F(DeepSky, TwoLightsCombineToTheirMeanAndNothingStaysInTheCache)
{
    const uint32_t W = 40, H = 30;
    Lights lights;
    /* A sky of 0.5 with one pixel at 1.0 in the first light and 1.2 in the
     * second: medians 0.5, spreads 0, so nothing changes them. */
    for (float peak : {1.0f, 1.2f})
        lights.images.push_back(stk::image_of(W, H, [&](int x, int y, int) { return x == 7 && y == 9 ? peak : 0.5f; }));
    STACK_SOURCE *src = lights.source();
    Plan plan(2, W, H);
    const STACK_OPTIONS o = deepsky_options(0);
    PIPE_IMAGE *stack = nullptr;
    int progress = 0;
    const STACK_PROGRESS share = {&progress, 100, 500};
    ASSERT_EQ(one_pass(src, nullptr, &o, plan.get(), dir.c_str(), nullptr, &share, nullptr, &stack), 0);
    ASSERT_NE(stack, nullptr);
    EXPECT_EQ(progress, 600);
    for (int c = 0; c < 3; c++) {
        EXPECT_NEAR(stack->rgb[(9 * W + 7) * 3 + c], 1.1f, 1.0 / 13107);
        EXPECT_NEAR(stack->rgb[(3 * W + 20) * 3 + c], 0.5f, 1.0 / 13107);
        EXPECT_NEAR(plan.plan.ref_median[c], 0.5f, 1e-6);
    }
    EXPECT_TRUE(test_list_dir(dir).empty()) << "the cache is gone";
    pipe_image_free(&stack);
    stack_source_free(&src);
}

TEST_F(DeepSky, LightsAreNormalisedToTheReferencesLevelAndSpread)
{
    const uint32_t W = 64, H = 48;
    Lights lights;
    stk::Rng rng(3);
    std::vector<float> base((size_t)W * H);
    for (float &v : base) v = (float)(0.3 + 0.05 * rng.normal());
    /* The second light is the first twice as bright and spread, plus 0.1. */
    lights.images.push_back(stk::image_of(W, H, [&](int x, int y, int) { return base[(size_t)y * W + x]; }));
    lights.images.push_back(stk::image_of(W, H, [&](int x, int y, int) { return 2 * base[(size_t)y * W + x] + 0.1f; }));
    STACK_SOURCE *src = lights.source();
    Plan plan(2, W, H);
    const STACK_OPTIONS o = deepsky_options(0);
    PIPE_IMAGE *stack = nullptr;
    ASSERT_EQ(one_pass(src, nullptr, &o, plan.get(), dir.c_str(), nullptr, nullptr, nullptr, &stack), 0);
    double worst = 0;
    for (size_t i = 0; i < (size_t)W * H; i++) worst = std::max(worst, fabs(stack->rgb[i * 3 + 1] - base[i]));
    EXPECT_LT(worst, 2e-4) << "the second light brought onto the first";
    pipe_image_free(&stack);
    stack_source_free(&src);
}

/* A source over RAW lights it owns, handing out whole copies of them
 * (white balance included), as a RAW decoder does. */
struct SensorLights {
    std::vector<RAW_IMAGE *> raws;
    ~SensorLights()
    {
        for (RAW_IMAGE *r : raws) raw_image_free(&r);
    }
    static PIPE_IMAGE *read(STACK_SOURCE *, size_t, int *err, RAW_IMAGE **raw_out)
    {
        if (raw_out) *raw_out = nullptr;
        *err = STACK_ERR_DECODE;
        return nullptr;
    }
    static RAW_IMAGE *read_raw(STACK_SOURCE *src, size_t index, int *)
    {
        const RAW_IMAGE *in = ((SensorLights *)src->data)->raws[index];
        RAW_IMAGE *raw = (RAW_IMAGE *)malloc(sizeof(RAW_IMAGE));
        memcpy(raw, in, sizeof(RAW_IMAGE));
        raw->banding_rows = raw->banding_cols = nullptr;
        raw->bayer = (uint16_t *)malloc((size_t)in->width * in->height * sizeof(uint16_t));
        memcpy(raw->bayer, in->bayer, (size_t)in->width * in->height * sizeof(uint16_t));
        return raw;
    }
    static void release(STACK_SOURCE *) {}
    STACK_SOURCE *source()
    {
        static const STACK_SOURCE_OPS ops = {read, read_raw, release};
        return stack_source_new(&ops, raws.size(), this);
    }
};

TEST_F(DeepSky, ResampledLightsKeepTheReferencesScale)
{
    /* Two lights of one sky (0.3) with a square 0.5 above it and the same
     * noise (0.05), the second read a quarter pixel across and three
     * quarters down. Resampling averages neighbouring pixels and so
     * quietens a light's noise by an amount that depends on where its
     * pixels fall, but not its square: the square stands 0.5 above the
     * sky in the stack whichever way the lights reach the canvas. */
    const uint32_t W = 128, H = 96;
    auto scene = [](double x, double y) { return 0.3 + (x >= 40 && x < 88 && y >= 24 && y < 72 ? 0.5 : 0.0); };
    Lights developed;
    SensorLights sensor;
    for (int k = 0; k < 2; k++) {
        stk::Rng rng(90 + k);
        developed.images.push_back(
            stk::image_of(W, H, [&](int x, int y, int) { return (float)(scene(x, y) + 0.05 * rng.normal()); }));
        SENSOR_KIT kit;
        kit.width = W;
        kit.height = H;
        kit.scene = KIT_FLAT;
        SENSOR_KIT_TRUTH truth;
        RAW_IMAGE *raw = sensor_kit_make(&kit, &truth);
        ASSERT_NE(raw, nullptr);
        for (uint32_t y = 0; y < H; y++)
            for (uint32_t x = 0; x < W; x++) {
                const uint32_t ci = raw_image_cfa_colour(raw, y, x);
                const double v = (scene(x, y) + 0.05 * rng.normal()) / truth.factors[ci];
                raw->bayer[(size_t)y * W + x] = (uint16_t)lround(kit.black[ci] + v * (kit.white - kit.black[ci]));
            }
        sensor.raws.push_back(raw);
    }
    struct Case {
        const char *name;
        int drizzle, scale;
    } cases[] = {{"warped", 0, 1}, {"drizzled", 1, 2}, {"drizzled by colour", 2, 2}};
    for (const Case &c : cases) {
        STACK_SOURCE *src = c.drizzle == 2 ? sensor.source() : developed.source();
        Plan plan(2, W, H);
        plan.shift(1, 0.25, 0.75);
        plan.plan.scale = (uint32_t)c.scale;
        plan.plan.warp_reference = c.drizzle != 0;
        STACK_OPTIONS o = deepsky_options(0);
        o.drizzle = c.drizzle;
        o.drizzle_scale = c.scale;
        PIPE_IMAGE *stack = nullptr;
        LogCapture log;
        ASSERT_EQ(one_pass(src, nullptr, &o, plan.get(), dir.c_str(), nullptr, nullptr, nullptr, &stack), 0)
            << c.name << log.text();
        /* Green values of the square's middle and of the sky beside it,
         * where drops reached. */
        auto green = [&](uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1) {
            std::vector<double> v;
            for (uint32_t y = y0 * c.scale; y < y1 * c.scale; y++)
                for (uint32_t x = x0 * c.scale; x < x1 * c.scale; x++) {
                    const float g = stack->rgb[((size_t)y * W * c.scale + x) * 3 + 1];
                    if (std::isfinite(g)) v.push_back(g);
                }
            return v;
        };
        std::vector<double> square = green(48, 80, 32, 64), sky = green(4, 28, 4, H - 4);
        const std::vector<double> right = green(100, W - 4, 4, H - 4);
        sky.insert(sky.end(), right.begin(), right.end());
        ASSERT_GT(square.size(), 200u) << c.name;
        ASSERT_GT(sky.size(), 1000u) << c.name;
        double top = 0, ground = 0;
        for (double g : square) top += g;
        for (double g : sky) ground += g;
        EXPECT_NEAR(top / square.size() - ground / sky.size(), 0.5, 0.015) << c.name;
        pipe_image_free(&stack);
        stack_source_free(&src);
    }
    EXPECT_TRUE(test_list_dir(dir).empty());
}

TEST_F(DeepSky, UncoveredCanvasIsNaNAndTheReferenceIsKeptAsDeveloped)
{
    const uint32_t W = 48, H = 32;
    Lights lights;
    stk::Rng rng(5);
    std::vector<float> v((size_t)W * H * 3);
    for (float &x : v) x = (float)(0.4 + 0.1 * rng.uniform());
    for (int k = 0; k < 2; k++)
        lights.images.push_back(stk::image_of(W, H, [&](int x, int y, int c) { return v[((size_t)y * W + x) * 3 + c]; }));
    STACK_SOURCE *src = lights.source();
    const STACK_OPTIONS o = deepsky_options(0);

    /* Without warp_reference the reference's map is never used: a half
     * pixel shift there changes nothing, and with the second light read
     * in place the stack is the reference's codes exactly. */
    Plan kept(2, W, H);
    kept.shift(0, 0.5, 0.25);
    PIPE_IMAGE *stack = nullptr;
    ASSERT_EQ(one_pass(src, nullptr, &o, kept.get(), dir.c_str(), nullptr, nullptr, nullptr, &stack), 0);
    for (size_t i = 0; i < v.size(); i++) ASSERT_EQ(stack->rgb[i], ds_value(ds_code(v[i], nullptr))) << i;
    pipe_image_free(&stack);

    /* With it, both lights are read 10 columns further right: the last 10
     * columns of the canvas are no light's. */
    Plan warped(2, W, H);
    warped.plan.warp_reference = 1;
    warped.shift(0, 10, 0);
    warped.shift(1, 10, 0);
    ASSERT_EQ(one_pass(src, nullptr, &o, warped.get(), dir.c_str(), nullptr, nullptr, nullptr, &stack), 0);
    for (uint32_t y = 0; y < H; y++)
        for (uint32_t x = 0; x < W; x++) {
            const float got = stack->rgb[((size_t)y * W + x) * 3];
            if (x + 10 > W - 1)
                EXPECT_TRUE(std::isnan(got)) << x << "," << y;
            else
                EXPECT_NEAR(got, v[((size_t)y * W + x + 10) * 3], 1.0 / 13107) << x << "," << y;
        }
    pipe_image_free(&stack);
    stack_source_free(&src);
}

TEST_F(DeepSky, FailuresOfThePassLeaveNoCacheFile)
{
    const uint32_t W = 32, H = 24;
    Lights lights;
    for (int k = 0; k < 3; k++) lights.images.push_back(stk::image_of(W, H, [&](int x, int, int) { return 0.1f * x; }));
    STACK_SOURCE *src = lights.source();
    const STACK_OPTIONS o = deepsky_options(2);
    PIPE_IMAGE *stack = nullptr;
    LogCapture log;

    /* The third light read entirely off its frame: no sample, 7. */
    Plan off(3, W, H);
    off.shift(2, 1000, 0);
    EXPECT_EQ(one_pass(src, nullptr, &o, off.get(), dir.c_str(), nullptr, nullptr, nullptr, &stack), 7);
    EXPECT_TRUE(log.has_message("deep-sky: channel_stats: frame 3 has no usable values on the canvas")) << log.text();
    EXPECT_EQ(stack, nullptr);
    EXPECT_TRUE(test_list_dir(dir).empty());

    /* Stopped before the first light. */
    int stop = 1;
    Plan plan(3, W, H);
    EXPECT_EQ(one_pass(src, nullptr, &o, plan.get(), dir.c_str(), &stop, nullptr, nullptr, &stack), 6);
    EXPECT_TRUE(test_list_dir(dir).empty());

    /* A work folder that does not exist: the cache cannot be made. */
    EXPECT_EQ(one_pass(src, nullptr, &o, plan.get(), (dir + "/none").c_str(), nullptr, nullptr, nullptr, &stack), 5);
    EXPECT_TRUE(test_list_dir(dir).empty());
    stack_source_free(&src);
}

TEST_F(DeepSky, ValuesAboveTheHighestCodeAreCountedAndWarned)
{
    const uint32_t W = 50, H = 40;
    Lights lights;
    /* 3 of 2000 pixels (0.15 %) of the second light are far too bright. */
    lights.images.push_back(stk::image_of(W, H, [](int, int, int) { return 0.2f; }));
    lights.images.push_back(stk::image_of(W, H, [](int x, int y, int) { return y == 0 && x < 3 ? 9.0f : 0.2f; }));
    lights.images.push_back(stk::image_of(W, H, [](int x, int y, int c) { return y == 0 && x < 1 && c == 0 ? 9.0f : 0.2f; }));
    STACK_SOURCE *src = lights.source();
    Plan plan(3, W, H);
    const STACK_OPTIONS o = deepsky_options(0);
    PIPE_IMAGE *stack = nullptr;
    LogCapture log;
    ASSERT_EQ(one_pass(src, nullptr, &o, plan.get(), dir.c_str(), nullptr, nullptr, nullptr, &stack), 0);
    EXPECT_TRUE(log.has_message("deep-sky: frame 2: 0.15 % of its values lie above 4.875 and are clipped in the stack"))
        << log.text();
    EXPECT_EQ(log.text().find("deep-sky: frame 3:"), std::string::npos) << "one value in 6000 is no cause for a word";
    pipe_image_free(&stack);
    stack_source_free(&src);
}

// ---- checks before the pass ----

int no_free_space(const char *, uint64_t *)
{
    return 0;
}
int little_free_space(const char *, uint64_t *bytes)
{
    *bytes = 300ull << 20;
    return 1;
}

TEST_F(DeepSky, StackSizeAndDiskRoomAreCheckedOnTheCanvas)
{
    LogCapture log;
    EXPECT_EQ(deepsky_size_check(6000, 4000, 2), 0) << "12000 x 8000 is 1152000000 bytes";
    EXPECT_EQ(deepsky_size_check(6000, 4000, 3), 3);
    EXPECT_TRUE(log.has_message("deep-sky: a 18000x12000 stack is over the 1610612736 byte limit")) << log.text();
    EXPECT_EQ(deepsky_size_check(65535, 65535, 1), 3);

    /* 5 lights of 1000 x 1000: 2 bytes a value, 30 MB at scale 1 and 120 MB
     * at scale 2, and the 256 MiB margin, against 300 MiB free. */
    _stack_deepsky_free_space(little_free_space);
    log.clear();
    EXPECT_EQ(deepsky_disk_check("/work/here", 5, 1000, 1000, 1), 0);
    EXPECT_EQ(deepsky_disk_check("/work/here", 5, 1000, 1000, 2), 10);
    EXPECT_TRUE(log.has_message("deep-sky: the cache needs 370 MB in /work/here and 300 MB are free")) << log.text();
    _stack_deepsky_free_space(no_free_space);
    EXPECT_EQ(deepsky_disk_check("/work/here", 100000, 60000, 40000, 3), 0) << "unknown free space never stops";
}

// ---- the stack ----

/* Star-field lights of a scene seen through known transforms (frame
 * coordinates to scene coordinates), with sky noise. */
struct StarField {
    uint32_t W, H;
    stk::Scene scene;
    std::vector<STACK_XFORM> seen;
    Lights lights;
    StarField(uint32_t w, uint32_t h, uint64_t seed = 11) : W(w), H(h), scene(seed, w, h, 14.0, 0.15, 0.5) {}
    void add(const STACK_XFORM &a, double blur = 0, double noise = 0.004, uint64_t seed = 1)
    {
        std::vector<float> v = stm::gauss(scene.render(W, H, a), W, H, blur);
        stk::Rng rng(seed);
        for (float &x : v) x += (float)(noise * rng.normal());
        lights.images.push_back(stk::grey_image(W, H, v));
        seen.push_back(a);
    }
    /* Where light k's transform from reference coordinates puts the
     * reference's centre, minus the centre. */
    void expected(size_t ref, size_t k, double *dx, double *dy) const
    {
        STACK_XFORM inv, t;
        stack_xform_invert(&seen[k], &inv);
        stack_xform_compose(&inv, &seen[ref], &t);
        stack_xform_apply(&t, W / 2.0, H / 2.0, dx, dy);
        *dx -= W / 2.0;
        *dy -= H / 2.0;
    }
};

TEST_F(DeepSky, StarFieldsRegisterAndABlurredLightIsLeftOut)
{
    StarField f(200, 150);
    f.add(stk::turn_about(0, 0, 0, 0, 0), 0, 0.004, 1);
    f.add(stk::turn_about(0.6, 100, 75, 3.25, -2.5), 0, 0.004, 2);
    f.add(stk::turn_about(-0.4, 100, 75, -4.5, 1.75), 0, 0.004, 3);
    f.add(stk::turn_about(0.2, 100, 75, 2.0, 5.0), 3.5, 0.004, 4); /* poor seeing */
    f.add(stk::turn_about(0, 0, 0, -1.5, -3.0), 0, 0.004, 5);
    STACK_SOURCE *src = f.lights.source();
    const STACK_OPTIONS o = deepsky_options(2);
    std::vector<STACK_PLACEMENT> place(5);
    PIPE_IMAGE *stack = nullptr;
    RAW_IMAGE *raw = nullptr;
    size_t used = 0;
    int progress = 0;
    LogCapture log;
    ASSERT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, &progress, place.data(), &used, &stack, &raw), 0)
        << log.text();
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(progress, 1000);
    ASSERT_NE(raw, nullptr);
    EXPECT_EQ(raw->width, 200u);
    EXPECT_TRUE(log.text().find("deep-sky: frame 4 left out: ") != std::string::npos) << log.text();
    EXPECT_TRUE(log.text().find("deep-sky: 4 of 5 frames combined; the reference is frame ") != std::string::npos);
    EXPECT_EQ(place[3].used, 0);
    EXPECT_EQ(place[3].weight, 0.0f);

    size_t ref = 5;
    for (size_t k = 0; k < 5; k++)
        if (place[k].used && place[k].weight == 1.0f && place[k].dx == 0 && place[k].dy == 0) ref = k;
    ASSERT_LT(ref, 5u) << "the reference sits at (0, 0, 0, 1)";
    EXPECT_EQ(place[ref].angle, 0.0f);
    for (size_t k = 0; k < 5; k++) {
        if (k == 3) continue;
        double dx, dy;
        f.expected(ref, k, &dx, &dy);
        EXPECT_TRUE(place[k].used) << k;
        EXPECT_NEAR(place[k].dx, dx, 0.05) << k;
        EXPECT_NEAR(place[k].dy, dy, 0.05) << k;
        EXPECT_GT(place[k].weight, 0.0f);
        EXPECT_LE(place[k].weight, 1.0f);
    }
    /* The stack is the scene as the reference sees it, less noisy than one
     * light, away from the edges the shifts leave short. */
    const std::vector<float> truth = f.scene.render(200, 150, f.seen[ref]);
    double err = 0;
    size_t n = 0;
    for (uint32_t y = 10; y < 140; y++)
        for (uint32_t x = 10; x < 190; x++, n++) err += pow(stack->rgb[((size_t)y * 200 + x) * 3 + 1] - truth[y * 200 + x], 2);
    EXPECT_LT(sqrt(err / n), 0.004) << "below one light's noise";
    EXPECT_TRUE(test_list_dir(dir).empty());
    pipe_image_free(&stack);
    raw_image_free(&raw);

    /* With weigh off every light counts the same. */
    STACK_OPTIONS even = o;
    even.weigh = 0;
    ASSERT_EQ(stack_deepsky(src, nullptr, &even, dir.c_str(), nullptr, nullptr, place.data(), &used, &stack, &raw), 0);
    for (size_t k = 0; k < 5; k++) EXPECT_EQ(place[k].weight, k == 3 ? 0.0f : 1.0f) << k;
    pipe_image_free(&stack);
    raw_image_free(&raw);
    stack_source_free(&src);
}

TEST_F(DeepSky, DrizzledStacksAreLargerAndAgreeWithThePlainStack)
{
    StarField f(160, 120);
    const double shifts[4][2] = {{0, 0}, {0.5, 0.25}, {-0.25, 0.5}, {0.75, -0.5}};
    for (int k = 0; k < 4; k++) f.add(stk::turn_about(0, 0, 0, shifts[k][0], shifts[k][1]), 0, 0.002, 20 + k);
    STACK_SOURCE *src = f.lights.source();
    STACK_OPTIONS o = deepsky_options(2);
    PIPE_IMAGE *plain = nullptr, *fine = nullptr;
    RAW_IMAGE *raw = nullptr;
    ASSERT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &plain, &raw), 0);
    raw_image_free(&raw);
    o.drizzle = 1;
    o.drizzle_scale = 2;
    o.drizzle_drop = 80;
    LogCapture log;
    ASSERT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &fine, &raw), 0)
        << log.text();
    ASSERT_EQ(fine->width, 320u);
    ASSERT_EQ(fine->height, 240u);
    /* Holes are filled: nothing is NaN. Each 2 x 2 block's mean is the
     * plain stack's pixel, within what resampling against drizzling
     * leaves on stars. */
    double err = 0;
    size_t n = 0;
    for (uint32_t y = 4; y < 116; y++)
        for (uint32_t x = 4; x < 156; x++, n++) {
            double m = 0;
            for (int v = 0; v < 2; v++)
                for (int u = 0; u < 2; u++) m += fine->rgb[((size_t)(2 * y + v) * 320 + 2 * x + u) * 3 + 1];
            err += pow(m / 4 - plain->rgb[((size_t)y * 160 + x) * 3 + 1], 2);
        }
    EXPECT_LT(sqrt(err / n), 0.01);
    for (size_t i = 0; i < (size_t)320 * 240 * 3; i++) ASSERT_FALSE(std::isnan(fine->rgb[i])) << i;
    pipe_image_free(&fine);
    pipe_image_free(&plain);
    raw_image_free(&raw);

    /* Bayer drizzle needs the sensor plane these frames do not have. */
    o.drizzle = 2;
    EXPECT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &fine, &raw), 4);
    EXPECT_TRUE(test_list_dir(dir).empty());
    stack_source_free(&src);
}

/* The flux of a star inside a disc of radius 6 around (x, y), above the
 * mean of the ring from 9 to 13 pixels, in the green channel. A mean, not
 * a median: noise moves the median of a skewed ring (a neighbour's wing
 * in it), never the mean. */
double aperture_flux(const PIPE_IMAGE *img, double x, double y)
{
    double sum = 0, ring = 0;
    size_t n = 0, m = 0;
    for (int v = -13; v <= 13; v++)
        for (int u = -13; u <= 13; u++) {
            const int px = (int)lround(x) + u, py = (int)lround(y) + v;
            const double d = hypot(px - x, py - y);
            const double g = img->rgb[((size_t)py * img->width + px) * 3 + 1];
            if (d <= 6.0) {
                sum += g;
                n++;
            } else if (d >= 9.0 && d <= 13.0) {
                ring += g;
                m++;
            }
        }
    return sum - (double)n * ring / (double)m;
}

TEST_F(DeepSky, StarFluxesDoNotGrowWithTheLightsNoise)
{
    /* The same lights, shifted by fractions of a pixel, stacked once
     * without noise and once with noise of 0.02 in every light: a star
     * keeps its flux, whatever resampling does to the noise of a light. */
    const uint32_t W = 320, H = 240;
    const double shifts[8][2] = {{0, 0},      {0.5, 0.5},  {-1.25, 0.5}, {2.5, -1.75},
                                 {-0.5, 2.25}, {1.75, 1.5}, {-2.5, -0.75}, {0.25, -2.5}};
    StarField clean(W, H, 41), noisy(W, H, 41);
    for (StarField *f : {&clean, &noisy}) {
        /* Stars on the slow sky alone, so the ring around each is flat. */
        f->scene.blobs.erase(std::remove_if(f->scene.blobs.begin(), f->scene.blobs.end(),
                                            [](const stk::Scene::Blob &b) { return b.s >= 6.0; }),
                             f->scene.blobs.end());
        for (int k = 0; k < 8; k++)
            f->add(stk::turn_about(0, 0, 0, shifts[k][0], shifts[k][1]), 0, f == &noisy ? 0.02 : 0.0, 60 + k);
    }
    struct Run {
        const char *name;
        int reject, weigh;
    } runs[] = {{"defaults", 2, 1}, {"no rejection, even weights", 0, 0}};
    for (const Run &run : runs) {
        STACK_OPTIONS o = deepsky_options(run.reject);
        o.weigh = run.weigh;
        PIPE_IMAGE *stack[2] = {nullptr, nullptr};
        size_t ref[2] = {8, 8};
        for (int s = 0; s < 2; s++) {
            StarField *f = s ? &noisy : &clean;
            STACK_SOURCE *src = f->lights.source();
            std::vector<STACK_PLACEMENT> place(8);
            RAW_IMAGE *raw = nullptr;
            size_t used = 0;
            LogCapture log;
            ASSERT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, place.data(), &used, &stack[s],
                                    &raw),
                      0)
                << log.text();
            EXPECT_EQ(used, 8u) << run.name;
            for (size_t k = 0; k < 8; k++)
                if (place[k].dx == 0.0f && place[k].dy == 0.0f && place[k].angle == 0.0f) ref[s] = k;
            ASSERT_LT(ref[s], 8u) << run.name;
            raw_image_free(&raw);
            stack_source_free(&src);
        }
        /* Every star away from the edges and from its neighbours, where
         * each stack's reference saw it. */
        std::vector<double> ratio;
        for (const stk::Scene::Blob &b : clean.scene.blobs) {
            bool alone = true;
            for (const stk::Scene::Blob &o2 : clean.scene.blobs)
                if (&o2 != &b && hypot(o2.x - b.x, o2.y - b.y) < 12.0) alone = false;
            double at[2][2];
            for (int s = 0; s < 2; s++) {
                STACK_XFORM inv;
                stack_xform_invert(&(s ? noisy : clean).seen[ref[s]], &inv);
                stack_xform_apply(&inv, b.x, b.y, &at[s][0], &at[s][1]);
                if (at[s][0] < 20 || at[s][1] < 20 || at[s][0] > W - 21 || at[s][1] > H - 21) alone = false;
            }
            if (!alone) continue;
            ratio.push_back(aperture_flux(stack[1], at[1][0], at[1][1]) / aperture_flux(stack[0], at[0][0], at[0][1]));
        }
        ASSERT_GE(ratio.size(), 25u);
        std::sort(ratio.begin(), ratio.end());
        const double p10 = ratio[ratio.size() / 10], median = ratio[ratio.size() / 2],
                     p90 = ratio[ratio.size() * 9 / 10];
        /* A faint star's own noise spreads its ratio by a few per cent;
         * the stack as a whole keeps the noise-free stack's scale. */
        EXPECT_NEAR(median, 1.0, 0.02) << run.name << ": p10 " << p10 << ", p90 " << p90 << " of " << ratio.size();
        EXPECT_GT(p10, 0.93) << run.name << ": median " << median;
        EXPECT_LT(p90, 1.07) << run.name << ": median " << median;
        ::testing::Test::RecordProperty(std::string("flux_ratio ") + run.name,
                                        std::to_string(p10) + " " + std::to_string(median) + " " + std::to_string(p90));
        pipe_image_free(&stack[0]);
        pipe_image_free(&stack[1]);
    }
    EXPECT_TRUE(test_list_dir(dir).empty());
}

TEST_F(DeepSky, StacksThatCannotBeBuilt)
{
    LogCapture log;
    PIPE_IMAGE *stack = nullptr;
    RAW_IMAGE *raw = nullptr;
    const STACK_OPTIONS o = deepsky_options(2);

    /* One light. */
    StarField one(120, 90);
    one.add(stk::turn_about(0, 0, 0, 0, 0));
    STACK_SOURCE *src = one.lights.source();
    EXPECT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &stack, &raw), 1);
    EXPECT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &stack, nullptr), 1);
    stack_source_free(&src);

    /* Three lights of five stars each. */
    Lights few;
    for (int k = 0; k < 3; k++)
        few.images.push_back(stk::image_of(120, 90, [k](int x, int y, int) {
            double v = 0.05;
            for (int s = 0; s < 5; s++) {
                const double dx = x - (15 + 20 * s + k), dy = y - (20 + 12 * s);
                v += 0.5 * exp(-(dx * dx + dy * dy) / 4.0);
            }
            return (float)v;
        }));
    src = few.source();
    EXPECT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &stack, &raw), 7);
    EXPECT_TRUE(log.has_message("deep-sky: 0 of 3 frames have stars enough to register")) << log.text();
    EXPECT_EQ(stack, nullptr);
    EXPECT_EQ(raw, nullptr);
    stack_source_free(&src);

    /* Lights of two sizes. */
    StarField two(120, 90);
    two.add(stk::turn_about(0, 0, 0, 0, 0));
    two.lights.images.push_back(pipe_image_new(100, 90));
    src = two.lights.source();
    EXPECT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &stack, &raw), 3);
    stack_source_free(&src);

    /* Too little room for the cache: nothing written. */
    StarField room(160, 120);
    room.add(stk::turn_about(0, 0, 0, 0, 0), 0, 0.004, 1);
    room.add(stk::turn_about(0, 0, 0, 2, 1), 0, 0.004, 2);
    src = room.lights.source();
    _stack_deepsky_free_space(little_free_space);
    STACK_OPTIONS big = o;
    std::vector<STACK_PLACEMENT> place(2);
    log.clear();
    /* The margin alone is 256 MB: 300 MB free are enough at scale 1. */
    EXPECT_EQ(stack_deepsky(src, nullptr, &big, dir.c_str(), nullptr, nullptr, place.data(), nullptr, &stack, &raw), 0);
    pipe_image_free(&stack);
    raw_image_free(&raw);
    _stack_deepsky_free_space([](const char *, uint64_t *bytes) {
        *bytes = 200ull << 20;
        return 1;
    });
    EXPECT_EQ(stack_deepsky(src, nullptr, &big, dir.c_str(), nullptr, nullptr, place.data(), nullptr, &stack, &raw), 10);
    EXPECT_TRUE(log.has_message("deep-sky: the cache needs 256 MB in " + dir + " and 200 MB are free")) << log.text();
    EXPECT_EQ(place[0].used, 0) << "placements are cleared on failure";
    EXPECT_TRUE(test_list_dir(dir).empty());

    /* Stopped at once; a comet stack of lights without a comet. */
    _stack_deepsky_free_space(nullptr);
    int stop = 1;
    EXPECT_EQ(stack_deepsky(src, nullptr, &o, dir.c_str(), &stop, nullptr, nullptr, nullptr, &stack, &raw), 6);
    STACK_OPTIONS comet = o;
    comet.comet = 1;
    log.clear();
    EXPECT_EQ(stack_deepsky(src, nullptr, &comet, dir.c_str(), nullptr, nullptr, nullptr, nullptr, &stack, &raw), 11);
    EXPECT_NE(log.text().find("deep-sky comet: nothing moved between the first light and the last; "),
              std::string::npos)
        << log.text();
    EXPECT_TRUE(test_list_dir(dir).empty());
    stack_source_free(&src);
}

// ---- frames without sensor data ----

TEST_F(DeepSky, FramesWithoutSensorDataStackOnlyWithoutCalibration)
{
    Lights lights;
    lights.images.push_back(stk::image_of(16, 12, [](int x, int, int c) { return 0.1f * x + c; }));
    STACK_SOURCE *src = lights.source();
    PIPE_IMAGE *image = nullptr;
    RAW_IMAGE *raw = nullptr;
    ASSERT_EQ(develop_frame(src, 0, nullptr, &image, &raw), 0);
    ASSERT_NE(raw, nullptr) << "described from the frame";
    EXPECT_EQ(raw->width, 16u);
    EXPECT_TRUE(stk::same_pixels(image, lights.images[0]));
    pipe_image_free(&image);
    raw_image_free(&raw);

    const STACK_CALIB_USE none = {nullptr, nullptr, nullptr, nullptr};
    EXPECT_EQ(develop_frame(src, 0, &none, &image, nullptr), 0) << "a set without masters calibrates nothing";
    pipe_image_free(&image);

    STACK_MASTER dark = {};
    dark.width = 16;
    dark.height = 12;
    std::vector<float> zeros(16 * 12);
    dark.v = zeros.data();
    const STACK_CALIB_USE with_dark = {nullptr, &dark, nullptr, nullptr};
    EXPECT_EQ(develop_frame(src, 0, &with_dark, &image, &raw), 4);
    EXPECT_EQ(image, nullptr);
    EXPECT_EQ(raw, nullptr);
    stack_source_free(&src);
}

// ---- the work folder ----

/* Sets a folder's times back by seconds. */
void age(const std::string &path, int seconds)
{
    struct timeval tv[2];
    gettimeofday(&tv[0], nullptr);
    tv[0].tv_sec -= seconds;
    tv[1] = tv[0];
    ASSERT_EQ(utimes(path.c_str(), tv), 0) << path;
}

TEST_F(DeepSky, WorkFolderSweepsOnlyTheCachesOfStacksThatDied)
{
    /* A cache a killed stack left: its folder, no lock held. */
    const std::string dead = dir + "/stack-Ab3dE9";
    ASSERT_EQ(mkdir(dead.c_str(), 0700), 0);
    ASSERT_TRUE(test_write_file(dead + "/stack-5f-1a2b-3-000000.bin", std::string(4096, 'x')));
    ASSERT_TRUE(test_write_file(dead + "/stack-5f-1a2b-3-000001.bin", std::string(4096, 'y')));
    age(dead, 120);
    /* One that died a moment ago, and one whose folder holds a stranger's file. */
    const std::string fresh = dir + "/stack-Fr35h0";
    ASSERT_EQ(mkdir(fresh.c_str(), 0700), 0);
    const std::string mixed = dir + "/stack-M1x3d0";
    ASSERT_EQ(mkdir(mixed.c_str(), 0700), 0);
    ASSERT_TRUE(test_write_file(mixed + "/notes.txt", "mine"));
    ASSERT_TRUE(test_write_file(mixed + "/stack-1-2-3-000000.bin", "zz"));
    age(mixed, 120);
    /* A living cache of this process, and things that only look alike. */
    STACK_CACHE *live = stack_cache_new(dir.c_str(), 1, 2, 2);
    ASSERT_NE(live, nullptr);
    const uint16_t row[4] = {1, 2, 3, 4};
    ASSERT_EQ(stack_cache_write(live, 0, 0, 2, row), 0);
    age(live->folder, 120);
    ASSERT_EQ(mkdir((dir + "/stacks").c_str(), 0700), 0);
    age(dir + "/stacks", 120);
    ASSERT_TRUE(test_write_file(dir + "/stack-zzzzzz", "a file"));

    LogCapture log;
    ASSERT_EQ(stack_set_work_folder(dir.c_str()), 0);
    EXPECT_STREQ(stack_work_folder(), dir.c_str());
    EXPECT_FALSE(test_exists(dead));
    EXPECT_TRUE(log.has_message("stack: removed " + dead + ", the cache of a stack that did not finish")) << log.text();
    EXPECT_TRUE(test_exists(fresh)) << "it may not be locked yet";
    EXPECT_EQ(test_list_dir(mixed), std::vector<std::string>{"notes.txt"}) << "only the cache's own files go";
    uint16_t back[4] = {};
    EXPECT_EQ(stack_cache_read(live, 0, 0, 2, back), 0) << "a living cache is untouched";
    EXPECT_EQ(back[3], 4);
    const std::string live_folder = live->folder;
    stack_cache_free(&live);
    EXPECT_FALSE(test_exists(live_folder));
    EXPECT_TRUE(test_exists(dir + "/stacks"));
    EXPECT_TRUE(test_exists(dir + "/stack-zzzzzz"));

    /* Paths of 1024 bytes or more are refused, never cut. */
    const std::string fits(1023, 'a'), over(1024, 'a');
    log.clear();
    EXPECT_EQ(stack_set_work_folder(over.c_str()), -1);
    EXPECT_STREQ(stack_work_folder(), dir.c_str()) << "the folder stays as it was";
    EXPECT_TRUE(log.text().find("the work folder's path is 1024 bytes, longer than 1023") != std::string::npos)
        << log.text();
    EXPECT_EQ(stack_set_work_folder(fits.c_str()), 0);
    EXPECT_EQ(strlen(stack_work_folder()), 1023u);
    EXPECT_EQ(stack_set_work_folder(nullptr), 0);
    EXPECT_STREQ(stack_work_folder(), "");
}

} // namespace
