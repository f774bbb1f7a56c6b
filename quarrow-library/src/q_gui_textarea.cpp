/* q_gui_textarea: text areas (kind 3), single-line or wrapped multi-line
 * UTF-8 text of a fixed capacity with a caret, a selection, keyboard
 * editing, the clipboard, and what the mouse and the wheel do in them
 * (caret and selection by pointer, their own scrollbar); keys go to the
 * suggestion list first (q_gui_suggest.cpp).
 *
 * Owns each text area's text buffer (allocated once at its capacity, never
 * reallocated) and its placeholder copy, freed with the widget by
 * q_gui_widget.cpp; the bitmap stays the caller's. The clipboard is the
 * foundation's (q_clipboard) when it can be used, else Allegro's own.
 *
 * UI thread only; no lock. Only key handling and the paste call on_change. */
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro_primitives.h>

#include "q_clipboard.h"
#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_log.h"

// The limit counts bytes that survive filtering, so control characters dropped from a paste do not
// use it up.
#define PASTE_MAX 4095 /* bytes a paste keeps at most */
#define RUN_MAX 254    /* bytes drawn per al_draw_text call */
// The painter and the pointer lookup share this limit, so an offset found with the mouse lies
// within the text that is drawn.
#define SHOWN_MAX 4095 /* bytes a single-line area shows at most */

// ---- lookup ----

static Q_GUI_TEXTAREA_DATA *area(Q_GUI_CTX *ctx, int id, Q_GUI_WIDGET **out = NULL)
{
    // Cleared before any test, so on every failing path the caller's pointer is NULL rather than
    // left as it was.
    if (out) *out = NULL;
    if (!ctx) return NULL;
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    // The data test matters as much as the kind test: a widget whose text buffer could not be
    // allocated still has the right kind but no data.
    if (!wgt || wgt->kind != Q_GUI_KIND_TEXTAREA || !wgt->data) return NULL;
    if (out) *out = wgt;
    return (Q_GUI_TEXTAREA_DATA *)wgt->data;
}

// Runs the callback at once, inside the edit, and hands it the live buffer instead of a copy. It
// must be called after text, length and caret agree again.
static void changed(const Q_GUI_WIDGET *wgt, const Q_GUI_TEXTAREA_DATA *td)
{
    if (td->on_change) td->on_change(wgt->id, td->text, td->on_change_user);
}

// ---- creation and setters ----

int q_gui_add_textarea(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int multiline,
                       size_t capacity, Q_GUI_TEXT_CB on_change, void *user)
{
    q_check(ctx, return -1);
    q_check(_find_window(ctx, window_id), return -1);
    // Capacity counts bytes, not characters, and leaves out the terminator; 0 asks for the default
    // of 4095.
    const size_t max_len = capacity == 0 ? 4095 : capacity;
    // One byte is added below for the terminator, and at SIZE_MAX that sum would wrap round to 0.
    if (max_len == SIZE_MAX) return -1;
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_TEXTAREA, x, y, w, h, sizeof(Q_GUI_TEXTAREA_DATA), "td",
                         "Q_GUI_TEXTAREA_DATA", &wgt);
    if (id < 0 || !wgt) return -1;
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    td->text = (char *)_gui_calloc_at(max_len + 1, 1, "td->text", "char", __FILE__, __func__, __LINE__);
    if (!td->text) {
        /* the widget stays as a data-less record every operation ignores */
        free(wgt->data);
        wgt->data = NULL;
        return -1;
    }
    // size includes the terminator and max_len does not; the insert check compares against
    // max_len, which leaves the last byte free for the 0.
    td->size = max_len + 1;
    td->max_len = max_len;
    td->multiline = multiline;
    td->on_change = on_change;
    td->on_change_user = user;
    ctx->dirty = 1;
    return id;
}

// Returns the widget's own buffer, so the caller must not free it, and its content changes with
// later edits. An id that is no text area gives an empty string instead of NULL.
const char *q_gui_textarea_get_text(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    return td ? td->text : "";
}

// Replaces the whole text and returns the number of bytes stored, which can be fewer than were
// given. on_change is not called, so a program can set text from its own code without being
// notified of it.
size_t q_gui_textarea_set_text(Q_GUI_CTX *ctx, int id, const char *text)
{
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    if (!td) return 0;
    if (!text) text = "";
    /* whole characters only, so no broken character is ever stored; a byte
     * that is no part of one is kept escaped */
    const size_t n = _copy_text_field(td->text, td->max_len + 1, text);
    // Carriage returns are squeezed out in place. The write index never passes the read index, so
    // nothing is overwritten before it is read: the 4 bytes "a\r\nb" become the 3 bytes "a\nb".
    size_t out = 0;
    for (size_t i = 0; i < n; i++)
        if (td->text[i] != '\r') td->text[out++] = td->text[i];
    td->text[out] = 0;
    td->len = out;
    td->cursor = out;
    td->scroll_x = 0;
    // Both ends are brought back inside the new text, because copying and deleting use them as
    // offsets into the buffer. With 3 bytes left, a selection from 5 to 8 becomes 3 to 3, which is
    // empty.
    if (td->sel_start > out) td->sel_start = out;
    if (td->sel_end > out) td->sel_end = out;
    return out;
}

void q_gui_textarea_set_bitmap(Q_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bitmap)
{
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    if (!td) {
        q_log(LOG_WARNING, "q_gui_textarea_set_bitmap: widget %d is not a textarea", id);
        return;
    }
    // Only the pointer is kept, so the bitmap must outlive its use here. The painter stretches it
    // over the box in place of the background colour; NULL brings the colour back.
    td->bitmap = bitmap;
}

void q_gui_textarea_set_mask_char(Q_GUI_CTX *ctx, int id, char c)
{
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    if (!td) {
        q_log(LOG_WARNING, "q_gui_textarea_set_mask_char: widget %d is not a textarea", id);
        return;
    }
    // 0 turns masking off. The single-line painter and its pointer lookup apply the mask; the
    // stored text is not altered.
    td->mask_char = c;
}

void q_gui_textarea_set_placeholder(Q_GUI_CTX *ctx, int id, const char *text)
{
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    if (!td) {
        q_log(LOG_WARNING, "q_gui_textarea_set_placeholder: widget %d is not a textarea", id);
        return;
    }
    free(td->placeholder);
    // The widget keeps its own copy. NULL and an empty string both leave no placeholder, which the
    // painting code tests for.
    td->placeholder = text && text[0] ? _dup_text_field(text) : NULL;
}

size_t q_gui_textarea_get_length(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    return td ? td->len : 0;
}

