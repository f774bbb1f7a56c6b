/* st_gamut: the last colour step of the develop. The plain route maps a
 * colour with a negative output component back into the gamut toward a
 * grey; the highlight-levels route adds a soft saturation clip, a
 * highlight shoulder driven by a smoothed map of highlight levels, and the
 * camera profile's look table.
 *
 * The per-pixel functions are pure and write only their pixel; the level
 * map is built over the parallel loop (rows, then blocks of 64 columns)
 * and is the same for any number of threads. */
#include <cmath>
#include <cstdlib>

#include "pipe/pipe_int.h"
#include "pipe/pipe_kernel.h"
#include "pipe/pipe_tone.h"
#include "q_common.h"
#include "q_parallel.h"

// ---- per-pixel gamut steps ----

static float luma(const float p[3])
{
    // Rec. 709 weights; they sum to 1, so a grey (v, v, v) has luma v.
    return 0.2126f * p[0] + 0.7152f * p[1] + 0.0722f * p[2];
}

static float max3(const float p[3])
{
    return pipe_maxf(p[0], pipe_maxf(p[1], p[2]));
}

static float min3(const float p[3])
{
    return pipe_minf(p[0], pipe_minf(p[1], p[2]));
}

/* How far toward the largest component the anchor grey goes, 0..1. */
static float gamut_mix(const float p[3], float o, float m)
{
    float t = 0.0f;
    // The mix stays 0 until the largest component exceeds |luma| by o and reaches 1 at an excess
    // of 2 * o: with o = 0.1, an excess of 0.15 gives 0.5. An o of 0 or less skips the division
    // and leaves the mix to m.
    if (o > 0.0f) t = pipe_minf(pipe_maxf((max3(p) - fabsf(luma(p)) - o) / o, 0.0f), 1.0f);
    if (m > t) t = pipe_minf(m, 1.0f);
    return t;
}

// The gamut test looks at the pixel after matrix, or as it stands when matrix is NULL, but the
// correction is made on the pixel's own components.
void st_gamut_map(float pixel[3], const float *matrix, float o, float m)
{
    float f;
    if (matrix) {
        f = INFINITY;
        for (int r = 0; r < 3; r++)
            f = pipe_minf(f, matrix[r * 3] * pixel[0] + matrix[r * 3 + 1] * pixel[1] + matrix[r * 3 + 2] * pixel[2]);
    } else {
        f = min3(pixel);
    }
    if (f >= 0.0f) return;
    float t = gamut_mix(pixel, o, m);
    float Y = luma(pixel), mx = max3(pixel);
    float l = Y + (mx - Y) * t;
    // There is no positive grey to pull toward, so the pixel goes black. Past this point l > 0 and
    // f < 0 keep the divisor l - f positive.
    if (l <= 0.0f) {
        pixel[0] = pixel[1] = pixel[2] = 0.0f;
        return;
    }
    // Brings the lowest component to 0: l = 0.4 and f = -0.1 give g = 0.8, and 0.4 + (-0.5) * 0.8
    // = 0. With a matrix this needs rows that sum to 1, so that a grey maps to the same grey.
    float g = l / (l - f);
    for (int c = 0; c < 3; c++) {
        pixel[c] = l + (pixel[c] - l) * g;
        // Clears what rounding leaves below 0. With a matrix a negative component here can still
        // be inside the output gamut, so it is kept.
        if (!matrix && pixel[c] < 0.0f) pixel[c] = 0.0f;
    }
}

