/* The tree and the section list. The tree: its rows and markers, the node
 * limit, clicks on rows routed through the list box (expanding, collapsing,
 * filling lazy nodes), removing subtrees with the selection kept on its
 * node, paths, saving and restoring the open nodes across a rebuild, and
 * dragging nodes onto nodes. The section list: its limits, members keeping
 * their offsets, collapsing by the header, order, hiding and its bottom. */
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "gui_kinds_test.h"

namespace {

// Drives a tree and a section list inside a window and reads the results back from the widgets
// they manage: the tree's rows from its list box, the sections' places from their header buttons
// and members. The callbacks are plain functions registered with a NULL user pointer, so they
// record into these file-level variables, which SetUp resets for each test. A lazy node gets its
// children from fill_node, which works through filling, so that pointer must be set before such a
// node is opened.
std::vector<int> selects, fills;
std::vector<std::string> drops;
// Points at the fixture's tree and is valid only while that tree lives; SetUp sets it anew for
// each test.
Q_GUI_TREE *filling = nullptr;
int fill_children = 0; /* children each fill adds */

void note_select(int node, void *)
{
    selects.push_back(node);
}
// Names each child after its parent, so "disk.1" gets "disk.1.0", "disk.1.1" and so on, and a path
// shows where a node came from. With fill_children at 0 it adds nothing, which is how a lazy node
// turns out to be empty.
void fill_node(int node, void *)
{
    fills.push_back(node);
    for (int i = 0; i < fill_children; i++) {
        std::string text = std::string(filling->nodes[node].text) + "." + std::to_string(i);
        int child = q_gui_tree_add_node(filling, text.c_str(), node, 0);
        // The children are lazy as well, so the tree can be opened to whatever depth a test wants,
        // one fill per node.
        q_gui_tree_set_lazy(filling, child, 1);
    }
}
// Writes a drop as "0>2@1": node 0 dropped on node 2 at position 1. The drag test shows 0 for
// before the target, 1 for onto it and 2 for after it.
void note_drop(int dragged, int target, int pos, void *)
{
    drops.push_back(std::to_string(dragged) + ">" + std::to_string(target) + "@" + std::to_string(pos));
}

std::vector<std::string> toggles;
// Here section is the index from add_section, not the place in the display order.
void note_toggle(int section, int collapsed, void *)
{
    toggles.push_back(std::to_string(section) + (collapsed ? " collapsed" : " expanded"));
}

class GuiTree : public GuiKindsTest {
protected:
    void SetUp() override
    {
        // The base goes first because creating the tree needs ctx and win_id.
        GuiKindsTest::SetUp();
        display(400, 300);
        selects.clear();
        fills.clear();
        drops.clear();
        toggles.clear();
        fill_children = 0;
        // At 200 high with rows of 20, the list box shows ten rows. The click positions and the
        // scroll check rely on this geometry.
        tree = q_gui_tree_create(ctx, win_id, 10, 10, 200, 200, note_select, NULL);
        // Stops the setup here if creation failed, before the tree is used.
        ASSERT_NE(tree, nullptr);
        filling = tree;
        q_gui_tree_set_fill_callback(tree, fill_node, NULL);
    }
    void TearDown() override
    {
        q_gui_tree_free(&tree);
        // Only the section-list tests create a list; in the others the pointer is still null.
        if (list) q_gui_sectionlist_free(&list);
        GuiKindsTest::TearDown();
    }
    // Reads the list box and not the tree's nodes, so the tests see the rows as shown, with indent
    // and marker.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (int r = 0; r < q_gui_listbox_get_count(ctx, tree->listbox); r++)
            out.push_back(q_gui_listbox_get_item_text(ctx, tree->listbox, r));
        return out;
    }
    /* A left click on a row of the list box (rows 20 high, from y 10). */
    void click_row(int row)
    {
        // Aims at the middle of the row, allowing for the scroll: unscrolled, row 2 gives 10 + 40
        // + 10 = 60. The row must be in view for the click to hit it.
        const int y = 10 + 20 * (row - q_gui_listbox_get_scroll(ctx, tree->listbox)) + 10;
        press(50, y);
        release(50, y);
    }
    // Turns the separator byte 0x1f into a slash to make expected paths readable. A path that
    // can't be built comes back as "(none)".
    std::string path(int node)
    {
        char buf[256];
        if (q_gui_tree_node_path(tree, node, buf, sizeof buf) != 0) return "(none)";
        std::string s = buf;
        for (char &c : s)
            if (c == '\x1f') c = '/';
        return s;
    }

