/* catalog_pending: rows that must outlive a moment when their file is
 * neither here nor there: moves under way, noted before the source is
 * deleted so that the rows follow the photograph whatever stops the move,
 * and the rows of photographs in the trash, kept aside until the file
 * comes back or the trash is emptied.
 *
 * Sections: moves, the trash. Every operation holds the handle's lock;
 * those that change more than one row run in one transaction of their own
 * (a savepoint inside a caller's batch). The catalog never looks at the
 * disk: whoever calls these decides from it (archive_catalog.cpp). */
#include "catalog_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

// ---- helpers (catalog_int.h) ----

int catalog_open_batch(sqlite3 *db, const char *savepoint)
{
    const int own = sqlite3_get_autocommit(db);
    char sql[96];
    snprintf(sql, sizeof sql, own ? "BEGIN IMMEDIATE;" : "SAVEPOINT %s;", savepoint);
    return catalog_exec(db, sql) ? -1 : own;
}

int catalog_close_batch(sqlite3 *db, const char *savepoint, int own, int rc)
{
    char sql[128];
    if (rc == CATALOG_OK) {
        snprintf(sql, sizeof sql, own ? "COMMIT;" : "RELEASE %s;", savepoint);
        if (catalog_exec(db, sql) == CATALOG_OK) return CATALOG_OK;
        rc = CATALOG_ERR_QUERY;
    }
    if (own) {
        if (!sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", NULL, NULL, NULL);
    } else {
        snprintf(sql, sizeof sql, "ROLLBACK TO %s; RELEASE %s;", savepoint, savepoint);
        sqlite3_exec(db, sql, NULL, NULL, NULL);
    }
    return rc;
}

int catalog_run_texts(sqlite3 *db, const char *sql, const std::vector<const char *> &texts, int *changes)
{
    sqlite3_stmt *stmt = catalog_prepare(db, sql, 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    for (size_t i = 0; i < texts.size(); i++) sqlite3_bind_text(stmt, (int)i + 1, texts[i], -1, SQLITE_TRANSIENT);
    const int rc = sqlite3_step(stmt) == SQLITE_DONE ? CATALOG_OK : catalog_fail(db);
    if (changes) *changes = rc == CATALOG_OK ? sqlite3_changes(db) : 0;
    sqlite3_finalize(stmt);
    return rc;
}

// ---- moves ----

int catalog_move_note(CATALOG *catalog, const char *source, const char *destination)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(source, return CATALOG_ERR_ARGUMENT);
    q_check(destination, return CATALOG_ERR_ARGUMENT);
    char from[CATALOG_LONG_TEXT], to[CATALOG_LONG_TEXT];
    const char *name = NULL;
    if (catalog_split_path(source, from, sizeof from, &name) ||
        catalog_split_path(destination, to, sizeof to, &name))
        return CATALOG_ERR_ARGUMENT;
    char started[32];
    snprintf(started, sizeof started, "%lld", (long long)time(NULL));
    CATALOG_LOCK(catalog);
    return catalog_run_texts(catalog->db,
                     "INSERT OR REPLACE INTO moves(source, destination, source_folder, destination_folder, "
                     "started) VALUES(?, ?, ?, ?, CAST(? AS INTEGER));",
                     {source, destination, from, to, started});
}

int catalog_move_done(CATALOG *catalog, const char *source, const char *destination)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(source, return CATALOG_ERR_ARGUMENT);
    q_check(destination, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3 *db = catalog->db;
    const int own = catalog_open_batch(db, "catalog_move_done");
    if (own < 0) return CATALOG_ERR_QUERY;
    int64_t id = 0;
    int rc = catalog_file_id(catalog, source, &id);
    if (rc == CATALOG_OK && strcmp(source, destination) != 0) rc = catalog_move_file(catalog, id, destination);
    if (rc == CATALOG_NOT_FOUND) rc = CATALOG_OK; /* nothing recorded of it: nothing to follow */
    if (rc == CATALOG_OK) rc = catalog_run_texts(db, "DELETE FROM moves WHERE source=?;", {source});
    return catalog_close_batch(db, "catalog_move_done", own, rc);
}

int catalog_move_drop(CATALOG *catalog, const char *source)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(source, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    return catalog_run_texts(catalog->db, "DELETE FROM moves WHERE source=?;", {source});
}

int catalog_moves_in(CATALOG *catalog, const char *folder, CATALOG_MOVE *items, int capacity, int *count)
{
    if (count) *count = 0;
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(folder, return CATALOG_ERR_ARGUMENT);
    q_check(items || capacity <= 0, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db,
                                         "SELECT source, destination FROM moves WHERE source_folder=?1 OR "
                                         "destination_folder=?1 ORDER BY rowid;",
                                         0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_text(stmt, 1, folder, -1, SQLITE_TRANSIENT);
    int n = 0, step = SQLITE_DONE;
    while (n < capacity && (step = sqlite3_step(stmt)) == SQLITE_ROW) {
        catalog_column_text(stmt, 0, items[n].source, sizeof items[n].source);
        catalog_column_text(stmt, 1, items[n].destination, sizeof items[n].destination);
        n++;
    }
    const int rc = n < capacity && step != SQLITE_DONE ? catalog_fail(catalog->db) : CATALOG_OK;
    sqlite3_finalize(stmt);
    if (count) *count = n;
    return rc;
}

// ---- the trash ----

/* The columns a kept row shares with its files row, in one order. */
#define KEPT_COLUMNS_HEAD                                                                                      \
    "size, mtime, rating, label, flag, indexed, make, model, lens, iso, aperture, shutter, focal, width, "    \
    "height, captured, title, caption, keywords, version"
#define KEPT_COLUMNS KEPT_COLUMNS_HEAD ", stack_id, place, captured_ms"

/* The stack a kept row (t) comes back in: the one it was in while that
 * stack's top is still there and still its top; none when the row was a
 * top itself (its members left when it went) or its top is gone, which
 * the kept row of an older catalog may still name, its id perhaps another
 * photograph's by now. */
#define RESTORED_STACK                                                                                         \
    "CASE WHEN t.stack_id!=t.id AND EXISTS(SELECT 1 FROM files s WHERE s.id=t.stack_id AND "                  \
    "s.stack_id=s.id) THEN t.stack_id ELSE 0 END"

int catalog_trash_file(CATALOG *catalog, int64_t id, const char *trash_path)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    if (id == 0) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    sqlite3 *db = catalog->db;
    CATALOG_ENTRY entry;
    if (catalog_get(catalog, id, &entry) != CATALOG_OK) return CATALOG_NOT_FOUND;
    char folder[CATALOG_LONG_TEXT];
    const char *name = NULL;
    if (catalog_split_path(entry.path, folder, sizeof folder, &name)) return CATALOG_ERR_ARGUMENT;
    const int own = catalog_open_batch(db, "catalog_trash");
    if (own < 0) return CATALOG_ERR_QUERY;
    int rc = catalog_run_texts(db, "DELETE FROM trashed_files WHERE folder=? AND name=?;", {folder, name});
    sqlite3_stmt *stmt = NULL;
    if (rc == CATALOG_OK)
        stmt = catalog_prepare(db,
                               "INSERT INTO trashed_files(id, folder, name, " KEPT_COLUMNS
                               ", collections, trash_path, trashed) SELECT f.id, ?, f.name, " KEPT_COLUMNS
                               ", coalesce((SELECT group_concat(collection_id) FROM collection_files c WHERE "
                               "c.file_id=f.id), ''), ?, ? FROM files f WHERE f.folder_id=(SELECT folder_id "
                               "FROM files WHERE id=?4) AND f.name=(SELECT name FROM files WHERE id=?4);",
                               0);
    if (rc == CATALOG_OK && !stmt) rc = CATALOG_ERR_QUERY;
    if (stmt) {
        sqlite3_bind_text(stmt, 1, folder, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, trash_path ? trash_path : "", -1, SQLITE_TRANSIENT);
        sqlite3_bind_int64(stmt, 3, (int64_t)time(NULL));
        sqlite3_bind_int64(stmt, 4, id);
        if (sqlite3_step(stmt) != SQLITE_DONE) rc = catalog_fail(db);
        sqlite3_finalize(stmt);
    }
    if (rc == CATALOG_OK) rc = catalog_remove_file(catalog, id);
    return catalog_close_batch(db, "catalog_trash", own, rc);
}

int catalog_trashed_in(CATALOG *catalog, const char *folder, CATALOG_TRASHED *items, int capacity, int *count)
{
    if (count) *count = 0;
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(folder, return CATALOG_ERR_ARGUMENT);
    q_check(items || capacity <= 0, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db,
                                         "SELECT name, trash_path, size, mtime FROM trashed_files WHERE "
                                         "folder=? AND version=0 ORDER BY name;",
                                         0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_text(stmt, 1, folder, -1, SQLITE_TRANSIENT);
    const size_t folder_length = strlen(folder);
    const int root = folder_length == 1 && (folder[0] == '/' || folder[0] == '\\');
    int n = 0, step = SQLITE_DONE;
    while (n < capacity && (step = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(stmt, 0);
        CATALOG_TRASHED *t = &items[n];
        memset(t, 0, sizeof *t);
        const int w = snprintf(t->path, sizeof t->path, root ? "%s%s" : "%s/%s", folder, name ? (const char *)name : "");
        if (w < 0 || (size_t)w >= sizeof t->path) continue;
        catalog_column_text(stmt, 1, t->trash_path, sizeof t->trash_path);
        t->size = sqlite3_column_int64(stmt, 2);
        t->mtime = sqlite3_column_int64(stmt, 3);
        n++;
    }
    const int rc = n < capacity && step != SQLITE_DONE ? catalog_fail(catalog->db) : CATALOG_OK;
    sqlite3_finalize(stmt);
    if (count) *count = n;
    return rc;
}

/* One kept row's id and collections. */
struct Kept {
    int64_t id;
    int version;
    std::string collections;
};

int catalog_trash_restore(CATALOG *catalog, const char *path)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(path, return CATALOG_ERR_ARGUMENT);
    char folder[CATALOG_LONG_TEXT];
    const char *name = NULL;
    if (catalog_split_path(path, folder, sizeof folder, &name)) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    sqlite3 *db = catalog->db;
    std::vector<Kept> kept;
    {
        sqlite3_stmt *stmt = catalog_prepare(
            db, "SELECT id, version, collections FROM trashed_files WHERE folder=? AND name=? ORDER BY version;", 0);
        if (!stmt) return CATALOG_ERR_QUERY;
        sqlite3_bind_text(stmt, 1, folder, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, name, -1, SQLITE_TRANSIENT);
        int step;
        while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
            const unsigned char *c = sqlite3_column_text(stmt, 2);
            kept.push_back(Kept{sqlite3_column_int64(stmt, 0), sqlite3_column_int(stmt, 1), c ? (const char *)c : ""});
        }
        sqlite3_finalize(stmt);
        if (step != SQLITE_DONE) return catalog_fail(db);
    }
    if (kept.empty()) return CATALOG_NOT_FOUND;
    int64_t folder_id = 0;
    if (catalog_folder_id_locked(catalog, folder, &folder_id) != CATALOG_OK) return CATALOG_ERR_QUERY;
    const int own = catalog_open_batch(db, "catalog_restore");
    if (own < 0) return CATALOG_ERR_QUERY;
    /* Rows made for the file while it was away know less than the kept
     * ones: the kept ones take their place. */
    int rc = CATALOG_OK;
    {
        sqlite3_stmt *stmt = catalog_prepare(db, "DELETE FROM files WHERE folder_id=? AND name=?;", 0);
        if (!stmt) rc = CATALOG_ERR_QUERY;
        if (stmt) {
            sqlite3_bind_int64(stmt, 1, folder_id);
            sqlite3_bind_text(stmt, 2, name, -1, SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE) rc = catalog_fail(db);
            sqlite3_finalize(stmt);
        }
    }
    sqlite3_stmt *insert = rc == CATALOG_OK ? catalog_prepare(db,
                                                              "INSERT INTO files(id, folder_id, name, " KEPT_COLUMNS
                                                              ") SELECT CASE WHEN EXISTS(SELECT 1 FROM files "
                                                              "WHERE id=t.id) THEN NULL ELSE t.id END, ?, t.name, "
                                                              KEPT_COLUMNS_HEAD ", " RESTORED_STACK
                                                              ", place, captured_ms FROM trashed_files t WHERE "
                                                              "t.folder=? AND t.name=? AND t.version=?;",
                                                              0)
                                            : NULL;
    sqlite3_stmt *member =
        rc == CATALOG_OK
            ? catalog_prepare(db,
                              "INSERT OR IGNORE INTO collection_files(collection_id, file_id) SELECT id, ? FROM "
                              "collections WHERE id=?;",
                              0)
            : NULL;
    if (rc == CATALOG_OK && (!insert || !member)) rc = CATALOG_ERR_QUERY;
    for (size_t i = 0; rc == CATALOG_OK && i < kept.size(); i++) {
        sqlite3_bind_int64(insert, 1, folder_id);
        sqlite3_bind_text(insert, 2, folder, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, kept[i].version);
        if (sqlite3_step(insert) != SQLITE_DONE) rc = catalog_fail(db);
        sqlite3_reset(insert);
        const int64_t row = sqlite3_last_insert_rowid(db);
        for (const char *p = kept[i].collections.c_str(); rc == CATALOG_OK && *p;) {
            char *end = NULL;
            const long long collection = strtoll(p, &end, 10);
            if (end == p) break;
            sqlite3_bind_int64(member, 1, row);
            sqlite3_bind_int64(member, 2, collection);
            if (sqlite3_step(member) != SQLITE_DONE) rc = catalog_fail(db);
            sqlite3_reset(member);
            p = *end == ',' ? end + 1 : end;
        }
    }
    sqlite3_finalize(insert);
    sqlite3_finalize(member);
    if (rc == CATALOG_OK) rc = catalog_run_texts(db, "DELETE FROM trashed_files WHERE folder=? AND name=?;", {folder, name});
    rc = catalog_close_batch(db, "catalog_restore", own, rc);
    if (rc == CATALOG_OK) q_log(LOG_NOTICE, "catalog: %s is back from the trash with its rows", path);
    return rc;
}

int catalog_trash_forget(CATALOG *catalog, const char *path)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(path, return CATALOG_ERR_ARGUMENT);
    char folder[CATALOG_LONG_TEXT];
    const char *name = NULL;
    if (catalog_split_path(path, folder, sizeof folder, &name)) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    int changes = 0;
    const int rc =
        catalog_run_texts(catalog->db, "DELETE FROM trashed_files WHERE folder=? AND name=?;", {folder, name}, &changes);
    return rc == CATALOG_OK && changes == 0 ? CATALOG_NOT_FOUND : rc;
}
