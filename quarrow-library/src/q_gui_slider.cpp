/* q_gui_slider: four widget kinds that show or pick a number. The slider
 * (a double in a range, snapped to a step, with a printed value beside
 * it), the scrollbar (a position within content larger than its view),
 * the progress bar (a fraction and a text, display only) and the split
 * pane (a divider at a ratio of its width or height). This file owns their
 * records, the rules that keep their values in range (snapping, clamping,
 * the effective increment, the handle geometry, the grab band), their
 * painters, and what they do with the mouse, the wheel and the keys that
 * routing hands them (a split pane is hit on its band only).
 *
 * Sections: shared, sliders, scrollbars, progress bars, split panes,
 * painters.
 *
 * UI thread only. Setters never call callbacks nor set the redraw flag.
 * Painters allocate nothing: the value label is printed into 32 bytes. */
#include <allegro5/allegro_primitives.h>

#include <cmath>
#include <cstdio>
#include <cstring>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

// ---- shared ----

static void *kind_data(Q_GUI_CTX *ctx, int id, int kind, Q_GUI_WIDGET **out = NULL)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    // The kind is tested before the data is handed out because callers cast the result straight to
    // their own record type. On failure the out pointer is left untouched, so a caller that reads
    // it must first see a non-null result.
    if (!wgt || wgt->kind != kind || !wgt->data) return NULL;
    if (out) *out = wgt;
    return wgt->data;
}

static void draw_scaled(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    _batch_flush(); /* after the shapes and texts queued before it */
    // The source rectangle is the whole bitmap, so a skin of any size is stretched to w by h. It
    // is drawn at once, while queued shapes wait; without the flush above they could come out
    // later and cover it.
    al_draw_scaled_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w, h,
                          0);
}

// ---- sliders ----

double _slider_snap(const Q_GUI_SLIDER_DATA *sd, double v)
{
    // The grid starts at min, not at zero, and the result is clamped after rounding. With a range
    // of 0 to 10 and a step of 4, 5 gives round(1.25) = 1 and so 4, while 10 gives round(2.5) = 3,
    // then 12, which is cut back to 10.
    if (sd->step > 0) {
        double n = round((v - sd->min) / sd->step); /* halves away from zero */
        return fmin(sd->max, fmax(sd->min, sd->min + n * sd->step));
    }
    if (v < sd->min) return sd->min;
    if (v > sd->max) return sd->max;
    return v;
}

// Picks how far one key press or wheel notch moves: the explicit increment, else the step, else a
// twentieth of the range, so 5 for a range of 0 to 100. An empty or reversed range gives 1, so the
// result is above zero in each of these cases.
double _slider_increment(const Q_GUI_SLIDER_DATA *sd)
{
    if (sd->increment > 0) return sd->increment;
    if (sd->step > 0) return sd->step;
    double k = (sd->max - sd->min) / 20;
    return k > 0 ? k : 1;
}

// Finds the handle's centre as a distance from the minimum end along the slider's length. For a
// vertical slider that is a distance from the bottom, so painters and callers must turn it round.
// Either output pointer may be null.
void _slider_handle(const Q_GUI_WIDGET *wgt, const Q_GUI_STYLE *style, float *pos, float *radius)
{
    const Q_GUI_SLIDER_DATA *sd = (const Q_GUI_SLIDER_DATA *)wgt->data;
    const int vertical = sd->orientation == 1;
    const float L = vertical ? wgt->h : wgt->w, T = vertical ? wgt->w : wgt->h;
    const float r = fmaxf(style->slider_handle_min_r, T / 2 - style->slider_handle_edge_offset);
    // The centre stays one radius away from both ends, so the circle does not stick out. With a
    // length of 200 and a radius of 8 it has 184 to move in, and a value halfway through the range
    // puts it at 8 + 92 = 100.
    float u = L - 2 * r, offset = r;
    if (u < 0) { /* no room to move: the handle stays in the middle */
        u = 0;
        offset = L / 2;
    }
    // An empty or reversed range counts as the minimum, which avoids a division by zero. The value
    // is not clamped here: the code that stores it must already have kept it in range.
    const double q = sd->max > sd->min ? (sd->value - sd->min) / (sd->max - sd->min) : 0;
    if (pos) *pos = offset + (float)q * u;
    if (radius) *radius = r;
}

// Accepts a printf format only if it consumes exactly one double. "%.2f s" passes; "%d" fails on
// its letter, "%*f" fails because the star is not skipped as a width, and "50%%" fails because it
// holds no conversion at all.
int _slider_format_ok(const char *fmt)
{
    int conversions = 0;
    for (const char *p = fmt; *p; p++) {
        if (*p != '%') continue;
        p++;
        // A doubled percent sign prints one character and takes no argument, so it does not count
        // as a conversion.
        if (*p == '%') continue;
        p += strspn(p, "-+ #0");
        p += strspn(p, "0123456789");
        if (*p == '.') {
            p++;
            p += strspn(p, "0123456789");
        }
        // An l before a floating conversion has no effect in printf, so "%lf" is as good as "%f".
        if (*p == 'l') p++;
        // The test for the end of the text must come first: strchr also finds the terminating
        // zero, so a format ending in a lone percent sign would pass and the loop would step
        // beyond the string.
        if (!*p || !strchr("fFeEgG", *p)) return 0;
        conversions++;
    }
    return conversions == 1;
}

// The buffer at dst must hold 32 bytes; a longer text is cut by snprintf. The format field must be
// empty or have passed _slider_format_ok. Without one, a value of 50 prints as "50%" in mode 1 and
// as "50.0" otherwise.
void _slider_text(const Q_GUI_SLIDER_DATA *sd, double v, char *dst)
{
    const char *fmt = sd->format[0] ? sd->format : sd->mode == 1 ? "%.0f%%" : "%.1f";
    snprintf(dst, 32, fmt, v);
}

