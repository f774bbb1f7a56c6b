/* q_gui_int: what the toolkit's own files share and the program never
 * calls: allocation through one failure seam, the clock seam, window and
 * widget helpers, the double-click rule, the painting primitives every
 * widget painter uses, the hooks through which widget kinds take part in
 * event routing, and the window gestures. Tests include it to drive these
 * directly.
 *
 * Painters draw with Allegro's primitives and font add-ons into the current
 * target bitmap under the current transform and allocate nothing. UI thread
 * only, like the whole toolkit. */
#ifndef Q_GUI_INT_H
#define Q_GUI_INT_H

#include <cstddef>
#include <cstdint>

#include "q_gui.h"

// ---- allocation, clock and cursor seams (q_gui.cpp) ----

/* calloc that may be made to fail by _q_gui_fail_alloc; logs the library's
 * allocation message (variable and type names given) when it fails. */
void *_gui_calloc_at(size_t count, size_t size, const char *var, const char *type,
                     const char *file, const char *func, int line);
#define _gui_calloc(__ptr, __type, __count)                                                  \
    ((__ptr) = (__type *)_gui_calloc_at((__count), sizeof(__type), #__ptr, #__type, __FILE__, \
                                        __func__, __LINE__))
/* A new unlimited list, or NULL (also when the seam says so). */
LIST *_gui_new_list(void);
/* A new classic hash table, or NULL (also when the seam says so). */
HASH_TABLE *_gui_new_ht(uint64_t buckets);
/* Test hook: the nth toolkit allocation from now fails (1 the next one,
 * counting records, lists and tables); 0 turns the failure off. */
void _q_gui_fail_alloc(int nth);

/* The toolkit's clock in seconds: al_get_time, or the test's. */
double _gui_now(void);
/* Test hook: the clock (NULL: al_get_time). */
void _q_gui_set_clock(double (*now)(void));

/* Puts the cursor in force on the input display (else the main display):
 * a custom one, or (custom NULL) a system cursor id; Allegro is called only
 * when it differs from the one in force. */
void _apply_cursor(Q_GUI_CTX *ctx, int system_cursor_id, ALLEGRO_MOUSE_CURSOR *custom);
/* Test hook: the two Allegro cursor calls (NULL: Allegro's own). */
void _q_gui_set_cursor_calls(bool (*system)(ALLEGRO_DISPLAY *, ALLEGRO_SYSTEM_MOUSE_CURSOR),
                             bool (*custom)(ALLEGRO_DISPLAY *, ALLEGRO_MOUSE_CURSOR *));

// ---- text fields ----

/* Bytes of the UTF-8 character whose lead byte is c: 2 for 110xxxxx, 3 for
 * 1110xxxx, 4 for 11110xxx, else 1. Text is never validated. */
static inline int _utf8_len(unsigned char c)
{
    if ((c & 0xE0) == 0xC0) return 2;
    if ((c & 0xF0) == 0xE0) return 3;
    if ((c & 0xF8) == 0xF0) return 4;
    return 1;
}
/* The longest prefix of the len bytes at s, at most max bytes, that ends
 * on a character boundary (characters measured by their lead bytes; one cut
 * short by the end of the len bytes counts as ending there). */
static inline size_t _utf8_prefix(const char *s, size_t len, size_t max)
{
    size_t n = 0;
    while (n < len) {
        size_t step = (size_t)_utf8_len((unsigned char)s[n]);
        if (step > len - n) step = len - n;
        if (n + step > max) break;
        n += step;
    }
    return n;
}
/* Copies src (NULL: empty) into dst of size bytes as q_gui_text_safe shows
 * it (a byte that is no part of a UTF-8 character as "\xhh"), keeping
 * whole characters and escapes only, and terminates it. The number of
 * bytes written. */
size_t _copy_text_field(char *dst, size_t size, const char *src);
/* A new copy of src (NULL: "") as _copy_text_field makes it, whole (free
 * it); NULL when it could not be allocated (logged). */
char *_dup_text_field(const char *src);

// ---- windows (q_gui.cpp) ----

/* The window with that id, or NULL; logs the "ctx->windows" check when the
 * context has no window list. */
Q_GUI_WINDOW *_find_window(Q_GUI_CTX *ctx, int window_id);
/* The title-bar height, 0 for a window without a title bar. */
float _window_titlebar_h(const Q_GUI_WINDOW *win);
/* content_w, content_h from the visible widgets' right and bottom edges (in
 * a scrolling window a label reaches at least its x + text width + 8). */
void _window_content_extent(Q_GUI_WINDOW *win, ALLEGRO_FONT *font);
/* Records the rectangle as fractions of the reference (else display) size;
 * under the scaling policy also the widgets' relative rectangles. */
void _window_store_normalized(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win);
/* Every widget's relative rectangle from its rectangle and the window's
 * size (nothing when w or h is not above 0). */
void _window_store_widget_rel(Q_GUI_WINDOW *win);
/* Re-sorts the window list into its z-order bands (stable). */
void _sort_windows_by_zorder(Q_GUI_CTX *ctx);
/* Raises a normal or pop-up window to the top of its band; with only_open,
 * only when the window is open. */
void _raise_window(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, int only_open);
/* Round half up, as native sizes are rounded: add 0.5 and truncate. */
static inline int _round_px(float v)
{
    return (int)(v + 0.5f);
}

// ---- native displays (q_gui_native.cpp) ----

/* Destroys a detached window's native display, remembering its desktop
 * position and size, and puts the main display back as the target. */
void _destroy_native_display(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win);
/* Fits a frameless native display to the window's rolled-up state. */
void _apply_native_rollup(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win);
/* Toggles the maximised state of a frameless native display. */
void _maximize_native(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win);
/* The desktop position of the window's native display: what the X server
 * says, else Allegro's read-back, else (while that read-back has not moved
 * since the toolkit placed the display) the place the toolkit gave it. */
