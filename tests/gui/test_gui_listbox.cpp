/* List boxes and radio lists: their rows and how they grow, selection,
 * scrolling, the layout and the pixels they paint, and what presses, keys
 * and the wheel do through the event routing. */
#include <algorithm>
#include <cmath>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "gui_test.h"

namespace {

ALLEGRO_COLOR rgb(int r, int g, int b)
{
    // The float divisor matters: 120 / 255 in integers would be 0, while 120 / 255.0f gives about
    // 0.47. Alpha is fixed at 1, so a painted part hides what is under it.
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

/* Opaque flat colours, so probes see exactly one colour per part. */
Q_GUI_THEME flat_theme()
{
    Q_GUI_THEME t = q_gui_default_theme();
    t.bg_normal = rgb(0, 0, 0);
    t.bg_hover = rgb(0, 0, 90);
    t.bg_active = rgb(0, 120, 0);
    t.border_normal = rgb(0, 0, 0);
    t.text_normal = rgb(255, 255, 255);
    t.text_active = rgb(255, 255, 0);
    return t;
}

// One record serves both kinds of list. The radio callback has no selected argument and stores -1
// there, which cannot be mistaken for the 0 or 1 of a list box row.
struct Pick {
    int id, index, selected;
};
// A global, because the callbacks are plain functions and the tests register them with a NULL user
// pointer. It outlives the fixture, so SetUp empties it before a test runs.
std::vector<Pick> picks;
void on_list(int id, int index, int selected, void *)
{
    picks.push_back({id, index, selected});
}
void on_radio(int id, int index, void *)
{
    picks.push_back({id, index, -1});
}

class GuiListbox : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        picks.clear();
        win = q_gui_add_window(ctx, "Lists", 0, 0, 400, 300);
        // A fatal failure here makes googletest skip the test body, so no test goes on with a
        // window id of -1.
        ASSERT_GE(win, 0);
    }
    // The cast is unchecked and the widget pointer is dereferenced at once, so the id must belong
    // to a live list box. rl() has the same precondition for radio lists.
    Q_GUI_LISTBOX_DATA *lb(int id) { return (Q_GUI_LISTBOX_DATA *)q_gui_get_widget(ctx, id)->data; }
    Q_GUI_RADIOLIST_DATA *rl(int id) { return (Q_GUI_RADIOLIST_DATA *)q_gui_get_widget(ctx, id)->data; }
    // Builds a list whose row i reads "row i" and whose callback records into picks. In these
    // tests mode 1 keeps a single selection and mode 2 lets rows be toggled one by one.
    int list(int mode, int rows, float w = 100, float h = 100)
    {
        int id = q_gui_add_listbox(ctx, win, 0, 0, w, h, mode, on_list, NULL);
        for (int i = 0; i < rows; i++) q_gui_listbox_add_item(ctx, id, ("row " + std::to_string(i)).c_str());
        return id;
    }
    /* Feeds an event to the toolkit on the main display. */
    int feed(ALLEGRO_EVENT ev) { return q_gui_process_event(ctx, &ev); }
    // Sends a move, a button down and a button up at one point, reusing the event so that all
    // three carry the same position. The move comes first so that the toolkit knows what lies
    // under the pointer. The result is that of the button down alone; fractions of a pixel are
    // dropped.
    int press_at(float x, float y)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = ALLEGRO_EVENT_MOUSE_AXES;
        ev.mouse.x = (int)x;
        ev.mouse.y = (int)y;
        feed(ev);
        ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_DOWN;
        ev.mouse.button = 1;
        int used = feed(ev);
        ev.type = ALLEGRO_EVENT_MOUSE_BUTTON_UP;
        feed(ev);
        return used;
    }
    // Returns what the routing answers: 1 when the focused widget used the key, 0 when it did not.
    // A widget must have the focus first, which the tests arrange with a press.
    int key(int keycode)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = keycode;
        return feed(ev);
    }
    int win = -1;
};

