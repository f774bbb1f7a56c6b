/* edit_copy: the table of the 80 copyable items of an EDIT_PARAMS in ten
 * sections, their key texts, and the copy mask with the questions the copy
 * and paste dialogs ask of it.
 *
 * The table is read-only data; masks belong to their holder. Item keys
 * ("section:group:label" or "section:label") are stored in the settings
 * file, so labels and section names must not change. Loops over a mask's
 * plugin_count or an edit's counts are bounded by the arrays' capacity. */
#include "edit_params.h"
#include "edit_int.h"

#include <cstdio>
#include <cstring>

// ---- copy functions ----

/* Auto-mode rule: sub is the mode bit. The values the mode owns are items
 * of their own and are not copied here. */
static void copy_auto(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int sub)
{
    // A mode that is off in the source is also switched off in the destination, together with its
    // pending run, so a paste can remove a mode as well as add one.
    uint32_t a = (uint32_t)sub;
    if (!(src->auto_mode & a)) {
        dst->auto_mode &= ~a;
        dst->auto_pending &= ~a;
        return;
    }
    // A mode already on is left alone. Its pending bit is not raised again, so pasting the same
    // mode does not ask for another run.
    if (dst->auto_mode & a) return;
    // Auto exposure and Auto adjust exclude each other, so switching one on switches the other
    // off. AI Auto combines with either.
    if (a == EDIT_AUTO_EXPOSURE) dst->auto_mode &= ~EDIT_AUTO_ADJUST;
    if (a == EDIT_AUTO_ADJUST) dst->auto_mode &= ~EDIT_AUTO_EXPOSURE;
    dst->auto_mode |= a;
    // The new mode becomes pending, and older pending bits stay only if their mode is still on.
    // With mode 5 and pending 5, pasting 2 gives mode 6 and pending 2 | (5 & 6) = 6: the exposure
    // bit is gone and the AI bit remains.
    dst->auto_pending = a | (dst->auto_pending & dst->auto_mode);
}

/* Colour-balance band sub: the wheel's warmth, tint and luminance. */
static void copy_balance_band(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int sub)
{
    // sub runs from 0 to 2 in the table. grade_lum has a further element, 3, which
    // copy_balance_global copies.
    dst->balance_warm[sub] = src->balance_warm[sub];
    dst->balance_tint[sub] = src->balance_tint[sub];
    dst->grade_lum[sub] = src->grade_lum[sub];
}

// Element 3 of grade_lum goes with the global values; the band items own 0 to 2. The unnamed
// argument is there because the table calls all copy functions through one signature.
static void copy_balance_global(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int)
{
    dst->grade_warm = src->grade_warm;
    dst->grade_tint = src->grade_tint;
    dst->grade_lum[3] = src->grade_lum[3];
    dst->grade_balance = src->grade_balance;
    dst->grade_blend = src->grade_blend;
}

// sub is the band's index, 0 for Reds to 7 for Magentas in the table, and selects the same element
// in all three arrays.
static void copy_hue_band(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int sub)
{
    dst->hsl.hue[sub] = src->hsl.hue[sub];
    dst->hsl.saturation[sub] = src->hsl.saturation[sub];
    dst->hsl.lightness[sub] = src->hsl.lightness[sub];
}

/* "Look up the lens": when either side looks the lens up, the destination's
 * correction is dropped so that it is looked up afresh for its photograph. */
static void copy_lens_lookup(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int)
{
    // The old flag is read before it is overwritten, because the test below needs both sides. With
    // source 0 and destination 1 the correction found for the destination is still dropped; with
    // both 0 it is kept.
    int32_t old = dst->lens_auto;
    dst->lens_auto = src->lens_auto;
    if (src->lens_auto != 0 || old != 0) {
        edit_lens_init(&dst->lens);
        memset(dst->lens_profile, 0, sizeof(dst->lens_profile));
    }
}

// The whole array is copied, not just layer_count entries, so none of the destination's own layers
// remain behind a smaller count.
static void copy_spots(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int)
{
    dst->layer_count = src->layer_count;
    memcpy(dst->layers, src->layers, sizeof(dst->layers));
}

static void copy_crop(const EDIT_PARAMS *src, EDIT_PARAMS *dst, int) { dst->crop = src->crop; }

// ---- the table ----

