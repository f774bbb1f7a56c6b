/* raw_preview: a small picture of any photograph for browsing, long before
 * anything is developed. For a camera RAW the embedded JPEG preview that best
 * fits the asked size is decoded, reduced by whole-number box averaging and
 * turned upright by the file's orientation; other image kinds are loaded
 * whole (TIFFs through the program's own reader), reduced the same way and
 * turned upright by their own Orientation tag; a RAW the decoder refuses
 * gives the preview of the DNG that stands in for it.
 *
 * Results are Allegro memory bitmaps owned by the caller (no display is
 * needed; Allegro and its image add-on must be initialised). No shared
 * state and nothing cached: any thread. Result codes are raw.h's. */
#ifndef RAW_PREVIEW_H
#define RAW_PREVIEW_H

#include <allegro5/allegro.h>
#include <cstdint>

struct PIPE_IMAGE;

#define RAW_THUMB_MAX_FACTOR 64  /* largest reduction factor of one pass */
#define RAW_THUMB_LIST_JPEG 4    /* the decoder's preview-list code for a JPEG preview */

/* One entry of the decoder's list of embedded previews. */
struct RAW_THUMB_ENTRY {
    int format;       /* the decoder's preview-list format code; RAW_THUMB_LIST_JPEG usable */
    uint32_t width;   /* pixels */
    uint32_t height;  /* pixels */
    uint32_t length;  /* bytes of data, 0 none */
};

/* A bitmap of the photograph at path (UTF-8) whose sides are both at most
 * edge, upright; NULL on failure. *code (code may be NULL) receives the
 * result code. The caller destroys the bitmap. */
ALLEGRO_BITMAP *raw_thumb_load(const char *path, int edge, int *code);

/* A new memory bitmap: src reduced by the smallest whole factor (1..64)
 * that brings both sides to at most edge, each pixel the mean of its block
 * per byte (rounded down); reduced again while a side is still larger than
 * edge. NULL for a NULL src, an edge below 1, or a failure. src is left
 * untouched; the caller destroys both. */
ALLEGRO_BITMAP *raw_thumb_reduce(ALLEGRO_BITMAP *src, int edge);

/* A new memory bitmap of src turned upright for the decoder's flip code:
 * 3 a half turn, 6 a quarter turn clockwise, 5 counter-clockwise, 1 and 2
 * mirrored left to right and top to bottom, 4 the transpose, 7 the other
 * diagonal (width and height swap for 4 to 7). NULL for code 0 or any
 * code outside 1..7, a NULL src, or when it cannot be made. src is left
 * untouched; the caller destroys both. */
ALLEGRO_BITMAP *raw_thumb_turn(ALLEGRO_BITMAP *src, int flip);

/* A JPEG file (path, UTF-8) in linear light with sRGB primaries (its
 * embedded profile not applied), reduced to the size pipe_image_reduce
 * gives its whole decode for edge x edge: each pixel close to the mean of
 * its block of the whole picture, decoded at a fraction of the size for a
 * fraction of the cost. The whole picture's size in *width and *height
 * (either may be NULL). NULL when the file is no JPEG the decoder reads
 * straight to R, G, B, is damaged, needs a factor above 64, or memory
 * runs out: the caller then opens it whole. The caller frees the image. */
PIPE_IMAGE *raw_jpeg_reduced(const char *path, int edge, int *width, int *height);

/* Which of count list entries to unpack for a request of edge pixels: the
 * smallest usable one whose long side is at least 1.5 x edge, else the
 * largest usable one (the first of equals either way). -1 when none is
 * usable: the decoder's default preview is then taken. */
int raw_thumb_choose(const RAW_THUMB_ENTRY *list, int count, int edge);

#endif
