/* stack_deepsky_pass: reading a light for deep-sky work, and the frame
 * pass that turns the chosen lights into the stack.
 *
 * The pass develops each light (or drizzles its sensor plane), brings it
 * onto the canvas through its map, normalises each colour channel to the
 * reference's median and spread, and writes it to the on-disk frame cache
 * as 16-bit codes (0 no data, else a step of 1/13107 from -0.125 up to
 * 4.875). The level is measured on the canvas; the spread on the light's
 * own pixels under the same canvas samples, never on resampled values:
 * interpolation and drizzle average neighbouring pixels and so quieten a
 * light's noise by an amount that depends on its sub-pixel shift, and a
 * spread measured after them would scale every resampled light (its stars
 * with it) up against the reference, the more the noisier the lights.
 * Then it reads the cache back in strips of rows of all lights at once
 * (at most 256 MiB of codes) and combines every value with rejection: on
 * the OpenCL device when the accelerator takes the strip, else through
 * combine_rows on the parallel loop. Memory holds one light and its warped
 * copy while caching, and one strip while combining.
 *
 *   reading a light     develop_frame, develop_plane
 *   one light's codes   channel_stats, light_spreads, cache_frame
 *   the pass            one_pass
 *
 * Runs on the stack's job worker; rows spread over the parallel loop.
 * Every failure frees what the call made; the cache and its files are gone
 * before one_pass returns, whatever it returns. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "accel/accel.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_sensor.h"
#include "q_common.h"
#include "stack/stack_combine.h"
#include "stack/stack_int.h"

#define STATS_SAMPLES 100000   /* pixels a channel's statistics read at most (every m-th beyond) */
#define COVERED 0.999f         /* coverage a pixel needs to count as the light's */
#define CLIP_WARN_SHARE 0.001  /* share of clipped values a light is warned about above */

// ---- reading a light ----

/* 1 when use asks for any calibration. */
static int use_calibrates(const STACK_CALIB_USE *use)
{
    return use && (use->bias || use->dark || use->flat || use->defects);
}

/* The light's calibrated RAW_IMAGE with a sensor plane. */
static int calibrated_raw(STACK_SOURCE *src, size_t index, const STACK_CALIB_USE *use, RAW_IMAGE **out)
{
    RAW_IMAGE *raw = NULL;
    *out = NULL;
    int rc = stack_source_read_raw(src, index, &raw);
    if (rc) return rc;
    if (!raw->bayer) {
        raw_image_free(&raw);
        return STACK_ERR_NO_SENSOR;
    }
    if (use_calibrates(use)) {
        rc = stack_calibrate(raw, use);
        if (rc) {
            raw_image_free(&raw);
            return rc;
        }
    }
    *out = raw;
    return STACK_OK;
}

int develop_frame(STACK_SOURCE *src, size_t index, const STACK_CALIB_USE *use, PIPE_IMAGE **image_out,
                  RAW_IMAGE **raw_out)
{
    RAW_IMAGE *raw = NULL;
    PIPE_IMAGE *image = NULL;
    int status = -1;
    if (image_out) *image_out = NULL;
    if (raw_out) *raw_out = NULL;
    if (!src || !image_out) return STACK_ERR_ARGS;

    int rc = calibrated_raw(src, index, use, &raw);
    if (rc == STACK_ERR_NO_SENSOR && !use_calibrates(use)) {
        /* A frame that is already a picture (a developed file, a mono or
         * colour SER frame, a video frame) stacks as its source develops
         * it; only calibration needs the sensor plane. */
        rc = stack_source_read_with_raw(src, index, &image, &raw);
        if (rc) return rc;
        if (!raw) raw = stack_describe_frame(stack_source_item(src, index), image->width, image->height);
        if (!raw) {
            pipe_image_free(&image);
            return STACK_ERR_MEMORY;
        }
        goto done;
    }
    if (rc == STACK_ERR_NO_SENSOR)
        q_log(LOG_ERR, "deep-sky: frame %zu has no sensor data to calibrate: %s", index + 1,
              stack_source_item(src, index));
    if (rc) return rc;
    image = pipe_develop_base_demosaic(raw, PIPE_DEVELOP_FULL, (int)src->demosaic, &status);
    if (!image) {
        q_log(LOG_ERR, "deep-sky: %s could not be developed", stack_source_item(src, index));
        raw_image_free(&raw);
        return STACK_ERR_DECODE;
    }
    if (src->devignette && !(use && use->flat) && stack_devignette(image, NULL, raw) < 0) {
        pipe_image_free(&image);
        raw_image_free(&raw);
        return STACK_ERR_MEMORY;
    }
done:
    *image_out = image;
    if (raw_out)
        *raw_out = raw;
    else
        raw_image_free(&raw);
    return STACK_OK;
}

