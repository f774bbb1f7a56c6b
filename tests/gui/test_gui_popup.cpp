/* Pop-up menus: which entries a level shows, its measures, keeping it on the
 * display, submenus opening beside their level (or to the left at the
 * display's edge), hovering and pressing through routed mouse events, the
 * order of closing and picking, the windows made once and reused, what a
 * level draws, and a freed menu that leaves nothing callable behind. */
#include <string>
#include <vector>

#include "gui_kinds_test.h"
#include "q_gui_popup.h"

namespace {

// One record per pick, taken while the callback runs, so a test can check afterwards what was
// still open at that moment. sub_open is -1 when no submenu window is being watched.
struct Pick {
    int id;
    int root_open;
    int sub_open;
};
std::vector<Pick> picks;
// Set only after the submenu has opened once, because its window has no id before that.
int watch_window = -1; /* a submenu window whose state a pick records */
bool reopen_on_pick = false;

// The user pointer must be the GUI context, as make() passes it. The open states are read before
// any reopening: the other way round, root_open would record 1 for a menu that had closed
// properly.
void record_pick(Q_GUI_POPUP *p, int id, void *user)
{
    Q_GUI_CTX *ctx = (Q_GUI_CTX *)user;
    picks.push_back({id, q_gui_popup_is_open(p), watch_window >= 0 ? q_gui_window_is_open(ctx, watch_window) : -1});
    if (reopen_on_pick) q_gui_popup_open(p, 5, 5);
}

class GuiPopup : public GuiKindsTest {
protected:
    void SetUp() override
    {
        GuiKindsTest::SetUp();
        // These live at namespace scope, so without the reset a pick or a watched window id from
        // one test would carry over into the next.
        picks.clear();
        watch_window = -1;
        reopen_on_pick = false;
        display(400, 300);
    }
    void TearDown() override
    {
        // Freed before the base teardown, because the menu's windows live in the context. A test
        // that freed the menu itself has left the pointer null and skips this.
        if (menu) q_gui_popup_free(&menu);
        GuiKindsTest::TearDown();
    }
    // Replaces the pointer without freeing the old menu, so a test that calls it twice must free
    // the first one in between. The null check is an EXPECT because a fatal ASSERT cannot be used
    // in a function that returns a value.
    Q_GUI_POPUP *make(float scale = 1)
    {
        menu = q_gui_popup_new(ctx, scale, record_pick, ctx);
        EXPECT_NE(menu, nullptr);
        return menu;
    }
    Q_GUI_WINDOW *level(int index) { return win(q_gui_popup_window(menu, index)); }
    /* The kinds of the laid-out children of a level, as letters. */
    std::string shown(int index)
    {
        std::string out;
        // children and count hold what the last opening laid out, not everything that was added,
        // so this is meaningful only after a successful open. Labels are joined whole, with "-"
        // for a separator: A, separator, B gives "A-B".
        const Q_GUI_POPUP_ENTRY *L = &menu->entries[index];
        for (int c = 0; c < L->count; c++) {
            const Q_GUI_POPUP_ENTRY *e = &menu->entries[L->children[c]];
            out += e->kind == Q_GUI_POPUP_SEPARATOR ? "-" : e->label ? e->label : "?";
        }
        return out;
    }
    size_t window_count() { return (size_t)ctx->windows->item_count; }

    Q_GUI_POPUP *menu = nullptr;
};

} // namespace

