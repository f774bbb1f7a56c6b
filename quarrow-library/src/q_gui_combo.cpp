/* q_gui_combo: combo boxes (kind 8) and drop-down menus (kind 11): their
 * records and operations, the closed widgets' look, the place and look of
 * their open lists, and what the mouse, the wheel and the keys do to them.
 *
 * Owns each widget's item or entry array (freed with the widget by
 * q_gui_widget.cpp); skins stay the caller's. At most one combo list and
 * one menu are open, named by the context's open_combobox and open_dropmenu.
 *
 * UI thread only; no lock. Only q_gui_dropmenu_set_open and the event hooks
 * call callbacks, after the new state is stored. */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include <allegro5/allegro_primitives.h>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_log.h"

// ---- helpers ----

static ALLEGRO_FONT *widget_font(const Q_GUI_WIDGET *wgt, ALLEGRO_FONT *fallback)
{
    return wgt->font ? wgt->font : fallback;
}

static float text_width(const ALLEGRO_FONT *font, const char *text)
{
    // text is read without a NULL test, so callers must pass a string; a missing font or an empty
    // text measures 0.
    if (!font || !text[0]) return 0;
    // Longer strings do not go through the width cache and are measured anew at each call.
    if (strlen(text) <= Q_GUI_TEXT_CACHE_MAX) return _text_width_cached(font, text);
    return (float)al_get_text_width(font, text);
}

static float row_height(float item_h, const ALLEGRO_FONT *font, const Q_GUI_STYLE *style)
{
    // Without a font the line counts as 16 pixels, so geometry can still be worked out.
    float line = font ? (float)al_get_font_line_height(font) : 16.0f;
    // The wanted height is kept only when it exceeds the line. With a 16 pixel line, 24 stays 24,
    // while 10 becomes 16 plus the style's padding.
    return item_h > line ? item_h : line + style->item_height_pad;
}

static int clamp_int(int v, int lo, int hi)
{
    // An upper bound below the lower one collapses onto it, so clamp_int(5, 0, -3) is 0. The wheel
    // hooks rely on this when a list has fewer rows than it may show.
    if (hi < lo) hi = lo;
    return v < lo ? lo : v > hi ? hi : v;
}

static void draw_stretched(ALLEGRO_BITMAP *bmp, float x, float y, float w, float h)
{
    // A missing skin or an empty target draws nothing, so callers need not test for either.
    if (!bmp || w <= 0 || h <= 0) return;
    al_draw_scaled_bitmap(bmp, 0, 0, (float)al_get_bitmap_width(bmp), (float)al_get_bitmap_height(bmp), x, y, w,
                          h, 0);
}

static Q_GUI_WIDGET *kind_widget(Q_GUI_CTX *ctx, int id, int kind)
{
    q_check(ctx, return NULL);
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    // The kind is compared before anyone casts data, because the record behind data differs from
    // kind to kind.
    if (!wgt || wgt->kind != kind || !wgt->data) return NULL;
    return wgt;
}

static Q_GUI_COMBOBOX_DATA *combo(Q_GUI_CTX *ctx, int id, Q_GUI_WIDGET **out = NULL)
{
    Q_GUI_WIDGET *wgt = kind_widget(ctx, id, Q_GUI_KIND_COMBOBOX);
    // out is written on failure too, as NULL, so it agrees with the returned record.
    if (out) *out = wgt;
    return wgt ? (Q_GUI_COMBOBOX_DATA *)wgt->data : NULL;
}

static Q_GUI_DROPMENU_DATA *menu(Q_GUI_CTX *ctx, int id, Q_GUI_WIDGET **out = NULL)
{
    Q_GUI_WIDGET *wgt = kind_widget(ctx, id, Q_GUI_KIND_DROPMENU);
    if (out) *out = wgt;
    return wgt ? (Q_GUI_DROPMENU_DATA *)wgt->data : NULL;
}

// ---- combo box ----

/* Bumped by every change of any combo box's items. */
static unsigned items_changed = 0;

/* The widest item of the combo box whose list was sized last, kept while
 * nothing it was measured from changed (one list is open at a time). */
struct WIDEST {
    // Serves as a key: it is compared with the current record and not followed.
    const Q_GUI_COMBOBOX_DATA *cd;
    // Compared as an address too, which notices an array that has moved.
    const Q_GUI_LISTITEM *items;
    size_t count;
    unsigned changed;              /* items_changed then */
    const ALLEGRO_FONT *font;
    int line_h;                    /* the font's line height then */
    unsigned epoch;                /* _text_measure_epoch() then */
    float widest;                  /* pixels */
};
static WIDEST widest_kept = {};

int q_gui_add_combobox(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                       Q_GUI_SELECT_CB on_select, void *user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_COMBOBOX, x, y, w, h, sizeof(Q_GUI_COMBOBOX_DATA), "cd",
                         "Q_GUI_COMBOBOX_DATA", &wgt);
    // Covers a refused widget and a missing one alike; the record below is reached through wgt.
    if (id < 0 || !wgt) return -1;
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    // -1 stands for no row, both here and in list_hover, since 0 is the first item.
    cd->selected = -1;
    cd->list_hover = -1;
    // List rows start out as tall as the closed box; row_height replaces this when the font's line
    // needs more.
    cd->item_height = h;
    cd->max_visible = ctx->style.combobox_max_visible;
    cd->on_select = on_select;
    cd->user = user;
    return id;
}

int q_gui_combobox_add_item(Q_GUI_CTX *ctx, int id, const char *text)
{
    Q_GUI_COMBOBOX_DATA *cd = combo(ctx, id);
    // Indices are handed out as int, so the count must stay within that range.
    if (!cd || cd->count >= (size_t)INT_MAX) return -1;
    // Growing may replace the array, so the item's address is taken only afterwards.
    if (_items_grow(&cd->items, &cd->capacity, cd->count) != 0) return -1;
    Q_GUI_LISTITEM *it = &cd->items[cd->count];
    memset(it, 0, sizeof *it);
    _copy_text_field(it->text, sizeof it->text, text);
    // Makes the kept widest width stale, even when it was measured for another combo box.
    items_changed++;
    // Returns the count before the increment, which is the new item's index.
    return (int)cd->count++;
}

/* An index that followed a removed item: -1 when it was that item, one less
 * when it came after it. */
static int follow_removal(int v, int removed)
{
    // With item 2 removed, 2 becomes -1, 5 becomes 4 and 1 stays 1. An index of -1 also stays,
    // since removed is never negative here.
    if (v == removed) return -1;
    return v > removed ? v - 1 : v;
}

int q_gui_combobox_remove_item(Q_GUI_CTX *ctx, int id, int index)
{
    Q_GUI_COMBOBOX_DATA *cd = combo(ctx, id);
    if (!cd || index < 0 || (size_t)index >= cd->count) return -1;
    // Closes the gap by moving the items after it: removing index 1 of 5 moves three. For the last
    // item the length is 0.
    memmove(&cd->items[index], &cd->items[index + 1], (cd->count - (size_t)index - 1) * sizeof(Q_GUI_LISTITEM));
    cd->count--;
    // The slot past the new end still holds a copy of the last item, so it is cleared.
    memset(&cd->items[cd->count], 0, sizeof(Q_GUI_LISTITEM));
    items_changed++;
    // The selection stays on the same item, or becomes none if that item went; on_select is not
    // called for it.
    cd->selected = follow_removal(cd->selected, index);
    cd->list_hover = follow_removal(cd->list_hover, index);
    // Keeps the first shown row inside the list: with 10 items and row 9 first, a removal leaves 9
    // items and row 8 first.
    if (cd->count == 0)
        cd->list_first = 0;
    else if (cd->list_first > 0 && (size_t)cd->list_first >= cd->count)
        cd->list_first = (int)cd->count - 1;
    return 0;
}

