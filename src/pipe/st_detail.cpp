/* st_detail: the detail stage. It removes impulse noise, smooths colour
 * noise, reduces luminance noise with an a trous wavelet scheme whose
 * thresholds follow a noise level measured on the image itself, and applies
 * clarity, smoothing and unsharp-mask sharpening; st_detail_wavelets
 * sharpens luminance by scale over six wavelet layers. All changes are made
 * on luminance and carried back to R, G, B by st_detail_set_luma so hues
 * stay put.
 *
 * Sections: pixel helpers, plane modes, Gaussian blur, noise estimate,
 * impulse filter, wavelets, the stage.
 *
 * No locks and no shared state: every plane belongs to one call and is
 * freed before it returns. Rows (grain 16: blurs, wavelet passes and the
 * impulse filter) and pixel ranges (grain 16384: the plane modes) go over
 * the parallel loop; each worker writes only its own rows or pixels, so
 * any thread count gives the same result. */
#include <algorithm>
#include <cmath>
#include <cstring>

#include "pipe/pipe_int.h"
#include "pipe/pipe_kernel.h"
#include "pipe/pipe_stages.h"
#include "q_common.h"
#include "q_parallel.h"

#define ROW_GRAIN 16      /* rows per slice of blurs and wavelet passes */
#define PIXEL_GRAIN 16384 /* pixels per slice of the plane modes */
#define SIGMA_SAMPLES 65536

// ---- pixel helpers ----

static const double GAMMA_ENCODE = (double)(1.0f / 2.2f); /* the float exponents, as doubles */
static const double GAMMA_DECODE = (double)2.2f;

float st_detail_gamma_encode(float y)
{
    return pipe_powf(y, GAMMA_ENCODE);
}

float st_detail_gamma_decode(float v)
{
    return pipe_powf(v, GAMMA_DECODE);
}

/* st_detail_set_luma without the argument check, written without branches
 * (both cases computed, one kept) so that the plane loops vectorise. */
static inline void set_luma(float *rgb, float old_y, float new_y)
{
    const float mx = pipe_max3(rgb);
    const float q = 0.25f * mx;
    /* A saturated pixel whose luminance is small beside its largest
     * channel: the channels move together instead of being multiplied, so
     * the largest does not run far past 1. */
    float ka = (new_y - old_y) / q + 1.0f;
    ka = ka > 0.0f ? ka : 0.0f;
    const float add = new_y - old_y * ka;
    float km = new_y / old_y;
    km = km > 0.0f ? km : 0.0f; /* also NaN */
    const int additive = old_y < q, keep = !(old_y > 1e-6f);
    for (int c = 0; c < 3; c++) {
        const float v = additive ? rgb[c] * ka + add : rgb[c] * km;
        rgb[c] = keep ? rgb[c] : v;
    }
}

void st_detail_set_luma(float rgb[3], float old_y, float new_y)
{
    if (!rgb || !(old_y > 1e-6f)) return;
    set_luma(rgb, old_y, new_y);
}

static inline float luma(const float *p)
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

// ---- plane modes ----

enum DETAIL_PLANE_MODE {
    CHROMA_SPLIT = 0,    /* a = R - Y, b = B - Y */
    CHROMA_MERGE = 1,    /* rebuild R, G, B from a, b and the pixel's Y */
    LUMA = 2,            /* a = Y */
    CLARITY = 3,         /* midtone local contrast from a (Y) and b (blur) */
    SMOOTH = 4,          /* Y towards its blur */
    SHARPEN = 5,         /* unsharp mask with a threshold */
    GAMMA_SPLIT = 6,     /* a = Y, b = gamma Y, k = 0 */
    WAVELET_REBUILD = 7, /* Y from a to the decoded b + k */
};

struct PLANE_JOB {
    float *rgb;
    float *a, *b, *k;
    int mode;
    float amount;
    float threshold;
};

/* One loop per mode over pixels [first, end). */
PIPE_KERNEL static void chroma_split(const PLANE_JOB *j, uint64_t first, uint64_t end)
{
    const float *p = j->rgb;
    float *a = j->a, *b = j->b;
    for (uint64_t i = first; i < end; i++) {
        const float y = luma(p + i * 3);
        a[i] = p[i * 3] - y;
        b[i] = p[i * 3 + 2] - y;
    }
}

