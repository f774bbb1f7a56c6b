/* stack_cache: the stacker's on-disk frame cache (see stack_int.h). Stacks
 * of many frames do not fit in memory, so every frame is written once, row
 * after row, and read back in strips of rows of all frames at once. The
 * calibration masters cache raw sensor counts, the deep-sky frame pass its
 * 16-bit codes.
 *
 * The files live in a folder made for one cache alone (mkdtemp, 0700) and
 * are created exclusively (O_EXCL, O_NOFOLLOW, 0600), so nothing planted in
 * a shared work folder is followed or written over. The cache tracks the
 * rows written per frame and refuses a write that does not continue them.
 * Files are opened and closed within each call, and written and read
 * straight (no stream buffers). One thread at a time writes to a cache or
 * frees it; frames already written may be read by several threads at once
 * (a read changes nothing in the record). The name counter is the only
 * state shared between caches, advanced atomically. While a cache lives its
 * folder holds a lock (stack_cache_lock), so a sweep at start-up removes
 * only the folders of stacks that died. Never removes anything it did not
 * make. */
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/platform.h"
#include "q_common.h"
#include "stack/stack_int.h"

#define CACHE_FILE_PATH 1024         /* prefix, "-", up to 20 digits, ".bin" */
#define CACHE_FRAME_MAX (1ull << 62) /* bytes of one frame's file at most */
#define CACHE_WRITE_PIECE (1u << 20) /* bytes handed to one write */

static std::atomic<unsigned> cache_counter{0};

/* The file of a frame; -1 when it does not fit (cannot happen with a prefix
 * that fits its field). */
static int cache_file(const STACK_CACHE *cache, size_t frame, char path[CACHE_FILE_PATH])
{
    int n = snprintf(path, CACHE_FILE_PATH, "%s-%06zu.bin", cache->prefix, frame);
    return n > 0 && n < CACHE_FILE_PATH ? 0 : -1;
}

STACK_CACHE *stack_cache_new(const char *folder, size_t frames, uint32_t rows, uint64_t row_values)
{
    const unsigned number = ++cache_counter;
    STACK_CACHE *cache = NULL;
    int n;
    if (!folder || frames == 0 || rows == 0 || row_values == 0 || row_values > CACHE_FRAME_MAX / 2 / rows) {
        errno = EINVAL;
        return NULL;
    }
    q_calloc(cache, STACK_CACHE, 1);
    if (!cache) {
        errno = ENOMEM;
        return NULL;
    }
    q_calloc(cache->written, unsigned char, frames);
    if (cache->written) q_calloc(cache->rows_done, uint32_t, frames);
    if (!cache->written || !cache->rows_done) {
        free(cache->written);
        free(cache);
        errno = ENOMEM;
        return NULL;
    }
    /* A path that does not fit is refused, never cut: a cut one could name
     * another folder. */
    n = snprintf(cache->folder, sizeof(cache->folder), "%s/stack-XXXXXX", folder);
    if (n <= 0 || n >= (int)sizeof(cache->folder)) {
        q_log(LOG_ERR, "stack cache: the work folder's path is too long: %s", folder);
        errno = ENAMETOOLONG;
        goto fail;
    }
    if (!mkdtemp(cache->folder)) {
        int why = errno;
        q_log(LOG_ERR, "stack cache: cannot make a folder in %s: %s", folder, strerror(why));
        errno = why;
        goto fail;
    }
    n = snprintf(cache->prefix, sizeof(cache->prefix), "%s/stack-%lx-%lx-%u", cache->folder,
                 (unsigned long)time(NULL), (unsigned long)((uintptr_t)cache & 0xFFFFFF), number);
    if (n <= 0 || n >= (int)sizeof(cache->prefix)) {
        q_log(LOG_ERR, "stack cache: the work folder's path is too long: %s", folder);
        platform_remove(cache->folder);
        errno = ENAMETOOLONG;
        goto fail;
    }
    cache->lock = stack_cache_lock(cache->folder);
    cache->frames = frames;
    cache->rows = rows;
    cache->row_values = row_values;
    return cache;
fail:
    free(cache->rows_done);
    free(cache->written);
    free(cache);
    return NULL;
}

