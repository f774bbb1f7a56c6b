/* q_mem_cache: a recency list walked linearly (the budget keeps it short),
 * comparing the 64-bit hash before the key bytes. Eviction walks from the
 * tail and costs nothing while the total is within the budget. */
#include "q_mem_cache.h"

#include "q_common.h"
#include "q_murmur.h"

/* The seed word: the four ASCII codes of "QMC1", most significant first. */
static const uint64_t MEM_CACHE_SEED =
    ((uint64_t)'Q' << 24) | ((uint64_t)'M' << 16) | ((uint64_t)'C' << 8) | (uint64_t)'1';

// Keeps only the first of the two 64-bit words. A collision between different keys costs one byte
// comparison in find_and_hold and cannot return the wrong entry.
static uint64_t key_hash(const void *key, uint64_t length)
{
    uint64_t out[2];
    ht_murmur3_x64_128(length ? key : NULL, length, MEM_CACHE_SEED, out);
    return out[0];
}

// Touches the links only, not count or bytes, so find_and_hold can use it to move an entry without
// changing the totals.
static void unlink_entry(Q_MEM_CACHE *cache, Q_MEM_CACHE_ENTRY *e)
{
    if (e->prev)
        e->prev->next = e->next;
    else
        cache->head = e->next;
    if (e->next)
        e->next->prev = e->prev;
    else
        cache->tail = e->prev;
    e->prev = e->next = NULL;
}

static void link_at_head(Q_MEM_CACHE *cache, Q_MEM_CACHE_ENTRY *e)
{
    e->prev = NULL;
    e->next = cache->head;
    // In an empty list the new entry becomes the tail as well, which is where evict starts.
    if (cache->head)
        cache->head->prev = e;
    else
        cache->tail = e;
    cache->head = e;
}

static void drop_entry(Q_MEM_CACHE *cache, Q_MEM_CACHE_ENTRY *e)
{
    unlink_entry(cache, e);
    cache->count--;
    // Takes off the same size that put added, so bytes stays the sum over the linked entries.
    cache->bytes -= e->size;
    if (cache->free_fn) cache->free_fn(e->value);
    free(e->key);
    free(e);
}

/* Under the lock. ignore_budget: evict every free entry (clear). */
static void evict(Q_MEM_CACHE *cache, int ignore_budget)
{
    Q_MEM_CACHE_ENTRY *e = cache->tail;
    while (e && (ignore_budget || cache->bytes > cache->budget)) {
        // Read before drop_entry frees e and its links.
        Q_MEM_CACHE_ENTRY *prev = e->prev;
        // Held entries are stepped over, not waited for. With budget 100 and, from the tail, A 40
        // held, B 50 free and C 30 held, the total of 120 skips A, drops B and stops at 70. If all
        // were held, the total would stay above the budget.
        if (e->refs == 0) drop_entry(cache, e);
        e = prev;
    }
}

/* Under the lock: the entry of the key, moved to the head with one more hold. */
static Q_MEM_CACHE_ENTRY *find_and_hold(Q_MEM_CACHE *cache, uint64_t hash, const void *key,
                                        uint64_t length)
{
    for (Q_MEM_CACHE_ENTRY *e = cache->head; e; e = e->next) {
        if (e->hash != hash || e->key_length != length) continue;
        // An empty key has no stored bytes, so the equal lengths already settle the match.
        if (length && memcmp(e->key, key, (size_t)length) != 0) continue;
        // Taken under the lock, so no eviction can free the entry before the caller gets its
        // value.
        e->refs++;
        if (e != cache->head) {
            unlink_entry(cache, e);
            link_at_head(cache, e);
        }
        return e;
    }
    return NULL;
}

Q_MEM_CACHE *q_mem_cache_new(uint64_t budget, Q_MEM_CACHE_FREE free_fn)
{
    Q_MEM_CACHE *cache = NULL;
    q_calloc(cache, Q_MEM_CACHE, 1);
    if (!cache) return NULL;
    if (pthread_mutex_init(&cache->lock, NULL) != 0) {
        q_log(LOG_ERR, "q_mem_cache: cannot make the lock");
        free(cache);
        return NULL;
    }
    // The list ends and totals are not set here: an empty cache relies on the allocation being
    // zeroed.
    cache->budget = budget;
    cache->free_fn = free_fn;
    return cache;
}

