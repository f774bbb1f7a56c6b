/* The photo catalog and the thumbnail cache at the sizes of a large
 * library: a catalog of 100,000 rows in 500 folders (one folder holding
 * 20,000 photographs), a version-2 catalog of 100,000 rows to upgrade, and
 * a thumbnail folder of 50,000 entries.
 *
 * Targets: a natural-order folder query of 20,000 rows under 100 ms, a
 * prune of 20,000 names under 200 ms, the upgrade of 100,000 rows under
 * 5 s, a thumbnail hit under 3 ms, a prune of 50,000 entries under 0.5 s.
 *
 * Besides the Google Benchmark cases, the program has modes that do one
 * operation in a process of its own, so that bench/catalog_compare.sh can
 * time them side by side with the same SQL run by the sqlite3 shell:
 *   bench_catalog --make-catalog DIR   DIR/catalog.db, DIR/keep.json, folders
 *   bench_catalog --make-v2 PATH       a version-2 catalog of 100,000 rows
 *   bench_catalog --query DB           the natural-order query of folder 1
 *   bench_catalog --prune DB           prune folder 1 by its 20,000 names
 *   bench_catalog --open DB            open (and so upgrade) and close
 *   bench_catalog --fill DIR           50,000 thumbnail entries of 2 KiB
 *   bench_catalog --prune-thumbs DIR   prune the thumbnails of DIR to 0 */
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include "app/velt_paths.h"
#include "cache/cache.h"
#include "catalog/catalog.h"
#include "q_list.h"
#include "q_log.h"

