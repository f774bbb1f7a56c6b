/* hdr_align: alignment of a bracket frame to the reference frame, a shift
 * in whole pixels and a turn about the image centre. Frames of a bracket
 * differ by several stops, so brightness is never compared: each image
 * becomes a pyramid of two-bit grey bitmaps (above or below the level's
 * median, and far enough from it to count), and two bitmaps are compared
 * by the share of counted pixels whose median bits differ. Shifts are
 * searched coarse to fine, turns on a few middle levels.
 *
 * Sections: pyramids, comparing bitmaps, the shift, turning bitmaps, the
 * turn, turning images.
 *
 * Everything runs on the calling thread except rotate_image, whose rows
 * are spread over the parallel loop (each call writes only its own rows).
 * Owns nothing beyond the pyramids it builds for its caller. */
#include <cmath>
#include <cstring>

#include "hdr/hdr_int.h"
#include "q_common.h"
#include "q_parallel.h"

// ---- pyramids ----

#define PYRAMID_MAX_BUILT 9    /* levels built at most */
#define PYRAMID_MIN_SIDE 128   /* a level is halved only while both sides reach this */
#define NO_DATA 255            /* grey byte of a pixel without data */

static float grey_luminance(const float *p) { return 0.25f * p[0] + 0.5f * p[1] + 0.25f * p[2]; }

/* The brightness scale that brings the brightest 1 % of the sampled
 * pixels to 1: from about 65536 samples, a 1024-bin histogram walked
 * down from the top. 1 when the walk finds no such bin. */
static float grey_scale(const PIPE_IMAGE *image)
{
    uint64_t total = (uint64_t)image->width * image->height;
    uint64_t step = total / 65536 + 1;
    uint64_t hist[1024];
    memset(hist, 0, sizeof hist);
    for (uint64_t i = 0; i < total; i += step) {
        const float *p = image->rgb + i * 3;
        if (hdr_no_data(p)) continue;
        float v = grey_luminance(p) * 1023.0f;
        int bin = !(v >= 0.0f) ? 0 : v >= 1023.0f ? 1023 : (int)v;
        hist[bin]++;
    }
    uint64_t positions = total / step, sum = 0;
    for (int n = 1023; n >= 1; n--) {
        sum += hist[n];
        if (100 * sum >= positions) return 1023.0f / (float)n;
    }
    return 1.0f;
}

/* Bytes of the level become its two bits against the level's median. */
static void threshold_level(HDR_LEVEL *level)
{
    size_t n = (size_t)level->width * level->height;
    size_t hist[256];
    memset(hist, 0, sizeof hist);
    for (size_t i = 0; i < n; i++) hist[level->bits[i]]++;
    size_t valid = n - hist[NO_DATA], running = 0;
    int k = 0;
    for (; k < 254; k++) {
        running += hist[k];
        if (2 * running >= valid) break;
    }
    uint8_t table[256];
    for (int v = 0; v < 256; v++)
        table[v] = v == NO_DATA ? 0 : (uint8_t)((v > k ? 1 : 0) + (abs(v - k) > 4 ? 2 : 0));
    for (size_t i = 0; i < n; i++) level->bits[i] = table[level->bits[i]];
}

int pyramid_build(const PIPE_IMAGE *image, HDR_PYRAMID *pyramid)
{
    memset(pyramid, 0, sizeof *pyramid);
    uint32_t w = image->width, h = image->height;
    uint8_t *grey = NULL;
    q_calloc(grey, uint8_t, (size_t)w * h);
    if (!grey) return -1;
    float scale = grey_scale(image);
    for (size_t i = 0, n = (size_t)w * h; i < n; i++) {
        const float *p = image->rgb + i * 3;
        if (hdr_no_data(p)) {
            grey[i] = NO_DATA;
            continue;
        }
        float v = grey_luminance(p) * scale;
        grey[i] = v < 0.0f ? 0 : (uint8_t)(int)(sqrtf(fminf(v, 1.0f)) * 254.0f + 0.5f);
    }
    pyramid->level[0].width = w;
    pyramid->level[0].height = h;
    pyramid->level[0].bits = grey;
    pyramid->levels = 1;

    while (pyramid->levels < PYRAMID_MAX_BUILT) {
        const HDR_LEVEL *below = &pyramid->level[pyramid->levels - 1];
        if (below->width < PYRAMID_MIN_SIDE || below->height < PYRAMID_MIN_SIDE) break;
        HDR_LEVEL *here = &pyramid->level[pyramid->levels];
        here->width = below->width / 2;
        here->height = below->height / 2;
        q_calloc(here->bits, uint8_t, (size_t)here->width * here->height);
        if (!here->bits) {
            pyramid_free(pyramid);
            return -1;
        }
        for (uint32_t y = 0; y < here->height; y++) {
            const uint8_t *r0 = below->bits + (size_t)(2 * y) * below->width;
            const uint8_t *r1 = r0 + below->width;
            uint8_t *out = here->bits + (size_t)y * here->width;
            for (uint32_t x = 0; x < here->width; x++) {
                int a = r0[2 * x], b = r0[2 * x + 1], c = r1[2 * x], d = r1[2 * x + 1];
                out[x] = (a == NO_DATA || b == NO_DATA || c == NO_DATA || d == NO_DATA)
                             ? NO_DATA
                             : (uint8_t)((a + b + c + d + 2) >> 2);
            }
        }
        pyramid->levels++;
    }
    for (int l = 0; l < pyramid->levels; l++) threshold_level(&pyramid->level[l]);
    return 0;
}

