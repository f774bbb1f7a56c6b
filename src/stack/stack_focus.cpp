/* stack_focus: focus stacking (stack mode 2). A still subject photographed
 * at stepped focus, frames in focus order, becomes one image sharp
 * everywhere. Each frame is matched to its neighbour by shift, turn and
 * scale (focusing changes the magnification a little), the chain of
 * matches brings every frame onto the middle one, and the frames are put
 * together by one of three methods: weighted (each frame counts at each
 * place by its sharpness there), PMax (the sharpest detail of all frames
 * at every scale of a Laplacian pyramid) or DMap (each place from the
 * frame in focus there, blended across a smoothed depth map). With crop
 * on, the result is cut to what every frame covers.
 *
 * Sections: pyramids, matching, the run.
 *
 * Runs on the calling thread (the export worker); warps, measures, blurs
 * and pyramid steps spread rows over the parallel loop, each slice writing
 * its own rows; every accumulation is per pixel, so the result does not
 * depend on the number of threads. Only one warped frame, its pyramid and
 * the accumulators are held at a time. The stop word is read between
 * frames. */
#include <algorithm>
#include <cmath>

#include "q_common.h"
#include "q_parallel.h"
#include "stack/stack.h"
#include "stack/stack_int.h"

#define ROW_GRAIN 8         /* rows per slice of the pyramid steps */
#define ADD_GRAIN 16        /* rows per slice of the accumulation */
#define MATCH_SCORE 0.4f    /* a patch match scoring below this does not hold */
#define MATCH_PROGRESS 300  /* progress once every frame is matched */
#define STILL_REACH 0.1     /* px: a frame placed no corner farther from the reference's is not moved */
#define METHOD_WEIGHTED 0
#define METHOD_PMAX 1
#define METHOD_DMAP 2

// ---- pyramids ----

struct REDUCE_JOB {
    const PIPE_IMAGE *in;
    PIPE_IMAGE *out;
};

static void reduce_rows(uint64_t begin, uint64_t end, void *user)
{
    static const float k[5] = {1.0f / 16, 1.0f / 4, 3.0f / 8, 1.0f / 4, 1.0f / 16};
    const REDUCE_JOB *job = (const REDUCE_JOB *)user;
    const long iw = job->in->width, ih = job->in->height;
    const size_t ow = job->out->width;
    for (uint64_t y = begin; y < end; y++)
        for (size_t x = 0; x < ow; x++) {
            float acc[3] = {0.0f, 0.0f, 0.0f};
            for (int j = 0; j < 5; j++) {
                const long sy = std::clamp((long)(2 * y) + j - 2, 0L, ih - 1);
                const float *row = job->in->rgb + (size_t)sy * iw * 3;
                for (int i = 0; i < 5; i++) {
                    const long sx = std::clamp((long)(2 * x) + i - 2, 0L, iw - 1);
                    const float wgt = k[j] * k[i];
                    acc[0] += wgt * row[sx * 3 + 0];
                    acc[1] += wgt * row[sx * 3 + 1];
                    acc[2] += wgt * row[sx * 3 + 2];
                }
            }
            float *o = job->out->rgb + (y * ow + x) * 3;
            o[0] = acc[0];
            o[1] = acc[1];
            o[2] = acc[2];
        }
}

/* The image halved with the binomial 5 x 5 kernel: ((w + 1) / 2) x ((h +
 * 1) / 2). NULL for no memory. */
static PIPE_IMAGE *pyramid_reduce(const PIPE_IMAGE *in)
{
    PIPE_IMAGE *out = pipe_image_new((in->width + 1) / 2, (in->height + 1) / 2);
    if (!out) return NULL;
    REDUCE_JOB job = {in, out};
    q_parallel_for(0, out->height, ROW_GRAIN, reduce_rows, &job);
    return out;
}

struct EXPAND_JOB {
    const PIPE_IMAGE *small;
    PIPE_IMAGE *out;
    int subtract; /* 1: out -= expanded, 0: out += expanded */
};

