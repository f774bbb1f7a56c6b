/* edit_subrecords: the operations on the parts of an EDIT_PARAMS.
 *
 * Sections: plug-in slots, spots, regions and dabs, lens, neutral tests,
 * curves, levels and mixer, default-meaning accessors.
 *
 * Records handed in need not be sanitised: every loop over a count is
 * bounded by its array's capacity as well, and a refused operation leaves
 * the record as it was. curve and levels evaluation run for every entry of
 * the pipeline's lookup tables, so they allocate nothing. */
#include "edit_params.h"
#include "edit_int.h"

#include <cmath>
#include <cstring>

// ---- plug-in slots ----

static int valid_id(const char *id) { return id && id[0] != '\0'; }

/* Exact comparison; the slot's id may be unterminated in a raw record. */
static int slot_has_id(const EDIT_PLUGIN_SLOT *slot, const char *id)
{
    // Testing the lengths first keeps memcmp inside both strings and makes a mere prefix fail:
    // "grain" does not match a slot holding "grain2".
    size_t n = strnlen(slot->id, sizeof(slot->id));
    return strlen(id) == n && memcmp(slot->id, id, n) == 0;
}

// Bounds the count for reading only; the stored plugin_count is left as it is, so callers must
// loop to this value and not to the field.
static int plugins_in_use(const EDIT_PARAMS *edit)
{
    return edit_bound_count(edit->plugin_count, EDIT_MAX_PLUGINS);
}

// n counts from 0 among the slots with this id, while the result is a position in the whole
// plugins array, or -1 when there are not that many.
int edit_plugin_find_nth(const EDIT_PARAMS *edit, const char *id, int n)
{
    if (!edit || !valid_id(id) || n < 0) return -1;
    int used = plugins_in_use(edit);
    for (int i = 0; i < used; i++) {
        // The && lowers n on a matching slot alone. With ids A, B, A and n = 1, slot 0 takes n to
        // 0, slot 1 leaves it, and slot 2 matches with n at 0, so 2 is returned.
        if (slot_has_id(&edit->plugins[i], id) && n-- == 0) return i;
    }
    return -1;
}

int edit_plugin_find(const EDIT_PARAMS *edit, const char *id)
{
    return edit_plugin_find_nth(edit, id, 0);
}

int edit_plugin_count(const EDIT_PARAMS *edit, const char *id)
{
    if (!edit || !valid_id(id)) return 0;
    int used = plugins_in_use(edit), count = 0;
    for (int i = 0; i < used; i++) count += slot_has_id(&edit->plugins[i], id);
    return count;
}

/* Appends a zeroed slot carrying id (cut to 31 bytes); -1 when full. A
 * count above the capacity counts as full, a negative one as 0. */
static int plugin_append(EDIT_PARAMS *edit, const char *id)
{
    if (edit->plugin_count >= EDIT_MAX_PLUGINS) return -1;
    // A negative count must become 0 before it serves as the index of the new slot.
    if (edit->plugin_count < 0) edit->plugin_count = 0;
    int index = edit->plugin_count;
    EDIT_PLUGIN_SLOT *slot = &edit->plugins[index];
    memset(slot, 0, sizeof(*slot));
    // At most one byte less than the array is copied into the zeroed slot, so the stored id always
    // ends in a zero.
    size_t len = strnlen(id, sizeof(slot->id) - 1);
    memcpy(slot->id, id, len);
    edit->plugin_count = index + 1;
    return index;
}

// An id that is already there gives back its first slot unchanged; a second instance of the same
// plug-in comes only from edit_plugin_ensure_nth.
int edit_plugin_add(EDIT_PARAMS *edit, const char *id)
{
    if (!edit || !valid_id(id)) return -1;
    int found = edit_plugin_find(edit, id);
    if (found >= 0) return found;
    return plugin_append(edit, id);
}

