/* stack_lucky_points: everything lucky imaging does before it stacks. It
 * grades every frame for sharpness, aligns every frame to the first as a
 * whole (matching the middle of the frame, or by the centre of a bright
 * disc), picks the sharpest aligned frame as the reference, ranks frames
 * by grade, says how many frames a keep percentage keeps and places the
 * alignment points: the squares of the reference bright and detailed
 * enough to be registered on their own. It also answers the stack
 * dialog's preview.
 *
 * Sections: grades, the disc, the analysis, ranking and keeping,
 * alignment points, the preview.
 *
 * Runs on the calling thread (a job worker); planes, measures and
 * pyramids spread their rows over the parallel loop, and every sum here is
 * taken in a fixed order on the calling thread, so results do not depend
 * on the number of threads. Only the grading may go to the OpenCL device.
 * Nothing is kept between calls. */
#include <algorithm>
#include <cmath>
#include <vector>

#include "accel/accel.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "q_common.h"
#include "stack/stack.h"
#include "stack/stack_int.h"

#define SURFACE_SCORE 0.3f   /* a whole-frame match scoring below this does not place the frame */
#define BRIGHT_BINS 4096     /* histogram of the bright level */
#define BACKGROUND_SHARE 0.1 /* a square darker than this share of the bright level is sky */
#define DETAIL_SHARE 0.02    /* a square with less than this share of the median detail is flat */

// ---- grades ----

double lucky_frame_quality(const STACK_PLANE *luma, unsigned reduce)
{
    q_check(luma && luma->v, return -1.0);
    double device = 0.0;
    if (accel_stack_measure(luma->v, luma->width, luma->height, reduce, &device) == 0) return device;
    STACK_PLANE *small = stack_plane_reduce(luma, reduce);
    if (!small) return -1.0;
    double grade = -1.0;
    if (stack_plane_blur(small, 1) == 0) grade = stack_measure(small, STACK_MEASURE_TENENGRAD, NULL, 1);
    stack_plane_free(&small);
    return grade;
}

// ---- the disc ----

int lucky_disc_centroid(const STACK_PLANE *luma, double centre[2])
{
    q_check(luma && luma->v && centre, return -1);
    STACK_PLANE *copy = stack_plane_reduce(luma, 1);
    if (!copy) return -1;
    int rc = -1;
    const size_t w = copy->width, h = copy->height, n = w * h;
    double sum = 0.0, sx = 0.0, sy = 0.0, sw = 0.0;
    float top = -INFINITY;
    if (stack_plane_blur(copy, 2) != 0) goto done;
    for (size_t i = 0; i < n; i++) {
        sum += copy->v[i];
        top = std::max(top, copy->v[i]);
    }
    {
        const double mean = sum / (double)n;
        if (!(top > mean)) goto done;
        const double threshold = (mean + top) * 0.5;
        for (size_t y = 0; y < h; y++) {
            const float *row = copy->v + y * w;
            for (size_t x = 0; x < w; x++) {
                if (!(row[x] > threshold)) continue;
                const double weight = row[x] - threshold;
                sx += (double)x * weight;
                sy += (double)y * weight;
                sw += weight;
            }
        }
    }
    if (!(sw > 0.0)) goto done;
    centre[0] = sx / sw;
    centre[1] = sy / sw;
    rc = 0;
done:
    stack_plane_free(&copy);
    return rc;
}

// ---- the analysis ----

/* Registration levels for a whole-frame match: 1 below a search of 4, else
 * the integer part of log2, at most 8. */
static unsigned surface_levels(int search)
{
    unsigned levels = 0;
    while (levels < STACK_PYRAMID_LEVELS && (search >> (levels + 1)) > 0) levels++;
    return search < 4 || levels < 1 ? 1 : levels;
}

