/* accel_program: the OpenCL C text of the acceleration kernels, compiled by
 * the driver when OpenCL starts (the build options define ST_SAT_FROM,
 * ST_SAT_TO and ST_NO_MARGIN). Each kernel reproduces a processor stage of
 * the pipeline or the stacker: the same operations in the same order, so
 * that a photograph or a stack comes out the same with and without
 * OpenCL. Floating-point contraction is off everywhere, as on the
 * processor; sums that the processor keeps in double are kept in acc_t,
 * double on devices with double precision and float elsewhere.
 *
 * Sections of the text: shared rules, the edit pass, the demosaic, the
 * detail stage, the stacking kernels.
 *
 * Constant data; any thread. */
#include "accel/accel_int.h"

// Nothing inside the raw literal is seen by the C++ compiler, so a mistake here first shows when
// the driver builds the text. CreateKernel looks each kernel up by its name in accel_kernel_names,
// and one missing name makes the whole start fail, so rename in both places. Kernels return at
// once for work items outside their range, so a global size larger than the data is harmless.
// stack_combine needs 3 * frames * chunk floats of scratch, with chunk at least count: for 10
// frames and chunk 100, item 7 keeps value 2 at 207, its weight at 1207 and its sorting copy at
// 2207.
const char accel_program_text[] = R"CLC(
#define LUT_SIZE 1024
#define LUT_MAX 4.0f
#define REJECT_MIN_KEPT 3
#define REJECT_MAX_ROUNDS 10

#pragma OPENCL FP_CONTRACT OFF

/* ACC_K(v): the constant v in the precision of acc_t. */
#ifdef cl_khr_fp64
#pragma OPENCL EXTENSION cl_khr_fp64 : enable
typedef double acc_t;
#define ACC_K(v) v
#else
typedef float acc_t;
#define ACC_K(v) v##f
#endif

/* ---- shared rules ---- */

