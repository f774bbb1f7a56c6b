/* onepass: the one-click correction. Each run measures the photograph on
 * the reduced grid (a self-guided filter of its log2 luminance as a smooth
 * base, a colour cast on its near-grey cells, its black and highlight
 * levels and mean brightness), then corrects every pixel: exposure towards
 * middle grey within the highlights' headroom, shadows opened and
 * highlights held around the base, edge-following local contrast, the cast
 * removed, weak colours raised, skin kept out of vibrance and depth, the
 * frame's own black left alone, all blended over the photograph by a
 * strength.
 *
 * Sections: descriptor; settings; measures; pixels; apply; export.
 *
 * Holds no state: every buffer is allocated by the call and freed before it
 * returns, and the pixels are written only by the last pass. The row pass
 * runs as slices of the host's parallel loop, each writing its own rows. */
#include "onepass.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "effect.h"

#define ONEPASS_GUIDE_FACTOR 0.04f /* filter radius per cell of the short side */
#define ONEPASS_EPS 0.06f          /* filter regularisation */
#define ONEPASS_GAIN_MIN 0.0625f   /* 1/16 */
#define ONEPASS_GAIN_MAX 16.0f

// ---- descriptor ----

static const VELT_PLUGIN_PARAM onepass_params[7] = {
    {"Strength", 0.0f, 100.0f, 100.0f, "How much of the whole correction to apply, over the photograph as it was."},
    {"Exposure", 0.0f, 100.0f, 70.0f,
     "How much of the measured exposure correction to take. It aims the average at a middle grey and keeps the "
     "highlights on the page."},
    {"Light", 0.0f, 100.0f, 50.0f,
     "Opens the shadows and holds the highlights, area by area, as a burn and dodge would. Zero leaves the tonal "
     "range as it is."},
    {"Depth", 0.0f, 100.0f, 30.0f,
     "Local contrast that follows the edges and makes no halo on them. Kept off skin by the skin control."},
    {"Colour cast", 0.0f, 100.0f, 50.0f,
     "How much of the colour cast measured on the greys to take out. Capped, so a sunset stays warm."},
    {"Vibrance", 0.0f, 100.0f, 30.0f, "Raises the colours that have least of it and leaves the strong ones."},
    {"Skin", 0.0f, 100.0f, 70.0f,
     "How much skin is kept out of the vibrance and the depth. A face that came out orange or rough wants more of "
     "it."},
};

static const VELT_PLUGIN_PACK onepass_packs[2] = {
    {"Tone", 0x0eu, 0u, 0u},
    {"Colour", 0x70u, 0u, 0u},
};

static const VELT_PLUGIN onepass_descriptor = {
    .abi = 7,
    .id = "onepass",
    .name = "Onepass",
    .description = "One click fix of exposure, light, depth, cast and vibrance",
    .author = "Veltrano",
    .version = "1.0",
    .param_count = 7,
    .params = onepass_params,
    .text_count = 0,
    .texts = NULL,
    .stage = VELT_PLUGIN_STAGE_DEVELOP,
    .apply = onepass_apply,
    .overlay = NULL,
    .drag = NULL,
    .color_count = 0,
    .colors = NULL,
    .pack_count = 2,
    .packs = onepass_packs,
    .color_params = NULL,
    .colors_optional = 0,
    .toggle_params = 0,
    .max_instances = 1,
};

// ---- settings ----

void onepass_settings(const VELT_PLUGIN_CALL *call, ONEPASS_SETTINGS *settings)
{
    float v[7];
    for (int i = 0; i < 7; i++) v[i] = effect_value(call, i, onepass_params[i].initial) / 100.0f;
    settings->strength = v[0];
    settings->exposure = v[1];
    settings->light = v[2];
    settings->depth = v[3];
    settings->cast = v[4];
    settings->vibrance = v[5];
    settings->skin = v[6];
}

// ---- measures ----

