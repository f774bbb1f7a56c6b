/* q_gui_listbox: list boxes (kind 6) and radio lists (kind 7), the item
 * record every list kind shares and the rule its arrays grow by.
 *
 * Owns each widget's item array (freed with the widget by q_gui_widget.cpp);
 * skins stay the caller's. Holds the records' operations, the two painters
 * and what the mouse, the wheel and the keys do to them.
 *
 * UI thread only; no lock. The operations never call on_select: only the
 * event hooks do, after the new state is stored. */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro_primitives.h>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_log.h"

// ---- items ----

int _items_grow(Q_GUI_LISTITEM **items, size_t *capacity, size_t count)
{
    // Returns 0 when one more item fits and -1 on failure. On failure the array, its pointer and
    // its capacity are left as they were, so the caller can carry on with the rows it has.
    if (!items || !capacity) return -1;
    // Room is left, so nothing moves. Past this line the array changes address, and pointers into
    // the old one must not be used again.
    if (count < *capacity) return 0;
    // Capacities run 8, 16, 32 and so on. The doubling may wrap for a huge capacity, but the
    // result is used only after the test below has passed.
    size_t cap = *capacity == 0 ? 8 : *capacity * 2;
    // The doubled capacity times the record size must fit in size_t. Dividing the limit, instead
    // of multiplying the capacity, keeps the test itself from wrapping.
    if (*capacity > SIZE_MAX / 2 / sizeof(Q_GUI_LISTITEM)) {
        q_log(LOG_ERR, "%s:%d %s: cannot grow %s past %zu items", __FILE__, __LINE__, "_items_grow",
              "Q_GUI_LISTITEM", *capacity);
        return -1;
    }
    // A fresh block, not a realloc: when it cannot be had, the old array is still whole and still
    // belongs to the widget.
    Q_GUI_LISTITEM *grown = (Q_GUI_LISTITEM *)_gui_calloc_at(cap, sizeof(Q_GUI_LISTITEM), "items",
                                                             "Q_GUI_LISTITEM", __FILE__, "_items_grow", __LINE__);
    if (!grown) return -1;
    // On the first growth there is no old array and count is 0, so nothing is copied.
    if (count && *items) memcpy(grown, *items, count * sizeof(Q_GUI_LISTITEM));
    free(*items);
    *items = grown;
    *capacity = cap;
    return 0;
}

/* Appends an item with the text (whole characters of at most 127 bytes):
 * its index, or -1. */
static int items_append(Q_GUI_LISTITEM **items, size_t *count, size_t *capacity, const char *text)
{
    // Rows are handed out and looped over as int, so the count must stay within INT_MAX for every
    // index to be representable.
    if (*count >= (size_t)INT_MAX) return -1;
    if (_items_grow(items, capacity, *count) != 0) return -1;
    Q_GUI_LISTITEM *it = &(*items)[*count];
    // The slot may be a used one: clearing a list only resets its count. Without the wipe a new
    // row could come up already selected.
    memset(it, 0, sizeof *it);
    _copy_text_field(it->text, sizeof it->text, text);
    // The old count is the index of the new row. It goes up only here, after growth has succeeded,
    // so a failed append adds no row.
    return (int)(*count)++;
}

static ALLEGRO_FONT *widget_font(const Q_GUI_WIDGET *wgt, ALLEGRO_FONT *fallback)
{
    // May be NULL when neither font is set, so callers test the result before they draw or measure
    // with it.
    return wgt->font ? wgt->font : fallback;
}

static float text_width(const ALLEGRO_FONT *font, const char *text)
{
    if (!text[0]) return 0;
    // The limit is in bytes, as strlen counts them. Longer texts are measured directly and take no
    // place in the cache.
    if (strlen(text) <= Q_GUI_TEXT_CACHE_MAX) return _text_width_cached(font, text);
    return (float)al_get_text_width(font, text);
}

// ---- lookup ----

static Q_GUI_WIDGET *kind_widget(Q_GUI_CTX *ctx, int id, int kind)
{
    q_check(ctx, return NULL);
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    // This kind test is what makes the casts of data in listbox() and radiolist() valid. An id of
    // another kind gives NULL, which the public functions turn into a no-op or a default result.
    if (!wgt || wgt->kind != kind || !wgt->data) return NULL;
    return wgt;
}

static Q_GUI_LISTBOX_DATA *listbox(Q_GUI_CTX *ctx, int id, Q_GUI_WIDGET **out = NULL)
{
    Q_GUI_WIDGET *wgt = kind_widget(ctx, id, Q_GUI_KIND_LISTBOX);
    // Written on failure too, as NULL, so the caller does not keep an older pointer.
    if (out) *out = wgt;
    return wgt ? (Q_GUI_LISTBOX_DATA *)wgt->data : NULL;
}

static Q_GUI_RADIOLIST_DATA *radiolist(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = kind_widget(ctx, id, Q_GUI_KIND_RADIOLIST);
    return wgt ? (Q_GUI_RADIOLIST_DATA *)wgt->data : NULL;
}

// ---- list box ----

