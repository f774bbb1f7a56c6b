/* q_gui_tab: two composites built from ordinary widgets: the tab panel (a
 * row of up to 16 toggle buttons, each maybe tied to a window that
 * choosing the tab opens while the other tabs' windows close) and the
 * key/value table (up to 128 rows of "Key", "Value" and "Description"
 * text areas, an "On" checkbox, a remove button and optional row tools,
 * with split panes between the text columns, laid out from its window's
 * size).
 *
 * The records belong to the caller (q_gui_tab_free, q_gui_kvtable_free);
 * their widgets belong to the window they were made in and are never
 * removed: a table's freed row slots keep their widgets, hidden, for reuse.
 *
 * Sections: tab panel, key/value table rows, layout, row operations.
 *
 * UI thread only; no lock. The callbacks run inside the button and split
 * pane callbacks of event processing. */
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

// These caps serve twice: as the text limits given to the text areas in make_slot and as the
// buffer sizes in KvContents. Change them here so that both stay in step, or moving and
// duplicating rows could cut text short.
#define KV_KEY_CAP 256
#define KV_VALUE_CAP 1024
#define KV_DESC_CAP 256

// ---- tab panel ----

static void tab_clicked(int widget_id, void *user)
{
    // Finds the tab by button id, then selects it before calling on_change, so the callback
    // already sees the new active tab. A click on the active tab goes the same way and reports it
    // again. The panel is not touched after the callback.
    Q_GUI_TAB_PANEL *panel = (Q_GUI_TAB_PANEL *)user;
    for (int i = 0; i < panel->count; i++) {
        if (panel->buttons[i] != widget_id) continue;
        q_gui_tab_select(panel, i);
        if (panel->on_change) panel->on_change(i, panel->change_data);
        return;
    }
}

Q_GUI_TAB_PANEL *q_gui_tab_create(Q_GUI_CTX *ctx, int window_id, float x, float y, float button_w, float button_h,
                                  Q_GUI_TAB_CB on_change, void *user)
{
    if (!ctx) return NULL;
    Q_GUI_TAB_PANEL *panel = NULL;
    _gui_calloc(panel, Q_GUI_TAB_PANEL, 1);
    if (!panel) return NULL;
    panel->ctx = ctx;
    panel->window = window_id;
    // Both arrays use -1 for "none", because 0 counts as a real window id in q_gui_tab_select. The
    // zeroed allocation alone would tie each tab to window 0.
    for (int i = 0; i < Q_GUI_TAB_MAX; i++) panel->buttons[i] = panel->panels[i] = -1;
    panel->active = -1;
    panel->x = x;
    panel->y = y;
    panel->button_w = button_w;
    panel->button_h = button_h;
    panel->on_change = on_change;
    panel->change_data = user;
    return panel;
}

int q_gui_tab_add(Q_GUI_TAB_PANEL *panel, const char *label)
{
    if (!panel || !label || panel->count >= Q_GUI_TAB_MAX) return -1;
    const int i = panel->count;
    // Tabs sit side by side without a gap: with x = 10 and button_w = 80, the third tab (i = 2)
    // starts at 170. The button keeps the panel as its callback data, so the panel must stay
    // allocated for as long as the button can be clicked.
    const int id = q_gui_add_button(panel->ctx, panel->window, label, panel->x + i * panel->button_w, panel->y,
                                    panel->button_w, panel->button_h, 0, tab_clicked, panel);
    if (id < 0) return -1;
    q_gui_button_set_toggle(panel->ctx, id, 1);
    // The first tab starts out active, but this only sets its button. No window is opened and
    // on_change is not called until a tab is selected or clicked.
    q_gui_button_set_toggled(panel->ctx, id, i == 0);
    panel->buttons[i] = id;
    panel->count++;
    if (i == 0) panel->active = 0;
    return i;
}

// Stores the tie without opening or closing anything; it takes effect at the next
// q_gui_tab_select. A negative window_id unties the tab.
void q_gui_tab_set_panel(Q_GUI_TAB_PANEL *panel, int tab, int window_id)
{
    if (panel && tab >= 0 && tab < panel->count) panel->panels[tab] = window_id;
}