static int add_slider(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min, double max,
                      double value, int mode, Q_GUI_VALUE_CB on_change, void *user, int orientation)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_SLIDER, x, y, w, h, sizeof(Q_GUI_SLIDER_DATA), "sd",
                         "Q_GUI_SLIDER_DATA", &wgt);
    if (id < 0) return -1;
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)wgt->data;
    // Mode 1 works in percent: the caller's min and max are replaced, and this has to happen
    // before the value is clamped against them below.
    if (mode == 1) {
        min = 0;
        max = 100;
    }
    sd->min = min;
    sd->max = max;
    // The starting value is clamped but not snapped; the grid first applies when a step is set or
    // the value next changes.
    sd->value = value < min ? min : value > max ? max : value;
    sd->mode = mode;
    sd->orientation = orientation;
    sd->show_value = 1;
    sd->on_change = on_change;
    sd->user = user;
    return id;
}

int q_gui_add_slider(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min, double max,
                     double value, int mode, Q_GUI_VALUE_CB on_change, void *user)
{
    return add_slider(ctx, window_id, x, y, w, h, min, max, value, mode, on_change, user, 0);
}

// Differs from q_gui_add_slider only in the orientation it passes on: 1 makes the length run along
// the height, with the maximum at the top.
int q_gui_add_vslider(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, double min, double max,
                      double value, int mode, Q_GUI_VALUE_CB on_change, void *user)
{
    return add_slider(ctx, window_id, x, y, w, h, min, max, value, mode, on_change, user, 1);
}

double q_gui_slider_get_value(Q_GUI_CTX *ctx, int slider_id)
{
    q_check(ctx, return 0);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    // An id that is not a slider also gives 0, so the result alone does not tell it from a slider
    // standing at 0.
    return sd ? sd->value : 0;
}

void q_gui_slider_set_value(Q_GUI_CTX *ctx, int slider_id, double value)
{
    q_check(ctx, return);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    if (sd) sd->value = _slider_snap(sd, value);
}

void q_gui_slider_set_range(Q_GUI_CTX *ctx, int slider_id, double min, double max)
{
    q_check(ctx, return);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    if (!sd) return;
    sd->min = min;
    sd->max = max;
    // The value is snapped again because the grid moves with min. With a step of 5, a value of 20
    // and a new range of 3 to 100, the grid is 3, 8, 13, 18, 23 and the value becomes 18.
    sd->value = _slider_snap(sd, sd->value);
}

void q_gui_slider_set_step(Q_GUI_CTX *ctx, int slider_id, double step)
{
    q_check(ctx, return);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    if (!sd) return;
    sd->step = step;
    // A step of zero or less switches snapping off, as _slider_snap tests for a positive one, and
    // the value then stays where it is.
    if (step > 0) sd->value = _slider_snap(sd, sd->value);
}

void q_gui_slider_set_increment(Q_GUI_CTX *ctx, int slider_id, double increment)
{
    q_check(ctx, return);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    // Zero stands for no explicit increment: _slider_increment then falls back to the step or the
    // range. Negative values are stored as zero for the same reason.
    if (sd) sd->increment = increment > 0 ? increment : 0;
}

// Returns the increment in effect, which may come from the step or the range, not the stored
// field. It can therefore change after a call that sets the step or the range.
double q_gui_slider_get_increment(Q_GUI_CTX *ctx, int slider_id)
{
    q_check(ctx, return 0);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    return sd ? _slider_increment(sd) : 0;
}

void q_gui_slider_set_default(Q_GUI_CTX *ctx, int slider_id, double value)
{
    q_check(ctx, return);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    if (!sd) return;
    sd->has_default = 1;
    // Stored as given. It is snapped only when a double click applies it, so it follows whatever
    // range and step hold at that time.
    sd->default_value = value;
}

int q_gui_slider_get_default(Q_GUI_CTX *ctx, int slider_id, double *out)
{
    q_check(ctx, return 0);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    // Without a default the result is 0 and out is not written; the flag is needed because any
    // double, 0 included, can be a valid default.
    if (!sd || !sd->has_default) return 0;
    if (out) *out = sd->default_value;
    return 1;
}

void q_gui_slider_set_format(Q_GUI_CTX *ctx, int slider_id, const char *format)
{
    q_check(ctx, return);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    if (!sd) return;
    // The check below reads the stored field rather than the argument, since the field is what
    // gets printed. A refused format leaves the field empty, and _slider_text then uses its
    // built-in format.
    _copy_text_field(sd->format, sizeof sd->format, format);
    /* the label is printed with it: anything but one double's conversion
     * would read an argument that is not there */
    if (!_slider_format_ok(sd->format)) sd->format[0] = '\0';
}

void q_gui_slider_set_show_value(Q_GUI_CTX *ctx, int slider_id, int on)
{
    q_check(ctx, return);
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER);
    if (sd) sd->show_value = on != 0;
}

// Tells a layout how much room the printed value needs beside the slider. It takes the wider of
// the texts for min and max instead of the current value's, so the result does not change while
// the handle moves. Hidden labels and a missing font give 0.
float q_gui_slider_value_label_width(Q_GUI_CTX *ctx, int slider_id)
{
    q_check(ctx, return 0);
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER, &wgt);
    if (!sd || !sd->show_value) return 0;
    ALLEGRO_FONT *f = wgt->font ? wgt->font : ctx->default_font;
    if (!f) return 0;
    char lo[32], hi[32];
    _slider_text(sd, sd->min, lo);
    _slider_text(sd, sd->max, hi);
    return fmaxf(_text_width_cached(f, lo), _text_width_cached(f, hi)) + ctx->style.slider_value_label_offset;
}

int q_gui_slider_handle_geometry(Q_GUI_CTX *ctx, int slider_id, float *pos, float *radius)
{
    q_check(ctx, return 0);
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER, &wgt);
    if (!sd) return 0;
    float p, r;
    _slider_handle(wgt, &ctx->style, &p, &r);
    // _slider_handle measures a vertical slider from the bottom, whereas this result is measured
    // from the widget's top or left edge. With a height of 200, a distance of 30 from the bottom
    // is returned as 170.
    if (pos) *pos = sd->orientation == 1 ? wgt->h - p : p;
    if (radius) *radius = r;
    return 1;
}

