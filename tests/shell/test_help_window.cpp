/* The Help window over the built main window on a real display: Escape
 * through the router closes it, last of the windows it stands behind; its
 * open window keeps the grid's keys from the grid; clicks on a list entry,
 * on Close and on the title bar's cross; the keys page drawn. At 144 dpi
 * (a scale of 1.5: 1290 x 840 and its title as built) on the display of
 * 1280 x 800 it narrows to the display with room for the bar it scrolls
 * down beside, and never scrolls sideways. */
#include "shell_test.h"

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "input/shortcut.h"
#include "shell_dpi.h"
#include "selftest/selftest.h"
#include "ui/ui_confirm.h"
#include "ui/ui_help.h"

namespace {

class HelpOnScreen : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        if (HasFatalFailure() || IsSkipped()) return;
        app->view = 0;
        shortcut_reset(&app->shortcuts);
        ui_shell_layout(app);
    }
    void TearDown() override
    {
        if (!app) return;
        ui_help_hide(app);
        if (ui_export_is_open(app)) ui_export_toggle(app);
        if (ui_confirm_is_open(app)) ui_confirm_hide(app);
    }
    static int escape() { return selftest_key(app, ALLEGRO_KEY_ESCAPE); }
    /* The centre of a screen rectangle, pressed and released. */
    static void click(float x, float y, float w, float h)
    {
        draw_frame(app);
        selftest_press(app, x + w / 2, y + h / 2);
        selftest_release(app, x + w / 2, y + h / 2);
    }
};

class HelpAt144 : public HelpOnScreen {
protected:
    static void SetUpTestSuite() { start(true, take_scale); }
    static void take_scale() { setup_error = shell_take_144(app, &font); }
    /* A widget's rectangle within its window. */
    static std::array<float, 4> rect_of(int which)
    {
        const Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, ui_help_widget(which));
        return w ? std::array<float, 4>{w->x, w->y, w->w, w->h} : std::array<float, 4>{-1, -1, -1, -1};
    }
};

} // namespace

TEST_F(HelpOnScreen, EscapeClosesHelpLastOfTheWindowsThenTheLoupeGoesBackToTheGrid)
{
    /* Help alone: one Escape closes it and asks nothing */
    ui_help_show(app);
    draw_frame(app);
    ASSERT_TRUE(ui_help_is_open(app));
    EXPECT_EQ(escape(), 1);
    EXPECT_FALSE(ui_help_is_open(app));
    EXPECT_FALSE(ui_confirm_is_open(app));
    EXPECT_EQ(app->running, 1);

    /* Help behind the Export dialog, in the loupe */
    ui_help_show(app);
    ui_export_toggle(app);
    ASSERT_TRUE(ui_export_is_open(app));
    app->view = 1;
    const struct {
        bool exp, help;
        int view;
    } steps[] = {{false, true, 1}, {false, false, 1}, {false, false, 0}};
    for (const auto &s : steps) {
        EXPECT_EQ(escape(), 1);
        EXPECT_EQ(ui_export_is_open(app), s.exp);
        EXPECT_EQ(ui_help_is_open(app), s.help);
        EXPECT_EQ(app->view, s.view);
    }
    EXPECT_FALSE(ui_confirm_is_open(app));
}

TEST_F(HelpOnScreen, WhileHelpIsOpenTheLoupesKeysGoToTheWindow)
{
    app->view = 1;
    ui_help_show(app);
    /* "Back to the grid" is G: with Help up the key goes to the toolkit */
    ALLEGRO_EVENT e = {};
    e.type = ALLEGRO_EVENT_KEY_CHAR;
    e.keyboard.keycode = ALLEGRO_KEY_G;
    e.keyboard.display = display;
    EXPECT_EQ(ui_shell_handle_event(app, &e), 0);
    EXPECT_EQ(ui_shell_event_route(), SHELL_ROUTE_POPUP);
    EXPECT_EQ(app->view, 1);
    ui_help_hide(app);
    EXPECT_EQ(ui_shell_handle_event(app, &e), 1);
    EXPECT_EQ(app->view, 0);
}

