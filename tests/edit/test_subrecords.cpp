/*
 * Exercises the helpers that edit or interpret single parts of an edit record: plug-in slots,
 * spots, regions with their dabs, lens, curves, levels, the mixer and stored values whose zero
 * means a default. Many tests chain calls on one record, so an expected index depends on the slots
 * that earlier adds and removes left behind. The lists are probed empty, full and with counts
 * outside the array, because the helpers must also cope with records that were never sanitised.
 * Curves are judged by sampling edit_curve_eval, not by inspecting how it interpolates.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "edit_test_util.h"

namespace {

std::unique_ptr<EDIT_PARAMS> zeroed()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    return e;
}

// Stores the points in the order given, without sorting or a bounds check. Callers must pass
// rising x values and no more than EDIT_MAX_CURVE_POINTS of them. The zeroed count doubles as the
// write index.
EDIT_CURVE curve_of(std::initializer_list<std::pair<float, float>> points)
{
    EDIT_CURVE c = {};
    for (auto p : points) {
        c.x[c.count] = p.first;
        c.y[c.count] = p.second;
        c.count++;
    }
    return c;
}

/* Evaluates the curve on a fine grid: never below 0 or above 1, and
 * never falling while the points rise. */
void expect_monotone_bounded(const EDIT_CURVE &c, const char *what)
{
    // Each sample is compared with the one before it, and the 1e-6 slack absorbs float rounding.
    // Only pass curves whose y values rise. A failed ASSERT leaves just this helper, so a caller
    // with a loop has to check for it.
    float prev = edit_curve_eval(&c, 0.0f);
    for (int i = 1; i <= 2000; i++) {
        float v = edit_curve_eval(&c, i / 2000.0f);
        ASSERT_GE(v, 0.0f) << what;
        ASSERT_LE(v, 1.0f) << what;
        ASSERT_GE(v, prev - 1e-6f) << what << " falls at " << i / 2000.0f;
        prev = v;
    }
}

} // namespace

// ---- plug-in slots ----

TEST(EditPlugins, FindAddEnsureAndRemove)
{
    auto e = zeroed();
    // Refused adds return -1 and must not use up a slot: the first real add below still gets index
    // 0.
    EXPECT_EQ(edit_plugin_add(e.get(), ""), -1);
    EXPECT_EQ(edit_plugin_add(e.get(), nullptr), -1);
    EXPECT_EQ(edit_plugin_add(nullptr, "dehaze"), -1);
    EXPECT_EQ(edit_plugin_find(e.get(), "dehaze"), -1);

    EXPECT_EQ(edit_plugin_add(e.get(), "dehaze"), 0);
    EXPECT_EQ(edit_plugin_add(e.get(), "vignette"), 1);
    EXPECT_EQ(edit_plugin_add(e.get(), "dehaze"), 0) << "an id already held is found, not added";
    EXPECT_EQ(e->plugin_count, 2);
    EXPECT_EQ(e->plugins[1].enabled, 0);

    /* ensure_nth with n 2 appends until three slots of the id exist. */
    EXPECT_EQ(edit_plugin_ensure_nth(e.get(), "watermark", 2), 4);
    // The n argument counts from zero. The three watermark slots sit at 2, 3 and 4, so n 1 is
    // index 3, while n 3 lies past the last one.
    EXPECT_EQ(edit_plugin_count(e.get(), "watermark"), 3);
    EXPECT_EQ(edit_plugin_find_nth(e.get(), "watermark", 1), 3);
    EXPECT_EQ(edit_plugin_find_nth(e.get(), "watermark", 3), -1);
    EXPECT_EQ(edit_plugin_find_nth(e.get(), "watermark", -1), -1);

    // Removing index 1 moves the later slots down by one, so the first watermark takes the place
    // of vignette. Indices held from before a removal are stale.
    EXPECT_EQ(edit_plugin_remove(e.get(), 1), 1);
    EXPECT_EQ(e->plugin_count, 4);
    EXPECT_STREQ(e->plugins[1].id, "watermark");
    EXPECT_EQ(e->plugins[4].id[0], 0) << "the freed last slot is zeroed";
    // Four slots remain at 0 to 3, so index 4 equals the count and is refused, although it is
    // still inside the array.
    EXPECT_EQ(edit_plugin_remove(e.get(), 4), 0);
    EXPECT_EQ(edit_plugin_remove(e.get(), -1), 0);

    /* An id longer than 31 bytes is cut when stored. */
    std::string long_id(40, 'q');
    int i = edit_plugin_add(e.get(), long_id.c_str());
    EXPECT_EQ(std::string(e->plugins[i].id), std::string(31, 'q'));
}