void q_gui_combobox_clear(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_COMBOBOX_DATA *cd = combo(ctx, id);
    if (!cd) return;
    // The array and its capacity are kept for later items; the count test avoids passing a NULL
    // array to memset.
    if (cd->count) memset(cd->items, 0, cd->count * sizeof(Q_GUI_LISTITEM));
    cd->count = 0;
    items_changed++;
    cd->selected = -1;
    // The context may go on naming this widget as its open combo box. The list painter and the
    // list hooks test this flag as well, so a cleared list is neither drawn nor given input.
    cd->open = 0;
    cd->list_first = 0;
    cd->list_hover = -1;
}

int q_gui_combobox_get_count(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_COMBOBOX_DATA *cd = combo(ctx, id);
    return cd ? (int)cd->count : 0;
}

const char *q_gui_combobox_get_item_text(Q_GUI_CTX *ctx, int id, int index)
{
    Q_GUI_COMBOBOX_DATA *cd = combo(ctx, id);
    // A bad id or index gives an empty string, so the result can be used without a NULL test.
    if (!cd || index < 0 || (size_t)index >= cd->count) return "";
    // Points into the item array, so adding, removing or clearing items can change or invalidate
    // it; copy the text to keep it.
    return cd->items[index].text;
}

int q_gui_combobox_get_selected(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_COMBOBOX_DATA *cd = combo(ctx, id);
    return cd ? cd->selected : -1;
}

void q_gui_combobox_set_selected(Q_GUI_CTX *ctx, int id, int index)
{
    Q_GUI_COMBOBOX_DATA *cd = combo(ctx, id);
    if (!cd) return;
    // -1 clears the selection and an index out of range is ignored. on_select is not called, so a
    // program can set the value from its own handler without a loop.
    if (index == -1 || (index >= 0 && (size_t)index < cd->count)) cd->selected = index;
}

void q_gui_combobox_set_flags(Q_GUI_CTX *ctx, int id, int flags)
{
    q_check(ctx, return);
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    q_check(wgt, return);
    if (wgt->kind != Q_GUI_KIND_COMBOBOX) return;
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    q_check(cd, return);
    // Replaces the whole set of flags rather than adding to it.
    cd->flags = flags;
}

void q_gui_combobox_set_bitmaps(Q_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *bg, ALLEGRO_BITMAP *hover,
                                ALLEGRO_BITMAP *selected)
{
    Q_GUI_COMBOBOX_DATA *cd = combo(ctx, id);
    if (!cd) {
        q_log(LOG_WARNING, "q_gui_combobox_set_bitmaps: widget %d is not a combobox", id);
        return;
    }
    // This one bitmap is stretched over both the closed box and the background of the open list.
    // NULL brings back the theme's look.
    cd->bg_bitmap = bg;
    cd->hover_bitmap = hover;
    cd->selected_bitmap = selected;
}

// ---- drop-down menu ----

int q_gui_add_dropmenu(Q_GUI_CTX *ctx, int window_id, const char *label, float x, float y, float w, float h,
                       Q_GUI_OPEN_CB on_open, void *user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_DROPMENU, x, y, w, h, sizeof(Q_GUI_DROPMENU_DATA), "dd",
                         "Q_GUI_DROPMENU_DATA", &wgt);
    if (id < 0 || !wgt) return -1;
    Q_GUI_DROPMENU_DATA *dd = (Q_GUI_DROPMENU_DATA *)wgt->data;
    _copy_text_field(dd->label, sizeof dd->label, label);
    // No entry is highlighted until the pointer or a key chooses one.
    dd->hover = -1;
    dd->max_visible = ctx->style.dropmenu_max_visible;
    // As for a combo box, the closed height is the wanted row height and row_height may raise it.
    dd->item_height = h;
    dd->on_open = on_open;
    dd->user = user;
    return id;
}

void q_gui_dropmenu_set_label(Q_GUI_CTX *ctx, int id, const char *text)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (dd) _copy_text_field(dd->label, sizeof dd->label, text);
}

/* Grows the entry array by the rule of _items_grow: 0, or -1 (logged). */
static int entries_grow(Q_GUI_DROPMENU_DATA *dd)
{
    // The array has room, so nothing moves and entry addresses stay as they were.
    if (dd->count < dd->capacity) return 0;
    // Checks that twice the capacity, in bytes, still fits a size_t before the doubling below.
    if (dd->capacity > SIZE_MAX / 2 / sizeof(Q_GUI_DROPMENU_ENTRY)) {
        q_log(LOG_ERR, "%s:%d %s: cannot grow %s past %zu entries", __FILE__, __LINE__, "_dropmenu_entries_grow",
              "Q_GUI_DROPMENU_ENTRY", dd->capacity);
        return -1;
    }
    // Capacities run 8, 16, 32 and so on, which keeps copying rare as a menu fills.
    size_t cap = dd->capacity == 0 ? 8 : dd->capacity * 2;
    Q_GUI_DROPMENU_ENTRY *grown = (Q_GUI_DROPMENU_ENTRY *)_gui_calloc_at(
        cap, sizeof(Q_GUI_DROPMENU_ENTRY), "entries", "Q_GUI_DROPMENU_ENTRY", __FILE__, "_dropmenu_entries_grow",
        __LINE__);
    // The old array has not been touched yet, so a failed allocation leaves the menu as it was.
    if (!grown) return -1;
    // Only the used entries are copied, and the old block is freed after that.
    if (dd->count && dd->entries) memcpy(grown, dd->entries, dd->count * sizeof(Q_GUI_DROPMENU_ENTRY));
    free(dd->entries);
    dd->entries = grown;
    dd->capacity = cap;
    return 0;
}

static int add_entry(Q_GUI_CTX *ctx, int id, const char *text, int tag, Q_GUI_PICK_CB on_pick, void *user,
                     int dynamic)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    // Tested from left to right: the menu must exist before its count is read, and the array grows
    // only when the index will fit an int.
    if (!dd || dd->count >= (size_t)INT_MAX || entries_grow(dd) != 0) return -1;
    Q_GUI_DROPMENU_ENTRY *e = &dd->entries[dd->count];
    // A slot can hold an entry from before q_gui_dropmenu_clear, which does not wipe the array;
    // without this its separator_after would show up again.
    memset(e, 0, sizeof *e);
    _copy_text_field(e->text, sizeof e->text, text);
    e->tag = tag;
    e->on_pick = on_pick;
    e->user = user;
    // Marks the entries that q_gui_dropmenu_clear_dynamic drops, so the part rebuilt at run time
    // can be told from the fixed one.
    e->dynamic = dynamic;
    return (int)dd->count++;
}

int q_gui_dropmenu_add_entry(Q_GUI_CTX *ctx, int id, const char *text, int tag, Q_GUI_PICK_CB on_pick, void *user)
{
    return add_entry(ctx, id, text, tag, on_pick, user, 0);
}

int q_gui_dropmenu_add_dynamic_entry(Q_GUI_CTX *ctx, int id, const char *text, int tag, Q_GUI_PICK_CB on_pick,
                                     void *user)
{
    return add_entry(ctx, id, text, tag, on_pick, user, 1);
}

int q_gui_dropmenu_add_separator(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    // A separator is a mark on the last entry and not a row of its own, so an empty menu has
    // nowhere to put it. The index returned is that entry's, and the count does not change.
    if (!dd || dd->count == 0) return -1;
    dd->entries[dd->count - 1].separator_after = 1;
    return (int)dd->count - 1;
}

