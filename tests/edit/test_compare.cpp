/*
 * Checks how two edit records are compared, as a whole and item by item, and how their difference
 * is put into words. The cases start from initialised records, change one or both through small
 * lambdas, and compare the result with what the table row expects. One rule links them: a value
 * that is out of range, unused in its context or only for display is brought to a common form, so
 * it neither counts as a change nor alters the canonical bytes. Randomly filled records try that
 * rule beyond the hand-written rows.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "edit_test_util.h"
#include "q_murmur.h"

namespace {

std::unique_ptr<EDIT_PARAMS> zeroed()
{
    // Plain new leaves the members unset, so edit_params_init() has to run before the record is
    // used.
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    return e;
}

using Change = std::function<void(EDIT_PARAMS *)>;

EDIT_REGION region_of(unsigned kind)
{
    EDIT_REGION r;
    edit_region_init(&r, kind);
    // Exposure 1 gives the region a correction of its own, which later cases set to -1 or 1.5 to
    // make a real difference.
    r.exposure = 1;
    return r;
}

std::string describe(const EDIT_PARAMS *before, const EDIT_PARAMS *after, int *count)
{
    char out[64];
    // The buffer is filled with x and has no terminator, so the returned string is right only if
    // the call under test writes its own.
    memset(out, 'x', sizeof(out));
    *count = edit_params_describe_change(before, after, out, sizeof(out));
    return out;
}

} // namespace

// ---- equality ----

TEST(EditCompare, EditsThatDifferOnlyInWhatDoesNotCountAreEqual)
{
    // Each row builds two edits that store different values but must compare equal. Numbers out of
    // range meet at the limit, so 20000 and 15000 both count as 15000. A value behind a switch or
    // a count is skipped while that does not reach it, such as texts[1] with a text_count of 1.
    const struct {
        const char *what;
        Change a, b;
    } rows[] = {
        {"quick_render", [](EDIT_PARAMS *e) { e->quick_render = 1; }, [](EDIT_PARAMS *) {}},
        {"a spot's show_marker",
         [](EDIT_PARAMS *e) {
             EDIT_SPOT s;
             edit_spot_init(&s, 0);
             edit_spot_add(e, &s);
             e->layers[0].show_marker = 1;
         },
         [](EDIT_PARAMS *e) {
             EDIT_SPOT s;
             edit_spot_init(&s, 0);
             edit_spot_add(e, &s);
         }},
        {"a region's show_mask",
         [](EDIT_PARAMS *e) {
             EDIT_REGION r = region_of(1);
             r.show_mask = 1;
             edit_region_add(e, &r);
         },
         [](EDIT_PARAMS *e) {
             EDIT_REGION r = region_of(1);
             edit_region_add(e, &r);
         }},
        {"temperature beyond its range", [](EDIT_PARAMS *e) { e->temperature = 20000; },
         [](EDIT_PARAMS *e) { e->temperature = 15000; }},
        {"noise_chroma below -1", [](EDIT_PARAMS *e) { e->noise_chroma = -5; },
         [](EDIT_PARAMS *e) { e->noise_chroma = -1; }},
        {"colour_range while no colour is picked",
         [](EDIT_PARAMS *e) {
             EDIT_REGION r = region_of(2);
             r.colour_range[0] = 0.8f;
             edit_region_add(e, &r);
         },
         [](EDIT_PARAMS *e) {
             EDIT_REGION r = region_of(2);
             edit_region_add(e, &r);
         }},
        {"a plug-in text beyond text_count",
         [](EDIT_PARAMS *e) {
             int i = edit_plugin_add(e, "watermark");
             e->plugins[i].text_count = 1;
             strcpy(e->plugins[i].texts[0], "same");
             strcpy(e->plugins[i].texts[1], "left over");
         },
         [](EDIT_PARAMS *e) {
             int i = edit_plugin_add(e, "watermark");
             e->plugins[i].text_count = 1;
             strcpy(e->plugins[i].texts[0], "same");
         }},
        {"-0.0 against 0.0", [](EDIT_PARAMS *e) { e->exposure = -0.0f; }, [](EDIT_PARAMS *) {}},
    };
    for (const auto &row : rows) {
        auto a = zeroed(), b = zeroed();
        row.a(a.get());
        row.b(b.get());
        // Both directions are checked, since a comparison that favours its first argument could
        // pass in one of them.
        EXPECT_EQ(edit_params_equal(a.get(), b.get()), 1) << row.what;
        EXPECT_EQ(edit_params_equal(b.get(), a.get()), 1) << row.what;
    }
    auto a = zeroed();
    // A null equals nothing, not even another null.
    EXPECT_EQ(edit_params_equal(a.get(), NULL), 0);
    EXPECT_EQ(edit_params_equal(NULL, a.get()), 0);
    EXPECT_EQ(edit_params_equal(NULL, NULL), 0);
}

/* An identity lens (as edit_lens_init gives it, or as a lens profile that
 * corrects nothing) is no change: otherwise an untouched photograph counts
 * as edited and keeps a sidecar. */
