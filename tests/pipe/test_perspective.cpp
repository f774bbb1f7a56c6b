#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "pipe/geometry.h"
#include "stage_test_util.h"

using namespace stage_test;

namespace {

const float W = 3000.0f, H = 2000.0f;
const float DEG = 3.1415927f / 180.0f;

/* A line through (cx, cy) (fractions) of length len source pixels whose
 * direction is angle degrees clockwise from horizontal (y grows down). */
GUIDE_LINE line_at(float cx, float cy, float len, float angle, uint32_t vertical)
{
    float dx = cosf(angle * DEG) * len / 2.0f, dy = sinf(angle * DEG) * len / 2.0f;
    return GUIDE_LINE{cx - dx / W, cy - dy / H, cx + dx / W, cy + dy / H, vertical};
}

/* The deviation left of each line on e. */
std::vector<float> angles(const EDIT_PARAMS *e, const std::vector<GUIDE_LINE> &lines, int flip = 0)
{
    std::vector<float> out(lines.size());
    EXPECT_EQ(st_geometry_guide_angles(e, flip, W, H, lines.data(), (int)lines.size(), out.data()), 0);
    return out;
}

} // namespace

// ---- residuals ----

TEST(PerspectiveResiduals, SignDoesNotDependOnTheOrderOfTheEnds)
{
    EditBox e;
    GUIDE_LINE l[4] = {line_at(0.5f, 0.5f, 800, 5, 0), line_at(0.5f, 0.5f, 800, 185, 0),
                       line_at(0.3f, 0.5f, 800, 80, 1), line_at(0.3f, 0.5f, 800, 260, 1)};
    float r[4], w[4] = {4, 4, 9, 9};
    ASSERT_EQ(st_geometry_line_residuals(e.get(), 0, W, H, l, nullptr, 4, r), 0);
    EXPECT_NEAR(r[0], sinf(5 * DEG), 1e-4);
    EXPECT_NEAR(r[0], r[1], 1e-6);
    EXPECT_NEAR(fabsf(r[2]), sinf(10 * DEG), 1e-4);
    EXPECT_NEAR(r[2], r[3], 1e-6);
    float rw[4];
    ASSERT_EQ(st_geometry_line_residuals(e.get(), 0, W, H, l, w, 4, rw), 0);
    EXPECT_FLOAT_EQ(rw[0], 2 * r[0]);
    EXPECT_FLOAT_EQ(rw[2], 3 * r[2]);
    /* the deviation measure: atan of the sine, in degrees */
    std::vector<float> a = angles(e.get(), {l[0], l[2]});
    EXPECT_NEAR(a[0], atanf(sinf(5 * DEG)) / DEG, 1e-3);
    EXPECT_NEAR(a[1], atanf(sinf(10 * DEG)) / DEG, 1e-3);
}

// ---- drawn guides ----

TEST(PerspectiveGuides, OneTiltedHorizontalGuideGivesItsAngle)
{
    EditBox e;
    e->crop = {0.1f, 0.1f, 0.5f, 0.5f}; /* the crop plays no part and is kept */
    /* the right end 3 degrees lower than the left */
    GUIDE_LINE g = line_at(0.5f, 0.5f, 1800, 3, 0);
    float left = st_geometry_fit_guides(e.get(), 0, W, H, &g, 1);
    ASSERT_GE(left, 0.0f);
    EXPECT_NEAR(e->straighten, 3.0f, 0.05f);
    EXPECT_LT(left, 0.01f);
    EXPECT_EQ(e->perspective_vertical, 0.0f);
    EXPECT_EQ(e->perspective_horizontal, 0.0f);
    EXPECT_EQ(e->crop.w, 0.5f);
    /* on the solved edit the guide is level */
    EXPECT_LT(angles(e.get(), {g})[0], 0.01f);
}

TEST(PerspectiveGuides, OneGuideUnderTurnsAndOrientation)
{
    /* The same guide on a photograph the decoder turns (code 6) and the
     * user turns back (rotation 3): still 3 degrees. A vertical guide
     * leaning 2 degrees on a turned photograph is straightened too. */
    EditBox e;
    e->rotation = 3;
    GUIDE_LINE g = line_at(0.5f, 0.5f, 1800, 3, 0);
    ASSERT_GE(st_geometry_fit_guides(e.get(), 6, W, H, &g, 1), 0.0f);
    EXPECT_NEAR(e->straighten, 3.0f, 0.05f);

    EditBox t;
    t->rotation = 1;
    GUIDE_LINE v = line_at(0.5f, 0.5f, 1500, 2, 0); /* horizontal in the source: vertical once turned */
    v.vertical = 1;
    float left = st_geometry_fit_guides(t.get(), 0, W, H, &v, 1);
    ASSERT_GE(left, 0.0f);
    EXPECT_LT(left, 0.01f);
    EXPECT_NEAR(fabsf(t->straighten), 2.0f, 0.05f);
}

