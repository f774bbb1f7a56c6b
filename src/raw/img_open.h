/* img_open: opening every photograph that is not a camera RAW file (TIFF
 * through the program's own strip reader, FITS through the FITS reader,
 * JPEG through the program's own JPEG decoder, PNG through libpng row by
 * row, a still WebP through libwebp, BMP, TGA and PCX through the
 * program's own row reader, an animated WebP and the layouts the row
 * reader leaves through Allegro's image loader, each once its header is
 * checked) into
 * the same pair the RAW path gives: a RAW_IMAGE without a sensor plane and
 * a base PIPE_IMAGE of linear light with sRGB primaries; an ICC profile
 * embedded in the file is honoured through Little CMS. Also the openers
 * that give any photograph (RAW too) with its base image ready to show.
 *
 * Every open may run on any thread at the same time as others. The only
 * module state is the embedded-profile intent and black-point flag, plain
 * values written by the UI thread; an open that races a change uses either
 * setting. Nothing here ever writes the photograph. */
#ifndef IMG_OPEN_H
#define IMG_OPEN_H

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "raw/img_kind.h"

struct ALLEGRO_BITMAP;
struct PIPE_IMAGE;
struct RAW_IMAGE;

// ---- result codes (texts: img_open_strerror) ----
#define IMG_OK 0          /* "no error" */
#define IMG_ERR_ARGS 1    /* "bad arguments" */
#define IMG_ERR_READ 2    /* "the file could not be read" */
#define IMG_ERR_KIND 3    /* "not a picture this program opens" */
#define IMG_ERR_LAYOUT 4  /* "that kind of file is not supported yet" */
#define IMG_ERR_MEMORY 5  /* "out of memory" */
#define IMG_ERR_TOO_LARGE 6 /* "the picture is larger than this program opens" */
#define IMG_ERR_DAMAGED 7   /* "the file is damaged or incomplete" */

/* The largest picture opened, 2^29 pixels (537 megapixels): more than any
 * camera's multi-shot mode makes (400), and the most a PIPE_IMAGE holds. */
#define IMG_MAX_PIXELS (1ull << 29)
/* The widest picture read where a reader must hold a whole row at once
 * (libpng reads a PNG's rows whole; a TIFF's floating-point predictor
 * spreads each row's bytes over the whole row): a row of a million pixels
 * costs at most 32 MB. Other readers take rows in pieces of a size that
 * does not grow with the picture. */
#define IMG_MAX_ROW_PIXELS 1000000ull
/* The most pixels of a picture the develop view opens whole (24
 * megapixels, 288 MB as floats, a common camera's), and the most a larger
 * JPEG, PNG or TIFF keeps when it comes brought down for the view (8
 * megapixels: more than a 4K screen shows, as a RAW's half size). */
#define IMG_VIEW_PIXELS 24000000ull
#define IMG_VIEW_BASE 8000000ull
/* The longest side of a picture the develop view opens whole, and of the
 * base it opens a longer one from: what a display's bitmap holds on most
 * drivers. A longer shown picture stays a memory bitmap, which is drawn
 * slowly, and past a few tens of thousands of pixels wrongly (a row of
 * eight million pixels drew black), and costs the loupe's renders
 * hundreds of megabytes for a picture a pixel high. */
#define IMG_VIEW_SIDE 16384u
/* The most pixels of a picture handed whole to Allegro's loader, which
 * allocates its bitmap (4 bytes a pixel) before it reads a row and does
 * not survive an allocation that fails: the develop view's whole
 * picture. */
#define IMG_ALLEGRO_PIXELS IMG_VIEW_PIXELS

// ---- opening ----

/* Opens a non-RAW photograph. On success the new record (developed 1, or 0
 * for FITS; bayer NULL; identity rgb_cam; names and shooting facts from the
 * file's metadata when readable), the new base image in *image (the caller
 * frees both) and 0 in *code. On failure NULL, *image untouched, the code
 * in *code (never 0). code may be NULL. Any thread. */
RAW_IMAGE *img_open(const char *path, PIPE_IMAGE **image, int *code);
/* img_open with the reason of a failure in words in why (emptied first;
 * at most why_size bytes), more precise than the code's text where the
 * reader knows more: "the picture is 4225 megapixels, more than this
 * program opens". */
