/* import: scanning a source folder and copying its photographs into dated
 * folders. See import.h.
 *
 * Sections: scanning; the target of one file; copying one file; imports.
 *
 * Copies go through the foundation library's verified copy (a unique
 * ".part" file, flushed, compared, then named without replacing anything),
 * so no partial file ever carries a target's name. */
#include "import/import.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>

#include "export/export.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"
#include "raw/img_kind.h"
#include "raw/raw_image.h"
#include "raw/raw_info.h"

#define CLASH_LAST 999 /* the highest number of a numbered name */

// ---- scanning ----

struct SCAN {
    char (*slots)[IMPORT_PATH_SIZE];
    size_t capacity;
    size_t count;
    int more; /* a photograph was left out for want of slots */
};

/* Adds the photographs of folder (depth levels below the source) and, while
 * depth is below the limit, of its folders. */
static void scan_folder(const char *folder, int depth, SCAN *scan)
{
    DIR *dir = opendir(folder);
    if (!dir) {
        q_log(LOG_WARNING, "import: cannot read the folder %s: %s", folder, strerror(errno));
        return;
    }
    while (struct dirent *entry = readdir(dir)) {
        if (scan->more) break;
        if (entry->d_name[0] == '.') continue; /* ".", ".." and hidden names */
        char path[IMPORT_PATH_SIZE];
        int n = snprintf(path, sizeof path, "%s/%s", folder, entry->d_name);
        if (n < 0 || (size_t)n >= sizeof path) continue;
        struct stat st;
        if (lstat(path, &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            if (depth < IMPORT_DEPTH_MAX) scan_folder(path, depth + 1, scan);
            continue;
        }
        /* A link counts when it leads to a file; links to folders are not
         * entered. */
        if (S_ISLNK(st.st_mode) && (stat(path, &st) != 0 || !S_ISREG(st.st_mode))) continue;
        if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) continue;
        if (img_kind_of_path(path) == IMG_KIND_UNKNOWN) continue;
        if (scan->count == scan->capacity) {
            scan->more = 1;
            break;
        }
        memcpy(scan->slots[scan->count++], path, (size_t)n + 1);
    }
    closedir(dir);
}

static int compare_slots(const void *a, const void *b)
{
    return strcmp((const char *)a, (const char *)b);
}

size_t import_scan(const char *source, char (*slots)[IMPORT_PATH_SIZE], size_t capacity)
{
    if (!source || !slots || !capacity) return 0;
    SCAN scan = {slots, capacity, 0, 0};
    /* The source's own trailing separator is not doubled in the paths. */
    char folder[IMPORT_PATH_SIZE];
    if ((size_t)snprintf(folder, sizeof folder, "%s", source) >= sizeof folder) return 0;
    size_t len = strlen(folder);
    while (len > 1 && folder[len - 1] == '/') folder[--len] = '\0';
    scan_folder(folder, 0, &scan);
    if (scan.more)
        q_log(LOG_WARNING, "import: %s holds more than %zu photographs; the rest were not imported", folder,
              capacity);
    qsort(slots, scan.count, IMPORT_PATH_SIZE, compare_slots);
    return scan.count;
}

// ---- the target of one file ----

/* The dated folder and the target path of source below base; 0, or -1. */
static int import_target(const char *source, const char *base, const char *pattern, int32_t number, char *folder,
                         char *target)
{
    RAW_IMAGE *photo = NULL;
    int rc = -1;
    q_calloc(photo, RAW_IMAGE, 1);
    if (!photo) return -1;
    if (raw_image_set_path(photo, source) != 0) goto done;
    {
        RAW_INFO info;
        if (raw_read_info(source, &info) == 0) {
            raw_image_set_text(photo->make, sizeof photo->make, info.make);
            raw_image_set_text(photo->model, sizeof photo->model, info.model);
            raw_image_set_text(photo->lens, sizeof photo->lens, info.lens);
            photo->iso = info.iso;
            photo->aperture = info.aperture;
            photo->shutter = info.shutter;
            photo->focal_length = info.focal_length;
            photo->capture_time = info.capture_time;
        }
        /* the camera's clock, else the day the file was written by the
         * clock here */
        int64_t when = photo->capture_time;
        struct stat st;
        if (when <= 0 && stat(source, &st) == 0 && st.st_mtime > 0) when = meta_time_to_clock((int64_t)st.st_mtime);
        struct tm day;
        int n;
        if (when > 0 && meta_clock_fields(when, &day) == 0)
            n = snprintf(folder, IMPORT_PATH_SIZE, "%s/%04d/%04d-%02d-%02d", base, day.tm_year + 1900,
                         day.tm_year + 1900, day.tm_mon + 1, day.tm_mday);
        else
            n = snprintf(folder, IMPORT_PATH_SIZE, "%s/undated", base);
        if (n < 0 || n >= IMPORT_PATH_SIZE) goto done;
        char name[256];
        if (export_name_expand_raw(pattern, photo, number, name, sizeof name) != 0) goto done;
        const char *file = platform_basename(source);
        const char *dot = strrchr(file, '.');
        n = snprintf(target, IMPORT_PATH_SIZE, "%s/%s%s", folder, name, dot ? dot : "");
        if (n < 0 || n >= IMPORT_PATH_SIZE) goto done;
    }
    rc = 0;
done:
    free(photo);
    return rc;
}

