/* pipe_demosaic: the demosaics that give every sensor site all three
 * colours, and the colour-filter helpers they share.
 *
 * Input is the float sensor plane of a RAW_IMAGE (one value per visible
 * site, row-major, black-levelled and white-balanced, each site clipped at
 * its colour's multiplier) or, for the binned demosaic, the RAW_IMAGE's own
 * counts. Output is a PIPE_IMAGE the caller allocated at the exact size the
 * demosaic asks for. Only red, green and blue filter arrays are developed:
 * a site whose letter has no channel fails every demosaic.
 *
 * Bilinear and RCD spread their work over the parallel loop and give the
 * same pixels at any thread count; half size and binned run on the calling
 * thread. All of them only read the RAW_IMAGE and the plane and may run on
 * any thread. Results are 0, or -1 after logging what went wrong. */
#ifndef PIPE_DEMOSAIC_H
#define PIPE_DEMOSAIC_H

#include <cstdint>

#include "pipe/pipe_image.h"
#include "raw/raw_image.h"

// ---- colour-filter helpers ----

#define ST_LETTER_CHANNELS 17 /* letters 'B'..'R' */

/* Channel of a CFA letter, indexed by letter - 'B': 'R' 0, 'G' 1, 'B' 2,
 * every other letter -1 (none). */
extern const int32_t st_demosaic_letter_channel[ST_LETTER_CHANNELS];

/* Channel (0 red, 1 green, 2 blue) of a CFA letter; -1 for any other letter,
 * including letters outside 'B'..'R'. */
static inline int32_t st_demosaic_channel_of_letter(char letter)
{
    int i = letter - 'B';
    return (i >= 0 && i < ST_LETTER_CHANNELS) ? st_demosaic_letter_channel[i] : -1;
}

/* Channel of the visible site (row, col) through the RAW's filter word and
 * letters; -1 when its letter has none. */
static inline int32_t st_demosaic_site_channel(const RAW_IMAGE *raw, uint32_t row, uint32_t col)
{
    return st_demosaic_channel_of_letter(raw->cfa_letters[raw_image_cfa_colour(raw, row, col) & 3]);
}

/* Fills pattern[(r & 1) * 2 + (c & 1)] with the channels of the four
 * top-left sites and returns 1 when the whole layout repeats that 2x2
 * quartet of red, green and blue letters (checked over the first 12 x 12
 * sites, which covers a filter word's period); else 0. The quartet need not
 * be a Bayer arrangement. */
int st_demosaic_cfa_2x2(const RAW_IMAGE *raw, int32_t pattern[4]);

/* The clip ceiling of the tiled demosaics: the largest of 1 and the RAW's
 * four white-balance factors, times the largest of 1 and the three
 * override multipliers when given (may be NULL). 1 when raw is NULL or its
 * factors cannot be had. Bounds every value of the sensor plane. */
float st_demosaic_ceiling(const RAW_IMAGE *raw, const float override[3]);

// ---- bilinear ----

/* What the bilinear row worker reads and writes. */
struct DEMOSAIC_ROWS {
    const RAW_IMAGE *raw; /* read for width and height */
    const float *plane;   /* the sensor plane, width * height floats */
    PIPE_IMAGE *image;    /* output, same size; each worker writes its own rows */
    int32_t pattern[4];   /* 2x2 channel pattern, by value */
};

/* Every pixel is the mean, per channel, of the samples of that channel in
 * its 3x3 window (coordinates clamped into the image, so edge sites count
 * again); a channel absent from the window is 0. image must be the RAW's
 * size ("bilinear demosaic wants %ux%u, got %ux%u" otherwise). 2x2 layouts
 * go to the acceleration dispatcher, then over the parallel loop (grain 16
 * rows); other layouts run per site on the calling thread and fail at the
 * first site without a channel (rows before it stay written). */
int st_demosaic_bilinear(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image);
/* The parallel-loop worker of the 2x2 path: rows [first, end) of the
 * DEMOSAIC_ROWS in user. */
