/* Warmcool: red and blue moved in opposite directions in proportion to
 * luminance, by the highlight amount above the meeting luminance and the
 * shadow amount below it, ramped over half a unit either side; green and
 * black never change. */
#include "effect_test_host.h"

#include "warmcool.h"

namespace {

TestImage run(const TestImage &scene, std::vector<float> values)
{
    FakeHost host;
    TestImage image = scene;
    TestCall call(std::move(values));
    EXPECT_EQ(warmcool_apply(call.make(image, host.host())), 0);
    return image;
}

/* A grey pixel of luminance y. */
TestImage grey(float y)
{
    return TestImage(1, 1, 3, y);
}

} // namespace

TEST(Warmcool, ShiftOfEachEndAndTheRampBetween)
{
    struct Case {
        float highlights, shadows, balance;
        float luma;
        double shift; /* added to red, taken from blue */
    };
    const Case cases[] = {
        {100, 0, 0, 1.0f, 0.1},      /* full highlights at white */
        {100, 0, 0, 0.75f, 0.0375},  /* half way up the ramp: 0.5 x 0.75 x 0.1 */
        {100, 0, 0, 0.5f, 0},        /* the meeting luminance */
        {0, -100, 0, 0.1f, -0.008},  /* f = -0.8 */
        {0, -100, 0, 0.5f, 0},
        {60, 40, 0, 0.2f, 0.6 * 0.4 * 0.2 * 0.1},
        {-50, 0, 0, 2.0f, -0.1},     /* beyond the ramp: the full amount, times the luminance */
        {0, 100, 0, 0.0f, 0},        /* black stays black */
        {100, 100, -100, 0.6f, 0.06}, /* meeting at 0: every pixel above black takes the highlights */
        {100, 100, -100, 0.2f, 0.4 * 0.2 * 0.1}, /* on the ramp: f = 0.4 */
        {50, -80, 100, 0.8f, -0.8 * 0.4 * 0.8 * 0.1}, /* meeting at 1: below white the shadows */
        {50, -80, 100, 1.6f, 0.5 * 1.6 * 0.1},        /* above 1.5 the full highlights */
        {50, -80, 100, 1.0f, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.highlights << " " << c.shadows << " " << c.balance << " at " << c.luma);
        TestImage out = run(grey(c.luma), {c.highlights, c.shadows, c.balance});
        EXPECT_NEAR(out.px[0], c.luma + c.shift, 2e-6);
        EXPECT_EQ(out.px[1], c.luma);
        EXPECT_NEAR(out.px[2], c.luma - c.shift, 2e-6);
    }
}

TEST(Warmcool, LuminanceOfColouredPixelsAndTheFloorAtZero)
{
    TestImage image(2, 1);
    image.set(0, 0, 0.9f, 0.8f, 0.7f); /* luminance 0.8134 */
    image.set(1, 0, 0.5f, 0.9f, 0.01f); /* warmed: blue loses more than it has */
    TestImage out = run(image, {100, 0, 0});
    double y = 0.2126 * 0.9 + 0.7152 * 0.8 + 0.0722 * 0.7, f = (y - 0.5) * 2;
    EXPECT_NEAR(out.at(0, 0)[0], 0.9 + f * y * 0.1, 1e-6);
    EXPECT_NEAR(out.at(0, 0)[2], 0.7 - f * y * 0.1, 1e-6);
    EXPECT_EQ(out.at(1, 0)[2], 0.0f) << "blue taken below 0 is held at 0";
    EXPECT_GT(out.at(1, 0)[0], 0.5f);
}

TEST(Warmcool, NothingToDoReturnsAtOnce)
{
    const TestImage scene = test_scene(30, 20);
    for (const std::vector<float> &values : {std::vector<float>{}, std::vector<float>{0}, std::vector<float>{0, 0, 80}}) {
        FakeHost host;
        TestImage image = scene;
        TestCall call(values);
        EXPECT_EQ(warmcool_apply(call.make(image, host.host())), 0);
        EXPECT_TRUE(image == scene);
        EXPECT_EQ(host.loops.load(), 0);
    }
    /* one value: no shadows, balance 0 */
    EXPECT_TRUE(run(scene, {70}) == run(scene, {70, 0, 0}));
}
