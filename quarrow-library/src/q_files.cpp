/* q_files: folder scans, bounded reads, verified copies, folders, atomic
 * writes and free space.
 *
 * Sections: scanning, reading and comparing, copying, folders, atomic
 * writing, stale temporaries, free space. Copies and comparisons stream
 * through fixed 256 KiB blocks. The
 * atomic write and the verified copy force their data to the disk before
 * naming the file: durability goes before speed here. */
#include "q_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <dirent.h>
#include <strings.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "q_common.h"
#include "q_str.h"

// ---- scanning ----

void q_free_file_info(void *ptr)
{
    Q_FILE_INFO *info = (Q_FILE_INFO *)ptr;
    if (!info) return;
    free(info->path);
    free(info);
}

static char *join_path(const char *folder, const char *name)
{
    size_t flen = strlen(folder), nlen = strlen(name);
    int slash = flen > 0 && folder[flen - 1] != '/' && folder[flen - 1] != '\\';
    char *path = (char *)malloc(flen + slash + nlen + 1);
    if (!path) return NULL;
    memcpy(path, folder, flen);
    if (slash) path[flen] = '/';
    memcpy(path + flen + slash, name, nlen + 1);
    return path;
}

/* Gathers files in listing order (depth first); returns 0 when the folder
 * or its listing failed, or the scan had to stop. */
static int scan_gather(const char *folder, std::vector<Q_FILE_INFO *> &found, int recursive)
{
    DIR *dir = opendir(folder);
    if (!dir) {
        q_log(LOG_ERR, "cannot open directory: %s, %s", folder, strerror(errno));
        return 0;
    }
    int ok = 1;
    for (;;) {
        errno = 0;
        struct dirent *entry = readdir(dir);
        if (!entry) {
            if (errno) {
                q_log(LOG_ERR, "readdir failed for %s: %s", folder, strerror(errno));
                ok = 0;
            }
            break;
        }
        if (!strcmp(entry->d_name, ".") || !strcmp(entry->d_name, "..")) continue;
        char *path = join_path(folder, entry->d_name);
        if (!path) {
            q_log(LOG_ERR, "malloc failed building path for %s/%s", folder, entry->d_name);
            ok = 0;
            break;
        }
        struct stat st;
        if (stat(path, &st) != 0) {
            q_log(LOG_ERR, "unable to stat %s, %s", path, strerror(errno));
            free(path);
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            /* A link to a folder is not entered: links can make cycles. */
            struct stat lst;
            int is_link = lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode);
            if (recursive && !is_link && !scan_gather(path, found, recursive))
                q_log(LOG_ERR, "error while recursively scanning %s", path);
            free(path);
            continue;
        }
        if (!S_ISREG(st.st_mode)) {
            free(path);
            continue;
        }
        Q_FILE_INFO *file = NULL;
        q_calloc(file, Q_FILE_INFO, 1);
        if (!file) {
            free(path);
            continue;
        }
        file->path = path;
        file->mtime = (int64_t)st.st_mtime;
        file->mtime_ns = 0;
        found.push_back(file);
    }
    closedir(dir);
    return ok;
}

static int compare_file_times(const void *a, const void *b)
{
    const Q_FILE_INFO *x = (const Q_FILE_INFO *)a, *y = (const Q_FILE_INFO *)b;
    if (x->mtime != y->mtime) return x->mtime < y->mtime ? -1 : 1;
    if (x->mtime_ns != y->mtime_ns) return x->mtime_ns < y->mtime_ns ? -1 : 1;
    return 0;
}

int q_scan_dir(const char *folder, LIST *list, int recursive)
{
    q_check(folder, return 0);
    q_check(list, return 0);
    std::vector<Q_FILE_INFO *> found;
    int ok = scan_gather(folder, found, recursive);
    /* Gather, then stable-sort: the same order as inserting one by one
     * (oldest first, equal times in listing order) without the quadratic
     * cost on large folders. */
    std::stable_sort(found.begin(), found.end(), [](const Q_FILE_INFO *a, const Q_FILE_INFO *b) {
        return compare_file_times(a, b) < 0;
    });
    int empty = list->item_count == 0;
    for (Q_FILE_INFO *file : found) {
        int added = empty ? list_push(list, file, q_free_file_info)
                          : list_push_sorted(list, file, compare_file_times, q_free_file_info);
        if (!added) q_free_file_info(file);
    }
    return ok;
}

// ---- reading and comparing ----

