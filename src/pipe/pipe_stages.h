/* pipe_stages: the edit develop's colour, local and detail stages and the
 * two process-wide hooks through which the pipeline reaches model code.
 *
 *   colour stage      st_colour.cpp        mixer into camera matrices,
 *                                          saturation, vibrance, balance
 *   region colour     st_region_colour.cpp what a region does to a pixel,
 *                                          global contrast and selective
 *                                          colour, Oklab
 *   spots             st_spots.cpp         blemish, heal, clone, red eye
 *   regions           st_regions.cpp       masks, ranges, the regions stage,
 *                                          the mask-model hook
 *   detail            st_detail.cpp        impulse, colour and luminance
 *                                          noise, clarity, smoothing,
 *                                          sharpening, wavelet sharpening
 *   sharpen / denoise st_sharpen.cpp       output sharpening, denoise hook
 *
 * Every stage works in place on a PIPE_IMAGE of linear RGB (luminance Y =
 * 0.2126 R + 0.7152 G + 0.0722 B) on the calling thread and spreads rows
 * over the parallel loop; results do not depend on the number of threads.
 * Stages return 0, or -1 after logging their own error. A stage whose
 * settings are neutral returns at once and allocates nothing. The hooks are
 * written only at start-up and shut-down while no develop runs. */
#ifndef PIPE_STAGES_H
#define PIPE_STAGES_H

#include <cstdint>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"

// ---- colour stage ----

/* out = the edit's channel mixer (3 x 3) times source (3 rows of 4 floats,
 * all four columns); a copy of source for a NULL edit or a neutral mixer.
 * NULL source or out does nothing. source and out may be the same. */
void st_colour_matrix_with_mixer(const EDIT_PARAMS *edit, const float source[3][4], float out[3][4]);
/* Saturation, vibrance and colour balance on image (one row slice or a
 * whole image). 0; -1 for a missing image or pixels; 0 unchanged for NULL
 * edit. */
int st_colour_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit);

// ---- region colour adjustments ----

/* What one region does to a covered pixel, built by st_region_adjust_init. */
struct REGION_ADJUST {
    float gain[3];            /* R, G, B multipliers: white balance (luminance kept) x 2^exposure */
    int32_t contrast_on;      /* 1 when the region's contrast is not 0 */
    float contrast_power;     /* contrast / 100 x 0.6 + 1, 0.4..1.6 */
    int32_t saturation_on;    /* 1 when the region's saturation is not 0 */
    float saturation_factor;  /* saturation / 100 + 1, 0..2 */
    const EDIT_HSL *hsl;      /* the region's selective colour, NULL when neutral; borrowed */
    int32_t tones_on;         /* 1 when highlights or shadows is not 0 */
    float shadows;            /* -1..1 stops at full weight */
    float highlights;         /* -1..1 stops at full weight */
};

/* Fills adjust from region (borrows region->hsl); a NULL region gives the
 * identity block. */
void st_region_adjust_init(const EDIT_REGION *region, REGION_ADJUST *adjust);
/* out = the adjusted colour of in; in and out may be the same. */
void st_region_adjust(const REGION_ADJUST *adjust, const float in[3], float out[3]);
/* Builds the block of region and adjusts in. */
void st_region_adjust_pixel(const EDIT_REGION *region, const float in[3], float out[3]);
/* Linear sRGB to Oklab L, a, b. */
void st_region_oklab(const float rgb[3], float lab[3]);
/* The edit's global contrast (-100..100) pivoting on 0.18 with the soft
 * highlight limit; 0 (also for contrast 0, nothing done) or -1 for a
 * missing image. */
int st_region_contrast(PIPE_IMAGE *image, float contrast);
/* Selective colour on every pixel; 0 (also when hsl is neutral) or -1 for
 * a missing argument. */
int st_region_hsl_apply(PIPE_IMAGE *image, const EDIT_HSL *hsl);
/* Selective colour of one pixel; greys are never changed. in and out may be
 * the same. */
void st_region_hsl_pixel(const EDIT_HSL *hsl, const float in[3], float out[3]);

// ---- spots ----

/* Applies (or, with show_marker, draws) the edit's spots in order. 0, or -1
 * for a missing image, pixels or edit, or when a patch cannot be allocated
 * (earlier spots then stay applied). */
int copy_disc(PIPE_IMAGE *image, const EDIT_PARAMS *edit);
/* 1 when no spot is enabled with radius > 0 and opacity > 0, or edit NULL. */
int st_local_is_neutral(const EDIT_PARAMS *edit);
/* The automatic source of a blemish at (cx, cy) of radius r, pixels: 1 with
 * *sx, *sy the chosen centre in pixels, 0 when none is valid. */
int choose_source(const PIPE_IMAGE *image, float cx, float cy, float r, float *sx, float *sy);
/* Over the pixels whose centres lie r_inner..r_outer from (cx, cy): mean of
 * each channel and variance of luminance (either out may be NULL). Returns
 * how many pixels counted, 0 when none (outs then untouched). */
int64_t st_local_ring_stats(const PIPE_IMAGE *image, float cx, float cy, float r_inner, float r_outer,
                            double mean_rgb[3], double *variance);
/* Moves the pixels of the disc (cx, cy, r; the spot's feather and opacity)
 * towards colour by the disc weight x opacity x strength. */
