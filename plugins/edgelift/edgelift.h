/* edgelift: the effect library that sharpens at two radii (a fine pass and
 * a coarse one four times as wide) on luminance at the develop stage, with
 * the added contrast held against the edge's own and kept off flat areas
 * on request. Internal functions of the library, seen by its own files and
 * its tests; the library exports only velt_plugin_describe. */
#ifndef EDGELIFT_H
#define EDGELIFT_H

#include <stddef.h>

#include "velt_plugin/velt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EDGELIFT_MAX_HALF_WIDTH 31 /* widest kernel: 63 weights */

/* The sliders as the passes use them. */
typedef struct EDGELIFT_SETTINGS {
    float fine;   /* 0..2: share of the fine detail added */
    float coarse; /* 0..2: share of the coarse detail added */
    float radius; /* 0.3..4 pixels: sigma of the fine blur; the coarse one is 4 times it */
    float halo;   /* 0..1: 1 lifts the halo limit */
    float edges;  /* 0..1: how strictly flat areas are left alone */
} EDGELIFT_SETTINGS;

/* The descriptor's apply. */
int edgelift_apply(const VELT_PLUGIN_CALL *call);

/* Blurs plane (width x height floats) in place with a Gaussian of standard
 * deviation sigma pixels, cut at whole(3 sigma + 0.5) either side (1..31),
 * edge samples repeated; scratch holds width x height floats. Both passes
 * run through call->host->parallel_for by rows. 0; -1 when the kernel's
 * sum is not above 0 (a sigma that is not a number); sigma 0 or less
 * leaves the plane as it is. */
int edgelift_gaussian(const VELT_PLUGIN_CALL *call, float *plane, float *scratch, unsigned width, unsigned height,
                      float sigma);

/* Slice functions: luminance into the three planes (pixels), the two blur
 * passes (rows), and the sharpening itself (pixels). */
void edgelift_luma_pixels(size_t first, size_t last, void *user);
void edgelift_blur_rows(size_t first, size_t last, void *user);
void edgelift_blur_columns(size_t first, size_t last, void *user);
void edgelift_combine_pixels(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
