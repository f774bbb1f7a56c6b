/* stack_deepsky_track: the steps of a deep-sky stack that place lights
 * beyond plain registration. Mosaics: each light is placed through any
 * light already placed that shares enough stars with it (whole star lists
 * or halves of them, for panels that overlap on one side only), so a
 * chain of panels grows outward from the reference, and the canvas
 * becomes the box of every placed light. Comets: the track of a comet is
 * found in the difference of the earliest and the latest light (a peak
 * where it was first, a pit where it was last), checked on the light
 * nearest the middle of the night, and every light gets a second map that
 * follows it.
 *
 *   mosaics             half_stars, register_mosaic, mosaic_canvas
 *   comets              warped_luma, diff_peaks, comet_centroid,
 *                       comet_track, comet_middle, find_comet
 *
 * Runs on the stack's job worker inside stack_deepsky_span; warps and
 * blurs spread rows over the parallel loop. At most three planes of the
 * canvas are held at a time; every path frees them. */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "stack/stack_combine.h"
#include "stack/stack_int.h"

#define MATCH_RADIUS 3.0     /* pixels a star pair may be apart after the fit */
#define PLACE_PAIRS 11       /* a light is placed through more pairs than this */
#define HALF_STARS 6         /* stars a half needs to be matched */
#define CANVAS_FRAMES 25.0   /* frames a mosaic's canvas may hold at most */
#define COVERED 0.999f       /* coverage a canvas pixel needs to count */
#define PEAK_SAMPLES 200000  /* differences diff_peaks samples at most */
#define COMET_SIGMAS 8.0     /* deviations the comet must stand out by */
#define COMET_MOTION 3.0     /* pixels the comet must move over the night */
#define COMET_WINDOW 9       /* half side of the centroid's window */

// ---- mosaics ----

int half_stars(const STACK_STAR_LIST *list, int half, uint32_t width, uint32_t height, STACK_STAR_LIST *out)
{
    memset(out, 0, sizeof(*out));
    q_calloc(out->star, STACK_STAR, list->count > 0 ? list->count : 1);
    if (!out->star) return -1;
    out->level = list->level;
    out->noise = list->noise;
    out->fwhm = list->fwhm;
    for (size_t i = 0; i < list->count; i++) {
        const STACK_STAR *s = &list->star[i];
        const int in = half == 0   ? s->x < width / 2.0
                       : half == 1 ? s->x >= width / 2.0
                       : half == 2 ? s->y < height / 2.0
                                   : s->y >= height / 2.0;
        if (in) out->star[out->count++] = *s;
    }
    return 0;
}

/* The best match from light m's stars to light a's: whole lists, then
 * every pair of halves with stars enough. The pairs (0 when nothing
 * matched) and the transform from m's coordinates to a's. */
static size_t best_match(const DS_FRAME *m, const DS_FRAME *a, uint32_t W, uint32_t H, STACK_XFORM *out)
{
    size_t pairs = 0, best = 0;
    STACK_XFORM t;
    if (stack_stars_match(&m->stars, &a->stars, MATCH_RADIUS, &t, &pairs) == 0) {
        best = pairs;
        *out = t;
    }
    STACK_STAR_LIST hm[4], ha[4];
    int failed = 0;
    memset(hm, 0, sizeof(hm));
    memset(ha, 0, sizeof(ha));
    for (int h = 0; h < 4; h++) {
        if (half_stars(&m->stars, h, W, H, &hm[h]) != 0) failed = 1;
        if (half_stars(&a->stars, h, W, H, &ha[h]) != 0) failed = 1;
    }
    for (int i = 0; i < 4 && !failed; i++) {
        if (hm[i].count < HALF_STARS) continue;
        for (int j = 0; j < 4; j++) {
            if (ha[j].count < HALF_STARS) continue;
            if (stack_stars_match(&hm[i], &ha[j], MATCH_RADIUS, &t, &pairs) == 0 && pairs > best) {
                best = pairs;
                *out = t;
            }
        }
    }
    for (int h = 0; h < 4; h++) {
        stack_stars_free(&hm[h]);
        stack_stars_free(&ha[h]);
    }
    return best;
}

