/* Catalog writes: a table of cases, each run on a fresh catalog of nine
 * recorded files and checked by the sqlite3 shell on the closed file;
 * pruning against real folders (names of every kind, an empty folder, a
 * folder that is gone); transactions and their lock; a stack whose top
 * goes, every way a top can stop being one. */
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog_test_util.h"
#include "test_support.h"

namespace {

/* A catalog with the folder "/photos" (id 1) holding IMG_1.CR2 ..
 * IMG_9.CR2 as rows 1..9. */
CATALOG *nine_files(const std::string &db)
{
    // A catalog that cannot be opened comes back as nullptr without a recorded failure, so each
    // caller asserts on the handle before using it.
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    if (!cat) return nullptr;
    int64_t folder = 0;
    EXPECT_EQ(catalog_folder_id(cat, "/photos", &folder), CATALOG_OK);
    // The cases below write folder_id 1 as a literal, so the first folder of a fresh catalog has
    // to get that id.
    EXPECT_EQ(folder, 1);
    // Counting from 1 makes the row id equal to the number in the name: IMG_3.CR2 is row 3. The
    // cases rely on this, and on the next row made being 10.
    for (int i = 1; i <= 9; i++) {
        CATALOG_ENTRY e = {};
        e.folder_id = folder;
        snprintf(e.name, sizeof(e.name), "IMG_%d.CR2", i);
        e.size = 1000 * i;
        e.mtime = 1700000000 + i;
        EXPECT_EQ(catalog_put(cat, &e), CATALOG_OK);
        EXPECT_EQ(e.id, i);
    }
    return cat;
}

// Makes the given version of row id and returns the new row's id, so that a case can use the copy
// in one expression. A failure is recorded but does not stop the case, which then goes on with
// whatever id was left in copy.
int64_t copy_of(CATALOG *cat, int64_t id, int version)
{
    int64_t copy = 0;
    EXPECT_EQ(catalog_put_copy(cat, id, version, &copy), CATALOG_OK);
    return copy;
}

// One row of the table. The operation runs on an open catalog of nine files and its result is
// compared with rc; the catalog is then closed and query is put to the file, so a case checks both
// what the caller was told and what was stored.
struct WRITE_CASE {
    const char *name;
    std::function<int(CATALOG *)> run; /* the operation under test, after any setup */
    // Written as a number, which pins the values callers see: 0 for success, 1 for a refused
    // argument, 6 for a row that is not there.
    int rc;                            /* what the operation returns */
    const char *query;                 /* asked of the closed file */
    // Columns are separated by a bar and rows by a newline, with no newline after the last row.
    const char *answer;                /* the shell's answer */
};

// No case depends on another, since each gets its own database. New cases can go anywhere, but
// they must count on ids 1 to 9 being taken.
const WRITE_CASE write_cases[] = {
    {"recording a file again keeps its rating and id",
     [](CATALOG *c) {
         // The rating is set before the file is recorded again: a put that replaced the row
         // instead of updating it would bring the rating back to 0.
         EXPECT_EQ(catalog_set_rating(c, 3, 4), CATALOG_OK);
         CATALOG_ENTRY e = {};
         e.folder_id = 1;
         strcpy(e.name, "IMG_3.CR2");
         e.size = 999;
         e.mtime = 5;
         int rc = catalog_put(c, &e);
         // catalog_put writes the row's id into the entry, also when the row was there before.
         EXPECT_EQ(e.id, 3);
         return rc;
     },
     0, "SELECT id, size, mtime, rating FROM files WHERE name='IMG_3.CR2';", "3|999|5|4"},
    {"a file needs a folder and a name",
     [](CATALOG *c) {
         // Two refusals in one case: first a folder with an empty name, then a name with folder 0.
         // The second one's code is what the table compares.
         CATALOG_ENTRY e = {};
         e.folder_id = 1;
         EXPECT_EQ(catalog_put(c, &e), CATALOG_ERR_ARGUMENT);
         strcpy(e.name, "x.jpg");
         e.folder_id = 0;
         return catalog_put(c, &e);
     },
     1, "SELECT count(*) FROM files;", "9"},
    {"camera facts go to every version and 1000 ms is stored as 0",
     [](CATALOG *c) {
         // The copies must exist before the facts are written, because the case shows that a write
         // addressed to row 1 also reaches rows 10 and 11.
         copy_of(c, 1, 1);
         copy_of(c, 1, 2);
         CATALOG_ENTRY e = {};
         e.id = 1;
         strcpy(e.make, "Canon");
         strcpy(e.model, "EOS R");
         strcpy(e.lens, "RF 50mm");
         e.iso = 400;
         e.aperture = 1.8;
         // 1/250 is 0.004, which is how the shell prints it below.
         e.shutter = 1.0 / 250;
         e.focal = 50;
         e.width = 6000;
         e.height = 4000;
         e.captured = 1700000000;
         // One past the last valid millisecond. The excess is dropped and not carried over:
         // captured stays 1700000000 and captured_ms becomes 0.
         e.captured_ms = 1000;
         return catalog_put_metadata(c, &e);
     },
     0,
     "SELECT version, indexed, make, model, lens, iso, aperture, shutter, focal, width, height, "
     "captured, captured_ms FROM files WHERE name='IMG_1.CR2' ORDER BY version;",
     "0|1|Canon|EOS R|RF 50mm|400.0|1.8|0.004|50.0|6000|4000|1700000000|0\n"
     "1|1|Canon|EOS R|RF 50mm|400.0|1.8|0.004|50.0|6000|4000|1700000000|0\n"
     "2|1|Canon|EOS R|RF 50mm|400.0|1.8|0.004|50.0|6000|4000|1700000000|0"},
    {"capture milliseconds within the second are kept",
     [](CATALOG *c) {
         CATALOG_ENTRY e = {};
         e.id = 2;
         e.captured = 1700000001;
         // The highest value that is kept as given. The query also quotes make, because a NULL and
         // an empty text would look the same in plain shell output; here the text is empty.
         e.captured_ms = 999;
         return catalog_put_metadata(c, &e);
     },
     0, "SELECT indexed, captured, captured_ms, quote(make) FROM files WHERE id=2;",
     "1|1700000001|999|''"},
    {"syncing copies {1, 3} over copies {1, 2} leaves {1, 3}",
     [](CATALOG *c) {
         // Nine rows exist, so the copies get ids 10 and 11, and the answer can tell a kept row
         // from one made anew.
         EXPECT_EQ(copy_of(c, 2, 1), 10);
         EXPECT_EQ(copy_of(c, 2, 2), 11);
         // Version 1 is in both sets and keeps row 10, version 2 goes with row 11, and version 3
         // is new. Its id is 12 and not a reused 11, so the new copy is added while the unwanted
         // one still has its row.
         const int wanted[] = {1, 3};
         return catalog_sync_copies(c, 2, wanted, 2);
     },
     0, "SELECT id, version FROM files WHERE name='IMG_2.CR2' ORDER BY version;", "2|0\n10|1\n12|3"},
    {"syncing no versions removes every copy",
     [](CATALOG *c) {
         copy_of(c, 2, 1);
         copy_of(c, 2, 5);
         // A null list is accepted when the count is 0. Version 0 is the file itself and stays
         // although no list names it; the versions removed, 1 and 5, need not follow one another.
         return catalog_sync_copies(c, 2, nullptr, 0);
     },
     0, "SELECT id, version FROM files WHERE name='IMG_2.CR2';", "2|0"},
    {"a copy starts as its row and then lives its own life",
     [](CATALOG *c) {
         // Values other than the defaults are set first, so that the copy can be seen to take them
         // over.
         EXPECT_EQ(catalog_set_rating(c, 6, 3), CATALOG_OK);
         EXPECT_EQ(catalog_set_label(c, 6, 2), CATALOG_OK);
         int64_t copy = copy_of(c, 6, 1);
         EXPECT_EQ(catalog_put_copy(c, 6, 1, nullptr), CATALOG_OK); /* already there: left alone */
         // After this the original still has rating 3 and the copy 5, while both keep label 2: the
         // copied values are a starting point and not a shared state.
         return catalog_set_rating(c, copy, 5);
     },
     0, "SELECT id, version, rating, label FROM files WHERE name='IMG_6.CR2' ORDER BY version;",
     "6|0|3|2\n10|1|5|2"},
    {"a copy of a missing row is not found",
     [](CATALOG *c) {
         // Starting from -1 shows that the failing call itself sets the id to 0.
         int64_t copy = -1;
         int rc = catalog_put_copy(c, 99, 1, &copy);
         EXPECT_EQ(copy, 0);
         // Version 0 means the original, so it cannot be asked for as a copy. The code of the
         // first call was saved in rc because this call gives a different one.
         EXPECT_EQ(catalog_put_copy(c, 1, 0, &copy), CATALOG_ERR_ARGUMENT);
         return rc;
     },
     6, "SELECT count(*) FROM files;", "9"},
    {"stacking {5, 7} under 9 where 7 heads {7, 8} puts all four at 9",
     [](CATALOG *c) {
         // Row 7 becomes a top by having 8 stacked under it; a top's own stack_id is its own id,
         // so both rows now hold 7.
         const int64_t head[] = {8};
         EXPECT_EQ(catalog_stack(c, head, 1, 7), CATALOG_OK);
         // Row 8 is not named here. It has to follow because its top, 7, goes under 9; left
         // behind, it would name a row that no longer heads a stack.
         const int64_t ids[] = {5, 7};
         return catalog_stack(c, ids, 2, 9);
     },
     0, "SELECT id, stack_id FROM files WHERE stack_id!=0 ORDER BY id;", "5|9\n7|9\n8|9\n9|9"},
    {"stacking under top 0 takes rows out of their stacks",
     [](CATALOG *c) {
         const int64_t ids[] = {1, 2, 3};
         EXPECT_EQ(catalog_stack(c, ids, 3, 4), CATALOG_OK);
         // Rows 2 and 3 leave, and the stack lives on with what remains: row 1 and its top 4.
         const int64_t out[] = {2, 3};
         return catalog_stack(c, out, 2, 0);
     },
     0, "SELECT id, stack_id FROM files WHERE stack_id!=0 ORDER BY id;", "1|4\n4|4"},
    {"a top alone becomes a stack of one",
     [](CATALOG *c) { return catalog_stack(c, nullptr, 0, 6); }, 0,
     "SELECT id, stack_id FROM files WHERE stack_id!=0;", "6|6"},
    {"unstacking dissolves the whole stack",
     [](CATALOG *c) {
         const int64_t ids[] = {1, 2};
         EXPECT_EQ(catalog_stack(c, ids, 2, 3), CATALOG_OK);
         // A second stack, to show that dissolving the stack headed by 3 does not touch the rows
         // at 6.
         const int64_t other[] = {5};
         EXPECT_EQ(catalog_stack(c, other, 1, 6), CATALOG_OK);
         return catalog_unstack(c, 3);
     },
     0, "SELECT id, stack_id FROM files WHERE stack_id!=0 ORDER BY id;", "5|6\n6|6"},
    {"removing version 0 as a copy gives 6 and removes nothing",
     [](CATALOG *c) { return catalog_remove_copy(c, 4); }, 6, "SELECT count(*) FROM files;", "9"},
    {"removing a copy leaves its file",
     [](CATALOG *c) { return catalog_remove_copy(c, copy_of(c, 4, 1)); }, 0,
     "SELECT id, version FROM files WHERE name='IMG_4.CR2';", "4|0"},
    {"removing a file removes every version, once",
     [](CATALOG *c) {
         copy_of(c, 4, 1);
         // Ten rows exist here, nine files and one copy. The first call takes row 4 and its copy,
         // which leaves 8, and the second finds nothing and gives 6.
         EXPECT_EQ(catalog_remove_file(c, 4), CATALOG_OK);
         return catalog_remove_file(c, 4);
     },
     6, "SELECT count(*), sum(name='IMG_4.CR2') FROM files;", "8|0"},
    {"moving onto a recorded file removes that file first",
     [](CATALOG *c) {
         // The rating marks row 1, so that the row left under the name IMG_2.CR2 can be recognised
         // as the moved one.
         EXPECT_EQ(catalog_set_rating(c, 1, 5), CATALOG_OK);
         copy_of(c, 2, 1);
         int64_t col = 0;
         EXPECT_EQ(catalog_collection_create(c, "Picks", 0, nullptr, &col), CATALOG_OK);
         // Row 2 is given a copy and a place in a collection, because both have to go with it. The
         // answer is a single row under the target name and a count of 0 in collection_files.
         EXPECT_EQ(catalog_collection_set(c, col, 2, 1), CATALOG_OK);
         return catalog_move_file(c, 1, "/photos/IMG_2.CR2");
     },
     0,
     "SELECT group_concat(id || ':' || name || ':' || rating || ':' || version, ' ') FROM files "
     "WHERE name IN ('IMG_1.CR2', 'IMG_2.CR2') UNION ALL SELECT count(*) FROM collection_files;",
     "1:IMG_2.CR2:5:0\n0"},
    {"moving takes every version to the new folder",
     [](CATALOG *c) {
         copy_of(c, 1, 1);
         // The folder /elsewhere has not been recorded before, so the move has to make its row;
         // otherwise the join with folders in the query would find nothing.
         return catalog_move_file(c, 1, "/elsewhere/new.CR2");
     },
     0,
     "SELECT d.path, f.name, f.version FROM files f JOIN folders d ON d.id=f.folder_id WHERE f.id "
     "IN (1, 10) ORDER BY f.version;",
     "/elsewhere|new.CR2|0\n/elsewhere|new.CR2|1"},
    {"moving onto its own path changes nothing",
     [](CATALOG *c) { return catalog_move_file(c, 3, "/photos/IMG_3.CR2"); }, 0,
     "SELECT id, name FROM files WHERE id=3;", "3|IMG_3.CR2"},
    {"moving a missing row gives 6",
     [](CATALOG *c) { return catalog_move_file(c, 99, "/photos/IMG_5.CR2"); }, 6,
     "SELECT count(*) FROM files;", "9"},
    {"a path without a name cannot be moved to",
     [](CATALOG *c) {
         // The first path has no folder part and the second has an empty name. Both are refused
         // before anything is changed.
         EXPECT_EQ(catalog_move_file(c, 1, "no-separator"), CATALOG_ERR_ARGUMENT);
         return catalog_move_file(c, 1, "/photos/");
     },
     1, "SELECT name FROM files WHERE id=1;", "IMG_1.CR2"},
    {"a rating of 6 gives 1 and changes nothing",
     [](CATALOG *c) {
         // A valid rating goes in first, so that the refused -1 and 6 can be seen to leave 2 in
         // place rather than a default.
         EXPECT_EQ(catalog_set_rating(c, 1, 2), CATALOG_OK);
         EXPECT_EQ(catalog_set_rating(c, 1, -1), CATALOG_ERR_ARGUMENT);
         return catalog_set_rating(c, 1, 6);
     },
     1, "SELECT rating FROM files WHERE id=1;", "2"},
    {"labels and flags outside their ranges change nothing",
     [](CATALOG *c) {
         // 5 and -1 are accepted edges of the two ranges. The calls after them step just outside,
         // a label of 6 and flags of -2 and 2, and the stored pair stays 5|-1.
         EXPECT_EQ(catalog_set_label(c, 1, 5), CATALOG_OK);
         EXPECT_EQ(catalog_set_flag(c, 1, -1), CATALOG_OK);
         EXPECT_EQ(catalog_set_label(c, 1, 6), CATALOG_ERR_ARGUMENT);
         EXPECT_EQ(catalog_set_flag(c, 1, -2), CATALOG_ERR_ARGUMENT);
         return catalog_set_flag(c, 1, 2);
     },
     1, "SELECT label, flag FROM files WHERE id=1;", "5|-1"},
    {"a value on a missing row succeeds and changes nothing",
     [](CATALOG *c) { return catalog_set_rating(c, 99, 5); }, 0,
     "SELECT count(*) FROM files WHERE rating!=0;", "0"},
    {"texts and place go to every version",
     [](CATALOG *c) {
         copy_of(c, 3, 1);
         PHOTO_META meta = {};
         strcpy(meta.title, "Dawn");
         strcpy(meta.caption, "Over the bay; 50% cloud");
         // The bar inside this keyword belongs to the keyword and is stored as it is. In the
         // answer "travel|Italy, Sky" is therefore one column, although the shell separates
         // columns with the same character.
         meta_keyword_add(&meta, "travel|Italy");
         meta_keyword_add(&meta, "Sky");
         // The place column is made from these three texts, joined by a comma and a space in the
         // order location, state, country.
         strcpy(meta.location, "Molo");
         strcpy(meta.state, "Liguria");
         strcpy(meta.country, "Italy");
         return catalog_set_metadata(c, 3, &meta);
     },
     0, "SELECT version, title, caption, keywords, place FROM files WHERE name='IMG_3.CR2' ORDER BY version;",
     "0|Dawn|Over the bay; 50% cloud|travel|Italy, Sky|Molo, Liguria, Italy\n"
     "1|Dawn|Over the bay; 50% cloud|travel|Italy, Sky|Molo, Liguria, Italy"},
    {"the capture time goes to every version",
     [](CATALOG *c) {
         copy_of(c, 7, 1);
         return catalog_set_captured(c, 7, 1234567890);
     },
     0, "SELECT version, captured FROM files WHERE name='IMG_7.CR2' ORDER BY version;",
     "0|1234567890\n1|1234567890"},
};

} // namespace

