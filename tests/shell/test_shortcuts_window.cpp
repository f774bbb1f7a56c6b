/* The Shortcuts window on a real display, driven by clicks on its Set
 * buttons and key presses through the shell's router: a bare modifier
 * keeps the capture waiting, a key held elsewhere is refused naming its
 * holder, Escape and Backspace, the Mouse tab without Set buttons, the
 * Develop tab's 512-row limit and its scrolling, an empty Export presets
 * tab, Restore defaults, and shortcuts.json as written after each change. */
#include "shell_test.h"

#include <cmath>
#include <cstring>

#include "app/velt_paths.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "preset/preset.h"
#include "selftest/selftest.h"
#include "ui/ui_adjust.h"

namespace {

// Drives the Shortcuts window with synthetic clicks, key presses and wheel turns, then reads its
// labels, its scroll offset and the saved file back to see what changed. The tests share one
// running app, so SetUp puts the bindings back to their defaults in memory and on disk and reopens
// the window on its first tab before each of them. Rows are addressed by their place on screen,
// not in the list: column 0 holds the name, column 1 the keys, and columns 2 and 3 the Set buttons
// of the first and second key.
class ShortcutsWindow : public ShellDisplay {
protected:
    static void SetUpTestSuite() { start(true); }
    static void TearDownTestSuite() { stop(); }
    void SetUp() override
    {
        ShellDisplay::SetUp();
        // A fatal failure or a skip in the base SetUp only returns to this function, so without
        // this check the lines below would go on to use an app that may not be there.
        if (HasFatalFailure() || IsSkipped()) return;
        shortcut_reset(&app->shortcuts);
        // The defaults are written out too, since several tests read the file and would otherwise
        // find the bindings an earlier test saved.
        shortcut_save(&app->shortcuts);
        // An earlier test may have left another tab selected, and tests that read row 0 straight
        // away count on tab 0.
        ui_shortcuts_select_tab(app, 0);
        ui_shortcuts_show(app);
    }
    void TearDown() override
    {
        // googletest runs TearDown even after SetUp failed or skipped, so app can be null here.
        if (app) ui_shortcuts_hide(app);
    }
    static std::string text(int widget) { return q_gui_label_get_text(app->gui, widget); }
    static std::string name(int row) { return text(ui_shortcuts_row_widget(row, 0)); }
    static std::string keys(int row) { return text(ui_shortcuts_row_widget(row, 1)); }
    static std::string status() { return text(ui_shortcuts_widget(SHORTCUTS_STATUS)); }
    static bool shows(int widget) { return q_gui_widget_is_visible(app->gui, widget) != 0; }
    // ASSERT inside a helper leaves only the helper: a failed click is reported, but the calling
    // test carries on.
    static void click(int widget) { ASSERT_EQ(selftest_click_at(app, widget, 0.5f), 1); }
    static std::string file()
    {
        char path[4096];
        if (settings_path(path, sizeof path, "shortcuts.json") != 0) return "(no path)";
        return test_read_file(path);
    }
    /* the visible row whose name is label, -1 when none */
    static int row_of(const char *label)
    {
        // Only rows now on screen are searched, without scrolling. The result is a screen row,
        // good until the next scroll or change of tab, and callers check for -1 before using it as
        // a row.
        for (int r = 0; r < SHORTCUTS_ROWS_VISIBLE; r++)
            if (shows(ui_shortcuts_row_widget(r, 0)) && name(r) == label) return r;
        return -1;
    }
    static void wheel(int dz)
    {
        Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_shortcuts_window());
        ALLEGRO_EVENT e{};
        e.type = ALLEGRO_EVENT_MOUSE_AXES;
        e.mouse.display = display;
        // The event is aimed at the middle of the window so that the wheel turn lands on it. A
        // negative dz moves down the list, one row for each unit.
        e.mouse.x = (int)(w->x + w->w / 2);
        e.mouse.y = (int)(w->y + w->h / 2);
        e.mouse.dz = dz;
        selftest_send_mouse(app, &e);
    }
};

} // namespace

