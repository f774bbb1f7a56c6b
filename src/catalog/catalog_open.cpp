/* catalog_open: opening the catalog file (schema, upgrades from older
 * versions, stack repair), closing it, the result texts and maintenance
 * (durability, check, compact).
 *
 * Sections: helpers, schema, upgrade, stack repair, opening and closing,
 * maintenance. A schema change happens only here, inside catalog_open,
 * before the handle is handed out; a file of a newer schema is never
 * written (its version is read before anything else runs on it). */
#include "catalog_int.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "q_files.h"
#include "q_natural.h"

// ---- helpers ----

static const char *const catalog_texts[] = {
    "no error",                                                   /* 0 */
    "bad argument",                                               /* 1 */
    "the catalog file could not be opened",                       /* 2 */
    "a catalog query failed",                                     /* 3 */
    "this catalog was written by a newer version of the program", /* 4 */
    "out of memory",                                              /* 5 */
};

const char *catalog_strerror(int code)
{
    if (code < 0 || code >= (int)(sizeof(catalog_texts) / sizeof(catalog_texts[0])))
        return "unknown error";
    return catalog_texts[code];
}

/* What this thread's last failed statement met: SQLite's extended code and
 * the system's errno behind it (0 when it named none). */
static thread_local int cause_code = SQLITE_OK;
static thread_local int cause_errno = 0;

static void note_cause(sqlite3 *db)
{
    cause_code = sqlite3_extended_errcode(db);
    cause_errno = sqlite3_system_errno(db);
}

const char *catalog_cause(int code)
{
    if (code != CATALOG_ERR_QUERY && code != CATALOG_ERR_OPEN) return catalog_strerror(code);
    switch (cause_code & 0xff) {
    case SQLITE_FULL: return q_file_error_text(ENOSPC);
    case SQLITE_READONLY: return cause_errno ? q_file_error_text(cause_errno) : "the catalog is read-only";
    case SQLITE_IOERR:
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
        return cause_errno ? q_file_error_text(cause_errno) : q_file_error_text(EIO);
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return "the catalog is busy";
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return "the catalog file is damaged";
    case SQLITE_NOMEM: return catalog_strerror(CATALOG_ERR_MEMORY);
    default: return catalog_strerror(code);
    }
}

int catalog_exec(sqlite3 *db, const char *sql)
{
    char *message = NULL;
    if (sqlite3_exec(db, sql, NULL, NULL, &message) == SQLITE_OK) return CATALOG_OK;
    note_cause(db);
    q_log(LOG_ERR, "catalog: %s", message ? message : "unknown error");
    sqlite3_free(message);
    return CATALOG_ERR_QUERY;
}

sqlite3_stmt *catalog_prepare(sqlite3 *db, const char *sql, int quiet)
{
    sqlite3_stmt *stmt = NULL;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) {
        note_cause(db);
        if (!quiet) q_log(LOG_ERR, "catalog: %s", sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        return NULL;
    }
    return stmt;
}

sqlite3_stmt *catalog_kept(CATALOG *catalog, int slot, const char *sql)
{
    if (slot < 0 || slot >= CATALOG_KEPT_COUNT) return NULL;
    sqlite3_stmt *&stmt = catalog->kept[slot];
    if (stmt) return stmt;
    if (sqlite3_prepare_v3(catalog->db, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, NULL) != SQLITE_OK) {
        note_cause(catalog->db);
        q_log(LOG_ERR, "catalog: %s", sqlite3_errmsg(catalog->db));
        sqlite3_finalize(stmt);
        stmt = NULL;
    }
    return stmt;
}

void catalog_kept_finalize(CATALOG *catalog)
{
    for (sqlite3_stmt *&stmt : catalog->kept) {
        sqlite3_finalize(stmt);
        stmt = NULL;
    }
}

int catalog_fail(sqlite3 *db)
{
    note_cause(db);
    q_log(LOG_ERR, "catalog: %s", sqlite3_errmsg(db));
    return CATALOG_ERR_QUERY;
}

