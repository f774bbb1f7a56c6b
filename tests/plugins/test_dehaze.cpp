/* Dehaze: what a photograph looks like after it (haze taken out where
 * there was haze, greys left grey, nothing below black), the transmission
 * floor and the haze added at negative amounts, which cells form the
 * airlight, and the minimum filter. */
#include "effect_test_host.h"

#include <algorithm>
#include <random>

#include "dehaze.h"

namespace {

float encoded(float v)
{
    return v > 0 ? std::pow(v, 1 / 2.2f) : 0.0f;
}

/* A landscape whose haze grows from none on the left to heavy on the
 * right, over colourful detail whose darkest channel is near black (as in
 * a clear photograph). clear gets the scene without haze; both linear. */
TestImage hazy_landscape(unsigned w, unsigned h, TestImage *clear)
{
    static const float palette[5][3] = {
        {0.8f, 0.3f, 0.02f}, {0.02f, 0.6f, 0.2f}, {0.02f, 0.3f, 0.7f}, {0.03f, 0.03f, 0.03f}, {0.9f, 0.8f, 0.02f}};
    const float air[3] = {0.8f, 0.82f, 0.85f}; /* encoded */
    TestImage hazy(w, h);
    *clear = TestImage(w, h);
    std::mt19937 rng(3);
    for (unsigned y = 0; y < h; y++)
        for (unsigned x = 0; x < w; x++) {
            const float *p = palette[((x / 12) * 7 + (y / 9) * 3) % 5];
            float grain = 0.9f + 0.2f * (float)(rng() % 1000) / 1000.0f;
            float t = 1.0f - 0.6f * (float)x / (float)(w - 1);
            for (int c = 0; c < 3; c++) {
                float j = std::min(1.0f, p[c] * grain);
                clear->at(x, y)[c] = std::pow(j, 2.2f);
                hazy.at(x, y)[c] = std::pow(j * t + air[c] * (1 - t), 2.2f);
            }
        }
    return hazy;
}

/* Mean absolute difference in the gamma encoding over columns [x0, x1). */
float encoded_error(const TestImage &a, const TestImage &b, unsigned x0, unsigned x1)
{
    double sum = 0;
    size_t n = 0;
    for (unsigned y = 0; y < a.height; y++)
        for (unsigned x = x0; x < x1; x++, n++)
            for (int c = 0; c < 3; c++) sum += std::fabs(encoded(a.at(x, y)[c]) - encoded(b.at(x, y)[c]));
    return (float)(sum / (3.0 * n));
}

} // namespace

TEST(Dehaze, AmountZeroOrNoValueLeavesThePhotograph)
{
    FakeHost host;
    const TestImage scene = test_scene(50, 40);
    for (const std::vector<float> &values : {std::vector<float>{}, std::vector<float>{0.0f}}) {
        TestImage image = scene;
        TestCall call(values);
        EXPECT_EQ(dehaze_apply(call.make(image, host.host())), 0);
        EXPECT_TRUE(image == scene);
    }
    EXPECT_EQ(host.loops.load(), 0);

    float pixel[3] = {0.5f, 0.5f, 0.5f};
    VELT_PLUGIN_IMAGE empty = {pixel, 0, 5, 3};
    TestCall call({50});
    EXPECT_EQ(dehaze_apply(call.make(&empty, host.host())), -1);
}

TEST(Dehaze, TakesHazeOutWhereThereWasHaze)
{
    FakeHost host;
    TestImage clear;
    TestImage hazy = hazy_landscape(240, 160, &clear);
    TestImage image = hazy;
    TestCall call({100});
    ASSERT_EQ(dehaze_apply(call.make(image, host.host())), 0);
    float far_before = encoded_error(hazy, clear, 160, 240), far_after = encoded_error(image, clear, 160, 240);
    float near_change = encoded_error(image, hazy, 0, 40), far_change = encoded_error(image, hazy, 200, 240);
    EXPECT_LT(far_after, 0.7f * far_before) << far_before << " -> " << far_after;
    EXPECT_GT(far_change, 3.0f * near_change) << "most where there was most haze";

    /* and at -100 it puts haze in, more with distance */
    TestImage softer = clear;
    TestCall add({-100});
    ASSERT_EQ(dehaze_apply(add.make(softer, host.host())), 0);
    EXPECT_GT(encoded_error(softer, clear, 0, 240), 0.01f);
}