TEST(PerspectiveGuides, TwoConvergingVerticalsFreeVerticalPerspective)
{
    EditBox e;
    /* lines leaning towards each other upwards, as a building shot from below */
    std::vector<GUIDE_LINE> g = {line_at(0.2f, 0.5f, 1500, 84, 1), line_at(0.8f, 0.5f, 1500, 96, 1)};
    float left = st_geometry_fit_guides(e.get(), 0, W, H, g.data(), 2);
    ASSERT_GE(left, 0.0f);
    EXPECT_LT(left, 0.05f);
    EXPECT_GT(fabsf(e->perspective_vertical), 5.0f);
    EXPECT_EQ(e->perspective_horizontal, 0.0f);
    EXPECT_NEAR(e->straighten, 0.0f, 0.1f); /* symmetric: nothing to turn */
    for (float a : angles(e.get(), g)) EXPECT_LT(a, 0.05f);
}

TEST(PerspectiveGuides, RefusalsLeaveTheEditUnchanged)
{
    EditBox e;
    e->straighten = 1.5f;
    GUIDE_LINE tiny = {0.5f, 0.5f, 0.5f + 1.5f / W, 0.5f, 0}; /* 1.5 pixels */
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 0, W, H, &tiny, 1), -1.0f);
    GUIDE_LINE five[5];
    for (int i = 0; i < 5; i++) five[i] = line_at(0.5f, 0.1f + 0.15f * i, 1000, 1, 0);
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 0, W, H, five, 5), -1.0f);
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 0, W, H, five, 0), -1.0f);
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 0, 0, H, five, 1), -1.0f);
    EXPECT_EQ(st_geometry_fit_guides(nullptr, 0, W, H, five, 1), -1.0f);
    EXPECT_EQ(st_geometry_fit_guides(e.get(), 0, W, H, nullptr, 1), -1.0f);
    EXPECT_EQ(e->straighten, 1.5f);
}

TEST(PerspectiveGuides, SolvedValuesStayInTheirRanges)
{
    {
        EditBox e;
        GUIDE_LINE g = line_at(0.5f, 0.5f, 1500, 70, 0); /* would need 70 degrees */
        ASSERT_GE(st_geometry_fit_guides(e.get(), 0, W, H, &g, 1), 0.0f);
        EXPECT_GE(e->straighten, -45.0f);
        EXPECT_LE(e->straighten, 45.0f);
    }
    {
        EditBox e;
        std::vector<GUIDE_LINE> g = {line_at(0.1f, 0.5f, 1500, 50, 1), line_at(0.9f, 0.5f, 1500, 130, 1),
                                     line_at(0.5f, 0.1f, 1500, -40, 0), line_at(0.5f, 0.9f, 1500, 40, 0)};
        ASSERT_GE(st_geometry_fit_guides(e.get(), 0, W, H, g.data(), 4), 0.0f);
        EXPECT_LE(fabsf(e->straighten), 45.0f);
        EXPECT_LE(fabsf(e->perspective_vertical), 200.0f);
        EXPECT_LE(fabsf(e->perspective_horizontal), 200.0f);
    }
}

// ---- automatic upright ----

TEST(PerspectiveUpright, MostlyHorizontalLinesChangeOnlyStraighten)
{
    /* horizon-like lines all 2 degrees off, one vertical-ish line */
    std::vector<GUIDE_LINE> l = {line_at(0.5f, 0.3f, 2000, 2, 0), line_at(0.5f, 0.6f, 1500, 2, 0),
                                 line_at(0.4f, 0.8f, 1000, 2, 0), line_at(0.9f, 0.5f, 300, 89, 0)};
    std::vector<GUIDE_LINE> h(l.begin(), l.begin() + 3);
    {
        EditBox e;
        EXPECT_EQ(st_geometry_fit_lines(e.get(), 0, W, H, l.data(), (int)l.size()), 3);
        EXPECT_NEAR(e->straighten, 2.0f, 0.05f);
        EXPECT_EQ(e->perspective_vertical, 0.0f);
        for (float a : angles(e.get(), h)) EXPECT_LT(a, 0.05f);
    }
    {
        /* with perspective already set, it is kept and only straighten moves */
        EditBox e;
        e->perspective_vertical = 12;
        e->perspective_horizontal = -7;
        EXPECT_EQ(st_geometry_fit_lines(e.get(), 0, W, H, l.data(), (int)l.size()), 3);
        EXPECT_EQ(e->perspective_vertical, 12.0f);
        EXPECT_EQ(e->perspective_horizontal, -7.0f);
        EXPECT_GT(e->straighten, 1.0f);
        for (float a : angles(e.get(), h)) EXPECT_LT(a, 1.0f);
    }
}

