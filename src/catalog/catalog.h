/* catalog: the photo catalog, one SQLite database file ("catalog.db" in the
 * per-user data folder) that remembers every folder the browser opened and
 * every photograph version in it: rating, colour label, pick flag, indexed
 * camera facts, descriptive texts, stack and collections. It holds no edit
 * (edits live in the sidecars) and never touches a photograph's file.
 *
 * One CATALOG handle holds one connection in SQLite's serialized mode and is
 * shared by the UI thread and the file workers. Every operation runs under
 * the handle's own recursive lock; catalog_begin keeps that lock until the
 * same thread's catalog_commit, so a batch of one thread never takes in
 * another thread's statements and the others wait for the batch to end.
 * A thread must therefore commit every transaction it began.
 *
 * Every function takes the handle first and refuses NULL (debug log, 1).
 * Results are the codes below; catalog_strerror gives their texts. */
#ifndef CATALOG_H
#define CATALOG_H

#include <cstddef>
#include <cstdint>

#include "meta/meta.h"
#include "q_list.h"

#define CATALOG_FILE_NAME "catalog.db" /* the file's name in the per-user data folder */
#define CATALOG_SCHEMA_VERSION 11      /* the user_version this build writes and knows */

/* Result codes. */
#define CATALOG_OK 0             /* "no error" */
#define CATALOG_ERR_ARGUMENT 1   /* "bad argument" */
#define CATALOG_ERR_OPEN 2       /* "the catalog file could not be opened" */
#define CATALOG_ERR_QUERY 3      /* "a catalog query failed" */
#define CATALOG_ERR_NEWER 4      /* "this catalog was written by a newer version of the program" */
#define CATALOG_ERR_MEMORY 5     /* "out of memory" */
#define CATALOG_NOT_FOUND 6      /* the row asked for is not there (no text of its own) */

#define CATALOG_TEXT 128         /* short texts: at most 127 bytes */
#define CATALOG_NAME 256         /* a file name: at most 255 bytes, every name the file system allows */
#define CATALOG_LONG_TEXT 1024   /* path, caption, keywords: at most 1023 bytes */
#define CATALOG_KEYWORD 64       /* one keyword of catalog_keywords: at most 63 bytes */

/* The open catalog (opaque). */
struct CATALOG;

/* One files row joined with its folder. Texts are cut to their field and a
 * NULL column reads as the empty text. */
struct CATALOG_ENTRY {
    int64_t id;                      /* files.id */
    int64_t folder_id;               /* folders.id */
    char path[CATALOG_LONG_TEXT];    /* the folder path, "/" and the name; "" when that does not fit */
    char name[CATALOG_NAME];         /* file name within the folder, whole */
    int64_t size;                    /* bytes */
    int64_t mtime;                   /* seconds since 1970 */
    int32_t rating;                  /* 0..5 */
    int32_t label;                   /* colour label 0..5, 0 none */
    int32_t flag;                    /* 1 pick, 0 none, -1 reject */
    int32_t indexed;                 /* 1 once the camera facts were stored */
    char make[CATALOG_TEXT];
    char model[CATALOG_TEXT];
    char lens[CATALOG_TEXT];
    double iso;                      /* ISO speed */
    double aperture;                 /* f-number */
    double shutter;                  /* exposure time, seconds */
    double focal;                    /* focal length, millimetres */
    int32_t width, height;           /* pixels */
    int64_t captured;                /* capture time, the camera's clock reading (meta.h), as the
                                        catalog stores it; 0 absent */
    int32_t captured_ms;             /* 0..999 within the capture second */
    char title[CATALOG_TEXT];
    char caption[CATALOG_LONG_TEXT];
    char keywords[CATALOG_LONG_TEXT]; /* joined by ", " */
    int32_t version;                 /* 0 the file itself, 1.. its virtual copies */
    int64_t stack_id;                /* 0 not stacked, else the id of the stack's top row */
};

/* The filter of a query, also what a smart collection's rule text holds.
 * catalog_filter_init sets the record where no field adds a condition. */
