/* Monomix: black and white by weights that move colours by stops and leave
 * greys where they are, the print tone, the strength, and pixels below
 * black that give no brightest channel to measure against. */
#include "effect_test_host.h"

#include "monomix.h"

namespace {

TestImage run(const TestImage &scene, std::vector<float> values)
{
    FakeHost host;
    TestImage image = scene;
    TestCall call(std::move(values));
    EXPECT_EQ(monomix_apply(call.make(image, host.host())), 0);
    return image;
}

// The weights add up to 1, so a grey's luminance is its own level. Takes three linear channels and
// does not clamp, so negative input can give a negative result.
double luma(const float *p)
{
    return 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
}

} // namespace

TEST(Monomix, EqualWeightsGiveTheLuminance)
{
    const TestImage scene = test_scene(60, 40);
    // With no values at all the weights are equal, and this result is the reference for the exact
    // comparisons below.
    TestImage out = run(scene, {});
    for (size_t i = 0; i < scene.px.size() / 3; i++) {
        double y = luma(&scene.px[i * 3]);
        for (int c = 0; c < 3; c++) ASSERT_NEAR(out.px[i * 3 + c], y, 1e-6 * (1 + y)) << i;
    }
    /* all three moved together change nothing */
    EXPECT_TRUE(run(scene, {150, 150, 150}) == out);
    // Writes out the defaults: three weights, then tone 0 and strength 100.
    EXPECT_TRUE(run(scene, {100, 100, 100, 0, 100}) == out);
    EXPECT_TRUE(run(scene, {40, 40, 40}) == out);
}

TEST(Monomix, GreysStayWhereTheyAreWhateverTheWeights)
{
    TestImage greys(5, 1);
    // Covers black, where nothing may be divided by the level, and 2.5, above white. In a grey
    // each channel equals the luminance, so the weighted differences are all 0.
    const float levels[5] = {0, 0.02f, 0.18f, 0.7f, 2.5f};
    for (unsigned x = 0; x < 5; x++) greys.set(x, 0, levels[x], levels[x], levels[x]);
    for (const std::vector<float> &w : {std::vector<float>{0, 100, 200}, std::vector<float>{200, 0, 0},
                                        std::vector<float>{30, 170, 90}}) {
        TestImage out = run(greys, w);
        for (size_t i = 0; i < out.px.size(); i++) EXPECT_NEAR(out.px[i], greys.px[i], 1e-6f * (1 + greys.px[i]));
    }
}

TEST(Monomix, WeightsMoveColoursByStops)
{
    struct Case {
        float r, g, b;
        std::vector<float> weights;
        double stops; /* log2 of the grey over the luminance */
    };
    // Red with weights 0, 100, 100: y is 0.2126, the mean is -1/3 and k is -2/3, 1/3, 1/3. The
    // weighted sum is -0.667, and 3 * -0.667 / 1.01 gives -1.98 stops. Taking the mean away is
    // what makes equal weights do nothing.
    auto expected = [](float r, float g, float b, std::vector<float> w) {
        double y = 0.2126 * r + 0.7152 * g + 0.0722 * b, mean = (w[0] + w[1] + w[2]) / 300.0 - 1;
        double k[3] = {w[0] / 100.0 - 1 - mean, w[1] / 100.0 - 1 - mean, w[2] / 100.0 - 1 - mean};
        return 3 * ((r - y) * k[0] + (g - y) * k[1] + (b - y) * k[2]) / (std::max({r, g, b}) + 0.01);
    };
    const Case cases[] = {
        {1, 0, 0, {0, 100, 100}, -1.98}, /* a saturated red through a cyan filter: about two stops down */
        {1, 0, 0, {200, 100, 100}, 1.98},
        {0.1f, 0.3f, 0.8f, {100, 100, 0}, 0},  /* a clear sky darkens when blue counts less */
        {0.1f, 0.3f, 0.8f, {100, 100, 200}, 0}, /* and brightens when it counts more */
        {0.2f, 0.6f, 0.1f, {50, 150, 100}, 0},
    };
    for (const Case &c : cases) {
        TestImage pixel(1, 1);
        pixel.set(0, 0, c.r, c.g, c.b);
        TestImage out = run(pixel, c.weights);
        double y = luma(pixel.at(0, 0)), stops = std::log2(out.at(0, 0)[1] / y);
        EXPECT_NEAR(stops, expected(c.r, c.g, c.b, c.weights), 1e-4);
        // A 0 in the table means that no figure was written down, not that no change is expected;
        // such cases are checked against the formula alone.
        if (c.stops != 0) {
            EXPECT_NEAR(stops, c.stops, 0.02);
        }
        EXPECT_EQ(out.at(0, 0)[0], out.at(0, 0)[1]);
        EXPECT_EQ(out.at(0, 0)[2], out.at(0, 0)[1]);
    }
    TestImage sky(1, 1);
    sky.set(0, 0, 0.1f, 0.3f, 0.8f);
    // Checks the direction without the formula: the luminance is about 0.294, and taking blue to 0
    // lowers it by about 1.48 stops, to roughly 0.105.
    EXPECT_LT(run(sky, {100, 100, 0}).at(0, 0)[0], luma(sky.at(0, 0)));
    EXPECT_GT(run(sky, {100, 100, 200}).at(0, 0)[0], luma(sky.at(0, 0)));
}

