/* The key bindings: the defaults of the action table and of the develop
 * keys, exact matching of key-character events, and the error texts. */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "input/shortcut.h"

namespace {

// Builds the event that the matching functions read: type, key code and modifiers. The type can be
// changed to show that a plain key-down event is not taken for a key character.
ALLEGRO_EVENT key_char(int key, unsigned int mods, ALLEGRO_EVENT_TYPE type = ALLEGRO_EVENT_KEY_CHAR)
{
    ALLEGRO_EVENT e = {};
    e.type = type;
    e.keyboard.keycode = key;
    e.keyboard.modifiers = mods;
    return e;
}

// Short names that keep the tables below readable. Allegro gives them the bits 1, 2 and 4, which
// is why a test further down masks stored modifiers with 7.
const unsigned S = ALLEGRO_KEYMOD_SHIFT, C = ALLEGRO_KEYMOD_CTRL, A = ALLEGRO_KEYMOD_ALT;

} // namespace

TEST(Shortcuts, DefaultKeysOfTheActions)
{
    SHORTCUTS sc;
    // Filling the record with junk first shows that shortcut_defaults writes the fields itself: a
    // second key it left alone would not compare equal to 0.
    memset(&sc, 0x77, sizeof sc);
    shortcut_defaults(&sc);
    // Each row gives the first and second key with their modifiers. Key 0 means that the place is
    // empty, so "ai-auto" and "lens-auto" are actions without a default key.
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
        int i = shortcut_action_find(r.id);
        // ASSERT, not EXPECT: an unknown id gives -1, which must not be used as an index on the
        // next line.
        ASSERT_GE(i, 0) << r.id;
        const SHORTCUT_BINDING &b = sc.bindings[i];
        EXPECT_EQ(b.key, r.key) << r.id;
        EXPECT_EQ((unsigned)b.mods, r.mods) << r.id;
        EXPECT_EQ(b.key2, r.key2) << r.id;
        EXPECT_EQ((unsigned)b.mods2, r.mods2) << r.id;
    }
    EXPECT_EQ(sc.named_count, 0);
    // An entry that is not in use has an empty name.
    EXPECT_EQ(sc.named[0].name[0], 0);
    /* the table: 96 distinct ids, the quit, cancel and back-to-grid rows
     * where the code names them, the 14 mouse gestures last */
    std::set<std::string> ids;
    // A set drops doubles, so a size of 96 means that no two actions share an id.
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) ids.insert(shortcut_action_id(i));
    EXPECT_EQ(ids.size(), 96u);
    EXPECT_STREQ(shortcut_action_id(SHORTCUT_QUIT), "quit");
    EXPECT_STREQ(shortcut_action_id(SHORTCUT_CANCEL), "cancel");
    EXPECT_STREQ(shortcut_action_id(SHORTCUT_BACK_TO_GRID), "back-to-grid");
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        // The mouse gestures take the rows 82 to 95. They sit in the same table as the keys but
        // have a gesture text and no key.
        const bool mouse = i >= 82;
        EXPECT_EQ(shortcut_action_scope(i) == SHORTCUT_SCOPE_MOUSE, mouse) << i;
        EXPECT_EQ(shortcut_action_has_key(i), mouse ? 0 : 1) << i;
        EXPECT_EQ(shortcut_action(i)->gesture != nullptr, mouse) << i;
        // Eight rows, 15 to 22, carry the flag that lets them fire with more Shift and Ctrl held
        // than their binding asks for.
        EXPECT_EQ(shortcut_action(i)->extra, i >= 15 && i <= 22) << i;
        if (mouse) {
            EXPECT_EQ(sc.bindings[i].key, 0) << i;
        }
    }
    EXPECT_STREQ(shortcut_action(82)->gesture, "Click a thumbnail");
    EXPECT_STREQ(shortcut_action_label(62), "Soft proof on or off");
    // An index outside 0 to 95 gives null, an empty text or 0, so callers can pass on a failed
    // search (-1) without a check of their own.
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
    // The order matters here: the rows are compared with the record by position, not looked up by
    // id.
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
    // Must hold before the loop, which reads 13 entries by index.
    ASSERT_EQ(sc.develop_count, 13);
    for (int i = 0; i < 13; i++) {
        EXPECT_STREQ(sc.develop[i].id, rows[i].id);
        EXPECT_EQ(sc.develop[i].binding.key, rows[i].key) << rows[i].id;
        EXPECT_EQ((unsigned)sc.develop[i].binding.mods, rows[i].mods) << rows[i].id;
        EXPECT_EQ(sc.develop[i].binding.key2, 0);
    }
    // The first entry past the count has an empty id, as an unused one should.
    EXPECT_EQ(sc.develop[13].id[0], 0);

    /* a reset brings changed keys back */
    sc.bindings[SHORTCUT_QUIT].key = ALLEGRO_KEY_X;
    // Emptying the list as well as changing a key shows that the reset rebuilds both parts of the
    // record, not only the actions.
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
    const int quit = SHORTCUT_QUIT, paste = shortcut_action_find("paste-settings"), left = shortcut_action_find("cursor-left");
    // Only Shift, Ctrl and Alt are compared, and they must be the same on both sides. AltGr, the
    // lock keys and the system keys are ignored, so Ctrl+Q still quits with Num Lock on, while
    // Ctrl+Shift+Q does not. Either of an action's two keys matches.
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
        {shortcut_action_find("ai-auto"), 0, 0, ALLEGRO_EVENT_KEY_CHAR, 0}, /* no key never matches key 0 */
        {96, ALLEGRO_KEY_Q, C, ALLEGRO_EVENT_KEY_CHAR, 0},
        {-1, ALLEGRO_KEY_Q, C, ALLEGRO_EVENT_KEY_CHAR, 0},
    };
    for (const auto &c : cases) {
        ALLEGRO_EVENT e = key_char(c.key, c.mods, c.type);
        EXPECT_EQ(shortcut_event_is(&sc, c.action, &e), c.match)
            << "action " << c.action << " key " << c.key << " mods " << c.mods;
    }
    ALLEGRO_EVENT e = key_char(ALLEGRO_KEY_Q, C);
    // A missing record or event is simply no match.
    EXPECT_EQ(shortcut_event_is(nullptr, quit, &e), 0);
    EXPECT_EQ(shortcut_event_is(&sc, quit, nullptr), 0);
    /* a rebound key follows the record */
    sc.bindings[quit].key2 = ALLEGRO_KEY_F4;
    sc.bindings[quit].mods2 = A;
    e = key_char(ALLEGRO_KEY_F4, A);
    EXPECT_EQ(shortcut_event_is(&sc, quit, &e), 1);
}

