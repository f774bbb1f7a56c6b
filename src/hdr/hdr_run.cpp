/* hdr_run: the two runs that put an HDR merge together. The full merge
 * (the HDR batch job) decodes a bracket's RAW files at full size, merges,
 * tone-maps and develops them, writes a 16-bit TIFF named "{name}-hdr"
 * after the first frame beside it and can write a starting edit into that
 * TIFF's sidecar. The preview (the Merge to HDR dialog's job) merges frames
 * the caller already developed at a reduced size and returns the developed
 * result, the findings per frame and the mask of what was left out.
 *
 * Sections: result texts, developing the result, writing, the full merge,
 * the preview.
 *
 * Each run owns its merge, images and RAW images from start to return and
 * runs on the calling thread (the pixel work spreads over the parallel
 * loop). The stop word is the batch's, set from the UI thread and read
 * here between steps. The TIFF goes through the export writers, which
 * write a temporary file and rename it: a failed or stopped run leaves
 * nothing at the target. Never writes a photograph or its own sidecar. */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "export/export.h"
#include "hdr/hdr.h"
#include "meta/meta.h"
#include "pipe/pipe_develop.h"
#include "q_common.h"
#include "q_time.h"
#include "raw/raw.h"
#include "sidecar/sidecar.h"

#define HDR_PATH_SIZE 1024 /* the target path while it is chosen */

// ---- result texts ----

static const char *const hdr_texts[] = {
    "merged",                                                           /* 0 */
    "an HDR merge takes two to nine frames",                            /* 1 */
    "a frame could not be read as a RAW file",                          /* 2 */
    "the frames are not all the same size, so not one bracket",         /* 3 */
    "two frames have too little in common to measure their exposures",  /* 4 */
    "the merge ran out of memory or a stage failed",                    /* 5 */
    "the merged TIFF could not be written",                             /* 6 */
    "the merge was stopped",                                            /* 7 */
};

const char *hdr_merge_strerror(int code)
{
    if (code < 0 || code >= (int)(sizeof hdr_texts / sizeof hdr_texts[0])) return "unknown HDR merge error";
    return hdr_texts[code];
}

// ---- developing the result ----

PIPE_IMAGE *hdr_develop_result(const RAW_IMAGE *raw, const PIPE_IMAGE *image, int edit_balance,
                               int frame_corrections, int lens_auto)
{
    if (!raw || !image || !image->rgb) return NULL;
    EDIT_PARAMS *edit = NULL, *ref = NULL;
    PIPE_IMAGE *result = NULL;
    q_calloc(edit, EDIT_PARAMS, 1);
    q_calloc(ref, EDIT_PARAMS, 1);
    if (!edit || !ref) goto done;
    edit_params_init(edit);
    if (!frame_corrections || edit_balance) hdr_frame_edit(raw, lens_auto, ref);
    if (!frame_corrections) {
        /* the frames were merged as the sensor gave them: the lens is
         * corrected once, on the result */
        edit->lens = ref->lens;
        memcpy(edit->lens_profile, ref->lens_profile, sizeof edit->lens_profile);
    }
    if (edit_balance) {
        edit->temperature = ref->temperature;
        edit->tint = ref->tint;
    }
    edit_params_sanitise(edit);
    result = pipe_develop_edit(raw, image, edit, NULL);
done:
    if (edit) Free(edit);
    if (ref) Free(ref);
    return result;
}

// ---- writing ----

/* Writes the developed merge as a 16-bit TIFF named after the first of
 * the count frames ("{name}-hdr", a free name when one exists) in its
 * folder, with the reference's metadata. 0 with the path in target, or 6
 * (logged), also when the name would reach one of the frames' own files. */