static void expand_rows(uint64_t begin, uint64_t end, void *user)
{
    const EXPAND_JOB *job = (const EXPAND_JOB *)user;
    const size_t w = job->out->width;
    for (uint64_t y = begin; y < end; y++)
        for (size_t x = 0; x < w; x++) {
            float p[3];
            stack_sample(job->small, x * 0.5, y * 0.5, 0, p);
            float *o = job->out->rgb + (y * w + x) * 3;
            for (int c = 0; c < 3; c++) o[c] = job->subtract ? o[c] - p[c] : o[c] + p[c];
        }
}

/* out -= EXPAND(small) (subtract) or out += EXPAND(small), in place. */
static void pyramid_expand_into(const PIPE_IMAGE *small, PIPE_IMAGE *out, int subtract)
{
    EXPAND_JOB job = {small, out, subtract};
    q_parallel_for(0, out->height, ROW_GRAIN, expand_rows, &job);
}

static PIPE_IMAGE *image_copy(const PIPE_IMAGE *img)
{
    PIPE_IMAGE *copy = pipe_image_new(img->width, img->height);
    if (!copy) return NULL;
    memcpy(copy->rgb, img->rgb, (size_t)img->width * img->height * 3 * sizeof(float));
    memcpy(copy->wb, img->wb, sizeof(copy->wb));
    return copy;
}

void focus_pyramid_free(FOCUS_PYRAMID *pyr)
{
    if (!pyr) return;
    for (int k = 0; k < STACK_PYRAMID_LEVELS; k++) pipe_image_free(&pyr->level[k]);
    pyr->levels = 0;
}

int focus_pyramid_build(const PIPE_IMAGE *img, int levels, FOCUS_PYRAMID *out)
{
    q_check(out, return -1);
    memset(out, 0, sizeof(*out));
    if (!img || !img->rgb || levels < 1 || levels > STACK_PYRAMID_LEVELS) return -1;
    PIPE_IMAGE *g = image_copy(img);
    if (!g) return -1;
    for (int k = 0; k + 1 < levels; k++) {
        PIPE_IMAGE *r = pyramid_reduce(g);
        if (!r) {
            pipe_image_free(&g);
            focus_pyramid_free(out);
            return -1;
        }
        pyramid_expand_into(r, g, 1);
        out->level[k] = g;
        out->levels = k + 1;
        g = r;
    }
    out->level[levels - 1] = g;
    out->levels = levels;
    return 0;
}

/* PMax's level count from the smaller side: 1 below 32 pixels, 2 below
 * 64, ... 7 below 2048, else 8. */
static int pmax_levels(uint32_t w, uint32_t h)
{
    const uint32_t side = std::min(w, h);
    int levels = 1;
    for (uint32_t limit = 32; levels < 8 && side >= limit; limit *= 2) levels++;
    return levels;
}

/* Registration levels for a search radius: the integer part of log2,
 * 1..8. */
static unsigned search_levels(int search)
{
    unsigned levels = 0;
    while (levels < STACK_PYRAMID_LEVELS && (search >> (levels + 1)) > 0) levels++;
    return levels < 1 ? 1 : levels;
}

// ---- matching ----

/* The patch side along a side of n pixels, and the start of band b of 4. */
static uint32_t patch_side(uint32_t n)
{
    return n < 96 ? 16 : n / 6;
}

static uint32_t patch_start(uint32_t n, uint32_t side, int b)
{
    long s = (long)((b + 0.5) * n * 0.25 - side * 0.5); /* toward zero */
    if (s < 0) s = 0;
    if ((uint64_t)s + side > n) s = (long)n - (long)side;
    return (uint32_t)s;
}

struct MATCH_JOB {
    const STACK_PYRAMID *prev, *cur;
    const STACK_RECT *patches;
    unsigned radius;
    float found[16][3];
    int held[16];
};

static void match_patches(uint64_t begin, uint64_t end, void *user)
{
    MATCH_JOB *job = (MATCH_JOB *)user;
    for (uint64_t i = begin; i < end; i++)
        job->held[i] = stack_register_shift(job->prev, job->cur, &job->patches[i], job->radius, 0.0f, 0.0f,
                                            job->found[i]) == 0 &&
                       job->found[i][2] >= MATCH_SCORE;
}

