/* The plug-in table: the interface layout seen from C, finding libraries,
 * every refusal of the descriptor checks, the table's order and limit,
 * folders and files other users could change, and switching plug-ins off. */
#include "plugin_test_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

#include "q_module.h"

extern "C" int velt_plugin_layout_c(size_t *out, int max);

namespace {

int count_messages(LogCapture &log, const std::string &msg)
{
    std::istringstream lines(log.text());
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        size_t arrow = line.find("->");
        if (arrow == std::string::npos) continue;
        size_t space = line.find(' ', arrow);
        if (space != std::string::npos && line.compare(space + 1, std::string::npos, msg) == 0) n++;
    }
    return n;
}

} // namespace

TEST(PluginHeader, LayoutIsTheSameInC)
{
    const size_t cxx[] = {
        sizeof(VELT_PLUGIN),        offsetof(VELT_PLUGIN, apply),         offsetof(VELT_PLUGIN, overlay),
        offsetof(VELT_PLUGIN, color_count), offsetof(VELT_PLUGIN, pack_count), offsetof(VELT_PLUGIN, color_params),
        offsetof(VELT_PLUGIN, toggle_params), offsetof(VELT_PLUGIN, max_instances), sizeof(VELT_PLUGIN_CALL),
        sizeof(VELT_PLUGIN_HOST),   sizeof(VELT_PLUGIN_TEXT_STYLE),       sizeof(VELT_PLUGIN_TEXT),
        sizeof(VELT_PLUGIN_PARAM),  sizeof(VELT_PLUGIN_COLOR),            sizeof(VELT_PLUGIN_PACK),
        sizeof(VELT_PLUGIN_IMAGE),  sizeof(VELT_PLUGIN_RECT),
    };
    size_t c[32];
    int n = velt_plugin_layout_c(c, 32);
    ASSERT_EQ(n, (int)(sizeof cxx / sizeof cxx[0]));
    for (int i = 0; i < n; i++) EXPECT_EQ(c[i], cxx[i]) << "item " << i;
    /* where each version's descriptor ends */
    EXPECT_EQ(c[2], 96u);
    EXPECT_EQ(c[3], 112u);
    EXPECT_EQ(c[4], 128u);
    EXPECT_EQ(c[5], 144u);
    EXPECT_EQ(c[6], 156u);
    EXPECT_EQ(c[0], 168u);
}

TEST_F(PluginTest, EveryRefusalHasItsText)
{
    static const struct {
        int check;
        const char *error;
    } cases[] = {
        {1, "it declined this version of the program"},
        {2, "asked for version 7, it answered for 6"},
        {3, "its identifier is missing or not usable as one"},
        {4, "it has no name"},
        {5, "it does nothing: there is no apply function"},
        {6, "it declares 17 parameters, the limit is 16"},
        {7, "it declares 4 texts, the limit is 3"},
        {8, "it declares 1 texts and does not describe them"},
        {9, "it declares 4 parameters and does not describe them"},
        {10, "its parameter 2 has no name"},
        {11, "its parameter amount has no range"},
        {12, "its parameter amount starts outside its own range"},
        {13, "it declares 3 colours, the limit is 2"},
        {14, "it declares 1 colours and does not describe them"},
        {15, "its colour 1 has no name"},
        {16, "its colour tint starts outside 0 to 1"},
        {17, "it declares 5 packs, the limit is 4"},
        {18, "it declares 1 packs and does not describe them"},
        {19, "its pack 1 has no name"},
        {20, "its pack first names a setting it does not declare"},
        {21, "its pack second shares a setting with another pack"},
        {22, "its pack first is empty"},
        {23, "its colour tint names a parameter it does not declare"},
        {24, "its parameter amount belongs to two colours"},
        {25, "it makes a box of a parameter it does not declare"},
        {26, "its box amount does not go from 0 to 1"},
        {27, "it asks to run 5 times on a photograph, the limit is 4"},
    };
    std::vector<std::string> variants;
    for (const auto &c : cases) variants.push_back("break" + std::to_string(c.check));
    std::string dir = plugin_folder("refusals", variants);
    ASSERT_TRUE(test_write_file(dir + "/junk.so", "not a library at all"));
    ASSERT_TRUE(test_write_file(dir + "/notplugin.so", test_read_file(VELT_TEST_MODULE)));
    ASSERT_TRUE(test_write_file(dir + "/readme.txt", "ignored: wrong suffix"));
    ASSERT_TRUE(test_write_file(dir + "/upper.SO", "ignored: the suffix is compared byte-wise"));

    LogCapture log;
    EXPECT_EQ(load_folder(dir), 0);
    EXPECT_EQ(plugin_host_count(), 29);
    for (const auto &c : cases) {
        int i = entry_by_file("break" + std::to_string(c.check) + ".so");
        ASSERT_GE(i, 0) << c.check;
        const PLUGIN_HOST_ENTRY *e = plugin_host_entry(i);
        EXPECT_STREQ(e->error, c.error) << c.check;
        EXPECT_EQ(e->usable, 0);
        EXPECT_EQ(e->enabled, 0);
        EXPECT_EQ(e->descriptor, nullptr);
        EXPECT_EQ(e->module, nullptr);
        EXPECT_TRUE(log.has_message(std::string("plugins: ") + e->path + " refused, " + c.error)) << c.check;
    }
    const PLUGIN_HOST_ENTRY *junk = plugin_host_entry(entry_by_file("junk.so"));
    ASSERT_NE(junk, nullptr);
    EXPECT_STREQ(junk->error, "it could not be opened as a library");
    EXPECT_NE(log.text().find(std::string("plugins: ") + junk->path + " could not be opened: cannot open " + junk->path),
              std::string::npos);
    const PLUGIN_HOST_ENTRY *other = plugin_host_entry(entry_by_file("notplugin.so"));
    ASSERT_NE(other, nullptr);
    EXPECT_STREQ(other->error, "it has no velt_plugin_describe, so it is not a plugin");
    EXPECT_FALSE(log.has_message(std::string("plugins: ") + other->path + " refused, " + other->error));
    /* refused entries only: ordered by path, byte-wise */
    for (int i = 1; i < plugin_host_count(); i++)
        EXPECT_LT(strcmp(plugin_host_entry(i - 1)->path, plugin_host_entry(i)->path), 0);
    EXPECT_TRUE(log.has_message("plugins: 29 found, 0 usable"));
}