TEST(Dehaze, UniformGreyStaysGrey)
{
    FakeHost host;
    for (float grey : {0.02f, 0.3f, 0.9f, 2.5f})
        for (float amount : {100.0f, 35.0f, -100.0f}) {
            TestImage image(90, 70, 3, grey);
            TestCall call({amount});
            ASSERT_EQ(dehaze_apply(call.make(image, host.host())), 0);
            for (size_t i = 0; i < image.px.size(); i += 3) {
                ASSERT_NEAR(image.px[i], image.px[i + 1], 1e-6f * grey) << grey << " at " << amount;
                ASSERT_NEAR(image.px[i + 2], image.px[i + 1], 1e-6f * grey) << grey << " at " << amount;
                /* the airlight is the grey itself: nothing to take out or add */
                ASSERT_NEAR(image.px[i], grey, 1e-4f * grey) << grey << " at " << amount;
            }
        }
}

TEST(Dehaze, TransmissionFloorAndAddedHaze)
{
    /* encoded pixel 0.7 grey, airlight 0.8 grey */
    const float in = std::pow(0.7f, 2.2f), air[3] = {0.8f, 0.8f, 0.8f};
    struct Row {
        float amount, haze, expected; /* linear output */
    };
    const Row rows[] = {
        {1.0f, 1.0f, 0.2315527f},  /* t = 0.35: (0.7 - 0.8) / 0.35 + 0.8, not / 0.2 (0.0707) */
        {1.0f, 0.5f, 0.3660928f},  /* t = 0.6 */
        {1.0f, 0.0f, in},          /* no haze: t = 1 */
        {-1.0f, 1.0f, 0.5467514f}, /* 60 % of the way to the airlight */
        {-1.0f, 0.0f, 0.4707262f}, /* 10 % */
    };
    for (const Row &r : rows) {
        float rgb[3] = {in, in, in}, out[3];
        dehaze_pixel(rgb, air, r.amount, r.haze, out);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(out[c], r.expected, 2e-6) << r.amount << " " << r.haze;
    }
    /* at -100 the colour moves 60 % of the way in the encoding, per channel */
    const float coloured_air[3] = {0.9f, 0.5f, 0.1f};
    float rgb[3] = {std::pow(0.2f, 2.2f), std::pow(0.6f, 2.2f), std::pow(0.4f, 2.2f)}, out[3];
    dehaze_pixel(rgb, coloured_air, -1.0f, 1.0f, out);
    EXPECT_NEAR(encoded(out[0]), 0.4f * 0.2f + 0.6f * 0.9f, 1e-5);
    EXPECT_NEAR(encoded(out[1]), 0.4f * 0.6f + 0.6f * 0.5f, 1e-5);
    EXPECT_NEAR(encoded(out[2]), 0.4f * 0.4f + 0.6f * 0.1f, 1e-5);
}

TEST(Dehaze, AddsNoMoreColourThanAmountAllowsAndNothingBelowBlack)
{
    std::mt19937 rng(21);
    std::uniform_real_distribution<float> value(-0.2f, 1.5f), unit(0.0f, 1.0f);
    for (int i = 0; i < 2000; i++) {
        float rgb[3] = {value(rng), value(rng), value(rng)};
        float air[3] = {0.02f + unit(rng), 0.02f + unit(rng), 0.02f + unit(rng)};
        float amount = unit(rng) * 2 - 1, haze = unit(rng), out[3];
        dehaze_pixel(rgb, air, amount, haze, out);
        for (int c = 0; c < 3; c++) ASSERT_GE(out[c], 0.0f) << i;
        if (amount <= 0) continue;
        float e[3], j[3];
        for (int c = 0; c < 3; c++) e[c] = encoded(rgb[c]), j[c] = encoded(out[c]);
        float s = 0.2126f * e[0] + 0.7152f * e[1] + 0.0722f * e[2];
        float old_spread = std::max({std::fabs(e[0] - s), std::fabs(e[1] - s), std::fabs(e[2] - s)});
        bool clipped = j[0] == 0 || j[1] == 0 || j[2] == 0; /* clamping at black changes the spread */
        if (clipped) continue;
        float p = 0.2126f * j[0] + 0.7152f * j[1] + 0.0722f * j[2];
        float new_spread = std::max({std::fabs(j[0] - p), std::fabs(j[1] - p), std::fabs(j[2] - p)});
        ASSERT_LE(new_spread, (1 + amount) * old_spread + 1e-4f) << i;
    }
    /* negative pixels of a real image come back as 0 or more */
    FakeHost host;
    TestImage image = test_scene(40, 30);
    for (size_t i = 0; i < image.px.size(); i += 7) image.px[i] = -0.05f;
    for (float amount : {100.0f, -100.0f}) {
        TestImage copy = image;
        TestCall call({amount});
        ASSERT_EQ(dehaze_apply(call.make(copy, host.host())), 0);
        for (float v : copy.px) ASSERT_GE(v, 0.0f);
    }
}

