/* q_gui_color: the colour picker window, the swatch painter, the hex text
 * of a colour and the eyedropper cursor drawn at run time.
 *
 * The picker (s = scale, margin m = 10 s): title label at (m, m), swatch at
 * (m, 28 s) 280 s x 48 s, then per channel a label and below it a slider,
 * 42 s apart from y = 86 s, and the Close button; 300 s x 298 s of content.
 * While the picker moves its own sliders (opening) it sets `updating`, so
 * their callbacks do not report a change the user did not make.
 *
 * Sections: painting, the picker, the eyedropper.
 *
 * UI thread only. Allocates the picker record; the cursor's bitmap lives
 * only inside q_gui_eyedropper_cursor. */
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdio>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_color.h"
#include "q_gui_int.h"

static const char *const CHANNEL_NAMES[4] = {"Red", "Green", "Blue", "Alpha"};

static float clamp01(float v)
{
    // The order of the tests matters: a NaN fails both comparisons and so ends at 0.
    return v > 1 ? 1 : v > 0 ? v : 0; /* NaN gives 0 */
}

/* A channel in 0..1 as 0..255, rounded half away from zero. */
static long channel_byte(float v)
{
    // 0.5 becomes 127.5 and rounds to 128.
    return lroundf(clamp01(v) * 255.0f);
}

// ---- painting ----

static void _swatch_paint(float x, float y, float w, float h, const float rgba[4])
{
    // Rounds up so that a partial square covers the remainder: a width of 20 needs 4 columns, the
    // last one cut to 2 pixels by the fminf calls below.
    const int rows = (int)ceilf(h / 6), cols = (int)ceilf(w / 6);
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            const float x0 = x + 6 * j, y0 = y + 6 * i;
            const float x1 = fminf(x0 + 6, x + w), y1 = fminf(y0 + 6, y + h);
            const float g = (i + j) % 2 ? 0.8f : 0.55f;
            al_draw_filled_rectangle(x0, y0, x1, y1, al_map_rgb_f(g, g, g));
        }
    // The same alpha scales the colour and goes into the fourth component. Under Allegro's default
    // blender, red at alpha 0.25 over a light square of 0.8 gives a red of 0.25 + 0.75 x 0.8 =
    // 0.85.
    const float a = clamp01(rgba[3]);
    /* premultiplied: a see-through colour lets the checkerboard show */
    al_draw_filled_rectangle(x, y, x + w, y + h,
                             al_map_rgba_f(clamp01(rgba[0]) * a, clamp01(rgba[1]) * a, clamp01(rgba[2]) * a, a));
    // The half-pixel inset centres the one-pixel line on pixel centres, which keeps the outline
    // inside the rectangle.
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, al_map_rgba(0, 0, 0, 160), 1);
}

void q_gui_color_swatch(float x, float y, float w, float h, const float rgba[4])
{
    if (!rgba || !(w > 0) || !(h > 0)) return;
    _swatch_paint(x, y, w, h, rgba);
}

void q_gui_color_to_hex(const float rgba[4], char *out, size_t size)
{
    if (!out || size == 0) return;
    if (!rgba) {
        out[0] = 0;
        return;
    }
    // The full text takes 9 characters and a terminator, so a buffer under 10 bytes receives a
    // shortened text.
    snprintf(out, size, "#%02lX%02lX%02lX%02lX", channel_byte(rgba[0]), channel_byte(rgba[1]),
             channel_byte(rgba[2]), channel_byte(rgba[3]));
}

// ---- the picker ----

static void _picker_draw_swatch(Q_GUI_WIDGET *wgt, float x, float y, ALLEGRO_FONT *font, void *user)
{
    (void)font;
    // NULL once detach_widgets has run; the closed window keeps the widget, which then paints
    // nothing.
    const Q_GUI_COLOR_PICKER *picker = (const Q_GUI_COLOR_PICKER *)user;
    if (picker && wgt->w > 0 && wgt->h > 0) _swatch_paint(x, y, wgt->w, wgt->h, picker->rgba);
}

