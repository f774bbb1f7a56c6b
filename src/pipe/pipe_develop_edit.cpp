/* pipe_develop_edit: the second develop step. It copies the base image of
 * a photograph and applies an edit to the copy in one fixed order of
 * stages: banding, highlight reconstruction, astro stretch, the edit pass
 * (white balance, vignetting, tone table, tone equaliser, camera colour,
 * DCP tables, noise toe, per-channel tables), the colour stage, spots,
 * adjustment regions, the denoise model, detail, the output mapping,
 * geometry, defringe and the develop plug-ins.
 *
 * The base and the edit are only read, so one base serves every render of
 * an edit and several threads may develop from it at once. Each call runs
 * on its caller's thread and spreads rows over the parallel loop; results
 * are the same bits for any number of threads. After a failure nothing of
 * the call survives.
 *
 * Sections: switches, row workers, preparing, the edit pass, the stages
 * after it, the develop. */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "accel/accel.h"
#include "camera/camera_icc.h"
#include "camera/dcp.h"
#include "pipe/geometry.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_highlight.h"
#include "pipe/pipe_int.h"
#include "pipe/pipe_kernel.h"
#include "pipe/pipe_optics.h"
#include "pipe/pipe_sensor.h"
#include "pipe/pipe_stages.h"
#include "pipe/pipe_tone.h"
#include "plugin/plugin_host.h"
#include "q_common.h"

#define DEVELOP_NO_THRESHOLD 1e30f /* a threshold that never triggers */

// ---- switches ----

static int vignetting_wanted(const EDIT_PARAMS *edit)
{
    return edit->vignetting != 0.0f || edit->lens.vignetting[0] != 0.0f || edit->lens.vignetting[1] != 0.0f ||
           edit->lens.vignetting[2] != 0.0f;
}

// ---- row workers ----

struct DEVELOP_RUN {
    const PIPE_IMAGE *base;    /* read only */
    PIPE_IMAGE *image;         /* the copy being developed */
    const EDIT_PARAMS *edit;
    const RAW_IMAGE *raw;
    PIPE_EDIT_PASS pass;       /* the edit pass values */
    float m1[3][4];            /* camera matrix in use, mixer applied */
    float m2[3][4];            /* daylight matrix, mixer applied; valid when has_m2 */
    int has_m2;
    PIPE_LOCAL_LIGHT light;    /* the toe's map, map NULL when none */
    float out_threshold;       /* o of the output mapping */
    int levels_route;          /* 1 highlight-levels route, 0 plain */
    int has_out_matrix;
    float out_matrix[9];       /* working -> output space, row by row */
    const float *levels;       /* highlight level per pixel, or NULL */
    float at_white, top;       /* shoulder settings */
    void *icc;                 /* camera ICC transform in use (owned by its cache), or NULL */
    /* owned by the call, released by develop_run_free */
    float *tone_table;         /* ST_TONE_TABLE_SIZE floats, or NULL */
    float *curve_tables;       /* 3 x ST_TONE_TABLE_SIZE floats, or NULL */
    float *level_map;          /* the highlight levels, or NULL */
    DCP_PREPARED dcp;          /* valid when dcp_on */
    int dcp_on;
    float a, T;                /* the toe's amount and noise threshold */
    float s, rms;              /* image scale against the sensor, noise floor */
};

/* First row of a slice of run->image. */
static uint32_t slice_row(const DEVELOP_RUN *run, const PIPE_IMAGE *slice)
{
    return (uint32_t)((size_t)(slice->rgb - run->image->rgb) / ((size_t)run->image->width * 3));
}

static int copy_rows(PIPE_IMAGE *slice, void *user)
{
    const DEVELOP_RUN *run = (const DEVELOP_RUN *)user;
    size_t offset = (size_t)(slice->rgb - run->image->rgb);
    memcpy(slice->rgb, run->base->rgb + offset, (size_t)slice->width * slice->height * 3 * sizeof(float));
    return 0;
}

static int tone_rows(PIPE_IMAGE *slice, void *user)
{
    const DEVELOP_RUN *run = (const DEVELOP_RUN *)user;
    size_t n = (size_t)slice->width * slice->height * 3;
    const float *table = run->pass.tone_table;
    for (size_t i = 0; i < n; i++) slice->rgb[i] = st_tone_lookup(table, slice->rgb[i]);
    return 0;
}

