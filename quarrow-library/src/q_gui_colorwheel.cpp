/* q_gui_colorwheel: the colour wheel over a custom widget. Its record is
 * the widget's draw user pointer and is freed by its destroy callback.
 *
 * Geometry over the widget rectangle (x0, y0, w, h): centre (x0 + w / 2,
 * y0 + h / 2), radius R = max(1, min(w, h) / 2 - 2); the point (u, v) lies
 * at (centre x + u R, centre y - v R). The disc is drawn as 8 rings of 48
 * cells, each cell two triangles whose corners take the colour function's
 * colours, blended across.
 *
 * UI thread only. Allocates the record at creation, nothing after. */
#include <allegro5/allegro_color.h>
#include <allegro5/allegro_primitives.h>
#include <cmath>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_colorwheel.h"
#include "q_gui_int.h"

// Draws a disc of colours with a marker on a custom widget and lets the mouse move the marker.
// Creation hangs one record on the widget as draw, mouse and destroy data, and the public calls
// find it again from the id. A press or drag goes through follow, which turns the pointer into a
// point of the unit disc, stores it and reports it through changed; a reset stores the centre and
// reports the same way. Drawing reads the record and keeps nothing between frames.
static void _wheel_draw(Q_GUI_WIDGET *wgt, float x0, float y0, ALLEGRO_FONT *font, void *user);

// A custom widget is taken for a wheel when its draw callback is _wheel_draw, and draw_user is
// cast after that test alone. Any other id, or a NULL context, gives NULL.
static Q_GUI_COLORWHEEL *wheel_of(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = ctx ? q_gui_get_widget(ctx, id) : NULL;
    if (!wgt || wgt->kind != Q_GUI_KIND_CUSTOM || !wgt->data) return NULL;
    const Q_GUI_CUSTOM_DATA *cd = (const Q_GUI_CUSTOM_DATA *)wgt->data;
    return cd->on_draw == _wheel_draw ? (Q_GUI_COLORWHEEL *)cd->draw_user : NULL;
}

static float radius_of(float w, float h)
{
    // A 100 by 60 widget gives 30 - 2 = 28; a widget under 6 pixels on its shorter side gets 1, so
    // follow can divide by the result.
    return fmaxf(1.0f, fminf(w, h) / 2 - 2);
}

/* Hue from the angle, saturation from the distance, full value. */
static void _wheel_default_color(ALLEGRO_COLOR *out, float u, float v, void *user)
{
    (void)user;
    // atan2f answers from -180 to 180 degrees, so a point straight down, (0, -1), comes out as -90
    // and the next line makes it 270.
    float hue = atan2f(v, u) * 180.0f / (float)M_PI;
    if (hue < 0) hue += 360;
    // Rounding can put a corner on the rim slightly past 1, hence the cap.
    const float sat = fminf(sqrtf(u * u + v * v), 1.0f);
    *out = al_color_hsv(hue, sat, 1);
}

// ---- drawing and the mouse ----

static void _wheel_draw(Q_GUI_WIDGET *wgt, float x0, float y0, ALLEGRO_FONT *font, void *user)
{
    (void)font;
    const Q_GUI_COLORWHEEL *wh = (const Q_GUI_COLORWHEEL *)user;
    if (!wh) return;
    const Q_GUI_THEME *t = &wgt->theme;
    const float R = radius_of(wgt->w, wgt->h), cx = x0 + wgt->w / 2, cy = y0 + wgt->h / 2;
    const Q_GUI_COLORWHEEL_COLOR_FN fn = wh->color_fn ? wh->color_fn : _wheel_default_color;
    // Holds one ring, 48 cells of two triangles or 288 vertices, and is refilled for each of the 8
    // rings.
    ALLEGRO_VERTEX ring[48 * 6];
    for (int k = 0; k < 8; k++) {
        const float r0 = k / 8.0f, r1 = (k + 1) / 8.0f;
        for (int j = 0; j < 48; j++) {
            const float a0 = 2 * (float)M_PI * j / 48, a1 = 2 * (float)M_PI * (j + 1) / 48;
            // Corners run round the cell: inner and outer at a0, then outer and inner at a1. In
            // the first ring r0 is 0, so both inner corners fall on the centre and the second
            // triangle has no area.
            const float corner[4][2] = {{r0 * cosf(a0), r0 * sinf(a0)},
                                        {r1 * cosf(a0), r1 * sinf(a0)},
                                        {r1 * cosf(a1), r1 * sinf(a1)},
                                        {r0 * cosf(a1), r0 * sinf(a1)}};
            ALLEGRO_VERTEX q[4];
            for (int c = 0; c < 4; c++) {
                q[c].x = cx + corner[c][0] * R;
                q[c].y = cy - corner[c][1] * R;
                q[c].z = q[c].u = q[c].v = 0;
                fn(&q[c].color, corner[c][0], corner[c][1], wh->color_user);
            }
            // Splits the cell along the diagonal from corner 0 to corner 2.
            const int order[6] = {0, 1, 2, 0, 2, 3};
            for (int i = 0; i < 6; i++) ring[j * 6 + i] = q[order[i]];
        }
        al_draw_prim(ring, NULL, NULL, 0, 48 * 6, ALLEGRO_PRIM_TRIANGLE_LIST);
    }
    al_draw_circle(cx, cy, R, t->border_normal, 1);
    al_draw_line(cx - R, cy, cx + R, cy, t->border_normal, 1);
    al_draw_line(cx, cy - R, cx, cy + R, t->border_normal, 1);
    // The marker is 7 pixels in radius on a disc of 100, and 3 on one of 28, where 7 percent would
    // be under 2.
    const float mx = cx + wh->u * R, my = cy - wh->v * R, mr = fmaxf(3.0f, 0.07f * R);
    al_draw_filled_circle(mx, my, mr, t->text_normal);
    al_draw_circle(mx, my, mr, t->bg_normal, 1.5f);
}

