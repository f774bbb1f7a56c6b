/* archive: back up and move. See archive.h.
 *
 * Sections: the common folder; the destination folder and name; one
 * photograph; runs.
 *
 * A move deletes the photograph first and its companions only after it is
 * gone, so a photograph that cannot be removed keeps its edit beside it.
 * Companions at the destination are replaced through a checked copy under
 * a unique ".new" name that then takes the companion's name in one step. */
#include "archive/archive.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "meta/meta.h"
#include "platform/platform.h"
#include "q_files.h"
#include "q_log.h"
#include "sidecar/sidecar.h"

#define CLASH_LAST 999 /* the highest number of a numbered name */

static int (*remove_fn)(const char *path) = platform_remove;

static int is_separator(char c)
{
    return c == '/' || c == '\\';
}

/* Length of the folder part of path (up to its last separator), 0 when it
 * has none. */
static size_t folder_length(const char *path)
{
    size_t last = 0;
    int found = 0;
    for (size_t i = 0; path[i]; i++)
        if (is_separator(path[i])) last = i, found = 1;
    return found ? last : 0;
}

static int exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

// ---- the common folder ----

size_t archive_common_prefix(const char *const *paths, size_t count)
{
    if (!paths) return 0;
    const char *first = NULL;
    size_t length = 0;
    for (size_t i = 0; i < count; i++) {
        const char *p = paths[i];
        if (!p) continue;
        size_t folder = folder_length(p);
        if (!first) {
            first = p;
            length = folder;
            continue;
        }
        size_t n = 0;
        while (n < length && n < folder && first[n] == p[n]) n++;
        /* Ending inside a folder name of either path: back to the separator
         * before it. */
        if ((n < length && !is_separator(first[n])) || (n < folder && !is_separator(p[n]))) {
            size_t cut = 0;
            for (size_t j = 0; j < n; j++)
                if (is_separator(first[j])) cut = j;
            n = cut;
        }
        length = n;
    }
    return length;
}

size_t archive_common_root(const char *const *paths, size_t count)
{
    return paths ? archive_common_prefix(paths, count) : 0;
}

// ---- the destination folder and name ----

/* The photograph's folder under destination into out, made with its
 * parents when it is missing; 0, or -1 (logged when it cannot be made). */
static int destination_folder(const char *source, size_t prefix, const char *destination, char *out, size_t size)
{
    size_t folder = folder_length(source);
    const char *part = NULL;
    size_t part_length = 0;
    if (prefix == 0 && folder > 0) {
        /* Nothing shared: the last name of the photograph's own folder. */
        size_t start = folder;
        while (start > 0 && !is_separator(source[start - 1])) start--;
        part = source + start;
        part_length = folder - start;
    } else if (folder > prefix) {
        part = source + prefix;
        part_length = folder - prefix;
        while (part_length > 0 && is_separator(*part)) part++, part_length--;
    }
    int n = part_length ? snprintf(out, size, "%s/%.*s", destination, (int)part_length, part)
                        : snprintf(out, size, "%s", destination);
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return -1;
    }
    if (!q_make_folders(out, 0755)) {
        q_log(LOG_ERR, "archive: cannot make %s", out);
        return -1;
    }
    return 0;
}

/* The first free name for the photograph in folder, or the one that holds
 * the same bytes already (*there 1); 0, or -1 when there is no place. */
static int choose_name(const char *source, const char *folder, char *out, size_t size, int *there)
{
    const char *name = platform_basename(source);
    const char *dot = strrchr(name, '.');
    int stem = dot ? (int)(dot - name) : (int)strlen(name);
    const char *extension = dot ? dot : "";
    *there = 0;
    for (int number = 1; number <= CLASH_LAST; number++) {
        int n = number == 1 ? snprintf(out, size, "%s/%s", folder, name)
                            : snprintf(out, size, "%s/%.*s (%d)%s", folder, stem, name, number, extension);
        if (n < 0 || (size_t)n >= size) break;
        if (!exists(out)) return 0;
        if (q_file_same_content(source, out)) {
            *there = 1;
            return 0;
        }
    }
    q_log(LOG_ERR, "archive: no place for %s in %s", source, folder);
    return -1;
}