/* The step from frame i - 1 to frame i (their coordinates); 1 when it was
 * matched, 0 when it is the identity. */
static int match_pair(const STACK_PYRAMID *prev, const STACK_PYRAMID *cur, unsigned radius, STACK_XFORM *step)
{
    const uint32_t w = cur->level[0]->width, h = cur->level[0]->height;
    const uint32_t pw = patch_side(w), ph = patch_side(h);
    stack_xform_identity(step);
    if (w < pw || h < ph) return 0;
    STACK_RECT patches[16];
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) patches[r * 4 + c] = STACK_RECT{patch_start(w, pw, c), patch_start(h, ph, r), pw, ph};
    MATCH_JOB job = {prev, cur, patches, radius, {}, {}};
    q_parallel_for(0, 16, 1, match_patches, &job);
    STACK_POINT src[16], dst[16];
    float score[16];
    size_t pairs = 0;
    for (int i = 0; i < 16; i++) {
        if (!job.held[i]) continue;
        const double cx = patches[i].x + pw * 0.5, cy = patches[i].y + ph * 0.5;
        src[pairs] = STACK_POINT{cx, cy};
        dst[pairs] = STACK_POINT{cx + job.found[i][0], cy + job.found[i][1]};
        score[pairs] = job.found[i][2];
        pairs++;
    }
    if (pairs < 3) return 0;
    STACK_XFORM fit;
    if (stack_fit_similarity_robust(src, dst, score, pairs, std::max(2.0, w * 0.0005), &fit, NULL) <= 2) return 0;
    *step = fit;
    return 1;
}

int stack_focus_align(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_XFORM *xf,
                      size_t *ref_index)
{
    if (!src || !xf || src->count == 0) return STACK_ERR_ARGS;
    STACK_OPTIONS o;
    if (opts)
        o = *opts;
    else
        stack_options_defaults(&o);
    stack_options_clamp(&o);
    const size_t n = src->count;
    const unsigned levels = search_levels(o.search);
    STACK_XFORM *step = NULL;
    STACK_PYRAMID *prev = NULL, *cur = NULL;
    STACK_PLANE *luma = NULL;
    size_t ref;
    int rc = STACK_ERR_MEMORY;

    q_calloc(step, STACK_XFORM, n);
    if (!step) return STACK_ERR_MEMORY;
    stack_progress_set(progress, 0);
    for (size_t i = 0; i < n; i++) {
        if (stack_stop_raised(stop)) {
            rc = STACK_ERR_STOPPED;
            goto done;
        }
        rc = stack_source_read_luma(src, i, &luma);
        if (rc) goto done;
        cur = stack_pyramid_new(luma, levels);
        stack_plane_free(&luma);
        rc = STACK_ERR_MEMORY;
        if (!cur) goto done;
        stack_xform_identity(&step[i]);
        if (i > 0 && !match_pair(prev, cur, (unsigned)o.search, &step[i - 1]))
            q_log(LOG_WARNING, "stack: frames %zu and %zu of the focus stack could not be matched; taken as not moved",
                  i - 1, i);
        stack_pyramid_free(&prev);
        prev = cur;
        cur = NULL;
        stack_progress_set(progress, (int)((i + 1) * 1000 / n));
    }

    ref = n / 2;
    stack_xform_identity(&xf[ref]);
    for (size_t k = ref + 1; k < n; k++) stack_xform_compose(&step[k - 1], &xf[k - 1], &xf[k]);
    for (size_t k = ref; k-- > 0;) {
        STACK_XFORM back;
        if (stack_xform_invert(&step[k], &back) != 0) stack_xform_identity(&back);
        stack_xform_compose(&back, &xf[k + 1], &xf[k]);
    }
    /* The sub-pixel step finds identical frames a few hundredths of a
     * pixel apart at most (less on larger frames): a placement that close
     * to the reference's is that noise, not a move. Resampling by it would
     * only soften the frame and leave a border row short of full cover,
     * which the crop then takes. Judged on each frame's whole placement,
     * not on each step, so that small steps of a real drift add up. */
    {
        const double w = prev->level[0]->width - 1.0, h = prev->level[0]->height - 1.0;
        const double corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
        for (size_t k = 0; k < n; k++) {
            double far = 0;
            for (const auto &p : corners) {
                double fx, fy;
                stack_xform_apply(&xf[k], p[0], p[1], &fx, &fy);
                far = std::max(far, std::max(fabs(fx - p[0]), fabs(fy - p[1])));
            }
            if (far <= STILL_REACH) stack_xform_identity(&xf[k]);
        }
    }
    if (ref_index) *ref_index = ref;
    rc = STACK_OK;

done:
    free(step);
    stack_pyramid_free(&prev);
    stack_pyramid_free(&cur);
    return rc;
}

