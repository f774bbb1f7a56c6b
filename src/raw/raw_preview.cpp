/* raw_preview: embedded previews and small pictures of other images.
 *
 * Sections: bitmaps, reduction, scaled JPEG decoding, turning, choosing a
 * preview, one attempt, loading with the DNG fallback.
 *
 * Every bitmap made here is a memory bitmap, created with the new-bitmap
 * flags set to memory and restored afterwards, and read or written locked
 * as bytes R, G, B, A. One LibRaw record per attempt, closed before the
 * attempt returns. No shared state: any thread. */
#include "raw/raw_preview.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro_memfile.h>
#include <jpeglib.h>
#include <libraw.h>

#include "q_common.h"
#include "pipe/pipe_image.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_dng.h"
#include "raw/raw_image.h"
#include "raw/raw_int.h"

#define THUMB_FORMAT ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE /* bytes R, G, B, A in memory order */

// ---- bitmaps ----

static ALLEGRO_BITMAP *memory_bitmap(int width, int height)
{
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(THUMB_FORMAT); /* locking then converts nothing */
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(width, height);
    al_restore_state(&state);
    return bitmap;
}

/* The pixel byte at (x, y) of a locked region; pitch may be negative. */
static inline uint8_t *pixel_at(ALLEGRO_LOCKED_REGION *region, int x, int y)
{
    return (uint8_t *)region->data + (ptrdiff_t)y * region->pitch + (ptrdiff_t)x * 4;
}

// ---- reduction ----

/* One pass by factor f: result max(1, w / f) x max(1, h / f), each pixel
 * the mean of the source pixels of its f x f block (a block reaching past a
 * side smaller than f averages the pixels it has). */
static ALLEGRO_BITMAP *reduce_once(ALLEGRO_BITMAP *src, int f)
{
    int w = al_get_bitmap_width(src), h = al_get_bitmap_height(src);
    int ow = w / f > 0 ? w / f : 1, oh = h / f > 0 ? h / f : 1;
    ALLEGRO_BITMAP *out = memory_bitmap(ow, oh);
    if (!out) return NULL;
    ALLEGRO_LOCKED_REGION *in = al_lock_bitmap(src, THUMB_FORMAT, ALLEGRO_LOCK_READONLY);
    if (!in) {
        al_destroy_bitmap(out);
        return NULL;
    }
    ALLEGRO_LOCKED_REGION *dst = al_lock_bitmap(out, THUMB_FORMAT, ALLEGRO_LOCK_WRITEONLY);
    if (!dst) {
        al_unlock_bitmap(src);
        al_destroy_bitmap(out);
        return NULL;
    }
    /* Sums of one result row, four per pixel, gathered source row by
     * source row so the source is read in memory order. */
    uint32_t *sum = NULL;
    q_calloc(sum, uint32_t, (size_t)ow * 4);
    if (!sum) {
        al_unlock_bitmap(out);
        al_unlock_bitmap(src);
        al_destroy_bitmap(out);
        return NULL;
    }
    int xw = ow * f < w ? ow * f : w; /* source columns used; the rest are dropped */
    for (int y = 0; y < oh; y++) {
        int y0 = y * f, y1 = (y + 1) * f < h ? (y + 1) * f : h;
        memset(sum, 0, (size_t)ow * 4 * sizeof(uint32_t));
        for (int sy = y0; sy < y1; sy++) {
            const uint8_t *p = pixel_at(in, 0, sy);
            for (int sx = 0; sx < xw; sx++, p += 4) {
                uint32_t *s = sum + (size_t)(sx / f) * 4;
                s[0] += p[0];
                s[1] += p[1];
                s[2] += p[2];
                s[3] += p[3];
            }
        }
        uint8_t *q = pixel_at(dst, 0, y);
        for (int x = 0; x < ow; x++, q += 4) {
            int x1 = (x + 1) * f < w ? (x + 1) * f : w;
            uint32_t n = (uint32_t)(x1 - x * f) * (uint32_t)(y1 - y0);
            for (int k = 0; k < 4; k++) q[k] = (uint8_t)(sum[x * 4 + k] / n);
        }
    }
    free(sum);
    al_unlock_bitmap(out);
    al_unlock_bitmap(src);
    return out;
}

