/* ui_develop_draw: the loupe's draw callback and the display bitmap. The
 * loupe fills its rectangle with the backdrop grey, says "Opening..." while
 * nothing is shown (and under it which plug-in holds the picture, when a
 * render waits for one), fits the zoom, clips to itself and draws the shown
 * bitmap at the view's zoom and centre, the clipping overlay, the
 * before/after comparison (from a before bitmap it keeps), then the
 * overlays of the crop tool, spots, regions, guides and the straighten
 * line, and the notice. ui_develop_image_bitmap turns a rendered float image into the
 * 8-bit bitmap shown, through the soft proof or the monitor transform.
 * UI thread; state in DEVELOP_VIEW. Never renders the edit itself. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "output/output.h"
#include "pipe/geometry.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_log.h"
#include "q_murmur.h"
#include "raw/raw_image.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_int.h"
#include "ui/ui_theme.h"

int develop_marks_on(void)
{
    return dv.marks_shown && dv.marks.plugin_count > 0;
}

ALLEGRO_BITMAP *ui_develop_image_bitmap(const PIPE_IMAGE *image, const EDIT_PARAMS *edit, ALLEGRO_BITMAP *bitmap,
                                        int no_proof)
{
    ALLEGRO_BITMAP *bmp = bitmap;
    if (!bmp) {
        if (!image) return NULL;
        const int marks = edit == &dv.edit && develop_marks_on();
        if (edit && (plugin_host_has_output(edit) || marks)) {
            PIPE_IMAGE *copy = pipe_image_new(image->width, image->height);
            EDIT_PARAMS *own = marks && dv.marks_leave_own_out ? (EDIT_PARAMS *)malloc(sizeof *own) : NULL;
            if (!copy || (marks && dv.marks_leave_own_out && !own)) {
                pipe_image_free(&copy);
                free(own);
                return NULL;
            }
            memcpy(copy->rgb, image->rgb, (size_t)pipe_image_bytes(image->width, image->height));
            memcpy(copy->wb, image->wb, sizeof copy->wb);
            const EDIT_PARAMS *run = edit;
            if (own) {
                /* the export's marks replace the photograph's own */
                *own = *edit;
                plugin_host_switch_off_slots(own, dv.marks.plugins, dv.marks.plugin_count);
                run = own;
            }
            plugin_host_run_output(copy, run);
            if (marks) plugin_host_run_output_slots(copy, dv.marks.plugins, dv.marks.plugin_count);
            bmp = pipe_output_bitmap(copy, 0, 0);
            pipe_image_free(&copy);
            free(own);
        } else {
            bmp = pipe_output_bitmap(image, 0, 0);
        }
        if (!bmp) return NULL;
    }
    const PROOF *proof = dv.soft_proof && !dv.before_view ? dv.soft_proof : dv.monitor;
    if (!no_proof && proof) {
        ALLEGRO_LOCKED_REGION *lr = al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE);
        if (lr) {
            proof_apply(proof, (unsigned char *)lr->data, al_get_bitmap_width(bmp), al_get_bitmap_height(bmp),
                        lr->pitch);
            al_unlock_bitmap(bmp);
        }
    }
    int old = develop_push_video_flags_for(bmp);
    al_convert_bitmap(bmp);
    develop_pop_video_flags(old);
    return bmp;
}

// ---- helpers ----

void ui_develop_draw_label(ALLEGRO_FONT *font, float x, float y, int align, const char *text)
{
    if (!font || !text) return;
    float w = q_gui_text_width(font, text) + 8.0f;
    float h = (float)al_get_font_line_height(font) + 4.0f;
    if (align == 2) x -= w;
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgba(0, 0, 0, 150));
    q_gui_draw_text(font, al_map_rgb(235, 235, 240), x + 4.0f, y + 2.0f, 0, text);
}