    Q_GUI_TREE *tree = nullptr;
    Q_GUI_SECTIONLIST *list = nullptr;
};

using Rows = std::vector<std::string>;

} // namespace

// A row is two spaces per level, then a marker of two characters: "> " closed, "v " open, or two
// spaces for a leaf. The leaf at depth 2 thus starts with 4 + 2 = 6 spaces.
TEST_F(GuiTree, RowsAreIndentedByDepthAndMarkedAsOpenClosedOrLeaf)
{
    int root = q_gui_tree_add_node(tree, "root", -1, 1);
    int child = q_gui_tree_add_node(tree, "child", root, 2);
    // A lazy node has the closed marker even before it has a child.
    q_gui_tree_set_lazy(tree, child, 1);
    EXPECT_EQ(rows(), Rows{"> root"}) << "collapsed at first";
    q_gui_tree_expand_node(tree, root);
    EXPECT_EQ(rows(), (Rows{"v root", "  > child"}));
    int grand = q_gui_tree_add_node(tree, "leaf", child, 3);
    // The node now has a real child, so it keeps its marker without being lazy.
    q_gui_tree_set_lazy(tree, child, 0);
    q_gui_tree_expand_node(tree, child);
    EXPECT_EQ(rows(), (Rows{"v root", "  v child", "      leaf"}));
    EXPECT_EQ(q_gui_tree_find_value(tree, 3), grand);
    EXPECT_EQ(q_gui_tree_find_value(tree, 99), -1);
    q_gui_tree_set_text(tree, grand, std::string(200, 'x').c_str());
    // The text is cut to 127 characters.
    EXPECT_EQ(strlen(tree->nodes[grand].text), 127u);
    /* depth 40 is indented by 62 spaces at most */
    int deep = child;
    // Starting from a node at depth 1, this adds 39 more, each under the last. Two spaces per
    // level would make 80 at depth 40, but the indent stops at 62.
    for (int d = 2; d <= 40; d++) deep = q_gui_tree_add_node(tree, "d", deep, 0);
    // Selecting also opens the closed ancestors, otherwise the node would have no row to show.
    q_gui_tree_select_node(tree, deep);
    EXPECT_EQ(rows().back(), std::string(62, ' ') + "  d");
    EXPECT_EQ(q_gui_tree_get_selected(tree), deep);
    // There are 42 rows, three from before and 39 from the loop, and ten fit, so the scroll is 32.
    EXPECT_EQ(q_gui_listbox_get_scroll(ctx, tree->listbox), (int)rows().size() - 10) << "scrolled to it";
}

TEST_F(GuiTree, TheTreeHoldsTwoThousandFortyEightNodes)
{
    int root = q_gui_tree_add_node(tree, "r", -1, 0);
    // The root took index 0, so the loop brings the count to 2048 and each new index equals i.
    for (int i = 1; i < 2048; i++) ASSERT_EQ(q_gui_tree_add_node(tree, "n", root, i), i);
    EXPECT_EQ(q_gui_tree_add_node(tree, "one too many", root, 0), -1);
    EXPECT_EQ(q_gui_tree_add_node(tree, "x", 2048, 0), -1) << "no such parent";
    EXPECT_EQ(q_gui_tree_add_node(tree, NULL, -1, 0), -1);
    EXPECT_EQ(q_gui_tree_add_node(nullptr, "x", -1, 0), -1);
    q_gui_tree_expand_node(tree, root);
    EXPECT_EQ(tree->row_count, 2048);
    q_gui_tree_clear(tree);
    EXPECT_EQ(tree->node_count, 0);
    EXPECT_EQ(q_gui_listbox_get_count(ctx, tree->listbox), 0);
    // Clearing also restarts the numbering, so indices kept from before it no longer refer to
    // their old nodes.
    EXPECT_EQ(q_gui_tree_add_node(tree, "again", -1, 0), 0);
}

