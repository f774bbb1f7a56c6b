/* Tab panels and key/value tables: tabs and the windows they open and
 * close, clicks on tab buttons, the table's rows (slots reused, moved,
 * duplicated, removed by their buttons), the row tools' states, the
 * placeholders and the column layout at the window's size. */
#include <cmath>
#include <string>
#include <vector>

#include "gui_test.h"

namespace {

// Each test builds either a tab panel or a key/value table in the fixture's 600 by 400 window,
// drives it by calls or by activating its buttons, and then reads the widgets back through their
// ids. The two callbacks append a line to the shared list calls, so a test can check which events
// reached the owner and in what order. SetUp empties that list because it outlives the fixture.
// TearDown frees the panel and the table before the base class finishes, since both were built on
// ctx.
std::vector<std::string> calls;
// Only whether user is null is recorded, which is enough to show that the pointer given at
// creation came through.
void on_tab(int tab, void *user)
{
    calls.push_back("tab " + std::to_string(tab) + (user ? " user" : ""));
}
void on_remove(int row, void *)
{
    calls.push_back("removed " + std::to_string(row));
}

class GuiTab : public GuiTest {
protected:
    void SetUp() override
    {
        // The base SetUp has to come first, because the lines below already use ctx.
        GuiTest::SetUp();
        calls.clear();
        q_gui_set_display_size(ctx, 1280, 800);
        // The window size is the basis of the column arithmetic in the tests; changing 600 or 400
        // changes the expected positions.
        win = q_gui_add_window(ctx, "Table", 0, 0, 600, 400);
        q_gui_window_set_flags(ctx, win, Q_GUI_WINDOW_NO_TITLEBAR);
    }
    void TearDown() override
    {
        // No test creates both objects, so one of these two calls gets the address of a null
        // pointer in each run.
        q_gui_tab_free(&panel);
        q_gui_kvtable_free(&table);
        GuiTest::TearDown();
    }
    Q_GUI_WIDGET *w(int id) { return q_gui_get_widget(ctx, id); }
    /* Each used row's key, value, description and "On", in slot order. */
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (int i = 0; i < table->slot_count; i++) {
            const Q_GUI_KVTABLE_ROW &r = table->rows[i];
            // A removed row leaves an unused slot below slot_count, so the loop skips holes
            // instead of stopping at the first one.
            if (!r.used) continue;
            out.push_back(std::string(q_gui_textarea_get_text(ctx, r.key_area)) + "=" +
                          q_gui_textarea_get_text(ctx, r.value_area) + "/" + q_gui_textarea_get_text(ctx, r.desc_area) +
                          (q_gui_checkbox_is_checked(ctx, r.enabled_box) ? " on" : " off"));
        }
        return out;
    }
    int win = -1;
    Q_GUI_TAB_PANEL *panel = nullptr;
    Q_GUI_KVTABLE *table = nullptr;
};