TEST(EditPlugins, LimitsAtTwelveSlots)
{
    auto e = zeroed();
    // Eleven distinct ids take slots 0 to 10 and leave exactly one free.
    for (int i = 0; i < 11; i++) ASSERT_EQ(edit_plugin_add(e.get(), ("p" + std::to_string(i)).c_str()), i);
    /* ensure_nth appends one and then runs out: -1, and the slot stays. */
    EXPECT_EQ(edit_plugin_ensure_nth(e.get(), "onepass", 1), -1);
    // A failed ensure_nth does not undo its work. It needed two slots, got one at index 11 and
    // reported -1, so a caller must not read -1 as "nothing changed".
    EXPECT_EQ(e->plugin_count, 12);
    EXPECT_EQ(edit_plugin_count(e.get(), "onepass"), 1);
    EXPECT_EQ(edit_plugin_add(e.get(), "another"), -1);
    // Works on a full list because the slot already exists and nothing has to be appended.
    EXPECT_EQ(edit_plugin_ensure_nth(e.get(), "onepass", 0), 11);
}

TEST(EditPlugins, UnsanitisedCountsStayInsideTheArray)
{
    auto e = zeroed();
    // Uses the last slot, so the lookup only succeeds if the count of 1000 is read as 12, neither
    // rejected nor followed past the array.
    strcpy(e->plugins[11].id, "edgelift");
    e->plugin_count = 1000;
    EXPECT_EQ(edit_plugin_find(e.get(), "edgelift"), 11);
    EXPECT_EQ(edit_plugin_count(e.get(), "nothing"), 0);
    EXPECT_EQ(edit_plugin_add(e.get(), "new"), -1) << "a count past the capacity is full";
    EXPECT_EQ(edit_plugin_remove(e.get(), 12), 0);
    EXPECT_EQ(edit_plugin_remove(e.get(), 0), 1);
    // The count is first cut to 12 and then lowered by one. Lowering the raw 1000 would have left
    // 999.
    EXPECT_EQ(e->plugin_count, 11);
    EXPECT_STREQ(e->plugins[10].id, "edgelift");

    // A negative count reads as an empty list. The old id still lies in slot 10 but is not found,
    // and the next add starts over at slot 0.
    e->plugin_count = -4;
    EXPECT_EQ(edit_plugin_find(e.get(), "edgelift"), -1);
    EXPECT_EQ(edit_plugin_add(e.get(), "new"), 0);
    EXPECT_EQ(e->plugin_count, 1);

    /* An id filling its whole buffer without a terminator never matches a
     * longer text and is never read past. */
    memset(e->plugins[0].id, 'z', sizeof(e->plugins[0].id));
    EXPECT_EQ(edit_plugin_find(e.get(), std::string(33, 'z').c_str()), -1);
    // All 32 bytes agree and the buffer ends there, so a text of exactly that length does match
    // even without a stored terminator.
    EXPECT_EQ(edit_plugin_find(e.get(), std::string(32, 'z').c_str()), 0);
}

// ---- spots, regions, dabs ----

