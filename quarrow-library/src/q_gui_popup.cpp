/* q_gui_popup: pop-up menus. The menu is an array of entries (entry 0 the
 * root) whose parent links form a tree; every root or submenu entry is a
 * level, laid out afresh at each of its openings and shown in a window of
 * the pop-up band with one custom widget. Windows are made on a level's
 * first opening and only closed afterwards, never made again.
 *
 * Measures (s = scale, line height of the context's default font, 12
 * without one): row H = 8 s + line height; separator 7 s; a titled root
 * starts its rows at H + 7 s; width max(120 s, 20 s + widest text + check
 * column + 16 s when a child is a submenu); height = last row's bottom + 4 s.
 *
 * Sections: entries, layout, levels, drawing and the mouse, public calls.
 *
 * UI thread only. Allocates entries, texts, per-level arrays and level refs;
 * q_gui_popup_free gives them all back. */
#include <allegro5/allegro_primitives.h>
#include <cmath>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_gui_popup.h"

// Builds a tree of menu entries in one growing array and turns a level into a window of rows when
// it is opened. _popup_show_level runs an opening: _popup_layout stores the child list, row tops
// and size, make_level_window supplies the window, which is then placed and shown. Drawing and the
// mouse work from those stored results, reached through the level's ref. Open levels form a chain
// through open_child from entry 0, which closing and the point test follow. Visibility and title
// room are settled at layout, so set them before opening.
static void _popup_draw(Q_GUI_WIDGET *wgt, float x, float y, ALLEGRO_FONT *font, void *user);
static int _popup_mouse(int widget_id, const Q_GUI_MOUSE_EVENT *ev, void *user);

// ---- entries ----

static int _popup_append(Q_GUI_POPUP *p, int kind, int parent, const char *label, int id, const char *tooltip)
{
    // The array can move here and nowhere else, so an entry pointer holds only until the next
    // append; lasting links such as parent and open_child are indices. A failed realloc leaves the
    // old array in use.
    if (p->count == p->capacity) {
        int cap = p->capacity ? p->capacity * 2 : 16;
        Q_GUI_POPUP_ENTRY *grown = (Q_GUI_POPUP_ENTRY *)realloc(p->entries, (size_t)cap * sizeof *grown);
        if (!grown) {
            q_log(LOG_ERR, "popup: out of memory for an entry");
            return -1;
        }
        p->entries = grown;
        p->capacity = cap;
    }
    // Built in a local and stored last, so a failed text copy leaves count and the stored entries
    // unchanged.
    Q_GUI_POPUP_ENTRY e;
    memset(&e, 0, sizeof e);
    e.kind = kind;
    e.parent = parent;
    e.id = id;
    e.visible = 1;
    e.enabled = 1;
    // -1 stands for none, since 0 is a usable index. The pointers stay NULL from the memset, so
    // the first realloc in _popup_layout allocates and free does nothing.
    e.window = -1;
    e.widget = -1;
    e.hovered = -1;
    e.open_child = -1;
    if (label && *label && !(e.label = _dup_text_field(label))) return -1;
    if (tooltip && *tooltip && !(e.tooltip = _dup_text_field(tooltip))) {
        free(e.label);
        return -1;
    }
    p->entries[p->count] = e;
    return p->count++;
}

// The add calls test their parent with this, so a parent has a lower index than its children and
// no cycle can form.
static int is_level(const Q_GUI_POPUP *p, int index)
{
    return index >= 0 && index < p->count &&
           (p->entries[index].kind == Q_GUI_POPUP_ROOT || p->entries[index].kind == Q_GUI_POPUP_SUBMENU);
}

/* A visible item somewhere under the submenu, at any depth. */
static int _popup_has_items(const Q_GUI_POPUP *p, int level)
{
    // Children come after their parent in the array, so the search starts past the level and the
    // recursion ends. Disabled items count, separators do not.
    for (int i = level + 1; i < p->count; i++) {
        const Q_GUI_POPUP_ENTRY *c = &p->entries[i];
        if (c->parent != level || !c->visible) continue;
        if (c->kind == Q_GUI_POPUP_ITEM) return 1;
        if (c->kind == Q_GUI_POPUP_SUBMENU && _popup_has_items(p, i)) return 1;
    }
    return 0;
}

// ---- layout ----