void _native_window_position(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win, int *x, int *y);
/* Moves the native display on the desktop and remembers the place. */
void _native_set_position(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, int x, int y);
/* 1 when a running window manager says it can maximise windows (it sets
 * _NET_SUPPORTING_WM_CHECK on the root window and lists both
 * _NET_WM_STATE_MAXIMIZED atoms in _NET_SUPPORTED). Only then may
 * ALLEGRO_MAXIMIZED be asked for: without one Allegro waits forever. */
int _native_wm_can_maximize(Q_GUI_CTX *ctx);
/* The monitor a maximised-by-hand display fills: the first whose rectangle
 * holds (px, py), else monitor 0 when it can be read. 1 when one was found. */
int _native_pick_monitor(int px, int py, ALLEGRO_MONITOR_INFO *out);
/* Closes the context's own Xlib connection, if open. */
void _native_close_x11(Q_GUI_CTX *ctx);
/* Test hook: the calls that count and describe monitors (NULL: Allegro's). */
void _q_gui_set_monitor_calls(int (*count)(void), bool (*info)(int adapter, ALLEGRO_MONITOR_INFO *out));
/* Test hook: 0 keeps the toolkit from asking the X server anything, as if
 * it could not be reached (1, the default, lets it). */
void _q_gui_native_use_x11(int on);

// ---- widgets (q_gui_widget.cpp) ----

/* A zeroed widget with the next id, kind, rectangle and the context theme;
 * NULL (logged) on failure. */
Q_GUI_WIDGET *_new_widget(Q_GUI_CTX *ctx, int kind, float x, float y, float w, float h);
/* The common body of every add function: a new widget of the kind in the
 * window, with a zeroed kind data record of data_size bytes (none for 0)
 * whose variable and type names go into the allocation message. The id, or
 * -1; a failed data allocation still consumes the id. The new widget is
 * put in *out when out is given. */
int _add_widget(Q_GUI_CTX *ctx, int window_id, int kind, float x, float y, float w, float h,
                size_t data_size, const char *data_var, const char *data_type, Q_GUI_WIDGET **out);
/* The destructor of a window's widget list. */
void _free_widget(void *widget);
/* The first window whose list holds the widget, or NULL. */
Q_GUI_WINDOW *_widget_window(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt);
/* The first open window holding the widget, with its content origin; NULL
 * when no open window holds it. */
Q_GUI_WINDOW *_widget_window_origin(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, float *ox, float *oy);
/* The double-click rule, run by event processing on every left press at
 * (x, y) after the press was routed: 1 when it completes a double click on
 * the hovered widget (double_clicked then names it), else 0 (the press is
 * remembered as the first of a pair). */
int _track_double_click(Q_GUI_CTX *ctx, int x, int y);

// ---- painting primitives (q_gui_paint.cpp) ----

#define Q_GUI_TEXT_CACHE_SLOTS 1024
#define Q_GUI_TEXT_CACHE_MAX 31   /* longest cached text, bytes */
#define Q_GUI_FIT_BUFFER 4096     /* fixed buffer of fitted and extracted texts */

/* One slot of the process-wide text-measure cache. */
struct Q_GUI_TEXT_SLOT {
    const ALLEGRO_FONT *font;      /* measured with */
    int32_t line_height;           /* the font's line height then */
    uint32_t hash;                 /* FNV-1a of the bytes ^ line_height * 0x9E3779B1 */
    uint16_t length;               /* bytes, under 32 */
    char text[Q_GUI_TEXT_CACHE_MAX]; /* not terminated */
    float width;                   /* al_get_text_width */
    int32_t bbox[4];               /* al_get_text_dimensions x, y, w, h */
    unsigned char width_valid;
    unsigned char bbox_valid;
};

/* How a scrollbar painter draws; filled by the caller from the style. */
struct Q_GUI_SCROLL_LOOK {
    ALLEGRO_COLOR track_color;
    ALLEGRO_COLOR thumb_color;
    float thumb_padding;           /* thumb inset across the bar */
    float thumb_corner_r;          /* 0: square thumb */
    ALLEGRO_COLOR thumb_border_color;
    float thumb_border_thickness;  /* 0: no own outline */
    int rounded_track;
    float track_inset;             /* a rounded track is shortened by this at both ends */
};

/* t, or one device pixel of the current transform when that is thicker. */
float _device_px(float t);
/* The cache slot of a text shorter than 32 bytes (hit, or taken over). */
Q_GUI_TEXT_SLOT *_text_cache_slot(const ALLEGRO_FONT *font, const char *text, size_t len);
/* Test hook: the whole cache, Q_GUI_TEXT_CACHE_SLOTS slots. */
const Q_GUI_TEXT_SLOT *_q_gui_text_cache(void);
/* Benchmark hook: lookups and hits of the cache since the last reset (reset
 * non-zero starts counting again). */
void _q_gui_text_cache_counts(uint64_t *lookups, uint64_t *hits, int reset);
/* Changes whenever q_gui_forget_font drops fonts: a width kept elsewhere
 * and measured under another epoch must be measured again. */
unsigned _text_measure_epoch(void);
/* The text's width (cached under 32 bytes); 0 without font or text. */
float _text_width_cached(const ALLEGRO_FONT *font, const char *text);
/* The same two measurements through a widget's memo (NULL: the cache
 * alone): a text the memo holds for that font is answered from it, any
 * other replaces what it holds. Same results as the cached forms. */
float _text_width_memo(Q_GUI_TEXT_MEMO *memo, const ALLEGRO_FONT *font, const char *text);
void _text_dims_memo(Q_GUI_TEXT_MEMO *memo, const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w,
                     int *h);
/* _draw_text_fit through a widget's memo (NULL: the cache alone); the
 * memo also keeps where the text was cut. */
void _draw_text_fit_memo(Q_GUI_TEXT_MEMO *memo, const ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y,
                         float max_w, const char *text);
/* The text's bounding box (cached under 32 bytes); zeros without font or text. */
void _text_dims_cached(const ALLEGRO_FONT *font, const char *text, int *x, int *y, int *w, int *h);
/* The y to draw a one-line text of the font at so that its capital
 * letters sit centred in the row (y, h): every text of a row of boxes
 * shares one baseline, whatever letters it has (a descender, the dot of
 * an i), as buttons, combo boxes and drop-down menus place theirs. */
