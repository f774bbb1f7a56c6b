/* img_shrink: the plans by which a picture is brought down to a small one,
 * and the streaming area reduction that does it while the picture is
 * decoded, keeping only the sums of its result.
 *
 * A picture decoded at n / 8 of its size (a JPEG's scaled decode; n = 8
 * for whole pixels) is measured in units of 1 / n of a whole pixel: a
 * decoded pixel covers 8 units and a result pixel fx * n across. Each result
 * pixel is the mean of the decoded pixels under its block, each weighted
 * by its overlap, so for whole pixels it is the block's mean exactly.
 * Weights and sums are whole numbers for bytes, which keeps the means of a
 * whole-pixel reduction exact (rounded down, as raw_thumb_reduce rounds).
 * Rows that come in order need the sums of two result rows (of one where
 * result rows are whole decoded rows, none beyond the result itself where
 * they are at most SHRINK_DIRECT_ROWS of them); scattered pixels, the sums
 * of the whole result. A row may come in pieces, left to right.
 *
 * Sections: plans, the column table, rows, results. */
#include <cstdlib>
#include <cstring>

#include "pipe/pipe_bitmap.h"
#include "q_common.h"
#include "raw/img_int.h"
#include "raw/raw_preview.h"

/* The most decoded rows a result row gathers straight in the output */
#define SHRINK_DIRECT_ROWS 8

// ---- plans ----

/* One side through raw_thumb_reduce's passes: count pixels of unit whole
 * pixels each. A pass of factor f keeps count / f pixels of f units, the
 * rest left out; one that finds fewer than f makes a single pixel of all
 * there are, which later passes keep. */
struct THUMB_SIDE {
    uint64_t count, unit;
};

static void side_pass(THUMB_SIDE *side, uint32_t f)
{
    if (side->count >= f) {
        side->count /= f;
        side->unit *= f;
    } else {
        side->unit *= side->count;
        side->count = 1;
    }
}

void img_plan_thumb(uint32_t width, uint32_t height, uint32_t edge, IMG_PLAN *plan)
{
    memset(plan, 0, sizeof *plan);
    plan->width = width;
    plan->height = height;
    if (edge < 1) edge = 1;
    THUMB_SIDE x = {width ? width : 1, 1}, y = {height ? height : 1, 1};
    for (;;) {
        uint32_t f = 1;
        while (f < RAW_THUMB_MAX_FACTOR && (x.count / f > edge || y.count / f > edge)) f++;
        side_pass(&x, f);
        side_pass(&y, f);
        if (x.count <= edge && y.count <= edge) break;
    }
    plan->fx = (uint32_t)x.unit;
    plan->fy = (uint32_t)y.unit;
    plan->out_w = (uint32_t)x.count;
    plan->out_h = (uint32_t)y.count;
}

void img_plan_image(uint32_t width, uint32_t height, uint32_t edge, IMG_PLAN *plan)
{
    memset(plan, 0, sizeof *plan);
    plan->width = width;
    plan->height = height;
    if (edge < 1) edge = 1;
    /* the smallest n with side / n <= edge for both sides */
    uint64_t n = 1, nw = (uint64_t)width / ((uint64_t)edge + 1) + 1, nh = (uint64_t)height / ((uint64_t)edge + 1) + 1;
    if (nw > n) n = nw;
    if (nh > n) n = nh;
    plan->fx = width >= n ? (uint32_t)n : (width ? width : 1);
    plan->fy = height >= n ? (uint32_t)n : (height ? height : 1);
    plan->out_w = width >= n ? (uint32_t)(width / n) : 1;
    plan->out_h = height >= n ? (uint32_t)(height / n) : 1;
}

// ---- the column table ----

static void axis_free(IMG_AXIS *a)
{
    free(a->first);
    free(a->count);
    free(a->sum);
    free(a->weight);
    memset(a, 0, sizeof *a);
}

/* Result pixel o spans units o * span .. (o + 1) * span, the last of them
 * short of the side's end or on it; decoded pixel i covers units 8 i ..
 * 8 i + 7. When a result pixel spans whole decoded pixels (span a multiple
 * of 8: every reduction of whole pixels) each of them weighs 8, and result
 * pixel o takes unit of them from o * unit: no table is kept, so the
 * reduction of a row of any width costs its result alone. */
