/* stack_combine: the processor combine with outlier rejection. See
 * stack_combine.h. The rules are written operation for operation as the
 * OpenCL combine computes them (sums in double, values and weights in
 * float, the same sorting and selection), so that the two agree exactly.
 *
 * Sections: one value's rules, the parts, the combine. */
#include "stack/stack_combine.h"

#include <atomic>
#include <cmath>
#include <cstdlib>

#include "q_common.h"
#include "q_parallel.h"

#define REJECT_MIN_KEPT 3   /* never keep fewer values */
#define REJECT_MAX_ROUNDS 10
#define COMBINE_GRAIN 256   /* values per part at least */

// ---- one value's rules ----

/* The values, weights and sorting copy of one output value. */
struct COMBINE_SCRATCH {
    float *val;
    float *wgt;
    float *srt;
};

/* The value of rank m / 2 (the upper middle for an even m): quickselect
 * with the middle element as pivot, on the sorting copy. */
static float combine_median(const COMBINE_SCRATCH *s, int m)
{
    float *a = s->srt;
    for (int k = 0; k < m; k++) a[k] = s->val[k];
    int want = m / 2, lo = 0, hi = m - 1;
    while (lo < hi) {
        float pivot = a[(lo + hi) / 2];
        int i = lo, j = hi;
        do {
            while (a[i] < pivot) i++;
            while (pivot < a[j]) j--;
            if (i <= j) {
                float t = a[i];
                a[i] = a[j];
                a[j] = t;
                i++;
                j--;
            }
        } while (i <= j);
        if (j < want) lo = i;
        if (want < i) hi = j;
    }
    return a[want];
}

/* Population standard deviation of the first m entries of v. */
static double combine_sigma(const float *v, int m)
{
    double sum = 0;
    for (int k = 0; k < m; k++) sum += (double)v[k];
    double mean = sum / (double)m;
    double sq = 0;
    for (int k = 0; k < m; k++) {
        double d = (double)v[k] - mean;
        sq += d * d;
    }
    return sqrt(sq / (double)m);
}

/* Keeps the pairs whose value lies in [lo, hi], in their order, unless all
 * do or fewer than three would stay. The new count. */
static int combine_keep(const COMBINE_SCRATCH *s, int m, double lo, double hi)
{
    int inside = 0;
    for (int k = 0; k < m; k++) {
        double v = (double)s->val[k];
        if (v >= lo && v <= hi) inside++;
    }
    if (inside == m || inside < REJECT_MIN_KEPT) return m;
    int n = 0;
    for (int k = 0; k < m; k++) {
        double v = (double)s->val[k];
        if (v >= lo && v <= hi) {
            s->val[n] = s->val[k];
            s->wgt[n] = s->wgt[k];
            n++;
        }
    }
    return n;
}

/* Shell sort of the pairs by value over the gaps ..., 40, 13, 4, 1. */
static void combine_sort(const COMBINE_SCRATCH *s, int m)
{
    int gap = 1;
    while (gap * 3 + 1 < m) gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (int i = gap; i < m; i++) {
            float v = s->val[i], w = s->wgt[i];
            int j = i;
            while (j >= gap && s->val[j - gap] > v) {
                s->val[j] = s->val[j - gap];
                s->wgt[j] = s->wgt[j - gap];
                j -= gap;
            }
            s->val[j] = v;
            s->wgt[j] = w;
        }
}

/* Sigma clipping (method 1) or winsorized sigma clipping (method 2). */
static int reject_sigma(const COMBINE_SCRATCH *s, int m, const ACCEL_COMBINE *how)
{
    for (int round = 0; round < REJECT_MAX_ROUNDS && m >= REJECT_MIN_KEPT; round++) {
        double med = (double)combine_median(s, m);
        double sigma = combine_sigma(s->val, m);
        if (!(sigma > 0)) break;
        if (how->method == 2) {
            /* The spread of the values clamped to 1.5 sigma, rescaled,
             * until it settles. */
            for (int step = 0; step < REJECT_MAX_ROUNDS; step++) {
                double lo = med - 1.5 * sigma, hi = med + 1.5 * sigma;
                for (int k = 0; k < m; k++) {
                    double v = (double)s->val[k];
                    s->srt[k] = (float)(v < lo ? lo : (v > hi ? hi : v));
                }
                double again = 1.134 * combine_sigma(s->srt, m);
                int settled = fabs(again - sigma) <= 0.0005 * sigma;
                sigma = again;
                if (settled) break;
            }
            if (!(sigma > 0)) break;
        }
        int kept = combine_keep(s, m, med - (double)how->kappa_low * sigma, med + (double)how->kappa_high * sigma);
        if (kept == m) break;
        m = kept;
    }
    return m;
}

