/* sidecar_json: the JSON form of an edit, the "edit" object of sidecars,
 * versions, snapshots and presets, and the object of one plug-in slot.
 *
 * Sections: value helpers, plug-in slots, spots, regions, nested objects,
 * the edit.
 *
 * Writing walks the members in a fixed order and adds only those that do
 * not hold their default, so the default edit writes "{}". Reading takes
 * each member on its own; a missing member or one of another JSON type
 * leaves its field alone. Every number read is clamped to its field's type
 * before the conversion (a JSON number may be 1e300, a built object may
 * even hold NaN), and every text is cut to its buffer; the reader trusts
 * nothing else: the caller sanitises the edit afterwards. Floats are
 * widened to double for cJSON, which prints enough digits to give the same
 * double, so write then read gives the same float. */
#include "sidecar.h"

#include "edit/edit_int.h"
#include "q_json.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>

// ---- value helpers ----

/* Adds item under key; an item that cannot be created or added is dropped. */
static void add_item(cJSON *object, const char *key, cJSON *item)
{
    // Creation calls can be passed straight in, since a NULL from a failed one ends here.
    // levels_to_json and curves_to_json rely on it too: with nothing to write they pass NULL and
    // the key stays out.
    if (!item) return;
    // The object owns the item only once the add has succeeded; after a failed add the item is
    // still ours and would leak.
    if (!cJSON_AddItemToObject(object, key, item)) cJSON_Delete(item);
}

static void add_number(cJSON *object, const char *key, double v)
{
    // A NaN or infinity is printed by cJSON as null, which the readers do not take as a number, so
    // such a value comes back as the field's default.
    add_item(object, key, cJSON_CreateNumber(v));
}

/* An array of n numbers; NULL when any cannot be created. */
static cJSON *float_array(const float *v, int n)
{
    // All or nothing: the values are told apart by their place alone, so a short array would be
    // read wrongly. The NULL goes on to add_item, which then leaves the key out.
    cJSON *array = cJSON_CreateArray();
    if (!array) return NULL;
    for (int i = 0; i < n; i++) {
        cJSON *number = cJSON_CreateNumber((double)v[i]);
        if (!number || !cJSON_AddItemToArray(array, number)) {
            // The number is not yet in the array, so deleting the array would not free it.
            // cJSON_Delete takes NULL, so one branch serves both failures.
            cJSON_Delete(number);
            cJSON_Delete(array);
            return NULL;
        }
    }
    return array;
}

static int any_non_zero(const float *v, int n)
{
    for (int i = 0; i < n; i++)
        if (v[i] != 0.0f) return 1; /* a NaN counts as non-zero */
    return 0;
}

/* A JSON string of a text buffer that may lack its terminator. */
static cJSON *text_string(const char *text, size_t size)
{
    char copy[EDIT_PLUGIN_TEXT_SIZE + 1];
    // At most one byte less than the copy holds is taken, which leaves room for the terminator. A
    // full text of EDIT_PLUGIN_TEXT_SIZE bytes without a NUL is kept whole; a longer buffer is cut
    // there.
    size_t len = strnlen(text, size < sizeof(copy) ? size : sizeof(copy) - 1);
    memcpy(copy, text, len);
    copy[len] = '\0';
    return cJSON_CreateString(copy);
}

static void add_text(cJSON *object, const char *key, const char *text, size_t size)
{
    // An empty text counts as the default and gets no key. Plug-in ids and texts go through
    // text_string directly instead, as an empty text in a list must still keep its place.
    if (strnlen(text, size) == 0) return;
    add_item(object, key, text_string(text, size));
}

/* The number item holds, clamped to the float range, in *out; NaN stays
 * NaN and is sanitised later. 0 (out untouched) when item is no number. */
static int item_float(const cJSON *item, float *out)
{
    double v;
    // The clamp comes before the cast because converting a double beyond the float range is
    // undefined: 1e300 becomes FLT_MAX, not an arbitrary value.
    if (q_json_number(item, -(double)FLT_MAX, (double)FLT_MAX, &v) == Q_JSON_NONE) return 0;
    *out = (float)v;
    return 1;
}

/* Truncated toward zero after clamping, so 1e300 and NaN (0) convert
 * safely. */
static void item_i32(const cJSON *item, int32_t *out)
{
    double v;
    // Both bounds are exact as doubles, so after the clamp the cast always fits: 2.9 gives 2, -2.9
    // gives -2 and 1e300 gives 2147483647. NaN passes through a clamp, hence its own test.
    if (q_json_number(item, -2147483648.0, 2147483647.0, &v) != Q_JSON_NONE) *out = std::isnan(v) ? 0 : (int32_t)v;
}

static void item_u32(const cJSON *item, uint32_t *out)
{
    double v;
    // A negative number becomes 0 rather than wrapping round: -1 reads as no bits set, not as
    // 4294967295.
    if (q_json_number(item, 0.0, 4294967295.0, &v) != Q_JSON_NONE) *out = std::isnan(v) ? 0 : (uint32_t)v;
}

static const cJSON *member(const cJSON *object, const char *key)
{
    // Key case matters, and of two members with the same key the first one counts. A missing key
    // gives NULL, which the cJSON_Is tests of the callers answer with false.
    return cJSON_GetObjectItemCaseSensitive(object, key);
}

static void read_float(const cJSON *object, const char *key, float *out)
{
    // The result is dropped on purpose: when the member is missing or no number, the field keeps
    // the value it held, which is how defaults survive a read.
    item_float(member(object, key), out);
}

