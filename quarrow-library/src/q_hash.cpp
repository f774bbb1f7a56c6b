/* q_hash: the classic mode of HASH_TABLE and the public entry points.
 *
 * Sections: seeds, nodes, classic operations, creating, public entry points.
 * A key's bucket is word 0 of ht_murmur3_x64_128 of its bytes (strlen
 * length) with the table's seed, modulo the bucket count; every lookup
 * hashes the key anew, and the hash kept in a node serves ht_resize only.
 * Seeds differ per table and per run (an 8-byte system random base, mixed
 * with a process-wide table sequence number), so bucket order is never
 * stable between runs. */
#include "q_hash.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <pthread.h>
#include <sys/random.h>

#include "q_common.h"
#include "q_murmur.h"

// ---- seeds ----

static uint64_t ht_base_seed = 0;
// The base seed is written once, by the first table created. pthread_once also makes the finished
// value visible to other threads, so ht_draw_seed reads it without a lock.
static pthread_once_t ht_seed_once = PTHREAD_ONCE_INIT;
static uint64_t ht_table_sequence = 0;
// Guards ht_table_sequence, so two threads creating tables at the same time cannot draw the same
// number.
static pthread_mutex_t ht_sequence_lock = PTHREAD_MUTEX_INITIALIZER;

// Spreads the bits of x over the whole word. Every step can be undone (adding a constant, xor with
// a right shift, multiplying by an odd number), so different inputs give different outputs. The
// unsigned arithmetic wraps by design.
static uint64_t splitmix64(uint64_t x)
{
    uint64_t z = x + 0x9e3779b97f4a7c15ULL;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}

static void _ht_init_seed(void)
{
    unsigned char bytes[8];
    ssize_t got = -1;
    // A signal can interrupt the call before any bytes arrive, so it is repeated. Any other error,
    // or a short count, ends the loop and leads to the fallback below.
    do {
        got = getrandom(bytes, sizeof(bytes), 0);
    } while (got < 0 && errno == EINTR);
    if (got == (ssize_t)sizeof(bytes)) {
        uint64_t seed = 0;
        // Builds the number with the lowest byte first: bytes 1, 2 and then zeros give 0x0201. The
        // cast must come before the shift, because shifts of up to 56 bits do not fit an int.
        for (int i = 0; i < 8; i++) seed |= (uint64_t)bytes[i] << (8 * i);
        ht_base_seed = seed;
        return;
    }
    /* The random source failed: time, two addresses and the processor clock
     * still make seeds differ between runs. */
    ht_base_seed = ((uint64_t)(int64_t)time(NULL) * 0x9e3779b97f4a7c15ULL) ^
                   ((uint64_t)(uintptr_t)&ht_base_seed ^ (uint64_t)(uintptr_t)bytes) ^
                   ((uint64_t)(int64_t)clock() << 21);
}

// The sequence number is mixed, combined with the base seed and mixed again. As splitmix64 maps
// different inputs to different outputs, tables in one process get different seeds until the
// 64-bit counter wraps.
static uint64_t ht_draw_seed(void)
{
    pthread_once(&ht_seed_once, _ht_init_seed);
    pthread_mutex_lock(&ht_sequence_lock);
    uint64_t n = ++ht_table_sequence;
    pthread_mutex_unlock(&ht_sequence_lock);
    return splitmix64(ht_base_seed ^ splitmix64(n));
}

// Hashes the bytes before the terminator; key must not be NULL. As the seed takes part, hashes of
// the same key in two tables cannot be compared.
static uint64_t ht_key_hash(const HASH_TABLE *table, const char *key)
{
    uint64_t out[2];
    ht_murmur3_x64_128(key, strlen(key), table->seed, out);
    return out[0];
}

// ---- nodes ----

const char *ht_node_type(HASH_NODE *node)
{
    // Returns fixed text, even for a NULL node or an unknown type, so the result can go straight
    // into a log line and must not be freed.
    q_check(node, return "NULL_NODE");
    switch (node->type) {
    case HASH_INT: return "HASH_INT";
    case HASH_DOUBLE: return "HASH_DOUBLE";
    case HASH_STRING: return "HASH_STRING";
    case HASH_PTR: return "HASH_PTR";
    default: return "HASH_UNKNOWN";
    }
}

