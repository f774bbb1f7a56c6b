/*
 * Pins the table of the 80 items that can be copied from one edit to another, what copying them
 * does, and the mask that says which are taken. An item's index serves both as the argument of a
 * copy and as a bit number in the mask. Plain items move the bytes of one field, while others
 * follow rules, as the automatic modes and the lens look-up do. Regions and plug-ins are not
 * items, so the mask keeps them in fields of their own, and whether their sections are complete is
 * judged against an edit if one is given.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "edit_test_util.h"

namespace {

std::unique_ptr<EDIT_PARAMS> zeroed()
{
    std::unique_ptr<EDIT_PARAMS> e(new EDIT_PARAMS);
    // The byte-wise copy test counts on this leaving every byte 0, not just the fields.
    edit_params_init(e.get());
    return e;
}

std::string key_of(unsigned i)
{
    char buf[EDIT_COPY_KEY_SIZE];
    edit_copy_item_key(i, buf, sizeof(buf));
    return buf;
}

EDIT_COPY_MASK empty_mask()
{
    EDIT_COPY_MASK m;
    // m starts unset; clearing it is what makes its bits and counts defined.
    edit_copy_mask_clear(&m);
    return m;
}

} // namespace

TEST(EditCopyTable, SectionsNamesAndSizes)
{
    // A section is a single bit, doubling from 1 to 512. The sizes add up to 2 + 19 + 9 + 17 + 3 +
    // 14 + 8 + 0 + 1 + 7 = 80. Plugins has no items at all, and Local corrections only the spots.
    const struct {
        int bit;
        const char *name;
        int size;
    } sections[] = {{1, "White balance", 2}, {2, "Tone", 19},   {4, "Curves", 9},
                    {8, "Colour", 17},       {16, "Mixer", 3},  {32, "Detail", 14},
                    {64, "Optics", 8},       {128, "Plugins", 0}, {256, "Local corrections", 1},
                    {512, "Crop and rotation", 7}};
    EXPECT_EQ(edit_copy_item_count(), 80);
    int total = 0;
    for (const auto &s : sections) {
        EXPECT_STREQ(edit_section_name(s.bit), s.name);
        int n = 0;
        for (unsigned i = 0; i < 80; i++) n += edit_copy_item_section(i) == s.bit;
        EXPECT_EQ(n, s.size) << s.name;
        total += n;
    }
    EXPECT_EQ(total, 80) << "every item is in one of the ten sections";
    // 3 is two sections at once and 1024 is one bit too far, so neither has a name.
    for (int bad : {0, 3, 1024, -1}) EXPECT_STREQ(edit_section_name(bad), "");

    /* Items are listed section by section, in section order. */
    for (unsigned i = 1; i < 80; i++) EXPECT_LE(edit_copy_item_section(i - 1), edit_copy_item_section(i)) << i;

    // Past the end the section is 0, the group null and the label empty. A null group is not proof
    // of a bad index: item 4 is valid and has none.
    EXPECT_EQ(edit_copy_item_section(80), 0);
    EXPECT_EQ(edit_copy_item_group(80), nullptr);
    EXPECT_STREQ(edit_copy_item_label(80), "");
}