// ---- the run ----

/* The accumulators of one run over a W x H reference. */
struct FOCUS_STATE {
    uint32_t width, height;
    STACK_PLANE *valid;      /* 1 where every frame covered the pixel fully */
    PIPE_IMAGE *ref;         /* the reference frame as read */
    RAW_IMAGE *ref_raw;      /* its RAW data, or NULL */
    double *sum;             /* weighted and DMap: 3 a pixel */
    double *wsum;            /* weighted and DMap: 1 a pixel */
    int levels;              /* PMax */
    FOCUS_PYRAMID out;       /* PMax: the output pyramid */
    STACK_PLANE *best[STACK_PYRAMID_LEVELS]; /* PMax: per level; DMap: best[0] */
    double *top_w;           /* PMax: 1 a pixel of the top level */
    STACK_PLANE *depth;      /* DMap */
    STACK_XFORM *xf;         /* one per frame */
};

static void focus_free(FOCUS_STATE *F)
{
    if (F->valid) stack_plane_free(&F->valid);
    pipe_image_free(&F->ref);
    raw_image_free(&F->ref_raw);
    free(F->sum);
    free(F->wsum);
    focus_pyramid_free(&F->out);
    for (int k = 0; k < STACK_PYRAMID_LEVELS; k++)
        if (F->best[k]) stack_plane_free(&F->best[k]);
    free(F->top_w);
    if (F->depth) stack_plane_free(&F->depth);
    free(F->xf);
    memset(F, 0, sizeof(*F));
}

static STACK_PLANE *plane_filled(uint32_t w, uint32_t h, float value)
{
    STACK_PLANE *p = stack_plane_new(w, h);
    if (p)
        for (size_t i = 0; i < (size_t)w * h; i++) p->v[i] = value;
    return p;
}

/* Allocates what the method needs, once the reference is read. 0 or 5. */
static int focus_state_alloc(FOCUS_STATE *state, int method, float ref_index)
{
    FOCUS_STATE &F = *state; /* the name the allocation messages show */
    const uint32_t W = F.width, H = F.height;
    const size_t N = (size_t)W * H;
    F.valid = plane_filled(W, H, 1.0f);
    if (!F.valid) return STACK_ERR_MEMORY;
    if (method == METHOD_PMAX) {
        F.levels = pmax_levels(W, H);
        PIPE_IMAGE *zero = pipe_image_new(W, H);
        if (!zero) return STACK_ERR_MEMORY;
        const int built = focus_pyramid_build(zero, F.levels, &F.out);
        pipe_image_free(&zero);
        if (built != 0) return STACK_ERR_MEMORY;
        for (int l = 0; l < F.levels; l++) {
            F.best[l] = plane_filled(F.out.level[l]->width, F.out.level[l]->height, -1.0f);
            if (!F.best[l]) return STACK_ERR_MEMORY;
        }
        const PIPE_IMAGE *top = F.out.level[F.levels - 1];
        q_calloc(F.top_w, double, (size_t)top->width * top->height);
        return F.top_w ? STACK_OK : STACK_ERR_MEMORY;
    }
    q_calloc(F.sum, double, N * 3);
    q_calloc(F.wsum, double, N);
    if (!F.sum || !F.wsum) return STACK_ERR_MEMORY;
    if (method == METHOD_DMAP) {
        F.best[0] = plane_filled(W, H, -1.0f);
        F.depth = plane_filled(W, H, ref_index);
        if (!F.best[0] || !F.depth) return STACK_ERR_MEMORY;
    }
    return STACK_OK;
}