/* Noise toe, then the per-channel tables. */
static int toe_curve_rows(PIPE_IMAGE *slice, void *user)
{
    const DEVELOP_RUN *run = (const DEVELOP_RUN *)user;
    const PIPE_EDIT_PASS *pass = &run->pass;
    uint32_t y0 = slice_row(run, slice);
    float *p = slice->rgb;
    for (uint32_t y = 0; y < slice->height; y++)
        for (uint32_t x = 0; x < slice->width; x++, p += 3) {
            if (pass->toe_amount > 0.0f)
                pipe_toe_pixel(p, local_light_at(&run->light, x, y0 + y), pass->toe_amount, pass->toe_threshold);
            if (pass->curve_tables)
                for (int c = 0; c < 3; c++)
                    p[c] = st_tone_lookup(pass->curve_tables + (size_t)c * ST_TONE_TABLE_SIZE, p[c]);
        }
    return 0;
}

static int colour_rows(PIPE_IMAGE *slice, void *user)
{
    const DEVELOP_RUN *run = (const DEVELOP_RUN *)user;
    if (st_region_contrast(slice, run->edit->contrast) != 0) return -1;
    if (st_colour_apply(slice, run->edit) != 0) return -1;
    if (st_region_hsl_apply(slice, &run->edit->hsl) != 0) return -1;
    return 0;
}

static int output_rows(PIPE_IMAGE *slice, void *user)
{
    const DEVELOP_RUN *run = (const DEVELOP_RUN *)user;
    uint32_t y0 = slice_row(run, slice);
    float o = run->out_threshold;
    float *p = slice->rgb;
    for (uint32_t y = 0; y < slice->height; y++)
        for (uint32_t x = 0; x < slice->width; x++, p += 3) {
            float m = local_light_at(&run->light, x, y0 + y);
            if (!run->levels_route) {
                st_gamut_map(p, run->has_out_matrix ? run->out_matrix : NULL, o, m);
                continue;
            }
            float before[3] = {p[0], p[1], p[2]};
            float level = run->levels ? run->levels[(size_t)(y0 + y) * slice->width + x]
                                      : pipe_maxf(p[0], pipe_maxf(p[1], p[2]));
            st_gamut_soft(p, o, m);
            st_gamut_shoulder(p, level, run->at_white, run->top);
            if (run->raw->has_look) st_look_apply(p, before, level, &run->raw->look, run->raw->look_position);
        }
    return 0;
}

// ---- preparing ----

static void matrix_3x3(const float m[3][4], float out[9])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r * 3 + c] = m[r][c];
}

/* White-balance factors turning the base's balance into the edit's. */
static void develop_wb_factors(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, float f[3])
{
    if (pipe_develop_wb_override(raw, edit, f) != 0) f[0] = f[1] = f[2] = 1.0f;
    for (int c = 0; c < 3; c++)
        if (base->wb[c] > 0.0f) f[c] /= base->wb[c];
}

/* Camera matrices (route 1 of the camera colour): rgb_cam and the daylight
 * matrix when the profile has one. */
static void develop_camera_matrices(DEVELOP_RUN *run)
{
    st_colour_matrix_with_mixer(run->edit, run->raw->rgb_cam, run->m1);
    run->has_m2 = run->raw->has_rgb_cam_daylight != 0;
    if (run->has_m2) st_colour_matrix_with_mixer(run->edit, run->raw->rgb_cam_daylight, run->m2);
}

static int any_curve_or_levels(const EDIT_PARAMS *edit)
{
    for (int i = 0; i < 4; i++)
        if (!edit_curve_is_identity(&edit->curves[i]) || !edit_levels_is_neutral(&edit->levels[i])) return 1;
    return 0;
}

static int tone_wanted(const EDIT_PARAMS *e)
{
    return e->exposure != 0.0f || e->black_point != 0.0f || e->fill_light != 0.0f || e->highlight_recovery != 0.0f ||
           e->shadow_darken != 0.0f || e->highlight_boost != 0.0f || e->whites != 0.0f;
}

static int toneeq_wanted(const EDIT_PARAMS *e)
{
    for (int i = 0; i < 9; i++)
        if (e->toneeq[i] != 0.0f) return 1;
    return 0;
}

// ---- the edit pass ----