static void set_channel_label(Q_GUI_COLOR_PICKER *picker, int channel, long value)
{
    char text[32];
    snprintf(text, sizeof text, "%s %ld", CHANNEL_NAMES[channel], value);
    q_gui_label_set_text(picker->ctx, picker->channel_labels[channel], text);
}

static void _picker_on_slider(int slider_id, double value, void *user)
{
    Q_GUI_COLOR_PICKER *picker = (Q_GUI_COLOR_PICKER *)user;
    // While q_gui_color_picker_open sets the sliders, this return also protects the exact colour
    // from being replaced by its rounded slider values.
    if (!picker || picker->updating) return;
    // One callback serves the four sliders, so the channel is found by widget id; an id that
    // matches none is ignored.
    int channel = -1;
    for (int c = 0; c < 4; c++)
        if (picker->sliders[c] == slider_id) channel = c;
    if (channel < 0) return;
    // The stored colour is tied to the whole number shown in the label: a value of 127.6 shows as
    // 128 and is stored as 128/255, about 0.502.
    const long v = lround(value);
    picker->rgba[channel] = (float)v / 255.0f;
    set_channel_label(picker, channel, v);
    // The callback gets a pointer to the picker's own array, already updated. It must not free the
    // picker, because picker->ctx is read right after it returns.
    if (picker->on_change) picker->on_change(picker->rgba, picker->user);
    q_gui_mark_dirty(picker->ctx);
}

static void _picker_on_window_close(int window_id, void *user)
{
    (void)window_id;
    q_gui_color_picker_close((Q_GUI_COLOR_PICKER *)user);
}

static void _picker_on_close_button(int widget_id, void *user)
{
    (void)widget_id;
    q_gui_color_picker_close((Q_GUI_COLOR_PICKER *)user);
}

/* The widgets stay in the closed window when the record goes: none of their
 * callbacks may reach it afterwards. */
static void detach_widgets(Q_GUI_COLOR_PICKER *p)
{
    // Ids below zero mark widgets that were not created, so this also works on a half-built
    // picker. The kind is checked before each cast, because data has a different type for each
    // kind of widget.
    for (int c = 0; c < 4; c++) {
        Q_GUI_WIDGET *sl = p->sliders[c] >= 0 ? q_gui_get_widget(p->ctx, p->sliders[c]) : NULL;
        if (sl && sl->kind == Q_GUI_KIND_SLIDER && sl->data) ((Q_GUI_SLIDER_DATA *)sl->data)->on_change = NULL;
    }
    Q_GUI_WIDGET *bt = p->close_button >= 0 ? q_gui_get_widget(p->ctx, p->close_button) : NULL;
    if (bt && bt->kind == Q_GUI_KIND_BUTTON && bt->data) ((Q_GUI_BUTTON_DATA *)bt->data)->on_click = NULL;
    Q_GUI_WIDGET *sw = p->swatch >= 0 ? q_gui_get_widget(p->ctx, p->swatch) : NULL;
    // The swatch keeps its draw function and loses just the pointer; _picker_draw_swatch tests for
    // that.
    if (sw && sw->kind == Q_GUI_KIND_CUSTOM && sw->data) ((Q_GUI_CUSTOM_DATA *)sw->data)->draw_user = NULL;
}

