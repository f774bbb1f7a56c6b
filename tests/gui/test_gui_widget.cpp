/* The widget record and registry: rectangles, display rectangles, focus,
 * the keys a focused widget takes, hover and the double-click rule. */
#include "gui_test.h"

namespace {

// Each test starts with one window at (100, 50), 400 wide and 300 high. The fractions and screen
// positions expected below are worked out from these four numbers.
class GuiWidget : public GuiTest {
protected:
    void SetUp() override
    {
        GuiTest::SetUp();
        win = q_gui_add_window(ctx, "Main", 100, 50, 400, 300);
    }
    // Looks the record up afresh on each call and gives NULL for an id that is not known.
    Q_GUI_WIDGET *w(int id) { return q_gui_get_widget(ctx, id); }
    /* Windows bottom to top. */
    std::vector<int> order()
    {
        // The list runs from the lowest window to the topmost, so order().back() is the window on
        // top.
        std::vector<int> ids;
        list_foreach(ctx->windows, node) ids.push_back(((Q_GUI_WINDOW *)node->ptr)->id);
        return ids;
    }
    int win = -1;
};

} // namespace

TEST_F(GuiWidget, NewWidgetsAreFoundByIdWithTheirSharedFields)
{
    // Cleared first because the window added in SetUp may have left it set; the 1 below then comes
    // from adding the widget.
    ctx->dirty = 0;
    int g = widget(win, Q_GUI_KIND_BUTTON, 40, 30, 80, 60);
    EXPECT_EQ(ctx->dirty, 1);
    Q_GUI_WIDGET *p = w(g);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->kind, Q_GUI_KIND_BUTTON);
    EXPECT_EQ(p->visible, 1);
    EXPECT_EQ(p->enabled, 1);
    EXPECT_EQ(p->state, 0);
    EXPECT_EQ(p->font, nullptr);
    EXPECT_STREQ(q_gui_widget_get_key(ctx, g), "");
    // Compared byte for byte: a new widget starts with a theme equal to the context's.
    EXPECT_EQ(memcmp(&p->theme, &ctx->theme, sizeof p->theme), 0);
    // Fractions of the whole window, title bar included: 40 / 400, 30 / 300, 80 / 400 and 60 /
    // 300.
    EXPECT_FLOAT_EQ(p->rel_x, 0.1f);
    EXPECT_FLOAT_EQ(p->rel_y, 0.1f);
    EXPECT_FLOAT_EQ(p->rel_w, 0.2f);
    EXPECT_FLOAT_EQ(p->rel_h, 0.2f);

    /* unknown ids: setters ignore them, queries answer 0 or NULL */
    q_gui_widget_set_visible(ctx, 999, 0);
    q_gui_widget_set_rect(ctx, 999, 1, 1, 1, 1);
    EXPECT_EQ(w(999), nullptr);
    EXPECT_EQ(q_gui_widget_is_visible(ctx, 999), 0);
    EXPECT_EQ(q_gui_widget_is_enabled(ctx, 999), 0);
    EXPECT_EQ(q_gui_widget_get_key(ctx, 999), nullptr);
    // 7 rather than 1, so that a setter which reduced the flag to 0 or 1 would be noticed.
    q_gui_widget_set_enabled(ctx, g, 7);
    EXPECT_EQ(q_gui_widget_is_enabled(ctx, g), 7); /* stored as given */
    q_gui_widget_set_visible(ctx, g, 0);
    EXPECT_EQ(q_gui_widget_is_visible(ctx, g), 0);

    /* a theme given to one widget stays with it */
    Q_GUI_THEME green = q_gui_default_theme();
    green.bg_normal = al_map_rgb(0, 255, 0);
    // Created before the green theme is set, so it would show a change that leaked into other
    // widgets or into the context.
    int other = widget(win, Q_GUI_KIND_BUTTON, 0, 0, 1, 1);
    q_gui_widget_set_theme(ctx, g, &green);
    EXPECT_EQ(colour_bytes(w(g)->theme.bg_normal), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(colour_bytes(w(other)->theme.bg_normal), colour_bytes(ctx->theme.bg_normal));
}

