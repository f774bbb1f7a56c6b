/* pipe_develop: the base develop, the first develop step, which turns a
 * RAW_IMAGE's sensor counts into the base PIPE_IMAGE that every edit is
 * rendered from: black level, white balance on the sensor plane (with an
 * optional override on top of the as-shot balance), then a demosaic at
 * full size or at half size; and the binned develop of small previews
 * straight from the counts. It also keeps the pipeline's process-wide
 * facts: the highlight-levels switch and the version caches mix into their
 * keys.
 *
 * Any thread may develop; the RAW_IMAGE is only read and every result is a
 * new image owned by the caller. The highlight-levels switch is written by
 * the UI thread and read anywhere (a racing develop reads either value). */
#ifndef PIPE_DEVELOP_H
#define PIPE_DEVELOP_H

#include <cstdint>

#include "pipe/pipe_image.h"
#include "raw/raw_image.h"

struct EDIT_PARAMS;

#define PIPE_DEVELOP_FULL 1          /* mode: full size; any other value is half size */
#define PIPE_DEMOSAIC_BILINEAR 0
#define PIPE_DEMOSAIC_RCD 1
#define PIPE_DEMOSAIC_AMAZE 2
#define PIPE_DEVELOP_MAX_BYTES 0x60000000ull /* pixel bytes of one result at most */
#define PIPE_VERSION 28u
/* What a develop that returned nothing is told with: its buffers are what
 * it allocates, so it is most likely memory that ran short. */
#define PIPE_FAILED_TEXT "the pipeline failed, most likely for want of memory"

/* The base image of raw: full size (mode 1) with demosaic 0 bilinear,
 * 1 RCD, 2 AMaZE (another code logs a warning and runs bilinear), or half
 * size (any other mode); a sensor whose sites are not square
 * (raw_image_pixel_aspect) is stretched to square pixels, so the result is
 * wider or taller than its sites. wb_override (float[3] R, G, B, or NULL) multiplies
 * the as-shot balance and is recorded in the result's wb. *status (may be
 * NULL) is -1 on entry and 0 on success. NULL (logged) on failure. Logs a
 * timing line at notice level. */
PIPE_IMAGE *develop_base(const RAW_IMAGE *raw, int mode, int demosaic, const float *wb_override, int *status);
/* develop_base with bilinear and no override. */
PIPE_IMAGE *pipe_develop_base(const RAW_IMAGE *raw, int mode, int *status);
/* develop_base with the given demosaic and no override. */
PIPE_IMAGE *pipe_develop_base_demosaic(const RAW_IMAGE *raw, int mode, int demosaic, int *status);
/* develop_base with the override of pipe_develop_wb_override for edit,
 * passed only when it differs from 1, 1, 1 (none for a NULL raw or edit). */
PIPE_IMAGE *pipe_develop_base_for_edit(const RAW_IMAGE *raw, int mode, int demosaic, const EDIT_PARAMS *edit,
                                       int *status);
/* out[3] = the multipliers that turn the camera's as-shot balance into the
 * edit's temperature and tint (1, 1, 1 when the edit keeps the as-shot
 * balance); 0, or the failing conversion's code with out left 1, 1, 1 or
 * partly filled. */
int pipe_develop_wb_override(const RAW_IMAGE *raw, const EDIT_PARAMS *edit, float out[3]);
/* min(1, image width / raw width), the raw width counted in square
 * pixels; 1 when either is NULL or a width is 0. */
float pipe_develop_scale(const RAW_IMAGE *raw, const PIPE_IMAGE *image);
/* A binned image whose half long edge (in square pixels), divided by the
 * smallest bin factor of 1..64 (65 when none does), is at most target;
 * stretched to square pixels as develop_base is. *status (may be NULL)
 * is 0 on entry and -1 on failure. NULL on failure. */
PIPE_IMAGE *pipe_develop_binned(const RAW_IMAGE *raw, uint32_t target, int *status);
/* "bilinear", "RCD" or "AMaZE" for codes 0, 1, 2; "bilinear" for others. */
const char *pipe_demosaic_name(int code);
/* Sets the highlight-levels switch (on at start). */
void pipe_set_highlight_levels(int on);
/* 28 with the switch on, 0x8000001C with it off. */
uint32_t pipe_version(void);

// ---- edit develop (pipe_develop_edit.cpp) ----

/* A new image (owned by the caller) of base with edit applied, mapped for
 * output space 0 sRGB, 1 Adobe RGB (1998), 2 Display P3 or 3 ProPhoto RGB;
 * the pixels stay linear working-space values brought into that space's
 * gamut (sRGB by the highlight-levels route when the switch is on, unless
 * raw opened already developed). A NULL edit is the default edit. raw and
 * base are only read. The result has base's size and wb unless the
 * geometry warps it: then it has the warped size and wb 1, 1, 1. *status
 * (may be NULL) is -1 on entry and 0 on success. NULL (logged) on failure.
 * Any thread; several may develop from one base at once. */
PIPE_IMAGE *pipe_develop_edit_gamut(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, int space,
                                    int *status);
/* pipe_develop_edit_gamut for a caller that does not keep the base (an
 * export develops once): the edit is applied in the base's own pixels
 * instead of a copy, which saves the copy's time and memory. *base is
 * taken whatever the outcome: set to NULL on entry, and freed on failure;
 * the result (the same record, or the warped image) is the caller's. The
 * pixels are those pipe_develop_edit_gamut gives. */
PIPE_IMAGE *pipe_develop_edit_owned(const RAW_IMAGE *raw, PIPE_IMAGE **base, const EDIT_PARAMS *edit, int space,
                                    int *status);
/* pipe_develop_edit_gamut for sRGB. */
PIPE_IMAGE *pipe_develop_edit(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, int *status);

// ---- end of edit develop ----

#endif
