/* catalog_folders: one folder, one set of rows, and what back ups wrote.
 * Folders are recorded by the path their callers resolved; a folder that
 * an older version recorded under another name (a path through a link to
 * it) is folded into its own row here. Also the rows of a folder tree, the
 * marks of one-off work done on the catalog, and the digests of the
 * companion files back ups left at their destinations.
 *
 * Sections: folding, folder trees, one-off work, back-up notes. Every
 * operation holds the handle's lock; a fold runs in one transaction of its
 * own (a savepoint inside a caller's batch). The catalog never looks at
 * the disk: whoever calls these decides from it. */
#include "catalog_int.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// ---- folding ----

/* The id of the folder row of path, 0 when there is none (or on failure). */
static int64_t folder_row(sqlite3 *db, const char *path)
{
    sqlite3_stmt *stmt = catalog_prepare(db, "SELECT id FROM folders WHERE path=?;", 0);
    if (!stmt) return 0;
    sqlite3_bind_text(stmt, 1, path, -1, SQLITE_TRANSIENT);
    const int64_t id = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return id;
}

/* Runs sql with the ids given (parameters 1, 2, ...); 0 or 3. */
static int run_ids(sqlite3 *db, const char *sql, const std::vector<int64_t> &ids)
{
    sqlite3_stmt *stmt = catalog_prepare(db, sql, 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    int at = 1;
    for (int64_t id : ids) sqlite3_bind_int64(stmt, at++, id);
    const int rc = sqlite3_step(stmt) == SQLITE_DONE ? CATALOG_OK : catalog_fail(db);
    sqlite3_finalize(stmt);
    return rc;
}

/* One files row of the spelling's: its id and the id of the folder's own
 * row of the same name and version (0 none). */
struct FOLD_ROW {
    int64_t id, own;
};

/* The stack of row id as it stands now (an earlier merge may have moved
 * it); -1 on failure. */
static int64_t stack_of(sqlite3 *db, int64_t id)
{
    sqlite3_stmt *stmt = catalog_prepare(db, "SELECT stack_id FROM files WHERE id=?;", 0);
    if (!stmt) return -1;
    sqlite3_bind_int64(stmt, 1, id);
    const int step = sqlite3_step(stmt);
    const int64_t stack = step == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : step == SQLITE_DONE ? 0 : -1;
    if (stack < 0) catalog_fail(db);
    sqlite3_finalize(stmt);
    return stack;
}

/* The rows of folder from, each with its counterpart in folder to. */
static int fold_rows(sqlite3 *db, int64_t from, int64_t to, std::vector<FOLD_ROW> *rows)
{
    sqlite3_stmt *stmt = catalog_prepare(db,
                                         "SELECT f.id, coalesce(o.id, 0) "
                                         "FROM files f LEFT JOIN files o ON o.folder_id=?2 AND o.name=f.name AND "
                                         "o.version=f.version WHERE f.folder_id=?1 ORDER BY f.id;",
                                         0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(stmt, 1, from);
    sqlite3_bind_int64(stmt, 2, to);
    int step;
    try {
        while ((step = sqlite3_step(stmt)) == SQLITE_ROW)
            rows->push_back({sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)});
    } catch (...) {
        sqlite3_finalize(stmt);
        q_log(LOG_ERR, "catalog: no memory to fold the rows of a folder");
        return CATALOG_ERR_MEMORY;
    }
    sqlite3_finalize(stmt);
    return step == SQLITE_DONE ? CATALOG_OK : catalog_fail(db);
}

/* The folder's own row (1) takes from the spelling's (2) every mark and
 * text it has not set itself: what either set survives, and where both set
 * one, the own row's stays. */
static const char merge_marks[] =
    "UPDATE files SET "
    "rating=CASE WHEN rating<>0 THEN rating ELSE (SELECT rating FROM files WHERE id=?2) END, "
    "label=CASE WHEN label<>0 THEN label ELSE (SELECT label FROM files WHERE id=?2) END, "
    "flag=CASE WHEN flag<>0 THEN flag ELSE (SELECT flag FROM files WHERE id=?2) END, "
    "title=CASE WHEN coalesce(title,'')<>'' THEN title ELSE (SELECT title FROM files WHERE id=?2) END, "
    "caption=CASE WHEN coalesce(caption,'')<>'' THEN caption ELSE (SELECT caption FROM files WHERE id=?2) END, "
    "keywords=CASE WHEN coalesce(keywords,'')<>'' THEN keywords ELSE (SELECT keywords FROM files WHERE id=?2) END, "
    "place=CASE WHEN coalesce(place,'')<>'' THEN place ELSE (SELECT place FROM files WHERE id=?2) END "
    "WHERE id=?1;";

/* The files rows of from join those of to, version by version: a row
 * only under from moves over; a row under both is merged field by field
 * into to's (merge_marks), which also takes from's collections, and from's
 * stack when it has none; rows stacked on from's row follow it, those kept
 * for the trash too. */
static int fold_files(CATALOG *catalog, int64_t from, int64_t to)
{
    sqlite3 *db = catalog->db;
    std::vector<FOLD_ROW> rows;
    int rc = fold_rows(db, from, to, &rows);
    for (size_t i = 0; rc == CATALOG_OK && i < rows.size(); i++) {
        const FOLD_ROW &r = rows[i];
        if (!r.own) {
            rc = run_ids(db, "UPDATE files SET folder_id=?1 WHERE id=?2;", {to, r.id});
            continue;
        }
        const int64_t theirs = stack_of(db, r.id), own = stack_of(db, r.own);
        if (theirs < 0 || own < 0) {
            rc = CATALOG_ERR_QUERY;
            break;
        }
        rc = run_ids(db, merge_marks, {r.own, r.id});
        /* the stack the own row ends in: its own, else the spelling row's,
         * whose top, when it was that row, is now the own row */
        int64_t stack = own;
        if (!stack && theirs) stack = theirs == r.id ? r.own : theirs;
        if (rc == CATALOG_OK && stack != own)
            rc = run_ids(db, "UPDATE files SET stack_id=?1 WHERE id=?2;", {stack, r.own});
        if (rc == CATALOG_OK && theirs)
            rc = run_ids(db, "UPDATE files SET stack_id=?1 WHERE stack_id=?2 AND id<>?2;", {stack, r.id});
        /* the rows of that stack kept for the trash follow it too, before
         * the spelling's row goes and takes them out of it */
        if (rc == CATALOG_OK && theirs == r.id)
            rc = run_ids(db, "UPDATE trashed_files SET stack_id=?1 WHERE stack_id=?2;", {stack, r.id});
        if (rc == CATALOG_OK)
            rc = run_ids(db,
                         "INSERT OR IGNORE INTO collection_files(collection_id, file_id) SELECT collection_id, ?1 "
                         "FROM collection_files WHERE file_id=?2;",
                         {r.own, r.id});
        if (rc == CATALOG_OK) rc = run_ids(db, "DELETE FROM files WHERE id=?1;", {r.id});
    }
    return rc;
}

int catalog_folder_fold(CATALOG *catalog, const char *spelling, const char *folder)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(spelling, return CATALOG_ERR_ARGUMENT);
    q_check(folder, return CATALOG_ERR_ARGUMENT);
    if (!spelling[0] || !folder[0]) return CATALOG_ERR_ARGUMENT;
    if (strcmp(spelling, folder) == 0) return CATALOG_OK;
    CATALOG_LOCK(catalog);
    sqlite3 *db = catalog->db;
    const int64_t from = folder_row(db, spelling);
    const int own = catalog_open_batch(db, "catalog_fold");
    if (own < 0) return CATALOG_ERR_QUERY;
    int rc = CATALOG_OK;
    if (from) {
        int64_t to = 0;
        rc = catalog_folder_id_locked(catalog, folder, &to);
        if (rc == CATALOG_OK) rc = fold_files(catalog, from, to);
        /* every row has moved or merged: the spelling's folder row goes */
        if (rc == CATALOG_OK) rc = run_ids(db, "DELETE FROM folders WHERE id=?1;", {from});
    }
    if (rc == CATALOG_OK)
        rc = catalog_run_texts(db, "UPDATE OR IGNORE trashed_files SET folder=?1 WHERE folder=?2;", {folder, spelling});
    if (rc == CATALOG_OK) rc = catalog_run_texts(db, "DELETE FROM trashed_files WHERE folder=?1;", {spelling});
    if (rc == CATALOG_OK)
        rc = catalog_run_texts(db,
                               "UPDATE OR IGNORE moves SET source=?1 || substr(source, length(?2) + 1), "
                               "source_folder=?1 WHERE source_folder=?2;",
                               {folder, spelling});
    if (rc == CATALOG_OK) rc = catalog_run_texts(db, "DELETE FROM moves WHERE source_folder=?1;", {spelling});
    if (rc == CATALOG_OK)
        rc = catalog_run_texts(db,
                               "UPDATE moves SET destination=?1 || substr(destination, length(?2) + 1), "
                               "destination_folder=?1 WHERE destination_folder=?2;",
                               {folder, spelling});
    rc = catalog_close_batch(db, "catalog_fold", own, rc);
    if (rc == CATALOG_OK && from) q_log(LOG_NOTICE, "catalog: the rows of %s are now those of %s", spelling, folder);
    return rc;
}

