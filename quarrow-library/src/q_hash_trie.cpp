/* q_hash_trie: the trie mode of HASH_TABLE and completion lists.
 *
 * Every node holds alphabet_length child pointers; a key is the path of its
 * characters from the root, child c - alphabet_offset for a character c taken
 * as a signed byte. Puts and removal refuse a key holding a character
 * outside the alphabet (storing it under another character would make two
 * keys share one node); gets and completion treat such a key as missing.
 * Trie puts make no type check: a put replaces whatever the key held,
 * releasing the old value by the means of its own type. No locks; one
 * thread at a time per table. */
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "q_common.h"
#include "q_hash.h"

// ---- nodes and characters ----

static HASH_NODE *_ht_new_node_trie(HASH_TABLE *table, char character)
{
    HASH_NODE *new_hash_node = NULL;
    q_calloc(new_hash_node, HASH_NODE, 1);
    q_check(new_hash_node, q_log(LOG_ERR, "Could not allocate new_hash_node"); return NULL);
    new_hash_node->alphabet_length = table->alphabet_length;
    q_calloc(new_hash_node->children, HASH_NODE*, table->alphabet_length);
    q_check(new_hash_node->children, q_log(LOG_ERR, "Could not allocate new_hash_node->children");
            free(new_hash_node); return NULL);
    new_hash_node->trie_char = character;
    return new_hash_node;
}

/* The child slot of a key character, read unsigned; valid when below
 * alphabet_length. */
static uint64_t trie_index(const HASH_TABLE *table, char c)
{
    return (uint64_t)((int64_t)(signed char)c - (int64_t)table->alphabet_offset);
}

/* 1 when every character of key has a child slot; otherwise logs the first
 * one that has none and gives 0. */
static int trie_key_fits(const HASH_TABLE *table, const char *key)
{
    for (size_t p = 0; key[p]; p++) {
        uint64_t index = trie_index(table, key[p]);
        if (index >= table->alphabet_length) {
            q_log(LOG_ERR, "Invalid value %zu for character at position %zu of %s, key refused",
                  (size_t)index, p, key);
            return 0;
        }
    }
    return 1;
}

/* The node at the end of key's path, or NULL when the path breaks or a
 * character is outside the alphabet (logged at level 7). */
static HASH_NODE *trie_walk(HASH_TABLE *table, const char *key)
{
    HASH_NODE *node = table->root;
    for (size_t p = 0; key[p] && node; p++) {
        uint64_t index = trie_index(table, key[p]);
        if (index >= table->alphabet_length) {
            q_log(LOG_DEBUG, "Invalid value %zu for charater at index %zu of %s, set to 0",
                  (size_t)index, p, key);
            return NULL;
        }
        node = node->children[index];
    }
    return node;
}

/* Releases a node's value by the means of its own type. */
static void trie_release_value(HASH_NODE *node)
{
    if (node->type == HASH_STRING && node->data.string) free(node->data.string);
    if (node->type == HASH_PTR && node->destroy_func && node->data.pointer)
        node->destroy_func(node->data.pointer);
    node->data.pointer = NULL;
    node->destroy_func = NULL;
    node->duplicate_func = NULL;
}

// ---- putting ----

static int _ht_remove_trie(HASH_TABLE *table, const char *key);

/* The node a put writes into: the end of key's path, made as needed. */
static HASH_NODE *trie_make_path(HASH_TABLE *table, const char *key)
{
    HASH_NODE *node = table->root;
    for (size_t p = 0; key[p]; p++) {
        uint64_t index = trie_index(table, key[p]);
        if (!node->children[index]) {
            node->children[index] = _ht_new_node_trie(table, key[p]);
            q_check(node->children[index], return NULL);
        }
        node = node->children[index];
    }
    return node;
}

/* The steps every trie put shares: find or make the key's node, release the
 * old value, copy the key. The caller then sets type and value. */
static HASH_NODE *trie_put_node(HASH_TABLE *table, const char *key)
{
    if (!trie_key_fits(table, key)) return NULL;
    HASH_NODE *node = trie_make_path(table, key);
    if (!node) return NULL;
    if (node->leaf) {
        if (node->key) {
            free(node->key);
            node->key = NULL;
        }
        trie_release_value(node);
    } else {
        table->key_count++;
    }
    node->leaf = 1;
    node->type = 0;
    node->key = strdup(key);
    if (!node->key) {
        q_log(LOG_ERR, "strdup failure for key [%s]", key);
        _ht_remove_trie(table, key);
        return NULL;
    }
    return node;
}

static int _ht_put_int_trie(HASH_TABLE *table, const char *key, int64_t value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = trie_put_node(table, key);
    if (!node) return 0;
    node->type = HASH_INT;
    node->data.int_value = value;
    return 1;
}

