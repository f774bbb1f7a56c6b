/* shortcuts.json: what a file of the user's does to the bindings (versions,
 * key names, ids of older programs, defaults giving way, keys given twice,
 * preset names), and the exact file a save writes. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cjson/cJSON.h>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/velt_paths.h"
#include "input/shortcut.h"
#include "test_support.h"

namespace {

// The tests cast a binding's mods to unsigned before comparing them with these, so both sides of
// EXPECT_EQ have the same signedness.
const unsigned S = ALLEGRO_KEYMOD_SHIFT, C = ALLEGRO_KEYMOD_CTRL, A = ALLEGRO_KEYMOD_ALT;

// A linear search of the action table by id, with -1 when nothing matches. Callers use the result
// straight away as an index into bindings, so an id passed here must exist in the table.
int action_of(const char *id)
{
    for (int i = 0; i < SHORTCUT_ACTIONS; i++)
        if (!strcmp(shortcut_action_id(i), id)) return i;
    return -1;
}

// The pointer leads into the caller's sc, so it shows whatever a later load puts there. A null
// pointer means there is no entry for the id; an entry whose key was cleared is still found, with
// key 0. The two outcomes mean different things in the tests below.
const SHORTCUT_DEVELOP *develop(const SHORTCUTS &sc, const char *id)
{
    for (int i = 0; i < sc.develop_count; i++)
        if (!strcmp(sc.develop[i].id, id)) return &sc.develop[i];
    return nullptr;
}

// Each test begins with the files of the settings folder removed, writes a shortcuts.json of its
// own through load or shortcut_save, and examines the SHORTCUTS struct, the file or the log
// afterwards.
class ShortcutFile : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Allegro builds its per-application standard paths from this name, so it is set before
        // SetUp asks for a path.
        al_set_app_name(VELT_APP_NAME);
        ASSERT_TRUE(al_init());
    }
    void SetUp() override
    {
        char buf[4096];
        ASSERT_EQ(settings_path(buf, sizeof buf, "shortcuts.json"), 0);
        path_ = buf;
        folder_ = path_.substr(0, path_.rfind('/'));
        // Everything unlink can remove in the folder goes, not just shortcuts.json, so a copy set
        // aside by an earlier test cannot be mistaken for a new one. The tests must therefore run
        // where settings_path leads to a folder whose files may be lost.
        for (const std::string &name : test_list_dir(folder_)) unlink((folder_ + "/" + name).c_str());
    }
    /* Loads text as the file; the code. */
    int load(const std::string &text, SHORTCUTS *sc)
    {
        // EXPECT rather than ASSERT, because the fatal form returns without a value and does not
        // compile in a function that returns int.
        EXPECT_TRUE(test_write_file(path_, text));
        return shortcut_load(sc);
    }
    std::string path_, folder_;
};

} // namespace