// Runs the table. A wrong result or answer lets the next case go on, but a catalog that cannot be
// opened ends the whole test.
TEST(CatalogWrite, Cases)
{
    int n = 0;
    for (const WRITE_CASE &c : write_cases) {
        SCOPED_TRACE(c.name);
        // The counter gives each case a folder of its own, so that no rows are left over from the
        // case before.
        std::string db = test_make_dir("write-" + std::to_string(n++)) + "/catalog.db";
        CATALOG *cat = nine_files(db);
        ASSERT_NE(cat, nullptr);
        EXPECT_EQ(c.run(cat), c.rc);
        // Closing comes before the query, so the shell judges what really reached the file and not
        // what the open handle believes.
        catalog_close(&cat);
        EXPECT_EQ(sql(db, c.query), c.answer);
    }
}

// Looks rows up by path and version, with the two kinds of failure kept apart: 1 for a path that
// cannot be split into folder and name, 6 for a path that can be split but has no such row.
TEST(CatalogWrite, LookingUpVersionsByPath)
{
    std::string db = test_make_dir("write-lookup") + "/catalog.db";
    CATALOG *cat = nine_files(db);
    ASSERT_NE(cat, nullptr);
    // Version 2 is made without a version 1, so that asking for version 1 falls into a gap and
    // must not give a neighbouring version.
    int64_t copy = copy_of(cat, 5, 2);
    const struct {
        const char *path;
        int version;
        int rc;
        int64_t id;
    } cases[] = {
        {"/photos/IMG_5.CR2", 0, 0, 5},  {"/photos/IMG_5.CR2", 2, 0, copy},
        {"/photos/IMG_5.CR2", 1, 6, 0},  {"/photos/IMG_50.CR2", 0, 6, 0},
        {"\\photos\\IMG_5.CR2", 0, 6, 0}, {"IMG_5.CR2", 0, 1, 0},
        {"/photos/", 0, 1, 0},
    };
    for (const auto &c : cases) {
        // Reset to -1 for every path, so that the id of 0 expected on failure has to come from the
        // call.
        int64_t id = -1;
        EXPECT_EQ(catalog_version_id(cat, c.path, c.version, &id), c.rc) << c.path << " " << c.version;
        EXPECT_EQ(id, c.id) << c.path << " " << c.version;
    }
    int64_t id = 0;
    EXPECT_EQ(catalog_file_id(cat, "/photos/IMG_9.CR2", &id), CATALOG_OK);
    EXPECT_EQ(id, 9);
    /* A folder part longer than 1023 bytes cannot be split. */
    std::string long_path = "/" + std::string(1100, 'f') + "/a.jpg";
    EXPECT_EQ(catalog_file_id(cat, long_path.c_str(), &id), CATALOG_ERR_ARGUMENT);
    /* A file in the root folder. */
    int64_t root = 0;
    // The root is the one folder whose path already ends in the separator. Splitting "/top.jpg"
    // has to give "/" as the folder and not an empty text, or the file recorded here would not be
    // found.
    ASSERT_EQ(catalog_folder_id(cat, "/", &root), CATALOG_OK);
    CATALOG_ENTRY e = {};
    e.folder_id = root;
    strcpy(e.name, "top.jpg");
    ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
    EXPECT_EQ(catalog_file_id(cat, "/top.jpg", &id), CATALOG_OK);
    EXPECT_EQ(id, e.id);
    catalog_close(&cat);
}

