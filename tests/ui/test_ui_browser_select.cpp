/* Choosing in the grid without a display: clicks with and without Ctrl and
 * Shift, the keyboard's cursor moves, choosing all or one version, and the
 * four modifier encodings that meet in the grid. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/app_state.h"
#include "catalog/catalog.h"
#include "input/shortcut.h"
#include "platform/platform.h"
#include "test_support.h"
#include "ui/ui_browser.h"

namespace {

// Runs the browser grid's choosing rules on six made-up entries and compares the chosen set and
// the cursor with expected values after each action. The grid's state is reached through calls
// that take no fixture object, so every test loads the entries first and empties the grid
// afterwards. Choosing calls change that state; pattern() and cursor() read it back as a string
// and an index. The last test needs no entries and checks how modifier bits are translated for
// cursor moves.
class Choosing : public ::testing::Test {
protected:
    void SetUp() override
    {
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
        std::vector<CATALOG_ENTRY> entries(6);
        for (int i = 0; i < 6; i++) {
            // Zeroing leaves every entry at version 0, which the lookups by path and version
            // depend on.
            memset(&entries[i], 0, sizeof entries[i]);
            entries[i].id = 100 + i;
            snprintf(entries[i].path, sizeof entries[i].path, "/photos/%c.cr2", 'A' + i);
        }
        ASSERT_EQ(ui_browser_show_entries(entries.data(), 6), 0);
    }
    void TearDown() override
    {
        ui_browser_show_entries(nullptr, 0);
        app_state_free(&app);
    }
    /* "1" or "0" for entries 0 to 5. */
    static std::string pattern()
    {
        std::string p;
        for (int i = 0; i < 6; i++) p += ui_browser_is_chosen(i) ? '1' : '0';
        return p;
    }
    static int cursor()
    {
        // Starts at -1, so a cursor that was not reported cannot pass for entry 0.
        int at = -1;
        ui_browser_cursor_entry(&at, nullptr);
        return at;
    }
    APP_STATE *app = nullptr;
};

} // namespace

/* Entries A..F are 0..5. Each step is a click (entry, Ctrl, Shift) or a
 * keyboard move (step, Ctrl, Shift) from the state the previous left. */