// Works like a radio group: it writes the toggle state of all the buttons, the chosen one
// included, so exactly one ends up on whatever the states were before. It does not call on_change;
// tab_clicked does that, so a caller can select from code without being called back.
void q_gui_tab_select(Q_GUI_TAB_PANEL *panel, int tab)
{
    if (!panel || tab < 0 || tab >= panel->count) return;
    for (int i = 0; i < panel->count; i++) {
        q_gui_button_set_toggled(panel->ctx, panel->buttons[i], i == tab);
        // Windows are handled in tab order, so each tab needs a window of its own. If tabs 0 and 1
        // shared one, selecting 0 would open it at i = 0 and close it again at i = 1.
        if (panel->panels[i] < 0) continue;
        if (i == tab)
            q_gui_open_window(panel->ctx, panel->panels[i]);
        else
            q_gui_close_window(panel->ctx, panel->panels[i]);
    }
    panel->active = tab;
}

int q_gui_tab_get_active(Q_GUI_TAB_PANEL *panel)
{
    return panel ? panel->active : -1;
}

void q_gui_tab_set_geometry(Q_GUI_TAB_PANEL *panel, float x, float y, float button_w, float button_h)
{
    if (!panel) return;
    panel->x = x;
    panel->y = y;
    // A size of zero or less keeps the old one, so a caller can move the row without knowing its
    // button size. The stored values also place tabs added later.
    if (button_w > 0) panel->button_w = button_w;
    if (button_h > 0) panel->button_h = button_h;
    for (int i = 0; i < panel->count; i++)
        q_gui_widget_set_rect(panel->ctx, panel->buttons[i], panel->x + i * panel->button_w, panel->y,
                              panel->button_w, panel->button_h);
    panel->ctx->dirty = 1;
}

// Frees the record alone and clears the caller's pointer; a null *panel is fine, as free accepts
// it. The buttons stay in their window.
void q_gui_tab_free(Q_GUI_TAB_PANEL **panel)
{
    if (!panel) return;
    free(*panel);
    *panel = NULL;
}

// ---- key/value table rows ----

/* The slot whose widget this is, or -1. */
static int slot_of(const Q_GUI_KVTABLE *t, int widget_id)
{
    // Looks at the four buttons that have callbacks. The -1 for an unknown id may be passed
    // straight on, since the move and duplicate functions reject negative rows.
    for (int i = 0; i < t->slot_count; i++) {
        const Q_GUI_KVTABLE_ROW *r = &t->rows[i];
        if (r->remove_button == widget_id || r->up_button == widget_id || r->down_button == widget_id ||
            r->dup_button == widget_id)
            return i;
    }
    return -1;
}

static void kv_layout(Q_GUI_KVTABLE *t);

/* Among the used slots in index order, the k-th one's "Move up" is enabled
 * when k > 0 and its "Move down" when it is not the last. */
static void update_tools(Q_GUI_KVTABLE *t)
{
    // k is the position on screen, which differs from the slot index once a row has been removed.
    // With slots 0, 2 and 5 in use, slot 5 has k = 2 and, as row_count is 3, cannot move down.
    // row_count must therefore be up to date before this is called.
    int k = 0;
    for (int i = 0; i < t->slot_count; i++) {
        if (!t->rows[i].used) continue;
        q_gui_widget_set_enabled(t->ctx, t->rows[i].up_button, k > 0);
        q_gui_widget_set_enabled(t->ctx, t->rows[i].down_button, k < t->row_count - 1);
        k++;
    }
}

static void on_remove_click(int widget_id, void *user)
{
    Q_GUI_KVTABLE *t = (Q_GUI_KVTABLE *)user;
    const int row = slot_of(t, widget_id);
    if (row < 0 || !t->rows[row].used) return;
    // The row is already gone from the count and the layout when on_remove runs, and its slot
    // index may be handed out again by the next add. Rows removed by calling
    // q_gui_kvtable_remove_row directly do not reach on_remove.
    q_gui_kvtable_remove_row(t, row);
    if (t->on_remove) t->on_remove(row, t->remove_data);
}

