/* huekeeper: the effect library that turns a photograph black and white at
 * the develop stage except for up to six colours the user keeps, with hue
 * distances measured in Oklab. Internal functions of the library, seen by
 * its own files and its tests; the library exports only
 * velt_plugin_describe. */
#ifndef HUEKEEPER_H
#define HUEKEEPER_H

#include <stddef.h>

#include "velt_plugin/velt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define HUEKEEPER_COLORS 6         /* kept colours at most */
#define HUEKEEPER_GREY_CHROMA 0.015f /* Oklab chroma below which a colour counts as grey */
#define HUEKEEPER_CHROMA_RAMP 0.03f  /* chroma over which a pixel's keep weight comes on fully */

/* One kept colour, as the pixel pass uses it. */
typedef struct HUEKEEPER_KEPT {
    float dir_a, dir_b; /* unit hue direction in Oklab's a, b plane */
    float half;         /* radians either side kept fully: 0.1..pi/3 */
    float soft;         /* radians of the soft edge beyond it; 0 for a hard edge */
} HUEKEEPER_KEPT;

/* The descriptor's apply. */
int huekeeper_apply(const VELT_PLUGIN_CALL *call);

/* Oklab a and b of a linear sRGB colour (each LMS value taken as at least 0
 * before its cube root). */
void huekeeper_oklab_ab(const float rgb[3], float *a, float *b);

/* Slice function over pixel indices. */
void huekeeper_pixels(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