void st_gamut_soft(float pixel[3], float o, float m)
{
    float t = gamut_mix(pixel, o, m);
    float c[3] = {pixel[0], pixel[1], pixel[2]};
    st_gamut_map(c, NULL, o, m);
    if (t <= 0.0f) {
        pixel[0] = c[0], pixel[1] = c[1], pixel[2] = c[2];
        return;
    }
    float mx = max3(pixel);
    float k = 1.0f;
    if (mx > 0.0f) {
        float s = (mx - min3(pixel)) / mx;
        if (s > 0.8f) {
            float d = s - 0.8f;
            // Saturation rolls off above 0.8: 1.0 becomes about 0.94, and 1.2 arrives at about
            // 1.0, where the cap takes over. Inputs above 1 occur when the smallest component is
            // negative.
            float sp = 0.8f + d / powf(1.0f + powf(d / 0.32198274f, 1.2f), 1.0f / 1.2f);
            k = pipe_minf(sp, 1.0f) / s;
        }
    }
    for (int i = 0; i < 3; i++) {
        // Scaling the distances from mx by k keeps the largest component and turns saturation s
        // into s * k. The result is then blended with the plain mapping c by t.
        float q = mx - (mx - pixel[i]) * k;
        if (q < 0.0f) q = 0.0f;
        pixel[i] = c[i] + (q - c[i]) * t;
    }
}

// Moves each component toward the largest by k, so the largest is kept and k = 1 gives a grey. Up
// to level 1, k rises smoothly from 0 at 0.45 to at_white; level 0.725 gives half of at_white.
void st_gamut_shoulder(float pixel[3], float level, float at_white, float top)
{
    if (!(level > 0.45f)) return;
    float k;
    if (level <= 1.0f) {
        float u = (level - 0.45f) / 0.55f;
        k = at_white * u * u * (3.0f - 2.0f * u);
    } else if (top <= 1.0f) {
        k = 1.0f;
    } else {
        // This ramp starts from at_white at level 1, where the lower one ends, and reaches 1 at
        // top; higher levels stay there.
        float u = pipe_minf((level - 1.0f) / (top - 1.0f), 1.0f);
        k = at_white + (1.0f - at_white) * u * u * (3.0f - 2.0f * u);
    }
    float mx = max3(pixel);
    for (int c = 0; c < 3; c++) pixel[c] += (mx - pixel[c]) * k;
}

// ---- the camera look ----

static const float chroma_nodes[CAMERA_LOOK_CHROMAS] = {0.0f, 0.15f, 0.3f, 0.5f, 0.7f, 0.85f,
                                                        1.0f, 1.2f,  1.5f, 2.0f, 3.0f};
static const float level_nodes[CAMERA_LOOK_LEVELS] = {0.02f, 0.05f, 0.1f,  0.18f, 0.3f, 0.45f, 0.6f,
                                                      0.75f, 0.85f, 0.95f, 1.0f,  1.05f, 1.1f};

/* Bin and fraction of v among count ascending nodes. */
static void node_bin(const float *nodes, int count, float v, int *bin, float *fraction)
{
    if (v <= nodes[0]) {
        *bin = 0, *fraction = 0.0f;
        return;
    }
    // The bin stops at count - 2 so that bin + 1 is still a node; the fraction just under 1 puts
    // nearly all the weight on that last node.
    if (v >= nodes[count - 1]) {
        *bin = count - 2, *fraction = 0.99989986f;
        return;
    }
    int j = 0;
    while (j < count - 2 && v >= nodes[j + 1]) j++;
    *bin = j;
    *fraction = (v - nodes[j]) / (nodes[j + 1] - nodes[j]);
}

