/* hdr_merge: the running weighted sum of a bracket's frames in the
 * reference frame's exposure and geometry. It begins on the reference,
 * takes the other frames one at a time (each aligned, its exposure over
 * the reference's given or measured, what moved optionally left out) and
 * ends with one float image: every pixel the weighted mean of the frames
 * that exposed it well, in the reference's exposure, cropped to the
 * rectangle every frame covers.
 *
 * A frame pixel of largest channel m weighs hat(m) x 2^stops (a frame one
 * stop brighter weighs twice as much at the same hat) and is added as
 * pixel x 2^-stops. A pixel no frame exposes well keeps the frame that
 * gives it the highest value, with a weight of 1e-6 that any real weight
 * outweighs.
 *
 * Sections: the record, measures, ghosts, accumulation, adding a frame,
 * the result.
 *
 * A merge is used by one thread at a time. ghost_rows and accumulate_rows
 * run on the parallel loop, each call writing only its own rows of acc,
 * weight, witness and ghost_mask and its own cell rows of the ghost
 * counts; the ghost pixel total is the one value every call adds to,
 * atomically, so the images do not depend on the thread count. */
#include <atomic>
#include <cmath>
#include <cstring>

#include "hdr/hdr_int.h"
#include "q_common.h"
#include "q_parallel.h"

#define WELL_LOW 0.01f     /* a sample or reference value is well exposed above this */
#define WELL_HIGH 0.85f    /* and below this */
#define MIN_SAMPLES 200    /* grid samples an exposure measure needs */
#define FLOOR_WEIGHT 1e-6f /* weight of a pixel no frame exposes well */
#define GHOST_RADIUS 3     /* cells of the ghost blur */

static float luminance(const float *p) { return 0.25f * p[0] + 0.5f * p[1] + 0.25f * p[2]; }
static float largest(const float *p) { return fmaxf(p[0], fmaxf(p[1], p[2])); }

// ---- the record ----

void hdr_merge_free(HDR_MERGE **merge)
{
    if (!merge || !*merge) return;
    Free((*merge)->acc);
    Free((*merge)->weight);
    pyramid_free(&(*merge)->pyramid);
    Free((*merge)->ref_lum);
    Free((*merge)->witness);
    Free((*merge)->sample_lum);
    Free((*merge)->sample_top);
    Free((*merge)->ghost_mask);
    Free(*merge);
}

/* What one call of the row workers needs: one added frame. */
struct ADD_JOB {
    HDR_MERGE *merge;
    const PIPE_IMAGE *frame;   /* or its turned copy */
    int dx, dy;                /* the frame's pixel (x + dx, y + dy) meets the reference's (x, y) */
    float gain, inv_gain;      /* 2^stops and 2^-stops */
    float ghost_hi, ghost_lo;  /* 2^ghost_stops and 2^-ghost_stops */
    int left, top, right, bottom; /* the rectangle added, in reference pixels */
    float *counts;             /* grid_w x grid_h moved pixels per cell, or NULL: no ghost handling */
    float *mask;               /* grid_w x grid_h blurred share left out */
    uint32_t grid_w, grid_h;
    std::atomic<uint64_t> ghost_total;
};

static void accumulate(ADD_JOB *job);

