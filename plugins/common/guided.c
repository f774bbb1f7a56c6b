/* guided: the reduced grid, its block means, the box mean, the guided
 * filter on the grid and its evaluation at full size (see guided.h).
 *
 * Sections: grid; block means; box mean; filter; evaluation; selection.
 *
 * Sums run in double precision so that long running sums do not drift. The
 * grid's long side stays below 1200 cells whatever the photograph (the
 * block grows with it), so the filter's arithmetic on the calling thread
 * costs little next to the two passes over every pixel. */
#include "guided.h"

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include "effect.h"

// ---- grid ----

float guided_log_luma(float r, float g, float b)
{
    float y = effect_luma(r, g, b);
    return log2f(y > GUIDED_LUMA_FLOOR ? y : GUIDED_LUMA_FLOOR);
}

unsigned guided_block_size(unsigned width, unsigned height)
{
    uint64_t sum = (uint64_t)(width > height ? width : height) + 400;
    return sum >= 800 ? (unsigned)(sum / 800) : 1u;
}

int guided_grid_init(GUIDED_GRID *grid, const VELT_PLUGIN_IMAGE *image)
{
    GUIDED_GRID g = {0};
    *grid = g;
    if (!image || image->width == 0 || image->height == 0) return -1;
    g.image = image;
    g.block = guided_block_size(image->width, image->height);
    g.grid_width = (unsigned)(((uint64_t)image->width + g.block - 1) / g.block);
    g.grid_height = (unsigned)(((uint64_t)image->height + g.block - 1) / g.block);
    uint64_t cells = (uint64_t)g.grid_width * g.grid_height;
    if (cells > SIZE_MAX / (4 * sizeof(float))) return -1;
    g.planes = (float *)malloc((size_t)cells * 4 * sizeof(float));
    if (!g.planes) return -1;
    g.mean_red = g.planes;
    g.mean_green = g.planes + cells;
    g.mean_blue = g.planes + 2 * cells;
    g.mean_log_luma = g.planes + 3 * cells;
    *grid = g;
    return 0;
}

void guided_grid_fill(GUIDED_GRID *grid, const VELT_PLUGIN_HOST *host)
{
    host->parallel_for(0, grid->grid_height, GUIDED_GRAIN, guided_block_means, grid);
}

void guided_grid_free(GUIDED_GRID *grid)
{
    if (!grid) return;
    free(grid->planes);
    GUIDED_GRID g = {0};
    *grid = g;
}

// ---- block means ----

void guided_block_means(size_t first, size_t last, void *user)
{
    const GUIDED_GRID *g = (const GUIDED_GRID *)user;
    const VELT_PLUGIN_IMAGE *im = g->image;
    size_t w = im->width, h = im->height, ch = im->channels, b = g->block, gw = g->grid_width;
    for (size_t gy = first; gy < last; gy++) {
        size_t y0 = gy * b, y1 = y0 + b < h ? y0 + b : h;
        for (size_t gx = 0; gx < gw; gx++) {
            size_t x0 = gx * b, x1 = x0 + b < w ? x0 + b : w;
            double sr = 0.0, sg = 0.0, sb = 0.0, sl = 0.0;
            for (size_t y = y0; y < y1; y++) {
                const float *px = im->rgb + (y * w + x0) * ch;
                for (size_t x = x0; x < x1; x++, px += ch) {
                    sr += px[0];
                    sg += px[1];
                    sb += px[2];
                    sl += guided_log_luma(px[0], px[1], px[2]);
                }
            }
            double n = (double)((y1 - y0) * (x1 - x0));
            size_t cell = gy * gw + gx;
            g->mean_red[cell] = (float)(sr / n);
            g->mean_green[cell] = (float)(sg / n);
            g->mean_blue[cell] = (float)(sb / n);
            g->mean_log_luma[cell] = (float)(sl / n);
        }
    }
}

// ---- box mean ----

int guided_box_mean(const float *src, float *dst, float *tmp, unsigned width, unsigned height, int radius)
{
    size_t w = width, h = height, r = radius > 0 ? (size_t)radius : 0;
    if (w == 0 || h == 0) return 0;
    double *column = (double *)calloc(w, sizeof *column);
    if (!column) return -1;

    /* rows into tmp: the window [x - r, x + r] clipped to the row */
    for (size_t y = 0; y < h; y++) {
        const float *s = src + y * w;
        float *t = tmp + y * w;
        double sum = 0.0;
        size_t start = r < w ? r : w;
        for (size_t x = 0; x < start; x++) sum += s[x];
        for (size_t x = 0; x < w; x++) {
            if (x + r < w) sum += s[x + r];
            if (x > r) sum -= s[x - r - 1];
            size_t lo = x > r ? x - r : 0, hi = x + r < w ? x + r : w - 1;
            t[x] = (float)(sum / (double)(hi - lo + 1));
        }
    }

    /* columns of tmp into dst, all columns' running sums in one row */
    size_t start = r < h ? r : h;
    for (size_t y = 0; y < start; y++)
        for (size_t x = 0; x < w; x++) column[x] += tmp[y * w + x];
    for (size_t y = 0; y < h; y++) {
        if (y + r < h) {
            const float *add = tmp + (y + r) * w;
            for (size_t x = 0; x < w; x++) column[x] += add[x];
        }
        if (y > r) {
            const float *drop = tmp + (y - r - 1) * w;
            for (size_t x = 0; x < w; x++) column[x] -= drop[x];
        }
        size_t lo = y > r ? y - r : 0, hi = y + r < h ? y + r : h - 1;
        double count = (double)(hi - lo + 1);
        float *d = dst + y * w;
        for (size_t x = 0; x < w; x++) d[x] = (float)(column[x] / count);
    }
    free(column);
    return 0;
}