TEST(EditSpots, DefaultsAddRemoveAndTheLimit)
{
    // Left uninitialised on purpose: the init call has to set every field checked here. The
    // unknown kind 9 falls back to 0.
    EDIT_SPOT s;
    edit_spot_init(&s, 9);
    EXPECT_EQ(s.kind, 0);
    EXPECT_EQ(s.enabled, 1);
    EXPECT_FLOAT_EQ(s.radius, 0.05f);
    EXPECT_FLOAT_EQ(s.feather, 0.5f);
    EXPECT_FLOAT_EQ(s.opacity, 1.0f);
    edit_spot_init(&s, EDIT_SPOT_CLONE);
    EXPECT_EQ(s.kind, EDIT_SPOT_CLONE);
    edit_spot_init(nullptr, 0);

    auto e = zeroed();
    // With a negative count the first spot must land in slot 0, not at a negative index.
    e->layer_count = -3;
    s.x = 7; /* sanitised once added */
    EXPECT_EQ(edit_spot_add(e.get(), &s), 0);
    EXPECT_EQ(e->layers[0].x, 1.0f);
    // The zero record had a scale of 0 here. Reading 1 shows that adding a spot repairs unrelated
    // fields as well, which callers have to expect.
    EXPECT_EQ(e->lens.tca[0], 1.0f) << "the whole edit is sanitised";
    for (int i = 1; i < EDIT_MAX_SPOTS; i++) ASSERT_EQ(edit_spot_add(e.get(), &s), i);
    EXPECT_EQ(edit_spot_add(e.get(), &s), -1) << "the 65th spot is refused";
    EXPECT_EQ(edit_spot_add(e.get(), nullptr), -1);

    // Marks the second spot so that it can be recognised after the removal moves it to index 0.
    e->layers[1].radius = 0.5f;
    EXPECT_EQ(edit_spot_remove(e.get(), 0), 1);
    EXPECT_EQ(e->layer_count, 63);
    EXPECT_EQ(e->layers[0].radius, 0.5f);
    EXPECT_EQ(e->layers[63].kind, 0);
    EXPECT_EQ(e->layers[63].radius, 0.0f);
    // 63 was a valid index before the removal; now it equals the count.
    EXPECT_EQ(edit_spot_remove(e.get(), 63), 0);
}

TEST(EditRegions, DefaultsByKind)
{
    EDIT_REGION r;
    edit_region_init(&r, EDIT_REGION_RADIAL);
    EXPECT_EQ(r.kind, 1);
    EXPECT_FLOAT_EQ(r.x0, 0.5f);
    EXPECT_FLOAT_EQ(r.y0, 0.5f);
    EXPECT_FLOAT_EQ(r.rx, 0.5f);
    EXPECT_FLOAT_EQ(r.ry, 0.35f);
    EXPECT_EQ(r.x1, 0.0f);
    // r is reused from the radial case, where y0 was 0.5 and x1 was 0, so init has to overwrite
    // old values. Kinds 0, 2 and 5 are kept, while 42 is unknown and becomes 2.
    for (unsigned kind : {0u, 2u, 5u, 42u}) {
        edit_region_init(&r, kind);
        EXPECT_EQ(r.kind, kind == 42u ? 2 : (int)kind);
        EXPECT_FLOAT_EQ(r.x0, 0.5f);
        EXPECT_FLOAT_EQ(r.y0, 0.0f);
        EXPECT_FLOAT_EQ(r.x1, 0.5f);
        EXPECT_FLOAT_EQ(r.y1, 0.5f);
        EXPECT_EQ(r.enabled, 1);
        EXPECT_FLOAT_EQ(r.feather, 0.5f);
        EXPECT_FLOAT_EQ(r.range_high, 1.0f);
        EXPECT_FLOAT_EQ(r.range_smooth, 0.5f);
        EXPECT_FLOAT_EQ(r.colour_amount, 0.5f);
        EXPECT_EQ(r.dab_count, 0);
    }
}

