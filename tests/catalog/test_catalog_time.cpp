/* Capture times across time zones: a catalog indexed in one zone and read
 * in others (a photographer travelling with a laptop) gives back every
 * photograph's camera clock, a reading of no zone, even one the zone's own
 * clocks skip; it sorts and filters by it, and so do the date rules of
 * smart collections. An older catalog, which held the times as moments of
 * the zone it was made in (its files' up to version 8, its rules' up to
 * version 9), is turned into clocks when it is upgraded, in any zone east
 * or west of UTC, and a kill at any point of the upgrade loses nothing;
 * one of version 9 or 10, whose clocks may be late, has its dated rows read
 * again, and a time past every calendar is kept as it is.
 * The zones are POSIX TZ texts, so no zone database is needed; the ones of
 * Central Europe and New York change to summer time on the days of the
 * tests' skipped clocks. */
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <poll.h>
#include <sqlite3.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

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

// ---- opening in a child process ----

/* A catalog open run in a child process, in the zone given, so that one
 * which never ends is seen (and stopped) rather than hanging the tests,
 * and so that it can be killed part way: a progress handler on every
 * connection the child makes counts SQLite's steps in fifties and kills
 * the child with SIGKILL at the count given (0: never). */
long child_kill_at = 0;
long child_ticks = 0;

int child_tick(void *)
{
    if (++child_ticks == child_kill_at) raise(SIGKILL);
    return 0;
}

int child_arm(sqlite3 *db, char **, const struct sqlite3_api_routines *)
{
    sqlite3_progress_handler(db, 50, child_tick, nullptr);
    return SQLITE_OK;
}

struct ChildOpen {
    bool ended = false;  /* the child came back by itself */
    bool killed = false; /* by its own SIGKILL */
    int code = -1;       /* catalog_open's code */
    long ticks = 0;      /* its fifties of steps */
};

/* Opens (and closes) db in a child under tz; a child still at work after
 * deadline seconds is stopped and reported as not ended. */
ChildOpen open_in_child(const std::string &db, const char *tz, long kill_at, int deadline = 60)
{
    ChildOpen result;
    int fds[2];
    if (pipe(fds) != 0) return result;
    const pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return result;
    }
    if (pid == 0) {
        close(fds[0]);
        setenv("TZ", tz, 1);
        tzset();
        child_kill_at = kill_at;
        child_ticks = 0;
        sqlite3_auto_extension((void (*)(void))child_arm);
        int code = -1;
        CATALOG *cat = catalog_open(db.c_str(), &code);
        catalog_close(&cat);
        const long out[2] = {code, child_ticks};
        const ssize_t wrote = write(fds[1], out, sizeof out);
        _exit(wrote == (ssize_t)sizeof out ? 0 : 3);
    }
    close(fds[1]);
    long in[2] = {-1, 0};
    size_t got = 0;
    bool closed = false; /* the child's end is closed: it has written, or died */
    const time_t until = time(nullptr) + deadline;
    while (!closed && time(nullptr) < until) {
        struct pollfd p = {fds[0], POLLIN, 0};
        if (poll(&p, 1, 200) <= 0) continue;
        const ssize_t n = got < sizeof in ? read(fds[0], (char *)in + got, sizeof in - got) : 0;
        if (n <= 0) closed = true;
        else got += (size_t)n;
    }
    close(fds[0]);
    int status = 0;
    if (!closed) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return result; /* still at work at the deadline */
    }
    waitpid(pid, &status, 0);
    result.killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    result.ended = got == sizeof in && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.code = (int)in[0];
    result.ticks = in[1];
    return result;
}

// ---- older catalogs ----

/* The moments an older catalog holds, and the clocks they show in each
 * zone: on either side of Central Europe's spring change (its clocks skip
 * 02:00 to 03:00 on 2024-03-31) and of New York's (2024-03-10), in summer,
 * in winter across midnight, and on either side of Central Europe's autumn
 * change (two moments an hour apart that its clocks show alike). */
const char *const MOMENTS[8] = {"2024-03-31 00:59:59", "2024-03-31 01:00:00", "2024-03-10 06:59:59",
                                "2024-03-10 07:00:00", "2024-07-01 08:32:57", "2024-01-15 23:30:00",
                                "2024-10-27 00:30:00", "2024-10-27 01:30:00"};

struct ZoneClocks {
    const char *tz;
    const char *clocks[8]; /* of MOMENTS, in their order */
};