int q_gui_add_listbox(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int selection_mode,
                      Q_GUI_LISTBOX_CB on_select, void *user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_LISTBOX, x, y, w, h, sizeof(Q_GUI_LISTBOX_DATA), "ld",
                         "Q_GUI_LISTBOX_DATA", &wgt);
    if (id < 0 || !wgt) return -1;
    Q_GUI_LISTBOX_DATA *ld = (Q_GUI_LISTBOX_DATA *)wgt->data;
    // Mode 1 keeps one selected row and takes the keys, mode 2 toggles rows one by one. With other
    // values a click on a row changes nothing; see listbox_press.
    ld->selection_mode = selection_mode;
    ld->on_select = on_select;
    ld->user = user;
    // Only a starting value: _draw_listbox replaces it with a taller one when the font's line does
    // not fit.
    ld->item_height = ctx->style.listbox_default_item_height;
    // -1 means no row is under the pointer; 0 would paint the first row as hovered.
    ld->hover_index = -1;
    return id;
}

void _listbox_items_changed(Q_GUI_LISTBOX_DATA *ld)
{
    // items_content_width compares this number with the one it last measured at. Code that changes
    // a row's text or the set of rows has to call this, or the horizontal bar goes on using the
    // old width.
    if (ld) ld->items_gen++;
}

void _listbox_select_only(Q_GUI_LISTBOX_DATA *ld, int row)
{
    if (!ld) return;
    // A row that does not exist, such as -1, matches nothing and so deselects every row.
    for (size_t r = 0; r < ld->count; r++) ld->items[r].selected = (int)r == row;
}

int q_gui_listbox_add_item(Q_GUI_CTX *ctx, int id, const char *text)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    if (!ld) return -1;
    const int index = items_append(&ld->items, &ld->count, &ld->capacity, text);
    // A failed append changed no text, so the measured width still holds.
    if (index >= 0) _listbox_items_changed(ld);
    return index;
}

int q_gui_listbox_remove_item(Q_GUI_CTX *ctx, int id, int index)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    if (!ld || index < 0 || (size_t)index >= ld->count) return -1;
    // Closes the gap; the regions overlap, hence memmove. With 5 rows and index 1, 5 - 1 - 1 = 3
    // records move down; for the last row the size is 0. Selection flags travel with their rows.
    memmove(&ld->items[index], &ld->items[index + 1], (ld->count - (size_t)index - 1) * sizeof(Q_GUI_LISTITEM));
    ld->count--;
    // The vacated slot still holds a copy of the last row, or the removed row itself if that was
    // the last.
    memset(&ld->items[ld->count], 0, sizeof(Q_GUI_LISTITEM));
    // Only makes sure the first visible row exists. The full limit, which depends on how many rows
    // fit, is applied by clamp_first at the next paint or press.
    if (ld->count == 0)
        ld->first_visible = 0;
    else if (ld->first_visible > 0 && (size_t)ld->first_visible >= ld->count)
        ld->first_visible = (int)ld->count - 1;
    // An index still in range is kept, so the highlight stays at its place and falls on the row
    // that moved up, until the pointer moves again.
    if (ld->hover_index >= (int)ld->count) ld->hover_index = -1;
    _listbox_items_changed(ld);
    return 0;
}

void q_gui_listbox_clear(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    if (!ld) return;
    // The array and its capacity are kept for the next rows; items_append wipes each slot before
    // it is used again.
    ld->count = 0;
    ld->first_visible = 0;
    ld->hscroll = 0;
    // Ends a sideways drag in progress, so listbox_capture_drag does not go on treating the
    // pointer as being on the horizontal bar.
    ld->hscroll_drag = 0;
    ld->hover_index = -1;
    _listbox_items_changed(ld);
}

int q_gui_listbox_get_count(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    return ld ? (int)ld->count : 0;
}

const char *q_gui_listbox_get_item_text(Q_GUI_CTX *ctx, int id, int index)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    // A bad id or index gives an empty string instead of NULL, so the result can be read without a
    // test. A real text points into the item array: adding, removing or clearing rows may move or
    // overwrite it.
    if (!ld || index < 0 || (size_t)index >= ld->count) return "";
    return ld->items[index].text;
}

int q_gui_listbox_get_selected(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    if (!ld) return -1;
    // Gives the lowest selected row. In mode 2 several may be selected; q_gui_listbox_is_selected
    // tells about each one.
    for (size_t i = 0; i < ld->count; i++)
        if (ld->items[i].selected) return (int)i;
    return -1;
}

int q_gui_listbox_is_selected(Q_GUI_CTX *ctx, int id, int index)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    if (!ld || index < 0 || (size_t)index >= ld->count) return 0;
    return ld->items[index].selected;
}

void q_gui_listbox_set_selected(Q_GUI_CTX *ctx, int id, int index, int selected)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    if (!ld || index < 0 || (size_t)index >= ld->count) return;
    // In mode 1 selecting a row first drops the others. Deselecting touches just the given row, so
    // the list can end up with no selection.
    if (ld->selection_mode == 1 && selected)
        for (size_t i = 0; i < ld->count; i++) ld->items[i].selected = 0;
    ld->items[index].selected = selected ? 1 : 0;
}

int q_gui_listbox_get_scroll(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    return ld ? ld->first_visible : 0;
}

/* Rows that fit the height at the row height (20 when that is not positive). */
static int rows_fitting(float h, float row_h)
{
    // Written as a negated test so that NaN takes the fallback as well as zero and negative
    // heights.
    if (!(row_h > 0)) row_h = 20;
    float n = h / row_h;
    if (!(n > 0)) return 0;
    // Partly shown rows do not count: a height of 110 with rows of 20 gives 5.5, so 5. The cap is
    // needed because converting a float beyond the int range is undefined.
    return n >= (float)INT_MAX ? INT_MAX : (int)n;
}

