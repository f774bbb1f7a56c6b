/* st_demosaic_rcd: Ratio Corrected Demosaicing (RCD) in overlapping square
 * tiles over the parallel loop.
 *
 * The bilinear demosaic runs first over the whole image; each tile then
 * overwrites its interior (all but a 9-site rim), and the interiors of
 * neighbouring tiles meet without overlap, so every pixel at least 9 sites
 * from the image's edges is written by exactly one tile. Tiles share the
 * plane read-only and write disjoint pixels; each worker call owns its
 * scratch. A tile's result depends only on the plane and on its own size,
 * never on which tiles its worker ran before, so the picture is the same at
 * any thread count.
 *
 * Sections: tile geometry and scratch, the RCD steps, the tile worker, the
 * entry point. */
#include "pipe_demosaic.h"

#include <cmath>

#include "pipe_kernel.h"
#include "q_common.h"
#include "q_parallel.h"

// ---- tile geometry and scratch ----

#define RCD_AREA (RCD_TILE * RCD_TILE) /* 37,636 floats per tile plane */
#define RCD_HALF (RCD_AREA / 2)        /* one value per pair of sites of a row */
#define RCD_GRAIN 8                    /* tiles per slice at least */

static const float RCD_EPS = 1e-5f;    /* added to gradients and ratio denominators */
static const float RCD_EPSSQ = 1e-10f; /* floor of the directional statistics */

/* What the tile worker reads and writes. */
struct RCD_TILES {
    const RAW_IMAGE *raw; /* read for the bilinear fallback */
    const float *plane;   /* sensor plane, read-only */
    PIPE_IMAGE *image;    /* output; tiles write disjoint interiors */
    int32_t width;        /* image's */
    int32_t height;
    int32_t tile_columns;
    int32_t tile_rows;
    int32_t pattern[4];   /* 2x2 channel pattern (a Bayer quartet) */
    float ceiling;        /* clip ceiling: the plane divided by it lies in 0..1 */
};

/* One worker call's scratch, reused from tile to tile. Tile planes are
 * RCD_TILE sites wide whatever the tile's own width. */
struct RCD_SCRATCH {
    float *cfa;    /* the tile's sensor values, 0..1 */
    float *rgb;    /* three colour planes, one after the other */
    float *vh;     /* vertical/horizontal discrimination, 0..1 */
    float *lpq;    /* half plane: low-pass values, then the P/Q discrimination */
    float *p_hpf;  /* half plane: squared high-pass along the P (NW-SE) diagonal */
    float *q_hpf;  /* half plane: squared high-pass along the Q (NE-SW) diagonal */
};

static void rcd_scratch_free(RCD_SCRATCH *s)
{
    free(s->cfa);
    free(s->rgb);
    free(s->vh);
    free(s->lpq);
    free(s->p_hpf);
    free(s->q_hpf);
    memset(s, 0, sizeof(*s));
}

static int rcd_scratch_alloc(RCD_SCRATCH *s)
{
    memset(s, 0, sizeof(*s));
    q_calloc(s->cfa, float, RCD_AREA);
    if (s->cfa) q_calloc(s->rgb, float, 3 * RCD_AREA);
    if (s->rgb) q_calloc(s->vh, float, RCD_AREA);
    if (s->vh) q_calloc(s->lpq, float, RCD_HALF);
    if (s->lpq) q_calloc(s->p_hpf, float, RCD_HALF);
    if (s->p_hpf) q_calloc(s->q_hpf, float, RCD_HALF);
    if (s->q_hpf) return 0;
    rcd_scratch_free(s);
    return -1;
}

/* The steps read a few planes just outside the band they write; those
 * places must hold the same values whichever tile ran before, so the
 * scratch is cleared whenever the tile size changes (same-size tiles write
 * exactly the same places). */
