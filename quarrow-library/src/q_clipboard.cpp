/* q_clipboard: the clipboard operations over a backend record, the X
 * backend (the xclip program, run with an argument vector through q_spawn)
 * and the DIB to BMP wrapping.
 *
 * Sections: X backend, module state, text, data. Every backend call runs
 * under the module's mutex. Sizes taken from clipboard data are 64-bit and
 * checked against the 64 MiB limit before anything is allocated. */
#include "q_clipboard.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include "q_common.h"
#include "q_spawn.h"

// Callers pass a selection number, 0 for the clipboard and 1 for the primary selection, and the
// entry points turn it into calls on the current backend record. Each data operation checks its
// arguments first, then initialises the backend if the ready flag is clear, and then takes the
// mutex for its put, has and take calls. Reading asks has before take, copies the backend's block
// into a fresh one with a closing NUL, or into a BMP file, and frees the original. Replacing the
// backend or quitting clears the ready flag, so the next operation initialises again.
#define XCLIP_TIMEOUT_MS 3000 /* longest wait for xclip's output */

// ---- X backend ----

static const char *x_selection_name(unsigned selection)
{
    return selection == 1 ? "primary" : "clipboard";
}

/* 1 when name is an executable file in an absolute folder of PATH, the
 * one q_spawn would start. */
static int program_on_path(const char *name)
{
    // Only the yes or no answer matters here; the path found is dropped.
    char found[4096];
    return q_spawn_find_program(name, found, sizeof found);
}

static int x_init(void)
{
    const char *display = getenv("DISPLAY");
    // An empty DISPLAY counts the same as an unset one.
    if (!display || !*display) {
        q_log(LOG_INFO, "q_clipboard: no X display, the system clipboard is not available");
        return -1;
    }
    if (!program_on_path("xclip")) {
        q_log(LOG_INFO, "q_clipboard: xclip is not installed, the system clipboard is not available");
        return -1;
    }
    return 0;
}

// The monotonic clock keeps the deadline in x_read right when the system time is changed.
static int64_t now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// xclip takes the new content from the pipe as its input, with type as the target it offers to
// other programs.
static int x_put(unsigned selection, const char *type, const void *bytes, size_t count)
{
    const char *argv[] = {"-selection", x_selection_name(selection), "-i", "-t", type, NULL};
    Q_SPAWN_PIPE *pipe = q_spawn_pipe_open("xclip", argv, "/dev/null");
    if (!pipe) return -1;
    // With count 0 nothing is written, but xclip still runs on empty input, so the selection is
    // replaced by an empty one.
    int ok = count == 0 || q_spawn_pipe_write(pipe, bytes, count);
    int code = -1;
    int done = q_spawn_pipe_close(&pipe, ok ? 0 : 1, &code);
    // Both halves must succeed: all bytes written, and the close reporting a proper end.
    return ok && done ? 0 : -1;
}

/* xclip's output for the selection and target (at most limit bytes), or
 * NULL: none, empty, too large, timed out or failed. A NUL follows the
 * bytes in the block. */
