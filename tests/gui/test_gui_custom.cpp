/* Custom widgets and the cell grid built on them: drawing through the
 * owner's callback (or not at all), the veil of a disabled one, the destroy
 * callback, mouse records routed to the owner, and the grid's geometry,
 * scrolling, hit tests and cell drawing. */
#include <string>
#include <vector>

#include "gui_kinds_test.h"
#include "q_gui_grid.h"

namespace {

// One call of paint_green. The position is the one handed to the callback, while the size is read
// from the widget, so a test can check both.
struct Drawn {
    int id;
    float x, y, w, h;
    ALLEGRO_FONT *font;
};
std::vector<Drawn> drawn;
std::vector<std::string> records;
// Returned by note_mouse. For a wheel record, 0 lets the window scroll and 1 keeps the notch for
// the owner.
int mouse_answer = 0;
std::vector<void *> destroyed;

// Logs the call before filling the widget's rectangle, so a test can tell a missed callback from
// one whose pixels were covered afterwards.
void paint_green(Q_GUI_WIDGET *w, float x, float y, ALLEGRO_FONT *font, void *)
{
    drawn.push_back({w->id, x, y, w->w, w->h, font});
    al_draw_filled_rectangle(x, y, x + w->w, y + w->h, kinds_rgb(0, 200, 0));
}
// Turns a record into one line of text so that a whole sequence compares in one expectation. The
// coordinates are relative to the widget, and " user" is appended when the registered pointer
// arrives non-null.
int note_mouse(int id, const Q_GUI_MOUSE_EVENT *ev, void *user)
{
    char line[96];
    snprintf(line, sizeof line, "%d type %d button %d at %g,%g wheel %d%s", id, ev->type, ev->button, ev->x, ev->y,
             ev->wheel, user ? " user" : "");
    records.push_back(line);
    return mouse_answer;
}
void note_destroy(void *user)
{
    destroyed.push_back(user);
}

/* The grid's callbacks write what they were asked into these. */
std::vector<std::string> cells;
std::vector<std::pair<size_t, size_t>> ranges;
std::vector<std::string> grid_presses;
int wheel_taken = 0;
void grid_cell(int, size_t index, float x, float y, float w, float h, void *)
{
    char line[96];
    snprintf(line, sizeof line, "%zu at %g,%g %gx%g", index, x, y, w, h);
    cells.push_back(line);
    al_draw_filled_rectangle(x, y, x + w, y + h, kinds_rgb(255, 0, 255));
}
void grid_range(int, size_t first, size_t end, void *)
{
    ranges.push_back({first, end});
}
// Q_GUI_GRID_NONE is tested first because it is a marker, not an index to print. The string from
// std::to_string lives until the snprintf call ends, so its c_str() stays valid there.
void grid_press(int, size_t index, int button, float x, float y, void *)
{
    char line[96];
    snprintf(line, sizeof line, "%s button %d at %g,%g", index == Q_GUI_GRID_NONE ? "none" : std::to_string(index).c_str(),
             button, x, y);
    grid_presses.push_back(line);
}
int grid_wheel(int, int, int, void *)
{
    return wheel_taken;
}

// Fixture whose callbacks write into the file's globals. Those outlive a single test, so SetUp has
// to empty them; a new global that a callback writes needs a line there too.
class GuiCustom : public GuiKindsTest {
protected:
    void SetUp() override
    {
        GuiKindsTest::SetUp();
        drawn.clear();
        records.clear();
        destroyed.clear();
        cells.clear();
        ranges.clear();
        grid_presses.clear();
        mouse_answer = 0;
        wheel_taken = 0;
    }
    // The grid's state is the draw_user of the custom widget that carries it. The casts check
    // nothing, so the id must come from q_gui_grid_new.
    Q_GUI_GRID *grid(int id) { return (Q_GUI_GRID *)((Q_GUI_CUSTOM_DATA *)wgt(id)->data)->draw_user; }
    // Builds a grid at the window's origin with a 12-pixel scrollbar. Cell size and gap keep their
    // defaults of 64 and 4, on which the numbers in the tests rest.
    int new_grid(size_t count, float w = 300, float h = 300)
    {
        Q_GUI_GRID_CALLBACKS cb = {};
        cb.draw_cell = grid_cell;
        cb.visible_range = grid_range;
        cb.on_mouse = grid_press;
        cb.on_wheel = grid_wheel;
        int g = q_gui_grid_new(ctx, win_id, &cb, NULL);
        q_gui_grid_set_rect(ctx, g, 0, 0, w, h, 12);
        q_gui_grid_set_count(ctx, g, count);
        return g;
    }
};

} // namespace