static int clamp_first(int first, int count, int visible)
{
    // With 30 rows and 10 visible the last valid first row is 20, so 25 becomes 20 and -3 becomes
    // 0. When all rows fit, top is 0 and the list stays at its start.
    int top = count - visible;
    if (top < 0) top = 0;
    if (first > top) first = top;
    if (first < 0) first = 0;
    return first;
}

void q_gui_listbox_set_scroll(Q_GUI_CTX *ctx, int id, int row)
{
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id, &wgt);
    if (!ld) return;
    // Works from the stored row height and the full widget height, without font or horizontal bar.
    // The painter clamps once more with the measured layout.
    ld->first_visible = clamp_first(row, (int)ld->count, rows_fitting(wgt->h, ld->item_height));
}

float q_gui_listbox_get_hscroll(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    return ld ? ld->hscroll : 0;
}

void q_gui_listbox_set_hscroll(Q_GUI_CTX *ctx, int id, float offset)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    if (!ld) return;
    // The upper limit needs the measured texts, so it is left to _draw_listbox. Negative offsets
    // and NaN become 0.
    ld->hscroll = offset > 0 ? offset : 0;
    ctx->dirty = 1;
}

void q_gui_listbox_set_shorten(Q_GUI_CTX *ctx, int id, int on)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    if (!ld) return;
    ld->shorten = on ? 1 : 0;
    // Shortened rows do not scroll sideways, and switching back must not bring up an old offset.
    ld->hscroll = 0;
    ctx->dirty = 1;
}

/* The widest row text in the font plus both paddings, 0 when none. The
 * rows are measured only when their texts, the font, its line height or
 * the measuring epoch changed since the last time: painting and every
 * pointer event ask, and measuring a thousand rows each time would also
 * push every other text out of the measure cache. */
static float items_content_width(Q_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font, float padding)
{
    // Without a font the width is 0, which also means that _listbox_metrics asks for no horizontal
    // bar.
    if (!font) return 0;
    const int line_h = al_get_font_line_height(font);
    // Read before measuring: should the epoch change while the rows are measured, the stored value
    // is already out of date and the next call measures again.
    const unsigned epoch = _text_measure_epoch();
    if (ld->widest_font != font || ld->widest_line_h != line_h || ld->widest_gen != ld->items_gen ||
        ld->widest_epoch != epoch) {
        float widest = 0;
        for (size_t i = 0; i < ld->count; i++) {
            float w = text_width(font, ld->items[i].text);
            if (w > widest) widest = w;
        }
        ld->widest_w = widest;
        ld->widest_font = font;
        ld->widest_line_h = line_h;
        ld->widest_gen = ld->items_gen;
        ld->widest_epoch = epoch;
    }
    // The padding is added outside the stored width, so a changed padding needs no new measuring.
    // A widest text of 180 with padding 4 gives 188.
    return ld->widest_w > 0 ? ld->widest_w + 2 * padding : 0;
}

float q_gui_listbox_content_width(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id, &wgt);
    if (!ld) return 0;
    return items_content_width(ld, widget_font(wgt, ctx->default_font), ctx->style.item_text_padding);
}

void q_gui_listbox_set_bitmaps(Q_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                               ALLEGRO_BITMAP *selected)
{
    Q_GUI_LISTBOX_DATA *ld = listbox(ctx, id);
    if (!ld) {
        q_log(LOG_WARNING, "q_gui_listbox_set_bitmaps: widget %d is not a listbox", id);
        return;
    }
    // Only the pointers are stored, so the bitmaps must outlive their use here. NULL is allowed:
    // the background and the selected row fall back to a filled rectangle, a plain row to no fill
    // of its own.
    ld->bg_bitmap = bg;
    ld->item_bitmap = item;
    ld->selected_bitmap = selected;
}

// ---- radio list ----

int q_gui_add_radiolist(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                        Q_GUI_SELECT_CB on_select, void *user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_RADIOLIST, x, y, w, h, sizeof(Q_GUI_RADIOLIST_DATA), "rd",
                         "Q_GUI_RADIOLIST_DATA", &wgt);
    if (id < 0 || !wgt) return -1;
    Q_GUI_RADIOLIST_DATA *rd = (Q_GUI_RADIOLIST_DATA *)wgt->data;
    // No row is chosen at first; 0 would show the first row as picked.
    rd->selected = -1;
    rd->item_height = ctx->style.radiolist_default_item_height;
    rd->on_select = on_select;
    rd->user = user;
    return id;
}

int q_gui_radiolist_add_item(Q_GUI_CTX *ctx, int id, const char *text)
{
    Q_GUI_RADIOLIST_DATA *rd = radiolist(ctx, id);
    if (!rd) return -1;
    // Radio lists keep no measured width, so unlike the list box there is no generation to raise.
    return items_append(&rd->items, &rd->count, &rd->capacity, text);
}

void q_gui_radiolist_clear(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_RADIOLIST_DATA *rd = radiolist(ctx, id);
    if (!rd) return;
    rd->count = 0;
    // The selection is an index, not a flag in the row, so it has to go with the rows. Otherwise
    // it would point at whatever is added next.
    rd->selected = -1;
    rd->first_visible = 0;
}