static void read_i32(const cJSON *object, const char *key, int32_t *out)
{
    item_i32(member(object, key), out);
}

static void read_u32(const cJSON *object, const char *key, uint32_t *out)
{
    item_u32(member(object, key), out);
}

/* The first elements of the array up to n; an element that is not a
 * number leaves its value alone. */
static void read_float_array(const cJSON *array, float *out, int n)
{
    // The list is followed through its links, as cJSON_GetArrayItem would start from the first
    // element each time. The index moves on past elements that are not numbers, so later ones keep
    // their place: [1, "x", 3] read over zeros gives 1, 0, 3.
    if (!cJSON_IsArray(array)) return;
    int i = 0;
    for (const cJSON *item = array->child; item && i < n; item = item->next, i++)
        item_float(item, &out[i]);
}

static void read_floats(const cJSON *object, const char *key, float *out, int n)
{
    read_float_array(member(object, key), out, n);
}

/* A string cut to size - 1 bytes; the rest of the buffer is zeroed. */
static void copy_string(const cJSON *item, char *out, size_t size)
{
    // The caller has checked that item is a string with a value, and size must be at least 1. With
    // a size of 8, a string of ten bytes keeps seven and the zeroed last byte ends it.
    size_t len = strnlen(item->valuestring, size - 1);
    memset(out, 0, size);
    memcpy(out, item->valuestring, len);
}

static void read_text(const cJSON *object, const char *key, char *out, size_t size)
{
    const cJSON *item = member(object, key);
    if (cJSON_IsString(item) && item->valuestring) copy_string(item, out, size);
}

// ---- plug-in slots ----

cJSON *sidecar_plugin_to_json(const EDIT_PLUGIN_SLOT *slot)
{
    // "id" and "values" are written whatever they hold, the rest only when it says something. The
    // counts go through edit_bound_count with the size of their array before they steer a loop.
    if (!slot) return NULL;
    cJSON *object = cJSON_CreateObject();
    if (!object) return NULL;
    add_item(object, "id", text_string(slot->id, sizeof(slot->id)));
    // Only the off state is written; the reader starts from 1, so a slot without this member is
    // on.
    if (slot->enabled == 0) add_number(object, "enabled", 0);
    // With no values this writes an empty array, not a missing key.
    add_item(object, "values", float_array(slot->values, edit_bound_count(slot->value_count, EDIT_MAX_PLUGIN_VALUES)));
    int texts = edit_bound_count(slot->text_count, EDIT_MAX_PLUGIN_TEXTS);
    if (texts > 0) {
        cJSON *array = cJSON_CreateArray();
        // A failure sets array to NULL, which both ends the loop and makes add_item below leave
        // the key out. The reader finds texts by index, so a partial list is dropped instead of
        // written.
        for (int t = 0; array && t < texts; t++) {
            cJSON *text = text_string(slot->texts[t], EDIT_PLUGIN_TEXT_SIZE);
            if (!text || !cJSON_AddItemToArray(array, text)) {
                cJSON_Delete(text);
                cJSON_Delete(array);
                array = NULL;
            }
        }
        add_item(object, "texts", array);
    }
    int colors = edit_bound_count(slot->color_count, EDIT_MAX_PLUGIN_COLORS);
    if (colors > 0) {
        cJSON *array = cJSON_CreateArray();
        for (int c = 0; array && c < colors; c++) {
            // Each colour is an array of its own with four numbers, so the reader can fill one
            // colour without knowing how the others turned out.
            cJSON *colour = float_array(slot->colors[c], 4);
            if (!colour || !cJSON_AddItemToArray(array, colour)) {
                cJSON_Delete(colour);
                cJSON_Delete(array);
                array = NULL;
            }
        }
        add_item(object, "colors", array);
    }
    return object;
}

int sidecar_plugin_from_json(const cJSON *object, EDIT_PLUGIN_SLOT *slot)
{
    // Returns 0 when the slot was filled and -1 when it was not. The record is built in a local
    // one and copied at the end, so a refused object leaves the caller's slot as it was and
    // plugins_from_json can use the same place for the next element.
    if (!slot || !cJSON_IsObject(object)) return -1;
    const cJSON *id = member(object, "id");
    // A slot without an id names no plug-in, so it is refused as a whole rather than kept with an
    // empty name.
    if (!cJSON_IsString(id) || !id->valuestring || id->valuestring[0] == '\0') return -1;

    EDIT_PLUGIN_SLOT in;
    // Arrays that are missing below leave their counts at 0, and elements of the wrong type leave
    // zeros behind them.
    memset(&in, 0, sizeof(in));
    copy_string(id, in.id, sizeof(in.id));
    in.enabled = 1;
    read_i32(object, "enabled", &in.enabled);

    const cJSON *values = member(object, "values");
    if (cJSON_IsArray(values)) {
        int n = cJSON_GetArraySize(values);
        // The count follows the length of the array, not the number of usable elements, so [1,
        // null, 3] gives a count of 3 with 0 in the middle. Elements beyond the capacity are
        // dropped.
        in.value_count = n < EDIT_MAX_PLUGIN_VALUES ? n : EDIT_MAX_PLUGIN_VALUES;
        read_float_array(values, in.values, in.value_count);
    }
    const cJSON *texts = member(object, "texts");
    if (cJSON_IsArray(texts)) {
        int n = cJSON_GetArraySize(texts);
        in.text_count = n < EDIT_MAX_PLUGIN_TEXTS ? n : EDIT_MAX_PLUGIN_TEXTS;
        int t = 0;
        // An element that is no string still takes its place and stays empty: ["a", 5, "b"] gives
        // "a", "" and "b".
        for (const cJSON *item = texts->child; item && t < in.text_count; item = item->next, t++)
            if (cJSON_IsString(item) && item->valuestring) copy_string(item, in.texts[t], EDIT_PLUGIN_TEXT_SIZE);
    }
    const cJSON *colors = member(object, "colors");
    if (cJSON_IsArray(colors)) {
        int n = cJSON_GetArraySize(colors);
        in.color_count = n < EDIT_MAX_PLUGIN_COLORS ? n : EDIT_MAX_PLUGIN_COLORS;
        int c = 0;
        // read_float_array tests the element itself, so one that is no array leaves its colour at
        // zeros while the index moves on.
        for (const cJSON *item = colors->child; item && c < in.color_count; item = item->next, c++)
            read_float_array(item, in.colors[c], 4);
    }
    memcpy(slot, &in, sizeof(in));
    return 0;
}

