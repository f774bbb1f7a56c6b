/* Data grids: columns (widths, visibility, display order), rows and cells,
 * the stable sort and its comparison, single and multiple selection, row
 * colours, arrays that could not grow, the painted header, rows and text
 * colours, and what presses, drags, keys and the wheel do through the
 * event routing. */
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "gui_test.h"

namespace {

int cursor_asked = 0;
// Takes the place of Allegro's call that sets a system cursor. It answers true, as if the display
// had accepted the shape, and keeps the shape asked for.
bool note_cursor(ALLEGRO_DISPLAY *, ALLEGRO_SYSTEM_MOUSE_CURSOR id)
{
    cursor_asked = (int)id;
    return true;
}
bool note_custom(ALLEGRO_DISPLAY *, ALLEGRO_MOUSE_CURSOR *)
{
    return true;
}

// One log shared by the row, context and resize callbacks, so a test sees their relative order as
// well as their arguments.
std::vector<std::string> calls;
void on_row(int id, int row, void *)
{
    calls.push_back("row " + std::to_string(id) + " " + std::to_string(row));
}
void on_context(int id, int row, int x, int y, void *)
{
    calls.push_back("context " + std::to_string(id) + " " + std::to_string(row) + " at " + std::to_string(x) + "," +
                    std::to_string(y));
}
void on_resized(int id, void *)
{
    calls.push_back("resized " + std::to_string(id));
}

// Fixture that fixes the geometry the tests count on: a window at the origin without a title bar
// makes screen and grid coordinates the same, and the style values make the header and the rows 10
// pixels high.
class GuiDatagrid : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        calls.clear();
        q_gui_set_display_size(ctx, 1280, 800);
        win = q_gui_add_window(ctx, "Grid", 0, 0, 800, 600);
        q_gui_window_set_flags(ctx, win, Q_GUI_WINDOW_NO_TITLEBAR);
        // The builtin font is 8 pixels high, so a pad of 2 gives 10. row_y and the pixel positions
        // in the tests depend on this and on the two values that follow.
        ctx->style.item_height_pad = 2;   /* builtin font: rows 10 high */
        ctx->style.item_text_padding = 4;
        ctx->style.scrollbar_size = 10;
    }
    // The cast checks nothing, so the id must be that of a data grid in this context.
    Q_GUI_DATAGRID_DATA *gd(int id) { return (Q_GUI_DATAGRID_DATA *)q_gui_get_widget(ctx, id)->data; }
    /* A grid of one text column per title and the rows given. */
    int grid(std::vector<const char *> titles, std::vector<std::vector<const char *>> rows, float w = 300,
             float h = 110)
    {
        // Columns have to come first, because rows are refused without columns and columns are
        // refused once there is a row. Rows go in as bare pointers without a length, so a row
        // needs at least as many texts as there are titles.
        int id = q_gui_add_datagrid(ctx, win, 0, 0, w, h, on_row, NULL);
        for (const char *t : titles) q_gui_datagrid_add_column(ctx, id, t, 100);
        for (auto &r : rows) q_gui_datagrid_add_row(ctx, id, r.data());
        return id;
    }
    // Reads one column from top to bottom, which is how the tests see the row order. The column
    // must exist, since a missing cell reads as a null pointer and std::string can't be built from
    // one.
    std::vector<std::string> column(int id, int c)
    {
        std::vector<std::string> out;
        for (int r = 0; r < q_gui_datagrid_get_row_count(ctx, id); r++) out.push_back(q_gui_datagrid_get_cell(ctx, id, r, c));
        return out;
    }
    // Sends one mouse event through the normal event routing. The same helper serves moves,
    // buttons and the wheel, and the return value tells whether the gui used the event.
    int mouse(int type, int x, int y, int button = 1, int dz = 0)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = (ALLEGRO_EVENT_TYPE)type;
        ev.mouse.x = x;
        ev.mouse.y = y;
        ev.mouse.button = (unsigned)button;
        ev.mouse.dz = dz;
        return q_gui_process_event(ctx, &ev);
    }
    // Moves before pressing, so that the gui has seen the pointer at this position when the button
    // goes down.
    void click(int x, int y, int button = 1)
    {
        mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y);
        mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y, button);
        mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y, button);
    }
    // Here the modifiers travel in the event itself. Mouse events have no such field, so the mouse
    // tests set ctx->modifiers directly instead.
    int key(int keycode, unsigned mods = 0)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = keycode;
        ev.keyboard.modifiers = mods;
        return q_gui_process_event(ctx, &ev);
    }
    /* Row r's centre on the screen (rows start below the 10-pixel header). */
    static int row_y(int r) { return 10 + r * 10 + 5; }
    int win = -1;
};

