/* huekeeper: black and white except kept colours. Each kept colour (one
 * of up to six the call carries with an alpha above 0, not a grey) becomes
 * a hue direction in Oklab with a range either side of it and a soft edge;
 * every pixel is kept by the closest of them, weighted down for pixels near
 * grey, and the rest of its colour goes towards its Rec. 709 luminance by
 * the amount.
 *
 * Sections: descriptor; colour; pixels; apply; export.
 *
 * Holds no state and allocates nothing: the kept colours live in a table on
 * the apply's stack. The pixel pass runs as slices of the host's parallel
 * loop, each writing only its own pixels. */
#include "huekeeper.h"

#include <math.h>

#include "effect.h"

#define HUEKEEPER_RANGE_SPAN 0.94719994f /* radians added by a range of 100 (to about pi/3) */
#define HUEKEEPER_RANGE_BASE 0.1f        /* radians kept at a range of 0 */
#define HUEKEEPER_SOFT_SPAN 0.5236f      /* radians of the soft edge at Softness 100 (about pi/6) */

// ---- descriptor ----

#define RANGE_HELP "How far from this colour is kept. 0 keeps the colour itself, 100 a sixth of the colour wheel either side of it."
#define COLOR_HELP "A colour to keep. Pick it on the photograph, or choose it."