// ---- spots ----

static const char *const spot_kinds[] = {"spot", "heal", "clone", "redeye"};

static cJSON *spot_to_json(const EDIT_SPOT *s)
{
    cJSON *object = cJSON_CreateObject();
    if (!object) return NULL;
    // The kind is an index into spot_kinds, so a value outside it must be replaced before the
    // lookup. The order of the names has to follow the EDIT_SPOT_ values.
    int kind = s->kind >= 0 && s->kind <= EDIT_SPOT_REDEYE ? s->kind : EDIT_SPOT_SPOT;
    add_item(object, "kind", cJSON_CreateString(spot_kinds[kind]));
    add_number(object, "x", s->x);
    add_number(object, "y", s->y);
    add_number(object, "radius", s->radius);
    add_number(object, "feather", s->feather);
    add_number(object, "opacity", s->opacity);
    // The two coordinates go together: a source at (0.3, 0) writes both, while (0, 0) writes
    // neither.
    if (s->source_x != 0.0f || s->source_y != 0.0f) {
        add_number(object, "source_x", s->source_x);
        add_number(object, "source_y", s->source_y);
    }
    if (s->enabled == 0) add_number(object, "enabled", 0);
    return object;
}

static void spot_from_json(const cJSON *object, EDIT_SPOT *s)
{
    unsigned int kind = EDIT_SPOT_SPOT;
    const cJSON *k = member(object, "kind");
    if (cJSON_IsString(k) && k->valuestring) {
        // The search starts at 1 because kind already holds the spot at index 0. A missing or
        // unknown name therefore gives a plain spot, unlike a region, whose unknown kind drops the
        // element.
        for (unsigned int i = 1; i < 4; i++)
            if (strcmp(k->valuestring, spot_kinds[i]) == 0) kind = i;
    }
    // The kind must be known first, as the initialiser takes it, and the reads must come after, so
    // that they lay the stored values over its defaults.
    edit_spot_init(s, kind);
    read_float(object, "x", &s->x);
    read_float(object, "y", &s->y);
    read_float(object, "source_x", &s->source_x);
    read_float(object, "source_y", &s->source_y);
    read_float(object, "radius", &s->radius);
    read_float(object, "feather", &s->feather);
    read_float(object, "opacity", &s->opacity);
    read_i32(object, "enabled", &s->enabled);
}

// ---- regions ----

static const char *const region_kinds[] = {"linear", "radial", "brush", "subject", "sky", "background"};

/* The ten local adjustments, in written order. */
static const struct {
    const char *key;
    // Byte offset of the adjustment in EDIT_REGION. It must belong to a float, because
    // region_field casts to one without a check.
    size_t offset;
    int always; /* 1: written even when 0 */
} region_adjustments[] = {
    {"exposure", offsetof(EDIT_REGION, exposure), 1},     {"contrast", offsetof(EDIT_REGION, contrast), 1},
    {"saturation", offsetof(EDIT_REGION, saturation), 1}, {"temperature", offsetof(EDIT_REGION, temperature), 1},
    {"tint", offsetof(EDIT_REGION, tint), 1},             {"highlights", offsetof(EDIT_REGION, highlights), 0},
    {"shadows", offsetof(EDIT_REGION, shadows), 0},       {"clarity", offsetof(EDIT_REGION, clarity), 0},
    {"sharpness", offsetof(EDIT_REGION, sharpness), 0},   {"noise", offsetof(EDIT_REGION, noise), 0},
};

// The writer uses the const form and the reader this one, so a single table serves both directions
// and a key cannot differ between them.
static float *region_field(EDIT_REGION *r, size_t offset) { return (float *)((char *)r + offset); }
static const float *region_field(const EDIT_REGION *r, size_t offset)
{
    return (const float *)((const char *)r + offset);
}