int q_gui_radiolist_get_selected(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_RADIOLIST_DATA *rd = radiolist(ctx, id);
    return rd ? rd->selected : -1;
}

void q_gui_radiolist_set_selected(Q_GUI_CTX *ctx, int id, int index)
{
    Q_GUI_RADIOLIST_DATA *rd = radiolist(ctx, id);
    if (!rd) return;
    // -1 clears the choice. Any other index outside the list is ignored and the present choice
    // stays.
    if (index == -1 || (index >= 0 && (size_t)index < rd->count)) rd->selected = index;
}

void q_gui_radiolist_set_bitmaps(Q_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *item,
                                 ALLEGRO_BITMAP *selected)
{
    Q_GUI_RADIOLIST_DATA *rd = radiolist(ctx, id);
    if (!rd) {
        q_log(LOG_WARNING, "q_gui_radiolist_set_bitmaps: widget %d is not a radiolist", id);
        return;
    }
    rd->bg_bitmap = bg;
    rd->item_bitmap = item;
    rd->selected_bitmap = selected;
}

// ---- layout ----

/* Row height: the item height when it beats the line height, else the line
 * height plus the pad (16 stands for the line height without a font). */
static float row_height(float item_h, const ALLEGRO_FONT *font, const Q_GUI_STYLE *style)
{
    float line = font ? (float)al_get_font_line_height(font) : 16.0f;
    // With a line height of 18 and a pad of 4, an item height of 24 stays 24, while 10 becomes 22.
    // An item height equal to the line height gets the pad too.
    return item_h > line ? item_h : line + style->item_height_pad;
}

void _listbox_metrics(const Q_GUI_WIDGET *wgt, Q_GUI_LISTBOX_DATA *ld, const ALLEGRO_FONT *font,
                      const Q_GUI_STYLE *style, Q_GUI_LISTBOX_METRICS *out)
{
    float rh = row_height(ld->item_height, font, style);
    // The hit tests divide by this height, so it must be above zero whatever the style holds.
    if (!(rh > 0)) rh = 1;
    const float S = style->scrollbar_size;
    out->row_h = rh;
    out->content_w = items_content_width(ld, font, style->item_text_padding);
    out->visible = rows_fitting(wgt->h, rh);
    // The first pass assumes no horizontal bar. Rows that do not all fit need a vertical bar,
    // which takes its width from the view.
    const int fitted = (size_t)out->visible >= ld->count;
    out->view_w = wgt->w - (fitted ? 0 : S);
    out->hbar = 0;
    /* a list that shortens its rows never scrolls sideways */
    if (!ld->shorten && out->content_w > out->view_w + 1) {
        out->hbar = 1;
        out->visible = rows_fitting(wgt->h - S, rh);
        // The horizontal bar takes height and may itself force a vertical one. Height 200, rows of
        // 20 and a bar of 16: 10 rows fitted, now 184 / 20 gives 9, so the view also loses 16 in
        // width. When the rows did not fit before, that width is already gone.
        if (fitted && (size_t)out->visible < ld->count) out->view_w -= S;
    }
    if (out->visible < 0) out->visible = 0;
}

// ---- painting ----

static void draw_stretched(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    if (!bmp || w <= 0 || h <= 0) return;
    al_draw_scaled_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w,
                          h, 0);
}

