/* raw: camera RAW decoding through LibRaw. raw_open turns a RAW file into a
 * finished RAW_IMAGE (visible area, colour filter layout, levels, as-shot
 * white balance, matrices with the body's camera profile applied, black
 * measured from the masked border when the decoder has none, noise floor and
 * banding measured); raw_read_info and raw_read_colour answer header and
 * colour questions without unpacking the sensor data. A RAW the decoder
 * refuses is read through the DNG that stands in for it (raw_dng.h).
 *
 * One LibRaw record is made and closed per call and no decoder callbacks are
 * installed: no shared state except the DNG cache, which locks itself. Any
 * number of threads may call at once. Nothing here writes the photograph. */
#ifndef RAW_H
#define RAW_H

#include "raw/raw_image.h"
#include "raw/raw_info.h"

// ---- result codes (texts: raw_open_strerror) ----

#define RAW_OK 0                /* success */
#define RAW_ERR_ARGUMENT 1      /* a NULL or unusable argument */
#define RAW_ERR_READ 2          /* missing or unreadable file */
#define RAW_ERR_UNSUPPORTED 3   /* the decoder cannot decode it and no DNG stands in */
#define RAW_ERR_UNPACK 4        /* the sensor data could not be unpacked */
#define RAW_ERR_NOT_CFA 5       /* not a 2x2 colour filter array sensor */
#define RAW_ERR_MEMORY 6        /* out of memory */
#define RAW_ERR_DAMAGED 7       /* the file ends early or its data are corrupt */
#define RAW_ERR_NO_PREVIEW 8    /* the photograph carries no embedded preview */

/* Decodes the camera RAW at path (UTF-8) into a new RAW_IMAGE, or NULL.
 * *code (code may be NULL) receives RAW_OK or the failure code. The caller
 * owns the image and frees it with raw_image_free. Any thread. */
RAW_IMAGE *raw_open(const char *path, int *code);

/* The as-shot multipliers (per CFA colour index) and the XYZ-to-camera
 * matrix (row-major, after the body's camera profile) of a RAW, without
 * unpacking it. Both outputs are zeroed first. A result code. Any thread. */
int raw_read_colour(const char *path, float cam_mul[4], float cam_xyz[9]);

/* The text of a result code (static, never NULL). */
const char *raw_open_strerror(int code);

/* LibRaw's version text, for the list of libraries. Static text. */
const char *raw_decoder_version(void);

#endif