/* Every name a folder entry may hold (255 bytes) is recorded, read back
 * and found by its path whole; a path too long for the entry's path field
 * is left empty rather than cut to the name of some other file. */
TEST(CatalogWrite, NamesOfEveryLengthComeBackWhole)
{
    std::string db = test_make_dir("write-long-names") + "/catalog.db";
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    // The long folder has 801 bytes, which is still short enough to be split off a path, but with
    // a slash and a name of 255 bytes the whole path reaches 1057 bytes.
    const std::string short_folder = "/photos", long_folder = "/" + std::string(800, 'f');
    // The names have 255, 128, 127 and 94 bytes. The last one contains a character of three bytes,
    // so its length in characters is 92 and a count of characters would give a different answer.
    const std::string names[] = {std::string(251, 'a') + ".jpg", std::string(124, 'b') + ".jpg",
                                 std::string(123, 'c') + ".CR2", std::string(87, 'd') + "\xe2\x82\xac" + ".CR2"};
    for (const std::string &folder : {short_folder, long_folder}) {
        int64_t folder_id = 0;
        ASSERT_EQ(catalog_folder_id(cat, folder.c_str(), &folder_id), CATALOG_OK);
        for (const std::string &name : names) {
            SCOPED_TRACE(folder.size());
            SCOPED_TRACE(name);
            CATALOG_ENTRY e = {};
            e.folder_id = folder_id;
            // Must come before the memcpy, which copies the name and its closing zero without
            // looking at the size of the field.
            ASSERT_LT(name.size(), sizeof e.name);
            memcpy(e.name, name.c_str(), name.size() + 1);
            ASSERT_EQ(catalog_put(cat, &e), CATALOG_OK);
            ASSERT_EQ(catalog_set_rating(cat, e.id, 4), CATALOG_OK);
            CATALOG_ENTRY back;
            ASSERT_EQ(catalog_get(cat, e.id, &back), CATALOG_OK);
            EXPECT_EQ(std::string(back.name), name);
            const std::string path = folder + "/" + name;
            // The comparison is strict because the field also has to hold the closing zero.
            EXPECT_EQ(std::string(back.path), path.size() < sizeof back.path ? path : std::string());
            int64_t id = 0;
            // The lookup is given the joined path and not back.path, so it has to work for the
            // paths that the entry could not hold as well.
            EXPECT_EQ(catalog_file_id(cat, path.c_str(), &id), CATALOG_OK);
            EXPECT_EQ(id, e.id);
        }
    }
    catalog_close(&cat);
    // The cast makes length() count bytes instead of characters. Folder 1 is the short one, as it
    // was recorded first.
    EXPECT_EQ(sql(db, "SELECT length(CAST(name AS BLOB)), rating FROM files WHERE folder_id=1 ORDER BY id;"),
              "255|4\n128|4\n127|4\n94|4");
}