TEST_F(HelpOnScreen, AClickedEntryShowsItsPageAndCloseAndTheCrossHideIt)
{
    ui_help_show(app);
    draw_frame(app);
    const int list = ui_help_widget(HELP_LIST);
    float x, y, w, h;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, list, &x, &y, &w, &h));
    const auto *d = (const Q_GUI_LISTBOX_DATA *)q_gui_get_widget(app->gui, list)->data;
    ASSERT_GT(d->item_height, 0);
    ASSERT_LT(12 * d->item_height, h) << "every entry shows without scrolling";
    /* the last entry, the keys page */
    click(x, y + 11 * d->item_height, w, d->item_height);
    EXPECT_EQ(ui_help_page_shown(), HELP_KEYS_PAGE);
    EXPECT_EQ(std::string(ui_help_text(app)).rfind("# Your keys, as bound\n", 0), 0u);
    /* the view draws the page: its rectangle holds more than its background */
    draw_frame(app);
    float vx, vy, vw, vh;
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, ui_help_widget(HELP_VIEW), &vx, &vy, &vw, &vh));
    ALLEGRO_BITMAP *back = al_get_backbuffer(display);
    al_lock_bitmap(back, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    std::set<std::array<int, 3>> colours;
    for (int py = (int)vy + 4; py < (int)(vy + 120); py++)
        for (int px = (int)vx + 4; px < (int)(vx + vw - 4); px++) colours.insert(rgb(al_get_pixel(back, px, py)));
    al_unlock_bitmap(back);
    EXPECT_GT(colours.size(), 2u);
    /* the ninth entry */
    click(x, y + 9 * d->item_height, w, d->item_height);
    EXPECT_EQ(ui_help_page_shown(), 9);
    EXPECT_EQ(q_gui_listbox_get_selected(app->gui, list), 9);
    /* Close */
    ASSERT_TRUE(q_gui_widget_screen_rect(app->gui, ui_help_widget(HELP_CLOSE), &x, &y, &w, &h));
    click(x, y, w, h);
    EXPECT_FALSE(ui_help_is_open(app));
    /* the title bar's cross */
    ui_help_show(app);
    draw_frame(app);
    ASSERT_TRUE(q_gui_window_button_rect(app->gui, ui_help_window(), Q_GUI_TB_CLOSE, &x, &y, &w, &h));
    click(x, y, w, h);
    EXPECT_FALSE(ui_help_is_open(app));
}

TEST_F(HelpOnScreen, TheLayoutCentresHelpInTheDisplay)
{
    ui_help_show(app);
    const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_help_window());
    ASSERT_NE(w, nullptr);
    q_gui_window_set_rect(app->gui, ui_help_window(), 3, 4, w->w, w->h);
    ASSERT_FLOAT_EQ(w->x, 3);
    ui_shell_layout(app);
    EXPECT_FLOAT_EQ(w->x, (1280 - 860) / 2);
    EXPECT_FLOAT_EQ(w->y, floorf((800 - w->h) / 2));
}

