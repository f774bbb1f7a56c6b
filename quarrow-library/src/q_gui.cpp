/* q_gui: the GUI context and its windows.
 *
 * Owns the context record, the window list (z-order and draw order, bottom
 * first) and every window in it; widgets are owned by their windows' lists
 * (q_gui_widget.cpp). A window, once added, stays in the list until the
 * context is destroyed: closing only hides it. Every window call finds its
 * window by walking the list; windows are few.
 *
 * Sections: seams and helpers, the context, adding and finding windows,
 * z-order, window state, window settings, geometry. Native displays of
 * detached windows are q_gui_native.cpp's.
 *
 * UI thread only; no lock. Never draws: drawing passes read these records. */
#include "q_gui.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "q_clipboard.h"
#include "q_common.h"
#include "q_gui_int.h"
#include "q_str.h"

/* Codes of Allegro 5.2 this toolkit stores, compares or documents as plain
 * numbers (key codes in the focus rules, modifier bits in mouse records,
 * event types in the routing, the default system cursor in the context). */
static_assert(ALLEGRO_KEY_TAB == 64 && ALLEGRO_KEY_ENTER == 67 && ALLEGRO_KEY_SPACE == 75);
// An Allegro header with other numbers stops the build at these checks; otherwise the plain
// numbers would go on compiling and match the wrong keys or events.
static_assert(ALLEGRO_KEY_HOME == 78 && ALLEGRO_KEY_END == 79 && ALLEGRO_KEY_PGUP == 80 &&
              ALLEGRO_KEY_PGDN == 81);
static_assert(ALLEGRO_KEY_LEFT == 82 && ALLEGRO_KEY_RIGHT == 83 && ALLEGRO_KEY_UP == 84 &&
              ALLEGRO_KEY_DOWN == 85 && ALLEGRO_KEY_PAD_ENTER == 91);
static_assert(ALLEGRO_KEY_LSHIFT == 215 && ALLEGRO_KEY_RSHIFT == 216 && ALLEGRO_KEY_LCTRL == 217 &&
              ALLEGRO_KEY_RCTRL == 218 && ALLEGRO_KEY_ALT == 219 && ALLEGRO_KEY_ALTGR == 220);
static_assert(ALLEGRO_KEYMOD_SHIFT == 0x1 && ALLEGRO_KEYMOD_CTRL == 0x2 && ALLEGRO_KEYMOD_ALT == 0x4 &&
              ALLEGRO_KEYMOD_ALTGR == 0x40);
static_assert(ALLEGRO_EVENT_KEY_DOWN == 10 && ALLEGRO_EVENT_KEY_CHAR == 11 && ALLEGRO_EVENT_KEY_UP == 12);
static_assert(ALLEGRO_EVENT_MOUSE_AXES == 20 && ALLEGRO_EVENT_MOUSE_BUTTON_DOWN == 21 &&
              ALLEGRO_EVENT_MOUSE_BUTTON_UP == 22 && ALLEGRO_EVENT_MOUSE_WARPED == 25);
static_assert(ALLEGRO_EVENT_DISPLAY_EXPOSE == 40 && ALLEGRO_EVENT_DISPLAY_RESIZE == 41 &&
              ALLEGRO_EVENT_DISPLAY_CLOSE == 42 && ALLEGRO_EVENT_DISPLAY_SWITCH_IN == 45 &&
              ALLEGRO_EVENT_DISPLAY_SWITCH_OUT == 46 && ALLEGRO_EVENT_DISPLAY_HALT_DRAWING == 48 &&
              ALLEGRO_EVENT_DISPLAY_RESUME_DRAWING == 49);
static_assert(ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT == 1);

// ---- seams and helpers ----

static int alloc_fail_countdown = 0; /* > 0: that many allocations until one fails */
// NULL means the real al_get_time; a function put here drives every time comparison that goes
// through _gui_now.
static double (*gui_clock)(void) = NULL;
// While these two are NULL, _apply_cursor calls Allegro itself; a replacement receives the same
// arguments and makes cursor changes observable without a real display.
static bool (*cursor_system_call)(ALLEGRO_DISPLAY *, ALLEGRO_SYSTEM_MOUSE_CURSOR) = NULL;
static bool (*cursor_custom_call)(ALLEGRO_DISPLAY *, ALLEGRO_MOUSE_CURSOR *) = NULL;

void _q_gui_fail_alloc(int nth)
{
    alloc_fail_countdown = nth > 0 ? nth : 0;
}

/* 1 when the seam makes this allocation fail. */
static int alloc_should_fail(void)
{
    if (alloc_fail_countdown <= 0) return 0;
    // With 3 set, two allocations pass (3 to 2, 2 to 1) and the third brings the count to 0 and
    // fails. The count then rests at 0, so later allocations succeed again until the seam is armed
    // anew.
    return --alloc_fail_countdown == 0;
}

// Allocates zeroed memory and, on failure, logs the place of the caller rather than this one,
// which is why file, function and line come in as arguments. The result may be NULL; callers must
// check it.
void *_gui_calloc_at(size_t count, size_t size, const char *var, const char *type,
                     const char *file, const char *func, int line)
{
    void *block = NULL;
    // Cleared first so that the log line below reports a cause set by this allocation, not one
    // left over from an earlier call.
    errno = 0;
    if (alloc_should_fail())
        errno = ENOMEM;
    else
        block = calloc(count, size);
    if (!block)
        _q_log(LOG_ERR, file, func, line, "( %s *)calloc( %zu , sizeof( %s ) ) %s at line %d of %s", var,
               count, type, errno ? strerror(errno) : "malloc error", line, file);
    return block;
}

