/* lookgrid: the effect library that applies a colour look from a .cube
 * file (three- or one-dimensional) to the sRGB encoding of a photograph at
 * the develop stage, keeping what is brighter than white aside, blended by
 * a strength. Internal functions of the library, seen by its own files and
 * its tests; the library exports only velt_plugin_describe. */
#ifndef LOOKGRID_H
#define LOOKGRID_H

#include <stddef.h>
#include <stdint.h>

#include "velt_plugin/velt_plugin.h"

#ifdef __cplusplus
extern "C" {
#endif

#define LOOKGRID_MAX_3D 129             /* largest three-dimensional size */
#define LOOKGRID_MAX_1D 65536           /* largest one-dimensional size */
#define LOOKGRID_LINE 512               /* line buffer; longer lines are cut at 511 characters */
#define LOOKGRID_FILE_MAX 268435456u    /* largest file read (256 MiB; a 129^3 table's text is about 90 MB) */

/* The table of one call: on the apply's stack, its entries on the heap. */
typedef struct LOOKGRID_TABLE {
    int size;             /* n: 2..129 (3-D) or 2..65536 (1-D); 0 before a size line */
    int is_1d;            /* non-zero for a one-dimensional table */
    float domain_min[3];  /* per channel red, green, blue; 0 unless the file says otherwise */
    float domain_max[3];  /* per channel; 1 unless the file says otherwise */
    float *entries;       /* expected rows of red, green, blue output, in file order */
    size_t expected;      /* n^3 or n */
    size_t stored;        /* rows read so far */
} LOOKGRID_TABLE;

/* The descriptor's apply. */
int lookgrid_apply(const VELT_PLUGIN_CALL *call);

/* Reads the .cube file at path into table: 0 with a complete table whose
 * domain is valid in every channel (free it with lookgrid_table_free), -1
 * with nothing held when the file is not a regular file, cannot be opened
 * or read, is larger than LOOKGRID_FILE_MAX, or does not hold a usable
 * table. Never blocks on a pipe or a device. */
int lookgrid_read(const char *path, LOOKGRID_TABLE *table);
void lookgrid_table_free(LOOKGRID_TABLE *table);

/* The look of one pixel (three linear channels, changed in place) at
 * strength s (0..1). */
void lookgrid_pixel(const LOOKGRID_TABLE *table, float s, float *px);

/* Slice function over pixel indices. */
void lookgrid_pixels(size_t first, size_t last, void *user);

#ifdef __cplusplus
}
#endif

#endif
