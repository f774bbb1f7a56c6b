/* st_defringe: purple and green fringes beside bright edges.
 *
 * Sections: weights, main pass, core pass, the stage.
 *
 * A pixel is a fringe candidate by its hue and saturation (its weight); it
 * is corrected only where the luminance around it changes sharply and is
 * bright enough, taking the colour of the cleaner pixels around it and
 * leaning towards the brighter ones. A second, optional pass lightens the
 * dark cores that fringes leave. The image is worked in bands of 256 rows
 * copied with two context rows above and below, so the buffers stay small
 * whatever the image size; the rows of a band go through the parallel loop
 * (grain 16), each worker reading only the band copy and its planes and
 * writing only its own rows of the image and of the core mask. A failure
 * leaves the image unchanged. Any thread; no state. */
#include "pipe/pipe_optics.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "q_parallel.h"

#define DEFRINGE_GRAIN 16       /* rows per parallel slice at least */
#define DEFRINGE_BAND 256       /* image rows per band */
#define DEFRINGE_CONTEXT 2      /* context rows above and below a band */
#define DEFRINGE_RADIUS 2       /* the neighbourhood is 5 x 5 */
#define DEFRINGE_PURPLE_HUE 285.0f
#define DEFRINGE_PURPLE_WIDTH 50.0f
#define DEFRINGE_GREEN_HUE 120.0f
#define DEFRINGE_GREEN_WIDTH 40.0f

struct DEFRINGE_JOB {
    PIPE_IMAGE *image;
    float purple, green, core; /* strengths 0..1 */
    float *band;               /* band copy: rows e .. e + band_rows - 1, RGB */
    float *luma;               /* luminance of the band copy */
    float *weight;             /* fringe weight of the band copy, 0..1 */
    unsigned char *mask;       /* core mask of the whole image, or NULL */
    uint32_t e;                /* first image row of the band copy */
    uint32_t band_rows;        /* rows of the band copy */
};

/* x^2 (3 - 2x), cut to 0 below 0 and 1 above 1. */
static inline float smooth(float x)
{
    if (x <= 0.0f) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    return x * x * (3.0f - 2.0f * x);
}

static inline float luminance(const float *p)
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// ---- weights ----

/* strength x (1 - s(d / width)) for the hue's distance d to centre. */
static float hue_term(float hue, float centre, float width, float strength)
{
    float d = fabsf(hue - centre);
    if (d > 180.0f) d = 360.0f - d;
    const float t = d / width;
    if (t >= 1.0f) return 0.0f;
    if (t <= 0.0f) return strength;
    return strength * (1.0f - t * t * (3.0f - 2.0f * t));
}

static void defringe_weight_rows(uint64_t first, uint64_t end, void *user)
{
    const DEFRINGE_JOB *job = (const DEFRINGE_JOB *)user;
    const uint64_t w = job->image->width;
    for (uint64_t i = first * w; i < end * w; i++) {
        const float *p = job->band + i * 3;
        const float r = p[0], g = p[1], b = p[2];
        job->luma[i] = luminance(p);
        const float mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
        if (mx <= 0.0f || mx - mn <= 0.0f) {
            job->weight[i] = 0.0f;
            continue;
        }
        const float span = mx - mn;
        float hue;
        if (r == mx)
            hue = 60.0f * (g - b) / span;
        else if (g == mx)
            hue = 60.0f * ((b - r) / span + 2.0f);
        else
            hue = 60.0f * ((r - g) / span + 4.0f);
        if (hue < 0.0f) hue += 360.0f;
        const float terms = hue_term(hue, DEFRINGE_PURPLE_HUE, DEFRINGE_PURPLE_WIDTH, job->purple) +
                            hue_term(hue, DEFRINGE_GREEN_HUE, DEFRINGE_GREEN_WIDTH, job->green);
        job->weight[i] = std::min(1.0f, std::min(1.0f, 3.0f * span / mx) * terms);
    }
}

/* The band-copy rows and image columns of the 5 x 5 neighbourhood of the
 * image pixel (x, y) that exist. */
