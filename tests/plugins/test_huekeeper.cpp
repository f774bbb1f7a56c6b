/* Huekeeper: which pixels keep their colour and which go grey. Test colours
 * are built here in Oklab (lightness, chroma and hue, turned into linear
 * sRGB by the published inverse transform) at known hue distances from a
 * kept colour, so every case knows its expected keep weight. */
#include "effect_test_host.h"

#include <array>

#include "huekeeper.h"

namespace {

using Rgb = std::array<double, 3>;

/* Oklab lightness, chroma and hue (radians) to linear sRGB. */
Rgb from_oklch(double L, double C, double h)
{
    double a = C * std::cos(h), b = C * std::sin(h);
    double l = L + 0.3963377774 * a + 0.2158037573 * b;
    double m = L - 0.1055613458 * a - 0.0638541728 * b;
    double s = L - 0.0894841775 * a - 1.2914855480 * b;
    l = l * l * l, m = m * m * m, s = s * s * s;
    return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
            -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
            -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

/* Oklab hue and chroma of a linear sRGB colour. */
void hue_chroma(const Rgb &c, double *hue, double *chroma)
{
    double l = std::cbrt(0.4122214708 * c[0] + 0.5363325363 * c[1] + 0.0514459929 * c[2]);
    double m = std::cbrt(0.2119034982 * c[0] + 0.6806995451 * c[1] + 0.1073969566 * c[2]);
    double s = std::cbrt(0.0883024619 * c[0] + 0.2817188376 * c[1] + 0.6299787005 * c[2]);
    double a = 1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s;
    double b = 0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s;
    *hue = std::atan2(b, a);
    *chroma = std::hypot(a, b);
}

double decode(double e)
{
    return e <= 0.04045 ? e / 12.92 : std::pow((e + 0.055) / 1.055, 2.4);
}

const std::vector<float> RED = {0.85f, 0.1f, 0.1f, 1.0f}; /* the first initial colour, in use */

double red_hue()
{
    double h, c;
    hue_chroma({decode(0.85), decode(0.1), decode(0.1)}, &h, &c);
    return h;
}

/* What a pixel becomes with colour factor f: Y + (c - Y) f. */
Rgb with_factor(const Rgb &c, double f)
{
    double y = 0.2126 * c[0] + 0.7152 * c[1] + 0.0722 * c[2];
    return {y + (c[0] - y) * f, y + (c[1] - y) * f, y + (c[2] - y) * f};
}

TestImage run(const TestImage &scene, std::vector<float> values, std::vector<float> colors)
{
    FakeHost host;
    TestImage image = scene;
    TestCall call(std::move(values), {}, std::move(colors));
    EXPECT_EQ(huekeeper_apply(call.make(image, host.host())), 0);
    return image;
}

TestImage pixels(const std::vector<Rgb> &colours)
{
    TestImage image((unsigned)colours.size(), 1);
    for (unsigned i = 0; i < colours.size(); i++) {
        for (double v : colours[i]) EXPECT_GT(v, 0.0) << "colour " << i << " is outside sRGB";
        image.set(i, 0, (float)colours[i][0], (float)colours[i][1], (float)colours[i][2]);
    }
    return image;
}

void expect_pixel(const TestImage &image, unsigned x, const Rgb &want, const std::string &what)
{
    for (int c = 0; c < 3; c++) EXPECT_NEAR(image.at(x, 0)[c], want[c], 2e-6) << what << " channel " << c;
}

} // namespace

TEST(Huekeeper, WithoutColoursEverythingGoesToItsLuminance)
{
    const TestImage scene = test_scene(50, 30);
    /* no values, no colours; all six colours unused (alpha 0, even red); a
     * grey colour in use; a seventh colour beyond the six */
    std::vector<float> unused = {0.85f, 0.1f, 0.1f, 0, 0.95f, 0.6f, 0.1f, 0, 0.2f, 0.7f, 0.2f, 0,
                                 0.1f,  0.7f, 0.8f, 0, 0.15f, 0.3f, 0.9f, 0, 0.8f, 0.2f, 0.75f, 0};
    std::vector<float> seventh = unused;
    seventh.insert(seventh.end(), RED.begin(), RED.end());
    std::vector<float> grey = {0.5f, 0.5f, 0.5f, 1.0f, 0.52f, 0.5f, 0.5f, 1.0f};
    const TestImage grey_scene = run(scene, {}, {});
    for (size_t i = 0; i < scene.px.size() / 3; i++) {
        const float *p = &scene.px[i * 3];
        float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        for (int c = 0; c < 3; c++) ASSERT_NEAR(grey_scene.px[i * 3 + c], y, 1e-6f) << i;
    }
    EXPECT_TRUE(run(scene, {}, unused) == grey_scene);
    EXPECT_TRUE(run(scene, {}, seventh) == grey_scene);
    EXPECT_TRUE(run(scene, {100, 100}, grey) == grey_scene) << "grey colours are never kept";
}

TEST(Huekeeper, RangeAndSoftnessSetHowFarFromTheColourIsKept)
{
    const double h0 = red_hue(), soft100 = 0.5236;
    struct Case {
        float range, softness;
        double distance; /* radians of hue from the kept red */
        double weight;   /* expected keep weight */
    };
    const double h100 = 1.04719994, h30 = 0.3 * 0.94719994 + 0.1;
    const Case cases[] = {
        {0, 0, 0.09, 1},          {0, 0, -0.09, 1},          {0, 0, 0.11, 0},     {0, 0, -0.11, 0},
        {100, 0, 1.03, 1},        {100, 0, -1.03, 1},        {100, 0, 1.07, 0},   {30, 0, h30 - 0.01, 1},
        {30, 0, h30 + 0.01, 0},   /* Softness 0: a hard edge */
        {30, 100, h30 + soft100 / 2, 0.5}, /* half way through the soft edge */
        {30, 100, h30 + soft100 / 4, 1 - 0.0625 * 2.5},
        {30, 100, h30 + soft100 + 0.01, 0},
        {100, 50, -(h100 + soft100 / 4), 0.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "range " << c.range << ", softness " << c.softness << ", distance "
                                        << c.distance);
        Rgb colour = from_oklch(0.62, 0.12, h0 + c.distance);
        for (double v : colour) ASSERT_GT(v, 0.0) << "outside sRGB";
        std::vector<float> values = {c.range, 30, 30, 30, 30, 30, c.softness, 100};
        TestImage out = run(pixels({colour}), values, RED);
        expect_pixel(out, 0, with_factor(colour, c.weight), "");
    }
}

TEST(Huekeeper, NearGreyPixelsAreNeverKept)
{
    /* a kept red door beside a white wall with a warm cast (chroma below
     * 0.015), and pixels of a red hue whose chroma crosses the ramp */
    const double h0 = red_hue();
    Rgb wall = {0.92, 0.88, 0.86}, door = {decode(0.85), decode(0.1), decode(0.1)};
    double hue, chroma;
    hue_chroma(wall, &hue, &chroma);
    ASSERT_LT(chroma, 0.015);
    ASSERT_GT(chroma, 0.005);
    Rgb ramp_mid = from_oklch(0.6, 0.03, h0);  /* w = 0.5: smoothstep 0.5 */
    Rgb ramp_low = from_oklch(0.6, 0.0225, h0); /* w = 0.25: 0.15625 */
    Rgb ramp_top = from_oklch(0.6, 0.046, h0); /* past the ramp: 1 */
    TestImage out = run(pixels({wall, door, ramp_mid, ramp_low, ramp_top}), {100, 30, 30, 30, 30, 30, 40, 100}, RED);
    expect_pixel(out, 0, with_factor(wall, 0), "the wall");
    EXPECT_NE(out.at(0, 0)[0], (float)wall[0]) << "its cast was taken out";
    expect_pixel(out, 1, door, "the door");
    expect_pixel(out, 2, with_factor(ramp_mid, 0.5), "chroma 0.03");
    expect_pixel(out, 3, with_factor(ramp_low, 0.15625), "chroma 0.0225");
    expect_pixel(out, 4, ramp_top, "chroma 0.046");
}

TEST(Huekeeper, AmountLetsColourBackAndSecondColoursCount)
{
    const double h0 = red_hue();
    Rgb red = from_oklch(0.6, 0.12, h0), green = from_oklch(0.7, 0.1, h0 + 2.5), blue = from_oklch(0.5, 0.12, h0 - 2.2);
    TestImage scene = pixels({red, green, blue});
    /* Amount 50: half the colour stays in what is not kept */
    TestImage out = run(scene, {30, 30, 30, 30, 30, 30, 40, 50}, RED);
    expect_pixel(out, 0, red, "kept");
    expect_pixel(out, 1, with_factor(green, 0.5), "half");
    expect_pixel(out, 2, with_factor(blue, 0.5), "half");
    /* a second kept colour (the initial green) keeps the green too */
    std::vector<float> two = RED;
    two.insert(two.end(), {0.95f, 0.6f, 0.1f, 0, 0.2f, 0.7f, 0.2f, 1});
    std::vector<float> values = {30, 30, 100, 30, 30, 30, 40, 100};
    double gh, gc;
    hue_chroma({decode(0.2), decode(0.7), decode(0.2)}, &gh, &gc);
    Rgb leaf = from_oklch(0.6, 0.1, gh + 0.8); /* within the third colour's range of 100 */
    out = run(pixels({red, leaf, blue}), values, two);
    expect_pixel(out, 0, red, "kept by colour 1");
    expect_pixel(out, 1, leaf, "kept by colour 3");
    expect_pixel(out, 2, with_factor(blue, 0), "grey");

    /* Amount 0 does nothing at once; seven values keep Amount at 100 */
    FakeHost host;
    TestImage image = scene;
    TestCall none({30, 30, 30, 30, 30, 30, 40, 0}, {}, RED);
    EXPECT_EQ(huekeeper_apply(none.make(image, host.host())), 0);
    EXPECT_TRUE(image == scene);
    EXPECT_EQ(host.loops.load(), 0);
    EXPECT_TRUE(run(scene, {30, 30, 30, 30, 30, 30, 40}, RED) == run(scene, {30, 30, 30, 30, 30, 30, 40, 100}, RED));
    EXPECT_TRUE(run(scene, {30}, RED) == run(scene, {30, 30, 30, 30, 30, 30, 40, 100}, RED));
}