PIPE_KERNEL static void chroma_merge(const PLANE_JOB *j, uint64_t first, uint64_t end)
{
    float *p = j->rgb;
    const float *a = j->a, *b = j->b;
    for (uint64_t i = first; i < end; i++) {
        float *q = p + i * 3;
        const float y = luma(q);
        const float blue = b[i] + y, red = a[i] + y;
        q[0] = red;
        q[1] = (y - 0.2126f * red - 0.0722f * blue) / 0.7152f;
        q[2] = blue;
    }
}

PIPE_KERNEL static void luma_plane(const PLANE_JOB *j, uint64_t first, uint64_t end)
{
    const float *p = j->rgb;
    float *a = j->a;
    for (uint64_t i = first; i < end; i++) a[i] = luma(p + i * 3);
}

/* CLARITY, SMOOTH and SHARPEN: the new luminance from a (Y) and b (its
 * blur), then carried to the pixel. */
PIPE_KERNEL static void blurred_mode(const PLANE_JOB *j, uint64_t first, uint64_t end)
{
    float *p = j->rgb;
    const float *a = j->a, *b = j->b;
    const float amount = j->amount, threshold = j->threshold;
    const int mode = j->mode;
    for (uint64_t i = first; i < end; i++) {
        const float c = a[i], d = b[i];
        float to;
        if (mode == CLARITY) {
            const float w = (c > 0.0f && c < 1.0f) ? 1.0f - (2.0f * c - 1.0f) * (2.0f * c - 1.0f) : 0.0f;
            to = c + (c - d) * amount * w;
        } else if (mode == SMOOTH) {
            to = c + amount * (d - c);
        } else {
            to = c + amount * (c - d); /* below the threshold the pixel is left alone */
        }
        float q[3] = {p[i * 3], p[i * 3 + 1], p[i * 3 + 2]};
        set_luma(q, c, to);
        const int leave = mode == SHARPEN && fabsf(c - d) < threshold;
        for (int k = 0; k < 3; k++) p[i * 3 + k] = leave ? p[i * 3 + k] : q[k];
    }
}

PIPE_KERNEL static void gamma_split(const PLANE_JOB *j, uint64_t first, uint64_t end)
{
    const float *p = j->rgb;
    float *a = j->a, *b = j->b, *k = j->k;
    for (uint64_t i = first; i < end; i++) {
        const float y = luma(p + i * 3);
        a[i] = y;
        b[i] = pipe_powf(y, GAMMA_ENCODE);
        k[i] = 0.0f;
    }
}

/* The power over a block of pixels first, in a loop of its own that
 * vectorises (the three-channel write of set_luma keeps the combined loop
 * scalar), then the luminance carried to each pixel. */
#define REBUILD_BLOCK 256

PIPE_KERNEL static void wavelet_rebuild(const PLANE_JOB *j, uint64_t first, uint64_t end)
{
    float *p = j->rgb;
    const float *a = j->a, *b = j->b, *k = j->k;
    float y[REBUILD_BLOCK];
    for (uint64_t i0 = first; i0 < end; i0 += REBUILD_BLOCK) {
        const uint64_t n = std::min<uint64_t>(REBUILD_BLOCK, end - i0);
        for (uint64_t i = 0; i < n; i++) y[i] = pipe_powf(b[i0 + i] + k[i0 + i], GAMMA_DECODE);
        for (uint64_t i = 0; i < n; i++) set_luma(p + (i0 + i) * 3, a[i0 + i], y[i]);
    }
}

static void st_detail_plane_pixels(uint64_t first, uint64_t end, void *user)
{
    const PLANE_JOB *j = (const PLANE_JOB *)user;
    switch (j->mode) {
    case CHROMA_SPLIT: chroma_split(j, first, end); break;
    case CHROMA_MERGE: chroma_merge(j, first, end); break;
    case LUMA: luma_plane(j, first, end); break;
    case CLARITY:
    case SMOOTH:
    case SHARPEN: blurred_mode(j, first, end); break;
    case GAMMA_SPLIT: gamma_split(j, first, end); break;
    case WAVELET_REBUILD: wavelet_rebuild(j, first, end); break;
    default: break;
    }
}