static cJSON *region_to_json(const EDIT_REGION *r)
{
    cJSON *object = cJSON_CreateObject();
    if (!object) return NULL;
    /* Sanitised kinds are 0..5; anything else is a brush, as sanitising
     * would make it. */
    int kind = r->kind >= 0 && r->kind <= EDIT_REGION_BACKGROUND ? r->kind : EDIT_REGION_BRUSH;
    add_item(object, "kind", cJSON_CreateString(region_kinds[kind]));
    if (r->enabled == 0) add_number(object, "enabled", 0);
    if (r->invert != 0) add_number(object, "invert", 1);
    // Only the geometry of the region's own kind is stored; what the other fields hold is not
    // carried over a save. The reader needs no such choice: it takes whichever keys are there.
    if (kind == EDIT_REGION_LINEAR) {
        add_number(object, "x0", r->x0);
        add_number(object, "y0", r->y0);
        add_number(object, "x1", r->x1);
        add_number(object, "y1", r->y1);
    } else if (kind == EDIT_REGION_RADIAL) {
        add_number(object, "x0", r->x0);
        add_number(object, "y0", r->y0);
        add_number(object, "rx", r->rx);
        add_number(object, "ry", r->ry);
        add_number(object, "angle", r->angle);
        add_number(object, "feather", r->feather);
    } else {
        add_number(object, "feather", r->feather);
    }
    for (const auto &a : region_adjustments) {
        float v = *region_field(r, a.offset);
        if (a.always || v != 0.0f) add_number(object, a.key, v);
    }
    sidecar_hsl_to_json(object, &r->hsl);
    // The three values go together as soon as either end leaves the full range of 0 to 1: a range
    // of 0 to 0.8 writes all three. On the full range range_smooth is left out, whatever it holds.
    if (r->range_low != 0.0f || r->range_high != 1.0f) {
        add_number(object, "range_low", r->range_low);
        add_number(object, "range_high", r->range_high);
        add_number(object, "range_smooth", r->range_smooth);
    }
    // The presence of the "colour_range" array is itself the on switch in the file; there is no
    // separate flag, and region_from_json sets colour_range_on when it finds three numbers.
    if (r->colour_range_on) {
        add_item(object, "colour_range", float_array(r->colour_range, 3));
        add_number(object, "colour_amount", r->colour_amount);
    }
    if (kind == EDIT_REGION_BRUSH) {
        cJSON *dabs = cJSON_CreateArray();
        int n = edit_bound_count(r->dab_count, EDIT_MAX_DABS);
        for (int i = 0; dabs && i < n; i++) {
            /* The list ends at the first dab that cannot be created. */
            const EDIT_DAB *d = &r->dabs[i];
            // The place in the array is the only name these values have; region_from_json builds
            // its dab in the same order, so the two must change together.
            const float v[4] = {d->x, d->y, d->radius, d->strength};
            cJSON *dab = float_array(v, 4);
            // What has been gathered so far is kept, unlike in float_array: each dab stands by
            // itself, so a shorter stroke still reads correctly.
            if (!dab) break;
            if (!cJSON_AddItemToArray(dabs, dab)) {
                cJSON_Delete(dab);
                break;
            }
        }
        add_item(object, "dabs", dabs);
    }
    return object;
}

/* The kind named by the element's "kind", or -1 when it names none. */
static int region_kind(const cJSON *object)
{
    // The result must tell "no kind" from the first kind, which is 0, hence -1. regions_from_json
    // skips the element in that case.
    const cJSON *k = member(object, "kind");
    if (!cJSON_IsString(k) || !k->valuestring) return -1;
    for (int i = 0; i < 6; i++)
        if (strcmp(k->valuestring, region_kinds[i]) == 0) return i;
    return -1;
}

static void region_from_json(const cJSON *object, int kind, EDIT_REGION *r)
{
    // Sets the defaults for this kind before anything is read, so members the file leaves out,
    // such as an "enabled" that is on, come from here.
    edit_region_init(r, (unsigned int)kind);
    read_i32(object, "enabled", &r->enabled);
    read_i32(object, "invert", &r->invert);
    read_float(object, "x0", &r->x0);
    read_float(object, "y0", &r->y0);
    read_float(object, "x1", &r->x1);
    read_float(object, "y1", &r->y1);
    read_float(object, "rx", &r->rx);
    read_float(object, "ry", &r->ry);
    read_float(object, "angle", &r->angle);
    read_float(object, "feather", &r->feather);
    for (const auto &a : region_adjustments) read_float(object, a.key, region_field(r, a.offset));
    sidecar_hsl_from_json(object, &r->hsl);
    read_float(object, "range_low", &r->range_low);
    read_float(object, "range_high", &r->range_high);
    read_float(object, "range_smooth", &r->range_smooth);
    const cJSON *colour = member(object, "colour_range");
    // The length is tested first, and that makes the two steps along next valid. A range with a
    // missing or non-numeric part is ignored as a whole, since a half-read colour would select
    // something else.
    if (cJSON_IsArray(colour) && cJSON_GetArraySize(colour) == 3 && cJSON_IsNumber(colour->child) &&
        cJSON_IsNumber(colour->child->next) && cJSON_IsNumber(colour->child->next->next)) {
        r->colour_range_on = 1;
        read_float_array(colour, r->colour_range, 3);
    }
    read_float(object, "colour_amount", &r->colour_amount);
    if (kind != EDIT_REGION_BRUSH) return;
    const cJSON *dabs = member(object, "dabs");
    if (!cJSON_IsArray(dabs)) return;
    for (const cJSON *item = dabs->child; item; item = item->next) {
        // A dab needs exactly four elements, so [0.1, 0.2, 0.05] is passed over and the next one
        // is tried. An element that is there but is no number counts as 0.
        if (!cJSON_IsArray(item) || cJSON_GetArraySize(item) != 4) continue;
        float v[4] = {0, 0, 0, 0};
        int i = 0;
        for (const cJSON *n = item->child; n && i < 4; n = n->next, i++)
            item_float(n, &v[i]);
        EDIT_DAB dab = {v[0], v[1], v[2], v[3]};
        // A non-zero result means that the region did not take the dab, and the rest of the list
        // is given up.
        if (edit_region_add_dab(r, &dab) != 0) break;
    }
}

