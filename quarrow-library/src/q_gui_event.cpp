/* q_gui_event: Allegro events into the toolkit. q_gui_process_event finds
 * the display an event belongs to, keeps the modifier keys, the pointer,
 * the hover timer of tooltips and the cursor shape, takes a detached
 * window's own display events, and routes the rest: a captured drag, the
 * display-wide scrollbars, the open lists, the windows from the top of the
 * z-order down (what a window does with the mouse itself is
 * q_gui_gesture.cpp's), the widget under the pointer, the release, the
 * wheel, the keyboard (key bindings, Tab, the focused widget) and the
 * double click.
 *
 * Only the windows of the display an event belongs to are hit-tested,
 * dragged or reset: the attached windows for the main display, the one
 * detached window for its native display. What a widget kind does with the
 * event it is handed comes through the kind's entry in the table of kind
 * hooks; a kind without one only keeps its state bits.
 *
 * Sections: kind hooks, helpers, the display of an event, detached
 * displays, pointer bookkeeping, hover timer and cursor, windows and
 * widgets, release, wheel, keyboard, entry point, queries.
 *
 * UI thread only; no lock. Allocates nothing: what an event needs lives on
 * the stack. Callbacks run inside the call; after each one the routing
 * finds its widgets and windows again by id. */
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

static_assert(ALLEGRO_EVENT_MOUSE_ENTER_DISPLAY == 23 && ALLEGRO_EVENT_MOUSE_LEAVE_DISPLAY == 24);
static_assert(ALLEGRO_EVENT_TOUCH_BEGIN == 50 && ALLEGRO_EVENT_TOUCH_CANCEL == 53);
static_assert(ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_N == 7 && ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E == 10);

/* Modifier bits of the context (Ctrl and Shift either side). */
#define MOD_LCTRL 0x1
#define MOD_RCTRL 0x2
#define MOD_LSHIFT 0x4
#define MOD_RSHIFT 0x8
#define MOD_ALT 0x10
#define MOD_ALTGR 0x20

/* The Allegro modifiers a key binding compares: Shift, Ctrl, Alt, AltGr. */
#define BINDING_MODS (ALLEGRO_KEYMOD_SHIFT | ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_ALT | ALLEGRO_KEYMOD_ALTGR)

/* Most pressed widgets one drag reaches (one in practice: a press makes one). */
#define MAX_DRAGGED 64
/* Most candidates Tab walks in one window. */
#define MAX_TAB_STOPS 512

// ---- kind hooks ----

/* The hooks of each kind by kind number; each kind's entry joins this
 * table when the kind is built. */
static const Q_GUI_KIND_EVENTS *kind_events[Q_GUI_KIND_COUNT + 1] = {
    NULL,               /* 0: no kind */
    &_button_events,    /* 1 */
    &_slider_events,    /* 2 */
    &_textarea_events,  /* 3 */
    &_checkbox_events,  /* 4 */
    &_scrollbar_events, /* 5 */
    &_listbox_events,   /* 6 */
    &_radiolist_events, /* 7 */
    &_combobox_events,  /* 8 */
    NULL,               /* 9 image */
    &_label_events,     /* 10 */
    &_dropmenu_events,  /* 11 */
    &_splitpane_events, /* 12 */
    &_hexview_events,   /* 13 */
    &_syntaxview_events, /* 14 */
    &_datagrid_events,  /* 15 */
    NULL,               /* 16 progress bar */
    &_custom_events,    /* 17 */
    &_markdownview_events, /* 18 */
};

const Q_GUI_KIND_EVENTS *_kind_events(int kind)
{
    return kind >= 1 && kind <= Q_GUI_KIND_COUNT ? kind_events[kind] : NULL;
}

const Q_GUI_KIND_EVENTS *_q_gui_set_kind_events(int kind, const Q_GUI_KIND_EVENTS *events)
{
    if (kind < 1 || kind > Q_GUI_KIND_COUNT) return NULL;
    const Q_GUI_KIND_EVENTS *old = kind_events[kind];
    kind_events[kind] = events;
    return old;
}

/* Kinds that take the focus on a left press (buttons, labels, images,
 * split panes, syntax views, progress bars and custom widgets do not; a
 * hex view does while editable, which its hook answers). */
static int kind_takes_focus(int kind)
{
    switch (kind) {
    case Q_GUI_KIND_SLIDER:
    case Q_GUI_KIND_TEXTAREA:
    case Q_GUI_KIND_CHECKBOX:
    case Q_GUI_KIND_SCROLLBAR:
    case Q_GUI_KIND_LISTBOX:
    case Q_GUI_KIND_RADIOLIST:
    case Q_GUI_KIND_COMBOBOX:
    case Q_GUI_KIND_DROPMENU:
    case Q_GUI_KIND_DATAGRID:
    case Q_GUI_KIND_MARKDOWN: return 1;
    default: return 0;
    }
}

int _widget_takes_focus(const Q_GUI_WIDGET *wgt)
{
    const Q_GUI_KIND_EVENTS *k = _kind_events(wgt->kind);
    if (k && k->takes_focus) return k->takes_focus(wgt) ? 1 : 0;
    return kind_takes_focus(wgt->kind);
}

// ---- helpers ----

void _map_pointer(const Q_GUI_CTX *ctx, float x, float y, int scrolled, float *px, float *py)
{
    if (!ctx->event_display) {
        if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->virtual_scale > 0) {
            x = (x - ctx->virtual_off_x) / ctx->virtual_scale;
            y = (y - ctx->virtual_off_y) / ctx->virtual_scale;
        }
        if (scrolled) {
            x += ctx->scroll_x;
            y += ctx->scroll_y;
        }
    }
    if (px) *px = x;
    if (py) *py = y;
}

int _window_contains(const Q_GUI_WINDOW *win, float px, float py)
{
    const float h = (win->state & Q_GUI_WIN_MINIMISED) ? _window_titlebar_h(win) : win->h;
    return px >= win->x && px < win->x + win->w && py >= win->y && py < win->y + h;
}

