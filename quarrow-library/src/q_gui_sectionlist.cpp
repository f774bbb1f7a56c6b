/* q_gui_sectionlist: the section list composite. Up to 16 sections stacked
 * in one window, each a header button ("+" collapsed or "-" expanded, a
 * space and the name) over up to 128 member widgets the caller made in that
 * window. Every change lays the list out from its top: headers take the
 * list's x and width (the first shown one indented by first_indent) and
 * members move vertically, keeping their offsets below their section's
 * content top; x and width stay the caller's.
 *
 * UI thread only; on_toggle runs inside the header button's click. The
 * record is the caller's; the widgets are their window's. None of these
 * calls sets the redraw flag. */
#include <cstdio>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

// Stacks collapsible sections by walking order from the list's y and writing positions and
// visibility straight into the widgets. Sections and members are added first, with offsets
// measured from the header as it then stands, and _sectionlist_layout then places everything. A
// header click, a new order, hiding and collapsing lay out at once; geometry, indent, offset and
// member changes wait for q_gui_sectionlist_relayout. The layout also refreshes each shown
// section's content_h, from which q_gui_sectionlist_bottom works out the end of the list.
static void _sectionlist_on_header(int button_id, void *user);

static int valid(const Q_GUI_SECTIONLIST *l, int section)
{
    return l && section >= 0 && section < l->section_count;
}

static void header_label(const Q_GUI_SECTION *s, char *out, size_t size)
{
    // snprintf cuts a label that does not fit and still ends it with a null.
    snprintf(out, size, "%s %s", s->collapsed ? "+" : "-", s->name);
}

/* Moves a widget vertically (and the header also horizontally) without
 * asking for a redraw; its relative rectangle follows when the window has a
 * size. */
static void place(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win, int id, const float *x, float y, const float *w,
                  const float *h)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    if (!wgt) return;
    // A NULL x, w or h leaves that field alone, which is how members keep the caller's x and size.
    // Negative sizes become 0.
    if (x) wgt->x = *x;
    wgt->y = y;
    if (w) wgt->w = *w > 0 ? *w : 0;
    if (h) wgt->h = *h > 0 ? *h : 0;
    if (win && win->w > 0 && win->h > 0) {
        // Kept in step with the absolute rectangle: x = 100 in a window 400 wide gives 0.25. The
        // size test above avoids a division by zero.
        wgt->rel_x = wgt->x / win->w;
        wgt->rel_y = wgt->y / win->h;
        wgt->rel_w = wgt->w / win->w;
        wgt->rel_h = wgt->h / win->h;
    }
}

static void set_visible(Q_GUI_CTX *ctx, int id, int visible)
{
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    if (wgt) wgt->visible = visible;
}

static float section_content_h(Q_GUI_CTX *ctx, const Q_GUI_SECTION *s)
{
    float h = 0;
    // The lowest bottom edge counts, not a sum, so members may stand side by side: offset 0 with
    // height 20 and offset 24 with height 30 give 54. Hidden or missing members add nothing, and
    // an empty section gives 0.
    for (int m = 0; m < s->count; m++) {
        const Q_GUI_WIDGET *wgt = s->member_hidden[m] ? NULL : q_gui_get_widget(ctx, s->members[m]);
        if (wgt && s->offsets[m] + wgt->h > h) h = s->offsets[m] + wgt->h;
    }
    return h;
}

static void _sectionlist_layout(Q_GUI_SECTIONLIST *l)
{
    Q_GUI_CTX *ctx = l->ctx;
    const Q_GUI_WINDOW *win = q_gui_get_window(ctx, l->window);
    float cy = l->y;
    int shown = 0;
    // With y = 10, header_h = 24, gap = 4 and content 54, the header goes to 10, members start at
    // 38 and the next header is at 96, or at 38 when the section is collapsed.
    for (int p = 0; p < l->section_count; p++) {
        const int si = l->order[p];
        if (si < 0 || si >= l->section_count) continue;
        Q_GUI_SECTION *s = &l->sections[si];
        // A hidden section takes no height and does not count as shown, so the first indent passes
        // to the next shown section.
        if (l->hidden[si]) {
            set_visible(ctx, s->header, 0);
            for (int m = 0; m < s->count; m++) set_visible(ctx, s->members[m], 0);
            continue;
        }
        // The indent is taken off the width too, so the right edge stays in line with the other
        // headers.
        const float indent = shown == 0 ? l->first_indent : 0, hx = l->x + indent, hw = l->w - indent;
        set_visible(ctx, s->header, 1);
        place(ctx, win, s->header, &hx, cy, &hw, &l->header_h);
        cy += l->header_h + l->gap;
        s->content_h = section_content_h(ctx, s);
        for (int m = 0; m < s->count; m++) {
            // Visibility is rewritten at every layout, so a member set invisible directly on its
            // widget comes back; q_gui_sectionlist_set_member_hidden is the lasting way.
            if (s->collapsed || s->member_hidden[m]) {
                set_visible(ctx, s->members[m], 0);
            } else {
                set_visible(ctx, s->members[m], 1);
                place(ctx, win, s->members[m], NULL, cy + s->offsets[m], NULL, NULL);
            }
        }
        if (!s->collapsed) cy += s->content_h + l->gap;
        const Q_GUI_WIDGET *hdr = q_gui_get_widget(ctx, s->header);
        // The label is rewritten because its sign depends on collapsed, which may have changed
        // since the last layout.
        if (hdr && hdr->kind == Q_GUI_KIND_BUTTON) {
            char label[80];
            header_label(s, label, sizeof label);
            q_gui_button_set_label(ctx, s->header, label);
        }
        shown++;
    }
}