void q_gui_slider_set_bitmaps(Q_GUI_CTX *ctx, int slider_id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *fill,
                              ALLEGRO_BITMAP *handle, ALLEGRO_BITMAP *handle_hover, ALLEGRO_BITMAP *handle_pressed)
{
    // A null context is tested here instead of with q_check, so it ends in the same warning as a
    // wrong id.
    Q_GUI_SLIDER_DATA *sd = ctx ? (Q_GUI_SLIDER_DATA *)kind_data(ctx, slider_id, Q_GUI_KIND_SLIDER) : NULL;
    if (!sd) {
        q_log(LOG_WARNING, "q_gui_slider_set_bitmaps: widget %d is not a slider", slider_id);
        return;
    }
    // The pointers are kept as given and read at every paint, so the bitmaps must stay alive while
    // they are set. Each one is optional: a null track, fill or handle leaves that part to be
    // drawn as a shape in the theme's colours.
    sd->bitmap_track = track;
    sd->bitmap_fill = fill;
    sd->bitmap_handle = handle;
    sd->bitmap_handle_hover = handle_hover;
    sd->bitmap_handle_pressed = handle_pressed;
}

/* A double click brings a slider with a default back to it. */
static void slider_double_click(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt)
{
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)wgt->data;
    if (!sd || !sd->has_default) return;
    sd->value = _slider_snap(sd, sd->default_value);
    // Dropped so that the handle is no longer painted as pressed after it has jumped away from the
    // pointer.
    wgt->state &= ~Q_GUI_STATE_PRESSED;
    // Unlike slider_change, this calls back even when the value already was the default.
    if (sd->on_change) sd->on_change(wgt->id, sd->value, sd->user);
    (void)ctx;
}

/* A new value from the user: snapped and clamped; a change is stored and
 * called back. */
static void slider_change(Q_GUI_WIDGET *wgt, Q_GUI_SLIDER_DATA *sd, double v)
{
    v = _slider_snap(sd, v);
    // The comparison uses the snapped value, so a drag that stays within one step causes no
    // callback. With a step of 10, moving from 50 to 53 snaps back to 50 and ends here.
    if (v == sd->value) return;
    // Stored before the callback, so that code reading the slider from inside the callback sees
    // the new value.
    sd->value = v;
    if (sd->on_change) sd->on_change(wgt->id, v, sd->user);
}

/* The value under the pointer: the handle's centre runs over the track,
 * the slider's length less the handle's diameter (the maximum at the top
 * of a vertical slider). */
static void slider_follow(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)wgt->data;
    if (!sd) return;
    const int vertical = sd->orientation == 1;
    const float L = vertical ? wgt->h : wgt->w, T = vertical ? wgt->w : wgt->h;
    // This must be the same radius that _slider_handle computes. If the two differed, the handle
    // would be painted away from the pointer that drags it.
    const float r = fmaxf(ctx->style.slider_handle_min_r, T / 2 - ctx->style.slider_handle_edge_offset);
    const float track = L - 2 * r;
    // A slider no longer than its handle's diameter has no track to divide by, so the pointer
    // leaves its value alone.
    if (!(track > 0)) return;
    double f;
    if (vertical)
        f = 1.0 - (p->y - (p->oy + wgt->y + r)) / track;
    else
        f = (p->x - (p->ox + wgt->x + r)) / track;
    // A drag may run past either end, which counts as the end itself. For a width of 200 and a
    // radius of 8, a pointer 100 from the left gives (100 - 8) / 184 = 0.5, which is 25 in a range
    // of 0 to 50.
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    slider_change(wgt, sd, sd->min + f * (sd->max - sd->min));
}

// A press moves the value to the pointer at once, by the same rule as a drag; the handle need not
// be hit first.
static int slider_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    slider_follow(ctx, wgt, p);
    return 0;
}

/* Right and Left (Up and Down when vertical) step by the increment, Home
 * and End go to the ends; these keys are used even when nothing changes. */
static int slider_key(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)wgt->data;
    if (!sd) return 0;
    const int vertical = sd->orientation == 1;
    const double amount = _slider_increment(sd);
    double v;
    switch (ev->keyboard.keycode) {
    case ALLEGRO_KEY_HOME: v = sd->min; break;
    case ALLEGRO_KEY_END: v = sd->max; break;
    case ALLEGRO_KEY_RIGHT:
        // Arrows across the slider's direction are reported as not used, which leaves them free
        // for something else.
        if (vertical) return 0;
        v = sd->value + amount;
        break;
    case ALLEGRO_KEY_LEFT:
        if (vertical) return 0;
        v = sd->value - amount;
        break;
    case ALLEGRO_KEY_UP:
        if (!vertical) return 0;
        v = sd->value + amount;
        break;
    case ALLEGRO_KEY_DOWN:
        if (!vertical) return 0;
        v = sd->value - amount;
        break;
    default: return 0;
    }
    slider_change(wgt, sd, v);
    return 1;
}

static int slider_wheel(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int dz, int)
{
    Q_GUI_SLIDER_DATA *sd = (Q_GUI_SLIDER_DATA *)wgt->data;
    // A positive dz raises the value: with an increment of 5, a dz of -2 takes 50 to 40. The
    // clamping in slider_change stops it at the ends.
    if (sd) slider_change(wgt, sd, sd->value + dz * _slider_increment(sd));
    // Reported as used even at an end of the range, so the wheel does not suddenly pass on to
    // something else when the slider stops.
    return 1;
}

static constexpr Q_GUI_KIND_EVENTS slider_hooks(void)
{
    // Empty braces set every hook to null, so only those assigned below exist for this kind. Press
    // and drag share slider_follow, press through a wrapper because it has to return an int.
    Q_GUI_KIND_EVENTS k{};
    k.press = slider_press;
    k.drag = slider_follow;
    k.key = slider_key;
    k.wheel = slider_wheel;
    k.double_click = slider_double_click;
    return k;
}
// In C++ a const object at file scope is private to its file unless it was declared extern before,
// so other files can use this table only through such a declaration in a header.
const Q_GUI_KIND_EVENTS _slider_events = slider_hooks();

// ---- scrollbars ----