TEST_F(GuiListbox, RowsGrowByDoublingAndKeepTextsAndFlags)
{
    int id = q_gui_add_listbox(ctx, win, 0, 0, 100, 100, 2, NULL, NULL);
    std::vector<size_t> caps;
    for (int i = 0; i < 17; i++) {
        ASSERT_EQ(q_gui_listbox_add_item(ctx, id, ("item " + std::to_string(i)).c_str()), i);
        // Row 3 is selected while the array still has its first size, so its flag has to survive
        // both later growths, at the 9th and the 17th row.
        if (i == 3) q_gui_listbox_set_selected(ctx, id, 3, 1);
        caps.push_back(lb(id)->capacity);
    }
    // caps[i] is the capacity once i + 1 rows exist. Eight rows fill the first array, so caps[7]
    // is still 8, and the ninth row doubles it to 16.
    EXPECT_EQ(caps[0], 8u);
    EXPECT_EQ(caps[7], 8u);
    EXPECT_EQ(caps[8], 16u);
    EXPECT_EQ(caps[16], 32u);
    EXPECT_EQ(q_gui_listbox_get_count(ctx, id), 17);
    for (int i = 0; i < 17; i++) {
        EXPECT_EQ(std::string(q_gui_listbox_get_item_text(ctx, id, i)), "item " + std::to_string(i));
        EXPECT_EQ(q_gui_listbox_is_selected(ctx, id, i), i == 3);
    }
    /* clearing keeps the array; a new row starts unselected */
    q_gui_listbox_clear(ctx, id);
    EXPECT_EQ(lb(id)->capacity, 32u);
    EXPECT_EQ(q_gui_listbox_get_count(ctx, id), 0);
    // Four rows are enough to fill slot 3 again, the one that held the selected row before the
    // clear. A flag left behind there would show up in the next check.
    for (int i = 0; i < 4; i++) q_gui_listbox_add_item(ctx, id, "again");
    EXPECT_EQ(q_gui_listbox_is_selected(ctx, id, 3), 0);
    EXPECT_EQ(q_gui_listbox_get_selected(ctx, id), -1);
}

TEST_F(GuiListbox, ItemTextsAreCutAtACharacterBoundary)
{
    int id = q_gui_add_listbox(ctx, win, 0, 0, 100, 100, 1, NULL, NULL);
    int rid = q_gui_add_radiolist(ctx, win, 0, 100, 100, 100, NULL, NULL);
    std::string ascii(200, 'a');
    // The 126 letters take bytes 0 to 125 and the two bytes of the accent are 126 and 127. A cut
    // after 127 bytes would keep half a character, so the whole of it is dropped and 126 bytes
    // remain.
    std::string accented = std::string(126, 'b') + "\xc3\xa9" + "tail"; /* é straddles byte 127 */
    struct {
        const char *text;
        std::string kept;
    } cases[] = {
        {ascii.c_str(), std::string(127, 'a')},
        {accented.c_str(), std::string(126, 'b')},
        {NULL, ""},
        {"\xe2\x82\xac", "\xe2\x82\xac"},
    };
    for (auto &c : cases) {
        // The lists keep growing from case to case, so the row is read back by the index that the
        // add returned.
        int i = q_gui_listbox_add_item(ctx, id, c.text);
        EXPECT_EQ(std::string(q_gui_listbox_get_item_text(ctx, id, i)), c.kept);
        int r = q_gui_radiolist_add_item(ctx, rid, c.text);
        EXPECT_EQ(std::string(rl(rid)->items[r].text), c.kept);
    }
    // A row or a widget that does not exist gives an empty string and not a null pointer, from
    // which std::string could not be built.
    EXPECT_EQ(std::string(q_gui_listbox_get_item_text(ctx, id, 99)), "");
    EXPECT_EQ(std::string(q_gui_listbox_get_item_text(ctx, 9999, 0)), "");
}

TEST_F(GuiListbox, SetSelectedFollowsTheSelectionMode)
{
    // Selecting row 3 replaces row 1 in mode 1 but joins it in modes 2 and 0. Clearing the flag of
    // row 3, which was not set, leaves row 1 alone.
    struct {
        int mode, index, flag;
        std::vector<int> selected; /* rows selected afterwards, row 1 selected before */
    } cases[] = {
        {1, 3, 1, {3}},    {2, 3, 1, {1, 3}}, {0, 3, 1, {1, 3}},
        {1, 3, 0, {1}},    {2, 1, 0, {}},     {1, 7, 1, {1}}, /* out of range: nothing */
        {1, -1, 1, {1}},
    };
    for (auto &c : cases) {
        // A fresh list per case keeps selections from leaking into the next one. The lists pile up
        // at the same place, which does no harm as they are addressed by id and not by the mouse.
        int id = list(c.mode, 5);
        q_gui_listbox_set_selected(ctx, id, 1, 1);
        q_gui_listbox_set_selected(ctx, id, c.index, c.flag);
        std::vector<int> got;
        for (int i = 0; i < 5; i++)
            if (q_gui_listbox_is_selected(ctx, id, i)) got.push_back(i);
        EXPECT_EQ(got, c.selected) << "mode " << c.mode << " index " << c.index << " flag " << c.flag;
        // With several rows selected the answer is the lowest index: for {1, 3} it is 1. With none
        // it is -1.
        EXPECT_EQ(q_gui_listbox_get_selected(ctx, id), got.empty() ? -1 : got[0]);
    }
    EXPECT_TRUE(picks.empty()); /* setters call nothing */
}

