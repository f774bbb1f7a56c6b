/* q_gui_tree: the tree composite. Up to 2048 text nodes in one fixed block,
 * shown as the rows of a single-selection list box: two spaces per depth
 * level (at most 62), a marker ("v " expanded, "> " collapsed, "  " leaf)
 * and the text. Lazy nodes are filled by the caller's callback at their
 * first expansion. Open nodes are saved and restored by their paths (the
 * texts from the root down joined by character 31), so the state survives
 * rebuilding the nodes from scratch. Nodes can be dragged onto nodes.
 *
 * Every change rebuilds all rows; the selection follows its node through a
 * rebuild (and through a removal, which renumbers the nodes after it).
 *
 * Sections: rows, nodes, clicks and expansion, paths and state, drag and
 * drop.
 *
 * UI thread only; the callbacks run inside the calls that trigger them.
 * Allocates the record at creation and the state's path copies, nothing
 * per node. */
#include <allegro5/allegro_primitives.h>
#include <cstdio>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

// The size includes the terminating zero, so a path may hold 1023 bytes. A node with a longer path
// is skipped when saving and is never found by a search.
#define PATH_BUFFER 1024 /* longest path saved, restored or searched */

// Declared ahead of its definition because creation installs it and q_gui_tree_free compares
// against it.
static void _tree_on_select(int listbox_id, int row, int selected, void *user);

// ---- rows ----

static Q_GUI_LISTBOX_DATA *tree_list(Q_GUI_TREE *t, Q_GUI_WIDGET **out = NULL)
{
    // The widget is looked up by id on each call instead of being cached, so a list box that no
    // longer exists yields NULL. The out pointer is written only on success; callers start it at
    // NULL.
    Q_GUI_WIDGET *wgt = q_gui_get_widget(t->ctx, t->listbox);
    if (!wgt || wgt->kind != Q_GUI_KIND_LISTBOX || !wgt->data) return NULL;
    if (out) *out = wgt;
    return (Q_GUI_LISTBOX_DATA *)wgt->data;
}

// Tells only that the index is in use now. Removing a node shifts later indices, so one kept
// across a removal may pass and mean another node.
static int valid(const Q_GUI_TREE *t, int node)
{
    return t && node >= 0 && node < t->node_count;
}

/* Rows that fit the list box's height. */
static int rows_fitting(const Q_GUI_WIDGET *wgt, const Q_GUI_LISTBOX_DATA *ld)
{
    const float ih = ld->item_height > 0 ? ld->item_height : 20;
    // The cast drops a partly visible row: height 110 with rows of 20 gives 5.
    return (int)(wgt->h / ih);
}

/* The node of the list box's first selected row, -1 when none or unmapped. */
static int selected_node(Q_GUI_TREE *t)
{
    Q_GUI_LISTBOX_DATA *ld = tree_list(t);
    if (!ld) return -1;
    for (size_t r = 0; r < ld->count; r++)
        if (ld->items[r].selected) return (int)r < t->row_count ? t->row_node[r] : -1;
    return -1;
}

// The reverse of row_node, by linear search. A node below a collapsed ancestor has no row and
// gives -1.
static int row_of(const Q_GUI_TREE *t, int node)
{
    for (int r = 0; r < t->row_count; r++)
        if (t->row_node[r] == node) return r;
    return -1;
}

/* Selects only that row, without a callback. */
static void select_row(Q_GUI_LISTBOX_DATA *ld, int row)
{
    _listbox_select_only(ld, row);
}

/* Children in index order, as first-child and next-sibling links. */
struct TREE_LINKS {
    int first[Q_GUI_TREE_MAX_NODES];
    int next[Q_GUI_TREE_MAX_NODES];
    int roots;
};

