/* Silverdust: grain that repeats bit for bit, is the same in all three
 * channels, is shared by the pixels of one cell, is centred on zero, and
 * is shaped by luminance and the shadow share as the effect describes. */
#include "effect_test_host.h"

#include "silverdust.h"

namespace {

TestImage run(const TestImage &scene, std::vector<float> values, int threads = 2)
{
    FakeHost host;
    host.threads = threads;
    TestImage image = scene;
    TestCall call(std::move(values));
    EXPECT_EQ(silverdust_apply(call.make(image, host.host())), 0);
    return image;
}

TestImage grey(unsigned w, unsigned h, float v)
{
    return TestImage(w, h, 3, v);
}

/* How the grain scales with luminance y at shadow share s. */
double shape(double y, double s)
{
    double m = std::min(y, 1.0), t = std::max(0.0, 4 * m * (1 - m));
    return std::max(y, 0.02) * (t + (1 - t) * s * (1 - y));
}

} // namespace

TEST(Silverdust, GrainRepeatsAndIsTheSameInEveryChannel)
{
    const TestImage scene = test_scene(90, 70);
    TestImage a = run(scene, {70, 2, 50}), b = run(scene, {70, 2, 50}, 1), c = run(scene, {70, 2, 50}, 4);
    EXPECT_TRUE(a == b);
    EXPECT_TRUE(a == c);
    EXPECT_FALSE(a == scene);
    int compared = 0;
    for (unsigned y = 0; y < 70; y++)
        for (unsigned x = 0; x < 90; x++) {
            const float *in = scene.at(x, y), *out = a.at(x, y);
            if (out[0] == 0 || out[1] == 0 || out[2] == 0) continue; /* held at 0 */
            float g = out[0] - in[0];
            ASSERT_NEAR(out[1] - in[1], g, 1e-6f) << x << "," << y;
            ASSERT_NEAR(out[2] - in[2], g, 1e-6f) << x << "," << y;
            compared++;
        }
    EXPECT_GT(compared, 5000);
}

TEST(Silverdust, PixelsOfACellShareOneNoise)
{
    const TestImage flat = grey(12, 12, 0.5f);
    struct Case {
        float size;
        unsigned cell; /* pixels a cell */
    };
    for (Case c : {Case{2, 2}, Case{3, 3}, Case{1, 1}, Case{0.5f, 1}}) {
        SCOPED_TRACE(c.size);
        TestImage out = run(flat, {100, c.size, 50});
        for (unsigned y = 0; y < 12; y++)
            for (unsigned x = 0; x < 12; x++) {
                unsigned x0 = x / c.cell * c.cell, y0 = y / c.cell * c.cell;
                ASSERT_EQ(out.at(x, y)[0], out.at(x0, y0)[0]) << x << "," << y;
            }
        /* neighbouring cells differ */
        EXPECT_NE(out.at(0, 0)[0], out.at(c.cell, 0)[0]);
        EXPECT_NE(out.at(0, 0)[0], out.at(0, c.cell)[0]);
    }
    /* a size below 1 is used as 1 */
    EXPECT_TRUE(run(flat, {100, 0.5f, 50}) == run(flat, {100, 1, 50}));
    /* sizes of 2.5: the cells are whole(x / 2.5): 0-2, 3-4, 5-7 */
    TestImage odd = run(flat, {100, 2.5f, 50});
    EXPECT_EQ(odd.at(2, 0)[0], odd.at(0, 0)[0]);
    EXPECT_EQ(odd.at(3, 0)[0], odd.at(4, 0)[0]);
    EXPECT_NE(odd.at(4, 0)[0], odd.at(5, 0)[0]);
}

TEST(Silverdust, NoiseStartsAtMinusOneAndIsCentred)
{
    EXPECT_EQ(silverdust_noise(0, 0), -1.0f);
    /* cell (0, 0) of a midtone grey: the full grain of -1 */
    TestImage out = run(grey(4, 4, 0.5f), {100, 2, 50});
    EXPECT_NEAR(out.at(0, 0)[0], 0.5f - 0.5f * 0.25f, 1e-6f);
    EXPECT_NEAR(out.at(1, 1)[2], 0.5f - 0.5f * 0.25f, 1e-6f);

    double sum = 0, squares = 0, low = 1, high = -1;
    const unsigned n = 512;
    for (unsigned cy = 0; cy < n; cy++)
        for (unsigned cx = 0; cx < n; cx++) {
            double v = silverdust_noise(cx, cy);
            sum += v, squares += v * v;
            low = std::min(low, v), high = std::max(high, v);
        }
    double mean = sum / (n * n), spread = std::sqrt(squares / (n * n) - mean * mean);
    EXPECT_NEAR(mean, 0.0, 0.01) << "grain must not shift the brightness";
    EXPECT_NEAR(spread, 1 / std::sqrt(3.0), 0.01) << "even over [-1, 1)";
    EXPECT_GE(low, -1.0);
    EXPECT_LT(high, 1.0);
    EXPECT_LT(low, -0.99);
    EXPECT_GT(high, 0.99);
}

TEST(Silverdust, LuminanceAndTheShadowShareShapeTheGrain)
{
    /* one cell of 8 x 8 whose noise is positive, so black can rise */
    unsigned cx = 0;
    while (silverdust_noise(cx, 0) < 0.3f) cx++;
    const float levels[8] = {0, 0.01f, 0.1f, 0.25f, 0.5f, 0.75f, 1.0f, 1.5f};
    TestImage scene(8 * (cx + 1), 8);
    for (unsigned y = 0; y < 8; y++)
        for (unsigned x = 0; x < scene.width; x++) scene.set(x, y, levels[y], levels[y], levels[y]);
    for (float share : {0.0f, 50.0f, 100.0f}) {
        SCOPED_TRACE(share);
        TestImage out = run(scene, {80, 8, share});
        unsigned x = 8 * cx + 3;
        double mid = out.at(x, 4)[1] - 0.5;
        ASSERT_GT(mid, 0.0);
        for (unsigned y = 0; y < 8; y++) {
            double grain = out.at(x, y)[1] - levels[y];
            EXPECT_NEAR(grain / mid, shape(levels[y], share / 100) / shape(0.5, share / 100), 1e-4) << levels[y];
        }
        /* black gets grain only through the shadow share */
        if (share == 0) {
            EXPECT_EQ(out.at(x, 0)[0], 0.0f);
        } else {
            EXPECT_GT(out.at(x, 0)[0], 0.0f);
        }
    }
}

TEST(Silverdust, NoStrengthNoGrain)
{
    const TestImage scene = test_scene(30, 20);
    for (const std::vector<float> &values : {std::vector<float>{}, std::vector<float>{0}, std::vector<float>{0, 4, 100}}) {
        FakeHost host;
        TestImage image = scene;
        TestCall call(values);
        EXPECT_EQ(silverdust_apply(call.make(image, host.host())), 0);
        EXPECT_TRUE(image == scene);
        EXPECT_EQ(host.loops.load(), 0);
    }
    /* one value: Size 2 and a shadow share of 50 */
    EXPECT_TRUE(run(scene, {40}) == run(scene, {40, 2, 50}));
}
