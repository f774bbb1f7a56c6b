/* stack_drizzle: putting a frame on a finer grid without reading it
 * between its pixels. Each frame pixel shrinks to a square drop (a share
 * of its side), the drops are laid through the frame's map onto an output
 * grid scale times finer, and each output pixel takes the drops that land
 * on it by the area they cover; values no drop reached are NaN, which the
 * combiner skips. Bayer drizzle does the same with the sensor's own
 * samples, each into the channel of its filter colour. Hole filling
 * closes the gaps a stack leaves.
 *
 * The drizzle gathers per output pixel (rather than scattering per frame
 * pixel), so each output row is computed by one part of the parallel loop
 * and written by it alone, and the result does not depend on the number of
 * threads; the frame, mosaic, map and colour table are only read. Hole
 * filling runs on the calling thread. */
#include <cmath>
#include <limits>

#include "q_common.h"
#include "q_parallel.h"
#include "stack/stack.h"

#define DRIZZLE_GRAIN 4      /* output rows per slice at least */
#define MIN_WEIGHT 1e-4      /* a channel with less drop area stays NaN */
#define CLIP_VERTICES 12     /* vertices kept at each clipping stage */

/* The quadrilateral clipped against the output pixel [-0.5, 0.5]^2, one
 * edge at a time; its area, 0 when fewer than 3 vertices remain. */
static double clipped_area(const double qu[4], const double qv[4])
{
    double u[CLIP_VERTICES], v[CLIP_VERTICES], nu[CLIP_VERTICES], nv[CLIP_VERTICES];
    int n = 4;
    for (int i = 0; i < 4; i++) {
        u[i] = qu[i];
        v[i] = qv[i];
    }
    for (int edge = 0; edge < 4 && n > 0; edge++) {
        /* Signed distance inside: u >= -0.5, u <= 0.5, v >= -0.5, v <= 0.5. */
        auto inside = [edge](double a, double b) {
            switch (edge) {
            case 0: return a + 0.5;
            case 1: return 0.5 - a;
            case 2: return b + 0.5;
            default: return 0.5 - b;
            }
        };
        int m = 0;
        for (int i = 0; i < n && m < CLIP_VERTICES; i++) {
            const int j = (i + 1) % n;
            const double di = inside(u[i], v[i]), dj = inside(u[j], v[j]);
            if (di >= 0.0) {
                nu[m] = u[i];
                nv[m] = v[i];
                m++;
            }
            if ((di >= 0.0) != (dj >= 0.0) && m < CLIP_VERTICES) {
                const double t = di / (di - dj);
                nu[m] = u[i] + t * (u[j] - u[i]);
                nv[m] = v[i] + t * (v[j] - v[i]);
                m++;
            }
        }
        n = m;
        for (int i = 0; i < n; i++) {
            u[i] = nu[i];
            v[i] = nv[i];
        }
    }
    if (n < 3) return 0.0;
    double twice = 0.0;
    for (int i = 0; i < n; i++) {
        const int j = (i + 1) % n;
        twice += u[i] * v[j] - u[j] * v[i];
    }
    return fabs(twice) * 0.5;
}

/* What one drizzle reads: a developed frame, or a sensor plane with its
 * colour table. */
struct DRIZZLE_JOB {
    const PIPE_IMAGE *frame; /* or NULL for a mosaic */
    const float *mosaic;
    int colour[2][2];        /* channel of photosite (row & 1, column & 1); -1 none */
    uint32_t fw, fh;         /* the frame's size */
    const STACK_MAP *m;
    double s;                /* scale */
    double drop;
    PIPE_IMAGE *out;
};

static void drizzle_rows(uint64_t begin, uint64_t end, void *user)
{
    const DRIZZLE_JOB *job = (const DRIZZLE_JOB *)user;
    const double s = job->s, half = job->drop * 0.5;
    const size_t ow = job->out->width;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    for (uint64_t j = begin; j < end; j++)
        for (size_t i = 0; i < ow; i++) {
            float *o = job->out->rgb + (j * ow + i) * 3;
            o[0] = o[1] = o[2] = nan;
            const double cx = (i + 0.5) / s - 0.5, cy = (j + 0.5) / s - 0.5;
            double X, Y, ax, ay, bx, by;
            stack_map_apply(job->m, cx, cy, &X, &Y);
            stack_map_apply(job->m, cx + 0.5, cy, &ax, &ay);
            stack_map_apply(job->m, cx, cy + 0.5, &bx, &by);
            const double e = 2.0 * (ax - X), f = 2.0 * (ay - Y), g = 2.0 * (bx - X), h = 2.0 * (by - Y);
            const double det = e * h - f * g;
            if (!(fabs(det) >= 1e-12)) continue;
            const double ex = (fabs(e) + fabs(g)) * 0.5 / s + half, ey = (fabs(f) + fabs(h)) * 0.5 / s + half;
            const double c0 = std::max(ceil(X - ex), 0.0), c1 = std::min(floor(X + ex), job->fw - 1.0);
            const double r0 = std::max(ceil(Y - ey), 0.0), r1 = std::min(floor(Y + ey), job->fh - 1.0);
            if (!(c0 <= c1) || !(r0 <= r1)) continue;
            /* s J^-1: frame offsets to output-pixel units. */
            const double k = s / det;
            const double ia = k * h, ib = -k * g, ic = -k * f, id = k * e;
            double sum[3] = {0.0, 0.0, 0.0}, weight[3] = {0.0, 0.0, 0.0};
            for (long q = (long)r0; q <= (long)r1; q++)
                for (long p = (long)c0; p <= (long)c1; p++) {
                    const double dx[4] = {p - half - X, p + half - X, p + half - X, p - half - X};
                    const double dy[4] = {q - half - Y, q - half - Y, q + half - Y, q + half - Y};
                    double qu[4], qv[4];
                    for (int v = 0; v < 4; v++) {
                        qu[v] = ia * dx[v] + ib * dy[v];
                        qv[v] = ic * dx[v] + id * dy[v];
                    }
                    const double area = clipped_area(qu, qv);
                    if (!(area > 0.0)) continue;
                    if (job->frame) {
                        const float *px = job->frame->rgb + ((size_t)q * job->fw + (size_t)p) * 3;
                        for (int c = 0; c < 3; c++) {
                            sum[c] += px[c] * area;
                            weight[c] += area;
                        }
                    } else {
                        const int c = job->colour[q & 1][p & 1];
                        if (c < 0) continue;
                        sum[c] += job->mosaic[(size_t)q * job->fw + (size_t)p] * area;
                        weight[c] += area;
                    }
                }
            for (int c = 0; c < 3; c++)
                if (weight[c] > MIN_WEIGHT) o[c] = (float)(sum[c] / weight[c]);
        }
}