static void rcd_scratch_clear(RCD_SCRATCH *s)
{
    memset(s->cfa, 0, sizeof(float) * RCD_AREA);
    memset(s->rgb, 0, sizeof(float) * 3 * RCD_AREA);
    memset(s->vh, 0, sizeof(float) * RCD_AREA);
    memset(s->lpq, 0, sizeof(float) * RCD_HALF);
    memset(s->p_hpf, 0, sizeof(float) * RCD_HALF);
    memset(s->q_hpf, 0, sizeof(float) * RCD_HALF);
}

static inline float sq(float v)
{
    return v * v;
}

/* a * (b - c) + c: c when a is 0, b when a is 1. */
static inline float blend(float a, float b, float c)
{
    return a * (b - c) + c;
}

/* Whichever of the site's own discrimination and its neighbourhood's lies
 * further from the undecided 0.5. */
static inline float refined(float central, float neighbourhood)
{
    return fabsf(0.5f - central) < fabsf(0.5f - neighbourhood) ? neighbourhood : central;
}

// ---- the RCD steps ----

/* Runs RCD on one loaded tile of rows x cols sites; fills rgb at every site
 * at least 4 from the tile's edges. rb[p] is the first column (0 or 1) of
 * the red and blue sites on rows of parity p. */
PIPE_KERNEL static void rcd_tile(RCD_SCRATCH *s, int rows, int cols, const int32_t pattern[4], const int rb[2])
{
    const int w1 = RCD_TILE, w2 = 2 * RCD_TILE, w3 = 3 * RCD_TILE, w4 = 4 * RCD_TILE;
    const float *cfa = s->cfa;
    float *const green = s->rgb + RCD_AREA;
    float *const plane_of[3] = {s->rgb, s->rgb + RCD_AREA, s->rgb + 2 * RCD_AREA};
    float *vh = s->vh, *lpf = s->lpq, *pq = s->lpq, *phpf = s->p_hpf, *qhpf = s->q_hpf;

    /* Step 1: vertical/horizontal discrimination from squared high-pass
     * responses along columns and rows, summed over three sites. */
    float vbuf[3][RCD_TILE], hbuf[RCD_TILE];
    float *v0 = vbuf[0], *v1 = vbuf[1], *v2 = vbuf[2];
    auto vertical = [&](int row, float *dst) {
        for (int col = 4, i = row * w1 + 4; col < cols - 4; col++, i++)
            dst[col] = sq((cfa[i - w3] - cfa[i - w1] - cfa[i + w1] + cfa[i + w3]) -
                          3.0f * (cfa[i - w2] + cfa[i + w2]) + 6.0f * cfa[i]);
    };
    vertical(3, v0);
    vertical(4, v1);
    for (int row = 4; row < rows - 4; row++) {
        for (int col = 3, i = row * w1 + 3; col < cols - 3; col++, i++)
            hbuf[col] = sq((cfa[i - 3] - cfa[i - 1] - cfa[i + 1] + cfa[i + 3]) - 3.0f * (cfa[i - 2] + cfa[i + 2]) +
                           6.0f * cfa[i]);
        vertical(row + 1, v2);
        for (int col = 4, i = row * w1 + 4; col < cols - 4; col++, i++) {
            float vs = pipe_maxf(RCD_EPSSQ, v0[col] + v1[col] + v2[col]);
            float hs = pipe_maxf(RCD_EPSSQ, hbuf[col - 1] + hbuf[col] + hbuf[col + 1]);
            vh[i] = vs / (vs + hs);
        }
        float *t = v0;
        v0 = v1;
        v1 = v2;
        v2 = t;
    }

    /* Step 2: low-pass at the red and blue sites. */
    for (int row = 2; row < rows - 2; row++)
        for (int col = 2 + rb[row & 1], i = row * w1 + col; col < cols - 2; col += 2, i += 2)
            lpf[i / 2] = cfa[i] + 0.5f * (cfa[i - w1] + cfa[i + w1] + cfa[i - 1] + cfa[i + 1]) +
                         0.25f * (cfa[i - w1 - 1] + cfa[i - w1 + 1] + cfa[i + w1 - 1] + cfa[i + w1 + 1]);

    /* Step 3: green at the red and blue sites from ratio-corrected
     * estimates in the four cardinal directions. */
    for (int row = 4; row < rows - 4; row++) {
        for (int col = 4 + rb[row & 1], i = row * w1 + col; col < cols - 4; col += 2, i += 2) {
            const int lp = i / 2;
            const float c0 = cfa[i];
            const float n_grad = RCD_EPS + (fabsf(cfa[i - w1] - cfa[i + w1]) + fabsf(c0 - cfa[i - w2])) +
                                 (fabsf(cfa[i - w1] - cfa[i - w3]) + fabsf(cfa[i - w2] - cfa[i - w4]));
            const float s_grad = RCD_EPS + (fabsf(cfa[i - w1] - cfa[i + w1]) + fabsf(c0 - cfa[i + w2])) +
                                 (fabsf(cfa[i + w1] - cfa[i + w3]) + fabsf(cfa[i + w2] - cfa[i + w4]));
            const float w_grad = RCD_EPS + (fabsf(cfa[i - 1] - cfa[i + 1]) + fabsf(c0 - cfa[i - 2])) +
                                 (fabsf(cfa[i - 1] - cfa[i - 3]) + fabsf(cfa[i - 2] - cfa[i - 4]));
            const float e_grad = RCD_EPS + (fabsf(cfa[i - 1] - cfa[i + 1]) + fabsf(c0 - cfa[i + 2])) +
                                 (fabsf(cfa[i + 1] - cfa[i + 3]) + fabsf(cfa[i + 2] - cfa[i + 4]));
            const float l = lpf[lp];
            const float n_est = cfa[i - w1] * (l + l) / (RCD_EPS + l + lpf[lp - w1]);
            const float s_est = cfa[i + w1] * (l + l) / (RCD_EPS + l + lpf[lp + w1]);
            const float w_est = cfa[i - 1] * (l + l) / (RCD_EPS + l + lpf[lp - 1]);
            const float e_est = cfa[i + 1] * (l + l) / (RCD_EPS + l + lpf[lp + 1]);
            const float v_est = (s_grad * n_est + n_grad * s_est) / (n_grad + s_grad);
            const float h_est = (w_grad * e_est + e_grad * w_est) / (e_grad + w_grad);
            const float disc = refined(vh[i], 0.25f * ((vh[i - w1 - 1] + vh[i - w1 + 1]) +
                                                       (vh[i + w1 - 1] + vh[i + w1 + 1])));
            green[i] = blend(disc, h_est, v_est);
        }
    }

    /* Step 4.0: squared high-pass along both diagonals at the red and blue
     * sites (whose diagonal neighbours are red and blue sites too). */
    for (int row = 3; row < rows - 3; row++) {
        for (int col = 3 + (rb[row & 1] ^ 1), i = row * w1 + col; col < cols - 3; col += 2, i += 2) {
            phpf[i / 2] = sq((cfa[i - w3 - 3] - cfa[i - w1 - 1] - cfa[i + w1 + 1] + cfa[i + w3 + 3]) -
                             3.0f * (cfa[i - w2 - 2] + cfa[i + w2 + 2]) + 6.0f * cfa[i]);
            qhpf[i / 2] = sq((cfa[i - w3 + 3] - cfa[i - w1 + 1] - cfa[i + w1 - 1] + cfa[i + w3 - 3]) -
                             3.0f * (cfa[i - w2 + 2] + cfa[i + w2 - 2]) + 6.0f * cfa[i]);
        }
    }

    /* Step 4.1: the P/Q discrimination; the low-pass values are no longer
     * needed and give their half plane up to it. */
    for (int row = 4; row < rows - 4; row++) {
        for (int col = 4 + rb[row & 1], i = row * w1 + col; col < cols - 4; col += 2, i += 2) {
            const int lp = i / 2, ul = (i - w1 - 1) / 2, dl = (i + w1 - 1) / 2;
            const float p_stat = pipe_maxf(RCD_EPSSQ, phpf[ul] + phpf[lp] + phpf[dl + 1]);
            const float q_stat = pipe_maxf(RCD_EPSSQ, qhpf[ul + 1] + qhpf[lp] + qhpf[dl]);
            pq[lp] = p_stat / (p_stat + q_stat);
        }
    }

    /* Step 4.2: red at blue sites and blue at red sites from the diagonal
     * colour differences. */
    for (int row = 4; row < rows - 4; row++) {
        for (int col = 4 + rb[row & 1], i = row * w1 + col; col < cols - 4; col += 2, i += 2) {
            float *const o = plane_of[2 - pattern[((row & 1) << 1) | (col & 1)]];
            const int lp = i / 2, ul = (i - w1 - 1) / 2, dl = (i + w1 - 1) / 2;
            const float disc = refined(pq[lp], 0.25f * (pq[ul] + pq[ul + 1] + pq[dl] + pq[dl + 1]));
            const float g = green[i];
            const float nw_grad = RCD_EPS + fabsf(o[i - w1 - 1] - o[i + w1 + 1]) +
                                  fabsf(o[i - w1 - 1] - o[i - w3 - 3]) + fabsf(g - green[i - w2 - 2]);
            const float ne_grad = RCD_EPS + fabsf(o[i - w1 + 1] - o[i + w1 - 1]) +
                                  fabsf(o[i - w1 + 1] - o[i - w3 + 3]) + fabsf(g - green[i - w2 + 2]);
            const float sw_grad = RCD_EPS + fabsf(o[i - w1 + 1] - o[i + w1 - 1]) +
                                  fabsf(o[i + w1 - 1] - o[i + w3 - 3]) + fabsf(g - green[i + w2 - 2]);
            const float se_grad = RCD_EPS + fabsf(o[i - w1 - 1] - o[i + w1 + 1]) +
                                  fabsf(o[i + w1 + 1] - o[i + w3 + 3]) + fabsf(g - green[i + w2 + 2]);
            const float nw_est = o[i - w1 - 1] - green[i - w1 - 1];
            const float ne_est = o[i - w1 + 1] - green[i - w1 + 1];
            const float sw_est = o[i + w1 - 1] - green[i + w1 - 1];
            const float se_est = o[i + w1 + 1] - green[i + w1 + 1];
            const float p_est = (nw_grad * se_est + se_grad * nw_est) / (nw_grad + se_grad);
            const float q_est = (ne_grad * sw_est + sw_grad * ne_est) / (ne_grad + sw_grad);
            o[i] = g + blend(disc, q_est, p_est);
        }
    }

    /* Step 4.3: red and blue at the green sites from the cardinal colour
     * differences. */
    for (int row = 4; row < rows - 4; row++) {
        for (int col = 4 + (rb[row & 1] ^ 1), i = row * w1 + col; col < cols - 4; col += 2, i += 2) {
            const float disc = refined(vh[i], 0.25f * ((vh[i - w1 - 1] + vh[i - w1 + 1]) +
                                                       (vh[i + w1 - 1] + vh[i + w1 + 1])));
            const float g = green[i];
            const float n1 = RCD_EPS + fabsf(g - green[i - w2]);
            const float s1 = RCD_EPS + fabsf(g - green[i + w2]);
            const float w1g = RCD_EPS + fabsf(g - green[i - 2]);
            const float e1 = RCD_EPS + fabsf(g - green[i + 2]);
            const float gn = green[i - w1], gs = green[i + w1], gw = green[i - 1], ge = green[i + 1];
            for (int c = 0; c <= 2; c += 2) {
                float *const o = plane_of[c];
                const float sn_abs = fabsf(o[i - w1] - o[i + w1]);
                const float ew_abs = fabsf(o[i - 1] - o[i + 1]);
                const float n_grad = n1 + sn_abs + fabsf(o[i - w1] - o[i - w3]);
                const float s_grad = s1 + sn_abs + fabsf(o[i + w1] - o[i + w3]);
                const float w_grad = w1g + ew_abs + fabsf(o[i - 1] - o[i - 3]);
                const float e_grad = e1 + ew_abs + fabsf(o[i + 1] - o[i + 3]);
                const float n_est = o[i - w1] - gn;
                const float s_est = o[i + w1] - gs;
                const float w_est = o[i - 1] - gw;
                const float e_est = o[i + 1] - ge;
                const float v_est = (n_grad * s_est + s_grad * n_est) / (n_grad + s_grad);
                const float h_est = (e_grad * w_est + w_grad * e_est) / (e_grad + w_grad);
                o[i] = g + blend(disc, h_est, v_est);
            }
        }
    }
}