#define F(sec, grp, lbl, field) {grp, lbl, offsetof(EDIT_PARAMS, field), sizeof(EDIT_PARAMS::field), NULL, sec, 0}
// For one element or row of an array, where the size of the whole field would take in its
// neighbours; len is given in bytes.
#define FE(sec, grp, lbl, field, len) {grp, lbl, offsetof(EDIT_PARAMS, field), len, NULL, sec, 0}
// For items that need more than a block copy. Offset and length are 0 and unused, since
// edit_copy_item_apply tests the function pointer first.
#define FN(sec, grp, lbl, fn, sub) {grp, lbl, 0, 0, fn, sec, sub}

// An item's position here is its bit in EDIT_COPY_MASK and the index that the functions below
// take, so inserting or moving a row changes what existing mask bits mean. The first column is one
// section bit. No row has the plug-in section; masks describe plug-ins separately. Order also
// shows in undo labels, which name the first item that differs.
const EDIT_COPY_ITEM edit_copy_items[EDIT_COPY_ITEM_COUNT] = {
    F(1, NULL, "Temperature", temperature),
    F(1, NULL, "Tint", tint),
    FN(2, NULL, "Auto exposure", copy_auto, 1),
    FN(2, NULL, "Auto adjust", copy_auto, 2),
    F(2, NULL, "Exposure", exposure),
    F(2, NULL, "Black point", black_point),
    F(2, NULL, "Fill light", fill_light),
    F(2, NULL, "Highlight recovery", highlight_recovery),
    F(2, NULL, "Shadows, darkening", shadow_darken),
    F(2, NULL, "Highlights, brightening", highlight_boost),
    F(2, NULL, "Whites", whites),
    F(2, NULL, "Tone equaliser", toneeq),
    F(2, NULL, "Highlight reconstruction", highlight_mode),
    F(2, NULL, "Contrast", contrast),
    F(2, "Tone mapping", "Method", tone_mapper),
    F(2, "Tone mapping", "Contrast", tone_contrast),
    F(2, "Tone mapping", "White", tone_white),
    F(2, "Tone mapping", "Black", tone_black),
    F(2, "Stretch", "Gradient", stretch_gradient),
    F(2, "Stretch", "Amount", stretch_amount),
    F(2, "Stretch", "Black points", stretch_black),
    FN(4, NULL, "AI Auto", copy_auto, 4),
    FE(4, "Curves", "RGB curve", curves[0], sizeof(EDIT_CURVE)),
    FE(4, "Curves", "Red curve", curves[1], sizeof(EDIT_CURVE)),
    FE(4, "Curves", "Green curve", curves[2], sizeof(EDIT_CURVE)),
    FE(4, "Curves", "Blue curve", curves[3], sizeof(EDIT_CURVE)),
    FE(4, "Levels", "RGB levels", levels[0], sizeof(EDIT_LEVELS)),
    FE(4, "Levels", "Red levels", levels[1], sizeof(EDIT_LEVELS)),
    FE(4, "Levels", "Green levels", levels[2], sizeof(EDIT_LEVELS)),
    FE(4, "Levels", "Blue levels", levels[3], sizeof(EDIT_LEVELS)),
    FN(8, "Colour balance", "Shadows", copy_balance_band, 0),
    FN(8, "Colour balance", "Midtones", copy_balance_band, 1),
    FN(8, "Colour balance", "Highlights", copy_balance_band, 2),
    FN(8, "Colour balance", "Global, balance, blending", copy_balance_global, 0),
    F(8, NULL, "Saturation", saturation),
    F(8, NULL, "Camera profile", dcp_profile),
    F(8, NULL, "Camera profile look table", dcp_no_look),
    F(8, NULL, "Camera profile tone curve", dcp_tone_curve),
    F(8, NULL, "Vibrance", vibrance),
    FN(8, "Selective colour", "Reds", copy_hue_band, 0),
    FN(8, "Selective colour", "Oranges", copy_hue_band, 1),
    FN(8, "Selective colour", "Yellows", copy_hue_band, 2),
    FN(8, "Selective colour", "Greens", copy_hue_band, 3),
    FN(8, "Selective colour", "Aquas", copy_hue_band, 4),
    FN(8, "Selective colour", "Blues", copy_hue_band, 5),
    FN(8, "Selective colour", "Purples", copy_hue_band, 6),
    FN(8, "Selective colour", "Magentas", copy_hue_band, 7),
    FE(16, NULL, "Red row", mixer[0], 2 * sizeof(float)),
    FE(16, NULL, "Green row", mixer[2], 2 * sizeof(float)),
    FE(16, NULL, "Blue row", mixer[4], 2 * sizeof(float)),
    F(32, "Sharpening", "Amount", sharpen_amount),
    F(32, "Sharpening", "Radius", sharpen_radius),
    F(32, "Sharpening", "Threshold", sharpen_threshold),
    F(32, "Wavelets", "Layer gains", wavelet_gain),
    F(32, "Wavelets", "Layer denoise", wavelet_denoise),
    F(32, NULL, "Clarity", clarity),
    F(32, "Smoothing", "Amount", smooth_amount),
    F(32, "Smoothing", "Radius", smooth_radius),
    F(32, "Noise reduction", "Luminance", noise_luminance),
    F(32, "Noise reduction", "Colour", noise_chroma),
    F(32, "Noise reduction", "Impulse", noise_impulse),
    F(32, "Noise reduction", "Banding", noise_banding),
    F(32, "Noise reduction", "Model", denoise_model),
    F(32, "Noise reduction", "Model strength", denoise_keep),
    F(64, NULL, "Distortion", distortion),
    F(64, NULL, "Vignetting", vignetting),
    F(64, "Chromatic aberration", "Red", ca_red),
    F(64, "Chromatic aberration", "Blue", ca_blue),
    F(64, "Defringe", "Purple", defringe_purple),
    F(64, "Defringe", "Green", defringe_green),
    F(64, "Defringe", "Core", defringe_core),
    FN(64, NULL, "Look up the lens", copy_lens_lookup, 0),
    FN(256, NULL, "Spots and repairs", copy_spots, 0),
    F(512, NULL, "Rotation", rotation),
    F(512, NULL, "Mirror", flip_horizontal),
    F(512, NULL, "Flip", flip_vertical),
    F(512, NULL, "Straighten", straighten),
    F(512, "Perspective", "Vertical", perspective_vertical),
    F(512, "Perspective", "Horizontal", perspective_horizontal),
    FN(512, NULL, "Crop", copy_crop, 0),
};