void onepass_cast_gains(const GUIDED_GRID *grid, float cast, float gains[3])
{
    gains[0] = gains[1] = gains[2] = 1.0f;
    if (!(cast > 0.0f)) return;
    size_t cells = (size_t)grid->grid_width * grid->grid_height;
    double sum[3] = {0.0, 0.0, 0.0}, weight = 0.0;
    for (size_t i = 0; i < cells; i++) {
        float r = grid->mean_red[i], g = grid->mean_green[i], b = grid->mean_blue[i];
        float hi = r > g ? r : g, lo = r < g ? r : g;
        if (b > hi) hi = b;
        if (b < lo) lo = b;
        if (!(hi >= 0.01f && hi <= 0.95f)) continue;
        float s = (hi - lo) / hi;
        if (!(s < 0.35f)) continue;
        double w = 1.0 - s / 0.35;
        sum[0] += w * r;
        sum[1] += w * g;
        sum[2] += w * b;
        weight += w;
    }
    if (weight < 0.01 * (double)cells) return;
    double m[3] = {sum[0] / weight, sum[1] / weight, sum[2] / weight};
    double ym = 0.2126 * m[0] + 0.7152 * m[1] + 0.0722 * m[2];
    if (!(ym > 1e-6 && m[0] > 1e-6 && m[1] > 1e-6 && m[2] > 1e-6)) return;
    for (int c = 0; c < 3; c++) {
        double stops = log2(ym / m[c]);
        stops = stops < -0.5 ? -0.5 : (stops > 0.5 ? 0.5 : stops);
        gains[c] = (float)exp2(stops * cast);
    }
    float y = effect_luma(gains[0], gains[1], gains[2]);
    if (y > 1e-6f)
        for (int c = 0; c < 3; c++) gains[c] /= y;
}

float onepass_exposure_shift(float mean, float highlight, float exposure, float light)
{
    if (exposure == 0.0f) return 0.0f;
    float e = (ONEPASS_MIDDLE_GREY - mean) * exposure;
    float headroom = -0.1f - highlight + light;
    if (headroom < 0.0f) headroom = 0.0f;
    if (e > 1.5f) return headroom < 1.5f ? headroom : 1.5f;
    if (e < -1.5f) return -1.5f;
    if (e > 0.0f) return headroom < e ? headroom : e;
    return e;
}

void onepass_levels(const GUIDED_GRID *grid, float *scratch, const ONEPASS_SETTINGS *settings,
                    ONEPASS_MEASURES *measures)
{
    size_t n = (size_t)grid->grid_width * grid->grid_height;
    double sum = 0.0;
    for (size_t i = 0; i < n; i++) {
        scratch[i] = grid->mean_log_luma[i];
        sum += scratch[i];
    }
    /* the lower index first: selecting it leaves the higher one above it */
    size_t k_black = (size_t)((double)(n - 1) * 0.02), k_high = (size_t)(0.995 * (double)(n - 1));
    measures->black = guided_select(scratch, n, k_black);
    float highlight = guided_select(scratch + k_black, n - k_black, k_high - k_black);
    measures->shift = onepass_exposure_shift((float)(sum / (double)n), highlight, settings->exposure, settings->light);
}

// ---- pixels ----

/* What the row pass reads. */
typedef struct ONEPASS_PASS {
    const GUIDED_GRID *grid;
    const float *mean_a, *mean_b; /* the self-guided filter's coefficients */
    ONEPASS_SETTINGS settings;
    ONEPASS_MEASURES measures;
} ONEPASS_PASS;

/* How much of a pixel counts as skin: 0..1 from its hue (around 25
 * degrees) and saturation. */
static float skin_weight(float r, float g, float b)
{
    float hi = r > g ? r : g, lo = r < g ? r : g;
    if (b > hi) hi = b;
    if (b < lo) lo = b;
    float spread = hi - lo;
    if (!(spread > 1e-6f) || r != hi || b != lo) return 0.0f;
    float hue = (g - b) * 60.0f / spread;
    float k = 1.0f - fabsf(hue - 25.0f) / 20.0f;
    if (!(k > 0.0f)) return 0.0f;
    float s = spread / hi;
    if (s < 0.15f) k *= s / 0.15f;
    if (s > 0.75f) k *= s < 0.95f ? (0.95f - s) / 0.2f : 0.0f;
    return k;
}

/* The new base of a base E (already shifted), with the depth it allows. */
static float tone(const ONEPASS_SETTINGS *s, float base, float protect, float *depth)
{
    float m = base - ONEPASS_MIDDLE_GREY, lift = 0.75f * s->light;
    if (base < ONEPASS_MIDDLE_GREY - 2.0f) {
        float fade = (base + 7.47f) / 3.0f;
        *depth = (fade > 0.0f ? fade : 0.0f) * s->depth * protect;
        m += lift * m * m / (1.5f - m);
    } else {
        *depth = s->depth * protect;
        if (m < 0.0f) m += lift * m * m / (1.5f - m);
        else m -= 0.5f * s->light * m * m / (2.0f + m);
    }
    return m + ONEPASS_MIDDLE_GREY;
}