// ---- one photograph ----

/* Brings one companion to the destination when it is missing there or
 * differs; 0, or -1. */
static int copy_companion(const char *from, const char *to)
{
    if (!exists(from)) return 0;
    if (exists(to) && q_file_same_content(from, to)) return 0;
    return q_file_replace_verified(from, to, NULL) ? 0 : -1;
}

/* Deletes a source file of a move; 0, or -1 after logging. */
static int remove_source(const char *path)
{
    if (!exists(path)) return 0;
    if (remove_fn(path) == 0) return 0;
    q_log(LOG_ERR, "archive: %s is copied but could not be removed", path);
    return -1;
}

static int archive_one(const char *source, size_t prefix, const char *destination, int move, ARCHIVE_ITEM *item)
{
    char folder[ARCHIVE_PATH_SIZE], sidecar[ARCHIVE_PATH_SIZE], xmp[ARCHIVE_PATH_SIZE];
    char to_sidecar[ARCHIVE_PATH_SIZE], to_xmp[ARCHIVE_PATH_SIZE];
    if ((size_t)snprintf(item->source, sizeof item->source, "%s", source) >= sizeof item->source) {
        q_log(LOG_ERR, "archive: the path %.200s... is too long", source);
        return 0;
    }
    if (destination_folder(source, prefix, destination, folder, sizeof folder) != 0) return 0;
    if (sidecar_path(source, sidecar, sizeof sidecar) != 0 || meta_xmp_path(source, xmp, sizeof xmp) != 0) {
        q_log(LOG_ERR, "archive: no place for %s in %s", source, folder);
        return 0;
    }
    int there = 0;
    if (choose_name(source, folder, item->destination, sizeof item->destination, &there) != 0) return 0;
    if (sidecar_path(item->destination, to_sidecar, sizeof to_sidecar) != 0 ||
        meta_xmp_path(item->destination, to_xmp, sizeof to_xmp) != 0)
        return 0;
    if (!there && !q_file_copy_verified(source, item->destination, NULL)) return 0;
    const char *companions[2][2] = {{sidecar, to_sidecar}, {xmp, to_xmp}};
    for (const auto &c : companions) {
        if (copy_companion(c[0], c[1]) != 0) {
            q_log(LOG_ERR, "archive: %s could not be copied; %s is left where it was", c[0], source);
            return 0;
        }
    }
    item->state = there ? ARCHIVE_THERE : ARCHIVE_COPIED;
    if (!move) return 1;
    /* The photograph first: when it stays, its edit stays with it. */
    if (remove_source(source) == 0) {
        remove_source(sidecar);
        remove_source(xmp);
    }
    return 1;
}

int archive_file(const char *source, size_t prefix, const char *destination, int move, ARCHIVE_ITEM *item)
{
    if (!item) return 0;
    memset(item, 0, sizeof *item);
    item->state = ARCHIVE_FAILED;
    if (!source || !destination || !source[0] || !destination[0]) return 0;
    return archive_one(source, prefix, destination, move, item);
}

// ---- runs ----

size_t archive_run(const char *const *paths, size_t count, const char *destination, int move, const int *cancel,
                   ARCHIVE_ITEM *items, int *progress)
{
    if (!paths || !items) return 0;
    size_t prefix = archive_common_root(paths, count);
    for (size_t i = 0; i < count; i++) {
        memset(&items[i], 0, sizeof items[i]);
        items[i].state = ARCHIVE_NOT_HANDLED;
        if (paths[i]) snprintf(items[i].source, sizeof items[i].source, "%s", paths[i]);
    }
    size_t done = 0;
    for (size_t i = 0; i < count; i++) {
        if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED)) break;
        if (paths[i] && archive_file(paths[i], prefix, destination, move, &items[i])) done++;
        if (progress) __atomic_store_n(progress, (int)(i + 1), __ATOMIC_RELAXED);
    }
    q_log(LOG_NOTICE, "archive: %zu of %zu photograph(s) %s %s", done, count, move ? "moved to" : "backed up to",
          destination ? destination : "");
    return done;
}

void _archive_set_remove(int (*fn)(const char *path))
{
    remove_fn = fn ? fn : platform_remove;
}