void ui_develop_draw_mapped_line(float x0, float y0, float x1, float y1, ALLEGRO_COLOR colour, float thickness)
{
    float px, py;
    if (!ui_develop_map_to_screen(x0, y0, &px, &py)) return;
    for (int i = 1; i <= 16; i++) {
        const float t = (float)i / 16.0f;
        float qx, qy;
        if (!ui_develop_map_to_screen(x0 + (x1 - x0) * t, y0 + (y1 - y0) * t, &qx, &qy)) return;
        al_draw_line(px, py, qx, qy, colour, thickness);
        px = qx;
        py = qy;
    }
}

void ui_develop_draw_handle(float x, float y, int filled, float size)
{
    float sx, sy;
    if (!ui_develop_map_to_screen(x, y, &sx, &sy)) return;
    const ALLEGRO_COLOR yellow = al_map_rgb(255, 220, 90);
    if (filled)
        al_draw_filled_circle(sx, sy, 5.0f * size, yellow);
    else
        al_draw_circle(sx, sy, 5.0f * size, yellow, 2.0f * size);
    al_draw_circle(sx, sy, 6.0f * size, al_map_rgba(0, 0, 0, 140), size);
}

void ui_develop_draw_ellipse(const EDIT_REGION *region, float scale, ALLEGRO_COLOR colour, float thickness)
{
    if (!region || !dv.base || dv.base->width == 0 || dv.base->height == 0) return;
    const float bw0 = (float)dv.base->width, bh0 = (float)dv.base->height;
    const float half = fminf(bw0, bh0) / 2.0f;
    const float a = region->angle * (float)M_PI / 180.0f;
    float px = 0, py = 0;
    for (int k = 0; k <= 72; k++) {
        const float t = (float)k * 2.0f * (float)M_PI / 72.0f;
        const float ox = region->rx * cosf(t) * half * scale, oy = region->ry * sinf(t) * half * scale;
        const float u = region->x0 + (cosf(a) * ox - sinf(a) * oy) / bw0;
        const float v = region->y0 + (sinf(a) * ox + cosf(a) * oy) / bh0;
        float sx, sy;
        if (!ui_develop_map_to_screen(u, v, &sx, &sy)) return;
        if (k > 0) al_draw_line(px, py, sx, sy, colour, thickness);
        px = sx;
        py = sy;
    }
}

// ---- the before bitmap and the comparison ----

/* The before edit: the default edit with the open edit's optics, crop and
 * rotation and its lens correction. */
static void before_edit(EDIT_PARAMS *out)
{
    edit_params_init(out);
    edit_params_copy_sections(&dv.edit, out, EDIT_SECTION_OPTICS | EDIT_SECTION_CROP);
    out->lens = dv.edit.lens;
}

static int before_builds = 0;

int _ui_develop_before_builds(void)
{
    return before_builds;
}

/* Rebuilds the before bitmap when there is none, or when the before edit
 * changed and the edit has rested 0.25 s. */
static void update_before_bitmap(void)
{
    if (!dv.raw || !dv.base) return;
    EDIT_PARAMS *before = (EDIT_PARAMS *)malloc(sizeof *before);
    if (!before) return;
    before_edit(before);
    uint64_t h[2];
    ht_murmur3_x64_128(before, sizeof *before, 48880, h);
    const int stale = !dv.before_bitmap ||
                      (h[0] != dv.before_hash && develop_now() - dv.change_time >= DEVELOP_QUIET_SECONDS);
    if (stale) {
        PIPE_IMAGE *img = pipe_develop_edit(dv.raw, dv.base, before, NULL);
        ALLEGRO_BITMAP *bmp = img ? pipe_output_bitmap(img, 0, 0) : NULL;
        pipe_image_free(&img);
        if (bmp) {
            if (dv.monitor) {
                ALLEGRO_LOCKED_REGION *lr =
                    al_lock_bitmap(bmp, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_READWRITE);
                if (lr) {
                    proof_apply(dv.monitor, (unsigned char *)lr->data, al_get_bitmap_width(bmp),
                                al_get_bitmap_height(bmp), lr->pitch);
                    al_unlock_bitmap(bmp);
                }
            }
            int old = develop_push_video_flags_for(bmp);
            al_convert_bitmap(bmp);
            develop_pop_video_flags(old);
            if (dv.before_bitmap) al_destroy_bitmap(dv.before_bitmap);
            dv.before_bitmap = bmp;
            dv.before_hash = h[0];
            before_builds++;
        }
    }
    free(before);
}

