/* archive: backing up and moving photographs with their companion files
 * (the sidecar, photograph + ".velt", and the XMP sidecar, photograph +
 * ".xmp") into a destination folder. The folders of the photographs below
 * their common folder are kept under the destination; every copy is
 * verified; a clash with a different file gets a numbered name; a file
 * already at the destination with the same bytes is not copied again; a
 * move deletes nothing at the source unless the photograph and all its
 * companions are at the destination.
 *
 * A photograph's companions reach the destination before the photograph
 * itself, so a photograph never stands there without its edit; an item
 * that fails takes back what it copied. A destination that is the source
 * itself (the same file through a link, a linked folder or a hard link) is
 * "already there" and nothing is copied or removed. A different
 * photograph of the same name at the destination gives a numbered name.
 * A different companion beside an identical photograph is, for a move,
 * that photograph's own edit, which makes the item fail and stay as it
 * is; a back up brings it up to date: the companion an earlier back up
 * left there (its digest noted in the catalog) is replaced, and one that
 * holds an edit made there (or that nothing tells apart) goes to the
 * trash first, where it can be restored from, and the item says so. A
 * companion standing there without its photograph (a run stopped between
 * the companions and the photograph) is taken the same way, for a move
 * too, and the photograph is finished under its own name; one of a kind
 * the photograph no longer has goes (to the trash unless an earlier back
 * up left it). A back up given a catalog notes the digest of every
 * companion it leaves, as soon as it is there.
 * A move given a catalog notes itself there before the source is removed
 * and then takes the rows along, so that the rows follow the photograph
 * whatever stops the move (archive_catalog.cpp finishes or undoes a noted
 * move from what is on the disk). The catalog gets every path with its
 * folder's links resolved, so that one folder has one set of rows.
 *
 * Runs on the copy worker, one job at a time; no module state but the
 * test hooks. The cancel word and progress count are the task list's
 * plain ints, read and written with atomic operations. */
#ifndef VELT_ARCHIVE_H
#define VELT_ARCHIVE_H

#include <cstddef>
#include <cstdint>

struct CATALOG;

#define ARCHIVE_PATH_SIZE 1024 /* bytes of a path: at most 1023 and a NUL */

/* The state of one photograph. */
#define ARCHIVE_COPIED 0      /* copied now */
#define ARCHIVE_THERE 1       /* an identical file was at the destination */
#define ARCHIVE_FAILED 2      /* not at the destination (the source untouched) */
#define ARCHIVE_NOT_HANDLED 3 /* archive_run did not come to it */

/* The outcome of one photograph. */
struct ARCHIVE_ITEM {
    char source[ARCHIVE_PATH_SIZE];      /* the photograph's path */
    char destination[ARCHIVE_PATH_SIZE]; /* where it went; after a failure the last path tried, "" when
                                            no destination folder was found */
    int32_t state;                       /* ARCHIVE_* */
    char reason[256];                    /* why it failed, in words; "" otherwise */
    char note[256];                      /* what the photographer should know of an item that succeeded
                                            (an edit made at the destination went to the trash); "" none */
};

/* Unfinished copies older than this are removed from a destination
 * folder before anything is copied into it. */
#define ARCHIVE_STALE_SECONDS 600

/* The points between the steps of one photograph, for the test hook. */
#define ARCHIVE_STEP_FOLDER 1            /* the destination folder is there */
#define ARCHIVE_STEP_COMPANION_COPIED 2  /* one companion copied */
#define ARCHIVE_STEP_COPIED 3            /* the photograph copied */
#define ARCHIVE_STEP_NOTED 4             /* the move noted in the catalog */
#define ARCHIVE_STEP_REMOVED 5           /* the source photograph removed */
#define ARCHIVE_STEP_COMPANION_REMOVED 6 /* one source companion removed */
#define ARCHIVE_STEP_DONE 7              /* the rows followed */

/* The length in bytes of the longest folder that holds every non-NULL
 * path, ending at a folder boundary, without its final separator; 0 when
 * they share none or there are none. "/" and "\\" both separate. */
size_t archive_common_prefix(const char *const *paths, size_t count);
/* The same; 0 for a NULL array. */
size_t archive_common_root(const char *const *paths, size_t count);
/* Copies (move 0) or moves (move non-zero) one photograph and its
 * companions into destination, below it at the photograph's folder after
 * the first prefix bytes (archive_common_root of the whole task). The item
 * is zeroed and failed first. 1 when the photograph is at the destination
 * (ARCHIVE_COPIED or ARCHIVE_THERE), else 0. */
int archive_file(const char *source, size_t prefix, const char *destination, int move, ARCHIVE_ITEM *item);
/* archive_file keeping catalog (may be NULL) in step: a move notes itself
 * there before the source is removed and its rows follow it after; a back
 * up notes the companions it leaves, and tells the ones it left before
 * from edits made at the destination by those notes. */
int archive_file_with(const char *source, size_t prefix, const char *destination, int move, CATALOG *catalog,
                      ARCHIVE_ITEM *item);
/* archive_file for count paths (NULL ones skipped and left not handled)
 * into items[count], stopping before a path once *cancel (may be NULL) is
 * non-zero; *progress (may be NULL) counts the paths handled. The number
 * of photographs now at the destination. */
size_t archive_run(const char *const *paths, size_t count, const char *destination, int move, const int *cancel,
                   ARCHIVE_ITEM *items, int *progress);
/* archive_run through archive_file_with. */
size_t archive_run_with(const char *const *paths, size_t count, const char *destination, int move, CATALOG *catalog,
                        const int *cancel, ARCHIVE_ITEM *items, int *progress);

/* The companions of a moved photograph that are still at source, once the
 * photograph is at destination: each goes to the destination's companion
 * when that is missing (checked copy) or holds the same bytes, and stays
 * when the destination has one of its own (logged). The number that
 * followed. */
int archive_companions_follow(const char *source, const char *destination);

/* Finishes or undoes, from what is on the disk, the moves catalog notes
 * as under way from or into folder: a source photograph that is gone and
 * a destination that is there finish (the rows follow, and so do the
 * companions left behind); anything else is undone (the rows stay with
 * the source). Called before a folder's files are recorded. The number
 * settled. */
int archive_settle_moves(CATALOG *catalog, const char *folder);
/* Settles the rows catalog keeps for photographs of folder in the trash,
 * every one of them: a file back at its path with the size and time it
 * had returns with its rows (the top of a stack that went to the trash
 * whole before the rest, so that those back too join it again); one whose
 * trash file is gone, and which is not back, is forgotten. Called before
 * a folder's files are recorded. The number of photographs given back. */
int archive_settle_trash(CATALOG *catalog, const char *folder);

/* Until it is done for a catalog, at each start: the rows recorded under
 * a spelling of a folder through a link (as older versions did) join the
 * rows of the folder's own path, so that one folder has one set of rows.
 * A spelling whose folder cannot be reached now because a link on its way
 * leads nowhere is left as it is and looked at again at the next start
 * (opening the folder through it folds it too); the work is marked done
 * once nothing waits. The number of folders folded. */
int archive_settle_links(CATALOG *catalog);

/* Test hook: fn deletes the source files of a move in place of the
 * platform's remove (0 or -1 as it does); NULL restores it. */
void _archive_set_remove(int (*fn)(const char *path));
/* Test hook: fn is called at every ARCHIVE_STEP_* point with the
 * photograph's source path (a test may stop the process there); NULL
 * removes it. */
void _archive_set_step_hook(void (*fn)(const char *source, int step));

#endif
