/* dcp_apply: makes a chosen DNG camera profile ready for one photograph's
 * white balance (the colour matrices and the hue/saturation map blended
 * between the two illuminants in inverse temperature) and applies its
 * hue/saturation map and look table to a linear-sRGB PIPE_IMAGE in linear
 * ProPhoto RGB, as DNG profiles expect; evaluates its tone curve.
 *
 * The two fixed ProPhoto matrices are built once by dcp_init and only read
 * afterwards. dcp_prepare writes only the caller's record; dcp_apply's row
 * workers write only their own rows. Any thread. */
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "camera/camera_profile.h"
#include "camera/dcp.h"
#include "camera/dcp_int.h"
#include "edit/edit_params.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"
#include "q_parallel.h"

// Turns a profile and a photograph's white-balance gains into a ready record, then runs pixels
// through its tables. dcp_prepare estimates the light's temperature, derives the two illuminant
// weights from it, and uses the same weights for the camera matrix and the hue/saturation map.
// dcp_apply then takes each pixel from linear sRGB to ProPhoto, to hue, saturation and value,
// through the map and the look table, and back. It needs the shared ProPhoto matrices, so
// dcp_matrices_build must have succeeded first; otherwise the image is left as it is. The record
// only borrows the profile, which must outlive it.
#define DCP_SEARCH_START_KELVIN 5000.0f
#define DCP_SEARCH_STEPS 20
// Mired is a million divided by kelvin, so a fixed step there is finer in kelvin for warm light:
// near 5000 K half a mired is about 12.5 K.
#define DCP_SEARCH_MIRED 0.5f
#define DCP_APPLY_GRAIN 16 /* rows per slice at least */

/* linear sRGB -> XYZ D50 (Bradford-adapted) and ProPhoto RGB -> XYZ D50. */
static const float srgb_to_xyz50[9] = {0.4360747f, 0.3850649f, 0.1430804f, 0.2225045f, 0.7168786f,
                                       0.0606169f, 0.0139322f, 0.0971045f, 0.7141733f};
// Both matrices share the D50 white: their rows sum to 0.96422, 1 and 0.82521. White (1, 1, 1) in
// sRGB therefore stays (1, 1, 1) in ProPhoto up to rounding, and neutral pixels keep a saturation
// near zero.
static const float prophoto_to_xyz50[9] = {0.7976749f, 0.1351917f, 0.0313534f, 0.2880402f, 0.7118741f,
                                           0.0000857f, 0.0f,       0.0f,       0.8252100f};
/* XYZ D50 -> linear sRGB, for forward matrices. */
static const float xyz50_to_srgb[9] = {3.133856f,  -1.6168667f, -0.4906146f, -0.9787684f, 1.9161415f,
                                       0.033454f,  0.0719453f,  -0.2289914f, 1.4052427f};

static float to_prophoto[9];   /* P */
static float from_prophoto[9]; /* P^-1 */
static std::once_flag matrices_once;      /* built once, by the first caller */
static std::atomic<int> matrices_ready{0}; /* 1 once they are built */

// Row-major product a * b: applied to a column vector, b acts first and a second. out must not
// overlap a or b, because it is written while they are still being read.
static void mat_mul(const float a[9], const float b[9], float out[9])
{
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++)
            out[r * 3 + c] = a[r * 3] * b[c] + a[r * 3 + 1] * b[3 + c] + a[r * 3 + 2] * b[6 + c];
}

static void matrices_build_once(void)
{
    float k_inv[9], p[9], p_inv[9];
    if (wb_matrix_invert(prophoto_to_xyz50, k_inv) != 0) return;
    // sRGB goes to XYZ D50 first and from there into ProPhoto, hence the inverse on the left.
    mat_mul(k_inv, srgb_to_xyz50, p);
    if (wb_matrix_invert(p, p_inv) != 0) return;
    memcpy(to_prophoto, p, sizeof p);
    memcpy(from_prophoto, p_inv, sizeof p_inv);
    // Set last and with release order, so a thread that sees 1 with an acquire load also sees both
    // finished matrices. An early return above leaves it 0.
    matrices_ready.store(1, std::memory_order_release);
}