TEST_F(GuiTab, ChoosingATabOpensItsWindowAndClosesTheOthers)
{
    int user = 0;
    // Only the address of user matters; it must be non-null so that on_tab adds " user" to its
    // record.
    panel = q_gui_tab_create(ctx, win, 10, 5, 80, 20, on_tab, &user);
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(q_gui_tab_get_active(panel), -1);
    int pages[3];
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(q_gui_tab_add(panel, ("Tab " + std::to_string(i)).c_str()), i);
        pages[i] = q_gui_add_window(ctx, ("Page " + std::to_string(i)).c_str(), 0, 40, 200, 100);
        q_gui_tab_set_panel(panel, i, pages[i]);
    }
    // The first tab added became active by itself, with no select call, and adding two more did
    // not change that.
    EXPECT_EQ(q_gui_tab_get_active(panel), 0);
    EXPECT_EQ(q_gui_button_is_toggled(ctx, panel->buttons[0]), 1);
    EXPECT_EQ(q_gui_button_is_toggled(ctx, panel->buttons[1]), 0);
    // Buttons stand side by side from the panel's x: the third starts at 10 + 2 * 80 = 170.
    EXPECT_FLOAT_EQ(w(panel->buttons[2])->x, 10 + 2 * 80);
    q_gui_tab_select(panel, 2);
    EXPECT_EQ(q_gui_tab_get_active(panel), 2);
    // The three states are compared as one list, so a failure prints them together.
    EXPECT_EQ(std::vector<int>({q_gui_window_is_open(ctx, pages[0]), q_gui_window_is_open(ctx, pages[1]),
                                q_gui_window_is_open(ctx, pages[2])}),
              (std::vector<int>{0, 0, 1}));
    EXPECT_EQ(std::vector<int>({q_gui_button_is_toggled(ctx, panel->buttons[0]),
                                q_gui_button_is_toggled(ctx, panel->buttons[1]),
                                q_gui_button_is_toggled(ctx, panel->buttons[2])}),
              (std::vector<int>{0, 0, 1}));
    EXPECT_TRUE(calls.empty()); /* choosing by call calls nothing */
    /* a tab without a window only changes the buttons */
    EXPECT_EQ(q_gui_tab_add(panel, "Bare"), 3);
    q_gui_tab_select(panel, 3);
    // Page 2 closes although the newly chosen tab has no window of its own to open.
    EXPECT_EQ(q_gui_window_is_open(ctx, pages[2]), 0);
    q_gui_tab_select(panel, 9); /* out of range: nothing */
    EXPECT_EQ(q_gui_tab_get_active(panel), 3);
    /* pressing tab 1's button (as a click or its key does) chooses it, then tells the owner */
    _button_activate(ctx, w(panel->buttons[1]));
    EXPECT_EQ(q_gui_tab_get_active(panel), 1);
    EXPECT_EQ(q_gui_window_is_open(ctx, pages[1]), 1);
    EXPECT_EQ(q_gui_button_is_toggled(ctx, panel->buttons[1]), 1);
    EXPECT_EQ(q_gui_button_is_toggled(ctx, panel->buttons[3]), 0);
    // A single entry proves two things: the press reported exactly once, and none of the earlier
    // select calls reported anything.
    EXPECT_EQ(calls, (std::vector<std::string>{"tab 1 user"}));
    /* sixteen tabs at most */
    for (int i = 4; i < 16; i++) EXPECT_EQ(q_gui_tab_add(panel, "more"), i);
    EXPECT_EQ(q_gui_tab_add(panel, "17th"), -1);
    EXPECT_EQ(q_gui_tab_add(panel, NULL), -1);
    /* the buttons move with the geometry; sizes <= 0 keep theirs */
    ctx->dirty = 0;
    // The width of -1 keeps 80, so button 3 moves to 0 + 3 * 80 = 240, while the height changes to
    // 25. The dirty flag was cleared just before, so the check below sees only what this call
    // sets.
    q_gui_tab_set_geometry(panel, 0, 30, -1, 25);
    EXPECT_FLOAT_EQ(w(panel->buttons[3])->x, 3 * 80);
    EXPECT_FLOAT_EQ(w(panel->buttons[3])->y, 30);
    EXPECT_FLOAT_EQ(w(panel->buttons[3])->h, 25);
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_EQ(q_gui_tab_create(NULL, win, 0, 0, 1, 1, NULL, NULL), nullptr);
    EXPECT_EQ(q_gui_tab_add(NULL, "x"), -1);
    EXPECT_EQ(q_gui_tab_get_active(NULL), -1);
}

