/* camera_profile: result texts, profile names, picture styles and the
 * conversion of a profile's XYZ-to-camera matrix to a camera-to-sRGB one.
 * Pure functions; any thread. */
#include "camera_int.h"

#include <cmath>
#include <cstring>

#include "q_common.h"

// ---- results ----

static const char *const result_texts[] = {
    "no error",                                          /* CAMERA_PROFILE_OK */
    "bad camera profile name",                           /* CAMERA_PROFILE_ERR_NAME */
    "there is no camera profile for that body",          /* CAMERA_PROFILE_ERR_NONE */
    "the camera profile could not be read or written",   /* CAMERA_PROFILE_ERR_IO */
    "the camera profile is not in the expected format",  /* CAMERA_PROFILE_ERR_FORMAT */
};

const char *camera_profile_strerror(int code)
{
    if (code < 0 || code >= (int)(sizeof result_texts / sizeof result_texts[0])) return "unknown error";
    return result_texts[code];
}

void camera_profile_clear(CAMERA_PROFILE *p)
{
    if (p) memset(p, 0, sizeof *p);
}

// ---- names ----

int camera_profile_name_ok(const char *name)
{
    if (!name) return 0;
    size_t len = strlen(name);
    if (len < 1 || len > CAMERA_NAME_SIZE - 1) return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    for (const unsigned char *c = (const unsigned char *)name; *c; c++)
        if (*c < 32 || strchr("\"*/:<>?\\|", *c)) return 0;
    return 1;
}

#define NAME_REDUCED_MAX 191 /* letters and digits kept by the comparison */

/* The ASCII letters and digits of text, lower-cased; their count. */
static size_t reduce_name(const char *text, char out[NAME_REDUCED_MAX + 1])
{
    size_t n = 0;
    for (const char *c = text; *c && n < NAME_REDUCED_MAX; c++) {
        char ch = *c;
        if (ch >= 'A' && ch <= 'Z')
            out[n++] = (char)(ch - 'A' + 'a');
        else if ((ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9'))
            out[n++] = ch;
    }
    out[n] = '\0';
    return n;
}

int camera_profile_name_equal(const char *a, const char *b)
{
    if (!a || !b) return 0;
    char ra[NAME_REDUCED_MAX + 1], rb[NAME_REDUCED_MAX + 1];
    size_t na = reduce_name(a, ra), nb = reduce_name(b, rb);
    return na > 0 && na == nb && memcmp(ra, rb, na) == 0;
}

// ---- picture styles ----

static const char *const style_names[CAMERA_STYLE_LAST - CAMERA_STYLE_FIRST + 1] = {
    "Standard", "Portrait", "Landscape", "Neutral", "Faithful", "Monochrome", "Auto", "Fine Detail",
};

const char *camera_profile_style_name(int code)
{
    if (code < CAMERA_STYLE_FIRST || code > CAMERA_STYLE_LAST) return NULL;
    return style_names[code - CAMERA_STYLE_FIRST];
}

int camera_style_code(const char *name)
{
    for (int code = CAMERA_STYLE_FIRST; code <= CAMERA_STYLE_LAST; code++)
        if (camera_profile_name_equal(name, style_names[code - CAMERA_STYLE_FIRST])) return code;
    return 0;
}

// ---- matrices ----

/* sRGB (D65) primaries in XYZ: linear sRGB -> XYZ. */
static const double srgb_to_xyz[3][3] = {
    {0.4124564, 0.3575761, 0.1804375},
    {0.2126729, 0.7151522, 0.0721750},
    {0.0193339, 0.1191920, 0.9503041},
};

#define RGB_CAM_TINY 1e-5 /* smallest row sum and pivot magnitude accepted */

int camera_profile_rgb_cam(const float xyz_cam[3][3], float rgb_cam[3][4])
{
    q_check(xyz_cam && rgb_cam, return CAMERA_PROFILE_ERR_NAME);
    /* A: linear sRGB -> camera, each row scaled so sRGB white gives 1. */
    double a[3][3];
    for (int i = 0; i < 3; i++) {
        double sum = 0.0;
        for (int j = 0; j < 3; j++) {
            a[i][j] = 0.0;
            for (int k = 0; k < 3; k++) a[i][j] += (double)xyz_cam[i][k] * srgb_to_xyz[k][j];
            sum += a[i][j];
        }
        if (!(fabs(sum) > RGB_CAM_TINY)) return CAMERA_PROFILE_ERR_FORMAT;
        for (int j = 0; j < 3; j++) a[i][j] /= sum;
    }
    /* (A^T A)^-1 A^T by Gauss-Jordan on [A^T A | I] without row exchanges:
     * A^T A is symmetric positive definite when A is regular, so its
     * pivots stay positive and only a (nearly) singular A fails. */
    double work[3][6];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            work[i][j] = 0.0;
            for (int k = 0; k < 3; k++) work[i][j] += a[k][i] * a[k][j];
            work[i][j + 3] = i == j ? 1.0 : 0.0;
        }
    for (int i = 0; i < 3; i++) {
        double pivot = work[i][i];
        if (!(fabs(pivot) > RGB_CAM_TINY)) return CAMERA_PROFILE_ERR_FORMAT;
        for (int j = 0; j < 6; j++) work[i][j] /= pivot;
        for (int k = 0; k < 3; k++) {
            if (k == i) continue;
            double f = work[k][i];
            for (int j = 0; j < 6; j++) work[k][j] -= f * work[i][j];
        }
    }
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double v = 0.0;
            for (int k = 0; k < 3; k++) v += work[i][k + 3] * a[j][k];
            rgb_cam[i][j] = (float)v;
        }
        rgb_cam[i][3] = 0.0f;
    }
    return CAMERA_PROFILE_OK;
}
