/* export_sheet: the contact sheet. The selected photographs' embedded
 * previews, each stamped with its own output-stage plug-ins (its
 * watermark), drawn as a grid of square cells under an optional title into
 * one linear image, which is written through write_allegro. Nothing is
 * developed, which is what makes it fast.
 *
 * Sections: the title; one preview; the sheet.
 *
 * The title bitmap is made on the UI thread (fonts belong to the GUI); the
 * sheet runs on a worker and only reads it. Holds one preview at a time and
 * the sheet. Never writes a photograph or its sidecar: a sheet file that is
 * one of them is refused before anything is read. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "export/export.h"
#include "pipe/pipe_bitmap.h"
#include "plugin/plugin_host.h"
#include "q_common.h"
#include "q_log.h"
#include "q_str.h"
#include "raw/raw_preview.h"
#include "sidecar/sidecar.h"

#define EFFECT_MESSAGE_SIZE 192

// ---- the title ----

ALLEGRO_BITMAP *export_sheet_title_bitmap(const SHEET_SETTINGS *sheet, ALLEGRO_FONT *font)
{
    if (!sheet || !font || !sheet->title[0]) return NULL;
    /* a byte that is no part of a character would hold the font in a loop
     * or end the title there: it is printed as "\xhh" */
    char title[4 * EXPORT_TITLE_SIZE];
    q_utf8_escape(sheet->title, title, sizeof title);
    const int w = al_get_text_width(font, title), h = al_get_font_line_height(font);
    if (w <= 0 || h <= 0) return NULL;
    ALLEGRO_BITMAP *bitmap = pipe_bitmap_new(w, h, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    if (!bitmap) return NULL;
    const uint64_t mark = pipe_bitmap_mark();
    ALLEGRO_BITMAP *previous = al_get_target_bitmap();
    al_set_target_bitmap(bitmap);
    const float g = sheet->background;
    al_clear_to_color(al_map_rgba_f(g, g, g, 1.0f));
    const ALLEGRO_COLOR ink = g > 0.5f ? al_map_rgb(0, 0, 0) : al_map_rgb(255, 255, 255);
    al_draw_text(font, ink, 0, 0, ALLEGRO_ALIGN_LEFT, title);
    al_set_target_bitmap(previous);
    /* the glyphs drawn need memory of their own */
    if (pipe_bitmap_failed_since(mark)) {
        q_log(LOG_ERR, "contact sheet: no memory to draw its title");
        al_destroy_bitmap(bitmap);
        return NULL;
    }
    return bitmap;
}

// ---- one preview ----

int mark_preview(const char *path, ALLEGRO_BITMAP **bitmap)
{
    if (!path || !bitmap || !*bitmap) return -1;
    EDIT_PARAMS *edit = NULL;
    PIPE_IMAGE *image = NULL;
    ALLEGRO_BITMAP *marked = NULL;
    char message[EFFECT_MESSAGE_SIZE];
    int rc = -1;
    q_calloc(edit, EDIT_PARAMS, 1);
    if (!edit) goto left_out_memory;
    sidecar_read_edit(path, edit);
    if (plugin_host_missing(edit, message, sizeof message) > 0) {
        q_log(LOG_ERR, "contact sheet: %s left out: %s", path, message);
        goto left_out;
    }
    if (!plugin_host_has_output(edit)) {
        free(edit);
        return 0;
    }
    image = pipe_output_from_bitmap(*bitmap);
    if (!image) {
        q_log(LOG_ERR, "contact sheet: %s left out: its preview could not be marked", path);
        goto left_out;
    }
    if (plugin_host_run_output(image, edit) != 0)
        q_log(LOG_WARNING, "contact sheet: a plugin failed on %s: %s", path, plugin_host_failure());
    marked = pipe_output_bitmap(image, 0, 0);
    pipe_image_free(&image);
    if (!marked) goto left_out_memory;
    al_destroy_bitmap(*bitmap);
    *bitmap = marked;
    free(edit);
    return 0;

left_out_memory:
    q_log(LOG_ERR, "contact sheet: %s left out: no memory for its mark", path);
left_out:
    free(edit);
    al_destroy_bitmap(*bitmap);
    *bitmap = NULL;
    return rc;
}