float _text_row_top(const ALLEGRO_FONT *font, float y, float h);
/* Line callback of al_do_multiline_text: counts lines into *(int *)extra. */
bool _count_lines_cb(int line_num, const char *line, int size, void *extra);
/* Line n (0-based, lines end at '\n', a '\r' before it dropped) of text into
 * dst (4096 bytes, at most 4095 copied, always terminated); the byte offset
 * where the line starts, or -1 when there are fewer lines. */
int _text_get_line(const char *text, int n, char *dst);
/* Draws text at (x, y) cut at the end to max_w with "..." ("..." alone when
 * not even one character fits). */
void _draw_text_fit(const ALLEGRO_FONT *font, ALLEGRO_COLOR colour, float x, float y, float max_w,
                    const char *text);
/* "..." and the shortest tail of whole characters (at least one dropped)
 * that fits max_w, else "..." alone; 1. */
int _text_fit_start(const ALLEGRO_FONT *font, const char *text, float max_w, char *dst, size_t size);
/* Narrows the clipping rectangle to the transformed rectangle. */
void _clip_to_rect(int x, int y, int w, int h);
/* Shapes queued to be drawn as one draw (q_gui_batch.cpp): the same
 * arguments and the same pixels as al_draw_filled_rectangle,
 * al_draw_rectangle, al_draw_filled_rounded_rectangle,
 * al_draw_rounded_rectangle, al_draw_filled_circle and al_draw_circle, in
 * the order queued. _batch_flush draws what is queued (the shapes, then
 * the texts); call it before drawing anything else and before changing the
 * transform, clipping, blender or target. _batch_end closes a painter's
 * run of shapes: a flush, unless the window painter defers. UI thread
 * only. */
void _batch_filled_rect(float x1, float y1, float x2, float y2, ALLEGRO_COLOR c);
void _batch_rect(float x1, float y1, float x2, float y2, ALLEGRO_COLOR c, float t);
void _batch_filled_rounded_rect(float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR c);
void _batch_rounded_rect(float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR c, float t);
void _batch_filled_circle(float cx, float cy, float r, ALLEGRO_COLOR c);
void _batch_circle(float cx, float cy, float r, ALLEGRO_COLOR c, float t);
/* A fill and its outline drawn over it, with the pixels of the two calls
 * above in a row (the rectangle's fill and outline may differ in place),
 * in fewer triangles when both colours hide what is under them. */
void _batch_outlined_rect(float x1, float y1, float x2, float y2, ALLEGRO_COLOR fill, float lx1, float ly1,
                          float lx2, float ly2, ALLEGRO_COLOR line, float t);
void _batch_outlined_rounded_rect(float x1, float y1, float x2, float y2, float rx, float ry, ALLEGRO_COLOR fill,
                                  ALLEGRO_COLOR line, float t);
void _batch_outlined_circle(float cx, float cy, float r, ALLEGRO_COLOR fill, ALLEGRO_COLOR line, float t);
void _batch_flush(void);
void _batch_end(void);
/* Triangles queued and not yet drawn. */
int _batch_queued(void);
/* al_draw_text left-aligned: queued while deferring (under a transform
 * that only scales evenly and moves), else drawn at once after what is
 * queued. */
void _batch_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR c, float x, float y, const char *text);
/* Starts (1) or ends (0, flushing) deferring: painters that only queue
 * shapes and texts then leave them queued past their own end; the previous
 * setting. */
int _batch_defer(int on);
/* A filled, outlined box in the theme's colours for the state. */
void _draw_theme_box(const Q_GUI_THEME *theme, int state, float x, float y, float w, float h,
                     int rounded);
/* One scrollbar thumb; state bits 0x2 or 0x8 pull it toward border_active,
 * 0x1 toward border_hover. */
void _draw_scroll_thumb(float x, float y, float w, float h, int state, const Q_GUI_SCROLL_LOOK *look,
                        const Q_GUI_THEME *theme);
/* A track and its thumb at thumb_pos (from the track's start), thumb_len
 * long; the bar's rectangle goes into hit (may be NULL), whose inside flag
 * adds hover. */
void _draw_scrollbar(float x, float y, float w, float h, float thumb_pos, float thumb_len,
                     int vertical, int state, Q_GUI_ZONE *hit, const Q_GUI_SCROLL_LOOK *look,
                     const Q_GUI_THEME *theme);
/* A widget's horizontal bar at (x, y), view_w long. */
void _draw_widget_hscroll(float x, float y, float view_w, float content_w, float scroll_x,
                          Q_GUI_ZONE *hit, const Q_GUI_STYLE *style, const Q_GUI_THEME *theme);
/* A widget's vertical bar inside the right edge of (x, y, w, h). */
void _draw_widget_vscroll(float x, float y, float w, float h, float content_h, float scroll_y,
                          Q_GUI_ZONE *hit, const Q_GUI_STYLE *style, const Q_GUI_THEME *theme);
/* The same bar measured in rows: count rows, visible of them shown from first. */
void _draw_widget_vscroll_items(float x, float y, float w, float h, int count, int visible, int first,
                                Q_GUI_ZONE *hit, const Q_GUI_STYLE *style, const Q_GUI_THEME *theme);

// ---- drawing (q_gui_draw.cpp) ----

/* A kind's painter: draws the widget at its rectangle offset by the content
 * origin (ox, oy) of its window, with the default font and the style;
 * layout_w is the layout width labels wrap to (0 for other kinds). */
typedef void (*Q_GUI_PAINTER)(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font,
                              const Q_GUI_STYLE *style, float layout_w);
/* Test hook: replaces the painter of a kind (1..Q_GUI_KIND_COUNT; NULL: none);
 * the previous one is returned. */
Q_GUI_PAINTER _q_gui_set_kind_painter(int kind, Q_GUI_PAINTER painter);
/* Paints one window, frame and widgets, under the caller's transform. */
void _draw_window(Q_GUI_WINDOW *win, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style);
/* The rectangle of title-bar button type (Q_GUI_TB_MINIMIZE..CLOSE): 1, or 0
 * when the window has no title bar or not that button. Outputs may be NULL. */