int q_gui_textarea_has_selection(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    // Equal ends mean no selection, wherever they stand; there is no separate flag to keep in
    // step.
    return td && td->sel_start != td->sel_end ? 1 : 0;
}

// The ends are byte offsets and may come in either order; the order is kept because the caret
// belongs to the moving end. In a text of 5 bytes, anchor 8 and end 2 give a selection from 5 back
// to 2 with the caret at 2.
void q_gui_textarea_set_selection(Q_GUI_CTX *ctx, int id, size_t anchor, size_t end)
{
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    if (!td) return;
    td->sel_start = anchor < td->len ? anchor : td->len;
    td->sel_end = end < td->len ? end : td->len;
    td->cursor = td->sel_end;
}

// ---- layout ----

Q_GUI_GLYPH_STEP _textarea_glyph_step(const char *text, size_t len, size_t pos, const ALLEGRO_FONT *font, float x,
                                      float limit, float min_x)
{
    Q_GUI_GLYPH_STEP st = {1, 0, 0, 0};
    if (pos >= len) return st;
    if (text[pos] == '\n') {
        st.line_feed = 1;
        return st;
    }
    // The first byte tells how long the character is. The count is cut to the bytes left, so a
    // character broken off at the end of the text does not cause a read past it.
    size_t n = (size_t)_utf8_len((unsigned char)text[pos]);
    if (n > len - pos) n = len - pos;
    st.bytes = n;
    if (font) {
        // Room for the longest UTF-8 character, 4 bytes, and its terminator. Each character is
        // measured alone, so a position on a line is the sum of single widths.
        char buf[5];
        memcpy(buf, text + pos, n);
        buf[n] = 0;
        st.width = _text_width_cached(font, buf);
    }
    // Wrapping is by character, not by word. With a limit of 100, a character 8 wide at x 95
    // wraps, since 103 is over, while one at x 92 ends exactly at 100 and stays. The test against
    // min_x keeps a character wider than the whole line where it is when it comes first; otherwise
    // an empty line would appear before it.
    st.wrap = x + st.width > limit && x > min_x;
    return st;
}

/* One walk over the layout: lines and the x of every character. */
struct WALKER {
    const char *text;
    size_t len;
    const ALLEGRO_FONT *font;
    // The wrap width in pixels, with padding and any scrollbar already taken off. Walks that must
    // agree on line numbers have to use the same value.
    float limit;
    size_t pos;
    // Counted from 0, so a finished walk has seen line + 1 lines.
    int line;
    float x;
};

/* The next character: its step, with line and x moved to where it sits
 * (a wrapping character starts a new line at x 0; a line feed moves to the
 * next line after it). Returns the x the character starts at in *start_x. */
static Q_GUI_GLYPH_STEP walk_next(WALKER *w, float *start_x)
{
    Q_GUI_GLYPH_STEP st = _textarea_glyph_step(w->text, w->len, w->pos, w->font, w->x, w->limit, 0);
    if (st.line_feed) {
        *start_x = w->x;
        // The feed itself sits at the end of the old line, but the walker already stands on the
        // new one when this returns. Callers that need the line the feed is on must note the line
        // before the call.
        w->line++;
        w->x = 0;
        w->pos += 1;
        return st;
    }
    if (st.wrap) {
        w->line++;
        w->x = 0;
    }
    *start_x = w->x;
    w->x += st.width;
    w->pos += st.bytes;
    return st;
}

// Walks the entire text, so its cost grows with the length. Empty text counts as one line, and a
// line feed at the end opens another: "a\n" has two.
static int text_lines(const Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float limit)
{
    WALKER w = {td->text, td->len, font, limit, 0, 0, 0};
    float sx;
    while (w.pos < w.len) walk_next(&w, &sx);
    return w.line + 1;
}

// Takes the width of the box, not of the text column; the padding on both sides comes off here.
// Callers that want the height beside a scrollbar subtract the bar from w first.
float _textarea_text_height(const Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float w, float padding)
{
    // Without a font the height is 0, which callers read as text that fits and needs no scrollbar.
    if (!td || !font) return 0;
    return (float)al_get_font_line_height(font) * (float)text_lines(td, font, w - 2 * padding);
}

/* The wrap width of a multi-line area: less the scrollbar when the text at
 * the full width is taller than the view. */
static float wrap_width(const Q_GUI_WIDGET *wgt, const Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                        float padding, float bar)
{
    float ww = wgt->w - 2 * padding;
    if (_textarea_text_height(td, font, wgt->w, padding) > wgt->h - 2 * padding) ww -= bar;
    return ww;
}

/* Line and x of the caret at pos: a caret at a wrapping character is at the
 * start of the next line. */
static void caret_place(const Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float limit, size_t pos,
                        int *line, float *x, int *lines)
{
    // The walk goes on to the end even after the caret is found, because the total number of lines
    // is wanted too.
    WALKER w = {td->text, td->len, font, limit, 0, 0, 0};
    int found = 0;
    float sx;
    while (w.pos < w.len) {
        // The test is "at or past", so a position inside a character takes the place of the next
        // character instead of being missed.
        if (!found && w.pos >= pos) {
            // The step is looked at before walking over it, since only the coming character shows
            // whether the caret has to move down with it to the next line.
            Q_GUI_GLYPH_STEP st = _textarea_glyph_step(w.text, w.len, w.pos, font, w.x, limit, 0);
            *line = st.wrap ? w.line + 1 : w.line;
            *x = st.wrap ? 0 : w.x;
            found = 1;
        }
        walk_next(&w, &sx);
    }
    // The caret is at the end of the text, or the text is empty; it stands where the walk stopped.
    if (!found) {
        *line = w.line;
        *x = w.x;
    }
    *lines = w.line + 1;
}

// ---- editing ----

/* Removes bytes [a, b) and moves caret and selection ends to a. */
static void remove_range(Q_GUI_TEXTAREA_DATA *td, size_t a, size_t b)
{
    // After this clamp a start beyond the end also fails the test below, so no range outside the
    // text is ever moved.
    if (b > td->len) b = td->len;
    if (a >= b) return;
    // The extra byte takes the terminator along. Removing 1 to 3 from "abcdef" moves the 4 bytes
    // "def" and its 0 down to offset 1, leaving "adef".
    memmove(td->text + a, td->text + b, td->len - b + 1);
    td->len -= b - a;
    td->cursor = td->sel_start = td->sel_end = a;
}

