/* hdr_options: what every step of an HDR merge shares: the options record
 * with its defaults, ranges and settings keys; the exposure of a frame
 * from its shooting facts; the choice of the reference frame and of the
 * order the others are merged in; the edit used for the frames; and the
 * corrections applied to each developed frame before it is aligned.
 *
 * No state; any thread. hdr_frame_correct spreads its gamma steps over the
 * parallel loop (each pixel on its own, so the result does not depend on
 * the thread count). Never writes a file. */
#include "hdr/hdr.h"

#include <cmath>
#include <cstddef>
#include <cstring>

#include "accel/accel.h"
#include "lens/lens.h"
#include "pipe/geometry.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_optics.h"
#include "pipe/pipe_sensor.h"
#include "pipe/pipe_stages.h"
#include "pipe/pipe_tone.h"
#include "q_common.h"
#include "q_parallel.h"
#include "sidecar/sidecar.h"

// ---- options ----

static_assert(sizeof(HDR_OPTIONS) == 18 * 4, "HDR_OPTIONS is eighteen 32-bit fields");

const HDR_OPTION_KEY hdr_option_keys[HDR_OPTION_KEY_COUNT] = {
    {"align", offsetof(HDR_OPTIONS, align), HDR_KEY_INT},
    {"max_angle", offsetof(HDR_OPTIONS, max_angle), HDR_KEY_REAL},
    {"exposure", offsetof(HDR_OPTIONS, exposure), HDR_KEY_INT},
    {"deghost", offsetof(HDR_OPTIONS, deghost), HDR_KEY_INT},
    {"ghost_stops", offsetof(HDR_OPTIONS, ghost_stops), HDR_KEY_REAL},
    {"ghost_spread", offsetof(HDR_OPTIONS, ghost_spread), HDR_KEY_REAL},
    {"clip", offsetof(HDR_OPTIONS, clip), HDR_KEY_REAL},
    {"tone", offsetof(HDR_OPTIONS, tone), HDR_KEY_INT},
    {"tone_stops", offsetof(HDR_OPTIONS, tone_stops), HDR_KEY_REAL},
    {"detail", offsetof(HDR_OPTIONS, detail), HDR_KEY_REAL},
    {"brightness", offsetof(HDR_OPTIONS, brightness), HDR_KEY_REAL},
    {"white", offsetof(HDR_OPTIONS, white), HDR_KEY_REAL},
    {"demosaic", offsetof(HDR_OPTIONS, demosaic), HDR_KEY_INT},
    {"edit_balance", offsetof(HDR_OPTIONS, edit_balance), HDR_KEY_INT},
    {"frame_corrections", offsetof(HDR_OPTIONS, frame_corrections), HDR_KEY_INT},
    {"result_edit", offsetof(HDR_OPTIONS, result_edit), HDR_KEY_INT},
};

void hdr_options_defaults(HDR_OPTIONS *options)
{
    if (!options) return;
    memset(options, 0, sizeof *options);
    options->align = 2;
    options->max_angle = 30.0f;
    options->exposure = 0;
    options->reference = -1;
    options->deghost = 1;
    options->ghost_stops = 0.6f;
    options->ghost_spread = 3.0f;
    options->clip = 0.92f;
    options->tone = 0;
    options->tone_stops = 7.0f;
    options->detail = 1.0f;
    options->brightness = 0.0f;
    options->white = 0.85f;
    options->demosaic = PIPE_DEMOSAIC_AMAZE;
    options->edit_balance = 0;
    options->frame_corrections = 1;
    options->result_edit = 0;
    options->lens_auto = 1;
}

/* fmaxf first: a value that is not a number becomes lo. */
static float clamp(float v, float lo, float hi) { return fminf(fmaxf(v, lo), hi); }