/* The processor edit pass; 0, or -1 after logging when the develop fails. */
static int edit_pass_cpu(DEVELOP_RUN *run, int toneeq_on, const DCP_PREPARED *dcp)
{
    PIPE_IMAGE *img = run->image;
    if (st_whitebalance_image(img, run->pass.wb_factor) != 0) {
        q_log(LOG_ERR, "colour space stage failed");
        return -1;
    }
    /* Fails only for a missing argument, which cannot happen here. */
    if (run->pass.vignetting_on) (void)st_lens_vignetting(img, run->edit);
    if (run->pass.tone_table && pipe_image_for_rows(img, tone_rows, run) != 0) {
        q_log(LOG_ERR, "colour space stage failed");
        return -1;
    }
    if (toneeq_on) {
        float w[3];
        for (int j = 0; j < 3; j++) w[j] = 0.2126f * run->m1[0][j] + 0.7152f * run->m1[1][j] + 0.0722f * run->m1[2][j];
        if (st_toneeq_apply(img, run->edit->toneeq, w) != 0) q_log(LOG_WARNING, "tone equaliser skipped");
    }
    /* The profile takes the camera matrix's place: M1 is then the mixer
     * alone. Fails only for a missing argument. */
    if (run->icc) (void)camera_icc_apply(run->icc, img);
    if (st_colorspace_apply_matrices(img, run->m1, run->has_m2 ? run->m2 : NULL, run->pass.toe_threshold) != 0) {
        q_log(LOG_ERR, "colour space stage failed");
        return -1;
    }
    if (dcp) dcp_apply(dcp, img);
    if ((run->pass.toe_amount > 0.0f || run->pass.curve_tables) && pipe_image_for_rows(img, toe_curve_rows, run) != 0) {
        q_log(LOG_ERR, "colour space stage failed");
        return -1;
    }
    return 0;
}

// ---- the stages after the edit pass ----

/* Detail with the noise amounts and radii of the image's scale s. */
static int develop_detail(PIPE_IMAGE *img, const EDIT_PARAMS *edit, const RAW_IMAGE *raw, float s, float rms)
{
    int camera = st_tone_has_camera_matrix(raw);
    float chroma = edit_params_noise_chroma(edit, camera) * s;
    if (rms / 0.005f > 1.0f) chroma *= pipe_minf(8.0f, rms / 0.005f);
    float luminance = edit_params_noise_luminance(edit, camera);
    float sharpen = edit_params_sharpen_radius(edit) * s;
    float smooth = edit_params_smooth_radius(edit) * s;
    EDIT_PARAMS *scaled = NULL;
    const EDIT_PARAMS *use = edit;
    if (chroma != edit->noise_chroma || luminance != edit->noise_luminance || sharpen != edit->sharpen_radius ||
        smooth != edit->smooth_radius) {
        q_calloc(scaled, EDIT_PARAMS, 1);
        if (!scaled) {
            q_log(LOG_ERR, "detail stage failed");
            return -1;
        }
        memcpy(scaled, edit, sizeof *scaled);
        scaled->noise_chroma = chroma;
        scaled->noise_luminance = luminance;
        scaled->sharpen_radius = sharpen;
        scaled->smooth_radius = smooth;
        use = scaled;
    }
    int rc = 0;
    if (accel_detail(img, use) != 0 && st_detail_apply(img, use) != 0) rc = -1;
    free(scaled);
    if (rc == 0 && st_detail_wavelets(img, edit, s) != 0) rc = -1;
    if (rc != 0) q_log(LOG_ERR, "detail stage failed");
    return rc;
}

/* The develop plug-ins, slot by slot in the edit's order. A plug-in writes
 * into the image itself, so one that fails may have left part of its work
 * behind: the image goes back to what it was before that slot, with a
 * warning, while the slots that succeeded keep their work and the next
 * ones still run. */
static void develop_plugins(PIPE_IMAGE *img, const EDIT_PARAMS *edit)
{
    if (plugin_host_none_runs(edit)) return;
    size_t n = (size_t)img->width * img->height * 3;
    float *backup = (float *)malloc(n * sizeof(float));
    EDIT_PARAMS *one = (EDIT_PARAMS *)malloc(sizeof(EDIT_PARAMS)); /* the edit with one slot on */
    if (!backup || !one) {
        q_log(LOG_WARNING, "plug-ins run without a copy of the photograph to fall back on");
        plugin_host_run_develop(img, edit);
        goto done;
    }
    memcpy(one, edit, sizeof *one);
    for (int i = 0; i < edit->plugin_count && i < EDIT_MAX_PLUGINS; i++) {
        for (int k = 0; k < edit->plugin_count && k < EDIT_MAX_PLUGINS; k++)
            one->plugins[k].enabled = k == i ? edit->plugins[k].enabled : 0;
        if (plugin_host_none_runs(one)) continue;
        memcpy(backup, img->rgb, n * sizeof(float));
        if (plugin_host_run_develop(img, one) != 0) {
            memcpy(img->rgb, backup, n * sizeof(float));
            q_log(LOG_WARNING, "plug-in %s failed, the photograph is shown without it", edit->plugins[i].id);
        }
    }
done:
    free(one);
    free(backup);
}

