/* catalog_query: reading the catalog: one row, filtered, ordered and
 * grouped lists of rows, counts, the distinct keywords, and the plain and
 * smart collections.
 *
 * Sections: rows, filters as SQL, queries and counts, keywords,
 * collections. Every value of a filter is bound, never formatted into the
 * statement; the user's texts keep LIKE's wildcards ("50%" matches any text
 * holding 50). A query holds the handle's lock while it steps. */
#include "catalog_int.h"

#include <cstdio>
#include <cstring>

// ---- rows ----

void catalog_column_text(sqlite3_stmt *stmt, int column, char *out, size_t size)
{
    const unsigned char *text = sqlite3_column_text(stmt, column);
    // The byte count is asked for after the text, so it measures the UTF-8 form just fetched. A
    // NULL column gives a null pointer, which becomes length 0 and an empty string.
    size_t length = text ? (size_t)sqlite3_column_bytes(stmt, column) : 0;
    // size must be at least 1, since size - 1 would wrap for 0. With size 8, a text of 10 bytes is
    // cut to 7 and the terminator takes the last byte.
    if (length > size - 1) length = size - 1;
    if (length) memcpy(out, text, length);
    out[length] = '\0';
}

// Reads by position: columns 0 to 25 must stand in the order CATALOG_SELECT_LIST names them, so a
// column added there needs its number here. The statement must be standing on a row.
void catalog_entry_from_row(sqlite3_stmt *stmt, CATALOG_ENTRY *entry)
{
    memset(entry, 0, sizeof(*entry));
    entry->id = sqlite3_column_int64(stmt, 0);
    entry->folder_id = sqlite3_column_int64(stmt, 1);
    // This pointer belongs to the statement and lasts until the next step or finalize; it is used
    // for the path before either happens.
    const unsigned char *folder = sqlite3_column_text(stmt, 2);
    catalog_column_text(stmt, 3, entry->name, sizeof(entry->name));
    /* A cut path would name another file: one that does not fit stays empty. */
    const int n = snprintf(entry->path, sizeof(entry->path), "%s/%s", folder ? (const char *)folder : "", entry->name);
    // snprintf returns the length it wanted, without the terminator, so a result equal to the
    // buffer size already means a cut path.
    if (n < 0 || (size_t)n >= sizeof(entry->path)) entry->path[0] = '\0';
    entry->size = sqlite3_column_int64(stmt, 4);
    entry->mtime = sqlite3_column_int64(stmt, 5);
    // SQLite's numeric readers return 0 for NULL, so from here on a missing number and a stored 0
    // look the same in the entry.
    entry->rating = sqlite3_column_int(stmt, 6);
    entry->label = sqlite3_column_int(stmt, 7);
    entry->flag = sqlite3_column_int(stmt, 8);
    entry->indexed = sqlite3_column_int(stmt, 9);
    catalog_column_text(stmt, 10, entry->make, sizeof(entry->make));
    catalog_column_text(stmt, 11, entry->model, sizeof(entry->model));
    catalog_column_text(stmt, 12, entry->lens, sizeof(entry->lens));
    entry->iso = sqlite3_column_double(stmt, 13);
    entry->aperture = sqlite3_column_double(stmt, 14);
    entry->shutter = sqlite3_column_double(stmt, 15);
    entry->focal = sqlite3_column_double(stmt, 16);
    entry->width = sqlite3_column_int(stmt, 17);
    entry->height = sqlite3_column_int(stmt, 18);
    entry->captured = sqlite3_column_int64(stmt, 19); /* the camera's clock reading */
    catalog_column_text(stmt, 20, entry->title, sizeof(entry->title));
    catalog_column_text(stmt, 21, entry->caption, sizeof(entry->caption));
    catalog_column_text(stmt, 22, entry->keywords, sizeof(entry->keywords));
    entry->version = sqlite3_column_int(stmt, 23);
    entry->stack_id = sqlite3_column_int64(stmt, 24);
    entry->captured_ms = sqlite3_column_int(stmt, 25);
}