static void on_up_click(int widget_id, void *user)
{
    Q_GUI_KVTABLE *t = (Q_GUI_KVTABLE *)user;
    q_gui_kvtable_move_row(t, slot_of(t, widget_id), -1);
}

static void on_down_click(int widget_id, void *user)
{
    Q_GUI_KVTABLE *t = (Q_GUI_KVTABLE *)user;
    q_gui_kvtable_move_row(t, slot_of(t, widget_id), 1);
}

static void on_dup_click(int widget_id, void *user)
{
    Q_GUI_KVTABLE *t = (Q_GUI_KVTABLE *)user;
    q_gui_kvtable_duplicate_row(t, slot_of(t, widget_id));
}

static void on_add_click(int, void *user)
{
    q_gui_kvtable_add_row((Q_GUI_KVTABLE *)user, NULL, NULL, NULL, 1);
}

static void on_split1(int, float q, void *user)
{
    Q_GUI_KVTABLE *t = (Q_GUI_KVTABLE *)user;
    const float total = t->columns == 3 ? t->ratios[0] + t->ratios[1] : 1;
    t->ratios[0] = q;
    t->ratios[1] = total - q;
    kv_layout(t);
}

static void on_split2(int, float q, void *user)
{
    Q_GUI_KVTABLE *t = (Q_GUI_KVTABLE *)user;
    if (t->columns != 3) return;
    // q is measured from the left edge of the text columns, not from the first divider. With
    // ratios[0] = 0.3, q = 0.8 gives 0.5 for the second column and 0.2 for the third.
    t->ratios[1] = q - t->ratios[0];
    t->ratios[2] = 1 - q;
    kv_layout(t);
}

Q_GUI_KVTABLE *q_gui_kvtable_create(Q_GUI_CTX *ctx, int window_id, float row_h, float margin,
                                    Q_GUI_KVROW_CB on_remove, void *user)
{
    if (!ctx) return NULL;
    Q_GUI_KVTABLE *table = NULL;
    _gui_calloc(table, Q_GUI_KVTABLE, 1);
    if (!table) return NULL;
    table->ctx = ctx;
    table->window = window_id;
    table->row_h = row_h;
    table->margin = margin;
    table->header_gap = 20;
    table->on_remove = on_remove;
    table->remove_data = user;
    table->show_value = table->show_desc = table->show_enabled = 1;
    // The window's size at this moment becomes the reference for scaling: row_h, margin and the
    // other lengths are meant for this size. Without a window both stay 0, which kv_layout takes
    // as a scale of 1.
    const Q_GUI_WINDOW *win = q_gui_get_window(ctx, window_id);
    if (win) {
        table->ref_w = win->w;
        table->ref_h = win->h;
    }
    // The sizes given here are placeholders; kv_layout below sets the real rectangles. As columns
    // is still 0, that first layout also shares the width equally.
    table->split1 = q_gui_add_splitpane(ctx, window_id, 0, 0, 1, 1, 0, 0.5f, on_split1, table);
    table->split2 = q_gui_add_splitpane(ctx, window_id, 0, 0, 1, 1, 0, 0.5f, on_split2, table);
    table->key_label = q_gui_add_label(ctx, window_id, "Key", 0, 0, 1, 18, 0);
    table->value_label = q_gui_add_label(ctx, window_id, "Value", 0, 0, 1, 18, 0);
    table->desc_label = q_gui_add_label(ctx, window_id, "Description", 0, 0, 1, 18, 0);
    table->on_label = q_gui_add_label(ctx, window_id, "On", 0, 0, 1, 18, 0);
    table->add_button = q_gui_add_button(ctx, window_id, "+", 0, 0, 30, 1, 1, on_add_click, table);
    kv_layout(table);
    return table;
}

static void show_row(Q_GUI_KVTABLE *t, const Q_GUI_KVTABLE_ROW *r, int on)
{
    // Showing a row turns on all its columns, so kv_layout must follow to hide those that are
    // switched off. Hiding needs no such step, since kv_layout skips unused slots and leaves them
    // hidden.
    for (int id : {r->key_area, r->value_area, r->desc_area, r->enabled_box, r->remove_button})
        q_gui_widget_set_visible(t->ctx, id, on);
    for (int id : {r->up_button, r->down_button, r->dup_button})
        q_gui_widget_set_visible(t->ctx, id, on && t->row_tools);
}