// Releases a node with its key and value. The void pointer parameter lets it serve as the destroy
// function of the bucket lists. The node must already be out of its bucket, or be going away
// together with it.
void _ht_node_destroy(void *ptr)
{
    HASH_NODE *node_ptr = (HASH_NODE *)ptr;
    q_check(node_ptr, return);
    if (node_ptr->type == HASH_STRING) Free(node_ptr->data.string);
    // A pointer value is released only when a destroy function was stored with it. Without one the
    // table merely borrows the pointer, which is how the widget registry uses it.
    if (node_ptr->type == HASH_PTR && node_ptr->destroy_func && node_ptr->data.pointer)
        node_ptr->destroy_func(node_ptr->data.pointer);
    if (node_ptr->key) free(node_ptr->key);
    // Nodes with an alphabet_length have an array of that many child slots, some of which may be
    // NULL. Children are destroyed before the array that holds them. The recursion goes as deep as
    // the nodes are nested.
    if (node_ptr->alphabet_length) {
        for (uint64_t i = 0; i < node_ptr->alphabet_length; i++)
            if (node_ptr->children[i]) _ht_node_destroy(node_ptr->children[i]);
        Free(node_ptr->children);
    }
    free(node_ptr);
}

// Makes a node with key and hash, leaving type and value to the caller. The key is copied, so a
// local buffer may be passed, as _add_widget does. An empty key gives NULL, just as _ht_get_node
// never finds one.
static HASH_NODE *_ht_new_node(HASH_TABLE *table, const char *key)
{
    if (!key[0]) return NULL;
    HASH_NODE *new_hash_node = NULL;
    q_calloc(new_hash_node, HASH_NODE, 1);
    q_check(new_hash_node, q_log(LOG_ERR, "Could not allocate new_hash_node"); return NULL);
    new_hash_node->key = strdup(key);
    q_check(new_hash_node->key, q_log(LOG_ERR, "Could not allocate new_hash_node->key");
            free(new_hash_node); return NULL);
    // ht_add_node picks the bucket from this hash, so it must come from the same function and seed
    // that lookups use.
    new_hash_node->hash = ht_key_hash(table, key);
    return new_hash_node;
}

// NULL means an empty key or a failed allocation; both are logged alike. ht_add_node turns it into
// a return of 0.
static HASH_NODE *_ht_new_int_node(HASH_TABLE *table, const char *key, int64_t value)
{
    HASH_NODE *node = _ht_new_node(table, key);
    if (!node) {
        q_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)table, key);
        return NULL;
    }
    node->type = HASH_INT;
    node->data.int_value = value;
    return node;
}

static HASH_NODE *_ht_new_double_node(HASH_TABLE *table, const char *key, double value)
{
    HASH_NODE *node = _ht_new_node(table, key);
    if (!node) {
        q_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)table, key);
        return NULL;
    }
    node->type = HASH_DOUBLE;
    node->data.double_value = value;
    return node;
}

/* A failed copy of the value leaves a node with a NULL string. */
static HASH_NODE *_ht_new_string_node(HASH_TABLE *table, const char *key, const char *string)
{
    HASH_NODE *node = _ht_new_node(table, key);
    if (!node) {
        q_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)table, key);
        return NULL;
    }
    node->type = HASH_STRING;
    // A NULL string is a valid value. After a successful get, NULL can therefore mean a stored
    // NULL as well as a copy that failed here.
    node->data.string = string ? strdup(string) : NULL;
    return node;
}

// Adopts the string itself instead of a copy. It must come from the heap, because _ht_node_destroy
// frees it, and the caller must not free it after a successful put.
static HASH_NODE *_ht_new_string_ptr_node(HASH_TABLE *table, const char *key, char *string)
{
    HASH_NODE *node = _ht_new_node(table, key);
    if (!node) {
        q_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)table, key);
        return NULL;
    }
    node->type = HASH_STRING;
    node->data.string = string;
    return node;
}

// The destroy function is kept per node, so one table can hold owned and borrowed pointers side by
// side. Passing NULL for destroy leaves ownership with the caller.
static HASH_NODE *_ht_new_ptr_node(HASH_TABLE *table, const char *key, void *ptr,
                                   HT_DESTROY_FUNC destroy, HT_DUPLICATE_FUNC duplicate)
{
    HASH_NODE *node = _ht_new_node(table, key);
    if (!node) {
        q_log(LOG_ERR, "Could not get a new node in table %p with key %s", (void *)table, key);
        return NULL;
    }
    node->type = HASH_PTR;
    node->data.pointer = ptr;
    node->destroy_func = destroy;
    node->duplicate_func = duplicate;
    return node;
}