// Can be called repeatedly and from several threads; later calls only report the outcome. A failed
// build is not tried again.
int dcp_matrices_build(void)
{
    std::call_once(matrices_once, matrices_build_once);
    return matrices_ready.load(std::memory_order_acquire) ? 0 : -1;
}

int dcp_prophoto_matrices(float p[9], float p_inv[9])
{
    if (!matrices_ready.load(std::memory_order_acquire)) return -1;
    if (p) memcpy(p, to_prophoto, sizeof to_prophoto);
    if (p_inv) memcpy(p_inv, from_prophoto, sizeof from_prophoto);
    return 0;
}

// ---- preparation ----

void dcp_weights(const DCP_PROFILE *profile, float kelvin, float *w1, float *w2)
{
    float a = 1.0f;
    if (profile && profile->illuminants == 2 && kelvin > 0) {
        double t1 = profile->temperature1, t2 = profile->temperature2;
        // Linear in 1/kelvin, not in kelvin. With illuminants at 2856 K and 6504 K, 4000 K gives w
        // = (0.000250 - 0.000154) / (0.000350 - 0.000154), about 0.49, where a blend in kelvin
        // would give 0.69. The formula holds whichever illuminant is the warmer. dcp_load declares
        // two illuminants only when their temperatures differ, which keeps the divisor from being
        // zero.
        double w = (1.0 / kelvin - 1.0 / t2) / (1.0 / t1 - 1.0 / t2);
        // Beyond either illuminant the nearer one is used alone; nothing is extrapolated.
        a = (float)(w < 0 ? 0 : w > 1 ? 1 : w);
    }
    if (w1) *w1 = a;
    if (w2) *w2 = 1.0f - a;
}

static void color_matrix_at(const DCP_PROFILE *profile, float kelvin, float out[9])
{
    float w1, w2;
    dcp_weights(profile, kelvin, &w1, &w2);
    for (int i = 0; i < 9; i++) out[i] = w1 * profile->color_matrix1[i] + w2 * profile->color_matrix2[i];
}

/* The temperature the gains stand for, found by fixed-point iteration. */
static float search_temperature(const DCP_PROFILE *profile, const float *gains)
{
    float t = DCP_SEARCH_START_KELVIN;
    // The fourth entry repeats the green gain for the second green of a four-channel sensor
    // layout.
    float as_shot[4] = {gains[0], gains[1], gains[2], gains[1]};
    // The matrix depends on the temperature and the temperature on the matrix, so each step builds
    // the matrix at the current guess and asks which temperature the gains mean under it. If a
    // step fails, the last good guess stands, which is the 5000 K start when the first one fails.
    // The step limit ends a search that never settles.
    for (int step = 0; step < DCP_SEARCH_STEPS; step++) {
        float cm[9];
        color_matrix_at(profile, t, cm);
        WB_CAMERA camera;
        wb_camera_init(cm, as_shot, &camera);
        float found[2];
        // The negated comparison also stops on a NaN temperature.
        if (wb_gains_to_temperature(&camera, gains, found) != 0 || !(found[0] > 0)) break;
        float next = found[0];
        int settled = std::fabs(1e6f / next - 1e6f / t) < DCP_SEARCH_MIRED;
        t = next;
        if (settled) break;
    }
    return t;
}

