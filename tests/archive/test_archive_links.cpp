/* A catalog of the previous schema (7) in which a folder was rated through
 * a link to it and also opened once by its own path, opened by this build
 * as the program's start does (catalog_open, then archive_settle_links):
 * what was set on either spelling survives, field by field. Also a link
 * that leads nowhere at one start and is folded at a later one. The
 * fixture is written by the sqlite3 shell, as the older version left it;
 * results are read back the same way. */
#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "../catalog/catalog_test_util.h"
#include "archive/archive.h"
#include "catalog/catalog.h"
#include "test_support.h"

namespace {

/* The schema the previous version wrote (user_version 7): today's tables
 * less the notes of back ups and of one-off work. */
const char *const schema7[] = {
    "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);",
    "CREATE TABLE files(id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE "
    "CASCADE, name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0, rating "
    "INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL DEFAULT 0, flag INTEGER NOT NULL DEFAULT 0, indexed "
    "INTEGER NOT NULL DEFAULT 0, make TEXT, model TEXT, lens TEXT, iso REAL, aperture REAL, shutter REAL, focal "
    "REAL, width INTEGER, height INTEGER, captured INTEGER, title TEXT, caption TEXT, keywords TEXT, version "
    "INTEGER NOT NULL DEFAULT 0, stack_id INTEGER NOT NULL DEFAULT 0, place TEXT, captured_ms INTEGER NOT NULL "
    "DEFAULT 0, UNIQUE(folder_id, name, version));",
    "CREATE TABLE collections(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, smart INTEGER NOT NULL DEFAULT "
    "0, rule TEXT);",
    "CREATE TABLE collection_files(collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE, "
    "file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE, PRIMARY KEY(collection_id, file_id));",
    "CREATE TABLE moves(source TEXT PRIMARY KEY, destination TEXT NOT NULL, source_folder TEXT NOT NULL, "
    "destination_folder TEXT NOT NULL, started INTEGER NOT NULL DEFAULT 0);",
    "CREATE TABLE trashed_files(id INTEGER NOT NULL, folder TEXT NOT NULL, name TEXT NOT NULL, size INTEGER NOT "
    "NULL DEFAULT 0, mtime INTEGER NOT NULL DEFAULT 0, rating INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL "
    "DEFAULT 0, flag INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0, make TEXT, model TEXT, lens "
    "TEXT, iso REAL, aperture REAL, shutter REAL, focal REAL, width INTEGER, height INTEGER, captured INTEGER, "
    "title TEXT, caption TEXT, keywords TEXT, version INTEGER NOT NULL DEFAULT 0, stack_id INTEGER NOT NULL "
    "DEFAULT 0, place TEXT, captured_ms INTEGER NOT NULL DEFAULT 0, collections TEXT NOT NULL DEFAULT '', "
    "trash_path TEXT NOT NULL DEFAULT '', trashed INTEGER NOT NULL DEFAULT 0, UNIQUE(folder, name, version));",
};

/* One files row of the fixture: folder 1 is the link's spelling, 2 the
 * folder's own path. */
struct Row {
    int id, folder;
    const char *name;
    int version, rating, label, flag, stack;
    const char *title;
    const char *caption = nullptr, *keywords = nullptr, *place = nullptr;
};

/* A text column's value: NULL, or the text quoted. */
std::string quoted(const char *text)
{
    return text ? "'" + std::string(text) + "'" : "NULL";
}

/* Makes the schema-7 catalog db of rows, with collection 1 "Best" holding
 * the members given by file id. */
void make_schema7(const std::string &db, const std::string &link, const std::string &real,
                  const std::vector<Row> &rows, const std::vector<int> &best)
{
    std::vector<std::string> commands(std::begin(schema7), std::end(schema7));
    commands.push_back("INSERT INTO folders(id, path) VALUES(1, '" + link + "'), (2, '" + real + "');");
    commands.push_back("INSERT INTO collections(id, name) VALUES(1, 'Best');");
    for (const Row &r : rows)
        commands.push_back("INSERT INTO files(id, folder_id, name, size, mtime, indexed, version, rating, label, "
                           "flag, stack_id, title, caption, keywords, place) VALUES(" +
                           std::to_string(r.id) + ", " + std::to_string(r.folder) + ", '" + r.name + "', 100, " +
                           "1700000000, 1, " + std::to_string(r.version) + ", " + std::to_string(r.rating) + ", " +
                           std::to_string(r.label) + ", " + std::to_string(r.flag) + ", " + std::to_string(r.stack) +
                           ", " + quoted(r.title) + ", " + quoted(r.caption) + ", " + quoted(r.keywords) + ", " +
                           quoted(r.place) + ");");
    for (int id : best)
        commands.push_back("INSERT INTO collection_files(collection_id, file_id) VALUES(1, " + std::to_string(id) +
                           ");");
    commands.push_back("PRAGMA user_version=7;");
    sql_batch(db, commands);
}

/* A fresh folder of the tests by its own path (no link on its way). */
std::string own_dir(const std::string &name)
{
    char real[4096];
    const std::string made = test_make_dir(name);
    return realpath(made.c_str(), real) ? std::string(real) : made;
}

/* What the program's start does with the catalog. */
void start_with(const std::string &db)
{
    int code = -1;
    CATALOG *cat = catalog_open(db.c_str(), &code);
    ASSERT_NE(cat, nullptr) << code;
    archive_settle_links(cat);
    catalog_close(&cat);
}

} // namespace

