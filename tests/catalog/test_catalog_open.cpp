/* Opening the catalog: a new file, files of this, older and newer
 * versions, failed upgrades, stack repair, the quick check on a sound and
 * on a damaged file, compacting, and the result texts. Every file the
 * tests make or change is proved afterwards by the sqlite3 shell. */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <allegro5/allegro.h>
#include <gtest/gtest.h>

#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "capture_files.h"
#include "catalog_test_util.h"
#include "test_support.h"

namespace {

/* A catalog of schema version 2, as the program wrote it before versions,
 * stacks, places and capture milliseconds: no title, caption or keywords
 * columns either, and the unique pair (folder, name). */
const std::vector<std::string> v2_script = {
    "PRAGMA user_version=2;",
    "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);",
    "CREATE TABLE files(id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL REFERENCES folders(id) "
    "ON DELETE CASCADE, name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT "
    "NULL DEFAULT 0, rating INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL DEFAULT 0, flag "
    "INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0, make TEXT, model TEXT, lens "
    "TEXT, iso REAL, aperture REAL, shutter REAL, focal REAL, width INTEGER, height INTEGER, "
    "captured INTEGER, UNIQUE(folder_id, name));",
    "CREATE TABLE collections(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, smart INTEGER "
    "NOT NULL DEFAULT 0, rule TEXT);",
    "CREATE TABLE collection_files(collection_id INTEGER NOT NULL REFERENCES collections(id) ON "
    "DELETE CASCADE, file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE, PRIMARY "
    "KEY(collection_id, file_id));",
    "CREATE INDEX files_folder ON files(folder_id);",
    "INSERT INTO folders VALUES(1, '/photos/2019'), (2, '/photos/2020');",
    "INSERT INTO files(id, folder_id, name, size, mtime, rating, label, flag, indexed, make, "
    "model, iso, captured) VALUES (1, 1, 'IMG_1.CR2', 100, 5, 3, 2, 1, 1, 'Canon', 'EOS 5D', 400, "
    "1500000000), (2, 1, 'IMG_2.CR2', 200, 6, 5, 0, -1, 1, 'Canon', 'EOS 5D', 800, 1500000001), "
    "(3, 2, 'DSC_7.NEF', 300, 7, 1, 4, 0, 1, 'Nikon', 'D750', 100, 1600000000);",
    "INSERT INTO collections VALUES (1, 'Best', 0, NULL), (2, 'Nikon only', 1, 'model=D750;');",
    "INSERT INTO collection_files VALUES (1, 1), (1, 3), (2, 3);",
};

// Only the folder is made here; the path returned names a file that does not exist yet, so the
// first catalog_open or sqlite3 script run on it creates it.
std::string fresh_db(const std::string &name)
{
    return test_make_dir(name) + "/catalog.db";
}

/* Makes a catalog through the program itself and closes it. */
void make_catalog(const std::string &db)
{
    int code = -1;
    CATALOG *cat = catalog_open(db.c_str(), &code);
    // A failed ASSERT leaves this helper and not the test that called it, so that test runs on
    // with a missing or unfinished file. The code streamed here tells why the open failed.
    ASSERT_NE(cat, nullptr) << code;
    catalog_close(&cat);
}

// Looks for a fragment anywhere in the captured text. This suits checks that a subject was not
// logged at all, where matching one whole message would miss a differently worded one.
bool has_text(LogCapture &log, const std::string &part)
{
    return log.text().find(part) != std::string::npos;
}

} // namespace

TEST(CatalogOpen, NewFileGetsTheWholeSchemaAtVersion9)
{
    std::string db = fresh_db("open-new");
    LogCapture log;
    // The result starts at a value no open is expected to give, so the check for CATALOG_OK below
    // passes only if catalog_open has stored its result.
    int code = -1;
    CATALOG *cat = catalog_open(db.c_str(), &code);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(code, CATALOG_OK);
    EXPECT_TRUE(log.has_message("catalog: " + db + " is now schema version 11")) << log.text();
    catalog_close(&cat);
    EXPECT_EQ(cat, nullptr);
    catalog_close(&cat); /* a closed handle is ignored */
    catalog_close(nullptr);
    // WAL mode is kept in the database file itself, so the shell still sees it after the program
    // has closed its handle.
    EXPECT_EQ(sql(db, "PRAGMA journal_mode;"), "wal");
    // The four numbers are the rows expected in files (copies included), folders, collections and
    // collection_files, in that order. A new catalog has none.
    expect_sound_catalog(db, 0, 0, 0, 0);
}

