/* Moves under way and rows kept for photographs in the trash: noting,
 * finishing and dropping a move (alone and inside a caller's batch),
 * keeping a trashed file's rows with its copies and collections and
 * giving them back (in the stack they were in only while it stands), and
 * the upgrade of a version-6 file that adds the two tables. Results are
 * read back through the sqlite3 shell. */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "catalog_test_util.h"
#include "test_support.h"

namespace {

/* A catalog with /p/a.jpg (rating 4, a copy rated 2, in collection 1)
 * and /p/b.jpg. */
CATALOG *fixture(const std::string &db)
{
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    EXPECT_NE(cat, nullptr);
    if (!cat) return nullptr;
    int64_t folder = 0, collection = 0, copy = 0;
    EXPECT_EQ(catalog_folder_id(cat, "/p", &folder), CATALOG_OK);
    for (const char *name : {"a.jpg", "b.jpg"}) {
        CATALOG_ENTRY e;
        memset(&e, 0, sizeof e);
        e.folder_id = folder;
        snprintf(e.name, sizeof e.name, "%s", name);
        e.size = 100;
        e.mtime = 1700000000;
        EXPECT_EQ(catalog_put(cat, &e), CATALOG_OK);
    }
    EXPECT_EQ(catalog_set_rating(cat, 1, 4), CATALOG_OK);
    EXPECT_EQ(catalog_put_copy(cat, 1, 1, &copy), CATALOG_OK);
    EXPECT_EQ(catalog_set_rating(cat, copy, 2), CATALOG_OK);
    EXPECT_EQ(catalog_collection_create(cat, "Best", 0, nullptr, &collection), CATALOG_OK);
    EXPECT_EQ(catalog_collection_set(cat, collection, 1, 1), CATALOG_OK);
    EXPECT_EQ(catalog_collection_set(cat, collection, copy, 1), CATALOG_OK);
    return cat;
}

} // namespace

TEST(CatalogMoves, ANotedMoveTakesEveryRowAlongWhenItIsDone)
{
    const std::string db = test_make_dir("moves-done") + "/catalog.db";
    CATALOG *cat = fixture(db);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(catalog_move_note(cat, "/p/a.jpg", "/q/a (2).jpg"), CATALOG_OK);
    EXPECT_EQ(catalog_move_note(cat, "/p/b.jpg", "/q/b.jpg"), CATALOG_OK);
    EXPECT_EQ(catalog_move_note(cat, "/p/b.jpg", "/r/b.jpg"), CATALOG_OK) << "a second note replaces the first";
    CATALOG_MOVE notes[4];
    int count = 0;
    for (const char *folder : {"/p", "/q", "/r"}) {
        EXPECT_EQ(catalog_moves_in(cat, folder, notes, 4, &count), CATALOG_OK);
        EXPECT_EQ(count, folder[1] == 'p' ? 2 : 1) << folder;
    }
    EXPECT_EQ(catalog_moves_in(cat, "/q", notes, 4, &count), CATALOG_OK);
    EXPECT_STREQ(notes[0].source, "/p/a.jpg");
    EXPECT_STREQ(notes[0].destination, "/q/a (2).jpg");
    EXPECT_EQ(catalog_moves_in(cat, "/", notes, 4, &count), CATALOG_OK);
    EXPECT_EQ(count, 0) << "a parent folder is another folder";

    /* Done inside the caller's batch: a savepoint of it. */
    ASSERT_EQ(catalog_begin(cat), CATALOG_OK);
    EXPECT_EQ(catalog_move_done(cat, "/p/a.jpg", "/q/a (2).jpg"), CATALOG_OK);
    ASSERT_EQ(catalog_commit(cat), CATALOG_OK);
    EXPECT_EQ(catalog_move_drop(cat, "/p/b.jpg"), CATALOG_OK);
    EXPECT_EQ(catalog_move_done(cat, "/p/gone.jpg", "/q/gone.jpg"), CATALOG_OK) << "nothing recorded, nothing to follow";
    EXPECT_EQ(catalog_move_note(cat, "no-folder", "/q/x.jpg"), CATALOG_ERR_ARGUMENT);
    catalog_close(&cat);

    EXPECT_EQ(sql(db, "SELECT count(*) FROM moves;"), "0");
    EXPECT_EQ(sql(db, "SELECT d.path, f.name, f.version, f.rating FROM files f JOIN folders d ON d.id=f.folder_id "
                      "ORDER BY f.id;"),
              "/q|a (2).jpg|0|4\n/p|b.jpg|0|0\n/q|a (2).jpg|1|2");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM collection_files;"), "2");
}

