/* catalog_write: recording folders and files and changing what is stored
 * about them: transactions, rows, camera facts, texts, rating, label, flag
 * and capture time, pruning vanished files, virtual copies, removing and
 * moving files, stacks.
 *
 * Sections: transactions, folders and files, stored values, pruning,
 * virtual copies, removing and moving, stacks. Every operation holds the
 * handle's lock while it runs (callers: the UI thread and the file
 * workers). Whole-file operations act on every version of the file whose
 * row id is bound, through WHOLE_FILE: a join on the (folder_id, name,
 * version) index, so each costs the file's own rows and not a walk of its
 * folder.
 * Nothing here touches a photograph's file; pruning only lists its folder. */
#include "catalog_int.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>

#define WHOLE_FILE                                                                                             \
    "id IN (SELECT f.id FROM files g JOIN files f ON f.folder_id=g.folder_id AND f.name=g.name WHERE g.id=?)"

// ---- transactions ----

int catalog_begin(CATALOG *catalog)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    catalog->lock.lock();
    int rc = catalog_exec(catalog->db, "BEGIN IMMEDIATE;");
    if (rc != CATALOG_OK) {
        catalog->lock.unlock();
        return rc;
    }
    std::thread::id self = std::this_thread::get_id();
    if (catalog->in_transaction && catalog->owner == self) {
        /* SQLite ended this thread's last batch on its own (an error rolls
         * back): the new batch takes over the lock that one held. */
        catalog->lock.unlock();
    }
    catalog->in_transaction = 1;
    catalog->owner = self;
    return CATALOG_OK; /* the lock stays held until this thread commits */
}

int catalog_commit(CATALOG *catalog)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    catalog->lock.lock();
    int mine = catalog->in_transaction && catalog->owner == std::this_thread::get_id();
    int rc = catalog_exec(catalog->db, "COMMIT;");
    if (mine) {
        if (rc != CATALOG_OK && !sqlite3_get_autocommit(catalog->db)) {
            /* Never leave a batch open behind the lock: other threads would
             * write into it. */
            q_log(LOG_ERR, "catalog: the batch could not be committed and is rolled back");
            sqlite3_exec(catalog->db, "ROLLBACK;", NULL, NULL, NULL);
        }
        catalog->in_transaction = 0;
        catalog->lock.unlock(); /* the lock of catalog_begin */
    }
    catalog->lock.unlock();
    return rc;
}

// ---- folders and files ----

int catalog_split_path(const char *path, char *folder, size_t folder_size, const char **name)
{
    const char *sep = NULL;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') sep = p;
    if (!sep || !sep[1]) return CATALOG_ERR_ARGUMENT;
    size_t length = sep == path ? 1 : (size_t)(sep - path);
    if (length + 1 > folder_size) return CATALOG_ERR_ARGUMENT;
    memcpy(folder, path, length);
    folder[length] = '\0';
    *name = sep + 1;
    return CATALOG_OK;
}

int catalog_folder_id_locked(CATALOG *catalog, const char *path, int64_t *id)
{
    *id = 0;
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, "INSERT OR IGNORE INTO folders(path) VALUES(?);", 0);
    if (stmt) {
        sqlite3_bind_text(stmt, 1, path, -1, SQLITE_TRANSIENT);
        if (sqlite3_step(stmt) != SQLITE_DONE) catalog_fail(catalog->db);
        sqlite3_finalize(stmt);
    }
    stmt = catalog_prepare(catalog->db, "SELECT id FROM folders WHERE path=?;", 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_text(stmt, 1, path, -1, SQLITE_TRANSIENT);
    if (sqlite3_step(stmt) == SQLITE_ROW) *id = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    return *id ? CATALOG_OK : CATALOG_ERR_QUERY;
}

int catalog_folder_id(CATALOG *catalog, const char *path, int64_t *id)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(path, return CATALOG_ERR_ARGUMENT);
    q_check(id, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    return catalog_folder_id_locked(catalog, path, id);
}

/* Binds a text of a fixed-size field, never reading past it. */
static void bind_field(sqlite3_stmt *stmt, int index, const char *text, size_t size)
{
    sqlite3_bind_text(stmt, index, text, (int)strnlen(text, size), SQLITE_TRANSIENT);
}

