/* Combo boxes and drop-down menus: items and entries, where and how wide
 * their open lists go, opening and closing, what the open lists paint, and
 * presses, keys and the wheel through the event routing. */
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "gui_test.h"

namespace {

// Takes components of 0 to 255 and scales them to Allegro's 0 to 1 with full alpha, so rgb(255, 0,
// 0) gives {1, 0, 0, 1}.
ALLEGRO_COLOR rgb(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

// One pick as a callback reported it. A combo box has no tag, so on_select stores -1 there, while
// a menu entry brings the tag it was added with.
struct Call {
    int id, index, tag;
};
// The callbacks are plain functions without access to the fixture, so they record here at file
// scope; SetUp must empty it or one test would count the picks of another.
std::vector<Call> calls;
int opens = 0;
void on_select(int id, int index, void *)
{
    calls.push_back({id, index, -1});
}
void on_pick(int id, int index, int tag, void *)
{
    calls.push_back({id, index, tag});
}
// Counts openings, and only for the menus that are given it as their callback.
void on_open(int, void *)
{
    opens++;
}

// Gives each test one window at the display's origin and the helpers to fill it, press on it and
// read its widgets' private data. Real input goes through q_gui_process_event, while geometry and
// drawing are asked for directly.
class GuiCombo : public GuiTest {
protected:
    void SetUp() override
    {
        // This comes first because the calls below need the context it makes.
        GuiTest::SetUp();
        calls.clear();
        opens = 0;
        win = q_gui_add_window(ctx, "Menus", 0, 0, 600, 500);
        // With no title bar and the window at (0, 0), a widget's coordinates are display
        // coordinates too: a box added at (20, 20) is pressed at (50, 30) without any offset.
        q_gui_window_set_flags(ctx, win, Q_GUI_WINDOW_NO_TITLEBAR);
        ASSERT_GE(win, 0);
    }
    // The id must belong to an existing combo box: the looked-up widget is dereferenced and its
    // data cast with no check of the kind. The same holds for dd and menus.
    Q_GUI_COMBOBOX_DATA *cd(int id) { return (Q_GUI_COMBOBOX_DATA *)q_gui_get_widget(ctx, id)->data; }
    Q_GUI_DROPMENU_DATA *dd(int id) { return (Q_GUI_DROPMENU_DATA *)q_gui_get_widget(ctx, id)->data; }
    // By default the box covers x 20 to 120 and y 20 to 40, which is where the fixed click(50, 30)
    // in the tests lands. A moved default would make those clicks miss.
    int combo(int items, float x = 20, float y = 20, float w = 100, float h = 20)
    {
        int id = q_gui_add_combobox(ctx, win, x, y, w, h, on_select, NULL);
        for (int i = 0; i < items; i++) q_gui_combobox_add_item(ctx, id, ("item " + std::to_string(i)).c_str());
        return id;
    }
    // Asks for the geometry without opening the list, so width tests need no events. It is worked
    // out at the call, from the items, style and display size of that moment.
    Q_GUI_DROPLIST combo_list(int id)
    {
        Q_GUI_DROPLIST g = {};
        EXPECT_EQ(_combobox_list_geometry(ctx, q_gui_get_widget(ctx, id), &g), 1);
        return g;
    }
    // The event comes by value so that its address can be handed on. The answer is 1 when the GUI
    // used the event and 0 when the program may have it.
    int feed(ALLEGRO_EVENT ev) { return q_gui_process_event(ctx, &ev); }
    int mouse(int type, float x, float y, int dz = 0)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = type;
        ev.mouse.x = (int)x;
        ev.mouse.y = (int)y;
        ev.mouse.dz = dz;
        ev.mouse.button = 1;
        return feed(ev);
    }
    // Moves the pointer there before pressing, as a real mouse does, so that hover is up to date.
    // Only the answer to the press is returned, since that tells whether the GUI took it.
    int click(float x, float y)
    {
        mouse(ALLEGRO_EVENT_MOUSE_AXES, x, y);
        int used = mouse(ALLEGRO_EVENT_MOUSE_BUTTON_DOWN, x, y);
        mouse(ALLEGRO_EVENT_MOUSE_BUTTON_UP, x, y);
        return used;
    }
    // Sends the character event, Allegro's typing event, with no modifiers and no character set.
    int key(int keycode)
    {
        ALLEGRO_EVENT ev = {};
        ev.type = ALLEGRO_EVENT_KEY_CHAR;
        ev.keyboard.keycode = keycode;
        return feed(ev);
    }
    int win = -1;
};

TEST_F(GuiCombo, ListGoesBelowOrAboveByTheRoomOnTheDisplay)
{
    // In the first row the list would end at 680 + 20 + 150 = 850, past 800, so it goes up to 680
    // - 150 = 530. In the last, 650 + 20 + 130 is exactly 800 and still counts as fitting.
    struct {
        float D, top, h, L;
        int up;
        float want;
    } cases[] = {
        {800, 680, 20, 150, 0, 530},  /* bottom at 700: no room below, room above */
        {800, 300, 20, 150, 1, 150},  /* upward flag and room both ways: above */
        {800, 300, 20, 150, 0, 320},  /* no flag, room below: below */
        {800, 100, 20, 150, 1, 120},  /* upward flag but no room above: below */
        {0, 300, 20, 150, 0, 320},    /* display height not known: below */
        {0, 300, 20, 150, 1, 150},    /* ... unless upward with room above */
        {0, 100, 20, 150, 1, 120},
        {800, 100, 20, 750, 0, 120},  /* fits neither: the larger room, below */
        {800, 700, 20, 750, 0, -50},  /* ... above */
        {800, 100, 20, 750, 1, -650}, /* upward flag: above even off the display */
        {800, 650, 20, 130, 0, 670},  /* exactly fits below */
    };
    // Where neither side fits, the room decides: with the box at 100 there are 100 pixels above
    // and 680 below, with the box at 700 there are 700 above and 80 below.
    for (auto &c : cases)
        EXPECT_FLOAT_EQ(_droplist_top(c.D, c.top, c.h, c.L, c.up), c.want)
            << c.D << " " << c.top << " " << c.L << " " << c.up;
}

TEST_F(GuiCombo, WideListFollowsItsWidestItemWithinTheLimits)
{
    // Starts empty so that the two items added next are the only ones; the wide one comes second,
    // so measuring just the first would show up.
    int id = combo(0);
    q_gui_combobox_add_item(ctx, id, "short");
    q_gui_combobox_add_item(ctx, id, std::string(36, 'W').c_str()); /* 288 + 2 x 6 = 300 */
    // Without flag 1 the box's width of 100 stands. A style limit of 50 wins even over that width,
    // and 0 switches a limit off. For a display of 200, 300 is cut to 200, and then to 200 - 20 =
    // 180 because the box starts at 20.
    struct {
        int flags;
        float max_w, display_w, want;
    } cases[] = {
        {0, 0, 0, 100},     {1, 0, 0, 300},   {1, 200, 0, 200}, {1, 50, 0, 50},
        {1, 50, 60, 100},   /* 50 passes the right edge at 60: max(100, 60 - 20) */
        {1, 0, 200, 180},   /* the display limits it, then the right edge */
        {1, 0, 1000, 300},  {3, 0, 0, 300},
    };
    // The style and display fields are written directly, with nothing told to the widget, so the
    // limits have to be applied anew at each geometry call and not kept with the measured width.
    for (auto &c : cases) {
        q_gui_combobox_set_flags(ctx, id, c.flags);
        ctx->style.combobox_max_dropdown_width = c.max_w;
        ctx->display_w = c.display_w;
        EXPECT_FLOAT_EQ(combo_list(id).w, c.want) << c.flags << " " << c.max_w << " " << c.display_w;
    }
    LogCapture log;
    q_gui_combobox_set_flags(ctx, 9999, 1);
    EXPECT_TRUE(logged_check(log, "wgt"));
    q_gui_combobox_set_flags(NULL, id, 1);
    EXPECT_TRUE(logged_check(log, "ctx"));
}

/* The widest item is measured once and kept: adding, removing and clearing
 * items and another font on the widget each measure it again, so the open
 * list never keeps a stale width. */
TEST_F(GuiCombo, WideListWidthFollowsEveryChangeOfItemsAndFont)
{
    // The widths used below, 172, 252 and 132, are above the box's own 100, so that lower bound
    // cannot hide a missed measurement.
    int id = combo(0);
    q_gui_combobox_set_flags(ctx, id, Q_GUI_COMBO_WIDE);
    q_gui_combobox_add_item(ctx, id, std::string(20, 'W').c_str()); /* 160 + 12 */
    EXPECT_FLOAT_EQ(combo_list(id).w, 172);
    EXPECT_FLOAT_EQ(combo_list(id).w, 172) << "kept";
    q_gui_combobox_add_item(ctx, id, std::string(30, 'W').c_str());
    EXPECT_FLOAT_EQ(combo_list(id).w, 252) << "a longer item added";
    // Index 1 is the item of 30 letters; with it gone the width must shrink again, which a kept
    // maximum that only grows would fail.
    q_gui_combobox_remove_item(ctx, id, 1);
    EXPECT_FLOAT_EQ(combo_list(id).w, 172) << "the longest removed";
    q_gui_combobox_clear(ctx, id);
    q_gui_combobox_add_item(ctx, id, std::string(15, 'W').c_str());
    EXPECT_FLOAT_EQ(combo_list(id).w, 132) << "cleared and refilled";
    ALLEGRO_FONT *wide = dejavu(24);
    ASSERT_NE(wide, nullptr);
    // The expected width is measured with Allegro in the same font, plus the 12 pixels of padding
    // and with the box's 100 as the lower bound.
    const float want = fmaxf(100, (float)al_get_text_width(wide, std::string(15, 'W').c_str()) + 12);
    // The font is assigned straight to the field, with no call that could announce it, so the kept
    // width must itself notice that it was measured in another font.
    q_gui_get_widget(ctx, id)->font = wide;
    EXPECT_FLOAT_EQ(combo_list(id).w, want) << "the widget's own font";
    q_gui_get_widget(ctx, id)->font = nullptr;
}

TEST_F(GuiCombo, RemovingItemsKeepsTheSelectionOnItsItem)
{
    int id = combo(5);
    // With item 2 selected, removing it clears the selection, removing item 0 before it moves the
    // index down to 1, and removing item 4 after it changes nothing. No selection stays no
    // selection.
    struct {
        int selected, removed, want;
    } cases[] = {{2, 2, -1}, {2, 0, 1}, {2, 4, 2}, {-1, 1, -1}};
    for (auto &c : cases) {
        // Each case removes an item, so the five are put back before the next one.
        q_gui_combobox_clear(ctx, id);
        for (int i = 0; i < 5; i++) q_gui_combobox_add_item(ctx, id, ("item " + std::to_string(i)).c_str());
        q_gui_combobox_set_selected(ctx, id, c.selected);
        // The highlight is planted on the same row as the selection because it must follow a
        // removal by the same rule.
        cd(id)->list_hover = c.selected;
        EXPECT_EQ(q_gui_combobox_remove_item(ctx, id, c.removed), 0);
        EXPECT_EQ(q_gui_combobox_get_selected(ctx, id), c.want);
        EXPECT_EQ(cd(id)->list_hover, c.want);
        // The index alone could be right by accident, so the text is compared too: after "item 0"
        // goes, index 1 must hold "item 2", the item that was selected.
        if (c.want >= 0) {
            EXPECT_EQ(std::string(q_gui_combobox_get_item_text(ctx, id, c.want)),
                      "item " + std::to_string(c.selected));
        }
    }
    // The last case left four items, so index 4 is the first one past the end.
    EXPECT_EQ(q_gui_combobox_remove_item(ctx, id, 4), -1);
    q_gui_combobox_set_selected(ctx, id, 7); /* ignored */
    EXPECT_EQ(q_gui_combobox_get_count(ctx, id), 4);
    // Scrolled to row 3 of four; after three removals one item is left, and a first row that
    // stayed at 3 would show an empty list.
    cd(id)->list_first = 3;
    for (int i = 0; i < 3; i++) q_gui_combobox_remove_item(ctx, id, 0);
    EXPECT_EQ(cd(id)->list_first, 0);
    // Removes the last item, so the scroll position and the text lookup are also tried on an empty
    // list. The missing text must come back as "" because std::string cannot be built from a null
    // pointer.
    q_gui_combobox_remove_item(ctx, id, 0);
    EXPECT_EQ(cd(id)->list_first, 0);
    EXPECT_EQ(std::string(q_gui_combobox_get_item_text(ctx, id, 0)), "");
}

TEST_F(GuiCombo, MenuEntriesDynamicOnesAndSeparators)
{
    int id = q_gui_add_dropmenu(ctx, win, "File", 10, 10, 80, 20, on_open, NULL);
    // A separator is attached to the entry before it, and here there is none yet.
    EXPECT_EQ(q_gui_dropmenu_add_separator(ctx, id), -1);
    EXPECT_EQ(q_gui_dropmenu_add_entry(ctx, id, "Open", 1, on_pick, NULL), 0);
    EXPECT_EQ(q_gui_dropmenu_add_dynamic_entry(ctx, id, "recent.cr2", 2, on_pick, NULL), 1);
    EXPECT_EQ(q_gui_dropmenu_add_entry(ctx, id, "Quit", 3, on_pick, NULL), 2);
    // Returns 2, the index of "Quit", and not a new index: the separator is a mark on that entry
    // and does not raise the count.
    EXPECT_EQ(q_gui_dropmenu_add_separator(ctx, id), 2);
    EXPECT_EQ(dd(id)->entries[2].separator_after, 1);
    // Plants a scroll position that will lie past the end once the dynamic entry is gone and only
    // indexes 0 and 1 remain.
    dd(id)->first = 2;
    q_gui_dropmenu_clear_dynamic(ctx, id);
    ASSERT_EQ(q_gui_dropmenu_get_count(ctx, id), 2);
    EXPECT_STREQ(dd(id)->entries[0].text, "Open");
    EXPECT_STREQ(dd(id)->entries[1].text, "Quit");
    EXPECT_EQ(dd(id)->entries[1].tag, 3);
    EXPECT_EQ(dd(id)->first, 0); /* 2 entries all fit under 12 */
    q_gui_dropmenu_set_entry_text(ctx, id, 1, "Exit");
    // A null text and an index past the end are both ignored, so "Exit" stays. A null label, by
    // contrast, empties the label.
    q_gui_dropmenu_set_entry_text(ctx, id, 1, NULL);
    q_gui_dropmenu_set_entry_text(ctx, id, 5, "x");
    EXPECT_STREQ(dd(id)->entries[1].text, "Exit");
    q_gui_dropmenu_set_label(ctx, id, NULL);
    EXPECT_STREQ(dd(id)->label, "");
    q_gui_dropmenu_clear(ctx, id);
    EXPECT_EQ(q_gui_dropmenu_get_count(ctx, id), 0);
    // Clearing drops the entries but the capacity stays, so refilling the menu can use the room it
    // had.
    EXPECT_EQ(dd(id)->capacity, 8u);
}

TEST_F(GuiCombo, OpeningAMenuClosesTheComboListAndCallsOnOpenOnce)
{
    int c = combo(3);
    int m = q_gui_add_dropmenu(ctx, win, "Edit", 200, 10, 80, 20, on_open, NULL);
    int other = q_gui_add_dropmenu(ctx, win, "View", 300, 10, 80, 20, NULL, NULL);
    q_gui_dropmenu_add_entry(ctx, m, "Undo", 0, NULL, NULL);
    EXPECT_EQ(q_gui_dropmenu_set_open(ctx, other, 1), 1);
    click(50, 30); /* opens the combo list, closing the other menu */
    EXPECT_EQ(ctx->open_combobox, c);
    EXPECT_EQ(q_gui_dropmenu_is_open(ctx, other), 0);
    // Plants leftovers of an earlier opening; otherwise the resets to 0 and -1 checked below could
    // pass without anything being reset.
    dd(m)->first = 4;
    dd(m)->hover = 0;
    ctx->dirty = 0;
    EXPECT_EQ(q_gui_dropmenu_set_open(ctx, m, 1), 1);
    // The menu "View" was opened too, but it was added without a callback, so only this opening
    // counts.
    EXPECT_EQ(opens, 1);
    EXPECT_EQ(cd(c)->open, 0);
    EXPECT_EQ(ctx->open_combobox, -1);
    EXPECT_EQ(ctx->open_dropmenu, m);
    EXPECT_EQ(dd(m)->first, 0);
    EXPECT_EQ(dd(m)->hover, -1);
    EXPECT_EQ(ctx->dirty, 1);
    // The return value is the state after the call, 1 for open and 0 for closed, so 0 here is
    // success.
    EXPECT_EQ(q_gui_dropmenu_set_open(ctx, m, 0), 0);
    EXPECT_EQ(ctx->open_dropmenu, -1);
    EXPECT_EQ(q_gui_menu_is_open(ctx), 0);

    LogCapture log;
    // A list box is a real widget of the wrong kind, which reaches the kind check that a missing
    // id would not.
    int list = q_gui_add_listbox(ctx, win, 0, 200, 50, 50, 1, NULL, NULL);
    EXPECT_EQ(q_gui_dropmenu_set_open(ctx, list, 1), 0);
    EXPECT_EQ(log_line(log, "q_gui_dropmenu_set_open: " + std::to_string(list) + " is not a dropmenu").rfind("ERR:", 0),
              0u);
    q_gui_dropmenu_set_bitmaps(ctx, list, NULL, NULL);
    EXPECT_NE(log_line(log, "q_gui_dropmenu_set_bitmaps: widget " + std::to_string(list) + " is not a dropmenu"), "");
    q_gui_combobox_set_bitmaps(ctx, list, NULL, NULL, NULL);
    EXPECT_NE(log_line(log, "q_gui_combobox_set_bitmaps: widget " + std::to_string(list) + " is not a combobox"), "");
}

TEST_F(GuiCombo, ThirteenEntriesShowTwelveRowsAndABar)
{
    target(400, 400);
    ctx->display_w = ctx->display_h = 400;
    int m = q_gui_add_dropmenu(ctx, win, "Many", 10, 10, 80, 20, NULL, NULL);
    Q_GUI_THEME th = q_gui_default_theme();
    // Background and border are both black, so that the bar and the hover fill are told apart from
    // the rest of the list by colour.
    th.bg_normal = rgb(0, 0, 0);
    th.border_active = rgb(0, 0, 0);
    q_gui_get_widget(ctx, m)->theme = th;
    for (int i = 0; i < 13; i++) q_gui_dropmenu_add_entry(ctx, m, "entry", i, NULL, NULL);
    Q_GUI_DROPLIST g = {};
    ASSERT_EQ(_dropmenu_list_geometry(ctx, q_gui_get_widget(ctx, m), &g), 1);
    EXPECT_EQ(g.rows, 12);
    EXPECT_FLOAT_EQ(g.h, 12 * 20);
    EXPECT_FLOAT_EQ(g.y, 30);
    EXPECT_FLOAT_EQ(g.w, 80); /* 5 x 8 + 12 + 12 = 64, at least the button */
    // Thirteen entries do not fit in twelve rows, so the bar takes 12 of the 80 pixels from the
    // text.
    EXPECT_FLOAT_EQ(g.text_w, 80 - 12);
    EXPECT_FLOAT_EQ(q_gui_dropmenu_list_width(ctx, m), 80);
    q_gui_dropmenu_set_entry_text(ctx, m, 0, std::string(10, 'W').c_str());
    // Ten letters of 8 pixels need 80, and with 12 for padding and 12 for the bar the list is 104
    // wide, now more than the button.
    EXPECT_FLOAT_EQ(q_gui_dropmenu_list_width(ctx, m), 80 + 12 + 12);
    q_gui_dropmenu_set_entry_text(ctx, m, 0, "entry");
    q_gui_dropmenu_set_open(ctx, m, 1);
    dd(m)->hover = 1;
    // Only the open list is drawn, without the window and its button, so the samples below see
    // nothing else. The bar is sampled near its bottom because the list stands at its first row.
    _draw_dropmenu_list(ctx);
    /* the bar's track on the right, the hovered row filled left of it */
    EXPECT_TRUE(px_is(10 + 80 - 6, 30 + 239 - 4, ctx->style.scrollbar_track_color, 60));
    // Row 1 spans y 50 to 70, and x 70 lies to the right of the 40-pixel word, so this samples the
    // fill and not the text. The next line does the same in row 2, which is not hovered.
    EXPECT_TRUE(px_is(10 + 60, 30 + 20 + 2, th.bg_hover, 2));
    EXPECT_TRUE(px_is(10 + 60, 30 + 40 + 2, rgb(0, 0, 0)));
    EXPECT_TRUE(px_is(10 + 60, 30 + 12 * 20 + 4, rgb(0, 0, 0))); /* nothing below row 12 */
}

TEST_F(GuiCombo, SeparatorIsDrawnOnlyAboveAVisibleEntry)
{
    target(300, 300);
    int m = q_gui_add_dropmenu(ctx, win, "Sep", 10, 10, 100, 20, NULL, NULL);
    Q_GUI_THEME th = q_gui_default_theme();
    th.bg_normal = rgb(0, 0, 0);
    th.border_active = rgb(0, 0, 0);
    // Separators take this colour, and since the other border and the background are black, red in
    // the middle column can only be a separator.
    th.border_normal = rgb(255, 0, 0);
    q_gui_get_widget(ctx, m)->theme = th;
    for (const char *t : {"a", "b", "c"}) q_gui_dropmenu_add_entry(ctx, m, t, 0, NULL, NULL);
    // Marks "c", the last entry so far; a line under it would separate it from nothing, so the
    // first drawing must show none.
    q_gui_dropmenu_add_separator(ctx, m);
    q_gui_dropmenu_set_open(ctx, m, 1);
    // Scans one column from the list's top at 30 past the end of a fourth row at 110, so a line
    // drawn at a wrong row is found as well.
    auto red_rows = [&] {
        std::vector<int> rows;
        for (int y = 30; y < 120; y++)
            if (px_is(60, y, rgb(255, 0, 0), 40)) rows.push_back(y);
        return rows;
    };
    _draw_dropmenu_list(ctx);
    EXPECT_TRUE(red_rows().empty());
    // Now an entry follows "c", and its separator belongs at the end of the third row, 30 + 3 x 20
    // = 90.
    q_gui_dropmenu_add_entry(ctx, m, "d", 0, NULL, NULL);
    target(300, 300);
    _draw_dropmenu_list(ctx);
    std::vector<int> rows = red_rows();
    ASSERT_FALSE(rows.empty());
    EXPECT_GE(rows.front(), 30 + 60 - 1);
    EXPECT_LE(rows.back(), 30 + 60);
}

TEST_F(GuiCombo, ComboListOpensCentredOnTheSelectionAndPicksARow)
{
    int id = combo(20, 20, 20, 100, 20);
    // Selecting from the program makes no callback, which is why the pick below is the only call
    // counted.
    q_gui_combobox_set_selected(ctx, id, 10);
    click(50, 30);
    EXPECT_EQ(cd(id)->open, 1);
    // The open list shows six rows, so centring puts half of them before the selection: 10 - 3 =
    // 7.
    EXPECT_EQ(cd(id)->list_first, 7);
    EXPECT_EQ(cd(id)->list_hover, 10);
    EXPECT_EQ(q_gui_get_focus(ctx), id);
    /* the list starts under the box at 40, rows 20 high: row 2 shows item 9 */
    EXPECT_EQ(click(50, 40 + 2 * 20 + 5), 1);
    EXPECT_EQ(cd(id)->open, 0);
    EXPECT_EQ(ctx->open_combobox, -1);
    EXPECT_EQ(q_gui_combobox_get_selected(ctx, id), 9);
    // Just one call: opening the list, and the moves over it, report nothing.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 9);

    click(50, 30); /* open, then a press on the box closes without reopening */
    EXPECT_EQ(cd(id)->open, 1);
    EXPECT_EQ(click(50, 30), 1);
    EXPECT_EQ(cd(id)->open, 0);
    EXPECT_EQ(ctx->open_combobox, -1);

    /* closed and focused: the keys change the selection */
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 1);
    EXPECT_EQ(q_gui_combobox_get_selected(ctx, id), 10);
    EXPECT_EQ(key(ALLEGRO_KEY_END), 1);
    // The selection is already on the last item, so the key changes nothing, is left to the
    // program and makes no callback. The three calls counted below are the pick, Down and the
    // first End.
    EXPECT_EQ(key(ALLEGRO_KEY_END), 0);
    EXPECT_EQ(q_gui_combobox_get_selected(ctx, id), 19);
    EXPECT_EQ(calls.size(), 3u);
}