void q_gui_dropmenu_clear_dynamic(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd) return;
    // Packs the fixed entries to the front in their order. kept is at most i, so no entry is
    // overwritten before it is read: fixed, dynamic, fixed, dynamic ends with kept at 2.
    size_t kept = 0;
    for (size_t i = 0; i < dd->count; i++)
        if (!dd->entries[i].dynamic) dd->entries[kept++] = dd->entries[i];
    // Wipes the slots left behind the kept entries, which still hold old copies and callbacks.
    if (kept < dd->count) memset(&dd->entries[kept], 0, (dd->count - kept) * sizeof(Q_GUI_DROPMENU_ENTRY));
    dd->count = kept;
    // A limit below 1 is read as 8 here, as in the wheel hooks.
    const int M = dd->max_visible < 1 ? 8 : dd->max_visible;
    // Pulls the first row back so that the last page stays full: with 5 entries kept and 3 visible
    // it is at most 2. INT_MIN as lower bound means that only the upper side is limited.
    dd->first = kept == 0 ? 0 : clamp_int(dd->first, INT_MIN, (int)kept - M > 0 ? (int)kept - M : 0);
    if (dd->hover >= (int)kept) dd->hover = -1;
}

void q_gui_dropmenu_clear(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd) return;
    // Entries are left in place beyond the count and the array is kept; add_entry zeroes each slot
    // before using it again.
    dd->count = 0;
    dd->first = 0;
    dd->hover = -1;
}

void q_gui_dropmenu_set_entry_text(Q_GUI_CTX *ctx, int id, int index, const char *text)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    // A NULL text leaves the entry as it was, and so does an index outside the menu.
    if (!dd || !text || index < 0 || (size_t)index >= dd->count) return;
    _copy_text_field(dd->entries[index].text, sizeof dd->entries[index].text, text);
}

int q_gui_dropmenu_get_count(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    return dd ? (int)dd->count : 0;
}

static void close_combobox_list(Q_GUI_CTX *ctx)
{
    // The record is looked up again from the id, because the widget may no longer exist; the
    // context's id is reset in either case.
    Q_GUI_COMBOBOX_DATA *cd = ctx->open_combobox >= 0 ? combo(ctx, ctx->open_combobox) : NULL;
    if (cd) cd->open = 0;
    ctx->open_combobox = -1;
}

static void close_dropmenu(Q_GUI_CTX *ctx)
{
    // Same care as for the combo list: the flag is cleared if the menu still exists, the id
    // regardless.
    Q_GUI_DROPMENU_DATA *dd = ctx->open_dropmenu >= 0 ? menu(ctx, ctx->open_dropmenu) : NULL;
    if (dd) dd->open = 0;
    ctx->open_dropmenu = -1;
}

/* Whether the open list of widget id lies in win (NULL: anywhere). */
static int list_in(Q_GUI_CTX *ctx, int id, const Q_GUI_WINDOW *win)
{
    if (!win) return 1;
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    // A widget that can no longer be found counts as lying in the window, so a stale open id is
    // dropped at the next chance.
    return !wgt || list_search(win->widgets, wgt) != NULL;
}

void _close_menus_in(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win)
{
    // Combo list and menu are tested separately because they may belong to different windows. The
    // redraw is asked for only when something closed.
    if (ctx->open_combobox >= 0 && list_in(ctx, ctx->open_combobox, win)) {
        close_combobox_list(ctx);
        ctx->dirty = 1;
    }
    if (ctx->open_dropmenu >= 0 && list_in(ctx, ctx->open_dropmenu, win)) {
        close_dropmenu(ctx);
        ctx->dirty = 1;
    }
}

void q_gui_close_menus(Q_GUI_CTX *ctx)
{
    q_check(ctx, return);
    _close_menus_in(ctx, NULL);
}

int q_gui_dropmenu_set_open(Q_GUI_CTX *ctx, int id, int open)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd) {
        q_log(LOG_ERR, "q_gui_dropmenu_set_open: %d is not a dropmenu", id);
        return 0;
    }
    if (!open) {
        dd->open = 0;
        // The context's id is reset only if it names this menu, so closing one menu leaves another
        // one open.
        if (ctx->open_dropmenu == id) ctx->open_dropmenu = -1;
        ctx->dirty = 1;
        return 0;
    }
    // Opening a menu takes down an open combo list first, as combo_open does with an open menu.
    close_combobox_list(ctx);
    // A menu that is already open skips the close but still starts again at its first row with no
    // highlight, and on_open runs again.
    if (ctx->open_dropmenu != id) close_dropmenu(ctx);
    dd->open = 1;
    ctx->open_dropmenu = id;
    dd->first = 0;
    dd->hover = -1;
    // The menu already counts as open here, so the callback may rebuild its entries; the list is
    // measured later, when it is drawn or hit. dd is not used after the call.
    if (dd->on_open) dd->on_open(id, dd->user);
    ctx->dirty = 1;
    return 1;
}

int q_gui_dropmenu_is_open(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    return dd && dd->open ? 1 : 0;
}

static float dropmenu_width(const Q_GUI_WIDGET *wgt, const Q_GUI_DROPMENU_DATA *dd, const ALLEGRO_FONT *font,
                            const Q_GUI_STYLE *style)
{
    // With no font to measure by, or nothing to measure, the list is as wide as the closed box.
    if (!font || dd->count == 0) return wgt->w;
    // Room for the scrollbar, at least 10 pixels, is added only when the entries exceed the
    // visible rows, the same condition that sets scrolls in list_geometry.
    const float S = (int)dd->count > dd->max_visible ? fmaxf(style->scrollbar_size, 10) : 0;
    float W = wgt->w;
    for (size_t i = 0; i < dd->count; i++) {
        // A text of 100 with padding 6 and a bar of 10 needs 100 + 12 + 10 = 122, which widens a
        // box of 80 to 122. The box's own width is the minimum.
        float need = text_width(font, dd->entries[i].text) + 2 * style->item_text_padding + S;
        if (need > W) W = need;
    }
    return W;
}

float q_gui_dropmenu_list_width(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id, &wgt);
    if (!dd) return 0;
    return dropmenu_width(wgt, dd, widget_font(wgt, ctx->default_font), &ctx->style);
}

void q_gui_dropmenu_set_flags(Q_GUI_CTX *ctx, int id, int flags)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (dd) dd->flags = flags;
}

void q_gui_dropmenu_set_bitmaps(Q_GUI_CTX *ctx, int id, ALLEGRO_BITMAP *list, ALLEGRO_BITMAP *hover)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    if (!dd) {
        q_log(LOG_WARNING, "q_gui_dropmenu_set_bitmaps: widget %d is not a dropmenu", id);
        return;
    }
    dd->list_bitmap = list;
    dd->hover_bitmap = hover;
}

// ---- open-list geometry ----

float _droplist_top(float D, float top, float h, float L, int up)
{
    // Finds the top edge of a list of height L for a box at top with height h on a display of
    // height D; these are the two candidates.
    const float above = top - L, below = top + h;
    // An unknown display height or room below settles it here. up is honoured only if the list
    // also fits above: D 600, top 100, h 20, L 200 gives above -100, so the answer is 120 even
    // with up.
    if (D <= 0 || below + L <= D) return up && above >= 0 ? above : below;
    // No room below but enough above: with top at 500 in the same example, below would end at 720,
    // so the list starts at 300.
    if (above >= 0) return above;
    // It fits on neither side, so the wish for up decides, though the list's top is then off the
    // display.
    if (up) return above;
    // Otherwise the side with more room wins. With D 300, top 200, h 20 and L 250 there are 80
    // pixels below and 200 above, so the list goes above, at -50.
    return D - below < top ? above : below;
}