void q_mem_cache_destroy(Q_MEM_CACHE **cache)
{
    if (!cache || !*cache) return;
    Q_MEM_CACHE *c = *cache;
    while (c->head) drop_entry(c, c->head);
    pthread_mutex_destroy(&c->lock);
    free(c);
    *cache = NULL;
}

void *q_mem_cache_get(Q_MEM_CACHE *cache, const void *key, uint64_t key_length)
{
    if (!cache || (!key && key_length > 0)) return NULL;
    // Hashed before locking, as it reads only the caller's key.
    uint64_t hash = key_hash(key, key_length);
    pthread_mutex_lock(&cache->lock);
    Q_MEM_CACHE_ENTRY *e = find_and_hold(cache, hash, key, key_length);
    // NULL can only mean a miss, because put refuses NULL values.
    void *value = e ? e->value : NULL;
    pthread_mutex_unlock(&cache->lock);
    return value;
}

void *q_mem_cache_put(Q_MEM_CACHE *cache, const void *key, uint64_t key_length, void *value,
                      uint64_t size)
{
    if (!cache || !value || (!key && key_length > 0)) return NULL;
    uint64_t hash = key_hash(key, key_length);
    pthread_mutex_lock(&cache->lock);
    Q_MEM_CACHE_ENTRY *found = find_and_hold(cache, hash, key, key_length);
    if (found) {
        // On a hit the size argument is ignored and the entry keeps its first charge. The offered
        // value is freed after unlocking, unlike evicted ones.
        void *cached = found->value;
        Q_MEM_CACHE_FREE free_fn = cache->free_fn;
        pthread_mutex_unlock(&cache->lock);
        if (free_fn && cached != value) free_fn(value);
        return cached;
    }
    // The lock is held from lookup to linking, so two threads cannot both insert the same key.
    Q_MEM_CACHE_ENTRY *entry = NULL;
    q_calloc(entry, Q_MEM_CACHE_ENTRY, 1);
    if (!entry) {
        pthread_mutex_unlock(&cache->lock);
        return NULL;
    }
    if (key_length) {
        q_calloc(entry->key, unsigned char, key_length);
        if (!entry->key) {
            free(entry);
            pthread_mutex_unlock(&cache->lock);
            return NULL;
        }
        memcpy(entry->key, key, (size_t)key_length);
    }
    entry->hash = hash;
    entry->key_length = key_length;
    entry->value = value;
    entry->size = size;
    entry->refs = 1;
    link_at_head(cache, entry);
    cache->count++;
    cache->bytes += size;
    // The new entry's own hold protects it here. With budget 100, a value of size 150 pushes out
    // every free entry yet stays until its last release.
    evict(cache, 0);
    pthread_mutex_unlock(&cache->lock);
    return value;
}

int q_mem_cache_release(Q_MEM_CACHE *cache, void *value)
{
    if (!cache || !value) return 0;
    int result = 0;
    pthread_mutex_lock(&cache->lock);
    for (Q_MEM_CACHE_ENTRY *e = cache->head; e; e = e->next) {
        if (e->value == value && e->refs > 0) {
            e->refs--;
            // This may free e, so the loop must break without reading e->next. Within the budget,
            // an entry with no holds stays cached for later gets.
            evict(cache, 0);
            result = 1;
            break;
        }
    }
    pthread_mutex_unlock(&cache->lock);
    return result;
}

void q_mem_cache_clear(Q_MEM_CACHE *cache)
{
    if (!cache) return;
    pthread_mutex_lock(&cache->lock);
    // Held entries survive and still count in both totals.
    evict(cache, 1);
    pthread_mutex_unlock(&cache->lock);
}

uint64_t q_mem_cache_count(Q_MEM_CACHE *cache)
{
    if (!cache) return 0;
    pthread_mutex_lock(&cache->lock);
    uint64_t n = cache->count;
    pthread_mutex_unlock(&cache->lock);
    return n;
}

uint64_t q_mem_cache_bytes(Q_MEM_CACHE *cache)
{
    if (!cache) return 0;
    pthread_mutex_lock(&cache->lock);
    uint64_t n = cache->bytes;
    pthread_mutex_unlock(&cache->lock);
    return n;
}