// Calls without a handle come first, then calls on a real catalog with a required pointer missing.
// Each one has to return the argument error rather than crash.
TEST(CatalogWrite, NullHandleAndPointersAreRefused)
{
    CATALOG_ENTRY e = {};
    int64_t id = 0;
    EXPECT_EQ(catalog_begin(nullptr), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_commit(nullptr), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_folder_id(nullptr, "/p", &id), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_put(nullptr, &e), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_put_metadata(nullptr, &e), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_set_rating(nullptr, 1, 3), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_stack(nullptr, nullptr, 0, 1), CATALOG_ERR_ARGUMENT);
    std::string db = test_make_dir("write-null") + "/catalog.db";
    CATALOG *cat = nine_files(db);
    ASSERT_NE(cat, nullptr);
    EXPECT_EQ(catalog_folder_id(cat, nullptr, &id), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_put(cat, nullptr), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_set_metadata(cat, 1, nullptr), CATALOG_ERR_ARGUMENT);
    // A null list is refused because the count says 2; with a count of 0 the same null is valid,
    // as the table of cases shows.
    EXPECT_EQ(catalog_stack(cat, nullptr, 2, 1), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_sync_copies(cat, 1, nullptr, 2), CATALOG_ERR_ARGUMENT);
    // The list is a valid empty one here, so the refusal comes from row id 0 alone.
    EXPECT_EQ(catalog_sync_copies(cat, 0, nullptr, 0), CATALOG_ERR_ARGUMENT);
    // A lookup needs somewhere to put its result, unlike catalog_put_copy, which accepts a null
    // there.
    EXPECT_EQ(catalog_version_id(cat, "/photos/IMG_1.CR2", 0, nullptr), CATALOG_ERR_ARGUMENT);
    catalog_close(&cat);
}

// ---- pruning ----

namespace {

/* A catalog with the real folder dir recorded (id 1) and the names in it. */
CATALOG *folder_with(const std::string &db, const std::string &dir, const std::vector<std::string> &names)
{
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    if (!cat) return nullptr;
    int64_t folder = 0;
    EXPECT_EQ(catalog_folder_id(cat, dir.c_str(), &folder), CATALOG_OK);
    // Rows are numbered in the order of the names, and the tests below use those numbers as ids.
    // The files are not created on disk, just recorded.
    for (const std::string &name : names) {
        CATALOG_ENTRY e = {};
        e.folder_id = folder;
        // The name is passed as an argument and not as the format, since one of the names used
        // below begins with a percent sign.
        snprintf(e.name, sizeof(e.name), "%s", name.c_str());
        EXPECT_EQ(catalog_put(cat, &e), CATALOG_OK) << name;
    }
    return cat;
}

// The pointers belong to the strings in names, so that vector has to outlive the result and must
// not be changed while it is in use.
std::vector<const char *> c_names(const std::vector<std::string> &names)
{
    std::vector<const char *> out;
    for (const std::string &n : names) out.push_back(n.c_str());
    return out;
}

} // namespace

