/* stack_lucky: the lucky imaging stack (stack mode 1). Many short frames
 * of the Moon, the Sun or a planet, each sharp only in places, become one
 * image that is, at every place, the average of the frames that were
 * sharpest there, each moved into place there on its own.
 *
 * After the analysis (stack_lucky_points.cpp: grades, global shifts, the
 * reference, the alignment points) a second pass builds the background
 * average of the best frames as a whole, the reference luma that local
 * registration matches against (the average of the best tenth) and every
 * frame's grade at every alignment point; a third pass registers each
 * frame at each point where it is among the sharpest and adds it there
 * under a Hann window. Where fewer frames were added (dark sky, edges) the
 * result fades into the background average.
 *
 * Runs on the calling thread (the export worker). Point grading and local
 * registration are shared out over the parallel loop, each part writing
 * only its own slots; the background sums are added row by row, each row
 * by one part; the local sums are added on the calling thread, point after
 * point and frame after frame. So the result is the same for any number
 * of threads. One frame is held at a time besides the reference. The stop
 * word is read between frames of every pass. */
#include <algorithm>
#include <cmath>

#include "q_common.h"
#include "q_parallel.h"
#include "stack/stack.h"
#include "stack/stack_int.h"

#define PASS_ONE 333         /* progress at the end of the analysis */
#define PASS_TWO 666         /* progress at the end of the second pass */
#define LOCAL_SCORE 0.3f     /* a point's match scoring below this keeps the global shift */
#define REF_SET_MAX 50       /* frames of the reference luma at most */
#define ROW_GRAIN 16         /* rows per slice at least */
#define GRADE_GRAIN 4        /* points per slice of the grading */
#define REGISTER_GRAIN 2     /* points per slice of the local registration */

/* The working state of one run: n frames, the reference of W x H, P
 * alignment points of side f. */
struct LUCKY_STATE {
    size_t n;
    uint32_t W, H;
    uint32_t f;             /* point side, even */
    unsigned r;             /* local search radius */
    size_t P;               /* alignment points placed */
    size_t t;               /* frames stacked at each point */
    STACK_FRAME *info;      /* n: the analysis */
    size_t *order;          /* n: frames by grade, best first */
    unsigned char *in_bg;   /* n: 1 for the background set */
    unsigned char *in_ref;  /* n: 1 for the reference set */
    unsigned char *stacked; /* n: 1 once added at one point or more */
    float *hann;            /* f */
    STACK_RECT *aps;        /* stack_ap_count(W, H, f) */
    float *q;               /* n x P: grade of frame i at point a at a n + i */
    unsigned char *sel;     /* n x P: 1 where point a stacks frame i */
    double *bg_sum;         /* 3 a pixel */
    float *bg_w;            /* 1 a pixel */
    double *luma_sum;       /* 1 a pixel */
    float *luma_w;          /* 1 a pixel */
    double *sum;            /* 3 a pixel */
    float *w;               /* 1 a pixel */
    PIPE_IMAGE *ref;        /* the reference frame as read */
    RAW_IMAGE *ref_raw;     /* its RAW data, or NULL */
    STACK_PLANE *ref_luma;  /* its luma, then the reference set's average */
    STACK_PYRAMID *ref_pyr; /* the reference luma's registration pyramid */
};

static void lucky_free(LUCKY_STATE *L)
{
    free(L->info);
    free(L->order);
    free(L->in_bg);
    free(L->in_ref);
    free(L->stacked);
    free(L->hann);
    free(L->aps);
    free(L->q);
    free(L->sel);
    free(L->bg_sum);
    free(L->bg_w);
    free(L->luma_sum);
    free(L->luma_w);
    free(L->sum);
    free(L->w);
    pipe_image_free(&L->ref);
    raw_image_free(&L->ref_raw);
    if (L->ref_luma) stack_plane_free(&L->ref_luma);
    stack_pyramid_free(&L->ref_pyr);
    memset(L, 0, sizeof(*L));
}

/* Pyramid levels for a local search of radius r: the integer part of
 * log2(r), 1..8. */
static unsigned local_levels(unsigned r)
{
    unsigned levels = 0;
    while (levels < STACK_PYRAMID_LEVELS && (r >> (levels + 1)) > 0) levels++;
    return levels < 1 ? 1 : levels;
}

