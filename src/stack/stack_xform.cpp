/* stack_xform: the geometry between a frame and the reference. Affine
 * transforms (STACK_XFORM) and their algebra, polynomial maps (STACK_MAP)
 * for wide lenses, and the fits that estimate them from matched points: a
 * closed-form weighted similarity, a robust similarity that survives wrong
 * matches (every pair of points proposes one; the one most points agree
 * with is refined on them), an affine least-squares fit and a polynomial
 * least-squares fit through the foundation library's linear solver.
 *
 * Plain double arithmetic on the caller's thread; reentrant. Only the
 * robust fit and the masked fit allocate, and free before they return. A
 * failed fit leaves its output untouched.
 *
 * Sections: transforms, maps, similarity fits, the affine fit. */
#include <algorithm>
#include <cmath>

#include "q_common.h"
#include "q_solve.h"
#include "stack/stack.h"

// ---- transforms ----

void stack_xform_identity(STACK_XFORM *x)
{
    q_check(x, return);
    *x = STACK_XFORM{1.0, 0.0, 0.0, 1.0, 0.0, 0.0};
}

void stack_xform_compose(const STACK_XFORM *outer, const STACK_XFORM *inner, STACK_XFORM *out)
{
    q_check(outer && inner && out, return);
    // The copies let out be the same record as outer or inner. The result applies inner first and
    // outer second, so swapping the arguments gives another transform whenever the two do not
    // commute.
    const STACK_XFORM o = *outer, i = *inner;
    out->a = o.a * i.a + o.b * i.c;
    out->b = o.a * i.b + o.b * i.d;
    out->c = o.c * i.a + o.d * i.c;
    out->d = o.c * i.b + o.d * i.d;
    // The inner translation passes through the outer linear part before the outer translation is
    // added: outer scaling by 2 with tx 5 after inner tx 10 gives 2 * 10 + 5 = 25.
    out->tx = o.a * i.tx + o.b * i.ty + o.tx;
    out->ty = o.c * i.tx + o.d * i.ty + o.ty;
}

int stack_xform_invert(const STACK_XFORM *x, STACK_XFORM *out)
{
    q_check(x && out, return -1);
    const double det = x->a * x->d - x->b * x->c;
    // The limit is absolute. A uniform scale s has determinant s * s, so scales below about 1e-6
    // count as not invertible; out is not written then.
    if (fabs(det) < 1e-12) return -1;
    STACK_XFORM r;
    r.a = x->d / det;
    r.b = -x->b / det;
    r.c = -x->c / det;
    r.d = x->a / det;
    // Solving f = A p + t for p gives A^-1 f - A^-1 t, so the new translation needs the inverted
    // linear part computed above. For a scale of 2 with tx 10, a becomes 0.5 and tx becomes -5.
    r.tx = -(r.a * x->tx + r.b * x->ty);
    r.ty = -(r.c * x->tx + r.d * x->ty);
    *out = r;
    return 0;
}

void stack_xform_apply(const STACK_XFORM *x, double px, double py, double *fx, double *fy)
{
    q_check(x && fx && fy, return);
    *fx = x->a * px + x->b * py + x->tx;
    *fy = x->c * px + x->d * py + x->ty;
}

// ---- maps ----

/* Terms a map of order uses: 1, 3, 6 or 10. */
static int map_terms(int order)
{
    // The clamp keeps an order outside 0..3 from indexing past the ten terms and coefficients.
    const int k = std::clamp(order, 0, 3);
    return (k + 1) * (k + 2) / 2;
}

/* The ten terms at (u, v), in the fixed order. */
static void map_term_values(double u, double v, double t[STACK_MAP_TERMS])
{
    // Terms are sorted by degree, so the first 1, 3, 6 or 10 form a complete polynomial of order 0
    // to 3. ax and ay use the same index, and changing the order here would change the meaning of
    // every coefficient.
    t[0] = 1.0;
    t[1] = u;
    t[2] = v;
    t[3] = u * u;
    t[4] = u * v;
    t[5] = v * v;
    t[6] = u * u * u;
    t[7] = u * u * v;
    t[8] = u * v * v;
    t[9] = v * v * v;
}

/* Centre and scale of a map over a width x height frame. */
static void map_frame(STACK_MAP *m, unsigned width, unsigned height)
{
    m->cx = width / 2.0;
    m->cy = height / 2.0;
    // Half the longer side as scale keeps u and v within -1..1 over the frame, so cubic terms stay
    // comparable in size with the constant. For 6000 x 4000 the centre is (3000, 2000), the scale
    // 3000, and the corner (0, 0) becomes (-1, -0.667).
    m->scale = std::max(width, height) / 2.0;
    // A frame of 0 x 0 would otherwise make the normalisation divide by zero.
    if (!(m->scale > 0.0)) m->scale = 1.0;
}

