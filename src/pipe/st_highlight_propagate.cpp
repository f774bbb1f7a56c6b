/* st_highlight_propagate: mode 2 of the highlight stage. Clipped pixels get
 * the colour of the near-clipped but intact pixels around their blown area:
 * that colour is sampled on a grid four times coarser than the image,
 * carried into the area from the left, the right, the top and the bottom,
 * and every clipped pixel takes the colour of the directions that best
 * match its remaining channels, scaled to its unclipped channels and capped
 * in luminance.
 *
 * All work is bounded by the area around the clipped pixels (their bounding
 * box widened by HLP_MARGIN) and runs on the calling thread. Samples and
 * thresholds are handled in a 0..65535 scale during the call. Every array
 * is the call's own and is freed before it returns, on every path. */
#include "pipe_highlight.h"

#include <cmath>
#include <cstdlib>

#include "q_common.h"

#define HLP_SCALE 65535.0f
#define HLP_MARGIN 256    /* pixels added around the clipped pixels' box */
#define HLP_CELL 4        /* pixels per grid cell side */
#define HLP_MIN_CELLS 5   /* the propagation needs a grid this size at least */

static const float HLP_EPS = 0.00001f;
static const float HLP_CLIP_SHARE = 0.95f;   /* max_f: share of a channel's maximum */
static const float HLP_BRIGHT_SHARE = 0.25f; /* thresh: share of a channel's maximum */
static const float HLP_CARRY = 0.1f;         /* what a cell passes on to the next */

// ---- box blurs ----

/* One line of n values at stride `step` from src to dst: each output is the
 * mean of the values within r positions (the window shrinks at the ends).
 * The running mean moves by (entering - leaving) / (2r + 1) in the middle. */
static void hlp_blur_line(const float *src, float *dst, size_t n, size_t step, int r)
{
    const size_t R = (size_t)r;
    float mean = 0.0f;
    size_t len = 0;
    for (size_t i = 0; i <= R && i < n; i++) {
        mean = (mean * len + src[i * step]) / (float)(len + 1);
        len++;
    }
    for (size_t i = 0; i < n; i++) {
        dst[i * step] = mean;
        size_t enter = i + R + 1; /* joins the window of i + 1 */
        int leaves = i >= R;      /* i - R leaves it */
        if (enter < n && leaves && len == 2 * R + 1) {
            mean += (src[enter * step] - src[(i - R) * step]) / (float)(2 * R + 1);
        } else {
            if (enter < n) {
                mean = (mean * len + src[enter * step]) / (float)(len + 1);
                len++;
            }
            if (leaves && len > 1) {
                mean = (mean * len - src[(i - R) * step]) / (float)(len - 1);
                len--;
            }
        }
    }
}

/* Separable box blur of radius r over a w x h plane: horizontal into tmp,
 * vertical from tmp into dst (dst may be src). */
static void hlp_blur(const float *src, float *dst, float *tmp, size_t w, size_t h, int r)
{
    for (size_t y = 0; y < h; y++) hlp_blur_line(src + y * w, tmp + y * w, w, 1, r);
    for (size_t x = 0; x < w; x++) hlp_blur_line(tmp + x, dst + x, h, w, r);
}

// ---- propagation ----

/* One direction array: four planes of hfh x hfw cells. */
struct HLP_DIR {
    float *p[4];
};

struct HLP_GRID {
    size_t hfw, hfh;   /* cells used */
    size_t gw;         /* stride of the grid planes H (hfw + 1) */
    const float *H[4]; /* sampled colour sums 0..2 and sample share 3 */
    HLP_DIR dir[4];    /* Left, Right, Top, Bottom */
};

enum { HLP_LEFT = 0, HLP_RIGHT = 1, HLP_TOP = 2, HLP_BOTTOM = 3 };

static inline int hlp_filled(const HLP_GRID *g, size_t i, size_t j)
{
    return g->H[3][i * g->gw + j] > HLP_EPS;
}

