/* st_perspective: straighten and perspective solved from straight lines,
 * for the develop view's guide tool and its automatic upright.
 *
 * Sections: residuals and deviation, the damped least-squares solve,
 * drawn guides, automatic upright.
 *
 * A line's residual is the sine of its angle to the direction it should
 * have, measured after the geometry mapping (st_geometry.cpp) with the
 * crop cleared, so the whole straightened box counts. The solve is
 * Levenberg-Marquardt with a forward-difference Jacobian over at most the
 * three parameters straighten, perspective_vertical and
 * perspective_horizontal.
 *
 * No state: every function works on copies and its own buffers and may
 * run on any thread. The caller's edit is written only on success. */
#include <cmath>
#include <cstring>

#include "pipe/geometry.h"
#include "q_common.h"

#define SOLVE_ITERATIONS 60
#define SOLVE_STEP 0.01f        /* forward-difference step of every parameter */
#define SOLVE_LAMBDA_START 1e-3
#define SOLVE_LAMBDA_STOP 1e12
#define SOLVE_PIVOT_MIN 1e-15
#define UPRIGHT_KEEP 25.0f      /* degrees: lines farther off are not taken at all */
#define RAD_TO_DEG (180.0f / 3.1415927f)

static const float UPRIGHT_PASSES[4] = {25.0f, 6.0f, 3.0f, 1.5f}; /* degrees */
static const float PARAM_MAX[3] = {ST_GEOMETRY_STRAIGHTEN_MAX, ST_GEOMETRY_PERSPECTIVE_MAX,
                                   ST_GEOMETRY_PERSPECTIVE_MAX};

static inline float clamp_param(int j, float v)
{
    if (!(v >= -PARAM_MAX[j])) return -PARAM_MAX[j]; /* NaN too */
    return v > PARAM_MAX[j] ? PARAM_MAX[j] : v;
}

static void set_params(EDIT_PARAMS *edit, const float p[3])
{
    edit->straighten = clamp_param(0, p[0]);
    edit->perspective_vertical = clamp_param(1, p[1]);
    edit->perspective_horizontal = clamp_param(2, p[2]);
}

static void clear_crop(EDIT_PARAMS *edit)
{
    memset(&edit->crop, 0, sizeof(edit->crop));
}

// ---- residuals and deviation ----

int st_geometry_line_residuals(const EDIT_PARAMS *edit, int flip, float width, float height,
                               const GUIDE_LINE *lines, const float *weights, int count, float *out)
{
    q_check(edit && lines && out && count >= 0, return -1);
    GEOMETRY_MAP *map = NULL;
    /* the map holds a whole edit: kept off the stack */
    q_calloc(map, GEOMETRY_MAP, 1);
    if (!map) return -1;
    st_geometry_prepare(map, edit, flip, width, height);
    for (int i = 0; i < count; i++) {
        const GUIDE_LINE *l = &lines[i];
        float ox0 = 0.0f, oy0 = 0.0f, ox1 = 0.0f, oy1 = 0.0f;
        st_geometry_from_source(map, l->x0, l->y0, &ox0, &oy0);
        st_geometry_from_source(map, l->x1, l->y1, &ox1, &oy1);
        float dx = (ox1 - ox0) * map->box_width, dy = (oy1 - oy0) * map->box_height;
        float L = sqrtf(dx * dx + dy * dy);
        float r = 0.0f;
        if (L >= 1e-6f) {
            if (l->vertical)
                r = dy < 0.0f ? -dx / L : dx / L;
            else
                r = dx < 0.0f ? -dy / L : dy / L;
        }
        if (weights) r *= sqrtf(fmaxf(weights[i], 0.0f));
        out[i] = r;
    }
    Free(map);
    return 0;
}

int st_geometry_guide_angles(const EDIT_PARAMS *edit, int flip, float width, float height,
                             const GUIDE_LINE *lines, int count, float *out)
{
    q_check(edit && lines && out && count >= 0, return -1);
    EDIT_PARAMS *copy = NULL;
    q_calloc(copy, EDIT_PARAMS, 1);
    if (!copy) return -1;
    *copy = *edit;
    clear_crop(copy);
    int rc = st_geometry_line_residuals(copy, flip, width, height, lines, NULL, count, out);
    if (rc == 0)
        for (int i = 0; i < count; i++) out[i] = atanf(fminf(fabsf(out[i]), 1.0f)) * RAD_TO_DEG;
    Free(copy);
    return rc;
}

// ---- the damped least-squares solve ----

/* Residuals of the lines with parameters p on work (the caller's copy with
 * its crop cleared); cost = the sum of their squares. 0 or -1. */
static int eval_at(EDIT_PARAMS *work, const float p[3], int flip, float width, float height,
                   const GUIDE_LINE *lines, const float *weights, int count, float *r, double *cost)
{
    set_params(work, p);
    if (st_geometry_line_residuals(work, flip, width, height, lines, weights, count, r) != 0) return -1;
    double f = 0.0;
    for (int i = 0; i < count; i++) f += (double)r[i] * r[i];
    *cost = f;
    return 0;
}

