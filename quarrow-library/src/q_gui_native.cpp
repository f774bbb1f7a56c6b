/* q_gui_native: toolkit windows detached into native displays of their own
 * (Allegro displays on the desktop) and attached again.
 *
 * A window is attached (no native display, `native` 0), detached (its own
 * display, `native` 1) or parked (closed while detached: the display was
 * destroyed by the detached drawing pass, `native` still 1, so opening it
 * detaches it again). What survives between the states: the last native
 * size and desktop place while attached, the attached rectangle and flags
 * while detached.
 *
 * The desktop facts Allegro cannot be trusted with come from an Xlib
 * connection of the context's own: where a display really is (Allegro reads
 * 0,0 after creating one elsewhere and never learns of moves made without a
 * window manager), and whether a window manager runs that can maximise (asked
 * without one, ALLEGRO_MAXIMIZED waits forever).
 *
 * Sections: Xlib facts and seams, the event queue, detaching and attaching,
 * queries and icons, native display lifecycle (teardown, roll-up, maximise).
 *
 * UI thread only; no lock. Allegro's new-display settings are process-wide,
 * so they are saved and put back around every display this file creates. */
#include "q_gui.h"

#include <climits>
#include <cstring>

#include <X11/Xatom.h>
#include <allegro5/allegro_x.h>

#include "q_common.h"
#include "q_gui_int.h"

// ---- Xlib facts and seams ----

static int use_x11 = 1;
static int (*monitor_count_call)(void) = NULL;
static bool (*monitor_info_call)(int, ALLEGRO_MONITOR_INFO *) = NULL;

void _q_gui_native_use_x11(int on)
{
    use_x11 = on ? 1 : 0;
}

void _q_gui_set_monitor_calls(int (*count)(void), bool (*info)(int adapter, ALLEGRO_MONITOR_INFO *out))
{
    monitor_count_call = count;
    monitor_info_call = info;
}

/* The context's Xlib connection, opened on first need; NULL when the X
 * server cannot be reached (or the seam says so). */
static Display *x11(Q_GUI_CTX *ctx)
{
    if (!use_x11) return NULL;
    if (!ctx->x11) {
        ctx->x11 = XOpenDisplay(NULL);
        if (!ctx->x11) q_log(LOG_DEBUG, "q_gui: the X server cannot be reached for desktop facts");
    }
    return (Display *)ctx->x11;
}

void _native_close_x11(Q_GUI_CTX *ctx)
{
    if (!ctx || !ctx->x11) return;
    XCloseDisplay((Display *)ctx->x11);
    ctx->x11 = NULL;
}

/* The atoms of an ATOM-list property of the root window; the caller frees
 * the list with XFree. NULL when the property is missing. */
static Atom *root_atoms(Display *dpy, Atom property, unsigned long *count)
{
    Atom type = 0;
    int format = 0;
    unsigned long after = 0;
    unsigned char *data = NULL;
    *count = 0;
    if (XGetWindowProperty(dpy, DefaultRootWindow(dpy), property, 0, 4096, False, XA_ATOM, &type, &format,
                           count, &after, &data) != Success)
        return NULL;
    if (type != XA_ATOM || format != 32 || !data) {
        if (data) XFree(data);
        *count = 0;
        return NULL;
    }
    return (Atom *)data;
}

/* 1 when the root window names a live child as the window manager's check
 * window. A manager that exited may leave the property behind; its window is
 * gone then. The child list is asked for instead of the window itself, so a
 * stale id can never raise an X error. */
