/* Onepass: its settings for new and older edits, the exposure shift and
 * its headroom, the cast measured on near-grey areas, the frame's black
 * left alone, and the bounds of every gain. */
#include "effect_test_host.h"

#include <array>

#include "onepass.h"

namespace {

struct Grid {
    GUIDED_GRID grid{};
    ~Grid() { guided_grid_free(&grid); }
};

/* A grid of cells x 1 built by hand, each cell the given linear colour. */
void fill_grid(Grid &g, VELT_PLUGIN_IMAGE &image, const std::vector<std::array<float, 3>> &cells)
{
    image = {nullptr, (unsigned)cells.size(), 1, 3};
    ASSERT_EQ(guided_grid_init(&g.grid, &image), 0);
    for (size_t i = 0; i < cells.size(); i++) {
        g.grid.mean_red[i] = cells[i][0];
        g.grid.mean_green[i] = cells[i][1];
        g.grid.mean_blue[i] = cells[i][2];
    }
}

float luma(const float *p)
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

} // namespace

TEST(Onepass, SettingsOfNewAndOlderEdits)
{
    struct Row {
        std::vector<float> values;
        ONEPASS_SETTINGS expected;
    };
    const Row rows[] = {
        {{}, {1.0f, 0.7f, 0.5f, 0.3f, 0.5f, 0.3f, 0.7f}},
        {{40, 10, 20, 0}, {0.4f, 0.1f, 0.2f, 0.0f, 0.5f, 0.3f, 0.7f}}, /* an edit from before the colour sliders */
        {{5, 6, 7, 8, 9, 10, 11}, {0.05f, 0.06f, 0.07f, 0.08f, 0.09f, 0.1f, 0.11f}},
    };
    for (const Row &r : rows) {
        TestCall call(r.values);
        TestImage image(1, 1);
        ONEPASS_SETTINGS s;
        onepass_settings(call.make(image, nullptr), &s);
        EXPECT_FLOAT_EQ(s.strength, r.expected.strength);
        EXPECT_FLOAT_EQ(s.exposure, r.expected.exposure);
        EXPECT_FLOAT_EQ(s.light, r.expected.light);
        EXPECT_FLOAT_EQ(s.depth, r.expected.depth);
        EXPECT_FLOAT_EQ(s.cast, r.expected.cast);
        EXPECT_FLOAT_EQ(s.vibrance, r.expected.vibrance);
        EXPECT_FLOAT_EQ(s.skin, r.expected.skin);
    }
    /* Strength 0 returns at once with the photograph as it was */
    FakeHost host;
    const TestImage scene = test_scene(30, 20);
    TestImage image = scene;
    TestCall call({0, 100, 100, 100, 100, 100, 100});
    EXPECT_EQ(onepass_apply(call.make(image, host.host())), 0);
    EXPECT_TRUE(image == scene);
    EXPECT_EQ(host.loops.load(), 0);
}

TEST(Onepass, ExposureShiftStaysWithinItsLimitsAndTheHeadroom)
{
    struct Row {
        float mean, highlight, exposure, light, expected;
    };
    const Row rows[] = {
        {-6.0f, -5.0f, 1.0f, 0.5f, 1.5f},   /* asks +3.53, gets 1.5 */
        {-6.0f, -0.5f, 1.0f, 0.5f, 0.9f},   /* no more than the headroom -0.1 + 0.5 + 0.5 */
        {-6.0f, 0.0f, 1.0f, 0.1f, 0.0f},    /* highlights at white: no room at Light 10 */
        {-6.0f, 0.7f, 1.0f, 0.05f, 0.0f},   /* above white: the headroom is not negative */
        {-3.0f, -5.0f, 1.0f, 0.5f, 0.53f},  /* a small lift is taken whole */
        {-3.0f, 0.3f, 1.0f, 0.5f, 0.1f},    /* ... within the headroom */
        {-6.0f, -5.0f, 0.7f, 0.5f, 1.5f},   /* 70 % of 3.53 is still above 1.5 */
        {-3.0f, -5.0f, 0.5f, 0.5f, 0.265f}, /* half of the lift */
        {-2.0f, 0.9f, 1.0f, 0.0f, -0.47f},  /* a small darkening stays, headroom or not */
        {1.0f, 2.0f, 1.0f, 0.0f, -1.5f},    /* a large one is limited */
        {-9.0f, -9.0f, 0.0f, 1.0f, 0.0f},   /* Exposure 0 */
    };
    for (const Row &r : rows)
        EXPECT_NEAR(onepass_exposure_shift(r.mean, r.highlight, r.exposure, r.light), r.expected, 1e-5)
            << r.mean << " " << r.highlight << " " << r.exposure << " " << r.light;
}