/* Makes the widgets of a new slot: 0, or -1 when one could not be made. */
static int make_slot(Q_GUI_KVTABLE *t, Q_GUI_KVTABLE_ROW *r, int enabled)
{
    Q_GUI_CTX *ctx = t->ctx;
    const int w = t->window;
    r->key_area = q_gui_add_textarea(ctx, w, 0, 0, 1, 1, 0, KV_KEY_CAP, NULL, NULL);
    r->value_area = q_gui_add_textarea(ctx, w, 0, 0, 1, 1, 0, KV_VALUE_CAP, NULL, NULL);
    r->desc_area = q_gui_add_textarea(ctx, w, 0, 0, 1, 1, 0, KV_DESC_CAP, NULL, NULL);
    r->enabled_box = q_gui_add_checkbox(ctx, w, "", 0, 0, 1, 1, enabled != 0, NULL, NULL);
    r->remove_button = q_gui_add_button(ctx, w, "x", 0, 0, 1, 1, 0, on_remove_click, t);
    r->up_button = q_gui_add_button(ctx, w, "Move up", 0, 0, 1, 1, 0, on_up_click, t);
    r->down_button = q_gui_add_button(ctx, w, "Move down", 0, 0, 1, 1, 0, on_down_click, t);
    r->dup_button = q_gui_add_button(ctx, w, "Duplicate", 0, 0, 1, 1, 0, on_dup_click, t);
    if (r->key_area < 0 || r->value_area < 0 || r->desc_area < 0 || r->enabled_box < 0 || r->remove_button < 0 ||
        r->up_button < 0 || r->down_button < 0 || r->dup_button < 0)
        return -1;
    const int glyphs[3] = {Q_GUI_GLYPH_UP, Q_GUI_GLYPH_DOWN, Q_GUI_GLYPH_RESTORE};
    const char *tips[3] = {"Move up", "Move down", "Duplicate"};
    const int tools[3] = {r->up_button, r->down_button, r->dup_button};
    for (int i = 0; i < 3; i++) {
        q_gui_button_set_glyph(ctx, tools[i], glyphs[i]);
        q_gui_widget_set_tooltip(ctx, tools[i], tips[i]);
    }
    if (t->row_tools) {
        q_gui_button_set_glyph(ctx, r->remove_button, Q_GUI_GLYPH_CROSS);
        q_gui_widget_set_tooltip(ctx, r->remove_button, "Remove");
    }
    // New slots take the current placeholders here, because q_gui_kvtable_set_placeholders can
    // reach just the slots that exist when it is called.
    if (t->key_placeholder) q_gui_textarea_set_placeholder(ctx, r->key_area, t->key_placeholder);
    if (t->value_placeholder) q_gui_textarea_set_placeholder(ctx, r->value_area, t->value_placeholder);
    return 0;
}

// Takes the lowest freed slot before making a new one, so the new row may appear between others:
// after slot 1 of 0 to 3 is removed, the next row comes second on screen. Returns the slot index,
// or -1 when the table is full or a widget could not be made.
int q_gui_kvtable_add_row(Q_GUI_KVTABLE *t, const char *key, const char *value, const char *desc, int enabled)
{
    if (!t) return -1;
    int slot = -1;
    for (int i = 0; i < t->slot_count && slot < 0; i++)
        if (!t->rows[i].used) slot = i;
    if (slot < 0) {
        if (t->slot_count >= Q_GUI_KVTABLE_MAX) return -1;
        slot = t->slot_count;
        if (make_slot(t, &t->rows[slot], enabled) != 0) return -1;
        // Counted only after all the widgets exist, so the loops up to slot_count never meet a
        // half-made slot.
        t->slot_count++;
    }
    Q_GUI_KVTABLE_ROW *r = &t->rows[slot];
    show_row(t, r, 1);
    q_gui_textarea_set_text(t->ctx, r->key_area, key);
    q_gui_textarea_set_text(t->ctx, r->value_area, value);
    q_gui_textarea_set_text(t->ctx, r->desc_area, desc);
    q_gui_checkbox_set_checked(t->ctx, r->enabled_box, enabled != 0);
    // Must be set before kv_layout, which skips unused slots and would leave the row unplaced.
    r->used = 1;
    t->row_count++;
    kv_layout(t);
    if (t->row_tools) update_tools(t);
    return slot;
}