// Reads one file by id. An id that matches no row returns CATALOG_ERR_QUERY, just as a failed step
// does, and entry is left untouched in both cases.
int catalog_get(CATALOG *catalog, int64_t id, CATALOG_ENTRY *entry)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(entry, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, CATALOG_SELECT_LIST " WHERE f.id=?;", 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(stmt, 1, id);
    int rc = CATALOG_ERR_QUERY;
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        catalog_entry_from_row(stmt, entry);
        rc = CATALOG_OK;
    }
    sqlite3_finalize(stmt);
    return rc;
}

// ---- filters as SQL ----

enum { BOUND_INT, BOUND_DOUBLE, BOUND_TEXT };

// One parameter waiting to be bound; kind tells where_bind which of the three value fields holds
// it.
struct BOUND_VALUE {
    int kind;
    int64_t integer;
    double real;
    // With CATALOG_TEXT at 128, that is 1 + 127 + 1 bytes and the terminator: 130.
    char text[CATALOG_TEXT + 2]; /* "%" + at most 127 bytes + "%" */
};

// A condition text and its values, built together. The values stand in the order of the question
// marks in sql, so values[i] belongs to parameter i + 1.
struct WHERE_CLAUSE {
    char sql[768]; /* every fragment at once takes about 470 bytes */
    BOUND_VALUE values[24]; /* at most 16 conditions, the text one bound five times */
    int count;
};

// Appends the fragment and its value in one step, which keeps the two in the same order. The
// fragment must hold exactly one question mark. Room is not tested here: the array sizes in
// WHERE_CLAUSE have to cover all the conditions where_build can add.
static void add_int(WHERE_CLAUSE *w, const char *fragment, int64_t value)
{
    strcat(w->sql, fragment);
    BOUND_VALUE *v = &w->values[w->count++];
    v->kind = BOUND_INT;
    v->integer = value;
}

static void add_double(WHERE_CLAUSE *w, const char *fragment, double value)
{
    strcat(w->sql, fragment);
    BOUND_VALUE *v = &w->values[w->count++];
    v->kind = BOUND_DOUBLE;
    v->real = value;
}

/* A LIKE pattern "%text%" bound times times. */
static void add_like(WHERE_CLAUSE *w, const char *fragment, const char *text, int times)
{
    // The fragment must hold exactly as many question marks as times says, or the parameters after
    // it would shift.
    strcat(w->sql, fragment);
    for (int i = 0; i < times; i++) {
        BOUND_VALUE *v = &w->values[w->count++];
        v->kind = BOUND_TEXT;
        // The doubled percent signs print one each, so "EOS" becomes "%EOS%". The precision limits
        // the copy to what the value's buffer holds.
        snprintf(v->text, sizeof(v->text), "%%%.*s%%", (int)strnlen(text, CATALOG_TEXT - 1), text);
    }
}

