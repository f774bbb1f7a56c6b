/* q_gui_widget: the widget record and the registry of widgets by id.
 *
 * A widget lives in exactly one window's widget list, which owns it (and its
 * kind data, freed by _free_widget), and is found by id through the
 * context's hash table, which holds the same pointers without owning them.
 * Widgets are never removed one by one: they live until the context goes.
 * This file holds what works on every kind: creation, lookup, visibility,
 * enabled state, rectangle, theme, focus, hover and the double-click rule.
 *
 * UI thread only; no lock. Never draws and never calls widget callbacks. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

// ---- creating and freeing ----

Q_GUI_WIDGET *_new_widget(Q_GUI_CTX *ctx, int kind, float x, float y, float w, float h)
{
    q_check(ctx, return NULL);
    Q_GUI_WIDGET *wgt = NULL;
    _gui_calloc(wgt, Q_GUI_WIDGET, 1);
    q_check(wgt, return NULL);
    // The id is taken only after the record was allocated, so a failed allocation uses none up. A
    // later failure in _add_widget does leave a gap, so ids need not be consecutive.
    wgt->id = ctx->next_widget_id++;
    wgt->kind = kind;
    wgt->x = x;
    wgt->y = y;
    wgt->w = w;
    wgt->h = h;
    wgt->visible = 1;
    wgt->enabled = 1;
    // The widget gets its own copy of the context's theme as it is now. A later change of
    // ctx->theme does not reach widgets that already exist.
    wgt->theme = ctx->theme;
    return wgt;
}

/* Releases what a kind's data record owns besides itself. Each kind whose
 * data holds buffers, arrays or a destroy callback has its case here. */
static void release_kind_data(Q_GUI_WIDGET *wgt)
{
    // Each case reads wgt->data, so the caller must have checked it for NULL. The record itself
    // stays allocated here, and _free_widget releases it afterwards. Buffers that were never set
    // may be NULL, which free accepts.
    switch (wgt->kind) {
    case Q_GUI_KIND_CUSTOM: {
        /* the owner frees what it hung on the widget, once */
        Q_GUI_CUSTOM_DATA *cd = (Q_GUI_CUSTOM_DATA *)wgt->data;
        if (cd->on_destroy) cd->on_destroy(cd->draw_user);
        cd->on_destroy = NULL;
        break;
    }
    case Q_GUI_KIND_LISTBOX: free(((Q_GUI_LISTBOX_DATA *)wgt->data)->items); break;
    case Q_GUI_KIND_RADIOLIST: free(((Q_GUI_RADIOLIST_DATA *)wgt->data)->items); break;
    case Q_GUI_KIND_COMBOBOX: free(((Q_GUI_COMBOBOX_DATA *)wgt->data)->items); break;
    case Q_GUI_KIND_DROPMENU: free(((Q_GUI_DROPMENU_DATA *)wgt->data)->entries); break;
    case Q_GUI_KIND_TEXTAREA: {
        Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
        free(td->text);
        free(td->placeholder);
        free(td->suggest_items);
        break;
    }
    case Q_GUI_KIND_MARKDOWN: {
        Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
        free(md->text);
        free(md->plain);
        free(md->pressed_link);
        break;
    }
    // ---- hex views, syntax views, data grids ----
    case Q_GUI_KIND_HEXVIEW: free(((Q_GUI_HEXVIEW_DATA *)wgt->data)->data); break;
    case Q_GUI_KIND_SYNTAXVIEW: free(((Q_GUI_SYNTAXVIEW_DATA *)wgt->data)->text); break;
    case Q_GUI_KIND_DATAGRID: {
        Q_GUI_DATAGRID_DATA *gd = (Q_GUI_DATAGRID_DATA *)wgt->data;
        // The cells form one flat array of nrows * ncols separately allocated strings: 3 rows of 4
        // columns free indexes 0 to 11. The test of gd->cells skips a grid that has counts but no
        // array. The strings must go before the array that points to them.
        for (size_t i = 0; gd->cells && i < gd->nrows * gd->ncols; i++) free(gd->cells[i]);
        free(gd->cells);
        free(gd->cols);
        free(gd->order);
        free(gd->row_sel);
        free(gd->row_color);
        free(gd->row_has_color);
        break;
    }
    // ---- end of hex views, syntax views, data grids ----
    default: break;
    }
}

// Takes a void pointer so that it can serve as the destroy function of a window's widget list. The
// order matters: what the kind data owns, then the data record, then the widget. The entry in
// ctx->widgets is not touched, so that id must not be looked up afterwards.
void _free_widget(void *ptr)
{
    Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)ptr;
    if (!wgt) return;
    free(wgt->tooltip);
    if (wgt->data) {
        release_kind_data(wgt);
        free(wgt->data);
    }
    free(wgt);
}