void pyramid_free(HDR_PYRAMID *pyramid)
{
    if (!pyramid) return;
    for (int l = 0; l < pyramid->levels && l < HDR_PYRAMID_LEVELS; l++) Free(pyramid->level[l].bits);
    pyramid->levels = 0;
}

// ---- comparing bitmaps ----

#define BITS_COUNT 0x0202020202020202ull /* bit 1 of every byte: the pixel counts */

/* The sum of the bytes of x, each at most 31. */
static uint64_t byte_sum(uint64_t x) { return (x * 0x0101010101010101ull) >> 56; }

/* Counted and differing pixels of n bytes from p and q, 16 at a time: the
 * flags of two words land as 0, 1 or 2 in each byte of one word, whose
 * byte sum is taken by one multiplication. */
static void count_row(const uint8_t *p, const uint8_t *q, size_t n, uint64_t *counted, uint64_t *differing)
{
    uint64_t c = 0, d = 0;
    size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        uint64_t a0, a1, b0, b1;
        memcpy(&a0, p + i, 8);
        memcpy(&a1, p + i + 8, 8);
        memcpy(&b0, q + i, 8);
        memcpy(&b1, q + i + 8, 8);
        uint64_t both0 = (a0 & b0 & BITS_COUNT) >> 1, both1 = (a1 & b1 & BITS_COUNT) >> 1;
        c += byte_sum(both0 + both1);
        d += byte_sum(((a0 ^ b0) & both0) + ((a1 ^ b1) & both1));
    }
    for (; i < n; i++) {
        if (p[i] & q[i] & 2) {
            c++;
            d += (uint64_t)((p[i] ^ q[i]) & 1);
        }
    }
    *counted += c;
    *differing += d;
}

double bitmap_difference(const HDR_LEVEL *a, const HDR_LEVEL *b, int dx, int dy)
{
    int64_t x0 = dx < 0 ? -dx : 0, y0 = dy < 0 ? -dy : 0;
    int64_t x1 = (int64_t)a->width - (dx > 0 ? dx : 0);
    int64_t y1 = (int64_t)a->height - (dy > 0 ? dy : 0);
    /* b is a's size wherever the merge compares; bound by it all the same */
    if (x1 > (int64_t)b->width - dx) x1 = (int64_t)b->width - dx;
    if (y1 > (int64_t)b->height - dy) y1 = (int64_t)b->height - dy;
    uint64_t counted = 0, differing = 0;
    if (x0 < x1) {
        for (int64_t y = y0; y < y1; y++) {
            const uint8_t *p = a->bits + (size_t)y * a->width + x0;
            const uint8_t *q = b->bits + (size_t)(y + dy) * b->width + (x0 + dx);
            count_row(p, q, (size_t)(x1 - x0), &counted, &differing);
        }
    }
    return counted ? (double)differing / (double)counted : 2.0;
}

// ---- the shift ----

#define TIE 1e-9 /* errors this close count as equal */

void find_shift(const HDR_PYRAMID *reference, const HDR_PYRAMID *frame, int *dx, int *dy)
{
    int levels = reference->levels < frame->levels ? reference->levels : frame->levels;
    int cx = 0, cy = 0, bx = 0, by = 0;
    for (int l = levels - 1; l >= 0; l--) {
        double best = 3.0;
        for (int j = -1; j <= 1; j++)
            for (int i = -1; i <= 1; i++) {
                int x = cx + i, y = cy + j;
                double e = bitmap_difference(&reference->level[l], &frame->level[l], x, y);
                if (e < best - TIE || (fabs(e - best) <= TIE && abs(x) + abs(y) < abs(bx) + abs(by))) {
                    best = e;
                    bx = x;
                    by = y;
                }
            }
        if (l > 0) {
            cx = 2 * bx;
            cy = 2 * by;
        }
    }
    *dx = levels > 0 ? bx : 0;
    *dy = levels > 0 ? by : 0;
}

// ---- turning bitmaps ----

#define MAX_TRIED 30.0001f /* degrees: no angle beyond this is ever tried */