// The record is zeroed before anything can fail, so after a -1 it owns no map. On success the
// caller frees it with dcp_prepared_free.
int dcp_prepare(const DCP_PROFILE *profile, const float *gains, int look_wanted, int tone_wanted,
                DCP_PREPARED *prepared)
{
    q_check(profile && gains && prepared, return -1);
    memset(prepared, 0, sizeof *prepared);
    prepared->profile = profile;
    float t = profile->illuminants == 2 ? search_temperature(profile, gains) : profile->temperature1;
    prepared->temperature = t;
    float w1, w2;
    dcp_weights(profile, t, &w1, &w2);

    if (profile->has_forward_matrix) {
        float f[9], m[9];
        // With one illuminant w2 is 0, so the second matrix, left at zero by dcp_load, adds
        // nothing.
        for (int i = 0; i < 9; i++) f[i] = w1 * profile->forward_matrix1[i] + w2 * profile->forward_matrix2[i];
        // A forward matrix already starts from white-balanced camera values, so one product with
        // XYZ to sRGB finishes the matrix, with no inversion.
        mat_mul(xyz50_to_srgb, f, m);
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) prepared->matrix[r][c] = m[r * 3 + c];
    } else {
        float cm[9], xyz_cam[3][3];
        color_matrix_at(profile, t, cm);
        // Without a forward matrix only the XYZ to camera direction is known.
        // camera_profile_rgb_cam has to turn it round, which is the step that can fail.
        memcpy(xyz_cam, cm, sizeof xyz_cam);
        if (camera_profile_rgb_cam(xyz_cam, prepared->matrix) != CAMERA_PROFILE_OK) {
            q_log(LOG_ERR, "dcp %s: its matrix cannot be inverted", profile->file_name);
            return -1;
        }
    }
    for (int r = 0; r < 3; r++) prepared->matrix[r][3] = 0.0f;

    const DCP_TABLE *map = &profile->hue_sat_map;
    if (map->count >= 1) {
        uint64_t n = (uint64_t)map->hue_divisions * map->sat_divisions * map->val_divisions * 3u;
        float *blend = NULL;
        q_calloc(blend, float, n);
        if (!blend) return -1;
        for (uint64_t i = 0; i < n; i++)
            blend[i] = map->count == 2 ? w1 * map->data[0][i] + w2 * map->data[1][i] : map->data[0][i];
        prepared->hue_sat = blend;
    }
    prepared->use_look = look_wanted && profile->look_table.count >= 1;
    prepared->use_tone_curve = tone_wanted && profile->tone_curve && profile->tone_curve_points > 1;
    return 0;
}

void dcp_prepared_free(DCP_PREPARED *prepared)
{
    if (!prepared) return;
    free(prepared->hue_sat);
    prepared->hue_sat = NULL;
}

int dcp_prepared_has_tables(const DCP_PREPARED *prepared)
{
    return prepared && (prepared->hue_sat || prepared->use_look) ? 1 : 0;
}

// ---- application ----

static float srgb_encode(float v)
{
    return v <= 0.0031308f ? 12.92f * v : 1.055f * std::pow(v, 1.0f / 2.4f) - 0.055f;
}