struct CATALOG_FILTER {
    int64_t folder_id;               /* condition when not 0 */
    int32_t min_rating;              /* when above 0 */
    int32_t max_rating;              /* when 0 or more (initial -1) */
    int32_t label;                   /* when 0 or more (initial -1) */
    int32_t flag;                    /* when -1 or more (initial -2) */
    char model[CATALOG_TEXT];        /* LIKE "%model%" when not empty */
    char lens[CATALOG_TEXT];         /* LIKE "%lens%" when not empty */
    double iso_min, iso_max;         /* each when above 0 */
    double aperture_min, aperture_max;
    double shutter_min, shutter_max; /* seconds */
    char text[CATALOG_TEXT];         /* LIKE over name, title, caption, keywords, place */
    int64_t captured_min, captured_max; /* clock readings (meta.h), each when not 0 */
    int64_t collection_id;           /* members of a plain collection, when not 0 */
    int32_t sort;                    /* 0 name, 1 capture date, 2 rating */
    int32_t group;                   /* 0 none, 1 rating .. 10 folder */
    int32_t descending;              /* not 0 reverses the order */
    int32_t limit;                   /* rows, when above 0 */
};

struct CATALOG_COLLECTION {
    int64_t id;
    char name[64];                   /* at most 63 bytes */
    int32_t smart;                   /* 1 for a smart collection */
    char rule[CATALOG_LONG_TEXT];    /* a smart collection's rule text */
};

// ---- opening, closing, maintenance (catalog_open.cpp) ----

/* Opens or creates the catalog at path, upgrading an older schema to
 * version 8 and repairing stacks. A new handle, or NULL with *code (when
 * given) set: 1 NULL path, 2 cannot open, 3 a schema statement failed,
 * 4 the file is of a newer schema (left untouched). */
CATALOG *catalog_open(const char *path, int *code);
/* Folds the write-ahead log back, closes and frees; *catalog becomes NULL.
 * NULL is ignored. No other thread may use the handle any more. */
void catalog_close(CATALOG **catalog);
/* The constant text of a code; "unknown error" for any other. */
const char *catalog_strerror(int code);
/* What a code this thread was just given means for the user: for a failed
 * query (3) or open (2) the cause SQLite met, in words ("the disk is
 * full", "permission denied", "read-only file system", "the catalog is
 * busy", "the catalog file is damaged", ...), else the code's own text.
 * Static text; any thread. */
const char *catalog_cause(int code);
/* synchronous FULL (on) or NORMAL (off): 0, 1, 3. */
int catalog_set_sync_full(CATALOG *catalog, int on);
/* SQLite's quick check. 0 with "ok" in text; 4 with the first complaint
 * (or "no answer"); 3 with SQLite's error text when it cannot run; 1.
 * text may be NULL. */
int catalog_check(CATALOG *catalog, char *text, size_t size);
/* Checkpoint and VACUUM; the database sizes in bytes before and after
 * (each optional, -1 when unknown). 0, 3 or 1. */
int catalog_compact(CATALOG *catalog, int64_t *before, int64_t *after);

// ---- writes (catalog_write.cpp) ----

/* Whatever removes a row (a file or copy removed, pruned, sent to the
 * trash, replaced by a move), the rows of the stack it heads leave that
 * stack in the same statement, kept rows of the trash too: the id it frees
 * may be the next new row's, which must not find a stack waiting. A top
 * that stops being one otherwise (unstacked, stacked under another top)
 * takes the kept rows of its stack where its own row goes. Only a top sent
 * to the trash keeps its stack's kept rows, under a name no row bears
 * (catalog_trash_file). */

/* "BEGIN IMMEDIATE" and "COMMIT": a batch of writes of one thread. The
 * lock taken by a successful begin is held until this thread's commit;
 * a commit that fails rolls the batch back. No nesting. 0 or 3. */
int catalog_begin(CATALOG *catalog);
int catalog_commit(CATALOG *catalog);
/* The id of the folder row of path, made when missing. 0, 3, 1. */
int catalog_folder_id(CATALOG *catalog, const char *path, int64_t *id);
/* Records version 0 of a file (entry: folder_id, name, size, mtime); an
 * existing row gets only the new size and mtime. entry->id gets its id.
 * 0, 3, 1 (folder_id 0 or empty name). */