static int _ht_put_double_trie(HASH_TABLE *table, const char *key, double value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = trie_put_node(table, key);
    if (!node) return 0;
    node->type = HASH_DOUBLE;
    node->data.double_value = value;
    return 1;
}

static int _ht_put_string_trie(HASH_TABLE *table, const char *key, const char *string)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = trie_put_node(table, key);
    if (!node) return 0;
    node->type = HASH_STRING;
    node->data.string = NULL;
    if (string) {
        node->data.string = strdup(string);
        if (!node->data.string) {
            q_log(LOG_ERR, "strdup failure for value at key [%s]", key);
            Free(node->key);
            _ht_remove_trie(table, key);
            return 0;
        }
    }
    return 1;
}

static int _ht_put_string_ptr_trie(HASH_TABLE *table, const char *key, char *string)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = trie_put_node(table, key);
    if (!node) return 0;
    node->type = HASH_STRING;
    node->data.string = string;
    return 1;
}

static int _ht_put_ptr_trie(HASH_TABLE *table, const char *key, void *ptr, HT_DESTROY_FUNC destroy,
                            HT_DUPLICATE_FUNC duplicate)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = trie_put_node(table, key);
    if (!node) return 0;
    node->type = HASH_PTR;
    node->data.pointer = ptr;
    node->destroy_func = destroy;
    node->duplicate_func = duplicate;
    return 1;
}

// ---- getting ----

static HASH_NODE *_ht_get_node_trie(HASH_TABLE *table, const char *key)
{
    q_check(table, return NULL);
    q_check(key, return NULL);
    if (!key[0]) return NULL;
    return trie_walk(table, key);
}

static HASH_NODE *trie_typed_node(HASH_TABLE *table, const char *key, int type)
{
    HASH_NODE *node = _ht_get_node_trie(table, key);
    if (!node || !node->leaf) return NULL;
    if (node->type == type) return node;
    switch (type) {
    case HASH_INT:
        q_log(LOG_ERR, "Can't get key[\"%s\"] of type HASH_INT, key is type %s", key,
              ht_node_type(node));
        break;
    case HASH_DOUBLE:
        q_log(LOG_ERR, "Can't get key[\"%s\"] of type HASH_DOUBLE, key is type %s", key,
              ht_node_type(node));
        break;
    case HASH_STRING:
        q_log(LOG_ERR, "Can't get key[\"%s\"] of type HASH_STRING, key is type %s", key,
              ht_node_type(node));
        break;
    default:
        q_log(LOG_ERR, "Can't get key[\"%s\"] of type HASH_PTR , key is type %s", key,
              ht_node_type(node));
        break;
    }
    return NULL;
}

static int _ht_get_int_trie(HASH_TABLE *table, const char *key, int64_t *value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = trie_typed_node(table, key, HASH_INT);
    if (!node) return 0;
    if (value) *value = node->data.int_value;
    return 1;
}

static int _ht_get_double_trie(HASH_TABLE *table, const char *key, double *value)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = trie_typed_node(table, key, HASH_DOUBLE);
    if (!node) return 0;
    if (value) *value = node->data.double_value;
    return 1;
}

static int _ht_get_ptr_trie(HASH_TABLE *table, const char *key, void **ptr)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = trie_typed_node(table, key, HASH_PTR);
    if (!node) return 0;
    if (ptr) *ptr = node->data.pointer;
    return 1;
}

static int _ht_get_string_trie(HASH_TABLE *table, const char *key, char **string)
{
    q_check(table, return 0);
    q_check(key, return 0);
    HASH_NODE *node = trie_typed_node(table, key, HASH_STRING);
    if (!node) return 0;
    if (string) *string = node->data.string;
    return 1;
}

/* The leaf flag of the node that ends key's path; 0 when the path breaks,
 * -1 for a NULL table. */
int _ht_is_leaf_node_trie(HASH_TABLE *table, const char *key)
{
    if (!table) return -1;
    q_check(key, return 0);
    HASH_NODE *node = trie_walk(table, key);
    return node ? node->leaf : 0;
}

// ---- removing ----

static int trie_has_children(const HASH_NODE *node)
{
    for (uint64_t i = 0; i < node->alphabet_length; i++)
        if (node->children[i]) return 1;
    return 0;
}

/* The length of key up to and including the character after which its path
 * last shares a node with another branch; 0 when it never branches, all
 * ones for a NULL argument. */