const ZoneClocks ZONES[] = {
    {TZ_TOKYO,
     {"2024-03-31 09:59:59", "2024-03-31 10:00:00", "2024-03-10 15:59:59", "2024-03-10 16:00:00",
      "2024-07-01 17:32:57", "2024-01-16 08:30:00", "2024-10-27 09:30:00", "2024-10-27 10:30:00"}},
    {TZ_BERLIN,
     {"2024-03-31 01:59:59", "2024-03-31 03:00:00", "2024-03-10 07:59:59", "2024-03-10 08:00:00",
      "2024-07-01 10:32:57", "2024-01-16 00:30:00", "2024-10-27 02:30:00", "2024-10-27 02:30:00"}},
    {TZ_ADELAIDE,
     {"2024-03-31 11:29:59", "2024-03-31 11:30:00", "2024-03-10 17:29:59", "2024-03-10 17:30:00",
      "2024-07-01 18:02:57", "2024-01-16 10:00:00", "2024-10-27 11:00:00", "2024-10-27 12:00:00"}},
    {TZ_NEW_YORK,
     {"2024-03-30 20:59:59", "2024-03-30 21:00:00", "2024-03-10 01:59:59", "2024-03-10 03:00:00",
      "2024-07-01 04:32:57", "2024-01-15 18:30:00", "2024-10-26 20:30:00", "2024-10-26 21:30:00"}},
    {TZ_UTC,
     {"2024-03-31 00:59:59", "2024-03-31 01:00:00", "2024-03-10 06:59:59", "2024-03-10 07:00:00",
      "2024-07-01 08:32:57", "2024-01-15 23:30:00", "2024-10-27 00:30:00", "2024-10-27 01:30:00"}},
};

/* A catalog as version `version` left it (6 to 10), with rows whose times
 * are given as stored: files m1.jpg .. m8.jpg (indexed, ids 1 to 8), an
 * undated and an unknown one, a row kept for the trash, and three
 * collections: "Spring" and "Odd" smart, "Plain" not. extra_rows more
 * dated files follow, for an upgrade long enough to be killed in. */
void make_older(const std::string &db, int version, const std::vector<int64_t> &times, int64_t min, int64_t max,
                int extra_rows = 0)
{
    remove(db.c_str());
    remove((db + "-wal").c_str());
    {
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        catalog_close(&cat);
    }
    std::vector<std::string> commands = {"INSERT INTO folders VALUES(1, '/p');"};
    std::string files = "INSERT INTO files(id, folder_id, name, indexed, captured) VALUES ";
    for (size_t i = 0; i < times.size(); i++)
        files += "(" + std::to_string(i + 1) + ", 1, 'm" + std::to_string(i + 1) + ".jpg', 1, " +
                 std::to_string(times[i]) + "), ";
    files += "(9, 1, 'undated.png', 1, 0), (10, 1, 'unknown.tif', 1, NULL);";
    commands.push_back(files);
    if (extra_rows > 0)
        commands.push_back("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(extra_rows) +
                           ") INSERT INTO files(folder_id, name, indexed, captured) SELECT 1, 'x' || i || '.jpg', 1, " +
                           std::to_string(times[4]) + " + 61 * i FROM n;");
    commands.push_back("INSERT INTO trashed_files(id, folder, name, indexed, captured) VALUES (99, '/p', 'gone.jpg', 1, " +
                       std::to_string(times[4]) + ");");
    commands.push_back("INSERT INTO collections(id, name, smart, rule) VALUES (1, 'Spring', 1, 'min_rating=2;captured_min=" +
                       std::to_string(min) + ";captured_max=" + std::to_string(max) +
                       ";'), (2, 'Odd', 1, 'text=a=b;captured_min=0;captured_max=" + std::to_string(max) +
                       ";junk'), (3, 'Plain', 0, NULL);");
    commands.push_back("PRAGMA user_version=" + std::to_string(version) + ";");
    sql_batch(db, commands);
}

std::vector<int64_t> moments()
{
    std::vector<int64_t> out;
    for (const char *m : MOMENTS) out.push_back(tz_utc(m));
    return out;
}

/* The stored times of m1.jpg .. m8.jpg, as datetime texts. */
std::string stored_times(const std::string &db)
{
    return sql(db, "SELECT group_concat(t, ', ') FROM (SELECT datetime(captured, 'unixepoch') t FROM files WHERE "
                   "id<=8 ORDER BY id);");
}

/* In one look: the stored times of m1.jpg .. m8.jpg, the rule of
 * "Spring" and the number of files, a line each. */
std::string state(const std::string &db)
{
    return sql_batch(db, {"SELECT group_concat(t, ', ') FROM (SELECT datetime(captured, 'unixepoch') t FROM files "
                          "WHERE id<=8 ORDER BY id);",
                          "SELECT rule FROM collections WHERE id=1;", "SELECT count(*) FROM files;"});
}

