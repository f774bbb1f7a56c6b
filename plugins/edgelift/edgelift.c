/* edgelift: sharpening at two radii. The luminance of every pixel is
 * blurred twice, at the fine radius and at four times it; the fine detail
 * (luminance minus fine blur) and the coarse detail (fine blur minus coarse
 * blur) are added by their amounts, held within a multiple of the edge's
 * own contrast (luminance minus coarse blur), faded out on flat areas when
 * asked, and applied as one gain on red, green and blue so that colours
 * keep their balance.
 *
 * Sections: descriptor; blur; pixels; apply; export.
 *
 * Holds no state: the four working planes are allocated by the call and
 * freed before it returns, and the pixels are written only by the last
 * pass. Every pass runs as slices of the host's parallel loop, each writing
 * only its own pixels or rows; every sum is taken in the same order
 * whatever the slicing. */
#include "edgelift.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "effect.h"

#define EDGELIFT_DARK 1e-6f /* luminance at or below which a pixel is left alone */

// ---- descriptor ----

static const VELT_PLUGIN_PARAM edgelift_params[5] = {
    {"Fine", 0.0f, 200.0f, 0.0f, "Detail at the scale of a pixel or two: hair, thread, grain of wood."},
    {"Coarse", 0.0f, 200.0f, 0.0f, "Definition at the scale of an edge: where a branch meets the sky."},
    {"Radius", 0.3f, 4.0f, 1.0f, "How wide the fine pass is, in pixels. The coarse pass is four times it."},
    {"Halo limit", 0.0f, 100.0f, 70.0f,
     "How much the sharpening may exceed what the edge itself has. Lower is safer; a hundred lets it do whatever "
     "the amount asks for."},
    {"Edges only", 0.0f, 100.0f, 0.0f,
     "Keeps the sharpening off flat areas, where the only thing to sharpen is the noise. Higher is stricter."},
};

static const VELT_PLUGIN_PACK edgelift_packs[2] = {
    {"Amounts", 0x03u, 0u, 0u},
    {"Limits", 0x18u, 0u, 0u},
};

static const VELT_PLUGIN edgelift_descriptor = {
    .abi = 7,
    .id = "edgelift",
    .name = "Sharpen, two radii",
    .description = "Fine and coarse sharpening with the halos held down",
    .author = "Veltrano",
    .version = "1.0",
    .param_count = 5,
    .params = edgelift_params,
    .text_count = 0,
    .texts = NULL,
    .stage = VELT_PLUGIN_STAGE_DEVELOP,
    .apply = edgelift_apply,
    .overlay = NULL,
    .drag = NULL,
    .color_count = 0,
    .colors = NULL,
    .pack_count = 2,
    .packs = edgelift_packs,
    .color_params = NULL,
    .colors_optional = 0,
    .toggle_params = 0,
    .max_instances = 1,
};

// ---- blur ----

/* What the two blur passes read. */
typedef struct EDGELIFT_BLUR {
    float *plane;         /* blurred in place */
    float *scratch;       /* the horizontal pass's result */
    size_t width, height; /* pixels */
    const float *kernel;  /* 2 half + 1 weights summing to 1 */
    int half;             /* 1..31 */
} EDGELIFT_BLUR;

/* dst[x] += k x src[x + offset] over a row of n samples, the index held in
 * 0..n-1 (the edge sample repeats). */
static void add_shifted(float *dst, const float *src, size_t n, long offset, float k)
{
    long len = (long)n;
    long lo = offset < 0 ? -offset : 0, hi = offset > 0 ? len - offset : len;
    if (lo > len) lo = len;
    if (hi < lo) hi = lo;
    long x = 0;
    for (; x < lo; x++) dst[x] += k * src[0];
    for (; x < hi; x++) dst[x] += k * src[x + offset];
    for (; x < len; x++) dst[x] += k * src[len - 1];
}

void edgelift_blur_rows(size_t first, size_t last, void *user)
{
    const EDGELIFT_BLUR *b = (const EDGELIFT_BLUR *)user;
    for (size_t y = first; y < last; y++) {
        const float *src = b->plane + y * b->width;
        float *dst = b->scratch + y * b->width;
        for (size_t x = 0; x < b->width; x++) dst[x] = 0.0f;
        for (int i = -b->half; i <= b->half; i++) add_shifted(dst, src, b->width, i, b->kernel[i + b->half]);
    }
}

void edgelift_blur_columns(size_t first, size_t last, void *user)
{
    const EDGELIFT_BLUR *b = (const EDGELIFT_BLUR *)user;
    long h = (long)b->height;
    for (size_t y = first; y < last; y++) {
        float *dst = b->plane + y * b->width;
        for (size_t x = 0; x < b->width; x++) dst[x] = 0.0f;
        for (int i = -b->half; i <= b->half; i++) {
            long row = (long)y + i;
            row = row < 0 ? 0 : (row >= h ? h - 1 : row);
            const float *src = b->scratch + (size_t)row * b->width;
            float k = b->kernel[i + b->half];
            for (size_t x = 0; x < b->width; x++) dst[x] += k * src[x];
        }
    }
}

