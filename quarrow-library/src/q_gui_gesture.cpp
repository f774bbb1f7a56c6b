/* q_gui_gesture: what a window does with the mouse itself, once event
 * processing (q_gui_event.cpp) has chosen the window that takes an event:
 * hover and presses on its content scrollbars, its resize grip, its title
 * bar with the minimise, maximise and close buttons, moving it by the title
 * bar or by the body, resizing it, and the end of these at the release of
 * the left button or a switch-out. A frameless detached window moves and
 * resizes its native display on the desktop instead of its own rectangle.
 * Also the main display's display-wide scrollbars, and the one rule by which
 * every scrollbar of the toolkit maps the pointer to a scroll position.
 *
 * A window is idle, moving (state 0x4), resizing (0x8) or dragging one
 * content thumb (0x10, 0x20); each gesture begins with a left press and
 * ends at the next release of the left button or a switch-out.
 *
 * Sections: thumb mapping, display-wide scrollbars, content scrollbars and
 * grip, title bar and moving, following the pointer, ending gestures.
 *
 * UI thread only, inside q_gui_process_event; allocates nothing and never
 * calls a widget's callbacks (the title-bar buttons call their window's). */
#include <climits>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

static bool (*cursor_position_call)(int *x, int *y) = NULL;

void _q_gui_set_cursor_position_call(bool (*call)(int *x, int *y))
{
    cursor_position_call = call;
}

/* The pointer's place on the desktop; false when it cannot be read. */
static bool desktop_pointer(int *x, int *y)
{
    return (cursor_position_call ? cursor_position_call : al_get_mouse_cursor_position)(x, y);
}

static int frameless_native(const Q_GUI_WINDOW *win)
{
    return win->native_display && (win->detach_flags & Q_GUI_DETACH_FRAMELESS);
}

// ---- thumb mapping ----

float _thumb_map(float p, float L, float V, float S, float m, int *valid)
{
    if (valid) *valid = 0;
    if (!(S - V > 0)) return 0;
    float T = fmaxf(m, L * fminf(1.0f, V / S));
    if (!(L - T > 0)) return 0;
    float f = (p - T / 2) / (L - T);
    f = fminf(fmaxf(f, 0.0f), 1.0f);
    if (valid) *valid = 1;
    return f * (S - V);
}

int _thumb_map_rows(float p, float L, int visible, int rows, float m)
{
    float pos = _thumb_map(p, L, (float)visible, (float)rows, m, NULL);
    int first = (int)(pos + 0.5f);
    int last = rows - visible;
    if (first > last) first = last;
    return first > 0 ? first : 0;
}

// ---- display-wide scrollbars ----

void _global_bars(Q_GUI_CTX *ctx, Q_GUI_GLOBAL_BARS *out)
{
    memset(out, 0, sizeof *out);
    float ew = 0, eh = 0;
    list_foreach(ctx->windows, node) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)node->ptr;
        if (!win || !(win->state & Q_GUI_WIN_OPEN) || win->native_display) continue;
        ew = fmaxf(ew, win->x + win->w); /* a rolled-up window counts at its full height */
        eh = fmaxf(eh, win->y + win->h);
    }
    ctx->extent_w = ew;
    ctx->extent_h = eh;
    if (ctx->virtual_w > 0 && ctx->virtual_h > 0) {
        out->view_w = ctx->virtual_w;
        out->view_h = ctx->virtual_h;
    } else {
        out->view_w = ctx->display_w;
        out->view_h = ctx->display_h;
    }
    const float vw = out->view_w, vh = out->view_h, g = ctx->style.global_scrollbar_size;
    if (!(vw > 0) || !(vh > 0)) return;
    out->vbar = eh > vh + 0.5f || (ew > vw + 0.5f && eh > vh - g + 0.5f);
    out->hbar = ew > vw + 0.5f || (out->vbar && ew > vw - g + 0.5f);
    out->vlen = vh - (out->hbar ? g : 0);
    out->hlen = vw - (out->vbar ? g : 0);
}