int _ui_develop_build_before(void)
{
    develop_drop_before_bitmap();
    update_before_bitmap();
    return dv.before_bitmap != NULL;
}

void develop_drop_before_bitmap(void)
{
    if (dv.before_bitmap) al_destroy_bitmap(dv.before_bitmap);
    dv.before_bitmap = NULL;
    dv.before_hash = 0;
}

/* Clips to [x0, x1) across within the current clip; 0 when that is empty. */
static int clip_across(float x0, float x1)
{
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    int a = (int)floorf(fmaxf(x0, (float)cx)), b = (int)ceilf(fminf(x1, (float)(cx + cw)));
    if (b <= a) return 0;
    al_set_clipping_rectangle(a, cy, b - a, ch);
    return 1;
}

/* Draws a whole bitmap of the photograph scaled to (left, top, w, h); a
 * side shorter than a pixel (a picture thousands of times wider than
 * high, at fit) is drawn one pixel across, on the pixel that holds its
 * middle, so that it shows. */
static void draw_photo(ALLEGRO_BITMAP *bitmap, float left, float top, float w, float h)
{
    if (w < 1.0f) {
        left = floorf(left + w / 2.0f);
        w = 1.0f;
    }
    if (h < 1.0f) {
        top = floorf(top + h / 2.0f);
        h = 1.0f;
    }
    al_draw_scaled_bitmap(bitmap, 0, 0, (float)al_get_bitmap_width(bitmap), (float)al_get_bitmap_height(bitmap), left,
                          top, w, h, 0);
}

/* The comparison; 1 when it was side by side (nothing may follow). */
static int draw_compare(ALLEGRO_FONT *font, float s, float left, float top, float W, float H)
{
    update_before_bitmap();
    if (!dv.before_bitmap) return 0;
    if (dv.compare == 2) {
        al_draw_filled_rectangle(dv.view_x, dv.view_y, dv.view_x + dv.view_w, dv.view_y + dv.view_h,
                                 ui_theme_text_grey(NULL));
        ALLEGRO_BITMAP *side[2] = {dv.before_bitmap, dv.shown};
        const char *label[2] = {"Before", "After"};
        for (int i = 0; i < 2; i++) {
            const float bw = (float)al_get_bitmap_width(side[i]), bh = (float)al_get_bitmap_height(side[i]);
            if (!(bw > 0) || !(bh > 0)) continue;
            const float k = fminf((dv.view_h - 8.0f * s) / bh, (dv.view_w / 2.0f - 8.0f * s) / bw);
            if (!(k > 0)) continue;
            const float dw = bw * k, dh = bh * k;
            const float x = dv.view_x + (float)i * dv.view_w / 2.0f + (dv.view_w / 2.0f - dw) / 2.0f;
            const float y = dv.view_y + (dv.view_h - dh) / 2.0f;
            al_draw_scaled_bitmap(side[i], 0, 0, bw, bh, x, y, dw, dh, 0);
            if (font) ui_develop_draw_label(font, x + 6.0f * s, y + 6.0f * s, 0, label[i]);
        }
        return 1;
    }
    const float split_x = left + W * dv.split;
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    if (dv.view_x < split_x && clip_across(dv.view_x, fminf(split_x, dv.view_x + dv.view_w))) {
        draw_photo(dv.before_bitmap, left, top, W, H);
    }
    al_set_clipping_rectangle(cx, cy, cw, ch);
    const float y0 = fmaxf(top, dv.view_y), y1 = fminf(top + H, dv.view_y + dv.view_h);
    al_draw_line(split_x, y0, split_x, y1, al_map_rgba(0, 0, 0, 160), 3.0f * s);
    al_draw_line(split_x, y0, split_x, y1, al_map_rgb(240, 240, 245), 1.5f * s);
    if (font) {
        ui_develop_draw_label(font, fmaxf(dv.view_x, left) + 6.0f * s, y0 + 6.0f * s, 0, "Before");
        ui_develop_draw_label(font, fminf(dv.view_x + dv.view_w, left + W) - 6.0f * s, y0 + 6.0f * s, 2, "After");
    }
    return 0;
}

