/* export_one: the export's main road for one photograph: open it with its
 * edit (the lent one or its sidecar's), look its lens up and run its
 * automatic modes, develop it at full size with its region masks, resize
 * and sharpen it for its medium, stamp its own output-stage plug-ins and
 * the export's watermarks, gather its metadata, choose the target file and
 * write it through write_allegro. export_render does the same without
 * writing and hands the image back (the timelapse's frames).
 *
 * Sections: effects that cannot run; opening; developing; the public calls.
 *
 * Re-entrant: everything is local to the call, on the calling worker; the
 * pipeline spreads rows over the parallel loop, the mask module and the
 * plug-in host lock themselves. The cancel word is only read. A photograph
 * whose effects (the edit's or the export's own marks) cannot run or fail
 * is refused with 7, or with 11 when what failed them is a watermark's
 * image that could not be read, and nothing is written; a photograph that
 * could not be opened for want of memory says 6, not that it could not be
 * read; a failed write leaves no
 * partial file and an older file whole (the writers' temporary file and
 * rename). Never writes the photograph or its sidecar: a target that is
 * one of them (through any name, link or case) is refused with 8 before
 * anything is developed or written, and one that is another photograph of
 * its run, or that photograph's sidecar, with 9. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "edit/edit_auto.h"
#include "export/export.h"
#include "export/export_int.h"
#include "lens/lens.h"
#include "meta/meta.h"
#include "model/model.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_stages.h"
#include "platform/platform.h"
#include "plugin/plugin_host.h"
#include "q_common.h"
#include "q_log.h"
#include "q_time.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "sidecar/sidecar.h"

#define EFFECT_MESSAGE_SIZE 192 /* the first missing effect's description */
#define AUTO_STATUS_SIZE 384    /* the automatic modes' status line */
#define MASK_MESSAGE_SIZE 256   /* why a region's mask could not be made */
#define READ_MESSAGE_SIZE 512

static int cancelled(const std::atomic<int32_t> *cancel)
{
    return cancel && cancel->load(std::memory_order_relaxed) != 0;
}

// ---- effects that cannot run ----

/* 7 (logged) when one of the export's own marks needs a plug-in that cannot
 * run here; else 0. */
static int marks_missing(const char *path, const EXPORT_SETTINGS *settings)
{
    if (settings->mark_count <= 0) return EXPORT_OK;
    char message[EFFECT_MESSAGE_SIZE];
    int count = settings->mark_count < EXPORT_MAX_MARKS ? settings->mark_count : EXPORT_MAX_MARKS;
    if (plugin_host_missing_slots(settings->marks, count, message, sizeof message) == 0) return EXPORT_OK;
    q_log(LOG_ERR, "export of %s refused: the export's own watermark %s", path, message);
    return EXPORT_ERR_EFFECT;
}

/* The code of an effect that failed on the photograph: the image its
 * watermark asked for could not be read (11), or the effect failed (7). */
static int effect_failure(void)
{
    return plugin_host_image_failure()[0] ? EXPORT_ERR_MARK_IMAGE : EXPORT_ERR_EFFECT;
}

/* Runs the enabled slots one by one at the output stage; the index of the
 * first that failed (the rest are not run), or -1 when all ran. */
static int run_output_slots(PIPE_IMAGE *image, const EDIT_PLUGIN_SLOT *slots, int count)
{
    for (int i = 0; i < count; i++) {
        if (!slots[i].enabled || !slots[i].id[0]) continue;
        if (plugin_host_run_output_slots(image, &slots[i], 1) != 0) return i;
    }
    return -1;
}

// ---- opening ----

