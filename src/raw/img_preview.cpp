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
#include "raw/img_int.h"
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
    /* what stands there when it is no file at all: the readers refused it
     * unread */
    struct stat entry;
    const int there = stat(path, &entry) == 0;
    if (!there && (errno == ENOENT || errno == ENOTDIR)) return "the file does not exist";
    if (there && !S_ISREG(entry.st_mode)) {
        if (S_ISDIR(entry.st_mode)) return "a folder, not a photograph";
        if (S_ISFIFO(entry.st_mode)) return "a named pipe, not a photograph";
        if (S_ISSOCK(entry.st_mode)) return "a socket, not a photograph";
        return "a device, not a photograph";
    }
    /* without waiting: a pipe put there meanwhile never blocks the
     * question */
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
        if (error && error_size) img_raw_failure(path, code, error, error_size);
        return NULL;
    }
    PIPE_IMAGE *base = target ? pipe_develop_binned(raw, target, NULL) : pipe_develop_base(raw, 0, NULL);
    if (!base) {
        if (error && error_size) snprintf(error, error_size, "%.180s: %s", raw->file_name, PIPE_FAILED_TEXT);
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
    char why[256] = "";
    PIPE_IMAGE *pixels = NULL;
    RAW_IMAGE *img = img_open_why(path, &pixels, &code, why, sizeof why);
    if (!img) {
        if (error && error_size)
            snprintf(error, error_size, "%.180s: %s", img_base_name(path),
                     img_failure_reason(path, code == IMG_ERR_READ, why[0] ? why : img_open_strerror(code)));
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

RAW_IMAGE *img_open_view(const char *path, PIPE_IMAGE **image, char *error, size_t error_size)
{
    if (error && error_size) error[0] = 0;
    if (!path || !image) return NULL;
    const IMG_KIND kind = img_kind_of_path(path);
    IMG_DECLARED d;
    if ((kind == IMG_KIND_JPEG || kind == IMG_KIND_PNG || kind == IMG_KIND_TIFF || kind == IMG_KIND_WEBP ||
         kind == IMG_KIND_BMP || kind == IMG_KIND_TGA || kind == IMG_KIND_PCX) &&
        img_declared(path, kind, &d) == IMG_OK &&
        ((uint64_t)d.width * d.height > IMG_VIEW_PIXELS || d.width > IMG_VIEW_SIDE || d.height > IMG_VIEW_SIDE)) {
        /* the smallest whole factor that brings the picture within the
         * base's budget and its sides within IMG_VIEW_SIDE, and the edge
         * that gives it; a side shorter than the factor still gives one
         * pixel, so a picture a few pixels high is brought down by its
         * width */
        auto side = [](uint64_t length, uint64_t n) { return length / n ? length / n : 1; };
        const uint64_t longest = d.width > d.height ? d.width : d.height;
        uint64_t n = (longest + IMG_VIEW_SIDE - 1) / IMG_VIEW_SIDE;
        if (n < 2) n = 2;
        while (side(d.width, n) * side(d.height, n) > IMG_VIEW_BASE) n++;
        const uint64_t w = side(d.width, n), h = side(d.height, n);
        const unsigned edge = (unsigned)(w > h ? w : h);
        int code = 0;
        char why[256] = "";
        RAW_IMAGE *img = img_open_reduced(path, edge > 0 ? edge : 1, image, &code, why, sizeof why);
        /* a kind not read this way (a BMP of a layout left to Allegro,
         * refused whole when that is too large), or a
         * progressive JPEG whose decode would take more than a small
         * picture may, opens whole */
        if (img || (code != IMG_ERR_KIND && code != IMG_ERR_MEMORY)) {
            if (!img && error && error_size)
                snprintf(error, error_size, "%.180s: %s", img_base_name(path),
                         img_failure_reason(path, code == IMG_ERR_READ, why[0] ? why : img_open_strerror(code)));
            return img;
        }
    }
    return img_open_preview(path, image, error, error_size);
}