static inline float &hlp_at(const HLP_GRID *g, int d, int k, size_t i, size_t j)
{
    return g->dir[d].p[k][i * g->hfw + j];
}

/* The new value of plane k (k 3 with weight = 1: the weight sweep) of
 * direction d at cell (i, j) from its five predecessors, which lie at
 * (i + di, j + dj) shifted by -2..2 across the travel. */
static float hlp_cell(const HLP_GRID *g, int d, int k, int weight, size_t i, size_t j, int di, int dj)
{
    float sk = 0.0f, s3 = 0.0f;
    for (int o = -2; o <= 2; o++) {
        size_t pi = (size_t)((ptrdiff_t)i + di + (dj ? o : 0));
        size_t pj = (size_t)((ptrdiff_t)j + dj + (di ? o : 0));
        sk += hlp_at(g, d, k, pi, pj);
        s3 += hlp_at(g, d, 3, pi, pj);
    }
    if (weight) return hlp_filled(g, i, j) ? 1.0f : (s3 != 0.0f ? HLP_CARRY : 0.0f);
    if (hlp_filled(g, i, j)) return g->H[k][i * g->gw + j] / g->H[3][i * g->gw + j];
    return HLP_CARRY * sk / (s3 + HLP_EPS);
}

static void hlp_left(HLP_GRID *g, int k, int weight)
{
    const size_t hfw = g->hfw, hfh = g->hfh;
    for (size_t j = 1; j <= hfw - 2; j++) {
        for (size_t i = 2; i + 3 <= hfh; i++) hlp_at(g, HLP_LEFT, k, i, j) = hlp_cell(g, HLP_LEFT, k, weight, i, j, 0, -1);
        if (!hlp_filled(g, 2, j)) hlp_at(g, HLP_TOP, k, 0, j) = hlp_at(g, HLP_LEFT, k, 2, j);
        if (!hlp_filled(g, 3, j)) hlp_at(g, HLP_TOP, k, 1, j) = hlp_at(g, HLP_LEFT, k, 3, j);
        if (!hlp_filled(g, hfh - 3, j)) hlp_at(g, HLP_BOTTOM, k, hfh - 1, j) = hlp_at(g, HLP_LEFT, k, hfh - 3, j);
        if (!hlp_filled(g, hfh - 4, j)) hlp_at(g, HLP_BOTTOM, k, hfh - 2, j) = hlp_at(g, HLP_LEFT, k, hfh - 4, j);
    }
    for (size_t i = 2; i + 3 <= hfh; i++)
        if (!hlp_filled(g, i, hfw - 2)) hlp_at(g, HLP_RIGHT, k, i, hfw - 1) = hlp_at(g, HLP_LEFT, k, i, hfw - 2);
}

static void hlp_right(HLP_GRID *g, int k, int weight)
{
    const size_t hfw = g->hfw, hfh = g->hfh;
    for (size_t j = hfw - 2; j >= 1; j--) {
        for (size_t i = 2; i + 3 <= hfh; i++)
            hlp_at(g, HLP_RIGHT, k, i, j) = hlp_cell(g, HLP_RIGHT, k, weight, i, j, 0, +1);
        if (!hlp_filled(g, 2, j)) hlp_at(g, HLP_TOP, k, 0, j) += hlp_at(g, HLP_RIGHT, k, 2, j);
        if (!hlp_filled(g, hfh - 3, j)) hlp_at(g, HLP_BOTTOM, k, hfh - 1, j) += hlp_at(g, HLP_RIGHT, k, hfh - 3, j);
    }
    for (size_t i = 2; i + 3 <= hfh; i++) {
        const size_t cols[2] = {1, hfw - 2};
        for (size_t j : cols) {
            if (hlp_filled(g, i, j)) continue;
            hlp_at(g, HLP_TOP, k, i - 2, j) += hlp_at(g, HLP_RIGHT, k, i, j);
            hlp_at(g, HLP_BOTTOM, k, i + 2, j) += hlp_at(g, HLP_RIGHT, k, i, j);
        }
    }
}