static int wm_check_window_lives(Display *dpy)
{
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", True);
    if (check == 0) return 0;
    Atom type = 0;
    int format = 0;
    unsigned long n = 0, after = 0;
    unsigned char *data = NULL;
    Window root = DefaultRootWindow(dpy);
    if (XGetWindowProperty(dpy, root, check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) !=
        Success)
        return 0;
    Window wm = 0;
    if (type == XA_WINDOW && format == 32 && n == 1 && data) wm = *(Window *)data;
    if (data) XFree(data);
    if (!wm) return 0;
    Window root_ret = 0, parent = 0, *children = NULL;
    unsigned int count = 0;
    int lives = 0;
    if (XQueryTree(dpy, root, &root_ret, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !lives; i++) lives = children[i] == wm;
        if (children) XFree(children);
    }
    return lives;
}

int _native_wm_can_maximize(Q_GUI_CTX *ctx)
{
    Display *dpy = x11(ctx);
    if (!dpy || !wm_check_window_lives(dpy)) return 0;
    Atom supported = XInternAtom(dpy, "_NET_SUPPORTED", True);
    Atom vert = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", True);
    Atom horz = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", True);
    if (!supported || !vert || !horz) return 0;
    unsigned long n = 0;
    Atom *atoms = root_atoms(dpy, supported, &n);
    int has_vert = 0, has_horz = 0;
    for (unsigned long i = 0; i < n; i++) {
        has_vert |= atoms[i] == vert;
        has_horz |= atoms[i] == horz;
    }
    if (atoms) XFree(atoms);
    return has_vert && has_horz;
}

void _native_window_position(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win, int *x, int *y)
{
    ALLEGRO_DISPLAY *display = win->native_display;
    Display *dpy = display ? x11(ctx) : NULL;
    if (dpy) {
        /* the client area's place on the root, which is what Allegro places
         * with al_set_window_position, frame or not */
        Window child = 0;
        int rx = 0, ry = 0;
        XID xid = al_get_x_window_id(display);
        if (xid && XTranslateCoordinates(dpy, xid, DefaultRootWindow(dpy), 0, 0, &rx, &ry, &child)) {
            *x = rx;
            *y = ry;
            return;
        }
    }
    int ax = 0, ay = 0;
    if (display) al_get_window_position(display, &ax, &ay);
    if (win->native_set_x != INT_MIN && win->native_set_y != INT_MIN && ax == win->native_seen_x &&
        ay == win->native_seen_y) {
        /* Allegro has not caught up with the place the toolkit gave it */
        ax = win->native_set_x;
        ay = win->native_set_y;
    }
    *x = ax;
    *y = ay;
}

/* Remembers that the display was just given the desktop place (x, y). */
static void remember_position(Q_GUI_WINDOW *win, int x, int y)
{
    win->native_set_x = x;
    win->native_set_y = y;
    al_get_window_position(win->native_display, &win->native_seen_x, &win->native_seen_y);
}

void _native_set_position(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, int x, int y)
{
    (void)ctx;
    if (!win->native_display) return;
    al_set_window_position(win->native_display, x, y);
    remember_position(win, x, y);
}

int _native_pick_monitor(int px, int py, ALLEGRO_MONITOR_INFO *out)
{
    int (*count)(void) = monitor_count_call ? monitor_count_call : al_get_num_video_adapters;
    bool (*info)(int, ALLEGRO_MONITOR_INFO *) = monitor_info_call ? monitor_info_call : al_get_monitor_info;
    ALLEGRO_MONITOR_INFO mi;
    int n = count();
    for (int i = 0; i < n; i++) {
        if (!info(i, &mi)) continue;
        if (mi.x1 <= px && px < mi.x2 && mi.y1 <= py && py < mi.y2) {
            *out = mi;
            return 1;
        }
    }
    if (info(0, &mi)) {
        *out = mi;
        return 1;
    }
    return 0;
}

// ---- the event queue ----

void q_gui_set_event_queue(Q_GUI_CTX *ctx, ALLEGRO_EVENT_QUEUE *queue)
{
    q_check(ctx, return);
    ctx->event_queue = queue;
}

ALLEGRO_EVENT_QUEUE *q_gui_get_event_queue(Q_GUI_CTX *ctx)
{
    q_check(ctx, return NULL);
    return ctx->event_queue;
}