const char *q_file_kind_name(unsigned mode)
{
    switch (mode & S_IFMT) {
    case S_IFREG: return "regular file";
    case S_IFDIR: return "folder";
    case S_IFIFO: return "named pipe";
    case S_IFSOCK: return "socket";
    case S_IFCHR:
    case S_IFBLK: return "device";
    default: return "special file";
    }
}

static int refuse_kind(const char *path, unsigned mode)
{
    q_log(LOG_WARNING, "%s is a %s, not a file; left unread", path, q_file_kind_name(mode));
    errno = S_ISDIR(mode) ? EISDIR : ENODEV;
    return Q_FILE_NOT_REGULAR;
}

int q_file_open_regular(const char *path, struct stat *st)
{
    q_check(path, return Q_FILE_UNOPENED);
    struct stat own;
    if (!st) st = &own;
    /* Looked at before opening: opening a device can itself do something
     * (a tape rewinds, a terminal hangs up), and a socket cannot be opened */
    if (stat(path, st) != 0) return Q_FILE_UNOPENED;
    if (!S_ISREG(st->st_mode)) return refuse_kind(path, (unsigned)st->st_mode);
    /* the entry may have been replaced since: O_NONBLOCK keeps a named
     * pipe from holding the open, and fstat tells what was opened */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return Q_FILE_UNOPENED;
    if (fstat(fd, st) != 0) {
        const int e = errno;
        close(fd);
        errno = e;
        return Q_FILE_UNOPENED;
    }
    if (!S_ISREG(st->st_mode)) {
        close(fd);
        return refuse_kind(path, (unsigned)st->st_mode);
    }
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == -1) {
        const int e = errno;
        close(fd);
        errno = e;
        return Q_FILE_UNOPENED;
    }
    return fd;
}

FILE *q_file_fopen_regular(const char *path, int *why)
{
    if (why) *why = Q_FILE_UNOPENED;
    int fd = q_file_open_regular(path, NULL);
    if (fd < 0) {
        if (why) *why = fd;
        return NULL;
    }
    FILE *f = fdopen(fd, "rb");
    if (!f) {
        const int e = errno;
        close(fd);
        errno = e;
    }
    return f;
}

int q_file_read_bounded(const char *path, size_t cap, unsigned char **buffer, size_t *length)
{
    q_check(path, return 0);
    q_check(buffer, return 0);
    *buffer = NULL;
    if (length) *length = 0;
    int why = 0;
    FILE *f = q_file_fopen_regular(path, &why);
    if (!f) {
        const int err = errno;
        /* a folder, pipe or device was named in the log by the open */
        if (why != Q_FILE_NOT_REGULAR)
            q_log(LOG_ERR, "q_file_read_bounded: cannot open %s: %s", path, strerror(err));
        errno = err;
        return 0;
    }
    unsigned char *buf = NULL;
    long size = -1;
    int err = 0; /* the cause handed back in errno */
    struct stat st;
    if (fstat(fileno(f), &st) == 0 && S_ISDIR(st.st_mode)) {
        err = EISDIR; /* a folder opens, but holds no bytes to read */
        q_log(LOG_ERR, "q_file_read_bounded: %s is a folder", path);
        goto fail;
    }
    if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0) {
        err = errno;
        goto fail;
    }
    if ((unsigned long)size > cap) {
        err = EFBIG;
        q_log(LOG_ERR, "q_file_read_bounded: %s is %ld bytes, over the %zu cap", path, size, cap);
        goto fail;
    }
    if (fseek(f, 0, SEEK_SET) != 0) {
        err = errno;
        q_log(LOG_ERR, "q_file_read_bounded: cannot seek back to the start of %s: %s", path, strerror(err));
        goto fail;
    }
    q_calloc(buf, unsigned char, (size_t)size + 1);
    if (!buf) {
        err = ENOMEM;
        goto fail;
    }
    errno = 0;
    if (size > 0 && fread(buf, 1, (size_t)size, f) != (size_t)size) {
        err = ferror(f) && errno ? errno : EIO;
        q_log(LOG_ERR, "q_file_read_bounded: short read on %s", path);
        goto fail;
    }
    fclose(f);
    buf[size] = 0;
    *buffer = buf;
    if (length) *length = (size_t)size;
    return 1;
fail:
    free(buf);
    fclose(f);
    errno = err;
    return 0;
}