static void hlp_top(HLP_GRID *g, int k, int weight)
{
    const size_t hfw = g->hfw, hfh = g->hfh;
    for (size_t i = 1; i <= hfh - 2; i++)
        for (size_t j = 2; j + 3 <= hfw; j++) hlp_at(g, HLP_TOP, k, i, j) = hlp_cell(g, HLP_TOP, k, weight, i, j, -1, 0);
    for (size_t j = 2; j + 3 <= hfw; j++)
        if (!hlp_filled(g, hfh - 2, j)) hlp_at(g, HLP_BOTTOM, k, hfh - 1, j) += hlp_at(g, HLP_TOP, k, hfh - 2, j);
}

static void hlp_bottom(HLP_GRID *g, int k, int weight)
{
    const size_t hfw = g->hfw, hfh = g->hfh;
    for (size_t i = hfh - 2; i >= 1; i--)
        for (size_t j = 2; j + 3 <= hfw; j++)
            hlp_at(g, HLP_BOTTOM, k, i, j) = hlp_cell(g, HLP_BOTTOM, k, weight, i, j, +1, 0);
}

/* Copies the rim of every plane of every direction from the cells inside. */
static void hlp_borders(HLP_GRID *g)
{
    const size_t W = g->hfw, Hh = g->hfh;
    for (int d = 0; d < 4; d++)
        for (int k = 0; k < 4; k++) {
            float *P = g->dir[d].p[k];
            for (size_t i = 1; i <= Hh - 2; i++) {
                P[i * W] = P[i * W + 1];
                P[i * W + W - 1] = P[i * W + W - 2];
            }
            for (size_t j = 1; j <= W - 2; j++) {
                P[j] = P[W + j];
                P[(Hh - 1) * W + j] = P[(Hh - 2) * W + j];
            }
            const float tl = P[2 * W + 2], tr = P[2 * W + W - 3];
            const float bl = P[(Hh - 3) * W + 2], br = P[(Hh - 3) * W + W - 3];
            for (size_t i = 0; i < 2; i++)
                for (size_t j = 0; j < 2; j++) {
                    P[i * W + j] = tl;
                    P[i * W + W - 2 + j] = tr;
                    P[(Hh - 2 + i) * W + j] = bl;
                    P[(Hh - 2 + i) * W + W - 2 + j] = br;
                }
        }
}

static void hlp_propagate_all(HLP_GRID *g)
{
    hlp_left(g, 3, 1);
    for (int k = 0; k < 3; k++) hlp_left(g, k, 0);
    hlp_right(g, 3, 1);
    for (int k = 0; k < 3; k++) hlp_right(g, k, 0);
    hlp_top(g, 3, 1);
    for (int k = 0; k < 3; k++) hlp_top(g, k, 0);
    hlp_bottom(g, 3, 1);
    for (int k = 0; k < 4; k++) hlp_bottom(g, k, 0);
    hlp_borders(g);
}

// ---- the call ----

/* Every array of one call; freed together. */
struct HLP_WORK {
    float *blur[3]; /* blurred channels; blur[0] later the deviation D */
    float *tmp;     /* area-sized work buffer */
    float *S[4];    /* sample planes */
    float *M;       /* blurred sample mask */
    float *H[4];    /* grid planes */
    float *htmp;    /* grid work buffer */
    float *dir[16]; /* four planes of each direction array */
};

static void hlp_free(HLP_WORK *w)
{
    for (int k = 0; k < 3; k++) free(w->blur[k]);
    free(w->tmp);
    for (int k = 0; k < 4; k++) free(w->S[k]);
    free(w->M);
    for (int k = 0; k < 4; k++) free(w->H[k]);
    free(w->htmp);
    for (int k = 0; k < 16; k++) free(w->dir[k]);
    memset(w, 0, sizeof(*w));
}

static void hlp_unscale(PIPE_IMAGE *image)
{
    const size_t n = (size_t)image->width * image->height * 3;
    for (size_t i = 0; i < n; i++) image->rgb[i] /= HLP_SCALE;
}

