/* Transforms, maps and fits: the algebra, maps equal to their transforms,
 * polynomial fits, the robust similarity against outliers, and the affine
 * fit, with their refusals. */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "stack/stack.h"
#include "stack_test_util.h"
#include "test_support.h"

namespace {

// Checks the stack library's geometry by building a known transform or polynomial, pushing points
// through it and asking the code under test to reproduce or recover it. The tests of the transform
// algebra and of maps made from transforms share this table; the fits bring a truth of their own.
// Where a refusal must write nothing, the output is first filled with a recognisable value and its
// bytes are compared afterwards. Random points come from fixed seeds, so the tests do not depend
// on each other or on their order.
const STACK_XFORM samples[] = {
    {1, 0, 0, 1, 0, 0},
    {0.98, -0.17, 0.17, 0.98, 12.5, -3.25},
    {1.2, 0.3, -0.1, 0.9, -40, 7},
    {-1, 0, 0, 1, 100, 0},
};

// Uses EXPECT on each coefficient, so one failing case reports every field that is off, with what
// naming the case. The tolerance is absolute and is the same for the matrix and the offsets.
void expect_xform_near(const STACK_XFORM &a, const STACK_XFORM &b, double tol, const char *what)
{
    EXPECT_NEAR(a.a, b.a, tol) << what;
    EXPECT_NEAR(a.b, b.b, tol) << what;
    EXPECT_NEAR(a.c, b.c, tol) << what;
    EXPECT_NEAR(a.d, b.d, tol) << what;
    EXPECT_NEAR(a.tx, b.tx, tol) << what;
    EXPECT_NEAR(a.ty, b.ty, tol) << what;
}

} // namespace

TEST(StackXform, IdentityComposeAndInverse)
{
    STACK_XFORM id;
    stack_xform_identity(&id);
    for (const STACK_XFORM &t : samples) {
        STACK_XFORM out;
        stack_xform_compose(&t, &id, &out);
        // Composing with the identity must not round at all. The byte comparison is stricter than
        // ==, since a negative zero in place of a zero fails too.
        EXPECT_EQ(memcmp(&out, &t, sizeof(t)), 0);
        stack_xform_compose(&id, &t, &out);
        EXPECT_EQ(memcmp(&out, &t, sizeof(t)), 0);

        STACK_XFORM inv;
        // An ASSERT, because the rest of the loop reads inv. The determinants of the samples are
        // 1, 0.9893, 1.11 and -1, so each has an inverse.
        ASSERT_EQ(stack_xform_invert(&t, &inv), 0);
        stack_xform_compose(&t, &inv, &out);
        // Here rounding is allowed, as the inverse divides by the determinant. Both orders are
        // tried, since a wrong offset can cancel in one of them.
        expect_xform_near(out, id, 1e-12, "t after its inverse");
        stack_xform_compose(&inv, &t, &out);
        expect_xform_near(out, id, 1e-12, "the inverse after t");

        /* In place: out may be an input. */
        STACK_XFORM s = t;
        ASSERT_EQ(stack_xform_invert(&s, &s), 0);
        // The result must match the separate-output one to the byte; a field overwritten before
        // its last read would show here.
        EXPECT_EQ(memcmp(&s, &inv, sizeof(s)), 0);
        STACK_XFORM c = t;
        // The hardest aliasing case: both inputs and the output are one object.
        stack_xform_compose(&c, &c, &c);
        STACK_XFORM twice;
        stack_xform_compose(&t, &t, &twice);
        EXPECT_EQ(memcmp(&c, &twice, sizeof(c)), 0);
    }
    /* Composition order: outer after inner. */
    STACK_XFORM shift = {1, 0, 0, 1, 10, 0}, scale = {2, 0, 0, 2, 0, 0}, out;
    // The point (1, 1) is scaled to (2, 2) and then shifted to (12, 2). The other order would
    // shift first and give (22, 2).
    stack_xform_compose(&shift, &scale, &out);
    double x, y;
    stack_xform_apply(&out, 1, 1, &x, &y);
    EXPECT_EQ(x, 12.0);
    EXPECT_EQ(y, 2.0);

    // The determinant is 1*1 - 1*1 = 0, so there is no inverse and the output must keep its
    // sevens.
    STACK_XFORM singular = {1, 1, 1, 1, 3, 4}, untouched = {7, 7, 7, 7, 7, 7};
    STACK_XFORM keep = untouched;
    EXPECT_EQ(stack_xform_invert(&singular, &untouched), -1);
    EXPECT_EQ(memcmp(&keep, &untouched, sizeof(keep)), 0);
    EXPECT_EQ(stack_xform_invert(nullptr, &untouched), -1);

    // These refusals are looked for in the log, as the text of the guard that failed. The strings
    // quote the guards' parameter names, so renaming a parameter in the library means changing
    // them here.
    LogCapture log(7);
    stack_xform_identity(nullptr);
    stack_xform_compose(&shift, nullptr, &out);
    stack_xform_apply(&shift, 0, 0, nullptr, &y);
    std::string t = log.text();
    EXPECT_NE(t.find("if( !(x) )"), std::string::npos) << t;
    EXPECT_NE(t.find("if( !(outer && inner && out) )"), std::string::npos) << t;
    EXPECT_NE(t.find("if( !(x && fx && fy) )"), std::string::npos) << t;
}