// Finds the eight table cells around a colour and their weights, which sum to 1. Returns 0 with
// cells unwritten when level is 0.01 or less or no component is positive.
int st_look_cell(const float before[3], float level, LOOK_CELLS *cells)
{
    float mx = max3(before);
    if (!(level > 0.01f) || !(mx > 0.0f)) return 0;
    float r = before[0] / mx, g = before[1] / mx, b = before[2] / mx;
    // Puts red, green and blue 120 degrees apart: pure green gives (-0.5, 0.866), a third of the
    // hue circle at chroma 1. Negative components take chroma past 1, as (1, -0.2, -0.2) gives
    // 1.2.
    float ca = r - (g + b) / 2.0f, cb = (g - b) * 0.8660254f;
    double h = atan2((double)cb, (double)ca) / (2.0 * M_PI);
    h -= floor(h);
    h *= CAMERA_LOOK_HUES;
    // A tiny negative angle can round to a full 1.0 in the wrap above; the remainder sends it to
    // hue 0.
    int i = (int)h % CAMERA_LOOK_HUES;
    float fi = (float)(h - floor(h));
    int i1 = (i + 1) % CAMERA_LOOK_HUES;
    float chroma = sqrtf(ca * ca + cb * cb);
    int j, k;
    float fj, fk;
    node_bin(chroma_nodes, CAMERA_LOOK_CHROMAS, chroma, &j, &fj);
    node_bin(level_nodes, CAMERA_LOOK_LEVELS, level, &k, &fk);
    int j1 = j + 1 > CAMERA_LOOK_CHROMAS - 1 ? CAMERA_LOOK_CHROMAS - 1 : j + 1;
    int k1 = k + 1 > CAMERA_LOOK_LEVELS - 1 ? CAMERA_LOOK_LEVELS - 1 : k + 1;
    int n = 0;
    for (int a = 0; a < 2; a++)
        for (int bb = 0; bb < 2; bb++)
            for (int c = 0; c < 2; c++) {
                int hi = a ? i1 : i, ci = bb ? j1 : j, li = c ? k1 : k;
                cells->cell[n] = (uint32_t)((hi * CAMERA_LOOK_CHROMAS + ci) * CAMERA_LOOK_LEVELS + li);
                cells->weight[n] = (a ? fi : 1.0f - fi) * (bb ? fj : 1.0f - fj) * (c ? fk : 1.0f - fk);
                n++;
            }
    // Level 0.015 gives 0.5 and 0.02, the first level node, gives 1, so the look does not switch
    // on abruptly.
    cells->fade = pipe_minf((level - 0.01f) / 0.01f, 1.0f);
    return 1;
}

// The cells come from before and level, while the change is applied to pixel. Without a look, a
// cell or a positive component, pixel stays as it was.
void st_look_apply(float pixel[3], const float before[3], float level, const CAMERA_LOOK *look, float a)
{
    LOOK_CELLS cells;
    if (!look || !st_look_cell(before, level, &cells)) return;
    float lim[3];
    for (int c = 0; c < 3; c++) lim[c] = pipe_minf(pipe_maxf(pixel[c], 0.0f), 1.0f);
    float L = max3(lim);
    if (!(L > 0.0f)) return;
    float delta[4] = {0, 0, 0, 0};
    for (int q = 0; q < 4; q++)
        for (int n = 0; n < 8; n++) delta[q] += cells.weight[n] * raw_image_look_quantity(look, cells.cell[n], q, a);
    float share[3];
    for (int c = 0; c < 3; c++) share[c] = pipe_minf(pipe_maxf(lim[c] / L + delta[c] * cells.fade, 0.0f), 1.0f);
    float S = max3(share);
    float Lp = L * expf(delta[3] * cells.fade);
    // Lowers the common brightness instead of clipping channels, so the largest ends at 1 and the
    // ratios between them survive.
    if (S > 0.0f && Lp * S > 1.0f) Lp = 1.0f / S;
    for (int c = 0; c < 3; c++) pixel[c] = share[c] * Lp;
}

// ---- highlight levels ----

#define LEVELS_BLOCK 64 /* columns per block of the column pass */

struct LEVELS_JOB {
    const PIPE_IMAGE *image;
    float *map;
    int r;
};

/* Running box mean of count contiguous values into dst (values spaced by
 * stride), radius r, cut at the ends; src and dst may not overlap. */