// Turns each condition the filter sets into a fragment and its values. Sixteen conditions bind one
// value each and the text condition five, so at most 21 of the 24 slots are used. A new condition
// has to be counted against both arrays. A NULL column makes its comparison untrue, so the row
// drops out when that condition is set.
static void where_build(const CATALOG_FILTER *f, WHERE_CLAUSE *w)
{
    memset(w, 0, sizeof(*w));
    // The condition that is true for all rows lets each fragment start with AND, whichever comes
    // first; with nothing set, no row is filtered out.
    strcpy(w->sql, " WHERE 1=1");
    if (f->folder_id != 0) add_int(w, " AND f.folder_id=?", f->folder_id);
    if (f->min_rating > 0) add_int(w, " AND f.rating>=?", f->min_rating);
    // 0 is a real upper bound here and leaves only ratings of 0 or less; a negative value means no
    // bound.
    if (f->max_rating >= 0) add_int(w, " AND f.rating<=?", f->max_rating);
    if (f->label >= 0) add_int(w, " AND f.label=?", f->label);
    // -1 is a flag value that can be asked for, so "any flag" needs a number below it;
    // catalog_filter_init uses -2.
    if (f->flag >= -1) add_int(w, " AND f.flag=?", f->flag);
    if (f->model[0]) add_like(w, " AND f.model LIKE ?", f->model, 1);
    if (f->lens[0]) add_like(w, " AND f.lens LIKE ?", f->lens, 1);
    if (f->iso_min > 0) add_double(w, " AND f.iso>=?", f->iso_min);
    if (f->iso_max > 0) add_double(w, " AND f.iso<=?", f->iso_max);
    if (f->aperture_min > 0) add_double(w, " AND f.aperture>=?", f->aperture_min);
    if (f->aperture_max > 0) add_double(w, " AND f.aperture<=?", f->aperture_max);
    if (f->shutter_min > 0) add_double(w, " AND f.shutter>=?", f->shutter_min);
    if (f->shutter_max > 0) add_double(w, " AND f.shutter<=?", f->shutter_max);
    // Only 0 means no bound, so a negative clock reading still works as a limit.
    if (f->captured_min != 0) add_int(w, " AND f.captured>=?", f->captured_min);
    if (f->captured_max != 0) add_int(w, " AND f.captured<=?", f->captured_max);
    // Tests the stored membership rows only; the rule text of a smart collection is not consulted
    // here.
    if (f->collection_id != 0)
        add_int(w, " AND f.id IN (SELECT file_id FROM collection_files WHERE collection_id=?)",
                f->collection_id);
    // The parentheses are needed because AND binds tighter than OR: without them a row matching on
    // place alone would pass whatever the other conditions say. A NULL column does no harm, since
    // one true comparison is enough for OR.
    if (f->text[0])
        add_like(w,
                 " AND (f.name LIKE ? OR f.title LIKE ? OR f.caption LIKE ? OR f.keywords LIKE ? "
                 "OR f.place LIKE ?)",
                 f->text, 5);
}

// Binds the values in order, parameter numbers starting at 1. SQLITE_STATIC means SQLite keeps
// pointers into w instead of copying, so w must stay alive and unchanged until the statement is
// finalized; both callers keep it as a local for that long.
static void where_bind(sqlite3_stmt *stmt, const WHERE_CLAUSE *w)
{
    for (int i = 0; i < w->count; i++) {
        const BOUND_VALUE *v = &w->values[i];
        if (v->kind == BOUND_INT)
            sqlite3_bind_int64(stmt, i + 1, v->integer);
        else if (v->kind == BOUND_DOUBLE)
            sqlite3_bind_double(stmt, i + 1, v->real);
        else
            sqlite3_bind_text(stmt, i + 1, v->text, -1, SQLITE_STATIC);
    }
}

/* The group prefix that puts rows of one group together, rows without a
 * value last. */
static const char *group_prefix(int group)
{
    // A test such as COALESCE(f.iso,0)<=0 yields 0 or 1, and 0 sorts first, so rows with a value
    // come before those without. Each prefix ends in a comma because order_build always puts
    // another key after it. NATSORT is not built into SQLite and must be registered on the
    // connection before these texts are prepared.
    switch (group) {
    // SQLite treats NULL as smaller than any number, so descending order puts unrated rows last
    // without an extra test.
    case 1: return "f.rating DESC, ";
    case 2: return "COALESCE(f.label,0)=0, f.label, ";
    case 3: return "f.flag DESC, ";
    case 4:
        return "(COALESCE(f.make,'')='' AND COALESCE(f.model,'')=''), f.make COLLATE NATSORT, "
               "f.model COLLATE NATSORT, ";
    case 5: return "COALESCE(f.lens,'')='', f.lens COLLATE NATSORT, ";
    case 6: return "COALESCE(f.iso,0)<=0, f.iso, ";
    case 7: return "COALESCE(f.aperture,0)<=0, f.aperture, ";
    case 8: return "COALESCE(f.shutter,0)<=0, f.shutter, ";
    case 9: return "COALESCE(f.focal,0)<=0, f.focal, ";
    case 10: return "d.path COLLATE NATSORT, ";
    default: return "";
    }
}

