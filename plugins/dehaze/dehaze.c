/* dehaze: estimates the haze of a photograph with a dark channel on the
 * reduced grid, an airlight from the haziest cells and a guided filter
 * that follows the photograph's edges, then, row by row, takes the haze
 * out in a gamma 2.2 encoding (never adding more than (1 + amount) times a
 * pixel's own colour spread) or, at negative amounts, blends towards the
 * airlight, more with distance.
 *
 * Sections: descriptor; estimate; pixels; apply; export.
 *
 * Holds no state: every buffer is allocated by the call and freed before it
 * returns; the pixels are written only by the last pass, after every
 * allocation succeeded. The row pass runs as slices of the host's parallel
 * loop, each writing only its own rows. */
#include "dehaze.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "effect.h"

#define DEHAZE_MIN_FACTOR 0.004f    /* minimum filter radius per cell of the short side */
#define DEHAZE_GUIDE_FACTOR 0.05f   /* guided filter radius per cell of the short side */
#define DEHAZE_EPS 0.02f            /* guided filter regularisation */
#define DEHAZE_HAZIEST 0.001f       /* share of cells that form the airlight */
#define DEHAZE_AIR_FLOOR 0.02f      /* lowest working airlight component */
#define DEHAZE_MIN_TRANSMISSION 0.35f

// ---- descriptor ----

static const VELT_PLUGIN_PARAM dehaze_params[1] = {
    {"Amount", -100.0f, 100.0f, 0.0f,
     "Positive takes haze out, most where there was most of it. Negative puts some in, more with distance, for a "
     "softer, deeper landscape."},
};