int _tb_button_rect(const Q_GUI_WINDOW *win, const Q_GUI_STYLE *style, int type, float *x, float *y,
                    float *w, float *h);
/* 0 no tooltip, 1 the pointer rests on a widget but the delay has not
 * passed, 2 the tooltip is due (for the display being drawn). */
int _tooltip_phase(Q_GUI_CTX *ctx);
/* Draws the tooltip of tooltip_widget, in display pixels. */
void _draw_tooltip(Q_GUI_CTX *ctx);

// ---- event routing (q_gui_event.cpp) ----

/* Where the pointer is for a kind hook: in the coordinates windows are
 * placed in (on the main display through the virtual canvas and the
 * display-wide scroll; a detached window's display as delivered), with the
 * content origin of the widget's window and the event being routed. */
struct Q_GUI_POINTER {
    float x, y;                 /* pointer */
    float ox, oy;               /* content origin of the widget's window */
    const ALLEGRO_EVENT *event; /* as Allegro delivered it */
};

/* What one widget kind does with the events routing hands it. Every hook
 * may be NULL: the kind then only keeps its state bits (hover 0x1, pressed
 * 0x2, focus 0x4, dragging 0x8). Hooks run on the UI thread inside
 * q_gui_process_event and may call the widget's own callbacks; routing
 * finds its widgets again by id after each hook. */
struct Q_GUI_KIND_EVENTS {
    /* Whether the point hits the widget placed at (ox, oy); NULL: its
     * rectangle (a split pane answers for its band only). */
    int (*hit)(const Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py);
    /* A system cursor for the pointer over the widget at rest, or 0. */
    int (*cursor)(const Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py);
    /* Takes the focus on a left press and counts for Tab; NULL: by kind
     * (slider, text area, checkbox, scrollbar, list box, radio list, combo
     * box, drop-down menu, data grid, Markdown view). */
    int (*takes_focus)(const Q_GUI_WIDGET *wgt);
    /* The pointer left the widget (routing cleared its hover bit). */
    void (*unhover)(Q_GUI_WIDGET *wgt);
    /* A motion over the widget (the left button held or not). */
    void (*motion)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p);
    /* A left press, before the pressed bit and the focus. */
    void (*pre_press)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p);
    /* The left press's action, after the pressed bit and the focus; 1 when
     * the press goes on to the window as if no widget had been hit. */
    int (*press)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p);
    /* A right press on the widget. */
    void (*right_press)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p);
    /* A motion with the left button held, to a widget pressed before,
     * wherever the pointer is. */
    void (*drag)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p);
    /* The release of the left button to a widget pressed before (its
     * pressed bit is already cleared). taken says whether a widget of this
     * kind already waits for its callback in this release; 1 asks for
     * after_release once every pressed widget is released. */
    int (*release)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p, int taken);
    /* The callback the release asked for (first button, then checkbox,
     * then Markdown link: by kind number). */
    void (*after_release)(Q_GUI_CTX *ctx, int widget_id);
    /* A motion or press while the widget holds the capture. */
    void (*capture_drag)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p);
    /* The capture ends (release of the left button). */
    void (*capture_end)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt);
    /* A wheel notch over the widget (dz, dw as Allegro gives them); 1 used. */
    int (*wheel)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p, int dz, int dw);
    /* ALLEGRO_EVENT_KEY_CHAR to the focused widget; 1 used. */
    int (*key)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *event);
    /* For the focused widget: 1 when ALLEGRO_EVENT_KEY_DOWN of this key may
     * still fire an unscoped key binding, 0 when the widget keeps it; NULL:
     * by kind. */
    int (*key_passes)(const Q_GUI_WIDGET *wgt, int keycode);
    /* A button's key binding against the key, the modifiers (masked to
     * 0x47) and the focused widget: 0 no match, 1 an unscoped binding
     * matches, 2 a scoped one whose scope holds the focused widget. */
    int (*binding)(const Q_GUI_WIDGET *wgt, int keycode, int modifiers, int focused);
    /* Presses the button as its key binding does (flash, toggle, callback). */
    void (*activate)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt);
    /* Ctrl+C: copies the widget's selection to the clipboard; 1 when there
     * was one. */
    int (*copy)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt);
    /* Ctrl+A: selects the widget's whole text; 1 when done. */
    int (*select_all)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt);
    /* The middle button: the primary selection pasted into the focused
     * widget. */
    void (*paste_primary)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt);
    /* A press completed a double click on the widget. */
    void (*double_click)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt);
    /* The widget's open list (combo list, drop-down menu, suggestions)
     * offered a left press or a motion; 1 ends the routing. */
    int (*list_mouse)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p);
    /* ... a wheel notch (dz); 1 used. */
    int (*list_wheel)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, int dz);
    /* ... ALLEGRO_EVENT_KEY_CHAR; 1 used. */
    int (*list_key)(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *event);
};

/* The hooks of a kind (1..Q_GUI_KIND_COUNT); NULL for none or another
 * number. */
const Q_GUI_KIND_EVENTS *_kind_events(int kind);
/* Test hook: replaces the hooks of a kind (NULL: none); the previous ones
 * are returned. Each kind's hooks join the table when the kind is built. */
const Q_GUI_KIND_EVENTS *_q_gui_set_kind_events(int kind, const Q_GUI_KIND_EVENTS *events);
/* 1 when a left press gives the widget the focus (and Tab stops at it). */
int _widget_takes_focus(const Q_GUI_WIDGET *wgt);
/* 1 when the window belongs to the display being routed (or drawn):
 * ctx->event_display is its native display, or NULL for attached ones. */
static inline int _window_on_event_display(const Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win)
{
    return win->native_display == ctx->event_display;
}
/* A display point (x, y) of the display being routed in the coordinates
 * windows are placed in: on the main display through the virtual canvas,
 * then, with scrolled, plus the display-wide scroll; unchanged on a
 * detached window's display. */
void _map_pointer(const Q_GUI_CTX *ctx, float x, float y, int scrolled, float *px, float *py);
/* 1 when (px, py) lies on the open window as hit-testing sees it: its
 * rectangle, a rolled-up window's title bar only. */
