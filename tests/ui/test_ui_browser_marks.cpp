/* Marks of the photographs the grid acts on: the values that reach the
 * catalog and the grid, the culling keys' toggling against the cursor
 * entry, and one catalog transaction per command, counted from the commit
 * frames of the catalog's write-ahead log. */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_options.h"
#include "app/app_state.h"
#include "catalog/catalog.h"
#include "small_disk.h"
#include "test_support.h"
#include "ui/ui_browser.h"

namespace {

// Reads four bytes as a big-endian number, the order the SQLite log format uses for its header
// fields: 00 00 10 00 gives 4096. Each byte is widened to uint32_t before a large shift, because a
// promoted int would overflow when the top byte is 0x80 or more, which a salt can well have.
uint32_t be32(const unsigned char *p)
{
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}

/* The commit frames of the current write-ahead log: one per transaction
 * written since the log last restarted. */
int wal_commits(const std::string &db)
{
    const std::string wal = test_read_file(db + "-wal");
    // The log header takes 32 bytes. A shorter log, an empty one included, holds no frame and
    // counts as zero commits.
    if (wal.size() < 32) return 0;
    const unsigned char *p = (const unsigned char *)wal.data();
    // The page size sets the stride between frames, and the two salts identify the current run of
    // the log.
    const uint32_t page = be32(p + 8), salt1 = be32(p + 16), salt2 = be32(p + 20);
    int commits = 0;
    // Each frame is a 24-byte header followed by one page. With 4096-byte pages the frames start
    // at 32, 4152 and 8272. A frame cut off by the end of the data is not read.
    for (size_t at = 32; at + 24 + page <= wal.size(); at += 24 + page) {
        const unsigned char *f = p + at;
        // A restarted log is overwritten from its beginning, so older frames may still follow the
        // new ones. Their salts differ from the header's, and counting them would add commits of
        // an earlier run.
        if (be32(f + 8) != salt1 || be32(f + 12) != salt2) break;
        // The second field of a frame header is the database size in pages after a commit, and is
        // zero in the other frames. A transaction that wrote three pages therefore adds three
        // frames but counts once.
        commits += be32(f + 4) != 0;
    }
    return commits;
}

// Flag is 1 for picked, -1 for rejected and 0 for neither; a label or rating of 0 means none.
struct Marks {
    int rating, label, flag;
};

class MarksTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        APP_OPTIONS options;
        options_defaults(&options);
        app = app_state_new(&options);
        ASSERT_NE(app, nullptr);
        // Gives each test run in the same process its own directory, so no catalog or log is
        // carried over from the test before.
        static int serial;
        db = test_make_dir("marks" + std::to_string(serial++)) + "/catalog.db";
        app->catalog = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(app->catalog, nullptr);
    }
    void TearDown() override
    {
        // The browser functions keep their entries outside app, so the grid is emptied here or the
        // next test would start with this one's photographs.
        ui_browser_show_entries(nullptr, 0);
        app_state_free(&app);
    }
    /* Records n photographs with the given marks and shows them. */
    void show(const std::vector<Marks> &marks)
    {
        int64_t folder = 0;
        ASSERT_EQ(catalog_folder_id(app->catalog, "/photos", &folder), 0);
        std::vector<CATALOG_ENTRY> entries;
        // The whole setup is one transaction, committed before the entries are shown. Tests take
        // their first commit count after show(), so this commit stays out of the difference they
        // check.
        ASSERT_EQ(catalog_begin(app->catalog), 0);
        for (size_t i = 0; i < marks.size(); i++) {
            CATALOG_ENTRY e;
            memset(&e, 0, sizeof e);
            e.folder_id = folder;
            snprintf(e.name, sizeof e.name, "img%zu.cr2", i);
            snprintf(e.path, sizeof e.path, "/photos/img%zu.cr2", i);
            e.size = 100;
            e.mtime = 1000;
            ASSERT_EQ(catalog_put(app->catalog, &e), 0);
            // The setters need e.id, which catalog_put fills in. All three marks are written even
            // when zero, so a loop that shows the same names again starts from the values it
            // lists.
            ASSERT_EQ(catalog_set_rating(app->catalog, e.id, marks[i].rating), 0);
            ASSERT_EQ(catalog_set_label(app->catalog, e.id, marks[i].label), 0);
            ASSERT_EQ(catalog_set_flag(app->catalog, e.id, marks[i].flag), 0);
            // The grid gets this copy of the entry, not the catalog row, so the marks are repeated
            // in it; otherwise stored() would find the two disagreeing.
            e.rating = marks[i].rating;
            e.label = marks[i].label;
            e.flag = marks[i].flag;
            entries.push_back(e);
            ids.push_back(e.id);
        }
        ASSERT_EQ(catalog_commit(app->catalog), 0);
        ASSERT_EQ(ui_browser_show_entries(entries.data(), (int)entries.size()), 0);
    }
    /* Clicks the first listed entry, then Ctrl-clicks the others: the last
     * listed becomes the cursor. An empty list clicks cursor alone. */
    void choose(const std::vector<int> &chosen, int cursor)
    {
        if (chosen.empty()) {
            ui_browser_choose(app, cursor, 0, 0);
            return;
        }
        // The cursor follows the last click, so a list that ends elsewhere would test a different
        // cursor from the one the case names.
        ASSERT_EQ(chosen.back(), cursor);
        ui_browser_choose(app, chosen[0], 0, 0);
        for (size_t i = 1; i < chosen.size(); i++) ui_browser_choose(app, chosen[i], 1, 0);
        ASSERT_EQ(ui_browser_chosen_count(), (int)chosen.size());
    }
    /* The marks of entry i in the catalog and in the grid, which must agree. */
    Marks stored(int i)
    {
        CATALOG_ENTRY row, shown;
        EXPECT_EQ(catalog_get(app->catalog, ids[i], &row), 0);
        EXPECT_TRUE(ui_browser_entry_at(i, &shown));
        EXPECT_EQ(row.rating, shown.rating) << "entry " << i;
        EXPECT_EQ(row.label, shown.label) << "entry " << i;
        EXPECT_EQ(row.flag, shown.flag) << "entry " << i;
        return Marks{row.rating, row.label, row.flag};
    }
    APP_STATE *app = nullptr;
    std::string db;
    // Catalog ids in grid order, so that ids[i] and grid entry i are the same photograph. show()
    // only appends, so a test that calls it repeatedly clears this first.
    std::vector<int64_t> ids;
};

