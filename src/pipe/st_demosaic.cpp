/* st_demosaic: the colour-filter helpers every demosaic shares, the
 * bilinear demosaic, and the half-size and binned demosaics that give one
 * pixel per block of sites.
 *
 * Sections: colour filters, bilinear, half size, binned.
 * Bilinear spreads 2x2 layouts over the parallel loop (each worker writes
 * only its own rows); everything else runs on the calling thread. Nothing
 * here writes the RAW_IMAGE or the plane. */
#include "pipe_demosaic.h"

#include <cstring>

#include "accel/accel.h"
#include "pipe_sensor.h"
#include "q_common.h"
#include "q_parallel.h"

#define BILINEAR_GRAIN 16 /* rows per slice at least */
#define CFA_CHECK_SIDE 12 /* sites checked on each axis by the 2x2 test */

// ---- colour filters ----

const int32_t st_demosaic_letter_channel[ST_LETTER_CHANNELS] = {
    2,  /* B */
    -1, /* C */
    -1, /* D */
    -1, /* E */
    -1, /* F */
    1,  /* G */
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, /* H .. Q */
    0,  /* R */
};

int st_demosaic_cfa_2x2(const RAW_IMAGE *raw, int32_t pattern[4])
{
    q_check(raw, return 0);
    q_check(pattern, return 0);
    for (uint32_t r = 0; r < 2; r++)
        for (uint32_t c = 0; c < 2; c++) {
            int32_t ch = st_demosaic_site_channel(raw, r, c);
            if (ch < 0) return 0;
            pattern[r * 2 + c] = ch;
        }
    uint32_t rows = raw->height < CFA_CHECK_SIDE ? raw->height : CFA_CHECK_SIDE;
    uint32_t cols = raw->width < CFA_CHECK_SIDE ? raw->width : CFA_CHECK_SIDE;
    for (uint32_t r = 0; r < rows; r++)
        for (uint32_t c = 0; c < cols; c++)
            if (st_demosaic_site_channel(raw, r, c) != pattern[(r & 1) * 2 + (c & 1)]) return 0;
    return 1;
}

float st_demosaic_ceiling(const RAW_IMAGE *raw, const float override[3])
{
    float f[4];
    if (!raw || st_whitebalance_factors(raw, f) != 0) return 1.0f;
    float ceiling = 1.0f;
    for (int c = 0; c < 4; c++)
        if (f[c] > ceiling) ceiling = f[c];
    if (override) {
        float o = 1.0f;
        for (int c = 0; c < 3; c++)
            if (override[c] > o) o = override[c];
        ceiling *= o;
    }
    return ceiling;
}

// ---- bilinear ----

/* The 3x3 rule for pixel (x, y): each channel the mean of the window's
 * samples of that channel, 0 when it has none. The window's coordinates
 * are clamped into the image, so an edge site stands in for its missing
 * neighbours and counts again. chan(row, col) gives a site's channel;
 * -1 (a letter without a channel) writes nothing and returns -1. */
template <class CHAN>
static int bilinear_pixel_at(const float *plane, uint32_t width, uint32_t height, uint32_t y, uint32_t x,
                             float *out_row, CHAN chan)
{
    const uint32_t ys[3] = {y ? y - 1 : 0, y, y + 1 < height ? y + 1 : height - 1};
    const uint32_t xs[3] = {x ? x - 1 : 0, x, x + 1 < width ? x + 1 : width - 1};
    float sum[3] = {0.0f, 0.0f, 0.0f};
    int count[3] = {0, 0, 0};
    for (int j = 0; j < 3; j++)
        for (int i = 0; i < 3; i++) {
            int32_t ch = chan(ys[j], xs[i]);
            if (ch < 0) return -1;
            sum[ch] += plane[(size_t)ys[j] * width + xs[i]];
            count[ch]++;
        }
    float *p = out_row + (size_t)x * 3;
    for (int c = 0; c < 3; c++) p[c] = count[c] ? sum[c] / (float)count[c] : 0.0f;
    return 0;
}