/* What one frame adds, by method. */
struct ADD_JOB {
    FOCUS_STATE *F;
    const PIPE_IMAGE *img;
    const STACK_PLANE *coverage;
    const STACK_PLANE *measure; /* weighted, DMap's first pass */
    int method;
    int pass;
    float k; /* the frame's index */
};

static void add_rows(uint64_t begin, uint64_t end, void *user)
{
    const ADD_JOB *job = (const ADD_JOB *)user;
    FOCUS_STATE *F = job->F;
    const size_t W = F->width;
    for (uint64_t y = begin; y < end; y++)
        for (size_t x = 0; x < W; x++) {
            const size_t i = y * W + x;
            const float cov = job->coverage->v[i];
            const float *p = job->img->rgb + i * 3;
            if (job->pass == 0) F->valid->v[i] = std::min(F->valid->v[i], cov == 1.0f ? 1.0f : 0.0f);
            if (job->method == METHOD_WEIGHTED) {
                const double m = job->measure->v[i];
                const double w = (m * m + 1e-20) * cov;
                F->sum[i * 3 + 0] += w * p[0];
                F->sum[i * 3 + 1] += w * p[1];
                F->sum[i * 3 + 2] += w * p[2];
                F->wsum[i] += w;
            } else if (job->method == METHOD_DMAP && job->pass == 0) {
                const float m = job->measure->v[i];
                if (cov >= 1.0f && m > F->best[0]->v[i]) {
                    F->best[0]->v[i] = m;
                    F->depth->v[i] = job->k;
                }
            } else if (job->method == METHOD_DMAP) {
                double w = 1.0 - fabs((double)F->depth->v[i] - job->k);
                if (w > 0.0 && cov > 0.0f) {
                    w *= cov;
                    F->sum[i * 3 + 0] += w * p[0];
                    F->sum[i * 3 + 1] += w * p[1];
                    F->sum[i * 3 + 2] += w * p[2];
                    F->wsum[i] += w;
                }
            }
        }
}

/* One level of a PMax frame, row by row: the activity of its detail
 * (step 0), then, after the activity is blurred, the detail kept where it
 * is the most active so far (step 1) and the coverage halved for the next
 * level (step 2); at the top, the coverage-weighted sum (step 3). Each row
 * is written by one part only. */
struct PMAX_JOB {
    FOCUS_STATE *F;
    const PIPE_IMAGE *lev;   /* this frame's level */
    PIPE_IMAGE *out;         /* the output pyramid's level */
    float *best;             /* the level's best activity */
    STACK_PLANE *activity;
    const STACK_PLANE *cov;  /* coverage at this level */
    STACK_PLANE *next;       /* coverage at the next level */
    int step;
};

static void pmax_rows(uint64_t begin, uint64_t end, void *user)
{
    const PMAX_JOB *job = (const PMAX_JOB *)user;
    const PIPE_IMAGE *lev = job->lev;
    const size_t w = job->step == 2 ? job->next->width : lev->width;
    for (uint64_t y = begin; y < end; y++)
        for (size_t x = 0; x < w; x++) {
            const size_t i = y * w + x;
            const float *p = lev->rgb + i * 3;
            switch (job->step) {
            case 0:
                job->activity->v[i] = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
                break;
            case 1:
                if (job->cov->v[i] >= 1.0f && job->activity->v[i] > job->best[i]) {
                    job->best[i] = job->activity->v[i];
                    memcpy(job->out->rgb + i * 3, p, 3 * sizeof(float));
                }
                break;
            case 2: {
                /* the minimum of 1 and the 2 x 2 block, indexes clamped */
                const STACK_PLANE *c = job->cov;
                float m = 1.0f;
                for (uint32_t j = 0; j < 2; j++)
                    for (uint32_t k = 0; k < 2; k++) {
                        const size_t sx = std::min<size_t>(2 * x + k, c->width - 1);
                        const size_t sy = std::min<size_t>(2 * y + j, c->height - 1);
                        m = std::min(m, c->v[sy * c->width + sx]);
                    }
                job->next->v[i] = m;
                break;
            }
            default: {
                const double c = job->cov->v[i];
                for (int ch = 0; ch < 3; ch++) job->out->rgb[i * 3 + ch] += (float)(c * p[ch]);
                job->F->top_w[i] += c;
                break;
            }
            }
        }
}