// ---- copying one file ----

/* Copies source to target in folder, or to the next free numbered name;
 * the path used goes into copied. IMPORT_COPIED, IMPORT_THERE or
 * IMPORT_FAILED. */
static int copy_one(const char *source, const char *folder, const char *target, char *copied)
{
    if (!q_make_folders(folder, 0755)) {
        q_log(LOG_ERR, "import: cannot make %s", folder);
        return IMPORT_FAILED;
    }
    q_file_remove_stale_copies(folder, IMPORT_STALE_SECONDS);
    const char *name = platform_basename(target);
    const char *dot = strrchr(name, '.');
    int stem = dot ? (int)(dot - target) : (int)strlen(target);
    const char *extension = dot ? dot : "";
    for (int number = 1; number <= CLASH_LAST; number++) {
        int n = number == 1 ? snprintf(copied, IMPORT_PATH_SIZE, "%s", target)
                            : snprintf(copied, IMPORT_PATH_SIZE, "%.*s (%d)%s", stem, target, number, extension);
        if (n < 0 || n >= IMPORT_PATH_SIZE) break;
        struct stat st;
        if (lstat(copied, &st) != 0)
            return q_file_copy_verified(source, copied, NULL) ? IMPORT_COPIED : IMPORT_FAILED;
        /* the source itself (a link, a linked folder) or its twin */
        if (q_file_same_file(source, copied) || q_file_same_content(source, copied)) return IMPORT_THERE;
    }
    q_log(LOG_ERR, "import: no free name for %s in %s", source, folder);
    return IMPORT_FAILED;
}

/* Target and copy below one base. */
static int import_into(const char *source, const char *base, const IMPORT_SETTINGS *settings, int32_t number,
                       char *folder)
{
    char target[IMPORT_PATH_SIZE], copied[IMPORT_PATH_SIZE];
    if (import_target(source, base, settings->pattern, number, folder, target) != 0) {
        q_log(LOG_ERR, "import: no target for %s in %s", source, base);
        return IMPORT_FAILED;
    }
    return copy_one(source, folder, target, copied);
}

// ---- imports ----

int import_file(const char *source, int32_t number, const IMPORT_SETTINGS *settings, char *folder)
{
    if (folder) folder[0] = '\0';
    if (!source || !settings || !settings->base[0]) return IMPORT_FAILED;
    char main_folder[IMPORT_PATH_SIZE], backup_folder[IMPORT_PATH_SIZE];
    int result = import_into(source, settings->base, settings, number, main_folder);
    if (result == IMPORT_FAILED) return IMPORT_FAILED;
    if (folder) memcpy(folder, main_folder, IMPORT_PATH_SIZE);
    if (settings->backup[0]) {
        int backup = import_into(source, settings->backup, settings, number, backup_folder);
        if (backup == IMPORT_FAILED) return IMPORT_FAILED;
        if (backup == IMPORT_COPIED) result = IMPORT_COPIED;
    }
    return result;
}

uint64_t import_run(const char (*paths)[IMPORT_PATH_SIZE], size_t count, const IMPORT_SETTINGS *settings,
                    const int *cancel, int *progress, IMPORT_TOTALS *totals)
{
    IMPORT_TOTALS sums;
    memset(&sums, 0, sizeof sums);
    if (totals) memset(totals, 0, sizeof *totals);
    if (!paths || !settings || !settings->base[0]) return 0;
    sums.found = count;
    for (size_t i = 0; i < count; i++) {
        if (cancel && __atomic_load_n(cancel, __ATOMIC_RELAXED)) break;
        char folder[IMPORT_PATH_SIZE];
        int result = import_file(paths[i], (int32_t)(i + 1), settings, folder);
        if (result == IMPORT_COPIED)
            sums.copied++;
        else if (result == IMPORT_THERE)
            sums.there++;
        else
            sums.failed++;
        if (folder[0]) memcpy(sums.folder, folder, sizeof folder);
        if (progress) __atomic_store_n(progress, (int)(i + 1), __ATOMIC_RELAXED);
    }
    q_log(LOG_NOTICE, "import: %zu found, %zu copied, %zu already there, %zu failed", (size_t)sums.found,
          (size_t)sums.copied, (size_t)sums.there, (size_t)sums.failed);
    if (totals) *totals = sums;
    return sums.copied + sums.there;
}