// ---- the background average ----

struct BG_JOB {
    LUCKY_STATE *L;
    const PIPE_IMAGE *warped;
    const STACK_PLANE *coverage;
    int ref_set;
};

static void bg_rows(uint64_t begin, uint64_t end, void *user)
{
    const BG_JOB *job = (const BG_JOB *)user;
    LUCKY_STATE *L = job->L;
    const size_t W = L->W;
    for (uint64_t y = begin; y < end; y++)
        for (size_t x = 0; x < W; x++) {
            const size_t i = y * W + x;
            const float c = job->coverage->v[i];
            if (!(c > 0.0f)) continue;
            const float *p = job->warped->rgb + i * 3;
            L->bg_sum[i * 3 + 0] += (double)p[0] * c;
            L->bg_sum[i * 3 + 1] += (double)p[1] * c;
            L->bg_sum[i * 3 + 2] += (double)p[2] * c;
            L->bg_w[i] += c;
            if (job->ref_set) {
                L->luma_sum[i] += (double)(0.25f * p[0] + 0.5f * p[1] + 0.25f * p[2]) * c;
                L->luma_w[i] += c;
            }
        }
}

/* Adds frame i, moved by its global shift, to the background sums. 0, or
 * 5 when the warp cannot be made. */
static int add_background(LUCKY_STATE *L, const PIPE_IMAGE *frame, size_t i)
{
    STACK_XFORM shift;
    stack_xform_identity(&shift);
    shift.tx = L->info[i].shift_x;
    shift.ty = L->info[i].shift_y;
    STACK_PLANE *coverage = NULL;
    PIPE_IMAGE *warped = stack_warp_xform(frame, &shift, 0, L->W, L->H, &coverage);
    if (!warped) return STACK_ERR_MEMORY;
    BG_JOB job = {L, warped, coverage, L->in_ref[i]};
    q_parallel_for(0, L->H, ROW_GRAIN, bg_rows, &job);
    pipe_image_free(&warped);
    stack_plane_free(&coverage);
    return STACK_OK;
}

// ---- grades at the points ----

struct GRADE_JOB {
    LUCKY_STATE *L;
    const STACK_PLANE *plane; /* the frame's luma, reduced and blurred */
    size_t frame;
    unsigned reduce;
};

static void lucky_grade_points(uint64_t begin, uint64_t end, void *user)
{
    const GRADE_JOB *job = (const GRADE_JOB *)user;
    LUCKY_STATE *L = job->L;
    const double sx = L->info[job->frame].shift_x, sy = L->info[job->frame].shift_y;
    for (uint64_t a = begin; a < end; a++) {
        const STACK_RECT *ap = &L->aps[a];
        const double wx = (ap->x + sx) / job->reduce, wy = (ap->y + sy) / job->reduce;
        float grade = 0.0f;
        if (wx >= 0.0 && wy >= 0.0) {
            const uint32_t side = ap->w / job->reduce;
            const STACK_RECT win = {(uint32_t)lround(wx), (uint32_t)lround(wy), side, side};
            grade = (float)stack_measure(job->plane, STACK_MEASURE_TENENGRAD, &win, 1);
        }
        L->q[a * L->n + job->frame] = grade;
    }
}

/* Grades frame i at every point from its luma. 0, or 5. */
static int grade_points(LUCKY_STATE *L, const PIPE_IMAGE *frame, size_t i, unsigned reduce)
{
    STACK_PLANE *luma = stack_luma(frame);
    if (!luma) return STACK_ERR_MEMORY;
    STACK_PLANE *small = stack_plane_reduce(luma, reduce);
    stack_plane_free(&luma);
    if (!small || stack_plane_blur(small, 1) != 0) {
        if (small) stack_plane_free(&small);
        return STACK_ERR_MEMORY;
    }
    GRADE_JOB job = {L, small, i, reduce};
    q_parallel_for(0, L->P, GRADE_GRAIN, lucky_grade_points, &job);
    stack_plane_free(&small);
    return STACK_OK;
}

// ---- the local stack ----