// ---- the develop ----

static void develop_run_free(DEVELOP_RUN *run)
{
    if (!run) return;
    if (run->dcp_on) dcp_prepared_free(&run->dcp);
    free(run->light.map);
    pipe_plane_free(run->level_map);
    free(run->tone_table);
    free(run->curve_tables);
    free(run);
}

/* Steps 2 to 4 on the copy: banding, highlight reconstruction (skipped when
 * the photograph has no clip levels: not a sensor image, unusable white
 * balance) and the astro stretch. 0, or -1 when the develop fails. */
static int develop_sensor_stages(DEVELOP_RUN *run)
{
    const RAW_IMAGE *raw = run->raw;
    const EDIT_PARAMS *edit = run->edit;
    PIPE_IMAGE *img = run->image;
    if (edit->noise_banding > 0.0f && st_banding_apply(raw, img, edit->noise_banding / 100.0f) != 0) return -1;
    float clip[3];
    if (st_hlrebuild_clip_levels(raw, clip) == 0) {
        for (int c = 0; c < 3; c++)
            if (run->base->wb[c] > 0.0f) clip[c] *= run->base->wb[c];
        if (st_hlrebuild_apply(img, clip, edit->highlight_mode) != 0) return -1;
    }
    return st_stretch_apply(img, edit);
}

/* Step 5, camera colour: M1 and M2, or a camera ICC transform, or a
 * prepared DCP. */
static void develop_camera_colour(DEVELOP_RUN *run)
{
    const RAW_IMAGE *raw = run->raw;
    const EDIT_PARAMS *edit = run->edit;
    if (raw->bayer && !strncmp(edit->dcp_profile, "icc:", 4)) run->icc = camera_icc_transform(edit->dcp_profile + 4);
    if (!raw->bayer) {
        develop_camera_matrices(run);
    } else if (run->icc) {
        static const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
        st_colour_matrix_with_mixer(edit, identity, run->m1);
        run->has_m2 = 0;
    } else {
        /* an "icc:" profile that does not answer goes this way with its name */
        const DCP_PROFILE *profile = dcp_select(raw->make, raw->model, edit->dcp_profile);
        if (profile &&
            dcp_prepare(profile, raw->cam_mul, edit->dcp_no_look == 0, edit->dcp_tone_curve, &run->dcp) == 0) {
            run->dcp_on = 1;
            st_colour_matrix_with_mixer(edit, run->dcp.matrix, run->m1);
            run->has_m2 = 0;
        } else {
            develop_camera_matrices(run);
        }
    }
}

/* Step 5, the tables and thresholds of the edit pass: the tone table, the
 * per-channel tables, T carried through the tone table and the output
 * threshold o (a threshold carried to 0 or below never triggers), and the
 * local light map. 0, or -1 when a table cannot be allocated. */
static int develop_tables(DEVELOP_RUN *run)
{
    const RAW_IMAGE *raw = run->raw;
    const EDIT_PARAMS *edit = run->edit;
    float T = run->T;
    if (tone_wanted(edit)) {
        q_calloc(run->tone_table, float, ST_TONE_TABLE_SIZE);
        if (!run->tone_table) return -1;
        st_tone_build_table(edit, run->tone_table);
    }
    if (any_curve_or_levels(edit) || st_tone_has_camera_matrix(raw)) {
        q_calloc(run->curve_tables, float, 3 * ST_TONE_TABLE_SIZE);
        if (!run->curve_tables) return -1;
        st_tone_build_channels(edit, raw, run->dcp_on && run->dcp.use_tone_curve ? run->dcp.profile : NULL,
                               run->curve_tables);
    }
    if (run->tone_table) {
        T = st_tone_lookup(run->tone_table, T);
        if (T <= 0.0f) T = DEVELOP_NO_THRESHOLD;
    }
    run->out_threshold = st_tone_soft_toe(T, run->a);
    if (run->curve_tables)
        run->out_threshold = st_tone_lookup(run->curve_tables + ST_TONE_TABLE_SIZE, run->out_threshold);
    if (run->out_threshold <= 0.0f) run->out_threshold = DEVELOP_NO_THRESHOLD;

    PIPE_EDIT_PASS *pass = &run->pass;
    pass->tone_on = run->tone_table != NULL;
    pass->tone_table = run->tone_table;
    pass->curves_on = run->curve_tables != NULL;
    pass->curve_tables = run->curve_tables;
    pass->toe_amount = run->a;
    pass->toe_threshold = T;
    if (run->a > 0.0f)
        local_light(raw, run->base, pass->wb_factor, run->tone_table, run->m1, run->has_m2 ? run->m2 : NULL, T,
                    &run->light);
    pass->local_light = run->light.map;
    pass->local_width = run->light.width;
    pass->local_height = run->light.height;
    pass->local_factor = run->light.factor;
    return 0;
}