TEST(CatalogOpen, LivesInTheUserDataFolder)
{
    // Allegro derives an application's standard folders from this name, so it is set before a path
    // is asked for.
    al_set_app_name(VELT_APP_NAME);
    ASSERT_TRUE(al_init());
    char path[4096];
    ASSERT_EQ(user_data_path(path, sizeof(path), CATALOG_FILE_NAME), 0);
    EXPECT_EQ(std::string(path), test_home() + "/.local/share/veltrano/catalog.db");
    CATALOG *cat = catalog_open(path, nullptr);
    ASSERT_NE(cat, nullptr);
    catalog_close(&cat);
    EXPECT_TRUE(test_exists(path));
}

TEST(CatalogOpen, CurrentFileIsLeftByteForByte)
{
    std::string db = fresh_db("open-current");
    make_catalog(db);
    // Both rows have stack_id 0, that is, no stack, so the repair that runs on open finds nothing
    // to change and has no reason to write.
    sql_batch(db, {"INSERT INTO folders VALUES(1, '/p');", "INSERT INTO files(folder_id, name, stack_id) "
                                                     "VALUES(1, 'a.jpg', 0), (1, 'b.jpg', 0);"});
    // The digest is taken after the last write from outside and before the program opens the file,
    // so a difference later can come only from that open and close.
    std::string before = file_digest(db);
    ASSERT_FALSE(before.empty());
    LogCapture log;
    int code = -1;
    CATALOG *cat = catalog_open(db.c_str(), &code);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(code, CATALOG_OK);
    catalog_close(&cat);
    // The three fragments stand for the three kinds of work an open may log: setting the schema,
    // upgrading an older file and repairing stacks. A current, sound file needs none of them.
    EXPECT_FALSE(has_text(log, "schema version")) << log.text();
    EXPECT_FALSE(has_text(log, "upgraded")) << log.text();
    EXPECT_FALSE(has_text(log, "stack")) << log.text();
    EXPECT_EQ(file_digest(db), before);
    expect_sound_catalog(db, 2, 1, 0, 0);
}

/* The version just above this build's is the one an off-by-one would take
 * for its own and downgrade. */
TEST(CatalogOpen, NewerFileIsRefusedAndUntouched)
{
    for (int version : {CATALOG_SCHEMA_VERSION + 1, CATALOG_SCHEMA_VERSION + 2}) {
        SCOPED_TRACE(version);
        std::string db = fresh_db("open-v" + std::to_string(version));
        // Apart from its version number the file has little in common with a catalog: one files
        // table with a column this build does not know. Creating the missing tables or rebuilding
        // this one would change the digest.
        sql_batch(db, {"PRAGMA user_version=" + std::to_string(version) + ";",
                       "CREATE TABLE files(id INTEGER PRIMARY KEY, future TEXT);",
                       "INSERT INTO files VALUES(1, 'kept');"});
        std::string before = file_digest(db);
        LogCapture log;
        int code = -1;
        EXPECT_EQ(catalog_open(db.c_str(), &code), nullptr);
        EXPECT_EQ(code, CATALOG_ERR_NEWER);
        EXPECT_STREQ(catalog_strerror(code), "this catalog was written by a newer version of the program");
        EXPECT_TRUE(log.has_message("catalog: " + db + " is schema version " + std::to_string(version) +
                                    ", this build knows " + std::to_string(CATALOG_SCHEMA_VERSION)))
            << log.text();
        EXPECT_EQ(file_digest(db), before);
        EXPECT_FALSE(test_exists(db + "-wal"));
        // Turning on WAL is itself a write to the file. A journal mode still at SQLite's default,
        // "delete", shows that the version was looked at before the mode was set.
        EXPECT_EQ(sql(db, "PRAGMA journal_mode;"), "delete");
        EXPECT_EQ(sql(db, "SELECT future FROM files;"), "kept");
    }
}