Q_GUI_MOUSE_EVENT _mouse_record(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, int type, int button,
                                const Q_GUI_POINTER *p, int wheel)
{
    Q_GUI_MOUSE_EVENT rec;
    rec.type = type;
    rec.button = button;
    rec.x = p->x - (p->ox + wgt->x);
    rec.y = p->y - (p->oy + wgt->y);
    rec.wheel = type == Q_GUI_MOUSE_WHEEL ? wheel : 0;
    rec.modifiers = q_gui_get_keymod(ctx);
    return rec;
}

static int window_open(const Q_GUI_WINDOW *win)
{
    return win && (win->state & Q_GUI_WIN_OPEN);
}

/* The open window of the display being routed, topmost first, whose
 * hit area holds the point; NULL when none. */
static Q_GUI_WINDOW *window_under(Q_GUI_CTX *ctx, float px, float py)
{
    if (!ctx->windows) return NULL;
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (window_open(win) && _window_on_event_display(ctx, win) && _window_contains(win, px, py)) return win;
    }
    return NULL;
}

static void content_origin(const Q_GUI_WINDOW *win, float *ox, float *oy)
{
    *ox = win->x - win->scroll_x;
    *oy = win->y + _window_titlebar_h(win) - win->scroll_y;
}

/* The content origin of the window holding the widget, open or not; 0, 0
 * when no window holds it. */
static void widget_origin(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, float *ox, float *oy)
{
    *ox = *oy = 0;
    const Q_GUI_WINDOW *win = _widget_window(ctx, wgt);
    if (win) content_origin(win, ox, oy);
}

static int widget_hit(const Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py)
{
    const Q_GUI_KIND_EVENTS *k = _kind_events(wgt->kind);
    if (k && k->hit) return k->hit(wgt, ox, oy, px, py) ? 1 : 0;
    const float X = ox + wgt->x, Y = oy + wgt->y;
    return px >= X && px < X + wgt->w && py >= Y && py < Y + wgt->h;
}

static int zone_contains(const Q_GUI_ZONE *z, float px, float py)
{
    return z->w > 0 && z->h > 0 && px >= z->x && px < z->x + z->w && py >= z->y && py < z->y + z->h;
}

/* The widget of the window a pointer event goes to: the last in the list
 * that is visible, enabled and hit, while the window is neither rolled up,
 * resizing nor dragging a thumb and the pointer is off its title bar. */
static Q_GUI_WIDGET *widget_under(const Q_GUI_WINDOW *win, float px, float py, float *ox, float *oy)
{
    if (win->state & (Q_GUI_WIN_MINIMISED | Q_GUI_WIN_RESIZING | Q_GUI_WIN_VTHUMB_DRAG | Q_GUI_WIN_HTHUMB_DRAG))
        return NULL;
    if (_on_title_bar(win, px, py) || !win->widgets) return NULL;
    content_origin(win, ox, oy);
    for (LIST_NODE *node = win->widgets->end; node; node = node->prev) {
        Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
        if (wgt && wgt->visible && wgt->enabled && widget_hit(wgt, *ox, *oy, px, py)) return wgt;
    }
    return NULL;
}

/* The focused widget loses the focus. */
static void drop_focus(Q_GUI_CTX *ctx)
{
    if (ctx->focused >= 0) {
        Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->focused);
        if (wgt) wgt->state &= ~Q_GUI_STATE_FOCUSED;
    }
    ctx->focused = -1;
}

// ---- the display of an event ----

static int is_mouse_event(int type)
{
    return type >= ALLEGRO_EVENT_MOUSE_AXES && type <= ALLEGRO_EVENT_MOUSE_WARPED;
}

static ALLEGRO_DISPLAY *display_of(const ALLEGRO_EVENT *ev)
{
    const int type = ev->type;
    if (type == ALLEGRO_EVENT_KEY_DOWN || type == ALLEGRO_EVENT_KEY_CHAR || type == ALLEGRO_EVENT_KEY_UP)
        return ev->keyboard.display;
    if (is_mouse_event(type)) return ev->mouse.display;
    if (type >= ALLEGRO_EVENT_TOUCH_BEGIN && type <= ALLEGRO_EVENT_TOUCH_CANCEL) return ev->touch.display;
    if (type >= ALLEGRO_EVENT_DISPLAY_EXPOSE && type <= ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING) return ev->display.source;
    return NULL;
}

/* The detached window whose native display this is, or NULL. */
static Q_GUI_WINDOW *native_owner(Q_GUI_CTX *ctx, ALLEGRO_DISPLAY *display)
{
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (win && win->native_display == display) return win;
    }
    return NULL;
}

static int modifier_bit(int keycode)
{
    switch (keycode) {
    case ALLEGRO_KEY_LSHIFT: return MOD_LSHIFT;
    case ALLEGRO_KEY_RSHIFT: return MOD_RSHIFT;
    case ALLEGRO_KEY_LCTRL: return MOD_LCTRL;
    case ALLEGRO_KEY_RCTRL: return MOD_RCTRL;
    case ALLEGRO_KEY_ALT: return MOD_ALT;
    case ALLEGRO_KEY_ALTGR: return MOD_ALTGR;
    default: return 0;
    }
}

