/* stack_register: how far a frame has moved against the reference. Luma
 * pyramids (a plane and its halvings) and a normalised cross-correlation
 * search over a window: exhaustive over a square of shifts at the coarsest
 * usable level, 5 x 5 around the doubled best at every finer level, and a
 * parabolic sub-pixel step at full size. A level's search large enough to
 * pay for the device goes to the acceleration dispatcher first when OpenCL
 * is the backend in use; the processor search, the reference, runs
 * whenever it declines.
 *
 * The search runs on the calling thread, reads its pyramids only and keeps
 * nothing between calls: any number of threads may search at once (lucky
 * imaging does, from its parallel loop). A pyramid is built over the
 * parallel loop by the plane reduction and owned by its caller. */
#include <algorithm>
#include <cmath>

#include "accel/accel.h"
#include "q_common.h"
#include "stack/stack.h"
#include "stack/stack_int.h"

/* Window-pixel products of one level's search from which the device is
 * asked: (2 R + 1)^2 w h above this. */
#define DEVICE_PRODUCTS 1048575.0
#define LAST_LEVEL_SIDE 15 /* a level with a side of this or less is the last */

std::atomic<uint64_t> stack_register_device_searches{0};

// ---- pyramids ----

STACK_PYRAMID *stack_pyramid_new(const STACK_PLANE *plane, unsigned levels)
{
    q_check(plane, return NULL);
    if (levels == 0 || levels > STACK_PYRAMID_LEVELS) return NULL;
    STACK_PYRAMID *pyr = NULL;
    q_calloc(pyr, STACK_PYRAMID, 1);
    if (!pyr) return NULL;
    for (unsigned k = 0; k < levels; k++) {
        pyr->level[k] = stack_plane_reduce(k == 0 ? plane : pyr->level[k - 1], k == 0 ? 1 : 2);
        if (!pyr->level[k]) {
            stack_pyramid_free(&pyr);
            return NULL;
        }
        pyr->levels = k + 1;
        if (pyr->level[k]->width <= LAST_LEVEL_SIDE || pyr->level[k]->height <= LAST_LEVEL_SIDE) break;
    }
    return pyr;
}

void stack_pyramid_free(STACK_PYRAMID **pyr)
{
    if (!pyr || !*pyr) return;
    for (unsigned k = 0; k < STACK_PYRAMID_LEVELS; k++)
        if ((*pyr)->level[k]) stack_plane_free(&(*pyr)->level[k]);
    Free(*pyr);
}

// ---- correlation ----

/* The normalised cross-correlation of the reference's window (x, y, w, h),
 * which lies inside it, with the frame's window moved by (dx, dy), read
 * with clamped coordinates. 0 when either window is flat. */
static double ncc(const STACK_PLANE *ref, const STACK_PLANE *frame, int x, int y, int w, int h, int dx, int dy)
{
    double sr = 0.0, sf = 0.0, srr = 0.0, sff = 0.0, srf = 0.0;
    const long fw = frame->width, fh = frame->height;
    const long fx0 = (long)x + dx;
    const bool inside = fx0 >= 0 && fx0 + w <= fw;
    for (int j = 0; j < h; j++) {
        const float *r = ref->v + (size_t)(y + j) * ref->width + x;
        const long fy = std::clamp((long)y + dy + j, 0L, fh - 1);
        const float *frow = frame->v + (size_t)fy * fw;
        for (int i = 0; i < w; i++) {
            const double a = r[i];
            const double b = inside ? frow[fx0 + i] : frow[std::clamp(fx0 + i, 0L, fw - 1)];
            sr += a;
            sf += b;
            srr += a * a;
            sff += b * b;
            srf += a * b;
        }
    }
    const double n = (double)w * h;
    const double vr = srr - sr * sr / n, vf = sff - sf * sf / n;
    if (vr <= 1e-12 * (srr + 1e-30) || vf <= 1e-12 * (sff + 1e-30)) return 0.0;
    return (srf - sr * sf / n) / sqrt(vr * vf);
}

/* One level's search on the device: 1 with the first best in (*bx, *by)
 * and its score in *best, 0 when the device declined or a buffer could not
 * be made (the caller then searches on the processor). */
