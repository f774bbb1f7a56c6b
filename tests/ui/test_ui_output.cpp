/* The contact-sheet and web-gallery dialogs without a display: what they
 * show of settings.json, what Make stores there after the export code's
 * clamps (read back from the file), Make with nothing chosen, and Cancel. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cstring>
#include <string>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "gui_app_fixture.h"
#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "q_gui.h"
#include "test_support.h"
#include "ui/ui_browser.h"
#include "ui/ui_output.h"

namespace {

// Make reports here instead of running an export: SetUpTestSuite installs the two counting
// functions as the starters. SetUp zeroes both counters before each test, and the table tests zero
// them again after each row, so a count of 1 means exactly one start.
int sheets_started = 0, galleries_started = 0;
void count_sheet(APP_STATE *)
{
    sheets_started++;
}
void count_gallery(APP_STATE *)
{
    galleries_started++;
}

/* Field positions of ui_output_widgets. */
enum { COLUMNS, CELL, PAPER, SHEET_TITLE, FORMAT, SHEET_QUALITY, SHEET_MAKE, SHEET_CANCEL };
// These index the gallery array and the enum above indexes the sheet array, so their order must
// match the order in which ui_output_widgets writes the ids: 7 for the gallery, 8 for the sheet.
enum { G_TITLE, LONG_EDGE, G_QUALITY, THUMB, METADATA, G_MAKE, G_CANCEL };

// EXPECT stands here because GoogleTest's ASSERT macros return without a value and so compile only
// in functions returning void.
std::string settings_file()
{
    char path[1024];
    EXPECT_EQ(settings_path(path, sizeof path, "settings.json"), 0);
    return path;
}

// One application, font and pair of dialogs serve the whole suite, while settings, status,
// counters, settings.json and the grid are reset for each test. A test that changes anything else
// on the shared app would leak it into the next one.
class OutputTest : public ::testing::Test {
protected:
    // The dialogs are built once for the suite because ui_output_build refuses a second call, so a
    // build in SetUp would fail from the second test on.
    static void SetUpTestSuite()
    {
        gui_app_start(&app, &font, 1000, 700);
        // A fatal failure inside a called function returns only from that function, so it has to
        // be looked for here before app is used.
        if (HasFatalFailure()) return;
        ASSERT_EQ(ui_output_build(app), 0);
        _ui_output_set_starters(count_sheet, count_gallery);
    }
    // The GUI context is reached through app, so it must go before app_state_free.
    static void TearDownTestSuite()
    {
        _ui_output_set_starters(nullptr, nullptr);
        q_gui_destroy_ctx(&app->gui);
        al_destroy_font(font);
        app_state_free(&app);
    }
    // Each test starts from default settings, no settings.json and one chosen photograph, which is
    // what Make needs to go through.
    void SetUp() override
    {
        app_settings_defaults(&app->settings);
        app->status[0] = 0;
        sheets_started = galleries_started = 0;
        // The result is ignored because the file is often absent already.
        std::remove(settings_file().c_str());
        // Tests that need an empty choice call choose(0) afterwards, which refills the grid and
        // chooses nothing.
        choose(1);
        ui_output_widgets(0, sheet, 8);
        ui_output_widgets(1, gallery, 7);
    }
    // Clearing the grid keeps the entry chosen here from reaching a later test, since browser
    // state is not part of the fixture object.
    void TearDown() override
    {
        ui_output_hide(app);
        ui_browser_show_entries(nullptr, 0);
    }
    /* A grid of one photograph, chosen (1) or not (0). */
    static void choose(int chosen)
    {
        CATALOG_ENTRY e;
        // Zeroing first gives every field that is not set below a defined value.
        memset(&e, 0, sizeof e);
        e.id = 7;
        snprintf(e.path, sizeof e.path, "/photos/a.cr2");
        ui_browser_show_entries(&e, 1);
        if (chosen) ui_browser_choose_version(app, e.path, 0);
    }
    /* The settings as settings.json now holds them. */
    static APP_SETTINGS stored()
    {
        APP_SETTINGS s;
        EXPECT_EQ(app_settings_load(&s), 0) << "settings.json was not written";
        return s;
    }
    // Static because SetUpTestSuite runs before any fixture object exists; the widget ids below
    // belong to one object and are fetched again for each test.
    static APP_STATE *app;
    static ALLEGRO_FONT *font;
    int sheet[8] = {}, gallery[7] = {};
};