static void _sectionlist_on_header(int button_id, void *user)
{
    Q_GUI_SECTIONLIST *l = (Q_GUI_SECTIONLIST *)user;
    if (!l) return;
    for (int i = 0; i < l->section_count; i++) {
        if (l->sections[i].header != button_id) continue;
        l->sections[i].collapsed = !l->sections[i].collapsed;
        // Laid out before the callback, so on_toggle can already read the new
        // q_gui_sectionlist_bottom. It gets the section's index, not its position in the order.
        _sectionlist_layout(l);
        if (l->on_toggle) l->on_toggle(i, l->sections[i].collapsed, l->toggle_data);
        return;
    }
}

Q_GUI_SECTIONLIST *q_gui_sectionlist_create(Q_GUI_CTX *ctx, int window_id, float x, float y, float w,
                                            float header_h, float gap, Q_GUI_SECTION_CB on_toggle, void *user)
{
    if (!ctx) return NULL;
    Q_GUI_SECTIONLIST *sl = NULL;
    // The zeroed record starts with no sections, no indent and nothing hidden.
    _gui_calloc(sl, Q_GUI_SECTIONLIST, 1);
    if (!sl) return NULL;
    sl->ctx = ctx;
    sl->window = window_id;
    sl->x = x;
    sl->y = y;
    sl->w = w;
    sl->header_h = header_h;
    sl->gap = gap;
    sl->on_toggle = on_toggle;
    sl->toggle_data = user;
    return sl;
}

void q_gui_sectionlist_free(Q_GUI_SECTIONLIST **list)
{
    if (!list || !*list) return;
    Q_GUI_SECTIONLIST *l = *list;
    /* the headers stay: their clicks must not reach the freed record */
    for (int i = 0; i < l->section_count; i++) {
        Q_GUI_WIDGET *hdr = q_gui_get_widget(l->ctx, l->sections[i].header);
        if (hdr && hdr->kind == Q_GUI_KIND_BUTTON && hdr->data) {
            Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)hdr->data;
            // Only the list's own handler is removed; one set on the button by someone else stays.
            if (bd->on_click == _sectionlist_on_header) bd->on_click = NULL;
        }
    }
    free(l);
    *list = NULL;
}

int q_gui_sectionlist_add_section(Q_GUI_SECTIONLIST *list, const char *name, float y, int collapsed)
{
    if (!list || !name || list->section_count >= Q_GUI_SECTIONS) return -1;
    const int i = list->section_count;
    Q_GUI_SECTION *s = &list->sections[i];
    memset(s, 0, sizeof *s);
    _copy_text_field(s->name, sizeof s->name, name);
    s->collapsed = collapsed ? 1 : 0;
    char label[80];
    header_label(s, label, sizeof label);
    // The header stands at the caller's y until the next layout. That y matters before then, since
    // q_gui_sectionlist_add_widget measures offsets from it. The button keeps the list's address
    // for its clicks.
    s->header = q_gui_add_button(list->ctx, list->window, label, list->x, y, list->w, list->header_h, 1,
                                 _sectionlist_on_header, list);
    list->order[i] = i;
    list->hidden[i] = 0;
    list->section_count++;
    return i;
}

int q_gui_sectionlist_add_widget(Q_GUI_SECTIONLIST *list, int section, int widget_id)
{
    if (!valid(list, section)) return -1;
    Q_GUI_SECTION *s = &list->sections[section];
    if (s->count >= Q_GUI_SECTION_MEMBERS) {
        q_log(LOG_ERR, "section %s is full (%d members), widget %d not added", s->name, Q_GUI_SECTION_MEMBERS,
              widget_id);
        return -1;
    }
    const Q_GUI_WIDGET *wgt = q_gui_get_widget(list->ctx, widget_id);
    const Q_GUI_WIDGET *hdr = q_gui_get_widget(list->ctx, s->header);
    if (!wgt || !hdr) return -1;
    // With the header at 10, header_h = 24 and gap = 4, the content top is 38 and a widget at 42
    // gets offset 4. Header and widget must both stand where they belong together when this is
    // called, also if the section is collapsed.
    const float offset = wgt->y - (hdr->y + list->header_h + list->gap);
    s->members[s->count] = widget_id;
    s->offsets[s->count] = offset;
    s->member_hidden[s->count] = 0;
    s->count++;
    // Grown here so that q_gui_sectionlist_bottom counts the new member before any layout.
    if (offset + wgt->h > s->content_h) s->content_h = offset + wgt->h;
    return 0;
}