std::string joined(const char *const *texts, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; i++) out += std::string(i ? ", " : "") + texts[i];
    return out;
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

/* A catalog of version 7 or 8 held each capture time as the moment the
 * camera's clock read in the zone it was indexed in. Opened in a zone east
 * or west of UTC, the upgrade ends, and turns each into the clock that
 * zone's clocks showed at that moment (across its summer-time changes),
 * in the files and in the trash's rows; the rows with a time are marked to
 * be read again from their files, a row without one is left as it was,
 * and the date bounds of smart rules are turned alike, every other byte of
 * a rule kept. From then on they read the same in any zone. */
TEST_F(CatalogTime, An_older_catalog_has_its_moments_turned_into_clocks_in_any_zone)
{
    const std::vector<int64_t> times = moments();
    for (int version : {7, 8}) {
        for (const ZoneClocks &z : ZONES) {
            SCOPED_TRACE("version " + std::to_string(version) + " opened under " + z.tz);
            const std::string db = test_home() + "/time-v" + std::to_string(version) + ".db";
            zone(TZ_UTC);
            make_older(db, version, times, times[0], times[1]);
            const ChildOpen run = open_in_child(db, z.tz, 0);
            ASSERT_TRUE(run.ended) << "the upgrade did not end within 60 s";
            EXPECT_EQ(run.code, CATALOG_OK);
            expect_sound_catalog(db, 10, 1, 3, 0);
            EXPECT_EQ(sql(db, "PRAGMA user_version;"), "11");
            EXPECT_EQ(stored_times(db), joined(z.clocks, 8));
            EXPECT_EQ(sql(db, "SELECT group_concat(indexed, '') FROM (SELECT indexed FROM files ORDER BY id);"),
                      "0000000011");
            EXPECT_EQ(sql(db, "SELECT coalesce(captured, 'none') FROM files WHERE id IN (9, 10) ORDER BY id;"),
                      "0\nnone");
            EXPECT_EQ(sql(db, "SELECT indexed, datetime(captured, 'unixepoch') FROM trashed_files;"),
                      "0|" + std::string(z.clocks[4]));
            EXPECT_EQ(sql(db, "SELECT name, coalesce(rule, 'none') FROM collections ORDER BY id;"),
                      "Spring|min_rating=2;captured_min=" + std::to_string(tz_clock(z.clocks[0])) +
                          ";captured_max=" + std::to_string(tz_clock(z.clocks[1])) +
                          ";\nOdd|text=a=b;captured_min=0;captured_max=" + std::to_string(tz_clock(z.clocks[1])) +
                          ";junk\nPlain|none");
            /* from then on, every zone reads the clocks */
            for (const char *tz : {TZ_TOKYO, TZ_NEW_YORK}) {
                zone(tz);
                CATALOG *cat = catalog_open(db.c_str(), nullptr);
                ASSERT_NE(cat, nullptr);
                CATALOG_ENTRY e = {};
                ASSERT_EQ(catalog_get(cat, 5, &e), CATALOG_OK);
                EXPECT_EQ(tz_shown(e.captured), z.clocks[4]) << tz;
                catalog_close(&cat);
            }
            EXPECT_EQ(stored_times(db), joined(z.clocks, 8)) << "a second open turned them again";
        }
    }
}

/* Versions 9 and 10 held clocks, some of them late: version 9 read a
 * camera's 02:30 of the night Central Europe's clocks skip from 02:00 to
 * 03:00 as 03:30, and version 10 kept version 9's rows as they were.
 * Opened in a zone east or west of UTC, every row with a time is marked to
 * be read again from its file, in the files and in the trash's rows, its
 * stored clock kept until then; a row without a time is left as it was.
 * Version 10's rules hold clocks already and are kept to the byte (version
 * 9's are turned, as for the older ones). Rows read again since are not
 * marked a second time by the next open. */
