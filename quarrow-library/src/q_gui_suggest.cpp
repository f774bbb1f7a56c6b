/* q_gui_suggest: a text area's suggestion list. The application gives a
 * text area a provider and a few separator characters; while the user
 * types, the token around the caret (the text between two separators) is
 * handed to the provider, which answers with up to 64 suggestions. They
 * show in a list below the text area (above when there is room only
 * there), picked with Up, Down, Tab, Enter or the mouse; the pick replaces
 * the token.
 *
 * Owns each text area's suggestion array (freed with the widget by
 * q_gui_widget.cpp, or when its provider is removed). At most one list is
 * open per context (suggest_owner). The provider runs synchronously inside
 * the key event that asked it; it is never asked from painting.
 *
 * Sections: lookup and closing, the provider's calls, the token, refresh
 * and accept, moving the highlight, geometry, keys and mouse, painting.
 *
 * UI thread only; no lock. */
#include <allegro5/allegro_primitives.h>

#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_log.h"

// ---- lookup and closing ----

static Q_GUI_TEXTAREA_DATA *area(Q_GUI_CTX *ctx, int id, Q_GUI_WIDGET **out = NULL)
{
    // Cleared before the first check, so a caller that passes out gets NULL on each failing path,
    // including a widget of another kind.
    if (out) *out = NULL;
    if (!ctx) return NULL;
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    if (!wgt || wgt->kind != Q_GUI_KIND_TEXTAREA || !wgt->data) return NULL;
    if (out) *out = wgt;
    return (Q_GUI_TEXTAREA_DATA *)wgt->data;
}

// Resets the list but keeps suggest_items allocated for the next refresh. The context is marked
// dirty only if the list was showing, and suggest_owner is given up only when this widget holds
// it, so closing one area leaves another area's list registered.
void _suggest_close(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt)
{
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (!td) return;
    if (td->suggest_open) ctx->dirty = 1;
    td->suggest_count = 0;
    td->suggest_hover = -1;
    td->suggest_first = 0;
    td->suggest_open = 0;
    td->suggest_query[0] = 0;
    if (ctx->suggest_owner == wgt->id) ctx->suggest_owner = -1;
}

void q_gui_textarea_set_suggest(Q_GUI_CTX *ctx, int id, Q_GUI_SUGGEST_CB provider, const char *separators, void *user)
{
    q_check(ctx, return);
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id, &wgt);
    if (!td) {
        q_log(LOG_WARNING, "q_gui_textarea_set_suggest: widget %d is not a textarea", id);
        return;
    }
    // Closing comes before the provider changes and before the array is freed, so suggest_count is
    // already 0 when suggest_items becomes NULL.
    _suggest_close(ctx, wgt);
    td->suggest_cb = provider;
    td->suggest_user = user;
    // Zeroing the field and copying at most its size less one keeps it terminated; separators that
    // do not fit are dropped. With NULL the set is empty and the whole text counts as one token.
    memset(td->suggest_separators, 0, sizeof td->suggest_separators);
    if (separators) strncpy(td->suggest_separators, separators, sizeof td->suggest_separators - 1);
    if (!provider) {
        free(td->suggest_items);
        td->suggest_items = NULL;
    }
}

int q_gui_textarea_suggest_is_open(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return 0);
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    return td && td->suggest_open ? 1 : 0;
}

// Answers with the number of suggestions, not just yes or no; 0 while the list is closed.
int q_gui_textarea_has_suggestions(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return 0);
    Q_GUI_TEXTAREA_DATA *td = area(ctx, id);
    return td && td->suggest_open ? td->suggest_count : 0;
}

void q_gui_textarea_suggest_close(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return);
    Q_GUI_WIDGET *wgt = NULL;
    if (area(ctx, id, &wgt)) _suggest_close(ctx, wgt);
}

// ---- the provider's calls ----

int q_gui_suggest_add(Q_GUI_SUGGEST *handle, const char *text)
{
    if (!handle || !text || !text[0]) return 0;
    // The area is looked up by id on each call because the provider may have removed the widget,
    // or its own registration and with it the array, since the handle was made. Both cases return
    // 0, as does a full array.
    Q_GUI_TEXTAREA_DATA *td = area(handle->ctx, handle->textarea_id);
    if (!td || !td->suggest_items || td->suggest_count >= Q_GUI_SUGGEST_MAX) return 0;
    Q_GUI_LISTITEM item;
    _copy_text_field(item.text, sizeof item.text, text);
    item.selected = 0;
    // The comparison uses the text as _copy_text_field stored it, so two inputs that end up equal
    // in the field count as duplicates and the second is refused.
    for (int i = 0; i < td->suggest_count; i++)
        if (!strcmp(td->suggest_items[i].text, item.text)) return 0;
    td->suggest_items[td->suggest_count++] = item;
    return 1;
}