int open_photo(const char *path, const EDIT_PARAMS **edit, EDIT_PARAMS *edit_buffer, EDIT_PARAMS *copy_buffer,
               RAW_IMAGE **raw_out, PIPE_IMAGE **preview_out, const std::atomic<int32_t> *cancel)
{
    if (raw_out) *raw_out = NULL;
    if (preview_out) *preview_out = NULL;
    if (!path || !edit || !edit_buffer || !copy_buffer || !raw_out || !preview_out) return EXPORT_ERR_ARGUMENT;
    if (!*edit) {
        /* Without a sidecar: the default edit. A sidecar that is there but
         * does not load (damaged, unreadable, of a newer version, empty, a
         * folder or a pipe in its place) holds an edit this cannot know:
         * the unedited photograph is not written in its name. */
        const int read = sidecar_read_edit(path, edit_buffer);
        if (read != SIDECAR_OK && !(read == SIDECAR_ERR_MISSING && sidecar_absent(path))) {
            q_log(LOG_ERR, "export of %s refused: %s", path, export_strerror(EXPORT_ERR_SIDECAR));
            return EXPORT_ERR_SIDECAR;
        }
        *edit = edit_buffer;
    }

    char message[READ_MESSAGE_SIZE];
    if (plugin_host_missing(*edit, message, EFFECT_MESSAGE_SIZE) > 0) {
        q_log(LOG_ERR, "export of %s refused: %s", path, message);
        return EXPORT_ERR_EFFECT;
    }

    RAW_IMAGE *raw = NULL;
    PIPE_IMAGE *preview = NULL;
    const IMG_KIND kind = img_kind_of_path(path);
    if (img_kind_is_raw(kind)) {
        int code = 0;
        raw = raw_open(path, &code);
        if (!raw) {
            q_log(LOG_ERR, "export of %s: %s", path, raw_open_strerror(code));
            return code == RAW_ERR_MEMORY ? EXPORT_ERR_MEMORY : EXPORT_ERR_READ;
        }
    } else if (kind != IMG_KIND_UNKNOWN) {
        /* opened as img_open_preview opens it, with the reader's code: a
         * picture memory could not be had for was read well enough */
        int code = IMG_OK;
        char why[256] = "";
        raw = img_open_why(path, &preview, &code, why, sizeof why);
        if (!raw) {
            q_log(LOG_ERR, "export of %s: %s", path,
                  img_failure_reason(path, code == IMG_ERR_READ, why[0] ? why : img_open_strerror(code)));
            return code == IMG_ERR_MEMORY ? EXPORT_ERR_MEMORY : EXPORT_ERR_READ;
        }
    } else {
        raw = img_open_preview(path, &preview, message, sizeof message);
        if (!raw) {
            q_log(LOG_ERR, "export of %s: %s", path, message);
            return EXPORT_ERR_READ;
        }
    }
    if (cancelled(cancel)) {
        pipe_image_free(&preview);
        raw_image_free(&raw);
        return EXPORT_ERR_CANCELLED;
    }

    if ((*edit)->lens_auto && !(*edit)->lens_profile[0] && !raw->developed) {
        EDIT_LENS correction;
        char profile[EDIT_LENS_PROFILE_SIZE];
        if (lens_correction_find(raw->make, raw->model, raw->lens, raw->focal_length, raw->aperture, &correction,
                                 profile, sizeof profile) == 0) {
            if (*edit != copy_buffer) *copy_buffer = **edit;
            lens_profile_apply(&correction, profile, copy_buffer);
            *edit = copy_buffer;
        }
    }

    const unsigned int modes = (*edit)->auto_mode & (EDIT_AUTO_EXPOSURE | EDIT_AUTO_ADJUST | EDIT_AUTO_AI);
    if (modes) {
        PIPE_IMAGE *half = NULL;
        const PIPE_IMAGE *base = preview;
        if (!base) base = half = pipe_develop_base(raw, 0, NULL);
        if (*edit != copy_buffer) *copy_buffer = **edit;
        *edit = copy_buffer;
        char status[AUTO_STATUS_SIZE];
        edit_auto_run(raw, base, copy_buffer, modes, status, sizeof status);
        if (status[0]) q_log(LOG_INFO, "export of %s: %s", path, status);
        pipe_image_free(&half);
    }
    *raw_out = raw;
    *preview_out = preview;
    return EXPORT_OK;
}

// ---- developing ----

