/* img_picture: a picture of one of the kinds Allegro's loader reads (JPEG,
 * PNG, WebP, BMP, TGA, PCX) as that loader gives it, brought down to a
 * size the caller bounds, through the same readers the thumbnails use: a
 * plug-in's image (a watermark's logo) costs the memory of what is made of
 * it, whatever the file declares, and a file those readers refuse is
 * refused in their words.
 *
 * The kind is told by the file's first bytes, by its name only where they
 * say nothing (a TGA has no mark). No shared state: any thread. */
#include <cstdio>
#include <cstring>

#include "pipe/pipe_bitmap.h"
#include "q_files.h"
#include "q_log.h"
#include "raw/img_int.h"
#include "raw/img_open.h"
#include "raw/raw_preview.h"

/* The kind the file's first bytes show; its name's kind when they show
 * none. -1 for a file that is missing, no regular file or unreadable. */
static int picture_kind(const char *path)
{
    FILE *f = q_file_fopen_regular(path, NULL);
    if (!f) return -1;
    unsigned char h[12] = {0};
    const size_t n = fread(h, 1, sizeof h, f);
    fclose(f);
    if (n >= 8 && memcmp(h, "\x89PNG\r\n\x1a\n", 8) == 0) return IMG_KIND_PNG;
    if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return IMG_KIND_JPEG;
    if (n >= 12 && memcmp(h, "RIFF", 4) == 0 && memcmp(h + 8, "WEBP", 4) == 0) return IMG_KIND_WEBP;
    if (n >= 2 && h[0] == 'B' && h[1] == 'M') return IMG_KIND_BMP;
    if (n >= 3 && h[0] == 0x0a && h[1] <= 5 && h[2] == 1) return IMG_KIND_PCX;
    return img_kind_of_path(path);
}

/* The largest edge up to edge whose plan for a picture of width x height
 * keeps at most pixels. */
static int picture_edge(uint32_t width, uint32_t height, int edge, uint64_t pixels)
{
    while (edge > 1) {
        IMG_PLAN plan;
        img_plan_thumb(width, height, (uint32_t)edge, &plan);
        if ((uint64_t)plan.out_w * plan.out_h <= pixels) break;
        edge = edge * 7 / 8;
    }
    return edge;
}

static void picture_refuse(int rc, const char *text, int *code, char *why, size_t why_size)
{
    if (code) *code = rc;
    if (why && why_size && text) snprintf(why, why_size, "%s", text);
}

/* What the program's readers leave to Allegro (an animated WebP, the
 * rarer BMP, TGA and PCX layouts): loaded whole once its size passed the
 * checks, then brought down. */
static ALLEGRO_BITMAP *picture_whole(const char *path, IMG_KIND kind, int edge, int *code, char *why,
                                     size_t why_size)
{
    int rc = img_check_size(path, kind, NULL, NULL, why, why_size);
    if (rc == IMG_OK) rc = img_allegro_allowed(path, kind, why, why_size);
    if (rc != IMG_OK) {
        picture_refuse(rc, NULL, code, why, why_size);
        return NULL;
    }
    const uint64_t mark = pipe_bitmap_mark();
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    ALLEGRO_BITMAP *whole = img_load_bitmap(path, ALLEGRO_MEMORY_BITMAP);
    al_restore_state(&state);
    if (!whole) {
        const int memory = pipe_bitmap_failed_since(mark);
        picture_refuse(memory ? IMG_ERR_MEMORY : IMG_ERR_READ,
                       memory ? "out of memory for the picture" : img_open_strerror(IMG_ERR_READ), code, why,
                       why_size);
        return NULL;
    }
    ALLEGRO_BITMAP *small = whole;
    if (al_get_bitmap_width(whole) > edge || al_get_bitmap_height(whole) > edge) {
        small = raw_thumb_reduce(whole, edge);
        al_destroy_bitmap(whole);
    }
    if (!small) {
        picture_refuse(IMG_ERR_MEMORY, "out of memory for the picture", code, why, why_size);
        return NULL;
    }
    if (code) *code = IMG_OK;
    return small;
}

ALLEGRO_BITMAP *img_picture_small(const char *path, int edge, uint64_t pixels, int *code, char *why,
                                  size_t why_size)
{
    if (why && why_size) why[0] = '\0';
    if (!path || edge < 1 || pixels < 1) {
        picture_refuse(IMG_ERR_ARGS, img_open_strerror(IMG_ERR_ARGS), code, why, why_size);
        return NULL;
    }
    const int found = picture_kind(path);
    if (found < 0) {
        picture_refuse(IMG_ERR_READ, img_open_strerror(IMG_ERR_READ), code, why, why_size);
        return NULL;
    }
    const IMG_KIND kind = (IMG_KIND)found;
    if (kind != IMG_KIND_JPEG && kind != IMG_KIND_PNG && kind != IMG_KIND_WEBP && kind != IMG_KIND_BMP &&
        kind != IMG_KIND_TGA && kind != IMG_KIND_PCX) {
        picture_refuse(IMG_ERR_KIND, "only a JPEG, PNG, WebP, BMP, TGA or PCX picture is read here", code, why,
                       why_size);
        return NULL;
    }
    IMG_DECLARED d;
    if (img_declared(path, kind, &d) == IMG_OK) edge = picture_edge(d.width, d.height, edge, pixels);
    int rc = IMG_OK;
    ALLEGRO_BITMAP *small = NULL;
    if (kind == IMG_KIND_JPEG) {
        small = img_jpeg_thumb_file(path, edge, &rc, why, why_size);
    } else if (kind == IMG_KIND_PNG) {
        small = img_png_thumb(path, edge, &rc, why, why_size);
    } else if (kind == IMG_KIND_WEBP) {
        small = img_webp_thumb(path, edge, &rc, why, why_size);
        if (!small && rc == IMG_ERR_KIND) return picture_whole(path, kind, edge, code, why, why_size);
    } else {
        small = img_rows_thumb(path, kind, edge, &rc, why, why_size);
        if (!small && rc == IMG_ERR_KIND) return picture_whole(path, kind, edge, code, why, why_size);
    }
    if (!small && rc == IMG_OK) rc = IMG_ERR_READ;
    if (!small && why && why_size && !why[0])
        snprintf(why, why_size, "%s", rc == IMG_ERR_MEMORY ? "out of memory for the picture" : img_open_strerror(rc));
    if (code) *code = small ? IMG_OK : rc;
    return small;
}
