/* white_balance: conversions between an edit's colour temperature and tint
 * and a camera's channel multipliers, through the camera's XYZ-to-camera
 * matrix and the Planckian locus.
 *
 * Pure functions on the caller's data: no state, no locks, no logging. A
 * failure is a -1 result with a documented placeholder in the output
 * (multipliers 1, 1, 1; or 5500 K and tint 0). Values that are not numbers
 * fail the same tests as values that are too small. */
#include "edit_params.h"

#include <cmath>
#include <cstring>

/* XYZ to linear sRGB (D65), the matrix used when a camera has none. */
static const float srgb_from_xyz[9] = {3.2404542f, -1.5371385f, -0.4985314f, -0.9692660f, 1.8760108f,
                                       0.0415560f, 0.0556434f,  -0.2040259f, 1.0572252f};

#define WB_NEUTRAL_KELVIN 6504.0f

static double matrix_magnitude(const float *m)
{
    double sum = 0.0;
    for (int i = 0; i < 9; i++) sum += fabs((double)m[i]);
    return sum;
}

void wb_camera_init(const float *xyz_to_cam, const float *as_shot, WB_CAMERA *out)
{
    if (!out) return;
    memset(out, 0, sizeof(*out));
    if (xyz_to_cam && as_shot && matrix_magnitude(xyz_to_cam) >= 1e-6) {
        memcpy(out->xyz_to_cam, xyz_to_cam, sizeof(out->xyz_to_cam));
        memcpy(out->gains, as_shot, sizeof(out->gains));
        return;
    }
    memcpy(out->xyz_to_cam, srgb_from_xyz, sizeof(out->xyz_to_cam));
    out->fallback = 1;
    float g[3];
    if (wb_temperature_gains(out, WB_NEUTRAL_KELVIN, g) == 0) {
        out->gains[0] = g[0];
        out->gains[1] = 1.0f;
        out->gains[2] = g[2];
        out->gains[3] = 1.0f;
    } else {
        for (float &v : out->gains) v = 1.0f;
    }
}

void wb_planck_xy(float kelvin, float *x, float *y)
{
    double t = kelvin, px, py;
    if (t < 1667.0) {
        px = 0.56463832;
        py = 0.40288714;
    } else if (t > 25000.0) {
        px = 0.25247300;
        py = 0.25225478;
    } else {
        double t2 = t * t, t3 = t2 * t;
        if (t <= 4000.0)
            px = -266123900.0 / t3 - 234358.9 / t2 + 877.6956 / t + 0.17991;
        else
            px = -3025846900.0 / t3 + 2107037.9 / t2 + 222.6347 / t + 0.24039;
        double x2 = px * px, x3 = x2 * px;
        if (t <= 2222.0)
            py = -1.1063814 * x3 - 1.34811020 * x2 + 2.18555832 * px - 0.20219683;
        else if (t <= 4000.0)
            py = -0.9549476 * x3 - 1.37418593 * x2 + 2.09137015 * px - 0.16748867;
        else
            py = 3.0817580 * x3 - 5.87338670 * x2 + 3.75112997 * px - 0.37001483;
    }
    if (x) *x = (float)px;
    if (y) *y = (float)py;
}

int wb_temperature_gains(const WB_CAMERA *camera, float kelvin, float gains[3])
{
    if (!gains) return -1;
    gains[0] = gains[1] = gains[2] = 1.0f;
    if (!camera || !(matrix_magnitude(&camera->xyz_to_cam[0][0]) >= 1e-6)) return -1;
    float x, y;
    wb_planck_xy(kelvin, &x, &y);
    if (!(y >= 1e-6f)) return -1;
    /* The white's XYZ with Y = 1, then the camera's response to it. */
    double X = (double)x / y, Z = (1.0 - x - y) / y;
    double resp[3];
    for (int c = 0; c < 3; c++) {
        const float *row = camera->xyz_to_cam[c];
        resp[c] = row[0] * X + row[1] + row[2] * Z;
    }
    for (int c = 0; c < 3; c++)
        if (!(resp[c] > 1e-6)) return -1;
    gains[0] = (float)(resp[1] / resp[0]);
    gains[1] = 1.0f;
    gains[2] = (float)(resp[1] / resp[2]);
    return 0;
}