// Lists and hash tables count in the same countdown as _gui_calloc_at, so a test can fail each
// step of building a context or window in turn. A NULL caused by the seam is not logged here; the
// callers log it.
LIST *_gui_new_list(void)
{
    if (alloc_should_fail()) return NULL;
    return new_generic_list(0);
}

HASH_TABLE *_gui_new_ht(uint64_t buckets)
{
    if (alloc_should_fail()) return NULL;
    return new_ht(buckets);
}

// Deadlines and hover times are compared against this one clock. Values from another clock must
// not be mixed in, or a replaced clock would make the differences meaningless.
double _gui_now(void)
{
    return gui_clock ? gui_clock() : al_get_time();
}

void _q_gui_set_clock(double (*now)(void))
{
    gui_clock = now;
}

void _q_gui_set_cursor_calls(bool (*system)(ALLEGRO_DISPLAY *, ALLEGRO_SYSTEM_MOUSE_CURSOR),
                             bool (*custom)(ALLEGRO_DISPLAY *, ALLEGRO_MOUSE_CURSOR *))
{
    cursor_system_call = system;
    cursor_custom_call = custom;
}

size_t _copy_text_field(char *dst, size_t size, const char *src)
{
    /* whole characters of well-formed text: what is not is escaped */
    return q_utf8_escape(src, dst, size);
}

// Measures the escaped text first, because escaping can make it longer than src, then allocates
// exactly that plus the NUL. The caller owns the copy. This calloc is direct, so the failure seam
// does not count it.
char *_dup_text_field(const char *src)
{
    const size_t n = q_utf8_escaped_length(src);
    char *copy = (char *)calloc(n + 1, 1);
    if (!copy) {
        q_log(LOG_ERR, "out of memory for a text of %zu bytes", n + 1);
        return NULL;
    }
    q_utf8_escape(src, copy, n + 1);
    return copy;
}

// Height to use in layout sums: a window without a title bar keeps its titlebar_h but contributes
// 0, so clearing the flag brings the old height back.
float _window_titlebar_h(const Q_GUI_WINDOW *win)
{
    return (win->flags & Q_GUI_WINDOW_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
}

// Destructor handed to list_push for every window, and called directly when that push fails. It
// does not release a native display, callback data or bitmaps; q_gui_destroy_ctx takes native
// displays down before it destroys the list.
static void free_window(void *ptr)
{
    Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)ptr;
    if (!win) return;
    if (win->widgets) list_destroy(&win->widgets);
    free(win);
}

// ---- the context ----

Q_GUI_CTX *q_gui_new_ctx(ALLEGRO_FONT *default_font)
{
    q_check(default_font, return NULL);
    Q_GUI_CTX *ctx = NULL;
    // The record starts zeroed, so only fields whose idle value is not zero are set below. Each
    // failure path frees what was built before it, in reverse order.
    _gui_calloc(ctx, Q_GUI_CTX, 1);
    if (!ctx) return NULL;
    ctx->windows = _gui_new_list();
    if (!ctx->windows) {
        q_log(LOG_ERR, "q_gui_new_ctx: failed to allocate window list");
        free(ctx);
        return NULL;
    }
    ctx->widgets = _gui_new_ht(256);
    if (!ctx->widgets) {
        q_log(LOG_ERR, "q_gui_new_ctx: failed to allocate widget hash table");
        list_destroy(&ctx->windows);
        free(ctx);
        return NULL;
    }
    ctx->next_widget_id = 1;
    ctx->next_window_id = 1;
    ctx->default_font = default_font;
    ctx->theme = q_gui_default_theme();
    // Widget fields are tested with >= 0, so the zero left by calloc would pass for a widget id.
    // Here and in the fields below, -1 means that there is none.
    ctx->focused = -1;
    // The display is taken to show the default cursor already, so a first request for it makes no
    // Allegro call.
    ctx->cursor_applied_id = ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    ctx->cursor_request_id = ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    ctx->last_click_widget = -1;
    ctx->last_click_x = ctx->last_click_y = -10000;
    ctx->double_clicked = -1;
    ctx->double_click_time = 0.4;
    ctx->double_click_radius = 4;
    ctx->tooltip_widget = -1;
    // Differs from the zeroed hover_since, so the first rest does not count as one whose hint was
    // already shown in a frame.
    ctx->hint_frame_since = -1;
    ctx->hover_x = ctx->hover_y = -10000;
    ctx->open_combobox = -1;
    ctx->captured = -1;
    ctx->open_dropmenu = -1;
    ctx->suggest_owner = -1;
    ctx->dpi_scale = 1.0f;
    ctx->virtual_scale = 1.0f;
    ctx->style = q_gui_default_style();
    ctx->label_sel_owner = -1;
    ctx->syntax_sel_owner = -1;
    ctx->tb_btn_theme = q_gui_default_tb_btn_theme();
    ctx->tb_close_theme = q_gui_default_tb_close_theme();
    // Makes q_gui_needs_redraw answer 1 from the start, so the first frame is drawn without any
    // input.
    ctx->dirty = 1;
    return ctx;
}

void q_gui_destroy_ctx(Q_GUI_CTX **ctx)
{
    q_check(ctx && *ctx, return);
    Q_GUI_CTX *gui = *ctx;
    q_clipboard_quit();
    if (gui->windows) {
        // Native displays go while their windows and the context are still whole, since
        // _destroy_native_display takes both. Destroying the list first would free the windows
        // that hold the display pointers.
        list_foreach(gui->windows, node) {
            Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
            if (win && win->native_display) _destroy_native_display(gui, win);
        }
        list_destroy(&gui->windows);
    }
    _native_close_x11(gui);
    // The lookup table goes after the windows, whose lists own the widgets.
    if (gui->widgets) destroy_ht(&gui->widgets);
    free(gui->pending_layout);
    free(gui->pending_widgets);
    /* a font freed by the program after this may be reborn at the same address */
    q_gui_forget_font(NULL);
    free(gui);
    *ctx = NULL;
}