TEST(EditCopyTable, KeysAreUniqueAndFoundBackExactly)
{
    /* The keys are stored in the settings file: every one is pinned. */
    static const char *const expected[80] = {
        "White balance:Temperature",
        "White balance:Tint",
        "Tone:Auto exposure",
        "Tone:Auto adjust",
        "Tone:Exposure",
        "Tone:Black point",
        "Tone:Fill light",
        "Tone:Highlight recovery",
        "Tone:Shadows, darkening",
        "Tone:Highlights, brightening",
        "Tone:Whites",
        "Tone:Tone equaliser",
        "Tone:Highlight reconstruction",
        "Tone:Contrast",
        "Tone:Tone mapping:Method",
        "Tone:Tone mapping:Contrast",
        "Tone:Tone mapping:White",
        "Tone:Tone mapping:Black",
        "Tone:Stretch:Gradient",
        "Tone:Stretch:Amount",
        "Tone:Stretch:Black points",
        "Curves:AI Auto",
        "Curves:Curves:RGB curve",
        "Curves:Curves:Red curve",
        "Curves:Curves:Green curve",
        "Curves:Curves:Blue curve",
        "Curves:Levels:RGB levels",
        "Curves:Levels:Red levels",
        "Curves:Levels:Green levels",
        "Curves:Levels:Blue levels",
        "Colour:Colour balance:Shadows",
        "Colour:Colour balance:Midtones",
        "Colour:Colour balance:Highlights",
        "Colour:Colour balance:Global, balance, blending",
        "Colour:Saturation",
        "Colour:Camera profile",
        "Colour:Camera profile look table",
        "Colour:Camera profile tone curve",
        "Colour:Vibrance",
        "Colour:Selective colour:Reds",
        "Colour:Selective colour:Oranges",
        "Colour:Selective colour:Yellows",
        "Colour:Selective colour:Greens",
        "Colour:Selective colour:Aquas",
        "Colour:Selective colour:Blues",
        "Colour:Selective colour:Purples",
        "Colour:Selective colour:Magentas",
        "Mixer:Red row",
        "Mixer:Green row",
        "Mixer:Blue row",
        "Detail:Sharpening:Amount",
        "Detail:Sharpening:Radius",
        "Detail:Sharpening:Threshold",
        "Detail:Wavelets:Layer gains",
        "Detail:Wavelets:Layer denoise",
        "Detail:Clarity",
        "Detail:Smoothing:Amount",
        "Detail:Smoothing:Radius",
        "Detail:Noise reduction:Luminance",
        "Detail:Noise reduction:Colour",
        "Detail:Noise reduction:Impulse",
        "Detail:Noise reduction:Banding",
        "Detail:Noise reduction:Model",
        "Detail:Noise reduction:Model strength",
        "Optics:Distortion",
        "Optics:Vignetting",
        "Optics:Chromatic aberration:Red",
        "Optics:Chromatic aberration:Blue",
        "Optics:Defringe:Purple",
        "Optics:Defringe:Green",
        "Optics:Defringe:Core",
        "Optics:Look up the lens",
        "Local corrections:Spots and repairs",
        "Crop and rotation:Rotation",
        "Crop and rotation:Mirror",
        "Crop and rotation:Flip",
        "Crop and rotation:Straighten",
        "Crop and rotation:Perspective:Vertical",
        "Crop and rotation:Perspective:Horizontal",
        "Crop and rotation:Crop",
    };
    // A key is section, group and label joined by colons, without the group where there is none:
    // item 14 is Tone:Tone mapping:Method, item 4 just Tone:Exposure. The order is pinned with the
    // text, because copies and mask bits go by index.
    for (unsigned i = 0; i < 80; i++) EXPECT_EQ(key_of(i), expected[i]) << i;
    EXPECT_EQ(edit_copy_item_group(4), nullptr);
    EXPECT_STREQ(edit_copy_item_group(14), "Tone mapping");
    EXPECT_STREQ(edit_copy_item_label(14), "Method");

    std::set<std::string> keys;
    for (unsigned i = 0; i < 80; i++) {
        std::string key = key_of(i);
        // A key shorter than the buffer shows that key_of() did not cut it.
        ASSERT_LT(key.size(), (size_t)EDIT_COPY_KEY_SIZE);
        keys.insert(key);
        EXPECT_EQ(edit_copy_item_find(key.c_str()), (int)i) << key;
    }
    EXPECT_EQ(keys.size(), 80u);

    EXPECT_EQ(edit_copy_item_find("tone:exposure"), -1) << "keys are compared exactly";
    EXPECT_EQ(edit_copy_item_find("Tone:Exposure "), -1);
    EXPECT_EQ(edit_copy_item_find(""), -1);
    EXPECT_EQ(edit_copy_item_find(nullptr), -1);

    char small[8] = "xxxxxxx";
    // Eight bytes hold seven characters and a terminator, so "Curves:Curves:Red curve" ends after
    // its first colon.
    edit_copy_item_key(23, small, sizeof(small));
    EXPECT_STREQ(small, "Curves:") << "cut to the buffer";
    // An unknown index must empty the buffer, or the earlier key would remain.
    edit_copy_item_key(200, small, sizeof(small));
    EXPECT_STREQ(small, "");
    edit_copy_item_key(0, nullptr, 10);
}

