/* stack_stars: the stars of a night-sky frame and the registration they
 * give. Detection measures the sky on 64-pixel tiles (so gradients do not
 * bias it), finds local maxima of a lightly smoothed copy that stand above
 * the local sky, and measures each on the plane itself: a Gaussian-weighted
 * centroid, flux, peak, half-maximum width and roundness. Matching pairs
 * stars of two lists through similar triangles of their brightest stars,
 * then fits a transform on nearest-star pairs; map fitting goes on to a
 * polynomial map of degree 2 or 3 when the optics bend the field.
 *
 * Owns nothing beyond a call: lists handed out are the caller's. Any thread;
 * no state, the blur spreads over the parallel loop. Results are the same
 * for any thread count and any order of equal fluxes in the input, since
 * stars are ordered by flux, then y, then x. Never writes a file.
 *
 * Sections: sky grid, detection, triangles, pairing, matching, map fitting. */
#include <algorithm>
#include <cmath>

#include "q_common.h"
#include "stack/stack_combine.h"
#include "stack/stack_int.h"

#define SKY_TILE 64           /* tile side, pixels */
// A full tile has 4096 pixels, so about every fourth one is sampled.
#define SKY_SAMPLES 1024      /* samples a tile at most */
// local_maximum and the peak search read up to 2 pixels around a candidate without testing bounds,
// so this margin must not fall below 2.
#define STARS_EDGE 8          /* pixels of each edge the scan leaves out */
#define STARS_RING 16         /* farthest ring counted */
#define STARS_FIRST_CAP 1024  /* first capacity of the found stars */
// 30 stars give at most 30 * 29 * 28 / 6 = 4060 triangles. It also sizes the vote table, and star
// indices must fit the 8-bit vertex fields.
#define STARS_TRI_MAX 30      /* stars of a list triangles are built from */
// Pairing compares every star with every other, so this holds one pass to a million distances. It
// is also the size the point arrays need.
#define STARS_PAIR_MAX 1000   /* stars of a list pairing looks at */
#define STARS_RATIO_TOL 0.005 /* ratio difference of similar triangles */

// ---- sky grid ----

struct STACK_SKY {
    // Tile (i, j) lies at j * columns + i in both grids.
    uint32_t columns, rows;
    float *level; /* columns x rows medians */
    float *sigma; /* columns x rows robust noise */
};

static void sky_free(STACK_SKY *sky)
{
    // Works on a zeroed record and may be called twice: sky_measure already frees on failure and
    // stack_stars_find frees again on its way out.
    free(sky->level);
    free(sky->sigma);
    sky->level = sky->sigma = NULL;
}

static int sky_measure(const STACK_PLANE *plane, STACK_SKY *sky)
{
    const uint32_t W = plane->width, H = plane->height;
    // Rounded up so that the remainder gets its own smaller tile: 100 pixels make 2 columns, the
    // second 36 wide.
    sky->columns = (W + SKY_TILE - 1) / SKY_TILE;
    sky->rows = (H + SKY_TILE - 1) / SKY_TILE;
    const size_t tiles = (size_t)sky->columns * sky->rows;
    float *samples = NULL;
    q_calloc(sky->level, float, tiles);
    q_calloc(sky->sigma, float, tiles);
    q_calloc(samples, float, SKY_SAMPLES);
    if (!sky->level || !sky->sigma || !samples) {
        free(samples);
        sky_free(sky);
        return -1;
    }
    for (uint32_t j = 0; j < sky->rows; j++) {
        for (uint32_t i = 0; i < sky->columns; i++) {
            const size_t x0 = (size_t)i * SKY_TILE, y0 = (size_t)j * SKY_TILE;
            const size_t tw = std::min<size_t>(W, x0 + SKY_TILE) - x0;
            const size_t th = std::min<size_t>(H, y0 + SKY_TILE) - y0;
            const size_t n = tw * th;
            // The step is rounded up so the samples span the whole tile: 4096 pixels give step 4
            // and 1024 samples, while 64 x 20 = 1280 give step 2 and 640.
            const size_t step = n <= SKY_SAMPLES ? 1 : (n + SKY_SAMPLES - 1) / SKY_SAMPLES;
            size_t k = 0;
            for (size_t s = 0; s < n && k < SKY_SAMPLES; s += step)
                samples[k++] = plane->v[(y0 + s / tw) * W + x0 + s % tw];
            // A median is hardly moved by the few bright pixels of stars in the tile, which would
            // pull a mean up.
            const float level = stack_median(samples, k);
            for (size_t s = 0; s < k; s++) samples[s] = std::fabs(samples[s] - level);
            sky->level[(size_t)j * sky->columns + i] = level;
            // The samples now hold distances from the level. Their median times 1.4826 equals the
            // standard deviation for normally distributed noise, and stars barely affect it.
            sky->sigma[(size_t)j * sky->columns + i] = 1.4826f * stack_median(samples, k);
        }
    }
    free(samples);
    return 0;
}