TEST_F(CatalogTime, A_version_9_or_10_catalog_has_every_dated_row_read_again)
{
    const std::vector<int64_t> rules = moments();
    std::vector<int64_t> clocks = rules;
    clocks[0] = tz_clock("2024-03-31 03:30:00");
    std::string shown;
    for (int64_t c : clocks) shown += (shown.empty() ? "" : ", ") + tz_shown(c);
    for (int version : {9, 10}) {
        for (const ZoneClocks &z : ZONES) {
            SCOPED_TRACE("version " + std::to_string(version) + " opened under " + z.tz);
            const std::string db = test_home() + "/time-late-v" + std::to_string(version) + ".db";
            zone(TZ_UTC);
            make_older(db, version, clocks, rules[0], rules[1]);
            const ChildOpen run = open_in_child(db, z.tz, 0);
            ASSERT_TRUE(run.ended) << "the upgrade did not end within 60 s";
            EXPECT_EQ(run.code, CATALOG_OK);
            expect_sound_catalog(db, 10, 1, 3, 0);
            EXPECT_EQ(stored_times(db), shown);
            EXPECT_EQ(sql(db, "SELECT group_concat(indexed, '') FROM (SELECT indexed FROM files ORDER BY id);"),
                      "0000000011");
            EXPECT_EQ(sql(db, "SELECT coalesce(captured, 'none') FROM files WHERE id IN (9, 10) ORDER BY id;"),
                      "0\nnone");
            EXPECT_EQ(sql(db, "SELECT indexed, datetime(captured, 'unixepoch') FROM trashed_files;"),
                      "0|" + tz_shown(clocks[4]));
            const int64_t min = version == 9 ? tz_clock(z.clocks[0]) : rules[0];
            const int64_t max = version == 9 ? tz_clock(z.clocks[1]) : rules[1];
            EXPECT_EQ(sql(db, "SELECT name, coalesce(rule, 'none') FROM collections ORDER BY id;"),
                      "Spring|min_rating=2;captured_min=" + std::to_string(min) + ";captured_max=" +
                          std::to_string(max) + ";\nOdd|text=a=b;captured_min=0;captured_max=" +
                          std::to_string(max) + ";junk\nPlain|none");
            /* read again (as the index does), then opened once more */
            sql_batch(db, {"UPDATE files SET indexed=1;", "UPDATE trashed_files SET indexed=1;"});
            const ChildOpen next = open_in_child(db, TZ_NEW_YORK, 0);
            ASSERT_TRUE(next.ended);
            EXPECT_EQ(sql(db, "SELECT group_concat(indexed, '') FROM (SELECT indexed FROM files ORDER BY id);") +
                          sql(db, "SELECT indexed FROM trashed_files;"),
                      "11111111111");
            EXPECT_EQ(stored_times(db), shown);
        }
    }
}

/* A catalog may hold any number: a time near the end of time_t's range
 * (a year past two thousand million) is no moment a calendar here shows,
 * and the upgrade leaves it as it is, in a row, in the trash's rows and in
 * a rule's bounds, in UTC and east of it, where the year of it once
 * overflowed. */
TEST_F(CatalogTime, A_time_past_every_calendar_is_left_as_it_is)
{
    const int64_t end = 67768036091676799;
    std::vector<int64_t> times = moments();
    times[4] = end; /* also the trash's row's */
    for (int version : {8, 9}) {
        for (const char *tz : {TZ_UTC, TZ_TOKYO}) {
            SCOPED_TRACE("version " + std::to_string(version) + " opened under " + tz);
            const std::string db = test_home() + "/time-end-v" + std::to_string(version) + ".db";
            zone(TZ_UTC);
            make_older(db, version, times, end, end);
            const ChildOpen run = open_in_child(db, tz, 0);
            ASSERT_TRUE(run.ended) << "the upgrade did not end";
            EXPECT_EQ(run.code, CATALOG_OK);
            EXPECT_EQ(sql(db, "SELECT captured FROM files WHERE id=5;"), std::to_string(end));
            EXPECT_EQ(sql(db, "SELECT captured FROM trashed_files;"), std::to_string(end));
            EXPECT_EQ(sql(db, "SELECT rule FROM collections WHERE id=1;"),
                      "min_rating=2;captured_min=" + std::to_string(end) + ";captured_max=" + std::to_string(end) +
                          ";");
        }
    }
}

/* A kill at any point of an upgrade (the progress of SQLite's steps taken
 * in fifties, some twenty points spread over the whole open) leaves either
 * the older catalog whole, its moments and rules as they were, or the
 * upgraded one whole; never times turned without the version that says
 * so, which the next open would turn a second time. The next open then
 * finishes it. East and west of UTC. */