/* The levels of one call, in the 0..65535 scale. */
struct HLP_LEVELS {
    float chmax[3];  /* each channel's maximum */
    float clmax[3];  /* each channel's clip level */
    float f[3];      /* factors of the channel maxima over the clip levels */
    float max_f[3];  /* a channel at or above this is clipped */
    float thresh[3]; /* a channel above this is bright */
    float whitept;   /* the largest of max_f */
    float clippt;    /* the smallest of max_f */
};

/* The area around the clipped pixels and its grid. */
struct HLP_AREA {
    size_t W;            /* image width */
    size_t minx, miny;   /* its top left corner in the image */
    size_t bw, bh, size; /* its width, height and pixels */
    size_t hfw, hfh;     /* grid cells used */
    size_t gw, gh;       /* grid planes: hfw + 1 by hfh + 1 */
};

static inline float *hlp_px(PIPE_IMAGE *image, const HLP_AREA *a, size_t r, size_t c)
{
    return image->rgb + ((a->miny + r) * a->W + a->minx + c) * 3;
}

/* 1. The image to the 0..65535 scale, and each channel's maximum. */
static void hlp_scale(PIPE_IMAGE *image, HLP_LEVELS *lv)
{
    const size_t npix = (size_t)image->width * image->height;
    float *rgb = image->rgb;
    for (int c = 0; c < 3; c++) lv->chmax[c] = 0.0f;
    for (size_t i = 0; i < npix; i++)
        for (int c = 0; c < 3; c++) {
            float v = rgb[i * 3 + c] * HLP_SCALE;
            rgb[i * 3 + c] = v;
            if (v > lv->chmax[c]) lv->chmax[c] = v;
        }
}

/* 2-4. Factors and thresholds from the clip levels; 0 when a channel is
 * black throughout (nothing to rebuild). */
static int hlp_levels(HLP_LEVELS *lv, const float levels[3])
{
    float *chmax = lv->chmax, *clmax = lv->clmax, *f = lv->f;
    for (int c = 0; c < 3; c++) clmax[c] = HLP_SCALE * levels[c];
    if (!(chmax[0] > 0.0f && chmax[1] > 0.0f && chmax[2] > 0.0f)) return 0;
    for (int c = 0; c < 3; c++) f[c] = chmax[c] / clmax[c];
    const float fmin = fminf(f[0], fminf(f[1], f[2]));
    if (fmin > 1.0f) {
        float v[3];
        for (int c = 0; c < 3; c++) {
            f[c] /= fmin;
            v[c] = chmax[c] / f[c];
        }
        int k = v[2] > fmaxf(v[0], v[1]) ? 2 : (v[1] > v[0] ? 1 : 0);
        float q = clmax[k] / v[k];
        if (q < 0.95f)
            for (int c = 0; c < 3; c++) f[c] *= 0.95f / q;
    } else {
        f[0] = f[1] = f[2] = 1.0f;
    }
    for (int c = 0; c < 3; c++) {
        lv->max_f[c] = chmax[c] * HLP_CLIP_SHARE / f[c];
        lv->thresh[c] = chmax[c] * HLP_BRIGHT_SHARE / f[c];
    }
    lv->whitept = fmaxf(lv->max_f[0], fmaxf(lv->max_f[1], lv->max_f[2]));
    lv->clippt = fminf(lv->max_f[0], fminf(lv->max_f[1], lv->max_f[2]));
    return 1;
}

/* 5. The box of the clipped pixels widened by the margin; 0 when nothing
 * is clipped or the grid would be too small to carry colour across (the
 * propagation and its border rules read two cells in from every side). */