static void box_run(const float *src, float *dst, size_t count, size_t stride, int r)
{
    // Each value enters and leaves the sum once, so the cost does not grow with r. Values are read
    // again on leaving, after dst has been written, hence the ban on overlap.
    double sum = 0.0;
    size_t lo = 0, hi = 0; /* window [lo, hi) */
    for (size_t x = 0; x < count; x++) {
        size_t want_hi = x + (size_t)r + 1 < count ? x + (size_t)r + 1 : count;
        size_t want_lo = x > (size_t)r ? x - (size_t)r : 0;
        while (hi < want_hi) sum += src[hi++];
        while (lo < want_lo) sum -= src[lo++];
        // Divides by the values really in the window: with r = 2 a long run averages 3 values at x
        // = 0 and 5 in the middle.
        dst[x * stride] = (float)(sum / (double)(hi - lo));
    }
}

static void levels_across(uint64_t begin, uint64_t end, void *user)
{
    const LEVELS_JOB *job = (const LEVELS_JOB *)user;
    uint32_t w = job->image->width;
    float *mx = NULL;
    if (job->r > 0) q_calloc(mx, float, w);
    for (uint64_t y = begin; y < end; y++) {
        const float *p = job->image->rgb + (size_t)y * w * 3;
        float *out = job->map + (size_t)y * w;
        // With r = 0 there is no scratch row, and the maxima go straight into the map.
        float *dst = mx ? mx : out;
        for (uint32_t x = 0; x < w; x++) dst[x] = max3(p + (size_t)x * 3);
        if (mx) box_run(mx, out, w, 1, job->r);
    }
    if (mx) Free(mx);
}

// Smooths the map in place, so levels_across must have finished every row first. Each block owns
// its columns, so slices never write the same entries.
static void levels_down(uint64_t begin, uint64_t end, void *user)
{
    const LEVELS_JOB *job = (const LEVELS_JOB *)user;
    uint32_t w = job->image->width, h = job->image->height;
    float *buf = NULL, *col = NULL;
    q_calloc(buf, float, (size_t)h * LEVELS_BLOCK);
    if (buf) q_calloc(col, float, h);
    if (!buf || !col) {
        q_log(LOG_ERR, "no memory to smooth the highlight levels down their columns");
        free(buf);
        free(col);
        return;
    }
    for (uint64_t b = begin; b < end; b++) {
        uint32_t x0 = (uint32_t)b * LEVELS_BLOCK;
        uint32_t bw = w - x0 < LEVELS_BLOCK ? w - x0 : LEVELS_BLOCK;
        for (uint32_t y = 0; y < h; y++)
            memcpy(buf + (size_t)y * LEVELS_BLOCK, job->map + (size_t)y * w + x0, bw * sizeof(float));
        for (uint32_t x = 0; x < bw; x++) {
            // The copy is needed because box_run writes its means back over this same column of
            // buf.
            for (uint32_t y = 0; y < h; y++) col[y] = buf[(size_t)y * LEVELS_BLOCK + x];
            box_run(col, buf + x, h, LEVELS_BLOCK, job->r);
        }
        for (uint32_t y = 0; y < h; y++)
            memcpy(job->map + (size_t)y * w + x0, buf + (size_t)y * LEVELS_BLOCK, bw * sizeof(float));
    }
    free(buf);
    free(col);
}

// Returns one float per pixel, row by row, for the caller to release, or NULL without an image or
// memory. The level is the largest component, averaged over a box of radius r when r is positive.
float *st_highlight_levels(const PIPE_IMAGE *image, int r)
{
    if (!image || !image->rgb) return NULL;
    float *map = NULL;
    size_t count = (size_t)image->width * image->height;
    map = pipe_plane_new(count ? count : 1);
    if (!map) {
        q_log(LOG_ERR, "no memory for the highlight levels, the shoulder reads each pixel alone");
        return NULL;
    }
    if (r < 0) r = 0;
    LEVELS_JOB job = {image, map, r};
    q_parallel_for(0, image->height, 16, levels_across, &job);
    if (r > 0) {
        // Rounds up so the last, narrower block is included: a width of 150 gives 3 blocks of 64,
        // 64 and 22 columns.
        uint64_t blocks = (image->width + LEVELS_BLOCK - 1) / LEVELS_BLOCK;
        q_parallel_for(0, blocks, 1, levels_down, &job);
    }
    return map;
}