TEST(CatalogOpen, Version2FileIsUpgradedKeepingRowsAndCollections)
{
    /* in UTC a capture time's moment and clock are one, so the rows come
     * back as they were; their turning in other zones is CatalogTime's */
    ScopedTimeZone utc("UTC0");
    std::string db = fresh_db("open-v2");
    sql_batch(db, v2_script);
    LogCapture log;
    int code = -1;
    CATALOG *cat = catalog_open(db.c_str(), &code);
    ASSERT_NE(cat, nullptr) << log.text();
    EXPECT_EQ(code, CATALOG_OK);
    EXPECT_TRUE(log.has_message("catalog: " + db + " upgraded from schema version 2")) << log.text();
    EXPECT_TRUE(log.has_message("catalog: " + db + " is now schema version 11")) << log.text();

    /* The upgraded table works as a current one: copies of a file. */
    int64_t copy = 0;
    // Version 2 had a unique pair of folder and name, which would refuse a second IMG_1.CR2 in
    // folder 1. The copy can go in only if the table was rebuilt with the version as part of that
    // key. Its id is 4, the next after the three old rows.
    EXPECT_EQ(catalog_put_copy(cat, 1, 1, &copy), CATALOG_OK);
    EXPECT_EQ(copy, 4);
    catalog_close(&cat);

    // Four files are the three old rows and the copy. The three memberships are the old ones, as
    // the copy joins no collection by being made.
    expect_sound_catalog(db, 4, 2, 2, 3);
    // All three old rows had indexed at 1 and now have 0: each has a capture time, so each is to
    // be read again. Row 4 is the copy, version 1, with the rating 3, label 2 and flag 1 of row 1.
    // quote() prints a NULL as a word, which tells it from an empty text, and iso is a REAL
    // column, so 400 reads back as 400.0.
    EXPECT_EQ(sql(db, "SELECT id, folder_id, name, size, mtime, rating, label, flag, indexed, make, "
                      "model, iso, captured, version, stack_id, quote(place), captured_ms, "
                      "quote(title) FROM files ORDER BY id;"),
              "1|1|IMG_1.CR2|100|5|3|2|1|0|Canon|EOS 5D|400.0|1500000000|0|0|NULL|0|NULL\n"
              "2|1|IMG_2.CR2|200|6|5|0|-1|0|Canon|EOS 5D|800.0|1500000001|0|0|NULL|0|NULL\n"
              "3|2|DSC_7.NEF|300|7|1|4|0|0|Nikon|D750|100.0|1600000000|0|0|NULL|0|NULL\n"
              "4|1|IMG_1.CR2|100|5|3|2|1|0|Canon|EOS 5D|400.0|1500000000|1|0|NULL|0|NULL");
    // These rows refer to files with ON DELETE CASCADE. In SQLite, dropping a table while foreign
    // keys are enforced deletes its rows first, so a careless rebuild of files would empty this
    // table without an error.
    EXPECT_EQ(sql(db, "SELECT collection_id, file_id FROM collection_files ORDER BY 1, 2;"),
              "1|1\n1|3\n2|3");
    EXPECT_EQ(sql(db, "SELECT id, name, smart, quote(rule) FROM collections ORDER BY id;"),
              "1|Best|0|NULL\n2|Nikon only|1|'model=D750;'");
}

/* A catalog of version 6 or 7 keeps its rows and has read again, by the
 * index, only the rows whose facts earlier builds stored wrong: Canon CRWs
 * (a capture time moved by the time zone), WebP, BMP, TGA and PCX
 * pictures without a pixel size, and every row with a capture time (kept
 * as a moment of the zone it was indexed in, not the camera's clock), in
 * the files and in the trash's rows. */