TEST_F(PluginTest, VersionsAreReadOnlyAsFarAsTheyGo)
{
    std::string dir = plugin_folder("versions", {"good", "beta", "v2", "v3", "v6c3", "id31", "break3"});
    LogCapture log;
    EXPECT_EQ(load_folder(dir), 6);
    ASSERT_EQ(plugin_host_count(), 7);
    /* usable by name without case, then the refused file */
    const char *order[] = {"Alpha", "beta", "Long", "Old two", "Six", "Three"};
    for (int i = 0; i < 6; i++) {
        ASSERT_TRUE(plugin_host_entry(i)->usable);
        EXPECT_STREQ(plugin_host_entry(i)->descriptor->name, order[i]);
        EXPECT_EQ(plugin_host_entry(i)->enabled, 1);
        EXPECT_STREQ(plugin_host_entry(i)->error, "");
    }
    EXPECT_FALSE(plugin_host_entry(6)->usable);
    EXPECT_STREQ(plugin_host_entry(6)->error, "its identifier is missing or not usable as one");

    const PLUGIN_HOST_ENTRY *v2 = plugin_host_entry(plugin_host_find("old_two"));
    EXPECT_EQ(v2->abi, 2);
    EXPECT_EQ(v2->overlay, nullptr);
    EXPECT_EQ(v2->drag, nullptr);
    EXPECT_EQ(v2->color_count, 0);
    EXPECT_EQ(v2->colors, nullptr);
    EXPECT_EQ(v2->text_flags[0], VELT_PLUGIN_TEXT_PATH); /* is_path 5 counts as a path */
    EXPECT_EQ(v2->max_instances, 1);

    const PLUGIN_HOST_ENTRY *v3 = plugin_host_entry(plugin_host_find("three"));
    EXPECT_EQ(v3->abi, 3);
    EXPECT_NE(v3->overlay, nullptr);
    EXPECT_NE(v3->drag, nullptr);
    EXPECT_EQ(v3->color_count, 0);

    const PLUGIN_HOST_ENTRY *v6 = plugin_host_entry(plugin_host_find("six"));
    EXPECT_EQ(v6->abi, 6);
    EXPECT_EQ(v6->color_count, 3); /* 3 colours: refused at version 4, fine at 6 */
    EXPECT_EQ(v6->colors_optional, 1);
    EXPECT_EQ(v6->toggle_params, 0u);
    EXPECT_EQ(v6->max_instances, 1);
    EXPECT_EQ(v6->pack_count, 0);

    const PLUGIN_HOST_ENTRY *v7 = plugin_host_entry(plugin_host_find("alpha-one"));
    EXPECT_EQ(v7->abi, 7);
    EXPECT_EQ(v7->max_instances, 3);
    EXPECT_EQ(v7->pack_count, 2);
    EXPECT_EQ(v7->text_flags[0], VELT_PLUGIN_TEXT_MULTILINE);
    EXPECT_NE(plugin_host_find("a234567890123456789012345678901"), -1); /* 31 characters */

    EXPECT_TRUE(log.has_message("plugins: Alpha 1.0 by tests"));
    EXPECT_TRUE(log.has_message("plugins: Old two 1.0 by somebody"));
    EXPECT_TRUE(log.has_message("plugins: 7 found, 6 usable"));
    EXPECT_TRUE(log.has_message("plugins: looking in " + dir));

    /* the version 2 library was asked 7 to 3 before it answered */
    Q_MODULE *again = q_module_open(v2->path);
    ASSERT_NE(again, nullptr);
    const int *asked = (const int *)q_module_symbol(again, "fixture_asked");
    const int *asked_count = (const int *)q_module_symbol(again, "fixture_asked_count");
    ASSERT_TRUE(asked && asked_count);
    ASSERT_EQ(*asked_count, 6);
    for (int i = 0; i < 6; i++) EXPECT_EQ(asked[i], 7 - i);
    q_module_close(&again);

    EXPECT_EQ(plugin_host_find(""), -1);
    EXPECT_EQ(plugin_host_find(nullptr), -1);
    EXPECT_EQ(plugin_host_find("nobody"), -1);
    EXPECT_EQ(plugin_host_entry(7), nullptr);
    EXPECT_EQ(plugin_host_entry(-1), nullptr);
    plugin_host_unload();
    EXPECT_EQ(plugin_host_count(), 0);
    EXPECT_EQ(plugin_host_entry(0), nullptr);
}