int edgelift_gaussian(const VELT_PLUGIN_CALL *call, float *plane, float *scratch, unsigned width, unsigned height,
                      float sigma)
{
    if (sigma <= 0.0f) return 0;
    int half = effect_whole(3.0f * sigma + 0.5f);
    if (half < 1) half = 1;
    if (half > EDGELIFT_MAX_HALF_WIDTH) half = EDGELIFT_MAX_HALF_WIDTH;
    float kernel[2 * EDGELIFT_MAX_HALF_WIDTH + 1];
    float sum = 0.0f;
    for (int i = -half; i <= half; i++) {
        float r = (float)i / sigma;
        kernel[i + half] = expf(-0.5f * r * r);
        sum += kernel[i + half];
    }
    if (!(sum > 0.0f)) return -1;
    for (int i = 0; i <= 2 * half; i++) kernel[i] /= sum;
    EDGELIFT_BLUR blur = {plane, scratch, width, height, kernel, half};
    call->host->parallel_for(0, height, EFFECT_GRAIN_ROWS, edgelift_blur_rows, &blur);
    call->host->parallel_for(0, height, EFFECT_GRAIN_ROWS, edgelift_blur_columns, &blur);
    return 0;
}

// ---- pixels ----

/* What the pixel passes read. */
typedef struct EDGELIFT_PASS {
    const VELT_PLUGIN_IMAGE *image;
    float *luma, *fine, *coarse; /* width x height each */
    EDGELIFT_SETTINGS settings;
} EDGELIFT_PASS;

void edgelift_luma_pixels(size_t first, size_t last, void *user)
{
    const EDGELIFT_PASS *pass = (const EDGELIFT_PASS *)user;
    size_t ch = pass->image->channels;
    const float *px = pass->image->rgb + first * ch;
    for (size_t i = first; i < last; i++, px += ch)
        pass->luma[i] = pass->fine[i] = pass->coarse[i] = effect_luma(px[0], px[1], px[2]);
}

void edgelift_combine_pixels(size_t first, size_t last, void *user)
{
    const EDGELIFT_PASS *pass = (const EDGELIFT_PASS *)user;
    const EDGELIFT_SETTINGS *s = &pass->settings;
    size_t ch = pass->image->channels;
    float *px = pass->image->rgb + first * ch;
    float flat = s->edges * 0.05f;
    int edges_only = s->edges > 0.0f && flat > 1e-6f;
    for (size_t i = first; i < last; i++, px += ch) {
        float y = pass->luma[i], f = pass->fine[i], k = pass->coarse[i];
        if (!(y > EDGELIFT_DARK)) continue;
        float d = (y - f) * s->fine + (f - k) * s->coarse;
        float e = fabsf(y - k);
        if (edges_only) {
            float w = e / flat;
            d *= w < 1.0f ? w : 1.0f;
        }
        if (s->halo < 1.0f) {
            float limit = (2.0f * s->halo + 0.2f) * e;
            d = d > limit ? limit : (d < -limit ? -limit : d);
        }
        float gain = (y + d) / y;
        if (!(gain > 0.0f)) gain = 0.0f;
        px[0] *= gain;
        px[1] *= gain;
        px[2] *= gain;
    }
}

// ---- apply ----

int edgelift_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call)) return -1;
    if (call->count <= 0 || !call->values) return 0;
    EDGELIFT_PASS pass;
    pass.image = call->image;
    pass.settings.fine = effect_value(call, 0, 0.0f) / 100.0f;
    pass.settings.coarse = effect_value(call, 1, 0.0f) / 100.0f;
    pass.settings.radius = effect_value(call, 2, 1.0f);
    pass.settings.halo = effect_value(call, 3, 70.0f) / 100.0f;
    pass.settings.edges = effect_value(call, 4, 0.0f) / 100.0f;
    if (!(pass.settings.fine > 0.0f) && !(pass.settings.coarse > 0.0f)) return 0;
    if (!(pass.settings.radius > 0.0f)) return 0;
    unsigned w = call->image->width, h = call->image->height;
    size_t pixels = (size_t)w * h;
    if (pixels == 0) return 0;
    if (pixels > SIZE_MAX / sizeof(float)) return -1;

    int rc = -1;
    float *scratch = NULL;
    pass.luma = (float *)malloc(pixels * sizeof(float));
    pass.fine = (float *)malloc(pixels * sizeof(float));
    pass.coarse = (float *)malloc(pixels * sizeof(float));
    scratch = (float *)malloc(pixels * sizeof(float));
    if (!pass.luma || !pass.fine || !pass.coarse || !scratch) goto done;

    call->host->parallel_for(0, pixels, EFFECT_GRAIN_PIXELS, edgelift_luma_pixels, &pass);
    if (edgelift_gaussian(call, pass.fine, scratch, w, h, pass.settings.radius) != 0) goto done;
    if (edgelift_gaussian(call, pass.coarse, scratch, w, h, 4.0f * pass.settings.radius) != 0) goto done;
    call->host->parallel_for(0, pixels, EFFECT_GRAIN_PIXELS, edgelift_combine_pixels, &pass);
    rc = 0;
done:
    free(scratch);
    free(pass.coarse);
    free(pass.fine);
    free(pass.luma);
    return rc;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &edgelift_descriptor : NULL;
}