// Walks depth first: each node, then its children if it is expanded, then its next sibling. Items
// and row_node grow in step, so row r of the list box stands for node row_node[r]; code that adds
// or drops a row must keep that pairing. The recursion goes as deep as the expanded levels.
static void add_rows(Q_GUI_TREE *t, const TREE_LINKS *k, int first)
{
    for (int i = first; i >= 0; i = k->next[i]) {
        const Q_GUI_TREE_NODE *n = &t->nodes[i];
        char text[256];
        int sp = 2 * n->depth;
        // Depth 31 reaches 62 spaces and deeper levels line up with it, which leaves room for text
        // in the fixed buffer.
        if (sp > 62) sp = 62;
        // A lazy node counts as having children before it is filled, so it shows a closed marker
        // the user can click.
        const char *marker = n->expanded && (n->has_children || n->lazy) ? "v "
                             : n->has_children || n->lazy                ? "> "
                                                                         : "  ";
        // The width argument pads an empty string to sp spaces. At the deepest indent the prefix
        // takes 64 bytes, leaving 191 for the text; snprintf cuts off the rest in the row, not in
        // the node.
        snprintf(text, sizeof text, "%*s%s%s", sp, "", marker, n->text);
        q_gui_listbox_add_item(t->ctx, t->listbox, text);
        if (t->row_count < Q_GUI_TREE_MAX_NODES) t->row_node[t->row_count++] = i;
        if (n->expanded) add_rows(t, k, k->first[i]);
    }
}

/* Rebuilds every row; keep is the node whose row ends selected (-1 none),
 * first_visible the scroll to keep when it is above 0. */
static void rebuild_keeping(Q_GUI_TREE *t, int keep, int first_visible)
{
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_LISTBOX_DATA *ld = tree_list(t, &wgt);
    // Reset before the lookup result is tested, so without a list box no stale row stays mapped to
    // a node.
    t->row_count = 0;
    if (!ld) return;
    // The selected flags go with the old rows, which is why callers work out the node to keep
    // beforehand.
    q_gui_listbox_clear(t->ctx, t->listbox);
    TREE_LINKS *k = (TREE_LINKS *)malloc(sizeof *k);
    if (!k) return;
    int last[Q_GUI_TREE_MAX_NODES];
    int last_root = -1;
    k->roots = -1;
    for (int i = 0; i < t->node_count; i++) k->first[i] = k->next[i] = last[i] = -1;
    // One pass suffices because the last child of each parent is remembered and new ones are
    // appended to it. Parents -1, 0, 0, -1 give roots = 0, first[0] = 1, next[1] = 2 and next[0] =
    // 3, so with node 0 expanded the rows are 0, 1, 2, 3.
    for (int i = 0; i < t->node_count; i++) {
        const int p = t->nodes[i].parent;
        // A parent index outside the used range also makes the node a root, so it still gets a
        // row.
        if (p < 0 || p >= t->node_count) {
            if (last_root < 0) k->roots = i;
            else k->next[last_root] = i;
            last_root = i;
        } else {
            if (last[p] < 0) k->first[p] = i;
            else k->next[last[p]] = i;
            last[p] = i;
        }
    }
    add_rows(t, k, k->roots);
    free(k);
    if (keep >= 0) {
        const int r = row_of(t, keep);
        if (r >= 0) select_row(ld, r);
    }
    if (first_visible > 0) {
        // The largest useful scroll: 30 rows with 5 fitting give 25, so a kept scroll of 40
        // becomes 25 when rows have vanished.
        int top = (int)ld->count - rows_fitting(wgt, ld);
        if (top < 0) top = 0;
        ld->first_visible = first_visible < top ? first_visible : top;
    }
}

static void _tree_rebuild(Q_GUI_TREE *t)
{
    Q_GUI_LISTBOX_DATA *ld = tree_list(t);
    // Both arguments are evaluated before the call, while the rows and row_node still describe the
    // old state.
    rebuild_keeping(t, selected_node(t), ld ? ld->first_visible : 0);
}

// ---- nodes ----

Q_GUI_TREE *q_gui_tree_create(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                              Q_GUI_TREE_CB on_select, void *user)
{
    if (!ctx) return NULL;
    Q_GUI_TREE *tree = NULL;
    _gui_calloc(tree, Q_GUI_TREE, 1);
    if (!tree) return NULL;
    tree->ctx = ctx;
    tree->window = window_id;
    tree->on_select = on_select;
    tree->select_data = user;
    // The record starts zeroed, but 0 is a valid node index, so "no node" has to be set to -1
    // explicitly.
    tree->drag_node = tree->press_node = tree->drop_target = -1;
    tree->drop_pos = 1;
    // The record itself is the callback's user pointer, so it must stay at this address until
    // q_gui_tree_free detaches it.
    tree->listbox = q_gui_add_listbox(ctx, window_id, x, y, w, h, 1, _tree_on_select, tree);
    if (tree->listbox < 0) {
        free(tree);
        return NULL;
    }
    return tree;
}