// Marks the slot free and hides its widgets. slot_count stays as it is and no row changes slot, so
// indexes held for other rows remain valid; the layout closes the gap on screen.
void q_gui_kvtable_remove_row(Q_GUI_KVTABLE *t, int row)
{
    if (!t || row < 0 || row >= t->slot_count || !t->rows[row].used) return;
    show_row(t, &t->rows[row], 0);
    t->rows[row].used = 0;
    t->row_count--;
    kv_layout(t);
    if (t->row_tools) update_tools(t);
}

void q_gui_kvtable_clear(Q_GUI_KVTABLE *t)
{
    if (!t) return;
    for (int i = 0; i < t->slot_count; i++) {
        if (!t->rows[i].used) continue;
        show_row(t, &t->rows[i], 0);
        t->rows[i].used = 0;
    }
    // No update_tools is needed, as no used row is left. on_remove is not called for the cleared
    // rows.
    t->row_count = 0;
    kv_layout(t);
}

// ---- layout ----

static void place(Q_GUI_CTX *ctx, int id, float x, float y, float w, float h, int visible)
{
    q_gui_widget_set_rect(ctx, id, x, y, w, h);
    q_gui_widget_set_visible(ctx, id, visible);
}

static void kv_layout(Q_GUI_KVTABLE *t)
{
    Q_GUI_CTX *ctx = t->ctx;
    const Q_GUI_WINDOW *win = q_gui_get_window(ctx, t->window);
    if (!win) return;
    // Widths always scale with the window. Heights do so only when the window scales its content
    // or is a detached one that follows its display; otherwise rows keep their height.
    const float sx = t->ref_w > 0 ? win->w / t->ref_w : 1;
    const int follows = win->resize_policy == Q_GUI_RESIZE_POLICY_SCALE ||
                        (win->native_display && (win->detach_flags & Q_GUI_DETACH_FOLLOW));
    const float sy = t->ref_h > 0 && follows ? win->h / t->ref_h : 1;
    const float pad = 6 * sx, g = 5 * sx;
    const float x0 = t->margin * sx;
    float A = win->w - 2 * x0;
    if (A < 0) A = 0;
    const float s = fmaxf(1, t->row_h * sx - 4 * sx);
    A -= (t->show_enabled ? s + pad : 0) + pad + s + (t->row_tools ? 3 * (s + pad) : 0);
    const float I = A > 0 ? A : 0, K = x0 + I;
    const int n = 1 + (t->show_value != 0) + (t->show_desc != 0);
    // A new number of columns resets them to equal widths. Swapping one column for another keeps
    // the count, and so the user's split.
    if (n != t->columns) {
        t->columns = n;
        for (int i = 0; i < 3; i++) t->ratios[i] = i < n ? 1.0f / n : 0;
    }
    // The smallest column share: 40 scaled units, capped so that n such columns fit in 0.9 of the
    // width. With I = 100 and three columns, 0.4 is cut to 0.3.
    float m = I > 0 ? 40 * sx / I : 0.1f;
    if (m > 0.9f / n) m = 0.9f / n;
    float r0 = t->ratios[0], d2 = 1;
    // A hidden column keeps these harmless defaults, since its widgets are still given a rectangle
    // below.
    float kw, vx = 0, vw = 1, dx = 0, dw = 1;
    if (n == 3) {
        // d2 is the second divider, the sum of the first two ratios. It is limited first because
        // the range of r0 depends on it. The results are written back, so narrowing the window can
        // change the stored split for good.
        d2 = fminf(1 - m, t->ratios[0] + t->ratios[1]);
        r0 = fminf(d2 - m, fmaxf(m, r0));
        t->ratios[0] = r0;
        t->ratios[1] = d2 - r0;
        t->ratios[2] = 1 - d2;
        // Each text area stops g short of a divider, leaving room for it. With x0 = 10, I = 520
        // and equal thirds, the key is 168.3 wide, its divider lies at 183.3 and the value starts
        // at 188.3.
        kw = fmaxf(1, r0 * I - g);
        vx = x0 + r0 * I + g;
        vw = fmaxf(1, x0 + d2 * I - g - vx);
        dx = x0 + d2 * I + g;
        dw = fmaxf(1, K - dx);
    } else if (n == 2) {
        r0 = fminf(1 - m, fmaxf(m, r0));
        t->ratios[0] = r0;
        t->ratios[1] = 1 - r0;
        kw = fmaxf(1, r0 * I - g);
        const float ox = x0 + r0 * I + g, ow = fmaxf(1, K - ox);
        if (t->show_value) {
            vx = ox;
            vw = ow;
        } else {
            dx = ox;
            dw = ow;
        }
    } else {
        kw = fmaxf(1, I);
    }
    const float yh = (t->y_offset + t->margin) * sy, hh = fmaxf(1, 18 * sy);
    place(ctx, t->key_label, x0, yh, kw, hh, 1);
    place(ctx, t->value_label, vx, yh, vw, hh, t->show_value);
    place(ctx, t->desc_label, dx, yh, dw, hh, t->show_desc);
    place(ctx, t->on_label, K + pad, yh, s, hh, t->show_enabled);
    // Rows are 4 scaled units lower than the step between them, which makes the gap: row_h 28
    // gives areas 24 high, placed 28 apart.
    const float rh = fmaxf(1, t->row_h * sy - 4 * sy);
    float y = yh + t->header_gap * sy;
    for (int i = 0; i < t->slot_count; i++) {
        const Q_GUI_KVTABLE_ROW *r = &t->rows[i];
        if (!r->used) continue;
        place(ctx, r->key_area, x0, y, kw, rh, 1);
        place(ctx, r->value_area, vx, y, vw, rh, t->show_value);
        place(ctx, r->desc_area, dx, y, dw, rh, t->show_desc);
        place(ctx, r->enabled_box, K + pad, y, s, rh, t->show_enabled);
        float x = K + (t->show_enabled ? s + pad : 0);
        if (t->row_tools) {
            place(ctx, r->up_button, x + pad, y, s, rh, 1);
            place(ctx, r->down_button, x + pad + (s + pad), y, s, rh, 1);
            place(ctx, r->dup_button, x + pad + 2 * (s + pad), y, s, rh, 1);
            x = x + pad + 2 * (s + pad) + s;
        } else {
            for (int id : {r->up_button, r->down_button, r->dup_button}) q_gui_widget_set_visible(ctx, id, 0);
        }
        place(ctx, r->remove_button, x + pad, y, s, rh, 1);
        y += t->row_h * sy;
    }
    // After the loop y is the place of the next row, so the add button moves down as rows are
    // added and stands right under the header when there are none.
    place(ctx, t->add_button, x0, y, 30 * sx, rh, 1);
    // The split panes reach from the top of the header to the end of the last row's step, and
    // leave out the add button. They cover exactly the text width I, so their ratios are the same
    // shares as those in t->ratios.
    const float span = fmaxf(1, y - yh);
    const int show1 = n > 1 && I > 1, show2 = n == 3 && I > 1;
    place(ctx, t->split1, x0, yh, I, span, show1);
    place(ctx, t->split2, x0, yh, I, span, show2);
    if (show1) {
        // Each divider's range depends on the other's position, so both limits are renewed at each
        // layout to keep a share of m on either side.
        q_gui_splitpane_set_limits(ctx, t->split1, m, (n == 3 ? d2 : 1) - m);
        q_gui_splitpane_set_ratio(ctx, t->split1, r0);
    }
    if (show2) {
        q_gui_splitpane_set_limits(ctx, t->split2, r0 + m, 1 - m);
        q_gui_splitpane_set_ratio(ctx, t->split2, d2);
    }
}