TEST(CatalogTrash, ATrashedFileKeepsItsRowsAsideUntilItComesBack)
{
    const std::string db = test_make_dir("trash-rows") + "/catalog.db";
    CATALOG *cat = fixture(db);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(catalog_trash_file(cat, 3, "/home/u/.local/share/Trash/files/a.jpg"), CATALOG_OK)
        << "the copy's id names its whole file";
    EXPECT_EQ(catalog_trash_file(cat, 99, ""), CATALOG_NOT_FOUND);
    EXPECT_EQ(sql(db, "SELECT count(*) FROM files;"), "1");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM collection_files;"), "0");
    EXPECT_EQ(sql(db, "SELECT id, folder, name, version, rating, collections, trash_path FROM trashed_files ORDER BY "
                      "version;"),
              "1|/p|a.jpg|0|4|1|/home/u/.local/share/Trash/files/a.jpg\n3|/p|a.jpg|1|2|1|"
              "/home/u/.local/share/Trash/files/a.jpg");
    CATALOG_TRASHED kept[2];
    int count = 0;
    EXPECT_EQ(catalog_trashed_in(cat, "/p", kept, 2, &count), CATALOG_OK);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(kept[0].path, "/p/a.jpg");
    EXPECT_STREQ(kept[0].trash_path, "/home/u/.local/share/Trash/files/a.jpg");
    EXPECT_EQ(kept[0].size, 100);
    EXPECT_EQ(kept[0].mtime, 1700000000);

    /* A row made for the file while it was away gives way to the kept
     * ones, which get their ids and collections back. */
    CATALOG_ENTRY e;
    memset(&e, 0, sizeof e);
    e.folder_id = 1;
    snprintf(e.name, sizeof e.name, "a.jpg");
    ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
    LogCapture log;
    EXPECT_EQ(catalog_trash_restore(cat, "/p/a.jpg"), CATALOG_OK);
    EXPECT_TRUE(log.has_message("catalog: /p/a.jpg is back from the trash with its rows")) << log.text();
    EXPECT_EQ(catalog_trash_restore(cat, "/p/a.jpg"), CATALOG_NOT_FOUND);
    EXPECT_EQ(catalog_trash_forget(cat, "/p/a.jpg"), CATALOG_NOT_FOUND);
    catalog_close(&cat);
    EXPECT_EQ(sql(db, "SELECT id, name, version, rating FROM files ORDER BY id;"),
              "1|a.jpg|0|4\n2|b.jpg|0|0\n3|a.jpg|1|2");
    EXPECT_EQ(sql(db, "SELECT collection_id, file_id FROM collection_files ORDER BY 2;"), "1|1\n1|3");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM trashed_files;"), "0");
    expect_sound_catalog(db, 3, 1, 1, 2);
}

TEST(CatalogTrash, AVersion6CatalogGainsTheTablesAndKeepsItsRows)
{
    const std::string db = test_make_dir("open-v6-up") + "/catalog.db";
    CATALOG *cat = fixture(db);
    ASSERT_NE(cat, nullptr);
    catalog_close(&cat);
    sql_batch(db, {"DROP TABLE moves;", "DROP TABLE trashed_files;", "UPDATE files SET indexed=1;",
                   "PRAGMA user_version=6;"});
    LogCapture log;
    int code = -1;
    cat = catalog_open(db.c_str(), &code);
    ASSERT_NE(cat, nullptr) << log.text();
    EXPECT_TRUE(log.has_message("catalog: " + db + " upgraded from schema version 6")) << log.text();
    EXPECT_TRUE(log.has_message("catalog: " + db + " is now schema version 11")) << log.text();
    EXPECT_EQ(catalog_move_note(cat, "/p/a.jpg", "/q/a.jpg"), CATALOG_OK);
    catalog_close(&cat);
    expect_sound_catalog(db, 3, 1, 1, 2);
    EXPECT_EQ(sql(db, "SELECT group_concat(indexed) FROM files;"), "1,1,1") << "no new indexing for these tables";
}