// Does nothing, and does not call on_change, when no text is selected, so callers that insert can
// call it without testing first.
void _textarea_delete_selection(Q_GUI_WIDGET *wgt)
{
    Q_GUI_TEXTAREA_DATA *td = wgt ? (Q_GUI_TEXTAREA_DATA *)wgt->data : NULL;
    if (!td || td->sel_start == td->sel_end) return;
    // Shift with Left or a drag towards the start leaves the anchor after the moving end, so the
    // ends are sorted before use.
    size_t a = td->sel_start < td->sel_end ? td->sel_start : td->sel_end;
    size_t b = td->sel_start < td->sel_end ? td->sel_end : td->sel_start;
    remove_range(td, a, b);
    changed(wgt, td);
}

/* Inserts n bytes at the caret when they fit: 1, else 0. */
static int insert_bytes(Q_GUI_TEXTAREA_DATA *td, const char *bytes, size_t n)
{
    // All or nothing: bytes that do not fit whole are refused, so no character is split at the
    // capacity. A refused or empty insert returns 0 and the callers then skip on_change.
    if (n == 0 || td->len + n > td->max_len) return 0;
    // The tail is moved up before the gap is filled, together with its terminator. With length 5,
    // caret 2 and 3 new bytes, the 4 bytes from offset 2 go to offset 5.
    memmove(td->text + td->cursor + n, td->text + td->cursor, td->len - td->cursor + 1);
    memcpy(td->text + td->cursor, bytes, n);
    td->len += n;
    td->cursor += n;
    td->sel_start = td->sel_end = td->cursor;
    return 1;
}

void _textarea_insert_text(Q_GUI_WIDGET *wgt, Q_GUI_TEXTAREA_DATA *td, const char *text)
{
    if (!wgt || !td || !text) return;
    // The selection goes first, so its room counts for the new text and the caret stands where it
    // was. Replacing a selection therefore calls on_change twice, once for the removal and once
    // for the insert; if the insert does not fit, the removal remains.
    _textarea_delete_selection(wgt);
    char kept[PASTE_MAX + 1], safe[PASTE_MAX + 1];
    size_t n = 0;
    for (const unsigned char *s = (const unsigned char *)text; *s && n < PASTE_MAX; s++) {
        if (*s == '\r') continue;
        // A line feed is kept only in a multi-line area. Other control characters below 0x20, tab
        // included, are dropped in both kinds, while bytes of multi-byte characters are all above
        // that and pass.
        if (*s == '\n' ? !td->multiline : *s < 0x20) continue;
        kept[n++] = (char)*s;
    }
    /* a paste cut at 4095 bytes ends on a whole character */
    if (n == PASTE_MAX) {
        // Finds the last lead byte by stepping back over continuation bytes, then asks whether its
        // character ends inside the cut. If the last two bytes kept are the start of a three-byte
        // character, its lead is at 4093 and it would end at 4096, so the length drops to 4093. A
        // last character that is whole stays.
        size_t back = n;
        while (back > 0 && ((unsigned char)kept[back - 1] & 0xC0) == 0x80) back--;
        if (back > 0 && back - 1 + (size_t)_utf8_len((unsigned char)kept[back - 1]) > n) n = back - 1;
    }
    kept[n] = '\0';
    /* a byte that is no part of a character goes in escaped */
    n = _copy_text_field(safe, sizeof safe, kept);
    // A paste longer than the room left is refused entirely, not shortened to fit.
    if (insert_bytes(td, safe, n)) changed(wgt, td);
}

static ALLEGRO_DISPLAY *clip_display(Q_GUI_CTX *ctx)
{
    // The display that input came from is preferred over the context's own. NULL means there is no
    // clipboard to use, and both copying and pasting then do nothing.
    return ctx ? (ctx->input_display ? ctx->input_display : ctx->display) : NULL;
}

void _textarea_copy_to_clipboard(const Q_GUI_TEXTAREA_DATA *td, ALLEGRO_DISPLAY *display)
{
    if (!td || !display || td->sel_start == td->sel_end) return;
    size_t a = td->sel_start < td->sel_end ? td->sel_start : td->sel_end;
    size_t b = td->sel_start < td->sel_end ? td->sel_end : td->sel_start;
    // The clipboard calls take a terminated string, but the selection lies in the middle of the
    // text, so it is copied out with one byte more.
    char *tmp = (char *)_gui_calloc_at(b - a + 1, 1, "tmp", "char", __FILE__, __func__, __LINE__);
    if (!tmp) return;
    memcpy(tmp, td->text + a, b - a);
    if (q_clipboard_available())
        q_clipboard_set(0, tmp);
    else
        al_set_clipboard_text(display, tmp);
    free(tmp);
}

static void paste(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_TEXTAREA_DATA *td)
{
    ALLEGRO_DISPLAY *display = clip_display(ctx);
    if (!display) return;
    if (q_clipboard_available()) {
        char *text = q_clipboard_get(0);
        if (text) _textarea_insert_text(wgt, td, text);
        // The two clipboards hand out memory from different allocators: this one is released with
        // free, Allegro's below with al_free. They must not be swapped.
        free(text);
    } else {
        char *text = al_get_clipboard_text(display);
        if (text) _textarea_insert_text(wgt, td, text);
        al_free(text);
    }
}

/* One character back from pos, as Backspace counts it: continuation bytes
 * are stepped over, at most 4 bytes in all, never past 0. */
static size_t char_back(const char *text, size_t pos)
{
    if (pos == 0) return 0;
    size_t p = pos - 1, steps = 1;
    // For the bytes 61 C3 A9 ("a" and a two-byte character) and pos 3, this steps from A9 back to
    // C3 at offset 1. That lead covers 2 bytes and ends exactly at 3, so 1 is returned and the
    // character goes as a whole.
    while (p > 0 && steps < 4 && ((unsigned char)text[p] & 0xC0) == 0x80) {
        p--;
        steps++;
    }
    /* a stray continuation byte with no lead before it goes alone */
    if (((unsigned char)text[p] & 0xC0) == 0x80 || p + (size_t)_utf8_len((unsigned char)text[p]) < pos)
        return pos - 1;
    return p;
}

static size_t char_forward(const Q_GUI_TEXTAREA_DATA *td, size_t pos)
{
    if (pos >= td->len) return td->len;
    size_t n = (size_t)_utf8_len((unsigned char)td->text[pos]);
    // A lead byte near the end may promise more bytes than are left; the result stops at the
    // length.
    return pos + n > td->len ? td->len : pos + n;
}