RAW_IMAGE *img_open_why(const char *path, PIPE_IMAGE **image, int *code, char *why, size_t why_size);
/* A JPEG, PNG or TIFF as img_open gives it (the same record, the embedded
 * profile honoured) with its base brought down to fit edge x edge as
 * pipe_image_reduce would bring the whole picture (by the smallest factor
 * that fits, a side shorter than it giving one pixel), read row by row
 * into the reduction so that it costs memory for the small picture only
 * (a JPEG decoded at a fraction of its size: each pixel near its block's
 * mean, not equal to it). NULL with the code in *code and the reason in
 * why (as img_open_why): IMG_ERR_KIND for a kind not read this way, which
 * img_open then opens whole (why empty), or for a file of another kind
 * under the name (why says so: "not a PNG picture"); any other code is
 * the file's refusal. Any thread. */
RAW_IMAGE *img_open_reduced(const char *path, unsigned edge, PIPE_IMAGE **image, int *code, char *why,
                            size_t why_size);
/* img_open_reduced for a JPEG only; NULL for any other kind or a refusal. */
RAW_IMAGE *img_open_jpeg_reduced(const char *path, unsigned edge, PIPE_IMAGE **image);
/* Allegro's image loader on the file at path (chosen by content, else by
 * extension, as al_load_bitmap_flags chooses), with the flags given; the
 * file is opened by q_file_open_regular, so NULL for a file that is
 * missing, not a regular file or not a picture Allegro reads. Any thread
 * that may load bitmaps. */
ALLEGRO_BITMAP *img_load_bitmap(const char *path, int flags);
/* A JPEG, PNG, WebP, BMP, TGA or PCX picture (told by its first bytes)
 * as Allegro's loader gives it (bytes R, G, B, A, the colours multiplied by
 * alpha; no profile applied, not turned), brought down as a thumbnail is
 * to fit edge x edge and at most pixels, read by the thumbnails' own
 * readers: a new memory bitmap. NULL with an IMG_ code in *code and the
 * reason in words in why (emptied first) when the file is not such a
 * picture, is refused by its reader (too large, damaged) or memory runs
 * out. Any thread. */
ALLEGRO_BITMAP *img_picture_small(const char *path, int edge, uint64_t pixels, int *code, char *why,
                                  size_t why_size);
/* A PNG read whole through libpng, as Allegro's loader gives it (bytes R,
 * G, B, A, 16-bit samples cut to their high byte, the colours multiplied
 * by alpha), into a new memory bitmap made by pipe_bitmap_new (format
 * ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE) that the caller frees. A picture with
 * a side longer than edge is refused from its header (IMG_ERR_TOO_LARGE)
 * before anything is allocated for its pixels; a damaged one is
 * IMG_ERR_DAMAGED, memory running out IMG_ERR_MEMORY; the reason in words
 * in why (emptied first). Every way out frees all the read took. Logs
 * nothing of the file (the thumbnail cache reads its entries this way);
 * a bitmap that cannot be made is logged by pipe_bitmap_new. Any
 * thread. */
ALLEGRO_BITMAP *img_png_whole(const char *path, int edge, int *code, char *why, size_t why_size);
/* Text of a result code; "unknown error" outside 0..7. Static text. */
const char *img_open_strerror(int code);
/* Rendering intent (0..3, Little CMS numbering; anything else stored as 0)
 * and black point compensation (non-zero stored as 1) for embedded
 * profiles from now on. UI thread. */
void img_open_set_intent(int intent, int black_point_compensation);
/* Test hook: the intent and flag stored by img_open_set_intent; either
 * pointer may be NULL. */
void _img_open_intent(int *intent, int *black_point_compensation);
/* Pixel size of a non-RAW image from its header, without decoding it: a
 * result code, the size in *width and *height (either may be NULL). */
int img_open_size(const char *path, int *width, int *height);

// ---- declared sizes ----

/* What a picture's header declares, and the least bytes a complete file
 * of that picture holds (0: the kind gives no such bound, or its reader
 * checks its data itself). */