static const VELT_PLUGIN_PARAM huekeeper_params[8] = {
    {"Range of colour 1", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 2", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 3", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 4", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 5", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Range of colour 6", 0.0f, 100.0f, 30.0f, RANGE_HELP},
    {"Softness", 0.0f, 100.0f, 40.0f, "How gradually a colour just outside a range fades to grey. 0 is a hard edge."},
    {"Amount", 0.0f, 100.0f, 100.0f,
     "How grey everything that is not kept goes. 100 is black and white; lower lets some of its colour back."},
};

static const VELT_PLUGIN_COLOR huekeeper_colors[HUEKEEPER_COLORS] = {
    {"Colour 1", {0.85f, 0.1f, 0.1f, 0.0f}, COLOR_HELP},  {"Colour 2", {0.95f, 0.6f, 0.1f, 0.0f}, COLOR_HELP},
    {"Colour 3", {0.2f, 0.7f, 0.2f, 0.0f}, COLOR_HELP},   {"Colour 4", {0.1f, 0.7f, 0.8f, 0.0f}, COLOR_HELP},
    {"Colour 5", {0.15f, 0.3f, 0.9f, 0.0f}, COLOR_HELP},  {"Colour 6", {0.8f, 0.2f, 0.75f, 0.0f}, COLOR_HELP},
};

static const int huekeeper_color_params[HUEKEEPER_COLORS] = {0, 1, 2, 3, 4, 5};

static const VELT_PLUGIN_PACK huekeeper_packs[1] = {
    {"Kept colours", 0x3fu, 0u, 0x3fu},
};

static const VELT_PLUGIN huekeeper_descriptor = {
    .abi = 7,
    .id = "huekeeper",
    .name = "Huekeeper",
    .description = "Black and white, except the colours you choose to keep",
    .author = "Veltrano",
    .version = "1.0",
    .param_count = 8,
    .params = huekeeper_params,
    .text_count = 0,
    .texts = NULL,
    .stage = VELT_PLUGIN_STAGE_DEVELOP,
    .apply = huekeeper_apply,
    .overlay = NULL,
    .drag = NULL,
    .color_count = HUEKEEPER_COLORS,
    .colors = huekeeper_colors,
    .pack_count = 1,
    .packs = huekeeper_packs,
    .color_params = huekeeper_color_params,
    .colors_optional = 1,
    .toggle_params = 0,
    .max_instances = 1,
};

// ---- colour ----

void huekeeper_oklab_ab(const float rgb[3], float *a, float *b)
{
    float l = 0.4122214708f * rgb[0] + 0.5363325363f * rgb[1] + 0.0514459929f * rgb[2];
    float m = 0.2119034982f * rgb[0] + 0.6806995451f * rgb[1] + 0.1073969566f * rgb[2];
    float s = 0.0883024619f * rgb[0] + 0.2817188376f * rgb[1] + 0.6299787005f * rgb[2];
    l = cbrtf(l > 0.0f ? l : 0.0f);
    m = cbrtf(m > 0.0f ? m : 0.0f);
    s = cbrtf(s > 0.0f ? s : 0.0f);
    *a = 1.9779984951f * l - 2.4285922050f * m + 0.4505937099f * s;
    *b = 0.0259040371f * l + 0.7827717662f * m - 0.8086757660f * s;
}

// ---- pixels ----

/* What the pixel pass reads. */
typedef struct HUEKEEPER_PASS {
    const VELT_PLUGIN_IMAGE *image;
    HUEKEEPER_KEPT kept[HUEKEEPER_COLORS];
    int kept_count; /* 0..6 */
    float amount;   /* 0..1, above 0 */
} HUEKEEPER_PASS;

/* How much of a pixel's colour is kept: 0..1. */
static float keep_weight(const HUEKEEPER_PASS *pass, const float *px)
{
    float a, b;
    huekeeper_oklab_ab(px, &a, &b);
    float chroma = sqrtf(a * a + b * b);
    float w = (chroma - HUEKEEPER_GREY_CHROMA) / HUEKEEPER_CHROMA_RAMP;
    if (!(w > 0.0f)) return 0.0f;
    float q = w >= 1.0f ? 1.0f : (3.0f - 2.0f * w) * w * w;
    float best = 0.0f;
    for (int i = 0; i < pass->kept_count; i++) {
        const HUEKEEPER_KEPT *k = &pass->kept[i];
        float dist = acosf(effect_clamp((a * k->dir_a + b * k->dir_b) / chroma, -1.0f, 1.0f));
        float weight;
        if (dist <= k->half) {
            weight = 1.0f;
        } else if (k->soft == 0.0f) {
            weight = 0.0f;
        } else {
            float x = (dist - k->half) / k->soft;
            weight = x >= 1.0f ? 0.0f : 1.0f - x * x * (3.0f - 2.0f * x);
        }
        if (weight > best) best = weight;
    }
    return best * q;
}

void huekeeper_pixels(size_t first, size_t last, void *user)
{
    const HUEKEEPER_PASS *pass = (const HUEKEEPER_PASS *)user;
    size_t ch = pass->image->channels;
    float *px = pass->image->rgb + first * ch;
    for (size_t i = first; i < last; i++, px += ch) {
        float k = pass->kept_count > 0 ? keep_weight(pass, px) : 0.0f;
        float f = (1.0f - pass->amount) * (1.0f - k) + k;
        float y = effect_luma(px[0], px[1], px[2]);
        for (int c = 0; c < 3; c++) {
            float v = y + (px[c] - y) * f;
            px[c] = v > 0.0f ? v : 0.0f;
        }
    }
}

// ---- apply ----

int huekeeper_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call)) return -1;
    HUEKEEPER_PASS pass;
    pass.image = call->image;
    pass.kept_count = 0;
    pass.amount = call->count >= 8 ? effect_value(call, 7, 100.0f) / 100.0f : 1.0f;
    if (!(pass.amount > 0.0f)) return 0;
    float softness = call->count >= 7 ? effect_value(call, 6, 40.0f) / 100.0f : 0.4f;

    int colors = call->colors ? call->color_count : 0;
    if (colors > HUEKEEPER_COLORS) colors = HUEKEEPER_COLORS;
    for (int i = 0; i < colors; i++) {
        const float *c = call->colors + 4 * i;
        if (!(c[3] > 0.0f)) continue;
        float linear[3], a, b;
        for (int j = 0; j < 3; j++) linear[j] = c[j] > 0.0f ? effect_srgb_decode(c[j]) : 0.0f;
        huekeeper_oklab_ab(linear, &a, &b);
        float chroma = sqrtf(a * a + b * b);
        if (!(chroma >= HUEKEEPER_GREY_CHROMA)) continue;
        HUEKEEPER_KEPT *k = &pass.kept[pass.kept_count++];
        k->dir_a = a / chroma;
        k->dir_b = b / chroma;
        k->half = effect_value(call, i, 30.0f) / 100.0f * HUEKEEPER_RANGE_SPAN + HUEKEEPER_RANGE_BASE;
        k->soft = HUEKEEPER_SOFT_SPAN * softness;
    }
    call->host->parallel_for(0, (size_t)call->image->width * call->image->height, EFFECT_GRAIN_PIXELS,
                             huekeeper_pixels, &pass);
    return 0;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &huekeeper_descriptor : NULL;
}