TEST(EditCopyTable, PlainItemsCopyExactlyTheirFields)
{
    /* A source of all 0x5A bytes and a zero destination: copying one plain
     * item changes only the bytes of its field. */
    auto src = zeroed(), dst = zeroed();
    memset(src.get(), 0x5A, sizeof(*src));
    // The offsets follow from the index within a run of items. Curves start at item 22, so 24 is
    // curves[2]; levels start at 26, so 27 is levels[1]; mixer rows start at 47 and take 8 bytes
    // each, so 49 begins 16 bytes in.
    const struct {
        unsigned i;
        size_t offset, length;
    } plain[] = {
        {0, offsetof(EDIT_PARAMS, temperature), 4},
        {11, offsetof(EDIT_PARAMS, toneeq), 36},
        {24, offsetof(EDIT_PARAMS, curves) + 2 * sizeof(EDIT_CURVE), sizeof(EDIT_CURVE)},
        {27, offsetof(EDIT_PARAMS, levels) + sizeof(EDIT_LEVELS), sizeof(EDIT_LEVELS)},
        {35, offsetof(EDIT_PARAMS, dcp_profile), 128},
        {49, offsetof(EDIT_PARAMS, mixer) + 16, 8},
        {62, offsetof(EDIT_PARAMS, denoise_model), 48},
        {75, offsetof(EDIT_PARAMS, flip_vertical), 4},
    };
    for (const auto &p : plain) {
        // Without this reset, bytes of the previous row's item would count as stray writes.
        edit_params_init(dst.get());
        edit_copy_item_apply(p.i, src.get(), dst.get());
        const unsigned char *b = (const unsigned char *)dst.get();
        for (size_t k = 0; k < sizeof(EDIT_PARAMS); k++) {
            bool inside = k >= p.offset && k < p.offset + p.length;
            ASSERT_EQ(b[k], inside ? 0x5A : 0) << "item " << p.i << " byte " << k;
        }
    }
}

TEST(EditCopyTable, RuleItems)
{
    auto src = zeroed(), dst = zeroed();
    // The tens of each value tell the array and the units the band, so a mix-up shows in the
    // number: 21 is balance_tint[1].
    for (int b = 0; b < 3; b++) src->balance_warm[b] = 10.0f + b, src->balance_tint[b] = 20.0f + b;
    for (int b = 0; b < 4; b++) src->grade_lum[b] = 30.0f + b;
    src->grade_warm = 1, src->grade_tint = 2, src->grade_balance = 3, src->grade_blend = 4;
    for (int b = 0; b < 8; b++) src->hsl.hue[b] = 40.0f + b, src->hsl.lightness[b] = 50.0f + b;

    // The balance items start at 30, so 31 is band 1. It gathers that band from three arrays and
    // leaves the other bands alone.
    edit_copy_item_apply(31, src.get(), dst.get()); /* Colour balance: Midtones */
    EXPECT_EQ(dst->balance_warm[1], 11);
    EXPECT_EQ(dst->balance_tint[1], 21);
    EXPECT_EQ(dst->grade_lum[1], 31);
    EXPECT_EQ(dst->balance_warm[0], 0);
    EXPECT_EQ(dst->grade_lum[3], 0);

    // The last balance item takes the single grade_ values together with the fourth brightness,
    // grade_lum[3]; the highlights in grade_lum[2] stay 0.
    edit_copy_item_apply(33, src.get(), dst.get()); /* global, balance, blending */
    EXPECT_EQ(dst->grade_warm, 1);
    EXPECT_EQ(dst->grade_blend, 4);
    EXPECT_EQ(dst->grade_lum[3], 33);
    EXPECT_EQ(dst->grade_lum[2], 0);

    edit_copy_item_apply(45, src.get(), dst.get()); /* Purples, band 6 */
    EXPECT_EQ(dst->hsl.hue[6], 46);
    EXPECT_EQ(dst->hsl.lightness[6], 56);
    EXPECT_EQ(dst->hsl.hue[5], 0);

    // The spots are one item: their number and the layers travel together, as either would be of
    // no use alone.
    src->layer_count = 2;
    src->layers[1].radius = 0.3f;
    src->crop = {0.1f, 0.2f, 0.3f, 0.4f};
    edit_copy_item_apply(72, src.get(), dst.get());
    edit_copy_item_apply(79, src.get(), dst.get());
    EXPECT_EQ(dst->layer_count, 2);
    EXPECT_EQ(dst->layers[1].radius, 0.3f);
    EXPECT_EQ(dst->crop.h, 0.4f);

    // An index past the table and a null source must simply be tolerated; returning at all is the
    // test.
    edit_copy_item_apply(99, src.get(), dst.get());
    edit_copy_item_apply(0, nullptr, dst.get());
}