int catalog_put(CATALOG *catalog, CATALOG_ENTRY *entry);
/* Stores the camera facts of entry (make .. captured_ms) on every version
 * of the file entry->id and marks them indexed; captured_ms outside 0..999
 * is stored as 0. 0, 3, 1. */
int catalog_put_metadata(CATALOG *catalog, const CATALOG_ENTRY *entry);
/* The same facts for a file whose sidecar cannot be read, which may hold a
 * capture time the user set: the time the rows hold stays (entry's is
 * stored only where they hold none) and they are marked unread (indexed
 * 0), so that the file is read again once its sidecar can be. 0, 3, 1. */
int catalog_put_facts(CATALOG *catalog, const CATALOG_ENTRY *entry);
/* The id of a version of the file at path: 0, 6 none, 1 a path that
 * cannot be split into a folder and a name, 3. */
int catalog_version_id(CATALOG *catalog, const char *path, int version, int64_t *id);
int catalog_file_id(CATALOG *catalog, const char *path, int64_t *id);
/* Title, caption, keywords and place of every version of the file. */
int catalog_set_metadata(CATALOG *catalog, int64_t id, const PHOTO_META *meta);
/* One row's rating 0..5, label 0..5 or flag -1..1 (1 out of range, before
 * anything else). A missing id changes nothing and gives 0. */
int catalog_set_rating(CATALOG *catalog, int64_t id, int rating);
int catalog_set_label(CATALOG *catalog, int64_t id, int label);
int catalog_set_flag(CATALOG *catalog, int64_t id, int flag);
/* In one statement, and only while the row has neither a rating nor a
 * label: sets the rating when above 0 and the label when above 0. A row
 * that has either keeps both. 0, 1 (out of range), 3. */
int catalog_set_rating_label_if_unset(CATALOG *catalog, int64_t id, int rating, int label);
/* The capture time of every version of the file. */
int catalog_set_captured(CATALOG *catalog, int64_t id, int64_t captured);
/* Removes the rows of the folder whose names are not among the count names
 * (NULL names skipped; count 0 removes every row of the folder). A folder
 * that is not there or cannot be listed keeps its rows (logged): an
 * unmounted card loses nothing. 0, 3, 1 (folder id 0, or names NULL with
 * a count). */
int catalog_prune(CATALOG *catalog, int64_t folder_id, const char *const *names, size_t count);
/* Adds version (above 0) of the file of row id as a copy of that row; an
 * existing copy is left alone. *new_id (optional) gets the copy's id.
 * 0, 6 (copy not found), 3, 1. */
int catalog_put_copy(CATALOG *catalog, int64_t id, int version, int64_t *new_id);
/* Removes one virtual copy (never a version 0): 0, 6 when none went, 3. */
int catalog_remove_copy(CATALOG *catalog, int64_t id);
/* Makes the copies of the file of row id the wanted versions (above 0). */
int catalog_sync_copies(CATALOG *catalog, int64_t id, const int *versions, size_t count);
/* 1 when a file of the folder has a virtual copy recorded, or when that
 * cannot be told; 0 when none has (no copies to sync away). */
int catalog_folder_has_copies(CATALOG *catalog, int64_t folder_id);
/* Removes a file with all its versions: 0, 6 when none went, 3. */
int catalog_remove_file(CATALOG *catalog, int64_t id);
/* Moves every version of the file of row id to path (one transaction; a
 * different file recorded there is removed first). 0, 6, 3, 1. */
int catalog_move_file(CATALOG *catalog, int64_t id, const char *path);
/* Puts the rows in the stack of top (members of stacks the rows head come
 * along); top 0 takes the rows out of their stacks. One transaction: 0, or
 * 3 with nothing written. ids may be NULL only with count 0. */
int catalog_stack(CATALOG *catalog, const int64_t *ids, size_t count, int64_t top);
/* Dissolves the stack of top. */
int catalog_unstack(CATALOG *catalog, int64_t top);