/* Versions always follow their file in ascending order. */
static void order_build(const CATALOG_FILTER *f, char *out, size_t size)
{
    const char *g = group_prefix(f->group);
    // The direction applies to the sort keys but not to the group prefix, so reversing the sort
    // leaves the groups in place.
    const char *d = f->descending ? " DESC" : "";
    // For sort 1 the test for a missing capture time carries no direction, so rows without one
    // come last both ways; milliseconds then separate shots of the same second. Sort 2 keeps the
    // highest rating first and reverses only the names within a rating. Other values sort by name.
    if (f->sort == 1)
        snprintf(out, size,
                 " ORDER BY %sCOALESCE(f.captured,0)=0, f.captured%s, f.captured_ms%s, f.name "
                 "COLLATE NATSORT%s, f.version",
                 g, d, d, d);
    else if (f->sort == 2)
        snprintf(out, size, " ORDER BY %sf.rating DESC, f.name COLLATE NATSORT%s, f.version", g, d);
    else
        snprintf(out, size, " ORDER BY %sf.name COLLATE NATSORT%s, f.version", g, d);
}

// ---- queries and counts ----

int catalog_query_into(CATALOG *catalog, const CATALOG_FILTER *filter, CATALOG_ROW_SLOT slot, void *user,
                       size_t *rows)
{
    // Cleared before the argument checks, so the caller reads 0 after an early return too.
    if (rows) *rows = 0;
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(slot, return CATALOG_ERR_ARGUMENT);
    CATALOG_FILTER initial;
    // Without a filter the initial one applies: no conditions, no grouping, no limit, names
    // ascending.
    if (!filter) {
        catalog_filter_init(&initial);
        filter = &initial;
    }
    WHERE_CLAUSE where;
    where_build(filter, &where);
    // The longest order text, camera groups with capture time descending, takes 214 bytes.
    // snprintf would cut a longer one silently and leave a broken statement, so a longer prefix or
    // key needs a larger buffer.
    char order[256], sql[2048];
    order_build(filter, order, sizeof(order));
    snprintf(sql, sizeof(sql), CATALOG_SELECT_LIST "%s%s%s;", where.sql, order,
             filter->limit > 0 ? " LIMIT ?" : "");
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, sql, 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    where_bind(stmt, &where);
    // The order text has no parameters, so LIMIT's question mark comes right after those of the
    // conditions: with 3 bound values it is number 4.
    if (filter->limit > 0) sqlite3_bind_int(stmt, where.count + 1, filter->limit);
    int rc = CATALOG_OK, step;
    size_t read = 0;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        // The caller supplies the memory for each row. A null slot stops the reading with
        // CATALOG_ERR_MEMORY, and the rows already handed over stay with the caller.
        CATALOG_ENTRY *entry = slot(user);
        if (!entry) {
            rc = CATALOG_ERR_MEMORY;
            break;
        }
        catalog_entry_from_row(stmt, entry);
        read++;
    }
    // After a null slot step still holds SQLITE_ROW, so rc is tested first to keep the memory
    // error. The failure is taken from the handle before finalize.
    if (rc == CATALOG_OK && step != SQLITE_DONE) rc = catalog_fail(catalog->db);
    sqlite3_finalize(stmt);
    // Set after a failure as well: it tells how many entries were filled before the reading
    // stopped.
    if (rows) *rows = read;
    return rc;
}

/* A new record pushed on the list (freed by it) for each row. */
static CATALOG_ENTRY *list_slot(void *user)
{
    CATALOG_ENTRY *entry = NULL;
    q_calloc(entry, CATALOG_ENTRY, 1);
    if (!entry) return NULL;
    // Until the push succeeds the record belongs to this function, so a failed push frees it here.
    if (!list_push((LIST *)user, entry, free)) {
        free(entry);
        return NULL;
    }
    // The record is already on the list while still zeroed; catalog_query_into fills it through
    // this pointer.
    return entry;
}