// Builds the window in steps linked by `ok`: the first failure skips the remaining steps and leads
// to one clean-up block. On success the window is closed again and waits for
// q_gui_color_picker_open.
Q_GUI_COLOR_PICKER *q_gui_color_picker_new(Q_GUI_CTX *ctx, const char *title, float scale)
{
    q_check(ctx, return NULL);
    const float s = scale > 0 ? scale : 1, m = 10 * s;
    Q_GUI_COLOR_PICKER *picker = NULL;
    _gui_calloc(picker, Q_GUI_COLOR_PICKER, 1);
    if (!picker) return NULL;
    picker->ctx = ctx;
    // The zeroed record would read as id 0, which counts as a valid id here; -1 lets
    // detach_widgets tell what was not created.
    picker->window = picker->title_label = picker->swatch = picker->close_button = -1;
    for (int c = 0; c < 4; c++) picker->sliders[c] = picker->channel_labels[c] = -1;

    // At scale 1: 28 + 48 + 10 + 4 x 42 + 10 + 24 + 10 = 298. This sum must follow any change to
    // the positions used below.
    const float content_h = 28 * s + 48 * s + m + 4 * (18 * s + 24 * s) + m + 24 * s + m;
    int win = q_gui_add_window(ctx, title ? title : "Colour", 0, 0, 300 * s, content_h);
    int ok = win >= 0;
    if (ok) {
        picker->window = win;
        q_gui_window_set_flags(ctx, win, Q_GUI_WINDOW_CLOSE_BUTTON);
        q_gui_window_set_zorder(ctx, win, Q_GUI_ZORDER_POPUP, 0);
        q_gui_window_set_close_callback(ctx, win, _picker_on_window_close, picker);
        const Q_GUI_WINDOW *w = q_gui_get_window(ctx, win);
        // The height is corrected after creation because _window_titlebar_h needs the window
        // itself; without it the title bar would take space from the content.
        q_gui_window_set_rect(ctx, win, 0, 0, 300 * s, content_h + _window_titlebar_h(w));
        picker->title_label = q_gui_add_label(ctx, win, "", m, m, 280 * s, 18 * s, 0);
        ok = picker->title_label >= 0;
    }
    if (ok) {
        picker->swatch = q_gui_add_custom(ctx, win, m, 28 * s, 280 * s, 48 * s, _picker_draw_swatch, picker);
        ok = picker->swatch >= 0;
    }
    float y = 86 * s;
    // Rows start at 86, 128, 170 and 212 at scale 1, each with an 18 high label and a 24 high
    // slider. The loop leaves y at 254, from which the Close button is placed.
    for (int c = 0; c < 4 && ok; c++, y += 42 * s) {
        picker->channel_labels[c] = q_gui_add_label(ctx, win, CHANNEL_NAMES[c], m, y, 280 * s, 18 * s, 0);
        picker->sliders[c] =
            q_gui_add_slider(ctx, win, m, y + 18 * s, 280 * s, 24 * s, 0, 255, 255, 0, _picker_on_slider, picker);
        // Both ids are stored before the test, so a slider made beside a failed label is still
        // found by detach_widgets.
        ok = picker->channel_labels[c] >= 0 && picker->sliders[c] >= 0;
        if (!ok) break;
        q_gui_slider_set_step(ctx, picker->sliders[c], 1);
        q_gui_slider_set_show_value(ctx, picker->sliders[c], 0);
        q_gui_widget_set_tooltip(ctx, picker->sliders[c],
                                 c < 3 ? "How much of this colour, 0 to 255" : "How solid, 0 see-through to 255 opaque");
    }
    if (ok) {
        // At scale 1 the button spans x 200 to 290 and y 264 to 288, leaving the margin of 10 at
        // the right and below.
        picker->close_button = q_gui_add_button(ctx, win, "Close", 300 * s - m - 90 * s, y + m, 90 * s, 24 * s, 1,
                                                _picker_on_close_button, picker);
        ok = picker->close_button >= 0;
        if (ok)
            q_gui_widget_set_tooltip(ctx, picker->close_button,
                                     "Every change is already applied; this only closes the window");
    }
    if (!ok) {
        q_log(LOG_ERR, "color picker: a widget could not be created");
        if (win >= 0) {
            // The callback goes before the window is closed, so that closing cannot reach a picker
            // about to be freed.
            q_gui_window_set_close_callback(ctx, win, NULL, NULL);
            q_gui_close_window(ctx, win);
        }
        detach_widgets(picker);
        free(picker);
        return NULL;
    }
    q_gui_close_window(ctx, win);
    for (int c = 0; c < 4; c++) picker->rgba[c] = 1;
    return picker;
}

