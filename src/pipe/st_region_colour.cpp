/* st_region_colour: what an adjustment region does to one pixel (exposure,
 * white balance, highlights and shadows, contrast, saturation, selective
 * colour, then a soft limit on the highlights it brightens), the global
 * contrast and selective colour of the colour stage built from the same
 * formulas, and the Oklab conversion of the regions' ranges.
 * No state: every function touches only the pixels it is given; any thread. */
#include <cmath>

#include "pipe/pipe_stages.h"
#include "q_common.h"

// The weights add up to 1, so a grey keeps its value, and scaling all channels by k scales the
// result by k; st_region_adjust relies on that when it updates y.
static inline float luma(const float p[3])
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

static inline float smoothstep(float t)
{
    return t * t * (3.0f - 2.0f * t);
}

static inline float clamp01(float t)
{
    return t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
}

static inline float max3(const float p[3])
{
    float m = p[0] > p[1] ? p[0] : p[1];
    return m > p[2] ? m : p[2];
}

/* Highlights an adjustment brightens approach 1 instead of clipping, and
 * the largest channel never ends below the input's largest channel. */
static inline void soft_limit(const float in[3], float q[3])
{
    float h = max3(q);
    float hp = max3(in);
    if (h > 0.6f && h > hp) {
        // The excess over 0.6 is bent into the remaining 0.4: a largest channel raised from 0.5 to
        // 1.0 ends at 0.6 + 0.4 * 0.632 = 0.853. One factor for all channels keeps their ratios.
        float lim = 0.6f + (1.0f - 0.6f) * (1.0f - expf(-(h - 0.6f) / (1.0f - 0.6f)));
        float target = hp > lim ? hp : lim;
        float k = target / h;
        q[0] *= k;
        q[1] *= k;
        q[2] *= k;
    }
}

// ---- the adjustment block ----

void st_region_adjust_init(const EDIT_REGION *region, REGION_ADJUST *adjust)
{
    if (!adjust) return;
    *adjust = REGION_ADJUST{};
    // Defaults that change nothing come first, so a NULL region still yields a usable block;
    // st_region_contrast starts from it.
    adjust->gain[0] = adjust->gain[1] = adjust->gain[2] = 1.0f;
    adjust->contrast_power = 1.0f;
    adjust->saturation_factor = 1.0f;
    if (!region) return;
    float t = region->temperature / 100.0f * 0.25f;
    float n = region->tint;
    float cr = exp2f(t), cb = exp2f(-t), cg = exp2f(-n / 100.0f * 0.3f);
    // Dividing by the luma of the gains keeps a grey's luminance, leaving brightness to exposure.
    // Temperature 100 gives red 1.189, green 1, blue 0.841 and y 1.029, hence gains of 1.156,
    // 0.972 and 0.817 at zero exposure.
    float y = 0.2126f * cr + 0.7152f * cg + 0.0722f * cb;
    float e = exp2f(region->exposure);
    adjust->gain[0] = cr / y * e;
    adjust->gain[1] = cg / y * e;
    adjust->gain[2] = cb / y * e;
    adjust->contrast_on = region->contrast != 0.0f;
    adjust->contrast_power = region->contrast / 100.0f * 0.6f + 1.0f;
    adjust->saturation_on = region->saturation != 0.0f;
    adjust->saturation_factor = region->saturation / 100.0f + 1.0f;
    // Borrowed pointer into the region, which must outlive the block; NULL skips the selective
    // colour step.
    adjust->hsl = edit_hsl_is_neutral(&region->hsl) ? NULL : &region->hsl;
    adjust->tones_on = region->highlights != 0.0f || region->shadows != 0.0f;
    adjust->shadows = region->shadows / 100.0f;
    adjust->highlights = region->highlights / 100.0f;
}