// Appends until n + 1 slots carry id, then looks up the nth. With one instance present and n = 2,
// two zeroed slots are added. New slots go at the end, so indices already held stay valid.
int edit_plugin_ensure_nth(EDIT_PARAMS *edit, const char *id, int n)
{
    if (!edit || !valid_id(id) || n < 0) return -1;
    int have = edit_plugin_count(edit, id);
    while (have < n + 1) {
        if (plugin_append(edit, id) < 0) return -1;
        have++;
    }
    return edit_plugin_find_nth(edit, id, n);
}

// Keeps the order of the remaining slots, so each slot behind the removed one moves down by one
// and an index a caller holds to it is out of date.
int edit_plugin_remove(EDIT_PARAMS *edit, int index)
{
    if (!edit) return 0;
    int used = plugins_in_use(edit);
    if (index < 0 || index >= used) return 0;
    // The ranges overlap, hence memmove. With 4 slots in use and index 1, slots 2 and 3 move to 1
    // and 2; for the last slot the length is 0 and nothing moves.
    memmove(&edit->plugins[index], &edit->plugins[index + 1],
            sizeof(EDIT_PLUGIN_SLOT) * (size_t)(used - index - 1));
    // The vacated slot is cleared so that no stale copy of the last plug-in stays behind the
    // count.
    memset(&edit->plugins[used - 1], 0, sizeof(EDIT_PLUGIN_SLOT));
    edit->plugin_count = used - 1;
    return 1;
}

// ---- spots ----

void edit_spot_init(EDIT_SPOT *spot, unsigned int kind)
{
    if (!spot) return;
    memset(spot, 0, sizeof(*spot));
    // kind is unsigned, so a negative number passed in wraps to a huge one and falls back to the
    // plain spot through the same single test.
    spot->kind = kind <= EDIT_SPOT_REDEYE ? (int32_t)kind : EDIT_SPOT_SPOT;
    spot->enabled = 1;
    spot->radius = 0.05f;
    spot->feather = 0.5f;
    spot->opacity = 1.0f;
}

int edit_spot_add(EDIT_PARAMS *edit, const EDIT_SPOT *spot)
{
    if (!edit || !spot) return -1;
    if (edit->layer_count >= EDIT_MAX_SPOTS) return -1;
    if (edit->layer_count < 0) edit->layer_count = 0;
    int index = edit->layer_count;
    edit->layers[index] = *spot;
    edit->layer_count = index + 1;
    // This pass takes the whole record, where edit_region_add treats its new region alone. The
    // count is raised before it, so the new spot already counts as in use.
    edit_params_sanitise(edit);
    return index;
}

// Later spots move down by one, as in edit_plugin_remove, so indices above the removed one change.
int edit_spot_remove(EDIT_PARAMS *edit, int index)
{
    if (!edit) return 0;
    int used = edit_bound_count(edit->layer_count, EDIT_MAX_SPOTS);
    if (index < 0 || index >= used) return 0;
    memmove(&edit->layers[index], &edit->layers[index + 1], sizeof(EDIT_SPOT) * (size_t)(used - index - 1));
    memset(&edit->layers[used - 1], 0, sizeof(EDIT_SPOT));
    edit->layer_count = used - 1;
    return 1;
}

// ---- regions and dabs ----

void edit_region_init(EDIT_REGION *region, unsigned int kind)
{
    if (!region) return;
    memset(region, 0, sizeof(*region));
    region->kind = kind <= EDIT_REGION_BACKGROUND ? (int32_t)kind : EDIT_REGION_BRUSH;
    if (region->kind == EDIT_REGION_RADIAL) {
        // A radial region uses a centre and two radii; x1 and y1 stay 0 from the memset. The other
        // kinds use the two end points and leave the radii 0.
        region->x0 = 0.5f;
        region->y0 = 0.5f;
        region->rx = 0.5f;
        region->ry = 0.35f;
    } else {
        /* From the top edge's middle down to the centre. */
        region->x0 = 0.5f;
        region->y0 = 0.0f;
        region->x1 = 0.5f;
        region->y1 = 0.5f;
    }
    region->enabled = 1;
    region->feather = 0.5f;
    // The range starts out spanning 0 to 1 in full.
    region->range_low = 0.0f;
    region->range_high = 1.0f;
    region->range_smooth = 0.5f;
    region->colour_amount = 0.5f;
}