TEST(EditCompare, AnIdentityLensIsNoChange)
{
    // The zeroed lens and the initialised one store different numbers, 0 and 1 in distortion[0],
    // yet both stand for no correction.
    auto e = zeroed();
    edit_lens_init(&e->lens);
    EXPECT_EQ(edit_params_is_default(e.get()), 1);
    auto z = zeroed();
    EXPECT_EQ(edit_params_equal(e.get(), z.get()), 1);

    /* distortion [0] 0 with tca scales 0: also the identity. */
    e->lens.distortion[0] = 0;
    e->lens.tca[0] = 0;
    EXPECT_EQ(edit_params_is_default(e.get()), 1);

    const struct {
        const char *what;
        void (*change)(EDIT_LENS *);
    } real[] = {
        {"distortion [0] 1.01", [](EDIT_LENS *l) { l->distortion[0] = 1.01f; }},
        {"distortion [2]", [](EDIT_LENS *l) { l->distortion[2] = 0.1f; }},
        {"tca [1] 1.001", [](EDIT_LENS *l) { l->tca[1] = 1.001f; }},
        {"vignetting", [](EDIT_LENS *l) { l->vignetting[0] = -0.3f; }},
    };
    // Each row starts from the identity lens and makes one real correction, so 1.01 in
    // distortion[0] counts where 0 and 1 do not.
    for (const auto &row : real) {
        auto l = zeroed();
        edit_lens_init(&l->lens);
        row.change(&l->lens);
        EXPECT_EQ(edit_params_is_default(l.get()), 0) << row.what;
        EXPECT_EQ(edit_params_equal(l.get(), e.get()), 0) << row.what;
    }

    /* A profile name alone is a change. */
    strcpy(e->lens_profile, "Lens 50mm");
    EXPECT_EQ(edit_params_is_default(e.get()), 0);
}

/* What the JSON form does not keep is inert and not compared, so an edit
 * read back from its sidecar equals the one that was saved. */
TEST(EditCompare, InertRegionValuesAreNotCompared)
{
    // The last column says whether the value counts for that kind of region. x1 counts for a
    // linear region but not for a radial one; rx and feather are the other way round. range_smooth
    // needs a range narrower than the full one and colour_amount a picked colour, so "both" sets
    // that condition on the two regions before one of them is changed.
    const struct {
        const char *what;
        unsigned kind;
        void (*both)(EDIT_REGION *); /* set on both regions first, or NULL */
        void (*change)(EDIT_REGION *);
        int equal;
    } rows[] = {
        {"linear rx", EDIT_REGION_LINEAR, NULL, [](EDIT_REGION *r) { r->rx = 1.2f; }, 1},
        {"linear angle", EDIT_REGION_LINEAR, NULL, [](EDIT_REGION *r) { r->angle = 30; }, 1},
        {"linear feather", EDIT_REGION_LINEAR, NULL, [](EDIT_REGION *r) { r->feather = 0.1f; }, 1},
        {"linear x1", EDIT_REGION_LINEAR, NULL, [](EDIT_REGION *r) { r->x1 = 0.9f; }, 0},
        {"radial x1", EDIT_REGION_RADIAL, NULL, [](EDIT_REGION *r) { r->x1 = 0.9f; }, 1},
        {"radial rx", EDIT_REGION_RADIAL, NULL, [](EDIT_REGION *r) { r->rx = 0.9f; }, 0},
        {"radial feather", EDIT_REGION_RADIAL, NULL, [](EDIT_REGION *r) { r->feather = 0.9f; }, 0},
        {"brush x0", EDIT_REGION_BRUSH, NULL, [](EDIT_REGION *r) { r->x0 = 0.1f; }, 1},
        {"sky ry", EDIT_REGION_SKY, NULL, [](EDIT_REGION *r) { r->ry = 0.1f; }, 1},
        {"subject feather", EDIT_REGION_SUBJECT, NULL, [](EDIT_REGION *r) { r->feather = 0.2f; }, 0},
        {"range_smooth over the full range", EDIT_REGION_RADIAL, NULL,
         [](EDIT_REGION *r) { r->range_smooth = 0.1f; }, 1},
        {"range_smooth over a part", EDIT_REGION_RADIAL, [](EDIT_REGION *r) { r->range_high = 0.8f; },
         [](EDIT_REGION *r) { r->range_smooth = 0.1f; }, 0},
        {"colour_amount without a picked colour", EDIT_REGION_BRUSH, NULL,
         [](EDIT_REGION *r) { r->colour_amount = 0.9f; }, 1},
        {"colour_amount of a picked colour", EDIT_REGION_BRUSH, [](EDIT_REGION *r) { r->colour_range_on = 1; },
         [](EDIT_REGION *r) { r->colour_amount = 0.9f; }, 0},
    };
    for (const auto &row : rows) {
        auto a = zeroed(), b = zeroed();
        EDIT_REGION ra = region_of(row.kind), rb = region_of(row.kind);
        if (row.both) {
            row.both(&ra);
            row.both(&rb);
        }
        // The two regions are identical up to here and only rb is changed, so the result hangs on
        // that one value.
        row.change(&rb);
        edit_region_add(a.get(), &ra);
        edit_region_add(b.get(), &rb);
        EXPECT_EQ(edit_params_equal(a.get(), b.get()), row.equal) << row.what;
    }
}