TEST_F(GuiListbox, RemovingRowsMovesTheFollowingUpAndKeepsTheScrollInRange)
{
    int id = list(1, 5);
    // Written straight into the data, because the setter would clamp it to 0: five rows of 20
    // pixels all fit in the height of 100.
    lb(id)->first_visible = 4;
    q_gui_listbox_set_selected(ctx, id, 4, 1);
    EXPECT_EQ(q_gui_listbox_remove_item(ctx, id, 3), 0);
    // Four rows are left, so the first visible row drops from 4 to 3, the last index. Removal
    // holds the scroll to an existing row and not to a full page, which would give 0 here.
    EXPECT_EQ(q_gui_listbox_get_scroll(ctx, id), 3);
    EXPECT_EQ(std::string(q_gui_listbox_get_item_text(ctx, id, 3)), "row 4");
    EXPECT_EQ(q_gui_listbox_get_selected(ctx, id), 3); /* the flag moved with its row */
    // Index 4 was valid until the removal above; with four rows left it is one past the end.
    EXPECT_EQ(q_gui_listbox_remove_item(ctx, id, 4), -1);
    EXPECT_EQ(q_gui_listbox_remove_item(ctx, id, -1), -1);
    // Taking row 0 four times empties the list, as the rest move up after each removal. The scroll
    // must then end at 0 and not at -1.
    for (int i = 0; i < 4; i++) EXPECT_EQ(q_gui_listbox_remove_item(ctx, id, 0), 0);
    EXPECT_EQ(q_gui_listbox_get_count(ctx, id), 0);
    EXPECT_EQ(q_gui_listbox_get_scroll(ctx, id), 0);
}

TEST_F(GuiListbox, ScrollIsClampedToTheRowsThatFit)
{
    int id = list(1, 12, 100, 100); /* 20-pixel rows: 5 fit */
    struct {
        float item_h;
        // The largest scroll is the row count less the rows that fit: 12 - 5 = 7 for rows of 20
        // pixels, and 12 - 2 = 10 for rows of 50. A height of zero or less cannot be divided by,
        // so the default of 20 is used.
        int row, want;
    } cases[] = {
        {20, 3, 3}, {20, 50, 7}, {20, -4, 0}, {50, 50, 10}, /* 2 fit */
        {0, 50, 7},                                         /* 20 stands in */
        {-5, 50, 7},
    };
    for (auto &c : cases) {
        lb(id)->item_height = c.item_h;
        q_gui_listbox_set_scroll(ctx, id, c.row);
        EXPECT_EQ(q_gui_listbox_get_scroll(ctx, id), c.want) << c.item_h << " " << c.row;
    }
    // Cleared by hand, so that the 1 found below can come only from the horizontal setter.
    ctx->dirty = 0;
    // The texts fit the width, yet 25.5 is kept: the setter has no upper limit of its own. The cut
    // to the content happens when the list is painted.
    q_gui_listbox_set_hscroll(ctx, id, 25.5f);
    EXPECT_FLOAT_EQ(q_gui_listbox_get_hscroll(ctx, id), 25.5f);
    EXPECT_EQ(ctx->dirty, 1);
    q_gui_listbox_set_hscroll(ctx, id, -3);
    EXPECT_FLOAT_EQ(q_gui_listbox_get_hscroll(ctx, id), 0);
    // NaN compares false with everything, so a bare test for "below 0" would let it through and it
    // would spread into the drawing positions.
    q_gui_listbox_set_hscroll(ctx, id, NAN);
    EXPECT_FLOAT_EQ(q_gui_listbox_get_hscroll(ctx, id), 0);
}