// Pruning goes by the list it is given and by whether the folder exists. None of the kept files is
// on disk here, and their rows stay because they are listed.
TEST(CatalogPrune, KeepsTheListedNamesOfAnExistingFolder)
{
    std::string dir = test_make_dir("prune-kept");
    std::string db = test_make_dir("prune-kept-db") + "/catalog.db";
    /* Names whose bytes would break a hand-made list: quotes, backslash,
     * control bytes, UTF-8 and bytes that are not UTF-8. */
    std::vector<std::string> kept = {"IMG_1.CR2",     "it's \"quoted\".jpg", "back\\slash.jpg",
                                     "tab\there.jpg", "new\nline.jpg",      "caf\xc3\xa9.jpg",
                                     "\xff\xfe.jpg",  "[1,2].jpg",          "%_.jpg"};
    std::vector<std::string> all = kept;
    // The nine kept names are rows 1 to 9, this one is row 10 and the next row 11.
    all.push_back("gone.jpg");
    // Begins with the whole of a kept name, so that a comparison by prefix would wrongly keep it.
    all.push_back("IMG_1.CR2.xmp");
    CATALOG *cat = folder_with(db, dir, all);
    ASSERT_NE(cat, nullptr);
    // The list has names and no versions: the copy stays because its file's name is listed. It
    // accounts for the extra row in the count and for the 1 in sum(version).
    int64_t copy = copy_of(cat, 1, 1);
    EXPECT_GT(copy, 0);
    int64_t col = 0;
    ASSERT_EQ(catalog_collection_create(cat, "c", 0, nullptr, &col), CATALOG_OK);
    ASSERT_EQ(catalog_collection_set(cat, col, 10, 1), CATALOG_OK); /* gone.jpg */
    // One member that stays and one that goes, so that the collection can be seen to lose just the
    // pruned one.
    ASSERT_EQ(catalog_collection_set(cat, col, 1, 1), CATALOG_OK);

    LogCapture log;
    std::vector<const char *> names = c_names(kept);
    // Placed in the middle and not at the end: the names after it must still be read, so a null
    // does not close the list. The count passed on includes it.
    names.insert(names.begin() + 2, nullptr); /* NULL names are skipped */
    EXPECT_EQ(catalog_prune(cat, 1, names.data(), names.size()), CATALOG_OK);
    EXPECT_TRUE(log.has_message("catalog: 2 file(s) gone from folder 1")) << log.text();
    catalog_close(&cat);
    EXPECT_EQ(sql(db, "SELECT count(*), sum(name='gone.jpg'), sum(name LIKE '%.xmp'), sum(version) "
                      "FROM files;"),
              std::to_string(kept.size() + 1) + "|0|0|1");
    EXPECT_EQ(sql(db, "SELECT file_id FROM collection_files;"), "1");
}

TEST(CatalogPrune, ExistingEmptyFolderEmpties)
{
    std::string dir = test_make_dir("prune-empty");
    std::string db = test_make_dir("prune-empty-db") + "/catalog.db";
    CATALOG *cat = folder_with(db, dir, {"a.jpg", "b.jpg", "c.jpg"});
    ASSERT_NE(cat, nullptr);
    LogCapture log;
    // A null list with a count of 0 means that the folder was read and holds nothing. As the
    // folder exists, all three rows go.
    EXPECT_EQ(catalog_prune(cat, 1, nullptr, 0), CATALOG_OK);
    EXPECT_TRUE(log.has_message("catalog: 3 file(s) gone from folder 1")) << log.text();
    int64_t count = -1;
    EXPECT_EQ(catalog_count(cat, nullptr, &count), CATALOG_OK);
    EXPECT_EQ(count, 0);
    catalog_close(&cat);
}

TEST(CatalogPrune, FolderThatIsGoneKeepsItsRows)
{
    /* An unmounted card: the folder is not there, so nothing is known to
     * be gone and ratings and collections must survive. */
    std::string dir = test_make_dir("prune-card");
    std::string db = test_make_dir("prune-card-db") + "/catalog.db";
    CATALOG *cat = folder_with(db, dir, {"a.jpg", "b.jpg"});
    ASSERT_NE(cat, nullptr);
    ASSERT_EQ(catalog_set_rating(cat, 1, 5), CATALOG_OK);
    // Removed after recording, so the catalog still has a row for a folder that is no longer on
    // disk. The call below is the same one that empties an existing folder.
    std::filesystem::remove_all(dir);
    LogCapture log;
    EXPECT_EQ(catalog_prune(cat, 1, nullptr, 0), CATALOG_OK);
    EXPECT_TRUE(log.has_message("catalog: folder " + dir + " cannot be listed, its files stay in the catalog"))
        << log.text();
    // An unknown folder id is no error, as there is nothing to prune, but id 0 and a null list
    // with a count of 3 are refused as arguments.
    EXPECT_EQ(catalog_prune(cat, 77, nullptr, 0), CATALOG_OK) << "no such folder row";
    EXPECT_EQ(catalog_prune(cat, 0, nullptr, 0), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_prune(cat, 1, nullptr, 3), CATALOG_ERR_ARGUMENT);
    catalog_close(&cat);
    EXPECT_EQ(sql(db, "SELECT name, rating FROM files ORDER BY id;"), "a.jpg|5\nb.jpg|0");
}

// ---- transactions ----

TEST(CatalogTransaction, BeginAndCommitDoNotNest)
{
    std::string db = test_make_dir("txn") + "/catalog.db";
    CATALOG *cat = nine_files(db);
    ASSERT_NE(cat, nullptr);
    LogCapture log;
    // No transaction is open yet. The refusal comes from SQLite, whose own wording is expected in
    // the log.
    EXPECT_EQ(catalog_commit(cat), CATALOG_ERR_QUERY);
    EXPECT_TRUE(log.has_message("catalog: cannot commit - no transaction is active")) << log.text();
    ASSERT_EQ(catalog_begin(cat), CATALOG_OK);
    // The second begin fails without ending the first: the rating and the move below still belong
    // to the batch, and its commit succeeds.
    EXPECT_EQ(catalog_begin(cat), CATALOG_ERR_QUERY);
    EXPECT_EQ(catalog_set_rating(cat, 1, 4), CATALOG_OK);
    /* Stacking needs its own transaction: inside a batch it writes nothing. */
    const int64_t ids[] = {2};
    EXPECT_EQ(catalog_stack(cat, ids, 1, 3), CATALOG_ERR_QUERY);
    // Moving a file does work inside a batch, and it still succeeds after the refused stacking, so
    // that failure did not spoil the transaction.
    EXPECT_EQ(catalog_move_file(cat, 4, "/photos/moved.CR2"), CATALOG_OK);
    EXPECT_EQ(catalog_commit(cat), CATALOG_OK);
    // Fails because the commit before it has already ended the batch.
    EXPECT_EQ(catalog_commit(cat), CATALOG_ERR_QUERY);
    catalog_close(&cat);
    EXPECT_EQ(sql(db, "SELECT id, rating, stack_id, name FROM files WHERE id IN (1, 2, 3, 4) ORDER BY id;"),
              "1|4|0|IMG_1.CR2\n2|0|0|IMG_2.CR2\n3|0|0|IMG_3.CR2\n4|0|0|moved.CR2");
}

