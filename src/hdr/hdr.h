/* hdr: merging bracketed exposures of one scene into one image that holds
 * the range of all of them.
 *
 *   options, order, frame edits  hdr_options.cpp
 *   alignment                    hdr_align.cpp (private: hdr_int.h)
 *   the running merge            hdr_merge.cpp
 *   tone mapping                 hdr_tonemap.cpp
 *   full merges and previews     hdr_run.cpp
 *
 * A merge begins on the reference frame, takes the other frames one at a
 * time (each aligned by a shift and, when asked, a turn; its exposure
 * given or measured; what moved optionally left out) and ends with one
 * linear float image in the reference's exposure, cropped to what every
 * frame covers. The tone mapper compresses it in place; the runs develop
 * it and, for a full merge, write it as a 16-bit TIFF beside the first
 * frame.
 *
 * Nothing here keeps state between calls. A merge, a run or a preview is
 * used by one thread at a time (an export worker or a preview job); the
 * pixel work is spread over the foundation's parallel loop, and every
 * result is the same for any number of threads. Entry points that take
 * options copy them (or the defaults for NULL) and sanitise the copy: the
 * caller's record is never changed. Nothing here writes a photograph or
 * its sidecar; a full merge writes only its own TIFF and, when asked, that
 * TIFF's sidecar. */
#ifndef HDR_H
#define HDR_H

#include <cstddef>
#include <cstdint>

#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "raw/raw_image.h"
#include "raw/raw_info.h"

// ---- options ----

#define HDR_MAX_FRAMES 9 /* frames of one bracket at most; 2 at least */

/* The settings of a merge, kept in the settings file under "hdr" and
 * copied whole into batch jobs. Eighteen 32-bit fields in this order. */
struct HDR_OPTIONS {
    uint32_t align;          /* 0 none, 1 shift, 2 shift and turn; above 2 becomes 2 */
    float max_angle;         /* degrees, 0..30: largest turn looked for either way */
    int32_t exposure;        /* 1: exposure differences from the shooting facts when both are
                              * known; anything else: measured from the pixels */
    int32_t reference;       /* index of the reference frame; negative or not below the frame
                              * count: chosen automatically */
    int32_t deghost;         /* non-zero: leave out what moved */
    float ghost_stops;       /* stops, 0.1..4: difference from the reference that counts as moved */
    float ghost_spread;      /* 1..8: gain on the blurred ghost counts */
    float clip;              /* share of white, 0.5..1: a channel from here on gives nothing */
    uint32_t tone;           /* 0 local, 1 global, 2 none; above 2 becomes 0 */
    float tone_stops;        /* stops, 1..20: range the base brightness is compressed into */
    float detail;            /* 0..4: gain on the local detail put back */
    float brightness;        /* stops, -6..6, added to the whole result */
    float white;             /* 0.1..1: where the brightest part of the base lands */
    int32_t demosaic;        /* 0 bilinear, 1 RCD, 2 AMaZE */
    int32_t edit_balance;    /* non-zero: develop with the reference edit's temperature and tint */
    int32_t frame_corrections; /* non-zero: correct every frame with the reference's edit first */
    int32_t result_edit;     /* non-zero: write a starting edit beside the merged file */
    int32_t lens_auto;       /* non-zero: a frame without a sidecar gets its lens looked up */
};

/* Fills the defaults: align 2, max_angle 30, exposure 0, reference -1,
 * deghost 1, ghost_stops 0.6, ghost_spread 3, clip 0.92, tone 0,
 * tone_stops 7, detail 1, brightness 0, white 0.85, demosaic 2,
 * edit_balance 0, frame_corrections 1, result_edit 0, lens_auto 1. NULL
 * is ignored. */
void hdr_options_defaults(HDR_OPTIONS *options);
/* Brings the clamped fields into range in place. Each clamp takes the
 * larger of the value and the lower bound, then the smaller of that and
 * the upper bound, so a value that is not a number becomes the lower
 * bound. NULL is ignored. */