// Builds a widget, gives it to the window's list and registers its id. Returns the id, or -1 with
// *out set to NULL. A data_size of 0 makes a widget without a kind record. data_var and data_type
// only label the allocation and the log line.
int _add_widget(Q_GUI_CTX *ctx, int window_id, int kind, float x, float y, float w, float h,
                size_t data_size, const char *data_var, const char *data_type, Q_GUI_WIDGET **out)
{
    if (out) *out = NULL;
    q_check(ctx, return -1);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    q_check(win, return -1);
    Q_GUI_WIDGET *wgt = _new_widget(ctx, kind, x, y, w, h);
    q_check(wgt, return -1);
    if (data_size > 0) {
        wgt->data = _gui_calloc_at(1, data_size, data_var ? data_var : "data",
                                   data_type ? data_type : "void", __FILE__, __func__, __LINE__);
        if (!wgt->data) {
            q_log(LOG_DEBUG, "if( !(%s) ) assert at line %d of %s", data_var ? data_var : "data", __LINE__,
                  __FILE__);
            // No list holds the widget yet, so it has to be freed here.
            _free_widget(wgt);
            return -1;
        }
    }
    // Once the push succeeds the window's list owns the widget, and nothing below may free it. If
    // the push fails, it is still ours to release.
    if (!list_push(win->widgets, wgt, _free_widget)) {
        _free_widget(wgt);
        return -1;
    }
    // Keeps the rectangle as fractions of the window too. In an 800 by 600 window, a widget at
    // 200, 150 sized 400 by 300 gets 0.25, 0.25, 0.5 and 0.5. A window without a size is skipped
    // to avoid dividing by zero.
    if (win->w > 0 && win->h > 0) {
        wgt->rel_x = x / win->w;
        wgt->rel_y = y / win->h;
        wgt->rel_w = w / win->w;
        wgt->rel_h = h / win->h;
    }
    char key[32];
    snprintf(key, sizeof key, "%d", wgt->id);
    // The key is the id in decimal, the same form q_gui_get_widget builds. The NULL destroy
    // function keeps the table from freeing a widget that the window's list owns.
    ht_put_ptr(ctx->widgets, key, wgt, NULL, NULL);
    ctx->dirty = 1;
    if (out) *out = wgt;
    return wgt->id;
}

// ---- finding ----

Q_GUI_WIDGET *q_gui_get_widget(Q_GUI_CTX *ctx, int widget_id)
{
    q_check(ctx, return NULL);
    char key[32];
    snprintf(key, sizeof key, "%d", widget_id);
    void *ptr = NULL;
    // An id that was never registered gives NULL without a log line, so callers may probe with any
    // number.
    if (!ht_get_ptr(ctx->widgets, key, &ptr)) return NULL;
    return (Q_GUI_WIDGET *)ptr;
}

// Finds the owner by searching the window lists for the pointer, since the lookup uses no link
// from widget to window. Closed windows count too, unlike in _widget_window_origin. The cost grows
// with the number of windows and widgets.
Q_GUI_WINDOW *_widget_window(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt)
{
    if (!ctx || !ctx->windows || !wgt) return NULL;
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (win && list_search(win->widgets, (void *)wgt)) return win;
    }
    return NULL;
}

// Gives the screen position of the window's content origin, for open windows only. With the window
// at y 50, a title bar of 20 and a scroll of 30, oy is 40, so a widget at y 10 shows at 50. On
// NULL, ox and oy are left as they were.
Q_GUI_WINDOW *_widget_window_origin(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, float *ox, float *oy)
{
    if (!ctx || !ctx->windows || !wgt) return NULL;
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (!win || !(win->state & Q_GUI_WIN_OPEN) || !list_search(win->widgets, (void *)wgt)) continue;
        if (ox) *ox = win->x - win->scroll_x;
        if (oy) *oy = win->y + _window_titlebar_h(win) - win->scroll_y;
        return win;
    }
    return NULL;
}

// The result is the widget's own string, not a copy. NULL means either an unknown id or a widget
// without a key.
const char *q_gui_widget_get_key(Q_GUI_CTX *ctx, int widget_id)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    return wgt ? wgt->key : NULL;
}

// ---- shared settings ----

void q_gui_widget_set_visible(Q_GUI_CTX *ctx, int widget_id, int visible)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    if (!wgt) return;
    wgt->visible = visible;
    /* a hidden box's list closes with it, or it would keep every key */
    if (!visible && (ctx->open_combobox == widget_id || ctx->open_dropmenu == widget_id)) q_gui_close_menus(ctx);
}