/* The median of a grid, sorting a copy; -1 when the copy cannot be made. */
static int grid_median(const float *grid, size_t n, float *out)
{
    float *copy = NULL;
    q_calloc(copy, float, n);
    if (!copy) return -1;
    memcpy(copy, grid, n * sizeof(float));
    // The copy is sorted because the grid must keep its tile order for sky_at. For an even n the
    // upper of the two middle values is taken.
    std::sort(copy, copy + n);
    *out = copy[n / 2];
    free(copy);
    return 0;
}

/* A grid's value at a pixel, bilinear between tile centres. */
static float sky_at(uint32_t columns, uint32_t rows, const float *grid, double x, double y)
{
    // Tile centres sit at 32, 96 and so on: x = 32 gives 0, x = 64 gives 0.5, halfway between the
    // first two tiles. Clamping holds the value flat in the outer half tile instead of
    // extrapolating.
    const double gx = std::clamp(x / SKY_TILE - 0.5, 0.0, (double)columns - 1.0);
    const double gy = std::clamp(y / SKY_TILE - 0.5, 0.0, (double)rows - 1.0);
    const uint32_t i0 = (uint32_t)gx, j0 = (uint32_t)gy;
    // In the last column or row the neighbour is the tile itself, so no index leaves the grid.
    const uint32_t i1 = i0 + 1 < columns ? i0 + 1 : i0, j1 = j0 + 1 < rows ? j0 + 1 : j0;
    const double fx = gx - i0, fy = gy - j0;
    const double top = grid[(size_t)j0 * columns + i0] * (1.0 - fx) + grid[(size_t)j0 * columns + i1] * fx;
    const double bottom = grid[(size_t)j1 * columns + i0] * (1.0 - fx) + grid[(size_t)j1 * columns + i1] * fx;
    return (float)(top * (1.0 - fy) + bottom * fy);
}

// ---- detection ----

/* Whether the smoothed value at (x, y) is the first maximum of its 5 x 5
 * window in reading order. */
static bool local_maximum(const STACK_PLANE *s, uint32_t x, uint32_t y)
{
    const float v = s->v[(size_t)y * s->width + x];
    for (int dy = -2; dy <= 2; dy++) {
        const float *row = s->v + (size_t)(y + dy) * s->width;
        for (int dx = -2; dx <= 2; dx++) {
            const float w = row[x + dx];
            if (w > v) return false;
            // Of equal values only the first in reading order passes, so two equal neighbours at x
            // = 10 and 11 yield one candidate, at 10. The caller must keep (x, y) at least 2
            // pixels from each edge.
            if (w == v && (dy < 0 || (dy == 0 && dx < 0))) return false;
        }
    }
    return true;
}

/* Measures the candidate at (x, y) on the plane; false when it is not a
 * star worth keeping. */
