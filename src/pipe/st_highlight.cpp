/* st_highlight: clip levels and the highlight stage's dispatch, with the
 * common-ceiling mode (1) and the opposed-channel inpainting (0). Colour
 * propagation (mode 2) lives in st_highlight_propagate.
 *
 * The opposed inpainting works in three parallel passes over image rows
 * with the serial steps between them on the calling thread: a mask of
 * clipped samples at a third of the resolution, dilated on the caller; the
 * mean difference between bright unclipped samples near blown areas and
 * their opposed means, summed per row and reduced on the caller in double;
 * then the fix of the clipped samples of flagged rows. Every worker writes
 * only the data of its own rows, so nothing is locked and the result does
 * not depend on the thread count. */
#include "pipe_highlight.h"

#include <cmath>

#include "pipe_demosaic.h"
#include "pipe_kernel.h"
#include "pipe_sensor.h"
#include "q_common.h"
#include "q_parallel.h"

#define HL_CLIP_GRAIN 16    /* image rows per slice at least */
#define HL_MASK_GRAIN 8     /* block rows (3 image rows) per slice at least */
#define HL_MIN_SIDE 20      /* mode 0 leaves images this small or smaller alone */
#define HL_CELL 3           /* image pixels per mask cell side */
#define HL_DILATE_R 3       /* cells of the dilation disc's half side */
#define HL_DILATE_R2 13     /* dx^2 + dy^2 at most this in the disc */
#define HL_MIN_SAMPLES 30.0 /* a channel's offset needs more samples than this */

static const float HL_NEAR_CLIP = 0.987f; /* working level, times the clip level */
static const float HL_BRIGHT = 0.2f;      /* samples above this share of it feed the offsets */

/* The call record of the row workers. */
struct HL_CALL {
    PIPE_IMAGE *image;
    float clip;             /* mode 1: the common ceiling */
    float t[3];             /* mode 0: working levels per channel */
    size_t mw, mh;          /* mask grid, cells */
    uint8_t *planes[6];     /* marks 0..2, dilated marks 3..5; mw * mh each */
    uint8_t *row_flag;      /* per image row: 1 when it holds a clipped sample */
    double *row_sum;        /* per image row, 3 channels */
    double *row_count;      /* per image row, 3 channels */
    float d[3];             /* correction offsets */
};

// ---- clip levels ----

int st_hlrebuild_clip_levels(const RAW_IMAGE *raw, float levels[3])
{
    if (!raw || !levels || !raw->bayer) return -1;
    float f[4];
    if (st_whitebalance_factors(raw, f) != 0) return -1;
    levels[0] = levels[1] = levels[2] = 0.0f;
    for (int i = 0; i < 4; i++) {
        int32_t c = st_demosaic_channel_of_letter(raw->cfa_letters[i]);
        if (c < 0 || !(f[i] > 0.0f)) continue;
        if (levels[c] == 0.0f || levels[c] > f[i]) levels[c] = f[i];
    }
    return (levels[0] > 0.0f && levels[1] > 0.0f && levels[2] > 0.0f) ? 0 : -1;
}

// ---- mode 1 ----

void hl_clip_rows(uint64_t first, uint64_t end, void *user)
{
    HL_CALL *call = (HL_CALL *)user;
    const float L = call->clip;
    float *p = call->image->rgb + first * call->image->width * 3;
    const float *stop = call->image->rgb + end * call->image->width * 3;
    for (; p < stop; p++)
        if (*p > L) *p = L;
}

// ---- mode 0 ----

/* ((cbrt(a) + cbrt(b)) / 2)^3 of the two other channels, each at least 0. */
static inline float hl_opposed_mean(const float v[3], int c)
{
    float a = v[c == 0 ? 1 : 0], b = v[c == 2 ? 1 : 2];
    float m = 0.5f * (cbrtf(pipe_maxf(a, 0.0f)) + cbrtf(pipe_maxf(b, 0.0f)));
    return m * m * m;
}

void hl_opposed_mask_rows(uint64_t first, uint64_t end, void *user)
{
    HL_CALL *call = (HL_CALL *)user;
    const PIPE_IMAGE *img = call->image;
    for (uint64_t by = first; by < end; by++) {
        for (uint64_t y = by * HL_CELL; y < by * HL_CELL + HL_CELL && y < img->height; y++) {
            const float *px = img->rgb + y * img->width * 3;
            uint8_t any = 0;
            for (uint64_t x = 0; x < img->width; x++, px += 3) {
                int in_grid = x / HL_CELL < call->mw && by < call->mh;
                for (int c = 0; c < 3; c++) {
                    if (!(px[c] >= call->t[c])) continue;
                    any = 1;
                    if (in_grid) call->planes[c][by * call->mw + x / HL_CELL] = 1;
                }
            }
            call->row_flag[y] = any;
        }
    }
}

int hl_dilate_test(const uint8_t *cell, int mw)
{
    for (int dy = -HL_DILATE_R; dy <= HL_DILATE_R; dy++)
        for (int dx = -HL_DILATE_R; dx <= HL_DILATE_R; dx++)
            if (dx * dx + dy * dy <= HL_DILATE_R2 && cell[(ptrdiff_t)dy * mw + dx]) return 1;
    return 0;
}

