/* stack_int: what the stacker's files share among themselves and with
 * their tests, beyond the public header. */
#ifndef STACK_INT_H
#define STACK_INT_H

#include <atomic>
#include <cstdint>

#include "stack/stack.h"

/* The nine patches the average matches separately on a W x H frame, row
 * band outer and column band inner: sides of W / 8 and H / 8 (16 below
 * 128 pixels, at most the side), spread over the thirds of the frame. */
void stack_average_patches(uint32_t W, uint32_t H, STACK_RECT patches[9]);

/* Where output pixel (x, y) reads a frame through t, and whether that
 * position lies on a frame of fw x fh (within 1e-6 of its edges): what the
 * warps write into their coverage plane. */
static inline void stack_warp_position(const STACK_XFORM *t, double x, double y, double *u, double *v)
{
    *u = t->a * x + t->b * y + t->tx;
    *v = t->c * x + t->d * y + t->ty;
}
static inline int stack_warp_covered(double u, double v, uint32_t fw, uint32_t fh)
{
    return u >= -1e-6 && u <= fw - 1.0 + 1e-6 && v >= -1e-6 && v <= fh - 1.0 + 1e-6;
}

// ---- registration ----

/* Level searches the OpenCL device has answered in this process, for the
 * tests that check which searches go there. */
extern std::atomic<uint64_t> stack_register_device_searches;

// ---- lucky imaging ----

/* The grade of a luma plane: the normalised Tenengrad of the plane
 * reduced by reduce and blurred with radius 1 (on the OpenCL device when
 * it takes it); -1 when it cannot be computed. */
double lucky_frame_quality(const STACK_PLANE *luma, unsigned reduce);
/* The centre of the bright disc of a luma plane into centre[0] (x) and
 * centre[1] (y): the weighted centre of the blurred plane above halfway
 * between its mean and its maximum. 0, or -1 for a flat plane or no
 * memory. */
int lucky_disc_centroid(const STACK_PLANE *luma, double centre[2]);
/* stack_lucky_analyse whose progress covers span thousandths. */
int lucky_analyse(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, int span,
                  STACK_FRAME *frames, size_t *reference);

/* The sets of a lucky run from the analysis (n records): order the frames
 * by grade (unplaced last); *t = the keep share of the placed frames; the
 * t best make the background set (in_bg), the best tenth of the placed
 * frames (at least 1, at most t and 50) the reference set (in_ref). 0, or
 * -1 out of memory. */
int lucky_sets(const STACK_FRAME *info, size_t n, int keep, size_t *order, unsigned char *in_bg,
               unsigned char *in_ref, size_t *t);
/* The Hann window of f values a point adds a frame under: 0.5 - 0.5
 * cos(2 pi (i + 0.5) / f); windows half a side apart sum to 1. */
void lucky_hann(float *hann, uint32_t f);

// ---- focus stacking ----

/* A Laplacian pyramid: level k below the last holds G(k) - EXPAND(G(k+1)),
 * the last G(last) itself; level k + 1 is ((w + 1) / 2) x ((h + 1) / 2). */
struct FOCUS_PYRAMID {
    PIPE_IMAGE *level[STACK_PYRAMID_LEVELS]; /* owned */
    int levels;                              /* 0..8 */
};

/* The pyramid of img with levels levels (1..8; 1: a copy). 0, or -1 with
 * nothing left made. */
int focus_pyramid_build(const PIPE_IMAGE *img, int levels, FOCUS_PYRAMID *out);
/* Frees the levels and sets the count to 0; NULL is ignored. */
void focus_pyramid_free(FOCUS_PYRAMID *pyr);
/* The rectangle of valid (1 where every frame covered the pixel) that a
 * cropped focus stack keeps: border by border, the one with the most
 * uncovered pixels goes first, ties top, bottom, left, right; it stops
 * when no border has any. out->w or out->h is 0 when nothing is left. */
void focus_crop_rect(const STACK_PLANE *valid, STACK_RECT *out);

// ---- runs and results ----

/* The run of one source (owned from here on and freed): the mode of opts,
 * then the result written after name_path. masters is the calibration set
 * of a deep-sky run, or NULL. */
int run_and_write(STACK_SOURCE *src, const char *name_path, const STACK_OPTIONS *opts,
                  const STACK_CALIB_USE *masters, int *stop, const STACK_PROGRESS *progress, STACK_FRAME *report,
                  size_t *frames_used, char *out_path, size_t out_size);
/* Writes a stacked image as the TIFF "{name}-stack" beside name_path (32
 * bits and a FITS copy for a deep-sky result, frames_combined non-zero;
 * else developed to 16 bits) with the reference's metadata, and its
 * starting edit as the TIFF's sidecar. The TIFF's path goes to out_path.
 * 0, 5 out of memory, 8 the TIFF could not be named or written. */
int write_result(RAW_IMAGE *ref, const char *name_path, PIPE_IMAGE *stacked, const STACK_OPTIONS *opts,
                 char *out_path, size_t out_size, size_t frames_combined);
/* The thousandths of a deep-sky run the calibration masters take when
 * they combine masters frames before lights lights are stacked:
 * masters x 1000 / (masters + 2 x lights); the stack takes the rest. */
int stack_masters_share(size_t masters, size_t lights);

#endif