TEST_F(GuiCustom, OwnerDrawsOrTheBodyShowsThroughAndDisabledIsVeiled)
{
    display(300, 200);
    int c = q_gui_add_custom(ctx, win_id, 20, 30, 50, 40, NULL, NULL);
    draw();
    const std::array<int, 4> body = px(150, 150);
    // (45, 50) is the widget's centre, 20 + 25 and 30 + 20, while (150, 150) lies outside it.
    EXPECT_EQ(px(45, 50), body) << "nothing drawn without on_draw";
    q_gui_widget_set_enabled(ctx, c, 0);
    draw();
    const std::array<int, 4> veiled_body = px(45, 50);
    EXPECT_NE(veiled_body, body) << "only the veil";
    EXPECT_EQ(px(150, 150), body);

    int d = q_gui_add_custom(ctx, win_id, 100, 30, 50, 40, paint_green, NULL);
    draw();
    ASSERT_EQ(drawn.size(), 1u);
    EXPECT_EQ(drawn[0].id, d);
    EXPECT_FLOAT_EQ(drawn[0].x, 100);
    EXPECT_FLOAT_EQ(drawn[0].y, 30);
    EXPECT_EQ(drawn[0].font, font);
    EXPECT_TRUE(px_is(125, 50, kinds_rgb(0, 200, 0)));
    q_gui_widget_set_enabled(ctx, d, 0);
    draw();
    // drawn isn't emptied between the two passes, so the second entry comes from the disabled one.
    // The other widget has no callback and adds none.
    EXPECT_EQ(drawn.size(), 2u) << "drawn while disabled";
    EXPECT_FALSE(px_is(125, 50, kinds_rgb(0, 200, 0), 4)) << "and veiled";
    EXPECT_GT(px(125, 50)[1], px(125, 50)[0] + 20) << "the green still shows under the veil";
}

TEST_F(GuiCustom, DestroyRunsOnceWithDrawUserWhenTheContextGoes)
{
    int token = 7;
    int c = q_gui_add_custom(ctx, win_id, 0, 0, 10, 10, NULL, &token);
    q_gui_custom_set_destroy(ctx, c, note_destroy);
    int l = q_gui_add_label(ctx, win_id, "x", 0, 0, 10, 10, 0);
    q_gui_custom_set_destroy(ctx, l, note_destroy); /* not a custom widget: nothing */
    int replaced = q_gui_add_custom(ctx, win_id, 0, 0, 10, 10, NULL, NULL);
    q_gui_custom_set_destroy(ctx, replaced, note_destroy);
    q_gui_custom_set_destroy(ctx, replaced, NULL);
    LogCapture log;
    q_gui_custom_set_destroy(NULL, c, note_destroy);
    q_gui_custom_set_mouse(NULL, c, note_mouse, NULL);
    EXPECT_TRUE(logged_check(log, "ctx"));
    EXPECT_TRUE(destroyed.empty());
    q_gui_close_window(ctx, win_id);
    EXPECT_TRUE(destroyed.empty()) << "closing keeps the widgets";
    q_gui_destroy_ctx(&ctx);
    // One entry from three widgets: the label took no callback, and the second custom widget had
    // its callback replaced by NULL.
    ASSERT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(destroyed[0], &token);
}

TEST_F(GuiCustom, MouseRecordsReachTheOwnerAndAnUnusedWheelScrollsTheWindow)
{
    q_gui_window_set_flags(ctx, win_id, Q_GUI_WINDOW_NO_TITLEBAR | Q_GUI_WINDOW_SCROLL);
    widget(win_id, 99, 0, 0, 10, 1000); /* content to scroll */
    int c = q_gui_add_custom(ctx, win_id, 20, 30, 50, 40, NULL, NULL);
    q_gui_custom_set_mouse(ctx, c, note_mouse, &records);
    const std::string id = std::to_string(c);
    move(25, 35);
    press(25, 35);
    move(30, 38);
    release(30, 38);
    press(40, 40, 2);
    release(40, 40, 2);
    // Six inputs give five records. (25, 35) less the widget's corner (20, 30) is 5,5; a move with
    // the button held is type 4 instead of 3; and the release of button 2 isn't reported.
    EXPECT_EQ(records, (std::vector<std::string>{
                           id + " type 3 button 0 at 5,5 wheel 0 user",
                           id + " type 1 button 1 at 5,5 wheel 0 user",
                           id + " type 4 button 1 at 10,8 wheel 0 user",
                           id + " type 2 button 1 at 10,8 wheel 0 user",
                           id + " type 1 button 2 at 20,10 wheel 0 user",
                       }));
    EXPECT_NE(ctx->focused, c) << "never focused";
    /* a wheel notch the owner does not use scrolls the window */
    records.clear();
    const float before = win(win_id)->scroll_y;
    wheel(30, 40, -1);
    EXPECT_EQ(records.size(), 1u);
    EXPECT_GT(win(win_id)->scroll_y, before);
    mouse_answer = 1;
    // Undoes the earlier notch, so that 0 afterwards means this one scrolled nothing. records
    // isn't cleared here, hence the count of 2.
    win(win_id)->scroll_y = 0;
    wheel(30, 40, -1);
    EXPECT_EQ(records.size(), 2u);
    EXPECT_FLOAT_EQ(win(win_id)->scroll_y, 0) << "used by the owner";
}

