/* Capture times across time zones: a catalog indexed in one zone and read
 * in others (a photographer travelling with a laptop) gives back every
 * photograph's camera clock, a reading of no zone, even one the zone's own
 * clocks skip; it sorts and filters by it, and so do the date rules of
 * smart collections. An older catalog, which held the times as moments of
 * the zone it was made in, is turned into clocks when it is upgraded. The
 * zones are POSIX TZ texts, so no zone database is needed; the ones of
 * Central Europe and New York change to summer time on the days of the
 * tests' skipped clocks. */
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog_test_util.h"
#include "q_list.h"
#include "q_time.h"
#include "test_support.h"

namespace {

const char *const TZ_UTC = "UTC0";
const char *const TZ_TOKYO = "JST-9";
const char *const TZ_BERLIN = "CET-1CEST,M3.5.0,M10.5.0/3";
const char *const TZ_NEW_YORK = "EST5EDT,M3.2.0,M11.1.0";
const char *const TZ_ADELAIDE = "ACST-9:30ACDT,M10.1.0,M4.1.0/3";

class CatalogTime : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char *tz = getenv("TZ");
        had_tz_ = tz != nullptr;
        if (tz) saved_tz_ = tz;
    }
    void TearDown() override
    {
        if (had_tz_)
            setenv("TZ", saved_tz_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    static void zone(const char *tz)
    {
        setenv("TZ", tz, 1);
        tzset();
    }

private:
    bool had_tz_ = false;
    std::string saved_tz_;
};

/* A camera's clock reading "YYYY-MM-DD hh:mm:ss": the seconds its fields
 * are in UTC, which is what the EXIF reader gives and the catalog keeps. */
int64_t tz_clock(const std::string &text)
{
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    int64_t t = 0;
    EXPECT_EQ(sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s), 6) << text;
    EXPECT_TRUE(civil_to_time(y, (uint32_t)mo, (uint32_t)d, (uint32_t)h, (uint32_t)mi, (uint32_t)s, &t)) << text;
    return t;
}
/* A UTC moment of the same form (what versions up to 8 stored). */
int64_t tz_utc(const std::string &text)
{
    return tz_clock(text);
}

/* What a caption shows of a capture time: the clock's own fields. */
std::string tz_shown(int64_t clock)
{
    const time_t t = (time_t)clock;
    struct tm tm;
    char text[32] = "";
    if (!gmtime_r(&t, &tm) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm)) return "?";
    return text;
}

int64_t tz_put(CATALOG *cat, int64_t folder, const char *name, int64_t captured)
{
    CATALOG_ENTRY e = {};
    e.folder_id = folder;
    snprintf(e.name, sizeof e.name, "%s", name);
    e.size = 1000;
    e.mtime = 1700000000;
    EXPECT_EQ(catalog_put(cat, &e), CATALOG_OK);
    e.captured = captured;
    EXPECT_EQ(catalog_put_metadata(cat, &e), CATALOG_OK);
    return e.id;
}

/* The names and captions of the rows a filter gives, in its order. */
std::string tz_listed(CATALOG *cat, const CATALOG_FILTER &filter)
{
    LIST *list = new_generic_list(0);
    EXPECT_EQ(catalog_query(cat, &filter, list), CATALOG_OK);
    std::string out;
    list_foreach(list, node)
    {
        const CATALOG_ENTRY *e = (const CATALOG_ENTRY *)node->ptr;
        out += std::string(out.empty() ? "" : ", ") + e->name + " " + tz_shown(e->captured);
    }
    list_destroy(&list);
    return out;
}

/* The names a smart collection shows: its rule's filter over every
 * folder, as the browser queries it. */
std::string tz_smart(CATALOG *cat, const char *name)
{
    CATALOG_COLLECTION items[8];
    const int count = catalog_collection_list(cat, items, 8);
    for (int i = 0; i < count; i++) {
        if (strcmp(items[i].name, name) != 0) continue;
        CATALOG_FILTER f;
        catalog_filter_from_rule(items[i].rule, &f);
        f.sort = 1;
        return tz_listed(cat, f);
    }
    return "no collection " + std::string(name);
}

} // namespace