static void clamp_pos(Q_GUI_SCROLLBAR_DATA *bd)
{
    // The position is the start of the view, so its largest value is the content less the view:
    // 700 for a content of 1000 and a view of 300. Content that fits in the view leaves only 0.
    double range = bd->content - bd->view;
    if (range < 0) range = 0;
    // Written as a negated test so that a NaN, which fails every comparison, also becomes 0.
    if (!(bd->pos >= 0)) bd->pos = 0;
    if (bd->pos > range) bd->pos = range;
}

int q_gui_add_scrollbar(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int orientation,
                        int shape, double content, double view, Q_GUI_VALUE_CB on_scroll, void *user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_SCROLLBAR, x, y, w, h, sizeof(Q_GUI_SCROLLBAR_DATA), "sb",
                         "Q_GUI_SCROLLBAR_DATA", &wgt);
    if (id < 0) return -1;
    Q_GUI_SCROLLBAR_DATA *bd = (Q_GUI_SCROLLBAR_DATA *)wgt->data;
    bd->orientation = orientation;
    bd->shape = shape;
    // Sizes of zero or less become 1, so the content can be divided by when the thumb's length is
    // worked out.
    bd->content = content > 0 ? content : 1;
    bd->view = view > 0 ? view : 1;
    bd->on_scroll = on_scroll;
    bd->user = user;
    return id;
}

double q_gui_scrollbar_get_pos(Q_GUI_CTX *ctx, int scrollbar_id)
{
    q_check(ctx, return 0);
    Q_GUI_SCROLLBAR_DATA *bd = (Q_GUI_SCROLLBAR_DATA *)kind_data(ctx, scrollbar_id, Q_GUI_KIND_SCROLLBAR);
    return bd ? bd->pos : 0;
}

void q_gui_scrollbar_set_pos(Q_GUI_CTX *ctx, int scrollbar_id, double pos)
{
    q_check(ctx, return);
    Q_GUI_SCROLLBAR_DATA *bd = (Q_GUI_SCROLLBAR_DATA *)kind_data(ctx, scrollbar_id, Q_GUI_KIND_SCROLLBAR);
    if (!bd) return;
    // The raw position is stored first because clamp_pos works on the record in place; the two
    // lines belong together.
    bd->pos = pos;
    clamp_pos(bd);
}

void q_gui_scrollbar_set_step(Q_GUI_CTX *ctx, int scrollbar_id, double step)
{
    q_check(ctx, return);
    Q_GUI_SCROLLBAR_DATA *bd = (Q_GUI_SCROLLBAR_DATA *)kind_data(ctx, scrollbar_id, Q_GUI_KIND_SCROLLBAR);
    // Zero means no step of its own, and a wheel notch then moves a twentieth of the range. Only
    // the wheel reads this field; the arrow keys use the twentieth in any case.
    if (bd) bd->step = step > 0 ? step : 0;
}

void q_gui_scrollbar_set_sizes(Q_GUI_CTX *ctx, int scrollbar_id, double content, double view)
{
    q_check(ctx, return);
    Q_GUI_SCROLLBAR_DATA *bd = (Q_GUI_SCROLLBAR_DATA *)kind_data(ctx, scrollbar_id, Q_GUI_KIND_SCROLLBAR);
    if (!bd) return;
    bd->content = content > 0 ? content : 1;
    bd->view = view > 0 ? view : 1;
    // Must follow both assignments, since the limit depends on both sizes. A position of 700 with
    // a view of 300 drops to 300 when the content shrinks from 1000 to 600.
    clamp_pos(bd);
}

void q_gui_scrollbar_set_bitmaps(Q_GUI_CTX *ctx, int scrollbar_id, ALLEGRO_BITMAP *track, ALLEGRO_BITMAP *thumb,
                                 ALLEGRO_BITMAP *thumb_hover, ALLEGRO_BITMAP *thumb_pressed)
{
    Q_GUI_SCROLLBAR_DATA *bd = ctx ? (Q_GUI_SCROLLBAR_DATA *)kind_data(ctx, scrollbar_id, Q_GUI_KIND_SCROLLBAR) : NULL;
    if (!bd) {
        q_log(LOG_WARNING, "q_gui_scrollbar_set_bitmaps: widget %d is not a scrollbar", scrollbar_id);
        return;
    }
    // As with the slider's skins, these pointers are read at every paint and must stay valid. A
    // missing hover or pressed skin falls back to the plain thumb skin, and without that the thumb
    // is drawn as a shape.
    bd->bitmap_track = track;
    bd->bitmap_thumb = thumb;
    bd->bitmap_thumb_hover = thumb_hover;
    bd->bitmap_thumb_pressed = thumb_pressed;
}

/* The position under the pointer, by the one thumb rule of every
 * scrollbar; called back every time, also when it did not change. Nothing
 * when the thumb cannot move (no range, or no track left for it). */
static void scrollbar_follow(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_SCROLLBAR_DATA *bd = (Q_GUI_SCROLLBAR_DATA *)wgt->data;
    if (!bd) return;
    const int vertical = bd->orientation == 1;
    const float L = vertical ? wgt->h : wgt->w;
    // The pointer's distance from the start of the bar, after taking off the origin and the
    // widget's own place.
    const float at = vertical ? p->y - (p->oy + wgt->y) : p->x - (p->ox + wgt->x);
    int valid = 0;
    const float v = _thumb_map(at, L, (float)bd->view, (float)bd->content, ctx->style.scrollbar_thumb_min, &valid);
    if (!valid) return;
    // The mapped value is a float while the position is a double, so it is clamped again before
    // the callback sees it.
    bd->pos = v;
    clamp_pos(bd);
    if (bd->on_scroll) bd->on_scroll(wgt->id, bd->pos, bd->user);
}

static int scrollbar_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    scrollbar_follow(ctx, wgt, p);
    return 0;
}

/* With a range: Up and Down (Left and Right when horizontal) by a
 * twentieth of it, Home and End to the ends; a change is called back. */
