/* pipe_develop_base: the base develop (counts -> sensor plane -> white
 * balance -> demosaic), the white-balance override an edit asks for, the
 * binned develop, and the pipeline's version and highlight-levels switch.
 *
 * Sections: process-wide facts, demosaic table, square pixels, develop,
 * binned develop, white-balance override.
 * Any thread; the RAW_IMAGE is only read. */
#include "pipe_develop.h"

#include <atomic>
#include <cmath>

#include "edit/edit_params.h"
#include "pipe_demosaic.h"
#include "pipe_int.h"
#include "pipe_sensor.h"
#include "q_common.h"
#include "q_time.h"

#define VERSION_HIGHLIGHTS_OFF 0x80000000u /* top bit of the version when highlight levels are off */
#define BINNED_MAX_FACTOR 64

// ---- process-wide facts ----

/* Written by the UI thread, read by develops anywhere: atomic so that a
 * racing read is well defined (it sees either value). */
static std::atomic<int> highlight_levels{1};

void pipe_set_highlight_levels(int on)
{
    highlight_levels.store(on != 0, std::memory_order_relaxed);
}

int pipe_highlight_levels_on(void)
{
    return highlight_levels.load(std::memory_order_relaxed);
}

uint32_t pipe_version(void)
{
    return highlight_levels.load(std::memory_order_relaxed) ? PIPE_VERSION : (PIPE_VERSION | VERSION_HIGHLIGHTS_OFF);
}

// ---- demosaic table ----

typedef int (*DEMOSAIC_FN)(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image);

/* Full-size demosaics by code, with their display names. An entry without
 * a function is a demosaic this build cannot run: it is handled like an
 * unknown code. */
static const struct {
    const char *name;
    DEMOSAIC_FN fn;
} demosaics[] = {
    {"bilinear", st_demosaic_bilinear}, /* 0 */
    {"RCD", st_demosaic_rcd},           /* 1 */
    {"AMaZE", st_demosaic_amaze},       /* 2 */
};
#define DEMOSAIC_COUNT (int)(sizeof(demosaics) / sizeof(demosaics[0]))

const char *pipe_demosaic_name(int code)
{
    return (code > 0 && code < DEMOSAIC_COUNT) ? demosaics[code].name : demosaics[0].name;
}

// ---- square pixels ----

/* The size a w x h develop of raw's sites takes once its pixels are made
 * square: the wider side of a site stretches the width, the taller one the
 * height (a DC120 site is 1.53 times as wide as high: 848 sites across
 * become 1301 pixels). */
static void square_size(const RAW_IMAGE *raw, uint32_t w, uint32_t h, uint32_t *sw, uint32_t *sh)
{
    const double a = raw_image_pixel_aspect(raw);
    double x = w, y = h;
    if (a > 1.0)
        x = floor(w * a + 0.5);
    else if (a < 1.0)
        y = floor(h / a + 0.5);
    *sw = x < 4294967295.0 ? (uint32_t)x : 4294967295u;
    *sh = y < 4294967295.0 ? (uint32_t)y : 4294967295u;
}

/* img stretched to square pixels (img itself when they are square
 * already, freed when a stretched one replaces it); NULL when it cannot be
 * made, with img freed. */
static PIPE_IMAGE *square_pixels(const RAW_IMAGE *raw, PIPE_IMAGE *img)
{
    uint32_t sw, sh;
    square_size(raw, img->width, img->height, &sw, &sh);
    if (sw == img->width && sh == img->height) return img;
    PIPE_IMAGE *out = pipe_image_resample(img, sw, sh);
    if (out)
        q_log(LOG_INFO, "sites %.4f times as wide as high: %ux%u stretched to %ux%u", raw_image_pixel_aspect(raw),
              img->width, img->height, sw, sh);
    else
        q_log(LOG_ERR, "cannot stretch a %ux%u image to square pixels", img->width, img->height);
    pipe_image_free(&img);
    return out;
}

