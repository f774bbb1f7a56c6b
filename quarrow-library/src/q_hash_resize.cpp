/* q_hash_resize: classic-table operations beyond put, get and remove:
 * bucket crowding, prime bucket counts, resizing, copying, and nodes
 * addressed by a caller's 64-bit number.
 *
 * Resizing moves the existing list nodes between buckets by their stored
 * hash; it allocates only new buckets and never hashes a key again, so the
 * table's seed stays valid. One thread at a time per table, as for every
 * table. */
#include <cstring>

#include "q_common.h"
#include "q_hash.h"

// ---- crowding and sizes ----

static int ht_classic_or_refuse(const HASH_TABLE *table)
{
    // A trie table has size 0 and a NULL hash_table, so the callers must stop here before they
    // index buckets or divide by size.
    if (table->mode == HASH_CLASSIC) return 1;
    q_log(LOG_ERR, "unsupported table->mode (%d instead or %d)", table->mode, HASH_CLASSIC);
    return 0;
}

// Counts crowded buckets, not surplus nodes: a bucket of two and a bucket of nine weigh the same.
// The division rounds down, so 3 crowded buckets out of 400 give 300 / 400 = 0, which ht_optimize
// takes as no crowding.
int ht_get_table_collision_percentage(HASH_TABLE *table)
{
    q_check(table, return 0);
    if (!ht_classic_or_refuse(table)) return 0;
    if (table->size == 0) return 0;
    uint64_t crowded = 0;
    for (uint64_t i = 0; i < table->size; i++)
        if (table->hash_table[i]->item_count >= 2) crowded++;
    return (int)(crowded * 100 / table->size);
}

// Trial division by numbers of the form 6k - 1 and 6k + 1, since multiples of 2 and 3 are ruled
// out first. For 49 the loop starts at i = 5: 49 % 5 is 4, but 49 % 7 is 0, so the answer is 0.
int is_prime(uint64_t number)
{
    if (number < 2) return 0;
    if (number < 4) return 1;
    if (number % 2 == 0 || number % 3 == 0) return 0;
    // With multiples of 2 and 3 gone, the smallest composite left is 25, so whatever remains up to
    // 24 is prime.
    if (number <= 24) return 1;
    for (uint64_t i = 5; i * i <= number; i += 6)
        if (number % i == 0 || number % (i + 2) == 0) return 0;
    return 1;
}

// The result is strictly greater than number even when number is itself prime: 13 gives 17.
// Callers that would accept number itself must test it with is_prime first.
uint64_t next_prime(uint64_t number)
{
    if (number < 2) return 2;
    uint64_t candidate = number + 1;
    while (!is_prime(candidate)) candidate++;
    return candidate;
}

uint64_t ht_get_optimal_size(HASH_TABLE *table)
{
    q_check(table, return 0);
    if (!ht_classic_or_refuse(table)) return 0;
    // The fraction is cut off: 10 keys give 13, already prime and returned as is; 20 keys give 26,
    // which next_prime raises to 29.
    uint64_t x = (uint64_t)((double)table->key_count * 1.3);
    if (x < 2) return 2;
    // Only 2 and 3 get here and both are prime.
    if (x < 4) return x;
    return is_prime(x) ? x : next_prime(x);
}

// ---- resizing ----

/* Moves every pending node of bucket index to bucket hash % size. Moved
 * nodes go behind the pending ones, so the walk stops at the first moved
 * node and every node moves exactly once. */
static void ht_move_pending(HASH_TABLE *table, uint64_t index, uint64_t size)
{
    LIST *bucket = table->hash_table[index];
    while (bucket->start && ((HASH_NODE *)bucket->start->ptr)->rehash_pending) {
        HASH_NODE *node = (HASH_NODE *)bucket->start->ptr;
        // Cleared before the push because the target may be this same bucket; a node still flagged
        // there would come round to the front again and the loop would not end.
        node->rehash_pending = 0;
        LIST_NODE *moving = list_node_shift(bucket);
        // Drops the links into the old bucket before the node joins another list.
        moving->next = moving->prev = NULL;
        // Takes the new size as a parameter because table->size still holds the old one during the
        // move. A node with hash 17 goes from bucket 2 of 5 to bucket 3 of 7.
        list_node_push(table->hash_table[node->hash % size], moving);
    }
}