void q_gui_tree_free(Q_GUI_TREE **tree)
{
    if (!tree || !*tree) return;
    /* the list box stays: it must not call into the freed record */
    Q_GUI_LISTBOX_DATA *ld = tree_list(*tree);
    // A callback that was put there by someone else is left alone.
    if (ld && ld->on_select == _tree_on_select) {
        ld->on_select = NULL;
        ld->user = NULL;
    }
    free(*tree);
    *tree = NULL;
}

// Returns the new node's index, which is the next unused one, or -1 when the text is null, the
// parent does not exist or all slots are taken. A negative parent makes a root. The parent must be
// added first, because the depth is computed from it once, here.
int q_gui_tree_add_node(Q_GUI_TREE *tree, const char *text, int parent, intptr_t value)
{
    if (!tree || !text || parent >= tree->node_count || tree->node_count > Q_GUI_TREE_MAX_NODES - 1) return -1;
    const int i = tree->node_count;
    Q_GUI_TREE_NODE *n = &tree->nodes[i];
    memset(n, 0, sizeof *n);
    _copy_text_field(n->text, sizeof n->text, text);
    n->parent = parent < 0 ? -1 : parent;
    n->value = value;
    if (parent >= 0) {
        n->depth = tree->nodes[parent].depth + 1;
        tree->nodes[parent].has_children = 1;
    }
    tree->node_count++;
    _tree_rebuild(tree);
    return i;
}

void q_gui_tree_remove_node(Q_GUI_TREE *tree, int node)
{
    if (!valid(tree, node)) return;
    const int n = tree->node_count;
    int gone[Q_GUI_TREE_MAX_NODES] = {0}, to[Q_GUI_TREE_MAX_NODES];
    gone[node] = 1;
    // Marks the whole subtree by sweeping until nothing changes, so it works whatever order
    // parents and children have. With parents first, one sweep finds them all and a second
    // confirms it.
    for (int changed = 1; changed;) {
        changed = 0;
        for (int i = 0; i < n; i++) {
            const int p = tree->nodes[i].parent;
            if (!gone[i] && p >= 0 && p < n && gone[p]) gone[i] = changed = 1;
        }
    }
    /* the selection follows its node to its new index, or goes with it */
    const int was_selected = selected_node(tree);
    int kept = 0;
    // Removing node 1 with its child 2 out of five nodes gives to = 0, -1, -1, 1, 2. Indices a
    // caller holds must be looked up again afterwards.
    for (int i = 0; i < n; i++) to[i] = gone[i] ? -1 : kept++;
    for (int i = 0; i < n; i++) {
        if (gone[i]) continue;
        // Moving in place works because to[i] is never above i, so no unread node is overwritten.
        // A survivor's parent also survived, otherwise the sweep would have marked the survivor
        // too.
        Q_GUI_TREE_NODE moved = tree->nodes[i];
        if (moved.parent >= 0 && moved.parent < n) moved.parent = to[moved.parent];
        tree->nodes[to[i]] = moved;
    }
    tree->node_count = kept;
    if (kept > 0) {
        // Recomputed from scratch, since the removed node may have been its parent's last child.
        for (int i = 0; i < kept; i++) tree->nodes[i].has_children = 0;
        for (int i = 0; i < kept; i++)
            if (tree->nodes[i].parent >= 0) tree->nodes[tree->nodes[i].parent].has_children = 1;
    }
    Q_GUI_LISTBOX_DATA *ld = tree_list(tree);
    // The selection was read before the move and is translated through to[]; row_node still holds
    // old indices here, so _tree_rebuild would pick the wrong node.
    rebuild_keeping(tree, was_selected >= 0 ? to[was_selected] : -1, ld ? ld->first_visible : 0);
}

// The callbacks and the record stay, so the tree can be filled again; old node contents are wiped
// slot by slot as q_gui_tree_add_node reuses them.
void q_gui_tree_clear(Q_GUI_TREE *tree)
{
    if (!tree) return;
    tree->node_count = 0;
    tree->row_count = 0;
    q_gui_listbox_clear(tree->ctx, tree->listbox);
}

// The text is also part of the path of this node and of its descendants, so states saved under the
// old text no longer match them.
void q_gui_tree_set_text(Q_GUI_TREE *tree, int node, const char *text)
{
    if (!valid(tree, node) || !text) return;
    _copy_text_field(tree->nodes[node].text, sizeof tree->nodes[node].text, text);
    _tree_rebuild(tree);
}