TEST(StackMap, MapOfATransformReproducesItEverywhere)
{
    for (const STACK_XFORM &t : samples) {
        for (auto [w, h] : {std::pair<unsigned, unsigned>{640, 480}, {31, 77}, {0, 0}}) {
            STACK_MAP m;
            // Garbage first, so that a field the call leaves unset cannot pass for a zero.
            memset(&m, 0x7F, sizeof(m));
            stack_map_from_xform(&t, w, h, &m);
            EXPECT_EQ(m.order, 1);
            // Half the longer side: 320 for 640 x 480, and 38.5 for 31 x 77, which is why the
            // division is by 2.0. An empty frame takes 1 instead of a scale of 0.
            EXPECT_EQ(m.scale, w || h ? std::max(w, h) / 2.0 : 1.0);
            // The first three terms are the constant and the two linear ones; a transform has
            // nothing of higher order.
            for (int i = 3; i < STACK_MAP_TERMS; i++) EXPECT_EQ(m.ax[i], 0.0);
            // Many of these points lie far outside the frame, because a first-order map must agree
            // with its transform there as well.
            for (double px : {-5000.0, -1.0, 0.0, 319.5, 20000.0}) {
                for (double py : {-3000.0, 0.0, 240.25, 9000.0}) {
                    double mx, my, tx, ty;
                    stack_map_apply(&m, px, py, &mx, &my);
                    stack_xform_apply(&t, px, py, &tx, &ty);
                    // Relative for large values and absolute near zero: at 20000 the allowance is
                    // about 2e-5, at 0 it is 1e-9.
                    EXPECT_NEAR(mx, tx, 1e-9 * (1 + fabs(tx))) << px << "," << py;
                    EXPECT_NEAR(my, ty, 1e-9 * (1 + fabs(ty))) << px << "," << py;
                }
            }
        }
    }
    LogCapture log(7);
    double x, y;
    stack_map_apply(nullptr, 0, 0, &x, &y);
    stack_map_from_xform(nullptr, 1, 1, nullptr);
    EXPECT_NE(log.text().find("if( !(m && fx && fy) )"), std::string::npos);
    EXPECT_NE(log.text().find("if( !(x && out) )"), std::string::npos);
}