void st_region_adjust(const REGION_ADJUST *adjust, const float in[3], float out[3])
{
    if (!adjust || !in || !out) return;
    // The copy lets out be the same array as in, as in st_region_contrast, and keeps the input for
    // soft_limit.
    float p[3] = {in[0], in[1], in[2]};
    float q[3] = {p[0] * adjust->gain[0], p[1] * adjust->gain[1], p[2] * adjust->gain[2]};
    float y = luma(q);
    if (adjust->tones_on && y > 1e-6f) {
        float c = cbrtf(y);
        // For y = 0.125, c is 0.5: the highlights weight is still 0 and the shadows weight is 1 -
        // 0.784 = 0.216, so shadows at 100 brighten by 2^0.216, about 1.16.
        float ws = 1.0f - smoothstep(clamp01((c - 0.15f) / (0.65f - 0.15f)));
        float wh = smoothstep(clamp01((c - 0.5f) / 0.45f));
        float k = exp2f(adjust->highlights * wh + adjust->shadows * ws);
        q[0] *= k;
        q[1] *= k;
        q[2] *= k;
        y *= k;
    }
    float pivot = y;
    if (adjust->contrast_on && y > 1e-6f) {
        // A power curve around 0.18, which stays fixed: with power 1.6 a luma of 0.36 becomes 0.18
        // * 2^1.6 = 0.546.
        float yc = 0.18f * powf(y / 0.18f, adjust->contrast_power);
        float k = yc / y;
        q[0] *= k;
        q[1] *= k;
        q[2] *= k;
        pivot = yc;
    }
    if (adjust->saturation_on)
        for (int c = 0; c < 3; c++) q[c] = pivot + (q[c] - pivot) * adjust->saturation_factor;
    if (adjust->hsl) st_region_hsl_pixel(adjust->hsl, q, q);
    soft_limit(p, q);
    out[0] = q[0];
    out[1] = q[1];
    out[2] = q[2];
}

void st_region_adjust_pixel(const EDIT_REGION *region, const float in[3], float out[3])
{
    REGION_ADJUST a;
    st_region_adjust_init(region, &a);
    st_region_adjust(&a, in, out);
}

// ---- Oklab ----