TEST_F(GuiDatagrid, ColumnsGrowWidthsHaveFloorsAndColumnsOnlyComeBeforeRows)
{
    int id = q_gui_add_datagrid(ctx, win, 0, 0, 300, 100, NULL, NULL);
    EXPECT_EQ(q_gui_datagrid_add_row(ctx, id, NULL), -1); /* no columns yet */
    std::vector<size_t> caps;
    // Column 1 asks for width 0 and column 2 has no title, to cover both defaults. The capacity
    // starts at 4 and doubles when the fifth column needs room.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(q_gui_datagrid_add_column(ctx, id, i == 2 ? NULL : ("c" + std::to_string(i)).c_str(), i == 1 ? 0 : 50), i);
        caps.push_back(gd(id)->cols_capacity);
    }
    EXPECT_EQ(caps, (std::vector<size_t>{4, 4, 4, 4, 8}));
    EXPECT_STREQ(q_gui_datagrid_get_column_title(ctx, id, 2), "");
    EXPECT_STREQ(q_gui_datagrid_get_column_title(ctx, id, 9), "");
    EXPECT_FLOAT_EQ(q_gui_datagrid_get_column_width(ctx, id, 1), 80);
    // 5 is below the floor and becomes 16, while the width of 0 given at creation became the
    // default of 80.
    q_gui_datagrid_set_column_width(ctx, id, 0, 5);
    EXPECT_FLOAT_EQ(q_gui_datagrid_get_column_width(ctx, id, 0), 16);
    for (int i = 0; i < 5; i++) EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, id, i), i);
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, id, 5), -1);
    /* the content width counts the shown columns and the padding */
    q_gui_datagrid_set_column_visible(ctx, id, 3, 0);
    // Column 3 is hidden and its 50 is left out, which gives 200 in all.
    EXPECT_FLOAT_EQ(q_gui_datagrid_content_width(ctx, id), 4 + 16 + 80 + 50 + 50);
    EXPECT_EQ(q_gui_datagrid_add_row(ctx, id, NULL), 0);
    EXPECT_EQ(q_gui_datagrid_add_column(ctx, id, "late", 10), -1);
    EXPECT_EQ(q_gui_datagrid_get_column_count(ctx, id), 5);
    /* a NULL row is five empty cells */
    EXPECT_STREQ(q_gui_datagrid_get_cell(ctx, id, 0, 4), "");
    // A row that doesn't exist gives a null pointer, unlike an empty cell, which gives "".
    EXPECT_EQ(q_gui_datagrid_get_cell(ctx, id, 1, 0), nullptr);
}

TEST_F(GuiDatagrid, MovingAColumnShiftsTheOnesBetween)
{
    int id = grid({"a", "b", "c"}, {});
    // The arguments are display positions. Taking position 0 to 2 turns 0,1,2 into 1,2,0, and
    // taking position 2 back to 0 restores the first order.
    q_gui_datagrid_move_column(ctx, id, 0, 2);
    EXPECT_EQ(std::vector<int>({q_gui_datagrid_get_column_at(ctx, id, 0), q_gui_datagrid_get_column_at(ctx, id, 1),
                                q_gui_datagrid_get_column_at(ctx, id, 2)}),
              (std::vector<int>{1, 2, 0}));
    q_gui_datagrid_move_column(ctx, id, 2, 0);
    q_gui_datagrid_move_column(ctx, id, 1, 1); /* nothing */
    q_gui_datagrid_move_column(ctx, id, 0, 3); /* out of range: nothing */
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, id, 0), 0);
    EXPECT_EQ(q_gui_datagrid_get_column_at(ctx, id, 1), 1);
}

