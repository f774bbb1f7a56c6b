/* proof: the develop view's view transform (PROOF): sRGB display pixels to
 * the monitor's profile, through a printer or paper profile when soft
 * proofing, with an optional gamut warning.
 *
 * Opening builds everything with Little CMS once: a 33-node-per-axis table
 * of the transformed colours, and for the warning one bit per 24-bit
 * colour, filled plane by plane over the parallel loop (the transforms are
 * made without a cache, so several threads may run them at once). The
 * transforms are then deleted: applying a proof is table work only.
 *
 * Sections: the black point switch, opening (profiles, transforms, table,
 * gamut map), applying (pixel by pixel, and eight pixels at a time with
 * AVX2 where the processor has it: the same integers, the same bytes). Opening and closing run on the proof's
 * owner thread; proof_apply on any. Little CMS's alarm colour is process
 * state, set only while a proof is opened. */
#include <atomic>
#include <cstdio>
#include <cstring>

#include <lcms2.h>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "output/output.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_parallel.h"

#define PLANE_COLOURS 65536 /* colours of one blue plane */
#define PLANE_BYTES 8192    /* bits of one blue plane */
#define APPLY_GRAIN 16      /* rows per slice at least */
#define GAMUT_GRAIN 8       /* planes per slice at least */

// ---- the black point switch ----

static std::atomic<int> black_point{0};

void proof_set_black_point(int on)
{
    black_point.store(on ? 1 : 0, std::memory_order_release);
}

int proof_available(void)
{
    return 1;
}

const char *proof_description(const PROOF *proof)
{
    return proof ? proof->description : "";
}

void proof_close(PROOF **proof)
{
    if (!proof || !*proof) return;
    free((*proof)->lut);
    free((*proof)->gamut_bits);
    free(*proof);
    *proof = NULL;
}

// ---- opening ----

static void set_message(char *message, size_t size, const char *format, const char *text)
{
    if (message && size > 0) snprintf(message, size, format, text);
}

/* The node value of grid index k: (k x 255 + 16) >> 5. */
static inline unsigned char node_value(int k)
{
    return (unsigned char)((k * 255 + 16) >> 5);
}

struct GAMUT_JOB {
    cmsHTRANSFORM main;  /* the proof's own transform */
    cmsHTRANSFORM check; /* the same with the gamut check */
    unsigned char *bits;
    std::atomic<int> failed;
};

static inline int is_alarm(const unsigned char *c)
{
    return c[0] == 255 && c[1] == 0 && c[2] == 255;
}

/* Marks, plane by plane, the colours the gamut check paints in the alarm
 * colour, except those the proof itself maps to that colour. */
static void proof_gamut_slice(uint64_t first, uint64_t last, void *user)
{
    GAMUT_JOB *job = (GAMUT_JOB *)user;
    unsigned char *in = (unsigned char *)malloc(PLANE_COLOURS * 3);
    unsigned char *out = (unsigned char *)malloc(PLANE_COLOURS * 3);
    unsigned char *kept = (unsigned char *)malloc(PLANE_COLOURS * 3);
    if (!in || !out || !kept) {
        q_log(LOG_ERR, "view transform: no memory for the gamut map");
        job->failed.store(1);
        free(in);
        free(out);
        free(kept);
        return;
    }
    for (uint64_t b = first; b < last; b++) {
        unsigned char *plane = job->bits + b * PLANE_BYTES;
        memset(plane, 0, PLANE_BYTES);
        for (uint32_t i = 0; i < PLANE_COLOURS; i++) {
            in[3 * i] = (unsigned char)(i & 255);
            in[3 * i + 1] = (unsigned char)(i >> 8);
            in[3 * i + 2] = (unsigned char)b;
        }
        cmsDoTransform(job->check, in, out, PLANE_COLOURS);
        uint32_t n = 0;
        for (uint32_t i = 0; i < PLANE_COLOURS; i++)
            if (is_alarm(out + 3 * i)) {
                memcpy(kept + 3 * n, in + 3 * i, 3);
                n++;
            }
        if (n == 0) continue;
        cmsDoTransform(job->main, kept, out, n);
        for (uint32_t j = 0; j < n; j++) {
            if (is_alarm(out + 3 * j)) continue;
            uint32_t index = kept[3 * j] + 256u * kept[3 * j + 1];
            plane[index >> 3] |= (unsigned char)(1u << (index & 7));
        }
    }
    free(in);
    free(out);
    free(kept);
}