static void keep_modifiers(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    switch (ev->type) {
    case ALLEGRO_EVENT_KEY_DOWN: ctx->modifiers |= modifier_bit(ev->keyboard.keycode); break;
    case ALLEGRO_EVENT_KEY_UP: ctx->modifiers &= ~modifier_bit(ev->keyboard.keycode); break;
    case ALLEGRO_EVENT_KEY_CHAR: {
        /* the keyboard's own word wins over the bits kept from key events:
         * a side already held stays, else the left one stands for it */
        const unsigned m = ev->keyboard.modifiers;
        int mods = ctx->modifiers;
        if (!(m & ALLEGRO_KEYMOD_CTRL))
            mods &= ~(MOD_LCTRL | MOD_RCTRL);
        else if (!(mods & (MOD_LCTRL | MOD_RCTRL)))
            mods |= MOD_LCTRL;
        if (!(m & ALLEGRO_KEYMOD_SHIFT))
            mods &= ~(MOD_LSHIFT | MOD_RSHIFT);
        else if (!(mods & (MOD_LSHIFT | MOD_RSHIFT)))
            mods |= MOD_LSHIFT;
        mods = (m & ALLEGRO_KEYMOD_ALT) ? mods | MOD_ALT : mods & ~MOD_ALT;
        mods = (m & ALLEGRO_KEYMOD_ALTGR) ? mods | MOD_ALTGR : mods & ~MOD_ALTGR;
        ctx->modifiers = mods;
        break;
    }
    case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT: ctx->modifiers = 0; break;
    default: break;
    }
}

/* Event types after which the frame is drawn again (motion decides for
 * itself). */
static int redraws(int type)
{
    switch (type) {
    case ALLEGRO_EVENT_KEY_DOWN:
    case ALLEGRO_EVENT_KEY_CHAR:
    case ALLEGRO_EVENT_KEY_UP:
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
    case ALLEGRO_EVENT_MOUSE_WARPED:
    case ALLEGRO_EVENT_DISPLAY_EXPOSE:
    case ALLEGRO_EVENT_DISPLAY_RESIZE:
    case ALLEGRO_EVENT_DISPLAY_CLOSE:
    case ALLEGRO_EVENT_DISPLAY_SWITCH_IN:
    case ALLEGRO_EVENT_DISPLAY_SWITCH_OUT:
    case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
    case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING: return 1;
    default: return 0;
    }
}

// ---- detached displays ----

static int native_display_event(int type)
{
    return type == ALLEGRO_EVENT_DISPLAY_CLOSE || type == ALLEGRO_EVENT_DISPLAY_HALT_DRAWING ||
           type == ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING || type == ALLEGRO_EVENT_DISPLAY_RESIZE;
}

/* The close, drawing and resize events of a detached window's own display. */
static void native_event(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, const ALLEGRO_EVENT *ev)
{
    ALLEGRO_DISPLAY *display = win->native_display;
    const int id = win->id;
    switch (ev->type) {
    case ALLEGRO_EVENT_DISPLAY_CLOSE:
        if (win->on_close) {
            win->on_close(id, win->close_data);
            win = _find_window(ctx, id);
            /* the callback may have attached, closed or kept the window */
            if (win && win->native_display == display && (win->state & Q_GUI_WIN_OPEN)) q_gui_close_window(ctx, id);
        } else {
            q_gui_close_window(ctx, id); /* its display goes at the next detached pass */
        }
        break;
    case ALLEGRO_EVENT_DISPLAY_HALT_DRAWING:
        win->native_halted = 1;
        al_acknowledge_drawing_halt(display);
        break;
    case ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING:
        al_acknowledge_drawing_resume(display);
        win->native_halted = 0;
        break;
    case ALLEGRO_EVENT_DISPLAY_RESIZE: {
        al_acknowledge_resize(display);
        const int W = al_get_display_width(display), H = al_get_display_height(display);
        if ((win->detach_flags & Q_GUI_DETACH_FRAMELESS) && (win->state & Q_GUI_WIN_MINIMISED)) {
            /* rolled up to its title bar: only the width is the window's */
            if (W > 0) win->w = win->native_w = (float)W;
            break;
        }
        if (W <= 0 || H <= 0) break;
        if ((win->detach_flags & Q_GUI_DETACH_FOLLOW) && win->w > 0 && win->h > 0 && win->widgets &&
            win->widgets->item_count > 0) {
            list_foreach(win->widgets, node) {
                Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
                if (!wgt) continue;
                wgt->x = wgt->rel_x * (float)W;
                wgt->y = wgt->rel_y * (float)H;
                wgt->w = wgt->rel_w * (float)W;
                wgt->h = wgt->rel_h * (float)H;
            }
        }
        win->w = win->native_w = (float)W;
        win->h = win->native_h = (float)H;
        break;
    }
    default: break;
    }
}

/* The display is lost: every gesture of its windows ends. */
static void switch_out(Q_GUI_CTX *ctx)
{
    ctx->mouse_down = ctx->mouse_down_prev = 0;
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (win && _window_on_event_display(ctx, win)) _gesture_cancel(win);
    }
    ctx->vbar_drag = ctx->hbar_drag = 0;
}

// ---- hover timer and cursor ----

/* Restarts the tooltip's hover timer when the pointer moved 3 pixels or
 * came over another widget with a tooltip. (x, y) is the pointer as
 * delivered, (px, py) mapped; over is the window under it or NULL. */
static void hover_timer(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *over, int x, int y, float px, float py)
{
    const double delay = ctx->style.tooltip_delay;
    if (!(delay > 0)) {
        ctx->tooltip_widget = -1;
        return;
    }
    int candidate = -1;
    const int list = _open_list_under(ctx, px, py);
    if (list >= 0) {
        /* an open list lies over every window: its row's whole text, when
         * the row is shortened (the box's own tooltip stays off its rows) */
        const char *whole = NULL;
        if (_droplist_hint(ctx, list, px, py, &whole, NULL) && whole) candidate = list;
    } else if (over) {
        /* the last one wins: bottom window to top, each window's list in
         * order; a rolled-up window's widgets and disabled ones count */
        list_foreach(ctx->windows, wn) {
            const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)wn->ptr;
            if (!window_open(win) || !_window_on_event_display(ctx, win)) continue;
            float ox, oy;
            content_origin(win, &ox, &oy);
            list_foreach(win->widgets, node) {
                const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
                if (wgt && wgt->visible && widget_hit(wgt, ox, oy, px, py) && _widget_has_hint(ctx, wgt))
                    candidate = wgt->id;
            }
        }
    }
    if (abs(x - ctx->hover_x) < 3 && abs(y - ctx->hover_y) < 3 && candidate == ctx->tooltip_widget) return;
    const double now = _gui_now();
    ctx->tooltip_widget = candidate;
    ctx->hover_since = now;
    ctx->hover_x = x;
    ctx->hover_y = y;
    if (candidate >= 0 && now + delay + 0.05 > ctx->redraw_until) ctx->redraw_until = now + delay + 0.05;
}

