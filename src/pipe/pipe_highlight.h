/* pipe_highlight: the highlight stage of the edit develop. Where the sensor
 * saturated, one or more channels of a pixel stop at that channel's clip
 * level and the pixel's colour is wrong; this stage finds those levels and
 * treats the clipped samples in one of three modes (the edit's
 * highlight_mode):
 *   0  opposed-channel inpainting (the default): clipped samples are raised
 *      towards the mean of their two other channels plus an offset learnt
 *      from bright unclipped samples next to blown areas; never darkens;
 *   1  a common ceiling: every sample above the lowest level is set to it;
 *   2  colour propagation: the colour of intact pixels around a blown area
 *      is carried into it from four directions (hl_propagate).
 *
 * Clip levels are in the scale of the image's samples (the white-balanced
 * sensor plane clips colour c at its white-balance factor). The stage runs
 * on the caller's thread; modes 0 and 1 spread rows over the parallel loop,
 * mode 2 runs on the calling thread alone. Results are 0, or -1 after
 * logging what went wrong (missing arguments fail silently). */
#ifndef PIPE_HIGHLIGHT_H
#define PIPE_HIGHLIGHT_H

#include <cstdint>

#include "pipe/pipe_image.h"
#include "raw/raw_image.h"

/* Clip levels (red, green, blue) of a RAW_IMAGE: for each colour the
 * smallest white-balance factor among the CFA indices lettered with it.
 * -1 when raw or levels is NULL, raw has no sensor data, the factors cannot
 * be had or a level stays 0 (for example no 'B' in cfa_letters). */
int st_hlrebuild_clip_levels(const RAW_IMAGE *raw, float levels[3]);

/* Treats the clipped samples of image in place by mode (0, 1 or 2, above).
 * levels are the clip levels in the image's scale (the edit develop
 * multiplies those of st_hlrebuild_clip_levels by the image's wb).
 * -1 for a NULL image, pixels or levels, an unknown mode ("highlight
 * reconstruction mode %d is not known", pixels unchanged) or a failed
 * allocation (pixels unchanged). */
int st_hlrebuild_apply(PIPE_IMAGE *image, const float levels[3], int mode);

/* Mode 2: colour propagation over the area around the clipped pixels.
 * 0 also when a channel has no positive sample or the area is too small to
 * carry colour (then nothing changes); -1 ("colour propagation: no memory
 * for the %dx%d highlight area") when an allocation failed. */
int hl_propagate(PIPE_IMAGE *image, const float levels[3]);

// ---- row workers (parallel-loop form: rows [first, end) of the call record) ----

void hl_clip_rows(uint64_t first, uint64_t end, void *user);
void hl_opposed_mask_rows(uint64_t first, uint64_t end, void *user);
void hl_opposed_chroma_rows(uint64_t first, uint64_t end, void *user);
void hl_opposed_fix_rows(uint64_t first, uint64_t end, void *user);

/* 1 when any cell of mask (mask width mw, row-major) within the disc
 * dx*dx + dy*dy <= 13 around cell (a 7x7 square less its corners) is
 * marked; the caller keeps the disc inside the grid. */
int hl_dilate_test(const uint8_t *cell, int mw);

#endif