TEST_F(GuiTab, TableRowsAreLaidOutInColumnsFromTheWindowSize)
{
    table = q_gui_kvtable_create(ctx, win, 24, 10, on_remove, NULL);
    ASSERT_NE(table, nullptr);
    for (int i = 0; i < 3; i++) q_gui_kvtable_add_row(table, "k", "v", "d", 1);
    /* 600 wide: text columns share I = 600 - 20 - 26 - 6 - 20 = 528 by thirds */
    const Q_GUI_KVTABLE_ROW &r = table->rows[1];
    // The column borders lie at 10 + 176 = 186 and 10 + 352 = 362, and each text area stops 5
    // short of its border. The key thus spans 10 to 181, the value 191 to 357 and the description
    // 367 to 538.
    EXPECT_FLOAT_EQ(w(r.key_area)->x, 10);
    EXPECT_NEAR(w(r.key_area)->w, 176 - 5, 1e-3);
    EXPECT_NEAR(w(r.value_area)->x, 10 + 176 + 5, 1e-3);
    EXPECT_NEAR(w(r.value_area)->w, 10 + 352 - 5 - 191, 1e-3);
    EXPECT_NEAR(w(r.desc_area)->x, 10 + 352 + 5, 1e-3);
    EXPECT_NEAR(w(r.desc_area)->w, 538 - 367, 1e-3);
    EXPECT_FLOAT_EQ(w(r.enabled_box)->x, 538 + 6);
    EXPECT_FLOAT_EQ(w(r.remove_button)->x, 538 + 20 + 6 + 6);
    EXPECT_FLOAT_EQ(w(r.remove_button)->w, 20);
    // Row 1 starts below the top margin of 10, the 20 high header and one row step of 24, at 54.
    EXPECT_FLOAT_EQ(w(r.key_area)->y, 10 + 20 + 24);
    EXPECT_FLOAT_EQ(w(r.key_area)->h, 20);
    // The add button takes the place of the next row: after three rows that is 10 + 20 + 72 = 102.
    EXPECT_FLOAT_EQ(w(table->add_button)->y, 10 + 20 + 3 * 24);
    EXPECT_FLOAT_EQ(w(table->on_label)->x, 544);
    EXPECT_FALSE(w(r.up_button)->visible);
    EXPECT_TRUE(w(table->split2)->visible);

    /* half as wide, no description: key and value share 264 pixels, neither below 20 */
    q_gui_window_set_rect(ctx, win, 0, 0, 300, 400);
    q_gui_kvtable_set_columns(table, 1, 0, 1);
    EXPECT_FALSE(w(r.desc_area)->visible);
    EXPECT_FALSE(w(table->desc_label)->visible);
    EXPECT_FALSE(w(table->split2)->visible);
    // Horizontal measures follow the width, here 300 / 600: the left edge becomes 5, the gap 2.5
    // and the shared width 528 / 2 = 264. Two columns of 132 put the border at 137, so the key is
    // 129.5 wide and the value starts at 139.5.
    EXPECT_NEAR(w(r.key_area)->w, 132 - 2.5, 1e-3);
    EXPECT_NEAR(w(r.value_area)->x, 5 + 132 + 2.5, 1e-3);
    EXPECT_NEAR(w(r.value_area)->w, 269 - 139.5, 1e-3);
    EXPECT_FLOAT_EQ(w(r.key_area)->y, 10 + 20 + 24); /* heights follow only scaling windows */
    // A ratio of 0.01 would give 2.64 pixels, so the relayout raises the column to 20 and writes
    // the matching ratio, 20 / 264, back into the table.
    table->ratios[0] = 0.01f;
    q_gui_kvtable_relayout(table);
    EXPECT_NEAR(w(r.key_area)->w, 20 - 2.5, 1e-3);
    EXPECT_NEAR(table->ratios[0] * 264, 20, 1e-3);
    /* a scaling window scales the rows' heights too */
    q_gui_window_set_resize_policy(ctx, win, Q_GUI_RESIZE_POLICY_SCALE);
    q_gui_window_set_rect(ctx, win, 0, 0, 600, 800);
    q_gui_kvtable_relayout(table);
    // The height went from 400 to 800, so the vertical measures double: 54 becomes 108 and the row
    // height 20 becomes 40.
    EXPECT_FLOAT_EQ(w(r.key_area)->y, 2 * (10 + 20 + 24));
    EXPECT_FLOAT_EQ(w(r.key_area)->h, 40);
}

