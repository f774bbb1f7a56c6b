/* raw_preview: embedded previews and small pictures of other images.
 *
 * Sections: bitmaps, reduction, turning, choosing a preview, one attempt,
 * loading with the DNG fallback.
 *
 * A JPEG (a file or a RAW's embedded preview), a PNG, a still WebP, a BMP,
 * a TGA and a PCX are decoded straight to the thumbnail (img_jpeg.cpp,
 * img_png.cpp, img_webp.cpp, img_rows.cpp), at a cost in memory of the
 * thumbnail, whatever the picture's size; what is left (a layout those
 * readers leave to Allegro) is loaded whole by Allegro once
 * its header's size has passed the check every reader makes and the
 * smaller bound of what Allegro may be given whole. A picture whose
 * embedded profile converts it (a phone's Display P3, an Adobe RGB
 * photograph; a JPEG, PNG, TIFF or still WebP) is read in linear light
 * through its profile and developed as the loupe and the export develop
 * it, so that its thumbnail shows their colours, upright as the develop
 * turns it. A JPEG the program's decoder refuses is damaged and goes to no
 * other loader.
 *
 * Every bitmap made here is a memory bitmap, created with the new-bitmap
 * flags set to memory and restored afterwards, and read or written locked
 * as bytes R, G, B, A. One LibRaw record per attempt, closed before the
 * attempt returns. No shared state: any thread. */
#include "raw/raw_preview.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <libraw.h>

#include "q_common.h"
#include "q_files.h"
#include "pipe/pipe_bitmap.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "raw/img_int.h"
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
    return img_memory_bitmap(width, height);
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

/* The unpacked preview as a memory bitmap (a JPEG decoded straight to the
 * size that suits edge), or NULL (logged, code 3). */
