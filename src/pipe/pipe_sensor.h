/* pipe_sensor: the stages that turn a RAW_IMAGE's sensor counts into the
 * float sensor plane and measure the sensor: black level and range, sensor
 * white balance (with each channel clipping at its own level), the noise
 * floor and row and column banding.
 *
 * The sensor plane is one float per visible site, row-major, allocated by
 * the caller: black is 0, the white level 1, nothing clamped below.
 * All functions read the RAW_IMAGE only and may run on any thread; the
 * banding measure spreads its jobs over the parallel loop. Each returns 0,
 * or -1 after logging its own error. */
#ifndef PIPE_SENSOR_H
#define PIPE_SENSOR_H

#include "pipe/pipe_image.h"
#include "raw/raw_image.h"

#define ST_MIN_RANGE 16.0f /* counts between black and white, at least */

// ---- white balance ----

/* Per CFA colour index: cam_mul with index 0, 2 and 3 replaced by index 1
 * when 0 or less, divided by the smallest so that it is 1. -1 (logged) when
 * the smallest is 0 or less; -1 silently for a NULL argument. */
int st_whitebalance_factors(const RAW_IMAGE *raw, float factors[4]);
/* Multiplies the plane by the factors (times override[0..2] for the colours
 * lettered R, G, B when that value is positive; override may be NULL) and
 * clips each site at its colour's factor. */
int st_whitebalance_apply(const RAW_IMAGE *raw, float *plane, const float override[3]);
/* Multiplies every pixel by red, green and blue factors over the image's
 * rows; nothing is done when all three are exactly 1. */
int st_whitebalance_image(PIPE_IMAGE *image, const float factors[3]);

// ---- black level and noise floor ----

/* black[c] = raw->black[c], scale[c] = 1 / (white - black[c]); -1 (logged)
 * when a colour has less than ST_MIN_RANGE counts of range. */
int st_blacklevel_factors(const RAW_IMAGE *raw, float black[4], float scale[4]);
/* plane[i] = (bayer[i] - black[c]) * scale[c]; single thread. */
int st_blacklevel_apply(const RAW_IMAGE *raw, float *plane);
/* st_blacklevel_apply then st_whitebalance_apply in one pass over the rows
 * through the parallel loop, with the same values. 0; -1 when the black
 * factors fail, -2 when the white-balance factors do (each logged). */
int st_sensor_plane(const RAW_IMAGE *raw, float *plane, const float override[3]);
/* Read-noise floor per CFA colour from the darkest pairs of same-colour
 * sites two columns apart, in normalised, white-balanced units; floors are
 * zeroed first and stay 0 on failure. */
int st_noise_floor_measure(const RAW_IMAGE *raw, float floors[4]);
/* sqrt((g^2 + r^2 + b^2) / 3) of raw->noise_floor, greens averaged; 0 for
 * NULL. */
float st_noise_floor_rms(const RAW_IMAGE *raw);
/* 6 * max(0.005, st_noise_floor_rms(raw)); 0.03 for NULL. */
float st_noise_floor_threshold(const RAW_IMAGE *raw);

// ---- banding ----

#define ST_BANDING_MIN_SIDE 128 /* sites, both sides at least */

/* One offset per visible row (*rows_out, height floats) and column (*cols_out,
 * width floats) in counts, 0 where too few dark samples were found; the
 * caller owns both (free()). -1 with both NULL when it cannot measure. */
int st_banding_measure(const RAW_IMAGE *raw, float **rows_out, float **cols_out);
/* Subtracts the RAW's banding, scaled to the image's units and by strength
 * (0..1), from image in place; the image may be smaller than the sensor.
 * 0 when done or nothing to do; -1 when its tables cannot be allocated. */
int st_banding_apply(const RAW_IMAGE *raw, PIPE_IMAGE *image, float strength);

#endif
