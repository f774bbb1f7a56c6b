/* st_whitebalance: the sensor white balance. The camera's as-shot
 * multipliers become four factors (the smallest 1) that scale the float
 * sensor plane, each site clipping at its own colour's factor so that
 * every channel clips at its own level after balancing; and three factors
 * that scale a developed image relative to what its base carries.
 * Reads the RAW_IMAGE only; any thread. */
#include "pipe_sensor.h"

#include "q_common.h"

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

int st_whitebalance_apply(const RAW_IMAGE *raw, float *plane, const float override[3])
{
    q_check(raw, return -1);
    q_check(plane, return -1);
    float f[4];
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