static int axis_make(IMG_AXIS *a, uint32_t size, uint64_t span)
{
    memset(a, 0, sizeof *a);
    if (span % 8 == 0) {
        a->unit = span / 8;
        return 0;
    }
    const uint64_t limit = size * span;
    a->stride = (size_t)(span / 8 + 2);
    q_calloc(a->first, uint32_t, size);
    q_calloc(a->count, uint32_t, size);
    q_calloc(a->sum, uint64_t, size);
    q_calloc(a->weight, uint8_t, (size_t)size * a->stride);
    if (!a->first || !a->count || !a->sum || !a->weight) {
        axis_free(a);
        return -1;
    }
    for (uint32_t o = 0; o < size; o++) {
        const uint64_t lo = o * span, hi = lo + span < limit ? lo + span : limit;
        const uint64_t i0 = lo / 8, i1 = (hi - 1) / 8;
        a->first[o] = (uint32_t)i0;
        a->count[o] = (uint32_t)(i1 - i0 + 1);
        for (uint64_t i = i0; i <= i1; i++) {
            const uint64_t a0 = i * 8 > lo ? i * 8 : lo, a1 = i * 8 + 8 < hi ? i * 8 + 8 : hi;
            a->weight[(size_t)o * a->stride + (size_t)(i - i0)] = (uint8_t)(a1 - a0);
        }
        a->sum[o] = hi - lo;
    }
    return 0;
}

/* The first decoded pixel of result pixel o, how many it takes, the units
 * they sum to, and their weights (NULL: 8 each). */
static inline uint32_t axis_first(const IMG_AXIS *a, uint64_t o)
{
    return a->first ? a->first[o] : (uint32_t)(o * a->unit);
}

static inline uint32_t axis_count(const IMG_AXIS *a, uint64_t o)
{
    return a->first ? a->count[o] : (uint32_t)a->unit;
}

static inline uint64_t axis_sum(const IMG_AXIS *a, uint64_t o)
{
    return a->first ? a->sum[o] : a->unit * 8;
}

static inline const uint8_t *axis_weights(const IMG_AXIS *a, uint64_t o)
{
    return a->weight ? a->weight + (size_t)o * a->stride : NULL;
}

int img_shrink_begin(IMG_SHRINK *s, const IMG_PLAN *plan, int n, int linear, int scatter, void *out,
                     ptrdiff_t pitch)
{
    memset(s, 0, sizeof *s);
    s->held[0] = s->held[1] = -1;
    if (!plan || !out || n < 1 || n > 8 || !plan->width || !plan->height || !plan->out_w || !plan->out_h) return -1;
    if (!plan->fx || !plan->fy || (uint64_t)plan->out_w * plan->fx > plan->width ||
        (uint64_t)plan->out_h * plan->fy > plan->height)
        return -1;
    /* scattered bytes are summed in 32 bits: at most 2^24 pixels a block */
    if (scatter && (n != 8 || (!linear && (uint64_t)plan->fx * plan->fy > (1u << 24)))) return -1;
    s->plan = *plan;
    s->n = n;
    s->linear = linear ? 1 : 0;
    s->channels = linear ? 3 : 4;
    s->scatter = scatter ? 1 : 0;
    s->span_x = (uint64_t)plan->fx * n;
    s->span_y = (uint64_t)plan->fy * n;
    s->dw = (uint32_t)(((uint64_t)plan->width * n + 7) / 8);
    s->dh = (uint32_t)(((uint64_t)plan->height * n + 7) / 8);
    /* a decoded row reaches one result row when result rows are whole
     * decoded rows, else at most two */
    s->slots = s->span_y % 8 == 0 ? 1 : 2;
    /* a result row of whole decoded rows, few of them, gathers its sums in
     * the output itself: a float adds that few row sums within a few
     * roundings, and a very wide result needs no second copy */
    s->direct = linear && !scatter && s->slots == 1 && plan->fy <= SHRINK_DIRECT_ROWS;
    s->open_ox = -1;
    if (linear) {
        s->fout = (float *)out;
    } else {
        s->out = (uint8_t *)out;
        s->pitch = pitch;
    }
    const size_t row = (size_t)plan->out_w * s->channels;
    if (scatter) {
        /* linear sums gather in the output itself */
        if (!linear) {
            q_calloc(s->iscatter, uint32_t, row * plan->out_h);
            if (!s->iscatter) return -1;
        } else {
            memset(s->fout, 0, row * plan->out_h * sizeof(float));
        }
        return 0;
    }
    if (axis_make(&s->x, plan->out_w, s->span_x) != 0) return -1;
    int ok = 1;
    for (int k = 0; k < (s->direct ? 0 : s->slots); k++) {
        if (linear) {
            q_calloc(s->fsum[k], double, row);
            ok = ok && s->fsum[k];
        } else {
            q_calloc(s->isum[k], uint64_t, row);
            ok = ok && s->isum[k];
        }
    }
    /* a row's column sums, before they go to the rows they reach; linear
     * rows that reach one result row go straight into it */
    if (!linear)
        q_calloc(s->icol, uint64_t, row);
    else if (s->slots == 2)
        q_calloc(s->fcol, double, row);
    if (!ok || (!linear && !s->icol) || (linear && s->slots == 2 && !s->fcol)) {
        img_shrink_free(s);
        return -1;
    }
    return 0;
}