// ---- nested objects ----

static const char *const band_names[8] = {"reds", "oranges", "yellows", "greens",
                                          "aquas", "blues", "purples", "magentas"};
// Indexed by channel for both the levels and the curves, so the order must match both arrays of
// the edit. These names are keys in the file: renaming one hides what earlier files stored under
// it.
static const char *const channel_names[4] = {"rgb", "red", "green", "blue"};

void sidecar_hsl_to_json(cJSON *object, const EDIT_HSL *hsl)
{
    // Used for the whole edit and for a single region alike; the "hsl" key is set here, so it is
    // the same in both.
    if (!object || !hsl || edit_hsl_is_neutral(hsl)) return;
    cJSON *h = cJSON_CreateObject();
    if (!h) return;
    for (int b = 0; b < 8; b++) {
        if (hsl->hue[b] == 0.0f && hsl->saturation[b] == 0.0f && hsl->lightness[b] == 0.0f) continue;
        cJSON *band = cJSON_CreateObject();
        // Running out of memory here costs this one band, and the others are still written.
        if (!band) continue;
        if (hsl->hue[b] != 0.0f) add_number(band, "hue", hsl->hue[b]);
        if (hsl->saturation[b] != 0.0f) add_number(band, "saturation", hsl->saturation[b]);
        if (hsl->lightness[b] != 0.0f) add_number(band, "lightness", hsl->lightness[b]);
        add_item(h, band_names[b], band);
    }
    add_item(object, "hsl", h);
}

void sidecar_hsl_from_json(const cJSON *object, EDIT_HSL *hsl)
{
    if (!hsl) return;
    const cJSON *h = member(object, "hsl");
    // Bands and values the object does not name keep what hsl held, so the caller must pass a
    // record already set to its defaults.
    if (!cJSON_IsObject(h)) return;
    for (int b = 0; b < 8; b++) {
        const cJSON *band = member(h, band_names[b]);
        if (!cJSON_IsObject(band)) continue;
        read_float(band, "hue", &hsl->hue[b]);
        read_float(band, "saturation", &hsl->saturation[b]);
        read_float(band, "lightness", &hsl->lightness[b]);
    }
}

// These must agree with what edit_lens_init sets: an array equal to its identity is left out of
// the file, and the reader gets it back from that initialiser.
static const float lens_distortion_identity[5] = {1, 0, 0, 0, 0};
static const float lens_tca_identity[6] = {1, 1, 0, 0, 0, 0};

static void lens_to_json(cJSON *object, const EDIT_PARAMS *e)
{
    // The profile text lies outside e->lens, so the identity test does not see it; a profile alone
    // is enough for a "lens" object to be written.
    int has_profile = strnlen(e->lens_profile, sizeof(e->lens_profile)) > 0;
    if (edit_lens_is_identity(&e->lens) && !has_profile) return;
    cJSON *lens = cJSON_CreateObject();
    if (!lens) return;
    // The comparison is by bytes, so a -0 differs from 0 and the array is written although nothing
    // is corrected; that costs space, not accuracy.
    if (memcmp(e->lens.distortion, lens_distortion_identity, sizeof(lens_distortion_identity)) != 0)
        add_item(lens, "distortion", float_array(e->lens.distortion, 5));
    if (memcmp(e->lens.tca, lens_tca_identity, sizeof(lens_tca_identity)) != 0)
        add_item(lens, "tca", float_array(e->lens.tca, 6));
    if (any_non_zero(e->lens.vignetting, 3)) add_item(lens, "vignetting", float_array(e->lens.vignetting, 3));
    add_text(lens, "profile", e->lens_profile, sizeof(e->lens_profile));
    add_item(object, "lens", lens);
}

static void lens_from_json(const cJSON *object, EDIT_PARAMS *e)
{
    const cJSON *lens = member(object, "lens");
    if (!cJSON_IsObject(lens)) return;
    // Starts from the identity once a "lens" object is found, so values left from before do not
    // mix with the stored ones. The profile is not part of this record and changes only when the
    // object holds that text.
    edit_lens_init(&e->lens);
    read_floats(lens, "distortion", e->lens.distortion, 5);
    read_floats(lens, "tca", e->lens.tca, 6);
    read_floats(lens, "vignetting", e->lens.vignetting, 3);
    read_text(lens, "profile", e->lens_profile, sizeof(e->lens_profile));
}

/* The five values of a levels record, in written order. */
static const struct {
    const char *key;
    // A pointer to the member rather than a byte offset, so the compiler checks that each entry is
    // a float of EDIT_LEVELS.
    float EDIT_LEVELS::*field;
} level_values[5] = {
    {"in_black", &EDIT_LEVELS::in_black},   {"in_white_cut", &EDIT_LEVELS::in_white_cut},
    {"midtones", &EDIT_LEVELS::midtones},   {"out_black", &EDIT_LEVELS::out_black},
    {"out_white_cut", &EDIT_LEVELS::out_white_cut},
};