/* What both kinds share: rows, place and the scrollbar's share. */
static int list_geometry(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, float item_h, int max_visible, int count, int up,
                         Q_GUI_DROPLIST *out, float *wx)
{
    float ox, oy;
    // A widget without a window has no place on the display; nothing in out is valid then.
    if (!_widget_window_origin(ctx, wgt, &ox, &oy)) return 0;
    const ALLEGRO_FONT *font = widget_font(wgt, ctx->default_font);
    out->row_h = row_height(item_h, font, &ctx->style);
    // A short list shrinks to its items, and a negative limit is raised to 0 rows by the next
    // line.
    out->rows = max_visible < count ? max_visible : count;
    if (out->rows < 0) out->rows = 0;
    out->h = out->rows * out->row_h;
    // Also handed back through wx, because the combo box needs the left edge for its check against
    // the display's right side.
    out->x = *wx = ox + wgt->x;
    out->y = _droplist_top(ctx->display_h, oy + wgt->y, wgt->h, out->h, up);
    // Set even when the list does not scroll; callers look at scrolls before they give the bar any
    // room.
    out->bar_w = fmaxf(ctx->style.scrollbar_size, 10);
    out->scrolls = count > max_visible;
    return 1;
}

int _combobox_list_geometry(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_DROPLIST *out)
{
    Q_GUI_COMBOBOX_DATA *cd = wgt ? (Q_GUI_COMBOBOX_DATA *)wgt->data : NULL;
    // data has only been tested for NULL so far; the record's fields are read after the kind is
    // confirmed.
    if (!cd || wgt->kind != Q_GUI_KIND_COMBOBOX) return 0;
    float x;
    if (!list_geometry(ctx, wgt, cd->item_height, cd->max_visible, (int)cd->count, cd->flags & Q_GUI_COMBO_UP,
                       out, &x))
        return 0;
    const ALLEGRO_FONT *font = widget_font(wgt, ctx->default_font);
    float W = wgt->w;
    // Without the flag, or without a font to measure by, the list keeps the closed box's width.
    if ((cd->flags & Q_GUI_COMBO_WIDE) && font) {
        /* measured once per change of the items or the font, not at every
         * frame the list is open */
        const int line_h = al_get_font_line_height(font);
        // Part of the key, so that a new measuring epoch discards widths taken in an earlier one.
        const unsigned epoch = _text_measure_epoch();
        // A reference, so the assignment below refreshes the kept record itself and not a copy.
        WIDEST &k = widest_kept;
        // Any one difference forces a new measurement. The addresses alone would not do, since
        // items can be changed in place; items_changed covers that.
        if (k.cd != cd || k.items != cd->items || k.count != cd->count || k.changed != items_changed ||
            k.font != font || k.line_h != line_h || k.epoch != epoch) {
            float widest = 0;
            for (size_t i = 0; i < cd->count; i++) widest = fmaxf(widest, text_width(font, cd->items[i].text));
            k = {cd, cd->items, cd->count, items_changed, font, line_h, epoch, widest};
        }
        W = fmaxf(k.widest + 2 * ctx->style.item_text_padding, wgt->w);
        // The style's limit comes first, then the display's width, and 4096 when neither is known.
        const float limit = ctx->style.combobox_max_dropdown_width > 0 ? ctx->style.combobox_max_dropdown_width
                            : ctx->display_w > 0                       ? ctx->display_w
                                                                       : 4096;
        W = fminf(W, limit);
        // A list running off the right side is cut to the room left, but not below the box: x 700
        // and W 200 on a display of 800 gives 100 for a box of 80.
        if (ctx->display_w > 0 && x + W > ctx->display_w) W = fmaxf(wgt->w, ctx->display_w - x);
    }
    out->w = W;
    // Rows, highlights and text end where the scrollbar begins.
    out->text_w = out->scrolls ? W - out->bar_w : W;
    return 1;
}

int _dropmenu_list_geometry(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_DROPLIST *out)
{
    Q_GUI_DROPMENU_DATA *dd = wgt ? (Q_GUI_DROPMENU_DATA *)wgt->data : NULL;
    if (!dd || wgt->kind != Q_GUI_KIND_DROPMENU) return 0;
    float x;
    if (!list_geometry(ctx, wgt, dd->item_height, dd->max_visible, (int)dd->count, dd->flags & Q_GUI_DROPMENU_UP,
                       out, &x))
        return 0;
    // dropmenu_width has already added the bar's room, so taking it off again for text_w leaves
    // space for the longest entry.
    out->w = dropmenu_width(wgt, dd, widget_font(wgt, ctx->default_font), &ctx->style);
    out->text_w = out->scrolls ? out->w - out->bar_w : out->w;
    return 1;
}

// ---- painting ----

/* Draws the text of a closed box at x, on the row's baseline in (y, h),
 * on whole pixels, cut to max_w. */
static void draw_box_text(const ALLEGRO_FONT *font, ALLEGRO_COLOR c, float x, float y, float h, float max_w,
                          const char *text)
{
    float ty = _text_row_top(font, y, h);
    // Snapped after the baseline is known, so both coordinates are whole when the text is drawn.
    _text_snap(&x, &ty);
    _draw_text_fit(font, c, x, ty, max_w, text);
}

static void draw_arrow(const Q_GUI_WIDGET *wgt, const Q_GUI_STYLE *style, float x, float y, int up)
{
    const float ax = x + wgt->w - style->dropdown_arrow_reserve, cy = y + wgt->h * 0.5f;
    // A negative half height turns the arrow over. With 3 the ends lie at cy - 3 and the tip at cy
    // + 3, pointing down; with -3 the tip lies at cy - 3.
    const float hh = up ? -style->dropdown_arrow_half_h : style->dropdown_arrow_half_h;
    const float hw = style->dropdown_arrow_half_w, t = _device_px(style->dropdown_arrow_thickness);
    al_draw_line(ax, cy - hh, ax + hw, cy + hh, wgt->theme.text_normal, t);
    al_draw_line(ax + hw, cy + hh, ax + 2 * hw, cy - hh, wgt->theme.text_normal, t);
}

static ALLEGRO_COLOR state_text(const Q_GUI_THEME *th, int state)
{
    // Pressed is tested first, because a pressed widget can be hovered at the same time.
    if (state & Q_GUI_STATE_PRESSED) return th->text_active;
    if (state & Q_GUI_STATE_HOVER) return th->text_hover;
    return th->text_normal;
}

void _draw_combobox(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style,
                    float)
{
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    if (!cd || !style) return;
    const float x = ox + wgt->x, y = oy + wgt->y;
    // A skin replaces the theme box in every state; hover and press then show only in the colour
    // of the text.
    if (cd->bg_bitmap)
        draw_stretched(cd->bg_bitmap, x, y, wgt->w, wgt->h);
    else
        _draw_theme_box(&wgt->theme, wgt->state, x, y, wgt->w, wgt->h, style->shape_mode == 1);
    ALLEGRO_FONT *font = widget_font(wgt, default_font);
    if (!font) return;
    // The selection is checked against the count before it indexes the array; with none the box
    // stays blank but for its arrow.
    const char *text = cd->selected >= 0 && (size_t)cd->selected < cd->count ? cd->items[cd->selected].text : NULL;
    if (text && text[0])
        draw_box_text(font, state_text(&wgt->theme, wgt->state), x + style->item_text_padding, y, wgt->h,
                      wgt->w - style->item_text_padding - style->dropdown_arrow_reserve, text);
    draw_arrow(wgt, style, x, y, 0);
}