void st_demosaic_bilinear_rows(uint64_t first, uint64_t end, void *user);
/* The bilinear result of a 2x2 layout (pattern as st_demosaic_cfa_2x2
 * gives it) at the pixels of columns [x0, x1) and rows [y0, y1) only: what
 * the tiled demosaics keep where their tiles do not write. Calling
 * thread; writes nothing else. */
void st_demosaic_bilinear_rect(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image, const int32_t pattern[4],
                               uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1);

// ---- half size and binned ----

/* One pixel per 2x2 block of the plane: each channel the mean of the
 * block's sites of that channel, 0 when none. image must be (width / 2) x
 * (height / 2); the last odd row and column are not used. */
int st_demosaic_half(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image);
/* One pixel per 2f x 2f block straight from the RAW's counts: black level,
 * scale and the camera's white balance per site, each site clipped at its
 * multiplier, then the mean per channel. image must be (width / 2f) x
 * (height / 2f); f at least 1. image->wb is left as it is. */
int st_demosaic_binned(const RAW_IMAGE *raw, PIPE_IMAGE *image, uint32_t factor);

// ---- RCD ----

#define RCD_TILE 194   /* tile side, sites */
#define RCD_BORDER 9   /* sites of a tile's rim that it does not write */
#define RCD_STEP 176   /* RCD_TILE - 2 * RCD_BORDER: tile origin spacing */
#define RCD_MIN_SIDE 20 /* smaller images stay bilinear */

/* Ratio Corrected Demosaicing over overlapping tiles on the parallel loop
 * (grain 8 tiles), after a bilinear pass over the whole image: every pixel
 * at least RCD_BORDER sites from the edges comes from a tile, everything
 * else stays bilinear, as do images under 20 x 20, layouts that are not a
 * Bayer quartet and tiles whose worker got no scratch memory. Output is
 * never negative. image must be the RAW's size ("rcd demosaic wants %ux%u,
 * got %ux%u" otherwise). */
int st_demosaic_rcd(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image);

// ---- AMaZE ----

#define AMAZE_TILE 160    /* tile side, sites */
#define AMAZE_BORDER 16   /* sites of a tile's rim that it does not write */
#define AMAZE_STEP 128    /* AMAZE_TILE - 2 * AMAZE_BORDER: tile origin spacing */
#define AMAZE_MIN_SIDE 40 /* smaller images stay bilinear */

/* What the tile worker reads and writes. Tile t lies in tile row
 * t / tile_columns and column t % tile_columns, its corner 16 sites up and
 * left of (128 * row, 128 * column). */
struct AMAZE_TILES {
    const float *plane;  /* sensor plane, read-only */
    float *rgb;          /* output pixels; tiles write disjoint interiors */
    int32_t width;       /* image's */
    int32_t height;
    int32_t tile_columns; /* (width + 143) / 128 */
    int32_t pattern[4];  /* 2x2 channel pattern (a Bayer quartet) */
    float ceiling;       /* clip ceiling: the plane divided by it lies in 0..1 */
    const RAW_IMAGE *raw; /* for the bilinear result of tiles without scratch */
};

/* AMaZE over overlapping tiles on the parallel loop (grain 4 tiles), after
 * a bilinear pass over the whole image; the image's borders are filled by
 * reflection, so every pixel comes from a tile. Images under 40 x 40,
 * layouts that are not a Bayer quartet and tiles whose worker got no
 * scratch memory stay bilinear. Output lies in 0..ceiling (a NaN becomes
 * half the ceiling). image must be the RAW's size ("amaze demosaic wants
 * %ux%u, got %ux%u" otherwise). */
int st_demosaic_amaze(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image);
/* The parallel-loop worker: tiles [first, end) of the AMAZE_TILES in user.
 * Allocates one 64-byte-aligned scratch block for the call and frees it. */
void amaze_tiles(uint64_t first, uint64_t end, void *user);
/* Test hook: the next count scratch allocations of amaze_tiles fail. */
void _st_demosaic_amaze_fail_scratch(int count);

#endif
