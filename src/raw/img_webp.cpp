/* img_webp: still WebP files decoded by libwebp, whole (the loupe,
 * export) or straight to a thumbnail's size, so that a thumbnail of a
 * lossy WebP costs what a thumbnail costs whatever the picture's size: a
 * WebP of a few kilobytes can declare 16383 x 16383 pixels, whose whole
 * load takes two gigabytes (the decode and the bitmap it is copied to).
 *
 * libwebp's scaler averages the pixels under each result pixel as rows
 * come out of the decoder; a lossless WebP, whose pixels may refer to any
 * earlier pixel, is still held whole by the decoder, but its result is
 * the small picture alone. The colours come multiplied by alpha, as
 * Allegro's loader gives them. The size is checked against the pixel cap
 * before anything is decoded; the file is mapped, not copied. A file the
 * decoder refuses is refused in words, and nothing it was decoded into is
 * kept (Allegro's own loader keeps its buffer when the decode fails, so it
 * is never given a WebP). An animated WebP is refused in words. The
 * develop view's base of a large WebP is decoded straight to its reduced
 * size as well.
 *
 * No shared state: any thread. Never writes a file.
 *
 * Sections: the file, one decode, entry points. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <webp/decode.h>

#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"
#include "raw/img_int.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"

// ---- the file ----

/* A still WebP mapped, its size checked, its features read. */
struct WEBP_FILE {
    void *map;
    size_t size;
    uint32_t width, height;
    WebPDecoderConfig config;
};

/* Fills the code and the reason (logged under path); returns rc. */
static int webp_refuse(const char *path, int rc, const char *text, int *code, char *why, size_t why_size)
{
    if (code) *code = rc;
    if (text) {
        q_log(LOG_ERR, "%s: %s", path, text);
        if (why && why_size) snprintf(why, why_size, "%s", text);
    }
    return rc;
}

static void webp_close(WEBP_FILE *w)
{
    if (w->map) munmap(w->map, w->size);
    w->map = NULL;
}

/* Maps the WebP at path and reads its features: IMG_OK, or the refusal
 * (IMG_ERR_LAYOUT, in words, for an animation: Allegro's loader of the
 * systems this program is built for reads none either). Nothing is held
 * on a refusal. */
static int webp_open(const char *path, WEBP_FILE *w, int *code, char *why, size_t why_size)
{
    memset(w, 0, sizeof *w);
    int rc = img_check_size(path, IMG_KIND_WEBP, &w->width, &w->height, why, why_size);
    if (rc != IMG_OK) return webp_refuse(path, rc, NULL, code, why, why_size);
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        if (fd >= 0) close(fd);
        return webp_refuse(path, IMG_ERR_READ, NULL, code, why, why_size);
    }
    w->size = (size_t)st.st_size;
    w->map = mmap(NULL, w->size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (w->map == MAP_FAILED) {
        w->map = NULL;
        return webp_refuse(path, IMG_ERR_READ, NULL, code, why, why_size);
    }
    if (!WebPInitDecoderConfig(&w->config)) {
        webp_close(w);
        return webp_refuse(path, IMG_ERR_MEMORY, NULL, code, why, why_size);
    }
    if (WebPGetFeatures((const uint8_t *)w->map, w->size, &w->config.input) != VP8_STATUS_OK ||
        (uint32_t)w->config.input.width != w->width || (uint32_t)w->config.input.height != w->height) {
        webp_close(w);
        return webp_refuse(path, IMG_ERR_DAMAGED, "the WebP is damaged", code, why, why_size);
    }
    if (w->config.input.has_animation) {
        webp_close(w);
        return webp_refuse(path, IMG_ERR_LAYOUT, "animated WebP pictures are not read by this program", code, why,
                           why_size);
    }
    return IMG_OK;
}

// ---- one decode ----

/* Decodes the open WebP to out_w x out_h (scaled when that is not its
 * size) as bytes R, G, B, A, colours multiplied by alpha, into rgba
 * (stride bytes a row, out_h rows). IMG_OK or the refusal in words. */
static int webp_decode(const char *path, WEBP_FILE *w, uint32_t out_w, uint32_t out_h, uint8_t *rgba, size_t stride,
                       int *code, char *why, size_t why_size)
{
    if (out_w != w->width || out_h != w->height) {
        w->config.options.use_scaling = 1;
        w->config.options.scaled_width = (int)out_w;
        w->config.options.scaled_height = (int)out_h;
    }
    w->config.output.colorspace = MODE_rgbA;
    w->config.output.is_external_memory = 1;
    w->config.output.u.RGBA.rgba = rgba;
    w->config.output.u.RGBA.stride = (int)stride;
    w->config.output.u.RGBA.size = stride * out_h;
    const VP8StatusCode status = WebPDecode((const uint8_t *)w->map, w->size, &w->config);
    WebPFreeDecBuffer(&w->config.output);
    if (status == VP8_STATUS_OK) return IMG_OK;
    if (status == VP8_STATUS_OUT_OF_MEMORY) return webp_refuse(path, IMG_ERR_MEMORY, NULL, code, why, why_size);
    return webp_refuse(path, IMG_ERR_DAMAGED,
                       status == VP8_STATUS_NOT_ENOUGH_DATA ? "the WebP is incomplete" : "the WebP is damaged", code,
                       why, why_size);
}