void img_shrink_free(IMG_SHRINK *s)
{
    if (!s) return;
    axis_free(&s->x);
    for (int k = 0; k < 2; k++) {
        free(s->isum[k]);
        free(s->fsum[k]);
    }
    free(s->icol);
    free(s->fcol);
    free(s->iscatter);
    memset(s, 0, sizeof *s);
    s->held[0] = s->held[1] = -1;
}

// ---- rows ----

/* The result rows decoded row y reaches, with its overlap of each: at
 * most two when a result row is at least one decoded row (span >= 8);
 * calls add(o, weight) for each. */
template <typename ADD> static void for_rows(const IMG_SHRINK *s, uint32_t y, ADD add)
{
    const uint64_t top = (uint64_t)y * 8, bottom = top + 8;
    for (uint64_t o = top / s->span_y; o < s->plan.out_h; o++) {
        const uint64_t lo = o * s->span_y, hi = lo + s->span_y;
        if (lo >= bottom) break;
        const uint64_t a0 = top > lo ? top : lo, a1 = bottom < hi ? bottom : hi;
        if (a1 > a0) add((uint32_t)o, a1 - a0);
    }
}

/* Result row o, its sums complete, into the output; its slot freed. */
static void emit_row(IMG_SHRINK *s, int slot)
{
    const int64_t o = s->held[slot];
    if (o < 0) return;
    const uint32_t w = s->plan.out_w;
    if (s->direct) {
        float *q = s->fout + (size_t)o * w * 3;
        for (uint32_t ox = 0; ox < w; ox++) {
            const double area = (double)axis_sum(&s->x, ox) * (double)s->span_y;
            for (int c = 0; c < 3; c++) q[ox * 3 + c] = (float)(q[ox * 3 + c] / area);
        }
    } else if (s->linear) {
        float *q = s->fout + (size_t)o * w * 3;
        const double *src = s->fsum[slot];
        for (uint32_t ox = 0; ox < w; ox++) {
            const double area = (double)axis_sum(&s->x, ox) * (double)s->span_y;
            for (int c = 0; c < 3; c++) q[ox * 3 + c] = (float)(src[ox * 3 + c] / area);
        }
        memset(s->fsum[slot], 0, (size_t)w * 3 * sizeof(double));
    } else {
        uint8_t *q = s->out + (ptrdiff_t)o * s->pitch;
        const uint64_t *src = s->isum[slot];
        for (uint32_t ox = 0; ox < w; ox++) {
            const uint64_t area = axis_sum(&s->x, ox) * s->span_y;
            for (int c = 0; c < 4; c++) q[ox * 4 + c] = (uint8_t)(src[ox * 4 + c] / area);
        }
        memset(s->isum[slot], 0, (size_t)w * 4 * sizeof(uint64_t));
    }
    s->held[slot] = -1;
}

/* The slot of result row o, the row it held before sent out first. */
static int hold_row(IMG_SHRINK *s, uint32_t o)
{
    const int slot = s->slots == 2 ? (int)(o & 1) : 0;
    if (s->held[slot] != (int64_t)o) {
        emit_row(s, slot);
        s->held[slot] = o;
        if (s->direct) memset(s->fout + (size_t)o * s->plan.out_w * 3, 0, (size_t)s->plan.out_w * 3 * sizeof(float));
    }
    return slot;
}

/* Sends out the held rows that decoded row y completes. */
static void emit_done(IMG_SHRINK *s, uint32_t y)
{
    for (int k = 0; k < s->slots; k++)
        if (s->held[k] >= 0 && ((uint64_t)s->held[k] + 1) * s->span_y <= ((uint64_t)y + 1) * 8) emit_row(s, k);
}

/* 1 when decoded row y reaches a result row. */
static int row_reached(const IMG_SHRINK *s, uint32_t y)
{
    int reached = 0;
    for_rows(s, y, [&](uint32_t, uint64_t) { reached = 1; });
    return reached;
}