// ---- the tile worker ----

static void rcd_tiles(uint64_t first, uint64_t end, void *user)
{
    const RCD_TILES *job = (const RCD_TILES *)user;
    RCD_SCRATCH s;
    const int32_t W = job->width, H = job->height;
    if (rcd_scratch_alloc(&s) != 0) {
        q_log(LOG_ERR, "rcd: no memory for the tile buffers, tiles %zu to %zu stay bilinear", (size_t)first,
              (size_t)end);
        /* the bilinear pass left these interiors to the tiles */
        for (uint64_t t = first; t < end; t++) {
            const int32_t row0 = (int32_t)(t / (uint64_t)job->tile_columns) * RCD_STEP;
            const int32_t col0 = (int32_t)(t % (uint64_t)job->tile_columns) * RCD_STEP;
            const int32_t row1 = row0 + RCD_TILE < H ? row0 + RCD_TILE : H;
            const int32_t col1 = col0 + RCD_TILE < W ? col0 + RCD_TILE : W;
            if (row1 - row0 <= 2 * RCD_BORDER || col1 - col0 <= 2 * RCD_BORDER) continue;
            st_demosaic_bilinear_rect(job->raw, job->plane, job->image, job->pattern, (uint32_t)(col0 + RCD_BORDER),
                                      (uint32_t)(col1 - RCD_BORDER), (uint32_t)(row0 + RCD_BORDER),
                                      (uint32_t)(row1 - RCD_BORDER));
        }
        return;
    }
    const int32_t *pattern = job->pattern;
    /* First red/blue column on rows of each parity (origins are even). */
    const int rb[2] = {pattern[0] == 1 ? 1 : 0, pattern[2] == 1 ? 1 : 0};
    const float inv = 1.0f / job->ceiling, ceiling = job->ceiling;
    float *const planes[3] = {s.rgb, s.rgb + RCD_AREA, s.rgb + 2 * RCD_AREA};
    int last_rows = -1, last_cols = -1;

    for (uint64_t t = first; t < end; t++) {
        const int32_t tr = (int32_t)(t / (uint64_t)job->tile_columns);
        const int32_t tc = (int32_t)(t % (uint64_t)job->tile_columns);
        const int32_t row0 = tr * RCD_STEP, col0 = tc * RCD_STEP;
        const int32_t row1 = row0 + RCD_TILE < H ? row0 + RCD_TILE : H;
        const int32_t col1 = col0 + RCD_TILE < W ? col0 + RCD_TILE : W;
        const int rows = row1 - row0, cols = col1 - col0;
        /* A last tile of 2 * RCD_BORDER sites or fewer has no interior: the
         * tile before it already reaches the image's rim. */
        if (rows <= 2 * RCD_BORDER || cols <= 2 * RCD_BORDER) continue;
        if (last_rows >= 0 && (rows != last_rows || cols != last_cols)) rcd_scratch_clear(&s);
        last_rows = rows;
        last_cols = cols;

        for (int r = 0; r < rows; r++) {
            const float *src = job->plane + (size_t)(row0 + r) * (size_t)W + (size_t)col0;
            float *cfa = s.cfa + r * RCD_TILE;
            const int32_t *pat = pattern + ((r & 1) << 1);
            for (int c = 0; c < cols; c++) {
                float v = src[c] * inv;
                v = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; /* a NaN becomes 0 */
                cfa[c] = v;
                planes[pat[c & 1]][r * RCD_TILE + c] = v;
            }
        }

        rcd_tile(&s, rows, cols, pattern, rb);

        for (int r = RCD_BORDER; r < rows - RCD_BORDER; r++) {
            float *out = job->image->rgb + ((size_t)(row0 + r) * (size_t)W + (size_t)col0) * 3;
            for (int c = RCD_BORDER; c < cols - RCD_BORDER; c++) {
                const int i = r * RCD_TILE + c;
                for (int k = 0; k < 3; k++) {
                    float v = planes[k][i];
                    out[(size_t)c * 3 + k] = v > 0.0f ? v * ceiling : 0.0f; /* a NaN becomes 0 */
                }
            }
        }
    }
    rcd_scratch_free(&s);
}