static ALLEGRO_BITMAP *decode_preview(const char *path, const libraw_thumbnail_t *t, int edge)
{
    ALLEGRO_BITMAP *bitmap = NULL;
    if (t->tformat == LIBRAW_THUMBNAIL_JPEG) {
        int rc = IMG_OK;
        bitmap = img_jpeg_thumb(path, (const uint8_t *)t->thumb, t->tlength, edge, &rc, NULL, 0);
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

/* A thumbnail of a picture that is no RAW: JPEG, PNG, a still WebP, BMP,
 * TGA and PCX decoded straight to it, what is left loaded whole once its
 * size has passed the checks.
 * NULL with an IMG_ code in *rc (the reason logged). */
static ALLEGRO_BITMAP *thumb_other(const char *path, IMG_KIND kind, int edge, int *rc)
{
    if (kind == IMG_KIND_JPEG) return img_jpeg_thumb_file(path, edge, rc, NULL, 0);
    if (kind == IMG_KIND_PNG) return img_png_thumb(path, edge, rc, NULL, 0);
    if (kind == IMG_KIND_WEBP) {
        ALLEGRO_BITMAP *small = img_webp_thumb(path, edge, rc, NULL, 0);
        if (small || *rc != IMG_ERR_KIND) return small;
    }
    if (kind == IMG_KIND_BMP || kind == IMG_KIND_TGA || kind == IMG_KIND_PCX) {
        ALLEGRO_BITMAP *small = img_rows_thumb(path, kind, edge, rc, NULL, 0);
        if (small || *rc != IMG_ERR_KIND) return small;
    }
    /* what is left (a layout the program's readers leave to Allegro) is
     * loaded whole, when Allegro may be given it */
    *rc = img_check_size(path, kind, NULL, NULL, NULL, 0);
    if (*rc == IMG_OK) *rc = img_allegro_allowed(path, kind, NULL, 0);
    if (*rc != IMG_OK) return NULL;
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(THUMB_FORMAT);
    const uint64_t mark = pipe_bitmap_mark();
    ALLEGRO_BITMAP *whole = img_load_bitmap(path, ALLEGRO_MEMORY_BITMAP);
    al_restore_state(&state);
    if (!whole) {
        *rc = pipe_bitmap_failed_since(mark) ? IMG_ERR_MEMORY : IMG_ERR_READ;
        return NULL;
    }
    ALLEGRO_BITMAP *small = reduce_whole(whole, edge);
    *rc = small ? IMG_OK : IMG_ERR_MEMORY;
    return small;
}

/* A JPEG, PNG, TIFF or still WebP read straight to the size that fits
 * edge, embedded profile honoured, and turned upright. With develop set
 * (a picture whose profile converts it) the small picture goes through the
 * develop of the unchanged edit, as the loupe's and the export's picture
 * do: colours of a wide gamut beyond sRGB's are brought into it by the
 * same mapping, not cut off, and the develop turns it upright as it turns
 * theirs. The reader's code in *img_code: IMG_ERR_KIND for a WebP not
 * read this way (an animation), which is then not logged. */
static ALLEGRO_BITMAP *thumb_reduced(const char *path, int edge, int develop, int *code, int *img_code)
{
    int rc = IMG_OK;
    char why[256] = "";
    PIPE_IMAGE *image = NULL;
    RAW_IMAGE *img = img_open_reduced(path, (unsigned)edge, &image, &rc, why, sizeof why);
    *img_code = img ? IMG_OK : rc;
    if (!img) {
        /* the reader has logged its reason */
        if (rc != IMG_ERR_KIND || img_kind_of_path(path) != IMG_KIND_WEBP)
            q_log(LOG_ERR, "%s: could not be decoded for a thumbnail", path);
        *code = rc == IMG_ERR_MEMORY ? RAW_ERR_MEMORY : RAW_ERR_READ;
        return NULL;
    }
    if (develop) {
        PIPE_IMAGE *developed = pipe_develop_edit(img, image, NULL, NULL);
        if (!developed) {
            pipe_image_free(&image);
            raw_image_free(&img);
            *code = RAW_ERR_MEMORY;
            return NULL;
        }
        pipe_image_free(&image);
        image = developed;
    }
    ALLEGRO_BITMAP *small = pipe_output_bitmap(image, (uint32_t)edge, (uint32_t)edge);
    /* a developed picture stands upright already: turned again, a phone's
     * portrait came out a landscape upside down */
    const int flip = develop ? 0 : img->flip;
    pipe_image_free(&image);
    raw_image_free(&img);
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
        const int converts = img_profile_converts(path);
        if (kind == IMG_KIND_TIFF ||
            (converts && (kind == IMG_KIND_JPEG || kind == IMG_KIND_PNG || kind == IMG_KIND_WEBP))) {
            int img_code = IMG_OK;
            small = thumb_reduced(path, edge, converts, code, &img_code);
            /* an animated WebP goes the way of the kinds left below */
            if (small || kind != IMG_KIND_WEBP || img_code != IMG_ERR_KIND) return small;
        }
        int rc = IMG_OK;
        small = thumb_other(path, kind, edge, &rc);
        if (!small) {
            q_log(LOG_ERR, "%s: could not be decoded for a thumbnail", path);
            *code = rc == IMG_ERR_MEMORY ? RAW_ERR_MEMORY : RAW_ERR_READ;
            return NULL;
        }
        /* the profile of what is left (an animated WebP, a BMP, ...), on
         * the small picture */
        if (converts) img_apply_embedded_profile_bitmap(path, small);
        *code = RAW_OK;
        return upright(small, img_orientation_flip(path));
    }

    libraw_data_t *raw = libraw_init(0);
    if (!raw) {
        q_log(LOG_ERR, "cannot initialise the RAW decoder");
        *code = RAW_ERR_MEMORY;
        return NULL;
    }
    RAW_INPUT *input = NULL;
    int e = raw_libraw_open(raw, path, &input);
    if (e != LIBRAW_SUCCESS) {
        q_log(LOG_ERR, "%s: %s", path, libraw_strerror(e));
        *code = raw_code_of_open_error(e);
        raw_libraw_close(raw, &input);
        return NULL;
    }
    e = unpack_preview(raw, edge);
    if (e == LIBRAW_NO_THUMBNAIL) {
        q_log(LOG_ERR, "%s: has no embedded preview", path);
        *code = RAW_ERR_NO_PREVIEW;
        raw_libraw_close(raw, &input);
        return NULL;
    }
    if (e == LIBRAW_UNSUFFICIENT_MEMORY) {
        q_log(LOG_ERR, "%s: out of memory for the embedded preview", path);
        *code = RAW_ERR_MEMORY;
        raw_libraw_close(raw, &input);
        return NULL;
    }
    if (e != LIBRAW_SUCCESS || !raw->thumbnail.thumb || !raw->thumbnail.tlength) {
        q_log(LOG_ERR, "%s: no usable embedded preview", path);
        *code = RAW_ERR_UNSUPPORTED;
        raw_libraw_close(raw, &input);
        return NULL;
    }
    whole = decode_preview(path, &raw->thumbnail, edge);
    int flip = raw->sizes.flip;
    raw_libraw_close(raw, &input);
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