/* The single integer answer of sql; 1 with *value, else 0. */
static int query_int(sqlite3 *db, const char *sql, int64_t *value)
{
    sqlite3_stmt *stmt = catalog_prepare(db, sql, 1);
    if (!stmt) return 0;
    int ok = sqlite3_step(stmt) == SQLITE_ROW && sqlite3_column_type(stmt, 0) != SQLITE_NULL;
    if (ok) *value = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return ok;
}

/* NATSORT: the foundation library's natural order of two byte ranges. */
static int natsort_compare(void *, int a_len, const void *a, int b_len, const void *b)
{
    return str_natcmp_ex(a, a_len > 0 ? (uint64_t)a_len : 0, b, b_len > 0 ? (uint64_t)b_len : 0);
}

// ---- schema ----

static const char create_script[] =
    "CREATE TABLE IF NOT EXISTS folders("
    "id INTEGER PRIMARY KEY, path TEXT NOT NULL UNIQUE);"
    "CREATE TABLE IF NOT EXISTS files("
    "id INTEGER PRIMARY KEY,"
    " folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " size INTEGER NOT NULL DEFAULT 0,"
    " mtime INTEGER NOT NULL DEFAULT 0,"
    " rating INTEGER NOT NULL DEFAULT 0,"
    " label INTEGER NOT NULL DEFAULT 0,"
    " flag INTEGER NOT NULL DEFAULT 0,"
    " indexed INTEGER NOT NULL DEFAULT 0,"
    " make TEXT, model TEXT, lens TEXT,"
    " iso REAL, aperture REAL, shutter REAL, focal REAL,"
    " width INTEGER, height INTEGER,"
    " captured INTEGER,"
    " title TEXT, caption TEXT, keywords TEXT,"
    " version INTEGER NOT NULL DEFAULT 0,"
    " stack_id INTEGER NOT NULL DEFAULT 0,"
    " place TEXT,"
    " captured_ms INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(folder_id, name, version));"
    "CREATE TABLE IF NOT EXISTS collections("
    "id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE,"
    " smart INTEGER NOT NULL DEFAULT 0, rule TEXT);"
    "CREATE TABLE IF NOT EXISTS collection_files("
    "collection_id INTEGER NOT NULL REFERENCES collections(id) ON DELETE CASCADE,"
    " file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,"
    " PRIMARY KEY(collection_id, file_id));"
    "CREATE INDEX IF NOT EXISTS collection_files_file ON collection_files(file_id);"
    "CREATE INDEX IF NOT EXISTS files_folder ON files(folder_id);"
    "CREATE INDEX IF NOT EXISTS files_rating ON files(rating);"
    "CREATE INDEX IF NOT EXISTS files_label ON files(label);"
    "CREATE INDEX IF NOT EXISTS files_flag ON files(flag);"
    "CREATE INDEX IF NOT EXISTS files_model ON files(model);"
    "CREATE INDEX IF NOT EXISTS files_iso ON files(iso);"
    "CREATE INDEX IF NOT EXISTS files_captured ON files(captured);"
    "CREATE TABLE IF NOT EXISTS moves("
    "source TEXT PRIMARY KEY, destination TEXT NOT NULL,"
    " source_folder TEXT NOT NULL, destination_folder TEXT NOT NULL,"
    " started INTEGER NOT NULL DEFAULT 0);"
    "CREATE TABLE IF NOT EXISTS trashed_files("
    "id INTEGER NOT NULL,"
    " folder TEXT NOT NULL,"
    " name TEXT NOT NULL,"
    " size INTEGER NOT NULL DEFAULT 0,"
    " mtime INTEGER NOT NULL DEFAULT 0,"
    " rating INTEGER NOT NULL DEFAULT 0,"
    " label INTEGER NOT NULL DEFAULT 0,"
    " flag INTEGER NOT NULL DEFAULT 0,"
    " indexed INTEGER NOT NULL DEFAULT 0,"
    " make TEXT, model TEXT, lens TEXT,"
    " iso REAL, aperture REAL, shutter REAL, focal REAL,"
    " width INTEGER, height INTEGER,"
    " captured INTEGER,"
    " title TEXT, caption TEXT, keywords TEXT,"
    " version INTEGER NOT NULL DEFAULT 0,"
    " stack_id INTEGER NOT NULL DEFAULT 0,"
    " place TEXT,"
    " captured_ms INTEGER NOT NULL DEFAULT 0,"
    " collections TEXT NOT NULL DEFAULT '',"
    " trash_path TEXT NOT NULL DEFAULT '',"
    " trashed INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(folder, name, version));"
    "CREATE TABLE IF NOT EXISTS backed_up("
    "path TEXT PRIMARY KEY, sha256 TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS settled("
    "name TEXT PRIMARY KEY);"
    "CREATE INDEX IF NOT EXISTS moves_source_folder ON moves(source_folder);"
    "CREATE INDEX IF NOT EXISTS moves_destination_folder ON moves(destination_folder);";