void hl_opposed_chroma_rows(uint64_t first, uint64_t end, void *user)
{
    HL_CALL *call = (HL_CALL *)user;
    const PIPE_IMAGE *img = call->image;
    for (uint64_t y = first; y < end; y++) {
        double *sum = call->row_sum + y * 3, *count = call->row_count + y * 3;
        if (y / HL_CELL >= call->mh) continue;
        const size_t cell_row = (y / HL_CELL) * call->mw;
        const float *px = img->rgb + y * img->width * 3;
        for (uint64_t x = 0; x < img->width; x++, px += 3) {
            if (x / HL_CELL >= call->mw) break;
            for (int c = 0; c < 3; c++) {
                float v = px[c];
                if (!(v > HL_BRIGHT * call->t[c] && v < call->t[c])) continue;
                if (!call->planes[3 + c][cell_row + x / HL_CELL]) continue;
                sum[c] += (double)(v - hl_opposed_mean(px, c));
                count[c] += 1.0;
            }
        }
    }
}

void hl_opposed_fix_rows(uint64_t first, uint64_t end, void *user)
{
    HL_CALL *call = (HL_CALL *)user;
    const PIPE_IMAGE *img = call->image;
    for (uint64_t y = first; y < end; y++) {
        if (!call->row_flag[y]) continue;
        float *px = img->rgb + y * img->width * 3;
        for (uint64_t x = 0; x < img->width; x++, px += 3) {
            float v[3];
            for (int c = 0; c < 3; c++) v[c] = px[c] < 0.0f ? 0.0f : px[c];
            for (int c = 0; c < 3; c++)
                if (v[c] >= call->t[c]) px[c] = pipe_maxf(v[c], hl_opposed_mean(v, c) + call->d[c]);
        }
    }
}

static void hl_opposed_free(HL_CALL *call)
{
    for (int i = 0; i < 6; i++) free(call->planes[i]);
    free(call->row_flag);
    free(call->row_sum);
    free(call->row_count);
}

static int hl_opposed(PIPE_IMAGE *image, const float levels[3])
{
    HL_CALL call;
    memset(&call, 0, sizeof(call));
    call.image = image;
    for (int c = 0; c < 3; c++) call.t[c] = HL_NEAR_CLIP * levels[c];
    if (image->width <= HL_MIN_SIDE || image->height <= HL_MIN_SIDE) return 0;
    call.mw = image->width / HL_CELL;
    call.mh = image->height / HL_CELL;
    const size_t cells = call.mw * call.mh, rows = image->height;

    int ok = 1;
    for (int i = 0; i < 6 && ok; i++) {
        q_calloc(call.planes[i], uint8_t, cells);
        ok = call.planes[i] != NULL;
    }
    if (ok) q_calloc(call.row_flag, uint8_t, rows);
    if (ok && call.row_flag) q_calloc(call.row_sum, double, rows * 3);
    if (ok && call.row_sum) q_calloc(call.row_count, double, rows * 3);
    if (!ok || !call.row_count) {
        q_log(LOG_ERR, "highlight reconstruction: no memory for a %zux%zu mask", call.mw, call.mh);
        hl_opposed_free(&call);
        return -1;
    }

    q_parallel_for_chunks(0, (image->height + HL_CELL - 1) / HL_CELL, HL_MASK_GRAIN, hl_opposed_mask_rows, &call);
    int any = 0;
    for (size_t y = 0; y < rows && !any; y++) any = call.row_flag[y];
    if (!any) {
        hl_opposed_free(&call);
        return 0;
    }

    /* Dilation on the caller: cells closer than the disc's radius to the
     * grid's border stay 0. */
    for (size_t y = HL_DILATE_R; y + HL_DILATE_R < call.mh; y++)
        for (size_t x = HL_DILATE_R; x + HL_DILATE_R < call.mw; x++)
            for (int c = 0; c < 3; c++)
                call.planes[3 + c][y * call.mw + x] =
                    (uint8_t)hl_dilate_test(call.planes[c] + y * call.mw + x, (int)call.mw);

    q_parallel_for_chunks(0, rows, HL_CLIP_GRAIN, hl_opposed_chroma_rows, &call);
    double sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
    for (size_t y = 0; y < rows; y++)
        for (int c = 0; c < 3; c++) {
            sum[c] += call.row_sum[y * 3 + c];
            count[c] += call.row_count[y * 3 + c];
        }
    for (int c = 0; c < 3; c++) call.d[c] = count[c] > HL_MIN_SAMPLES ? (float)(sum[c] / count[c]) : 0.0f;

    q_parallel_for_chunks(0, rows, HL_CLIP_GRAIN, hl_opposed_fix_rows, &call);
    hl_opposed_free(&call);
    return 0;
}

// ---- dispatch ----

int st_hlrebuild_apply(PIPE_IMAGE *image, const float levels[3], int mode)
{
    if (!image || !image->rgb || !levels) return -1;
    switch (mode) {
    case 0:
        return hl_opposed(image, levels);
    case 1: {
        HL_CALL call;
        memset(&call, 0, sizeof(call));
        call.image = image;
        call.clip = pipe_minf(levels[2], pipe_minf(levels[1], levels[0]));
        q_parallel_for_chunks(0, image->height, HL_CLIP_GRAIN, hl_clip_rows, &call);
        return 0;
    }
    case 2:
        return hl_propagate(image, levels);
    default:
        q_log(LOG_ERR, "highlight reconstruction mode %d is not known", mode);
        return -1;
    }
}
