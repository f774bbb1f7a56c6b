/* q_gui_markdownview: the Markdown view (kind 18), a read-only scrolling
 * box whose Markdown text the library's renderer (q_markdown) lays out,
 * draws and maps points to; this file keeps the text, the fonts, the
 * style, the scroll, the layout height, the selection over the cached
 * plain text and the link pressed, paints the view and says what it does
 * with presses, drags, releases, double clicks, the wheel and its keys.
 *
 * Owns the view's text, plain-text cache and pressed link (freed with the
 * widget by q_gui_widget.cpp); the fonts stay the caller's. It only hands a
 * clicked link's target to the callback and never opens anything itself.
 *
 * Sections: lookup, plain text, creation and setters, selection,
 * painting, events.
 *
 * UI thread only; no lock. */
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "q_clipboard.h"
#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_str.h"

#define LINK_MAX 128 /* bytes of a pressed link's target, NUL included */

// ---- lookup ----

static Q_GUI_MARKDOWNVIEW_DATA *view(Q_GUI_CTX *ctx, int id, Q_GUI_WIDGET **out = NULL)
{
    if (out) *out = NULL;
    if (!ctx) return NULL;
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    if (!wgt || wgt->kind != Q_GUI_KIND_MARKDOWN || !wgt->data) return NULL;
    if (out) *out = wgt;
    return (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
}

static const char *text_of(const Q_GUI_MARKDOWNVIEW_DATA *md)
{
    return md->text ? md->text : "";
}

/* A copy of text as the toolkit keeps texts (_copy_text_field). */
static char *copy_text(const char *text, const char *var)
{
    const size_t n = q_utf8_escaped_length(text);
    char *out = (char *)_gui_calloc_at(n + 1, 1, var, "char", __FILE__, __func__, __LINE__);
    if (out) _copy_text_field(out, n + 1, text);
    return out;
}

// ---- plain text ----

/* The plain text of the current parse options, rebuilt when missing or
 * built with other options; the selection is cut to it. NULL when the
 * renderer cannot build it. */
static const char *plain(Q_GUI_MARKDOWNVIEW_DATA *md)
{
    if (md->plain && md->plain_flags == md->style.options) return md->plain;
    free(md->plain);
    md->plain_len = 0;
    const char *t = text_of(md);
    md->plain = q_markdown_plain_text(t, strlen(t), md->style.options, &md->plain_len);
    if (!md->plain) md->plain_len = 0;
    md->plain_flags = md->style.options;
    if (md->sel_anchor > md->plain_len) md->sel_anchor = md->plain_len;
    if (md->sel_end > md->plain_len) md->sel_end = md->plain_len;
    return md->plain;
}

// ---- creation and setters ----

/* The style's colours from the widget theme and the regular font's size. */
static void theme_colours(const Q_GUI_WIDGET *wgt, Q_GUI_MARKDOWNVIEW_DATA *md)
{
    const float lh = md->fonts.regular ? (float)al_get_font_line_height(md->fonts.regular) : 16;
    q_markdown_set_colours(&md->style, &wgt->theme.text_normal, &wgt->theme.bg_normal, lh);
}

int q_gui_add_markdownview(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                           const Q_GUI_MARKDOWN_FONTS *fonts)
{
    q_check(ctx, return -1);
    q_check(_find_window(ctx, window_id), return -1);
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_MARKDOWN, x, y, w, h, sizeof(Q_GUI_MARKDOWNVIEW_DATA), "md",
                         "Q_GUI_MARKDOWNVIEW_DATA", &wgt);
    if (id < 0 || !wgt) return -1;
    Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
    if (fonts) md->fonts = *fonts;
    md->text = copy_text("", "md->text"); /* NULL reads as "" */
    theme_colours(wgt, md);
    md->layout_w = -1;
    md->dirty = 1;
    md->auto_colours = 1;
    ctx->dirty = 1;
    return id;
}