static int scrollbar_key(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_SCROLLBAR_DATA *bd = (Q_GUI_SCROLLBAR_DATA *)wgt->data;
    // When everything fits in the view there is nothing to scroll, and the key is left unused for
    // others.
    if (!bd || !(bd->content > bd->view)) return 0;
    const int vertical = bd->orientation == 1;
    const double range = bd->content - bd->view;
    // A content of 1000 and a view of 200 give a range of 800, so one press moves by 40.
    double amount = range / 20;
    if (!(amount > 0)) amount = 1;
    double v;
    const int key = ev->keyboard.keycode;
    if (key == ALLEGRO_KEY_HOME)
        v = 0;
    else if (key == ALLEGRO_KEY_END)
        v = range;
    else if (key == (vertical ? ALLEGRO_KEY_UP : ALLEGRO_KEY_LEFT))
        v = bd->pos - amount;
    else if (key == (vertical ? ALLEGRO_KEY_DOWN : ALLEGRO_KEY_RIGHT))
        v = bd->pos + amount;
    else
        return 0;
    const double old = bd->pos;
    bd->pos = v;
    clamp_pos(bd);
    // Compared after clamping, so a press at the end of the range counts as used but calls nothing
    // back.
    if (bd->pos != old && bd->on_scroll) bd->on_scroll(wgt->id, bd->pos, bd->user);
    return 1;
}

/* With a range: one notch moves by the step (else a twentieth of the
 * range) and is called back every time; without one the wheel goes on. */
static int scrollbar_wheel(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int dz, int)
{
    Q_GUI_SCROLLBAR_DATA *bd = (Q_GUI_SCROLLBAR_DATA *)wgt->data;
    if (!bd || !(bd->content > bd->view)) return 0;
    double amount = bd->step > 0 ? bd->step : (bd->content - bd->view) / 20;
    if (!(amount > 0)) amount = 1;
    // Subtracted because a positive dz scrolls towards the start: with a step of 40, a dz of -1
    // takes the position from 100 to 140.
    bd->pos -= dz * amount;
    clamp_pos(bd);
    if (bd->on_scroll) bd->on_scroll(wgt->id, bd->pos, bd->user);
    return 1;
}

static constexpr Q_GUI_KIND_EVENTS scrollbar_hooks(void)
{
    Q_GUI_KIND_EVENTS k{};
    k.press = scrollbar_press;
    k.drag = scrollbar_follow;
    k.key = scrollbar_key;
    k.wheel = scrollbar_wheel;
    return k;
}
const Q_GUI_KIND_EVENTS _scrollbar_events = scrollbar_hooks();

// ---- progress bars ----

int q_gui_add_progressbar(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_PROGRESSBAR, x, y, w, h, sizeof(Q_GUI_PROGRESSBAR_DATA), "pd",
                         "Q_GUI_PROGRESSBAR_DATA", &wgt);
    if (id < 0) return -1;
    wgt->enabled = 0; /* never takes the pointer, the focus or the wheel */
    return id;
}

void q_gui_progressbar_set_fraction(Q_GUI_CTX *ctx, int progressbar_id, float fraction)
{
    q_check(ctx, return);
    Q_GUI_PROGRESSBAR_DATA *pd = (Q_GUI_PROGRESSBAR_DATA *)kind_data(ctx, progressbar_id, Q_GUI_KIND_PROGRESSBAR);
    // The order of the tests also sends a NaN to 0, as it fails both comparisons.
    if (pd) pd->fraction = fraction > 1 ? 1 : fraction > 0 ? fraction : 0;
}

float q_gui_progressbar_get_fraction(Q_GUI_CTX *ctx, int progressbar_id)
{
    q_check(ctx, return 0);
    Q_GUI_PROGRESSBAR_DATA *pd = (Q_GUI_PROGRESSBAR_DATA *)kind_data(ctx, progressbar_id, Q_GUI_KIND_PROGRESSBAR);
    return pd ? pd->fraction : 0;
}

void q_gui_progressbar_set_text(Q_GUI_CTX *ctx, int progressbar_id, const char *text)
{
    q_check(ctx, return);
    Q_GUI_PROGRESSBAR_DATA *pd = (Q_GUI_PROGRESSBAR_DATA *)kind_data(ctx, progressbar_id, Q_GUI_KIND_PROGRESSBAR);
    if (pd) _copy_text_field(pd->text, sizeof pd->text, text);
}

// ---- split panes ----

static float clampf(float v, float lo, float hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

int q_gui_add_splitpane(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int orientation,
                        float ratio, Q_GUI_RATIO_CB on_ratio, void *user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_SPLITPANE, x, y, w, h, sizeof(Q_GUI_SPLITPANE_DATA), "sp",
                         "Q_GUI_SPLITPANE_DATA", &wgt);
    if (id < 0) return -1;
    Q_GUI_SPLITPANE_DATA *sp = (Q_GUI_SPLITPANE_DATA *)wgt->data;
    // With 0 the two sides lie next to each other and the ratio is a part of the width; with 1
    // they lie one above the other and it is a part of the height. Values other than 1 count as 0.
    sp->orientation = orientation == 1 ? 1 : 0;
    // The limits have to be in place before the ratio is clamped against them. A ratio of 0
    // therefore starts at 0.05, which keeps both sides from vanishing.
    sp->min_ratio = 0.05f;
    sp->max_ratio = 0.95f;
    sp->ratio = clampf(ratio, sp->min_ratio, sp->max_ratio);
    // The unit for the grab band and the drawing alike. The hit test accepts twice this distance
    // on either side of the divider, so 12 here.
    sp->band_half = 6;
    sp->on_ratio = on_ratio;
    sp->user = user;
    return id;
}

float q_gui_splitpane_get_ratio(Q_GUI_CTX *ctx, int splitpane_id)
{
    q_check(ctx, return 0.5f);
    Q_GUI_SPLITPANE_DATA *sp = (Q_GUI_SPLITPANE_DATA *)kind_data(ctx, splitpane_id, Q_GUI_KIND_SPLITPANE);
    // An id that is not a split pane gives 0.5, an even split, so a layout can still use the
    // result.
    return sp ? sp->ratio : 0.5f;
}

void q_gui_splitpane_set_ratio(Q_GUI_CTX *ctx, int splitpane_id, float ratio)
{
    q_check(ctx, return);
    Q_GUI_SPLITPANE_DATA *sp = (Q_GUI_SPLITPANE_DATA *)kind_data(ctx, splitpane_id, Q_GUI_KIND_SPLITPANE);
    if (sp) sp->ratio = fminf(sp->max_ratio, fmaxf(sp->min_ratio, ratio));
}