static int write_hdr_result(const RAW_IMAGE *raw, const char *const *frames, size_t count, const PIPE_IMAGE *image,
                            char *target, size_t size)
{
    const char *first_path = frames[0];
    int which = -1;
    int rc = HDR_ERR_WRITE, code;
    RAW_IMAGE *named = NULL;
    EXPORT_SETTINGS *settings = NULL;
    EXPORT_META *meta = NULL;
    EXPORT_NAME_CTX ctx;
    q_calloc(named, RAW_IMAGE, 1);
    q_calloc(settings, EXPORT_SETTINGS, 1);
    q_calloc(meta, EXPORT_META, 1);
    if (!named || !settings || !meta) goto done;

    export_meta_init(meta);
    sidecar_read_all(raw->path, NULL, &meta->meta); /* no sidecar: empty metadata */
    snprintf(meta->make, sizeof meta->make, "%.127s", raw->make);
    snprintf(meta->model, sizeof meta->model, "%.127s", raw->model);
    snprintf(meta->lens, sizeof meta->lens, "%.127s", raw->lens);
    meta->iso = raw->iso;
    meta->aperture = raw->aperture;
    meta->shutter = raw->shutter;
    meta->focal = raw->focal_length;
    meta->captured = meta_capture_time(&meta->meta, raw->capture_time);

    export_settings_defaults(settings);
    settings->format = EXPORT_FORMAT_TIFF;
    settings->bit_depth = 16;
    settings->resize = 0;
    settings->folder[0] = '\0';
    settings->subfolder[0] = '\0';
    snprintf(settings->name_pattern, sizeof settings->name_pattern, "{name}-hdr");
    settings->overwrite = 0;

    /* the reference's facts under the first frame's name; the copy owns
     * none of the reference's planes */
    memcpy(named, raw, sizeof *named);
    named->bayer = NULL;
    named->banding_rows = NULL;
    named->banding_cols = NULL;
    if (raw_image_set_path(named, first_path) != 0) {
        q_log(LOG_ERR, "hdr: %s", export_strerror(EXPORT_ERR_ARGUMENT));
        goto done;
    }
    export_name_ctx_init(&ctx, named, 1);
    ctx.captured = meta->captured;

    code = export_target_path(settings, &ctx, target, size);
    /* a free name is never a frame, unless one came there since it was
     * chosen: a frame and its sidecar are never written over */
    if (code == EXPORT_OK && export_replaces_photo(target, frames, count, &which)) {
        q_log(LOG_ERR, "hdr: %s would replace the frame %s; nothing was written", target, frames[which]);
        target[0] = '\0';
        goto done;
    }
    if (code == EXPORT_OK) code = write_allegro(image, target, settings, meta);
    if (code != EXPORT_OK) {
        q_log(LOG_ERR, "hdr: %s", export_strerror(code));
        goto done;
    }
    rc = HDR_OK;
done:
    if (named) Free(named);
    if (settings) Free(settings);
    if (meta) Free(meta);
    return rc;
}

/* The starting edit beside the written TIFF: the reference edit's colour,
 * mixer, detail, plug-ins and geometry; without the noise reduction and
 * banding the frames already carry when they were corrected. A failure
 * only logs a warning. */
static void write_result_edit(const RAW_IMAGE *raw, const HDR_OPTIONS *options, const char *path)
{
    EDIT_PARAMS *ref = NULL, *start = NULL;
    q_calloc(ref, EDIT_PARAMS, 1);
    q_calloc(start, EDIT_PARAMS, 1);
    int ok = ref && start;
    if (ok) {
        hdr_frame_edit(raw, options->lens_auto, ref);
        edit_params_init(start);
        edit_params_copy_sections(ref, start,
                                  EDIT_SECTION_COLOUR | EDIT_SECTION_MIXER | EDIT_SECTION_DETAIL |
                                      EDIT_SECTION_PLUGINS | EDIT_SECTION_CROP);
        if (options->frame_corrections) {
            start->noise_luminance = 0.0f;
            memset(start->denoise_model, 0, sizeof start->denoise_model);
            start->denoise_keep = 0.0f;
            start->noise_chroma = 0.0f;
            start->noise_impulse = 0.0f;
            start->noise_banding = 0.0f;
        }
        edit_params_sanitise(start);
        ok = sidecar_write_edit(path, start) == SIDECAR_OK;
    }
    if (!ok) q_log(LOG_WARNING, "hdr: the reference's edit could not be written beside %s", path);
    if (ref) Free(ref);
    if (start) Free(start);
}

// ---- the full merge ----

static int stopped(const int *stop) { return stop && __atomic_load_n(stop, __ATOMIC_RELAXED) != 0; }

/* The stops of a frame over the reference under the exposure option: from
 * the shooting facts when asked and both are known, else not a number
 * (measured). */
static float frame_stops(const HDR_OPTIONS *options, float frame_ev, float reference_ev)
{
    if (options->exposure == 1 && std::isfinite(frame_ev) && std::isfinite(reference_ev))
        return frame_ev - reference_ev;
    return NAN;
}

/* Develops a decoded frame at full size and, with the correcting edit,
 * corrects it (a failure is logged with what and merged as it is). */
