/* q_gui_hexview: the hex view (kind 13), a byte buffer shown as offset,
 * hexadecimal and printable columns, 16 bytes a row, with a nibble cursor
 * through which the keyboard edits the bytes while the view is editable.
 *
 * Owns each view's byte buffer (freed with the widget by q_gui_widget.cpp).
 * Holds the record's operations, the painter and what the mouse, the wheel
 * and the keys do to it.
 *
 * UI thread only; no lock. The operations never call on_edit: only the
 * keys do, after the bytes changed. */
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro_primitives.h>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

// Formats the buffer into rows of text at each draw and turns pointer positions and keys back into
// byte offsets. No row is stored: painter, mouse and keys each work out rows from the byte count,
// the bytes per row, the font's line height and the padding, so their arithmetic must agree. They
// share first_row, the cursor (0..size, where size means just past the last byte) and low_nibble,
// the half of the byte the next digit replaces. The routing reaches the view through the hook
// table at the end; setters change the record and the next draw shows it.
#define HEX_ROW_BUFFER 256
#define HEX_FIRST_CAPACITY 64

// ---- lookup and metrics ----

static Q_GUI_HEXVIEW_DATA *hexview(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return NULL);
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    // The kind is checked before the cast, so an id of another kind of widget gives NULL and the
    // callers answer their neutral value.
    if (!wgt || wgt->kind != Q_GUI_KIND_HEXVIEW || !wgt->data) return NULL;
    return (Q_GUI_HEXVIEW_DATA *)wgt->data;
}

static int per_row(const Q_GUI_HEXVIEW_DATA *hd)
{
    // The fallback also keeps the divisions by this value away from zero.
    return hd->bytes_per_row < 1 ? 16 : hd->bytes_per_row;
}

// Rounds up, so a partly filled row counts: 17 bytes at 16 a row give (17 + 15) / 16 = 2, and an
// empty buffer gives 0.
static size_t row_count(const Q_GUI_HEXVIEW_DATA *hd)
{
    const size_t b = (size_t)per_row(hd);
    return (hd->size + b - 1) / b;
}

/* Line height of the font, 16 without one; a row is 2 more. */
static float line_height(const ALLEGRO_FONT *font)
{
    return font ? (float)al_get_font_line_height(font) : 16.0f;
}

// Counts whole rows only: a height of 100 with padding 4 and a line height of 16 gives 92 / 18, so
// 5. At least 1, so paging and scrolling still move in a very low view.
static int visible_rows(const Q_GUI_WIDGET *wgt, const ALLEGRO_FONT *font, float pad)
{
    const int v = (int)floorf((wgt->h - 2 * pad) / (line_height(font) + 2));
    return v < 1 ? 1 : v;
}

// Keeps the last page full: with 10 rows and 4 visible the result stays in 0..6, and it is 0 when
// all rows fit.
static int clamp_first(int first, int rows, int visible)
{
    int top = rows - visible;
    if (top < 0) top = 0;
    return first < 0 ? 0 : first > top ? top : first;
}

// ---- operations ----

int q_gui_add_hexview(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_HEXVIEW, x, y, w, h, sizeof(Q_GUI_HEXVIEW_DATA), "hd",
                         "Q_GUI_HEXVIEW_DATA", &wgt);
    if (id < 0 || !wgt) return -1;
    ((Q_GUI_HEXVIEW_DATA *)wgt->data)->bytes_per_row = 16;
    return id;
}

// Replaces the content with a copy and resets scroll and cursor; editable and the callback stay as
// they were. The old buffer is freed before the copy, so bytes must not point into the view's own
// data. When the allocation fails the view is left empty.
void q_gui_hexview_set_data(Q_GUI_CTX *ctx, int id, const void *bytes, size_t n)
{
    Q_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (!hd) return;
    free(hd->data);
    hd->data = NULL;
    hd->size = hd->capacity = 0;
    hd->first_row = 0;
    hd->cursor = 0;
    hd->low_nibble = 0;
    if (!bytes || n == 0) return;
    hd->data = (unsigned char *)_gui_calloc_at(n, 1, "hd->data", "unsigned char", __FILE__, __func__, __LINE__);
    if (!hd->data) return;
    memcpy(hd->data, bytes, n);
    hd->size = hd->capacity = n;
}

// Lends the live buffer, not a copy: the pointer goes stale at the next set_data, when an edit has
// to grow the buffer, or with the widget. *n is written even when the id names no hex view.
const unsigned char *q_gui_hexview_get_data(Q_GUI_CTX *ctx, int id, size_t *n)
{
    Q_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (n) *n = hd ? hd->size : 0;
    return hd ? hd->data : NULL;
}

