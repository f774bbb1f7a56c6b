/* q_room: the room kept free under a bound on the addresses (see
 * q_room.h). State: the bytes being allocated (atomic) and the test
 * hooks' stand-ins (atomic). */
#include "q_room.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/resource.h>
#include <unistd.h>

#include "q_log.h"

static std::atomic<uint64_t> pending{0};
static std::atomic<int64_t> bound_hook{-1};
static std::atomic<int64_t> mapped_hook{-1};

/* The bound on the addresses in bytes, 0 for none. */
static uint64_t address_bound(void)
{
    const int64_t hooked = bound_hook.load();
    if (hooked >= 0) return (uint64_t)hooked;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return (uint64_t)limit.rlim_cur;
}

/* The bytes of addresses the process holds (its mapped size); 0 when it
 * cannot be read. */
static uint64_t mapped_bytes(void)
{
    const int64_t hooked = mapped_hook.load();
    if (hooked >= 0) return (uint64_t)hooked;
    FILE *f = fopen("/proc/self/statm", "r");
    unsigned long pages = 0;
    if (!f) return 0;
    if (fscanf(f, "%lu", &pages) != 1) pages = 0;
    fclose(f);
    return (uint64_t)pages * (uint64_t)sysconf(_SC_PAGESIZE);
}

int q_room_take(size_t bytes)
{
    if (bytes < Q_ROOM_LARGE) return 1;
    const uint64_t before = pending.fetch_add(bytes);
    const uint64_t bound = address_bound();
    if (!bound) return 1;
    const uint64_t mapped = mapped_bytes();
    const uint64_t after = mapped + before + (uint64_t)bytes;
    if (mapped && bound > Q_ROOM_KEPT && after <= bound - Q_ROOM_KEPT) return 1;
    pending.fetch_sub(bytes);
    q_log(LOG_ERR, "a block of %zu bytes would leave less than %llu MB of the %llu MB the process may map for "
                   "its libraries: refused",
          bytes, (unsigned long long)(Q_ROOM_KEPT >> 20), (unsigned long long)(bound >> 20));
    errno = ENOMEM;
    return 0;
}

void q_room_give(size_t bytes)
{
    if (bytes < Q_ROOM_LARGE) return;
    pending.fetch_sub(bytes);
}

void *q_room_calloc(size_t count, size_t size)
{
    if (size && count > SIZE_MAX / size) {
        errno = ENOMEM;
        return NULL;
    }
    const size_t bytes = count * size;
    if (!q_room_take(bytes)) return NULL;
    void *p = calloc(count, size);
    q_room_give(bytes);
    return p;
}

void _q_room_set(int64_t bound, int64_t mapped)
{
    bound_hook.store(bound);
    mapped_hook.store(mapped);
}