TEST_F(GuiListbox, PaintingStoresTheEffectiveRowHeight)
{
    /* a DejaVu size whose line height is 24 */
    ALLEGRO_FONT *f24 = nullptr;
    // The size asked for is not the line height of the font, so sizes are tried until one measures
    // exactly 24, the value the arithmetic below relies on.
    for (int px = 14; px <= 30 && !f24; px++) {
        ALLEGRO_FONT *f = dejavu(px);
        if (f && al_get_font_line_height(f) == 24) f24 = f;
    }
    ASSERT_NE(f24, nullptr);
    target(120, 120);
    int id = list(1, 3);
    // The font set on the widget has to win over the one passed to the draw call, whose lines are
    // lower. With the latter the row height would stay at 20.
    q_gui_get_widget(ctx, id)->font = f24;
    _draw_listbox(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0);
    EXPECT_FLOAT_EQ(lb(id)->item_height, 28); /* 20 is not above 24: 24 + pad 4 */
    // 30 is above the line height of 24, so painting leaves it as it is.
    lb(id)->item_height = 30;
    _draw_listbox(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0);
    EXPECT_FLOAT_EQ(lb(id)->item_height, 30);
    // The 12 is the text padding of 6 on both sides.
    EXPECT_FLOAT_EQ(q_gui_listbox_content_width(ctx, id), al_get_text_width(f24, "row 0") + 12.0f);
}

TEST_F(GuiListbox, MetricsAddTheHorizontalBarOnlyForWideTexts)
{
    int id = q_gui_add_listbox(ctx, win, 0, 0, 100, 100, 1, NULL, NULL);
    Q_GUI_LISTBOX_METRICS m;
    // Refills m from the current rows without painting, so it must be called again after a change
    // to the list.
    auto measure = [&] { _listbox_metrics(q_gui_get_widget(ctx, id), lb(id), font, &ctx->style, &m); };
    measure();
    EXPECT_EQ(m.hbar, 0);
    EXPECT_FLOAT_EQ(m.content_w, 0);
    EXPECT_EQ(m.visible, 5);
    for (int i = 0; i < 4; i++) q_gui_listbox_add_item(ctx, id, "x");
    q_gui_listbox_add_item(ctx, id, std::string(11, 'W').c_str()); /* 88 + 12 = 100 */
    measure();
    EXPECT_EQ(m.hbar, 0); /* 5 rows fit: view 100, content within 101 */
    EXPECT_FLOAT_EQ(m.view_w, 100);
    // One pixel over is tolerated, eight are not: 108 exceeds 101. Removing a narrow row
    // afterwards brings the count back to 5, so the height alone still asks for no vertical bar.
    q_gui_listbox_add_item(ctx, id, std::string(12, 'W').c_str()); /* 96 + 12 = 108 */
    q_gui_listbox_remove_item(ctx, id, 0);
    measure();
    /* 5 rows fit in 100 but not in 100 - 12: both bars */
    EXPECT_FLOAT_EQ(m.content_w, 108);
    // The horizontal bar takes 12 from the height, and 88 / 20 leaves 4 whole rows for 5. That
    // brings in the vertical bar, which takes 12 from the width and leaves 88.
    EXPECT_EQ(m.hbar, 1);
    EXPECT_EQ(m.visible, 4);
    EXPECT_FLOAT_EQ(m.view_w, 88);
    // The same numbers are reached in the other order: 6 rows do not fit in 100, so the width is
    // 88 already when the text of 108 is compared with it.
    q_gui_listbox_add_item(ctx, id, "x"); /* 6 rows: the vertical bar came first */
    measure();
    EXPECT_EQ(m.hbar, 1);
    EXPECT_EQ(m.visible, 4);
    EXPECT_FLOAT_EQ(m.view_w, 88);
}