/* Equality is reflexive, symmetric and blind to the bytes sanitising
 * normalises, whatever the record. */
TEST(EditCompare, EqualityIsAnEquivalenceOnHostileRecords)
{
    // The fixed seed gives the same records in each run, so a failing round can be repeated.
    std::mt19937_64 rng(2105);
    auto a = zeroed(), b = zeroed(), c = zeroed();
    for (int round = 0; round < 100; round++) {
        edit_fill_hostile(*a, rng);
        edit_fill_hostile(*b, rng);
        // Not a given for arbitrary floats: under == a NaN is unequal to itself.
        ASSERT_EQ(edit_params_equal(a.get(), a.get()), 1);
        ASSERT_EQ(edit_params_equal(a.get(), b.get()), edit_params_equal(b.get(), a.get()));
        *c = *a;
        // c is a sanitised copy of a with its ignored bytes overwritten, while a stays as it was
        // filled. That the two are equal shows the comparison sanitises by itself, without the
        // caller doing it first.
        edit_params_sanitise(c.get());
        edit_scribble_ignored(*c, rng);
        ASSERT_EQ(edit_params_equal(a.get(), c.get()), 1) << "round " << round;
        /* A real change is seen. */
        c->vibrance = c->vibrance > 0 ? c->vibrance - 1 : c->vibrance + 1;
        // The step goes down from a positive value and up otherwise. A value at its limit, pushed
        // further out, would be clamped back and the change would vanish.
        ASSERT_EQ(edit_params_equal(a.get(), c.get()), 0) << "round " << round;
    }
}

// ---- one item at its default ----

TEST(EditCompare, ItemIsDefault)
{
    auto e = zeroed();
    for (unsigned i = 0; i < EDIT_COPY_ITEM_COUNT; i++) EXPECT_EQ(edit_params_item_is_default(e.get(), i), 1) << i;

    const struct {
        const char *key;
        Change change;
    } rows[] = {
        {"Tone:Exposure", [](EDIT_PARAMS *e) { e->exposure = 0.5f; }},
        {"Tone:Auto exposure", [](EDIT_PARAMS *e) { e->auto_mode = EDIT_AUTO_EXPOSURE; }},
        {"Curves:AI Auto", [](EDIT_PARAMS *e) { e->auto_mode = EDIT_AUTO_AI; }},
        {"Optics:Look up the lens", [](EDIT_PARAMS *e) { e->lens_auto = 1; }},
        {"Local corrections:Spots and repairs",
         [](EDIT_PARAMS *e) {
             EDIT_SPOT s;
             edit_spot_init(&s, 0);
             edit_spot_add(e, &s);
         }},
        {"Colour:Colour balance:Midtones", [](EDIT_PARAMS *e) { e->grade_lum[1] = 5; }},
        {"Colour:Selective colour:Blues", [](EDIT_PARAMS *e) { e->hsl.lightness[5] = -5; }},
        {"Mixer:Blue row", [](EDIT_PARAMS *e) { e->mixer[5] = 3; }},
        {"Crop and rotation:Crop", [](EDIT_PARAMS *e) { e->crop = {0, 0, 0.5f, 0.5f}; }},
        {"Colour:Camera profile", [](EDIT_PARAMS *e) { strcpy(e->dcp_profile, "builtin"); }},
    };
    // Each change must show in its own item and in no other, which pins the array element behind
    // each item. The mixer has two values per row, so mixer[5] lies in row 5 / 2 = 2, the blue
    // one.
    for (const auto &row : rows) {
        int item = edit_copy_item_find(row.key);
        ASSERT_GE(item, 0) << row.key;
        auto x = zeroed();
        row.change(x.get());
        EXPECT_EQ(edit_params_item_is_default(x.get(), (unsigned)item), 0) << row.key;
        /* Every other item of the edit still holds its default. */
        for (unsigned i = 0; i < EDIT_COPY_ITEM_COUNT; i++) {
            if ((int)i == item) continue;
            EXPECT_EQ(edit_params_item_is_default(x.get(), i), 1) << row.key << " / " << i;
        }
    }
    /* An exposure that sanitises to 0 is at its default. */
    e->exposure = -0.0f;
    // Item 4 is Tone:Exposure. Index 80 is one past the last item and, like a null edit, gives 0.
    EXPECT_EQ(edit_params_item_is_default(e.get(), 4), 1);
    EXPECT_EQ(edit_params_item_is_default(e.get(), 80), 0);
    EXPECT_EQ(edit_params_item_is_default(NULL, 4), 0);
}