void export_resize(PIPE_IMAGE **image, const EXPORT_SETTINGS *settings)
{
    if (!image || !*image || !settings) return;
    PIPE_IMAGE *img = *image, *smaller = NULL;
    const uint32_t w = img->width, h = img->height;
    if (settings->resize == 1) {
        const uint32_t longer = w >= h ? w : h;
        if (settings->long_edge < 1 || (uint32_t)settings->long_edge >= longer) return;
        smaller = w >= h ? pipe_image_reduce(img, (uint32_t)settings->long_edge, 0)
                         : pipe_image_reduce(img, 0, (uint32_t)settings->long_edge);
    } else if (settings->resize == 2) {
        if (settings->percent < 1 || settings->percent > 99) return;
        uint64_t tw = (uint64_t)w * (uint32_t)settings->percent / 100, th = (uint64_t)h * (uint32_t)settings->percent / 100;
        /* a side that would be 0 is held at 1, not left unbounded */
        smaller = pipe_image_reduce(img, tw ? (uint32_t)tw : 1, th ? (uint32_t)th : 1);
    } else {
        return;
    }
    if (!smaller) {
        q_log(LOG_WARNING, "export: the image could not be reduced, it goes out at %ux%u", w, h);
        return;
    }
    pipe_image_free(image);
    *image = smaller;
}

/* Computes the masks of the edit's enabled model regions that are not
 * cached yet; a failure goes on without the mask. */
static void compute_masks(const RAW_IMAGE *raw, const EDIT_PARAMS *edit)
{
    int count = edit->region_count < EDIT_MAX_REGIONS ? edit->region_count : EDIT_MAX_REGIONS;
    for (int i = 0; i < count; i++) {
        const EDIT_REGION *region = &edit->regions[i];
        int role = model_mask_model_of(region->kind);
        if (role < 0 || !region->enabled || model_mask_cached(raw->path, role)) continue;
        char message[MASK_MESSAGE_SIZE];
        if (model_mask_compute(raw->path, role, message, sizeof message) != 0)
            q_log(LOG_WARNING, "export: %s goes out without its region's mask: %s", raw->file_name, message);
    }
}

int develop_photo(const RAW_IMAGE *raw, PIPE_IMAGE **base, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings,
                  const std::atomic<int32_t> *cancel, PIPE_IMAGE **out)
{
    if (out) *out = NULL;
    if (!raw || !base || !edit || !settings || !out) return EXPORT_ERR_ARGUMENT;
    if (!*base) {
        *base = pipe_develop_base_for_edit(raw, PIPE_DEVELOP_FULL, (int)settings->demosaic, edit, NULL);
        if (!*base) return EXPORT_ERR_PIPELINE;
    }
    if (cancelled(cancel)) {
        pipe_image_free(base);
        return EXPORT_ERR_CANCELLED;
    }
    compute_masks(raw, edit);

    PIPE_IMAGE *image = pipe_develop_edit_gamut(raw, *base, edit, (int)export_effective_gamut(settings), NULL);
    pipe_image_free(base);
    if (!image) return EXPORT_ERR_PIPELINE;
    if (cancelled(cancel)) {
        pipe_image_free(&image);
        return EXPORT_ERR_CANCELLED;
    }

    export_resize(&image, settings);
    float radius, amount, threshold;
    if (export_sharpen_params(settings, &radius, &amount, &threshold) &&
        st_detail_output_sharpen(image, radius, amount, threshold) != 0)
        q_log(LOG_WARNING, "export: output sharpening failed, the image goes out unsharpened");

    /* The photograph's own output-stage plug-ins, without the slots of the
     * marks' plug-ins when the export leaves those out. */
    const int marks = settings->mark_count < 0                  ? 0
                      : settings->mark_count > EXPORT_MAX_MARKS ? EXPORT_MAX_MARKS
                                                                : settings->mark_count;
    const EDIT_PARAMS *own = edit;
    EDIT_PARAMS *trimmed = NULL;
    if (settings->skip_own_marks && marks > 0) {
        q_calloc(trimmed, EDIT_PARAMS, 1);
        if (trimmed) {
            *trimmed = *edit;
            plugin_host_switch_off_slots(trimmed, settings->marks, marks);
            own = trimmed;
        }
    }
    int own_count = own->plugin_count < EDIT_MAX_PLUGINS ? own->plugin_count : EDIT_MAX_PLUGINS;
    int failed = own_count > 0 ? run_output_slots(image, own->plugins, own_count) : -1;
    if (failed >= 0) {
        q_log(LOG_ERR, "export of %s refused: its plug-in %s failed on it", raw->path, own->plugins[failed].id);
        free(trimmed);
        pipe_image_free(&image);
        return effect_failure();
    }
    free(trimmed);

    failed = run_output_slots(image, settings->marks, marks);
    if (failed >= 0) {
        q_log(LOG_ERR, "export of %s refused: the export's own watermark %s failed on it", raw->path,
              settings->marks[failed].id);
        pipe_image_free(&image);
        return effect_failure();
    }
    if (cancelled(cancel)) {
        pipe_image_free(&image);
        return EXPORT_ERR_CANCELLED;
    }
    *out = image;
    return EXPORT_OK;
}

