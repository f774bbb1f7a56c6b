/*
 * Pastes chosen parts of one edit into another and checks what the destination then holds: tone
 * values, curves, regions, plug-in slots, whole sections, and the automatic modes that own some of
 * those values. Most tests set up a source and a destination, choose items in a copy mask, run the
 * paste and compare the result. Plug-in tests add slots by hand and may pass a filler that reports
 * through two shared globals, so a test that counts calls resets the counter just before its
 * paste. The last test sends random edits and masks through the same call and judges the result by
 * the shared invariant checker.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "edit_test_util.h"

namespace {

// The plain new leaves the struct's fields without values, so edit_params_init has to run before
// anything reads them. The caller owns the result, and its address stays the same while the
// unique_ptr is moved.
std::unique_ptr<EDIT_PARAMS> zeroed()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    edit_params_init(e.get());
    return e;
}

// Builds a mask that selects just the named items. A key that edit_copy_item_find does not know
// comes back negative and fails the running test with the key's text in the message.
EDIT_COPY_MASK mask_of(std::initializer_list<const char *> keys)
{
    EDIT_COPY_MASK m;
    edit_copy_mask_clear(&m);
    for (const char *k : keys) {
        int i = edit_copy_item_find(k);
        EXPECT_GE(i, 0) << k;
        edit_copy_mask_set(&m, i, 1);
    }
    return m;
}

// Appends a slot behind the last one in use and returns its index. The caller must leave room:
// plugin_count has to be below EDIT_MAX_PLUGINS, and the id must fit its field. The two values are
// consecutive, so add_slot(e, "dehaze", 3) stores 3 and 4, which lets a test tell slots with the
// same id apart.
int add_slot(EDIT_PARAMS *e, const char *id, float first_value)
{
    int i = e->plugin_count;
    EDIT_PLUGIN_SLOT &s = e->plugins[i];
    // Clears the bytes behind the id's terminator and the unused values as well. One test compares
    // whole slots with memcmp, where leftovers in those places would count as a difference.
    memset(&s, 0, sizeof(s));
    strcpy(s.id, id);
    s.enabled = 1;
    s.value_count = 2;
    s.values[0] = first_value;
    s.values[1] = first_value + 1;
    e->plugin_count = i + 1;
    return i;
}

// Keeps the order and any repeated ids, so one comparison checks both which slots are left and how
// they are arranged.
std::vector<std::string> slot_ids(const EDIT_PARAMS &e)
{
    std::vector<std::string> ids;
    for (int i = 0; i < e.plugin_count; i++) ids.push_back(e.plugins[i].id);
    return ids;
}

/* A filler standing in for the plug-in host: gives every new slot the
 * plug-in's initial values and counts its calls. */
int fill_calls;
// Holds the id from the latest call only; each call overwrites the one before.
std::string filled_id;
// The checks in here run in the middle of a paste and fix the state in which a slot is handed
// over: the id is already set, while the value count and the switch are still zero.
void test_fill(EDIT_PLUGIN_SLOT *slot)
{
    fill_calls++;
    filled_id = slot->id;
    EXPECT_EQ(slot->value_count, 0) << "the slot arrives zeroed";
    EXPECT_EQ(slot->enabled, 0);
    // Three values, one more than add_slot gives, so the count alone shows whether a slot went
    // through the filler.
    slot->value_count = 3;
    slot->values[0] = 7;
    slot->values[1] = 8;
    slot->values[2] = 9;
    slot->text_count = 1;
    strcpy(slot->texts[0], "initial");
}

} // namespace

// ---- automatic modes ----

TEST(EditPaste, ExposureSwitchesAutoExposureOffOnlyWhenItChangesTheValue)
{
    // The source has no automatic mode in either row. In the second row the mode therefore stays
    // because the exposures are equal, not because it was copied along.
    const struct {
        float src_exposure, dst_exposure;
        unsigned int mode_after;
    } rows[] = {
        {1.0f, 0.5f, 0},                   /* the paste overwrote the mode's value */
        {0.5f, 0.5f, EDIT_AUTO_EXPOSURE},  /* same value: the mode stays */
    };
    for (const auto &row : rows) {
        auto src = zeroed(), dst = zeroed();
        src->exposure = row.src_exposure;
        dst->exposure = row.dst_exposure;
        dst->auto_mode = EDIT_AUTO_EXPOSURE;
        EDIT_COPY_MASK m = mask_of({"Tone:Exposure"});
        edit_params_paste(src.get(), dst.get(), &m, NULL);
        EXPECT_EQ(dst->auto_mode, row.mode_after) << row.src_exposure;
        EXPECT_EQ(dst->auto_pending, 0u);
        EXPECT_EQ(dst->exposure, row.src_exposure);
    }
}