TEST(EditCopyTable, AutoModeRule)
{
    // Auto exposure (item 2) and Auto adjust (item 3) exclude each other, so copying one that is
    // on switches the other off, while AI Auto is left alone. A mode newly switched on is also
    // marked pending in the destination.
    auto src = zeroed(), dst = zeroed();
    /* Source without the mode: the destination loses it and its pending bit. */
    dst->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    dst->auto_pending = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    dst->exposure = 1.5f;
    edit_copy_item_apply(2, src.get(), dst.get());
    EXPECT_EQ(dst->auto_mode, EDIT_AUTO_AI);
    EXPECT_EQ(dst->auto_pending, EDIT_AUTO_AI);
    EXPECT_EQ(dst->exposure, 1.5f) << "the mode's values are items of their own";

    /* Source with Auto adjust, destination with Auto exposure: exposure goes,
     * Auto adjust comes on and is pending. */
    src->auto_mode = EDIT_AUTO_ADJUST;
    dst->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    dst->auto_pending = EDIT_AUTO_EXPOSURE;
    edit_copy_item_apply(3, src.get(), dst.get());
    EXPECT_EQ(dst->auto_mode, EDIT_AUTO_ADJUST | EDIT_AUTO_AI);
    EXPECT_EQ(dst->auto_pending, EDIT_AUTO_ADJUST);

    /* Both have it: nothing changes, the pending bits included. */
    dst->auto_pending = 0;
    edit_copy_item_apply(3, src.get(), dst.get());
    EXPECT_EQ(dst->auto_mode, EDIT_AUTO_ADJUST | EDIT_AUTO_AI);
    EXPECT_EQ(dst->auto_pending, 0u);

    /* Auto exposure onto Auto adjust switches Auto adjust off. */
    src->auto_mode = EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI;
    // The source has AI Auto too, but item 2 carries only its own mode, so exposure alone becomes
    // pending.
    edit_copy_item_apply(2, src.get(), dst.get());
    EXPECT_EQ(dst->auto_mode, EDIT_AUTO_EXPOSURE | EDIT_AUTO_AI);
    EXPECT_EQ(dst->auto_pending, EDIT_AUTO_EXPOSURE);
}

TEST(EditCopyTable, LensLookUpRule)
{
    // Copying this item moves the switch, not the correction. If just one side looks up its lens,
    // the destination's correction and profile name are reset; if neither does, they stay.
    auto src = zeroed(), dst = zeroed();
    dst->lens.distortion[1] = 0.2f;
    strcpy(dst->lens_profile, "Some lens");
    /* Neither looks up: the correction stays. */
    edit_copy_item_apply(71, src.get(), dst.get());
    EXPECT_EQ(dst->lens.distortion[1], 0.2f);
    EXPECT_STREQ(dst->lens_profile, "Some lens");
    /* The source looks up: the destination's lens is reset for a fresh look-up. */
    src->lens_auto = 1;
    edit_copy_item_apply(71, src.get(), dst.get());
    EXPECT_EQ(dst->lens_auto, 1);
    // Reset means the identity lens, with 1 in distortion[0], not zeroed memory.
    EXPECT_EQ(dst->lens.distortion[0], 1.0f);
    EXPECT_EQ(dst->lens.distortion[1], 0.0f);
    EXPECT_EQ(edit_lens_is_identity(&dst->lens), 1);
    EXPECT_STREQ(dst->lens_profile, "");
    // The whole array is checked, as a terminator alone would satisfy the string comparison and
    // leave "ome lens" behind it.
    for (char ch : dst->lens_profile) ASSERT_EQ(ch, 0);
    /* The destination looked up, the source does not: reset as well. */
    src->lens_auto = 0;
    dst->lens.vignetting[0] = 0.5f;
    edit_copy_item_apply(71, src.get(), dst.get());
    EXPECT_EQ(dst->lens_auto, 0);
    EXPECT_EQ(dst->lens.vignetting[0], 0.0f);
}