// Does not reset the loaded flag: a node that was filled once is not filled again by being marked
// lazy anew.
void q_gui_tree_set_lazy(Q_GUI_TREE *tree, int node, int lazy)
{
    if (!valid(tree, node)) return;
    tree->nodes[node].lazy = lazy ? 1 : 0;
    _tree_rebuild(tree);
}

void q_gui_tree_set_fill_callback(Q_GUI_TREE *tree, Q_GUI_TREE_CB on_fill, void *user)
{
    if (!tree) return;
    tree->on_fill = on_fill;
    tree->fill_data = user;
}

void q_gui_tree_refresh(Q_GUI_TREE *tree)
{
    if (tree) _tree_rebuild(tree);
}

// With duplicate values the lowest index wins.
int q_gui_tree_find_value(Q_GUI_TREE *tree, intptr_t value)
{
    if (!tree) return -1;
    for (int i = 0; i < tree->node_count; i++)
        if (tree->nodes[i].value == value) return i;
    return -1;
}

// ---- clicks and expansion ----

/* Calls the fill callback of a lazy node not filled yet; 1 when it did. */
static int fill(Q_GUI_TREE *t, int node)
{
    Q_GUI_TREE_NODE *n = &t->nodes[node];
    if (n->loaded || !t->on_fill) return 0;
    // Set before the call, so expanding the same node from inside the callback does not start a
    // second fill.
    n->loaded = 1;
    t->on_fill(node, t->fill_data);
    return 1;
}

/* What a click on the node's row does to it. */
static void toggle(Q_GUI_TREE *t, int node)
{
    Q_GUI_TREE_NODE *n = &t->nodes[node];
    // The order of the cases matters. Open nodes with children close, closed non-lazy ones open,
    // and leaves do nothing, not even a rebuild. A lazy node opened without children closes, and
    // what remains for the last branch is a closed lazy node.
    if (n->has_children && n->expanded) {
        n->expanded = 0;
    } else if (n->has_children && !n->lazy) {
        n->expanded = 1;
    } else if (!n->has_children && !n->lazy) {
        return;
    } else if (!n->has_children && n->expanded) {
        n->expanded = 0;
    } else {
        // Read before fill, which sets the loaded flag itself.
        const int was_loaded = n->loaded, had_fill = t->on_fill != NULL;
        fill(t, node);
        n = &t->nodes[node];
        // A first fill that brings no children turns the node into a leaf. If it had been filled
        // earlier, or there is no callback to ask, it opens anyway and stays lazy.
        if (n->has_children || was_loaded || !had_fill) {
            n->expanded = 1;
        } else {
            n->lazy = 0;
            n->expanded = 0;
        }
    }
    _tree_rebuild(t);
}

static void _tree_on_select(int listbox_id, int row, int selected, void *user)
{
    (void)listbox_id;
    Q_GUI_TREE *t = (Q_GUI_TREE *)user;
    // Deselections are ignored, so only a newly selected row toggles its node.
    if (!t || !selected || row < 0 || row >= t->row_count) return;
    // Taken from the map before toggle, which rebuilds the rows and may leave a different node at
    // this row.
    const int node = t->row_node[row];
    if (!valid(t, node)) return;
    toggle(t, node);
    // Runs after the toggle, so the callback sees the node's new expansion state.
    if (t->on_select) t->on_select(node, t->select_data);
}

// Does what a click does, but without calling on_select.
void q_gui_tree_toggle_node(Q_GUI_TREE *tree, int node)
{
    if (valid(tree, node)) toggle(tree, node);
}

void q_gui_tree_expand_node(Q_GUI_TREE *tree, int node)
{
    if (!valid(tree, node)) return;
    Q_GUI_TREE_NODE *n = &tree->nodes[node];
    if (n->expanded || (!n->has_children && !n->lazy)) return;
    // fill runs only for lazy nodes and returns 1 only if it called the callback. A node that was
    // already filled, or has no callback, falls through and is simply opened.
    if (n->lazy && fill(tree, node) && !tree->nodes[node].has_children) {
        tree->nodes[node].lazy = 0;
        tree->nodes[node].expanded = 0;
        _tree_rebuild(tree); /* its marker turns into a leaf's */
        return;
    }
    tree->nodes[node].expanded = 1;
    _tree_rebuild(tree);
}