/* The cursor for the pointer at rest: a widget's own over its handle (a
 * split pane's band, a grid's column edge), else the one asked for. */
static void pointer_cursor(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *over, float px, float py)
{
    int id = ctx->cursor_request_id;
    ALLEGRO_MOUSE_CURSOR *custom = ctx->cursor_request_custom;
    float ox = 0, oy = 0;
    const Q_GUI_WIDGET *wgt = over ? widget_under(over, px, py, &ox, &oy) : NULL;
    const Q_GUI_KIND_EVENTS *k = wgt ? _kind_events(wgt->kind) : NULL;
    if (k && k->cursor) {
        int own = k->cursor(wgt, ox, oy, px, py);
        if (own) {
            id = own;
            custom = NULL;
        }
    }
    _apply_cursor(ctx, id, custom);
}

// ---- pointer bookkeeping ----

static void end_capture(Q_GUI_CTX *ctx)
{
    if (ctx->captured < 0) return;
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->captured);
    if (wgt) {
        wgt->state &= ~Q_GUI_STATE_DRAGGING;
        const Q_GUI_KIND_EVENTS *k = _kind_events(wgt->kind);
        if (k && k->capture_end) k->capture_end(ctx, wgt);
    }
    ctx->captured = -1;
}

static void pointer_bookkeeping(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    const ALLEGRO_MOUSE_EVENT *m = &ev->mouse;
    switch (ev->type) {
    case ALLEGRO_EVENT_MOUSE_AXES: {
        ctx->mouse_x = m->x;
        ctx->mouse_y = m->y;
        if (ctx->mouse_down) {
            /* a drag: drawn every motion, no tooltip, the cursor kept */
            ctx->dirty = 1;
            ctx->tooltip_widget = -1;
            break;
        }
        float px, py;
        _map_pointer(ctx, (float)m->x, (float)m->y, 1, &px, &py);
        const Q_GUI_WINDOW *over = window_under(ctx, px, py);
        if (over) {
            ctx->dirty = 1;
            ctx->over_window = 1;
        } else if (m->dz || m->dw || ctx->over_window) {
            /* the background needs no frame, but leaving a window does */
            ctx->dirty = 1;
            ctx->over_window = 0;
        }
        hover_timer(ctx, over, m->x, m->y, px, py);
        pointer_cursor(ctx, over, px, py);
        break;
    }
    case ALLEGRO_EVENT_MOUSE_BUTTON_DOWN:
        ctx->tooltip_widget = -1;
        if (m->button == 1) {
            ctx->mouse_down_prev = ctx->mouse_down;
            ctx->mouse_down = 1;
        }
        if (m->button == 1 || m->button == 2) {
            ctx->mouse_x = m->x;
            ctx->mouse_y = m->y;
        }
        break;
    case ALLEGRO_EVENT_MOUSE_BUTTON_UP:
        if (m->button != 1) break;
        ctx->mouse_down_prev = ctx->mouse_down;
        ctx->mouse_down = 0;
        ctx->mouse_x = m->x;
        ctx->mouse_y = m->y;
        end_capture(ctx);
        break;
    default: break;
    }
}

/* A motion or press while a widget holds the capture goes to that widget:
 * 1 when it took it. */
static int captured_drag(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev, float px, float py)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->captured);
    if (!wgt) return 0;
    wgt->state |= Q_GUI_STATE_DRAGGING;
    Q_GUI_POINTER p = {px, py, 0, 0, ev};
    if (!_widget_window_origin(ctx, wgt, &p.ox, &p.oy)) return 0;
    const Q_GUI_KIND_EVENTS *k = _kind_events(wgt->kind);
    if (k && k->capture_drag) k->capture_drag(ctx, wgt, &p);
    return 1;
}

/* The open suggestion list, combo list and drop-down menu, in that order,
 * are offered a left press or a motion: 1 when one ended the routing. */
static int open_lists_mouse(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev, float px, float py)
{
    for (int i = 0; i < 3; i++) {
        const int id = i == 0 ? ctx->suggest_owner : i == 1 ? ctx->open_combobox : ctx->open_dropmenu;
        Q_GUI_WIDGET *wgt = id >= 0 ? q_gui_get_widget(ctx, id) : NULL;
        const Q_GUI_KIND_EVENTS *k = wgt ? _kind_events(wgt->kind) : NULL;
        if (!k || !k->list_mouse) continue;
        Q_GUI_POINTER p = {px, py, 0, 0, ev};
        widget_origin(ctx, wgt, &p.ox, &p.oy);
        if (k->list_mouse(ctx, wgt, &p)) return 1;
    }
    return 0;
}

// ---- windows and widgets ----

/* Every open window of the display forgets what the pointer was over. */
static void hover_reset(Q_GUI_CTX *ctx)
{
    list_foreach(ctx->windows, wn) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)wn->ptr;
        if (!window_open(win) || !_window_on_event_display(ctx, win)) continue;
        win->tb_hover = Q_GUI_TB_NONE;
        win->state &= ~(Q_GUI_WIN_VBAR_HOVER | Q_GUI_WIN_HBAR_HOVER);
        list_foreach(win->widgets, node) {
            Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
            if (!wgt) continue;
            wgt->state &= ~Q_GUI_STATE_HOVER;
            if (wgt->id != ctx->captured) wgt->zone_a.in = wgt->zone_b.in = 0;
            const Q_GUI_KIND_EVENTS *k = _kind_events(wgt->kind);
            if (k && k->unhover) k->unhover(wgt);
        }
    }
}

/* The open window of the display that is moving, resizing or dragging a
 * content thumb, topmost first; NULL when none. */