// ---- change descriptions ----

TEST(EditCompare, DescribeChange)
{
    // The label names the first changed item, for some with the group in front, and adds how many
    // more there are: exposure, contrast and red curve give "Exposure and 2 more" with a count of
    // 3. The count covers copy items only. Regions and plug-ins are not items, so they are
    // described with a count of 0, and an item that has changed takes the label from them.
    const struct {
        const char *what;
        Change before, after;
        const char *label;
        int count;
    } rows[] = {
        {"equal edits", [](EDIT_PARAMS *) {}, [](EDIT_PARAMS *) {}, "Edit", 0},
        {"only a run-time flag", [](EDIT_PARAMS *) {}, [](EDIT_PARAMS *e) { e->quick_render = 1; }, "Edit", 0},
        {"exposure", [](EDIT_PARAMS *) {}, [](EDIT_PARAMS *e) { e->exposure = 0.3f; }, "Exposure", 1},
        {"exposure, contrast, red curve", [](EDIT_PARAMS *) {},
         [](EDIT_PARAMS *e) {
             e->exposure = 0.3f;
             e->contrast = 12;
             edit_curve_set_point(&e->curves[1], 0.5f, 0.6f);
         },
         "Exposure and 2 more", 3},
        {"tone mapping contrast", [](EDIT_PARAMS *) {}, [](EDIT_PARAMS *e) { e->tone_contrast = 5; },
         "Tone mapping Contrast", 1},
        {"stretch black points", [](EDIT_PARAMS *e) { e->stretch_black[1] = 0.1f; }, [](EDIT_PARAMS *) {},
         "Stretch Black points", 1},
        {"auto exposure switched on", [](EDIT_PARAMS *) {},
         [](EDIT_PARAMS *e) { e->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI; }, "Auto exposure and 1 more", 2},
        {"colour balance band", [](EDIT_PARAMS *) {}, [](EDIT_PARAMS *e) { e->balance_tint[0] = 4; },
         "Colour balance Shadows", 1},
        {"look up the lens", [](EDIT_PARAMS *e) { e->lens_auto = 1; }, [](EDIT_PARAMS *) {}, "Look up the lens", 1},
        {"a spot", [](EDIT_PARAMS *) {},
         [](EDIT_PARAMS *e) {
             EDIT_SPOT s;
             edit_spot_init(&s, 1);
             edit_spot_add(e, &s);
         },
         "Spots and repairs", 1},
        {"a new region", [](EDIT_PARAMS *) {},
         [](EDIT_PARAMS *e) {
             EDIT_REGION r = region_of(0);
             edit_region_add(e, &r);
         },
         "New region", 0},
        {"a region removed",
         [](EDIT_PARAMS *e) {
             EDIT_REGION r = region_of(0);
             edit_region_add(e, &r);
         },
         [](EDIT_PARAMS *) {}, "Region removed", 0},
        {"a region changed",
         [](EDIT_PARAMS *e) {
             EDIT_REGION r = region_of(1);
             edit_region_add(e, &r);
         },
         [](EDIT_PARAMS *e) {
             EDIT_REGION r = region_of(1);
             // Both edits hold one region, so this is a changed region, not a new or removed one.
             r.exposure = -1;
             edit_region_add(e, &r);
         },
         "Region", 0},
        {"a plug-in added", [](EDIT_PARAMS *) {}, [](EDIT_PARAMS *e) { edit_plugin_add(e, "dehaze"); }, "Plugins", 0},
        {"an item wins over regions", [](EDIT_PARAMS *) {},
         [](EDIT_PARAMS *e) {
             EDIT_REGION r = region_of(0);
             edit_region_add(e, &r);
             e->rotation = 1;
         },
         "Rotation", 1},
    };
    for (const auto &row : rows) {
        auto before = zeroed(), after = zeroed();
        row.before(before.get());
        row.after(after.get());
        // Starting at -1 exposes a count that is not written, as 0 is a valid result.
        int count = -1;
        EXPECT_EQ(describe(before.get(), after.get(), &count), row.label) << row.what;
        EXPECT_EQ(count, row.count) << row.what;
    }
}