void q_gui_markdownview_set_text(Q_GUI_CTX *ctx, int id, const char *text)
{
    q_check(ctx, return);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md) return;
    char *copy = copy_text(text ? text : "", "copy");
    if (!copy) return;
    free(md->text);
    md->text = copy;
    md->scroll_y = 0;
    md->dirty = 1;
    free(md->plain);
    md->plain = NULL;
    md->plain_len = 0;
    free(md->pressed_link);
    md->pressed_link = NULL;
    md->sel_anchor = md->sel_end = 0;
    md->selecting = 0;
    ctx->dirty = 1;
}

const char *q_gui_markdownview_get_text(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return NULL);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    return md ? text_of(md) : NULL;
}

void q_gui_markdownview_set_fonts(Q_GUI_CTX *ctx, int id, const Q_GUI_MARKDOWN_FONTS *fonts)
{
    q_check(ctx, return);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md || !fonts) return;
    md->fonts = *fonts;
    md->dirty = 1;
    ctx->dirty = 1;
}

Q_MARKDOWN_STYLE *q_gui_markdownview_get_style(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return NULL);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md) return NULL;
    md->dirty = 1;
    md->auto_colours = 0;
    ctx->dirty = 1;
    return &md->style;
}

void q_gui_markdownview_set_scroll(Q_GUI_CTX *ctx, int id, float y)
{
    q_check(ctx, return);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md) return;
    md->scroll_y = y > 0 ? y : 0;
    ctx->dirty = 1;
}

float q_gui_markdownview_get_scroll(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return 0);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    return md ? md->scroll_y : 0;
}

float q_gui_markdownview_get_content_height(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return 0);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    return md ? md->content_h : 0;
}

void q_gui_markdownview_set_link_callback(Q_GUI_CTX *ctx, int id, Q_GUI_LINK_CB callback, void *user)
{
    q_check(ctx, return);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md) return;
    md->link_cb = callback;
    md->link_user = user;
}

// ---- selection ----

const char *q_gui_markdownview_get_plain_text(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return NULL);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    return md ? plain(md) : NULL;
}

int q_gui_markdownview_get_selection_range(Q_GUI_CTX *ctx, int id, size_t *low, size_t *high)
{
    if (low) *low = 0;
    if (high) *high = 0;
    q_check(ctx, return 0);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md || !plain(md)) return 0;
    const size_t a = md->sel_anchor < md->sel_end ? md->sel_anchor : md->sel_end;
    const size_t b = md->sel_anchor < md->sel_end ? md->sel_end : md->sel_anchor;
    if (low) *low = a;
    if (high) *high = b;
    return a < b;
}

char *q_gui_markdownview_get_selection(Q_GUI_CTX *ctx, int id)
{
    size_t a, b;
    if (!q_gui_markdownview_get_selection_range(ctx, id, &a, &b)) return NULL;
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    char *out = (char *)_gui_calloc_at(b - a + 1, 1, "out", "char", __FILE__, "q_gui_markdownview_get_selection",
                                       __LINE__);
    if (!out) return NULL;
    memcpy(out, md->plain + a, b - a);
    return out;
}

void q_gui_markdownview_set_selection(Q_GUI_CTX *ctx, int id, size_t anchor, size_t end)
{
    q_check(ctx, return);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md || !plain(md)) return;
    md->sel_anchor = anchor < md->plain_len ? anchor : md->plain_len;
    md->sel_end = end < md->plain_len ? end : md->plain_len;
    md->selecting = 0;
    ctx->dirty = 1;
}

void q_gui_markdownview_select_all(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md || !plain(md)) return;
    md->sel_anchor = 0;
    md->sel_end = md->plain_len;
    md->selecting = 0;
    ctx->dirty = 1;
}

/* Letters, digits and underscore of ASCII, and every byte of a multi-byte
 * UTF-8 character. */