void _draw_listbox(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style,
                   float)
{
    Q_GUI_LISTBOX_DATA *ld = (Q_GUI_LISTBOX_DATA *)wgt->data;
    if (!ld || !style) return;
    const Q_GUI_THEME *th = &wgt->theme;
    const float x = ox + wgt->x, y = oy + wgt->y, w = wgt->w, h = wgt->h;
    if (ld->bg_bitmap)
        draw_stretched(ld->bg_bitmap, x, y, w, h);
    else
        al_draw_filled_rectangle(x, y, x + w, y + h, th->bg_normal);
    ALLEGRO_FONT *font = widget_font(wgt, default_font);
    if (font) {
        const float line = (float)al_get_font_line_height(font);
        // Stored back into the widget because listbox_motion divides by item_height without
        // looking at the font. It must see the same row height as was painted, or the highlight
        // would land on the wrong row.
        ld->item_height = ld->item_height > line ? ld->item_height : line + style->item_height_pad;
        Q_GUI_LISTBOX_METRICS m;
        _listbox_metrics(wgt, ld, font, style, &m);
        const int count = (int)ld->count;
        float max_h = m.content_w - m.view_w;
        if (!(max_h > 0)) max_h = 0;
        if (!(ld->hscroll >= 0)) ld->hscroll = 0;
        // This is where an offset from q_gui_listbox_set_hscroll gets its upper limit. It also
        // pulls the view back after wide rows were removed.
        if (ld->hscroll > max_h) ld->hscroll = max_h;
        ld->first_visible = clamp_first(ld->first_visible, count, m.visible);
        const float S = style->scrollbar_size, bar_h = m.hbar ? S : 0;
        // Rows stop short of the vertical bar's column when there is one.
        const float W = m.visible < count ? w - S : w;
        const float inset = style->item_selection_inset, pad = style->item_text_padding;
        for (int i = 0; i < m.visible && ld->first_visible + i < count; i++) {
            const int k = ld->first_visible + i;
            const float top = y + i * m.row_h;
            // Selection wins over hover, and hover over the plain row skin, so a selected row does
            // not change under the pointer.
            if (ld->items[k].selected) {
                if (ld->selected_bitmap)
                    draw_stretched(ld->selected_bitmap, x + inset, top, W - 2 * inset, m.row_h);
                else
                    al_draw_filled_rectangle(x + inset, top, x + W - inset, top + m.row_h, th->bg_active);
            } else if (k == ld->hover_index) {
                al_draw_filled_rectangle(x + inset, top, x + W - inset, top + m.row_h, th->bg_hover);
            } else if (ld->item_bitmap) {
                draw_stretched(ld->item_bitmap, x + inset, top, W - 2 * inset, m.row_h);
            }
        }
        int cx = 0, cy = 0, cw = 0, ch = 0;
        if (m.hbar) {
            // Scrolled text can run past both edges of the rows. The clip keeps it off the bars
            // and the old one is saved, since it has to be back before the bars are drawn.
            al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
            _clip_to_rect((int)x, (int)y, (int)W, (int)(h - bar_h));
        }
        // Texts get a pass of their own so that the glyphs are batched. Primitives such as the
        // filled rectangles above must not be drawn while bitmap drawing is held.
        al_hold_bitmap_drawing(true);
        for (int i = 0; i < m.visible && ld->first_visible + i < count; i++) {
            const Q_GUI_LISTITEM *it = &ld->items[ld->first_visible + i];
            // Centres the line in its row: a row of 24 and a line of 18 leave 3 above the text.
            const float ty = y + i * m.row_h + (m.row_h - line) * 0.5f;
            ALLEGRO_COLOR c = it->selected ? th->text_active : th->text_normal;
            // With a horizontal bar the whole text is drawn, shifted by the offset and cut by the
            // clip. Without one the text is given the width between the paddings to fit.
            if (m.hbar)
                al_draw_text(font, c, x + pad - ld->hscroll, ty, 0, it->text);
            else
                _draw_text_fit(font, c, x + pad, ty, W - 2 * pad, it->text);
        }
        // Ends the batch before the clip is restored, so the held glyphs are still drawn under the
        // narrow clip.
        al_hold_bitmap_drawing(false);
        if (m.hbar) al_set_clipping_rectangle(cx, cy, cw, ch);
        if (m.visible < count)
            _draw_widget_vscroll_items(x, y, w, h - bar_h, count, m.visible, ld->first_visible, &wgt->zone_a, style,
                                       th);
        if (m.hbar) _draw_widget_hscroll(x, y + h - S, m.view_w, m.content_w, ld->hscroll, &wgt->zone_b, style, th);
    }
    // The border comes last so that rows and bars do not cover it. Without a font, just the
    // background and this border are painted.
    al_draw_rectangle(x, y, x + w, y + h, th->border_normal, th->border_thickness);
}

void _draw_radiolist(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *default_font,
                     const Q_GUI_STYLE *style, float)
{
    Q_GUI_RADIOLIST_DATA *rd = (Q_GUI_RADIOLIST_DATA *)wgt->data;
    if (!rd || !style) return;
    const Q_GUI_THEME *th = &wgt->theme;
    const float x = ox + wgt->x, y = oy + wgt->y, w = wgt->w, h = wgt->h;
    // Hover applies to the whole radio list, not to a row, so no hover index is kept.
    const int hovered = wgt->state & Q_GUI_STATE_HOVER;
    if (rd->bg_bitmap)
        draw_stretched(rd->bg_bitmap, x, y, w, h);
    else
        al_draw_filled_rectangle(x, y, x + w, y + h, hovered ? th->bg_hover : th->bg_normal);
    al_draw_rectangle(x, y, x + w, y + h, hovered ? th->border_hover : th->border_normal, th->border_thickness);
    ALLEGRO_FONT *font = widget_font(wgt, default_font);
    if (!font) return;
    const float line = (float)al_get_font_line_height(font);
    const float rh = row_height(rd->item_height, font, style);
    const int count = (int)rd->count, visible = rows_fitting(h, rh);
    rd->first_visible = clamp_first(rd->first_visible, count, visible);
    // The circle fills the row less a pad above and below: a row of 24 and a pad of 4 give a
    // radius of 8, unless the style's minimum is larger.
    const float r = fmaxf(style->radio_circle_min_r, (rh - 2 * style->item_height_pad) * 0.5f);
    const float gap = style->radio_label_gap;
    for (int i = 0; i < visible && rd->first_visible + i < count; i++) {
        const int k = rd->first_visible + i;
        const float top = y + i * rh;
        // A selected row without a skin of its own uses the plain one; the inner dot still marks
        // it.
        if (k == rd->selected && rd->selected_bitmap)
            draw_stretched(rd->selected_bitmap, x, top, w, rh);
        else if (rd->item_bitmap)
            draw_stretched(rd->item_bitmap, x, top, w, rh);
        // Laid out as gap, circle, gap, label. With a gap of 6 and a radius of 8 the centre is at
        // 14 and the label starts at 28.
        const float cx = x + gap + r, cy = top + 0.5f * rh;
        al_draw_circle(cx, cy, r, th->border_normal, _device_px(style->radio_circle_border_thickness));
        if (k == rd->selected) al_draw_filled_circle(cx, cy, r - style->radio_inner_offset, th->text_active);
    }
    // The circles are primitives, so they are all drawn before the hold begins.
    al_hold_bitmap_drawing(true);
    for (int i = 0; i < visible && rd->first_visible + i < count; i++) {
        const float top = y + i * rh;
        al_draw_text(font, th->text_normal, x + 2 * gap + 2 * r, top + (rh - line) * 0.5f, 0,
                     rd->items[rd->first_visible + i].text);
    }
    al_hold_bitmap_drawing(false);
    // Rows here span the full width, bar column included, so the bar has to be drawn after them.
    if (visible < count)
        _draw_widget_vscroll_items(x, y, w, h, count, visible, rd->first_visible, &wgt->zone_a, style, th);
}