/* Opens every ancestor of the node (not the node). */
static void open_ancestors(Q_GUI_TREE *t, int node)
{
    // Limits the walk to the number of node slots, so it ends even if parent links form a loop.
    int guard = 0;
    for (int p = t->nodes[node].parent; p >= 0 && p < t->node_count && guard < Q_GUI_TREE_MAX_NODES; guard++) {
        t->nodes[p].expanded = 1;
        p = t->nodes[p].parent;
    }
}

void q_gui_tree_select_node(Q_GUI_TREE *tree, int node)
{
    if (!valid(tree, node)) return;
    // Ancestors are opened and the rows rebuilt first, because a node hidden below a closed one
    // has no row to select. The on_select callback is not called.
    open_ancestors(tree, node);
    _tree_rebuild(tree);
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_LISTBOX_DATA *ld = tree_list(tree, &wgt);
    const int r = row_of(tree, node);
    if (!ld || r < 0) return;
    select_row(ld, r);
    int top = (int)ld->count - rows_fitting(wgt, ld);
    if (top < 0) top = 0;
    // Brings the row to the top unless too few rows follow it: of 30 rows with 5 fitting, row 12
    // scrolls to 12 but row 28 to 25.
    ld->first_visible = r < top ? r : top;
}

int q_gui_tree_get_selected(Q_GUI_TREE *tree)
{
    return tree ? selected_node(tree) : -1;
}

// ---- paths and state ----

int q_gui_tree_node_path(Q_GUI_TREE *tree, int node, char *buffer, size_t size)
{
    if (!valid(tree, node) || !buffer || size == 0) return -1;
    // Collected from the node up to its root, then written out backwards.
    int chain[Q_GUI_TREE_MAX_NODES], n = 0;
    for (int p = node; p >= 0 && p < tree->node_count && n < Q_GUI_TREE_MAX_NODES; p = tree->nodes[p].parent)
        chain[n++] = p;
    size_t pos = 0;
    for (int i = n - 1; i >= 0; i--) {
        const char *text = tree->nodes[chain[i]].text;
        const size_t len = strlen(text), sep = i == n - 1 ? 0 : 1;
        // Reserves the separator, the text and the final zero before writing: root "ab" with child
        // "c" needs 5 bytes. On -1 the buffer may hold an unterminated beginning, so use it only
        // after a 0.
        if (pos + sep + len + 1 > size) return -1;
        if (sep) buffer[pos++] = Q_GUI_TREE_SEP;
        memcpy(buffer + pos, text, len);
        pos += len;
    }
    buffer[pos] = 0;
    return 0;
}

// Siblings with equal texts share a path, and the lowest index is returned. Each call builds the
// path of node after node, so it is costly in large trees.
int q_gui_tree_find_path(Q_GUI_TREE *tree, const char *path)
{
    if (!tree || !path) return -1;
    char buf[PATH_BUFFER];
    for (int i = 0; i < tree->node_count; i++)
        if (q_gui_tree_node_path(tree, i, buf, sizeof buf) == 0 && strcmp(buf, path) == 0) return i;
    return -1;
}

int q_gui_tree_save_state(Q_GUI_TREE *tree, Q_GUI_TREE_STATE *state)
{
    if (!tree || !state) return -1;
    // Earlier contents are overwritten, not freed, so a state in use must go through
    // q_gui_tree_state_free first. The caller owns the copies made below.
    memset(state, 0, sizeof *state);
    char buf[PATH_BUFFER];
    for (int i = 0; i < tree->node_count && state->count < Q_GUI_TREE_STATE_PATHS; i++) {
        // Expanded nodes are recorded even when a closed ancestor hides them; once the path table
        // is full, the rest are left out.
        if (!tree->nodes[i].expanded || q_gui_tree_node_path(tree, i, buf, sizeof buf) != 0) continue;
        char *copy = q_dup_text(buf);
        if (copy) state->paths[state->count++] = copy;
    }
    const int sel = selected_node(tree);
    if (sel >= 0 && q_gui_tree_node_path(tree, sel, buf, sizeof buf) == 0) state->selected = q_dup_text(buf);
    Q_GUI_LISTBOX_DATA *ld = tree_list(tree);
    state->first_visible = ld ? ld->first_visible : 0;
    state->hscroll = ld ? ld->hscroll : 0;
    return 0;
}

