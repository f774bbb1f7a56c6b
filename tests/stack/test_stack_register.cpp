/* Pyramid registration: building pyramids, finding whole and sub-pixel
 * shifts coarse to fine, the tie rule of the sub-pixel step, the centre a
 * guess gives, and the windows it refuses. */
#include <gtest/gtest.h>

#include <cmath>

#include "stack/stack.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

/* The scene sampled with its content moved by (dx, dy): the frame's
 * content at (x + dx, y + dy) is the scene's at (x, y). */
STACK_PLANE *moved(const stk::Scene &s, uint32_t w, uint32_t h, double dx, double dy)
{
    // With dx = 3, pixel 10 shows the scene at 7: the content has moved right by 3, and that is
    // the positive shift registration should report.
    return stk::plane_of(w, h, [&](int x, int y) { return (float)s.at(x - dx, y - dy); });
}

// Owns both pyramids and frees them when it goes out of scope, also when a failed ASSERT leaves
// the test early.
struct Pair {
    STACK_PYRAMID *ref = nullptr, *frame = nullptr;
    ~Pair()
    {
        stack_pyramid_free(&ref);
        stack_pyramid_free(&frame);
    }
};

// Takes over both planes and frees them, so callers can pass freshly made ones. This works because
// a pyramid's level 0 is a copy, as the first test checks.
Pair pyramids(STACK_PLANE *ref, STACK_PLANE *frame, unsigned levels)
{
    Pair p;
    p.ref = stack_pyramid_new(ref, levels);
    p.frame = stack_pyramid_new(frame, levels);
    stack_plane_free(&ref);
    stack_plane_free(&frame);
    return p;
}

} // namespace

TEST(StackPyramid, LevelsHalveUntilASideIsSmall)
{
    STACK_PLANE *p = stk::plane_of(40, 20, [](int x, int y) { return (float)(x * 3 + y); });
    STACK_PYRAMID *pyr = stack_pyramid_new(p, 8);
    ASSERT_NE(pyr, nullptr);
    // Eight levels are asked for, but 40 x 20 halves once to 20 x 10 and stops there: the count is
    // an upper limit.
    EXPECT_EQ(pyr->levels, 2u) << "20 x 10 has a side of 15 or less";
    EXPECT_EQ(memcmp(pyr->level[0]->v, p->v, 40 * 20 * sizeof(float)), 0);
    // Same values at another address: the pyramid does not depend on the plane it was built from.
    EXPECT_NE(pyr->level[0]->v, p->v);
    ASSERT_EQ(pyr->level[1]->width, 20u);
    ASSERT_EQ(pyr->level[1]->height, 10u);
    // A coarse pixel is the mean of a 2 x 2 block: 0 and 3 from the first row, 1 and 4 from the
    // second, giving 2.
    EXPECT_NEAR(pyr->level[1]->v[0], (0 + 3 + 1 + 4) / 4.0f, 1e-6f);
    EXPECT_EQ(pyr->level[2], nullptr);
    stack_pyramid_free(&pyr);
    // Freeing clears the caller's pointer, which makes the second call harmless; a null argument
    // is accepted too.
    EXPECT_EQ(pyr, nullptr);
    stack_pyramid_free(&pyr);
    stack_pyramid_free(nullptr);

    // Level counts from 1 to 8 are accepted; 9 and 0 give no pyramid at all rather than a clamped
    // one.
    EXPECT_EQ(stack_pyramid_new(p, 9), nullptr);
    EXPECT_EQ(stack_pyramid_new(p, 0), nullptr);
    pyr = stack_pyramid_new(p, 1);
    EXPECT_EQ(pyr->levels, 1u);
    stack_pyramid_free(&pyr);
    STACK_PLANE *big = stk::plane_of(1000, 700, [](int, int) { return 1.0f; });
    pyr = stack_pyramid_new(big, 8);
    EXPECT_EQ(pyr->levels, 7u); /* 1000, 500, 250, 125, 62, 31 and 15 x 10, the last */
    // Odd sides round down, 31 to 15. The level before is 31 x 21, still above 15 on both sides,
    // so it is halved once more.
    EXPECT_EQ(pyr->level[6]->width, 15u);
    stack_pyramid_free(&pyr);
    stack_plane_free(&big);
    LogCapture log(7);
    EXPECT_EQ(stack_pyramid_new(nullptr, 2), nullptr);
    // The expected text is the failed condition as logged, so rewording that check in the code
    // breaks this test.
    EXPECT_NE(log.text().find("if( !(plane) )"), std::string::npos);
    stack_plane_free(&p);
}

/* A scene rendered once with a margin of 40 pixels, cut at whole-pixel
 * offsets. */