int _gesture_global_bars(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev, float px, float py, int left_press)
{
    if (ctx->event_display) return 0; /* they belong to the main display */
    if (ctx->vbar_drag || ctx->hbar_drag) {
        const int mouse_move = ev->type == ALLEGRO_EVENT_MOUSE_AXES || ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
        if (mouse_move && ctx->mouse_down) {
            Q_GUI_GLOBAL_BARS bars;
            _global_bars(ctx, &bars);
            const float m = ctx->style.global_scrollbar_thumb_min;
            int ok = 0;
            if (ctx->vbar_drag) {
                float pos = _thumb_map(py, bars.vlen, bars.vlen, ctx->extent_h, m, &ok);
                if (ok) ctx->scroll_y = pos;
            } else {
                float pos = _thumb_map(px, bars.hlen, bars.hlen, ctx->extent_w, m, &ok);
                if (ok) ctx->scroll_x = pos;
            }
        } else if (ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && ev->mouse.button == 1) {
            ctx->vbar_drag = ctx->hbar_drag = 0;
        }
        /* anything else, keys included, is swallowed while a thumb is held */
        return 1;
    }
    if (!left_press) return 0;
    Q_GUI_GLOBAL_BARS bars;
    _global_bars(ctx, &bars);
    if (!(bars.view_w > 0) || !(bars.view_h > 0) || !ctx->windows || !ctx->windows->item_count) return 0;
    const float g = ctx->style.global_scrollbar_size;
    /* the scroll moves with the first motion, not at the press */
    if (bars.vbar && px >= bars.view_w - g && px <= bars.view_w && py >= 0 && py <= bars.vlen) {
        ctx->vbar_drag = 1;
        return 1;
    }
    if (bars.hbar && py >= bars.view_h - g && py <= bars.view_h && px >= 0 && px <= bars.hlen) {
        ctx->hbar_drag = 1;
        return 1;
    }
    return 0;
}

// ---- content scrollbars and grip ----

void _window_bars(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, Q_GUI_WINDOW_BARS *out)
{
    memset(out, 0, sizeof *out);
    if (!(win->flags & Q_GUI_WINDOW_SCROLL) || (win->state & Q_GUI_WIN_MINIMISED)) return;
    _window_content_extent(win, ctx->default_font);
    const float t = ctx->style.scrollbar_size, tb = _window_titlebar_h(win), VH = win->h - tb, W = win->w;
    const float cw = win->content_w, ch = win->content_h;
    out->vbar = ch > VH || (cw > W && ch > VH - t);
    out->hbar = !(win->flags & Q_GUI_WINDOW_VSCROLL_ONLY) && (cw > W || (ch > VH && cw > W - t));
    const int grip = win->flags & Q_GUI_WINDOW_RESIZE_GRIP;
    out->view_h = VH - (out->hbar ? t : 0);
    out->view_w = W - (out->vbar ? t : 0);
    out->vx = win->x + W - t;
    out->vy = win->y + tb;
    out->vlen = out->view_h - (grip && !out->hbar ? t : 0);
    out->hx = win->x;
    out->hy = win->y + win->h - t;
    out->hlen = out->view_w - (grip && !out->vbar ? t : 0);
}

int _gesture_content_bars(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py, int left_press)
{
    Q_GUI_WINDOW_BARS b;
    _window_bars(ctx, win, &b);
    const float t = ctx->style.scrollbar_size;
    const int on_v = b.vbar && px >= b.vx && px <= b.vx + t && py >= b.vy && py <= b.vy + b.vlen;
    const int on_h = !on_v && b.hbar && px >= b.hx && px <= b.hx + b.hlen && py >= b.hy && py <= b.hy + t;
    if (on_v) win->state |= Q_GUI_WIN_VBAR_HOVER;
    if (on_h) win->state |= Q_GUI_WIN_HBAR_HOVER;
    if (!left_press || (!on_v && !on_h)) return 0;
    const float m = ctx->style.scrollbar_thumb_min;
    if (on_v) {
        win->state |= Q_GUI_WIN_VTHUMB_DRAG;
        win->scroll_y = _thumb_map(py - b.vy, b.vlen, b.view_h, win->content_h, m, NULL);
    } else {
        win->state |= Q_GUI_WIN_HTHUMB_DRAG;
        win->scroll_x = _thumb_map(px - b.hx, b.hlen, b.view_w, win->content_w, m, NULL);
    }
    return 1;
}