static Q_GUI_WINDOW *gesture_window(Q_GUI_CTX *ctx)
{
    const int busy = Q_GUI_WIN_MOVING | Q_GUI_WIN_RESIZING | Q_GUI_WIN_VTHUMB_DRAG | Q_GUI_WIN_HTHUMB_DRAG;
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (window_open(win) && _window_on_event_display(ctx, win) && (win->state & busy)) return win;
    }
    return NULL;
}

/* The widget the pointer event hit: its hover bit and scrollbar zones, and
 * what its kind does with the event. 1 when a left press goes on to the
 * window as if no widget had been hit. */
static int hit_widget(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev, float px, float py, float ox,
                      float oy, int left_press)
{
    const int id = wgt->id;
    wgt->state |= Q_GUI_STATE_HOVER;
    if (id != ctx->captured) {
        wgt->zone_a.in = zone_contains(&wgt->zone_a, px, py);
        wgt->zone_b.in = zone_contains(&wgt->zone_b, px, py);
    }
    const Q_GUI_KIND_EVENTS *k = _kind_events(wgt->kind);
    Q_GUI_POINTER p = {px, py, ox, oy, ev};
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES) {
        if (k && k->motion) k->motion(ctx, wgt, &p);
        return 0;
    }
    if (ev->type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) return 0;
    if (ev->mouse.button == 2) {
        /* no raise, no focus: the kind alone */
        if (k && k->right_press) k->right_press(ctx, wgt, &p);
        return 0;
    }
    if (!left_press) return 0;
    if (k && k->pre_press) {
        k->pre_press(ctx, wgt, &p);
        wgt = q_gui_get_widget(ctx, id);
        if (!wgt) return 0;
    }
    wgt->state |= Q_GUI_STATE_PRESSED;
    if (_widget_takes_focus(wgt)) {
        wgt->state |= Q_GUI_STATE_FOCUSED;
        ctx->focused = id;
    }
    if (k && k->press) return k->press(ctx, wgt, &p) ? 1 : 0;
    /* a label without a selection, a progress bar or an image: the press
     * is the window's */
    return wgt->kind == Q_GUI_KIND_LABEL || wgt->kind == Q_GUI_KIND_PROGRESSBAR || wgt->kind == Q_GUI_KIND_IMAGE;
}

/* The window that takes a pointer event, in turn: its content scrollbars,
 * its grip, its title bar, the widget hit, moving it by the body. */
static void window_mouse(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, const ALLEGRO_EVENT *ev, float px, float py,
                         int left_press)
{
    const int id = win->id;
    const int left_release = ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ev->mouse.button == 1;
    if ((win->flags & Q_GUI_WINDOW_SCROLL) && !(win->state & Q_GUI_WIN_MINIMISED) &&
        _gesture_content_bars(ctx, win, px, py, left_press))
        return; /* a thumb drag began */
    if (left_press && _gesture_grip(ctx, win, px, py)) return;
    const int busy = win->state & (Q_GUI_WIN_MOVING | Q_GUI_WIN_RESIZING | Q_GUI_WIN_VTHUMB_DRAG | Q_GUI_WIN_HTHUMB_DRAG);
    if (_on_title_bar(win, px, py)) {
        if (!busy) _gesture_title_bar(ctx, win, px, py, left_press, left_release);
        return; /* widgets lie under the title bar, and a titled window moves by it */
    }
    float ox = 0, oy = 0;
    int to_window = left_press;
    Q_GUI_WIDGET *wgt = widget_under(win, px, py, &ox, &oy);
    if (wgt) to_window = hit_widget(ctx, wgt, ev, px, py, ox, oy, left_press) && left_press;
    if (!to_window) return;
    win = _find_window(ctx, id);
    if (win && (win->flags & Q_GUI_WINDOW_NO_TITLEBAR) && !(win->state & Q_GUI_WIN_MINIMISED))
        _gesture_start_move(ctx, win, px, py);
}

/* A motion with the left button held reaches every pressed widget of the
 * display's open windows, wherever the pointer is. */
static void drag_pressed(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev, float px, float py)
{
    int ids[MAX_DRAGGED];
    int n = 0;
    list_foreach(ctx->windows, wn) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)wn->ptr;
        if (!window_open(win) || !_window_on_event_display(ctx, win)) continue;
        list_foreach(win->widgets, node) {
            const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
            if (wgt && (wgt->state & Q_GUI_STATE_PRESSED) && n < MAX_DRAGGED) ids[n++] = wgt->id;
        }
    }
    for (int i = 0; i < n; i++) {
        Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ids[i]);
        const Q_GUI_KIND_EVENTS *k = wgt ? _kind_events(wgt->kind) : NULL;
        if (!k || !k->drag || !(wgt->state & Q_GUI_STATE_PRESSED)) continue;
        Q_GUI_POINTER p = {px, py, 0, 0, ev};
        widget_origin(ctx, wgt, &p.ox, &p.oy);
        k->drag(ctx, wgt, &p);
    }
}

// ---- release ----

/* The first pressed widget of the display's windows, open or not. */
static Q_GUI_WIDGET *first_pressed(Q_GUI_CTX *ctx)
{
    list_foreach(ctx->windows, wn) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)wn->ptr;
        if (!win || !_window_on_event_display(ctx, win)) continue;
        list_foreach(win->widgets, node) {
            Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
            if (wgt && (wgt->state & Q_GUI_STATE_PRESSED)) return wgt;
        }
    }
    return NULL;
}

/* The release of the left button: the window that took it ends its
 * gesture, title-bar buttons come up, every pressed widget is released,
 * then the callbacks the releases asked for run (one per kind). */