// A NULL font is refused and the old one stays. The context only borrows the font:
// q_gui_destroy_ctx does not destroy it, so it must outlive its use here.
int q_gui_set_default_font(Q_GUI_CTX *ctx, ALLEGRO_FONT *font)
{
    q_check(ctx, return 0);
    q_check(font, return 0);
    ctx->default_font = font;
    q_gui_forget_font(NULL);
    if (ctx->windows) {
        list_foreach(ctx->windows, node) {
            // Content extents depend on the font where a scrolling window holds labels, so they
            // are measured again at once; otherwise such a window would keep scrolling to the old
            // text widths.
            if (node->ptr) _window_content_extent((Q_GUI_WINDOW *)node->ptr, font);
        }
    }
    return 1;
}

void q_gui_mark_dirty(Q_GUI_CTX *ctx)
{
    if (ctx) ctx->dirty = 1;
}

// Answers from state alone and leaves dirty as it found it, so asking twice gives the same answer
// until time or state moves. A NULL context answers 1, the side that draws too often rather than
// too seldom.
int q_gui_needs_redraw(Q_GUI_CTX *ctx)
{
    if (!ctx || ctx->dirty) return 1;
    // A deadline on the _gui_now clock during which frames keep coming; 0 or less means none is
    // set.
    if (ctx->redraw_until > 0 && _gui_now() < ctx->redraw_until) return 1;
    /* a rest whose hint is due and that no frame has shown yet, however
     * late the first frame after its delay comes on a busy machine */
    if (ctx->tooltip_widget >= 0 && ctx->style.tooltip_delay > 0 && ctx->hint_frame_since != ctx->hover_since &&
        _gui_now() - ctx->hover_since >= (double)ctx->style.tooltip_delay)
        return 1;
    // A focused text area asks for a new frame on every call, even when nothing else has changed.
    if (ctx->focused >= 0) {
        Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->focused);
        if (wgt && wgt->kind == Q_GUI_KIND_TEXTAREA) return 1;
    }
    return 0;
}

void q_gui_set_cursor(Q_GUI_CTX *ctx, int system_cursor_id, ALLEGRO_MOUSE_CURSOR *custom)
{
    q_check(ctx, return);
    // Recorded before the drag test, so that a request made with the button down is kept for later
    // instead of being lost.
    ctx->cursor_request_id = system_cursor_id;
    ctx->cursor_request_custom = custom;
    /* the cursor keeps its shape during a drag; event processing applies the
     * request at the next motion with the button up */
    if (ctx->mouse_down) return;
    _apply_cursor(ctx, system_cursor_id, custom);
}

// Sends a cursor to the display only when it differs from the one last applied, so callers may ask
// on every motion at little cost. A custom cursor wins over the system id.
void _apply_cursor(Q_GUI_CTX *ctx, int system_cursor_id, ALLEGRO_MOUSE_CURSOR *custom)
{
    // The display that input comes from takes precedence, so over a detached window the cursor
    // changes there and not on the main display.
    ALLEGRO_DISPLAY *target = ctx->input_display ? ctx->input_display : ctx->display;
    if (custom) {
        if (custom == ctx->cursor_applied_custom) return;
        if (target) (cursor_custom_call ? cursor_custom_call : al_set_mouse_cursor)(target, custom);
        // cursor_applied_id is left alone here and goes on naming the last system cursor, which is
        // why the test below cannot rely on the id by itself.
        ctx->cursor_applied_custom = custom;
        return;
    }
    // After system cursor 1 and then a custom one, a request for 1 finds equal ids but a custom
    // cursor still set, so the call is made. Comparing ids alone would leave the custom cursor on
    // screen.
    if (!ctx->cursor_applied_custom && system_cursor_id == ctx->cursor_applied_id) return;
    if (target)
        (cursor_system_call ? cursor_system_call : al_set_system_mouse_cursor)(
            target, (ALLEGRO_SYSTEM_MOUSE_CURSOR)system_cursor_id);
    ctx->cursor_applied_custom = NULL;
    ctx->cursor_applied_id = system_cursor_id;
}

// Reports what was applied, not what was requested: during a drag the two can differ. When *out is
// not NULL the custom cursor is showing and the returned id is only the system cursor before it.
int q_gui_get_cursor(Q_GUI_CTX *ctx, ALLEGRO_MOUSE_CURSOR **out)
{
    if (!ctx) {
        if (out) *out = NULL;
        return ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT;
    }
    if (out) *out = ctx->cursor_applied_custom;
    return ctx->cursor_applied_id;
}

int q_gui_menu_is_open(Q_GUI_CTX *ctx)
{
    q_check(ctx, return 0);
    return ctx->open_combobox >= 0 || ctx->open_dropmenu >= 0;
}

// ---- adding and finding windows ----

Q_GUI_WINDOW *_find_window(Q_GUI_CTX *ctx, int window_id)
{
    // Reads ctx without testing it, so callers check it for NULL first. An unknown id gives NULL
    // quietly, and most setters then do nothing.
    q_check(ctx->windows, return NULL);
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (win && win->id == window_id) return win;
    }
    return NULL;
}

// The pointer is borrowed from the context and must not be freed. It survives re-sorting, which
// moves list nodes and never the window records.
Q_GUI_WINDOW *q_gui_get_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return NULL);
    return _find_window(ctx, window_id);
}

/* Applies the last unconsumed saved geometry of the window's title and
 * marks every such entry consumed. */