// Exposure belongs to Auto adjust too, yet changing it from -0.5 to 1.25 does not switch that mode
// off, because the mode was chosen in the same paste. The source sets no pending bit, so the one
// in the result comes from pasting the mode.
TEST(EditPaste, AutoAdjustPastedWithExposureStaysOnAndPending)
{
    auto src = zeroed(), dst = zeroed();
    src->auto_mode = EDIT_AUTO_ADJUST;
    src->exposure = 1.25f;
    dst->auto_mode = EDIT_AUTO_EXPOSURE;
    dst->exposure = -0.5f;
    EDIT_COPY_MASK m = mask_of({"Tone:Auto adjust", "Tone:Exposure"});
    edit_params_paste(src.get(), dst.get(), &m, NULL);
    EXPECT_EQ(dst->auto_mode, EDIT_AUTO_ADJUST) << "Auto adjust on, Auto exposure off";
    EXPECT_EQ(dst->auto_pending, EDIT_AUTO_ADJUST) << "to be worked out for this photograph";
    EXPECT_EQ(dst->exposure, 1.25f);
}

// Pasting a mode item also carries over its being off: the bit leaves both auto_mode and
// auto_pending, while the AI bit stays in both. The source's exposure of 2.0 is not taken, since
// only the mode was selected and not the value.
TEST(EditPaste, AutoExposureFromASourceWithoutItClearsModeAndKeepsValues)
{
    auto src = zeroed(), dst = zeroed();
    src->exposure = 2.0f;
    dst->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    dst->auto_pending = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    dst->exposure = 0.75f;
    EDIT_COPY_MASK m = mask_of({"Tone:Auto exposure"});
    edit_params_paste(src.get(), dst.get(), &m, NULL);
    EXPECT_EQ(dst->auto_mode, EDIT_AUTO_AI);
    EXPECT_EQ(dst->auto_pending, EDIT_AUTO_AI);
    EXPECT_EQ(dst->exposure, 0.75f);
}

// Curve 1 is the red one and curve 0 the rgb one. Auto adjust stays on through the red paste
// because it owns no curve.
TEST(EditPaste, PastingARedCurveSwitchesAiAutoOff)
{
    auto src = zeroed(), dst = zeroed();
    edit_curve_set_point(&src->curves[1], 0.5f, 0.6f);
    dst->auto_mode = EDIT_AUTO_AI | EDIT_AUTO_ADJUST;
    EDIT_COPY_MASK m = mask_of({"Curves:Curves:Red curve"});
    edit_params_paste(src.get(), dst.get(), &m, NULL);
    EXPECT_EQ(dst->auto_mode, EDIT_AUTO_ADJUST);
    EXPECT_EQ(dst->curves[1].count, 1);

    /* The rgb curve is no value of AI Auto. */
    auto dst2 = zeroed();
    edit_curve_set_point(&src->curves[0], 0.5f, 0.6f);
    dst2->auto_mode = EDIT_AUTO_AI;
    // The mask is built anew, so the red curve that the source still carries is not selected for
    // the second destination.
    m = mask_of({"Curves:Curves:RGB curve"});
    edit_params_paste(src.get(), dst2.get(), &m, NULL);
    EXPECT_EQ(dst2->auto_mode, EDIT_AUTO_AI);
}