/* Where a light's own pixels are read for its spread: the developed light,
 * or its float sensor plane with the layout of its sites. */
struct LIGHT_PIXELS {
    const PIPE_IMAGE *image; /* the developed light, or NULL */
    const float *plane;      /* else the sensor plane */
    const RAW_IMAGE *raw;    /* its size and colour layout */
};

static void light_spreads(const PIPE_IMAGE *canvas, const STACK_PLANE *coverage, const STACK_MAP *map,
                          uint32_t scale, const LIGHT_PIXELS *light, float spread[3]);

/* The light's calibrated sensor plane drizzled through map onto width x
 * height at scale with drop, each site into its colour's channel, with
 * the spread of each channel on the plane's own sites (light_spreads). */
static int develop_plane(STACK_SOURCE *src, size_t index, const STACK_CALIB_USE *use, const STACK_MAP *map,
                         int scale, double drop, uint32_t width, uint32_t height, PIPE_IMAGE **image_out,
                         RAW_IMAGE **raw_out, float spread[3])
{
    RAW_IMAGE *raw = NULL;
    float *plane = NULL;
    *image_out = NULL;
    int rc = calibrated_raw(src, index, use, &raw);
    if (rc) return rc;
    q_calloc(plane, float, (size_t)raw->width * raw->height);
    if (!plane) {
        rc = STACK_ERR_MEMORY;
        goto done;
    }
    if (st_blacklevel_apply(raw, plane) != 0 || st_whitebalance_apply(raw, plane, NULL) != 0) {
        q_log(LOG_ERR, "deep-sky: develop_plane: %s has no usable black or white level",
              stack_source_item(src, index));
        rc = STACK_ERR_DECODE;
        goto done;
    }
    if (src->devignette && !(use && use->flat) && stack_devignette(NULL, plane, raw) < 0) {
        rc = STACK_ERR_MEMORY;
        goto done;
    }
    *image_out = stack_drizzle_cfa(plane, raw, map, scale, drop, width, height);
    if (!*image_out) {
        q_log(LOG_ERR, "deep-sky: develop_plane: %s could not be drizzled", stack_source_item(src, index));
        rc = STACK_ERR_MEMORY;
    } else {
        const LIGHT_PIXELS own = {NULL, plane, raw};
        light_spreads(*image_out, NULL, map, (uint32_t)scale, &own, spread);
    }
done:
    free(plane);
    if (rc == STACK_OK && raw_out)
        *raw_out = raw;
    else
        raw_image_free(&raw);
    return rc;
}

// ---- one light's codes ----

/* Every how many pixels of a picture of that many the statistics read one.
 * An odd stride: an even one would read only some columns of a 2 x 2
 * pattern, and a Bayer drizzle fills each colour on one of them. */
static size_t stats_step(size_t pixels)
{
    size_t step = pixels <= STATS_SAMPLES ? 1 : pixels / STATS_SAMPLES;
    if (step % 2 == 0) step++;
    return step;
}

/* Median and spread (median absolute deviation) of n > 0 samples, which
 * are reordered and overwritten. */
static void sample_stats(float *sample, size_t n, float *median, float *spread)
{
    const float t = stack_median(sample, n);
    for (size_t k = 0; k < n; k++) sample[k] = fabsf(sample[k] - t);
    *median = t;
    *spread = stack_median(sample, n);
}

/* Median and spread (median absolute deviation) of channel c of the
 * image, over finite values of covered pixels; 7 when there are none. */
static int channel_stats(const PIPE_IMAGE *image, const STACK_PLANE *coverage, int c, float *median, float *spread)
{
    const size_t pixels = (size_t)image->width * image->height;
    const size_t step = stats_step(pixels);
    float *sample = NULL;
    q_calloc(sample, float, pixels / step + 1);
    if (!sample) return STACK_ERR_ALIGN;
    size_t n = 0;
    for (size_t i = 0; i < pixels; i += step) {
        const float v = image->rgb[i * 3 + c];
        if (!std::isfinite(v) || (coverage && coverage->v[i] < COVERED)) continue;
        sample[n++] = v;
    }
    if (n == 0) {
        free(sample);
        return STACK_ERR_ALIGN;
    }
    sample_stats(sample, n, median, spread);
    free(sample);
    return STACK_OK;
}