void q_gui_splitpane_set_limits(Q_GUI_CTX *ctx, int splitpane_id, float lo, float hi)
{
    q_check(ctx, return);
    Q_GUI_SPLITPANE_DATA *sp = (Q_GUI_SPLITPANE_DATA *)kind_data(ctx, splitpane_id, Q_GUI_KIND_SPLITPANE);
    if (!sp) return;
    // The upper limit is capped first, because the lower one is then pulled down to it. Crossed
    // limits such as 0.8 and 0.3 both end as 0.3, which fixes the divider there.
    hi = fminf(hi, 1.0f);
    lo = fmaxf(lo, 0.0f);
    lo = fminf(lo, hi);
    sp->min_ratio = lo;
    sp->max_ratio = hi;
    if (sp->ratio < lo) sp->ratio = lo;
    if (sp->ratio > hi) sp->ratio = hi;
}

// Returns the farthest distance from the divider, on either side, at which a press still grabs it.
// It must stay equal to the limit used in splitpane_hit and q_gui_splitpane_at.
float q_gui_splitpane_band(Q_GUI_CTX *ctx, int splitpane_id)
{
    q_check(ctx, return 0);
    Q_GUI_SPLITPANE_DATA *sp = (Q_GUI_SPLITPANE_DATA *)kind_data(ctx, splitpane_id, Q_GUI_KIND_SPLITPANE);
    return sp ? 2 * sp->band_half : 0;
}

// Measures along the divider's direction of travel only; whether the point lies inside the pane is
// for the caller to test. The widget's data must not be null. A pane at 0, 400 wide with a ratio
// of 0.25, has its divider at 100, so a point at 112 is 12 away.
float _splitpane_distance(const Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py)
{
    const Q_GUI_SPLITPANE_DATA *sp = (const Q_GUI_SPLITPANE_DATA *)wgt->data;
    if (sp->orientation == 1) return fabsf(py - (oy + wgt->y + wgt->h * sp->ratio));
    return fabsf(px - (ox + wgt->x + wgt->w * sp->ratio));
}

// Finds the split pane whose band would be grabbed at a point, or -1. Windows and widgets are
// walked in list order and a later match replaces an earlier one, so what comes later counts as
// lying on top.
int q_gui_splitpane_at(Q_GUI_CTX *ctx, float x, float y)
{
    q_check(ctx, return -1);
    q_check(ctx->windows, return -1);
    int found = -1;
    list_foreach(ctx->windows, wn) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)wn->ptr;
        if (!win || !(win->state & Q_GUI_WIN_OPEN) || !_window_on_event_display(ctx, win)) continue;
        // A minimised window covers only its title bar, so points below the bar belong to whatever
        // is behind it.
        const float tb = _window_titlebar_h(win), h = (win->state & Q_GUI_WIN_MINIMISED) ? tb : win->h;
        if (x < win->x || x > win->x + win->w || y < win->y || y > win->y + h) continue;
        // This window covers the point, so a pane found in an earlier window is hidden by it and
        // must be forgotten.
        found = -1;
        // Widget positions are relative to the content area, which starts below the title bar and
        // shifts against the scroll offset.
        const float ox = win->x - win->scroll_x, oy = win->y + tb - win->scroll_y;
        list_foreach(win->widgets, node) {
            const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
            if (!wgt || !wgt->visible || !wgt->enabled) continue;
            const float X = ox + wgt->x, Y = oy + wgt->y;
            if (x < X || x >= X + wgt->w || y < Y || y >= Y + wgt->h) continue;
            // A later widget of another kind covers the divider and clears the result. A pane
            // touched outside its band changes nothing, so with nested panes the outer band can
            // still be found through the inner pane.
            if (wgt->kind != Q_GUI_KIND_SPLITPANE || !wgt->data)
                found = -1;
            else if (_splitpane_distance(wgt, ox, oy, x, y) <= 2 * ((const Q_GUI_SPLITPANE_DATA *)wgt->data)->band_half)
                found = wgt->id;
        }
    }
    return found;
}

/* Routing hits a split pane only on its grab band. */
static int splitpane_hit(const Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py)
{
    const Q_GUI_SPLITPANE_DATA *sp = (const Q_GUI_SPLITPANE_DATA *)wgt->data;
    const float X = ox + wgt->x, Y = oy + wgt->y;
    // The right and bottom edges are left out, so two widgets that share an edge are not both hit
    // on it.
    if (!sp || px < X || px >= X + wgt->w || py < Y || py >= Y + wgt->h) return 0;
    // Outside the band the pane reports no hit, which lets the pointer reach the widgets placed on
    // its two sides.
    return _splitpane_distance(wgt, ox, oy, px, py) <= 2 * sp->band_half;
}

/* Over the band: a resize cursor across the divider. */
static int splitpane_cursor(const Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py)
{
    (void)ox;
    (void)oy;
    (void)px;
    (void)py;
    const Q_GUI_SPLITPANE_DATA *sp = (const Q_GUI_SPLITPANE_DATA *)wgt->data;
    if (!sp) return 0;
    // Orientation 0 has an upright divider that moves left and right, hence the east cursor; the
    // other moves up and down.
    return sp->orientation == 0 ? ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E : ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_N;
}

/* A press on the band captures the pointer until the release. */
static int splitpane_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *)
{
    if (wgt->data) ctx->captured = wgt->id;
    return 0;
}

/* The divider follows the captured pointer within its limits; called back
 * every motion. */
static void splitpane_capture_drag(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_SPLITPANE_DATA *sp = (Q_GUI_SPLITPANE_DATA *)wgt->data;
    // Only motion moves the divider; other events that arrive during the capture leave it alone.
    if (!sp || p->event->type != ALLEGRO_EVENT_MOUSE_AXES) return;
    if (sp->orientation == 0) {
        // The divider is put right under the pointer, without keeping the distance at which it was
        // grabbed, so a press 10 pixels beside it makes it jump on the first motion. At 100 into a
        // width of 400 the ratio is 0.25. A pane without size keeps its ratio.
        if (wgt->w > 0) sp->ratio = (p->x - (p->ox + wgt->x)) / wgt->w;
    } else if (wgt->h > 0) {
        sp->ratio = (p->y - (p->oy + wgt->y)) / wgt->h;
    }
    sp->ratio = clampf(sp->ratio, sp->min_ratio, sp->max_ratio);
    if (sp->on_ratio) sp->on_ratio(wgt->id, sp->ratio, sp->user);
}