#undef F
#undef FE
#undef FN

// Pairs each single section bit with the text that begins its items' keys.
static const struct {
    int bit;
    const char *name;
} section_names[] = {
    {EDIT_SECTION_WHITE_BALANCE, "White balance"},
    {EDIT_SECTION_TONE, "Tone"},
    {EDIT_SECTION_CURVES, "Curves"},
    {EDIT_SECTION_COLOUR, "Colour"},
    {EDIT_SECTION_MIXER, "Mixer"},
    {EDIT_SECTION_DETAIL, "Detail"},
    {EDIT_SECTION_OPTICS, "Optics"},
    {EDIT_SECTION_PLUGINS, "Plugins"},
    {EDIT_SECTION_LOCAL, "Local corrections"},
    {EDIT_SECTION_CROP, "Crop and rotation"},
};

// Matches one exact bit. A combination such as 3 or an unknown bit gives an empty text, never
// NULL, so edit_copy_item_key can print the result directly.
const char *edit_section_name(int bit)
{
    for (const auto &s : section_names)
        if (s.bit == bit) return s.name;
    return "";
}

// ---- items ----

int edit_copy_item_count(void) { return EDIT_COPY_ITEM_COUNT; }

// Returns 0, which is no section bit, for an index out of range. The index is unsigned, so the -1
// of edit_copy_item_find becomes a huge number and is refused here as in the functions below.
int edit_copy_item_section(unsigned int i)
{
    return i < EDIT_COPY_ITEM_COUNT ? edit_copy_items[i].section : 0;
}

// NULL means either an item without a group or an index out of range.
const char *edit_copy_item_group(unsigned int i)
{
    return i < EDIT_COPY_ITEM_COUNT ? edit_copy_items[i].group : NULL;
}

const char *edit_copy_item_label(unsigned int i)
{
    return i < EDIT_COPY_ITEM_COUNT ? edit_copy_items[i].label : "";
}