struct REGISTER_JOB {
    const LUCKY_STATE *L;
    const STACK_PYRAMID *frame;
    const size_t *which; /* the selected points */
    float gx, gy;        /* the frame's global shift */
    float *sx, *sy;      /* one shift per selected point */
};

static void lucky_register_points(uint64_t begin, uint64_t end, void *user)
{
    const REGISTER_JOB *job = (const REGISTER_JOB *)user;
    for (uint64_t k = begin; k < end; k++) {
        float found[3];
        const STACK_RECT *ap = &job->L->aps[job->which[k]];
        if (stack_register_shift(job->L->ref_pyr, job->frame, ap, job->L->r, job->gx, job->gy, found) == 0 &&
            found[2] >= LOCAL_SCORE) {
            job->sx[k] = found[0];
            job->sy[k] = found[1];
        } else {
            job->sx[k] = job->gx;
            job->sy[k] = job->gy;
        }
    }
}

/* Registers frame i at each point that selected it and adds it there
 * under the Hann window. 0, or 5. */
static int add_local(LUCKY_STATE *L, const PIPE_IMAGE *frame, size_t i, unsigned levels, int interp)
{
    size_t *which = NULL;
    float *sx = NULL, *sy = NULL;
    STACK_PLANE *luma = NULL;
    STACK_PYRAMID *pyr = NULL;
    size_t count = 0;
    int rc = STACK_ERR_MEMORY;
    const size_t W = L->W, f = L->f;

    q_calloc(which, size_t, L->P);
    q_calloc(sx, float, L->P);
    q_calloc(sy, float, L->P);
    if (!which || !sx || !sy) goto done;
    for (size_t a = 0; a < L->P; a++)
        if (L->sel[a * L->n + i]) which[count++] = a;
    luma = stack_luma(frame);
    if (!luma) goto done;
    pyr = stack_pyramid_new(luma, levels);
    if (!pyr) goto done;
    {
        REGISTER_JOB job = {L, pyr, which, L->info[i].shift_x, L->info[i].shift_y, sx, sy};
        q_parallel_for(0, count, REGISTER_GRAIN, lucky_register_points, &job);
    }
    for (size_t k = 0; k < count; k++) {
        const STACK_RECT *ap = &L->aps[which[k]];
        for (size_t ly = 0; ly < f; ly++) {
            double *s = L->sum + ((ap->y + ly) * W + ap->x) * 3;
            float *wt = L->w + (ap->y + ly) * W + ap->x;
            for (size_t lx = 0; lx < f; lx++) {
                float p[3];
                stack_sample(frame, (double)ap->x + lx + sx[k], (double)ap->y + ly + sy[k], interp, p);
                const float weight = L->hann[lx] * L->hann[ly];
                s[lx * 3 + 0] += (double)p[0] * weight;
                s[lx * 3 + 1] += (double)p[1] * weight;
                s[lx * 3 + 2] += (double)p[2] * weight;
                wt[lx] += weight;
            }
        }
    }
    rc = STACK_OK;
done:
    free(which);
    free(sx);
    free(sy);
    if (luma) stack_plane_free(&luma);
    stack_pyramid_free(&pyr);
    return rc;
}

// ---- composition ----

struct COMPOSE_JOB {
    const LUCKY_STATE *L;
    PIPE_IMAGE *out;
};

static void compose_rows(uint64_t begin, uint64_t end, void *user)
{
    const COMPOSE_JOB *job = (const COMPOSE_JOB *)user;
    const LUCKY_STATE *L = job->L;
    const size_t W = L->W;
    for (uint64_t y = begin; y < end; y++)
        for (size_t x = 0; x < W; x++) {
            const size_t i = y * W + x;
            const float w = L->w ? L->w[i] : 0.0f;
            const double alpha = std::min(1.0, (double)w / (double)L->t);
            for (int c = 0; c < 3; c++) {
                const double bg = L->bg_w[i] > 0.0f ? L->bg_sum[i * 3 + c] / L->bg_w[i] : L->ref->rgb[i * 3 + c];
                const double local = w > 0.0f ? L->sum[i * 3 + c] / w : bg;
                job->out->rgb[i * 3 + c] = (float)(local * alpha + bg * (1.0 - alpha));
            }
        }
}