void q_gui_color_picker_open(Q_GUI_COLOR_PICKER *picker, const char *title, const float rgba[4],
                             Q_GUI_COLOR_CB on_change, void *user)
{
    q_check(picker, return);
    q_check(rgba, return);
    Q_GUI_CTX *ctx = picker->ctx;
    // Keeps the exact colour: 0.5 stays 0.5 although its slider shows 128, until the user moves
    // that slider. Passing the picker's own rgba array works too, as each channel is read before
    // it is written.
    for (int c = 0; c < 4; c++) picker->rgba[c] = clamp01(rgba[c]);
    picker->on_change = on_change;
    picker->user = user;
    q_gui_label_set_text(ctx, picker->title_label, title);
    // Must enclose every q_gui_slider_set_value call; otherwise a slider callback could report to
    // on_change, which is already set above.
    picker->updating = 1;
    for (int c = 0; c < 4; c++) {
        const long v = channel_byte(picker->rgba[c]);
        q_gui_slider_set_value(ctx, picker->sliders[c], (double)v);
        set_channel_label(picker, c, v);
    }
    picker->updating = 0;

    float dw = ctx->display_w, dh = ctx->display_h;
    // Falls back to the current Allegro display when the program has told no size. With no display
    // either, both sizes are 0 and the window goes to the top-left corner.
    if (!(dw > 0) || !(dh > 0)) {
        ALLEGRO_DISPLAY *d = al_get_current_display();
        dw = d ? (float)al_get_display_width(d) : 0;
        dh = d ? (float)al_get_display_height(d) : 0;
    }
    const Q_GUI_WINDOW *w = q_gui_get_window(ctx, picker->window);
    if (w) {
        const float ww = w->w, wh = w->h;
        // A window 300 wide on a display 1280 wide lands at x = 490. The lower limit of 0 keeps
        // the top-left corner, and with it the title bar, on a display smaller than the window.
        q_gui_window_set_rect(ctx, picker->window, fmaxf(0, (dw - ww) / 2), fmaxf(0, (dh - wh) / 2), ww, wh);
    }
    q_gui_open_window(ctx, picker->window);
    q_gui_raise_window(ctx, picker->window);
    q_gui_mark_dirty(ctx);
}

// Reached from the Close button, the window's own close callback and q_gui_color_picker_free. The
// record and its colour survive, so q_gui_color_picker_get still returns the last colour
// afterwards.
void q_gui_color_picker_close(Q_GUI_COLOR_PICKER *picker)
{
    if (!picker) return;
    q_gui_close_window(picker->ctx, picker->window);
    picker->on_change = NULL;
    picker->user = NULL;
    q_gui_mark_dirty(picker->ctx);
}

int q_gui_color_picker_is_open(const Q_GUI_COLOR_PICKER *picker)
{
    return picker ? q_gui_window_is_open(picker->ctx, picker->window) : 0;
}

int q_gui_color_picker_get(const Q_GUI_COLOR_PICKER *picker, float out[4])
{
    q_check(picker, return 0);
    q_check(out, return 0);
    for (int c = 0; c < 4; c++) out[c] = picker->rgba[c];
    return 1;
}

int q_gui_color_picker_window(const Q_GUI_COLOR_PICKER *picker)
{
    return picker ? picker->window : -1;
}

int q_gui_color_picker_slider(const Q_GUI_COLOR_PICKER *picker, int channel)
{
    return picker && channel >= 0 && channel < 4 ? picker->sliders[channel] : -1;
}

// The window outlives the record, so its close callback and the widgets' pointers are cleared
// before free. Clearing the caller's pointer makes a second call do nothing.
void q_gui_color_picker_free(Q_GUI_COLOR_PICKER **picker)
{
    if (!picker || !*picker) return;
    Q_GUI_COLOR_PICKER *p = *picker;
    q_gui_color_picker_close(p);
    q_gui_window_set_close_callback(p->ctx, p->window, NULL, NULL);
    detach_widgets(p);
    free(p);
    *picker = NULL;
}

