/* One folder, one set of rows: folding the rows an older version recorded
 * under a link's spelling of a folder into the folder's own, the rows of a
 * folder tree, the marks of one-off work and the notes of what back ups
 * left. Results are read back through the sqlite3 shell. */
#include <gtest/gtest.h>

#include <cstring>

#include "catalog/catalog.h"
#include "catalog_test_util.h"
#include "test_support.h"

namespace {

/* Records version 0 of name in folder with a rating; its id. */
int64_t put(CATALOG *cat, const char *folder, const char *name, int rating)
{
    int64_t folder_id = 0;
    EXPECT_EQ(catalog_folder_id(cat, folder, &folder_id), CATALOG_OK);
    CATALOG_ENTRY e;
    memset(&e, 0, sizeof e);
    e.folder_id = folder_id;
    snprintf(e.name, sizeof e.name, "%s", name);
    e.size = 100;
    e.mtime = 1700000000;
    EXPECT_EQ(catalog_put(cat, &e), CATALOG_OK);
    if (rating) {
        EXPECT_EQ(catalog_set_rating(cat, e.id, rating), CATALOG_OK);
    }
    return e.id;
}

} // namespace

/* /link is what an older version recorded for /real reached through a
 * link. Per version: rows only under the link move over; where both names
 * have rows, the folder's own row stays and takes what the link's set and
 * it did not, keeping its own where both set one. */
TEST(CatalogFolders, ALinksSpellingJoinsTheFolderFieldByField)
{
    const std::string db = test_make_dir("fold") + "/catalog.db";
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    /* only.jpg: under the link alone, rated, with a copy in a collection */
    const int64_t only = put(cat, "/link", "only.jpg", 3);
    int64_t copy = 0, best = 0;
    ASSERT_EQ(catalog_put_copy(cat, only, 1, &copy), CATALOG_OK);
    ASSERT_EQ(catalog_collection_create(cat, "Best", 0, nullptr, &best), CATALOG_OK);
    ASSERT_EQ(catalog_collection_set(cat, best, copy, 1), CATALOG_OK);
    /* rated.jpg: rated under the link, a fresh row under the folder */
    put(cat, "/link", "rated.jpg", 4);
    put(cat, "/real", "rated.jpg", 0);
    /* both.jpg: rated under both; plain.jpg: rated under neither */
    put(cat, "/link", "both.jpg", 1);
    put(cat, "/real", "both.jpg", 5);
    put(cat, "/link", "plain.jpg", 0);
    const int64_t plain = put(cat, "/real", "plain.jpg", 0);
    /* kept for the trash and a move under way, under the link's name */
    ASSERT_EQ(catalog_trash_file(cat, put(cat, "/link", "trashed.jpg", 2), "/t/files/trashed.jpg"), CATALOG_OK);
    ASSERT_EQ(catalog_move_note(cat, "/link/only.jpg", "/elsewhere/only.jpg"), CATALOG_OK);
    ASSERT_EQ(catalog_move_note(cat, "/elsewhere/in.jpg", "/link/in.jpg"), CATALOG_OK);

    LogCapture log;
    ASSERT_EQ(catalog_folder_fold(cat, "/link", "/real"), CATALOG_OK);
    EXPECT_TRUE(log.has_message("catalog: the rows of /link are now those of /real")) << log.text();
    EXPECT_EQ(catalog_folder_fold(cat, "/link", "/real"), CATALOG_OK) << "nothing left to fold";
    EXPECT_EQ(catalog_folder_fold(cat, "/real", "/real"), CATALOG_OK);
    EXPECT_EQ(catalog_folder_fold(cat, "", "/real"), CATALOG_ERR_ARGUMENT);
    CATALOG_TRASHED kept[2];
    int count = 0;
    EXPECT_EQ(catalog_trashed_in(cat, "/real", kept, 2, &count), CATALOG_OK);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(kept[0].path, "/real/trashed.jpg");
    catalog_close(&cat);

    EXPECT_EQ(sql(db, "SELECT d.path, f.name, f.version, f.rating FROM files f JOIN folders d ON d.id=f.folder_id "
                      "ORDER BY f.name, f.version;"),
              "/real|both.jpg|0|5\n/real|only.jpg|0|3\n/real|only.jpg|1|3\n/real|plain.jpg|0|0\n"
              "/real|rated.jpg|0|4");
    EXPECT_EQ(sql(db, "SELECT id FROM files WHERE name='plain.jpg';"), std::to_string(plain));
    EXPECT_EQ(sql(db, "SELECT collection_id, file_id FROM collection_files;"),
              std::to_string(best) + "|" + std::to_string(copy));
    EXPECT_EQ(sql(db, "SELECT path FROM folders ORDER BY path;"), "/real");
    EXPECT_EQ(sql(db, "SELECT source, destination, source_folder, destination_folder FROM moves ORDER BY source;"),
              "/elsewhere/in.jpg|/real/in.jpg|/elsewhere|/real\n/real/only.jpg|/elsewhere/only.jpg|/real|/elsewhere");
    expect_sound_catalog(db, 5, 1, 1, 1);
}

