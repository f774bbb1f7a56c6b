/* ui_develop_draw: the loupe's draw callback and the display bitmap. The
 * loupe fills its rectangle with the backdrop grey, says "Opening..." while
 * nothing is shown, fits the zoom, clips to itself and draws the shown
 * bitmap at the view's zoom and centre with the clipping overlay and the
 * notice. ui_develop_image_bitmap turns a rendered float image into the
 * 8-bit bitmap shown, through the soft proof or the monitor transform.
 * UI thread; state in DEVELOP_VIEW. Never renders the edit itself. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstring>

#include "app/app_state.h"
#include "output/output.h"
#include "pipe/pipe_image.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_int.h"
#include "ui/ui_theme.h"

ALLEGRO_BITMAP *ui_develop_image_bitmap(const PIPE_IMAGE *image, const EDIT_PARAMS *edit, ALLEGRO_BITMAP *bitmap,
                                        int no_proof)
{
    ALLEGRO_BITMAP *bmp = bitmap;
    if (!bmp) {
        if (!image) return NULL;
        if (edit && plugin_host_has_output(edit)) {
            PIPE_IMAGE *copy = pipe_image_new(image->width, image->height);
            if (!copy) return NULL;
            memcpy(copy->rgb, image->rgb, (size_t)pipe_image_bytes(image->width, image->height));
            memcpy(copy->wb, image->wb, sizeof copy->wb);
            plugin_host_run_output(copy, edit);
            bmp = pipe_output_bitmap(copy, 0, 0);
            pipe_image_free(&copy);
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
    int old = develop_push_video_flags();
    al_convert_bitmap(bmp);
    develop_pop_video_flags(old);
    return bmp;
}

static void draw_label(ALLEGRO_FONT *font, float x, float y, const char *text)
{
    float w = (float)al_get_text_width(font, text) + 8.0f;
    float h = (float)al_get_font_line_height(font) + 4.0f;
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgba(0, 0, 0, 150));
    al_draw_text(font, al_map_rgb(235, 235, 240), x + 4.0f, y + 2.0f, 0, text);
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
            float fy = y + (widget->h - (float)al_get_font_line_height(font)) / 2.0f;
            al_draw_text(font, ui_theme_current()->colours[UI_COLOUR_TEXT], x + widget->w / 2.0f, fy,
                         ALLEGRO_ALIGN_CENTRE, "Opening...");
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
    const float bw = (float)al_get_bitmap_width(dv.shown), bh = (float)al_get_bitmap_height(dv.shown);
    al_draw_scaled_bitmap(dv.shown, 0, 0, bw, bh, left, top, W, H, 0);
    if (dv.show_clipping && dv.clip_overlay && !dv.before_view)
        al_draw_scaled_bitmap(dv.clip_overlay, 0, 0, (float)al_get_bitmap_width(dv.clip_overlay),
                              (float)al_get_bitmap_height(dv.clip_overlay), left, top, W, H, 0);

    const float rect[4] = {left, top, W, H};
    int moved = 0;
    for (int i = 0; i < 4; i++)
        if (fabsf(rect[i] - dv.logged_rect[i]) > 1.5f) moved = 1;
    if (moved) {
        for (int i = 0; i < 4; i++) dv.logged_rect[i] = rect[i];
        q_log(LOG_DEBUG, "view rect %.0f %.0f %.0f %.0f", left, top, W, H);
    }

    const char *notice = ui_develop_current_notice();
    if (font && notice[0]) {
        float tw = (float)al_get_text_width(font, notice) + 8.0f;
        draw_label(font, dv.view_x + (dv.view_w - tw) / 2.0f, dv.view_y + 10.0f * s, notice);
    }
    al_set_clipping_rectangle(cx, cy, cw, ch);
}