static int q_file_streams_equal(FILE *a, FILE *b)
{
    unsigned char *x = NULL, *y = NULL;
    int same = 0;
    q_calloc(x, unsigned char, Q_FILE_BLOCK);
    q_calloc(y, unsigned char, Q_FILE_BLOCK);
    if (!x || !y) goto done;
    for (;;) {
        size_t nx = fread(x, 1, Q_FILE_BLOCK, a);
        size_t ny = fread(y, 1, Q_FILE_BLOCK, b);
        if (nx != ny) goto done;
        if (nx && memcmp(x, y, nx) != 0) goto done;
        if (nx < Q_FILE_BLOCK) break;
    }
    same = !ferror(a) && !ferror(b);
done:
    free(x);
    free(y);
    return same;
}

int q_file_same_content(const char *a, const char *b)
{
    q_check(a, return 0);
    q_check(b, return 0);
    FILE *fa = q_file_fopen_regular(a, NULL);
    if (!fa) return 0;
    FILE *fb = q_file_fopen_regular(b, NULL);
    if (!fb) {
        fclose(fa);
        return 0;
    }
    int same = q_file_streams_equal(fa, fb);
    fclose(fa);
    fclose(fb);
    return same;
}

/* The folder part and the name of a path: "." for a bare name, "/" for a
 * name in the root. */
static std::string folder_of(const char *path, const char **name)
{
    const char *slash = strrchr(path, '/');
    *name = slash ? slash + 1 : path;
    if (!slash) return ".";
    if (slash == path) return "/";
    return std::string(path, (size_t)(slash - path));
}

/* 1 when the folder holds an entry named exactly name. */
static int folder_lists(DIR *folder, const char *name)
{
    rewinddir(folder);
    while (struct dirent *e = readdir(folder))
        if (strcmp(e->d_name, name) == 0) return 1;
    return 0;
}

/* The path with every link resolved (realpath), or as given when that
 * fails. */
static std::string resolved(const char *path)
{
    char *real = realpath(path, NULL);
    if (!real) return path;
    std::string out = real;
    free(real);
    return out;
}

/* 1 when the link-free paths a and b, both existing, reach one entry of a
 * file system that folds case: their names are equal or differ only in
 * ASCII case, their folders are one folder (by the same rule, up to the
 * root), and where the names differ the folder does not list both. Some
 * such file systems (exFAT through FUSE, whose inode numbers belong to the
 * name asked for) give each spelling an inode of its own, so the inodes
 * alone cannot tell; the listing can, since a file system that keeps case
 * lists every existing name exactly. */
static int folded_onto_one(const std::string &a, const std::string &b, int depth)
{
    struct stat sa, sb;
    if (stat(a.c_str(), &sa) != 0 || stat(b.c_str(), &sb) != 0 || sa.st_dev != sb.st_dev) return 0;
    if (sa.st_ino == sb.st_ino) return 1;
    const char *name_a = NULL, *name_b = NULL;
    const std::string folder_a = folder_of(a.c_str(), &name_a), folder_b = folder_of(b.c_str(), &name_b);
    if (depth > 255 || !name_a[0] || strcasecmp(name_a, name_b) != 0) return 0;
    if (folder_a != folder_b && !folded_onto_one(folder_a, folder_b, depth + 1)) return 0;
    if (strcmp(name_a, name_b) == 0) return 1;
    DIR *folder = opendir(folder_a.c_str());
    if (!folder) return 0;
    const int both_listed = folder_lists(folder, name_a) && folder_lists(folder, name_b);
    closedir(folder);
    return !both_listed;
}