// Reports the widget's own flag as 0 or 1; whether its window is open plays no part.
int q_gui_widget_is_visible(Q_GUI_CTX *ctx, int widget_id)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    return wgt && wgt->visible ? 1 : 0;
}

void q_gui_widget_set_enabled(Q_GUI_CTX *ctx, int widget_id, int enabled)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    if (wgt) wgt->enabled = enabled;
}

// Hands back the number given to q_gui_widget_set_enabled unchanged, so test it for nonzero, not
// for 1.
int q_gui_widget_is_enabled(Q_GUI_CTX *ctx, int widget_id)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    return wgt ? wgt->enabled : 0;
}

// Negative sizes become 0, while x and y may be negative. The fractions are then worked out from
// the clamped values, as in _add_widget, so both forms of the rectangle agree.
void q_gui_widget_set_rect(Q_GUI_CTX *ctx, int widget_id, float x, float y, float w, float h)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    if (!wgt) return;
    wgt->x = x;
    wgt->y = y;
    wgt->w = w > 0 ? w : 0;
    wgt->h = h > 0 ? h : 0;
    // Uses the lookup that also accepts closed windows, so a widget can be moved before its window
    // is opened.
    Q_GUI_WINDOW *win = _widget_window(ctx, wgt);
    if (win && win->w > 0 && win->h > 0) {
        wgt->rel_x = wgt->x / win->w;
        wgt->rel_y = wgt->y / win->h;
        wgt->rel_w = wgt->w / win->w;
        wgt->rel_h = wgt->h / win->h;
    }
    ctx->dirty = 1;
}

// Copies the struct, so later changes to the caller's theme do not show. A NULL theme keeps the
// present one.
void q_gui_widget_set_theme(Q_GUI_CTX *ctx, int widget_id, const Q_GUI_THEME *theme)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    if (wgt && theme) wgt->theme = *theme;
}

// Returns 0 and leaves the outputs alone when the id is unknown or the window is not open. A
// hidden widget still has a rectangle here.
int q_gui_widget_screen_rect(Q_GUI_CTX *ctx, int widget_id, float *x, float *y, float *w, float *h)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    if (!wgt) return 0;
    float ox = 0, oy = 0;
    if (!_widget_window_origin(ctx, wgt, &ox, &oy)) return 0;
    if (x) *x = wgt->x + ox;
    if (y) *y = wgt->y + oy;
    if (w) *w = wgt->w;
    if (h) *h = wgt->h;
    return 1;
}

// ---- focus ----

void q_gui_set_focus(Q_GUI_CTX *ctx, int widget_id)
{
    q_check(ctx, return);
    // The old widget loses its flag before the new one gets it, so the flag moves along with
    // ctx->focused. Focusing the same widget again clears the flag and sets it back.
    if (ctx->focused >= 0) {
        Q_GUI_WIDGET *old = q_gui_get_widget(ctx, ctx->focused);
        if (old) old->state &= ~Q_GUI_STATE_FOCUSED;
    }
    if (widget_id < 0) {
        ctx->focused = -1;
        return;
    }
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    // The old widget has already lost its flag, so a wrong id must end with no focus instead of
    // keeping the old number.
    if (!wgt) {
        q_log(LOG_ERR, "q_gui_set_focus: widget %d not found", widget_id);
        ctx->focused = -1;
        return;
    }
    ctx->focused = widget_id;
    wgt->state |= Q_GUI_STATE_FOCUSED;
    _raise_window(ctx, _widget_window(ctx, wgt), 1);
}

/* Kinds a window's first focus goes to (buttons, images, labels, split
 * panes, hex and syntax views, progress bars and custom widgets do not). */
static int kind_takes_window_focus(int kind)
{
    // This list is separate from the one in q_gui_focus_takes_key. A hex view takes keys but no
    // first focus, and a checkbox the reverse, so a new kind needs a decision in both.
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

// Raises the window, then focuses the first widget in list order that is visible, enabled and of a
// suitable kind. Creation order therefore decides which widget gets the keys.
void q_gui_focus_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    _raise_window(ctx, win, 1);
    list_foreach(win->widgets, node) {
        const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
        if (wgt && wgt->visible && wgt->enabled && kind_takes_window_focus(wgt->kind)) {
            q_gui_set_focus(ctx, wgt->id);
            return;
        }
    }
    // With no candidate the former focus is dropped, or keys would still go to a widget of another
    // window.
    q_gui_set_focus(ctx, -1);
}

int q_gui_get_focus(Q_GUI_CTX *ctx)
{
    return ctx ? ctx->focused : -1;
}