TEST(EditRegions, AddRemoveDabsAndTheLimits)
{
    auto e = zeroed();
    auto r = std::make_unique<EDIT_REGION>();
    edit_region_init(r.get(), EDIT_REGION_BRUSH);
    r->exposure = 9; /* sanitised when added */
    for (int i = 0; i < EDIT_MAX_REGIONS; i++) ASSERT_EQ(edit_region_add(e.get(), r.get()), i);
    // A region's exposure stops at 4, tighter than the 5 allowed for the record's own exposure.
    EXPECT_EQ(e->regions[0].exposure, 4.0f);
    EXPECT_EQ(edit_region_add(e.get(), r.get()), -1) << "the ninth region is refused";

    // The changed exposure tags region 2, which must turn up at index 1 after the removal.
    e->regions[2].exposure = 1;
    EXPECT_EQ(edit_region_remove(e.get(), 1), 1);
    EXPECT_EQ(e->region_count, 7);
    EXPECT_EQ(e->regions[1].exposure, 1.0f);
    EXPECT_EQ(e->regions[7].kind, 0);
    EXPECT_EQ(edit_region_remove(e.get(), 7), 0);

    EDIT_REGION *brush = &e->regions[0];
    EDIT_DAB dab = {5, -5, 3, 2};
    // Returns 0 for success, not the index of the new dab, unlike the spot and region adds. The
    // loop below therefore expects 0 every time.
    EXPECT_EQ(edit_region_add_dab(brush, &dab), 0);
    EXPECT_EQ(brush->dabs[0].x, 2.0f);
    EXPECT_EQ(brush->dabs[0].y, -1.0f);
    EXPECT_EQ(brush->dabs[0].radius, 2.0f);
    EXPECT_EQ(brush->dabs[0].strength, 1.0f);
    // Starts at 1 because one dab is already stored; the brush is then exactly full.
    for (int i = 1; i < EDIT_MAX_DABS; i++) ASSERT_EQ(edit_region_add_dab(brush, &dab), 0);
    EXPECT_EQ(edit_region_add_dab(brush, &dab), -1) << "the 513th dab is refused";
    EXPECT_EQ(brush->dab_count, 512);

    brush->dab_count = 100000; /* unsanitised: still refused, nothing written */
    EXPECT_EQ(edit_region_add_dab(brush, &dab), -1);
    // A negative count is taken as empty: the dab goes into slot 0 and the count becomes 1, not
    // -6.
    brush->dab_count = -7;
    EXPECT_EQ(edit_region_add_dab(brush, &dab), 0);
    EXPECT_EQ(brush->dab_count, 1);

    EDIT_REGION radial;
    edit_region_init(&radial, EDIT_REGION_RADIAL);
    // A radial region takes no dabs, and the refusal must leave its count at 0.
    EXPECT_EQ(edit_region_add_dab(&radial, &dab), -1);
    EXPECT_EQ(radial.dab_count, 0);
}

TEST(EditRegions, Neutrality)
{
    auto r = std::make_unique<EDIT_REGION>();
    EXPECT_EQ(edit_region_is_neutral(nullptr), 1);
    edit_region_init(r.get(), EDIT_REGION_LINEAR);
    EXPECT_EQ(edit_region_is_neutral(r.get()), 1) << "no adjustment";
    r->hsl.saturation[3] = 10;
    EXPECT_EQ(edit_region_is_neutral(r.get()), 0);
    // The saturation change is still stored; switching the region off is enough to make it
    // neutral.
    r->enabled = 0;
    EXPECT_EQ(edit_region_is_neutral(r.get()), 1);

    edit_region_init(r.get(), EDIT_REGION_BRUSH);
    // A real adjustment is needed here. Without it the region would be neutral anyway, and the
    // test would not show that missing coverage is the reason.
    r->exposure = 1;
    EXPECT_EQ(edit_region_is_neutral(r.get()), 1) << "an empty brush covers nothing";
    r->invert = 1;
    EXPECT_EQ(edit_region_is_neutral(r.get()), 0) << "an inverted empty brush covers everything";
    r->invert = 0;
    // With invert off again, a single dab gives the brush coverage, so the stored exposure starts
    // to count.
    EDIT_DAB dab = {0.5f, 0.5f, 0.1f, 1};
    edit_region_add_dab(r.get(), &dab);
    EXPECT_EQ(edit_region_is_neutral(r.get()), 0);
}

// ---- lens and neutral tests ----

TEST(EditLens, IdentityForms)
{
    EDIT_LENS lens = {};
    // Two forms count as identity: all zeros, as in a fresh record, and the ones written by
    // edit_lens_init. Code that reads the scales directly must not take the zeros literally.
    EXPECT_EQ(edit_lens_is_identity(&lens), 1);
    EXPECT_EQ(edit_lens_is_identity(nullptr), 1);
    edit_lens_init(&lens);
    EXPECT_EQ(lens.distortion[0], 1.0f);
    EXPECT_EQ(lens.tca[0], 1.0f);
    EXPECT_EQ(lens.tca[1], 1.0f);
    EXPECT_EQ(edit_lens_is_identity(&lens), 1);
    lens.distortion[0] = 1.01f;
    EXPECT_EQ(edit_lens_is_identity(&lens), 0);
    // Each probe starts from a fresh identity, so a result of 0 can only come from the one field
    // changed after it.
    edit_lens_init(&lens);
    lens.vignetting[2] = 0.1f;
    EXPECT_EQ(edit_lens_is_identity(&lens), 0);
    edit_lens_init(&lens);
    lens.tca[3] = 0.001f;
    EXPECT_EQ(edit_lens_is_identity(&lens), 0);
}