HDR_MERGE *hdr_merge_begin_with(const PIPE_IMAGE *reference, const HDR_OPTIONS *options)
{
    if (!reference || !reference->rgb || !reference->width || !reference->height) return NULL;
    HDR_MERGE *merge = NULL;
    q_calloc(merge, HDR_MERGE, 1);
    if (!merge) return NULL;
    if (options)
        merge->options = *options;
    else
        hdr_options_defaults(&merge->options);
    hdr_options_sanitise(&merge->options);

    uint32_t w = reference->width, h = reference->height;
    size_t n = (size_t)w * h;
    merge->width = w;
    merge->height = h;
    merge->left = 0;
    merge->top = 0;
    merge->right = (int)w;
    merge->bottom = (int)h;
    merge->grid_w = (w + 3) / 4;
    merge->grid_h = (h + 3) / 4;
    size_t cells = (size_t)merge->grid_w * merge->grid_h;

    q_calloc(merge->acc, float, n * 3);
    q_calloc(merge->weight, float, n);
    q_calloc(merge->ref_lum, float, n);
    q_calloc(merge->witness, uint16_t, n);
    q_calloc(merge->sample_lum, float, cells);
    q_calloc(merge->sample_top, float, cells);
    if (!merge->acc || !merge->weight || !merge->ref_lum || !merge->witness || !merge->sample_lum ||
        !merge->sample_top || pyramid_build(reference, &merge->pyramid) != 0) {
        hdr_merge_free(&merge);
        return NULL;
    }
    for (uint32_t i = 0; i < merge->grid_h; i++)
        for (uint32_t j = 0; j < merge->grid_w; j++) {
            const float *p = reference->rgb + ((size_t)(4 * i) * w + 4 * j) * 3;
            merge->sample_lum[(size_t)i * merge->grid_w + j] = luminance(p);
            merge->sample_top[(size_t)i * merge->grid_w + j] = largest(p);
        }
    for (size_t i = 0; i < n; i++) merge->ref_lum[i] = luminance(reference->rgb + i * 3);

    ADD_JOB job;
    memset((void *)&job, 0, sizeof job);
    job.merge = merge;
    job.frame = reference;
    job.gain = job.inv_gain = 1.0f;
    job.right = (int)w;
    job.bottom = (int)h;
    job.grid_w = merge->grid_w;
    job.grid_h = merge->grid_h;
    accumulate(&job);
    return merge;
}

HDR_MERGE *hdr_merge_begin(const PIPE_IMAGE *reference) { return hdr_merge_begin_with(reference, NULL); }

const uint8_t *hdr_merge_ghost_mask(const HDR_MERGE *merge) { return merge ? merge->ghost_mask : NULL; }

// ---- measures ----

#define EXPOSURE_BINS 2048 /* 1/64 stop each, from -16 stops */

int measure_exposure(const HDR_MERGE *merge, const PIPE_IMAGE *frame, int dx, int dy, float *stops)
{
    uint32_t counts[EXPOSURE_BINS];
    double sums[EXPOSURE_BINS];
    memset(counts, 0, sizeof counts);
    memset(sums, 0, sizeof sums);
    uint64_t total = 0;
    int64_t w = frame->width, h = frame->height;
    for (uint32_t i = 0; i < merge->grid_h; i++)
        for (uint32_t j = 0; j < merge->grid_w; j++) {
            size_t cell = (size_t)i * merge->grid_w + j;
            float top = merge->sample_top[cell];
            if (!(top >= WELL_LOW && top <= WELL_HIGH)) continue;
            int64_t fx = 4 * (int64_t)j + dx, fy = 4 * (int64_t)i + dy;
            if (fx < 0 || fy < 0 || fx >= w || fy >= h) continue;
            const float *p = frame->rgb + ((size_t)fy * w + fx) * 3;
            float m = largest(p);
            if (!(m >= WELL_LOW && m <= WELL_HIGH)) continue;
            double ratio = (double)luminance(p) / (double)merge->sample_lum[cell];
            if (!(ratio > 0.0) || !std::isfinite(ratio)) continue;
            double r = log2(ratio);
            double bin = floor((16.0 + r) * 64.0);
            if (!(bin >= 0.0 && bin < EXPOSURE_BINS)) continue;
            counts[(int)bin]++;
            sums[(int)bin] += r;
            total++;
        }
    if (total < MIN_SAMPLES) return -1;
    uint64_t running = 0;
    int b = 0;
    for (; b < EXPOSURE_BINS; b++) {
        running += counts[b];
        if (2 * running >= total) break;
    }
    double sum = 0.0;
    uint64_t count = 0;
    for (int k = b - 2; k <= b + 2; k++) {
        if (k < 0 || k >= EXPOSURE_BINS) continue;
        sum += sums[k];
        count += counts[k];
    }
    *stops = (float)(sum / (double)count);
    return 0;
}