int _gesture_grip(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py)
{
    if (!(win->flags & Q_GUI_WINDOW_RESIZE_GRIP) || (win->state & (Q_GUI_WIN_MINIMISED | Q_GUI_WIN_MAXIMISED)))
        return 0;
    float side = ctx->style.grip_size + 2;
    if (win->flags & Q_GUI_WINDOW_SCROLL) {
        /* overflowing content: the corner square where the two bars meet */
        _window_content_extent(win, ctx->default_font);
        if (win->content_h > win->h - _window_titlebar_h(win) || win->content_w > win->w)
            side = ctx->style.scrollbar_size;
    }
    const float R = win->x + win->w, B = win->y + win->h;
    if (px < R - side || px > R || py < B - side || py > B) return 0;
    win->state |= Q_GUI_WIN_RESIZING;
    win->drag_dx = win->w - (px - win->x);
    win->drag_dy = win->h - (py - win->y);
    return 1;
}

// ---- title bar and moving ----

int _on_title_bar(const Q_GUI_WINDOW *win, float px, float py)
{
    const float tb = _window_titlebar_h(win);
    return tb > 0 && px >= win->x && px <= win->x + win->w && py >= win->y && py <= win->y + tb;
}

/* The title-bar button of that type contains the point (edges inside). */
static int on_tb_button(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win, int type, float px, float py)
{
    float bx, by, bw, bh;
    if (!_tb_button_rect(win, &ctx->style, type, &bx, &by, &bw, &bh)) return 0;
    return px >= bx && px <= bx + bw && py >= by && py <= by + bh;
}

/* A title-bar button's action: its callback, else the default. */
static void tb_action(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, int type)
{
    const int id = win->id;
    const int frameless = frameless_native(win);
    switch (type) {
    case Q_GUI_TB_MINIMIZE:
        if (win->on_minimize)
            win->on_minimize(id, win->minimize_data);
        else
            q_gui_minimize_window(ctx, id);
        break;
    case Q_GUI_TB_MAXIMIZE:
        if (win->on_maximize)
            win->on_maximize(id, win->maximize_data);
        else
            q_gui_maximize_window(ctx, id);
        break;
    case Q_GUI_TB_CLOSE: {
        if (win->on_close)
            win->on_close(id, win->close_data);
        else
            q_gui_close_window(ctx, id);
        /* a frameless native window closed from its own title bar gives its
         * display up at the next detached pass */
        Q_GUI_WINDOW *after = _find_window(ctx, id);
        if (after && frameless && !(after->state & Q_GUI_WIN_OPEN)) after->native_hidden = 1;
        break;
    }
    default: break;
    }
    ctx->dirty = 1;
}

void _gesture_title_bar(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py, int left_press, int left_release)
{
    win->tb_hover = Q_GUI_TB_NONE;
    for (int type : {Q_GUI_TB_CLOSE, Q_GUI_TB_MAXIMIZE, Q_GUI_TB_MINIMIZE}) {
        if (on_tb_button(ctx, win, type, px, py)) {
            win->tb_hover = type;
            break;
        }
    }
    if (left_press) {
        if (win->tb_hover != Q_GUI_TB_NONE)
            win->tb_pressed = win->tb_hover; /* acts at the release, if still over it */
        else
            _gesture_start_move(ctx, win, px, py);
        return;
    }
    if (left_release && win->tb_pressed != Q_GUI_TB_NONE) {
        const int pressed = win->tb_pressed;
        win->tb_pressed = Q_GUI_TB_NONE;
        if (on_tb_button(ctx, win, pressed, px, py)) tb_action(ctx, win, pressed);
    }
}

void _native_drag_begin(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win)
{
    if (!frameless_native(win)) return;
    win->native_dragging = 0;
    int mx = 0, my = 0;
    if (!desktop_pointer(&mx, &my)) return;
    /* where the display really is: Allegro's own read-back says 0, 0 until
     * it learns better, which would make the first drag jump */
    int wx = 0, wy = 0;
    _native_window_position(ctx, win, &wx, &wy);
    win->drag_mouse_x = mx;
    win->drag_mouse_y = my;
    win->drag_win_x = wx;
    win->drag_win_y = wy;
    win->native_pos_x = wx;
    win->native_pos_y = wy;
    win->native_dragging = 1;
}

void _gesture_start_move(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py)
{
    if ((win->flags & Q_GUI_WINDOW_NO_MOVE) || (win->state & (Q_GUI_WIN_MAXIMISED | Q_GUI_WIN_MOVING))) return;
    win->state |= Q_GUI_WIN_MOVING;
    win->drag_dx = px - win->x;
    win->drag_dy = py - win->y;
    _native_drag_begin(ctx, win);
}

