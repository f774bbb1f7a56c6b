/* The "Panel sections" window: the list it shows, its buttons, what they
 * write into settings.json and what the adjustment panel does after them. */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_settings.h"
#include "app/velt_paths.h"
#include "develop_fixture.h"
#include "q_gui.h"
#include "ui/ui_adjust.h"
#include "ui/ui_sections.h"

namespace {

// A title's place here is its bit in panel_hidden, and its row while panel_order is empty: Mixer
// is at 3, so hiding it stores 1 << 3.
const std::vector<std::string> TITLES = {"Basic",   "Curve",   "Colour",         "Mixer",   "Detail",
                                         "Optics",  "Local",   "Regions",        "Presets", "Info",
                                         "Plugins", "Tone equaliser", "History", "Wavelets", "Stretch"};

class Sections : public DevelopTest {
protected:
    void SetUp() override
    {
        DevelopTest::SetUp();
        // The font is set only while the adjustment panel is built; the sections window is built
        // with app->font null.
        app->font = font;
        ASSERT_EQ(ui_adjust_build(app, window), 0);
        app->font = nullptr;
        q_gui_set_display_size(app->gui, 1000, 800);
        ASSERT_EQ(ui_sections_build(app), 0);
        char path[4096];
        ASSERT_EQ(settings_path(path, sizeof path, "settings.json"), 0);
        file = path;
        // A settings.json left from an earlier run would break the checks that nothing was
        // written.
        std::remove(path);
    }
    void TearDown() override
    {
        _ui_sections_forget();
        _ui_adjust_forget();
        std::remove(file.c_str());
        DevelopTest::TearDown();
    }
    // Reads the texts the list shows, so a hidden section comes back with its "(hidden)" ending.
    std::vector<std::string> rows()
    {
        std::vector<std::string> out;
        for (int i = 0; i < q_gui_listbox_get_count(app->gui, ui_sections_list()); i++)
            out.push_back(q_gui_listbox_get_item_text(app->gui, ui_sections_list(), i));
        return out;
    }
    int selected() { return q_gui_listbox_get_selected(app->gui, ui_sections_list()); }
    void select(int row) { q_gui_listbox_set_selected(app->gui, ui_sections_list(), row, 1); }
    // Calls the button handler directly with the widget's id, without a mouse event: 0 is Up, 1
    // Down, 2 hides or shows, 3 is Default and 4 Close.
    void click(int which) { ui_sections_on_button(ui_sections_button(which), app); }
    std::string written()
    {
        // A file that does not exist gives an empty string, so after the removal in SetUp "" means
        // that nothing was saved.
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Loads the settings afresh instead of looking at app->settings, so a change kept only in
    // memory fails the test.
    APP_SETTINGS stored()
    {
        APP_SETTINGS s;
        EXPECT_EQ(app_settings_load(&s), 0);
        return s;
    }
    std::string file;
};

} // namespace

TEST_F(Sections, OpensCentredWithEverySectionInItsOwnOrder)
{
    EXPECT_EQ(ui_sections_is_open(app), 0);
    ui_sections_show(app);
    EXPECT_EQ(ui_sections_is_open(app), 1);
    EXPECT_EQ(rows(), TITLES);
    EXPECT_EQ(selected(), 0);
    Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_sections_window());
    ASSERT_NE(w, nullptr);
    EXPECT_FLOAT_EQ(w->w, 380);
    EXPECT_FLOAT_EQ(w->x, (1000 - 380) / 2.0f);
    EXPECT_FLOAT_EQ(w->y, (800 - w->h) / 2.0f);
    click(4); /* Close */
    EXPECT_EQ(ui_sections_is_open(app), 0);
    EXPECT_EQ(ui_sections_build(app), -1); /* once only */
}

TEST_F(Sections, MovesPastEitherEndWriteNothing)
{
    ui_sections_show(app);
    click(0); /* Up on the first */
    EXPECT_EQ(selected(), 0);
    select(14);
    click(1); /* Down on the last */
    EXPECT_EQ(selected(), 14);
    EXPECT_EQ(written(), "");
    EXPECT_EQ(rows(), TITLES);
    // Rows run from 0 to 14: the first cannot go up, and 15 is one past the end.
    EXPECT_EQ(ui_sections_move(app, 0, -1), -1);
    EXPECT_EQ(ui_sections_move(app, 15, -1), -1);
}