static void apply_pending_geometry(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win)
{
    // An untitled window has no key to look up, and matching on an empty title would give one
    // window's place to every other untitled one.
    if (!ctx->pending_layout || !win->title[0]) return;
    Q_GUI_PENDING_GEOM *chosen = NULL;
    for (int i = 0; i < ctx->pending_layout_count; i++) {
        Q_GUI_PENDING_GEOM *entry = &ctx->pending_layout[i];
        // The loop does not stop at the first match. With two entries for one title at x 10 and x
        // 40, the window gets 40 and both are used up, so a second window of that title keeps the
        // place its caller gave it.
        if (entry->consumed || strncmp(entry->title, win->title, Q_GUI_TEXT_FIELD) != 0) continue;
        entry->consumed = 1;
        chosen = entry;
    }
    if (!chosen) return;
    win->x = chosen->x;
    win->y = chosen->y;
    // Keeps a window saved on a larger screen reachable: on a display 1920 wide a saved x of 2500
    // becomes 0, while 1920 itself passes. Without a known display size the saved value is taken
    // as it is.
    if (ctx->display_w > 0 && (win->x < 0 || win->x > ctx->display_w)) win->x = 0;
    if (ctx->display_h > 0 && (win->y < 0 || win->y > ctx->display_h)) win->y = 0;
    // Width and height are taken only as a pair; if either is not positive the caller's size
    // stays. A size larger than the display is cut to it.
    if (chosen->w > 0 && chosen->h > 0) {
        win->w = chosen->w;
        win->h = chosen->h;
        if (ctx->display_w > 0 && win->w > ctx->display_w) win->w = ctx->display_w;
        if (ctx->display_h > 0 && win->h > ctx->display_h) win->h = ctx->display_h;
    }
    const int restored = Q_GUI_WIN_MINIMISED | Q_GUI_WIN_MAXIMISED;
    // Only these two bits come from the saved state. The others, the open bit among them, stay as
    // q_gui_add_window set them.
    win->state = (win->state & ~restored) | (chosen->state & restored);
}

// Builds the window fully, lays saved geometry over the caller's rectangle and only then hands it
// to the list. Returns the new id, or -1 with nothing added.
int q_gui_add_window(Q_GUI_CTX *ctx, const char *title, float x, float y, float w, float h)
{
    q_check(ctx, return -1);
    q_check(ctx->windows, return -1);
    Q_GUI_WINDOW *win = NULL;
    _gui_calloc(win, Q_GUI_WINDOW, 1);
    q_check(win, return -1);
    // Taken before the steps that can fail, so a failed add leaves a gap in the numbers; an id is
    // not handed out again.
    win->id = ctx->next_window_id++;
    _copy_text_field(win->title, sizeof win->title, title);
    win->x = x;
    win->y = y;
    win->w = w;
    win->h = h;
    win->wheel_scrollbar = -1;
    win->state = Q_GUI_WIN_OPEN;
    win->titlebar_h = ctx->style.titlebar_h;
    win->widgets = _gui_new_list();
    if (!win->widgets) {
        q_log(LOG_ERR, "q_gui_add_window: failed to allocate widget list");
        free(win);
        return -1;
    }
    // Looks and minimum sizes are taken from the context at this moment; a setter that changes one
    // window's title bar theme leaves the others alone.
    win->theme = ctx->theme;
    win->tb_btn_theme = ctx->tb_btn_theme;
    win->tb_close_theme = ctx->tb_close_theme;
    win->min_w = ctx->style.min_win_w;
    win->min_h = ctx->style.min_win_h;
    win->autofit_x = x;
    win->autofit_y = y;
    win->native_pos_x = win->native_pos_y = INT_MIN;
    win->native_set_x = win->native_set_y = INT_MIN;
    // Must follow the caller's values, which it overrides, and precede the normalised fractions
    // below, which have to describe the restored rectangle.
    apply_pending_geometry(ctx, win);
    // The list owns the window only once the push succeeds, so a failed push frees the window and
    // its widget list here.
    if (!list_push(ctx->windows, win, free_window)) {
        free_window(win);
        return -1;
    }
    if (ctx->resize_mode == Q_GUI_RESIZE_ADAPTIVE) _window_store_normalized(ctx, win);
    // The push put the window last and the sort is stable, so it ends on top of its own band but
    // still below any band above it.
    _sort_windows_by_zorder(ctx);
    ctx->dirty = 1;
    return win->id;
}

// The starting size is the style's minimum, meant for windows that are sized later, for example by
// q_gui_window_fit_content.
int q_gui_add_window_at(Q_GUI_CTX *ctx, const char *title, float x, float y)
{
    q_check(ctx, return -1);
    return q_gui_add_window(ctx, title, x, y, ctx->style.min_win_w, ctx->style.min_win_h);
}

// ---- z-order ----

/* Band of a mode, bottom first; unknown modes sort as normal. */
static int zorder_band(int mode)
{
    // The numbers serve only for comparison, except that zorder_below names band 1 directly;
    // renumbering the fixed band means changing it there too.
    switch (mode) {
    case Q_GUI_ZORDER_ALWAYS_BEHIND: return 0;
    case Q_GUI_ZORDER_FIXED: return 1;
    case Q_GUI_ZORDER_ALWAYS_ON_TOP: return 3;
    case Q_GUI_ZORDER_POPUP: return 4;
    default: return 2;
    }
}

/* 1 when window a belongs below window b. */
static int zorder_below(const Q_GUI_WINDOW *a, const Q_GUI_WINDOW *b)
{
    int band_a = zorder_band(a->z_order), band_b = zorder_band(b->z_order);
    if (band_a != band_b) return band_a < band_b;
    // z_value counts only inside the fixed band: fixed windows of 5 and 10 sort in that order,
    // while two normal windows with those values are equal. Equal windows give 0 both ways, which
    // keeps the sort stable.
    return band_a == 1 && a->z_value < b->z_value;
}

