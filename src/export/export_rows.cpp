/* export_rows: the row encoding every writer of the program's own uses to
 * turn the linear float image into stored samples: the working-to-output
 * matrix (other spaces than sRGB), the output space's transfer curve
 * clamped to 0..1, then v x 255 + 0.5 (or x 65535 + 0.5) truncated.
 *
 * 8-bit samples are looked up rather than computed: for each space a table
 * holds the smallest linear value that gives each code, found by bisection
 * over the very function the rule defines, so the lookup gives the same
 * code as computing it, for every input. A bucket table over 65536 steps
 * of 0..1 gives the starting code, and at most a few steps move it up.
 * The tables are built once, on first use, under the language's guarded
 * initialisation. Any thread. */
#include <cmath>
#include <cstring>

#include "export/export.h"
#include "pipe/pipe_tone.h"

#define BUCKETS 65536

// ---- the reference rule ----

/* The transfer curve of a space, clamped to 0..1: sRGB's own for 0. */
static inline float encode(int space, float x)
{
    return space == 0 ? pipe_output_srgb_encode(x) : st_colorspace_encode(space, x);
}

static inline int code8(int space, float x)
{
    return (int)(encode(space, x) * 255.0f + 0.5f);
}

// ---- 8-bit tables ----

struct CODE_TABLES {
    float threshold[ST_COLORSPACE_COUNT][257]; /* [k]: smallest x with code k; [256] = +inf */
    unsigned char start[ST_COLORSPACE_COUNT][BUCKETS]; /* code of x = b / 65536 */
};

static float float_of(uint32_t bits)
{
    float f;
    memcpy(&f, &bits, sizeof f);
    return f;
}

/* The smallest non-negative float whose code is at least k (1..255),
 * searched over the ordered bit patterns of 0 .. 1.0f. */
static float smallest_with_code(int space, int k)
{
    uint32_t lo = 0, hi = 0x3F800000u; /* code8(hi) is 255 */
    while (lo < hi) {
        uint32_t mid = lo + (hi - lo) / 2;
        if (code8(space, float_of(mid)) >= k)
            hi = mid;
        else
            lo = mid + 1;
    }
    return float_of(lo);
}

static const CODE_TABLES *code_tables(void)
{
    static CODE_TABLES storage; /* the program's own storage: made once, never allocated */
    static const CODE_TABLES *tables = [] {
        CODE_TABLES *t = &storage;
        for (int s = 0; s < ST_COLORSPACE_COUNT; s++) {
            t->threshold[s][0] = 0.0f;
            for (int k = 1; k <= 255; k++) t->threshold[s][k] = smallest_with_code(s, k);
            t->threshold[s][256] = INFINITY;
            int k = 0;
            for (int b = 0; b < BUCKETS; b++) {
                float x = (float)b / BUCKETS;
                while (k < 255 && x >= t->threshold[s][k + 1]) k++;
                t->start[s][b] = (unsigned char)k;
            }
        }
        return t;
    }();
    return tables;
}

static inline unsigned char lookup8(const CODE_TABLES *t, int space, float x)
{
    if (!(x > 0.0f)) return 0; /* NaN too */
    if (x >= 1.0f) return 255;
    int k = t->start[space][(int)(x * BUCKETS)];
    const float *th = t->threshold[space];
    while (x >= th[k + 1]) k++;
    return (unsigned char)k;
}

// ---- rows ----

void export_row_8(const PIPE_IMAGE *image, const EXPORT_ENCODING *encoding, uint32_t row, unsigned char *out)
{
    if (!image || !image->rgb || !out || row >= image->height || image->width == 0) return;
    const CODE_TABLES *t = code_tables();
    const float *p = image->rgb + (size_t)row * image->width * 3;
    int space = encoding ? encoding->space : 0;
    if (space < 0 || space >= ST_COLORSPACE_COUNT) space = 0;
    if (space == 0) {
        for (size_t i = 0; i < (size_t)image->width * 3; i++) out[i] = lookup8(t, 0, p[i]);
        return;
    }
    const float(*m)[3] = encoding->matrix;
    for (uint32_t x = 0; x < image->width; x++, p += 3, out += 3) {
        float r = p[0], g = p[1], b = p[2];
        for (int k = 0; k < 3; k++) out[k] = lookup8(t, space, m[k][0] * r + m[k][1] * g + m[k][2] * b);
    }
}

void export_row_16(const PIPE_IMAGE *image, const EXPORT_ENCODING *encoding, uint32_t row, uint16_t *out)
{
    if (!image || !image->rgb || !out || row >= image->height || image->width == 0) return;
    const float *p = image->rgb + (size_t)row * image->width * 3;
    int space = encoding ? encoding->space : 0;
    if (space < 0 || space >= ST_COLORSPACE_COUNT) space = 0;
    if (space == 0) {
        for (size_t i = 0; i < (size_t)image->width * 3; i++)
            out[i] = (uint16_t)(int)(encode(0, p[i]) * 65535.0f + 0.5f);
        return;
    }
    const float(*m)[3] = encoding->matrix;
    for (uint32_t x = 0; x < image->width; x++, p += 3, out += 3) {
        float r = p[0], g = p[1], b = p[2];
        for (int k = 0; k < 3; k++)
            out[k] = (uint16_t)(int)(encode(space, m[k][0] * r + m[k][1] * g + m[k][2] * b) * 65535.0f + 0.5f);
    }
}