// The expected bits are 1 for Auto exposure, 2 for Auto adjust and 4 for AI Auto, combined over
// all values that differ. Exposure belongs to the first two, hence 3. Contrast gives 2 and the
// green curve 4, hence 6. Tint next to exposure adds no bit that is not already in 3.
TEST(EditPaste, AutoChangedTellsWhichModesOwnTheDifferingValues)
{
    const struct {
        const char *what;
        // A plain function pointer is enough as long as the lambdas in the table capture nothing;
        // one with a capture would not convert.
        void (*change)(EDIT_PARAMS *);
        unsigned int bits;
    } rows[] = {
        {"nothing", [](EDIT_PARAMS *) {}, 0},
        {"exposure", [](EDIT_PARAMS *e) { e->exposure = 1; }, 3},
        {"black point", [](EDIT_PARAMS *e) { e->black_point = 0.1f; }, 3},
        {"temperature", [](EDIT_PARAMS *e) { e->temperature = 5000; }, 2},
        {"vibrance", [](EDIT_PARAMS *e) { e->vibrance = 5; }, 2},
        {"shadow darken", [](EDIT_PARAMS *e) { e->shadow_darken = 5; }, 2},
        {"saturation (no mode)", [](EDIT_PARAMS *e) { e->saturation = 5; }, 0},
        {"blue curve", [](EDIT_PARAMS *e) { edit_curve_set_point(&e->curves[3], 0.3f, 0.4f); }, 4},
        {"rgb curve (no mode)", [](EDIT_PARAMS *e) { edit_curve_set_point(&e->curves[0], 0.3f, 0.4f); }, 0},
        {"contrast and green curve",
         [](EDIT_PARAMS *e) {
             e->contrast = 10;
             edit_curve_set_point(&e->curves[2], 0.3f, 0.4f);
         },
         6},
        {"exposure and tint", [](EDIT_PARAMS *e) { e->exposure = 1, e->tint = 3; }, 3},
    };
    for (const auto &row : rows) {
        auto a = zeroed(), b = zeroed();
        row.change(b.get());
        EXPECT_EQ(edit_params_auto_changed(a.get(), b.get()), row.bits) << row.what;
        // Swapping the two edits must give the same bits, since the function reports differences
        // and not a direction of change.
        EXPECT_EQ(edit_params_auto_changed(b.get(), a.get()), row.bits) << row.what;
    }
    auto a = zeroed();
    EXPECT_EQ(edit_params_auto_changed(a.get(), NULL), 0u);
    EXPECT_EQ(edit_params_auto_changed(NULL, a.get()), 0u);
}

// The exposure belongs to bits 1 and 2 and the red curve to bit 4, so the changes touch 7. Of
// these, 6 are on and 4 is pending, which leaves 2: Auto adjust is dropped and returned. Auto
// exposure was never on, so it is not reported although its value changed.
TEST(EditPaste, DropChangedAutoSwitchesOffOnlyModesThatAreOnAndNotPending)
{
    auto before = zeroed(), edit = zeroed();
    edit->auto_mode = EDIT_AUTO_ADJUST | EDIT_AUTO_AI;
    edit->auto_pending = EDIT_AUTO_AI;
    edit->exposure = 1.0f;                                 /* Auto adjust's value */
    edit_curve_set_point(&edit->curves[1], 0.5f, 0.7f);    /* AI Auto's, but pending */
    EXPECT_EQ(edit_params_drop_changed_auto(before.get(), edit.get()), EDIT_AUTO_ADJUST);
    EXPECT_EQ(edit->auto_mode, EDIT_AUTO_AI);
    EXPECT_EQ(edit->auto_pending, EDIT_AUTO_AI);

    /* Nothing changed: nothing dropped. */
    *before = *edit;
    EXPECT_EQ(edit_params_drop_changed_auto(before.get(), edit.get()), 0u);
    EXPECT_EQ(edit->auto_mode, EDIT_AUTO_AI);
    // With no earlier edit there is nothing to compare against, so no mode counts as dropped.
    EXPECT_EQ(edit_params_drop_changed_auto(NULL, edit.get()), 0u);
}