TEST(EditNeutral, HslLevelsMixerBalance)
{
    auto e = zeroed();
    EXPECT_EQ(edit_hsl_is_neutral(&e->hsl), 1);
    EXPECT_EQ(edit_levels_is_neutral(&e->levels[0]), 1);
    EXPECT_EQ(edit_mixer_is_neutral(e.get()), 1);
    EXPECT_EQ(edit_balance_is_neutral(e.get()), 1);
    EXPECT_EQ(edit_hsl_is_neutral(nullptr), 1);
    EXPECT_EQ(edit_levels_is_neutral(nullptr), 1);
    EXPECT_EQ(edit_mixer_is_neutral(nullptr), 1);
    EXPECT_EQ(edit_balance_is_neutral(nullptr), 1);
    // High indices are used so that a check looking only at the first element of each array would
    // fail.
    e->hsl.lightness[7] = 1;
    e->levels[3].out_white_cut = 0.1f;
    e->mixer[5] = -3;
    EXPECT_EQ(edit_hsl_is_neutral(&e->hsl), 0);
    EXPECT_EQ(edit_levels_is_neutral(&e->levels[3]), 0);
    EXPECT_EQ(edit_mixer_is_neutral(e.get()), 0);
    // Sets one field at a time and clears it again, so each must break neutrality on its own. This
    // includes grade_balance and grade_blend while the other grading values are 0.
    for (float *f : {&e->balance_warm[2], &e->balance_tint[0], &e->grade_lum[3], &e->grade_warm,
                     &e->grade_tint, &e->grade_balance, &e->grade_blend}) {
        *f = 5;
        EXPECT_EQ(edit_balance_is_neutral(e.get()), 0);
        *f = 0;
    }
    EXPECT_EQ(edit_balance_is_neutral(e.get()), 1);
}

// ---- curves ----

TEST(EditCurve, EvaluationExamples)
{
    // A null curve hands the input back unclamped. An empty one is the identity but still limits
    // the input, so 1.5 gives 1 and NaN gives 0.
    EXPECT_EQ(edit_curve_eval(nullptr, 1.7f), 1.7f);
    EDIT_CURVE empty = {};
    EXPECT_EQ(edit_curve_eval(&empty, 0.3f), 0.3f);
    EXPECT_EQ(edit_curve_eval(&empty, 1.5f), 1.0f);
    EXPECT_EQ(edit_curve_eval(&empty, std::nanf("")), 0.0f);

    EDIT_CURVE diag = curve_of({{0, 0}, {1, 1}});
    for (float v : {0.0f, 0.1f, 0.37f, 0.5f, 0.99f, 1.0f}) EXPECT_NEAR(edit_curve_eval(&diag, v), v, 1e-6);
    EXPECT_EQ(edit_curve_eval(&diag, 1.5f), 1.0f) << "1.5 is evaluated at 1";

    EDIT_CURVE lift = curve_of({{0, 0}, {0.5f, 0.8f}, {1, 1}});
    EXPECT_NEAR(edit_curve_eval(&lift, 0.5f), 0.8f, 1e-6);
    expect_monotone_bounded(lift, "lift");

    EDIT_CURVE single = curve_of({{0.3f, 0.6f}});
    // With one point there is no segment to interpolate, so its y applies across the whole range.
    for (float v : {0.0f, 0.3f, 0.9f}) EXPECT_EQ(edit_curve_eval(&single, v), 0.6f);

    /* Beyond the end points the curve holds their y. */
    EDIT_CURVE inner = curve_of({{0.2f, 0.1f}, {0.8f, 0.9f}});
    EXPECT_EQ(edit_curve_eval(&inner, 0.1f), 0.1f);
    EXPECT_EQ(edit_curve_eval(&inner, 0.95f), 0.9f);
}