// ---- detaching and attaching ----

int q_gui_window_detach(Q_GUI_CTX *ctx, int window_id, int detach_flags)
{
    q_check(ctx, return -1);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) {
        q_log(LOG_ERR, "q_gui_window_detach: no window with id %d", window_id);
        return -1;
    }
    if (win->native_display) {
        win->detach_flags = detach_flags;
        return 0;
    }
    if (!ctx->event_queue) {
        q_log(LOG_ERR, "q_gui_window_detach: no event queue set, call q_gui_set_event_queue first");
        return -1;
    }
    const int frameless = detach_flags & Q_GUI_DETACH_FRAMELESS;
    const int titled = !(win->flags & Q_GUI_WINDOW_NO_TITLEBAR);
    /* a system frame replaces the toolkit's title bar */
    float h = win->h;
    if (!frameless && titled && win->h - win->titlebar_h >= 1) h = win->h - win->titlebar_h;
    int W = _round_px(win->w), H = _round_px(h);
    if (win->native_w > 0 && win->native_h > 0) {
        W = _round_px(win->native_w);
        H = _round_px(win->native_h);
    }
    if (W < 1) W = 1;
    if (H < 1) H = 1;
    const int placed = win->native_pos_x != INT_MIN && win->native_pos_y != INT_MIN;

    ALLEGRO_BITMAP *target = al_get_target_bitmap();
    int saved_flags = al_get_new_display_flags();
    int saved_x = 0, saved_y = 0;
    al_get_new_window_position(&saved_x, &saved_y);
    char saved_title[ALLEGRO_NEW_WINDOW_TITLE_MAX_SIZE + 1];
    _copy_text_field(saved_title, sizeof saved_title, al_get_new_window_title());
    if (frameless)
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE | ALLEGRO_FRAMELESS);
    else if (detach_flags & Q_GUI_DETACH_RESIZABLE)
        al_set_new_display_flags(ALLEGRO_WINDOWED | ALLEGRO_RESIZABLE);
    else
        al_set_new_display_flags(ALLEGRO_WINDOWED);
    const char *name = win->caption[0] ? win->caption : win->title;
    if (name[0]) al_set_new_window_title(name);
    if (placed) al_set_new_window_position(win->native_pos_x, win->native_pos_y);
    ALLEGRO_DISPLAY *display = al_create_display(W, H);
    al_set_new_display_flags(saved_flags);
    al_set_new_window_position(saved_x, saved_y);
    al_set_new_window_title(saved_title);
    if (target) al_set_target_bitmap(target);
    if (!display) {
        q_log(LOG_ERR, "q_gui_window_detach: al_create_display(%d, %d) failed for window %d", W, H, window_id);
        return -1;
    }
    win->native_display = display;
    win->native_set_x = win->native_set_y = INT_MIN;
    if (placed) {
        /* creation places the frame, this the client area, as every later
         * read of the place does */
        _native_set_position(ctx, win, win->native_pos_x, win->native_pos_y);
    }
    if (frameless || (detach_flags & Q_GUI_DETACH_RESIZABLE)) {
        int min_h = _round_px(!frameless && titled ? win->min_h - win->titlebar_h : win->min_h);
        int min_w = _round_px(win->min_w);
        if (al_set_window_constraints(display, min_w > 1 ? min_w : 1, min_h > 1 ? min_h : 1, 0, 0))
            al_apply_window_constraints(display, true);
    }
    al_register_event_source(ctx->event_queue, al_get_display_event_source(display));

    win->detach_flags = detach_flags;
    win->attached_flags = win->flags;
    win->native = 1;
    win->native_hidden = 0;
    win->attached_x = win->x;
    win->attached_y = win->y;
    win->attached_w = win->w;
    win->attached_h = win->h;
    if (!frameless) win->flags |= Q_GUI_WINDOW_NO_TITLEBAR;
    win->x = 0;
    win->y = 0;
    win->w = (float)W;
    win->h = (float)H;
    win->native_dragging = 0;
    /* open, and not rolled up, moving, resizing, maximised, dragging or
     * hovering a bar; the bits above those stay */
    const int gone = Q_GUI_WIN_MINIMISED | Q_GUI_WIN_MOVING | Q_GUI_WIN_RESIZING | Q_GUI_WIN_VTHUMB_DRAG |
                     Q_GUI_WIN_HTHUMB_DRAG | Q_GUI_WIN_MAXIMISED | Q_GUI_WIN_VBAR_HOVER | Q_GUI_WIN_HBAR_HOVER;
    win->state = (win->state & ~gone) | Q_GUI_WIN_OPEN;
    win->tb_hover = win->tb_pressed = Q_GUI_TB_NONE;
    win->scroll_x = win->scroll_y = 0;
    win->native_w = (float)W;
    win->native_h = (float)H;
    _window_store_widget_rel(win);
    ctx->dirty = 1;
    q_log(LOG_DEBUG, "q_gui_window_detach: window %d ('%s') detached into a %dx%d native window", window_id,
          win->title, W, H);
    return 0;
}