int edit_region_add(EDIT_PARAMS *edit, const EDIT_REGION *region)
{
    if (!edit || !region) return -1;
    if (edit->region_count >= EDIT_MAX_REGIONS) return -1;
    if (edit->region_count < 0) edit->region_count = 0;
    int index = edit->region_count;
    edit->regions[index] = *region;
    // The stored copy is sanitised, not the caller's region, which is only read.
    edit_region_sanitise(&edit->regions[index]);
    edit->region_count = index + 1;
    return index;
}

int edit_region_remove(EDIT_PARAMS *edit, int index)
{
    if (!edit) return 0;
    int used = edit_bound_count(edit->region_count, EDIT_MAX_REGIONS);
    if (index < 0 || index >= used) return 0;
    memmove(&edit->regions[index], &edit->regions[index + 1],
            sizeof(EDIT_REGION) * (size_t)(used - index - 1));
    memset(&edit->regions[used - 1], 0, sizeof(EDIT_REGION));
    edit->region_count = used - 1;
    return 1;
}

// Success is 0, not the index of the new dab as in the other add functions. A region that is not a
// brush takes no dabs.
int edit_region_add_dab(EDIT_REGION *region, const EDIT_DAB *dab)
{
    if (!region || !dab || region->kind != EDIT_REGION_BRUSH) return -1;
    if (region->dab_count >= EDIT_MAX_DABS) return -1;
    if (region->dab_count < 0) region->dab_count = 0;
    EDIT_DAB *d = &region->dabs[region->dab_count];
    // Out-of-range values are pulled in, not refused: x = 2.7 is stored as 2. The limits of -1 and
    // 2 let a dab's centre lie up to one image size outside the picture, whose own coordinates run
    // from 0 to 1.
    d->x = edit_clampf(dab->x, -1.0f, 2.0f);
    d->y = edit_clampf(dab->y, -1.0f, 2.0f);
    d->radius = edit_clampf(dab->radius, 0.0f, 2.0f);
    d->strength = edit_clampf(dab->strength, -1.0f, 1.0f);
    region->dab_count++;
    return 0;
}

int edit_region_is_neutral(const EDIT_REGION *r)
{
    if (!r || !r->enabled) return 1;
    // Every adjustment a region can make has to be in this list or in the hsl test below; a field
    // left out would let a region that uses only that field pass as neutral.
    const float adjust[] = {r->exposure, r->contrast, r->saturation, r->temperature, r->tint,
                            r->highlights, r->shadows, r->clarity, r->sharpness, r->noise};
    int all_zero = 1;
    // The comparison binds tighter than &=, so one value that is not 0 clears the flag for good; a
    // value that is not a number clears it too.
    for (float a : adjust) all_zero &= a == 0.0f;
    if (all_zero && edit_hsl_is_neutral(&r->hsl)) return 1;
    /* An inverted empty brush covers the whole image. */
    if (r->kind == EDIT_REGION_BRUSH && r->dab_count <= 0 && !r->invert) return 1;
    return 0;
}

// ---- lens ----

void edit_lens_init(EDIT_LENS *lens)
{
    if (!lens) return;
    memset(lens, 0, sizeof(*lens));
    // The leading distortion factor and the first two tca entries are scales, so 1 leaves the
    // image alone, while the remaining coefficients do so at 0.
    lens->distortion[0] = 1.0f;
    lens->tca[0] = 1.0f;
    lens->tca[1] = 1.0f;
}