APP_STATE *OutputTest::app = nullptr;
ALLEGRO_FONT *OutputTest::font = nullptr;

} // namespace

TEST_F(OutputTest, ASecondBuildIsRefusedAndLogged)
{
    LogCapture log(7);
    // The refused call must leave the first build working, so both windows are still expected to
    // have ids of their own, and neither dialog may have opened.
    EXPECT_EQ(ui_output_build(app), -1);
    EXPECT_TRUE(log.has_message("ui_output_build called twice")) << log.text();
    EXPECT_GE(ui_output_window(0), 0);
    EXPECT_NE(ui_output_window(0), ui_output_window(1));
    EXPECT_FALSE(ui_output_is_open(app));
}

TEST_F(OutputTest, TheSheetShowsItsSettingsAndMakeStoresTheTypedValuesClamped)
{
    // The pointer to member names the setting a row checks, so one loop covers cell, columns and
    // quality, both in the file and in memory.
    struct Row {
        int field;
        const char *typed;
        int32_t SHEET_SETTINGS::*stored;
        int32_t expect;
    };
    const Row rows[] = {
        {CELL, "", &SHEET_SETTINGS::cell, 320},          /* emptied: its default, not 0 */
        {CELL, "letters", &SHEET_SETTINGS::cell, 32},    /* no number reads 0, clamped up */
        {CELL, "10", &SHEET_SETTINGS::cell, 32},
        {CELL, "640px", &SHEET_SETTINGS::cell, 640},     /* the leading digits */
        {CELL, "99999", &SHEET_SETTINGS::cell, 2048},
        {COLUMNS, "0", &SHEET_SETTINGS::columns, 0},     /* a squarish sheet */
        {COLUMNS, "", &SHEET_SETTINGS::columns, 0},
        {COLUMNS, "65", &SHEET_SETTINGS::columns, 64},
        {COLUMNS, "-3", &SHEET_SETTINGS::columns, 0},
        {SHEET_QUALITY, "0", &SHEET_SETTINGS::quality, 1},
        {SHEET_QUALITY, "", &SHEET_SETTINGS::quality, 90},
        {SHEET_QUALITY, "77", &SHEET_SETTINGS::quality, 77},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string("field ") + std::to_string(row.field) + " typed \"" + row.typed + "\"");
        // The starting values 500, 5 and 60 differ from the defaults and from each expected
        // result, so a row cannot pass merely because Make left the old value in place.
        app->settings.contact_sheet.cell = 500;
        app->settings.contact_sheet.columns = 5;
        app->settings.contact_sheet.quality = 60;
        ui_output_show_sheet(app);
        EXPECT_TRUE(q_gui_window_is_open(app->gui, ui_output_window(0)));
        EXPECT_STREQ(q_gui_textarea_get_text(app->gui, sheet[CELL]), "500");
        EXPECT_STREQ(q_gui_textarea_get_text(app->gui, sheet[COLUMNS]), "5");
        EXPECT_STREQ(q_gui_textarea_get_text(app->gui, sheet[SHEET_QUALITY]), "60");
        // Only the row's own field is retyped. For "65" in the columns box, Make reads 65, lowers
        // it to the limit of 64 and stores that.
        q_gui_textarea_set_text(app->gui, sheet[row.field], row.typed);
        ui_output_on_button(sheet[SHEET_MAKE], app);
        EXPECT_FALSE(ui_output_is_open(app));
        EXPECT_EQ(sheets_started, 1);
        // SetUp runs once per test and not once per row, so the counter has to be zeroed here for
        // the next row to expect 1 again.
        sheets_started = 0;
        APP_SETTINGS s = stored();
        // The file and the running settings are checked separately: both must hold the clamped
        // value, not the typed one.
        EXPECT_EQ(s.contact_sheet.*(row.stored), row.expect);
        EXPECT_EQ(app->settings.contact_sheet.*(row.stored), row.expect);
    }
}

