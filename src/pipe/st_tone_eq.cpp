/* st_tone_eq: the tone equaliser. Nine gains, one per stop from 8 stops
 * under white to white, are applied by zone; the zone of a pixel is read
 * from a self-guided, edge-following filter of the log2 luminance on a
 * grid of at most 1024 x 1024 cells, so a whole region moves as one piece
 * and its texture keeps its contrast.
 *
 * The grids are built and filtered on the calling thread; only the gain
 * pass goes to the parallel loop, each part writing its own rows. */
#include <cmath>
#include <cstdlib>

#include "pipe/pipe_tone.h"
#include "q_common.h"
#include "q_parallel.h"

#define TONEEQ_GRID_MAX 1024u /* cells per side at most */
#define TONEEQ_EPS 0.1f       /* guided filter regulariser, in EV^2 */

void toneeq_box_mean(const float *source, float *destination, float *work, uint32_t columns, uint32_t rows,
                     int radius)
{
    int64_t r = radius < 0 ? 0 : radius;
    for (uint32_t y = 0; y < rows; y++) {
        const float *s = source + (size_t)y * columns;
        float *w = work + (size_t)y * columns;
        double sum = 0.0;
        int64_t lo = 0, hi = 0;
        for (int64_t x = 0; x < columns; x++) {
            int64_t want_hi = x + r + 1 < (int64_t)columns ? x + r + 1 : columns;
            int64_t want_lo = x - r > 0 ? x - r : 0;
            while (hi < want_hi) sum += s[hi++];
            while (lo < want_lo) sum -= s[lo++];
            w[x] = (float)(sum / (double)(hi - lo));
        }
    }
    for (uint32_t x = 0; x < columns; x++) {
        double sum = 0.0;
        int64_t lo = 0, hi = 0;
        for (int64_t y = 0; y < rows; y++) {
            int64_t want_hi = y + r + 1 < (int64_t)rows ? y + r + 1 : rows;
            int64_t want_lo = y - r > 0 ? y - r : 0;
            while (hi < want_hi) sum += work[(size_t)(hi++) * columns + x];
            while (lo < want_lo) sum -= work[(size_t)(lo++) * columns + x];
            destination[(size_t)y * columns + x] = (float)(sum / (double)(hi - lo));
        }
    }
}

float toneeq_curve(const float values[9], float ev)
{
    float t = ev + 8.0f;
    if (!(t > 0.0f)) return values[0];
    if (t >= 8.0f) return values[8];
    int a = (int)floorf(t);
    float f = t - (float)a;
    float p1 = values[a], p2 = values[a + 1];
    float p0 = a == 0 ? p1 : values[a - 1];
    float p3 = a == 7 ? p2 : values[a + 2];
    return 0.5f * (2.0f * p1 + (p2 - p0) * f + (2.0f * p0 - 5.0f * p1 + 4.0f * p2 - p3) * f * f +
                   (3.0f * p1 - p0 - 3.0f * p2 + p3) * f * f * f);
}

struct TONEEQ_JOB {
    PIPE_IMAGE *image;
    const float *mask; /* n x e cells */
    const float *values;
    uint32_t d, n, e;
};

static void toneeq_gain_rows(uint64_t begin, uint64_t end, void *user)
{
    const TONEEQ_JOB *job = (const TONEEQ_JOB *)user;
    uint32_t w = job->image->width;
    for (uint64_t y = begin; y < end; y++) {
        float gy = ((float)y + 0.5f) / (float)job->d - 0.5f;
        int64_t y0 = gy < 0.0f ? 0 : (int64_t)floorf(gy);
        float fy = gy < 0.0f ? 0.0f : gy - (float)y0;
        if (y0 > (int64_t)job->e - 1) y0 = job->e - 1;
        int64_t y1 = y0 + 1 < (int64_t)job->e ? y0 + 1 : job->e - 1;
        float *p = job->image->rgb + (size_t)y * w * 3;
        for (uint32_t x = 0; x < w; x++, p += 3) {
            float gx = ((float)x + 0.5f) / (float)job->d - 0.5f;
            int64_t x0 = gx < 0.0f ? 0 : (int64_t)floorf(gx);
            float fx = gx < 0.0f ? 0.0f : gx - (float)x0;
            if (x0 > (int64_t)job->n - 1) x0 = job->n - 1;
            int64_t x1 = x0 + 1 < (int64_t)job->n ? x0 + 1 : job->n - 1;
            const float *m = job->mask;
            float top = m[y0 * job->n + x0] + (m[y0 * job->n + x1] - m[y0 * job->n + x0]) * fx;
            float bot = m[y1 * job->n + x0] + (m[y1 * job->n + x1] - m[y1 * job->n + x0]) * fx;
            float ev = top + (bot - top) * fy;
            float gain = exp2f(toneeq_curve(job->values, ev));
            p[0] *= gain;
            p[1] *= gain;
            p[2] *= gain;
        }
    }
}