int lucky_analyse(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, int span,
                  STACK_FRAME *frames, size_t *reference)
{
    if (!src || !frames || src->count == 0) return STACK_ERR_ARGS;
    STACK_OPTIONS o;
    if (opts)
        o = *opts;
    else
        stack_options_defaults(&o);
    stack_options_clamp(&o);
    const size_t n = src->count;
    memset(frames, 0, n * sizeof(*frames));
    stack_progress_set(progress, 0);

    const unsigned levels = surface_levels(o.search);
    STACK_PLANE *luma = NULL;
    STACK_PYRAMID *first = NULL, *pyr = NULL;
    STACK_RECT window = {0, 0, 0, 0};
    double origin[2] = {0.0, 0.0};
    int have_origin = 0;
    float centre_x = 0.0f, centre_y = 0.0f; /* the surface search's centre */
    int rc = STACK_OK;

    for (size_t i = 0; i < n; i++) {
        if (stack_stop_raised(stop)) {
            rc = STACK_ERR_STOPPED;
            goto done;
        }
        rc = stack_source_read_luma(src, i, &luma);
        if (rc) goto done;
        {
            const double grade = lucky_frame_quality(luma, (unsigned)o.reduce);
            if (grade < 0.0) {
                rc = STACK_ERR_MEMORY;
                goto done;
            }
            frames[i].weight = (float)grade;
        }
        if (o.lucky_align == 1) {
            double centre[2];
            if (lucky_disc_centroid(luma, centre) == 0) {
                if (!have_origin) {
                    origin[0] = centre[0];
                    origin[1] = centre[1];
                    have_origin = 1;
                }
                frames[i].placed = 1;
                frames[i].shift_x = (float)(centre[0] - origin[0]);
                frames[i].shift_y = (float)(centre[1] - origin[1]);
            }
        } else if (i == 0) {
            window = STACK_RECT{luma->width / 4, luma->height / 4, luma->width / 2, luma->height / 2};
            first = stack_pyramid_new(luma, levels);
            if (!first) {
                rc = STACK_ERR_MEMORY;
                goto done;
            }
            frames[0].placed = 1;
        } else {
            pyr = stack_pyramid_new(luma, levels);
            if (!pyr) {
                rc = STACK_ERR_MEMORY;
                goto done;
            }
            float found[3];
            if (stack_register_shift(first, pyr, &window, (unsigned)o.search, centre_x, centre_y, found) == 0 &&
                found[2] >= SURFACE_SCORE) {
                frames[i].placed = 1;
                frames[i].shift_x = found[0];
                frames[i].shift_y = found[1];
                centre_x = found[0];
                centre_y = found[1];
            }
            stack_pyramid_free(&pyr);
        }
        stack_plane_free(&luma);
        stack_progress_set(progress, (int)((i + 1) * (size_t)span / n));
    }

    {
        size_t best = n;
        for (size_t i = 0; i < n; i++)
            if (frames[i].placed && (best == n || frames[i].weight > frames[best].weight)) best = i;
        if (best == n) {
            rc = STACK_ERR_ALIGN;
            goto done;
        }
        const float rx = frames[best].shift_x, ry = frames[best].shift_y;
        for (size_t i = 0; i < n; i++) {
            if (!frames[i].placed) continue;
            frames[i].shift_x -= rx;
            frames[i].shift_y -= ry;
        }
        if (reference) *reference = best;
    }
    rc = STACK_OK;

done:
    if (luma) stack_plane_free(&luma);
    stack_pyramid_free(&pyr);
    stack_pyramid_free(&first);
    return rc;
}

int stack_lucky_analyse(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_FRAME *frames,
                        size_t *reference)
{
    return lucky_analyse(src, opts, stop, progress, 1000, frames, reference);
}