TEST_F(GuiDatagrid, SortIsStableAndComparesDigitStringsByValue)
{
    // Two texts compare by value if both consist of digits, and otherwise as texts without regard
    // to case. The long keys don't fit a 64-bit integer, so parsing them into one would break
    // their order. "007" and "7" are equal and stay as they were added.
    struct {
        std::vector<const char *> keys;
        int dir;
        std::vector<std::string> want;
    } cases[] = {
        {{"10", "9", "abc", "Abd"}, 1, {"9", "10", "abc", "Abd"}},
        {{"10", "9", "abc", "Abd"}, -1, {"Abd", "abc", "10", "9"}},
        {{"10", "9a"}, 1, {"10", "9a"}},             /* texts, not numbers */
        {{"-5", "3", "-10"}, 1, {"-10", "-5", "3"}}, /* a sign makes it a text */
        {{"99999999999999999999999", "100000000000000000000000", "007", "7", "8"},
         1,
         {"007", "7", "8", "99999999999999999999999", "100000000000000000000000"}},
        {{"", "b", "A"}, 1, {"", "A", "b"}},
    };
    for (auto &c : cases) {
        std::vector<std::vector<const char *>> rows;
        std::vector<std::string> tags;
        for (size_t i = 0; i < c.keys.size(); i++) {
            tags.push_back(std::to_string(i));
        }
        // A second loop, because the rows hold pointers into tags: adding to the vector may move
        // its strings and leave earlier c_str() pointers dangling.
        for (size_t i = 0; i < c.keys.size(); i++) rows.push_back({c.keys[i], tags[i].c_str()});
        int id = grid({"key", "tag"}, rows);
        q_gui_datagrid_sort(ctx, id, 0, c.dir);
        EXPECT_EQ(column(id, 0), c.want) << c.keys[0] << " direction " << c.dir;
        // Sorting leaves the capacity at exactly the number of rows, while adding rows leaves
        // spare room, such as 16 for nine rows.
        EXPECT_EQ(gd(id)->rows_capacity, c.keys.size());
    }
    /* equal keys keep their order, both ways; the other cells travel with them */
    int id = grid({"key", "tag"}, {{"b", "1"}, {"a", "2"}, {"B", "3"}, {"a", "4"}});
    q_gui_datagrid_sort(ctx, id, 0, 1);
    EXPECT_EQ(column(id, 1), (std::vector<std::string>{"2", "4", "1", "3"}));
    // Any negative direction counts as -1. Descending isn't the ascending result turned round: the
    // b rows come first, but 1 still precedes 3 and 2 still precedes 4.
    q_gui_datagrid_sort(ctx, id, 0, -7);
    EXPECT_EQ(column(id, 1), (std::vector<std::string>{"1", "3", "2", "4"}));
    int col = 0, dir = 0;
    EXPECT_EQ(q_gui_datagrid_get_sort(ctx, id, &col, &dir), 1);
    EXPECT_EQ(col, 0);
    EXPECT_EQ(dir, -1);
    /* a column out of range or a single row records the request only */
    q_gui_datagrid_sort(ctx, id, 5, 1);
    EXPECT_EQ(column(id, 1), (std::vector<std::string>{"1", "3", "2", "4"}));
    q_gui_datagrid_get_sort(ctx, id, &col, &dir);
    EXPECT_EQ(col, 5);
    EXPECT_EQ(dir, 1);
    // With an unknown id the outputs are still written, with no column and the ascending
    // direction, so a caller that ignores the answer doesn't read old values.
    EXPECT_EQ(q_gui_datagrid_get_sort(ctx, 9999, &col, &dir), 0);
    EXPECT_EQ(col, -1);
    EXPECT_EQ(dir, 1);
    // A null text equals another null and sorts before any real text.
    EXPECT_EQ(_datagrid_compare(NULL, NULL, 1), 0);
    EXPECT_LT(_datagrid_compare(NULL, "a", 1), 0);
}