int _window_contains(const Q_GUI_WINDOW *win, float px, float py);
/* A custom widget's mouse record: pointer relative to the widget's
 * rectangle, modifiers from the context. */
Q_GUI_MOUSE_EVENT _mouse_record(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, int type, int button,
                                const Q_GUI_POINTER *p, int wheel);

// ---- the basic kinds: painters, hooks and shared rules ----
/* Painters of the kinds (Q_GUI_PAINTER); each draws nothing for a widget
 * without its kind record. */
void _draw_button(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                  float layout_w);
void _draw_checkbox(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                    float layout_w);
void _draw_image(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                 float layout_w);
void _draw_label(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                 float layout_w);
void _draw_slider(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                  float layout_w);
void _draw_scrollbar_widget(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                            float layout_w);
void _draw_progressbar(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                       float layout_w);
void _draw_splitpane(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                     float layout_w);
void _draw_custom(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                  float layout_w);

/* Event hooks of the kinds that have some (q_gui_event.cpp's table). */
extern const Q_GUI_KIND_EVENTS _button_events;    /* clicks, focused keys, key bindings */
extern const Q_GUI_KIND_EVENTS _checkbox_events;  /* clicks and keys flip it */
extern const Q_GUI_KIND_EVENTS _slider_events;    /* press, drag, keys, wheel, double click */
extern const Q_GUI_KIND_EVENTS _scrollbar_events; /* press, drag, keys, wheel */
extern const Q_GUI_KIND_EVENTS _splitpane_events; /* hit on the band, resize cursor, captured drag */
extern const Q_GUI_KIND_EVENTS _custom_events;    /* mouse records to the owner */

/* Presses a button as a key does: a toggle flips, it looks pressed for
 * 0.12 s, the frame is redrawn for 0.17 s at least, on_click is called. */
void _button_activate(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt);

/* Slider rules shared by the painter and event processing. */
double _slider_snap(const Q_GUI_SLIDER_DATA *sd, double v);
double _slider_increment(const Q_GUI_SLIDER_DATA *sd);
/* Handle centre along the track (from the left, or from the bottom of a
 * vertical slider) and radius. */
void _slider_handle(const Q_GUI_WIDGET *wgt, const Q_GUI_STYLE *style, float *pos, float *radius);
/* The value as the label prints it, into 32 bytes. */
void _slider_text(const Q_GUI_SLIDER_DATA *sd, double v, char *dst);
/* 1 when fmt is a printf format for exactly one double: one %f, %e or %g
 * conversion (flags, width, precision, an optional l), "%%" aside. */
int _slider_format_ok(const char *fmt);
/* Distance along the split pane's axis from its divider to the point. */
float _splitpane_distance(const Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py);

/* The label's text layout (stack tables, no allocation). */
#define Q_GUI_LABEL_WORDS 256 /* words and lines laid out */
#define Q_GUI_LABEL_ITEMS 770 /* line-breaker items */
/* Fills the word tables (offsets, byte lengths, widths; breaks[i] = line
 * feeds before word i, breaks[count] those after the last); the count, at
 * most Q_GUI_LABEL_WORDS. */
int _label_split_words(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, int *offsets, int *lengths,
                       float *widths, int *breaks);
/* 1 when the text holds more words than _label_split_words lays out. */
int _label_words_dropped(const Q_GUI_LABEL_DATA *ld);
/* Breaks count words into lines of at most max_w: line_starts[l] is the
 * first word of line l (line_starts[lines] = count), para_ends[l] (may be
 * NULL) 1 for a line that ends a paragraph. The number of lines, at most
 * Q_GUI_LABEL_WORDS. */
int _label_break_lines(const float *widths, const int *breaks, int count, float space_w, float max_w,
                       int *line_starts, unsigned char *para_ends);
/* _label_break_lines where joined[i] (NULL: none) = 1 makes word i follow
 * word i - 1 with no space between, a line free to break there. */
int _label_break_lines_joined(const float *widths, const int *breaks, const unsigned char *joined, int count,
                              float space_w, float max_w, int *line_starts, unsigned char *para_ends);
/* A wrapped label's words laid out in lines. A word wider than the line is
 * cut into pieces (whole characters, each at most an eighth of the line,
 * joined[] 1 from the second on, piece[] 1 for all of them) that fill the
 * lines one after the other, so that all of it shows. */
struct Q_GUI_LABEL_LAYOUT {
    int offsets[Q_GUI_LABEL_WORDS], lengths[Q_GUI_LABEL_WORDS], breaks[Q_GUI_LABEL_WORDS + 1];
    int starts[Q_GUI_LABEL_WORDS + 1];
    float widths[Q_GUI_LABEL_WORDS];
    unsigned char ends[Q_GUI_LABEL_WORDS], joined[Q_GUI_LABEL_WORDS], piece[Q_GUI_LABEL_WORDS];
    int count, lines;
    float space;
};
void _label_layout(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float max_w, Q_GUI_LABEL_LAYOUT *out);
/* The x of each word of line l from x0 (into xs, by word index): a line
 * that ends a paragraph, or that holds a piece of a cut word, keeps one
 * space between its words; any other line of several words is justified
 * to avail. */
void _label_line_place(const Q_GUI_LABEL_LAYOUT *lay, int l, float avail, float x0, float *xs);
/* The line callback of _label_break_lines; state is its own record. */
void _label_line_start(size_t first, size_t end, size_t line, double width, void *state);
/* Height of the text wrapped at max_w: 0 without words. */
float _label_measure_wrapped(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float max_w);
/* The width the label lays its text out in, given the room its window
 * offers it (0: none; _label_room) and its x: its own width, or up to the
 * room when its text needs more (a left-aligned label that does not
 * shorten its text on purpose always takes the room). */
float _label_layout_width(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *font, float w, float room, float x,
                          float padding);
/* The right edge a label claims in a scrolling window's content: x + its
 * widest line + 8 (x + w for a wrapped or empty one). */
/* 1 when the widget has a hint to show: a tooltip, or a text it shows
 * shortened (q_gui_widget_hint). */