// ---- the public calls ----

/* The metadata written with the photograph: the sidecar's, completed from
 * the file's own and the camera's. */
static void gather_meta(const char *path, const RAW_IMAGE *raw, EXPORT_META *meta)
{
    export_meta_init(meta);
    sidecar_read_all(path, NULL, &meta->meta);
    snprintf(meta->make, sizeof meta->make, "%.127s", raw->make);
    snprintf(meta->model, sizeof meta->model, "%.127s", raw->model);
    snprintf(meta->lens, sizeof meta->lens, "%.127s", raw->lens);
    meta->iso = raw->iso;
    meta->aperture = raw->aperture;
    meta->shutter = raw->shutter;
    meta->focal = raw->focal_length;
    meta->captured = meta_capture_time(&meta->meta, raw->capture_time);
    PHOTO_META *own = NULL;
    q_calloc(own, PHOTO_META, 1);
    if (own) {
        if (meta_from_file(path, own, NULL, NULL, NULL) == 0) meta_fill_missing(&meta->meta, own);
        free(own);
    }
    if (raw->has_gps) {
        meta->has_gps = 1;
        meta->latitude = raw->latitude;
        meta->longitude = raw->longitude;
        meta->altitude = raw->altitude;
    }
    if (!meta->meta.artist[0] && raw->artist[0])
        snprintf(meta->meta.artist, sizeof meta->meta.artist, "%.255s", raw->artist);
}

/* The two edit records of one call, on the heap (they are large). */
struct EDIT_PAIR {
    EDIT_PARAMS edit;
    EDIT_PARAMS copy;
};

/* export_one of a photograph of run (may be NULL) with the GPS fix kept
 * (keep_gps 1) or left out of the file. */
