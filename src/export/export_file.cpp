/* export_file: the writers' safe replacement of a target file: a new
 * temporary file beside the target, flushed and synced, then renamed over
 * it; any failure removes the temporary file and leaves the target alone.
 *
 * The temporary file is made with mkostemps (O_EXCL) and gets the
 * permissions a new file would get (0666 less the process's umask, read
 * from /proc without changing it, so other threads are not disturbed).
 * Reentrant; one record per write. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/export_int.h"
#include "q_common.h"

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

int export_file_open(EXPORT_FILE *file, const char *path)
{
    memset(file, 0, sizeof *file);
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
    size_t keep = strlen(path + base_at);
    if (keep > NAME_BYTES_MAX - (sizeof TEMP_SUFFIX - 1)) {
        keep = NAME_BYTES_MAX - (sizeof TEMP_SUFFIX - 1);
        for (int back = 0; back < 3 && keep > 0 && ((unsigned char)path[base_at + keep] & 0xC0) == 0x80; back++)
            keep--;
    }
    snprintf(file->temp, size, "%.*s%s", (int)(base_at + keep), path, TEMP_SUFFIX);
    int fd = mkostemps(file->temp, 4, O_CLOEXEC);
    if (fd < 0) {
        q_log(LOG_ERR, "cannot open %s for writing", path);
        q_log(LOG_DEBUG, "export: cannot create a temporary file beside %s: %s", path, strerror(errno));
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
    int ok = fflush(file->stream) == 0 && !ferror(file->stream);
    if (ok && fsync(fileno(file->stream)) != 0 && errno != EINVAL && errno != EROFS) ok = 0;
    int closed = fclose(file->stream);
    file->stream = NULL;
    if (!ok || closed != 0) {
        q_log(LOG_ERR, "cannot close %s, is the disk full?", file->path);
        export_file_abort(file);
        return 4;
    }
    if (rename(file->temp, file->path) != 0) {
        q_log(LOG_ERR, "cannot put the written file in place as %s: %s", file->path, strerror(errno));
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