/* Takes every node out of the list, moves the node of `move` (if given) to
 * the end (to_end) or the start of the order, stable-sorts by band and
 * links the nodes back. The nodes themselves are reused, so a window can
 * never be lost to a failed allocation; only the array is allocated. */
static void sort_windows(Q_GUI_CTX *ctx, Q_GUI_WINDOW *move, int to_end)
{
    LIST *list = ctx->windows;
    if (!list) return;
    size_t count = (size_t)list->item_count;
    if (count < 2) return;
    LIST_NODE **arr = NULL;
    _gui_calloc(arr, LIST_NODE *, count);
    // Returning before any node has been taken out leaves the list whole in its old order; the
    // move or sort simply does not happen.
    if (!arr) return;
    size_t n = 0;
    while (n < count) {
        LIST_NODE *node = list_node_shift(list);
        if (!node) break;
        arr[n++] = node;
    }
    // Moving first and sorting afterwards confines the move to the window's band. With normal A
    // and B below an on-top C, raising A gives B, C, A, and the sort then carries A back under C:
    // B, A, C.
    if (move) {
        for (size_t i = 0; i < n; i++) {
            if (arr[i]->ptr != move) continue;
            LIST_NODE *node = arr[i];
            if (to_end) {
                memmove(&arr[i], &arr[i + 1], (n - i - 1) * sizeof *arr);
                arr[n - 1] = node;
            } else {
                memmove(&arr[1], &arr[0], i * sizeof *arr);
                arr[0] = node;
            }
            break;
        }
    }
    /* insertion sort: a node moves in front of the nodes it belongs below */
    for (size_t i = 1; i < n; i++) {
        LIST_NODE *node = arr[i];
        const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)node->ptr;
        size_t j = i;
        // Only a strictly lower window moves forward, so equals keep their order and a raised
        // window stays ahead of its peers. A node without a window is never compared and stops the
        // walk.
        while (j > 0 && win && arr[j - 1]->ptr &&
               zorder_below(win, (const Q_GUI_WINDOW *)arr[j - 1]->ptr)) {
            arr[j] = arr[j - 1];
            j--;
        }
        arr[j] = node;
    }
    // Pushed from the lowest up, so the end of the list is again the topmost window, as
    // q_gui_get_topmost_open_window expects.
    for (size_t i = 0; i < n; i++) list_node_push(list, arr[i]);
    free(arr);
}

void _sort_windows_by_zorder(Q_GUI_CTX *ctx)
{
    sort_windows(ctx, NULL, 0);
}

// Accepts NULL so that a lookup can be passed straight in. Windows of the behind, fixed and on-top
// modes keep their place; only_open also leaves closed windows where they are.
void _raise_window(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, int only_open)
{
    if (!win) return;
    if (win->z_order != Q_GUI_ZORDER_NORMAL && win->z_order != Q_GUI_ZORDER_POPUP) return;
    if (only_open && !(win->state & Q_GUI_WIN_OPEN)) return;
    sort_windows(ctx, win, 1);
}

void q_gui_raise_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    // Passing 0 lets a closed window be raised too, so it can be brought to the top of its band
    // before it is opened.
    _raise_window(ctx, _find_window(ctx, window_id), 0);
}

// Sends a normal window under the other normal ones; the sort still keeps it above the behind and
// fixed bands. Windows of other modes are left where they are.
void q_gui_lower_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win || win->z_order != Q_GUI_ZORDER_NORMAL) return;
    sort_windows(ctx, win, 0);
}

void q_gui_window_set_zorder(Q_GUI_CTX *ctx, int window_id, int mode, int value)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // Treats the modes as one unbroken range from normal to popup, so a new mode has to lie inside
    // it and get its band in zorder_band.
    if (mode < Q_GUI_ZORDER_NORMAL || mode > Q_GUI_ZORDER_POPUP) {
        q_log(LOG_ERR,
              "q_gui_window_set_zorder: unknown z_mode %d for window %d (expected Q_GUI_ZORDER_NORMAL, "
              "Q_GUI_ZORDER_ALWAYS_ON_TOP, Q_GUI_ZORDER_ALWAYS_BEHIND, Q_GUI_ZORDER_FIXED, or "
              "Q_GUI_ZORDER_POPUP), falling back to Q_GUI_ZORDER_NORMAL",
              mode, window_id);
        mode = Q_GUI_ZORDER_NORMAL;
    }
    win->z_order = mode;
    // Stored whatever the mode, but it affects the order only while the window is fixed.
    win->z_value = value;
    _sort_windows_by_zorder(ctx);
}

int q_gui_window_get_zorder(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    // An unknown window also gives 0, so this result cannot tell whether the window exists.
    return win ? win->z_order : 0;
}

int q_gui_window_get_zvalue(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win ? win->z_value : 0;
}

int q_gui_get_topmost_open_window(Q_GUI_CTX *ctx)
{
    q_check(ctx, return -1);
    q_check(ctx->windows, return -1);
    // Walks from the end, where the topmost window lies, so the first match is the answer.
    // Minimised windows are passed over although they are open; -1 means that none qualifies.
    for (LIST_NODE *node = ctx->windows->end; node; node = node->prev) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (win && (win->state & Q_GUI_WIN_OPEN) && !(win->state & Q_GUI_WIN_MINIMISED)) return win->id;
    }
    return -1;
}

// ---- window state ----

