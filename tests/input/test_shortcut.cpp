/* The key bindings: the defaults of the action table and of the develop
 * keys, exact matching of key-character events, and the error texts. */
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "input/shortcut.h"

namespace {

ALLEGRO_EVENT key_char(int key, unsigned int mods, ALLEGRO_EVENT_TYPE type = ALLEGRO_EVENT_KEY_CHAR)
{
    ALLEGRO_EVENT e = {};
    e.type = type;
    e.keyboard.keycode = key;
    e.keyboard.modifiers = mods;
    return e;
}

int action_of(const char *id)
{
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        if (!strcmp(shortcut_action_id(i), id)) return i;
    return -1;
}

const unsigned S = ALLEGRO_KEYMOD_SHIFT, C = ALLEGRO_KEYMOD_CTRL, A = ALLEGRO_KEYMOD_ALT;

} // namespace

TEST(Shortcuts, DefaultKeysOfTheActions)
{
    SHORTCUTS sc;
    memset(&sc, 0x77, sizeof sc);
    shortcut_defaults(&sc);
    const struct {
        const char *id;
        int key;
        unsigned mods;
        int key2;
        unsigned mods2;
    } rows[] = {
        {"quit", ALLEGRO_KEY_Q, C, 0, 0},
        {"cancel", ALLEGRO_KEY_ESCAPE, 0, 0, 0},
        {"workspace-1", ALLEGRO_KEY_1, C, 0, 0},
        {"workspace-9", ALLEGRO_KEY_9, C, 0, 0},
        {"open-in-loupe", ALLEGRO_KEY_ENTER, 0, ALLEGRO_KEY_PAD_ENTER, 0},
        {"rate-5", ALLEGRO_KEY_5, 0, ALLEGRO_KEY_PAD_5, 0},
        {"label-purple", ALLEGRO_KEY_MINUS, 0, 0, 0},
        {"paste-settings", ALLEGRO_KEY_P, C, ALLEGRO_KEY_V, C},
        {"paste-settings-all", ALLEGRO_KEY_P, C | S, ALLEGRO_KEY_V, C | S},
        {"toggle-selection", ALLEGRO_KEY_SPACE, C, 0, 0},
        {"zoom-in", ALLEGRO_KEY_EQUALS, C, ALLEGRO_KEY_PAD_PLUS, 0},
        {"zoom-out", ALLEGRO_KEY_MINUS, C, ALLEGRO_KEY_PAD_MINUS, 0},
        {"soft-proof", ALLEGRO_KEY_S, 0, 0, 0},
        {"redo", ALLEGRO_KEY_Y, C, ALLEGRO_KEY_Z, C | S},
        {"back-to-grid", ALLEGRO_KEY_G, 0, 0, 0},
        {"auto-adjust", ALLEGRO_KEY_E, S | A, 0, 0},
        {"ai-auto", 0, 0, 0, 0},
        {"section-prev", ALLEGRO_KEY_N, S | A, 0, 0},
        {"lens-auto", 0, 0, 0, 0},
        {"mouse-menu", 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        int i = action_of(r.id);
        ASSERT_GE(i, 0) << r.id;
        const SHORTCUT_BINDING &b = sc.bindings[i];
        EXPECT_EQ(b.key, r.key) << r.id;
        EXPECT_EQ((unsigned)b.mods, r.mods) << r.id;
        EXPECT_EQ(b.key2, r.key2) << r.id;
        EXPECT_EQ((unsigned)b.mods2, r.mods2) << r.id;
    }
    EXPECT_EQ(sc.named_count, 0);
    EXPECT_EQ(sc.named[0].name[0], 0);
    /* the table: 96 distinct ids, the quit, cancel and back-to-grid rows
     * where the code names them, the 14 mouse gestures last */
    std::set<std::string> ids;
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) ids.insert(shortcut_action_id(i));
    EXPECT_EQ(ids.size(), 96u);
    EXPECT_STREQ(shortcut_action_id(SHORTCUT_QUIT), "quit");
    EXPECT_STREQ(shortcut_action_id(SHORTCUT_CANCEL), "cancel");
    EXPECT_STREQ(shortcut_action_id(SHORTCUT_BACK_TO_GRID), "back-to-grid");
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        const bool mouse = i >= 82;
        EXPECT_EQ(shortcut_action_scope(i) == SHORTCUT_SCOPE_MOUSE, mouse) << i;
        EXPECT_EQ(shortcut_action_has_key(i), mouse ? 0 : 1) << i;
        EXPECT_EQ(shortcut_action(i)->gesture != nullptr, mouse) << i;
        EXPECT_EQ(shortcut_action(i)->extra, i >= 15 && i <= 22) << i;
        if (mouse) {
            EXPECT_EQ(sc.bindings[i].key, 0) << i;
        }
    }
    EXPECT_STREQ(shortcut_action(82)->gesture, "Click a thumbnail");
    EXPECT_STREQ(shortcut_action_label(62), "Soft proof on or off");
    EXPECT_EQ(shortcut_action(96), nullptr);
    EXPECT_STREQ(shortcut_action_id(96), "");
    EXPECT_STREQ(shortcut_action_label(-1), "");
    EXPECT_EQ(shortcut_action_scope(96), 0);
    EXPECT_EQ(shortcut_action_has_key(96), 0);
}