TEST(CatalogOpen, Versions6And7ReadAgainOnlyTheRowsStoredWrong)
{
    ScopedTimeZone utc("UTC0"); /* the times stay as they were, as above */
    for (int version : {6, 7}) {
        SCOPED_TRACE(version);
        std::string db = fresh_db("open-v" + std::to_string(version) + "-stale");
        // The file is made with today's tables, and the last line of the script sets only its
        // version number back. The upgrade from 6 or 7 therefore has to cope with tables and
        // columns that are already there.
        make_catalog(db);
        sql_batch(db, {"INSERT INTO folders VALUES(1, '/p');",
                       "INSERT INTO files(folder_id, name, rating, indexed, width, height, captured) VALUES"
                       " (1, 'IMG_1.CRW', 3, 1, 2312, 1720, 1616793292), (1, 'b.webp', 0, 1, 0, 0, 0),"
                       " (1, 'c.WEBP', 0, 1, 640, 480, 0), (1, 'd.bmp', 0, 1, NULL, NULL, 0),"
                       " (1, 'e.pcx', 0, 1, 0, 0, 0), (1, 'f.jpg', 2, 1, 0, 0, 1600000000),"
                       " (1, 'g.cr2', 0, 1, 3522, 2348, 1248181400), (1, 'h.tga', 0, 0, 0, 0, 0);",
                       "INSERT INTO trashed_files(id, folder, name, indexed) VALUES (9, '/p', 'x.crw', 1),"
                       " (10, '/p', 'y.jpg', 1);",
                       "PRAGMA user_version=" + std::to_string(version) + ";"});
        LogCapture log;
        int code = -1;
        CATALOG *cat = catalog_open(db.c_str(), &code);
        ASSERT_NE(cat, nullptr) << log.text();
        EXPECT_TRUE(log.has_message("catalog: " + db + " upgraded from schema version " + std::to_string(version)))
            << log.text();
        EXPECT_TRUE(log.has_message("catalog: " + db + " is now schema version 11")) << log.text();
        catalog_close(&cat);
        expect_sound_catalog(db, 8, 1, 0, 0);
        // Only indexed may change; ratings and capture times stay. b.webp, d.bmp and e.pcx lose
        // their mark for want of a size, whether that is 0 or NULL, and f.jpg and g.cr2 for their
        // capture times. c.WEBP keeps its 1, having 640 by 480 pixels and no capture time. h.tga
        // was at 0 from the start.
        EXPECT_EQ(sql(db, "SELECT name, indexed, rating, captured FROM files ORDER BY id;"),
                  "IMG_1.CRW|0|3|1616793292\nb.webp|0|0|0\nc.WEBP|1|0|0\nd.bmp|0|0|0\ne.pcx|0|0|0\n"
                  "f.jpg|0|2|1600000000\ng.cr2|0|0|1248181400\nh.tga|0|0|0");
        // x.crw has no capture time, so its name alone brings it back to 0, in lower case here and
        // in upper case in files. y.jpg has neither reason and stays at 1.
        EXPECT_EQ(sql(db, "SELECT name, indexed FROM trashed_files ORDER BY id;"), "x.crw|0\ny.jpg|1");
    }
}

TEST(CatalogOpen, FailedUpgradeLeavesTheOldFileAsItWas)
{
    std::string db = fresh_db("open-v2-fail");
    std::vector<std::string> script = v2_script;
    /* A table in the way of the rebuild makes it fail. */
    script.push_back("CREATE TABLE files_v3(x);");
    sql_batch(db, script);
    LogCapture log;
    int code = -1;
    EXPECT_EQ(catalog_open(db.c_str(), &code), nullptr);
    EXPECT_EQ(code, CATALOG_ERR_QUERY);
    EXPECT_TRUE(log.has_message("catalog: table files_v3 already exists")) << log.text();
    // The number must stay with the tables it describes. At 2, the next open starts the upgrade
    // from the beginning; a higher number over old tables would make it skip steps that were never
    // done.
    EXPECT_EQ(sql(db, "PRAGMA user_version;"), "2");
    EXPECT_EQ(sql(db, "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM files;"), "3");
    EXPECT_EQ(sql(db, "SELECT count(*) FROM collection_files;"), "3");
    // The version column came after schema 2, so its absence shows that files is still the old
    // table and not a rebuilt one.
    EXPECT_EQ(sql(db, "SELECT count(*) FROM pragma_table_info('files') WHERE name='version';"), "0");
}