static void release(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev, float px, float py, Q_GUI_WINDOW *took)
{
    if (took) _gesture_end(ctx, took);
    list_foreach(ctx->windows, wn) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)wn->ptr;
        if (win && _window_on_event_display(ctx, win)) win->tb_pressed = Q_GUI_TB_NONE;
    }
    int waiting[Q_GUI_KIND_COUNT + 1];
    for (int &w : waiting) w = -1;
    /* each pass takes the first widget still pressed, so a hook that moves
     * windows about never makes the walk skip one */
    for (Q_GUI_WIDGET *wgt = first_pressed(ctx); wgt; wgt = first_pressed(ctx)) {
        wgt->state &= ~Q_GUI_STATE_PRESSED;
        const Q_GUI_KIND_EVENTS *k = _kind_events(wgt->kind);
        if (!k || !k->release) continue;
        Q_GUI_POINTER p = {px, py, 0, 0, ev};
        widget_origin(ctx, wgt, &p.ox, &p.oy);
        const int kind = wgt->kind, id = wgt->id, taken = waiting[kind] >= 0;
        if (k->release(ctx, wgt, &p, taken) && !taken) waiting[kind] = id;
    }
    /* in kind order: the clicked button, the toggled checkbox, the link */
    for (int kind = 1; kind <= Q_GUI_KIND_COUNT; kind++) {
        const Q_GUI_KIND_EVENTS *k = _kind_events(kind);
        if (waiting[kind] >= 0 && k && k->after_release) k->after_release(ctx, waiting[kind]);
    }
    _qgui_publish_primary_selection(ctx);
}

// ---- wheel ----

/* A wheel notch, offered in turn to an open list, the widgets under the
 * pointer, the window's wheel scrollbar, the window's content and the
 * display: 1 when one took it. */
static int route_wheel(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev, float px, float py)
{
    const int dz = ev->mouse.dz, dw = ev->mouse.dw;
    if (dz) {
        for (int i = 0; i < 2; i++) {
            const int id = i == 0 ? ctx->open_combobox : ctx->open_dropmenu;
            Q_GUI_WIDGET *wgt = id >= 0 ? q_gui_get_widget(ctx, id) : NULL;
            const Q_GUI_KIND_EVENTS *k = wgt ? _kind_events(wgt->kind) : NULL;
            if (k && k->list_wheel && k->list_wheel(ctx, wgt, dz)) return 1;
        }
    }
    Q_GUI_WINDOW *win = NULL;
    for (LIST_NODE *node = ctx->windows->end; node && !win; node = node->prev) {
        Q_GUI_WINDOW *w = (Q_GUI_WINDOW *)node->ptr;
        if (window_open(w) && _window_on_event_display(ctx, w) && !(w->state & Q_GUI_WIN_MINIMISED) &&
            _window_contains(w, px, py))
            win = w;
    }
    if (win) {
        const int id = win->id;
        float ox, oy;
        content_origin(win, &ox, &oy);
        if (!_on_title_bar(win, px, py)) {
            list_foreach(win->widgets, node) {
                Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
                if (!wgt || !wgt->visible || !wgt->enabled || !widget_hit(wgt, ox, oy, px, py)) continue;
                const Q_GUI_KIND_EVENTS *k = _kind_events(wgt->kind);
                Q_GUI_POINTER p = {px, py, ox, oy, ev};
                if (k && k->wheel && k->wheel(ctx, wgt, &p, dz, dw)) return 1;
            }
        }
        win = _find_window(ctx, id);
        if (!win || !dz) return 0;
        Q_GUI_WIDGET *bar = win->wheel_scrollbar >= 0 ? q_gui_get_widget(ctx, win->wheel_scrollbar) : NULL;
        if (bar && bar->kind == Q_GUI_KIND_SCROLLBAR && bar->visible && bar->enabled) {
            const Q_GUI_KIND_EVENTS *k = _kind_events(bar->kind);
            Q_GUI_POINTER p = {px, py, ox, oy, ev};
            if (k && k->wheel && k->wheel(ctx, bar, &p, dz, 0)) return 1;
            win = _find_window(ctx, id);
            if (!win) return 0;
        }
        if (win->flags & Q_GUI_WINDOW_SCROLL) {
            win->scroll_y -= (float)dz * ctx->style.scroll_step; /* clamped when drawn */
            return 1;
        }
    }
    if (!dz || ctx->event_display) return 0;
    Q_GUI_GLOBAL_BARS bars;
    _global_bars(ctx, &bars);
    if (bars.view_w > 0 && bars.view_h > 0 &&
        (ctx->extent_w > bars.view_w + 0.5f || ctx->extent_h > bars.view_h + 0.5f)) {
        ctx->scroll_y -= (float)dz * ctx->style.global_scroll_step;
        return 1;
    }
    return 0;
}

/* The pointer events of the display's windows: the window that takes the
 * event (a window in a gesture, else the one under the pointer), then the
 * drag of pressed widgets, the release and the wheel. */
static int route_mouse(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev, float px, float py, int left_press)
{
    const int held_motion = ev->type == ALLEGRO_EVENT_MOUSE_AXES && ctx->mouse_down;
    const int left_release = ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ev->mouse.button == 1;
    int rc = 0;
    hover_reset(ctx);
    Q_GUI_WINDOW *win = gesture_window(ctx);
    if (!win) win = window_under(ctx, px, py);
    if (win) {
        rc = 1;
        const int id = win->id;
        if (left_press) {
            q_gui_raise_window(ctx, id);
            win = _find_window(ctx, id); /* logs when the window list went missing */
            if (!win) return 1;
            drop_focus(ctx); /* the widget pressed may take it again */
        }
        window_mouse(ctx, win, ev, px, py, left_press);
        win = _find_window(ctx, id);
        if (held_motion && win) _gesture_follow(ctx, win, px, py);
    } else if (left_press) {
        drop_focus(ctx);
    }
    if (held_motion) drag_pressed(ctx, ev, px, py);
    if (left_release) release(ctx, ev, px, py, win);
    if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && (ev->mouse.dz || ev->mouse.dw) && route_wheel(ctx, ev, px, py))
        rc = 1;
    return rc;
}

// ---- keyboard ----

/* The first button of the display's open windows, topmost window first,
 * whose key binding answers want (1 unscoped, 2 scoped to the focus). */