/* 1 when path is a link itself. */
static int is_link(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

/* 1 when the names a and b (their stat records sa and sb) reach one file.
 * The folding rule costs a resolution and maybe a listing, so it is only
 * asked where it can hold: the last names as given differ only in case,
 * or one of the two (a_link, b_link) is a link, whose own name says
 * nothing of the name it reaches. */
static int one_file(const char *a, const struct stat *sa, int a_link, const char *b, const struct stat *sb,
                    int b_link)
{
    if (sa->st_dev != sb->st_dev) return 0;
    if (sa->st_ino == sb->st_ino) return 1;
    if (!S_ISREG(sa->st_mode) || !S_ISREG(sb->st_mode)) return 0;
    const char *slash_a = strrchr(a, '/'), *slash_b = strrchr(b, '/');
    if (!a_link && !b_link && strcasecmp(slash_a ? slash_a + 1 : a, slash_b ? slash_b + 1 : b) != 0) return 0;
    return folded_onto_one(resolved(a), resolved(b), 0);
}

int q_file_same_file(const char *a, const char *b)
{
    q_check(a, return 0);
    q_check(b, return 0);
    struct stat sa, sb;
    if (stat(a, &sa) != 0 || stat(b, &sb) != 0) return 0;
    return one_file(a, &sa, is_link(a), b, &sb, is_link(b));
}

int q_file_same_as_any(const char *target, const char *const *sources, int count, int *which)
{
    if (which) *which = -1;
    q_check(target, return 0);
    struct stat st;
    if (!sources || count <= 0 || stat(target, &st) != 0) return 0;
    const int target_link = is_link(target);
    for (int i = 0; i < count; i++) {
        struct stat ss;
        if (!sources[i] || !sources[i][0] || stat(sources[i], &ss) != 0) continue;
        /* the sources are the program's own paths of its photographs,
         * not links planted for it: only the target's link is looked at */
        if (one_file(target, &st, target_link, sources[i], &ss, 0)) {
            if (which) *which = i;
            return 1;
        }
    }
    return 0;
}

// ---- copying ----

/* Renames without ever replacing a file that appeared meanwhile. */
static int rename_no_replace(const char *from, const char *to)
{
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return -1;
    /* A file system without the flag: a hard link fails when the name is
     * taken. */
    if (link(from, to) != 0) return -1;
    unlink(from);
    return 0;
}

/* The unfinished copies this process is writing now, by device and inode:
 * the sweep of unfinished copies tells them from those a copier of an
 * earlier process of the same id left. */
static std::mutex copies_at_work_lock;
static std::vector<std::pair<dev_t, ino_t>> copies_at_work;

/* copies_at_work_lock held */
static void copy_at_work_locked(dev_t dev, ino_t ino, int working)
{
    const std::pair<dev_t, ino_t> file(dev, ino);
    auto at = std::find(copies_at_work.begin(), copies_at_work.end(), file);
    if (!working) {
        if (at != copies_at_work.end()) copies_at_work.erase(at);
        return;
    }
    try {
        copies_at_work.push_back(file);
    } catch (...) {
        /* not kept: the sweep of this process then leaves it to age */
    }
}

static void copy_at_work(dev_t dev, ino_t ino, int working)
{
    std::lock_guard<std::mutex> hold(copies_at_work_lock);
    copy_at_work_locked(dev, ino, working);
}

static int copy_is_at_work(dev_t dev, ino_t ino)
{
    std::lock_guard<std::mutex> hold(copies_at_work_lock);
    return std::find(copies_at_work.begin(), copies_at_work.end(), std::make_pair(dev, ino)) != copies_at_work.end();
}

/* Creates a new file beside `to` under a unique name "<to>.<unique><suffix>"
 * with O_CREAT | O_EXCL | O_NOFOLLOW, so that a planted file or link is
 * never opened and two copies never share it. The descriptor, or -1 (the
 * name as asked for left in path). path holds at least strlen(to) + 40. */
static int create_unique(const char *to, const char *suffix, char *path, size_t size)
{
    static std::atomic<uint32_t> counter{0};
    for (int attempt = 0; attempt < 100; attempt++) {
        uint32_t random = 0;
        if (getrandom(&random, sizeof random, GRND_NONBLOCK) != (ssize_t)sizeof random) random = 0;
        snprintf(path, size, "%s.%ld-%08x-%u%s", to, (long)getpid(), random, counter.fetch_add(1), suffix);
        /* created and counted as at work under the lock: a sweep that finds
         * the new name asks whether it is at work only after that */
        std::unique_lock<std::mutex> hold(copies_at_work_lock);
        int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        const int error = errno;
        struct stat st;
        if (fd >= 0 && fstat(fd, &st) == 0) copy_at_work_locked(st.st_dev, st.st_ino, 1);
        hold.unlock();
        if (fd >= 0 || error != EEXIST) {
            errno = error;
            return fd;
        }
    }
    errno = EEXIST;
    return -1;
}

/* Copies from into a new uniquely named file beside to (suffix ".part" or
 * ".new"), flushes it to the disk and compares it with the source; 1 with
 * its name in part, or 0 with nothing left behind. */
static int copy_to_new_file(const char *from, const char *to, const char *suffix, char *part, size_t part_size,
                            uint64_t *total, dev_t *dev, ino_t *ino)
{
    unsigned char *block = NULL;
    FILE *src = NULL, *dst = NULL;
    int fd = -1, made = 0, ok = 0, why = 0;
    *total = 0;
    q_calloc(block, unsigned char, Q_FILE_BLOCK);
    if (!block) return 0;
    src = q_file_fopen_regular(from, &why);
    if (!src) {
        if (why != Q_FILE_NOT_REGULAR)
            q_log(LOG_ERR, "q_file_copy_verified: cannot open %s: %s", from, strerror(errno));
        goto done;
    }
    fd = create_unique(to, suffix, part, part_size);
    if (fd < 0) {
        q_log(LOG_ERR, "q_file_copy_verified: cannot create %s: %s", part, strerror(errno));
        goto done;
    }
    made = 1;
    {
        struct stat st;
        if (fstat(fd, &st) == 0) *dev = st.st_dev, *ino = st.st_ino;
    }
    dst = fdopen(fd, "wb");
    if (!dst) {
        q_log(LOG_ERR, "q_file_copy_verified: cannot open %s: %s", part, strerror(errno));
        close(fd);
        goto done;
    }
    for (;;) {
        size_t n = fread(block, 1, Q_FILE_BLOCK, src);
        if (n && fwrite(block, 1, n, dst) != n) {
            q_log(LOG_ERR, "q_file_copy_verified: writing %s: %s", part, strerror(errno));
            goto done;
        }
        *total += n;
        if (n < Q_FILE_BLOCK) break;
    }
    if (ferror(src)) {
        q_log(LOG_ERR, "q_file_copy_verified: reading %s: %s", from, strerror(errno));
        goto done;
    }
    if (fflush(dst) != 0 || fsync(fileno(dst)) != 0) {
        q_log(LOG_ERR, "q_file_copy_verified: writing %s: %s", part, strerror(errno));
        goto done;
    }
    {
        FILE *f = dst;
        dst = NULL;
        if (fclose(f) != 0) goto done;
    }
    fclose(src);
    src = NULL;
    if (!q_file_same_content(from, part)) {
        q_log(LOG_ERR, "q_file_copy_verified: the copy of %s does not match it", from);
        goto done;
    }
    ok = 1;
done:
    if (src) fclose(src);
    if (dst) fclose(dst);
    if (!ok && made) unlink(part);
    free(block);
    return ok;
}

/* Copies from into a new file beside to (suffix ".part", or ".new" when it
 * replaces) and gives it the name to: without replacing an existing file,
 * or replacing it. 1 done (*copied the bytes, may be NULL), 0 failed with
 * nothing left behind; who names the caller in the log. */
static int copy_and_name(const char *from, const char *to, int replace, const char *who, uint64_t *copied)
{
    size_t size = strlen(to) + 48;
    char *part = NULL;
    uint64_t total = 0;
    int ok = 0;
    q_calloc(part, char, size);
    if (!part) return 0;
    dev_t dev = 0;
    ino_t ino = 0;
    if (copy_to_new_file(from, to, replace ? ".new" : ".part", part, size, &total, &dev, &ino)) {
        if ((replace ? rename(part, to) : rename_no_replace(part, to)) != 0) {
            q_log(LOG_ERR, "%s: cannot name %s: %s", who, to, strerror(errno));
            unlink(part);
        } else {
            ok = 1;
            if (copied) *copied = total;
        }
    }
    if (ino) copy_at_work(dev, ino, 0);
    free(part);
    return ok;
}

int q_file_copy_verified(const char *from, const char *to, uint64_t *copied)
{
    q_check(from, return 0);
    q_check(to, return 0);
    if (copied) *copied = 0;
    struct stat st;
    if (lstat(to, &st) == 0) {
        q_log(LOG_ERR, "q_file_copy_verified: %s exists, not replaced", to);
        return 0;
    }
    return copy_and_name(from, to, 0, "q_file_copy_verified", copied);
}

int q_file_replace_verified(const char *from, const char *to, uint64_t *copied)
{
    q_check(from, return 0);
    q_check(to, return 0);
    if (copied) *copied = 0;
    return copy_and_name(from, to, 1, "q_file_replace_verified", copied);
}

// ---- folders ----

int q_make_folders(const char *path, int mode)
{
    q_check(path, return 0);
    size_t len = strlen(path);
    if (!len) return 0;
    char *text = NULL;
    q_calloc(text, char, len + 1);
    if (!text) return 0;
    memcpy(text, path, len + 1);
    struct stat st;
    int ok = 1;
    /* Each prefix that ends before a separator, then the whole path. */
    for (size_t i = 1; i <= len && ok; i++) {
        if (i < len && text[i] != '/') continue;
        char keep = text[i];
        text[i] = '\0';
        if (stat(text, &st) != 0) {
            if (mkdir(text, (mode_t)mode) != 0 && errno != EEXIST) ok = 0;
        }
        text[i] = keep;
    }
    ok = ok && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
    free(text);
    return ok;
}

// ---- atomic writing ----

/* Flushes a folder's entries to the disk after a rename inside it. */
static int sync_folder_of(const char *path)
{
    const char *slash = strrchr(path, '/');
    char *folder = NULL;
    if (!slash)
        folder = strdup(".");
    else if (slash == path)
        folder = strdup("/");
    else
        folder = strndup(path, (size_t)(slash - path));
    if (!folder) return -1;
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    free(folder);
    if (fd < 0) return -1;
    int rc = fsync(fd);
    /* Some file systems cannot sync a folder; that is not a lost write. */
    if (rc != 0 && (errno == EINVAL || errno == EROFS)) rc = 0;
    close(fd);
    return rc;
}

#define TEMPORARY_TAIL 11 /* ".XXXXXX.tmp" */
#define NAME_BYTES_MAX 255 /* the longest name a folder entry holds */

/* The bytes of a file name that its temporaries keep: all of it, or as
 * much as lets the tail fit in a folder entry, never cut inside a UTF-8
 * character, so that every name the file system allows can be written. */
static size_t temporary_stem(const char *base, size_t length)
{
    return q_utf8_fit(base, length, NAME_BYTES_MAX - TEMPORARY_TAIL);
}

int q_file_write_atomic(const char *path, const void *data, size_t length, int mode)
{
    q_check(path, return 0);
    if (!data && length) {
        q_log(LOG_ERR, "q_file_write_atomic: NULL data with len %zu", length);
        errno = EINVAL;
        return 0;
    }
    /* A unique temporary name beside the target, made with O_EXCL: two
     * writers never share it and a planted link is never followed. */
    size_t plen = strlen(path);
    const char *slash = strrchr(path, '/');
    const size_t base_at = slash ? (size_t)(slash + 1 - path) : 0;
    const int keep = (int)(base_at + temporary_stem(path + base_at, plen - base_at));
    char *tmp = NULL;
    int err = 0; /* the errno of the step that failed, handed back */
    q_calloc(tmp, char, plen + 16);
    if (!tmp) {
        errno = ENOMEM;
        return 0;
    }
    snprintf(tmp, plen + 16, "%.*s.XXXXXX.tmp", keep, path);
    int fd = mkostemps(tmp, 4, O_CLOEXEC);
    if (fd < 0) {
        err = errno;
        snprintf(tmp, plen + 16, "%.*s.XXXXXX.tmp", keep, path); /* the name as asked for */
        q_log(LOG_ERR, "q_file_write_atomic: cannot create %s: %s", tmp, strerror(err));
        free(tmp);
        errno = err;
        return 0;
    }
    int ok = 0;
    const unsigned char *bytes = (const unsigned char *)data;
    size_t done = 0;
    if (fchmod(fd, (mode_t)mode) != 0) goto fail;
    while (done < length) {
        ssize_t n = write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = ENOSPC; /* a write that takes nothing: no room */
        if (n <= 0) goto fail;
        done += (size_t)n;
    }
    if (fsync(fd) != 0) goto fail;
    {
        int rc = close(fd);
        fd = -1;
        if (rc != 0) goto fail;
    }
    if (rename(tmp, path) != 0) goto fail;
    if (sync_folder_of(path) != 0) {
        /* The new content is in place but not yet known to be durable. */
        err = errno;
        q_log(LOG_ERR, "q_file_write_atomic: cannot flush the folder of %s: %s", path, strerror(err));
        free(tmp);
        errno = err;
        return 0;
    }
    ok = 1;
fail:
    if (!ok) {
        err = errno;
        if (fd >= 0) close(fd);
        unlink(tmp);
    }
    free(tmp);
    if (!ok) errno = err;
    return ok;
}

// ---- what a failure means ----

const char *q_file_error_text(int err)
{
    switch (err) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EACCES:
    case EPERM: return "permission denied";
    case EROFS: return "read-only file system";
    case ENOENT: return "the folder or file is not there";
    case ENOTDIR: return "a part of the path is not a folder";
    case EISDIR: return "a folder is in the way";
    case ENAMETOOLONG: return "the name is too long";
    case EIO: return "the disk could not be read or written";
    case ENOMEM: return "out of memory";
    case EMFILE:
    case ENFILE: return "too many files are open";
    case EFBIG: return "the file is too large";
    case EXDEV: return "the file would have to move to another disk";
    case ELOOP: return "too many links";
    case ENODEV: return "it is not a file but a pipe, socket or device";
    case 0: return "no error";
    default: return "an unexpected error";
    }
}

