/* silverdust: repeatable grain. A pixel's grain cell is its position
 * divided by the grain size; the cell's noise comes from an integer hash of
 * its coordinates (no random generator, no table), scaled by the pixel's
 * luminance with most of it in the midtones and a chosen share reaching the
 * shadows, and the same value is added to red, green and blue.
 *
 * Sections: descriptor; pixels; apply; export.
 *
 * Holds no state and allocates nothing. The row pass runs as slices of the
 * host's parallel loop, each writing only its own rows; the grain is a pure
 * function of the pixel's cell and luminance, so any slicing gives the same
 * result. */
#include "silverdust.h"

#include "effect.h"

// ---- descriptor ----

static const VELT_PLUGIN_PARAM silverdust_params[3] = {
    {"Strength", 0.0f, 100.0f, 0.0f, "How coarse the grain is"},
    {"Size", 1.0f, 8.0f, 2.0f, "How large one grain is, in pixels"},
    {"In shadows", 0.0f, 100.0f, 50.0f,
     "How much of the grain reaches the dark end. Film had more in the midtones."},
};

static const VELT_PLUGIN silverdust_descriptor = {
    .abi = 7,
    .id = "silverdust",
    .name = "Silverdust",
    .description = "Adds grain that is the same every time it is drawn",
    .author = "Veltrano",
    .version = "1.0",
    .param_count = 3,
    .params = silverdust_params,
    .text_count = 0,
    .texts = NULL,
    .stage = VELT_PLUGIN_STAGE_DEVELOP,
    .apply = silverdust_apply,
    .overlay = NULL,
    .drag = NULL,
    .color_count = 0,
    .colors = NULL,
    .pack_count = 0,
    .packs = NULL,
    .color_params = NULL,
    .colors_optional = 0,
    .toggle_params = 0,
    .max_instances = 1,
};

// ---- pixels ----

float silverdust_noise(uint32_t cx, uint32_t cy)
{
    uint32_t h = cx * 374761393u + cy * 668265263u;
    h ^= h >> 13;
    h *= 1274126177u;
    /* 24 bits: exact in a float */
    return (float)((h >> 8) ^ (h >> 24)) * (1.0f / 8388608.0f) - 1.0f;
}

/* What the row pass reads. */
typedef struct SILVERDUST_PASS {
    const VELT_PLUGIN_IMAGE *image;
    float strength; /* 0..1, above 0 */
    float size;     /* pixels a cell, at least 1 */
    float shadows;  /* 0..1: share of the grain at the dark end */
} SILVERDUST_PASS;

void silverdust_rows(size_t first, size_t last, void *user)
{
    const SILVERDUST_PASS *pass = (const SILVERDUST_PASS *)user;
    size_t w = pass->image->width, ch = pass->image->channels;
    float scale = pass->strength * 0.25f;
    for (size_t y = first; y < last; y++) {
        uint32_t cy = (uint32_t)effect_whole((float)y / pass->size);
        float *px = pass->image->rgb + y * w * ch;
        for (size_t x = 0; x < w; x++, px += ch) {
            float luma = effect_luma(px[0], px[1], px[2]);
            float m = luma < 1.0f ? luma : 1.0f;
            float t = 4.0f * m * (1.0f - m);
            if (!(t > 0.0f)) t = 0.0f;
            uint32_t cx = (uint32_t)effect_whole((float)x / pass->size);
            float g = (luma > 0.02f ? luma : 0.02f) * (t + (1.0f - t) * pass->shadows * (1.0f - luma)) *
                      silverdust_noise(cx, cy) * scale;
            for (int c = 0; c < 3; c++) {
                float v = px[c] + g;
                px[c] = v > 0.0f ? v : 0.0f;
            }
        }
    }
}

// ---- apply ----

int silverdust_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call)) return -1;
    if (call->count <= 0 || !call->values) return 0;
    SILVERDUST_PASS pass;
    pass.image = call->image;
    pass.strength = effect_value(call, 0, 0.0f) / 100.0f;
    pass.size = effect_value(call, 1, 2.0f);
    if (!(pass.size >= 1.0f)) pass.size = 1.0f;
    pass.shadows = effect_value(call, 2, 50.0f) / 100.0f;
    if (!(pass.strength > 0.0f)) return 0;
    call->host->parallel_for(0, call->image->height, EFFECT_GRAIN_ROWS, silverdust_rows, &pass);
    return 0;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &silverdust_descriptor : NULL;
}