ALLEGRO_BITMAP *raw_thumb_reduce(ALLEGRO_BITMAP *src, int edge)
{
    q_check(src, return NULL);
    if (edge <= 0) return NULL;
    ALLEGRO_BITMAP *cur = NULL;
    /* A factor capped at 64 may leave a side above edge (a very long
     * panorama): the result is reduced again until it fits. */
    for (;;) {
        ALLEGRO_BITMAP *from = cur ? cur : src;
        int w = al_get_bitmap_width(from), h = al_get_bitmap_height(from);
        int f = 1;
        while (f < RAW_THUMB_MAX_FACTOR && (w / f > edge || h / f > edge)) f++;
        ALLEGRO_BITMAP *next = reduce_once(from, f);
        if (cur) al_destroy_bitmap(cur);
        if (!next) return NULL;
        cur = next;
        if (al_get_bitmap_width(cur) <= edge && al_get_bitmap_height(cur) <= edge) return cur;
    }
}

/* src itself when it already fits edge as a memory bitmap of our format
 * (a reduction by 1 would only copy it), else a new reduced bitmap; src is
 * destroyed when it is not the result. NULL when the reduction failed. */
static ALLEGRO_BITMAP *reduce_whole(ALLEGRO_BITMAP *src, int edge)
{
    if (al_get_bitmap_width(src) <= edge && al_get_bitmap_height(src) <= edge &&
        al_get_bitmap_format(src) == THUMB_FORMAT && (al_get_bitmap_flags(src) & ALLEGRO_MEMORY_BITMAP))
        return src;
    ALLEGRO_BITMAP *small = raw_thumb_reduce(src, edge);
    al_destroy_bitmap(src);
    return small;
}

// ---- scaled JPEG decoding ----

/* A JPEG can be decoded at n/8 of its size (n of 1..8) for a fraction of
 * the cost of a whole decode, where a whole decode of a camera-size picture
 * costs tens of milliseconds or more. The thumbnail keeps the size the whole
 * decode gives: the picture is decoded at an n that suits the reduction
 * (jpeg_numerator; n = 8 is the whole picture), then each result pixel is
 * the area-weighted mean of the decoded pixels under its f x f block of the
 * whole picture, f the factor raw_thumb_reduce picks.
 * A decoded pixel stands for 8/n whole pixels, so in units of 1/n of a
 * whole pixel it covers 8 units and a result pixel f * n: the weights are
 * whole numbers and the means of a whole decode (n = 8) are the box means
 * exactly. A picture the capped factor cannot bring to edge in one pass is
 * decoded whole. */

/* The factor of raw_thumb_reduce's first pass for w x h; 0 when even the
 * cap leaves a side above edge. */
static int thumb_factor(int w, int h, int edge)
{
    int f = 1;
    while (f < RAW_THUMB_MAX_FACTOR && (w / f > edge || h / f > edge)) f++;
    return w / f > edge || h / f > edge ? 0 : f;
}

/* n of the n/8 decode for a reduction by f (0: the whole picture). Each
 * decoded pixel is its area's mean in the file's encoding, and a result
 * pixel that takes a decoded pixel in part assumes it even across that
 * pixel: the fewer decoded pixels a result pixel takes, the further an
 * edge within it strays from the whole picture's mean. The n taken is the
 * smallest for which a result pixel spans at least four decoded pixels a
 * side; bytes (the 8-bit thumbnail, whose box means are of encoded values
 * too) take a smaller one still where a result pixel is then whole decoded
 * pixels (f * n a multiple of 8), which linear light (linear not 0) does
 * not, a mean of encoded values not being the mean of the light. Either
 * way the worst of the camera JPEG stays within a few levels for much the
 * cost of the smallest decode (the entropy decoding of the whole file is
 * most of it), and a block is at most 64 units a side. */
static int jpeg_numerator(int f, int linear)
{
    if (f <= 0) return 8;
    int n = (32 + f - 1) / f;
    if (n > 8) n = 8;
    for (int k = 1; k < n && !linear; k++)
        if (f * k % 8 == 0) return k;
    return n;
}

/* One side of the area reduction: result pixel o takes count[o] decoded
 * pixels from first[o] with weights weight[o * stride ..] (units of overlap)
 * that sum to sum[o]: span = f * n, less where the side ends first. */
