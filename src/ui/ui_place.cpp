/* ui_place: centring dialog windows (see ui_place.h). UI thread only. */
#include "ui/ui_place.h"

#include <allegro5/allegro.h>
#include <cmath>

#include "app/app_state.h"
#include "q_gui.h"

void ui_place_centre(APP_STATE *app, int window)
{
    if (!app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    Q_GUI_WINDOW *win = q_gui_get_window(ctx, window);
    if (!win) return;
    float dw = ctx->display_w, dh = ctx->display_h;
    if ((dw <= 0 || dh <= 0) && app->display) {
        dw = (float)al_get_display_width(app->display);
        dh = (float)al_get_display_height(app->display);
    }
    if (dw <= 0 || dh <= 0) return;
    const float x = floorf((dw - win->w) / 2), y = floorf((dh - win->h) / 2);
    /* a move only: the widgets keep their places in the window */
    q_gui_window_set_rect_axes(ctx, window, x > 0 ? x : 0, y > 0 ? y : 0, win->w, win->h, 0, 0);
}