uint64_t _ht_check_trie_divergence(HASH_TABLE *table, const char *key)
{
    q_check(table, return UINT64_MAX);
    q_check(key, return UINT64_MAX);
    q_check(table->root, return UINT64_MAX);
    HASH_NODE *node = table->root;
    uint64_t divergence = 0;
    for (size_t p = 0; key[p]; p++) {
        uint64_t index = trie_index(table, key[p]);
        if (index >= table->alphabet_length) {
            q_log(LOG_ERR, "Invalid value %zu for charater at position %zu of %s, set to 0",
                  (size_t)index, p, key);
            index = 0;
        }
        HASH_NODE *child = node->children[index];
        if (!child) continue;
        for (uint64_t i = 0; i < node->alphabet_length; i++) {
            if (i != index && node->children[i]) {
                divergence = p + 1;
                break;
            }
        }
        node = child;
    }
    return divergence;
}

/* key cut before the character after which its path last branches (the
 * whole key when it never branches); the caller frees it. */
char *_ht_find_longest_prefix_trie(HASH_TABLE *table, const char *key)
{
    q_check(table, return NULL);
    q_check(key, return NULL);
    size_t length = strlen(key);
    char *longest_prefix = NULL;
    q_calloc(longest_prefix, char, length + 1);
    q_check(longest_prefix, return NULL);
    memcpy(longest_prefix, key, length);
    uint64_t d = _ht_check_trie_divergence(table, longest_prefix);
    if (d == 0 || d == UINT64_MAX) return longest_prefix;
    longest_prefix[d - 1] = '\0';
    q_realloc(longest_prefix, char, d + 1);
    return longest_prefix;
}

static int _ht_remove_trie(HASH_TABLE *table, const char *key)
{
    q_check(table, return 0);
    q_check(table->root, return 0);
    q_check(key, return 0);
    if (!trie_key_fits(table, key)) return 0;
    size_t length = strlen(key);
    HASH_NODE *end = trie_walk(table, key);
    if (!end || !end->leaf) return 0;
    char *prefix = _ht_find_longest_prefix_trie(table, key);
    if (!prefix) {
        q_log(LOG_ERR, "couldn't find longest prefix for key %s", key);
        return 0;
    }
    /* The prefix is the whole key when the path never branches: then no
     * node of it is shared with another branch. */
    size_t keep = strlen(prefix);
    if (keep == length) keep = 0;
    free(prefix);

    /* Nodes deeper than the prefix lie on no other branch; of those, a node
     * that ends no key and leads nowhere else is freed, from the end up. */
    HASH_NODE **path = NULL;
    q_calloc(path, HASH_NODE *, length + 1);
    q_check(path, return 0);
    path[0] = table->root;
    for (size_t p = 0; p < length; p++) path[p + 1] = path[p]->children[trie_index(table, key[p])];

    trie_release_value(end);
    if (end->key) {
        free(end->key);
        end->key = NULL;
    }
    end->leaf = 0;
    end->type = 0;
    for (size_t depth = length; depth > keep && depth > 0; depth--) {
        HASH_NODE *node = path[depth];
        if (node->leaf || trie_has_children(node)) break;
        path[depth - 1]->children[trie_index(table, key[depth - 1])] = NULL;
        _ht_node_destroy(node);
    }
    free(path);
    table->key_count--;
    return 1;
}

// ---- walking, printing, emptying ----

/* Pre-order: a node before its children, children in index order. */
static void trie_preorder(HASH_NODE *node, void (*visit)(HASH_NODE *, void *), void *context)
{
    if (!node) return;
    visit(node, context);
    for (uint64_t i = 0; i < node->alphabet_length; i++)
        trie_preorder(node->children[i], visit, context);
}

struct TRIE_SEARCH {
    HT_MATCHER matcher;
    LIST *results;
};

static void trie_search_visit(HASH_NODE *node, void *context)
{
    TRIE_SEARCH *search = (TRIE_SEARCH *)context;
    if (!node->leaf || search->matcher(node) != 1) return;
    char *copy = strdup(node->key ? node->key : "");
    if (copy && !list_push(search->results, copy, free)) free(copy);
}

static LIST *_ht_search_trie(HASH_TABLE *table, HT_MATCHER matcher)
{
    q_check(table, return NULL);
    LIST *results = new_generic_list(0);
    q_check(results, return NULL);
    TRIE_SEARCH search = {matcher, results};
    trie_preorder(table->root, trie_search_visit, &search);
    if (results->item_count == 0) {
        list_destroy(&results);
        return NULL;
    }
    return results;
}

static void trie_print_visit(HASH_NODE *node, void *)
{
    if (!node->leaf) return;
    printf("key: %s, val: ", node->key ? node->key : "");
    switch (node->type) {
    case HASH_INT: printf("int: %ld", (long)node->data.int_value); break;
    case HASH_DOUBLE: printf("double: %f", node->data.double_value); break;
    case HASH_STRING: printf("%s", node->data.string ? node->data.string : "(null)"); break;
    case HASH_PTR: printf("ptr: %p", node->data.pointer); break;
    default: printf("unknwow type %d", node->type); break;
    }
    printf("\n");
}