void st_local_paint_disc(PIPE_IMAGE *image, const EDIT_SPOT *spot, float cx, float cy, float r,
                         float strength, const float colour[3]);

// ---- adjustment regions ----

/* The mask-model hook: a new width x height mask (floats 0..1, standard
 * allocator, the caller frees it) for the photograph at path and a region
 * kind 3..5, or NULL when none is ready. Any thread. */
typedef float *(*ST_REGION_MASK_FN)(const char *path, int kind, uint32_t *width, uint32_t *height,
                                    void *user);

/* Installs fn with user (NULL, NULL removes it). UI thread, no develop
 * running. */
void st_region_set_mask_hook(ST_REGION_MASK_FN fn, void *user);
/* Applies the edit's regions in order. scale is image width / full-size
 * width (radii of region detail follow it; 0 or less is 1); path names the
 * photograph for the mask hook (NULL: model regions are skipped). 0, or -1
 * for a missing image, pixels or edit or on allocation failure. */
int st_region_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale, const char *path);
int st_region_apply_no_masks(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale);
/* 1 when no region shows its mask and every region is neutral; 1 for NULL. */
int st_region_is_neutral(const EDIT_PARAMS *edit);
/* The region's clarity, sharpness and noise run by the detail stage on a
 * new copy of image: 0 with *out NULL when all three are 0; 0 with *out a
 * new image the caller frees; -1 on failure. */
int region_detail(const PIPE_IMAGE *image, const EDIT_REGION *region, float scale, PIPE_IMAGE **out);
/* The geometric mask of rows first .. first + rows - 1 of a W x H image
 * into buffer (W x rows floats), invert applied; model kinds give 0 before
 * the invert. 0, or -1 for a missing or zero argument or rows past H. */
int region_mask_rows(const EDIT_REGION *region, uint32_t width, uint32_t height, uint32_t first,
                     uint32_t rows, float *buffer);

// ---- detail stage ----

/* Impulse filter, colour noise, luminance noise, clarity, smoothing and
 * sharpening with the edit's (already scaled) values. 0, or -1 on missing
 * arguments or allocation failure (the image may then be partly done). */
int st_detail_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit);
/* Six-layer wavelet sharpening of luminance; scale = image width over the
 * full-size width (0 or less is 1). 0 or -1. */
int st_detail_wavelets(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale);
/* 1 when st_detail_apply would change nothing (NULL is neutral). */
int st_detail_is_neutral(const EDIT_PARAMS *edit);
/* 1 when all twelve wavelet values are 0 or below (NULL is neutral). */
int st_detail_wavelets_is_neutral(const EDIT_PARAMS *edit);
/* Noise level in gamma-luminance units from at most ~65536 samples; 0 for a
 * missing image, a side of 4 or less, or allocation failure. */
float st_detail_noise_sigma(const PIPE_IMAGE *image);
/* The five luminance-denoise thresholds for a strength 0..100 and sigma. */
void st_detail_level_weights(float strength, float sigma, float out[5]);
/* Wavelet luminance noise reduction with the edit's noise_luminance and the
 * measured sigma; 0 (also doing nothing) or -1 on allocation failure. */
int st_detail_denoise_luma(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float sigma);
/* Gaussian blur of a width x height plane in place (scratch the same size);
 * sigma 0 or below does nothing. */
void st_detail_gauss_blur(float *plane, float *scratch, unsigned width, unsigned height, float sigma);
/* Carries a luminance change from old_y to new_y to a pixel, keeping hue. */
void st_detail_set_luma(float rgb[3], float old_y, float new_y);
/* Y^(1/2.2) for Y > 0, else 0; and its inverse v^2.2 for v > 0, else 0. */
float st_detail_gamma_encode(float y);
float st_detail_gamma_decode(float v);

// ---- output sharpening and the denoise-model hook ----

/* The denoise-model hook: replaces image's pixels in place (same size) by
 * the model's output keeping the fraction keep of the input; 0 for success
 * or when it chose to do nothing, non-zero for failure. Called from any
 * develop thread, possibly concurrently. */
typedef int (*ST_DENOISE_FN)(PIPE_IMAGE *image, const char *model, float keep, int preview, void *user);

/* Installs fn with user (NULL, NULL removes it). UI thread, no develop
 * running. */
void st_detail_set_denoise_hook(ST_DENOISE_FN fn, void *user);
/* Runs the installed hook with the edit's denoise_model, denoise_keep / 100
 * and preview flag: 0 without doing anything for a missing argument, an
 * empty model name or no hook; otherwise the hook's result. A failing hook
 * never leaves its partial work behind: the pixels are restored as they
 * came in (or, when no backup could be made, the hook is not called) and
 * -1 is returned. */
int st_detail_denoise_model(PIPE_IMAGE *image, const EDIT_PARAMS *edit);
/* Unsharp mask on gamma luminance for output: radius the Gaussian sigma in
 * pixels, amount a factor, threshold in gamma luminance. -1 for a missing
 * image or pixels or radius <= 0; 0 doing nothing for amount <= 0; 0 after
 * sharpening; -1 when a plane cannot be allocated (image unchanged). */
int st_detail_output_sharpen(PIPE_IMAGE *image, float radius, float amount, float threshold);

#endif
