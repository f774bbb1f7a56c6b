/* ui_denoise_preview: the noise-reduction preview window (see
 * ui_denoise_preview.h). UI thread only; one file-static record. */
#include "ui_denoise_preview.h"

#include <allegro5/allegro.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "pipe/pipe_image.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

/* The picture area's fixed size in screen pixels. */
#define AREA_W 1024
#define AREA_H 512

// Between calls, before and after are either both set or both NULL, and this record owns them. The
// widget ids mean something only once built is 1.
static struct {
    int built;
    APP_STATE *app;
    int window, label, area, close;
    ALLEGRO_BITMAP *before, *after;
} dp;

static void free_pictures(void)
{
    if (dp.before) al_destroy_bitmap(dp.before);
    if (dp.after) al_destroy_bitmap(dp.after);
    // Clearing the pointers makes a second call harmless and makes draw_area draw nothing until
    // the next result.
    dp.before = dp.after = NULL;
}

void ui_denoise_preview_free(void)
{
    free_pictures();
}

void _ui_denoise_preview_forget(void)
{
    free_pictures();
    // Zeroing also clears built, so the window can be built again. The pictures must go first,
    // since this drops their pointers.
    dp = {};
}

/* Both pictures side by side in the area, scaled alike from the "before"
 * size and never enlarged. */
static void draw_area(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user)
{
    (void)font;
    (void)user;
    if (!dp.before || !dp.after) return;
    // The 8 is the gap between the pictures: an area 1032 wide gives two halves of 512.
    const float half = (widget->w - 8) / 2;
    const float bw = (float)al_get_bitmap_width(dp.before), bh = (float)al_get_bitmap_height(dp.before);
    // Dividing the smaller room by the longer side makes the picture fit both ways. With 512 by
    // 512 of room, a 1024x512 piece gets 0.5 and is drawn 512x256; a 300x200 one would get about
    // 1.7, which the next line cuts to 1.
    float f = fminf(half, widget->h) / fmaxf(bw, bh);
    if (f > 1) f = 1;
    al_draw_scaled_bitmap(dp.before, 0, 0, bw, bh, x, y, bw * f, bh * f, 0);
    al_draw_scaled_bitmap(dp.after, 0, 0, bw, bh, x + half + 8, y, bw * f, bh * f, 0);
}

static void on_close_button(int id, void *user)
{
    (void)id;
    ui_denoise_preview_hide((APP_STATE *)user);
}

int ui_denoise_preview_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (dp.built) {
        q_log(LOG_ERR, "ui_denoise_preview_build called twice");
        return -1;
    }
    free_pictures();
    dp = {};
    dp.app = app;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    // Only the margins, label and button grow with the interface scale; the picture area keeps its
    // pixels. At scale 1 the window is 1048 by 592, with the area from y 40 to 552 and the button
    // from 560 to 584.
    const float W = AREA_W + 24 * s, H = AREA_H + 80 * s;
    dp.window = ui_shell_popup_window(ctx, "Noise reduction preview", W, H, UI_POPUP_CONTENT_H, NULL, NULL);
    if (dp.window < 0) return -1;
    dp.label = q_gui_add_label(ctx, dp.window, "", 8 * s, 8 * s, AREA_W + 8 * s, 24 * s, 0);
    dp.area = q_gui_add_custom(ctx, dp.window, 8 * s, 40 * s, AREA_W + 8 * s, AREA_H, draw_area, app);
    dp.close = q_gui_add_button(ctx, dp.window, "Close", W - 8 * s - 90 * s, AREA_H + 48 * s, 90 * s, 24 * s, 1,
                                on_close_button, app);
    if (dp.label < 0 || dp.area < 0 || dp.close < 0) return -1;
    q_gui_close_window(ctx, dp.window);
    // Set last, so that after a build that failed part-way the widget, open, hide, layout and job
    // functions still treat the window as absent.
    dp.built = 1;
    return 0;
}

int ui_denoise_preview_widget(int which)
{
    if (!dp.built) return -1;
    const int ids[] = {dp.window, dp.label, dp.area, dp.close};
    return which >= 0 && which < 4 ? ids[which] : -1;
}

ALLEGRO_BITMAP *ui_denoise_preview_picture(int which)
{
    return which == 0 ? dp.before : dp.after;
}

int ui_denoise_preview_is_open(APP_STATE *app)
{
    if (!dp.built || !app || !app->gui) return 0;
    return q_gui_window_is_open(app->gui, dp.window);
}

void ui_denoise_preview_hide(APP_STATE *app)
{
    if (!dp.built) return;
    // A caller without the application state gets the one remembered by the build.
    if (!app) app = dp.app;
    if (!app || !app->gui) return;
    q_gui_close_window(app->gui, dp.window);
    free_pictures();
    q_gui_mark_dirty(app->gui);
}

void ui_denoise_preview_layout(APP_STATE *app)
{
    if (!dp.built || !app || !app->gui) return;
    ui_place_centre(app, dp.window);
}

/* A display bitmap of the picture (the memory one when no display is
 * current); NULL on failure. */
static ALLEGRO_BITMAP *picture(const PIPE_IMAGE *img)
{
    ALLEGRO_BITMAP *memory = pipe_output_bitmap(img, img->width, img->height);
    if (!memory || !al_get_current_display()) return memory;
    // The new-bitmap flags are Allegro state that outlives this call, so they are put back right
    // after the clone, whether or not it worked.
    const int flags = al_get_new_bitmap_flags();
    al_set_new_bitmap_flags(flags & ~ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *shown = al_clone_bitmap(memory);
    al_set_new_bitmap_flags(flags);
    // The memory bitmap can still be drawn, so a failed clone does not lose the picture. Either
    // way the caller owns exactly one bitmap.
    if (!shown) return memory;
    al_destroy_bitmap(memory);
    return shown;
}

int ui_denoise_preview_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_DENOISE_PREVIEW) return 0;
    // The kind is this window's, so the result counts as taken even when there is nowhere to show
    // it.
    if (!dp.built || !app || !app->gui) return 1;
    char line[400];
    // Checked before the old pictures are freed, so a failed job leaves an earlier preview on
    // screen as it was.
    if (!result->ok || !result->image || !result->image2) {
        snprintf(line, sizeof line, "no preview: %.300s", result->message);
        app_state_set_status(app, line);
        return 1;
    }
    free_pictures();
    dp.before = picture(result->image);
    dp.after = picture(result->image2);
    // One picture alone is of no use to draw_area, so both are dropped.
    if (!dp.before || !dp.after) {
        free_pictures();
        app_state_set_status(app, "no preview: the pictures could not be made");
        return 1;
    }
    const unsigned w = result->image->width, h = result->image->height;
    // An empty device name is reported as the processor too.
    if (result->device[0] && strcmp(result->device, "processor") != 0)
        snprintf(line, sizeof line,
                 "Before, and after the model: %.1f s for this %ux%u piece, on the graphics card (%.31s)",
                 result->seconds, w, h, result->device);
    else
        snprintf(line, sizeof line, "Before, and after the model: %.1f s for this %ux%u piece, on the processor",
                 result->seconds, w, h);
    q_gui_label_set_text(app->gui, dp.label, line);
    ui_denoise_preview_layout(app);
    q_gui_open_window(app->gui, dp.window);
    q_gui_raise_window(app->gui, dp.window);
    q_gui_mark_dirty(app->gui);
    app_state_set_status(app, "noise reduction preview ready");
    return 1;
}
