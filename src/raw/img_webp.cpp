/* img_webp: thumbnails of WebP files decoded by libwebp straight to the
 * thumbnail's size, so that a thumbnail of a lossy WebP costs what a
 * thumbnail costs whatever the picture's size: a WebP of a few kilobytes
 * can declare 16383 x 16383 pixels, whose whole load takes two gigabytes
 * (the decode and the bitmap it is copied to).
 *
 * libwebp's scaler averages the pixels under each result pixel as rows
 * come out of the decoder; a lossless WebP, whose pixels may refer to any
 * earlier pixel, is still held whole by the decoder, but its result is
 * the small picture alone. The colours come multiplied by alpha, as
 * Allegro's loader gives them. The size is checked against the pixel cap
 * before anything is decoded; the file is mapped, not copied.
 *
 * No shared state: any thread. Never writes a file. */
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <webp/decode.h>

#include "q_log.h"
#include "raw/img_int.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"

/* Fills the code and the reason (logged under path) and returns NULL. */
static ALLEGRO_BITMAP *webp_refuse(const char *path, int rc, const char *text, int *code, char *why,
                                   size_t why_size)
{
    if (code) *code = rc;
    if (text) {
        q_log(LOG_ERR, "%s: %s", path, text);
        if (why && why_size) snprintf(why, why_size, "%s", text);
    }
    return NULL;
}

ALLEGRO_BITMAP *img_webp_thumb(const char *path, int edge, int *code, char *why, size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    if (!path || edge < 1) return webp_refuse(path, IMG_ERR_ARGS, NULL, code, why, why_size);
    uint32_t width = 0, height = 0;
    int rc = img_check_size(path, IMG_KIND_WEBP, &width, &height, why, why_size);
    if (rc != IMG_OK) return webp_refuse(path, rc, NULL, code, why, why_size);

    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) {
        if (fd >= 0) close(fd);
        return webp_refuse(path, IMG_ERR_READ, NULL, code, why, why_size);
    }
    const size_t size = (size_t)st.st_size;
    void *map = mmap(NULL, size, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return webp_refuse(path, IMG_ERR_READ, NULL, code, why, why_size);
    const uint8_t *data = (const uint8_t *)map;

    ALLEGRO_BITMAP *bitmap = NULL;
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        munmap(map, size);
        return webp_refuse(path, IMG_ERR_MEMORY, NULL, code, why, why_size);
    }
    if (WebPGetFeatures(data, size, &config.input) != VP8_STATUS_OK ||
        (uint32_t)config.input.width != width || (uint32_t)config.input.height != height) {
        munmap(map, size);
        return webp_refuse(path, IMG_ERR_DAMAGED, "the WebP is damaged", code, why, why_size);
    }
    if (config.input.has_animation) {
        /* frames are composed on a canvas: Allegro's loader reads them */
        munmap(map, size);
        return webp_refuse(path, IMG_ERR_KIND, NULL, code, why, why_size);
    }
    IMG_PLAN plan;
    img_plan_thumb(width, height, (uint32_t)edge, &plan);
    bitmap = img_memory_bitmap((int)plan.out_w, (int)plan.out_h);
    ALLEGRO_LOCKED_REGION *region =
        bitmap ? al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY) : NULL;
    if (!region || region->pitch < (int)plan.out_w * 4) {
        if (region) al_unlock_bitmap(bitmap);
        if (bitmap) al_destroy_bitmap(bitmap);
        munmap(map, size);
        return webp_refuse(path, IMG_ERR_MEMORY, NULL, code, why, why_size);
    }
    config.options.use_scaling = 1;
    config.options.scaled_width = (int)plan.out_w;
    config.options.scaled_height = (int)plan.out_h;
    config.output.colorspace = MODE_rgbA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = (uint8_t *)region->data;
    config.output.u.RGBA.stride = region->pitch;
    config.output.u.RGBA.size = (size_t)region->pitch * plan.out_h;
    const VP8StatusCode status = WebPDecode(data, size, &config);
    al_unlock_bitmap(bitmap);
    WebPFreeDecBuffer(&config.output);
    munmap(map, size);
    if (status != VP8_STATUS_OK) {
        al_destroy_bitmap(bitmap);
        if (status == VP8_STATUS_OUT_OF_MEMORY) return webp_refuse(path, IMG_ERR_MEMORY, NULL, code, why, why_size);
        return webp_refuse(path, IMG_ERR_DAMAGED,
                           status == VP8_STATUS_NOT_ENOUGH_DATA ? "the WebP is incomplete" : "the WebP is damaged",
                           code, why, why_size);
    }
    if (code) *code = IMG_OK;
    return bitmap;
}
