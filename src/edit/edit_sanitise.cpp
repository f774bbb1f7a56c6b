/* edit_sanitise: brings any EDIT_PARAMS into its valid ranges, in place.
 *
 * The input may be anything: a hand-edited sidecar, a newer program's file,
 * a paste of two edits, random bytes. Nothing fails and nothing is logged;
 * nothing is allocated and only the fixed arrays are walked.
 *
 * Beyond the ranges, the result is byte-canonical, because equal edits must
 * hash equal (thumbnail and render fingerprints hash the raw bytes):
 * - every float is a number and -0.0 becomes 0.0;
 * - every byte after a text's NUL is zero;
 * - every entry past a count is zero, plug-in texts past text_count too;
 * - a region's colour_range is zero while no colour is picked.
 * Sanitising a sanitised record therefore changes no byte. */
#include "edit_params.h"
#include "edit_int.h"

#include <cmath>
#include <cstring>

// ---- value rules ----

static inline void clamp_all(float *v, size_t n, float lo, float hi)
{
    for (size_t i = 0; i < n; i++) v[i] = edit_clampf(v[i], lo, hi);
}

/* Exactly 0 keeps its meaning ("default"); anything else is clamped. */
static inline float clamp_or_zero(float v, float lo, float hi)
{
    if (v == 0.0f) return 0.0f;
    return edit_clampf(v, lo, hi);
}

static inline int32_t flag(int32_t v) { return v != 0 ? 1 : 0; }

/* Terminates the text inside its buffer and zeroes everything after the
 * first NUL, so equal texts are equal buffers. */
static void text_canonical(char *text, size_t size)
{
    text[size - 1] = '\0';
    size_t len = strnlen(text, size);
    memset(text + len, 0, size - len);
}

/* -1 off for any negative amount, else 0..100 (not a number gives 0). */
static inline float noise_amount(float v)
{
    if (v < 0.0f) return -1.0f;
    return edit_clampf(v, 0.0f, 100.0f);
}

// ---- curves ----

void edit_curve_sort(EDIT_CURVE *curve)
{
    if (!curve) return;
    int n = edit_bound_count(curve->count, EDIT_MAX_CURVE_POINTS);
    /* Stable insertion sort: a point moves before another only when its x is
     * strictly smaller. */
    for (int i = 1; i < n; i++) {
        float kx = curve->x[i], ky = curve->y[i];
        int j = i - 1;
        while (j >= 0 && curve->x[j] > kx) {
            curve->x[j + 1] = curve->x[j];
            curve->y[j + 1] = curve->y[j];
            j--;
        }
        curve->x[j + 1] = kx;
        curve->y[j + 1] = ky;
    }
    /* Of two points closer than 1e-6 the later one survives; the position is
     * examined again after a removal. */
    int i = 1;
    while (i < n) {
        if ((double)curve->x[i] - (double)curve->x[i - 1] < 1e-6) {
            for (int k = i - 1; k < n - 1; k++) {
                curve->x[k] = curve->x[k + 1];
                curve->y[k] = curve->y[k + 1];
            }
            n--;
            curve->x[n] = 0.0f;
            curve->y[n] = 0.0f;
        } else {
            i++;
        }
    }
    curve->count = n;
}

static void curve_sanitise(EDIT_CURVE *curve)
{
    curve->count = edit_bound_count(curve->count, EDIT_MAX_CURVE_POINTS);
    clamp_all(curve->x, (size_t)curve->count, 0.0f, 1.0f);
    clamp_all(curve->y, (size_t)curve->count, 0.0f, 1.0f);
    edit_curve_sort(curve);
    for (int i = curve->count; i < EDIT_MAX_CURVE_POINTS; i++) {
        curve->x[i] = 0.0f;
        curve->y[i] = 0.0f;
    }
}

// ---- levels, hsl, lens ----

static void levels_sanitise(EDIT_LEVELS *lv)
{
    lv->in_black = edit_clampf(lv->in_black, 0.0f, 0.95f);
    lv->in_white_cut = edit_clampf(lv->in_white_cut, 0.0f, 0.95f);
    if (lv->in_black + lv->in_white_cut > 0.98f) lv->in_white_cut = 0.98f - lv->in_black;
    lv->midtones = edit_clampf(lv->midtones, -2.0f, 2.0f);
    lv->out_black = edit_clampf(lv->out_black, 0.0f, 1.0f);
    lv->out_white_cut = edit_clampf(lv->out_white_cut, 0.0f, 1.0f);
    if (lv->out_black + lv->out_white_cut > 1.0f) lv->out_white_cut = 1.0f - lv->out_black;
}