/* Linear fit clipping (method 3): a line through the sorted values, values
 * too far below or above it by the mean absolute deviation go. */
static int reject_linear(const COMBINE_SCRATCH *s, int m, const ACCEL_COMBINE *how)
{
    for (int round = 0; round < REJECT_MAX_ROUNDS && m >= REJECT_MIN_KEPT; round++) {
        combine_sort(s, m);
        double si = 0, sii = 0, sv = 0, siv = 0;
        for (int k = 0; k < m; k++) {
            double v = (double)s->val[k];
            si += (double)k;
            sii += (double)k * (double)k;
            sv += v;
            siv += (double)k * v;
        }
        double det = (double)m * sii - si * si;
        if (!(det > 0)) break;
        double slope = ((double)m * siv - si * sv) / det;
        double icpt = (sv - slope * si) / (double)m;
        double dev = 0;
        for (int k = 0; k < m; k++) dev += fabs((double)s->val[k] - (icpt + slope * (double)k));
        double sigma = dev / (double)m;
        if (!(sigma > 0)) break;
        const double below = (double)how->kappa_low * sigma, above = (double)how->kappa_high * sigma;
        int inside = 0;
        for (int k = 0; k < m; k++) {
            double v = (double)s->val[k], fit = icpt + slope * (double)k;
            if (fit - v <= below && v - fit <= above) inside++;
        }
        if (inside == m || inside < REJECT_MIN_KEPT) break;
        int n = 0;
        for (int k = 0; k < m; k++) {
            double v = (double)s->val[k], fit = icpt + slope * (double)k;
            if (fit - v <= below && v - fit <= above) {
                s->val[n] = s->val[k];
                s->wgt[n] = s->wgt[k];
                n++;
            }
        }
        m = n;
    }
    return m;
}

/* One output value from the m gathered pairs. */
static float combine_value(const COMBINE_SCRATCH *s, int m, const ACCEL_COMBINE *how)
{
    if (m == 0) return NAN;
    if (how->method == 1 || how->method == 2) {
        m = reject_sigma(s, m, how);
    } else if (how->method == 3) {
        m = reject_linear(s, m, how);
    } else if (how->method == 4 && m >= REJECT_MIN_KEPT) {
        double med = (double)combine_median(s, m);
        double spread = fabs(med);
        m = combine_keep(s, m, med - (double)how->percentile_low * spread, med + (double)how->percentile_high * spread);
    }
    double sw = 0, swv = 0;
    for (int k = 0; k < m; k++) {
        sw += (double)s->wgt[k];
        swv += (double)s->wgt[k] * (double)s->val[k];
    }
    if (sw > 0) return (float)(swv / sw);
    double sum = 0;
    for (int k = 0; k < m; k++) sum += (double)s->val[k];
    return (float)(sum / (double)m);
}

// ---- the parts ----

struct COMBINE_JOB {
    const uint16_t *strip;
    uint64_t frames, frame_len;
    const float *weights;
    const ACCEL_COMBINE *how;
    float *out;
    std::atomic<int> failed;
};

static void combine_part(uint64_t first, uint64_t end, void *user)
{
    COMBINE_JOB *job = (COMBINE_JOB *)user;
    const uint64_t frames = job->frames;
    float *scratch = (float *)malloc(3 * frames * sizeof(float));
    if (!scratch) {
        job->failed.store(1);
        return;
    }
    COMBINE_SCRATCH s = {scratch, scratch + frames, scratch + 2 * frames};
    const float scale = job->how->code_scale, offset = job->how->code_offset;
    for (uint64_t i = first; i < end; i++) {
        int m = 0;
        for (uint64_t f = 0; f < frames; f++) {
            uint16_t code = job->strip[f * job->frame_len + i];
            if (code == 0) continue;
            /* The quotient in double, as on the device, where a float
             * division may be off by a few units in the last place. */
            s.val[m] = (float)((double)code / (double)scale) - offset;
            s.wgt[m] = job->weights[f];
            m++;
        }
        job->out[i] = combine_value(&s, m, job->how);
    }
    free(scratch);
}

// ---- the combine ----

int combine_rows(const uint16_t *strip, uint64_t frames, uint64_t frame_len, const float *weights,
                 const ACCEL_COMBINE *how, float *out)
{
    q_check(strip && weights && how && out, return -1);
    q_check(how->method >= 0 && how->method <= 4, return -1);
    q_check(frames >= 1 && frames <= (uint64_t)INT32_MAX / 3, return -1);
    COMBINE_JOB job = {strip, frames, frame_len, weights, how, out, {0}};
    q_parallel_for(0, frame_len, COMBINE_GRAIN, combine_part, &job);
    if (job.failed.load()) {
        q_log(LOG_ERR, "stack: no memory to combine %llu frames", (unsigned long long)frames);
        return -1;
    }
    return 0;
}