TEST(StackMap, PolynomialFitNeedsTwiceItsTerms)
{
    /* An exact quadratic over a 400 x 300 frame. */
    STACK_MAP truth;
    memset(&truth, 0, sizeof(truth));
    truth.order = 2;
    // The centre and scale a 400 x 300 frame gets: half of each side, and half the longer one. The
    // fit must normalise the same way, or its coefficients could not be compared with these.
    truth.cx = 200;
    truth.cy = 150;
    truth.scale = 200;
    const double ax[6] = {205, 198, 3, 1.5, -0.8, 0.4}, ay[6] = {148, -2, 201, 0.3, 1.1, -0.9};
    memcpy(truth.ax, ax, sizeof(ax));
    memcpy(truth.ay, ay, sizeof(ay));
    stk::Rng r(5);
    std::vector<STACK_POINT> src, dst;
    for (int i = 0; i < 12; i++) {
        STACK_POINT s = {r.uniform() * 400, r.uniform() * 300}, d;
        stack_map_apply(&truth, s.x, s.y, &d.x, &d.y);
        src.push_back(s);
        dst.push_back(d);
    }
    STACK_MAP fit, untouched;
    memset(&untouched, 0x11, sizeof(untouched));
    fit = untouched;
    // Order 2 has 6 terms an axis, so 12 points are the least accepted and 11 are refused with fit
    // left as it was.
    EXPECT_EQ(stack_map_fit(src.data(), dst.data(), 11, 2, 400, 300, &fit), -1);
    EXPECT_EQ(memcmp(&fit, &untouched, sizeof(fit)), 0);
    ASSERT_EQ(stack_map_fit(src.data(), dst.data(), 12, 2, 400, 300, &fit), 0);
    EXPECT_EQ(fit.order, 2);
    // The points lie exactly on the polynomial, so the fit must return its coefficients up to the
    // solver's rounding.
    for (int i = 0; i < 6; i++) {
        EXPECT_NEAR(fit.ax[i], ax[i], 1e-7) << i;
        EXPECT_NEAR(fit.ay[i], ay[i], 1e-7) << i;
    }
    for (int i = 6; i < STACK_MAP_TERMS; i++) EXPECT_EQ(fit.ax[i], 0.0);

    // Orders run from 1 to 3, so 0 and 4 are refused whatever the number of points.
    EXPECT_EQ(stack_map_fit(src.data(), dst.data(), 12, 0, 400, 300, &fit), -1);
    EXPECT_EQ(stack_map_fit(src.data(), dst.data(), 12, 4, 400, 300, &fit), -1);
    EXPECT_EQ(stack_map_fit(src.data(), dst.data(), 12, 3, 400, 300, &fit), -1) << "order 3 needs 20";
    EXPECT_EQ(stack_map_fit(nullptr, dst.data(), 12, 1, 400, 300, &fit), -1);
    /* All sources on one point: singular. */
    std::vector<STACK_POINT> same(12, STACK_POINT{5, 5});
    // Order 1 needs only 6 points and gets 12, so the refusal comes from their lack of spread and
    // not from their number.
    EXPECT_EQ(stack_map_fit(same.data(), dst.data(), 12, 1, 400, 300, &fit), -1);
}

TEST(StackMap, WindowMapMovesTheInput)
{
    STACK_MAP m;
    memset(&m, 0, sizeof(m));
    m.order = 2;
    m.cx = 320;
    m.cy = 240;
    m.scale = 320;
    const double ax[6] = {330, 321, -4, 2.5, 1.0, -0.7}, ay[6] = {236, 3, 318, -1.2, 0.6, 2.0};
    memcpy(m.ax, ax, sizeof(ax));
    memcpy(m.ay, ay, sizeof(ay));

    STACK_MAP same;
    // A window that is the whole frame has the map's own centre and scale, so the coefficients
    // themselves must come back.
    ASSERT_EQ(stack_map_for_window(&m, 0, 0, 640, 480, &same), 0);
    for (int i = 0; i < 6; i++) {
        EXPECT_NEAR(same.ax[i], ax[i], 1e-8);
        EXPECT_NEAR(same.ay[i], ay[i], 1e-8);
    }
    STACK_MAP win;
    ASSERT_EQ(stack_map_for_window(&m, 100, 50, 200, 120, &win), 0);
    // From the window's first pixel to its last, 199 and 119. Outputs are compared, not
    // coefficients, as the window's map may be centred and scaled differently.
    for (double x : {0.0, 37.5, 199.0})
        for (double y : {0.0, 64.0, 119.0}) {
            double a, b, c, d;
            stack_map_apply(&win, x, y, &a, &b);
            stack_map_apply(&m, x + 100, y + 50, &c, &d);
            EXPECT_NEAR(a, c, 1e-8);
            EXPECT_NEAR(b, d, 1e-8);
        }
    EXPECT_EQ(stack_map_for_window(&m, 0, 0, 1, 100, &win), -1) << "one column sampled seven times";
    EXPECT_EQ(stack_map_for_window(&m, 0, 0, 0, 100, &win), -1);
    EXPECT_EQ(stack_map_for_window(nullptr, 0, 0, 10, 10, &win), -1);
}

