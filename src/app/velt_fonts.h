/* velt_fonts: the interface font and its size, and the font files a user may
 * pick.
 *
 * The interface font is the delivered DejaVu Sans (data/fonts), else the
 * first system font of a short list that loads, else Allegro's built-in
 * bitmap font. The UI scale is the display's DPI scale (kept within 1..3)
 * times the user's interface-size factor; the font's pixel size follows from
 * it. The font list and the variant lookup read folders only; none of these
 * functions keeps state. Fonts are made on the UI thread (Allegro's TTF
 * add-on must be initialised); the rest may run on any thread. */
#ifndef VELT_FONTS_H
#define VELT_FONTS_H

#include <cstddef>

#include <allegro5/allegro_font.h>

#define VELT_FONT_LIST_MAX 2048 /* entries of a font list */
#define VELT_FONT_BASE_PX 14    /* font pixels at scale 1 */
#define VELT_FONT_MIN_PX 8      /* smallest font pixels */

struct VELT_FONT_FILE {
    char name[96];  /* file name without folder and last extension, cut to 95 bytes */
    char path[512]; /* full path of the font file */
};

/* The interface font at px pixels (the caller destroys it); NULL below 1,
 * otherwise never NULL (the built-in font at the last). */
ALLEGRO_FONT *velt_font_at(int px);
/* dpi / 96 kept within 1..3 (1 for dpi <= 0), times the size factor of the
 * interface-size index (0..3, clamped). */
float velt_ui_scale(float dpi, int size_index);
/* 0.85, 1.0, 1.2 or 1.45 for the index 0..3 (clamped). */
float velt_ui_size_factor(int size_index);
/* (int)(14 x scale + 0.5), at least 8. */
int velt_font_px(float scale);
/* A new list (free with velt_font_list_free or free) of the font files of
 * the delivered, per-user and system font folders, first name wins, sorted
 * by name without ASCII case; *count entries. NULL (count 0) when none. */
VELT_FONT_FILE *velt_font_list(int *count);
/* Frees *list and clears it; returns list. */
VELT_FONT_FILE **velt_font_list_free(VELT_FONT_FILE **list);
/* 1 when path ends in ".ttf", ".otf" or ".ttc" (any case), else 0. */
int font_path_is_font(const char *path);
/* 1 with the path of an existing bold, italic or bold-italic file of the
 * same family as path in buffer (size bytes); else 0. */
int font_path_variant(const char *path, int bold, int italic, char *buffer, size_t size);

#endif