// Runs catalog_query_into with list_slot, so each row becomes its own allocated record. The list
// is not emptied first, and after an error it keeps the rows read up to then.
int catalog_query(CATALOG *catalog, const CATALOG_FILTER *filter, LIST *list)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(list, return CATALOG_ERR_ARGUMENT);
    return catalog_query_into(catalog, filter, list_slot, list, NULL);
}

// Uses the same where_build as the query, so both apply the same conditions. The filter's limit,
// sort and group play no part: with a limit of 50 and 300 matches the count is 300.
int catalog_count(CATALOG *catalog, const CATALOG_FILTER *filter, int64_t *count)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(count, return CATALOG_ERR_ARGUMENT);
    *count = 0;
    CATALOG_FILTER initial;
    if (!filter) {
        catalog_filter_init(&initial);
        filter = &initial;
    }
    WHERE_CLAUSE where;
    where_build(filter, &where);
    char sql[2048];
    snprintf(sql, sizeof(sql), "SELECT COUNT(*) FROM files f JOIN folders d ON d.id=f.folder_id%s;",
             where.sql);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, sql, 0);
    if (!stmt) return CATALOG_ERR_QUERY;
    where_bind(stmt, &where);
    int rc = CATALOG_OK;
    // COUNT(*) yields one row even when nothing matches, so any other step result is a failure.
    if (sqlite3_step(stmt) == SQLITE_ROW)
        *count = sqlite3_column_int64(stmt, 0);
    else
        rc = catalog_fail(catalog->db);
    sqlite3_finalize(stmt);
    return rc;
}

// ---- keywords ----

static int fold(unsigned char c)
{
    // Only ASCII letters change: 'A' (65) becomes 'a' (97). Bytes of 128 and above pass unchanged,
    // so accented UTF-8 letters still differ by case.
    return c >= 'A' && c <= 'Z' ? c + 32 : c;
}

/* Byte order ignoring ASCII case; the shorter text first on a tie. */
static int compare_folded(const char *a, const char *b)
{
    // Unsigned bytes keep UTF-8 bytes above ASCII. "Sea" against "seal" stops at the terminator
    // and gives 0 - 108, so the shorter one sorts first.
    const unsigned char *x = (const unsigned char *)a, *y = (const unsigned char *)b;
    while (*x && fold(*x) == fold(*y)) x++, y++;
    return fold(*x) - fold(*y);
}

/* 1 when prefix matches at the start of keyword or right after a "|". */
static int prefix_matches(const char *keyword, const char *prefix, size_t prefix_length)
{
    // Tries the prefix at the start of each level. For "animal|bird|owl", "bi" matches at the
    // second level while "ird" matches nowhere; a prefix may also span levels, as "bird|o" does.
    for (const char *at = keyword; at; at = strchr(at, '|')) {
        if (*at == '|') at++;
        size_t i = 0;
        while (i < prefix_length && at[i] && fold((unsigned char)at[i]) == fold((unsigned char)prefix[i])) i++;
        if (i == prefix_length) return 1;
    }
    return 0;
}

/* Inserts a keyword into the sorted array; a duplicate (ignoring case) or
 * a full array drops it. */
static void insert_keyword(char (*items)[CATALOG_KEYWORD], size_t capacity, size_t *count,
                           const char *keyword)
{
    // The scan finds the first item that sorts after the new keyword, which keeps the array
    // sorted. Of two spellings that differ only in ASCII case, the one met first stays.
    size_t at = 0;
    while (at < *count) {
        int c = compare_folded(keyword, items[at]);
        if (c == 0) return;
        if (c < 0) break;
        at++;
    }
    // Once the array is full, a new keyword is dropped even if it would sort before those held.
    if (*count == capacity) return;
    // Source and target overlap, hence memmove. With 5 items and at = 2, items 2 to 4 move up one
    // place.
    memmove(items[at + 1], items[at], (*count - at) * sizeof(items[0]));
    snprintf(items[at], CATALOG_KEYWORD, "%s", keyword);
    (*count)++;
}

