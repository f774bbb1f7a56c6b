/* q_disk_cache: a folder used as a key-to-file cache.
 *
 * Each key (any bytes) names one entry file by ht_murmur3_x64_128 of the key
 * with the seed word 'QDC1': 32 lower-case hexadecimal digits (word 0 first)
 * and the caller's suffix. There is no index: the folder's listing and its
 * files' sizes and access times are the whole state, so entries outlive the
 * process and several handles may share one folder. A stored entry appears
 * whole through a replacing rename. No lock: callers serialise their calls
 * (the thumbnail cache holds its own mutex around them). Opening never
 * creates the folder. */
#ifndef Q_DISK_CACHE_H
#define Q_DISK_CACHE_H

#include <cstddef>
#include <cstdint>

#define Q_DISK_CACHE_SEED 0x51444331ULL /* the four characters QDC1, most significant first */
#define Q_DISK_CACHE_NAME_MAX 96        /* bytes of a listed entry name, NUL included */

struct Q_DISK_CACHE {
    char *dir; /* owned folder path without trailing slashes, 1..3999 bytes */
};

/* One file of a folder listing. */
struct Q_DISK_CACHE_ENTRY {
    char name[Q_DISK_CACHE_NAME_MAX]; /* file name */
    uint64_t size;                    /* bytes */
    int64_t atime;                    /* seconds since 1970: last access, else last write, else 0 */
};

/* A handle on an existing folder, or NULL (logged). */
Q_DISK_CACHE *q_disk_cache_open(const char *folder);
/* Frees the handle and sets *cache to NULL; NULL does nothing. */
void q_disk_cache_close(Q_DISK_CACHE **cache);
/* The folder, or "" for a NULL cache. */
const char *q_disk_cache_dir(const Q_DISK_CACHE *cache);

/* Writes the key's entry path into out (size bytes). suffix: NULL, or at
 * most 63 characters without slash or backslash. 1, or 0. */
int q_disk_cache_path(const Q_DISK_CACHE *cache, const void *key, size_t key_length,
                      const char *suffix, char *out, size_t size);
/* Stores data as the key's entry (through a uniquely named temporary file
 * and a replacing rename). 1, or 0. */
int q_disk_cache_put(const Q_DISK_CACHE *cache, const void *key, size_t key_length,
                     const char *suffix, const void *data, size_t length);
/* Reads the key's whole entry (at most limit bytes) into a new buffer with a
 * NUL after the data, freed by the caller. 1, or 0 with *data NULL and
 * *length 0. */
int q_disk_cache_get(const Q_DISK_CACHE *cache, const void *key, size_t key_length,
                     const char *suffix, size_t limit, unsigned char **data, size_t *length);
/* 1 when the entry was deleted or was not there, else 0. */
int q_disk_cache_remove(const Q_DISK_CACHE *cache, const void *key, size_t key_length,
                        const char *suffix);

/* The number of entries with their byte total, or -1. Entries are plain
 * files named by 32 lower-case hexadecimal digits, alone or followed by a
 * dot and anything; every other file is left alone. */
int q_disk_cache_size(const Q_DISK_CACHE *cache, uint64_t *total);
/* Deletes entries, least recently used first, until the total is within
 * budget (0: every entry). The number deleted, or -1. */
int q_disk_cache_prune(const Q_DISK_CACHE *cache, uint64_t budget);
/* The same over several caches under one budget and one order; NULL
 * elements are skipped. The number deleted, or -1. */
int q_disk_cache_prune_group(Q_DISK_CACHE *const *caches, int count, uint64_t budget);
/* Says how much an entry is worth keeping: entries of a lower rank go
 * before any of a higher one. index is the entry's cache in the group. */
typedef int (*Q_DISK_CACHE_RANK_FN)(int index, const Q_DISK_CACHE_ENTRY *entry, void *user);
/* q_disk_cache_prune_group deleting by rank first, then least recently
 * used first within a rank; a NULL rank is the plain group prune. */
int q_disk_cache_prune_ranked(Q_DISK_CACHE *const *caches, int count, uint64_t budget,
                              Q_DISK_CACHE_RANK_FN rank, void *user);
/* Deletes the entries unused for at least age seconds; 0 for an age below
 * 1; the number deleted, or -1. */
int q_disk_cache_expire(const Q_DISK_CACHE *cache, int64_t age);

#endif