TEST(EditCurve, FlatSegmentsAndPeaksDoNotOvershoot)
{
    EDIT_CURVE flat = curve_of({{0, 0}, {0.3f, 0.5f}, {0.6f, 0.5f}, {1, 1}});
    for (int i = 0; i <= 100; i++) {
        float v = 0.3f + 0.3f * i / 100.0f;
        // The comparison is exact: any slope at either end of the flat run would bend the curve
        // away from 0.5 in between.
        ASSERT_EQ(edit_curve_eval(&flat, v), 0.5f) << v;
    }
    expect_monotone_bounded(flat, "flat");

    EDIT_CURVE peak = curve_of({{0, 0}, {0.5f, 0.9f}, {1, 0.2f}});
    float top = 0;
    // The points fall after the middle, so the rising check cannot be used. What matters is that
    // no sample rises above the highest point, 0.9.
    for (int i = 0; i <= 1000; i++) top = std::max(top, edit_curve_eval(&peak, i / 1000.0f));
    EXPECT_LE(top, 0.9f + 1e-6f);

    /* Steep runs next to shallow ones stay monotone (tangent limit). */
    EDIT_CURVE steep = curve_of({{0, 0}, {0.05f, 0.7f}, {0.1f, 0.72f}, {0.5f, 0.73f}, {0.55f, 1}, {1, 1}});
    // The segment slopes are 14, 0.4, 0.025, 5.4 and 0. A tangent taken as a plain average of its
    // neighbours would be far too steep for the shallow segments and make the curve overshoot.
    expect_monotone_bounded(steep, "steep");
}

TEST(EditCurve, RandomRisingCurvesAreMonotoneAndBounded)
{
    std::mt19937_64 rng(5);
    std::uniform_real_distribution<float> u(0, 1);
    for (int round = 0; round < 200; round++) {
        EDIT_CURVE c = {};
        c.count = 2 + (int)(rng() % 15);
        for (int i = 0; i < c.count; i++) c.x[i] = u(rng), c.y[i] = u(rng);
        // Sorting x and y separately pairs them anew, which yields points that rise in both.
        // edit_curve_sort then drops those with nearly equal x, so the count may shrink from the 2
        // to 16 drawn.
        std::sort(c.x, c.x + c.count);
        std::sort(c.y, c.y + c.count);
        edit_curve_sort(&c);
        // A failed ASSERT inside the helper only ends the helper. The wrapper turns it into a stop
        // here, with the round number.
        ASSERT_NO_FATAL_FAILURE(expect_monotone_bounded(c, "random")) << "round " << round;
    }
}

TEST(EditCurve, SetAndRemovePoints)
{
    EDIT_CURVE c = {};
    EXPECT_EQ(edit_curve_set_point(nullptr, 0.5f, 0.5f), -1);
    // The result is the index the point has after sorting, so adding 0.2 next also returns 0 and
    // pushes this point to index 1.
    EXPECT_EQ(edit_curve_set_point(&c, 0.5f, 0.6f), 0);
    EXPECT_EQ(edit_curve_set_point(&c, 0.2f, 0.1f), 0) << "sorted in before 0.5";
    EXPECT_EQ(c.x[1], 0.5f);
    // The x differs by about 4e-7, so no new point is made: index 1 takes the new y and the count
    // stays at 2.
    EXPECT_EQ(edit_curve_set_point(&c, 0.5000004f, 0.9f), 1) << "within 1e-6: moves the point";
    EXPECT_EQ(c.count, 2);
    EXPECT_EQ(c.y[1], 0.9f);
    EXPECT_EQ(edit_curve_set_point(&c, 3.0f, std::nanf("")), 2);
    EXPECT_EQ(c.x[2], 1.0f);
    EXPECT_EQ(c.y[2], 0.0f);

    // Three points exist, so thirteen more are added with x from 0.60 to 0.84. They are all
    // distinct, and 0.99 stays unused for the refusal below.
    for (int i = 0; c.count < EDIT_MAX_CURVE_POINTS; i++)
        ASSERT_GE(edit_curve_set_point(&c, 0.6f + 0.02f * i, 0.5f), 0);
    EXPECT_EQ(edit_curve_set_point(&c, 0.99f, 0.5f), -1) << "the 17th distinct point is refused";
    EXPECT_EQ(edit_curve_set_point(&c, 0.2f, 0.3f), 0) << "an existing x is still set";

    // The curve holds 16 points, so index 16 is one past the end and nothing is removed.
    EXPECT_EQ(edit_curve_remove_point(&c, 16), 0);
    EXPECT_EQ(edit_curve_remove_point(&c, 0), 1);
    EXPECT_EQ(c.count, 15);
    EXPECT_EQ(c.x[0], 0.5f);
    EXPECT_EQ(c.x[15], 0.0f);
    EXPECT_EQ(c.y[15], 0.0f);

    EXPECT_EQ(edit_curve_is_identity(nullptr), 1);
    // The middle point is off the diagonal by 0.00005, which is tolerated; the 0.01 set below is
    // not.
    EDIT_CURVE id = curve_of({{0, 0}, {0.4f, 0.40005f}, {1, 1}});
    EXPECT_EQ(edit_curve_is_identity(&id), 1);
    id.y[1] = 0.41f;
    EXPECT_EQ(edit_curve_is_identity(&id), 0);
}