float luminance_of(float r, float g, float b)
{
    return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

float lut_positive(global const float *lut, float m)
{
    if (m >= LUT_MAX) return lut[LUT_SIZE - 1];
    float pos = m * 0.25f * (float)(LUT_SIZE - 1);
    int i = (int)pos;
    if (i >= LUT_SIZE - 1) return lut[LUT_SIZE - 1];
    return lut[i] + (pos - (float)i) * (lut[i + 1] - lut[i]);
}

/* The pipeline's table lookup: linear between entries, the last entry from
 * 4 up, mirrored about entry 0 below zero, entry 0 for 0 and NaN. */
float lut_apply(global const float *lut, float v)
{
    if (v > 0.0f) return lut_positive(lut, v);
    if (v < 0.0f) {
        if (v <= -LUT_MAX) return 2.0f * lut[0] - lut[LUT_SIZE - 1];
        return 2.0f * lut[0] - lut_positive(lut, -v);
    }
    return lut[0];
}

/* The pipeline's luminance change rule on pixel i: plain gain, or for a
 * saturated colour a bounded gain plus grey. */
void luma_change(global float *img, size_t i, float before, float after)
{
    if (!(before > 1e-6f)) return;
    global float *p = img + i * 3;
    float top = fmax(p[0], fmax(p[1], p[2]));
    float level = 0.25f * top;
    if (before < level) {
        float gain = (after - before) / level + 1.0f;
        if (!(gain > 0.0f)) gain = 0.0f;
        float rest = after - before * gain;
        p[0] = p[0] * gain + rest;
        p[1] = p[1] * gain + rest;
        p[2] = p[2] * gain + rest;
        return;
    }
    float gain = after / before;
    if (!(gain > 0.0f)) gain = 0.0f;
    p[0] *= gain;
    p[1] *= gain;
    p[2] *= gain;
}

float gamma_encode(float y, float gamma)
{
    if (!(y > 0.0f)) return 0.0f;
    float e = (float)((acc_t)1.0f / (acc_t)gamma);
    return (float)pow((acc_t)y, (acc_t)e);
}

float gamma_decode(float v, float gamma)
{
    if (!(v > 0.0f)) return 0.0f;
    return (float)pow((acc_t)v, (acc_t)gamma);
}

/* ---- the edit pass ---- */

float saturated_weight(float r, float g, float b, float margin)
{
    float top = fmax(r, fmax(g, b));
    if (!(top > 0.0f)) return 0.0f;
    float low = fmin(r, fmin(g, b));
    float lit = 1.0f;
    if (margin > 0.0f && margin < ST_NO_MARGIN) lit = fmin(fmax((top - margin) / margin, 0.0f), 1.0f);
    float s = (top - fmax(low, 0.0f)) / top;
    float t = (s - ST_SAT_FROM) / (ST_SAT_TO - ST_SAT_FROM);
    if (t < 0.0f) return 0.0f;
    t = fmin(t, 1.0f);
    return lit * t * t * (3.0f - 2.0f * t);
}

float soft_toe(float x, float a)
{
    if (!(x > 0.0f)) return 0.0f;
    float top = 1.0f - a + a * exp(-1.0f / a);
    if (top <= 0.0f) return x;
    float u = x / a;
    if (u < 0.05f) return (0.5f - u / 6.0f + u * u / 24.0f) * a * u * u / top;
    return (x - a + a * exp(-u)) / top;
}

float map_at(global const float *m, uint mw, uint mh, uint factor, uint x, uint y)
{
    float k = (float)factor;
    float fx = fmin(fmax(((float)x + 0.5f) / k - 0.5f, 0.0f), (float)(mw - 1));
    float fy = fmin(fmax(((float)y + 0.5f) / k - 0.5f, 0.0f), (float)(mh - 1));
    uint x0 = (uint)fx, y0 = (uint)fy;
    uint x1 = x0 + 1 < mw ? x0 + 1 : mw - 1;
    uint y1 = y0 + 1 < mh ? y0 + 1 : mh - 1;
    float ax = fx - (float)x0, by = fy - (float)y0;
    float top = m[y0 * mw + x0] + (m[y0 * mw + x1] - m[y0 * mw + x0]) * ax;
    float bot = m[y1 * mw + x0] + (m[y1 * mw + x1] - m[y1 * mw + x0]) * ax;
    return top + (bot - top) * by;
}

kernel void edit_pixels(global float *img, uint width, uint height, float wb0, float wb1, float wb2,
                        int has_vignette, float vig_amount, float vk1, float vk2, float vk3,
                        int has_tone, global const float *tone, global const float *matrix,
                        int has_curve, global const float *curves, float toe, float margin,
                        global const float *lmap, uint lmap_w, uint lmap_h, uint lmap_factor)
{
    uint x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height) return;
    global float *p = img + ((size_t)y * width + x) * 3;
    float r = p[0] * wb0, g = p[1] * wb1, b = p[2] * wb2;

    if (has_vignette) {
        acc_t cx = (acc_t)width / 2.0f, cy = (acc_t)height / 2.0f;
        acc_t corner2 = cx * cx + cy * cy;
        acc_t dx = (acc_t)x + 0.5f - cx, dy = (acc_t)y + 0.5f - cy;
        acc_t r2 = (dx * dx + dy * dy) / corner2;
        acc_t gain = 1.0f + (acc_t)vig_amount * r2;
        if (vk1 != 0.0f || vk2 != 0.0f || vk3 != 0.0f) {
            acc_t recorded = 1.0f + (acc_t)vk1 * r2 + (acc_t)vk2 * r2 * r2 + (acc_t)vk3 * r2 * r2 * r2;
            gain /= fmax(ACC_K(0.05), recorded);
        }
        if (gain < 0.0f) gain = 0.0f;
        float gf = (float)gain;
        r *= gf;
        g *= gf;
        b *= gf;
    }
    if (has_tone) {
        r = lut_apply(tone, r);
        g = lut_apply(tone, g);
        b = lut_apply(tone, b);
    }

    float nr = matrix[0] * r + matrix[1] * g + matrix[2] * b;
    float ng = matrix[3] * r + matrix[4] * g + matrix[5] * b;
    float nb = matrix[6] * r + matrix[7] * g + matrix[8] * b;
    float t = saturated_weight(r, g, b, margin);
    if (t > 0.0f) {
        nr += (matrix[9] * r + matrix[10] * g + matrix[11] * b - nr) * t;
        ng += (matrix[12] * r + matrix[13] * g + matrix[14] * b - ng) * t;
        nb += (matrix[15] * r + matrix[16] * g + matrix[17] * b - nb) * t;
    }

    if (toe > 0.0f) {
        float w = lmap_w > 0 ? map_at(lmap, lmap_w, lmap_h, lmap_factor, x, y) : 0.0f;
        float top = fmax(nr, fmax(ng, nb));
        float ay = fmax(fmax(w * top, top - margin), fabs(luminance_of(nr, ng, nb)));
        if (ay > 0.0f) {
            float gain = soft_toe(ay, toe) / ay;
            nr *= gain;
            ng *= gain;
            nb *= gain;
        }
    }
    if (has_curve) {
        nr = lut_apply(curves, nr);
        ng = lut_apply(curves + LUT_SIZE, ng);
        nb = lut_apply(curves + 2 * LUT_SIZE, nb);
    }
    p[0] = nr;
    p[1] = ng;
    p[2] = nb;
}

