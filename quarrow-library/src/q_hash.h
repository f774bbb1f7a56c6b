/* q_hash: HASH_TABLE, text keys mapped to typed values (64-bit integer,
 * double, string or pointer).
 *
 * A table is either classic (HASH_CLASSIC: a fixed number of buckets, each a
 * LIST of nodes, picked by the first word of the key's MurmurHash3 drawn with
 * a seed of the table's own) or a character trie (HASH_TRIE, q_hash_trie.cpp).
 * Every table carries fifteen operation pointers installed by the function
 * that made it; the public entry points below only check their arguments and
 * call the table's operation, so one set of calls serves both modes.
 *
 * Ownership: the table owns its nodes, their key copies and HASH_STRING
 * values; a HASH_PTR value is released by the table only through the destroy
 * function given with it. Values read back are lent until the key is
 * replaced or removed or the table destroyed. A table takes no lock: one
 * thread at a time per table. Tables may be created on any thread.
 *
 * Results: 1 success, 0 refusal or failure (NULL for pointer results);
 * refusals and allocation failures log at level 3, argument checks at 7. */
#ifndef Q_HASH_H
#define Q_HASH_H

#include <cstdint>

#include "q_list.h"

#define HASH_CLASSIC 128
#define HASH_TRIE 256

#define HASH_INT 1
#define HASH_DOUBLE 2
#define HASH_STRING 4
#define HASH_PTR 8

typedef void (*HT_DESTROY_FUNC)(void *ptr);
typedef void *(*HT_DUPLICATE_FUNC)(void *ptr);

struct HASH_NODE {
    char *key;          /* owned copy of the key; NULL for nodes put by number and trie path nodes */
    char trie_char;     /* trie: the character leading here; 0 in classic nodes */
    uint64_t hash;      /* classic: word 0 of the key's MurmurHash3 with the table seed, or the caller's number */
    int type;           /* HASH_INT, HASH_DOUBLE, HASH_STRING or HASH_PTR */
    union {
        int64_t int_value;
        double double_value;
        char *string;   /* owned, may be NULL */
        void *pointer;  /* released only through destroy_func */
    } data;
    HT_DESTROY_FUNC destroy_func;      /* HASH_PTR only, or NULL */
    HT_DUPLICATE_FUNC duplicate_func;  /* HASH_PTR only, or NULL: used by ht_duplicate */
    int leaf;                          /* trie: a key ends here */
    int rehash_pending;                /* classic: set while ht_resize moves nodes */
    HASH_NODE **children;              /* trie: alphabet_length child pointers */
    uint64_t alphabet_length;          /* trie: length of children; 0 in classic nodes */
};

struct HASH_TABLE;

typedef int (*HT_MATCHER)(HASH_NODE *node); /* 1 means the node matches */

struct HASH_TABLE {
    uint64_t size;              /* buckets (classic, at least 1); 0 in trie mode */
    uint64_t key_count;         /* keys held */
    uint64_t seed;              /* classic hash seed; 0 in trie mode */
    LIST **hash_table;          /* size bucket lists (classic); NULL in trie mode */
    HASH_NODE *root;            /* trie root (the empty key); NULL in classic mode */
    uint64_t alphabet_length;   /* trie: child slots per node */
    uint64_t alphabet_offset;   /* trie: character value of child 0 */
    int mode;                   /* HASH_CLASSIC or HASH_TRIE */

    /* The fifteen operations, in slot order. */
    HASH_NODE *(*ht_get_node)(HASH_TABLE *table, const char *key);
    int (*ht_put_int)(HASH_TABLE *table, const char *key, int64_t value);
    int (*ht_put_double)(HASH_TABLE *table, const char *key, double value);
    int (*ht_put_ptr)(HASH_TABLE *table, const char *key, void *ptr, HT_DESTROY_FUNC destroy,
                      HT_DUPLICATE_FUNC duplicate);
    int (*ht_put_string)(HASH_TABLE *table, const char *key, const char *string);
    int (*ht_put_string_ptr)(HASH_TABLE *table, const char *key, char *string);
    int (*ht_get_int)(HASH_TABLE *table, const char *key, int64_t *value);
    int (*ht_get_double)(HASH_TABLE *table, const char *key, double *value);
    int (*ht_get_ptr)(HASH_TABLE *table, const char *key, void **ptr);
    int (*ht_get_string)(HASH_TABLE *table, const char *key, char **string);
    int (*ht_remove)(HASH_TABLE *table, const char *key);
    LIST *(*ht_search)(HASH_TABLE *table, HT_MATCHER matcher);
    int (*empty_ht)(HASH_TABLE *table);
    int (*destroy_ht)(HASH_TABLE **table);
    void (*ht_print)(HASH_TABLE *table);
};

// ---- creating and releasing ----

/* A new classic table of size buckets (above 0), or NULL. */
HASH_TABLE *new_ht(uint64_t size);
/* A new trie table whose nodes hold alphabet_length children, child 0
 * standing for the character alphabet_offset; NULL on failure. */