TEST_F(GuiListbox, WideTextIsDrawnWholeUnderAHorizontalBarElseCutWithDots)
{
    // Set here so that the text starts at x 4 and the sums below come out in whole glyphs of 8
    // pixels.
    ctx->style.item_text_padding = 4;
    const std::string wide(30, 'W');
    /* the reference: the text drawn alone, 16 pixels to the left */
    target(200, 100);
    al_draw_text(font, rgb(255, 255, 255), 4 - 16, 6, 0, wide.c_str());
    std::vector<std::array<int, 4>> want;
    // The 8-pixel glyphs sit in the middle of a 20-pixel row, from y (20 - 8) / 2 = 6 to 13. The
    // second loop must walk in the same order, since the pixels are paired by position.
    for (int x = 0; x < 80; x++)
        for (int y = 6; y < 14; y++) want.push_back(px(x, y));

    target(200, 100);
    int id = q_gui_add_listbox(ctx, win, 0, 0, 87, 60, 1, NULL, NULL);
    q_gui_get_widget(ctx, id)->theme = flat_theme();
    q_gui_listbox_add_item(ctx, id, wide.c_str());
    // The content is 30 * 8 + 8 = 248 wide against a view of 87, so 16 is well inside the range
    // and painting must not alter it.
    q_gui_listbox_set_hscroll(ctx, id, 16);
    _draw_listbox(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0);
    size_t k = 0, differ = 0;
    for (int x = 0; x < 80; x++)
        for (int y = 6; y < 14; y++) differ += px(x, y) != want[k++];
    // The border covers column 0, where the 8 probed lines may differ from the bare text.
    EXPECT_LE(differ, 8u); /* only the border column */
    // The bar fills the lowest 12 pixels, so y 54 is in its middle. Whether track or thumb lies at
    // x 40 depends on the scroll, hence either colour will do.
    EXPECT_TRUE(px_is(40, 60 - 6, ctx->style.scrollbar_track_color, 40) ||
                px_is(40, 60 - 6, ctx->style.scrollbar_thumb_color, 40));
    EXPECT_FLOAT_EQ(q_gui_listbox_get_hscroll(ctx, id), 16);

    /* 80 pixels of text plus 8 of padding fit 87 + 1: no bar, cut to 79 */
    target(200, 100);
    // The room for text is 87 - 8 = 79 pixels. Nine glyphs take 72 and a tenth would need 80, so
    // six letters and three dots remain.
    al_draw_text(font, rgb(255, 255, 255), 4, 6, 0, "WWWWWW...");
    want.clear();
    for (int x = 0; x < 87; x++)
        for (int y = 0; y < 60; y++) want.push_back(px(x, y));
    target(200, 100);
    int cut = q_gui_add_listbox(ctx, win, 0, 0, 87, 60, 1, NULL, NULL);
    q_gui_get_widget(ctx, cut)->theme = flat_theme();
    q_gui_listbox_add_item(ctx, cut, std::string(10, 'W').c_str());
    _draw_listbox(q_gui_get_widget(ctx, cut), 0, 0, font, &ctx->style, 0);
    k = differ = 0;
    for (int x = 0; x < 87; x++)
        for (int y = 0; y < 60; y++) {
            bool border = x == 0 || y == 0 || x == 86 || y == 59;
            differ += !border && px(x, y) != want[k];
            // Advanced for border pixels too, although they are not compared; otherwise the pairs
            // would slip out of step with the reference.
            k++;
        }
    EXPECT_EQ(differ, 0u);
}

TEST_F(GuiListbox, SelectedAndHoveredRowsAreFilledAndTheBarShowsForMoreRows)
{
    target(120, 120);
    int id = list(2, 8, 100, 100);
    q_gui_get_widget(ctx, id)->theme = flat_theme();
    // With row 1 on top, row n is painted at (n - 1) * 20. The probes at x 80 lie right of the
    // 40-pixel texts, and 2 pixels down they are clear of the row's edge.
    lb(id)->first_visible = 1;
    q_gui_listbox_set_selected(ctx, id, 2, 1);
    lb(id)->hover_index = 3;
    _draw_listbox(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0);
    EXPECT_TRUE(px_is(80, 20 + 2, rgb(0, 120, 0)));  /* row 2 is the second shown */
    EXPECT_TRUE(px_is(80, 40 + 2, rgb(0, 0, 90)));   /* row 3 hovered */
    EXPECT_TRUE(px_is(80, 60 + 2, rgb(0, 0, 0)));    /* row 4 plain */
    EXPECT_TRUE(px_is(86, 20 + 2, rgb(0, 120, 0)));
    EXPECT_TRUE(px_is(87, 20 + 2, rgb(0, 0, 0))); /* inset 1 short of the vertical bar at 88 */
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, id);
    // Painting records where the bar went: 100 - 12 = 88.
    EXPECT_FLOAT_EQ(w->zone_a.x, 88);
    EXPECT_FLOAT_EQ(w->zone_a.w, 12);
    /* the selected row's text is in text_active */
    bool yellow = false;
    // Row 2 starts at y 20 and its glyphs at 20 + 6. One yellow pixel in that area is enough,
    // whatever the shapes of the letters.
    for (int x = 6; x < 60; x++)
        for (int y = 26; y < 34; y++) yellow |= px_is(x, y, rgb(255, 255, 0));
    EXPECT_TRUE(yellow);
}