void q_gui_close_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // Only the flag changes; the record, its widgets and its rectangle remain for a later open.
    // The close callback is not called from here.
    win->state &= ~Q_GUI_WIN_OPEN;
    /* a list left open would keep every key while its window is gone */
    _close_menus_in(ctx, win);
    if (ctx->focused >= 0) {
        Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->focused);
        // Focus is dropped only when the focused widget belongs to this window, so closing one
        // window does not interrupt typing in another. The flag on the widget and the id in the
        // context have to change together.
        if (wgt && list_search(win->widgets, wgt)) {
            wgt->state &= ~Q_GUI_STATE_FOCUSED;
            ctx->focused = -1;
        }
    }
    /* a hint goes with its window */
    if (ctx->tooltip_widget >= 0) {
        Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->tooltip_widget);
        // An id whose widget no longer exists is cleared as well, so no hint waits for something
        // that is gone.
        if (!wgt || list_search(win->widgets, wgt)) ctx->tooltip_widget = -1;
    }
    /* the next detached drawing pass takes the native display down */
    if (win->native_display) win->native_hidden = 1;
}

void q_gui_open_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->state |= Q_GUI_WIN_OPEN;
    // A display not yet taken down is simply kept by clearing the hidden mark. Otherwise a window
    // that was detached when closed needs a new display, which requires an event queue; an
    // ordinary window needs only its flag.
    if (win->native_display)
        win->native_hidden = 0;
    else if (win->native && ctx->event_queue)
        /* parked: closed while detached; it comes back in a native display
         * at its remembered size and place */
        q_gui_window_detach(ctx, window_id, win->detach_flags);
}

void q_gui_toggle_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (win) win->state ^= Q_GUI_WIN_OPEN;
}

int q_gui_window_is_open(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win && (win->state & Q_GUI_WIN_OPEN) ? 1 : 0;
}

void q_gui_minimize_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // A toggle: a second call unrolls the window again, whereas q_gui_restore_window can be
    // repeated without effect. The width and height are not touched, so nothing has to be saved
    // for the way back.
    win->state ^= Q_GUI_WIN_MINIMISED;
    _apply_native_rollup(ctx, win);
}

void q_gui_restore_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->state &= ~Q_GUI_WIN_MINIMISED;
    _apply_native_rollup(ctx, win);
}

int q_gui_window_is_minimised(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win && (win->state & Q_GUI_WIN_MINIMISED) ? 1 : 0;
}

// Toggles between the full area and the rectangle held in the restore fields. A frameless detached
// window leaves before that, since its display decides its size.
void q_gui_maximize_window(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    if (win->native_display && (win->detach_flags & Q_GUI_DETACH_FRAMELESS)) {
        /* the native display itself is maximised; the window's rectangle
         * follows through its display's resize events */
        _maximize_native(ctx, win);
        return;
    }
    if (win->state & Q_GUI_WIN_MAXIMISED) {
        win->x = win->restore_x;
        win->y = win->restore_y;
        win->w = win->restore_w;
        win->h = win->restore_h;
        win->state &= ~Q_GUI_WIN_MAXIMISED;
    } else {
        // The rectangle is saved before it is overwritten: a window at 100, 80 of 400 by 300 goes
        // to 0, 0 at full size, and the next call returns it to exactly those numbers.
        win->restore_x = win->x;
        win->restore_y = win->y;
        win->restore_w = win->w;
        win->restore_h = win->h;
        win->state &= ~Q_GUI_WIN_MINIMISED;
        win->x = 0;
        win->y = 0;
        // A virtual size, when set, is the area windows are laid out in and so takes the place of
        // the display size.
        win->w = ctx->virtual_w > 0 ? ctx->virtual_w : ctx->display_w;
        win->h = ctx->virtual_h > 0 ? ctx->virtual_h : ctx->display_h;
        win->state |= Q_GUI_WIN_MAXIMISED;
    }
    // Runs after both directions of the toggle, since adaptive resizing works from these fractions
    // and would otherwise bring the previous rectangle back.
    if (ctx->resize_mode == Q_GUI_RESIZE_ADAPTIVE) _window_store_normalized(ctx, win);
}

int q_gui_window_is_maximised(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win && (win->state & Q_GUI_WIN_MAXIMISED) ? 1 : 0;
}

// ---- window settings ----

void q_gui_window_set_flags(Q_GUI_CTX *ctx, int window_id, int flags)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    // Replaces the whole set; to change one flag, start from q_gui_window_get_flags and keep the
    // others.
    if (win) win->flags = flags;
}

void q_gui_window_set_content_margin(Q_GUI_CTX *ctx, int window_id, float margin)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    // Negative margins become 0. The value enters content_h at the next _window_content_extent,
    // and only for a scrolling window with content.
    if (win) win->content_margin = margin > 0 ? margin : 0;
}

int q_gui_window_get_flags(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    return win ? win->flags : 0;
}

void q_gui_window_set_caption(Q_GUI_CTX *ctx, int window_id, const char *text)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    _copy_text_field(win->caption, sizeof win->caption, text);
    // An empty caption falls back to the title. The title itself is not changed, because saved
    // geometry is matched by it.
    if (win->native_display) al_set_window_title(win->native_display, win->caption[0] ? win->caption : win->title);
}

void q_gui_window_set_wheel_scrollbar(Q_GUI_CTX *ctx, int window_id, int scrollbar_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    // The id is stored without a lookup; -1, the starting value, means that no scrollbar is
    // assigned.
    if (win) win->wheel_scrollbar = scrollbar_id;
}

void q_gui_window_set_close_callback(Q_GUI_CTX *ctx, int window_id, Q_GUI_WINDOW_CB cb, void *user)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // The callback and its data are set together so that neither is paired with an older partner.
    // The data pointer is only borrowed: free_window does not free it, so the caller keeps it
    // alive. The other three callback setters work the same way.
    win->on_close = cb;
    win->close_data = user;
}

void q_gui_window_set_content_draw_callback(Q_GUI_CTX *ctx, int window_id, Q_GUI_WINDOW_CB cb, void *user)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->on_content_draw = cb;
    win->content_draw_data = user;
}