TEST_F(GuiDatagrid, SortingDropsTheSelectionAndColoursFollowTheirRows)
{
    // Sorting gives a, b, c, so the coloured row moves from index 0 to 2. The colour has to move
    // with it, while the selection is dropped as a whole.
    int id = grid({"key"}, {{"c"}, {"a"}, {"b"}});
    q_gui_datagrid_set_multi_select(ctx, id, 1);
    q_gui_datagrid_set_row_selected(ctx, id, 0, 1);
    q_gui_datagrid_set_row_selected(ctx, id, 2, 1);
    q_gui_datagrid_set_row_color(ctx, id, 0, al_map_rgb(1, 2, 3));
    q_gui_datagrid_sort(ctx, id, 0, 1);
    EXPECT_EQ(q_gui_datagrid_get_selected_row(ctx, id), -1);
    EXPECT_EQ(gd(id)->anchor, -1);
    EXPECT_EQ(q_gui_datagrid_get_selected_rows(ctx, id, NULL, 0), 0);
    ALLEGRO_COLOR c;
    EXPECT_EQ(q_gui_datagrid_get_row_color(ctx, id, 0, &c), 0);
    ASSERT_EQ(q_gui_datagrid_get_row_color(ctx, id, 2, &c), 1); /* "c" went last */
    EXPECT_EQ(colour_bytes(c), (std::array<int, 4>{1, 2, 3, 255}));
    /* rows added after a sort grow from the exact capacity */
    const char *more[] = {"d"};
    EXPECT_EQ(q_gui_datagrid_add_row(ctx, id, more), 3);
    // The sort left room for exactly 3 rows, and doubling gives 6. The colours must survive this
    // growth, and the new row must start without one.
    EXPECT_EQ(gd(id)->rows_capacity, 6u);
    EXPECT_EQ(q_gui_datagrid_get_row_color(ctx, id, 2, &c), 1);
    EXPECT_EQ(q_gui_datagrid_get_row_color(ctx, id, 3, &c), 0);
}

TEST_F(GuiDatagrid, SelectionQueriesFollowTheMode)
{
    std::vector<std::vector<const char *>> rows(9, {"x"});
    int id = grid({"c"}, rows);
    q_gui_datagrid_set_multi_select(ctx, id, 1);
    for (int r : {1, 4, 7}) q_gui_datagrid_set_row_selected(ctx, id, r, 1);
    int out[2] = {-9, -9};
    // The answer is the number of selected rows, not of those written: three are selected, but the
    // array has room for the first two, in ascending order.
    EXPECT_EQ(q_gui_datagrid_get_selected_rows(ctx, id, out, 2), 3);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 4);
    EXPECT_EQ(q_gui_datagrid_get_selected_row(ctx, id), 7);
    // Row 7 was the current row because it was marked last. Unmarking it leaves no current row,
    // though rows 1 and 4 stay selected.
    q_gui_datagrid_set_row_selected(ctx, id, 7, 0);
    EXPECT_EQ(q_gui_datagrid_get_selected_row(ctx, id), -1);
    EXPECT_TRUE(q_gui_datagrid_is_row_selected(ctx, id, 4));
    EXPECT_FALSE(q_gui_datagrid_is_row_selected(ctx, id, 7));
    /* single selection: only the current row counts */
    q_gui_datagrid_set_multi_select(ctx, id, 0);
    EXPECT_FALSE(q_gui_datagrid_is_row_selected(ctx, id, 4));
    q_gui_datagrid_set_selected_row(ctx, id, 5);
    // One entry shows that set_selected_row runs the row callback and that the earlier
    // set_row_selected calls didn't.
    EXPECT_EQ(calls, (std::vector<std::string>{"row " + std::to_string(id) + " 5"}));
    EXPECT_EQ(q_gui_datagrid_get_selected_rows(ctx, id, out, 2), 1);
    EXPECT_EQ(out[0], 5);
    q_gui_datagrid_set_selected_row(ctx, id, 99); /* ignored */
    EXPECT_EQ(q_gui_datagrid_get_selected_row(ctx, id), 5);
    // -1 clears the selection without running the callback, so the log still has its one entry.
    q_gui_datagrid_set_selected_row(ctx, id, -1);
    EXPECT_EQ(q_gui_datagrid_get_selected_rows(ctx, id, out, 2), 0);
    EXPECT_EQ(calls.size(), 1u);
    /* clearing the rows keeps the arrays and forgets the rows */
    q_gui_datagrid_set_scroll(ctx, id, 50);
    // Set this way, the scroll is limited to the last row, 9 - 1 = 8, even though that leaves
    // empty space under it. The wheel stops earlier, at the last full view.
    EXPECT_EQ(q_gui_datagrid_get_scroll(ctx, id), 8);
    q_gui_datagrid_clear_rows(ctx, id);
    EXPECT_EQ(q_gui_datagrid_get_row_count(ctx, id), 0);
    EXPECT_EQ(q_gui_datagrid_get_scroll(ctx, id), 0);
    EXPECT_EQ(gd(id)->rows_capacity, 16u);
}