static int word_byte(unsigned char c)
{
    return c >= 0x80 || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

void q_gui_markdownview_select_word(Q_GUI_CTX *ctx, int id, size_t pos)
{
    q_check(ctx, return);
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md || !plain(md) || md->plain_len == 0) return;
    const unsigned char *P = (const unsigned char *)md->plain;
    const size_t d = md->plain_len;
    size_t i = pos < d - 1 ? pos : d - 1;
    if (!word_byte(P[i])) {
        if (i > 0 && word_byte(P[i - 1])) {
            i--; /* a click just after a word takes that word */
        } else {
            md->sel_anchor = i;
            md->sel_end = i + 1;
            md->selecting = 0;
            ctx->dirty = 1;
            return;
        }
    }
    size_t start = i, end = i;
    while (start > 0 && word_byte(P[start - 1])) start--;
    while (end < d && word_byte(P[end])) end++;
    md->sel_anchor = start;
    md->sel_end = end;
    md->selecting = 0;
    ctx->dirty = 1;
}

int q_gui_markdownview_copy_selection(Q_GUI_CTX *ctx, int id)
{
    char *text = q_gui_markdownview_get_selection(ctx, id);
    if (!text) return 0;
    ALLEGRO_DISPLAY *display = ctx->input_display ? ctx->input_display : ctx->display;
    if (q_clipboard_available())
        q_clipboard_set(0, text);
    else if (display)
        al_set_clipboard_text(display, text);
    free(text);
    return 1;
}

// ---- painting ----

/* The renderer's box of a view placed at (X, Y): the text's origin, its
 * wrap width and the view's height, from the last layout. */
struct MD_BOX {
    float x, y;     /* text origin: left + pad, top + pad - scroll */
    float wrap;     /* drawing width */
    float view;     /* usable height, >= 1 */
    int bar;        /* the content is taller than the view */
};

static MD_BOX md_box(const Q_GUI_WIDGET *wgt, const Q_GUI_MARKDOWNVIEW_DATA *md, const Q_GUI_STYLE *style, float X,
                     float Y)
{
    MD_BOX b;
    const float p = style->textarea_padding;
    b.view = fmaxf(1, wgt->h - 2 * p);
    b.bar = md->content_h > b.view;
    b.wrap = fmaxf(1, wgt->w - 2 * p);
    if (b.bar) b.wrap = fmaxf(1, b.wrap - style->scrollbar_size);
    b.x = X + p;
    b.y = Y + p - md->scroll_y;
    return b;
}

static float max_scroll(const Q_GUI_MARKDOWNVIEW_DATA *md, float view_h)
{
    return md->content_h > view_h ? md->content_h - view_h : 0;
}

void _draw_markdownview(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *font, const Q_GUI_STYLE *style,
                        float layout_w)
{
    (void)layout_w;
    Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
    if (!md || !style) return;
    if (!md->fonts.regular) md->fonts.regular = font; /* for good */
    if (!md->fonts.regular) return;
    if (md->auto_colours) {
        /* the colours follow the theme at every paint; only the sizes the
         * regular font gives change the layout, and laying a long page out
         * again at every frame would cost more than drawing it */
        const Q_MARKDOWN_STYLE was = md->style;
        theme_colours(wgt, md);
        const Q_MARKDOWN_STYLE *now = &md->style;
        if (was.block_gap != now->block_gap || was.indent != now->indent || was.code_pad != now->code_pad ||
            was.min_column != now->min_column || was.options != now->options || was.hard_breaks != now->hard_breaks)
            md->dirty = 1;
    }
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h, p = style->textarea_padding;
    const float a_w = fmaxf(1, W - 2 * p), a_h = fmaxf(1, H - 2 * p);
    const char *text = text_of(md);
    if (md->dirty || md->layout_w != a_w) {
        md->content_h = q_markdown_measure(&md->fonts, &md->style, a_w, text);
        if (md->content_h > a_h)
            md->content_h = q_markdown_measure(&md->fonts, &md->style, fmaxf(1, W - 2 * p - style->scrollbar_size), text);
        md->layout_w = a_w;
        md->dirty = 0;
    }
    const float top = max_scroll(md, a_h);
    if (md->scroll_y > top) md->scroll_y = top;
    if (md->scroll_y < 0) md->scroll_y = 0;
    const MD_BOX b = md_box(wgt, md, style, X, Y);

    _draw_theme_box(&wgt->theme, 0, X, Y, W, H, style->shape_mode == 1);
    int cx, cy, cw, ch;
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _clip_to_rect((int)(X + 1), (int)(Y + 1), (int)(W - 2), (int)(H - 2));
    size_t a = 0, z = 0;
    if (md->sel_anchor != md->sel_end && plain(md)) {
        a = md->sel_anchor < md->sel_end ? md->sel_anchor : md->sel_end;
        z = md->sel_anchor < md->sel_end ? md->sel_end : md->sel_anchor;
    }
    q_markdown_draw_selection(&md->fonts, &md->style, b.x, b.y, b.wrap, text, a, z, &wgt->theme.selection_color);
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if (b.bar)
        _draw_widget_vscroll(X, Y + p, W, a_h, md->content_h, md->scroll_y, &wgt->zone_a, style, &wgt->theme);
    else
        wgt->zone_a.w = 0;
}

