/* q_gui_canvas: how the toolkit copes with a display of another size than
 * the screens were laid out for: the display size the program tells, the
 * virtual canvas (the whole GUI drawn at a fixed size, scaled uniformly and
 * letterboxed), the adaptive resize mode with each window's resize policy,
 * and the stored DPI scale.
 *
 * The DPI scale is only derived and stored here for the program; the
 * toolkit never scales anything by it. UI thread only; no lock. */
#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

// ---- display size and the virtual canvas ----

void _canvas_fit(Q_GUI_CTX *ctx)
{
    // Fits the canvas by the smaller of the two ratios, so all of it stays visible, and splits the
    // leftover space evenly. A 1280x720 canvas on a 1920x1200 display has ratios 1.5 and 1.67: the
    // scale becomes 1.5 and the offsets 0 and 60. If either size is missing, the mapping falls
    // back to scale 1 with no offset.
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->display_w > 0 && ctx->display_h > 0) {
        float sx = ctx->display_w / ctx->virtual_w, sy = ctx->display_h / ctx->virtual_h;
        float s = sx < sy ? sx : sy;
        // Keeps the scale above zero, because q_gui_screen_to_virtual divides by it. At this floor
        // the canvas can be larger than the display, and the offsets then turn negative.
        if (s < 0.01f) s = 0.01f;
        ctx->virtual_scale = s;
        ctx->virtual_off_x = (ctx->display_w - ctx->virtual_w * s) / 2;
        ctx->virtual_off_y = (ctx->display_h - ctx->virtual_h * s) / 2;
    } else {
        ctx->virtual_scale = 1.0f;
        ctx->virtual_off_x = 0;
        ctx->virtual_off_y = 0;
    }
}

void q_gui_set_display_size(Q_GUI_CTX *ctx, float w, float h)
{
    q_check(ctx, return);
    ctx->display_size_set = 1;
    ctx->display_w = w;
    ctx->display_h = h;
    // The sizes must be stored before this point, since _canvas_fit reads them from the context.
    if (ctx->resize_mode == Q_GUI_RESIZE_ADAPTIVE)
        q_gui_apply_adaptive_resize(ctx, w, h);
    else if (ctx->virtual_w > 0 && ctx->virtual_h > 0)
        _canvas_fit(ctx);
}

void q_gui_set_display(Q_GUI_CTX *ctx, ALLEGRO_DISPLAY *display)
{
    q_check(ctx, return);
    ctx->display = display;
}

void q_gui_set_virtual_size(Q_GUI_CTX *ctx, float w, float h)
{
    q_check(ctx, return);
    // A pair such as (800, 0) is refused and the former canvas stays. Two values of zero or less
    // pass and switch the canvas off.
    if ((w > 0) != (h > 0)) {
        q_log(LOG_ERR, "q_gui_set_virtual_size: both dimensions must be > 0 (got w=%.1f, h=%.1f); virtual canvas not changed",
              (double)w, (double)h);
        return;
    }
    ctx->virtual_w = w;
    ctx->virtual_h = h;
    _canvas_fit(ctx);
}

void q_gui_update_transform(Q_GUI_CTX *ctx)
{
    q_check(ctx, return);
    _canvas_fit(ctx);
}

void q_gui_screen_to_virtual(Q_GUI_CTX *ctx, float sx, float sy, float *vx, float *vy)
{
    q_check(ctx, return);
    // Undoes the fit, offset first and then scale. With scale 1.5 and offsets 0 and 60, screen
    // point (960, 600) becomes (640, 360). Nothing is clamped: y = 30, inside the top bar, gives
    // -20.
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->virtual_scale > 0) {
        sx = (sx - ctx->virtual_off_x) / ctx->virtual_scale;
        sy = (sy - ctx->virtual_off_y) / ctx->virtual_scale;
    }
    if (vx) *vx = sx;
    if (vy) *vy = sy;
}

// ---- adaptive mode and resize policies ----

void q_gui_set_resize_mode(Q_GUI_CTX *ctx, int mode)
{
    q_check(ctx, return);
    ctx->resize_mode = mode;
    // Leaving adaptive mode does not bring back the canvas that entering it switched off; the
    // program has to set the virtual size again.
    if (mode != Q_GUI_RESIZE_ADAPTIVE) return;
    ctx->virtual_w = ctx->virtual_h = 0;
    _canvas_fit(ctx);
    // Set before the loop, because _window_store_normalized receives just the context and the
    // window and can find a reference size nowhere else.
    ctx->ref_w = ctx->display_w;
    ctx->ref_h = ctx->display_h;
    if (!ctx->windows || !(ctx->display_w > 0) || !(ctx->display_h > 0)) return;
    list_foreach(ctx->windows, node) {
        if (node->ptr) _window_store_normalized(ctx, (Q_GUI_WINDOW *)node->ptr);
    }
}