TEST(Dehaze, AirlightComesFromTheHaziestTenthOfAPercent)
{
    /* dark channel rising with the cell index: the highest is the last
     * cell, the next the one before; their colours differ */
    struct Row {
        unsigned width, height, cells;
        float expected[3];
    };
    const Row rows[] = {
        {37, 27, 999, {0.75f, 0.6f, 0.45f}},                  /* index 0: the last cell alone, (0.9, 0.6, 0.3) */
        {40, 25, 1000, {0.6f, 0.6f, 0.6f}},                   /* index 1: with (0.3, 0.6, 0.9) */
        {50, 40, 2000, {0.5333333f, 0.4333333f, 0.4333333f}}, /* index 2: with (0.6, 0, 0) too */
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.cells);
        VELT_PLUGIN_IMAGE image = {nullptr, r.width, r.height, 3};
        GUIDED_GRID grid{};
        ASSERT_EQ(guided_grid_init(&grid, &image), 0);
        ASSERT_EQ(grid.grid_width * grid.grid_height, r.cells);
        std::vector<float> dark(r.cells), scratch(r.cells);
        for (unsigned i = 0; i < r.cells; i++) {
            dark[i] = (float)i / (float)r.cells;
            grid.mean_red[i] = grid.mean_green[i] = grid.mean_blue[i] = 0.1f;
        }
        const float top[3][3] = {{0.9f, 0.6f, 0.3f}, {0.3f, 0.6f, 0.9f}, {0.6f, 0.0f, 0.0f}};
        for (int k = 0; k < 3; k++) {
            unsigned i = r.cells - 1 - k;
            grid.mean_red[i] = top[k][0], grid.mean_green[i] = top[k][1], grid.mean_blue[i] = top[k][2];
        }
        float air[3];
        dehaze_airlight(&grid, dark.data(), scratch.data(), air);
        for (int c = 0; c < 3; c++) EXPECT_NEAR(air[c], r.expected[c], 1e-6) << c;
        guided_grid_free(&grid);
    }

    /* equal dark channels all qualify; a near-black airlight is raised */
    VELT_PLUGIN_IMAGE image = {nullptr, 30, 20, 3};
    GUIDED_GRID grid{};
    ASSERT_EQ(guided_grid_init(&grid, &image), 0);
    std::vector<float> dark(600, 0.5f), scratch(600);
    for (int i = 0; i < 600; i++) grid.mean_red[i] = grid.mean_green[i] = 0.0f, grid.mean_blue[i] = i < 300 ? 0.0f : 0.02f;
    float air[3];
    dehaze_airlight(&grid, dark.data(), scratch.data(), air);
    for (int c = 0; c < 3; c++) EXPECT_FLOAT_EQ(air[c], 0.02f) << c;
    guided_grid_free(&grid);
}

TEST(Dehaze, MinimumFilterTakesTheClippedWindowMinimum)
{
    const unsigned w = 11, h = 7;
    std::mt19937 rng(8);
    std::vector<float> plane(w * h);
    for (float &v : plane) v = (float)(rng() % 1000) / 10.0f;
    for (int r : {0, 1, 2, 4, 12}) {
        std::vector<float> a = plane, b(w * h);
        dehaze_min_filter(a.data(), b.data(), w, h, r);
        for (int y = 0; y < (int)h; y++)
            for (int x = 0; x < (int)w; x++) {
                float m = INFINITY;
                for (int j = std::max(0, y - r); j <= std::min((int)h - 1, y + r); j++)
                    for (int i = std::max(0, x - r); i <= std::min((int)w - 1, x + r); i++) m = std::min(m, plane[j * w + i]);
                ASSERT_EQ(a[y * w + x], m) << r << " " << x << "," << y;
            }
    }
}