TEST(Monomix, ToneAndStrength)
{
    TestImage pixel(2, 1);
    pixel.set(0, 0, 0.4f, 0.4f, 0.4f);
    pixel.set(1, 0, 0.6f, 0.3f, 0.1f);
    // Tone moves red and blue by 8 percent in opposite directions and leaves green alone, so 0.4
    // becomes 0.432 and 0.368; a negative tone swaps the two.
    TestImage warm = run(pixel, {100, 100, 100, 100}), cold = run(pixel, {100, 100, 100, -100});
    EXPECT_NEAR(warm.at(0, 0)[0], 0.4f * 1.08f, 1e-6f);
    EXPECT_NEAR(warm.at(0, 0)[1], 0.4f, 1e-6f);
    EXPECT_NEAR(warm.at(0, 0)[2], 0.4f * 0.92f, 1e-6f);
    EXPECT_NEAR(cold.at(0, 0)[0], 0.4f * 0.92f, 1e-6f);
    EXPECT_NEAR(cold.at(0, 0)[2], 0.4f * 1.08f, 1e-6f);

    /* Strength 50 leaves half the colour */
    TestImage half = run(pixel, {100, 100, 100, 0, 50});
    // The luminance is about 0.349, so red should end at (0.6 + 0.349) / 2, about 0.475.
    double y = luma(pixel.at(1, 0));
    for (int c = 0; c < 3; c++) EXPECT_NEAR(half.at(1, 0)[c], 0.5 * (pixel.at(1, 0)[c] + y), 1e-6);

    FakeHost host;
    TestImage image = pixel;
    // Tone is set to 50 here to show that strength 0 overrides it; the loop count confirms that no
    // pixel work was started.
    TestCall none({100, 100, 100, 50, 0});
    EXPECT_EQ(monomix_apply(none.make(image, host.host())), 0);
    EXPECT_TRUE(image == pixel);
    EXPECT_EQ(host.loops.load(), 0);
}

TEST(Monomix, PixelsBelowBlackBecomeBlackNotNumbersThatAreNot)
{
    TestImage odd(5, 1);
    odd.set(0, 0, -0.5f, -0.5f, -0.5f);
    odd.set(1, 0, -0.01f, -0.02f, -0.03f); /* brightest + 0.01 is 0 */
    odd.set(2, 0, -0.02f, -0.02f, -0.02f);
    // With the weights 0, 200, 30 used below, k is about -0.767, 1.233, -0.467, so the sum is
    // 0.023 - 0.0123 + 0.0047, above 0, while brightest + 0.01 is 0.
    odd.set(3, 0, -0.03f, -0.01f, -0.01f); /* a positive exponent over 0 */
    odd.set(4, 0, 0.5f, -0.2f, -0.3f);
    // At 60 a plain blend with the original would leave 0.4 * -0.5 = -0.2 in the first pixel, so
    // the result has to be black after blending too.
    for (float strength : {100.0f, 60.0f}) {
        TestImage out = run(odd, {0, 200, 30, 40, strength});
        for (unsigned x = 0; x < 4; x++)
            for (int c = 0; c < 3; c++) EXPECT_EQ(out.at(x, 0)[c], 0.0f) << x;
        // The fifth pixel has a bright red channel, so it need not be black, only finite and not
        // negative.
        for (float v : out.px) EXPECT_TRUE(std::isfinite(v) && v >= 0) << v;
    }
}