// ---- classic operations ----

static HASH_NODE *_ht_get_node(HASH_TABLE *table, const char *key)
{
    q_check(table, return NULL);
    q_check(key, return NULL);
    if (!key[0]) return NULL;
    // Different keys can share a bucket: with 8 buckets, hashes 19 and 27 both give 3, so the loop
    // compares the full key. The modulo relies on size not being 0, which new_ht ensures.
    LIST *bucket = table->hash_table[ht_key_hash(table, key) % table->size];
    list_foreach(bucket, item)
    {
        HASH_NODE *node = (HASH_NODE *)item->ptr;
        if (node->key && strcmp(node->key, key) == 0) return node;
    }
    return NULL;
}

/* Appends a node made for a new key; counts it when the bucket took it. */
static int ht_add_node(HASH_TABLE *table, HASH_NODE *node)
{
    // Accepts the NULL of a failed constructor, so the put functions can pass the new node on
    // without a check of their own.
    if (!node) return 0;
    // Nothing here looks for an equal key, so callers must have searched with _ht_get_node first,
    // or the key would be in the bucket twice. The list is given _ht_node_destroy to release its
    // nodes.
    int pushed = list_push(table->hash_table[node->hash % table->size], node, _ht_node_destroy);
    // The count follows only a push that worked. A node the bucket refused has no owner and is
    // destroyed at once.
    if (pushed == 1)
        table->key_count++;
    else
        _ht_node_destroy(node);
    return pushed;
}

// Adds a key or overwrites its value, returning 1 on success. The first put fixes the type of a
// key; to change it, remove the key first. Overwriting leaves key_count alone.
static int _ht_put_int(HASH_TABLE *table, const char *key, int64_t value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = _ht_get_node(table, key);
    if (node) {
        if (node->type != HASH_INT) {
            q_log(LOG_ERR, "Can't add key[\"%s\"] with type HASH_INT, key already exist with type %s",
                  node->key, ht_node_type(node));
            return 0;
        }
        node->data.int_value = value;
        return 1;
    }
    return ht_add_node(table, _ht_new_int_node(table, key, value));
}

// Numbers are not converted. If "a" holds the integer 2, putting 2.5 as a double returns 0 and the
// 2 stays.
static int _ht_put_double(HASH_TABLE *table, const char *key, double value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = _ht_get_node(table, key);
    if (node) {
        if (node->type != HASH_DOUBLE) {
            q_log(LOG_ERR,
                  "Can't add key[\"%s\"] with type HASH_DOUBLE, key already exist with type %s",
                  node->key, ht_node_type(node));
            return 0;
        }
        node->data.double_value = value;
        return 1;
    }
    return ht_add_node(table, _ht_new_double_node(table, key, value));
}

static int _ht_put_ptr(HASH_TABLE *table, const char *key, void *ptr, HT_DESTROY_FUNC destroy,
                       HT_DUPLICATE_FUNC duplicate)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = _ht_get_node(table, key);
    if (node) {
        if (node->type != HASH_PTR) {
            q_log(LOG_ERR, "Can't add key[\"%s\"] with type HASH_PTR , key already exist with type %s",
                  node->key, ht_node_type(node));
            return 0;
        }
        // The old value is released with the destroy function it was stored with. This must come
        // before the assignments, which replace both the pointer and that function.
        if (node->destroy_func && node->data.pointer) node->destroy_func(node->data.pointer);
        node->data.pointer = ptr;
        node->destroy_func = destroy;
        node->duplicate_func = duplicate;
        return 1;
    }
    return ht_add_node(table, _ht_new_ptr_node(table, key, ptr, destroy, duplicate));
}

static int _ht_put_string(HASH_TABLE *table, const char *key, const char *string)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node_ptr = _ht_get_node(table, key);
    if (node_ptr) {
        if (node_ptr->type != HASH_STRING) {
            q_log(LOG_ERR,
                  "Can't add key[\"%s\"] with type HASH_STRING , key already exist with type %s",
                  node_ptr->key, ht_node_type(node_ptr));
            return 0;
        }
        // The copy is made before the old string is freed. A failed copy thus keeps the old value,
        // and the pointer that ht_get_string returned for this key can itself be passed in.
        char *copy = NULL;
        if (string) {
            copy = strdup(string);
            if (!copy) {
                q_log(LOG_ERR, "could not strdup char *string at %p, didn't overwrite %s",
                      (const void *)string, key);
                return 0;
            }
        }
        Free(node_ptr->data.string);
        node_ptr->data.string = copy;
        return 1;
    }
    return ht_add_node(table, _ht_new_string_node(table, key, string));
}

