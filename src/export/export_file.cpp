/* export_file: the writers' safe replacement of a target file: a new
 * temporary file beside the target, flushed and synced, then renamed over
 * it; any failure removes the temporary file and leaves the target alone.
 *
 * The temporary file is made with mkostemps (O_EXCL) and gets the
 * permissions a new file would get (0666 less the process's umask, read
 * from /proc without changing it, so other threads are not disturbed).
 * Reentrant; one record per write.
 *
 * Why a write failed is kept per thread for export_cause. The writers go
 * through libjpeg, libpng and the toolkit, which report a failed write
 * without its errno, so the cause is read where it is known (creating the
 * temporary file, flushing, syncing, renaming) and otherwise found on the
 * disk itself before the temporary file is removed: a read-only volume or
 * one with no room left. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "export/export_int.h"
#include "q_common.h"
#include "q_files.h"
#include "q_str.h"

#define TEMP_SUFFIX ".XXXXXX.tmp"
#define NAME_BYTES_MAX 255 /* the longest name a folder entry holds */

/* The process's umask from /proc/self/status; 022 when it cannot be read. */
static mode_t current_umask(void)
{
    mode_t mask = 022;
    FILE *f = fopen("/proc/self/status", "re");
    if (!f) return mask;
    char line[256];
    while (fgets(line, sizeof line, f)) {
        if (strncmp(line, "Umask:", 6) == 0) {
            mask = (mode_t)strtoul(line + 6, NULL, 8) & 0777;
            break;
        }
    }
    fclose(f);
    return mask;
}

/* The errno of this thread's last failed write, 0 when none is known. */
static thread_local int export_errno = 0;

/* The errnos that tell the user something about the disk or the folder. */
static int tells_the_user(int err)
{
    return err == ENOSPC || err == EDQUOT || err == EROFS || err == EACCES || err == EPERM || err == EIO ||
           err == EFBIG || err == ENOENT || err == ENAMETOOLONG;
}

/* Notes why the write to path failed: what the volume of its folder shows
 * (read-only, or no room left) first, else err when it tells the user
 * something. Runs before the temporary file is removed, which frees its
 * room. */
static void note_failure(const char *path, int err)
{
    std::string folder = path;
    size_t slash = folder.rfind('/');
    folder = slash == std::string::npos ? "." : slash == 0 ? "/" : folder.substr(0, slash);
    struct statvfs st;
    int cause = 0;
    if (statvfs(folder.c_str(), &st) == 0) {
        if (st.f_flag & ST_RDONLY)
            cause = EROFS;
        else if (st.f_bavail == 0)
            cause = ENOSPC;
    }
    if (!cause && tells_the_user(err)) cause = err;
    export_errno = cause;
}

const char *export_cause(int code)
{
    if (code == EXPORT_ERR_WRITE && export_errno != 0) return q_file_error_text(export_errno);
    return export_strerror(code);
}

int export_file_open(EXPORT_FILE *file, const char *path)
{
    memset(file, 0, sizeof *file);
    export_errno = 0;
    file->path = path;
    size_t size = strlen(path) + sizeof TEMP_SUFFIX;
    q_calloc(file->temp, char, size);
    if (!file->temp) {
        q_log(LOG_ERR, "cannot open %s for writing", path);
        return 4;
    }
    /* The temporary's name is the target's, cut where needed so that it
     * fits in a folder entry with the suffix (never inside a UTF-8
     * character): a target of the longest name allowed can be written. */
    const char *slash = strrchr(path, '/');
    const size_t base_at = slash ? (size_t)(slash + 1 - path) : 0;
    const size_t keep = q_utf8_fit(path + base_at, strlen(path + base_at), NAME_BYTES_MAX - (sizeof TEMP_SUFFIX - 1));
    snprintf(file->temp, size, "%.*s%s", (int)(base_at + keep), path, TEMP_SUFFIX);
    int fd = mkostemps(file->temp, 4, O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        note_failure(path, err);
        q_log(LOG_ERR, "cannot open %s for writing: %s", path, q_file_error_text(export_errno ? export_errno : err));
        q_log(LOG_DEBUG, "export: cannot create a temporary file beside %s: %s", path, strerror(err));
        Free(file->temp);
        return 4;
    }
    fchmod(fd, 0666 & ~current_umask());
    file->stream = fdopen(fd, "wb");
    if (!file->stream) {
        q_log(LOG_ERR, "cannot open %s for writing", path);
        close(fd);
        export_file_abort(file);
        return 4;
    }
    return 0;
}

void export_file_abort(EXPORT_FILE *file)
{
    if (!file) return;
    /* a writer gave up: the errno it met is still the thread's, unless a
     * failure noted before knew better */
    const int err = errno;
    if (file->temp && !file->noted) note_failure(file->path, err);
    if (file->stream) fclose(file->stream);
    if (file->temp) {
        unlink(file->temp);
        free(file->temp);
    }
    memset(file, 0, sizeof *file);
}

int export_file_commit(EXPORT_FILE *file)
{
    if (!file->stream || !file->temp) {
        export_file_abort(file);
        return 4;
    }
    errno = 0;
    int ok = fflush(file->stream) == 0 && !ferror(file->stream);
    int err = errno;
    if (ok && fsync(fileno(file->stream)) != 0 && errno != EINVAL && errno != EROFS) {
        ok = 0;
        err = errno;
    }
    int closed = fclose(file->stream);
    if (ok && closed != 0) err = errno;
    file->stream = NULL;
    if (!ok || closed != 0) {
        note_failure(file->path, err);
        file->noted = 1;
        q_log(LOG_ERR, "cannot close %s: %s", file->path,
              export_errno ? q_file_error_text(export_errno) : "is the disk full?");
        export_file_abort(file);
        return 4;
    }
    if (rename(file->temp, file->path) != 0) {
        err = errno;
        note_failure(file->path, err);
        file->noted = 1;
        q_log(LOG_ERR, "cannot put the written file in place as %s: %s", file->path, strerror(err));
        export_file_abort(file);
        return 4;
    }
    free(file->temp);
    memset(file, 0, sizeof *file);
    return 0;
}

int export_file_dup(EXPORT_FILE *file)
{
    if (!file->stream) return -1;
    if (fflush(file->stream) != 0) return -1;
    return fcntl(fileno(file->stream), F_DUPFD_CLOEXEC, 0);
}
