/* q_mem_cache: a thread-safe in-memory cache of caller-made objects.
 *
 * Each object is stored under a key of any bytes with the number of bytes
 * it is charged for, handed out with a hold count, and evicted (least
 * recently used first) only while nobody holds it and only while the
 * charged total is above the byte budget: a held object is never freed
 * under its holder. One mutex guards the whole cache; every operation but
 * new and destroy may run on any thread at once. The free function runs
 * with the mutex held during eviction, so it must not call back into the
 * cache. */
#ifndef Q_MEM_CACHE_H
#define Q_MEM_CACHE_H

#include <cstdint>
#include <pthread.h>

typedef void (*Q_MEM_CACHE_FREE)(void *value);

struct Q_MEM_CACHE_ENTRY {
    Q_MEM_CACHE_ENTRY *prev; /* next more recently used, NULL at head */
    Q_MEM_CACHE_ENTRY *next; /* next less recently used, NULL at tail */
    uint64_t hash;           /* word 0 of the key's MurmurHash3 x64 128, seed "QMC1" */
    unsigned char *key;      /* owned copy, NULL for the empty key */
    uint64_t key_length;     /* bytes; 0 is a valid key */
    void *value;             /* the caller's object, never NULL */
    uint64_t size;           /* bytes charged, as the caller said */
    int32_t refs;            /* holds outstanding, >= 0 */
};

struct Q_MEM_CACHE {
    pthread_mutex_t lock;    /* guards everything below */
    Q_MEM_CACHE_ENTRY *head; /* most recently used */
    Q_MEM_CACHE_ENTRY *tail; /* least recently used */
    uint64_t count;          /* entries */
    uint64_t bytes;          /* sum of the charged sizes */
    uint64_t budget;         /* eviction stops once bytes <= budget */
    Q_MEM_CACHE_FREE free_fn; /* releases evicted and destroyed values, or NULL */
};

/* A new empty cache, or NULL. */
Q_MEM_CACHE *q_mem_cache_new(uint64_t budget, Q_MEM_CACHE_FREE free_fn);
/* Frees every entry, held or not, through the free function, then the cache;
 * sets *cache to NULL. No other thread may use the cache meanwhile. */
void q_mem_cache_destroy(Q_MEM_CACHE **cache);
/* The object under the key with one more hold, or NULL. */
void *q_mem_cache_get(Q_MEM_CACHE *cache, const void *key, uint64_t key_length);
/* Stores value with one hold and returns it. When the key is cached already,
 * takes a hold on the cached object, frees the offered one (when it differs)
 * and returns the cached one. NULL on failure; value then stays the caller's. */
void *q_mem_cache_put(Q_MEM_CACHE *cache, const void *key, uint64_t key_length, void *value,
                      uint64_t size);
/* Gives back one hold. 1, or 0 when no entry holds value with a hold out. */
int q_mem_cache_release(Q_MEM_CACHE *cache, void *value);
/* Evicts every entry nobody holds, whatever the budget. */
void q_mem_cache_clear(Q_MEM_CACHE *cache);
uint64_t q_mem_cache_count(Q_MEM_CACHE *cache);
uint64_t q_mem_cache_bytes(Q_MEM_CACHE *cache);

#endif