int q_gui_get_resize_mode(Q_GUI_CTX *ctx)
{
    q_check(ctx, return 0);
    return ctx->resize_mode;
}

void q_gui_window_set_resize_policy(Q_GUI_CTX *ctx, int window_id, int policy)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->resize_policy = policy;
    _window_store_normalized(ctx, win);
}

int q_gui_window_get_resize_policy(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win ? win->resize_policy : 0;
}

void q_gui_window_update_normalized(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    ctx->ref_w = ctx->display_w;
    ctx->ref_h = ctx->display_h;
    _window_store_normalized(ctx, win);
}

void q_gui_apply_adaptive_resize(Q_GUI_CTX *ctx, float w, float h)
{
    q_check(ctx, return);
    q_check(ctx->windows, return);
    if (!(w > 0) || !(h > 0)) return;
    // Positions come from the stored fractions and not from the previous pixels, so repeated
    // resizes add up no rounding error. With norm_x 0.25, a width of 1600 puts the window at 400,
    // whatever it was before. A window with neither policy stays as it is.
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (!win || win->native_display) continue;
        if (win->resize_policy == Q_GUI_RESIZE_POLICY_MOVE) {
            win->x = win->norm_x * w;
            win->y = win->norm_y * h;
        } else if (win->resize_policy == Q_GUI_RESIZE_POLICY_SCALE) {
            win->x = win->norm_x * w;
            win->y = win->norm_y * h;
            win->w = win->norm_w * w;
            win->h = win->norm_h * h;
            // The minimum must be applied before the widgets are laid out, as they take fractions
            // of the final size: norm_w 0.5 of 300 gives 150, min_w 200 raises it to 200, and a
            // widget with rel_w 0.5 becomes 100 wide.
            if (!(win->flags & Q_GUI_WINDOW_NO_TITLEBAR)) {
                if (win->w < win->min_w) win->w = win->min_w;
                if (win->h < win->min_h) win->h = win->min_h;
            }
            list_foreach(win->widgets, wnode) {
                Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)wnode->ptr;
                if (!wgt) continue;
                wgt->x = wgt->rel_x * win->w;
                wgt->y = wgt->rel_y * win->h;
                wgt->w = wgt->rel_w * win->w;
                wgt->h = wgt->rel_h * win->h;
            }
        }
    }
}

// ---- DPI scale ----

static int allegro_display_probe(ALLEGRO_DISPLAY *display, int *dw, int *dh, int *bw, int *bh)
{
    *dw = al_get_display_width(display);
    *dh = al_get_display_height(display);
    ALLEGRO_BITMAP *back = al_get_backbuffer(display);
    // On this return *bw and *bh are unwritten; the caller has to test the result or preset them.
    if (!back) return 0;
    *bw = al_get_bitmap_width(back);
    *bh = al_get_bitmap_height(back);
    return 1;
}

// NULL selects allegro_display_probe.
static int (*display_probe)(ALLEGRO_DISPLAY *, int *, int *, int *, int *) = NULL;

void _q_gui_set_display_probe(int (*probe)(ALLEGRO_DISPLAY *display, int *dw, int *dh, int *bw, int *bh))
{
    display_probe = probe;
}

void q_gui_set_dpi_scale(Q_GUI_CTX *ctx, float scale)
{
    q_check(ctx, return);
    if (!(scale >= 0.25f)) scale = 0.25f; /* NaN too */
    if (scale > 8.0f) scale = 8.0f;
    ctx->dpi_scale = scale;
}

float q_gui_get_dpi_scale(Q_GUI_CTX *ctx)
{
    q_check(ctx, return 1.0f);
    return ctx->dpi_scale;
}

float q_gui_detect_dpi_scale(Q_GUI_CTX *ctx, ALLEGRO_DISPLAY *display)
{
    q_check(ctx, return 1.0f);
    q_check(display, return 1.0f);
    int dw = 0, dh = 0, bw = 0, bh = 0;
    int has_back = (display_probe ? display_probe : allegro_display_probe)(display, &dw, &dh, &bw, &bh);
    float s = 1.0f;
    if (has_back && dw > 0 && dh > 0) {
        float sx = (float)bw / (float)dw, sy = (float)bh / (float)dh;
        s = sx > sy ? sx : sy;
        // A ratio under one half is replaced by 1, not raised to 0.5. A back buffer of 1600x1200
        // on an 800x600 display gives 2.
        if (s < 0.5f) s = 1.0f;
        if (s > 8.0f) s = 8.0f;
    }
    // Stored on failure too, so a failed probe resets an earlier scale to 1.
    ctx->dpi_scale = s;
    return s;
}