static bool measure_star(const STACK_PLANE *p, const STACK_SKY *sky, uint32_t x, uint32_t y, STACK_STAR *out)
{
    const long W = p->width, H = p->height;
    // The local sky is taken once, at the candidate, and treated as constant over the star's small
    // window.
    const float bg = sky_at(sky->columns, sky->rows, sky->level, x, y);
    auto val = [&](long px, long py) { return p->v[(size_t)py * W + px] - bg; };

    // The candidate comes from the smoothed copy, so the brightest pixel of the plane itself may
    // lie one pixel beside it.
    float peak = 0.0f;
    for (long dy = -1; dy <= 1; dy++)
        for (long dx = -1; dx <= 1; dx++) peak = std::max(peak, val((long)x + dx, (long)y + dy));
    if (peak <= 0.0f) return false;
    const float half = peak / 2.0f;

    // Counts the pixels at or above half the peak by rounded distance from the candidate: (1, 1)
    // at 1.41 falls in ring 1, (2, 1) at 2.24 in ring 2.
    size_t count[STARS_RING + 1] = {0};
    for (long dy = -STARS_RING; dy <= STARS_RING; dy++) {
        const long py = (long)y + dy;
        // The rings reach 16 pixels out but the scan margin is only 8, so the part outside the
        // plane has to be skipped.
        if (py < 0 || py >= H) continue;
        for (long dx = -STARS_RING; dx <= STARS_RING; dx++) {
            const long px = (long)x + dx;
            if (px < 0 || px >= W) continue;
            const long ring = (long)std::floor(std::sqrt((double)(dx * dx + dy * dy)) + 0.5);
            if (ring <= STARS_RING && val(px, py) >= half) count[ring]++;
        }
    }
    int r = 0;
    // The first ring without a bright pixel bounds the star, so a neighbour beyond the gap is not
    // counted. Without a gap up to ring 15 the object is too large, and r stays 0.
    for (int k = 1; k <= 15; k++)
        if (count[k] == 0) {
            r = k;
            break;
        }
    if (r == 0) return false;
    size_t area = 0;
    for (int k = 0; k < r; k++) area += count[k];
    // A single bright pixel, as a hot pixel leaves, is no star.
    if (area < 2) return false;
    // The diameter of a circle of the same area stands in for the half-maximum width: an area of
    // 12 gives d = 3.91 and m = 6 + 2 = 8. The limit of 15 on m lets areas up to 58 pass.
    const double d = 2.0 * std::sqrt((double)area / M_PI);
    const long m = (long)std::ceil(1.5 * d) + 2;
    if (m > 15) return false;
    // A Gaussian's full width at half maximum is 2.3548 times its sigma, so the weight gets the
    // width of the star itself.
    const double s2 = (d / 2.3548) * (d / 2.3548);
    auto inside = [&](long ix, long iy) { return ix >= m && iy >= m && ix + m < W && iy + m < H; };

    double cx = x, cy = y;
    for (int round = 0; round < 20; round++) {
        const long ix = std::lround(cx), iy = std::lround(cy);
        // The window moves with the centre, and val does not test bounds, so the window is checked
        // again in each round.
        if (!inside(ix, iy)) return false;
        double T = 0.0, Tx = 0.0, Ty = 0.0;
        for (long py = iy - m; py <= iy + m; py++) {
            for (long px = ix - m; px <= ix + m; px++) {
                const double ex = px - cx, ey = py - cy, dist2 = ex * ex + ey * ey;
                if (dist2 > (double)(m * m)) continue;
                const double w = std::exp(-dist2 / (2.0 * s2)) * val(px, py);
                T += w;
                Tx += ex * w;
                Ty += ey * w;
            }
        }
        if (T <= 0.0) return false;
        // The weighted mean moves only about half the way to the centre, because the product of
        // star and equally wide weight is itself a narrower Gaussian. With the star 0.4 off, the
        // mean shows 0.2, and doubling makes up for it.
        cx += 2.0 * Tx / T;
        // A centre that has wandered more than d + 2 pixels from the candidate has been drawn to
        // something else, such as a brighter neighbour.
        if (std::fabs(cx - x) > d + 2.0) return false;
        cy += 2.0 * Ty / T;
        if (std::fabs(cy - y) > d + 2.0) return false;
        if (std::fabs(Tx / T) + std::fabs(Ty / T) < 1e-4) break;
    }

    // The last step may have moved the centre after its check, so the window is tested once more
    // before the final sums.
    const long ix = std::lround(cx), iy = std::lround(cy);
    if (!inside(ix, iy)) return false;
    double flux = 0.0, Wsum = 0.0, Mxx = 0.0, Myy = 0.0, Mxy = 0.0;
    size_t n = 0;
    for (long dy = -m; dy <= m; dy++) {
        for (long dx = -m; dx <= m; dx++) {
            if (dx * dx + dy * dy > m * m) continue;
            const double v = val(ix + dx, iy + dy);
            // Flux sums the whole disc, values below the sky included, so that noise averages out
            // instead of adding up.
            flux += v;
            const double ex = ix + dx - cx, ey = iy + dy - cy;
            // Shape comes only from pixels above half maximum within the first gap, which keeps
            // faint noise and neighbours out of the moments.
            if (v >= half && ex * ex + ey * ey <= (double)(r * r)) {
                n++;
                Wsum += v;
                Mxx += v * ex * ex;
                Myy += v * ey * ey;
                Mxy += v * ex * ey;
            }
        }
    }
    if (n < 2 || Wsum <= 0.0) return false;
    const double xx = Mxx / Wsum, yy = Myy / Wsum, xy = Mxy / Wsum;
    const double a = xx + yy;
    // Half the trace plus or minus the root are the eigenvalues of the second moments, the squared
    // spreads along the star's axes. With xx = 4, yy = 1, xy = 0 they are 4 and 1, so roundness is
    // 0.5. Rounding can push the discriminant just below zero, hence the test.
    const double disc = a * a / 4.0 - (xx * yy - xy * xy);
    const double q = disc > 0.0 ? std::sqrt(disc) : 0.0;
    const double l1 = a / 2.0 + q, l2 = a / 2.0 - q;
    out->x = cx;
    out->y = cy;
    out->flux = (float)flux;
    out->peak = peak;
    out->fwhm = (float)(2.0 * std::sqrt((double)n / M_PI));
    // Pixels all in one line have no spread across it, which gives 0 and fails the roundness limit
    // below.
    out->roundness = l1 <= 0.0 || l2 <= 0.0 ? 0.0f : (float)std::sqrt(l2 / l1);
    return out->roundness >= 0.3f && out->fwhm <= 25.0f && out->flux > 0.0f;
}

