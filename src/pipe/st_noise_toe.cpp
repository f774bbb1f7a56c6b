/* st_noise_toe: the noise toe of the edit develop. A noisy camera RAW
 * shows its read noise in the deepest shadows as coloured grain; the toe
 * bends the darkest levels down with a soft toe whose strength follows the
 * measured noise floor, and a small map of the neighbourhood (one cell per
 * 8 x 8 pixels) keeps it off colour that is real.
 *
 * Everything lives inside one develop call: the map is built on the
 * calling thread and then only read by the row workers. */
#include <cmath>
#include <cstdlib>

#include "pipe/pipe_kernel.h"
#include "pipe/pipe_sensor.h"
#include "pipe/pipe_tone.h"
#include "q_common.h"

#define TOE_FLOOR 0.005f /* noise floor below which no toe is needed */

void pipe_toe_params(const RAW_IMAGE *raw, float *a, float *T)
{
    float rms = raw ? st_noise_floor_rms(raw) : 0.0f;
    float amount = 0.0f;
    if (st_tone_has_camera_matrix(raw) && rms - TOE_FLOOR > 0.0f) amount = (rms - TOE_FLOOR) * 5.0f;
    if (raw && raw->toe_scale > 0.0f) amount *= raw->toe_scale;
    if (a) *a = amount;
    if (T) *T = 6.0f * pipe_maxf(rms, TOE_FLOOR);
}

static float luma_abs(const float p[3])
{
    return fabsf(0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2]);
}

int local_light(const RAW_IMAGE *raw, const PIPE_IMAGE *base, const float factors[3], const float *tone_table,
                const float m1[3][4], const float m2[3][4], float T, PIPE_LOCAL_LIGHT *map)
{
    (void)raw; /* the map follows the base; the RAW only decided that a toe is wanted */
    if (!map) return -1;
    map->map = NULL;
    map->width = map->height = 0;
    map->factor = 1;
    PIPE_IMAGE *small = NULL;
    if (base && base->rgb && m1 && base->width > 15 && base->height > 15)
        small = pipe_image_reduce(base, base->width / 8, base->height / 8);
    float *cells = NULL;
    if (small) {
        cells = (float *)calloc((size_t)small->width * small->height, sizeof(float));
        if (!cells)
            q_log(LOG_ERR, "( %s *)calloc( %zu , sizeof( %s ) ) %s", "bands->local",
                  (size_t)small->width * small->height, "float", "malloc error");
    }
    if (!cells) {
        q_log(LOG_WARNING, "toe: no neighbourhood map, by pixel only");
        pipe_image_free(&small);
        return -1;
    }
    uint32_t k = base->width / small->width;
    if (k < 1) k = 1;
    float Tm = T / (float)k;
    size_t count = (size_t)small->width * small->height;
    for (size_t i = 0; i < count; i++) {
        const float *s = small->rgb + i * 3;
        float p[3], q[3];
        for (int c = 0; c < 3; c++) {
            p[c] = s[c] * factors[c];
            if (tone_table) p[c] = st_tone_lookup(tone_table, p[c]);
        }
        for (int r = 0; r < 3; r++) q[r] = m1[r][0] * p[0] + m1[r][1] * p[1] + m1[r][2] * p[2];
        if (m2) {
            float w = st_colorspace_saturation_weight(p, Tm); /* as the matrix step weighs it */
            for (int r = 0; r < 3; r++) q[r] += (m2[r][0] * p[0] + m2[r][1] * p[1] + m2[r][2] * p[2] - q[r]) * w;
        }
        float v = 0.0f;
        if (Tm > 0.0f) {
            float mx = pipe_maxf(q[0], pipe_maxf(q[1], q[2]));
            v = pipe_minf(pipe_maxf((mx - luma_abs(q) - Tm) / Tm, 0.0f), 1.0f);
        }
        cells[i] = v;
    }
    map->map = cells;
    map->width = small->width;
    map->height = small->height;
    map->factor = k;
    pipe_image_free(&small);
    return 0;
}

float local_light_at(const PIPE_LOCAL_LIGHT *map, uint32_t x, uint32_t y)
{
    if (!map || !map->map || map->width == 0 || map->height == 0) return 0.0f;
    float k = (float)map->factor;
    float u = pipe_minf(pipe_maxf(((float)x + 0.5f) / k - 0.5f, 0.0f), (float)(map->width - 1));
    float v = pipe_minf(pipe_maxf(((float)y + 0.5f) / k - 0.5f, 0.0f), (float)(map->height - 1));
    uint32_t x0 = (uint32_t)u, y0 = (uint32_t)v;
    uint32_t x1 = x0 + 1 < map->width ? x0 + 1 : map->width - 1;
    uint32_t y1 = y0 + 1 < map->height ? y0 + 1 : map->height - 1;
    float fx = u - (float)x0, fy = v - (float)y0;
    const float *m = map->map;
    float top = m[(size_t)y0 * map->width + x0] + (m[(size_t)y0 * map->width + x1] - m[(size_t)y0 * map->width + x0]) * fx;
    float bot = m[(size_t)y1 * map->width + x0] + (m[(size_t)y1 * map->width + x1] - m[(size_t)y1 * map->width + x0]) * fx;
    return top + (bot - top) * fy;
}

void pipe_toe_pixel(float rgb[3], float m, float a, float T)
{
    float mx = pipe_maxf(rgb[0], pipe_maxf(rgb[1], rgb[2]));
    float h = pipe_maxf(pipe_maxf(m * mx, mx - T), luma_abs(rgb));
    if (!(h > 0.0f)) return;
    float g = st_tone_soft_toe(h, a) / h;
    rgb[0] *= g;
    rgb[1] *= g;
    rgb[2] *= g;
}