int catalog_folders_each(CATALOG *catalog, void (*fn)(const char *path, void *user), void *user)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(fn, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, "SELECT path FROM folders;", 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        const unsigned char *path = sqlite3_column_text(stmt, 0);
        if (path) fn((const char *)path, user);
    }
    const int rc = step == SQLITE_DONE ? CATALOG_OK : catalog_fail(catalog->db);
    sqlite3_finalize(stmt);
    return rc;
}

// ---- folder trees ----

int catalog_files_within(CATALOG *catalog, const char *folder, LIST *list)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(folder, return CATALOG_ERR_ARGUMENT);
    q_check(list, return CATALOG_ERR_ARGUMENT);
    if (!folder[0]) return CATALOG_ERR_ARGUMENT;
    std::string own = folder;
    while (own.size() > 1 && own.back() == '/') own.pop_back();
    const std::string below = own == "/" ? own : own + "/";
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db,
                                         CATALOG_SELECT_LIST " WHERE f.version=0 AND (d.path=?1 OR "
                                                             "substr(d.path, 1, length(?2))=?2) ORDER BY d.path, "
                                                             "f.name;",
                                         0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_text(stmt, 1, own.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, below.c_str(), -1, SQLITE_TRANSIENT);
    int rc = CATALOG_OK, step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        CATALOG_ENTRY *entry = NULL;
        q_calloc(entry, CATALOG_ENTRY, 1);
        if (!entry || !list_push(list, entry, free)) {
            free(entry);
            rc = CATALOG_ERR_MEMORY;
            break;
        }
        catalog_entry_from_row(stmt, entry);
    }
    if (rc == CATALOG_OK && step != SQLITE_DONE) rc = catalog_fail(catalog->db);
    sqlite3_finalize(stmt);
    return rc;
}

