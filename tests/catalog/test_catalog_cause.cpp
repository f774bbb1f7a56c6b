/* Why the catalog could not keep a change, in the user's words: a full
 * disk made for real on a small disk under an open
 * catalog, and a catalog file another user may not write. The stored row
 * is read back unchanged by the sqlite3 shell. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <allegro5/allegro.h>

#include "catalog/catalog.h"
#include "display_test.h"
#include "small_disk.h"
#include "test_support.h"

namespace {

/* The rating column of row id, read by the sqlite3 shell. */
std::string shell_rating(const std::string &db, int64_t id)
{
    std::string out;
    display_run({"sqlite3", "-readonly", db, "SELECT rating FROM files WHERE id=" + std::to_string(id) + ";"}, &out);
    return out;
}

} // namespace

TEST(CatalogCause, AChangeTheDiskCannotTakeIsToldWithItsCause)
{
    ASSERT_TRUE(al_init()); /* the sqlite3 shell is run within a time limit */
    LogCapture log;
    SmallDisk disk("catalog-cause", 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    const std::string db = disk.path() + "/catalog.db";
    CATALOG *catalog = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(catalog, nullptr);
    int64_t folder = 0;
    ASSERT_EQ(catalog_folder_id(catalog, "/photos", &folder), 0);
    CATALOG_ENTRY e;
    memset(&e, 0, sizeof e);
    e.folder_id = folder;
    snprintf(e.name, sizeof e.name, "a.cr2");
    ASSERT_EQ(catalog_put(catalog, &e), 0);
    ASSERT_EQ(catalog_set_rating(catalog, e.id, 2), 0);

    ASSERT_TRUE(disk.fill());
    /* one statement is its own transaction: the disk is met at its commit */
    int rc = catalog_set_rating(catalog, e.id, 5);
    EXPECT_EQ(rc, CATALOG_ERR_QUERY);
    EXPECT_STREQ(catalog_cause(rc), "the disk is full");
    ASSERT_TRUE(disk.make_room());

    /* a catalog whose file the user may not write: opened by another user */
    catalog_close(&catalog);
    std::string said, why;
    ASSERT_TRUE(as_nobody(
        [&] {
            int code = 0;
            CATALOG *theirs = catalog_open(db.c_str(), &code);
            if (!theirs) return std::string("open: ") + catalog_cause(code);
            int rc = catalog_set_rating(theirs, e.id, 4);
            std::string out = std::to_string(rc) + " " + catalog_cause(rc);
            catalog_close(&theirs);
            return out;
        },
        &said, &why))
        << why;
    EXPECT_EQ(said, "open: permission denied");
    catalog = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(catalog, nullptr);

    CATALOG_ENTRY back;
    ASSERT_EQ(catalog_get(catalog, e.id, &back), 0);
    EXPECT_EQ(back.rating, 2);
    catalog_close(&catalog);
    EXPECT_EQ(shell_rating(db, e.id), "2\n");

    /* codes that are not about the disk keep their own texts */
    EXPECT_STREQ(catalog_cause(CATALOG_ERR_ARGUMENT), "bad argument");
    EXPECT_STREQ(catalog_cause(CATALOG_ERR_NEWER), "this catalog was written by a newer version of the program");
}