// ---- stale temporaries ----

/* 1 when name is base, ".", six ASCII letters or digits, ".tmp": the
 * names mkostemps makes from the pattern of q_file_write_atomic. */
static int is_temporary_of(const char *name, const char *base, size_t base_length)
{
    if (strncmp(name, base, base_length) != 0) return 0;
    const char *p = name + base_length;
    if (*p++ != '.') return 0;
    for (int i = 0; i < 6; i++, p++) {
        unsigned char c = (unsigned char)*p;
        if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return 0;
    }
    return strcmp(p, ".tmp") == 0;
}

/* 1 when name ends like a temporary of q_file_write_atomic (".", six
 * letters or digits, ".tmp") after a base of at least one character; the
 * names a folder listing keeps as candidates for every sidecar in it. */
static int looks_temporary(const char *name)
{
    size_t length = strlen(name);
    return length > 11 && is_temporary_of(name, name, length - 11);
}

/* What one listing of a folder found: the names that looked like
 * temporaries then, and when it was made. A folder is listed again once
 * its listing is min_age old, so a temporary that was not there yet is
 * found no later than the first write after it has become stale itself. */
struct SweptFolder {
    std::string folder;
    int64_t listed;                     /* seconds since 1970 */
    uint64_t used;                      /* for dropping the least recently used */
    std::vector<std::string> candidates;
};

