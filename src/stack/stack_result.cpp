/* stack_result: a stack's result written as a new photograph beside its
 * frames. The stacked image is developed with the reference frame's white
 * balance and lens correction (or, for deep-sky, kept linear in sRGB
 * primaries), written through the export's one writer entry as a TIFF
 * named "{name}-stack" after the first frame (the next free name when
 * that is taken) with the reference's metadata, copied as FITS for
 * deep-sky, and given a starting edit in its sidecar: the reference's own
 * look when asked for, a measured stretch for deep-sky, the planetary
 * wavelets for lucky imaging.
 *
 * Runs on the stack's job worker. It writes only the result, its FITS copy
 * and its sidecar, under a name free for both the TIFF and the FITS copy
 * that reaches none of the frames or their sidecars, each file through a
 * temporary file renamed over its name; the frames and their sidecars are
 * only read. A TIFF that cannot be named or written fails the call; a
 * FITS copy or a sidecar that cannot be written is a warning, since the
 * TIFF is there. */
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "edit/edit_params.h"
#include "export/export.h"
#include "lens/lens.h"
#include "meta/meta.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_optics.h"
#include "pipe/pipe_tone.h"
#include "q_common.h"
#include "raw/img_fits.h"
#include "sidecar/sidecar.h"
#include "stack/stack.h"
#include "stack/stack_int.h"

#define LOOK_SECTIONS 190   /* tone, curves and levels, colour, channel rows, detail, plug-ins */
#define WHOLE_SECTIONS 958  /* the same with spots and local corrections, geometry and crop */
#define PROFILE_NAME_SIZE 96

/* 1 when the result covers the reference's own field, so its crop and
 * local corrections still fit. */
static int whole_field(const STACK_OPTIONS *o)
{
    if (o->mode == 2) return !o->crop;
    if (o->mode == 3) return !o->mosaic;
    return 1;
}

/* The deep-sky output: a linear copy in sRGB primaries, white-balanced as
 * the reference's edit says when it was read. NULL for no memory. */
static PIPE_IMAGE *deepsky_output(const RAW_IMAGE *ref, const PIPE_IMAGE *stacked, const EDIT_PARAMS *develop,
                                  int edit_read)
{
    PIPE_IMAGE *out = pipe_image_new(stacked->width, stacked->height);
    if (!out) return NULL;
    const size_t values = (size_t)stacked->width * stacked->height * 3;
    memcpy(out->rgb, stacked->rgb, values * sizeof(float));
    memcpy(out->wb, stacked->wb, sizeof(out->wb));
    if (edit_read) {
        float mul[3] = {1.0f, 1.0f, 1.0f};
        pipe_develop_wb_override(ref, develop, mul);
        for (size_t i = 0; i < values; i++) out->rgb[i] *= mul[i % 3];
    }
    st_colorspace_apply_matrix(out, ref->rgb_cam);
    return out;
}

/* The next free name for a TIFF and its FITS copy together: base (a TIFF
 * path ending in ".tif") itself, else "<base without .tif>-N" with N from
 * 1 to 999, the first for which neither the TIFF nor the FITS name exists
 * (a link counts as existing). 0 with both paths, or -1 (logged) when none
 * is free or a name does not fit. */
static int free_pair(const char *base, char *tiff, char *fits, size_t size)
{
    const char *dot = strrchr(base, '.');
    const int stem = dot ? (int)(dot - base) : (int)strlen(base);
    for (int k = 0; k <= 999; k++) {
        const int t = k ? snprintf(tiff, size, "%.*s-%d.tif", stem, base, k) : snprintf(tiff, size, "%s", base);
        const int f = k ? snprintf(fits, size, "%.*s-%d.fits", stem, base, k)
                        : snprintf(fits, size, "%.*s.fits", stem, base);
        if (t < 0 || f < 0 || (size_t)t >= size || (size_t)f >= size) break;
        struct stat st;
        if (lstat(tiff, &st) != 0 && lstat(fits, &st) != 0) return 0;
    }
    q_log(LOG_ERR, "cannot find a free name for %s and its FITS copy", base);
    tiff[0] = fits[0] = '\0';
    return -1;
}

