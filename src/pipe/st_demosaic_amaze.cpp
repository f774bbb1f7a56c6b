/* st_demosaic_amaze: AMaZE (Aliasing Minimization and Zipper Elimination)
 * in overlapping square tiles over the parallel loop.
 *
 * The bilinear demosaic runs first over the whole image. Tiles are
 * AMAZE_TILE sites square and start AMAZE_BORDER sites outside the image;
 * the sites of a tile outside the image are filled by reflection from sites
 * of the same colour, so the tiles' interiors (all but a 16-site rim) cover
 * every pixel exactly once. Each worker call owns one aligned scratch block
 * reused for all its tiles; a tile's result depends only on the plane and
 * its own geometry (the block is cleared whenever the tile size changes),
 * so the picture is the same at any thread count.
 *
 * Values inside a tile are the plane divided by the clip ceiling, so the
 * clip point is 1; the output is clamped to 0..1 (a NaN to 0.5) and scaled
 * back by the ceiling.
 *
 * Sections: geometry and scratch, the AMaZE steps, the tile worker, the
 * entry point. */
#include "pipe_demosaic.h"

#include <atomic>
#include <cmath>

#include "pipe_kernel.h"
#include "q_common.h"
#include "q_parallel.h"

// ---- geometry and scratch ----

#define TS AMAZE_TILE         /* tile side and plane stride, sites */
#define TSH (AMAZE_TILE / 2)  /* Nyquist flags per tile row: one per pair of sites */
#define AMAZE_PLANES 14       /* float planes in the scratch block */
#define AMAZE_GAP 128         /* bytes between the arrays of the block */
#define AMAZE_SCRATCH_BYTES 1448767u
#define AMAZE_GRAIN 4         /* tiles per slice at least */

static const float EPS = 1e-5f;
static const float EPSSQ = 1e-10f;
static const float ARTHRESH = 0.75f;
static const float GAUSSODD[4] = {0.14659728f, 0.10359272f, 0.073203616f, 0.036554355f};
static const float GAUSSGRAD[6] = {0.03692206f, 0.03103756f, 0.026090911f, 0.018437097f, 0.015498661f, 0.0092065968f};
static const float GAUSSEVEN[2] = {0.13719495f, 0.056402527f};
static const float GQUINC[4] = {0.169917f, 0.108947f, 0.069855f, 0.0287182f};

static_assert(AMAZE_PLANES * TS * TS * sizeof(float) + TS * TSH + AMAZE_PLANES * AMAZE_GAP + 63 <=
                  AMAZE_SCRATCH_BYTES,
              "the scratch layout must fit its block");

static std::atomic<int> amaze_scratch_failures{0};

void _st_demosaic_amaze_fail_scratch(int count)
{
    amaze_scratch_failures.store(count);
}

/* The scratch of one worker call: fourteen planes of TS x TS floats and the
 * byte plane of Nyquist flags, from the block's first 64-byte boundary.
 * Planes are shared by steps whose lifetimes do not overlap. */
struct AMAZE_SCRATCH {
    uint8_t *block;  /* the allocation */
    float *plane[AMAZE_PLANES];
    uint8_t *nyquist; /* TS rows of TSH flags */
};

static int amaze_scratch_alloc(AMAZE_SCRATCH *s)
{
    memset(s, 0, sizeof(*s));
    int fail = amaze_scratch_failures.load();
    while (fail > 0 && !amaze_scratch_failures.compare_exchange_weak(fail, fail - 1)) {
    }
    if (fail > 0) return -1;
    q_calloc(s->block, uint8_t, AMAZE_SCRATCH_BYTES);
    if (!s->block) return -1;
    uint8_t *p = (uint8_t *)(((uintptr_t)s->block + 63) & ~(uintptr_t)63);
    for (int k = 0; k < AMAZE_PLANES; k++) {
        s->plane[k] = (float *)p;
        p += TS * TS * sizeof(float) + AMAZE_GAP;
    }
    s->nyquist = p;
    return 0;
}

static void amaze_scratch_clear(AMAZE_SCRATCH *s)
{
    for (int k = 0; k < AMAZE_PLANES; k++) memset(s->plane[k], 0, TS * TS * sizeof(float));
    memset(s->nyquist, 0, TS * TSH);
}

static inline float sqr(float v)
{
    return v * v;
}

/* x clamped between the smaller and the larger of y and z. */
static inline float ulim(float x, float y, float z)
{
    return y < z ? pipe_minf(pipe_maxf(x, y), z) : pipe_minf(pipe_maxf(x, z), y);
}

/* a * (b - c) + c */
static inline float intp(float a, float b, float c)
{
    return a * (b - c) + c;
}

/* The output clamp: NaN 0.5, else 0..1. */
static inline float amaze_clamp(float v)
{
    if (v != v) return 0.5f;
    return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v);
}

// ---- the AMaZE steps ----

/* One tile's work: its size, colour layout and clip point, and the
 * scratch planes. Planes 0 to 7 keep one role for the whole tile; planes 8
 * to 13 are free again after the Nyquist test, after the Nyquist
 * refinement and after the diagonal correction, and each step names them
 * by the role it gives them:
 *
 *   plane  8: delhvsqsum, then nyquist2, then sq1m, then dgrb1
 *   plane  9: cddiffsq,   then dgrb2h,   then sq1p
 *   plane 10: vcdalt,     then dgrb2v,   then rbm
 *   plane 11: hcdalt,                    then rbp
 *   plane 12: dgintv,                    then pmwt
 *   plane 13: dginth,                    then rbint */
struct AMAZE_WORK {
    int rr1, cc1;           /* rows and columns loaded */
    const int32_t *pattern; /* channel of each position of the 2x2 tile */
    float clip_pt;          /* the clip point in tile values */
    float *plane[AMAZE_PLANES];
    uint8_t *nyquist;       /* a flag per red or blue site: Nyquist texture */
};

/* The rows and columns of the sites flagged by the Nyquist test. */
struct AMAZE_NYQUIST_BOX {
    int r0, r1, c0, c1;
    int on; /* 1 when the refinement runs */
};

/* Offsets in a tile plane: v down, p up and right, m down and right, by
 * one, two and three sites. */
static const int v1 = TS, v2 = 2 * TS, v3 = 3 * TS;
static const int p1 = -TS + 1, p2 = -2 * TS + 2, p3 = -3 * TS + 3;
static const int m1 = TS + 1, m2 = 2 * TS + 2, m3 = 3 * TS + 3;