struct IMG_DECLARED {
    uint32_t width;       /* pixels */
    uint32_t height;      /* pixels */
    uint64_t file_bytes;  /* the file's length */
    uint64_t least_bytes; /* 0 when no bound is known */
    uint32_t whole_rows;  /* 1: its reader holds a whole row at a time (IMG_MAX_ROW_PIXELS holds) */
};
/* Reads the header of a non-RAW picture of that kind: IMG_OK, or
 * IMG_ERR_READ when the file cannot be read or holds no such header (a
 * TIFF's or FITS file's own reader's code for theirs). */
int img_declared(const char *path, IMG_KIND kind, IMG_DECLARED *declared);
/* IMG_ERR_KIND, with "not a PNG picture" (the kind's name) in why (when
 * given) and logged under the path, when the regular file at path does
 * not start as a picture of the kind does (its signature; a TGA's image
 * type), so that a text named .png is no damaged PNG; else IMG_OK, also
 * for an empty file or one that cannot be opened, whose reasons are their
 * own. Reads the file's first bytes. Any thread. */
int img_refuse_other_kind(const char *path, IMG_KIND kind, char *why, size_t why_size);
/* The check every reader makes before it allocates: IMG_OK with the size
 * in *width and *height (either may be NULL), or the header's failure, or
 * the refusal of a picture above IMG_MAX_PIXELS, or wider than
 * IMG_MAX_ROW_PIXELS where its reader holds whole rows (IMG_ERR_TOO_LARGE),
 * or of a file too short for the picture it declares (IMG_ERR_DAMAGED),
 * or of a file of another kind under its name (IMG_ERR_KIND, as
 * img_refuse_other_kind), said in why (emptied first) and logged under
 * the path. */
int img_check_size(const char *path, IMG_KIND kind, uint32_t *width, uint32_t *height, char *why, size_t why_size);
/* Converts image in place from the ICC profile embedded in the file at path,
 * if any, into linear light with sRGB primaries. The pixels are taken as
 * sRGB-decoded values (8- and 16-bit readers): they are encoded back to the
 * file's own values, clamped to 0..1, before the transform. A profile that
 * is not RGB, or that is sRGB in fact (its primaries, white and curve,
 * whatever its description says), leaves the image alone. */
void apply_embedded_profile(const char *path, PIPE_IMAGE *image);
/* 1 when the file at path carries a profile apply_embedded_profile
 * converts from (an RGB profile that is not sRGB in fact), else 0. */
int img_profile_converts(const char *path);
/* The same for a small picture of the file (a thumbnail: bytes R, G, B, A
 * of the file's own encoded values): converted in place into sRGB as the
 * develop view and export show the picture (the module's intent, values
 * encoded back for the screen), alpha kept. 1 when it was converted, 0
 * when the file has no profile that needs it (or the bitmap cannot be
 * locked). Any thread that may lock the bitmap. */
int img_apply_embedded_profile_bitmap(const char *path, ALLEGRO_BITMAP *bitmap);
/* The same for pixels that were taken from the file as they are (32-bit
 * float samples, never decoded): they go through the transform unclamped,
 * so values above 1 keep their range. */
void img_apply_embedded_profile_raw_values(const char *path, PIPE_IMAGE *image);

// ---- orientation ----

/* The decoder's flip code of an EXIF Orientation value: 1 gives 0 (as
 * stored), 2 gives 1 (mirrored left to right), 3 gives 3 (a half turn), 4
 * gives 2 (mirrored top to bottom), 5 gives 4 (transposed), 6 gives 6 (a
 * quarter turn clockwise), 7 gives 7 (the other diagonal), 8 gives 5 (a
 * quarter turn counter-clockwise); anything else 0. */
int img_flip_of_orientation(int orientation);
/* 1 when a flip code turns the picture a quarter (width and height swap
 * places): 4, 5, 6 and 7. */
int img_flip_swaps_sides(int flip);
/* The flip code of a JPEG, PNG, WebP or TIFF photograph's own Orientation
 * tag (the EXIF block before the picture data; a TIFF's first directory);
 * 0 for the other kinds, a file without the tag or with a value outside
 * 1..8, and a file that is not a regular file or cannot be read. Reads
 * only the file's start. Any thread. */
int img_orientation_flip(const char *path);

// ---- preview and binned opening ----