void register_mosaic(DS_FRAME *info, size_t n, size_t ref, uint32_t W, uint32_t H)
{
    for (size_t k = 0; k < n; k++) {
        stack_xform_identity(&info[k].xform);
        stack_map_from_xform(&info[k].xform, W, H, &info[k].map);
        info[k].placed = k == ref;
    }
    for (int placed_one = 1; placed_one;) {
        placed_one = 0;
        for (size_t a = 0; a < n; a++) {
            if (info[a].placed || info[a].weight <= 0) continue;
            size_t best = 0, through = 0;
            STACK_XFORM winner;
            stack_xform_identity(&winner);
            for (size_t m = 0; m < n; m++) {
                if (!info[m].placed) continue;
                STACK_XFORM t;
                const size_t pairs = best_match(&info[m], &info[a], W, H, &t);
                if (pairs > best) {
                    best = pairs;
                    through = m;
                    winner = t;
                }
            }
            if (best <= PLACE_PAIRS) continue;
            stack_xform_compose(&winner, &info[through].xform, &info[a].xform);
            info[a].placed = 1;
            placed_one = 1;
            q_log(LOG_NOTICE, "deep-sky mosaic: frame %zu placed through frame %zu by %zu stars", a + 1, through + 1,
                  best);
        }
    }
    for (size_t a = 0; a < n; a++) {
        if (info[a].weight > 0 && !info[a].placed) {
            q_log(LOG_WARNING, "deep-sky mosaic: frame %zu left out: it shares %zu stars with no frame placed", a + 1,
                  (size_t)PLACE_PAIRS + 1);
            info[a].weight = 0;
        }
        stack_map_from_xform(&info[a].xform, W, H, &info[a].map);
    }
}

int mosaic_canvas(const DS_FRAME *info, const size_t *order, size_t c, uint32_t W, uint32_t H, uint32_t *width_out,
                  uint32_t *height_out, STACK_MAP *maps)
{
    double min_x = 0, min_y = 0, max_x = W - 1.0, max_y = H - 1.0;
    const double corners[4][2] = {{0, 0}, {W - 1.0, 0}, {0, H - 1.0}, {W - 1.0, H - 1.0}};
    for (size_t d = 0; d < c; d++) {
        STACK_XFORM inv;
        if (stack_xform_invert(&info[order[d]].xform, &inv) != 0) return STACK_ERR_SIZE;
        for (const auto &p : corners) {
            double x, y;
            stack_xform_apply(&inv, p[0], p[1], &x, &y);
            min_x = fmin(min_x, x);
            min_y = fmin(min_y, y);
            max_x = fmax(max_x, x);
            max_y = fmax(max_y, y);
        }
    }
    const double x0 = floor(min_x), y0 = floor(min_y);
    const double cw = floor(max_x) - x0 + 1, ch = floor(max_y) - y0 + 1;
    const double frames = cw * ch / ((double)W * H);
    if (!(frames <= CANVAS_FRAMES)) {
        q_log(LOG_ERR, "deep-sky mosaic: the canvas would hold %.0f frames; a match must have gone wrong", frames);
        return STACK_ERR_SIZE;
    }
    *width_out = (uint32_t)cw;
    *height_out = (uint32_t)ch;
    for (size_t d = 0; d < c; d++)
        if (stack_map_for_window(&info[order[d]].map, x0, y0, *width_out, *height_out, &maps[d]) != 0)
            return STACK_ERR_ALIGN;
    q_log(LOG_NOTICE, "deep-sky mosaic: %zu frames on a canvas of %ux%u, the reference at %ld,%ld", c, *width_out,
          *height_out, (long)-x0, (long)-y0);
    return STACK_OK;
}

// ---- comets ----

STACK_PLANE *warped_luma(STACK_SOURCE *src, const STACK_CALIB_USE *use, size_t index, const STACK_MAP *map,
                         uint32_t width, uint32_t height)
{
    PIPE_IMAGE *image = NULL, *warped = NULL;
    STACK_PLANE *coverage = NULL, *luma = NULL;
    if (develop_frame(src, index, use, &image, NULL) != STACK_OK) return NULL;
    warped = stack_warp_map(image, map, 0, width, height, &coverage);
    pipe_image_free(&image);
    if (warped) luma = stack_luma(warped);
    pipe_image_free(&warped);
    if (luma && coverage && stack_plane_blur(luma, 3) == 0) {
        const size_t n = (size_t)width * height;
        for (size_t i = 0; i < n; i++)
            if (coverage->v[i] < COVERED) luma->v[i] = NAN;
    } else {
        stack_plane_free(&luma);
    }
    stack_plane_free(&coverage);
    return luma;
}