// ---- the token ----

static int is_separator(const Q_GUI_TEXTAREA_DATA *td, char c)
{
    // strchr also finds the terminating zero of the set, so without the test of c a zero byte
    // would count as a separator.
    return c && strchr(td->suggest_separators, c) != NULL;
}

// Walks back from the caret to a separator, then forward over blanks, so the token starts at its
// first real character. With separator ',' and text "ab, cd", a caret at 6 gives 4 to 6. A caret
// at 3, before the blank, gives 3 to 6: start is held at the caret and does not pass it.
void _suggest_token_bounds(const Q_GUI_TEXTAREA_DATA *td, size_t *start, size_t *end)
{
    const size_t caret = td->cursor < td->len ? td->cursor : td->len;
    size_t s = caret;
    while (s > 0 && !is_separator(td, td->text[s - 1])) s--;
    while (s < td->len && (td->text[s] == ' ' || td->text[s] == '\t')) s++;
    *start = s < td->cursor ? s : td->cursor;
    if (td->cursor >= td->len) {
        *end = td->cursor;
        return;
    }
    size_t e = td->cursor;
    while (e < td->len && !is_separator(td, td->text[e])) e++;
    *end = e;
}

// ---- refresh and accept ----

void _suggest_refresh(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, int force)
{
    // Asks the provider about the token's part before the caret and opens, refills or closes the
    // list by its answer. The query stops at the caret, while _suggest_accept replaces the token
    // up to its end.
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (!td || !td->suggest_cb) return;
    size_t start, end;
    _suggest_token_bounds(td, &start, &end);
    if (td->cursor <= start) {
        _suggest_close(ctx, wgt);
        return;
    }
    char query[Q_GUI_ITEM_TEXT];
    const size_t n = _utf8_prefix(td->text + start, td->cursor - start, sizeof query - 1);
    memcpy(query, td->text + start, n);
    query[n] = 0;
    // An unchanged query leaves the open list alone, which keeps the highlight and scroll position
    // the user has reached. The Down key passes force to ask again regardless.
    if (!force && td->suggest_open && !strcmp(query, td->suggest_query)) return;
    if (!td->suggest_items) {
        _gui_calloc(td->suggest_items, Q_GUI_LISTITEM, Q_GUI_SUGGEST_MAX);
        if (!td->suggest_items) return;
    }
    const int id = wgt->id;
    // q_gui_suggest_add appends at suggest_count, so the old entries must be discounted before the
    // call. The handle lives on this stack frame and is valid only until the provider returns.
    td->suggest_count = 0;
    Q_GUI_SUGGEST handle = {ctx, id};
    td->suggest_cb(query, &handle, td->suggest_user);
    // The provider is application code and may have removed the widget, so both td and wgt are
    // fetched again by id; the old pointers must not be used past this line.
    td = area(ctx, id, &wgt);
    if (!td) return;
    memcpy(td->suggest_query, query, n + 1);
    if (td->suggest_count == 0) {
        _suggest_close(ctx, wgt);
        return;
    }
    td->suggest_hover = 0;
    td->suggest_first = 0;
    td->suggest_open = 1;
    // Another area's list is closed before ownership moves here, which keeps a single list open
    // per context.
    if (ctx->suggest_owner >= 0 && ctx->suggest_owner != id) {
        Q_GUI_WIDGET *other = NULL;
        if (area(ctx, ctx->suggest_owner, &other)) _suggest_close(ctx, other);
    }
    ctx->suggest_owner = id;
    ctx->dirty = 1;
}

