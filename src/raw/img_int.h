/* img_int: what the readers of pictures that are not camera RAW files share
 * (img_*.cpp and raw_preview.cpp); not for other modules.
 *
 * A small picture of a large one costs memory in proportion to the small
 * one: the readers hand their rows, as they decode them, to a streaming
 * reduction (IMG_SHRINK) that keeps only the sums of its result, and never
 * hold the whole picture. Every reader checks the size its header declares
 * (img_size_allowed) before it allocates anything for the pixels.
 *
 * Pure functions of their arguments and the files they read: any thread. */
#ifndef IMG_INT_H
#define IMG_INT_H

#include <allegro5/allegro.h>
#include <cstddef>
#include <cstdint>

#include "raw/img_kind.h"

struct PIPE_IMAGE;

// ---- the size check (img_size.cpp) ----

/* IMG_OK when a picture of width x height whose file holds file_bytes
 * (least_bytes at the least for a complete one; 0 when nothing is known)
 * may be decoded; else IMG_ERR_DAMAGED (no pixels, or too few bytes) or
 * IMG_ERR_TOO_LARGE (above IMG_MAX_PIXELS), the reason in words in why
 * (when given) and logged as "<name>: <reason>". */
int img_size_allowed(const char *name, uint64_t width, uint64_t height, uint64_t file_bytes, uint64_t least_bytes,
                     char *why, size_t why_size);
/* IMG_OK when the picture at path of that kind may be handed whole to
 * Allegro's loader (a BMP, TGA or PCX of a layout the
 * program's readers leave to it): at most IMG_ALLEGRO_PIXELS, whose
 * bitmap costs 4 bytes a pixel before a row is read. Else the header's
 * failure, or IMG_ERR_TOO_LARGE with the reason in words in why (when
 * given), logged as "<path>: <reason>". */
int img_allegro_allowed(const char *path, IMG_KIND kind, char *why, size_t why_size);
/* IMG_OK when a reader that holds a whole row at a time may read rows of
 * width pixels; else IMG_ERR_TOO_LARGE (above IMG_MAX_ROW_PIXELS), the
 * reason in words in why (when given) and logged as "<name>: <reason>". */
int img_row_allowed(const char *name, uint64_t width, char *why, size_t why_size);
/* The least bytes of a complete Huffman-coded JPEG of that size. */
uint64_t img_jpeg_least_bytes(uint64_t width, uint64_t height);
/* The least bytes of a complete PNG of that size, depth and colour type. */
uint64_t img_png_least_bytes(uint64_t width, uint64_t height, unsigned bit_depth, unsigned colour_type);

// ---- orientation walkers (img_orient.cpp) ----

/* The EXIF Orientation (1..8; 0 for none, a value outside it, or bytes
 * that are not such a file) found in the first length bytes read of a
 * JPEG (its APP1 segment), a PNG (its eXIf chunk) or a WebP (its EXIF
 * chunk), or in an EXIF payload itself (a TIFF structure, after
 * "Exif\0\0" or not). Every step of a walk lies within the length given:
 * not one byte past it is read, whatever the bytes say. */
int img_orientation_jpeg(const unsigned char *data, size_t length);
int img_orientation_png(const unsigned char *data, size_t length);
int img_orientation_webp(const unsigned char *data, size_t length);
int img_orientation_exif(const unsigned char *data, size_t length);

// ---- plans and the streaming reduction (img_shrink.cpp) ----

/* How a picture is brought down: result pixel (x, y) is the mean of the
 * whole pixels x * fx .. (x + 1) * fx - 1 of rows y * fy .. (y + 1) * fy -
 * 1. The blocks lie inside the picture (out_w * fx <= width, and the same
 * down); pixels past the last block are left out. */
struct IMG_PLAN {
    uint32_t width, height; /* the whole picture */
    uint32_t fx, fy;        /* whole pixels a result pixel spans across and down, 1 or more */
    uint32_t out_w, out_h;  /* the result */
};

/* The plan whose result is raw_thumb_reduce's for edge: its passes of at
 * most 64 taken as one, with the blocks they take (a side a pass brings
 * to one pixel keeps the pixels of the passes before). */
void img_plan_thumb(uint32_t width, uint32_t height, uint32_t edge, IMG_PLAN *plan);
/* The plan of pipe_image_reduce for edge x edge while its factor is at
 * most 64; beyond, the smallest factor that brings both sides to edge; a
 * side shorter than the factor gives one pixel of all it has
 * (pipe_image_reduce would keep the whole picture). */