/* Brightest first; equal fluxes by row, then column, so the order never
 * depends on how the stars were found. */
static bool star_before(const STACK_STAR &p, const STACK_STAR &q)
{
    if (p.flux != q.flux) return p.flux > q.flux;
    if (p.y != q.y) return p.y < q.y;
    return p.x < q.x;
}

STACK_STAR_LIST *stack_stars_free(STACK_STAR_LIST *list)
{
    if (!list) return NULL;
    // Frees the stars but not the record, which stays the caller's; it is then cleared, so freeing
    // it again does no harm.
    free(list->star);
    *list = STACK_STAR_LIST{};
    return list;
}

int stack_stars_find(const STACK_PLANE *plane, float sigma, size_t max_stars, STACK_STAR_LIST *out)
{
    q_check(out, return -1);
    *out = STACK_STAR_LIST{};
    // With 8 pixels left out on each side, 17 is the smallest side that still leaves one pixel to
    // scan.
    if (!plane || !plane->v || plane->width < 17 || plane->height < 17) return -1;
    // NaN is tested by itself because its comparisons are all false; NaN and low values become 3,
    // and high ones are held at 20.
    const float k = std::isnan(sigma) || sigma < 3.0f ? 3.0f : std::min(sigma, 20.0f);

    int rc = -1;
    STACK_SKY P = {}, B = {};
    STACK_STAR *found = NULL;
    size_t cap = 0, kept = 0;
    // The scan uses the same x and y for both planes, so the working copy must have the size of
    // the original.
    STACK_PLANE *smooth = stack_plane_reduce(plane, 1);
    if (!smooth || stack_plane_blur(smooth, 1) != 0) goto done;
    // Two grids are needed because smoothing lowers the noise: B sets the detection threshold on
    // the smoothed copy, P gives the sky for measuring on the plane itself.
    if (sky_measure(plane, &P) != 0 || sky_measure(smooth, &B) != 0) goto done;
    {
        const size_t tiles = (size_t)P.columns * P.rows;
        float noise_b = 0.0f;
        if (grid_median(P.sigma, tiles, &out->noise) != 0 || grid_median(B.sigma, tiles, &noise_b) != 0 ||
            grid_median(P.level, tiles, &out->level) != 0)
            goto done;
        // Interpolation between tiles cannot go below the lowest tile, so a pixel under this floor
        // plus t would fail the local test too. That spares most sky pixels the interpolation.
        const float floor_b = *std::min_element(B.level, B.level + tiles);
        // A perfectly flat sky has no noise, and a zero threshold would let every pixel through; a
        // tiny one is used instead, 5e-6 for k = 5.
        const float t = noise_b > 0.0f ? k * noise_b : k * 1e-6f;

        for (uint32_t y = STARS_EDGE; y + STARS_EDGE < plane->height; y++) {
            const float *row = smooth->v + (size_t)y * smooth->width;
            for (uint32_t x = STARS_EDGE; x + STARS_EDGE < plane->width; x++) {
                const float v = row[x];
                // Written as a negated comparison so that NaN pixels are skipped as well.
                if (!(v >= floor_b + t)) continue;
                if (!(v - sky_at(B.columns, B.rows, B.level, x, y) >= t)) continue;
                if (!local_maximum(smooth, x, y)) continue;
                STACK_STAR star;
                if (!measure_star(plane, &P, x, y, &star)) continue;
                if (kept == cap) {
                    const size_t grown = cap ? cap * 2 : STARS_FIRST_CAP;
                    int ok = 0;
                    q_realloc_ok(found, STACK_STAR, grown, ok);
                    if (!ok) goto done;
                    cap = grown;
                }
                found[kept++] = star;
            }
        }
    }
    {
        // Brightest first matters for the next step: each star is compared only with brighter ones
        // already accepted, so the brighter of two close stars stays.
        std::sort(found, found + kept, star_before);
        size_t accepted = 0;
        for (size_t i = 0; i < kept; i++) {
            if (max_stars && accepted >= max_stars) break;
            bool crowded = false;
            for (size_t j = 0; j < accepted && !crowded; j++) {
                // The spacing is the accepted star's width but at least 2 pixels: next to a star
                // of width 3.5, one 3 pixels away is dropped and one 4 away stays.
                const double rho = found[j].fwhm > 2.0f ? found[j].fwhm : 2.0;
                const double dx = found[i].x - found[j].x, dy = found[i].y - found[j].y;
                crowded = dx * dx + dy * dy < rho * rho;
            }
            // Compacts in place; accepted never passes i, so no star is overwritten before it is
            // looked at.
            if (!crowded) found[accepted++] = found[i];
        }
        out->star = found;
        out->count = accepted;
        // The list now owns the array, and clearing the pointer keeps the shared exit from freeing
        // it.
        found = NULL;
        if (accepted) {
            float *widths = NULL;
            q_calloc(widths, float, accepted);
            // Running out of memory here does not fail the call; the typical width just stays 0.
            if (widths) {
                for (size_t i = 0; i < accepted; i++) widths[i] = out->star[i].fwhm;
                std::sort(widths, widths + accepted);
                out->fwhm = widths[accepted / 2];
                free(widths);
            }
        }
        rc = 0;
    }
done:
    free(found);
    sky_free(&P);
    sky_free(&B);
    stack_plane_free(&smooth);
    // Noise and level may already be filled in, so a failed call empties the whole record.
    if (rc != 0) stack_stars_free(out);
    return rc;
}