static void levels_to_json(cJSON *object, const EDIT_PARAMS *e)
{
    cJSON *levels = NULL;
    for (int c = 0; c < 4; c++) {
        const EDIT_LEVELS *lv = &e->levels[c];
        if (edit_levels_is_neutral(lv)) continue;
        // The object is made at the first channel that needs it. When all four are neutral it
        // stays NULL and add_item writes no "levels" key.
        if (!levels && !(levels = cJSON_CreateObject())) return;
        cJSON *record = cJSON_CreateObject();
        if (!record) continue;
        // A channel that differs in one value still writes all five, so its record can be read
        // without knowing the defaults.
        for (const auto &v : level_values) add_number(record, v.key, lv->*v.field);
        add_item(levels, channel_names[c], record);
    }
    add_item(object, "levels", levels);
}

static void levels_from_json(const cJSON *object, EDIT_PARAMS *e)
{
    const cJSON *levels = member(object, "levels");
    if (!cJSON_IsObject(levels)) return;
    for (int c = 0; c < 4; c++) {
        const cJSON *record = member(levels, channel_names[c]);
        if (!cJSON_IsObject(record)) continue;
        // The .* operator binds less tightly than the dot, so v.field is fetched first and then
        // applied to the levels of channel c.
        for (const auto &v : level_values) read_float(record, v.key, &(e->levels[c].*v.field));
    }
}

static void curves_to_json(cJSON *object, const EDIT_PARAMS *e)
{
    cJSON *curves = NULL;
    for (int c = 0; c < 4; c++) {
        const EDIT_CURVE *cv = &e->curves[c];
        if (cv->count == 0) continue;
        if (!curves && !(curves = cJSON_CreateObject())) return;
        cJSON *points = cJSON_CreateArray();
        int n = edit_bound_count(cv->count, EDIT_MAX_CURVE_POINTS);
        for (int i = 0; points && i < n; i++) {
            const float xy[2] = {cv->x[i], cv->y[i]};
            cJSON *point = float_array(xy, 2);
            // One missing point would change the shape of the curve, so the whole channel is
            // dropped rather than written with a gap.
            if (!point || !cJSON_AddItemToArray(points, point)) {
                cJSON_Delete(point);
                cJSON_Delete(points);
                points = NULL;
            }
        }
        add_item(curves, channel_names[c], points);
    }
    add_item(object, "curves", curves);
}

static void curves_from_json(const cJSON *object, EDIT_PARAMS *e)
{
    const cJSON *curves = member(object, "curves");
    if (!cJSON_IsObject(curves)) return;
    /* Every curve is emptied, also those whose key is missing. */
    memset(e->curves, 0, sizeof(e->curves));
    for (int c = 0; c < 4; c++) {
        const cJSON *points = member(curves, channel_names[c]);
        if (!cJSON_IsArray(points)) continue;
        EDIT_CURVE *cv = &e->curves[c];
        for (const cJSON *p = points->child; p && cv->count < EDIT_MAX_CURVE_POINTS; p = p->next) {
            // The order of the tests matters: an empty point has no child, and the number test
            // stops there before its next is followed. Elements after the second are ignored. A
            // bad point takes no place, so [[0,0], ["a",1], [1,1]] gives two points.
            if (!cJSON_IsArray(p) || !cJSON_IsNumber(p->child) || !p->child->next || !cJSON_IsNumber(p->child->next))
                continue;
            item_float(p->child, &cv->x[cv->count]);
            item_float(p->child->next, &cv->y[cv->count]);
            cv->count++;
        }
    }
}

static void crop_to_json(cJSON *object, const EDIT_CROP *crop)
{
    // Written as a negated test so that a NaN size counts as no crop too, just like a width or
    // height of 0.
    if (!(crop->w > 0.0f && crop->h > 0.0f)) return;
    cJSON *c = cJSON_CreateObject();
    if (!c) return;
    add_number(c, "x", crop->x);
    add_number(c, "y", crop->y);
    add_number(c, "w", crop->w);
    add_number(c, "h", crop->h);
    add_item(object, "crop", c);
}

static void crop_from_json(const cJSON *object, EDIT_CROP *crop)
{
    const cJSON *c = member(object, "crop");
    if (!cJSON_IsObject(c)) return;
    read_float(c, "x", &crop->x);
    read_float(c, "y", &crop->y);
    read_float(c, "w", &crop->w);
    read_float(c, "h", &crop->h);
}

/* Colour balance wheels; the grading values have members of their own, so
 * the object may be empty. */
static void balance_to_json(cJSON *object, const EDIT_PARAMS *e)
{
    // The neutral test takes the whole edit, not just the two wheels, so it can let through an
    // edit whose wheels are both zero; the tests below then leave the object empty.
    if (edit_balance_is_neutral(e)) return;
    cJSON *b = cJSON_CreateObject();
    if (!b) return;
    if (any_non_zero(e->balance_warm, 3)) add_item(b, "warm", float_array(e->balance_warm, 3));
    if (any_non_zero(e->balance_tint, 3)) add_item(b, "tint", float_array(e->balance_tint, 3));
    add_item(object, "balance", b);
}

static void balance_from_json(const cJSON *object, EDIT_PARAMS *e)
{
    const cJSON *b = member(object, "balance");
    if (!cJSON_IsObject(b)) return;
    read_floats(b, "warm", e->balance_warm, 3);
    read_floats(b, "tint", e->balance_tint, 3);
}

// ---- the edit ----