TEST_F(PluginTest, MoreLibrariesThanTheTableHolds)
{
    std::vector<std::string> variants;
    for (int i = 0; i < 40; i++) variants.push_back("beta:b" + std::to_string(100 + i) + ".so");
    std::string dir = plugin_folder("forty", variants);
    LogCapture log;
    EXPECT_EQ(load_folder(dir), 32);
    EXPECT_EQ(plugin_host_count(), 32);
    EXPECT_EQ(count_messages(log, "plugins: more than 32 found, the rest are ignored"), 8);
}

TEST_F(PluginTest, TheSameFolderTwiceGivesEachLibraryOnce)
{
    std::string dir = plugin_folder("twice", {"good", "beta"});
    const char *folders[] = {dir.c_str(), dir.c_str(), "", nullptr, "/no/such/folder"};
    EXPECT_EQ(plugin_host_load_folders(folders, 5), 2);
    EXPECT_EQ(plugin_host_count(), 2);
}

TEST_F(PluginTest, WhatOtherUsersCanChangeIsNotLoaded)
{
    std::string open_dir = plugin_folder("group-writable", {"good"});
    ASSERT_EQ(chmod(open_dir.c_str(), 0775), 0);
    LogCapture log;
    EXPECT_EQ(load_folder(open_dir), 0);
    EXPECT_EQ(plugin_host_count(), 0);
    EXPECT_TRUE(log.has_message("plugins: " + open_dir + " can be changed by other users, so no plug-in is loaded from it"));

    std::string dir = plugin_folder("one-open-file", {"good", "beta"});
    ASSERT_EQ(chmod((dir + "/beta.so").c_str(), 0646), 0);
    log.clear();
    EXPECT_EQ(load_folder(dir), 1);
    ASSERT_EQ(plugin_host_count(), 2);
    const PLUGIN_HOST_ENTRY *e = plugin_host_entry(entry_by_file("beta.so"));
    EXPECT_STREQ(e->error, "it can be changed by other users, so it is not loaded");
    EXPECT_TRUE(log.has_message("plugins: " + dir + "/beta.so refused, it can be changed by other users, so it is not loaded"));

    /* a link from a safe folder to a library in an open one */
    std::string elsewhere = plugin_folder("elsewhere", {"beta"});
    ASSERT_EQ(chmod(elsewhere.c_str(), 0777), 0);
    std::string linked = plugin_folder("linked", {});
    ASSERT_EQ(symlink((elsewhere + "/beta.so").c_str(), (linked + "/beta.so").c_str()), 0);
    EXPECT_EQ(load_folder(linked), 0);
    ASSERT_EQ(plugin_host_count(), 1);
    EXPECT_STREQ(plugin_host_entry(0)->error, "it can be changed by other users, so it is not loaded");
}