TEST_F(GuiListbox, BitmapSettersLogForOtherKinds)
{
    LogCapture log;
    int rid = q_gui_add_radiolist(ctx, win, 0, 0, 100, 100, NULL, NULL);
    int id = list(1, 1);
    q_gui_listbox_set_bitmaps(ctx, rid, NULL, NULL, NULL);
    // rfind with position 0 matches at the start alone, so this checks that the line found begins
    // with the warning level.
    EXPECT_EQ(log_line(log, "q_gui_listbox_set_bitmaps: widget " + std::to_string(rid) + " is not a listbox")
                  .rfind("WARNING:", 0),
              0u);
    q_gui_radiolist_set_bitmaps(ctx, id, NULL, NULL, NULL);
    EXPECT_NE(log_line(log, "q_gui_radiolist_set_bitmaps: widget " + std::to_string(id) + " is not a radiolist"),
              "");
    // Without a context the id cannot be looked up, so a real list box is reported as not being
    // one, in addition to the failed check on ctx.
    q_gui_listbox_set_bitmaps(NULL, id, NULL, NULL, NULL);
    EXPECT_TRUE(logged_check(log, "ctx"));
    EXPECT_NE(log_line(log, "q_gui_listbox_set_bitmaps: widget " + std::to_string(id) + " is not a listbox"), "");
    /* every query on another kind answers its failure value */
    EXPECT_EQ(q_gui_listbox_add_item(ctx, rid, "x"), -1);
    EXPECT_EQ(q_gui_radiolist_add_item(ctx, id, "x"), -1);
    EXPECT_EQ(q_gui_radiolist_get_selected(ctx, id), -1);
}

TEST_F(GuiListbox, RadioListSelectionAcceptsOnlyRowsAndNone)
{
    int id = q_gui_add_radiolist(ctx, win, 0, 0, 100, 100, on_radio, NULL);
    for (const char *t : {"a", "b", "c"}) q_gui_radiolist_add_item(ctx, id, t);
    struct {
        int set, want;
    } cases[] = {{2, 2}, {3, 2}, {-2, 2}, {-1, -1}, {0, 0}};
    for (auto &c : cases) {
        q_gui_radiolist_set_selected(ctx, id, c.set);
        EXPECT_EQ(q_gui_radiolist_get_selected(ctx, id), c.want) << c.set;
    }
    // Scrolled by hand, so that clearing has something to put back to 0.
    rl(id)->first_visible = 2;
    q_gui_radiolist_clear(ctx, id);
    EXPECT_EQ(q_gui_radiolist_get_selected(ctx, id), -1);
    EXPECT_EQ(rl(id)->first_visible, 0);
    EXPECT_EQ(rl(id)->count, 0u);
    EXPECT_EQ(rl(id)->capacity, 8u);
    EXPECT_TRUE(picks.empty());
}

TEST_F(GuiListbox, RadioListDrawsTheSelectedDot)
{
    target(120, 120);
    // The height of 66 holds exactly three rows of 22 pixels.
    int id = q_gui_add_radiolist(ctx, win, 0, 0, 100, 66, NULL, NULL);
    q_gui_get_widget(ctx, id)->theme = flat_theme();
    for (const char *t : {"a", "b", "c"}) q_gui_radiolist_add_item(ctx, id, t);
    q_gui_radiolist_set_selected(ctx, id, 1);
    _draw_radiolist(q_gui_get_widget(ctx, id), 0, 0, font, &ctx->style, 0);
    /* rows 22 high, r = max(4, (22 - 8) / 2) = 7, centre (6 + 7, top + 11) */
    EXPECT_TRUE(px_is(13, 22 + 11, rgb(255, 255, 0)));  /* the dot in text_active */
    EXPECT_TRUE(px_is(13, 11, rgb(0, 0, 0)));           /* unselected: hollow */
    EXPECT_TRUE(px_is(13, 44 + 11, rgb(0, 0, 0)));
}