void hdr_options_sanitise(HDR_OPTIONS *options);

/* One row of the settings key table: the key under "hdr", the byte offset
 * of the field in HDR_OPTIONS and its kind. */
struct HDR_OPTION_KEY {
    const char *key;
    size_t offset;
    int kind; /* HDR_KEY_INT: a 32-bit integer; HDR_KEY_REAL: a float */
};

#define HDR_KEY_INT 0
#define HDR_KEY_REAL 1
#define HDR_OPTION_KEY_COUNT 16

/* "align", "max_angle", "exposure", "deghost", "ghost_stops",
 * "ghost_spread", "clip", "tone", "tone_stops", "detail", "brightness",
 * "white", "demosaic", "edit_balance", "frame_corrections",
 * "result_edit". reference and lens_auto have no key: they are set per
 * run. */
extern const HDR_OPTION_KEY hdr_option_keys[HDR_OPTION_KEY_COUNT];

// ---- bracket frames ----

/* The exposure of a frame in stops on an absolute scale, log2(shutter x
 * ISO / aperture^2), an ISO not above 0 counting as 100; not a number
 * when the shutter time or the aperture is not above 0, or for NULL. */
float hdr_frame_ev(const RAW_INFO *info);

/* The reference frame of n frames (1..9) with their exposures (stops, not
 * a number for unknown) and names, and the other n - 1 indices in merge
 * order into order (NULL: not written). Automatically the frames are
 * sorted brightest first (equal exposures by name, byte-wise), the
 * reference is the entry at n / 2 and the order is the rest; when any
 * exposure is unknown the reference is 0 and the order as given. A forced
 * index 0..n-1 other than the automatic reference becomes the reference,
 * and the automatic one goes back in front of the first entry it
 * precedes in the sort (last when its exposure is unknown). For n outside
 * 1..9 or a NULL list: 0, nothing written. */
size_t hdr_merge_order(const float *exposures, const char *const *names, size_t n, int forced, size_t *order);
/* The reference index alone; 0 when either list is NULL or n is outside
 * 1..9. */
size_t hdr_merge_reference(const float *exposures, const char *const *names, size_t n, int forced);

/* The edit used for a bracket frame: the photograph's sidecar edit, or the
 * default edit with lens_auto set from the argument when it has none (or
 * it cannot be read); when the edit's lens_auto is set, the lens is looked
 * up for the frame's camera, lens, focal length and aperture and, when
 * found, put into the edit. A NULL image or edit does nothing. */
void hdr_frame_edit(const RAW_IMAGE *raw, int lens_auto, EDIT_PARAMS *edit);
/* Corrects one developed frame in place with the parts of edit that must
 * be equal for every frame and come before alignment: banding, vignetting,
 * the noise reduction (at gamma 2.2, through acceleration or the
 * processor) and the lens geometry. Tone and colour are never applied.
 * When the geometry warps the frame, *image is freed and replaced by the
 * warped image, which keeps the old white-balance multipliers. 0, or -1
 * for a NULL argument or a failed step; after -1 *image holds the frame as
 * far as it was corrected. */
int hdr_frame_correct(const RAW_IMAGE *raw, PIPE_IMAGE **image, const EDIT_PARAMS *edit);

// ---- alignment ----

#define HDR_PYRAMID_LEVELS 12 /* room in the record; at most 9 are built */

/* One level of a bitmap pyramid: one byte per pixel, bit 0 above the
 * level's median, bit 1 far enough from it to count. */
struct HDR_LEVEL {
    uint32_t width;
    uint32_t height;
    uint8_t *bits; /* owned by the pyramid: width x height bytes */
};

struct HDR_PYRAMID {
    int levels;                          /* levels built, 0..9; level 0 has the image's size */
    HDR_LEVEL level[HDR_PYRAMID_LEVELS]; /* each half the previous one */
};