struct Canvas {
    // The margin limits the moves: moved() stays inside the canvas for dx and dy from -40 to 40.
    static const int M = 40;
    uint32_t w, h;
    std::vector<float> v;
    Canvas(const stk::Scene &s, uint32_t w_, uint32_t h_) : w(w_), h(h_), v((w_ + 2 * M) * (h_ + 2 * M))
    {
        // The canvas starts at scene position (-40, -40), so moved() adds M to get back to the
        // scene's origin.
        for (uint32_t y = 0; y < h + 2 * M; y++)
            for (uint32_t x = 0; x < w + 2 * M; x++) v[y * (w + 2 * M) + x] = (float)s.at((int)x - M, (int)y - M);
    }
    STACK_PLANE *moved(int dx, int dy) const
    {
        // Cutting copies stored values without resampling, so two cuts hold identical floats where
        // they overlap. That is why the tests can expect a correlation of 1.
        return stk::plane_of(w, h, [&](int x, int y) { return v[(y - dy + M) * (w + 2 * M) + x - dx + M]; });
    }
};

TEST(StackRegister, FindsWholeShiftsCoarseToFine)
{
    const Canvas canvas(stk::Scene(21, 256, 192), 256, 192);
    struct Case {
        int dx, dy;
        unsigned radius, levels;
        float gx, gy;
        STACK_RECT win;
    } cases[] = {
        {3, -2, 3, 1, 0, 0, {64, 48, 96, 80}},
        {3, -2, 8, 4, 0, 0, {64, 48, 96, 80}},
        {13, -9, 20, 5, 0, 0, {40, 40, 128, 96}},
        {-27, 18, 32, 6, 0, 0, {60, 40, 120, 100}},
        {-27, 18, 4, 3, -25.0f, 16.6f, {60, 40, 120, 100}}, /* a good guess, a small search */
        {0, 0, 1, 1, 0, 0, {8, 8, 16, 16}},
    };
    // In the case with a guess, (-25, 16.6) rounds to (-25, 17), and the true (-27, 18) is 2 and 1
    // pixels away, within the radius of 4. Without the guess that radius would be far too small at
    // full size.
    for (const Case &k : cases) {
        Pair p = pyramids(canvas.moved(0, 0), canvas.moved(k.dx, k.dy), k.levels);
        float r[3] = {99, 99, 99};
        ASSERT_EQ(stack_register_shift(p.ref, p.frame, &k.win, k.radius, k.gx, k.gy, r), 0) << k.dx << "," << k.dy;
        // The sub-pixel step may move a correct whole shift by up to half a pixel, hence the
        // tolerance of 0.5.
        EXPECT_LE(fabs(r[0] - k.dx), 0.5) << k.dx << "," << k.dy << " radius " << k.radius;
        EXPECT_LE(fabs(r[1] - k.dy), 0.5) << k.dx << "," << k.dy << " radius " << k.radius;
        EXPECT_NEAR(r[2], 1.0f, 1e-6f) << "a whole-pixel copy correlates fully";
    }
}

TEST(StackRegister, SubPixelShiftsOfASmoothScene)
{
    stk::Scene scene(4, 256, 256);
    for (auto [dx, dy] : {std::pair<double, double>{0.3, -0.2}, {-1.6, 2.45}, {5.5, 0.1}}) {
        Pair p = pyramids(moved(scene, 256, 256, 0, 0), moved(scene, 256, 256, dx, dy), 3);
        STACK_RECT win = {32, 32, 192, 192};
        float r[3];
        ASSERT_EQ(stack_register_shift(p.ref, p.frame, &win, 8, 0, 0, r), 0);
        // The tolerance is tight enough to need the sub-pixel step: rounding -1.6 to -2 would be
        // off by 0.4, and 2.45 to 2 by 0.45.
        EXPECT_NEAR(r[0], dx, 0.25) << dx;
        EXPECT_NEAR(r[1], dy, 0.25) << dy;
        EXPECT_GT(r[2], 0.9f);
    }
}

TEST(StackRegister, EqualScoreToTheRightGivesExactlyAHalf)
{
    /* Reference rows vary, columns do not. The frame has the same rows from
     * column 30 on and noise to its left, so the shifts 0 and +1 score
     * alike (exactly 1) and the shift -1 less. */
    stk::Rng r(3);
    std::vector<float> noise(80 * 40);
    for (float &v : noise) v = (float)r.uniform();
    auto row = [](int y) { return (float)(0.5 + 0.4 * sin(y * 0.7)); };
    STACK_PLANE *ref = stk::plane_of(80, 40, [&](int, int y) { return row(y); });
    STACK_PLANE *frame = stk::plane_of(80, 40, [&](int x, int y) { return x >= 30 ? row(y) : noise[y * 80 + x]; });
    Pair p = pyramids(ref, frame, 1);
    // The window covers columns 30 to 49. Shift +1 reads 31 to 50, still clean rows, while shift
    // -1 reads column 29, which is noise.
    STACK_RECT win = {30, 10, 20, 16};
    float res[3];
    ASSERT_EQ(stack_register_shift(p.ref, p.frame, &win, 1, 0, 0, res), 0);
    // A parabola through the scores a, 1 and 1 peaks exactly halfway between the equal ones for
    // any a below 1, so the comparison is exact.
    EXPECT_EQ(res[0], 0.5f);
    EXPECT_NEAR(res[1], 0.0f, 0.5f);
    EXPECT_NEAR(res[2], 1.0f, 1e-6f);
}