TEST_F(GuiPopup, ALevelShowsItsVisibleEntriesWithSeparatorsOnlyBetweenThem)
{
    make();
    EXPECT_EQ(q_gui_popup_open(menu, 10, 10), -1) << "an empty menu";
    int a = q_gui_popup_add_item(menu, 0, "A", 1, NULL);
    q_gui_popup_set_visible(menu, a, 0);
    // A submenu counts as shown only if something inside it can be picked. This one holds a
    // separator and a hidden item, so it must vanish along with the hidden "A", leaving the root
    // with nothing.
    int empty = q_gui_popup_add_submenu(menu, 0, "Empty", NULL);
    q_gui_popup_add_separator(menu, empty);
    int hidden_inner = q_gui_popup_add_item(menu, empty, "Inner", 2, NULL);
    q_gui_popup_set_visible(menu, hidden_inner, 0);
    EXPECT_EQ(q_gui_popup_open(menu, 10, 10), -1) << "only hidden items and a submenu of nothing";
    EXPECT_EQ(q_gui_popup_window(menu, 0), -1) << "no window is made for a menu that cannot open";
    EXPECT_EQ(q_gui_popup_is_open(menu), 0);

    // With "A" back, the root holds A, the empty submenu, two separators, B and a last separator.
    // Only three of these six are laid out.
    q_gui_popup_set_visible(menu, a, 1);
    q_gui_popup_add_separator(menu, 0);
    q_gui_popup_add_separator(menu, 0);
    q_gui_popup_add_item(menu, 0, "B", 3, NULL);
    q_gui_popup_add_separator(menu, 0);
    ASSERT_EQ(q_gui_popup_open(menu, 10, 10), 0);
    EXPECT_EQ(shown(0), "A-B") << "the empty submenu is left out, a doubled separator is one, a last one none";

    /* a separator before the first shown entry shows as none */
    Q_GUI_POPUP *second = q_gui_popup_new(ctx, 1, record_pick, ctx);
    q_gui_popup_add_separator(second, 0);
    // The leaf sits two submenus down, so the test for an empty submenu has to descend through
    // every level and not look at direct children alone.
    int nested = q_gui_popup_add_submenu(second, 0, "Deep", NULL);
    int inner = q_gui_popup_add_submenu(second, nested, "Deeper", NULL);
    q_gui_popup_add_item(second, inner, "Leaf", 4, NULL);
    ASSERT_EQ(q_gui_popup_open(second, 50, 50), 0);
    const Q_GUI_POPUP_ENTRY *root = &second->entries[0];
    ASSERT_EQ(root->count, 1);
    EXPECT_EQ(root->children[0], nested) << "a submenu with an item two levels down shows";
    q_gui_popup_free(&second);
    EXPECT_EQ(second, nullptr);

    /* bad parents and the root's own flags */
    EXPECT_EQ(q_gui_popup_add_item(menu, a, "x", 9, NULL), -1) << "an item is no parent";
    EXPECT_EQ(q_gui_popup_add_item(menu, 99, "x", 9, NULL), -1);
    EXPECT_EQ(q_gui_popup_add_separator(nullptr, 0), -1);
    // Entry 0 is the root level itself, not a row.
    q_gui_popup_set_visible(menu, 0, 0);
    EXPECT_EQ(menu->entries[0].visible, 1) << "entry 0 is not touched";
    q_gui_popup_set_checked(menu, empty, 1);
    EXPECT_EQ(menu->entries[empty].checkable, 0) << "only items take a tick";
}