static constexpr Q_GUI_KIND_EVENTS splitpane_hooks(void)
{
    Q_GUI_KIND_EVENTS k{};
    k.hit = splitpane_hit;
    k.cursor = splitpane_cursor;
    k.press = splitpane_press;
    // The motion comes through the capture hook rather than the drag hook because the pointer can
    // leave the narrow band at any moment; splitpane_press sets the capture this relies on.
    k.capture_drag = splitpane_capture_drag;
    return k;
}
const Q_GUI_KIND_EVENTS _splitpane_events = splitpane_hooks();

// ---- painters ----

void _draw_slider(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                  float layout_w)
{
    (void)layout_w;
    const Q_GUI_SLIDER_DATA *sd = (const Q_GUI_SLIDER_DATA *)wgt->data;
    if (!sd || !style) return;
    const Q_GUI_THEME *th = &wgt->theme;
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h;
    const float ts = style->slider_track_size, cr = style->slider_track_corner_r;
    const int vertical = sd->orientation == 1;
    float p, r;
    _slider_handle(wgt, style, &p, &r);

    // track, then the fill from the minimum end to the handle's centre
    float tx1, ty1, tx2, ty2, fx1, fy1, fx2, fy2;
    if (vertical) {
        const float tx = X + (W - ts) / 2;
        tx1 = tx, ty1 = Y, tx2 = tx + ts, ty2 = Y + H;
        // The distance p counts from the bottom here, so the fill starts at the handle's centre
        // and runs down to the lower edge.
        fx1 = tx, fy1 = Y + H - p, fx2 = tx + ts, fy2 = Y + H;
    } else {
        const float ty = Y + (H - ts) / 2;
        tx1 = X, ty1 = ty, tx2 = X + W, ty2 = ty + ts;
        fx1 = X, fy1 = ty, fx2 = X + p, fy2 = ty + ts;
    }
    /* the track, fill and handle shapes go out as one draw */
    if (sd->bitmap_track) {
        draw_scaled(sd->bitmap_track, tx1, ty1, tx2 - tx1, ty2 - ty1);
    } else {
        _batch_outlined_rounded_rect(tx1, ty1, tx2, ty2, cr, cr, th->bg_normal, th->border_normal,
                                     _device_px(style->slider_track_border_thickness));
    }
    if (sd->bitmap_fill) {
        draw_scaled(sd->bitmap_fill, fx1, fy1, fx2 - fx1, fy2 - fy1);
    } else {
        _batch_filled_rounded_rect(fx1, fy1, fx2, fy2, cr, cr, th->bg_active);
    }

    // handle
    const float hx = vertical ? X + W / 2 : X + p, hy = vertical ? Y + H - p : Y + H / 2;
    const int pressed = wgt->state & Q_GUI_STATE_PRESSED, hovered = wgt->state & Q_GUI_STATE_HOVER;
    // Pressed is tried before hover, and a state without a skin of its own falls through to the
    // next. The circle is drawn only when no skin was found.
    ALLEGRO_BITMAP *skin = sd->bitmap_handle;
    if (pressed && sd->bitmap_handle_pressed)
        skin = sd->bitmap_handle_pressed;
    else if (hovered && sd->bitmap_handle_hover)
        skin = sd->bitmap_handle_hover;
    if (skin) {
        draw_scaled(skin, hx - r, hy - r, 2 * r, 2 * r);
    } else {
        _batch_outlined_circle(hx, hy, r, pressed ? th->bg_active : hovered ? th->bg_hover : th->bg_normal,
                               pressed ? th->border_active : hovered ? th->border_hover : th->border_normal,
                               _device_px(style->slider_handle_border_thickness));
        _batch_end();
    }

    // the value, outside the widget
    ALLEGRO_FONT *f = wgt->font ? wgt->font : font;
    // The label lies outside the widget's rectangle, to the right or below, so the layout must
    // leave room for it; q_gui_slider_value_label_width gives the space needed on the right.
    if (!f || !sd->show_value) return;
    char text[32];
    _slider_text(sd, sd->value, text);
    int bx, by, bw, bh;
    // The text's box may start away from the drawing point, so its offset is subtracted when
    // centring. For a width of 40, a text 20 wide with an offset of 2 is drawn at 8, and its box
    // then starts at 10.
    _text_dims_cached(f, text, &bx, &by, &bw, &bh);
    if (vertical)
        _batch_text(f, th->text_normal, X + (W - (float)bw) / 2 - (float)bx, Y + H + style->slider_value_label_offset,
                    text);
    else
        _batch_text(f, th->text_normal, X + W + style->slider_value_label_offset, Y + (H - (float)bh) / 2 - (float)by,
                    text);
}

