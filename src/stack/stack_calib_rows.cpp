/* stack_calib_rows: the combine of a calibration master's strip, every
 * photosite the winsorized clipping (kappa 3 both ways) of the frames'
 * counts there, as stack_combine computes it.
 *
 * Four neighbouring photosites go through the clipping together, each in
 * one lane of vectors of doubles, with each lane doing its own photosite's
 * arithmetic in the order stack_combine does it: the median, the spread in
 * four-lane sums, the winsorized spread until it settles, the range test
 * and the mean of what is kept. Counts are whole numbers, so their sums are
 * exact in any order and the median of the values kept is read from a
 * sorted copy. Photosites that reject something in their first pass go on
 * in groups of their own; the few left at the end of a part, and those at
 * the end of a row that make no group of four, go through stack_combine
 * itself. The results are thus stack_combine's to the bit.
 *
 * Runs on the parallel loop's threads, each part with arrays of its own,
 * writing only its own rows of the master. Keeps no state. */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "stack/stack_combine.h"
#include "stack/stack_int.h"

#define BATCH 4             /* photosites combined side by side */
#define REJECT_PASSES 10    /* rejection passes, as stack_combine */
#define WINSOR_STEPS 10     /* spreads computed per winsorized pass, as stack_combine */
#define KEEP_AT_LEAST 3     /* a pass that would keep fewer keeps all, as stack_combine */
#define KAPPA 3.0           /* sigmas kept both ways */

/* The vector helpers below are static and always inlined: no call returns
 * a vector, so the warning that such returns change with the instruction
 * set does not apply. */
#pragma GCC diagnostic ignored "-Wpsabi"

/* One lane per photosite: one AVX2 register of doubles, or two SSE2 ones. */
typedef double VD __attribute__((vector_size(BATCH * sizeof(double))));
typedef int64_t VM __attribute__((vector_size(BATCH * sizeof(int64_t))));
typedef float VF __attribute__((vector_size(BATCH * sizeof(float))));
typedef uint16_t VU __attribute__((vector_size(BATCH * sizeof(uint16_t))));

/* The AVX2 form beside the plain one, chosen when the program starts; both
 * give the same bits (no fused multiply-add in either). Not in the thread
 * sanitizer's build, whose runtime is not up when the choice is made. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define CALIB_KERNEL __attribute__((target_clones("avx2", "default")))
#else
#define CALIB_KERNEL
#endif
#define CALIB_INLINE __attribute__((always_inline)) static inline

/* What one part of a strip works in. */
struct ROWS_WORK {
    VD *x;              /* frames x BATCH counts of the group, frame order */
    VD *kept;           /* the values a pass works on, in frame order, first ones used */
    VD *clamped;        /* the winsorized values of one step */
    VU *sorted;         /* the counts sorted per lane */
    uint32_t *pairs;    /* the sorting network: compare-exchange pairs (i, j), i < j */
    size_t pair_count;
    float *v, *scratch; /* one photosite's values for stack_combine */
};

/* Batcher's merge exchange for any n (Knuth, TAOCP 5.2.2, algorithm M):
 * the pairs to compare and exchange, in order, into pairs (room for
 * network_room(n) pairs); their number. */
static size_t sorting_network(size_t n, uint32_t *pairs)
{
    size_t count = 0, t = 0;
    if (n < 2) return 0;
    while (((size_t)1 << t) < n) t++;
    for (size_t p = (size_t)1 << (t - 1); p > 0; p >>= 1) {
        size_t q = (size_t)1 << (t - 1), r = 0, d = p;
        for (;;) {
            for (size_t i = 0; i + d < n; i++)
                if ((i & p) == r) {
                    pairs[2 * count] = (uint32_t)i;
                    pairs[2 * count + 1] = (uint32_t)(i + d);
                    count++;
                }
            if (q == p) break;
            d = q - p;
            q >>= 1;
            r = p;
        }
    }
    return count;
}

static size_t network_room(size_t n)
{
    size_t t = 1;
    while (((size_t)1 << t) < n) t++;
    return n * (t + 1) * (t + 1);
}