static PIPE_IMAGE *drizzle_run(DRIZZLE_JOB *job, unsigned width, unsigned height)
{
    job->out = pipe_image_new(width, height);
    if (!job->out) return NULL;
    q_parallel_for(0, height, DRIZZLE_GRAIN, drizzle_rows, job);
    return job->out;
}

static int drizzle_args_ok(const STACK_MAP *m, int scale, double drop, unsigned width, unsigned height)
{
    return m && scale >= 1 && drop > 0.0 && drop <= 1.0 && width > 0 && height > 0;
}

PIPE_IMAGE *stack_drizzle(const PIPE_IMAGE *frame, const STACK_MAP *m, int scale, double drop, unsigned width,
                          unsigned height)
{
    if (!frame || !frame->rgb || !drizzle_args_ok(m, scale, drop, width, height)) return NULL;
    DRIZZLE_JOB job = {frame, NULL, {{-1, -1}, {-1, -1}}, frame->width, frame->height, m, (double)scale, drop, NULL};
    PIPE_IMAGE *out = drizzle_run(&job, width, height);
    if (out) memcpy(out->wb, frame->wb, sizeof(out->wb));
    return out;
}

/* The channel of a CFA letter: R 0, G 1, B 2, anything else -1. */
static int letter_channel(char letter)
{
    return letter == 'R' ? 0 : letter == 'G' ? 1 : letter == 'B' ? 2 : -1;
}

PIPE_IMAGE *stack_drizzle_cfa(const float *mosaic, const RAW_IMAGE *raw, const STACK_MAP *m, int scale, double drop,
                              unsigned width, unsigned height)
{
    if (!mosaic || !raw || raw->width == 0 || raw->height == 0 || !drizzle_args_ok(m, scale, drop, width, height))
        return NULL;
    /* The decoder's layout word covers 8 rows by 2 columns; only a 2 x 2
     * repeat has a colour table here. */
    int repeats = raw->filters != 0;
    for (uint32_t r = 0; r < 8 && repeats; r++)
        for (uint32_t c = 0; c < 2; c++)
            if (raw_image_cfa_colour(raw, r, c) != raw_image_cfa_colour(raw, r & 1, c)) repeats = 0;
    if (!repeats) {
        q_log(LOG_ERR, "stack: %s has no 2x2 colour filter pattern; it cannot be drizzled by colour",
              raw->file_name);
        return NULL;
    }
    DRIZZLE_JOB job = {NULL, mosaic, {}, raw->width, raw->height, m, (double)scale, drop, NULL};
    for (uint32_t r = 0; r < 2; r++)
        for (uint32_t c = 0; c < 2; c++) job.colour[r][c] = letter_channel(raw->cfa_letters[raw_image_cfa_colour(raw, r, c)]);
    PIPE_IMAGE *out = drizzle_run(&job, width, height);
    if (out) out->wb[0] = out->wb[1] = out->wb[2] = 1.0f;
    return out;
}

// ---- hole filling ----

size_t stack_fill_holes(PIPE_IMAGE *img, int passes)
{
    if (!img || !img->rgb) return 0;
    const long W = img->width, H = img->height;
    const size_t values = (size_t)W * H * 3;
    float *next = NULL;
    q_calloc(next, float, values);
    if (!next) {
        if (passes > 0)
            q_log(LOG_ERR, "stack: no room to fill the holes of a %ux%u stack; they stay black", img->width,
                  img->height);
        passes = 0;
    }
    for (int pass = 0; pass < passes; pass++) {
        memcpy(next, img->rgb, values * sizeof(float));
        size_t filled = 0;
        for (long y = 0; y < H; y++)
            for (long x = 0; x < W; x++)
                for (int c = 0; c < 3; c++) {
                    const size_t at = ((size_t)y * W + x) * 3 + c;
                    if (!std::isnan(img->rgb[at])) continue;
                    double sum = 0.0;
                    int count = 0;
                    for (long dy = -1; dy <= 1; dy++)
                        for (long dx = -1; dx <= 1; dx++) {
                            const long nx = x + dx, ny = y + dy;
                            if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
                            const float v = img->rgb[((size_t)ny * W + nx) * 3 + c];
                            if (std::isnan(v)) continue;
                            sum += v;
                            count++;
                        }
                    if (count == 0) continue;
                    next[at] = (float)(sum / count);
                    filled++;
                }
        memcpy(img->rgb, next, values * sizeof(float));
        if (filled == 0) break;
    }
    free(next);
    size_t zeroed = 0;
    for (size_t i = 0; i < values; i++)
        if (std::isnan(img->rgb[i])) {
            img->rgb[i] = 0.0f;
            zeroed++;
        }
    return zeroed;
}
