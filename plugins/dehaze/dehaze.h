/* dehaze: the effect library that takes the haze of distance out of a
 * photograph at the develop stage, or puts some in. Internal functions of
 * the library, seen by its own files and its tests; the library exports
 * only velt_plugin_describe. */
#ifndef DEHAZE_H
#define DEHAZE_H

#include "guided.h"

#ifdef __cplusplus
extern "C" {
#endif

#define DEHAZE_GAMMA 2.2f /* the working encoding of removal and of the airlight */

/* The descriptor's apply. */
int dehaze_apply(const VELT_PLUGIN_CALL *call);

/* Minimum filter of the grid plane a with the square window of half-side
 * radius clipped to the plane: rows from a into b, then columns from b
 * back into a. b is scratch. */
void dehaze_min_filter(float *a, float *b, unsigned width, unsigned height, int radius);

/* The working airlight A' from the encoded means of the grid and its
 * filtered dark channel: the mean colour of the cells whose dark channel is
 * at least the value at index floor(cells x 0.001) in descending order,
 * moved half-way to its own grey, each component at least 0.02. scratch
 * holds cells floats. */
void dehaze_airlight(const GUIDED_GRID *grid, const float *dark, float *scratch, float airlight[3]);

/* One pixel: linear rgb in, linear out, for amount V (-1..1), haze h (0..1)
 * and the working airlight. */
void dehaze_pixel(const float rgb[3], const float airlight[3], float amount, float haze, float out[3]);

/* Slice function over image rows. */
void dehaze_rows(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