static void changed(Q_GUI_COLORWHEEL *wh, int moving)
{
    if (wh->on_change) wh->on_change(wh->widget, moving, wh->user);
    q_gui_mark_dirty(wh->ctx);
}

static void follow(Q_GUI_COLORWHEEL *wh, float w, float h, float ex, float ey)
{
    const float R = radius_of(w, h);
    // Event coordinates count from the widget's corner with y downwards, so v is taken the other
    // way round to grow upwards.
    float u = (ex - w / 2) / R, v = (h / 2 - ey) / R;
    const float len = sqrtf(u * u + v * v);
    // A pointer outside the disc keeps its direction and lands on the rim: (3, 4) becomes (0.6,
    // 0.8).
    if (len > 1) {
        u /= len;
        v /= len;
    }
    // Set before on_change runs, so a q_gui_colorwheel_set made from that callback is refused
    // while the drag lasts.
    wh->dragging = 1;
    wh->u = u;
    wh->v = v;
    changed(wh, 1);
}

static int _wheel_mouse(int widget_id, const Q_GUI_MOUSE_EVENT *ev, void *user)
{
    Q_GUI_COLORWHEEL *wh = (Q_GUI_COLORWHEEL *)user;
    Q_GUI_WIDGET *wgt = wh ? q_gui_get_widget(wh->ctx, widget_id) : NULL;
    // Written as negated comparisons so that a NaN size is turned away along with zero and
    // negative ones.
    if (!wgt || !ev || !(wgt->w > 0) || !(wgt->h > 0)) return 0;
    Q_GUI_CTX *ctx = wh->ctx;
    switch (ev->type) {
    case Q_GUI_MOUSE_PRESS:
        if (ev->button == 2) {
            wh->u = wh->v = 0;
            changed(wh, 0);
            return 1;
        }
        if (ev->button == 1) {
            const double now = _gui_now();
            const float dx = ev->x - wh->last_press_x, dy = ev->y - wh->last_press_y, r = (float)ctx->double_click_radius;
            // The test for a stored time above 0 keeps the first press from pairing with the
            // zeroed record. Distance is compared squared: with a radius of 6, a shift of (3, 4)
            // gives 25 against 36 and counts.
            if (wh->last_press_time > 0 && now - wh->last_press_time <= ctx->double_click_time &&
                dx * dx + dy * dy <= r * r) {
                // Forgetting the press makes a third quick click start a new drag instead of a
                // second reset.
                wh->last_press_time = 0;
                wh->dragging = 0;
                wh->u = wh->v = 0;
                changed(wh, 0);
                return 1;
            }
            wh->last_press_time = now;
            wh->last_press_x = ev->x;
            wh->last_press_y = ev->y;
            follow(wh, wgt->w, wgt->h, ev->x, ev->y);
            return 1;
        }
        return 0;
    case Q_GUI_MOUSE_DRAG:
        if (!wh->dragging) return 0;
        follow(wh, wgt->w, wgt->h, ev->x, ev->y);
        return 1;
    case Q_GUI_MOUSE_RELEASE:
        if (!wh->dragging) return 0;
        wh->dragging = 0;
        changed(wh, 0);
        return 1;
    default: return 0;
    }
}

static void _wheel_free(void *user)
{
    free(user);
}

// ---- public calls ----

int q_gui_colorwheel_new(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                         Q_GUI_COLORWHEEL_CB on_change, void *user)
{
    q_check(ctx, return -1);
    Q_GUI_COLORWHEEL *wh = NULL;
    _gui_calloc(wh, Q_GUI_COLORWHEEL, 1);
    if (!wh) return -1;
    const int id = q_gui_add_custom(ctx, window_id, x, y, w, h, _wheel_draw, wh);
    if (id < 0) {
        // The destroy callback is not attached yet, so the record is still this function's to
        // free.
        free(wh);
        return -1;
    }
    wh->ctx = ctx;
    wh->widget = id;
    wh->on_change = on_change;
    wh->user = user;
    wh->color_fn = _wheel_default_color;
    q_gui_custom_set_mouse(ctx, id, _wheel_mouse, wh);
    q_gui_custom_set_destroy(ctx, id, _wheel_free);
    return id;
}

int q_gui_colorwheel_set(Q_GUI_CTX *ctx, int wheel_id, float u, float v)
{
    Q_GUI_COLORWHEEL *wh = wheel_of(ctx, wheel_id);
    if (!wh || wh->dragging) return 0;
    const float len = sqrtf(u * u + v * v);
    if (len > 1) {
        u /= len;
        v /= len;
    }
    wh->u = u;
    wh->v = v;
    q_gui_mark_dirty(ctx);
    return 1;
}

int q_gui_colorwheel_get(Q_GUI_CTX *ctx, int wheel_id, float *u, float *v)
{
    const Q_GUI_COLORWHEEL *wh = wheel_of(ctx, wheel_id);
    if (!wh) return 0;
    if (u) *u = wh->u;
    if (v) *v = wh->v;
    return 1;
}

void q_gui_colorwheel_set_color_fn(Q_GUI_CTX *ctx, int wheel_id, Q_GUI_COLORWHEEL_COLOR_FN fn, void *user)
{
    Q_GUI_COLORWHEEL *wh = wheel_of(ctx, wheel_id);
    if (!wh) return;
    wh->color_fn = fn ? fn : _wheel_default_color;
    wh->color_user = fn ? user : NULL;
    q_gui_mark_dirty(ctx);
}