static float row_h(const Q_GUI_POPUP *p)
{
    // The font's height is not scaled: a line height of 12 gives 20 at scale 1 and 28 at scale 2.
    const ALLEGRO_FONT *f = p->ctx->default_font;
    return 8 * p->scale + (f ? (float)al_get_font_line_height(f) : 12.0f);
}

static float text_w(const Q_GUI_POPUP *p, const char *text)
{
    return text ? _text_width_cached(p->ctx->default_font, text) : 0;
}

/* Lays the level's children out; 0, or -1 when it has nothing to show. */
static int _popup_layout(Q_GUI_POPUP *p, int level)
{
    const float s = p->scale, H = row_h(p);
    {
        // Room for every entry is enough, as each is placed at most once. Each pointer is stored
        // as soon as its realloc succeeds, because the old block is gone by then even if the
        // second one fails.
        Q_GUI_POPUP_ENTRY *E = &p->entries[level];
        int *kids = (int *)realloc(E->children, (size_t)p->count * sizeof(int));
        if (!kids) return -1;
        E->children = kids;
        float *ys = (float *)realloc(E->child_y, (size_t)p->count * sizeof(float));
        if (!ys) return -1;
        E->child_y = ys;
    }
    Q_GUI_POPUP_ENTRY *E = &p->entries[level];
    const int titled = level == 0 && E->label;
    float y = titled ? H + 7 * s : 0;
    float widest = titled ? text_w(p, E->label) : 0;
    int n = 0, pending = -1, check = 0, arrow = 0;
    for (int i = 1; i < p->count; i++) {
        const Q_GUI_POPUP_ENTRY *c = &p->entries[i];
        if (c->parent != level || !c->visible) continue;
        // Held back until a shown child follows, so no separator stands first or last and a run
        // gives one line: item, separator, separator, item keeps only the second separator.
        if (c->kind == Q_GUI_POPUP_SEPARATOR) {
            if (n > 0) pending = i;
            continue;
        }
        // Skipped before the pending separator is written, so an empty submenu does not bring out
        // the separator above it.
        if (c->kind == Q_GUI_POPUP_SUBMENU && !_popup_has_items(p, i)) continue;
        if (pending >= 0) {
            E->children[n] = pending;
            E->child_y[n++] = y;
            y += 7 * s;
            pending = -1;
        }
        // With H = 20 and s = 1, an untitled level of item, separator, item gets the tops 0, 20
        // and 27; y ends at 47 and the height is 51.
        E->children[n] = i;
        E->child_y[n++] = y;
        y += H;
        widest = fmaxf(widest, text_w(p, c->label));
        if (c->kind == Q_GUI_POPUP_SUBMENU) arrow = 1;
        if (c->checkable) check = 1;
    }
    E->count = n;
    if (n == 0) return -1;
    E->arrow = arrow;
    E->check_w = check ? 14 * s : 0;
    // At s = 1 a widest text of 80 with both columns gives 20 + 80 + 14 + 16 = 130; without
    // columns it gives 100, so the minimum of 120 applies.
    E->w = fmaxf(120 * s, 20 * s + widest + E->check_w + (arrow ? 16 * s : 0));
    E->h = y + 4 * s;
    return 0;
}

// ---- levels ----

static void _popup_close_level(Q_GUI_POPUP *p, int level)
{
    Q_GUI_POPUP_ENTRY *E = &p->entries[level];
    // Follows open_child so that the deepest level closes first. A level without a window only has
    // its state reset, so a menu not yet opened can be passed too.
    if (E->open_child >= 0) _popup_close_level(p, E->open_child);
    E = &p->entries[level];
    E->hovered = -1;
    E->open_child = -1;
    if (E->window >= 0) q_gui_close_window(p->ctx, E->window);
}