/* PMax: the frame's pyramid; at every level below the top its detail
 * where it is the most active so far, at the top its coverage-weighted
 * sum. 0 or 5. */
static int add_pmax(FOCUS_STATE *F, const PIPE_IMAGE *warped, const STACK_PLANE *coverage)
{
    FOCUS_PYRAMID pyr;
    if (focus_pyramid_build(warped, F->levels, &pyr) != 0) return STACK_ERR_MEMORY;
    int rc = STACK_ERR_MEMORY;
    STACK_PLANE *cov = stack_plane_reduce(coverage, 1), *activity = NULL, *next = NULL;
    if (!cov) goto done;
    for (int l = 0; l < F->levels; l++) {
        const PIPE_IMAGE *lev = pyr.level[l];
        PMAX_JOB job = {F, lev, F->out.level[l], F->best[l] ? F->best[l]->v : NULL, NULL, cov, NULL, 3};
        if (l == F->levels - 1) {
            q_parallel_for(0, lev->height, ADD_GRAIN, pmax_rows, &job);
            break;
        }
        activity = stack_plane_new(lev->width, lev->height);
        next = stack_plane_new(pyr.level[l + 1]->width, pyr.level[l + 1]->height);
        if (!activity || !next) goto done;
        job.activity = activity;
        job.next = next;
        job.step = 0;
        q_parallel_for(0, lev->height, ADD_GRAIN, pmax_rows, &job);
        if (stack_plane_blur(activity, 1) != 0) goto done;
        job.step = 1;
        q_parallel_for(0, lev->height, ADD_GRAIN, pmax_rows, &job);
        job.step = 2;
        q_parallel_for(0, next->height, ADD_GRAIN, pmax_rows, &job);
        stack_plane_free(&activity);
        stack_plane_free(&cov);
        cov = next;
        next = NULL;
    }
    rc = STACK_OK;
done:
    if (cov) stack_plane_free(&cov);
    if (activity) stack_plane_free(&activity);
    if (next) stack_plane_free(&next);
    focus_pyramid_free(&pyr);
    return rc;
}

/* DMap between the passes: the depth smoothed by the sharpness it was
 * found with. Uncovered pixels (no sharpness) take no part, and the depth
 * stays within the frames. 0 or 5. */
static int smooth_depth(FOCUS_STATE *F, size_t frames)
{
    const size_t N = (size_t)F->width * F->height;
    const unsigned radius = F->width < 600 ? 4 : F->width / 150;
    STACK_PLANE *num = stack_plane_new(F->width, F->height), *den = stack_plane_new(F->width, F->height);
    int rc = STACK_ERR_MEMORY;
    if (!num || !den) goto done;
    for (size_t i = 0; i < N; i++) {
        const float b = std::max(0.0f, F->best[0]->v[i]);
        num->v[i] = b * F->depth->v[i];
        den->v[i] = b;
    }
    if (stack_plane_blur(num, radius) != 0 || stack_plane_blur(den, radius) != 0) goto done;
    for (size_t i = 0; i < N; i++)
        if (den->v[i] > 0.0f)
            F->depth->v[i] = std::clamp(num->v[i] / den->v[i], 0.0f, (float)(frames - 1));
    rc = STACK_OK;
done:
    if (num) stack_plane_free(&num);
    if (den) stack_plane_free(&den);
    return rc;
}

/* The blend of the weighted and DMap sums into out (the reference where
 * nothing was added), negative values 0. */
struct BLEND_JOB {
    const FOCUS_STATE *F;
    PIPE_IMAGE *out;
};