// ---- one-off work ----

int catalog_settled(CATALOG *catalog, const char *name)
{
    q_check(catalog, return 0);
    q_check(name, return 0);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, "SELECT 1 FROM settled WHERE name=?;", 0);
    if (!stmt) return 0;
    sqlite3_bind_text(stmt, 1, name, -1, SQLITE_TRANSIENT);
    const int done = sqlite3_step(stmt) == SQLITE_ROW;
    sqlite3_finalize(stmt);
    return done;
}

int catalog_set_settled(CATALOG *catalog, const char *name)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(name, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    return catalog_run_texts(catalog->db, "INSERT OR IGNORE INTO settled(name) VALUES(?);", {name});
}

// ---- back-up notes ----

int catalog_backup_note(CATALOG *catalog, const char *path, const char *sha256)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(path, return CATALOG_ERR_ARGUMENT);
    q_check(sha256, return CATALOG_ERR_ARGUMENT);
    if (!path[0] || strlen(sha256) != 64) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    return catalog_run_texts(catalog->db, "INSERT OR REPLACE INTO backed_up(path, sha256) VALUES(?, ?);",
                             {path, sha256});
}

int catalog_backup_noted(CATALOG *catalog, const char *path, char out[65])
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(path, return CATALOG_ERR_ARGUMENT);
    q_check(out, return CATALOG_ERR_ARGUMENT);
    out[0] = '\0';
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, "SELECT sha256 FROM backed_up WHERE path=?;", 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_text(stmt, 1, path, -1, SQLITE_TRANSIENT);
    const int step = sqlite3_step(stmt);
    int rc = CATALOG_NOT_FOUND;
    if (step == SQLITE_ROW) {
        catalog_column_text(stmt, 0, out, 65);
        rc = CATALOG_OK;
    } else if (step != SQLITE_DONE) {
        rc = catalog_fail(catalog->db);
    }
    sqlite3_finalize(stmt);
    return rc;
}