TEST_F(GuiTree, TheListWidthFollowsEveryChangeOfTheRowsAtOnce)
{
    const float pad = ctx->style.item_text_padding;
    /* the widest row shown, measured afresh in the built-in font */
    auto widest = [&] {
        float most = 0;
        for (const std::string &row : rows()) most = std::max(most, (float)al_get_text_width(font, row.c_str()));
        return most > 0 ? most + 2 * pad : 0;
    };
    // The steps capture these by reference and must run in the listed order, since later ones use
    // the indices set by earlier ones.
    int root = -1, child = -1;
    struct Step {
        const char *what;
        std::function<void()> change;
        // Counts indent and marker too: "a much longer child" has 19 characters and sits at depth
        // 1, so its row is 2 + 2 + 19 = 23 wide.
        float chars; /* characters of the widest row */
    };
    const Step steps[] = {
        {"a root", [&] { root = q_gui_tree_add_node(tree, "root", -1, 0); }, 6},
        {"a child, closed", [&] { child = q_gui_tree_add_node(tree, "a much longer child", root, 0); }, 6},
        {"expanded", [&] { q_gui_tree_expand_node(tree, root); }, 23},
        {"collapsed", [&] { q_gui_tree_toggle_node(tree, root); }, 6},
        {"expanded again", [&] { q_gui_tree_toggle_node(tree, root); }, 23},
        {"the child renamed shorter", [&] { q_gui_tree_set_text(tree, child, "kid"); }, 7},
        {"the root renamed longer", [&] { q_gui_tree_set_text(tree, root, "the root of it all"); }, 20},
        {"the root removed", [&] { q_gui_tree_remove_node(tree, root); }, 0},
        {"a node again", [&] { root = q_gui_tree_add_node(tree, "after", -1, 0); }, 7},
        {"cleared", [&] { q_gui_tree_clear(tree); }, 0},
    };
    for (const Step &step : steps) {
        step.change();
        // The built-in font is 8 pixels per character. With the default padding of 6, 23
        // characters need 184 + 12 = 196; with no rows the width is 0, without padding.
        const float want = step.chars > 0 ? 8 * step.chars + 2 * pad : 0;
        ASSERT_FLOAT_EQ(widest(), want) << step.what; /* the rows are what the step says */
        // No draw or event comes between the change and this read, so the list box must already
        // have the new width.
        EXPECT_FLOAT_EQ(q_gui_listbox_content_width(ctx, tree->listbox), want) << step.what;
    }
}