/* Columns added after the first versions; each fails harmlessly when the
 * column is there already. */
static const char *const added_columns[] = {
    "ALTER TABLE files ADD COLUMN title TEXT;",
    "ALTER TABLE files ADD COLUMN caption TEXT;",
    "ALTER TABLE files ADD COLUMN keywords TEXT;",
    "ALTER TABLE files ADD COLUMN stack_id INTEGER NOT NULL DEFAULT 0;",
    "ALTER TABLE files ADD COLUMN place TEXT;",
    "ALTER TABLE files ADD COLUMN captured_ms INTEGER NOT NULL DEFAULT 0;",
};

static void add_columns(sqlite3 *db)
{
    for (const char *sql : added_columns) sqlite3_exec(db, sql, NULL, NULL, NULL);
}

// ---- upgrade ----

/* The files table before versions existed, rebuilt with the version
 * column and the uniqueness of (folder, name, version). */
static const char rebuild_script[] =
    "CREATE TABLE files_v3("
    "id INTEGER PRIMARY KEY,"
    " folder_id INTEGER NOT NULL REFERENCES folders(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL,"
    " size INTEGER NOT NULL DEFAULT 0,"
    " mtime INTEGER NOT NULL DEFAULT 0,"
    " rating INTEGER NOT NULL DEFAULT 0,"
    " label INTEGER NOT NULL DEFAULT 0,"
    " flag INTEGER NOT NULL DEFAULT 0,"
    " indexed INTEGER NOT NULL DEFAULT 0,"
    " make TEXT, model TEXT, lens TEXT,"
    " iso REAL, aperture REAL, shutter REAL, focal REAL,"
    " width INTEGER, height INTEGER,"
    " captured INTEGER,"
    " title TEXT, caption TEXT, keywords TEXT,"
    " version INTEGER NOT NULL DEFAULT 0,"
    " UNIQUE(folder_id, name, version));"
    "INSERT INTO files_v3(id, folder_id, name, size, mtime, rating, label, flag, indexed, make,"
    " model, lens, iso, aperture, shutter, focal, width, height, captured, title, caption,"
    " keywords)"
    " SELECT id, folder_id, name, size, mtime, rating, label, flag, indexed, make, model, lens,"
    " iso, aperture, shutter, focal, width, height, captured, title, caption, keywords"
    " FROM files;"
    "DROP TABLE files;"
    "ALTER TABLE files_v3 RENAME TO files;";

static int has_version_column(sqlite3 *db)
{
    sqlite3_stmt *stmt = catalog_prepare(db, "PRAGMA table_info(files);", 1);
    if (!stmt) return 0;
    int found = 0;
    while (!found && sqlite3_step(stmt) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(stmt, 1);
        found = name && strcmp((const char *)name, "version") == 0;
    }
    sqlite3_finalize(stmt);
    return found;
}

