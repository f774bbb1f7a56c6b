/* import: copying photographs from a card or any folder into the
 * photographer's library. Every photograph found under the source folder
 * is copied into a folder named after its capture date below a base
 * folder ("<base>/2024/2024-03-07"), under a name made from a file-name
 * template (the export's template language), and, when a backup base is
 * set, a second time into the same dated layout there. Nothing at the
 * source is moved or deleted; a file whose identical copy is already at
 * the target is not copied again; a clash with a different file takes the
 * next numbered name ("name (2).ext"), never replaces it; a target that is
 * the source itself (through a link or a linked folder) is already there.
 * Unfinished copies a stopped import left in a target folder are removed
 * once they are ten minutes old.
 *
 * Runs on the copy worker, one job at a time; no module state. The cancel
 * word and progress count are the task list's plain ints, read and
 * written with atomic operations. */
#ifndef VELT_IMPORT_H
#define VELT_IMPORT_H

#include <cstddef>
#include <cstdint>

#define IMPORT_PATH_SIZE 1024   /* bytes of a path: at most 1023 and a NUL */
#define IMPORT_PATTERN_SIZE 256 /* bytes of the file-name template */
#define IMPORT_SCAN_MAX 20000   /* files one import scans at most */
#define IMPORT_DEPTH_MAX 8      /* folders below the source that are searched */
#define IMPORT_STALE_SECONDS 600 /* unfinished copies older than this are removed from a target folder */

/* The result of one file. */
#define IMPORT_COPIED 0 /* copied now (into the base, or into the backup) */
#define IMPORT_THERE 1  /* an identical file was already at the target */
#define IMPORT_FAILED 2 /* not imported */

/* The import's settings ("import_source", "import_base", "import_backup",
 * "import_pattern" in the settings file). */
struct IMPORT_SETTINGS {
    char source[IMPORT_PATH_SIZE];      /* the folder to import from */
    char base[IMPORT_PATH_SIZE];        /* the library's base folder; an import needs it */
    char backup[IMPORT_PATH_SIZE];      /* a second base for backups, "" none */
    char pattern[IMPORT_PATTERN_SIZE];  /* file-name template, "" keeps the source's name */
};

/* The summary of import_run. */
struct IMPORT_TOTALS {
    uint64_t found;                 /* files in the list */
    uint64_t copied;
    uint64_t there;                 /* already there */
    uint64_t failed;
    char folder[IMPORT_PATH_SIZE];  /* the dated folder of the last file that got one */
};

/* Fills slots with the full paths of the photographs under source (its
 * folders down to IMPORT_DEPTH_MAX levels, names beginning with "."
 * skipped), sorted by byte order; stops when capacity slots are full and
 * logs that the rest were not imported. The number stored; 0 for a NULL
 * folder or array or a capacity of 0. */
size_t import_scan(const char *source, char (*slots)[IMPORT_PATH_SIZE], size_t capacity);
/* Imports one file, number its 1-based place in the import (the
 * template's number); folder (may be NULL, else IMPORT_PATH_SIZE bytes) is
 * emptied and gets the dated folder of the main copy. IMPORT_COPIED,
 * IMPORT_THERE or IMPORT_FAILED (at once for a NULL path or settings or an
 * empty base). */
int import_file(const char *source, int32_t number, const IMPORT_SETTINGS *settings, char *folder);
/* Imports count paths in order, stopping before a path once *cancel (may
 * be NULL) is non-zero; *progress (may be NULL) counts the files handled.
 * totals (zeroed first) gets the summary. Copied plus already there;
 * nothing is done without a list, settings or a base. */
uint64_t import_run(const char (*paths)[IMPORT_PATH_SIZE], size_t count, const IMPORT_SETTINGS *settings,
                    const int *cancel, int *progress, IMPORT_TOTALS *totals);

#endif