TEST(Shortcuts, ActionsAreFoundByTheirIds)
{
    // Ids are compared exactly: a capital letter or a trailing space makes another id, and null is
    // treated like an unknown one.
    const struct {
        const char *id;
        int index;
    } cases[] = {
        {"quit", SHORTCUT_QUIT}, {"cancel", SHORTCUT_CANCEL}, {"", -1}, {"Quit", -1}, {"quit ", -1}, {nullptr, -1},
    };
    for (const auto &c : cases) EXPECT_EQ(shortcut_action_find(c.id), c.index) << (c.id ? c.id : "NULL");
    // Going from index to id and back also guards against doubles: two rows with the same id would
    // give one index, and one of the rows would fail.
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) EXPECT_EQ(shortcut_action_find(shortcut_action_id(i)), i);

    SHORTCUTS sc;
    shortcut_defaults(&sc);
    ALLEGRO_EVENT e = key_char(ALLEGRO_KEY_Q, C);
    // The same match by id. An unknown id gives 0 here, not the -1 of the search, so the result
    // can be used as a plain yes or no.
    EXPECT_EQ(shortcut_event_is_id(&sc, "quit", &e), 1);
    EXPECT_EQ(shortcut_event_is_id(&sc, "export", &e), 0);
    EXPECT_EQ(shortcut_event_is_id(&sc, "no-such-action", &e), 0);
}