TEST_F(GuiListbox, PressesKeysAndWheelThroughTheRouting)
{
    // Two lists side by side, apart in x, so that a press picks one of them. The first has more
    // rows than the 5 that fit and can scroll; the second cannot.
    int single = q_gui_add_listbox(ctx, win, 10, 10, 100, 100, 1, on_list, NULL);
    for (int i = 0; i < 8; i++) q_gui_listbox_add_item(ctx, single, "row");
    int multi = q_gui_add_listbox(ctx, win, 150, 10, 100, 100, 2, on_list, NULL);
    for (int i = 0; i < 3; i++) q_gui_listbox_add_item(ctx, multi, "row");
    // Mouse positions are on the display, while a widget is placed below the title bar. The window
    // is at y 0, so the lists begin at 10 plus the bar's height.
    const float top = 10 + q_gui_get_window(ctx, win)->titlebar_h;

    press_at(50, top + 45); /* row 2 */
    EXPECT_EQ(q_gui_listbox_get_selected(ctx, single), 2);
    EXPECT_EQ(q_gui_get_focus(ctx), single);
    ASSERT_EQ(picks.size(), 1u);
    EXPECT_EQ(picks[0].index, 2);
    EXPECT_EQ(picks[0].selected, 1);

    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(q_gui_listbox_get_selected(ctx, single), 3);
    EXPECT_EQ(key(ALLEGRO_KEY_END), 1);
    EXPECT_EQ(q_gui_listbox_get_selected(ctx, single), 7);
    // Row 7 must be the last of 5 shown, so the first is 7 - 5 + 1 = 3.
    EXPECT_EQ(q_gui_listbox_get_scroll(ctx, single), 3); /* row 7 brought into 5 visible */
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 0);                  /* no change: not used */
    // The press, the first Down and End made one call apiece; the Down that changed nothing made
    // none.
    EXPECT_EQ(picks.size(), 3u);

    press_at(200, top + 25); /* toggles row 1 on, then off */
    press_at(200, top + 25);
    ASSERT_EQ(picks.size(), 5u);
    EXPECT_EQ(picks[3].selected, 1);
    EXPECT_EQ(picks[4].selected, 0);
    EXPECT_EQ(q_gui_listbox_is_selected(ctx, multi, 1), 0);
    // The presses above moved the focus to the second list, so this key goes there and is refused.
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 0); /* keys move single selections only */

    ALLEGRO_EVENT ev = {};
    ev.type = ALLEGRO_EVENT_MOUSE_AXES;
    ev.mouse.x = 50;
    ev.mouse.y = (int)top + 30;
    // Two notches move the list from row 3 to row 1, one row per notch towards the start. The list
    // under the pointer scrolls, although the other one has the focus.
    ev.mouse.dz = 2;
    feed(ev);
    EXPECT_EQ(q_gui_listbox_get_scroll(ctx, single), 1);
    // The same event again as a plain move, so that the hovered row is worked out from the new
    // scroll: 30 / 20 is the second row shown, row 2.
    ev.mouse.dz = 0;
    feed(ev);
    EXPECT_EQ(lb(single)->hover_index, 1 + 1); /* row under the pointer from the first row */
}