// ---- triangles ----

STARS_TRIANGLE *stars_make_triangles(const STACK_STAR *stars, size_t n, size_t *count)
{
    *count = 0;
    if (!stars || n < 3) return NULL;
    n = std::min<size_t>(n, STARS_TRI_MAX);
    STARS_TRIANGLE *tri = NULL;
    q_calloc(tri, STARS_TRIANGLE, n * (n - 1) * (n - 2) / 6);
    if (!tri) return NULL;
    size_t kept = 0;
    for (size_t i = 0; i < n; i++) {
        for (size_t j = i + 1; j < n; j++) {
            for (size_t k = j + 1; k < n; k++) {
                const size_t v[3] = {i, j, k};
                /* side[q]: the side opposite vertex v[q] */
                double side[3] = {std::hypot(stars[j].x - stars[k].x, stars[j].y - stars[k].y),
                                  std::hypot(stars[i].x - stars[k].x, stars[i].y - stars[k].y),
                                  std::hypot(stars[i].x - stars[j].x, stars[i].y - stars[j].y)};
                int order[3] = {0, 1, 2};
                // Corners are ordered by the length of the side opposite them, longest first, so
                // corners in the same place of two similar triangles correspond.
                std::sort(order, order + 3, [&](int p, int q) {
                    if (side[p] != side[q]) return side[p] > side[q];
                    return p < q;
                });
                const double longest = side[order[0]];
                if (longest <= 0.0) continue;
                // Ratios to the longest side do not change with shift, rotation or scale: sides
                // 10, 8 and 5 give 0.8 and 0.5.
                const float rm = (float)(side[order[1]] / longest), rs = (float)(side[order[2]] / longest);
                // Drops slim triangles and those with two nearly equal sides, where a small
                // centroid error could swap the corner order: sides 10, 9.9 and 5 leave 1 - 0.99 =
                // 0.01 and are skipped.
                if (rs < 0.1f || 1.0f - rm < 0.02f || rm - rs < 0.02f) continue;
                STARS_TRIANGLE *t = &tri[kept++];
                t->ratio_mid = rm;
                t->ratio_short = rs;
                for (int q = 0; q < 3; q++) t->vertex[q] = (uint8_t)v[order[q]];
                const STACK_STAR &p0 = stars[t->vertex[0]], &p1 = stars[t->vertex[1]], &p2 = stars[t->vertex[2]];
                // The sign tells which way round the corners run, which separates a triangle from
                // its mirror image with the same ratios.
                const double cross = (p1.x - p0.x) * (p2.y - p0.y) - (p1.y - p0.y) * (p2.x - p0.x);
                t->orientation = cross >= 0.0 ? 1 : -1;
            }
        }
    }
    if (!kept) {
        free(tri);
        return NULL;
    }
    // The matcher's sliding window needs this order; the stable sort keeps equal ratios in the
    // order they were built.
    std::stable_sort(tri, tri + kept,
                     [](const STARS_TRIANGLE &p, const STARS_TRIANGLE &q) { return p.ratio_mid < q.ratio_mid; });
    *count = kept;
    return tri;
}