static char *x_read(unsigned selection, const char *target, size_t limit, size_t *count)
{
    *count = 0;
    const char *argv[] = {"-selection", x_selection_name(selection), "-o", "-t", target, NULL};
    Q_SPAWN_PIPE *pipe = q_spawn_pipe_open_read("xclip", argv, "/dev/null");
    if (!pipe) return NULL;
    char *data = NULL;
    size_t n = 0, cap = 0;
    int failed = 0;
    // One deadline covers the whole transfer, so output that trickles in cannot extend the wait
    // with each chunk.
    int64_t deadline = now_ms() + XCLIP_TIMEOUT_MS;
    for (;;) {
        int64_t left = deadline - now_ms();
        if (left <= 0) {
            failed = 1;
            break;
        }
        struct pollfd pfd = {pipe->pipe, POLLIN, 0};
        // poll also returns above 0 when the writer has closed its end; the read below then gives
        // 0 and ends the loop.
        int r = poll(&pfd, 1, (int)left);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            failed = 1;
            break;
        }
        if (n == cap) {
            /* grow by doubling up to one byte beyond the limit, which tells
             * "too large" apart; one more byte holds the NUL */
            if (cap > limit) {
                failed = 1;
                break;
            }
            size_t grown_cap = cap ? cap * 2 : 65536;
            // For a limit of 65536 the block is first 65536 bytes and then 65537, not 131072.
            // Filling that last byte proves the output too large without reading the rest.
            if (grown_cap > limit + 1) grown_cap = limit + 1;
            char *grown = (char *)realloc(data, grown_cap + 1);
            if (!grown) {
                failed = 1;
                break;
            }
            data = grown;
            cap = grown_cap;
        }
        ssize_t got = read(pipe->pipe, data + n, cap - n);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            failed = 1;
            break;
        }
        if (got == 0) break;
        n += (size_t)got;
        if (n > limit) {
            failed = 1;
            break;
        }
    }
    int code = -1;
    int exited = q_spawn_pipe_close(&pipe, failed, &code);
    // Partial output is discarded: a failed transfer, a bad exit and an empty selection all look
    // the same to the caller.
    if (failed || !exited || n == 0) {
        free(data);
        return NULL;
    }
    data[n] = 0;
    *count = n;
    return data;
}

static int x_has(unsigned selection, const char *type)
{
    size_t n = 0;
    // xclip answers the TARGETS request with the names of the offered types, one per line.
    char *targets = x_read(selection, "TARGETS", 65536, &n);
    if (!targets) return 0;
    int found = 0;
    size_t tlen = strlen(type);
    // The NUL that x_read puts after the bytes is what stops this loop, strchr and strlen on a
    // last line without a newline.
    for (char *line = targets; *line && !found;) {
        char *end = strchr(line, '\n');
        size_t len = end ? (size_t)(end - line) : strlen(line);
        // The length is compared too, so "text/plain" does not match a line
        // "text/plain;charset=utf-8".
        if (len == tlen && memcmp(line, type, tlen) == 0) found = 1;
        line += len;
        if (*line == '\n') line++;
    }
    free(targets);
    return found;
}

static void *x_take(unsigned selection, const char *type, size_t limit, size_t *count)
{
    return x_read(selection, type, limit, count);
}

// The 0 is bmp_is_dib: image/bmp data from xclip is passed on as it comes, without going through
// dib_to_bmp. The last entry is the type used for all text.
static const Q_CLIPBOARD_BACKEND X_BACKEND = {
    "X11", x_init, x_put, x_has, x_take, 0, "UTF8_STRING",
};

// ---- module state ----

static std::mutex clipboard_lock;
static std::atomic<int> clipboard_ready{0};
static std::atomic<const Q_CLIPBOARD_BACKEND *> clipboard_backend{&X_BACKEND};

void _q_clipboard_set_backend(const Q_CLIPBOARD_BACKEND *backend)
{
    clipboard_backend.store(backend ? backend : &X_BACKEND);
    // Cleared after the swap, so that the next operation runs the new backend's own init.
    clipboard_ready.store(0);
}

int q_clipboard_init(void)
{
    const Q_CLIPBOARD_BACKEND *b = clipboard_backend.load();
    // A failure leaves the ready flag as it was, so a module that is not ready tries again at the
    // next operation, for instance once xclip has been installed.
    if (b->init() != 0) return -1;
    clipboard_ready.store(1);
    q_log(LOG_INFO, "q_clipboard: %s clipboard backend ready", b->name);
    return 0;
}

/* Initialises when needed; 1 when the backend can be used. */
static int ensure_ready(void)
{
    if (clipboard_ready.load()) return 1;
    return q_clipboard_init() == 0;
}

int q_clipboard_available(void)
{
    return ensure_ready();
}

void q_clipboard_quit(void)
{
    // Only the flag changes; the clipboard's content stays, and a later operation makes the module
    // ready again.
    clipboard_ready.store(0);
}

// ---- text ----

