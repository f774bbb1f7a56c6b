/* st_whitebalance: the sensor white balance. The camera's as-shot
 * multipliers become four factors (the smallest 1) that scale the float
 * sensor plane, each site clipping at its own colour's factor so that
 * every channel clips at its own level after balancing; and three factors
 * that scale a developed image relative to what its base carries.
 * Reads the RAW_IMAGE only; any thread. */
#include "pipe_sensor.h"

#include "pipe_kernel.h"
#include "q_common.h"
#include "q_parallel.h"

#define SENSOR_GRAIN 16 /* rows per slice at least */

int st_whitebalance_factors(const RAW_IMAGE *raw, float factors[4])
{
    if (!raw || !factors) return -1;
    float m[4];
    m[1] = raw->cam_mul[1];
    for (int c = 0; c < 4; c++) {
        if (c == 1) continue;
        m[c] = raw->cam_mul[c] > 0.0f ? raw->cam_mul[c] : m[1];
    }
    float g = m[0];
    for (int c = 1; c < 4; c++)
        if (m[c] < g) g = m[c];
    /* A NaN multiplier is as unusable as a zero one. */
    if (!(g > 0.0f) || m[0] != m[0] || m[1] != m[1] || m[2] != m[2] || m[3] != m[3]) {
        q_log(LOG_ERR, "white balance multipliers are unusable: %.1f %.1f %.1f %.1f", m[0], m[1], m[2], m[3]);
        return -1;
    }
    for (int c = 0; c < 4; c++) factors[c] = m[c] / g;
    return 0;
}

/* The factors of st_whitebalance_apply: the camera's with the override. */
static int whitebalance_with_override(const RAW_IMAGE *raw, const float override[3], float f[4])
{
    if (st_whitebalance_factors(raw, f) != 0) return -1;
    if (override) {
        for (int c = 0; c < 4; c++) {
            float o = 0.0f;
            switch (raw->cfa_letters[c]) {
            case 'R': o = override[0]; break;
            case 'G': o = override[1]; break;
            case 'B': o = override[2]; break;
            default: break;
            }
            if (o > 0.0f) f[c] *= o;
        }
    }
    return 0;
}

int st_whitebalance_apply(const RAW_IMAGE *raw, float *plane, const float override[3])
{
    q_check(raw, return -1);
    q_check(plane, return -1);
    float f[4];
    if (whitebalance_with_override(raw, override, f) != 0) return -1;
    for (uint32_t y = 0; y < raw->height; y++) {
        float *row = plane + (size_t)y * raw->width;
        for (uint32_t x = 0; x < raw->width; x++) {
            float k = f[raw_image_cfa_colour(raw, y, x)];
            float v = row[x] * k;
            row[x] = v < k ? v : k;
        }
    }
    return 0;
}

static int whitebalance_rows(PIPE_IMAGE *slice, void *user)
{
    const float *f = (const float *)user;
    size_t n = (size_t)slice->width * slice->height;
    float *p = slice->rgb;
    for (size_t i = 0; i < n; i++, p += 3) {
        p[0] *= f[0];
        p[1] *= f[1];
        p[2] *= f[2];
    }
    return 0;
}

int st_whitebalance_image(PIPE_IMAGE *image, const float factors[3])
{
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(factors, return -1);
    if (factors[0] == 1.0f && factors[1] == 1.0f && factors[2] == 1.0f) return 0;
    float f[3] = {factors[0], factors[1], factors[2]};
    return pipe_image_for_rows(image, whitebalance_rows, f);
}

// ---- the sensor plane in one pass ----

struct SENSOR_JOB {
    const RAW_IMAGE *raw;
    float *plane;
    float black[4], scale[4], factor[4];
};

/* One row: each site's colour depends only on the column's parity. */
PIPE_KERNEL static void sensor_row(const uint16_t *s, float *d, uint32_t w, const float b[2], const float sc[2],
                                   const float k[2])
{
    const float b0 = b[0], b1 = b[1], s0 = sc[0], s1 = sc[1], k0 = k[0], k1 = k[1];
    uint32_t x = 0;
    for (; x + 1 < w; x += 2) {
        const float v0 = (((float)s[x] - b0) * s0) * k0, v1 = (((float)s[x + 1] - b1) * s1) * k1;
        d[x] = v0 < k0 ? v0 : k0;
        d[x + 1] = v1 < k1 ? v1 : k1;
    }
    if (x < w) {
        const float v0 = (((float)s[x] - b0) * s0) * k0;
        d[x] = v0 < k0 ? v0 : k0;
    }
}

static void sensor_rows(uint64_t first, uint64_t end, void *user)
{
    const SENSOR_JOB *j = (const SENSOR_JOB *)user;
    const RAW_IMAGE *raw = j->raw;
    for (uint64_t y = first; y < end; y++) {
        float b[2], sc[2], k[2];
        for (uint32_t p = 0; p < 2; p++) {
            uint32_t c = raw_image_cfa_colour(raw, (uint32_t)y, p);
            b[p] = j->black[c];
            sc[p] = j->scale[c];
            k[p] = j->factor[c];
        }
        sensor_row(raw->bayer + y * raw->width, j->plane + y * raw->width, raw->width, b, sc, k);
    }
}

int st_sensor_plane(const RAW_IMAGE *raw, float *plane, const float override[3])
{
    q_check(raw, return -1);
    q_check(raw->bayer, return -1);
    q_check(plane, return -1);
    SENSOR_JOB j;
    j.raw = raw;
    j.plane = plane;
    if (st_blacklevel_factors(raw, j.black, j.scale) != 0) return -1;
    if (whitebalance_with_override(raw, override, j.factor) != 0) return -2;
    q_parallel_for_chunks(0, raw->height, SENSOR_GRAIN, sensor_rows, &j);
    return 0;
}