/* ---- the demosaic ---- */

kernel void demosaic(global const float *plane, global float *out, uint width, uint height,
                     global const int *cfa)
{
    uint x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height) return;
    uint ys[3] = {y ? y - 1 : 0, y, y + 1 < height ? y + 1 : height - 1};
    uint xs[3] = {x ? x - 1 : 0, x, x + 1 < width ? x + 1 : width - 1};
    float sum[3] = {0.0f, 0.0f, 0.0f};
    int count[3] = {0, 0, 0};
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) {
            int ch = cfa[(ys[j] & 1) * 2 + (xs[i] & 1)];
            sum[ch] += plane[(size_t)ys[j] * width + xs[i]];
            count[ch]++;
        }
    global float *p = out + ((size_t)y * width + x) * 3;
    for (int c = 0; c < 3; c++) p[c] = count[c] ? sum[c] / (float)count[c] : 0.0f;
}

/* ---- the detail stage ---- */

kernel void impulse(global float *img, global const float *source, uint width, uint height, float threshold)
{
    uint x = get_global_id(0), y = get_global_id(1);
    if (x < 1 || y < 1 || x + 1 >= width || y + 1 >= height) return;
    size_t stride = (size_t)width * 3;
    size_t at = (size_t)y * stride + (size_t)x * 3;
    for (int c = 0; c < 3; c++) {
        size_t i = at + c;
        float v[8] = {source[i - stride - 3], source[i - stride], source[i - stride + 3],
                      source[i - 3], source[i + 3],
                      source[i + stride - 3], source[i + stride], source[i + stride + 3]};
        for (int k = 1; k < 8; k++) {
            float e = v[k];
            int j = k;
            while (j > 0 && v[j - 1] > e) {
                v[j] = v[j - 1];
                j--;
            }
            v[j] = e;
        }
        float median = (v[3] + v[4]) * 0.5f;
        if (fabs(source[i] - median) > threshold) img[i] = median;
    }
}

kernel void chroma_split(global const float *img, global float *red, global float *blue, uint count)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    global const float *p = img + i * 3;
    float y = luminance_of(p[0], p[1], p[2]);
    red[i] = p[0] - y;
    blue[i] = p[2] - y;
}

kernel void chroma_merge(global float *img, global const float *red, global const float *blue, uint count)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    global float *p = img + i * 3;
    float y = luminance_of(p[0], p[1], p[2]);
    p[2] = blue[i] + y;
    p[0] = red[i] + y;
    p[1] = (y - 0.2126f * p[0] - 0.0722f * p[2]) / 0.7152f;
}