// A macro, so that a failure is reported at the line of the test using it. The argument got is
// evaluated once, which keeps stored() from repeating its own checks for each mark.
#define EXPECT_MARKS(got, r, l, f)                                                                           \
    do {                                                                                                     \
        Marks m_ = (got);                                                                                    \
        EXPECT_EQ(m_.rating, r);                                                                             \
        EXPECT_EQ(m_.label, l);                                                                              \
        EXPECT_EQ(m_.flag, f);                                                                               \
    } while (0)

} // namespace

// A rating or label of -1 leaves that mark alone. The flag needs UI_BROWSER_KEEP_FLAG for this,
// since -1 there means rejected. In the second case the cursor entry already has label 1 and keeps
// it, where the toggling call would have cleared it.
TEST_F(MarksTest, MarkingTheChosenSetsValuesInOneTransactionWithoutToggling)
{
    const struct {
        const char *what;
        std::vector<int> chosen;
        int cursor;
        int rating, label, flag;
        int handled;
        std::vector<Marks> after;
    } cases[] = {
        {"rating on three chosen", {1, 4, 3}, 3, 4, -1, UI_BROWSER_KEEP_FLAG, 3,
         {{0, 1, 0}, {4, 1, 1}, {0, 1, 0}, {4, 4, 0}, {4, 0, -1}}},
        {"label equal to the cursor's is set, not taken off", {1, 0}, 0, -1, 1, UI_BROWSER_KEEP_FLAG, 2,
         {{0, 1, 0}, {2, 1, 1}, {0, 1, 0}, {3, 4, 0}, {5, 0, -1}}},
        {"flag only, nothing chosen: the cursor alone", {}, 4, -1, -1, 1, 1,
         {{0, 1, 0}, {2, 1, 1}, {0, 1, 0}, {3, 4, 0}, {5, 0, 1}}},
        {"all three marks", {0, 2}, 2, 5, 3, -1, 2,
         {{5, 3, -1}, {2, 1, 1}, {5, 3, -1}, {3, 4, 0}, {5, 0, -1}}},
        {"an out-of-range rating is refused everywhere", {0, 2, 1}, 1, 9, -1, UI_BROWSER_KEEP_FLAG, 0,
         {{0, 1, 0}, {2, 1, 1}, {0, 1, 0}, {3, 4, 0}, {5, 0, -1}}},
        {"nothing given", {1, 0}, 0, -1, -1, UI_BROWSER_KEEP_FLAG, 0,
         {{0, 1, 0}, {2, 1, 1}, {0, 1, 0}, {3, 4, 0}, {5, 0, -1}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ids.clear();
        show({{0, 1, 0}, {2, 1, 1}, {0, 1, 0}, {3, 4, 0}, {5, 0, -1}});
        choose(c.chosen, c.cursor);
        const int before = wal_commits(db);
        EXPECT_EQ(ui_browser_mark_chosen(app, c.rating, c.label, c.flag), c.handled);
        // A refused value or a call with nothing to set must not even write an empty change, so
        // the log may not grow by a commit.
        const int expected_commits = c.handled > 0 ? 1 : 0;
        EXPECT_EQ(wal_commits(db) - before, expected_commits);
        for (int i = 0; i < 5; i++) {
            SCOPED_TRACE(i);
            EXPECT_MARKS(stored(i), c.after[i].rating, c.after[i].label, c.after[i].flag);
        }
        ui_browser_show_entries(nullptr, 0);
    }
}

TEST_F(MarksTest, CullingKeysToggleAgainstTheCursorEntry)
{
    /* entries: 0 red picked, 1 blue, 2 yellow rejected, 3 red three stars, 4 blue */
    const std::vector<Marks> start = {{1, 1, 1}, {0, 4, 0}, {2, 2, -1}, {3, 1, 0}, {0, 4, 0}};
    // The cursor entry alone decides the value, which then goes to all chosen. In the first case
    // entry 0 has label 1 and 1 is asked for, so the label becomes 0 on entries 0, 2 and 3,
    // although entry 2 had label 2. Ratings do not toggle: 3 on a three-star entry stays 3.
    const struct {
        const char *what;
        std::vector<int> chosen;
        int cursor;
        int rating, label, flag;
        std::vector<Marks> after;
    } cases[] = {
        {"red on a red cursor takes red off all three", {2, 3, 0}, 0, -1, 1, UI_BROWSER_KEEP_FLAG,
         {{1, 0, 1}, {0, 4, 0}, {2, 0, -1}, {3, 0, 0}, {0, 4, 0}}},
        {"red on a blue cursor makes all three red", {2, 3, 1}, 1, -1, 1, UI_BROWSER_KEEP_FLAG,
         {{1, 1, 1}, {0, 1, 0}, {2, 1, -1}, {3, 1, 0}, {0, 4, 0}}},
        {"pick on a picked cursor clears all", {1, 2, 0}, 0, -1, -1, 1,
         {{1, 1, 0}, {0, 4, 0}, {2, 2, 0}, {3, 1, 0}, {0, 4, 0}}},
        {"pick on an unpicked cursor picks all", {0, 2, 1}, 1, -1, -1, 1,
         {{1, 1, 1}, {0, 4, 1}, {2, 2, 1}, {3, 1, 0}, {0, 4, 0}}},
        {"pick alone on a picked photograph clears it", {}, 0, -1, -1, 1,
         {{1, 1, 0}, {0, 4, 0}, {2, 2, -1}, {3, 1, 0}, {0, 4, 0}}},
        {"three on a three-star photograph keeps three stars", {}, 3, 3, -1, UI_BROWSER_KEEP_FLAG,
         {{1, 1, 1}, {0, 4, 0}, {2, 2, -1}, {3, 1, 0}, {0, 4, 0}}},
        {"blue on a blue cursor alone takes it off", {}, 4, -1, 4, UI_BROWSER_KEEP_FLAG,
         {{1, 1, 1}, {0, 4, 0}, {2, 2, -1}, {3, 1, 0}, {0, 0, 0}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ids.clear();
        show(start);
        choose(c.chosen, c.cursor);
        const int before = wal_commits(db);
        // The result says that the key was taken and is not a count: it is 1 for three photographs
        // as for one.
        EXPECT_EQ(ui_browser_mark_toggle(app, c.rating, c.label, c.flag), 1);
        EXPECT_EQ(wal_commits(db) - before, 1);
        for (int i = 0; i < 5; i++) {
            SCOPED_TRACE(i);
            EXPECT_MARKS(stored(i), c.after[i].rating, c.after[i].label, c.after[i].flag);
        }
        ui_browser_show_entries(nullptr, 0);
    }
}

TEST_F(MarksTest, NothingIsMarkedWithoutACatalogOrEntriesOrForARefusedValue)
{
    show({{0, 0, 0}, {1, 1, 1}});
    choose({1, 0}, 0);
    /* a label the catalog refuses changes nothing and the key is not taken */
    EXPECT_EQ(ui_browser_mark_toggle(app, -1, 7, UI_BROWSER_KEEP_FLAG), 0);
    // Entry 1 has marks of its own, so the checks below would show a refused label that cleared or
    // replaced them.
    EXPECT_EQ(ui_browser_mark_entry(app, 1, -1, 7, UI_BROWSER_KEEP_FLAG, 1), 0);
    EXPECT_MARKS(stored(0), 0, 0, 0);
    EXPECT_MARKS(stored(1), 1, 1, 1);
    // Two entries are shown, so index 2 is just past the end.
    EXPECT_EQ(ui_browser_mark_entry(app, 2, 3, -1, UI_BROWSER_KEEP_FLAG, 0), 0);
    // With an existing entry and no mark to change the answer is 1, unlike ui_browser_mark_chosen,
    // which returns 0 when nothing is given.
    EXPECT_EQ(ui_browser_mark_entry(app, 1, -1, -1, UI_BROWSER_KEEP_FLAG, 0), 1);
    CATALOG *catalog = app->catalog;
    app->catalog = nullptr;
    EXPECT_EQ(ui_browser_mark_chosen(app, 3, -1, UI_BROWSER_KEEP_FLAG), 0);
    EXPECT_EQ(ui_browser_mark_toggle(app, 3, -1, UI_BROWSER_KEEP_FLAG), 0);
    // Put back before stored() reads the catalog through app, and so that app holds it again at
    // teardown.
    app->catalog = catalog;
    EXPECT_MARKS(stored(0), 0, 0, 0);
    ui_browser_show_entries(nullptr, 0);
    EXPECT_EQ(ui_browser_mark_chosen(app, 3, -1, UI_BROWSER_KEEP_FLAG), 0);
    EXPECT_EQ(ui_browser_mark_toggle(app, 3, -1, UI_BROWSER_KEEP_FLAG), 0);
}

TEST_F(MarksTest, ThreeHundredChosenGoInOneTransaction)
{
    std::vector<Marks> many(300, Marks{0, 0, 0});
    show(many);
    ui_browser_choose(app, 0, 0, 0);
    // The last argument extends the choice from the entry clicked before, both ends included: 0 to
    // 299 makes 300.
    ui_browser_choose(app, 299, 0, 1);
    ASSERT_EQ(ui_browser_chosen_count(), 300);
    const int before = wal_commits(db);
    EXPECT_EQ(ui_browser_mark_chosen(app, 2, 3, 1), 300);
    EXPECT_EQ(wal_commits(db) - before, 1);
    EXPECT_MARKS(stored(0), 2, 3, 1);
    EXPECT_MARKS(stored(299), 2, 3, 1);
}

TEST_F(MarksTest, AMarkTheCatalogCouldNotKeepIsSaidWithItsCause)
{
    SmallDisk disk("marks-disk", 1024);
    if (!disk.ok()) GTEST_SKIP() << disk.why();
    // The fixture's catalog lies outside the small disk, so it is closed and replaced by one whose
    // writes can run out of room.
    catalog_close(&app->catalog);
    db = disk.path() + "/catalog.db";
    app->catalog = catalog_open(db.c_str(), nullptr);
    ASSERT_NE(app->catalog, nullptr);
    show({{0, 0, 0}, {1, 0, 0}});
    // Filled only after show(), which has to write its rows first.
    ASSERT_TRUE(disk.fill());
    const struct {
        const char *what;
        int rating, label, flag;
        const char *status;
    } cases[] = {
        {"five stars", 5, -1, UI_BROWSER_KEEP_FLAG, "the rating could not be kept: the disk is full"},
        {"red", -1, 1, UI_BROWSER_KEEP_FLAG, "the label could not be kept: the disk is full"},
        {"pick", -1, -1, 1, "the flag could not be kept: the disk is full"},
    };
    // One click serves all three cases: each is refused, so entry 0 keeps zero marks and every
    // toggle tries to set a mark, not clear one.
    choose({}, 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared each round so that a message left by the previous case cannot pass for this
        // one's.
        app_state_set_status(app, "");
        EXPECT_EQ(ui_browser_mark_toggle(app, c.rating, c.label, c.flag), 0);
        EXPECT_STREQ(app->status, c.status);
        // stored() compares both sides, so this also shows that the grid does not display a mark
        // the catalog refused.
        EXPECT_MARKS(stored(0), 0, 0, 0);
    }
    /* two photographs at once, both refused */
    choose({0, 1}, 1);
    app_state_set_status(app, "");
    EXPECT_EQ(ui_browser_mark_chosen(app, 3, -1, UI_BROWSER_KEEP_FLAG), 0);
    EXPECT_STREQ(app->status, "the rating could not be kept: the disk is full");
    EXPECT_MARKS(stored(1), 1, 0, 0);

    /* with room again the same key is kept and nothing more is said */
    ASSERT_TRUE(disk.make_room());
    app_state_set_status(app, "");
    // Both photographs were chosen above; this click narrows the choice to entry 0 again.
    choose({}, 0);
    EXPECT_EQ(ui_browser_mark_toggle(app, 5, -1, UI_BROWSER_KEEP_FLAG), 1);
    EXPECT_STREQ(app->status, "");
    EXPECT_MARKS(stored(0), 5, 0, 0);
    // disk is local to the test and is destroyed before TearDown runs, so the catalog on it has to
    // be closed here.
    catalog_close(&app->catalog);
}