static void hsl_sanitise(EDIT_HSL *hsl)
{
    clamp_all(hsl->hue, 8, -100.0f, 100.0f);
    clamp_all(hsl->saturation, 8, -100.0f, 100.0f);
    clamp_all(hsl->lightness, 8, -100.0f, 100.0f);
}

static void lens_sanitise(EDIT_LENS *lens)
{
    clamp_all(lens->distortion, 5, -4.0f, 4.0f);
    clamp_all(lens->vignetting, 3, -4.0f, 4.0f);
    for (int i = 0; i < 2; i++) {
        /* 0 or less (or not a number) stands for a scale of 1. */
        if (!(lens->tca[i] > 0.0f)) lens->tca[i] = 1.0f;
        lens->tca[i] = edit_clampf(lens->tca[i], 0.5f, 2.0f);
    }
    clamp_all(lens->tca + 2, 4, -1.0f, 1.0f);
}

// ---- plug-in slots, spots, regions ----

static void plugin_slot_sanitise(EDIT_PLUGIN_SLOT *slot)
{
    text_canonical(slot->id, sizeof(slot->id));
    slot->enabled = flag(slot->enabled);
    slot->value_count = edit_bound_count(slot->value_count, EDIT_MAX_PLUGIN_VALUES);
    slot->text_count = edit_bound_count(slot->text_count, EDIT_MAX_PLUGIN_TEXTS);
    slot->color_count = edit_bound_count(slot->color_count, EDIT_MAX_PLUGIN_COLORS);
    for (int v = 0; v < EDIT_MAX_PLUGIN_VALUES; v++) {
        float x = slot->values[v];
        if (v >= slot->value_count || !(x > -1e9f && x < 1e9f)) x = 0.0f;
        slot->values[v] = x + 0.0f;
    }
    for (int t = 0; t < EDIT_MAX_PLUGIN_TEXTS; t++) {
        /* Texts past the count are never read; zeroing them keeps equal
         * slots byte-identical. */
        if (t < slot->text_count)
            text_canonical(slot->texts[t], EDIT_PLUGIN_TEXT_SIZE);
        else
            memset(slot->texts[t], 0, EDIT_PLUGIN_TEXT_SIZE);
    }
    for (int c = 0; c < EDIT_MAX_PLUGIN_COLORS; c++) {
        if (c < slot->color_count)
            clamp_all(slot->colors[c], 4, 0.0f, 1.0f);
        else
            memset(slot->colors[c], 0, sizeof(slot->colors[c]));
    }
}

static void spot_sanitise(EDIT_SPOT *spot)
{
    if (spot->kind < 0 || spot->kind > EDIT_SPOT_REDEYE) spot->kind = EDIT_SPOT_SPOT;
    spot->enabled = flag(spot->enabled);
    spot->show_marker = flag(spot->show_marker);
    spot->x = edit_clampf(spot->x, 0.0f, 1.0f);
    spot->y = edit_clampf(spot->y, 0.0f, 1.0f);
    spot->source_x = edit_clampf(spot->source_x, 0.0f, 1.0f);
    spot->source_y = edit_clampf(spot->source_y, 0.0f, 1.0f);
    spot->radius = edit_clampf(spot->radius, 0.0f, 1.0f);
    spot->feather = edit_clampf(spot->feather, 0.0f, 1.0f);
    spot->opacity = edit_clampf(spot->opacity, 0.0f, 1.0f);
}

