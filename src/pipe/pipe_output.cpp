/* pipe_output: where the linear float PIPE_IMAGE meets the 8-bit world:
 * the sRGB transfer functions, the 8-bit memory bitmap for the screen,
 * thumbnails and the 8-bit exporters, the way back from a bitmap, and the
 * histogram of the develop view.
 *
 * Sections: transfer functions, the encode table, image to bitmap, bitmap
 * to image, histogram.
 * Any thread may call any function here. The only shared state is the
 * 4097-entry encode table: built once by the caller that wins its state
 * word, published with release stores, read only after state 2 is seen. */
#include "pipe_image.h"
#include "pipe_int.h"
#include "pipe_bitmap.h"

#include <atomic>
#include <climits>
#include <cmath>

#include <allegro5/allegro.h>

#include "q_common.h"
#include "q_parallel.h"

#define ENCODE_STEPS 4096 /* table entries - 1 */
#define OUTPUT_GRAIN 16   /* rows per part of the parallel loop */
#define GUESS_ENTRIES 65536

// ---- transfer functions ----

float pipe_output_srgb_encode(float x)
{
    if (!(x > 0.0f)) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    if (x <= 0.0031308f) return 12.92f * x;
    return 1.055f * powf(x, 0.41666666f) - 0.055f;
}

float pipe_output_srgb_decode(float x)
{
    if (!(x > 0.0f)) return 0.0f;
    if (x >= 1.0f) return 1.0f;
    if (x <= 0.04045f) return x / 12.92f;
    return powf((x + 0.055f) / 1.055f, 2.4f);
}

// ---- the encode table ----

static std::atomic<float> encode_table[ENCODE_STEPS + 1];
static std::atomic<int> encode_state{0}; /* 0 not built, 1 being built, 2 ready */

static void encode_table_ready(void)
{
    if (encode_state.load(std::memory_order_acquire) == 2) return;
    int expected = 0;
    if (encode_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        for (int i = 0; i <= ENCODE_STEPS; i++)
            encode_table[i].store(pipe_output_srgb_encode((float)i / ENCODE_STEPS), std::memory_order_release);
        encode_state.store(2, std::memory_order_release);
        return;
    }
    /* The builder needs a few microseconds. */
    while (encode_state.load(std::memory_order_acquire) != 2) {
    }
}

/* One linear value to its display byte through the table. NaN counts as
 * black so that it never reaches the integer conversion. */
static inline unsigned char encode_byte(float v)
{
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    float s = v * ENCODE_STEPS;
    int f = (int)s;
    float a = encode_table[f].load(std::memory_order_relaxed);
    float b = encode_table[f + 1].load(std::memory_order_relaxed);
    float e = a + (s - (float)f) * (b - a);
    return (unsigned char)(int)(e * 255.0f + 0.5f);
}

// ---- image to bitmap ----

struct REDUCE_JOB {
    const PIPE_IMAGE *img;
    float *out;     /* (width / g) x (height / g) x 3 */
    uint32_t g;     /* block side */
    uint32_t ow;    /* output width */
};

static void reduce_rows(uint64_t begin, uint64_t end, void *user)
{
    const REDUCE_JOB *job = (const REDUCE_JOB *)user;
    pipe_box_reduce_rows(job->img, job->g, job->out, job->ow, begin, end);
}

struct ENCODE_JOB {
    const float *src;    /* ow x oh x 3 linear values */
    uint32_t ow;
    unsigned char *data; /* first row of the locked bitmap */
    int pitch;           /* bytes from one row to the next */
};

static void encode_rows(uint64_t begin, uint64_t end, void *user)
{
    const ENCODE_JOB *job = (const ENCODE_JOB *)user;
    for (uint64_t y = begin; y < end; y++) {
        const float *s = job->src + (size_t)y * job->ow * 3;
        unsigned char *d = job->data + (ptrdiff_t)y * job->pitch;
        for (uint32_t x = 0; x < job->ow; x++, s += 3, d += 4) {
            d[0] = encode_byte(s[0]);
            d[1] = encode_byte(s[1]);
            d[2] = encode_byte(s[2]);
            d[3] = 255;
        }
    }
}