// Item 0 gives "White balance:Temperature" and item 22 gives "Curves:Curves:RGB curve". An index
// out of range leaves an empty text, and a key longer than the buffer is cut to fit.
void edit_copy_item_key(unsigned int i, char *out, size_t size)
{
    if (!out || size == 0) return;
    out[0] = '\0';
    if (i >= EDIT_COPY_ITEM_COUNT) return;
    const EDIT_COPY_ITEM *item = &edit_copy_items[i];
    const char *section = edit_section_name(item->section);
    if (item->group)
        snprintf(out, size, "%s:%s:%s", section, item->group, item->label);
    else
        snprintf(out, size, "%s:%s", section, item->label);
}

// The inverse of edit_copy_item_key: it builds each item's key in turn and compares exactly,
// including case. Returns the index, or -1 for NULL or an unknown key.
int edit_copy_item_find(const char *key)
{
    if (!key) return -1;
    char buffer[EDIT_COPY_KEY_SIZE];
    for (unsigned int i = 0; i < EDIT_COPY_ITEM_COUNT; i++) {
        edit_copy_item_key(i, buffer, sizeof(buffer));
        if (strcmp(buffer, key) == 0) return (int)i;
    }
    return -1;
}

void edit_copy_item_apply(unsigned int i, const EDIT_PARAMS *src, EDIT_PARAMS *dst)
{
    // An edit applied to itself is refused: memcpy must not be given overlapping memory, and
    // copy_lens_lookup would clear the very lens it is copying from.
    if (!src || !dst || i >= EDIT_COPY_ITEM_COUNT || src == dst) return;
    const EDIT_COPY_ITEM *item = &edit_copy_items[i];
    if (item->copy)
        item->copy(src, dst, item->sub);
    else
        memcpy((char *)dst + item->offset, (const char *)src + item->offset, item->length);
}

// ---- masks ----

static int popcount32(uint32_t v) { return __builtin_popcount(v); }

void edit_copy_mask_clear(EDIT_COPY_MASK *mask)
{
    if (mask) memset(mask, 0, sizeof(*mask));
}

// Bits 0 to 127 lie in two 64-bit words: bit 70 is bit 6 of the second word. The 80 items use bits
// 0 to 79; a bit outside 0 to 127 reads as 0.
int edit_copy_mask_get(const EDIT_COPY_MASK *mask, int bit)
{
    if (!mask || bit < 0 || bit > 127) return 0;
    return (int)((mask->items[bit / 64] >> (bit % 64)) & 1u);
}

void edit_copy_mask_set(EDIT_COPY_MASK *mask, int bit, int on)
{
    if (!mask || bit < 0 || bit > 127) return;
    // The 1 is widened before the shift, because shifting a plain int by 32 or more is undefined
    // and items above 31 would be lost.
    uint64_t b = (uint64_t)1 << (bit % 64);
    if (on)
        mask->items[bit / 64] |= b;
    else
        mask->items[bit / 64] &= ~b;
}

// Compares the item bits alone; masks that differ in their regions or plug-ins still count as
// equal here.
int edit_copy_mask_items_equal(const EDIT_COPY_MASK *a, const EDIT_COPY_MASK *b)
{
    if (!a || !b) return 0;
    return a->items[0] == b->items[0] && a->items[1] == b->items[1];
}

// Starts from an empty mask, so earlier choices are dropped. sections may combine several bits.
void edit_copy_mask_from_sections(EDIT_COPY_MASK *mask, int sections)
{
    if (!mask) return;
    edit_copy_mask_clear(mask);
    for (int i = 0; i < EDIT_COPY_ITEM_COUNT; i++)
        if (edit_copy_items[i].section & sections) edit_copy_mask_set(mask, i, 1);
    // Regions are not table items, so they need their own flag; 255 sets all eight region bits.
    // The spots item of this section was already set by the loop above.
    if (sections & EDIT_SECTION_LOCAL) {
        mask->take_regions = 1;
        mask->regions = 255;
    }
    // Plug-ins have no table items either, and this flag takes them all without listing any
    // entries.
    if (sections & EDIT_SECTION_PLUGINS) mask->plugins_replace = 1;
}

// Keeps a negative or too large plugin_count from leading the loops over mask->plugins outside the
// array.
static int mask_entries(const EDIT_COPY_MASK *mask)
{
    return edit_bound_count(mask->plugin_count, EDIT_MAX_PLUGINS);
}