TEST(EditCompare, DescribeChangeCutsToTheBufferAndRefusesNulls)
{
    auto before = zeroed(), after = zeroed();
    after->exposure = 1;
    // Tint is item 1 and Exposure item 4, so Tint leads although it is set second. "Tint and 1
    // more" is then cut to 7 characters and a terminator, but the returned count stays 2.
    after->tint = 3;
    char out[8];
    EXPECT_EQ(edit_params_describe_change(before.get(), after.get(), out, sizeof(out)), 2);
    EXPECT_STREQ(out, "Tint an");

    memset(out, 'x', sizeof(out));
    // Size 0 returns 0 although two items differ. A null edit gives 0 as well but does empty the
    // buffer, so no stale label remains.
    EXPECT_EQ(edit_params_describe_change(before.get(), after.get(), out, 0), 0);
    EXPECT_EQ(out[0], 'x') << "size 0: nothing written";
    EXPECT_EQ(edit_params_describe_change(before.get(), after.get(), NULL, 8), 0);
    EXPECT_EQ(edit_params_describe_change(NULL, after.get(), out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(edit_params_describe_change(before.get(), NULL, out, sizeof(out)), 0);
    EXPECT_STREQ(out, "");
}

/* Fingerprints: equal edits, whatever inert values they carry, give the
 * same canonical bytes and so the same hash; a real difference does not. */
TEST(EditCanonical, EqualEditsHaveIdenticalCanonicalBytes)
{
    auto a = zeroed(), b = zeroed();
    // a and b get the same radial region, but b's has four values changed that do not count here,
    // and b also has an identity lens written out and a run-time flag set.
    EDIT_REGION radial = region_of(EDIT_REGION_RADIAL);
    edit_region_add(a.get(), &radial);
    radial.x1 = 0.7f; /* not used by a radial region */
    radial.y1 = 0.2f;
    radial.range_smooth = 0.3f; /* the range is the full 0..1 */
    radial.colour_amount = 0.5f; /* no colour picked */
    edit_region_add(b.get(), &radial);
    edit_lens_init(&b->lens);
    b->quick_render = 1;
    ASSERT_EQ(edit_params_equal(a.get(), b.get()), 1);

    auto ca = zeroed(), cb = zeroed();
    edit_params_canonical(a.get(), ca.get());
    edit_params_canonical(b.get(), cb.get());
    // memcmp() sees padding and unused array slots too, so the canonical form has to settle those
    // bytes and not just the fields in use. The hash over the whole struct depends on it.
    EXPECT_EQ(memcmp(ca.get(), cb.get(), sizeof(EDIT_PARAMS)), 0);
    uint64_t ha[2], hb[2];
    ht_murmur3_x64_128(ca.get(), sizeof(EDIT_PARAMS), 0, ha);
    ht_murmur3_x64_128(cb.get(), sizeof(EDIT_PARAMS), 0, hb);
    EXPECT_EQ(ha[0], hb[0]);
    EXPECT_EQ(ha[1], hb[1]);

    /* In place gives the same bytes. */
    edit_params_canonical(b.get(), b.get());
    EXPECT_EQ(memcmp(b.get(), cb.get(), sizeof(EDIT_PARAMS)), 0);

    // b holds its own canonical form by now. Raising the exposure from 1 to 1.5 is a real
    // difference, and cb is filled again from it.
    b->regions[0].exposure = 1.5f;
    ASSERT_EQ(edit_params_equal(a.get(), b.get()), 0);
    edit_params_canonical(b.get(), cb.get());
    EXPECT_NE(memcmp(ca.get(), cb.get(), sizeof(EDIT_PARAMS)), 0);
}
