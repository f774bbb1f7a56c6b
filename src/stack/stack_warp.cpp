/* stack_warp: reading a developed frame between its pixels (bilinear, or
 * Catmull-Rom bicubic whose undershoot is cut at 0) and resampling a whole
 * frame onto the reference's grid through an affine transform or a
 * polynomial map, with a coverage plane that says which output pixels the
 * frame really covered (samples outside the frame repeat its edge).
 *
 * The warps run on the calling thread and the parallel loop's threads;
 * each slice writes whole rows of the output and of the coverage plane and
 * only reads the frame. Results are new records owned by the caller. */
#include <cmath>

#include "q_common.h"
#include "q_parallel.h"
#include "stack/stack.h"
#include "stack/stack_int.h"

#define WARP_GRAIN 8 /* rows per slice at least */

// ---- sampling ----

/* Catmull-Rom weights (cubic convolution, a = -0.5) at offset t. */
static inline void cubic_weights(double t, double w[4])
{
    const double t2 = t * t, t3 = t2 * t;
    w[0] = -0.5 * t3 + t2 - 0.5 * t;
    w[1] = 1.5 * t3 - 2.5 * t2 + 1.0;
    w[2] = -1.5 * t3 + 2.0 * t2 + 0.5 * t;
    w[3] = 0.5 * t3 - 0.5 * t2;
}

static inline long clampl(long v, long lo, long hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

void stack_sample(const PIPE_IMAGE *img, double x, double y, int interp, float out[3])
{
    q_check(img && img->rgb && out, return);
    const long W = img->width, H = img->height;
    const double fx0 = floor(x), fy0 = floor(y);
    const double fx = x - fx0, fy = y - fy0;
    /* Positions far outside only read edge pixels; bounding them keeps the
     * integer conversion defined (a NaN stays in bounds too). */
    const long x0 = fx0 >= -8.0 ? (fx0 <= W + 4.0 ? (long)fx0 : W + 4) : -8;
    const long y0 = fy0 >= -8.0 ? (fy0 <= H + 4.0 ? (long)fy0 : H + 4) : -8;
    const float *p = img->rgb;
    const size_t stride = (size_t)W * 3;
    if (interp == 1) {
        double wx[4], wy[4], acc[3] = {0.0, 0.0, 0.0};
        cubic_weights(fx, wx);
        cubic_weights(fy, wy);
        /* Column offsets of the four taps, clamped only near the edges. */
        size_t cols[4];
        const float *rows[4];
        if (x0 >= 1 && x0 + 2 < W) {
            for (int i = 0; i < 4; i++) cols[i] = (size_t)(x0 - 1 + i) * 3;
        } else {
            for (int i = 0; i < 4; i++) cols[i] = (size_t)clampl(x0 - 1 + i, 0, W - 1) * 3;
        }
        for (int j = 0; j < 4; j++) rows[j] = p + (size_t)clampl(y0 - 1 + j, 0, H - 1) * stride;
        for (int j = 0; j < 4; j++) {
            for (int i = 0; i < 4; i++) {
                const float *q = rows[j] + cols[i];
                const double wgt = wy[j] * wx[i];
                acc[0] += wgt * q[0];
                acc[1] += wgt * q[1];
                acc[2] += wgt * q[2];
            }
        }
        for (int c = 0; c < 3; c++) out[c] = acc[c] > 0.0 ? (float)acc[c] : 0.0f;
        return;
    }
    const size_t c0 = (size_t)clampl(x0, 0, W - 1) * 3, c1 = (size_t)clampl(x0 + 1, 0, W - 1) * 3;
    const float *r0 = p + (size_t)clampl(y0, 0, H - 1) * stride;
    const float *r1 = p + (size_t)clampl(y0 + 1, 0, H - 1) * stride;
    for (int c = 0; c < 3; c++) {
        const double top = r0[c0 + c] + ((double)r0[c1 + c] - r0[c0 + c]) * fx;
        const double bottom = r1[c0 + c] + ((double)r1[c1 + c] - r1[c0 + c]) * fx;
        out[c] = (float)(top + (bottom - top) * fy);
    }
}

// ---- warping ----

struct WARP_JOB {
    const PIPE_IMAGE *frame;
    const STACK_XFORM *t; /* the transform, or NULL for the map */
    const STACK_MAP *m;
    int interp;
    PIPE_IMAGE *out;
    STACK_PLANE *coverage; /* may be NULL */
};

static void warp_rows(uint64_t begin, uint64_t end, void *user)
{
    const WARP_JOB *job = (const WARP_JOB *)user;
    const size_t w = job->out->width;
    for (uint64_t y = begin; y < end; y++) {
        float *o = job->out->rgb + y * w * 3;
        float *cov = job->coverage ? job->coverage->v + y * w : NULL;
        for (size_t x = 0; x < w; x++) {
            double u, v;
            if (job->t)
                stack_warp_position(job->t, (double)x, (double)y, &u, &v);
            else
                stack_map_apply(job->m, (double)x, (double)y, &u, &v);
            stack_sample(job->frame, u, v, job->interp, o + x * 3);
            if (cov) cov[x] = stack_warp_covered(u, v, job->frame->width, job->frame->height) ? 1.0f : 0.0f;
        }
    }
}

static PIPE_IMAGE *warp(const PIPE_IMAGE *frame, const STACK_XFORM *t, const STACK_MAP *m, int interp,
                        unsigned width, unsigned height, STACK_PLANE **coverage)
{
    if (coverage) *coverage = NULL;
    if (!frame || !frame->rgb || (!t && !m) || width == 0 || height == 0) return NULL;
    PIPE_IMAGE *out = pipe_image_new(width, height);
    if (!out) return NULL;
    memcpy(out->wb, frame->wb, sizeof(out->wb));
    STACK_PLANE *cov = NULL;
    if (coverage) {
        cov = stack_plane_new(width, height);
        if (!cov) {
            pipe_image_free(&out);
            return NULL;
        }
    }
    WARP_JOB job = {frame, t, m, interp == 1 ? 1 : 0, out, cov};
    q_parallel_for(0, height, WARP_GRAIN, warp_rows, &job);
    if (coverage) *coverage = cov;
    return out;
}

PIPE_IMAGE *stack_warp_xform(const PIPE_IMAGE *frame, const STACK_XFORM *t, int interp, unsigned width,
                             unsigned height, STACK_PLANE **coverage)
{
    if (coverage) *coverage = NULL;
    if (!t) return NULL;
    return warp(frame, t, NULL, interp, width, height, coverage);
}

PIPE_IMAGE *stack_warp_map(const PIPE_IMAGE *frame, const STACK_MAP *m, int interp, unsigned width,
                           unsigned height, STACK_PLANE **coverage)
{
    if (coverage) *coverage = NULL;
    if (!m) return NULL;
    if (m->order <= 1) {
        /* A flat map is an affine transform: never a polynomial per pixel. */
        const double s = m->scale;
        STACK_XFORM t;
        t.a = m->ax[1] / s;
        t.b = m->ax[2] / s;
        t.tx = m->ax[0] - t.a * m->cx - t.b * m->cy;
        t.c = m->ay[1] / s;
        t.d = m->ay[2] / s;
        t.ty = m->ay[0] - t.c * m->cx - t.d * m->cy;
        return warp(frame, &t, NULL, interp, width, height, coverage);
    }
    return warp(frame, NULL, m, interp, width, height, coverage);
}