static int hlp_find_area(const PIPE_IMAGE *image, const HLP_LEVELS *lv, HLP_AREA *a)
{
    const size_t W = image->width, Hh = image->height;
    const float *rgb = image->rgb, *max_f = lv->max_f;
    size_t minx = W, maxx = 0, miny = Hh, maxy = 0;
    for (size_t y = 0; y < Hh; y++)
        for (size_t x = 0; x < W; x++) {
            const float *p = rgb + (y * W + x) * 3;
            if (p[0] >= max_f[0] || p[1] >= max_f[1] || p[2] >= max_f[2]) {
                if (x < minx) minx = x;
                if (x > maxx) maxx = x;
                if (y < miny) miny = y;
                if (y > maxy) maxy = y;
            }
        }
    if (minx > maxx) return 0;
    minx = minx > HLP_MARGIN ? minx - HLP_MARGIN : 0;
    miny = miny > HLP_MARGIN ? miny - HLP_MARGIN : 0;
    maxx = maxx + HLP_MARGIN < W ? maxx + HLP_MARGIN : W - 1;
    maxy = maxy + HLP_MARGIN < Hh ? maxy + HLP_MARGIN : Hh - 1;
    a->W = W;
    a->minx = minx;
    a->miny = miny;
    a->bw = maxx - minx + 1;
    a->bh = maxy - miny + 1;
    a->size = a->bw * a->bh;
    a->hfw = a->bw / HLP_CELL;
    a->hfh = a->bh / HLP_CELL;
    a->gw = a->hfw + 1;
    a->gh = a->hfh + 1;
    return a->hfw >= HLP_MIN_CELLS && a->hfh >= HLP_MIN_CELLS;
}

/* 6-7. The channels blurred, and their deviation from the pixels into
 * blur[0] (blur[1] and blur[2] freed). 0, or -1 out of memory. */
static int hlp_deviation(PIPE_IMAGE *image, const HLP_AREA *a, HLP_WORK *w)
{
    const size_t bw = a->bw, bh = a->bh, area = a->size;
    for (int c = 0; c < 3; c++) {
        q_calloc(w->blur[c], float, area);
        if (!w->blur[c]) return -1;
    }
    q_calloc(w->tmp, float, area);
    if (!w->tmp) return -1;
    for (int c = 0; c < 3; c++) {
        for (size_t r = 0; r < bh; r++)
            for (size_t x = 0; x < bw; x++) w->blur[c][r * bw + x] = hlp_px(image, a, r, x)[c];
        hlp_blur(w->blur[c], w->blur[c], w->tmp, bw, bh, 4);
    }
    float *D = w->blur[0];
    for (size_t r = 0; r < bh; r++)
        for (size_t x = 0; x < bw; x++) {
            const float *p = hlp_px(image, a, r, x);
            size_t i = r * bw + x;
            D[i] = fabsf(D[i] - p[0]) + fabsf(w->blur[1][i] - p[1]) + fabsf(w->blur[2][i] - p[2]);
        }
    free(w->blur[1]);
    free(w->blur[2]);
    w->blur[1] = w->blur[2] = NULL;
    return 0;
}

/* 8-10. Samples of intact colour: bright pixels with no clipped channel,
 * less the noisy ones and those at the rim of the sampled region. The
 * deviation and the mask are freed. 0, or -1 out of memory. */
static int hlp_samples(PIPE_IMAGE *image, const HLP_AREA *a, const HLP_LEVELS *lv, HLP_WORK *w)
{
    const size_t bw = a->bw, bh = a->bh, area = a->size;
    const float *max_f = lv->max_f, *thresh = lv->thresh, *D = w->blur[0];
    for (int k = 0; k < 4; k++) {
        q_calloc(w->S[k], float, area);
        if (!w->S[k]) return -1;
    }
    q_calloc(w->M, float, area);
    if (!w->M) return -1;
    double total = 0.0, n = 0.0;
    for (size_t r = 0; r < bh; r++)
        for (size_t x = 0; x < bw; x++) {
            const float *p = hlp_px(image, a, r, x);
            int bright = p[0] > thresh[0] || p[1] > thresh[1] || p[2] > thresh[2];
            int intact = p[0] < max_f[0] && p[1] < max_f[1] && p[2] < max_f[2];
            if (!bright || !intact) continue;
            size_t i = r * bw + x;
            for (int c = 0; c < 3; c++) w->S[c][i] = p[c];
            w->S[3][i] = 1.0f;
            n += 1.0;
            total += D[i];
        }
    hlp_blur(w->S[3], w->M, w->tmp, bw, bh, 1);
    const double hipass = 2.0 * total / (n + 0.00001);
    for (size_t i = 0; i < area; i++)
        if (D[i] > hipass || (w->M[i] > HLP_EPS && w->M[i] < 0.95f))
            for (int k = 0; k < 4; k++) w->S[k][i] = 0.0f;
    free(w->blur[0]);
    free(w->M);
    w->blur[0] = w->M = NULL;
    return 0;
}