// ---- develop ----

PIPE_IMAGE *develop_base(const RAW_IMAGE *raw, int mode, int demosaic, const float *wb_override, int *status)
{
    if (status) *status = -1;
    q_check(raw, return NULL);
    q_check(raw->bayer, return NULL);
    HI_TIMER timer;
    start_HiTimer(&timer);

    const int full = mode == PIPE_DEVELOP_FULL;
    const uint32_t w = full ? raw->width : raw->width >> 1;
    const uint32_t h = full ? raw->height : raw->height >> 1;
    if (!w || !h) {
        q_log(LOG_ERR, "nothing to develop, the image is %ux%u", raw->width, raw->height);
        return NULL;
    }
    uint32_t sw, sh;
    square_size(raw, w, h, &sw, &sh);
    const uint64_t bytes = pipe_image_bytes(w, h) > pipe_image_bytes(sw, sh) ? pipe_image_bytes(w, h)
                                                                               : pipe_image_bytes(sw, sh);
    if (bytes > PIPE_DEVELOP_MAX_BYTES) {
        q_log(LOG_ERR, "a %ux%u result needs %zu bytes, over the %zu byte limit", sw, sh,
              bytes > (uint64_t)SIZE_MAX ? SIZE_MAX : (size_t)bytes, (size_t)PIPE_DEVELOP_MAX_BYTES);
        return NULL;
    }

    PIPE_IMAGE *result = NULL;
    float *plane = NULL;
    const char *name = demosaics[0].name;
    int sensor;
    plane = pipe_plane_new_logged((size_t)raw->width * raw->height, "plane");
    if (!plane) {
        q_log(LOG_ERR, "cannot allocate the %ux%u sensor plane", raw->width, raw->height);
        return NULL;
    }
    /* black level and white balance in one pass */
    sensor = st_sensor_plane(raw, plane, wb_override);
    if (sensor != 0) {
        q_log(LOG_ERR, sensor == -1 ? "black level stage failed" : "white balance stage failed");
        goto fail;
    }
    result = pipe_image_new(w, h);
    if (!result) goto fail;
    if (wb_override)
        for (int c = 0; c < 3; c++) result->wb[c] = wb_override[c];

    if (full) {
        DEMOSAIC_FN fn = demosaics[0].fn;
        if (demosaic >= 0 && demosaic < DEMOSAIC_COUNT && demosaics[demosaic].fn) {
            fn = demosaics[demosaic].fn;
            name = demosaics[demosaic].name;
        } else if (demosaic != 0) {
            q_log(LOG_WARNING, "unknown demosaic %d, using bilinear", demosaic);
        }
        if (fn(raw, plane, result) != 0) {
            q_log(LOG_ERR, "demosaic stage failed");
            goto fail;
        }
    } else if (st_demosaic_half(raw, plane, result) != 0) {
        q_log(LOG_ERR, "demosaic stage failed");
        goto fail;
    }
    pipe_plane_free(plane);
    plane = NULL;
    result = square_pixels(raw, result);
    if (!result) goto fail;
    q_log(LOG_NOTICE, "developed %ux%u (%s%s%s) in %ld ms", result->width, result->height, full ? "full, " : "preview",
          full ? name : "", full ? " demosaic" : "", (long)get_msec(&timer));
    if (status) *status = 0;
    return result;

fail:
    pipe_plane_free(plane);
    pipe_image_free(&result);
    return NULL;
}

PIPE_IMAGE *pipe_develop_base(const RAW_IMAGE *raw, int mode, int *status)
{
    return develop_base(raw, mode, PIPE_DEMOSAIC_BILINEAR, NULL, status);
}

PIPE_IMAGE *pipe_develop_base_demosaic(const RAW_IMAGE *raw, int mode, int demosaic, int *status)
{
    return develop_base(raw, mode, demosaic, NULL, status);
}