// ---- following the pointer ----

/* A frameless detached window's native display follows the pointer on the
 * desktop; the window's own rectangle stays where it is in its display. */
static void follow_native(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py)
{
    int tx = 0, ty = 0, cx = 0, cy = 0;
    if (win->native_dragging && desktop_pointer(&cx, &cy)) {
        tx = win->drag_win_x + (cx - win->drag_mouse_x);
        ty = win->drag_win_y + (cy - win->drag_mouse_y);
    } else {
        /* no desktop pointer: by the pointer's offset inside the display */
        const int dx = (int)(px - win->drag_dx), dy = (int)(py - win->drag_dy);
        if (dx == 0 && dy == 0) return;
        int nx = win->native_pos_x, ny = win->native_pos_y;
        if (nx == INT_MIN || ny == INT_MIN) _native_window_position(ctx, win, &nx, &ny);
        tx = nx + dx;
        ty = ny + dy;
    }
    if (tx == win->native_pos_x && ty == win->native_pos_y) return;
    _native_set_position(ctx, win, tx, ty);
    win->native_pos_x = tx;
    win->native_pos_y = ty;
}

void _gesture_follow(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py)
{
    if (win->state & Q_GUI_WIN_MOVING) {
        if (frameless_native(win)) {
            follow_native(ctx, win, px, py);
        } else {
            win->x = px - win->drag_dx; /* not kept inside the display */
            win->y = py - win->drag_dy;
        }
    }
    if (win->state & Q_GUI_WIN_RESIZING) {
        const float w = fmaxf(px - win->x + win->drag_dx, win->min_w);
        const float h = fmaxf(py - win->y + win->drag_dy, win->min_h);
        if (frameless_native(win)) {
            const int rw = _round_px(w), rh = _round_px(h);
            if (rw != _round_px(win->w) || rh != _round_px(win->h)) {
                al_resize_display(win->native_display, rw, rh);
                win->native_w = (float)rw;
                win->native_h = (float)rh;
            }
            win->w = (float)rw;
            win->h = (float)rh;
        } else {
            win->w = w;
            win->h = h;
        }
    }
    if (win->state & (Q_GUI_WIN_VTHUMB_DRAG | Q_GUI_WIN_HTHUMB_DRAG)) {
        Q_GUI_WINDOW_BARS b;
        _window_bars(ctx, win, &b); /* from the content as it is now */
        const float m = ctx->style.scrollbar_thumb_min;
        if ((win->state & Q_GUI_WIN_VTHUMB_DRAG) && b.vbar)
            win->scroll_y = _thumb_map(py - b.vy, b.vlen, b.view_h, win->content_h, m, NULL);
        if ((win->state & Q_GUI_WIN_HTHUMB_DRAG) && b.hbar)
            win->scroll_x = _thumb_map(px - b.hx, b.hlen, b.view_w, win->content_w, m, NULL);
    }
}

// ---- ending gestures ----

void _gesture_end(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win)
{
    const int placed = win->state & (Q_GUI_WIN_MOVING | Q_GUI_WIN_RESIZING);
    if (win->state & Q_GUI_WIN_MOVING) {
        win->state &= ~Q_GUI_WIN_MOVING;
        if (frameless_native(win)) {
            win->native_dragging = 0;
            _native_window_position(ctx, win, &win->native_pos_x, &win->native_pos_y);
        }
    }
    win->state &= ~Q_GUI_WIN_RESIZING;
    if (placed && ctx->resize_mode == Q_GUI_RESIZE_ADAPTIVE) _window_store_normalized(ctx, win);
    win->state &= ~(Q_GUI_WIN_VTHUMB_DRAG | Q_GUI_WIN_HTHUMB_DRAG);
}

void _gesture_cancel(Q_GUI_WINDOW *win)
{
    win->state &= ~(Q_GUI_WIN_MOVING | Q_GUI_WIN_RESIZING | Q_GUI_WIN_VTHUMB_DRAG | Q_GUI_WIN_HTHUMB_DRAG |
                    Q_GUI_WIN_VBAR_HOVER | Q_GUI_WIN_HBAR_HOVER);
    win->tb_hover = win->tb_pressed = Q_GUI_TB_NONE;
    win->native_dragging = 0;
}