// Both a zeroed record and one from edit_lens_init pass as identity, because the scale entries are
// accepted at 0 as well as at 1.
int edit_lens_is_identity(const EDIT_LENS *lens)
{
    if (!lens) return 1;
    for (float v : lens->vignetting)
        if (v != 0.0f) return 0;
    if (lens->distortion[0] != 0.0f && lens->distortion[0] != 1.0f) return 0;
    for (int i = 1; i < 5; i++)
        if (lens->distortion[i] != 0.0f) return 0;
    for (int i = 0; i < 2; i++)
        if (lens->tca[i] != 0.0f && lens->tca[i] != 1.0f) return 0;
    for (int i = 2; i < 6; i++)
        if (lens->tca[i] != 0.0f) return 0;
    return 1;
}

// ---- neutral tests ----

static int all_zero(const float *v, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (v[i] != 0.0f) return 0;
    return 1;
}

int edit_hsl_is_neutral(const EDIT_HSL *hsl)
{
    if (!hsl) return 1;
    return all_zero(hsl->hue, 8) && all_zero(hsl->saturation, 8) && all_zero(hsl->lightness, 8);
}

int edit_levels_is_neutral(const EDIT_LEVELS *lv)
{
    if (!lv) return 1;
    return lv->in_black == 0.0f && lv->in_white_cut == 0.0f && lv->midtones == 0.0f &&
           lv->out_black == 0.0f && lv->out_white_cut == 0.0f;
}

int edit_mixer_is_neutral(const EDIT_PARAMS *edit)
{
    if (!edit) return 1;
    return all_zero(edit->mixer, 6);
}

int edit_balance_is_neutral(const EDIT_PARAMS *e)
{
    if (!e) return 1;
    return all_zero(e->balance_warm, 3) && all_zero(e->balance_tint, 3) && all_zero(e->grade_lum, 4) &&
           e->grade_warm == 0.0f && e->grade_tint == 0.0f && e->grade_balance == 0.0f &&
           e->grade_blend == 0.0f;
}

// ---- curves ----

int edit_curve_is_identity(const EDIT_CURVE *curve)
{
    if (!curve) return 1;
    int n = edit_bound_count(curve->count, EDIT_MAX_CURVE_POINTS);
    for (int i = 0; i < n; i++) {
        // Written as a negated <= so that a coordinate that is not a number counts as a change. A
        // point at 0.5, 0.50005 still lies on the diagonal; an empty curve has no point to fail
        // and is the identity.
        if (!(fabsf(curve->x[i] - curve->y[i]) <= 1e-4f)) return 0;
    }
    return 1;
}

static int near_x(float a, float b) { return fabs((double)a - (double)b) < 1e-6; }

// A point already within 1e-6 of x only gets the new y, which works on a full curve too; otherwise
// the point is appended and sorted in. Returns its index, or -1 when there is no room.
int edit_curve_set_point(EDIT_CURVE *curve, float x, float y)
{
    if (!curve) return -1;
    x = edit_clampf(x, 0.0f, 1.0f);
    y = edit_clampf(y, 0.0f, 1.0f);
    int n = edit_bound_count(curve->count, EDIT_MAX_CURVE_POINTS);
    for (int i = 0; i < n; i++) {
        if (near_x(curve->x[i], x)) {
            curve->y[i] = y;
            return i;
        }
    }
    if (n >= EDIT_MAX_CURVE_POINTS) return -1;
    curve->x[n] = x;
    curve->y[n] = y;
    curve->count = n + 1;
    edit_curve_sort(curve);
    // Sorting can move the new point, so its index is looked up again. Added to points at 0 and 1,
    // a point at 0.5 is stored as index 2 and found as index 1.
    for (int i = 0; i < curve->count; i++) {
        if (near_x(curve->x[i], x)) return i;
    }
    return curve->count - 1;
}

int edit_curve_remove_point(EDIT_CURVE *curve, int index)
{
    if (!curve) return 0;
    int n = edit_bound_count(curve->count, EDIT_MAX_CURVE_POINTS);
    if (index < 0 || index >= n) return 0;
    for (int i = index; i < n - 1; i++) {
        curve->x[i] = curve->x[i + 1];
        curve->y[i] = curve->y[i + 1];
    }
    curve->x[n - 1] = 0.0f;
    curve->y[n - 1] = 0.0f;
    curve->count = n - 1;
    return 1;
}