TEST(EditPaste, CopyAutoResultsTakesOnlyTheValuesOfTheGivenModes)
{
    auto src = zeroed(), dst = zeroed();
    src->exposure = 1.5f;
    src->black_point = 0.05f;
    src->temperature = 4800;
    src->contrast = 20;
    edit_curve_set_point(&src->curves[2], 0.4f, 0.5f);
    src->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    src->auto_pending = EDIT_AUTO_AI;
    dst->auto_mode = EDIT_AUTO_EXPOSURE;
    dst->auto_pending = EDIT_AUTO_EXPOSURE;
    dst->saturation = 200; /* out of range: the result is sanitised */

    // Bit 8 stands for no mode and must leave no trace in auto_mode or auto_pending. For bit 1 the
    // source is on and not pending, so the destination keeps the mode and loses its pending bit.
    edit_params_copy_auto_results(src.get(), dst.get(), EDIT_AUTO_EXPOSURE | 8u);
    EXPECT_EQ(dst->exposure, 1.5f);
    EXPECT_EQ(dst->black_point, 0.05f);
    EXPECT_EQ(dst->temperature, 0.0f) << "Auto exposure owns no white balance";
    EXPECT_EQ(dst->contrast, 0.0f);
    EXPECT_EQ(dst->curves[2].count, 0);
    EXPECT_EQ(dst->auto_mode, EDIT_AUTO_EXPOSURE);
    EXPECT_EQ(dst->auto_pending, 0u) << "the source has worked it out";
    // Saturation belongs to no mode and was not copied. That it still comes back as 100 shows the
    // whole destination is brought into range, not just the values taken over.
    EXPECT_EQ(dst->saturation, 100.0f);

    // Temperature and contrast now come in through Auto adjust, although the source does not have
    // that mode on; the green curve comes in through AI Auto. The modes passed in decide which
    // values are copied, not the modes the source has on.
    edit_params_copy_auto_results(src.get(), dst.get(), EDIT_AUTO_ADJUST | EDIT_AUTO_AI);
    EXPECT_EQ(dst->temperature, 4800.0f);
    EXPECT_EQ(dst->contrast, 20.0f);
    EXPECT_EQ(dst->curves[2].count, 1);
    /* Bit 2 takes the source's (off), bit 4 too (on, pending); bit 1 stays. */
    EXPECT_EQ(dst->auto_mode, EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI);
    EXPECT_EQ(dst->auto_pending, EDIT_AUTO_AI);
}

// Only a single known bit has a name. Zero, the combinations 3 and 7 and the unknown 8 give an
// empty string rather than a null pointer, which EXPECT_STREQ would treat as different.
TEST(EditPaste, AutoModeNames)
{
    EXPECT_STREQ(edit_auto_mode_name(1), "Auto exposure");
    EXPECT_STREQ(edit_auto_mode_name(2), "Auto adjust");
    EXPECT_STREQ(edit_auto_mode_name(4), "AI Auto");
    for (unsigned int bad : {0u, 3u, 8u, 7u}) EXPECT_STREQ(edit_auto_mode_name(bad), "");
}

// ---- regions ----

TEST(EditPaste, RegionsCopyOnlyTheChosenOnesInTheSourceOrder)
{
    auto src = zeroed();
    for (int i = 0; i < 3; i++) {
        EDIT_REGION r;
        edit_region_init(&r, EDIT_REGION_RADIAL);
        // The exposures 0.5, 1.0 and 1.5 serve as labels that show which source region ended up in
        // which place.
        r.exposure = 0.5f * (float)(i + 1);
        edit_region_add(src.get(), &r);
    }
    const struct {
        uint32_t bits;
        std::vector<float> exposures;
    } rows[] = {
        {0, {}},                       /* take_regions with no bit: every region goes */
        {5, {0.5f, 1.5f}},             /* regions 0 and 2 */
        {0xff, {0.5f, 1.0f, 1.5f}},    /* bits past the source's count select nothing */
    };
    for (const auto &row : rows) {
        // Each row starts with two linear regions in the destination. With bits 5 the count would
        // be 2 even if nothing had been pasted, so the checks on exposure and kind are what prove
        // the replacement.
        auto dst = zeroed();
        EDIT_REGION r;
        edit_region_init(&r, EDIT_REGION_LINEAR);
        edit_region_add(dst.get(), &r);
        edit_region_add(dst.get(), &r);
        EDIT_COPY_MASK m;
        edit_copy_mask_clear(&m);
        m.take_regions = 1;
        m.regions = row.bits;
        edit_params_paste(src.get(), dst.get(), &m, NULL);
        // Stops the test on a wrong count, because the loop below reads as many regions as the row
        // expects.
        ASSERT_EQ(dst->region_count, (int)row.exposures.size()) << row.bits;
        for (size_t i = 0; i < row.exposures.size(); i++) {
            EXPECT_EQ(dst->regions[i].exposure, row.exposures[i]);
            EXPECT_EQ(dst->regions[i].kind, EDIT_REGION_RADIAL);
        }
        EXPECT_TRUE(edit_invariant_violations(*dst).empty()) << "unused regions are zeroed";
    }

    /* Without take_regions the destination's regions stay. */
    auto dst = zeroed();
    EDIT_REGION r;
    edit_region_init(&r, EDIT_REGION_BRUSH);
    edit_region_add(dst.get(), &r);
    EDIT_COPY_MASK m = mask_of({"Tone:Exposure"});
    // Region bits are set on purpose here: without take_regions they must have no effect.
    m.regions = 0xff;
    edit_params_paste(src.get(), dst.get(), &m, NULL);
    EXPECT_EQ(dst->region_count, 1);
    EXPECT_EQ(dst->regions[0].kind, EDIT_REGION_BRUSH);
}