int edit_copy_mask_count(const EDIT_COPY_MASK *mask)
{
    if (!mask) return 0;
    int count = 0;
    for (int i = 0; i < EDIT_COPY_ITEM_COUNT; i++) count += edit_copy_mask_get(mask, i);
    // Each chosen region counts as one, so regions 5 adds 2. The flag with no region bits still
    // adds 1.
    if (mask->take_regions) count += mask->regions ? popcount32(mask->regions) : 1;
    if (mask->plugins_replace) count++;
    int entries = mask_entries(mask);
    // Each entry counts its state and every chosen value, text and colour separately. Entries
    // count even while plugins_replace is set.
    for (int i = 0; i < entries; i++) {
        const EDIT_COPY_PLUGIN *e = &mask->plugins[i];
        count += (e->state ? 1 : 0) + popcount32(e->values) + popcount32(e->texts) + popcount32(e->colors);
    }
    return count;
}

/* Exact comparison of two id buffers or texts, either possibly
 * unterminated within 32 bytes. */
static int ids_equal(const char *a, const char *b)
{
    size_t na = strnlen(a, EDIT_PLUGIN_ID_SIZE), nb = strnlen(b, EDIT_PLUGIN_ID_SIZE);
    return na == nb && memcmp(a, b, na) == 0;
}

/* The lowest count bits, count bounded to 0..capacity. */
static uint32_t low_bits(int32_t count, int32_t capacity)
{
    int n = edit_bound_count(count, capacity);
    // A shift by 32 is undefined for a 32-bit value, so the full mask is written out. A count of 3
    // gives 7 and a count of 0 gives 0.
    return n >= 32 ? 0xffffffffu : ((uint32_t)1 << n) - 1u;
}

/* How much of slot the entry takes: 1 all, -1 part, 0 none. */
static int entry_takes(const EDIT_COPY_PLUGIN *e, const EDIT_PLUGIN_SLOT *slot)
{
    // The masks cover only what the slot really holds, so entry bits beyond its counts neither
    // help nor hinder.
    uint32_t vm = low_bits(slot->value_count, EDIT_MAX_PLUGIN_VALUES);
    uint32_t tm = low_bits(slot->text_count, EDIT_MAX_PLUGIN_TEXTS);
    uint32_t cm = low_bits(slot->color_count, EDIT_MAX_PLUGIN_COLORS);
    // Only an entry that takes the state can be whole. With three values and values 5, 5 & 7 is
    // not 7, so the answer is -1. For a slot with no values, texts or colours the state alone
    // decides: 1 with it, 0 without.
    if (e->state) {
        int whole = (e->values & vm) == vm && (e->texts & tm) == tm && (e->colors & cm) == cm;
        return whole ? 1 : -1;
    }
    int none = (e->values & vm) == 0 && (e->texts & tm) == 0 && (e->colors & cm) == 0;
    return none ? 0 : -1;
}

int edit_copy_mask_plugin_state(const EDIT_COPY_MASK *mask, const EDIT_PLUGIN_SLOT *slot)
{
    if (!mask || !slot) return 0;
    // Replacing all plug-ins takes every slot whole, whether or not the mask has an entry for it.
    if (mask->plugins_replace) return 1;
    int entries = mask_entries(mask);
    for (int i = 0; i < entries; i++) {
        if (ids_equal(mask->plugins[i].id, slot->id)) return entry_takes(&mask->plugins[i], slot);
    }
    return 0;
}

// Finds the entry for id and, when add is set, appends one if there is none. The pointer leads
// into mask itself, so it lasts no longer than the mask. NULL means not found, or no room to add.
EDIT_COPY_PLUGIN *edit_copy_mask_plugin_entry(EDIT_COPY_MASK *mask, const char *id, int add)
{
    if (!mask || !id) return NULL;
    int entries = mask_entries(mask);
    size_t len = strlen(id);
    for (int i = 0; i < entries; i++) {
        EDIT_COPY_PLUGIN *e = &mask->plugins[i];
        if (strnlen(e->id, sizeof(e->id)) == len && memcmp(e->id, id, len) == 0) return e;
    }
    if (!add || mask->plugin_count >= EDIT_MAX_PLUGINS) return NULL;
    // A negative count is treated as an empty list, so the new entry lands in slot 0.
    if (mask->plugin_count < 0) mask->plugin_count = 0;
    EDIT_COPY_PLUGIN *e = &mask->plugins[mask->plugin_count++];
    // Clearing first means the entry starts with nothing chosen, and since at most size - 1
    // characters are copied, the id keeps a terminating zero.
    memset(e, 0, sizeof(*e));
    memcpy(e->id, id, len < sizeof(e->id) - 1 ? len : sizeof(e->id) - 1);
    return e;
}