/* Slope of the segment from point i to point i + 1; fallback when the two
 * points share an x (only in an unsanitised curve). */
static float segment_slope(const EDIT_CURVE *c, int i, float fallback)
{
    float h = c->x[i + 1] - c->x[i];
    // The negated test also sends a width that is negative or not a number to the fallback.
    if (!(h > 1e-9f)) return fallback;
    return (c->y[i + 1] - c->y[i]) / h;
}

// Finds the segment around v and evaluates a monotone cubic there; the points must be in rising x
// order. An empty curve returns v clamped to 0..1.
float edit_curve_eval(const EDIT_CURVE *curve, float v)
{
    if (!curve) return v;
    v = edit_clampf(v, 0.0f, 1.0f);
    int n = edit_bound_count(curve->count, EDIT_MAX_CURVE_POINTS);
    if (n == 0) return v;

    float result;
    // Left of the first point and right of the last the curve is flat at that point's y; a single
    // point therefore gives a constant.
    if (n == 1 || v <= curve->x[0]) {
        result = curve->y[0];
    } else if (v >= curve->x[n - 1]) {
        result = curve->y[n - 1];
    } else {
        // k becomes the right end of the segment and stays within 1..n - 1. With x at 0, 0.25,
        // 0.5, 1 and v = 0.3 it stops at 2, the segment from 0.25 to 0.5.
        int k = 1;
        while (k < n - 1 && curve->x[k] < v) k++;
        float x0 = curve->x[k - 1], y0 = curve->y[k - 1];
        float x1 = curve->x[k], y1 = curve->y[k];
        float h = x1 - x0;
        if (h <= 1e-9f) {
            result = y0;
        } else {
            float d = (y1 - y0) / h;
            // An end segment has no neighbour on one side; using its own slope d there makes that
            // tangent equal to the secant.
            float dp = k >= 2 ? segment_slope(curve, k - 2, d) : d;
            float dn = k + 1 < n ? segment_slope(curve, k, d) : d;
            float t0 = 0.0f, t1 = 0.0f;
            // A flat segment keeps both tangents at 0, which also keeps d from being a zero
            // divisor in the ratios below.
            if (fabsf(d) > 1e-9f) {
                /* Fritsch-Carlson: zero tangent at a local extremum, and no
                 * tangent steeper than three times the secant, so the
                 * segment stays monotone. */
                if (dp * d > 0.0f) t0 = (dp + d) * 0.5f;
                if (dn * d > 0.0f) t1 = (d + dn) * 0.5f;
                // The ratio to d works for rising and falling segments alike. With d = 1 and a
                // neighbour slope of 9 the mean is 5 and is cut to 3.
                if (t0 / d > 3.0f) t0 = 3.0f * d;
                if (t1 / d > 3.0f) t1 = 3.0f * d;
            }
            /* The cubic Hermite form h00 y0 + h10 h t0 + h01 y1 + h11 h t1,
             * written with h00 = 1 - h01 so that a flat segment (y0 = y1,
             * tangents 0) gives exactly y0. */
            float s = (v - x0) / h;
            float s2 = s * s, s3 = s2 * s;
            float h01 = 3.0f * s2 - 2.0f * s3;
            float h10 = s3 - 2.0f * s2 + s;
            float h11 = s3 - s2;
            result = y0 + (y1 - y0) * h01 + h * (h10 * t0 + h11 * t1);
        }
    }
    return edit_clampf(result, 0.0f, 1.0f);
}

// ---- levels and mixer ----