int stack_lucky_grade_frames(STACK_SOURCE *src, unsigned reduce, int *stop, int *progress, float *grades)
{
    if (!src || !grades || src->count == 0) return STACK_ERR_ARGS;
    if (reduce == 0) reduce = 1;
    if (reduce > 4) reduce = 4;
    const size_t n = src->count;
    for (size_t i = 0; i < n; i++) {
        if (stack_stop_raised(stop)) return STACK_ERR_STOPPED;
        STACK_PLANE *luma = NULL;
        int rc = stack_source_read_luma(src, i, &luma);
        if (rc) return rc;
        const double grade = lucky_frame_quality(luma, reduce);
        stack_plane_free(&luma);
        if (grade < 0.0) return STACK_ERR_MEMORY;
        grades[i] = (float)grade;
        stack_progress_set(progress, (int)((i + 1) * 1000 / n));
    }
    return STACK_OK;
}

// ---- ranking and keeping ----

void stack_rank(const float *quality, size_t count, size_t *order)
{
    q_check(quality && order, return);
    for (size_t i = 0; i < count; i++) order[i] = i;
    /* A grade that is not a number ranks below every grade. */
    auto key = [quality](size_t i) { return std::isnan(quality[i]) ? -INFINITY : quality[i]; };
    std::sort(order, order + count, [&key](size_t a, size_t b) {
        const float ka = key(a), kb = key(b);
        return ka != kb ? ka > kb : a < b;
    });
}

size_t stack_lucky_keep(size_t count, int percent)
{
    if (count == 0) return 0;
    percent = std::clamp(percent, 1, 100);
    size_t keep = (count * (size_t)percent + 50) / 100;
    return std::clamp<size_t>(keep, 1, count);
}

size_t stack_ap_count(unsigned width, unsigned height, unsigned point_size)
{
    const size_t s = point_size < 2 ? 1 : point_size / 2;
    return (width / s + 2) * (height / s + 2);
}

// ---- alignment points ----

/* The level above which the brightest 1 % of the plane lies. */
static float bright_percentile(const STACK_PLANE *plane)
{
    const size_t n = (size_t)plane->width * plane->height;
    float lo = plane->v[0], hi = plane->v[0];
    for (size_t i = 1; i < n; i++) {
        lo = std::min(lo, plane->v[i]);
        hi = std::max(hi, plane->v[i]);
    }
    if (!(lo < hi)) return hi;
    std::vector<size_t> bins(BRIGHT_BINS, 0);
    const float range = hi - lo;
    for (size_t i = 0; i < n; i++) {
        long bin = (long)((plane->v[i] - lo) / range * (float)(BRIGHT_BINS - 1));
        bins[(size_t)std::clamp(bin, 0L, (long)BRIGHT_BINS - 1)]++;
    }
    const size_t limit = (size_t)(0.01 * (double)n);
    size_t total = 0;
    int bin = BRIGHT_BINS - 1;
    for (; bin > 0; bin--) {
        total += bins[(size_t)bin];
        if (total > limit) break;
    }
    return (float)bin * range / (float)(BRIGHT_BINS - 1) + lo;
}

/* Positions of squares of side f at steps of f / 2 along a side of n, the
 * last against the far edge; the count written to pos (room for n / step
 * + 2). */
static size_t grid_positions(uint32_t n, uint32_t f, uint32_t *pos)
{
    const uint32_t step = f / 2;
    size_t count = 0;
    for (uint64_t p = 0; p + f <= n; p += step) pos[count++] = (uint32_t)p;
    if (count > 0 && pos[count - 1] + f < n) pos[count++] = n - f;
    return count;
}