// ---- moves under way, photographs in the trash (catalog_pending.cpp) ----

/* A move noted before its source was deleted. */
struct CATALOG_MOVE {
    char source[CATALOG_LONG_TEXT];      /* the photograph's path before the move */
    char destination[CATALOG_LONG_TEXT]; /* its path after it */
};

/* A photograph whose rows are kept while its file is in the trash. */
struct CATALOG_TRASHED {
    char path[CATALOG_LONG_TEXT];       /* where it was */
    char trash_path[CATALOG_LONG_TEXT]; /* where the trash said it went; "" when it said nothing */
    int64_t size;                       /* bytes, when it went */
    int64_t mtime;                      /* seconds since 1970, when it went */
    int32_t top;                        /* 1 when it heads a stack that went to the trash with it */
};

/* Notes that the photograph at source is about to leave it for
 * destination (one statement; a note of the same source is replaced), so
 * that its rows can follow it whatever stops the move. 0, 3, 1. */
int catalog_move_note(CATALOG *catalog, const char *source, const char *destination);
/* The move of source is over: in one transaction its rows follow it to
 * destination (catalog_move_file; a source without rows is fine) and the
 * note goes. 0, 3, 1. */
int catalog_move_done(CATALOG *catalog, const char *source, const char *destination);
/* The move of source did not happen: the note goes, the rows stay. 0, 3. */
int catalog_move_drop(CATALOG *catalog, const char *source);
/* The noted moves from or into folder (exactly that folder), at most
 * capacity, in the order noted; *count gets how many. 0, 3, 1. */
int catalog_moves_in(CATALOG *catalog, const char *folder, CATALOG_MOVE *items, int capacity, int *count);

/* The file of row id went to the trash (at trash_path, "" when unknown):
 * in one transaction every version's row, with its collections, is kept
 * aside under the file's path, size and mtime, and leaves the files
 * table. An earlier kept photograph of the same path is replaced. A row
 * that heads a stack takes the kept rows of its stack with it: they wait
 * for it (its members still here leave the stack). 0, 6 (no such row),
 * 3, 1. */
int catalog_trash_file(CATALOG *catalog, int64_t id, const char *trash_path);
/* The photographs kept for folder, in byte order of their names, at most
 * capacity; *count how many (fewer than capacity only at the end). The
 * first call passes after "" and each call leaves in it the last name it
 * read, where the next call goes on. A path that does not fit is "". */
int catalog_trashed_next(CATALOG *catalog, const char *folder, char after[CATALOG_NAME], CATALOG_TRASHED *items,
                         int capacity, int *count);
/* The first capacity of them. */
int catalog_trashed_in(CATALOG *catalog, const char *folder, CATALOG_TRASHED *items, int capacity, int *count);
/* The photograph at path is back: its kept rows return to the files table
 * (with their ids when free, their collections when these still exist,
 * their stack only while its top is still there and still its top; a top
 * whose stack's rows wait in the trash heads it again, and they come back
 * into it) unless the file already has a row, and the kept ones go. 0, 6
 * (nothing kept, or a row was there: then the kept ones are dropped), 3,
 * 1. */
int catalog_trash_restore(CATALOG *catalog, const char *path);
/* The kept rows of path go for good (the trash was emptied). 0, 6, 3. */
int catalog_trash_forget(CATALOG *catalog, const char *path);

// ---- one folder, one set of rows; what back ups wrote (catalog_folders.cpp) ----

/* The rows recorded under spelling, another name of folder (a path
 * through a link to it, recorded so by an older version), join folder's
 * own (its row made when missing), version by version: a version recorded
 * under both names keeps folder's row, which takes every rating, label,
 * flag, text, collection and stack the spelling's row set and it did not
 * (where both set one, folder's own stays); rows stacked on the spelling's
 * row follow it. Rows kept for the trash and noted moves under spelling
 * follow too. Nothing happens when spelling has nothing or is folder. One
 * transaction: 0, 3, 5, 1. */
