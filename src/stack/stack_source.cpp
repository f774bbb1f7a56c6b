/* stack_source: where a stack's frames come from. A source is a frame count
 * and a table of operations (develop frame i, give its sensor data, release
 * the source); this file holds the file-list and memory-frames kinds, the
 * constructor other kinds (SER files, videos) plug into, and the readers
 * every stacking mode goes through, which add the one rule all modes rely
 * on: every developed frame of a source has the size of the first one read.
 * Also the float plane record, the luma plane of a frame, frame
 * descriptions without sensor data and lens devignetting of RAW frames.
 *
 * A source is used by one thread at a time (the size check writes it
 * without a lock); frames are independent and may be read in any order.
 * Row work happens inside the develop and the devignetting. Nothing here
 * writes a file; a failed read leaves no image behind.
 *
 * Sections: planes, sources, the file list, memory frames, reading, frame
 * descriptions, devignetting. */
#include <cstdio>

#include "edit/edit_params.h"
#include "lens/lens.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_optics.h"
#include "q_common.h"
#include "q_parallel.h"
#include "raw/img_fits.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "stack/stack.h"

// Passed to q_parallel_for as the grain, so a frame of only a few rows is not cut into slices of
// one or two rows.
#define LUMA_GRAIN 16 /* rows per slice at least */

// ---- planes ----

STACK_PLANE *stack_plane_new(unsigned width, unsigned height)
{
    STACK_PLANE *plane = NULL;
    // Empty sides are refused before anything is allocated, so a plane that is handed out has at
    // least one sample.
    if (width == 0 || height == 0) {
        q_log(LOG_ERR, "stack: refusing a %ux%u plane", width, height);
        return NULL;
    }
    q_calloc(plane, STACK_PLANE, 1);
    if (!plane) return NULL;
    // The cast widens the product before it is formed: 70000 x 70000 is 4.9e9 samples, which would
    // wrap in 32-bit arithmetic. Samples start at zero.
    q_calloc(plane->v, float, (size_t)width * height);
    if (!plane->v) {
        q_log(LOG_ERR, "stack: cannot allocate a %ux%u plane", width, height);
        Free(plane);
        return NULL;
    }
    plane->width = width;
    plane->height = height;
    return plane;
}

void stack_plane_free(STACK_PLANE **plane)
{
    q_check(plane, return);
    // The samples are reached through the record, so they go first; the test lets a caller pass
    // the address of a pointer that is already NULL.
    if (*plane) Free((*plane)->v);
    Free(*plane);
}

// What all slices of one luma run share. Both pointers are borrowed, and each slice writes only
// its own rows of the plane, so no lock is needed.
struct LUMA_JOB {
    const PIPE_IMAGE *img;
    STACK_PLANE *plane;
};

static void luma_rows(uint64_t begin, uint64_t end, void *user)
{
    const LUMA_JOB *job = (const LUMA_JOB *)user;
    size_t w = job->img->width;
    for (uint64_t y = begin; y < end; y++) {
        // Pixels are interleaved triples without row padding, so row y starts y * w * 3 floats in,
        // while the plane's row starts at y * w.
        const float *p = job->img->rgb + y * w * 3;
        float *o = job->plane->v + y * w;
        // The weights add up to 1, so a grey pixel keeps its value; (0.2, 0.4, 0.8) gives 0.05 +
        // 0.2 + 0.2 = 0.45.
        for (size_t x = 0; x < w; x++, p += 3) o[x] = 0.25f * p[0] + 0.5f * p[1] + 0.25f * p[2];
    }
}

STACK_PLANE *stack_luma(const PIPE_IMAGE *img)
{
    q_check(img && img->rgb, return NULL);
    STACK_PLANE *plane = stack_plane_new(img->width, img->height);
    if (!plane) return NULL;
    // The job is a local, which relies on q_parallel_for coming back only after the last slice is
    // done.
    LUMA_JOB job = {img, plane};
    q_parallel_for(0, img->height, LUMA_GRAIN, luma_rows, &job);
    return plane;
}