TEST_F(GuiTree, ClickingRowsExpandsCollapsesAndFillsLazyNodes)
{
    int a = q_gui_tree_add_node(tree, "a", -1, 0);
    q_gui_tree_add_node(tree, "a1", a, 0);
    int empty = q_gui_tree_add_node(tree, "empty", -1, 0);
    // fill_children is still 0 here, so opening this node will find nothing.
    q_gui_tree_set_lazy(tree, empty, 1);
    int lazy = q_gui_tree_add_node(tree, "lazy", -1, 0);
    q_gui_tree_set_lazy(tree, lazy, 1);
    EXPECT_EQ(rows(), (Rows{"> a", "> empty", "> lazy"}));

    click_row(0);
    EXPECT_EQ(rows(), (Rows{"v a", "    a1", "> empty", "> lazy"}));
    EXPECT_EQ(q_gui_tree_get_selected(tree), a);
    click_row(0);
    EXPECT_EQ(rows(), (Rows{"> a", "> empty", "> lazy"})) << "the same row twice: open, then closed";

    /* a lazy node whose fill adds nothing becomes a leaf, and select is still called */
    click_row(1);
    EXPECT_EQ(fills, std::vector<int>{empty});
    EXPECT_EQ(rows(), (Rows{"> a", "  empty", "> lazy"}));
    // The lazy mark goes even when the fill added nothing, so the next click does not ask again.
    EXPECT_EQ(tree->nodes[empty].lazy, 0);
    click_row(1);
    EXPECT_EQ(rows(), (Rows{"> a", "  empty", "> lazy"})) << "a leaf does not open";

    /* a lazy node that gets children opens; its fill runs once */
    fill_children = 2;
    // The new children show the closed marker at once because fill_node makes them lazy.
    click_row(2);
    EXPECT_EQ(rows(), (Rows{"> a", "  empty", "v lazy", "  > lazy.0", "  > lazy.1"}));
    click_row(2);
    click_row(2);
    // The last click opened the node again from the children it already had, without another fill.
    EXPECT_EQ(fills, (std::vector<int>{empty, lazy}));
    EXPECT_EQ(rows().size(), 5u);
    // Seven clicks make seven entries: select is called for a click that collapses a row and for a
    // second click on the same one.
    EXPECT_EQ(selects, (std::vector<int>{a, a, empty, empty, lazy, lazy, lazy}));
    /* toggling from the program calls no select */
    q_gui_tree_toggle_node(tree, a);
    EXPECT_EQ(rows()[0], "v a");
    EXPECT_EQ(selects.size(), 7u);
}

TEST_F(GuiTree, RemovingANodeTakesItsSubtreeAndTheSelectionStaysOnItsNode)
{
    int r = q_gui_tree_add_node(tree, "r", -1, 0);
    int gone = q_gui_tree_add_node(tree, "gone", r, 0);
    int g1 = q_gui_tree_add_node(tree, "g1", gone, 0);
    q_gui_tree_add_node(tree, "g2", g1, 0);
    int stay = q_gui_tree_add_node(tree, "stay", -1, 7);
    int only = q_gui_tree_add_node(tree, "only", stay, 8);
    // Opens "stay" to show the node but leaves "r" closed, as it is not an ancestor.
    q_gui_tree_select_node(tree, only);
    EXPECT_EQ(rows(), (Rows{"> r", "v stay", "    only"}));
    q_gui_tree_remove_node(tree, gone);
    // Of six nodes, "gone" and the two below it leave.
    EXPECT_EQ(tree->node_count, 3);
    EXPECT_EQ(rows(), (Rows{"  r", "v stay", "    only"})) << "r lost its marker";
    // Removal closes the gaps, so indices held from before are stale: "only" moves from 5 to 2.
    // The values given at creation serve to find the nodes again.
    const int only_now = q_gui_tree_find_value(tree, 8);
    EXPECT_EQ(only_now, 2);
    EXPECT_EQ(q_gui_tree_get_selected(tree), only_now) << "the selection followed its node";
    // Parent indices are renumbered along with the nodes, here from 4 to 1.
    EXPECT_EQ(tree->nodes[only_now].parent, q_gui_tree_find_value(tree, 7));
    q_gui_tree_remove_node(tree, only_now);
    EXPECT_EQ(q_gui_tree_get_selected(tree), -1) << "the selected node went";
    EXPECT_EQ(rows(), (Rows{"  r", "  stay"}));
    q_gui_tree_remove_node(tree, 5); /* out of range */
    EXPECT_EQ(tree->node_count, 2);
}