size_t q_gui_hexview_get_size(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    return hd ? hd->size : 0;
}

void q_gui_hexview_set_editable(Q_GUI_CTX *ctx, int id, int on)
{
    Q_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (hd) hd->editable = on != 0;
}

void q_gui_hexview_set_callback(Q_GUI_CTX *ctx, int id, Q_GUI_HEXEDIT_CB on_edit, void *edit_user)
{
    Q_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (!hd) return;
    hd->on_edit = on_edit;
    hd->edit_user = edit_user;
}

// An offset past the end lands on size, the append position. The view does not scroll to the
// cursor here; only the keys do that.
void q_gui_hexview_set_cursor(Q_GUI_CTX *ctx, int id, size_t offset)
{
    Q_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    if (!hd) return;
    hd->cursor = offset < hd->size ? offset : hd->size;
    hd->low_nibble = 0;
}

size_t q_gui_hexview_get_cursor(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_HEXVIEW_DATA *hd = hexview(ctx, id);
    return hd ? hd->cursor : 0;
}

// ---- painting ----

size_t _hexview_row_text(const Q_GUI_HEXVIEW_DATA *hd, size_t offset, char *dst, size_t size)
{
    if (!dst || size == 0) return 0;
    dst[0] = 0;
    if (!hd) return 0;
    const int B = per_row(hd);
    size_t n = 0;
    int full = 0;
    /* the text ends before the first piece that does not fit whole */
    auto put = [&](const char *piece, size_t len) {
        // Uses >= to leave a byte for the terminator. Once a piece is refused full stays set, so a
        // later, shorter piece cannot slip in and leave a gap.
        if (full || n + len >= size) {
            full = 1;
            return;
        }
        memcpy(dst + n, piece, len);
        n += len;
        dst[n] = 0;
    };
    char piece[16];
    // The mask holds the offset to eight digits where unsigned long is 64 bits wide; the fixed
    // length of 10 in the next call relies on it.
    snprintf(piece, sizeof piece, "%08lX  ", (unsigned long)(offset & 0xFFFFFFFFu));
    put(piece, 10);
    for (int i = 0; i < B; i++) {
        const size_t at = offset + (size_t)i;
        if (at < hd->size) {
            snprintf(piece, sizeof piece, "%02X ", hd->data[at]);
            put(piece, 3);
        } else {
            // Blanks stand in for missing bytes so that the printable column of a short last row
            // lines up with the rows above.
            put("   ", 3);
        }
    }
    put(" |", 2);
    for (int i = 0; i < B && offset + (size_t)i < hd->size; i++) {
        const unsigned char c = hd->data[offset + (size_t)i];
        piece[0] = c >= 32 && c <= 126 ? (char)c : '.';
        put(piece, 1);
    }
    put("|", 1);
    return n;
}