/* Interior runs of a Bayer row (rows above and below exist, columns x - 1
 * and x + 1 too), every second column from x0: the 3x3 rule written out
 * for the four kinds of site, adding in window order so that the sums are
 * those of the general rule. A red or blue site of channel own: */
static void bilinear_run_rb(const float *r0, const float *r1, const float *r2, float *out, uint32_t x0,
                            uint32_t end, int own)
{
    const int other = 2 - own;
    for (uint32_t x = x0; x < end; x += 2) {
        float *p = out + (size_t)x * 3;
        p[own] = r1[x];
        p[1] = (((r0[x] + r1[x - 1]) + r1[x + 1]) + r2[x]) / 4.0f;
        p[other] = (((r0[x - 1] + r0[x + 1]) + r2[x - 1]) + r2[x + 1]) / 4.0f;
    }
}

/* A green site whose row neighbours are channel across and whose column
 * neighbours are channel along. */
static void bilinear_run_g(const float *r0, const float *r1, const float *r2, float *out, uint32_t x0,
                           uint32_t end, int across, int along)
{
    for (uint32_t x = x0; x < end; x += 2) {
        float *p = out + (size_t)x * 3;
        p[1] = ((((r0[x - 1] + r0[x + 1]) + r1[x]) + r2[x - 1]) + r2[x + 1]) / 5.0f;
        p[across] = (r1[x - 1] + r1[x + 1]) / 2.0f;
        p[along] = (r0[x] + r2[x]) / 2.0f;
    }
}

/* Two greens on one diagonal of the quartet, red and blue on the other. */
static int bilinear_is_bayer(const int32_t p[4])
{
    if (p[0] == 1 && p[3] == 1) return (p[1] == 0 && p[2] == 2) || (p[1] == 2 && p[2] == 0);
    if (p[1] == 1 && p[2] == 1) return (p[0] == 0 && p[3] == 2) || (p[0] == 2 && p[3] == 0);
    return 0;
}

void st_demosaic_bilinear_rows(uint64_t first, uint64_t end, void *user)
{
    const DEMOSAIC_ROWS *job = (const DEMOSAIC_ROWS *)user;
    const uint32_t w = job->raw->width, h = job->raw->height;
    const int32_t *pattern = job->pattern;
    const float *plane = job->plane;
    auto chan = [pattern](uint32_t r, uint32_t c) { return pattern[((r & 1) << 1) | (c & 1)]; };
    const int bayer = bilinear_is_bayer(pattern);
    for (uint64_t yy = first; yy < end; yy++) {
        const uint32_t y = (uint32_t)yy;
        float *out = job->image->rgb + (size_t)y * w * 3;
        if (bayer && w >= 3 && y >= 1 && y + 1 < h) {
            const float *r0 = plane + (size_t)(y - 1) * w, *r1 = r0 + w, *r2 = r1 + w;
            const int32_t *row = pattern + ((y & 1) << 1), *next = pattern + (((y + 1) & 1) << 1);
            for (uint32_t q = 0; q < 2; q++) {
                const uint32_t x0 = q ? 1 : 2; /* first interior column of parity q */
                if (row[q] != 1) bilinear_run_rb(r0, r1, r2, out, x0, w - 1, row[q]);
                else bilinear_run_g(r0, r1, r2, out, x0, w - 1, row[q ^ 1], next[q]);
            }
            bilinear_pixel_at(plane, w, h, y, 0, out, chan);
            bilinear_pixel_at(plane, w, h, y, w - 1, out, chan);
            continue;
        }
        if (w < 3) {
            for (uint32_t x = 0; x < w; x++) bilinear_pixel_at(plane, w, h, y, x, out, chan);
            continue;
        }
        /* Other quartets and the top and bottom rows. Away from the left
         * and right edges a window's channels depend
         * only on the column's parity: each channel's sum is the window's
         * samples times 0/1 weights, added in window order, which gives
         * the same sums as adding only that channel's samples. */
        const uint32_t ys[3] = {y ? y - 1 : 0, y, y + 1 < h ? y + 1 : h - 1};
        const float *r0 = plane + (size_t)ys[0] * w, *r1 = plane + (size_t)ys[1] * w, *r2 = plane + (size_t)ys[2] * w;
        float weight[2][3][9];
        float count[2][3];
        for (uint32_t q = 0; q < 2; q++) {
            for (int c = 0; c < 3; c++) {
                count[q][c] = 0.0f;
                for (int k = 0; k < 9; k++) weight[q][c][k] = 0.0f;
            }
            for (int j = 0; j < 3; j++)
                for (int i = 0; i < 3; i++) {
                    int32_t ch = chan(ys[j], q + 1 + (uint32_t)i); /* columns of x - 1 .. x + 1, x of parity q */
                    weight[q][ch][j * 3 + i] = 1.0f;
                    count[q][ch] += 1.0f;
                }
        }
        bilinear_pixel_at(plane, w, h, y, 0, out, chan);
        for (uint32_t x = 1; x + 1 < w; x++) {
            const float v[9] = {r0[x - 1], r0[x], r0[x + 1], r1[x - 1], r1[x], r1[x + 1], r2[x - 1], r2[x], r2[x + 1]};
            const uint32_t q = x & 1;
            float *p = out + (size_t)x * 3;
            for (int c = 0; c < 3; c++) {
                const float *m = weight[q][c];
                float sum = 0.0f;
                for (int k = 0; k < 9; k++) sum += m[k] * v[k];
                p[c] = count[q][c] != 0.0f ? sum / count[q][c] : 0.0f;
            }
        }
        bilinear_pixel_at(plane, w, h, y, w - 1, out, chan);
    }
}