/* The channel of a CFA letter: R 0, G 1, B 2, anything else -1. */
static int letter_channel(char letter)
{
    return letter == 'R' ? 0 : letter == 'G' ? 1 : letter == 'B' ? 2 : -1;
}

/* Channel c of the light's own pixel nearest to (x, y) that holds that
 * channel (of a sensor plane: the nearest site of its colour); NaN when
 * there is none. */
static float nearest_pixel(const LIGHT_PIXELS *light, double x, double y, int c)
{
    const long w = light->raw ? (long)light->raw->width : (long)light->image->width;
    const long h = light->raw ? (long)light->raw->height : (long)light->image->height;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    if (!(x > -1.0 && y > -1.0 && x < (double)w && y < (double)h)) return nan;
    const long px = std::min(std::max(lround(x), 0L), w - 1), py = std::min(std::max(lround(y), 0L), h - 1);
    if (light->image) return light->image->rgb[((size_t)py * (size_t)w + (size_t)px) * 3 + c];
    float best = nan;
    double nearest = 1e300;
    for (long sy = py - 1; sy <= py + 1; sy++)
        for (long sx = px - 1; sx <= px + 1; sx++) {
            if (sx < 0 || sy < 0 || sx >= w || sy >= h) continue;
            const uint32_t colour = raw_image_cfa_colour(light->raw, (uint32_t)sy, (uint32_t)sx) & 3;
            if (letter_channel(light->raw->cfa_letters[colour]) != c) continue;
            const double dist = (sx - x) * (sx - x) + (sy - y) * (sy - y);
            if (dist < nearest) {
                nearest = dist;
                best = light->plane[(size_t)sy * (size_t)w + (size_t)sx];
            }
        }
    return best;
}

/* The spread (median absolute deviation) of each channel of a light that
 * was resampled onto the canvas, read on the light's own pixels: over the
 * canvas pixels channel_stats samples and the light reaches, the light's
 * pixel nearest to where the map puts each. So the spread describes the
 * same part of the sky as the level, with the light's own noise. A channel
 * without samples (or without memory to measure it) gets 0, which leaves
 * its scale at 1; channel_stats then tells what is wrong. */
static void light_spreads(const PIPE_IMAGE *canvas, const STACK_PLANE *coverage, const STACK_MAP *map,
                          uint32_t scale, const LIGHT_PIXELS *light, float spread[3])
{
    const uint32_t W = canvas->width;
    const size_t pixels = (size_t)W * canvas->height;
    const size_t step = stats_step(pixels);
    spread[0] = spread[1] = spread[2] = 0;
    float *sample = NULL;
    q_calloc(sample, float, pixels / step + 1);
    if (!sample) return;
    for (int c = 0; c < 3; c++) {
        size_t n = 0;
        for (size_t i = 0; i < pixels; i += step) {
            if (!std::isfinite(canvas->rgb[i * 3 + c]) || (coverage && coverage->v[i] < COVERED)) continue;
            /* the canvas pixel's centre in canvas coordinates before scaling */
            const double cx = ((double)(i % W) + 0.5) / scale - 0.5, cy = ((double)(i / W) + 0.5) / scale - 0.5;
            double x, y;
            stack_map_apply(map, cx, cy, &x, &y);
            const float v = nearest_pixel(light, x, y, c);
            if (std::isfinite(v)) sample[n++] = v;
        }
        float t = 0;
        if (n > 0) sample_stats(sample, n, &t, &spread[c]);
    }
    free(sample);
}

/* Writes the light's rows to the cache as codes of y x k[c] + offset[c];
 * uncovered pixels are 0 in all three channels. *clipped counts the values
 * above the highest code. */