static void plane_mode(PIPE_IMAGE *image, int mode, float *a, float *b, float *k, float amount, float threshold)
{
    PLANE_JOB j = {image->rgb, a, b, k, mode, amount, threshold};
    q_parallel_for_chunks(0, (uint64_t)image->width * image->height, PIXEL_GRAIN, st_detail_plane_pixels, &j);
}

// ---- Gaussian blur ----

struct BLUR_JOB {
    const float *src;
    float *dst;
    unsigned width, height;
    int radius;
    const float *weights; /* 2 radius + 1 */
};

#define BLUR_BLOCK 256 /* interior columns summed together, in registers and L1 */

/* d[x] = the weighted sum of s[x - r .. x + r], taps beyond the row's ends
 * taking the end pixel. Every output adds its taps from the left onto 0, so
 * the interior, where no tap is clamped, runs tap by tap over a block of
 * columns with the same sums. */
PIPE_KERNEL static void blur_row_h(const float *s, float *d, int w, int r, const float *weights)
{
    auto edge = [&](int x) {
        float sum = 0.0f;
        for (int i = -r; i <= r; i++) {
            int xx = x + i;
            xx = xx < 0 ? 0 : (xx >= w ? w - 1 : xx);
            sum += weights[i + r] * s[xx];
        }
        d[x] = sum;
    };
    const int lo = r < w ? r : w, hi = w - r > lo ? w - r : lo; /* interior [lo, hi) */
    for (int x = 0; x < lo; x++) edge(x);
    for (int x0 = lo; x0 < hi; x0 += BLUR_BLOCK) {
        const int n = hi - x0 < BLUR_BLOCK ? hi - x0 : BLUR_BLOCK;
        float acc[BLUR_BLOCK];
        for (int b = 0; b < n; b++) acc[b] = 0.0f;
        for (int i = 0; i <= 2 * r; i++) {
            const float wt = weights[i];
            const float *src = s + x0 - r + i;
            for (int b = 0; b < n; b++) acc[b] += wt * src[b];
        }
        for (int b = 0; b < n; b++) d[x0 + b] = acc[b];
    }
    for (int x = hi; x < w; x++) edge(x);
}

static void blur_rows_h(uint64_t first, uint64_t end, void *user)
{
    const BLUR_JOB *j = (const BLUR_JOB *)user;
    for (uint64_t y = first; y < end; y++)
        blur_row_h(j->src + y * j->width, j->dst + y * j->width, (int)j->width, j->radius, j->weights);
}

PIPE_KERNEL static void blur_rows_v_kernel(const BLUR_JOB *j, uint64_t first, uint64_t end)
{
    int h = (int)j->height, r = j->radius;
    size_t w = j->width;
    for (uint64_t y = first; y < end; y++) {
        float *d = j->dst + y * w;
        for (size_t x0 = 0; x0 < w; x0 += BLUR_BLOCK) {
            const size_t n = w - x0 < BLUR_BLOCK ? w - x0 : BLUR_BLOCK;
            float acc[BLUR_BLOCK];
            for (size_t b = 0; b < n; b++) acc[b] = 0.0f;
            for (int i = -r; i <= r; i++) {
                int yy = (int)y + i;
                yy = yy < 0 ? 0 : (yy >= h ? h - 1 : yy);
                const float *s = j->src + (size_t)yy * w + x0;
                const float wt = j->weights[i + r];
                for (size_t b = 0; b < n; b++) acc[b] += wt * s[b];
            }
            for (size_t b = 0; b < n; b++) d[x0 + b] = acc[b];
        }
    }
}

static void blur_rows_v(uint64_t first, uint64_t end, void *user)
{
    blur_rows_v_kernel((const BLUR_JOB *)user, first, end);
}

void st_detail_gauss_blur(float *plane, float *scratch, unsigned width, unsigned height, float sigma)
{
    if (!plane || !scratch || width == 0 || height == 0 || !(sigma > 0.0f)) return;
    int r = (int)(3.0f * sigma + 0.5f);
    r = r < 1 ? 1 : (r > 31 ? 31 : r);
    float weights[63];
    float sum = 0.0f;
    for (int i = -r; i <= r; i++) {
        weights[i + r] = expf(-(float)(i * i) / (2.0f * sigma * sigma));
        sum += weights[i + r];
    }
    for (int i = 0; i <= 2 * r; i++) weights[i] /= sum;
    BLUR_JOB h = {plane, scratch, width, height, r, weights};
    q_parallel_for_chunks(0, height, ROW_GRAIN, blur_rows_h, &h);
    BLUR_JOB v = {scratch, plane, width, height, r, weights};
    q_parallel_for_chunks(0, height, ROW_GRAIN, blur_rows_v, &v);
}

