/* stack_measure: the numeric kit frames are graded and focus maps built
 * with: block-mean reduction of a plane, a separable box blur, a windowed
 * sharpness measure (mean squared Sobel gradient, or the variance of the
 * Laplacian) and a per-pixel sharpness map.
 *
 * Every operator reads pixels outside the plane as the nearest edge pixel.
 * Rows (or columns) are spread over the parallel loop; each slice writes
 * its own rows, columns or sum slots only, and sums are combined on the
 * calling thread in row order, so results do not depend on the number of
 * threads. Inputs are only read (the blur changes its own argument);
 * results are new planes owned by the caller. Any thread; no state. */
#include <algorithm>

#include "q_common.h"
#include "q_parallel.h"
#include "stack/stack.h"

#define ROW_GRAIN 16    /* rows per slice at least */
#define COLUMN_GRAIN 64 /* columns per slice at least */
#define COLUMN_CHUNK 64 /* columns whose running sums one pass keeps */

// ---- reduction ----

struct REDUCE_JOB {
    const STACK_PLANE *in;
    STACK_PLANE *out;
    unsigned factor;
    float scale; /* 1 / factor^2 in single precision */
};

static void reduce_rows(uint64_t begin, uint64_t end, void *user)
{
    const REDUCE_JOB *job = (const REDUCE_JOB *)user;
    const size_t f = job->factor, iw = job->in->width, ow = job->out->width;
    for (uint64_t y = begin; y < end; y++) {
        float *o = job->out->v + y * ow;
        for (size_t x = 0; x < ow; x++) {
            float sum = 0.0f;
            for (size_t by = 0; by < f; by++) {
                const float *row = job->in->v + (y * f + by) * iw + x * f;
                for (size_t bx = 0; bx < f; bx++) sum += row[bx];
            }
            o[x] = sum * job->scale;
        }
    }
}

STACK_PLANE *stack_plane_reduce(const STACK_PLANE *plane, unsigned factor)
{
    q_check(plane && plane->v, return NULL);
    if (factor == 0 || factor > plane->width || factor > plane->height) return NULL;
    STACK_PLANE *out = stack_plane_new(plane->width / factor, plane->height / factor);
    if (!out) return NULL;
    if (factor == 1) {
        memcpy(out->v, plane->v, (size_t)plane->width * plane->height * sizeof(float));
        return out;
    }
    REDUCE_JOB job = {plane, out, factor, 1.0f / (float)(factor * factor)};
    q_parallel_for(0, out->height, ROW_GRAIN, reduce_rows, &job);
    return out;
}

// ---- box blur ----

/* One line of n values, element k at in[k * step], into out likewise: the
 * mean of the 2r + 1 values around each position, positions clamped into
 * the line, with a running sum in double. */
static void blur_line(const float *in, size_t in_step, float *out, size_t out_step, size_t n, unsigned r)
{
    const double inv = 1.0 / (2.0 * r + 1.0);
    const long last = (long)n - 1;
    double sum = 0.0;
    for (long i = -(long)r; i <= (long)r; i++) sum += in[(size_t)std::clamp(i, 0L, last) * in_step];
    for (long i = 0; i <= last; i++) {
        out[(size_t)i * out_step] = (float)(sum * inv);
        sum += (double)in[(size_t)std::min(i + (long)r + 1, last) * in_step] -
               (double)in[(size_t)std::max(i - (long)r, 0L) * in_step];
    }
}

struct BLUR_JOB {
    STACK_PLANE *plane;
    float *tmp;
    unsigned radius;
};

static void blur_rows(uint64_t begin, uint64_t end, void *user)
{
    const BLUR_JOB *job = (const BLUR_JOB *)user;
    const size_t w = job->plane->width;
    for (uint64_t y = begin; y < end; y++) blur_line(job->plane->v + y * w, 1, job->tmp + y * w, 1, w, job->radius);
}

/* The columns of a slice, COLUMN_CHUNK at a time, walking down the rows
 * with one running sum per column: the arithmetic of blur_line along each
 * column, in an order that reads whole rows. */
static void blur_columns(uint64_t begin, uint64_t end, void *user)
{
    const BLUR_JOB *job = (const BLUR_JOB *)user;
    const size_t w = job->plane->width;
    const long last = (long)job->plane->height - 1;
    const long r = (long)job->radius;
    const double inv = 1.0 / (2.0 * job->radius + 1.0);
    double sum[COLUMN_CHUNK];
    for (uint64_t x0 = begin; x0 < end; x0 += COLUMN_CHUNK) {
        const size_t nx = (size_t)std::min<uint64_t>(COLUMN_CHUNK, end - x0);
        const float *in = job->tmp + x0;
        float *out = job->plane->v + x0;
        for (size_t k = 0; k < nx; k++) sum[k] = 0.0;
        for (long i = -r; i <= r; i++) {
            const float *row = in + (size_t)std::clamp(i, 0L, last) * w;
            for (size_t k = 0; k < nx; k++) sum[k] += row[k];
        }
        for (long i = 0; i <= last; i++) {
            float *o = out + (size_t)i * w;
            const float *add = in + (size_t)std::min(i + r + 1, last) * w;
            const float *sub = in + (size_t)std::max(i - r, 0L) * w;
            for (size_t k = 0; k < nx; k++) {
                o[k] = (float)(sum[k] * inv);
                sum[k] += (double)add[k] - (double)sub[k];
            }
        }
    }
}