int q_clipboard_set(unsigned selection, const char *text)
{
    if (selection >= 2) return -1;
    if (!ensure_ready()) return -1;
    const Q_CLIPBOARD_BACKEND *b = clipboard_backend.load();
    // A NULL text is treated like "" and empties the selection.
    size_t n = text ? strlen(text) : 0;
    if (n > Q_CLIPBOARD_MAX_BYTES) return -1;
    std::lock_guard<std::mutex> hold(clipboard_lock);
    if (b->put(selection, b->text_type, n ? text : "", n) != 0) {
        q_log(LOG_ERR, "q_clipboard: failed to set the %s clipboard", b->name);
        return -1;
    }
    return 0;
}

/* The selection's text with its byte count, or NULL; the mutex is held. */
static char *text_locked(const Q_CLIPBOARD_BACKEND *b, unsigned selection, size_t *count)
{
    *count = 0;
    if (!b->has(selection, b->text_type)) return NULL;
    size_t n = 0;
    char *raw = (char *)b->take(selection, b->text_type, Q_CLIPBOARD_MAX_BYTES, &n);
    // The size is checked again because a backend may ignore the limit it was given. The block
    // taken is ours to free on every path, so it must come from malloc.
    if (!raw || n == 0 || n > Q_CLIPBOARD_MAX_BYTES) {
        free(raw);
        return NULL;
    }
    /* the backend's block need not end in a NUL: copy with one */
    char *text = (char *)malloc(n + 1);
    if (text) {
        memcpy(text, raw, n);
        text[n] = 0;
        *count = strlen(text); /* text stops at an embedded NUL */
        // Text that starts with a NUL counts as no text; "ab", NUL, "cd" gives a count of 2.
        if (*count == 0) {
            free(text);
            text = NULL;
        }
    }
    free(raw);
    return text;
}

// The caller owns the returned block and releases it with free.
char *q_clipboard_get(unsigned selection)
{
    if (selection >= 2) return NULL;
    if (!ensure_ready()) return NULL;
    const Q_CLIPBOARD_BACKEND *b = clipboard_backend.load();
    std::lock_guard<std::mutex> hold(clipboard_lock);
    size_t n = 0;
    return text_locked(b, selection, &n);
}

// ---- data ----

static int is_text_type(const char *type)
{
    // Matching is exact and case-sensitive. Any of these names leads to the backend's own text
    // type, so a request for "text/plain" is also met by an owner that offers only UTF8_STRING.
    static const char *const TEXT_TYPES[] = {"UTF8_STRING", "STRING", "TEXT", "text/plain",
                                             "text/plain;charset=utf-8"};
    for (const char *t : TEXT_TYPES)
        if (strcmp(type, t) == 0) return 1;
    return 0;
}

int q_clipboard_set_data(unsigned selection, const char *mime_type, const void *bytes, uint64_t count)
{
    if (selection >= 2) return -1;
    // Compared while still 64-bit, so the cast to size_t further down cannot cut the count.
    if (count > Q_CLIPBOARD_MAX_BYTES) return -1;
    // NULL bytes mean empty whatever the count says, and emptying needs no type.
    int empty = !bytes || count == 0;
    if (!empty && (!mime_type || !*mime_type)) return -1;
    // Data for the primary selection is accepted but not stored; only the clipboard proper carries
    // typed data, and q_clipboard_get_data gives NULL for selection 1.
    if (selection == 1) return 0;
    if (!ensure_ready()) return -1;
    const Q_CLIPBOARD_BACKEND *b = clipboard_backend.load();
    std::lock_guard<std::mutex> hold(clipboard_lock);
    if (empty) return b->put(selection, b->text_type, "", 0) == 0 ? 0 : -1;
    return b->put(selection, mime_type, bytes, (size_t)count) == 0 ? 0 : -1;
}

