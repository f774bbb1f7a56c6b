/* stack_average: the registered average of a burst (stack mode 0). Every
 * frame is brought into line with the first and the frames are averaged
 * pixel by pixel over the frames that cover each pixel; nothing is cropped.
 * The placement is robust to a subject moving in part of the frame: nine
 * patches are matched separately on luma pyramids and a similarity is
 * fitted to the ones that agree; when fewer than three hold, the central
 * half is matched as one piece and gives a shift alone. A frame that cannot
 * be placed is logged and left out.
 *
 * Runs on the caller's thread (a job worker); the luma, pyramids, warp and
 * accumulation spread rows over the parallel loop, each slice writing its
 * own rows, and the nine patch searches of a frame are shared out over it
 * too, each into its own slot, so the average is the same at any thread
 * count. One frame is
 * held at a time besides the reference and the two accumulators. The stop
 * word is read and the progress word written without a lock. */
#include <cmath>

#include "q_common.h"
#include "q_parallel.h"
#include "stack/stack.h"
#include "stack/stack_int.h"

#define ADD_GRAIN 16        /* rows per slice at least */
#define PATCH_SCORE 0.5f    /* a match scoring below this does not hold */
#define PATCH_MIN_SIDE 16   /* patch side of frames narrower than 128 */

/* The accumulators of one run. */
struct AVERAGE_SUMS {
    double *sum;  /* 3 a pixel: red, green, blue */
    float *weight; /* 1 a pixel */
};

struct ADD_JOB {
    AVERAGE_SUMS *sums;
    const PIPE_IMAGE *image;
};

/* An unmoved frame: every pixel with weight 1. */
static void add_rows(uint64_t begin, uint64_t end, void *user)
{
    const ADD_JOB *job = (const ADD_JOB *)user;
    const size_t w = job->image->width;
    for (uint64_t y = begin; y < end; y++) {
        const float *p = job->image->rgb + y * w * 3;
        double *s = job->sums->sum + y * w * 3;
        float *wt = job->sums->weight + y * w;
        for (size_t x = 0; x < w; x++) {
            s[x * 3 + 0] += p[x * 3 + 0];
            s[x * 3 + 1] += p[x * 3 + 1];
            s[x * 3 + 2] += p[x * 3 + 2];
            wt[x] += 1.0f;
        }
    }
}

static void add_frame(AVERAGE_SUMS *sums, const PIPE_IMAGE *image)
{
    ADD_JOB job = {sums, image};
    q_parallel_for(0, image->height, ADD_GRAIN, add_rows, &job);
}

/* Warping a frame through T and adding it, in one pass: each pixel is what
 * stack_warp_xform would write, added where its coverage is 1, without
 * the warped image and the coverage plane in between (their pages are most
 * of what a frame would cost). */
struct WARP_ADD_JOB {
    AVERAGE_SUMS *sums;
    const PIPE_IMAGE *frame;
    const STACK_XFORM *T;
    int interp;
};

static void warp_add_rows(uint64_t begin, uint64_t end, void *user)
{
    const WARP_ADD_JOB *job = (const WARP_ADD_JOB *)user;
    const size_t w = job->frame->width;
    for (uint64_t y = begin; y < end; y++) {
        double *s = job->sums->sum + y * w * 3;
        float *wt = job->sums->weight + y * w;
        for (size_t x = 0; x < w; x++) {
            double u, v;
            float p[3];
            stack_warp_position(job->T, (double)x, (double)y, &u, &v);
            if (!stack_warp_covered(u, v, job->frame->width, job->frame->height)) continue;
            stack_sample(job->frame, u, v, job->interp, p);
            s[x * 3 + 0] += p[0];
            s[x * 3 + 1] += p[1];
            s[x * 3 + 2] += p[2];
            wt[x] += 1.0f;
        }
    }
}

static void warp_add_frame(AVERAGE_SUMS *sums, const PIPE_IMAGE *frame, const STACK_XFORM *T, int interp)
{
    WARP_ADD_JOB job = {sums, frame, T, interp == 1 ? 1 : 0};
    q_parallel_for(0, frame->height, ADD_GRAIN, warp_add_rows, &job);
}

/* The average written over the reference's pixels. */
struct AVERAGE_JOB {
    const AVERAGE_SUMS *sums;
    PIPE_IMAGE *image;
};

