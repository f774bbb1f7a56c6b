/* q_disk_cache: entry names, storing and reading, listing, pruning and
 * expiring.
 *
 * Sections: naming, opening, storing and reading, listing, pruning,
 * expiring. Every path is formed in 4096 bytes at most. A store writes a
 * temporary file made with mkstemp beside the entry (never a fixed name, so
 * a link planted there is never followed) and renames it onto the entry;
 * the temporary name is the entry name followed by ".tmp" and six random
 * characters, so the leftovers of an interrupted store are listed entries
 * that pruning and expiry take away like any other. Listing looks at plain
 * files only (links are never followed) and deletes by name. */
#include "q_disk_cache.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "q_common.h"
#include "q_murmur.h"

// The limits fit together: a folder of 3999 bytes, a slash, 32 digits and a suffix of 63 bytes
// make 4095, which leaves one byte of the 4096 for the NUL. Raising either of the other two limits
// means raising this one as well.
#define DC_PATH_MAX 4096
#define DC_DIR_MAX 3999
#define DC_SUFFIX_MAX 63
// Counts elements, not bytes: a listing has room for 256 entries at first, then 512, then 1024.
#define DC_LIST_START 256

// ---- naming ----

static int dc_suffix_ok(const char *suffix)
{
    if (!suffix) return 1;
    if (strlen(suffix) > DC_SUFFIX_MAX) return 0;
    // A separator in the suffix would let the formed path name something below or outside the
    // cache folder, so both kinds are refused.
    return strchr(suffix, '/') == NULL && strchr(suffix, '\\') == NULL;
}

int q_disk_cache_path(const Q_DISK_CACHE *cache, const void *key, size_t key_length,
                      const char *suffix, char *out, size_t size)
{
    q_check(cache, return 0);
    // An empty key is a valid key, so a NULL pointer is accepted as long as its length is 0.
    q_check(key || key_length == 0, return 0);
    q_check(out, return 0);
    if (!dc_suffix_ok(suffix)) return 0;
    uint64_t h[2];
    ht_murmur3_x64_128(key, key_length, Q_DISK_CACHE_SEED, h);
    // The zero padding keeps the digits at exactly 32, which dc_is_entry_name relies on: a word of
    // 0x1a is written as 000000000000001a. A NULL suffix and an empty one name the same entry.
    int n = snprintf(out, size, "%s/%016llx%016llx%s", cache->dir, (unsigned long long)h[0],
                     (unsigned long long)h[1], suffix ? suffix : "");
    // snprintf returns the length the whole text would have needed, so a result of size or more
    // means the path was cut short and must not be used.
    return n > 0 && (size_t)n < size;
}

// ---- opening ----

Q_DISK_CACHE *q_disk_cache_open(const char *folder)
{
    q_check(folder, return NULL);
    // Trailing separators are dropped by shortening the length, the caller's text is not touched:
    // "/a/b//" is kept as "/a/b". The loop stops at one character, so the root folder stays "/".
    size_t length = strlen(folder);
    while (length > 1 && (folder[length - 1] == '/' || folder[length - 1] == '\\')) length--;
    if (length == 0 || length > DC_DIR_MAX) {
        q_log(LOG_ERR, "disk cache: unusable directory name");
        return NULL;
    }
    Q_DISK_CACHE *cache = NULL;
    q_calloc(cache, Q_DISK_CACHE, 1);
    if (!cache) return NULL;
    q_calloc(cache->dir, char, length + 1);
    if (!cache->dir) {
        free(cache);
        return NULL;
    }
    // The block is zero-filled and one byte longer than the copied part, so the path is already
    // terminated.
    memcpy(cache->dir, folder, length);
    struct stat st;
    // stat follows links, so a link that leads to a folder is accepted here, unlike links found
    // among the entries.
    if (stat(cache->dir, &st) != 0 || !S_ISDIR(st.st_mode)) {
        q_log(LOG_ERR, "disk cache: %s is not a directory", cache->dir);
        free(cache->dir);
        free(cache);
        return NULL;
    }
    return cache;
}

void q_disk_cache_close(Q_DISK_CACHE **cache)
{
    if (!cache || !*cache) return;
    free((*cache)->dir);
    free(*cache);
    *cache = NULL;
}

const char *q_disk_cache_dir(const Q_DISK_CACHE *cache)
{
    // The text still belongs to the cache and is valid only until q_disk_cache_close.
    return cache ? cache->dir : "";
}

// ---- storing and reading ----

