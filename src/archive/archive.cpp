/* archive: back up and move. See archive.h.
 *
 * Sections: the common folder; the destination folder and name; one
 * photograph; runs.
 *
 * A copy brings the companions first and the photograph last, each
 * checked and never over an existing file; a failure takes back what the
 * item copied. A move deletes the photograph first and its companions
 * only after it is gone, so a photograph that cannot be removed keeps its
 * edit beside it; a companion a stopped move left behind follows its
 * photograph on the next run. A back up replaces a changed companion
 * through a checked copy beside it ("%s.new"), renamed over it once the
 * old one is out of the way (in the trash when it held an edit made
 * there). */
#include "archive/archive.h"

#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "catalog/catalog.h"
#include "meta/meta.h"
#include "platform/platform.h"
#include "q_files.h"
#include "q_log.h"
#include "q_sha256.h"
#include "sidecar/sidecar.h"

#define CLASH_LAST 999 /* the highest number of a numbered name */

static int (*remove_fn)(const char *path) = platform_remove;
static void (*step_hook)(const char *source, int step) = NULL;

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

/* The suffixes of a photograph's companions, in the order they travel. */
static const char *const companion_suffix[2] = {".velt", ".xmp"};
#define COMPANIONS 2

/* The companion paths of photograph into out; 0, or -1 when one does not
 * fit. */
static int companion_paths(const char *photograph, char (*out)[ARCHIVE_PATH_SIZE])
{
    if (sidecar_path(photograph, out[0], ARCHIVE_PATH_SIZE) != 0) return -1;
    if (meta_xmp_path(photograph, out[1], ARCHIVE_PATH_SIZE) != 0) return -1;
    return 0;
}

static void step(const char *source, int point)
{
    if (step_hook) step_hook(source, point);
}

/* "B/x.jpg": the last folder name and the file name of path, as the
 * photographer knows the place. */
static const char *short_name(const char *path)
{
    const char *name = platform_basename(path);
    if (!name || name == path) return path;
    const char *p = name - 1; /* the separator before the name */
    while (p > path && !is_separator(p[-1])) p--;
    return p;
}