// ---- sources ----

STACK_SOURCE *stack_source_new(const STACK_SOURCE_OPS *ops, size_t count, void *data)
{
    STACK_SOURCE *src = NULL;
    // Only the pointer to the table is kept, so ops must outlive the source. When NULL is returned
    // the release operation has not run and data is still the caller's.
    q_check(ops && count > 0, return NULL);
    q_calloc(src, STACK_SOURCE, 1);
    if (!src) return NULL;
    src->ops = ops;
    src->count = count;
    src->data = data;
    return src;
}

void stack_source_free(STACK_SOURCE **src)
{
    if (!src || !*src) return;
    // The hook runs while the record is still whole, because it may need count, paths or data. It
    // must leave the record itself alone, which is freed right after.
    if ((*src)->ops && (*src)->ops->release) (*src)->ops->release(*src);
    Free(*src);
}

size_t stack_source_count(const STACK_SOURCE *src)
{
    return src ? src->count : 0;
}

const char *stack_source_item(const STACK_SOURCE *src, size_t index)
{
    // A source without paths, such as one of memory frames, answers with an empty text instead of
    // NULL, so the result can be printed without a test.
    if (!src || !src->paths || index >= src->count || !src->paths[index]) return "";
    return src->paths[index];
}

void stack_source_set_devignette(STACK_SOURCE *src, int on)
{
    // Stored as 0 or 1 and looked at on each read, so it affects later reads only. Of the file
    // kinds, only those going through raw_open in files_read obey it.
    if (src) src->devignette = on != 0;
}

// ---- the file list ----

/* Develops a decoded frame at full size; NULL (logged) on failure. */
static PIPE_IMAGE *files_develop(const STACK_SOURCE *src, const RAW_IMAGE *raw, const char *path)
{
    int status = -1;
    PIPE_IMAGE *image = develop_base(raw, PIPE_DEVELOP_FULL, (int)src->demosaic, NULL, &status);
    if (!image) q_log(LOG_ERR, "stack: %s could not be developed", path);
    return image;
}

static PIPE_IMAGE *files_read(STACK_SOURCE *src, size_t index, int *err, RAW_IMAGE **raw_out)
{
    // The kind told from the path picks the decoder. Mosaics are decoded and then developed here,
    // while img_open delivers a finished image along with its description. On success the caller
    // owns the image and, if it asked for it, the raw record.
    const char *path = src->paths[index];
    IMG_KIND kind = img_kind_of_path(path);
    RAW_IMAGE *raw = NULL;
    PIPE_IMAGE *image = NULL;
    int code = 0;

    // A FITS file has to be asked whether it holds a mosaic, since its kind alone does not tell;
    // one that does not goes on to the branches below.
    if (kind == IMG_KIND_FITS && img_fits_is_mosaic(path)) {
        raw = img_fits_read_mosaic(path, &code);
        if (!raw) {
            q_log(LOG_ERR, "stack: %s: %s", path, img_open_strerror(code));
            *err = STACK_ERR_DECODE;
            return NULL;
        }
        image = files_develop(src, raw, path);
        if (!image) {
            *err = STACK_ERR_MEMORY;
            goto fail;
        }
    } else if (kind == IMG_KIND_UNKNOWN || img_kind_is_raw(kind)) {
        // A kind the path does not reveal is tried as RAW, so a file that is no image at all ends
        // here as a decode error.
        raw = raw_open(path, &code);
        if (!raw) {
            q_log(LOG_ERR, "stack: %s: %s", path, raw_open_strerror(code));
            *err = STACK_ERR_DECODE;
            return NULL;
        }
        image = files_develop(src, raw, path);
        if (!image) {
            *err = STACK_ERR_MEMORY;
            goto fail;
        }
        // Corrects the developed image in place. A result of 0 only means there was nothing to
        // correct, so just a negative one fails the read.
        if (src->devignette && stack_devignette(image, NULL, raw) < 0) {
            *err = STACK_ERR_MEMORY;
            goto fail;
        }
    } else {
        raw = img_open(path, &image, &code);
        if (!raw) {
            q_log(LOG_ERR, "stack: %s: %s", path, img_open_strerror(code));
            *err = STACK_ERR_DECODE;
            return NULL;
        }
    }
    // The raw record is needed until developing and devignetting are done; only now is it handed
    // over or freed.
    if (raw_out)
        *raw_out = raw;
    else
        raw_image_free(&raw);
    return image;

// Both objects may exist here: the image is NULL after a failed develop but filled after a failed
// devignetting.
fail:
    pipe_image_free(&image);
    raw_image_free(&raw);
    return NULL;
}