int q_disk_cache_put(const Q_DISK_CACHE *cache, const void *key, size_t key_length,
                     const char *suffix, const void *data, size_t length)
{
    q_check(cache, return 0);
    // NULL data with length 0 goes through and stores an empty entry, since the write loop then
    // has nothing to do.
    if (!data && length > 0) return 0;
    char path[DC_PATH_MAX], temp[DC_PATH_MAX];
    if (!q_disk_cache_path(cache, key, key_length, suffix, path, sizeof(path))) return 0;
    // The temporary must lie in the same folder as the entry, because rename cannot cross file
    // systems. The tail adds 10 bytes, so an entry path above 4085 bytes is refused here although
    // it was formed successfully.
    int n = snprintf(temp, sizeof(temp), "%s.tmpXXXXXX", path);
    if (n <= 0 || (size_t)n >= sizeof(temp)) return 0;
    // mkstemp writes the chosen characters into temp, so the rename and unlink below act on the
    // file that was really created.
    int fd = mkstemp(temp);
    if (fd < 0) {
        q_log(LOG_DEBUG, "disk cache: cannot write %s", temp);
        return 0;
    }
    const unsigned char *p = (const unsigned char *)data;
    size_t left = length;
    int ok = 1;
    while (left > 0) {
        ssize_t wrote = write(fd, p, left);
        // A signal arrived before any byte was taken; the same range is tried again.
        if (wrote < 0 && errno == EINTR) continue;
        // A write that takes nothing counts as a failure too, otherwise the loop could spin
        // without progress.
        if (wrote <= 0) {
            ok = 0;
            break;
        }
        // write may take fewer bytes than asked; the next round goes on after those already taken.
        p += wrote;
        left -= (size_t)wrote;
    }
    // The descriptor is closed on success and failure alike, and before the rename, because a
    // write error can surface only at close. Such an entry must not replace the old one.
    if (close(fd) != 0) ok = 0;
    if (ok && rename(temp, path) != 0) ok = 0;
    if (!ok) {
        // The previous entry, if there was one, is still in place at this point; only the
        // temporary is taken away.
        unlink(temp);
        q_log(LOG_DEBUG, "disk cache: cannot store %s", path);
        return 0;
    }
    return 1;
}

int q_disk_cache_get(const Q_DISK_CACHE *cache, const void *key, size_t key_length,
                     const char *suffix, size_t limit, unsigned char **data, size_t *length)
{
    q_check(data, return 0);
    // Both output pointers are checked before either is written; after that they are cleared, so
    // every later failure leaves NULL and 0.
    q_check(length, return 0);
    *data = NULL;
    *length = 0;
    q_check(cache, return 0);
    char path[DC_PATH_MAX];
    if (!q_disk_cache_path(cache, key, key_length, suffix, path, sizeof(path))) return 0;
    FILE *file = fopen(path, "rb");
    if (!file) return 0;
    unsigned char *buffer = NULL;
    off_t size = -1;
    // The order of these tests matters: the size is known to be non-negative before it is cast and
    // compared, and the position returns to the start before the read. An entry of exactly limit
    // bytes is still accepted.
    if (fseeko(file, 0, SEEK_END) != 0 || (size = ftello(file)) < 0 || (uint64_t)size > limit ||
        fseeko(file, 0, SEEK_SET) != 0) {
        fclose(file);
        return 0;
    }
    // The extra byte holds the NUL and also makes an empty entry a real one-byte block, so success
    // with length 0 still gives a non-NULL buffer to free.
    q_calloc(buffer, unsigned char, (size_t)size + 1);
    if (!buffer) {
        fclose(file);
        return 0;
    }
    size_t got = size > 0 ? fread(buffer, 1, (size_t)size, file) : 0;
    fclose(file);
    // A file that gave fewer bytes than measured is treated as a miss; a partial entry is never
    // handed out.
    if (got != (size_t)size) {
        free(buffer);
        return 0;
    }
    buffer[size] = '\0';
    *data = buffer;
    *length = (size_t)size;
    return 1;
}

int q_disk_cache_remove(const Q_DISK_CACHE *cache, const void *key, size_t key_length,
                        const char *suffix)
{
    q_check(cache, return 0);
    char path[DC_PATH_MAX];
    if (!q_disk_cache_path(cache, key, key_length, suffix, path, sizeof(path))) return 0;
    return unlink(path) == 0 || errno == ENOENT;
}

// ---- listing ----