// ---- noise estimate ----

static const float five_tap[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};

float st_detail_noise_sigma(const PIPE_IMAGE *image)
{
    if (!image || !image->rgb || image->width <= 4 || image->height <= 4) return 0.0f;
    uint64_t w = image->width, h = image->height, n = w * h;
    uint64_t d = 1;
    if (n > SIGMA_SAMPLES) {
        uint64_t f = n / (SIGMA_SAMPLES + 1) + 1;
        if (f < 2) f = 2;
        /* A step that is a multiple of the width would sample one column. */
        d = f % w == 0 ? f + 1 : f;
    }
    uint64_t count = (n + d - 1) / d;
    float *samples = NULL;
    q_calloc(samples, float, count);
    if (!samples) return 0.0f;
    uint64_t k = 0;
    for (uint64_t s = 0; s < n; s += d, k++) {
        int x = (int)(s % w), y = (int)(s / w);
        float v = st_detail_gamma_encode(luma(image->rgb + s * 3));
        float m = 0.0f;
        for (int dy = -2; dy <= 2; dy++) {
            int yy = y + dy;
            yy = yy < 0 ? 0 : (yy >= (int)h ? (int)h - 1 : yy);
            float row = 0.0f;
            for (int dx = -2; dx <= 2; dx++) {
                int xx = x + dx;
                xx = xx < 0 ? 0 : (xx >= (int)w ? (int)w - 1 : xx);
                row += five_tap[dx + 2] * st_detail_gamma_encode(luma(image->rgb + ((size_t)yy * w + xx) * 3));
            }
            m += five_tap[dy + 2] * row;
        }
        samples[k] = fabsf(v - m);
    }
    std::nth_element(samples, samples + k / 2, samples + k);
    float sigma = samples[k / 2] / 0.6745f;
    free(samples);
    return sigma;
}

void st_detail_level_weights(float strength, float sigma, float out[5])
{
    static const float w[5] = {1.0f, 0.3418f, 0.1502f, 0.0731f, 0.0364f};
    if (!out) return;
    float s = strength > 0.0f ? strength : 0.0f;
    for (int i = 0; i < 5; i++) out[i] = sigma * (s / 100.0f) * 3.0f * w[i];
}

// ---- impulse filter ----

/* Mean of the 4th and 5th smallest of eight values, by an 8-input sorting
 * network (19 compare-exchanges, no branches) instead of a general sort. */
static inline float median8(float v[8])
{
#define CX(a, b)                          \
    do {                                  \
        float lo = v[a] < v[b] ? v[a] : v[b]; \
        v[b] = v[a] < v[b] ? v[b] : v[a];     \
        v[a] = lo;                            \
    } while (0)
    CX(0, 2); CX(1, 3); CX(4, 6); CX(5, 7);
    CX(0, 4); CX(1, 5); CX(2, 6); CX(3, 7);
    CX(0, 1); CX(2, 3); CX(4, 5); CX(6, 7);
    CX(2, 4); CX(3, 5);
    CX(1, 4); CX(3, 6);
    CX(1, 2); CX(3, 4); CX(5, 6);
#undef CX
    return (v[3] + v[4]) * 0.5f;
}

struct IMPULSE_JOB {
    const float *source; /* the image as it came in */
    float *rgb;          /* written */
    uint32_t width;
    float limit;
};

/* Rows [first, end) of the interior; reads only the copy, so rows may run
 * in any order and on any thread with the same result. */
static void impulse_rows(uint64_t first, uint64_t end, void *user)
{
    const IMPULSE_JOB *j = (const IMPULSE_JOB *)user;
    size_t stride = (size_t)j->width * 3;
    for (uint64_t y = first; y < end; y++) {
        const float *up = j->source + (size_t)(y - 1) * stride;
        const float *mid = up + stride;
        const float *down = mid + stride;
        float *out = j->rgb + (size_t)y * stride;
        for (size_t i = 3; i < stride - 3; i++) {
            float v[8] = {up[i - 3], up[i], up[i + 3], mid[i - 3], mid[i + 3], down[i - 3], down[i], down[i + 3]};
            float med = median8(v);
            if (fabsf(mid[i] - med) > j->limit) out[i] = med;
        }
    }
}