/* Any photograph with its base image: RAW files (and files whose extension
 * the table does not know) at half size through the RAW decoder, every
 * other kind at full size through img_open. On success the record and the
 * base in *image (the caller owns both). On failure NULL, *image untouched
 * and, when error and error_size are given, a message ready for the user
 * ("<file name>: <reason>", the name cut to 180 characters, the reason as
 * img_failure_reason words it); error is emptied first whenever it is given with a non-zero size. Any thread. */
RAW_IMAGE *img_open_preview(const char *path, PIPE_IMAGE **image, char *error, size_t error_size);
/* The develop view's opening: img_open_preview, except that a JPEG, PNG,
 * TIFF, still WebP, BMP, TGA or PCX of more than IMG_VIEW_PIXELS, or with
 * a side longer than IMG_VIEW_SIDE, comes read straight to a base brought
 * down by the smallest whole factor that leaves it at most IMG_VIEW_BASE
 * pixels and IMG_VIEW_SIDE a side, as a RAW comes at half size (the record
 * keeps the picture's size: the view reads the whole picture only when it
 * is zoomed past the base). Any thread. */
RAW_IMAGE *img_open_view(const char *path, PIPE_IMAGE **image, char *error, size_t error_size);
/* Why the photograph at path could not be opened, in the words the user
 * sees: "the file does not exist" when nothing stands there, "a folder,
 * not a photograph" (likewise "a named pipe", "a socket" and "a device")
 * when something other than a file stands there, "permission denied" when the
 * file may not be read, "the file is
 * empty" when it holds no bytes, "the file is damaged or incomplete" when
 * read_failed (the reader could not read it) and yet the file is there, is
 * a regular file and may be read; else reason, the reader's own text. Any
 * thread. */
const char *img_failure_reason(const char *path, int read_failed, const char *reason);

/* What a file's first bytes say it is, for the words of a refusal. */
#define IMG_CONTENT_UNKNOWN 0  /* nothing told: it may be a RAW the decoder does not know */
#define IMG_CONTENT_TEXT 1     /* text: no NUL, no control characters, UTF-8 */
#define IMG_CONTENT_HEIC 2     /* a HEIF still picture ('ftyp' brand heic, mif1, ...) */
#define IMG_CONTENT_AVIF 3     /* an AVIF still picture ('ftyp' brand avif or avis) */
#define IMG_CONTENT_GIF 4      /* "GIF87a" or "GIF89a" */
#define IMG_CONTENT_FLASHPIX 5 /* an OLE compound file named .fpx */
#define IMG_CONTENT_CASIO 6    /* a file named .cam that is no text: a Casio QV camera's picture */
/* The content of the regular file at path by its first 512 bytes
 * (IMG_CONTENT_*); IMG_CONTENT_UNKNOWN for NULL, a file that cannot be
 * read or is no regular file. Any thread. */
int img_sniff_content(const char *path);
/* The name of a content ("HEIC", "GIF", "FlashPix", "Casio QV .cam", ...), "" for
 * IMG_CONTENT_UNKNOWN. Static text. */
const char *img_content_name(int content);
/* The words for a RAW decoder's failure code on path, into error (size
 * bytes, emptied first): a picture of a kind this program does not read
 * says so ("IMG_8563.HEIC: HEIC pictures are not read by this program"); a
 * text, or a file the kind table does not know that the decoder turned
 * down, is no picture this program opens ("notes.txt is not a picture this
 * program opens"); anything else "<file name>: <reason>" as
 * img_failure_reason words it, so that only a file that may be a RAW keeps
 * the advice of raw_open_strerror. The name is cut to 180 characters. Any
 * thread. */
void img_raw_failure(const char *path, int code, char *error, size_t size);
/* The same with a binned base whose long edge fits target for RAW files;
 * other kinds come at full size as from img_open_preview. target 0: NULL
 * without a message. */
RAW_IMAGE *img_open_binned(const char *path, unsigned target, PIPE_IMAGE **image, char *error,
                           size_t error_size);

// ---- TIFF strip reader ----

/* What the strip reader keeps of a TIFF's first directory, with the value
 * that holds when the tag is absent. */