namespace {

const int kRows = 100000, kFolders = 500, kBigFolder = 20000;

int exec(sqlite3 *db, const std::string &sql)
{
    char *message = NULL;
    if (sqlite3_exec(db, sql.c_str(), NULL, NULL, &message) != SQLITE_OK) {
        fprintf(stderr, "bench_catalog: %s\n", message ? message : "?");
        sqlite3_free(message);
        return 1;
    }
    return 0;
}

/* Rows 1..20000 in folder 1 as IMG_<i>.CR2, the rest spread over folders
 * 2..500; camera facts, ratings and capture times vary by row. */
const char *fill_rows =
    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
    "INSERT INTO files(id, folder_id, name, size, mtime, rating, label, flag, indexed, make, "
    "model, lens, iso, aperture, shutter, focal, width, height, captured) "
    "SELECT i, CASE WHEN i <= 20000 THEN 1 ELSE 2 + i % 499 END, "
    "CASE WHEN i <= 20000 THEN 'IMG_' || ((i * 7919) % 20000 + 1) || '.CR2' ELSE 'DSC_' || i || '.NEF' END, "
    "20000000 + i, 1600000000 + i, i % 6, i % 5, i % 3 - 1, 1, "
    "CASE i % 3 WHEN 0 THEN 'Canon' WHEN 1 THEN 'Nikon' ELSE 'Sony' END, 'Model ' || (i % 17), "
    "'Lens ' || (i % 11), 100 * (1 + i % 64), 1.4 + (i % 20) / 2.0, 1.0 / (1 + i % 4000), "
    "10 + i % 190, 6000, 4000, 1500000000 + i * 37 FROM n;";

int make_catalog(const std::string &dir)
{
    std::filesystem::create_directories(dir);
    std::string path = dir + "/catalog.db";
    std::filesystem::remove(path);
    int code = 0;
    CATALOG *cat = catalog_open(path.c_str(), &code);
    if (!cat) return 1;
    catalog_close(&cat);
    sqlite3 *db = NULL;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
    std::string sql = "BEGIN;";
    for (int f = 1; f <= kFolders; f++) {
        std::string folder = dir + "/folder-" + std::to_string(f);
        if (f == 1) std::filesystem::create_directories(folder); /* pruning lists it */
        sql += "INSERT INTO folders(id, path) VALUES(" + std::to_string(f) + ", '" + folder + "');";
    }
    sql += fill_rows;
    sql += "COMMIT;";
    int rc = exec(db, sql);
    sqlite3_close(db);
    std::ofstream keep(dir + "/keep.json");
    keep << "[";
    for (int i = 1; i <= kBigFolder; i++) keep << (i > 1 ? "," : "") << "\"IMG_" << i << ".CR2\"";
    keep << "]";
    return rc;
}

int make_v2(const std::string &path)
{
    std::filesystem::remove(path);
    sqlite3 *db = NULL;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return 1;
    std::string sql =
        "PRAGMA user_version=2; BEGIN;"
        "CREATE TABLE folders(id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
        "CREATE TABLE files(id INTEGER PRIMARY KEY, folder_id INTEGER NOT NULL REFERENCES "
        "folders(id) ON DELETE CASCADE, name TEXT NOT NULL, size INTEGER NOT NULL DEFAULT 0, mtime "
        "INTEGER NOT NULL DEFAULT 0, rating INTEGER NOT NULL DEFAULT 0, label INTEGER NOT NULL "
        "DEFAULT 0, flag INTEGER NOT NULL DEFAULT 0, indexed INTEGER NOT NULL DEFAULT 0, make TEXT, "
        "model TEXT, lens TEXT, iso REAL, aperture REAL, shutter REAL, focal REAL, width INTEGER, "
        "height INTEGER, captured INTEGER, UNIQUE(folder_id, name));"
        "CREATE TABLE collections(id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, smart INTEGER "
        "NOT NULL DEFAULT 0, rule TEXT);"
        "CREATE TABLE collection_files(collection_id INTEGER NOT NULL REFERENCES collections(id) ON "
        "DELETE CASCADE, file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE, PRIMARY "
        "KEY(collection_id, file_id));"
        "CREATE INDEX files_folder ON files(folder_id);";
    for (int f = 1; f <= kFolders; f++)
        sql += "INSERT INTO folders(id, path) VALUES(" + std::to_string(f) + ", '/photos/folder-" +
               std::to_string(f) + "');";
    sql += fill_rows;
    sql += "INSERT INTO collections VALUES (1, 'Best', 0, NULL), (2, 'Trip', 0, NULL);"
           "INSERT INTO collection_files SELECT 1 + id % 2, id FROM files WHERE id % 50 = 0;"
           "COMMIT;";
    int rc = exec(db, sql);
    sqlite3_close(db);
    return rc;
}

/* The natural-order query of folder 1; the row count, or -1. */
int64_t folder_query(CATALOG *cat)
{
    CATALOG_FILTER f;
    catalog_filter_init(&f);
    f.folder_id = 1;
    LIST *list = new_generic_list(0);
    int rc = catalog_query(cat, &f, list);
    int64_t rows = rc == CATALOG_OK ? (int64_t)list->item_count : -1;
    list_destroy(&list);
    return rows;
}

std::vector<std::string> big_folder_names()
{
    std::vector<std::string> names;
    for (int i = 1; i <= kBigFolder; i++) names.push_back("IMG_" + std::to_string(i) + ".CR2");
    return names;
}

int prune_big_folder(CATALOG *cat, const std::vector<std::string> &names)
{
    std::vector<const char *> keep;
    for (const std::string &n : names) keep.push_back(n.c_str());
    return catalog_prune(cat, 1, keep.data(), keep.size());
}

std::string g_dir; /* made on first use, removed at exit */

std::string bench_dir()
{
    std::string &dir = g_dir;
    if (dir.empty()) {
        char templ[] = "/tmp/velt-bench-catalog-XXXXXX";
        dir = mkdtemp(templ);
        make_catalog(dir + "/lib");
        make_v2(dir + "/v2.db");
    }
    return dir;
}

// ---- catalog ----

/* Arg 0: the allocator as it comes, so every query's 20,000 records of
 * about 3.9 KB touch fresh pages (on a busy virtual machine each first
 * touch of a page costs tens of microseconds). Arg 1: freed memory is kept
 * for the next query, which leaves the query's own cost. */
void BM_FolderQueryNatsort(benchmark::State &state)
{
    if (state.range(0)) {
        mallopt(M_TRIM_THRESHOLD, 512 << 20);
        mallopt(M_MMAP_THRESHOLD, 64 << 20);
    }
    CATALOG *cat = catalog_open((bench_dir() + "/lib/catalog.db").c_str(), nullptr);
    for (auto _ : state) {
        int64_t rows = folder_query(cat);
        if (rows != kBigFolder) state.SkipWithError("wrong row count");
    }
    catalog_close(&cat);
    if (state.range(0)) {
        mallopt(M_TRIM_THRESHOLD, 128 << 10);
        mallopt(M_MMAP_THRESHOLD, 128 << 10);
    }
}
BENCHMARK(BM_FolderQueryNatsort)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Prune20kNames(benchmark::State &state)
{
    CATALOG *cat = catalog_open((bench_dir() + "/lib/catalog.db").c_str(), nullptr);
    std::vector<std::string> names = big_folder_names();
    for (auto _ : state)
        if (prune_big_folder(cat, names) != CATALOG_OK) state.SkipWithError("prune failed");
    catalog_close(&cat);
}
BENCHMARK(BM_Prune20kNames)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_UpgradeV2(benchmark::State &state)
{
    std::string from = bench_dir() + "/v2.db", work = bench_dir() + "/work.db";
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::copy_file(from, work, std::filesystem::copy_options::overwrite_existing);
        state.ResumeTiming();
        CATALOG *cat = catalog_open(work.c_str(), nullptr);
        if (!cat) state.SkipWithError("upgrade failed");
        catalog_close(&cat);
    }
}
BENCHMARK(BM_UpgradeV2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// ---- thumbnails ----

ALLEGRO_BITMAP *thumbnail(int w, int h)
{
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *b = al_create_bitmap(w, h);
    al_set_target_bitmap(b);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) al_put_pixel(x, y, al_map_rgb(x * 3, y * 5, (x * y) & 255));
    return b;
}