/* The channel of tile site (r, c). */
static inline int amaze_fc(const AMAZE_WORK *w, int r, int c)
{
    return w->pattern[(r & 1) * 2 + (c & 1)];
}

/* The first red or blue column of row r (0 or 1). */
static inline int amaze_rbc(const AMAZE_WORK *w, int r)
{
    return amaze_fc(w, r, 0) == 1 ? 1 : 0;
}

/* Directional weights and the squared gradients of the Nyquist test. */
static void amaze_weights(AMAZE_WORK *w)
{
    const int rr1 = w->rr1, cc1 = w->cc1;
    const float *cfa = w->plane[0];
    float *dirwts0 = w->plane[2], *dirwts1 = w->plane[3], *delhvsqsum = w->plane[8];
    for (int rr = 2; rr < rr1 - 2; rr++)
        for (int cc = 2, indx = rr * TS + cc; cc < cc1 - 2; cc++, indx++) {
            float delh = fabsf(cfa[indx + 1] - cfa[indx - 1]);
            float delv = fabsf(cfa[indx + v1] - cfa[indx - v1]);
            dirwts0[indx] = EPS + fabsf(cfa[indx + v2] - cfa[indx]) + fabsf(cfa[indx] - cfa[indx - v2]) + delv;
            dirwts1[indx] = EPS + fabsf(cfa[indx + 2] - cfa[indx]) + fabsf(cfa[indx] - cfa[indx - 2]) + delh;
            delhvsqsum[indx] = sqr(delh) + sqr(delv);
        }
}

/* Vertical and horizontal colour differences: Hamilton-Adams and adaptive
 * ratios, Hamilton-Adams near clipping. */
static void amaze_differences(AMAZE_WORK *w)
{
    const int rr1 = w->rr1, cc1 = w->cc1;
    const float clip_pt = w->clip_pt, clip_pt8 = 0.8f * w->clip_pt;
    const float *cfa = w->plane[0], *dirwts0 = w->plane[2], *dirwts1 = w->plane[3];
    float *vcd = w->plane[4], *hcd = w->plane[5], *vcdalt = w->plane[10], *hcdalt = w->plane[11];
    float *dgintv = w->plane[12], *dginth = w->plane[13];
    for (int rr = 4; rr < rr1 - 4; rr++)
        for (int cc = 4, indx = rr * TS + cc; cc < cc1 - 4; cc++, indx++) {
            const float sgn = amaze_fc(w, rr, cc) == 1 ? -1.0f : 1.0f;
            const float c0 = cfa[indx];
            float cru = cfa[indx - v1] * (dirwts0[indx - v2] + dirwts0[indx]) /
                        (dirwts0[indx - v2] * (EPS + c0) + dirwts0[indx] * (EPS + cfa[indx - v2]));
            float crd = cfa[indx + v1] * (dirwts0[indx + v2] + dirwts0[indx]) /
                        (dirwts0[indx + v2] * (EPS + c0) + dirwts0[indx] * (EPS + cfa[indx + v2]));
            float crl = cfa[indx - 1] * (dirwts1[indx - 2] + dirwts1[indx]) /
                        (dirwts1[indx - 2] * (EPS + c0) + dirwts1[indx] * (EPS + cfa[indx - 2]));
            float crr = cfa[indx + 1] * (dirwts1[indx + 2] + dirwts1[indx]) /
                        (dirwts1[indx + 2] * (EPS + c0) + dirwts1[indx] * (EPS + cfa[indx + 2]));

            float guha = pipe_minf(clip_pt, cfa[indx - v1]) + 0.5f * (c0 - cfa[indx - v2]);
            float gdha = pipe_minf(clip_pt, cfa[indx + v1]) + 0.5f * (c0 - cfa[indx + v2]);
            float glha = pipe_minf(clip_pt, cfa[indx - 1]) + 0.5f * (c0 - cfa[indx - 2]);
            float grha = pipe_minf(clip_pt, cfa[indx + 1]) + 0.5f * (c0 - cfa[indx + 2]);

            float guar = fabsf(1.0f - cru) < ARTHRESH ? c0 * cru : guha;
            float gdar = fabsf(1.0f - crd) < ARTHRESH ? c0 * crd : gdha;
            float glar = fabsf(1.0f - crl) < ARTHRESH ? c0 * crl : glha;
            float grar = fabsf(1.0f - crr) < ARTHRESH ? c0 * crr : grha;

            float hwt = dirwts1[indx - 1] / (dirwts1[indx - 1] + dirwts1[indx + 1]);
            float vwt = dirwts0[indx - v1] / (dirwts0[indx + v1] + dirwts0[indx - v1]);

            float gintvha = vwt * gdha + (1.0f - vwt) * guha;
            float ginthha = hwt * grha + (1.0f - hwt) * glha;
            vcdalt[indx] = sgn * (gintvha - c0);
            hcdalt[indx] = sgn * (ginthha - c0);
            if (c0 > clip_pt8 || gintvha > clip_pt8 || ginthha > clip_pt8) {
                guar = guha, gdar = gdha, glar = glha, grar = grha;
                vcd[indx] = vcdalt[indx];
                hcd[indx] = hcdalt[indx];
            } else {
                vcd[indx] = sgn * (vwt * gdar + (1.0f - vwt) * guar - c0);
                hcd[indx] = sgn * (hwt * grar + (1.0f - hwt) * glar - c0);
            }
            dgintv[indx] = pipe_minf(sqr(guha - gdha), sqr(guar - gdar));
            dginth[indx] = pipe_minf(sqr(glha - grha), sqr(glar - grar));
        }
}