TEST_F(GuiWidget, RectangleKeepsSizesAtZeroOrMore)
{
    int g = widget(win, Q_GUI_KIND_SLIDER, 0, 0, 10, 10);
    ctx->dirty = 0;
    // The negative width becomes 0 and so does its fraction, while the rest is kept: 200 / 400 and
    // 150 / 300 are 0.5, and 30 / 300 is 0.1.
    q_gui_widget_set_rect(ctx, g, 200, 150, -40, 30);
    EXPECT_EQ(ctx->dirty, 1);
    EXPECT_FLOAT_EQ(w(g)->w, 0);
    EXPECT_FLOAT_EQ(w(g)->h, 30);
    EXPECT_FLOAT_EQ(w(g)->rel_x, 0.5f);
    EXPECT_FLOAT_EQ(w(g)->rel_y, 0.5f);
    EXPECT_FLOAT_EQ(w(g)->rel_w, 0);
    EXPECT_FLOAT_EQ(w(g)->rel_h, 0.1f);
}

TEST_F(GuiWidget, ScreenRectangleFollowsTitleBarAndScroll)
{
    int g = widget(win, Q_GUI_KIND_SLIDER, 20, 40, 60, 16);
    Q_GUI_WINDOW *pw = q_gui_get_window(ctx, win);
    // Written straight into the record, so no overflowing content is needed to scroll. The two
    // amounts differ, so mixing up the axes would show.
    pw->scroll_y = 10;
    pw->scroll_x = 5;
    float x = -1, y = -1, ww = -1, hh = -1;
    ASSERT_EQ(q_gui_widget_screen_rect(ctx, g, &x, &y, &ww, &hh), 1);
    // Scrolling is subtracted from the position: x is 115 and y is 50 + 28 - 10 + 40 = 108.
    EXPECT_FLOAT_EQ(x, 100 + 20 - 5);
    EXPECT_FLOAT_EQ(y, 50 + 18 + 40); /* 28-pixel title bar less 10 scrolled */
    EXPECT_FLOAT_EQ(ww, 60);
    EXPECT_FLOAT_EQ(hh, 16);
    // Each output pointer may be NULL, and the return value still says whether there is a
    // rectangle.
    EXPECT_EQ(q_gui_widget_screen_rect(ctx, g, NULL, NULL, NULL, NULL), 1);

    // Without the title bar the 28 pixels drop out but the scroll still counts, so y becomes 80.
    q_gui_window_set_flags(ctx, win, Q_GUI_WINDOW_NO_TITLEBAR);
    q_gui_widget_screen_rect(ctx, g, NULL, &y, NULL, NULL);
    EXPECT_FLOAT_EQ(y, 50 - 10 + 40);

    q_gui_close_window(ctx, win);
    // Reset to a marker value, since a call that returns 0 must leave its outputs unwritten.
    x = y = -1;
    EXPECT_EQ(q_gui_widget_screen_rect(ctx, g, &x, &y, NULL, NULL), 0);
    EXPECT_FLOAT_EQ(x, -1);
    EXPECT_FLOAT_EQ(y, -1);
    EXPECT_EQ(q_gui_widget_screen_rect(ctx, 999, &x, &y, NULL, NULL), 0);
}