// Source and destination are the same object, so clearing the destination's regions first would
// also lose the ones to copy. Bits 6 choose regions 1 and 2, which have to move down to places 0
// and 1.
TEST(EditPaste, PastingAnEditIntoItselfReadsTheRegionsBeforeReplacingThem)
{
    auto e = zeroed();
    for (int i = 0; i < 3; i++) {
        EDIT_REGION r;
        // The index doubles as the kind, so every region carries its old position with it.
        edit_region_init(&r, (unsigned)i);
        edit_region_add(e.get(), &r);
    }
    EDIT_COPY_MASK m;
    edit_copy_mask_clear(&m);
    m.take_regions = 1;
    m.regions = 6;
    edit_params_paste(e.get(), e.get(), &m, NULL);
    ASSERT_EQ(e->region_count, 2);
    EXPECT_EQ(e->regions[0].kind, 1);
    EXPECT_EQ(e->regions[1].kind, 2);
}

// ---- plug-in slots ----

TEST(EditPaste, PluginStateForAnIdTheSourceLacksRemovesThatIdsSlots)
{
    auto src = zeroed(), dst = zeroed();
    add_slot(src.get(), "vignette", 1);
    add_slot(dst.get(), "dehaze", 1);
    add_slot(dst.get(), "vignette", 2);
    add_slot(dst.get(), "dehaze", 3);
    add_slot(dst.get(), "monomix", 4);
    EDIT_COPY_MASK m;
    edit_copy_mask_clear(&m);
    // The mask has just been cleared, so this call has to create the entry for the id before its
    // state can be set.
    edit_copy_mask_plugin_entry(&m, "dehaze", 1)->state = 1;
    edit_params_paste(src.get(), dst.get(), &m, NULL);
    EXPECT_EQ(slot_ids(*dst), (std::vector<std::string>{"vignette", "monomix"}));
    EXPECT_EQ(dst->plugins[1].values[0], 4.0f) << "later slots move up whole";
    EXPECT_TRUE(edit_invariant_violations(*dst).empty());

    /* Without state the slots stay, even for an id the source lacks. */
    add_slot(dst.get(), "dehaze", 5);
    edit_copy_mask_clear(&m);
    edit_copy_mask_plugin_entry(&m, "dehaze", 1)->values = 1;
    edit_params_paste(src.get(), dst.get(), &m, NULL);
    // The three are vignette and monomix, left from the first paste, and the dehaze slot added
    // since.
    EXPECT_EQ(dst->plugin_count, 3);
}