TEST_F(GuiCombo, OpenListKeysAndWheel)
{
    int id = combo(10);
    click(50, 30);
    ASSERT_EQ(cd(id)->open, 1);
    EXPECT_EQ(cd(id)->list_hover, -1);
    EXPECT_EQ(key(ALLEGRO_KEY_UP), 1); /* nothing hovered or selected: the last row */
    EXPECT_EQ(cd(id)->list_hover, 9);
    // Row 9 must be visible and six rows are shown, so the first is 9 - 5 = 4.
    EXPECT_EQ(cd(id)->list_first, 4);
    EXPECT_EQ(key(ALLEGRO_KEY_HOME), 1);
    EXPECT_EQ(cd(id)->list_first, 0);
    // Two notches down move the highlight from 0 to 2, although the pointer is nowhere near the
    // list.
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 500, 400, -2); /* wheel away from the list: the highlight moves */
    EXPECT_EQ(cd(id)->list_hover, 2);
    EXPECT_EQ(key(ALLEGRO_KEY_PAD_ENTER), 1);
    EXPECT_EQ(q_gui_combobox_get_selected(ctx, id), 2);
    EXPECT_EQ(cd(id)->open, 0);
    click(50, 30);
    EXPECT_EQ(key(ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_EQ(cd(id)->open, 0);
    // Still the one pick made by Enter: Escape closed the list without choosing.
    EXPECT_EQ(calls.size(), 1u);
    /* a press outside the list and the box closes it and goes on */
    click(50, 30);
    click(400, 400);
    EXPECT_EQ(ctx->open_combobox, -1);
}

TEST_F(GuiCombo, MenuPickCallsTheEntryAndCloses)
{
    int m = q_gui_add_dropmenu(ctx, win, "File", 10, 10, 80, 20, on_open, NULL);
    // The tags start at 100 so that a tag and an index cannot be mistaken for each other in the
    // recorded calls.
    for (int i = 0; i < 3; i++) q_gui_dropmenu_add_entry(ctx, m, "entry", 100 + i, on_pick, NULL);
    click(30, 20);
    EXPECT_EQ(q_gui_dropmenu_is_open(ctx, m), 1);
    EXPECT_EQ(opens, 1);
    mouse(ALLEGRO_EVENT_MOUSE_AXES, 30, 30 + 25);
    EXPECT_EQ(dd(m)->hover, 1);
    // The list starts at y 30 with rows of 20, so y 75 is in row 2, the entry with tag 102.
    EXPECT_EQ(click(30, 30 + 45), 1);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].index, 2);
    EXPECT_EQ(calls[0].tag, 102);
    EXPECT_EQ(q_gui_dropmenu_is_open(ctx, m), 0);
    click(30, 20);
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 1); /* from none: the first */
    EXPECT_EQ(key(ALLEGRO_KEY_ENTER), 1);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].tag, 100);
    // One call per opening, two in all; picking and closing add none.
    EXPECT_EQ(opens, 2);
    EXPECT_EQ(key(ALLEGRO_KEY_DOWN), 0); /* a closed menu takes no keys */
}

} // namespace