/* The smoother of the two interpolations, bounded in saturated regions. */
static void amaze_smoother_differences(AMAZE_WORK *w)
{
    const int rr1 = w->rr1, cc1 = w->cc1;
    const float clip_pt = w->clip_pt;
    const float *cfa = w->plane[0], *vcdalt = w->plane[10], *hcdalt = w->plane[11];
    float *vcd = w->plane[4], *hcd = w->plane[5], *cddiffsq = w->plane[9];
    for (int rr = 4; rr < rr1 - 4; rr++)
        for (int cc = 4, indx = rr * TS + cc; cc < cc1 - 4; cc++, indx++) {
            const float c0 = cfa[indx];
            float hcdvar = 3.0f * (sqr(hcd[indx - 2]) + sqr(hcd[indx]) + sqr(hcd[indx + 2])) -
                           sqr(hcd[indx - 2] + hcd[indx] + hcd[indx + 2]);
            float hcdaltvar = 3.0f * (sqr(hcdalt[indx - 2]) + sqr(hcdalt[indx]) + sqr(hcdalt[indx + 2])) -
                              sqr(hcdalt[indx - 2] + hcdalt[indx] + hcdalt[indx + 2]);
            float vcdvar = 3.0f * (sqr(vcd[indx - v2]) + sqr(vcd[indx]) + sqr(vcd[indx + v2])) -
                           sqr(vcd[indx - v2] + vcd[indx] + vcd[indx + v2]);
            float vcdaltvar = 3.0f * (sqr(vcdalt[indx - v2]) + sqr(vcdalt[indx]) + sqr(vcdalt[indx + v2])) -
                              sqr(vcdalt[indx - v2] + vcdalt[indx] + vcdalt[indx + v2]);
            float h = hcdaltvar < hcdvar ? hcdalt[indx] : hcd[indx];
            float v = vcdaltvar < vcdvar ? vcdalt[indx] : vcd[indx];

            if (amaze_fc(w, rr, cc) == 1) { /* green site: the differences are green minus red or blue */
                float ginth = -h + c0, gintv = -v + c0;
                if (h > 0.0f) {
                    if (3.0f * h > ginth + c0) {
                        h = -ulim(ginth, cfa[indx - 1], cfa[indx + 1]) + c0;
                    } else {
                        float w = 1.0f - 3.0f * h / (EPS + ginth + c0);
                        h = w * h + (1.0f - w) * (-ulim(ginth, cfa[indx - 1], cfa[indx + 1]) + c0);
                    }
                }
                if (v > 0.0f) {
                    if (3.0f * v > gintv + c0) {
                        v = -ulim(gintv, cfa[indx - v1], cfa[indx + v1]) + c0;
                    } else {
                        float w = 1.0f - 3.0f * v / (EPS + gintv + c0);
                        v = w * v + (1.0f - w) * (-ulim(gintv, cfa[indx - v1], cfa[indx + v1]) + c0);
                    }
                }
                if (ginth > clip_pt) h = -ulim(ginth, cfa[indx - 1], cfa[indx + 1]) + c0;
                if (gintv > clip_pt) v = -ulim(gintv, cfa[indx - v1], cfa[indx + v1]) + c0;
            } else { /* red or blue site: the differences are green minus the site's colour */
                float ginth = h + c0, gintv = v + c0;
                if (h < 0.0f) {
                    if (3.0f * h < -(ginth + c0)) {
                        h = ulim(ginth, cfa[indx - 1], cfa[indx + 1]) - c0;
                    } else {
                        float w = 1.0f + 3.0f * h / (EPS + ginth + c0);
                        h = w * h + (1.0f - w) * (ulim(ginth, cfa[indx - 1], cfa[indx + 1]) - c0);
                    }
                }
                if (v < 0.0f) {
                    if (3.0f * v < -(gintv + c0)) {
                        v = ulim(gintv, cfa[indx - v1], cfa[indx + v1]) - c0;
                    } else {
                        float w = 1.0f + 3.0f * v / (EPS + gintv + c0);
                        v = w * v + (1.0f - w) * (ulim(gintv, cfa[indx - v1], cfa[indx + v1]) - c0);
                    }
                }
                if (ginth > clip_pt) h = ulim(ginth, cfa[indx - 1], cfa[indx + 1]) - c0;
                if (gintv > clip_pt) v = ulim(gintv, cfa[indx - v1], cfa[indx + v1]) - c0;
            }
            /* In place, as published: the variance test of the sites to the
             * right and below reads these results. */
            hcd[indx] = h;
            vcd[indx] = v;
            cddiffsq[indx] = sqr(v - h);
        }
}

/* Vertical/horizontal weights at red and blue sites. */
static void amaze_hv_weights(AMAZE_WORK *w)
{
    const int rr1 = w->rr1, cc1 = w->cc1;
    const float *dirwts0 = w->plane[2], *dirwts1 = w->plane[3], *vcd = w->plane[4], *hcd = w->plane[5];
    const float *dgintv = w->plane[12], *dginth = w->plane[13];
    float *hvwt = w->plane[6];
    for (int rr = 6; rr < rr1 - 6; rr++)
        for (int cc = 6 + amaze_rbc(w, rr), indx = rr * TS + cc; cc < cc1 - 6; cc += 2, indx += 2) {
            float u = 4.0f * (sqr(vcd[indx]) + sqr(vcd[indx - v1]) + sqr(vcd[indx - v2]) + sqr(vcd[indx - v3])) -
                      sqr(vcd[indx] + vcd[indx - v1] + vcd[indx - v2] + vcd[indx - v3]);
            float d = 4.0f * (sqr(vcd[indx]) + sqr(vcd[indx + v1]) + sqr(vcd[indx + v2]) + sqr(vcd[indx + v3])) -
                      sqr(vcd[indx] + vcd[indx + v1] + vcd[indx + v2] + vcd[indx + v3]);
            float l = 4.0f * (sqr(hcd[indx]) + sqr(hcd[indx - 1]) + sqr(hcd[indx - 2]) + sqr(hcd[indx - 3])) -
                      sqr(hcd[indx] + hcd[indx - 1] + hcd[indx - 2] + hcd[indx - 3]);
            float r = 4.0f * (sqr(hcd[indx]) + sqr(hcd[indx + 1]) + sqr(hcd[indx + 2]) + sqr(hcd[indx + 3])) -
                      sqr(hcd[indx] + hcd[indx + 1] + hcd[indx + 2] + hcd[indx + 3]);
            float hwt = dirwts1[indx - 1] / (dirwts1[indx - 1] + dirwts1[indx + 1]);
            float vwt = dirwts0[indx - v1] / (dirwts0[indx + v1] + dirwts0[indx - v1]);
            float vcdvar = EPSSQ + vwt * d + (1.0f - vwt) * u;
            float hcdvar = EPSSQ + hwt * r + (1.0f - hwt) * l;

            u = dgintv[indx] + dgintv[indx - v1] + dgintv[indx - v2];
            d = dgintv[indx] + dgintv[indx + v1] + dgintv[indx + v2];
            l = dginth[indx] + dginth[indx - 1] + dginth[indx - 2];
            r = dginth[indx] + dginth[indx + 1] + dginth[indx + 2];
            float vcdvar1 = EPSSQ + vwt * d + (1.0f - vwt) * u;
            float hcdvar1 = EPSSQ + hwt * r + (1.0f - hwt) * l;

            float varwt = hcdvar / (vcdvar + hcdvar);
            float diffwt = hcdvar1 / (vcdvar1 + hcdvar1);
            hvwt[indx] = ((0.5f - varwt) * (0.5f - diffwt) > 0.0f && fabsf(0.5f - diffwt) < fabsf(0.5f - varwt))
                             ? varwt
                             : diffwt;
        }
}