/* Photographs indexed under UTC and under Tokyo (the laptop's clock set to
 * the zone it travelled to) read back, under Tokyo, Central Europe, New
 * York and Adelaide, with the clock their cameras showed: in the captions,
 * in the order by capture time (the Tokyo photograph was taken later by
 * its clock, though earlier as a moment) and in a date rule's bounds, given
 * as clocks too. A camera clock of 02:30 on the morning Central Europe's
 * clocks skip from 02:00 to 03:00 stays 02:30 there. Setting a time (as
 * opening a photograph does) stores the clock too. */
TEST_F(CatalogTime, A_catalog_made_in_one_zone_reads_the_camera_clocks_in_others)
{
    const std::string db = test_home() + "/time-zones.db";
    remove(db.c_str());
    int64_t folder = 0;
    {
        zone(TZ_UTC);
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        ASSERT_EQ(catalog_folder_id(cat, "/trip", &folder), CATALOG_OK);
        tz_put(cat, folder, "home.jpg", tz_clock("2023-11-14 10:32:57"));
        zone(TZ_TOKYO);
        tz_put(cat, folder, "away.jpg", tz_clock("2023-11-14 12:05:00"));
        const int64_t set = tz_put(cat, folder, "set.jpg", 0);
        EXPECT_EQ(catalog_set_captured(cat, set, tz_clock("2023-11-14 11:00:00")), CATALOG_OK);
        tz_put(cat, folder, "spring.jpg", tz_clock("2024-03-31 02:30:00"));
        catalog_close(&cat);
    }
    /* the file holds the clocks, which no zone moves */
    EXPECT_EQ(sql(db, "SELECT name, datetime(captured, 'unixepoch') FROM files ORDER BY id;"),
              "home.jpg|2023-11-14 10:32:57\naway.jpg|2023-11-14 12:05:00\nset.jpg|2023-11-14 11:00:00\n"
              "spring.jpg|2024-03-31 02:30:00");
    for (const char *tz : {TZ_TOKYO, TZ_BERLIN, TZ_NEW_YORK, TZ_ADELAIDE}) {
        SCOPED_TRACE(tz);
        zone(tz);
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        CATALOG_ENTRY e = {};
        ASSERT_EQ(catalog_get(cat, 1, &e), CATALOG_OK);
        EXPECT_EQ(tz_shown(e.captured), "2023-11-14 10:32:57");
        ASSERT_EQ(catalog_get(cat, 4, &e), CATALOG_OK);
        EXPECT_EQ(tz_shown(e.captured), "2024-03-31 02:30:00");
        CATALOG_FILTER f;
        catalog_filter_init(&f);
        f.folder_id = folder;
        f.sort = 1;
        EXPECT_EQ(tz_listed(cat, f), "home.jpg 2023-11-14 10:32:57, set.jpg 2023-11-14 11:00:00, "
                                  "away.jpg 2023-11-14 12:05:00, spring.jpg 2024-03-31 02:30:00");
        /* taken from 11:00 on, by the cameras' clocks */
        f.captured_min = tz_clock("2023-11-14 11:00:00");
        f.captured_max = tz_clock("2023-12-31 00:00:00");
        EXPECT_EQ(tz_listed(cat, f), "set.jpg 2023-11-14 11:00:00, away.jpg 2023-11-14 12:05:00");
        f.captured_min = tz_clock("2024-03-31 02:00:00");
        f.captured_max = tz_clock("2024-03-31 02:59:59");
        EXPECT_EQ(tz_listed(cat, f), "spring.jpg 2024-03-31 02:30:00");
        catalog_close(&cat);
    }
}

/* A catalog of version 8 held each capture time as the moment the camera's
 * clock read in the zone it was indexed in. Opened in that zone it is
 * upgraded to clocks, and from then on reads the same in any zone; its
 * rows with a time are marked to be read again from their files, in the
 * files and in the trash's rows, and a row without a time is left as it
 * was. */