void img_shrink_row_bytes(IMG_SHRINK *s, uint32_t y, const uint8_t *rgba)
{
    if (!s->icol || y >= s->dh || !row_reached(s, y)) return;
    /* the column sums once, then into each result row it reaches */
    for (uint32_t ox = 0; ox < s->plan.out_w; ox++) {
        const uint8_t *w = axis_weights(&s->x, ox);
        const uint8_t *p = rgba + (size_t)axis_first(&s->x, ox) * 4;
        const uint32_t count = axis_count(&s->x, ox);
        uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        if (w) {
            for (uint32_t j = 0; j < count; j++, p += 4) {
                s0 += (uint64_t)p[0] * w[j];
                s1 += (uint64_t)p[1] * w[j];
                s2 += (uint64_t)p[2] * w[j];
                s3 += (uint64_t)p[3] * w[j];
            }
        } else {
            for (uint32_t j = 0; j < count; j++, p += 4) {
                s0 += p[0];
                s1 += p[1];
                s2 += p[2];
                s3 += p[3];
            }
            s0 *= 8;
            s1 *= 8;
            s2 *= 8;
            s3 *= 8;
        }
        uint64_t *r = s->icol + (size_t)ox * 4;
        r[0] = s0;
        r[1] = s1;
        r[2] = s2;
        r[3] = s3;
    }
    for_rows(s, y, [&](uint32_t o, uint64_t wy) {
        uint64_t *dst = s->isum[hold_row(s, o)];
        for (size_t i = 0; i < (size_t)s->plan.out_w * 4; i++) dst[i] += s->icol[i] * wy;
    });
    emit_done(s, y);
}

void img_shrink_piece_linear(IMG_SHRINK *s, uint32_t y, uint32_t x0, uint32_t count, const float *rgb)
{
    if (!s->fout || s->scatter || y >= s->dh || x0 >= s->dw || !row_reached(s, y)) return;
    if (count > s->dw - x0) count = s->dw - x0;
    const uint32_t out_w = s->plan.out_w, x1 = x0 + count;
    /* where the piece's sums go: gathered in the output row (a column the
     * piece leaves open is carried to the next piece, so each result pixel
     * takes one addition a decoded row); with one result row for the
     * decoded row, that row's sums (weighing 8 down); else the row's column
     * sums, added to the rows it reaches once the row is complete */
    double *dst = NULL, scale = 8.0;
    float *direct = NULL;
    if (s->direct) {
        const uint32_t o = (uint32_t)((uint64_t)y * 8 / s->span_y);
        hold_row(s, o);
        direct = s->fout + (size_t)o * out_w * 3;
        if (x0 == 0) s->open_ox = -1;
    } else if (s->slots == 1) {
        dst = s->fsum[hold_row(s, (uint32_t)((uint64_t)y * 8 / s->span_y))];
        scale = 8.0;
    } else {
        if (x0 == 0) memset(s->fcol, 0, (size_t)out_w * 3 * sizeof(double));
        dst = s->fcol;
        scale = 1.0;
    }
    /* the result columns the piece reaches, from the one holding its first
     * unit; each takes the piece's pixels that lie in it */
    for (uint64_t ox = (uint64_t)x0 * 8 / s->span_x; ox < out_w && axis_first(&s->x, ox) < x1; ox++) {
        const uint32_t first = axis_first(&s->x, ox), end = first + axis_count(&s->x, ox);
        const uint32_t j0 = first > x0 ? first : x0, j1 = end < x1 ? end : x1;
        if (j0 >= j1) continue;
        const uint8_t *w = axis_weights(&s->x, ox);
        const float *p = rgb + (size_t)(j0 - x0) * 3;
        double s0 = 0, s1 = 0, s2 = 0;
        if (w) {
            for (uint32_t j = j0; j < j1; j++, p += 3) {
                const double k = w[j - first];
                s0 += (double)p[0] * k;
                s1 += (double)p[1] * k;
                s2 += (double)p[2] * k;
            }
        } else {
            for (uint32_t j = j0; j < j1; j++, p += 3) {
                s0 += (double)p[0];
                s1 += (double)p[1];
                s2 += (double)p[2];
            }
            s0 *= 8;
            s1 *= 8;
            s2 *= 8;
        }
        if (direct) {
            if ((int64_t)ox == s->open_ox) {
                s0 += s->open[0];
                s1 += s->open[1];
                s2 += s->open[2];
                s->open_ox = -1;
            }
            if (j1 < end) { /* the column goes on in the next piece */
                s->open[0] = s0;
                s->open[1] = s1;
                s->open[2] = s2;
                s->open_ox = (int64_t)ox;
            } else {
                float *q = direct + (size_t)ox * 3;
                q[0] += (float)(s0 * 8.0);
                q[1] += (float)(s1 * 8.0);
                q[2] += (float)(s2 * 8.0);
            }
            continue;
        }
        double *r = dst + (size_t)ox * 3;
        r[0] += s0 * scale;
        r[1] += s1 * scale;
        r[2] += s2 * scale;
    }
    if (x1 < s->dw) return;
    if (s->slots == 2) {
        for_rows(s, y, [&](uint32_t o, uint64_t wy) {
            double *sum = s->fsum[hold_row(s, o)];
            for (size_t i = 0; i < (size_t)out_w * 3; i++) sum[i] += s->fcol[i] * (double)wy;
        });
    }
    emit_done(s, y);
}