// Slots with the same id are paired by their order. The source has one warmcool slot and the
// destination two, so the first is kept and updated and the second is removed; the edgelift slot
// between them is not touched.
TEST(EditPaste, PluginStateTrimsTheDestinationToTheSourcesNumberOfSlots)
{
    auto src = zeroed(), dst = zeroed();
    add_slot(src.get(), "warmcool", 10);
    // add_slot switches slots on, so turning this one off makes the transfer of the switch visible
    // in the destination.
    src->plugins[0].enabled = 0;
    add_slot(dst.get(), "warmcool", 1);
    add_slot(dst.get(), "edgelift", 2);
    add_slot(dst.get(), "warmcool", 3);
    EDIT_COPY_MASK m;
    edit_copy_mask_clear(&m);
    edit_copy_mask_plugin_entry(&m, "warmcool", 1)->state = 1;
    edit_params_paste(src.get(), dst.get(), &m, NULL);
    EXPECT_EQ(slot_ids(*dst), (std::vector<std::string>{"warmcool", "edgelift"}));
    EXPECT_EQ(dst->plugins[0].enabled, 0) << "state takes the on/off switch";
    EXPECT_EQ(dst->plugins[0].values[0], 1.0f) << "but no value that was not selected";
}

TEST(EditPaste, MissingSlotsAreAppendedAndFilledByTheCallback)
{
    auto src = zeroed();
    add_slot(src.get(), "lookgrid", 100);
    add_slot(src.get(), "lookgrid", 200);
    src->plugins[1].enabled = 0;
    src->plugins[1].text_count = 1;
    strcpy(src->plugins[1].texts[0], "source text");

    EDIT_COPY_MASK m;
    edit_copy_mask_clear(&m);
    // The number is a set of bits, not a count: bit 0 selects values[0] and nothing else.
    edit_copy_mask_plugin_entry(&m, "lookgrid", 1)->values = 1;

    /* With the filler: the new slot starts from the plug-in's initial values,
     * then takes the selected value and the source's on/off switch. */
    auto dst = zeroed();
    add_slot(dst.get(), "lookgrid", 1);
    // The counter is shared by all tests in this program and keeps its old number until it is
    // reset.
    fill_calls = 0;
    edit_params_paste(src.get(), dst.get(), &m, test_fill);
    EXPECT_EQ(fill_calls, 1) << "only the slot the paste creates is filled";
    EXPECT_EQ(filled_id, "lookgrid");
    ASSERT_EQ(dst->plugin_count, 2);
    EXPECT_EQ(dst->plugins[0].values[0], 100.0f);
    EXPECT_EQ(dst->plugins[0].values[1], 2.0f) << "value 1 was not selected";
    // Traced through: the filler leaves 7, 8, 9 in the new slot, then the selected value 0 of the
    // source's second slot replaces the 7, giving 200, 8, 9.
    const EDIT_PLUGIN_SLOT &added = dst->plugins[1];
    EXPECT_STREQ(added.id, "lookgrid");
    EXPECT_EQ(added.enabled, 0);
    EXPECT_EQ(added.value_count, 3);
    EXPECT_EQ(added.values[0], 200.0f);
    EXPECT_EQ(added.values[1], 8.0f);
    EXPECT_EQ(added.values[2], 9.0f);
    EXPECT_STREQ(added.texts[0], "initial") << "texts were not selected";

    /* Without a filler the new slot is a whole copy of the source's. */
    auto dst2 = zeroed();
    add_slot(dst2.get(), "lookgrid", 1);
    edit_params_paste(src.get(), dst2.get(), &m, NULL);
    ASSERT_EQ(dst2->plugin_count, 2);
    // The copy includes parts that were not selected, such as the source's text and its second
    // value, 201. Without a filler there are no initial values to fall back on.
    EXPECT_EQ(memcmp(&dst2->plugins[1], &src->plugins[1], sizeof(EDIT_PLUGIN_SLOT)), 0);
}