const char *_listbox_shortened_row(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt, float px, float py)
{
    Q_GUI_LISTBOX_DATA *ld =
        wgt && wgt->kind == Q_GUI_KIND_LISTBOX ? (Q_GUI_LISTBOX_DATA *)wgt->data : NULL;
    float ox, oy;
    // The origin is looked up last, and a failure returns at once, so ox and oy are not read
    // unset.
    if (!ld || !ld->shorten || !_widget_window_origin(ctx, wgt, &ox, &oy)) return NULL;
    const ALLEGRO_FONT *font = widget_font(wgt, ctx->default_font);
    if (!font) return NULL;
    Q_GUI_LISTBOX_METRICS m;
    _listbox_metrics(wgt, ld, font, &ctx->style, &m);
    const int count = (int)ld->count;
    /* as the painter lays the rows: the bar's column apart */
    const float x = ox + wgt->x, y = oy + wgt->y;
    const float W = m.visible < count ? wgt->w - ctx->style.scrollbar_size : wgt->w;
    // Right and bottom edges are outside, so neighbouring areas do not both claim a pixel. The
    // strip below the last whole row gives NULL.
    if (px < x || px >= x + W || py < y || py >= y + (float)m.visible * m.row_h) return NULL;
    // The first row is clamped in a local copy, as the list may have changed since it was painted.
    // With 45 pixels below the top, rows of 20 and a first row of 3, the result is 3 + 2 = 5.
    const int row = clamp_first(ld->first_visible, count, m.visible) + (int)((py - y) / m.row_h);
    if (row < 0 || row >= count) return NULL;
    const char *text = ld->items[row].text;
    // A row whose text fits between the paddings gives NULL. The returned text points into the
    // item array and is good until the rows change.
    return text && _text_width_cached(font, text) > W - 2 * ctx->style.item_text_padding ? text : NULL;
}

// ---- events ----

static ALLEGRO_FONT *ctx_font(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt)
{
    return widget_font(wgt, ctx->default_font);
}

static void listbox_motion(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_LISTBOX_DATA *ld = (Q_GUI_LISTBOX_DATA *)wgt->data;
    if (!ld) return;
    // The height the painter stored; 20 is the same fallback that rows_fitting uses.
    const float hi = ld->item_height > 0 ? ld->item_height : 20;
    const float rel = (p->y - (p->oy + wgt->y)) / hi;
    // The sign is tested before the cast, because a cast to int cuts towards zero: -0.4 just above
    // the list would otherwise count as row 0.
    const int row = rel >= 0 ? (int)rel + ld->first_visible : -1;
    ld->hover_index = row >= 0 && (size_t)row < ld->count ? row : -1;
}

static void listbox_unhover(Q_GUI_WIDGET *wgt)
{
    Q_GUI_LISTBOX_DATA *ld = (Q_GUI_LISTBOX_DATA *)wgt->data;
    if (ld) ld->hover_index = -1;
}

/* The horizontal scroll for a pointer at px over the horizontal bar. */
static void listbox_hscroll_to(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_LISTBOX_DATA *ld,
                               const Q_GUI_LISTBOX_METRICS *m, float px, float left)
{
    int valid = 0;
    // The track is as long as the view is wide. When the mapping reports no valid result, the
    // present offset stays.
    float v = _thumb_map(px - left, m->view_w, m->view_w, m->content_w, ctx->style.scrollbar_thumb_min, &valid);
    if (valid) ld->hscroll = v;
    (void)wgt;
}

static int listbox_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_LISTBOX_DATA *ld = (Q_GUI_LISTBOX_DATA *)wgt->data;
    if (!ld) return 0;
    Q_GUI_LISTBOX_METRICS m;
    _listbox_metrics(wgt, ld, ctx_font(ctx, wgt), &ctx->style, &m);
    const int count = (int)ld->count;
    // Rows may have gone since the last paint, so the first row is brought into range before a row
    // is worked out from it.
    ld->first_visible = clamp_first(ld->first_visible, count, m.visible);
    const float left = p->ox + wgt->x, top = p->oy + wgt->y, t = ctx->style.scrollbar_size;
    // The bars are tested before the rows, the horizontal one first, so the corner where both meet
    // belongs to it.
    if (m.hbar && p->y >= top + wgt->h - t) {
        listbox_hscroll_to(ctx, wgt, ld, &m, p->x, left);
        // Tells listbox_capture_drag which bar was grabbed. The capture sends the later pointer
        // moves there.
        ld->hscroll_drag = 1;
        ctx->captured = wgt->id;
        return 0;
    }
    if (count > m.visible && p->x >= left + wgt->w - t) {
        // The vertical track ends above the horizontal bar, just as it is painted.
        const float L = wgt->h - (m.hbar ? t : 0);
        ld->first_visible = _thumb_map_rows(p->y - top, L, m.visible, count, ctx->style.scrollbar_thumb_min);
        ctx->captured = wgt->id;
        return 0;
    }
    const float rel = (p->y - top) / m.row_h;
    const int row = rel >= 0 ? (int)rel + ld->first_visible : -1;
    if (row < 0 || row >= count) return 0;
    const int id = wgt->id;
    // In mode 1 a click on the row already selected still calls on_select. The key hook differs:
    // it is silent when the row does not change.
    if (ld->selection_mode == 1) {
        for (int i = 0; i < count; i++) ld->items[i].selected = 0;
        ld->items[row].selected = 1;
        // Nothing reads the list after this call, so the callback may itself change the rows.
        if (ld->on_select) ld->on_select(id, row, 1, ld->user);
    } else if (ld->selection_mode == 2) {
        ld->items[row].selected = !ld->items[row].selected;
        if (ld->on_select) ld->on_select(id, row, ld->items[row].selected, ld->user);
    }
    return 0;
}