// Like _ht_put_string, but the table takes over the caller's string without copying it. When the
// type does not match, 0 is returned and the string remains the caller's.
static int _ht_put_string_ptr(HASH_TABLE *table, const char *key, char *string)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node_ptr = _ht_get_node(table, key);
    if (node_ptr) {
        if (node_ptr->type != HASH_STRING) {
            q_log(LOG_ERR,
                  "Can't add key[\"%s\"] with type HASH_STRING , key already exist with type %s",
                  node_ptr->key, ht_node_type(node_ptr));
            return 0;
        }
        Free(node_ptr->data.string);
        node_ptr->data.string = string;
        return 1;
    }
    return ht_add_node(table, _ht_new_string_ptr_node(table, key, string));
}

/* The node of a key when it holds the asked type; NULL (silently for a
 * missing or empty key, logged for another type) otherwise. */
/* The node of key when it holds a value of type; the typed getters' common
 * argument checks live here. */
static HASH_NODE *ht_typed_node(HASH_TABLE *table, const char *key, int type, const char *type_name)
{
    q_check(table, return NULL);
    q_check(key, return NULL);
    HASH_NODE *node = _ht_get_node(table, key);
    if (!node) return NULL;
    // The type must match exactly, as the getters read the data field that belongs to it. A
    // missing key is no error and has already returned without a log line.
    if (node->type != type) {
        q_log(LOG_ERR, "Can't get key[\"%s\"] of type %s, key is type %s", key, type_name,
              ht_node_type(node));
        return NULL;
    }
    return node;
}

// Returns 1 when the key holds an integer. value may be NULL to ask only whether it does, and on 0
// it is not written, so a default set beforehand survives. The other typed getters work the same
// way.
static int _ht_get_int(HASH_TABLE *table, const char *key, int64_t *value)
{
    HASH_NODE *node = ht_typed_node(table, key, HASH_INT, "HASH_INT");
    if (!node) return 0;
    if (value) *value = node->data.int_value;
    return 1;
}

static int _ht_get_double(HASH_TABLE *table, const char *key, double *value)
{
    HASH_NODE *node = ht_typed_node(table, key, HASH_DOUBLE, "HASH_DOUBLE");
    if (!node) return 0;
    if (value) *value = node->data.double_value;
    return 1;
}

// Hands out the stored pointer without passing on ownership. A return of 1 only says the key
// exists with this type; the pointer itself may be NULL.
static int _ht_get_ptr(HASH_TABLE *table, const char *key, void **ptr)
{
    HASH_NODE *node = ht_typed_node(table, key, HASH_PTR, "HASH_PTR");
    if (!node) return 0;
    if (ptr) *ptr = node->data.pointer;
    return 1;
}

// Gives the table's own string, not a copy. It is valid until the key is overwritten or removed,
// or the table is emptied or destroyed, so copy it to keep it longer.
static int _ht_get_string(HASH_TABLE *table, const char *key, char **string)
{
    HASH_NODE *node = ht_typed_node(table, key, HASH_STRING, "HASH_STRING");
    if (!node) return 0;
    if (string) *string = node->data.string;
    return 1;
}

static int _ht_remove(HASH_TABLE *table, const char *key)
{
    q_check(table, return 0);
    q_check(key, return 0);
    if (!key[0]) return 0;
    LIST *bucket = table->hash_table[ht_key_hash(table, key) % table->size];
    // This looks at the key's own bucket alone; other buckets may still hold keys.
    if (!bucket->start) {
        q_log(LOG_ERR, "Can't remove key[\"%s\"], table is empty", key);
        return 0;
    }
    list_foreach(bucket, item)
    {
        HASH_NODE *node = (HASH_NODE *)item->ptr;
        if (node->key && strcmp(node->key, key) == 0) {
            // The node is unlinked before it is destroyed, so the bucket never points to freed
            // memory. The return right after matters too, since the loop must not step on from a
            // removed item.
            remove_list_node_f(bucket, item);
            _ht_node_destroy(node);
            table->key_count--;
            return 1;
        }
    }
    // Removing an unknown key is logged and returns 0, whereas a lookup of one stays silent.
    q_log(LOG_ERR, "Can't delete key[\"%s\"]: inexisting key", key);
    return 0;
}