// Replaces the token with the highlighted suggestion and puts the caret behind it. With separator
// ';', text "x;ab;y", caret 4 and pick "abcd", start is 2, end 4 and tail 2, giving "x;abcd;y"
// with length 8 and caret 6.
void _suggest_accept(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt)
{
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (!td || !td->suggest_open || td->suggest_hover < 0 || td->suggest_hover >= td->suggest_count) return;
    char pick[Q_GUI_ITEM_TEXT];
    memcpy(pick, td->suggest_items[td->suggest_hover].text, sizeof pick);
    const size_t n = strlen(pick);
    size_t start, end;
    _suggest_token_bounds(td, &start, &end);
    const size_t tail = td->len - end;
    // A pick that would push the text past max_len is not cut short: the text stays as it was and
    // the list just closes.
    if (start + n + tail > td->max_len) {
        _suggest_close(ctx, wgt);
        return;
    }
    // The tail moves first, since a pick longer than the token would otherwise overwrite it;
    // memmove is needed because source and target can overlap.
    memmove(td->text + start + n, td->text + end, tail);
    memcpy(td->text + start, pick, n);
    td->len = start + n + tail;
    td->text[td->len] = 0;
    td->cursor = td->sel_start = td->sel_end = start + n;
    td->last_input = _gui_now();
    _suggest_close(ctx, wgt);
    // Called last, with the text and list already settled, because the callback may change or
    // remove the widget; nothing here touches td afterwards.
    if (td->on_change) td->on_change(wgt->id, td->text, td->on_change_user);
}

// ---- moving the highlight ----

void _list_move_hover(int *hover, int *first, int count, int visible, int delta, int fallback)
{
    // With no highlight and no fallback, moving down starts at row 0 and moving up at the last
    // row. The highlight stops at both ends, then first shifts just enough to show it: with 8
    // visible rows and first 0, reaching row 8 makes first 1.
    if (count <= 0) return;
    int row = *hover >= 0 ? *hover : fallback >= 0 ? fallback : delta < 0 ? count : -1;
    row += delta;
    if (row > count - 1) row = count - 1;
    if (row < 0) row = 0;
    *hover = row;
    if (row < *first)
        *first = row;
    else if (visible > 0 && row >= *first + visible)
        *first = row - visible + 1;
    if (*first < 0) *first = 0;
}

// ---- geometry ----

int _suggest_geometry(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, float *x, float *y, float *w, float *h, float *row_h,
                      int *rows)
{
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (!td || !td->suggest_open || td->suggest_count < 1) return 0;
    float ox, oy;
    if (!_widget_window_origin(ctx, wgt, &ox, &oy)) return 0;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    if (!font) return 0;
    const int n = td->suggest_count < Q_GUI_SUGGEST_ROWS ? td->suggest_count : Q_GUI_SUGGEST_ROWS;
    const float rh = (float)al_get_font_line_height(font) + ctx->style.item_height_pad;
    const float L = (float)n * rh, top = oy + wgt->y, bottom = top + wgt->h, D = ctx->display_h;
    float ly;
    // Below is preferred, then above. For a list 100 high with top 670, bottom 700 and a display
    // height of 768, 800 does not fit, so it goes to 570. If neither side fits, the larger one
    // wins; a display height of 0 or less counts as unknown and means below.
    if (D <= 0 || bottom + L <= D)
        ly = bottom;
    else if (top - L >= 0)
        ly = top - L;
    else
        ly = D - bottom >= top ? bottom : top - L;
    *x = ox + wgt->x;
    *y = ly;
    *w = wgt->w;
    *h = L;
    *row_h = rh;
    *rows = n;
    return 1;
}

// ---- keys and mouse ----

int _suggest_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    // Returns 1 when the list used the key and -1 to leave it to the caller. While the list is
    // open, Tab and Enter are used up even if the pick could not be inserted.
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    if (!td || !td->suggest_cb) return -1;
    const int key = ev->keyboard.keycode;
    if (td->suggest_open) {
        switch (key) {
        case ALLEGRO_KEY_ESCAPE: _suggest_close(ctx, wgt); return 1;
        case ALLEGRO_KEY_TAB:
        case ALLEGRO_KEY_ENTER:
        case ALLEGRO_KEY_PAD_ENTER: _suggest_accept(ctx, wgt); return 1;
        case ALLEGRO_KEY_UP:
        case ALLEGRO_KEY_DOWN:
            if (td->suggest_count > 0)
                _list_move_hover(&td->suggest_hover, &td->suggest_first, td->suggest_count, Q_GUI_SUGGEST_ROWS,
                                 key == ALLEGRO_KEY_UP ? -1 : 1, -1);
            return 1;
        default: return -1;
        }
    }
    if (key != ALLEGRO_KEY_DOWN) return -1;
    const int id = wgt->id;
    _suggest_refresh(ctx, wgt, 1);
    td = area(ctx, id);
    // Down is used up only if the forced refresh opened a list; otherwise it keeps its ordinary
    // meaning for the caller.
    return td && td->suggest_open ? 1 : -1;
}