TEST_F(GuiListbox, ContentWidthAndScrollRangeFollowEveryChangeAtOnce)
{
    const float pad = ctx->style.item_text_padding;
    target(300, 200);
    int id = q_gui_add_listbox(ctx, win, 0, 0, 60, 100, 1, NULL, NULL);
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, id);
    /* the widest row measured afresh, without the list box */
    auto widest = [&](ALLEGRO_FONT *f) {
        float most = 0;
        for (int i = 0; i < q_gui_listbox_get_count(ctx, id); i++)
            most = std::max(most, (float)al_get_text_width(f, q_gui_listbox_get_item_text(ctx, id, i)));
        return most > 0 ? most + 2 * pad : 0;
    };
    struct Step {
        const char *what;
        std::function<void()> change;
    };
    // The steps build on one another and must keep their order. Removing index 1 takes out the
    // 12-letter row, so the width has to fall back to that of "abc".
    const Step steps[] = {
        {"add a row", [&] { q_gui_listbox_add_item(ctx, id, "abc"); }},
        {"add a wider row", [&] { q_gui_listbox_add_item(ctx, id, "abcdefghijkl"); }},
        {"add a narrower row", [&] { q_gui_listbox_add_item(ctx, id, "ab"); }},
        {"remove the widest row", [&] { q_gui_listbox_remove_item(ctx, id, 1); }},
        {"clear", [&] { q_gui_listbox_clear(ctx, id); }},
        {"add after clearing", [&] { q_gui_listbox_add_item(ctx, id, "abcdefghi"); }},
        {"a widget font 24 high", [&] { w->font = dejavu(24); }},
        {"the font at another size", [&] { w->font = dejavu(40); }},
        {"back to the default font", [&] { w->font = NULL; }},
        {"a new default font", [&] { q_gui_set_default_font(ctx, dejavu(18)); }},
    };
    for (const Step &step : steps) {
        step.change();
        ALLEGRO_FONT *f = w->font ? w->font : ctx->default_font;
        const float want = widest(f);
        EXPECT_FLOAT_EQ(q_gui_listbox_content_width(ctx, id), want) << step.what;
        /* the horizontal scroll is held within the content past the view */
        q_gui_listbox_set_hscroll(ctx, id, 1000);
        _draw_listbox(w, 0, 0, ctx->default_font, &ctx->style, 0);
        Q_GUI_LISTBOX_METRICS m;
        _listbox_metrics(w, lb(id), f, &ctx->style, &m);
        EXPECT_FLOAT_EQ(m.content_w, want) << step.what;
        EXPECT_FLOAT_EQ(q_gui_listbox_get_hscroll(ctx, id), std::max(0.0f, want - m.view_w)) << step.what;
    }
    q_gui_set_default_font(ctx, font);
}

TEST_F(GuiListbox, RepaintingAnUnchangedLongListHitsTheMeasureCache)
{
    target(300, 400);
    int id = q_gui_add_listbox(ctx, win, 0, 0, 200, 300, 1, NULL, NULL);
    for (int i = 0; i < 3000; i++) q_gui_listbox_add_item(ctx, id, ("Photograph " + std::to_string(i)).c_str());
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, id);
    _draw_listbox(w, 0, 0, font, &ctx->style, 0); /* the first paint measures every row */
    // Drops the counts of the first paint, whose misses are expected, so that the ratio below
    // covers the 20 repaints alone.
    _q_gui_text_cache_counts(NULL, NULL, 1);
    for (int frame = 0; frame < 20; frame++) _draw_listbox(w, 0, 0, font, &ctx->style, 0);
    uint64_t lookups = 0, hits = 0;
    _q_gui_text_cache_counts(&lookups, &hits, 1);
    // Guards the division, and also the meaning of the test: with no lookups at all the ratio
    // would say nothing.
    ASSERT_GT(lookups, 0u);
    EXPECT_GT((double)hits / (double)lookups, 0.95) << hits << " hits of " << lookups;
    /* the widest row is still the one measured */
    EXPECT_FLOAT_EQ(q_gui_listbox_content_width(ctx, id), 8 * 15 + 2 * ctx->style.item_text_padding);
}

TEST_F(GuiListbox, RadioListPressAndKeys)
{
    int id = q_gui_add_radiolist(ctx, win, 10, 10, 100, 66, on_radio, NULL);
    for (int i = 0; i < 5; i++) q_gui_radiolist_add_item(ctx, id, "opt");
    const float top = 10 + q_gui_get_window(ctx, win)->titlebar_h;
    // 30 / 22 puts the press on index 1.
    press_at(40, top + 30); /* second row */
    press_at(40, top + 30); /* again: called again */
    ASSERT_EQ(picks.size(), 2u);
    EXPECT_EQ(picks[1].index, 1);
    EXPECT_EQ(key(ALLEGRO_KEY_END), 1);
    EXPECT_EQ(q_gui_radiolist_get_selected(ctx, id), 4);
    // Three rows of 22 fit in 66, so showing row 4 last makes row 2 the first.
    EXPECT_EQ(rl(id)->first_visible, 2);
    EXPECT_EQ(key(ALLEGRO_KEY_END), 0);
    q_gui_radiolist_set_selected(ctx, id, -1);
    // With nothing selected Down starts from -1 and lands on row 0, and the list scrolls back up
    // to show it.
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(q_gui_radiolist_get_selected(ctx, id), 0);
    EXPECT_EQ(rl(id)->first_visible, 0);
}

} // namespace