static int cache_frame(STACK_CACHE *cache, size_t d, const PIPE_IMAGE *image, const STACK_PLANE *coverage,
                       const float k[3], const float offset[3], size_t *clipped)
{
    const uint32_t W = image->width;
    uint16_t *row = NULL;
    q_calloc(row, uint16_t, (size_t)W * 3);
    if (!row) return STACK_ERR_WRITE;
    *clipped = 0;
    for (uint32_t y = 0; y < image->height; y++) {
        const float *in = image->rgb + (size_t)y * W * 3;
        const float *cov = coverage ? coverage->v + (size_t)y * W : NULL;
        for (uint32_t x = 0; x < W; x++) {
            if (cov && cov[x] < COVERED) {
                row[x * 3] = row[x * 3 + 1] = row[x * 3 + 2] = 0;
                continue;
            }
            for (int c = 0; c < 3; c++) {
                int clip = 0;
                row[x * 3 + c] = ds_code(in[x * 3 + c] * k[c] + offset[c], &clip);
                *clipped += (size_t)clip;
            }
        }
        if (stack_cache_write(cache, d, y, 1, row) != 0) {
            free(row);
            return STACK_ERR_WRITE;
        }
    }
    free(row);
    return STACK_OK;
}

// ---- the pass ----

/* The light d of the plan on the canvas, with its coverage when warped,
 * and the spread of each channel on its own pixels (light_spreads; that of
 * the canvas itself for a reference used as developed). */
static int warped_light(STACK_SOURCE *src, const STACK_CALIB_USE *use, const STACK_OPTIONS *o, const DS_PLAN *plan,
                        size_t d, uint32_t W2, uint32_t H2, PIPE_IMAGE **image, STACK_PLANE **coverage,
                        RAW_IMAGE **raw, float spread[3])
{
    const size_t index = plan->order[d];
    const double drop = o->drizzle_drop / 100.0;
    *image = NULL;
    *coverage = NULL;
    if (o->drizzle == 2)
        return develop_plane(src, index, use, &plan->maps[d], (int)plan->scale, drop, W2, H2, image, raw, spread);
    PIPE_IMAGE *light = NULL;
    int rc = develop_frame(src, index, use, &light, raw);
    if (rc) return rc;
    const uint32_t fw = plan->frame_width ? plan->frame_width : plan->width;
    const uint32_t fh = plan->frame_height ? plan->frame_height : plan->height;
    if (light->width != fw || light->height != fh) {
        /* The star pass saw another size for this light. */
        q_log(LOG_ERR, "deep-sky: frame %zu is %ux%u, the stack's lights %ux%u", index + 1, light->width, light->height,
              fw, fh);
        pipe_image_free(&light);
        if (raw) raw_image_free(raw);
        return STACK_ERR_SIZE;
    }
    if (d == 0 && !plan->warp_reference) {
        for (int c = 0; c < 3; c++) {
            float t = 0;
            if (channel_stats(light, NULL, c, &t, &spread[c]) != STACK_OK) spread[c] = 0;
        }
        *image = light;
        return STACK_OK;
    }
    if (o->drizzle == 1)
        *image = stack_drizzle_image(light, &plan->maps[d], (int)plan->scale, drop, W2, H2);
    else
        *image = stack_warp_map(light, &plan->maps[d], o->interp, W2, H2, coverage);
    if (*image) {
        const LIGHT_PIXELS own = {light, NULL, NULL};
        light_spreads(*image, *coverage, &plan->maps[d], plan->scale, &own, spread);
    }
    pipe_image_free(&light);
    if (!*image) {
        if (raw) raw_image_free(raw);
        return STACK_ERR_MEMORY;
    }
    return STACK_OK;
}