TEST_F(OutputTest, TheSheetStoresTitlePaperAndFormat)
{
    app->settings.contact_sheet.format = 2;
    snprintf(app->settings.contact_sheet.title, sizeof app->settings.contact_sheet.title, "Old");
    ui_output_show_sheet(app);
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, sheet[SHEET_TITLE]), "Old");
    EXPECT_EQ(q_gui_combobox_get_selected(app->gui, sheet[FORMAT]), 2);
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, sheet[FORMAT], 2), "TIFF");
    // With 7 formats the last valid index is 6, the one checked next.
    EXPECT_EQ(q_gui_combobox_get_count(app->gui, sheet[FORMAT]), 7);
    EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, sheet[FORMAT], 6), "PCX");
    q_gui_textarea_set_text(app->gui, sheet[SHEET_TITLE], "Summer roll 3");
    q_gui_combobox_set_selected(app->gui, sheet[PAPER], 2);
    q_gui_combobox_set_selected(app->gui, sheet[FORMAT], 3);
    ui_output_on_button(sheet[SHEET_MAKE], app);
    APP_SETTINGS s = stored();
    EXPECT_STREQ(s.contact_sheet.title, "Summer roll 3");
    // The paper is stored as a grey level and not as its list index: item 2 becomes 0.75. The
    // format, by contrast, is stored as the index itself.
    EXPECT_FLOAT_EQ(s.contact_sheet.background, 0.75f);
    EXPECT_EQ(s.contact_sheet.format, 3u);
}

TEST_F(OutputTest, APaperStoredByHandShowsTheNearestItemTheFirstOfEqualDistances)
{
    // The ties 0.5, 0.125 and 0.875 are exact in binary floating point, so rounding cannot decide
    // them and the earlier item has to win. 0.9 and 0.3 are plain nearest matches.
    const struct {
        const char *grey;
        const char *shown;
    } rows[] = {{"0.5", "Dark grey"},   {"0.125", "Black"}, {"0.875", "Light grey"},
                {"0.9", "White"},       {"0.3", "Dark grey"}, {"0", "Black"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.grey);
        // The grey goes through the file and the loader, as a hand edit would, because the combo
        // box could never produce a value such as 0.3.
        ASSERT_TRUE(test_write_file(settings_file(),
                                    std::string("{\"contact_sheet\": {\"background\": ") + row.grey + "}}"));
        ASSERT_EQ(app_settings_load(&app->settings), 0);
        ui_output_show_sheet(app);
        const int sel = q_gui_combobox_get_selected(app->gui, sheet[PAPER]);
        EXPECT_STREQ(q_gui_combobox_get_item_text(app->gui, sheet[PAPER], sel), row.shown);
        ui_output_hide(app);
    }
}

TEST_F(OutputTest, TheGalleryShowsItsSettingsAndMakeStoresTheTypedValuesClamped)
{
    struct Row {
        const char *long_edge, *quality, *thumb;
        bool metadata;
        int32_t expect_long, expect_quality, expect_thumb;
    };
    // The third row shows the order of the limits. A typed thumbnail of 10 is raised to 32 in the
    // last row, but here the long edge became 1, and the thumbnail follows it down to 1.
    const Row rows[] = {
        {"", "", "", true, 1600, 85, 320},          /* emptied boxes: their defaults */
        {"800", "101", "5000", false, 800, 100, 800}, /* a thumbnail above the long edge becomes it */
        {"0", "x", "10", true, 1, 1, 1},            /* never above the long edge */
        {"2000", "50", "10", true, 2000, 50, 32},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.long_edge) + "/" + row.quality + "/" + row.thumb);
        // Make changes the running settings too, so without this reset the second row would open
        // with the first row's title "Trip" instead of "Photographs".
        app_settings_defaults(&app->settings);
        ui_output_show_gallery(app);
        EXPECT_STREQ(q_gui_textarea_get_text(app->gui, gallery[G_TITLE]), "Photographs");
        EXPECT_STREQ(q_gui_textarea_get_text(app->gui, gallery[LONG_EDGE]), "1600");
        EXPECT_STREQ(q_gui_textarea_get_text(app->gui, gallery[G_QUALITY]), "85");
        EXPECT_STREQ(q_gui_textarea_get_text(app->gui, gallery[THUMB]), "320");
        EXPECT_TRUE(q_gui_checkbox_is_checked(app->gui, gallery[METADATA]));
        q_gui_textarea_set_text(app->gui, gallery[LONG_EDGE], row.long_edge);
        q_gui_textarea_set_text(app->gui, gallery[G_QUALITY], row.quality);
        q_gui_textarea_set_text(app->gui, gallery[THUMB], row.thumb);
        q_gui_textarea_set_text(app->gui, gallery[G_TITLE], "Trip");
        q_gui_checkbox_set_checked(app->gui, gallery[METADATA], row.metadata);
        ui_output_on_button(gallery[G_MAKE], app);
        EXPECT_FALSE(ui_output_is_open(app));
        EXPECT_EQ(galleries_started, 1);
        galleries_started = 0;
        APP_SETTINGS s = stored();
        EXPECT_EQ(s.gallery.long_edge, row.expect_long);
        EXPECT_EQ(s.gallery.quality, row.expect_quality);
        EXPECT_EQ(s.gallery.thumb_edge, row.expect_thumb);
        EXPECT_EQ(s.gallery.metadata, row.metadata ? 1 : 0);
        EXPECT_STREQ(s.gallery.title, "Trip");
    }
}