/* The shift of frame against reference in whole pixels: the frame's pixel
 * (x + dx, y + dy) shows what the reference shows at (x, y). 0, or -1 when
 * an argument is NULL, an image has no pixels, the sizes differ or a
 * pyramid cannot be built. */
int hdr_align_images(const PIPE_IMAGE *reference, const PIPE_IMAGE *frame, int *dx, int *dy);

// ---- the merge ----

/* What the merge found for one frame. The reference's record stays zero. */
struct HDR_FRAME_INFO {
    int32_t dx;          /* the shift: the frame's pixel (x + dx, y + dy) shows the reference's (x, y) */
    int32_t dy;
    float stops;         /* the frame's exposure over the reference's, as used */
    float degrees;       /* the turn applied, 0 when none */
    size_t ghost_pixels; /* pixels found to have moved */
};

/* A running merge in the reference's exposure and geometry. Owned by the
 * caller from hdr_merge_begin_with to hdr_merge_finish or hdr_merge_free;
 * one thread at a time. */
struct HDR_MERGE {
    uint32_t width;        /* the reference's size; every frame must have it */
    uint32_t height;
    float *acc;            /* width x height x 3: weighted sums of R, G, B */
    float *weight;         /* width x height: sums of weights */
    HDR_PYRAMID pyramid;   /* the reference's bitmap pyramid */
    float *ref_lum;        /* width x height: the reference's 0.25 R + 0.5 G + 0.25 B */
    uint16_t *witness;     /* width x height: 0, or (log2 luminance + 16) x 2048 of a well exposed
                            * later frame where the reference is badly exposed, 1..65535 */
    float *sample_lum;     /* grid_w x grid_h: the reference's luminance at pixel (4 j, 4 i) */
    float *sample_top;     /* grid_w x grid_h: its largest channel there */
    uint32_t grid_w;       /* (width + 3) / 4 */
    uint32_t grid_h;       /* (height + 3) / 4 */
    int left, top, right, bottom; /* the common rectangle, end excluded */
    HDR_OPTIONS options;   /* the sanitised copy given at the start */
    uint8_t *ghost_mask;   /* previews only, or NULL: width x height, 0..255, how much of each
                            * pixel was left out as moved */
};

/* A new merge holding the reference (only read; it stays the caller's),
 * with a sanitised copy of options (NULL: the defaults). NULL when the
 * reference is NULL, has no pixels or a zero side, or memory runs out. */
HDR_MERGE *hdr_merge_begin_with(const PIPE_IMAGE *reference, const HDR_OPTIONS *options);
/* hdr_merge_begin_with with the defaults. */
HDR_MERGE *hdr_merge_begin(const PIPE_IMAGE *reference);
/* Adds one frame (only read; it stays the caller's); stops is the frame's
 * exposure over the reference's, not a number to measure it. info, when
 * given, receives what was found. Returns an HDR result code: 0; 1 a NULL
 * merge or frame or a frame without pixels; 3 the frame's size differs; 4
 * too little well exposed in common to measure the exposure (nothing
 * added); 5 memory ran out or a pyramid failed. */
int hdr_merge_add_with(HDR_MERGE *merge, const PIPE_IMAGE *frame, float stops, HDR_FRAME_INFO *info);
/* hdr_merge_add_with measuring the exposure. */
int hdr_merge_add(HDR_MERGE *merge, const PIPE_IMAGE *frame, HDR_FRAME_INFO *info);
/* The merge's ghost mask, or NULL. */
const uint8_t *hdr_merge_ghost_mask(const HDR_MERGE *merge);
/* The merged image of the common rectangle, owned by the caller; the merge
 * is freed and *merge set to NULL. NULL for a NULL pointer, an empty
 * common rectangle or no memory (the merge is freed in the last two
 * cases too). */