CALIB_INLINE VD splat(double d)
{
    VD r;
    for (int l = 0; l < BATCH; l++) r[l] = d;
    return r;
}

CALIB_INLINE VD vsqrt(const VD &a)
{
    VD r;
    for (int l = 0; l < BATCH; l++) r[l] = sqrt(a[l]);
    return r;
}

CALIB_INLINE bool none(const VM &m)
{
    bool any = false;
    for (int l = 0; l < BATCH; l++) any |= m[l] != 0;
    return !any;
}

/* Term j of a sum, +0 at or past a photosite's count: SQUARES the squared
 * distance of a[j] from centre; CLAMPED a[j] held to [lo, hi] and rounded
 * to a float, as stack_combine winsorizes, also stored in clamped[j]. */
enum { SQUARES, CLAMPED };

template <int KIND, bool MASK>
CALIB_INLINE VD term_at(size_t j, const VD &count, const VD *a, const VD &centre, const VD &lo, const VD &hi,
                        VD *clamped)
{
    VD t;
    if (KIND == SQUARES) {
        const VD d = a[j] - centre;
        t = d * d;
    } else {
        VD c = a[j] < lo ? lo : a[j];
        c = hi < c ? hi : c;
        t = clamped[j] = __builtin_convertvector(__builtin_convertvector(c, VF), VD);
    }
    if (!MASK) return t;
    return splat((double)j) < count ? t : VD{};
}

/* stack_combine's four-lane sum of the terms j < n: term j goes to lane
 * j mod 4 in order, the lanes added as (0 + 1) + (2 + 3). Terms at or past
 * a photosite's count add +0, which changes none of its sums (all are of
 * terms not below 0); MASK false when every count is n. */
template <int KIND, bool MASK>
CALIB_INLINE VD lane_sum(size_t n, const VD &count, const VD *a, const VD &centre, const VD &lo = VD{},
                         const VD &hi = VD{}, VD *clamped = NULL)
{
    VD l0 = VD{}, l1 = VD{}, l2 = VD{}, l3 = VD{};
    size_t j = 0;
    for (; j + 4 <= n; j += 4) {
        l0 += term_at<KIND, MASK>(j, count, a, centre, lo, hi, clamped);
        l1 += term_at<KIND, MASK>(j + 1, count, a, centre, lo, hi, clamped);
        l2 += term_at<KIND, MASK>(j + 2, count, a, centre, lo, hi, clamped);
        l3 += term_at<KIND, MASK>(j + 3, count, a, centre, lo, hi, clamped);
    }
    if (j < n) l0 += term_at<KIND, MASK>(j++, count, a, centre, lo, hi, clamped);
    if (j < n) l1 += term_at<KIND, MASK>(j++, count, a, centre, lo, hi, clamped);
    if (j < n) l2 += term_at<KIND, MASK>(j, count, a, centre, lo, hi, clamped);
    return (l0 + l1) + (l2 + l3);
}

/* Keeps of every photosite the values within [low_all, high_all]: their
 * number in *count and sum in *sum, the values in frame order at the front
 * of kept, in below[l] how many lie under low_all; the largest count of a
 * photosite not done. */
CALIB_INLINE size_t keep_within(const VD *x, size_t n, const VD &low_all, const VD &high_all, const VM &done,
                                VD *kept, VD *count, VD *sum, size_t below[BATCH])
{
    VD c = VD{}, t = VD{};
    for (size_t k = 0; k < n; k++) {
        const VM in = (x[k] >= low_all) & (x[k] <= high_all);
        c += in ? splat(1) : VD{};
        t += in ? x[k] : VD{}; /* whole counts: every sum of them is exact */
    }
    *count = c;
    *sum = t;
    size_t longest = 0;
    for (int l = 0; l < BATCH; l++) {
        size_t j = 0, under = 0;
        for (size_t k = 0; k < n; k++) {
            const double v = x[k][l];
            if (v < low_all[l])
                under++;
            else if (v <= high_all[l])
                kept[j++][l] = v;
        }
        below[l] = under;
        if (!done[l] && j > longest) longest = j;
    }
    return longest;
}