TEST_F(GuiTab, RowSlotsAreReusedMovedAndDuplicated)
{
    table = q_gui_kvtable_create(ctx, win, 24, 10, on_remove, NULL);
    EXPECT_EQ(q_gui_kvtable_add_row(table, "a", "1", "first", 1), 0);
    EXPECT_EQ(q_gui_kvtable_add_row(table, "b", "2", NULL, 0), 1);
    EXPECT_EQ(q_gui_kvtable_add_row(table, "c", "3", "last", 1), 2);
    // Removing a row leaves the other slots where they are: "c" stays in slot 2 and only its
    // position on screen changes.
    q_gui_kvtable_remove_row(table, 1);
    EXPECT_EQ(q_gui_kvtable_count(table), 2);
    EXPECT_FALSE(w(table->rows[1].key_area)->visible);
    EXPECT_FLOAT_EQ(w(table->rows[2].key_area)->y, 10 + 20 + 24); /* moved up */
    EXPECT_EQ(q_gui_kvtable_add_row(table, "B", NULL, NULL, 1), 1); /* the free slot, between 0 and 2 */
    EXPECT_FLOAT_EQ(w(table->rows[1].key_area)->y, 10 + 20 + 24);
    EXPECT_FLOAT_EQ(w(table->rows[2].key_area)->y, 10 + 20 + 48);
    EXPECT_EQ(rows(), (std::vector<std::string>{"a=1/first on", "B=/ on", "c=3/last on"}));

    // A move fails with -1 when it would leave the table at either end, and also when the step is
    // 0. A successful move returns the row's new slot.
    EXPECT_EQ(q_gui_kvtable_move_row(table, 0, -1), -1);
    EXPECT_EQ(q_gui_kvtable_move_row(table, 2, 1), -1);
    EXPECT_EQ(q_gui_kvtable_move_row(table, 1, 0), -1);
    // Unchecking row 0 first makes it differ from its neighbour, so the check after the move shows
    // that the box state travels with the texts.
    q_gui_checkbox_set_checked(ctx, table->rows[0].enabled_box, 0);
    EXPECT_EQ(q_gui_kvtable_move_row(table, 0, 1), 1);
    EXPECT_EQ(rows(), (std::vector<std::string>{"B=/ on", "a=1/first off", "c=3/last on"}));

    // The return value is the slot where the copy ends up, directly after its source, and "c"
    // makes room by going to slot 3.
    EXPECT_EQ(q_gui_kvtable_duplicate_row(table, 1), 2);
    EXPECT_EQ(rows(), (std::vector<std::string>{"B=/ on", "a=1/first off", "a=1/first off", "c=3/last on"}));
    EXPECT_EQ(q_gui_kvtable_count(table), 4);
    /* the copy lands after its row also when the new slot is an earlier free one */
    q_gui_kvtable_remove_row(table, 0);
    // Slot 0 is free, so the rows close up towards it: the original "c" ends in slot 2 and its
    // copy in slot 3.
    EXPECT_EQ(q_gui_kvtable_duplicate_row(table, 3), 3);
    EXPECT_EQ(rows(), (std::vector<std::string>{"a=1/first off", "a=1/first off", "c=3/last on", "c=3/last on"}));

    q_gui_kvtable_clear(table);
    EXPECT_EQ(q_gui_kvtable_count(table), 0);
    EXPECT_TRUE(rows().empty());
    EXPECT_FLOAT_EQ(w(table->add_button)->y, 10 + 20);
    // After the clear, slots are handed out from 0 again. ASSERT stops at the first wrong slot
    // instead of reporting up to 128 failures.
    for (int i = 0; i < 128; i++) ASSERT_EQ(q_gui_kvtable_add_row(table, "k", NULL, NULL, 1), i);
    EXPECT_EQ(q_gui_kvtable_add_row(table, "k", NULL, NULL, 1), -1);
    EXPECT_EQ(table->slot_count, 128);
    EXPECT_EQ(q_gui_kvtable_count(NULL), 0);
    EXPECT_EQ(q_gui_kvtable_add_row(NULL, "k", NULL, NULL, 1), -1);
}