TEST_F(GuiPopup, MeasuresFollowTheLineHeightAndTheScale)
{
    ALLEGRO_FONT *f = dejavu(12);
    ASSERT_NE(f, nullptr);
    q_gui_set_default_font(ctx, f);
    const int lh = al_get_font_line_height(f);
    // The literal numbers below rest on this height, so the test stops here if the font measures
    // differently.
    ASSERT_EQ(lh, 14) << "DejaVu Sans at 12 pixels";
    make();
    q_gui_popup_set_title(menu, "Rate");
    q_gui_popup_add_item(menu, 0, "One", 1, NULL);
    q_gui_popup_add_item(menu, 0, "Two", 2, NULL);
    ASSERT_EQ(q_gui_popup_open(menu, 10, 20), 0);
    Q_GUI_WINDOW *w = level(0);
    ASSERT_NE(w, nullptr);
    // The title row is 14 + 8 = 22 high, the line under it takes 7, each item 22, and 4 remain as
    // the bottom margin.
    EXPECT_FLOAT_EQ(w->h, 77.0f) << "22 + 7 + 2 x 22 + 4";
    // The least width of a level at scale 1, as the short labels need less.
    EXPECT_FLOAT_EQ(w->w, 120.0f);
    EXPECT_FLOAT_EQ(w->x, 10.0f);
    EXPECT_FLOAT_EQ(w->y, 20.0f);
    EXPECT_EQ(w->flags, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_NO_MOVE);
    EXPECT_EQ(w->z_order, Q_GUI_ZORDER_POPUP);
    // Row tops count from the window's top: 22 + 7 = 29 for the first item, then 29 + 22 = 51.
    EXPECT_FLOAT_EQ(menu->entries[0].child_y[0], 29.0f);
    EXPECT_FLOAT_EQ(menu->entries[0].child_y[1], 51.0f);
    // make() below overwrites the pointer, so the first menu has to go now.
    q_gui_popup_free(&menu);

    /* scale 2 with the built-in font (8 high): rows 24, a check and an arrow
     * column widen a long label's level */
    q_gui_set_default_font(ctx, font);
    // The scale stretches the padding but not the font: a row is 8 x 2 + 8 = 24, not 32.
    make(2);
    const std::string label(30, 'x'); /* 240 pixels */
    int item = q_gui_popup_add_item(menu, 0, label.c_str(), 1, NULL);
    // Ticking one item gives the whole level a check column, 14 x 2 = 28 wide.
    q_gui_popup_set_checked(menu, item, 1);
    int sub = q_gui_popup_add_submenu(menu, 0, "More", NULL);
    q_gui_popup_add_item(menu, sub, "Inner", 2, NULL);
    q_gui_popup_add_separator(menu, 0);
    q_gui_popup_add_item(menu, 0, "Last", 3, NULL);
    ASSERT_EQ(q_gui_popup_open(menu, 0, 0), 0);
    w = level(0);
    EXPECT_FLOAT_EQ(w->w, 40 + 240 + 28 + 32) << "20 s + text + 14 s + 16 s";
    // Three rows of 24, a separator of 7 x 2 and a bottom margin of 4 x 2 make 94.
    EXPECT_FLOAT_EQ(w->h, 24 * 3 + 14 + 8);
    EXPECT_FLOAT_EQ(menu->entries[0].check_w, 28.0f);
}

TEST_F(GuiPopup, ALevelIsKeptOnTheDisplayAndASubmenuOpensLeftAtItsEdge)
{
    // Wider than the fixture's 400, since two levels of 240 side by side would not fit there and
    // the opening to the right could not be tested.
    display(600, 300);
    make(2);
    q_gui_popup_add_item(menu, 0, "Copy", 1, NULL);
    int sub = q_gui_popup_add_submenu(menu, 0, "Send to", NULL);
    q_gui_popup_add_item(menu, sub, "Printer", 2, NULL);
    // The root is 240 by 56, so it lands at (360, 244) instead of the asked (595, 295).
    ASSERT_EQ(q_gui_popup_open(menu, 595, 295), 0);
    Q_GUI_WINDOW *root = level(0);
    const float H = 16 + 8; /* 8 s + the built-in font's 8 */
    EXPECT_FLOAT_EQ(root->w, 240);
    EXPECT_FLOAT_EQ(root->h, 2 * H + 8);
    EXPECT_FLOAT_EQ(root->x, 600 - 240) << "moved left to fit";
    EXPECT_FLOAT_EQ(root->y, 300 - root->h) << "and up";

    /* the pointer comes onto the submenu's row */
    move(200, 200);
    move((int)root->x + 20, (int)(root->y + H + 5));
    ASSERT_NE(level(sub), nullptr);
    Q_GUI_WINDOW *side = level(sub);
    EXPECT_EQ(q_gui_window_is_open(ctx, side->id), 1);
    // 360 - 240 + 4 = 124. On the right the level would start at 596 and run off the 600 wide
    // display.
    EXPECT_FLOAT_EQ(side->x, root->x - side->w + 4) << "to the left, overlapping by 2 s";
    EXPECT_FLOAT_EQ(side->y, root->y + H) << "at its row's top";
    // This point lies left of the root, so it counts only because the open submenu's area belongs
    // to the menu too.
    EXPECT_EQ(q_gui_popup_contains(menu, side->x + 1, side->y + 1), 1);
    EXPECT_EQ(q_gui_popup_contains(menu, 5, 5), 0);

    /* away from the edge it opens on the right, its top at its row's */
    ASSERT_EQ(q_gui_popup_open(menu, 10, 10), 0);
    EXPECT_EQ(q_gui_window_is_open(ctx, side->id), 0) << "reopening closed the submenu";
    move((int)root->x + 20, (int)(root->y + H + 5));
    EXPECT_FLOAT_EQ(side->x, 10 + 240 - 4);
    EXPECT_FLOAT_EQ(side->y, 10 + H);
    /* back on the first row: a plain item closes the open submenu */
    move((int)root->x + 20, (int)root->y + 5);
    EXPECT_EQ(q_gui_window_is_open(ctx, side->id), 0);
    // hovered is a position among the laid-out rows, not an entry index: 0 is "Copy", the first
    // row.
    EXPECT_EQ(menu->entries[0].hovered, 0);
}