TEST(Shortcuts, DefaultDevelopKeys)
{
    SHORTCUTS sc;
    shortcut_defaults(&sc);
    const struct {
        const char *id;
        int key;
        unsigned mods;
    } rows[] = {
        {"slider-up:exposure", ALLEGRO_KEY_UP, A},          {"slider-down:exposure", ALLEGRO_KEY_DOWN, A},
        {"slider-reset:exposure", ALLEGRO_KEY_0, A},        {"slider-up:temp", ALLEGRO_KEY_RIGHT, A},
        {"slider-down:temp", ALLEGRO_KEY_LEFT, A},          {"slider-up:tint", ALLEGRO_KEY_RIGHT, S | A},
        {"slider-down:tint", ALLEGRO_KEY_LEFT, S | A},      {"slider-up:contrast", ALLEGRO_KEY_UP, S | A},
        {"slider-down:contrast", ALLEGRO_KEY_DOWN, S | A},  {"slider-up:highlights", ALLEGRO_KEY_PGUP, A},
        {"slider-down:highlights", ALLEGRO_KEY_PGDN, A},    {"slider-up:shadows", ALLEGRO_KEY_PGUP, S | A},
        {"slider-down:shadows", ALLEGRO_KEY_PGDN, S | A},
    };
    ASSERT_EQ(sc.develop_count, 13);
    for (int i = 0; i < 13; i++) {
        EXPECT_STREQ(sc.develop[i].id, rows[i].id);
        EXPECT_EQ(sc.develop[i].binding.key, rows[i].key) << rows[i].id;
        EXPECT_EQ((unsigned)sc.develop[i].binding.mods, rows[i].mods) << rows[i].id;
        EXPECT_EQ(sc.develop[i].binding.key2, 0);
    }
    EXPECT_EQ(sc.develop[13].id[0], 0);

    /* a reset brings changed keys back */
    sc.bindings[SHORTCUT_QUIT].key = ALLEGRO_KEY_X;
    sc.develop_count = 0;
    shortcut_reset(&sc);
    EXPECT_EQ(sc.bindings[SHORTCUT_QUIT].key, ALLEGRO_KEY_Q);
    EXPECT_EQ(sc.develop_count, 13);
    shortcut_reset(nullptr);
}