void sheet_draw_cell(PIPE_IMAGE *sheet, ALLEGRO_BITMAP *bitmap, int x, int y, int box_w, int box_h)
{
    if (!sheet || !sheet->rgb || !bitmap) return;
    const int bw = al_get_bitmap_width(bitmap), bh = al_get_bitmap_height(bitmap);
    if (bw <= 0 || bh <= 0) return;
    const double s = fmin((double)box_h / bh, (double)box_w / bw);
    const int dw = (int)(bw * s), dh = (int)(bh * s);
    if (dw < 1 || dh < 1) return;
    ALLEGRO_LOCKED_REGION *region = al_lock_bitmap(bitmap, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READONLY);
    if (!region) return;
    float decode[256];
    for (int i = 0; i < 256; i++) decode[i] = pipe_output_srgb_decode((float)i / 255.0f);
    const int left = x + (box_w - dw) / 2, top = y + (box_h - dh) / 2;
    for (int j = 0; j < dh; j++) {
        const int row = top + j;
        if (row < 0 || row >= (int)sheet->height) continue;
        int sy = (int)(j / s);
        if (sy > bh - 1) sy = bh - 1;
        const unsigned char *src = (const unsigned char *)region->data + (ptrdiff_t)sy * region->pitch;
        float *dst = sheet->rgb + (size_t)row * sheet->width * 3;
        for (int k = 0; k < dw; k++) {
            const int col = left + k;
            if (col < 0 || col >= (int)sheet->width) continue;
            int sx = (int)(k / s);
            if (sx > bw - 1) sx = bw - 1;
            const unsigned char *p = src + (size_t)sx * 4;
            float *d = dst + (size_t)col * 3;
            d[0] = decode[p[0]];
            d[1] = decode[p[1]];
            d[2] = decode[p[2]];
        }
    }
    al_unlock_bitmap(bitmap);
}

// ---- the sheet ----

int export_contact_sheet(const char *const *paths, size_t count, const EXPORT_SETTINGS *settings,
                         const SHEET_SETTINGS *sheet_settings, ALLEGRO_BITMAP *title, const char *output,
                         const std::atomic<int32_t> *cancel, std::atomic<int32_t> *progress)
{
    if (!paths || !count || !settings || !output || !output[0]) return EXPORT_ERR_ARGUMENT;
    int which = -1;
    if (export_replaces_photo(output, paths, count, &which)) {
        q_log(LOG_ERR, "contact sheet: %s would replace the photograph %s; nothing was written", output, paths[which]);
        return EXPORT_ERR_SOURCE;
    }
    SHEET_SETTINGS ss;
    if (sheet_settings)
        ss = *sheet_settings;
    else
        export_sheet_defaults(&ss);
    export_sheet_clamp(&ss);

    const uint64_t columns = ss.columns > 0 ? (uint64_t)ss.columns : (uint64_t)ceil(sqrt((double)count));
    const uint64_t rows = (count + columns - 1) / columns;
    const int gap = (int)(ss.cell * 0.04) > 2 ? (int)(ss.cell * 0.04) : 2;
    const int band = title ? gap + al_get_bitmap_height(title) : 0;
    const uint64_t width = columns * (uint64_t)ss.cell + (columns + 1) * (uint64_t)gap;
    const uint64_t height = rows * (uint64_t)ss.cell + (rows + 1) * (uint64_t)gap + (uint64_t)band;
    if (width > UINT32_MAX || height > UINT32_MAX) return EXPORT_ERR_MEMORY;
    PIPE_IMAGE *sheet = pipe_image_new((uint32_t)width, (uint32_t)height);
    if (!sheet) return EXPORT_ERR_MEMORY;
    if (ss.background > 0.0f)
        for (size_t i = 0; i < (size_t)width * height * 3; i++) sheet->rgb[i] = ss.background;
    if (title) sheet_draw_cell(sheet, title, gap, gap, (int)width - 2 * gap, al_get_bitmap_height(title));

    int placed = 0;
    for (size_t j = 0; j < count; j++) {
        if (!paths[j] || !paths[j][0]) continue;
        if (cancel && cancel->load(std::memory_order_relaxed)) {
            pipe_image_free(&sheet);
            return EXPORT_ERR_CANCELLED;
        }
        if (progress) progress->store((int32_t)(j * 1000 / count), std::memory_order_relaxed);
        int code = 0;
        ALLEGRO_BITMAP *preview = raw_thumb_load(paths[j], ss.cell, &code);
        if (!preview) {
            q_log(LOG_ERR, "contact sheet: no preview for %s", paths[j]);
            continue;
        }
        if (mark_preview(paths[j], &preview) != 0) continue;
        const int x = gap + (ss.cell + gap) * (int)(j % columns);
        const int y = gap + band + (ss.cell + gap) * (int)(j / columns);
        sheet_draw_cell(sheet, preview, x, y, ss.cell, ss.cell);
        al_destroy_bitmap(preview);
        placed++;
    }
    if (progress) progress->store(1000, std::memory_order_relaxed);
    if (!placed) {
        pipe_image_free(&sheet);
        return EXPORT_ERR_READ;
    }
    int rc = write_allegro(sheet, output, settings, NULL);
    if (rc == EXPORT_OK) q_log(LOG_NOTICE, "contact sheet: %d frame(s) into %s", placed, output);
    pipe_image_free(&sheet);
    return rc;
}