// One thread holds a batch on the handle while another writes through the same handle. The other
// write has to wait for the commit and then succeed.
TEST(CatalogTransaction, OtherThreadsWaitForTheBatch)
{
    std::string db = test_make_dir("txn-wait") + "/catalog.db";
    CATALOG *cat = nine_files(db);
    ASSERT_NE(cat, nullptr);
    ASSERT_EQ(catalog_begin(cat), CATALOG_OK);
    std::atomic<int> started{0}, done{0};
    // A plain int is enough because it is read after join(), which puts the thread's write before
    // that read.
    int other_rc = -1;
    std::thread other([&] {
        // Set before the write is tried, so the main thread knows that the other one is running,
        // not that it has already reached the lock.
        started = 1;
        other_rc = catalog_set_rating(cat, 9, 3);
        done = 1;
    });
    while (!started) std::this_thread::yield();
    /* While the batch lasts the other thread's write cannot land, not even
     * inside the batch. */
    for (int i = 0; i < 200 && !done; i++) {
        // The thread that began the batch can go on writing while others are kept out. The
        // arithmetic stays within rows 1 to 9 and labels 0 to 5.
        ASSERT_EQ(catalog_set_label(cat, 1 + i % 9, i % 6), CATALOG_OK);
        std::this_thread::yield(); /* room for the other thread to get in, were it let */
    }
    EXPECT_EQ(done.load(), 0);
    // Has to come before join(): the other thread waits for this commit, and joining first would
    // wait for ever.
    EXPECT_EQ(catalog_commit(cat), CATALOG_OK);
    other.join();
    EXPECT_EQ(other_rc, CATALOG_OK);
    catalog_close(&cat);
    EXPECT_EQ(sql(db, "SELECT rating FROM files WHERE id=9;"), "3");
}

/* Recording a folder runs the same few statements for every file, kept
 * prepared across calls: many records, copy syncs, removals and lookups
 * interleaved in one batch and again outside it leave exactly the rows
 * each call asks for; no statement is left holding a read (another
 * connection can checkpoint the whole log while the catalog is open), and
 * closing leaves nothing open behind (the log file goes with the last
 * connection, and the leak checker finds nothing). */
TEST(CatalogWrite, RecordingManyFilesInterleavedGivesEachCallsRows)
{
    const std::string dir = test_make_dir("kept");
    const std::string db = dir + "/catalog.db";
    CATALOG *cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);
    int64_t folder = 0, other_folder = 0;
    ASSERT_EQ(catalog_folder_id(cat, "/photos", &folder), CATALOG_OK);
    ASSERT_EQ(catalog_folder_id(cat, "/other", &other_folder), CATALOG_OK);
    const int files = 240;
    // One element more than there are files, so that ids[i] goes with number i and element 0 stays
    // unused.
    std::vector<int64_t> ids(files + 1, 0);
    // Records file number i in the given folder and returns its row id. Used for first records,
    // for repeats and for the second folder, so the names always have the same form.
    auto put = [&](int64_t in, int i, int64_t size) {
        CATALOG_ENTRY e = {};
        e.folder_id = in;
        snprintf(e.name, sizeof(e.name), "IMG_%03d.JPG", i);
        e.size = size;
        e.mtime = 1700000000 + i;
        EXPECT_EQ(catalog_put(cat, &e), CATALOG_OK) << i;
        return e.id;
    };
    const int both[] = {1, 2}, second[] = {2};
    ASSERT_EQ(catalog_begin(cat), CATALOG_OK);
    EXPECT_EQ(catalog_folder_has_copies(cat, folder), 0);
    for (int i = 1; i <= files; i++) {
        ids[i] = put(folder, i, i);
        ASSERT_NE(ids[i], 0);
        if (i % 3 == 0) {
            // Runs before the rating is set, so the copies start with rating 0. For file 15 the
            // copies keep 0 while the file itself gets 3.
            EXPECT_EQ(catalog_sync_copies(cat, ids[i], both, 2), CATALOG_OK);
        }
        if (i % 5 == 0) {
            EXPECT_EQ(catalog_set_rating(cat, ids[i], i % 6), CATALOG_OK);
        }
        if (i % 4 == 0) {
            EXPECT_NE(put(other_folder, i, 7), 0); /* same name, another folder */
        }
        if (i % 11 == 0) {
            // Takes any copies along: file 33 loses its row and the two copies just made. The row
            // recorded next has a size of 1033, no rating and no copies.
            EXPECT_EQ(catalog_remove_file(cat, ids[i]), CATALOG_OK);
            ids[i] = put(folder, i, 1000 + i); /* a new row under the old name */
        }
        int64_t found = 0;
        char path[64];
        snprintf(path, sizeof path, "/photos/IMG_%03d.JPG", i);
        // Looked up in each round, so that a statement still holding the values of an earlier call
        // would show up as the wrong row.
        EXPECT_EQ(catalog_file_id(cat, path, &found), CATALOG_OK);
        EXPECT_EQ(found, ids[i]) << path;
    }
    /* The folder recorded again: the same rows come back, copies follow. */
    for (int i = 1; i <= files; i++) {
        // The sizes are the same as before, including 1000 + i for the files that were removed
        // once, so the ids and the expected rows do not shift.
        EXPECT_EQ(put(folder, i, i % 11 == 0 ? 1000 + i : i), ids[i]) << i;
        // i % 2 serves both as the choice of list and as its count. Odd multiples of 3 keep
        // version 2 alone and even ones lose their copies. File 33 had none left, so its version 2
        // is made anew, with the size 1033.
        if (i % 3 == 0) EXPECT_EQ(catalog_sync_copies(cat, ids[i], i % 2 ? second : nullptr, i % 2), CATALOG_OK);
        else EXPECT_EQ(catalog_sync_copies(cat, ids[i], nullptr, 0), CATALOG_OK);
    }
    ASSERT_EQ(catalog_commit(cat), CATALOG_OK);
    // The result is a yes or no and not an error code: 1 means that the folder has copies.
    EXPECT_EQ(catalog_folder_has_copies(cat, folder), 1);
    EXPECT_EQ(catalog_folder_has_copies(cat, other_folder), 0);
    /* Outside a batch: a record whose lookup found its row, then a copy
     * sync that stepped over a row; neither holds its read afterwards. */
    EXPECT_EQ(put(folder, 1, 99), ids[1]);
    // File 6 is an even multiple of 3 and lost its copies in the second pass, so this gives it a
    // version 2 again. The expected rows treat it as an exception.
    EXPECT_EQ(catalog_sync_copies(cat, ids[6], second, 1), CATALOG_OK);
    // The first of the three numbers printed is the busy flag. 0 means that no reader on the open
    // catalog held the checkpoint back.
    EXPECT_EQ(sql(db, "PRAGMA wal_checkpoint(TRUNCATE);").substr(0, 2), "0|");
    catalog_close(&cat);
    EXPECT_EQ(cat, nullptr);
    // SQLite deletes the log file when the last connection closes cleanly. A statement left open
    // would keep the connection, and so the file, alive.
    EXPECT_FALSE(std::filesystem::exists(db + "-wal"));

    std::string want;
    for (int i = 1; i <= files; i++) {
        char row[96];
        // File 1 was recorded once more with size 99, which therefore comes before the other
        // rules.
        const int64_t size = i == 1 ? 99 : i % 11 == 0 ? 1000 + i : i;
        // File 25 has rating 1. File 55 would also have 1, but it was removed and recorded again
        // after it was rated, so it has 0.
        const int rating = i % 5 == 0 && i % 11 != 0 ? i % 6 : 0; /* a removed row took its rating along */
        // The newline goes before each row except the first, because the shell's answer has none
        // at its end.
        snprintf(row, sizeof row, "%sIMG_%03d.JPG|0|%lld|%d", want.empty() ? "" : "\n", i, (long long)size, rating);
        want += row;
        // File 15 gives two rows here, version 0 with rating 3 and version 2 with rating 0, both
        // of size 15.
        if (i % 3 == 0 && (i % 2 || i == 6)) { /* a copy takes its row's values as they were when made */
            snprintf(row, sizeof row, "\nIMG_%03d.JPG|2|%d|0", i, i % 11 == 0 ? 1000 + i : i);
            want += row;
        }
    }
    EXPECT_EQ(sql(db, "SELECT f.name, f.version, f.size, f.rating FROM files f JOIN folders d ON d.id=f.folder_id "
                      "WHERE d.path='/photos' ORDER BY f.name, f.version;"),
              want);
    // A quarter of 240 files is 60, each of size 7, so the answer is 60|420. The removals in the
    // first folder have not touched files of the same name here.
    EXPECT_EQ(sql(db, "SELECT count(*), sum(size) FROM files WHERE folder_id=" + std::to_string(other_folder) + ";"),
              std::to_string(files / 4) + "|" + std::to_string(7 * (files / 4)));
}