float edit_levels_apply(const EDIT_LEVELS *levels, float v)
{
    // Neutral levels return v untouched, even outside 0..1; with any other setting the input
    // position is clamped before the output range is applied.
    if (!levels || edit_levels_is_neutral(levels)) return v;
    float b = levels->in_black, c = levels->in_white_cut, g = levels->midtones;
    float ob = levels->out_black, oc = levels->out_white_cut;

    float e;
    // The width left between the two input cuts: b = 0.1 and c = 0.1 give 0.8, so v = 0.5 lands at
    // t = 0.5.
    float w = (b == 0.0f && c == 0.0f) ? 1.0f : (1.0f - c) - b;
    if ((b != 0.0f || c != 0.0f) && w <= 1e-4f) {
        /* An input range this narrow is a hard step. */
        e = v >= 1.0f - c ? 1.0f : 0.0f;
    } else {
        float t = (v - b) / w;
        // The first test is negated so that a t that is not a number gives 0.
        e = !(t > 0.0f) ? 0.0f : (t < 1.0f ? t : 1.0f);
        // The exponent is 2 to the power -g, so positive midtones brighten: g = 1 turns 0.25 into
        // 0.5, g = -1 turns it into 0.0625. The ends 0 and 1 stay put.
        if (g != 0.0f && e < 1.0f) e = (float)pow((double)e, pow(2.0, -(double)g));
    }
    // Maps 0..1 onto the output range: with ob = 0.2 and oc = 0.1, 0 becomes 0.2 and 1 becomes
    // 0.9.
    return ((1.0f - oc) - ob) * e + ob;
}

// Only the six off-diagonal shares are stored, in percent; each diagonal entry is what remains, so
// every row sums to 1 and equal channels stay equal. With mixer[0] = 20 alone, row 0 is 0.8, 0.2,
// 0.
void edit_mixer_matrix(const EDIT_PARAMS *edit, float m[3][3])
{
    if (!edit || !m) return;
    float a = edit->mixer[0] / 100.0f, b = edit->mixer[1] / 100.0f;
    float c = edit->mixer[2] / 100.0f, d = edit->mixer[3] / 100.0f;
    float e = edit->mixer[4] / 100.0f, f = edit->mixer[5] / 100.0f;
    m[0][0] = 1.0f - a - b; m[0][1] = a;              m[0][2] = b;
    m[1][0] = c;              m[1][1] = 1.0f - c - d; m[1][2] = d;
    m[2][0] = e;              m[2][1] = f;              m[2][2] = 1.0f - e - f;
}

// ---- values where zero means the default ----

static float noise_amount(float field, int use_default)
{
    // Since 0 stands for the default, a negative field is the way to ask for no noise reduction at
    // all, whatever use_default says.
    if (field < 0.0f) return 0.0f;
    if (field != 0.0f) return field;
    return use_default ? 25.0f : 0.0f; /* a RAW file starts at 25 */
}

float edit_params_noise_luminance(const EDIT_PARAMS *edit, int use_default)
{
    return edit ? noise_amount(edit->noise_luminance, use_default) : 0.0f;
}

float edit_params_noise_chroma(const EDIT_PARAMS *edit, int use_default)
{
    return edit ? noise_amount(edit->noise_chroma, use_default) : 0.0f;
}

float edit_params_sharpen_radius(const EDIT_PARAMS *edit)
{
    // A radius that is 0, negative or not a number fails the > test and gives the default, as does
    // a NULL edit.
    return edit && edit->sharpen_radius > 0.0f ? edit->sharpen_radius : 1.0f;
}

float edit_params_smooth_radius(const EDIT_PARAMS *edit)
{
    return edit && edit->smooth_radius > 0.0f ? edit->smooth_radius : 2.0f;
}

void edit_params_set_wavelet_defaults(EDIT_PARAMS *edit)
{
    if (!edit) return;
    static const float gain[6] = {150, 120, 60, 25, 0, 0};
    static const float denoise[6] = {40, 25, 10, 0, 0, 0};
    // Copies six floats, so both this table and the record's array have to keep that length.
    memcpy(edit->wavelet_gain, gain, sizeof(gain));
    memcpy(edit->wavelet_denoise, denoise, sizeof(denoise));
}