/* Nyquist texture test at red and blue sites; the box of the flagged
 * sites, widened for the refinement, in *box. */
static void amaze_nyquist_test(AMAZE_WORK *w, AMAZE_NYQUIST_BOX *box)
{
    const int rr1 = w->rr1, cc1 = w->cc1;
    const float *cddiffsq = w->plane[9], *delhvsqsum = w->plane[8];
    uint8_t *nyquist = w->nyquist;
    int ny_r0 = 0, ny_r1 = 0, ny_c0 = TS + 1, ny_c1 = 0;
    for (int rr = 6; rr < rr1 - 6; rr++)
        for (int cc = 6 + amaze_rbc(w, rr), indx = rr * TS + cc; cc < cc1 - 6; cc += 2, indx += 2) {
            const float *q = cddiffsq, *g = delhvsqsum;
            float t1 = GAUSSODD[0] * q[indx] +
                       GAUSSODD[1] * (q[indx - m1] + q[indx + p1] + q[indx - p1] + q[indx + m1]) +
                       GAUSSODD[2] * (q[indx - v2] + q[indx - 2] + q[indx + 2] + q[indx + v2]) +
                       GAUSSODD[3] * (q[indx - m2] + q[indx + p2] + q[indx - p2] + q[indx + m2]);
            float t2 = GAUSSGRAD[0] * g[indx] + GAUSSGRAD[1] * (g[indx - v1] + g[indx + 1] + g[indx - 1] + g[indx + v1]) +
                       GAUSSGRAD[2] * (g[indx - m1] + g[indx + p1] + g[indx - p1] + g[indx + m1]) +
                       GAUSSGRAD[3] * (g[indx - v2] + g[indx - 2] + g[indx + 2] + g[indx + v2]) +
                       GAUSSGRAD[4] * (g[indx - v2 - 1] + g[indx - v2 + 1] + g[indx - v1 - 2] + g[indx - v1 + 2] +
                                       g[indx + v1 - 2] + g[indx + v1 + 2] + g[indx + v2 - 1] + g[indx + v2 + 1]) +
                       GAUSSGRAD[5] * (g[indx - m2] + g[indx + p2] + g[indx - p2] + g[indx + m2]);
            if (t1 > t2) {
                nyquist[indx >> 1] = 1;
                if (!ny_r0) ny_r0 = rr;
                ny_r1 = rr;
                if (cc < ny_c0) ny_c0 = cc;
                if (cc > ny_c1) ny_c1 = cc;
            }
        }
    box->on = ny_r0 != ny_r1 && ny_c0 != ny_c1;
    if (box->on) {
        ny_r1++;
        ny_c1++;
        ny_c0 -= ny_c0 & 1;
        if (ny_r0 < 8) ny_r0 = 8;
        if (ny_r1 > rr1 - 8) ny_r1 = rr1 - 8;
        if (ny_c0 < 8) ny_c0 = 8;
        if (ny_c1 > cc1 - 8) ny_c1 = cc1 - 8;
    }
    box->r0 = ny_r0;
    box->r1 = ny_r1;
    box->c0 = ny_c0;
    box->c1 = ny_c1;
}

/* Inside Nyquist texture: the vote of the eight nearest red or blue sites
 * into nyquist2, and the weights by area interpolation. */
static void amaze_nyquist_weights(AMAZE_WORK *w, const AMAZE_NYQUIST_BOX *box)
{
    const int ny_r0 = box->r0, ny_r1 = box->r1, ny_c0 = box->c0, ny_c1 = box->c1;
    const float *cfa = w->plane[0];
    const uint8_t *nyquist = w->nyquist;
    float *hvwt = w->plane[6], *nyquist2 = w->plane[8];
    memset(nyquist2, 0, TS * TS * sizeof(float));
    /* The vote of the eight nearest red or blue sites. */
    for (int rr = ny_r0; rr < ny_r1; rr++)
        for (int indx = rr * TS + ny_c0 + amaze_rbc(w, rr); indx < rr * TS + ny_c1; indx += 2) {
            int n = nyquist[(indx - v2) >> 1] + nyquist[(indx - m1) >> 1] + nyquist[(indx + p1) >> 1] +
                    nyquist[(indx - 2) >> 1] + nyquist[(indx + 2) >> 1] + nyquist[(indx - p1) >> 1] +
                    nyquist[(indx + m1) >> 1] + nyquist[(indx + v2) >> 1];
            nyquist2[indx] = n > 4 ? 1.0f : (n < 4 ? 0.0f : (float)nyquist[indx >> 1]);
        }
    /* Area interpolation of the weights inside Nyquist texture. */
    for (int rr = ny_r0; rr < ny_r1; rr++)
        for (int indx = rr * TS + ny_c0 + amaze_rbc(w, rr); indx < rr * TS + ny_c1; indx += 2) {
            if (nyquist2[indx] == 0.0f) continue;
            float sumcfa = 0, sumh = 0, sumv = 0, sumsqh = 0, sumsqv = 0, areawt = 0;
            for (int i = -6; i < 7; i += 2)
                for (int j = -6; j < 7; j += 2) {
                    int k = indx + i * TS + j;
                    if (nyquist2[k] == 0.0f) continue;
                    float c = cfa[k];
                    sumcfa += c;
                    sumh += cfa[k - 1] + cfa[k + 1];
                    sumv += cfa[k - v1] + cfa[k + v1];
                    sumsqh += sqr(c - cfa[k - 1]) + sqr(c - cfa[k + 1]);
                    sumsqv += sqr(c - cfa[k - v1]) + sqr(c - cfa[k + v1]);
                    areawt += 1.0f;
                }
            sumh = sumcfa - 0.5f * sumh;
            sumv = sumcfa - 0.5f * sumv;
            areawt = 0.5f * areawt;
            float hcdvar = EPSSQ + fabsf(areawt * sumsqh - sumh * sumh);
            float vcdvar = EPSSQ + fabsf(areawt * sumsqv - sumv * sumv);
            hvwt[indx] = hcdvar / (vcdvar + hcdvar);
        }
}