/* 11. The grid: radius-2 box means of the samples at every fourth row and
 * column; the samples are freed. 0, or -1 out of memory. */
static int hlp_grid(const HLP_AREA *a, HLP_WORK *w)
{
    const size_t bw = a->bw, bh = a->bh, gw = a->gw, gh = a->gh;
    const size_t gcols = (bw - 1) / HLP_CELL + 1, grows = (bh - 1) / HLP_CELL + 1; /* <= gw, gh */
    for (int k = 0; k < 4; k++) {
        q_calloc(w->H[k], float, gw * gh);
        if (!w->H[k]) return -1;
    }
    q_calloc(w->htmp, float, bh * gcols);
    if (!w->htmp) return -1;
    for (int k = 0; k < 4; k++) {
        for (size_t r = 0; r < bh; r++)
            for (size_t j = 0; j < gcols; j++) {
                size_t x0 = j * HLP_CELL >= 2 ? j * HLP_CELL - 2 : 0, x1 = j * HLP_CELL + 2 < bw ? j * HLP_CELL + 2 : bw - 1;
                float s = 0.0f;
                for (size_t x = x0; x <= x1; x++) s += w->S[k][r * bw + x];
                w->htmp[r * gcols + j] = s / (float)(x1 - x0 + 1);
            }
        for (size_t i = 0; i < grows; i++) {
            size_t r0 = i * HLP_CELL >= 2 ? i * HLP_CELL - 2 : 0, r1 = i * HLP_CELL + 2 < bh ? i * HLP_CELL + 2 : bh - 1;
            for (size_t j = 0; j < gcols; j++) {
                float s = 0.0f;
                for (size_t r = r0; r <= r1; r++) s += w->htmp[r * gcols + j];
                w->H[k][i * gw + j] = s / (float)(r1 - r0 + 1);
            }
        }
    }
    for (int k = 0; k < 4; k++) {
        free(w->S[k]);
        w->S[k] = NULL;
    }
    free(w->tmp);
    free(w->htmp);
    w->tmp = w->htmp = NULL;
    return 0;
}

/* 12-16. The grid's colour carried from the four sides into g (the grid
 * planes are freed afterwards). 0, or -1 out of memory. */
static int hlp_carry(const HLP_AREA *a, HLP_WORK *w, HLP_GRID *g)
{
    for (int i = 0; i < 16; i++) {
        q_calloc(w->dir[i], float, a->hfw * a->hfh);
        if (!w->dir[i]) return -1;
    }
    g->hfw = a->hfw;
    g->hfh = a->hfh;
    g->gw = a->gw;
    for (int k = 0; k < 4; k++) g->H[k] = w->H[k];
    for (int d = 0; d < 4; d++)
        for (int k = 0; k < 4; k++) g->dir[d].p[k] = w->dir[d * 4 + k];
    hlp_propagate_all(g);
    for (int k = 0; k < 4; k++) {
        free(w->H[k]);
        w->H[k] = NULL;
        g->H[k] = NULL;
    }
    return 0;
}

/* 17-22. Every clipped pixel takes the colour of the directions that best
 * match its remaining channels, scaled to its unclipped channels and
 * capped in luminance. */