void img_plan_image(uint32_t width, uint32_t height, uint32_t edge, IMG_PLAN *plan);

/* One side of an area reduction: result pixel o takes count[o] decoded
 * pixels from first[o], with weight[o * stride + k] units of overlap each
 * (a decoded pixel is 8 units) that sum to sum[o]. Where every result
 * pixel is whole decoded pixels, the arrays are NULL: pixel o takes unit
 * pixels from o * unit, each of 8 units. */
struct IMG_AXIS {
    uint32_t *first;
    uint32_t *count;
    uint64_t *sum;
    uint8_t *weight;
    size_t stride;
    uint64_t unit; /* decoded pixels a result pixel takes, when the arrays are NULL */
};

/* A reduction by a plan of a picture decoded at n / 8 of its size (n of
 * 1..8; 8 the whole pixels). Rows that come in order (a JPEG's, a TIFF's,
 * a plain PNG's) are summed into the two result rows they can reach (one,
 * for whole pixels), and each result row goes to the output as soon as
 * its last decoded row is in: the reduction holds at most two rows of
 * sums. Pixels that come scattered (an
 * interlaced PNG's passes, whole pixels only) are summed in place over the
 * whole result. */
struct IMG_SHRINK {
    IMG_PLAN plan;
    int n;             /* decoded at n / 8 */
    int linear;        /* 1: R, G, B floats in and out; 0: R, G, B, A bytes */
    int channels;      /* 3 or 4 */
    int scatter;       /* 1: pixels come scattered */
    uint64_t span_x;   /* units of a result pixel across: fx * n */
    uint64_t span_y;   /* and down: fy * n */
    uint32_t dw, dh;   /* the decoded size, the picture's at n / 8 rounded up */
    IMG_AXIS x;        /* the columns' weights */
    uint8_t *out;      /* bytes: the result, out_h rows pitch apart */
    ptrdiff_t pitch;
    float *fout;       /* linear: the result, packed */
    int slots;         /* result rows summed at once: 1 when a decoded row reaches one, else 2 */
    int direct;        /* 1: linear rows of at most 8 whole decoded rows, summed in the output itself */
    int64_t open_ox;   /* direct: the result column the last piece of a row left open (-1 none) */
    double open[3];    /* its sums so far */
    int64_t held[2];   /* the result rows being summed (-1 none), row o in slot o % slots */
    uint64_t *isum[2]; /* their sums, out_w * 4 each (bytes) */
    double *fsum[2];   /* or out_w * 3 (linear) */
    uint64_t *icol;    /* one decoded row's column sums */
    double *fcol;
    uint32_t *iscatter; /* scattered bytes: out_w * out_h * 4 sums */
};

/* Starts a reduction into out: for bytes, out_h rows of out_w pixels of 4
 * bytes pitch apart; for linear, out_w * out_h * 3 floats. 0, or -1 without
 * memory or for a plan it cannot take (s then holds nothing to free). */
int img_shrink_begin(IMG_SHRINK *s, const IMG_PLAN *plan, int n, int linear, int scatter, void *out,
                     ptrdiff_t pitch);
/* Decoded row y (dw pixels of 4 bytes, or of 3 floats), rows in order. */
void img_shrink_row_bytes(IMG_SHRINK *s, uint32_t y, const uint8_t *rgba);
void img_shrink_row_linear(IMG_SHRINK *s, uint32_t y, const float *rgb);
/* count decoded pixels of row y from x0 on (3 floats each): a row handed
 * over in pieces, left to right, each beginning where the last ended, so
 * that no reader holds a whole row of a picture of any width; the row
 * counts once its last pixel is in. */
void img_shrink_piece_linear(IMG_SHRINK *s, uint32_t y, uint32_t x0, uint32_t count, const float *rgb);
/* Whole pixels of row y at x0, x0 + step, ... of a whole row (scattered
 * reductions, n = 8). */
void img_shrink_pixels_bytes(IMG_SHRINK *s, uint32_t y, uint32_t x0, uint32_t step, const uint8_t *rgba);
void img_shrink_pixels_linear(IMG_SHRINK *s, uint32_t y, uint32_t x0, uint32_t step, const float *rgb);
/* Completes the output: each pixel the mean of its block (bytes rounded
 * down); result rows no decoded row reached stay as they were. */
void img_shrink_end(IMG_SHRINK *s);
void img_shrink_free(IMG_SHRINK *s);