TEST_F(GuiDatagrid, ArraysThatCannotGrowAreDroppedNotOverrun)
{
    // Sixteen rows fill the first capacity, so the next row must grow the arrays. The selection
    // and the colour set here make the optional arrays exist before that.
    std::vector<std::vector<const char *>> rows(16, {"x"});
    int id = grid({"c"}, rows);
    q_gui_datagrid_set_multi_select(ctx, id, 1);
    q_gui_datagrid_set_row_selected(ctx, id, 3, 1);
    q_gui_datagrid_set_row_color(ctx, id, 3, al_map_rgb(9, 9, 9));
    /* the 17th row grows the cells (first allocation), then row_sel (second) */
    _q_gui_fail_alloc(2);
    const char *one[] = {"y"};
    EXPECT_EQ(q_gui_datagrid_add_row(ctx, id, one), 16);
    _q_gui_fail_alloc(0);
    EXPECT_EQ(gd(id)->row_sel, nullptr);
    EXPECT_NE(gd(id)->row_color, nullptr);
    EXPECT_EQ(q_gui_datagrid_get_selected_rows(ctx, id, NULL, 0), 1); /* the current row stands in */
    q_gui_datagrid_set_row_selected(ctx, id, 16, 1);                   /* made again, at the new size */
    EXPECT_TRUE(q_gui_datagrid_is_row_selected(ctx, id, 16));
    /* the colour arrays: a failure drops both */
    for (int i = 17; i < 32; i++) q_gui_datagrid_add_row(ctx, id, one);
    _q_gui_fail_alloc(3);
    EXPECT_EQ(q_gui_datagrid_add_row(ctx, id, one), 32);
    _q_gui_fail_alloc(0);
    EXPECT_EQ(gd(id)->row_color, nullptr);
    EXPECT_EQ(gd(id)->row_has_color, nullptr);
    ALLEGRO_COLOR c;
    EXPECT_EQ(q_gui_datagrid_get_row_color(ctx, id, 3, &c), 0);
    target(300, 110);
    // Draws with both colour arrays gone. Nothing is compared here; the point is that painting
    // copes with the null pointers.
    _draw_datagrid(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0);
    /* a failed cell array leaves the grid as it was */
    for (int i = 33; i < 64; i++) q_gui_datagrid_add_row(ctx, id, one);
    // The cells come first, so nothing has changed yet when they fail: the row is refused, and the
    // count and the capacity stay at 64.
    _q_gui_fail_alloc(1);
    EXPECT_EQ(q_gui_datagrid_add_row(ctx, id, one), -1);
    EXPECT_EQ(q_gui_datagrid_get_row_count(ctx, id), 64);
    EXPECT_EQ(gd(id)->rows_capacity, 64u);
}