/* Green at red and blue sites, with the squared curvatures the Nyquist
 * refinement reads. */
static void amaze_green(AMAZE_WORK *w, const AMAZE_NYQUIST_BOX *box)
{
    const int rr1 = w->rr1, cc1 = w->cc1, do_nyquist = box->on;
    const float *cfa = w->plane[0], *vcd = w->plane[4], *hcd = w->plane[5], *nyquist2 = w->plane[8];
    float *green = w->plane[1], *hvwt = w->plane[6], *dgrb0 = w->plane[7];
    float *dgrb2h = w->plane[9], *dgrb2v = w->plane[10];
    for (int rr = 8; rr < rr1 - 8; rr++)
        for (int indx = rr * TS + 8 + amaze_rbc(w, rr); indx < rr * TS + cc1 - 8; indx += 2) {
            float alt = 0.25f * (hvwt[indx - m1] + hvwt[indx + p1] + hvwt[indx - p1] + hvwt[indx + m1]);
            if (fabsf(0.5f - hvwt[indx]) < fabsf(0.5f - alt)) hvwt[indx] = alt;
            dgrb0[indx] = intp(hvwt[indx], vcd[indx], hcd[indx]);
            green[indx] = cfa[indx] + dgrb0[indx];
            int ny = do_nyquist && nyquist2[indx] != 0.0f;
            dgrb2h[indx] = ny ? sqr(green[indx] - 0.5f * (green[indx - 1] + green[indx + 1])) : 0.0f;
            dgrb2v[indx] = ny ? sqr(green[indx] - 0.5f * (green[indx - v1] + green[indx + v1])) : 0.0f;
        }
}

/* Nyquist refinement of green from the local curvatures. */
static void amaze_nyquist_green(AMAZE_WORK *w, const AMAZE_NYQUIST_BOX *box)
{
    const int ny_r0 = box->r0, ny_r1 = box->r1, ny_c0 = box->c0, ny_c1 = box->c1;
    const float *cfa = w->plane[0], *vcd = w->plane[4], *hcd = w->plane[5], *nyquist2 = w->plane[8];
    const float *dgrb2h = w->plane[9], *dgrb2v = w->plane[10];
    float *green = w->plane[1], *dgrb0 = w->plane[7];
    for (int rr = ny_r0; rr < ny_r1; rr++)
        for (int indx = rr * TS + ny_c0 + amaze_rbc(w, rr); indx < rr * TS + ny_c1; indx += 2) {
            if (nyquist2[indx] == 0.0f) continue;
            auto quinc = [&](const float *d) {
                return EPSSQ + GQUINC[0] * d[indx] +
                       GQUINC[1] * (d[indx - m1] + d[indx + p1] + d[indx - p1] + d[indx + m1]) +
                       GQUINC[2] * (d[indx - v2] + d[indx - 2] + d[indx + 2] + d[indx + v2]) +
                       GQUINC[3] * (d[indx - m2] + d[indx + p2] + d[indx - p2] + d[indx + m2]);
            };
            float gvarh = quinc(dgrb2h), gvarv = quinc(dgrb2v);
            dgrb0[indx] = (hcd[indx] * gvarv + vcd[indx] * gvarh) / (gvarv + gvarh);
            green[indx] = cfa[indx] + dgrb0[indx];
        }
}

/* Diagonal interpolation of red and blue at blue and red sites: the
 * squared diagonal gradients at green sites, the two diagonal estimates
 * rbm and rbp and their weight pmwt. */
static void amaze_diagonals(AMAZE_WORK *w)
{
    const int rr1 = w->rr1, cc1 = w->cc1;
    const float clip_pt = w->clip_pt;
    const float *cfa = w->plane[0];
    float *sq1m = w->plane[8], *sq1p = w->plane[9], *rbm = w->plane[10], *rbp = w->plane[11];
    float *pmwt = w->plane[12];
    for (int rr = 6; rr < rr1 - 6; rr++)
        for (int cc = 6 + (1 - amaze_rbc(w, rr)), indx = rr * TS + cc; cc < cc1 - 6; cc += 2, indx += 2) {
            /* green sites */
            sq1m[indx] = sqr(cfa[indx] - cfa[indx - m1]) + sqr(cfa[indx] - cfa[indx + m1]);
            sq1p[indx] = sqr(cfa[indx] - cfa[indx - p1]) + sqr(cfa[indx] - cfa[indx + p1]);
        }
    for (int rr = 8; rr < rr1 - 8; rr++)
        for (int indx = rr * TS + 8 + amaze_rbc(w, rr); indx < rr * TS + cc1 - 8; indx += 2) {
            const float c0 = cfa[indx];
            float crse = 2.0f * cfa[indx + m1] / (EPS + c0 + cfa[indx + m2]);
            float crnw = 2.0f * cfa[indx - m1] / (EPS + c0 + cfa[indx - m2]);
            float crne = 2.0f * cfa[indx + p1] / (EPS + c0 + cfa[indx + p2]);
            float crsw = 2.0f * cfa[indx - p1] / (EPS + c0 + cfa[indx - p2]);
            float rbse = fabsf(1.0f - crse) < ARTHRESH ? c0 * crse : cfa[indx + m1] + 0.5f * (c0 - cfa[indx + m2]);
            float rbnw = fabsf(1.0f - crnw) < ARTHRESH ? c0 * crnw : cfa[indx - m1] + 0.5f * (c0 - cfa[indx - m2]);
            float rbne = fabsf(1.0f - crne) < ARTHRESH ? c0 * crne : cfa[indx + p1] + 0.5f * (c0 - cfa[indx + p2]);
            float rbsw = fabsf(1.0f - crsw) < ARTHRESH ? c0 * crsw : cfa[indx - p1] + 0.5f * (c0 - cfa[indx - p2]);
            float wtse = 1.0f / (EPS + sqr(cfa[indx + m2] - c0) + sqr(cfa[indx + m3] - cfa[indx + m1]));
            float wtnw = 1.0f / (EPS + sqr(cfa[indx - m2] - c0) + sqr(cfa[indx - m3] - cfa[indx - m1]));
            float wtne = 1.0f / (EPS + sqr(cfa[indx + p2] - c0) + sqr(cfa[indx + p3] - cfa[indx + p1]));
            float wtsw = 1.0f / (EPS + sqr(cfa[indx - p2] - c0) + sqr(cfa[indx - p3] - cfa[indx - p1]));
            rbm[indx] = (wtse * rbnw + wtnw * rbse) / (wtse + wtnw);
            rbp[indx] = (wtne * rbsw + wtsw * rbne) / (wtne + wtsw);

            auto var = [&](const float *q) {
                return EPSSQ + GAUSSEVEN[0] * (q[indx - v1] + q[indx - 1] + q[indx + 1] + q[indx + v1]) +
                       GAUSSEVEN[1] * (q[indx - v2 - 1] + q[indx - v2 + 1] + q[indx - 2 - v1] + q[indx + 2 - v1] +
                                       q[indx - 2 + v1] + q[indx + 2 + v1] + q[indx + v2 - 1] + q[indx + v2 + 1]);
            };
            float rbvarm = var(sq1m);
            pmwt[indx] = rbvarm / (var(sq1p) + rbvarm);

            if (rbp[indx] < c0) {
                if (2.0f * rbp[indx] < c0) {
                    rbp[indx] = ulim(rbp[indx], cfa[indx - p1], cfa[indx + p1]);
                } else {
                    float w = 2.0f * (c0 - rbp[indx]) / (EPS + rbp[indx] + c0);
                    rbp[indx] = w * rbp[indx] + (1.0f - w) * ulim(rbp[indx], cfa[indx - p1], cfa[indx + p1]);
                }
            }
            if (rbm[indx] < c0) {
                if (2.0f * rbm[indx] < c0) {
                    rbm[indx] = ulim(rbm[indx], cfa[indx - m1], cfa[indx + m1]);
                } else {
                    float w = 2.0f * (c0 - rbm[indx]) / (EPS + rbm[indx] + c0);
                    rbm[indx] = w * rbm[indx] + (1.0f - w) * ulim(rbm[indx], cfa[indx - m1], cfa[indx + m1]);
                }
            }
            if (rbp[indx] > clip_pt) rbp[indx] = ulim(rbp[indx], cfa[indx - p1], cfa[indx + p1]);
            if (rbm[indx] > clip_pt) rbm[indx] = ulim(rbm[indx], cfa[indx - m1], cfa[indx + m1]);
        }
}