// The table struct stays in place, so *table keeps its value; only the bucket array and size
// change. On a 0 return the nodes are still in their old buckets and the old size still holds.
int ht_resize(HASH_TABLE **table, uint64_t size)
{
    q_check(table, return 0);
    q_check((*table), return 0);
    HASH_TABLE *t = *table;
    if (!ht_classic_or_refuse(t)) return 0;
    if (size == 0) {
        q_log(LOG_ERR, "invalid size %zu for hash table %p", (size_t)0, (void *)t);
        return 0;
    }
    uint64_t old_size = t->size;
    if (size <= old_size) {
        // All nodes are flagged before any moves, so a node arriving in a bucket not yet visited
        // can be told from those still waiting there.
        for (uint64_t i = 0; i < old_size; i++)
            list_foreach(t->hash_table[i], item)((HASH_NODE *)item->ptr)->rehash_pending = 1;
        for (uint64_t i = 0; i < old_size; i++) ht_move_pending(t, i, size);
        // Every target index is below size, so these buckets are empty by now. Destroying them
        // before the move would release their nodes too.
        for (uint64_t i = size; i < old_size; i++) list_destroy(&t->hash_table[i]);
        /* A failed shrink keeps the larger array, which still works. */
        q_realloc((*table)->hash_table, LIST*, size);
        t->size = size;
        return 1;
    }
    /* Grown by hand: a failure must be told apart from a block that grew
     * in place, and q_realloc hides which one happened. */
    void *grown = size <= SIZE_MAX / sizeof(LIST *)
                      ? realloc(t->hash_table, (size_t)size * sizeof(LIST *))
                      : NULL;
    // Also reached when the byte count would overflow size_t. A failed realloc leaves the old
    // array valid, so nothing needs undoing.
    if (!grown) {
        q_log(LOG_ERR, "( %s *)realloc( %s * sizeof( %zu ) ) %s at line %d of %s",
              "(*table)->hash_table", "LIST*", (size_t)size, "realloc error", __LINE__, __FILE__);
        return 0;
    }
    // Stored at once because realloc may have moved the block and freed the old one.
    t->hash_table = (LIST **)grown;
    for (uint64_t i = old_size; i < size; i++) t->hash_table[i] = NULL;
    for (uint64_t i = old_size; i < size; i++) {
        t->hash_table[i] = new_generic_list(0);
        // All new buckets are made before the first node moves, so undoing a failure means only
        // destroying the new lists made so far.
        if (!t->hash_table[i]) {
            q_log(LOG_ERR, "Can't allocate table -> hash_table[ %zu ] !", (size_t)i);
            for (uint64_t j = old_size; j < i; j++) list_destroy(&t->hash_table[j]);
            q_realloc((*table)->hash_table, LIST*, old_size);
            return 0;
        }
    }
    for (uint64_t i = 0; i < old_size; i++)
        list_foreach(t->hash_table[i], item)((HASH_NODE *)item->ptr)->rehash_pending = 1;
    // The new buckets are visited too, but hold only moved nodes, so their walk stops at once.
    for (uint64_t i = 0; i < size; i++) ht_move_pending(t, i, size);
    t->size = size;
    return 1;
}

// A 0 return covers refusal, no crowding, a failed resize and a resize that cleared the crowding.
// The table can also shrink: 10 keys in 100 buckets with one bucket shared are moved into 13.
int ht_optimize(HASH_TABLE **table)
{
    q_check(table, return 0);
    q_check((*table), return 0);
    if (!ht_classic_or_refuse(*table)) return 0;
    uint64_t optimal = ht_get_optimal_size(*table);
    if (optimal == 0) return 0;
    if (ht_get_table_collision_percentage(*table) == 0) return 0;
    if (!ht_resize(table, optimal)) return 0;
    return ht_get_table_collision_percentage(*table) != 0 ? 1 : 0;
}

// ---- copying ----

HASH_TABLE *ht_duplicate(HASH_TABLE *table)
{
    q_check(table, return NULL);
    if (table->mode != HASH_CLASSIC) {
        q_log(LOG_ERR, "unsupported mode %d for table %p", table->mode, (void *)table);
        return NULL;
    }
    HASH_TABLE *copy = new_ht(table->size);
    if (!copy) {
        q_log(LOG_ERR, "couldn't allocate duplicated table of %zu elements", (size_t)table->size);
        return NULL;
    }
    // Entries go in through the public puts, so text keys are hashed afresh with the copy's own
    // seed and may land in other buckets than here.
    for (uint64_t i = 0; i < table->size; i++) {
        list_foreach(table->hash_table[i], item)
        {
            HASH_NODE *node = (HASH_NODE *)item->ptr;
            int put = 0;
            switch (node->type) {
            case HASH_INT: put = ht_put_int(copy, node->key, node->data.int_value); break;
            case HASH_DOUBLE: put = ht_put_double(copy, node->key, node->data.double_value); break;
            case HASH_STRING: put = ht_put_string(copy, node->key, node->data.string); break;
            case HASH_PTR:
                if (node->duplicate_func && node->data.pointer) {
                    void *dup = node->duplicate_func(node->data.pointer);
                    if (!dup) {
                        q_log(LOG_ERR, "duplicate_func returned NULL for key [%s]",
                              node->key ? node->key : "(null)");
                        put = 0;
                        // Leaves only the switch; put is still 0, so the whole duplication is
                        // cancelled below.
                        break;
                    }
                    put = ht_put_ptr(copy, node->key, dup, node->destroy_func, node->duplicate_func);
                    /* A refused put leaves the fresh copy with nobody to free it. */
                    if (!put && node->destroy_func) node->destroy_func(dup);
                } else {
                    // The pointer is shared, so the copy gets no destroy function and cannot
                    // release what the original holds. It stays usable in the copy only as long as
                    // the original's value lives.
                    put = ht_put_ptr(copy, node->key, node->data.pointer, NULL, NULL);
                }
                break;
            default:
                q_log(LOG_ERR, "unknown node type %d for key [%s], skipping", node->type,
                      node->key ? node->key : "(null)");
                // Goes on to the next entry, so an unknown type is left out of the copy without
                // cancelling it.
                continue;
            }
            if (!put) {
                q_log(LOG_ERR, "problem when trying to duplicate value in %p, duplication cancelled",
                      (void *)table);
                // Releases the entries copied so far, including duplicated pointers that came with
                // a destroy function; shared ones are left alone.
                copy->destroy_ht(&copy);
                return NULL;
            }
        }
    }
    return copy;
}