// ---- filter ----

int guided_radius(const GUIDED_GRID *grid, float factor)
{
    unsigned side = grid->grid_width < grid->grid_height ? grid->grid_width : grid->grid_height;
    int r = effect_whole((float)side * factor + 0.5f);
    return r > 1 ? r : 1;
}

int guided_filter(const float *guide, const float *input, unsigned width, unsigned height, int radius, float eps,
                  float *mean_a, float *mean_b, float *work)
{
    size_t n = (size_t)width * height;
    float *product = work, *corr_ip = work + n, *corr_ii = work + 2 * n, *mean_i = work + 3 * n, *tmp = work + 4 * n;
    float *mean_p = mean_b; /* holds the input's mean until the last box mean */

    /* A failed box mean leaves its output unwritten: stop there, the
     * caller then fails without touching a pixel. */
    if (guided_box_mean(guide, mean_i, tmp, width, height, radius) != 0) return -1;
    if (guided_box_mean(input, mean_p, tmp, width, height, radius) != 0) return -1;
    for (size_t i = 0; i < n; i++) product[i] = guide[i] * input[i];
    if (guided_box_mean(product, corr_ip, tmp, width, height, radius) != 0) return -1;
    for (size_t i = 0; i < n; i++) product[i] = guide[i] * guide[i];
    if (guided_box_mean(product, corr_ii, tmp, width, height, radius) != 0) return -1;

    /* a into product, b into corr_ip, cell by cell */
    for (size_t i = 0; i < n; i++) {
        double mi = mean_i[i], mp = mean_p[i];
        double var = (double)corr_ii[i] - mi * mi;
        if (var < 0.0) var = 0.0;
        double a = ((double)corr_ip[i] - mi * mp) / (var + eps);
        product[i] = (float)a;
        corr_ip[i] = (float)(mp - a * mi);
    }
    if (guided_box_mean(product, mean_a, tmp, width, height, radius) != 0) return -1;
    if (guided_box_mean(corr_ip, mean_b, tmp, width, height, radius) != 0) return -1;
    return 0;
}

// ---- evaluation ----

/* Grid position of pixel coordinate p: (p + 0.5) / block - 0.5 clamped to
 * [0, size - 1]; i0 its whole part, i1 the next cell but at the last one,
 * f the weight of i1. */
static void grid_position(unsigned p, unsigned block, unsigned size, unsigned *i0, unsigned *i1, float *f)
{
    float g = ((float)p + 0.5f) / (float)block - 0.5f;
    float top = (float)(size - 1);
    if (g < 0.0f) g = 0.0f;
    if (g > top) g = top;
    unsigned k = (unsigned)g;
    if (k > size - 1) k = size - 1;
    *i0 = k;
    *i1 = k + 1 < size ? k + 1 : k;
    *f = g - (float)k;
}

void guided_row(const GUIDED_GRID *grid, const float *mean_a, const float *mean_b, unsigned y, GUIDED_ROW *row)
{
    unsigned y0, y1;
    grid_position(y, grid->block, grid->grid_height, &y0, &y1, &row->fy);
    size_t gw = grid->grid_width;
    row->a0 = mean_a + y0 * gw;
    row->a1 = mean_a + y1 * gw;
    row->b0 = mean_b + y0 * gw;
    row->b1 = mean_b + y1 * gw;
}

float guided_eval(const GUIDED_GRID *grid, const GUIDED_ROW *row, unsigned x, float guide)
{
    unsigned x0, x1;
    float fx;
    grid_position(x, grid->block, grid->grid_width, &x0, &x1, &fx);
    float fy = row->fy;
    float a = (1.0f - fy) * ((1.0f - fx) * row->a0[x0] + fx * row->a0[x1]) +
              fy * ((1.0f - fx) * row->a1[x0] + fx * row->a1[x1]);
    float b = (1.0f - fy) * ((1.0f - fx) * row->b0[x0] + fx * row->b0[x1]) +
              fy * ((1.0f - fx) * row->b1[x0] + fx * row->b1[x1]);
    return a * guide + b;
}

// ---- selection ----

static int compare_ascending(const void *l, const void *r)
{
    float a = *(const float *)l, b = *(const float *)r;
    return (a > b) - (a < b);
}

static float median3(float a, float b, float c)
{
    if (a > b) {
        float t = a;
        a = b;
        b = t;
    }
    if (b > c) b = c;
    return a > b ? a : b;
}

float guided_select(float *v, size_t n, size_t k)
{
    for (size_t i = 0; i < n; i++)
        if (v[i] != v[i]) v[i] = -INFINITY;
    /* Quickselect with a three-way partition, so runs of equal values (a
     * flat sky) cost one pass; a sort of what is left after too many
     * rounds bounds the worst case. */
    size_t lo = 0, hi = n;
    for (int round = 0; hi - lo > 1; round++) {
        if (round == 64) {
            qsort(v + lo, hi - lo, sizeof *v, compare_ascending);
            return v[k];
        }
        float pivot = median3(v[lo], v[lo + (hi - lo) / 2], v[hi - 1]);
        size_t lt = lo, i = lo, gt = hi;
        while (i < gt) {
            float x = v[i];
            if (x < pivot) {
                v[i++] = v[lt];
                v[lt++] = x;
            } else if (x > pivot) {
                v[i] = v[--gt];
                v[gt] = x;
            } else {
                i++;
            }
        }
        if (k < lt) hi = lt;
        else if (k >= gt) lo = gt;
        else return pivot;
    }
    return v[k];
}
