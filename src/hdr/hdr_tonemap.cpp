/* hdr_tonemap: compresses a merged linear image in place before it is
 * developed. It works on log2 luminance (0.25 R + 0.5 G + 0.25 B): a
 * smooth base layer, found with a self-guided filter on a quarter-size
 * grid, is compressed into tone_stops stops and shifted so that its bright
 * end lands at white; the detail (luminance minus base) is put back with
 * the gain detail; each pixel's three channels are multiplied by one gain,
 * so colours keep their ratios. Global mapping takes the luminance itself
 * as the base; none applies only the brightness.
 *
 * Runs on the calling thread; every plane is allocated and freed within
 * one call. Never changes the image when it fails. */
#include <cmath>
#include <cstring>

#include "hdr/hdr_int.h"
#include "q_common.h"

#define LOG_FLOOR (-20.0f)    /* log2 luminance never goes below this */
#define HIST_LOW (-21.0)      /* the percentile histogram's range, stops */
#define HIST_SPAN 33.0
#define HIST_BINS 4096
#define GUIDE_EPSILON 0.25f   /* the guided filter's regulariser */

static float luminance(const float *p) { return 0.25f * p[0] + 0.5f * p[1] + 0.25f * p[2]; }

// ---- percentile ----

float percentile(const float *values, size_t n, float share)
{
    if (n == 0) return (float)HIST_LOW;
    size_t *histogram = NULL;
    q_calloc(histogram, size_t, HIST_BINS);
    if (!histogram) return (float)HIST_LOW;
    const double width = HIST_SPAN / HIST_BINS;
    for (size_t i = 0; i < n; i++) {
        double t = ((double)values[i] - HIST_LOW) / width;
        int bin = !(t >= 0.0) ? 0 : t >= HIST_BINS - 1 ? HIST_BINS - 1 : (int)t;
        histogram[bin]++;
    }
    size_t target = (size_t)((double)n * (double)share), running = 0;
    float answer = (float)((HIST_BINS + 0.5) * width + HIST_LOW);
    for (int i = 0; i < HIST_BINS; i++) {
        running += histogram[i];
        if (running > target) {
            answer = (float)((i + 0.5) * width + HIST_LOW);
            break;
        }
    }
    Free(histogram);
    return answer;
}

// ---- the grid base ----

/* base = A x small + B on the grid, by the guided filter with small as
 * both guide and input; A into mean_i, B into mean_ii. */
static void guided_base(float *small, float *mean_i, float *mean_ii, float *a, float *b, float *scratch, int sw,
                        int sh)
{
    size_t cells = (size_t)sw * sh;
    int larger = sw > sh ? sw : sh;
    int r = larger < 100 ? 2 : larger / 50;
    box_blur(small, mean_i, scratch, sw, sh, r);
    for (size_t i = 0; i < cells; i++) a[i] = small[i] * small[i];
    box_blur(a, mean_ii, scratch, sw, sh, r);
    for (size_t i = 0; i < cells; i++) {
        float var = fmaxf(mean_ii[i] - mean_i[i] * mean_i[i], 0.0f);
        a[i] = var / (var + GUIDE_EPSILON);
        b[i] = mean_i[i] - a[i] * mean_i[i];
    }
    box_blur(a, mean_i, scratch, sw, sh, r);
    box_blur(b, mean_ii, scratch, sw, sh, r);
    for (size_t i = 0; i < cells; i++) small[i] = mean_i[i] * small[i] + mean_ii[i];
}

/* Where full-size position x falls between the grid's columns (or rows):
 * the left index and the weight of the next one. */
static void grid_position(uint32_t x, uint32_t cells, uint32_t *at, float *weight)
{
    if (cells < 2) {
        *at = 0;
        *weight = 0.0f;
        return;
    }
    float s = ((float)x + 0.5f) * 0.25f - 0.5f;
    s = fminf(fmaxf(s, 0.0f), (float)(cells - 1));
    uint32_t i = (uint32_t)s;
    if (i >= cells - 1) i = cells - 2;
    *at = i;
    *weight = s - (float)i;
}

// ---- tone mapping ----

static void scale_image(PIPE_IMAGE *image, float stops)
{
    float gain = exp2f(stops);
    for (size_t i = 0, n = (size_t)image->width * image->height * 3; i < n; i++) image->rgb[i] *= gain;
}