TEST_F(ShortcutFile, FilesThatCannotBeUsedLeaveTheDefaults)
{
    SHORTCUTS defaults;
    shortcut_defaults(&defaults);
    // A root that cannot be used gives an error code, while wrong types further in are passed over
    // and the load still counts as OK. The oversized row is valid JSON of 21 characters followed
    // by 262144 spaces, 262165 bytes in all, so its size is the only reason for it to fail.
    const struct {
        const char *what;
        std::string text;
        int code;
    } cases[] = {
        {"a newer version", R"({"velt_shortcuts": 2, "bindings": [{"action": "quit", "key": "F5"}]})",
         SHORTCUT_BAD_FORMAT},
        {"no version", R"({"bindings": [{"action": "quit", "key": "F5"}]})", SHORTCUT_BAD_FORMAT},
        {"a version as text", R"({"velt_shortcuts": "1"})", SHORTCUT_BAD_FORMAT},
        {"not JSON", "{\"velt_shortcuts\": 1, ", SHORTCUT_BAD_FORMAT},
        {"an array", "[1]", SHORTCUT_BAD_FORMAT},
        {"over 256 KiB", "{\"velt_shortcuts\": 1}" + std::string(262144, ' '), SHORTCUT_IO},
        {"only the version", R"({"velt_shortcuts": 1})", SHORTCUT_OK},
        {"version 1.5 (its integer part counts)", R"({"velt_shortcuts": 1.5})", SHORTCUT_OK},
        {"wrong types inside", R"({"velt_shortcuts": 1, "bindings": {"action": "quit"}, "named": [3, "x"],
            "develop": [{"id": 5}, {"id": ""}], "extra": true})",
         SHORTCUT_OK},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        SHORTCUTS sc;
        // The filler makes a member that the load leaves alone differ from the defaults. Without
        // it, stale stack contents could happen to match.
        memset(&sc, 0x33, sizeof sc);
        EXPECT_EQ(load(c.text, &sc), c.code);
        // This compares bytes, padding included, so shortcut_defaults and a failed load must both
        // fill the whole struct in the same way.
        EXPECT_EQ(memcmp(&sc, &defaults, sizeof sc), 0);
    }
    // The last row left a file behind. With it gone, the load reports SHORTCUT_NOT_SAVED, a code
    // apart from the errors, and still fills in the defaults.
    unlink(path_.c_str());
    SHORTCUTS sc;
    EXPECT_EQ(shortcut_load(&sc), SHORTCUT_NOT_SAVED);
    EXPECT_EQ(memcmp(&sc, &defaults, sizeof sc), 0);
    EXPECT_EQ(shortcut_load(nullptr), SHORTCUT_NO_ACTION);
}

TEST_F(ShortcutFile, WhatAFileSets)
{
    const int quit = SHORTCUT_QUIT, exp = action_of("export"), parts = action_of("copy-settings-parts");
    SHORTCUTS sc;

    /* an action without key members loses its keys */
    ASSERT_EQ(load(R"({"velt_shortcuts": 1, "bindings": [{"action": "quit"}]})", &sc), SHORTCUT_OK);
    // An entry that names an action replaces both of its keys. Leaving the members out is
    // therefore how a file says "no key", and the save test below relies on the same form.
    EXPECT_EQ(sc.bindings[quit].key, 0);
    EXPECT_EQ(sc.bindings[quit].key2, 0);

    /* the id of an older program; key names in any case; a code when the
     * name names nothing; unknown ids and mouse actions skipped */
    ASSERT_EQ(load(R"({"velt_shortcuts": 1, "bindings": [
        {"action": "paste-settings-parts", "key": "f6", "mods": "ctrl alt"},
        {"action": "export", "key": "page up", "key2": "no such key", "code2": 81, "mods2": "shift "},
        {"action": "mouse-pan", "key": "F7"},
        {"action": "no-such-action", "key": "F8"},
        {"action": "delete", "code": 227}]})",
                   &sc),
              SHORTCUT_OK);
    // The entry was written as paste-settings-parts and lands in the slot of copy-settings-parts.
    EXPECT_EQ(sc.bindings[parts].key, ALLEGRO_KEY_F6);
    EXPECT_EQ((unsigned)sc.bindings[parts].mods, C | A);
    // The lower-case "page up" resolves to code 80, the code the save test expects beside "Page
    // Up". The entry has no mods member, which reads as no modifiers.
    EXPECT_EQ(sc.bindings[exp].key, 80);
    EXPECT_EQ(sc.bindings[exp].mods, 0);
    // "no such key" resolves to nothing, so code2 decides and gives 81. The trailing space in
    // "shift " does no harm to mods2.
    EXPECT_EQ(sc.bindings[exp].key2, 81);
    EXPECT_EQ((unsigned)sc.bindings[exp].mods2, S);
    EXPECT_EQ(sc.bindings[action_of("mouse-pan")].key, 0);
    EXPECT_EQ(sc.bindings[action_of("delete")].key, 0); /* a code out of range is no key */

    /* develop keys: a default changed, a new one, one cleared */
    ASSERT_EQ(load(R"({"velt_shortcuts": 1, "develop": [
        {"id": "slider-up:exposure", "key": "F9"},
        {"id": "slider-up:vibrance", "key": "V", "mods": "alt"},
        {"id": "slider-down:temp"}]})",
                   &sc),
              SHORTCUT_OK);
    EXPECT_EQ(develop(sc, "slider-up:exposure")->binding.key, ALLEGRO_KEY_F9);
    // vibrance has no default entry, so the pointer is asserted before it is used. The exposure
    // and temp entries exist by default and are read directly.
    ASSERT_NE(develop(sc, "slider-up:vibrance"), nullptr);
    EXPECT_EQ(develop(sc, "slider-up:vibrance")->binding.key, ALLEGRO_KEY_V);
    EXPECT_EQ(develop(sc, "slider-down:temp")->binding.key, 0);
    // Thirteen defaults plus the new vibrance entry. Changing exposure adds nothing, and clearing
    // temp keeps its entry with key 0 instead of removing it.
    EXPECT_EQ(sc.develop_count, 14);
}

