/* stack_combine: the deep-sky combiner's processor combine with outlier
 * rejection. Each output value combines the values of every frame that
 * covers it: 16-bit codes decoded by the record's scale and offset (code 0:
 * not covered), rejected by sigma clipping, winsorized sigma clipping,
 * linear fit clipping or percentile clipping (at least three values kept,
 * at most ten rounds), then the weighted mean of what is kept. It is the
 * reference the OpenCL combine reproduces, sum for sum in double.
 *
 * Values are spread over the parallel loop; each part writes only its own
 * values and works in scratch of its own, so any thread may call it and
 * the result is the same for any number of threads. */
#ifndef STACK_COMBINE_H
#define STACK_COMBINE_H

#include <cstdint>

#include "accel/accel.h"

/* Combines frames x frame_len codes (frame f, value i at f * frame_len + i)
 * with one weight per frame into out (frame_len floats): method 0 of how is
 * the plain weighted mean, 1 to 4 reject first; a value no frame covers is
 * NaN, and where the kept weights do not sum above 0 the plain mean of the
 * kept values is taken. 0; -1 for a missing argument, a method outside
 * 0..4, no frames or no memory for the scratch
 * (logged). */
int combine_rows(const uint16_t *strip, uint64_t frames, uint64_t frame_len, const float *weights,
                 const ACCEL_COMBINE *how, float *out);

#endif
