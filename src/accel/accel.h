/* accel: the graphics-device acceleration dispatchers the pipeline offers
 * its heaviest work to. Every dispatcher keeps one contract: 0 means the
 * work is done and the image fully written; any other value (-1 when
 * acceleration is not active) means nothing was done and the caller runs
 * its own processor code.
 *
 * No device is brought up in this build: every dispatcher answers "not
 * active" at once, touches nothing and takes no lock. Any thread may call
 * them. */
#ifndef ACCEL_H
#define ACCEL_H

#include <cstdint>

struct PIPE_IMAGE;

/* Bilinear demosaic of a width x height sensor plane (floats, row-major)
 * into image, with the 2x2 channel pattern (entry (row & 1) * 2 + (col & 1);
 * 0 red, 1 green, 2 blue). 0 when every pixel was written; -1 when
 * acceleration is not active or anything failed. */
int accel_demosaic(const float *plane, uint32_t width, uint32_t height, const int32_t pattern[4],
                   PIPE_IMAGE *image);

// ---- detail stage (st_detail) ----

struct EDIT_PARAMS;

/* The detail stage (impulse filter and colour noise, luminance noise,
 * sharpening) on image with an edit whose radii and amounts the caller has
 * already scaled. 0 when done; -1 when acceleration is not active (nothing
 * touched) or anything failed. */
int accel_detail(PIPE_IMAGE *image, const EDIT_PARAMS *edit);

// ---- end of detail stage ----

// ---- edit pass (pipe_develop_edit) ----

struct PIPE_EDIT_PASS;

/* The whole processor edit pass of the edit develop (white balance, lens
 * vignetting, tone table, camera matrices, noise toe, per-channel tables)
 * on image with the values of pass. 0 when done; -1 when acceleration is
 * not active (nothing touched) or anything failed. */
int accel_edit_pixels(PIPE_IMAGE *image, const PIPE_EDIT_PASS *pass);

// ---- end of edit pass ----

#endif