static RAW_IMAGE *files_read_raw(STACK_SOURCE *src, size_t index, int *err)
{
    // Gives the sensor data without developing it. STACK_ERR_NO_SENSOR is kept apart from
    // STACK_ERR_DECODE so that a caller can tell a file of the wrong kind from one that cannot be
    // read.
    const char *path = src->paths[index];
    IMG_KIND kind = img_kind_of_path(path);
    RAW_IMAGE *raw = NULL;
    int code = 0;

    if (kind == IMG_KIND_FITS) {
        raw = img_fits_read_mosaic(path, &code);
        if (!raw) *err = code == IMG_ERR_LAYOUT ? STACK_ERR_NO_SENSOR : STACK_ERR_DECODE;
        return raw;
    }
    if (kind != IMG_KIND_UNKNOWN && !img_kind_is_raw(kind)) {
        *err = STACK_ERR_NO_SENSOR;
        return NULL;
    }
    raw = raw_open(path, &code);
    if (!raw) {
        q_log(LOG_ERR, "stack: %s: %s", path, raw_open_strerror(code));
        /* The decoder refuses a sensor that is not a 2x2 colour filter
         * array: a RAW whose sensor data this program cannot use. */
        *err = code == RAW_ERR_NOT_CFA ? STACK_ERR_NO_SENSOR : STACK_ERR_DECODE;
        return NULL;
    }
    // The file opened but carries no mosaic, so the record is freed here and the caller gets only
    // the code.
    if (!raw->bayer) {
        raw_image_free(&raw);
        *err = STACK_ERR_NO_SENSOR;
        return NULL;
    }
    return raw;
}

static void files_release(STACK_SOURCE *src)
{
    if (!src->paths) return;
    // Also serves a list that was only partly filled: the array starts zeroed, and free accepts
    // the NULL entries.
    for (size_t i = 0; i < src->count; i++) free(src->paths[i]);
    Free(src->paths);
}

static const STACK_SOURCE_OPS files_ops = {files_read, files_read_raw, files_release};

STACK_SOURCE *stack_source_files(char **paths, size_t count, unsigned demosaic)
{
    q_check(paths && count > 0, return NULL);
    // Every path is checked before the first allocation, so a bad list leaves nothing to undo.
    for (size_t i = 0; i < count; i++) q_check(paths[i], return NULL);
    STACK_SOURCE *src = stack_source_new(&files_ops, count, NULL);
    if (!src) return NULL;
    q_calloc(src->paths, char *, count);
    if (!src->paths) {
        Free(src);
        return NULL;
    }
    for (size_t i = 0; i < count; i++) {
        // The source keeps its own copies, so the caller may free or change its texts once this
        // returns.
        src->paths[i] = q_dup_text(paths[i]);
        if (!src->paths[i]) {
            stack_source_free(&src);
            return NULL;
        }
    }
    // Values above 2 are held at 2, so 7 behaves like 2; files_develop passes the number on
    // unchanged.
    src->demosaic = demosaic > 2 ? 2 : demosaic;
    return src;
}

// ---- memory frames ----