PIPE_IMAGE *pipe_develop_base_for_edit(const RAW_IMAGE *raw, int mode, int demosaic, const EDIT_PARAMS *edit,
                                       int *status)
{
    float wb[3] = {1.0f, 1.0f, 1.0f};
    int use = 0;
    if (raw && edit) {
        pipe_develop_wb_override(raw, edit, wb);
        use = wb[0] != 1.0f || wb[1] != 1.0f || wb[2] != 1.0f;
    }
    return develop_base(raw, mode, demosaic, use ? wb : NULL, status);
}

float pipe_develop_scale(const RAW_IMAGE *raw, const PIPE_IMAGE *image)
{
    if (!raw || !image || !raw->width || !image->width) return 1.0f;
    /* against the sensor's width in square pixels */
    const float a = raw_image_pixel_aspect(raw);
    float s = (float)image->width / ((float)raw->width * (a > 1.0f ? a : 1.0f));
    return s < 1.0f ? s : 1.0f;
}

// ---- binned develop ----

PIPE_IMAGE *pipe_develop_binned(const RAW_IMAGE *raw, uint32_t target, int *status)
{
    if (status) *status = 0;
    if (!raw || !raw->bayer || !target) {
        if (status) *status = -1;
        return NULL;
    }
    HI_TIMER timer;
    start_HiTimer(&timer);
    /* the factor is chosen on the picture's shape in square pixels */
    uint32_t square_w, square_h;
    square_size(raw, raw->width, raw->height, &square_w, &square_h);
    const uint32_t half_long = square_h < square_w ? square_w >> 1 : square_h >> 1;
    uint32_t factor = BINNED_MAX_FACTOR + 1;
    for (uint32_t i = 1; i <= BINNED_MAX_FACTOR; i++)
        if (half_long / i <= target) {
            factor = i;
            break;
        }
    uint32_t side = 2 * factor;
    const uint32_t shorter = raw->width < raw->height ? raw->width : raw->height;
    if (shorter < side) {
        factor = 1;
        side = 2;
    }
    /* A sensor under 2 sites on a side has nothing to bin: pipe_image_new
     * refuses the empty result and that is the failure. */
    PIPE_IMAGE *image = pipe_image_new(raw->width / side, raw->height / side);
    if (!image || st_demosaic_binned(raw, image, factor) != 0) {
        q_log(LOG_ERR, "binned demosaic failed");
        pipe_image_free(&image);
        if (status) *status = -1;
        return NULL;
    }
    image = square_pixels(raw, image);
    if (!image) {
        if (status) *status = -1;
        return NULL;
    }
    q_log(LOG_NOTICE, "developed %ux%u (binned by %u) in %ld ms", image->width, image->height, factor,
          (long)get_msec(&timer));
    return image;
}

// ---- white-balance override ----

int pipe_develop_wb_override(const RAW_IMAGE *raw, const EDIT_PARAMS *edit, float out[3])
{
    q_check(out, return -1);
    out[0] = out[1] = out[2] = 1.0f;
    q_check(raw, return -1);
    q_check(edit, return -1);
    if (!(edit->temperature > 0.0f) && edit->tint == 0.0f) return 0;

    WB_CAMERA camera;
    wb_camera_init(&raw->cam_xyz[0][0], raw->cam_mul, &camera);
    float shot[2];
    int rc = wb_gains_to_temperature(&camera, camera.gains, shot);
    if (rc != 0) return rc;
    float g0[3], g1[3];
    rc = wb_temperature_tint_gains_near(&camera, shot[0], shot[1], g0);
    if (rc != 0) return rc;
    const float kelvin = edit->temperature > 0.0f ? edit->temperature : shot[0];
    const float tint = edit->tint != 0.0f ? edit->tint : shot[1];
    rc = wb_temperature_tint_gains_near(&camera, kelvin, tint, g1);
    if (rc != 0) return rc;
    for (int c = 0; c < 3; c++)
        if (g0[c] > 1e-6f) out[c] = g1[c] / g0[c];
    return 0;
}