TEST(EditCurve, UnsanitisedCountsAreBounded)
{
    EDIT_CURVE c = curve_of({{0, 0}, {1, 1}});
    // The huge count must be read as 16. All slots are filled along the diagonal so that reading
    // the full array still gives a known result.
    c.count = 1 << 30;
    for (int i = 0; i < EDIT_MAX_CURVE_POINTS; i++) c.x[i] = i / 15.0f, c.y[i] = i / 15.0f;
    EXPECT_NEAR(edit_curve_eval(&c, 0.5f), 0.5f, 1e-5);
    // The neighbours of 0.55 lie at 8/15 and 9/15, too far away to be moved, so a new point would
    // be needed and there is no room.
    EXPECT_EQ(edit_curve_set_point(&c, 0.55f, 0.2f), -1);
    EXPECT_EQ(edit_curve_is_identity(&c), 1);
    edit_curve_sort(&c);
    // Sorting also writes the bounded count back, whereas evaluating above only had to cope with
    // it.
    EXPECT_EQ(c.count, 16);
    c.count = -5;
    EXPECT_EQ(edit_curve_eval(&c, 0.25f), 0.25f);
    EXPECT_EQ(edit_curve_remove_point(&c, 0), 0);
}

// ---- levels and mixer ----

TEST(EditLevels, Examples)
{
    // Input is scaled between black and white, raised to the power 2^-midtones, then fitted to the
    // output range. Midtones -1 squares 0.25 to 0.0625. Cuts of 0.1 at both ends map 0.5 to 0.4 /
    // 0.8 = 0.5. Output cuts of 0.2 and 0.3 send 1 to 0.7.
    struct {
        EDIT_LEVELS lv;
        float in, out;
    } cases[] = {
        {{0, 0, 1, 0, 0}, 0.25f, 0.5f},          /* 0.25 to the power 0.5 */
        {{0, 0, 1, 0, 0}, 0.0f, 0.0f},
        {{0, 0, 1, 0, 0}, 1.0f, 1.0f},
        {{0, 0, -1, 0, 0}, 0.25f, 0.0625f},
        {{0.1f, 0.1f, 0, 0, 0}, 0.1f, 0.0f},
        {{0.1f, 0.1f, 0, 0, 0}, 0.9f, 1.0f},
        {{0.1f, 0.1f, 0, 0, 0}, 0.5f, 0.5f},
        {{0, 0, 0, 0.2f, 0}, 0.0f, 0.2f},
        {{0, 0, 0, 0.2f, 0.3f}, 1.0f, 0.7f},
        {{0, 0, 0, 0, 0}, 1.7f, 1.7f},           /* neutral passes anything through */
        {{0, 0, 0, 0, 0}, -0.3f, -0.3f},
        {{0.5f, 0.49995f, 0, 0, 0}, 0.5f, 0.0f}, /* unsanitised, range of 5e-5: a hard step */
        {{0.5f, 0.49995f, 0, 0, 0}, 0.50006f, 1.0f},
    };
    for (const auto &c : cases) {
        // In the last two rows the white point is 0.50005, so 0.50006 lies just above it and gives
        // 1, while 0.5 sits on the black point and gives 0.
        EXPECT_NEAR(edit_levels_apply(&c.lv, c.in), c.out, 1e-5)
            << c.lv.in_black << " " << c.lv.in_white_cut << " " << c.lv.midtones << " at " << c.in;
    }
    EXPECT_EQ(edit_levels_apply(nullptr, 2.5f), 2.5f);
}