TEST_F(GuiPopup, DisabledEntriesNeitherOpenNorPickButADisabledItemStillClosesASibling)
{
    make();
    int open_sub = q_gui_popup_add_submenu(menu, 0, "Open", NULL);
    q_gui_popup_add_item(menu, open_sub, "In", 1, NULL);
    int off_sub = q_gui_popup_add_submenu(menu, 0, "Off", NULL);
    q_gui_popup_add_item(menu, off_sub, "In too", 2, NULL);
    q_gui_popup_set_enabled(menu, off_sub, 0);
    int off_item = q_gui_popup_add_item(menu, 0, "Grey", 3, "Nothing to undo");
    q_gui_popup_set_enabled(menu, off_item, 0);
    ASSERT_EQ(q_gui_popup_open(menu, 0, 0), 0);
    // Rows of 16 from y 0: "Open" on 0..16, "Off" on 16..32, "Grey" on 32..48, then the margin up
    // to 52.
    const int H = 16;

    move(100, 250);
    move(10, 2 * H - 8); /* row 1: the disabled submenu */
    EXPECT_EQ(q_gui_popup_window(menu, off_sub), -1) << "never opened, so never made";
    press(10, 2 * H - 8);
    release(10, 2 * H - 8);
    EXPECT_EQ(q_gui_popup_window(menu, off_sub), -1);
    // Opening it by call is refused as well, with 0.
    EXPECT_EQ(q_gui_popup_open_submenu(menu, off_sub), 0);

    move(10, H - 8); /* row 0 opens its submenu */
    int open_win = q_gui_popup_window(menu, open_sub);
    ASSERT_GE(open_win, 0);
    EXPECT_EQ(q_gui_window_is_open(ctx, open_win), 1);
    move(10, 3 * H - 8); /* the disabled item */
    EXPECT_EQ(q_gui_window_is_open(ctx, open_win), 0) << "a disabled item still closes the sibling";
    // One widget covers the whole level, so the tooltip is swapped on it as the hovered row
    // changes.
    EXPECT_STREQ(wgt(menu->entries[0].widget)->tooltip, "Nothing to undo") << "its tooltip shows";
    press(10, 3 * H - 8);
    release(10, 3 * H - 8);
    EXPECT_TRUE(picks.empty());
    EXPECT_EQ(q_gui_popup_is_open(menu), 1) << "a press on a disabled item is taken and does nothing";
    move(10, 50); /* the level's bottom margin */
    EXPECT_EQ(wgt(menu->entries[0].widget)->tooltip, nullptr) << "off the rows the tooltip goes";
}