static const VELT_PLUGIN dehaze_descriptor = {
    .abi = 7,
    .id = "dehaze",
    .name = "Dehaze",
    .description = "Takes the haze of distance out of a landscape, or puts some in",
    .author = "Veltrano",
    .version = "1.0",
    .param_count = 1,
    .params = dehaze_params,
    .text_count = 0,
    .texts = NULL,
    .stage = VELT_PLUGIN_STAGE_DEVELOP,
    .apply = dehaze_apply,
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

// ---- estimate ----

void dehaze_min_filter(float *a, float *b, unsigned width, unsigned height, int radius)
{
    size_t w = width, h = height, r = radius > 0 ? (size_t)radius : 0;
    for (size_t y = 0; y < h; y++) {
        const float *s = a + y * w;
        float *d = b + y * w;
        for (size_t x = 0; x < w; x++) {
            size_t lo = x > r ? x - r : 0, hi = x + r < w ? x + r : w - 1;
            float m = s[lo];
            for (size_t k = lo + 1; k <= hi; k++)
                if (s[k] < m) m = s[k];
            d[x] = m;
        }
    }
    for (size_t y = 0; y < h; y++) {
        size_t lo = y > r ? y - r : 0, hi = y + r < h ? y + r : h - 1;
        float *d = a + y * w;
        memcpy(d, b + lo * w, w * sizeof *d);
        for (size_t k = lo + 1; k <= hi; k++) {
            const float *s = b + k * w;
            for (size_t x = 0; x < w; x++)
                if (s[x] < d[x]) d[x] = s[x];
        }
    }
}

void dehaze_airlight(const GUIDED_GRID *grid, const float *dark, float *scratch, float airlight[3])
{
    size_t cells = (size_t)grid->grid_width * grid->grid_height;
    memcpy(scratch, dark, cells * sizeof *scratch);
    /* index k of the descending order is index cells - 1 - k ascending */
    size_t k = (size_t)((double)cells * DEHAZE_HAZIEST);
    float threshold = guided_select(scratch, cells, cells - 1 - k);
    double sum[3] = {0.0, 0.0, 0.0};
    size_t count = 0;
    for (size_t i = 0; i < cells; i++) {
        /* NaN sorts lowest in the selection: a NaN cell never qualifies */
        if (!(dark[i] >= threshold)) continue;
        sum[0] += grid->mean_red[i];
        sum[1] += grid->mean_green[i];
        sum[2] += grid->mean_blue[i];
        count++;
    }
    float a[3] = {0.0f, 0.0f, 0.0f};
    if (count > 0)
        for (int c = 0; c < 3; c++) a[c] = (float)(sum[c] / (double)count);
    float grey = (a[0] + a[1] + a[2]) / 3.0f;
    for (int c = 0; c < 3; c++) {
        float v = grey + 0.5f * (a[c] - grey);
        airlight[c] = v >= DEHAZE_AIR_FLOOR ? v : DEHAZE_AIR_FLOOR;
    }
}

/* Gamma 2.2 encoding of a mean or a pixel; 0 for 0 and below (and NaN). */
static float encode(float v)
{
    return v > 0.0f ? powf(v, 1.0f / DEHAZE_GAMMA) : 0.0f;
}

// ---- pixels ----

void dehaze_pixel(const float rgb[3], const float airlight[3], float amount, float haze, float out[3])
{
    float e[3], j[3];
    for (int c = 0; c < 3; c++) e[c] = encode(rgb[c]);
    if (amount > 0.0f) {
        float t = 1.0f - 0.8f * amount * haze;
        if (t < DEHAZE_MIN_TRANSMISSION) t = DEHAZE_MIN_TRANSMISSION;
        for (int c = 0; c < 3; c++) j[c] = (e[c] - airlight[c]) / t + airlight[c];
        /* the colour spread may grow to (1 + amount) times what it was */
        float p = effect_luma(j[0], j[1], j[2]), s = effect_luma(e[0], e[1], e[2]);
        float spread_new = 0.0f, spread_old = 0.0f;
        for (int c = 0; c < 3; c++) {
            float dn = fabsf(j[c] - p), dold = fabsf(e[c] - s);
            if (dn > spread_new) spread_new = dn;
            if (dold > spread_old) spread_old = dold;
        }
        float limit = (1.0f + amount) * spread_old;
        if (spread_new > limit) {
            float k = limit / spread_new;
            for (int c = 0; c < 3; c++) j[c] = p + (j[c] - p) * k;
        }
        for (int c = 0; c < 3; c++)
            if (!(j[c] > 0.0f)) j[c] = 0.0f;
    } else {
        float w = (0.5f * haze + 0.1f) * -amount;
        for (int c = 0; c < 3; c++) j[c] = (1.0f - w) * e[c] + w * airlight[c];
    }
    for (int c = 0; c < 3; c++) out[c] = j[c] > 0.0f ? powf(j[c], DEHAZE_GAMMA) : 0.0f;
}

/* What the row pass reads. */
typedef struct DEHAZE_PASS {
    const GUIDED_GRID *grid;
    const float *mean_a, *mean_b; /* the filtered coefficients of the haze */
    float airlight[3];            /* A', encoded */
    float amount;                 /* -1..1, not 0 */
} DEHAZE_PASS;

void dehaze_rows(size_t first, size_t last, void *user)
{
    const DEHAZE_PASS *pass = (const DEHAZE_PASS *)user;
    const VELT_PLUGIN_IMAGE *im = pass->grid->image;
    size_t w = im->width, ch = im->channels;
    for (size_t y = first; y < last; y++) {
        GUIDED_ROW row;
        guided_row(pass->grid, pass->mean_a, pass->mean_b, (unsigned)y, &row);
        float *px = im->rgb + y * w * ch;
        for (size_t x = 0; x < w; x++, px += ch) {
            float h = guided_eval(pass->grid, &row, (unsigned)x, guided_log_luma(px[0], px[1], px[2]));
            h = effect_clamp(h, 0.0f, 1.0f);
            if (!(h == h)) h = 0.0f;
            dehaze_pixel(px, pass->airlight, pass->amount, h, px);
        }
    }
}

// ---- apply ----

int dehaze_apply(const VELT_PLUGIN_CALL *call)
{
    if (!effect_call_usable(call)) return -1;
    if (call->count < 1 || !call->values) return 0;
    float amount = call->values[0] / 100.0f;
    if (amount == 0.0f) return 0;
    if (call->image->width == 0 || call->image->height == 0) return -1;

    int rc = -1;
    GUIDED_GRID grid;
    float *planes = NULL;
    if (guided_grid_init(&grid, call->image) != 0) return -1;
    guided_grid_fill(&grid, call->host);
    size_t cells = (size_t)grid.grid_width * grid.grid_height;

    /* four planes (dark channel, minimum filter scratch, mean_a, mean_b)
     * and the filter's five working planes in one block */
    if (cells > SIZE_MAX / ((4 + GUIDED_WORK_PLANES) * sizeof(float))) goto done;
    planes = (float *)malloc(cells * (4 + GUIDED_WORK_PLANES) * sizeof(float));
    if (!planes) goto done;
    float *dark = planes, *scratch = planes + cells, *mean_a = planes + 2 * cells, *mean_b = planes + 3 * cells;
    float *work = planes + 4 * cells;

    for (size_t i = 0; i < cells; i++) {
        grid.mean_red[i] = encode(grid.mean_red[i]);
        grid.mean_green[i] = encode(grid.mean_green[i]);
        grid.mean_blue[i] = encode(grid.mean_blue[i]);
        float m = grid.mean_red[i] < grid.mean_green[i] ? grid.mean_red[i] : grid.mean_green[i];
        dark[i] = m < grid.mean_blue[i] ? m : grid.mean_blue[i];
    }
    int radius = guided_radius(&grid, DEHAZE_MIN_FACTOR);
    dehaze_min_filter(dark, scratch, grid.grid_width, grid.grid_height, radius);

    DEHAZE_PASS pass;
    pass.grid = &grid;
    pass.mean_a = mean_a;
    pass.mean_b = mean_b;
    pass.amount = amount;
    dehaze_airlight(&grid, dark, work, pass.airlight);

    /* the normalised dark channel, filtered again */
    for (size_t i = 0; i < cells; i++) {
        float r = grid.mean_red[i] / pass.airlight[0], g = grid.mean_green[i] / pass.airlight[1];
        float b = grid.mean_blue[i] / pass.airlight[2];
        float m = r < g ? r : g;
        dark[i] = m < b ? m : b;
    }
    dehaze_min_filter(dark, scratch, grid.grid_width, grid.grid_height, radius);

    if (guided_filter(grid.mean_log_luma, dark, grid.grid_width, grid.grid_height,
                      guided_radius(&grid, DEHAZE_GUIDE_FACTOR), DEHAZE_EPS, mean_a, mean_b, work) != 0)
        goto done;
    call->host->parallel_for(0, call->image->height, EFFECT_GRAIN_ROWS, dehaze_rows, &pass);
    rc = 0;
done:
    free(planes);
    guided_grid_free(&grid);
    return rc;
}

// ---- export ----

const VELT_PLUGIN *velt_plugin_describe(int host_abi)
{
    return host_abi == VELT_PLUGIN_ABI_VERSION ? &dehaze_descriptor : NULL;
}
