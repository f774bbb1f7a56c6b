/* pipe_image: PIPE_IMAGE, the linear float RGB image of the develop pipeline
 * and of everything after it, with its life cycle, row work over the
 * foundation library's parallel loop, integer box reduction and free
 * resampling; and the display and output conversion that meets the 8-bit
 * world: the sRGB transfer functions, 8-bit Allegro memory bitmaps in both
 * directions and the per-channel histogram PIPE_HISTOGRAM.
 *
 * A PIPE_IMAGE is used by one thread at a time and handed whole between
 * threads; it has no lock and no reference count. pipe_image_for_rows and
 * the bitmap conversion spread rows over the parallel loop; every other
 * function runs on the calling thread alone. The only process-wide state is
 * the sRGB encode table, built once under an atomic state word. */
#ifndef PIPE_IMAGE_H
#define PIPE_IMAGE_H

#include <cstdint>

struct ALLEGRO_BITMAP;

// ---- records ----

struct PIPE_IMAGE {
    uint32_t width;  /* pixels per row, never 0 for an image of pipe_image_new */
    uint32_t height; /* rows, never 0 for an image of pipe_image_new */
    float *rgb;      /* owned (views borrow): width * height * 3 floats, rows top to
                      * bottom, pixels left to right, R G B interleaved; linear light,
                      * values may lie below 0 or above 1 */
    float wb[3];     /* R, G, B white-balance multipliers applied on top of the
                      * camera's as-shot balance when this image was made; 1 none */
};

#define PIPE_HISTOGRAM_BINS 256

/* Bins are in the sRGB encoding of the linear values. */
struct PIPE_HISTOGRAM {
    uint32_t bins[3][PIPE_HISTOGRAM_BINS]; /* red, green, blue counts */
    uint32_t clip_low[3];                  /* pixels whose channel is 0 or less */
    uint32_t clip_high[3];                 /* pixels whose channel is 1 or more */
};

/* Row work: fn gets a view of a slice of rows (width and wb of the image,
 * height the slice's rows, rgb its first row) and returns 0 for success. */
typedef int (*PIPE_ROWS_FN)(PIPE_IMAGE *slice, void *user);

#define PIPE_ROWS_GRAIN 32 /* rows per slice at least */
/* Pixels of one image at most (6 GiB of floats): a size read from a file
 * beyond it is refused before anything is allocated. */
#define PIPE_IMAGE_MAX_PIXELS (1ull << 29)

// ---- the image ----

/* A new width x height image, all pixels 0 and wb 1, 1, 1; NULL (logged)
 * for a zero side, for more than PIPE_IMAGE_MAX_PIXELS pixels, or when the
 * pixels cannot be allocated. The caller owns it and frees it with
 * pipe_image_free. */
PIPE_IMAGE *pipe_image_new(uint32_t width, uint32_t height);
/* Frees the pixels and the record and sets *image to NULL; NULL or a NULL
 * *image does nothing. */
void pipe_image_free(PIPE_IMAGE **image);
/* width * height * 12, the byte size of such an image's pixels; saturates
 * at UINT64_MAX rather than wrapping. */
uint64_t pipe_image_bytes(uint32_t width, uint32_t height);
/* Runs fn over disjoint row slices of image through the parallel loop
 * (grain 32 rows). A failing slice does not stop the others. 0, or -1 for
 * a missing image, pixels or fn, or when any slice failed. fn may change
 * only its own slice's pixels and must be safe on several threads. */
int pipe_image_for_rows(PIPE_IMAGE *image, PIPE_ROWS_FN fn, void *user);
/* A new image reduced by the smallest integer factor n (1..64, 65 when 64
 * is not enough) that fits width / n <= max_width and height / n <=
 * max_height, a bound of 0 not tested; n is 1 when a side is shorter than
 * n. Each pixel is the mean of its n x n block; partial blocks are dropped.
 * NULL on failure. src is unchanged; wb is copied. */
PIPE_IMAGE *pipe_image_reduce(const PIPE_IMAGE *src, uint32_t max_width, uint32_t max_height);
/* A new image of exactly width x height: area weights on a shrinking axis,
 * linear interpolation on an enlarging one, separable, without an
 * intermediate image. NULL on failure. src is unchanged; wb is copied. */
PIPE_IMAGE *pipe_image_resample(const PIPE_IMAGE *src, uint32_t width, uint32_t height);

// ---- display and output conversion ----

/* sRGB transfer functions on single values; both clamp to 0..1. */
float pipe_output_srgb_encode(float x);
float pipe_output_srgb_decode(float x);
/* A new 8-bit Allegro memory bitmap of img reduced as pipe_image_reduce
 * chooses (alpha 255), owned by the caller; NULL on failure (logged). The
 * Allegro system must be installed. Any thread. */
ALLEGRO_BITMAP *pipe_output_bitmap(const PIPE_IMAGE *img, uint32_t max_width, uint32_t max_height);
/* A new linear image of the bitmap's size (sRGB bytes decoded, alpha
 * ignored); NULL on failure. The bitmap is unchanged. */
PIPE_IMAGE *pipe_output_from_bitmap(ALLEGRO_BITMAP *bmp);
/* Overwrites *histogram with image's histogram; 0, or -1 for a missing
 * argument or when the work table cannot be allocated. */
int pipe_output_histogram(const PIPE_IMAGE *image, PIPE_HISTOGRAM *histogram);

#endif