TEST_F(Choosing, ClicksAndKeysChooseRunsFromTheAnchor)
{
    struct Step {
        char kind; /* 'c' click, 'm' move */
        // For a click a is an entry index; for a move it is a signed distance from the cursor.
        int a, ctrl, shift;
        const char *after;
        int cursor;
    };
    // A plain click chooses nothing and only sets the cursor and the anchor. A Ctrl-click on an
    // empty set also takes in the entry under the cursor: A, then Ctrl-click F, gives 100001.
    // Ctrl+Shift runs are added to the set as it stood before the first run: with 100101 and the
    // anchor on D, B gives 111101, then E gives 100111, dropping B and C again. Moves stop at the
    // ends, so 4 + 3 lands on 5.
    const struct {
        const char *what;
        std::vector<Step> steps;
    } cases[] = {
        {"click A, Shift-click D, Shift-click B", {{'c', 0, 0, 0, "000000", 0}, {'c', 3, 0, 1, "111100", 3},
                                                    {'c', 1, 0, 1, "110000", 1}}},
        {"Ctrl-click X, then Ctrl+Shift adds a run to what was there",
         {{'c', 0, 0, 0, "000000", 0}, {'c', 5, 1, 0, "100001", 5}, {'c', 3, 1, 0, "100101", 3},
          {'c', 1, 1, 1, "111101", 1}, {'c', 4, 1, 1, "100111", 4}}},
        {"Ctrl-click B with nothing chosen and the cursor on A", {{'c', 0, 0, 0, "000000", 0},
                                                                   {'c', 1, 1, 0, "110000", 1}}},
        {"a plain click over a chosen set drops it", {{'c', 0, 0, 0, "000000", 0}, {'c', 2, 0, 1, "111000", 2},
                                                       {'c', 4, 0, 0, "000000", 4}}},
        {"Shift+Down on the last row stays", {{'c', 4, 0, 0, "000000", 4}, {'m', 3, 0, 1, "000011", 5},
                                              {'m', 3, 0, 1, "000011", 5}}},
        {"Home with Shift chooses back to the first", {{'c', 3, 0, 0, "000000", 3}, {'m', -6, 0, 1, "111100", 0}}},
        {"Ctrl moves keep the set, a plain move drops it",
         {{'c', 0, 0, 0, "000000", 0}, {'c', 1, 0, 1, "110000", 1}, {'m', 2, 1, 0, "110000", 3},
          {'m', 1, 1, 1, "110110", 4}, {'m', -3, 1, 1, "111100", 1}, {'m', 1, 0, 0, "000000", 2}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // This empties the set but leaves the cursor where the previous case put it, so each case
        // opens with a plain click to place it.
        ui_browser_choose_all(app, 0);
        for (size_t i = 0; i < c.steps.size(); i++) {
            const Step &s = c.steps[i];
            SCOPED_TRACE(i);
            if (s.kind == 'c') {
                // The result is 1 even when the click leaves nothing chosen.
                EXPECT_EQ(ui_browser_choose(app, s.a, s.ctrl, s.shift), 1);
            } else {
                ui_browser_move_cursor(s.a, (s.shift ? UI_BROWSER_MOVE_SHIFT : 0) | (s.ctrl ? UI_BROWSER_MOVE_CTRL : 0));
            }
            EXPECT_EQ(pattern(), s.after);
            EXPECT_EQ(cursor(), s.cursor);
            const std::string now = pattern();
            // The count is compared with the flags read one by one, so the two cannot drift apart.
            EXPECT_EQ(ui_browser_chosen_count(), (int)std::count(now.begin(), now.end(), '1'));
        }
    }
    EXPECT_EQ(ui_browser_choose(app, 6, 0, 0), 0) << "beyond the entries";
    EXPECT_EQ(ui_browser_choose(app, -1, 1, 0), 0);
}

TEST_F(Choosing, AllNoneAndOneVersion)
{
    // Puts the cursor in the middle, where a jump to either end would show.
    ui_browser_choose(app, 2, 0, 0);
    ui_browser_choose_all(app, 1);
    EXPECT_EQ(pattern(), "111111");
    EXPECT_EQ(cursor(), 2) << "the cursor stays";
    ui_browser_choose_all(app, 0);
    EXPECT_EQ(pattern(), "000000");
    EXPECT_EQ(ui_browser_chosen_count(), 0);
    // Unlike a plain click, this marks the entry it finds as well as moving the cursor to it.
    EXPECT_EQ(ui_browser_choose_version(app, "/photos/E.cr2", 0), 1);
    EXPECT_EQ(pattern(), "000010");
    EXPECT_EQ(cursor(), 4);
    EXPECT_EQ(ui_browser_choose_version(app, "/photos/E.cr2", 1), 0) << "no such version";
    EXPECT_EQ(ui_browser_choose_version(app, "/photos/Z.cr2", 0), 0);
    EXPECT_EQ(pattern(), "000010");
    /* a Shift move after choosing one version runs from it */
    ui_browser_move_cursor(-2, UI_BROWSER_MOVE_SHIFT);
    // The cursor goes from 4 to 2, and the run covers C to E.
    EXPECT_EQ(pattern(), "001110");
}

TEST_F(Choosing, TheFourModifierEncodingsConvert)
{
    /* the bits each interface uses, as their owners document them */
    EXPECT_EQ(PLATFORM_MOD_CTRL, 1);
    EXPECT_EQ(PLATFORM_MOD_SHIFT, 2);
    EXPECT_EQ(SHORTCUT_MOD_SHIFT, ALLEGRO_KEYMOD_SHIFT);
    EXPECT_EQ(SHORTCUT_MOD_CTRL, ALLEGRO_KEYMOD_CTRL);
    EXPECT_EQ(SHORTCUT_MOD_ALT, ALLEGRO_KEYMOD_ALT);
    EXPECT_EQ(UI_BROWSER_WHEEL_CTRL, 2);
    // Shift and Ctrl have swapped values here compared with the platform's bits, so passing those
    // on unconverted would turn one into the other.
    EXPECT_EQ(UI_BROWSER_MOVE_SHIFT, 1);
    EXPECT_EQ(UI_BROWSER_MOVE_CTRL, 2);
    // The single-modifier rows catch a swap; with both held the value is 3 on either side and
    // would hide it.
    const struct {
        int platform, keymod, move;
    } rows[] = {
        {0, 0, 0},
        {PLATFORM_MOD_CTRL, ALLEGRO_KEYMOD_CTRL, UI_BROWSER_MOVE_CTRL},
        {PLATFORM_MOD_SHIFT, ALLEGRO_KEYMOD_SHIFT, UI_BROWSER_MOVE_SHIFT},
        {PLATFORM_MOD_CTRL | PLATFORM_MOD_SHIFT, ALLEGRO_KEYMOD_CTRL | ALLEGRO_KEYMOD_SHIFT,
         UI_BROWSER_MOVE_CTRL | UI_BROWSER_MOVE_SHIFT},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(ui_browser_move_mods_from_platform(r.platform), r.move) << r.platform;
        EXPECT_EQ(ui_browser_move_mods_from_keymod(r.keymod), r.move) << r.keymod;
        /* Alt and Caps Lock say nothing to a cursor move */
        EXPECT_EQ(ui_browser_move_mods_from_keymod(r.keymod | ALLEGRO_KEYMOD_ALT | ALLEGRO_KEYMOD_CAPSLOCK), r.move);
    }
}
