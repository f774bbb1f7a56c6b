/* stack_combine: the combiner with outlier rejection (see stack_combine.h).
 * The rules are written operation for operation as the OpenCL combine
 * computes them (sums in double, values and weights in float, the same
 * selection and the same sort), so that the two agree exactly.
 *
 * Sections: selection and ranges, the rejection methods, one value, the
 * strip combine. */
#include "stack/stack_combine.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "q_common.h"
#include "q_parallel.h"

#define REJECT_MIN_KEPT 3    /* never keep fewer values */
#define REJECT_MAX_PASSES 10 /* passes of methods 1..3 */
#define WINSOR_MAX_STEPS 10  /* spreads computed per winsorized pass */
#define COMBINE_GRAIN 256    /* values per part of a strip at least */

// ---- selection and ranges ----

float stack_median(float *a, size_t n)
{
    ptrdiff_t want = (ptrdiff_t)(n / 2), lo = 0, hi = (ptrdiff_t)n - 1;
    while (lo < hi) {
        const float pivot = a[(lo + hi) / 2];
        ptrdiff_t i = lo, j = hi;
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

/* The median of the values, the element of rank n / 2, with the values
 * left in their places. Up to 32 values it is found by counting, for each
 * value, how many lie below it and how many not above it (no branches to
 * mispredict); otherwise, or where the counts find none (a NaN among the
 * values), by selection on a copy in scratch. Any way gives the same
 * element. */
static double median_of_copy(const float *v, size_t n, float *scratch)
{
    const size_t want = n / 2;
    if (n <= 32) {
        for (size_t i = 0; i < n; i++) {
            const float x = v[i];
            unsigned below = 0, not_above = 0;
            for (size_t j = 0; j < n; j++) {
                below += v[j] < x;
                not_above += v[j] <= x;
            }
            if (below <= want && want < not_above) return (double)x;
        }
    }
    for (size_t k = 0; k < n; k++) scratch[k] = v[k];
    return (double)stack_median(scratch, n);
}

/* Sum of term(k) for k in [0, n) in four lanes: lane j adds the terms of
 * the indices that leave j over 4, in order, and the lanes are added as
 * (0 + 1) + (2 + 3). Four short chains instead of one long one, in the
 * same order as the OpenCL combine's sums. */
template <typename TERM> static inline double lane_sum(size_t n, TERM term)
{
    double l0 = 0, l1 = 0, l2 = 0, l3 = 0;
    size_t k = 0;
    for (; k + 4 <= n; k += 4) {
        l0 += term(k);
        l1 += term(k + 1);
        l2 += term(k + 2);
        l3 += term(k + 3);
    }
    if (k < n) l0 += term(k++);
    if (k < n) l1 += term(k++);
    if (k < n) l2 += term(k);
    return (l0 + l1) + (l2 + l3);
}

/* Population standard deviation of v[0..n) around its mean, whose sum is
 * given. */
static double deviation_from(const float *v, size_t n, double sum)
{
    const double mean = sum / (double)n;
    const double sq = lane_sum(n, [&](size_t k) {
        const double d = (double)v[k] - mean;
        return d * d;
    });
    return sqrt(sq / (double)n);
}

static double deviation(const float *v, size_t n)
{
    return deviation_from(v, n, lane_sum(n, [&](size_t k) { return (double)v[k]; }));
}

size_t keep_in_range(float *v, float *w, size_t n, double low, double high)
{
    size_t inside = 0;
    for (size_t k = 0; k < n; k++) {
        const double x = (double)v[k];
        if (x >= low && x <= high) inside++;
    }
    if (inside == n || inside < REJECT_MIN_KEPT) return n;
    size_t at = 0;
    for (size_t k = 0; k < n; k++) {
        const double x = (double)v[k];
        if (!(x >= low && x <= high)) continue;
        float t = v[at];
        v[at] = v[k];
        v[k] = t;
        if (w) {
            t = w[at];
            w[at] = w[k];
            w[k] = t;
        }
        at++;
    }
    return at;
}

/* Shell sort by value, weights following, over the gaps 1, 4, 13, 40, ...
 * from the first one not below n / 3 (1 below 6 values) down to 1. */
static void sort_values(float *v, float *w, size_t n)
{
    size_t gap = 1;
    if (n >= 6)
        while (gap < n / 3) gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (size_t i = gap; i < n; i++) {
            const float x = v[i], y = w ? w[i] : 0.0f;
            size_t j = i;
            while (j >= gap && v[j - gap] > x) {
                v[j] = v[j - gap];
                if (w) w[j] = w[j - gap];
                j -= gap;
            }
            v[j] = x;
            if (w) w[j] = y;
        }
}

// ---- the rejection methods ----

/* Winsorized spread: the values clamped to 1.5 sigma around the median,
 * their spread times 1.134, again until it settles (at most ten times). */
static double winsorized_sigma(const float *v, size_t n, double med, double sigma, float *scratch)
{
    for (int step = 0; step < WINSOR_MAX_STEPS; step++) {
        const double lo = med - 1.5 * sigma, hi = med + 1.5 * sigma;
        const double sum = lane_sum(n, [&](size_t k) {
            const double x = (double)v[k];
            scratch[k] = (float)std::min(std::max(x, lo), hi);
            return (double)scratch[k];
        });
        const double again = 1.134 * deviation_from(scratch, n, sum);
        const bool settled = fabs(again - sigma) <= 0.0005 * sigma;
        sigma = again;
        if (settled) break;
    }
    return sigma;
}

/* Methods 1 (sigma clipping around the median) and 2 (winsorized). */
static size_t reject_sigma(float *v, float *w, size_t n, const STACK_REJECT *r, float *scratch)
{
    for (int pass = 0; pass < REJECT_MAX_PASSES && n >= REJECT_MIN_KEPT; pass++) {
        const double med = median_of_copy(v, n, scratch);
        double sigma = deviation(v, n);
        if (!(sigma > 0)) break;
        if (r->method == 2) {
            sigma = winsorized_sigma(v, n, med, sigma, scratch);
            if (!(sigma > 0)) break;
        }
        const size_t kept =
            keep_in_range(v, w, n, med - (double)r->kappa_low * sigma, med + (double)r->kappa_high * sigma);
        if (kept == n) break;
        n = kept;
    }
    return n;
}

/* Method 3: a least-squares line through the sorted values against their
 * rank; values too far below or above it, in mean absolute deviations, go. */
static size_t reject_linear(float *v, float *w, size_t n, const STACK_REJECT *r)
{
    for (int pass = 0; pass < REJECT_MAX_PASSES && n >= REJECT_MIN_KEPT; pass++) {
        sort_values(v, w, n);
        double s = 0, q = 0, sv = 0, p = 0;
        for (size_t k = 0; k < n; k++) {
            const double x = (double)v[k];
            s += (double)k;
            q += (double)k * (double)k;
            sv += x;
            p += (double)k * x;
        }
        const double d = (double)n * q - s * s;
        if (!(d > 0)) break;
        const double slope = ((double)n * p - s * sv) / d;
        const double icpt = (sv - slope * s) / (double)n;
        double dev = 0;
        for (size_t k = 0; k < n; k++) dev += fabs((double)v[k] - (icpt + slope * (double)k));
        const double h = dev / (double)n;
        if (!(h > 0)) break;
        const double below = (double)r->kappa_low * h, above = (double)r->kappa_high * h;
        size_t inside = 0;
        for (size_t k = 0; k < n; k++) {
            const double x = (double)v[k], fit = icpt + slope * (double)k;
            if (fit - x <= below && x - fit <= above) inside++;
        }
        if (inside == n || inside < REJECT_MIN_KEPT) break;
        size_t at = 0;
        for (size_t k = 0; k < n; k++) {
            const double x = (double)v[k], fit = icpt + slope * (double)k;
            if (!(fit - x <= below && x - fit <= above)) continue;
            v[at] = v[k];
            if (w) w[at] = w[k];
            at++;
        }
        n = at;
    }
    return n;
}

// ---- one value ----

float stack_combine(float *v, float *w, size_t n, const STACK_REJECT *r, float *scratch, size_t *kept)
{
    if (kept) *kept = 0;
    if (n == 0 || !v || !r || !scratch) return 0.0f;
    if (n >= REJECT_MIN_KEPT) {
        if (r->method == 1 || r->method == 2) {
            n = reject_sigma(v, w, n, r, scratch);
        } else if (r->method == 3) {
            n = reject_linear(v, w, n, r);
        } else if (r->method == 4) {
            const double med = median_of_copy(v, n, scratch), spread = fabs(med);
            n = keep_in_range(v, w, n, med - (double)r->pct_low * spread, med + (double)r->pct_high * spread);
        }
    }
    if (kept) *kept = n;
    if (w) {
        double sw = 0, swv = 0;
        for (size_t k = 0; k < n; k++) {
            sw += (double)w[k];
            swv += (double)w[k] * (double)v[k];
        }
        if (sw > 0) return (float)(swv / sw);
    }
    double sum = 0;
    for (size_t k = 0; k < n; k++) sum += (double)v[k];
    return (float)(sum / (double)n);
}

// ---- the strip combine ----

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
    float *arrays = (float *)malloc(3 * frames * sizeof(float));
    if (!arrays) {
        job->failed.store(1);
        return;
    }
    float *val = arrays, *wgt = arrays + frames, *scratch = arrays + 2 * frames;
    const ACCEL_COMBINE *how = job->how;
    const STACK_REJECT reject = {how->method, how->kappa_low, how->kappa_high, how->percentile_low,
                                 how->percentile_high};
    const float scale = how->code_scale, offset = how->code_offset;
    for (uint64_t i = first; i < end; i++) {
        size_t m = 0;
        for (uint64_t f = 0; f < frames; f++) {
            const uint16_t code = job->strip[f * job->frame_len + i];
            if (code == 0) continue;
            /* The quotient in double, as on the device, where a float
             * division may be off by a few units in the last place. */
            val[m] = (float)((double)code / (double)scale) - offset;
            wgt[m] = job->weights[f];
            m++;
        }
        job->out[i] = m ? stack_combine(val, wgt, m, &reject, scratch, NULL) : NAN;
    }
    free(arrays);
}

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
