/* warmcool: warm and cool toning. Each pixel's Rec. 709 luminance places it
 * between the dark end and the bright end around the meeting luminance
 * (0.5 moved by the balance); the amount of its end, ramped in over half a
 * unit of luminance either side of the meeting point, moves red and blue in
 * opposite directions in proportion to the luminance, so black stays black
 * and green is never touched.
 *
 * Sections: descriptor; pixels; apply; export.
 *
 * Holds no state and allocates nothing. The pixel pass runs as slices of
 * the host's parallel loop, each writing only its own pixels. */
#include "warmcool.h"

#include "effect.h"

// ---- descriptor ----

static const VELT_PLUGIN_PARAM warmcool_params[3] = {
    {"Highlights", -100.0f, 100.0f, 0.0f, "Warm or cool the bright end. Positive is warmer."},
    {"Shadows", -100.0f, 100.0f, 0.0f, "Warm or cool the dark end. Negative is cooler."},
    {"Balance", -100.0f, 100.0f, 0.0f, "Where the two meet. Negative gives the shadows more of the picture."},
};

static const VELT_PLUGIN_PACK warmcool_packs[1] = {
    {"Tones", 0x03u, 0u, 0u},
};

static const VELT_PLUGIN warmcool_descriptor = {
    .abi = 7,
    .id = "warmcool",
    .name = "Warmcool",
    .description = "Warms one end of the tonal range and cools the other",
    .author = "Veltrano",
    .version = "1.0",
    .param_count = 3,
    .params = warmcool_params,
    .text_count = 0,
    .texts = NULL,
    .stage = VELT_PLUGIN_STAGE_DEVELOP,
    .apply = warmcool_apply,
    .overlay = NULL,
    .drag = NULL,
    .color_count = 0,
    .colors = NULL,
    .pack_count = 1,
    .packs = warmcool_packs,
    .color_params = NULL,
    .colors_optional = 0,
    .toggle_params = 0,
    .max_instances = 1,
};

// ---- pixels ----

/* What the pixel pass reads. */
typedef struct WARMCOOL_PASS {
    const VELT_PLUGIN_IMAGE *image;
    float highlights; /* -1..1 */
    float shadows;    /* -1..1 */
    float balance;    /* -0.5..0.5: the meeting luminance is 0.5 plus it */
} WARMCOOL_PASS;

void warmcool_pixels(size_t first, size_t last, void *user)
{
    const WARMCOOL_PASS *pass = (const WARMCOOL_PASS *)user;
    size_t ch = pass->image->channels;
    float *px = pass->image->rgb + first * ch;
    for (size_t i = first; i < last; i++, px += ch) {
        float y = effect_luma(px[0], px[1], px[2]);
        float f = (y - 0.5f - pass->balance) * 2.0f;
        float a;
        if (f > 1.0f)
            a = pass->highlights;
        else if (f < -1.0f)
            a = pass->shadows;
        else if (f > 0.0f)
            a = f * pass->highlights;
        else
            a = -f * pass->shadows;
        if (!(a != 0.0f)) continue; /* 0, or a luminance that is not a number */
        float d = a * y * WARMCOOL_SHIFT;
        float r = px[0] + d, b = px[2] - d;
        px[0] = r > 0.0f ? r : 0.0f;
        px[2] = b > 0.0f ? b : 0.0f;
    }
}

// ---- apply ----

int warmcool_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call)) return -1;
    if (call->count <= 0 || !call->values) return 0;
    WARMCOOL_PASS pass;
    pass.image = call->image;
    pass.highlights = effect_value(call, 0, 0.0f) / 100.0f;
    pass.shadows = effect_value(call, 1, 0.0f) / 100.0f;
    pass.balance = effect_value(call, 2, 0.0f) / 200.0f;
    if (pass.highlights == 0.0f && pass.shadows == 0.0f) return 0;
    call->host->parallel_for(0, (size_t)call->image->width * call->image->height, EFFECT_GRAIN_PIXELS,
                             warmcool_pixels, &pass);
    return 0;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &warmcool_descriptor : NULL;
}
