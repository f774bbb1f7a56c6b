/* q_gui_curve: the curve editor over a custom widget. Its record is the
 * widget's draw user pointer and is freed by its destroy callback.
 *
 * Screen mapping over the widget rectangle (x0, y0, w, h): curve x goes
 * right (x0 + x w), curve y goes up (y0 + (1 - y) h). Points stay at least
 * 1/1024 apart in x when the mouse adds or moves them; the first and last
 * points keep their x and are never removed by the mouse.
 *
 * Sections: the default evaluator, drawing and the mouse, public calls.
 *
 * UI thread only. Allocates the record and its two point arrays at
 * creation, nothing after. */
#include <allegro5/allegro_primitives.h>
#include <cmath>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_curve.h"
#include "q_gui_int.h"

#define MIN_GAP (1.0 / 1024) /* closest two points may come in x by the mouse */

static void _curve_draw(Q_GUI_WIDGET *wgt, float x0, float y0, ALLEGRO_FONT *font, void *user);

static double clamp01(double v)
{
    return v > 1 ? 1 : v > 0 ? v : 0;
}

// ---- the default evaluator ----

/* Secant of segment i, or fallback when it is i out of range or too narrow. */
static double secant(const float *xs, const float *ys, int n, int i, double fallback)
{
    if (i < 0 || i > n - 2) return fallback;
    const double d = (double)xs[i + 1] - xs[i];
    return d > 1e-9 ? ((double)ys[i + 1] - ys[i]) / d : fallback;
}

/* A monotone cubic Hermite through the points: tangents are the mean of the
 * two secants, zero where the data turn, at most three times the secant. */
static double _curve_eval_default(const float *xs, const float *ys, int n, double x)
{
    x = clamp01(x);
    if (!xs || !ys || n < 1) return x;
    if (n == 1 || x <= xs[0]) return clamp01(ys[0]);
    if (x >= xs[n - 1]) return clamp01(ys[n - 1]);
    int i = 0;
    while (i < n - 2 && !(x <= xs[i + 1])) i++;
    const double d = (double)xs[i + 1] - xs[i];
    if (d <= 1e-9) return clamp01(ys[i]);
    const double s = ((double)ys[i + 1] - ys[i]) / d;
    const double sl = secant(xs, ys, n, i - 1, s), sr = secant(xs, ys, n, i + 1, s);
    double ml = sl * s > 0 && fabs(s) > 1e-9 ? (sl + s) / 2 : 0;
    double mr = sr * s > 0 && fabs(s) > 1e-9 ? (sr + s) / 2 : 0;
    if (s != 0 && ml / s > 3) ml = 3 * s;
    if (s != 0 && mr / s > 3) mr = 3 * s;
    const double t = (x - xs[i]) / d, t2 = t * t, t3 = t2 * t;
    const double y = (t3 - 2 * t2 + t) * d * ml + (2 * t3 - 3 * t2 + 1) * ys[i] + (3 * t2 - 2 * t3) * ys[i + 1] +
                     (t3 - t2) * d * mr;
    return clamp01(y);
}

static double eval_at(const Q_GUI_CURVE *c, double x)
{
    if (c->eval) return c->eval(c->xs, c->ys, c->count, clamp01(x), c->eval_user);
    return _curve_eval_default(c->xs, c->ys, c->count, x);
}

// ---- drawing and the mouse ----

static Q_GUI_CURVE *curve_of(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = ctx ? q_gui_get_widget(ctx, id) : NULL;
    if (!wgt || wgt->kind != Q_GUI_KIND_CUSTOM || !wgt->data) return NULL;
    const Q_GUI_CUSTOM_DATA *cd = (const Q_GUI_CUSTOM_DATA *)wgt->data;
    return cd->on_draw == _curve_draw ? (Q_GUI_CURVE *)cd->draw_user : NULL;
}