// ---- events ----

static MD_BOX pointer_box(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, const Q_GUI_MARKDOWNVIEW_DATA *md,
                          const Q_GUI_POINTER *p)
{
    return md_box(wgt, md, &ctx->style, p->ox + wgt->x, p->oy + wgt->y);
}

static size_t offset_under(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, const Q_GUI_MARKDOWNVIEW_DATA *md,
                           const Q_GUI_POINTER *p)
{
    const MD_BOX b = pointer_box(ctx, wgt, md, p);
    return q_markdown_offset_at(&md->fonts, &md->style, b.x, b.y, b.wrap, text_of(md), p->x, p->y);
}

/* The scroll under the pointer on the view's own scrollbar. */
static void thumb_to(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_MARKDOWNVIEW_DATA *md, const Q_GUI_POINTER *p)
{
    const float pad = ctx->style.textarea_padding, a_h = fmaxf(1, wgt->h - 2 * pad);
    int valid = 0;
    const float v = _thumb_map(p->y - (p->oy + wgt->y + pad), a_h, a_h, md->content_h, ctx->style.scrollbar_thumb_min,
                               &valid);
    if (valid) md->scroll_y = v;
}

static int md_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
    if (!md) return 0;
    const float pad = ctx->style.textarea_padding, a_h = fmaxf(1, wgt->h - 2 * pad);
    const float right = p->ox + wgt->x + wgt->w;
    if (md->content_h > a_h && p->x >= right - ctx->style.scrollbar_size) {
        thumb_to(ctx, wgt, md, p);
        ctx->captured = wgt->id;
        return 0;
    }
    if (!md->fonts.regular) return 0;
    _selection_owners_drop(ctx, wgt->id);
    md->sel_anchor = md->sel_end = offset_under(ctx, wgt, md, p);
    md->selecting = 1;
    free(md->pressed_link);
    md->pressed_link = NULL;
    if (md->link_cb) {
        char link[LINK_MAX];
        const MD_BOX b = pointer_box(ctx, wgt, md, p);
        if (q_markdown_link_at(&md->fonts, &md->style, b.x, b.y, b.wrap, text_of(md), p->x, p->y, link, sizeof link))
            md->pressed_link = copy_text(link, "md->pressed_link");
    }
    return 0;
}

static void md_capture_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
    if (md && p->event->type == ALLEGRO_EVENT_MOUSE_AXES) thumb_to(ctx, wgt, md, p);
}

/* The selection follows the pointer; above or below the text the view
 * scrolls by the distance. */