// data must hold H*S*V*3 floats laid out as DCP_TABLE describes, with at least two saturation
// divisions, as read_table ensures. Each result blends four corners in one value layer, or eight
// across two. A non-finite input leaves all three values unchanged.
void dcp_hsv_lookup(const DCP_TABLE *table, const float *data, float *h, float *s, float *v)
{
    const int hd = table->hue_divisions, sd = table->sat_divisions, vd = table->val_divisions;
    if (!std::isfinite(*h) || !std::isfinite(*s) || !std::isfinite(*v)) return;
    // Hue wraps, so its hd divisions cover the whole circle. With hd = 90, h = 1.5 gives hs =
    // 22.5, halfway between entries 22 and 23; h = 5.99 gives 89.85, between entry 89 and entry 0.
    float hs = *h * (float)hd / 6.0f;
    int hi = (int)hs;
    if (hi < 0) hi = 0;
    int hn = hi >= hd - 1 ? 0 : hi + 1;
    // Comes after hn is chosen. Should rounding give h = 6, hi falls back to the last entry, fh
    // becomes 1 and the full weight goes to entry 0, the same hue.
    if (hi > hd - 1) hi = hd - 1;
    float fh = hs - (float)hi;

    float ss = *s * (float)(sd - 1);
    int si = (int)ss;
    // Saturation does not wrap: its ends are 0 and 1. With sd = 30, s = 1 gives ss = 29; si is
    // held at 28 and fs becomes 1, so the last entry is read exactly and si + 1 stays inside the
    // table.
    if (si > sd - 2) si = sd - 2;
    if (si < 0) si = 0;
    float fs = ss - (float)si;

    int vi = 0;
    float fv = 0.0f;
    if (vd >= 2) {
        // Only the table position is clamped. The value scale is applied to the original v below,
        // so highlights above 1 keep their range.
        float vv = *v < 0 ? 0 : *v > 1 ? 1 : *v;
        if (table->srgb_values) vv = srgb_encode(vv);
        float vs = vv * (float)(vd - 1);
        vi = (int)vs;
        if (vi > vd - 2) vi = vd - 2;
        fv = vs - (float)vi;
    }

    float out[3] = {0, 0, 0};
    const int layers = vd >= 2 ? 2 : 1;
    for (int layer = 0; layer < layers; layer++) {
        float lw = layer == 0 ? 1.0f - fv : fv;
        size_t base = (size_t)(vi + layer) * (size_t)hd * (size_t)sd;
        const float *a0 = data + 3 * (base + (size_t)hi * sd + si);
        const float *a1 = data + 3 * (base + (size_t)hi * sd + si + 1);
        const float *b0 = data + 3 * (base + (size_t)hn * sd + si);
        const float *b1 = data + 3 * (base + (size_t)hn * sd + si + 1);
        for (int k = 0; k < 3; k++) {
            float low = a0[k] * (1.0f - fs) + a1[k] * fs;
            float high = b0[k] * (1.0f - fs) + b1[k] * fs;
            out[k] += lw * (low * (1.0f - fh) + high * fh);
        }
    }
    // Table shifts are in degrees and h counts sixths of a circle, so 30 degrees adds 0.5. From h
    // = 5.8 that makes 6.3, which wraps to 0.3.
    float nh = *h + out[0] / 60.0f;
    if (nh < 0) nh += 6.0f;
    else if (nh >= 6.0f) nh -= 6.0f;
    /* A shift beyond a full turn only comes from a damaged table; fold it
     * back so the integer part stays a sector number. */
    if (!(nh >= 0.0f && nh < 6.0f)) nh = std::isfinite(nh) ? std::fmod(std::fmod(nh, 6.0f) + 6.0f, 6.0f) : 0.0f;
    *h = nh;
    float ns = *s * out[1];
    *s = ns < 0 ? 0 : ns > 1 ? 1 : ns;
    *v = *v * out[2];
}

struct DCP_APPLY_JOB {
    const DCP_PREPARED *prepared;
    PIPE_IMAGE *image;
};

static void mat_vec(const float m[9], const float in[3], float out[3])
{
    for (int r = 0; r < 3; r++) out[r] = m[r * 3] * in[0] + m[r * 3 + 1] * in[1] + m[r * 3 + 2] * in[2];
}

