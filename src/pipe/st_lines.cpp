/* st_lines: straight line segments of an image, for automatic upright.
 *
 * Sections: the reduced luminance grid and its gradient, ordering the
 * cells, growing regions of aligned level lines, turning a region into a
 * segment.
 *
 * The gradient, the level-line angles, the ordering of cells by gradient
 * strength and the region growing follow the Line Segment Detector with
 * its constants (gradient threshold 2 / sin(22.5 degrees) / 255, angle
 * tolerance 22.5 degrees); a region is then accepted by its length and
 * thickness instead of a statistical test. The image is reduced to at
 * most 1024 cells a side first, so detection stays quick enough for the UI
 * thread.
 *
 * No state; every buffer is allocated per call and freed before it
 * returns. Runs on the calling thread alone. */
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>

#include "pipe/geometry.h"
#include "q_common.h"

#define LINES_GRID_MAX 1024       /* cells a side at most */
#define LINES_BINS 1024           /* gradient strength bins */
#define LINES_RHO 0.020495107f    /* 2 / sin(22.5 degrees) / 255 */
#define LINES_PREC 0.39269909f    /* pi / 8: angle tolerance */
#define LINES_TWO_PI 6.2831853f
#define LINES_PI 3.1415927f
#define LINES_MIN_LENGTH 0.05f    /* of the grid's longer side */
#define LINES_THICKNESS 0.08f     /* of the length, at least 2 cells */
#define LINES_FIRST_CANDIDATES 256

struct LINE_CANDIDATE {
    float x0, y0, x1, y1; /* ends in cell units */
    float length;         /* cells */
};

// ---- regions into segments ----

/* 1 with *out filled when the region's cells form a thin, long enough
 * segment. */
static int region_segment(const int32_t *cells, size_t count, const float *mag, uint32_t w, uint32_t h,
                          LINE_CANDIDATE *out)
{
    double sm = 0.0, sx = 0.0, sy = 0.0;
    for (size_t i = 0; i < count; i++) {
        double m = mag[cells[i]];
        sm += m;
        sx += m * (double)(cells[i] % (int32_t)w);
        sy += m * (double)(cells[i] / (int32_t)w);
    }
    if (!(sm > 0.0)) return 0;
    double cx = sx / sm, cy = sy / sm;
    double sxx = 0.0, sxy = 0.0, syy = 0.0;
    for (size_t i = 0; i < count; i++) {
        double m = mag[cells[i]];
        double dx = (double)(cells[i] % (int32_t)w) - cx, dy = (double)(cells[i] / (int32_t)w) - cy;
        sxx += m * dx * dx;
        sxy += m * dx * dy;
        syy += m * dy * dy;
    }
    double phi = atan2(2.0 * sxy, sxx - syy) / 2.0;
    double cp = cos(phi), sp = sin(phi);
    double lo = 0.0, hi = 0.0, across_max = 0.0;
    for (size_t i = 0; i < count; i++) {
        double dx = (double)(cells[i] % (int32_t)w) - cx, dy = (double)(cells[i] / (int32_t)w) - cy;
        double along = cp * dx + sp * dy;
        double across = fabs(dy * cp - dx * sp);
        if (i == 0 || along < lo) lo = along;
        if (i == 0 || along > hi) hi = along;
        if (across > across_max) across_max = across;
    }
    double length = hi - lo, thickness = 2.0 * across_max;
    /* written so that a region of non-finite values is refused too */
    if (!(length >= LINES_MIN_LENGTH * (double)std::max(w, h)) || !(length < 1e30)) return 0;
    if (!(thickness <= std::max(LINES_THICKNESS * length, 2.0))) return 0;
    out->x0 = (float)(cx + cp * lo + 0.5);
    out->y0 = (float)(cy + sp * lo + 0.5);
    out->x1 = (float)(cx + cp * hi + 0.5);
    out->y1 = (float)(cy + sp * hi + 0.5);
    out->length = (float)length;
    return 1;
}

static inline float angle_diff(float a, float b)
{
    float d = fabsf(a - b);
    while (d > LINES_TWO_PI) d -= LINES_TWO_PI;
    if (d > LINES_PI) d = LINES_TWO_PI - d;
    return d;
}

/* The bin of a cell, 0 for the strongest; an infinite magnitude counts as
 * the strongest. */
static inline int strength_bin(float magnitude, float largest)
{
    float q = magnitude / largest;
    if (!(q < 1.0f)) return 0;
    return LINES_BINS - 1 - (int)(q * (float)(LINES_BINS - 1));
}

// ---- detection ----