TEST(Shortcuts, AnEventMatchesOnlyItsExactKeys)
{
    SHORTCUTS sc;
    shortcut_defaults(&sc);
    const int quit = SHORTCUT_QUIT, paste = action_of("paste-settings"), left = action_of("cursor-left");
    const struct {
        int action, key;
        unsigned mods;
        ALLEGRO_EVENT_TYPE type;
        int match;
    } cases[] = {
        {quit, ALLEGRO_KEY_Q, C, ALLEGRO_EVENT_KEY_CHAR, 1},
        {quit, ALLEGRO_KEY_Q, 0, ALLEGRO_EVENT_KEY_CHAR, 0},
        {quit, ALLEGRO_KEY_Q, C | S, ALLEGRO_EVENT_KEY_CHAR, 0},
        {quit, ALLEGRO_KEY_Q, C | ALLEGRO_KEYMOD_ALTGR, ALLEGRO_EVENT_KEY_CHAR, 1},
        {quit, ALLEGRO_KEY_Q, C | ALLEGRO_KEYMOD_NUMLOCK | ALLEGRO_KEYMOD_CAPSLOCK, ALLEGRO_EVENT_KEY_CHAR, 1},
        {quit, ALLEGRO_KEY_Q, C | ALLEGRO_KEYMOD_LWIN | ALLEGRO_KEYMOD_COMMAND, ALLEGRO_EVENT_KEY_CHAR, 1},
        {quit, ALLEGRO_KEY_Q, C, ALLEGRO_EVENT_KEY_DOWN, 0},
        {quit, ALLEGRO_KEY_W, C, ALLEGRO_EVENT_KEY_CHAR, 0},
        {paste, ALLEGRO_KEY_P, C, ALLEGRO_EVENT_KEY_CHAR, 1},
        {paste, ALLEGRO_KEY_V, C, ALLEGRO_EVENT_KEY_CHAR, 1},
        {paste, ALLEGRO_KEY_V, C | S, ALLEGRO_EVENT_KEY_CHAR, 0},
        {left, ALLEGRO_KEY_LEFT, 0, ALLEGRO_EVENT_KEY_CHAR, 1},
        {left, ALLEGRO_KEY_LEFT, S, ALLEGRO_EVENT_KEY_CHAR, 0}, /* exact: the extra rule is another matter */
        {action_of("ai-auto"), 0, 0, ALLEGRO_EVENT_KEY_CHAR, 0}, /* no key never matches key 0 */
        {96, ALLEGRO_KEY_Q, C, ALLEGRO_EVENT_KEY_CHAR, 0},
        {-1, ALLEGRO_KEY_Q, C, ALLEGRO_EVENT_KEY_CHAR, 0},
    };
    for (const auto &c : cases) {
        ALLEGRO_EVENT e = key_char(c.key, c.mods, c.type);
        EXPECT_EQ(shortcut_event_is(&sc, c.action, &e), c.match)
            << "action " << c.action << " key " << c.key << " mods " << c.mods;
    }
    ALLEGRO_EVENT e = key_char(ALLEGRO_KEY_Q, C);
    EXPECT_EQ(shortcut_event_is(nullptr, quit, &e), 0);
    EXPECT_EQ(shortcut_event_is(&sc, quit, nullptr), 0);
    /* a rebound key follows the record */
    sc.bindings[quit].key2 = ALLEGRO_KEY_F4;
    sc.bindings[quit].mods2 = A;
    e = key_char(ALLEGRO_KEY_F4, A);
    EXPECT_EQ(shortcut_event_is(&sc, quit, &e), 1);
}

TEST(Shortcuts, ErrorTextsAndTheFileOfThisBuild)
{
    const char *texts[] = {"no error",
                           "there is no such action",
                           "no shortcuts have been saved yet",
                           "the shortcuts could not be read or written",
                           "the shortcut file is not in the expected format",
                           "that key already does something here",
                           "that is a mouse action and has no key",
                           "there is no room for another develop key"};
    for (int i = 0; i < 8; i++) EXPECT_STREQ(shortcut_error_text(i), texts[i]);
    EXPECT_STREQ(shortcut_error_text(8), "unknown error");
    EXPECT_STREQ(shortcut_error_text(-1), "unknown error");

    SHORTCUTS sc;
    shortcut_defaults(&sc);
    SHORTCUTS before = sc;
    EXPECT_EQ(shortcut_load(&sc), SHORTCUT_NOT_SAVED);
    EXPECT_EQ(memcmp(&sc, &before, sizeof sc), 0);
}