void _draw_scrollbar_widget(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                            float layout_w)
{
    (void)font;
    (void)layout_w;
    const Q_GUI_SCROLLBAR_DATA *bd = (const Q_GUI_SCROLLBAR_DATA *)wgt->data;
    if (!bd || !style) return;
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h;
    const int vertical = bd->orientation == 1;
    const float L = vertical ? H : W;
    const float ratio = bd->content > 0 ? (float)fmin(1.0, bd->view / bd->content) : 1.0f;
    // The thumb takes the visible share of the bar but never less than the style's minimum, so it
    // can still be grabbed with very long content. A bar of 200 showing 250 of 1000 gets a thumb
    // of 50.
    const float t = fmaxf(style->scrollbar_thumb_min, ratio * L);
    const double range = fmax(0.0, bd->content - bd->view);
    // The offset spreads the range over the length the thumb leaves free, so the thumb touches the
    // far end exactly at the last position. In a bar of 200 with a thumb of 50, a position of 375
    // in a range of 750 gives 75.
    const float o = range > 0 ? (L - t) * (float)(bd->pos / range) : 0;

    if (bd->bitmap_track) {
        draw_scaled(bd->bitmap_track, X, Y, W, H);
    } else {
        al_draw_filled_rectangle(X, Y, X + W, Y + H, style->scrollbar_track_color);
        // One device pixel wide, and moved in by half its width below, because a line is drawn
        // centred on its coordinates and would otherwise lie half outside the bar.
        const float lt = _device_px(1.0f);
        if (vertical)
            al_draw_line(X + lt / 2, Y, X + lt / 2, Y + H, wgt->theme.border_normal, lt);
        else
            al_draw_line(X, Y + lt / 2, X + W, Y + lt / 2, wgt->theme.border_normal, lt);
    }
    const float d = style->scrollbar_thumb_padding;
    // The padding narrows the thumb across the bar only; along the bar it keeps the full computed
    // length and offset.
    const float tx = vertical ? X + d : X + o, ty = vertical ? Y + o : Y + d;
    const float tw = vertical ? W - 2 * d : t, thh = vertical ? t : H - 2 * d;
    ALLEGRO_BITMAP *skin = NULL;
    if ((wgt->state & Q_GUI_STATE_PRESSED) && bd->bitmap_thumb_pressed)
        skin = bd->bitmap_thumb_pressed;
    else if ((wgt->state & Q_GUI_STATE_HOVER) && bd->bitmap_thumb_hover)
        skin = bd->bitmap_thumb_hover;
    else
        skin = bd->bitmap_thumb;
    if (skin) {
        draw_scaled(skin, tx, ty, tw, thh);
        return;
    }
    Q_GUI_SCROLL_LOOK look;
    look.track_color = style->scrollbar_track_color;
    look.thumb_color = style->scrollbar_thumb_color;
    look.thumb_padding = d;
    // The style decides first: mode 1 rounds every thumb and mode 0 none. With other modes the
    // widget's own shape counts.
    const int round = style->shape_mode == 1 || (bd->shape == 1 && style->shape_mode != 0);
    look.thumb_corner_r = round ? style->scrollbar_thumb_corner_r : 0;
    look.thumb_border_color = ALLEGRO_COLOR{0, 0, 0, 0};
    look.thumb_border_thickness = 0;
    look.rounded_track = 0;
    look.track_inset = 0;
    _draw_scroll_thumb(tx, ty, tw, thh, wgt->state, &look, &wgt->theme);
}

void _draw_progressbar(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                       float layout_w)
{
    (void)style;
    (void)layout_w;
    const Q_GUI_PROGRESSBAR_DATA *pd = (const Q_GUI_PROGRESSBAR_DATA *)wgt->data;
    if (!pd) return;
    const Q_GUI_THEME *th = &wgt->theme;
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h;
    al_draw_filled_rounded_rectangle(X, Y, X + W, Y + H, 3, 3, th->bg_normal);
    // Any progress above zero shows at least one pixel: a fraction of 0.001 in a bar 200 wide
    // would be 0.2 and is drawn as 1. The border is drawn last so that the fill does not cover it.
    if (pd->fraction * W > 0) al_draw_filled_rounded_rectangle(X, Y, X + fmaxf(1.0f, pd->fraction * W), Y + H, 3, 3, th->bg_active);
    al_draw_rounded_rectangle(X, Y, X + W, Y + H, 3, 3, th->border_normal, 1);
    ALLEGRO_FONT *f = wgt->font ? wgt->font : font;
    char shown[Q_GUI_FIT_BUFFER];
    float x, w;
    if (f && style && _progressbar_text(wgt, f, style->label_padding, shown, sizeof shown, &x, &w))
        al_draw_text(f, th->text_normal, X + x, Y + (H - (float)al_get_font_line_height(f)) / 2, 0, shown);
}

// Works out which text the bar shows and where, apart from the drawing. Returns 0 for no text, 1
// for the whole text and 2 for a shortened one. The outputs x and w must not be null, are set only
// when the result is not 0, and x is relative to the widget.
int _progressbar_text(const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *f, float pad, char *shown, size_t size, float *x,
                      float *w)
{
    const Q_GUI_PROGRESSBAR_DATA *pd = (const Q_GUI_PROGRESSBAR_DATA *)wgt->data;
    if (!pd || !f || !pd->text[0]) return 0;
    /* centred in the bar; a text wider than the bar ends in "..." there
     * rather than running over its neighbours */
    const int cut = q_gui_text_fit(f, pd->text, fmaxf(0.0f, wgt->w - 2 * pad), Q_GUI_FIT_END, shown, size);
    if (cut < 0) return 0;
    *w = _text_width_cached(f, shown);
    *x = (wgt->w - *w) / 2;
    return 1 + (cut == 1);
}

void _draw_splitpane(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                     float layout_w)
{
    (void)font;
    (void)style;
    (void)layout_w;
    const Q_GUI_SPLITPANE_DATA *sp = (const Q_GUI_SPLITPANE_DATA *)wgt->data;
    if (!sp) return;
    const Q_GUI_THEME *th = &wgt->theme;
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h, b = sp->band_half;
    // A disabled pane keeps the plain colour even if a hover or pressed state is still set on it.
    const ALLEGRO_COLOR grip = wgt->enabled && (wgt->state & (Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED))
                                   ? th->border_active
                                   : th->border_normal;
    if (sp->orientation == 0) {
        const float dx = X + sp->ratio * W;
        // The painted strip is as wide as band_half, much narrower than the area that can be
        // grabbed. With 6 it spans 3 pixels either side of the divider, and the grip line on it is
        // 18 long.
        al_draw_filled_rectangle(dx - b / 2, Y, dx + b / 2, Y + H, th->bg_normal);
        al_draw_line(dx, Y + H / 2 - 1.5f * b, dx, Y + H / 2 + 1.5f * b, grip, 2);
    } else {
        const float dy = Y + sp->ratio * H;
        // The same drawing with the axes swapped: the strip runs across the full width and the
        // grip lies flat in its middle.
        al_draw_filled_rectangle(X, dy - b / 2, X + W, dy + b / 2, th->bg_normal);
        al_draw_line(X + W / 2 - 1.5f * b, dy, X + W / 2 + 1.5f * b, dy, grip, 2);
    }
}