kernel void blur_h(global const float *src, global float *dst, uint width, uint height,
                   global const float *kernel_weights, int radius)
{
    uint x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height) return;
    global const float *row = src + (size_t)y * width;
    float sum = 0.0f;
    for (int i = -radius; i <= radius; i++) {
        int xx = (int)x + i;
        xx = xx < 0 ? 0 : (xx >= (int)width ? (int)width - 1 : xx);
        sum += kernel_weights[i + radius] * row[xx];
    }
    dst[(size_t)y * width + x] = sum;
}

kernel void blur_v(global const float *src, global float *dst, uint width, uint height,
                   global const float *kernel_weights, int radius)
{
    uint x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height) return;
    float sum = 0.0f;
    for (int i = -radius; i <= radius; i++) {
        int yy = (int)y + i;
        yy = yy < 0 ? 0 : (yy >= (int)height ? (int)height - 1 : yy);
        sum += kernel_weights[i + radius] * src[(size_t)yy * width + x];
    }
    dst[(size_t)y * width + x] = sum;
}

kernel void luma_plane(global const float *img, global float *plane, uint count)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    global const float *p = img + i * 3;
    plane[i] = luminance_of(p[0], p[1], p[2]);
}

kernel void wl_encode(global const float *img, global float *before, global float *approx, global float *kept,
                      uint count, float gamma)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    global const float *p = img + i * 3;
    float y = luminance_of(p[0], p[1], p[2]);
    before[i] = y;
    approx[i] = gamma_encode(y, gamma);
    kept[i] = 0.0f;
}

constant float WL_TAPS[5] = {0.0625f, 0.25f, 0.375f, 0.25f, 0.0625f};

kernel void wl_rows(global const float *src, global float *dst, uint width, uint height, int hole)
{
    uint x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height) return;
    global const float *row = src + (size_t)y * width;
    float sum = 0.0f;
    for (int t = -2; t <= 2; t++) {
        int xx = (int)x + t * hole;
        xx = xx < 0 ? 0 : (xx >= (int)width ? (int)width - 1 : xx);
        sum += WL_TAPS[t + 2] * row[xx];
    }
    dst[(size_t)y * width + x] = sum;
}

kernel void wl_columns(global const float *rows, global float *approx, global float *kept, uint width,
                       uint height, int hole, float threshold)
{
    uint x = get_global_id(0), y = get_global_id(1);
    if (x >= width || y >= height) return;
    float v[5];
    for (int t = -2; t <= 2; t++) {
        int yy = (int)y + t * hole;
        yy = yy < 0 ? 0 : (yy >= (int)height ? (int)height - 1 : yy);
        v[t + 2] = rows[(size_t)yy * width + x];
    }
    float next = WL_TAPS[0] * v[0] + WL_TAPS[1] * v[1] + WL_TAPS[2] * v[2] + WL_TAPS[3] * v[3] + WL_TAPS[4] * v[4];
    size_t i = (size_t)y * width + x;
    float detail = approx[i] - next;
    /* Non-negative garrote: detail within the threshold is dropped. */
    if (fabs(detail) > threshold) kept[i] += detail - threshold * threshold / detail;
    approx[i] = next;
}

kernel void wl_gain(global float *img, global const float *before, global const float *approx,
                    global const float *kept, uint count, float gamma)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    luma_change(img, i, before[i], gamma_decode(approx[i] + kept[i], gamma));
}

kernel void sharpen(global float *img, global const float *plane, global const float *blurred, uint count,
                    float amount, float threshold)
{
    size_t i = get_global_id(0);
    if (i >= count) return;
    float c = plane[i];
    float detail = c - blurred[i];
    if (!(fabs(detail) < threshold)) luma_change(img, i, c, c + amount * detail);
}

/* ---- the stacking kernels ---- */

/* The k-th value, weight and sorting copy of work item g: neighbouring
 * work items touch neighbouring words. */
#define VAL(k) scratch[(size_t)(k) * chunk + g]
#define WGT(k) scratch[(size_t)(frames + (k)) * chunk + g]
#define SRT(k) scratch[(size_t)(2 * frames + (k)) * chunk + g]