static int remove_impulses(PIPE_IMAGE *image, float p)
{
    uint32_t w = image->width, h = image->height;
    if (w <= 2 || h <= 2) return 0;
    size_t n = (size_t)w * h * 3;
    float *source = NULL;
    q_calloc(source, float, n);
    if (!source) {
        q_log(LOG_ERR, "detail stage: cannot copy the image for the impulse filter");
        return -1;
    }
    memcpy(source, image->rgb, n * sizeof(float));
    IMPULSE_JOB j = {source, image->rgb, w, (1.0f - p / 100.0f) * 0.25f + 0.02f};
    q_parallel_for_chunks(1, h - 1, ROW_GRAIN, impulse_rows, &j);
    free(source);
    return 0;
}

// ---- wavelets ----

struct ATROUS_JOB {
    float *approx, *rows, *kept;
    unsigned width, height;
    int step;
    float threshold, gain;
};

/* rows[x] = the five-tap sum of approx along the row at spacing s, taps
 * beyond the ends taking the end pixel; the interior, where none is
 * clamped, without the clamps (the same sums, added in the same order). */
PIPE_KERNEL static void atrous_row(const float *a, float *r, int w, int s)
{
    auto edge = [&](int x) {
        float sum = 0.0f;
        for (int t = -2; t <= 2; t++) {
            int xx = x + t * s;
            xx = xx < 0 ? 0 : (xx >= w ? w - 1 : xx);
            sum += five_tap[t + 2] * a[xx];
        }
        r[x] = sum;
    };
    const int lo = 2 * s < w ? 2 * s : w, hi = w - 2 * s > lo ? w - 2 * s : lo;
    for (int x = 0; x < lo; x++) edge(x);
    const float f0 = five_tap[0], f1 = five_tap[1], f2 = five_tap[2], f3 = five_tap[3], f4 = five_tap[4];
    for (int x = lo; x < hi; x++)
        r[x] = ((((0.0f + f0 * a[x - 2 * s]) + f1 * a[x - s]) + f2 * a[x]) + f3 * a[x + s]) + f4 * a[x + 2 * s];
    for (int x = hi; x < w; x++) edge(x);
}

static void st_detail_atrous_rows(uint64_t first, uint64_t end, void *user)
{
    const ATROUS_JOB *j = (const ATROUS_JOB *)user;
    for (uint64_t y = first; y < end; y++)
        atrous_row(j->approx + y * j->width, j->rows + y * j->width, (int)j->width, j->step);
}

/* Row y + t * step of the row pass, rows beyond the ends taking the end row. */
static inline const float *row_at(const ATROUS_JOB *j, uint64_t y, int t)
{
    const int h = (int)j->height;
    int yy = (int)y + t * j->step;
    yy = yy < 0 ? 0 : (yy >= h ? h - 1 : yy);
    return j->rows + (size_t)yy * j->width;
}

PIPE_KERNEL static void atrous_columns_kernel(const ATROUS_JOB *j, uint64_t first, uint64_t end)
{
    size_t w = j->width;
    const float T = j->threshold, g = j->gain, TT = T * T;
    const float f0 = five_tap[0], f1 = five_tap[1], f2 = five_tap[2], f3 = five_tap[3], f4 = five_tap[4];
    for (uint64_t y = first; y < end; y++) {
        const float *s0 = row_at(j, y, -2), *s1 = row_at(j, y, -1), *s2 = row_at(j, y, 0), *s3 = row_at(j, y, 1),
                    *s4 = row_at(j, y, 2);
        float *a = j->approx + y * w;
        float *k = j->kept + y * w;
        /* three different planes (the row pass's, read only; approx; kept):
         * without the pragma the compiler wants more overlap checks than it
         * makes, and leaves the loop scalar */
#pragma GCC ivdep
        for (size_t x = 0; x < w; x++) {
            float t = f0 * s0[x] + f1 * s1[x] + f2 * s2[x] + f3 * s3[x] + f4 * s4[x];
            float d = a[x] - t;
            /* Non-negative garrote: detail of magnitude T or less is dropped
             * (kept unchanged; kept is never -0, so adding 0 would do too). */
            const float add = (d - TT / d) * g;
            k[x] = fabsf(d) > T ? k[x] + add : k[x];
            a[x] = t;
        }
    }
}