// Pasting one part at a high index raises the destination's count to that index plus one when it
// was lower: value 4 takes the count from 2 to 5, text 2 from 0 to 3 and colour 1 from 0 to 2.
// Positions that are not selected keep what they had, as the 9 in values[0] shows.
TEST(EditPaste, PluginPartsGrowTheCountsTheyReach)
{
    auto src = zeroed(), dst = zeroed();
    int s = add_slot(src.get(), "watermark", 0);
    EDIT_PLUGIN_SLOT &ss = src->plugins[s];
    ss.value_count = 5;
    ss.values[4] = 44;
    ss.text_count = 3;
    strcpy(ss.texts[2], "(c) me");
    ss.color_count = 2;
    ss.colors[1][0] = 0.25f;
    ss.colors[1][3] = 1;
    add_slot(dst.get(), "watermark", 9);
    EDIT_COPY_MASK m;
    edit_copy_mask_clear(&m);
    EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&m, "watermark", 1);
    // Were bit 12 not ignored, the value count would grow to 13 instead of the 5 expected below.
    e->values = 1u << 4 | 1u << 12; /* bit 12 is beyond the source's values */
    e->texts = 1u << 2;
    e->colors = 1u << 1;
    edit_params_paste(src.get(), dst.get(), &m, NULL);
    const EDIT_PLUGIN_SLOT &d = dst->plugins[0];
    EXPECT_EQ(d.value_count, 5);
    EXPECT_EQ(d.values[0], 9.0f);
    EXPECT_EQ(d.values[4], 44.0f);
    EXPECT_EQ(d.text_count, 3);
    EXPECT_STREQ(d.texts[2], "(c) me");
    EXPECT_STREQ(d.texts[0], "");
    EXPECT_EQ(d.color_count, 2);
    EXPECT_EQ(d.colors[1][0], 0.25f);
    EXPECT_EQ(d.colors[1][3], 1.0f);
}

// One silverdust slot and EDIT_MAX_PLUGINS - 1 others fill the destination to its limit. The
// source's first silverdust slot finds its partner and is pasted; the second would need a new
// slot, so it is left out and the filler is not called for it.
TEST(EditPaste, AFullDestinationSkipsSlotsThatDoNotFit)
{
    auto src = zeroed(), dst = zeroed();
    add_slot(src.get(), "silverdust", 5);
    add_slot(src.get(), "silverdust", 6);
    add_slot(dst.get(), "silverdust", 1);
    for (int i = 1; i < EDIT_MAX_PLUGINS; i++) add_slot(dst.get(), "onepass", (float)i);
    EDIT_COPY_MASK m;
    edit_copy_mask_clear(&m);
    edit_copy_mask_plugin_entry(&m, "silverdust", 1)->values = 3;
    fill_calls = 0;
    edit_params_paste(src.get(), dst.get(), &m, test_fill);
    EXPECT_EQ(dst->plugin_count, 12);
    EXPECT_EQ(fill_calls, 0);
    EXPECT_EQ(dst->plugins[0].values[0], 5.0f) << "the slot that exists is still pasted";
    EXPECT_EQ(edit_plugin_count(dst.get(), "silverdust"), 1);
}

// Neither of the destination's ids exists in the source, yet both slots go. A mask made from the
// plug-in section replaces the whole list instead of working id by id.
TEST(EditPaste, PluginsReplaceTakesEverySlot)
{
    auto src = zeroed(), dst = zeroed();
    add_slot(src.get(), "huekeeper", 1);
    add_slot(dst.get(), "dehaze", 2);
    add_slot(dst.get(), "vignette", 3);
    EDIT_COPY_MASK m;
    edit_copy_mask_from_sections(&m, EDIT_SECTION_PLUGINS);
    edit_params_paste(src.get(), dst.get(), &m, test_fill);
    EXPECT_EQ(slot_ids(*dst), (std::vector<std::string>{"huekeeper"}));
    EXPECT_TRUE(edit_invariant_violations(*dst).empty());
}

// ---- sections and the whole paste ----

