/* selftest_hold: the copies a self-test run holds of the user's files it
 * may write (every sidecar of the photographs shown and of the open one,
 * and settings.json) and puts back when the test is over, whatever its
 * verdict (see selftest.h).
 *
 * A held file is its whole content read before the test, or the note that
 * it did not exist. The restore writes the held bytes back through an
 * atomic write (the file is never seen cut short), leaves a file that still
 * holds those bytes untouched, and removes a file the test created. A file
 * that existed but could not be read whole is not held, so the restore
 * never touches it. UI thread; no state of its own beyond the records the
 * caller owns. */
#include "selftest.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "q_files.h"
#include "q_log.h"
#include "raw/img_kind.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"

#define HOLD_READ_CAP ((size_t)1 << 30) /* larger files are not held */

void selftest_hold_init(SELFTEST_HOLD *held)
{
    if (held) *held = SELFTEST_HOLD{};
}

/* 1 when path is held already. */
static int is_held(const SELFTEST_HOLD *held, const char *path)
{
    for (int i = 0; i < held->count; i++)
        if (strcmp(held->files[i].path, path) == 0) return 1;
    return 0;
}

int selftest_hold_file(SELFTEST_HOLD *held, const char *path)
{
    if (!held || !path || !path[0] || held->failed) return 0;
    if (strlen(path) >= sizeof held->files[0].path) return 0;
    if (is_held(held, path)) return 1;
    HELD_FILE entry = {};
    snprintf(entry.path, sizeof entry.path, "%s", path);
    struct stat sb;
    if (lstat(path, &sb) != 0) {
        if (errno != ENOENT) return 0; /* cannot tell: leave it alone */
        entry.exists = 0;
    } else {
        if (!S_ISREG(sb.st_mode)) return 0;
        unsigned char *bytes = nullptr;
        size_t length = 0;
        if (!q_file_read_bounded(path, HOLD_READ_CAP, &bytes, &length) || (uint64_t)length != (uint64_t)sb.st_size) {
            free(bytes);
            q_log(LOG_WARNING, "selftest: %s could not be read whole and is not held", path);
            return 0;
        }
        entry.exists = 1;
        entry.data = bytes;
        entry.size = length;
        entry.mode = (int)(sb.st_mode & 07777);
    }
    if (held->count == held->capacity) {
        const int capacity = held->capacity ? held->capacity * 2 : 64;
        HELD_FILE *grown = (HELD_FILE *)realloc(held->files, sizeof(HELD_FILE) * (size_t)capacity);
        if (!grown) {
            free(entry.data);
            held->failed = 1;
            q_log(LOG_ERR, "selftest: no memory to hold %s; nothing more is held", path);
            return 0;
        }
        held->files = grown;
        held->capacity = capacity;
    }
    held->files[held->count++] = entry;
    return 1;
}

int selftest_hold_sidecar(SELFTEST_HOLD *held, const char *photo)
{
    char path[sizeof(HELD_FILE::path)];
    if (!photo || sidecar_path(photo, path, sizeof path) != 0) return 0;
    return selftest_hold_file(held, path);
}

int selftest_hold_folder_sidecars(SELFTEST_HOLD *held, const char *folder)
{
    if (!held || !folder || !folder[0]) return 0;
    DIR *dir = opendir(folder);
    if (!dir) return 0;
    int n = 0;
    const size_t length = strlen(folder);
    const char *sep = length && folder[length - 1] == '/' ? "" : "/";
    while (const struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.' || img_kind_of_path(e->d_name) == IMG_KIND_UNKNOWN) continue;
        char photo[4096];
        if (snprintf(photo, sizeof photo, "%s%s%s", folder, sep, e->d_name) >= (int)sizeof photo) continue;
        n += selftest_hold_sidecar(held, photo);
    }
    closedir(dir);
    return n;
}

int selftest_hold_shown(SELFTEST_HOLD *held)
{
    if (!held) return 0;
    int n = selftest_hold_folder_sidecars(held, ui_browser_folder());
    if (ui_develop_is_open()) n += selftest_hold_sidecar(held, ui_develop_path());
    return n;
}

/* 1 when path holds exactly size bytes equal to data. */
static int holds_bytes(const char *path, const unsigned char *data, uint64_t size)
{
    struct stat sb;
    if (lstat(path, &sb) != 0 || !S_ISREG(sb.st_mode) || (uint64_t)sb.st_size != size) return 0;
    unsigned char *bytes = nullptr;
    size_t length = 0;
    if (!q_file_read_bounded(path, HOLD_READ_CAP, &bytes, &length)) return 0;
    const int same = (uint64_t)length == size && (size == 0 || memcmp(bytes, data, (size_t)size) == 0);
    free(bytes);
    return same;
}

int selftest_hold_restore(SELFTEST_HOLD *held)
{
    if (!held) return 0;
    int failures = 0, written = 0, removed = 0;
    for (int i = 0; i < held->count; i++) {
        HELD_FILE *f = &held->files[i];
        if (!f->path[0]) continue;
        if (f->exists) {
            if (holds_bytes(f->path, f->data, f->size)) continue;
            if (!q_file_write_atomic(f->path, f->data, (size_t)f->size, f->mode)) {
                q_log(LOG_ERR, "selftest: %s could not be put back as it was", f->path);
                failures++;
            } else {
                written++;
            }
        } else {
            struct stat sb;
            if (lstat(f->path, &sb) != 0) continue;
            if (unlink(f->path) != 0) {
                q_log(LOG_ERR, "selftest: %s, made by the test, could not be removed: %s", f->path, strerror(errno));
                failures++;
            } else {
                removed++;
            }
        }
    }
    if (written || removed)
        q_log(LOG_NOTICE, "selftest: of %d held file(s), %d written back and %d made by the test removed", held->count,
              written, removed);
    selftest_hold_free(held);
    return failures;
}

void selftest_hold_free(SELFTEST_HOLD *held)
{
    if (!held) return;
    for (int i = 0; i < held->count; i++) free(held->files[i].data);
    free(held->files);
    *held = SELFTEST_HOLD{};
}