static void blend_rows(uint64_t begin, uint64_t end, void *user)
{
    const BLEND_JOB *job = (const BLEND_JOB *)user;
    const FOCUS_STATE *F = job->F;
    const size_t W = F->width;
    for (uint64_t y = begin; y < end; y++)
        for (size_t i = y * W; i < (y + 1) * W; i++)
            for (int c = 0; c < 3; c++) {
                const float v = F->wsum[i] > 0.0 ? (float)(F->sum[i * 3 + c] / F->wsum[i]) : F->ref->rgb[i * 3 + c];
                job->out->rgb[i * 3 + c] = v < 0.0f ? 0.0f : v;
            }
}

/* The blended image of the weighted and DMap sums, or the collapsed PMax
 * pyramid; negative values 0; the reference's multipliers. */
static PIPE_IMAGE *focus_result(FOCUS_STATE *F, int method)
{
    const uint32_t W = F->width, H = F->height;
    PIPE_IMAGE *out = NULL;
    if (method == METHOD_PMAX) {
        PIPE_IMAGE *top = F->out.level[F->levels - 1];
        const size_t N = (size_t)top->width * top->height;
        for (size_t i = 0; i < N; i++)
            for (int c = 0; c < 3; c++)
                top->rgb[i * 3 + c] = F->top_w[i] > 0.0 ? (float)(top->rgb[i * 3 + c] / F->top_w[i]) : 0.0f;
        for (int l = F->levels - 2; l >= 0; l--) pyramid_expand_into(F->out.level[l + 1], F->out.level[l], 0);
        out = F->out.level[0];
        F->out.level[0] = NULL;
        for (size_t i = 0; i < (size_t)W * H * 3; i++)
            if (out->rgb[i] < 0.0f) out->rgb[i] = 0.0f;
    } else {
        out = pipe_image_new(W, H);
        if (!out) return NULL;
        BLEND_JOB job = {F, out};
        q_parallel_for(0, H, ADD_GRAIN, blend_rows, &job);
    }
    memcpy(out->wb, F->ref->wb, sizeof(out->wb));
    return out;
}

void focus_crop_rect(const STACK_PLANE *valid, STACK_RECT *out)
{
    const uint32_t W = valid->width;
    uint32_t x0 = 0, y0 = 0, x1 = valid->width, y1 = valid->height;
    while (x0 < x1 && y0 < y1) {
        size_t count[4] = {0, 0, 0, 0}; /* top, bottom, left, right */
        for (uint32_t x = x0; x < x1; x++) {
            count[0] += valid->v[(size_t)y0 * W + x] < 1.0f;
            count[1] += valid->v[(size_t)(y1 - 1) * W + x] < 1.0f;
        }
        for (uint32_t y = y0; y < y1; y++) {
            count[2] += valid->v[(size_t)y * W + x0] < 1.0f;
            count[3] += valid->v[(size_t)y * W + x1 - 1] < 1.0f;
        }
        int side = 0;
        for (int s = 1; s < 4; s++)
            if (count[s] > count[side]) side = s;
        if (count[side] == 0) break;
        if (side == 0) y0++;
        if (side == 1) y1--;
        if (side == 2) x0++;
        if (side == 3) x1--;
    }
    *out = STACK_RECT{x0, y0, x1 - x0, y1 - y0};
}