/* Step 5: the white-balance factors, camera colour and tables, into the
 * edit pass record. 0, or -1 when the develop fails. */
static int develop_prepare(DEVELOP_RUN *run)
{
    const EDIT_PARAMS *edit = run->edit;
    develop_wb_factors(run->raw, run->base, edit, run->pass.wb_factor);
    develop_camera_colour(run);
    run->pass.vignetting_on = vignetting_wanted(edit);
    run->pass.vignetting = edit->vignetting;
    memcpy(run->pass.lens_vignetting, edit->lens.vignetting, sizeof run->pass.lens_vignetting);
    matrix_3x3(run->m1, run->pass.matrix);
    matrix_3x3(run->has_m2 ? run->m2 : run->m1, run->pass.matrix2);
    return develop_tables(run);
}

/* Steps 6 and 7: the edit pass, on OpenCL when none of its processor-only
 * parts is needed, and the prepared DCP released. 0, or -1. */
static int develop_edit_pass(DEVELOP_RUN *run)
{
    const int toneeq_on = toneeq_wanted(run->edit);
    if (toneeq_on || run->icc || (run->dcp_on && dcp_prepared_has_tables(&run->dcp)) ||
        accel_edit_pixels(run->image, &run->pass) != 0) {
        if (edit_pass_cpu(run, toneeq_on, run->dcp_on ? &run->dcp : NULL) != 0) return -1;
    }
    if (run->dcp_on) dcp_prepared_free(&run->dcp);
    run->dcp_on = 0;
    return 0;
}

/* Steps 8 to 12: the colour stage, spots, adjustment regions, the denoise
 * model and detail. 0, or -1 when the develop fails. */
static int develop_local_stages(DEVELOP_RUN *run)
{
    PIPE_IMAGE *img = run->image;
    const EDIT_PARAMS *edit = run->edit;
    if (pipe_image_for_rows(img, colour_rows, run) != 0) {
        q_log(LOG_ERR, "a colour stage failed");
        return -1;
    }
    if (copy_disc(img, edit) != 0) {
        q_log(LOG_ERR, "local corrections failed");
        return -1;
    }
    if (st_region_apply(img, edit, run->s, run->raw->path) != 0) {
        q_log(LOG_ERR, "adjustment regions failed");
        return -1;
    }
    /* the denoise model restores the pixels itself when it fails */
    if (st_detail_denoise_model(img, edit) != 0)
        q_log(LOG_ERR, "the denoise model failed, the photograph is shown without it");
    return develop_detail(img, edit, run->raw, run->s, run->rms);
}

/* Step 13: the output mapping, by the highlight-levels route for sRGB when
 * the switch is on, else by the plain route with the space's matrix. A
 * picture that opened already developed (a camera's or another program's
 * finished JPEG, PNG, TIFF...) has had its highlights rolled off once by
 * whatever made it: it takes the plain route, so that an untouched one
 * comes out as it went in. */
static void develop_output_mapping(DEVELOP_RUN *run, int space)
{
    const RAW_IMAGE *raw = run->raw;
    if (space >= 1 && space <= 3) {
        float m[3][3];
        if (st_colorspace_output_matrix(space, m) == 0) {
            run->has_out_matrix = 1;
            memcpy(run->out_matrix, m, sizeof run->out_matrix);
        }
    }
    if (!run->has_out_matrix && !raw->developed && pipe_highlight_levels_on()) run->levels_route = 1;
    if (run->levels_route) {
        int r = (raw->width && run->base->width) ? (int)(4.0f * run->s + 0.5f) : 4;
        run->level_map = st_highlight_levels(run->image, r);
        run->levels = run->level_map;
        run->at_white = raw->shoulder_at_white > 0.0f ? raw->shoulder_at_white : 0.2f;
        run->top = raw->shoulder_top > 0.0f ? raw->shoulder_top : 1.2f;
    }
    pipe_image_for_rows(run->image, output_rows, run);
}