TEST_F(ShortcutsWindow, IsAPopUpOfTheGivenSizeCentredWithSixTabs)
{
    const Q_GUI_WINDOW *w = q_gui_get_window(app->gui, ui_shortcuts_window());
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->z_order, Q_GUI_ZORDER_POPUP);
    EXPECT_TRUE(w->flags & Q_GUI_WINDOW_CLOSE_BUTTON);
    EXPECT_FLOAT_EQ(w->w, 720.0f);
    EXPECT_FLOAT_EQ(w->h, 390.0f + w->titlebar_h);
    EXPECT_FLOAT_EQ(w->x, 280.0f);
    // The display is 800 high and the result is rounded down to a whole pixel: a window 415 high
    // would stand at 192, not 192.5.
    EXPECT_FLOAT_EQ(w->y, floorf((800.0f - w->h) / 2));
    const char *const names[6] = {"Everywhere", "Browser", "Loupe", "Develop", "Mouse", "Export presets"};
    for (int i = 0; i < 6; i++) {
        EXPECT_STREQ(q_gui_button_get_label(app->gui, ui_shortcuts_tab_button(i)), names[i]);
        EXPECT_EQ(q_gui_button_is_toggled(app->gui, ui_shortcuts_tab_button(i)), i == 0);
    }
    EXPECT_EQ(name(0), "Quit");
    EXPECT_EQ(keys(0), "Ctrl+Q");
    EXPECT_EQ(name(2), "Edit in an external editor");
    EXPECT_EQ(keys(2), "Ctrl+Shift+E");
}