int catalog_put(CATALOG *catalog, CATALOG_ENTRY *entry)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(entry, return CATALOG_ERR_ARGUMENT);
    if (entry->folder_id == 0 || entry->name[0] == '\0') return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    sqlite3 *db = catalog->db;
    {
        CatalogKept row(catalog, CATALOG_KEPT_PUT_ROW,
                        "INSERT INTO files(folder_id, name, size, mtime) VALUES(?,?,?,?) ON CONFLICT(folder_id, "
                        "name, version) DO UPDATE SET size=excluded.size, mtime=excluded.mtime;");
        if (!row.stmt) return CATALOG_ERR_QUERY;
        sqlite3_bind_int64(row.stmt, 1, entry->folder_id);
        bind_field(row.stmt, 2, entry->name, sizeof(entry->name));
        sqlite3_bind_int64(row.stmt, 3, entry->size);
        sqlite3_bind_int64(row.stmt, 4, entry->mtime);
        if (sqlite3_step(row.stmt) != SQLITE_DONE) catalog_fail(db);
    }
    entry->id = 0;
    CatalogKept find(catalog, CATALOG_KEPT_PUT_ID, "SELECT id FROM files WHERE folder_id=? AND name=? AND version=0;");
    if (!find.stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(find.stmt, 1, entry->folder_id);
    bind_field(find.stmt, 2, entry->name, sizeof(entry->name));
    if (sqlite3_step(find.stmt) == SQLITE_ROW) entry->id = sqlite3_column_int64(find.stmt, 0);
    return entry->id ? CATALOG_OK : CATALOG_ERR_QUERY;
}

/* catalog_put_metadata, or with keep_time catalog_put_facts: the capture
 * time the rows hold stays (the entry's goes only where they hold none)
 * and they are marked to be read again. */
static int put_facts(CATALOG *catalog, const CATALOG_ENTRY *entry, int keep_time)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(entry, return CATALOG_ERR_ARGUMENT);
    if (entry->id == 0) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    /* SET reads the row as it was, so both CASEs see the old time */
    sqlite3_stmt *stmt = catalog_prepare(
        catalog->db,
        keep_time ? "UPDATE files SET indexed=0, make=?1, model=?2, lens=?3, iso=?4, aperture=?5, shutter=?6, "
                    "focal=?7, width=?8, height=?9, "
                    "captured=CASE WHEN captured IS NULL OR captured=0 THEN ?10 ELSE captured END, "
                    "captured_ms=CASE WHEN captured IS NULL OR captured=0 THEN ?11 ELSE captured_ms END "
                    "WHERE " WHOLE_FILE ";"
                  : "UPDATE files SET indexed=1, make=?, model=?, lens=?, iso=?, aperture=?, shutter=?, "
                    "focal=?, width=?, height=?, captured=?, captured_ms=? WHERE " WHOLE_FILE ";",
        0);
    if (!stmt) return CATALOG_ERR_QUERY;
    bind_field(stmt, 1, entry->make, sizeof(entry->make));
    bind_field(stmt, 2, entry->model, sizeof(entry->model));
    bind_field(stmt, 3, entry->lens, sizeof(entry->lens));
    sqlite3_bind_double(stmt, 4, entry->iso);
    sqlite3_bind_double(stmt, 5, entry->aperture);
    sqlite3_bind_double(stmt, 6, entry->shutter);
    sqlite3_bind_double(stmt, 7, entry->focal);
    sqlite3_bind_int(stmt, 8, entry->width);
    sqlite3_bind_int(stmt, 9, entry->height);
    /* the camera's clock, which a run in another time zone reads the same */
    sqlite3_bind_int64(stmt, 10, entry->captured);
    sqlite3_bind_int(stmt, 11, entry->captured_ms >= 0 && entry->captured_ms <= 999 ? entry->captured_ms : 0);
    sqlite3_bind_int64(stmt, 12, entry->id);
    int rc = sqlite3_step(stmt) == SQLITE_DONE ? CATALOG_OK : catalog_fail(catalog->db);
    sqlite3_finalize(stmt);
    return rc;
}

int catalog_put_metadata(CATALOG *catalog, const CATALOG_ENTRY *entry)
{
    return put_facts(catalog, entry, 0);
}

int catalog_put_facts(CATALOG *catalog, const CATALOG_ENTRY *entry)
{
    return put_facts(catalog, entry, 1);
}

