/* img_preview: the openers that give any photograph with its base image
 * ready to show, and an error text ready for the status line: RAW files
 * (and files whose extension the kind table does not know, so that a RAW
 * the table misses still opens when the decoder knows it) through the RAW
 * decoder with a half-size or binned develop, every other kind through
 * img_open at full size. The error names what the user can act on: a
 * file that may not be read, an empty one, one cut short, before the
 * reader's own words. Logs nothing beyond what the callees log. Any
 * thread. */
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_image.h"

/* The last component of a path (after the last '/' or backslash). */
static const char *img_base_name(const char *path)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    return name;
}

const char *img_failure_reason(const char *path, int read_failed, const char *reason)
{
    if (!path) return reason;
    /* without waiting: a pipe that carries a photograph's name never
     * blocks the question */
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno == EACCES || errno == EPERM ? "permission denied" : reason;
    struct stat st;
    const int regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    if (!regular) return reason;
    if (st.st_size == 0) return "the file is empty";
    /* the reader could not read a file that is there and may be read:
     * it ends early or its bytes are not what its kind promises */
    return read_failed ? "the file is damaged or incomplete" : reason;
}

/* Opens a RAW (or unknown) file and develops it: target 0 the half-size
 * develop, else binned to fit target. */
static RAW_IMAGE *img_open_raw_path(const char *path, unsigned target, PIPE_IMAGE **image, char *error,
                                    size_t error_size)
{
    int code = 0;
    RAW_IMAGE *raw = raw_open(path, &code);
    if (!raw) {
        if (error && error_size)
            snprintf(error, error_size, "%.180s: %s", img_base_name(path),
                     img_failure_reason(path, code == RAW_ERR_READ, raw_open_strerror(code)));
        return NULL;
    }
    PIPE_IMAGE *base = target ? pipe_develop_binned(raw, target, NULL) : pipe_develop_base(raw, 0, NULL);
    if (!base) {
        if (error && error_size) snprintf(error, error_size, "%.180s: the pipeline failed", raw->file_name);
        raw_image_free(&raw);
        return NULL;
    }
    *image = base;
    return raw;
}

RAW_IMAGE *img_open_preview(const char *path, PIPE_IMAGE **image, char *error, size_t error_size)
{
    if (error && error_size) error[0] = 0;
    if (!path || !image) return NULL;
    IMG_KIND kind = img_kind_of_path(path);
    if (kind == IMG_KIND_UNKNOWN || kind == IMG_KIND_RAW) return img_open_raw_path(path, 0, image, error, error_size);
    int code = 0;
    PIPE_IMAGE *pixels = NULL;
    RAW_IMAGE *img = img_open(path, &pixels, &code);
    if (!img) {
        if (error && error_size)
            snprintf(error, error_size, "%.180s: %s", img_base_name(path),
                     img_failure_reason(path, code == IMG_ERR_READ, img_open_strerror(code)));
        return NULL;
    }
    *image = pixels;
    return img;
}

RAW_IMAGE *img_open_binned(const char *path, unsigned target, PIPE_IMAGE **image, char *error, size_t error_size)
{
    if (error && error_size) error[0] = 0;
    if (!image || !target || !path) return NULL;
    IMG_KIND kind = img_kind_of_path(path);
    if (kind != IMG_KIND_UNKNOWN && kind != IMG_KIND_RAW) return img_open_preview(path, image, error, error_size);
    return img_open_raw_path(path, target, image, error, error_size);
}