void _draw_dropmenu(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style,
                    float)
{
    Q_GUI_DROPMENU_DATA *dd = (Q_GUI_DROPMENU_DATA *)wgt->data;
    if (!dd || !style) return;
    const float x = ox + wgt->x, y = oy + wgt->y;
    // An open menu looks pressed for as long as its list shows, whatever the pointer does.
    const int state = wgt->state | (dd->open ? Q_GUI_STATE_PRESSED : 0);
    _draw_theme_box(&wgt->theme, state, x, y, wgt->w, wgt->h, style->shape_mode != 0);
    ALLEGRO_FONT *font = widget_font(wgt, default_font);
    if (font && dd->label[0])
        draw_box_text(font, state_text(&wgt->theme, state), x + style->item_text_padding, y, wgt->h,
                      wgt->w - style->item_text_padding - style->dropdown_arrow_reserve, dd->label);
    // The arrow turns upwards while the menu is open, unlike the combo box's, which stays down.
    draw_arrow(wgt, style, x, y, dd->open);
}

/* The open widget of the kind on the display being drawn, with its font. */
static Q_GUI_WIDGET *open_on_display(Q_GUI_CTX *ctx, int id, int kind, ALLEGRO_FONT **font)
{
    if (id < 0) return NULL;
    Q_GUI_WIDGET *wgt = kind_widget(ctx, id, kind);
    if (!wgt) return NULL;
    float ox, oy;
    Q_GUI_WINDOW *win = _widget_window_origin(ctx, wgt, &ox, &oy);
    if (!win || !_window_on_event_display(ctx, win)) return NULL;
    *font = widget_font(wgt, ctx->default_font);
    // Without a font there is no list at all, so the painters can use the font untested.
    return *font ? wgt : NULL;
}

static void draw_list_bar(Q_GUI_WIDGET *wgt, const Q_GUI_DROPLIST *g, int first, int count, int max_visible,
                          const Q_GUI_STYLE *style)
{
    if (!g->scrolls) return;
    const float L = g->h;
    // The thumb is the visible share of the track: 5 of 20 rows on 200 pixels gives 50. Long lists
    // fall back to the style's minimum.
    const float thumb = fmaxf(style->scrollbar_thumb_min, fminf(1.0f, (float)max_visible / count) * L);
    // Spreads the rest of the track over the possible first rows: with a thumb of 50, row 15 of 20
    // with 5 visible sits at 150, the bottom. scrolls guarantees that the divisor is at least 1.
    const float off = (L - thumb) * first / (float)(count - max_visible);
    // Zeroed first, so the fields not set below are empty.
    Q_GUI_SCROLL_LOOK look = {};
    look.track_color = style->scrollbar_track_color;
    look.thumb_color = style->scrollbar_thumb_color;
    look.thumb_padding = style->scrollbar_thumb_padding;
    look.thumb_corner_r = style->scrollbar_thumb_corner_r;
    look.thumb_border_color = ALLEGRO_COLOR{0, 0, 0, 0};
    _draw_scrollbar(g->x + g->w - g->bar_w, g->y, g->bar_w, L, off, thumb, 1,
                    (wgt->state & Q_GUI_STATE_DRAGGING) ? Q_GUI_STATE_DRAGGING : 0, NULL, &look, &wgt->theme);
}

static void draw_list_frame(const Q_GUI_WIDGET *wgt, const Q_GUI_DROPLIST *g, int rounded, ALLEGRO_BITMAP *skin,
                            const Q_GUI_STYLE *style, int background)
{
    const Q_GUI_THEME *th = &wgt->theme;
    // Painters call this twice: for the background before the rows, then for the border after
    // them, so that highlights cannot cover the border.
    if (background) {
        if (skin)
            draw_stretched(skin, g->x, g->y, g->w, g->h);
        else if (rounded)
            al_draw_filled_rounded_rectangle(g->x, g->y, g->x + g->w, g->y + g->h, th->corner_rx, th->corner_ry,
                                             th->bg_normal);
        else
            al_draw_filled_rectangle(g->x, g->y, g->x + g->w, g->y + g->h, th->bg_normal);
        return;
    }
    const float t = _device_px(style->dropdown_border_thickness);
    if (rounded)
        al_draw_rounded_rectangle(g->x, g->y, g->x + g->w, g->y + g->h, th->corner_rx, th->corner_ry,
                                  th->border_active, t);
    else
        al_draw_rectangle(g->x, g->y, g->x + g->w, g->y + g->h, th->border_active, t);
}

void _draw_combobox_list(Q_GUI_CTX *ctx)
{
    ALLEGRO_FONT *font = NULL;
    Q_GUI_WIDGET *wgt = open_on_display(ctx, ctx->open_combobox, Q_GUI_KIND_COMBOBOX, &font);
    if (!wgt) return;
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    Q_GUI_DROPLIST g;
    // The open flag is tested besides the context's id, because q_gui_combobox_clear resets the
    // flag alone.
    if (!cd->open || cd->count == 0 || !_combobox_list_geometry(ctx, wgt, &g)) return;
    const Q_GUI_STYLE *style = &ctx->style;
    const Q_GUI_THEME *th = &wgt->theme;
    const int rounded = style->shape_mode == 1;
    draw_list_frame(wgt, &g, rounded, cd->bg_bitmap, style, 1);
    int cx, cy, cw, ch;
    // The caller's clipping is saved here and put back after the rows; the bar and the border are
    // drawn outside the list's own clip.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    // Sizes are rounded up so that a fractional width or height does not lose its last pixel.
    _clip_to_rect((int)g.x, (int)g.y, (int)ceilf(g.w), (int)ceilf(g.h));
    const float inset = style->item_selection_inset, pad = style->item_text_padding;
    const float line = (float)al_get_font_line_height(font);
    const int count = (int)cd->count;
    // Stops at the last item as well as the last row, since after a removal the first row can be
    // so far down that fewer rows remain.
    for (int i = 0; i < g.rows && cd->list_first + i < count; i++) {
        const int k = cd->list_first + i;
        const float top = g.y + i * g.row_h;
        // The selected row keeps its own look even under the pointer; the hover look applies to
        // the other rows.
        if (k == cd->selected) {
            if (cd->selected_bitmap)
                draw_stretched(cd->selected_bitmap, g.x + inset, top, g.text_w - 2 * inset, g.row_h);
            else
                al_draw_filled_rectangle(g.x + inset, top, g.x + g.text_w - inset, top + g.row_h, th->bg_active);
        } else if (k == cd->list_hover) {
            if (cd->hover_bitmap)
                draw_stretched(cd->hover_bitmap, g.x + inset, top, g.text_w - 2 * inset, g.row_h);
            else
                al_draw_filled_rectangle(g.x + inset, top, g.x + g.text_w - inset, top + g.row_h, th->bg_hover);
        }
    }
    // Texts get a pass of their own: Allegro allows only bitmap and font drawing while it is held,
    // so the filled rectangles had to be finished before.
    al_hold_bitmap_drawing(true);
    for (int i = 0; i < g.rows && cd->list_first + i < count; i++) {
        const int k = cd->list_first + i;
        // Centres the line in its row: a 16 pixel line in a row of 24 starts 4 pixels down.
        float tx = g.x + pad, ty = g.y + i * g.row_h + (g.row_h - line) * 0.5f;
        _text_snap(&tx, &ty);
        _draw_text_fit(font, k == cd->selected ? th->text_active : th->text_normal, tx, ty, g.text_w - 2 * pad,
                       cd->items[k].text);
    }
    // Ends the batch while the list's clip is still set, so the held glyphs are drawn under it and
    // not under the restored one.
    al_hold_bitmap_drawing(false);
    al_set_clipping_rectangle(cx, cy, cw, ch);
    draw_list_bar(wgt, &g, cd->list_first, count, cd->max_visible, style);
    draw_list_frame(wgt, &g, rounded, NULL, style, 0);
}