static int export_one_with(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, int number,
                           int total, int rating, int version, EXPORT_RUN *run, const std::atomic<int32_t> *cancel,
                           char *out_path, size_t out_size, int keep_gps)
{
    if (out_path && out_size > 0) out_path[0] = '\0';
    if (!path || !path[0] || !settings) return EXPORT_ERR_ARGUMENT;
    HI_TIMER timer;
    start_HiTimer(&timer);
    int rc = marks_missing(path, settings);
    if (rc != EXPORT_OK) return rc;

    EDIT_PAIR *edits = NULL;
    EXPORT_META *meta = NULL;
    RAW_IMAGE *raw = NULL;
    PIPE_IMAGE *preview = NULL, *image = NULL;
    EXPORT_NAME_CTX ctx;
    char target[EXPORT_FOLDER_SIZE];
    int taken = 0, which = -1;
    q_calloc(edits, EDIT_PAIR, 1);
    q_calloc(meta, EXPORT_META, 1);
    if (!edits || !meta) {
        rc = EXPORT_ERR_MEMORY;
        goto done;
    }
    rc = open_photo(path, &edit, &edits->edit, &edits->copy, &raw, &preview, cancel);
    if (rc != EXPORT_OK) goto done;

    gather_meta(path, raw, meta);
    if (!keep_gps) meta->has_gps = 0;
    export_name_ctx_init(&ctx, raw, number);
    ctx.total = total;
    ctx.meta = &meta->meta;
    ctx.rating = rating;
    ctx.captured = meta->captured;
    ctx.version = version;
    rc = export_target_path_in_run(settings, &ctx, run, target, sizeof target);
    if (rc != EXPORT_OK) goto done;
    taken = 1;
    /* "Replace" replaces another file of that name, never the photograph
     * or its sidecar reached by the name, a link or a case of it, nor any
     * other photograph the run was given or its sidecar */
    if (export_replaces_photo(target, &path, 1, NULL)) {
        q_log(LOG_ERR, "export of %s refused: writing %s would replace the photograph itself", path, target);
        rc = EXPORT_ERR_ITSELF;
        goto done;
    }
    if (export_run_replaces_photo(run, target, &which)) {
        q_log(LOG_ERR, "export of %s refused: writing %s would replace %s, another photograph of this export", path,
              target, export_run_photo(run, which));
        rc = EXPORT_ERR_SOURCE;
        goto done;
    }

    rc = develop_photo(raw, &preview, edit, settings, cancel, &image);
    if (rc != EXPORT_OK) goto done;
    rc = write_allegro(image, target, settings, meta);
    if (rc == EXPORT_OK) {
        q_log(LOG_NOTICE, "exported %s to %s, %ux%u in %ld ms",
              raw->path[0] ? platform_basename(raw->path) : raw->file_name, target, image->width, image->height,
              (long)get_msec(&timer));
        if (out_path && out_size > 0) snprintf(out_path, out_size, "%s", target);
    }
done:
    /* a photograph that wrote nothing leaves its name to the others */
    if (taken && rc != EXPORT_OK) export_run_release(run, target);
    pipe_image_free(&image);
    pipe_image_free(&preview);
    raw_image_free(&raw);
    free(meta);
    free(edits);
    return rc;
}

int export_one(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, int number, int total,
               int rating, int version, const std::atomic<int32_t> *cancel, char *out_path, size_t out_size)
{
    return export_one_with(path, edit, settings, number, total, rating, version, NULL, cancel, out_path, out_size,
                           1);
}

int export_one_in_run(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings, int number,
                      int total, int rating, int version, EXPORT_RUN *run, const std::atomic<int32_t> *cancel,
                      char *out_path, size_t out_size)
{
    return export_one_with(path, edit, settings, number, total, rating, version, run, cancel, out_path, out_size,
                           1);
}

int export_one_without_location(const char *path, const EXPORT_SETTINGS *settings, int number, int total,
                                const std::atomic<int32_t> *cancel, char *out_path, size_t out_size)
{
    return export_one_with(path, NULL, settings, number, total, -1, 0, NULL, cancel, out_path, out_size, 0);
}

int export_render(const char *path, const EDIT_PARAMS *edit, const EXPORT_SETTINGS *settings,
                  const std::atomic<int32_t> *cancel, PIPE_IMAGE **out)
{
    if (out) *out = NULL;
    if (!out || !path || !path[0] || !settings) return EXPORT_ERR_ARGUMENT;
    int rc = marks_missing(path, settings);
    if (rc != EXPORT_OK) return rc;
    EDIT_PAIR *edits = NULL;
    q_calloc(edits, EDIT_PAIR, 1);
    if (!edits) return EXPORT_ERR_MEMORY;
    RAW_IMAGE *raw = NULL;
    PIPE_IMAGE *preview = NULL;
    rc = open_photo(path, &edit, &edits->edit, &edits->copy, &raw, &preview, cancel);
    if (rc == EXPORT_OK) rc = develop_photo(raw, &preview, edit, settings, cancel, out);
    pipe_image_free(&preview);
    raw_image_free(&raw);
    free(edits);
    return rc;
}