TEST_F(GuiTree, PathsJoinTheTextsFromTheRootDown)
{
    int a = q_gui_tree_add_node(tree, "Photos", -1, 0);
    int b = q_gui_tree_add_node(tree, "2026", a, 0);
    int c = q_gui_tree_add_node(tree, "May", b, 0);
    char buf[64];
    ASSERT_EQ(q_gui_tree_node_path(tree, c, buf, sizeof buf), 0);
    // The literal is split after \x1f because a hex escape takes in all following hex digits and
    // would swallow "2026". The M of "May" is no hex digit, so that one needs no split.
    EXPECT_STREQ(buf, "Photos\x1f" "2026\x1fMay");
    // 6 + 4 + 3 characters, two separators and the terminator make 16. A buffer of 15 is refused,
    // not filled with a shortened path.
    const size_t need = strlen("Photos") + strlen("2026") + strlen("May") + 3;
    EXPECT_EQ(q_gui_tree_node_path(tree, c, buf, need - 1), -1);
    EXPECT_EQ(q_gui_tree_node_path(tree, c, buf, need), 0);
    // "Photos" needs seven bytes with its terminator.
    EXPECT_EQ(q_gui_tree_node_path(tree, a, buf, 6), -1);
    EXPECT_EQ(q_gui_tree_node_path(tree, 9, buf, sizeof buf), -1);
    EXPECT_EQ(q_gui_tree_find_path(tree, "Photos\x1f" "2026"), b);
    // Each part must match a whole node text; "20" is only the start of "2026".
    EXPECT_EQ(q_gui_tree_find_path(tree, "Photos\x1f" "20"), -1);
}

TEST_F(GuiTree, SavingKeepsTheFirstFiveHundredTwelveOpenPaths)
{
    for (int i = 0; i < 600; i++) {
        int p = q_gui_tree_add_node(tree, ("p" + std::to_string(i)).c_str(), -1, 0);
        q_gui_tree_add_node(tree, "c", p, 0);
        // Sets the flag directly, which is enough because saving looks at the nodes and not at the
        // rows.
        tree->nodes[p].expanded = 1;
    }
    Q_GUI_TREE_STATE st;
    memset(&st, 0, sizeof st);
    ASSERT_EQ(q_gui_tree_save_state(tree, &st), 0);
    // Past the limit the remaining 88 open paths are dropped in node order, and the call still
    // returns 0.
    EXPECT_EQ(st.count, 512);
    EXPECT_STREQ(st.paths[0], "p0");
    EXPECT_STREQ(st.paths[511], "p511");
    EXPECT_EQ(st.selected, nullptr);
    q_gui_tree_state_free(&st);
    EXPECT_EQ(st.count, 0);
    EXPECT_EQ(q_gui_tree_save_state(tree, NULL), -1);
}

TEST_F(GuiTree, RestoringIntoUnloadedLazyNodesFillsAndOpensThemLevelByLevel)
{
    fill_children = 3;
    int root = q_gui_tree_add_node(tree, "disk", -1, 0);
    q_gui_tree_set_lazy(tree, root, 1);
    q_gui_tree_expand_node(tree, root);                                     /* disk.0 .. disk.2 */
    // The order matters: "disk.1" exists only once opening "disk" has filled it, and the same
    // holds one level further down.
    q_gui_tree_expand_node(tree, q_gui_tree_find_path(tree, "disk\x1f" "disk.1"));
    int deep = q_gui_tree_find_path(tree, "disk\x1f" "disk.1\x1f" "disk.1.2");
    q_gui_tree_expand_node(tree, deep);
    q_gui_tree_select_node(tree, q_gui_tree_find_path(tree, "disk\x1f" "disk.1\x1f" "disk.1.2\x1f" "disk.1.2.0"));
    q_gui_listbox_set_hscroll(ctx, tree->listbox, 12);
    const Rows before = rows();
    // The root, its three children, three below "disk.1" and three below "disk.1.2" make ten.
    ASSERT_EQ(before.size(), 10u);
    Q_GUI_TREE_STATE st;
    ASSERT_EQ(q_gui_tree_save_state(tree, &st), 0);
    // Only the open nodes are saved: "disk", "disk.1" and "disk.1.2".
    EXPECT_EQ(st.count, 3);

    /* the nodes are made again from scratch: only the root, lazy */
    q_gui_tree_clear(tree);
    fills.clear();
    root = q_gui_tree_add_node(tree, "disk", -1, 0);
    q_gui_tree_set_lazy(tree, root, 1);
    // Cleared so that the 1 checked below can only come from the restore.
    ctx->dirty = 0;
    // Each saved path can be found only after the level above it has been filled, so restoring has
    // to open the nodes from the root down.
    q_gui_tree_restore_state(tree, &st);
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(fills.size(), 3u) << "one fill per level";
    EXPECT_EQ(path(q_gui_tree_get_selected(tree)), "disk/disk.1/disk.1.2/disk.1.2.0");
    EXPECT_FLOAT_EQ(q_gui_listbox_get_hscroll(ctx, tree->listbox), 12);
    EXPECT_EQ(ctx->dirty, 1);
    q_gui_tree_state_free(&st);
}