void img_shrink_row_linear(IMG_SHRINK *s, uint32_t y, const float *rgb)
{
    img_shrink_piece_linear(s, y, 0, s->dw, rgb);
}

void img_shrink_pixels_bytes(IMG_SHRINK *s, uint32_t y, uint32_t x0, uint32_t step, const uint8_t *rgba)
{
    if (!s->iscatter || y >= s->plan.height || step < 1) return;
    const uint64_t oy = y / s->plan.fy;
    if (oy >= s->plan.out_h) return;
    uint32_t *row = s->iscatter + (size_t)oy * s->plan.out_w * 4;
    for (uint64_t x = x0; x < s->plan.width; x += step) {
        const uint64_t ox = x / s->plan.fx;
        if (ox >= s->plan.out_w) break;
        const uint8_t *p = rgba + (size_t)x * 4;
        uint32_t *d = row + (size_t)ox * 4;
        for (int c = 0; c < 4; c++) d[c] += p[c];
    }
}

void img_shrink_pixels_linear(IMG_SHRINK *s, uint32_t y, uint32_t x0, uint32_t step, const float *rgb)
{
    if (!s->scatter || !s->linear || y >= s->plan.height || step < 1) return;
    const uint64_t oy = y / s->plan.fy;
    if (oy >= s->plan.out_h) return;
    float *row = s->fout + (size_t)oy * s->plan.out_w * 3;
    for (uint64_t x = x0; x < s->plan.width; x += step) {
        const uint64_t ox = x / s->plan.fx;
        if (ox >= s->plan.out_w) break;
        const float *p = rgb + (size_t)x * 3;
        float *d = row + (size_t)ox * 3;
        for (int c = 0; c < 3; c++) d[c] += p[c];
    }
}

// ---- results ----

void img_shrink_end(IMG_SHRINK *s)
{
    if (!s->scatter) {
        for (int k = 0; k < 2; k++) emit_row(s, k);
        return;
    }
    const double area = (double)s->plan.fx * s->plan.fy;
    for (uint32_t oy = 0; oy < s->plan.out_h; oy++) {
        if (s->linear) {
            float *q = s->fout + (size_t)oy * s->plan.out_w * 3;
            for (size_t i = 0; i < (size_t)s->plan.out_w * 3; i++) q[i] = (float)(q[i] / area);
        } else if (s->iscatter) {
            const uint32_t *src = s->iscatter + (size_t)oy * s->plan.out_w * 4;
            uint8_t *q = s->out + (ptrdiff_t)oy * s->pitch;
            const uint64_t pixels = (uint64_t)s->plan.fx * s->plan.fy;
            for (size_t i = 0; i < (size_t)s->plan.out_w * 4; i++) q[i] = (uint8_t)(src[i] / pixels);
        }
    }
}

ALLEGRO_BITMAP *img_memory_bitmap(int width, int height)
{
    /* locking then converts nothing */
    return pipe_bitmap_new(width, height, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
}

ALLEGRO_BITMAP *img_bytes_bitmap(const uint8_t *rgba, uint32_t width, uint32_t height)
{
    ALLEGRO_BITMAP *bitmap = img_memory_bitmap((int)width, (int)height);
    if (!bitmap) return NULL;
    ALLEGRO_LOCKED_REGION *region = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!region) {
        al_destroy_bitmap(bitmap);
        return NULL;
    }
    for (uint32_t y = 0; y < height; y++)
        memcpy((uint8_t *)region->data + (ptrdiff_t)y * region->pitch, rgba + (size_t)y * width * 4, (size_t)width * 4);
    al_unlock_bitmap(bitmap);
    return bitmap;
}