size_t stack_ap_grid(const STACK_PLANE *luma, unsigned point_size, STACK_RECT *rects, size_t capacity)
{
    if (!luma || !luma->v || !rects || capacity == 0) return 0;
    const uint32_t f = std::clamp(point_size, 16u, 512u);
    uint32_t *xs = NULL, *ys = NULL;
    double *detail = NULL, *sorted = NULL;
    STACK_PLANE *small = NULL;
    size_t placed = 0, nx, ny, listed = 0;

    q_calloc(xs, uint32_t, luma->width / (f / 2) + 2);
    q_calloc(ys, uint32_t, luma->height / (f / 2) + 2);
    if (!xs || !ys) goto done;
    nx = grid_positions(luma->width, f, xs);
    ny = grid_positions(luma->height, f, ys);
    if (nx == 0 || ny == 0 || nx * ny > capacity) goto done;

    small = stack_plane_reduce(luma, 2);
    if (!small || stack_plane_blur(small, 1) != 0) goto done;
    q_calloc(detail, double, nx * ny);
    q_calloc(sorted, double, nx * ny);
    if (!detail || !sorted) goto done;
    {
        const float bright = bright_percentile(luma);
        const double area = (double)f * f;
        size_t k = 0;
        for (size_t r = 0; r < ny; r++)
            for (size_t c = 0; c < nx; c++, k++) {
                const uint32_t x = xs[c], y = ys[r];
                rects[k] = STACK_RECT{x, y, f, f};
                double sum = 0.0;
                for (uint32_t j = 0; j < f; j++) {
                    const float *row = luma->v + (size_t)(y + j) * luma->width + x;
                    for (uint32_t i = 0; i < f; i++) sum += row[i];
                }
                if (sum / area < BACKGROUND_SHARE * bright) {
                    detail[k] = -1.0;
                    continue;
                }
                const STACK_RECT half = {x / 2, y / 2, f / 2, f / 2};
                detail[k] = stack_measure(small, STACK_MEASURE_TENENGRAD, &half, 0);
                sorted[listed++] = detail[k];
            }
        if (listed == 0) goto done;
        std::sort(sorted, sorted + listed);
        const double median = sorted[listed / 2];
        for (k = 0; k < nx * ny; k++)
            if (detail[k] > 0.0 && detail[k] >= DETAIL_SHARE * median) rects[placed++] = rects[k];
    }

done:
    free(xs);
    free(ys);
    free(detail);
    free(sorted);
    if (small) stack_plane_free(&small);
    return placed;
}

// ---- the preview ----

int stack_lucky_preview(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, float *grades,
                        size_t *reference, STACK_PLANE **luma_out, PIPE_IMAGE **preview_out,
                        unsigned largest_side)
{
    if (luma_out) *luma_out = NULL;
    if (!preview_out) return STACK_ERR_ARGS;
    *preview_out = NULL;
    if (!src || src->count == 0 || !grades || !luma_out) return STACK_ERR_ARGS;

    STACK_FRAME *info = NULL;
    PIPE_IMAGE *image = NULL, *reduced = NULL;
    RAW_IMAGE *raw = NULL;
    EDIT_PARAMS *edit = NULL;
    size_t ref = 0;
    int rc;
    const size_t n = src->count;
    const unsigned side = largest_side < 64 ? 64 : largest_side;

    q_calloc(info, STACK_FRAME, n);
    if (!info) return STACK_ERR_MEMORY;
    rc = lucky_analyse(src, opts, stop, progress, 1000, info, &ref);
    if (rc) goto done;
    for (size_t i = 0; i < n; i++) grades[i] = info[i].placed ? info[i].weight : 0.0f;
    rc = stack_source_read_with_raw(src, ref, &image, &raw);
    if (rc) goto done;

    rc = STACK_ERR_MEMORY;
    *luma_out = stack_luma(image);
    if (!*luma_out) goto done;
    reduced = pipe_image_reduce(image, side, side);
    if (!reduced) goto done;
    if (raw) {
        q_calloc(edit, EDIT_PARAMS, 1);
        if (!edit) goto done;
        edit_params_init(edit);
        *preview_out = pipe_develop_edit(raw, reduced, edit, NULL);
        pipe_image_free(&reduced);
    } else {
        *preview_out = reduced;
        reduced = NULL;
    }
    if (!*preview_out) goto done;
    if (reference) *reference = ref;
    rc = STACK_OK;

done:
    if (rc) {
        if (*luma_out) stack_plane_free(luma_out);
        pipe_image_free(preview_out);
    }
    free(edit);
    free(info);
    pipe_image_free(&reduced);
    pipe_image_free(&image);
    raw_image_free(&raw);
    return rc;
}
