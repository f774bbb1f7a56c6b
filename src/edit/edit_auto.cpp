/* edit_auto: Auto exposure (edit_auto_levels), and the two halves of Auto
 * adjust: the grey-world white balance (edit_auto_white) and the tone
 * search (edit_auto_tone), which develops trial edits through the caller's
 * develop function and measures what the viewer would see.
 *
 * Sections: shared measures; Auto exposure; white balance; the tone search.
 *
 * Pure functions of their arguments on the caller's thread: no state, no
 * locks. Each changes the edit only on success and logs at most one notice
 * line when it refuses. */
#include "edit/edit_auto.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"

#define LEVELS_BINS 1024      /* luminance 0..2 */
#define LEVELS_SHARE 0.005    /* share of the pixels cut at each end */
#define LEVELS_WHITE 0.92     /* where the white end lands */
#define GREY_CHANNEL_MAX 0.95f
#define GREY_LUMINANCE_MIN 0.01f
#define GREY_SPREAD 0.3       /* (max - min) / max of a grey pixel */

// ---- shared measures ----

static inline float luminance(const float *p)
{
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

/* The display encoding, the sRGB curve with 1/2.4 as 0.4166666567. */
static float encode(float x)
{
    if (!(x > 0.0f)) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    if (x <= 0.0031308f) return 12.92f * x;
    return 1.055f * powf(x, 0.4166666567f) - 0.055f;
}

static float decode(float x)
{
    if (x <= 0.04045f) return x / 12.92f;
    return powf((x + 0.055f) / 1.055f, 2.4f);
}

static float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* Walks a 256-bin histogram of n values upwards for the fractions in
 * order, each walk starting at the bin where the last one stopped: the
 * quantile is bin / 255 of the first bin where the running sum exceeds the
 * integer part of q x n; 1.0 for this and later fractions once the walk
 * runs past the end. */
static void quantiles(const uint64_t *histogram, uint64_t n, const double *fractions, int count, float *out)
{
    int bin = 0;
    uint64_t sum = histogram[0];
    for (int i = 0; i < count; i++) {
        uint64_t target = (uint64_t)(fractions[i] * (double)n);
        while (bin < 256 && sum <= target) {
            bin++;
            if (bin < 256) sum += histogram[bin];
        }
        out[i] = bin < 256 ? (float)bin / 255.0f : 1.0f;
    }
}

// ---- Auto exposure ----

/* The black and white ends of the base image (c and f of the levels), or
 * -1 when the image has no range. */
static int levels_measure(const PIPE_IMAGE *base, double *black_end, double *white_end)
{
    const uint64_t n = (uint64_t)base->width * base->height;
    uint64_t *bins = NULL;
    q_calloc(bins, uint64_t, LEVELS_BINS);
    if (!bins) return -1;
    for (uint64_t i = 0; i < n; i++) {
        float v = luminance(base->rgb + i * 3) * 0.5f * LEVELS_BINS;
        int bin = v > 0.0f ? (v < (float)(LEVELS_BINS - 1) ? (int)v : LEVELS_BINS - 1) : 0;
        bins[bin]++;
    }
    const uint64_t t = (uint64_t)(LEVELS_SHARE * (double)n);
    double c = 1.0, f = 0.0;
    uint64_t sum = 0;
    for (int i = 0; i < LEVELS_BINS; i++) {
        sum += bins[i];
        if (sum > t) {
            c = (2.0 * i + 1.0) / LEVELS_BINS;
            break;
        }
    }
    sum = 0;
    for (int j = LEVELS_BINS - 1; j >= 0; j--) {
        sum += bins[j];
        if (sum > t) {
            f = (2.0 * j + 1.0) / LEVELS_BINS;
            break;
        }
    }
    free(bins);
    *black_end = c;
    *white_end = f;
    if (!(f > c + 1.0 / LEVELS_BINS)) {
        q_log(LOG_NOTICE, "auto exposure: the frame has no range to work with");
        return -1;
    }
    return 0;
}

int edit_auto_levels(const PIPE_IMAGE *base, EDIT_PARAMS *edit)
{
    if (!base || !base->rgb || !edit || base->width == 0 || base->height == 0) return -1;
    double c, f;
    if (levels_measure(base, &c, &f) != 0) return -1;
    double black = c < 0.5 ? c : 0.5;
    double gain = (1.0 - black) * LEVELS_WHITE / (f - black);
    double exposure = log2(gain);
    if (exposure < -5.0) exposure = -5.0;
    if (exposure > 5.0) exposure = 5.0;
    edit->exposure = (float)exposure;
    edit->black_point = (float)black;
    q_log(LOG_NOTICE, "auto exposure: black %.4f, exposure %+.2f EV, from %.4f to %.4f", black, exposure, c, f);
    return 0;
}

// ---- white balance ----

int edit_auto_white(const PIPE_IMAGE *base, const WB_CAMERA *camera, const float as_shot[4], EDIT_PARAMS *edit)
{
    if (!base || !base->rgb || !camera || !as_shot || !edit) return -1;
    int matrix = 0;
    for (int i = 0; i < 9; i++) matrix |= camera->xyz_to_cam[i / 3][i % 3] != 0.0f;
    if (!matrix || !(as_shot[0] > 0.0f) || !(as_shot[1] > 0.0f) || !(as_shot[2] > 0.0f)) return -1;

    const uint64_t n = (uint64_t)base->width * base->height;
    const uint64_t need = n / 100 + 1;
    double k_red = 1.0, k_blue = 1.0;
    uint64_t count = 0;
    for (int pass = 0; pass < 2; pass++) {
        double sum[3] = {0.0, 0.0, 0.0};
        count = 0;
        for (uint64_t i = 0; i < n; i++) {
            const float *p = base->rgb + i * 3;
            if (!(p[0] > 0.0f && p[0] < GREY_CHANNEL_MAX && p[1] > 0.0f && p[1] < GREY_CHANNEL_MAX && p[2] > 0.0f &&
                  p[2] < GREY_CHANNEL_MAX))
                continue;
            if (!(luminance(p) >= GREY_LUMINANCE_MIN)) continue;
            double r = k_red * p[0], g = p[1], b = k_blue * p[2];
            double hi = fmax(r, fmax(g, b)), lo = fmin(r, fmin(g, b));
            if ((hi - lo) / hi > GREY_SPREAD) continue;
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
            count++;
        }
        if (count < need) {
            q_log(LOG_NOTICE, "auto adjust: too little grey in the frame to judge the light by");
            return -1;
        }
        k_red = sum[1] / sum[0];
        k_blue = sum[1] / sum[2];
    }

    /* The landed conversion takes R, G and B: the second green is left out. */
    const float gains[3] = {(float)(k_red * as_shot[0]), as_shot[1], (float)(k_blue * as_shot[2])};
    float found[2];
    if (wb_gains_to_temperature(camera, gains, found) != 0) return -1;
    if (!(found[0] >= 1500.0f && found[0] <= 15000.0f) || !(found[1] >= -150.0f && found[1] <= 150.0f)) return -1;
    edit->temperature = found[0];
    edit->tint = found[1];
    q_log(LOG_NOTICE, "auto adjust: white balance %.0f K, tint %.1f, from %zu pixels", found[0], found[1],
          (size_t)count);
    return 0;
}

// ---- the tone search ----

/* What one develop of the tone search shows. */
struct TONE_MEASURE {
    float p5, p10, median, p90; /* display-encoded luminance quantiles */
    float clip;                 /* share of pixels with a channel at 0.99 or more */
    float bright;               /* share of pixels brighter than display 0.25 */
    float hi90;                 /* 0.9 quantile of the bright pixels; 0 without any */
    float chroma;               /* mean (max - min) / max of the coloured pixels; 1 without any */
};

static int tone_measure(const PIPE_IMAGE *image, TONE_MEASURE *m)
{
    uint64_t *h = NULL, *bright = NULL;
    q_calloc(h, uint64_t, 512);
    if (!h) return -1;
    bright = h + 256;
    const uint64_t n = (uint64_t)image->width * image->height;
    uint64_t nb = 0, clipped = 0, chroma_count = 0;
    double chroma_sum = 0.0;
    for (uint64_t i = 0; i < n; i++) {
        const float *p = image->rgb + i * 3;
        float e = encode(luminance(p));
        int k = (int)(255.0f * e + 0.5f);
        k = k < 0 ? 0 : k > 255 ? 255 : k;
        h[k]++;
        if (e > 0.25f) {
            bright[k]++;
            nb++;
        }
        float hi = fmaxf(p[0], fmaxf(p[1], p[2])), lo = fminf(p[0], fminf(p[1], p[2]));
        if (hi >= 0.99f) {
            clipped++;
        } else if (hi > 0.02f) {
            chroma_sum += (hi - fmaxf(lo, 0.0f)) / hi;
            chroma_count++;
        }
    }
    static const double FRACTIONS[4] = {0.05, 0.1, 0.5, 0.9};
    float q[4];
    quantiles(h, n, FRACTIONS, 4, q);
    m->p5 = q[0];
    m->p10 = q[1];
    m->median = q[2];
    m->p90 = q[3];
    m->hi90 = 0.0f;
    if (nb > 0) quantiles(bright, nb, FRACTIONS + 3, 1, &m->hi90);
    m->clip = n ? (float)((double)clipped / (double)n) : 0.0f;
    m->bright = n ? (float)((double)nb / (double)n) : 0.0f;
    m->chroma = chroma_count ? (float)(chroma_sum / (double)chroma_count) : 1.0f;
    free(h);
    return 0;
}

/* The share of the base image's pixels the camera itself clipped, 0 when
 * they are too few to count. */
static float camera_clipping(const PIPE_IMAGE *base)
{
    const uint64_t n = (uint64_t)base->width * base->height;
    float top = 0.0f;
    for (uint64_t i = 0; i < n * 3; i++)
        if (base->rgb[i] > top) top = base->rgb[i];
    const float at = 0.98f * top;
    uint64_t count = 0;
    for (uint64_t i = 0; i < n; i++) {
        const float *p = base->rgb + i * 3;
        if (p[0] >= at || p[1] >= at || p[2] >= at) count++;
    }
    return count > n / 5000 ? (float)((double)count / (double)n) : 0.0f;
}

int edit_auto_tone(const PIPE_IMAGE *base, EDIT_AUTO_DEVELOP develop, void *user, EDIT_PARAMS *edit)
{
    if (!base || !base->rgb || !develop || !edit || base->width == 0 || base->height == 0) return -1;
    const float cam_clip = camera_clipping(base);

    int rc = -1;
    EDIT_PARAMS *work = NULL;
    q_calloc(work, EDIT_PARAMS, 1);
    if (!work) return -1;
    *work = *edit;
    if (edit_auto_levels(base, work) != 0) {
        free(work);
        return -1;
    }
    const float black = work->black_point;
    *work = *edit;
    work->exposure = 0.0f;
    work->fill_light = 0.0f;
    work->highlight_recovery = 0.0f;
    work->shadow_darken = 0.0f;
    work->highlight_boost = 0.0f;
    work->contrast = 0.0f;
    work->vibrance = 0.0f;
    work->black_point = black;

    int cut = 0, rounds = 0, stopped = 0;
    TONE_MEASURE m = {}, first = {};
    while (rounds < EDIT_AUTO_TONE_ROUNDS) {
        PIPE_IMAGE *shown = develop(work, user);
        if (!shown) goto done;
        rounds++;
        int measured = shown->rgb && shown->width && shown->height ? tone_measure(shown, &m) : -1;
        pipe_image_free(&shown);
        if (measured != 0) goto done;
        if (rounds == 1) first = m;

        if (m.clip > cam_clip + fminf(0.004f, 0.02f * m.bright)) {
            if (work->highlight_recovery < 60.0f) {
                work->highlight_recovery = clampf(work->highlight_recovery + 20.0f, 0.0f, 60.0f);
                cut = 1;
                continue;
            }
            if (work->exposure > -0.66f && m.median > 0.48f) {
                work->exposure = clampf(work->exposure - 0.33f, -5.0f, 5.0f);
                cut = 1;
                continue;
            }
            stopped = 1;
            break;
        }
        if (cut) {
            stopped = 1;
            break;
        }
        float step;
        if (m.median < 0.3f) {
            step = log2f(0.07323897f / decode(fmaxf(m.median, 0.004f)));
            if (m.hi90 > 0.0f) {
                float limit = log2f(0.78741235f / decode(m.hi90));
                if (step > limit) {
                    if (limit >= 0.05f) {
                        work->exposure = clampf(work->exposure + fminf(limit, 2.0f), -5.0f, 5.0f);
                        continue;
                    }
                    stopped = 1;
                    break;
                }
            }
        } else if (m.median > 0.66f) {
            step = log2f(0.3931232f / decode(m.median));
        } else {
            stopped = 1;
            break;
        }
        if (fabsf(step) < 0.05f) {
            stopped = 1;
            break;
        }
        work->exposure = clampf(work->exposure + clampf(step, -2.0f, 2.0f), -5.0f, 5.0f);
    }
    if (!stopped) rounds = EDIT_AUTO_TONE_ROUNDS + 1;

    if (cam_clip > 0.0f && 2000.0f * cam_clip > work->highlight_recovery)
        work->highlight_recovery = fminf(40.0f, 2000.0f * cam_clip);
    {
        const float spread = m.p90 - m.p10;
        if (m.median >= 0.3f) {
            if (m.p5 < 0.08f) work->fill_light = fminf(35.0f, (0.08f - m.p5) * 400.0f);
            if (spread < 0.35f)
                work->contrast = fminf(25.0f, (0.35f - spread) * 80.0f);
            else if (spread > 0.8f)
                work->contrast = -fminf(15.0f, (spread - 0.8f) * 60.0f);
            if (m.chroma < 0.22f) work->vibrance = fminf(20.0f, (0.22f - m.chroma) * 100.0f);
        } else if (spread > 0.8f) {
            work->contrast = -fminf(15.0f, (spread - 0.8f) * 60.0f);
        }
        *edit = *work;
        q_log(LOG_NOTICE,
              "auto adjust: camera clipped %.3f%%, shown median %.2f -> %.2f, white %.3f%% -> %.3f%%, p5 %.2f, "
              "spread %.2f, chroma %.2f in %d rounds: black %.3f, exposure %+.2f EV, recovery %.0f, fill %.0f, "
              "contrast %+.0f, vibrance %+.0f",
              100.0 * cam_clip, first.median, m.median, 100.0 * first.clip, 100.0 * m.clip, m.p5, spread, m.chroma,
              rounds, edit->black_point, edit->exposure, edit->highlight_recovery, edit->fill_light, edit->contrast,
              edit->vibrance);
    }
    rc = 0;
done:
    free(work);
    return rc;
}