/* Rows that name a missing parent, or -1 when the check cannot run. */
static int64_t foreign_key_faults(sqlite3 *db)
{
    sqlite3_stmt *stmt = catalog_prepare(db, "PRAGMA foreign_key_check;", 0);
    if (!stmt) return -1;
    int64_t rows = 0;
    int rc;
    while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) rows++;
    sqlite3_finalize(stmt);
    return rc == SQLITE_DONE ? rows : -1;
}

/* Rebuilds the files table in one transaction. Foreign keys are off while
 * it runs: with them on, dropping the old table would delete every
 * collection membership through the cascade. The rebuild keeps every id,
 * so it may not add a broken reference; the check after it proves that
 * before the commit. 0 or 3 (rolled back, the old table intact). */
static int rebuild_files(sqlite3 *db)
{
    int64_t before = foreign_key_faults(db);
    if (before < 0 || catalog_exec(db, "PRAGMA foreign_keys=OFF;")) return CATALOG_ERR_QUERY;
    int rc = catalog_exec(db, "BEGIN;");
    if (rc == CATALOG_OK) {
        rc = catalog_exec(db, rebuild_script);
        if (rc == CATALOG_OK) {
            int64_t after = foreign_key_faults(db);
            if (after != before) {
                q_log(LOG_ERR, "catalog: the rebuilt files table breaks %lld reference(s)",
                      (long long)(after - before));
                rc = CATALOG_ERR_QUERY;
            }
        }
        if (rc == CATALOG_OK) rc = catalog_exec(db, "COMMIT;");
        if (rc != CATALOG_OK) {
            q_log(LOG_ERR, "catalog: the files table could not be rebuilt");
            sqlite3_exec(db, "ROLLBACK;", NULL, NULL, NULL);
        }
    }
    if (catalog_exec(db, "PRAGMA foreign_keys=ON;") && rc == CATALOG_OK) rc = CATALOG_ERR_QUERY;
    return rc;
}

static int upgrade(sqlite3 *db, const char *path, int64_t version)
{
    add_columns(db);
    if (!has_version_column(db)) {
        int rc = rebuild_files(db);
        if (rc != CATALOG_OK) return rc;
        if (catalog_exec(db, create_script)) return CATALOG_ERR_QUERY;
        add_columns(db);
    }
    if (catalog_exec(db, "UPDATE files SET indexed=0;")) return CATALOG_ERR_QUERY;
    q_log(LOG_NOTICE, "catalog: %s upgraded from schema version %d", path, (int)version);
    return CATALOG_OK;
}

/* Rows whose facts builds before version 8 stored wrong are read again by
 * the index (indexed 0): a Canon CRW's capture time, which was its camera
 * clock taken as UTC and so moved by the computer's time zone, and the
 * pixel size of WebP, BMP, TGA and PCX pictures, stored as 0 x 0. The rows
 * kept for photographs in the trash come back with their flag, so they are
 * marked alike. 0 or 3. */
static int reread_stale_rows(sqlite3 *db)
{
    static const char where[] = " SET indexed=0 WHERE name LIKE '%.crw' OR ((name LIKE '%.webp' OR name LIKE "
                                "'%.bmp' OR name LIKE '%.tga' OR name LIKE '%.pcx') AND "
                                "(width IS NULL OR width=0 OR height IS NULL OR height=0));";
    for (const char *table : {"UPDATE files", "UPDATE trashed_files"}) {
        char sql[512];
        snprintf(sql, sizeof sql, "%s%s", table, where);
        if (catalog_exec(db, sql)) return CATALOG_ERR_QUERY;
    }
    return CATALOG_OK;
}

/* Capture times up to version 8 were stored as moments: the camera's clock
 * read in the zone the computer was in when the file was indexed, so a
 * catalog opened in another zone showed them moved by the difference.
 * From version 9 the column holds the clock itself (its fields counted as
 * UTC). The moments are turned into clocks in the zone the computer is in
 * now, which is right for a catalog opened where it was made; the rows are
 * also marked to be read again (indexed 0), so that a photograph still
 * there gets its camera's own clock back whatever zone made the old value.
 * Every row is read before any is written: a read through the index on
 * captured, stepping while the rows it orders change, would meet a row
 * again after it moved ahead (east of UTC every clock is later than its
 * moment, and the rows would be turned for ever). 0, 3 or 5. */
