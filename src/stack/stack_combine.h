/* stack_combine: the stacker's one combiner with outlier rejection. For
 * one output value it takes the values the frames hold at that place (with
 * a weight each, or none), rejects outliers by sigma clipping, winsorized
 * sigma clipping, linear fit clipping or percentile clipping (at least
 * three values kept, at most ten passes), and returns the mean (weighted
 * where weights are given) of what it kept. The calibration masters, the
 * deep-sky combine and star detection use it, and its median by selection.
 *
 * combine_rows runs it over a strip of 16-bit codes of the deep-sky
 * combine on the parallel loop; it is the reference the OpenCL combine
 * reproduces value for value (sums in double, values and weights in float,
 * the same selection and the same sort), so that the two agree exactly.
 *
 * Nothing here keeps state or allocates per value: the caller lends the
 * arrays, which are reordered in place. Any thread, any number at once,
 * each with arrays of its own; results do not depend on the thread count. */
#ifndef STACK_COMBINE_H
#define STACK_COMBINE_H

#include <cstddef>
#include <cstdint>

#include "accel/accel.h"

/* How outliers are rejected; read only. */
struct STACK_REJECT {
    int32_t method;   /* 0 none, 1 sigma clipping, 2 winsorized sigma clipping, 3 linear fit
                       * clipping, 4 percentile clipping; any other value: none */
    float kappa_low;  /* sigmas below the centre kept, methods 1..3 */
    float kappa_high; /* sigmas above the centre kept, methods 1..3 */
    float pct_low;    /* fraction of |median| below the median kept, method 4 */
    float pct_high;   /* fraction of |median| above the median kept, method 4 */
};

/* The mean of the values values[0..n) kept by reject, weighted by weights
 * (n entries, or NULL for the plain mean; a kept weight sum not above 0
 * also gives the plain mean). values (and weights, which follow their
 * values) are reordered in place, the kept ones ending at the front;
 * scratch holds at least n floats. *kept (may be NULL) is set to 0 first
 * and then to the number of values that entered the mean. n 0, or NULL
 * values, reject or scratch: 0 with *kept 0. Statistics in double. */
float stack_combine(float *values, float *weights, size_t n, const STACK_REJECT *reject, float *scratch,
                    size_t *kept);
/* Moves the values within [low, high] (compared in double; NaN never is)
 * to the front in their order, their weights (may be NULL) with them, and
 * returns how many there are; when all n are inside, or at most 2 are,
 * nothing changes and n is returned. */
size_t keep_in_range(float *values, float *weights, size_t n, double low, double high);
/* The value of rank n / 2 (the median for an odd n, the upper middle for
 * an even n) by Hoare's selection in place (values are left partly
 * reordered). n must be at least 1. */
float stack_median(float *values, size_t n);

/* Combines frames x frame_len codes (frame f, value i at f * frame_len + i)
 * with one weight per frame into out (frame_len floats): codes decoded as
 * code / code_scale - code_offset (code 0: the frame does not cover that
 * value), then stack_combine with how's rejection (method 0: the plain
 * weighted mean); a value no frame covers is NaN. 0; -1 for a missing
 * argument, a method outside 0..4, no frames or no memory for the scratch
 * (logged). */
int combine_rows(const uint16_t *strip, uint64_t frames, uint64_t frame_len, const float *weights,
                 const ACCEL_COMBINE *how, float *out);

#endif
