/* watermark: the effect library that stamps a text or a small image onto a
 * photograph on the way out, with a mark the develop view can show and
 * drag. Internal functions of the library, seen by its own files and its
 * tests; the library exports only velt_plugin_describe. */
#ifndef WATERMARK_H
#define WATERMARK_H

#include <stddef.h>

#include "velt_plugin/velt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WATERMARK_PLACE 9 /* Position: where it was dragged to */

/* The settings of one call; a value the call lacks takes its initial. */
typedef struct WATERMARK_SETTINGS {
    float position;     /* 0..9: 0 top left .. 8 bottom right, 9 dragged */
    float opacity;      /* 0..1 */
    float size;         /* 0.01..1: mark width over the long edge */
    float rotation;     /* degrees clockwise, -180..180 */
    float margin;       /* 0..0.25: distance from the edges over the long edge */
    float across;       /* 0..1: mark centre over the width, Position 9 */
    float down;         /* 0..1: mark centre over the height, Position 9 */
    int align;          /* 0 left, 1 centred, 2 right */
    float line_spacing; /* factor of the font's line height, 0.5..3 */
    int bold, italic, underline, strike; /* 0 or 1 */
    float color[4];     /* red, green, blue, alpha; display-encoded 0..1 */
} WATERMARK_SETTINGS;

/* The mark on an image: its stamp and where the stamp goes. */
typedef struct WATERMARK_MARK {
    VELT_PLUGIN_IMAGE stamp; /* from the host; released by watermark_mark_release */
    int is_text;             /* 1 text stamp (tinted), 0 image stamp */
    double k;                /* image pixels per stamp pixel */
    double x, y;             /* top-left corner before rotation, image pixels */
    double w, h;             /* the mark's size in image pixels */
} WATERMARK_MARK;

int watermark_apply(const VELT_PLUGIN_CALL *call);
int watermark_overlay(const VELT_PLUGIN_CALL *call, VELT_PLUGIN_RECT *out);
int watermark_drag(const VELT_PLUGIN_CALL *call, float x, float y, int ended, float *values);
void watermark_settings(const VELT_PLUGIN_CALL *call, WATERMARK_SETTINGS *settings);

/* The font pixel size of a text stamp: the size at which a text measured
 * w100 x h100 pixels at size 100 is as wide as the mark (size x long
 * edge), and no larger than the image can show (its height at most the
 * image's diagonal), at least 6 and at most 4096. */
int watermark_pixel_size(double long_edge, double diagonal, double size, int w100, int h100);

/* Makes the stamp of a call and places it on a width x height image.
 * 0 with mark filled (release it), 1 when there is nothing to stamp, -1
 * on failure (nothing held). */
int watermark_mark(const VELT_PLUGIN_CALL *call, const WATERMARK_SETTINGS *settings, unsigned width,
                   unsigned height, WATERMARK_MARK *mark);
void watermark_mark_release(const VELT_PLUGIN_CALL *call, WATERMARK_MARK *mark);

/* Slice functions: stamp rows of the tint pass, image rows of the
 * composite pass. */
void watermark_tint_rows(size_t first, size_t last, void *user);
void watermark_composite_rows(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