TEST(PerspectiveUpright, OutlierSurvivesTheFirstPassAndIsDroppedInTheSecond)
{
    EditBox e;
    /* four verticals 1 degree off (a turned camera), one line 10 degrees off */
    std::vector<GUIDE_LINE> l = {line_at(0.2f, 0.5f, 1500, 91, 0), line_at(0.4f, 0.5f, 1500, 91, 0),
                                 line_at(0.6f, 0.5f, 1500, 91, 0), line_at(0.8f, 0.5f, 1500, 91, 0),
                                 line_at(0.5f, 0.5f, 1500, 100, 0)};
    std::vector<GUIDE_LINE> v = l;
    for (GUIDE_LINE &x : v) x.vertical = 1;
    std::vector<float> a = angles(e.get(), v);
    ASSERT_LT(a[4], 25.0f); /* taken in the first pass */
    int used = st_geometry_fit_lines(e.get(), 0, W, H, l.data(), (int)l.size());
    EXPECT_EQ(used, 4);
    a = angles(e.get(), v);
    for (int i = 0; i < 4; i++) EXPECT_LT(a[i], 0.05f) << i;
    EXPECT_GT(a[4], 6.0f);
    EXPECT_NEAR(fabsf(e->straighten), 1.0f, 0.05f);
}

TEST(PerspectiveUpright, TooFewLinesLeftKeepsThePreviousSolve)
{
    /* Two verticals crossing at the same place 20 degrees apart cannot both
     * be made vertical; with a third, true vertical the first solve uses
     * all three, and the next pass keeps fewer than two. */
    EditBox e;
    std::vector<GUIDE_LINE> l = {line_at(0.3f, 0.5f, 1500, 80, 0), line_at(0.3f, 0.5f, 1500, 100, 0),
                                 line_at(0.7f, 0.5f, 1500, 90, 0)};
    int used = st_geometry_fit_lines(e.get(), 0, W, H, l.data(), (int)l.size());
    EXPECT_EQ(used, 3);
    /* the second pass (6 degrees) found fewer than two on this solution */
    std::vector<GUIDE_LINE> v = l;
    for (GUIDE_LINE &x : v) x.vertical = 1;
    int below = 0;
    for (float a : angles(e.get(), v)) below += a < 6.0f;
    EXPECT_LT(below, 2);
    EXPECT_LE(fabsf(e->straighten), 45.0f);
    EXPECT_LE(fabsf(e->perspective_vertical), 200.0f);
}

TEST(PerspectiveUpright, RefusalsLeaveTheEditUnchanged)
{
    EditBox e;
    e->straighten = 2.0f;
    GUIDE_LINE diagonal[2] = {line_at(0.5f, 0.5f, 1000, 45, 0), line_at(0.3f, 0.3f, 800, -45, 0)};
    EXPECT_EQ(st_geometry_fit_lines(e.get(), 0, W, H, diagonal, 2), -1); /* neither way within 25 */
    EXPECT_EQ(st_geometry_fit_lines(e.get(), 0, W, H, diagonal, 0), -1);
    EXPECT_EQ(st_geometry_fit_lines(e.get(), 0, W, 0, diagonal, 2), -1);
    EXPECT_EQ(st_geometry_fit_lines(nullptr, 0, W, H, diagonal, 2), -1);
    EXPECT_EQ(e->straighten, 2.0f);
}

TEST(PerspectiveUpright, DetectedLinesOfATurnedPictureTurnItBack)
{
    /* Vertical bars turned by 4 degrees through the warp itself; detection
     * and automatic upright must undo the turn. */
    PIPE_IMAGE *bars = make(600, 400, [](uint32_t x, uint32_t y, float *p) {
        float v = ((x / 40) & 1) ? 0.8f : 0.1f;
        if (y > 320) v = 0.45f;
        p[0] = p[1] = p[2] = v;
    });
    EditBox turn;
    turn->straighten = 4.0f;
    PIPE_IMAGE *tilted = st_geometry_warp(bars, turn.get(), 0);
    ASSERT_NE(tilted, nullptr);
    GUIDE_LINE found[256];
    int n = st_geometry_detect_lines(tilted, found, 256);
    ASSERT_GT(n, 2);
    EditBox e;
    int used = st_geometry_fit_lines(e.get(), 0, (float)tilted->width, (float)tilted->height, found, n);
    EXPECT_GE(used, 2);
    EXPECT_NEAR(e->straighten, -4.0f, 0.3f);
    EXPECT_NEAR(e->perspective_vertical, 0.0f, 3.0f);
    pipe_image_free(&tilted);
    pipe_image_free(&bars);
}