// ---- the overlays ----

static void draw_crop(float left, float top, float W, float H)
{
    const EDIT_CROP *c = &dv.edit.crop;
    float x = left, y = top, w = W, h = H;
    const int cropped = c->w > 0 && c->h > 0;
    if (cropped) {
        x = left + c->x * W;
        y = top + c->y * H;
        w = c->w * W;
        h = c->h * H;
        const ALLEGRO_COLOR shade = al_map_rgba(0, 0, 0, 140);
        al_draw_filled_rectangle(left, top, left + W, y, shade);
        al_draw_filled_rectangle(left, y + h, left + W, top + H, shade);
        al_draw_filled_rectangle(left, y, x, y + h, shade);
        al_draw_filled_rectangle(x + w, y, left + W, y + h, shade);
    }
    const ALLEGRO_COLOR line = al_map_rgb(240, 240, 245);
    al_draw_rectangle(x, y, x + w, y + h, line, 1.5f);
    const ALLEGRO_COLOR third = al_map_rgba(255, 255, 255, 90);
    for (int i = 1; i <= 2; i++) {
        al_draw_line(x + w * (float)i / 3.0f, y, x + w * (float)i / 3.0f, y + h, third, 1.0f);
        al_draw_line(x, y + h * (float)i / 3.0f, x + w, y + h * (float)i / 3.0f, third, 1.0f);
    }
    const float hx[8] = {x, x + w / 2, x + w, x + w, x + w, x + w / 2, x, x};
    const float hy[8] = {y, y, y, y + h / 2, y + h, y + h, y + h, y + h / 2};
    for (int i = 0; i < 8; i++) {
        al_draw_filled_rectangle(hx[i] - 4.5f, hy[i] - 4.5f, hx[i] + 4.5f, hy[i] + 4.5f, al_map_rgba(0, 0, 0, 160));
        al_draw_filled_rectangle(hx[i] - 3.5f, hy[i] - 3.5f, hx[i] + 3.5f, hy[i] + 3.5f, line);
    }
}

static void draw_spots(float s, float left, float top, float W, float H)
{
    if (!(W > 0) || !(H > 0) || !dv.raw || !dv.base) return;
    GEOMETRY_MAP map;
    st_geometry_prepare(&map, &dv.edit, dv.raw->flip, (float)dv.base->width, (float)dv.base->height);
    auto to_screen = [&](float u, float v, float *sx, float *sy) {
        float ox, oy;
        st_geometry_from_source(&map, u, v, &ox, &oy);
        *sx = left + ox * W;
        *sy = top + oy * H;
    };
    for (int i = 0; i < dv.edit.layer_count; i++) {
        const EDIT_SPOT *sp = &dv.edit.layers[i];
        float cx, cy;
        to_screen(sp->x, sp->y, &cx, &cy);
        const float r = fmaxf(1.0f, fminf(W, H) * sp->radius * 0.5f);
        if (!sp->enabled) {
            al_draw_circle(cx, cy, r, al_map_rgba(160, 160, 170, 120), s);
            continue;
        }
        if (i == dv.selected_spot)
            al_draw_circle(cx, cy, r, al_map_rgb(255, 220, 90), 2.0f * s);
        else
            al_draw_circle(cx, cy, r, al_map_rgb(230, 230, 240), 1.5f * s);
        al_draw_circle(cx, cy, r - s, al_map_rgba(0, 0, 0, 110), s);
        if ((sp->kind == 1 || sp->kind == 2) && (sp->source_x != 0 || sp->source_y != 0)) {
            float qx, qy;
            to_screen(sp->source_x, sp->source_y, &qx, &qy);
            al_draw_circle(qx, qy, r, al_map_rgba(120, 200, 255, 200), s);
            al_draw_line(cx, cy, qx, qy, al_map_rgba(120, 200, 255, 120), s);
        }
    }
}