TEST_F(CatalogTime, An_older_catalog_has_its_moments_turned_into_clocks)
{
    const std::string db = test_home() + "/time-v8.db";
    remove(db.c_str());
    zone(TZ_NEW_YORK);
    {
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        catalog_close(&cat);
    }
    /* as version 8 wrote them: moments of New York's clock, summer and
     * winter */
    const int64_t summer = tz_utc("2024-07-01 14:32:57"), winter = tz_utc("2024-01-16 04:30:00");
    sql_batch(db, {"INSERT INTO folders VALUES(1, '/p');",
                   "INSERT INTO files(folder_id, name, indexed, captured) VALUES (1, 'summer.jpg', 1, " +
                       std::to_string(summer) + "), (1, 'winter.cr2', 1, " + std::to_string(winter) +
                       "), (1, 'undated.png', 1, 0), (1, 'unknown.tif', 1, NULL);",
                   "INSERT INTO trashed_files(id, folder, name, indexed, captured) VALUES (9, '/p', 'x.jpg', 1, " +
                       std::to_string(summer) + ");",
                   "PRAGMA user_version=8;"});
    {
        LogCapture log;
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr) << log.text();
        EXPECT_TRUE(log.has_message("catalog: " + db + " upgraded from schema version 8")) << log.text();
        catalog_close(&cat);
    }
    expect_sound_catalog(db, 4, 1, 0, 0);
    EXPECT_EQ(sql(db, "SELECT name, indexed, datetime(captured, 'unixepoch') FROM files ORDER BY id;"),
              "summer.jpg|0|2024-07-01 10:32:57\nwinter.cr2|0|2024-01-15 23:30:00\nundated.png|1|1970-01-01 00:00:00\n"
              "unknown.tif|1|");
    EXPECT_EQ(sql(db, "SELECT name, indexed, datetime(captured, 'unixepoch') FROM trashed_files;"),
              "x.jpg|0|2024-07-01 10:32:57");
    for (const char *tz : {TZ_TOKYO, TZ_UTC}) {
        SCOPED_TRACE(tz);
        zone(tz);
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        CATALOG_ENTRY e = {};
        ASSERT_EQ(catalog_get(cat, 1, &e), CATALOG_OK);
        EXPECT_EQ(tz_shown(e.captured), "2024-07-01 10:32:57");
        ASSERT_EQ(catalog_get(cat, 2, &e), CATALOG_OK);
        EXPECT_EQ(tz_shown(e.captured), "2024-01-15 23:30:00");
        ASSERT_EQ(catalog_get(cat, 3, &e), CATALOG_OK);
        EXPECT_EQ(e.captured, 0);
        catalog_close(&cat);
    }
}

/* A smart collection's date rule names the cameras' clocks, as the grid
 * shows them: one made in Central Europe for 09:00 to 09:30 of a morning
 * holds the photograph taken at 09:12 by its camera's clock in every zone. */
TEST_F(CatalogTime, Date_rules_of_smart_collections_compare_with_the_cameras_clocks)
{
    const std::string db = test_home() + "/time-rules.db";
    remove(db.c_str());
    zone(TZ_BERLIN);
    {
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        catalog_close(&cat);
    }
    /* the rows as any version since 9 stored them: the cameras' clocks */
    sql_batch(db, {"INSERT INTO folders VALUES(1, '/p');",
                   "INSERT INTO files(folder_id, name, indexed, captured) VALUES (1, 'early.jpg', 1, " +
                       std::to_string(tz_clock("2024-03-10 08:59:59")) + "), (1, 'taken.jpg', 1, " +
                       std::to_string(tz_clock("2024-03-10 09:12:00")) + "), (1, 'late.jpg', 1, " +
                       std::to_string(tz_clock("2024-03-10 09:30:01")) + ");"});
    {
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        CATALOG_FILTER f;
        catalog_filter_init(&f);
        f.captured_min = tz_clock("2024-03-10 09:00:00");
        f.captured_max = tz_clock("2024-03-10 09:30:00");
        char rule[256];
        catalog_filter_to_rule(&f, rule, sizeof rule);
        ASSERT_EQ(catalog_collection_create(cat, "Morning", 1, rule, nullptr), CATALOG_OK);
        catalog_close(&cat);
    }
    EXPECT_EQ(sql(db, "SELECT rule FROM collections ORDER BY id;"),
              "captured_min=" + std::to_string(tz_clock("2024-03-10 09:00:00")) +
                  ";captured_max=" + std::to_string(tz_clock("2024-03-10 09:30:00")) + ";");
    for (const char *tz : {TZ_BERLIN, TZ_TOKYO, TZ_NEW_YORK, TZ_UTC, TZ_ADELAIDE}) {
        SCOPED_TRACE(tz);
        zone(tz);
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        EXPECT_EQ(tz_smart(cat, "Morning"), "taken.jpg 2024-03-10 09:12:00");
        catalog_close(&cat);
    }
}