void _draw_dropmenu_list(Q_GUI_CTX *ctx)
{
    ALLEGRO_FONT *font = NULL;
    Q_GUI_WIDGET *wgt = open_on_display(ctx, ctx->open_dropmenu, Q_GUI_KIND_DROPMENU, &font);
    if (!wgt) return;
    Q_GUI_DROPMENU_DATA *dd = (Q_GUI_DROPMENU_DATA *)wgt->data;
    Q_GUI_DROPLIST g;
    if (!dd->open || dd->count == 0 || !_dropmenu_list_geometry(ctx, wgt, &g)) return;
    const Q_GUI_STYLE *style = &ctx->style;
    const Q_GUI_THEME *th = &wgt->theme;
    // Any shape mode but 0 rounds a menu, while a combo box is rounded in mode 1 alone.
    const int rounded = style->shape_mode != 0;
    draw_list_frame(wgt, &g, rounded, dd->list_bitmap, style, 1);
    const float inset = style->item_selection_inset, pad = style->item_text_padding;
    const float line = (float)al_get_font_line_height(font);
    const int count = (int)dd->count;
    for (int i = 0; i < g.rows && dd->first + i < count; i++) {
        const int k = dd->first + i;
        const float top = g.y + i * g.row_h;
        // A menu has no lasting selection, so the highlighted entry is the one row with a
        // background.
        if (k != dd->hover) continue;
        if (dd->hover_bitmap)
            draw_stretched(dd->hover_bitmap, g.x + inset, top, g.text_w - 2 * inset, g.row_h);
        else
            al_draw_filled_rectangle(g.x + inset, top, g.x + g.text_w - inset, top + g.row_h, th->bg_hover);
    }
    al_hold_bitmap_drawing(true);
    for (int i = 0; i < g.rows && dd->first + i < count; i++) {
        const int k = dd->first + i;
        float tx = g.x + pad, ty = g.y + i * g.row_h + (g.row_h - line) * 0.5f;
        _text_snap(&tx, &ty);
        _draw_text_fit(font, k == dd->hover ? th->text_hover : th->text_normal, tx, ty, g.text_w - 2 * pad,
                       dd->entries[k].text);
    }
    al_hold_bitmap_drawing(false);
    const float t = _device_px(style->dropdown_border_thickness);
    // The line lies on the border between rows k - 1 and k and belongs to the upper one. Starting
    // at 1 and stopping before g.rows leaves out a line at the list's top or bottom edge.
    for (int k = 1; k < g.rows && dd->first + k < count; k++) {
        if (!dd->entries[dd->first + k - 1].separator_after) continue;
        const float ly = g.y + k * g.row_h;
        al_draw_line(g.x + pad, ly, g.x + g.text_w - pad, ly, th->border_normal, t);
    }
    draw_list_bar(wgt, &g, dd->first, count, dd->max_visible, style);
    draw_list_frame(wgt, &g, rounded, NULL, style, 0);
}

// ---- events ----

/* The first row moved the least so that row is among the visible ones. */
static int scroll_into_view(int first, int row, int visible)
{
    if (visible < 1) visible = 1;
    // With first 3 and 5 visible, row 1 gives 1, row 9 gives 5 and row 6 leaves 3.
    if (row < first) return row;
    if (row >= first + visible) return row - visible + 1;
    return first;
}

/* The first row after a scroll of -dz: clamped to [0, count - max] when
 * 0 < max < count, else 0. */
static int list_wheel_first(int first, int dz, int count, int max_visible)
{
    // A positive dz moves towards the start: first 4 with dz 1 gives 3.
    if (max_visible > 0 && max_visible < count) return clamp_int(first - dz, 0, count - max_visible);
    return 0;
}

/* The row under the pointer in the list, or -1. */
static int row_at(const Q_GUI_DROPLIST *g, int first, int count, float py)
{
    // The height is tested here because the next line divides by it.
    if (py < g->y || py >= g->y + g->h || g->row_h <= 0) return -1;
    // 50 pixels into rows of 20 is the third visible row; with first at 3 that is item 5.
    int row = (int)((py - g->y) / g->row_h) + first;
    return row >= 0 && row < count ? row : -1;
}

static int inside(const Q_GUI_DROPLIST *g, float px, float py)
{
    // The right and bottom edges are outside, so a point on a shared edge belongs to one area.
    return px >= g->x && px < g->x + g->w && py >= g->y && py < g->y + g->h;
}

// ---- hints of shortened rows ----

int _droplist_hint(Q_GUI_CTX *ctx, int id, float px, float py, const char **whole, float *rect)
{
    // Cleared before any return, so the caller can read it whatever the result.
    if (whole) *whole = NULL;
    if (!ctx || id < 0 || (id != ctx->open_combobox && id != ctx->open_dropmenu)) return 0;
    ALLEGRO_FONT *font = NULL;
    // The id may belong to either kind; the lookup for the wrong one gives NULL.
    Q_GUI_WIDGET *wgt = open_on_display(ctx, id, Q_GUI_KIND_COMBOBOX, &font);
    if (!wgt) wgt = open_on_display(ctx, id, Q_GUI_KIND_DROPMENU, &font);
    if (!wgt) return 0;
    Q_GUI_DROPLIST g;
    const char *text = NULL;
    if (wgt->kind == Q_GUI_KIND_COMBOBOX) {
        const Q_GUI_COMBOBOX_DATA *cd = (const Q_GUI_COMBOBOX_DATA *)wgt->data;
        if (!cd->open || cd->count == 0 || !_combobox_list_geometry(ctx, wgt, &g) || !inside(&g, px, py)) return 0;
        const int row = row_at(&g, cd->list_first, (int)cd->count, py);
        if (row >= 0) text = cd->items[row].text;
    } else {
        const Q_GUI_DROPMENU_DATA *dd = (const Q_GUI_DROPMENU_DATA *)wgt->data;
        if (!dd->open || dd->count == 0 || !_dropmenu_list_geometry(ctx, wgt, &g) || !inside(&g, px, py)) return 0;
        const int row = row_at(&g, dd->first, (int)dd->count, py);
        if (row >= 0) text = dd->entries[row].text;
    }
    // Filled for every hit on the list, whether or not a row's text is cut.
    if (rect) {
        rect[0] = g.x;
        rect[1] = g.y;
        rect[2] = g.w;
        rect[3] = g.h;
    }
    /* a row is cut as its painter cuts it; over the list's bar there is none */
    if (text && px < g.x + g.text_w && text_width(font, text) > g.text_w - 2 * ctx->style.item_text_padding &&
        whole)
        *whole = text;
    // Reports that the pointer is over the list; whether there is a hint to show is told by whole.
    return 1;
}

int _open_list_under(Q_GUI_CTX *ctx, float px, float py)
{
    /* the menu's list is drawn over the combo box's */
    for (int id : {ctx->open_dropmenu, ctx->open_combobox})
        if (_droplist_hint(ctx, id, px, py, NULL, NULL)) return id;
    return -1;
}

static int on_widget(const Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    const float x = p->ox + wgt->x, y = p->oy + wgt->y;
    return p->x >= x && p->x < x + wgt->w && p->y >= y && p->y < y + wgt->h;
}