static void draw_regions(float s)
{
    if (!dv.base || dv.base->width == 0 || dv.base->height == 0) return;
    const float bw0 = (float)dv.base->width, bh0 = (float)dv.base->height;
    const ALLEGRO_COLOR yellow = al_map_rgb(255, 220, 90), shadow = al_map_rgba(0, 0, 0, 120);
    const int selected = ui_develop_selected_region();
    for (int i = 0; i < dv.edit.region_count; i++) {
        if (i == selected) continue;
        const EDIT_REGION *r = &dv.edit.regions[i];
        float u, v;
        if (r->kind == 0 || r->kind == 1) {
            u = r->x0;
            v = r->y0;
        } else if (r->kind == 2 && r->dab_count > 0) {
            u = r->dabs[0].x;
            v = r->dabs[0].y;
        } else {
            continue;
        }
        float sx, sy;
        if (!ui_develop_map_to_screen(u, v, &sx, &sy)) continue;
        al_draw_circle(sx, sy, 5.0f * s, r->enabled ? al_map_rgb(230, 230, 240) : al_map_rgba(160, 160, 170, 120),
                       1.5f * s);
        al_draw_circle(sx, sy, 6.0f * s, shadow, s);
    }
    if (selected < 0) return;
    const EDIT_REGION *r = &dv.edit.regions[selected];
    if (r->kind == 2) {
        float size;
        ui_develop_brush(&size, NULL);
        float u, v, ex, ey;
        if (!(dv.cursor_x >= 0) || !ui_develop_map_from_screen(dv.cursor_x, dv.cursor_y, &u, &v)) return;
        if (!ui_develop_map_to_screen(u + fminf(bw0, bh0) * 0.5f * size / bw0, v, &ex, &ey)) return;
        const float rad = hypotf(ex - dv.cursor_x, ey - dv.cursor_y);
        al_draw_circle(dv.cursor_x, dv.cursor_y, rad, shadow, 3.0f * s);
        al_draw_circle(dv.cursor_x, dv.cursor_y, rad, yellow, 1.5f * s);
        if (r->feather > 0)
            al_draw_circle(dv.cursor_x, dv.cursor_y, (1.0f - r->feather) * rad, al_map_rgba(255, 220, 90, 120), s);
    } else if (r->kind == 0) {
        const float dx = (r->x1 - r->x0) * bw0, dy = (r->y1 - r->y0) * bh0, L = hypotf(dx, dy);
        const ALLEGRO_COLOR faint = al_map_rgba(255, 220, 90, 150);
        if (L > 0.001f) {
            const float px = -dy / L * (bw0 + bh0) / bw0, py = dx / L * (bw0 + bh0) / bh0;
            ui_develop_draw_mapped_line(r->x0 - px, r->y0 - py, r->x0 + px, r->y0 + py, shadow, 3.0f * s);
            ui_develop_draw_mapped_line(r->x0 - px, r->y0 - py, r->x0 + px, r->y0 + py, yellow, 1.5f * s);
            ui_develop_draw_mapped_line(r->x1 - px, r->y1 - py, r->x1 + px, r->y1 + py, shadow, 2.0f * s);
            ui_develop_draw_mapped_line(r->x1 - px, r->y1 - py, r->x1 + px, r->y1 + py, faint, s);
        }
        ui_develop_draw_mapped_line(r->x0, r->y0, r->x1, r->y1, faint, s);
        ui_develop_draw_handle(r->x0, r->y0, 1, s);
        ui_develop_draw_handle(r->x1, r->y1, 0, s);
        ui_develop_draw_handle((r->x0 + r->x1) / 2.0f, (r->y0 + r->y1) / 2.0f, 0, 0.7f * s);
    } else if (r->kind == 1) {
        ui_develop_draw_ellipse(r, 1.0f, shadow, 3.0f * s);
        ui_develop_draw_ellipse(r, 1.0f, yellow, 1.5f * s);
        if (r->feather > 0 && r->feather < 1)
            ui_develop_draw_ellipse(r, 1.0f - r->feather, al_map_rgba(255, 220, 90, 120), s);
        const float sizes[3] = {1.0f, 1.0f, 0.8f};
        for (int h = 4; h <= 6; h++) {
            float u, v;
            if (ui_develop_region_handle_at(r, h, &u, &v)) ui_develop_draw_handle(u, v, h == 4, sizes[h - 4] * s);
        }
    }
}