TEST_F(ShortcutsWindow, ABareModifierKeepsWaitingAndTheNextKeyBindsAndIsSaved)
{
    const int r = row_of("Export...");
    ASSERT_GE(r, 0);
    click(ui_shortcuts_row_widget(r, 3));
    // Four dots are right: three end the name "Export..." and the fourth ends the sentence.
    EXPECT_EQ(status(), "Press the key for Export.... Backspace clears it, Escape cancels.");
    /* Ctrl alone is taken and ignored */
    EXPECT_EQ(selftest_key_mods(app, ALLEGRO_KEY_LCTRL, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(status(), "Press the key for Export.... Backspace clears it, Escape cancels.");
    /* Ctrl+K binds the second key; the router took it, so no shortcut ran */
    EXPECT_EQ(selftest_key_mods(app, ALLEGRO_KEY_K, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(status(), "");
    EXPECT_EQ(keys(r), "Ctrl+E or Ctrl+K");
    EXPECT_TRUE(app->running);
    const std::string json = file();
    EXPECT_NE(json.find("\"export\""), std::string::npos) << json;
    /* the file read back gives the same binding */
    SHORTCUTS back;
    ASSERT_EQ(shortcut_from_text(json.c_str(), &back), SHORTCUT_OK);
    // Index 1 is this action's place in the bindings array, which is unrelated to the screen row
    // r.
    EXPECT_EQ(back.bindings[1].key, ALLEGRO_KEY_E);
    EXPECT_EQ(back.bindings[1].key2, ALLEGRO_KEY_K);
    // 2 is the value of ALLEGRO_KEYMOD_CTRL.
    EXPECT_EQ(back.bindings[1].mods2, 2);
    /* a key press after the capture reaches the shortcuts again */
    EXPECT_EQ(ui_shortcuts_capture_key(app, nullptr), 0);
}

TEST_F(ShortcutsWindow, AKeyAnotherScopeHoldsIsRefusedNamingItsHolder)
{
    ui_shortcuts_select_tab(app, 1);
    EXPECT_TRUE(q_gui_button_is_toggled(app->gui, ui_shortcuts_tab_button(1)));
    EXPECT_FALSE(q_gui_button_is_toggled(app->gui, ui_shortcuts_tab_button(0)));
    const int r = row_of("Open in the loupe");
    ASSERT_GE(r, 0);
    const std::string before = file();
    click(ui_shortcuts_row_widget(r, 2));
    // Quit is listed on the Everywhere tab while this row is on Browser, so the clash has to be
    // found across scopes.
    EXPECT_EQ(selftest_key_mods(app, ALLEGRO_KEY_Q, ALLEGRO_KEYMOD_CTRL), 1);
    EXPECT_EQ(status(), "Ctrl+Q already does Quit. Nothing changed.");
    EXPECT_EQ(keys(r), "Enter or Numpad Enter");
    EXPECT_EQ(file(), before);
    /* the program keeps running: the capture took the key, not the quit */
    EXPECT_TRUE(app->running);
}

TEST_F(ShortcutsWindow, EscapeEndsOnlyTheCaptureAndBackspaceClearsOnlyItsSlot)
{
    ui_shortcuts_select_tab(app, 1);
    const int r = row_of("Open in the loupe");
    ASSERT_GE(r, 0);
    click(ui_shortcuts_row_widget(r, 2));
    // Escape has two meanings here: during a capture it cancels just that, and the window must
    // still be open for the next steps.
    EXPECT_EQ(selftest_key(app, ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_EQ(status(), "Left as it was.");
    EXPECT_TRUE(ui_shortcuts_is_open(app));
    EXPECT_EQ(keys(r), "Enter or Numpad Enter");

    click(ui_shortcuts_row_widget(r, 3));
    EXPECT_EQ(selftest_key(app, ALLEGRO_KEY_BACKSPACE), 1);
    EXPECT_EQ(status(), "Cleared.");
    EXPECT_EQ(keys(r), "Enter");
    SHORTCUTS back;
    ASSERT_EQ(shortcut_from_text(file().c_str(), &back), SHORTCUT_OK);
    EXPECT_EQ(back.bindings[23].key, ALLEGRO_KEY_ENTER);
    // A key of 0 marks an empty slot.
    EXPECT_EQ(back.bindings[23].key2, 0);

    /* Escape without a capture closes the window through the router */
    EXPECT_EQ(selftest_key(app, ALLEGRO_KEY_ESCAPE), 1);
    EXPECT_FALSE(ui_shortcuts_is_open(app));
}

TEST_F(ShortcutsWindow, TheMouseTabShowsGesturesWithoutSetButtons)
{
    ui_shortcuts_select_tab(app, 4);
    EXPECT_EQ(ui_shortcuts_row_count(), 14);
    EXPECT_EQ(name(0), "Choose a frame");
    EXPECT_EQ(keys(0), "Click a thumbnail");
    for (int r = 0; r < SHORTCUTS_ROWS_VISIBLE; r++) {
        EXPECT_TRUE(shows(ui_shortcuts_row_widget(r, 0)));
        EXPECT_FALSE(shows(ui_shortcuts_row_widget(r, 2)));
        EXPECT_FALSE(shows(ui_shortcuts_row_widget(r, 3)));
    }
    EXPECT_TRUE(shows(ui_shortcuts_widget(SHORTCUTS_SCROLLBAR)));
}

TEST_F(ShortcutsWindow, NoExportPresetsMeansNoRowsAndNoScrollbar)
{
    ui_shortcuts_select_tab(app, 5);
    EXPECT_EQ(ui_shortcuts_row_count(), 0);
    for (int r = 0; r < SHORTCUTS_ROWS_VISIBLE; r++)
        for (int c = 0; c < 4; c++) EXPECT_FALSE(shows(ui_shortcuts_row_widget(r, c)));
    EXPECT_FALSE(shows(ui_shortcuts_widget(SHORTCUTS_SCROLLBAR)));
}

TEST_F(ShortcutsWindow, TheDevelopTabStopsAt512RowsAndNeverScrollsPastItsEnd)
{
    /* develop actions, three keys of each slider and the sections come
     * first; 280 presets overflow the limit */
    EDIT_PARAMS edit;
    // The contents of the presets don't matter, only that 280 names exist, so one zeroed record
    // serves for all.
    memset(&edit, 0, sizeof edit);
    char preset[32];
    for (int i = 0; i < 280; i++) {
        snprintf(preset, sizeof preset, "look %03d", i);
        ASSERT_EQ(preset_save(preset, &edit), 0) << preset;
    }
    ui_shortcuts_select_tab(app, 3);
    EXPECT_EQ(ui_shortcuts_row_count(), SHORTCUTS_ROWS_MAX);
    EXPECT_EQ(name(0), "Auto exposure on or off");
    EXPECT_EQ(keys(0), "Alt+E");
    EXPECT_TRUE(shows(ui_shortcuts_widget(SHORTCUTS_SCROLLBAR)));
    /* a develop key row shows its id and its default key */
    const int exposure = ui_adjust_slider_find("exposure");
    ASSERT_GE(exposure, 0);
    // Each slider takes three rows in a row, so a slider with index 2 would start at 16 + 3 * 2 =
    // 22.
    const int at = 16 + 3 * exposure; /* after the 16 develop actions */
    wheel(-at);
    EXPECT_EQ(ui_shortcuts_offset(), at);
    EXPECT_EQ(name(0), "slider-up:exposure");
    EXPECT_EQ(keys(0), "Alt+Up");
    EXPECT_EQ(name(1), "slider-down:exposure");
    EXPECT_EQ(keys(1), "Alt+Down");
    /* far past the end: the last row stays at the bottom */
    wheel(-2000);
    EXPECT_EQ(ui_shortcuts_offset(), SHORTCUTS_ROWS_MAX - SHORTCUTS_ROWS_VISIBLE);
    EXPECT_TRUE(shows(ui_shortcuts_row_widget(SHORTCUTS_ROWS_VISIBLE - 1, 0)));
    // Presets come last, so the limit cuts the list among them. Only the prefix is compared,
    // because which preset lands on the last row depends on how many sliders and sections come
    // before.
    EXPECT_EQ(name(SHORTCUTS_ROWS_VISIBLE - 1).rfind("preset:look ", 0), 0u);
    EXPECT_EQ(keys(SHORTCUTS_ROWS_VISIBLE - 1), "unbound");
    /* a refresh keeps the offset inside the rows */
    ui_shortcuts_show(app);
    EXPECT_EQ(ui_shortcuts_offset(), SHORTCUTS_ROWS_MAX - SHORTCUTS_ROWS_VISIBLE);
    // The presets are files on disk and would otherwise still be listed on the Develop tab in
    // later tests.
    for (int i = 0; i < 280; i++) {
        char path[1024];
        snprintf(preset, sizeof preset, "look %03d", i);
        if (preset_path(preset, path) == 0) remove(path);
    }
}

TEST_F(ShortcutsWindow, RestoreDefaultsPutsEveryKeyBackAndSaysSo)
{
    SHORTCUTS *keys_rec = &app->shortcuts;
    ASSERT_EQ(shortcut_bind(keys_rec, 0, 1, ALLEGRO_KEY_F4, ALLEGRO_KEYMOD_ALT, nullptr), SHORTCUT_OK);
    // A named binding lives apart from the numbered ones, so one is added to give the restore
    // something to empty there as well.
    ASSERT_EQ(shortcut_bind_named(keys_rec, "web", 0, ALLEGRO_KEY_F9, 0), SHORTCUT_OK);
    // Saving the changed keys first makes the file differ from the defaults, so the comparison
    // below shows that the restore wrote it again.
    ASSERT_EQ(shortcut_save(keys_rec), SHORTCUT_OK);
    // The keys were bound behind the window's back, so it is shown again to bring its labels up to
    // date.
    ui_shortcuts_show(app);
    EXPECT_EQ(keys(0), "Ctrl+Q or Alt+F4");
    click(ui_shortcuts_widget(SHORTCUTS_RESTORE));
    EXPECT_EQ(status(), "Every key is back to the default.");
    EXPECT_EQ(keys(0), "Ctrl+Q");
    EXPECT_EQ(keys_rec->named_count, 0);
    SHORTCUTS back, defaults;
    ASSERT_EQ(shortcut_from_text(file().c_str(), &back), SHORTCUT_OK);
    shortcut_defaults(&defaults);
    // The records are compared byte for byte, so reading the file and setting the defaults must
    // fill unused slots alike too.
    EXPECT_EQ(memcmp(&back, &defaults, sizeof back), 0);
    click(ui_shortcuts_widget(SHORTCUTS_CLOSE));
    EXPECT_FALSE(ui_shortcuts_is_open(app));
}

TEST_F(ShortcutsWindow, ADescriptionWiderThanItsColumnIsReadWholeInItsTooltip)
{
    int cut = 0, whole = 0;
    bool clip_warning = false;
    for (int tab = 0; tab <= 3; tab++) {
        SCOPED_TRACE(tab);
        ui_shortcuts_select_tab(app, tab);
        // Pages through the tab until a wheel turn no longer moves the offset; -1 lets the first
        // page in. With 25 rows and 10 visible the offsets are 0, 10 and 15, then 15 again ends
        // the loop. The last page can overlap the one before, so some rows are counted twice.
        for (int last = -1; ui_shortcuts_offset() != last;) {
            last = ui_shortcuts_offset();
            for (int r = 0; r < SHORTCUTS_ROWS_VISIBLE; r++) {
                const int label = ui_shortcuts_row_widget(r, 0);
                if (!shows(label)) continue;
                const char *tip = q_gui_get_widget(app->gui, label)->tooltip;
                if (q_gui_label_fits(app->gui, label, nullptr, nullptr)) {
                    EXPECT_EQ(tip, nullptr) << name(r) << " fits and needs no tooltip";
                    whole++;
                } else {
                    ASSERT_NE(tip, nullptr) << name(r) << " is cut";
                    EXPECT_EQ(std::string(tip), name(r));
                    clip_warning |= name(r) == "Show clipped highlights in red and shadows in blue";
                    cut++;
                }
            }
            wheel(-SHORTCUTS_ROWS_VISIBLE);
        }
    }
    EXPECT_TRUE(clip_warning) << "the clipping warning's description is cut at this width";
    // These lower bounds prove that both branches above really ran; without them a window where
    // every name fits, or none does, could pass unnoticed.
    EXPECT_GE(cut, 2);
    EXPECT_GT(whole, 100);
}