int catalog_version_id(CATALOG *catalog, const char *path, int version, int64_t *id)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(path, return CATALOG_ERR_ARGUMENT);
    q_check(id, return CATALOG_ERR_ARGUMENT);
    *id = 0;
    char folder[CATALOG_LONG_TEXT];
    const char *name = NULL;
    if (catalog_split_path(path, folder, sizeof(folder), &name)) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(
        catalog->db,
        "SELECT f.id FROM files f JOIN folders d ON d.id=f.folder_id WHERE d.path=? AND f.name=? "
        "AND f.version=?;",
        0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_text(stmt, 1, folder, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 2, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 3, version);
    int step = sqlite3_step(stmt);
    int rc = CATALOG_NOT_FOUND;
    if (step == SQLITE_ROW) {
        *id = sqlite3_column_int64(stmt, 0);
        rc = CATALOG_OK;
    } else if (step != SQLITE_DONE) {
        rc = catalog_fail(catalog->db);
    }
    sqlite3_finalize(stmt);
    return rc;
}

int catalog_file_id(CATALOG *catalog, const char *path, int64_t *id)
{
    return catalog_version_id(catalog, path, 0, id);
}

// ---- stored values ----

/* Runs a prepared one-row or whole-file update whose last parameter is the
 * id; the values before it are bound by the caller. */
static int run_update(CATALOG *catalog, sqlite3_stmt *stmt, int id_index, int64_t id)
{
    sqlite3_bind_int64(stmt, id_index, id);
    int rc = sqlite3_step(stmt) == SQLITE_DONE ? CATALOG_OK : catalog_fail(catalog->db);
    sqlite3_finalize(stmt);
    return rc;
}

/* The place: the non-empty ones of location, city, state and country
 * joined by ", ", stopping at the first that does not fit. */
static void join_place(const PHOTO_META *meta, char *out, size_t size)
{
    const char *parts[4] = {meta->location, meta->city, meta->state, meta->country};
    size_t used = 0;
    out[0] = '\0';
    for (const char *part : parts) {
        if (part[0] == '\0') continue;
        int n = snprintf(out + used, size - used, "%s%s", used ? ", " : "", part);
        if (n < 0 || (size_t)n >= size - used) {
            out[used] = '\0';
            break;
        }
        used += (size_t)n;
    }
}

int catalog_set_metadata(CATALOG *catalog, int64_t id, const PHOTO_META *meta)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(meta, return CATALOG_ERR_ARGUMENT);
    if (id == 0) return CATALOG_ERR_ARGUMENT;
    char keywords[2079], place[1032];
    meta_keywords_text(meta, keywords, sizeof(keywords));
    join_place(meta, place, sizeof(place));
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(
        catalog->db, "UPDATE files SET title=?, caption=?, keywords=?, place=? WHERE " WHOLE_FILE ";", 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    bind_field(stmt, 1, meta->title, sizeof(meta->title));
    bind_field(stmt, 2, meta->caption, sizeof(meta->caption));
    sqlite3_bind_text(stmt, 3, keywords, -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(stmt, 4, place, -1, SQLITE_TRANSIENT);
    return run_update(catalog, stmt, 5, id);
}

static int set_int(CATALOG *catalog, const char *sql, int value, int64_t id)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, sql, 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int(stmt, 1, value);
    return run_update(catalog, stmt, 2, id);
}

int catalog_set_rating(CATALOG *catalog, int64_t id, int rating)
{
    if (rating < 0 || rating > 5) return CATALOG_ERR_ARGUMENT;
    return set_int(catalog, "UPDATE files SET rating=? WHERE id=?;", rating, id);
}

int catalog_set_label(CATALOG *catalog, int64_t id, int label)
{
    if (label < 0 || label > 5) return CATALOG_ERR_ARGUMENT;
    return set_int(catalog, "UPDATE files SET label=? WHERE id=?;", label, id);
}

int catalog_set_rating_label_if_unset(CATALOG *catalog, int64_t id, int rating, int label)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    if (rating < 0 || rating > 5 || label < 0 || label > 5) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db,
                                         "UPDATE files SET rating=CASE WHEN ?1>0 THEN ?1 ELSE rating END, "
                                         "label=CASE WHEN ?2>0 THEN ?2 ELSE label END "
                                         "WHERE id=?3 AND rating=0 AND label=0;",
                                         0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int(stmt, 1, rating);
    sqlite3_bind_int(stmt, 2, label);
    return run_update(catalog, stmt, 3, id);
}