TEST_F(GuiWidget, FocusMovesItsBitAndRaisesTheWindow)
{
    // Must exist before the failing call further down, whose log line it has to catch.
    LogCapture log;
    int other = q_gui_add_window(ctx, "Other", 0, 0, 100, 100);
    int a = widget(win, Q_GUI_KIND_SLIDER, 0, 0, 10, 10);
    int b = widget(other, Q_GUI_KIND_CUSTOM, 0, 0, 10, 10);
    // The window added last starts on top, so raising the first one below is a real change of
    // order.
    EXPECT_EQ(order().back(), other);
    q_gui_set_focus(ctx, a);
    EXPECT_EQ(q_gui_get_focus(ctx), a);
    EXPECT_TRUE(w(a)->state & Q_GUI_STATE_FOCUSED);
    EXPECT_EQ(order().back(), win); /* raised */
    q_gui_set_focus(ctx, b);        /* any kind takes the focus this way */
    EXPECT_FALSE(w(a)->state & Q_GUI_STATE_FOCUSED);
    EXPECT_TRUE(w(b)->state & Q_GUI_STATE_FOCUSED);
    EXPECT_EQ(order().back(), other);

    /* a closed window or a fixed one is not raised */
    q_gui_close_window(ctx, win);
    q_gui_set_focus(ctx, a);
    EXPECT_EQ(order().back(), other);
    // Opened again first, so that the fixed z-order is what now keeps the window from being
    // raised.
    q_gui_open_window(ctx, win);
    q_gui_window_set_zorder(ctx, win, Q_GUI_ZORDER_FIXED, 0);
    q_gui_set_focus(ctx, a);
    EXPECT_EQ(order().back(), other);

    // An unknown id does not leave the old focus in place: it logs an error and clears the focus,
    // bit included. The rfind with position 0 tests that the line starts with ERR:.
    q_gui_set_focus(ctx, 999);
    EXPECT_EQ(log_line(log, "q_gui_set_focus: widget 999 not found").rfind("ERR:", 0), 0u);
    EXPECT_EQ(q_gui_get_focus(ctx), -1);
    EXPECT_FALSE(w(a)->state & Q_GUI_STATE_FOCUSED);
    // Focus is given back first, so that -1 has something to clear.
    q_gui_set_focus(ctx, b);
    q_gui_set_focus(ctx, -1);
    EXPECT_EQ(q_gui_get_focus(ctx), -1);
    EXPECT_FALSE(w(b)->state & Q_GUI_STATE_FOCUSED);
    EXPECT_EQ(q_gui_get_focus(NULL), -1);
}