TEST(StackRegister, GuessRoundsHalvesAwayFromZero)
{
    /* Radius 1 at level 0 searches the nine shifts around the guess: a
     * guess of (-2.5, 2.5) centres on (-3, 3), so (-4, 4) is within reach
     * and (-1, 1) is not. */
    const Canvas canvas(stk::Scene(8, 128, 128), 128, 128);
    // Around (-3, 3) the search covers x from -4 to -2 and y from 2 to 4. Rounding halves towards
    // zero would centre on (-2, 2) and reverse both outcomes.
    for (auto [dx, dy, found] : {std::tuple<int, int, bool>{-4, 4, true}, {-1, 1, false}}) {
        Pair p = pyramids(canvas.moved(0, 0), canvas.moved(dx, dy), 4);
        STACK_RECT win = {32, 32, 64, 64};
        float r[3];
        ASSERT_EQ(stack_register_shift(p.ref, p.frame, &win, 1, -2.5f, 2.5f, r), 0);
        if (found) {
            EXPECT_LE(fabs(r[0] - dx), 0.5);
            EXPECT_LE(fabs(r[1] - dy), 0.5);
            EXPECT_NEAR(r[2], 1.0f, 1e-6f);
        } else {
            // The nearest reachable x is -2, and the sub-pixel step adds at most a half, so -1.5
            // is the limit; for y it is 2 - 0.5 = 1.5.
            EXPECT_LE(r[0], -1.5f) << "the search never reaches x = -1";
            EXPECT_GE(r[1], 1.5f);
            EXPECT_LT(r[2], 0.999f);
        }
    }
}

TEST(StackRegister, RefusedWindowsAndFlatPlanes)
{
    stk::Scene scene(2, 64, 48);
    Pair p = pyramids(moved(scene, 64, 48, 0, 0), moved(scene, 64, 48, 1, 1), 2);
    STACK_PLANE *other = moved(scene, 64, 40, 0, 0);
    STACK_PYRAMID *small = stack_pyramid_new(other, 2);
    // The sevens are markers: if they survive the refused calls, nothing was written to the
    // result.
    float r[3] = {7, 7, 7};
    struct Case {
        const char *what;
        STACK_RECT win;
        unsigned radius;
    } refusals[] = {
        {"7 wide", {10, 10, 7, 8}, 4},
        {"7 high", {10, 10, 8, 7}, 4},
        {"past the right edge", {60, 10, 8, 8}, 4},
        {"past the bottom", {10, 41, 8, 8}, 4},
        {"x at the width", {64, 0, 8, 8}, 4},
        {"radius 0", {10, 10, 16, 16}, 0},
    };
    // Each case breaks one rule: a side below 8, a window leaving the 64 x 48 plane (60 + 8 = 68,
    // 41 + 8 = 49), or an empty search.
    for (const Case &k : refusals)
        EXPECT_EQ(stack_register_shift(p.ref, p.frame, &k.win, k.radius, 0, 0, r), -1) << k.what;
    STACK_RECT ok = {10, 10, 16, 16};
    EXPECT_EQ(stack_register_shift(p.ref, small, &ok, 4, 0, 0, r), -1) << "planes of different sizes";
    EXPECT_EQ(stack_register_shift(p.ref, p.frame, &ok, 4, 0, 0, nullptr), -1);
    EXPECT_EQ(r[0], 7.0f) << "nothing written";
    // 56 + 8 = 64 and 40 + 8 = 48, so the window ends exactly on the plane's edges, the last
    // position allowed.
    STACK_RECT edge = {56, 40, 8, 8};
    EXPECT_EQ(stack_register_shift(p.ref, p.frame, &edge, 4, 0, 0, r), 0) << "touching the corner fits";
    stack_pyramid_free(&small);
    stack_plane_free(&other);

    Pair flat = pyramids(stk::plane_of(64, 48, [](int, int) { return 0.5f; }),
                         stk::plane_of(64, 48, [](int, int) { return 0.2f; }), 2);
    // A flat window has no variation to correlate. The call still succeeds and reports a score of
    // 0, so callers must look at r[2] and not at the return value alone.
    ASSERT_EQ(stack_register_shift(flat.ref, flat.frame, &ok, 4, 0, 0, r), 0);
    EXPECT_EQ(r[2], 0.0f) << "a flat window matches nothing";
}