static void listbox_capture_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_LISTBOX_DATA *ld = (Q_GUI_LISTBOX_DATA *)wgt->data;
    if (!ld) return;
    Q_GUI_LISTBOX_METRICS m;
    // Measured anew on each move, since rows or sizes can change while the button is held.
    _listbox_metrics(wgt, ld, ctx_font(ctx, wgt), &ctx->style, &m);
    const float left = p->ox + wgt->x, top = p->oy + wgt->y, t = ctx->style.scrollbar_size;
    // The flag decides, not the pointer's position, so a drag stays with its bar when the pointer
    // strays off it.
    if (ld->hscroll_drag) {
        listbox_hscroll_to(ctx, wgt, ld, &m, p->x, left);
    } else if ((int)ld->count > m.visible) {
        const float L = wgt->h - (m.hbar ? t : 0);
        ld->first_visible =
            _thumb_map_rows(p->y - top, L, m.visible, (int)ld->count, ctx->style.scrollbar_thumb_min);
    }
}

static void listbox_capture_end(Q_GUI_CTX *, Q_GUI_WIDGET *wgt)
{
    Q_GUI_LISTBOX_DATA *ld = (Q_GUI_LISTBOX_DATA *)wgt->data;
    // A press on the vertical bar does not reset this flag, so a leftover 1 would turn the next
    // vertical drag into a sideways one.
    if (ld) ld->hscroll_drag = 0;
}

/* Up, Down, Home, End from the current row among count rows: the new row,
 * or the current one when the key moves nothing. */
static int row_for_key(int keycode, int current, int count)
{
    switch (keycode) {
    case ALLEGRO_KEY_UP: return current > 0 ? current - 1 : current;
    // With no current row (-1), Down gives row 0 and Up stays at -1. In an empty list Down also
    // stays at -1, as -1 < -1 fails.
    case ALLEGRO_KEY_DOWN: return current < count - 1 ? current + 1 : current;
    case ALLEGRO_KEY_HOME: return count > 0 ? 0 : current;
    case ALLEGRO_KEY_END: return count > 0 ? count - 1 : current;
    default: return current;
    }
}

/* The first visible row moved the least so that row is among visible rows. */
static int scroll_into_view(int first, int row, int visible)
{
    // With 0 visible rows the sum below would give row + 1 and push the wanted row out at the top.
    if (visible < 1) visible = 1;
    if (row < first) return row;
    // Puts the row at the bottom of the view: first 0, 10 visible and row 12 give 3, so rows 3 to
    // 12 show.
    if (row >= first + visible) return row - visible + 1;
    return first;
}

static int listbox_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_LISTBOX_DATA *ld = (Q_GUI_LISTBOX_DATA *)wgt->data;
    // Keys work in mode 1 alone, where one selected row can serve as the current one. The result
    // is 1 when the selection moved and 0 otherwise.
    if (!ld || ld->selection_mode != 1) return 0;
    const int count = (int)ld->count;
    int cur = -1;
    for (int i = 0; i < count; i++)
        if (ld->items[i].selected) {
            cur = i;
            break;
        }
    const int row = row_for_key(ev->keyboard.keycode, cur, count);
    // The test for a negative row covers a list with no selection where the key leads nowhere,
    // such as Up; -1 must not be used as an index.
    if (row == cur || row < 0) return 0;
    for (int i = 0; i < count; i++) ld->items[i].selected = 0;
    ld->items[row].selected = 1;
    const float rh = row_height(ld->item_height, ctx_font(ctx, wgt), &ctx->style);
    ld->first_visible = scroll_into_view(ld->first_visible, row, rows_fitting(wgt->h, rh));
    if (ld->on_select) ld->on_select(wgt->id, row, 1, ld->user);
    return 1;
}

static int listbox_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p, int dz, int dw)
{
    Q_GUI_LISTBOX_DATA *ld = (Q_GUI_LISTBOX_DATA *)wgt->data;
    if (!ld) return 1;
    Q_GUI_LISTBOX_METRICS m;
    _listbox_metrics(wgt, ld, ctx_font(ctx, wgt), &ctx->style, &m);
    const float step = ctx->style.scroll_step, t = ctx->style.scrollbar_size;
    if (m.hbar) {
        float max_h = m.content_w - m.view_w;
        if (max_h < 0) max_h = 0;
        float hs = ld->hscroll;
        int horizontal = 0;
        if (dz != 0 && dw != 0) {
            hs += dw * step;
            horizontal = 1;
        }
        // Over the horizontal bar the plain wheel scrolls sideways. A dz of -1 with a step of 30
        // moves the offset 30 to the right.
        if (p->y >= p->oy + wgt->y + wgt->h - t) {
            hs -= dz * step;
            horizontal = 1;
        }
        if (horizontal) {
            // Limited here as well, so the stored offset is in range before the next paint.
            ld->hscroll = hs < 0 ? 0 : hs > max_h ? max_h : hs;
            return 1;
        }
    }
    // One row for each wheel step: from first row 5 a dz of 1 gives 4. Every path returns 1, even
    // when the list is already at its end.
    ld->first_visible = clamp_first(ld->first_visible - dz, (int)ld->count, m.visible);
    return 1;
}