int diff_peaks(const float *a, const float *b, size_t n, uint32_t width, double max_out[2], double min_out[2],
               double *sigma_out, double *peak_out, double *trough_out)
{
    if (n == 0 || width == 0) return -1;
    const size_t step = n <= PEAK_SAMPLES ? 1 : n / PEAK_SAMPLES;
    float *sample = NULL;
    q_calloc(sample, float, n / step + 1);
    if (!sample) return -1;
    size_t k = 0, at_max = 0, at_min = 0;
    float largest = -INFINITY, smallest = INFINITY;
    for (size_t i = 0; i < n; i++) {
        const float d = a[i] - b[i];
        if (!std::isfinite(d)) continue;
        if (d > largest) {
            largest = d;
            at_max = i;
        }
        if (d < smallest) {
            smallest = d;
            at_min = i;
        }
        if (i % step == 0) sample[k++] = d;
    }
    if (k < 16) {
        free(sample);
        return -1;
    }
    const float m = stack_median(sample, k);
    for (size_t i = 0; i < k; i++) sample[i] = fabsf(sample[i] - m);
    *sigma_out = 1.4826 * stack_median(sample, k);
    free(sample);
    max_out[0] = (double)(at_max % width);
    max_out[1] = (double)(at_max / width);
    min_out[0] = (double)(at_min % width);
    min_out[1] = (double)(at_min / width);
    *peak_out = (double)largest - m;
    *trough_out = (double)smallest - m;
    return 0;
}

void comet_centroid(const STACK_PLANE *a, const STACK_PLANE *b, double factor, uint32_t width, uint32_t height,
                    double pos[2])
{
    const long x0 = (long)pos[0], y0 = (long)pos[1];
    if (x0 < 0 || y0 < 0 || x0 >= (long)width || y0 >= (long)height) return;
    const size_t at = (size_t)y0 * width + (size_t)x0;
    const double c = ((double)a->v[at] - b->v[at]) * factor;
    double sum = 0, sx = 0, sy = 0;
    for (long y = y0 - COMET_WINDOW; y <= y0 + COMET_WINDOW; y++) {
        if (y < 0 || y >= (long)height) continue;
        for (long x = x0 - COMET_WINDOW; x <= x0 + COMET_WINDOW; x++) {
            if (x < 0 || x >= (long)width) continue;
            const size_t i = (size_t)y * width + (size_t)x;
            const double h = ((double)a->v[i] - b->v[i]) * factor - c / 2;
            if (!(h > 0) || !std::isfinite(h)) continue;
            sum += h;
            sx += h * x;
            sy += h * y;
        }
    }
    if (sum > 0) {
        pos[0] = sx / sum;
        pos[1] = sy / sum;
    }
}

int comet_track(const STACK_PLANE *E, const STACK_PLANE *L, double first[2], double last[2])
{
    const uint32_t W = E->width, H = E->height;
    double sigma = 0, peak = 0, trough = 0;
    if (diff_peaks(E->v, L->v, (size_t)W * H, W, first, last, &sigma, &peak, &trough) != 0) return STACK_ERR_MEMORY;
    if (sigma <= 0) {
        q_log(LOG_ERR, "deep-sky comet: nothing moved between the first light and the last; %.1f and %.1f deviations",
              0.0, 0.0);
        return STACK_ERR_NO_COMET;
    }
    if (peak < COMET_SIGMAS * sigma || -trough < COMET_SIGMAS * sigma) {
        q_log(LOG_ERR, "deep-sky comet: nothing moved between the first light and the last; %.1f and %.1f deviations",
              peak / sigma, -trough / sigma);
        return STACK_ERR_NO_COMET;
    }
    comet_centroid(E, L, 1.0, W, H, first);
    comet_centroid(E, L, -1.0, W, H, last);
    const double moved = hypot(last[0] - first[0], last[1] - first[1]);
    if (moved < COMET_MOTION) {
        q_log(LOG_ERR, "deep-sky comet: it moved %.1f pixels over the night; the stack on the stars holds it", moved);
        return STACK_ERR_NO_COMET;
    }
    return STACK_OK;
}