#define SWEPT_FOLDERS_MAX 64 /* folders whose listing is kept */

static std::mutex swept_lock; /* guards swept and swept_clock */
static std::vector<SweptFolder> swept;
static uint64_t swept_clock;

void _q_file_forget_swept_folders(void)
{
    std::lock_guard<std::mutex> hold(swept_lock);
    swept.clear();
}

/* The kept listing of folder, listed again when missing, min_age old or
 * from the future; NULL when the folder cannot be read. swept_lock held. */
static SweptFolder *listing_of(const std::string &folder, int64_t now, int64_t min_age)
{
    SweptFolder *found = NULL;
    for (SweptFolder &f : swept)
        if (f.folder == folder) found = &f;
    if (found && found->listed <= now && now - found->listed < min_age) {
        found->used = ++swept_clock;
        return found;
    }
    DIR *dir = opendir(folder.c_str());
    if (!dir) return NULL;
    std::vector<std::string> names;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL)
        if (looks_temporary(entry->d_name)) names.push_back(entry->d_name);
    closedir(dir);
    if (!found) {
        if (swept.size() >= SWEPT_FOLDERS_MAX) {
            auto oldest = std::min_element(swept.begin(), swept.end(),
                                           [](const SweptFolder &a, const SweptFolder &b) { return a.used < b.used; });
            swept.erase(oldest);
        }
        swept.push_back(SweptFolder{folder, now, 0, {}});
        found = &swept.back();
    }
    found->listed = now;
    found->used = ++swept_clock;
    found->candidates.swap(names);
    return found;
}