static PIPE_IMAGE *develop_frame(const RAW_IMAGE *raw, const HDR_OPTIONS *options, const EDIT_PARAMS *edit,
                                 const char *what)
{
    PIPE_IMAGE *image = pipe_develop_base_demosaic(raw, PIPE_DEVELOP_FULL, options->demosaic, NULL);
    if (image && edit && hdr_frame_correct(raw, &image, edit) != 0) {
        if (what)
            q_log(LOG_WARNING, "hdr: %s could not be corrected, it is merged as it is", what);
        else
            q_log(LOG_WARNING, "hdr: the reference could not be corrected, it is merged as it is");
    }
    return image;
}

int hdr_merge_files_with(const char *const *paths, size_t count, const HDR_OPTIONS *options, const int *stop,
                         HDR_FRAME_INFO *infos, char *out, size_t size)
{
    if (!paths || count < 2 || count > HDR_MAX_FRAMES || !out || size == 0) return HDR_ERR_ARGUMENT;
    out[0] = '\0';
    HDR_OPTIONS o;
    if (options)
        o = *options;
    else
        hdr_options_defaults(&o);
    hdr_options_sanitise(&o);
    HI_TIMER timer;
    start_HiTimer(&timer);

    int rc = HDR_OK;
    float ev[HDR_MAX_FRAMES];
    size_t order[HDR_MAX_FRAMES], ref;
    RAW_IMAGE *raw = NULL, *frame_raw = NULL;
    EDIT_PARAMS *edit = NULL;
    PIPE_IMAGE *image = NULL, *merged = NULL, *developed = NULL;
    HDR_MERGE *merge = NULL;
    char target[HDR_PATH_SIZE];
    RAW_INFO info;
    uint32_t width = 0, height = 0;
    int code = RAW_OK;

    for (size_t i = 0; i < count; i++) {
        if (!paths[i]) return HDR_ERR_READ;
        code = raw_read_info(paths[i], &info);
        if (code != 0) return code == RAW_ERR_MEMORY ? HDR_ERR_MEMORY : HDR_ERR_READ;
        if (i == 0) {
            width = info.width;
            height = info.height;
        } else if (info.width != width || info.height != height) {
            return HDR_ERR_SIZE;
        }
        ev[i] = hdr_frame_ev(&info);
    }
    if (infos) memset(infos, 0, count * sizeof *infos);
    ref = hdr_merge_order(ev, paths, count, o.reference, order);

    raw = raw_open(paths[ref], &code);
    if (!raw) {
        rc = code == RAW_ERR_MEMORY ? HDR_ERR_MEMORY : HDR_ERR_READ;
        goto done;
    }
    if (o.frame_corrections) {
        q_calloc(edit, EDIT_PARAMS, 1);
        if (!edit) {
            rc = HDR_ERR_MEMORY;
            goto done;
        }
        hdr_frame_edit(raw, o.lens_auto, edit);
    }
    image = develop_frame(raw, &o, edit, NULL);
    if (!image || !(merge = hdr_merge_begin_with(image, &o))) {
        rc = HDR_ERR_MEMORY;
        goto done;
    }
    pipe_image_free(&image);

    for (size_t k = 0; k + 1 < count; k++) {
        size_t f = order[k];
        if (stopped(stop)) {
            rc = HDR_ERR_STOPPED;
            goto done;
        }
        frame_raw = raw_open(paths[f], &code);
        if (!frame_raw) {
            rc = code == RAW_ERR_MEMORY ? HDR_ERR_MEMORY : HDR_ERR_READ;
            goto done;
        }
        image = develop_frame(frame_raw, &o, edit, paths[f]);
        raw_image_free(&frame_raw);
        if (!image) {
            rc = HDR_ERR_MEMORY;
            goto done;
        }
        rc = hdr_merge_add_with(merge, image, frame_stops(&o, ev[f], ev[ref]), infos ? &infos[f] : NULL);
        pipe_image_free(&image);
        if (rc != HDR_OK) goto done;
        if (infos)
            q_log(LOG_INFO, "hdr: %s at %+.2f stops, shifted %d,%d, turned %.3f degrees, %zu ghost pixels", paths[f],
                  infos[f].stops, infos[f].dx, infos[f].dy, infos[f].degrees, infos[f].ghost_pixels);
    }

    merged = hdr_merge_finish(&merge);
    if (!merged || hdr_tonemap_with(merged, &o) != 0) {
        rc = HDR_ERR_MEMORY;
        goto done;
    }
    if (stopped(stop)) {
        rc = HDR_ERR_STOPPED;
        goto done;
    }
    developed = hdr_develop_result(raw, merged, o.edit_balance, o.frame_corrections, o.lens_auto);
    if (!developed) {
        rc = HDR_ERR_MEMORY;
        goto done;
    }
    pipe_image_free(&merged);
    rc = write_hdr_result(raw, paths, count, developed, target, sizeof target);
    if (rc != HDR_OK) goto done;
    snprintf(out, size, "%s", target);
    if (o.result_edit) write_result_edit(raw, &o, target);
    q_log(LOG_NOTICE, "hdr: %zu frames merged into %s in %ld ms", count, target, (long)get_msec(&timer));
done:
    pipe_image_free(&image);
    pipe_image_free(&merged);
    pipe_image_free(&developed);
    hdr_merge_free(&merge);
    raw_image_free(&frame_raw);
    raw_image_free(&raw);
    if (edit) Free(edit);
    return rc;
}