/* Up (dir -1) or Down (+1) in a multi-line area. */
static void vertical_move(Q_GUI_WIDGET *wgt, Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font, float padding,
                          float bar, int dir, int shift)
{
    if (!font) return;
    // The anchor is set only when a selection begins; with one already there, it stays and the
    // other end moves.
    if (shift && td->sel_start == td->sel_end) td->sel_start = td->cursor;
    size_t to = 0;
    if (td->len > 0) {
        const float limit = wrap_width(wgt, td, font, padding, bar);
        int line = 0, lines = 1;
        float cx = 0;
        // The column is measured from the caret at each key press and not remembered from earlier
        // ones.
        caret_place(td, font, limit, td->cursor, &line, &cx, &lines);
        // Up on the first line goes to the start of the text and Down on the last line to its end,
        // so neither key is without effect there.
        if (dir < 0 && line == 0) {
            to = 0;
        } else if (dir > 0 && (line >= lines - 1 || td->cursor >= td->len)) {
            to = td->len;
        } else {
            const int target = line + dir;
            size_t best = 0;
            float bestd = INFINITY;
            if (target == 0) {
                best = 0;
                bestd = fabsf(cx);
            }
            WALKER w = {td->text, td->len, font, limit, 0, 0, 0};
            // Offers each caret position on the target line and keeps the one nearest to the old
            // x. With characters 10 wide, "abcd\nef" and the caret at 3 (x 30), Down offers offset
            // 5 at x 0, 6 at x 10 and 7 at x 20; the distances 30, 20 and 10 make it 7.
            while (w.pos < w.len) {
                Q_GUI_GLYPH_STEP st = _textarea_glyph_step(w.text, w.len, w.pos, font, w.x, limit, 0);
                // Stops before the character that would leave the target line; its position
                // already counts as the next line.
                if ((st.line_feed || st.wrap) && w.line >= target) break;
                float sx;
                walk_next(&w, &sx);
                if (w.line != target) continue;
                if (st.line_feed || st.wrap) {
                    /* the start of the target line */
                    size_t start = st.line_feed ? w.pos : w.pos - st.bytes;
                    if (fabsf(cx) < bestd) {
                        bestd = fabsf(cx);
                        best = start;
                    }
                    // A feed has nothing on the new line, so its start is all there is to offer. A
                    // wrapped character goes on below to offer its right edge as well.
                    if (st.line_feed) continue;
                }
                float d = fabsf(cx - w.x);
                if (d < bestd) {
                    bestd = d;
                    best = w.pos > w.len ? w.len : w.pos;
                }
            }
            to = best;
        }
    }
    td->cursor = to;
    td->sel_end = to;
    if (!shift) td->sel_start = to;
}