int catalog_keywords(CATALOG *catalog, const char *prefix, char (*items)[CATALOG_KEYWORD],
                     size_t capacity, size_t *count)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    q_check(count, return CATALOG_ERR_ARGUMENT);
    *count = 0;
    // Comes before the check of items, so a capacity of 0 may be passed with a null array.
    if (capacity == 0) return CATALOG_OK;
    q_check(items, return CATALOG_ERR_ARGUMENT);
    size_t prefix_length = prefix ? strlen(prefix) : 0;
    CATALOG_LOCK(catalog);
    // DISTINCT works on the whole comma-separated text, so "sea,sky" and "sea" are two rows;
    // insert_keyword removes the repeated "sea".
    sqlite3_stmt *stmt = catalog_prepare(
        catalog->db,
        "SELECT DISTINCT keywords FROM files WHERE keywords IS NOT NULL AND keywords <> '';", 1);
    if (!stmt) {
        q_log(LOG_ERR, "catalog: cannot read the keywords - %s", sqlite3_errmsg(catalog->db));
        return CATALOG_ERR_QUERY;
    }
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) {
        const char *text = (const char *)sqlite3_column_text(stmt, 0);
        int length = sqlite3_column_bytes(stmt, 0);
        for (int start = 0; text && start < length;) {
            int end = start;
            while (end < length && text[end] != ',') end++;
            // Limits the piece so that it and its terminator fit the keyword buffer below.
            int piece = end - start < CATALOG_KEYWORD - 1 ? end - start : CATALOG_KEYWORD - 1;
            const char *p = text + start;
            while (piece > 0 && *p == ' ') p++, piece--;
            while (piece > 0 && p[piece - 1] == ' ') piece--;
            // Empty or blank pieces, as in "sea,,sky", leave nothing after trimming and are
            // skipped.
            if (piece > 0) {
                char keyword[CATALOG_KEYWORD];
                memcpy(keyword, p, (size_t)piece);
                keyword[piece] = '\0';
                if (prefix_length == 0 || prefix_matches(keyword, prefix, prefix_length))
                    insert_keyword(items, capacity, count, keyword);
            }
            // Steps over the comma. After the last piece end equals length, so start passes it and
            // the loop ends.
            start = end + 1;
        }
    }
    int rc = CATALOG_OK;
    // The keywords gathered before the failure stay in items and count, next to the error code.
    if (step != SQLITE_DONE) {
        q_log(LOG_ERR, "catalog: cannot read the keywords - %s", sqlite3_errmsg(catalog->db));
        rc = CATALOG_ERR_QUERY;
    }
    sqlite3_finalize(stmt);
    return rc;
}

// ---- collections ----

int catalog_collection_create(CATALOG *catalog, const char *name, int smart, const char *rule,
                              int64_t *id)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    if (id) *id = 0;
    if (!name || !name[0]) return CATALOG_ERR_ARGUMENT;
    CATALOG_LOCK(catalog);
    /* The id comes back from the insert itself: another thread's insert
     * can never be read in its place. */
    sqlite3_stmt *stmt = catalog_prepare(
        catalog->db, "INSERT INTO collections(name, smart, rule) VALUES(?,?,?) RETURNING id;", 1);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_text(stmt, 1, name, -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(stmt, 2, smart ? 1 : 0);
    // A missing rule is stored as NULL, not as an empty text; catalog_collection_list reads both
    // back as an empty string.
    if (rule)
        sqlite3_bind_text(stmt, 3, rule, -1, SQLITE_TRANSIENT);
    else
        sqlite3_bind_null(stmt, 3);
    // The statement is stepped on past its returned row, because only SQLITE_DONE shows that the
    // insert has completed.
    int64_t new_id = 0;
    int step;
    while ((step = sqlite3_step(stmt)) == SQLITE_ROW) new_id = sqlite3_column_int64(stmt, 0);
    int rc = CATALOG_OK;
    // A clash with a UNIQUE constraint counts as a bad argument, other failures as a query error.
    // The extended code is needed to tell that constraint from the others, and it is read before
    // finalize.
    if (step != SQLITE_DONE)
        rc = sqlite3_extended_errcode(catalog->db) == SQLITE_CONSTRAINT_UNIQUE ? CATALOG_ERR_ARGUMENT
                                                                               : CATALOG_ERR_QUERY;
    sqlite3_finalize(stmt);
    if (rc == CATALOG_OK && id) *id = new_id;
    return rc;
}