static void draw_guides(float s)
{
    GEOMETRY_MAP map;
    if (dv.raw && dv.base) {
        EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
        if (copy) {
            *copy = dv.edit;
            if (dv.crop_tool) memset(&copy->crop, 0, sizeof copy->crop);
            st_geometry_prepare(&map, copy, dv.raw->flip, (float)dv.base->width, (float)dv.base->height);
            free(copy);
            for (int i = 0; i < dv.guide_count; i++) {
                float x0, y0, x1, y1;
                if (!ui_develop_guide_on_screen(&map, &dv.guide[i], &x0, &y0, &x1, &y1)) continue;
                const ALLEGRO_COLOR c = dv.guide[i].vertical ? al_map_rgb(255, 190, 60) : al_map_rgb(90, 200, 255);
                al_draw_line(x0, y0, x1, y1, al_map_rgba(0, 0, 0, 140), 3.0f * s);
                al_draw_line(x0, y0, x1, y1, c, 1.5f * s);
                al_draw_filled_circle(x0, y0, 3.0f * s, c);
                al_draw_filled_circle(x1, y1, 3.0f * s, c);
            }
        }
    }
    if (dv.guide_drag) {
        al_draw_line(dv.guide_x0, dv.guide_y0, dv.guide_x1, dv.guide_y1, al_map_rgba(0, 0, 0, 140), 3.0f * s);
        al_draw_line(dv.guide_x0, dv.guide_y0, dv.guide_x1, dv.guide_y1, al_map_rgb(255, 220, 90), 1.5f * s);
    }
}

// ---- the draw callback ----

#define WORD_LINES 6 /* lines the loupe's words take at most */

/* The loupe's words as the lines they are drawn on. */
struct WORD_LINES_SET {
    char line[WORD_LINES][DEVELOP_FAILURE_SIZE];
    int count;    /* lines in use, 0..WORD_LINES */
    float widest; /* pixels, the widest line's */
};

/* Breaks words into lines no wider than max_w, as the notices wrap theirs:
 * at spaces, a word wider than a line cut between its characters, and the
 * last line shortened with "..." when the words need more lines than that.
 * The words are taken as the toolkit shows texts (q_gui_text_safe): a
 * plug-in's name or a file's may hold bytes that are no character. */
static void wrap_words(ALLEGRO_FONT *font, const char *words, float max_w, WORD_LINES_SET *out)
{
    out->count = 0;
    out->widest = 0;
    char safe[4 * DEVELOP_FAILURE_SIZE];
    const char *rest = q_gui_text_safe(words, safe, sizeof safe);
    while (*rest && out->count < WORD_LINES) {
        char *line = out->line[out->count];
        const size_t size = sizeof out->line[0];
        /* the longest run of whole words from rest that fits */
        size_t take = 0, at = 0;
        while (rest[at]) {
            size_t end = at;
            while (rest[end] == ' ') end++;
            while (rest[end] && rest[end] != ' ') end++;
            if (end >= size) break;
            snprintf(line, size, "%.*s", (int)end, rest);
            if ((float)al_get_text_width(font, line) > max_w) break;
            take = at = end;
        }
        if (take == 0) {
            /* one word wider than a line: as many of its characters as fit */
            size_t end = 0;
            while (rest[end] && rest[end] != ' ') {
                size_t next = end + 1;
                while ((rest[next] & 0xC0) == 0x80) next++;
                if (next >= size) break;
                snprintf(line, size, "%.*s", (int)next, rest);
                if (end > 0 && (float)al_get_text_width(font, line) > max_w) break;
                end = next;
            }
            take = end > 0 ? end : 1;
        }
        snprintf(line, size, "%.*s", (int)take, rest);
        rest += take;
        while (*rest == ' ') rest++;
        if (*rest && out->count == WORD_LINES - 1) {
            char whole[5 * DEVELOP_FAILURE_SIZE + 2]; /* a line, a space and the rest of the words */
            snprintf(whole, sizeof whole, "%s %s", line, rest);
            q_gui_text_fit(font, whole, max_w, Q_GUI_FIT_END, line, size);
        }
        const float w = (float)al_get_text_width(font, line);
        if (w > out->widest) out->widest = w;
        out->count++;
    }
}