// ---- entry points ----

ALLEGRO_BITMAP *img_webp_thumb(const char *path, int edge, int *code, char *why, size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    if (!path || edge < 1) {
        webp_refuse(path, IMG_ERR_ARGS, NULL, code, why, why_size);
        return NULL;
    }
    WEBP_FILE w;
    if (webp_open(path, &w, code, why, why_size) != IMG_OK) return NULL;
    IMG_PLAN plan;
    img_plan_thumb(w.width, w.height, (uint32_t)edge, &plan);
    ALLEGRO_BITMAP *bitmap = img_memory_bitmap((int)plan.out_w, (int)plan.out_h);
    ALLEGRO_LOCKED_REGION *region =
        bitmap ? al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY) : NULL;
    if (!region || region->pitch < (int)plan.out_w * 4) {
        if (region) al_unlock_bitmap(bitmap);
        if (bitmap) al_destroy_bitmap(bitmap);
        webp_close(&w);
        webp_refuse(path, IMG_ERR_MEMORY, NULL, code, why, why_size);
        return NULL;
    }
    const int rc = webp_decode(path, &w, plan.out_w, plan.out_h, (uint8_t *)region->data, (size_t)region->pitch,
                               code, why, why_size);
    al_unlock_bitmap(bitmap);
    webp_close(&w);
    if (rc != IMG_OK) {
        al_destroy_bitmap(bitmap);
        return NULL;
    }
    if (code) *code = IMG_OK;
    return bitmap;
}

/* The open file w decoded at out_w x out_h into a linear pipeline image,
 * or NULL with code and why set; w is closed once decoded, before the
 * conversion. */
static PIPE_IMAGE *webp_image(const char *path, WEBP_FILE *w, uint32_t out_w, uint32_t out_h, int *code, char *why,
                              size_t why_size)
{
    const size_t stride = (size_t)out_w * 4;
    uint8_t *rgba = NULL;
    PIPE_IMAGE *image = pipe_image_new(out_w, out_h);
    if (image) q_calloc(rgba, uint8_t, stride * out_h);
    const int rc = image && rgba ? webp_decode(path, w, out_w, out_h, rgba, stride, code, why, why_size)
                                 : webp_refuse(path, IMG_ERR_MEMORY, NULL, code, why, why_size);
    webp_close(w);
    if (rc == IMG_OK) {
        float value[256];
        for (int i = 0; i < 256; i++) value[i] = img_srgb_to_linear((float)i / 255.0f);
        const size_t pixels = (size_t)out_w * out_h;
        for (size_t i = 0; i < pixels; i++)
            for (int c = 0; c < 3; c++) image->rgb[i * 3 + c] = value[rgba[i * 4 + c]];
        if (code) *code = IMG_OK;
    } else {
        pipe_image_free(&image);
    }
    free(rgba);
    return image;
}

PIPE_IMAGE *img_webp_read(const char *path, int *code, char *why, size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    if (!path) {
        webp_refuse(path, IMG_ERR_ARGS, NULL, code, why, why_size);
        return NULL;
    }
    WEBP_FILE w;
    if (webp_open(path, &w, code, why, why_size) != IMG_OK) return NULL;
    return webp_image(path, &w, w.width, w.height, code, why, why_size);
}

PIPE_IMAGE *img_webp_reduced(const char *path, uint32_t edge, uint32_t *width, uint32_t *height, int *code, char *why,
                             size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    if (!path || edge < 1) {
        webp_refuse(path, IMG_ERR_ARGS, NULL, code, why, why_size);
        return NULL;
    }
    WEBP_FILE w;
    if (webp_open(path, &w, code, why, why_size) != IMG_OK) return NULL;
    IMG_PLAN plan;
    img_plan_image(w.width, w.height, edge, &plan);
    const uint32_t whole_w = w.width, whole_h = w.height;
    PIPE_IMAGE *image = webp_image(path, &w, plan.out_w, plan.out_h, code, why, why_size);
    if (image) {
        if (width) *width = whole_w;
        if (height) *height = whole_h;
    }
    return image;
}