static int search_on_device(const STACK_PLANE *ref, const STACK_PLANE *frame, int x, int y, int w, int h, int cx,
                            int cy, int R, int *bx, int *by, double *best)
{
    const int side = 2 * R + 1, ww = w + 2 * R, wh = h + 2 * R;
    float *patch = NULL, *window = NULL;
    double *scores = NULL;
    int done = 0;
    patch = (float *)malloc((size_t)w * h * sizeof(float));
    window = (float *)malloc((size_t)ww * wh * sizeof(float));
    scores = (double *)malloc((size_t)side * side * sizeof(double));
    if (!patch || !window || !scores) goto out;
    for (int j = 0; j < h; j++) memcpy(patch + (size_t)j * w, ref->v + (size_t)(y + j) * ref->width + x, w * sizeof(float));
    for (int j = 0; j < wh; j++) {
        const long fy = std::clamp((long)y + cy - R + j, 0L, (long)frame->height - 1);
        for (int i = 0; i < ww; i++) {
            const long fx = std::clamp((long)x + cx - R + i, 0L, (long)frame->width - 1);
            window[(size_t)j * ww + i] = frame->v[(size_t)fy * frame->width + fx];
        }
    }
    if (accel_stack_ncc(patch, window, (uint32_t)w, (uint32_t)h, (uint32_t)R, scores) != 0) goto out;
    stack_register_device_searches.fetch_add(1, std::memory_order_relaxed);
    *best = -2.0;
    for (int k = 0; k < side * side; k++) {
        if (scores[k] > *best) {
            *best = scores[k];
            *bx = cx - R + k % side;
            *by = cy - R + k / side;
        }
    }
    done = 1;
out:
    free(patch);
    free(window);
    free(scores);
    return done;
}

/* The parabola's vertex through (-1, a), (0, s0), (1, b), within half a
 * pixel; 0 when the three do not bend down. */
static double parabola(double a, double s0, double b)
{
    const double c = a - 2.0 * s0 + b;
    if (!(c < 0.0)) return 0.0;
    return std::clamp(0.5 * (a - b) / c, -0.5, 0.5);
}

// ---- the search ----

int stack_register_shift(const STACK_PYRAMID *ref, const STACK_PYRAMID *frame, const STACK_RECT *window,
                         unsigned radius, float guess_dx, float guess_dy, float result[3])
{
    if (!ref || !frame || !window || !result || radius == 0 || ref->levels == 0 || frame->levels == 0) return -1;
    const STACK_PLANE *r0 = ref->level[0], *f0 = frame->level[0];
    if (!r0 || !f0 || r0->width != f0->width || r0->height != f0->height) return -1;
    const uint32_t x = window->x, y = window->y, w = window->w, h = window->h;
    if (w <= 7 || h <= 7 || x >= r0->width || y >= r0->height) return -1;
    if (r0->width - x < w || r0->height - y < h) return -1;

    const unsigned L = std::min(ref->levels, frame->levels);
    unsigned top = 0;
    while (top + 1 < L && (radius >> (top + 1)) >= 2 && (w >> (top + 1)) >= 8 && (h >> (top + 1)) >= 8) top++;

    int bx = 0, by = 0;
    double best = -2.0;
    for (int j = (int)top; j >= 0; j--) {
        const STACK_PLANE *rp = ref->level[j], *fp = frame->level[j];
        const int xj = (int)(x >> j), yj = (int)(y >> j);
        const int wj = (int)std::min<uint32_t>(w >> j, rp->width - (uint32_t)xj);
        const int hj = (int)std::min<uint32_t>(h >> j, rp->height - (uint32_t)yj);
        int cx, cy, R;
        if (j == (int)top) {
            const unsigned s = 1u << top;
            R = (int)((radius + s - 1) / s);
            cx = (int)lround((double)guess_dx / s);
            cy = (int)lround((double)guess_dy / s);
        } else {
            R = 2;
            cx = 2 * bx;
            cy = 2 * by;
        }
        if (wj <= 0 || hj <= 0) return -1;
        const double side = 2.0 * R + 1.0;
        if (side * side * wj * hj > DEVICE_PRODUCTS && accel_backend() == 1 &&
            search_on_device(rp, fp, xj, yj, wj, hj, cx, cy, R, &bx, &by, &best))
            continue;
        best = -2.0;
        for (int dy = cy - R; dy <= cy + R; dy++) {
            for (int dx = cx - R; dx <= cx + R; dx++) {
                const double s = ncc(rp, fp, xj, yj, wj, hj, dx, dy);
                if (s > best) {
                    best = s;
                    bx = dx;
                    by = dy;
                }
            }
        }
    }

    const int X = (int)x, Y = (int)y, Wd = (int)w, Hd = (int)h;
    const double px = parabola(ncc(r0, f0, X, Y, Wd, Hd, bx - 1, by), best, ncc(r0, f0, X, Y, Wd, Hd, bx + 1, by));
    const double py = parabola(ncc(r0, f0, X, Y, Wd, Hd, bx, by - 1), best, ncc(r0, f0, X, Y, Wd, Hd, bx, by + 1));
    result[0] = (float)(bx + px);
    result[1] = (float)(by + py);
    result[2] = (float)best;
    return 0;
}
