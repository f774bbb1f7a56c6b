/* st_geometry: the geometry map and the one-pass warp of the edit develop.
 *
 * Sections: preparing the map (turns, straightened box, perspective
 * homography, zoom search), the point mappings both ways, the warp.
 *
 * The forward mapping takes a position of the straightened box (pixels) to
 * the source image: centre it, rotate by the straighten angle and divide by
 * the zoom, apply the perspective homography, scale each channel radially
 * for lens distortion and lateral aberration, mirror, and undo the quarter
 * turns. The warp samples the source once per output pixel through it, so
 * any combination of the geometry settings resamples the image only once.
 *
 * No state; a prepared map is read-only. The warp spreads output rows over
 * the parallel loop (each slice writes only its own rows) and gives the
 * same bits on any number of threads. */
#include <cmath>
#include <cstring>

#include "pipe/geometry.h"
#include "pipe/pipe_optics.h"
#include "q_common.h"
#include "q_parallel.h"

#define GEOM_PI 3.1415927f
#define PERSPECTIVE_TILT 30.0f  /* degrees of tilt at a perspective value of 100 */
#define FIT_EDGE_POINTS 65      /* points tested along each box edge */
#define ZOOM_LOW 0.5f
#define ZOOM_HIGH 4.0f
#define ZOOM_STEPS 24
#define UNDISTORT_STEPS 30
#define WARP_GRAIN 16           /* output rows per slice at least */

// ---- preparing the map ----

/* The decoder's orientation code as quarter turns clockwise, and whether
 * the turned picture is then mirrored left to right: 1 mirrors, 2 is a
 * half turn mirrored (top to bottom), 4 the transpose and 7 the other
 * diagonal. */
static int orientation_turns(int flip)
{
    switch (flip) {
    case 2: return 2;
    case 3: return 2;
    case 4: return 1;
    case 5: return 3;
    case 6: return 1;
    case 7: return 3;
    default: return 0;
    }
}

static int orientation_mirror(int flip)
{
    return flip == 1 || flip == 2 || flip == 4 || flip == 7;
}

static int edit_turns(const EDIT_PARAMS *edit, int flip)
{
    return (orientation_turns(flip) + edit->rotation) & 3;
}

/* The mirrors of the turned frame. The orientation's mirror comes before
 * the edit's rotation: a quarter turn after a left-right mirror is the
 * same as the turn followed by a top-bottom mirror, a half turn leaves
 * the mirror as it is. */
static void edit_mirrors(const EDIT_PARAMS *edit, int flip, int *mirror_h, int *mirror_v)
{
    int h = edit->flip_horizontal ? 1 : 0, v = edit->flip_vertical ? 1 : 0;
    if (orientation_mirror(flip)) {
        if (edit->rotation & 1)
            v ^= 1;
        else
            h ^= 1;
    }
    *mirror_h = h;
    *mirror_v = v;
}

/* A denominator kept away from 0 with its sign (0 counts as positive). */
static inline float guard_denominator(float d)
{
    if (fabsf(d) < 1e-9f) return d < 0.0f ? -1e-9f : 1e-9f;
    return d;
}

/* The straighten box: the largest upright rectangle inside the turned
 * image rotated by the angle. */
static void prepare_box(GEOMETRY_MAP *map, float angle)
{
    if (angle == 0.0f) {
        map->box_width = map->width;
        map->box_height = map->height;
    } else {
        float s = fabsf(map->sin_a), c = fabsf(map->cos_a);
        float shorter = fminf(map->width, map->height), longer = fmaxf(map->width, map->height);
        if (longer * 2.0f * s * c >= shorter || fabsf(s - c) < 1e-6f) {
            /* the box's corners touch the long sides only */
            float x = shorter / 2.0f;
            if (map->width >= map->height) {
                map->box_width = x / s;
                map->box_height = x / c;
            } else {
                map->box_width = x / c;
                map->box_height = x / s;
            }
        } else {
            float cos2a = map->cos_a * map->cos_a - map->sin_a * map->sin_a;
            map->box_width = (c * map->width - s * map->height) / cos2a;
            map->box_height = (c * map->height - s * map->width) / cos2a;
        }
    }
    map->box_width = fminf(fmaxf(map->box_width, 1.0f), map->width);
    map->box_height = fminf(fmaxf(map->box_height, 1.0f), map->height);
}