// ---- the entry point ----

/* Two greens on one diagonal, red and blue on the other: the arrangement
 * the RCD steps are written for. */
static int rcd_is_bayer(const int32_t p[4])
{
    if (p[0] == 1 && p[3] == 1) return (p[1] == 0 && p[2] == 2) || (p[1] == 2 && p[2] == 0);
    if (p[1] == 1 && p[2] == 1) return (p[0] == 0 && p[3] == 2) || (p[0] == 2 && p[3] == 0);
    return 0;
}

int st_demosaic_rcd(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image)
{
    q_check(plane, return -1);
    q_check(image, return -1);
    q_check(raw, return -1);
    q_check(image->rgb, return -1);
    if (image->width != raw->width || image->height != raw->height) {
        q_log(LOG_ERR, "rcd demosaic wants %ux%u, got %ux%u", raw->width, raw->height, image->width,
              image->height);
        return -1;
    }
    RCD_TILES job;
    /* Tile indices are int32: a side of up to 2^31 - 1 sites is plenty for
     * any image the develop accepts (its byte limit is far below). Where no
     * tile runs the picture is the bilinear one. */
    if (!st_demosaic_cfa_2x2(raw, job.pattern) || !rcd_is_bayer(job.pattern) || raw->width < RCD_MIN_SIDE ||
        raw->height < RCD_MIN_SIDE || raw->width > (uint32_t)INT32_MAX - RCD_TILE ||
        raw->height > (uint32_t)INT32_MAX - RCD_TILE)
        return st_demosaic_bilinear(raw, plane, image) != 0 ? -1 : 0;
    /* The tiles write every pixel at least RCD_BORDER sites inside the
     * edges; the bilinear result is needed only on that rim. */
    const uint32_t w = raw->width, h = raw->height, b = RCD_BORDER;
    st_demosaic_bilinear_rect(raw, plane, image, job.pattern, 0, w, 0, b);
    st_demosaic_bilinear_rect(raw, plane, image, job.pattern, 0, w, h - b, h);
    st_demosaic_bilinear_rect(raw, plane, image, job.pattern, 0, b, b, h - b);
    st_demosaic_bilinear_rect(raw, plane, image, job.pattern, w - b, w, b, h - b);
    job.raw = raw;
    job.plane = plane;
    job.image = image;
    job.width = (int32_t)raw->width;
    job.height = (int32_t)raw->height;
    job.tile_columns = (job.width + RCD_STEP - 1) / RCD_STEP;
    job.tile_rows = (job.height + RCD_STEP - 1) / RCD_STEP;
    job.ceiling = st_demosaic_ceiling(raw, image->wb);
    q_parallel_for(0, (uint64_t)job.tile_rows * (uint64_t)job.tile_columns, RCD_GRAIN, rcd_tiles, &job);
    return 0;
}