static void _curve_draw(Q_GUI_WIDGET *wgt, float x0, float y0, ALLEGRO_FONT *font, void *user)
{
    (void)font;
    const Q_GUI_CURVE *c = (const Q_GUI_CURVE *)user;
    if (!c) return;
    const Q_GUI_THEME *t = &wgt->theme;
    const float w = wgt->w, h = wgt->h;
    al_draw_filled_rectangle(x0, y0, x0 + w, y0 + h, t->bg_normal);
    if (c->backdrop) c->backdrop(x0, y0, w, h, c->backdrop_user);
    for (int k = 1; k <= 3; k++) {
        al_draw_line(x0 + w * k / 4, y0, x0 + w * k / 4, y0 + h, t->border_normal, 1);
        al_draw_line(x0, y0 + h * k / 4, x0 + w, y0 + h * k / 4, t->border_normal, 1);
    }
    al_draw_line(x0, y0 + h, x0 + w, y0, t->border_normal, 1);
    al_draw_rectangle(x0, y0, x0 + w, y0 + h, t->border_normal, 1);
    float px = x0, py = y0 + (1 - (float)eval_at(c, 0)) * h;
    for (int k = 1; k <= 64; k++) {
        const float x = (float)k / 64;
        const float nx = x0 + x * w, ny = y0 + (1 - (float)eval_at(c, x)) * h;
        al_draw_line(px, py, nx, ny, t->text_normal, 0.375f * c->handle_r);
        px = nx;
        py = ny;
    }
    for (int i = 0; i < c->count; i++) {
        const float cx = x0 + c->xs[i] * w, cy = y0 + (1 - c->ys[i]) * h;
        al_draw_filled_circle(cx, cy, c->handle_r, t->text_normal);
        al_draw_circle(cx, cy, c->handle_r, t->bg_normal, 1);
    }
}

/* The point nearest (ex, ey) within 2.5 handle radii, the later on a tie;
 * -1 when none. */
static int point_at(const Q_GUI_CURVE *c, float w, float h, float ex, float ey)
{
    const float reach = 2.5f * c->handle_r;
    float best = reach * reach;
    int hit = -1;
    for (int i = 0; i < c->count; i++) {
        const float dx = c->xs[i] * w - ex, dy = (1 - c->ys[i]) * h - ey, d = dx * dx + dy * dy;
        if (d <= best) {
            best = d;
            hit = i;
        }
    }
    return hit;
}

static void changed(Q_GUI_CURVE *c, int dragging)
{
    if (c->on_change) c->on_change(c->widget, dragging, c->user);
}

static int _curve_mouse(int widget_id, const Q_GUI_MOUSE_EVENT *ev, void *user)
{
    Q_GUI_CURVE *c = (Q_GUI_CURVE *)user;
    Q_GUI_WIDGET *wgt = c ? q_gui_get_widget(c->ctx, widget_id) : NULL;
    if (!wgt || !ev || !(wgt->w > 0) || !(wgt->h > 0)) return 0;
    const float w = wgt->w, h = wgt->h;
    const double cx = clamp01(ev->x / w), cy = clamp01(1 - ev->y / h);
    switch (ev->type) {
    case Q_GUI_MOUSE_PRESS:
        if (ev->button == 1) {
            const int hit = point_at(c, w, h, ev->x, ev->y);
            c->dragged = hit;
            if (hit < 0 && c->count < c->max_points) {
                int k = 0;
                while (k < c->count && c->xs[k] < cx) k++;
                if (k > 0 && k < c->count && cx - c->xs[k - 1] >= MIN_GAP && c->xs[k] - cx >= MIN_GAP) {
                    for (int i = c->count; i > k; i--) {
                        c->xs[i] = c->xs[i - 1];
                        c->ys[i] = c->ys[i - 1];
                    }
                    c->xs[k] = (float)cx;
                    c->ys[k] = (float)cy;
                    c->count++;
                    c->dragged = k;
                    changed(c, 0);
                }
            }
            q_gui_mark_dirty(c->ctx);
            return 1;
        }
        if (ev->button == 2) {
            const int hit = point_at(c, w, h, ev->x, ev->y);
            if (hit > 0 && hit < c->count - 1) {
                for (int i = hit; i < c->count - 1; i++) {
                    c->xs[i] = c->xs[i + 1];
                    c->ys[i] = c->ys[i + 1];
                }
                c->count--;
                if (c->dragged == hit)
                    c->dragged = -1;
                else if (c->dragged > hit)
                    c->dragged--;
                changed(c, 0);
                q_gui_mark_dirty(c->ctx);
            }
            return 1;
        }
        return 0;
    case Q_GUI_MOUSE_DRAG: {
        const int i = c->dragged;
        if (i < 0 || i >= c->count) return 0;
        c->ys[i] = (float)cy;
        if (i > 0 && i < c->count - 1) {
            const double lo = c->xs[i - 1] + MIN_GAP, hi = c->xs[i + 1] - MIN_GAP;
            c->xs[i] = (float)(cx < lo ? lo : cx > hi ? hi : cx);
        }
        changed(c, 1);
        q_gui_mark_dirty(c->ctx);
        return 1;
    }
    case Q_GUI_MOUSE_RELEASE: c->dragged = -1; return 1;
    default: return 0;
    }
}

