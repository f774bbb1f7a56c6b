/* monomix: weighted black and white with a print tone. The three channel
 * weights are balanced against their mean (moving all three together
 * changes nothing); each pixel's Rec. 709 luminance is then moved by
 * stops in proportion to how far each channel stands from it, relative to
 * the pixel's brightest channel, so a grey stays exactly where it was. Red
 * and blue of the grey are moved apart by the tone, and the result is
 * blended over the photograph by the strength.
 *
 * Sections: descriptor; pixels; apply; export.
 *
 * Holds no state and allocates nothing. The pixel pass runs as slices of
 * the host's parallel loop, each writing only its own pixels. */
#include "monomix.h"

#include <math.h>

#include "effect.h"

// ---- descriptor ----

static const VELT_PLUGIN_PARAM monomix_params[5] = {
    {"Red weight", 0.0f, 200.0f, 100.0f,
     "How much the red channel counts towards brightness. Lower darkens skin and a red filter's sky."},
    {"Green weight", 0.0f, 200.0f, 100.0f, "How much green counts. Foliage and skin both live here."},
    {"Blue weight", 0.0f, 200.0f, 100.0f,
     "How much blue counts. Lower darkens a clear sky, which is the oldest trick in the book."},
    {"Tone", -100.0f, 100.0f, 0.0f, "Warm or cool the result. Positive is a selenium brown, negative a cold blue black."},
    {"Strength", 0.0f, 100.0f, 100.0f,
     "How much of the conversion to apply. It starts at all of it, so using the effect gives a black and white at "
     "once; lower it to let some of the colour back."},
};

static const VELT_PLUGIN_PACK monomix_packs[1] = {
    {"Channel mix", 0x07u, 0u, 0u},
};

static const VELT_PLUGIN monomix_descriptor = {
    .abi = 7,
    .id = "monomix",
    .name = "Selective black and white",
    .description = "Monochrome with a weight per colour and a print tone",
    .author = "Veltrano",
    .version = "1.1",
    .param_count = 5,
    .params = monomix_params,
    .text_count = 0,
    .texts = NULL,
    .stage = VELT_PLUGIN_STAGE_DEVELOP,
    .apply = monomix_apply,
    .overlay = NULL,
    .drag = NULL,
    .color_count = 0,
    .colors = NULL,
    .pack_count = 1,
    .packs = monomix_packs,
    .color_params = NULL,
    .colors_optional = 0,
    .toggle_params = 0,
    .max_instances = 1,
};

// ---- pixels ----

/* What the pixel pass reads. */
typedef struct MONOMIX_PASS {
    const VELT_PLUGIN_IMAGE *image;
    float k[3];     /* balanced weights of red, green, blue; they sum to 0 */
    float tone;     /* -0.08..0.08: red up and blue down by this share */
    float strength; /* 0..1, above 0 */
} MONOMIX_PASS;

void monomix_pixels(size_t first, size_t last, void *user)
{
    const MONOMIX_PASS *pass = (const MONOMIX_PASS *)user;
    size_t ch = pass->image->channels;
    float *px = pass->image->rgb + first * ch;
    for (size_t i = first; i < last; i++, px += ch) {
        float r = px[0], g = px[1], b = px[2];
        float y = effect_luma(r, g, b);
        if (!(y > 0.0f)) y = 0.0f;
        float top = r > g ? r : g;
        top = (top > b ? top : b) + 0.01f;
        /* a pixel whose every channel is at -0.01 or below has y = 0 and
         * may divide by 0 here; the clamp below turns what comes of it
         * into 0 */
        float e = 3.0f * ((r - y) * pass->k[0] + (g - y) * pass->k[1] + (b - y) * pass->k[2]) / top;
        float v = y * exp2f(e);
        float toned[3] = {v * (1.0f + pass->tone), v, v * (1.0f - pass->tone)};
        for (int c = 0; c < 3; c++) {
            float out = pass->strength >= 1.0f ? toned[c] : px[c] + (toned[c] - px[c]) * pass->strength;
            px[c] = out > 0.0f ? out : 0.0f;
        }
    }
}

// ---- apply ----

int monomix_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call)) return -1;
    MONOMIX_PASS pass;
    pass.image = call->image;
    float w[3];
    for (int c = 0; c < 3; c++) w[c] = effect_value(call, c, 100.0f) / 100.0f;
    pass.tone = effect_value(call, 3, 0.0f) / 100.0f * MONOMIX_TONE;
    pass.strength = effect_value(call, 4, 100.0f) / 100.0f;
    if (!(pass.strength > 0.0f)) return 0;
    float mean = ((w[0] - 1.0f) + (w[1] - 1.0f) + (w[2] - 1.0f)) / 3.0f;
    for (int c = 0; c < 3; c++) pass.k[c] = w[c] - 1.0f - mean;
    call->host->parallel_for(0, (size_t)call->image->width * call->image->height, EFFECT_GRAIN_PIXELS,
                             monomix_pixels, &pass);
    return 0;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &monomix_descriptor : NULL;
}