TEST(Onepass, LevelsComeFromTheGridsPercentiles)
{
    /* 100 x 100 cells: 98.5 % at log2 luminance -6.2, 1.5 % at -0.3: the
     * black level is -6.2, the highlight level -0.3 */
    TestImage image(100, 100);
    const float dark = std::exp2(-6.2f), light = std::exp2(-0.3f);
    for (unsigned i = 0; i < 10000; i++) {
        float v = i % 200 < 3 ? light : dark;
        image.set(i % 100, i / 100, v, v, v);
    }
    FakeHost host;
    Grid g;
    ASSERT_EQ(guided_grid_init(&g.grid, image.image()), 0);
    guided_grid_fill(&g.grid, host.host());
    std::vector<float> scratch(10000);
    ONEPASS_SETTINGS s = {1, 1, 0.5f, 0, 0, 0, 0};
    ONEPASS_MEASURES m = {{1, 1, 1}, 0, 0};
    onepass_levels(&g.grid, scratch.data(), &s, &m);
    EXPECT_NEAR(m.black, -6.2f, 1e-4);
    /* mean -6.1115 asks +3.64; the headroom is -0.1 + 0.3 + 0.5 */
    EXPECT_NEAR(m.shift, 0.7f, 1e-4);
}

TEST(Onepass, CastMeasuredOnNearGreyCellsAndCapped)
{
    Grid g;
    VELT_PLUGIN_IMAGE image;
    float gains[3];

    /* every cell saturated beyond 0.35: nothing is measured */
    fill_grid(g, image, std::vector<std::array<float, 3>>(400, {0.8f, 0.2f, 0.1f}));
    onepass_cast_gains(&g.grid, 1.0f, gains);
    EXPECT_EQ(gains[0], 1.0f);
    EXPECT_EQ(gains[1], 1.0f);
    EXPECT_EQ(gains[2], 1.0f);
    guided_grid_free(&g.grid);

    /* a mild warm cast, with clipped and black cells that must not count */
    std::vector<std::array<float, 3>> cells(400, {0.5f, 0.45f, 0.4f});
    for (int i = 0; i < 40; i++) cells[i] = {1.0f, 1.0f, 1.0f}, cells[40 + i] = {0.001f, 0.0f, 0.005f};
    fill_grid(g, image, cells);
    onepass_cast_gains(&g.grid, 1.0f, gains);
    float corrected[3] = {gains[0] * 0.5f, gains[1] * 0.45f, gains[2] * 0.4f};
    EXPECT_NEAR(corrected[0], corrected[1], 1e-5) << "at Colour cast 100 the cast is gone";
    EXPECT_NEAR(corrected[2], corrected[1], 1e-5);
    EXPECT_NEAR(luma(gains), 1.0f, 1e-6) << "the gains keep the brightness";
    onepass_cast_gains(&g.grid, 0.5f, gains);
    EXPECT_NEAR(gains[0] * 0.5f / (gains[1] * 0.45f), std::sqrt(0.5f / 0.45f), 1e-5) << "half the cast in stops";
    onepass_cast_gains(&g.grid, 0.0f, gains);
    EXPECT_EQ(gains[0], 1.0f);
    guided_grid_free(&g.grid);

    /* a strong cast (blue more than half a stop low): capped, so it stays warm */
    fill_grid(g, image, std::vector<std::array<float, 3>>(400, {0.5f, 0.5f, 0.33f}));
    onepass_cast_gains(&g.grid, 1.0f, gains);
    EXPECT_NEAR(gains[0] * 0.5f, gains[1] * 0.5f, 1e-6);
    EXPECT_LT(gains[2] * 0.33f, 0.97f * gains[1] * 0.5f);
    EXPECT_GT(gains[2], gains[1]);
    guided_grid_free(&g.grid);

    /* fewer near-grey cells than 1 % of the frame: nothing is measured */
    cells.assign(400, {0.9f, 0.1f, 0.1f});
    for (int i = 0; i < 3; i++) cells[i] = {0.5f, 0.45f, 0.4f};
    fill_grid(g, image, cells);
    onepass_cast_gains(&g.grid, 1.0f, gains);
    EXPECT_EQ(gains[0], 1.0f);
    EXPECT_EQ(gains[2], 1.0f);
}