/* Opens the monitor bytes as an RGB profile; NULL with the message. */
static cmsHPROFILE open_monitor(const void *monitor, size_t size, char *message, size_t message_size)
{
    cmsHPROFILE p = size <= 0xFFFFFFFFu ? cmsOpenProfileFromMem(monitor, (cmsUInt32Number)size) : NULL;
    if (!p || cmsGetColorSpace(p) != cmsSigRgbData) {
        if (p) cmsCloseProfile(p);
        set_message(message, message_size, "%s", "the monitor profile is not an RGB ICC profile this can read");
        return NULL;
    }
    return p;
}

PROOF *proof_open_display(const char *proof_path, const void *monitor, size_t monitor_size, int intent,
                          int gamut_warning, char *message, size_t size)
{
    if (message && size > 0) message[0] = '\0';
    const int has_proof = proof_path && proof_path[0];
    const int has_monitor = monitor && monitor_size > 0;
    const int bpc = black_point.load(std::memory_order_acquire);
    const char *base = has_proof ? platform_basename(proof_path) : "";
    cmsHPROFILE proof_icc = NULL, monitor_icc = NULL, srgb = NULL, target = NULL;
    cmsHTRANSFORM main = NULL, check = NULL;
    PROOF *proof = NULL;
    unsigned char *grid = NULL;
    cmsUInt32Number flags = cmsFLAGS_NOCACHE | (bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
    int ok = 0;

    if (has_proof) {
        proof_icc = cmsOpenProfileFromFile(proof_path, "r");
        if (!proof_icc) {
            set_message(message, size, "%.100s is not an ICC profile this can read", base);
            return NULL;
        }
        if (has_monitor && !(monitor_icc = open_monitor(monitor, monitor_size, message, size))) {
            cmsCloseProfile(proof_icc);
            return NULL;
        }
        flags |= cmsFLAGS_SOFTPROOFING;
    } else {
        if (!has_monitor) {
            set_message(message, size, "%s", "no proof profile is set");
            return NULL;
        }
        if (!(monitor_icc = open_monitor(monitor, monitor_size, message, size))) return NULL;
        gamut_warning = 0;
    }

    srgb = cmsCreate_sRGBProfile();
    q_calloc(proof, PROOF, 1);
    if (!srgb || !proof) {
        set_message(message, size, "%s", "out of memory");
        if (srgb) cmsCloseProfile(srgb);
        if (proof_icc) cmsCloseProfile(proof_icc);
        if (monitor_icc) cmsCloseProfile(monitor_icc);
        free(proof);
        return NULL;
    }
    target = monitor_icc ? monitor_icc : srgb;
    int proof_intent = intent == PROOF_INTENT_RELATIVE ? INTENT_RELATIVE_COLORIMETRIC : INTENT_PERCEPTUAL;
    if (has_proof) {
        main = cmsCreateProofingTransform(srgb, TYPE_RGB_8, target, TYPE_RGB_8, proof_icc, proof_intent,
                                          INTENT_RELATIVE_COLORIMETRIC, flags);
    } else {
        main = cmsCreateTransform(srgb, TYPE_RGB_8, target, TYPE_RGB_8, INTENT_RELATIVE_COLORIMETRIC, flags);
    }
    if (!main) goto done;
    if (gamut_warning) {
        cmsUInt16Number alarm[cmsMAXCHANNELS] = {65535, 0, 65535};
        cmsSetAlarmCodes(alarm);
        check = cmsCreateProofingTransform(srgb, TYPE_RGB_8, target, TYPE_RGB_8, proof_icc, proof_intent,
                                           INTENT_RELATIVE_COLORIMETRIC, flags | cmsFLAGS_GAMUTCHECK);
        if (!check) goto done;
        q_calloc(proof->gamut_bits, unsigned char, PROOF_GAMUT_BYTES);
        if (!proof->gamut_bits) goto done;
    }

    /* the description */
    if (has_proof) {
        if (cmsGetProfileInfoASCII(proof_icc, cmsInfoDescription, "en", "US", proof->description,
                                   sizeof proof->description) == 0 ||
            !proof->description[0])
            snprintf(proof->description, sizeof proof->description, "%.127s", base);
    } else if (cmsGetProfileInfoASCII(monitor_icc, cmsInfoDescription, "en", "US", proof->description,
                                      sizeof proof->description) == 0 ||
               !proof->description[0]) {
        snprintf(proof->description, sizeof proof->description, "%s", "the monitor's profile");
    }

    /* the table */
    q_calloc(proof->lut, unsigned char, PROOF_LUT_BYTES);
    q_calloc(grid, unsigned char, PROOF_LUT_BYTES);
    if (!proof->lut || !grid) goto done;
    for (int b = 0, i = 0; b < PROOF_GRID; b++)
        for (int g = 0; g < PROOF_GRID; g++)
            for (int r = 0; r < PROOF_GRID; r++, i += 3) {
                grid[i] = node_value(r);
                grid[i + 1] = node_value(g);
                grid[i + 2] = node_value(b);
            }
    cmsDoTransform(main, grid, proof->lut, PROOF_NODES);

    /* the gamut map */
    if (gamut_warning) {
        GAMUT_JOB job;
        job.main = main;
        job.check = check;
        job.bits = proof->gamut_bits;
        job.failed.store(0);
        q_parallel_for(0, 256, GAMUT_GRAIN, proof_gamut_slice, &job);
        if (job.failed.load()) goto done;
    }
    ok = 1;
    q_log(LOG_NOTICE, "view transform: %s%s%s%s", proof->description,
          has_proof ? (proof_intent == INTENT_RELATIVE_COLORIMETRIC ? ", relative colorimetric" : ", perceptual")
                    : "",
          gamut_warning ? ", gamut warning" : "", has_monitor ? ", to the monitor's profile" : "");
done:
    free(grid);
    if (main) cmsDeleteTransform(main);
    if (check) cmsDeleteTransform(check);
    if (proof_icc) cmsCloseProfile(proof_icc);
    if (monitor_icc) cmsCloseProfile(monitor_icc);
    cmsCloseProfile(srgb);
    if (!ok) {
        proof_close(&proof);
        if (has_proof)
            set_message(message, size, "%.100s cannot be used for the view", base);
        else
            set_message(message, size, "%s", "the monitor profile cannot be used for the view");
    }
    return proof;
}

PROOF *proof_open_file(const char *proof_path, int intent, int gamut_warning, char *message, size_t size)
{
    return proof_open_display(proof_path, NULL, 0, intent, gamut_warning, message, size);
}

// ---- applying ----

/* Node index and weight (1/256 steps) of every 8-bit value: p = v x 8192 /
 * 255 in 1/256 steps of the grid; 255 uses node 31 with weight 256. */
struct NODE_STEP {
    uint8_t node;
    uint16_t weight;
};

static const NODE_STEP *node_steps(void)
{
    static const NODE_STEP *steps = [] {
        static NODE_STEP t[256];
        for (int v = 0; v < 255; v++) {
            int p = v * 8192 / 255;
            t[v] = NODE_STEP{(uint8_t)(p >> 8), (uint16_t)(p & 255)};
        }
        t[255] = NODE_STEP{31, 256};
        return t;
    }();
    return steps;
}

struct APPLY_JOB {
    const PROOF *proof;
    unsigned char *pixels;
    int width;
    ptrdiff_t stride;
};

static inline int out_of_gamut(const unsigned char *bits, const unsigned char *px)
{
    uint32_t index = px[0] + 256u * px[1];
    return (bits[(size_t)px[2] * PLANE_BYTES + (index >> 3)] >> (index & 7)) & 1;
}

/* One pixel through the table. The rule's nested interpolation (red, then
 * green, then blue, each in 1/256 steps) equals the sum over the eight
 * corners of their value times the product of their three weights, in
 * unsigned 32-bit integers without rounding on the way: a pixel's weights
 * add up to 2^24, so the sum plus 2^23 is at most 255 x 2^24 + 2^23 and
 * fits, and the result is the rule's to the bit. */
static inline void interpolate(const unsigned char *T, const NODE_STEP *steps, unsigned char *px)
{
    const ptrdiff_t dg = PROOF_GRID * 3, db = PROOF_GRID * PROOF_GRID * 3;
    const NODE_STEP sr = steps[px[0]], sg = steps[px[1]], sb = steps[px[2]];
    const uint32_t r1 = sr.weight, r0 = 256 - r1, g1 = sg.weight, g0 = 256 - g1, b1 = sb.weight, b0 = 256 - b1;
    const uint32_t w00 = g0 * b0, w10 = g1 * b0, w01 = g0 * b1, w11 = g1 * b1;
    const uint32_t w[8] = {r0 * w00, r1 * w00, r0 * w10, r1 * w10, r0 * w01, r1 * w01, r0 * w11, r1 * w11};
    const unsigned char *n = T + (((ptrdiff_t)sb.node * PROOF_GRID + sg.node) * PROOF_GRID + sr.node) * 3;
    const unsigned char *c[8] = {n, n + 3, n + dg, n + dg + 3, n + db, n + db + 3, n + db + dg, n + db + dg + 3};
    uint32_t v[3] = {1u << 23, 1u << 23, 1u << 23};
    for (int k = 0; k < 8; k++) {
        v[0] += w[k] * c[k][0];
        v[1] += w[k] * c[k][1];
        v[2] += w[k] * c[k][2];
    }
    px[0] = (unsigned char)(v[0] >> 24);
    px[1] = (unsigned char)(v[1] >> 24);
    px[2] = (unsigned char)(v[2] >> 24);
}

/* The row span [x, width) of one row, pixel by pixel. */
static void apply_span(const APPLY_JOB *job, const NODE_STEP *steps, unsigned char *px, int x)
{
    const unsigned char *T = job->proof->lut;
    const unsigned char *bits = job->proof->gamut_bits;
    for (; x < job->width; x++, px += 4) {
        if (bits && out_of_gamut(bits, px)) {
            px[0] = 255;
            px[1] = 0;
            px[2] = 255;
        } else {
            interpolate(T, steps, px);
        }
    }
}

// ---- eight pixels at a time (AVX2, chosen at run time) ----

#if defined(__x86_64__) && defined(__GNUC__)
#define PROOF_HAVE_AVX2 1

/* The same integers as interpolate, eight pixels in the lanes of 256-bit
 * registers; the table's bytes are gathered four at a time. Every corner
 * reads the node's three bytes and the byte after it, which belongs to the
 * next node, except the corner that can be the table's last node: it reads
 * the byte before instead, so no read leaves the table. The gamut bits are
 * read as aligned 32-bit words of the map (bit n of a plane is bit n mod 32
 * of its little-endian word). Returns the number of pixels done, a
 * multiple of 8. */
__attribute__((target("avx2"))) static int apply_span_avx2(const APPLY_JOB *job, const int32_t *grid_steps,
                                                         unsigned char *px)
{
    const int T_G = PROOF_GRID * 3, T_B = PROOF_GRID * PROOF_GRID * 3;
    const int offsets[8] = {0, 3, T_G, T_G + 3, T_B, T_B + 3, T_B + T_G, T_B + T_G + 3 - 1};
    const int *T = (const int *)job->proof->lut;
    const int *bits = (const int *)job->proof->gamut_bits;
    const __m256i ff = _mm256_set1_epi32(0xFF), c256 = _mm256_set1_epi32(256), c31 = _mm256_set1_epi32(31);
    const __m256i half = _mm256_set1_epi32(1 << 23), grid = _mm256_set1_epi32(PROOF_GRID);
    const __m256i rgb_mask = _mm256_set1_epi32(0x00FFFFFF), magenta = _mm256_set1_epi32(0x00FF00FF);
    int x = 0;
    for (; x + 8 <= job->width; x += 8, px += 32) {
        const __m256i p = _mm256_loadu_si256((const __m256i *)px);
        const __m256i r = _mm256_and_si256(p, ff);
        const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), ff);
        const __m256i b = _mm256_and_si256(_mm256_srli_epi32(p, 16), ff);
        /* p of each channel in 1/256 steps; 255 gives 8192: node 31, weight 256 */
        const __m256i pr = _mm256_i32gather_epi32(grid_steps, r, 4);
        const __m256i pg = _mm256_i32gather_epi32(grid_steps, g, 4);
        const __m256i pb = _mm256_i32gather_epi32(grid_steps, b, 4);
        const __m256i nr = _mm256_min_epi32(_mm256_srli_epi32(pr, 8), c31);
        const __m256i ng = _mm256_min_epi32(_mm256_srli_epi32(pg, 8), c31);
        const __m256i nb = _mm256_min_epi32(_mm256_srli_epi32(pb, 8), c31);
        const __m256i r1 = _mm256_sub_epi32(pr, _mm256_slli_epi32(nr, 8)), r0 = _mm256_sub_epi32(c256, r1);
        const __m256i g1 = _mm256_sub_epi32(pg, _mm256_slli_epi32(ng, 8)), g0 = _mm256_sub_epi32(c256, g1);
        const __m256i b1 = _mm256_sub_epi32(pb, _mm256_slli_epi32(nb, 8)), b0 = _mm256_sub_epi32(c256, b1);
        const __m256i w00 = _mm256_mullo_epi32(g0, b0), w10 = _mm256_mullo_epi32(g1, b0);
        const __m256i w01 = _mm256_mullo_epi32(g0, b1), w11 = _mm256_mullo_epi32(g1, b1);
        const __m256i w[8] = {_mm256_mullo_epi32(r0, w00), _mm256_mullo_epi32(r1, w00), _mm256_mullo_epi32(r0, w10),
                              _mm256_mullo_epi32(r1, w10), _mm256_mullo_epi32(r0, w01), _mm256_mullo_epi32(r1, w01),
                              _mm256_mullo_epi32(r0, w11), _mm256_mullo_epi32(r1, w11)};
        const __m256i node = _mm256_add_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(nb, grid), ng), grid), nr);
        const __m256i base = _mm256_add_epi32(node, _mm256_add_epi32(node, node)); /* x 3 */
        __m256i vr = half, vg = half, vb = half;
        for (int k = 0; k < 8; k++) {
            __m256i t = _mm256_i32gather_epi32(T, _mm256_add_epi32(base, _mm256_set1_epi32(offsets[k])), 1);
            if (k == 7) t = _mm256_srli_epi32(t, 8);
            vr = _mm256_add_epi32(vr, _mm256_mullo_epi32(w[k], _mm256_and_si256(t, ff)));
            vg = _mm256_add_epi32(vg, _mm256_mullo_epi32(w[k], _mm256_and_si256(_mm256_srli_epi32(t, 8), ff)));
            vb = _mm256_add_epi32(vb, _mm256_mullo_epi32(w[k], _mm256_and_si256(_mm256_srli_epi32(t, 16), ff)));
        }
        __m256i out = _mm256_or_si256(_mm256_srli_epi32(vr, 24), _mm256_slli_epi32(_mm256_srli_epi32(vg, 24), 8));
        out = _mm256_or_si256(out, _mm256_slli_epi32(_mm256_srli_epi32(vb, 24), 16));
        if (bits) {
            const __m256i n = _mm256_and_si256(p, rgb_mask); /* r + 256 g + 65536 b */
            const __m256i word = _mm256_i32gather_epi32(bits, _mm256_srli_epi32(n, 5), 4);
            const __m256i bit = _mm256_and_si256(_mm256_srlv_epi32(word, _mm256_and_si256(n, c31)),
                                                 _mm256_set1_epi32(1));
            out = _mm256_blendv_epi8(out, magenta, _mm256_cmpeq_epi32(bit, _mm256_set1_epi32(1)));
        }
        out = _mm256_or_si256(out, _mm256_andnot_si256(rgb_mask, p)); /* the fourth byte as it was */
        _mm256_storeu_si256((__m256i *)px, out);
    }
    return x;
}