void stack_map_from_xform(const STACK_XFORM *x, unsigned width, unsigned height, STACK_MAP *out)
{
    q_check(x && out, return);
    memset(out, 0, sizeof(*out));
    out->order = 1;
    map_frame(out, width, height);
    // Substituting px = cx + scale * u and py = cy + scale * v into the transform leaves the image
    // of the centre as the constant term and the linear coefficients multiplied by scale.
    out->ax[0] = x->a * out->cx + x->b * out->cy + x->tx;
    out->ax[1] = x->a * out->scale;
    out->ax[2] = x->b * out->scale;
    out->ay[0] = x->c * out->cx + x->d * out->cy + x->ty;
    out->ay[1] = x->c * out->scale;
    out->ay[2] = x->d * out->scale;
}

void stack_map_apply(const STACK_MAP *m, double px, double py, double *fx, double *fy)
{
    q_check(m && fx && fy, return);
    double t[STACK_MAP_TERMS];
    // Coefficients belong to normalised coordinates, so they mean nothing without the cx, cy and
    // scale stored in the same map. The results are in plain destination units.
    map_term_values((px - m->cx) / m->scale, (py - m->cy) / m->scale, t);
    const int n = map_terms(m->order);
    double x = 0.0, y = 0.0;
    for (int i = 0; i < n; i++) {
        x += m->ax[i] * t[i];
        y += m->ay[i] * t[i];
    }
    *fx = x;
    *fy = y;
}

// Least squares through the normal equations: the sums of term products form the matrix, the sums
// of terms times destination the right sides. Both axes share one matrix because the terms depend
// on the source alone.
int stack_map_fit(const STACK_POINT *src, const STACK_POINT *dst, size_t count, int order, unsigned width,
                  unsigned height, STACK_MAP *out)
{
    if (!src || !dst || !out || order < 1 || order > 3) return -1;
    const int n = map_terms(order);
    // Twice as many points as terms are required: 6, 12 or 20 for orders 1, 2 and 3.
    if (count < 2 * (size_t)n) return -1;
    STACK_MAP m;
    memset(&m, 0, sizeof(m));
    m.order = order;
    map_frame(&m, width, height);

    double M[STACK_MAP_TERMS * STACK_MAP_TERMS] = {0}, M2[STACK_MAP_TERMS * STACK_MAP_TERMS];
    double bx[STACK_MAP_TERMS] = {0}, by[STACK_MAP_TERMS] = {0};
    for (size_t i = 0; i < count; i++) {
        double t[STACK_MAP_TERMS];
        map_term_values((src[i].x - m.cx) / m.scale, (src[i].y - m.cy) / m.scale, t);
        for (int j = 0; j < n; j++) {
            // The matrix is packed with a stride of n, not STACK_MAP_TERMS, to match the size n
            // handed to the solver.
            for (int k = 0; k < n; k++) M[j * n + k] += t[j] * t[k];
            bx[j] += t[j] * dst[i].x;
            by[j] += t[j] * dst[i].y;
        }
    }
    // Each axis solves on its own copy, so the second solve does not depend on what the first
    // leaves in its matrix. The solutions come back in bx and by.
    memcpy(M2, M, sizeof(M));
    if (!linsolve_solve(M, bx, n) || !linsolve_solve(M2, by, n)) return -1;
    for (int j = 0; j < n; j++) {
        m.ax[j] = bx[j];
        m.ay[j] = by[j];
    }
    *out = m;
    return 0;
}

// Re-expresses m for a window whose pixel (0, 0) lies at (ox, oy) of m's frame. A shifted and
// rescaled polynomial keeps its order, so refitting samples of m at the same order reproduces it
// up to rounding.
int stack_map_for_window(const STACK_MAP *m, double ox, double oy, unsigned width, unsigned height,
                         STACK_MAP *out)
{
    if (!m || !out || width == 0 || height == 0) return -1;
    // A 7 x 7 grid gives 49 points, above the 20 that order 3 needs. It spans the window from the
    // first to the last pixel centre inclusive.
    STACK_POINT src[49], dst[49];
    size_t k = 0;
    for (int i = 0; i <= 6; i++) {
        const double y = i * (height - 1.0) / 6.0;
        for (int j = 0; j <= 6; j++, k++) {
            const double x = j * (width - 1.0) / 6.0;
            src[k] = STACK_POINT{x, y};
            stack_map_apply(m, x + ox, y + oy, &dst[k].x, &dst[k].y);
        }
    }
    // The fit refuses an order outside 1..3, so a map of order 0 gives -1. It writes out last,
    // after m has been sampled, so out may be m itself.
    return stack_map_fit(src, dst, 49, m->order, width, height, out);
}