int _widget_has_hint(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt);
/* A progress bar's text as its painter draws it: the shown text (fitted to
 * the bar less pad on each side) into shown, its x from the bar's left and
 * its width; 1 when whole, 2 when shortened, 0 when there is none. */
int _progressbar_text(const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *f, float pad, char *shown, size_t size, float *x,
                      float *w);
/* An empty one-line text area's placeholder as its painter draws it: the
 * shown text fitted to room into shown; 1 when whole, 2 when shortened, 0
 * when none is shown. */
int _textarea_placeholder_text(const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *f, float room, char *shown, size_t size);
/* Where a label of one or several lines (not a wrapped one) draws its
 * text, in its window's content coordinates, as the painter does with the
 * window's layout width room: box = x, y, w, h (the ink of one line, the
 * line block of several); *shortened 1 when a line is wider than the room
 * and drawn cut with "...". 0 when it draws no such text. */
int _label_text_box(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, float room, float box[4], int *shortened);
/* The layout width a window offers its labels (0 none), as its painter
 * gives it. */
float _window_label_room(const Q_GUI_WINDOW *win, const Q_GUI_STYLE *style);
/* The room the window offers this label, in its content coordinates: the
 * window's (above) for a label that lets its text run on; for one that
 * shortens its text on purpose (an ellipsis mode), the free space right of
 * it up to the nearest widget beside it on its rows or the edge of the
 * window's view, whichever comes first, so that a line shortens only where
 * it meets something. */
float _label_room(const Q_GUI_WINDOW *win, const Q_GUI_WIDGET *wgt, const Q_GUI_STYLE *style);
float _label_content_right(const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *font);
/* Hit tests of the label's text as drawn, each giving a byte offset. The
 * boundary of s[0..len) nearest to x from where s is drawn: */
int _label_offset_at_x(const ALLEGRO_FONT *f, const char *s, int len, float x);
/* Where a one-line text is drawn in a label at X laid out L wide. */
float _label_text_origin(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f, float L, float pad, float X);
/* A text of several lines, its block centred in the label's height H. */
int _label_offset_at(const Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f, float L, float pad, float X, float Y, float H,
                     float px, float py);
/* A wrapped label (alignment 3), its justified lines and scroll. */
int _label_justified_offset_at(Q_GUI_WIDGET *wgt, Q_GUI_LABEL_DATA *ld, const ALLEGRO_FONT *f,
                               const Q_GUI_STYLE *style, float X, float Y, float px, float py);
extern const Q_GUI_KIND_EVENTS _label_events;

// ---- window gestures (q_gui_gesture.cpp) ----

/* The pointer-to-scroll rule of every scrollbar: a track of length L shows
 * V of S, with a thumb at least m long; p is the pointer's offset from the
 * track's start. The thumb's centre follows the pointer. The position in
 * 0..S - V; 0 with *valid 0 when the thumb cannot move (L - T <= 0 or
 * S - V <= 0). valid may be NULL. */
float _thumb_map(float p, float L, float V, float S, float m, int *valid);
/* The same for lists scrolled by whole rows: the first visible row, in
 * 0..rows - visible. */
int _thumb_map_rows(float p, float L, int visible, int rows, float m);

/* The content scrollbars of a window as event processing sees them. */
struct Q_GUI_WINDOW_BARS {
    int vbar, hbar;     /* they exist */
    float vx, vy, vlen; /* vertical bar: left edge, top, length (its width is scrollbar_size) */
    float hx, hy, hlen; /* horizontal bar: left, top edge, length */
    float view_h;       /* visible content height (less the horizontal bar) */
    float view_w;       /* visible content width (less the vertical bar) */
};
/* The bars of a window with content scrolling that is not rolled up, from
 * its content size brought up to date; both 0 otherwise. */
void _window_bars(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, Q_GUI_WINDOW_BARS *out);
/* The display-wide scrollbars of the main display: exist, rectangles. */
struct Q_GUI_GLOBAL_BARS {
    float view_w, view_h; /* viewport: the virtual canvas, else the display */
    int vbar, hbar;
    float vlen, hlen;     /* lengths (the viewport less the other bar) */
};
/* The extent of the main display's open windows (stored in extent_w,
 * extent_h) and the bars it calls for. */
void _global_bars(Q_GUI_CTX *ctx, Q_GUI_GLOBAL_BARS *out);
/* The display-wide scrollbars' part of the routing of the main display,
 * with (px, py) through the canvas but not the scroll and left_press set
 * for a new press of the left button: 1 when the event ends there (a drag
 * in progress or begun), else 0. Nothing on a detached window's display. */
int _gesture_global_bars(Q_GUI_CTX *ctx, const ALLEGRO_EVENT *ev, float px, float py, int left_press);
/* Hover and a left press on the window's content scrollbars: 1 when the
 * press started a thumb drag. */
int _gesture_content_bars(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py, int left_press);
/* A left press on the resize grip starts resizing: 1 when it did. */
int _gesture_grip(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py);
/* 1 when the pointer is on the window's title bar (none without one). */
int _on_title_bar(const Q_GUI_WINDOW *win, float px, float py);
/* The title bar's part of a mouse event: button hover, a left press on a
 * button or on the bar (which starts moving), the release that completes
 * a button press (its callback or default action). */
void _gesture_title_bar(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py, int left_press, int left_release);
/* Starts moving the window by the pointer, unless it cannot be moved
 * (flag 0x40), is maximised or is moving already. */
void _gesture_start_move(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py);
/* A motion with the left button held: the window moving, resizing or
 * dragging a content thumb follows the pointer. */
void _gesture_follow(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, float px, float py);
/* The release of the left button ends the window's gesture. */
void _gesture_end(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win);
/* Ends every gesture of the window (a switch-out of its display). */
void _gesture_cancel(Q_GUI_WINDOW *win);
/* Starts a frameless detached window's desktop move: remembers where the
 * pointer and the native display are on the desktop. */
void _native_drag_begin(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win);
/* Test hook: the desktop pointer query (NULL: al_get_mouse_cursor_position). */
void _q_gui_set_cursor_position_call(bool (*call)(int *x, int *y));

// ---- canvas (q_gui_canvas.cpp) ----