int stack_cache_write(STACK_CACHE *cache, size_t frame, uint32_t first_row, uint32_t count, const uint16_t *values)
{
    char path[CACHE_FILE_PATH];
    if (!cache || !values || frame >= cache->frames || count == 0 || (uint64_t)first_row + count > cache->rows)
        return -1;
    if (first_row != cache->rows_done[frame]) {
        q_log(LOG_ERR, "stack cache: frame %zu goes on at row %u, not at row %u", frame, cache->rows_done[frame],
              first_row);
        return -1;
    }
    if (cache_file(cache, frame, path) != 0) return -1;
    int fd = first_row == 0 ? open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600)
                            : open(path, O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        cache->rows_done[frame] = UINT32_MAX;
        q_log(LOG_ERR, "stack cache: cannot write %s", path);
        return -1;
    }
    cache->written[frame] = 1;
    /* In pieces of CACHE_WRITE_PIECE bytes: the kernel takes one huge write
     * many times slower than the same bytes in pieces. */
    const char *at = (const char *)values;
    size_t left = (size_t)count * cache->row_values * sizeof(uint16_t);
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t put = write(fd, at, left < CACHE_WRITE_PIECE ? left : CACHE_WRITE_PIECE);
        if (put < 0 && errno == EINTR) continue;
        ok = put > 0;
        if (ok) {
            at += put;
            left -= (size_t)put;
        }
    }
    if (close(fd) != 0) ok = false;
    if (!ok) {
        cache->rows_done[frame] = UINT32_MAX;
        q_log(LOG_ERR, "stack cache: cannot write %s, is the disk full?", path);
        return -1;
    }
    cache->rows_done[frame] = first_row + count;
    return 0;
}

int stack_cache_read(const STACK_CACHE *cache, size_t frame, uint32_t first_row, uint32_t count, uint16_t *buffer)
{
    char path[CACHE_FILE_PATH];
    if (!cache || !buffer || frame >= cache->frames || count == 0 || (uint64_t)first_row + count > cache->rows ||
        !cache->written[frame])
        return -1;
    if (cache_file(cache, frame, path) != 0) return -1;
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        q_log(LOG_ERR, "stack cache: cannot read %s", path);
        return -1;
    }
    char *at = (char *)buffer;
    size_t left = (size_t)count * cache->row_values * sizeof(uint16_t);
    off_t from = (off_t)((uint64_t)first_row * cache->row_values * sizeof(uint16_t));
    bool ok = true;
    while (ok && left > 0) {
        const ssize_t got = pread(fd, at, left, from);
        if (got < 0 && errno == EINTR) continue;
        ok = got > 0;
        if (ok) {
            at += got;
            left -= (size_t)got;
            from += got;
        }
    }
    close(fd);
    if (!ok) {
        q_log(LOG_ERR, "stack cache: %s is shorter than it should be", path);
        return -1;
    }
    return 0;
}

void stack_cache_free(STACK_CACHE **cache)
{
    if (!cache || !*cache) return;
    STACK_CACHE *c = *cache;
    char path[CACHE_FILE_PATH];
    for (size_t i = 0; i < c->frames; i++) {
        if (!c->written[i] || cache_file(c, i, path) != 0) continue;
        if (platform_remove(path) != 0) q_log(LOG_WARNING, "stack cache: %s could not be removed", path);
    }
    if (platform_remove(c->folder) != 0) q_log(LOG_WARNING, "stack cache: %s could not be removed", c->folder);
    if (c->lock >= 0) close(c->lock);
    free(c->rows_done);
    free(c->written);
    free(c);
    *cache = NULL;
}