TEST_F(HelpAt144, NarrowsToTheDisplayAndScrollsOnlyDownToItsCloseButton)
{
    ui_help_show(app);
    draw_frame(app);
    const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_help_window());
    ASSERT_NE(w, nullptr);
    const float title = w->titlebar_h, bar = app->gui->style.scrollbar_size;
    ASSERT_GT(bar, 0.0f);
    EXPECT_FLOAT_EQ(w->x, 0.0f);
    EXPECT_FLOAT_EQ(w->y, 0.0f);
    EXPECT_FLOAT_EQ(w->w, 1280.0f);
    EXPECT_FLOAT_EQ(w->h, 800.0f);
    EXPECT_NE(w->flags & Q_GUI_WINDOW_SCROLL, 0) << "cut to the display's height, it scrolls down";
    EXPECT_NE(w->flags & Q_GUI_WINDOW_VSCROLL_ONLY, 0) << "a window that scrolls sideways";
    EXPECT_LE(w->content_w, w->w) << "content past the window's width";
    for (LIST_NODE *n = w->widgets->start; n; n = n->next) {
        const Q_GUI_WIDGET *wd = (const Q_GUI_WIDGET *)n->ptr;
        if (!wd->visible) continue;
        EXPECT_LE(wd->x + wd->w, w->w - bar) << "widget " << wd->id << " under the bar";
    }
    /* the page gave up what the bar needs; the list and the heights stay */
    const float give = ceilf(854 * 1.5f + bar) - 1280;
    const std::array<float, 4> list = rect_of(HELP_LIST), view = rect_of(HELP_VIEW), close = rect_of(HELP_CLOSE);
    EXPECT_EQ(list, (std::array<float, 4>{9, 9, 354, 777}));
    EXPECT_EQ(view, (std::array<float, 4>{372, 9, 909 - give, 777}));
    EXPECT_EQ(close, (std::array<float, 4>{1161 - give, 795, 120, 36}));
    /* the layout checker of --selftest-clipping finds nothing cut, no
     * lowest row against the foot and no scrollbar of the display */
    EXPECT_EQ(selftest_clip_check(app, ui_help_window(), "help at 144 dpi"), 0);

    /* the wheel, between the list and the page, brings Close up whole */
    float x, y, bw, bh;
    ASSERT_EQ(q_gui_widget_screen_rect(app->gui, ui_help_widget(HELP_CLOSE), &x, &y, &bw, &bh), 1);
    EXPECT_GT(y + bh, 800.0f) << "Close starts below the display";
    int notches = 0;
    for (; notches < 40 && y + bh > 800.0f; notches++) {
        ALLEGRO_EVENT e = {};
        e.type = ALLEGRO_EVENT_MOUSE_AXES;
        e.mouse.x = 367;
        e.mouse.y = 400;
        e.mouse.dz = -1;
        selftest_send(app, &e);
        draw_frame(app);
        ASSERT_EQ(q_gui_widget_screen_rect(app->gui, ui_help_widget(HELP_CLOSE), &x, &y, &bw, &bh), 1);
    }
    ASSERT_LE(y + bh, 800.0f) << "after " << notches << " notches";
    EXPECT_FLOAT_EQ(w->scroll_x, 0.0f);
    /* on the screen: Close's left and bottom borders lit against the
     * window's grey beside them, its right one against the bar */
    al_flip_display();
    Screenshot shot;
    ASSERT_TRUE(shot.take("help-144")) << shot.error();
    auto differs = [&](int ax, int ay, int bx, int by) {
        const std::array<int, 3> a = shot.pixel(ax, ay), b = shot.pixel(bx, by);
        return abs(a[0] - b[0]) + abs(a[1] - b[1]) + abs(a[2] - b[2]) > 20;
    };
    const int left = (int)x, right = (int)(x + bw) - 1, foot = (int)(y + bh) - 1, mx = (int)(x + bw / 2),
              my = (int)(y + bh / 2);
    EXPECT_TRUE(differs(left, my, left - 3, my)) << "Close's left border in " << shot.path();
    EXPECT_TRUE(differs(mx, foot, mx, foot + 3)) << "Close's bottom border in " << shot.path();
    EXPECT_TRUE(differs(right, my, right - 3, my)) << "Close's right border in " << shot.path();
    selftest_press(app, x + bw / 2, y + bh / 2);
    selftest_release(app, x + bw / 2, y + bh / 2);
    EXPECT_FALSE(ui_help_is_open(app));

    /* on a display that holds it, it has its own size and places again */
    ui_help_show(app);
    q_gui_set_display_size(app->gui, 1920, 1200);
    ui_help_recentre(app);
    EXPECT_FLOAT_EQ(w->w, 860 * 1.5f);
    EXPECT_FLOAT_EQ(w->h, 560 * 1.5f + title);
    EXPECT_EQ(w->flags & Q_GUI_WINDOW_SCROLL, 0);
    EXPECT_EQ(rect_of(HELP_VIEW), (std::array<float, 4>{372, 9, 909, 777}));
    EXPECT_EQ(rect_of(HELP_CLOSE), (std::array<float, 4>{1161, 795, 120, 36}));
    q_gui_set_display_size(app->gui, 1280, 800);
    ui_help_recentre(app);
    EXPECT_FLOAT_EQ(w->w, 1280.0f);
    EXPECT_EQ(rect_of(HELP_VIEW), view);
}