/* Builds h and h_inv; 1 when the homography is usable. */
static int prepare_perspective(GEOMETRY_MAP *map)
{
    float v = map->edit.perspective_vertical / 100.0f * PERSPECTIVE_TILT * GEOM_PI / 180.0f;
    float k = -map->edit.perspective_horizontal / 100.0f * PERSPECTIVE_TILT * GEOM_PI / 180.0f;
    float cv = cosf(v), sv = sinf(v), ck = cosf(k), sk = sinf(k);
    float *h = map->h;
    h[0] = ck;         h[1] = -sv * sk;       h[2] = 2.0f * sk * cv;
    h[3] = 0.0f;       h[4] = cv;             h[5] = 2.0f * sv;
    h[6] = -sk / 2.0f; h[7] = -ck * sv / 2.0f; h[8] = cv * ck;

    double m[9];
    for (int i = 0; i < 9; i++) m[i] = h[i];
    double adj[9] = {
        m[4] * m[8] - m[5] * m[7], m[2] * m[7] - m[1] * m[8], m[1] * m[5] - m[2] * m[4],
        m[5] * m[6] - m[3] * m[8], m[0] * m[8] - m[2] * m[6], m[2] * m[3] - m[0] * m[5],
        m[3] * m[7] - m[4] * m[6], m[1] * m[6] - m[0] * m[7], m[0] * m[4] - m[1] * m[3],
    };
    double det = m[0] * adj[0] + m[1] * adj[3] + m[2] * adj[6];
    if (!(fabs(det) >= 1e-12)) return 0;
    for (int i = 0; i < 9; i++) map->h_inv[i] = (float)(adj[i] / det);
    float d = guard_denominator(map->h_inv[8]);
    map->pivot_x = map->h_inv[2] / d;
    map->pivot_y = map->h_inv[5] / d;
    return 1;
}

/* Steps 2 to 4 of the forward mapping: a centred box position (u, v) to
 * the turned image at zoom z, pixels. With the lens warp on, xs and ys
 * get red, green and blue; otherwise only [0], and 1 is returned (the
 * number of positions written), else 3. */
static int map_to_turned(const GEOMETRY_MAP *map, float u, float v, float z, float xs[3], float ys[3])
{
    float X = (map->cos_a * u - map->sin_a * v) / z;
    float Y = (map->sin_a * u + map->cos_a * v) / z;
    if (map->perspective) {
        const float *h = map->h;
        float p = X / map->norm + map->pivot_x, q = Y / map->norm + map->pivot_y;
        float d = guard_denominator(h[6] * p + h[7] * q + h[8]);
        X = (h[0] * p + h[1] * q + h[2]) / d * map->norm;
        Y = (h[3] * p + h[4] * q + h[5]) / d * map->norm;
    }
    if (!map->lens) {
        xs[0] = X + map->centre_x;
        ys[0] = Y + map->centre_y;
        return 1;
    }
    float scale[3];
    st_lens_channel_scales(&map->edit, sqrtf(X * X + Y * Y) / map->norm, scale);
    for (int c = 0; c < 3; c++) {
        xs[c] = scale[c] * X + map->centre_x;
        ys[c] = scale[c] * Y + map->centre_y;
    }
    return 3;
}

/* Steps 5 and 6: mirror in the turned frame, then undo the turns. */
static inline void turned_to_source(const GEOMETRY_MAP *map, float x, float y, float *sx, float *sy)
{
    if (map->mirror_h) x = map->width - x;
    if (map->mirror_v) y = map->height - y;
    switch (map->turns) {
    case 1: *sx = y; *sy = map->src_height - x; break;
    case 2: *sx = map->src_width - x; *sy = map->src_height - y; break;
    case 3: *sx = map->src_width - y; *sy = x; break;
    default: *sx = x; *sy = y; break;
    }
}

/* 1 when every point of the box's edges maps inside the turned image
 * (half a pixel of slack) at zoom z. */