/* 1 (logged) when path would replace one of the sources' own files. */
static int replaces_source(const char *path, const char *const *sources, size_t count)
{
    int which = -1;
    if (!sources || !export_replaces_photo(path, sources, count, &which)) return 0;
    q_log(LOG_ERR, "stack: %s would replace the frame %s; nothing was written", path, sources[which]);
    return 1;
}

int write_result(RAW_IMAGE *ref, const char *name_path, PIPE_IMAGE *stacked, const STACK_OPTIONS *opts,
                 const char *const *sources, size_t source_count, char *out_path, size_t out_size,
                 size_t frames_combined)
{
    EDIT_PARAMS *params = NULL, *edit = NULL, *start = NULL;
    RAW_IMAGE *named = NULL;
    PIPE_IMAGE *output = NULL;
    PHOTO_META *photo_meta = NULL;
    EXPORT_META *meta = NULL;
    EXPORT_SETTINGS *settings = NULL;
    STACK_OPTIONS o;
    char tiff[4096], fits[4096], sidecar[SIDECAR_PATH_SIZE];
    int edit_read = 0, starting = 0, rc = STACK_ERR_MEMORY, code;
    const int deepsky = frames_combined > 0;

    if (!ref || !name_path || !stacked) return STACK_ERR_ARGS;
    if (opts)
        o = *opts;
    else
        stack_options_defaults(&o);
    q_calloc(params, EDIT_PARAMS, 1);
    q_calloc(edit, EDIT_PARAMS, 1);
    q_calloc(start, EDIT_PARAMS, 1);
    q_calloc(photo_meta, PHOTO_META, 1);
    q_calloc(meta, EXPORT_META, 1);
    q_calloc(settings, EXPORT_SETTINGS, 1);
    q_calloc(named, RAW_IMAGE, 1);
    if (!params || !edit || !start || !photo_meta || !meta || !settings || !named) goto done;
    edit_params_init(params);
    edit_params_init(edit);
    edit_params_init(start);

    /* The develop edit: the reference's white balance and lens, the lens
     * looked up when asked. */
    params->lens_auto = o.lens_auto;
    if (o.ref_edit && ref->path[0] && sidecar_read_all(ref->path, edit, NULL) == 0) {
        edit_params_copy_sections(edit, params, EDIT_SECTION_WHITE_BALANCE | EDIT_SECTION_OPTICS);
        if (!edit->lens_auto) lens_profile_apply(&edit->lens, edit->lens_profile, params);
        edit_read = 1;
    }
    if (params->lens_auto && !ref->developed) {
        EDIT_LENS found;
        char profile[PROFILE_NAME_SIZE];
        if (lens_correction_find(ref->make, ref->model, ref->lens, ref->focal_length, ref->aperture, &found, profile,
                                 sizeof(profile)) == 0)
            lens_profile_apply(&found, profile, params);
    }

    if (deepsky) {
        output = deepsky_output(ref, stacked, params, edit_read);
    } else {
        if (o.devignette) memset(params->lens.vignetting, 0, sizeof(params->lens.vignetting));
        output = pipe_develop_edit(ref, stacked, params, NULL);
    }
    if (!output) goto done;

    /* The metadata of the reference, as an export carries it. */
    export_meta_init(meta);
    if (ref->path[0] && sidecar_read_all(ref->path, NULL, photo_meta) == 0) meta->meta = *photo_meta;
    snprintf(meta->make, sizeof(meta->make), "%.127s", ref->make);
    snprintf(meta->model, sizeof(meta->model), "%.127s", ref->model);
    snprintf(meta->lens, sizeof(meta->lens), "%.127s", ref->lens);
    meta->iso = ref->iso;
    meta->aperture = ref->aperture;
    meta->shutter = ref->shutter;
    meta->focal = ref->focal_length;
    meta->captured = meta_capture_time(photo_meta, ref->capture_time);

    /* Named after name_path, whichever frame was the reference. */
    memcpy(named, ref, sizeof(*named));
    named->bayer = NULL;
    named->banding_rows = NULL;
    named->banding_cols = NULL;
    rc = STACK_ERR_WRITE;
    if (raw_image_set_path(named, name_path) != 0) goto done;
    {
        EXPORT_NAME_CTX ctx;
        export_name_ctx_init(&ctx, named, 1);
        ctx.captured = meta->captured;
        export_settings_defaults(settings);
        settings->format = EXPORT_FORMAT_TIFF;
        settings->bit_depth = deepsky ? 32 : 16;
        settings->resize = 0;
        settings->folder[0] = 0;
        settings->subfolder[0] = 0;
        snprintf(settings->name_pattern, sizeof(settings->name_pattern), "%s", "{name}-stack");
        /* A deep-sky result is two files: the free name must be free for
         * both, so the FITS copy never lands on a file of that name. */
        settings->overwrite = deepsky;
        code = export_target_path(settings, &ctx, tiff, sizeof(tiff));
        if (code == EXPORT_OK && deepsky) {
            char base[4096];
            snprintf(base, sizeof(base), "%s", tiff);
            if (free_pair(base, tiff, fits, sizeof(tiff)) != 0) code = EXPORT_ERR_WRITE;
        }
        if (code == EXPORT_OK && (replaces_source(tiff, sources, source_count) ||
                                  (deepsky && replaces_source(fits, sources, source_count)) ||
                                  (sidecar_path(tiff, sidecar, sizeof(sidecar)) == 0 &&
                                   replaces_source(sidecar, sources, source_count)))) {
            tiff[0] = '\0';
            goto done;
        }
        if (code == EXPORT_OK) code = write_allegro(output, tiff, settings, meta);
        if (code != EXPORT_OK) {
            q_log(LOG_ERR, "stack: %s", export_strerror(code));
            goto done;
        }
    }

    if (deepsky) {
        FITS_META fm;
        memset(&fm, 0, sizeof(fm));
        fm.exposure = ref->shutter;
        /* DATE-OBS is UTC: the moment the clock reading was, here */
        fm.date_obs = meta_time_from_clock(meta->captured);
        snprintf(fm.camera_name, sizeof(fm.camera_name), "%.30s %.30s", ref->make, ref->model);
        fm.stack_count = frames_combined > INT32_MAX ? INT32_MAX : (int32_t)frames_combined;
        if (img_fits_write(output, fits, &fm) != 0)
            q_log(LOG_WARNING, "stack: %s could not be written; the TIFF is there", fits);
    }
    if (out_path && out_size) snprintf(out_path, out_size, "%s", tiff);
    rc = STACK_OK;

    /* The starting edit. */
    if (edit_read) {
        edit_params_copy_sections(edit, start, whole_field(&o) ? WHOLE_SECTIONS : LOOK_SECTIONS);
        starting = 1;
    }
    if (deepsky) {
        start->stretch_gradient = 1.0f;
        if (st_stretch_auto(output, start) != 0)
            q_log(LOG_WARNING, "stack: no stretch could be measured for %s; it opens dark", tiff);
        starting = 1;
    }
    if (o.mode == 1 && o.wavelets) {
        edit_params_set_wavelet_defaults(start);
        starting = 1;
    }
    if (starting && sidecar_write_edit(tiff, start) != 0)
        q_log(LOG_WARNING, "stack: the starting edit could not be written beside %s; the stack is there without it",
              tiff);

done:
    free(params);
    free(edit);
    free(start);
    free(photo_meta);
    free(meta);
    free(settings);
    free(named);
    pipe_image_free(&output);
    return rc;
}
