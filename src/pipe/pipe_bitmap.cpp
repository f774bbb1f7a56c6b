/* pipe_bitmap: Allegro's allocator of the program's own, and the memory
 * bitmaps checked against it (see pipe_bitmap.h).
 *
 * The allocator is plain malloc, calloc, realloc and free with three
 * additions: a thread's reserve handed to the one allocation of its size,
 * a note on the thread of every allocation that failed, and spare blocks
 * lent to those that fail while they are not lent already: a large one
 * for a bitmap's pixels, and small ones for the records Allegro makes
 * around them and uses unchecked (a grown record takes what it held into
 * its spare). A spare is given back when Allegro frees it, which the
 * callers here make happen at once by destroying what was made while an
 * allocation failed. It is installed when the program is loaded, before
 * any thread could ask Allegro for memory.
 *
 * State: the spare blocks (made once, then only lent and given back under
 * an atomic flag each), the test hooks' bound and count (atomic), and each
 * thread's notes and reserve (thread-local). */
#include "pipe/pipe_bitmap.h"

#include <allegro5/allegro.h>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>

#include "q_log.h"
#include "q_room.h"

namespace {

std::once_flag installed;
std::atomic<uint64_t> fail_from{0};  /* test hook: 0 none */
std::atomic<int64_t> fail_after{-1}; /* test hook: allocations still made, -1 none */
thread_local uint64_t failures = 0;  /* allocations that failed on this thread */
thread_local void *reserve = NULL;   /* the bytes held for a loader's bitmap */
thread_local size_t reserve_bytes = 0;

/* The blocks lent to allocations that failed: [0] the large one, for a
 * bitmap's pixels, then small ones for the records Allegro makes around
 * them (a bitmap's own, its destructor's node, a path's parts), which it
 * uses unchecked as well. Made once by the install. */
struct SPARE {
    void *block;
    size_t bytes;
    std::atomic<int> lent;
};
SPARE spares[1 + PIPE_BITMAP_SMALL_SPARES];

bool forced(size_t n)
{
    const uint64_t bound = fail_from.load(std::memory_order_relaxed);
    if (bound && n >= bound) return true;
    int64_t left = fail_after.load(std::memory_order_relaxed);
    while (left > 0 && !fail_after.compare_exchange_weak(left, left - 1)) {
    }
    return left == 0;
}

/* The spare p is, else NULL. */
SPARE *spare_of(const void *p)
{
    for (SPARE &s : spares)
        if (p && p == s.block) return &s;
    return NULL;
}

/* s when it holds n bytes and was free, taken (zeroed first when zero is
 * set); else NULL. */
void *take_one(SPARE &s, size_t n, int zero)
{
    int free_now = 0;
    if (!s.block || n > s.bytes || !s.lent.compare_exchange_strong(free_now, 1)) return NULL;
    if (zero) memset(s.block, 0, n);
    return s.block;
}

/* A free spare of at least n bytes taken, a small one first; NULL when
 * none is free. */
void *take_spare(size_t n, int zero)
{
    for (int i = 1; i <= PIPE_BITMAP_SMALL_SPARES; i++)
        if (void *p = take_one(spares[i], n, zero)) return p;
    return take_one(spares[0], n, zero);
}

/* Notes the failure of an allocation of n bytes; a spare block when one
 * fits and is free (zeroed first when zero is set), else NULL. */
void *lend(size_t n, int zero)
{
    failures++;
    return take_spare(n, zero);
}

/* The reserve when it was held for n bytes (zeroed when zero is set). */
void *take_reserve(size_t n, int zero)
{
    if (!reserve || n != reserve_bytes) return NULL;
    void *p = reserve;
    reserve = NULL;
    reserve_bytes = 0;
    if (zero) memset(p, 0, n);
    return p;
}

/* malloc of n bytes unless forced to fail or refused for the room the
 * libraries keep under a bound on the addresses. */
void *plain_malloc(size_t n)
{
    if (forced(n) || !q_room_take(n)) return NULL;
    void *p = malloc(n);
    q_room_give(n);
    return p;
}

void *bitmap_malloc(size_t n, int, const char *, const char *)
{
    void *p = take_reserve(n, 0);
    if (p) return p;
    p = plain_malloc(n);
    return p || n == 0 ? p : lend(n, 0);
}

void *bitmap_calloc(size_t count, size_t n, int, const char *, const char *)
{
    if (n && count > SIZE_MAX / n) {
        failures++;
        return NULL;
    }
    const size_t total = count * n;
    void *p = take_reserve(total, 1);
    if (p) return p;
    if (!forced(total) && q_room_take(total)) {
        p = calloc(count, n);
        q_room_give(total);
    }
    return p || total == 0 ? p : lend(total, 1);
}

void bitmap_free(void *p, int, const char *, const char *)
{
    if (SPARE *s = spare_of(p)) {
        s->lent.store(0);
        return;
    }
    free(p);
}

void *bitmap_realloc(void *p, size_t n, int line, const char *file, const char *func)
{
    if (!p) return bitmap_malloc(n, line, file, func);
    if (SPARE *s = spare_of(p)) {
        /* a borrower that grows: into a block of its own when one can be
         * had, else within its spare or into a larger one */
        void *q = plain_malloc(n);
        if (!q) {
            failures++;
            if (n <= s->bytes) return p;
            q = take_spare(n, 0);
        }
        if (!q) return NULL;
        memcpy(q, p, n < s->bytes ? n : s->bytes);
        s->lent.store(0);
        return q;
    }
    void *q = NULL;
    if (!forced(n) && q_room_take(n)) {
        q = realloc(p, n);
        q_room_give(n);
    }
    if (q || n == 0) return q;
    /* a record Allegro grows (a vector, a string) and uses unchecked: a
     * spare takes what it held */
    q = lend(n, 0);
    if (!q) return NULL;
    const size_t held = malloc_usable_size(p);
    memcpy(q, p, held < n ? held : n);
    free(p);
    return q;
}

ALLEGRO_MEMORY_INTERFACE bitmap_memory = {bitmap_malloc, bitmap_free, bitmap_realloc, bitmap_calloc};

/* at load, before any thread asks Allegro for memory */
const int installed_at_load = (pipe_bitmap_install(), 1);

} // namespace