TEST_F(GuiPopup, PickingAnItemClosesEveryLevelBeforeThePickCallbackRuns)
{
    make();
    q_gui_popup_add_item(menu, 0, "Top", 7, NULL);
    int sub = q_gui_popup_add_submenu(menu, 0, "Label", NULL);
    int sep_before = q_gui_popup_add_item(menu, sub, "Red", 11, NULL);
    q_gui_popup_add_separator(menu, sub);
    q_gui_popup_add_item(menu, sub, "Green", 12, NULL);
    (void)sep_before;
    ASSERT_EQ(q_gui_popup_open(menu, 20, 20), 0);
    const int H = 16;
    // From outside onto "Label", whose row spans y 36 to 52, which opens the submenu that the pick
    // must later close.
    move(100, 250);
    move(30, 20 + H + 4);
    watch_window = q_gui_popup_window(menu, sub);
    ASSERT_EQ(q_gui_window_is_open(ctx, watch_window), 1);
    Q_GUI_WINDOW *side = win(watch_window);
    /* a press on the separator is taken and does nothing */
    EXPECT_EQ(press((int)side->x + 10, (int)side->y + H + 3), 1);
    release((int)side->x + 10, (int)side->y + H + 3);
    EXPECT_TRUE(picks.empty());
    /* Green: below Red (16) and the separator (7) */
    press((int)side->x + 10, (int)side->y + H + 7 + 4);
    release((int)side->x + 10, (int)side->y + H + 7 + 4);
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].id, 12);
    // Both levels were already closed when the callback ran. Closing them after it would also shut
    // a menu that the callback had just reopened.
    EXPECT_EQ(picks[0].root_open, 0);
    EXPECT_EQ(picks[0].sub_open, 0);

    /* the callback may open the menu again; so does open_submenu's pick */
    reopen_on_pick = true;
    ASSERT_EQ(q_gui_popup_open(menu, 20, 20), 0);
    // Entry 0 is the root and "Top" was added first, so 1 is "Top". Called on a plain item,
    // open_submenu picks it.
    EXPECT_EQ(q_gui_popup_open_submenu(menu, 1), 1);
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[1].id, 7);
    EXPECT_EQ(q_gui_popup_is_open(menu), 1);
    // At 5, where the callback opened it, and not at the earlier 20: the reopening outlived the
    // pick.
    EXPECT_FLOAT_EQ(level(0)->x, 5);
}

TEST_F(GuiPopup, ReopeningAThousandTimesAddsWindowsOnlyAtTheFirstOpening)
{
    make();
    q_gui_popup_add_item(menu, 0, "A", 1, NULL);
    int sub = q_gui_popup_add_submenu(menu, 0, "B", NULL);
    q_gui_popup_add_item(menu, sub, "C", 2, NULL);
    const size_t before = window_count();
    ASSERT_EQ(q_gui_popup_open(menu, 10, 10), 0);
    ASSERT_EQ(q_gui_popup_open_submenu(menu, sub), 1);
    const size_t after_first = window_count();
    // One window for the root and one for the submenu, each made when its level first opens.
    EXPECT_EQ(after_first, before + 2);
    // Widget ids are watched too, because widgets made anew inside reused windows would not change
    // the window count.
    const int next_widget = ctx->next_widget_id;
    for (int i = 0; i < 999; i++) {
        q_gui_popup_close(menu);
        // The changing x makes each opening lay out again, with the submenu fitting on the right
        // for small x and running out of room for large x.
        ASSERT_EQ(q_gui_popup_open(menu, (float)(i % 300), 10), 0);
        ASSERT_EQ(q_gui_popup_open_submenu(menu, sub), 1);
    }
    EXPECT_EQ(window_count(), after_first);
    EXPECT_EQ(ctx->next_widget_id, next_widget);
}