struct TIFF_INFO {
    uint32_t width;             /* 256 ImageWidth: pixels per row; 0 */
    uint32_t height;            /* 257 ImageLength: rows; 0 */
    uint32_t bits_per_sample;   /* 258 BitsPerSample, first value; 8 */
    uint32_t sample_format;     /* 339 SampleFormat: 1 unsigned, 3 IEEE float; 1 */
    uint32_t samples_per_pixel; /* 277; 1 */
    uint32_t compression;       /* 259: 1 none, 5 LZW, 8/32946 Deflate, 32773 PackBits; 1 */
    uint32_t predictor;         /* 317: 1 none, 2 horizontal, 3 floating point; 1 */
    uint32_t photometric;       /* 262: 0 grey (white is zero), 1 grey, 2 RGB, 3 palette; others are
                                   refused; 1, or 2 for 3 samples or more when the tag is absent */
    uint32_t rows_per_strip;    /* 278; 0xFFFFFFFF: no limit */
    uint32_t *strip_offset;     /* 273: owned, file offset of each strip read */
    uint32_t strip_count;       /* values of 273 kept: at most the strips the picture reads */
    uint32_t *strip_bytes;      /* 279: owned, compressed size of each strip read */
    uint32_t strip_bytes_count; /* values of 279 kept, as many at most */
    uint32_t planar;            /* 1 when 284 PlanarConfiguration is 2 */
    uint32_t tiled;             /* 1 when 322 TileWidth or 324 TileOffsets is there: refused in words */
    uint32_t orientation;       /* 274 Orientation, EXIF's 1..8 (any other value read as 1); 1 */
    uint16_t *colour_map;       /* 320 ColorMap: owned, every red, then every green, then every blue,
                                   0..65535; NULL when absent or not inside the file */
    uint32_t colour_map_count;  /* values of 320 */
};

/* Reads the header and the first directory of an open TIFF. 0, 2 read or
 * seek failure, 3 not a usable TIFF (no width, height or strips; a tiled
 * one is read with its tiles left out, for its reader to refuse), 5 out
 * of memory, 7 (IMG_ERR_DAMAGED) strip tables claiming more strips than
 * the file can hold (each takes its table values and a byte of data).
 * info's arrays belong to the caller afterwards, also on failure
 * (tiff_info_free). Only the values of the strips the picture reads (its
 * height over its rows per strip) are kept, read a block at a time; a
 * strip array whose declared values do not all lie inside the file is
 * not read. */
int tiff_read_directory(FILE *file, TIFF_INFO *info, int *little_endian);
/* The same without the strip tables: the arrays stay NULL and the counts
 * are the declared ones. For callers that want the tags alone (the size,
 * the orientation). */
int tiff_read_tags(FILE *file, TIFF_INFO *info, int *little_endian);
/* Frees the strip arrays and the colour map and clears the record; NULL
 * does nothing. */
void tiff_info_free(TIFF_INFO *info);
/* Value index of a 12-byte directory entry of type SHORT or LONG (inline or
 * read from file at its offset); 0 for any other type, an index past the
 * count or a failed read. */
uint32_t tiff_entry_value(const uint8_t entry[12], int little_endian, FILE *file, unsigned index);
/* 1 when the TIFF LZW data decode to exactly out_len bytes, else 0. */
int tiff_lzw_decode(const uint8_t *in, size_t in_len, uint8_t *out, size_t out_len);
/* Undoes the floating-point predictor (3) on one row of width x samples
 * floats in place. 0, or -1 when its scratch row cannot be allocated. */
int tiff_unpredict_float(uint8_t *row, uint32_t width, uint32_t samples, int little_endian);
/* The TIFF at path as a PIPE_IMAGE (NULL and a result code in *code on
 * failure). *is_float (may be NULL) says whether the samples were 32-bit
 * floats taken as they are. */
PIPE_IMAGE *read_tiff(const char *path, int *code, int *is_float);
/* read_tiff with the reason of a refusal of its size in why. */
PIPE_IMAGE *read_tiff_why(const char *path, int *code, int *is_float, char *why, size_t why_size);
/* The TIFF brought down to fit edge x edge as img_open_reduced brings a
 * picture, read into the reduction a piece of a row at a time: it costs a
 * piece, a chunk of the file and the small picture, whatever the width (a
 * row under the floating-point predictor is held whole). The whole size in
 * *width and *height; NULL with the code and, for its size, the reason in
 * why. */
PIPE_IMAGE *read_tiff_reduced(const char *path, uint32_t edge, uint32_t *width, uint32_t *height, int *code,
                              int *is_float, char *why, size_t why_size);

#endif