// The other functions lay out only after a change to the table itself, so call this when the
// window's size has changed.
void q_gui_kvtable_relayout(Q_GUI_KVTABLE *t)
{
    if (t) kv_layout(t);
}

// ---- row operations ----

/* One row's contents. */
struct KvContents {
    char key[KV_KEY_CAP + 1];
    char value[KV_VALUE_CAP + 1];
    char desc[KV_DESC_CAP + 1];
    int enabled;
};

static void read_row(Q_GUI_KVTABLE *t, const Q_GUI_KVTABLE_ROW *r, KvContents *c)
{
    _copy_text_field(c->key, sizeof c->key, q_gui_textarea_get_text(t->ctx, r->key_area));
    _copy_text_field(c->value, sizeof c->value, q_gui_textarea_get_text(t->ctx, r->value_area));
    _copy_text_field(c->desc, sizeof c->desc, q_gui_textarea_get_text(t->ctx, r->desc_area));
    c->enabled = q_gui_checkbox_is_checked(t->ctx, r->enabled_box);
}

static void write_row(Q_GUI_KVTABLE *t, const Q_GUI_KVTABLE_ROW *r, const KvContents *c)
{
    q_gui_textarea_set_text(t->ctx, r->key_area, c->key);
    q_gui_textarea_set_text(t->ctx, r->value_area, c->value);
    q_gui_textarea_set_text(t->ctx, r->desc_area, c->desc);
    q_gui_checkbox_set_checked(t->ctx, r->enabled_box, c->enabled);
}

