/* stack_calib_apply: calibrating a light and the defect map it is repaired
 * from. Before a deep-sky light is developed its raw sensor plane is
 * calibrated in place: the offset (bias, dark or black level) comes off,
 * the flat field is divided out, the light's own black level is added back
 * (so the ordinary develop works on it unchanged) and faulty photosites
 * are replaced from their same-colour neighbours. The faulty photosites
 * are found once per stack: hot ones in the master dark, cold ones in the
 * master flat.
 *
 * Both run on the caller's thread; calibrating changes only the light it
 * is given and reads the masters and the list, so several lights may be
 * calibrated at once with one set. Never touches a master.
 *
 * Sections: neighbours, defect maps, calibrating. */
#include <cmath>
#include <cstdlib>

#include "q_common.h"
#include "stack/stack.h"
#include "stack/stack_combine.h"
#include "stack/stack_int.h"

#define DEFECT_SAMPLES 200000   /* photosites sampled for the dark's noise at most */
#define DEFECT_FIRST 1024       /* entries of a new list */
#define MAD_TO_SIGMA 1.4826     /* median absolute deviation to a normal sigma */
#define FLAT_FLOOR 0.05f        /* a flat value below this divides by it */
#define SCALE_TOLERANCE 0.02    /* exposure ratios within this of 1 use the dark unscaled */

// ---- neighbours ----

/* The same-colour neighbours of (row, col) inside a width x height plane:
 * the corners and edge centres of the 5 x 5 square around it. Their
 * indices into out; how many. */
static int neighbours(uint32_t width, uint32_t height, uint32_t row, uint32_t col, size_t out[8])
{
    static const int steps[8][2] = {{-2, -2}, {-2, 0}, {-2, 2}, {0, -2}, {0, 2}, {2, -2}, {2, 0}, {2, 2}};
    int n = 0;
    for (const auto &s : steps) {
        const int64_t r = (int64_t)row + s[0], c = (int64_t)col + s[1];
        if (r < 0 || c < 0 || r >= (int64_t)height || c >= (int64_t)width) continue;
        out[n++] = (size_t)r * width + (size_t)c;
    }
    return n;
}

float same_colour_median(const float *values, uint32_t width, uint32_t height, uint32_t row, uint32_t col)
{
    size_t at[8];
    float v[8];
    const int n = neighbours(width, height, row, col, at);
    if (n == 0) return values[(size_t)row * width + col];
    for (int i = 0; i < n; i++) v[i] = values[at[i]];
    return stack_median(v, (size_t)n);
}

// ---- defect maps ----

STACK_DEFECTS *stack_defects_free(STACK_DEFECTS *list)
{
    if (!list) return NULL;
    free(list->at);
    memset(list, 0, sizeof(*list));
    return list;
}

/* Appends one index, growing the list; -1 (list freed) when it cannot. */
static int defects_add(STACK_DEFECTS *out, size_t index)
{
    if (out->count == out->capacity) {
        const size_t grown = out->capacity ? out->capacity * 2 : DEFECT_FIRST;
        int ok;
        q_realloc_ok(out->at, size_t, grown, ok);
        if (!ok) {
            stack_defects_free(out);
            return -1;
        }
        out->capacity = grown;
    }
    out->at[out->count++] = index;
    return 0;
}

/* The dark's noise: the median of the sampled deviations from the
 * neighbours' median, as a normal sigma. -1 when out of memory. */
static double dark_sigma(const STACK_MASTER *dark)
{
    const size_t n = (size_t)dark->width * dark->height;
    const size_t step = n <= DEFECT_SAMPLES ? 1 : n / DEFECT_SAMPLES;
    float *sample = NULL;
    q_calloc(sample, float, n / step + 1);
    if (!sample) return -1.0;
    size_t k = 0;
    for (size_t i = 0; i < n; i += step) {
        const uint32_t r = (uint32_t)(i / dark->width), c = (uint32_t)(i % dark->width);
        sample[k++] = fabsf(dark->v[i] - same_colour_median(dark->v, dark->width, dark->height, r, c));
    }
    const double sigma = (double)stack_median(sample, k) * MAD_TO_SIGMA;
    free(sample);
    return sigma;
}