static int table_times_to_clocks(sqlite3 *db, const char *table)
{
    struct ROW_TIME {
        int64_t rowid, captured;
    };
    std::vector<ROW_TIME> rows;
    char sql[160];
    snprintf(sql, sizeof sql, "SELECT rowid, captured FROM %s WHERE captured IS NOT NULL AND captured!=0;", table);
    sqlite3_stmt *stmt = catalog_prepare(db, sql, 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    int rc = CATALOG_OK, step;
    try {
        while ((step = sqlite3_step(stmt)) == SQLITE_ROW)
            rows.push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)});
        if (step != SQLITE_DONE) rc = catalog_fail(db);
    } catch (...) {
        q_log(LOG_ERR, "catalog: no memory to read the capture times of %s", table);
        rc = CATALOG_ERR_MEMORY;
    }
    sqlite3_finalize(stmt);
    if (rc != CATALOG_OK) return rc;
    snprintf(sql, sizeof sql, "UPDATE %s SET captured=?, indexed=0 WHERE rowid=?;", table);
    stmt = catalog_prepare(db, sql, 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    for (const ROW_TIME &row : rows) {
        sqlite3_bind_int64(stmt, 1, meta_time_to_clock(row.captured));
        sqlite3_bind_int64(stmt, 2, row.rowid);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            rc = catalog_fail(db);
            break;
        }
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    return rc;
}

/* Up to version 9 the capture-time bounds of smart collections' rules
 * were moments of the zone they were made in, as the files' times were up
 * to version 8; they become clocks in the zone now. 0, 3 or 5. */