TEST_F(PluginTest, NamedPipesAndFoldersAreNotOpened)
{
    std::string dir = plugin_folder("pipes", {"good"});
    ASSERT_EQ(mkfifo((dir + "/pipe.so").c_str(), 0644), 0);
    ASSERT_EQ(mkdir((dir + "/folder.so").c_str(), 0755), 0);
    EXPECT_EQ(load_folder(dir), 1); /* returns: the pipe was never opened */
    EXPECT_EQ(plugin_host_count(), 1);
}

TEST_F(PluginTest, SwitchingOffByList)
{
    std::string dir = plugin_folder("switching", {"good", "beta", "v2"});
    EXPECT_EQ(load_folder(dir), 3);
    plugin_host_disable_list(" beta\t, unknown,,a-very-long-identifier-that-is-over-31");
    EXPECT_EQ(plugin_host_entry(plugin_host_find("beta"))->enabled, 0);
    EXPECT_EQ(plugin_host_entry(plugin_host_find("alpha-one"))->enabled, 1);
    EXPECT_EQ(plugin_host_entry(plugin_host_find("old_two"))->enabled, 1);
    plugin_host_set_enabled(plugin_host_find("old_two"), 0);

    char buffer[64] = "junk";
    EXPECT_EQ(plugin_host_disabled_list(buffer, sizeof buffer), buffer);
    EXPECT_STREQ(buffer, "beta,old_two");
    char small[12];
    plugin_host_disabled_list(small, sizeof small); /* "beta,old_two" needs 13 */
    EXPECT_STREQ(small, "beta");
    char tiny[4] = "xyz";
    plugin_host_disabled_list(tiny, sizeof tiny);
    EXPECT_STREQ(tiny, "");
    plugin_host_disabled_list(tiny, 0);
    EXPECT_EQ(plugin_host_disabled_list(nullptr, 10), nullptr);

    /* Look again: every plug-in starts on, the settings text is applied again */
    std::string saved = buffer;
    EXPECT_EQ(load_folder(dir), 3);
    EXPECT_EQ(plugin_host_entry(plugin_host_find("beta"))->enabled, 1);
    plugin_host_disable_list(saved.c_str());
    EXPECT_EQ(plugin_host_entry(plugin_host_find("beta"))->enabled, 0);
    EXPECT_EQ(plugin_host_entry(plugin_host_find("old_two"))->enabled, 0);
    plugin_host_set_enabled(plugin_host_find("beta"), 7);
    EXPECT_EQ(plugin_host_entry(plugin_host_find("beta"))->enabled, 1);
    plugin_host_set_enabled(99, 0); /* nothing */
    plugin_host_disable_list(nullptr);
    EXPECT_STREQ(plugin_host_suffix(), ".so");
}

TEST_F(PluginTest, PublicLoadUsesTheProgramFolderNotTheWorkingFolder)
{
    /* data/plugins in the working folder must not be loaded */
    std::string work = test_make_dir("work");
    test_make_dir("work/data");
    std::string in_cwd = plugin_folder("work/data/plugins", {"good"});
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(work.c_str()), 0);
    char user[4096];
    ASSERT_EQ(user_data_path(user, sizeof user, "plugins"), 0);
    std::string user_dir = user;
    ASSERT_EQ(mkdir(user_dir.c_str(), 0755) == 0 || errno == EEXIST, true);
    chmod(user_dir.c_str(), 0755);
    ASSERT_TRUE(test_write_file(user_dir + "/beta.so", test_read_file(fixture_path("beta"))));
    chmod((user_dir + "/beta.so").c_str(), 0755);
    LogCapture log;
    EXPECT_EQ(plugin_host_load(), 1);
    EXPECT_EQ(chdir(old), 0);
    ASSERT_EQ(plugin_host_count(), 1);
    EXPECT_STREQ(plugin_host_entry(0)->descriptor->id, "beta");
    EXPECT_TRUE(log.has_message("plugins: looking in " + user_dir));
}