TEST_F(GuiCustom, GridColumnsRowsAndItsScrollbar)
{
    LogCapture log;
    Q_GUI_GRID_CALLBACKS none = {};
    EXPECT_EQ(q_gui_grid_new(ctx, win_id, &none, NULL), -1);
    EXPECT_EQ(log_line(log, "grid: draw_cell is required").rfind("ERR:", 0), 0u) << log.text();
    EXPECT_EQ(q_gui_grid_new(ctx, win_id, NULL, NULL), -1);
    EXPECT_TRUE(logged_check(log, "callbacks"));

    /* 300 wide, 64-pixel cells, gap 4: (300 + 4) / 68 = 4 columns */
    int g = new_grid(9);
    EXPECT_EQ(q_gui_grid_columns(ctx, g), 4);
    EXPECT_EQ(q_gui_grid_scrollbar_shown(ctx, g), 0);
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 0);
    // Nine items in four columns make 3 rows: 4 + 3 * 68 = 208. One pixel less needs the bar; the
    // exact height further down doesn't.
    q_gui_grid_set_rect(ctx, g, 0, 0, 300, 207, 12); /* 3 rows: 208 tall */
    EXPECT_EQ(q_gui_grid_scrollbar_shown(ctx, g), 1);
    q_gui_grid_set_rect(ctx, g, 0, 0, 300, 208, 12);
    EXPECT_EQ(q_gui_grid_scrollbar_shown(ctx, g), 0);

    /* 40 items: 10 rows, 684 tall; the bar shows and the cells get 288 */
    q_gui_grid_set_rect(ctx, g, 0, 0, 300, 300, 12);
    q_gui_grid_set_count(ctx, g, 40);
    EXPECT_EQ(q_gui_grid_scrollbar_shown(ctx, g), 1);
    // The bar's 12 pixels come off the grid's own widget. (288 + 4) / 68 still rounds down to 4,
    // so the bar doesn't change the row count.
    EXPECT_FLOAT_EQ(wgt(g)->w, 288);
    EXPECT_EQ(q_gui_grid_columns(ctx, g), 4);
    Q_GUI_WIDGET *bar = wgt(q_gui_grid_scrollbar(ctx, g));
    EXPECT_EQ(bar->visible, 1);
    EXPECT_FLOAT_EQ(bar->x, 288);
    EXPECT_FLOAT_EQ(bar->w, 12);
    q_gui_grid_set_scroll(ctx, g, 1e6f);
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 684 - 300);
    EXPECT_DOUBLE_EQ(q_gui_scrollbar_get_pos(ctx, bar->id), 384);
    EXPECT_DOUBLE_EQ(((Q_GUI_SCROLLBAR_DATA *)bar->data)->content, 684);

    /* back to 8 items: no bar, no scroll; hidden grids hide their bar */
    q_gui_grid_set_count(ctx, g, 8);
    EXPECT_EQ(bar->visible, 0);
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 0);
    q_gui_grid_set_count(ctx, g, 40);
    q_gui_grid_set_visible(ctx, g, 0);
    EXPECT_EQ(bar->visible, 0);
    EXPECT_EQ(wgt(g)->visible, 0);
    q_gui_grid_set_visible(ctx, g, 1);
    EXPECT_EQ(bar->visible, 1);

    /* a cell width of 0 is refused; a negative gap is 0 */
    q_gui_grid_set_cell_size(ctx, g, 0, 50, 4);
    EXPECT_FLOAT_EQ(grid(g)->cell_w, 64);
    q_gui_grid_set_cell_size(ctx, g, 72, 72, -3);
    EXPECT_FLOAT_EQ(grid(g)->gap, 0);
    EXPECT_EQ(q_gui_grid_columns(ctx, g), 4); /* 288 / 72 */

    /* not a grid */
    int l = q_gui_add_label(ctx, win_id, "x", 0, 0, 10, 10, 0);
    EXPECT_EQ(q_gui_grid_columns(ctx, l), 0);
    EXPECT_EQ(q_gui_grid_scrollbar(ctx, l), -1);
}