TEST_F(ShortcutFile, ADefaultGivesWayToTheFile)
{
    const int quit = SHORTCUT_QUIT, exp = action_of("export");
    SHORTCUTS sc;
    {
        // The capture lives in its own block, so it ends before the loads further down.
        LogCapture log;
        ASSERT_EQ(load(R"({"velt_shortcuts": 1, "bindings": [{"action": "export", "key": "Q", "mods": "ctrl "}]})",
                       &sc),
                  SHORTCUT_OK);
        EXPECT_EQ(sc.bindings[exp].key, ALLEGRO_KEY_Q);
        EXPECT_EQ((unsigned)sc.bindings[exp].mods, C);
        // The file's choice wins over a default: quit is left without a key, and the binding of
        // export is not refused.
        EXPECT_EQ(sc.bindings[quit].key, 0);
        EXPECT_TRUE(log.has_message("shortcuts: quit gives up its default key, which the file gives to export"))
            << log.text();
    }
    /* a named binding takes Alt+Up from a default develop key; when the
     * file gives Alt+Up to that develop key too, the key still does one
     * thing only: the named binding, read first, keeps it */
    ASSERT_EQ(load(R"({"velt_shortcuts": 1, "named": [{"name": "Web", "key": "Up", "mods": "alt"}]})", &sc),
              SHORTCUT_OK);
    EXPECT_EQ(develop(sc, "slider-up:exposure")->binding.key, 0);
    ASSERT_EQ(sc.named_count, 1);
    EXPECT_EQ(sc.named[0].binding.key, ALLEGRO_KEY_UP);
    ASSERT_EQ(load(R"({"velt_shortcuts": 1, "named": [{"name": "Web", "key": "Up", "mods": "alt"}],
        "develop": [{"id": "slider-up:exposure", "key": "Up", "mods": "alt"}]})",
                   &sc),
              SHORTCUT_OK);
    // Here both claims come from the file, so neither is a default that gives way. Named bindings
    // are read before develop keys, which leaves the develop entry in place with key 0.
    EXPECT_EQ(develop(sc, "slider-up:exposure")->binding.key, 0);
    EXPECT_EQ(sc.named[0].binding.key, ALLEGRO_KEY_UP);
    /* the file's own extra rule: Ctrl+Shift+K given to a move takes it
     * from image-stack, a default */
    ASSERT_EQ(load(R"({"velt_shortcuts": 1, "bindings": [{"action": "cursor-left", "key": "K"}]})", &sc),
              SHORTCUT_OK);
    // The file gives cursor-left plain K without mods, yet image-stack loses its Ctrl+Shift+K. For
    // a move, the same key under other modifiers counts as a clash too, not just an exact match.
    EXPECT_EQ(sc.bindings[action_of("image-stack")].key, 0);
    EXPECT_EQ(sc.bindings[action_of("cursor-left")].key, ALLEGRO_KEY_K);
    /* and the other way: Shift+Left given to a preset takes Left from the
     * default move, which Shift+Left would also fire */
    ASSERT_EQ(load(R"({"velt_shortcuts": 1, "named": [{"name": "Web", "key": "Left", "mods": "shift"}]})", &sc),
              SHORTCUT_OK);
    EXPECT_EQ(sc.bindings[action_of("cursor-left")].key, 0);
    // Only the move that clashes gives way; its neighbour keeps its default.
    EXPECT_EQ(sc.bindings[action_of("cursor-right")].key, ALLEGRO_KEY_RIGHT);
}