int _suggest_mouse(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_TEXTAREA_DATA *td = (Q_GUI_TEXTAREA_DATA *)wgt->data;
    float x, y, w, h, rh;
    int rows;
    if (!td || ctx->suggest_owner != wgt->id || !_suggest_geometry(ctx, wgt, &x, &y, &w, &h, &rh, &rows)) return 0;
    const ALLEGRO_EVENT *ev = p->event;
    const int left_press = ev->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && ev->mouse.button == 1;
    if (!(p->x >= x && p->x <= x + w && p->y >= y && p->y <= y + h)) {
        if (left_press) _suggest_close(ctx, wgt); /* the press still acts where it landed */
        return 0;
    }
    const int row = (int)((p->y - y) / rh) + td->suggest_first;
    // The hit test includes the bottom edge, so the division can give a row past the end: 3 rows
    // of 20 touched at 60 give row 3. Only an existing row may become the highlight.
    const int exists = row >= 0 && row < td->suggest_count;
    ctx->dirty = 1;
    if (left_press) {
        if (exists) {
            td->suggest_hover = row;
            _suggest_accept(ctx, wgt);
        } else {
            _suggest_close(ctx, wgt);
        }
    } else if (ev->type == ALLEGRO_EVENT_MOUSE_AXES && ev->mouse.dz) {
        // The wheel moves the highlight, not just the view; a positive dz moves it towards the
        // first entry.
        _list_move_hover(&td->suggest_hover, &td->suggest_first, td->suggest_count, Q_GUI_SUGGEST_ROWS, -ev->mouse.dz,
                         -1);
    } else if (exists) {
        td->suggest_hover = row;
    }
    return 1;
}

// ---- painting ----

void _suggest_draw(Q_GUI_CTX *ctx)
{
    if (ctx->suggest_owner < 0) return;
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, ctx->suggest_owner);
    if (!wgt || !wgt->data) {
        ctx->suggest_owner = -1;
        return;
    }
    // Loss of focus, hiding and disabling are noticed here, at paint time, and close the list.
    if (ctx->focused != wgt->id || !(wgt->state & Q_GUI_STATE_FOCUSED) || !wgt->visible || !wgt->enabled) {
        _suggest_close(ctx, wgt);
        return;
    }
    const Q_GUI_WINDOW *win = _widget_window(ctx, wgt);
    // The list belongs to another display's pass, so it is skipped here but stays open.
    if (!win || win->native_display != ctx->event_display) return;
    float x, y, w, h, rh;
    int rows;
    if (!_suggest_geometry(ctx, wgt, &x, &y, &w, &h, &rh, &rows)) return;
    const Q_GUI_TEXTAREA_DATA *td = (const Q_GUI_TEXTAREA_DATA *)wgt->data;
    const ALLEGRO_FONT *font = wgt->font ? wgt->font : ctx->default_font;
    const Q_GUI_STYLE *st = &ctx->style;
    const Q_GUI_THEME *th = &wgt->theme;
    const float lh = (float)al_get_font_line_height(font);

    al_draw_filled_rectangle(x, y, x + w, y + h, th->bg_normal);
    int cx, cy, cw, ch;
    // The caller's clipping is saved and put back before the border is drawn; the border is inset
    // by half its thickness to stay within the list's rectangle.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _clip_to_rect((int)x, (int)y, (int)w, (int)h);
    const int hi = td->suggest_hover - td->suggest_first;
    if (hi >= 0 && hi < rows)
        al_draw_filled_rectangle(x + st->item_selection_inset, y + (float)hi * rh, x + w - st->item_selection_inset,
                                 y + (float)(hi + 1) * rh, th->bg_active);
    // Only text is drawn while bitmap drawing is held; the background and highlight are primitives
    // and have to be drawn before it.
    al_hold_bitmap_drawing(true);
    for (int i = 0; i < rows && td->suggest_first + i < td->suggest_count; i++) {
        const int item = td->suggest_first + i;
        _draw_text_fit(font, item == td->suggest_hover ? th->text_active : th->text_normal, x + st->item_text_padding,
                       y + (float)i * rh + (rh - lh) / 2, w - 2 * st->item_text_padding, td->suggest_items[item].text);
    }
    al_hold_bitmap_drawing(false);
    al_set_clipping_rectangle(cx, cy, cw, ch);
    const float t = _device_px(st->dropdown_border_thickness);
    al_draw_rectangle(x + t / 2, y + t / 2, x + w - t / 2, y + h - t / 2, th->border_active, t);
}
