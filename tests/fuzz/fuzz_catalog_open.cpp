/* libFuzzer entry point for opening a catalog an older version left: the
 * input describes one. Its first byte picks the schema version (1 to one
 * below this build's), its second the zone east of UTC it is opened in
 * (Tokyo; Central Europe, its summer time included; Lord Howe, whose
 * summer time is half an hour; Nepal, 5:45 ahead). Then records, each led
 * by a byte whose value modulo 4 says what follows:
 *   0  a photograph's row: 8 bytes of capture time (little-endian), 1 byte
 *      whose low bit is its indexed flag;
 *   1  a row kept for the trash: 8 bytes of capture time;
 *   2  a smart collection: 1 byte of length, then that many bytes of rule;
 *   3  a smart collection with date bounds: 8 bytes each of captured_min
 *      and captured_max.
 * The catalog is made at this build's schema in UTC, filled, marked with
 * the older version and opened under the zone. The open must succeed with
 * this build's version and keep every row and collection. The test build
 * replays its corpus (replay_main.cpp); to fuzz, with clang (from the
 * repository root), against the core libraries of a build made without
 * sanitizers in build/plain:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -D_GNU_SOURCE \
 *     -I quarrow-library/src -I src tests/fuzz/fuzz_catalog_open.cpp \
 *     build/plain/libveltcore.a build/plain/libquarrow.a \
 *     $(pkg-config --libs sqlite3 libraw allegro-5) -lcjson -lX11
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "catalog/catalog.h"

static const char *const ZONES[] = {"JST-9", "CET-1CEST,M3.5.0,M10.5.0/3", "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",
                                    "<+0545>-5:45"};

static void zone(const char *tz)
{
    setenv("TZ", tz, 1);
    tzset();
}

static int64_t int64_at(const uint8_t *p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; i--) v = (v << 8) | p[i];
    return (int64_t)v;
}

static int64_t count(sqlite3 *db, const char *sql)
{
    sqlite3_stmt *stmt = NULL;
    int64_t n = -1;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
        n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return n;
}

static int run(sqlite3 *db, const char *sql, int64_t a, int64_t b, const std::string *text)
{
    sqlite3_stmt *stmt = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) return 0;
    sqlite3_bind_int64(stmt, 1, a);
    sqlite3_bind_int64(stmt, 2, b);
    if (text) sqlite3_bind_text(stmt, 3, text->data(), (int)text->size(), SQLITE_TRANSIENT);
    const int ok = sqlite3_step(stmt) == SQLITE_DONE;
    sqlite3_finalize(stmt);
    return ok;
}

static void remove_catalog(const std::string &path)
{
    for (const char *end : {"", "-wal", "-shm", "-journal"}) remove((path + end).c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const int version = 1 + data[0] % (CATALOG_SCHEMA_VERSION - 1);
    const char *east = ZONES[data[1] % (sizeof ZONES / sizeof ZONES[0])];
    const char *tmp = getenv("TMPDIR");
    const std::string path =
        std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz-catalog-" + std::to_string(getpid()) + ".db";
    remove_catalog(path);

    zone("UTC0");
    CATALOG *catalog = catalog_open(path.c_str(), NULL);
    if (!catalog) abort();
    catalog_close(&catalog);
    sqlite3 *db = NULL;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) abort();
    run(db, "INSERT INTO folders(id, path) VALUES(?1, '/p');", 1, 0, NULL);
    int64_t files = 0, trashed = 0, collections = 0;
    size_t at = 2;
    while (at < size) {
        const int kind = data[at++] % 4;
        if (kind == 0 && size - at >= 9) {
            const std::string name = "f" + std::to_string(files) + ".jpg";
            files += run(db, "INSERT INTO files(captured, indexed, name, folder_id) VALUES(?1, ?2, ?3, 1);",
                         int64_at(data + at), data[at + 8] & 1, &name);
            at += 9;
        } else if (kind == 1 && size - at >= 8) {
            const std::string name = "t" + std::to_string(trashed) + ".jpg";
            trashed += run(db, "INSERT INTO trashed_files(captured, id, name, folder) VALUES(?1, ?2, ?3, '/p');",
                           int64_at(data + at), trashed + 1, &name);
            at += 8;
        } else if (kind == 2 && size - at >= 1) {
            const size_t length = data[at] <= size - at - 1 ? data[at] : size - at - 1;
            const std::string rule((const char *)data + at + 1, length);
            collections += run(db, "INSERT INTO collections(id, name, rule, smart) VALUES(?1, 'c' || ?2, ?3, 1);",
                               collections + 1, collections + 1, &rule);
            at += 1 + length;
        } else if (kind == 3 && size - at >= 16) {
            char rule[96];
            snprintf(rule, sizeof rule, "captured_min=%lld;captured_max=%lld;", (long long)int64_at(data + at),
                     (long long)int64_at(data + at + 8));
            const std::string text = rule;
            collections += run(db, "INSERT INTO collections(id, name, rule, smart) VALUES(?1, 'c' || ?2, ?3, 1);",
                               collections + 1, collections + 1, &text);
            at += 16;
        } else {
            break;
        }
    }
    const std::string mark = "PRAGMA user_version=" + std::to_string(version) + ";";
    if (sqlite3_exec(db, mark.c_str(), NULL, NULL, NULL) != SQLITE_OK) abort();
    sqlite3_close(db);

    zone(east);
    int code = -1;
    catalog = catalog_open(path.c_str(), &code);
    if (!catalog || code != CATALOG_OK) abort();
    catalog_close(&catalog);
    zone("UTC0");
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) abort();
    const int kept = count(db, "PRAGMA user_version;") == CATALOG_SCHEMA_VERSION &&
                     count(db, "SELECT count(*) FROM files;") == files &&
                     count(db, "SELECT count(*) FROM trashed_files;") == trashed &&
                     count(db, "SELECT count(*) FROM collections;") == collections;
    sqlite3_close(db);
    remove_catalog(path);
    if (!kept) abort();
    return 0;
}