// "First" follows the loader's order and not the order of the text: actions by table, then named
// bindings, then develop keys. F5 is listed for export, quit and Web in that order, and quit gets
// it because it stands before export in the table. F6 goes to Print ahead of section:tone.
TEST_F(ShortcutFile, AKeyTheFileGivesTwiceStaysWithTheFirst)
{
    SHORTCUTS sc;
    LogCapture log;
    ASSERT_EQ(load(R"({"velt_shortcuts": 1,
        "bindings": [{"action": "export", "key": "F5"}, {"action": "quit", "key": "F5"},
                     {"action": "cursor-left", "key": "K", "mods": "ctrl"},
                     {"action": "image-stack", "key": "K", "mods": "ctrl shift"}],
        "named": [{"name": "Web", "key": "F5"}, {"name": "Print", "key": "F6"}],
        "develop": [{"id": "section:tone", "key": "F6"}, {"id": "section:detail", "key": "F7"}]})",
                   &sc),
              SHORTCUT_OK);
    const int quit = SHORTCUT_QUIT, exp = action_of("export");
    EXPECT_EQ(sc.bindings[quit].key, ALLEGRO_KEY_F5); /* actions are taken in table order */
    EXPECT_EQ(sc.bindings[exp].key, 0);
    EXPECT_EQ(sc.bindings[action_of("cursor-left")].key, ALLEGRO_KEY_K);
    // The file gives cursor-left Ctrl+K and image-stack Ctrl+Shift+K. These differ, but they clash
    // by the rule for moves.
    EXPECT_EQ(sc.bindings[action_of("image-stack")].key, 0);
    // A named binding that loses its key stays in the list with key 0, so Print is still at index
    // 1.
    EXPECT_EQ(sc.named[0].binding.key, 0);
    EXPECT_EQ(sc.named[1].binding.key, ALLEGRO_KEY_F6);
    EXPECT_EQ(develop(sc, "section:tone")->binding.key, 0);
    EXPECT_EQ(develop(sc, "section:detail")->binding.key, ALLEGRO_KEY_F7);
    EXPECT_TRUE(log.has_message("shortcuts: export is left without F5, which the file already gives to quit"))
        << log.text();
    EXPECT_TRUE(log.has_message("shortcuts: Web is left without F5, which the file already gives to quit"));
    // The message spells out the loser's own combination, Ctrl+Shift+K, and not the Ctrl+K that
    // the winner holds.
    EXPECT_TRUE(
        log.has_message("shortcuts: image-stack is left without Ctrl+Shift+K, which the file already gives to "
                        "cursor-left"));
    EXPECT_TRUE(log.has_message("shortcuts: section:tone is left without F6, which the file already gives to Print"));
    /* no key does two things afterwards */
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        // shortcut_bind changes the struct it is given, so each action gets a fresh copy and one
        // bind cannot influence the next.
        SHORTCUTS copy = sc;
        const SHORTCUT_BINDING &b = sc.bindings[i];
        // An action without a key is skipped, since binding key 0 means clearing. For the others,
        // the stored first key is bound again to the same slot and must be accepted; key2 is not
        // tried here.
        if (b.key) {
            EXPECT_EQ(shortcut_bind(&copy, i, 0, b.key, b.mods, nullptr), SHORTCUT_OK) << shortcut_action_id(i);
        }
    }
}

TEST_F(ShortcutFile, PresetNamesMustBeFileNames)
{
    SHORTCUTS sc;
    ASSERT_EQ(load(R"({"velt_shortcuts": 1,
        "named": [{"name": "../../x", "key": "F5"}, {"name": "ok", "key": "F6"}, {"name": "a\u0001b", "key": "F7"}],
        "develop": [{"id": "preset:../evil", "key": "F8"}, {"id": "preset:Warm", "key": "F9"},
                    {"id": "preset:", "key": "F10"}]})",
                   &sc),
              SHORTCUT_OK);
    // A refused entry is dropped whole, unlike one that loses its key and stays with key 0. That
    // is why "ok" is at index 0 although it came second in the file.
    ASSERT_EQ(sc.named_count, 1);
    EXPECT_STREQ(sc.named[0].name, "ok");
    EXPECT_EQ(develop(sc, "preset:../evil"), nullptr);
    EXPECT_EQ(develop(sc, "preset:"), nullptr);
    ASSERT_NE(develop(sc, "preset:Warm"), nullptr);
    EXPECT_EQ(develop(sc, "preset:Warm")->binding.key, ALLEGRO_KEY_F9);
}