TEST(CatalogOpen, UnopenableFilesGiveTheirCodes)
{
    int code = -1;
    LogCapture log;
    EXPECT_EQ(catalog_open(nullptr, &code), nullptr);
    EXPECT_EQ(code, CATALOG_ERR_ARGUMENT);

    // SQLite creates a missing file but not a missing folder, so this open fails at once.
    std::string missing = test_home() + "/no-such-folder/catalog.db";
    EXPECT_EQ(catalog_open(missing.c_str(), &code), nullptr);
    EXPECT_EQ(code, CATALOG_ERR_OPEN);
    EXPECT_TRUE(log.has_message("catalog: cannot open " + missing + ": unable to open database file"))
        << log.text();

    /* Not a database: nothing may be written over it. */
    std::string junk = test_make_dir("open-junk") + "/catalog.db";
    std::string bytes(8192, 'x');
    ASSERT_TRUE(test_write_file(junk, bytes));
    EXPECT_EQ(catalog_open(junk.c_str(), &code), nullptr);
    // SQLite reads the header only when the file is first used, not when it is opened. A file of
    // the wrong kind therefore shows up as a failed query and not as a failed open.
    EXPECT_EQ(code, CATALOG_ERR_QUERY);
    EXPECT_EQ(test_read_file(junk), bytes);
}

TEST(CatalogOpen, ResultTexts)
{
    // The codes are written as plain numbers, so a change in their order shows up here. The last
    // two have no text of their own, one on each side of the known range, and share the fallback.
    const struct {
        int code;
        const char *text;
    } cases[] = {
        {0, "no error"},
        {1, "bad argument"},
        {2, "the catalog file could not be opened"},
        {3, "a catalog query failed"},
        {4, "this catalog was written by a newer version of the program"},
        {5, "out of memory"},
        {6, "unknown error"},
        {-1, "unknown error"},
    };
    for (const auto &c : cases) EXPECT_STREQ(catalog_strerror(c.code), c.text) << c.code;
}

TEST(CatalogOpen, StacksAreRepairedOnOpen)
{
    std::string db = fresh_db("open-stacks");
    make_catalog(db);
    /* 1 points at a row that is gone; 2 heads 3 but is not in its own
     * stack; 4 sits in 5's stack while 5 sits in 6's. */
    sql_batch(db, {"INSERT INTO folders VALUES(1, '/p');",
             "INSERT INTO files(id, folder_id, name, stack_id) VALUES (1, 1, 'a', 99), (2, 1, 'b', 0), "
             "(3, 1, 'c', 2), (4, 1, 'x', 5), (5, 1, 'y', 6), (6, 1, 'z', 6), (7, 1, 'w', 0);"});
    LogCapture log;
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    catalog_close(&cat);
    // Row 2 is the one top put back: row 3 names it while its own stack_id is 0. Row 5 is named by
    // row 4 in the same way but is itself in stack 6, so it is not counted here; row 4 is the one
    // moved, from 5 to 6.
    EXPECT_TRUE(log.has_message("catalog: 1 stack top(s) put back in their own stack")) << log.text();
    EXPECT_TRUE(log.has_message("catalog: 1 frame(s) taken out of a stack whose top is gone"))
        << log.text();
    EXPECT_TRUE(log.has_message("catalog: 1 frame(s) moved out of a nested stack")) << log.text();
    // The first and the last place of these words are the same, so they were logged once. The
    // check above has shown that they are there at all; without it, two failed searches would
    // compare equal too.
    EXPECT_EQ(log.text().find("nested stack"), log.text().rfind("nested stack")) << "one pass";
    // The inner SELECT sorts the rows first so that group_concat joins them by id. Rows 6 and 7
    // were right already and come back unchanged.
    EXPECT_EQ(sql(db, "SELECT group_concat(id || ':' || stack_id, ' ') FROM (SELECT * FROM files "
                      "ORDER BY id);"),
              "1:0 2:2 3:2 4:6 5:6 6:6 7:0");
    expect_sound_catalog(db, 7, 1, 0, 0);
}

TEST(CatalogCheck, SoundFileIsOk)
{
    std::string db = fresh_db("check-ok");
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    // The buffer starts with other text so that both "ok" and, further down, the empty string must
    // have been written by catalog_check.
    char text[256] = "stale";
    EXPECT_EQ(catalog_check(cat, text, sizeof(text)), CATALOG_OK);
    EXPECT_STREQ(text, "ok");
    // A caller that wants only the result may pass no buffer.
    EXPECT_EQ(catalog_check(cat, nullptr, 0), CATALOG_OK);
    // Even with no catalog the text is emptied, so a caller never shows the "ok" of an earlier
    // check beside an error.
    EXPECT_EQ(catalog_check(nullptr, text, sizeof(text)), CATALOG_ERR_ARGUMENT);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(catalog_set_sync_full(cat, 1), CATALOG_OK);
    EXPECT_EQ(catalog_set_sync_full(cat, 0), CATALOG_OK);
    EXPECT_EQ(catalog_set_sync_full(nullptr, 1), CATALOG_ERR_ARGUMENT);
    catalog_close(&cat);
}