int comet_middle(const STACK_PLANE *M, const STACK_PLANE *E, const double first[2], const double motion[2],
                 double fraction)
{
    const uint32_t W = E->width, H = E->height;
    double hi[2], lo[2], sigma = 0, peak = 0, trough = 0;
    if (diff_peaks(M->v, E->v, (size_t)W * H, W, hi, lo, &sigma, &peak, &trough) != 0) return STACK_ERR_MEMORY;
    const long x = lround(first[0] + motion[0] * fraction), y = lround(first[1] + motion[1] * fraction);
    if (x < 0 || y < 0 || x >= (long)W || y >= (long)H) {
        q_log(LOG_ERR, "deep-sky comet: the track leaves the frame");
        return STACK_ERR_NO_COMET;
    }
    const size_t i = (size_t)y * W + (size_t)x;
    const double d = (double)M->v[i] - E->v[i];
    if (!std::isfinite(d) || d < COMET_SIGMAS * sigma) {
        q_log(LOG_ERR, "deep-sky comet: the light between the first and the last has nothing where the track goes");
        return STACK_ERR_NO_COMET;
    }
    return STACK_OK;
}

int find_comet(STACK_SOURCE *src, const STACK_CALIB_USE *use, const DS_FRAME *info, const size_t *order, size_t c,
               size_t ref, const STACK_MAP *maps, uint32_t W, uint32_t H, STACK_MAP *comet_maps)
{
    size_t first = 0, last = 0, middle = c;
    for (size_t d = 1; d < c; d++) {
        if (info[order[d]].time < info[order[first]].time) first = d;
        if (info[order[d]].time > info[order[last]].time) last = d;
    }
    const double t0 = info[order[first]].time, dt = info[order[last]].time - t0;
    if (dt <= 0) {
        q_log(LOG_ERR, "deep-sky comet: the lights were all taken at one time");
        return STACK_ERR_NO_COMET;
    }
    const double mean = (t0 + info[order[last]].time) / 2;
    for (size_t d = 0; d < c; d++) {
        if (d == first || d == last) continue;
        if (middle == c || fabs(info[order[d]].time - mean) < fabs(info[order[middle]].time - mean)) middle = d;
    }

    int rc = STACK_ERR_MEMORY;
    double P[2] = {0, 0}, Q[2] = {0, 0}, motion[2] = {0, 0};
    STACK_PLANE *E = warped_luma(src, use, order[first], &maps[first], W, H);
    STACK_PLANE *L = E ? warped_luma(src, use, order[last], &maps[last], W, H) : NULL;
    STACK_PLANE *M = NULL;
    if (!E || !L) goto done;
    rc = comet_track(E, L, P, Q);
    if (rc) goto done;
    motion[0] = Q[0] - P[0];
    motion[1] = Q[1] - P[1];
    stack_plane_free(&L);
    if (middle < c) {
        rc = STACK_ERR_MEMORY;
        M = warped_luma(src, use, order[middle], &maps[middle], W, H);
        if (!M) goto done;
        rc = comet_middle(M, E, P, motion, (info[order[middle]].time - t0) / dt);
        if (rc) goto done;
    }
    q_log(LOG_NOTICE, "deep-sky comet: from %.1f,%.1f to %.1f,%.1f over %.0f s", P[0], P[1], Q[0], Q[1], dt);
    for (size_t d = 0; d < c; d++) {
        const double f = (info[order[d]].time - info[ref].time) / dt;
        if (stack_map_for_window(&maps[d], motion[0] * f, motion[1] * f, W, H, &comet_maps[d]) != 0) {
            rc = STACK_ERR_ALIGN;
            goto done;
        }
    }
    rc = STACK_OK;
done:
    stack_plane_free(&E);
    stack_plane_free(&L);
    stack_plane_free(&M);
    return rc;
}