/* Per file, the rows through the link (L) and by the folder's own path
 * (O) before, and what the folder's own rows hold after: a mark or text
 * (rating, label, flag, title, caption, keywords, place) set on either
 * survives, rows of nothing never outweigh rows that were set, and where
 * both set the same one the own path's stays. */
TEST(ArchiveLinks, ASchema7CatalogKeepsWhatEitherSpellingSetFieldByField)
{
    const std::string root = own_dir("links-schema7");
    ASSERT_EQ(mkdir((root + "/real").c_str(), 0755), 0);
    ASSERT_EQ(symlink((root + "/real").c_str(), (root + "/link").c_str()), 0);
    const std::string db = root + "/catalog.db", link = root + "/link", real = root + "/real";
    const int L = 1, O = 2;
    make_schema7(db, link, real,
                 {
                     /* link rows only: a rated photograph and its two copies move over */
                     {1, L, "only.crw", 0, 3, 2, 0, 0, nullptr},
                     {2, L, "only.crw", 1, 3, 2, 0, 0, nullptr},
                     {3, L, "only.crw", 2, 3, 2, 0, 0, nullptr},
                     /* own row all zero: the link's stars, label, pick and texts win */
                     {4, L, "zero.crw", 0, 5, 1, 1, 0, "Harbour", "Boats at dawn", "sea, boats", "Etretat, France"},
                     {5, O, "zero.crw", 0, 0, 0, 0, 0, nullptr},
                     /* own rows plus the zero rows made for a sidecar's copies */
                     {6, L, "copies.crw", 0, 3, 4, 0, 0, nullptr},
                     {7, L, "copies.crw", 1, 3, 4, 0, 0, nullptr},
                     {8, L, "copies.crw", 2, 3, 4, 0, 0, nullptr},
                     {9, O, "copies.crw", 0, 0, 0, 0, 0, nullptr},
                     {10, O, "copies.crw", 1, 0, 0, 0, 0, nullptr},
                     {11, O, "copies.crw", 2, 0, 0, 0, 0, nullptr},
                     /* both set, in different fields */
                     {12, L, "different.crw", 0, 0, 0, 1, 0, nullptr, "A caption", nullptr, "Rouen"},
                     {13, O, "different.crw", 0, 2, 0, 0, 0, "A title", nullptr, "cathedral"},
                     /* both set, in the same field: the own path's stays */
                     {14, L, "same.crw", 0, 4, 3, -1, 0, "Through the link", "Link caption", "link", "Link place"},
                     {15, O, "same.crw", 0, 2, 0, 1, 0, "Own", "Own caption", "own", "Own place"},
                     /* a stack through the link: its top has an own row of nothing */
                     {16, L, "top.crw", 0, 0, 0, 0, 16, nullptr},
                     {17, L, "under.crw", 0, 0, 0, 0, 16, nullptr},
                     {18, O, "top.crw", 0, 0, 0, 0, 0, nullptr},
                 },
                 /* Best: the link's zero.crw and both rows of different.crw */
                 {4, 12, 13});

    start_with(db);

    EXPECT_EQ(sql(db, "SELECT f.name, f.version, f.rating, f.label, f.flag, coalesce(f.title, ''), "
                      "coalesce(f.caption, ''), coalesce(f.keywords, ''), coalesce(f.place, '') FROM files f JOIN "
                      "folders d ON d.id=f.folder_id WHERE d.path='" + real + "' ORDER BY f.name, f.version;"),
              "copies.crw|0|3|4|0||||\n"
              "copies.crw|1|3|4|0||||\n"
              "copies.crw|2|3|4|0||||\n"
              "different.crw|0|2|0|1|A title|A caption|cathedral|Rouen\n"
              "only.crw|0|3|2|0||||\n"
              "only.crw|1|3|2|0||||\n"
              "only.crw|2|3|2|0||||\n"
              "same.crw|0|2|3|1|Own|Own caption|own|Own place\n"
              "top.crw|0|0|0|0||||\n"
              "under.crw|0|0|0|0||||\n"
              "zero.crw|0|5|1|1|Harbour|Boats at dawn|sea, boats|Etretat, France");
    EXPECT_EQ(sql(db, "SELECT path FROM folders;"), real) << "the link's folder row is gone";
    EXPECT_EQ(sql(db, "SELECT f.name FROM collection_files c JOIN files f ON f.id=c.file_id ORDER BY f.name;"),
              "different.crw\nzero.crw")
        << "a collection set on either spelling survives, once";
    EXPECT_EQ(sql(db, "SELECT group_concat(id) FROM (SELECT id FROM files WHERE name IN ('zero.crw', 'copies.crw', "
                      "'different.crw', 'same.crw', 'top.crw') ORDER BY id);"),
              "5,9,10,11,13,15,18")
        << "the own path's rows stay, with their ids";
    EXPECT_EQ(sql(db, "SELECT f.name, f.stack_id = t.id FROM files f, files t WHERE t.name='top.crw' AND "
                      "f.name IN ('top.crw', 'under.crw') ORDER BY f.name;"),
              "top.crw|1\nunder.crw|1")
        << "the stack follows its top into the own row";
    EXPECT_EQ(sql(db, "SELECT name FROM settled;"), "folders by their own path");
    expect_sound_catalog(db, 11, 1, 1, 2);
}