static int saved_path(const Q_GUI_TREE_STATE *state, const char *path)
{
    for (int p = 0; p < state->count && p < Q_GUI_TREE_STATE_PATHS; p++)
        if (state->paths[p] && strcmp(state->paths[p], path) == 0) return 1;
    return 0;
}

void q_gui_tree_restore_state(Q_GUI_TREE *tree, const Q_GUI_TREE_STATE *state)
{
    if (!tree || !state) return;
    char buf[PATH_BUFFER];
    // Filling a lazy node can add children that are themselves in the saved state, so passes
    // repeat until none opens anything. Each further pass requires a newly opened node and open
    // ones are skipped, so the loop ends. Nodes already open but absent from the state stay open.
    for (int changed = 1; changed;) {
        changed = 0;
        for (int i = 0; i < tree->node_count; i++) {
            Q_GUI_TREE_NODE *n = &tree->nodes[i];
            if (n->expanded || q_gui_tree_node_path(tree, i, buf, sizeof buf) != 0 || !saved_path(state, buf))
                continue;
            if (!n->has_children && !n->lazy) continue;
            if (n->lazy && !n->loaded && tree->on_fill) {
                fill(tree, i);
                n = &tree->nodes[i];
                if (!n->has_children) {
                    n->lazy = 0;
                    n->expanded = 0;
                    continue;
                }
            }
            n->expanded = 1;
            changed = 1;
        }
    }
    _tree_rebuild(tree);
    Q_GUI_WIDGET *wgt = NULL;
    Q_GUI_LISTBOX_DATA *ld = tree_list(tree, &wgt);
    // Looked up only after the expansion loop, since the selected node may have been created by
    // one of the fills.
    const int sel = state->selected ? q_gui_tree_find_path(tree, state->selected) : -1;
    if (sel >= 0) {
        open_ancestors(tree, sel);
        _tree_rebuild(tree);
        const int r = row_of(tree, sel);
        if (r >= 0) {
            q_gui_listbox_set_selected(tree->ctx, tree->listbox, r, 1);
            q_gui_listbox_set_scroll(tree->ctx, tree->listbox, r);
        }
    }
    if (ld) {
        int top = (int)ld->count - rows_fitting(wgt, ld);
        if (top < 0) top = 0;
        // Replaces the scroll set for the selected row above, so the saved position wins, limited
        // to 0 through top.
        ld->first_visible = state->first_visible < 0 ? 0 : state->first_visible > top ? top : state->first_visible;
        ld->hscroll = state->hscroll > 0 ? state->hscroll : 0;
    }
    tree->ctx->dirty = 1;
}

// Expects a state that was saved or zeroed. Pointers and count are cleared, so a second call has
// nothing left to free.
void q_gui_tree_state_free(Q_GUI_TREE_STATE *state)
{
    if (!state) return;
    for (int p = 0; p < state->count && p < Q_GUI_TREE_STATE_PATHS; p++) {
        free(state->paths[p]);
        state->paths[p] = NULL;
    }
    free(state->selected);
    state->selected = NULL;
    state->count = 0;
}

// ---- drag and drop ----

void q_gui_tree_set_drop_callback(Q_GUI_TREE *tree, Q_GUI_TREE_DROP_CB on_drop, void *user)
{
    // Setting a callback also turns dragging on: without one, q_gui_tree_update_drag returns at
    // once.
    if (!tree) return;
    tree->on_drop = on_drop;
    tree->drop_data = user;
}

/* Where the list box's rows lie on the display. */
struct ROW_AREA {
    float left, right, top, bottom, row_h;
    Q_GUI_LISTBOX_DATA *ld;
    Q_GUI_WIDGET *wgt;
};

static int row_area(Q_GUI_TREE *t, ROW_AREA *a)
{
    Q_GUI_WINDOW *win = q_gui_get_window(t->ctx, t->window);
    a->ld = tree_list(t, &a->wgt);
    if (!win || !a->ld) return 0;
    a->row_h = a->ld->item_height > 0 ? a->ld->item_height : 20;
    const int fits = (int)a->ld->count <= (int)(a->wgt->h / a->row_h);
    a->left = win->x + a->wgt->x;
    // When not every row fits, the strip of the scrollbar is cut off, so pressing there does not
    // hit a row.
    a->right = a->left + a->wgt->w - (fits ? 0 : t->ctx->style.scrollbar_size);
    // The widget's y counts from below the title bar, its x from the window's left edge.
    a->top = win->y + _window_titlebar_h(win) + a->wgt->y;
    a->bottom = a->top + a->wgt->h;
    return 1;
}