// ---- similarity fits ----

/* Closed-form weighted least-squares similarity (weights NULL: all 1;
 * points of weight 0 take no part). 0, or -1 for fewer than 2 points, a
 * weight sum <= 0 or sources all at one place. */
static int fit_similarity_weighted(const STACK_POINT *src, const STACK_POINT *dst, const float *weights,
                                   size_t count, STACK_XFORM *out)
{
    if (!src || !dst || !out || count < 2) return -1;
    // Lower-case means are those of the sources, upper-case ones those of the destinations.
    double W = 0.0, mx = 0.0, my = 0.0, mX = 0.0, mY = 0.0;
    for (size_t i = 0; i < count; i++) {
        const double w = weights ? weights[i] : 1.0;
        W += w;
        mx += w * src[i].x;
        my += w * src[i].y;
        mX += w * dst[i].x;
        mY += w * dst[i].y;
    }
    if (W <= 0.0) return -1;
    mx /= W;
    my /= W;
    mX /= W;
    mY /= W;
    // With both sets centred the two unknowns separate: A = SA / S and B = SB / S. A source offset
    // (1, 0) going to (0, 2) gives S = 1, SA = 0, SB = 2, hence a quarter turn with scale 2.
    double S = 0.0, SA = 0.0, SB = 0.0;
    for (size_t i = 0; i < count; i++) {
        const double w = weights ? weights[i] : 1.0;
        const double dx = src[i].x - mx, dy = src[i].y - my;
        const double dX = dst[i].x - mX, dY = dst[i].y - mY;
        S += w * (dx * dx + dy * dy);
        SA += w * (dx * dX + dy * dY);
        SB += w * (dx * dY - dy * dX);
    }
    if (S <= 1e-12) return -1;
    // The translation is chosen so that the source centroid lands exactly on the destination
    // centroid.
    const double A = SA / S, B = SB / S;
    *out = STACK_XFORM{A, -B, B, A, mX - (A * mx - B * my), mY - (B * mx + A * my)};
    return 0;
}

/* fit_similarity_weighted over the points the mask keeps. */
static int fit_masked(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t count,
                      const unsigned char *mask, STACK_XFORM *out)
{
    float *w = NULL;
    q_calloc(w, float, count);
    if (!w) return -1;
    // A weight of 0 removes a point from all sums, so the fit needs no compacted copy of the
    // points. With weights NULL, kept points get 1.
    for (size_t i = 0; i < count; i++) w[i] = mask[i] ? (weights ? weights[i] : 1.0f) : 0.0f;
    int rc = fit_similarity_weighted(src, dst, w, count, out);
    Free(w);
    return rc;
}

/* Marks the points the hypothesis carries within threshold of their
 * destination; returns the sum of their weights, their number in *n. */
static double count_inliers(const STACK_XFORM *hypothesis, const STACK_POINT *src, const STACK_POINT *dst,
                            const float *weights, size_t count, double threshold, unsigned char *mask, size_t *n)
{
    double score = 0.0;
    *n = 0;
    for (size_t i = 0; i < count; i++) {
        double x, y;
        stack_xform_apply(hypothesis, src[i].x, src[i].y, &x, &y);
        // A distance equal to the threshold still counts, and a NaN distance does not. A point of
        // weight 0 can be marked and counted in n while adding nothing to the score.
        mask[i] = hypot(x - dst[i].x, y - dst[i].y) <= threshold;
        if (mask[i]) {
            (*n)++;
            score += weights ? weights[i] : 1.0;
        }
    }
    return score;
}