/* The members, in written order. */
enum MEMBER_KIND {
    M_FLOAT,   /* f32, written when non-zero */
    M_FLOATS,  /* f32[n], written whole when any is non-zero */
    M_INT,     /* i32, written when non-zero */
    M_UINT,    /* u32 bit set, written when non-zero */
    M_TEXT,    /* char[n], written when not empty */
    // From here on each kind has functions of its own that reach the fields by name and ignore the
    // offset. Plug-ins, layers and regions still take their key from the table; the others have it
    // written in their functions, so changing it in the table alone would not change the file.
    M_HSL,
    M_CROP,
    M_BALANCE,
    M_LENS,
    M_PLUGINS,
    M_LAYERS,
    M_REGIONS,
    M_LEVELS,
    M_CURVES,
};

struct MEMBER {
    const char *key;
    MEMBER_KIND kind;
    // Byte offset in EDIT_PARAMS for the plain kinds, 0 and unused for the others. The kind must
    // match the field's real type, since the offset is cast to it without a check.
    size_t offset;
    size_t size; /* bytes of the field (M_FLOATS, M_TEXT) */
};

// The field's name is also its key in the file, so renaming a field of EDIT_PARAMS changes the
// format: values stored under the old name would no longer be found.
#define MF(name) {#name, M_FLOAT, offsetof(EDIT_PARAMS, name), 0}
#define MA(name) {#name, M_FLOATS, offsetof(EDIT_PARAMS, name), sizeof(EDIT_PARAMS::name)}
#define MI(name) {#name, M_INT, offsetof(EDIT_PARAMS, name), 0}
#define MU(name) {#name, M_UINT, offsetof(EDIT_PARAMS, name), 0}
#define MT(name) {#name, M_TEXT, offsetof(EDIT_PARAMS, name), sizeof(EDIT_PARAMS::name)}
#define MX(key, kind) {key, kind, 0, 0}

// Writer and reader both walk this table, so a new plain field needs one line here and nothing
// else in this module's JSON code. Its place decides where the member appears in the file.
static const MEMBER members[] = {
    MF(temperature),
    MF(tint),
    MF(saturation),
    MF(exposure),
    MF(black_point),
    MF(fill_light),
    MF(highlight_recovery),
    MF(shadow_darken),
    MF(highlight_boost),
    MF(whites),
    MA(toneeq),
    MA(wavelet_gain),
    MA(wavelet_denoise),
    MF(stretch_gradient),
    MF(stretch_amount),
    MA(stretch_black),
    MI(highlight_mode),
    MI(tone_mapper),
    MF(tone_contrast),
    MF(tone_white),
    MF(tone_black),
    MF(contrast),
    MF(sharpen_amount),
    MF(sharpen_radius),
    MF(sharpen_threshold),
    MF(clarity),
    MF(vibrance),
    MX("hsl", M_HSL),
    MF(smooth_amount),
    MF(smooth_radius),
    MF(noise_luminance),
    MT(denoise_model),
    MF(denoise_keep),
    MF(noise_chroma),
    MF(noise_impulse),
    MF(noise_banding),
    MF(distortion),
    MF(vignetting),
    MF(ca_red),
    MF(ca_blue),
    MF(defringe_purple),
    MF(defringe_green),
    MF(defringe_core),
    MI(lens_auto),
    MU(auto_mode),
    MU(auto_pending),
    MT(dcp_profile),
    MI(dcp_no_look),
    MI(dcp_tone_curve),
    MI(rotation),
    MI(flip_horizontal),
    MI(flip_vertical),
    MF(straighten),
    MF(perspective_vertical),
    MF(perspective_horizontal),
    MX("crop", M_CROP),
    MX("balance", M_BALANCE),
    MA(grade_lum),
    MF(grade_warm),
    MF(grade_tint),
    MF(grade_balance),
    MF(grade_blend),
    MA(mixer),
    MX("lens", M_LENS),
    MX("plugins", M_PLUGINS),
    MX("layers", M_LAYERS),
    MX("regions", M_REGIONS),
    MX("levels", M_LEVELS),
    MX("curves", M_CURVES),
};

#undef MF
#undef MA
#undef MI
#undef MU
#undef MT
#undef MX

/* An array of the first n records, each made by make; the array ends at
 * the first record that cannot be made. */
template <typename T>
static void add_records(cJSON *object, const char *key, const T *records, int n, cJSON *(*make)(const T *))
{
    // No records means no key. Should the very first record fail to be made, an empty array is
    // written instead.
    if (n <= 0) return;
    cJSON *array = cJSON_CreateArray();
    if (!array) return;
    for (int i = 0; i < n; i++) {
        cJSON *item = make(&records[i]);
        // Stopping here keeps the records before it in order and under their old indices; skipping
        // one would move the later ones up.
        if (!item) break;
        if (!cJSON_AddItemToArray(array, item)) {
            cJSON_Delete(item);
            break;
        }
    }
    add_item(object, key, array);
}