ALLEGRO_BITMAP *pipe_output_bitmap(const PIPE_IMAGE *img, uint32_t max_width, uint32_t max_height)
{
    q_check(img, return NULL);
    q_check(img->rgb, return NULL);
    uint32_t g = pipe_reduce_factor(img->width, img->height, max_width, max_height);
    uint32_t shorter = img->width < img->height ? img->width : img->height;
    if (shorter < g) g = 1;
    if (!img->width || !img->height) {
        q_log(LOG_ERR, "a %ux%u image cannot be reduced by %u", img->width, img->height, 1u);
        return NULL;
    }
    encode_table_ready();

    const uint32_t ow = img->width / g, oh = img->height / g;
    float *reduced = NULL;
    const float *src = img->rgb;
    ALLEGRO_BITMAP *bmp = NULL;
    if (g > 1) {
        q_calloc(reduced, float, (size_t)ow * oh * 3);
        if (!reduced) return NULL;
        REDUCE_JOB job = {img, reduced, g, ow};
        q_parallel_for(0, oh, OUTPUT_GRAIN, reduce_rows, &job);
        src = reduced;
    }

    /* Allegro keeps sides in int; without its system no bitmap can exist.
     * Made in the format it is written in, so the lock needs no conversion
     * buffer; checked, so that memory running out is a NULL. */
    if (ow <= (uint32_t)INT_MAX && oh <= (uint32_t)INT_MAX && al_is_system_installed())
        bmp = pipe_bitmap_new((int)ow, (int)oh, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    if (!bmp) {
        q_log(LOG_ERR, "cannot create a %ux%u bitmap", ow, oh);
        free(reduced);
        return NULL;
    }
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY);
    if (!lr) {
        q_log(LOG_ERR, "cannot lock the output bitmap");
        al_destroy_bitmap(bmp);
        free(reduced);
        return NULL;
    }
    ENCODE_JOB job = {src, ow, (unsigned char *)lr->data, lr->pitch};
    q_parallel_for(0, oh, OUTPUT_GRAIN, encode_rows, &job);
    al_unlock_bitmap(bmp);
    free(reduced);
    return bmp;
}

// ---- bitmap to image ----

PIPE_IMAGE *pipe_output_from_bitmap(ALLEGRO_BITMAP *bmp)
{
    q_check(bmp, return NULL);
    int w = al_get_bitmap_width(bmp), h = al_get_bitmap_height(bmp);
    if (w <= 0 || h <= 0) return NULL;
    PIPE_IMAGE *img = pipe_image_new((uint32_t)w, (uint32_t)h);
    if (!img) return NULL;
    ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!lr) {
        pipe_image_free(&img);
        return NULL;
    }
    float t[256];
    for (int i = 0; i < 256; i++) t[i] = pipe_output_srgb_decode((float)i / 255.0f);
    for (int y = 0; y < h; y++) {
        const unsigned char *s = (const unsigned char *)lr->data + (ptrdiff_t)y * lr->pitch;
        float *d = img->rgb + (size_t)y * (size_t)w * 3;
        for (int x = 0; x < w; x++, s += 4, d += 3) {
            d[0] = t[s[0]];
            d[1] = t[s[1]];
            d[2] = t[s[2]];
        }
    }
    al_unlock_bitmap(bmp);
    return img;
}

// ---- histogram ----

int pipe_output_histogram(const PIPE_IMAGE *image, PIPE_HISTOGRAM *histogram)
{
    q_check(image, return -1);
    q_check(image->rgb, return -1);
    q_check(histogram, return -1);
    memset(histogram, 0, sizeof(*histogram));

    /* T[j]: the linear value where bin j starts. */
    float T[PIPE_HISTOGRAM_BINS + 1];
    T[0] = 0.0f;
    for (int j = 1; j <= PIPE_HISTOGRAM_BINS; j++) T[j] = pipe_output_srgb_decode((float)j / 256.0f);

    unsigned char *guess = NULL;
    q_calloc(guess, unsigned char, GUESS_ENTRIES);
    if (!guess) return -1;
    int k = 0;
    for (int l = 0; l < GUESS_ENTRIES; l++) {
        float v = (float)l / (float)GUESS_ENTRIES;
        while (k < 255 && !(v < T[k + 1])) k++;
        guess[l] = (unsigned char)k;
    }

    const size_t n = (size_t)image->width * image->height;
    const float *p = image->rgb;
    for (size_t i = 0; i < n; i++, p += 3) {
        for (int c = 0; c < 3; c++) {
            float v = p[c];
            int bin;
            if (!(v > 0.0f)) { /* NaN counts as clipped low */
                histogram->clip_low[c]++;
                bin = 0;
            } else if (v >= 1.0f) {
                histogram->clip_high[c]++;
                bin = 255;
            } else {
                bin = guess[(int)(v * (float)GUESS_ENTRIES)];
                while (bin < 255 && v >= T[bin + 1]) bin++;
                while (bin > 0 && v < T[bin]) bin--;
            }
            histogram->bins[c][bin]++;
        }
    }
    free(guess);
    return 0;
}