static const int32_t *grid_steps_table(void)
{
    static const int32_t *table = [] {
        static int32_t t[256];
        for (int v = 0; v < 255; v++) t[v] = v * 8192 / 255;
        t[255] = 8192;
        return t;
    }();
    return table;
}
#endif

/* 1: the eight-pixel path when the processor has it; 0: pixel by pixel. */
static std::atomic<int> use_simd{1};

void _proof_use_simd(int on)
{
    use_simd.store(on ? 1 : 0);
}

static void proof_apply_rows(uint64_t first, uint64_t last, void *user)
{
    const APPLY_JOB *job = (const APPLY_JOB *)user;
    const NODE_STEP *steps = node_steps();
#ifdef PROOF_HAVE_AVX2
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const int32_t *grid_steps = grid_steps_table();
    const bool simd = avx2 && use_simd.load(std::memory_order_relaxed);
#endif
    for (uint64_t y = first; y < last; y++) {
        unsigned char *px = job->pixels + (ptrdiff_t)y * job->stride;
        int x = 0;
#ifdef PROOF_HAVE_AVX2
        if (simd) x = apply_span_avx2(job, grid_steps, px);
#endif
        apply_span(job, steps, px + (ptrdiff_t)x * 4, x);
    }
}

void proof_apply(const PROOF *proof, unsigned char *pixels, int width, int height, ptrdiff_t stride)
{
    if (!proof || !proof->lut || !pixels || width <= 0 || height <= 0) return;
    APPLY_JOB job = {proof, pixels, width, stride};
    q_parallel_for(0, (uint64_t)height, APPLY_GRAIN, proof_apply_rows, &job);
}