void box_blur(const float *src, float *dst, float *scratch, int w, int h, int r)
{
    if (w < 1 || h < 1) return;
    if (r < 0) r = 0;
    for (int y = 0; y < h; y++) {
        const float *in = src + (size_t)y * w;
        float *out = scratch + (size_t)y * w;
        double sum = 0.0;
        int lo = 0, hi = -1;
        for (int x = 0; x < w; x++) {
            int want_lo = x - r < 0 ? 0 : x - r, want_hi = x + r > w - 1 ? w - 1 : x + r;
            while (hi < want_hi) sum += in[++hi];
            while (lo < want_lo) sum -= in[lo++];
            out[x] = (float)(sum / (double)(hi - lo + 1));
        }
    }
    for (int x = 0; x < w; x++) {
        double sum = 0.0;
        int lo = 0, hi = -1;
        for (int y = 0; y < h; y++) {
            int want_lo = y - r < 0 ? 0 : y - r, want_hi = y + r > h - 1 ? h - 1 : y + r;
            while (hi < want_hi) sum += scratch[(size_t)(++hi) * w + x];
            while (lo < want_lo) sum -= scratch[(size_t)(lo++) * w + x];
            dst[(size_t)y * w + x] = (float)(sum / (double)(hi - lo + 1));
        }
    }
}

// ---- ghosts ----

/* The reference's value at pixel i against which a frame is tested for
 * motion: its own luminance where well exposed, else the witness of an
 * earlier frame; 0 when there is neither. */
static float ghost_reference(const HDR_MERGE *merge, size_t i)
{
    float o = merge->ref_lum[i];
    if (o > WELL_LOW && o < WELL_HIGH) return o;
    if (merge->witness[i]) return exp2f((float)merge->witness[i] / 2048.0f - 16.0f);
    return 0.0f;
}

/* Moved pixels per 4 x 4 cell of the cell rows [begin, end). */
static void ghost_rows(uint64_t begin, uint64_t end, void *user)
{
    ADD_JOB *job = (ADD_JOB *)user;
    const HDR_MERGE *merge = job->merge;
    const PIPE_IMAGE *frame = job->frame;
    float clip = merge->options.clip;
    int64_t y0 = 4 * (int64_t)begin > job->top ? 4 * (int64_t)begin : job->top;
    int64_t y1 = 4 * (int64_t)end < job->bottom ? 4 * (int64_t)end : job->bottom;
    uint64_t moved = 0;
    for (int64_t y = y0; y < y1; y++) {
        const float *row = frame->rgb + (size_t)(y + job->dy) * frame->width * 3;
        for (int x = job->left; x < job->right; x++) {
            const float *p = row + (size_t)(x + job->dx) * 3;
            if (hdr_no_data(p)) continue;
            float l = luminance(p);
            if (!(l > WELL_LOW) || hdr_hat(largest(p), clip) == 0.0f) continue;
            float o = ghost_reference(merge, (size_t)y * merge->width + x);
            if (!(o > 0.0f)) continue;
            float scaled = l * job->inv_gain;
            if (scaled > o * job->ghost_hi || scaled < o * job->ghost_lo) {
                job->counts[(size_t)(y / 4) * job->grid_w + x / 4] += 1.0f;
                moved++;
            }
        }
    }
    job->ghost_total.fetch_add(moved, std::memory_order_relaxed);
}

/* counts, mask and the blur's scratch for one frame; 0, or -1 (logged,
 * nothing kept) when any cannot be had. */
static int ghost_prepare(ADD_JOB *job)
{
    size_t cells = (size_t)job->grid_w * job->grid_h;
    float *scratch = NULL;
    q_calloc(job->counts, float, cells);
    q_calloc(job->mask, float, cells);
    q_calloc(scratch, float, cells);
    if (!job->counts || !job->mask || !scratch) {
        if (job->counts) Free(job->counts);
        if (job->mask) Free(job->mask);
        if (scratch) Free(scratch);
        return -1;
    }
    q_parallel_for(0, job->grid_h, 8, ghost_rows, job);
    for (size_t i = 0; i < cells; i++) job->counts[i] *= 0.0625f;
    box_blur(job->counts, job->mask, scratch, (int)job->grid_w, (int)job->grid_h, GHOST_RADIUS);
    float spread = job->merge->options.ghost_spread;
    for (size_t i = 0; i < cells; i++) job->mask[i] = fminf(job->mask[i] * spread, 1.0f);
    Free(scratch);
    return 0;
}

/* The blurred ghost share at reference pixel (x, y), bilinear between the
 * cell centres. */