void q_gui_sectionlist_set_offset(Q_GUI_SECTIONLIST *list, int section, int widget_id, float offset)
{
    if (!valid(list, section)) return;
    Q_GUI_SECTION *s = &list->sections[section];
    for (int m = 0; m < s->count; m++)
        if (s->members[m] == widget_id) {
            // Stored only: the widget moves and content_h follows at the next layout.
            s->offsets[m] = offset;
            return;
        }
}

void q_gui_sectionlist_set_member_hidden(Q_GUI_SECTIONLIST *list, int section, int widget_id, int hidden)
{
    if (!valid(list, section)) return;
    Q_GUI_SECTION *s = &list->sections[section];
    for (int m = 0; m < s->count; m++)
        if (s->members[m] == widget_id) {
            s->member_hidden[m] = hidden ? 1 : 0;
            // Hiding acts at once, though the room it took closes only at the next layout. Showing
            // waits for that layout, as the section may be collapsed or hidden.
            if (hidden) set_visible(list->ctx, widget_id, 0);
            return;
        }
}

void q_gui_sectionlist_set_geometry(Q_GUI_SECTIONLIST *list, float x, float y, float w, float header_h, float gap)
{
    if (!list) return;
    list->x = x;
    list->y = y;
    // A width or header height of 0 or less keeps the current value. A gap of 0 is valid, so only
    // a negative one is ignored.
    if (w > 0) list->w = w;
    if (header_h > 0) list->header_h = header_h;
    if (gap >= 0) list->gap = gap;
}

void q_gui_sectionlist_set_first_indent(Q_GUI_SECTIONLIST *list, float indent)
{
    if (list) list->first_indent = indent > 0 ? indent : 0;
}

void q_gui_sectionlist_relayout(Q_GUI_SECTIONLIST *list)
{
    if (list) _sectionlist_layout(list);
}

void q_gui_sectionlist_set_order(Q_GUI_SECTIONLIST *list, const int *indices, int count)
{
    if (!list) return;
    const int n = list->section_count;
    int taken[Q_GUI_SECTIONS] = {0}, k = 0;
    // Bad and repeated indices are skipped. With four sections, {2, 0, 2, 9} gives 2, 0 and then
    // the rest by index: 1, 3. NULL restores plain index order.
    for (int i = 0; indices && i < count && k < n; i++) {
        const int s = indices[i];
        if (s < 0 || s >= n || taken[s]) continue;
        taken[s] = 1;
        list->order[k++] = s;
    }
    // Completing the list keeps order a permutation, so the layout places each section exactly
    // once.
    for (int s = 0; s < n; s++)
        if (!taken[s]) list->order[k++] = s;
    _sectionlist_layout(list);
}

int q_gui_sectionlist_get_order(Q_GUI_SECTIONLIST *list, int position)
{
    if (!list || position < 0 || position >= list->section_count) return -1;
    // Hidden sections hold their positions too, so this is not a count of shown headers.
    return list->order[position];
}

void q_gui_sectionlist_set_hidden(Q_GUI_SECTIONLIST *list, int section, int hidden)
{
    if (!valid(list, section)) return;
    // The collapsed state and the hidden members are kept, so the section comes back as it was.
    list->hidden[section] = hidden ? 1 : 0;
    _sectionlist_layout(list);
}

int q_gui_sectionlist_is_hidden(Q_GUI_SECTIONLIST *list, int section)
{
    return valid(list, section) ? list->hidden[section] : 0;
}

void q_gui_sectionlist_set_collapsed(Q_GUI_SECTIONLIST *list, int section, int collapsed)
{
    if (!valid(list, section)) return;
    // on_toggle is not called here; it reports header clicks only.
    list->sections[section].collapsed = collapsed ? 1 : 0;
    _sectionlist_layout(list);
}

int q_gui_sectionlist_is_collapsed(Q_GUI_SECTIONLIST *list, int section)
{
    return valid(list, section) ? list->sections[section].collapsed : 0;
}

float q_gui_sectionlist_bottom(Q_GUI_SECTIONLIST *list)
{
    if (!list) return 0;
    // Adds the same heights as the layout, whose order does not affect the sum. With y = 10,
    // header_h = 24, gap = 4 and content 54 it gives 96, the closing gap included. content_h is
    // the stored value, so lay out first after changing offsets or hidden members.
    float y = list->y;
    for (int i = 0; i < list->section_count; i++) {
        if (list->hidden[i]) continue;
        y += list->header_h + list->gap;
        if (!list->sections[i].collapsed) y += list->gap + list->sections[i].content_h;
    }
    return y;
}

int q_gui_sectionlist_count(Q_GUI_SECTIONLIST *list)
{
    return list ? list->section_count : 0;
}