int wb_temperature_tint_gains(const WB_CAMERA *camera, float kelvin, float tint, float gains[3])
{
    if (wb_temperature_gains(camera, kelvin, gains) != 0) return -1;
    /* A positive tint raises red and blue against green. */
    float f = 1.0f + tint / 1000.0f;
    if (!(f >= 0.1f)) f = 0.1f;
    gains[0] *= f;
    gains[2] *= f;
    return 0;
}

int wb_temperature_tint_gains_near(const WB_CAMERA *camera, float kelvin, float tint, float gains[3])
{
    float t = kelvin;
    for (int attempt = 0; attempt < 200; attempt++) {
        if (wb_temperature_tint_gains(camera, t, tint, gains) == 0) return 0;
        if (t < WB_NEUTRAL_KELVIN)
            t *= 1.02f;
        else
            t /= 1.02f;
    }
    return -1;
}

int wb_gains_to_temperature(const WB_CAMERA *camera, const float gains[3], float out[2])
{
    if (!out) return -1;
    out[0] = 5500.0f;
    out[1] = 0.0f;
    if (!camera || !gains) return -1;
    float r = gains[0], g = gains[1], b = gains[2];
    if (!(r > 0.0f) || !(g > 0.0f) || !(b > 0.0f)) return -1;

    float at[3];
    /* The ends of the usable range: the locus from 1667 K up and from
     * 25000 K down, as far as this camera can express it. */
    double low = 1667.0;
    int low_ok = wb_temperature_gains(camera, (float)low, at) == 0;
    for (int attempts = 1; !low_ok && attempts < 137; attempts++) {
        low *= 1.02;
        low_ok = wb_temperature_gains(camera, (float)low, at) == 0;
    }
    double high = 25000.0;
    int high_ok = wb_temperature_gains(camera, (float)high, at) == 0;
    while (!high_ok && high > low) {
        high /= 1.02;
        high_ok = wb_temperature_gains(camera, (float)high, at) == 0;
    }
    if (!low_ok || !high_ok) return -1;

    wb_temperature_gains(camera, (float)low, at);
    double ratio_low = (double)at[0] / at[2];
    wb_temperature_gains(camera, (float)high, at);
    double ratio_high = (double)at[0] / at[2];
    const bool rising = ratio_high > ratio_low;
    const double target = (double)r / b;

    double kelvin = -1.0;
    for (int step = 0; step < 40; step++) {
        double mid = (low + high) * 0.5;
        if (wb_temperature_gains(camera, (float)mid, at) != 0) {
            kelvin = mid;
            break;
        }
        double ratio = (double)at[0] / at[2];
        if ((target > ratio) == rising)
            low = mid;
        else
            high = mid;
    }
    if (kelvin < 0.0) kelvin = (low + high) * 0.5;
    out[0] = (float)kelvin;

    /* The tint factor scales red and blue alike: take it as the geometric
     * mean of their residuals against the temperature's own multipliers. */
    if (wb_temperature_gains(camera, (float)kelvin, at) == 0 && at[0] > 1e-6f && at[2] > 1e-6f) {
        double red = ((double)r / g) / at[0], blue = ((double)b / g) / at[2];
        out[1] = (float)((sqrt(red * blue) - 1.0) * 1000.0);
    }
    return 0;
}

int wb_matrix_invert(const float m[9], float out[9])
{
    if (!m || !out) return -1;
    double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7], i = m[8];
    double c00 = e * i - f * h, c01 = -(d * i - f * g), c02 = d * h - e * g;
    double det = a * c00 + b * c01 + c * c02;
    if (!(fabs(det) >= 1e-12)) return -1;
    double k = 1.0 / det;
    /* The adjugate is the transposed cofactor matrix. */
    out[0] = (float)(c00 * k);
    out[1] = (float)(-(b * i - c * h) * k);
    out[2] = (float)((b * f - c * e) * k);
    out[3] = (float)(c01 * k);
    out[4] = (float)((a * i - c * g) * k);
    out[5] = (float)(-(a * f - c * d) * k);
    out[6] = (float)(c02 * k);
    out[7] = (float)(-(a * h - b * g) * k);
    out[8] = (float)((a * e - b * d) * k);
    return 0;
}