TEST_F(GuiPopup, ALevelDrawsItsRowsHighlightTickDimTextAndArrow)
{
    Q_GUI_THEME t = kinds_theme();
    // A colour of its own for the border, so that the title line cannot be mistaken for a row or
    // its text.
    t.border_normal = kinds_rgb(0, 0, 200);
    q_gui_set_theme(ctx, t);
    make();
    q_gui_popup_set_title(menu, "T");
    int checked = q_gui_popup_add_item(menu, 0, "Flag", 1, NULL);
    q_gui_popup_set_checked(menu, checked, 1);
    int off = q_gui_popup_add_item(menu, 0, "MMMM", 2, NULL);
    q_gui_popup_set_enabled(menu, off, 0);
    int sub = q_gui_popup_add_submenu(menu, 0, "More", NULL);
    q_gui_popup_add_item(menu, sub, "x", 3, NULL);
    ASSERT_EQ(q_gui_popup_open(menu, 100, 50), 0);
    move(300, 290);
    move(100 + 60, 50 + 16 + 7 + 4); /* the checked row */
    draw();
    // dim lies halfway between the yellow text and the red background: (255 + 200) / 2 is 227 and
    // 255 / 2 is 127, both rounded down.
    const ALLEGRO_COLOR red = kinds_rgb(200, 0, 0), green = kinds_rgb(0, 200, 0), cyan = kinds_rgb(0, 255, 255),
                        yellow = kinds_rgb(255, 255, 0), dim = kinds_rgb(227, 127, 0);
    const int top = 50 + 16 + 7; /* first row */
    // x 200 is right of the labels and one pixel below the row's top, so only the background is
    // sampled.
    EXPECT_TRUE(px_is(100 + 100, top + 1, green)) << "hovered row";
    EXPECT_TRUE(px_is(100 + 100, top + 16 + 1, red)) << "the next one is not";
    /* the tick's first stroke, check column 14 wide: centre x 100 + 12, y top + 8 */
    EXPECT_TRUE(px_is(100 + 12 - 2, top + 8 + 1, cyan, 60)) << "tick in the highlight text colour";
    /* the title line at y + H + 3.5 */
    EXPECT_TRUE(px_is(100 + 50, 50 + 16 + 3, kinds_rgb(0, 0, 200)));
    /* dim text: its glyphs mix text and background; "M" at x 100 + 24 from top + 16 + 4 */
    int dim_pixels = 0, bright = 0;
    for (int y = top + 16 + 4; y < top + 16 + 12; y++)
        for (int x = 124; x < 124 + 32; x++) {
            dim_pixels += px_is(x, y, dim, 2);
            bright += px_is(x, y, yellow, 2);
        }
    // Enough dimmed pixels show that the text was drawn, and no full yellow ones show that it was
    // drawn only dimmed.
    EXPECT_GT(dim_pixels, 20);
    EXPECT_EQ(bright, 0);
    /* the arrow of the submenu row, pointing right at x + w - 14 */
    const int cy = top + 32 + 8;
    EXPECT_TRUE(px_is(100 + 120 - 14 - 2, cy, yellow, 60));
    // Up and to the left of the arrow's point the background must show, so a filled block would
    // not pass for an arrow.
    EXPECT_TRUE(px_is(100 + 120 - 14 - 6, cy - 6, red));
}

TEST_F(GuiPopup, AFreedMenuLeavesItsWindowsClosedAndItsWidgetsDeaf)
{
    make();
    q_gui_popup_add_item(menu, 0, "A", 1, NULL);
    ASSERT_EQ(q_gui_popup_open(menu, 10, 10), 0);
    // Both ids are read now, as the free sets menu to null while the window and widget stay in the
    // context.
    const int w = q_gui_popup_window(menu, 0), widget = menu->entries[0].widget;
    q_gui_popup_free(&menu);
    EXPECT_EQ(menu, nullptr);
    EXPECT_EQ(q_gui_window_is_open(ctx, w), 0);
    EXPECT_EQ(q_gui_widget_is_visible(ctx, widget), 0);
    const Q_GUI_CUSTOM_DATA *cd = (const Q_GUI_CUSTOM_DATA *)wgt(widget)->data;
    // The widget's data outlives the menu, so its callbacks have to be cleared or a later event or
    // draw would call into freed memory.
    EXPECT_EQ(cd->on_mouse, nullptr);
    EXPECT_EQ(cd->on_draw, nullptr);
    /* even opened by hand, nothing reaches the freed menu */
    q_gui_open_window(ctx, w);
    q_gui_widget_set_visible(ctx, widget, 1);
    move(200, 200);
    // (15, 15) is inside the row of "A", where a press and release would have picked it while the
    // menu lived.
    move(15, 15);
    press(15, 15);
    release(15, 15);
    draw();
    EXPECT_TRUE(picks.empty());
    q_gui_popup_free(&menu); /* twice is nothing */

    // Capturing starts here so that the log holds the two refused creations, each naming the
    // argument that was null.
    LogCapture log;
    EXPECT_EQ(q_gui_popup_new(nullptr, 1, record_pick, NULL), nullptr);
    EXPECT_EQ(q_gui_popup_new(ctx, 1, nullptr, NULL), nullptr);
    EXPECT_TRUE(logged_check(log, "ctx"));
    EXPECT_TRUE(logged_check(log, "on_pick"));
}