// Deleting an id that does not exist also ends in SQLITE_DONE and returns CATALOG_OK.
int catalog_collection_delete(CATALOG *catalog, int64_t id)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(catalog->db, "DELETE FROM collections WHERE id=?;", 1);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(stmt, 1, id);
    int rc = sqlite3_step(stmt) == SQLITE_DONE ? CATALOG_OK : CATALOG_ERR_QUERY;
    sqlite3_finalize(stmt);
    return rc;
}

// Fills at most capacity items and returns how many. 0 stands for an empty table, bad arguments or
// a failure alike.
int catalog_collection_list(CATALOG *catalog, CATALOG_COLLECTION *items, int capacity)
{
    if (!catalog || !items || capacity < 1) return 0;
    CATALOG_LOCK(catalog);
    sqlite3_stmt *stmt = catalog_prepare(
        catalog->db, "SELECT id, name, smart, rule FROM collections ORDER BY name COLLATE NATSORT;", 0);
    if (!stmt) return 0;
    int count = 0, step = SQLITE_DONE;
    // The count is tested before stepping, so with a full array no further row is fetched and step
    // keeps SQLITE_ROW; that is why the check after the loop accepts it as well as SQLITE_DONE.
    while (count < capacity && (step = sqlite3_step(stmt)) == SQLITE_ROW) {
        CATALOG_COLLECTION *item = &items[count++];
        memset(item, 0, sizeof(*item));
        item->id = sqlite3_column_int64(stmt, 0);
        catalog_column_text(stmt, 1, item->name, sizeof(item->name));
        item->smart = sqlite3_column_int(stmt, 2);
        catalog_column_text(stmt, 3, item->rule, sizeof(item->rule));
    }
    sqlite3_finalize(stmt);
    // A failure midway returns 0 even though some items are already filled, so the caller must go
    // by the count alone.
    if (step != SQLITE_DONE && step != SQLITE_ROW) return 0;
    return count;
}

// Adds or removes one file. Repeating a call is harmless: a membership already there is ignored,
// and removing an absent one deletes nothing; both return CATALOG_OK.
int catalog_collection_set(CATALOG *catalog, int64_t collection_id, int64_t file_id, int on)
{
    q_check(catalog, return CATALOG_ERR_ARGUMENT);
    CATALOG_LOCK(catalog);
    // Both statements take the collection first and the file second, so the same two binds serve
    // either.
    sqlite3_stmt *stmt = catalog_prepare(
        catalog->db,
        on ? "INSERT OR IGNORE INTO collection_files(collection_id, file_id) VALUES(?,?);"
           : "DELETE FROM collection_files WHERE collection_id=? AND file_id=?;",
        1);
    if (!stmt) return CATALOG_ERR_QUERY;
    sqlite3_bind_int64(stmt, 1, collection_id);
    sqlite3_bind_int64(stmt, 2, file_id);
    int rc = sqlite3_step(stmt) == SQLITE_DONE ? CATALOG_OK : CATALOG_ERR_QUERY;
    sqlite3_finalize(stmt);
    return rc;
}