int stack_plane_blur(STACK_PLANE *plane, unsigned radius)
{
    q_check(plane && plane->v, return -1);
    if (radius == 0) return 0;
    float *tmp = NULL;
    q_calloc(tmp, float, (size_t)plane->width * plane->height);
    if (!tmp) return -1;
    BLUR_JOB job = {plane, tmp, radius};
    q_parallel_for(0, plane->height, ROW_GRAIN, blur_rows, &job);
    q_parallel_for(0, plane->width, COLUMN_GRAIN, blur_columns, &job);
    Free(tmp);
    return 0;
}

// ---- sharpness ----

/* The value at (x, y) with both clamped into the plane. */
static inline double at(const STACK_PLANE *p, long x, long y)
{
    x = std::clamp(x, 0L, (long)p->width - 1);
    y = std::clamp(y, 0L, (long)p->height - 1);
    return p->v[(size_t)y * p->width + (size_t)x];
}

/* The operator at (x, y): the Laplacian for method 1, else the squared
 * Sobel gradient magnitude. */
static inline double op_at(const STACK_PLANE *p, int method, long x, long y)
{
    if (method == STACK_MEASURE_LAPLACIAN)
        return 4.0 * at(p, x, y) - at(p, x - 1, y) - at(p, x + 1, y) - at(p, x, y - 1) - at(p, x, y + 1);
    const double tl = at(p, x - 1, y - 1), t = at(p, x, y - 1), tr = at(p, x + 1, y - 1);
    const double l = at(p, x - 1, y), r = at(p, x + 1, y);
    const double bl = at(p, x - 1, y + 1), b = at(p, x, y + 1), br = at(p, x + 1, y + 1);
    const double gx = (tr + 2.0 * r + br) - (tl + 2.0 * l + bl);
    const double gy = (bl + 2.0 * b + br) - (tl + 2.0 * t + tr);
    return gx * gx + gy * gy;
}

struct MEASURE_JOB {
    const STACK_PLANE *plane;
    int method;
    uint32_t x, y, w, h; /* the window, cut to the plane */
    double *sums;        /* 3 h: pixel sums, operator sums, squared operator sums */
};

static void measure_rows(uint64_t begin, uint64_t end, void *user)
{
    const MEASURE_JOB *job = (const MEASURE_JOB *)user;
    const STACK_PLANE *p = job->plane;
    for (uint64_t j = begin; j < end; j++) {
        const long y = (long)(job->y + j);
        double sv = 0.0, so = 0.0, so2 = 0.0;
        for (uint32_t i = 0; i < job->w; i++) {
            const long x = (long)(job->x + i);
            const double o = op_at(p, job->method, x, y);
            sv += p->v[(size_t)y * p->width + (size_t)x];
            so += o;
            so2 += o * o;
        }
        job->sums[j] = sv;
        job->sums[job->h + j] = so;
        job->sums[2 * (size_t)job->h + j] = so2;
    }
}

double stack_measure(const STACK_PLANE *plane, int method, const STACK_RECT *rect, int normalise)
{
    q_check(plane && plane->v, return 0.0);
    MEASURE_JOB job = {plane, method, 0, 0, plane->width, plane->height, NULL};
    if (rect) {
        if (rect->x >= plane->width || rect->y >= plane->height) return 0.0;
        job.x = rect->x;
        job.y = rect->y;
        job.w = std::min(rect->w, plane->width - rect->x);
        job.h = std::min(rect->h, plane->height - rect->y);
    }
    if (job.w == 0 || job.h == 0) return 0.0;
    double *sums = NULL;
    q_calloc(sums, double, 3 * (size_t)job.h);
    if (!sums) return 0.0;
    job.sums = sums;
    q_parallel_for(0, job.h, ROW_GRAIN, measure_rows, &job);

    double sv = 0.0, so = 0.0, so2 = 0.0;
    for (uint32_t j = 0; j < job.h; j++) {
        sv += sums[j];
        so += sums[job.h + j];
        so2 += sums[2 * (size_t)job.h + j];
    }
    Free(sums);
    const double n = (double)job.w * (double)job.h;
    const double m = so / n;
    double value = method == STACK_MEASURE_LAPLACIAN ? so2 / n - m * m : m;
    if (value < 0.0) value = 0.0;
    if (normalise) {
        const double mean = sv / n;
        value = mean > 1e-12 ? value / (mean * mean) : 0.0;
    }
    return value;
}

struct MAP_JOB {
    const STACK_PLANE *plane;
    STACK_PLANE *map;
    int method;
};

static void measure_map_rows(uint64_t begin, uint64_t end, void *user)
{
    const MAP_JOB *job = (const MAP_JOB *)user;
    const size_t w = job->plane->width;
    for (uint64_t y = begin; y < end; y++) {
        float *o = job->map->v + y * w;
        for (size_t x = 0; x < w; x++) {
            double v = op_at(job->plane, job->method, (long)x, (long)y);
            o[x] = (float)(job->method == STACK_MEASURE_LAPLACIAN ? v * v : v);
        }
    }
}

STACK_PLANE *stack_measure_map(const STACK_PLANE *plane, int method, unsigned radius)
{
    q_check(plane && plane->v, return NULL);
    STACK_PLANE *map = stack_plane_new(plane->width, plane->height);
    if (!map) return NULL;
    MAP_JOB job = {plane, map, method};
    q_parallel_for(0, plane->height, ROW_GRAIN, measure_map_rows, &job);
    if (stack_plane_blur(map, radius) != 0) stack_plane_free(&map);
    return map;
}