static inline void window(const DEFRINGE_JOB *job, uint64_t x, uint64_t y, uint64_t *r0, uint64_t *r1,
                          uint64_t *c0, uint64_t *c1)
{
    const uint64_t br = y - job->e;
    *r0 = br >= DEFRINGE_RADIUS ? br - DEFRINGE_RADIUS : 0;
    *r1 = std::min<uint64_t>(br + DEFRINGE_RADIUS, job->band_rows - 1);
    *c0 = x >= DEFRINGE_RADIUS ? x - DEFRINGE_RADIUS : 0;
    *c1 = std::min<uint64_t>(x + DEFRINGE_RADIUS, job->image->width - 1);
}

// ---- main pass ----

static void defringe_rows(uint64_t first, uint64_t end, void *user)
{
    const DEFRINGE_JOB *job = (const DEFRINGE_JOB *)user;
    const uint64_t w = job->image->width;
    for (uint64_t y = first; y < end; y++) {
        const uint64_t brow = (y - job->e) * w;
        for (uint64_t x = 0; x < w; x++) {
            const float c = job->weight[brow + x];
            if (!(c > 0.0f)) continue;
            const float yp = job->luma[brow + x];
            uint64_t r0, r1, c0, c1;
            window(job, x, y, &r0, &r1, &c0, &c1);
            float lmax = 0.0f, lmin = INFINITY;
            float hs = 0.0f, hsum[3] = {0, 0, 0}, ss = 0.0f, ssum[3] = {0, 0, 0};
            for (uint64_t r = r0; r <= r1; r++)
                for (uint64_t cc = c0; cc <= c1; cc++) {
                    const uint64_t n = r * w + cc;
                    const float yn = job->luma[n];
                    const float *q = job->band + n * 3;
                    lmax = std::max(lmax, yn);
                    lmin = std::min(lmin, yn);
                    const float clean = 1.0f - job->weight[n];
                    const float b = clean * clean * clean;
                    hs += b;
                    for (int k = 0; k < 3; k++) hsum[k] += b * q[k];
                    if (yn > yp) {
                        ss += b;
                        for (int k = 0; k < 3; k++) ssum[k] += b * q[k];
                    }
                }
            const float m = ((lmax - lmin) / (0.01f + lmax) - 0.35f) / 0.4f;
            const float o = (lmax - 0.2f) / 0.3f;
            const float u = smooth(m) * smooth(o);
            if (m <= 0.0f || u <= 0.0f) continue;
            const float v = std::min(1.0f, 1.5f * c * u);
            if (job->mask) job->mask[y * w + x] = (unsigned char)floorf(255.0f * v + 0.5f);

            const float *old = job->band + (brow + x) * 3;
            float *out = job->image->rgb + (y * w + x) * 3;
            if (hs >= 0.5f) {
                for (int k = 0; k < 3; k++) {
                    const float clean_mean = hsum[k] / hs;
                    float target = clean_mean;
                    if (ss >= 0.5f) target = clean_mean + (ssum[k] / ss - clean_mean) * job->core;
                    out[k] = old[k] + (target - old[k]) * v;
                }
            } else {
                const float grey = (old[0] + old[1] + old[2]) / 3.0f;
                for (int k = 0; k < 3; k++) out[k] = grey + (old[k] - grey) * (1.0f - v);
            }
        }
    }
}

// ---- core pass ----