/* stack_combine's winsorized sigma clipping (kappa 3 both ways, without
 * weights) of BATCH photosites, photosite l's frame k at
 * sites[l][k x frame_values], into *outs[l]. Frames n >= 3.
 *
 * A first call (resume false) makes the first pass: photosites that keep
 * every value get their mean; for the others it writes nothing, returns
 * them as a mask (bit l for photosite l) and gives the range of values
 * they keep in (*low_io)[l], (*high_io)[l]. A call with resume true takes
 * photosites with those ranges on from the second pass to the end and
 * returns 0. */
CALIB_KERNEL static unsigned group_combine(const uint16_t *const *sites, size_t frame_values, size_t n, ROWS_WORK *w,
                                           bool resume, VD *low_io, VD *high_io, float *const *outs)
{
    VD *x = w->x, *kept = w->kept, *clamped = w->clamped;
    VU *s = w->sorted;
    for (size_t k = 0; k < n; k++) {
        VU u;
        for (int l = 0; l < BATCH; l++) u[l] = sites[l][k * frame_values];
        s[k] = u;
        x[k] = __builtin_convertvector(u, VD);
    }
    for (size_t p = 0; p < w->pair_count; p++) {
        const VU a = s[w->pairs[2 * p]], b = s[w->pairs[2 * p + 1]];
        s[w->pairs[2 * p]] = a < b ? a : b;
        s[w->pairs[2 * p + 1]] = a < b ? b : a;
    }
    /* The values kept are those within [low_all, high_all]: sorted, they
     * run from below (the number under low_all) for count values. */
    VM done = splat(0) != splat(0);
    VD count, sum, low_all = resume ? *low_io : splat(-INFINITY), high_all = resume ? *high_io : splat(INFINITY);
    size_t below[BATCH];
    size_t longest = keep_within(x, n, low_all, high_all, done, kept, &count, &sum, below);
    unsigned going_on = 0;
    for (int pass = resume ? 1 : 0; pass < REJECT_PASSES; pass++) {
        VD med;
        for (int l = 0; l < BATCH; l++) med[l] = (double)s[below[l] + (size_t)count[l] / 2][l];
        const VD mean = sum / count;
        VD sigma = pass ? vsqrt(lane_sum<SQUARES, true>(longest, count, kept, mean) / count)
                        : vsqrt(lane_sum<SQUARES, false>(n, count, kept, mean) / count);
        done |= ~(sigma > 0.0);
        VM active = ~done;
        for (int step = 0; step < WINSOR_STEPS && !none(active); step++) {
            const VD lo = med - 1.5 * sigma, hi = med + 1.5 * sigma;
            VD again;
            if (pass) {
                const VD csum = lane_sum<CLAMPED, true>(longest, count, kept, VD{}, lo, hi, clamped);
                again = 1.134 * vsqrt(lane_sum<SQUARES, true>(longest, count, clamped, csum / count) / count);
            } else {
                const VD csum = lane_sum<CLAMPED, false>(n, count, kept, VD{}, lo, hi, clamped);
                again = 1.134 * vsqrt(lane_sum<SQUARES, false>(n, count, clamped, csum / count) / count);
            }
            const VD diff = again - sigma;
            const VM settled = (diff < 0.0 ? -diff : diff) <= 0.0005 * sigma;
            sigma = active ? again : sigma;
            active &= ~settled;
        }
        done |= ~(sigma > 0.0);
        const VD low = med - KAPPA * sigma, high = med + KAPPA * sigma;
        VD inside = splat(0);
        for (size_t k = 0; k < n; k++) {
            const VM in = (x[k] >= low_all) & (x[k] <= high_all) & (x[k] >= low) & (x[k] <= high);
            inside += in ? splat(1) : splat(0);
        }
        done |= (inside == count) | (inside < (double)KEEP_AT_LEAST);
        if (none(~done)) break;
        /* the photosites going on keep what lies inside, in frame order */
        low_all = done ? low_all : (low > low_all ? low : low_all);
        high_all = done ? high_all : (high < high_all ? high : high_all);
        if (!resume) {
            for (int l = 0; l < BATCH; l++) going_on |= done[l] ? 0u : 1u << l;
            *low_io = low_all;
            *high_io = high_all;
            break;
        }
        longest = keep_within(x, n, low_all, high_all, done, kept, &count, &sum, below);
    }
    const VD mean = sum / count;
    for (int l = 0; l < BATCH; l++)
        if (!(going_on & (1u << l))) *outs[l] = (float)mean[l];
    return going_on;
}

