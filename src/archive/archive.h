/* archive: backing up and moving photographs with their companion files
 * (the sidecar, photograph + ".velt", and the XMP sidecar, photograph +
 * ".xmp") into a destination folder. The folders of the photographs below
 * their common folder are kept under the destination; every copy is
 * verified; a clash with a different file gets a numbered name; a file
 * already at the destination with the same bytes is not copied again; a
 * move deletes nothing at the source unless the photograph and all its
 * companions are at the destination.
 *
 * Runs on the copy worker, one job at a time; no module state but the
 * test hook. The cancel word and progress count are the task list's plain
 * ints, read and written with atomic operations. Never replaces a
 * photograph at the destination; companions there are replaced only by a
 * checked copy. */
#ifndef VELT_ARCHIVE_H
#define VELT_ARCHIVE_H

#include <cstddef>
#include <cstdint>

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
};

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
/* archive_file for count paths (NULL ones skipped and left not handled)
 * into items[count], stopping before a path once *cancel (may be NULL) is
 * non-zero; *progress (may be NULL) counts the paths handled. The number
 * of photographs now at the destination. */
size_t archive_run(const char *const *paths, size_t count, const char *destination, int move, const int *cancel,
                   ARCHIVE_ITEM *items, int *progress);

/* Test hook: fn deletes the source files of a move in place of the
 * platform's remove (0 or -1 as it does); NULL restores it. */
void _archive_set_remove(int (*fn)(const char *path));

#endif