// Tests every usable pair against every point, so the work grows with the cube of count: 200
// points make 19900 pairs and about 4 million distances. Returns the number of inliers, at least
// 2, or -1.
int stack_fit_similarity_robust(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t count,
                                double threshold, STACK_XFORM *out, unsigned char *inliers)
{
    if (!src || !dst || !out || count < 2 || !(threshold > 0.0)) return -1;
    unsigned char *mask = NULL, *best_mask = NULL;
    int rc = -1;
    double best_score = -1.0;
    size_t best_n = 0;
    STACK_XFORM fit;
    q_calloc(mask, unsigned char, count);
    if (!mask) goto done;
    q_calloc(best_mask, unsigned char, count);
    if (!best_mask) goto done;

    for (size_t i = 0; i < count; i++) {
        for (size_t j = i + 1; j < count; j++) {
            if (weights && (weights[i] <= 0.0f || weights[j] <= 0.0f)) continue;
            // Two points determine a similarity exactly, so this is the closed form of
            // fit_similarity_weighted centred on the pair's midpoints, without weights.
            const double ox = (src[i].x + src[j].x) * 0.5, oy = (src[i].y + src[j].y) * 0.5;
            const double mx = (dst[i].x + dst[j].x) * 0.5, my = (dst[i].y + dst[j].y) * 0.5;
            double D = 0.0, SA = 0.0, SB = 0.0;
            for (size_t p : {i, j}) {
                const double dx = src[p].x - ox, dy = src[p].y - oy;
                const double dX = dst[p].x - mx, dY = dst[p].y - my;
                D += dx * dx + dy * dy;
                SA += dx * dX + dy * dY;
                SB += dx * dY - dy * dX;
            }
            // Two sources at one place fix neither rotation nor scale.
            if (D <= 1e-12) continue;
            const double A = SA / D, B = SB / D;
            const STACK_XFORM h = {A, -B, B, A, mx - (A * ox - B * oy), my - (B * ox + A * oy)};
            size_t n = 0;
            const double score = count_inliers(&h, src, dst, weights, count, threshold, mask, &n);
            // Weight decides first and the number of points breaks ties. On a full tie the earlier
            // pair stays, which makes the result repeatable.
            if (score > best_score || (score == best_score && n > best_n)) {
                best_score = score;
                best_n = n;
                memcpy(best_mask, mask, count);
            }
        }
    }
    // The score is still -1 when no pair gave a hypothesis, for example when all the sources
    // coincide or fewer than two weights are positive.
    if (best_score < 0.0 || best_n <= 1) goto done;

    // A hypothesis from two points carries their noise. Fitting all its inliers and marking again
    // lets points it narrowly missed join and doubtful ones leave.
    for (int round = 0; round < 2; round++) {
        size_t n = 0;
        if (fit_masked(src, dst, weights, count, best_mask, &fit) != 0) goto done;
        count_inliers(&fit, src, dst, weights, count, threshold, mask, &n);
        // best_mask is replaced only after this test, so a round that loses its support falls back
        // on the previous set.
        if (n <= 1) break;
        memcpy(best_mask, mask, count);
        best_n = n;
    }
    // The last round may have changed the set, so the transform is fitted once more on it. The
    // inliers returned are the points this fit was made from; they are not tested against it
    // again.
    if (fit_masked(src, dst, weights, count, best_mask, &fit) != 0) goto done;
    *out = fit;
    if (inliers) memcpy(inliers, best_mask, count);
    rc = (int)best_n;
done:
    free(mask);
    free(best_mask);
    return rc;
}

// ---- the affine fit ----

int stack_fit_affine(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t count,
                     STACK_XFORM *out)
{
    // Six unknowns need three points, each giving two equations.
    if (!src || !dst || !out || count < 3) return -1;
    double W = 0.0, mx = 0.0, my = 0.0, mX = 0.0, mY = 0.0;
    for (size_t i = 0; i < count; i++) {
        const double w = weights ? weights[i] : 1.0;
        W += w;
        mx += w * src[i].x;
        my += w * src[i].y;
        mX += w * dst[i].x;
        mY += w * dst[i].y;
    }
    if (W <= 0.0) return -1;
    mx /= W;
    my /= W;
    mX /= W;
    mY /= W;
    double Sxx = 0, Syy = 0, Sxy = 0, SxX = 0, SyX = 0, SxY = 0, SyY = 0;
    for (size_t i = 0; i < count; i++) {
        const double w = weights ? weights[i] : 1.0;
        const double dx = src[i].x - mx, dy = src[i].y - my;
        const double dX = dst[i].x - mX, dY = dst[i].y - mY;
        Sxx += w * dx * dx;
        Syy += w * dy * dy;
        Sxy += w * dx * dy;
        SxX += w * dx * dX;
        SyX += w * dy * dX;
        SxY += w * dx * dY;
        SyY += w * dy * dY;
    }
    // Sources on a horizontal or vertical line have no spread along one axis.
    if (Sxx <= 0.0 || Syy <= 0.0) return -1;
    const double det = Sxx * Syy - Sxy * Sxy;
    // The determinant relative to Sxx * Syy is one minus the squared correlation of x and y, so
    // the test does not depend on the units. It catches slanted lines: (0,0), (1,1), (2,2) give
    // Sxx = Syy = Sxy = 2 and a determinant of 0.
    if (det <= 1e-9 * Sxx * Syy) return -1;
    STACK_XFORM r;
    // Cramer's rule on two 2 x 2 systems with the same matrix: a and b come from the destination
    // x, c and d from the destination y.
    r.a = (SxX * Syy - SyX * Sxy) / det;
    r.b = (SyX * Sxx - SxX * Sxy) / det;
    r.c = (SxY * Syy - SyY * Sxy) / det;
    r.d = (SyY * Sxx - SxY * Sxy) / det;
    r.tx = mX - (r.a * mx + r.b * my);
    r.ty = mY - (r.c * mx + r.d * my);
    *out = r;
    return 0;
}
