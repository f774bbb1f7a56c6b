/* q_list: LIST, the doubly linked list of untyped pointers.
 *
 * Each node carries the function that frees its element; list_empty and
 * list_destroy free elements through it, while shift, pop and remove hand
 * the element back to the caller. A list is used by one thread at a time:
 * modules that share one lock around every call. Operations return 1 for
 * success and 0 for failure unless said otherwise; nothing aborts. */
#ifndef Q_LIST_H
#define Q_LIST_H

#include <cstddef>
#include <cstdint>

struct LIST_NODE {
    void *ptr;                      /* the element, never NULL for pushed nodes */
    void (*destructor)(void *ptr);  /* frees the element, or NULL */
    LIST_NODE *next;
    LIST_NODE *prev;
};

struct LIST {
    uint64_t item_count;  /* linked nodes */
    uint64_t item_limit;  /* 0 (or UINT64_MAX) means no limit */
    LIST_NODE *start;
    LIST_NODE *end;
};

typedef void (*LIST_DESTRUCTOR)(void *ptr);
/* Takes the new element first and a listed element second. */
typedef int (*LIST_COMPARATOR)(const void *a, const void *b);

LIST *new_generic_list(uint64_t max_items);
LIST_NODE *new_list_node(void *ptr, LIST_DESTRUCTOR destructor);

int list_push(LIST *list, void *ptr, LIST_DESTRUCTOR destructor);
int list_unshift(LIST *list, void *ptr, LIST_DESTRUCTOR destructor);
/* Ascending and stable: an equal element lands after the listed ones. */
int list_push_sorted(LIST *list, void *ptr, LIST_COMPARATOR comparator, LIST_DESTRUCTOR destructor);
/* Ascending; an equal element lands before the listed ones. */
int list_unshift_sorted(LIST *list, void *ptr, LIST_COMPARATOR comparator, LIST_DESTRUCTOR destructor);

int list_node_push(LIST *list, LIST_NODE *node);
int list_node_unshift(LIST *list, LIST_NODE *node);
LIST_NODE *list_node_shift(LIST *list);
LIST_NODE *list_node_pop(LIST *list);

/* Free the node and return its element (its destructor is not called). */
void *list_shift_f(LIST *list, const char *file, size_t line);
void *list_pop_f(LIST *list);
void *remove_list_node_f(LIST *list, LIST_NODE *node);
#define list_shift(__list, __type) ((__type *)list_shift_f((__list), __FILE__, __LINE__))
#define list_pop(__list, __type) ((__type *)list_pop_f((__list)))
#define remove_list_node(__list, __node, __type) ((__type *)remove_list_node_f((__list), (__node)))

LIST_NODE *list_search(LIST *list, void *ptr);
LIST_NODE *list_search_with_f(LIST *list, int (*checkfunk)(void *ptr));

int list_empty(LIST *list);
int list_empty_with_f(LIST *list, void (*free_fnct)(void *ptr));
int list_destroy(LIST **list);

#define list_foreach(__list, __node) \
    for (LIST_NODE *__node = (__list) ? (__list)->start : NULL; __node; __node = __node->next)

#endif