/* The diagonal value at red and blue sites from the two estimates. */
static void amaze_diagonal_value(AMAZE_WORK *w)
{
    const int rr1 = w->rr1, cc1 = w->cc1;
    const float *cfa = w->plane[0], *rbm = w->plane[10], *rbp = w->plane[11];
    float *pmwt = w->plane[12], *rbint = w->plane[13];
    for (int rr = 10; rr < rr1 - 10; rr++)
        for (int indx = rr * TS + 10 + amaze_rbc(w, rr); indx < rr * TS + cc1 - 10; indx += 2) {
            float alt = 0.25f * (pmwt[indx - m1] + pmwt[indx + p1] + pmwt[indx - p1] + pmwt[indx + m1]);
            if (fabsf(0.5f - pmwt[indx]) < fabsf(0.5f - alt)) pmwt[indx] = alt;
            rbint[indx] = 0.5f * (cfa[indx] + rbm[indx] * (1.0f - pmwt[indx]) + rbp[indx] * pmwt[indx]);
        }
}

/* Green at red and blue sites again where the diagonal direction is the
 * surer one. */
static void amaze_green_from_diagonals(AMAZE_WORK *w)
{
    const int rr1 = w->rr1, cc1 = w->cc1;
    const float clip_pt = w->clip_pt;
    const float *cfa = w->plane[0], *dirwts0 = w->plane[2], *dirwts1 = w->plane[3], *hvwt = w->plane[6];
    const float *pmwt = w->plane[12], *rbint = w->plane[13];
    float *green = w->plane[1], *dgrb0 = w->plane[7];
    for (int rr = 12; rr < rr1 - 12; rr++)
        for (int indx = rr * TS + 12 + amaze_rbc(w, rr); indx < rr * TS + cc1 - 12; indx += 2) {
            if (fabsf(0.5f - pmwt[indx]) < fabsf(0.5f - hvwt[indx])) continue;
            const float rb = rbint[indx];
            float cru = cfa[indx - v1] * 2.0f / (EPS + rb + rbint[indx - v2]);
            float crd = cfa[indx + v1] * 2.0f / (EPS + rb + rbint[indx + v2]);
            float crl = cfa[indx - 1] * 2.0f / (EPS + rb + rbint[indx - 2]);
            float crr = cfa[indx + 1] * 2.0f / (EPS + rb + rbint[indx + 2]);
            float gu = fabsf(1.0f - cru) < ARTHRESH ? rb * cru : cfa[indx - v1] + 0.5f * (rb - rbint[indx - v2]);
            float gd = fabsf(1.0f - crd) < ARTHRESH ? rb * crd : cfa[indx + v1] + 0.5f * (rb - rbint[indx + v2]);
            float gl = fabsf(1.0f - crl) < ARTHRESH ? rb * crl : cfa[indx - 1] + 0.5f * (rb - rbint[indx - 2]);
            float gr = fabsf(1.0f - crr) < ARTHRESH ? rb * crr : cfa[indx + 1] + 0.5f * (rb - rbint[indx + 2]);
            float gintv = (dirwts0[indx - v1] * gd + dirwts0[indx + v1] * gu) / (dirwts0[indx + v1] + dirwts0[indx - v1]);
            float ginth = (dirwts1[indx - 1] * gr + dirwts1[indx + 1] * gl) / (dirwts1[indx - 1] + dirwts1[indx + 1]);
            if (gintv < rb) {
                if (2.0f * gintv < rb) {
                    gintv = ulim(gintv, cfa[indx - v1], cfa[indx + v1]);
                } else {
                    float w = 2.0f * (rb - gintv) / (EPS + gintv + rb);
                    gintv = w * gintv + (1.0f - w) * ulim(gintv, cfa[indx - v1], cfa[indx + v1]);
                }
            }
            if (ginth < rb) {
                if (2.0f * ginth < rb) {
                    ginth = ulim(ginth, cfa[indx - 1], cfa[indx + 1]);
                } else {
                    float w = 2.0f * (rb - ginth) / (EPS + ginth + rb);
                    ginth = w * ginth + (1.0f - w) * ulim(ginth, cfa[indx - 1], cfa[indx + 1]);
                }
            }
            if (ginth > clip_pt) ginth = ulim(ginth, cfa[indx - 1], cfa[indx + 1]);
            if (gintv > clip_pt) gintv = ulim(gintv, cfa[indx - v1], cfa[indx + v1]);
            green[indx] = ginth * (1.0f - hvwt[indx]) + gintv * hvwt[indx];
            dgrb0[indx] = green[indx] - cfa[indx];
        }
}