// ---- pairing ----

/* Pairs each star of b with the nearest star of a (carried by through)
 * within radius, the later of equally near claimants winning; pairs in
 * b's order. 0, or -1 out of memory. */
template <typename F>
static int pair_stars(const STACK_STAR_LIST *a, const STACK_STAR_LIST *b, F through, double radius,
                      STACK_POINT *pa, STACK_POINT *pb, size_t *count)
{
    *count = 0;
    // Only the leading stars are used, which are the brightest in lists as stack_stars_find orders
    // them. pa and pb must have room for STARS_PAIR_MAX points.
    const size_t na = std::min<size_t>(a->count, STARS_PAIR_MAX), nb = std::min<size_t>(b->count, STARS_PAIR_MAX);
    if (nb == 0) return 0;
    int *owner = NULL;
    double *owner_d = NULL;
    q_calloc(owner, int, nb);
    q_calloc(owner_d, double, nb);
    if (!owner || !owner_d) {
        free(owner);
        free(owner_d);
        return -1;
    }
    const double r2 = radius * radius;
    for (size_t j = 0; j < nb; j++) {
        owner[j] = -1;
        owner_d[j] = r2;
    }
    for (size_t i = 0; i < na; i++) {
        double fx, fy;
        // Distances are measured after carrying the star into b's frame, so radius is in pixels of
        // b.
        through(a->star[i].x, a->star[i].y, &fx, &fy);
        size_t best = nb;
        double best_d = r2;
        for (size_t j = 0; j < nb; j++) {
            const double dx = b->star[j].x - fx, dy = b->star[j].y - fy, d2 = dx * dx + dy * dy;
            if (d2 < best_d) {
                best_d = d2;
                best = j;
            }
        }
        // Each star of b keeps its nearest claimant: after one at 0.5 pixels, another at 0.3 takes
        // over. The loser is not offered its second choice and stays unpaired.
        if (best < nb && best_d <= owner_d[best]) {
            owner[best] = (int)i;
            owner_d[best] = best_d;
        }
    }
    size_t n = 0;
    for (size_t j = 0; j < nb; j++) {
        if (owner[j] < 0) continue;
        pa[n] = STACK_POINT{a->star[owner[j]].x, a->star[owner[j]].y};
        pb[n] = STACK_POINT{b->star[j].x, b->star[j].y};
        n++;
    }
    *count = n;
    free(owner);
    free(owner_d);
    return 0;
}

/* Pairs through x and fits an affine transform on at least 6 pairs. */
static int refine(const STACK_STAR_LIST *a, const STACK_STAR_LIST *b, const STACK_XFORM *x, double radius,
                  STACK_POINT *pa, STACK_POINT *pb, STACK_XFORM *out, size_t *count)
{
    size_t n = 0;
    auto through = [x](double px, double py, double *fx, double *fy) { stack_xform_apply(x, px, py, fx, fy); };
    // An affine transform has six unknowns, which three pairs settle; asking for six leaves room
    // for errors to average out. The pairs found here overwrite pa and pb.
    if (pair_stars(a, b, through, radius, pa, pb, &n) != 0 || n < 6) return -1;
    if (stack_fit_affine(pa, pb, NULL, n, out) != 0) return -1;
    *count = n;
    return 0;
}

/* The root-mean-square distance between m(pa[i]) and pb[i]. */
static double map_rms(const STACK_MAP *m, const STACK_POINT *pa, const STACK_POINT *pb, size_t n)
{
    if (!n) return 0.0;
    double sum = 0.0;
    for (size_t i = 0; i < n; i++) {
        double fx, fy;
        stack_map_apply(m, pa[i].x, pa[i].y, &fx, &fy);
        sum += (fx - pb[i].x) * (fx - pb[i].x) + (fy - pb[i].y) * (fy - pb[i].y);
    }
    return std::sqrt(sum / (double)n);
}

// ---- matching ----

