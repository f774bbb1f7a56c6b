/* colour_space: the arithmetic around the working space (linear RGB with
 * the sRGB primaries and the D65 white): the four output spaces, the
 * working-to-output matrices with Bradford adaptation, the output transfer
 * functions, and the develop's camera matrix step with its blend toward a
 * profile's daylight matrix for saturated colours.
 *
 * No state: the table and the Bradford matrix are constants. Reentrant;
 * the image functions spread rows over the parallel loop. */
#include <cmath>

#include "pipe/pipe_kernel.h"
#include "pipe/pipe_tone.h"
#include "q_common.h"

// Turns chromaticities into matrices and applies matrices to pixels. An output matrix starts from
// this table: st_colorspace_to_xyz builds an RGB to XYZ matrix for the working space and for the
// target, and st_colorspace_output_matrix chains the first, the white adaptation and the inverse
// of the second. The camera step is separate and rewrites an image in place through matrices_rows.
// The row index is the shared key: this table, space_names and the literal indices tested in
// st_colorspace_encode must keep the same order.
static const OUTPUT_SPACE spaces[ST_COLORSPACE_COUNT] = {
    {0.64, 0.33, 0.30, 0.60, 0.15, 0.06, 0.3127, 0.3290},
    {0.64, 0.33, 0.21, 0.71, 0.15, 0.06, 0.3127, 0.3290},
    {0.68, 0.32, 0.265, 0.69, 0.15, 0.06, 0.3127, 0.3290},
    {0.7347, 0.2653, 0.1596, 0.8404, 0.0366, 0.0001, 0.3457, 0.3585},
};

static const char *const space_names[ST_COLORSPACE_COUNT] = {"sRGB", "Adobe RGB (1998)", "Display P3",
                                                             "ProPhoto RGB"};

static const double bradford[3][3] = {
    {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};

// ---- matrices ----

static void mul3(const double a[3][3], const double b[3][3], double out[3][3])
{
    // The product is built aside so that out may be one of the inputs, as in mul3(A, bradford, A).
    double t[3][3];
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) t[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
    memcpy(out, t, sizeof(t));
}

int st_colorspace_invert3(const double m[3][3], double out[3][3])
{
    double c00 = m[1][1] * m[2][2] - m[1][2] * m[2][1];
    double c01 = m[1][2] * m[2][0] - m[1][0] * m[2][2];
    double c02 = m[1][0] * m[2][1] - m[1][1] * m[2][0];
    double det = m[0][0] * c00 + m[0][1] * c01 + m[0][2] * c02;
    // Written as a negated comparison so that a NaN determinant is refused too; out is still
    // untouched here.
    if (!(fabs(det) >= 1e-15)) return -1;
    // The transposed cofactors; dividing them by the determinant gives the inverse.
    double t[3][3] = {
        {c00, m[0][2] * m[2][1] - m[0][1] * m[2][2], m[0][1] * m[1][2] - m[0][2] * m[1][1]},
        {c01, m[0][0] * m[2][2] - m[0][2] * m[2][0], m[0][2] * m[1][0] - m[0][0] * m[1][2]},
        {c02, m[0][1] * m[2][0] - m[0][0] * m[2][1], m[0][0] * m[1][1] - m[0][1] * m[1][0]},
    };
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r][c] = t[r][c] / det;
    return 0;
}

// XYZ of a chromaticity at luminance 1; y must not be 0. For 0.3127, 0.3290 it gives about 0.9505,
// 1, 1.0891.
static void white_xyz(double x, double y, double out[3])
{
    out[0] = x / y;
    out[1] = 1.0;
    out[2] = (1.0 - x - y) / y;
}

int st_colorspace_to_xyz(const OUTPUT_SPACE *space, double out[3][3])
{
    const double xy[3][2] = {
        {space->red_x, space->red_y}, {space->green_x, space->green_y}, {space->blue_x, space->blue_y}};
    double P[3][3], Pi[3][3], W[3];
    for (int j = 0; j < 3; j++) {
        double col[3];
        white_xyz(xy[j][0], xy[j][1], col);
        for (int r = 0; r < 3; r++) P[r][j] = col[r];
    }
    white_xyz(space->white_x, space->white_y, W);
    if (st_colorspace_invert3(P, Pi) != 0) return -1;
    // Scales each primary's column so that RGB 1, 1, 1 lands exactly on the white W; the unscaled
    // columns fix only the hues of the primaries.
    for (int j = 0; j < 3; j++) {
        double s = Pi[j][0] * W[0] + Pi[j][1] * W[1] + Pi[j][2] * W[2];
        for (int r = 0; r < 3; r++) out[r][j] = P[r][j] * s;
    }
    return 0;
}