/* The candidate numbered number (1 the plain name) for name in folder. */
static int candidate(const char *folder, const char *name, int number, char *out, size_t size)
{
    const char *dot = strrchr(name, '.');
    int stem = dot ? (int)(dot - name) : (int)strlen(name);
    const char *extension = dot ? dot : "";
    int n = number == 1 ? snprintf(out, size, "%s/%s", folder, name)
                        : snprintf(out, size, "%s/%.*s (%d)%s", folder, stem, name, number, extension);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

/* 1 when something other than a file stands where a companion of the
 * photograph at path would go (a folder, a link): that name is someone
 * else's. */
static int companions_in_the_way(const char *path)
{
    char theirs[COMPANIONS][ARCHIVE_PATH_SIZE];
    if (companion_paths(path, theirs) != 0) return 1;
    for (int k = 0; k < COMPANIONS; k++) {
        struct stat st;
        if (lstat(theirs[k], &st) == 0 && !S_ISREG(st.st_mode)) return 1;
    }
    return 0;
}

/* The first free name for the photograph in folder, or the one that holds
 * it already: the same file (*same 1) or the same bytes (*there 1). A name
 * whose companion files stand there without their photograph (a stopped
 * run copied them and not the photograph) is free: the photograph is
 * finished under it. 0, or -1 when there is no place. */
static int choose_name(const char *source, const char *folder, char *out, size_t size, int *there, int *same)
{
    const char *name = platform_basename(source);
    *there = *same = 0;
    for (int number = 1; number <= CLASH_LAST; number++) {
        if (candidate(folder, name, number, out, size) != 0) break;
        if (!exists(out)) {
            if (companions_in_the_way(out)) continue;
            return 0;
        }
        if (q_file_same_file(source, out)) {
            *same = *there = 1;
            return 0;
        }
        if (q_file_same_content(source, out)) {
            *there = 1;
            return 0;
        }
    }
    q_log(LOG_ERR, "archive: no place for %s in %s", source, folder);
    return -1;
}

// ---- the catalog's view ----

/* path as the catalog records it: its folder's links resolved. */
static void catalog_spelling(const char *path, char *out, size_t size)
{
    if (platform_resolve_parent(path, out, size) != 0) snprintf(out, size, "%s", path);
}

/* The SHA-256 of a file as 64 hex digits; 0, or -1. */
static int file_digest(const char *path, char out[SHA256_HEX_SIZE])
{
    unsigned char digest[SHA256_DIGEST_SIZE];
    if (sha256_file(path, digest) != 0) return -1;
    sha256_hex(digest, out);
    return 0;
}

/* 1 when the file at path is the one a back up left there: the catalog
 * noted its very bytes. */
static int left_by_backup(const char *path, CATALOG *catalog)
{
    if (!catalog) return 0;
    char spelled[ARCHIVE_PATH_SIZE], noted[SHA256_HEX_SIZE], now[SHA256_HEX_SIZE];
    catalog_spelling(path, spelled, sizeof spelled);
    return catalog_backup_noted(catalog, spelled, noted) == CATALOG_OK && file_digest(path, now) == 0 &&
           strcmp(noted, now) == 0;
}

/* Notes in the catalog a companion a back up leaves at the destination. */
static void note_one(const char *theirs, CATALOG *catalog)
{
    char spelled[ARCHIVE_PATH_SIZE], digest[SHA256_HEX_SIZE];
    if (!catalog || !exists(theirs) || file_digest(theirs, digest) != 0) return;
    catalog_spelling(theirs, spelled, sizeof spelled);
    if (catalog_backup_note(catalog, spelled, digest) != CATALOG_OK)
        q_log(LOG_ERR, "archive: the catalog could not note the back up of %s", theirs);
}

/* Notes in the catalog the companions a back up leaves at the destination. */
static void note_left(char (*theirs)[ARCHIVE_PATH_SIZE], CATALOG *catalog)
{
    for (int k = 0; catalog && k < COMPANIONS; k++) note_one(theirs[k], catalog);
}

// ---- one photograph ----

/* Deletes a source file of a move; 0, or -1 after logging. */
static int remove_source(const char *path)
{
    if (!exists(path)) return 0;
    if (remove_fn(path) == 0) return 0;
    q_log(LOG_ERR, "archive: %s is copied but could not be removed", path);
    return -1;
}

/* Takes back the files this item copied, newest first. */
static void take_back(char (*made)[ARCHIVE_PATH_SIZE], int count)
{
    for (int i = count - 1; i >= 0; i--)
        if (unlink(made[i]) != 0 && exists(made[i]))
            q_log(LOG_ERR, "archive: the unfinished copy %s could not be removed", made[i]);
}

static void fail_with(ARCHIVE_ITEM *item, const char *format, const char *what)
{
    snprintf(item->reason, sizeof item->reason, format, what);
}

/* A companion at theirs that holds an edit made at the destination goes
 * to the trash, which the item's note says. 0, or -1 with the item's
 * reason (logged) when it could not go and is left as it is. */
static int trash_edit_made_there(const char *theirs, const char *photograph, ARCHIVE_ITEM *item)
{
    char went[ARCHIVE_PATH_SIZE];
    if (platform_trash(theirs, went, sizeof went) != 0) {
        q_log(LOG_ERR, "archive: %s holds an edit made there and could not go to the trash (%s); left as it is",
              theirs, went);
        fail_with(item, "%s has an edit made there that could not go to the trash; left as it is",
                  short_name(photograph));
        return -1;
    }
    q_log(LOG_NOTICE, "archive: %s held an edit made there; it went to %s", theirs, went);
    snprintf(item->note, sizeof item->note,
             "%s had an edit made there; it is in the trash, from where it can be restored", short_name(photograph));
    return 0;
}

/* A back up's companion ours takes the place of the different one at
 * theirs (beside the photograph it backed up before): the one an earlier
 * back up left there is replaced; one that holds an edit made there goes
 * to the trash first, which the item's note says. The new bytes are a
 * checked copy beside it ("%s.new") renamed over it. 0, or -1 with the
 * item's reason (logged). */
static int replace_companion(const char *ours, const char *theirs, const char *photograph, CATALOG *catalog,
                             ARCHIVE_ITEM *item)
{
    char fresh[ARCHIVE_PATH_SIZE + 8];
    snprintf(fresh, sizeof fresh, "%s.new", theirs);
    if (exists(fresh)) unlink(fresh);
    if (!q_file_copy_verified(ours, fresh, NULL)) {
        unlink(fresh);
        q_log(LOG_ERR, "archive: %s could not be copied; %s is left where it was", ours, item->source);
        fail_with(item, "%s could not be copied", short_name(ours));
        return -1;
    }
    if (!left_by_backup(theirs, catalog)) {
        if (trash_edit_made_there(theirs, photograph, item) != 0) {
            unlink(fresh);
            return -1;
        }
    }
    if (rename(fresh, theirs) != 0) {
        unlink(fresh);
        q_log(LOG_ERR, "archive: %s could not take the place of %s", fresh, theirs);
        fail_with(item, "%s could not be copied", short_name(ours));
        return -1;
    }
    return 0;
}

/* A companion standing at the destination without its photograph, where
 * the photograph now goes with none of that kind: the one an earlier back
 * up left there goes; one that holds an edit made there goes to the trash,
 * which the item's note says. 0, or -1 with the item's reason (logged). */
static int drop_lone_companion(const char *theirs, const char *photograph, CATALOG *catalog, ARCHIVE_ITEM *item)
{
    if (left_by_backup(theirs, catalog)) {
        if (unlink(theirs) == 0) return 0;
        q_log(LOG_ERR, "archive: %s, left by an earlier back up, could not be removed", theirs);
        fail_with(item, "%s could not be removed", short_name(theirs));
        return -1;
    }
    return trash_edit_made_there(theirs, photograph, item);
}

int archive_companions_follow(const char *source, const char *destination)
{
    if (!source || !destination) return 0;
    char from[COMPANIONS][ARCHIVE_PATH_SIZE], to[COMPANIONS][ARCHIVE_PATH_SIZE];
    if (companion_paths(source, from) != 0 || companion_paths(destination, to) != 0) return 0;
    int followed = 0;
    for (int k = 0; k < COMPANIONS; k++) {
        if (!exists(from[k]) || q_file_same_file(from[k], to[k])) continue;
        if (exists(to[k]) && !q_file_same_content(from[k], to[k])) {
            q_log(LOG_WARNING, "archive: %s is left where it was; %s has its own", from[k], to[k]);
            continue;
        }
        if (!exists(to[k]) && !q_file_copy_verified(from[k], to[k], NULL)) continue;
        if (remove_source(from[k]) == 0) {
            q_log(LOG_NOTICE, "archive: %s followed its photograph to %s", from[k], to[k]);
            followed++;
        }
    }
    return followed;
}

/* A move whose photograph has gone already (a run that was stopped after
 * the photograph was removed): when a companion is left at the source and
 * a name in folder holds the same bytes beside a photograph, that is
 * where the photograph went, checked before it was removed; what is left
 * follows it. 1 with the item there, else 0. */
static int finish_stopped_move(const char *source, char (*ours)[ARCHIVE_PATH_SIZE], const char *folder,
                               ARCHIVE_ITEM *item)
{
    int left = 0;
    for (int k = 0; k < COMPANIONS; k++) left += exists(ours[k]);
    if (!left) return 0;
    const char *name = platform_basename(source);
    char path[ARCHIVE_PATH_SIZE], theirs[COMPANIONS][ARCHIVE_PATH_SIZE];
    for (int number = 1; number <= CLASH_LAST; number++) {
        if (candidate(folder, name, number, path, sizeof path) != 0) return 0;
        if (!exists(path)) continue;
        if (companion_paths(path, theirs) != 0) return 0;
        int matches = 1;
        for (int k = 0; k < COMPANIONS && matches; k++)
            if (exists(ours[k])) matches = exists(theirs[k]) && q_file_same_content(ours[k], theirs[k]);
        if (!matches) continue;
        snprintf(item->destination, sizeof item->destination, "%s", path);
        archive_companions_follow(source, path);
        item->state = ARCHIVE_THERE;
        return 1;
    }
    return 0;
}

static int archive_one(const char *source, size_t prefix, const char *destination, int move, CATALOG *catalog,
                       ARCHIVE_ITEM *item)
{
    char folder[ARCHIVE_PATH_SIZE], ours[COMPANIONS][ARCHIVE_PATH_SIZE], theirs[COMPANIONS][ARCHIVE_PATH_SIZE];
    if ((size_t)snprintf(item->source, sizeof item->source, "%s", source) >= sizeof item->source) {
        q_log(LOG_ERR, "archive: the path %.200s... is too long", source);
        return 0;
    }
    if (destination_folder(source, prefix, destination, folder, sizeof folder) != 0) {
        fail_with(item, "%s could not be made", short_name(folder[0] ? folder : destination));
        return 0;
    }
    q_file_remove_stale_copies(folder, ARCHIVE_STALE_SECONDS);
    step(source, ARCHIVE_STEP_FOLDER);
    if (companion_paths(source, ours) != 0) {
        q_log(LOG_ERR, "archive: no place for %s in %s", source, folder);
        return 0;
    }
    char source_row[ARCHIVE_PATH_SIZE], destination_row[ARCHIVE_PATH_SIZE];
    catalog_spelling(source, source_row, sizeof source_row);
    if (!exists(source)) {
        if (move && finish_stopped_move(source, ours, folder, item)) {
            catalog_spelling(item->destination, destination_row, sizeof destination_row);
            if (catalog && catalog_move_done(catalog, source_row, destination_row) != CATALOG_OK)
                q_log(LOG_ERR, "archive: the catalog could not follow %s to %s", source, item->destination);
            return 1;
        }
        q_log(LOG_ERR, "archive: %s is not there", source);
        fail_with(item, "%s is not there", short_name(source));
        return 0;
    }
    int there = 0, same = 0;
    if (choose_name(source, folder, item->destination, sizeof item->destination, &there, &same) != 0) {
        fail_with(item, "there is no free name for %s", short_name(source));
        return 0;
    }
    if (companion_paths(item->destination, theirs) != 0) return 0;
    for (int k = 0; k < COMPANIONS; k++)
        if (exists(ours[k]) && q_file_same_file(ours[k], theirs[k])) same = 1;
    if (same) {
        /* Reached through a link or a linked folder: the photograph is
         * where it is asked to go, and nothing may be copied over it or
         * removed from under it. */
        q_log(LOG_NOTICE, "archive: %s is %s itself; nothing is copied or removed", item->destination, source);
        item->state = ARCHIVE_THERE;
        return 1;
    }
    /* Beside the same photograph a different companion is, for a move,
     * the photograph's own edit there; a back up brings it up to date. A
     * companion without its photograph is what a stopped run left: the
     * photograph is finished under its own name, and that companion is
     * brought up to date, or goes when the photograph has none of its kind. */
    int differs[COMPANIONS] = {0, 0};
    for (int k = 0; k < COMPANIONS; k++) {
        differs[k] = exists(ours[k]) && exists(theirs[k]) && !q_file_same_content(ours[k], theirs[k]);
        if (there && differs[k] && move) {
            fail_with(item, "%s already has its own edit; left as it is", short_name(item->destination));
            q_log(LOG_WARNING, "archive: %s", item->reason);
            return 0;
        }
    }
    if (!there)
        for (int k = 0; k < COMPANIONS; k++)
            if (!exists(ours[k]) && exists(theirs[k]) &&
                drop_lone_companion(theirs[k], item->destination, catalog, item) != 0)
                return 0;
    /* The companions first, the photograph last: a photograph never
     * stands at the destination without its edit. */
    char made[COMPANIONS + 1][ARCHIVE_PATH_SIZE];
    int made_count = 0;
    for (int k = 0; k < COMPANIONS; k++) {
        if (differs[k]) {
            if (replace_companion(ours[k], theirs[k], item->destination, catalog, item) != 0) {
                take_back(made, made_count);
                return 0;
            }
            /* noted at once: a run stopped before the photograph knows it
             * for its own the next time */
            if (!move) note_one(theirs[k], catalog);
            step(source, ARCHIVE_STEP_COMPANION_COPIED);
            continue;
        }
        if (!exists(ours[k]) || exists(theirs[k])) continue; /* identical ones are there already */
        if (!q_file_copy_verified(ours[k], theirs[k], NULL)) {
            take_back(made, made_count);
            q_log(LOG_ERR, "archive: %s could not be copied; %s is left where it was", ours[k], source);
            fail_with(item, "%s could not be copied", short_name(ours[k]));
            return 0;
        }
        snprintf(made[made_count++], ARCHIVE_PATH_SIZE, "%s", theirs[k]);
        if (!move) note_one(theirs[k], catalog);
        step(source, ARCHIVE_STEP_COMPANION_COPIED);
    }
    if (!there) {
        if (!q_file_copy_verified(source, item->destination, NULL)) {
            take_back(made, made_count);
            q_log(LOG_ERR, "archive: %s could not be copied; it is left where it was", source);
            fail_with(item, "%s could not be copied", short_name(source));
            return 0;
        }
        snprintf(made[made_count++], ARCHIVE_PATH_SIZE, "%s", item->destination);
        step(source, ARCHIVE_STEP_COPIED);
    }
    if (!move) {
        note_left(theirs, catalog);
        item->state = there ? ARCHIVE_THERE : ARCHIVE_COPIED;
        return 1;
    }
    /* The catalog learns of the move before anything is removed, so that
     * the rows can follow the photograph whatever stops it now. */
    catalog_spelling(item->destination, destination_row, sizeof destination_row);
    if (catalog && catalog_move_note(catalog, source_row, destination_row) != CATALOG_OK) {
        take_back(made, made_count);
        q_log(LOG_ERR, "archive: the catalog could not note the move of %s; it is left where it was", source);
        fail_with(item, "the catalog could not note the move of %s", short_name(source));
        return 0;
    }
    step(source, ARCHIVE_STEP_NOTED);
    item->state = there ? ARCHIVE_THERE : ARCHIVE_COPIED;
    /* The photograph first: when it stays, its edit stays with it. */
    if (remove_source(source) == 0) {
        step(source, ARCHIVE_STEP_REMOVED);
        for (int k = 0; k < COMPANIONS; k++)
            if (exists(ours[k]) && remove_source(ours[k]) == 0) step(source, ARCHIVE_STEP_COMPANION_REMOVED);
    }
    if (catalog && catalog_move_done(catalog, source_row, destination_row) != CATALOG_OK)
        q_log(LOG_ERR, "archive: the catalog could not follow %s to %s", source, item->destination);
    step(source, ARCHIVE_STEP_DONE);
    return 1;
}

int archive_file_with(const char *source, size_t prefix, const char *destination, int move, CATALOG *catalog,
                      ARCHIVE_ITEM *item)
{
    if (!item) return 0;
    memset(item, 0, sizeof *item);
    item->state = ARCHIVE_FAILED;
    if (!source || !destination || !source[0] || !destination[0]) return 0;
    return archive_one(source, prefix, destination, move, catalog, item);
}

int archive_file(const char *source, size_t prefix, const char *destination, int move, ARCHIVE_ITEM *item)
{
    return archive_file_with(source, prefix, destination, move, NULL, item);
}

// ---- runs ----

size_t archive_run(const char *const *paths, size_t count, const char *destination, int move, const int *cancel,
                   ARCHIVE_ITEM *items, int *progress)
{
    return archive_run_with(paths, count, destination, move, NULL, cancel, items, progress);
}

size_t archive_run_with(const char *const *paths, size_t count, const char *destination, int move, CATALOG *catalog,
                        const int *cancel, ARCHIVE_ITEM *items, int *progress)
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
        if (paths[i] && archive_file_with(paths[i], prefix, destination, move, catalog, &items[i])) done++;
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

void _archive_set_step_hook(void (*fn)(const char *source, int step))
{
    step_hook = fn;
}