int stack_stars_match(const STACK_STAR_LIST *a, const STACK_STAR_LIST *b, double radius, STACK_XFORM *out,
                      size_t *pairs_out)
{
    // The negated comparison also turns away a NaN radius.
    if (!a || !b || !out || !(radius > 0.0)) return -1;
    if (a->count < 3 || b->count < 3 || !a->star || !b->star) return -1;
    int rc = -1;
    // Everything the exit code frees is declared before the first goto, since C++ forbids jumping
    // over an initialisation; that is also why later locals sit in blocks of their own.
    size_t ta_n = 0, tb_n = 0, pairs = 0, n1 = 0, n2 = 0;
    uint32_t *votes = NULL;
    STACK_POINT *pa = NULL, *pb = NULL;
    STACK_XFORM sim, t1, t2;
    STARS_TRIANGLE *ta = stars_make_triangles(a->star, std::min<size_t>(a->count, STARS_TRI_MAX), &ta_n);
    STARS_TRIANGLE *tb = stars_make_triangles(b->star, std::min<size_t>(b->count, STARS_TRI_MAX), &tb_n);
    if (!ta || !tb) goto done;
    q_calloc(votes, uint32_t, STARS_TRI_MAX * STARS_TRI_MAX);
    q_calloc(pa, STACK_POINT, STARS_PAIR_MAX);
    q_calloc(pb, STACK_POINT, STARS_PAIR_MAX);
    if (!votes || !pa || !pb) goto done;
    {
        // Both lists rise in ratio_mid, so the window's start only moves forward. A triangle at
        // 0.800 is compared with those from 0.795 to 0.805.
        size_t start = 0;
        for (size_t i = 0; i < ta_n; i++) {
            const STARS_TRIANGLE &p = ta[i];
            while (start < tb_n && tb[start].ratio_mid < p.ratio_mid - STARS_RATIO_TOL) start++;
            for (size_t j = start; j < tb_n && tb[j].ratio_mid <= p.ratio_mid + STARS_RATIO_TOL; j++) {
                const STARS_TRIANGLE &q = tb[j];
                if (std::fabs(q.ratio_short - p.ratio_short) > STARS_RATIO_TOL) continue;
                if (q.orientation != p.orientation) continue;
                // Each pair of similar triangles votes for its three corner pairs. True pairs
                // collect votes from many triangles, while chance similarities scatter over the
                // table.
                for (int r = 0; r < 3; r++) votes[p.vertex[r] * STARS_TRI_MAX + q.vertex[r]]++;
            }
        }
        for (size_t row = 0; row < STARS_TRI_MAX; row++) {
            size_t best = 0;
            uint32_t m = 0;
            for (size_t col = 0; col < STARS_TRI_MAX; col++)
                if (votes[row * STARS_TRI_MAX + col] > m) {
                    m = votes[row * STARS_TRI_MAX + col];
                    best = col;
                }
            if (m < 3) continue;
            bool alone = true;
            // A pair counts only if no other star of a has as many votes for the same star of b;
            // with 7 votes each, neither is used. Rows beyond a short list have no votes and were
            // skipped already.
            for (size_t other = 0; other < STARS_TRI_MAX && alone; other++)
                if (other != row && votes[other * STARS_TRI_MAX + best] >= m) alone = false;
            if (!alone) continue;
            pa[pairs] = STACK_POINT{a->star[row].x, a->star[row].y};
            pb[pairs] = STACK_POINT{b->star[best].x, b->star[best].y};
            pairs++;
        }
    }
    if (pairs < 3) {
        q_log(LOG_DEBUG, "stars: %zu candidate pairs from %zu and %zu triangles", pairs, ta_n, tb_n);
        goto done;
    }
    // Some voted pairs can still be wrong, so the first fit is a robust one with few unknowns;
    // fewer than 3 agreeing pairs end the match.
    if (stack_fit_similarity_robust(pa, pb, NULL, pairs, radius, &sim, NULL) < 3) goto done;
    if (refine(a, b, &sim, radius, pa, pb, &t1, &n1) != 0) goto done;
    // The second round pairs again through the first affine fit, which can reach stars the
    // similarity left outside the radius. The caller's out is written only after both rounds
    // succeed.
    if (refine(a, b, &t1, radius, pa, pb, &t2, &n2) != 0) goto done;
    *out = t2;
    if (pairs_out) *pairs_out = n2;
    rc = 0;
done:
    free(ta);
    free(tb);
    free(votes);
    free(pa);
    free(pb);
    return rc;
}

// ---- map fitting ----