static void combo_open(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_COMBOBOX_DATA *cd)
{
    // Both closings come before the new state is stored, so one list at most remains open.
    close_dropmenu(ctx);
    if (ctx->open_combobox >= 0 && ctx->open_combobox != wgt->id) close_combobox_list(ctx);
    cd->open = 1;
    ctx->open_combobox = wgt->id;
    // Keys and the wheel then start from the current choice.
    cd->list_hover = cd->selected;
    const int count = (int)cd->count, M = cd->max_visible;
    if (cd->selected < 0 || count <= M)
        cd->list_first = 0;
    else
        cd->list_first = clamp_int(cd->selected - M / 2, 0, count - M);
}

static int combo_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *)
{
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    if (!cd) return 0;
    // A press on the box toggles the list; closing this way leaves the selection alone.
    if (cd->open) {
        cd->open = 0;
        if (ctx->open_combobox == wgt->id) ctx->open_combobox = -1;
    } else {
        combo_open(ctx, wgt, cd);
    }
    ctx->dirty = 1;
    return 0;
}

/* Up, Down, Home, End over count rows from cur (-1 none). */
static int row_for_key(int keycode, int cur, int count)
{
    switch (keycode) {
    // With nothing selected, Up leaves -1 in place while Down goes to row 0.
    case ALLEGRO_KEY_UP: return cur > 0 ? cur - 1 : cur;
    case ALLEGRO_KEY_DOWN: return cur < count - 1 ? cur + 1 : cur;
    case ALLEGRO_KEY_HOME: return 0;
    case ALLEGRO_KEY_END: return count - 1;
    default: return cur;
    }
}

static int combo_key(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    // An open list has its own key hook, where keys move the highlight instead of changing the
    // selection at once.
    if (!cd || cd->open || cd->count == 0) return 0;
    const int row = row_for_key(ev->keyboard.keycode, cd->selected, (int)cd->count);
    // A key that changes nothing, such as Down on the last item, is not reported and does not call
    // on_select.
    if (row == cd->selected || row < 0) return 0;
    cd->selected = row;
    if (cd->on_select) cd->on_select(wgt->id, row, cd->user);
    return 1;
}

static int combo_wheel(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int dz, int)
{
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    // A closed box ignores the wheel, so scrolling past it does not change its value.
    if (!cd || !cd->open) return 0;
    const int M = cd->max_visible < 1 ? 8 : cd->max_visible;
    // When all items fit, count - M is zero or negative and clamp_int settles on 0.
    cd->list_first = clamp_int(cd->list_first - dz, 0, (int)cd->count - M);
    return 1;
}

/* The open list's share of a motion or a left press, for both kinds. */
struct LIST_STATE {
    // Point into the combo box's or the menu's own record, so the shared helpers change it
    // directly.
    int *first, *hover;
    int count, max_visible;
};

static int list_motion(const Q_GUI_DROPLIST *g, LIST_STATE *ls, const Q_GUI_POINTER *p)
{
    if (!inside(g, p->x, p->y)) return 0;
    // Scrolled first, so the row under a resting pointer is found in the list's new position.
    if (p->event && p->event->mouse.dz) *ls->first = list_wheel_first(*ls->first, p->event->mouse.dz, ls->count,
                                                                        ls->max_visible);
    int row = row_at(g, *ls->first, ls->count, p->y);
    // With no row under the pointer the last highlight stays, so the keys still have a place to go
    // on from.
    if (row >= 0) *ls->hover = row;
    return 1;
}

/* 1 when the press hit the list's scrollbar (the first row then follows
 * the pointer). */
static int list_bar_press(Q_GUI_CTX *ctx, const Q_GUI_DROPLIST *g, LIST_STATE *ls, float px, float py)
{
    // Tests x alone; the callers have already established that the press is inside the list.
    if (!g->scrolls || px < g->x + g->w - g->bar_w) return 0;
    *ls->first = _thumb_map_rows(py - g->y, g->h, ls->max_visible, ls->count, ctx->style.scrollbar_thumb_min);
    return 1;
}

static int combo_list_mouse(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    Q_GUI_DROPLIST g;
    if (!cd || !cd->open || !_combobox_list_geometry(ctx, wgt, &g)) return 0;
    LIST_STATE ls = {&cd->list_first, &cd->list_hover, (int)cd->count, cd->max_visible};
    if (p->event->type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) return list_motion(&g, &ls, p);
    // Other buttons neither choose a row nor close the list.
    if (p->event->mouse.button != 1) return 0;
    ctx->dirty = 1;
    if (!inside(&g, p->x, p->y)) {
        close_combobox_list(ctx);
        // Tells a press on the box itself from one elsewhere. The list is closed by now, so
        // combo_press would open it again if it were given the same press.
        return on_widget(wgt, p);
    }
    if (list_bar_press(ctx, &g, &ls, p->x, p->y)) {
        // Marks the widget as holding the pointer, the counterpart of the capture_drag hook that
        // moves the rows during the drag.
        ctx->captured = wgt->id;
        return 1;
    }
    const int id = wgt->id, row = row_at(&g, cd->list_first, (int)cd->count, p->y);
    close_combobox_list(ctx);
    if (row >= 0) {
        // Stored before the callback, which can therefore read it back. Choosing the row already
        // selected calls on_select too, unlike combo_key.
        cd->selected = row;
        if (cd->on_select) cd->on_select(id, row, cd->user);
    }
    return 1;
}

static void combo_capture_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    Q_GUI_DROPLIST g;
    // The geometry is worked out anew for each movement, and the pointer is not required to be
    // inside the list, so a drag may wander off it.
    if (!cd || !_combobox_list_geometry(ctx, wgt, &g) || !g.scrolls) return;
    cd->list_first = _thumb_map_rows(p->y - g.y, g.h, cd->max_visible, (int)cd->count, ctx->style.scrollbar_thumb_min);
}

/* Moves the highlight by -dz from the highlight, else the selection, else
 * the end (dz > 0) or the start, and brings it into view. */
static void list_move_hover(LIST_STATE *ls, int from, int dz)
{
    if (ls->count <= 0) return;
    // The start may lie one past either end: in 10 rows with no highlight or selection, dz 1 goes
    // from 10 to row 9 and dz -1 from -1 to row 0.
    int start = *ls->hover >= 0 ? *ls->hover : from >= 0 ? from : dz > 0 ? ls->count : -1;
    int row = clamp_int(start - dz, 0, ls->count - 1);
    *ls->hover = row;
    *ls->first = scroll_into_view(*ls->first, row, ls->max_visible);
}

static int combo_list_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, int dz)
{
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    if (!cd || !cd->open) return 0;
    LIST_STATE ls = {&cd->list_first, &cd->list_hover, (int)cd->count, cd->max_visible};
    list_move_hover(&ls, cd->selected, dz);
    ctx->dirty = 1;
    return 1;
}

/* Home, End, Up and Down over an open list; 1 when the key was one. */
static int list_nav_key(LIST_STATE *ls, int from, int keycode, int from_none_up_last)
{
    const int n = ls->count;
    // An empty list still claims its four keys but has no row to move to.
    if (n <= 0) return keycode == ALLEGRO_KEY_HOME || keycode == ALLEGRO_KEY_END || keycode == ALLEGRO_KEY_UP ||
                      keycode == ALLEGRO_KEY_DOWN;
    int h = *ls->hover;
    // The highlight comes first, then the caller's fallback row; -1 means there is neither.
    int base = h >= 0 ? h : from;
    switch (keycode) {
    case ALLEGRO_KEY_HOME: h = 0; break;
    case ALLEGRO_KEY_END: h = n - 1; break;
    // From no row at all, Up enters at the bottom if from_none_up_last is set, row 4 of 5, and at
    // the top otherwise.
    case ALLEGRO_KEY_UP: h = base >= 0 ? (base > 0 ? base - 1 : 0) : (from_none_up_last ? n - 1 : 0); break;
    case ALLEGRO_KEY_DOWN: h = base >= 0 ? (base < n - 1 ? base + 1 : n - 1) : 0; break;
    // Any other key leaves before the highlight or the first row is written.
    default: return 0;
    }
    *ls->hover = h;
    *ls->first = scroll_into_view(*ls->first, h, ls->max_visible);
    return 1;
}