struct AREA_AXIS {
    int *first;
    int *count;
    int *sum;
    int *weight;
    int stride;
};

static void area_axis_free(AREA_AXIS *a)
{
    free(a->first);
    free(a->count);
    free(a->sum);
    free(a->weight);
    memset(a, 0, sizeof *a);
}

/* The table for size result pixels of span units each over decoded pixels
 * of 8 units, the side being limit units long; 0, or -1 without memory. */
static int area_axis_make(AREA_AXIS *a, int size, int span, int limit)
{
    memset(a, 0, sizeof *a);
    a->stride = span / 8 + 2;
    q_calloc(a->first, int, size);
    q_calloc(a->count, int, size);
    q_calloc(a->sum, int, size);
    q_calloc(a->weight, int, (size_t)size * a->stride);
    if (!a->first || !a->count || !a->sum || !a->weight) {
        area_axis_free(a);
        return -1;
    }
    for (int o = 0; o < size; o++) {
        int lo = o * span, hi = lo + span < limit ? lo + span : limit;
        int i0 = lo / 8, i1 = (hi - 1) / 8;
        a->first[o] = i0;
        a->count[o] = i1 - i0 + 1;
        for (int i = i0; i <= i1; i++) {
            int a0 = i * 8 > lo ? i * 8 : lo, a1 = i * 8 + 8 < hi ? i * 8 + 8 : hi;
            a->weight[(size_t)o * a->stride + (i - i0)] = a1 - a0;
        }
        a->sum[o] = hi - lo;
    }
    return 0;
}

/* A JPEG decoded at n/8: comps bytes a pixel (4: R, G, B, A; 3: R, G, B). */
struct JPEG_PICTURE {
    int width, height;   /* the whole picture */
    int factor;          /* raw_thumb_reduce's first factor; 0 capped */
    int n;               /* decoded at n / 8 */
    int dw, dh;          /* decoded size */
    int comps;
    uint8_t *pixels;     /* dw * dh * comps bytes, malloc'd */
};

/* The whole file in a malloc'd block (one read, where the decoder's own
 * reading takes it in small pieces), its length in *size; NULL when it
 * cannot be read or is empty. */
static uint8_t *read_whole(const char *path, size_t *size)
{
    FILE *file = fopen(path, "rb");
    if (!file) return NULL;
    uint8_t *data = NULL;
    long length = -1;
    if (fseek(file, 0, SEEK_END) == 0) length = ftell(file);
    if (length > 0 && fseek(file, 0, SEEK_SET) == 0) data = (uint8_t *)malloc((size_t)length);
    if (data && fread(data, 1, (size_t)length, file) != (size_t)length) {
        free(data);
        data = NULL;
    }
    fclose(file);
    if (data) *size = (size_t)length;
    return data;
}

struct JPEG_ERROR {
    struct jpeg_error_mgr base;
    jmp_buf jump;
};

static void jpeg_error_leave(j_common_ptr info)
{
    longjmp(((JPEG_ERROR *)info->err)->jump, 1);
}

static void jpeg_error_quiet(j_common_ptr, int) {}

/* Decodes the JPEG in data at the scale that suits edge into pic; 0, or -1 when it is no JPEG the decoder reads
 * straight to R, G, B(, A), or damaged, or without memory (pic then holds
 * nothing to free). */
