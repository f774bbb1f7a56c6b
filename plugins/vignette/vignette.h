/* vignette: the effect library that darkens or lifts the corners of the
 * photograph as kept (after the crop) at the develop stage, with a chosen
 * start, roundness and feather. Internal functions of the library, seen by
 * its own files and its tests; the library exports only
 * velt_plugin_describe. */
#ifndef VIGNETTE_H
#define VIGNETTE_H

#include <stddef.h>

#include "velt_plugin/velt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VIGNETTE_CORNER 1.4142f /* the corner's distance in the normalised frame */

/* The descriptor's apply. */
int vignette_apply(const VELT_PLUGIN_CALL *call);

/* Slice function over image rows. */
void vignette_rows(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