TEST(EditMixer, RowsSumToOne)
{
    auto e = zeroed();
    float m[3][3];
    // Mixer values are percentages taken from the row's own channel: 20 puts 0.2 in the green
    // column and leaves 1 - 0.2 = 0.8 on the diagonal.
    e->mixer[0] = 20; /* red from green */
    edit_mixer_matrix(e.get(), m);
    EXPECT_FLOAT_EQ(m[0][0], 0.8f);
    EXPECT_FLOAT_EQ(m[0][1], 0.2f);
    EXPECT_FLOAT_EQ(m[0][2], 0.0f);
    EXPECT_FLOAT_EQ(m[1][1], 1.0f);
    EXPECT_FLOAT_EQ(m[2][2], 1.0f);

    // Gives -30, -17, -4, 9, 22 and 35. All differ, so swapped entries would show. Row 1 holds
    // -0.04 and 0.09, so its diagonal must be 0.95 for the sum to be 1.
    for (int i = 0; i < 6; i++) e->mixer[i] = -30.0f + 13.0f * i;
    edit_mixer_matrix(e.get(), m);
    EXPECT_FLOAT_EQ(m[1][0], e->mixer[2] / 100);
    EXPECT_FLOAT_EQ(m[1][2], e->mixer[3] / 100);
    EXPECT_FLOAT_EQ(m[2][0], e->mixer[4] / 100);
    EXPECT_FLOAT_EQ(m[2][1], e->mixer[5] / 100);
    for (int r = 0; r < 3; r++) EXPECT_NEAR(m[r][0] + m[r][1] + m[r][2], 1.0f, 1e-6) << r;
    edit_mixer_matrix(nullptr, m);
}

// ---- default-meaning accessors ----

TEST(EditDefaults, AccessorsAndWaveletStart)
{
    auto e = zeroed();
    // A stored 0 means "use the default", which is 25 or 0 depending on the second argument. A
    // negative value is off in both cases, and a positive one such as 40 is returned whatever the
    // argument.
    EXPECT_EQ(edit_params_noise_chroma(e.get(), 1), 25.0f);
    EXPECT_EQ(edit_params_noise_chroma(e.get(), 0), 0.0f);
    EXPECT_EQ(edit_params_noise_luminance(e.get(), 1), 25.0f);
    e->noise_chroma = -1;
    EXPECT_EQ(edit_params_noise_chroma(e.get(), 1), 0.0f);
    EXPECT_EQ(edit_params_noise_chroma(e.get(), 0), 0.0f);
    e->noise_luminance = 40;
    EXPECT_EQ(edit_params_noise_luminance(e.get(), 0), 40.0f);
    EXPECT_EQ(edit_params_noise_luminance(nullptr, 1), 0.0f);

    // The stored radius is still 0; the accessor supplies 1 or 2 instead. Code that reads the
    // field directly would see 0.
    EXPECT_EQ(edit_params_sharpen_radius(e.get()), 1.0f);
    EXPECT_EQ(edit_params_smooth_radius(e.get()), 2.0f);
    EXPECT_EQ(edit_params_sharpen_radius(nullptr), 1.0f);
    EXPECT_EQ(edit_params_smooth_radius(nullptr), 2.0f);
    e->sharpen_radius = 0.7f;
    e->smooth_radius = 4;
    EXPECT_EQ(edit_params_sharpen_radius(e.get()), 0.7f);
    EXPECT_EQ(edit_params_smooth_radius(e.get()), 4.0f);

    // Unlike the accessors, this writes real numbers into the record. Both arrays are set, so gain
    // and denoise start as a matching pair.
    edit_params_set_wavelet_defaults(e.get());
    const float gain[6] = {150, 120, 60, 25, 0, 0}, den[6] = {40, 25, 10, 0, 0, 0};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(e->wavelet_gain[i], gain[i]);
        EXPECT_EQ(e->wavelet_denoise[i], den[i]);
    }
    edit_params_set_wavelet_defaults(nullptr);
}