int hdr_merge_files(const char *const *paths, size_t count, int demosaic, const int *stop, HDR_FRAME_INFO *infos,
                    char *out, size_t size)
{
    HDR_OPTIONS o;
    hdr_options_defaults(&o);
    o.demosaic = demosaic;
    return hdr_merge_files_with(paths, count, &o, stop, infos, out, size);
}

// ---- the preview ----

/* The part of the merge's ghost mask inside its common rectangle, as a
 * new buffer, or NULL. */
static uint8_t *crop_ghost_mask(const HDR_MERGE *merge)
{
    if (!merge->ghost_mask || merge->left >= merge->right || merge->top >= merge->bottom) return NULL;
    size_t w = (size_t)(merge->right - merge->left), h = (size_t)(merge->bottom - merge->top);
    uint8_t *mask = NULL;
    q_calloc(mask, uint8_t, w * h);
    if (!mask) return NULL;
    for (size_t y = 0; y < h; y++)
        memcpy(mask + y * w, merge->ghost_mask + (y + merge->top) * merge->width + merge->left, w);
    return mask;
}

PIPE_IMAGE *hdr_merge_preview(const RAW_IMAGE *reference, PIPE_IMAGE *const *frames, const float *exposures,
                              const char *const *names, size_t count, const HDR_OPTIONS *options,
                              HDR_FRAME_INFO *infos, uint8_t **ghost_mask, int *code)
{
    int rc = HDR_ERR_ARGUMENT;
    HDR_MERGE *merge = NULL;
    PIPE_IMAGE *merged = NULL, *result = NULL;
    uint8_t *mask = NULL;
    HDR_OPTIONS o;
    size_t order[HDR_MAX_FRAMES], ref;
    const PIPE_IMAGE *first;

    if (ghost_mask) *ghost_mask = NULL;
    if (!reference || !frames || !exposures || !names || count < 2 || count > HDR_MAX_FRAMES) goto done;
    if (options)
        o = *options;
    else
        hdr_options_defaults(&o);
    hdr_options_sanitise(&o);
    for (size_t i = 0; i < count; i++)
        if (!frames[i]) goto done;
    first = frames[0];
    for (size_t i = 1; i < count; i++)
        if (frames[i]->width != first->width || frames[i]->height != first->height) {
            rc = HDR_ERR_SIZE;
            goto done;
        }
    if (infos) memset(infos, 0, count * sizeof *infos);

    ref = hdr_merge_order(exposures, names, count, o.reference, order);
    rc = HDR_ERR_MEMORY;
    if (!frames[ref]->rgb || !frames[ref]->width || !frames[ref]->height) goto done;
    merge = hdr_merge_begin_with(frames[ref], &o);
    if (!merge) goto done;
    if (o.deghost) {
        q_calloc(merge->ghost_mask, uint8_t, (size_t)merge->width * merge->height);
        if (!merge->ghost_mask) goto done;
    }
    for (size_t k = 0; k + 1 < count; k++) {
        size_t f = order[k];
        rc = hdr_merge_add_with(merge, frames[f], frame_stops(&o, exposures[f], exposures[ref]),
                                infos ? &infos[f] : NULL);
        if (rc != HDR_OK) goto done;
    }
    rc = HDR_ERR_MEMORY;
    if (ghost_mask) mask = crop_ghost_mask(merge);
    merged = hdr_merge_finish(&merge);
    if (!merged || hdr_tonemap_with(merged, &o) != 0) goto done;
    result = hdr_develop_result(reference, merged, o.edit_balance, o.frame_corrections, o.lens_auto);
    if (!result) goto done;
    rc = HDR_OK;
done:
    hdr_merge_free(&merge);
    pipe_image_free(&merged);
    if (rc != HDR_OK && mask) Free(mask);
    if (ghost_mask) *ghost_mask = mask;
    if (code) *code = rc;
    return result;
}