// Collects copies of the matching keys, not nodes or values, so the result outlives changes to the
// table. The caller owns the list. No match gives NULL instead of an empty list, so test for that
// before walking it.
static LIST *_ht_search(HASH_TABLE *table, HT_MATCHER matcher)
{
    q_check(table, return NULL);
    LIST *results = new_generic_list(0);
    q_check(results, return NULL);
    if (table->mode != HASH_CLASSIC) {
        q_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "node", "table",
              table->mode);
    } else {
        for (uint64_t i = 0; i < table->size; i++) {
            list_foreach(table->hash_table[i], item)
            {
                HASH_NODE *node = (HASH_NODE *)item->ptr;
                // Only a return of exactly 1 counts as a match; any other nonzero value is passed
                // over.
                if (matcher(node) != 1) continue;
                char *copy = strdup(node->key ? node->key : "");
                // The list frees the copies it took; one it refused is freed here. A key whose
                // copy failed is left out of the result.
                if (copy && !list_push(results, copy, free)) free(copy);
            }
        }
    }
    if (results->item_count == 0) {
        list_destroy(&results);
        return NULL;
    }
    return results;
}

// Destroys every node but keeps the bucket lists, the size and the seed, so the table can be
// filled again at once.
static int _empty_ht(HASH_TABLE *table)
{
    q_check(table, return 0);
    for (uint64_t i = 0; i < table->size; i++) {
        LIST *bucket = table->hash_table[i];
        // Takes the first item until none is left, which avoids stepping on from an item just
        // removed. remove_list_node_f hands back the node, and it still has to be destroyed.
        while (bucket->start) {
            HASH_NODE *node = (HASH_NODE *)remove_list_node_f(bucket, bucket->start);
            _ht_node_destroy(node);
        }
    }
    table->key_count = 0;
    return 1;
}

static int _destroy_ht(HASH_TABLE **table)
{
    q_check(table && (*table), q_log(LOG_ERR, "Can't destroy table: already NULL"); return 0);
    // The nodes go with their bucket lists, through the destroy function ht_add_node gave them.
    // The lists must go before the array, and the array before the table that points to it.
    for (uint64_t i = 0; i < (*table)->size; i++) list_destroy(&(*table)->hash_table[i]);
    Free((*table)->hash_table);
    Free((*table));
    return 1;
}

// Writes to standard output in bucket order. Two tables with the same keys can print them in
// different orders, because their seeds differ.
static void _ht_print(HASH_TABLE *table)
{
    q_check(table, return);
    q_check(table->hash_table, return);
    if (table->mode != HASH_CLASSIC) {
        q_log(LOG_ERR, "Error in ht_foreach( %s , %s ) unsupportted mode %d", "node", "table",
              table->mode);
        return;
    }
    for (uint64_t i = 0; i < table->size; i++) {
        list_foreach(table->hash_table[i], item)
        {
            HASH_NODE *node = (HASH_NODE *)item->ptr;
            const char *key = node->key ? node->key : "";
            printf("key:%s node:%s\n", key, key);
        }
    }
}

// ---- creating ----

