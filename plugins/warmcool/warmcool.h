/* warmcool: the effect library that tones a photograph at the develop
 * stage like a toned print: the bright end and the dark end are warmed or
 * cooled separately, meeting at a chosen luminance. Internal functions of
 * the library, seen by its own files and its tests; the library exports
 * only velt_plugin_describe. */
#ifndef WARMCOOL_H
#define WARMCOOL_H

#include <stddef.h>

#include "velt_plugin/velt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define WARMCOOL_SHIFT 0.1f /* red and blue moved per unit of luminance at full amount */

/* The descriptor's apply. */
int warmcool_apply(const VELT_PLUGIN_CALL *call);

/* Slice function over pixel indices. */
void warmcool_pixels(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