void hdr_options_sanitise(HDR_OPTIONS *options)
{
    if (!options) return;
    if (options->align > 2) options->align = 2;
    options->max_angle = clamp(options->max_angle, 0.0f, 30.0f);
    options->ghost_stops = clamp(options->ghost_stops, 0.1f, 4.0f);
    options->ghost_spread = clamp(options->ghost_spread, 1.0f, 8.0f);
    options->clip = clamp(options->clip, 0.5f, 1.0f);
    if (options->tone > 2) options->tone = 0;
    options->tone_stops = clamp(options->tone_stops, 1.0f, 20.0f);
    options->detail = clamp(options->detail, 0.0f, 4.0f);
    options->brightness = clamp(options->brightness, -6.0f, 6.0f);
    options->white = clamp(options->white, 0.1f, 1.0f);
}

// ---- exposure and order ----

float hdr_frame_ev(const RAW_INFO *info)
{
    if (!info || !(info->shutter > 0.0f) || !(info->aperture > 0.0f)) return NAN;
    double iso = info->iso > 0.0f ? (double)info->iso : 100.0;
    double aperture = info->aperture;
    return (float)log2((double)info->shutter * iso / (aperture * aperture));
}

/* 1 when frame a sorts before frame b: brighter, or as bright with the
 * byte-wise smaller name. Never for an exposure that is not a number. */
static int sorts_before(const float *exposures, const char *const *names, size_t a, size_t b)
{
    if (exposures[a] > exposures[b]) return 1;
    if (exposures[a] != exposures[b]) return 0;
    const char *na = names[a] ? names[a] : "";
    const char *nb = names[b] ? names[b] : "";
    return strcmp(na, nb) < 0;
}

size_t hdr_merge_order(const float *exposures, const char *const *names, size_t n, int forced, size_t *order)
{
    if (!exposures || !names || n < 1 || n > HDR_MAX_FRAMES) return 0;
    size_t sorted[HDR_MAX_FRAMES];
    int all_known = 1;
    for (size_t i = 0; i < n; i++) {
        sorted[i] = i;
        if (!std::isfinite(exposures[i])) all_known = 0;
    }
    size_t ref = 0;
    if (all_known) {
        /* insertion sort: equal exposures with equal names keep their order */
        for (size_t i = 1; i < n; i++) {
            size_t v = sorted[i], j = i;
            while (j > 0 && sorts_before(exposures, names, v, sorted[j - 1])) {
                sorted[j] = sorted[j - 1];
                j--;
            }
            sorted[j] = v;
        }
        ref = sorted[n / 2];
    }
    size_t rest[HDR_MAX_FRAMES];
    size_t m = 0;
    for (size_t i = 0; i < n; i++)
        if (sorted[i] != ref) rest[m++] = sorted[i];

    if (forced >= 0 && (size_t)forced < n && (size_t)forced != ref) {
        size_t chosen = (size_t)forced, k = 0;
        size_t placed[HDR_MAX_FRAMES];
        int inserted = !std::isfinite(exposures[ref]) ? -1 : 0; /* -1: goes last */
        for (size_t i = 0; i < m; i++) {
            if (rest[i] == chosen) continue;
            if (inserted == 0 && sorts_before(exposures, names, ref, rest[i])) {
                placed[k++] = ref;
                inserted = 1;
            }
            placed[k++] = rest[i];
        }
        if (inserted != 1) placed[k++] = ref;
        if (order) memcpy(order, placed, k * sizeof *order);
        return chosen;
    }
    if (order) memcpy(order, rest, m * sizeof *order);
    return ref;
}

size_t hdr_merge_reference(const float *exposures, const char *const *names, size_t n, int forced)
{
    if (!exposures || !names || n < 1 || n > HDR_MAX_FRAMES) return 0;
    return hdr_merge_order(exposures, names, n, forced, NULL);
}

// ---- the edit of a frame ----

void hdr_frame_edit(const RAW_IMAGE *raw, int lens_auto, EDIT_PARAMS *edit)
{
    if (!raw || !edit) return;
    edit_params_init(edit);
    if (sidecar_read_edit(raw->path, edit) != SIDECAR_OK) {
        edit_params_init(edit);
        edit->lens_auto = lens_auto ? 1 : 0;
    }
    if (!edit->lens_auto) return;
    EDIT_LENS correction;
    char profile[EDIT_LENS_PROFILE_SIZE] = "";
    if (lens_correction_find(raw->make, raw->model, raw->lens, raw->focal_length, raw->aperture, &correction,
                             profile, sizeof profile) == LENS_PROFILE_OK)
        lens_profile_apply(&correction, profile, edit);
}

