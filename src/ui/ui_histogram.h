/* ui_histogram: the histogram of the photograph the develop view shows.
 * Every render that becomes the shown bitmap hands its PIPE_HISTOGRAM or
 * its float image here; closing the photograph clears it. It keeps counts
 * per channel and sRGB level, the clipping counts, and the peak that draws
 * scale to.
 *
 * File-static state; UI thread only. Never touches the view's images. */
#ifndef UI_HISTOGRAM_H
#define UI_HISTOGRAM_H

#include <cstdint>

struct APP_STATE;
struct PIPE_HISTOGRAM;
struct PIPE_IMAGE;

/* Clears everything; with a record copies its bins and clip counts, takes
 * the peak (the largest of bins 1..254 of the three channels) and holds it. */
void ui_histogram_set(const PIPE_HISTOGRAM *histogram);
/* The histogram of a float image; without one, or when it cannot be
 * computed, clears everything. */
void ui_histogram_from_image(const PIPE_IMAGE *image);
/* Clears everything and marks the state's GUI context for redrawing. */
void ui_histogram_clear(APP_STATE *app);
/* A bin's count; 0 for a channel above 2 or a bin above 255. */
uint32_t ui_histogram_bin(unsigned channel, unsigned bin);
/* The two clipping counts of a channel; a channel above 2 leaves the
 * outputs alone. Either output may be NULL. */
void ui_histogram_clipping(unsigned channel, int32_t *low, int32_t *high);
/* The count of a channel's pixels clipped at the top (high non-zero) or
 * the bottom, as ui_histogram_clipping gives it; 0 for a channel above 2
 * or while nothing is held. The self test reads the counts through it. */
uint32_t ui_histogram_clipped(unsigned channel, int high);
/* The peak the curves scale to; 0 when nothing is drawn. */
uint32_t ui_histogram_peak(void);
/* 1 while a histogram is held. */
int ui_histogram_valid(void);
/* Draws the three curves and the clipping marks into the rectangle at
 * opacity a (premultiplied colours) on the current target; nothing unless
 * a histogram is held, its peak is above 0 and w, h are above 0. */
void ui_histogram_draw(float x, float y, float w, float h, float a);

#endif