TEST(CatalogCheck, DamagedIndexPageGivesSQLitesComplaint)
{
    std::string db = fresh_db("check-damaged");
    make_catalog(db);
    sql_batch(db, {"INSERT INTO folders VALUES(1, '/p');",
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 500) "
             "INSERT INTO files(folder_id, name, rating) SELECT 1, 'IMG_' || i, i % 6 FROM n;"});
    // An index page is chosen because the schema and the rows stay readable without it, so the
    // file still opens. The root page is looked up, as its number depends on how SQLite laid out
    // the file.
    int page = std::stoi(sql(db, "SELECT rootpage FROM sqlite_master WHERE name='files_rating';"));
    int page_size = std::stoi(sql(db, "PRAGMA page_size;"));
    int fd = open(db.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    std::string junk((size_t)page_size, '\xa5');
    // SQLite counts pages from 1, so page n starts at (n - 1) * page_size: with pages of 4096
    // bytes, page 3 starts at byte 8192. The cast comes first so that the product is worked out as
    // an off_t and not as an int.
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), (off_t)(page - 1) * page_size), (ssize_t)junk.size());
    close(fd);
    // The limit of 1 asks for the first complaint alone, which is the text catalog_check is
    // compared with below. The assertion after it makes sure that the damage is one SQLite
    // notices.
    std::string complaint = sql(db, "PRAGMA quick_check(1);");
    ASSERT_NE(complaint, "ok");

    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr) << "opening does not check";
    char text[1024];
    EXPECT_EQ(catalog_check(cat, text, sizeof(text)), 4);
    EXPECT_EQ(std::string(text), complaint);
    catalog_close(&cat);
}

TEST(CatalogCompact, FileShrinksAfterDeletes)
{
    std::string dir = test_make_dir("compact");
    std::string db = dir + "/catalog.db";
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    int64_t folder = 0;
    ASSERT_EQ(catalog_folder_id(cat, dir.c_str(), &folder), CATALOG_OK);
    PHOTO_META meta = {};
    // The struct starts zeroed and its last byte is left alone, so the caption stays terminated.
    // Filling the rest gives each row enough bulk for the file to shrink visibly.
    memset(meta.caption, 'c', sizeof(meta.caption) - 1);
    // One batch around all 400 rows spares a commit for each.
    ASSERT_EQ(catalog_begin(cat), CATALOG_OK);
    for (int i = 0; i < 400; i++) {
        CATALOG_ENTRY e = {};
        e.folder_id = folder;
        snprintf(e.name, sizeof(e.name), "IMG_%d.CR2", i);
        ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
        // catalog_put has stored the new row's id in e, and the metadata is attached through it,
        // so the two calls cannot change places.
        ASSERT_EQ(catalog_set_metadata(cat, e.id, &meta), CATALOG_OK);
    }
    ASSERT_EQ(catalog_commit(cat), CATALOG_OK);
    const char *keep[] = {"IMG_0.CR2"};
    // The list names what stays: the other 399 rows of the folder go.
    ASSERT_EQ(catalog_prune(cat, folder, keep, 1), CATALOG_OK);
    int64_t before = 0, after = 0;
    // SQLite keeps the pages of deleted rows in the file for later use, so pruning alone does not
    // make it smaller. The sizes before and after are what show that compacting gave the space
    // back.
    EXPECT_EQ(catalog_compact(cat, &before, &after), CATALOG_OK);
    EXPECT_GT(before, 0);
    EXPECT_LT(after, before);
    EXPECT_EQ(catalog_compact(cat, nullptr, nullptr), CATALOG_OK);
    EXPECT_EQ(catalog_compact(nullptr, &before, &after), CATALOG_ERR_ARGUMENT);
    catalog_close(&cat);
    struct stat st;
    ASSERT_EQ(stat(db.c_str(), &st), 0);
    // The size is read once the handle is closed and must equal the one reported, so the figure is
    // that of the database file on disk. The second compacting found nothing more to give back.
    EXPECT_EQ((int64_t)st.st_size, after);
    expect_sound_catalog(db, 1, 1, 0, 0);
}