/* A new memory bitmap in the byte order R, G, B, A, or NULL. */
ALLEGRO_BITMAP *img_memory_bitmap(int width, int height);
/* A new memory bitmap of width x height pixels of bytes R, G, B, A packed
 * in rows, or NULL. */
ALLEGRO_BITMAP *img_bytes_bitmap(const uint8_t *rgba, uint32_t width, uint32_t height);

// ---- JPEG (img_jpeg.cpp) ----

/* A thumbnail of the JPEG in data (size bytes; name for messages) whose
 * size is raw_thumb_reduce's for edge: decoded at the fraction of its size
 * that suits the edge, the rows reduced as they come. NULL with an IMG_
 * code in *code and the reason in why when it is damaged, too large, of
 * colours this program does not read, or memory runs out. */
ALLEGRO_BITMAP *img_jpeg_thumb(const char *name, const uint8_t *data, size_t size, int edge, int *code, char *why,
                               size_t why_size);
/* The same from a file. */
ALLEGRO_BITMAP *img_jpeg_thumb_file(const char *path, int edge, int *code, char *why, size_t why_size);
/* The JPEG in linear light (sRGB primaries, no profile applied) brought
 * down by img_plan_image for edge; the whole picture's size in *width and
 * *height. NULL with the code and reason as above. */
PIPE_IMAGE *img_jpeg_reduced(const char *path, uint32_t edge, uint32_t *width, uint32_t *height, int *code, char *why,
                             size_t why_size);
/* The whole JPEG in linear light; NULL with the code and reason. */
PIPE_IMAGE *img_jpeg_read(const char *path, int *code, char *why, size_t why_size);

// ---- PNG (img_png.cpp) ----

/* A thumbnail of the PNG at path as raw_thumb_reduce would make of
 * Allegro's whole load (alpha multiplied in, 16-bit samples cut to their
 * high byte), read row by row. NULL with an IMG_ code and the reason. */
ALLEGRO_BITMAP *img_png_thumb(const char *path, int edge, int *code, char *why, size_t why_size);
/* The PNG in linear light brought down by img_plan_image for edge, from
 * the same bytes; the whole size in *width and *height. */
PIPE_IMAGE *img_png_reduced(const char *path, uint32_t edge, uint32_t *width, uint32_t *height, int *code, char *why,
                            size_t why_size);

// ---- WebP (img_webp.cpp) ----

/* A thumbnail of the WebP at path whose size is raw_thumb_reduce's for
 * edge, decoded straight to it (colours multiplied by alpha). NULL with an
 * IMG_ code and the reason: IMG_ERR_LAYOUT, in words, for an animation,
 * which this program does not read. */
ALLEGRO_BITMAP *img_webp_thumb(const char *path, int edge, int *code, char *why, size_t why_size);
/* The whole still WebP at path in linear light (sRGB primaries, no
 * profile applied), its colours multiplied by alpha as Allegro's loader
 * gives them. NULL with an IMG_ code and the reason: IMG_ERR_LAYOUT, in
 * words, for an animation. */
PIPE_IMAGE *img_webp_read(const char *path, int *code, char *why, size_t why_size);
/* The still WebP in linear light decoded straight to img_plan_image's
 * size for edge (libwebp's scaler averaging the pixels under each result
 * pixel); the whole size in *width and *height. IMG_ERR_LAYOUT for an
 * animation, as above. */
PIPE_IMAGE *img_webp_reduced(const char *path, uint32_t edge, uint32_t *width, uint32_t *height, int *code, char *why,
                             size_t why_size);

// ---- BMP, TGA and PCX (img_rows.cpp) ----

/* A thumbnail of the BMP, TGA or PCX (kind) at path as raw_thumb_reduce
 * would make of Allegro's whole load (colours multiplied by alpha), read
 * row by row. NULL with an IMG_ code and the reason: IMG_ERR_KIND, without
 * words, for a layout this reader leaves to Allegro's loader. */
ALLEGRO_BITMAP *img_rows_thumb(const char *path, IMG_KIND kind, int edge, int *code, char *why, size_t why_size);
/* The same picture in linear light: whole for edge 0, else brought down by
 * img_plan_image for edge; the whole size in *width and *height (either
 * may be NULL). NULL with the code and the reason as above. */
PIPE_IMAGE *img_rows_read(const char *path, IMG_KIND kind, uint32_t edge, uint32_t *width, uint32_t *height, int *code,
                          char *why, size_t why_size);

#endif
