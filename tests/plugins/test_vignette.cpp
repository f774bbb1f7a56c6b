/* Vignette: the gain of every pixel against the shape the effect describes
 * (computed here in double precision), where it starts and where it leaves
 * the frame alone, the circle and the rectangle that Roundness reaches,
 * black corners that never go below 0, and the smallest feather. */
#include "effect_test_host.h"

#include "vignette.h"

namespace {

TestImage run(const TestImage &scene, std::vector<float> values)
{
    FakeHost host;
    TestImage image = scene;
    TestCall call(std::move(values));
    EXPECT_EQ(vignette_apply(call.make(image, host.host())), 0);
    return image;
}

/* The gain at pixel (x, y) of a w x h frame. */
double gain(unsigned x, unsigned y, unsigned w, unsigned h, double amount, double midpoint, double q, double feather)
{
    double nx = (x + 0.5 - w / 2.0) / (w / 2.0), ny = (y + 0.5 - h / 2.0) / (h / 2.0), r;
    if (q <= 0) {
        r = std::hypot(nx, ny);
        r += (std::max(std::fabs(nx), std::fabs(ny)) - r) * -q;
    } else if (h < w) {
        r = std::hypot(((double)w / h - 1) * q * nx + nx, ny);
    } else {
        r = std::hypot(nx, ((double)h / w - 1) * q * ny + ny);
    }
    double t = midpoint * 1.4142;
    if (r <= t) return 1;
    double s = std::min(1.0, (r - t) / (std::max(feather, 0.01) * 1.4142));
    return std::max(0.0, 1 + amount * s * s * (3 - 2 * s));
}

} // namespace

TEST(Vignette, EveryPixelGetsTheGainOfItsPlaceInTheShape)
{
    struct Case {
        unsigned w, h;
        float amount, midpoint, roundness, feather;
    };
    const Case cases[] = {
        {150, 100, -60, 50, 0, 60},  {150, 100, -100, 30, -100, 40}, {150, 100, 80, 40, 100, 70},
        {100, 150, -50, 20, 60, 100}, {121, 121, -30, 10, 30, 5},     {150, 100, -100, 60, -40, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " " << c.amount << " " << c.midpoint << " "
                                        << c.roundness << " " << c.feather);
        TestImage scene = test_scene(c.w, c.h);
        TestImage out = run(scene, {c.amount, c.midpoint, c.roundness, c.feather});
        int changed = 0;
        for (unsigned y = 0; y < c.h; y++)
            for (unsigned x = 0; x < c.w; x++) {
                double g = gain(x, y, c.w, c.h, c.amount / 100, c.midpoint / 100, c.roundness / 100, c.feather / 100);
                for (int ch = 0; ch < 3; ch++)
                    ASSERT_NEAR(out.at(x, y)[ch], scene.at(x, y)[ch] * g, 1e-5 * (1 + scene.at(x, y)[ch]))
                        << x << "," << y;
                changed += g != 1;
            }
        EXPECT_GT(changed, 100);
    }
}

TEST(Vignette, RoundnessReachesACircleAndTheFramesRectangle)
{
    const TestImage flat(300, 200, 3, 0.5f);
    /* +100 on a landscape frame: equal pixel distances from the centre */
    TestImage circle = run(flat, {-80, 20, 100, 80});
    for (unsigned d : {40u, 70u, 90u}) {
        float right = circle.at(150 + d - 1, 100)[0], down = circle.at(150, 100 + d - 1)[0];
        float diagonal = circle.at(150 + (unsigned)(0.7071 * d) - 1, 100 + (unsigned)(0.7071 * d) - 1)[0];
        EXPECT_NEAR(right, down, 1e-6f) << d;
        EXPECT_NEAR(right, diagonal, 0.01f) << d;
    }
    /* a portrait frame too */
    const TestImage tall(200, 300, 3, 0.5f);
    TestImage portrait = run(tall, {-80, 20, 100, 80});
    EXPECT_NEAR(portrait.at(100 + 59, 150)[0], portrait.at(100, 150 + 59)[0], 1e-6f);

    /* -100: the frame's rectangle, so all of a border column is alike */
    TestImage box = run(flat, {-80, 50, -100, 30});
    for (unsigned y = 30; y < 170; y++) ASSERT_NEAR(box.at(299, y)[0], box.at(299, 100)[0], 1e-6f) << y;
    EXPECT_LT(box.at(299, 100)[0], 0.5f);
}

TEST(Vignette, WhereItStartsOutsideTheFrameNothingChanges)
{
    const TestImage scene = test_scene(120, 80);
    struct Case {
        float midpoint, roundness;
        bool changes;
    };
    /* Midpoint 100 at Roundness 0 starts at the corners; with the frame's
     * rectangle (r at most 1) 71 and above leave it, 70 does not */
    for (Case c : {Case{100, 0, false}, Case{71, -100, false}, Case{90, -100, false}, Case{70, -100, true},
                   Case{95, 0, true}}) {
        SCOPED_TRACE(testing::Message() << c.midpoint << " " << c.roundness);
        TestImage out = run(scene, {-100, c.midpoint, c.roundness, 0});
        EXPECT_EQ(out == scene, !c.changes);
    }
}

TEST(Vignette, CornersGoBlackNeverNegativeAndTheFeatherHasAFloor)
{
    const TestImage scene = test_scene(90, 60);
    TestImage out = run(scene, {-100, 30, 0, 1});
    for (unsigned x : {0u, 89u})
        for (unsigned y : {0u, 59u})
            for (int c = 0; c < 3; c++) EXPECT_EQ(out.at(x, y)[c], 0.0f) << x << "," << y;
    for (float v : out.px) ASSERT_GE(v, 0.0f);
    EXPECT_TRUE(out.at(45, 30)[0] == scene.at(45, 30)[0]) << "the centre is kept";

    /* Feather 0 is used as 0.01 */
    EXPECT_TRUE(run(scene, {-60, 40, 20, 0}) == run(scene, {-60, 40, 20, 1}));
    EXPECT_FALSE(run(scene, {-60, 40, 20, 0}) == run(scene, {-60, 40, 20, 3}));

    /* a positive amount lifts the corners up to twice */
    TestImage lifted = run(scene, {100, 30, 0, 1});
    EXPECT_NEAR(lifted.at(89, 59)[1], 2 * scene.at(89, 59)[1], 1e-6f);
}

TEST(Vignette, NoAmountDoesNothing)
{
    const TestImage scene = test_scene(30, 20);
    for (const std::vector<float> &values : {std::vector<float>{}, std::vector<float>{0, 10, 100, 0}}) {
        FakeHost host;
        TestImage image = scene;
        TestCall call(values);
        EXPECT_EQ(vignette_apply(call.make(image, host.host())), 0);
        EXPECT_TRUE(image == scene);
        EXPECT_EQ(host.loops.load(), 0);
    }
    /* one value: Midpoint 50, Roundness 0, Feather 60 */
    EXPECT_TRUE(run(scene, {-40}) == run(scene, {-40, 50, 0, 60}));
}