void st_demosaic_bilinear_rect(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image, const int32_t pattern[4],
                               uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1)
{
    const uint32_t w = raw->width, h = raw->height;
    if (x1 > w) x1 = w;
    if (y1 > h) y1 = h;
    if (x0 >= x1 || y0 >= y1) return;
    /* whole rows go through the row worker, which the rect must equal */
    if (x0 == 0 && x1 == w) {
        DEMOSAIC_ROWS job;
        job.raw = raw;
        job.plane = plane;
        job.image = image;
        memcpy(job.pattern, pattern, sizeof job.pattern);
        st_demosaic_bilinear_rows(y0, y1, &job);
        return;
    }
    auto chan = [pattern](uint32_t r, uint32_t c) { return pattern[((r & 1) << 1) | (c & 1)]; };
    for (uint32_t y = y0; y < y1; y++)
        for (uint32_t x = x0; x < x1; x++) bilinear_pixel_at(plane, w, h, y, x, image->rgb + (size_t)y * w * 3, chan);
}

int st_demosaic_bilinear(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image)
{
    q_check(plane, return -1);
    q_check(image, return -1);
    q_check(raw, return -1);
    q_check(image->rgb, return -1);
    if (image->width != raw->width || image->height != raw->height) {
        q_log(LOG_ERR, "bilinear demosaic wants %ux%u, got %ux%u", raw->width, raw->height, image->width,
              image->height);
        return -1;
    }
    const uint32_t w = raw->width, h = raw->height;
    DEMOSAIC_ROWS job;
    if (st_demosaic_cfa_2x2(raw, job.pattern)) {
        if (accel_demosaic(plane, w, h, job.pattern, image) == 0) return 0;
        job.raw = raw;
        job.plane = plane;
        job.image = image;
        q_parallel_for_chunks(0, h, BILINEAR_GRAIN, st_demosaic_bilinear_rows, &job);
        return 0;
    }
    /* Rare layouts: every sample's channel from the filter word, on this
     * thread. */
    auto chan = [raw](uint32_t r, uint32_t c) { return st_demosaic_site_channel(raw, r, c); };
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++)
            if (bilinear_pixel_at(plane, w, h, y, x, image->rgb + (size_t)y * w * 3, chan) != 0) return -1;
    return 0;
}