TEST(EditPaste, PresetSectionsLeaveGeometrySpotsRegionsAndPluginsAlone)
{
    auto src = zeroed(), dst = zeroed();
    src->temperature = 6000;
    src->exposure = 1;
    edit_curve_set_point(&src->curves[0], 0.5f, 0.55f);
    src->hsl.hue[3] = 12;
    src->mixer[0] = 10;
    src->sharpen_amount = 80;
    src->lens_auto = 1;
    src->rotation = 1;
    src->crop = {0.1f, 0.1f, 0.5f, 0.5f};
    EDIT_SPOT spot;
    edit_spot_init(&spot, EDIT_SPOT_HEAL);
    edit_spot_add(src.get(), &spot);
    EDIT_REGION region;
    edit_region_init(&region, EDIT_REGION_RADIAL);
    edit_region_add(src.get(), &region);
    add_slot(src.get(), "dehaze", 1);

    dst->rotation = 3;
    dst->crop = {0.2f, 0.0f, 0.3f, 0.4f};
    add_slot(dst.get(), "vignette", 2);
    // This snapshot serves twice: to compare the crop after the first copy, and to put the
    // destination back before the calls that must do nothing.
    auto before = zeroed();
    *before = *dst;

    edit_params_copy_sections(src.get(), dst.get(), 1 | 2 | 4 | 8 | 16 | 32 | 64);
    EXPECT_EQ(dst->temperature, 6000.0f);
    EXPECT_EQ(dst->exposure, 1.0f);
    EXPECT_EQ(dst->curves[0].count, 1);
    EXPECT_EQ(dst->hsl.hue[3], 12.0f);
    EXPECT_EQ(dst->mixer[0], 10.0f);
    EXPECT_EQ(dst->sharpen_amount, 80.0f);
    EXPECT_EQ(dst->lens_auto, 1);
    EXPECT_EQ(dst->rotation, 3);
    EXPECT_EQ(memcmp(&dst->crop, &before->crop, sizeof(EDIT_CROP)), 0);
    EXPECT_EQ(dst->layer_count, 0);
    EXPECT_EQ(dst->region_count, 0);
    EXPECT_EQ(slot_ids(*dst), (std::vector<std::string>{"vignette"}));

    /* All sections: the destination becomes the source. */
    edit_params_copy_sections(src.get(), dst.get(), EDIT_SECTION_ALL);
    EXPECT_EQ(edit_params_equal(src.get(), dst.get()), 1);

    /* Nothing for sections 0 or a null edit. */
    *dst = *before;
    // The destination was reset just above and differs from the source, so a write by any of these
    // three calls would show up in the byte comparison.
    edit_params_copy_sections(src.get(), dst.get(), 0);
    edit_params_copy_sections(NULL, dst.get(), EDIT_SECTION_ALL);
    edit_params_copy_sections(src.get(), NULL, EDIT_SECTION_ALL);
    EXPECT_EQ(memcmp(dst.get(), before.get(), sizeof(EDIT_PARAMS)), 0);
}

TEST(EditPaste, EveryPasteEndsSanitisedAndNullArgumentsDoNothing)
{
    // The fixed seed gives the same sequence on every run, so a round that fails can be repeated.
    std::mt19937_64 rng(4108);
    auto src = zeroed(), dst = zeroed(), keep = zeroed();
    for (int round = 0; round < 60; round++) {
        edit_fill_hostile(*src, rng);
        edit_fill_hostile(*dst, rng);
        EDIT_COPY_MASK m;
        /* A random mask, its counts included. */
        unsigned char *bytes = (unsigned char *)&m;
        for (size_t i = 0; i < sizeof(m); i++) bytes[i] = (unsigned char)rng();
        // Gives counts from -4 to 15, so negative ones and ones above the 12 slots an edit can
        // hold both occur. The random bytes alone would nearly always give a huge number.
        m.plugin_count = (int32_t)(rng() % 20) - 4;
        // Random bytes hardly ever spell an id that the source holds, so about half the rounds
        // copy real ones in to reach the code that pairs slots.
        if (rng() % 2) {
            /* Entries for ids the source holds. */
            for (int i = 0; i < 3 && i < src->plugin_count && i < EDIT_MAX_PLUGINS; i++)
                memcpy(m.plugins[i].id, src->plugins[i].id, sizeof(m.plugins[i].id));
        }
        *keep = *dst;
        // These calls run while the destination still holds its hostile values. The byte
        // comparison therefore also shows that a null mask or source does not even trigger the
        // clean-up.
        edit_params_paste(src.get(), dst.get(), NULL, test_fill);
        edit_params_paste(NULL, dst.get(), &m, test_fill);
        ASSERT_EQ(memcmp(dst.get(), keep.get(), sizeof(EDIT_PARAMS)), 0);
        // Odd rounds pass the filler and even rounds pass none, so both ways of creating a slot
        // meet random input.
        edit_params_paste(src.get(), dst.get(), &m, round % 2 ? test_fill : NULL);
        auto violations = edit_invariant_violations(*dst);
        // The message is built only when the check fails, so front() is never called on an empty
        // list.
        ASSERT_TRUE(violations.empty()) << "round " << round << ": " << violations.front();
    }
}