void pipe_bitmap_install(void)
{
    std::call_once(installed, [] {
        spares[0].block = malloc(PIPE_BITMAP_SPARE);
        spares[0].bytes = PIPE_BITMAP_SPARE;
        for (int i = 1; i <= PIPE_BITMAP_SMALL_SPARES; i++) {
            spares[i].block = malloc(PIPE_BITMAP_SMALL_SPARE);
            spares[i].bytes = PIPE_BITMAP_SMALL_SPARE;
        }
        al_set_memory_interface(&bitmap_memory);
    });
}

uint64_t pipe_bitmap_mark(void)
{
    return failures;
}

int pipe_bitmap_failed_since(uint64_t mark)
{
    return failures != mark;
}

ALLEGRO_BITMAP *pipe_bitmap_new(int width, int height, int format)
{
    pipe_bitmap_install();
    if (width < 1 || height < 1 || (uint64_t)width * (uint64_t)height * 4 > (uint64_t)INT_MAX) {
        q_log(LOG_ERR, "a bitmap of %dx%d cannot be made", width, height);
        return NULL;
    }
    const uint64_t mark = pipe_bitmap_mark();
    ALLEGRO_STATE state;
    al_store_state(&state, ALLEGRO_STATE_NEW_BITMAP_PARAMETERS);
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(format);
    ALLEGRO_BITMAP *bitmap = al_create_bitmap(width, height);
    al_restore_state(&state);
    if (bitmap && pipe_bitmap_failed_since(mark)) {
        al_destroy_bitmap(bitmap);
        bitmap = NULL;
    }
    if (!bitmap) q_log(LOG_ERR, "no memory for a bitmap of %dx%d", width, height);
    return bitmap;
}

int pipe_bitmap_reserve(uint64_t bytes)
{
    pipe_bitmap_install();
    pipe_bitmap_unreserve();
    if (bytes == 0) return 0;
    void *p = bytes > (uint64_t)INT_MAX ? NULL : plain_malloc((size_t)bytes);
    if (!p) {
        failures++;
        q_log(LOG_ERR, "no memory for a picture of %llu bytes", (unsigned long long)bytes);
        return -1;
    }
    reserve = p;
    reserve_bytes = (size_t)bytes;
    return 0;
}

void pipe_bitmap_unreserve(void)
{
    free(reserve);
    reserve = NULL;
    reserve_bytes = 0;
}

void _pipe_bitmap_fail_from(uint64_t bytes)
{
    fail_from.store(bytes);
}

int64_t _pipe_bitmap_fail_after(int64_t count)
{
    return fail_after.exchange(count < 0 ? -1 : count);
}