// ---- half size ----

int st_demosaic_half(const RAW_IMAGE *raw, const float *plane, PIPE_IMAGE *image)
{
    q_check(plane, return -1);
    q_check(image, return -1);
    q_check(raw, return -1);
    q_check(image->rgb, return -1);
    const uint32_t ow = raw->width / 2, oh = raw->height / 2;
    if (image->width != ow || image->height != oh) {
        q_log(LOG_ERR, "half demosaic wants %ux%u, got %ux%u", ow, oh, image->width, image->height);
        return -1;
    }
    const uint32_t w = raw->width;
    for (uint32_t y = 0; y < oh; y++) {
        for (uint32_t x = 0; x < ow; x++) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            int count[3] = {0, 0, 0};
            for (uint32_t r = 2 * y; r < 2 * y + 2; r++)
                for (uint32_t c = 2 * x; c < 2 * x + 2; c++) {
                    int32_t ch = st_demosaic_site_channel(raw, r, c);
                    if (ch < 0) return -1;
                    sum[ch] += plane[(size_t)r * w + c];
                    count[ch]++;
                }
            float *p = image->rgb + ((size_t)y * ow + x) * 3;
            for (int k = 0; k < 3; k++) p[k] = count[k] ? sum[k] / (float)count[k] : 0.0f;
        }
    }
    return 0;
}

// ---- binned ----

int st_demosaic_binned(const RAW_IMAGE *raw, PIPE_IMAGE *image, uint32_t factor)
{
    q_check(raw, return -1);
    q_check(raw->bayer, return -1);
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(factor > 0, return -1);
    /* A block side beyond the sensor gives a zero-sized wish, which no
     * image matches; 64-bit so that a huge factor cannot wrap. */
    const uint64_t side = 2 * (uint64_t)factor;
    const uint32_t ow = (uint32_t)(raw->width / side), oh = (uint32_t)(raw->height / side);
    if (image->width != ow || image->height != oh) {
        q_log(LOG_ERR, "binned demosaic wants %ux%u at factor %u, got %ux%u", ow, oh, factor, image->width,
              image->height);
        return -1;
    }
    float black[4], scale[4], wb[4];
    if (st_blacklevel_factors(raw, black, scale) != 0) return -1;
    if (st_whitebalance_factors(raw, wb) != 0) return -1;
    int32_t chan[4];
    for (int i = 0; i < 4; i++) chan[i] = st_demosaic_channel_of_letter(raw->cfa_letters[i]);
    const uint32_t w = raw->width, s = (uint32_t)side;
    for (uint32_t Y = 0; Y < oh; Y++) {
        for (uint32_t X = 0; X < ow; X++) {
            float sum[3] = {0.0f, 0.0f, 0.0f};
            uint32_t count[3] = {0, 0, 0};
            for (uint32_t r = Y * s; r < Y * s + s; r++) {
                const uint16_t *row = raw->bayer + (size_t)r * w;
                for (uint32_t c = X * s; c < X * s + s; c++) {
                    uint32_t i = raw_image_cfa_colour(raw, r, c) & 3;
                    int32_t ch = chan[i];
                    if (ch < 0) return -1;
                    /* (white - black) * scale may round just below 1: a
                     * count at white is clipped by the count itself. */
                    float v = ((float)row[c] - black[i]) * scale[i] * wb[i];
                    if (v > wb[i] || (float)row[c] >= raw->white) v = wb[i];
                    sum[ch] += v;
                    count[ch]++;
                }
            }
            float *p = image->rgb + ((size_t)Y * ow + X) * 3;
            for (int k = 0; k < 3; k++) p[k] = count[k] ? sum[k] / (float)count[k] : 0.0f;
        }
    }
    return 0;
}