TEST_F(GuiCombo, AnOpenListGoesWithItsWindowOrItsBoxAndCloseMenusClosesBoth)
{
    // Covers y 300 to 500 only, so it leaves the box and the menu of the first window free to be
    // pressed.
    const int other = q_gui_add_window(ctx, "Other", 0, 300, 600, 200);
    q_gui_window_set_flags(ctx, other, Q_GUI_WINDOW_NO_TITLEBAR);
    const int beside = q_gui_add_combobox(ctx, other, 20, 20, 100, 20, on_select, NULL);
    const int c = combo(3);
    const int m = q_gui_add_dropmenu(ctx, win, "Edit", 200, 10, 80, 20, NULL, NULL);
    const struct {
        const char *what;
        int list;                            /* the combo box or menu opened */
        std::function<void()> act;           /* what happens while it is open */
        int closed;                          /* whether the list must be closed after */
    } cases[] = {
        {"the box's window closes", c, [&] { q_gui_close_window(ctx, win); }, 1},
        {"the menu's window closes", m, [&] { q_gui_close_window(ctx, win); }, 1},
        {"another window closes", c, [&] { q_gui_close_window(ctx, other); }, 0},
        {"the box is hidden", c, [&] { q_gui_widget_set_visible(ctx, c, 0); }, 1},
        {"another box is hidden", c, [&] { q_gui_widget_set_visible(ctx, beside, 0); }, 0},
        {"close menus, a box", c, [&] { q_gui_close_menus(ctx); }, 1},
        {"close menus, a menu", m, [&] { q_gui_close_menus(ctx); }, 1},
    };
    // The cases share one set of windows and widgets, so each pass first undoes what the one
    // before closed or hid.
    for (const auto &k : cases) {
        SCOPED_TRACE(k.what);
        for (int w : {win, other}) q_gui_open_window(ctx, w);
        for (int id : {c, beside}) q_gui_widget_set_visible(ctx, id, 1);
        if (k.list == m) {
            ASSERT_EQ(q_gui_dropmenu_set_open(ctx, m, 1), 1);
        } else {
            click(50, 30);
            ASSERT_EQ(ctx->open_combobox, c);
        }
        // Opening marks the context dirty, so it is cleared here; after that only the action can
        // have set it.
        ctx->dirty = 0;
        k.act();
        EXPECT_EQ(q_gui_menu_is_open(ctx), !k.closed);
        if (k.closed) {
            EXPECT_EQ(ctx->dirty, 1);
            EXPECT_EQ(k.list == m ? dd(m)->open : cd(c)->open, 0);
        }
        // In the two cases that leave the list open it must be closed now, or the next click(50,
        // 30) would close it instead of opening it.
        q_gui_close_menus(ctx);
    }
    /* nothing open: nothing to redraw */
    ctx->dirty = 0;
    q_gui_close_menus(ctx);
    EXPECT_EQ(ctx->dirty, 0);
}