static void st_detail_atrous_columns(uint64_t first, uint64_t end, void *user)
{
    atrous_columns_kernel((const ATROUS_JOB *)user, first, end);
}

/* The full-size planes of one call, made when first asked for and reused
 * by the steps after (each step writes a plane whole before it reads it),
 * so that the stage never holds more than four. */
struct DETAIL_PLANES {
    size_t n;    /* floats per plane */
    float *p[4];
};

static float *planes_get(DETAIL_PLANES *d, int i, const char *name)
{
    if (!d->p[i]) d->p[i] = pipe_plane_new_logged(d->n, name);
    return d->p[i];
}

static void planes_free(DETAIL_PLANES *d)
{
    for (float *&p : d->p) {
        pipe_plane_free(p);
        p = NULL;
    }
}

/* Splits the image's gamma luminance into levels, keeps each level's detail
 * shrunk by its threshold and scaled by its gain, and rebuilds luminance as
 * residual + kept; planes 0 to 3 of d hold before, approx, rows and kept. */
static int wavelet_run(PIPE_IMAGE *image, int levels, const float *thresholds, const float *gains, const char *fail,
                       DETAIL_PLANES *d)
{
    float *before = planes_get(d, 0, "before");
    float *approx = before ? planes_get(d, 1, "approx") : NULL;
    float *rows = approx ? planes_get(d, 2, "rows") : NULL;
    float *kept = rows ? planes_get(d, 3, "kept") : NULL;
    if (!kept) {
        q_log(LOG_ERR, "%s", fail);
        return -1;
    }
    plane_mode(image, GAMMA_SPLIT, before, approx, kept, 0.0f, 0.0f);
    for (int i = 0; i < levels; i++) {
        ATROUS_JOB j = {approx, rows, kept, image->width, image->height, 1 << i, thresholds[i], gains[i]};
        q_parallel_for_chunks(0, image->height, ROW_GRAIN, st_detail_atrous_rows, &j);
        q_parallel_for_chunks(0, image->height, ROW_GRAIN, st_detail_atrous_columns, &j);
    }
    plane_mode(image, WAVELET_REBUILD, before, approx, kept, 0.0f, 0.0f);
    return 0;
}

static int denoise_luma(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float sigma, DETAIL_PLANES *d)
{
    if (!(edit->noise_luminance > 0.0f) || !(sigma > 1e-4f)) return 0;
    float t[5], g[5] = {1, 1, 1, 1, 1};
    st_detail_level_weights(edit->noise_luminance, sigma, t);
    return wavelet_run(image, 5, t, g, "detail stage: cannot allocate the wavelet planes", d);
}

int st_detail_denoise_luma(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float sigma)
{
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(edit, return -1);
    DETAIL_PLANES d = {(size_t)image->width * image->height, {NULL, NULL, NULL, NULL}};
    int rc = denoise_luma(image, edit, sigma, &d);
    planes_free(&d);
    return rc;
}

int st_detail_wavelets_is_neutral(const EDIT_PARAMS *edit)
{
    if (!edit) return 1;
    for (int i = 0; i < 6; i++)
        if (edit->wavelet_gain[i] > 0.0f || edit->wavelet_denoise[i] > 0.0f) return 0;
    return 1;
}

int st_detail_wavelets(PIPE_IMAGE *image, const EDIT_PARAMS *edit, float scale)
{
    static const float w[6] = {1.0f, 0.3418f, 0.1502f, 0.0731f, 0.0364f, 0.0182f};
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(edit, return -1);
    if (st_detail_wavelets_is_neutral(edit)) return 0;
    if (!(scale > 0.0f)) scale = 1.0f;
    int shift = scale < 1.0f ? (int)lround(log2(1.0 / scale)) : 0;
    int any_denoise = 0;
    for (int i = 0; i < 6; i++)
        if (edit->wavelet_denoise[i] > 0.0f) any_denoise = 1;
    float sigma = any_denoise ? st_detail_noise_sigma(image) : 0.0f;
    float t[6], g[6];
    for (int i = 0; i < 6; i++) {
        int layer = shift + i;
        if (layer > 5) {
            t[i] = 0.0f;
            g[i] = 1.0f;
            continue;
        }
        t[i] = edit->wavelet_denoise[layer] / 100.0f * 3.0f * sigma * w[i];
        g[i] = edit->wavelet_gain[layer] / 100.0f + 1.0f;
    }
    DETAIL_PLANES d = {(size_t)image->width * image->height, {NULL, NULL, NULL, NULL}};
    int rc = wavelet_run(image, 6, t, g, "wavelet sharpening: cannot allocate its planes", &d);
    planes_free(&d);
    return rc;
}