int catalog_set_flag(CATALOG *catalog, int64_t id, int flag)
{
    if (flag < -1 || flag > 1) return CATALOG_ERR_ARGUMENT;
    return set_int(catalog, "UPDATE files SET flag=? WHERE id=?;", flag, id);
}

int catalog_set_captured(CATALOG *catalog, int64_t id, int64_t captured)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt =
        catalog_prepare(catalog->db, "UPDATE files SET captured=? WHERE " WHOLE_FILE ";", 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(stmt, 1, captured);
    return run_update(catalog, stmt, 2, id);
}

// ---- pruning ----

/* The names as one JSON array of strings (bound to json_each, so no
 * shared table is needed and concurrent prunes cannot see each other's
 * names). Bytes of 0x80 and above go through as they are; quotes,
 * backslashes and control bytes are escaped. A new buffer, or NULL. */
static char *names_json(const char *const *names, size_t count, size_t *length)
{
    size_t need = 3;
    for (size_t i = 0; i < count; i++) {
        if (!names[i]) continue;
        need += 3;
        for (const unsigned char *p = (const unsigned char *)names[i]; *p; p++)
            need += *p < 0x20 ? 6 : (*p == '"' || *p == '\\') ? 2 : 1;
    }
    char *json = NULL;
    q_calloc(json, char, need);
    if (!json) return NULL;
    size_t at = 0;
    json[at++] = '[';
    for (size_t i = 0; i < count; i++) {
        if (!names[i]) continue;
        if (at > 1) json[at++] = ',';
        json[at++] = '"';
        for (const unsigned char *p = (const unsigned char *)names[i]; *p; p++) {
            if (*p < 0x20) {
                static const char hex[] = "0123456789abcdef";
                memcpy(json + at, "\\u00", 4);
                json[at + 4] = hex[*p >> 4];
                json[at + 5] = hex[*p & 15];
                at += 6;
            } else {
                if (*p == '"' || *p == '\\') json[at++] = '\\';
                json[at++] = (char)*p;
            }
        }
        json[at++] = '"';
    }
    json[at++] = ']';
    json[at] = '\0';
    *length = at;
    return json;
}

/* 1 when the folder exists and its listing can be read. */
static int folder_listable(const char *path)
{
    DIR *dir = opendir(path);
    if (!dir) return 0;
    closedir(dir);
    return 1;
}

int catalog_prune(CATALOG *catalog, int64_t folder_id, const char *const *names, size_t count)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(names || count == 0, return CATALOG_ERR_ARGUMENT);
    if (folder_id == 0) return CATALOG_ERR_ARGUMENT;
    char folder[4096] = "";
    {
        CATALOG_LOCK(catalog);
        sqlite3_stmt *stmt = catalog_prepare(catalog->db, "SELECT path FROM folders WHERE id=?;", 0);
        if (!stmt) return CATALOG_ERR_QUERY;
        sqlite3_bind_int64(stmt, 1, folder_id);
        int step = sqlite3_step(stmt);
        if (step == SQLITE_ROW) catalog_column_text(stmt, 0, folder, sizeof(folder));
        sqlite3_finalize(stmt);
        if (step == SQLITE_DONE) return CATALOG_OK; /* no such folder: nothing to prune */
        if (step != SQLITE_ROW) return CATALOG_ERR_QUERY;
    }
    /* Outside the lock: a slow or hung volume holds up nobody else. */
    if (!folder_listable(folder)) {
        q_log(LOG_NOTICE, "catalog: folder %s cannot be listed, its files stay in the catalog", folder);
        return CATALOG_OK;
    }
    size_t length = 0;
    char *json = names_json(names, count, &length);
    if (!json) return CATALOG_ERR_MEMORY;
    CATALOG_LOCK(catalog);
    int rc = CATALOG_ERR_QUERY;
    sqlite3_stmt *stmt = catalog_prepare(
        catalog->db,
        "DELETE FROM files WHERE folder_id=? AND name NOT IN (SELECT value FROM json_each(?));", 1);
    if (stmt) {
        sqlite3_bind_int64(stmt, 1, folder_id);
        sqlite3_bind_text(stmt, 2, json, (int)length, SQLITE_STATIC);
        if (sqlite3_step(stmt) == SQLITE_DONE) {
            rc = CATALOG_OK;
            int gone = sqlite3_changes(catalog->db);
            if (gone > 0)
                q_log(LOG_NOTICE, "catalog: %d file(s) gone from folder %lld", gone, (long long)folder_id);
        }
        sqlite3_finalize(stmt);
    }
    free(json);
    return rc;
}

