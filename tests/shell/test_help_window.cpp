/* The Help window over the built main window on a real display: Escape
 * through the router closes it, last of the windows it stands behind; its
 * open window keeps the grid's keys from the grid; clicks on a list entry,
 * on Close and on the title bar's cross; the keys page drawn. */
#include "shell_test.h"

#include <array>
#include <cmath>
#include <cstring>
#include <set>
#include <string>

#include "input/shortcut.h"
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