TEST_F(GuiDatagrid, PaintsHeaderMarksRowsAndTextColours)
{
    int id = grid({"Name", "Size"}, {{"aa", "1"}, {"bb", "2"}, {"cc", "3"}, {"dd", "4"}});
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, id);
    w->theme.bg_normal = al_map_rgb(0, 0, 0);
    w->theme.bg_active = al_map_rgb(0, 0, 80);
    w->theme.bg_hover = al_map_rgb(60, 0, 0);
    w->theme.text_normal = al_map_rgb(0, 200, 0);
    w->theme.text_active = al_map_rgb(200, 200, 0);
    // Descending order puts the rows at dd, cc, bb, aa, and the row numbers used from here on
    // refer to that order.
    q_gui_datagrid_sort(ctx, id, 0, -1);
    q_gui_datagrid_set_row_color(ctx, id, 0, al_map_rgb(240, 240, 240)); /* "dd": light */
    q_gui_datagrid_set_row_color(ctx, id, 1, al_map_rgb(20, 20, 60));    /* "cc": dark */
    q_gui_datagrid_set_row_color(ctx, id, 2, al_map_rgb(240, 240, 240)); /* "bb": light, selected */
    q_gui_datagrid_set_selected_row(ctx, id, 2);
    al_set_blender(ALLEGRO_ADD, ALLEGRO_ONE, ALLEGRO_INVERSE_ALPHA); /* Allegro's default blending */
    target(300, 110);
    _draw_datagrid(w, 0, 0, font, &ctx->style, 0);
    // Keeps the painted grid aside, so that the expected title can be drawn on the same bitmap and
    // compared with it pixel by pixel.
    ALLEGRO_BITMAP *drawn = al_clone_bitmap(bitmap);
    /* the header title of the sort column ends in " v" */
    al_clear_to_color(al_map_rgb(0, 0, 80));
    al_draw_text(font, al_map_rgb(200, 200, 0), 4, 1, 0, "Name v");
    int differ = 0;
    // Covers the six characters of "Name v" at 8 pixels each, starting at the text padding of 4.
    // The title sits at y = 1, centred in the 10-pixel header.
    for (int y = 1; y < 9; y++)
        for (int x = 4; x < 4 + 6 * 8; x++) differ += colour_bytes(al_get_pixel(drawn, x, y)) != px(x, y);
    EXPECT_EQ(differ, 0);
    // The target has to change before the old bitmap is destroyed, as that one is still being
    // drawn to. bitmap then takes over the clone, so px and px_is look at the painted grid.
    al_set_target_bitmap(drawn);
    al_destroy_bitmap(bitmap);
    bitmap = drawn;
    /* text pixels in each row's first cell: black on light, white on dark and when selected */
    auto has = [&](int row, ALLEGRO_COLOR c) {
        int n = 0;
        for (int y = row_y(row) - 4; y < row_y(row) + 4; y++)
            for (int x = 4; x < 20; x++) n += px_is(x, y, c, 2);
        return n;
    };
    EXPECT_GT(has(0, al_map_rgb(0, 0, 0)), 0);
    EXPECT_EQ(has(0, al_map_rgb(255, 255, 255)), 0);
    EXPECT_GT(has(1, al_map_rgb(255, 255, 255)), 0);
    EXPECT_GT(has(2, al_map_rgb(255, 255, 255)), 0);
    EXPECT_EQ(has(2, al_map_rgb(0, 0, 0)), 0);
    /* the selected coloured row is shaded: 240 x 0.65 */
    EXPECT_TRUE(px_is(150, row_y(2), al_map_rgb(156, 156, 156), 2)) << px(150, row_y(2))[0];
    EXPECT_TRUE(px_is(150, row_y(3), al_map_rgb(0, 0, 0))); /* plain row "aa" */
    EXPECT_GT(has(3, al_map_rgb(0, 200, 0)), 0);
    /* ascending marks " ^" */
    q_gui_datagrid_sort(ctx, id, 0, 1);
    al_clear_to_color(al_map_rgb(0, 0, 0));
    // The marker is painted from the stored sort direction, so a new drawing is needed after the
    // sort.
    _draw_datagrid(w, 0, 0, font, &ctx->style, 0);
    drawn = al_clone_bitmap(bitmap);
    al_clear_to_color(al_map_rgb(0, 0, 80));
    al_draw_text(font, al_map_rgb(200, 200, 0), 4, 1, 0, "Name ^");
    differ = 0;
    for (int y = 1; y < 9; y++)
        for (int x = 4; x < 4 + 6 * 8; x++) differ += colour_bytes(al_get_pixel(drawn, x, y)) != px(x, y);
    EXPECT_EQ(differ, 0);
    al_destroy_bitmap(drawn);
}

TEST_F(GuiDatagrid, HeaderPressesSortAndColumnEdgesResize)
{
    int id = grid({"k", "v"}, {{"b", "1"}, {"a", "2"}});
    q_gui_datagrid_set_resize_callback(ctx, id, on_resized);
    click(50, 5); /* column 0 ascending */
    EXPECT_EQ(column(id, 0), (std::vector<std::string>{"a", "b"}));
    click(50, 5); /* again: descending */
    EXPECT_EQ(column(id, 0), (std::vector<std::string>{"b", "a"}));
    int col, dir;
    q_gui_datagrid_get_sort(ctx, id, &col, &dir);
    EXPECT_EQ(dir, -1);
    click(150, 5); /* another column: ascending */
    q_gui_datagrid_get_sort(ctx, id, &col, &dir);
    EXPECT_EQ(col, 1);
    EXPECT_EQ(dir, 1);
    /* a press within 4 pixels of column 0's right edge drags its width, at least 16 */
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 103, 5);
    mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, 103, 5);
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 133, 6);
    EXPECT_FLOAT_EQ(q_gui_datagrid_get_column_width(ctx, id, 0), 130);
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 0, 6);
    EXPECT_FLOAT_EQ(q_gui_datagrid_get_column_width(ctx, id, 0), 16);
    // The callback waits for the release, so a long drag reports once and not on each move.
    EXPECT_TRUE(std::find(calls.begin(), calls.end(), "resized " + std::to_string(id)) == calls.end());
    mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, 0, 6);
    EXPECT_EQ(calls.back(), "resized " + std::to_string(id));
    EXPECT_EQ(gd(id)->resize_col, -1);
    q_gui_datagrid_get_sort(ctx, id, &col, &dir);
    EXPECT_EQ(col, 1); /* the resize sorted nothing */
}