/* Scale and offsets of the virtual canvas from the stored sizes. */
void _canvas_fit(Q_GUI_CTX *ctx);
/* Test hook: reads a display's size and its backbuffer's size (1 when the
 * display has a backbuffer, else 0); NULL restores Allegro's. */
void _q_gui_set_display_probe(int (*probe)(ALLEGRO_DISPLAY *display, int *dw, int *dh, int *bw,
                                           int *bh));

// ---- list boxes, radio lists, combo boxes, drop-down menus ----

/* Grows an item array when it is full: capacity 8 from 0, else doubled
 * (an overflow fails); the items in use are copied. 0, or -1 (logged under
 * "_items_grow") with the array unchanged. */
int _items_grow(Q_GUI_LISTITEM **items, size_t *capacity, size_t count);
/* A list box's layout. */
struct Q_GUI_LISTBOX_METRICS {
    float row_h;     /* effective row height, >= 1 */
    float content_w; /* widest text plus padding, 0 none */
    float view_w;    /* width the texts are seen in */
    int hbar;        /* the horizontal bar is needed */
    int visible;     /* whole rows shown */
};
/* Fills out; measures the rows again only when their widest width is out
 * of date (rows, font or epoch changed), else reads it from ld. */
void _listbox_metrics(const Q_GUI_WIDGET *wgt, Q_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font,
                      const Q_GUI_STYLE *style, Q_GUI_LISTBOX_METRICS *out);
/* Marks the rows' texts changed: every writer of a list box's item texts
 * calls it after the change. */
void _listbox_items_changed(Q_GUI_LISTBOX_DATA *ld);
/* Selects only that row (none when row is out of range), without a callback. */
void _listbox_select_only(Q_GUI_LISTBOX_DATA *ld, int row);
/* The text of the list box's row under (px, py) (the pointer as mapped
 * for the windows) when the list shortens its rows and draws that one
 * shortened, else NULL. */
const char *_listbox_shortened_row(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, float px, float py);
void _draw_listbox(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                   float layout_w);
void _draw_radiolist(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                     float layout_w);
extern const Q_GUI_KIND_EVENTS _listbox_events;
extern const Q_GUI_KIND_EVENTS _radiolist_events;
/* The rectangle of an open combo list or drop-down menu (in the
 * coordinates windows are placed in), its rows and their text width. */
struct Q_GUI_DROPLIST {
    float x, y, w, h; /* the list */
    float row_h;
    int rows;         /* rows shown: min(max_visible, count) */
    float text_w;     /* T: the width rows use, less the scrollbar */
    float bar_w;      /* S: the scrollbar's width */
    int scrolls;      /* count > max_visible */
};
/* The top of a list L high opened from a widget at top, h high, on a
 * display D high (not known when <= 0); up asks for the list above. */
float _droplist_top(float D, float top, float h, float L, int up);
/* 1 with the geometry of the widget's list when its window is open. */
int _combobox_list_geometry(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_DROPLIST *out);
/* 1 when (px, py), the pointer placed as windows are (scroll included),
 * lies on the open list of the combo box or drop-down menu id on the
 * display being routed or drawn; *whole (may be NULL) then names the
 * whole text of the row there when that row is drawn shortened, else
 * NULL, and rect (may be NULL) takes the list's x, y, w, h. 0 when the
 * point is off that list or the list is not open. */
int _droplist_hint(Q_GUI_CTX *ctx, int id, float px, float py, const char **whole, float *rect);
/* The combo box or drop-down menu whose open list lies under (px, py) as
 * above, or -1. */
int _open_list_under(Q_GUI_CTX *ctx, float px, float py);
/* Closes an open combo-box list and an open drop-down menu whose widget
 * lies in win (NULL: wherever they lie); a widget no longer found counts as
 * lying there. */
void _close_menus_in(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win);
/* Moves a text's drawing point onto the nearest whole device pixel (the
 * current transform's, when it only moves and scales evenly): a glyph's
 * one-pixel stroke drawn half a pixel off may vanish. The label's painter
 * places its texts so; _batch_text draws where it is told. */
void _text_snap(float *x, float *y);
int _dropmenu_list_geometry(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_DROPLIST *out);
void _draw_combobox(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                    float layout_w);
void _draw_dropmenu(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                    float layout_w);
/* The open lists, drawn after the windows of the display being drawn. */
void _draw_combobox_list(Q_GUI_CTX *ctx);
void _draw_dropmenu_list(Q_GUI_CTX *ctx);
extern const Q_GUI_KIND_EVENTS _combobox_events;
extern const Q_GUI_KIND_EVENTS _dropmenu_events;

// ---- text areas (q_gui_textarea.cpp) ----

/* What _textarea_glyph_step measures of the character at a position. */
struct Q_GUI_GLYPH_STEP {
    size_t bytes;  /* 1..4, cut at the end of the text */
    float width;   /* in the font, 0 without one */
    int line_feed; /* the character is a line feed */
    int wrap;      /* it passes limit and is not the first on its line */
};
Q_GUI_GLYPH_STEP _textarea_glyph_step(const char *text, size_t len, size_t pos, const ALLEGRO_FONT *font, float x,
                                      float limit, float min_x);
/* Line height x lines of the text wrapped at w - 2 x padding; one line when empty. */
float _textarea_text_height(const Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float w, float padding);
/* One ALLEGRO_EVENT_KEY_CHAR: 1 consumed, 0 not (Enter in a single-line area). */
int _textarea_handle_key(Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev, const ALLEGRO_FONT *font, float padding,
                         float scrollbar_size, Q_GUI_CTX *ctx);
void _textarea_delete_selection(Q_GUI_WIDGET *wgt);
/* The paste step: filters the text and inserts it whole or not at all. */
void _textarea_insert_text(Q_GUI_WIDGET *wgt, Q_GUI_TEXTAREA_DATA *td, const char *text);
void _textarea_copy_to_clipboard(const Q_GUI_TEXTAREA_DATA *td, ALLEGRO_DISPLAY *display);
void _textarea_draw(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                    float layout_w);
void _textarea_draw_placeholder(const Q_GUI_TEXTAREA_DATA *td, const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *font,
                                float x, float y);