// ---- the eyedropper ----

static ALLEGRO_MOUSE_CURSOR *(*cursor_maker)(ALLEGRO_BITMAP *, int, int) = NULL;

void _q_gui_set_cursor_maker(ALLEGRO_MOUSE_CURSOR *(*make)(ALLEGRO_BITMAP *bitmap, int x_focus, int y_focus))
{
    cursor_maker = make;
}

ALLEGRO_MOUSE_CURSOR *q_gui_eyedropper_cursor(float scale)
{
    int n = (int)floorf(32 * scale + 0.5f);
    // A scale of 1.5 gives 48 pixels; 0.25 would give 8 and is raised to 16.
    if (!(n >= 16)) n = 16; /* also for a NaN scale */
    // For n = 48, c is 1.5 and H is 32, so the shapes below keep the same coordinates at any size.
    const float c = (float)n / 32, H = (float)n / c; /* drawing units: 32 wide */

    ALLEGRO_STATE saved;
    // Covers the state changed below, and both ways out restore it, so the caller's target,
    // blender and transform are unaffected.
    al_store_state(&saved, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS | ALLEGRO_STATE_BLENDER | ALLEGRO_STATE_TARGET_BITMAP |
                               ALLEGRO_STATE_TRANSFORM);
    // A memory bitmap is drawn in software and needs no texture on a display.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ANY_32_WITH_ALPHA);
    ALLEGRO_BITMAP *bmp = al_create_bitmap(n, n);
    if (!bmp) {
        al_restore_state(&saved);
        q_log(LOG_ERR, "eyedropper cursor: could not create a %dx%d bitmap", n, n);
        return NULL;
    }
    // Has to precede al_use_transform, because Allegro keeps a transform per target bitmap.
    al_set_target_bitmap(bmp);
    ALLEGRO_TRANSFORM t;
    al_identity_transform(&t);
    al_scale_transform(&t, c, c);
    al_use_transform(&t);
    al_clear_to_color(al_map_rgba(0, 0, 0, 0));
    // Blending for premultiplied colours, set here rather than relying on whatever blender the
    // caller had.
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA);

    const ALLEGRO_COLOR black = al_map_rgb(0, 0, 0), light = al_map_rgb(235, 240, 245);
    // Each black line lies under a thinner light one, which leaves a dark outline around the
    // shape. The transform scales thickness as well as position.
    al_draw_line(1.5f, H - 1.5f, 21, 11, black, 6);
    al_draw_line(2.5f, H - 2.5f, 21, 11, light, 3);
    al_draw_line(17.5f, 7.5f, 24.5f, 14.5f, black, 4);
    al_draw_line(18.5f, 8.5f, 23.5f, 13.5f, light, 1.5f);
    al_draw_filled_circle(25.5f, 6.5f, 6, al_map_rgb(255, 255, 255));
    al_draw_filled_circle(25.5f, 6.5f, 5, black);
    al_draw_filled_circle(25.5f, 6.5f, 3.5f, al_map_rgb(70, 70, 80));
    // Fills the bottom-left corner, so the hot spot at pixel (0, n - 1) lies on a drawn pixel.
    al_draw_filled_rectangle(0, H - 3, 2, H, black);

    // Makes the caller's target current again before the bitmap is destroyed, as a bitmap must not
    // be destroyed while it is the target.
    al_restore_state(&saved);
    ALLEGRO_MOUSE_CURSOR *cursor =
        cursor_maker ? cursor_maker(bmp, 0, n - 1) : al_create_mouse_cursor(bmp, 0, n - 1);
    // Runs whether or not a cursor was made; a maker set through the hook must therefore not keep
    // the bitmap.
    al_destroy_bitmap(bmp);
    if (!cursor) q_log(LOG_ERR, "eyedropper cursor: Allegro could not make a cursor");
    return cursor;
}
