/* Catalog queries: natural order, sorting and grouping with rows that
 * lack a value, filters (ranges, bound LIKE texts with their wildcards,
 * collections, limits), counts, keyword suggestions, collections, and the
 * smart-collection rule text in both directions. */
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog_test_util.h"
#include "test_support.h"

namespace {

// One row for add(). A null make skips the metadata write, so model, iso, captured and captured_ms
// are then ignored; with a make given, model must not be null either, as both are printed with %s.
struct ROW {
    const char *folder;
    const char *name;
    int rating;
    int label;
    int flag;
    const char *make;  /* NULL: not indexed */
    const char *model;
    double iso;
    int64_t captured;  /* 0: undated */
    int captured_ms;
};

// Each test works on a catalog of its own, in a directory named after the test. Several tests
// write ids as plain numbers, counting on the first row, folder and collection of that catalog
// getting id 1 and the next ones 2, 3 and so on.
class CatalogQuery : public ::testing::Test {
protected:
    CATALOG *cat = nullptr;
    std::string db;

    void SetUp() override
    {
        db = test_make_dir(std::string("query-") +
                           ::testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "/catalog.db";
        cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
    }
    // Some tests close cat themselves to look at the database with sql(), so this may be the
    // second close of the same variable.
    void TearDown() override { catalog_close(&cat); }

    // Stores a row in the steps the catalog offers: the folder, the file, its marks and, if
    // wanted, its metadata. catalog_put has to come first, because the later calls find the row by
    // the id it leaves in e.
    int64_t add(const ROW &r)
    {
        int64_t folder = 0;
        EXPECT_EQ(catalog_folder_id(cat, r.folder, &folder), CATALOG_OK);
        CATALOG_ENTRY e = {};
        e.folder_id = folder;
        snprintf(e.name, sizeof(e.name), "%s", r.name);
        EXPECT_EQ(catalog_put(cat, &e), CATALOG_OK);
        EXPECT_EQ(catalog_set_rating(cat, e.id, r.rating), CATALOG_OK);
        EXPECT_EQ(catalog_set_label(cat, e.id, r.label), CATALOG_OK);
        EXPECT_EQ(catalog_set_flag(cat, e.id, r.flag), CATALOG_OK);
        // An empty make is not a null one: "" still goes through catalog_put_metadata and gives an
        // indexed row with empty values, while null leaves the row never indexed.
        if (r.make) {
            snprintf(e.make, sizeof(e.make), "%s", r.make);
            snprintf(e.model, sizeof(e.model), "%s", r.model);
            e.iso = r.iso;
            e.captured = r.captured;
            e.captured_ms = r.captured_ms;
            EXPECT_EQ(catalog_put_metadata(cat, &e), CATALOG_OK);
        }
        return e.id;
    }

    /* A slot at the end of a std::vector<CATALOG_ENTRY>, left dirty: the
     * query must zero it. */
    static CATALOG_ENTRY *grow(void *user)
    {
        auto *array = (std::vector<CATALOG_ENTRY> *)user;
        array->emplace_back();
        // The pattern makes a field the query forgets show up as 0x5a bytes. The pointer returned
        // below holds only until the next call, since emplace_back may move the array.
        memset(&array->back(), 0x5a, sizeof(CATALOG_ENTRY));
        return &array->back();
    }

    /* The query's rows as "name" or "name~version" joined by spaces. */
    std::string names(const CATALOG_FILTER *filter, int expect_rc = CATALOG_OK)
    {
        // Size 0 lets the list take as many rows as these tests have; a list made with 2 stops at
        // two rows, which FullListEndsTheQueryWithMemoryError uses.
        LIST *list = new_generic_list(0);
        EXPECT_EQ(catalog_query(cat, filter, list), expect_rc);
        std::string out;
        list_foreach(list, node)
        {
            const CATALOG_ENTRY *e = (const CATALOG_ENTRY *)node->ptr;
            if (!out.empty()) out += " ";
            out += e->name;
            // Version 0 is the file itself and is shown by its bare name; a copy gets its number,
            // as in "IMG_9.CR2~2".
            if (e->version) out += "~" + std::to_string(e->version);
        }
        list_destroy(&list);
        /* the same rows, in the same order, read into a caller's array */
        std::vector<CATALOG_ENTRY> array;
        // A start value no test reaches, so a query that finds nothing must still write 0 here to
        // match the empty array.
        size_t rows = 99;
        EXPECT_EQ(catalog_query_into(cat, filter, grow, &array, &rows), expect_rc);
        EXPECT_EQ(rows, array.size());
        std::string in_array;
        for (const CATALOG_ENTRY &e : array) {
            if (!in_array.empty()) in_array += " ";
            in_array += e.name;
            if (e.version) in_array += "~" + std::to_string(e.version);
        }
        EXPECT_EQ(in_array, out) << "both queries agree";
        int64_t count = -1;
        EXPECT_EQ(catalog_count(cat, filter, &count), CATALOG_OK);
        // With a limit the query may return fewer rows than match, so the count is compared only
        // when no limit is set.
        if (!filter || filter->limit <= 0) {
            // Rows are counted by the spaces between them: "img_1.CR2 IMG_9.CR2" has one space, so
            // two rows. File names in these tests must therefore hold no space. Empty text needs
            // its own case, or it would count as one row.
            size_t words = out.empty() ? 0 : (size_t)std::count(out.begin(), out.end(), ' ') + 1;
            EXPECT_EQ((size_t)count, words) << "count and query agree";
        }
        return out;
    }
};

} // namespace

TEST_F(CatalogQuery, NamesInNaturalOrderWithVersionsAfterTheirFile)
{
    // Added out of order, so neither ids nor insertion can give the expected result; IMG_9.CR2 is
    // the second and gets id 2, used below.
    for (const char *n : {"IMG_10.CR2", "IMG_9.CR2", "img_1.CR2", "IMG_100.CR2"})
        add({"/a", n, 0, 0, 0, nullptr, nullptr, 0, 0, 0});
    int64_t copy = 0;
    // Version 2 is made before version 1, so the copies' ids run against their versions and only
    // sorting by version gives ~1 before ~2. The second call leaves the id of version 1 in copy.
    ASSERT_EQ(catalog_put_copy(cat, 2, 2, &copy), CATALOG_OK);
    ASSERT_EQ(catalog_put_copy(cat, 2, 1, &copy), CATALOG_OK);
    // Plain byte order would put IMG_10 before IMG_9, and img_1 after the upper-case names.
    EXPECT_EQ(names(nullptr), "img_1.CR2 IMG_9.CR2 IMG_9.CR2~1 IMG_9.CR2~2 IMG_10.CR2 IMG_100.CR2");
    CATALOG_FILTER f;
    catalog_filter_init(&f);
    f.descending = 1;
    // Descending turns the names round but not the versions: a file still comes before its copies,
    // and ~1 before ~2.
    EXPECT_EQ(names(&f), "IMG_100.CR2 IMG_10.CR2 IMG_9.CR2 IMG_9.CR2~1 IMG_9.CR2~2 img_1.CR2");

    /* The entry carries the row joined with its folder. */
    CATALOG_ENTRY e;
    ASSERT_EQ(catalog_get(cat, copy, &e), CATALOG_OK);
    EXPECT_STREQ(e.path, "/a/IMG_9.CR2");
    EXPECT_EQ(e.version, 1);
    EXPECT_EQ(e.folder_id, 1);
    EXPECT_EQ(catalog_get(cat, 999, &e), CATALOG_ERR_QUERY);
    EXPECT_EQ(catalog_get(cat, 1, nullptr), CATALOG_ERR_ARGUMENT);
}

TEST_F(CatalogQuery, SortAndGroupPutRowsWithoutAValueLast)
{
    /* Rows without a value: never indexed (NULL) and indexed as empty. */
    add({"/a", "undated.jpg", 1, 0, 0, nullptr, nullptr, 0, 0, 0});
    add({"/a", "late.jpg", 5, 2, 1, "Nikon", "D750", 100, 1700000100, 0});
    // early.jpg and early_b.jpg share the second 1700000000 and differ in milliseconds, 500
    // against 20, so by time early_b.jpg comes first although by name it comes second.
    add({"/a", "early.jpg", 3, 0, -1, "Canon", "EOS R", 800, 1700000000, 500});
    add({"/a", "early_b.jpg", 3, 4, 0, "Canon", "EOS R", 400, 1700000000, 20});
    add({"/a", "nomodel.jpg", 0, 1, 0, "", "", 0, 1600000000, 0});

    // What the numbers do can be read from the orders. Sort 1 goes by capture time and sort 2 by
    // rating, best first. Group 1 goes by rating, 2 by label with label 0 last, 3 by flag from 1
    // down to -1, 4 by camera with Canon before Nikon, and 6 by ISO from low to high. Group 99 is
    // unknown and falls back to the name.
    const struct {
        // Descending does not turn everything round. With sort 1 the times are reversed but the
        // undated row stays last; with sort 2 and group 4 the ratings and cameras keep their
        // order, and only rows that tie, early.jpg and early_b.jpg, change places.
        int sort, group, descending;
        const char *order;
    } cases[] = {
        {1, 0, 0, "nomodel.jpg early_b.jpg early.jpg late.jpg undated.jpg"},
        {1, 0, 1, "late.jpg early.jpg early_b.jpg nomodel.jpg undated.jpg"},
        {2, 0, 0, "late.jpg early.jpg early_b.jpg undated.jpg nomodel.jpg"},
        {2, 0, 1, "late.jpg early_b.jpg early.jpg undated.jpg nomodel.jpg"},
        {0, 1, 0, "late.jpg early.jpg early_b.jpg undated.jpg nomodel.jpg"},
        {0, 2, 0, "nomodel.jpg late.jpg early_b.jpg early.jpg undated.jpg"},
        {0, 3, 0, "late.jpg early_b.jpg nomodel.jpg undated.jpg early.jpg"},
        {0, 4, 0, "early.jpg early_b.jpg late.jpg undated.jpg nomodel.jpg"},
        {0, 4, 1, "early_b.jpg early.jpg late.jpg undated.jpg nomodel.jpg"},
        {0, 6, 0, "late.jpg early_b.jpg early.jpg undated.jpg nomodel.jpg"},
        {0, 99, 0, "early.jpg early_b.jpg late.jpg nomodel.jpg undated.jpg"},
    };
    for (const auto &c : cases) {
        CATALOG_FILTER f;
        // Each case starts from a fresh filter, so no setting is carried over from the case
        // before.
        catalog_filter_init(&f);
        f.sort = c.sort;
        f.group = c.group;
        f.descending = c.descending;
        EXPECT_EQ(names(&f), c.order) << "sort " << c.sort << " group " << c.group << " desc " << c.descending;
    }
}

TEST_F(CatalogQuery, FiltersSelectTheirRows)
{
    add({"/a", "IMG_5012.CR2", 0, 1, 0, "Canon", "EOS 5D Mark IV", 100, 1500000000, 0});
    int64_t b = add({"/a", "IMG_7.CR2", 3, 2, 1, "Canon", "EOS R5", 3200, 1600000000, 0});
    int64_t c = add({"/b", "DSC_1.NEF", 5, 0, -1, "Nikon", "Z 50", 800, 1700000000, 0});
    // This row is never indexed, so it has no model, ISO or time and must drop out of each case
    // that filters on one of them, "captured up to" included.
    add({"/b", "DSC_2.NEF", 4, 3, 0, nullptr, nullptr, 0, 0, 0});
    // These texts serve the text cases. "5-0" stands only in the caption. "50%" stands nowhere as
    // written, so DSC_1.NEF and IMG_5012.CR2 are found only if the percent sign works as a
    // wildcard after the 50.
    PHOTO_META meta = {};
    strcpy(meta.caption, "f/2 at 5-0");
    strcpy(meta.city, "Km 50");
    ASSERT_EQ(catalog_set_metadata(cat, c, &meta), CATALOG_OK);
    int64_t col = 0;
    // The first collection gets id 1, which the "collection" case writes as a number.
    ASSERT_EQ(catalog_collection_create(cat, "Keep", 0, nullptr, &col), CATALOG_OK);
    ASSERT_EQ(catalog_collection_set(cat, col, b, 1), CATALOG_OK);
    ASSERT_EQ(catalog_collection_set(cat, col, c, 1), CATALOG_OK);

    const struct {
        const char *what;
        // A plain function pointer takes only lambdas without captures, so the cases can't use b,
        // c or col and name folder 2 and collection 1 by number. Adding rows or folders in another
        // order would change what these numbers select.
        void (*set)(CATALOG_FILTER *);
        const char *rows;
    } cases[] = {
        {"nothing", [](CATALOG_FILTER *) {}, "DSC_1.NEF DSC_2.NEF IMG_7.CR2 IMG_5012.CR2"},
        {"folder", [](CATALOG_FILTER *f) { f->folder_id = 2; }, "DSC_1.NEF DSC_2.NEF"},
        {"rated 0 only", [](CATALOG_FILTER *f) { f->min_rating = 0, f->max_rating = 0; }, "IMG_5012.CR2"},
        {"rating 3..4", [](CATALOG_FILTER *f) { f->min_rating = 3, f->max_rating = 4; }, "DSC_2.NEF IMG_7.CR2"},
        {"label 0", [](CATALOG_FILTER *f) { f->label = 0; }, "DSC_1.NEF"},
        {"rejected", [](CATALOG_FILTER *f) { f->flag = -1; }, "DSC_1.NEF"},
        {"unflagged", [](CATALOG_FILTER *f) { f->flag = 0; }, "DSC_2.NEF IMG_5012.CR2"},
        {"model", [](CATALOG_FILTER *f) { strcpy(f->model, "eos"); }, "IMG_7.CR2 IMG_5012.CR2"},
        {"model wildcard", [](CATALOG_FILTER *f) { strcpy(f->model, "D_M"); }, "IMG_5012.CR2"},
        {"iso 200..1600", [](CATALOG_FILTER *f) { f->iso_min = 200, f->iso_max = 1600; }, "DSC_1.NEF"},
        {"captured from", [](CATALOG_FILTER *f) { f->captured_min = 1550000000; }, "DSC_1.NEF IMG_7.CR2"},
        {"captured up to", [](CATALOG_FILTER *f) { f->captured_max = 1550000000; }, "IMG_5012.CR2"},
        {"collection", [](CATALOG_FILTER *f) { f->collection_id = 1; }, "DSC_1.NEF IMG_7.CR2"},
        {"text 50% is a wildcard", [](CATALOG_FILTER *f) { strcpy(f->text, "50%"); }, "DSC_1.NEF IMG_5012.CR2"},
        {"text in the caption", [](CATALOG_FILTER *f) { strcpy(f->text, "5-0"); }, "DSC_1.NEF"},
        {"text quote is bound", [](CATALOG_FILTER *f) { strcpy(f->text, "x' OR 1=1 --"); }, ""},
        {"limit", [](CATALOG_FILTER *f) { f->limit = 2; }, "DSC_1.NEF DSC_2.NEF"},
        {"limit with a condition", [](CATALOG_FILTER *f) { f->min_rating = 1, f->limit = 1, f->sort = 2; }, "DSC_1.NEF"},
    };
    for (const auto &k : cases) {
        CATALOG_FILTER f;
        // A zeroed filter would not do: 0 is a real condition for label, flag and max_rating, as
        // the cases "label 0", "unflagged" and "rated 0 only" show. The init call sets the values
        // that mean no condition.
        catalog_filter_init(&f);
        k.set(&f);
        EXPECT_EQ(names(&f), k.rows) << k.what;
    }
    LIST *list = new_generic_list(0);
    EXPECT_EQ(catalog_query(nullptr, nullptr, list), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_query(cat, nullptr, nullptr), CATALOG_ERR_ARGUMENT);
    list_destroy(&list);
}

TEST_F(CatalogQuery, FullListEndsTheQueryWithMemoryError)
{
    for (const char *n : {"a.jpg", "b.jpg", "c.jpg"}) add({"/a", n, 0, 0, 0, nullptr, nullptr, 0, 0, 0});
    // Room for two of the three rows, so appending the third fails.
    LIST *list = new_generic_list(2);
    EXPECT_EQ(catalog_query(cat, nullptr, list), CATALOG_ERR_MEMORY);
    EXPECT_EQ(list->item_count, 2u) << "what was appended stays for the caller";
    list_destroy(&list);
}

TEST_F(CatalogQuery, ASlotRefusedEndsTheQueryIntoAnArrayWithMemoryError)
{
    int64_t b = 0;
    // The insertion order c, a, b differs from the sorted one, so finding a.jpg and b.jpg in the
    // two slots shows that the array is filled in query order.
    for (const char *n : {"c.jpg", "a.jpg", "b.jpg"}) {
        const int64_t id = add({"/a", n, 0, 0, 0, nullptr, nullptr, 0, 0, 0});
        if (n[0] == 'b') b = id;
    }
    // The slots and their counter travel through the user pointer, since the callback is a plain
    // function and can capture nothing.
    struct TWO {
        CATALOG_ENTRY rows[2];
        int given;
    } two = {};
    auto slot = [](void *user) -> CATALOG_ENTRY * {
        TWO *t = (TWO *)user;
        // The third call returns null, which is how a caller tells the query that it takes no more
        // rows.
        return t->given < 2 ? &t->rows[t->given++] : nullptr;
    };
    size_t rows = 0;
    EXPECT_EQ(catalog_query_into(cat, nullptr, slot, &two, &rows), CATALOG_ERR_MEMORY);
    EXPECT_EQ(rows, 2u) << "the rows read stay for the caller";
    EXPECT_STREQ(two.rows[0].path, "/a/a.jpg");
    EXPECT_EQ(two.rows[1].id, b);
    EXPECT_STREQ(two.rows[1].path, "/a/b.jpg");
    EXPECT_EQ(catalog_query_into(cat, nullptr, nullptr, &two, &rows), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(catalog_query_into(nullptr, nullptr, slot, &two, &rows), CATALOG_ERR_ARGUMENT);
    // rows still held 2 from the first query, so the 0 shows that a refused call does not leave an
    // old count behind.
    EXPECT_EQ(rows, 0u);
}

TEST_F(CatalogQuery, KeywordSuggestions)
{
    int64_t a = add({"/a", "a.jpg", 0, 0, 0, nullptr, nullptr, 0, 0, 0});
    int64_t b = add({"/a", "b.jpg", 0, 0, 0, nullptr, nullptr, 0, 0, 0});
    add({"/a", "c.jpg", 0, 0, 0, nullptr, nullptr, 0, 0, 0});
    /* Stored texts as they stand, not through the metadata record. */
    catalog_close(&cat);
    // The two spellings of sky differ in case and in a space before the comma, and must come back
    // as one keyword. The third file's empty text must add no empty keyword.
    sql(db, "UPDATE files SET keywords=CASE id WHEN " + std::to_string(a) +
                " THEN 'Sky, travel|Italy' WHEN " + std::to_string(b) +
                " THEN 'sky , Travel|France' ELSE '' END;");
    cat = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(cat, nullptr);

    char items[8][CATALOG_KEYWORD];
    size_t count = 99;
    // Captures by reference, so each call joins what the latest catalog_keywords call left in
    // items and count.
    auto joined = [&] {
        std::string out;
        for (size_t i = 0; i < count; i++) out += (i ? "," : "") + std::string(items[i]);
        return out;
    };
    EXPECT_EQ(catalog_keywords(cat, "it", items, 8, &count), CATALOG_OK);
    // "it" is found in "travel|Italy" although the keyword begins with "travel", so a match is not
    // bound to the start of the whole text.
    EXPECT_EQ(joined(), "travel|Italy");
    EXPECT_EQ(catalog_keywords(cat, nullptr, items, 8, &count), CATALOG_OK);
    // Sky appears once, in the first file's spelling. The two travel keywords differ below the bar
    // and both stay, sorted without regard to case.
    EXPECT_EQ(joined(), "Sky,Travel|France,travel|Italy");
    EXPECT_EQ(catalog_keywords(cat, "", items, 2, &count), CATALOG_OK);
    // The array fills in the order the files are read and is sorted afterwards: the first file's
    // two keywords take both places, so Travel|France is dropped although it sorts before
    // travel|Italy.
    EXPECT_EQ(joined(), "Sky,travel|Italy") << "a full array drops later keywords";
    EXPECT_EQ(catalog_keywords(cat, "TRAV", items, 8, &count), CATALOG_OK);
    EXPECT_EQ(joined(), "Travel|France,travel|Italy");
    EXPECT_EQ(catalog_keywords(cat, "x", items, 0, &count), CATALOG_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(CatalogQuery, Collections)
{
    int64_t a = add({"/a", "a.jpg", 0, 0, 0, nullptr, nullptr, 0, 0, 0});
    int64_t copy = 0;
    ASSERT_EQ(catalog_put_copy(cat, a, 1, &copy), CATALOG_OK);
    int64_t ids[3] = {0, 0, 0};
    EXPECT_EQ(catalog_collection_create(cat, "Trip 10", 0, nullptr, &ids[0]), CATALOG_OK);
    EXPECT_EQ(catalog_collection_create(cat, "Trip 9", 1, "min_rating=4;", &ids[1]), CATALOG_OK);
    EXPECT_EQ(catalog_collection_create(cat, "best", 0, nullptr, &ids[2]), CATALOG_OK);
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], 3);
    // Starts at -1, so the 0 expected after the refused name must have been written by the call.
    int64_t clash = -1;
    EXPECT_EQ(catalog_collection_create(cat, "Trip 9", 0, nullptr, &clash), CATALOG_ERR_ARGUMENT);
    EXPECT_EQ(clash, 0);
    EXPECT_EQ(catalog_collection_create(cat, "", 0, nullptr, nullptr), CATALOG_ERR_ARGUMENT);

    CATALOG_COLLECTION list[4];
    ASSERT_EQ(catalog_collection_list(cat, list, 4), 3);
    // Natural order without regard to case: byte order would give "Trip 10", "Trip 9", "best".
    EXPECT_STREQ(list[0].name, "best");
    EXPECT_STREQ(list[1].name, "Trip 9");
    EXPECT_EQ(list[1].smart, 1);
    EXPECT_STREQ(list[1].rule, "min_rating=4;");
    EXPECT_STREQ(list[2].name, "Trip 10");
    EXPECT_STREQ(list[2].rule, "");
    // The result is the number of entries written, at most the room given, and not the number of
    // collections that exist.
    EXPECT_EQ(catalog_collection_list(cat, list, 1), 1);
    EXPECT_EQ(catalog_collection_list(cat, list, 0), 0);

    /* Membership belongs to one row: the copy without its file. */
    EXPECT_EQ(catalog_collection_set(cat, 1, copy, 1), CATALOG_OK);
    // Adding a member a second time is no error and adds no second row to the query below.
    EXPECT_EQ(catalog_collection_set(cat, 1, copy, 1), CATALOG_OK);
    EXPECT_EQ(catalog_collection_set(cat, 3, a, 1), CATALOG_OK);
    EXPECT_EQ(catalog_collection_set(cat, 3, 999, 1), CATALOG_ERR_QUERY) << "no such row";
    CATALOG_FILTER f;
    catalog_filter_init(&f);
    f.collection_id = 1;
    EXPECT_EQ(names(&f), "a.jpg~1");
    EXPECT_EQ(catalog_collection_set(cat, 1, copy, 0), CATALOG_OK);
    EXPECT_EQ(names(&f), "");
    EXPECT_EQ(catalog_collection_delete(cat, 3), CATALOG_OK);
    // Deleting a collection that is already gone succeeds too.
    EXPECT_EQ(catalog_collection_delete(cat, 3), CATALOG_OK);
    catalog_close(&cat);
    // Row a was still a member of collection 3 when that was deleted, so an empty table shows that
    // memberships go with their collection.
    EXPECT_EQ(sql(db, "SELECT count(*) FROM collection_files;"), "0");
    EXPECT_EQ(sql(db, "SELECT group_concat(name, '|') FROM collections;"), "Trip 10|Trip 9");
}

// ---- rule text ----

TEST(CatalogRule, TextsLoseSemicolonsAndEqualSigns)
{
    CATALOG_FILTER f;
    catalog_filter_init(&f);
    // A semicolon ends a pair and an equal sign parts key from value, so in a text each is written
    // as a space.
    strcpy(f.model, "a;b=c");
    char text[256];
    catalog_filter_to_rule(&f, text, sizeof(text));
    EXPECT_STREQ(text, "model=a b c;");
    // text still holds the model rule here, so the call must write an empty text and not just
    // return.
    catalog_filter_to_rule(nullptr, text, sizeof(text));
    EXPECT_STREQ(text, "");
    catalog_filter_init(&f);
    f.folder_id = 3, f.collection_id = 4, f.sort = 1, f.group = 2, f.descending = 1, f.limit = 9;
    catalog_filter_to_rule(&f, text, sizeof(text));
    EXPECT_STREQ(text, "") << "view settings are not part of a rule";
}

TEST(CatalogRule, ParsingSetsOnlyTheKnownKeys)
{
    CATALOG_FILTER f, initial;
    catalog_filter_init(&initial);
    // The filter starts dirty, so the parser has to set the fields the rule doesn't name as well.
    // memcmp also sees the bytes after the end of each text, which must match those of an
    // initialised filter.
    memset(&f, 0x5a, sizeof(f));
    catalog_filter_from_rule("label=2;junk;lens=70-200;", &f);
    CATALOG_FILTER expected = initial;
    expected.label = 2;
    strcpy(expected.lens, "70-200");
    EXPECT_EQ(memcmp(&f, &expected, sizeof(f)), 0);

    // Only the text pair counts. "Label" differs in case from the known key, "=x" has no key and
    // "iso_min" has no equal sign. The spaces inside the value are kept as they are.
    catalog_filter_from_rule("Label=3;unknown=1;text= two  spaces ;=x;iso_min", &f);
    expected = initial;
    strcpy(expected.text, " two  spaces ");
    EXPECT_EQ(memcmp(&f, &expected, sizeof(f)), 0);

    /* A later pair of a key replaces the earlier one whole. */
    catalog_filter_from_rule("lens=70-200;label=1;lens=;label=-1;", &f);
    // "lens=" must clear the whole earlier text, not just its first byte, and label -1 is the
    // value that means no label condition.
    EXPECT_EQ(memcmp(&f, &initial, sizeof(f)), 0);

    catalog_filter_from_rule(nullptr, &f);
    EXPECT_EQ(memcmp(&f, &initial, sizeof(f)), 0);
}

TEST(CatalogRule, FilterRuleFilterIsLossless)
{
    CATALOG_FILTER f;
    catalog_filter_init(&f);
    f.min_rating = 2;
    // Lower than min_rating on purpose: the rule text carries the values as they are, and neither
    // direction puts a range in order.
    f.max_rating = 0;
    f.label = 0;
    f.flag = -1;
    strcpy(f.model, "EOS R5 50% off");
    strcpy(f.lens, std::string(127, 'L').c_str());
    strcpy(f.text, " spaced out ");
    // Thirds have no exact short decimal form, so they come back equal only if the text holds
    // enough digits; 17 significant ones are enough for a double.
    f.iso_min = 100.0 / 3.0;
    f.iso_max = 25600;
    f.aperture_min = 1.4142135623730951;
    f.aperture_max = 22;
    f.shutter_min = 1.0 / 3.0;
    f.shutter_max = 1.0 / 8000.0;
    // A day before 1970, so the sign has to survive; the upper bound below is more than a signed
    // 32-bit number holds.
    f.captured_min = -86400;
    f.captured_max = 4102444800LL;
    char text[1024];
    catalog_filter_to_rule(&f, text, sizeof(text));
    CATALOG_FILTER back;
    catalog_filter_from_rule(text, &back);
    EXPECT_EQ(memcmp(&f, &back, sizeof(f)), 0) << text;
    EXPECT_NE(std::string(text).find("shutter_min=0.33333333333333331;"), std::string::npos) << text;
}

TEST(CatalogRule, PairThatDoesNotFitIsLeftOutWhole)
{
    CATALOG_FILTER f;
    catalog_filter_init(&f);
    f.min_rating = 3;
    strcpy(f.model, "a long model name");
    f.flag = 1;
    // Must exist before the conversion, since the message is logged during that call.
    LogCapture log;
    // "min_rating=3;" takes 13 characters and "flag=1;" 7, so both fit in 24 with the ending zero.
    // "model=a long model name;" alone takes 24 and does not. That flag is still written shows
    // that a pair left out does not stop the ones after it.
    char text[24];
    catalog_filter_to_rule(&f, text, sizeof(text));
    EXPECT_STREQ(text, "min_rating=3;flag=1;");
    EXPECT_TRUE(log.has_message("catalog: the rule text has no room for model, the condition is left out"))
        << log.text();
    CATALOG_FILTER back;
    catalog_filter_from_rule(text, &back);
    EXPECT_EQ(back.min_rating, 3);
    EXPECT_EQ(back.flag, 1);
    EXPECT_STREQ(back.model, "");

    /* The last pair never ends the text half written. */
    catalog_filter_init(&f);
    f.captured_max = 4102444800LL;
    // The pair "captured_max=4102444800;" needs 24 characters. Cut to the 15 that fit it would
    // read "captured_max=41", a valid pair with a quite different date, which is why nothing is
    // written.
    char tiny[16];
    catalog_filter_to_rule(&f, tiny, sizeof(tiny));
    EXPECT_STREQ(tiny, "");
}