/* Solves the n x n system A x = b (n <= 3) in place by Gaussian
 * elimination with partial pivoting; 0 with x in b, -1 on a pivot below
 * 1e-15 in magnitude. */
static int solve_small(double A[3][3], double b[3], int n)
{
    for (int k = 0; k < n; k++) {
        int best = k;
        for (int i = k + 1; i < n; i++)
            if (fabs(A[i][k]) > fabs(A[best][k])) best = i;
        if (!(fabs(A[best][k]) >= SOLVE_PIVOT_MIN)) return -1;
        if (best != k) {
            for (int j = 0; j < n; j++) {
                double t = A[k][j];
                A[k][j] = A[best][j];
                A[best][j] = t;
            }
            double t = b[k];
            b[k] = b[best];
            b[best] = t;
        }
        for (int i = k + 1; i < n; i++) {
            double f = A[i][k] / A[k][k];
            for (int j = k; j < n; j++) A[i][j] -= f * A[k][j];
            b[i] -= f * b[k];
        }
    }
    for (int k = n - 1; k >= 0; k--) {
        double s = b[k];
        for (int j = k + 1; j < n; j++) s -= A[k][j] * b[j];
        b[k] = s / A[k][k];
    }
    return 0;
}

int st_geometry_solve(EDIT_PARAMS *edit, int flip, float width, float height, const GUIDE_LINE *lines,
                      const float *weights, int count, const int is_free[3])
{
    q_check(edit && lines && is_free && count >= 0, return -1);
    int rc = -1;
    EDIT_PARAMS *work = NULL;
    float *r = NULL, *trial_r = NULL, *jac = NULL; /* jac: up to 3 columns of count */
    int idx[3], nf = 0;
    for (int j = 0; j < 3; j++)
        if (is_free[j]) idx[nf++] = j;
    size_t n = count > 0 ? (size_t)count : 1;

    q_calloc(work, EDIT_PARAMS, 1);
    q_calloc(r, float, n);
    q_calloc(trial_r, float, n);
    q_calloc(jac, float, n * 3);
    if (!work || !r || !trial_r || !jac) goto done;
    *work = *edit;
    clear_crop(work);
    {
        float p[3] = {clamp_param(0, edit->straighten), clamp_param(1, edit->perspective_vertical),
                      clamp_param(2, edit->perspective_horizontal)};
        double f = 0.0, lambda = SOLVE_LAMBDA_START;
        if (eval_at(work, p, flip, width, height, lines, weights, count, r, &f) != 0) goto done;
        int stop = nf == 0;
        for (int iter = 0; iter < SOLVE_ITERATIONS && f > 1e-14 && !stop; iter++) {
            for (int a = 0; a < nf; a++) {
                float q[3] = {p[0], p[1], p[2]};
                double unused = 0.0;
                q[idx[a]] = clamp_param(idx[a], q[idx[a]] + SOLVE_STEP);
                if (eval_at(work, q, flip, width, height, lines, weights, count, trial_r, &unused) != 0)
                    goto done;
                for (int i = 0; i < count; i++) jac[(size_t)a * n + i] = (trial_r[i] - r[i]) / SOLVE_STEP;
            }
            double JtJ[3][3] = {}, g[3] = {};
            for (int a = 0; a < nf; a++) {
                for (int b = 0; b < nf; b++) {
                    double s = 0.0;
                    for (int i = 0; i < count; i++) s += (double)jac[(size_t)a * n + i] * jac[(size_t)b * n + i];
                    JtJ[a][b] = s;
                }
                double s = 0.0;
                for (int i = 0; i < count; i++) s += (double)jac[(size_t)a * n + i] * r[i];
                g[a] = -s;
            }
            for (;;) {
                double A[3][3], delta[3];
                memcpy(A, JtJ, sizeof(A));
                memcpy(delta, g, sizeof(delta));
                for (int a = 0; a < nf; a++) A[a][a] = A[a][a] * (1.0 + lambda) + 1e-12;
                if (solve_small(A, delta, nf) == 0) {
                    float t[3] = {p[0], p[1], p[2]};
                    for (int a = 0; a < nf; a++) t[idx[a]] = (float)(t[idx[a]] + delta[a]);
                    for (int j = 0; j < 3; j++) t[j] = clamp_param(j, t[j]);
                    double ft = 0.0;
                    if (eval_at(work, t, flip, width, height, lines, weights, count, trial_r, &ft) != 0) goto done;
                    if (ft < f) {
                        memcpy(p, t, sizeof(p));
                        memcpy(r, trial_r, n * sizeof(float));
                        f = ft;
                        lambda *= 0.3;
                        break;
                    }
                }
                lambda *= 10.0;
                if (lambda >= SOLVE_LAMBDA_STOP) {
                    stop = 1;
                    break;
                }
            }
        }
        set_params(edit, p);
        rc = 0;
    }
done:
    Free(jac);
    Free(trial_r);
    Free(r);
    Free(work);
    return rc;
}

// ---- drawn guides ----