int st_geometry_detect_lines(const PIPE_IMAGE *image, GUIDE_LINE *lines, int max)
{
    q_check(image && image->rgb && lines && max > 0, return -1);
    q_check(image->width >= 8 && image->height >= 8, return -1);
    const uint32_t W = image->width, H = image->height;

    /* 1. the smallest reduction that fits the grid */
    uint32_t n = 1;
    while ((W + n - 1) / n > LINES_GRID_MAX || (H + n - 1) / n > LINES_GRID_MAX) n++;
    const uint32_t w = W / n, h = H / n;
    const size_t cells = (size_t)w * h;

    /* a very long, thin image can leave no 2 x 2 cell to take a gradient of */
    if (w < 2 || h < 2) return 0;

    int result = -1;
    float *lum = NULL, *mag = NULL, *ang = NULL;
    unsigned char *used = NULL;
    int32_t *order = NULL, *region = NULL;
    uint32_t *bins = NULL;
    LINE_CANDIDATE *cand = NULL;
    size_t cand_cap = LINES_FIRST_CANDIDATES, cand_count = 0;

    /* 2. work memory */
    q_calloc(lum, float, cells);
    q_calloc(mag, float, cells);
    q_calloc(ang, float, cells);
    q_calloc(used, unsigned char, cells);
    q_calloc(order, int32_t, cells);
    q_calloc(region, int32_t, cells);
    q_calloc(bins, uint32_t, LINES_BINS + 1);
    q_calloc(cand, LINE_CANDIDATE, cand_cap);
    if (!lum || !mag || !ang || !used || !order || !region || !bins || !cand) {
        q_log(LOG_ERR, "lines: no memory for a %dx%d copy", (int)w, (int)h);
        goto done;
    }

    {
        /* 3. luminance: square root of the block mean of linear Y */
        const double inv = 1.0 / ((double)n * n);
        for (uint32_t y = 0; y < h; y++) {
            for (uint32_t x = 0; x < w; x++) {
                double s = 0.0;
                for (uint32_t yy = y * n; yy < y * n + n; yy++) {
                    const float *p = image->rgb + ((size_t)yy * W + (size_t)x * n) * 3;
                    for (uint32_t xx = 0; xx < n; xx++, p += 3)
                        s += 0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2];
                }
                double mean = s * inv;
                lum[(size_t)y * w + x] = mean > 0.0 ? (float)sqrt(mean) : 0.0f;
            }
        }

        /* 4. gradient over 2 x 2 cells; the last column and row get none */
        float largest = 0.0f;
        for (uint32_t y = 0; y + 1 < h; y++) {
            for (uint32_t x = 0; x + 1 < w; x++) {
                size_t i = (size_t)y * w + x;
                float l00 = lum[i], l10 = lum[i + 1], l01 = lum[i + w], l11 = lum[i + w + 1];
                float gx = (l10 + l11 - l00 - l01) / 2.0f, gy = (l01 + l11 - l00 - l10) / 2.0f;
                mag[i] = sqrtf(gx * gx + gy * gy);
                ang[i] = atan2f(gx, -gy);
                if (mag[i] > largest) largest = mag[i];
            }
        }

        /* 5. nothing strong enough */
        if (!(largest > LINES_RHO)) {
            result = 0;
            goto done;
        }

        /* 6. counting sort, strongest first, raster order within a bin */
        size_t listed = 0;
        for (size_t i = 0; i < cells; i++) {
            if (!(mag[i] > LINES_RHO)) continue;
            int bin = strength_bin(mag[i], largest);
            bins[bin + 1]++;
            listed++;
        }
        for (int b = 0; b < LINES_BINS; b++) bins[b + 1] += bins[b];
        for (size_t i = 0; i < cells; i++) {
            if (!(mag[i] > LINES_RHO)) continue;
            int bin = strength_bin(mag[i], largest);
            order[bins[bin]++] = (int32_t)i;
        }

        /* 7. region growing from each seed in that order */
        for (size_t s = 0; s < listed; s++) {
            int32_t seed = order[s];
            if (used[seed]) continue;
            used[seed] = 1;
            size_t count = 0;
            region[count++] = seed;
            float t = ang[seed];
            double ssin = sin((double)t), scos = cos((double)t);
            for (size_t k = 0; k < count; k++) {
                int32_t cx = region[k] % (int32_t)w, cy = region[k] / (int32_t)w;
                for (int dy = -1; dy <= 1; dy++) {
                    for (int dx = -1; dx <= 1; dx++) {
                        int32_t nx = cx + dx, ny = cy + dy;
                        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= (int32_t)w - 1 ||
                            ny >= (int32_t)h - 1)
                            continue;
                        int32_t j = ny * (int32_t)w + nx;
                        if (used[j] || !(mag[j] > LINES_RHO)) continue;
                        if (!(angle_diff(ang[j], t) <= LINES_PREC)) continue;
                        used[j] = 1;
                        region[count++] = j;
                        ssin += sin((double)ang[j]);
                        scos += cos((double)ang[j]);
                        t = (float)atan2(ssin, scos);
                    }
                }
            }

            /* 8. a thin, long region becomes a candidate */
            LINE_CANDIDATE c;
            if (!region_segment(region, count, mag, w, h, &c)) continue;
            if (cand_count == cand_cap) {
                /* 9. grow the list; when that fails, keep what was found */
                LINE_CANDIDATE *bigger = (LINE_CANDIDATE *)realloc(cand, cand_cap * 2 * sizeof(LINE_CANDIDATE));
                if (!bigger) /* the segments found so far are used */ {
                    break;
                }
                cand = bigger;
                cand_cap *= 2;
            }
            cand[cand_count++] = c;
        }

        /* 10. longest first */
        std::sort(cand, cand + cand_count,
                  [](const LINE_CANDIDATE &a, const LINE_CANDIDATE &b) { return a.length > b.length; });
        size_t out_count = std::min(cand_count, (size_t)max);
        for (size_t i = 0; i < out_count; i++) {
            lines[i].x0 = cand[i].x0 * (float)n / (float)W;
            lines[i].y0 = cand[i].y0 * (float)n / (float)H;
            lines[i].x1 = cand[i].x1 * (float)n / (float)W;
            lines[i].y1 = cand[i].y1 * (float)n / (float)H;
            lines[i].vertical = 0;
        }
        result = (int)out_count;
    }
done:
    Free(cand);
    Free(bins);
    Free(region);
    Free(order);
    Free(used);
    Free(ang);
    Free(mag);
    Free(lum);
    return result;
}