int hdr_tonemap_with(PIPE_IMAGE *image, const HDR_OPTIONS *options)
{
    if (!image || !image->rgb || !image->width || !image->height) return -1;
    HDR_OPTIONS o;
    if (options)
        o = *options;
    else
        hdr_options_defaults(&o);
    hdr_options_sanitise(&o);
    if (o.tone == 2) {
        if (o.brightness != 0.0f) scale_image(image, o.brightness);
        return 0;
    }

    uint32_t w = image->width, h = image->height;
    uint32_t sw = (w + 3) / 4, sh = (h + 3) / 4;
    size_t n = (size_t)w * h, cells = (size_t)sw * sh;
    float *log_l = NULL, *small = NULL, *mean_i = NULL, *mean_ii = NULL, *a = NULL, *b = NULL, *scratch = NULL;
    float *col_w = NULL;
    uint32_t *col_at = NULL;
    int rc = -1;
    q_calloc(log_l, float, n);
    q_calloc(small, float, cells);
    q_calloc(mean_i, float, cells);
    q_calloc(mean_ii, float, cells);
    q_calloc(a, float, cells);
    q_calloc(b, float, cells);
    q_calloc(scratch, float, cells);
    q_calloc(col_w, float, w);
    q_calloc(col_at, uint32_t, w);
    if (!log_l || !small || !mean_i || !mean_ii || !a || !b || !scratch || !col_w || !col_at) goto done;

    for (size_t i = 0; i < n; i++) log_l[i] = fmaxf(log2f(fmaxf(luminance(image->rgb + i * 3), 0x1p-20f)), LOG_FLOOR);
    for (uint32_t i = 0; i < sh; i++)
        for (uint32_t j = 0; j < sw; j++) {
            double sum = 0.0;
            uint32_t count = 0;
            for (uint32_t y = 4 * i; y < 4 * i + 4 && y < h; y++)
                for (uint32_t x = 4 * j; x < 4 * j + 4 && x < w; x++) {
                    sum += fmaxf(luminance(image->rgb + ((size_t)y * w + x) * 3), 0.0f);
                    count++;
                }
            small[(size_t)i * sw + j] = log2f(fmaxf((float)(sum / count), 0x1p-20f));
        }

    if (o.tone == 1) {
        for (size_t i = 0; i < cells; i++) {
            mean_i[i] = 1.0f;
            mean_ii[i] = 0.0f;
        }
    } else {
        guided_base(small, mean_i, mean_ii, a, b, scratch, (int)sw, (int)sh);
    }

    {
        float lo = percentile(small, cells, 0.01f), hi = percentile(small, cells, 0.995f);
        float mid = percentile(small, cells, 0.5f);
        float g = o.tone_stops < hi - lo ? o.tone_stops / (hi - lo) : 1.0f;
        float s = log2f(o.white) - ((hi - mid) * g + mid);
        if (s > 0.0f) s = 0.0f;
        q_log(LOG_INFO, "hdr: base from %.2f to %.2f stops, middle %.2f, compressed %.2f times, shifted %.2f", lo,
              hi, mid, g, s);

        for (uint32_t x = 0; x < w; x++) grid_position(x, sw, &col_at[x], &col_w[x]);
        for (uint32_t y = 0; y < h; y++) {
            uint32_t r0;
            float ry;
            grid_position(y, sh, &r0, &ry);
            uint32_t r1 = r0 + 1 < sh ? r0 + 1 : r0;
            const float *a0 = mean_i + (size_t)r0 * sw, *a1 = mean_i + (size_t)r1 * sw;
            const float *b0 = mean_ii + (size_t)r0 * sw, *b1 = mean_ii + (size_t)r1 * sw;
            float *row = image->rgb + (size_t)y * w * 3;
            const float *logs = log_l + (size_t)y * w;
            for (uint32_t x = 0; x < w; x++) {
                uint32_t c0 = col_at[x], c1 = c0 + 1 < sw ? c0 + 1 : c0;
                float cw = col_w[x];
                float at = a0[c0] + (a0[c1] - a0[c0]) * cw, ab = a1[c0] + (a1[c1] - a1[c0]) * cw;
                float bt = b0[c0] + (b0[c1] - b0[c0]) * cw, bb = b1[c0] + (b1[c1] - b1[c0]) * cw;
                float A = at + (ab - at) * ry, B = bt + (bb - bt) * ry;
                float L = logs[x];
                float base = A * L + B;
                float wanted = mid + (base - mid) * g + s + o.detail * (L - base);
                float gain = exp2f(wanted - L);
                row[3 * x] *= gain;
                row[3 * x + 1] *= gain;
                row[3 * x + 2] *= gain;
            }
        }
    }
    if (o.brightness != 0.0f) scale_image(image, o.brightness);
    rc = 0;
done:
    Free(log_l);
    Free(small);
    Free(mean_i);
    Free(mean_ii);
    Free(a);
    Free(b);
    Free(scratch);
    Free(col_w);
    Free(col_at);
    return rc;
}

int hdr_tonemap(PIPE_IMAGE *image) { return hdr_tonemap_with(image, NULL); }