static int box_fits(const GEOMETRY_MAP *map, float z)
{
    float bw = map->box_width, bh = map->box_height;
    for (int edge = 0; edge < 4; edge++) {
        for (int i = 0; i < FIT_EDGE_POINTS; i++) {
            float t = (float)i / (float)(FIT_EDGE_POINTS - 1);
            float P, Q;
            switch (edge) {
            case 0: P = t * bw; Q = 0.0f; break;  /* top */
            case 1: P = bw; Q = t * bh; break;    /* right */
            case 2: P = t * bw; Q = bh; break;    /* bottom */
            default: P = 0.0f; Q = t * bh; break; /* left */
            }
            float xs[3], ys[3];
            int n = map_to_turned(map, P - bw / 2.0f, Q - bh / 2.0f, z, xs, ys);
            for (int c = 0; c < n; c++) {
                if (!(xs[c] >= -0.5f && xs[c] <= map->width + 0.5f && ys[c] >= -0.5f &&
                      ys[c] <= map->height + 0.5f))
                    return 0;
            }
        }
    }
    return 1;
}

/* The smallest zoom in 0.5..4 at which the box fits, 1 when even 4 does
 * not fit. */
static float search_zoom(const GEOMETRY_MAP *map)
{
    if (!box_fits(map, ZOOM_HIGH)) return 1.0f;
    if (box_fits(map, ZOOM_LOW)) return ZOOM_LOW;
    float lo = ZOOM_LOW, hi = ZOOM_HIGH;
    for (int i = 0; i < ZOOM_STEPS; i++) {
        float mid = (lo + hi) / 2.0f;
        if (box_fits(map, mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

void st_geometry_prepare(GEOMETRY_MAP *map, const EDIT_PARAMS *edit, int flip, float width, float height)
{
    q_check(map && edit, return);
    memset(map, 0, sizeof(*map));
    map->edit = *edit;
    map->src_width = width;
    map->src_height = height;
    map->turns = edit_turns(edit, flip);
    edit_mirrors(edit, flip, &map->mirror_h, &map->mirror_v);
    map->width = (map->turns & 1) ? height : width;
    map->height = (map->turns & 1) ? width : height;

    float angle = edit->straighten * GEOM_PI / 180.0f;
    map->cos_a = cosf(angle);
    map->sin_a = sinf(angle);
    prepare_box(map, angle);

    if (edit->crop.w > 0.0f && edit->crop.h > 0.0f) {
        map->crop_x = edit->crop.x;
        map->crop_y = edit->crop.y;
        map->crop_w = edit->crop.w;
        map->crop_h = edit->crop.h;
    } else {
        map->crop_w = 1.0f;
        map->crop_h = 1.0f;
    }
    map->lens = st_lens_is_neutral(edit) ? 0 : 1;
    map->centre_x = map->width / 2.0f;
    map->centre_y = map->height / 2.0f;
    map->norm = fminf(map->centre_x, map->centre_y);
    if (!(map->norm > 0.0f)) map->norm = 1.0f;

    map->zoom = 1.0f;
    if (edit->perspective_vertical != 0.0f || edit->perspective_horizontal != 0.0f)
        map->perspective = prepare_perspective(map);
    if (!map->perspective && !map->lens) return;
    map->zoom = search_zoom(map);
}

int st_geometry_is_identity(const EDIT_PARAMS *edit, int flip)
{
    if (!edit) return 1;
    if (!st_lens_is_neutral(edit)) return 0;
    if (edit_turns(edit, flip) != 0) return 0;
    int mirror_h, mirror_v;
    edit_mirrors(edit, flip, &mirror_h, &mirror_v);
    if (mirror_h || mirror_v) return 0;
    if (edit->straighten != 0.0f || edit->perspective_vertical != 0.0f || edit->perspective_horizontal != 0.0f)
        return 0;
    const EDIT_CROP *c = &edit->crop;
    if (c->w > 0.0f && c->h > 0.0f && !(c->x == 0.0f && c->y == 0.0f && c->w == 1.0f && c->h == 1.0f))
        return 0;
    return 1;
}

void st_geometry_output_size(const GEOMETRY_MAP *map, int *w, int *h)
{
    q_check(map, return);
    /* the comparison form also turns a NaN size into 1 */
    float fw = map->box_width * map->crop_w + 0.5f, fh = map->box_height * map->crop_h + 0.5f;
    if (w) *w = fw >= 1.0f && fw < 2147483647.0f ? (int)fw : 1;
    if (h) *h = fh >= 1.0f && fh < 2147483647.0f ? (int)fh : 1;
}

// ---- mapping points ----

void st_geometry_to_source(const GEOMETRY_MAP *map, float x, float y, float *sx, float *sy)
{
    q_check(map && sx && sy, return);
    float P = (map->crop_x + x * map->crop_w) * map->box_width;
    float Q = (map->crop_y + y * map->crop_h) * map->box_height;
    float xs[3], ys[3], px, py;
    int n = map_to_turned(map, P - map->box_width / 2.0f, Q - map->box_height / 2.0f, map->zoom, xs, ys);
    int g = n == 3 ? 1 : 0;
    turned_to_source(map, xs[g], ys[g], &px, &py);
    *sx = map->src_width != 0.0f ? px / map->src_width : 0.0f;
    *sy = map->src_height != 0.0f ? py / map->src_height : 0.0f;
}

int st_geometry_from_source(const GEOMETRY_MAP *map, float x, float y, float *ox, float *oy)
{
    if (!map) return 0;
    float px = x * map->src_width, py = y * map->src_height;
    float tx, ty;
    switch (map->turns) {
    case 1: tx = map->src_height - py; ty = px; break;
    case 2: tx = map->src_width - px; ty = map->src_height - py; break;
    case 3: tx = py; ty = map->src_width - px; break;
    default: tx = px; ty = py; break;
    }
    if (map->mirror_h) tx = map->width - tx;
    if (map->mirror_v) ty = map->height - ty;
    float m = tx - map->centre_x, o = ty - map->centre_y;

    if (map->lens) {
        float r = sqrtf(m * m + o * o) / map->norm;
        if (r > 1e-6f) {
            /* the undistorted radius u with u x sG(u) = r */
            float lo = 0.0f, hi = 4.0f * r + 1.0f, scale[3];
            for (int i = 0; i < UNDISTORT_STEPS; i++) {
                float mid = (lo + hi) / 2.0f;
                st_lens_channel_scales(&map->edit, mid, scale);
                if (r > mid * scale[1])
                    lo = mid;
                else
                    hi = mid;
            }
            float u = (lo + hi) / 2.0f;
            m *= u / r;
            o *= u / r;
        }
    }
    if (map->perspective) {
        const float *hi = map->h_inv;
        float p = m / map->norm, q = o / map->norm;
        float d = guard_denominator(hi[6] * p + hi[7] * q + hi[8]);
        m = ((hi[0] * p + hi[1] * q + hi[2]) / d - map->pivot_x) * map->norm;
        o = ((hi[3] * p + hi[4] * q + hi[5]) / d - map->pivot_y) * map->norm;
    }
    float B = m * map->zoom, R = o * map->zoom;
    float bx = map->box_width != 0.0f
                   ? (map->cos_a * B + map->sin_a * R + map->box_width / 2.0f) / map->box_width
                   : 0.0f;
    float by = map->box_height != 0.0f
                   ? (map->cos_a * R - map->sin_a * B + map->box_height / 2.0f) / map->box_height
                   : 0.0f;
    float fx = map->crop_w != 0.0f ? (bx - map->crop_x) / map->crop_w : 0.0f;
    float fy = map->crop_h != 0.0f ? (by - map->crop_y) / map->crop_h : 0.0f;
    if (ox) *ox = fx;
    if (oy) *oy = fy;
    return fx >= 0.0f && fx <= 1.0f && fy >= 0.0f && fy <= 1.0f ? 1 : 0;
}

// ---- the warp ----

struct WARP_JOB {
    const GEOMETRY_MAP *map;
    const PIPE_IMAGE *src;
    PIPE_IMAGE *out;
};

/* Bilinear taps of src at the source position (x, y) in pixels (centres
 * at half-integers): the offsets of the four pixels' first floats and the
 * weights along x and y; indices outside repeat the edge pixels. */
struct WARP_TAPS {
    size_t p00, p10, p01, p11;
    float wx, wy;
};

static inline void warp_taps(const PIPE_IMAGE *src, float x, float y, WARP_TAPS *t)
{
    int w = (int)src->width, h = (int)src->height;
    /* clamping the position first keeps the integer parts in range (and
     * turns a NaN into the edge) without changing any clamped result */
    float fx = fminf(fmaxf(x - 0.5f, -1.0f), (float)w);
    float fy = fminf(fmaxf(y - 0.5f, -1.0f), (float)h);
    float flx = floorf(fx), fly = floorf(fy);
    t->wx = fx - flx;
    t->wy = fy - fly;
    int x0 = (int)flx, y0 = (int)fly;
    int x1 = x0 + 1, y1 = y0 + 1;
    x0 = x0 < 0 ? 0 : (x0 >= w ? w - 1 : x0);
    x1 = x1 < 0 ? 0 : (x1 >= w ? w - 1 : x1);
    y0 = y0 < 0 ? 0 : (y0 >= h ? h - 1 : y0);
    y1 = y1 < 0 ? 0 : (y1 >= h ? h - 1 : y1);
    t->p00 = ((size_t)y0 * w + x0) * 3;
    t->p10 = ((size_t)y0 * w + x1) * 3;
    t->p01 = ((size_t)y1 * w + x0) * 3;
    t->p11 = ((size_t)y1 * w + x1) * 3;
}

/* Channel c through the taps: first along x, then along y. */
static inline float warp_sample(const float *rgb, const WARP_TAPS *t, int c)
{
    float top = rgb[t->p00 + c] * (1.0f - t->wx) + rgb[t->p10 + c] * t->wx;
    float bottom = rgb[t->p01 + c] * (1.0f - t->wx) + rgb[t->p11 + c] * t->wx;
    return top * (1.0f - t->wy) + bottom * t->wy;
}

static void geometry_warp_rows(uint64_t begin, uint64_t end, void *user)
{
    const WARP_JOB *job = (const WARP_JOB *)user;
    const GEOMETRY_MAP *map = job->map;
    uint32_t ow = job->out->width, oh = job->out->height;
    for (uint64_t j = begin; j < end; j++) {
        float *row = job->out->rgb + (size_t)j * ow * 3;
        float Q = (((float)j + 0.5f) / (float)oh * map->crop_h + map->crop_y) * map->box_height;
        for (uint32_t i = 0; i < ow; i++) {
            float P = (((float)i + 0.5f) / (float)ow * map->crop_w + map->crop_x) * map->box_width;
            float xs[3], ys[3];
            int n = map_to_turned(map, P - map->box_width / 2.0f, Q - map->box_height / 2.0f, map->zoom, xs, ys);
            WARP_TAPS t;
            float sx, sy;
            if (n == 1) {
                /* no lens warp: one position for all three channels */
                turned_to_source(map, xs[0], ys[0], &sx, &sy);
                warp_taps(job->src, sx, sy, &t);
                for (int c = 0; c < 3; c++) row[i * 3 + c] = warp_sample(job->src->rgb, &t, c);
                continue;
            }
            for (int c = 0; c < 3; c++) {
                turned_to_source(map, xs[c], ys[c], &sx, &sy);
                warp_taps(job->src, sx, sy, &t);
                row[i * 3 + c] = warp_sample(job->src->rgb, &t, c);
            }
        }
    }
}

PIPE_IMAGE *st_geometry_warp(const PIPE_IMAGE *image, const EDIT_PARAMS *edit, int flip)
{
    q_check(image && image->rgb && edit, return NULL);
    GEOMETRY_MAP *map = NULL;
    PIPE_IMAGE *out = NULL;
    int w = 1, h = 1;
    /* the map holds a whole edit: too large for a worker's stack */
    q_calloc(map, GEOMETRY_MAP, 1);
    if (!map) return NULL;
    st_geometry_prepare(map, edit, flip, (float)image->width, (float)image->height);
    st_geometry_output_size(map, &w, &h);
    out = pipe_image_new((uint32_t)w, (uint32_t)h);
    if (out) {
        WARP_JOB job = {map, image, out};
        q_parallel_for(0, (uint64_t)h, WARP_GRAIN, geometry_warp_rows, &job);
    }
    Free(map);
    return out;
}