// ---- the stage ----

int st_detail_is_neutral(const EDIT_PARAMS *edit)
{
    if (!edit) return 1;
    if (edit->noise_impulse > 0.0f || edit->noise_chroma > 0.0f || edit->noise_luminance > 0.0f ||
        edit->smooth_amount > 0.0f)
        return 0;
    if (edit->sharpen_amount > 0.0f && edit->sharpen_radius > 0.0f) return 0;
    return edit->clarity == 0.0f;
}

/* Blurs a copy of the luminance (planes 0, 1 and 2 of d: the luminance,
 * the blur's work plane and the blurred copy) and runs mode with it; a copy
 * that cannot be allocated skips the step. */
static void blurred_step(PIPE_IMAGE *image, DETAIL_PLANES *d, float sigma, int mode, float amount, float threshold)
{
    float *plane = d->p[0], *scratch = d->p[1];
    float *blurred = planes_get(d, 2, "blurred");
    if (!blurred) return;
    plane_mode(image, LUMA, plane, NULL, NULL, 0.0f, 0.0f);
    memcpy(blurred, plane, d->n * sizeof(float));
    st_detail_gauss_blur(blurred, scratch, image->width, image->height, sigma);
    plane_mode(image, mode, plane, blurred, NULL, amount, threshold);
}

int st_detail_apply(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(edit, return -1);
    if (st_detail_is_neutral(edit) || image->width == 0 || image->height == 0) return 0;
    DETAIL_PLANES d = {(size_t)image->width * image->height, {NULL, NULL, NULL, NULL}};
    float sigma = edit->noise_luminance > 0.0f ? st_detail_noise_sigma(image) : 0.0f;
    if (edit->noise_impulse > 0.0f && remove_impulses(image, edit->noise_impulse) != 0) return -1;
    int rc = -1;
    if (!planes_get(&d, 0, "plane") || !planes_get(&d, 1, "scratch")) {
        q_log(LOG_ERR, "detail stage: cannot allocate working planes");
        goto done;
    }
    if (edit->noise_chroma > 0.0f) {
        float *chroma_b = planes_get(&d, 2, "chroma_b");
        if (chroma_b) {
            float s = edit->noise_chroma / 100.0f * 6.0f;
            plane_mode(image, CHROMA_SPLIT, d.p[0], chroma_b, NULL, 0.0f, 0.0f);
            st_detail_gauss_blur(d.p[0], d.p[1], image->width, image->height, s);
            st_detail_gauss_blur(chroma_b, d.p[1], image->width, image->height, s);
            plane_mode(image, CHROMA_MERGE, d.p[0], chroma_b, NULL, 0.0f, 0.0f);
        }
    }
    /* the wavelet planes take over the planes above (before, approx, rows,
     * kept), so the stage holds four at most */
    if (denoise_luma(image, edit, sigma, &d) != 0) goto done;
    if (edit->clarity != 0.0f)
        blurred_step(image, &d, (float)image->width * 12.0f / 3000.0f, CLARITY, edit->clarity / 100.0f * 0.9f, 0.0f);
    if (edit->smooth_amount > 0.0f)
        blurred_step(image, &d, edit->smooth_radius > 0.0f ? edit->smooth_radius : 2.0f, SMOOTH,
                     edit->smooth_amount / 100.0f, 0.0f);
    if (edit->sharpen_amount > 0.0f && edit->sharpen_radius > 0.0f)
        blurred_step(image, &d, edit->sharpen_radius, SHARPEN, edit->sharpen_amount / 100.0f, edit->sharpen_threshold);
    rc = 0;
done:
    planes_free(&d);
    return rc;
}