static int combo_list_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_COMBOBOX_DATA *cd = (Q_GUI_COMBOBOX_DATA *)wgt->data;
    if (!cd || !cd->open) return 0;
    const int key = ev->keyboard.keycode, id = wgt->id;
    ctx->dirty = 1;
    if (key == ALLEGRO_KEY_ENTER || key == ALLEGRO_KEY_PAD_ENTER) {
        const int row = cd->list_hover;
        close_combobox_list(ctx);
        // Enter without a highlighted row closes the list and changes nothing else.
        if (row >= 0 && (size_t)row < cd->count) {
            cd->selected = row;
            if (cd->on_select) cd->on_select(id, row, cd->user);
        }
        return 1;
    }
    if (key == ALLEGRO_KEY_ESCAPE) {
        // The highlight is given up and the selection stays as it was before the list opened.
        close_combobox_list(ctx);
        return 1;
    }
    LIST_STATE ls = {&cd->list_first, &cd->list_hover, (int)cd->count, cd->max_visible};
    return list_nav_key(&ls, cd->selected, key, 1);
}

static void dropmenu_capture_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_DROPMENU_DATA *dd = (Q_GUI_DROPMENU_DATA *)wgt->data;
    Q_GUI_DROPLIST g;
    if (!dd || !_dropmenu_list_geometry(ctx, wgt, &g) || !g.scrolls) return;
    dd->first = _thumb_map_rows(p->y - g.y, g.h, dd->max_visible, (int)dd->count, ctx->style.scrollbar_thumb_min);
}

static int dropmenu_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *)
{
    Q_GUI_DROPMENU_DATA *dd = (Q_GUI_DROPMENU_DATA *)wgt->data;
    if (!dd) return 0;
    // Closing is done in place, while opening goes through q_gui_dropmenu_set_open so that on_open
    // runs and the list starts from its top.
    if (dd->open) {
        dd->open = 0;
        if (ctx->open_dropmenu == wgt->id) ctx->open_dropmenu = -1;
        ctx->dirty = 1;
    } else {
        q_gui_dropmenu_set_open(ctx, wgt->id, 1);
    }
    return 0;
}

static int dropmenu_wheel(Q_GUI_CTX *, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *, int dz, int)
{
    Q_GUI_DROPMENU_DATA *dd = (Q_GUI_DROPMENU_DATA *)wgt->data;
    if (!dd || !dd->open) return 0;
    const int M = dd->max_visible < 1 ? 8 : dd->max_visible;
    dd->first = clamp_int(dd->first - dz, 0, (int)dd->count - M);
    return 1;
}

/* Calls the entry's callback, the menu being closed already. */
static void pick_entry(Q_GUI_CTX *ctx, int id, int index)
{
    Q_GUI_DROPMENU_DATA *dd = menu(ctx, id);
    // Callers pass the row unchecked, so -1 for no row ends here without a callback.
    if (!dd || index < 0 || (size_t)index >= dd->count) return;
    // A copy, because the callback may clear or add entries and so overwrite or free the array
    // this one lives in.
    const Q_GUI_DROPMENU_ENTRY e = dd->entries[index];
    if (e.on_pick) e.on_pick(id, index, e.tag, e.user);
}

static int dropmenu_list_mouse(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_DROPMENU_DATA *dd = (Q_GUI_DROPMENU_DATA *)wgt->data;
    Q_GUI_DROPLIST g;
    if (!dd || !dd->open || !_dropmenu_list_geometry(ctx, wgt, &g)) return 0;
    LIST_STATE ls = {&dd->first, &dd->hover, (int)dd->count, dd->max_visible};
    if (p->event->type != ALLEGRO_EVENT_MOUSE_BUTTON_DOWN) return list_motion(&g, &ls, p);
    if (p->event->mouse.button != 1) return 0;
    ctx->dirty = 1;
    if (!inside(&g, p->x, p->y)) {
        close_dropmenu(ctx);
        // As with the combo list, 1 means the press was on the menu's own box, which
        // dropmenu_press would otherwise open again.
        return on_widget(wgt, p);
    }
    if (list_bar_press(ctx, &g, &ls, p->x, p->y)) {
        ctx->captured = wgt->id;
        return 1;
    }
    const int id = wgt->id, row = row_at(&g, dd->first, (int)dd->count, p->y);
    // Closed before the callback, so a menu that on_pick opens is not shut straight afterwards.
    close_dropmenu(ctx);
    pick_entry(ctx, id, row);
    return 1;
}

static int dropmenu_list_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, int dz)
{
    Q_GUI_DROPMENU_DATA *dd = (Q_GUI_DROPMENU_DATA *)wgt->data;
    if (!dd || !dd->open) return 0;
    LIST_STATE ls = {&dd->first, &dd->hover, (int)dd->count, dd->max_visible};
    // A menu has no selection to start from, so without a highlight the wheel enters at one of the
    // ends.
    list_move_hover(&ls, -1, dz);
    ctx->dirty = 1;
    return 1;
}

static int dropmenu_list_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_DROPMENU_DATA *dd = (Q_GUI_DROPMENU_DATA *)wgt->data;
    if (!dd || !dd->open) return 0;
    const int key = ev->keyboard.keycode, id = wgt->id;
    ctx->dirty = 1;
    if (key == ALLEGRO_KEY_ENTER || key == ALLEGRO_KEY_PAD_ENTER) {
        // Taken before the menu is closed and the callback can change its entries.
        const int row = dd->hover;
        close_dropmenu(ctx);
        pick_entry(ctx, id, row);
        return 1;
    }
    if (key == ALLEGRO_KEY_ESCAPE) {
        close_dropmenu(ctx);
        return 1;
    }
    LIST_STATE ls = {&dd->first, &dd->hover, (int)dd->count, dd->max_visible};
    return list_nav_key(&ls, -1, key, 1);
}

static Q_GUI_KIND_EVENTS combo_hooks(void)
{
    // Zeroed first, so a hook that is not assigned is NULL.
    Q_GUI_KIND_EVENTS k = {};
    k.press = combo_press;
    k.capture_drag = combo_capture_drag;
    k.wheel = combo_wheel;
    k.key = combo_key;
    k.list_mouse = combo_list_mouse;
    k.list_wheel = combo_list_wheel;
    k.list_key = combo_list_key;
    return k;
}
// Filled by a call during static initialisation, so a static initialiser in another source file
// may run before it and find it zeroed.
const Q_GUI_KIND_EVENTS _combobox_events = combo_hooks();

static Q_GUI_KIND_EVENTS dropmenu_hooks(void)
{
    // The key hook stays NULL here: a closed menu has no value for keys to change, and an open one
    // uses list_key.
    Q_GUI_KIND_EVENTS k = {};
    k.press = dropmenu_press;
    k.capture_drag = dropmenu_capture_drag;
    k.wheel = dropmenu_wheel;
    k.list_mouse = dropmenu_list_mouse;
    k.list_wheel = dropmenu_list_wheel;
    k.list_key = dropmenu_list_key;
    return k;
}
const Q_GUI_KIND_EVENTS _dropmenu_events = dropmenu_hooks();
