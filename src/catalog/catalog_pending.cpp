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
 * top itself (catalog_trash_restore makes it one again when the rows of
 * its stack wait for it), when its top is in the trash too (a negative
 * name) or gone, which the kept row of an older catalog may still name,
 * its id perhaps another photograph's by now. */
#define RESTORED_STACK                                                                                         \
    "CASE WHEN t.stack_id>0 AND t.stack_id!=t.id AND EXISTS(SELECT 1 FROM files s WHERE s.id=t.stack_id AND "  \
    "s.stack_id=s.id) THEN t.stack_id ELSE 0 END"

#define KEPT_TOPS_MAX 64 /* rows of one file that head a stack: the file and its 32 copies fit */

/* The rows of the file of row id that head a stack are going to the trash
 * with it: the kept rows of each such stack, its own among them, name it
 * by the negative of its id from now on, which no files row bears, so
 * that neither a photograph recorded under the freed id nor one stacked
 * under it later is taken for their top. Where another stack in the trash
 * bears that name already (the id was freed and given again), they leave
 * their stack instead. Under the caller's batch. 0 or 3. */
static int keep_stacks_of(sqlite3 *db, int64_t id)
{
    int64_t tops[KEPT_TOPS_MAX];
    int n = 0, step = SQLITE_DONE;
    sqlite3_stmt *stmt = catalog_prepare(db,
                                         "SELECT f.id FROM files g JOIN files f ON f.folder_id=g.folder_id AND "
                                         "f.name=g.name WHERE g.id=? AND f.stack_id=f.id;",
                                         0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(stmt, 1, id);
    while (n < KEPT_TOPS_MAX && (step = sqlite3_step(stmt)) == SQLITE_ROW) tops[n++] = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    if (n < KEPT_TOPS_MAX && step != SQLITE_DONE) return catalog_fail(db);
    sqlite3_stmt *taken = catalog_prepare(db, "SELECT EXISTS(SELECT 1 FROM trashed_files WHERE stack_id=?);", 0);
    sqlite3_stmt *rename = catalog_prepare(db, "UPDATE trashed_files SET stack_id=? WHERE stack_id=?;", 0);
    int rc = taken && rename ? CATALOG_OK : CATALOG_ERR_QUERY;
    for (int i = 0; rc == CATALOG_OK && i < n; i++) {
        sqlite3_bind_int64(taken, 1, -tops[i]);
        const int clash = sqlite3_step(taken) == SQLITE_ROW ? sqlite3_column_int(taken, 0) : -1;
        sqlite3_reset(taken);
        if (clash < 0) {
            rc = catalog_fail(db);
            break;
        }
        sqlite3_bind_int64(rename, 1, clash ? 0 : -tops[i]);
        sqlite3_bind_int64(rename, 2, tops[i]);
        if (sqlite3_step(rename) != SQLITE_DONE) rc = catalog_fail(db);
        sqlite3_reset(rename);
    }
    sqlite3_finalize(taken);
    sqlite3_finalize(rename);
    return rc;
}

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
    if (rc == CATALOG_OK) rc = keep_stacks_of(db, id);
    if (rc == CATALOG_OK) rc = catalog_remove_file(catalog, id);
    return catalog_close_batch(db, "catalog_trash", own, rc);
}