TEST_F(GuiTree, DraggingANodeFourPixelsOrMoreDropsItOnAnother)
{
    for (int i = 0; i < 4; i++) q_gui_tree_add_node(tree, ("n" + std::to_string(i)).c_str(), -1, 0);
    q_gui_tree_set_drop_callback(tree, note_drop, NULL);
    // The drag is followed in q_gui_tree_update_drag, so it runs after each mouse event, the
    // release included.
    auto step = [&](int kind, int x, int y) {
        if (kind == 0) press(x, y);
        if (kind == 1) move(x, y);
        if (kind == 2) release(x, y);
        q_gui_tree_update_drag(tree);
    };
    /* 3 pixels: never a drag */
    step(0, 50, 15);
    step(1, 50, 18);
    EXPECT_EQ(tree->dragging, 0);
    step(2, 50, 18);
    EXPECT_TRUE(drops.empty());
    /* onto itself: nothing */
    step(0, 50, 15);
    // Ten pixels is enough to start a drag, but y 25 still lies in row 0, which covers 10 to 30,
    // so the target is the dragged node itself.
    step(1, 50, 25);
    EXPECT_EQ(tree->dragging, 1);
    EXPECT_EQ(tree->drag_node, 0);
    step(2, 50, 25);
    EXPECT_TRUE(drops.empty());
    /* node 0 after node 2 (the lower part of its row), then onto 3, before 1 */
    const int spots[3][2] = {{58, 2}, {70, 1}, {24, 0}};
    for (auto &s : spots) {
        // Each pass can pick up node 0 in the first row again because the drop is only reported;
        // the tree leaves the nodes where they are.
        step(0, 50, 15);
        step(1, 50, 10 + s[0]);
        step(2, 50, 10 + s[0]);
    }
    EXPECT_EQ(drops, (std::vector<std::string>{"0>2@2", "0>3@1", "0>1@0"}));
    /* the marker: an outline around the target row while dragging */
    Q_GUI_WIDGET *lb = wgt(tree->listbox);
    // Green stands out from the rest of the list, so a green pixel must come from the marker.
    lb->theme.border_active = kinds_rgb(0, 255, 0);
    step(0, 50, 15);
    step(1, 50, 10 + 50);
    draw();
    // Comes after draw() so that the marker lies on top of the list box.
    q_gui_tree_draw_drop_marker(tree);
    const float inset = ctx->style.item_selection_inset;
    // Row 2 covers y 50 to 70. With the default inset of 1 the sample is at x 12, on the left edge
    // of the outline.
    EXPECT_TRUE(px_is((int)(10 + inset + 1), 10 + 40 + 5, kinds_rgb(0, 255, 0))) << "left side of row 2's box";
    EXPECT_TRUE(px_is(100, 10 + 40 + 1, kinds_rgb(0, 255, 0))) << "its top";
    EXPECT_FALSE(px_is(100, 10 + 40 + 10, kinds_rgb(0, 255, 0))) << "its middle";
    step(2, 50, 60);
}