static void _ht_print_trie(HASH_TABLE *table)
{
    q_check(table, return);
    q_check(table->root, return);
    trie_preorder(table->root, trie_print_visit, NULL);
}

static int _empty_ht_trie(HASH_TABLE *table)
{
    q_check(table, return 0);
    if (table->root) _ht_node_destroy(table->root);
    table->root = _ht_new_node_trie(table, 0);
    table->key_count = 0;
    return 1;
}

static int _destroy_ht_trie(HASH_TABLE **table)
{
    q_check(table && (*table), q_log(LOG_ERR, "Can't destroy table: already NULL"); return 0);
    if ((*table)->root) _ht_node_destroy((*table)->root);
    Free((*table));
    return 1;
}

// ---- creating ----

HASH_TABLE *new_ht_trie(uint64_t alphabet_length, uint64_t alphabet_offset)
{
    HASH_TABLE *table = NULL;
    q_calloc(table, HASH_TABLE, 1);
    q_check(table, q_log(LOG_ERR, "Error allocating HASH_TABLE *table"); return NULL);
    table->alphabet_length = alphabet_length;
    table->alphabet_offset = alphabet_offset;
    table->ht_get_node = _ht_get_node_trie;
    table->ht_put_int = _ht_put_int_trie;
    table->ht_put_double = _ht_put_double_trie;
    table->ht_put_ptr = _ht_put_ptr_trie;
    table->ht_put_string = _ht_put_string_trie;
    table->ht_put_string_ptr = _ht_put_string_ptr_trie;
    table->ht_get_int = _ht_get_int_trie;
    table->ht_get_double = _ht_get_double_trie;
    table->ht_get_ptr = _ht_get_ptr_trie;
    table->ht_get_string = _ht_get_string_trie;
    table->ht_remove = _ht_remove_trie;
    table->ht_search = _ht_search_trie;
    table->empty_ht = _empty_ht_trie;
    table->destroy_ht = _destroy_ht_trie;
    table->ht_print = _ht_print_trie;
    table->root = _ht_new_node_trie(table, 0);
    if (!table->root) {
        q_log(LOG_ERR, "Couldn't allocate new_ht_trie with alphabet_length of %zu and alphabet offset of %zu",
              (size_t)alphabet_length, (size_t)alphabet_offset);
        free(table);
        return NULL;
    }
    table->mode = HASH_TRIE;
    return table;
}

// ---- completion ----

/* Children first in index order, then the node itself while the list holds
 * fewer items than its limit (a limit of 0 lets nothing in here). */
static int _ht_depth_first_search(HASH_NODE *node, LIST *results)
{
    q_check(results, return 0);
    if (!node) return 0;
    for (uint64_t i = 0; i < node->alphabet_length; i++)
        _ht_depth_first_search(node->children[i], results);
    if (node->leaf && results->item_count < results->item_limit) {
        char *copy = strdup(node->key ? node->key : "");
        if (copy && !list_push(results, copy, free)) free(copy);
    }
    return 1;
}

LIST *ht_get_completion_list(HASH_TABLE *table, const char *keybud, uint64_t max_results)
{
    q_check(table, return NULL);
    q_check(keybud, return NULL);
    LIST *results = new_generic_list(max_results);
    q_check(results, return NULL);
    if (table->mode == HASH_TRIE) {
        HASH_NODE *node = keybud[0] ? trie_walk(table, keybud) : NULL;
        if (node) {
            char *copy = strdup(keybud);
            if (copy && list_push(results, copy, free))
                _ht_depth_first_search(node, results);
            else
                free(copy);
        } else {
            for (uint64_t i = 0; i < table->alphabet_length; i++) {
                if (!table->root->children[i]) continue;
                char *one = (char *)calloc(2, 1);
                if (!one) continue;
                one[0] = (char)(unsigned char)((table->alphabet_offset + i) & 0xff);
                if (!list_push(results, one, free)) free(one);
            }
        }
    } else if (table->mode == HASH_CLASSIC) {
        size_t length = strlen(keybud);
        for (uint64_t i = 0; i < table->size; i++) {
            list_foreach(table->hash_table[i], item)
            {
                HASH_NODE *node = (HASH_NODE *)item->ptr;
                if (!node->key || strncasecmp(node->key, keybud, length) != 0) continue;
                char *copy = strdup(node->key);
                if (!copy) continue;
                if (!list_push(results, copy, free)) {
                    q_log(LOG_ERR, "not enough space in list or memory error, key %s not pushed !",
                          copy);
                    free(copy);
                }
            }
        }
    } else {
        q_log(LOG_ERR, "unsupported mode %d", table->mode);
        list_destroy(&results);
        return NULL;
    }
    if (results->item_count == 0) {
        list_destroy(&results);
        return NULL;
    }
    return results;
}