TEST(Shortcuts, ErrorTexts)
{
    // The position in this array is the error code, so a code added or moved in the middle shifts
    // the texts after it.
    const char *texts[] = {"no error",
                           "there is no such action",
                           "no shortcuts have been saved yet",
                           "the shortcuts could not be read or written",
                           "the shortcut file is not in the expected format",
                           "that key already does something here",
                           "that is a mouse action and has no key",
                           "there is no room for another develop key"};
    // The codes run from 0 to 7; the values just outside at both ends share one text.
    for (int i = 0; i < 8; i++) EXPECT_STREQ(shortcut_error_text(i), texts[i]);
    EXPECT_STREQ(shortcut_error_text(8), "unknown error");
    EXPECT_STREQ(shortcut_error_text(-1), "unknown error");
}

TEST(Shortcuts, KeyNamesAndTexts)
{
    // A key code without a name of its own is written as "Key" and its number, as with 94, 215 and
    // 226, so that it can still be told apart.
    const struct {
        int key;
        const char *name;
    } names[] = {
        {ALLEGRO_KEY_A, "A"},          {ALLEGRO_KEY_Z, "Z"},       {ALLEGRO_KEY_0, "0"},
        {ALLEGRO_KEY_9, "9"},          {ALLEGRO_KEY_PAD_0, "Numpad 0"}, {ALLEGRO_KEY_PAD_9, "Numpad 9"},
        {ALLEGRO_KEY_F1, "F1"},        {ALLEGRO_KEY_F12, "F12"},   {ALLEGRO_KEY_ESCAPE, "Escape"},
        {ALLEGRO_KEY_MINUS, "-"},      {ALLEGRO_KEY_PGUP, "Page Up"}, {ALLEGRO_KEY_PGDN, "Page Down"},
        {ALLEGRO_KEY_PAD_ENTER, "Numpad Enter"}, {ALLEGRO_KEY_PAD_EQUALS, "Numpad ="},
        {ALLEGRO_KEY_BACKQUOTE, "Backquote"}, {ALLEGRO_KEY_SEMICOLON2, "Semicolon 2"},
        {ALLEGRO_KEY_MENU, "Menu"},    {ALLEGRO_KEY_SCROLLLOCK, "Scroll Lock"}, {215, "Key 215"},
        {94, "Key 94"},                {226, "Key 226"},
    };
    char name[SHORTCUT_KEY_NAME_SIZE];
    for (const auto &n : names) {
        shortcut_key_name(n.key, name);
        EXPECT_STREQ(name, n.name) << n.key;
    }
    /* no two codes share a name, also ignoring case, so a name finds its
     * code again */
    std::set<std::string> seen;
    // Starts at 1 because 0 stands for no key.
    for (int k = 1; k <= SHORTCUT_KEY_MAX; k++) {
        shortcut_key_name(k, name);
        std::string lower(name);
        // tolower is defined for unsigned character values, so the cast comes first; a negative
        // char would be out of its range.
        for (char &c : lower) c = (char)tolower((unsigned char)c);
        // insert reports false in second when the name is already in the set, and the message then
        // gives the code of the later key.
        EXPECT_TRUE(seen.insert(lower).second) << k << " " << name;
    }

    char text[64];
    // Modifiers are written in the fixed order Ctrl, Shift, Alt, whatever order they are combined
    // in, and AltGr is left out.
    shortcut_key_text(ALLEGRO_KEY_Q, S | C | A | ALLEGRO_KEYMOD_ALTGR, text, sizeof text);
    EXPECT_STREQ(text, "Ctrl+Shift+Alt+Q");
    // Without a key there is no text at all, not a lone "Ctrl+".
    shortcut_key_text(0, C, text, sizeof text);
    EXPECT_STREQ(text, "");

    SHORTCUTS sc;
    shortcut_defaults(&sc);
    // Two keys are joined by "or", an action without keys reads "unbound", and a mouse action
    // shows its gesture instead of a key.
    const struct {
        const char *id;
        const char *text;
    } keys[] = {
        {"paste-settings", "Ctrl+P or Ctrl+V"}, {"auto-adjust", "Shift+Alt+E"},  {"ai-auto", "unbound"},
        {"mouse-pick", "Click a thumbnail"},     {"label-purple", "-"},          {"zoom-in", "Ctrl+= or Numpad +"},
    };
    // The function returns the text it wrote, so it can be compared in the same expression.
    for (const auto &k : keys) EXPECT_STREQ(shortcut_action_keys_text(&sc, shortcut_action_find(k.id), text, sizeof text), k.text);
    EXPECT_STREQ(shortcut_action_keys_text(&sc, 96, text, sizeof text), "");
    /* only the second key left */
    sc.bindings[shortcut_action_find("paste-settings")].key = 0;
    EXPECT_STREQ(shortcut_action_keys_text(&sc, shortcut_action_find("paste-settings"), text, sizeof text), "Ctrl+V");
    EXPECT_EQ(shortcut_develop_text(&sc, "slider-up:shadows", text, sizeof text), 1);
    EXPECT_STREQ(text, "Shift+Alt+Page Up");
    // The buffer still holds "Shift+Alt+Page Up" from the call before, so this also shows that a
    // failed search empties it.
    EXPECT_EQ(shortcut_develop_text(&sc, "slider-up:nothing", text, sizeof text), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(shortcut_named_text(&sc, "Web", text, sizeof text), 0);

    // The last text is for scope 6, the first one past the end, which has no name.
    const char *scopes[] = {"Everywhere", "Browser", "Loupe", "Develop", "Mouse", "Export presets", ""};
    for (int i = 0; i < 7; i++) EXPECT_STREQ(shortcut_scope_name(i), scopes[i]);
    EXPECT_STREQ(shortcut_scope_name(-1), "");
    int in_scope[96];
    // The indices come in table order: 14 mouse actions, 82 first and 95 last.
    ASSERT_EQ(shortcut_actions_in_scope(SHORTCUT_SCOPE_MOUSE, in_scope, 96), 14);
    EXPECT_EQ(in_scope[0], 82);
    EXPECT_EQ(in_scope[13], 95);
    // The capacity limits the result: with room for three, three are written and 3 is returned,
    // even if the scope has more.
    EXPECT_EQ(shortcut_actions_in_scope(SHORTCUT_SCOPE_LOUPE, in_scope, 3), 3);
    EXPECT_EQ(in_scope[0], shortcut_action_find("zoom-fit"));
    EXPECT_EQ(shortcut_actions_in_scope(SHORTCUT_SCOPE_LOUPE, nullptr, 3), 0);
    EXPECT_EQ(shortcut_actions_in_scope(SHORTCUT_SCOPE_LOUPE, in_scope, 0), 0);
}

TEST(Shortcuts, BindingAKeyThatSomethingElseHasIsRefused)
{
    const int quit = SHORTCUT_QUIT, exp = shortcut_action_find("export"), open = shortcut_action_find("open-in-loupe"),
              first = shortcut_action_find("first"), left = shortcut_action_find("cursor-left"), stack = shortcut_action_find("image-stack");
    // conflict names the action that holds the key. It is 96, one past the last index, when there
    // is no conflict, when a develop key is in the way, and when the request is refused for
    // another reason.
    const struct {
        const char *what;
        int action, slot, key;
        unsigned mods;
        int clear_first; /* 1: the action first loses its key first */
        int result, conflict;
    } cases[] = {
        {"Ctrl+Q to export", exp, 0, ALLEGRO_KEY_Q, C, 0, SHORTCUT_TAKEN, quit},
        {"Shift+Home to open-in-loupe", open, 0, ALLEGRO_KEY_HOME, S, 0, SHORTCUT_TAKEN, first},
        {"Home to open-in-loupe once first has none", open, 0, ALLEGRO_KEY_HOME, 0, 1, SHORTCUT_OK, 96},
        {"Ctrl+K to cursor-left, whose Ctrl+Shift+K is image-stack", left, 0, ALLEGRO_KEY_K, C, 0, SHORTCUT_TAKEN,
         stack},
        {"Alt+K to cursor-left", left, 1, ALLEGRO_KEY_K, A, 0, SHORTCUT_OK, 96},
        {"Alt+Up, a develop key", shortcut_action_find("zoom-fit"), 0, ALLEGRO_KEY_UP, A, 0, SHORTCUT_TAKEN, 96},
        {"a mouse action", shortcut_action_find("mouse-pan"), 0, ALLEGRO_KEY_F5, 0, 0, SHORTCUT_MOUSE, 96},
        {"key 0 clears", shortcut_action_find("delete"), 0, 0, 0, 0, SHORTCUT_OK, 96},
        {"F5 to export", exp, 0, ALLEGRO_KEY_F5, 0, 0, SHORTCUT_OK, 96},
        {"an action keeps its own key", quit, 1, ALLEGRO_KEY_Q, C, 0, SHORTCUT_OK, 96},
        {"AltGr does not count", exp, 1, ALLEGRO_KEY_Q, C | ALLEGRO_KEYMOD_ALTGR, 0, SHORTCUT_TAKEN, quit},
        {"index 96", 96, 0, ALLEGRO_KEY_F5, 0, 0, SHORTCUT_NO_ACTION, 96},
        {"slot 2", exp, 2, ALLEGRO_KEY_F5, 0, 0, SHORTCUT_NO_ACTION, 96},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from new defaults, so a key bound by one row cannot get in the way of
        // the next.
        SHORTCUTS sc;
        shortcut_defaults(&sc);
        // "first" also fires with more Shift and Ctrl, so Home in any such form is taken while it
        // has its key. The row with plain Home needs it cleared before the binding can succeed.
        if (c.clear_first) {
            ASSERT_EQ(shortcut_bind(&sc, first, 0, 0, 0, nullptr), SHORTCUT_OK);
        }
        SHORTCUTS before = sc;
        // -1 is not an expected value in any row, so a conflict left unwritten is noticed.
        int conflict = -1;
        EXPECT_EQ(shortcut_bind(&sc, c.action, c.slot, c.key, c.mods, &conflict), c.result);
        EXPECT_EQ(conflict, c.conflict);
        if (c.result != SHORTCUT_OK) {
            // The whole record is compared, so a binding that is refused must not have changed
            // even a part of it.
            EXPECT_EQ(memcmp(&sc, &before, sizeof sc), 0) << "a refusal changed the record";
        } else {
            const SHORTCUT_BINDING &b = sc.bindings[c.action];
            EXPECT_EQ(c.slot ? b.key2 : b.key, c.key);
            // Only the bits 1, 2 and 4 (Shift, Ctrl, Alt) are stored, and a cleared key keeps no
            // modifiers. Alt+K in slot 1 thus stores 4 in mods2.
            EXPECT_EQ((unsigned)(c.slot ? b.mods2 : b.mods), c.key ? (c.mods & 7) : 0u);
        }
    }
    EXPECT_EQ(shortcut_bind(nullptr, 0, 0, ALLEGRO_KEY_F5, 0, nullptr), SHORTCUT_NO_ACTION);
}

TEST(Shortcuts, NamedBindingsAndDevelopKeys)
{
    SHORTCUTS sc;
    shortcut_defaults(&sc);
    // The order of these calls counts: "Web" takes Ctrl+F1 first, so "Print" is refused the same
    // key. Named bindings are checked against each other, the actions and the develop keys.
    EXPECT_EQ(shortcut_bind_named(&sc, "Web", 0, ALLEGRO_KEY_F1, C), SHORTCUT_OK);
    EXPECT_EQ(shortcut_bind_named(&sc, "Print", 0, ALLEGRO_KEY_F1, C), SHORTCUT_TAKEN);
    EXPECT_EQ(shortcut_bind_named(&sc, "Web", 1, ALLEGRO_KEY_F1, C), SHORTCUT_OK); /* its own key */
    EXPECT_EQ(shortcut_bind_named(&sc, "Print", 0, ALLEGRO_KEY_E, C), SHORTCUT_TAKEN); /* export */
    EXPECT_EQ(shortcut_bind_named(&sc, "Print", 0, ALLEGRO_KEY_UP, A), SHORTCUT_TAKEN); /* a develop key */
    // An empty name and one of 64 characters are both refused as no action; a name is not cut to
    // fit.
    EXPECT_EQ(shortcut_bind_named(&sc, "", 0, ALLEGRO_KEY_F2, 0), SHORTCUT_NO_ACTION);
    EXPECT_EQ(shortcut_bind_named(&sc, std::string(64, 'n').c_str(), 0, ALLEGRO_KEY_F2, 0), SHORTCUT_NO_ACTION);
    EXPECT_EQ(shortcut_bind_named(&sc, "Print", 0, ALLEGRO_KEY_F2, S), SHORTCUT_OK);
    // Two entries, although "Print" was tried several times: the refused calls left no entry
    // behind.
    EXPECT_EQ(sc.named_count, 2);
    // Caps Lock is ignored here as it is for the actions, but the Shift in the binding is needed:
    // plain F2 below finds no name.
    ALLEGRO_EVENT e = key_char(ALLEGRO_KEY_F2, S | ALLEGRO_KEYMOD_CAPSLOCK);
    EXPECT_STREQ(shortcut_named_for_event(&sc, &e), "Print");
    e = key_char(ALLEGRO_KEY_F2, 0);
    EXPECT_EQ(shortcut_named_for_event(&sc, &e), nullptr);
    char text[64];
    EXPECT_EQ(shortcut_named_text(&sc, "Web", text, sizeof text), 1);
    // A name may hold the same key in both of its places, and the text then shows it twice.
    EXPECT_STREQ(text, "Ctrl+F1 or Ctrl+F1");
    // 1 tells that an entry was removed, 0 that there was none of that name.
    EXPECT_EQ(shortcut_remove_named(&sc, "Web"), 1);
    EXPECT_EQ(shortcut_remove_named(&sc, "Web"), 0);
    ASSERT_EQ(sc.named_count, 1);
    // Removing "Web" moves the later entry down, so the list has no gap and an index kept from
    // before may point to another name.
    EXPECT_STREQ(sc.named[0].name, "Print");

    /* develop keys */
    EXPECT_EQ(shortcut_bind_develop(&sc, "slider-up:vibrance", 0, ALLEGRO_KEY_V, A), SHORTCUT_OK);
    e = key_char(ALLEGRO_KEY_V, A);
    EXPECT_STREQ(shortcut_develop_for_event(&sc, &e), "slider-up:vibrance");
    int key = 0, mods = 0;
    // Slot 0 holds the key just bound. Slot 1 is empty, and the return value 0 says so.
    EXPECT_EQ(shortcut_develop_binding(&sc, "slider-up:vibrance", 0, &key, &mods), 1);
    EXPECT_EQ(key, ALLEGRO_KEY_V);
    EXPECT_EQ(mods, (int)A);
    EXPECT_EQ(shortcut_develop_binding(&sc, "slider-up:vibrance", 1, &key, &mods), 0);
    EXPECT_EQ(shortcut_bind_develop(&sc, "slider-up:clarity", 0, ALLEGRO_KEY_Q, C), SHORTCUT_TAKEN);
    EXPECT_EQ(shortcut_bind_develop(&sc, std::string(80, 'd').c_str(), 0, ALLEGRO_KEY_F9, 0), SHORTCUT_NO_ACTION);
    /* clearing an id without an entry: nothing for an id of the panel's
     * own, an entry without keys for a default one */
    SHORTCUTS before = sc;
    EXPECT_EQ(shortcut_bind_develop(&sc, "slider-up:clarity", 0, 0, 0), SHORTCUT_OK);
    EXPECT_EQ(memcmp(&sc, &before, sizeof sc), 0);
    // With the list emptied, the default id has no entry either. Clearing it still has to add one
    // with key 0.
    sc.develop_count = 0;
    EXPECT_EQ(shortcut_bind_develop(&sc, "slider-up:exposure", 0, 0, 0), SHORTCUT_OK);
    ASSERT_EQ(sc.develop_count, 1);
    EXPECT_STREQ(sc.develop[0].id, "slider-up:exposure");
    EXPECT_EQ(sc.develop[0].binding.key, 0);

    /* a 257th id */
    shortcut_defaults(&sc);
    // Fills the free places, 13 up to the last, with made-up ids, so the list is full without
    // binding a key for each.
    for (int i = sc.develop_count; i < SHORTCUT_DEVELOP_MAX; i++)
        snprintf(sc.develop[i].id, sizeof sc.develop[i].id, "section:%d", i);
    sc.develop_count = SHORTCUT_DEVELOP_MAX;
    // A new id needs a free place and is refused. An id that is already in the list, like
    // "section:20", can still get a key, and F9 is free because the refused call did not keep it.
    EXPECT_EQ(shortcut_bind_develop(&sc, "section:new", 0, ALLEGRO_KEY_F9, 0), SHORTCUT_FULL);
    EXPECT_EQ(shortcut_bind_develop(&sc, "section:20", 0, ALLEGRO_KEY_F9, 0), SHORTCUT_OK);
}

TEST(Shortcuts, MovesAlsoFireWithMoreShiftAndCtrl)
{
    SHORTCUTS sc;
    shortcut_defaults(&sc);
    const int left = shortcut_action_find("cursor-left"), paste = shortcut_action_find("paste-settings");
    // extra tells what was held beyond the binding: 1 for Shift, 2 for Ctrl, so Ctrl+Shift+Left on
    // a plain Left gives 3. Alt is never extra, which keeps Alt+Left free for a develop key. On no
    // match it is 0.
    const struct {
        int action, key;
        unsigned mods;
        int match, extra;
    } cases[] = {
        {left, ALLEGRO_KEY_LEFT, 0, 1, 0},
        {left, ALLEGRO_KEY_LEFT, S, 1, 1},
        {left, ALLEGRO_KEY_LEFT, C | S, 1, 3},
        {left, ALLEGRO_KEY_LEFT, C | S | ALLEGRO_KEYMOD_ALTGR | ALLEGRO_KEYMOD_NUMLOCK, 1, 3},
        {left, ALLEGRO_KEY_LEFT, A, 0, 0},
        {left, ALLEGRO_KEY_RIGHT, S, 0, 0},
        {paste, ALLEGRO_KEY_V, C, 1, 0},
        {paste, ALLEGRO_KEY_V, C | S, 0, 0}, /* no extra flag */
    };
    for (const auto &c : cases) {
        ALLEGRO_EVENT e = key_char(c.key, c.mods);
        // -1 shows that the function writes extra in each case, also when nothing matches.
        int extra = -1;
        EXPECT_EQ(shortcut_event_matches(&sc, c.action, &e, &extra), c.match) << c.action << " " << c.mods;
        EXPECT_EQ(extra, c.extra) << c.action << " " << c.mods;
    }
    /* Alt+Left is a develop key's */
    ALLEGRO_EVENT e = key_char(ALLEGRO_KEY_LEFT, A);
    EXPECT_STREQ(shortcut_develop_for_event(&sc, &e), "slider-down:temp");
    // The same keys as a key-down event find nothing, as with the actions.
    e = key_char(ALLEGRO_KEY_LEFT, A, ALLEGRO_EVENT_KEY_DOWN);
    EXPECT_EQ(shortcut_develop_for_event(&sc, &e), nullptr);
}

TEST(Shortcuts, NoDefaultKeyConflictsWithAnother)
{
    SHORTCUTS sc;
    shortcut_defaults(&sc);
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        for (int slot = 0; slot < 2; slot++) {
            const SHORTCUT_BINDING &b = sc.bindings[i];
            const int key = slot ? b.key2 : b.key, mods = slot ? b.mods2 : b.mods;
            // Binding key 0 would clear the place and succeed, which proves nothing about
            // conflicts.
            if (!key) continue;
            // Works on a copy so that each key is tested against the full set of defaults.
            SHORTCUTS copy = sc;
            int conflict = -1;
            // An action's own keys do not count against it, so a refusal here means that another
            // entry wants the same key. The message names that action; for a conflict of 96 the id
            // is an empty text.
            EXPECT_EQ(shortcut_bind(&copy, i, slot, key, mods, &conflict), SHORTCUT_OK)
                << shortcut_action_id(i) << " against " << shortcut_action_id(conflict);
        }
    }
    for (int i = 0; i < sc.develop_count; i++) {
        SHORTCUTS copy = sc;
        const SHORTCUT_BINDING &b = sc.develop[i].binding;
        EXPECT_EQ(shortcut_bind_develop(&copy, sc.develop[i].id, 0, b.key, b.mods), SHORTCUT_OK) << sc.develop[i].id;
        SHORTCUT_HIT hit;
        // SHORTCUT_ACTIONS as the fourth argument exempts no action, and the id exempts the
        // develop entry itself. The key must then be free everywhere else.
        EXPECT_EQ(shortcut_find_conflict(&sc, b.key, b.mods, SHORTCUT_ACTIONS, sc.develop[i].id, &hit), 0);
        EXPECT_EQ(hit.what, SHORTCUT_HIT_NONE);
        EXPECT_EQ(hit.action, SHORTCUT_ACTIONS);
    }
    SHORTCUT_HIT hit;
    // With no id exempted, the same search finds the develop entry that holds Alt+Up.
    EXPECT_EQ(shortcut_find_conflict(&sc, ALLEGRO_KEY_UP, A, SHORTCUT_ACTIONS, nullptr, &hit), 1);
    EXPECT_EQ(hit.what, SHORTCUT_HIT_DEVELOP);
    // entry has no type of its own: what must be read first, since it tells which kind of entry
    // the pointer leads to.
    EXPECT_STREQ(((const SHORTCUT_DEVELOP *)hit.entry)->id, "slider-up:exposure");
    // "first" is bound to Home alone, but it also fires with Ctrl and Shift, so Ctrl+Shift+Home
    // counts as taken.
    EXPECT_EQ(shortcut_find_conflict(&sc, ALLEGRO_KEY_HOME, C | S, SHORTCUT_ACTIONS, nullptr, &hit), 1);
    EXPECT_EQ(hit.what, SHORTCUT_HIT_ACTION);
    EXPECT_EQ(hit.action, shortcut_action_find("first"));
    // Having no key is never a conflict, or two unbound actions would block each other.
    EXPECT_EQ(shortcut_find_conflict(&sc, 0, 0, SHORTCUT_ACTIONS, nullptr, &hit), 0);
    EXPECT_EQ(shortcut_find_conflict(nullptr, ALLEGRO_KEY_Q, C, SHORTCUT_ACTIONS, nullptr, &hit), 0);
}