static int map_terms(int degree)
{
    // The number of coefficients a coordinate takes: 6 for degree 2 and 10 for degree 3, so
    // stars_degree_enough asks for 30 and 50 pairs.
    return (degree + 1) * (degree + 2) / 2;
}

int stars_degree_enough(size_t pairs, int degree)
{
    return pairs >= (size_t)(5 * map_terms(degree));
}

int stars_pick_degree(double rms1, const double rms[4], int tried)
{
    double best = rms1;
    for (int d = 2; d <= tried && d <= 3; d++) best = std::min(best, rms[d]);
    // A curved map must cut the error by more than a fifth, or the simple one stays. With 1.0 for
    // degree 1, 0.6 for degree 2 and 0.56 for degree 3, degree 2 wins because 0.6 is within 1.1 *
    // 0.56; at 0.5 for degree 3 it would not be.
    if (tried < 2 || best >= 0.8 * rms1) return 1;
    return rms[2] <= 1.1 * best ? 2 : 3;
}

int stack_stars_match_map(const STACK_STAR_LIST *a, const STACK_STAR_LIST *b, double radius, int max_degree,
                          uint32_t width, uint32_t height, STACK_MAP *out, STACK_XFORM *xform_out,
                          size_t *pairs_out, double *rms_out)
{
    if (!a || !b || !out) return -1;
    STACK_XFORM T;
    if (stack_stars_match(a, b, radius, &T, NULL) != 0) return -1;
    if (max_degree > 3) max_degree = 3;
    int rc = -1;
    STACK_POINT *pa = NULL, *pb = NULL;
    STACK_MAP m1, fits[4], current;
    double rms[4] = {0.0, 0.0, 0.0, 0.0}, rms_cur = 0.0;
    size_t n = 0, n_cur = 0;
    int tried = 1, g = 1;
    // The returned function keeps only the map's address, so the map must stay alive while pairing
    // runs.
    auto through = [](const STACK_MAP *m) {
        return [m](double px, double py, double *fx, double *fy) { stack_map_apply(m, px, py, fx, fy); };
    };
    stack_map_from_xform(&T, width, height, &m1);
    q_calloc(pa, STACK_POINT, STARS_PAIR_MAX);
    q_calloc(pb, STACK_POINT, STARS_PAIR_MAX);
    if (!pa || !pb) goto done;
    if (pair_stars(a, b, through(&m1), radius, pa, pb, &n) != 0 || n < 6) goto done;
    // All degrees are judged on this same set of pairs, which makes their errors comparable.
    rms[1] = map_rms(&m1, pa, pb, n);
    current = m1;
    rms_cur = rms[1];
    n_cur = n;
    for (int d = 2; d <= max_degree; d++) {
        // Stops at the first degree that cannot be fitted, so every fit from 2 to tried is filled
        // in and the degree picked below always has one.
        if (!stars_degree_enough(n, d) || stack_map_fit(pa, pb, n, d, width, height, &fits[d]) != 0) break;
        rms[d] = map_rms(&fits[d], pa, pb, n);
        q_log(LOG_DEBUG, "stars: degree %d leaves %.3f px over %zu pairs", d, rms[d], n);
        tried = d;
    }
    g = stars_pick_degree(rms[1], rms, tried);
    if (g > 1) {
        current = fits[g];
        rms_cur = rms[g];
        // The better map can bring more stars within the radius, above all far from the centre, so
        // pairing and fitting are repeated twice.
        for (int round = 0; round < 2; round++) {
            size_t m = 0;
            if (pair_stars(a, b, through(&current), radius, pa, pb, &m) != 0) break;
            // With too few pairs for a new fit the current map stays, and count and error are
            // reported for the pairs it finds now.
            if (!stars_degree_enough(m, g)) {
                n_cur = m;
                if (m) rms_cur = map_rms(&current, pa, pb, m);
                break;
            }
            STACK_MAP refit;
            if (stack_map_fit(pa, pb, m, g, width, height, &refit) != 0) {
                n_cur = m;
                rms_cur = map_rms(&current, pa, pb, m);
                break;
            }
            current = refit;
            n_cur = m;
            rms_cur = map_rms(&current, pa, pb, m);
        }
    }
    *out = current;
    // The affine transform is handed out even when a polynomial map was chosen, while the pair
    // count and error describe the map.
    if (xform_out) *xform_out = T;
    if (pairs_out) *pairs_out = n_cur;
    if (rms_out) *rms_out = rms_cur;
    rc = 0;
done:
    free(pa);
    free(pb);
    return rc;
}
