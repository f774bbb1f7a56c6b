/* Capture times across time zones: a catalog indexed in one zone and read
 * in others (a photographer travelling with a laptop) gives back every
 * photograph's camera clock, sorts and filters by it, and an older catalog,
 * which held the times as moments of the zone it was made in, is turned
 * into clocks when it is upgraded. The zones are POSIX TZ texts, so no
 * zone database is needed. */
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "catalog_test_util.h"
#include "q_list.h"
#include "raw/raw_exif.h"
#include "test_support.h"

namespace {

const char *const TZ_UTC = "UTC0";
const char *const TZ_TOKYO = "JST-9";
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

/* The moment the camera's clock reads in the zone now, as the EXIF reader
 * makes it of "YYYY:MM:DD hh:mm:ss". */
int64_t tz_camera(int year, int month, int day, int hour, int minute, int second)
{
    int64_t t = 0;
    EXPECT_EQ(raw_exif_local_time(year, month, day, hour, minute, second, &t), 0);
    return t;
}

/* What a caption shows of a capture time: its local calendar time. */
std::string tz_shown(int64_t seconds)
{
    const time_t t = (time_t)seconds;
    struct tm tm;
    char text[32] = "";
    if (!localtime_r(&t, &tm) || !strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm)) return "?";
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

} // namespace

/* Photographs indexed under UTC and under Tokyo (the laptop's clock set to
 * the zone it travelled to) read back, under Tokyo, New York and Adelaide,
 * with the clock their cameras showed: in the captions, in the order by
 * capture time (the Tokyo photograph was taken later by its clock, though
 * earlier as a moment) and in a date rule's bounds, given in the zone the
 * computer is in. Setting a time (as opening a photograph does) stores the
 * clock too. */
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
        tz_put(cat, folder, "home.jpg", tz_camera(2023, 11, 14, 10, 32, 57));
        zone(TZ_TOKYO);
        tz_put(cat, folder, "away.jpg", tz_camera(2023, 11, 14, 12, 5, 0));
        const int64_t set = tz_put(cat, folder, "set.jpg", 0);
        EXPECT_EQ(catalog_set_captured(cat, set, tz_camera(2023, 11, 14, 11, 0, 0)), CATALOG_OK);
        catalog_close(&cat);
    }
    /* the file holds the clocks, which no zone moves */
    EXPECT_EQ(sql(db, "SELECT name, datetime(captured, 'unixepoch') FROM files ORDER BY id;"),
              "home.jpg|2023-11-14 10:32:57\naway.jpg|2023-11-14 12:05:00\nset.jpg|2023-11-14 11:00:00");
    for (const char *tz : {TZ_TOKYO, TZ_NEW_YORK, TZ_ADELAIDE}) {
        SCOPED_TRACE(tz);
        zone(tz);
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        CATALOG_ENTRY e = {};
        ASSERT_EQ(catalog_get(cat, 1, &e), CATALOG_OK);
        EXPECT_EQ(tz_shown(e.captured), "2023-11-14 10:32:57");
        CATALOG_FILTER f;
        catalog_filter_init(&f);
        f.folder_id = folder;
        f.sort = 1;
        EXPECT_EQ(tz_listed(cat, f), "home.jpg 2023-11-14 10:32:57, set.jpg 2023-11-14 11:00:00, "
                                  "away.jpg 2023-11-14 12:05:00");
        /* taken from 11:00 on, by the computer's clock now */
        f.captured_min = tz_camera(2023, 11, 14, 11, 0, 0);
        EXPECT_EQ(tz_listed(cat, f), "set.jpg 2023-11-14 11:00:00, away.jpg 2023-11-14 12:05:00");
        f.captured_min = 0;
        f.captured_max = tz_camera(2023, 11, 14, 10, 59, 59);
        EXPECT_EQ(tz_listed(cat, f), "home.jpg 2023-11-14 10:32:57");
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
    const int64_t summer = tz_camera(2024, 7, 1, 10, 32, 57), winter = tz_camera(2024, 1, 15, 23, 30, 0);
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