/* Makes the level's window and widget when they do not exist yet. */
static int make_level_window(Q_GUI_POPUP *p, int level)
{
    Q_GUI_CTX *ctx = p->ctx;
    Q_GUI_POPUP_ENTRY *E = &p->entries[level];
    // Window and widget are tested apart: if the widget fails, the next opening keeps the window
    // and tries the widget again.
    if (E->window < 0) {
        int win = q_gui_add_window(ctx, "", 0, 0, E->w, E->h);
        if (win < 0) return -1;
        E->window = win;
        q_gui_window_set_flags(ctx, win, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
        q_gui_window_set_zorder(ctx, win, Q_GUI_ZORDER_POPUP, 0);
        q_gui_close_window(ctx, win);
    }
    if (E->widget < 0) {
        if (!E->ref) {
            POPUP_LEVEL_REF *ref = (POPUP_LEVEL_REF *)calloc(1, sizeof *ref);
            if (!ref) {
                q_log(LOG_ERR, "popup: out of memory for an entry");
                return -1;
            }
            // The callbacks get an index rather than an entry pointer, which a later append could
            // leave dangling.
            ref->popup = p;
            ref->index = level;
            E->ref = ref;
        }
        int wid = q_gui_add_custom(ctx, E->window, 0, 0, E->w, E->h, _popup_draw, E->ref);
        if (wid < 0) return -1;
        q_gui_custom_set_mouse(ctx, wid, _popup_mouse, E->ref);
        E->widget = wid;
        q_gui_widget_set_tooltip_beside(ctx, wid, 1); /* an entry's hint never covers the entries below it */
    }
    return 0;
}

// The layout comes first because window creation and the clamping both need the level's size.
static int _popup_show_level(Q_GUI_POPUP *p, int level, float px, float py)
{
    if (_popup_layout(p, level) < 0) return -1;
    if (make_level_window(p, level) < 0) {
        if (p->entries[level].window >= 0) q_gui_close_window(p->ctx, p->entries[level].window);
        return -1;
    }
    Q_GUI_CTX *ctx = p->ctx;
    Q_GUI_POPUP_ENTRY *E = &p->entries[level];
    // The far edge is pulled in first and the near edge last, so a level larger than the display
    // starts at 0. On a display 800 wide, a level of 130 asked for at 700 lands at 670.
    if (ctx->display_w > 0 && px + E->w > ctx->display_w) px = ctx->display_w - E->w;
    if (ctx->display_h > 0 && py + E->h > ctx->display_h) py = ctx->display_h - E->h;
    if (px < 0) px = 0;
    if (py < 0) py = 0;
    E->hovered = -1;
    E->open_child = -1;
    // The clamped position is kept, since submenus are placed from it and q_gui_popup_contains
    // tests against it.
    E->x = px;
    E->y = py;
    q_gui_window_set_rect(ctx, E->window, px, py, E->w, E->h);
    q_gui_widget_set_rect(ctx, E->widget, 0, 0, E->w, E->h);
    q_gui_widget_set_tooltip(ctx, E->widget, NULL);
    q_gui_open_window(ctx, E->window);
    q_gui_raise_window(ctx, E->window);
    q_gui_mark_dirty(ctx);
    return 0;
}

/* Opens the submenu at position c of the level beside it. */
static void _popup_open_submenu(Q_GUI_POPUP *p, int level, int c)
{
    const int sub = p->entries[level].children[c];
    // Opening it again would close it and the levels below it.
    if (p->entries[level].open_child == sub) return;
    if (p->entries[level].open_child >= 0) _popup_close_level(p, p->entries[level].open_child);
    p->entries[level].open_child = -1;
    // Laid out here for its width, which decides the side; _popup_show_level lays it out again. On
    // failure open_child is already -1.
    if (_popup_layout(p, sub) < 0) return;
    const Q_GUI_POPUP_ENTRY *L = &p->entries[level];
    const float s = p->scale, dw = p->ctx->display_w, sub_w = p->entries[sub].w;
    // Overlaps its parent by 2 s on either side. With s = 1, a parent at 200 and 130 wide gives
    // 328; a submenu of 120 on a display of 400 would end at 448, so it goes to 200 - 120 + 2 =
    // 82.
    float x = L->x + L->w - 2 * s;
    if (dw > 0 && x + sub_w > dw) x = L->x - sub_w + 2 * s;
    // A submenu has no title row, so its first row lines up with the row that opened it unless it
    // is moved to fit the display.
    const float y = L->y + L->child_y[c];
    if (_popup_show_level(p, sub, x, y) == 0) p->entries[level].open_child = sub;
}

static void close_menu(Q_GUI_POPUP *p)
{
    _popup_close_level(p, 0);
    q_gui_mark_dirty(p->ctx);
}

/* Child c of the level pressed: 1 when a submenu opened or an item was
 * chosen, else 0. */
static int _popup_activate(Q_GUI_POPUP *p, int level, int c)
{
    const Q_GUI_POPUP_ENTRY *L = &p->entries[level];
    // c is a position in children, not an entry index; child_at gives -1 on the title or the
    // bottom margin.
    if (c < 0 || c >= L->count) return 0;
    const Q_GUI_POPUP_ENTRY *e = &p->entries[L->children[c]];
    if (!e->enabled || e->kind == Q_GUI_POPUP_SEPARATOR) return 0;
    if (e->kind == Q_GUI_POPUP_SUBMENU) {
        _popup_open_submenu(p, level, c);
        return 1;
    }
    // The menu closes before the callback runs, so a menu opened again by the callback stays open.
    const int id = e->id;
    close_menu(p);
    p->on_pick(p, id, p->user); /* may open the menu again */
    return 1;
}

// ---- drawing and the mouse ----

static int child_at(const Q_GUI_POPUP *p, const Q_GUI_POPUP_ENTRY *L, float ey)
{
    // Row heights are not stored and must match those of _popup_layout. The bottom edge is
    // excluded: with H = 20, y = 20 belongs to the child that starts there.
    const float H = row_h(p), sep = 7 * p->scale;
    for (int c = 0; c < L->count; c++) {
        const float top = L->child_y[c];
        const float bottom = top + (p->entries[L->children[c]].kind == Q_GUI_POPUP_SEPARATOR ? sep : H);
        if (top <= ey && ey < bottom) return c;
    }
    return -1;
}

static void _popup_draw(Q_GUI_WIDGET *wgt, float x, float y, ALLEGRO_FONT *font, void *user)
{
    const POPUP_LEVEL_REF *ref = (const POPUP_LEVEL_REF *)user;
    if (!font || !ref || !ref->popup) return;
    const Q_GUI_POPUP *p = ref->popup;
    const Q_GUI_POPUP_ENTRY *L = &p->entries[ref->index];
    const Q_GUI_THEME *t = &wgt->theme;
    const float s = p->scale, H = row_h(p), w = wgt->w, h = wgt->h;
    const ALLEGRO_COLOR dim = {(t->text_normal.r + t->bg_normal.r) / 2, (t->text_normal.g + t->bg_normal.g) / 2,
                               (t->text_normal.b + t->bg_normal.b) / 2, t->text_normal.a};
    al_draw_filled_rectangle(x, y, x + w, y + h, t->bg_normal);
    // The half-pixel inset puts the one-pixel line on pixel centres, so it does not straddle two
    // rows or columns.
    al_draw_rectangle(x + 0.5f, y + 0.5f, x + w - 0.5f, y + h - 0.5f, t->border_normal, 1);
    if (ref->index == 0 && L->label) {
        al_draw_text(font, t->text_normal, x + 10 * s, y + 4 * s, 0, L->label);
        // Middle of the gap under the title: at H = 20 and s = 1 the line lies at 23.5 and the
        // rows start at 27.
        al_draw_line(x + 5 * s, y + H + 3.5f * s, x + w - 5 * s, y + H + 3.5f * s, t->border_normal, 1);
    }
    const float S = 3.5f * s;
    for (int c = 0; c < L->count; c++) {
        const int index = L->children[c];
        const Q_GUI_POPUP_ENTRY *e = &p->entries[index];
        const float top = y + L->child_y[c];
        if (e->kind == Q_GUI_POPUP_SEPARATOR) {
            al_draw_line(x + 5 * s, top + 3.5f * s, x + w - 5 * s, top + 3.5f * s, t->border_normal, 1);
            continue;
        }
        ALLEGRO_COLOR ink = e->enabled ? t->text_normal : dim;
        // The row of an open submenu stays lit when the pointer moves into that submenu. hovered
        // is a position and open_child an entry index, hence the two comparisons.
        if (e->enabled && (L->hovered == c || L->open_child == index)) {
            al_draw_filled_rectangle(x + 1, top, x + w - 1, top + H, t->bg_hover);
            ink = t->text_hover;
        }
        const float cy = top + H / 2;
        if (e->checked) {
            const float cx = x + 5 * s + L->check_w / 2;
            al_draw_line(cx - S, cy, cx - 0.3f * S, cy + 0.7f * S, ink, 1.6f * s);
            al_draw_line(cx - 0.3f * S, cy + 0.7f * S, cx + S, cy - 0.8f * S, ink, 1.6f * s);
        }
        if (e->label) al_draw_text(font, ink, x + 10 * s + L->check_w, top + 4 * s, 0, e->label);
        if (e->kind == Q_GUI_POPUP_SUBMENU) {
            // At s = 1 the arrow spans w - 17.5 to w - 12.25, while the widest label as measured
            // ends by w - 26.
            const float vx = x + w - 14 * s;
            al_draw_filled_triangle(vx - S, cy - S, vx - S, cy + S, vx + S / 2, cy, ink);
        }
    }
}

static int _popup_mouse(int widget_id, const Q_GUI_MOUSE_EVENT *ev, void *user)
{
    (void)widget_id;
    const POPUP_LEVEL_REF *ref = (const POPUP_LEVEL_REF *)user;
    if (!ref || !ref->popup || !ev) return 0;
    Q_GUI_POPUP *p = ref->popup;
    const int level = ref->index;
    const int c = child_at(p, &p->entries[level], ev->y);
    switch (ev->type) {
    case Q_GUI_MOUSE_MOTION: {
        Q_GUI_POPUP_ENTRY *L = &p->entries[level];
        // Motion within one row ends here, so hints, submenus and redraws are handled only when
        // the row changes.
        if (c == L->hovered) return 1;
        L->hovered = c;
        if (c < 0) {
            q_gui_widget_set_tooltip(p->ctx, L->widget, NULL);
        } else {
            const Q_GUI_POPUP_ENTRY *e = &p->entries[L->children[c]];
            q_gui_widget_set_tooltip(p->ctx, L->widget, e->tooltip);
            if (e->kind == Q_GUI_POPUP_SUBMENU && e->enabled) {
                _popup_open_submenu(p, level, c);
                /* an open submenu shows what it holds; its hint, drawn
                 * beside the pointer, would only cover it */
                if (p->entries[level].open_child == L->children[c]) q_gui_widget_set_tooltip(p->ctx, L->widget, NULL);
            } else if (e->kind != Q_GUI_POPUP_SEPARATOR && L->open_child >= 0) {
                // Another item or a disabled submenu closes the open one; a separator or a spot
                // off the rows leaves it open while the pointer crosses.
                _popup_close_level(p, L->open_child);
                p->entries[level].open_child = -1;
            }
        }
        q_gui_mark_dirty(p->ctx);
        return 1;
    }
    case Q_GUI_MOUSE_PRESS: _popup_activate(p, level, c); return 1;
    case Q_GUI_MOUSE_RELEASE: return 1;
    default: return 0;
    }
}

// ---- public calls ----

Q_GUI_POPUP *q_gui_popup_new(Q_GUI_CTX *ctx, float scale, Q_GUI_POPUP_PICK_CB on_pick, void *user)
{
    q_check(ctx, return NULL);
    q_check(on_pick, return NULL);
    Q_GUI_POPUP *p = NULL;
    _gui_calloc(p, Q_GUI_POPUP, 1);
    q_check(p, return NULL);
    p->ctx = ctx;
    p->scale = scale > 0 ? scale : 1;
    p->on_pick = on_pick;
    p->user = user;
    // The root must be the first append, as index 0 is taken for the root throughout; its parent
    // of -1 keeps it from being found as a child.
    if (_popup_append(p, Q_GUI_POPUP_ROOT, -1, NULL, 0, NULL) < 0) {
        free(p->entries);
        free(p);
        return NULL;
    }
    return p;
}

void q_gui_popup_set_title(Q_GUI_POPUP *popup, const char *text)
{
    if (!popup) return;
    Q_GUI_POPUP_ENTRY *root = &popup->entries[0];
    // Copied before the old title is freed, so a failed copy keeps the old one and text may be the
    // current title itself.
    char *copy = text && *text ? _dup_text_field(text) : NULL;
    if (text && *text && !copy) return;
    free(root->label);
    root->label = copy;
}

// The id goes to on_pick and may repeat; the index returned is what the set calls and
// q_gui_popup_open_submenu take.
int q_gui_popup_add_item(Q_GUI_POPUP *popup, int parent, const char *label, int id, const char *tooltip)
{
    if (!popup || !is_level(popup, parent)) return -1;
    return _popup_append(popup, Q_GUI_POPUP_ITEM, parent, label, id, tooltip);
}

int q_gui_popup_add_submenu(Q_GUI_POPUP *popup, int parent, const char *label, const char *tooltip)
{
    if (!popup || !is_level(popup, parent)) return -1;
    return _popup_append(popup, Q_GUI_POPUP_SUBMENU, parent, label, 0, tooltip);
}

int q_gui_popup_add_separator(Q_GUI_POPUP *popup, int parent)
{
    if (!popup || !is_level(popup, parent)) return -1;
    return _popup_append(popup, Q_GUI_POPUP_SEPARATOR, parent, NULL, 0, NULL);
}

// Read only at layout, so a level already open keeps its rows. Hiding a submenu puts everything
// under it out of reach.
void q_gui_popup_set_visible(Q_GUI_POPUP *popup, int index, int visible)
{
    if (popup && index > 0 && index < popup->count) popup->entries[index].visible = visible ? 1 : 0;
}

// Read at each draw, motion and press, so no new layout is needed. A disabled submenu keeps its
// row but does not open.
void q_gui_popup_set_enabled(Q_GUI_POPUP *popup, int index, int enabled)
{
    if (popup && index > 0 && index < popup->count) popup->entries[index].enabled = enabled ? 1 : 0;
}

void q_gui_popup_set_checked(Q_GUI_POPUP *popup, int index, int checked)
{
    if (!popup || index <= 0 || index >= popup->count || popup->entries[index].kind != Q_GUI_POPUP_ITEM) return;
    // Stays 1 when the tick is removed, so the check column remains and labels do not shift.
    // Passing 0 reserves the column for an item that starts unticked.
    popup->entries[index].checkable = 1;
    popup->entries[index].checked = checked ? 1 : 0;
}

int q_gui_popup_open(Q_GUI_POPUP *popup, float x, float y)
{
    if (!popup) return -1;
    // Must come before showing, which sets the root's open_child to -1 and would lose track of a
    // submenu still open.
    _popup_close_level(popup, 0);
    return _popup_show_level(popup, 0, x, y);
}

void q_gui_popup_close(Q_GUI_POPUP *popup)
{
    if (popup) close_menu(popup);
}

int q_gui_popup_is_open(const Q_GUI_POPUP *popup)
{
    if (!popup || popup->entries[0].window < 0) return 0;
    return q_gui_window_is_open(popup->ctx, popup->entries[0].window);
}

int q_gui_popup_contains(const Q_GUI_POPUP *popup, float x, float y)
{
    if (!q_gui_popup_is_open(popup)) return 0;
    // Edges are half open: a level at 100 and 130 wide holds 100 but not 230.
    for (int level = 0; level >= 0; level = popup->entries[level].open_child) {
        const Q_GUI_POPUP_ENTRY *L = &popup->entries[level];
        if (x >= L->x && x < L->x + L->w && y >= L->y && y < L->y + L->h) return 1;
    }
    return 0;
}

int q_gui_popup_window(const Q_GUI_POPUP *popup, int index)
{
    if (!popup || !is_level(popup, index)) return -1;
    return popup->entries[index].window;
}

int q_gui_popup_open_submenu(Q_GUI_POPUP *popup, int index)
{
    if (!popup || index <= 0 || index >= popup->count) return 0;
    const int level = popup->entries[index].parent;
    const Q_GUI_POPUP_ENTRY *L = &popup->entries[level];
    // children and count outlast a closing, so only the window tells whether the list is on
    // display.
    if (L->window < 0 || !q_gui_window_is_open(popup->ctx, L->window)) return 0;
    for (int c = 0; c < L->count; c++)
        if (L->children[c] == index) return _popup_activate(popup, level, c);
    return 0;
}

void q_gui_popup_free(Q_GUI_POPUP **popup)
{
    if (!popup || !*popup) return;
    Q_GUI_POPUP *p = *popup;
    close_menu(p);
    for (int i = 0; i < p->count; i++) {
        Q_GUI_POPUP_ENTRY *e = &p->entries[i];
        if (e->widget >= 0) {
            /* the widget stays in its window: it must never reach the freed ref */
            q_gui_custom_set_mouse(p->ctx, e->widget, NULL, NULL);
            q_gui_widget_set_visible(p->ctx, e->widget, 0);
            Q_GUI_WIDGET *wgt = q_gui_get_widget(p->ctx, e->widget);
            // The kind is checked because the cast depends on it; both pointers are cleared before
            // ref is freed below.
            if (wgt && wgt->kind == Q_GUI_KIND_CUSTOM && wgt->data) {
                Q_GUI_CUSTOM_DATA *cd = (Q_GUI_CUSTOM_DATA *)wgt->data;
                cd->on_draw = NULL;
                cd->draw_user = NULL;
            }
        }
        free(e->label);
        free(e->tooltip);
        free(e->children);
        free(e->child_y);
        free(e->ref);
    }
    free(p->entries);
    free(p);
    *popup = NULL;
}