static void onepass_pixel(const ONEPASS_PASS *pass, float q, float base, float *px)
{
    const ONEPASS_SETTINGS *s = &pass->settings;
    const ONEPASS_MEASURES *m = &pass->measures;
    float detail = q - base;
    float k[3] = {m->gains[0] * px[0], m->gains[1] * px[1], m->gains[2] * px[2]};
    float f = (base - m->black - 0.5f) / 2.5f;
    float protect = 1.0f - skin_weight(k[0], k[1], k[2]) * s->skin;

    /* the detail is measured against the base before the shift, as the
     * target is built from the shifted base: the shift moves the pixel */
    float depth;
    float target = tone(s, base + m->shift, protect, &depth) + (1.0f + depth) * detail;
    if (f < 1.0f) {
        float t = f > 0.0f ? f : 0.0f;
        target = q + (target - q) * (3.0f - 2.0f * t) * t * t;
    }
    float gain = effect_clamp(exp2f(target - q), ONEPASS_GAIN_MIN, ONEPASS_GAIN_MAX);
    for (int c = 0; c < 3; c++) k[c] *= gain;

    float hi = k[0] > k[1] ? k[0] : k[1], lo = k[0] < k[1] ? k[0] : k[1];
    if (k[2] > hi) hi = k[2];
    if (k[2] < lo) lo = k[2];
    if (s->vibrance > 0.0f && hi > 1e-6f) {
        float w = effect_luma(k[0], k[1], k[2]), sat = (hi - lo) / hi;
        float v = s->vibrance * 0.9f * (1.0f - sat) * (1.0f - sat) * protect + 1.0f;
        for (int c = 0; c < 3; c++) k[c] = w + (k[c] - w) * v;
    }
    for (int c = 0; c < 3; c++) {
        float out = px[c] + (k[c] - px[c]) * s->strength;
        px[c] = out > 0.0f ? out : 0.0f;
    }
}

void onepass_rows(size_t first, size_t last, void *user)
{
    const ONEPASS_PASS *pass = (const ONEPASS_PASS *)user;
    const VELT_PLUGIN_IMAGE *im = pass->grid->image;
    size_t w = im->width, ch = im->channels;
    for (size_t y = first; y < last; y++) {
        GUIDED_ROW row;
        guided_row(pass->grid, pass->mean_a, pass->mean_b, (unsigned)y, &row);
        float *px = im->rgb + y * w * ch;
        for (size_t x = 0; x < w; x++, px += ch) {
            float q = guided_log_luma(px[0], px[1], px[2]);
            onepass_pixel(pass, q, guided_eval(pass->grid, &row, (unsigned)x, q), px);
        }
    }
}

// ---- apply ----

int onepass_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call)) return -1;
    ONEPASS_PASS pass;
    memset(&pass, 0, sizeof pass);
    onepass_settings(call, &pass.settings);
    if (!(pass.settings.strength > 0.0f)) return 0;
    if (call->image->width == 0 || call->image->height == 0) return -1;

    int rc = -1;
    GUIDED_GRID grid;
    float *planes = NULL, *sorted = NULL;
    if (guided_grid_init(&grid, call->image) != 0) return -1;
    size_t cells = (size_t)grid.grid_width * grid.grid_height;
    /* the two coefficient planes and the filter's five working planes */
    if (cells > SIZE_MAX / ((2 + GUIDED_WORK_PLANES) * sizeof(float))) goto done;
    planes = (float *)malloc(cells * (2 + GUIDED_WORK_PLANES) * sizeof(float));
    if (!planes) goto done;
    guided_grid_fill(&grid, call->host);
    pass.grid = &grid;
    pass.mean_a = planes;
    pass.mean_b = planes + cells;
    if (guided_filter(grid.mean_log_luma, grid.mean_log_luma, grid.grid_width, grid.grid_height,
                      guided_radius(&grid, ONEPASS_GUIDE_FACTOR), ONEPASS_EPS, planes, planes + cells,
                      planes + 2 * cells) != 0)
        goto done;

    onepass_cast_gains(&grid, pass.settings.cast, pass.measures.gains);
    pass.measures.shift = 0.0f;
    pass.measures.black = log2f(GUIDED_LUMA_FLOOR);
    /* without room for the sorted copy the correction runs unshifted */
    sorted = (float *)malloc(cells * sizeof *sorted);
    if (sorted) onepass_levels(&grid, sorted, &pass.settings, &pass.measures);

    call->host->parallel_for(0, call->image->height, EFFECT_GRAIN_ROWS, onepass_rows, &pass);
    rc = 0;
done:
    free(sorted);
    free(planes);
    guided_grid_free(&grid);
    return rc;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &onepass_descriptor : NULL;
}