TEST_F(GuiWidget, FocusingAWindowPicksItsFirstFocusTakingWidget)
{
    int other = q_gui_add_window(ctx, "Other", 0, 0, 100, 100);
    int plain = q_gui_add_window(ctx, "Plain", 0, 0, 100, 100);
    // Focusing a window gives the focus to none of these kinds, so a window that holds only them
    // ends with no focused widget.
    for (int kind : {Q_GUI_KIND_BUTTON, Q_GUI_KIND_LABEL, Q_GUI_KIND_IMAGE, Q_GUI_KIND_CUSTOM,
                     Q_GUI_KIND_SPLITPANE, Q_GUI_KIND_HEXVIEW, Q_GUI_KIND_SYNTAXVIEW, Q_GUI_KIND_PROGRESSBAR})
        widget(plain, kind, 0, 0, 10, 10);
    // The search follows creation order. The slider is hidden, the text area disabled and the
    // button of a kind that is passed over, so the list box is the first match; the check box
    // after it is not reached.
    int hidden = widget(win, Q_GUI_KIND_SLIDER, 0, 0, 10, 10);
    int disabled = widget(win, Q_GUI_KIND_TEXTAREA, 0, 0, 10, 10);
    widget(win, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    int list = widget(win, Q_GUI_KIND_LISTBOX, 0, 0, 10, 10);
    widget(win, Q_GUI_KIND_CHECKBOX, 0, 0, 10, 10);
    q_gui_widget_set_visible(ctx, hidden, 0);
    q_gui_widget_set_enabled(ctx, disabled, 0);

    q_gui_focus_window(ctx, win);
    EXPECT_EQ(q_gui_get_focus(ctx), list);
    EXPECT_EQ(order().back(), win);
    q_gui_focus_window(ctx, plain);
    // The focus is cleared rather than left on the list box of the other window, and the window is
    // raised all the same.
    EXPECT_EQ(q_gui_get_focus(ctx), -1);
    EXPECT_EQ(order().back(), plain);
    q_gui_focus_window(ctx, 999); /* nothing happens */
    EXPECT_EQ(order().back(), plain);
    (void)other;
}

TEST_F(GuiWidget, FocusedWidgetTakesItsKeys)
{
    // takes is the expected answer for that kind and key. Rows of the same kind mark its limits: a
    // button takes the left arrow but not Home, a slider takes Page Down but not Space.
    struct Case {
        int kind, key, takes;
    } cases[] = {
        {Q_GUI_KIND_TEXTAREA, ALLEGRO_KEY_A, 1},      {Q_GUI_KIND_TEXTAREA, ALLEGRO_KEY_F5, 1},
        {Q_GUI_KIND_BUTTON, ALLEGRO_KEY_SPACE, 1},    {Q_GUI_KIND_BUTTON, ALLEGRO_KEY_PAD_ENTER, 1},
        {Q_GUI_KIND_BUTTON, ALLEGRO_KEY_LEFT, 1},     {Q_GUI_KIND_BUTTON, ALLEGRO_KEY_HOME, 0},
        {Q_GUI_KIND_SLIDER, ALLEGRO_KEY_SPACE, 0},    {Q_GUI_KIND_SLIDER, ALLEGRO_KEY_PGDN, 1},
        {Q_GUI_KIND_LISTBOX, ALLEGRO_KEY_ENTER, 1},   {Q_GUI_KIND_DATAGRID, ALLEGRO_KEY_END, 1},
        {Q_GUI_KIND_MARKDOWN, ALLEGRO_KEY_UP, 1},     {Q_GUI_KIND_HEXVIEW, ALLEGRO_KEY_DOWN, 1},
        {Q_GUI_KIND_COMBOBOX, ALLEGRO_KEY_A, 0},      {Q_GUI_KIND_CHECKBOX, ALLEGRO_KEY_SPACE, 0},
        {Q_GUI_KIND_LABEL, ALLEGRO_KEY_ENTER, 0},     {Q_GUI_KIND_CUSTOM, ALLEGRO_KEY_UP, 0},
    };
    // Has to come before the loop, while no widget has the focus yet.
    EXPECT_EQ(q_gui_focus_takes_key(ctx, ALLEGRO_KEY_ENTER), 0); /* nothing focused */
    for (const Case &c : cases) {
        // Each row gets a new widget and moves the focus to it, so widgets from earlier rows have
        // no say in the answer.
        int g = widget(win, c.kind, 0, 0, 10, 10);
        q_gui_set_focus(ctx, g);
        EXPECT_EQ(q_gui_focus_takes_key(ctx, c.key), c.takes) << "kind " << c.kind << " key " << c.key;
    }
    int text = widget(win, Q_GUI_KIND_TEXTAREA, 0, 0, 10, 10);
    q_gui_set_focus(ctx, text);
    q_gui_widget_set_enabled(ctx, text, 0);
    EXPECT_EQ(q_gui_focus_takes_key(ctx, ALLEGRO_KEY_A), 0);
    // Enabled again before it is hidden, so that the two flags are tried one at a time.
    q_gui_widget_set_enabled(ctx, text, 1);
    q_gui_widget_set_visible(ctx, text, 0);
    EXPECT_EQ(q_gui_focus_takes_key(ctx, ALLEGRO_KEY_A), 0);
}

TEST_F(GuiWidget, HoveredWidgetIsFoundFromTheTopWindow)
{
    int top = q_gui_add_window(ctx, "Top", 0, 0, 100, 100);
    int below = widget(win, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    int first = widget(top, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    int pressed = widget(top, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    EXPECT_EQ(q_gui_hovered_widget(ctx), -1);
    // The state bits are set by hand because the query reads them and not the pointer; no mouse
    // event is needed.
    w(below)->state = Q_GUI_STATE_HOVER;
    w(pressed)->state = Q_GUI_STATE_PRESSED;
    // A pressed widget counts as hovered, and the upper window is searched before the one that
    // holds below.
    EXPECT_EQ(q_gui_hovered_widget(ctx), pressed);
    w(first)->state = Q_GUI_STATE_HOVER;
    EXPECT_EQ(q_gui_hovered_widget(ctx), first); /* creation order within a window */
    q_gui_widget_set_enabled(ctx, first, 0);
    q_gui_widget_set_visible(ctx, pressed, 0);
    // The disabled and the hidden widget are both passed over although their bits are still set,
    // so the search goes on to the lower window.
    EXPECT_EQ(q_gui_hovered_widget(ctx), below);
    q_gui_close_window(ctx, win);
    EXPECT_EQ(q_gui_hovered_widget(ctx), -1);
}

TEST_F(GuiWidget, DoubleClickNeedsTheSameWidgetSoonAndClose)
{
    // The rows bracket the limits: 0.39 s pairs and 0.41 s does not, 4 pixels pair and 5 do not.
    // An offset of (3, 3) fails although each axis is within 4, because the distance is about
    // 4.24; (-2, -2) is about 2.83 and passes.
    struct Case {
        double second_after; /* seconds after the first press */
        int dx, dy;          /* pixels from the first press */
        bool double_click;
    } cases[] = {
        {0.39, 4, 0, true},  {0.39, 0, 4, true},  {0.41, 0, 0, false},
        {0.39, 5, 0, false}, {0.39, 3, 3, false}, {0.1, -2, -2, true},  {0.0, 0, 0, true},
    };
    int g = widget(win, Q_GUI_KIND_BUTTON, 0, 0, 50, 50);
    // The tracker is given only a point, so the hover bit decides which widget a press belongs to.
    w(g)->state = Q_GUI_STATE_HOVER;
    for (const Case &c : cases) {
        // Forgets the press of the row before, so that the first press of this row cannot pair
        // with it.
        ctx->last_click_widget = -1;
        gui_test_time = 200;
        ctx->double_clicked = -1;
        EXPECT_EQ(_track_double_click(ctx, 10, 10), 0);
        EXPECT_EQ(ctx->last_click_widget, g);
        gui_test_time = 200 + c.second_after;
        EXPECT_EQ(_track_double_click(ctx, 10 + c.dx, 10 + c.dy), c.double_click ? 1 : 0)
            << c.second_after << " s, " << c.dx << "," << c.dy;
        EXPECT_EQ(q_gui_was_double_click(ctx, g), c.double_click ? 1 : 0);
        EXPECT_EQ(q_gui_double_clicked_widget(ctx), c.double_click ? g : -1);
    }

    /* a third quick press starts a new pair; the fourth completes it */
    ctx->last_click_widget = -1;
    ctx->double_clicked = -1;
    gui_test_time = 300;
    int results[4];
    for (int i = 0; i < 4; i++) {
        results[i] = _track_double_click(ctx, 10, 10);
        // The presses fall at 300.0, 300.1, 300.2 and 300.3. The third is only 0.1 s after the
        // second yet gives 0, because a completed pair is used up.
        gui_test_time += 0.1;
    }
    EXPECT_EQ(results[0], 0);
    EXPECT_EQ(results[1], 1);
    EXPECT_EQ(results[2], 0);
    EXPECT_EQ(results[3], 1);

    /* presses on nothing or on two widgets never pair */
    int h = widget(win, Q_GUI_KIND_BUTTON, 60, 0, 50, 50);
    ctx->last_click_widget = -1;
    w(g)->state = 0;
    // With nothing hovered, two presses at the same time and place must not match each other as
    // the same "no widget".
    EXPECT_EQ(_track_double_click(ctx, 10, 10), 0);
    EXPECT_EQ(_track_double_click(ctx, 10, 10), 0);
    w(g)->state = Q_GUI_STATE_HOVER;
    EXPECT_EQ(_track_double_click(ctx, 10, 10), 0);
    w(g)->state = 0;
    w(h)->state = Q_GUI_STATE_HOVER;
    // Time and place equal those of the press before on g; only the widget differs.
    EXPECT_EQ(_track_double_click(ctx, 10, 10), 0);

    /* a time of -1 stores 0, which ends double clicks */
    q_gui_set_double_click_time(ctx, -1);
    EXPECT_EQ(ctx->double_click_time, 0.0);
    // The clock stands still here, so even a gap of 0 s does not pair when the time is 0, unlike
    // the 0.0 row of the table.
    EXPECT_EQ(_track_double_click(ctx, 10, 10), 0);
    EXPECT_EQ(_track_double_click(ctx, 10, 10), 0);
    q_gui_set_double_click_time(ctx, 0.25);
    EXPECT_EQ(ctx->double_click_time, 0.25);
    q_gui_set_double_click_radius(ctx, -3);
    EXPECT_EQ(ctx->double_click_radius, 0);
    // Pairs with the press just before, which was remembered although double clicks were off at
    // the time.
    EXPECT_EQ(_track_double_click(ctx, 10, 10), 1); /* same spot still pairs at radius 0 */
    EXPECT_EQ(_track_double_click(ctx, 11, 10), 0);
    // The id -1 stands for no widget and must not be reported as double-clicked, even when none
    // was.
    EXPECT_EQ(q_gui_was_double_click(ctx, -1), 0);
    EXPECT_EQ(q_gui_double_clicked_widget(NULL), -1);
}