TEST_F(GuiTab, RowToolsAndTheirButtons)
{
    table = q_gui_kvtable_create(ctx, win, 24, 10, on_remove, NULL);
    q_gui_kvtable_add_row(table, "a", NULL, NULL, 1);
    q_gui_kvtable_add_row(table, "b", NULL, NULL, 1);
    q_gui_kvtable_add_row(table, "c", NULL, NULL, 1);
    q_gui_kvtable_set_row_tools(table, 1);
    // The pointer is read again after rows are added below, so the test relies on the row array
    // staying where it is.
    const Q_GUI_KVTABLE_ROW *r = table->rows;
    // The first row cannot go up and the last cannot go down; the middle row can do both.
    EXPECT_FALSE(q_gui_widget_is_enabled(ctx, r[0].up_button));
    EXPECT_TRUE(q_gui_widget_is_enabled(ctx, r[0].down_button));
    EXPECT_TRUE(q_gui_widget_is_enabled(ctx, r[1].up_button));
    EXPECT_FALSE(q_gui_widget_is_enabled(ctx, r[2].down_button));
    EXPECT_TRUE(w(r[1].dup_button)->visible);
    EXPECT_EQ(q_gui_button_get_glyph(ctx, r[1].remove_button), Q_GUI_GLYPH_CROSS);
    EXPECT_STREQ(w(r[1].remove_button)->tooltip, "Remove");
    EXPECT_STREQ(w(r[1].dup_button)->tooltip, "Duplicate");
    EXPECT_EQ(q_gui_button_get_glyph(ctx, r[1].dup_button), Q_GUI_GLYPH_RESTORE);
    EXPECT_EQ(q_gui_button_get_glyph(ctx, table->add_button), Q_GUI_GLYPH_PLUS);
    EXPECT_STREQ(w(table->add_button)->tooltip, "Add row");
    /* tools sit between the checkbox and "x": I = 600 - 20 - 26 - 6 - 20 - 78 */
    EXPECT_FLOAT_EQ(w(r[0].up_button)->x, 10 + 450 + 26 + 6);
    // This comes to 570, the same place as without tools: the three buttons take their 3 * 26 = 78
    // pixels from the text columns alone.
    EXPECT_FLOAT_EQ(w(r[0].remove_button)->x, 10 + 450 + 26 + 6 + 2 * 26 + 20 + 6);

    /* the buttons act when pressed */
    auto press = [&](int id) { _button_activate(ctx, w(id)); };
    press(r[0].down_button);
    EXPECT_EQ(rows(), (std::vector<std::string>{"b=/ on", "a=/ on", "c=/ on"}));
    // Buttons belong to slots, not to contents: after the move, slot 1 holds "a", so its button
    // duplicates "a".
    press(r[1].dup_button);
    EXPECT_EQ(rows(), (std::vector<std::string>{"b=/ on", "a=/ on", "a=/ on", "c=/ on"}));
    press(r[0].remove_button);
    EXPECT_EQ(rows(), (std::vector<std::string>{"a=/ on", "a=/ on", "c=/ on"}));
    // The callback gets the slot number of the removed row. Moving and duplicating left no entry.
    EXPECT_EQ(calls, (std::vector<std::string>{"removed 0"}));
    EXPECT_FALSE(q_gui_widget_is_enabled(ctx, r[1].up_button)); /* slot 1 is the first row now */
    press(table->add_button);
    EXPECT_EQ(q_gui_kvtable_count(table), 4);
    // The new row fills slot 0, freed by the removal, and so becomes the first row rather than the
    // last.
    EXPECT_EQ(table->rows[0].used, 1);
    EXPECT_TRUE(q_gui_widget_is_enabled(ctx, r[3].up_button) || !table->rows[3].used);

    q_gui_kvtable_set_row_tools(table, 0);
    EXPECT_EQ(q_gui_button_get_glyph(ctx, r[1].remove_button), Q_GUI_GLYPH_NONE);
    EXPECT_EQ(w(r[1].remove_button)->tooltip, nullptr);
    EXPECT_FALSE(w(r[1].dup_button)->visible);
}

TEST_F(GuiTab, PlaceholdersReachEveryKeyAndValueArea)
{
    table = q_gui_kvtable_create(ctx, win, 24, 10, NULL, NULL);
    // One row is added before the placeholders are set and one after, so both the update of
    // existing rows and the setup of later ones are covered.
    q_gui_kvtable_add_row(table, NULL, NULL, NULL, 1);
    q_gui_kvtable_set_placeholders(table, "name", "value");
    q_gui_kvtable_add_row(table, NULL, NULL, NULL, 1);
    for (int i = 0; i < 2; i++) {
        EXPECT_STREQ(((Q_GUI_TEXTAREA_DATA *)w(table->rows[i].key_area)->data)->placeholder, "name");
        EXPECT_STREQ(((Q_GUI_TEXTAREA_DATA *)w(table->rows[i].value_area)->data)->placeholder, "value");
    }
    q_gui_kvtable_set_placeholders(table, "", NULL);
    // Rows added later take their placeholder from the table, so it has to be gone there as well
    // as in the existing areas.
    EXPECT_EQ(((Q_GUI_TEXTAREA_DATA *)w(table->rows[1].key_area)->data)->placeholder, nullptr);
    EXPECT_EQ(table->key_placeholder, nullptr);
}

} // namespace