static int rules_to_clocks(sqlite3 *db)
{
    std::vector<std::pair<int64_t, std::string>> rules;
    sqlite3_stmt *stmt =
        catalog_prepare(db, "SELECT id, rule FROM collections WHERE rule LIKE '%captured_m%';", 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    int rc = CATALOG_OK, step;
    try {
        while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
            const unsigned char *rule = sqlite3_column_text(stmt, 1);
            std::string clocks;
            const int changed = catalog_rule_times_to_clocks((const char *)rule, &clocks);
            if (changed < 0) throw std::bad_alloc();
            if (changed) rules.emplace_back(sqlite3_column_int64(stmt, 0), clocks);
        }
        if (step != SQLITE_DONE) rc = catalog_fail(db);
    } catch (...) {
        q_log(LOG_ERR, "catalog: no memory to turn the rules of smart collections");
        rc = CATALOG_ERR_MEMORY;
    }
    sqlite3_finalize(stmt);
    if (rc != CATALOG_OK) return rc;
    stmt = catalog_prepare(db, "UPDATE collections SET rule=? WHERE id=?;", 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    for (const auto &rule : rules) {
        sqlite3_bind_text(stmt, 1, rule.second.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 2, rule.first);
        if (sqlite3_step(stmt) != SQLITE_DONE) {
            rc = catalog_fail(db);
            break;
        }
        sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    return rc;
}

/* Versions 9 and 10 held clocks, but some of them an hour (or half an
 * hour) late: version 9 read an EXIF date through mktime, which moves a
 * clock in the hour a spring-forward skips to the hour after, and both
 * read a RAW file whose only date is its TIFF DateTime through the
 * decoder's mktime. Such a row cannot be told from a right one (version 10
 * kept version 9's rows as they were), so every row with a time is marked
 * to be read again from its file (indexed 0); its stored time stays until
 * then. The rows kept for the trash come back with their flag and are
 * marked alike. 0 or 3. */
static int reread_dated_rows(sqlite3 *db)
{
    for (const char *sql : {"UPDATE files SET indexed=0 WHERE captured IS NOT NULL AND captured!=0;",
                            "UPDATE trashed_files SET indexed=0 WHERE captured IS NOT NULL AND captured!=0;"})
        if (catalog_exec(db, sql)) return CATALOG_ERR_QUERY;
    return CATALOG_OK;
}

/* Turns every time an older catalog holds as a moment into a clock, marks
 * the rows whose clocks may be late to be read again, and writes this
 * build's version, in one transaction: a kill at any point leaves either
 * the old catalog whole, to be turned again at the next open, or the
 * turned one marked as such, never times turned twice. 0, 3 or 5 (rolled
 * back). */
static int times_to_clocks(sqlite3 *db, int64_t version)
{
    int rc = catalog_exec(db, "BEGIN;");
    if (rc != CATALOG_OK) return rc;
    /* turning a table's moments marks its dated rows to be read again too */
    if (version <= 8) rc = table_times_to_clocks(db, "files");
    if (rc == CATALOG_OK && version <= 8) rc = table_times_to_clocks(db, "trashed_files");
    if (rc == CATALOG_OK && version >= 9) rc = reread_dated_rows(db);
    if (rc == CATALOG_OK && version <= 9) rc = rules_to_clocks(db);
    if (rc == CATALOG_OK) {
        char sql[64];
        snprintf(sql, sizeof sql, "PRAGMA user_version=%d;", CATALOG_SCHEMA_VERSION);
        rc = catalog_exec(db, sql);
    }
    if (rc == CATALOG_OK) rc = catalog_exec(db, "COMMIT;");
    if (rc != CATALOG_OK) {
        q_log(LOG_ERR, "catalog: the capture times could not be turned into the cameras' clocks");
        sqlite3_exec(db, "ROLLBACK;", NULL, NULL, NULL);
    }
    return rc;
}

// ---- stack repair ----

static void repair_stacks(sqlite3 *db)
{
    static const struct {
        const char *sql, *notice; /* the notice takes the count of rows changed */
    } REPAIRS[] = {
        {"UPDATE files SET stack_id=id WHERE stack_id=0 AND id IN (SELECT stack_id "
         "FROM files WHERE stack_id!=0 AND stack_id!=id);",
         "catalog: %d stack top(s) put back in their own stack"},
        {"UPDATE files SET stack_id=0 WHERE stack_id!=0 AND stack_id NOT IN (SELECT "
         "id FROM files);",
         "catalog: %d frame(s) taken out of a stack whose top is gone"},
        /* A row kept for the trash names a stack whose top is here and still
         * its top, or (negative) one whose top is in the trash too; what an
         * older version left naming anything else comes back alone. */
        {"UPDATE trashed_files SET stack_id=0 WHERE (stack_id>0 AND (stack_id=id OR NOT EXISTS(SELECT "
         "1 FROM files s WHERE s.id=trashed_files.stack_id AND s.stack_id=s.id))) OR (stack_id<0 AND "
         "NOT EXISTS(SELECT 1 FROM trashed_files k WHERE k.id=-trashed_files.stack_id AND "
         "k.stack_id=trashed_files.stack_id));",
         "catalog: %d photograph(s) in the trash taken out of a stack whose top is gone"},
    };
    for (const auto &repair : REPAIRS) {
        char *message = NULL;
        if (sqlite3_exec(db, repair.sql, NULL, NULL, &message) != SQLITE_OK) {
            q_log(LOG_ERR, "catalog: cannot repair stacks: %s", message ? message : "unknown error");
            sqlite3_free(message);
            return;
        }
        const int changed = sqlite3_changes(db);
        if (changed > 0) q_log(LOG_NOTICE, repair.notice, changed);
    }
}

static void flatten_stacks(sqlite3 *db)
{
    for (int pass = 0; pass < 16; pass++) {
        char *message = NULL;
        if (sqlite3_exec(db,
                         "UPDATE files SET stack_id=(SELECT t.stack_id FROM files t WHERE "
                         "t.id=files.stack_id) WHERE stack_id!=0 AND stack_id IN (SELECT id FROM "
                         "files WHERE stack_id!=0 AND stack_id!=id);",
                         NULL, NULL, &message) != SQLITE_OK) {
            q_log(LOG_ERR, "catalog: cannot flatten stacks: %s", message ? message : "unknown error");
            sqlite3_free(message);
            return;
        }
        int changed = sqlite3_changes(db);
        if (changed == 0) return;
        q_log(LOG_NOTICE, "catalog: %d frame(s) moved out of a nested stack", changed);
    }
}

// ---- opening and closing ----

/* Brings an opened file to the schema version of this build: 0, 3 or 4. */
static int prepare_schema(sqlite3 *db, const char *path)
{
    int64_t version = -1;
    int known = query_int(db, "PRAGMA user_version;", &version);
    if (known && version > CATALOG_SCHEMA_VERSION) {
        q_log(LOG_ERR, "catalog: %s is schema version %d, this build knows %d", path, (int)version,
              CATALOG_SCHEMA_VERSION);
        return CATALOG_ERR_NEWER;
    }
    if (!known) version = -1;
    /* Only now, on a file this build may change: the write-ahead log
     * rewrites the file's header. Failures here are only logged. */
    catalog_exec(db, "PRAGMA journal_mode=WAL;");
    catalog_exec(db, "PRAGMA synchronous=NORMAL;");
    catalog_exec(db, "PRAGMA foreign_keys=ON;");

    if (catalog_exec(db, create_script)) return CATALOG_ERR_QUERY;
    if (version >= 1 && version <= 5) {
        int rc = upgrade(db, path, version);
        if (rc != CATALOG_OK) return rc;
    } else if (version == 6 || version == 7) {
        /* Version 7 only added the tables of moves under way and of rows
         * kept for photographs in the trash, and version 8 those of what
         * back ups left and of one-off work done, which the script made;
         * version 8 also reads again the rows whose facts were stored
         * wrong. */
        if (reread_stale_rows(db)) return CATALOG_ERR_QUERY;
        q_log(LOG_NOTICE, "catalog: %s upgraded from schema version %d", path, (int)version);
    } else if (version >= 8 && version < CATALOG_SCHEMA_VERSION) {
        q_log(LOG_NOTICE, "catalog: %s upgraded from schema version %d", path, (int)version);
    }
    /* every older catalog holds times as moments (its files' up to 8, its
     * rules' up to 9) or clocks that may be late (9 and 10) */
    if (version >= 1 && version < CATALOG_SCHEMA_VERSION) {
        const int rc = times_to_clocks(db, version);
        if (rc != CATALOG_OK) return rc;
    }
    if (catalog_exec(db, "CREATE INDEX IF NOT EXISTS files_stack ON files(stack_id);"))
        return CATALOG_ERR_QUERY;
    repair_stacks(db);
    flatten_stacks(db);
    if (version != CATALOG_SCHEMA_VERSION) {
        char sql[64];
        snprintf(sql, sizeof(sql), "PRAGMA user_version=%d;", CATALOG_SCHEMA_VERSION);
        catalog_exec(db, sql);
        q_log(LOG_NOTICE, "catalog: %s is now schema version %d", path, CATALOG_SCHEMA_VERSION);
    }
    return CATALOG_OK;
}

CATALOG *catalog_open(const char *path, int *code)
{
    if (code) *code = CATALOG_ERR_ARGUMENT;
    q_check(path, return NULL);
    CATALOG *catalog = new (std::nothrow) CATALOG();
    if (!catalog) {
        q_log(LOG_ERR, "catalog: out of memory for the handle of %s", path);
        if (code) *code = CATALOG_ERR_MEMORY;
        return NULL;
    }
    int rc = CATALOG_OK;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;
    cause_code = SQLITE_OK; /* what an earlier failure of this thread met is not this one's cause */
    cause_errno = 0;
    if (sqlite3_open_v2(path, &catalog->db, flags, NULL) != SQLITE_OK) {
        if (catalog->db) note_cause(catalog->db);
        q_log(LOG_ERR, "catalog: cannot open %s: %s", path,
              catalog->db ? sqlite3_errmsg(catalog->db) : "out of memory");
        rc = CATALOG_ERR_OPEN;
        goto done;
    }
    sqlite3_busy_timeout(catalog->db, 5000);
    if (sqlite3_create_collation(catalog->db, "NATSORT", SQLITE_UTF8, NULL, natsort_compare) !=
        SQLITE_OK) {
        q_log(LOG_ERR, "catalog: cannot register the NATSORT collation: %s",
              sqlite3_errmsg(catalog->db));
        rc = CATALOG_ERR_OPEN;
        goto done;
    }
    rc = prepare_schema(catalog->db, path);
    if (rc == CATALOG_OK) rc = catalog_watch_stack_tops(catalog->db);
done:
    if (code) *code = rc;
    if (rc != CATALOG_OK) {
        sqlite3_close(catalog->db);
        delete catalog;
        return NULL;
    }
    return catalog;
}

void catalog_close(CATALOG **catalog)
{
    if (!catalog || !*catalog) return;
    CATALOG *cat = *catalog;
    {
        CATALOG_LOCK(cat);
        if (cat->in_transaction && cat->owner == std::this_thread::get_id()) {
            /* A batch left open by this thread: nothing of it is kept. */
            sqlite3_exec(cat->db, "ROLLBACK;", NULL, NULL, NULL);
            cat->in_transaction = 0;
            cat->lock.unlock();
        }
        catalog_kept_finalize(cat);
        catalog_exec(cat->db, "PRAGMA wal_checkpoint(TRUNCATE);");
        if (sqlite3_close(cat->db) != SQLITE_OK) catalog_fail(cat->db);
        cat->db = NULL;
    }
    delete cat;
    *catalog = NULL;
}

// ---- maintenance ----

int catalog_set_sync_full(CATALOG *catalog, int on)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    return catalog_exec(catalog->db, on ? "PRAGMA synchronous=FULL;" : "PRAGMA synchronous=NORMAL;");
}

static void copy_text(char *out, size_t size, const char *text)
{
    if (!out || size == 0) return;
    snprintf(out, size, "%s", text ? text : "");
}

int catalog_check(CATALOG *catalog, char *text, size_t size)
{
    if (text && size) text[0] = '\0';
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, "PRAGMA quick_check(1);", 1);
    if (!stmt) {
        copy_text(text, size, sqlite3_errmsg(catalog->db));
        return CATALOG_ERR_QUERY;
    }
    int rc;
    if (sqlite3_step(stmt) != SQLITE_ROW) {
        copy_text(text, size, sqlite3_errmsg(catalog->db));
        rc = CATALOG_ERR_QUERY;
    } else {
        const unsigned char *answer = sqlite3_column_text(stmt, 0);
        copy_text(text, size, answer ? (const char *)answer : "no answer");
        /* Damage has no code of its own: it reads as 4, like a file this
         * build must not change. */
        rc = answer && strcmp((const char *)answer, "ok") == 0 ? CATALOG_OK : 4;
    }
    sqlite3_finalize(stmt);
    return rc;
}

/* page_count x page_size, or -1. */
static int64_t database_size(sqlite3 *db)
{
    int64_t pages = 0, page_size = 0;
    if (!query_int(db, "PRAGMA page_count;", &pages) ||
        !query_int(db, "PRAGMA page_size;", &page_size) || page_size <= 0)
        return -1;
    return pages * page_size;
}

int catalog_compact(CATALOG *catalog, int64_t *before, int64_t *after)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    if (before) *before = database_size(catalog->db);
    int rc = catalog_exec(catalog->db, "PRAGMA wal_checkpoint(TRUNCATE);");
    if (rc == CATALOG_OK) rc = catalog_exec(catalog->db, "VACUUM;");
    if (after) *after = database_size(catalog->db);
    return rc;
}