// ---- sets and windows ----

int lucky_sets(const STACK_FRAME *info, size_t n, int keep, size_t *order, unsigned char *in_bg,
               unsigned char *in_ref, size_t *t)
{
    float *grades = NULL;
    size_t placed = 0;
    q_calloc(grades, float, n ? n : 1);
    if (!grades) return -1;
    for (size_t i = 0; i < n; i++) {
        grades[i] = info[i].placed ? info[i].weight : -1.0f;
        placed += info[i].placed != 0;
    }
    stack_rank(grades, n, order);
    free(grades);
    *t = stack_lucky_keep(placed, keep);
    size_t ref_size = std::clamp<size_t>((placed * 10 + 50) / 100, 1, std::max<size_t>(placed, 1));
    ref_size = std::min({*t, (size_t)REF_SET_MAX, ref_size});
    memset(in_bg, 0, n);
    memset(in_ref, 0, n);
    for (size_t m = 0; m < placed; m++) {
        in_bg[order[m]] = m < *t;
        in_ref[order[m]] = m < ref_size;
    }
    return 0;
}

void lucky_hann(float *hann, uint32_t f)
{
    for (uint32_t i = 0; i < f; i++) hann[i] = (float)(0.5 - 0.5 * cos(2.0 * M_PI * (i + 0.5) / f));
}

// ---- the run ----