void q_gui_window_set_minimize_callback(Q_GUI_CTX *ctx, int window_id, Q_GUI_WINDOW_CB cb, void *user)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->on_minimize = cb;
    win->minimize_data = user;
}

void q_gui_window_set_maximize_callback(Q_GUI_CTX *ctx, int window_id, Q_GUI_WINDOW_CB cb, void *user)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    win->on_maximize = cb;
    win->maximize_data = user;
}

void q_gui_window_set_tb_btn_theme(Q_GUI_CTX *ctx, int window_id, const Q_GUI_THEME *theme)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    // The theme is copied, so the caller's record may change or go away afterwards. NULL leaves
    // the current theme in place.
    if (win && theme) win->tb_btn_theme = *theme;
}

void q_gui_window_set_tb_close_theme(Q_GUI_CTX *ctx, int window_id, const Q_GUI_THEME *theme)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (win && theme) win->tb_close_theme = *theme;
}

void q_gui_window_set_tb_button_bitmaps(Q_GUI_CTX *ctx, int window_id, int button,
                                        ALLEGRO_BITMAP *normal, ALLEGRO_BITMAP *hover,
                                        ALLEGRO_BITMAP *pressed)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    // Buttons are numbered from 1 and the array from 0, so an unchecked 0 would write before the
    // row of the first button. The second index is the look: 0 normal, 1 hover, 2 pressed.
    if (!win || button < Q_GUI_TB_MINIMIZE || button > Q_GUI_TB_CLOSE) return;
    win->tb_bitmaps[button - 1][0] = normal;
    win->tb_bitmaps[button - 1][1] = hover;
    win->tb_bitmaps[button - 1][2] = pressed;
}

void q_gui_window_set_bitmaps(Q_GUI_CTX *ctx, int window_id, ALLEGRO_BITMAP *body,
                              ALLEGRO_BITMAP *title_bar, int body_mode)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) {
        q_log(LOG_WARNING, "q_gui_window_set_bitmaps: window %d not found", window_id);
        return;
    }
    // The window borrows both bitmaps: free_window does not destroy them, so they must outlive
    // their use here.
    win->bg_bitmap = body;
    win->title_bitmap = title_bar;
    win->bg_mode = body_mode;
}

// ---- geometry ----

void _window_content_extent(Q_GUI_WINDOW *win, ALLEGRO_FONT *font)
{
    // Recomputes how far the content reaches from the window's visible widgets, starting from 0,
    // so an empty window gets 0 by 0. It has to run again whenever widgets move, show, hide or, in
    // scrolling windows, change their label text.
    if (!win || !win->widgets) return;
    /* in a scrolling window a label's text claims its width, so the window
     * scrolls to it */
    const int scrolls = win->flags & Q_GUI_WINDOW_SCROLL;
    float ex = 0, ey = 0;
    list_foreach(win->widgets, node) {
        const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
        if (!wgt || !wgt->visible) continue;
        float right = wgt->x + wgt->w;
        if (scrolls && wgt->kind == Q_GUI_KIND_LABEL) right = _label_content_right(wgt, font);
        if (right > ex) ex = right;
        if (wgt->y + wgt->h > ey) ey = wgt->y + wgt->h;
    }
    win->content_w = ex;
    // Only a scrolling window with content gets the margin, below its last widget: a bottom edge
    // of 200 and a margin of 8 give 208. Width gets none, and an empty window stays at 0 so that
    // it has nothing to scroll.
    win->content_h = ey > 0 && scrolls ? ey + win->content_margin : ey;
}

void _window_store_widget_rel(Q_GUI_WINDOW *win)
{
    // Written as not greater than 0 so that NaN is refused along with zero and negative sizes;
    // dividing by any of them would spoil the fractions. The old fractions then stay.
    if (!win->widgets || !(win->w > 0) || !(win->h > 0)) return;
    list_foreach(win->widgets, node) {
        Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
        if (!wgt) continue;
        // In a window 200 wide, a widget at x 50 with width 100 gets 0.25 and 0.5.
        // q_gui_window_set_rect_axes multiplies these by the new width.
        wgt->rel_x = wgt->x / win->w;
        wgt->rel_y = wgt->y / win->h;
        wgt->rel_w = wgt->w / win->w;
        wgt->rel_h = wgt->h / win->h;
    }
}

void _window_store_normalized(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win)
{
    // A reference size, when set, is the base of the fractions, otherwise the display size: with a
    // base of 1000, x 250 is stored as 0.25.
    float dw = ctx->ref_w > 0 ? ctx->ref_w : ctx->display_w;
    float dh = ctx->ref_h > 0 ? ctx->ref_h : ctx->display_h;
    if (!(dw > 0) || !(dh > 0)) return;
    win->norm_x = win->x / dw;
    win->norm_y = win->y / dh;
    win->norm_w = win->w / dw;
    win->norm_h = win->h / dh;
    // Widget fractions are refreshed only under the scaling policy, the one for which widgets
    // follow the window's size here.
    if (win->resize_policy == Q_GUI_RESIZE_POLICY_SCALE) _window_store_widget_rel(win);
}