// Swaps contents with the nearest used slot in the given direction, passing over freed ones; just
// the sign of direction matters. With slots 0 and 2 in use, moving 2 up exchanges it with 0 and
// returns 0, the slot that now holds the contents. Returns -1 at either end of the table.
int q_gui_kvtable_move_row(Q_GUI_KVTABLE *t, int row, int direction)
{
    if (!t || direction == 0 || row < 0 || row >= t->slot_count || !t->rows[row].used) return -1;
    int other = -1;
    if (direction < 0) {
        for (int i = row - 1; i >= 0 && other < 0; i--)
            if (t->rows[i].used) other = i;
    } else {
        for (int i = row + 1; i < t->slot_count && other < 0; i++)
            if (t->rows[i].used) other = i;
    }
    if (other < 0) return -1;
    KvContents *pair = NULL;
    _gui_calloc(pair, KvContents, 2);
    if (!pair) return -1;
    // Both rows are read before either is written, or the second would get its own text back.
    read_row(t, &t->rows[row], &pair[0]);
    read_row(t, &t->rows[other], &pair[1]);
    write_row(t, &t->rows[row], &pair[1]);
    write_row(t, &t->rows[other], &pair[0]);
    free(pair);
    if (t->row_tools) update_tools(t);
    t->ctx->dirty = 1;
    return other;
}

// Adds a row wherever a slot is free, then rewrites all rows from a snapshot so that the copy
// follows its original. Say slots 0, 2, 3 hold A, B, C and slot 2 is duplicated: the new row takes
// slot 1, and slots 0 to 3 then hold A, B, B, C. The copy is in slot 2, which is returned, while
// the original is now in 1. Slot indexes held by the caller may thus refer to other contents
// afterwards.
int q_gui_kvtable_duplicate_row(Q_GUI_KVTABLE *t, int row)
{
    if (!t || row < 0 || row >= t->slot_count || !t->rows[row].used) return -1;
    KvContents *rows = NULL;
    // One record is about 1.5 KB, so a full table's worth is nearly 200 KB and comes from the
    // heap.
    _gui_calloc(rows, KvContents, Q_GUI_KVTABLE_MAX);
    if (!rows) return -1;
    int count = 0, at = -1;
    for (int i = 0; i < t->slot_count; i++) {
        if (!t->rows[i].used) continue;
        if (i == row) at = count;
        read_row(t, &t->rows[i], &rows[count++]);
    }
    int copy = -1;
    // In a full table this fails before anything is written, so the rows keep their contents and
    // -1 is returned.
    if (q_gui_kvtable_add_row(t, NULL, NULL, NULL, 1) >= 0) {
        int j = 0;
        for (int i = 0; i < t->slot_count; i++) {
            if (!t->rows[i].used) continue;
            // Up to and including the original, position j takes record j; from the copy on, it
            // takes the one before, which repeats record at once.
            const KvContents *c = j <= at ? &rows[j] : &rows[j - 1];
            if (j == at + 1) copy = i;
            write_row(t, &t->rows[i], c);
            j++;
        }
        if (t->row_tools) update_tools(t);
        t->ctx->dirty = 1;
    }
    free(rows);
    return copy;
}