int q_file_remove_stale_temporaries(const char *path, int64_t min_age)
{
    q_check(path, return 0);
    const char *slash = strrchr(path, '/');
    const std::string folder = !slash ? std::string(".")
                               : slash == path ? std::string("/")
                                               : std::string(path, (size_t)(slash - path));
    const char *base = slash ? slash + 1 : path;
    size_t base_length = temporary_stem(base, strlen(base));
    if (!base_length) return 0;
    int removed = 0;
    const int64_t now = (int64_t)time(NULL);
    {
        std::lock_guard<std::mutex> hold(swept_lock);
        SweptFolder *listing = listing_of(folder, now, min_age);
        if (!listing) return 0;
        int fd = -1; /* the folder, opened once a name is this path's */
        std::vector<std::string> &names = listing->candidates;
        for (size_t i = 0; i < names.size();) {
            const char *name = names[i].c_str();
            struct stat st;
            if (!is_temporary_of(name, base, base_length)) {
                i++;
                continue;
            }
            if (fd < 0) fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (fd < 0) break;
            /* gone, renamed or not a file: nothing of a dead writer's */
            int gone = fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode);
            if (!gone && now - (int64_t)st.st_mtime >= min_age && unlinkat(fd, name, 0) == 0) {
                removed++;
                gone = 1;
            }
            if (gone) {
                names[i] = std::move(names.back());
                names.pop_back();
            } else {
                i++;
            }
        }
        if (fd >= 0) close(fd);
    }
    if (removed) q_log(LOG_NOTICE, "removed %d temporary files a crashed writer left beside %s", removed, path);
    return removed;
}