int catalog_folder_fold(CATALOG *catalog, const char *spelling, const char *folder);
/* Calls fn with the path of every folder row, in no order, under the
 * handle's lock (fn must not call the catalog). 0, 3, 1. */
int catalog_folders_each(CATALOG *catalog, void (*fn)(const char *path, void *user), void *user);
/* Appends the version-0 rows of the photographs of folder and of every
 * folder below it, by path, to list as new CATALOG_ENTRY records freed by
 * the list. 0, 3, 5 (what was appended stays), 1. */
int catalog_files_within(CATALOG *catalog, const char *folder, LIST *list);
/* 1 when the one-off piece of work called name was done on this catalog,
 * else 0 (also when that cannot be told). */
int catalog_settled(CATALOG *catalog, const char *name);
/* Marks it done: 0, 3, 1. */
int catalog_set_settled(CATALOG *catalog, const char *name);
/* A back up left at path a companion file (sidecar or XMP) whose SHA-256
 * is sha256 (64 hex digits); an earlier note of path is replaced. 0, 3, 1. */
int catalog_backup_note(CATALOG *catalog, const char *path, const char *sha256);
/* The SHA-256 noted for path into out: 0, 6 (none), 3, 1. */
int catalog_backup_noted(CATALOG *catalog, const char *path, char out[65]);

// ---- queries, collections, rules (catalog_query.cpp, catalog_rule.cpp) ----

/* Sets the filter that adds no condition; NULL is ignored. */
void catalog_filter_init(CATALOG_FILTER *filter);
/* One row by id: 0, 3 (missing or failed), 1. */
int catalog_get(CATALOG *catalog, int64_t id, CATALOG_ENTRY *entry);
/* Appends the rows of the filter (NULL: every row) to list as new
 * CATALOG_ENTRY records freed by the list. 0, 3, 5 (what was appended
 * stays for the caller), 1. */
int catalog_query(CATALOG *catalog, const CATALOG_FILTER *filter, LIST *list);
/* Where catalog_query_into reads the next row: a record of the caller's,
 * or NULL to stop the query. Called on the querying thread, under the
 * handle's lock: it must not call the catalog. */
typedef CATALOG_ENTRY *(*CATALOG_ROW_SLOT)(void *user);
/* The rows of catalog_query, in its order, each read straight into the
 * record slot(user) gives (zeroed first): a caller's own array takes the
 * rows without a copy. *rows (optional) gets the number of rows read, also
 * on failure. 0, 3, 5 (slot gave NULL; the rows read stay), 1. */
int catalog_query_into(CATALOG *catalog, const CATALOG_FILTER *filter, CATALOG_ROW_SLOT slot, void *user,
                       size_t *rows);
int catalog_count(CATALOG *catalog, const CATALOG_FILTER *filter, int64_t *count);
/* The distinct keywords (those matching prefix at their start or after a
 * "|", ignoring ASCII case, when prefix is not empty), sorted without
 * regard to ASCII case, at most capacity. 0, 3, 1. */
int catalog_keywords(CATALOG *catalog, const char *prefix, char (*items)[CATALOG_KEYWORD],
                     size_t capacity, size_t *count);
/* 0 with the new id (optional); 1 for an empty or existing name; 3. */
int catalog_collection_create(CATALOG *catalog, const char *name, int smart, const char *rule,
                              int64_t *id);
int catalog_collection_delete(CATALOG *catalog, int64_t id);
/* The collections in natural name order; the number written. */
int catalog_collection_list(CATALOG *catalog, CATALOG_COLLECTION *items, int capacity);
/* Adds (on) or removes (off) one row's membership. */
int catalog_collection_set(CATALOG *catalog, int64_t collection_id, int64_t file_id, int on);
/* The rule text of a filter ("" for NULL): key=value pairs, each ended by
 * ";". A pair that does not fit is left out whole (logged). */
void catalog_filter_to_rule(const CATALOG_FILTER *filter, char *text, size_t size);
/* The filter of a rule text: the initial filter with the pairs applied
 * (NULL text: the initial filter). */
void catalog_filter_from_rule(const char *text, CATALOG_FILTER *filter);

#endif