void _draw_hexview(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style,
                   float)
{
    Q_GUI_HEXVIEW_DATA *hd = (Q_GUI_HEXVIEW_DATA *)wgt->data;
    if (!hd || !style) return;
    const Q_GUI_THEME *th = &wgt->theme;
    const float X = ox + wgt->x, Y = oy + wgt->y, W = wgt->w, H = wgt->h;
    ALLEGRO_FONT *font = wgt->font ? wgt->font : default_font;
    const float pad = style->textarea_padding;
    const float lh = line_height(font), r = lh + 2;
    const size_t B = (size_t)per_row(hd);

    al_draw_filled_rectangle(X, Y, X + W, Y + H, th->bg_normal);
    al_draw_rectangle(X, Y, X + W, Y + H, th->border_normal, _device_px(th->border_thickness));

    const size_t rows = row_count(hd);
    // The same sum as visible_rows; if the two differed, presses and paging would work with
    // another row count than the one drawn.
    int V = (int)floorf((H - 2 * pad) / r);
    if (V < 1) V = 1;
    const int needs_bar = (size_t)V < rows;
    // Clamped at every draw, because the data, the font or the height may have changed since
    // first_row was set. The row count is capped first so that the cast to int cannot overflow.
    hd->first_row = clamp_first(hd->first_row, rows > (size_t)INT32_MAX ? INT32_MAX : (int)rows, V);
    const float bar_w = needs_bar ? style->scrollbar_size : 0;
    if (!font) return;

    int cx0, cy0, cw0, ch0;
    al_get_clipping_rectangle(&cx0, &cy0, &cw0, &ch0);
    // Leaves out the scrollbar's strip so that long rows do not run under the bar.
    _clip_to_rect((int)floorf(X), (int)floorf(Y), (int)ceilf(W - bar_w), (int)ceilf(H));
    // A row takes 13 + 4 x bytes_per_row characters, 77 for 16 bytes; a longer one is cut by
    // _hexview_row_text.
    char text[HEX_ROW_BUFFER];
    al_hold_bitmap_drawing(true);
    for (int i = 0; i < V; i++) {
        const size_t o = B * ((size_t)hd->first_row + (size_t)i);
        if (o >= hd->size) break;
        _hexview_row_text(hd, o, text, sizeof text);
        al_draw_text(font, th->text_normal, X + pad, Y + pad + i * r, 0, text);
    }
    al_hold_bitmap_drawing(false);
    if (hd->editable) {
        // A cursor at the end is underlined only if its row holds a byte: with 18 bytes, cursor 18
        // marks the empty third cell of row 1; with 16 bytes, cursor 16 falls on a row that does
        // not exist.
        const size_t row = hd->cursor / B;
        const size_t o = row * B;
        /* a cursor at the end on a row that is not drawn shows nothing */
        if (row >= (size_t)hd->first_row && row < (size_t)hd->first_row + (size_t)V && o < hd->size) {
            const int i = (int)(row - (size_t)hd->first_row);
            {
                const float c0 = _text_width_cached(font, "0");
                // Steps over the offset column, then one "00 " cell per byte, then one digit more
                // for the low nibble.
                const float cx = X + pad + _text_width_cached(font, "00000000  ") +
                                 (float)(hd->cursor - o) * _text_width_cached(font, "00 ") + (hd->low_nibble ? c0 : 0);
                const float uy = Y + pad + i * r + lh;
                al_draw_line(cx, uy, cx + c0, uy, th->text_normal, 1.5f);
            }
        }
    }
    // Restored before the bar is drawn, since the bar lies outside the narrowed clip.
    al_set_clipping_rectangle(cx0, cy0, cw0, ch0);
    if (needs_bar)
        _draw_widget_vscroll_items(X, Y, W, H, (int)rows, V, hd->first_row, &wgt->zone_a, style, th);
}

// ---- editing ----

/* Room for one more byte: the capacity doubles from 64. 0, or -1 (logged)
 * with the buffer unchanged. */
static int grow_one(Q_GUI_HEXVIEW_DATA *hd)
{
    if (hd->size < hd->capacity) return 0;
    // A buffer filled by set_data has no spare room, so its first insertion comes here: 10 bytes
    // go to 64, 100 bytes to 200.
    size_t cap = hd->capacity < HEX_FIRST_CAPACITY ? HEX_FIRST_CAPACITY : hd->capacity;
    while (cap <= hd->size) {
        if (cap > SIZE_MAX / 2) return -1;
        cap *= 2;
    }
    unsigned char *grown =
        (unsigned char *)_gui_calloc_at(cap, 1, "hd->data", "unsigned char", __FILE__, __func__, __LINE__);
    if (!grown) return -1;
    // The old buffer is freed only once the copy exists, so a failed allocation loses nothing.
    if (hd->size) memcpy(grown, hd->data, hd->size);
    free(hd->data);
    hd->data = grown;
    hd->capacity = cap;
    return 0;
}