// ---- which sections a mask selects ----

/* The ordinary rule for one section. */
static void judge(int bit, int total, int selected, int *full, int *part)
{
    // Seven of seven selected is full, three of seven is part, and none leaves both masks alone. A
    // section already marked part by the caller stays part even when the counts agree.
    if (total > 0 && selected == total) {
        if (!(*part & bit)) *full |= bit;
    } else if (selected > 0) {
        *part |= bit;
    }
}

// Returns the sections taken whole and puts those taken in part in *partial. edit supplies the
// plug-ins and regions to measure the mask against; without it the mask is judged on its own.
int edit_copy_mask_sections(const EDIT_COPY_MASK *mask, const EDIT_PARAMS *edit, int *partial)
{
    if (partial) *partial = 0;
    if (!mask) return 0;
    int full = 0, part = 0;
    // Visits the section bits by doubling, so EDIT_SECTION_CROP has to remain the highest of them.
    for (int bit = 1; bit <= EDIT_SECTION_CROP; bit <<= 1) {
        int total = 0, selected = 0;
        for (int i = 0; i < EDIT_COPY_ITEM_COUNT; i++) {
            if (edit_copy_items[i].section != bit) continue;
            total++;
            selected += edit_copy_mask_get(mask, i);
        }
        // The number of table items alone. The region test below needs it after total has been
        // raised by one for the regions.
        const int items_total = total;
        if (bit == EDIT_SECTION_PLUGINS) {
            if (mask->plugins_replace) {
                full |= bit;
                continue;
            }
            // With no edit there are no slots to compare with, so any entry can only mean part.
            if (!edit) {
                if (mask->plugin_count > 0) part |= bit;
            } else {
                int slots = edit_bound_count(edit->plugin_count, EDIT_MAX_PLUGINS);
                int entries = mask_entries(mask);
                for (int s = 0; s < slots; s++) {
                    const EDIT_PLUGIN_SLOT *slot = &edit->plugins[s];
                    total++;
                    int taken = 0; /* the last entry with the slot's id decides */
                    for (int k = 0; k < entries; k++)
                        if (ids_equal(mask->plugins[k].id, slot->id))
                            taken = entry_takes(&mask->plugins[k], slot);
                    if (taken == 1) selected++;
                    if (taken == -1) part |= bit;
                }
            }
        } else if (bit == EDIT_SECTION_LOCAL) {
            int regions = edit ? edit_bound_count(edit->region_count, EDIT_MAX_REGIONS) : 0;
            // An edit's regions count together as one more thing to take. With the spots item
            // alone selected, an edit with regions gives 1 of 2, part, and one without gives 1 of
            // 1, full.
            if (regions > 0) total++;
            if (mask->take_regions) {
                int covers_all, covers_some;
                if (edit) {
                    // One bit for each region present: three regions give 7. With no regions all
                    // is 0, so covers_all holds and the spots item alone decides between full and
                    // part.
                    uint32_t all = ((uint32_t)1 << regions) - 1u;
                    covers_all = (mask->regions & all) == all;
                    covers_some = (mask->regions & all) != 0;
                } else {
                    // Without an edit the number of regions is unknown, so any of the eight region
                    // bits counts as taking them all.
                    covers_all = (mask->regions & 0xffu) != 0;
                    covers_some = covers_all;
                }
                if (covers_all) {
                    // Full needs the table items of the section as well as the regions; regions
                    // without the spots item are part.
                    if (selected == items_total && !(part & bit))
                        full |= bit;
                    else
                        part |= bit;
                    continue;
                }
                if (covers_some) {
                    part |= bit;
                    continue;
                }
            }
        }
        judge(bit, total, selected, &full, &part);
    }
    if (partial) *partial = part & ~full;
    return full;
}