TEST_F(OutputTest, MakeWithNothingChosenSaysSoKeepsTheDialogAndLeavesSettingsAlone)
{
    // The uneven spacing is deliberate test data: the file is later compared byte for byte, so
    // even a rewrite with the same values would be likely to show.
    const std::string before = "{\n  \"contact_sheet\": {\"cell\": 400},   \"gallery\": {\"quality\": 70}\n}\n";
    ASSERT_TRUE(test_write_file(settings_file(), before));
    ASSERT_EQ(app_settings_load(&app->settings), 0);
    // This undoes the choice SetUp made; the entry stays in the grid, but nothing is chosen.
    choose(0);
    const struct {
        int which;
        const char *message;
    } rows[] = {{0, "select the photographs for the contact sheet in the grid first"},
                {1, "select the photographs for the gallery in the grid first"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.which);
        if (row.which == 0) {
            ui_output_show_sheet(app);
            // The typed 900 must stay in the box only: settings in memory are expected to keep the
            // 400 loaded from the file, just as the gallery keeps its 70.
            q_gui_textarea_set_text(app->gui, sheet[CELL], "900");
            ui_output_on_button(sheet[SHEET_MAKE], app);
        } else {
            ui_output_show_gallery(app);
            q_gui_textarea_set_text(app->gui, gallery[G_QUALITY], "20");
            ui_output_on_button(gallery[G_MAKE], app);
        }
        EXPECT_STREQ(app->status, row.message);
        EXPECT_TRUE(q_gui_window_is_open(app->gui, ui_output_window(row.which)));
        EXPECT_EQ(test_read_file(settings_file()), before);
        EXPECT_EQ(app->settings.contact_sheet.cell, 400);
        EXPECT_EQ(app->settings.gallery.quality, 70);
        EXPECT_EQ(sheets_started + galleries_started, 0);
    }
}

TEST_F(OutputTest, CancelAndTheTitleBarCloseBothDialogsAndStoreNothing)
{
    ui_output_show_sheet(app);
    ui_output_show_gallery(app);
    EXPECT_TRUE(q_gui_window_is_open(app->gui, ui_output_window(0)));
    EXPECT_TRUE(q_gui_window_is_open(app->gui, ui_output_window(1)));
    q_gui_textarea_set_text(app->gui, sheet[CELL], "999");
    // Cancel in the gallery has to close the sheet as well, and the 999 typed there must not reach
    // the settings.
    ui_output_on_button(gallery[G_CANCEL], app);
    EXPECT_FALSE(ui_output_is_open(app));
    EXPECT_EQ(app->settings.contact_sheet.cell, 320);
    // SetUp removed the file, so its absence proves that nothing was saved.
    EXPECT_FALSE(test_exists(settings_file()));
    /* shown again, the dialog has forgotten what was typed */
    ui_output_show_sheet(app);
    EXPECT_STREQ(q_gui_textarea_get_text(app->gui, sheet[CELL]), "320");
    /* the windows are centred on the display */
    Q_GUI_WINDOW *win = q_gui_get_window(app->gui, ui_output_window(0));
    ASSERT_NE(win, nullptr);
    // The suite's display is 1000 by 700, so its centre is 500, 350; the tolerance of one pixel
    // allows for rounding.
    EXPECT_NEAR(win->x + win->w / 2, 500, 1);
    EXPECT_NEAR(win->y + win->h / 2, 350, 1);
    // The window height includes the title bar, which is why it is added to the content height.
    EXPECT_NEAR(win->h, 216 + win->titlebar_h, 0.5);
    /* the title bar's close button of one closes both */
    ui_output_show_gallery(app);
    ASSERT_NE(win->on_close, nullptr);
    // The callback is called directly with the window's own close data, in place of a click on the
    // close button. Both dialogs are open at this point.
    win->on_close(ui_output_window(0), win->close_data);
    EXPECT_FALSE(ui_output_is_open(app));
    EXPECT_EQ(sheets_started + galleries_started, 0);
    EXPECT_FALSE(test_exists(settings_file()));
}