int stack_lucky(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_FRAME *report,
                size_t *frames_used, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out)
{
    if (raw_out) *raw_out = NULL;
    if (frames_used) *frames_used = 0;
    if (!image_out) return STACK_ERR_ARGS;
    *image_out = NULL;
    if (!src || src->count == 0) return STACK_ERR_ARGS;

    STACK_OPTIONS o;
    if (opts)
        o = *opts;
    else
        stack_options_defaults(&o);
    stack_options_clamp(&o);
    const unsigned reduce = (unsigned)o.reduce;

    LUCKY_STATE L;
    memset(&L, 0, sizeof(L));
    L.n = src->count;
    L.f = (uint32_t)o.ap_size & ~1u;
    L.r = (unsigned)o.ap_size / 4;
    const size_t n = L.n;
    size_t reference = 0, placed = 0, stacked = 0, capacity;
    unsigned levels;
    int rc = STACK_ERR_MEMORY;
    if (report) memset(report, 0, n * sizeof(*report));

    q_calloc(L.info, STACK_FRAME, n);
    q_calloc(L.order, size_t, n);
    q_calloc(L.in_bg, unsigned char, n);
    q_calloc(L.in_ref, unsigned char, n);
    q_calloc(L.stacked, unsigned char, n);
    q_calloc(L.hann, float, L.f);
    if (!L.info || !L.order || !L.in_bg || !L.in_ref || !L.stacked || !L.hann) goto done;
    lucky_hann(L.hann, L.f);

    rc = lucky_analyse(src, &o, stop, progress, PASS_ONE, L.info, &reference);
    if (rc) goto done;

    if (lucky_sets(L.info, n, o.keep, L.order, L.in_bg, L.in_ref, &L.t) != 0) goto done;
    for (size_t i = 0; i < n; i++) placed += L.info[i].placed != 0;

    rc = stack_source_read_with_raw(src, reference, &L.ref, &L.ref_raw);
    if (rc) goto done;
    rc = STACK_ERR_MEMORY;
    L.W = L.ref->width;
    L.H = L.ref->height;
    L.ref_luma = stack_luma(L.ref);
    if (!L.ref_luma) goto done;
    capacity = stack_ap_count(L.W, L.H, L.f);
    q_calloc(L.aps, STACK_RECT, capacity);
    q_calloc(L.bg_sum, double, (size_t)L.W * L.H * 3);
    q_calloc(L.bg_w, float, (size_t)L.W * L.H);
    q_calloc(L.luma_sum, double, (size_t)L.W * L.H);
    q_calloc(L.luma_w, float, (size_t)L.W * L.H);
    if (!L.aps || !L.bg_sum || !L.bg_w || !L.luma_sum || !L.luma_w) goto done;
    L.P = stack_ap_grid(L.ref_luma, L.f, L.aps, capacity);
    if (L.P > 0) {
        q_calloc(L.q, float, n * L.P);
        q_calloc(L.sel, unsigned char, n * L.P);
        if (!L.q || !L.sel) goto done;
    }
    q_log(LOG_INFO, "stack: lucky, %zu of %zu frames placed, reference %zu, %zu alignment points of %u", placed, n,
          reference, L.P, L.f);

    /* Second pass: the background, the reference luma, the point grades. */
    for (size_t i = 0; i < n; i++) {
        if (!L.info[i].placed) continue;
        if (stack_stop_raised(stop)) {
            rc = STACK_ERR_STOPPED;
            goto done;
        }
        PIPE_IMAGE *frame = NULL;
        rc = stack_source_read(src, i, &frame);
        if (rc) goto done;
        rc = STACK_OK;
        if (L.in_bg[i]) rc = add_background(&L, frame, i);
        if (rc == STACK_OK && L.P > 0) rc = grade_points(&L, frame, i, reduce);
        pipe_image_free(&frame);
        if (rc) goto done;
        stack_progress_set(progress, PASS_ONE + (int)(333 * (i + 1) / n));
    }

    rc = STACK_ERR_MEMORY;
    for (size_t i = 0; i < (size_t)L.W * L.H; i++)
        if (L.luma_w[i] > 0.0f) L.ref_luma->v[i] = (float)(L.luma_sum[i] / L.luma_w[i]);
    levels = local_levels(L.r);
    L.ref_pyr = stack_pyramid_new(L.ref_luma, levels);
    if (!L.ref_pyr) goto done;

    if (L.P > 0) {
        /* Each point stacks its t best frames there. */
        float *graded = NULL;
        size_t *ranked = NULL;
        q_calloc(graded, float, n);
        q_calloc(ranked, size_t, n);
        if (!graded || !ranked) {
            free(graded);
            free(ranked);
            goto done;
        }
        for (size_t a = 0; a < L.P; a++) {
            for (size_t i = 0; i < n; i++) graded[i] = L.info[i].placed ? L.q[a * n + i] : -1.0f;
            stack_rank(graded, n, ranked);
            for (size_t m = 0; m < L.t; m++) L.sel[a * n + ranked[m]] = 1;
        }
        free(graded);
        free(ranked);
        q_calloc(L.sum, double, (size_t)L.W * L.H * 3);
        q_calloc(L.w, float, (size_t)L.W * L.H);
        if (!L.sum || !L.w) goto done;

        /* Third pass: each frame where its points chose it. */
        for (size_t i = 0; i < n; i++) {
            int chosen = 0;
            for (size_t a = 0; a < L.P && !chosen; a++) chosen = L.sel[a * n + i];
            if (!chosen) continue;
            if (stack_stop_raised(stop)) {
                rc = STACK_ERR_STOPPED;
                goto done;
            }
            PIPE_IMAGE *frame = NULL;
            rc = stack_source_read(src, i, &frame);
            if (rc) goto done;
            rc = add_local(&L, frame, i, levels, o.interp);
            pipe_image_free(&frame);
            if (rc) goto done;
            L.stacked[i] = 1;
            stacked++;
            stack_progress_set(progress, PASS_TWO + (int)(334 * (i + 1) / n));
        }
    }
    stack_progress_set(progress, 1000);

    rc = STACK_ERR_MEMORY;
    {
        PIPE_IMAGE *out = pipe_image_new(L.W, L.H);
        if (!out) goto done;
        memcpy(out->wb, L.ref->wb, sizeof(out->wb));
        COMPOSE_JOB job = {&L, out};
        q_parallel_for(0, L.H, ROW_GRAIN, compose_rows, &job);
        *image_out = out;
    }
    if (report)
        for (size_t i = 0; i < n; i++) {
            report[i] = L.info[i];
            report[i].placed = L.stacked[i];
        }
    if (frames_used) *frames_used = stacked;
    if (raw_out) {
        *raw_out = L.ref_raw;
        L.ref_raw = NULL;
    }
    q_log(LOG_INFO, "stack: lucky, %zu frames stacked at %zu points, %zu each", stacked, L.P, L.t);
    rc = STACK_OK;

done:
    lucky_free(&L);
    return rc;
}