TEST(EditCopyMask, BitsAndSections)
{
    EDIT_COPY_MASK m = empty_mask();
    // Item 100 goes to the second 64-bit word as bit 100 - 64 = 36. 128 and -1 lie outside the
    // mask and must be ignored, not wrapped round to another item.
    edit_copy_mask_set(&m, 100, 1);
    edit_copy_mask_set(&m, 3, 1);
    edit_copy_mask_set(&m, 128, 1);
    edit_copy_mask_set(&m, -1, 1);
    EXPECT_EQ(edit_copy_mask_get(&m, 100), 1);
    EXPECT_EQ(edit_copy_mask_get(&m, 3), 1);
    EXPECT_EQ(edit_copy_mask_get(&m, 128), 0);
    EXPECT_EQ(m.items[1], (uint64_t)1 << 36);
    edit_copy_mask_set(&m, 100, 0);
    EXPECT_EQ(edit_copy_mask_get(&m, 100), 0);
    EXPECT_EQ(edit_copy_mask_get(nullptr, 3), 0);

    // Building from sections starts afresh: item 3, set above, is gone, and bits 0 and 1 make 3.
    edit_copy_mask_from_sections(&m, 1);
    EXPECT_EQ(m.items[0], 3u) << "items 0 and 1 only";
    EXPECT_EQ(m.items[1], 0u);
    EXPECT_EQ(m.take_regions, 0);

    // This section needs more than an item bit. The spots are bit 8 of the second word, and the
    // regions come as a flag plus 255, one bit for each of eight.
    edit_copy_mask_from_sections(&m, 256);
    EXPECT_EQ(m.items[1], (uint64_t)1 << (72 - 64));
    EXPECT_EQ(m.items[0], 0u);
    EXPECT_EQ(m.take_regions, 1);
    EXPECT_EQ(m.regions, 255u);

    edit_copy_mask_from_sections(&m, 128);
    EXPECT_EQ(m.items[0] | m.items[1], 0u);
    EXPECT_EQ(m.plugins_replace, 1);

    EDIT_COPY_MASK all = empty_mask(), other = empty_mask();
    edit_copy_mask_from_sections(&all, EDIT_SECTION_ALL);
    for (int i = 0; i < 80; i++) EXPECT_EQ(edit_copy_mask_get(&all, i), 1);
    for (int i = 80; i < 128; i++) EXPECT_EQ(edit_copy_mask_get(&all, i), 0);
    EXPECT_EQ(edit_copy_mask_count(&all), 80 + 8 + 1);

    edit_copy_mask_from_sections(&other, EDIT_SECTION_ALL & ~EDIT_SECTION_LOCAL & ~EDIT_SECTION_PLUGINS);
    edit_copy_mask_set(&other, 72, 1);
    EXPECT_EQ(edit_copy_mask_items_equal(&all, &other), 1) << "regions and plug-ins are not compared";
    // Bit 127 belongs to no item, yet it still makes the masks unequal.
    edit_copy_mask_set(&other, 127, 1);
    EXPECT_EQ(edit_copy_mask_items_equal(&all, &other), 0);
    EXPECT_EQ(edit_copy_mask_items_equal(&all, nullptr), 0);
}

TEST(EditCopyMask, SectionJudgementWithoutAnEdit)
{
    EDIT_COPY_MASK m = empty_mask();
    int partial = -1;
    edit_copy_mask_from_sections(&m, 1 | 2);
    EXPECT_EQ(edit_copy_mask_sections(&m, nullptr, &partial), 3);
    EXPECT_EQ(partial, 0);
    // Item 4 belongs to Tone, so dropping it moves that section from the returned bits, which fall
    // from 3 to 1, to the partial ones.
    edit_copy_mask_set(&m, 4, 0);
    EXPECT_EQ(edit_copy_mask_sections(&m, nullptr, &partial), 1);
    EXPECT_EQ(partial, 2);

    edit_copy_mask_from_sections(&m, EDIT_SECTION_ALL);
    EXPECT_EQ(edit_copy_mask_sections(&m, nullptr, nullptr), EDIT_SECTION_ALL);

    /* Plug-in entries without an edit make "Plugins" partial. */
    m = empty_mask();
    edit_copy_mask_plugin_entry(&m, "dehaze", 1);
    EXPECT_EQ(edit_copy_mask_sections(&m, nullptr, &partial), 0);
    EXPECT_EQ(partial, 128);

    /* Regions without an edit: any region bit covers all. */
    m = empty_mask();
    m.take_regions = 1;
    // 4 is a single region bit, but without an edit there is no number of regions to measure it
    // against.
    m.regions = 4;
    edit_copy_mask_set(&m, 72, 1);
    EXPECT_EQ(edit_copy_mask_sections(&m, nullptr, &partial), 256);
    m.regions = 0;
    EXPECT_EQ(edit_copy_mask_sections(&m, nullptr, &partial), 256) << "the ordinary rule: item 72";

    EXPECT_EQ(edit_copy_mask_sections(nullptr, nullptr, &partial), 0);
    EXPECT_EQ(partial, 0);
}