static int jpeg_read_scaled(const uint8_t *data, size_t size, int edge, int comps, JPEG_PICTURE *pic)
{
    struct jpeg_decompress_struct info;
    JPEG_ERROR err;
    /* volatile: changes between the setjmp and a longjmp back to it */
    uint8_t *volatile pixels = NULL;
    memset(pic, 0, sizeof *pic);
    info.err = jpeg_std_error(&err.base);
    err.base.error_exit = jpeg_error_leave;
    err.base.emit_message = jpeg_error_quiet;
    jpeg_create_decompress(&info);
    if (setjmp(err.jump)) {
        free(pixels);
        jpeg_destroy_decompress(&info);
        return -1;
    }
    jpeg_mem_src(&info, data, (unsigned long)size);
    jpeg_read_header(&info, TRUE);
    if (info.jpeg_color_space != JCS_YCbCr && info.jpeg_color_space != JCS_RGB) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    pic->width = (int)info.image_width;
    pic->height = (int)info.image_height;
    pic->factor = thumb_factor(pic->width, pic->height, edge);
    pic->n = jpeg_numerator(pic->factor, comps == 3);
    pic->comps = comps;
    info.scale_num = (unsigned int)pic->n;
    info.scale_denom = 8;
    info.out_color_space = comps == 4 ? JCS_EXT_RGBA : JCS_EXT_RGB;
    jpeg_start_decompress(&info);
    pic->dw = (int)info.output_width;
    pic->dh = (int)info.output_height;
    /* the decoder's sizes are the picture's scaled and rounded up */
    if (info.output_components != comps || pic->dw != (pic->width * pic->n + 7) / 8 ||
        pic->dh != (pic->height * pic->n + 7) / 8) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    size_t row = (size_t)pic->dw * comps;
    pixels = (uint8_t *)malloc(row * pic->dh);
    if (!pixels) {
        jpeg_destroy_decompress(&info);
        return -1;
    }
    while (info.output_scanline < info.output_height) {
        JSAMPROW line = pixels + row * info.output_scanline;
        jpeg_read_scanlines(&info, &line, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    pic->pixels = pixels;
    return 0;
}

/* The area reduction of a decoded picture to (width / factor) x (height /
 * factor), at least 1 x 1: area_row_bytes and area_row_linear give each
 * result row. */
struct AREA_REDUCTION {
    AREA_AXIS x, y;
    int ow, oh;
};

static void area_reduction_free(AREA_REDUCTION *r)
{
    area_axis_free(&r->x);
    area_axis_free(&r->y);
}

/* 0, or -1 without memory. */
static int area_reduction_make(AREA_REDUCTION *r, const JPEG_PICTURE *pic)
{
    memset(r, 0, sizeof *r);
    int span = pic->factor * pic->n;
    r->ow = pic->width / pic->factor > 0 ? pic->width / pic->factor : 1;
    r->oh = pic->height / pic->factor > 0 ? pic->height / pic->factor : 1;
    if (area_axis_make(&r->x, r->ow, span, pic->width * pic->n) != 0 ||
        area_axis_make(&r->y, r->oh, span, pic->height * pic->n) != 0) {
        area_reduction_free(r);
        return -1;
    }
    return 0;
}

/* Result row oy of an R, G, B, A picture into out (ow pixels of 4 bytes),
 * each byte the integer mean rounded down as the box takes it; sum holds
 * ow * 4 counters. Whole numbers throughout: a block is at most 64 units
 * a side, so a sum stays below 2^20. */
static void area_row_bytes(const AREA_REDUCTION *r, const JPEG_PICTURE *pic, int oy, uint32_t *sum, uint8_t *out)
{
    const size_t pitch = (size_t)pic->dw * 4;
    memset(sum, 0, (size_t)r->ow * 4 * sizeof(uint32_t));
    for (int k = 0; k < r->y.count[oy]; k++) {
        const uint32_t wy = (uint32_t)r->y.weight[(size_t)oy * r->y.stride + k];
        const uint8_t *src = pic->pixels + pitch * (size_t)(r->y.first[oy] + k);
        uint32_t *s = sum;
        for (int ox = 0; ox < r->ow; ox++, s += 4) {
            const int *wx = r->x.weight + (size_t)ox * r->x.stride;
            const uint8_t *p = src + (size_t)r->x.first[ox] * 4;
            uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int j = 0; j < r->x.count[ox]; j++, p += 4) {
                const uint32_t w = (uint32_t)wx[j];
                s0 += p[0] * w;
                s1 += p[1] * w;
                s2 += p[2] * w;
                s3 += p[3] * w;
            }
            s[0] += s0 * wy;
            s[1] += s1 * wy;
            s[2] += s2 * wy;
            s[3] += s3 * wy;
        }
    }
    /* sum / area rounded down as a product and a shift, exact for a sum
     * below 2^21 and an area of at most 2^12 (m = ceil(2^33 / area)): four
     * divisions a pixel cost more than all the rest of the reduction */
    uint32_t area = 0;
    uint64_t m = 0;
    for (int ox = 0; ox < r->ow; ox++) {
        const uint32_t a = (uint32_t)r->x.sum[ox] * (uint32_t)r->y.sum[oy];
        if (a != area) {
            area = a;
            m = ((UINT64_C(1) << 33) + area - 1) / area;
        }
        for (int c = 0; c < 4; c++) out[ox * 4 + c] = (uint8_t)((sum[ox * 4 + c] * m) >> 33);
    }
}

/* Result row oy of an R, G, B picture into out (ow pixels of 3 floats),
 * each byte taken as value[byte]. */
static void area_row_linear(const AREA_REDUCTION *r, const JPEG_PICTURE *pic, const float *value, int oy, float *out)
{
    const size_t pitch = (size_t)pic->dw * 3;
    memset(out, 0, (size_t)r->ow * 3 * sizeof(float));
    for (int k = 0; k < r->y.count[oy]; k++) {
        const float wy = (float)r->y.weight[(size_t)oy * r->y.stride + k];
        const uint8_t *src = pic->pixels + pitch * (size_t)(r->y.first[oy] + k);
        float *s = out;
        for (int ox = 0; ox < r->ow; ox++, s += 3) {
            const int *wx = r->x.weight + (size_t)ox * r->x.stride;
            const uint8_t *p = src + (size_t)r->x.first[ox] * 3;
            float s0 = 0, s1 = 0, s2 = 0;
            for (int j = 0; j < r->x.count[ox]; j++, p += 3) {
                const float w = (float)wx[j];
                s0 += value[p[0]] * w;
                s1 += value[p[1]] * w;
                s2 += value[p[2]] * w;
            }
            s[0] += s0 * wy;
            s[1] += s1 * wy;
            s[2] += s2 * wy;
        }
    }
    for (int ox = 0; ox < r->ow; ox++) {
        const float area = (float)r->x.sum[ox] * (float)r->y.sum[oy];
        for (int c = 0; c < 3; c++) out[ox * 3 + c] /= area;
    }
}

/* The preview-sized bitmap of the JPEG in data:
 * the thumbnail raw_thumb_reduce would make of the whole decode, or the
 * whole decode itself when the capped factor needs a second pass (the
 * caller reduces it). NULL when the decoder cannot read it straight: the
 * caller then takes the ordinary whole decode, which reports the failure. */
static ALLEGRO_BITMAP *decode_jpeg_scaled(const uint8_t *data, size_t size, int edge)
{
    JPEG_PICTURE pic;
    if (jpeg_read_scaled(data, size, edge, 4, &pic) != 0) return NULL;
    ALLEGRO_BITMAP *bitmap = NULL;
    ALLEGRO_LOCKED_REGION *region = NULL;
    AREA_REDUCTION r;
    uint32_t *sum = NULL;
    int ok = 0;
    if (pic.factor == 0) { /* whole: copied as it is */
        bitmap = memory_bitmap(pic.dw, pic.dh);
        region = bitmap ? al_lock_bitmap(bitmap, THUMB_FORMAT, ALLEGRO_LOCK_WRITEONLY) : NULL;
        if (region) {
            for (int y = 0; y < pic.dh; y++)
                memcpy(pixel_at(region, 0, y), pic.pixels + (size_t)y * pic.dw * 4, (size_t)pic.dw * 4);
            al_unlock_bitmap(bitmap);
            ok = 1;
        }
        free(pic.pixels);
        if (!ok && bitmap) al_destroy_bitmap(bitmap);
        return ok ? bitmap : NULL;
    }
    if (area_reduction_make(&r, &pic) == 0) {
        q_calloc(sum, uint32_t, (size_t)r.ow * 4);
        bitmap = sum ? memory_bitmap(r.ow, r.oh) : NULL;
        region = bitmap ? al_lock_bitmap(bitmap, THUMB_FORMAT, ALLEGRO_LOCK_WRITEONLY) : NULL;
        if (region) {
            for (int y = 0; y < r.oh; y++) area_row_bytes(&r, &pic, y, sum, pixel_at(region, 0, y));
            al_unlock_bitmap(bitmap);
            ok = 1;
        }
        free(sum);
        area_reduction_free(&r);
    }
    free(pic.pixels);
    if (!ok && bitmap) al_destroy_bitmap(bitmap);
    return ok ? bitmap : NULL;
}

PIPE_IMAGE *raw_jpeg_reduced(const char *path, int edge, int *width, int *height)
{
    if (!path || edge < 1) return NULL;
    size_t size = 0;
    uint8_t *data = read_whole(path, &size);
    if (!data) return NULL;
    JPEG_PICTURE pic;
    int rc = jpeg_read_scaled(data, size, edge, 3, &pic);
    free(data);
    if (rc != 0) return NULL;
    PIPE_IMAGE *image = NULL;
    AREA_REDUCTION r;
    float value[256];
    /* pipe_image_reduce leaves a picture narrower than its factor whole */
    if (pic.factor > 0 && pic.width >= pic.factor && pic.height >= pic.factor && area_reduction_make(&r, &pic) == 0) {
        for (int i = 0; i < 256; i++) value[i] = img_srgb_to_linear((float)i / 255.0f);
        image = pipe_image_new((uint32_t)r.ow, (uint32_t)r.oh);
        if (image) {
            for (int y = 0; y < r.oh; y++) area_row_linear(&r, &pic, value, y, image->rgb + (size_t)y * r.ow * 3);
            if (width) *width = pic.width;
            if (height) *height = pic.height;
        }
        area_reduction_free(&r);
    }
    free(pic.pixels);
    return image;
}

// ---- turning ----

ALLEGRO_BITMAP *raw_thumb_turn(ALLEGRO_BITMAP *src, int flip)
{
    if (!src || flip < 1 || flip > 7) return NULL;
    int w = al_get_bitmap_width(src), h = al_get_bitmap_height(src);
    /* the decoder's code read from the upright picture: bit 4 swaps the
     * axes, then bit 2 mirrors the stored rows, bit 1 the stored columns */
    const int swap = flip & 4, mirror_rows = flip & 2, mirror_cols = flip & 1;
    const int ow = swap ? h : w, oh = swap ? w : h;
    ALLEGRO_BITMAP *out = memory_bitmap(ow, oh);
    if (!out) return NULL;
    ALLEGRO_LOCKED_REGION *in = al_lock_bitmap(src, THUMB_FORMAT, ALLEGRO_LOCK_READONLY);
    if (!in) {
        al_destroy_bitmap(out);
        return NULL;
    }
    ALLEGRO_LOCKED_REGION *dst = al_lock_bitmap(out, THUMB_FORMAT, ALLEGRO_LOCK_WRITEONLY);
    if (!dst) {
        al_unlock_bitmap(src);
        al_destroy_bitmap(out);
        return NULL;
    }
    for (int y = 0; y < oh; y++) {
        uint8_t *q = pixel_at(dst, 0, y);
        for (int x = 0; x < ow; x++, q += 4) {
            int sx = swap ? y : x, sy = swap ? x : y;
            if (mirror_rows) sy = h - 1 - sy;
            if (mirror_cols) sx = w - 1 - sx;
            memcpy(q, pixel_at(in, sx, sy), 4);
        }
    }
    al_unlock_bitmap(out);
    al_unlock_bitmap(src);
    return out;
}

/* small turned upright by flip; small itself when the code turns nothing
 * or the turned bitmap cannot be made (the unturned one is still a
 * picture of the photograph). */
static ALLEGRO_BITMAP *upright(ALLEGRO_BITMAP *small, int flip)
{
    ALLEGRO_BITMAP *turned = raw_thumb_turn(small, flip);
    if (!turned) return small;
    al_destroy_bitmap(small);
    return turned;
}

// ---- choosing a preview ----

int raw_thumb_choose(const RAW_THUMB_ENTRY *list, int count, int edge)
{
    if (!list || count <= 0) return -1;
    double wanted = 1.5 * edge;
    int fit = -1, largest = -1;
    uint32_t fit_long = 0, largest_long = 0;
    for (int i = 0; i < count; i++) {
        uint32_t long_side = list[i].width > list[i].height ? list[i].width : list[i].height;
        if (list[i].format != RAW_THUMB_LIST_JPEG || !long_side || !list[i].length) continue;
        if (long_side >= wanted && (fit < 0 || long_side < fit_long)) {
            fit = i;
            fit_long = long_side;
        }
        if (largest < 0 || long_side > largest_long) {
            largest = i;
            largest_long = long_side;
        }
    }
    return fit >= 0 ? fit : largest;
}

// ---- one attempt ----

/* The unpacked preview as a memory bitmap (a JPEG decoded at the scale that
 * suits edge), or NULL (logged, code 3). */
static ALLEGRO_BITMAP *decode_preview(const char *path, const libraw_thumbnail_t *t, int edge)
{
    ALLEGRO_BITMAP *bitmap = NULL;
    if (t->tformat == LIBRAW_THUMBNAIL_JPEG) {
        bitmap = decode_jpeg_scaled((const uint8_t *)t->thumb, t->tlength, edge);
        if (bitmap) return bitmap;
        ALLEGRO_FILE *file = al_open_memfile(t->thumb, t->tlength, "r");
        if (file) {
            ALLEGRO_STATE state;
            al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
            al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
            al_set_new_bitmap_format(THUMB_FORMAT);
            bitmap = al_load_bitmap_flags_f(file, ".jpg", ALLEGRO_MEMORY_BITMAP);
            al_restore_state(&state);
            al_fclose(file);
        }
    } else if (t->tformat == LIBRAW_THUMBNAIL_BITMAP && t->twidth && t->theight &&
               (uint64_t)t->twidth * t->theight * 3 <= t->tlength) {
        bitmap = memory_bitmap(t->twidth, t->theight);
        ALLEGRO_LOCKED_REGION *dst = bitmap ? al_lock_bitmap(bitmap, THUMB_FORMAT, ALLEGRO_LOCK_WRITEONLY) : NULL;
        if (dst) {
            const uint8_t *p = (const uint8_t *)t->thumb;
            for (int y = 0; y < t->theight; y++) {
                for (int x = 0; x < t->twidth; x++, p += 3) {
                    uint8_t *q = pixel_at(dst, x, y);
                    q[0] = p[0];
                    q[1] = p[1];
                    q[2] = p[2];
                    q[3] = 255;
                }
            }
            al_unlock_bitmap(bitmap);
        } else if (bitmap) {
            al_destroy_bitmap(bitmap);
            bitmap = NULL;
        }
    }
    if (!bitmap)
        q_log(LOG_ERR, "%s: embedded preview is in a format this build cannot read (%d)", path, (int)t->tformat);
    return bitmap;
}

/* Unpacks the preview that fits edge best. LibRaw before 0.21 keeps one
 * preview only and has no list. A LibRaw code. */
static int unpack_preview(libraw_data_t *raw, int edge)
{
#if LIBRAW_COMPILE_CHECK_VERSION_NOTLESS(0, 21)
    RAW_THUMB_ENTRY list[LIBRAW_THUMBNAIL_MAXCOUNT];
    int count = raw->thumbs_list.thumbcount;
    if (count > LIBRAW_THUMBNAIL_MAXCOUNT) count = LIBRAW_THUMBNAIL_MAXCOUNT;
    for (int i = 0; i < count; i++) {
        const libraw_thumbnail_item_t *item = &raw->thumbs_list.thumblist[i];
        list[i].format = item->tformat;
        list[i].width = item->twidth;
        list[i].height = item->theight;
        list[i].length = item->tlength;
    }
    int pick = raw_thumb_choose(list, count, edge);
    if (pick >= 0) return libraw_unpack_thumb_ex(raw, pick);
#else
    (void)edge;
#endif
    return libraw_unpack_thumb(raw);
}

/* A TIFF through the program's own reader (the image loader reads none):
 * opened as the develop opens it, embedded profile honoured, reduced to
 * fit edge and turned upright. */
static ALLEGRO_BITMAP *thumb_tiff(const char *path, int edge, int *code)
{
    int rc = IMG_OK;
    PIPE_IMAGE *image = NULL;
    RAW_IMAGE *img = img_open(path, &image, &rc);
    if (!img) {
        q_log(LOG_ERR, "%s: could not be decoded for a thumbnail: %s", path, img_open_strerror(rc));
        *code = rc == IMG_ERR_MEMORY ? RAW_ERR_MEMORY : RAW_ERR_READ;
        return NULL;
    }
    ALLEGRO_BITMAP *small = pipe_output_bitmap(image, (uint32_t)edge, (uint32_t)edge);
    const int flip = img->flip;
    pipe_image_free(&image);
    raw_image_free(&img);
    /* pipe_output_bitmap reduces by a whole factor: a factor the reduction
     * caps may leave a side above edge */
    if (small && (al_get_bitmap_width(small) > edge || al_get_bitmap_height(small) > edge)) small = reduce_whole(small, edge);
    *code = small ? RAW_OK : RAW_ERR_MEMORY;
    return small ? upright(small, flip) : NULL;
}

static ALLEGRO_BITMAP *thumb_direct(const char *path, int edge, int *code)
{
    q_check(path, *code = RAW_ERR_ARGUMENT; return NULL);
    if (edge <= 0) {
        *code = RAW_ERR_ARGUMENT;
        return NULL;
    }
    IMG_KIND kind = img_kind_of_path(path);
    ALLEGRO_BITMAP *whole = NULL, *small = NULL;
    if (!img_kind_is_raw(kind)) {
        if (kind == IMG_KIND_UNKNOWN) {
            *code = RAW_ERR_UNSUPPORTED;
            return NULL;
        }
        if (kind == IMG_KIND_TIFF) return thumb_tiff(path, edge, code);
        if (kind == IMG_KIND_JPEG) {
            size_t size = 0;
            uint8_t *data = read_whole(path, &size);
            if (data) whole = decode_jpeg_scaled(data, size, edge);
            free(data);
        }
        if (!whole) {
            ALLEGRO_STATE state;
            al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
            al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
            al_set_new_bitmap_format(THUMB_FORMAT);
            whole = al_load_bitmap_flags(path, ALLEGRO_MEMORY_BITMAP);
            al_restore_state(&state);
        }
        if (!whole) {
            q_log(LOG_ERR, "%s: could not be decoded for a thumbnail", path);
            *code = RAW_ERR_READ;
            return NULL;
        }
        small = reduce_whole(whole, edge);
        *code = small ? RAW_OK : RAW_ERR_MEMORY;
        return small ? upright(small, img_orientation_flip(path)) : NULL;
    }

    libraw_data_t *raw = libraw_init(0);
    if (!raw) {
        q_log(LOG_ERR, "cannot initialise the RAW decoder");
        *code = RAW_ERR_MEMORY;
        return NULL;
    }
    int e = libraw_open_file(raw, path);
    if (e != LIBRAW_SUCCESS) {
        q_log(LOG_ERR, "%s: %s", path, libraw_strerror(e));
        *code = raw_code_of_open_error(e);
        libraw_close(raw);
        return NULL;
    }
    e = unpack_preview(raw, edge);
    if (e == LIBRAW_NO_THUMBNAIL) {
        q_log(LOG_ERR, "%s: has no embedded preview", path);
        *code = RAW_ERR_NO_PREVIEW;
        libraw_close(raw);
        return NULL;
    }
    if (e != LIBRAW_SUCCESS || !raw->thumbnail.thumb || !raw->thumbnail.tlength) {
        q_log(LOG_ERR, "%s: no usable embedded preview", path);
        *code = RAW_ERR_UNSUPPORTED;
        libraw_close(raw);
        return NULL;
    }
    whole = decode_preview(path, &raw->thumbnail, edge);
    int flip = raw->sizes.flip;
    libraw_close(raw);
    if (!whole) {
        *code = RAW_ERR_UNSUPPORTED;
        return NULL;
    }
    small = reduce_whole(whole, edge);
    if (!small) {
        *code = RAW_ERR_MEMORY;
        return NULL;
    }
    *code = RAW_OK;
    return upright(small, flip);
}

// ---- loading with the DNG fallback ----

ALLEGRO_BITMAP *raw_thumb_load(const char *path, int edge, int *code)
{
    int rc = RAW_OK;
    ALLEGRO_BITMAP *bitmap = thumb_direct(path, edge, &rc);
    if (!bitmap &&
        (rc == RAW_ERR_READ || rc == RAW_ERR_UNSUPPORTED || rc == RAW_ERR_DAMAGED || rc == RAW_ERR_NO_PREVIEW) &&
        img_kind_is_raw(img_kind_of_path(path)) &&
        raw_fallback_worth_trying(path, rc)) {
        char dng[RAW_PATH_SIZE];
        if (raw_dng_find(path, 1, dng, sizeof dng)) bitmap = thumb_direct(dng, edge, &rc);
    }
    if (code) *code = rc;
    return bitmap;
}