int stack_focus(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_FRAME *report,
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
    const size_t n = src->count;
    const int method = o.focus_method;
    const int passes = method == METHOD_DMAP ? 2 : 1;
    FOCUS_STATE F;
    memset(&F, 0, sizeof(F));
    PIPE_IMAGE *frame = NULL, *warped = NULL, *result = NULL;
    STACK_PLANE *coverage = NULL, *luma = NULL, *measure = NULL;
    size_t ref = 0;
    int rc = STACK_ERR_MEMORY;

    {
        STACK_XFORM *xf = NULL; /* the name the allocation message shows */
        q_calloc(xf, STACK_XFORM, n);
        if (!xf) return STACK_ERR_MEMORY;
        F.xf = xf;
    }
    rc = stack_focus_align(src, &o, stop, NULL, F.xf, &ref);
    if (rc) goto done;
    stack_progress_set(progress, MATCH_PROGRESS);

    for (int pass = 0; pass < passes; pass++) {
        for (size_t k = 0; k < n; k++) {
            if (stack_stop_raised(stop)) {
                rc = STACK_ERR_STOPPED;
                goto done;
            }
            if (!F.ref) {
                rc = stack_source_read_with_raw(src, ref, &F.ref, &F.ref_raw);
                if (rc) goto done;
                rc = STACK_ERR_DECODE;
                if (F.ref->width == 0 || F.ref->height == 0) goto done;
                F.width = F.ref->width;
                F.height = F.ref->height;
                rc = focus_state_alloc(&F, method, (float)ref);
                if (rc) goto done;
            }
            rc = stack_source_read(src, k, &frame);
            if (rc) goto done;
            rc = STACK_ERR_MEMORY;
            warped = stack_warp_xform(frame, &F.xf[k], o.interp, F.width, F.height, &coverage);
            pipe_image_free(&frame);
            if (!warped) goto done;
            if (method == METHOD_WEIGHTED || (method == METHOD_DMAP && pass == 0)) {
                luma = stack_luma(warped);
                if (!luma) goto done;
                measure = stack_measure_map(luma, STACK_MEASURE_LAPLACIAN, F.width < 800 ? 2 : F.width / 400);
                stack_plane_free(&luma);
                if (!measure) goto done;
            }
            {
                ADD_JOB job = {&F, warped, coverage, measure, method == METHOD_PMAX ? -1 : method, pass, (float)k};
                q_parallel_for(0, F.height, ADD_GRAIN, add_rows, &job);
            }
            if (method == METHOD_PMAX && add_pmax(&F, warped, coverage) != 0) goto done;
            pipe_image_free(&warped);
            stack_plane_free(&coverage);
            if (measure) stack_plane_free(&measure);
            stack_progress_set(progress, MATCH_PROGRESS + (int)(((size_t)pass * n + k + 1) * 700 / ((size_t)passes * n)));
        }
        if (method == METHOD_DMAP && pass == 0) {
            rc = smooth_depth(&F, n);
            if (rc) goto done;
        }
    }

    rc = STACK_ERR_MEMORY;
    result = focus_result(&F, method);
    if (!result) goto done;
    if (o.crop) {
        STACK_RECT keep;
        focus_crop_rect(F.valid, &keep);
        if (keep.w > 0 && keep.h > 0 && (keep.w < F.width || keep.h < F.height)) {
            PIPE_IMAGE *cut = pipe_image_new(keep.w, keep.h);
            if (!cut) goto done;
            for (uint32_t y = 0; y < keep.h; y++)
                memcpy(cut->rgb + (size_t)y * keep.w * 3, result->rgb + ((size_t)(keep.y + y) * F.width + keep.x) * 3,
                       (size_t)keep.w * 3 * sizeof(float));
            memcpy(cut->wb, result->wb, sizeof(cut->wb));
            pipe_image_free(&result);
            result = cut;
        }
    }
    if (report)
        for (size_t k = 0; k < n; k++) {
            double cx, cy;
            stack_xform_apply(&F.xf[k], F.width / 2.0, F.height / 2.0, &cx, &cy);
            report[k].placed = 1;
            report[k].shift_x = (float)(cx - F.width / 2.0);
            report[k].shift_y = (float)(cy - F.height / 2.0);
            report[k].turn = (float)(atan2(F.xf[k].c, F.xf[k].a) * (180.0 / M_PI));
        }
    if (frames_used) *frames_used = n;
    q_log(LOG_INFO, "stack: focus, %zu frames, method %d, %ux%u", n, method, result->width, result->height);
    *image_out = result;
    result = NULL;
    if (raw_out) {
        *raw_out = F.ref_raw;
        F.ref_raw = NULL;
    }
    rc = STACK_OK;

done:
    pipe_image_free(&frame);
    pipe_image_free(&warped);
    pipe_image_free(&result);
    if (coverage) stack_plane_free(&coverage);
    if (luma) stack_plane_free(&luma);
    if (measure) stack_plane_free(&measure);
    focus_free(&F);
    return rc;
}