/* Chroma: split green minus blue out at the blue sites, then fill the other
 * difference at every red and blue site from its four diagonals. */
static void amaze_chroma(AMAZE_WORK *w)
{
    const int rr1 = w->rr1, cc1 = w->cc1;
    float *dgrb0 = w->plane[7], *dgrb1 = w->plane[8];
    for (int rr = 8; rr < rr1 - 8; rr++)
        for (int indx = rr * TS + 8 + amaze_rbc(w, rr); indx < rr * TS + cc1 - 8; indx += 2) {
            if (amaze_fc(w, rr, indx - rr * TS) == 2) {
                dgrb1[indx] = dgrb0[indx];
                dgrb0[indx] = 0.0f;
            } else {
                dgrb1[indx] = 0.0f;
            }
        }
    for (int rr = 14; rr < rr1 - 14; rr++)
        for (int indx = rr * TS + 14 + amaze_rbc(w, rr); indx < rr * TS + cc1 - 14; indx += 2) {
            float *D = amaze_fc(w, rr, indx - rr * TS) == 0 ? dgrb1 : dgrb0; /* the missing difference */
            float wtnw = 1.0f / (EPS + fabsf(D[indx - m1] - D[indx + m1]) + fabsf(D[indx - m1] - D[indx - m3]) +
                                 fabsf(D[indx + m1] - D[indx - m3]));
            float wtne = 1.0f / (EPS + fabsf(D[indx + p1] - D[indx - p1]) + fabsf(D[indx + p1] - D[indx + p3]) +
                                 fabsf(D[indx - p1] - D[indx + p3]));
            float wtsw = 1.0f / (EPS + fabsf(D[indx - p1] - D[indx + p1]) + fabsf(D[indx - p1] - D[indx - p3]) +
                                 fabsf(D[indx + p1] - D[indx - p3]));
            float wtse = 1.0f / (EPS + fabsf(D[indx + m1] - D[indx - m1]) + fabsf(D[indx + m1] - D[indx + m3]) +
                                 fabsf(D[indx - m1] - D[indx + m3]));
            D[indx] = (wtnw * (1.325f * D[indx - m1] - 0.175f * D[indx - m3] - 0.075f * D[indx - m1 - 2] -
                               0.075f * D[indx - m1 - v2]) +
                       wtne * (1.325f * D[indx + p1] - 0.175f * D[indx + p3] - 0.075f * D[indx + p1 + 2] -
                               0.075f * D[indx + p1 - v2]) +
                       wtsw * (1.325f * D[indx - p1] - 0.175f * D[indx - p3] - 0.075f * D[indx - p1 - 2] -
                               0.075f * D[indx - p1 + v2]) +
                       wtse * (1.325f * D[indx + m1] - 0.175f * D[indx + m3] - 0.075f * D[indx + m1 + 2] -
                               0.075f * D[indx + m1 + v2])) /
                      (wtnw + wtne + wtsw + wtse);
        }
}

/* Runs AMaZE on the loaded tile (rr1 rows, cc1 columns; cfa and green
 * planes filled) and leaves green, hvwt and the two colour differences
 * (green minus red in dgrb0, green minus blue in dgrb1) at every red and
 * blue site from row and column 14 to 14 before the end. */
struct AMAZE_TILE_PLANES {
    float *cfa, *green, *dirwts0, *dirwts1, *vcd, *hcd, *hvwt, *dgrb0, *dgrb1;
};

static void amaze_tile(AMAZE_SCRATCH *s, int rr1, int cc1, const int32_t pattern[4], float clip_pt,
                       AMAZE_TILE_PLANES *out)
{
    AMAZE_WORK w;
    w.rr1 = rr1;
    w.cc1 = cc1;
    w.pattern = pattern;
    w.clip_pt = clip_pt;
    for (int k = 0; k < AMAZE_PLANES; k++) w.plane[k] = s->plane[k];
    w.nyquist = s->nyquist;
    AMAZE_NYQUIST_BOX box;

    amaze_weights(&w);
    amaze_differences(&w);
    amaze_smoother_differences(&w);
    amaze_hv_weights(&w);
    amaze_nyquist_test(&w, &box);
    if (box.on) amaze_nyquist_weights(&w, &box);
    amaze_green(&w, &box);
    if (box.on) amaze_nyquist_green(&w, &box);
    amaze_diagonals(&w);
    amaze_diagonal_value(&w);
    amaze_green_from_diagonals(&w);
    amaze_chroma(&w);

    out->cfa = w.plane[0];
    out->green = w.plane[1];
    out->dirwts0 = w.plane[2];
    out->dirwts1 = w.plane[3];
    out->vcd = w.plane[4];
    out->hcd = w.plane[5];
    out->hvwt = w.plane[6];
    out->dgrb0 = w.plane[7];
    out->dgrb1 = w.plane[8];
}

// ---- the tile worker ----

/* Same-colour source of a tile coordinate outside the image along one axis
 * (n sites): reflection about the first or last site; in a corner block the
 * near side reflects about site 8 instead (16 - x). */
static inline int amaze_reflect(int x, int n, int corner)
{
    if (x < 0) return corner ? 16 - x : -x;
    if (x >= n) return 2 * (n - 1) - x;
    return x;
}

static int amaze_is_bayer(const int32_t p[4])
{
    if (p[0] == 1 && p[3] == 1) return (p[1] == 0 && p[2] == 2) || (p[1] == 2 && p[2] == 0);
    if (p[1] == 1 && p[2] == 1) return (p[0] == 0 && p[3] == 2) || (p[0] == 2 && p[3] == 0);
    return 0;
}

