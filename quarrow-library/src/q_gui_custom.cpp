/* q_gui_custom: the custom widget, a rectangle whose drawing and mouse
 * handling belong to its owner. The toolkit calls its draw callback when
 * the window painter reaches it, hands its mouse callback a record of each
 * press, release, motion, drag and wheel notch that routing gives it, and
 * calls its destroy callback once when its record is freed with the
 * context. It keeps no state of its own besides the callbacks and their
 * user pointers.
 *
 * UI thread only. The callbacks run inside q_gui_draw,
 * q_gui_process_event and q_gui_destroy_ctx. */
#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

static Q_GUI_CUSTOM_DATA *custom_data(Q_GUI_CTX *ctx, int id, Q_GUI_WIDGET **out = NULL)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    if (!wgt || wgt->kind != Q_GUI_KIND_CUSTOM || !wgt->data) return NULL;
    if (out) *out = wgt;
    return (Q_GUI_CUSTOM_DATA *)wgt->data;
}

int q_gui_add_custom(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, Q_GUI_CUSTOM_DRAW_CB on_draw,
                     void *draw_user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_CUSTOM, x, y, w, h, sizeof(Q_GUI_CUSTOM_DATA), "cd",
                         "Q_GUI_CUSTOM_DATA", &wgt);
    if (id < 0) return -1;
    Q_GUI_CUSTOM_DATA *cd = (Q_GUI_CUSTOM_DATA *)wgt->data;
    cd->on_draw = on_draw;
    cd->draw_user = draw_user;
    return id;
}

void q_gui_custom_set_mouse(Q_GUI_CTX *ctx, int custom_id, Q_GUI_CUSTOM_MOUSE_CB on_mouse, void *mouse_user)
{
    q_check(ctx, return);
    Q_GUI_CUSTOM_DATA *cd = custom_data(ctx, custom_id);
    if (!cd) return;
    cd->on_mouse = on_mouse;
    cd->mouse_user = mouse_user;
}

void q_gui_custom_set_destroy(Q_GUI_CTX *ctx, int custom_id, Q_GUI_CUSTOM_DESTROY_CB on_destroy)
{
    q_check(ctx, return);
    Q_GUI_CUSTOM_DATA *cd = custom_data(ctx, custom_id);
    if (cd) cd->on_destroy = on_destroy;
}

void _draw_custom(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                  float layout_w)
{
    (void)style;
    (void)layout_w;
    const Q_GUI_CUSTOM_DATA *cd = (const Q_GUI_CUSTOM_DATA *)wgt->data;
    if (!cd || !cd->on_draw) return;
    cd->on_draw(wgt, ox + wgt->x, oy + wgt->y, wgt->font ? wgt->font : font, cd->draw_user);
}

// ---- mouse records ----

/* Hands the owner one record; its answer (1 used). */
static int send(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, int type, int button, const Q_GUI_POINTER *p, int wheel)
{
    const Q_GUI_CUSTOM_DATA *cd = (const Q_GUI_CUSTOM_DATA *)wgt->data;
    if (!cd || !cd->on_mouse) return 0;
    Q_GUI_MOUSE_EVENT rec = _mouse_record(ctx, wgt, type, button, p, wheel);
    return cd->on_mouse(wgt->id, &rec, cd->mouse_user) ? 1 : 0;
}

/* Motion over it without the left button, when the pointer moved. */
static void custom_motion(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    const ALLEGRO_EVENT *ev = p->event;
    if (ctx->mouse_down || !ev || (!ev->mouse.dx && !ev->mouse.dy)) return;
    send(ctx, wgt, Q_GUI_MOUSE_MOTION, 0, p, 0);
}

/* A left press, before the pressed bit is set. */
static void custom_pre_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    send(ctx, wgt, Q_GUI_MOUSE_PRESS, 1, p, 0);
}

static void custom_right_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    send(ctx, wgt, Q_GUI_MOUSE_PRESS, 2, p, 0);
}

/* Every motion while it is pressed, wherever the pointer is. */
static void custom_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    send(ctx, wgt, Q_GUI_MOUSE_DRAG, 1, p, 0);
}

static int custom_release(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p, int taken)
{
    (void)taken;
    send(ctx, wgt, Q_GUI_MOUSE_RELEASE, 1, p, 0);
    return 0; /* nothing waits for the end of the release */
}

/* A wheel notch is the owner's only when it says it used it. */
static int custom_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p, int dz, int dw)
{
    (void)dw;
    if (!dz) return 0;
    return send(ctx, wgt, Q_GUI_MOUSE_WHEEL, 0, p, dz);
}

/* A custom widget never takes the focus and gets no keys. */
static constexpr Q_GUI_KIND_EVENTS custom_hooks(void)
{
    Q_GUI_KIND_EVENTS k{};
    k.motion = custom_motion;
    k.pre_press = custom_pre_press;
    k.right_press = custom_right_press;
    k.drag = custom_drag;
    k.release = custom_release;
    k.wheel = custom_wheel;
    return k;
}
const Q_GUI_KIND_EVENTS _custom_events = custom_hooks();