HASH_TABLE *new_ht_trie(uint64_t alphabet_length, uint64_t alphabet_offset);
/* Frees the table and everything it owns; *table is NULL afterwards. */
int destroy_ht(HASH_TABLE **table);
/* Removes every key; the table keeps its buckets and seed. */
int empty_ht(HASH_TABLE *table);

// ---- typed access by text key ----

HASH_NODE *ht_get_node(HASH_TABLE *table, const char *key);
/* 1 when the key exists with the asked type (value stored), else 0. */
int ht_get_int(HASH_TABLE *table, const char *key, int64_t *value);
int ht_get_double(HASH_TABLE *table, const char *key, double *value);
int ht_get_ptr(HASH_TABLE *table, const char *key, void **ptr);
/* The string stays the table's. */
int ht_get_string(HASH_TABLE *table, const char *key, char **string);

/* Classic puts refuse a key that holds another type; a put of the same type
 * replaces the value, releasing the old one first. */
int ht_put_int(HASH_TABLE *table, const char *key, int64_t value);
int ht_put_double(HASH_TABLE *table, const char *key, double value);
int ht_put_ptr(HASH_TABLE *table, const char *key, void *ptr, HT_DESTROY_FUNC destroy,
               HT_DUPLICATE_FUNC duplicate);
/* Stores a copy of string (may be NULL). */
int ht_put_string(HASH_TABLE *table, const char *key, const char *string);
/* Takes string itself (may be NULL); the table frees it with free(). */
int ht_put_string_ptr(HASH_TABLE *table, const char *key, char *string);
int ht_remove(HASH_TABLE *table, const char *key);
/* A LIST of copies (freed by the list) of the keys whose node the matcher
 * answers 1 for, or NULL when none does. */
LIST *ht_search(HASH_TABLE *table, HT_MATCHER matcher);
/* Writes every key to standard output. */
void ht_print(HASH_TABLE *table);
/* "HASH_INT", "HASH_DOUBLE", "HASH_STRING", "HASH_PTR", "HASH_UNKNOWN", or
 * "NULL_NODE" for a NULL node. */
const char *ht_node_type(HASH_NODE *node);

// ---- resizing, copying and access by number (classic tables) ----

/* Percentage 0..100 of buckets holding two nodes or more. */
int ht_get_table_collision_percentage(HASH_TABLE *table);
/* A prime bucket count suited to key_count x 1.3; 0 on error. */
uint64_t ht_get_optimal_size(HASH_TABLE *table);
/* Moves every node to a table of size buckets; keys are not hashed again. */
int ht_resize(HASH_TABLE **table, uint64_t size);
/* Resizes to the optimal size when buckets collide; 1 when collisions
 * remain afterwards, else 0. */
int ht_optimize(HASH_TABLE **table);
/* A new table holding copies of every entry (pointers through their
 * duplicate function, or shared when they have none), or NULL. */
HASH_TABLE *ht_duplicate(HASH_TABLE *table);
int is_prime(uint64_t number);
/* The smallest prime above number; 2 for 0 and 1. */
uint64_t next_prime(uint64_t number);

/* Nodes addressed by a caller's 64-bit number instead of a text key. A table
 * is used either with text keys or with numbers, never both. */
HASH_NODE *ht_get_node_ex(HASH_TABLE *table, uint64_t number);
int ht_get_ptr_ex(HASH_TABLE *table, uint64_t number, void **ptr);
int ht_put_ptr_ex(HASH_TABLE *table, uint64_t number, void *ptr, HT_DESTROY_FUNC destroy,
                  HT_DUPLICATE_FUNC duplicate);
int ht_remove_ex(HASH_TABLE *table, uint64_t number);

// ---- completion ----

/* The keys that begin with keybud (classic: ASCII case-insensitively; trie:
 * see q_hash_trie.cpp), at most max_results of them (0: no limit), as a
 * LIST of new strings freed with the list; NULL when none or on error. */
LIST *ht_get_completion_list(HASH_TABLE *table, const char *keybud, uint64_t max_results);

// ---- shared with the trie and resizing files ----

/* Releases a node, its key, its value and (trie) its children; the
 * destructor of the bucket lists. */
void _ht_node_destroy(void *node_ptr);

/* Trie steps behind removal, open for tests: the leaf flag at the end of a
 * key's path (0 when it breaks, -1 for a NULL table); the length of key up to
 * and including the character after which its path last branches (0 when
 * it never does, UINT64_MAX for a NULL argument); and key cut before that
 * character (the whole key when it never branches), freed by the caller. */
int _ht_is_leaf_node_trie(HASH_TABLE *table, const char *key);
uint64_t _ht_check_trie_divergence(HASH_TABLE *table, const char *key);
char *_ht_find_longest_prefix_trie(HASH_TABLE *table, const char *key);

#endif