PIPE_IMAGE *hdr_merge_finish(HDR_MERGE **merge);
/* Frees everything and sets *merge to NULL; NULL pointers are ignored. */
void hdr_merge_free(HDR_MERGE **merge);

// ---- tone mapping ----

/* Compresses the merged linear image in place by its log luminance (tone
 * 0: a smooth local base, 1: the luminance itself, 2: nothing but
 * brightness), multiplying each pixel's three channels by one gain. 0, or
 * -1 for a NULL image, one without pixels or with a zero side, or no
 * memory (the image is then unchanged). */
int hdr_tonemap_with(PIPE_IMAGE *image, const HDR_OPTIONS *options);
/* hdr_tonemap_with with the defaults. */
int hdr_tonemap(PIPE_IMAGE *image);

// ---- runs ----

#define HDR_OK 0                /* "merged" */
#define HDR_ERR_ARGUMENT 1      /* "an HDR merge takes two to nine frames" */
#define HDR_ERR_READ 2          /* "a frame could not be read as a RAW file" */
#define HDR_ERR_SIZE 3          /* "the frames are not all the same size, so not one bracket" */
#define HDR_ERR_OVERLAP 4       /* "two frames have too little in common to measure their exposures" */
#define HDR_ERR_MEMORY 5        /* "the merge ran out of memory or a stage failed" */
#define HDR_ERR_WRITE 6         /* "the merged TIFF could not be written" */
#define HDR_ERR_STOPPED 7       /* "the merge was stopped" */

/* The static text of a result code; "unknown HDR merge error" for others. */
const char *hdr_merge_strerror(int code);

/* The full merge of 2..9 camera RAW files: decodes them at full size,
 * merges, tone-maps and develops them and writes a 16-bit TIFF named
 * after the first frame with "-hdr" beside it (a free name when one
 * exists), with the reference's metadata; with result_edit a starting
 * edit goes into that TIFF's sidecar. stop (may be NULL) is read before
 * each frame after the reference and after tone mapping. infos (NULL or
 * one record per path, in the caller's order) receive the findings. The
 * written path is copied into out (size bytes). Returns an HDR result
 * code; on any failure nothing is left at the target. Runs on the calling
 * thread. */
int hdr_merge_files_with(const char *const *paths, size_t count, const HDR_OPTIONS *options, const int *stop,
                         HDR_FRAME_INFO *infos, char *out, size_t size);
/* hdr_merge_files_with with the default options and the given demosaic. */
int hdr_merge_files(const char *const *paths, size_t count, int demosaic, const int *stop, HDR_FRAME_INFO *infos,
                    char *out, size_t size);

/* The preview of the Merge to HDR dialog: merges count (2..9) frames the
 * caller developed (and, with frame_corrections, corrected) at a reduced
 * size, tone-maps them and returns a new developed image owned by the
 * caller, or NULL. reference is the reference frame's decoded RAW; the
 * frames, exposures and names stay the caller's. infos (NULL or count
 * records) receive the findings. *ghost_mask (when given) receives NULL or,
 * with deghost on, a new buffer owned by the caller of one byte per pixel
 * of the result. *code (when given) receives the result code. Writes
 * nothing. */
PIPE_IMAGE *hdr_merge_preview(const RAW_IMAGE *reference, PIPE_IMAGE *const *frames, const float *exposures,
                              const char *const *names, size_t count, const HDR_OPTIONS *options,
                              HDR_FRAME_INFO *infos, uint8_t **ghost_mask, int *code);

/* Develops a tone-mapped merge (only read) with the reference's RAW into a
 * new sRGB-mapped image owned by the caller, or NULL. With
 * frame_corrections the edit is the default edit (plus the reference
 * edit's temperature and tint with edit_balance); without, the reference's
 * lens correction goes in too. */
PIPE_IMAGE *hdr_develop_result(const RAW_IMAGE *raw, const PIPE_IMAGE *image, int edit_balance,
                               int frame_corrections, int lens_auto);

#endif