static PIPE_IMAGE *frames_read(STACK_SOURCE *src, size_t index, int *err, RAW_IMAGE **raw_out)
{
    // The reader gets a copy it may change and free, so the same frame can be read again with its
    // first values. Asking for sensor data is no error here: the read succeeds with a NULL raw
    // record.
    const PIPE_IMAGE *frame = src->frames[index];
    PIPE_IMAGE *copy = pipe_image_new(frame->width, frame->height);
    if (raw_out) *raw_out = NULL;
    if (!copy) {
        *err = STACK_ERR_MEMORY;
        return NULL;
    }
    memcpy(copy->rgb, frame->rgb, (size_t)frame->width * frame->height * 3 * sizeof(float));
    memcpy(copy->wb, frame->wb, sizeof(copy->wb));
    return copy;
}

static RAW_IMAGE *frames_read_raw(STACK_SOURCE *, size_t, int *err)
{
    *err = STACK_ERR_NO_SENSOR;
    return NULL;
}

// The frames and their array belong to the caller, so there is nothing to free.
static void frames_release(STACK_SOURCE *) {}

static const STACK_SOURCE_OPS frames_ops = {frames_read, frames_read_raw, frames_release};

STACK_SOURCE *stack_source_frames(PIPE_IMAGE **frames, size_t count)
{
    q_check(frames && count > 0, return NULL);
    for (size_t i = 0; i < count; i++) q_check(frames[i] && frames[i]->rgb, return NULL);
    STACK_SOURCE *src = stack_source_new(&frames_ops, count, NULL);
    // The array itself is borrowed, not just the images in it; both must stay in place until the
    // source is freed.
    if (src) src->frames = frames;
    return src;
}

// ---- reading ----

/* The developed read every mode goes through: the source's read, then the
 * size check. */
static int stack_source_read_with(STACK_SOURCE *src, size_t index, PIPE_IMAGE **out, RAW_IMAGE **raw_out)
{
    // The size is fixed by whichever frame is read successfully first, not by frame 0: if frame 3
    // comes first at 6000x4000, a frame 0 of 4000x6000 is refused later. Callers have already
    // checked src, index and out.
    int err = 0;
    RAW_IMAGE *raw = NULL;
    PIPE_IMAGE *image = src->ops->read(src, index, &err, raw_out ? &raw : NULL);
    if (!image) {
        raw_image_free(&raw);
        // Covers an operation that fails without setting a code, so a missing image can never be
        // reported as STACK_OK.
        return err ? err : STACK_ERR_DECODE;
    }
    if (!src->size_known) {
        src->width = image->width;
        src->height = image->height;
        src->size_known = 1;
    } else if (image->width != src->width || image->height != src->height) {
        q_log(LOG_ERR, "stack: frame %zu is %ux%u, the stack is %ux%u", index, image->width, image->height,
              src->width, src->height);
        pipe_image_free(&image);
        raw_image_free(&raw);
        return STACK_ERR_SIZE;
    }
    *out = image;
    if (raw_out) *raw_out = raw;
    return STACK_OK;
}

int stack_source_read(STACK_SOURCE *src, size_t index, PIPE_IMAGE **out)
{
    // Outputs are cleared before the arguments are checked, so they are NULL after every failure,
    // wrong arguments included.
    if (out) *out = NULL;
    if (!out || !src || index >= src->count) return STACK_ERR_ARGS;
    return stack_source_read_with(src, index, out, NULL);
}

int stack_source_read_with_raw(STACK_SOURCE *src, size_t index, PIPE_IMAGE **out, RAW_IMAGE **raw_out)
{
    if (out) *out = NULL;
    if (raw_out) *raw_out = NULL;
    if (!out || !src || index >= src->count) return STACK_ERR_ARGS;
    return stack_source_read_with(src, index, out, raw_out);
}