/* The value of rank m / 2 of the m values (the upper middle for an even
 * m), by quickselect with the middle element as pivot on the sorting copy. */
float combine_median(global float *scratch, uint frames, uint chunk, size_t g, int m)
{
    for (int k = 0; k < m; k++) SRT(k) = VAL(k);
    int want = m / 2, lo = 0, hi = m - 1;
    while (lo < hi) {
        float pivot = SRT((lo + hi) / 2);
        int i = lo, j = hi;
        do {
            while (SRT(i) < pivot) i++;
            while (pivot < SRT(j)) j--;
            if (i <= j) {
                float t = SRT(i);
                SRT(i) = SRT(j);
                SRT(j) = t;
                i++;
                j--;
            }
        } while (i <= j);
        if (j < want) lo = i;
        if (want < i) hi = j;
    }
    return SRT(want);
}

/* Population standard deviation of the values (which 0) or the sorting
 * copy (which 1). Both sums go in four lanes, lane j adding the indices
 * that leave j over 4, the lanes added as (0 + 1) + (2 + 3): the order of
 * the processor combine's sums. */
acc_t combine_sigma(global float *scratch, uint frames, uint chunk, size_t g, int m, int which)
{
    acc_t lane[4] = {0, 0, 0, 0};
    for (int k = 0; k < m; k++) lane[k & 3] += (acc_t)(which ? SRT(k) : VAL(k));
    acc_t mean = ((lane[0] + lane[1]) + (lane[2] + lane[3])) / (acc_t)m;
    acc_t sq[4] = {0, 0, 0, 0};
    for (int k = 0; k < m; k++) {
        acc_t d = (acc_t)(which ? SRT(k) : VAL(k)) - mean;
        sq[k & 3] += d * d;
    }
    return sqrt(((sq[0] + sq[1]) + (sq[2] + sq[3])) / (acc_t)m);
}

/* Keeps the pairs whose value lies in [lo, hi], in their order, unless all
 * do or fewer than REJECT_MIN_KEPT would stay. The new count. */
int combine_keep(global float *scratch, uint frames, uint chunk, size_t g, int m, acc_t lo, acc_t hi)
{
    int inside = 0;
    for (int k = 0; k < m; k++) {
        acc_t v = (acc_t)VAL(k);
        if (v >= lo && v <= hi) inside++;
    }
    if (inside == m || inside < REJECT_MIN_KEPT) return m;
    int n = 0;
    for (int k = 0; k < m; k++) {
        acc_t v = (acc_t)VAL(k);
        if (v >= lo && v <= hi) {
            float vv = VAL(k), ww = WGT(k);
            VAL(n) = vv;
            WGT(n) = ww;
            n++;
        }
    }
    return n;
}

/* Sorts the pairs by value: shell sort over the gaps 1, 4, 13, 40, ...
 * from the first one not below m / 3 (1 below 6 values) down to 1, as
 * the processor combine sorts. */
void combine_sort(global float *scratch, uint frames, uint chunk, size_t g, int m)
{
    int gap = 1;
    if (m >= 6)
        while (gap < m / 3) gap = gap * 3 + 1;
    for (; gap > 0; gap /= 3)
        for (int i = gap; i < m; i++) {
            float v = VAL(i), w = WGT(i);
            int j = i;
            while (j >= gap && VAL(j - gap) > v) {
                VAL(j) = VAL(j - gap);
                WGT(j) = WGT(j - gap);
                j -= gap;
            }
            VAL(j) = v;
            WGT(j) = w;
        }
}

