/* guided: the reduced grid and the guided filter that dehaze and onepass
 * share. A photograph is averaged into blocks (linear red, green, blue and
 * the mean log2 luminance per block), a guided filter runs on the grid with
 * the mean log2 luminance as its guide, and each full-size pixel evaluates
 * the filter's linear model with its own log2 luminance, so the smooth
 * estimate follows the photograph's edges.
 *
 * Both libraries compile guided.c into themselves; nothing here is
 * exported. The block means run as slices of the host's parallel loop and
 * write only their own grid rows; everything else runs on the calling
 * thread. Never touches a file; every allocation is the caller's to free
 * through the functions here. */
#ifndef GUIDED_H
#define GUIDED_H

#include <stddef.h>

#include "velt_plugin/velt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define GUIDED_LUMA_FLOOR 6.1e-5f /* luminance below this counts as this (log2: -14.0007) */
#define GUIDED_GRAIN 8            /* grid rows per slice of the block means at least */
#define GUIDED_WORK_PLANES 5      /* working planes guided_filter needs */

/* The reduced grid of one photograph; built by an apply on its stack. */
typedef struct GUIDED_GRID {
    const VELT_PLUGIN_IMAGE *image; /* the photograph averaged; read only */
    unsigned block;                 /* side of a block in pixels, 1.. */
    unsigned grid_width;            /* ceil(width / block) */
    unsigned grid_height;           /* ceil(height / block) */
    float *planes;                  /* the one allocation holding the four planes */
    float *mean_red;                /* linear means, grid_width x grid_height */
    float *mean_green;
    float *mean_blue;
    float *mean_log_luma;           /* mean of log2(max(Y, GUIDED_LUMA_FLOOR)) */
} GUIDED_GRID;

/* log2 of the Rec. 709 luminance, floored at GUIDED_LUMA_FLOOR (NaN too):
 * the guide value of a pixel. */
float guided_log_luma(float r, float g, float b);

/* The block side for an image: (long edge + 400) / 800 when that sum is
 * 800 or more, else 1. */
unsigned guided_block_size(unsigned width, unsigned height);

/* Sets the grid's sizes for image and allocates its planes (not filled).
 * 0, or -1 for a zero size or when memory runs out (grid then all zero). */
int guided_grid_init(GUIDED_GRID *grid, const VELT_PLUGIN_IMAGE *image);
/* Fills the four planes through the host's parallel loop. */
void guided_grid_fill(GUIDED_GRID *grid, const VELT_PLUGIN_HOST *host);
/* Frees the planes and clears the grid; a cleared grid is ignored. */
void guided_grid_free(GUIDED_GRID *grid);

/* Slice function over grid rows [first, last): user is the GUIDED_GRID. */
void guided_block_means(size_t first, size_t last, void *user);

/* Box mean of src (width x height floats) into dst over the window of
 * half-side radius clipped to the plane, divided by the samples inside it;
 * tmp takes the row pass. The three planes are distinct; src is not
 * changed. 0, or -1 when the working row cannot be allocated (dst then not
 * written). */
int guided_box_mean(const float *src, float *dst, float *tmp, unsigned width, unsigned height, int radius);

/* The filter's radius on a grid: max(1, round(min side x factor)). */
int guided_radius(const GUIDED_GRID *grid, float factor);

/* Guided filter of input p by guide I (both grid planes, may be the same
 * plane) with radius and regularisation eps: writes the smoothed linear
 * coefficients into mean_a and mean_b. work holds GUIDED_WORK_PLANES
 * planes. 0, or -1 when a box mean failed (all of them still ran). */
int guided_filter(const float *guide, const float *input, unsigned width, unsigned height, int radius, float eps,
                  float *mean_a, float *mean_b, float *work);

/* One image row's grid position, shared by its pixels. */
typedef struct GUIDED_ROW {
    const float *a0, *a1; /* mean_a rows y0 and y1 */
    const float *b0, *b1; /* mean_b rows y0 and y1 */
    float fy;             /* weight of row y1 */
} GUIDED_ROW;

/* Prepares the evaluation of image row y. */
void guided_row(const GUIDED_GRID *grid, const float *mean_a, const float *mean_b, unsigned y, GUIDED_ROW *row);
/* The filtered value at column x of a prepared row for the pixel's own
 * guide value: A x guide + B, A and B interpolated bilinearly. */
float guided_eval(const GUIDED_GRID *grid, const GUIDED_ROW *row, unsigned x, float guide);

/* The k-th smallest of v[0..n) (k < n), found by reordering v; NaN sorts
 * below everything. */
float guided_select(float *v, size_t n, size_t k);

#ifdef __cplusplus
}
#endif

#endif