TEST_F(ShortcutFile, SavingTheDefaultsWritesEmptyArrays)
{
    SHORTCUTS sc, back;
    shortcut_defaults(&sc);
    ASSERT_EQ(shortcut_save(&sc), SHORTCUT_OK);
    // Only what differs from the defaults is written, so each array is empty. The text is compared
    // exactly, down to the tab after each colon and the absence of a final newline.
    EXPECT_EQ(test_read_file(path_), "{\n\t\"velt_shortcuts\":\t1,\n\t\"bindings\":\t[],\n\t\"named\":\t[],\n\t"
                                     "\"develop\":\t[]\n}");
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner
    // and nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    memset(&back, 0x44, sizeof back);
    EXPECT_EQ(shortcut_load(&back), SHORTCUT_OK);
    EXPECT_EQ(memcmp(&sc, &back, sizeof sc), 0);
    EXPECT_EQ(shortcut_save(nullptr), SHORTCUT_NO_ACTION);
}

TEST_F(ShortcutFile, ChangedKeysAreSavedAndReadBack)
{
    SHORTCUTS sc, back;
    shortcut_defaults(&sc);
    const int quit = SHORTCUT_QUIT, exp = action_of("export");
    // Key 0 clears the slot. quit has a default key, so this is a difference to save, and it
    // appears in the file as an action with no key members.
    ASSERT_EQ(shortcut_bind(&sc, quit, 0, 0, 0, nullptr), SHORTCUT_OK);
    ASSERT_EQ(shortcut_bind(&sc, exp, 0, ALLEGRO_KEY_F5, 0, nullptr), SHORTCUT_OK);
    // Slot 1 is the second key, which the file holds as key2, code2 and mods2.
    ASSERT_EQ(shortcut_bind(&sc, exp, 1, ALLEGRO_KEY_PGUP, C | S | A, nullptr), SHORTCUT_OK);
    ASSERT_EQ(shortcut_bind_named(&sc, "Web", 0, ALLEGRO_KEY_W, C | A), SHORTCUT_OK);
    ASSERT_EQ(shortcut_bind_named(&sc, "Unbound", 0, 0, 0), SHORTCUT_OK); /* nothing to write */
    // Clearing a default develop key has to be written, as an id alone; otherwise the default
    // would come back at the next load.
    ASSERT_EQ(shortcut_bind_develop(&sc, "slider-down:temp", 0, 0, 0), SHORTCUT_OK);
    ASSERT_EQ(shortcut_bind_develop(&sc, "section:tone", 0, ALLEGRO_KEY_T, A), SHORTCUT_OK);
    ASSERT_EQ(shortcut_save(&sc), SHORTCUT_OK);
    // Entries are expected in table order, quit before export. Each key is written with both name
    // and code, and mods is left out when there are none, as for F5. The modifiers given as C | S
    // | A come out as "ctrl shift alt".
    EXPECT_EQ(test_read_file(path_), "{\n"
                                     "\t\"velt_shortcuts\":\t1,\n"
                                     "\t\"bindings\":\t[{\n"
                                     "\t\t\t\"action\":\t\"quit\"\n"
                                     "\t\t}, {\n"
                                     "\t\t\t\"action\":\t\"export\",\n"
                                     "\t\t\t\"key\":\t\"F5\",\n"
                                     "\t\t\t\"code\":\t51,\n"
                                     "\t\t\t\"key2\":\t\"Page Up\",\n"
                                     "\t\t\t\"code2\":\t80,\n"
                                     "\t\t\t\"mods2\":\t\"ctrl shift alt\"\n"
                                     "\t\t}],\n"
                                     "\t\"named\":\t[{\n"
                                     "\t\t\t\"name\":\t\"Web\",\n"
                                     "\t\t\t\"key\":\t\"W\",\n"
                                     "\t\t\t\"code\":\t23,\n"
                                     "\t\t\t\"mods\":\t\"ctrl alt\"\n"
                                     "\t\t}],\n"
                                     "\t\"develop\":\t[{\n"
                                     "\t\t\t\"id\":\t\"slider-down:temp\"\n"
                                     "\t\t}, {\n"
                                     "\t\t\t\"id\":\t\"section:tone\",\n"
                                     "\t\t\t\"key\":\t\"T\",\n"
                                     "\t\t\t\"code\":\t20,\n"
                                     "\t\t\t\"mods\":\t\"alt\"\n"
                                     "\t\t}]\n"
                                     "}");
    ASSERT_EQ(shortcut_load(&back), SHORTCUT_OK);
    EXPECT_EQ(memcmp(back.bindings, sc.bindings, sizeof sc.bindings), 0);
    // The binding without a key was not written, so "Web" alone returns. For that reason the named
    // list is checked by member, while the bindings above can be compared as a whole.
    ASSERT_EQ(back.named_count, 1);
    EXPECT_STREQ(back.named[0].name, "Web");
    EXPECT_EQ(back.named[0].binding.key, ALLEGRO_KEY_W);
    EXPECT_EQ(develop(back, "slider-down:temp")->binding.key, 0);
    EXPECT_EQ(develop(back, "section:tone")->binding.key, ALLEGRO_KEY_T);
    // Thirteen defaults plus section:tone; the cleared slider-down:temp is still among them.
    EXPECT_EQ(back.develop_count, 14);
}