void bitmap_rotate(const HDR_LEVEL *level, float cosine, float sine, uint8_t *out)
{
    int w = (int)level->width, h = (int)level->height;
    float hw = (float)w * 0.5f, hh = (float)h * 0.5f;
    for (int y = 0; y < h; y++) {
        float v = (float)y + 0.5f - hh;
        uint8_t *row = out + (size_t)y * w;
        for (int x = 0; x < w; x++) {
            float u = (float)x + 0.5f - hw;
            float fx = floorf(u * cosine - v * sine + hw), fy = floorf(u * sine + v * cosine + hh);
            row[x] = (fx >= 0.0f && fx < (float)w && fy >= 0.0f && fy < (float)h)
                         ? level->bits[(size_t)fy * w + (size_t)fx]
                         : 0;
        }
    }
}

/* The running best of an angle search. */
struct ANGLE_BEST {
    double error; /* 3 before any candidate */
    float angle;  /* degrees */
    int dx, dy;
};

/* Takes candidate (a, x, y) of error e when it is better, or as good and
 * a smaller turn, or as good and as small a turn with a smaller shift. */
static void angle_consider(ANGLE_BEST *best, double e, float a, int x, int y)
{
    double d = fabs(e - best->error);
    if (e < best->error - TIE || (d <= TIE && fabsf(a) < fabsf(best->angle) - 1e-6f) ||
        (d <= TIE && fabsf(a) <= fabsf(best->angle) + 1e-6f && abs(x) + abs(y) < abs(best->dx) + abs(best->dy))) {
        best->error = e;
        best->angle = a;
        best->dx = x;
        best->dy = y;
    }
}

static void turn_level(const HDR_LEVEL *frame, float degrees, uint8_t *scratch)
{
    float radians = 3.1415927f * degrees / 180.0f;
    bitmap_rotate(frame, cosf(radians), sinf(radians), scratch);
}

/* Angles centre + k step for k in -n..n, each with the shifts within
 * radius of (cx, cy), from a fresh best that starts at the centre. */
static void angle_pass(const HDR_LEVEL *reference, const HDR_LEVEL *frame, uint8_t *scratch, float centre,
                       float step, int n, int cx, int cy, int radius, ANGLE_BEST *best)
{
    best->error = 3.0;
    best->angle = centre;
    best->dx = cx;
    best->dy = cy;
    HDR_LEVEL turned = {frame->width, frame->height, scratch};
    for (int i = -n; i <= n; i++) {
        float a = centre + (float)i * step;
        if (fabsf(a) > MAX_TRIED) continue;
        turn_level(frame, a, scratch);
        for (int y = cy - radius; y <= cy + radius; y++)
            for (int x = cx - radius; x <= cx + radius; x++)
                angle_consider(best, bitmap_difference(reference, &turned, x, y), a, x, y);
    }
}

void search_angle(const HDR_LEVEL *reference, const HDR_LEVEL *frame, uint8_t *scratch, float step, int n,
                  float *angle, int *dx, int *dy)
{
    ANGLE_BEST best;
    angle_pass(reference, frame, scratch, *angle, step, n, *dx, *dy, 3, &best);
    *angle = best.angle;
    *dx = best.dx;
    *dy = best.dy;
}

// ---- the turn ----

#define FINE_MIN_WIDTH 400    /* the fine level is wider than 399 pixels */
#define START_MIN_WIDTH 200   /* the start level is wider than 199 pixels */
#define REFINE_MAX_WIDTH 2048 /* refinement stops before a level wider than this */

float find_angle(const HDR_PYRAMID *reference, const HDR_PYRAMID *frame, int dx, int dy, float max_angle)
{
    int levels = reference->levels < frame->levels ? reference->levels : frame->levels;
    if (levels < 1) return 0.0f;
    int fine = 0, start = -1;
    for (int l = levels - 1; l >= 0; l--)
        if (frame->level[l].width >= FINE_MIN_WIDTH) {
            fine = l;
            break;
        }
    for (int l = levels - 1; l >= 0; l--)
        if (frame->level[l].width >= START_MIN_WIDTH) {
            start = l;
            break;
        }

    uint8_t *scratch = NULL;
    size_t scratch_size = (size_t)frame->level[fine].width * frame->level[fine].height;
    q_calloc(scratch, uint8_t, scratch_size);
    if (!scratch) return 0.0f;

    float angle = 0.0f;
    int sx, sy;
    if (start > fine) {
        sx = dx / (1 << start);
        sy = dy / (1 << start);
        search_angle(&reference->level[start], &frame->level[start], scratch, 1.0f, (int)(max_angle + 0.5f), &angle,
                     &sx, &sy);
        sx *= 1 << (start - fine);
        sy *= 1 << (start - fine);
        search_angle(&reference->level[fine], &frame->level[fine], scratch, 0.25f, 4, &angle, &sx, &sy);
    } else {
        sx = dx / (1 << fine);
        sy = dy / (1 << fine);
        search_angle(&reference->level[fine], &frame->level[fine], scratch, 0.25f, (int)(4.0f * max_angle + 0.5f),
                     &angle, &sx, &sy);
    }

    float step = 0.0625f;
    for (int l = fine; l >= 0; l--) {
        if (l < fine) {
            const HDR_LEVEL *level = &frame->level[l];
            if (level->width > REFINE_MAX_WIDTH) break;
            size_t need = (size_t)level->width * level->height;
            if (need > scratch_size) {
                free(scratch); /* its bytes are rewritten before every use */
                q_calloc(scratch, uint8_t, need);
                if (!scratch) break;
                scratch_size = need;
            }
            sx *= 2;
            sy *= 2;
            step *= 0.25f;
        }
        ANGLE_BEST best;
        angle_pass(&reference->level[l], &frame->level[l], scratch, angle, step, 4, sx, sy, 2, &best);
        angle = best.angle;
        sx = best.dx;
        sy = best.dy;
    }
    if (scratch) free(scratch);
    return fminf(fmaxf(angle, -max_angle), max_angle);
}