/* Steps 14 to 16: the geometry (a warp makes a new image, wb 1, 1, 1),
 * defringe (a failure leaves the image as it was) and the develop
 * plug-ins. 0, or -1 when the warp fails. */
static int develop_finish(DEVELOP_RUN *run)
{
    const EDIT_PARAMS *edit = run->edit;
    if (!st_geometry_is_identity(edit, run->raw->flip)) {
        PIPE_IMAGE *warped = st_geometry_warp(run->image, edit, run->raw->flip);
        if (!warped) return -1;
        pipe_image_free(&run->image);
        run->image = warped;
    }
    if ((edit->defringe_purple > 0.0f || edit->defringe_green > 0.0f) &&
        st_defringe_apply(run->image, edit->defringe_purple / 100.0f, edit->defringe_green / 100.0f,
                          edit->defringe_core / 100.0f) != 0)
        q_log(LOG_WARNING, "defringe skipped");
    develop_plugins(run->image, edit);
    return 0;
}

/* The edit develop of pipe_develop_edit_gamut into a copy of base, or,
 * with owned (then base is owned itself), into base's own pixels. Taking
 * ownership, the call frees owned on failure. */
static PIPE_IMAGE *develop_edit(const RAW_IMAGE *raw, const PIPE_IMAGE *base, PIPE_IMAGE *owned, const EDIT_PARAMS *edit,
                                int space, int *status)
{
    EDIT_PARAMS *own = NULL;
    DEVELOP_RUN *run = NULL;
    PIPE_IMAGE *result = NULL;
    if (!edit) {
        q_calloc(own, EDIT_PARAMS, 1);
        if (!own) goto done;
        edit_params_init(own);
        edit = own;
    }
    q_calloc(run, DEVELOP_RUN, 1);
    if (!run) goto done;
    run->base = base;
    run->edit = edit;
    run->raw = raw;
    pipe_toe_params(raw, &run->a, &run->T);
    run->rms = st_noise_floor_rms(raw);
    run->s = pipe_develop_scale(raw, base);

    /* 5 first: the tables and the camera colour do not depend on the
     * pixels, and the toe's neighbourhood map reads the base as it came,
     * which an owned base no longer is after the sensor stages. */
    if (develop_prepare(run) != 0) goto done;

    /* 1. the copy, unless the base is the caller's to give */
    if (owned) {
        run->image = owned;
        owned = NULL;
    } else {
        run->image = pipe_image_new(base->width, base->height);
        if (!run->image) goto done;
        memcpy(run->image->wb, base->wb, sizeof run->image->wb);
        if (pipe_image_for_rows(run->image, copy_rows, run) != 0) goto done;
    }

    if (develop_sensor_stages(run) != 0) goto done; /* 2-4 */
    if (develop_edit_pass(run) != 0) goto done;     /* 6-7 */
    if (develop_local_stages(run) != 0) goto done;  /* 8-12 */
    develop_output_mapping(run, space);             /* 13 */
    if (develop_finish(run) != 0) goto done;        /* 14-16 */

    /* 17. */
    result = run->image;
    run->image = NULL;
    if (status) *status = 0;
done:
    pipe_image_free(&owned);
    if (run) pipe_image_free(&run->image);
    develop_run_free(run);
    free(own);
    return result;
}

PIPE_IMAGE *pipe_develop_edit_gamut(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, int space,
                                    int *status)
{
    if (status) *status = -1;
    q_check(raw, return NULL);
    q_check(base, return NULL);
    q_check(base->rgb, return NULL);
    return develop_edit(raw, base, NULL, edit, space, status);
}

PIPE_IMAGE *pipe_develop_edit_owned(const RAW_IMAGE *raw, PIPE_IMAGE **base, const EDIT_PARAMS *edit, int space,
                                    int *status)
{
    if (status) *status = -1;
    q_check(base, return NULL);
    PIPE_IMAGE *mine = *base;
    *base = NULL;
    q_check(mine, return NULL);
    q_check(raw, pipe_image_free(&mine); return NULL);
    q_check(mine->rgb, pipe_image_free(&mine); return NULL);
    return develop_edit(raw, mine, mine, edit, space, status);
}

PIPE_IMAGE *pipe_develop_edit(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const EDIT_PARAMS *edit, int *status)
{
    return pipe_develop_edit_gamut(raw, base, edit, 0, status);
}