TEST(StackFit, RobustSimilarityMasksExactlyTheOutliers)
{
    // The first and fourth terms are equal and the middle two opposite, which makes this a
    // rotation with one scale, the only shape a similarity can take.
    const STACK_XFORM truth = {0.999, -0.035, 0.035, 0.999, 4.25, -2.5};
    std::vector<STACK_POINT> src, dst;
    stk::Rng r(9);
    for (int i = 0; i < 13; i++) {
        STACK_POINT s = {r.uniform() * 1000, r.uniform() * 700}, d;
        stack_xform_apply(&truth, s.x, s.y, &d.x, &d.y);
        // The shift in x grows with i (230, 430 and 590), so the three wild points do not agree
        // with one another on a single shift.
        if (i == 2 || i == 7 || i == 11) d = STACK_POINT{d.x + 150 + 40 * i, d.y - 90}; /* wild */
        src.push_back(s);
        dst.push_back(d);
    }
    STACK_XFORM fit;
    unsigned char mask[13];
    // Neither 0 nor 1, so an entry the fit does not write is noticed.
    memset(mask, 9, sizeof(mask));
    // The return value is the number of inliers: 13 points less 3 wild ones.
    ASSERT_EQ(stack_fit_similarity_robust(src.data(), dst.data(), nullptr, 13, 2.0, &fit, mask), 10);
    for (int i = 0; i < 13; i++) EXPECT_EQ(mask[i], (i == 2 || i == 7 || i == 11) ? 0 : 1) << i;
    expect_xform_near(fit, truth, 1e-9, "the similarity");

    /* A point of weight 0 proposes nothing but still counts as an inlier;
     * two points fit exactly. */
    std::vector<float> w(13, 1.0f);
    w[0] = 0.0f;
    ASSERT_EQ(stack_fit_similarity_robust(src.data(), dst.data(), w.data(), 13, 2.0, &fit, mask), 10);
    expect_xform_near(fit, truth, 1e-9, "weighted");
    STACK_XFORM two, untouched = {3, 3, 3, 3, 3, 3};
    two = untouched;
    // Two points give four equations for the four unknowns of a similarity. The mask is optional.
    ASSERT_EQ(stack_fit_similarity_robust(src.data(), dst.data(), nullptr, 2, 2.0, &two, nullptr), 2);
    expect_xform_near(two, truth, 1e-9, "two points");

    // Filled once and then passed to all four refusals, so the single comparison at the end covers
    // them together.
    two = untouched;
    EXPECT_EQ(stack_fit_similarity_robust(src.data(), dst.data(), nullptr, 13, 0.0, &two, mask), -1);
    EXPECT_EQ(stack_fit_similarity_robust(src.data(), dst.data(), nullptr, 1, 2.0, &two, mask), -1);
    std::vector<STACK_POINT> one_place(5, STACK_POINT{3, 3});
    EXPECT_EQ(stack_fit_similarity_robust(one_place.data(), dst.data(), nullptr, 5, 2.0, &two, mask), -1);
    std::vector<float> none(13, 0.0f);
    EXPECT_EQ(stack_fit_similarity_robust(src.data(), dst.data(), none.data(), 13, 2.0, &two, mask), -1);
    EXPECT_EQ(memcmp(&two, &untouched, sizeof(two)), 0) << "a refusal writes nothing";
}

TEST(StackFit, AffineFitAndItsRefusals)
{
    const STACK_XFORM truth = {1.1, 0.2, -0.05, 0.95, 30, -12};
    // Five points not on one line; an affine fit has six unknowns and needs at least three such
    // points.
    std::vector<STACK_POINT> src = {{0, 0}, {100, 0}, {0, 80}, {130, 95}, {57, 33}}, dst;
    for (const STACK_POINT &s : src) {
        STACK_POINT d;
        stack_xform_apply(&truth, s.x, s.y, &d.x, &d.y);
        dst.push_back(d);
    }
    STACK_XFORM fit;
    ASSERT_EQ(stack_fit_affine(src.data(), dst.data(), nullptr, 5, &fit), 0);
    expect_xform_near(fit, truth, 1e-9, "affine");
    // With exact data the weights cannot move the answer, so the same truth is expected.
    const float w[5] = {1, 2, 0.5f, 3, 1};
    ASSERT_EQ(stack_fit_affine(src.data(), dst.data(), w, 5, &fit), 0);
    expect_xform_near(fit, truth, 1e-9, "weighted affine");

    STACK_XFORM untouched = {5, 5, 5, 5, 5, 5};
    fit = untouched;
    std::vector<STACK_POINT> line = {{0, 0}, {10, 10}, {25, 25}};
    EXPECT_EQ(stack_fit_affine(line.data(), dst.data(), nullptr, 3, &fit), -1) << "collinear";
    // A vertical line has no spread in x at all, a different degenerate case from the diagonal
    // above.
    std::vector<STACK_POINT> column = {{5, 0}, {5, 10}, {5, 25}};
    EXPECT_EQ(stack_fit_affine(column.data(), dst.data(), nullptr, 3, &fit), -1);
    EXPECT_EQ(stack_fit_affine(src.data(), dst.data(), nullptr, 2, &fit), -1);
    // Enough points, but with no weight none of them counts.
    const float zero[5] = {0, 0, 0, 0, 0};
    EXPECT_EQ(stack_fit_affine(src.data(), dst.data(), zero, 5, &fit), -1);
    EXPECT_EQ(memcmp(&fit, &untouched, sizeof(fit)), 0);
}
