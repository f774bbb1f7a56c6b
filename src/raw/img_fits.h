/* img_fits: FITS files as the program reads and writes them: the primary
 * header and data unit only (extensions are neither read nor written), grey
 * or three-plane colour images and one-plane files, Bayer mosaics read into
 * a RAW_IMAGE, a stack result written as three float planes and a
 * calibration master as one float plane with the stacker's own cards.
 *
 * Every function may run on any thread; none keeps state. Each one closes
 * its file and frees what it allocated on every path. A writer writes a new
 * temporary file beside its target and renames it over the target once it
 * is whole and on the disk, so a link at the target is replaced and never
 * written through; one that fails removes its temporary file and leaves the
 * target as it was, and one that runs out of memory makes no file.
 * Result codes are img_open's (IMG_OK .. IMG_ERR_MEMORY, img_open.h). */
#ifndef IMG_FITS_H
#define IMG_FITS_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct PIPE_IMAGE;
struct RAW_IMAGE;

#define FITS_BLOCK 2880     /* bytes of one header or data block */
#define FITS_CARD 80        /* bytes of one header card */
#define FITS_MAX_BLOCKS 1000 /* a header longer than this has no END */

// ---- records ----

/* What the header reader keeps. */
struct FITS_HEADER {
    int32_t bitpix;       /* 8, 16, 32, -32 or -64 */
    int32_t naxis;        /* 2 or 3 */
    int32_t naxis1;       /* width, 1..65536 */
    int32_t naxis2;       /* height, 1..65536 */
    int32_t naxis3;       /* planes, 1 or 3 (1 when NAXIS is 2) */
    double bzero;         /* physical = stored x bscale + bzero; 0 when absent */
    double bscale;        /* 1 when absent */
    int32_t top_down;     /* 1 when ROWORDER is TOP-DOWN: first stored row is the top */
    uint32_t data_offset; /* bytes of header blocks before the data */
};

/* One plane opened by the one-plane readers; the caller's record, freed
 * with img_fits_plane_free. */
struct FITS_PLANE {
    uint32_t width;    /* NAXIS1 */
    uint32_t height;   /* NAXIS2 */
    float *v;          /* owned: width x height physical values, row 0 the top; NULL
                          when only the header was opened */
    uint32_t bottom_up; /* 1 when the file stored the bottom row first */
    char *cards;       /* owned: every header block as read, END included, 80 bytes a
                          card, not NUL-terminated */
    size_t card_count; /* cards up to and including END */
};

/* Optional facts written into a stack result's header. */
struct FITS_META {
    double exposure;      /* seconds of one frame; written when > 0 */
    int64_t date_obs;     /* capture time, seconds since 1970 UTC; written when non-zero */
    char camera_name[64]; /* written when not empty */
    int32_t stack_count;  /* frames stacked; written when > 0 */
};

// ---- reading ----

/* Reads the header of an open file from its current start (block by
 * block). cards and card_count may be NULL; when given, the header blocks
 * are kept in a new buffer the caller frees (also on failure when it is not
 * NULL). A result code. */
int read_header_cards(FILE *file, FITS_HEADER *header, char **cards, size_t *card_count);
/* A grey or RGB image, normalised to about 0..1; NULL with the code in
 * *code (may be NULL) on failure. The declared data size is checked against
 * the file before anything is allocated. */
PIPE_IMAGE *img_fits_read(const char *path, int *code);
/* NAXIS1 and NAXIS2 from the header alone; either out-pointer may be NULL. */
int img_fits_size(const char *path, int *width, int *height);
/* The header cards of a one-plane file (v stays NULL); a file of several
 * planes is refused ("%s: %ld planes, one was expected"). */
int img_fits_read_header(const char *path, FITS_PLANE *plane);
/* A one-plane file with its physical values (BSCALE, BZERO applied). */
int img_fits_read_plane(const char *path, FITS_PLANE *plane);
/* A one-plane file of 16-bit samples with BSCALE 1 and a whole BZERO read
 * straight into counts: the physical values clamped to 0..65535, row 0 the
 * top, in a new array in *counts (the caller frees it), with the plane's
 * header in plane (v stays NULL). A file holding other data is not read:
 * IMG_OK with *counts NULL and the header in plane, for img_fits_read_plane.
 * Gives the same counts as rounding img_fits_read_plane's values. */
int img_fits_read_counts(const char *path, FITS_PLANE *plane, uint16_t **counts);
/* Frees v and cards and zeroes the record; NULL does nothing. */
void img_fits_plane_free(FITS_PLANE *plane);
/* 1 when a value card with keyword (1..8 characters) exists, its value
 * text copied into value (bounded by size); else 0 with value emptied. */
int img_fits_card_find(const FITS_PLANE *plane, const char *keyword, char *value, size_t size);

// ---- Bayer mosaics ----

/* 1 when the file is a one-plane FITS file with a BAYERPAT card naming
 * RGGB, GRBG, GBRG or BGGR (any case); 0 otherwise. */
int img_fits_is_mosaic(const char *path);
/* The mosaic as a RAW_IMAGE with its sensor plane as 16-bit counts and the
 * pattern's phase; NULL with the code in *code (may be NULL) on failure.
 * The caller frees the record (raw_image_free). */
RAW_IMAGE *img_fits_read_mosaic(const char *path, int *code);

// ---- writing ----

/* A three-plane 32-bit float file, bottom row first; meta may be NULL. */
int img_fits_write(const PIPE_IMAGE *image, const char *path, const FITS_META *meta);
/* A one-plane 32-bit float file, top row first, with the caller's cards
 * (80 characters each at most, NULL entries skipped) added to its header. */
int img_fits_write_plane(const float *plane, uint32_t width, uint32_t height, const char *path,
                         const char *const *cards, size_t card_count);
/* One number card: keyword, value (10 significant digits) and comment
 * (may be NULL or empty), cut to 80 characters. */
void img_fits_card_number(char card[81], const char *keyword, double value, const char *comment);
/* One string card: the value cut to 60 characters with control characters,
 * characters above '~' and quotes made spaces, padded to 8 inside quotes. */
void img_fits_card_string(char card[81], const char *keyword, const char *value, const char *comment);

#endif