// ---- virtual copies ----

int catalog_put_copy(CATALOG *catalog, int64_t id, int version, int64_t *new_id)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    if (id == 0 || version < 1) return CATALOG_ERR_ARGUMENT;
    if (new_id) *new_id = 0;
    CATALOG_LOCK(catalog);
    sqlite3 *db = catalog->db;
    sqlite3_stmt *stmt = catalog_prepare(
        db,
        "INSERT OR IGNORE INTO files(folder_id, name, size, mtime, rating, label, flag, indexed, "
        "make, model, lens, iso, aperture, shutter, focal, width, height, captured, captured_ms, "
        "title, caption, keywords, version) SELECT folder_id, name, size, mtime, rating, label, "
        "flag, indexed, make, model, lens, iso, aperture, shutter, focal, width, height, "
        "captured, captured_ms, title, caption, keywords, ? FROM files WHERE id=?;",
        0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int(stmt, 1, version);
    sqlite3_bind_int64(stmt, 2, id);
    int rc = sqlite3_step(stmt) == SQLITE_DONE ? CATALOG_OK : catalog_fail(db);
    sqlite3_finalize(stmt);
    if (rc != CATALOG_OK || !new_id) return rc;
    stmt = catalog_prepare(db, "SELECT id FROM files WHERE version=? AND " WHOLE_FILE ";", 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int(stmt, 1, version);
    sqlite3_bind_int64(stmt, 2, id);
    int step = sqlite3_step(stmt);
    if (step == SQLITE_ROW) {
        *new_id = sqlite3_column_int64(stmt, 0);
    } else {
        rc = step == SQLITE_DONE ? CATALOG_NOT_FOUND : catalog_fail(db);
    }
    sqlite3_finalize(stmt);
    return rc;
}

/* Runs a delete whose only parameter is id: 0 when rows went, 6 when none
 * did, 3 (not logged). */
static int delete_rows(CATALOG *catalog, const char *sql, int64_t id)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, sql, 1);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(stmt, 1, id);
    int rc = CATALOG_ERR_QUERY;
    if (sqlite3_step(stmt) == SQLITE_DONE)
        rc = sqlite3_changes(catalog->db) > 0 ? CATALOG_OK : CATALOG_NOT_FOUND;
    sqlite3_finalize(stmt);
    return rc;
}

int catalog_remove_copy(CATALOG *catalog, int64_t id)
{
    return delete_rows(catalog, "DELETE FROM files WHERE id=? AND version>0;", id);
}

int catalog_sync_copies(CATALOG *catalog, int64_t id, const int *versions, size_t count)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    if (id == 0 || (count > 0 && !versions)) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    int rc = CATALOG_OK;
    for (size_t i = 0; i < count; i++)
        if (versions[i] > 0 && catalog_put_copy(catalog, id, versions[i], NULL) != CATALOG_OK)
            rc = CATALOG_ERR_QUERY;
    int64_t surplus[64];
    int surplus_count = 0;
    {
        CatalogKept copies(catalog, CATALOG_KEPT_COPIES,
                           "SELECT id, version FROM files WHERE version>0 AND " WHOLE_FILE ";");
        if (!copies.stmt) return CATALOG_ERR_QUERY;
        sqlite3_bind_int64(copies.stmt, 1, id);
        int step = SQLITE_DONE;
        while (surplus_count < 64 && (step = sqlite3_step(copies.stmt)) == SQLITE_ROW) {
            int version = sqlite3_column_int(copies.stmt, 1);
            int wanted = 0;
            for (size_t i = 0; i < count && !wanted; i++) wanted = versions[i] == version;
            if (!wanted) surplus[surplus_count++] = sqlite3_column_int64(copies.stmt, 0);
        }
        if (surplus_count < 64 && step != SQLITE_DONE) rc = catalog_fail(catalog->db);
    } /* reset before the removals below write */
    for (int i = 0; i < surplus_count; i++) catalog_remove_copy(catalog, surplus[i]);
    return rc;
}

