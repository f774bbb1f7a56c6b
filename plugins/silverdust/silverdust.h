/* silverdust: the effect library that adds repeatable grain at the develop
 * stage: each grain cell's value is a hash of its coordinates, so the same
 * photograph at the same size always gets the same grain. Internal
 * functions of the library, seen by its own files and its tests; the
 * library exports only velt_plugin_describe. */
#ifndef SILVERDUST_H
#define SILVERDUST_H

#include <stddef.h>
#include <stdint.h>

#include "velt_plugin/velt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The descriptor's apply. */
int silverdust_apply(const VELT_PLUGIN_CALL *call);

/* The noise of grain cell (cx, cy): a value in [-1, 1). */
float silverdust_noise(uint32_t cx, uint32_t cy);

/* Slice function over image rows. */
void silverdust_rows(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