float st_geometry_fit_guides(EDIT_PARAMS *edit, int flip, float width, float height, const GUIDE_LINE *guides,
                             int count)
{
    if (!edit || !guides || count < 1 || count > ST_GEOMETRY_MAX_GUIDES) return -1.0f;
    if (!(width > 0.0f) || !(height > 0.0f)) return -1.0f;
    int vertical = 0, horizontal = 0;
    for (int i = 0; i < count; i++) {
        float dx = (guides[i].x1 - guides[i].x0) * width, dy = (guides[i].y1 - guides[i].y0) * height;
        if (!(dx * dx + dy * dy >= 4.0f)) return -1.0f; /* shorter than 2 source pixels */
        if (guides[i].vertical)
            vertical++;
        else
            horizontal++;
    }
    int is_free[3] = {1, vertical > 1, horizontal > 1};
    float result = -1.0f;
    float angles[ST_GEOMETRY_MAX_GUIDES];
    EDIT_PARAMS *work = NULL;
    q_calloc(work, EDIT_PARAMS, 1);
    if (!work) return -1.0f;
    *work = *edit;
    if (st_geometry_solve(work, flip, width, height, guides, NULL, count, is_free) == 0 &&
        st_geometry_guide_angles(work, flip, width, height, guides, count, angles) == 0) {
        result = 0.0f;
        for (int i = 0; i < count; i++) result = fmaxf(result, angles[i]);
        *edit = *work;
    }
    Free(work);
    return result;
}

// ---- automatic upright ----

/* Keeps, in order, the lines of in[] whose deviation on edit is below
 * threshold, with their weights; the number kept, or -1. measure is
 * scratch of count floats. */
static int keep_below(const EDIT_PARAMS *edit, int flip, float width, float height, const GUIDE_LINE *in,
                      const float *in_weights, int count, float threshold, float *measure, GUIDE_LINE *out,
                      float *out_weights)
{
    if (st_geometry_guide_angles(edit, flip, width, height, in, count, measure) != 0) return -1;
    int kept = 0;
    for (int i = 0; i < count; i++) {
        if (!(measure[i] < threshold)) continue;
        out[kept] = in[i];
        out_weights[kept] = in_weights[i];
        kept++;
    }
    return kept;
}

int st_geometry_fit_lines(EDIT_PARAMS *edit, int flip, float width, float height, const GUIDE_LINE *lines,
                          int count)
{
    if (!edit || !lines || count <= 0 || !(width > 0.0f) || !(height > 0.0f)) return -1;
    int result = -1;
    GUIDE_LINE *all = NULL, *kept = NULL, *next = NULL;
    float *weights = NULL, *kept_w = NULL, *next_w = NULL, *measure = NULL;
    EDIT_PARAMS *work = NULL;
    q_calloc(all, GUIDE_LINE, count);
    q_calloc(kept, GUIDE_LINE, count);
    q_calloc(next, GUIDE_LINE, count);
    q_calloc(weights, float, count);
    q_calloc(kept_w, float, count);
    q_calloc(next_w, float, count);
    q_calloc(measure, float, count);
    q_calloc(work, EDIT_PARAMS, 1);
    if (!all || !kept || !next || !weights || !kept_w || !next_w || !measure || !work) goto done;
    *work = *edit;
    for (int i = 0; i < count; i++) {
        all[i] = lines[i];
        all[i].vertical = 1;
        float dx = (lines[i].x1 - lines[i].x0) * width, dy = (lines[i].y1 - lines[i].y0) * height;
        weights[i] = sqrtf(dx * dx + dy * dy);
    }
    {
        int needed = 2;
        int is_free[3] = {1, 1, 0};
        int n = keep_below(work, flip, width, height, all, weights, count, UPRIGHT_KEEP, measure, kept, kept_w);
        if (n < 0) goto done;
        if (n < 2) {
            for (int i = 0; i < count; i++) all[i].vertical = 0;
            n = keep_below(work, flip, width, height, all, weights, count, UPRIGHT_KEEP, measure, kept, kept_w);
            if (n <= 0) goto done;
            needed = 1;
            is_free[1] = 0;
        }
        int used = 0;
        for (int pass = 0; pass < 4; pass++) {
            int m = keep_below(work, flip, width, height, kept, kept_w, n, UPRIGHT_PASSES[pass], measure, next,
                               next_w);
            if (m < 0) goto done;
            if (m < needed) break;
            if (st_geometry_solve(work, flip, width, height, next, next_w, m, is_free) != 0) goto done;
            used = m;
            memcpy(kept, next, (size_t)m * sizeof(GUIDE_LINE));
            memcpy(kept_w, next_w, (size_t)m * sizeof(float));
            n = m;
        }
        /* the first pass keeps every line the selection kept, so a solve has
         * always run here unless a measure was not a number */
        if (used == 0) goto done;
        edit->straighten = work->straighten;
        edit->perspective_vertical = work->perspective_vertical;
        result = used;
    }
done:
    Free(work);
    Free(measure);
    Free(next_w);
    Free(kept_w);
    Free(weights);
    Free(next);
    Free(kept);
    Free(all);
    return result;
}