static void member_to_json(cJSON *object, const MEMBER *m, const EDIT_PARAMS *e)
{
    // For the kinds without an offset this is just the start of the edit and is not used.
    const char *field = (const char *)e + m->offset;
    switch (m->kind) {
    case M_FLOAT: {
        float v;
        memcpy(&v, field, sizeof(v));
        // Leaving out 0 suits only a field whose default is 0, because a missing member reads back
        // as the default. A field with another default would lose a 0 set by the user.
        if (v != 0.0f) add_number(object, m->key, v);
        break;
    }
    case M_FLOATS: {
        // The element count comes from the field's own size: 12 bytes make 3 floats. Enlarging the
        // array in EDIT_PARAMS therefore changes both directions at once.
        int n = (int)(m->size / sizeof(float));
        if (any_non_zero((const float *)field, n)) add_item(object, m->key, float_array((const float *)field, n));
        break;
    }
    case M_INT: {
        int32_t v;
        memcpy(&v, field, sizeof(v));
        // A double holds every 32-bit integer exactly, signed or not, so nothing is rounded on the
        // way through JSON.
        if (v != 0) add_number(object, m->key, v);
        break;
    }
    case M_UINT: {
        uint32_t v;
        memcpy(&v, field, sizeof(v));
        if (v != 0) add_number(object, m->key, v);
        break;
    }
    case M_TEXT: add_text(object, m->key, field, m->size); break;
    case M_HSL: sidecar_hsl_to_json(object, &e->hsl); break;
    case M_CROP: crop_to_json(object, &e->crop); break;
    case M_BALANCE: balance_to_json(object, e); break;
    case M_LENS: lens_to_json(object, e); break;
    case M_PLUGINS:
        add_records(object, m->key, e->plugins, edit_bound_count(e->plugin_count, EDIT_MAX_PLUGINS),
                    sidecar_plugin_to_json);
        break;
    case M_LAYERS:
        // The layers are bounded by EDIT_MAX_SPOTS here and in layers_from_json; the two must use
        // the same limit, or a saved list would be cut when read.
        add_records(object, m->key, e->layers, edit_bound_count(e->layer_count, EDIT_MAX_SPOTS), spot_to_json);
        break;
    case M_REGIONS:
        add_records(object, m->key, e->regions, edit_bound_count(e->region_count, EDIT_MAX_REGIONS), region_to_json);
        break;
    case M_LEVELS: levels_to_json(object, e); break;
    case M_CURVES: curves_to_json(object, e); break;
    }
}

void sidecar_edit_to_json(cJSON *object, const EDIT_PARAMS *edit)
{
    if (!object || !edit) return;
    for (const MEMBER &m : members) member_to_json(object, &m, edit);
}

static void plugins_from_json(const cJSON *array, EDIT_PARAMS *e)
{
    if (!cJSON_IsArray(array)) return;
    // The count is used as an index below, so a negative one must not get through. Records are
    // added after those already there; an edit that was not reset first would gather both lists.
    if (e->plugin_count < 0) e->plugin_count = 0;
    for (const cJSON *item = array->child; item && e->plugin_count < EDIT_MAX_PLUGINS; item = item->next)
        if (sidecar_plugin_from_json(item, &e->plugins[e->plugin_count]) == 0) e->plugin_count++;
}

static void layers_from_json(const cJSON *array, EDIT_PARAMS *e)
{
    if (!cJSON_IsArray(array)) return;
    if (e->layer_count < 0) e->layer_count = 0;
    for (const cJSON *item = array->child; item && e->layer_count < EDIT_MAX_SPOTS; item = item->next) {
        // Elements that are no objects are skipped without using up a place, so the limit counts
        // layers and not array elements.
        if (!cJSON_IsObject(item)) continue;
        spot_from_json(item, &e->layers[e->layer_count++]);
    }
}

static void regions_from_json(const cJSON *array, EDIT_PARAMS *e)
{
    if (!cJSON_IsArray(array)) return;
    if (e->region_count < 0) e->region_count = 0;
    for (const cJSON *item = array->child; item && e->region_count < EDIT_MAX_REGIONS; item = item->next) {
        if (!cJSON_IsObject(item)) continue;
        // The kind is settled before region_count moves, so an element with an unknown kind leaves
        // no half-filled region behind.
        int kind = region_kind(item);
        if (kind < 0) continue; /* takes no place */
        region_from_json(item, kind, &e->regions[e->region_count++]);
    }
}

static void member_from_json(const cJSON *object, const MEMBER *m, EDIT_PARAMS *e)
{
    char *field = (char *)e + m->offset;
    switch (m->kind) {
    // The reader writes straight into the field and touches nothing when the member is missing or
    // has the wrong type.
    case M_FLOAT: read_float(object, m->key, (float *)field); break;
    case M_FLOATS: read_floats(object, m->key, (float *)field, (int)(m->size / sizeof(float))); break;
    case M_INT: read_i32(object, m->key, (int32_t *)field); break;
    case M_UINT: read_u32(object, m->key, (uint32_t *)field); break;
    case M_TEXT: read_text(object, m->key, field, m->size); break;
    case M_HSL: sidecar_hsl_from_json(object, &e->hsl); break;
    case M_CROP: crop_from_json(object, &e->crop); break;
    case M_BALANCE: balance_from_json(object, e); break;
    case M_LENS: lens_from_json(object, e); break;
    case M_PLUGINS: plugins_from_json(member(object, m->key), e); break;
    case M_LAYERS: layers_from_json(member(object, m->key), e); break;
    case M_REGIONS: regions_from_json(member(object, m->key), e); break;
    case M_LEVELS: levels_from_json(object, e); break;
    case M_CURVES: curves_from_json(object, e); break;
    }
}

void sidecar_edit_from_json(const cJSON *object, EDIT_PARAMS *edit)
{
    // The edit must hold its defaults beforehand, as the writer leaves those out of the file and
    // nothing here restores them. parse_root shows the full order: outputs initialised by its
    // caller, then this read, then edit_params_sanitise.
    if (!cJSON_IsObject(object) || !edit) return;
    for (const MEMBER &m : members) member_from_json(object, &m, edit);
}