int q_gui_window_attach(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return -1);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) {
        q_log(LOG_ERR, "q_gui_window_attach: no window with id %d", window_id);
        return -1;
    }
    if (!win->native_display) {
        win->native = 0;
        return 0;
    }
    _destroy_native_display(ctx, win);
    win->x = win->attached_x;
    win->y = win->attached_y;
    win->w = win->attached_w;
    win->h = win->attached_h;
    win->flags = win->attached_flags;
    win->native = 0;
    win->scroll_x = win->scroll_y = 0;
    _window_store_widget_rel(win);
    ctx->dirty = 1;
    q_log(LOG_DEBUG, "q_gui_window_attach: window %d ('%s') is a pop-up again", window_id, win->title);
    return 0;
}

// ---- queries and icons ----

int q_gui_window_is_detached(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win && win->native_display ? 1 : 0;
}

ALLEGRO_DISPLAY *q_gui_window_get_display(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return NULL);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win ? win->native_display : NULL;
}

int q_gui_window_from_display(Q_GUI_CTX *ctx, ALLEGRO_DISPLAY *display)
{
    q_check(ctx, return -1);
    if (!display) return -1;
    q_check(ctx->windows, return -1);
    list_foreach(ctx->windows, node) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)node->ptr;
        if (win && win->native_display == display) return win->id;
    }
    return -1;
}

int q_gui_count_detached(Q_GUI_CTX *ctx)
{
    q_check(ctx, return 0);
    q_check(ctx->windows, return 0);
    int n = 0;
    list_foreach(ctx->windows, node) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)node->ptr;
        if (win && win->native_display) n++;
    }
    return n;
}

int q_gui_window_set_native_icons(Q_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP **icons, int num_icons)
{
    q_check(ctx, return -1);
    q_check(icons, return -1);
    if (num_icons <= 0) {
        q_log(LOG_ERR, "q_gui_window_set_native_icons: num_icons must be >= 1");
        return -1;
    }
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win || !win->native_display) {
        q_log(LOG_ERR, "q_gui_window_set_native_icons: window %d is not detached", window_id);
        return -1;
    }
    if (num_icons == 1)
        al_set_display_icon(win->native_display, icons[0]);
    else
        al_set_display_icons(win->native_display, num_icons, icons);
    return 0;
}

int q_gui_window_native_is_hidden(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win || !win->native_display) return 0;
    if (win->native_halted) return 1;
    return (al_get_display_flags(win->native_display) & ALLEGRO_MINIMIZED) ? 1 : 0;
}

// ---- native display lifecycle ----

