/* hdr_int: what the files of the HDR merge share and nobody else uses: the
 * bitmap pyramids and the shift and turn searches (hdr_align.cpp), the
 * exposure measure (hdr_merge.cpp), the separable box mean and the
 * histogram percentile (hdr_merge.cpp, hdr_tonemap.cpp), and the hat
 * weight of a pixel.
 *
 * Everything here runs on the calling thread except rotate_image, which
 * spreads its rows over the parallel loop. */
#ifndef HDR_INT_H
#define HDR_INT_H

#include <cstddef>
#include <cstdint>

#include "hdr/hdr.h"

// ---- alignment (hdr_align.cpp) ----

/* A pixel without data: a red value below -0.5 (turned frames mark their
 * empty corners with -1 in all three channels). */
static inline int hdr_no_data(const float *p) { return p[0] < -0.5f; }

/* Fills pyramid from image: level 0 of the image's size, each further level
 * half the previous one while both sides are at least 128 (at most 9
 * levels), every byte thresholded against its level's median. 0, or -1
 * (logged; the pyramid is then empty) when an allocation fails. */
int pyramid_build(const PIPE_IMAGE *image, HDR_PYRAMID *pyramid);
/* Frees every level and sets the count to 0. */
void pyramid_free(HDR_PYRAMID *pyramid);
/* The share of the counted pixels whose median bits differ when b is
 * shifted by (dx, dy) against a: 0..1, or 2 when nothing can be compared. */
double bitmap_difference(const HDR_LEVEL *a, const HDR_LEVEL *b, int dx, int dy);
/* The shift of the frame against the reference, searched coarse to fine
 * (nine candidates per level). */
void find_shift(const HDR_PYRAMID *reference, const HDR_PYRAMID *frame, int *dx, int *dy);
/* out (the level's size) receives the level turned about its centre by the
 * angle whose cosine and sine are given; outside the level: 0. */
void bitmap_rotate(const HDR_LEVEL *level, float cosine, float sine, uint8_t *out);
/* Angle and shift search at one level around *angle and (*dx, *dy): the
 * angles *angle + i step for i in -n..n (none beyond 30.0001 degrees),
 * each with the 49 shifts within 3 of the centre. scratch holds the
 * frame level's size. */
void search_angle(const HDR_LEVEL *reference, const HDR_LEVEL *frame, uint8_t *scratch, float step, int n,
                  float *angle, int *dx, int *dy);
/* The turn of the frame in degrees (clamped to +-max_angle), searched on
 * the levels from about 200 to 2048 pixels wide around the full-size shift
 * (dx, dy); 0 when the scratch buffer cannot be had. */
float find_angle(const HDR_PYRAMID *reference, const HDR_PYRAMID *frame, int dx, int dy, float max_angle);
/* A new image of image's size turned by degrees about its centre
 * (bilinear), pixels whose source falls outside marked as no data; wb
 * copied. NULL (logged) when it cannot be made. */
PIPE_IMAGE *rotate_image(const PIPE_IMAGE *image, float degrees);
/* The columns (*mx) and rows (*my) kept away from each edge of a W x H
 * frame turned by degrees. */
void turn_margins(uint32_t width, uint32_t height, double degrees, int *mx, int *my);

// ---- measures (hdr_merge.cpp) ----

/* The frame's exposure over the reference's in stops, from the grid
 * samples both expose well, at the shift (dx, dy). 0, or -1 when fewer
 * than 200 samples are usable. */
int measure_exposure(const HDR_MERGE *merge, const PIPE_IMAGE *frame, int dx, int dy, float *stops);
/* The separable box mean of radius r, the window clipped to the plane:
 * rows of src into scratch, then columns of scratch into dst. Nothing when
 * w or h is below 1. */
void box_blur(const float *src, float *dst, float *scratch, int w, int h, int r);

// ---- tone mapping (hdr_tonemap.cpp) ----

/* The value below which share of the n values lies, read from a histogram
 * of 4096 bins over -21..12 stops (the centre of the bin); -21 for n = 0
 * or when the histogram cannot be allocated. */
float percentile(const float *values, size_t n, float share);

// ---- weights ----

/* The hat weight of a pixel whose largest channel is m: with t = m / clip,
 * 1 - (2 t - 1)^12 for 0 < t < 1, else 0. */
static inline float hdr_hat(float m, float clip)
{
    float t = m / clip;
    if (!(t > 0.0f && t < 1.0f)) return 0.0f;
    float q = 2.0f * t - 1.0f;
    float q2 = q * q;
    float q4 = q2 * q2;
    return 1.0f - q4 * q4 * q4;
}

#endif