static void dcp_apply_rows(uint64_t first, uint64_t end, void *user)
{
    const DCP_APPLY_JOB *job = (const DCP_APPLY_JOB *)user;
    const DCP_PREPARED *prep = job->prepared;
    const DCP_PROFILE *profile = prep->profile;
    const uint64_t width = job->image->width;
    for (uint64_t y = first; y < end; y++) {
        float *px = job->image->rgb + y * width * 3;
        for (uint64_t x = 0; x < width; x++, px += 3) {
            float c[3];
            mat_vec(to_prophoto, px, c);
            float mx = std::fmax(c[0], std::fmax(c[1], c[2]));
            float mn = std::fmin(c[0], std::fmin(c[1], c[2]));
            // Black, negative and non-finite pixels keep their values. A negative channel would
            // push the saturation above 1, outside what the tables cover. A NaN channel spreads
            // through the matrix to all three, and the negated test catches it.
            if (!(mx > 0) || mn < 0 || !std::isfinite(mx)) continue;
            float v = mx, delta = mx - mn, s = 0, h = 0;
            if (delta > 0) {
                s = delta / mx;
                // Exact comparison is right here, as mx is a copy of one channel. For c = (0.2,
                // 0.8, 0.4) green is largest: delta is 0.6, s is 0.75 and h is 0.2 / 0.6 + 2,
                // about 2.33.
                if (mx == c[0]) {
                    h = (c[1] - c[2]) / delta;
                    if (h < 0) h += 6.0f;
                } else if (mx == c[1]) {
                    h = (c[2] - c[0]) / delta + 2.0f;
                } else {
                    h = (c[0] - c[1]) / delta + 4.0f;
                }
            }
            // The order matters: the look table is indexed by the hue, saturation and value the
            // map has already changed.
            if (prep->hue_sat) dcp_hsv_lookup(&profile->hue_sat_map, prep->hue_sat, &h, &s, &v);
            if (prep->use_look) dcp_hsv_lookup(&profile->look_table, profile->look_table.data[0], &h, &s, &v);
            if (!std::isfinite(s) || !std::isfinite(v) || !(h >= 0.0f && h < 6.0f)) continue;
            int i = (int)h;
            float f = h - (float)i;
            float p = v * (1 - s), q = v * (1 - s * f), t = v * (1 - s * (1 - f));
            float r[3];
            // Undoes the split above. For h = 2.33, s = 0.75, v = 0.8 it gives p = 0.2 and t =
            // 0.4, so case 2 returns (0.2, 0.8, 0.4).
            switch (((i % 6) + 6) % 6) {
            case 0: r[0] = v, r[1] = t, r[2] = p; break;
            case 1: r[0] = q, r[1] = v, r[2] = p; break;
            case 2: r[0] = p, r[1] = v, r[2] = t; break;
            case 3: r[0] = p, r[1] = q, r[2] = v; break;
            case 4: r[0] = t, r[1] = p, r[2] = v; break;
            default: r[0] = v, r[1] = p, r[2] = q; break;
            }
            mat_vec(from_prophoto, r, px);
        }
    }
}

void dcp_apply(const DCP_PREPARED *prepared, PIPE_IMAGE *image)
{
    if (!prepared || !prepared->profile || !image || !image->rgb || !dcp_prepared_has_tables(prepared)) return;
    if (!matrices_ready.load(std::memory_order_acquire)) return;
    DCP_APPLY_JOB job = {prepared, image};
    q_parallel_for(0, image->height, DCP_APPLY_GRAIN, dcp_apply_rows, &job);
}

float dcp_tone_curve_eval(const DCP_PROFILE *profile, float x)
{
    if (!profile || !profile->tone_curve || profile->tone_curve_points < 2) return x;
    const float *c = profile->tone_curve;
    const uint64_t n = profile->tone_curve_points;
    if (x <= c[0]) return c[1];
    // Above the last point the curve goes on with slope 1 instead of flattening, so brighter
    // values stay distinct: after an end point (1, 1), x = 1.5 gives 1.5.
    if (x >= c[2 * (n - 1)]) return c[2 * (n - 1) + 1] + (x - c[2 * (n - 1)]);
    // Takes the first point at or beyond x, which relies on the x values rising. Between (0.2,
    // 0.3) and (0.4, 0.6), x = 0.3 gives 0.45.
    for (uint64_t i = 1; i < n; i++) {
        float xi = c[2 * i], yi = c[2 * i + 1];
        if (xi < x) continue;
        float xp = c[2 * (i - 1)], yp = c[2 * (i - 1) + 1];
        if (xi == xp) return yi;
        return yp + (yi - yp) * (x - xp) / (xi - xp);
    }
    return x;
}