void st_region_oklab(const float rgb[3], float lab[3])
{
    if (!rgb || !lab) return;
    float r = rgb[0], g = rgb[1], b = rgb[2];
    // Each row adds up to about 1, so a grey gets equal l, m and s and lands on a and b near 0.
    // cbrtf also accepts negative values, which powf would turn into NaN.
    float l = 0.4122214708f * r + 0.5363325363f * g + 0.0514459929f * b;
    float m = 0.2119034982f * r + 0.6806995451f * g + 0.1073969566f * b;
    float s = 0.0883024619f * r + 0.2817188376f * g + 0.6299787005f * b;
    l = cbrtf(l);
    m = cbrtf(m);
    s = cbrtf(s);
    lab[0] = 0.2104542553f * l + 0.7936177850f * m - 0.0040720468f * s;
    lab[1] = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    lab[2] = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

// ---- selective colour ----

/* Band anchors in degrees: reds, oranges, yellows, greens, aquas, blues,
 * purples, magentas; magentas run back to reds at 360. */
static const float hsl_anchor[9] = {0, 30, 60, 120, 180, 240, 270, 300, 360};

void st_region_hsl_pixel(const EDIT_HSL *hsl, const float in[3], float out[3])
{
    if (!in || !out) return;
    float q[3] = {in[0], in[1], in[2]};
    float mx = max3(q);
    float mn = q[0] < q[1] ? q[0] : q[1];
    if (q[2] < mn) mn = q[2];
    float sat = mx > 1e-6f ? (mx - mn) / mx : 0.0f;
    // Black and near-grey pixels have no reliable hue and are copied through; past this point
    // chroma is above 0 and can divide.
    if (!hsl || mx <= 1e-6f || sat < 1e-4f) {
        out[0] = q[0];
        out[1] = q[1];
        out[2] = q[2];
        return;
    }
    float chroma = mx - mn;
    float h;
    if (q[0] == mx)
        h = fmodf((q[1] - q[2]) / chroma, 6.0f);
    else if (q[1] == mx)
        h = (q[2] - q[0]) / chroma + 2.0f;
    else
        h = (q[0] - q[1]) / chroma + 4.0f;
    h *= 60.0f;
    if (h < 0.0f) h += 360.0f;
    // A tiny negative hue plus 360 can round to exactly 360, which no interval of the table
    // contains.
    if (h >= 360.0f) h -= 360.0f;
    int j = 7;
    for (int k = 0; k < 8; k++)
        if (h >= hsl_anchor[k] && h < hsl_anchor[k + 1]) {
            j = k;
            break;
        }
    float t = (h - hsl_anchor[j]) / (hsl_anchor[j + 1] - hsl_anchor[j]);
    // Anchor 8 is the reds again, so the index wraps: hue 330 gives j = 7, t = 0.5 and an even mix
    // of magentas and reds.
    int j1 = (j + 1) & 7;
    float hue = hsl->hue[j] * (1.0f - t) + hsl->hue[j1] * t;
    float hs = hsl->saturation[j] * (1.0f - t) + hsl->saturation[j1] * t;
    float hl = hsl->lightness[j] * (1.0f - t) + hsl->lightness[j1] * t;
    if (hue != 0.0f) {
        // A setting of 100 turns the colour by 30 degrees around the grey axis (k is 1 / sqrt(3)).
        // This keeps the channel sum but not the luma, so the saturation step measures luma
        // afresh.
        float ang = hue / 100.0f * 30.0f * (float)M_PI / 180.0f;
        float c = cosf(ang), s = sinf(ang), k = 0.57735026919f;
        float u = (1.0f - c) * (q[0] + q[1] + q[2]) / 3.0f;
        float r = q[0] * c + (q[2] - q[1]) * k * s + u;
        float g = q[1] * c + (q[0] - q[2]) * k * s + u;
        float b = q[2] * c + (q[1] - q[0]) * k * s + u;
        q[0] = r;
        q[1] = g;
        q[2] = b;
    }
    if (hs != 0.0f) {
        float y = luma(q);
        for (int c = 0; c < 3; c++) q[c] = y + (q[c] - y) * (1.0f + hs / 100.0f);
    }
    if (hl != 0.0f) {
        // Weighted by the incoming pixel's saturation, so near-greys hardly move: sat 0.5 at
        // lightness 100 gives 2^0.5 = 1.414.
        float k = exp2f(sat * hl / 100.0f);
        for (int c = 0; c < 3; c++) q[c] *= k;
    }
    for (int c = 0; c < 3; c++) out[c] = q[c] < 0.0f ? 0.0f : q[c];
}

int st_region_hsl_apply(PIPE_IMAGE *image, const EDIT_HSL *hsl)
{
    q_check(image, return -1);
    q_check(hsl, return -1);
    if (edit_hsl_is_neutral(hsl)) return 0;
    q_check(image->rgb, return -1);
    size_t n = (size_t)image->width * image->height;
    float *p = image->rgb;
    for (size_t i = 0; i < n; i++, p += 3) st_region_hsl_pixel(hsl, p, p);
    return 0;
}

// ---- global contrast ----

int st_region_contrast(PIPE_IMAGE *image, float contrast)
{
    q_check(image, return -1);
    if (contrast == 0.0f) return 0;
    q_check(image->rgb, return -1);
    REGION_ADJUST a;
    st_region_adjust_init(NULL, &a);
    // Contrast is the only step switched on, but soft_limit still acts on the highlights it
    // brightens.
    a.contrast_on = 1;
    a.contrast_power = contrast / 100.0f * 0.6f + 1.0f;
    size_t n = (size_t)image->width * image->height;
    float *p = image->rgb;
    for (size_t i = 0; i < n; i++, p += 3) st_region_adjust(&a, p, p);
    return 0;
}