TEST_F(GuiTree, SectionsCollapseReorderAndHideWhileMembersKeepTheirOffsets)
{
    // The list starts at (5, 10) and is 300 wide, with headers 20 high and a gap of 4. The 24 in
    // the sums below is one header plus one gap.
    list = q_gui_sectionlist_create(ctx, win_id, 5, 10, 300, 20, 4, note_toggle, NULL);
    ASSERT_NE(list, nullptr);
    /* three sections, each header where the list would put it */
    int s0 = q_gui_sectionlist_add_section(list, "Light", 10, 0);
    // A member's offset is taken from where it stands when added: y 44 less the header's 10 and
    // the 24 gives 10. It must therefore be placed before q_gui_sectionlist_add_widget is called.
    int a = q_gui_add_slider(ctx, win_id, 40, 10 + 24 + 10, 200, 16, 0, 1, 0, 0, NULL, NULL); /* offset 10 */
    int b = q_gui_add_slider(ctx, win_id, 40, 10 + 24 + 30, 200, 20, 0, 1, 0, 0, NULL, NULL); /* offset 30 */
    ASSERT_EQ(q_gui_sectionlist_add_widget(list, s0, a), 0);
    ASSERT_EQ(q_gui_sectionlist_add_widget(list, s0, b), 0);
    // The height reaches to the lowest member edge: offset 30 plus height 20.
    EXPECT_FLOAT_EQ(list->sections[s0].content_h, 50);
    // 88 is 10 + 24 + 50 + 4, the end of the first section plus a gap.
    int s1 = q_gui_sectionlist_add_section(list, "Colour", 88, 0);
    int c = q_gui_add_slider(ctx, win_id, 40, 88 + 24, 200, 16, 0, 1, 0, 0, NULL, NULL);
    q_gui_sectionlist_add_widget(list, s1, c);
    // 88 + 24 + 16 + 4 gives 132. The last argument starts this section collapsed.
    int s2 = q_gui_sectionlist_add_section(list, "Detail", 132, 1);
    int d = q_gui_add_slider(ctx, win_id, 40, 132 + 24 + 5, 200, 16, 0, 1, 0, 0, NULL, NULL);
    q_gui_sectionlist_add_widget(list, s2, d);
    q_gui_sectionlist_relayout(list);
    EXPECT_STREQ(q_gui_button_get_label(ctx, list->sections[s0].header), "- Light");
    EXPECT_STREQ(q_gui_button_get_label(ctx, list->sections[s2].header), "+ Detail");
    EXPECT_FLOAT_EQ(wgt(list->sections[s1].header)->y, 10 + 24 + 50 + 4);
    EXPECT_FLOAT_EQ(wgt(c)->y, 88 + 24);
    EXPECT_EQ(wgt(d)->visible, 0) << "a collapsed section hides its members";
    // A collapsed section adds just its header and one gap.
    EXPECT_FLOAT_EQ(q_gui_sectionlist_bottom(list), 132 + 24);

    /* a click on the first header collapses it: later sections move up by content_h + gap */
    Q_GUI_WIDGET *h0 = wgt(list->sections[s0].header);
    Q_GUI_BUTTON_DATA *bd = (Q_GUI_BUTTON_DATA *)h0->data;
    ctx->dirty = 0;
    // Calls the header's own callback with its stored user pointer, as the button would on a
    // click.
    bd->on_click(h0->id, bd->user);
    EXPECT_EQ(toggles, std::vector<std::string>{"0 collapsed"});
    EXPECT_STREQ(q_gui_button_get_label(ctx, h0->id), "+ Light");
    EXPECT_EQ(wgt(a)->visible, 0);
    // The 54 is the content height of 50 and its gap of 4, so the header rises to 34.
    EXPECT_FLOAT_EQ(wgt(list->sections[s1].header)->y, 88 - 54);
    EXPECT_FLOAT_EQ(wgt(c)->y, 88 + 24 - 54) << "the member kept its offset";
    EXPECT_FLOAT_EQ(wgt(c)->x, 40) << "and its x";
    EXPECT_EQ(ctx->dirty, 0) << "the list asks for no redraw";
    q_gui_sectionlist_set_collapsed(list, s0, 0);
    EXPECT_EQ(toggles.size(), 1u) << "no callback from the program's call";

    /* order {2, 2, 7, 0} gives 2, 0, 1; the first shown header is indented */
    const int order[4] = {2, 2, 7, 0};
    q_gui_sectionlist_set_first_indent(list, 30);
    // The second 2 and the unknown 7 are skipped, and section 1, which the order leaves out, goes
    // to the end.
    q_gui_sectionlist_set_order(list, order, 4);
    EXPECT_EQ(q_gui_sectionlist_get_order(list, 0), 2);
    EXPECT_EQ(q_gui_sectionlist_get_order(list, 1), 0);
    EXPECT_EQ(q_gui_sectionlist_get_order(list, 2), 1);
    EXPECT_EQ(q_gui_sectionlist_get_order(list, 3), -1);
    Q_GUI_WIDGET *h2 = wgt(list->sections[s2].header);
    EXPECT_FLOAT_EQ(h2->y, 10);
    // The indent moves the header right and takes the same 30 off its width, so its right edge
    // stays in place.
    EXPECT_FLOAT_EQ(h2->x, 35);
    EXPECT_FLOAT_EQ(h2->w, 270);
    /* a hidden section takes no space; the next shown one takes the indent */
    q_gui_sectionlist_set_hidden(list, s2, 1);
    EXPECT_EQ(h2->visible, 0);
    EXPECT_FLOAT_EQ(h0->y, 10);
    EXPECT_FLOAT_EQ(h0->x, 35);
    EXPECT_EQ(q_gui_sectionlist_is_hidden(list, s2), 1);
    /* hiding the tallest member shrinks the section at the next layout */
    q_gui_sectionlist_set_member_hidden(list, s0, b, 1);
    EXPECT_EQ(wgt(b)->visible, 0) << "at once";
    q_gui_sectionlist_relayout(list);
    // Only the first slider still counts: offset 10 plus height 16.
    EXPECT_FLOAT_EQ(list->sections[s0].content_h, 26);
    EXPECT_FLOAT_EQ(wgt(list->sections[s1].header)->y, 10 + 24 + 26 + 4);
    /* the bottom is where the last shown section's content ends, plus its gap */
    EXPECT_FLOAT_EQ(q_gui_sectionlist_bottom(list), wgt(c)->y + wgt(c)->h + 4);
    EXPECT_EQ(q_gui_sectionlist_count(list), 3);
}