TEST(EditCopyMask, SectionJudgementOfRegionsAndPluginsOfAnEdit)
{
    auto e = zeroed();
    // With an edit its region_count decides: two regions need bits 0 and 1, so 1 is partial and 3
    // is all. The spots must be taken as well, and the region bits count for nothing while
    // take_regions is off.
    e->region_count = 2;
    EDIT_COPY_MASK m = empty_mask();
    int partial;
    m.take_regions = 1;
    m.regions = 1;
    EXPECT_EQ(edit_copy_mask_sections(&m, e.get(), &partial) & 256, 0);
    EXPECT_EQ(partial & 256, 256) << "one of two regions";
    m.regions = 3;
    edit_copy_mask_set(&m, 72, 1);
    EXPECT_EQ(edit_copy_mask_sections(&m, e.get(), &partial) & 256, 256);
    EXPECT_EQ(partial & 256, 0);
    edit_copy_mask_set(&m, 72, 0);
    EXPECT_EQ(edit_copy_mask_sections(&m, e.get(), &partial) & 256, 0);
    EXPECT_EQ(partial & 256, 256) << "all regions but not the spots";
    m.take_regions = 0;
    edit_copy_mask_set(&m, 72, 1);
    EXPECT_EQ(edit_copy_mask_sections(&m, e.get(), &partial) & 256, 0);
    EXPECT_EQ(partial & 256, 256) << "spots but not the edit's regions";

    /* Plug-ins: two slots, one taken fully, one in part. */
    strcpy(e->plugins[0].id, "dehaze");
    e->plugins[0].value_count = 3;
    strcpy(e->plugins[1].id, "watermark");
    e->plugins[1].value_count = 2;
    e->plugins[1].text_count = 1;
    e->plugin_count = 2;
    m = empty_mask();
    // A slot is taken fully when its state is set along with one bit for each value and text:
    // three values need 7, two need 3, one text needs 1. The section is complete once that holds
    // for both slots, or when plugins_replace takes the whole list without entries.
    EDIT_COPY_PLUGIN *d = edit_copy_mask_plugin_entry(&m, "dehaze", 1);
    d->state = 1;
    d->values = 7;
    EXPECT_EQ(edit_copy_mask_sections(&m, e.get(), &partial) & 128, 0);
    EXPECT_EQ(partial & 128, 128) << "one slot of two";
    EDIT_COPY_PLUGIN *w = edit_copy_mask_plugin_entry(&m, "watermark", 1);
    w->state = 1;
    w->values = 3;
    EXPECT_EQ(edit_copy_mask_sections(&m, e.get(), &partial) & 128, 0);
    EXPECT_EQ(partial & 128, 128) << "the watermark slot's text is not taken";
    w->texts = 1;
    EXPECT_EQ(edit_copy_mask_sections(&m, e.get(), &partial) & 128, 128);
    EXPECT_EQ(partial & 128, 0);
    m.plugins_replace = 1;
    m.plugin_count = 0;
    EXPECT_EQ(edit_copy_mask_sections(&m, e.get(), &partial) & 128, 128);
}