int catalog_trashed_next(CATALOG *catalog, const char *folder, char after[CATALOG_NAME], CATALOG_TRASHED *items,
                         int capacity, int *count)
{
    if (count) *count = 0;
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(folder, return CATALOG_ERR_ARGUMENT);
    q_check(after, return CATALOG_ERR_ARGUMENT);
    q_check(items || capacity <= 0, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db,
                                         "SELECT t.name, t.trash_path, t.size, t.mtime, EXISTS(SELECT 1 FROM "
                                         "trashed_files k WHERE k.folder=t.folder AND k.name=t.name AND "
                                         "k.stack_id<0 AND k.stack_id=-k.id) FROM trashed_files t WHERE "
                                         "t.folder=? AND t.version=0 AND t.name>? ORDER BY t.name LIMIT ?;",
                                         0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_text(stmt, 1, folder, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, after, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 3, capacity > 0 ? capacity : 0);
    const size_t folder_length = strlen(folder);
    const int root = folder_length == 1 && (folder[0] == '/' || folder[0] == '\\');
    int n = 0, step = SQLITE_DONE;
    while (n < capacity && (step = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char *name = sqlite3_column_text(stmt, 0);
        CATALOG_TRASHED *t = &items[n];
        memset(t, 0, sizeof *t);
        const int w = snprintf(t->path, sizeof t->path, root ? "%s%s" : "%s/%s", folder, name ? (const char *)name : "");
        if (w < 0 || (size_t)w >= sizeof t->path) t->path[0] = '\0';
        catalog_column_text(stmt, 1, t->trash_path, sizeof t->trash_path);
        t->size = sqlite3_column_int64(stmt, 2);
        t->mtime = sqlite3_column_int64(stmt, 3);
        t->top = sqlite3_column_int(stmt, 4);
        catalog_column_text(stmt, 0, after, CATALOG_NAME);
        n++;
    }
    const int rc = step != SQLITE_DONE && step != SQLITE_ROW ? catalog_fail(catalog->db) : CATALOG_OK;
    sqlite3_finalize(stmt);
    if (count) *count = n;
    return rc;
}

int catalog_trashed_in(CATALOG *catalog, const char *folder, CATALOG_TRASHED *items, int capacity, int *count)
{
    char after[CATALOG_NAME] = "";
    return catalog_trashed_next(catalog, folder, after, items, capacity, count);
}

/* One kept row's id, version, collections and stack. */
struct Kept {
    int64_t id;
    int version;
    std::string collections;
    int64_t stack;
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
            db,
            "SELECT id, version, collections, stack_id FROM trashed_files WHERE folder=? AND name=? ORDER BY "
            "stack_id<0 AND stack_id=-id DESC, version;",
            0);
        if (!stmt) return CATALOG_ERR_QUERY;
        sqlite3_bind_text(stmt, 1, folder, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(stmt, 2, name, -1, SQLITE_TRANSIENT);
        int step;
        while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
            const unsigned char *c = sqlite3_column_text(stmt, 2);
            kept.push_back(Kept{sqlite3_column_int64(stmt, 0), sqlite3_column_int(stmt, 1), c ? (const char *)c : "",
                                sqlite3_column_int64(stmt, 3)});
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
    /* a top back from the trash heads its stack again while rows of that
     * stack wait in the trash (they come back into it) */
    sqlite3_stmt *waiting =
        rc == CATALOG_OK ? catalog_prepare(db,
                                           "SELECT EXISTS(SELECT 1 FROM trashed_files WHERE stack_id=?1 AND NOT "
                                           "(folder=?2 AND name=?3 AND version=?4));",
                                           0)
                         : NULL;
    sqlite3_stmt *heads = rc == CATALOG_OK ? catalog_prepare(db, "UPDATE files SET stack_id=?1 WHERE id=?1;", 0) : NULL;
    sqlite3_stmt *names =
        rc == CATALOG_OK ? catalog_prepare(db, "UPDATE trashed_files SET stack_id=?1 WHERE stack_id=?2;", 0) : NULL;
    if (rc == CATALOG_OK && (!insert || !member || !waiting || !heads || !names)) rc = CATALOG_ERR_QUERY;
    for (size_t i = 0; rc == CATALOG_OK && i < kept.size(); i++) {
        sqlite3_bind_int64(insert, 1, folder_id);
        sqlite3_bind_text(insert, 2, folder, -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 3, name, -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(insert, 4, kept[i].version);
        if (sqlite3_step(insert) != SQLITE_DONE) rc = catalog_fail(db);
        sqlite3_reset(insert);
        const int64_t row = sqlite3_last_insert_rowid(db);
        if (rc == CATALOG_OK && kept[i].stack < 0 && kept[i].stack == -kept[i].id) {
            sqlite3_bind_int64(waiting, 1, kept[i].stack);
            sqlite3_bind_text(waiting, 2, folder, -1, SQLITE_TRANSIENT);
            sqlite3_bind_text(waiting, 3, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int(waiting, 4, kept[i].version);
            const int wait = sqlite3_step(waiting) == SQLITE_ROW ? sqlite3_column_int(waiting, 0) : -1;
            sqlite3_reset(waiting);
            if (wait < 0) rc = catalog_fail(db);
            if (wait > 0) {
                sqlite3_bind_int64(heads, 1, row);
                if (sqlite3_step(heads) != SQLITE_DONE) rc = catalog_fail(db);
                sqlite3_reset(heads);
                sqlite3_bind_int64(names, 1, row);
                sqlite3_bind_int64(names, 2, kept[i].stack);
                if (rc == CATALOG_OK && sqlite3_step(names) != SQLITE_DONE) rc = catalog_fail(db);
                sqlite3_reset(names);
            }
        }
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
    sqlite3_finalize(waiting);
    sqlite3_finalize(heads);
    sqlite3_finalize(names);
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