/* A PIPE_IMAGE view of the job's output, for the bilinear fallback. */
static PIPE_IMAGE image_of(const AMAZE_TILES *job)
{
    PIPE_IMAGE view;
    memset(&view, 0, sizeof view);
    view.width = (uint32_t)job->width;
    view.height = (uint32_t)job->height;
    view.rgb = job->rgb;
    return view;
}

void amaze_tiles(uint64_t first, uint64_t end, void *user)
{
    const AMAZE_TILES *job = (const AMAZE_TILES *)user;
    AMAZE_SCRATCH s;
    if (amaze_scratch_alloc(&s) != 0) {
        q_log(LOG_ERR, "amaze: no memory for the tile buffer, tiles %zu to %zu stay bilinear", (size_t)first,
              (size_t)end);
        /* no bilinear pass ran under the tiles: their output regions get it
         * now */
        PIPE_IMAGE view = image_of(job);
        for (uint64_t t = first; t < end; t++) {
            const uint32_t y0 = (uint32_t)(t / (uint64_t)job->tile_columns) * AMAZE_STEP;
            const uint32_t x0 = (uint32_t)(t % (uint64_t)job->tile_columns) * AMAZE_STEP;
            st_demosaic_bilinear_rect(job->raw, job->plane, &view, job->pattern, x0, x0 + AMAZE_STEP, y0,
                                      y0 + AMAZE_STEP);
        }
        return;
    }
    const int W = job->width, H = job->height;
    const float inv = 1.0f / job->ceiling;
    int prev_rows = 0, prev_cols = 0;
    for (uint64_t t = first; t < end; t++) {
        const int tr = (int)(t / (uint64_t)job->tile_columns), tc = (int)(t % (uint64_t)job->tile_columns);
        const int top = AMAZE_STEP * tr - AMAZE_BORDER, left = AMAZE_STEP * tc - AMAZE_BORDER;
        const int rows = H + AMAZE_BORDER - top < TS ? H + AMAZE_BORDER - top : TS;
        const int cols = W + AMAZE_BORDER - left < TS ? W + AMAZE_BORDER - left : TS;
        /* Places a tile does not write must read the same whichever tiles
         * this worker ran before. */
        if ((prev_rows && rows != prev_rows) || (prev_cols && cols != prev_cols)) amaze_scratch_clear(&s);
        prev_rows = rows;
        prev_cols = cols;
        memset(s.nyquist + 3 * TSH, 0, (size_t)(TS - 6) * TSH);

        float *cfa = s.plane[0], *green = s.plane[1];
        for (int rr = 0; rr < rows; rr++) {
            const int r = top + rr, rout = r < 0 || r >= H;
            for (int cc = 0; cc < cols; cc++) {
                const int c = left + cc, cout = c < 0 || c >= W;
                const int sr = amaze_reflect(r, H, rout && cout), sc = amaze_reflect(c, W, rout && cout);
                const float v = job->plane[(size_t)sr * W + sc] * inv;
                cfa[rr * TS + cc] = v;
                green[rr * TS + cc] = v;
            }
        }

        AMAZE_TILE_PLANES p;
        amaze_tile(&s, rows, cols, job->pattern, 1.0f, &p);

        for (int rr = AMAZE_BORDER; rr < rows - AMAZE_BORDER; rr++) {
            const int r = top + rr;
            if (r < 0 || r >= H) continue;
            for (int cc = AMAZE_BORDER; cc < cols - AMAZE_BORDER; cc++) {
                const int c = left + cc;
                if (c < 0 || c >= W) continue;
                const int indx = rr * TS + cc;
                const float g = p.green[indx];
                float red, blue;
                if (job->pattern[(rr & 1) * 2 + (cc & 1)] == 1) {
                    const float *h = p.hvwt;
                    const float temp = 1.0f / (h[indx - v1] + 2.0f - h[indx + 1] - h[indx - 1] + h[indx + v1]);
                    auto diff = [&](const float *D) {
                        return (h[indx - v1] * D[indx - v1] + (1.0f - h[indx + 1]) * D[indx + 1] +
                                (1.0f - h[indx - 1]) * D[indx - 1] + h[indx + v1] * D[indx + v1]) *
                               temp;
                    };
                    red = g - diff(p.dgrb0);
                    blue = g - diff(p.dgrb1);
                } else {
                    red = g - p.dgrb0[indx];
                    blue = g - p.dgrb1[indx];
                }
                float *out = job->rgb + ((size_t)r * W + c) * 3;
                out[0] = amaze_clamp(red) * job->ceiling;
                out[1] = amaze_clamp(g) * job->ceiling;
                out[2] = amaze_clamp(blue) * job->ceiling;
            }
        }
    }
    free(s.block);
}

// ---- the entry point ----

int st_demosaic_amaze(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image)
{
    q_check(plane, return -1);
    q_check(image, return -1);
    q_check(raw, return -1);
    q_check(image->rgb, return -1);
    if (image->width != raw->width || image->height != raw->height) {
        q_log(LOG_ERR, "amaze demosaic wants %ux%u, got %ux%u", raw->width, raw->height, image->width,
              image->height);
        return -1;
    }
    AMAZE_TILES job;
    /* The steps assume two greens on a diagonal: other quartets stay
     * bilinear, and so do small images. Tile coordinates are int32. The
     * tiles write every pixel, so where they run no bilinear pass is
     * needed. */
    if (!st_demosaic_cfa_2x2(raw, job.pattern) || !amaze_is_bayer(job.pattern) || raw->width < AMAZE_MIN_SIDE ||
        raw->height < AMAZE_MIN_SIDE || raw->width > (uint32_t)INT32_MAX - 2 * TS ||
        raw->height > (uint32_t)INT32_MAX - 2 * TS)
        return st_demosaic_bilinear(raw, plane, image) != 0 ? -1 : 0;
    job.raw = raw;
    job.plane = plane;
    job.rgb = image->rgb;
    job.width = (int32_t)raw->width;
    job.height = (int32_t)raw->height;
    job.tile_columns = (job.width + AMAZE_STEP + AMAZE_BORDER - 1) / AMAZE_STEP;
    const int32_t tile_rows = (job.height + AMAZE_STEP + AMAZE_BORDER - 1) / AMAZE_STEP;
    job.ceiling = st_demosaic_ceiling(raw, image->wb);
    q_parallel_for(0, (uint64_t)tile_rows * (uint64_t)job.tile_columns, AMAZE_GRAIN, amaze_tiles, &job);
    return 0;
}