TEST_F(GuiTree, ASectionListRefusesASeventeenthSectionAndAHundredTwentyNinthMember)
{
    list = q_gui_sectionlist_create(ctx, win_id, 0, 0, 100, 20, 2, NULL, NULL);
    for (int i = 0; i < 16; i++) ASSERT_EQ(q_gui_sectionlist_add_section(list, "S", 0, 0), i);
    EXPECT_EQ(q_gui_sectionlist_add_section(list, "S", 0, 0), -1);
    const int w = q_gui_add_label(ctx, win_id, "x", 0, 30, 10, 10, 0);
    // The same widget may be added again and again, and each time uses up a place, so one label is
    // enough to fill the section.
    for (int i = 0; i < 128; i++) ASSERT_EQ(q_gui_sectionlist_add_widget(list, 3, w), 0);
    // Made only now, so that it holds the messages of the refused calls and not those of the
    // setup.
    LogCapture log;
    EXPECT_EQ(q_gui_sectionlist_add_widget(list, 3, w), -1);
    std::string line = log_line(log, "section S is full (128 members), widget " + std::to_string(w) + " not added");
    // Searching backwards from position 0 can only match at the start, so this tests that the line
    // begins with "ERR:".
    EXPECT_EQ(line.rfind("ERR:", 0), 0u) << log.text();
    // Section 4 still has room, so the refusal is due to the widget id.
    EXPECT_EQ(q_gui_sectionlist_add_widget(list, 4, 99999), -1) << "no such widget";
    // The sections are numbered 0 to 15, so 16 is the first index out of range.
    EXPECT_EQ(q_gui_sectionlist_add_widget(list, 16, w), -1);
    EXPECT_EQ(q_gui_sectionlist_create(nullptr, win_id, 0, 0, 1, 1, 1, NULL, NULL), nullptr);
}