TEST(EditCopyMask, PluginStateAndCount)
{
    EDIT_PLUGIN_SLOT slot = {};
    strcpy(slot.id, "vignette");
    slot.value_count = 3;
    EDIT_COPY_MASK m = empty_mask();
    // The result is 1 for a slot taken fully, -1 in part and 0 not at all. With three values, 7 is
    // full and 3 lacks one. Bits beyond the slot's values do not count, so 8 is none, while 2 is
    // partial even with state 0.
    EXPECT_EQ(edit_copy_mask_plugin_state(&m, &slot), 0) << "no entry for the id";
    EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&m, "vignette", 1);
    ASSERT_NE(e, nullptr);
    e->state = 1;
    e->values = 7;
    EXPECT_EQ(edit_copy_mask_plugin_state(&m, &slot), 1);
    e->values = 3;
    EXPECT_EQ(edit_copy_mask_plugin_state(&m, &slot), -1);
    e->state = 0;
    e->values = 0;
    EXPECT_EQ(edit_copy_mask_plugin_state(&m, &slot), 0);
    e->values = 8; /* beyond the slot's values: still none of them */
    EXPECT_EQ(edit_copy_mask_plugin_state(&m, &slot), 0);
    e->values = 2;
    EXPECT_EQ(edit_copy_mask_plugin_state(&m, &slot), -1);
    m.plugins_replace = 1;
    EXPECT_EQ(edit_copy_mask_plugin_state(&m, &slot), 1);
    EXPECT_EQ(edit_copy_mask_plugin_state(nullptr, &slot), 0);
    // Shifting a 32-bit value by this count would be undefined, so it has to be limited first;
    // 0xffff is then enough to cover all values.
    slot.value_count = 1 << 30; /* unsanitised: bounded, no undefined shift */
    m.plugins_replace = 0;
    e->state = 1;
    e->values = 0xffff;
    EXPECT_EQ(edit_copy_mask_plugin_state(&m, &slot), 1);

    /* The count: items, regions (0 bits count as 1), replace, entries. */
    EDIT_COPY_MASK c = empty_mask();
    EXPECT_EQ(edit_copy_mask_count(nullptr), 0);
    c.take_regions = 1;
    EXPECT_EQ(edit_copy_mask_count(&c), 1);
    // 0x15 has three bits set, so the regions now add 3 instead of 1. The plug-in entry below adds
    // 4: its state 5 counts once, 0x80000001 has two bits and the colour one. With one item and
    // the replace flag the sum is 9.
    c.regions = 0x15;
    edit_copy_mask_set(&c, 4, 1);
    edit_copy_mask_set(&c, 90, 1); /* no item: not counted */
    c.plugins_replace = 1;
    EDIT_COPY_PLUGIN *p = edit_copy_mask_plugin_entry(&c, "monomix", 1);
    p->state = 5;
    p->values = 0x80000001u;
    p->colors = 1;
    EXPECT_EQ(edit_copy_mask_count(&c), 1 + 3 + 1 + (1 + 2 + 1));
}

TEST(EditCopyMask, PluginEntriesStopAtTwelve)
{
    EDIT_COPY_MASK m = empty_mask();
    // With 0 as its last argument the call only looks an entry up; with 1 it adds a missing one.
    EXPECT_EQ(edit_copy_mask_plugin_entry(&m, "a", 0), nullptr);
    EXPECT_EQ(edit_copy_mask_plugin_entry(nullptr, "a", 1), nullptr);
    EXPECT_EQ(edit_copy_mask_plugin_entry(&m, nullptr, 1), nullptr);
    for (int i = 0; i < 12; i++) {
        std::string id = "plugin" + std::to_string(i);
        EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&m, id.c_str(), 1);
        ASSERT_NE(e, nullptr);
        EXPECT_STREQ(e->id, id.c_str());
        EXPECT_EQ(edit_copy_mask_plugin_entry(&m, id.c_str(), 1), e) << "found, not added again";
    }
    EXPECT_EQ(edit_copy_mask_plugin_entry(&m, "thirteenth", 1), nullptr);
    EXPECT_EQ(m.plugin_count, 12);

    // A count beyond the array must not be trusted: the search still finds plugin11 in the twelfth
    // and last place, and nothing more can be added. The total is 0 because the entries have
    // nothing set.
    m.plugin_count = 5000; /* unsanitised */
    EXPECT_NE(edit_copy_mask_plugin_entry(&m, "plugin11", 0), nullptr);
    EXPECT_EQ(edit_copy_mask_plugin_entry(&m, "new", 1), nullptr);
    EXPECT_EQ(edit_copy_mask_count(&m), 0);

    EDIT_COPY_MASK n = empty_mask();
    // Fifty characters are cut to 31, followed by the terminator.
    std::string long_id(50, 'k');
    EDIT_COPY_PLUGIN *e = edit_copy_mask_plugin_entry(&n, long_id.c_str(), 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->id), std::string(31, 'k'));
}