// Hiding a column affects visibility and layout; its widgets keep their contents and read_row
// still copies them.
void q_gui_kvtable_set_columns(Q_GUI_KVTABLE *t, int show_value, int show_desc, int show_enabled)
{
    if (!t) return;
    t->show_value = show_value != 0;
    t->show_desc = show_desc != 0;
    t->show_enabled = show_enabled != 0;
    kv_layout(t);
}

void q_gui_kvtable_set_row_tools(Q_GUI_KVTABLE *t, int on)
{
    if (!t) return;
    t->row_tools = on != 0;
    // Freed slots are changed too, because q_gui_kvtable_add_row does not set the remove button's
    // look when it reuses one.
    for (int i = 0; i < t->slot_count; i++) {
        q_gui_button_set_glyph(t->ctx, t->rows[i].remove_button, on ? Q_GUI_GLYPH_CROSS : Q_GUI_GLYPH_NONE);
        q_gui_widget_set_tooltip(t->ctx, t->rows[i].remove_button, on ? "Remove" : NULL);
    }
    q_gui_button_set_glyph(t->ctx, t->add_button, on ? Q_GUI_GLYPH_PLUS : Q_GUI_GLYPH_NONE);
    q_gui_widget_set_tooltip(t->ctx, t->add_button, on ? "Add row" : NULL);
    kv_layout(t);
    // The enabled states are not maintained while the tools are off, so they must be worked out
    // afresh here.
    if (on) update_tools(t);
}

// Replaces an owned copy. Null and empty text both leave the field null, meaning no placeholder,
// as does a failed allocation. The old copy is freed first, so text must not point into it.
static void replace_text(char **field, const char *text)
{
    free(*field);
    *field = NULL;
    if (!text || !*text) return;
    const size_t n = strlen(text);
    *field = (char *)_gui_calloc_at(n + 1, 1, "placeholder", "char", __FILE__, __func__, __LINE__);
    if (*field) memcpy(*field, text, n + 1);
}

void q_gui_kvtable_set_placeholders(Q_GUI_KVTABLE *t, const char *key_placeholder, const char *value_placeholder)
{
    if (!t) return;
    replace_text(&t->key_placeholder, key_placeholder);
    replace_text(&t->value_placeholder, value_placeholder);
    // Freed slots are included, since reusing one does not set its placeholders again.
    for (int i = 0; i < t->slot_count; i++) {
        q_gui_textarea_set_placeholder(t->ctx, t->rows[i].key_area, t->key_placeholder);
        q_gui_textarea_set_placeholder(t->ctx, t->rows[i].value_area, t->value_placeholder);
    }
}

// The offset is in the units of the reference size and is scaled like other heights in kv_layout.
// It shifts the header, rows, add button and split panes together.
void q_gui_kvtable_set_y_offset(Q_GUI_KVTABLE *t, float offset)
{
    if (!t) return;
    t->y_offset = offset;
    kv_layout(t);
}

// Counts the rows in use, not slots, so it is no upper bound for row indexes: with slots 0 and 5
// in use it returns 2.
int q_gui_kvtable_count(Q_GUI_KVTABLE *t)
{
    return t ? t->row_count : 0;
}

// Frees the record and its placeholder copies. The widgets remain in the window with the table as
// their callback data, so free it only once they can no longer be used.
void q_gui_kvtable_free(Q_GUI_KVTABLE **t)
{
    if (!t || !*t) return;
    free((*t)->key_placeholder);
    free((*t)->value_placeholder);
    free(*t);
    *t = NULL;
}