// ---- unfinished copies ----

/* The process id of a name that ends in ".<pid>-<8 hex>-<counter>" and
 * suffix after a base of at least one character (the names create_unique
 * makes); 0 for any other name, -1 for a process id too long to be one. */
static long unfinished_copy_writer(const char *name, const char *suffix)
{
    size_t length = strlen(name), suffix_length = strlen(suffix);
    if (length <= suffix_length || strcmp(name + length - suffix_length, suffix) != 0) return 0;
    const char *end = name + length - suffix_length; /* one past the counter */
    const char *p = end;
    size_t digits = 0;
    while (p > name && p[-1] >= '0' && p[-1] <= '9') p--, digits++;
    if (!digits || p == name || *--p != '-') return 0;
    for (int i = 0; i < 8; i++) {
        if (p == name) return 0;
        unsigned char c = (unsigned char)*--p;
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    }
    if (p == name || *--p != '-') return 0;
    const char *pid_end = p;
    digits = 0;
    while (p > name && p[-1] >= '0' && p[-1] <= '9') p--, digits++;
    if (!digits || p == name || p[-1] != '.' || p - 1 == name) return 0; /* a base of at least one character */
    if (digits > 9) return -1;
    long pid = 0;
    for (const char *d = p; d < pid_end; d++) pid = pid * 10 + (*d - '0');
    return pid > 0 ? pid : -1;
}

/* 1 when the copier that writes the unfinished copy st (of process pid)
 * is gone: no such process runs, or it is this process and the copy
 * is none of its own at work (an earlier process of the same id left it). */
static int writer_gone(long pid, const struct stat *st)
{
    if (pid <= 0) return 0;
    if ((pid_t)pid == getpid()) return !copy_is_at_work(st->st_dev, st->st_ino);
    return kill((pid_t)pid, 0) != 0 && errno == ESRCH;
}

static std::mutex copy_sweep_lock; /* guards copy_sweeps */
static std::vector<std::pair<std::string, int64_t>> copy_sweeps; /* folder, when it was listed */

void _q_file_forget_copy_sweeps(void)
{
    std::lock_guard<std::mutex> hold(copy_sweep_lock);
    copy_sweeps.clear();
}

int q_file_remove_stale_copies(const char *folder, int64_t min_age)
{
    q_check(folder, return 0);
    if (!folder[0]) return 0;
    const int64_t now = (int64_t)time(NULL);
    {
        std::lock_guard<std::mutex> hold(copy_sweep_lock);
        auto at = std::find_if(copy_sweeps.begin(), copy_sweeps.end(),
                               [&](const std::pair<std::string, int64_t> &f) { return f.first == folder; });
        if (at != copy_sweeps.end() && at->second <= now && now - at->second < min_age) return 0;
        if (at != copy_sweeps.end())
            at->second = now;
        else {
            if (copy_sweeps.size() >= SWEPT_FOLDERS_MAX) copy_sweeps.erase(copy_sweeps.begin());
            copy_sweeps.emplace_back(folder, now);
        }
    }
    int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return 0;
    DIR *dir = fdopendir(fd);
    if (!dir) {
        close(fd);
        return 0;
    }
    int removed = 0;
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        const char *name = entry->d_name;
        long writer = unfinished_copy_writer(name, ".part");
        if (!writer) writer = unfinished_copy_writer(name, ".new");
        if (!writer) continue;
        struct stat st;
        if (fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
        /* a copier that is gone writes no more: its copy goes at once */
        if (now - (int64_t)st.st_mtime < min_age && !writer_gone(writer, &st)) continue;
        if (unlinkat(fd, name, 0) == 0) removed++;
    }
    closedir(dir);
    if (removed) q_log(LOG_NOTICE, "removed %d unfinished copies a stopped copier left in %s", removed, folder);
    return removed;
}

// ---- free space ----

int q_file_free_space(const char *folder, uint64_t *bytes)
{
    q_check(folder, return 0);
    q_check(bytes, return 0);
    *bytes = 0;
    struct statvfs vfs;
    if (statvfs(folder, &vfs) != 0) {
        q_log(LOG_ERR, "cannot read the free space of %s (error %lu)", folder, (unsigned long)errno);
        return 0;
    }
    *bytes = (uint64_t)vfs.f_bavail * (uint64_t)vfs.f_frsize;
    return 1;
}