void edit_region_sanitise(EDIT_REGION *r)
{
    if (!r) return;
    if (r->kind < 0 || r->kind > EDIT_REGION_BACKGROUND) r->kind = EDIT_REGION_BRUSH;
    r->enabled = flag(r->enabled);
    r->invert = flag(r->invert);
    r->show_mask = flag(r->show_mask);

    r->x0 = edit_clampf(r->x0, -1.0f, 2.0f);
    r->y0 = edit_clampf(r->y0, -1.0f, 2.0f);
    r->x1 = edit_clampf(r->x1, -1.0f, 2.0f);
    r->y1 = edit_clampf(r->y1, -1.0f, 2.0f);
    r->rx = edit_clampf(r->rx, 0.0f, 2.0f);
    r->ry = edit_clampf(r->ry, 0.0f, 2.0f);
    r->angle = edit_clampf(r->angle, -180.0f, 180.0f);
    r->feather = edit_clampf(r->feather, 0.0f, 1.0f);

    r->exposure = edit_clampf(r->exposure, -4.0f, 4.0f);
    float *adjust[] = {&r->contrast, &r->saturation, &r->temperature, &r->tint,
                       &r->highlights, &r->shadows, &r->clarity, &r->sharpness};
    for (float *a : adjust) *a = edit_clampf(*a, -100.0f, 100.0f);
    r->noise = edit_clampf(r->noise, 0.0f, 100.0f);
    hsl_sanitise(&r->hsl);

    r->range_low = edit_clampf(r->range_low, 0.0f, 1.0f);
    r->range_high = edit_clampf(r->range_high, 0.0f, 1.0f);
    if (r->range_low > r->range_high) r->range_low = r->range_high;
    r->range_smooth = edit_clampf(r->range_smooth, 0.0f, 1.0f);

    r->colour_range_on = flag(r->colour_range_on);
    if (r->colour_range_on) {
        r->colour_range[0] = edit_clampf(r->colour_range[0], 0.0f, 1.5f);
        r->colour_range[1] = edit_clampf(r->colour_range[1], -0.5f, 0.5f);
        r->colour_range[2] = edit_clampf(r->colour_range[2], -0.5f, 0.5f);
    } else {
        /* Without a picked colour the values mean nothing and equality does
         * not look at them; zero keeps equal regions byte-identical. */
        memset(r->colour_range, 0, sizeof(r->colour_range));
    }
    r->colour_amount = edit_clampf(r->colour_amount, 0.0f, 1.0f);

    if (r->kind == EDIT_REGION_BRUSH && r->dab_count >= 0) {
        if (r->dab_count > EDIT_MAX_DABS) r->dab_count = EDIT_MAX_DABS;
        for (int i = 0; i < r->dab_count; i++) {
            EDIT_DAB *d = &r->dabs[i];
            d->x = edit_clampf(d->x, -1.0f, 2.0f);
            d->y = edit_clampf(d->y, -1.0f, 2.0f);
            d->radius = edit_clampf(d->radius, 0.0f, 2.0f);
            d->strength = edit_clampf(d->strength, -1.0f, 1.0f);
        }
    } else {
        r->dab_count = 0;
    }
    memset(&r->dabs[r->dab_count], 0, sizeof(EDIT_DAB) * (size_t)(EDIT_MAX_DABS - r->dab_count));
}

// ---- crop ----

static void crop_sanitise(EDIT_CROP *c)
{
    c->x = edit_clampf(c->x, 0.0f, 1.0f);
    c->y = edit_clampf(c->y, 0.0f, 1.0f);
    /* Not a number counts as "at or below 0": no crop. */
    if (!(c->w > 0.0f) || !(c->h > 0.0f)) {
        memset(c, 0, sizeof(*c));
        return;
    }
    if (c->w > 1.0f) c->w = 1.0f;
    if (c->h > 1.0f) c->h = 1.0f;
    if (c->x + c->w > 1.0f) c->w = 1.0f - c->x;
    if (c->y + c->h > 1.0f) c->h = 1.0f - c->y;
    /* A crop that starts at the right or bottom edge is empty. */
    if (!(c->w > 0.0f) || !(c->h > 0.0f)) memset(c, 0, sizeof(*c));
}

// ---- the whole record ----