// ---- corrections of a frame ----

struct GAMMA_JOB {
    float *values;
    double power;
};

/* Every value above 0 raised to the job's power, in double precision. */
static void gamma_values(uint64_t begin, uint64_t end, void *user)
{
    const GAMMA_JOB *job = (const GAMMA_JOB *)user;
    for (uint64_t i = begin; i < end; i++) {
        float v = job->values[i];
        if (v > 0.0f) job->values[i] = (float)pow((double)v, job->power);
    }
}

static void gamma_image(PIPE_IMAGE *image, double power)
{
    GAMMA_JOB job = {image->rgb, power};
    q_parallel_for(0, (uint64_t)image->width * image->height * 3, 65536, gamma_values, &job);
}

/* The detail pass of the correction: the edit's noise reduction at the
 * frame's scale, at gamma 2.2. 0, or -1 when both the device and the
 * processor failed (the values are back in linear light). */
static int correct_detail(const RAW_IMAGE *raw, PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    EDIT_PARAMS *detail = NULL;
    q_calloc(detail, EDIT_PARAMS, 1);
    if (!detail) return -1;
    memcpy(detail, edit, sizeof *detail);
    detail->clarity = 0.0f;
    detail->sharpen_amount = 0.0f;
    detail->smooth_amount = 0.0f;
    float scale = pipe_develop_scale(raw, image);
    int matrix = st_tone_has_camera_matrix(raw);
    detail->noise_chroma = edit_params_noise_chroma(edit, matrix) * scale;
    float k = st_noise_floor_rms(raw) / 0.005f;
    if (k > 8.0f)
        detail->noise_chroma *= 8.0f;
    else if (k > 1.0f)
        detail->noise_chroma *= k;
    detail->noise_luminance = edit_params_noise_luminance(edit, matrix);
    detail->sharpen_radius = edit_params_sharpen_radius(edit) * scale;
    detail->smooth_radius = edit_params_smooth_radius(edit) * scale;

    int rc = 0;
    if (detail->noise_luminance > 0.0f || detail->noise_chroma > 0.0f || edit->noise_impulse > 0.0f) {
        gamma_image(image, 1.0 / 2.2);
        if (accel_detail(image, detail) != 0 && st_detail_apply(image, detail) != 0) rc = -1;
        gamma_image(image, 2.2);
    }
    Free(detail);
    return rc;
}

/* The lens geometry alone (no turn, flip, straighten, perspective or
 * crop). 0, or -1 when the warp fails (*image unchanged). */
static int correct_geometry(PIPE_IMAGE **image, const EDIT_PARAMS *edit)
{
    EDIT_PARAMS *lens = NULL;
    q_calloc(lens, EDIT_PARAMS, 1);
    if (!lens) return -1;
    memcpy(lens, edit, sizeof *lens);
    lens->rotation = 0;
    lens->flip_horizontal = 0;
    lens->flip_vertical = 0;
    lens->straighten = 0.0f;
    lens->perspective_vertical = 0.0f;
    lens->perspective_horizontal = 0.0f;
    memset(&lens->crop, 0, sizeof lens->crop);
    int rc = 0;
    if (!st_geometry_is_identity(lens, 0)) {
        PIPE_IMAGE *warped = st_geometry_warp(*image, lens, 0);
        if (!warped) {
            rc = -1;
        } else {
            memcpy(warped->wb, (*image)->wb, sizeof warped->wb);
            pipe_image_free(image);
            *image = warped;
        }
    }
    Free(lens);
    return rc;
}

int hdr_frame_correct(const RAW_IMAGE *raw, PIPE_IMAGE **image, const EDIT_PARAMS *edit)
{
    if (!raw || !image || !*image || !(*image)->rgb || !edit) return -1;
    if (edit->noise_banding > 0.0f && st_banding_apply(raw, *image, edit->noise_banding / 100.0f) != 0) return -1;
    st_lens_vignetting(*image, edit);
    if (correct_detail(raw, *image, edit) != 0) return -1;
    if (correct_geometry(image, edit) != 0) return -1;
    return 0;
}