TEST_F(GuiDatagrid, RowPressesSelectWithShiftAndCtrl)
{
    std::vector<std::vector<const char *>> rows(6, {"x"});
    int id = grid({"c"}, rows);
    q_gui_datagrid_set_multi_select(ctx, id, 1);
    q_gui_datagrid_set_context_callback(ctx, id, on_context);
    // Returns the selected rows as a list. Eight places are enough for six rows, which matters
    // because the count returned isn't limited to the array's size.
    auto selected = [&] {
        int out[8];
        int n = q_gui_datagrid_get_selected_rows(ctx, id, out, 8);
        return std::vector<int>(out, out + n);
    };
    /* Shift without an anchor: only the clicked row, which becomes the anchor */
    ctx->modifiers = 4; /* left Shift held */
    click(50, row_y(2));
    EXPECT_EQ(selected(), (std::vector<int>{2}));
    EXPECT_EQ(gd(id)->anchor, 2);
    // Shift selects from the anchor at 2 to the pressed row and leaves the anchor where it was, so
    // another Shift press would start from 2 again.
    click(50, row_y(4));
    EXPECT_EQ(selected(), (std::vector<int>{2, 3, 4}));
    EXPECT_EQ(gd(id)->anchor, 2);
    ctx->modifiers = 1; /* left Ctrl */
    // Ctrl turns row 3 alone off and still moves the anchor there, although that row is no longer
    // selected.
    click(50, row_y(3));
    EXPECT_EQ(selected(), (std::vector<int>{2, 4}));
    EXPECT_EQ(gd(id)->anchor, 3);
    ctx->modifiers = 0;
    click(50, row_y(0));
    EXPECT_EQ(selected(), (std::vector<int>{0}));
    EXPECT_EQ(q_gui_get_focus(ctx), id);
    std::string r = "row " + std::to_string(id) + " ";
    // Each of the four presses reports its row, including the Ctrl press that unselected one.
    EXPECT_EQ(calls, (std::vector<std::string>{r + "2", r + "4", r + "3", r + "0"}));
    /* a right press on an unselected row selects it alone and asks for the menu */
    calls.clear();
    click(60, row_y(5), 2);
    EXPECT_EQ(selected(), (std::vector<int>{5}));
    EXPECT_EQ(calls, (std::vector<std::string>{"context " + std::to_string(id) + " 5 at 60," + std::to_string(row_y(5))}));
    /* below the last row nothing happens */
    calls.clear();
    // y = 95 is inside the 110-pixel grid, but the six rows end at 70.
    click(60, row_y(8));
    EXPECT_TRUE(calls.empty());
}

TEST_F(GuiDatagrid, KeysMoveTheCurrentRowAndScrollItIntoView)
{
    std::vector<std::vector<const char *>> rows(30, {"x"});
    int id = grid({"c"}, rows, 300, 60); /* 5 rows shown */
    q_gui_set_focus(ctx, id);
    // from is the current row before the key, want the one after it, and first the row then at the
    // top. A move scrolls just far enough: from 4 to 5 with five rows shown, the top becomes 5 - 4
    // = 1.
    struct {
        int key;
        int from, want, first;
    } cases[] = {
        {ALLEGRO_KEY_DOWN, -1, 0, 0},  {ALLEGRO_KEY_DOWN, 4, 5, 1},   {ALLEGRO_KEY_END, 3, 29, 25},
        {ALLEGRO_KEY_HOME, 20, 0, 0},  {ALLEGRO_KEY_PGDN, 2, 7, 3},   {ALLEGRO_KEY_PGDN, 27, 29, 25},
        {ALLEGRO_KEY_PGUP, 3, 0, 0},   {ALLEGRO_KEY_UP, -1, 0, 0},    {ALLEGRO_KEY_UP, 10, 9, 9},
    };
    for (auto &c : cases) {
        gd(id)->current = c.from;
        // Starts with the page of five that holds the row, so row 20 starts with 20 on top.
        // Setting the fields directly runs no callback and no scrolling.
        gd(id)->first_row = c.from >= 0 ? (c.from / 5) * 5 : 0;
        if (c.key == ALLEGRO_KEY_UP && c.from == 10) gd(id)->first_row = 10;
        EXPECT_EQ(key(c.key), 1);
        EXPECT_EQ(q_gui_datagrid_get_selected_row(ctx, id), c.want) << c.key << " from " << c.from;
        EXPECT_EQ(gd(id)->first_row, c.first) << c.key << " from " << c.from;
    }
    // A key the grid has no use for is reported as not handled, so the program can act on it.
    EXPECT_EQ(key(ALLEGRO_KEY_A), 0);
    /* with multiple selection Shift extends from the anchor */
    q_gui_datagrid_set_multi_select(ctx, id, 1);
    // Marking row 2 also makes it the anchor and the current row. Two Shift steps down then select
    // 2, 3 and 4.
    q_gui_datagrid_set_row_selected(ctx, id, 2, 1);
    key(ALLEGRO_KEY_DOWN, ALLEGRO_KEYMOD_SHIFT);
    key(ALLEGRO_KEY_DOWN, ALLEGRO_KEYMOD_SHIFT);
    int out[4];
    EXPECT_EQ(q_gui_datagrid_get_selected_rows(ctx, id, out, 4), 3);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[2], 4);
}