int one_pass(STACK_SOURCE *src, const STACK_CALIB_USE *use, const STACK_OPTIONS *opts, DS_PLAN *plan,
             const char *work_folder, int *stop, const STACK_PROGRESS *progress, RAW_IMAGE **raw_out,
             PIPE_IMAGE **image_out)
{
    if (raw_out) *raw_out = NULL;
    if (image_out) *image_out = NULL;
    if (!src || !opts || !plan || !work_folder || !image_out || !plan->order || !plan->maps || !plan->weights ||
        plan->count == 0 || plan->width == 0 || plan->height == 0 || plan->scale < 1 || plan->scale > 3)
        return STACK_ERR_ARGS;
    const size_t n = plan->count;
    const uint32_t W2 = plan->width * plan->scale, H2 = plan->height * plan->scale;
    const uint64_t row_values = (uint64_t)W2 * 3;
    int rc = STACK_OK;
    RAW_IMAGE *ref_raw = NULL;
    PIPE_IMAGE *stack = NULL;
    uint16_t *strip = NULL;
    float ref_spread[3] = {0, 0, 0};
    uint64_t R;
    STACK_CACHE *cache = stack_cache_new(work_folder, n, H2, row_values);
    if (!cache) return STACK_ERR_MEMORY;

    for (size_t d = 0; d < n; d++) {
        PIPE_IMAGE *image = NULL;
        STACK_PLANE *coverage = NULL;
        RAW_IMAGE *raw = NULL;
        float k[3] = {1, 1, 1}, offset[3] = {0, 0, 0}, spread[3] = {0, 0, 0};
        size_t clipped = 0;
        if (stack_stop_raised(stop)) {
            rc = STACK_ERR_STOPPED;
            goto fail;
        }
        rc = warped_light(src, use, opts, plan, d, W2, H2, &image, &coverage, d == 0 && raw_out ? &raw : NULL,
                          spread);
        if (rc) goto fail;
        if (d == 0) ref_raw = raw;
        for (int c = 0; c < 3 && rc == STACK_OK; c++) {
            /* The level where the light lies on the canvas; the spread of
             * its own pixels there. */
            float t = 0, ignored = 0;
            const float u = spread[c];
            rc = channel_stats(image, coverage, c, &t, &ignored);
            if (rc) {
                q_log(LOG_ERR, "deep-sky: channel_stats: frame %zu has no usable values on the canvas",
                      plan->order[d] + 1);
                break;
            }
            if (d == 0) {
                plan->ref_median[c] = t;
                ref_spread[c] = u;
            } else {
                k[c] = u > 0 && ref_spread[c] > 0 ? ref_spread[c] / u : 1.0f;
                offset[c] = plan->ref_median[c] - t * k[c];
            }
        }
        if (rc == STACK_OK) rc = cache_frame(cache, d, image, coverage, k, offset, &clipped);
        if (rc == STACK_OK && (double)clipped > CLIP_WARN_SHARE * (double)W2 * H2 * 3)
            q_log(LOG_WARNING, "deep-sky: frame %zu: %.2f %% of its values lie above 4.875 and are clipped in the stack",
                  plan->order[d] + 1, 100.0 * (double)clipped / ((double)W2 * H2 * 3));
        pipe_image_free(&image);
        stack_plane_free(&coverage);
        if (rc) goto fail;
        stack_progress_at(progress, (int)((d + 1) * 600 / n));
    }

    stack = pipe_image_new(W2, H2);
    if (!stack) {
        rc = STACK_ERR_MEMORY;
        goto fail;
    }
    R = DS_STRIP_BYTES / (2 * row_values * n);
    if (R < 1) R = 1;
    if (R > H2) R = H2;
    q_calloc(strip, uint16_t, n * R * row_values);
    if (!strip) {
        rc = STACK_ERR_MEMORY;
        goto fail;
    }
    {
        const ACCEL_COMBINE how = {opts->reject, opts->kappa_low / 10.0f, opts->kappa_high / 10.0f, 0.2f, 0.1f,
                                   (float)DS_CODE_SCALE, (float)DS_CODE_OFFSET};
        for (uint32_t h = 0; h < H2; h += (uint32_t)R) {
            const uint32_t v = (uint32_t)(R < (uint64_t)(H2 - h) ? R : H2 - h);
            const uint64_t len = (uint64_t)v * row_values;
            if (stack_stop_raised(stop)) {
                rc = STACK_ERR_STOPPED;
                goto fail;
            }
            for (size_t j = 0; j < n; j++)
                if (stack_cache_read(cache, j, h, v, strip + j * len) != 0) {
                    rc = STACK_ERR_WRITE;
                    goto fail;
                }
            float *out = stack->rgb + (size_t)h * row_values;
            if (accel_stack_combine(strip, n, len, plan->weights, &how, out) != 0 &&
                combine_rows(strip, n, len, plan->weights, &how, out) != 0) {
                rc = STACK_ERR_MEMORY;
                goto fail;
            }
            stack_progress_at(progress, (int)(((uint64_t)h + v) * 400 / H2) + 600);
        }
    }
    free(strip);
    stack_cache_free(&cache);
    *image_out = stack;
    if (raw_out)
        *raw_out = ref_raw;
    else
        raw_image_free(&ref_raw);
    return STACK_OK;

fail:
    free(strip);
    pipe_image_free(&stack);
    raw_image_free(&ref_raw);
    stack_cache_free(&cache);
    return rc;
}
