/* stack_deepsky_work: the folder stack work files go to, and the locks
 * that tell a live frame cache from one a killed stack left behind.
 *
 * A cache folder is locked by an exclusive flock on the folder itself for
 * as long as its cache lives; the kernel drops the lock when the process
 * ends, however it ends. Setting the work folder at start-up sweeps the
 * cache folders no one holds: only folders named as the cache names them,
 * owned by this user, not links, untouched for a while (so a folder made a
 * moment ago, not yet locked, is spared), and in them only the cache's own
 * files. Anything else in the work folder is never touched.
 *
 * The work folder is written by the UI thread at start-up, before any
 * stack runs, and only read afterwards. */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "q_common.h"
#include "stack/stack_int.h"

#define WORK_FOLDER_BYTES 1024 /* the text and its terminator */
#define SWEEP_MIN_AGE 60       /* seconds a lock-free folder must have rested */

static char work_folder[WORK_FOLDER_BYTES];

int stack_cache_lock(const char *folder)
{
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    q_log(LOG_WARNING, "stack cache: %s cannot be locked: %s", folder, strerror(errno));
    if (fd >= 0) close(fd);
    return -1;
}

/* 1 for a name the cache gives its folders: "stack-" and six characters
 * of mkdtemp's alphabet. */
static int is_cache_folder_name(const char *name)
{
    if (strncmp(name, "stack-", 6) != 0 || strlen(name) != 12) return 0;
    for (const char *p = name + 6; *p; p++)
        if (!((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9'))) return 0;
    return 1;
}

/* 1 for a file name the cache gives its frames: "stack-...bin". */
static int is_cache_file_name(const char *name)
{
    const size_t n = strlen(name);
    return strncmp(name, "stack-", 6) == 0 && n > 10 && strcmp(name + n - 4, ".bin") == 0;
}

/* Removes the cache files of the folder open at fd, then the folder
 * itself (path) when nothing else is left in it. 1 when it went. */
static int sweep_one(int fd, const char *path)
{
    int dup_fd = dup(fd);
    DIR *dir = dup_fd >= 0 ? fdopendir(dup_fd) : NULL;
    if (!dir) {
        if (dup_fd >= 0) close(dup_fd);
        return 0;
    }
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        struct stat st;
        if (!is_cache_file_name(e->d_name)) continue;
        if (fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        if (unlinkat(fd, e->d_name, 0) != 0)
            q_log(LOG_WARNING, "stack: %s/%s could not be removed: %s", path, e->d_name, strerror(errno));
    }
    closedir(dir);
    if (rmdir(path) != 0) {
        q_log(LOG_WARNING, "stack: %s was left behind by a stack and could not be removed: %s", path,
              strerror(errno));
        return 0;
    }
    return 1;
}

int stack_cache_sweep(const char *folder, int64_t min_age)
{
    if (!folder || !folder[0]) return 0;
    DIR *dir = opendir(folder);
    if (!dir) return 0;
    const int dir_fd = dirfd(dir);
    const time_t now = time(NULL);
    int removed = 0;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        struct stat st;
        char path[WORK_FOLDER_BYTES + 16];
        if (!is_cache_folder_name(e->d_name)) continue;
        if (fstatat(dir_fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) continue;
        if (st.st_uid != getuid() || (int64_t)(now - st.st_mtime) < min_age) continue;
        const int n = snprintf(path, sizeof(path), "%s/%s", folder, e->d_name);
        if (n <= 0 || n >= (int)sizeof(path)) continue;
        int fd = openat(dir_fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) continue;
        /* A held lock is a stack at work, in this process or another. */
        if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
            if (sweep_one(fd, path)) {
                removed++;
                q_log(LOG_NOTICE, "stack: removed %s, the cache of a stack that did not finish", path);
            }
        }
        close(fd);
    }
    closedir(dir);
    return removed;
}

int stack_set_work_folder(const char *path)
{
    if (!path) path = "";
    const size_t n = strlen(path);
    if (n >= WORK_FOLDER_BYTES) {
        q_log(LOG_ERR, "stack: the work folder's path is %zu bytes, longer than %d: %.64s...", n,
              WORK_FOLDER_BYTES - 1, path);
        return -1;
    }
    memcpy(work_folder, path, n + 1);
    stack_cache_sweep(work_folder, SWEEP_MIN_AGE);
    return 0;
}

const char *stack_work_folder(void)
{
    return work_folder;
}