TEST_F(GuiDatagrid, WheelScrollsRowsAndSidewaysWithShift)
{
    std::vector<std::vector<const char *>> rows(30, {"x", "y", "z", "w"});
    // Four columns are 4 + 4 * 100 = 404 wide. The vertical bar leaves 290 of the 300, so the
    // horizontal one shows too, and 70 less the header and that bar holds 5 rows.
    int id = grid({"a", "b", "c", "d"}, rows, 300, 70); /* content 404 wide: a horizontal bar */
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 50, 30, 0, -3);
    EXPECT_EQ(gd(id)->first_row, 3);
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 50, 30, 0, -100);
    EXPECT_EQ(gd(id)->first_row, 30 - 5);
    ctx->modifiers = 4;
    // Two notches with Shift move the content 40 pixels sideways, 20 for each, and leave first_row
    // alone.
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 50, 30, 0, -2);
    EXPECT_FLOAT_EQ(gd(id)->hscroll, 40);
    ctx->modifiers = 0;
    q_gui_set_focus(ctx, id);
    key(ALLEGRO_KEY_RIGHT); /* a quarter of the view */
    EXPECT_FLOAT_EQ(gd(id)->hscroll, 40 + 290.0f / 4);
    // 112.5 + 72.5 would be 185, but the furthest position is 404 - 290 = 114. The step back to
    // the left is taken from there.
    key(ALLEGRO_KEY_RIGHT);
    EXPECT_FLOAT_EQ(gd(id)->hscroll, 404 - 290); /* clamped to the content */
    key(ALLEGRO_KEY_LEFT);
    EXPECT_FLOAT_EQ(gd(id)->hscroll, 404 - 290 - 290.0f / 4);
}

} // namespace

namespace {

TEST_F(GuiDatagrid, TheResizeCursorShowsOverAColumnEdgeInTheHeader)
{
    int id = grid({"k", "v"}, {{"a", "1"}});
    q_gui_set_display(ctx, (ALLEGRO_DISPLAY *)&calls); /* never reached: the cursor calls are the test's */
    _q_gui_set_cursor_calls(note_cursor, note_custom);
    target(300, 110);
    _draw_datagrid(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0); /* the header's height is known once drawn */
    // Columns end at 100 and 200, and a pointer up to 4 pixels to either side counts as on the
    // edge: 97, 102 and 203 do, 50 doesn't.
    struct {
        int x, y, want;
    } cases[] = {
        {102, 5, ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E},
        {97, 5, ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E},
        {50, 5, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT},
        {101, 30, ALLEGRO_SYSTEM_MOUSE_CURSOR_DEFAULT}, /* over a row, not the header */
        {203, 4, ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E},
    };
    for (auto &c : cases) {
        mouse(ALLEGRO_EVENT_MOUSE_AXES, c.x, c.y);
        EXPECT_EQ(q_gui_get_cursor(ctx, NULL), c.want) << c.x << "," << c.y;
    }
    // The replaced cursor calls aren't tied to a context, so they would stay in force for later
    // tests. The display is cleared as well, because the pointer in ctx doesn't lead to a real
    // one.
    _q_gui_set_cursor_calls(NULL, NULL);
    q_gui_set_display(ctx, NULL);
    (void)cursor_asked;
}

} // namespace