TEST_F(ShortcutFile, AnUnreadableFileIsKeptAsideByTheNextSave)
{
    ASSERT_TRUE(test_write_file(path_, "{ broken"));
    SHORTCUTS sc;
    // The failed load leaves the defaults in sc, and those are what the save below writes.
    EXPECT_EQ(shortcut_load(&sc), SHORTCUT_BAD_FORMAT);
    // The capture starts after the load, so the message checked below can come only from the save.
    LogCapture log;
    ASSERT_EQ(shortcut_save(&sc), SHORTCUT_OK);
    std::string kept;
    // The end of the kept file's name is not fixed, so it is found by its beginning: rfind with
    // position 0 matches only at the start of the string.
    for (const std::string &name : test_list_dir(folder_))
        if (name.rfind("shortcuts.json.bad-", 0) == 0) kept = folder_ + "/" + name;
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(test_read_file(kept), "{ broken");
    EXPECT_TRUE(log.has_message("the unreadable " + path_ + " was kept as " + kept)) << log.text();
    EXPECT_EQ(shortcut_load(&sc), SHORTCUT_OK);
}

TEST_F(ShortcutFile, EveryKeyNameReadsBackAsItsCode)
{
    // With no default key on this action, a key found on it must have come from the text.
    const int free_action = action_of("ai-auto"); /* no default key */
    // Code 0 stands for no key, so the range starts at 1. Two codes that shared a name would fail
    // here, because the name can lead back to only one of them.
    for (int code = 1; code <= SHORTCUT_KEY_MAX; code++) {
        char name[SHORTCUT_KEY_NAME_SIZE];
        shortcut_key_name(code, name);
        // The text is built with cJSON so that key names containing a quote or backslash are
        // escaped properly.
        cJSON *root = cJSON_CreateObject();
        cJSON_AddNumberToObject(root, "velt_shortcuts", 1);
        cJSON *o = cJSON_CreateObject();
        cJSON_AddStringToObject(o, "action", "ai-auto");
        cJSON_AddStringToObject(o, "key", name);
        // Adding o to the array hands it over to root, so the cJSON_Delete below frees it too.
        cJSON_AddItemToArray(cJSON_AddArrayToObject(root, "bindings"), o);
        char *text = cJSON_PrintUnformatted(root);
        SHORTCUTS sc;
        // The entry has no code member, so the name alone must lead back to the key.
        EXPECT_EQ(shortcut_from_text(text, &sc), SHORTCUT_OK);
        EXPECT_EQ(sc.bindings[free_action].key, code) << name;
        cJSON_free(text);
        cJSON_Delete(root);
    }
}