/* One photosite through stack_combine. */
static float site_combine(const uint16_t *site, size_t frame_values, size_t n, ROWS_WORK *w)
{
    static const STACK_REJECT winsorized = {2, 3.0f, 3.0f, 0.0f, 0.0f};
    for (size_t k = 0; k < n; k++) w->v[k] = (float)site[k * frame_values];
    return stack_combine(w->v, NULL, n, &winsorized, w->scratch, NULL);
}

void master_rows(uint64_t first_row, uint64_t end_row, void *user)
{
    MASTER_STRIP *s = (MASTER_STRIP *)user;
    const size_t n = s->frames, frame_values = (size_t)s->rows * s->width;
    ROWS_WORK w = {};
    float *v = NULL, *scratch = NULL;
    q_calloc(v, float, n);
    if (v) q_calloc(scratch, float, n);
    /* the group's arrays, aligned for their vectors */
    const size_t x_bytes = n * sizeof(VD), group_bytes = (3 * x_bytes + n * sizeof(VU) + 63) / 64 * 64;
    char *group = v && scratch ? (char *)aligned_alloc(64, group_bytes) : NULL;
    if (group) q_calloc(w.pairs, uint32_t, 2 * network_room(n));
    if (!v || !scratch || !group || !w.pairs) {
        s->failed.store(1);
        free(w.pairs);
        free(group);
        free(scratch);
        free(v);
        return;
    }
    w.x = (VD *)group;
    w.kept = (VD *)(group + x_bytes);
    w.clamped = (VD *)(group + 2 * x_bytes);
    w.sorted = (VU *)(group + 3 * x_bytes);
    w.pair_count = sorting_network(n, w.pairs);
    w.v = v;
    w.scratch = scratch;
    /* Photosites that reject something in their first pass wait in a
     * queue and go on four at a time, so that a group's later passes are
     * not spent on photosites already done. */
    const uint16_t *queue_site[BATCH];
    float *queue_out[BATCH];
    VD queue_low, queue_high;
    int queued = 0;
    for (uint64_t r = first_row; r < end_row; r++) {
        const uint16_t *row = s->strip + r * s->width;
        float *out = s->out + r * s->width;
        uint32_t x = 0;
        if (n >= KEEP_AT_LEAST)
            for (; x + BATCH <= s->width; x += BATCH) {
                const uint16_t *sites[BATCH];
                float *outs[BATCH];
                for (int l = 0; l < BATCH; l++) {
                    sites[l] = row + x + l;
                    outs[l] = out + x + l;
                }
                VD low, high;
                const unsigned going_on = group_combine(sites, frame_values, n, &w, false, &low, &high, outs);
                for (int l = 0; l < BATCH; l++) {
                    if (!(going_on & (1u << l))) continue;
                    queue_site[queued] = sites[l];
                    queue_out[queued] = outs[l];
                    queue_low[queued] = low[l];
                    queue_high[queued] = high[l];
                    if (++queued == BATCH) {
                        group_combine(queue_site, frame_values, n, &w, true, &queue_low, &queue_high, queue_out);
                        queued = 0;
                    }
                }
            }
        for (; x < s->width; x++) out[x] = site_combine(row + x, frame_values, n, &w);
    }
    for (int q = 0; q < queued; q++) *queue_out[q] = site_combine(queue_site[q], frame_values, n, &w);
    free(w.pairs);
    free(group);
    free(scratch);
    free(v);
}