static void average_rows(uint64_t begin, uint64_t end, void *user)
{
    const AVERAGE_JOB *job = (const AVERAGE_JOB *)user;
    const size_t w = job->image->width;
    for (uint64_t y = begin; y < end; y++) {
        float *p = job->image->rgb + y * w * 3;
        const double *s = job->sums->sum + y * w * 3;
        const float *wt = job->sums->weight + y * w;
        for (size_t x = 0; x < w; x++)
            for (int c = 0; c < 3; c++) p[x * 3 + c] = (float)(s[x * 3 + c] / wt[x]);
    }
}

/* Pyramid levels for a search radius: the integer part of log2, 1..8. */
static unsigned pyramid_levels(int search)
{
    unsigned levels = 0;
    while (levels < 8 && (search >> (levels + 1)) > 0) levels++;
    return levels < 1 ? 1 : levels;
}

/* One side of the patch grid: the patch size along a side of n pixels and
 * the start of band b (0..2). */
static uint32_t patch_size(uint32_t n)
{
    uint32_t s = n < 128 ? PATCH_MIN_SIDE : n / 8;
    return s > n ? n : s;
}

static uint32_t patch_start(uint32_t n, uint32_t size, int b)
{
    const double half = n < 128 ? 8.0 : (double)(n / 8) * 0.5;
    double start = (b + 0.5) * n / 3.0 - half;
    long s = (long)start; /* toward zero */
    if (s < 0) s = 0;
    if ((uint64_t)s + size > n) s = (long)(n - size);
    return (uint32_t)s;
}

void stack_average_patches(uint32_t W, uint32_t H, STACK_RECT patches[9])
{
    const uint32_t pw = patch_size(W), ph = patch_size(H);
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) patches[r * 3 + c] = STACK_RECT{patch_start(W, pw, c), patch_start(H, ph, r), pw, ph};
}

/* Searches window against the reference with the guess T predicts for its
 * centre; 1 with the shift in found[3] when the match holds. */
static int match_window(const STACK_PYRAMID *ref, const STACK_PYRAMID *frame, const STACK_RECT *win, double cx,
                        double cy, const STACK_XFORM *T, unsigned radius, float found[3])
{
    double px, py;
    stack_xform_apply(T, cx, cy, &px, &py);
    if (stack_register_shift(ref, frame, win, radius, (float)(px - cx), (float)(py - cy), found) != 0) return 0;
    return found[2] >= PATCH_SCORE;
}

/* The nine patch searches of one frame, each on its own (they only read
 * the pyramids), so the parallel loop may share them out. */
struct PATCH_JOB {
    const STACK_PYRAMID *ref, *frame;
    const STACK_RECT *patches;
    const STACK_XFORM *T;
    unsigned radius;
    float found[9][3];
    int held[9];
};

static void patch_searches(uint64_t begin, uint64_t end, void *user)
{
    PATCH_JOB *job = (PATCH_JOB *)user;
    for (uint64_t i = begin; i < end; i++) {
        const STACK_RECT *win = &job->patches[i];
        job->held[i] = match_window(job->ref, job->frame, win, win->x + win->w * 0.5, win->y + win->h * 0.5, job->T,
                                    job->radius, job->found[i]);
    }
}

/* Places a frame: 1 with the new T, 0 when it cannot be placed, -1 out of
 * memory. */
static int place_frame(const STACK_PYRAMID *ref, const PIPE_IMAGE *image, unsigned levels, unsigned radius,
                       STACK_XFORM *T)
{
    const uint32_t W = image->width, H = image->height;
    STACK_PLANE *luma = stack_luma(image);
    if (!luma) return -1;
    STACK_PYRAMID *pyr = stack_pyramid_new(luma, levels);
    stack_plane_free(&luma);
    if (!pyr) return -1;

    STACK_RECT patches[9];
    STACK_POINT src[9], dst[9];
    float score[9];
    size_t pairs = 0;
    stack_average_patches(W, H, patches);
    PATCH_JOB job = {ref, pyr, patches, T, radius, {}, {}};
    q_parallel_for(0, 9, 1, patch_searches, &job);
    for (int i = 0; i < 9; i++) {
        if (!job.held[i]) continue;
        const double cx = patches[i].x + patches[i].w * 0.5, cy = patches[i].y + patches[i].h * 0.5;
        src[pairs] = STACK_POINT{cx, cy};
        dst[pairs] = STACK_POINT{cx + job.found[i][0], cy + job.found[i][1]};
        score[pairs] = job.found[i][2];
        pairs++;
    }
    int placed = 0;
    if (pairs >= 3) {
        STACK_XFORM fit;
        const double threshold = fmax(2.0, W * 0.0005);
        if (stack_fit_similarity_robust(src, dst, score, pairs, threshold, &fit, NULL) >= 3) {
            *T = fit;
            placed = 1;
        }
    }
    if (!placed) {
        STACK_RECT win = {W / 4, H / 4, W / 2, H / 2};
        const double cx = (W / 2) * 0.5 + W / 4, cy = (H / 2) * 0.5 + H / 4;
        float found[3];
        if (match_window(ref, pyr, &win, cx, cy, T, radius, found)) {
            stack_xform_identity(T);
            T->tx = found[0];
            T->ty = found[1];
            placed = 1;
        }
    }
    stack_pyramid_free(&pyr);
    return placed;
}