void q_gui_window_set_rect_axes(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                                int scale_x, int scale_y)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return;
    // Kept before the new size is written, since the tests below need to know whether each axis
    // really changed.
    const float was_w = win->w, was_h = win->h;
    win->x = x;
    win->y = y;
    // At least 1, because both sizes are divisors in the loop below.
    win->w = w > 1 ? w : 1;
    win->h = h > 1 ? h : 1;
    /* a size that stays puts nothing through its fractions: 52 / 193 * 193
     * is not 52 in floats, and a wrapped label a hair short of its lines
     * shows a scrollbar */
    if (win->w == was_w) scale_x = 0;
    if (win->h == was_h) scale_y = 0;
    list_foreach(win->widgets, node) {
        Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
        if (!wgt) continue;
        // A scaled axis moves the widget from its fractions, which must therefore be current; an
        // unscaled one keeps the widget and renews the fractions. Going from 200 to 400 wide with
        // x 50 and rel_x 0.25, scaling gives x 100, while without it x stays 50 and rel_x becomes
        // 0.125.
        if (scale_x) {
            wgt->x = wgt->rel_x * win->w;
            wgt->w = wgt->rel_w * win->w;
        } else {
            wgt->rel_x = wgt->x / win->w;
            wgt->rel_w = wgt->w / win->w;
        }
        if (scale_y) {
            wgt->y = wgt->rel_y * win->h;
            wgt->h = wgt->rel_h * win->h;
        } else {
            wgt->rel_y = wgt->y / win->h;
            wgt->rel_h = wgt->h / win->h;
        }
    }
    if (ctx->display_w > 0 && ctx->display_h > 0) {
        win->norm_x = win->x / ctx->display_w;
        win->norm_y = win->y / ctx->display_h;
        win->norm_w = win->w / ctx->display_w;
        win->norm_h = win->h / ctx->display_h;
    }
    ctx->dirty = 1;
}

void q_gui_window_set_rect(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h)
{
    q_gui_window_set_rect_axes(ctx, window_id, x, y, w, h, 1, 1);
}

void q_gui_window_set_autofit(Q_GUI_CTX *ctx, int window_id, int flags, float border)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) {
        q_log(LOG_ERR, "q_gui_window_set_autofit: window %d not found", window_id);
        return;
    }
    win->autofit_flags = flags;
    win->autofit_border = border;
    // The current position becomes the fixed centre point for the centring flag, so place the
    // window before calling this. The size does not change until q_gui_window_apply_autofit runs.
    win->autofit_x = win->x;
    win->autofit_y = win->y;
}

/* The largest right and bottom edges of the widgets (visible ones only, or
 * all), from 0. */
static void widget_edges(const Q_GUI_WINDOW *win, int visible_only, float *ex, float *ey)
{
    *ex = *ey = 0;
    list_foreach(win->widgets, node) {
        const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
        if (!wgt || (visible_only && !wgt->visible)) continue;
        // Uses the widget's own rectangle even for labels, unlike _window_content_extent, which
        // asks for the reach of a label's text in scrolling windows.
        if (wgt->x + wgt->w > *ex) *ex = wgt->x + wgt->w;
        if (wgt->y + wgt->h > *ey) *ey = wgt->y + wgt->h;
    }
}

void q_gui_window_apply_autofit(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    // Without any flag set this does nothing, not even to the content size.
    if (!win || !win->autofit_flags || !win->widgets) return;
    float ex, ey;
    widget_edges(win, 1, &ex, &ey);
    float b = win->autofit_border, t = _window_titlebar_h(win);
    if (win->autofit_flags & Q_GUI_AUTOFIT_WIDTH) {
        // With widgets reaching to 180 and a border of 10, the width is 200. The minimum is
        // applied before x is worked out, so that centring uses the final width.
        float W = 2 * b + ex;
        if (W < win->min_w) W = win->min_w;
        // Centring wins over growing left and starts from the stored anchor, so repeated calls do
        // not drift: anchor 500 and width 200 give x 400. Growing left holds the right edge: x 300
        // and width 150 become 250 and 200, both ending at 450.
        if (win->autofit_flags & Q_GUI_AUTOFIT_CENTER)
            win->x = win->autofit_x - W / 2;
        else if (win->autofit_flags & Q_GUI_AUTOFIT_GROW_LEFT)
            win->x = win->x - (W - win->w);
        // Assigned last, because growing left needs the old width for its difference; the height
        // below keeps the same order.
        win->w = W;
    }
    if (win->autofit_flags & Q_GUI_AUTOFIT_HEIGHT) {
        // The title bar is added to the height only. Content down to 90, a border of 10 and a bar
        // of 24 give 20 + 90 + 24 = 134.
        float H = 2 * b + ey + t;
        if (H < win->min_h) H = win->min_h;
        if (win->autofit_flags & Q_GUI_AUTOFIT_CENTER)
            win->y = win->autofit_y - H / 2;
        else if (win->autofit_flags & Q_GUI_AUTOFIT_GROW_UP)
            win->y = win->y - (H - win->h);
        win->h = H;
    }
    win->content_h = ey;
    win->content_w = ex;
}

// A single fit that needs no autofit flags and leaves the window's position alone.
void q_gui_window_fit_content(Q_GUI_CTX *ctx, int window_id)
{
    q_check(ctx, return);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win || !win->widgets) return;
    float ex, ey;
    // Hidden widgets count here, unlike in autofit, so the window has room for them when they are
    // shown later.
    widget_edges(win, 0, &ex, &ey);
    // A fixed allowance of 20 is added on each axis: widgets reaching to 180 give a width of 200,
    // unless the window's minimum is larger.
    float W = ex + 20, H = ey + 20 + _window_titlebar_h(win);
    win->w = W > win->min_w ? W : win->min_w;
    win->h = H > win->min_h ? H : win->min_h;
}

int q_gui_window_button_rect(Q_GUI_CTX *ctx, int window_id, int button, float *x, float *y,
                             float *w, float *h)
{
    q_check(ctx, return 0);
    Q_GUI_WINDOW *win = _find_window(ctx, window_id);
    if (!win) return 0;
    // The work is left to _tb_button_rect, which gets the context's shared style. Before this call
    // an unknown window returns 0 with the outputs untouched, so use them only after checking the
    // result.
    return _tb_button_rect(win, &ctx->style, button, x, y, w, h);
}