static uint32_t le32(const uint8_t *p)
{
    // Built byte by byte, so neither the alignment of p nor the machine's byte order matters. The
    // casts come before the shifts to keep a high top byte out of a signed int's sign bit.
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

static void put_le32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

/* Wraps a DIB (header, colour table, pixels) as a BMP file; NULL when the
 * header is malformed or the pixel offset lies beyond the file. */
static uint8_t *dib_to_bmp(const uint8_t *dib, uint64_t n, uint64_t *out_n)
{
    // At least 40 bytes must be there, which covers every header field read below.
    if (n <= 39 || n > Q_CLIPBOARD_MAX_BYTES) return NULL;
    uint64_t header = le32(dib);
    if (header < 40 || header > n) return NULL;
    uint64_t bit_count = (uint64_t)dib[14] | ((uint64_t)dib[15] << 8);
    uint64_t compression = le32(dib + 16);
    uint64_t colours_used = le32(dib + 32);
    // A zero count means the full palette for depths up to 8 bits, so 8 bits gives 256 colours,
    // and no palette above that. The depth test also keeps the shift small.
    uint64_t colours = colours_used ? colours_used : (bit_count <= 8 ? (uint64_t)1 << bit_count : 0);
    // The pixels start after the 14-byte file header, the DIB header, 4 bytes per colour and, for
    // a 40-byte header with bit-field compression (3), three 4-byte masks. A plain 24-bit image
    // gives 54, an 8-bit one 14 + 40 + 1024 = 1078. In 64 bits even the largest colour count
    // cannot overflow.
    uint64_t offset = 14 + header + colours * 4 + ((header == 40 && compression == 3) ? 12 : 0);
    uint64_t file_size = n + 14;
    if (file_size < offset) return NULL;
    uint8_t *bmp = (uint8_t *)malloc((size_t)file_size);
    if (!bmp) return NULL;
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Both 32-bit fields hold their values, since the file is at most the size limit plus 14 bytes
    // and the offset is no larger.
    put_le32(bmp + 2, (uint32_t)file_size);
    memset(bmp + 6, 0, 4);
    put_le32(bmp + 10, (uint32_t)offset);
    memcpy(bmp + 14, dib, (size_t)n);
    *out_n = file_size;
    return bmp;
}

// The list is in the caller's order of preference: the first type that yields a usable block wins,
// and chosen receives its index. The caller frees the block.
void *q_clipboard_get_data(unsigned selection, const char *const *mime_types, int type_count,
                           uint64_t *count, int *chosen)
{
    // The outs are set before the other checks, so an early return leaves -1 and 0 behind.
    if (chosen) *chosen = -1;
    if (!count) return NULL;
    *count = 0;
    if (!mime_types || type_count <= 0 || selection >= 1) return NULL;
    if (!ensure_ready()) return NULL;
    const Q_CLIPBOARD_BACKEND *b = clipboard_backend.load();
    std::lock_guard<std::mutex> hold(clipboard_lock);
    for (int i = 0; i < type_count; i++) {
        const char *type = mime_types[i];
        if (!type || !*type) continue;
        if (is_text_type(type)) {
            size_t n = 0;
            char *text = text_locked(b, selection, &n);
            if (!text) continue;
            *count = n;
            if (chosen) *chosen = i;
            return text;
        }
        if (!b->has(selection, type)) continue;
        size_t n = 0;
        uint8_t *raw = (uint8_t *)b->take(selection, type, Q_CLIPBOARD_MAX_BYTES, &n);
        if (!raw || n == 0 || n > Q_CLIPBOARD_MAX_BYTES) {
            free(raw);
            // A type that is offered but cannot be read does not end the search; the next one is
            // tried.
            continue;
        }
        uint8_t *block = NULL;
        uint64_t block_n = 0;
        if (strcmp(type, "image/bmp") == 0 && b->bmp_is_dib) {
            block = dib_to_bmp(raw, n, &block_n);
        } else {
            block = (uint8_t *)malloc(n + 1);
            if (block) {
                memcpy(block, raw, n);
                // The extra NUL lets the block be read as a string; it is not part of the count.
                block[n] = 0;
                block_n = n;
            }
        }
        free(raw);
        // Reached when memory runs out or dib_to_bmp rejects the header; raw is already freed, so
        // moving on leaks nothing.
        if (!block) continue;
        *count = block_n;
        if (chosen) *chosen = i;
        return block;
    }
    return NULL;
}