TEST_F(Sections, MovingWritesTheWholeOrder)
{
    ui_sections_show(app);
    // Colour changes places with Curve and the selection goes with it, so another press of Up
    // would act on Colour again.
    select(2);
    click(0); /* Colour up */
    EXPECT_EQ(selected(), 1);
    EXPECT_EQ(rows()[1], "Colour");
    EXPECT_STREQ(stored().panel_order,
                 "basic,colour,curve,mixer,detail,optics,local,regions,presets,info,plugins,toneeq,history,wavelets,"
                 "stretch");
}

TEST_F(Sections, HidingMarksTheRowAndMovesTheSelectionDown)
{
    ui_sections_show(app);
    select(3);
    click(2); /* Mixer */
    EXPECT_EQ(rows()[3], "Mixer  (hidden)");
    EXPECT_EQ(selected(), 4);
    EXPECT_EQ(stored().panel_hidden, 1 << 3);
    select(14);
    click(2); /* Stretch, the last: the selection stays */
    EXPECT_EQ(rows()[14], "Stretch  (hidden)");
    EXPECT_EQ(selected(), 14);
    select(3);
    click(2); /* shown again */
    EXPECT_EQ(rows()[3], "Mixer");
    // The same button clears the bit it set: Mixer's bit 3 goes while Stretch's bit 14 stays.
    EXPECT_EQ(stored().panel_hidden, 1 << 14);
}

TEST_F(Sections, DefaultWritesAnEmptyOrderAndShowsEverything)
{
    // Keys that are not named follow in their own order, which gives Stretch, Basic, Curve,
    // Colour. Bit 2 belongs to Colour and not to row 2, so the mark is expected on row 3.
    snprintf(app->settings.panel_order, sizeof app->settings.panel_order, "stretch,basic");
    app->settings.panel_hidden = (1 << 2) | (1 << 9);
    ui_sections_show(app);
    EXPECT_EQ(rows()[0], "Stretch");
    EXPECT_EQ(rows()[3], "Colour  (hidden)");
    q_gui_listbox_set_selected(app->gui, ui_sections_list(), 0, 0);
    click(3); /* Default works with nothing selected */
    EXPECT_EQ(rows(), TITLES);
    EXPECT_EQ(selected(), 0);
    const APP_SETTINGS s = stored();
    EXPECT_STREQ(s.panel_order, "");
    EXPECT_EQ(s.panel_hidden, 0);
    // The raw text is searched to show that the key itself is written, with an empty value.
    EXPECT_NE(written().find("\"panel_order\":\t\"\""), std::string::npos) << written();
}

TEST_F(Sections, UnknownAndRepeatedKeysAreListedOnceAndCleanedByTheNextMove)
{
    snprintf(app->settings.panel_order, sizeof app->settings.panel_order, "history,nowhere,history,basic");
    ui_sections_show(app);
    std::vector<std::string> expected = {"History", "Basic"};
    for (const auto &t : TITLES)
        if (t != "History" && t != "Basic") expected.push_back(t);
    EXPECT_EQ(rows(), expected);
    select(1);
    // Basic changes places with Curve, and the whole list is written again without "nowhere" and
    // the second "history".
    click(1); /* Basic down one */
    EXPECT_STREQ(stored().panel_order,
                 "history,curve,basic,colour,mixer,detail,optics,local,regions,presets,info,plugins,toneeq,wavelets,"
                 "stretch");
}

TEST_F(Sections, ButtonsNeedASelection)
{
    ui_sections_show(app);
    q_gui_listbox_set_selected(app->gui, ui_sections_list(), 0, 0);
    ASSERT_EQ(selected(), -1);
    for (int b : {0, 1, 2}) {
        // Cleared for each button, so a message left by the one before cannot pass for this one's.
        app_state_set_status(app, "");
        click(b);
        EXPECT_STREQ(app->status, "choose a section in the list first") << b;
    }
    EXPECT_EQ(written(), "");
}