static float ghost_share(const ADD_JOB *job, int x, int y)
{
    float cx = ((float)x + 0.5f) / 4.0f - 0.5f, cy = ((float)y + 0.5f) / 4.0f - 0.5f;
    float fx0 = floorf(cx), fy0 = floorf(cy);
    int x0 = (int)fx0, y0 = (int)fy0;
    int c0 = x0 < 0 ? 0 : x0, c1 = x0 + 1 > (int)job->grid_w - 1 ? (int)job->grid_w - 1 : x0 + 1;
    int r0 = y0 < 0 ? 0 : y0, r1 = y0 + 1 > (int)job->grid_h - 1 ? (int)job->grid_h - 1 : y0 + 1;
    float ax = cx - fx0, ay = cy - fy0;
    const float *m0 = job->mask + (size_t)r0 * job->grid_w;
    const float *m1 = job->mask + (size_t)r1 * job->grid_w;
    float top = m0[c0] + (m0[c1] - m0[c0]) * ax;
    float bottom = m1[c0] + (m1[c1] - m1[c0]) * ax;
    return top + (bottom - top) * ay;
}

// ---- accumulation ----

static void accumulate_rows(uint64_t begin, uint64_t end, void *user)
{
    ADD_JOB *job = (ADD_JOB *)user;
    HDR_MERGE *merge = job->merge;
    const PIPE_IMAGE *frame = job->frame;
    float clip = merge->options.clip;
    for (uint64_t y = begin; y < end; y++) {
        const float *row = frame->rgb + (size_t)((int64_t)y + job->dy) * frame->width * 3;
        for (int x = job->left; x < job->right; x++) {
            const float *p = row + (size_t)(x + job->dx) * 3;
            if (hdr_no_data(p)) continue;
            size_t i = (size_t)y * merge->width + x;
            float m = largest(p);
            float w = hdr_hat(m, clip) * job->gain;
            if (job->counts) {
                if (job->counts[(size_t)(y / 4) * job->grid_w + x / 4] > 0.0f) {
                    if (merge->ghost_mask) merge->ghost_mask[i] = 255;
                    continue;
                }
                float share = ghost_share(job, x, (int)y);
                if (merge->ghost_mask && share > 0.0f) {
                    int v = (int)(fminf(share, 1.0f) * 255.0f + 0.5f);
                    if (v > merge->ghost_mask[i]) merge->ghost_mask[i] = (uint8_t)v;
                }
                if (share >= 0.999f) continue;
                w *= 1.0f - share;
                float l = luminance(p);
                float r = merge->ref_lum[i];
                if (share < 0.5f && merge->witness[i] == 0 && l > WELL_LOW && m < WELL_HIGH &&
                    !(r > WELL_LOW && r < WELL_HIGH)) {
                    float t = (log2f(l * job->inv_gain) + 16.0f) * 2048.0f + 0.5f;
                    merge->witness[i] = t < 1.0f ? 1 : t > 65535.0f ? 65535 : (uint16_t)(int)t;
                }
            }
            float *acc = merge->acc + i * 3;
            if (w > 0.0f) {
                float k = w * job->inv_gain;
                acc[0] += p[0] * k;
                acc[1] += p[1] * k;
                acc[2] += p[2] * k;
                merge->weight[i] += w;
            } else if (merge->weight[i] <= FLOOR_WEIGHT) {
                float have = merge->weight[i] == 0.0f ? -1.0f
                                                      : fmaxf(acc[0], fmaxf(acc[1], acc[2])) / merge->weight[i];
                if (m * job->inv_gain > have) {
                    float k = job->inv_gain * FLOOR_WEIGHT;
                    acc[0] = p[0] * k;
                    acc[1] = p[1] * k;
                    acc[2] = p[2] * k;
                    merge->weight[i] = FLOOR_WEIGHT;
                }
            }
        }
    }
}

static void accumulate(ADD_JOB *job)
{
    q_parallel_for((uint64_t)job->top, (uint64_t)job->bottom, 16, accumulate_rows, job);
}

// ---- adding a frame ----