static void defringe_core_rows(uint64_t first, uint64_t end, void *user)
{
    const DEFRINGE_JOB *job = (const DEFRINGE_JOB *)user;
    const uint64_t w = job->image->width;
    for (uint64_t y = first; y < end; y++) {
        const uint64_t brow = (y - job->e) * w;
        for (uint64_t x = 0; x < w; x++) {
            const float yp = job->luma[brow + x];
            uint64_t r0, r1, c0, c1;
            window(job, x, y, &r0, &r1, &c0, &c1);
            unsigned int k = 0, t = 0, mask_sum = 0;
            float sum[3] = {0, 0, 0};
            for (uint64_t r = r0; r <= r1; r++)
                for (uint64_t cc = c0; cc <= c1; cc++) {
                    const uint64_t n = r * w + cc;
                    k++;
                    mask_sum += job->mask[(job->e + r) * w + cc];
                    if (job->luma[n] > yp) {
                        t++;
                        for (int i = 0; i < 3; i++) sum[i] += job->band[n * 3 + i];
                    }
                }
            const float m = (float)mask_sum / 255.0f;
            if (k == 0 || !(m > 0.0f) || t < 1) continue;
            const float mean[3] = {sum[0] / (float)t, sum[1] / (float)t, sum[2] / (float)t};
            float v = job->core * smooth((m / (float)k - 0.05f) / 0.15f);
            const float a = luminance(mean);
            v *= smooth(2.0f * (a - yp) / (a + 0.01f));
            if (!(v > 0.0f)) continue;
            v = std::min(v, 1.0f);
            const float *old = job->band + (brow + x) * 3;
            float *out = job->image->rgb + (y * w + x) * 3;
            for (int i = 0; i < 3; i++) out[i] = old[i] + (mean[i] - old[i]) * v;
        }
    }
}

// ---- the stage ----

/* Runs one pass over every band, top to bottom; each band is copied from
 * the image as it stands, so its context rows above carry the previous
 * band's corrections. */
static void run_bands(DEFRINGE_JOB *job, Q_PARALLEL_FN pass)
{
    const uint32_t w = job->image->width, h = job->image->height;
    for (uint32_t i = 0; i < h; i += DEFRINGE_BAND) {
        const uint32_t e = i >= DEFRINGE_CONTEXT ? i - DEFRINGE_CONTEXT : 0;
        const uint32_t stop = (uint32_t)std::min<uint64_t>(h, (uint64_t)i + DEFRINGE_BAND + DEFRINGE_CONTEXT);
        const uint32_t last = (uint32_t)std::min<uint64_t>(h, (uint64_t)i + DEFRINGE_BAND);
        job->e = e;
        job->band_rows = stop - e;
        memcpy(job->band, job->image->rgb + (uint64_t)e * w * 3, (size_t)job->band_rows * w * 3 * sizeof(float));
        q_parallel_for(0, job->band_rows, DEFRINGE_GRAIN, defringe_weight_rows, job);
        /* The pass workers take image rows; shift them into band rows by e. */
        q_parallel_for(i, last, DEFRINGE_GRAIN, pass, job);
    }
}

int st_defringe_apply(PIPE_IMAGE *image, float purple, float green, float core)
{
    q_check(image && image->rgb, return -1);
    if (!(purple > 0.0f) && !(green > 0.0f)) return 0;

    DEFRINGE_JOB job;
    memset(&job, 0, sizeof job);
    job.image = image;
    job.purple = std::min(purple, 1.0f);
    job.green = std::min(green, 1.0f);
    job.core = core > 0.0f ? std::min(core, 1.0f) : 0.0f;
    const uint64_t w = image->width, h = image->height;
    const uint64_t rows = std::min<uint64_t>(h, DEFRINGE_BAND + 2 * DEFRINGE_CONTEXT);
    int rc = -1;

    job.band = (float *)calloc(w * rows * 3, sizeof(float));
    if (job.band) job.luma = (float *)calloc(w * rows, sizeof(float));
    if (job.luma) job.weight = (float *)calloc(w * rows, sizeof(float));
    if (!job.weight) {
        q_log(LOG_ERR, "defringe: no memory for a band of %u pixels", image->width);
        goto done;
    }
    if (job.core > 0.0f) {
        job.mask = (unsigned char *)calloc(w * h, 1);
        if (!job.mask) q_log(LOG_WARNING, "defringe: no memory to find fringe cores, left as they are");
    }

    run_bands(&job, defringe_rows);
    if (job.mask) run_bands(&job, defringe_core_rows);
    rc = 0;
done:
    free(job.band);
    free(job.luma);
    free(job.weight);
    free(job.mask);
    return rc;
}