kernel void stack_combine(global const ushort *strip, uint frames, uint frame_len, uint first, uint count,
                          global const float *weight, int method, float klo, float khi, float plo, float phi,
                          float code_scale, float code_offset, global float *scratch, uint chunk,
                          global float *out)
{
    size_t g = get_global_id(0);
    if (g >= count) return;
    size_t index = (size_t)first + g;
    int m = 0;
    for (uint f = 0; f < frames; f++) {
        ushort code = strip[(size_t)f * frame_len + index];
        if (code == 0) continue;
        VAL(m) = (float)((acc_t)code / (acc_t)code_scale) - code_offset;
        WGT(m) = weight[f];
        m++;
    }
    if (m == 0) {
        out[g] = NAN;
        return;
    }
    if (method == 1 || method == 2) {
        for (int round = 0; round < REJECT_MAX_ROUNDS && m >= REJECT_MIN_KEPT; round++) {
            acc_t med = (acc_t)combine_median(scratch, frames, chunk, g, m);
            acc_t sigma = combine_sigma(scratch, frames, chunk, g, m, 0);
            if (!(sigma > 0)) break;
            if (method == 2) {
                for (int step = 0; step < REJECT_MAX_ROUNDS; step++) {
                    acc_t lo = med - ACC_K(1.5) * sigma, hi = med + ACC_K(1.5) * sigma;
                    for (int k = 0; k < m; k++) {
                        acc_t v = (acc_t)VAL(k);
                        SRT(k) = (float)(v < lo ? lo : (v > hi ? hi : v));
                    }
                    acc_t again = ACC_K(1.134) * combine_sigma(scratch, frames, chunk, g, m, 1);
                    int settled = fabs(again - sigma) <= ACC_K(0.0005) * sigma;
                    sigma = again;
                    if (settled) break;
                }
                if (!(sigma > 0)) break;
            }
            int kept = combine_keep(scratch, frames, chunk, g, m, med - (acc_t)klo * sigma, med + (acc_t)khi * sigma);
            if (kept == m) break;
            m = kept;
        }
    } else if (method == 3) {
        for (int round = 0; round < REJECT_MAX_ROUNDS && m >= REJECT_MIN_KEPT; round++) {
            combine_sort(scratch, frames, chunk, g, m);
            acc_t si = 0, sii = 0, sv = 0, siv = 0;
            for (int k = 0; k < m; k++) {
                acc_t v = (acc_t)VAL(k);
                si += (acc_t)k;
                sii += (acc_t)k * (acc_t)k;
                sv += v;
                siv += (acc_t)k * v;
            }
            acc_t det = (acc_t)m * sii - si * si;
            if (!(det > 0)) break;
            acc_t slope = ((acc_t)m * siv - si * sv) / det;
            acc_t icpt = (sv - slope * si) / (acc_t)m;
            acc_t dev = 0;
            for (int k = 0; k < m; k++) dev += fabs((acc_t)VAL(k) - (icpt + slope * (acc_t)k));
            acc_t sigma = dev / (acc_t)m;
            if (!(sigma > 0)) break;
            int inside = 0;
            for (int k = 0; k < m; k++) {
                acc_t v = (acc_t)VAL(k), fit = icpt + slope * (acc_t)k;
                if (fit - v <= (acc_t)klo * sigma && v - fit <= (acc_t)khi * sigma) inside++;
            }
            if (inside == m || inside < REJECT_MIN_KEPT) break;
            int n = 0;
            for (int k = 0; k < m; k++) {
                acc_t v = (acc_t)VAL(k), fit = icpt + slope * (acc_t)k;
                if (fit - v <= (acc_t)klo * sigma && v - fit <= (acc_t)khi * sigma) {
                    float vv = VAL(k), ww = WGT(k);
                    VAL(n) = vv;
                    WGT(n) = ww;
                    n++;
                }
            }
            m = n;
        }
    } else if (method == 4 && m >= REJECT_MIN_KEPT) {
        acc_t med = (acc_t)combine_median(scratch, frames, chunk, g, m);
        acc_t spread = fabs(med);
        m = combine_keep(scratch, frames, chunk, g, m, med - (acc_t)plo * spread, med + (acc_t)phi * spread);
    }
    acc_t sw = 0, swv = 0;
    for (int k = 0; k < m; k++) {
        sw += (acc_t)WGT(k);
        swv += (acc_t)WGT(k) * (acc_t)VAL(k);
    }
    if (sw > 0) {
        out[g] = (float)(swv / sw);
        return;
    }
    acc_t sum = 0;
    for (int k = 0; k < m; k++) sum += (acc_t)VAL(k);
    out[g] = (float)(sum / (acc_t)m);
}