int stack_source_read_luma(STACK_SOURCE *src, size_t index, STACK_PLANE **out)
{
    PIPE_IMAGE *image = NULL;
    if (out) *out = NULL;
    if (!out || !src || index >= src->count) return STACK_ERR_ARGS;
    int rc = stack_source_read_with(src, index, &image, NULL);
    // A failed read has left image at NULL, so there is nothing to free on this way out.
    if (rc) return rc;
    *out = stack_luma(image);
    pipe_image_free(&image);
    return *out ? STACK_OK : STACK_ERR_MEMORY;
}

int stack_source_read_raw(STACK_SOURCE *src, size_t index, RAW_IMAGE **out)
{
    // Sensor data skips the size check: its dimensions are neither compared with the known size
    // nor recorded as it.
    int err = 0;
    if (out) *out = NULL;
    if (!out || !src || index >= src->count) return STACK_ERR_ARGS;
    *out = src->ops->read_raw(src, index, &err);
    if (!*out) return err ? err : STACK_ERR_DECODE;
    return STACK_OK;
}

int stack_source_size(STACK_SOURCE *src, unsigned *width, unsigned *height)
{
    if (!src || !width || !height || src->count == 0) return STACK_ERR_ARGS;
    // Before any successful read this develops frame 0 in full just to learn its size and then
    // drops it, so the first call can cost as much as a read.
    if (!src->size_known) {
        PIPE_IMAGE *image = NULL;
        int rc = stack_source_read_with(src, 0, &image, NULL);
        pipe_image_free(&image);
        if (rc) return rc;
    }
    *width = src->width;
    *height = src->height;
    return STACK_OK;
}

// ---- frame descriptions ----

RAW_IMAGE *stack_describe_frame(const char *path, unsigned width, unsigned height)
{
    RAW_IMAGE *raw = NULL;
    q_check(path, return NULL);
    q_calloc(raw, RAW_IMAGE, 1);
    if (!raw) return NULL;
    raw->width = width;
    raw->height = height;
    // Neutral values, unit multipliers and an identity colour matrix, leave colours unchanged for
    // code that applies them; the remaining fields stay zero.
    for (int c = 0; c < 4; c++) raw->cam_mul[c] = 1.0f;
    for (int r = 0; r < 3; r++) raw->rgb_cam[r][r] = 1.0f;
    // Keeps what follows the last separator of either style, so "a\b/c.tif" gives "c.tif"; a path
    // ending in a separator gives an empty name.
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    raw_image_set_text(raw->file_name, sizeof(raw->file_name), name);
    raw_image_set_text(raw->path, sizeof(raw->path), path);
    return raw;
}

// ---- devignetting ----

int stack_devignette(PIPE_IMAGE *image, float *mosaic, const RAW_IMAGE *raw)
{
    // Returns 1 when something was corrected, 0 when there was nothing to do and -1 when memory
    // ran out. The image and the mosaic are both optional and are corrected independently, in
    // place.
    EDIT_LENS lens;
    EDIT_PARAMS *edit = NULL;
    int result = 0;
    if (!raw || raw->developed) return 0;
    if (lens_correction_find(raw->make, raw->model, raw->lens, raw->focal_length, raw->aperture, &lens, NULL,
                             0) != 0)
        return 0;
    // A lens can be found without vignetting data; all-zero coefficients end the call before any
    // pixel is touched.
    if (lens.vignetting[0] == 0.0f && lens.vignetting[1] == 0.0f && lens.vignetting[2] == 0.0f) return 0;
    if (mosaic && st_lens_devignette_plane(mosaic, raw->width, raw->height, &lens) == 0) result = 1;
    if (image) {
        q_calloc(edit, EDIT_PARAMS, 1);
        if (!edit) return -1;
        // Starts from default parameters and sets only the lens, since st_lens_vignetting takes a
        // whole edit record.
        edit_params_init(edit);
        edit->lens = lens;
        if (st_lens_vignetting(image, edit) == 0) result = 1;
        Free(edit);
    }
    return result;
}