// ---- turning images ----

struct ROTATE_JOB {
    const PIPE_IMAGE *source;
    PIPE_IMAGE *target;
    float cosine, sine;
};

static void rotate_rows(uint64_t begin, uint64_t end, void *user)
{
    const ROTATE_JOB *job = (const ROTATE_JOB *)user;
    const PIPE_IMAGE *src = job->source;
    int w = (int)src->width, h = (int)src->height;
    float hw = (float)w * 0.5f, hh = (float)h * 0.5f;
    for (uint64_t y = begin; y < end; y++) {
        float v = (float)y + 0.5f - hh;
        float *out = job->target->rgb + (size_t)y * w * 3;
        for (int x = 0; x < w; x++, out += 3) {
            float u = (float)x + 0.5f - hw;
            float sx = job->cosine * u - job->sine * v + hw - 0.5f;
            float sy = job->sine * u + job->cosine * v + hh - 0.5f;
            float fx = floorf(sx), fy = floorf(sy);
            if (!(fx >= 0.0f && fy >= 0.0f && fx + 1.0f < (float)w && fy + 1.0f < (float)h)) {
                out[0] = out[1] = out[2] = -1.0f;
                continue;
            }
            int x0 = (int)fx, y0 = (int)fy;
            float ax = sx - fx, ay = sy - fy;
            const float *p00 = src->rgb + ((size_t)y0 * w + x0) * 3;
            const float *p10 = p00 + 3;
            const float *p01 = p00 + (size_t)w * 3;
            const float *p11 = p01 + 3;
            for (int c = 0; c < 3; c++) {
                float top = p00[c] + (p10[c] - p00[c]) * ax;
                float bottom = p01[c] + (p11[c] - p01[c]) * ax;
                out[c] = top + (bottom - top) * ay;
            }
        }
    }
}

PIPE_IMAGE *rotate_image(const PIPE_IMAGE *image, float degrees)
{
    PIPE_IMAGE *turned = pipe_image_new(image->width, image->height);
    if (!turned) return NULL;
    memcpy(turned->wb, image->wb, sizeof turned->wb);
    float radians = 3.1415927f * degrees / 180.0f;
    ROTATE_JOB job = {image, turned, cosf(radians), sinf(radians)};
    q_parallel_for(0, image->height, 16, rotate_rows, &job);
    return turned;
}

void turn_margins(uint32_t width, uint32_t height, double degrees, int *mx, int *my)
{
    const double pi = 3.14159265358979;
    double t = fabs(degrees) * pi / 180.0;
    double s = sin(t), c = cos(t);
    double half_w = width / 2.0, half_h = height / 2.0;
    double hx = fmin(fmax((half_w - s * half_h) / c, 0.0), half_w);
    double hy = fmin(fmax((half_h - s * half_w) / c, 0.0), half_h);
    *mx = (int)ceil(half_w - hx) + 1;
    *my = (int)ceil(half_h - hy) + 1;
}

// ---- two images ----

int hdr_align_images(const PIPE_IMAGE *reference, const PIPE_IMAGE *frame, int *dx, int *dy)
{
    if (!reference || !frame || !dx || !dy || !reference->rgb || !frame->rgb) return -1;
    if (reference->width != frame->width || reference->height != frame->height) return -1;
    if (!reference->width || !reference->height) return -1;
    HDR_PYRAMID a, b;
    if (pyramid_build(reference, &a) != 0) return -1;
    if (pyramid_build(frame, &b) != 0) {
        pyramid_free(&a);
        return -1;
    }
    find_shift(&a, &b, dx, dy);
    pyramid_free(&a);
    pyramid_free(&b);
    return 0;
}