// ---- a stack whose top goes ----

namespace {

/* The real folder dir recorded with away.jpg, other.jpg, m1.jpg, m2.jpg
 * and top.jpg as rows 1 to 5 (the top the last one, whose id SQLite hands
 * to the next row once it is gone). With copy_top, a copy of top.jpg
 * (row 6) heads the stack instead. m1, m2 and away are stacked under the
 * top, then away goes to the trash: its kept row names the stack. */
struct TopFixture {
    // The database lies in a folder of its own and not among the photographs.
    std::string dir, db;
    std::string away; /* where away.jpg comes back from the trash */
    // The fixture does not close it; each test does so before its last queries.
    CATALOG *cat = nullptr;
    // Row 5, or row 6 when a copy heads the stack. It keeps the old id after the row is gone,
    // which is how the tests ask about the freed id.
    int64_t top = 0;
};

// Returns nothing because the ASSERT macros need a void function, so the result goes out through
// f. They end just this function, which is why the callers check the handle again.
void stack_top_fixture(TopFixture *f, const std::string &name, bool copy_top)
{
    f->dir = test_make_dir(name);
    f->db = test_make_dir(name + "-db") + "/catalog.db";
    f->away = f->dir + "/away.jpg";
    f->cat = folder_with(f->db, f->dir, {"away.jpg", "other.jpg", "m1.jpg", "m2.jpg", "top.jpg"});
    ASSERT_NE(f->cat, nullptr);
    f->top = copy_top ? copy_of(f->cat, 5, 1) : 5;
    ASSERT_EQ(f->top, copy_top ? 6 : 5);
    // These are away, m1 and m2. Row 2, other.jpg, stays out, so that the cases can use it as a
    // stranger to the stack.
    const int64_t members[] = {1, 3, 4};
    ASSERT_EQ(catalog_stack(f->cat, members, 3, f->top), CATALOG_OK);
    ASSERT_EQ(catalog_trash_file(f->cat, 1, "/trash/away.jpg"), CATALOG_OK);
    // Row 1 is no longer in files, and the rest reads "3:5 4:5 5:5", or "3:6 4:6 6:6" with a copy
    // at the top.
    ASSERT_EQ(sql(f->db, "SELECT group_concat(id || ':' || stack_id, ' ') FROM files WHERE stack_id!=0;"),
              "3:" + std::to_string(f->top) + " 4:" + std::to_string(f->top) + " " + std::to_string(f->top) + ":" +
                  std::to_string(f->top));
}

} // namespace

/* However a stack's top stops being one, the rows of its stack leave it
 * with it, or go where it goes, and so does the member kept for the trash
 * (away): no kept row names a stack whose top is gone. The former top's
 * row, when it stays, is then deleted, which frees its id; the next
 * photographs are recorded, the one under the freed id heads a stack of
 * its own, and away, back from the trash, never joins it. Every way a top
 * goes, each in one call. */