static void md_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
    if (!md || !md->selecting || md->layout_w < 0 || !md->fonts.regular) return;
    const float pad = ctx->style.textarea_padding, a_h = fmaxf(1, wgt->h - 2 * pad);
    const float top = p->oy + wgt->y + pad, bottom = p->oy + wgt->y + wgt->h - pad;
    if (md->content_h > a_h) {
        if (p->y < top)
            md->scroll_y -= top - p->y;
        else if (p->y > bottom)
            md->scroll_y += p->y - bottom;
        const float most = max_scroll(md, a_h);
        md->scroll_y = md->scroll_y < 0 ? 0 : md->scroll_y > most ? most : md->scroll_y;
    }
    md->sel_end = offset_under(ctx, wgt, md, p);
}

/* A link pressed without selecting anything waits for the end of the
 * release; otherwise it is dropped. */
static int md_release(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int taken)
{
    Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
    if (!md) return 0;
    md->selecting = 0;
    if (md->pressed_link && md->sel_anchor == md->sel_end && md->link_cb && !taken) return 1;
    free(md->pressed_link);
    md->pressed_link = NULL;
    return 0;
}

static void md_after_release(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_MARKDOWNVIEW_DATA *md = view(ctx, id);
    if (!md || !md->pressed_link) return;
    char *link = md->pressed_link;
    md->pressed_link = NULL; /* the callback may set a new text */
    if (md->link_cb) md->link_cb(id, link, md->link_user);
    free(link);
}

static void md_double_click(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt)
{
    Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
    if (!md) return;
    q_gui_markdownview_select_word(ctx, wgt->id, md->sel_anchor);
    free(md->pressed_link);
    md->pressed_link = NULL;
    _qgui_publish_primary_selection(ctx);
}

static int md_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int dz, int)
{
    Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
    if (!md) return 1;
    const float a_h = fmaxf(1, wgt->h - 2 * ctx->style.textarea_padding), most = max_scroll(md, a_h);
    const float v = md->scroll_y - (float)dz * ctx->style.scroll_step;
    md->scroll_y = v < 0 ? 0 : v > most ? most : v;
    return 1;
}

/* Ctrl+A and Ctrl+C; Home, End, Page Up, Page Down, Up and Down scroll. */
static int md_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_MARKDOWNVIEW_DATA *md = (Q_GUI_MARKDOWNVIEW_DATA *)wgt->data;
    if (!md) return 0;
    const int key = ev->keyboard.keycode;
    if (ev->keyboard.modifiers & ALLEGRO_KEYMOD_CTRL) {
        if (key == ALLEGRO_KEY_A) {
            q_gui_markdownview_select_all(ctx, wgt->id);
            _qgui_publish_primary_selection(ctx);
            return 1;
        }
        if (key == ALLEGRO_KEY_C) {
            q_gui_markdownview_copy_selection(ctx, wgt->id);
            return 1;
        }
    }
    const float a_h = fmaxf(1, wgt->h - 2 * ctx->style.textarea_padding), most = max_scroll(md, a_h);
    const float lh = md->fonts.regular ? (float)al_get_font_line_height(md->fonts.regular) : 16;
    const float page = a_h > 2 * lh ? a_h - lh : a_h;
    float v = md->scroll_y;
    switch (key) {
    case ALLEGRO_KEY_HOME: v = 0; break;
    case ALLEGRO_KEY_END: v = most; break;
    case ALLEGRO_KEY_PGUP: v -= page; break;
    case ALLEGRO_KEY_PGDN: v += page; break;
    case ALLEGRO_KEY_UP: v -= lh; break;
    case ALLEGRO_KEY_DOWN: v += lh; break;
    default: return 0;
    }
    md->scroll_y = v < 0 ? 0 : v > most ? most : v;
    return 1;
}

static Q_GUI_KIND_EVENTS md_hooks(void)
{
    Q_GUI_KIND_EVENTS k = {};
    k.press = md_press;
    k.drag = md_drag;
    k.release = md_release;
    k.after_release = md_after_release;
    k.capture_drag = md_capture_drag;
    k.wheel = md_wheel;
    k.key = md_key;
    k.double_click = md_double_click;
    return k;
}
const Q_GUI_KIND_EVENTS _markdownview_events = md_hooks();