int hdr_merge_add_with(HDR_MERGE *merge, const PIPE_IMAGE *frame, float stops, HDR_FRAME_INFO *info)
{
    if (!merge || !frame || !frame->rgb || !frame->width || !frame->height) return HDR_ERR_ARGUMENT;
    if (frame->width != merge->width || frame->height != merge->height) return HDR_ERR_SIZE;
    const HDR_OPTIONS *o = &merge->options;
    int dx = 0, dy = 0, mx = 0, my = 0;
    float degrees = 0.0f;
    PIPE_IMAGE *turned = NULL;
    const PIPE_IMAGE *use = frame;
    int rc = HDR_OK;

    if (o->align != 0) {
        HDR_PYRAMID pyramid;
        if (pyramid_build(frame, &pyramid) != 0) return HDR_ERR_MEMORY;
        find_shift(&merge->pyramid, &pyramid, &dx, &dy);
        if (o->align == 2 && o->max_angle >= 0.01f) {
            float angle = find_angle(&merge->pyramid, &pyramid, dx, dy, o->max_angle);
            if (fabsf(angle) >= 0.01f) {
                pyramid_free(&pyramid);
                turned = rotate_image(frame, angle);
                if (!turned || pyramid_build(turned, &pyramid) != 0) {
                    pipe_image_free(&turned);
                    return HDR_ERR_MEMORY;
                }
                find_shift(&merge->pyramid, &pyramid, &dx, &dy);
                turn_margins(merge->width, merge->height, angle, &mx, &my);
                degrees = angle;
                use = turned;
            }
        }
        pyramid_free(&pyramid);
    }

    if (std::isnan(stops) && measure_exposure(merge, use, dx, dy, &stops) != 0) {
        rc = HDR_ERR_OVERLAP;
        goto done;
    }

    {
        int w = (int)merge->width, h = (int)merge->height;
        ADD_JOB job;
        memset((void *)&job, 0, sizeof job);
        job.merge = merge;
        job.frame = use;
        job.dx = dx;
        job.dy = dy;
        job.gain = exp2f(stops);
        job.inv_gain = exp2f(-stops);
        job.ghost_hi = exp2f(o->ghost_stops);
        job.ghost_lo = exp2f(-o->ghost_stops);
        job.left = mx - dx > 0 ? mx - dx : 0;
        job.top = my - dy > 0 ? my - dy : 0;
        job.right = w - mx - dx < w ? w - mx - dx : w;
        job.bottom = h - my - dy < h ? h - my - dy : h;
        job.grid_w = merge->grid_w;
        job.grid_h = merge->grid_h;
        uint64_t ghosts = 0;
        if (job.left < job.right && job.top < job.bottom) {
            if (o->deghost && ghost_prepare(&job) != 0)
                q_log(LOG_WARNING, "hdr: no memory for the ghost planes, the frame is added without them");
            accumulate(&job);
            ghosts = job.ghost_total.load();
            if (job.counts) Free(job.counts);
            if (job.mask) Free(job.mask);
            if (job.left > merge->left) merge->left = job.left;
            if (job.top > merge->top) merge->top = job.top;
            if (job.right < merge->right) merge->right = job.right;
            if (job.bottom < merge->bottom) merge->bottom = job.bottom;
        }
        if (info) {
            info->dx = dx;
            info->dy = dy;
            info->stops = stops;
            info->degrees = degrees;
            info->ghost_pixels = (size_t)ghosts;
        }
    }
done:
    pipe_image_free(&turned);
    return rc;
}

int hdr_merge_add(HDR_MERGE *merge, const PIPE_IMAGE *frame, HDR_FRAME_INFO *info)
{
    return hdr_merge_add_with(merge, frame, NAN, info);
}

// ---- the result ----

PIPE_IMAGE *hdr_merge_finish(HDR_MERGE **merge)
{
    if (!merge || !*merge) return NULL;
    HDR_MERGE *m = *merge;
    PIPE_IMAGE *result = NULL;
    if (m->left < m->right && m->top < m->bottom) {
        result = pipe_image_new((uint32_t)(m->right - m->left), (uint32_t)(m->bottom - m->top));
        if (result) {
            for (uint32_t y = 0; y < result->height; y++) {
                size_t from = (size_t)(y + m->top) * m->width + m->left;
                float *out = result->rgb + (size_t)y * result->width * 3;
                for (uint32_t x = 0; x < result->width; x++, out += 3) {
                    float w = m->weight[from + x];
                    if (!(w > 0.0f)) continue;
                    const float *acc = m->acc + (from + x) * 3;
                    out[0] = acc[0] / w;
                    out[1] = acc[1] / w;
                    out[2] = acc[2] / w;
                }
            }
        }
    }
    hdr_merge_free(merge);
    return result;
}