static Q_GUI_WIDGET *find_binding(Q_GUI_CTX *ctx, int keycode, int mods, int want)
{
    for (LIST_NODE *wn = ctx->windows->end; wn; wn = wn->prev) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)wn->ptr;
        if (!window_open(win) || !_window_on_event_display(ctx, win)) continue;
        list_foreach(win->widgets, node) {
            Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
            if (!wgt || wgt->kind != Q_GUI_KIND_BUTTON || !wgt->visible || !wgt->enabled) continue;
            const Q_GUI_KIND_EVENTS *k = _kind_events(wgt->kind);
            if (k && k->binding && k->binding(wgt, keycode, mods, ctx->focused) == want) return wgt;
        }
    }
    return NULL;
}

static int fire_binding(Q_GUI_CTX *ctx, Q_GUI_WIDGET *button)
{
    const Q_GUI_KIND_EVENTS *k = _kind_events(button->kind);
    if (k && k->activate) k->activate(ctx, button);
    return 1;
}

/* Keys a focused button keeps for itself: Enter, Space, the arrows. */
static int button_key(int keycode)
{
    return keycode == ALLEGRO_KEY_ENTER || keycode == ALLEGRO_KEY_SPACE || keycode == ALLEGRO_KEY_PAD_ENTER ||
           (keycode >= ALLEGRO_KEY_LEFT && keycode <= ALLEGRO_KEY_DOWN);
}

static int key_down(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    const int key = ev->keyboard.keycode;
    const int mods = (int)ev->keyboard.modifiers;
    if (mods & ALLEGRO_KEYMOD_CTRL) {
        if (key == ALLEGRO_KEY_C) {
            for (int id : {ctx->label_sel_owner, ctx->syntax_sel_owner}) {
                Q_GUI_WIDGET *wgt = id >= 0 ? q_gui_get_widget(ctx, id) : NULL;
                const Q_GUI_KIND_EVENTS *k = wgt ? _kind_events(wgt->kind) : NULL;
                if (k && k->copy && k->copy(ctx, wgt)) return 1;
            }
        } else if (key == ALLEGRO_KEY_A && ctx->syntax_sel_owner >= 0) {
            Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->syntax_sel_owner);
            const Q_GUI_KIND_EVENTS *k = wgt ? _kind_events(wgt->kind) : NULL;
            if (k && k->select_all && k->select_all(ctx, wgt)) return 1;
        }
    }
    const int masked = mods & BINDING_MODS;
    Q_GUI_WIDGET *button = find_binding(ctx, key, masked, 2);
    if (button) return fire_binding(ctx, button);
    Q_GUI_WIDGET *focus = ctx->focused >= 0 ? q_gui_get_widget(ctx, ctx->focused) : NULL;
    if (focus && (focus->state & Q_GUI_STATE_FOCUSED)) {
        const Q_GUI_KIND_EVENTS *k = _kind_events(focus->kind);
        if (k && k->key_passes) {
            if (!k->key_passes(focus, key)) return 0;
        } else if (_widget_takes_focus(focus) || (focus->kind == Q_GUI_KIND_BUTTON && button_key(key))) {
            return 0; /* the focused widget's own key */
        }
    }
    button = find_binding(ctx, key, masked, 1);
    return button ? fire_binding(ctx, button) : 0;
}

/* Tab: the focus goes to the next (back: previous) widget that takes it, or
 * a button, of the focused widget's window, else of the topmost open window
 * of the display that is not rolled up; around at the ends. */
static void tab_focus(Q_GUI_CTX *ctx, int back)
{
    Q_GUI_WIDGET *focus = ctx->focused >= 0 ? q_gui_get_widget(ctx, ctx->focused) : NULL;
    const Q_GUI_WINDOW *win = focus ? _widget_window_origin(ctx, focus, NULL, NULL) : NULL;
    for (LIST_NODE *node = ctx->windows->end; node && !win; node = node->prev) {
        const Q_GUI_WINDOW *w = (const Q_GUI_WINDOW *)node->ptr;
        if (window_open(w) && _window_on_event_display(ctx, w) && !(w->state & Q_GUI_WIN_MINIMISED)) win = w;
    }
    if (!win) return;
    int stops[MAX_TAB_STOPS];
    int n = 0, at = -1;
    list_foreach(win->widgets, node) {
        const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
        if (!wgt || !wgt->visible || !wgt->enabled) continue;
        if (!_widget_takes_focus(wgt) && wgt->kind != Q_GUI_KIND_BUTTON) continue;
        if (n == MAX_TAB_STOPS) break;
        if (wgt->id == ctx->focused) at = n;
        stops[n++] = wgt->id;
    }
    if (n == 0) return;
    int next;
    if (at < 0)
        next = back ? n - 1 : 0;
    else if (back)
        next = at == 0 ? n - 1 : at - 1;
    else
        next = at == n - 1 ? 0 : at + 1;
    q_gui_set_focus(ctx, stops[next]);
}

static int key_char(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    const int key = ev->keyboard.keycode;
    const int mods = (int)ev->keyboard.modifiers;
    for (int i = 0; i < 2; i++) {
        const int id = i == 0 ? ctx->open_combobox : ctx->open_dropmenu;
        Q_GUI_WIDGET *wgt = id >= 0 ? q_gui_get_widget(ctx, id) : NULL;
        const Q_GUI_KIND_EVENTS *k = wgt ? _kind_events(wgt->kind) : NULL;
        if (k && k->list_key && k->list_key(ctx, wgt, ev)) return 1;
    }
    Q_GUI_WIDGET *focus = ctx->focused >= 0 ? q_gui_get_widget(ctx, ctx->focused) : NULL;
    if (key == ALLEGRO_KEY_TAB) {
        /* a text area keeps Tab while its suggestions show, and Ctrl+Tab */
        const int area = focus && focus->kind == Q_GUI_KIND_TEXTAREA;
        const int to_area = area && ((!(mods & ALLEGRO_KEYMOD_CTRL) && ctx->suggest_owner == focus->id) ||
                                     ((mods & ALLEGRO_KEYMOD_CTRL) && (focus->state & Q_GUI_STATE_FOCUSED)));
        if (!to_area) {
            tab_focus(ctx, mods & ALLEGRO_KEYMOD_SHIFT);
            return 1;
        }
    }
    if (!focus) return 0;
    const Q_GUI_KIND_EVENTS *k = _kind_events(focus->kind);
    if (!k || !k->key) return 0;
    const int focused = focus->state & Q_GUI_STATE_FOCUSED, live = focus->visible && focus->enabled && focused;
    int ready;
    if (focus->kind == Q_GUI_KIND_TEXTAREA)
        ready = focused;
    else if (focus->kind == Q_GUI_KIND_HEXVIEW)
        ready = live && _widget_takes_focus(focus); /* editable */
    else
        ready = live && focus->data;
    return ready && k->key(ctx, focus, ev) ? 1 : 0;
}