/* A photograph back from the trash rejoins the stack it was in only while
 * that stack's top is still there and still its top; a catalog of an
 * older version may keep a row naming a top that is gone, or a top's own
 * row whose id heads another photograph's stack by now. Rows: /p/a.jpg (1, with its copy
 * 3), /p/b.jpg (2), and c.jpg, d.jpg, e.jpg (4, 5, 6). */
TEST(CatalogTrash, ARestoredPhotographJoinsNoStackItWasNotIn)
{
    struct Case {
        const char *what;
        /* on the open catalog once the rows are there; then the file is
         * closed and the sqlite3 lines run on it before it is opened again
         * and /p/c.jpg is restored */
        std::function<void(CATALOG *)> before;
        std::vector<std::string> older; /* what an older version left in the file */
        const char *after;              /* name:stack_id of every row, by id */
    };
    const int64_t under_d[] = {4, 6};
    const Case cases[] = {
        {"a member whose top stays comes back into its stack",
         [&](CATALOG *c) {
             EXPECT_EQ(catalog_stack(c, under_d, 2, 5), CATALOG_OK);
             EXPECT_EQ(catalog_trash_file(c, 4, ""), CATALOG_OK);
         },
         {},
         "a.jpg:0 b.jpg:0 a.jpg:0 c.jpg:5 d.jpg:5 e.jpg:5"},
        {"a member whose stack was taken apart comes back alone",
         [&](CATALOG *c) {
             EXPECT_EQ(catalog_stack(c, under_d, 2, 5), CATALOG_OK);
             EXPECT_EQ(catalog_trash_file(c, 4, ""), CATALOG_OK);
             EXPECT_EQ(catalog_unstack(c, 5), CATALOG_OK);
         },
         {},
         "a.jpg:0 b.jpg:0 a.jpg:0 c.jpg:0 d.jpg:0 e.jpg:0"},
        {"a top comes back alone: its members left when it went",
         [&](CATALOG *c) {
             const int64_t under_c[] = {5, 6};
             EXPECT_EQ(catalog_stack(c, under_c, 2, 4), CATALOG_OK);
             EXPECT_EQ(catalog_trash_file(c, 4, ""), CATALOG_OK);
         },
         {},
         "a.jpg:0 b.jpg:0 a.jpg:0 c.jpg:0 d.jpg:0 e.jpg:0"},
        {"an older catalog's member names a top that is gone",
         [&](CATALOG *c) { EXPECT_EQ(catalog_trash_file(c, 4, ""), CATALOG_OK); },
         {"UPDATE trashed_files SET stack_id=99;"},
         "a.jpg:0 b.jpg:0 a.jpg:0 c.jpg:0 d.jpg:0 e.jpg:0"},
        {"an older catalog's top whose id heads another photograph's stack now",
         [&](CATALOG *c) {
             EXPECT_EQ(catalog_trash_file(c, 4, ""), CATALOG_OK);
         },
         {"UPDATE files SET stack_id=4 WHERE id IN (5, 6);", "UPDATE files SET id=4 WHERE id=6;",
          "UPDATE trashed_files SET stack_id=4;"},
         "a.jpg:0 b.jpg:0 a.jpg:0 e.jpg:4 d.jpg:4 c.jpg:0"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        const std::string db = test_make_dir("trash-stack-" + std::to_string(&k - cases)) + "/catalog.db";
        CATALOG *cat = fixture(db);
        ASSERT_NE(cat, nullptr);
        for (const char *name : {"c.jpg", "d.jpg", "e.jpg"}) {
            CATALOG_ENTRY e;
            memset(&e, 0, sizeof e);
            e.folder_id = 1;
            snprintf(e.name, sizeof e.name, "%s", name);
            ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
        }
        ASSERT_EQ(sql(db, "SELECT group_concat(id || ':' || name, ' ') FROM (SELECT id, name FROM files ORDER BY id);"),
                  "1:a.jpg 2:b.jpg 3:a.jpg 4:c.jpg 5:d.jpg 6:e.jpg");
        k.before(cat);
        catalog_close(&cat);
        if (!k.older.empty()) sql_batch(db, k.older);
        cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        EXPECT_EQ(catalog_trash_restore(cat, "/p/c.jpg"), CATALOG_OK);
        catalog_close(&cat);
        EXPECT_EQ(sql(db, "SELECT group_concat(name || ':' || stack_id, ' ') FROM (SELECT name, stack_id FROM files "
                          "ORDER BY id);"),
                  k.after);
        expect_sound_catalog(db, 6, 1, 1, 2);
    }
}