TEST(CatalogFolders, TreesOneOffWorkAndBackUpNotes)
{
    const std::string db = test_make_dir("folders-misc") + "/catalog.db";
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    put(cat, "/p", "a.jpg", 0);
    put(cat, "/p/sub", "b.jpg", 0);
    put(cat, "/p/sub/deeper", "c.jpg", 0);
    put(cat, "/pp", "not-within.jpg", 0);
    ASSERT_EQ(catalog_put_copy(cat, 1, 1, nullptr), CATALOG_OK);
    for (const auto &[folder, want] : std::vector<std::pair<const char *, std::string>>{
             {"/p", "/p/a.jpg /p/sub/b.jpg /p/sub/deeper/c.jpg"},
             {"/p/", "/p/a.jpg /p/sub/b.jpg /p/sub/deeper/c.jpg"},
             {"/p/sub", "/p/sub/b.jpg /p/sub/deeper/c.jpg"},
             {"/", "/p/a.jpg /p/sub/b.jpg /p/sub/deeper/c.jpg /pp/not-within.jpg"},
             {"/q", ""}}) {
        LIST *list = new_generic_list(0);
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(catalog_files_within(cat, folder, list), CATALOG_OK);
        std::string got;
        for (LIST_NODE *n = list->start; n; n = n->next)
            got += (got.empty() ? "" : " ") + std::string(((CATALOG_ENTRY *)n->ptr)->path);
        EXPECT_EQ(got, want) << folder;
        list_destroy(&list);
    }

    EXPECT_EQ(catalog_settled(cat, "a piece of work"), 0);
    EXPECT_EQ(catalog_set_settled(cat, "a piece of work"), CATALOG_OK);
    EXPECT_EQ(catalog_set_settled(cat, "a piece of work"), CATALOG_OK);
    EXPECT_EQ(catalog_settled(cat, "a piece of work"), 1);

    char noted[65];
    const std::string first(64, 'a'), second(64, 'b');
    EXPECT_EQ(catalog_backup_noted(cat, "/b/x.jpg.velt", noted), CATALOG_NOT_FOUND);
    EXPECT_EQ(catalog_backup_note(cat, "/b/x.jpg.velt", first.c_str()), CATALOG_OK);
    EXPECT_EQ(catalog_backup_note(cat, "/b/x.jpg.velt", second.c_str()), CATALOG_OK);
    EXPECT_EQ(catalog_backup_note(cat, "/b/x.jpg.velt", "short"), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_backup_noted(cat, "/b/x.jpg.velt", noted), CATALOG_OK);
    EXPECT_EQ(std::string(noted), second);
    catalog_close(&cat);
    EXPECT_EQ(sql(db, "SELECT path, sha256 FROM backed_up;"), "/b/x.jpg.velt|" + second);
    EXPECT_EQ(sql(db, "SELECT name FROM settled;"), "a piece of work");
}