/* The words the loupe says for as long as they hold (which plug-in holds
 * the picture, why it could not be made) and where: written to the debug
 * log whenever either changes, "loupe words X Y W H: <words>", for the log
 * reader to find them on the screen. */
static void note_words(const char *words, float x, float y, float w, float h)
{
    const float box[4] = {x, y, w, h};
    int moved = strcmp(words, dv.logged_words) != 0;
    for (int i = 0; i < 4; i++) moved |= fabsf(box[i] - dv.logged_words_rect[i]) > 1.5f;
    if (!moved) return;
    snprintf(dv.logged_words, sizeof dv.logged_words, "%s", words);
    memcpy(dv.logged_words_rect, box, sizeof box);
    q_log(LOG_DEBUG, "loupe words %.0f %.0f %.0f %.0f: %s", x, y, w, h, words);
}

void draw_loupe(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user)
{
    if (!widget) return;
    APP_STATE *app = (APP_STATE *)user;
    const float s = app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
    dv.view_x = x;
    dv.view_y = y;
    dv.view_w = widget->w;
    dv.view_h = widget->h;
    al_draw_filled_rectangle(x, y, x + widget->w, y + widget->h, ui_theme_text_grey(NULL));
    if (!dv.shown) {
        if (dv.open && font) {
            const float line = (float)al_get_font_line_height(font);
            float fy = y + (widget->h - line) / 2.0f;
            const ALLEGRO_COLOR ink = ui_theme_current()->colours[UI_COLOUR_TEXT];
            al_draw_text(font, ink, x + widget->w / 2.0f, fy, ALLEGRO_ALIGN_CENTRE, "Opening...");
            /* a plug-in that does not return holds the picture: say which;
             * a picture that could not be made: say why, on as many lines
             * as the loupe's width asks */
            const char *words = dv.plugin_wait[0] ? dv.plugin_wait : dv.render_failure;
            const float wy = fy + 1.5f * line;
            WORD_LINES_SET set;
            wrap_words(font, words, fmaxf(widget->w - 16.0f * s, 1.0f), &set);
            for (int i = 0; i < set.count; i++)
                al_draw_text(font, ink, x + widget->w / 2.0f, wy + (float)i * line, ALLEGRO_ALIGN_CENTRE,
                             set.line[i]);
            note_words(words, x + (widget->w - set.widest) / 2.0f, wy, set.widest,
                       line * (float)(set.count ? set.count : 1));
        } else if (!dv.open && font && dv.open_failure[0]) {
            /* a photograph that could not be opened: why, where it would
             * stand, on as many lines as the loupe's width asks */
            const float line = (float)al_get_font_line_height(font);
            const ALLEGRO_COLOR ink = ui_theme_current()->colours[UI_COLOUR_TEXT];
            WORD_LINES_SET set;
            wrap_words(font, dv.open_failure, fmaxf(widget->w - 16.0f * s, 1.0f), &set);
            const float wy = y + (widget->h - line * (float)set.count) / 2.0f;
            for (int i = 0; i < set.count; i++)
                al_draw_text(font, ink, x + widget->w / 2.0f, wy + (float)i * line, ALLEGRO_ALIGN_CENTRE,
                             set.line[i]);
            note_words(dv.open_failure, x + (widget->w - set.widest) / 2.0f, wy, set.widest,
                       line * (float)set.count);
        }
        return;
    }
    if (dv.fit) dv.zoom = develop_fit_zoom();
    if (dv.zoom != dv.title_zoom) ui_develop_update_title();

    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    /* clip to the view within what was already clipped */
    int vx0 = (int)floorf(x), vy0 = (int)floorf(y);
    int vx1 = (int)ceilf(x + widget->w), vy1 = (int)ceilf(y + widget->h);
    int nx0 = vx0 > cx ? vx0 : cx, ny0 = vy0 > cy ? vy0 : cy;
    int nx1 = vx1 < cx + cw ? vx1 : cx + cw, ny1 = vy1 < cy + ch ? vy1 : cy + ch;
    al_set_clipping_rectangle(nx0, ny0, nx1 > nx0 ? nx1 - nx0 : 0, ny1 > ny0 ? ny1 - ny0 : 0);

    float left, top, W, H;
    develop_image_geometry(&left, &top, &W, &H);
    draw_photo(dv.shown, left, top, W, H);
    if (dv.show_clipping && dv.clip_overlay && !dv.before_view) draw_photo(dv.clip_overlay, left, top, W, H);

    int side_by_side = 0;
    if (dv.compare != 0 && !dv.before_view && !dv.crop_tool) side_by_side = draw_compare(font, s, left, top, W, H);
    if (!side_by_side) {
        const float rect[4] = {left, top, W, H};
        int moved = 0;
        for (int i = 0; i < 4; i++)
            if (fabsf(rect[i] - dv.logged_rect[i]) > 1.5f) moved = 1;
        if (moved) {
            for (int i = 0; i < 4; i++) dv.logged_rect[i] = rect[i];
            q_log(LOG_DEBUG, "view rect %.0f %.0f %.0f %.0f", left, top, W, H);
        }
        if (dv.crop_tool) draw_crop(left, top, W, H);
        if (dv.spot_mode) draw_spots(s, left, top, W, H);
        if (dv.region_mode && !dv.crop_tool && !dv.before_view) draw_regions(s);
        if (dv.guides && !dv.before_view) draw_guides(s);
        develop_draw_handles(app, s, left, top, W, H);
        if (dv.straighten_drag) {
            al_draw_line(dv.straighten_x0, dv.straighten_y0, dv.straighten_x1, dv.straighten_y1,
                         al_map_rgba(0, 0, 0, 140), 3.0f * s);
            al_draw_line(dv.straighten_x0, dv.straighten_y0, dv.straighten_x1, dv.straighten_y1,
                         al_map_rgb(255, 220, 90), 1.5f * s);
        }
    }

    const char *notice = ui_develop_current_notice();
    float below = dv.view_y + 10.0f * s;
    if (font && notice[0]) {
        float tw = q_gui_text_width(font, notice) + 8.0f;
        ui_develop_draw_label(font, dv.view_x + (dv.view_w - tw) / 2.0f, below, 0, notice);
        below += (float)al_get_font_line_height(font) + 8.0f * s;
    }
    /* why the newest picture could not be made (the one shown is older or
     * a preview): said for as long as it holds, on as many lines as the
     * loupe's width asks, each centred on one backing */
    if (font && dv.render_failure[0]) {
        WORD_LINES_SET set;
        wrap_words(font, dv.render_failure, fmaxf(dv.view_w - 24.0f * s, 1.0f), &set);
        const float lh = (float)al_get_font_line_height(font), tw = set.widest;
        const float lx = dv.view_x + (dv.view_w - tw - 8.0f) / 2.0f;
        al_draw_filled_rectangle(lx, below, lx + tw + 8.0f, below + lh * (float)set.count + 4.0f,
                                 al_map_rgba(0, 0, 0, 150));
        for (int i = 0; i < set.count; i++)
            al_draw_text(font, al_map_rgb(235, 235, 240), lx + 4.0f + tw / 2.0f, below + 2.0f + lh * (float)i,
                         ALLEGRO_ALIGN_CENTRE, set.line[i]);
        note_words(dv.render_failure, lx + 4.0f, below + 2.0f, tw, lh * (float)set.count);
    } else {
        note_words("", 0, 0, 0, 0);
    }
    al_set_clipping_rectangle(cx, cy, cw, ch);
}