int st_toneeq_apply(PIPE_IMAGE *image, const float toneeq[9], const float weights[3])
{
    if (!image || !image->rgb || !toneeq || !weights) return -1;
    int any = 0;
    for (int i = 0; i < 9; i++) any |= toneeq[i] != 0.0f;
    if (!any) return 0;
    uint32_t W = image->width, H = image->height, d = 1;
    while ((W + d - 1) / d > TONEEQ_GRID_MAX || (H + d - 1) / d > TONEEQ_GRID_MAX) d++;
    uint32_t n = (W + d - 1) / d, e = (H + d - 1) / d;
    size_t cells = (size_t)n * e;
    float *grid[7] = {NULL, NULL, NULL, NULL, NULL, NULL, NULL};
    int rc = -1;
    for (int i = 0; i < 7; i++) {
        grid[i] = (float *)calloc(cells, sizeof(float));
        if (!grid[i]) {
            q_log(LOG_ERR, "tone equaliser: no memory for a %dx%d mask", (int)n, (int)e);
            goto done;
        }
    }
    {
        float *L = grid[0], *mean_L = grid[1], *LL = grid[2], *mean_LL = grid[3], *a = grid[4], *b = grid[5],
              *work = grid[6];
        /* Luminance sums per cell, on this thread in a fixed order. */
        for (uint32_t y = 0; y < H; y++) {
            const float *p = image->rgb + (size_t)y * W * 3;
            float *row = L + (size_t)(y / d) * n;
            for (uint32_t x = 0; x < W; x++, p += 3)
                row[x / d] += weights[0] * p[0] + weights[1] * p[1] + weights[2] * p[2];
        }
        for (uint32_t cy = 0; cy < e; cy++) {
            uint32_t ch = (cy + 1) * d <= H ? d : H - cy * d;
            for (uint32_t cx = 0; cx < n; cx++) {
                uint32_t cw = (cx + 1) * d <= W ? d : W - cx * d;
                float v = L[(size_t)cy * n + cx] / (float)(cw * ch);
                if (v < 0.000001f) v = 0.000001f;
                L[(size_t)cy * n + cx] = log2f(v);
            }
        }
        int r = (int)lround(0.025 * (double)(n > e ? n : e));
        if (r < 1) r = 1;
        for (size_t i = 0; i < cells; i++) LL[i] = L[i] * L[i];
        toneeq_box_mean(L, mean_L, work, n, e, r);
        toneeq_box_mean(LL, mean_LL, work, n, e, r);
        for (size_t i = 0; i < cells; i++) {
            float var = mean_LL[i] - mean_L[i] * mean_L[i];
            a[i] = var / (var + TONEEQ_EPS);
            b[i] = mean_L[i] - a[i] * mean_L[i];
        }
        /* The mean of a goes to mean_LL, the mean of b to LL; the mask to mean_L. */
        toneeq_box_mean(a, mean_LL, work, n, e, r);
        toneeq_box_mean(b, LL, work, n, e, r);
        for (size_t i = 0; i < cells; i++) mean_L[i] = mean_LL[i] * L[i] + LL[i];
        TONEEQ_JOB job = {image, mean_L, toneeq, d, n, e};
        q_parallel_for(0, H, 16, toneeq_gain_rows, &job);
        rc = 0;
    }
done:
    for (int i = 0; i < 7; i++) free(grid[i]);
    return rc;
}