static Q_GUI_KIND_EVENTS listbox_hooks(void)
{
    // Starts with every hook empty, so a hook that is not set below stays null.
    Q_GUI_KIND_EVENTS k = {};
    k.unhover = listbox_unhover;
    k.motion = listbox_motion;
    k.press = listbox_press;
    k.capture_drag = listbox_capture_drag;
    k.capture_end = listbox_capture_end;
    k.wheel = listbox_wheel;
    k.key = listbox_key;
    return k;
}
// Filled by a function call at start-up, so static initialisers in other source files should not
// rely on it being ready.
const Q_GUI_KIND_EVENTS _listbox_events = listbox_hooks();

static int radiolist_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_RADIOLIST_DATA *rd = (Q_GUI_RADIOLIST_DATA *)wgt->data;
    if (!rd) return 0;
    const float rh = row_height(rd->item_height, ctx_font(ctx, wgt), &ctx->style);
    const int count = (int)rd->count, visible = rows_fitting(wgt->h, rh);
    rd->first_visible = clamp_first(rd->first_visible, count, visible);
    const float left = p->ox + wgt->x, top = p->oy + wgt->y, t = ctx->style.scrollbar_size;
    // Tested before the rows, as they share this column with the bar. The capture hands further
    // moves to radiolist_capture_drag.
    if (count > visible && p->x >= left + wgt->w - t) {
        rd->first_visible = _thumb_map_rows(p->y - top, wgt->h, visible, count, ctx->style.scrollbar_thumb_min);
        ctx->captured = wgt->id;
        return 0;
    }
    const float rel = (p->y - top) / rh;
    const int row = rel >= 0 ? (int)rel + rd->first_visible : -1;
    if (row < 0 || row >= count) return 0;
    // Stored before the callback, which also runs when the clicked row was already the chosen one.
    rd->selected = row;
    if (rd->on_select) rd->on_select(wgt->id, row, rd->user);
    return 0;
}

static void radiolist_capture_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_RADIOLIST_DATA *rd = (Q_GUI_RADIOLIST_DATA *)wgt->data;
    if (!rd) return;
    const float rh = row_height(rd->item_height, ctx_font(ctx, wgt), &ctx->style);
    const int count = (int)rd->count, visible = rows_fitting(wgt->h, rh);
    // Nothing to scroll when all rows fit, and a height of zero must not reach the division below.
    if (count <= visible || wgt->h <= 0) return;
    float f = (p->y - (p->oy + wgt->y)) / wgt->h;
    f = f < 0 ? 0 : f > 1 ? 1 : f;
    // The pointer's share of the height picks the same share of the scroll range; 0.5 rounds to
    // the nearest row. With 30 rows, 10 visible and a share of 0.33, 6.6 + 0.5 gives row 7.
    rd->first_visible = clamp_first((int)(f * (count - visible) + 0.5f), count, visible);
}

static int radiolist_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_RADIOLIST_DATA *rd = (Q_GUI_RADIOLIST_DATA *)wgt->data;
    if (!rd) return 0;
    const int count = (int)rd->count;
    // The chosen row is also the current one, so the arrow keys change the choice at once. With no
    // choice yet, Down or Home picks row 0 and End the last row.
    const int row = row_for_key(ev->keyboard.keycode, rd->selected, count);
    if (row == rd->selected || row < 0) return 0;
    rd->selected = row;
    const float rh = row_height(rd->item_height, ctx_font(ctx, wgt), &ctx->style);
    // Scrolls just far enough for the new row to show, and does so before the callback reads or
    // changes anything.
    rd->first_visible = scroll_into_view(rd->first_visible, row, rows_fitting(wgt->h, rh));
    if (rd->on_select) rd->on_select(wgt->id, row, rd->user);
    return 1;
}

static int radiolist_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int dz, int)
{
    Q_GUI_RADIOLIST_DATA *rd = (Q_GUI_RADIOLIST_DATA *)wgt->data;
    if (!rd) return 1;
    const float rh = row_height(rd->item_height, ctx_font(ctx, wgt), &ctx->style);
    rd->first_visible = clamp_first(rd->first_visible - dz, (int)rd->count, rows_fitting(wgt->h, rh));
    return 1;
}

static Q_GUI_KIND_EVENTS radiolist_hooks(void)
{
    // No motion or unhover hook, as rows have no hover state, and no capture_end, as a drag here
    // leaves no flag to reset.
    Q_GUI_KIND_EVENTS k = {};
    k.press = radiolist_press;
    k.capture_drag = radiolist_capture_drag;
    k.wheel = radiolist_wheel;
    k.key = radiolist_key;
    return k;
}
const Q_GUI_KIND_EVENTS _radiolist_events = radiolist_hooks();