// ---- entry point ----

/* The routing after the display, the modifiers and the dirty flag. */
static int route(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev)
{
    const int type = ev->type;
    if (ctx->event_display && native_display_event(type)) {
        Q_GUI_WINDOW *win = native_owner(ctx, ctx->event_display);
        if (win) native_event(ctx, win, ev);
        ctx->event_display = NULL;
        return 1;
    }
    if (type == ALLEGRO_EVENT_DISPLAY_SWITCH_OUT) {
        switch_out(ctx);
        ctx->event_display = NULL;
        return 0;
    }

    const int mouse = type == ALLEGRO_EVENT_MOUSE_AXES || type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN ||
                      type == ALLEGRO_EVENT_MOUSE_BUTTON_UP;
    const int button = mouse && type != ALLEGRO_EVENT_MOUSE_AXES ? ev->mouse.button : 0;
    /* a press of the left button while it is held already is not a new one */
    const int left_press = type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && button == 1 && !ctx->mouse_down;
    pointer_bookkeeping(ctx, ev);

    /* the pointer where windows are placed; gx, gy without the display's
     * scroll, for the display-wide scrollbars */
    float gx = 0, gy = 0, px = 0, py = 0;
    if (mouse) {
        _map_pointer(ctx, (float)ev->mouse.x, (float)ev->mouse.y, 0, &gx, &gy);
        _map_pointer(ctx, (float)ev->mouse.x, (float)ev->mouse.y, 1, &px, &py);
    }
    if ((type == ALLEGRO_EVENT_MOUSE_AXES || type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) && ctx->mouse_down &&
        ctx->captured >= 0 && captured_drag(ctx, ev, px, py))
        return 1;

    if (type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && button == 3 && ctx->focused >= 0) {
        /* the middle button pastes the primary selection; routing goes on */
        Q_GUI_WIDGET *focus = q_gui_get_widget(ctx, ctx->focused);
        const Q_GUI_KIND_EVENTS *k = focus ? _kind_events(focus->kind) : NULL;
        if (k && k->paste_primary) k->paste_primary(ctx, focus);
    }
    const int right_press = type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && button == 2;
    if (!right_press) {
        if (_gesture_global_bars(ctx, ev, gx, gy, left_press)) return 1;
        if ((left_press || type == ALLEGRO_EVENT_MOUSE_AXES) && open_lists_mouse(ctx, ev, px, py)) return 1;
    }
    if (mouse) return route_mouse(ctx, ev, px, py, left_press);
    if (type == ALLEGRO_EVENT_KEY_CHAR) return key_char(ctx, ev);
    if (type == ALLEGRO_EVENT_KEY_DOWN) return key_down(ctx, ev);
    return 0; /* key releases, touches, warps, the main display's own events */
}

int q_gui_process_event(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *event)
{
    q_check(ctx, return 0);
    q_check(event, return 0);
    q_check(ctx->windows, return 0);
    ctx->double_clicked = -1;

    ctx->event_display = NULL;
    ALLEGRO_DISPLAY *display = display_of(event);
    if (display && display != ctx->display && native_owner(ctx, display)) ctx->event_display = display;
    if (display) ctx->input_display = display;

    keep_modifiers(ctx, event);
    if (redraws(event->type)) ctx->dirty = 1;

    int rc = route(ctx, event);
    if (event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && event->mouse.button == 1 &&
        _track_double_click(ctx, event->mouse.x, event->mouse.y)) {
        Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->double_clicked);
        const Q_GUI_KIND_EVENTS *k = wgt ? _kind_events(wgt->kind) : NULL;
        if (k && k->double_click) k->double_click(ctx, wgt);
    }
    return rc;
}

// ---- queries ----

int q_gui_wants_mouse(Q_GUI_CTX *ctx)
{
    q_check(ctx, return 0);
    float px = (float)ctx->mouse_x, py = (float)ctx->mouse_y;
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0 && ctx->virtual_scale > 0) {
        px = (px - ctx->virtual_off_x) / ctx->virtual_scale;
        py = (py - ctx->virtual_off_y) / ctx->virtual_scale;
    }
    /* windows are drawn shifted by the display-wide scroll */
    px += ctx->scroll_x;
    py += ctx->scroll_y;
    list_foreach(ctx->windows, node) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)node->ptr;
        if (window_open(win) && !win->native_display && _window_contains(win, px, py)) return 1;
    }
    return 0;
}

int q_gui_get_keymod(Q_GUI_CTX *ctx)
{
    if (!ctx) return 0;
    const int m = ctx->modifiers;
    int out = 0;
    if (m & (MOD_LCTRL | MOD_RCTRL)) out |= ALLEGRO_KEYMOD_CTRL;
    if (m & (MOD_LSHIFT | MOD_RSHIFT)) out |= ALLEGRO_KEYMOD_SHIFT;
    if (m & MOD_ALT) out |= ALLEGRO_KEYMOD_ALT;
    if (m & MOD_ALTGR) out |= ALLEGRO_KEYMOD_ALTGR;
    return out;
}