bool thumbs_ready()
{
    static int ready = -1;
    if (ready < 0) {
        al_set_app_name(VELT_APP_NAME);
        ready = al_init() && al_init_image_addon() ? 1 : 0;
    }
    return ready == 1;
}

void BM_ThumbnailHit(benchmark::State &state)
{
    if (!thumbs_ready()) return state.SkipWithError("no Allegro");
    std::string dir = bench_dir() + "/thumbs-hit";
    std::filesystem::create_directories(dir);
    thumb_cache_set_dir(dir.c_str());
    ALLEGRO_BITMAP *b = thumbnail(256, 171);
    thumb_cache_store("/photos/IMG_1.CR2", 1600000000, 25000000, 0, 256, b);
    al_destroy_bitmap(b);
    for (auto _ : state) {
        ALLEGRO_BITMAP *hit = thumb_cache_load("/photos/IMG_1.CR2", 1600000000, 25000000, 0, 256);
        if (!hit) return state.SkipWithError("miss");
        al_destroy_bitmap(hit);
    }
    thumb_cache_shutdown();
}
BENCHMARK(BM_ThumbnailHit)->Unit(benchmark::kMillisecond)->UseRealTime();

/* A folder of 50,000 entries pruned to a budget: all of it (arg 0, every
 * entry deleted, which the file system's unlink bounds) or 90 % of its
 * size (arg 90: listing and ordering 50,000, deleting the oldest 5,000). */
void BM_ThumbnailPrune50k(benchmark::State &state)
{
    if (!thumbs_ready()) return state.SkipWithError("no Allegro");
    std::string dir = bench_dir() + "/thumbs-prune";
    std::filesystem::create_directories(dir);
    thumb_cache_set_dir(dir.c_str());
    Q_DISK_CACHE *filler = q_disk_cache_open(dir.c_str());
    const int entries = 50000;
    std::string bytes(2048, 'p');
    uint64_t budget = (uint64_t)entries * bytes.size() * (uint64_t)state.range(0) / 100;
    int expected = state.range(0) == 0 ? entries : entries / 10;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < entries; i++) {
            std::string key = "/photos/IMG_" + std::to_string(i) + ".CR2";
            q_disk_cache_put(filler, key.data(), key.size(), ".png", bytes.data(), bytes.size());
        }
        state.ResumeTiming();
        if (thumb_cache_prune(budget) != expected) state.SkipWithError("wrong count");
    }
    q_disk_cache_close(&filler);
    thumb_cache_shutdown();
}
BENCHMARK(BM_ThumbnailPrune50k)->Arg(90)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

} // namespace

/* 50,000 entries of 2 KiB in dir. */
int fill_thumbs(const char *dir)
{
    std::filesystem::create_directories(dir);
    Q_DISK_CACHE *cache = q_disk_cache_open(dir);
    if (!cache) return 1;
    std::string bytes(2048, 'p');
    int rc = 0;
    for (int i = 0; i < 50000 && rc == 0; i++) {
        std::string key = "/photos/IMG_" + std::to_string(i) + ".CR2";
        if (!q_disk_cache_put(cache, key.data(), key.size(), ".png", bytes.data(), bytes.size())) rc = 1;
    }
    q_disk_cache_close(&cache);
    return rc;
}

int main(int argc, char **argv)
{
    if (argc == 3 && !strcmp(argv[1], "--fill")) return fill_thumbs(argv[2]);
    if (argc == 3 && !strcmp(argv[1], "--prune-thumbs")) {
        if (thumb_cache_set_dir(argv[2]) != 0) return 1;
        int removed = thumb_cache_prune(0);
        thumb_cache_shutdown();
        return removed >= 0 ? 0 : 1;
    }
    if (argc == 3 && !strcmp(argv[1], "--make-catalog")) return make_catalog(argv[2]);
    if (argc == 3 && !strcmp(argv[1], "--make-v2")) return make_v2(argv[2]);
    if (argc == 3 && (!strcmp(argv[1], "--query") || !strcmp(argv[1], "--prune") || !strcmp(argv[1], "--open"))) {
        CATALOG *cat = catalog_open(argv[2], nullptr);
        if (!cat) return 1;
        int rc = 0;
        if (!strcmp(argv[1], "--query")) rc = folder_query(cat) == kBigFolder ? 0 : 1;
        if (!strcmp(argv[1], "--prune")) rc = prune_big_folder(cat, big_folder_names());
        catalog_close(&cat);
        return rc;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!g_dir.empty()) std::filesystem::remove_all(g_dir);
    return 0;
}