TEST(Onepass, UniformGreysAndTheFramesBlackStay)
{
    FakeHost host;
    for (float grey : {0.002f, 0.05f, 0.18f, 0.9f, 3.0f})
        for (float strength : {100.0f, 37.0f}) {
            TestImage image(80, 60, 3, grey);
            TestCall call({strength});
            ASSERT_EQ(onepass_apply(call.make(image, host.host())), 0);
            for (float v : image.px) ASSERT_NEAR(v, grey, 2e-5f * grey) << grey << " at " << strength;
        }

    /* a dark grey left half holds the black level; the bright, coloured
     * right half is corrected, the grey away from it is not */
    TestImage image = test_scene(200, 100);
    for (unsigned y = 0; y < 100; y++)
        for (unsigned x = 0; x < 100; x++) image.set(x, y, 0.01f, 0.01f, 0.01f);
    const TestImage before = image;
    TestCall call({100, 100, 100, 100, 0, 100, 100});
    ASSERT_EQ(onepass_apply(call.make(image, host.host())), 0);
    for (unsigned y = 0; y < 100; y++)
        for (unsigned x = 0; x < 90; x++)
            for (int c = 0; c < 3; c++) ASSERT_NEAR(image.at(x, y)[c], 0.01f, 2e-7f) << x << "," << y;
    EXPECT_GT(max_difference(image, before), 0.05f);
}

TEST(Onepass, DarkFrameLiftedWithinTheHighlightsRoom)
{
    /* 96 % at luminance 2^-6 (colours), 3 % near black, and in the second
     * row of the table 1 % near white that leaves little room */
    struct Row {
        bool highlights;
        float gain; /* of the mid pixels, with Light, Depth, cast and vibrance off */
    };
    const Row rows[] = {{false, std::exp2(1.5f)}, {true, std::exp2(0.05f)}};
    for (const Row &r : rows) {
        TestImage image(100, 100);
        for (unsigned i = 0; i < 10000; i++) {
            float v = std::exp2(-6.0f);
            float rgb[3] = {v * 1.2f, v * 0.95f, v * 0.9f};
            if (i % 100 == 7 || i % 100 == 50 || i % 100 == 93) rgb[0] = rgb[1] = rgb[2] = std::exp2(-12.0f);
            if (r.highlights && i % 100 == 60) rgb[0] = rgb[1] = rgb[2] = std::exp2(-0.15f);
            image.set(i % 100, i / 100, rgb[0], rgb[1], rgb[2]);
        }
        const TestImage before = image;
        FakeHost host;
        TestCall call({100, 100, 0, 0, 0, 0, 0});
        ASSERT_EQ(onepass_apply(call.make(image, host.host())), 0);
        int exact = 0;
        for (unsigned i = 0; i < 10000; i++) {
            const float *in = before.at(i % 100, i / 100), *out = image.at(i % 100, i / 100);
            if (in[0] != in[1]) { /* a mid pixel */
                float g = luma(out) / luma(in);
                EXPECT_LE(g, r.gain * 1.0001f) << i;
                exact += std::fabs(g - r.gain) < 1e-3f * r.gain;
                EXPECT_NEAR(out[0] / out[1], in[0] / in[1], 1e-5) << "no colour change";
            }
        }
        EXPECT_GT(exact, 8000) << "most mid pixels get the whole shift";
    }
}

TEST(Onepass, EveryGainStaysWithinASixteenth)
{
    /* deep black with bright specks and hard edges, at full Light and
     * Depth: the local gains would run far beyond 16 */
    TestImage image(120, 80);
    for (unsigned y = 0; y < 80; y++)
        for (unsigned x = 0; x < 120; x++) {
            float v = (x / 3 + y / 3) % 2 ? 1e-4f : 2e-3f;
            if (x % 17 == 0 && y % 13 == 0) v = 60.0f;
            if (x > 80) v = (x + y) % 2 ? 30.0f : 0.3f;
            image.set(x, y, v, v * 0.9f, v * 1.1f);
        }
    const TestImage before = image;
    FakeHost host;
    TestCall call({100, 100, 100, 100, 0, 0, 0});
    ASSERT_EQ(onepass_apply(call.make(image, host.host())), 0);
    int at_bound = 0;
    for (size_t i = 0; i < image.px.size(); i++) {
        float g = image.px[i] / before.px[i];
        ASSERT_GE(g, 1.0f / 16 * 0.9999f) << i;
        ASSERT_LE(g, 16.0f * 1.0001f) << i;
        at_bound += g > 15.99f || g < 1.0f / 15.99f;
    }
    EXPECT_GT(at_bound, 0) << "the frame was meant to reach the bounds";
}