/* The node under the display point and where on its row (0 upper part, 1
 * middle, 2 lower part), or -1. */
static int node_at(Q_GUI_TREE *t, float px, float py, int *pos)
{
    ROW_AREA a;
    if (!row_area(t, &a) || px < a.left || px >= a.right || py < a.top || py >= a.bottom) return -1;
    // With rows of 20, a point 47 below the top and first_visible 10, shown is 2, the row is 12
    // and within is 7 / 20 = 0.35, the upper part.
    const int shown = (int)((py - a.top) / a.row_h);
    const int row = shown + a.ld->first_visible;
    // Space below the last row belongs to no node. On -1, pos keeps the caller's value.
    if (row < 0 || row >= t->row_count || !valid(t, t->row_node[row])) return -1;
    const float within = (py - a.top - shown * a.row_h) / a.row_h;
    *pos = within < 0.4f ? 0 : within > 0.6f ? 2 : 1;
    return t->row_node[row];
}

// Has to be called regularly while the mouse is in use: it finds press and release by comparing
// the button with the previous call. It never moves nodes itself; that is left to the drop
// callback.
void q_gui_tree_update_drag(Q_GUI_TREE *tree)
{
    if (!tree || !tree->ctx || !tree->on_drop) return;
    Q_GUI_CTX *ctx = tree->ctx;
    const int down = ctx->mouse_down, was = tree->was_down;
    tree->was_down = down;
    const float px = (float)ctx->mouse_x, py = (float)ctx->mouse_y;
    int pos = 1;
    const int node = node_at(tree, px, py, &pos);
    if (down && !was) {
        tree->dragging = 0;
        tree->drag_node = tree->drop_target = -1;
        tree->press_node = node;
        tree->press_x = px;
        tree->press_y = py;
    } else if (down && tree->press_node >= 0) {
        const float dx = px - tree->press_x, dy = py - tree->press_y;
        // The squared distance is compared, so a drag starts at 4 pixels: a move of 3 by 3 gives
        // 18 and starts one, 3 by 2 gives 13 and remains a click.
        if (!tree->dragging && dx * dx + dy * dy >= 16) {
            tree->dragging = 1;
            tree->drag_node = tree->press_node;
        }
        if (tree->dragging) {
            // Becomes -1 off the rows, so letting go there drops nothing.
            tree->drop_target = node;
            tree->drop_pos = node >= 0 ? pos : 1;
        }
    } else if (!down && was) {
        // Uses the target from the last call with the button down, not the point of release.
        // Dropping a node on itself is ignored, while a drop on its own descendant is reported.
        if (tree->dragging && tree->drag_node >= 0 && tree->drop_target >= 0 && tree->drag_node != tree->drop_target)
            tree->on_drop(tree->drag_node, tree->drop_target, tree->drop_pos, tree->drop_data);
        tree->drag_node = tree->press_node = tree->drop_target = -1;
        tree->dragging = 0;
    }
}

void q_gui_tree_draw_drop_marker(Q_GUI_TREE *tree)
{
    if (!tree || !tree->dragging || tree->drop_target < 0) return;
    ROW_AREA a;
    if (!row_area(tree, &a)) return;
    // Looked up on each draw, since a rebuild during the drag can move the target to another row
    // or hide it.
    const int r = row_of(tree, tree->drop_target), shown = r - a.ld->first_visible;
    if (r < 0 || shown < 0 || shown >= (int)(a.wgt->h / a.row_h)) return;
    const float inset = tree->ctx->style.item_selection_inset;
    const float x0 = a.left + inset, x1 = a.right - inset, y0 = a.top + shown * a.row_h, y1 = y0 + a.row_h;
    const ALLEGRO_COLOR c = a.wgt->theme.border_active;
    // A stroke 2 wide reaches 1 to either side, so the frame is drawn 1 further in to stay within
    // the row, while the lines for the upper and lower parts straddle the row's edge.
    if (tree->drop_pos == 1)
        al_draw_rectangle(x0 + 1, y0 + 1, x1 - 1, y1 - 1, c, 2);
    else if (tree->drop_pos == 0)
        al_draw_line(x0, y0, x1, y0, c, 2);
    else
        al_draw_line(x0, y1, x1, y1, c, 2);
}