static void _curve_free(void *user)
{
    Q_GUI_CURVE *c = (Q_GUI_CURVE *)user;
    if (!c) return;
    free(c->xs);
    free(c->ys);
    free(c);
}

// ---- public calls ----

int q_gui_curve_new(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int max_points,
                    Q_GUI_CURVE_CB on_change, void *user)
{
    q_check(ctx, return -1);
    if (max_points < 2) {
        q_log(LOG_ERR, "curve editor: max_points %d, needs 2 or more", max_points);
        return -1;
    }
    Q_GUI_CURVE *c = NULL;
    _gui_calloc(c, Q_GUI_CURVE, 1);
    if (!c) return -1;
    _gui_calloc(c->xs, float, max_points);
    _gui_calloc(c->ys, float, max_points);
    const int id = c->xs && c->ys ? q_gui_add_custom(ctx, window_id, x, y, w, h, _curve_draw, c) : -1;
    if (id < 0) {
        _curve_free(c);
        return -1;
    }
    c->ctx = ctx;
    c->widget = id;
    c->max_points = max_points;
    c->count = 2;
    c->xs[1] = c->ys[1] = 1;
    c->dragged = -1;
    c->handle_r = 4;
    c->on_change = on_change;
    c->user = user;
    q_gui_custom_set_mouse(ctx, id, _curve_mouse, c);
    q_gui_custom_set_destroy(ctx, id, _curve_free);
    return id;
}

int q_gui_curve_set_points(Q_GUI_CTX *ctx, int curve_id, const float *xs, const float *ys, int count)
{
    Q_GUI_CURVE *c = curve_of(ctx, curve_id);
    if (!c || !xs || !ys || count < 2 || count > c->max_points || c->dragged >= 0) return 0;
    /* insertion sort: stable, and the count is small */
    for (int i = 0; i < count; i++) {
        const float px = (float)clamp01(xs[i]), py = (float)clamp01(ys[i]);
        int k = i;
        while (k > 0 && c->xs[k - 1] > px) {
            c->xs[k] = c->xs[k - 1];
            c->ys[k] = c->ys[k - 1];
            k--;
        }
        c->xs[k] = px;
        c->ys[k] = py;
    }
    c->count = count;
    q_gui_mark_dirty(ctx);
    return 1;
}

int q_gui_curve_get_points(Q_GUI_CTX *ctx, int curve_id, float *xs, float *ys, int max)
{
    const Q_GUI_CURVE *c = curve_of(ctx, curve_id);
    if (!c) return -1;
    for (int i = 0; i < c->count && i < max; i++) {
        if (xs) xs[i] = c->xs[i];
        if (ys) ys[i] = c->ys[i];
    }
    return c->count;
}

float q_gui_curve_eval(Q_GUI_CTX *ctx, int curve_id, float x)
{
    const Q_GUI_CURVE *c = curve_of(ctx, curve_id);
    return c ? (float)eval_at(c, x) : x;
}

void q_gui_curve_set_eval(Q_GUI_CTX *ctx, int curve_id, Q_GUI_CURVE_EVAL eval, void *user)
{
    Q_GUI_CURVE *c = curve_of(ctx, curve_id);
    if (!c) return;
    c->eval = eval;
    c->eval_user = user;
    q_gui_mark_dirty(ctx);
}

void q_gui_curve_set_backdrop(Q_GUI_CTX *ctx, int curve_id, Q_GUI_CURVE_BACKDROP backdrop, void *user)
{
    Q_GUI_CURVE *c = curve_of(ctx, curve_id);
    if (!c) return;
    c->backdrop = backdrop;
    c->backdrop_user = user;
    q_gui_mark_dirty(ctx);
}

void q_gui_curve_set_handle_radius(Q_GUI_CTX *ctx, int curve_id, float radius)
{
    Q_GUI_CURVE *c = curve_of(ctx, curve_id);
    if (!c || !(radius > 0)) return;
    c->handle_r = radius;
    q_gui_mark_dirty(ctx);
}