int stack_defects_find(const STACK_MASTER *dark, const STACK_MASTER *flat, float kappa, STACK_DEFECTS *out)
{
    q_check(out, return -1);
    stack_defects_free(out);
    if (dark && !dark->v) dark = NULL;
    if (flat && !flat->v) flat = NULL;
    if (!dark && !flat) return 0;
    double threshold = 0.0;
    if (dark) {
        if (flat && (flat->width != dark->width || flat->height != dark->height)) return -1;
        const double sigma = dark_sigma(dark);
        if (sigma < 0) return -1;
        threshold = (kappa > 3.0f ? (double)kappa : 3.0) * (sigma > 0.5 ? sigma : 0.5);
    }
    const STACK_MASTER *size = dark ? dark : flat;
    const uint32_t W = size->width, H = size->height;
    for (uint32_t r = 0; r < H; r++)
        for (uint32_t c = 0; c < W; c++) {
            const size_t i = (size_t)r * W + c;
            bool faulty = dark && (double)dark->v[i] - (double)same_colour_median(dark->v, W, H, r, c) > threshold;
            if (!faulty && flat) faulty = flat->v[i] < 0.5f * same_colour_median(flat->v, W, H, r, c);
            if (faulty && defects_add(out, i) != 0) return -1;
        }
    if (out->count > (size_t)W * H / 100)
        q_log(LOG_WARNING, "stack: %zu faulty pixels, over 1%% of the sensor: is the master dark a dark?", out->count);
    return 0;
}

// ---- calibrating ----

/* 1 when the master fits the light's size and colour layout. */
static int fits_light(const STACK_MASTER *m, const RAW_IMAGE *light)
{
    return m->v && m->width == light->width && m->height == light->height && m->filters == light->filters &&
           m->row_shift == light->row_shift && m->col_shift == light->col_shift;
}

/* Replaces every listed photosite, in list order, by the median of its
 * same-colour neighbours' current values. */
static void repair(RAW_IMAGE *light, const STACK_DEFECTS *defects)
{
    const uint32_t W = light->width, H = light->height;
    const size_t n = (size_t)W * H;
    for (size_t k = 0; k < defects->count; k++) {
        const size_t i = defects->at[k];
        if (i >= n) continue;
        size_t at[8];
        float v[8];
        const int count = neighbours(W, H, (uint32_t)(i / W), (uint32_t)(i % W), at);
        if (count == 0) continue;
        for (int j = 0; j < count; j++) v[j] = (float)light->bayer[at[j]];
        light->bayer[i] = (uint16_t)floorf(stack_median(v, (size_t)count) + 0.5f);
    }
}

int stack_calibrate(RAW_IMAGE *light, const STACK_CALIB_USE *use)
{
    if (!light || !use) return STACK_ERR_ARGS;
    if (!light->bayer) return STACK_ERR_NO_SENSOR;
    const STACK_MASTER *masters[3] = {use->bias, use->dark, use->flat};
    for (const STACK_MASTER *m : masters)
        if (m && !fits_light(m, light)) {
            q_log(LOG_ERR, "stack: a master is %ux%u, the light %ux%u, or its colours are laid out otherwise",
                  m->width, m->height, light->width, light->height);
            return STACK_ERR_SIZE;
        }
    const float *bias = use->bias ? use->bias->v : NULL;
    const float *dark = use->dark ? use->dark->v : NULL;
    const float *flat = use->flat ? use->flat->v : NULL;
    double k = 1.0;
    if (dark && bias && light->shutter > 0.0f && use->dark->exposure > 0.0f) {
        const double r = (double)light->shutter / (double)use->dark->exposure;
        if (fabs(r - 1.0) > SCALE_TOLERANCE) k = r;
    }
    const double white = light->white;
    for (uint32_t row = 0; row < light->height; row++) {
        const size_t first = (size_t)row * light->width;
        for (uint32_t col = 0; col < light->width; col++) {
            const size_t i = first + col;
            const double p = light->bayer[i];
            if (white > 0 && p >= white) continue;
            const double b = light->black[raw_image_cfa_colour(light, row, col)];
            double o = b;
            if (dark)
                o = bias && k != 1.0 ? ((double)dark[i] - bias[i]) * k + bias[i] : (double)dark[i];
            else if (bias)
                o = bias[i];
            double s = p - o;
            if (flat) s /= flat[i] > FLAT_FLOOR ? (double)flat[i] : (double)FLAT_FLOOR;
            double q = s + b;
            if (q < 0) q = 0;
            if (white > 0 && q > white) q = white;
            light->bayer[i] = (uint16_t)floor((q < 65535.0 ? q : 65535.0) + 0.5);
        }
    }
    if (use->defects && use->defects->count > 0) repair(light, use->defects);
    return STACK_OK;
}