// Keypad digits are told by key code, the others by the character typed; 'c' and 'C' both give 12,
// and -1 means no hexadecimal digit.
static int hex_digit(const ALLEGRO_EVENT *ev)
{
    const int k = ev->keyboard.keycode;
    if (k >= ALLEGRO_KEY_PAD_0 && k <= ALLEGRO_KEY_PAD_9) return k - ALLEGRO_KEY_PAD_0;
    const int c = ev->keyboard.unichar;
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

int _hexview_handle_key(Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev, int visible)
{
    Q_GUI_HEXVIEW_DATA *hd = wgt ? (Q_GUI_HEXVIEW_DATA *)wgt->data : NULL;
    if (!hd || !hd->editable || !ev) return 0;
    const size_t n = (size_t)per_row(hd), r = (size_t)(visible < 1 ? 1 : visible);
    const int ctrl = (ev->keyboard.modifiers & ALLEGRO_KEYMOD_CTRL) != 0;
    // Works on a clamped copy, stored back after the switch. The unsigned subtractions from size
    // below rely on cur <= size.
    size_t cur = hd->cursor > hd->size ? hd->size : hd->cursor;
    // navigation marks the keys that always return to the high nibble; the others clear it and
    // settle the nibble themselves.
    int edited = 0, navigation = 1;
    switch (ev->keyboard.keycode) {
    case ALLEGRO_KEY_BACKSPACE:
        navigation = 0;
        if (cur > 0) {
            memmove(hd->data + cur - 1, hd->data + cur, hd->size - cur);
            hd->size--;
            cur--;
            edited = 1;
        }
        hd->low_nibble = 0;
        break;
    case ALLEGRO_KEY_INSERT:
        navigation = 0;
        // Room must exist before the tail moves up by one. The new zero byte takes the cursor's
        // place and the cursor stays on it; if growing fails the key is still used up, without a
        // callback.
        if (grow_one(hd) == 0) {
            memmove(hd->data + cur + 1, hd->data + cur, hd->size - cur);
            hd->data[cur] = 0;
            hd->size++;
            edited = 1;
        }
        hd->low_nibble = 0;
        break;
    case ALLEGRO_KEY_DELETE:
        navigation = 0;
        if (cur < hd->size) {
            memmove(hd->data + cur, hd->data + cur + 1, hd->size - cur - 1);
            hd->size--;
            edited = 1;
        }
        hd->low_nibble = 0;
        break;
    case ALLEGRO_KEY_HOME: cur = ctrl ? 0 : cur - cur % n; break;
    case ALLEGRO_KEY_END:
        if (ctrl) {
            cur = hd->size;
        } else {
            // The row's last byte, or the end in a short last row: cursor 21 at 16 a row goes to
            // 31, but to 24 when there are 24 bytes.
            const size_t last = cur - cur % n + n - 1;
            cur = last < hd->size ? last : hd->size;
        }
        break;
    case ALLEGRO_KEY_PGUP: cur = cur > n * r ? cur - n * r : 0; break;
    // Compares the distance left rather than a sum; with less than a page to go the cursor lands
    // on the end.
    case ALLEGRO_KEY_PGDN: cur = hd->size - cur > n * r ? cur + n * r : hd->size; break;
    case ALLEGRO_KEY_UP:
        if (cur >= n) cur -= n;
        break;
    case ALLEGRO_KEY_DOWN:
        if (cur + n <= hd->size) cur += n;
        break;
    case ALLEGRO_KEY_LEFT:
        navigation = 0;
        // From the low nibble it goes back to the high one of the same byte; from there it goes to
        // the high nibble of the previous byte.
        if (hd->low_nibble)
            hd->low_nibble = 0;
        else if (cur > 0)
            cur--;
        break;
    case ALLEGRO_KEY_RIGHT:
        navigation = 0;
        if (hd->low_nibble) {
            if (cur < hd->size) cur++;
            hd->low_nibble = 0;
        } else if (cur < hd->size) {
            hd->low_nibble = 1;
        }
        break;
    default: {
        const int v = hex_digit(ev);
        if (v < 0) return 0;
        navigation = 0;
        if (cur < hd->size) {
            // Replaces one half and keeps the other: on 3A, typing F gives FA, then 1 gives F1 and
            // the cursor moves on.
            unsigned char *b = &hd->data[cur];
            *b = hd->low_nibble ? (unsigned char)((*b & 0xF0) | v) : (unsigned char)((v << 4) | (*b & 0x0F));
        } else {
            /* at the end a byte is appended, or the key changes nothing */
            if (grow_one(hd) != 0) break;
            // The digit becomes the high nibble of a new byte. cur now names that byte and
            // low_nibble is set below, so typing 7 then 1 at the end appends 71.
            hd->data[hd->size++] = (unsigned char)(v << 4);
            hd->low_nibble = 0;
        }
        edited = 1;
        if (hd->low_nibble) {
            hd->low_nibble = 0;
            if (cur < hd->size) cur++;
        } else {
            hd->low_nibble = 1;
        }
        break;
    }
    }
    if (navigation) hd->low_nibble = 0;
    hd->cursor = cur > hd->size ? hd->size : cur;
    // Scrolls just enough to show the cursor's row: with first_row 2 and 5 rows visible, row 9
    // gives 9 - 5 + 1 = 5.
    const size_t row = hd->cursor / n;
    if (row < (size_t)hd->first_row)
        hd->first_row = (int)row;
    else if (row >= (size_t)hd->first_row + r)
        hd->first_row = (int)(row - r + 1);
    // Called last, with cursor and scroll already stored, and the record is not read afterwards,
    // so the callback may change the view. Calling set_data from it frees the bytes it was handed.
    if (edited && hd->on_edit) hd->on_edit(wgt->id, hd->data, hd->size, hd->edit_user);
    return 1;
}

// ---- events ----

static ALLEGRO_FONT *view_font(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt)
{
    return wgt->font ? wgt->font : ctx->default_font;
}

// A read-only view takes no focus; its scrollbar and the wheel still work.
static int hexview_takes_focus(const Q_GUI_WIDGET *wgt)
{
    const Q_GUI_HEXVIEW_DATA *hd = (const Q_GUI_HEXVIEW_DATA *)wgt->data;
    return hd && hd->editable;
}

static void scroll_to_pointer(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_HEXVIEW_DATA *hd, const Q_GUI_POINTER *p)
{
    const int rows = (int)row_count(hd);
    const int V = visible_rows(wgt, view_font(ctx, wgt), ctx->style.textarea_padding);
    if (rows <= V) return;
    hd->first_row = _thumb_map_rows(p->y - (p->oy + wgt->y), wgt->h, V, rows, ctx->style.scrollbar_thumb_min);
}

static int hexview_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_HEXVIEW_DATA *hd = (Q_GUI_HEXVIEW_DATA *)wgt->data;
    if (!hd) return 0;
    ALLEGRO_FONT *font = view_font(ctx, wgt);
    const float pad = ctx->style.textarea_padding, t = ctx->style.scrollbar_size;
    const float left = p->ox + wgt->x, top = p->oy + wgt->y;
    const int V = visible_rows(wgt, font, pad);
    // Tested before editable so that read-only views scroll too. The strip matches the bar as
    // painted, and taking the capture sends later motions to hexview_capture_drag.
    if (row_count(hd) > (size_t)V && p->x >= left + wgt->w - t) {
        scroll_to_pointer(ctx, wgt, hd, p);
        ctx->captured = wgt->id;
        return 0;
    }
    if (!hd->editable) return 0;
    const float rel = (p->y - (top + pad)) / (line_height(font) + 2);
    // A press in the top padding is ignored; the test must precede the cast, as a negative float
    // has no valid size_t value.
    if (rel < 0) return 0;
    const size_t row = (size_t)rel + (size_t)hd->first_row;
    float x0 = left + pad, c = 1;
    if (font) {
        x0 += _text_width_cached(font, "00000000  ");
        c = _text_width_cached(font, "00 ");
        if (c <= 0) c = 1;
    }
    const int B = per_row(hd);
    float colf = floorf((p->x - x0) / c);
    // Clamped while still a float, so a far-off pointer cannot overflow the int. A press left of
    // the cells picks the first byte of the row, one on the printable column the last.
    int col = colf < 0 ? 0 : colf > (float)(B - 1) ? B - 1 : (int)colf;
    const size_t at = row * (size_t)B + (size_t)col;
    hd->cursor = at < hd->size ? at : hd->size;
    hd->low_nibble = 0;
    return 0;
}

