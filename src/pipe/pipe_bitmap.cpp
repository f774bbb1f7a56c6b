/* pipe_bitmap: Allegro's allocator of the program's own, and the memory
 * bitmaps checked against it (see pipe_bitmap.h).
 *
 * The allocator is plain malloc, calloc, realloc and free with three
 * additions: a thread's reserve handed to the one allocation of its size,
 * a note on the thread of every allocation that failed, and the spare
 * block lent to the first of them that fits while it is not lent already.
 * The spare is given back when Allegro frees it, which the callers here
 * make happen at once by destroying what was made while an allocation
 * failed. It is installed when the program is loaded, before any thread
 * could ask Allegro for memory.
 *
 * State: the spare block (made once, then only lent and given back under
 * an atomic flag), the test hook's bound (atomic), and each thread's notes
 * and reserve (thread-local). */
#include "pipe/pipe_bitmap.h"

#include <allegro5/allegro.h>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "q_log.h"

namespace {

std::once_flag installed;
std::atomic<uint64_t> fail_from{0}; /* test hook: 0 none */
void *spare = NULL;                 /* made once by the install */
std::atomic<int> spare_lent{0};
thread_local uint64_t failures = 0; /* allocations that failed on this thread */
thread_local void *reserve = NULL;  /* the bytes held for a loader's bitmap */
thread_local size_t reserve_bytes = 0;

bool forced(size_t n)
{
    const uint64_t bound = fail_from.load(std::memory_order_relaxed);
    return bound && n >= bound;
}

/* Notes the failure of an allocation of n bytes; the spare block when it
 * fits and is free (zeroed first when zero is set), else NULL. */
void *lend(size_t n, int zero)
{
    failures++;
    int free_now = 0;
    if (!spare || n > PIPE_BITMAP_SPARE || !spare_lent.compare_exchange_strong(free_now, 1)) return NULL;
    if (zero) memset(spare, 0, n);
    return spare;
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

void *bitmap_malloc(size_t n, int, const char *, const char *)
{
    void *p = take_reserve(n, 0);
    if (p) return p;
    p = forced(n) ? NULL : malloc(n);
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
    p = forced(total) ? NULL : calloc(count, n);
    return p || total == 0 ? p : lend(total, 1);
}

void bitmap_free(void *p, int, const char *, const char *)
{
    if (p && p == spare) {
        spare_lent.store(0);
        return;
    }
    free(p);
}

void *bitmap_realloc(void *p, size_t n, int line, const char *file, const char *func)
{
    if (!p) return bitmap_malloc(n, line, file, func);
    if (p == spare) {
        /* a borrower that grows: into a block of its own when one can be had */
        void *q = forced(n) ? NULL : malloc(n);
        if (q) {
            memcpy(q, spare, n < PIPE_BITMAP_SPARE ? n : PIPE_BITMAP_SPARE);
            spare_lent.store(0);
            return q;
        }
        failures++;
        return n <= PIPE_BITMAP_SPARE ? spare : NULL;
    }
    void *q = forced(n) ? NULL : realloc(p, n);
    if (!q && n) failures++;
    return q;
}

ALLEGRO_MEMORY_INTERFACE bitmap_memory = {bitmap_malloc, bitmap_free, bitmap_realloc, bitmap_calloc};

/* at load, before any thread asks Allegro for memory */
const int installed_at_load = (pipe_bitmap_install(), 1);

} // namespace

void pipe_bitmap_install(void)
{
    std::call_once(installed, [] {
        spare = malloc(PIPE_BITMAP_SPARE);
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
    void *p = bytes > (uint64_t)INT_MAX || forced((size_t)bytes) ? NULL : malloc((size_t)bytes);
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
