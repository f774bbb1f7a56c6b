/* catalog_int: what the catalog's files share and nobody else sees: the
 * handle, its lock, the statements it keeps, and the statement helpers
 * that log in one form. */
#ifndef CATALOG_INT_H
#define CATALOG_INT_H

#include <mutex>
#include <string>
#include <sqlite3.h>
#include <thread>
#include <vector>

#include "catalog.h"
#include "q_common.h"

/* The statements run once per file when a folder is recorded, prepared at
 * their first use and kept until the catalog closes: preparing them anew
 * for each of thousands of files cost more than running them. */
enum {
    CATALOG_KEPT_PUT_ROW,   /* catalog_put: the row insert or update */
    CATALOG_KEPT_PUT_ID,    /* catalog_put: the row id */
    CATALOG_KEPT_COPIES,    /* catalog_sync_copies: the copies recorded */
    CATALOG_KEPT_COUNT
};

struct CATALOG {
    sqlite3 *db;                  /* serialized-mode connection */
    sqlite3_stmt *kept[CATALOG_KEPT_COUNT] = {}; /* guarded by lock; finalized by catalog_close */
    std::recursive_mutex lock;    /* held around every operation, and from begin to commit */
    int in_transaction;           /* 1 while a catalog_begin holds the lock (guarded by lock) */
    std::thread::id owner;        /* the thread of that begin */
};

/* Holds the handle's lock for the rest of the enclosing block. */
#define CATALOG_LOCK(__cat) std::lock_guard<std::recursive_mutex> __catalog_guard((__cat)->lock)

/* The select list of one row, in the order catalog_entry_from_row reads. */
#define CATALOG_SELECT_LIST                                                                     \
    "SELECT f.id, f.folder_id, d.path, f.name, f.size, f.mtime, f.rating, f.label, f.flag, "   \
    "f.indexed, f.make, f.model, f.lens, f.iso, f.aperture, f.shutter, f.focal, f.width, "     \
    "f.height, f.captured, f.title, f.caption, f.keywords, f.version, f.stack_id, "            \
    "f.captured_ms FROM files f JOIN folders d ON d.id=f.folder_id"

/* Runs statements without parameters; logs "catalog: %s" and returns 3 on
 * failure, else 0. */
int catalog_exec(sqlite3 *db, const char *sql);
/* A prepared statement, or NULL (logged as "catalog: %s" unless quiet). */
sqlite3_stmt *catalog_prepare(sqlite3 *db, const char *sql, int quiet);
/* The kept statement of slot (prepared from sql at its first use), or NULL
 * (logged as "catalog: %s"). Only under the handle's lock, and only through
 * a CatalogKept, which resets it for the next use. A kept statement is
 * never used by a function its own user calls. */
sqlite3_stmt *catalog_kept(CATALOG *catalog, int slot, const char *sql);
/* Finalizes the kept statements, under the handle's lock. */
void catalog_kept_finalize(CATALOG *catalog);

/* Holds a kept statement for the rest of the enclosing block and leaves it
 * reset, its parameters cleared, on every way out: a statement left
 * stepped would hold its read open. */
struct CatalogKept {
    sqlite3_stmt *stmt;
    CatalogKept(CATALOG *catalog, int slot, const char *sql) : stmt(catalog_kept(catalog, slot, sql)) {}
    ~CatalogKept()
    {
        if (!stmt) return;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
    }
    CatalogKept(const CatalogKept &) = delete;
    CatalogKept &operator=(const CatalogKept &) = delete;
};

/* Logs "catalog: %s" with the connection's last error; returns 3. */
int catalog_fail(sqlite3 *db);
/* A rule text written before the catalog held clocks, with each non-zero
 * captured_min and captured_max (moments, as catalog_filter_from_rule
 * reads them) turned into the clock it shows in the zone now
 * (meta_time_to_clock); every other byte as it was. 1 with the text in
 * out when a value changed, 0 when none did, -1 when memory ran out (out
 * untouched unless 1). */
int catalog_rule_times_to_clocks(const char *rule, std::string *out);
/* Fills entry from the 26 columns of CATALOG_SELECT_LIST (zeroed first). */
void catalog_entry_from_row(sqlite3_stmt *stmt, CATALOG_ENTRY *entry);
/* Copies a column's text bounded into out (size bytes); NULL gives "". */
void catalog_column_text(sqlite3_stmt *stmt, int column, char *out, size_t size);
/* Splits a full path at its last separator: 0, or 1 when it cannot. */
int catalog_split_path(const char *path, char *folder, size_t folder_size, const char **name);
/* The row of path's folder (made when missing), under the caller's lock. */
int catalog_folder_id_locked(CATALOG *catalog, const char *path, int64_t *id);

/* Makes every removal of a files row on this connection take the rows of
 * its stack, and the rows kept for the trash that name it, out of that
 * stack in the same statement; a top that stops being one otherwise takes
 * the kept rows of its stack where its own row goes; a kept top that goes
 * for good takes the kept rows of its stack out of it. 0 or 3. */
int catalog_watch_stack_tops(sqlite3 *db);

/* Opens a transaction of its own, or a savepoint of that name inside a
 * caller's batch; 1 when it is a transaction of its own, 0 a savepoint,
 * -1 failed. */
int catalog_open_batch(sqlite3 *db, const char *savepoint);
/* Commits (rc 0) or rolls back what catalog_open_batch opened; 0, or 3
 * (rc when it was not 0). */
int catalog_close_batch(sqlite3 *db, const char *savepoint, int own, int rc);
/* Runs sql with text parameters; 0, or 3 (logged). *changes (optional)
 * gets the rows changed. */
int catalog_run_texts(sqlite3 *db, const char *sql, const std::vector<const char *> &texts, int *changes = NULL);

#endif