static void hexview_capture_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_HEXVIEW_DATA *hd = (Q_GUI_HEXVIEW_DATA *)wgt->data;
    if (hd) scroll_to_pointer(ctx, wgt, hd, p);
}

static int hexview_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int dz, int)
{
    Q_GUI_HEXVIEW_DATA *hd = (Q_GUI_HEXVIEW_DATA *)wgt->data;
    if (!hd) return 1;
    const int V = visible_rows(wgt, view_font(ctx, wgt), ctx->style.textarea_padding);
    // One row per notch, a positive dz toward the start. The notch counts as used even when the
    // view is already at its limit.
    hd->first_row = clamp_first(hd->first_row - dz, (int)row_count(hd), V);
    return 1;
}

static int hexview_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    return _hexview_handle_key(wgt, ev, visible_rows(wgt, view_font(ctx, wgt), ctx->style.textarea_padding));
}

static Q_GUI_KIND_EVENTS hexview_hooks(void)
{
    // Hooks left out stay NULL, and for those the routing only keeps the state bits.
    Q_GUI_KIND_EVENTS k = {};
    k.takes_focus = hexview_takes_focus;
    k.press = hexview_press;
    k.capture_drag = hexview_capture_drag;
    k.wheel = hexview_wheel;
    k.key = hexview_key;
    return k;
}
// Filled by a function call at program start, so initialisers of static objects in other files
// must not rely on its contents.
const Q_GUI_KIND_EVENTS _hexview_events = hexview_hooks();