int stack_average(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_FRAME *report,
                  size_t *frames_used, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out)
{
    STACK_OPTIONS o;
    PIPE_IMAGE *ref = NULL, *frame = NULL;
    RAW_IMAGE *ref_raw = NULL;
    STACK_PLANE *luma = NULL;
    STACK_PYRAMID *pyramid = NULL;
    AVERAGE_SUMS add = {NULL, NULL};
    STACK_XFORM T;
    size_t used = 0, count, W, H;
    unsigned levels = 1;
    int rc;

    if (image_out) *image_out = NULL;
    if (raw_out) *raw_out = NULL;
    if (frames_used) *frames_used = 0;
    if (!image_out || !src || src->count == 0) return STACK_ERR_ARGS;
    count = src->count;
    if (opts)
        o = *opts;
    else
        stack_options_defaults(&o);
    stack_options_clamp(&o);
    stack_progress_set(progress, 0);
    if (report) memset(report, 0, count * sizeof(*report));

    rc = stack_source_read_with_raw(src, 0, &ref, &ref_raw);
    if (rc) goto done;
    W = ref->width;
    H = ref->height;
    rc = STACK_ERR_MEMORY;
    q_calloc(add.sum, double, W * H * 3);
    if (!add.sum) goto done;
    q_calloc(add.weight, float, W * H);
    if (!add.weight) goto done;
    if (o.align) {
        levels = pyramid_levels(o.search);
        luma = stack_luma(ref);
        if (!luma) goto done;
        pyramid = stack_pyramid_new(luma, levels);
        stack_plane_free(&luma);
        if (!pyramid) goto done;
    }
    add_frame(&add, ref);
    used = 1;
    if (report) report[0].placed = 1;
    stack_progress_set(progress, (int)(1000 / count));
    stack_xform_identity(&T);
    rc = STACK_ERR_ALIGN;
    if (count == 1) goto done;

    for (size_t k = 1; k < count; k++) {
        if (stack_stop_raised(stop)) {
            rc = STACK_ERR_STOPPED;
            goto done;
        }
        rc = stack_source_read(src, k, &frame);
        if (rc) goto done;
        if (!o.align) {
            stack_xform_identity(&T);
            add_frame(&add, frame);
        } else {
            int placed = place_frame(pyramid, frame, levels, (unsigned)o.search, &T);
            if (placed < 0) {
                rc = STACK_ERR_MEMORY;
                goto done;
            }
            if (!placed) {
                q_log(LOG_WARNING, "stack: frame %zu (%s) could not be placed, left out", k,
                      stack_source_item(src, k));
                pipe_image_free(&frame);
                continue;
            }
            warp_add_frame(&add, frame, &T, o.interp);
        }
        pipe_image_free(&frame);
        used++;
        if (report) {
            double cx, cy;
            stack_xform_apply(&T, W / 2.0, H / 2.0, &cx, &cy);
            report[k].placed = 1;
            report[k].shift_x = (float)(cx - W / 2.0);
            report[k].shift_y = (float)(cy - H / 2.0);
            report[k].turn = (float)(atan2(T.c, T.a) * (180.0 / M_PI));
        }
        stack_progress_set(progress, (int)((k + 1) * 1000 / count));
    }
    rc = STACK_ERR_ALIGN;
    if (used < 2) goto done;

    {
        AVERAGE_JOB job = {&add, ref};
        q_parallel_for(0, H, ADD_GRAIN, average_rows, &job);
    }
    q_log(LOG_INFO, "stack: %zu of %zu frames averaged", used, count);
    *image_out = ref;
    ref = NULL;
    if (raw_out) {
        *raw_out = ref_raw;
        ref_raw = NULL;
    }
    if (frames_used) *frames_used = used;
    rc = STACK_OK;

done:
    free(add.sum);
    free(add.weight);
    stack_pyramid_free(&pyramid);
    if (luma) stack_plane_free(&luma);
    pipe_image_free(&frame);
    pipe_image_free(&ref);
    raw_image_free(&ref_raw);
    return rc;
}