#undef VAL
#undef WGT
#undef SRT

kernel void stack_acc_size(global uint *out)
{
    if (get_global_id(0) == 0) out[0] = (uint)sizeof(acc_t);
}

kernel void stack_reduce(global const float *in, uint in_w, global float *out, uint out_w, uint out_h, uint factor)
{
    uint x = get_global_id(0), y = get_global_id(1);
    if (x >= out_w || y >= out_h) return;
    acc_t sum = 0;
    for (uint j = 0; j < factor; j++) {
        global const float *row = in + ((size_t)y * factor + j) * in_w + (size_t)x * factor;
        for (uint i = 0; i < factor; i++) sum += (acc_t)row[i];
    }
    out[(size_t)y * out_w + x] = (float)(sum * ((acc_t)1 / ((acc_t)factor * (acc_t)factor)));
}

kernel void stack_blur_line(global const float *in, global float *out, uint lines, uint n, uint line_step,
                            uint stride, int radius)
{
    uint i = get_global_id(0), l = get_global_id(1);
    if (i >= n || l >= lines) return;
    global const float *line = in + (size_t)l * line_step;
    acc_t sum = 0;
    for (int k = -radius; k <= radius; k++) {
        int at = (int)i + k;
        at = at < 0 ? 0 : (at >= (int)n ? (int)n - 1 : at);
        sum += (acc_t)line[(size_t)at * stride];
    }
    out[(size_t)l * line_step + (size_t)i * stride] = (float)(sum / (acc_t)(2 * radius + 1));
}

kernel void stack_tenengrad(global const float *p, uint w, uint h, global acc_t *sums)
{
    uint y = get_global_id(0);
    if (y >= h) return;
    uint y0 = y ? y - 1 : 0, y2 = y + 1 < h ? y + 1 : h - 1;
    global const float *up = p + (size_t)y0 * w, *mid = p + (size_t)y * w, *down = p + (size_t)y2 * w;
    acc_t value = 0, total = 0;
    for (uint x = 0; x < w; x++) {
        uint x0 = x ? x - 1 : 0, x2 = x + 1 < w ? x + 1 : w - 1;
        acc_t a = up[x0], b = up[x], c = up[x2];
        acc_t d = mid[x0], f = mid[x2];
        acc_t gg = down[x0], hh = down[x], ii = down[x2];
        acc_t gx = (c + 2 * f + ii) - (a + 2 * d + gg);
        acc_t gy = (gg + 2 * hh + ii) - (a + 2 * b + c);
        value += (acc_t)mid[x];
        total += gx * gx + gy * gy;
    }
    sums[2 * (size_t)y] = value;
    sums[2 * (size_t)y + 1] = total;
}

kernel void stack_ncc(global const float *ref, global const float *win, uint w, uint h, uint radius, uint block,
                      uint blocks, global acc_t *partial)
{
    uint s = get_global_id(0), b = get_global_id(1);
    uint side = 2 * radius + 1;
    if (s >= side * side || b >= blocks) return;
    uint ox = s % side, oy = s / side;
    size_t win_w = (size_t)w + 2 * radius;
    uint end = b * block + block < h ? b * block + block : h;
    acc_t sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (uint j = b * block; j < end; j++) {
        global const float *rrow = ref + (size_t)j * w;
        global const float *wrow = win + (size_t)(j + oy) * win_w + ox;
        for (uint i = 0; i < w; i++) {
            acc_t a = rrow[i], v = wrow[i];
            sa += a;
            sb += v;
            saa += a * a;
            sbb += v * v;
            sab += a * v;
        }
    }
    global acc_t *out = partial + ((size_t)s * blocks + b) * 5;
    out[0] = sa;
    out[1] = sb;
    out[2] = saa;
    out[3] = sbb;
    out[4] = sab;
}
)CLC";

const size_t accel_program_length = sizeof accel_program_text - 1;