// ---- access by number ----

HASH_NODE *ht_get_node_ex(HASH_TABLE *table, uint64_t number)
{
    q_check(table, return NULL);
    q_check(table->mode == HASH_CLASSIC, return NULL);
    // The number serves directly as the hash, without the seed. The full value must still be
    // compared, since with 10 buckets 3 and 13 share bucket 3.
    list_foreach(table->hash_table[number % table->size], item)
    {
        HASH_NODE *node = (HASH_NODE *)item->ptr;
        if (node->hash == number) return node;
    }
    return NULL;
}

int ht_get_ptr_ex(HASH_TABLE *table, uint64_t number, void **ptr)
{
    q_check(table, return 0);
    q_check(table->mode == HASH_CLASSIC, return 0);
    HASH_NODE *node = ht_get_node_ex(table, number);
    if (!node) return 0;
    if (node->type != HASH_PTR) {
        q_log(LOG_ERR, "Can't get key[\"%zu\"] of type HASH_PTR, key is type %s", (size_t)number,
              ht_node_type(node));
        return 0;
    }
    // A NULL ptr turns the call into a test that the number exists with type HASH_PTR. The pointer
    // handed out still belongs to the table.
    if (ptr) *ptr = node->data.pointer;
    return 1;
}

// Replaces the pointer when the number is present, otherwise adds a node without a key. Only an
// added node raises key_count.
int ht_put_ptr_ex(HASH_TABLE *table, uint64_t number, void *ptr, HT_DESTROY_FUNC destroy,
                  HT_DUPLICATE_FUNC duplicate)
{
    q_check(table, return 0);
    q_check(table->mode == HASH_CLASSIC, return 0);
    HASH_NODE *node = ht_get_node_ex(table, number);
    if (node) {
        const char *key = node->key ? node->key : "(null)";
        if (node->type != HASH_PTR) {
            q_log(LOG_ERR, "Can't add key[\"%s\"] with type HASH_PTR , key already exist with type %s",
                  key, ht_node_type(node));
            return 0;
        }
        if (node->destroy_func) {
            // The old value is released before the new one is stored, so ptr must not be the
            // pointer already held here when a destroy function is set.
            if (node->data.pointer) node->destroy_func(node->data.pointer);
        } else if (node->data.pointer) {
            // Logged only: the old pointer is dropped unreleased and the replacement still
            // succeeds.
            q_log(LOG_ERR,
                  "Can't free previous key[\"%s\"] with type HASH_PTR , no hash node destroy func",
                  key);
        }
        node->data.pointer = ptr;
        node->destroy_func = destroy;
        node->duplicate_func = duplicate;
        return 1;
    }
    HASH_NODE *new_hash_node = NULL;
    q_calloc(new_hash_node, HASH_NODE, 1);
    q_check(new_hash_node, q_log(LOG_ERR, "Could not allocate new_hash_node"); return 0);
    new_hash_node->hash = number;
    new_hash_node->type = HASH_PTR;
    new_hash_node->data.pointer = ptr;
    new_hash_node->destroy_func = destroy;
    new_hash_node->duplicate_func = duplicate;
    // If the push fails, only the bare node is freed; _ht_node_destroy would also run destroy on
    // the pointer.
    int pushed = list_push(table->hash_table[number % table->size], new_hash_node, _ht_node_destroy);
    if (pushed == 1)
        table->key_count++;
    else
        free(new_hash_node); /* the caller keeps its pointer */
    return pushed;
}

// Releases the node and its value, the latter through its destroy function if it has one. Returns
// 0 when the number is not held.
int ht_remove_ex(HASH_TABLE *table, uint64_t number)
{
    q_check(table, return 0);
    q_check(table->mode == HASH_CLASSIC, return 0);
    LIST *bucket = table->hash_table[number % table->size];
    if (!bucket->start) {
        q_log(LOG_ERR, "Can't remove key[\"%zu\"], table is empty", (size_t)number);
        return 0;
    }
    list_foreach(bucket, item)
    {
        HASH_NODE *node = (HASH_NODE *)item->ptr;
        if (node->hash == number) {
            // The node is taken out of the bucket before it is released, and the function returns
            // at once because the walk cannot continue from a removed item.
            remove_list_node_f(bucket, item);
            _ht_node_destroy(node);
            table->key_count--;
            return 1;
        }
    }
    q_log(LOG_ERR, "Can't delete key[\"%zu\"]: inexisting key", (size_t)number);
    return 0;
}