int catalog_folder_has_copies(CATALOG *catalog, int64_t folder_id)
{
    q_check(catalog, return 1);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, "SELECT 1 FROM files WHERE folder_id=? AND version>0 LIMIT 1;", 0);
    if (!stmt) return 1;
    sqlite3_bind_int64(stmt, 1, folder_id);
    const int step = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return step != SQLITE_DONE;
}

// ---- removing and moving ----

int catalog_remove_file(CATALOG *catalog, int64_t id)
{
    return delete_rows(catalog, "DELETE FROM files WHERE " WHOLE_FILE ";", id);
}

/* The version-0 row of another file recorded at (folder_id, name), or 0. */
static int64_t other_file_at(CATALOG *catalog, int64_t folder_id, const char *name, int64_t id)
{
    sqlite3_stmt *stmt = catalog_prepare(
        catalog->db,
        "SELECT id FROM files WHERE folder_id=? AND name=? AND version=0 AND (folder_id, name) "
        "NOT IN (SELECT folder_id, name FROM files WHERE id=?);",
        1);
    if (!stmt) return 0;
    sqlite3_bind_int64(stmt, 1, folder_id);
    sqlite3_bind_text(stmt, 2, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(stmt, 3, id);
    int64_t other = sqlite3_step(stmt) == SQLITE_ROW ? sqlite3_column_int64(stmt, 0) : 0;
    sqlite3_finalize(stmt);
    return other;
}

int catalog_move_file(CATALOG *catalog, int64_t id, const char *path)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(path, return CATALOG_ERR_ARGUMENT);
    char folder[CATALOG_LONG_TEXT];
    const char *name = NULL;
    if (catalog_split_path(path, folder, sizeof(folder), &name)) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    sqlite3 *db = catalog->db;
    int64_t folder_id = 0;
    if (catalog_folder_id_locked(catalog, folder, &folder_id) != CATALOG_OK) return CATALOG_ERR_QUERY;
    /* The removal of a file recorded at the target and the move belong
     * together: inside a caller's batch as a savepoint, else as a batch of
     * their own. */
    int own = sqlite3_get_autocommit(db);
    if (catalog_exec(db, own ? "BEGIN IMMEDIATE;" : "SAVEPOINT catalog_move;")) return CATALOG_ERR_QUERY;
    int rc = CATALOG_OK;
    int64_t other = other_file_at(catalog, folder_id, name, id);
    if (other && catalog_remove_file(catalog, other) == CATALOG_ERR_QUERY) rc = CATALOG_ERR_QUERY;
    if (rc == CATALOG_OK) {
        sqlite3_stmt *stmt =
            catalog_prepare(db, "UPDATE files SET folder_id=?, name=? WHERE " WHOLE_FILE ";", 1);
        rc = CATALOG_ERR_QUERY;
        if (stmt) {
            sqlite3_bind_int64(stmt, 1, folder_id);
            sqlite3_bind_text(stmt, 2, name, -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(stmt, 3, id);
            if (sqlite3_step(stmt) == SQLITE_DONE)
                rc = sqlite3_changes(db) > 0 ? CATALOG_OK : CATALOG_NOT_FOUND;
            sqlite3_finalize(stmt);
        }
    }
    if (rc != CATALOG_OK) {
        /* Also when the moved row is missing: the file recorded at the
         * target stays. */
        sqlite3_exec(db, own ? "ROLLBACK;" : "ROLLBACK TO catalog_move; RELEASE catalog_move;", NULL,
                     NULL, NULL);
        return rc;
    }
    if (catalog_exec(db, own ? "COMMIT;" : "RELEASE catalog_move;")) {
        if (own && !sqlite3_get_autocommit(db)) sqlite3_exec(db, "ROLLBACK;", NULL, NULL, NULL);
        return CATALOG_ERR_QUERY;
    }
    return rc;
}

// ---- stacks ----

/* A stack is named by its top's row id, and SQLite gives the id of a
 * removed last row to the next row recorded: a stack whose top went would
 * pass to whatever photograph comes next. So, in the statement that
 * removes a row, whichever way it goes (deleted, sent to the trash,
 * pruned, replaced by a move, a copy taken away), the rows of its stack
 * leave it, and so do the rows kept for the trash that name it.
 *
 * A kept row names the stack it was in as long as that stack's top is one:
 * when a top stops being one in any other way (unstacked, stacked under
 * another top, taken out of its stack), the kept rows of its stack go
 * where its rows go, as the rows still here do. Whoever sends a top to the
 * trash itself has its stack's kept rows name it by the negative of its
 * id first (catalog_trash_file), a name no files row bears; when that kept
 * top goes for good, the rows naming it leave its stack.
 *
 * Triggers of the connection's own (TEMP): the file's schema stays as it
 * is. */
int catalog_watch_stack_tops(sqlite3 *db)
{
    return catalog_exec(db,
                        "CREATE TEMP TRIGGER IF NOT EXISTS files_gone_unstack AFTER DELETE ON main.files "
                        "BEGIN UPDATE files SET stack_id=0 WHERE stack_id=old.id; END;"
                        "CREATE TEMP TRIGGER IF NOT EXISTS files_gone_unstack_kept AFTER DELETE ON main.files "
                        "BEGIN UPDATE trashed_files SET stack_id=0 WHERE stack_id=old.id; END;"
                        "CREATE TEMP TRIGGER IF NOT EXISTS files_top_moves_kept AFTER UPDATE OF stack_id ON "
                        "main.files WHEN old.stack_id=old.id AND new.stack_id IS NOT old.stack_id "
                        "BEGIN UPDATE trashed_files SET stack_id=new.stack_id WHERE stack_id=old.id; END;"
                        "CREATE TEMP TRIGGER IF NOT EXISTS kept_top_gone AFTER DELETE ON main.trashed_files "
                        "WHEN old.stack_id<0 AND old.stack_id=-old.id "
                        "BEGIN UPDATE trashed_files SET stack_id=0 WHERE stack_id=old.stack_id; END;");
}

/* Steps a statement that returns no rows: 0 when done, else 1 with the
 * cause noted and logged. */
static int step_failed(sqlite3 *db, sqlite3_stmt *stmt)
{
    if (sqlite3_step(stmt) == SQLITE_DONE) return 0;
    catalog_fail(db);
    return 1;
}

int catalog_stack(CATALOG *catalog, const int64_t *ids, size_t count, int64_t top)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(ids || count == 0, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3 *db = catalog->db;
    sqlite3_stmt *set_row = catalog_prepare(db, "UPDATE files SET stack_id=? WHERE id=?;", 1);
    sqlite3_stmt *move_stack =
        top ? catalog_prepare(db, "UPDATE files SET stack_id=? WHERE stack_id=?;", 1) : NULL;
    if (!set_row || (top && !move_stack)) {
        sqlite3_finalize(set_row);
        sqlite3_finalize(move_stack);
        return CATALOG_ERR_QUERY;
    }
    /* Without its own transaction nothing may be written: the steps would
     * land one by one, or inside someone else's batch. */
    if (catalog_exec(db, "BEGIN IMMEDIATE;")) {
        sqlite3_finalize(set_row);
        sqlite3_finalize(move_stack);
        return CATALOG_ERR_QUERY;
    }
    int failed = 0;
    for (size_t i = 0; i < count && !failed; i++) {
        if (top && ids[i] != top) {
            sqlite3_bind_int64(move_stack, 1, top);
            sqlite3_bind_int64(move_stack, 2, ids[i]);
            failed |= step_failed(db, move_stack);
            sqlite3_reset(move_stack);
        }
        sqlite3_bind_int64(set_row, 1, top);
        sqlite3_bind_int64(set_row, 2, ids[i]);
        failed |= step_failed(db, set_row);
        sqlite3_reset(set_row);
    }
    if (!failed && top) {
        sqlite3_bind_int64(set_row, 1, top);
        sqlite3_bind_int64(set_row, 2, top);
        failed |= step_failed(db, set_row);
        sqlite3_reset(set_row);
    }
    sqlite3_finalize(set_row);
    sqlite3_finalize(move_stack);
    if (!failed && catalog_exec(db, "COMMIT;")) failed = 1;
    if (failed && !sqlite3_get_autocommit(db)) catalog_exec(db, "ROLLBACK;");
    return failed ? CATALOG_ERR_QUERY : CATALOG_OK;
}

int catalog_unstack(CATALOG *catalog, int64_t top)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, "UPDATE files SET stack_id=? WHERE stack_id=?;", 1);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(stmt, 1, 0);
    sqlite3_bind_int64(stmt, 2, top);
    int rc = sqlite3_step(stmt) == SQLITE_DONE ? CATALOG_OK : catalog_fail(catalog->db);
    sqlite3_finalize(stmt);
    return rc;
}
