/* pipe_optics: the edit develop's optical stages.
 *
 *   astro stretch  st_astro.cpp     background gradient removal, black
 *                                   points and a midtone transfer function
 *                                   for linear deep-sky stacks; the
 *                                   automatic stretch
 *   defringe       st_defringe.cpp  purple and green fringes beside bright
 *                                   edges, and their dark cores
 *   lens           st_lens.cpp      vignetting (values), the radial channel
 *                                   scales the geometry warp uses for
 *                                   distortion and lateral aberration, and
 *                                   the sliders as a profile correction
 *
 * Every stage works in place on a PIPE_IMAGE of linear RGB on the calling
 * thread and spreads rows over the parallel loop (16 rows a slice at
 * least); results do not depend on the number of threads. Stages return 0,
 * or -1 after logging their own error, and leave the image unchanged when
 * they fail. A stage whose settings are neutral returns at once and
 * allocates nothing. No process-wide state: any thread may call any
 * function. */
#ifndef PIPE_OPTICS_H
#define PIPE_OPTICS_H

#include <cstddef>
#include <cstdint>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

// ---- astro stretch (st_astro.cpp) ----

#define ST_STRETCH_COLUMNS 24      /* background grid columns */
#define ST_STRETCH_MAX_TERMS 10    /* terms of a degree-3 polynomial in x, y */

/* The stage: gradient removal of degree lround(stretch_gradient), then per
 * channel the black point stretch_black[c] and the midtone transfer of
 * stretch_amount. 0 (also when neutral), or -1 for a missing image, pixels
 * or edit, or when the gradient removal failed (image unchanged). */
int st_stretch_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit);
/* 1 when the edit asks for no gradient, no amount and no black (or NULL). */
int st_stretch_is_neutral(const EDIT_PARAMS *edit);
/* Removes a smooth background of the given polynomial degree (1..3; more
 * counts as 3) fitted to the sky between objects; the sky is flattened at
 * its median level, values are not clamped. 0, also when it does nothing
 * (degree < 1, width < 48, or height < twice the grid rows); -1 for a
 * missing image or pixels, no memory, or a failed fit (image unchanged). */
int st_stretch_gradient(PIPE_IMAGE *image, int degree);
/* Measures image (after removing its gradient as stretch_gradient says, on
 * a copy) and writes stretch_black and stretch_amount into edit. 0, or -1
 * (missing argument, zero size, no memory, failed gradient removal) with
 * the edit unchanged. image is never changed. */
int st_stretch_auto(const PIPE_IMAGE *image, EDIT_PARAMS *edit);
/* The midtone transfer function: 0 for x <= 0, x for x >= 1 or m = 0.5,
 * else (m - 1) x / ((2m - 1) x - m); maps 0 to 0, m to 0.5, 1 to 1. */
double st_stretch_mtf(double x, double m);
/* The midtone balance of a stretch amount: 0.5 x 10^(-amount / 25). */
double st_stretch_midtone(double amount);
/* Least-squares fit of the polynomial of degree (1..3) to z over the kept
 * cells at (u, v). 0 with coef[0..terms-1] in term order (1; x, y; x^2,
 * x y, y^2; x^3, x^2 y, x y^2, y^3) and the rest 0; -1 when fewer than
 * twice as many cells as terms are kept, the system is singular or an
 * argument is missing. */
int st_stretch_fit(const double *u, const double *v, const double *z, const unsigned char *keep,
                   size_t count, int degree, double coef[ST_STRETCH_MAX_TERMS]);

// ---- defringe (st_defringe.cpp) ----

/* Corrects purple and green fringes by the strengths purple and green
 * (0..1 each; the edit's percentages / 100) and lightens their dark cores
 * by core (0..1). 0, also when purple <= 0 and green <= 0 (nothing done);
 * -1 for a missing image or pixels or when a band buffer cannot be
 * allocated (logged, image unchanged). */
int st_defringe_apply(PIPE_IMAGE *image, float purple, float green, float core);

// ---- lens corrections (st_lens.cpp) ----

/* Multiplies every pixel by the vignetting gain of the edit's slider and
 * lens profile terms. 0 (also when there is nothing to do); -1 for a NULL
 * image, pixels or edit. */
int st_lens_vignetting(PIPE_IMAGE *image, const EDIT_PARAMS *edit);
/* Removes the profile's vignetting from one plane of width x height
 * floats, row-major. 0 (plane unchanged without a profile term); -1 for a
 * NULL plane or lens. */
int st_lens_devignette_plane(float *plane, uint32_t width, uint32_t height, const EDIT_LENS *lens);
/* 1 when the edit's distortion and aberration settings move no pixel (NULL
 * edit included); vignetting plays no part. */
int st_lens_is_neutral(const EDIT_PARAMS *edit);
/* The radial source scales of red, green and blue at normalised radius r
 * (distance from the centre / half the shorter side): the warp samples
 * channel c of an output offset (X, Y) at (scale[c] X, scale[c] Y). {1, 1,
 * 1} for a NULL edit; NULL scale does nothing. Pure, no allocation. */
void st_lens_channel_scales(const EDIT_PARAMS *edit, float r, float scale[3]);
/* The edit's sliders expressed as a lens profile correction, so they can
 * be saved as a profile. NULL out does nothing; NULL edit gives the
 * identity. */
void st_lens_from_edit(const EDIT_PARAMS *edit, EDIT_LENS *out);

#endif