static void hlp_rebuild(PIPE_IMAGE *image, const HLP_AREA *a, const HLP_LEVELS *lv, const HLP_GRID *g)
{
    static const int order[4] = {HLP_LEFT, HLP_TOP, HLP_BOTTOM, HLP_RIGHT};
    const size_t bw = a->bw, bh = a->bh, hfw = a->hfw, hfh = a->hfh;
    const float *max_f = lv->max_f, clippt = lv->clippt, whitept = lv->whitept;
    for (size_t r = 0; r < bh; r++)
        for (size_t x = 0; x < bw; x++) {
            float *p = hlp_px(image, a, r, x);
            if (p[0] < max_f[0] && p[1] < max_f[1] && p[2] < max_f[2]) continue;
            float ref[3], Y = HLP_EPS;
            for (int c = 0; c < 3; c++) {
                ref[c] = p[c] > clippt ? p[c] : 0.0f;
                Y += ref[c];
            }
            for (int c = 0; c < 3; c++) ref[c] /= Y;
            size_t i1 = r / HLP_CELL < hfh - 1 ? r / HLP_CELL : hfh - 1;
            size_t j1 = x / HLP_CELL < hfw - 1 ? x / HLP_CELL : hfw - 1;
            float fix[3] = {0, 0, 0};
            int counted = 0;
            for (int d : order) {
                float dv[4];
                for (int k = 0; k < 4; k++) dv[k] = hlp_at(g, d, k, i1, j1);
                float Yhi = 1.0f / (dv[0] + dv[1] + dv[2]);
                if (!(Yhi < 2.0f)) continue;
                counted = 1;
                float dist = 0.0f;
                for (int c = 0; c < 3; c++) dist += (ref[c] - dv[c] * Yhi) * (ref[c] - dv[c] * Yhi);
                float wgt = 1.0f / ((1.0f + HLP_SCALE * dist) * (dv[3] + HLP_EPS));
                for (int c = 0; c < 3; c++) fix[c] += wgt * dv[c];
            }
            if (!counted) continue;
            if (p[0] > max_f[0] && p[1] > max_f[1] && p[2] > max_f[2]) {
                float l = 0.299f * fix[0] + 0.587f * fix[1] + 0.114f * fix[2];
                for (int c = 0; c < 3; c++) p[c] = fix[c] * whitept / l;
            } else {
                const float v[3] = {p[0], p[1], p[2]};
                int clipped[3];
                for (int c = 0; c < 3; c++) clipped[c] = v[c] > max_f[c];
                for (int c = 0; c < 3; c++) {
                    if (!clipped[c]) continue;
                    float sv = 0.0f, sf = 0.0f;
                    for (int o = 0; o < 3; o++)
                        if (o != c && !clipped[o]) {
                            sv += v[o];
                            sf += fix[o];
                        }
                    p[c] = fmaxf(v[c], fix[c] * sv / (sf + HLP_EPS));
                }
            }
            float l = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
            if (l > whitept)
                for (int c = 0; c < 3; c++) p[c] *= whitept / l;
        }
}

int hl_propagate(PIPE_IMAGE *image, const float levels[3])
{
    if (!image || !image->rgb || !levels) return -1;
    HLP_LEVELS lv;
    HLP_AREA a;
    HLP_WORK w;
    HLP_GRID g;
    memset(&a, 0, sizeof a);
    memset(&w, 0, sizeof w);
    int rc = 0;
    hlp_scale(image, &lv);
    if (!hlp_levels(&lv, levels) || !hlp_find_area(image, &lv, &a)) goto done; /* nothing to rebuild */
    rc = -1;
    if (hlp_deviation(image, &a, &w) != 0 || hlp_samples(image, &a, &lv, &w) != 0 || hlp_grid(&a, &w) != 0 ||
        hlp_carry(&a, &w, &g) != 0)
        goto done;
    hlp_rebuild(image, &a, &lv, &g);
    rc = 0;
done:
    if (rc != 0)
        q_log(LOG_ERR, "colour propagation: no memory for the %dx%d highlight area", (int)a.bw, (int)a.bh);
    hlp_free(&w);
    hlp_unscale(image);
    return rc;
}