TEST_F(CatalogTime, A_kill_during_the_upgrade_loses_nothing)
{
    const std::vector<int64_t> times = moments();
    for (const ZoneClocks &z : ZONES) {
        if (z.tz != TZ_TOKYO && z.tz != TZ_NEW_YORK) continue;
        SCOPED_TRACE(z.tz);
        const std::string fixture = test_home() + "/time-kill-fixture.db";
        zone(TZ_UTC);
        make_older(fixture, 8, times, times[0], times[1], 300);
        const std::string bytes = test_read_file(fixture);
        ASSERT_FALSE(bytes.empty());
        const std::string before = "8\n" + state(fixture);
        const std::string after = "11\n" + joined(z.clocks, 8) + "\nmin_rating=2;captured_min=" +
                                  std::to_string(tz_clock(z.clocks[0])) + ";captured_max=" +
                                  std::to_string(tz_clock(z.clocks[1])) + ";\n310";

        const std::string db = test_home() + "/time-kill.db";
        auto fresh = [&] {
            remove((db + "-wal").c_str());
            remove((db + "-shm").c_str());
            ASSERT_TRUE(test_write_file(db, bytes));
        };
        fresh();
        const ChildOpen whole = open_in_child(db, z.tz, 0);
        ASSERT_TRUE(whole.ended) << "the upgrade did not end within 60 s";
        ASSERT_GT(whole.ticks, 20);
        int old_seen = 0, new_seen = 0;
        for (long at = 1; at <= whole.ticks; at += whole.ticks / 20) {
            SCOPED_TRACE("killed at " + std::to_string(at) + " of " + std::to_string(whole.ticks));
            fresh();
            const ChildOpen run = open_in_child(db, z.tz, at);
            ASSERT_TRUE(run.killed) << "ended " << run.ended << " code " << run.code << " ticks " << run.ticks;
            const std::string killed = sql_batch(db, {"PRAGMA integrity_check;", "PRAGMA user_version;"}) + "\n" +
                                       state(db);
            if (killed.compare(0, 5, "ok\n8\n") == 0) {
                old_seen++;
                EXPECT_EQ(killed, "ok\n" + before) << "times turned, but the catalog still says version 8";
            } else {
                new_seen++;
                EXPECT_EQ(killed, "ok\n" + after);
            }
            const ChildOpen next = open_in_child(db, z.tz, 0);
            ASSERT_TRUE(next.ended) << "the next open did not end within 60 s";
            EXPECT_EQ(next.code, CATALOG_OK);
            EXPECT_EQ(sql(db, "PRAGMA user_version;") + "\n" + state(db), after);
        }
        EXPECT_GT(old_seen, 0);
        EXPECT_GT(new_seen, 0);
    }
}

/* A smart collection's date rule names the cameras' clocks, as the grid
 * shows them: one made in Central Europe for 09:00 to 09:30 of a morning
 * holds the photograph taken at 09:12 by its camera's clock in every zone,
 * and one a version 9 catalog kept (moments of Central Europe, where it
 * was made and is upgraded) reads as it meant there, and then anywhere. */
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
    /* the rows as any version since 9 stored them: the cameras' clocks;
     * and a rule version 9 made under Central Europe's winter time */
    sql_batch(db, {"INSERT INTO folders VALUES(1, '/p');",
                   "INSERT INTO files(folder_id, name, indexed, captured) VALUES (1, 'early.jpg', 1, " +
                       std::to_string(tz_clock("2024-03-10 08:59:59")) + "), (1, 'taken.jpg', 1, " +
                       std::to_string(tz_clock("2024-03-10 09:12:00")) + "), (1, 'late.jpg', 1, " +
                       std::to_string(tz_clock("2024-03-10 09:30:01")) + ");",
                   "INSERT INTO collections(name, smart, rule) VALUES ('Kept', 1, 'captured_min=" +
                       std::to_string(tz_utc("2024-03-10 08:00:00")) + ";captured_max=" +
                       std::to_string(tz_utc("2024-03-10 08:30:00")) + ";');",
                   "PRAGMA user_version=9;"});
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
                  ";captured_max=" + std::to_string(tz_clock("2024-03-10 09:30:00")) + ";\ncaptured_min=" +
                  std::to_string(tz_clock("2024-03-10 09:00:00")) +
                  ";captured_max=" + std::to_string(tz_clock("2024-03-10 09:30:00")) + ";");
    for (const char *tz : {TZ_BERLIN, TZ_TOKYO, TZ_NEW_YORK, TZ_UTC, TZ_ADELAIDE}) {
        SCOPED_TRACE(tz);
        zone(tz);
        CATALOG *cat = catalog_open(db.c_str(), nullptr);
        ASSERT_NE(cat, nullptr);
        EXPECT_EQ(tz_smart(cat, "Morning"), "taken.jpg 2024-03-10 09:12:00");
        EXPECT_EQ(tz_smart(cat, "Kept"), "taken.jpg 2024-03-10 09:12:00");
        catalog_close(&cat);
    }
}