/* Encodes c as UTF-8 into out: the byte count. */
static size_t utf8_encode(int c, char *out)
{
    // The caller must have ruled out surrogates and values above 0x10FFFF, and out needs room for
    // 4 bytes; no terminator is written. For example 0x20AC takes the third form and gives E2 82
    // AC.
    if (c < 0x80) {
        out[0] = (char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (char)(0xC0 | (c >> 6));
        out[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (char)(0xE0 | (c >> 12));
        out[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (char)(0xF0 | (c >> 18));
    out[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (char)(0x80 | (c & 0x3F));
    return 4;
}

int _textarea_handle_key(Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev, const ALLEGRO_FONT *font, float padding,
                         float scrollbar_size, Q_GUI_CTX *ctx)
{
    Q_GUI_TEXTAREA_DATA *td = wgt ? (Q_GUI_TEXTAREA_DATA *)wgt->data : NULL;
    if (!td || !ev) return 0;
    // The blink is timed from here, so the caret is visible right after a key instead of perhaps
    // being in its dark half.
    td->last_input = _gui_now();
    // Lets the painter bring the caret into view again after the wheel or the scrollbar had moved
    // the view away from it.
    td->scroll_locked = 0;
    const int key = ev->keyboard.keycode;
    const int ctrl = (ev->keyboard.modifiers & ALLEGRO_KEYMOD_CTRL) != 0;
    const int shift = (ev->keyboard.modifiers & ALLEGRO_KEYMOD_SHIFT) != 0;
    // Taken once, before any case changes the selection; the cases below rely on the state as it
    // was when the key came.
    const int has_sel = td->sel_start != td->sel_end;
    if (ctrl) {
        switch (key) {
        case ALLEGRO_KEY_A:
            td->sel_start = 0;
            td->sel_end = td->cursor = td->len;
            _qgui_publish_primary_selection(ctx);
            return 1;
        case ALLEGRO_KEY_C:
            if (clip_display(ctx)) _textarea_copy_to_clipboard(td, clip_display(ctx));
            return 1;
        case ALLEGRO_KEY_X:
            // Without a display to copy to, the cut is not carried out and the text stays.
            if (has_sel && clip_display(ctx)) {
                _textarea_copy_to_clipboard(td, clip_display(ctx));
                _textarea_delete_selection(wgt);
            }
            return 1;
        case ALLEGRO_KEY_V: paste(ctx, wgt, td); return 1;
        // Other keys with Ctrl go on to the second switch, so Ctrl with an arrow, Home or
        // Backspace acts like the key alone.
        default: break;
        }
    }
    switch (key) {
    case ALLEGRO_KEY_BACKSPACE:
        if (has_sel) {
            _textarea_delete_selection(wgt);
        } else if (td->cursor > 0 && td->len > 0) {
            // Removes a whole character, not a byte; the caret lands where that character began.
            remove_range(td, char_back(td->text, td->cursor), td->cursor);
            changed(wgt, td);
        }
        return 1;
    case ALLEGRO_KEY_DELETE:
        if (has_sel) {
            _textarea_delete_selection(wgt);
        } else if (td->cursor < td->len) {
            remove_range(td, td->cursor, char_forward(td, td->cursor));
            changed(wgt, td);
        }
        return 1;
    case ALLEGRO_KEY_ENTER:
        // The only key that returns 0: textarea_key then reports it as unused, matching
        // textarea_key_passes, which lets Enter go on to the key bindings.
        if (!td->multiline) return 0;
        _textarea_delete_selection(wgt);
        if (insert_bytes(td, "\n", 1)) changed(wgt, td);
        return 1;
    case ALLEGRO_KEY_HOME:
    case ALLEGRO_KEY_END: {
        // Both keys go to the ends of the whole text, in a multi-line area too, not to the ends of
        // the current line.
        const size_t to = key == ALLEGRO_KEY_HOME ? 0 : td->len;
        if (shift) {
            if (!has_sel) td->sel_start = td->cursor;
            td->cursor = td->sel_end = to;
        } else {
            td->cursor = td->sel_start = td->sel_end = to;
        }
        return 1;
    }
    case ALLEGRO_KEY_LEFT:
        if (shift) {
            // At the start there is nothing further to select, so an existing selection is left as
            // it is.
            if (td->cursor == 0) return 1;
            if (!has_sel) td->sel_start = td->cursor;
            td->cursor = td->sel_end = char_back(td->text, td->cursor);
        } else if (has_sel) {
            // Without Shift a selection collapses to its lower end, and the caret does not also
            // step a character; Right does the same with the upper end.
            td->cursor = td->sel_start < td->sel_end ? td->sel_start : td->sel_end;
            td->sel_start = td->sel_end = td->cursor;
        } else if (td->cursor > 0) {
            td->cursor = td->sel_start = td->sel_end = char_back(td->text, td->cursor);
        }
        return 1;
    case ALLEGRO_KEY_RIGHT:
        if (shift) {
            if (td->cursor >= td->len) return 1;
            if (!has_sel) td->sel_start = td->cursor;
            td->cursor = td->sel_end = char_forward(td, td->cursor);
        } else if (has_sel) {
            td->cursor = td->sel_start > td->sel_end ? td->sel_start : td->sel_end;
            td->sel_start = td->sel_end = td->cursor;
        } else {
            td->cursor = td->sel_start = td->sel_end = char_forward(td, td->cursor);
        }
        return 1;
    case ALLEGRO_KEY_UP:
    case ALLEGRO_KEY_DOWN:
        // A single-line area uses up both keys without moving the caret.
        if (td->multiline)
            vertical_move(wgt, td, font, padding, scrollbar_size, key == ALLEGRO_KEY_UP ? -1 : 1, shift);
        return 1;
    default: break;
    }
    const int c = ev->keyboard.unichar;
    // Function keys, bare modifiers and control codes end here, before the selection is deleted,
    // so they do not cost the user the selected text.
    if (c <= 31 || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 1; /* no character */
    _textarea_delete_selection(wgt);
    char bytes[4];
    // The character is encoded while the arguments are worked out, so bytes is filled before
    // insert_bytes reads it. In a full area the character is dropped and on_change is not called
    // for it.
    if (insert_bytes(td, bytes, utf8_encode(c, bytes))) changed(wgt, td);
    return 1;
}

// ---- scrolling ----

void q_gui_textarea_scroll_to_end(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id, &wgt);
    if (!td || !td->multiline || td->len == 0) return;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    const float p = ctx->style.textarea_padding;
    const float H = _textarea_text_height(td, font, wgt->w, p);
    const float s = H - (wgt->h - 2 * p);
    td->scroll_y = s > 0 ? (int)s : 0;
}

void q_gui_textarea_scroll_to(Q_GUI_CTX *ctx, int id, size_t pos)
{
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id, &wgt);
    if (!td || !td->multiline || td->len == 0) return;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    if (!font) return;
    const float p = ctx->style.textarea_padding, v = wgt->h - 2 * p;
    const float lh = (float)al_get_font_line_height(font);
    // Must be the width the painter wraps at; otherwise the line number found here would not be
    // the line on the screen.
    const float column = wrap_width(wgt, td, font, p, ctx->style.scrollbar_size);
    int line = 0, lines = 1;
    float cx = 0;
    caret_place(td, font, column, pos < td->len ? pos : td->len, &line, &cx, &lines);
    const float H = lh * lines, Y = lh * line;
    td->scroll_y = (int)fminf(fmaxf(0, H - v), fmaxf(0, Y - v / 2 + lh / 2));
    td->scroll_locked = 0;
}

// ---- painting ----

/* The placeholder's grey: halfway between the text and the background. */
static void _textarea_draw_placeholder_text(const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *font, float x, float y,
                                            const char *text)
{
    const ALLEGRO_COLOR t = wgt->theme.text_normal, b = wgt->theme.bg_normal;
    ALLEGRO_COLOR c = {(t.r + b.r) * 0.5f, (t.g + b.g) * 0.5f, (t.b + b.b) * 0.5f, 1};
    al_draw_text(font, c, x, y, 0, text);
}

void _textarea_draw_placeholder(const Q_GUI_TEXTAREA_DATA *td, const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *font,
                                float x, float y)
{
    if (!td || !wgt || !font || !td->placeholder || !td->placeholder[0] || td->len != 0) return;
    _textarea_draw_placeholder_text(wgt, font, x, y, td->placeholder);
}

int _textarea_placeholder_text(const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *f, float room, char *shown, size_t size)
{
    const Q_GUI_TEXTAREA_DATA *td = (const Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (!td || !f || td->multiline || !td->placeholder || !td->placeholder[0] || td->len != 0) return 0;
    /* a line of example wider than the field ends in "..." (its hint holds
     * it whole) rather than being cut off by the field's edge */
    const int cut = q_gui_text_fit(f, td->placeholder, fmaxf(0.0f, room), Q_GUI_FIT_END, shown, size);
    // Three answers: 0 when there is nothing to show, 1 when the placeholder fits whole, 2 when it
    // was shortened. Callers that only ask whether to draw can test for non-zero.
    return cut < 0 ? 0 : 1 + (cut == 1);
}

// Measures the first n bytes as one string, the way the single-line painter draws them, rather
// than adding up characters. The font call wants a terminated string, hence the copy; if that
// cannot be allocated the width counts as 0.
static float prefix_width(const ALLEGRO_FONT *font, const char *text, size_t n)
{
    if (n == 0) return 0;
    char *buf = (char *)malloc(n + 1);
    if (!buf) return 0;
    memcpy(buf, text, n);
    buf[n] = 0;
    float w = _text_width_cached(font, buf);
    free(buf);
    return w;
}

static void draw_single(Q_GUI_WIDGET *wgt, Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                        const Q_GUI_STYLE *style, float x, float y, int caret, float cw)
{
    const float p = style->textarea_padding, lh = (float)al_get_font_line_height(font);
    const float yt = y + (wgt->h - lh) / 2, a = wgt->w - 2 * p;
    const size_t n = td->len < SHOWN_MAX ? td->len : SHOWN_MAX;
    char *shown = (char *)malloc(n + 1);
    if (!shown) return;
    // One mask character is written for each byte, not for each character, so the caret and
    // selection offsets mean the same in the shown string as in the text. A two-byte character
    // shows as two mask characters.
    if (td->mask_char)
        memset(shown, td->mask_char, n);
    else
        memcpy(shown, td->text, n);
    shown[n] = 0;
    const int focused = wgt->state & Q_GUI_STATE_FOCUSED;
    const float c = prefix_width(font, shown, td->cursor < n ? td->cursor : n);
    if (focused) {
        // Scrolls just far enough to keep the whole caret inside the field. With 100 visible
        // pixels, a caret 2 wide at 150 and no scroll yet, 150 is over 98, so the scroll becomes
        // 52 and the caret is drawn from 98 to 100.
        if (c - td->scroll_x < 0) td->scroll_x = c;
        if (c - td->scroll_x > a - cw) td->scroll_x = c - a + cw;
        if (td->scroll_x < 0) td->scroll_x = 0;
    } else {
        // Without focus the field shows the start of its text. The pointer lookup reads the same
        // value, so a click that gives focus is measured against what was on the screen.
        td->scroll_x = 0;
    }
    int cx, cy, cwid, ch;
    // The clip is shared by everything painted on this target; it is saved here and put back at
    // the end, so the widgets drawn later are not cut to this field.
    al_get_clipping_rectangle(&cx, &cy, &cwid, &ch);
    _clip_to_rect((int)(x + p), (int)y, (int)a, (int)wgt->h);
    // The highlight is drawn before the text so that it lies behind it. Its ends are clamped to
    // the part shown, as a selection can reach beyond that.
    if (td->sel_start != td->sel_end) {
        size_t lo = td->sel_start < td->sel_end ? td->sel_start : td->sel_end;
        size_t hi = td->sel_start < td->sel_end ? td->sel_end : td->sel_start;
        lo = lo < n ? lo : n;
        hi = hi < n ? hi : n;
        al_draw_filled_rectangle(x + p + prefix_width(font, shown, lo) - td->scroll_x, yt,
                                 x + p + prefix_width(font, shown, hi) - td->scroll_x, yt + lh,
                                 wgt->theme.selection_color);
    }
    char hint[Q_GUI_FIT_BUFFER];
    if (_textarea_placeholder_text(wgt, font, a, hint, sizeof hint))
        _textarea_draw_placeholder_text(wgt, font, x + p, yt, hint);
    al_draw_text(font, wgt->theme.text_normal, x + p - td->scroll_x, yt, 0, shown);
    if (caret)
        al_draw_filled_rectangle(x + p + c - td->scroll_x, yt, x + p + c - td->scroll_x + cw, yt + lh,
                                 wgt->theme.text_active);
    al_set_clipping_rectangle(cx, cy, cwid, ch);
    free(shown);
}

static void draw_multi(Q_GUI_WIDGET *wgt, Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                       const Q_GUI_STYLE *style, float x, float y, int caret, float cw)
{
    const float p = style->textarea_padding, lh = (float)al_get_font_line_height(font);
    const float v = wgt->h - 2 * p;
    const float H = _textarea_text_height(td, font, wgt->w, p);
    const int bar = H > v;
    const float column = bar ? wgt->w - style->scrollbar_size : wgt->w;
    // With the bar the column is narrower, so the text may wrap into more lines; the scroll range
    // and the thumb need this height, not the first one.
    const float H2 = bar ? _textarea_text_height(td, font, column, p) : H;
    const float limit = column - 2 * p;
    if (!bar) {
        td->scroll_y = 0;
    } else {
        // The view follows the caret only with focus and while not locked. The wheel and the
        // scrollbar set the lock, otherwise each repaint would undo their scrolling.
        if ((wgt->state & Q_GUI_STATE_FOCUSED) && !td->scroll_locked) {
            /* the line the walk is on when it reaches the caret */
            WALKER w = {td->text, td->len, font, limit, 0, 0, 0};
            float sx;
            while (w.pos < w.len && w.pos < td->cursor) walk_next(&w, &sx);
            const float Y = w.line * lh;
            if (Y < td->scroll_y) td->scroll_y = (int)Y;
            if (td->scroll_y + v < Y + lh) td->scroll_y = (int)ceilf(Y + lh - v);
        }
        // The wheel changes scroll_y without checking it, and edits can shorten the text under it,
        // so the limits are applied here at each paint.
        const float top = fmaxf(0, H2 - v);
        if (td->scroll_y > top) td->scroll_y = (int)top;
        if (td->scroll_y < 0) td->scroll_y = 0;
    }
    int cx, cy, cwid, ch;
    al_get_clipping_rectangle(&cx, &cy, &cwid, &ch);
    _clip_to_rect((int)x, (int)y, (int)column, (int)wgt->h);
    const float ox = x + p, oy = y + p - td->scroll_y;
    _textarea_draw_placeholder(td, wgt, font, ox, oy);
    const size_t lo = td->sel_start < td->sel_end ? td->sel_start : td->sel_end;
    const size_t hi = td->sel_start < td->sel_end ? td->sel_end : td->sel_start;
    // A line feed has no width of its own; when selected it is shown as wide as a space, so that a
    // selected empty line can be seen.
    const float space = _text_width_cached(font, " ");
    WALKER w = {td->text, td->len, font, limit, 0, 0, 0};
    // Characters are gathered into runs, each drawn by one call. run is the byte offset where the
    // current run starts, and the two values below are the line and x it is drawn at.
    size_t run = 0;
    int run_line = 0;
    float run_x = 0, caret_x = 0, caret_y = oy;
    // Empty text has no character to find the caret at; it stays at the first line's left edge, as
    // set above.
    int caret_found = td->len == 0;
    char buf[RUN_MAX + 5];
    auto flush = [&](size_t end) {
        if (end > run) {
            const float ly = oy + run_line * lh;
            // Lines wholly above or below the box are not drawn, which saves the font work in a
            // long text; the walk still passes over them to keep count.
            if (ly + lh > y && ly < y + wgt->h) {
                memcpy(buf, td->text + run, end - run);
                buf[end - run] = 0;
                al_draw_text(font, wgt->theme.text_normal, ox + run_x, ly, 0, buf);
            }
        }
    };
    while (w.pos < w.len) {
        const size_t at = w.pos;
        const int line_before = w.line;
        float sx;
        Q_GUI_GLYPH_STEP st = walk_next(&w, &sx);
        if (st.line_feed || st.wrap || at - run + st.bytes > RUN_MAX) {
            flush(at);
            run = st.line_feed ? w.pos : at;
            // The walker has already moved on, so this is the line the new run stands on; after a
            // split for length it is the same line as before.
            run_line = w.line;
            run_x = st.line_feed ? 0 : sx;
        }
        // The walker is past a feed by now, but the feed's highlight and a caret in front of it
        // belong to the line it ends.
        const int line = st.line_feed ? line_before : w.line;
        const float ly = oy + line * lh;
        if (!caret_found && at <= td->cursor && td->cursor < at + st.bytes) {
            /* at the character's start, or after it when inside it */
            caret_x = td->cursor == at ? sx : sx + st.width;
            caret_y = ly;
            caret_found = 1;
        }
        // The highlight of a character is drawn when it is walked over, its text only when its run
        // is flushed, which comes later; so the text ends up on top.
        if (at >= lo && at < hi)
            al_draw_filled_rectangle(ox + sx, ly, ox + sx + (st.line_feed ? space : st.width), ly + lh,
                                     wgt->theme.selection_color);
    }
    flush(w.len);
    if (!caret_found) {
        caret_x = w.x;
        caret_y = oy + w.line * lh;
    }
    if (caret) al_draw_filled_rectangle(ox + caret_x, caret_y, ox + caret_x + cw, caret_y + lh, wgt->theme.text_active);
    al_set_clipping_rectangle(cx, cy, cwid, ch);
    // Drawn after the old clip is back, because the clip used for the text leaves out the strip
    // the bar stands in.
    if (bar) _draw_widget_vscroll(x, y + p, wgt->w, v, H2, (float)td->scroll_y, &wgt->zone_a, style, &wgt->theme);
}

void _textarea_draw(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style,
                    float)
{
    Q_GUI_TEXTAREA_DATA *td = wgt ? (Q_GUI_TEXTAREA_DATA *)wgt->data : NULL;
    if (!td || !style) return;
    const float x = ox + wgt->x, y = oy + wgt->y, w = wgt->w, h = wgt->h;
    const Q_GUI_THEME *th = &wgt->theme;
    const int focused = wgt->state & Q_GUI_STATE_FOCUSED, hovered = wgt->state & Q_GUI_STATE_HOVER;
    const int rounded = style->shape_mode == 1;
    // A bitmap replaces only the background; the border, the text and the caret are still drawn
    // over it.
    if (td->bitmap) {
        al_draw_scaled_bitmap(td->bitmap, 0, 0, (float)al_get_bitmap_width(td->bitmap),
                              (float)al_get_bitmap_height(td->bitmap), x, y, w, h, 0);
    } else {
        ALLEGRO_COLOR bg = focused ? th->bg_active : hovered ? th->bg_hover : th->bg_normal;
        if (rounded)
            al_draw_filled_rounded_rectangle(x, y, x + w, y + h, th->corner_rx, th->corner_ry, bg);
        else
            al_draw_filled_rectangle(x, y, x + w, y + h, bg);
    }
    const ALLEGRO_COLOR border = focused ? th->border_active : hovered ? th->border_hover : th->border_normal;
    const float t = _device_px(th->border_thickness);
    if (rounded)
        al_draw_rounded_rectangle(x + t / 2, y + t / 2, x + w - t / 2, y + h - t / 2, th->corner_rx, th->corner_ry,
                                  border, t);
    else
        al_draw_rectangle(x, y, x + w, y + h, border, t);
    ALLEGRO_FONT *font = wgt->font ? wgt->font : default_font;
    // Without a font the box and its border are still painted, only the text and the caret are
    // left out.
    if (!font) return;
    float P = style->textarea_cursor_blink_period;
    // Written this way round to catch NaN along with zero and negative values; the period is a
    // divisor below.
    if (!(P > 0)) P = 1;
    const double e = _gui_now() - td->last_input;
    // Shown in the first half of each period since the last input. With a period of 1, 2.3 seconds
    // after it the remainder 0.3 shows the caret, and at 2.7 the remainder 0.7 hides it.
    const int caret = focused && (e - P * trunc(e / P)) < P / 2;
    const float cw = _device_px(style->textarea_cursor_width);
    if (td->multiline)
        draw_multi(wgt, td, font, style, x, y, caret, cw);
    else
        draw_single(wgt, td, font, style, x, y, caret, cw);
}

// ---- events ----

/* A character event of the focused text area: its suggestion list first,
 * then the key handler, after which the suggestions are asked again. */
static int textarea_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    // Kept because the suggestion code can run a provider that changes the widgets; afterwards the
    // widget is looked up again by id instead of trusting the old pointer.
    const int id = wgt->id;
    const int listed = _suggest_key(ctx, wgt, ev);
    // A negative answer means the list did not take the key; 0 and above is the final result, and
    // the text is not touched.
    if (listed >= 0) {
        ctx->dirty = 1;
        return listed;
    }
    wgt = q_gui_get_widget(ctx, id); /* the provider ran */
    if (!wgt || !wgt->data) return 0;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    const int used =
        _textarea_handle_key(wgt, ev, font, ctx->style.textarea_padding, ctx->style.scrollbar_size, ctx);
    // An unused key changed nothing, so the suggestions are not asked again and no repaint is
    // requested.
    if (!used) return 0;
    _suggest_refresh(ctx, wgt, 0);
    if (ev->keyboard.modifiers & ALLEGRO_KEYMOD_SHIFT) _qgui_publish_primary_selection(ctx);
    ctx->dirty = 1;
    return 1;
}

/* The middle button pastes the primary selection into the focused text
 * area, wherever the pointer is; only the foundation clipboard has one. */
static void textarea_paste_primary(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt)
{
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (!td || !(wgt->state & Q_GUI_STATE_FOCUSED) || !clip_display(ctx)) return;
    char *text = _qgui_clip_get(1);
    if (!text) return;
    _textarea_insert_text(wgt, td, text);
    // Text from this call is released with al_free, unlike that of q_clipboard_get in paste.
    al_free(text);
    ctx->dirty = 1;
}

// ---- the mouse ----

/* The nearest of the boundaries seen so far to the pointer: each call
 * offers one boundary at x; on equal distance the earlier one stays. */
struct NEAREST {
    float px;      /* the pointer, from the text's left edge */
    size_t best;
    float dist;    /* < 0: none yet */
};

static void offer(NEAREST *n, size_t pos, float x)
{
    const float d = fabsf(x - n->px);
    // With boundaries at 0, 10 and 20 and the pointer at 13, the distances are 13, 3 and 7, so the
    // second one is kept. Callers offer them from left to right.
    if (n->dist < 0 || d < n->dist) {
        n->best = pos;
        n->dist = d;
    }
}

/* The byte offset a pointer at (px, py) puts the caret at, with the text
 * laid out as the painter draws it in a box at (X, Y). */
static size_t offset_at(const Q_GUI_WIDGET *wgt, const Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                        const Q_GUI_STYLE *style, float X, float Y, float px, float py)
{
    const float pad = style->textarea_padding;
    if (td->len == 0) return 0;
    NEAREST n = {px - (X + pad), 0, -1};
    if (!td->multiline) {
        // Moves the pointer into the text's own coordinates, as the painter shifts the text left
        // by the same amount.
        n.px += td->scroll_x;
        if (n.px < 0) n.px = 0;
        const size_t shown = td->len < SHOWN_MAX ? td->len : SHOWN_MAX;
        char *text = (char *)malloc(shown + 1);
        if (!text) return 0;
        // The widths must be those of what is drawn, so a masked field is measured by its mask
        // characters.
        if (td->mask_char)
            memset(text, td->mask_char, shown);
        else
            memcpy(text, td->text, shown);
        text[shown] = 0;
        /* widths only grow along the line: stop past the pointer */
        for (size_t pos = 0;;) {
            const float x = prefix_width(font, text, pos);
            offer(&n, pos, x);
            // The first boundary past the pointer is offered before stopping, as it may be nearer
            // than the one before it.
            if (pos >= shown || x > n.px) break;
            size_t step = (size_t)_utf8_len((unsigned char)text[pos]);
            pos += step < shown - pos ? step : shown - pos;
        }
        free(text);
        return n.best;
    }
    const float lh = (float)al_get_font_line_height(font);
    float rel = py - (Y + pad) + (float)td->scroll_y;
    if (rel < 0) rel = 0;
    const int line = lh > 0 ? (int)(rel / lh) : 0;
    WALKER w = {td->text, td->len, font, wrap_width(wgt, td, font, pad, style->scrollbar_size), 0, 0, 0};
    while (w.pos < w.len && w.line <= line) {
        const size_t at = w.pos;
        const int before = w.line;
        float sx;
        Q_GUI_GLYPH_STEP st = walk_next(&w, &sx);
        /* a line feed belongs to the line it ends; a wrapping character
         * starts the next one */
        const int on = st.line_feed ? before : w.line;
        // For a feed this offers the position in front of it, so a click to the right of a short
        // line puts the caret at that line's end and not on the next line.
        if (on == line) offer(&n, at, sx);
    }
    // The walk offers only the starts of characters; the end of the text is one more position, on
    // the last line.
    if (w.pos >= w.len && w.line == line) offer(&n, w.len, w.x);
    // Nothing was offered when the pointer is below the last line; the caret then goes to the end
    // of the text.
    return n.dist < 0 ? td->len : n.best;
}

/* The multi-line area's vertical bar: 1 with its geometry when the text is
 * taller than the view. */
static int textarea_bar(const Q_GUI_WIDGET *wgt, const Q_GUI_TEXTAREA_DATA *td, const ALLEGRO_FONT *font,
                        const Q_GUI_STYLE *style, float *view, float *content)
{
    if (!td->multiline || !font) return 0;
    const float pad = style->textarea_padding;
    *view = wgt->h - 2 * pad;
    // The same test as in wrap_width and draw_multi, so the bar can be pressed exactly when it is
    // painted. The content height is then taken at the narrower width, like the painter's.
    if (!(_textarea_text_height(td, font, wgt->w, pad) > *view)) return 0;
    *content = _textarea_text_height(td, font, wgt->w - style->scrollbar_size, pad);
    return 1;
}

static void bar_follow(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_TEXTAREA_DATA *td, const Q_GUI_POINTER *p)
{
    float view = 0, content = 0;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    if (!textarea_bar(wgt, td, font, &ctx->style, &view, &content)) return;
    int valid = 0;
    // The pointer is given relative to the top of the track, which starts one padding below the
    // top of the box, where the painter puts it.
    const float v = _thumb_map(p->y - (p->oy + wgt->y + ctx->style.textarea_padding), view, view, content,
                               ctx->style.scrollbar_thumb_min, &valid);
    if (valid) {
        td->scroll_y = (int)v;
        td->scroll_locked = 1; /* the caret does not pull the view back */
    }
}

static int textarea_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (!td) return 0;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    float view, content;
    // The strip along the right edge belongs to the bar when there is one. A press there moves the
    // view and captures the pointer, so later movement goes on scrolling; caret and selection stay
    // as they were.
    if (textarea_bar(wgt, td, font, &ctx->style, &view, &content) &&
        p->x >= p->ox + wgt->x + wgt->w - ctx->style.scrollbar_size) {
        bar_follow(ctx, wgt, td, p);
        ctx->captured = wgt->id;
        return 0;
    }
    _selection_owners_drop(ctx, -1);
    td->last_input = _gui_now();
    if (!font) return 0;
    // Caret and both ends start at the same offset, which is an empty selection; textarea_drag
    // then moves two of them and leaves sel_start as the anchor.
    td->cursor = td->sel_start = td->sel_end =
        offset_at(wgt, td, font, &ctx->style, p->ox + wgt->x, p->oy + wgt->y, p->x, p->y);
    td->scroll_locked = 0;
    return 0;
}

/* The caret and the moving end follow the pointer; the anchor stays. */
static void textarea_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    if (!td || !font) return;
    td->cursor = td->sel_end = offset_at(wgt, td, font, &ctx->style, p->ox + wgt->x, p->oy + wgt->y, p->x, p->y);
    td->last_input = _gui_now();
    // With the lock off the painter follows the caret, so dragging beyond the top or bottom of the
    // view scrolls the text.
    td->scroll_locked = 0;
}

static void textarea_capture_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (td && p->event->type == ALLEGRO_EVENT_MOUSE_AXES) bar_follow(ctx, wgt, td, p);
}

/* A multi-line area scrolls by the wheel (clamped when painted); a
 * one-line area leaves it to its window. */
static int textarea_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int dz, int)
{
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (!td || !td->multiline) return 0;
    td->scroll_locked = 1;
    // Turning the wheel up gives a positive dz and moves towards the start: with a step of 40, one
    // notch takes 100 to 60. The result may lie outside the text until the next paint.
    td->scroll_y -= (int)((float)dz * ctx->style.scroll_step);
    return 1;
}

/* A focused one-line area lets Enter go on to the key bindings that apply
 * anywhere (a dialog's default button); a multi-line area keeps every key,
 * Enter included, for the text. */
static int textarea_key_passes(const Q_GUI_WIDGET *wgt, int keycode)
{
    const Q_GUI_TEXTAREA_DATA *td = (const Q_GUI_TEXTAREA_DATA *)wgt->data;
    // Goes together with _textarea_handle_key, which returns 0 for Enter in a one-line area; the
    // two must agree on which key is let through.
    return td && !td->multiline && keycode == ALLEGRO_KEY_ENTER;
}

static Q_GUI_KIND_EVENTS textarea_hooks(void)
{
    // Everything starts as zero, so hooks this kind does not set stay null.
    Q_GUI_KIND_EVENTS k = {};
    k.key_passes = textarea_key_passes;
    k.press = textarea_press;
    k.drag = textarea_drag;
    k.capture_drag = textarea_capture_drag;
    k.wheel = textarea_wheel;
    k.key = textarea_key;
    k.paste_primary = textarea_paste_primary;
    k.list_mouse = _suggest_mouse;
    return k;
}
const Q_GUI_KIND_EVENTS _textarea_events = textarea_hooks();