extern const Q_GUI_KIND_EVENTS _textarea_events;

// ---- text suggestions (q_gui_suggest.cpp) ----

/* The token around the caret: from after the nearest separator before it
 * (spaces and tabs skipped, never past the caret) to the next separator at
 * or after it (the caret itself at the end of the text). */
void _suggest_token_bounds(const Q_GUI_TEXTAREA_DATA *td, size_t *start, size_t *end);
/* Asks the provider for the token typed so far and opens, updates or
 * closes the list; unless force, an open list with the same query stays. */
void _suggest_refresh(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, int force);
/* Replaces the token with the highlighted suggestion and closes the list
 * (only closes it when the result would not fit). */
void _suggest_accept(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt);
/* Moves a list's highlighted row by delta, from hover, else fallback, else
 * from past the end (delta < 0) or before the start, keeping it among the
 * visible rows from first. */
void _list_move_hover(int *hover, int *first, int count, int visible, int delta, int fallback);
/* The open list's rectangle, row height and rows shown: 1, else 0. */
int _suggest_geometry(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, float *x, float *y, float *w, float *h, float *row_h,
                      int *rows);
/* Paints the open list in the pass of its window's display. */
void _suggest_draw(Q_GUI_CTX *ctx);
/* A character event of the focused text area offered to its suggestions:
 * 1 or 0 when they took it (consumed or not), -1 when it goes on to the
 * key handler. */
int _suggest_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev);
/* The text area's list_mouse hook: the pointer over the open list. */
int _suggest_mouse(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p);
/* Closes the text area's list (the items are kept). */
void _suggest_close(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt);

// ---- selections and the clipboard (q_gui_select.cpp) ----

/* The text goes to the foundation clipboard's selection (0 the clipboard,
 * 1 the primary selection) when it is ready; otherwise selection 0 goes to
 * Allegro's clipboard of the display (when given), 1 nowhere. */
void _qgui_clip_set(ALLEGRO_DISPLAY *display, int selection, const char *text);
/* The foundation clipboard's selection as a copy from al_malloc (the caller
 * frees it with al_free); NULL when it is not ready, holds no text or the
 * copy fails. */
char *_qgui_clip_get(int selection);
/* A press in a text area, label or Markdown view: the syntax view's
 * selection goes (its ends and its owner), and the label selection unless
 * it is keep_label's. */
void _selection_owners_drop(Q_GUI_CTX *ctx, int keep_label);
/* Offers the current selection (of the label holding one, else of the
 * syntax view holding one, else of the focused Markdown view or text area;
 * never a masked text area's) as the
 * primary selection, when its text differs from the last one offered. */
void _qgui_publish_primary_selection(Q_GUI_CTX *ctx);

// ---- Markdown views (q_gui_markdownview.cpp) ----

void _draw_markdownview(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                        float layout_w);
extern const Q_GUI_KIND_EVENTS _markdownview_events;
// ---- hex views, syntax views, data grids ----

/* A hex view's row text: the offset's low 32 bits "%08lX  ", B groups
 * "%02X " (three spaces past the end), " |", the printable column (bytes
 * 32-126 as themselves, others '.', one character per existing byte) and
 * "|", into dst of size bytes. The bytes written. */
size_t _hexview_row_text(const Q_GUI_HEXVIEW_DATA *hd, size_t offset, char *dst, size_t size);
/* One ALLEGRO_EVENT_KEY_CHAR of an editable hex view with visible rows:
 * 1 used, 0 not (not editable, or not one of its keys). */
int _hexview_handle_key(Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev, int visible_rows);
void _draw_hexview(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                   float layout_w);
extern const Q_GUI_KIND_EVENTS _hexview_events;

/* Colour classes of a syntax view's runs: theme text_normal, border_active,
 * border_hover, text_active, and the diff's three fixed colours. */
#define Q_GUI_SYN_N 0
#define Q_GUI_SYN_K 1
#define Q_GUI_SYN_P 2
#define Q_GUI_SYN_T 3
#define Q_GUI_SYN_HUNK 4
#define Q_GUI_SYN_ADD 5
#define Q_GUI_SYN_DEL 6
struct Q_GUI_SYNTAX_RUN {
    int start, end; /* bytes of the line, [start, end) */
    int colour;     /* Q_GUI_SYN_* */
};
/* The coloured runs of one line (len bytes, its line feed and a trailing
 * carriage return excluded) in a mode; line is its index, header_end the
 * view's. Calls run(start, end, colour, user) left to right over every
 * byte; no state is carried between lines. */
void _syntax_line_runs(int mode, const char *line, int len, int line_index, int header_end,
                       void (*run)(int start, int end, int colour, void *user), void *user);
/* The width of n bytes of text, measured in pieces of at most 511 bytes
 * cut before a UTF-8 continuation byte (cached under 32 bytes). */
float _text_width_n(const ALLEGRO_FONT *font, const char *text, size_t n);
/* The byte offset of the text under a pointer at (px, py). */
int _syntaxview_offset_at(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py);
/* Clears the syntax view selection named by the context (owner -1). */
void _syntax_selection_drop(Q_GUI_CTX *ctx);
void _draw_syntaxview(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                      float layout_w);
extern const Q_GUI_KIND_EVENTS _syntaxview_events;

/* The comparison the sort uses, for cells a and b in direction d (1 or
 * -1): digit strings by value (any length), others case-folded (ASCII). */
int _datagrid_compare(const char *a, const char *b, int d);
void _draw_datagrid(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                    float layout_w);
extern const Q_GUI_KIND_EVENTS _datagrid_events;

// ---- theme and layout files (q_gui_layout.cpp) ----

struct cJSON;
/* A colour as the array [r, g, b, a] of bytes under name. */
void _theme_json_put_color(cJSON *object, const char *name, ALLEGRO_COLOR colour);
/* The colour under name: an array of at least four elements, each number
 * truncated to its low 8 bits (a non-number or non-finite one counts as
 * 0); anything else gives fallback. */
ALLEGRO_COLOR _theme_json_get_color(const cJSON *object, const char *name, ALLEGRO_COLOR fallback);

#endif