// Tells whether the focused widget has a use for this key. Hiding or disabling a widget does not
// move the focus, so both flags are tested here to leave its keys to others.
int q_gui_focus_takes_key(Q_GUI_CTX *ctx, int keycode)
{
    q_check(ctx, return 0);
    if (ctx->focused < 0) return 0;
    const Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->focused);
    if (!wgt || !wgt->visible || !wgt->enabled) return 0;
    const bool arrow = keycode == ALLEGRO_KEY_LEFT || keycode == ALLEGRO_KEY_RIGHT ||
                       keycode == ALLEGRO_KEY_UP || keycode == ALLEGRO_KEY_DOWN;
    const bool enter = keycode == ALLEGRO_KEY_ENTER || keycode == ALLEGRO_KEY_PAD_ENTER;
    switch (wgt->kind) {
    case Q_GUI_KIND_TEXTAREA: return 1;
    case Q_GUI_KIND_BUTTON: return enter || arrow || keycode == ALLEGRO_KEY_SPACE;
    case Q_GUI_KIND_SLIDER:
    case Q_GUI_KIND_SCROLLBAR:
    case Q_GUI_KIND_LISTBOX:
    case Q_GUI_KIND_RADIOLIST:
    case Q_GUI_KIND_COMBOBOX:
    case Q_GUI_KIND_DROPMENU:
    case Q_GUI_KIND_HEXVIEW:
    case Q_GUI_KIND_SYNTAXVIEW:
    case Q_GUI_KIND_DATAGRID:
    case Q_GUI_KIND_MARKDOWN:
        return enter || arrow || keycode == ALLEGRO_KEY_HOME || keycode == ALLEGRO_KEY_END ||
               keycode == ALLEGRO_KEY_PGUP || keycode == ALLEGRO_KEY_PGDN;
    default: return 0;
    }
}

// ---- hover and double click ----

int q_gui_hovered_widget(Q_GUI_CTX *ctx)
{
    q_check(ctx, return -1);
    q_check(ctx->windows, return -1);
    // Walks the windows from the end of the list, so the later window wins, while inside a window
    // the earlier widget wins. A pressed widget counts even when its hover flag is off.
    for (LIST_NODE *wn = ctx->windows->end; wn; wn = wn->prev) {
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)wn->ptr;
        if (!win || !(win->state & Q_GUI_WIN_OPEN)) continue;
        list_foreach(win->widgets, node) {
            const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
            if (wgt && wgt->visible && wgt->enabled &&
                (wgt->state & (Q_GUI_STATE_HOVER | Q_GUI_STATE_PRESSED)))
                return wgt->id;
        }
    }
    return -1;
}

int _track_double_click(Q_GUI_CTX *ctx, int x, int y)
{
    q_check(ctx, return 0);
    int hovered = q_gui_hovered_widget(ctx);
    double now = _gui_now();
    // Compares squared distances, with the edge included. For a radius of 5, a move of 3 and 4
    // gives 25 and still counts; a move of 4 and 4 gives 32 and does not.
    long dx = (long)x - ctx->last_click_x, dy = (long)y - ctx->last_click_y;
    long r = ctx->double_click_radius;
    // The test for hovered >= 0 keeps two presses on empty space from matching as -1 and -1. A
    // time of 0 switches double clicks off, even for two presses at the same instant.
    if (hovered >= 0 && hovered == ctx->last_click_widget && ctx->double_click_time > 0 &&
        now - ctx->last_click_time <= ctx->double_click_time && dx * dx + dy * dy <= r * r) {
        ctx->double_clicked = hovered;
        ctx->last_click_widget = -1; /* a third press starts a new pair */
        return 1;
    }
    // A press that completes no pair becomes the first press of the next one. ctx->double_clicked
    // is left as it is on this path.
    ctx->last_click_widget = hovered;
    ctx->last_click_time = now;
    ctx->last_click_x = x;
    ctx->last_click_y = y;
    return 0;
}

int q_gui_double_clicked_widget(Q_GUI_CTX *ctx)
{
    return ctx ? ctx->double_clicked : -1;
}

// Negative ids are refused, so -1 cannot match the -1 that stands for no widget.
int q_gui_was_double_click(Q_GUI_CTX *ctx, int widget_id)
{
    return ctx && widget_id >= 0 && widget_id == ctx->double_clicked ? 1 : 0;
}

void q_gui_set_double_click_time(Q_GUI_CTX *ctx, double seconds)
{
    q_check(ctx, return);
    ctx->double_click_time = seconds > 0 ? seconds : 0;
}

void q_gui_set_double_click_radius(Q_GUI_CTX *ctx, int pixels)
{
    q_check(ctx, return);
    // A radius of 0 still allows double clicks, but only when both presses hit the same pixel.
    ctx->double_click_radius = pixels > 0 ? pixels : 0;
}
