/* monomix: the effect library that converts a photograph to monochrome at
 * the develop stage with a weight per colour channel, like a coloured
 * filter in front of black-and-white film, and tones the result like a
 * print. Internal functions of the library, seen by its own files and its
 * tests; the library exports only velt_plugin_describe. */
#ifndef MONOMIX_H
#define MONOMIX_H

#include <stddef.h>

#include "velt_plugin/velt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MONOMIX_TONE 0.08f /* red and blue shift of Tone 100 */

/* The descriptor's apply. */
int monomix_apply(const VELT_PLUGIN_CALL *call);

/* Slice function over pixel indices. */
void monomix_pixels(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