TEST(CatalogStack, NoKeptRowNamesAStackWhoseTopIsGone)
{
    // One way for a top to go: change does it on a fresh fixture and returns the code of the call
    // under test.
    struct Case {
        const char *what;
        bool copy_top;
        std::function<int(TopFixture &)> change;
        const char *after; /* name:its top's name ("-" none) of away, m1 and m2 at the end */
    };
    const char *alone = "away.jpg:- m1.jpg:- m2.jpg:-";
    const Case cases[] = {
        {"deleted for good, or removed outside and found gone", false,
         [](TopFixture &f) { return catalog_remove_file(f.cat, f.top); }, alone},
        {"sent to the trash alone, its members staying here", false,
         [](TopFixture &f) { return catalog_trash_file(f.cat, f.top, "/trash/top.jpg"); }, alone},
        {"gone from its folder when the folder is read again", false,
         [](TopFixture &f) {
             // away.jpg is missing from the list too, but it has no row in files by now, so
             // top.jpg is the one file found gone.
             const char *names[] = {"other.jpg", "m1.jpg", "m2.jpg"};
             return catalog_prune(f.cat, 1, names, 3);
         },
         alone},
        {"another photograph moved onto its name", false,
         [](TopFixture &f) { return catalog_move_file(f.cat, 2, (f.dir + "/top.jpg").c_str()); }, alone},
        {"a move noted and then done onto its name", false,
         [](TopFixture &f) {
             const std::string from = f.dir + "/other.jpg", to = f.dir + "/top.jpg";
             EXPECT_EQ(catalog_move_note(f.cat, from.c_str(), to.c_str()), CATALOG_OK);
             return catalog_move_done(f.cat, from.c_str(), to.c_str());
         },
         alone},
        {"a virtual copy at the top removed", true, [](TopFixture &f) { return catalog_remove_copy(f.cat, f.top); },
         alone},
        {"a virtual copy at the top no longer in the sidecar", true,
         [](TopFixture &f) { return catalog_sync_copies(f.cat, 5, nullptr, 0); }, alone},
        {"removed inside a batch of the browser's", false,
         [](TopFixture &f) {
             // The removal runs inside a transaction begun by the caller, so clearing up the stack
             // must not depend on opening one of its own.
             EXPECT_EQ(catalog_begin(f.cat), CATALOG_OK);
             const int rc = catalog_remove_file(f.cat, f.top);
             EXPECT_EQ(catalog_commit(f.cat), CATALOG_OK);
             return rc;
         },
         alone},
        {"its stack taken apart", false, [](TopFixture &f) { return catalog_unstack(f.cat, f.top); }, alone},
        {"taken out of its stack as one of the chosen", false,
         [](TopFixture &f) { return catalog_stack(f.cat, &f.top, 1, 0); }, alone},
        {"stacked under another top, its stack with it", false,
         [](TopFixture &f) { return catalog_stack(f.cat, &f.top, 1, 2); },
         "away.jpg:other.jpg m1.jpg:other.jpg m2.jpg:other.jpg"},
        {"a copy at the top stacked under another top", true,
         [](TopFixture &f) { return catalog_stack(f.cat, &f.top, 1, 2); },
         "away.jpg:other.jpg m1.jpg:other.jpg m2.jpg:other.jpg"},
        {"its folder's rows joining the folder's own, where top.jpg heads the stack now", false,
         [](TopFixture &f) {
             // A second folder, recorded with a top.jpg of its own in row 6, so that joining the
             // two makes the names collide.
             const std::string own = f.dir + "-own";
             int64_t folder = 0;
             EXPECT_EQ(catalog_folder_id(f.cat, own.c_str(), &folder), CATALOG_OK);
             CATALOG_ENTRY e = {};
             e.folder_id = folder;
             snprintf(e.name, sizeof e.name, "top.jpg");
             EXPECT_EQ(catalog_put(f.cat, &e), CATALOG_OK);
             // The kept row of away moves with its folder, so the file has to be restored under
             // the new path.
             f.away = own + "/away.jpg";
             return catalog_folder_fold(f.cat, f.dir.c_str(), own.c_str());
         },
         "away.jpg:top.jpg m1.jpg:top.jpg m2.jpg:top.jpg"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TopFixture f;
        // The distance from the start of the array is the case's number, which works because c is
        // a reference into it. It keeps the folders of the cases apart.
        stack_top_fixture(&f, "stack-top-" + std::to_string(&c - cases), c.copy_top);
        ASSERT_NE(f.cat, nullptr);
        EXPECT_EQ(c.change(f), CATALOG_OK);
        CATALOG_ENTRY former;
        // Some changes end the stack or move it but leave the former top's row. It is deleted here
        // so that its id becomes free in every case. The version decides how, as
        // catalog_remove_copy refuses a version 0.
        if (catalog_get(f.cat, f.top, &former) == CATALOG_OK) {
            EXPECT_EQ(former.version ? catalog_remove_copy(f.cat, f.top) : catalog_remove_file(f.cat, f.top),
                      CATALOG_OK);
        }
        EXPECT_EQ(sql(f.db, "SELECT count(*) FROM files WHERE id=" + std::to_string(f.top) + ";"), "0");

        /* new.jpg and fresh.jpg recorded elsewhere, fresh stacked under new */
        int64_t elsewhere = 0;
        ASSERT_EQ(catalog_folder_id(f.cat, "/elsewhere", &elsewhere), CATALOG_OK);
        int64_t ids[2] = {0, 0};
        for (int i = 0; i < 2; i++) {
            CATALOG_ENTRY e = {};
            e.folder_id = elsewhere;
            snprintf(e.name, sizeof e.name, "%s", i ? "fresh.jpg" : "new.jpg");
            ASSERT_EQ(catalog_put(f.cat, &e), CATALOG_OK);
            ids[i] = e.id;
        }
        // SQLite hands out the highest id plus one, so the freed id comes back if it was the
        // highest. When the folders are joined, the other top.jpg still holds row 6, and 5 is not
        // given out again.
        if (!strstr(c.what, "folder's own")) {
            EXPECT_EQ(ids[0], f.top) << "the freed id is the new photograph's";
        }
        // With this the reused id heads a real stack. A kept row that still named the old top
        // would now seem to belong here, and away would join the wrong photographs.
        ASSERT_EQ(catalog_stack(f.cat, &ids[1], 1, ids[0]), CATALOG_OK);

        /* away back from the trash */
        ASSERT_EQ(catalog_trash_restore(f.cat, f.away.c_str()), CATALOG_OK);
        catalog_close(&f.cat);
        // Shows each row with the name of its top. A stack_id of 0 finds no row and appears as
        // "-". The inner query sorts by name, so the parts can be compared as one text.
        EXPECT_EQ(sql(f.db, "SELECT group_concat(f.name || ':' || coalesce((SELECT t.name FROM files t WHERE "
                            "t.id=f.stack_id), '-'), ' ') FROM (SELECT * FROM files WHERE name IN ('away.jpg', "
                            "'m1.jpg', 'm2.jpg') AND version=0 ORDER BY name) f;"),
                  c.after);
        EXPECT_EQ(sql(f.db, "SELECT group_concat(name, ' ') FROM (SELECT name FROM files WHERE stack_id=" +
                                std::to_string(ids[0]) + " ORDER BY name);"),
                  "fresh.jpg new.jpg")
            << "the new photograph's stack is its own";
        // Counts kept rows whose stack_id names no row, or a row that is not its own top. After
        // any of the changes there must be none.
        EXPECT_EQ(sql(f.db, "SELECT count(*) FROM trashed_files t WHERE t.stack_id>0 AND NOT EXISTS(SELECT 1 FROM "
                            "files s WHERE s.id=t.stack_id AND s.stack_id=s.id);"),
                  "0");
    }
}

/* A member whose top stays leaves the stack alone when it goes, and the
 * stack keeps its other members. */
TEST(CatalogStack, AMemberThatGoesLeavesTheRestOfItsStack)
{
    TopFixture f;
    stack_top_fixture(&f, "stack-member", false);
    ASSERT_NE(f.cat, nullptr);
    // Row 3 is m1. Its top, row 5, stays, so m2 and the top remain a stack.
    EXPECT_EQ(catalog_remove_file(f.cat, 3), CATALOG_OK);
    catalog_close(&f.cat);
    EXPECT_EQ(sql(f.db, "SELECT group_concat(id || ':' || stack_id, ' ') FROM files WHERE stack_id!=0;"), "4:5 5:5");
    // The kept row of away goes on naming stack 5, which still exists, so the rule on lost tops
    // gives no reason to clear it.
    EXPECT_EQ(sql(f.db, "SELECT id, stack_id FROM trashed_files;"), "1|5");
}
