/* vignette: darkens or lifts the corners about the centre of the image as
 * handed over (the cropped photograph). A pixel's distance from the centre
 * is measured in a frame normalised to 1 at the middles of the edges, as an
 * ellipse in the frame's proportion, moved towards the frame's rectangle or
 * towards a circle by the roundness; beyond the start radius a smoothstep
 * over the feather's width brings the gain on.
 *
 * Sections: descriptor; pixels; apply; export.
 *
 * Holds no state and allocates nothing. The row pass runs as slices of the
 * host's parallel loop, each writing only its own rows. */
#include "vignette.h"

#include <math.h>

#include "effect.h"

// ---- descriptor ----

static const VELT_PLUGIN_PARAM vignette_params[4] = {
    {"Amount", -100.0f, 100.0f, 0.0f,
     "Negative darkens the corners, which is the usual direction. Positive lifts them, which is what a photograph "
     "shot into a dark surround wants."},
    {"Midpoint", 10.0f, 100.0f, 50.0f,
     "How far out the darkening starts, as a percentage of the way to the corner. Larger keeps more of the frame "
     "untouched."},
    {"Roundness", -100.0f, 100.0f, 0.0f,
     "Negative makes the shape follow the frame, positive makes it a circle. Zero is an ellipse in the frame's own "
     "proportion."},
    {"Feather", 0.0f, 100.0f, 60.0f,
     "How gradually it comes on. Low is a hard edge and looks like a mask; high is a print that was burned in by "
     "hand."},
};

static const VELT_PLUGIN_PACK vignette_packs[1] = {
    {"Shape", 0x0eu, 0u, 0u},
};

static const VELT_PLUGIN vignette_descriptor = {
    .abi = 7,
    .id = "vignette",
    .name = "Vignette",
    .description = "Darkens or lifts the corners of the cropped photograph",
    .author = "Veltrano",
    .version = "1.0",
    .param_count = 4,
    .params = vignette_params,
    .text_count = 0,
    .texts = NULL,
    .stage = VELT_PLUGIN_STAGE_DEVELOP,
    .apply = vignette_apply,
    .overlay = NULL,
    .drag = NULL,
    .color_count = 0,
    .colors = NULL,
    .pack_count = 1,
    .packs = vignette_packs,
    .color_params = NULL,
    .colors_optional = 0,
    .toggle_params = 0,
    .max_instances = 1,
};

// ---- pixels ----

/* What the row pass reads. */
typedef struct VIGNETTE_PASS {
    const VELT_PLUGIN_IMAGE *image;
    float amount;    /* -1..1, not 0 */
    float start;     /* radius where it begins: Midpoint x 1.4142 */
    float roundness; /* -1..1 */
    float feather;   /* 0.01..1 */
} VIGNETTE_PASS;

void vignette_rows(size_t first, size_t last, void *user)
{
    const VIGNETTE_PASS *pass = (const VIGNETTE_PASS *)user;
    size_t w = pass->image->width, ch = pass->image->channels;
    float half_w = (float)pass->image->width / 2.0f, half_h = (float)pass->image->height / 2.0f;
    float q = pass->roundness, width = pass->feather * VIGNETTE_CORNER;
    /* positive roundness stretches the shorter axis' partner towards a circle */
    int landscape = pass->image->height < pass->image->width;
    float stretch = landscape ? ((float)pass->image->width / (float)pass->image->height - 1.0f) * q + 1.0f
                              : ((float)pass->image->height / (float)pass->image->width - 1.0f) * q + 1.0f;
    for (size_t y = first; y < last; y++) {
        float ny = ((float)y + 0.5f - half_h) / half_h;
        float *px = pass->image->rgb + y * w * ch;
        for (size_t x = 0; x < w; x++, px += ch) {
            float nx = ((float)x + 0.5f - half_w) / half_w;
            float r;
            if (q <= 0.0f) {
                r = sqrtf(nx * nx + ny * ny);
                if (q < 0.0f) {
                    float box = fabsf(nx) > fabsf(ny) ? fabsf(nx) : fabsf(ny);
                    r = r + (box - r) * -q;
                }
            } else if (landscape) {
                float sx = stretch * nx;
                r = sqrtf(sx * sx + ny * ny);
            } else {
                float sy = stretch * ny;
                r = sqrtf(nx * nx + sy * sy);
            }
            if (!(r > pass->start)) continue;
            float s = (r - pass->start) / width;
            if (s > 1.0f) s = 1.0f;
            float gain = 1.0f + pass->amount * s * s * (3.0f - 2.0f * s);
            if (!(gain > 0.0f)) gain = 0.0f;
            px[0] *= gain;
            px[1] *= gain;
            px[2] *= gain;
        }
    }
}

// ---- apply ----

int vignette_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call)) return -1;
    if (call->count <= 0 || !call->values) return 0;
    VIGNETTE_PASS pass;
    pass.image = call->image;
    pass.amount = effect_value(call, 0, 0.0f) / 100.0f;
    float midpoint = effect_value(call, 1, 50.0f) / 100.0f;
    pass.roundness = effect_value(call, 2, 0.0f) / 100.0f;
    pass.feather = effect_value(call, 3, 60.0f) / 100.0f;
    if (!(pass.feather >= 0.01f)) pass.feather = 0.01f;
    if (pass.amount == 0.0f || call->image->width == 0 || call->image->height == 0) return 0;
    pass.start = midpoint * VIGNETTE_CORNER;
    call->host->parallel_for(0, call->image->height, EFFECT_GRAIN_ROWS, vignette_rows, &pass);
    return 0;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &vignette_descriptor : NULL;
}