void edit_params_sanitise(EDIT_PARAMS *e)
{
    if (!e) return;

    e->temperature = clamp_or_zero(e->temperature, 1500.0f, 15000.0f);
    e->tint = edit_clampf(e->tint, -150.0f, 150.0f);
    e->exposure = edit_clampf(e->exposure, -5.0f, 5.0f);
    e->black_point = edit_clampf(e->black_point, 0.0f, 0.5f);
    e->fill_light = edit_clampf(e->fill_light, 0.0f, 100.0f);
    e->highlight_recovery = edit_clampf(e->highlight_recovery, 0.0f, 100.0f);
    e->shadow_darken = edit_clampf(e->shadow_darken, 0.0f, 100.0f);
    e->highlight_boost = edit_clampf(e->highlight_boost, 0.0f, 100.0f);

    float *pm100[] = {&e->saturation, &e->whites,     &e->contrast,   &e->tone_contrast,
                      &e->tone_white, &e->tone_black, &e->clarity,    &e->vibrance,
                      &e->grade_warm, &e->grade_tint, &e->grade_balance, &e->grade_blend,
                      &e->distortion, &e->vignetting, &e->ca_red,     &e->ca_blue};
    for (float *v : pm100) *v = edit_clampf(*v, -100.0f, 100.0f);
    hsl_sanitise(&e->hsl);
    clamp_all(e->balance_warm, 3, -100.0f, 100.0f);
    clamp_all(e->balance_tint, 3, -100.0f, 100.0f);
    clamp_all(e->grade_lum, 4, -100.0f, 100.0f);
    clamp_all(e->mixer, 6, -100.0f, 100.0f);
    clamp_all(e->toneeq, 9, -2.0f, 2.0f);

    if (e->highlight_mode < 0 || e->highlight_mode > 2) e->highlight_mode = 0;
    if (e->tone_mapper < 0 || e->tone_mapper > 2) e->tone_mapper = 0;

    e->straighten = edit_clampf(e->straighten, -45.0f, 45.0f);
    e->perspective_vertical = edit_clampf(e->perspective_vertical, -200.0f, 200.0f);
    e->perspective_horizontal = edit_clampf(e->perspective_horizontal, -200.0f, 200.0f);

    e->sharpen_amount = edit_clampf(e->sharpen_amount, 0.0f, 300.0f);
    e->sharpen_radius = clamp_or_zero(e->sharpen_radius, 0.3f, 5.0f);
    e->sharpen_threshold = edit_clampf(e->sharpen_threshold, 0.0f, 1.0f);
    clamp_all(e->wavelet_gain, 6, 0.0f, 400.0f);
    clamp_all(e->wavelet_denoise, 6, 0.0f, 100.0f);
    /* Halves away from zero; not a number stays NaN and clamps to 0. */
    e->stretch_gradient = edit_clampf(roundf(e->stretch_gradient), 0.0f, 3.0f);
    e->stretch_amount = edit_clampf(e->stretch_amount, 0.0f, 100.0f);
    clamp_all(e->stretch_black, 3, 0.0f, 0.5f);
    e->smooth_amount = edit_clampf(e->smooth_amount, 0.0f, 100.0f);
    e->smooth_radius = edit_clampf(e->smooth_radius, 0.0f, 12.0f);

    e->noise_luminance = noise_amount(e->noise_luminance);
    e->noise_chroma = noise_amount(e->noise_chroma);
    float *p100[] = {&e->noise_impulse,  &e->noise_banding,  &e->defringe_purple,
                     &e->defringe_green, &e->defringe_core,  &e->denoise_keep};
    for (float *v : p100) *v = edit_clampf(*v, 0.0f, 100.0f);

    text_canonical(e->denoise_model, sizeof(e->denoise_model));
    text_canonical(e->lens_profile, sizeof(e->lens_profile));
    text_canonical(e->dcp_profile, sizeof(e->dcp_profile));

    e->lens_auto = flag(e->lens_auto);
    e->quick_render = flag(e->quick_render);
    e->dcp_no_look = flag(e->dcp_no_look);
    e->dcp_tone_curve = flag(e->dcp_tone_curve);
    e->flip_horizontal = flag(e->flip_horizontal);
    e->flip_vertical = flag(e->flip_vertical);
    e->rotation &= 3; /* modulo 4, never negative */

    e->auto_mode &= EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST | EDIT_AUTO_AI;
    if ((e->auto_mode & EDIT_AUTO_EXPOSURE) && (e->auto_mode & EDIT_AUTO_ADJUST))
        e->auto_mode &= ~EDIT_AUTO_EXPOSURE; /* Auto adjust wins */
    e->auto_pending &= e->auto_mode;

    lens_sanitise(&e->lens);
    for (int i = 0; i < 4; i++) levels_sanitise(&e->levels[i]);

    e->layer_count = edit_bound_count(e->layer_count, EDIT_MAX_SPOTS);
    for (int i = 0; i < e->layer_count; i++) spot_sanitise(&e->layers[i]);
    memset(&e->layers[e->layer_count], 0, sizeof(EDIT_SPOT) * (size_t)(EDIT_MAX_SPOTS - e->layer_count));

    e->region_count = edit_bound_count(e->region_count, EDIT_MAX_REGIONS);
    for (int i = 0; i < e->region_count; i++) edit_region_sanitise(&e->regions[i]);
    memset(&e->regions[e->region_count], 0,
           sizeof(EDIT_REGION) * (size_t)(EDIT_MAX_REGIONS - e->region_count));

    e->plugin_count = edit_bound_count(e->plugin_count, EDIT_MAX_PLUGINS);
    for (int i = 0; i < e->plugin_count; i++) plugin_slot_sanitise(&e->plugins[i]);
    memset(&e->plugins[e->plugin_count], 0,
           sizeof(EDIT_PLUGIN_SLOT) * (size_t)(EDIT_MAX_PLUGINS - e->plugin_count));

    for (int i = 0; i < 4; i++) curve_sanitise(&e->curves[i]);

    crop_sanitise(&e->crop);
}