static int dc_is_entry_name(const char *name)
{
    size_t length = strlen(name);
    // The upper bound guarantees that the name and its NUL fit in the 96-byte field dc_list copies
    // them to.
    if (length < 32 || length >= Q_DISK_CACHE_NAME_MAX) return 0;
    for (int i = 0; i < 32; i++) {
        char c = name[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return 0;
    }
    return length == 32 || name[32] == '.';
}

/* Entries of a listing that remember the cache they came from. */
struct DC_LISTED {
    Q_DISK_CACHE_ENTRY entry;
    int cache; /* index into the group */
    int rank;  /* lower ranks go first; 0 unless ranked */
};

/* Appends the entries of cache to *list (capacity grown as needed, starting
 * at 256 and doubling). The number added, or -1. */
static int dc_list(const Q_DISK_CACHE *cache, int index, DC_LISTED **list, size_t *count,
                   size_t *capacity)
{
    char pattern[DC_PATH_MAX];
    int n = snprintf(pattern, sizeof(pattern), "%s/%s", cache->dir, "*");
    if (n <= 0 || (size_t)n >= sizeof(pattern)) return -1;
    DIR *dir = opendir(cache->dir);
    if (!dir) return -1;
    int added = 0;
    for (;;) {
        struct dirent *d = readdir(dir);
        if (!d) break;
        if (!dc_is_entry_name(d->d_name)) continue;
        struct stat st;
        // Looked up relative to the open folder and without following links, so a link shows up as
        // a link and fails the plain file test. A file that vanished since readdir is skipped.
        if (fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (*count == *capacity) {
            size_t grown = *capacity ? *capacity * 2 : DC_LIST_START;
            // The result goes to a variable of its own because a failed realloc leaves the old
            // block alive. *list still points to it, and the caller frees it after a -1.
            DC_LISTED *bigger = (DC_LISTED *)realloc(*list, grown * sizeof(DC_LISTED));
            if (!bigger) {
                q_log(LOG_ERR, "disk cache: no memory to list %s", cache->dir);
                closedir(dir);
                return -1;
            }
            *list = bigger;
            *capacity = grown;
        }
        DC_LISTED *slot = &(*list)[*count];
        // Clearing the slot also sets the rank to 0, which is what an unranked prune sorts by.
        memset(slot, 0, sizeof(*slot));
        memcpy(slot->entry.name, d->d_name, strlen(d->d_name) + 1); /* under 96 bytes, checked */
        slot->entry.size = (uint64_t)st.st_size;
        /* A file system that keeps no access time reports 0 (the start of
         * 1970); the last write time serves then. */
        slot->entry.atime = st.st_atim.tv_sec != 0 ? (int64_t)st.st_atim.tv_sec
                                                   : (int64_t)st.st_mtim.tv_sec;
        slot->cache = index;
        (*count)++;
        added++;
    }
    closedir(dir);
    return added;
}

int q_disk_cache_size(const Q_DISK_CACHE *cache, uint64_t *total)
{
    q_check(cache, return -1);
    q_check(total, return -1);
    DC_LISTED *list = NULL;
    size_t count = 0, capacity = 0;
    // A listing can fail after some entries were gathered, so the list is freed on this path as
    // well.
    if (dc_list(cache, 0, &list, &count, &capacity) < 0) {
        free(list);
        return -1;
    }
    uint64_t sum = 0;
    for (size_t i = 0; i < count; i++) sum += list[i].entry.size;
    free(list);
    *total = sum;
    return (int)count;
}

// ---- pruning ----

static int dc_compare_atime(const void *a, const void *b)
{
    const DC_LISTED *p = (const DC_LISTED *)a, *q = (const DC_LISTED *)b;
    // Rank decides before age: an entry of rank 0 used a second ago goes before one of rank 1
    // unused for a year. Comparing instead of subtracting keeps 64-bit times from being cut down
    // to the int result.
    if (p->rank != q->rank) return p->rank < q->rank ? -1 : 1;
    int64_t x = p->entry.atime, y = q->entry.atime;
    return x < y ? -1 : x > y ? 1 : 0;
}

/* Deletes one listed entry; 1 when it is gone (also when it already was). */
static int dc_delete(const Q_DISK_CACHE *cache, const char *name)
{
    char path[DC_PATH_MAX];
    int n = snprintf(path, sizeof(path), "%s/%s", cache->dir, name);
    if (n <= 0 || (size_t)n >= sizeof(path)) return 0;
    // errno is read only when unlink failed. A file already gone counts as deleted, so its bytes
    // leave the caller's total too.
    return unlink(path) == 0 || errno == ENOENT;
}

/* Deletes the oldest entries while the total is above the budget (budget
 * 0: all of them). The number deleted; *total keeps the bytes left. */
static int dc_prune_sorted(Q_DISK_CACHE *const *caches, DC_LISTED *list, size_t count,
                           uint64_t budget, uint64_t *total)
{
    qsort(list, count, sizeof(*list), dc_compare_atime);
    int removed = 0;
    for (size_t i = 0; i < count; i++) {
        // With sizes 40, 30 and 50 from oldest to newest and a budget of 60, the total falls from
        // 120 to 80 and then to 50, and the newest entry stays.
        if (budget > 0 && *total <= budget) break;
        // An entry that cannot be deleted keeps its bytes in the total, so newer entries may go in
        // its place.
        if (!dc_delete(caches[list[i].cache], list[i].entry.name)) continue;
        removed++;
        *total -= list[i].entry.size;
    }
    return removed;
}

int q_disk_cache_prune(const Q_DISK_CACHE *cache, uint64_t budget)
{
    q_check(cache, return -1);
    // dc_prune_sorted takes an array of caches; this group of one matches the index 0 given to
    // dc_list. The cast only fits the array's type, the cache is not changed.
    Q_DISK_CACHE *group[1] = {(Q_DISK_CACHE *)cache};
    DC_LISTED *list = NULL;
    size_t count = 0, capacity = 0;
    if (dc_list(cache, 0, &list, &count, &capacity) < 0) {
        free(list);
        return -1;
    }
    uint64_t total = 0;
    for (size_t i = 0; i < count; i++) total += list[i].entry.size;
    if (count == 0 || (budget > 0 && total <= budget)) {
        free(list);
        return 0;
    }
    int removed = dc_prune_sorted(group, list, count, budget, &total);
    free(list);
    if (removed > 0)
        q_log(LOG_DEBUG, "disk cache: %s, removed %d entries, %llu bytes left", cache->dir, removed,
              (unsigned long long)total);
    return removed;
}

int q_disk_cache_prune_group(Q_DISK_CACHE *const *caches, int count, uint64_t budget)
{
    // Without a rank function every rank stays 0, so age alone sets the order.
    return q_disk_cache_prune_ranked(caches, count, budget, NULL, NULL);
}

int q_disk_cache_prune_ranked(Q_DISK_CACHE *const *caches, int count, uint64_t budget,
                              Q_DISK_CACHE_RANK_FN rank, void *user)
{
    q_check(caches, return -1);
    if (count <= 0) return -1;
    DC_LISTED *list = NULL;
    size_t listed = 0, capacity = 0;
    for (int i = 0; i < count; i++) {
        if (!caches[i]) continue;
        // All caches are listed into one array before anything is deleted, so one unreadable
        // folder ends the call with every entry still in place. The index i stays the position in
        // caches, with NULL elements counted.
        if (dc_list(caches[i], i, &list, &listed, &capacity) < 0) {
            free(list);
            return -1;
        }
    }
    uint64_t total = 0;
    for (size_t i = 0; i < listed; i++) total += list[i].entry.size;
    if (listed == 0 || (budget > 0 && total <= budget)) {
        free(list);
        return 0;
    }
    /* only a prune that deletes asks for ranks: ranking may read entries */
    if (rank)
        for (size_t i = 0; i < listed; i++) list[i].rank = rank(list[i].cache, &list[i].entry, user);
    int removed = dc_prune_sorted(caches, list, listed, budget, &total);
    free(list);
    if (removed > 0)
        q_log(LOG_DEBUG, "disk cache: %d caches, removed %d entries, %llu bytes left", count,
              removed, (unsigned long long)total);
    return removed;
}

// ---- expiring ----

int q_disk_cache_expire(const Q_DISK_CACHE *cache, int64_t age)
{
    q_check(cache, return -1);
    if (age < 1) return 0;
    DC_LISTED *list = NULL;
    size_t count = 0, capacity = 0;
    if (dc_list(cache, 0, &list, &count, &capacity) < 0) {
        free(list);
        return -1;
    }
    int64_t now = (int64_t)time(NULL);
    int removed = 0;
    for (size_t i = 0; i < count; i++) {
        // The bound is inclusive: at time 1000 with an age of 100, an entry last used at 900 is
        // deleted and one used at 901 stays. A time in the future also keeps its entry.
        if (list[i].entry.atime > now - age) continue;
        if (dc_delete(cache, list[i].entry.name)) removed++;
    }
    free(list);
    if (removed > 0)
        q_log(LOG_DEBUG, "disk cache: %s, removed %d entries unused for %lld s", cache->dir,
              removed, (long long)age);
    return removed;
}