/* A link whose folder is on a drive not plugged in at one start keeps its
 * rows apart then, and joins its folder's own at a later start, when the
 * drive is back. */
TEST(ArchiveLinks, ALinkThatLeadsNowhereIsFoldedAtALaterStart)
{
    const std::string root = own_dir("links-later");
    const std::string db = root + "/catalog.db", link = root + "/link", real = root + "/drive/photos";
    ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkdir((root + "/gone").c_str(), 0755), 0);
    make_schema7(db, link, root + "/gone/photos",
                 {{1, 1, "x.crw", 0, 4, 0, 1, 0, nullptr}, {2, 2, "y.crw", 0, 2, 0, 0, 0, nullptr}}, {});

    LogCapture log;
    start_with(db);
    EXPECT_TRUE(log.has_message("archive: 1 folder(s) recorded through a link that leads nowhere now wait for a "
                                "later start"))
        << log.text() << "\na folder simply gone (gone/photos) waits for nothing";
    EXPECT_EQ(sql(db, "SELECT count(*) FROM settled;"), "0");
    EXPECT_EQ(sql(db, "SELECT d.path, f.rating FROM files f JOIN folders d ON d.id=f.folder_id WHERE "
                      "f.name='x.crw';"),
              link + "|4");

    std::filesystem::create_directories(real);
    ASSERT_TRUE(test_write_file(real + "/x.crw", "the drive is back"));
    start_with(db);
    EXPECT_EQ(sql(db, "SELECT d.path, f.rating, f.flag FROM files f JOIN folders d ON d.id=f.folder_id WHERE "
                      "f.name='x.crw';"),
              real + "|4|1");
    EXPECT_EQ(sql(db, "SELECT name FROM settled;"), "folders by their own path");
}