int st_colorspace_output_matrix(int index, float out[3][3])
{
    if (!out) return -1;
    // The identity goes in first, so a caller that ignores a -1 still holds a usable matrix.
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r][c] = r == c ? 1.0f : 0.0f;
    if (index < 0 || index >= ST_COLORSPACE_COUNT) return -1;
    if (index == 0) return 0;
    double Ms[3][3], Md[3][3], Mdi[3][3], Bi[3][3], ws[3], wd[3], cs[3], cd[3], A[3][3], R[3][3];
    if (st_colorspace_to_xyz(&spaces[0], Ms) != 0 || st_colorspace_to_xyz(&spaces[index], Md) != 0 ||
        st_colorspace_invert3(Md, Mdi) != 0 || st_colorspace_invert3(bradford, Bi) != 0)
        return -1;
    white_xyz(spaces[0].white_x, spaces[0].white_y, ws);
    white_xyz(spaces[index].white_x, spaces[index].white_y, wd);
    for (int r = 0; r < 3; r++) {
        cs[r] = bradford[r][0] * ws[0] + bradford[r][1] * ws[1] + bradford[r][2] * ws[2];
        cd[r] = bradford[r][0] * wd[0] + bradford[r][1] * wd[1] + bradford[r][2] * wd[2];
    }
    // Gains between the two whites in Bradford's responses. Rows 1 and 2 share row 0's white, so
    // their gains are 1; only row 3 shifts the white.
    double D[3][3] = {{cd[0] / cs[0], 0, 0}, {0, cd[1] / cs[1], 0}, {0, 0, cd[2] / cs[2]}};
    // Applied to a colour from right to left: Ms, bradford, D, Bi, Mdi.
    mul3(Bi, D, A);
    mul3(A, bradford, A);
    mul3(Mdi, A, R);
    mul3(R, Ms, R);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) out[r][c] = (float)R[r][c];
    return 0;
}

// ---- transfer functions, names, primaries ----

float st_colorspace_encode(int index, float x)
{
    // The negated test sends NaN to 0 along with negatives.
    if (!(x > 0.0f)) return 0.0f;
    if (x > 1.0f) return 1.0f;
    if (index == 1) return powf(x, 256.0f / 563.0f);
    if (index == 3) return powf(x, 1.0f / 1.8f);
    // Indices 0 and 2 share this curve; both branches give about 0.04045 at the threshold, so
    // there is no step.
    if (x <= 0.0031308f) return 12.92f * x;
    return 1.055f * powf(x, 1.0f / 2.4f) - 0.055f;
}

int st_colorspace_primaries(int index, OUTPUT_SPACE *out)
{
    if (!out || index < 0 || index >= ST_COLORSPACE_COUNT) return -1;
    *out = spaces[index];
    return 0;
}

const char *st_colorspace_name(int index)
{
    if (index < 0 || index >= ST_COLORSPACE_COUNT) return space_names[0];
    return space_names[index];
}

// ---- the camera matrix step ----

float st_colorspace_saturation_weight(const float pixel[3], float n)
{
    float mx = pipe_maxf(pixel[0], pipe_maxf(pixel[1], pixel[2]));
    // Also keeps the division by mx below away from zero.
    if (!(mx > 0.0f)) return 0.0f;
    float mn = pipe_minf(pixel[0], pipe_minf(pixel[1], pixel[2]));
    float b = 1.0f;
    // Fades the weight in from 0 at mx = n to 1 at mx = 2n; an n that is not positive, NaN or huge
    // leaves b at 1.
    if (n > 0.0f && n < 1e30f) b = pipe_minf(pipe_maxf((mx - n) / n, 0.0f), 1.0f);
    // A negative minimum counts as 0, which keeps s at 1 or below.
    float s = (mx - pipe_maxf(mn, 0.0f)) / mx;
    // Smoothstep from saturation 0.3 to 0.7: pixel 0.8, 0.4, 0.4 has s = 0.5, so u = 0.5 and the
    // weight is half of b.
    float u = (s - 0.3f) / 0.4f;
    if (u < 0.0f) return 0.0f;
    u = pipe_minf(u, 1.0f);
    return b * u * u * (3.0f - 2.0f * u);
}

struct MATRIX_ROWS {
    const float (*m1)[4];
    const float (*m2)[4]; /* NULL: m1 alone */
    float n;
};

static int matrices_rows(PIPE_IMAGE *slice, void *user)
{
    const MATRIX_ROWS *ctx = (const MATRIX_ROWS *)user;
    const float(*a)[4] = ctx->m1;
    const float(*b)[4] = ctx->m2;
    size_t count = (size_t)slice->width * slice->height;
    float *p = slice->rgb;
    for (size_t i = 0; i < count; i++, p += 3) {
        float r = p[0], g = p[1], bl = p[2];
        float o[3];
        // Only the first three columns are used; the fourth is ignored.
        for (int k = 0; k < 3; k++) o[k] = a[k][0] * r + a[k][1] * g + a[k][2] * bl;
        if (b) {
            // Judged on the pixel before either matrix, so it must run before p is overwritten.
            float w = st_colorspace_saturation_weight(p, ctx->n);
            if (w > 0.0f)
                for (int k = 0; k < 3; k++) o[k] += (b[k][0] * r + b[k][1] * g + b[k][2] * bl - o[k]) * w;
        }
        p[0] = o[0];
        p[1] = o[1];
        p[2] = o[2];
    }
    return 0;
}

int st_colorspace_apply_matrices(PIPE_IMAGE *image, const float m1[3][4], const float m2[3][4], float n)
{
    if (!image || !image->rgb || !m1) return -1;
    MATRIX_ROWS ctx = {m1, m2, n};
    return pipe_image_for_rows(image, matrices_rows, &ctx) == 0 ? 0 : -1;
}

int st_colorspace_apply_matrix(PIPE_IMAGE *image, const float m[3][4])
{
    if (!image || !image->rgb || !m) return -1;
    // Without a second matrix no weight is computed, so n has no effect.
    return st_colorspace_apply_matrices(image, m, NULL, 0.0f);
}
