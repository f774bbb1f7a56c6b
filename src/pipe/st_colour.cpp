/* st_colour: the global colour adjustments that are not curves. The channel
 * mixer is folded into the camera matrices before the edit pass; after it,
 * the colour stage worker applies saturation, vibrance and the colour
 * balance (three tonal zones and a global term, with zone balance and
 * blend) to one row slice. Float arithmetic on linear working-space values;
 * no state; any thread. */
#include <cmath>

#include "pipe/pipe_kernel.h"
#include "pipe/pipe_stages.h"
#include "q_common.h"

#define BAL_STEPS 1023 /* the balance tables hold BAL_STEPS + 1 entries */

void st_colour_matrix_with_mixer(const EDIT_PARAMS *edit, const float source[3][4], float out[3][4])
{
    if (!source || !out) return;
    float src[3][4];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) src[r][c] = source[r][c];
    if (!edit || edit_mixer_is_neutral(edit)) {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 4; c++) out[r][c] = src[r][c];
        return;
    }
    float m[3][3];
    edit_mixer_matrix(edit, m);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 4; c++) out[r][c] = m[r][0] * src[0][c] + m[r][1] * src[1][c] + m[r][2] * src[2][c];
}

/* Table value at v in 0..1 by linear interpolation; 0 below, last above. */
static inline float table_at(const float *t, float v)
{
    if (!(v > 0.0f)) return 0.0f;
    if (v >= 1.0f) return t[BAL_STEPS];
    float f = v * BAL_STEPS;
    int i = (int)f;
    if (i >= BAL_STEPS) return t[BAL_STEPS];
    return t[i] + (f - (float)i) * (t[i + 1] - t[i]);
}

/* The three channel offsets of a wheel: warmth moves red against blue,
 * tint green against red and blue, luminance all three. */
static void wheel_offsets(float warm, float tint, float lum, float out[3])
{
    float w = warm * 0.002f, t = tint * 0.002f, l = lum * 0.002f;
    out[0] = l + w + t / 2.0f;
    out[1] = l - t;
    out[2] = l - w + t / 2.0f;
}

static void colour_balance(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    float enc[BAL_STEPS + 1], dec[BAL_STEPS + 1];
    for (int i = 0; i <= BAL_STEPS; i++) {
        enc[i] = pipe_output_srgb_encode((float)i / BAL_STEPS);
        dec[i] = pipe_output_srgb_decode((float)i / BAL_STEPS);
    }
    float pb = exp2f(-edit->grade_balance / 100.0f);
    float pe = exp2f(-1.5f * edit->grade_blend / 100.0f);
    float zone[3][3], global[3];
    for (int z = 0; z < 3; z++) wheel_offsets(edit->balance_warm[z], edit->balance_tint[z], edit->grade_lum[z], zone[z]);
    wheel_offsets(edit->grade_warm, edit->grade_tint, edit->grade_lum[3], global);
    size_t n = (size_t)image->width * image->height;
    float *p = image->rgb;
    for (size_t i = 0; i < n; i++, p += 3) {
        float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
        float e0 = table_at(enc, y);
        if (pb != 1.0f && e0 > 0.0f) e0 = powf(e0, pb);
        float w[3];
        if (e0 > 1.0f) {
            w[0] = 0.0f;
            w[1] = 0.0f;
            w[2] = 1.0f;
        } else {
            float e = e0 > 0.0f ? e0 : 0.0f;
            w[0] = (1.0f - e) * (1.0f - e);
            w[1] = 2.0f * e * (1.0f - e);
            w[2] = e * e;
        }
        if (pe != 1.0f) {
            float sum = 0.0f;
            for (int z = 0; z < 3; z++) {
                w[z] = powf(w[z], pe);
                sum += w[z];
            }
            if (sum > 0.0f)
                for (int z = 0; z < 3; z++) w[z] /= sum;
        }
        for (int c = 0; c < 3; c++) {
            float u = p[c];
            if (u < 0.0f) continue;
            float j = w[0] * zone[0][c] + w[1] * zone[1][c] + w[2] * zone[2][c] + global[c];
            float e = 0.0f;
            if (u > 1.0f) {
                e = u - 1.0f;
                u = 1.0f;
            }
            float k = table_at(enc, u) + j;
            p[c] = table_at(dec, k) + e;
        }
    }
}

int st_colour_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    if (!edit) return 0;
    size_t n = (size_t)image->width * image->height;
    if (edit->saturation != 0.0f) {
        float s = edit->saturation / 100.0f + 1.0f;
        if (s < 0.0f) s = 0.0f;
        float *p = image->rgb;
        for (size_t i = 0; i < n; i++, p += 3) {
            float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            for (int c = 0; c < 3; c++) p[c] = y + (p[c] - y) * s;
        }
    }
    if (edit->vibrance != 0.0f) {
        float v = edit->vibrance / 100.0f;
        float *p = image->rgb;
        for (size_t i = 0; i < n; i++, p += 3) {
            float mx = pipe_maxf(p[0], pipe_maxf(p[1], p[2]));
            if (!(mx > 1e-6f)) continue;
            float mn = pipe_minf(p[0], pipe_minf(p[1], p[2]));
            float sat = (mx - mn) / mx;
            float q = 1.0f - (sat < 1.0f ? sat : 1.0f);
            float k = 1.0f + v * q * q;
            if (k < 0.0f) k = 0.0f;
            float y = 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
            for (int c = 0; c < 3; c++) p[c] = y + (p[c] - y) * k;
        }
    }
    if (!edit_balance_is_neutral(edit)) colour_balance(image, edit);
    return 0;
}