void _destroy_native_display(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win)
{
    ALLEGRO_DISPLAY *display = win->native_display;
    if (!display) return;
    int px = 0, py = 0;
    _native_window_position(ctx, win, &px, &py);
    win->native_pos_x = px;
    win->native_pos_y = py;
    win->native_w = (float)al_get_display_width(display);
    win->native_h = (float)al_get_display_height(display);
    win->native_display = NULL;
    win->native_hidden = 0;
    win->native_set_x = win->native_set_y = INT_MIN;
    if (ctx->input_display == display) ctx->input_display = NULL;
    if (ctx->event_display == display) ctx->event_display = NULL;
    if (ctx->event_queue) al_unregister_event_source(ctx->event_queue, al_get_display_event_source(display));
    al_destroy_display(display);
    if (ctx->display) al_set_target_backbuffer(ctx->display);
}

static int is_frameless_native(const Q_GUI_WINDOW *win)
{
    return win->native_display && (win->detach_flags & Q_GUI_DETACH_FRAMELESS);
}

void _apply_native_rollup(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win)
{
    (void)ctx;
    if (!is_frameless_native(win)) return;
    ALLEGRO_DISPLAY *display = win->native_display;
    int w = _round_px(win->w);
    int rolled_h = (win->flags & Q_GUI_WINDOW_NO_TITLEBAR) ? 1 : _round_px(win->titlebar_h);
    int min_w = _round_px(win->min_w);
    if (w < 1) w = 1;
    if (rolled_h < 1) rolled_h = 1;
    if (min_w < 1) min_w = 1;
    int h, min_h;
    if (win->state & Q_GUI_WIN_MINIMISED) {
        h = rolled_h;
        min_h = rolled_h;
    } else {
        h = _round_px(win->h);
        min_h = _round_px(win->min_h);
        if (h < 1) h = 1;
        if (min_h < 1) min_h = 1;
    }
    if (al_get_display_flags(display) & ALLEGRO_RESIZABLE) {
        if (al_set_window_constraints(display, min_w, min_h, 0, 0)) al_apply_window_constraints(display, true);
    }
    if (al_get_display_width(display) != w || al_get_display_height(display) != h) al_resize_display(display, w, h);
}

/* Asks the window manager to maximise the display or give it back; 0 when
 * it refused or none runs that can (then nothing was asked). */
static int wm_maximize(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, bool on)
{
    if (!_native_wm_can_maximize(ctx)) return 0;
    return al_set_display_flag(win->native_display, ALLEGRO_MAXIMIZED, on) ? 1 : 0;
}

void _maximize_native(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win)
{
    if (!is_frameless_native(win)) return;
    ALLEGRO_DISPLAY *display = win->native_display;
    if (win->state & Q_GUI_WIN_MAXIMISED) {
        if (!wm_maximize(ctx, win, false)) {
            q_log(LOG_DEBUG, "q_gui_maximize_window: window manager refused ALLEGRO_MAXIMIZED for window %d", win->id);
            al_resize_display(display, _round_px(win->restore_w), _round_px(win->restore_h));
        }
        win->state &= ~Q_GUI_WIN_MAXIMISED;
        return;
    }
    win->state &= ~Q_GUI_WIN_MINIMISED;
    win->restore_x = win->x;
    win->restore_y = win->y;
    win->restore_w = win->w;
    win->restore_h = win->h;
    _apply_native_rollup(ctx, win);
    if (!wm_maximize(ctx, win, true)) {
        q_log(LOG_DEBUG, "q_gui_maximize_window: window manager refused ALLEGRO_MAXIMIZED for window %d", win->id);
        int px = 0, py = 0;
        _native_window_position(ctx, win, &px, &py);
        ALLEGRO_MONITOR_INFO mon;
        if (_native_pick_monitor(px, py, &mon)) {
            _native_set_position(ctx, win, mon.x1, mon.y1);
            al_resize_display(display, mon.x2 - mon.x1, mon.y2 - mon.y1);
        }
    }
    win->state |= Q_GUI_WIN_MAXIMISED;
}