HASH_TABLE *new_ht(uint64_t size)
{
    // A size of 0 is refused because finding a bucket takes the hash modulo the size.
    if (size == 0) {
        q_log(LOG_ERR, "Invalid size %zu for new_ht()", (size_t)size);
        return NULL;
    }
    HASH_TABLE *table = NULL;
    q_calloc(table, HASH_TABLE, 1);
    q_check(table, q_log(LOG_ERR, "Error allocating HASH_TABLE *table"); return NULL);
    table->size = size;
    // The seed must be set before the first put and stay fixed. With another seed, lookups would
    // search the wrong buckets for keys already stored.
    table->seed = ht_draw_seed();
    table->key_count = 0;
    q_calloc(table->hash_table, LIST*, size);
    q_check(table->hash_table,
            q_log(LOG_ERR, "Can't allocate table -> hash_table with size %zu !", (size_t)size);
            free(table); return NULL);
    // Every bucket gets its list now, even if it stays empty, so the operations above use
    // table->hash_table[i] without a NULL test.
    for (uint64_t i = 0; i < size; i++) {
        table->hash_table[i] = new_generic_list(0);
        if (!table->hash_table[i]) {
            q_log(LOG_ERR, "Can't allocate table -> hash_table[ %zu ] !", (size_t)i);
            // Undoes only what was built: a failure at i = 3 destroys lists 0, 1 and 2, then the
            // array and the table.
            for (uint64_t j = 0; j < i; j++) list_destroy(&table->hash_table[j]);
            free(table->hash_table);
            free(table);
            return NULL;
        }
    }
    // The mode and the function pointers belong together. The public functions below call through
    // these pointers without testing them, so a new operation must be assigned here as well.
    table->mode = HASH_CLASSIC;
    table->ht_get_node = _ht_get_node;
    table->ht_put_int = _ht_put_int;
    table->ht_put_double = _ht_put_double;
    table->ht_put_ptr = _ht_put_ptr;
    table->ht_put_string = _ht_put_string;
    table->ht_put_string_ptr = _ht_put_string_ptr;
    table->ht_get_int = _ht_get_int;
    table->ht_get_double = _ht_get_double;
    table->ht_get_ptr = _ht_get_ptr;
    table->ht_get_string = _ht_get_string;
    table->ht_remove = _ht_remove;
    table->ht_search = _ht_search;
    table->empty_ht = _empty_ht;
    table->destroy_ht = _destroy_ht;
    table->ht_print = _ht_print;
    return table;
}

// ---- public entry points ----

int destroy_ht(HASH_TABLE **table)
{
    // Both the address and the table behind it are checked, since the call goes through the
    // table's own function pointer.
    q_check(table, return 0);
    q_check((*table), return 0);
    return (*table)->destroy_ht(table);
}

int empty_ht(HASH_TABLE *table)
{
    q_check(table, return 0);
    return table->empty_ht(table);
}

// The node still belongs to the table. Do not free it, and do not keep it past a removal of its
// key.
HASH_NODE *ht_get_node(HASH_TABLE *table, const char *key)
{
    q_check(table, return NULL);
    q_check(key, return NULL);
    return table->ht_get_node(table, key);
}

int ht_get_int(HASH_TABLE *table, const char *key, int64_t *value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_get_int(table, key, value);
}

int ht_get_double(HASH_TABLE *table, const char *key, double *value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_get_double(table, key, value);
}

// Returns 0 for an unknown key, a value of another type or a NULL argument. In those cases *ptr is
// not written, so set it beforehand, as q_gui_get_widget does.
int ht_get_ptr(HASH_TABLE *table, const char *key, void **ptr)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_get_ptr(table, key, ptr);
}

int ht_get_string(HASH_TABLE *table, const char *key, char **string)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_get_string(table, key, string);
}

int ht_put_int(HASH_TABLE *table, const char *key, int64_t value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_put_int(table, key, value);
}

int ht_put_double(HASH_TABLE *table, const char *key, double value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_put_double(table, key, value);
}

// If the key already holds a pointer, that one is released through its own destroy function, and
// the new pointer and both functions take its place.
int ht_put_ptr(HASH_TABLE *table, const char *key, void *ptr, HT_DESTROY_FUNC destroy,
               HT_DUPLICATE_FUNC duplicate)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_put_ptr(table, key, ptr, destroy, duplicate);
}

// The table stores a copy, so the caller keeps its string. Use ht_put_string_ptr to hand over a
// heap string instead.
int ht_put_string(HASH_TABLE *table, const char *key, const char *string)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_put_string(table, key, string);
}

int ht_put_string_ptr(HASH_TABLE *table, const char *key, char *string)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_put_string_ptr(table, key, string);
}

// Removing a key also releases its value: strings are freed, and pointers go through their destroy
// function if they have one.
int ht_remove(HASH_TABLE *table, const char *key)
{
    q_check(table, return 0);
    q_check(key, return 0);
    return table->ht_remove(table, key);
}

LIST *ht_search(HASH_TABLE *table, HT_MATCHER matcher)
{
    q_check(table, return NULL);
    // The matcher is checked here because _ht_search calls it for each node without testing it.
    q_check(matcher, return NULL);
    return table->ht_search(table, matcher);
}

void ht_print(HASH_TABLE *table)
{
    q_check(table, return);
    table->ht_print(table);
}