TEST_F(GuiCustom, GridWheelPressesAndHitTests)
{
    int g = new_grid(40);
    /* the wheel: one notch is one row of 68 */
    wheel(100, 100, -1);
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 68);
    EXPECT_DOUBLE_EQ(q_gui_scrollbar_get_pos(ctx, q_gui_grid_scrollbar(ctx, g)), 68);
    wheel(100, 100, 3);
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 0);
    wheel(100, 100, -20);
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 384);
    wheel_taken = 1;
    wheel(100, 100, 1);
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 384) << "taken by the program";
    q_gui_grid_set_scroll(ctx, g, 0);

    /* hit tests: a gap counts for the cell before it; right of the last
     * column, that column; below the last item, none */
    struct {
        float x, y;
        int hit;
        size_t item;
    } cases[] = {
        {10, 10, 1, 0},   {70, 10, 1, 0}, /* the gap right of column 0 */
        {73, 10, 1, 1},   {287, 10, 1, 3}, {10, 71, 1, 0}, {10, 73, 1, 4},
        {2, 2, 1, 0},     /* the gap before everything */
        {290, 10, 0, 0},  /* over the scrollbar: not the grid */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y);
        // Starts at an index no case expects, so an output left unwritten on a hit fails the test.
        size_t item = 999;
        EXPECT_EQ(q_gui_grid_index_at(ctx, g, c.x, c.y, &item), c.hit);
        if (c.hit) {
            EXPECT_EQ(item, c.item);
        }
    }
    q_gui_grid_set_count(ctx, g, 6);
    size_t item = 0;
    // x = 150 is in column 2 and y = 80 in row 1, which gives index 1 * 4 + 2 = 6, one past the
    // last of six items.
    EXPECT_EQ(q_gui_grid_index_at(ctx, g, 150, 80, &item), 0) << "below the last item";

    /* presses: reported with the item (or none) at display coordinates */
    press(150, 10);
    release(150, 10);
    press(150, 80, 2);
    release(150, 80, 2);
    EXPECT_EQ(grid_presses, (std::vector<std::string>{"2 button 1 at 150,10", "none button 2 at 150,80"}));

    /* scroll_to: an item in view leaves the scroll alone */
    q_gui_grid_set_count(ctx, g, 40);
    q_gui_grid_scroll_to(ctx, g, 5);
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 0);
    q_gui_grid_scroll_to(ctx, g, 39); /* row 9: bottom 684 */
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 384);
    // An item above the view is brought to the top edge: row 1 starts at 4 + 68, so the scroll
    // becomes 72.
    q_gui_grid_scroll_to(ctx, g, 4); /* row 1: top 72 */
    EXPECT_FLOAT_EQ(q_gui_grid_get_scroll(ctx, g), 72);
    float x, y, w, h;
    EXPECT_EQ(q_gui_grid_cell_rect(ctx, g, 5, &x, &y, &w, &h), 1);
    EXPECT_FLOAT_EQ(x, 72);
    EXPECT_FLOAT_EQ(y, 0);
    // At scroll 72 item 0 spans -68 to -4, entirely above the view. The outputs may be NULL when
    // just the answer is wanted.
    EXPECT_EQ(q_gui_grid_cell_rect(ctx, g, 0, NULL, NULL, NULL, NULL), 0) << "scrolled out";
    EXPECT_EQ(q_gui_grid_cell_rect(ctx, g, 40, NULL, NULL, NULL, NULL), 0);
}

TEST_F(GuiCustom, GridDrawsTheVisibleCellsClippedAndReportsTheRange)
{
    display(400, 400);
    int g = new_grid(40, 300, 150);
    q_gui_grid_set_scroll(ctx, g, 100);
    draw();
    /* rows 1 to 1 + 150 / 68 + 1 = 4 (row r at 4 + 68 r - 100), four cells each */
    ASSERT_EQ(cells.size(), 16u);
    EXPECT_EQ(cells[0], "4 at 4,-28 64x64");
    // Row 4, column 3: x is 4 + 3 * 68 and y is 4 + 4 * 68 - 100 = 176. That is below the
    // 150-pixel grid, so the callback is also asked for cells that clipping hides completely.
    EXPECT_EQ(cells[15], "19 at 208,176 64x64");
    ASSERT_EQ(ranges.size(), 1u);
    // The end is exclusive: rows 1 to 5 are items 4 to 23.
    EXPECT_EQ(ranges[0], (std::pair<size_t, size_t>(4, 24))) << "a row more than drawn";
    const ALLEGRO_COLOR cell = kinds_rgb(255, 0, 255);
    EXPECT_TRUE(px_is(10, 0, cell)) << "row 1 clipped at the top";
    EXPECT_TRUE(px_is(10, 149, cell));
    // Row 3 covers 108 to 172, so without clipping this pixel would have the cell colour.
    EXPECT_FALSE(px_is(10, 160, cell)) << "nothing below the grid";
    EXPECT_FALSE(px_is(70, 50, cell)) << "the gaps";
}
