/* q_list: the linked list. Every operation but the searches, the sorted
 * inserts and the emptying is constant time, and no operation copies
 * elements; the hash table moves whole nodes between lists so that a
 * rehash allocates nothing. */
#include "q_list.h"

#include "q_common.h"

static int list_is_full(const LIST *list)
{
    // The limit is tested here by the callers; the link functions below do not look at it.
    return list->item_limit != 0 && list->item_count >= list->item_limit;
}

LIST *new_generic_list(uint64_t max_items)
{
    // Only the limit is set below: the empty state of the other fields relies on q_calloc clearing
    // the memory.
    LIST *list = NULL;
    q_calloc(list, LIST, 1);
    if (!list) return NULL;
    list->item_limit = max_items;
    return list;
}

// The node comes back unlinked and belongs to the caller, who must link it or free it.
LIST_NODE *new_list_node(void *ptr, LIST_DESTRUCTOR destructor)
{
    LIST_NODE *node = NULL;
    q_calloc(node, LIST_NODE, 1);
    if (!node) {
        q_log(LOG_ERR, "Error allocating node for ptr %p", ptr);
        return NULL;
    }
    node->ptr = ptr;
    node->destructor = destructor;
    return node;
}

// ---- linking ----

static void link_at_end(LIST *list, LIST_NODE *node)
{
    node->next = NULL;
    // The old end is read here before it is replaced below; on an empty list it is NULL and the
    // node becomes the start as well.
    node->prev = list->end;
    if (list->end)
        list->end->next = node;
    else
        list->start = node;
    list->end = node;
    list->item_count++;
}

static void link_at_start(LIST *list, LIST_NODE *node)
{
    node->prev = NULL;
    node->next = list->start;
    if (list->start)
        list->start->prev = node;
    else
        list->end = node;
    list->start = node;
    list->item_count++;
}

// The node at must be linked in this list. Its old successor has to be read before at->next is
// overwritten, or the tail of the list would be lost.
static void link_after(LIST *list, LIST_NODE *at, LIST_NODE *node)
{
    node->prev = at;
    node->next = at->next;
    if (at->next)
        at->next->prev = node;
    else
        list->end = node;
    at->next = node;
    list->item_count++;
}

static void link_before(LIST *list, LIST_NODE *at, LIST_NODE *node)
{
    node->next = at;
    node->prev = at->prev;
    if (at->prev)
        at->prev->next = node;
    else
        list->start = node;
    at->prev = node;
    list->item_count++;
}

// A NULL neighbour is taken to mean that the node is this list's start or end, so the node must
// belong to this list. It is detached but not freed.
static void unlink_node(LIST *list, LIST_NODE *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        list->start = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        list->end = node->prev;
    node->next = node->prev = NULL;
    // The count is unsigned: going below zero would wrap it to a huge value and make a limited
    // list look full.
    if (list->item_count > 0) list->item_count--;
}

// ---- adding ----

static int list_add(LIST *list, void *ptr, LIST_DESTRUCTOR destructor, int at_end)
{
    // On every failure the element stays with the caller; its destructor is not called.
    q_check(list, q_log(LOG_ERR, "invalid list: NULL"); return 0);
    q_check(ptr, q_log(LOG_ERR, "invalid ptr: NULL"); return 0);
    if (list_is_full(list)) {
        q_log(LOG_ERR, "list is full");
        return 0;
    }
    LIST_NODE *node = new_list_node(ptr, destructor);
    if (!node) {
        q_log(LOG_ERR, "Couldn't allocate new node");
        return 0;
    }
    if (at_end)
        link_at_end(list, node);
    else
        link_at_start(list, node);
    return 1;
}

int list_push(LIST *list, void *ptr, LIST_DESTRUCTOR destructor)
{
    return list_add(list, ptr, destructor, 1);
}

int list_unshift(LIST *list, void *ptr, LIST_DESTRUCTOR destructor)
{
    return list_add(list, ptr, destructor, 0);
}

/* The checks both sorted inserts make before searching. */
static int sorted_insert_allowed(LIST *list, void *ptr, LIST_COMPARATOR comparator)
{
    q_check(list, q_log(LOG_ERR, "invalid list: NULL"); return 0);
    q_check(ptr, q_log(LOG_ERR, "invalid ptr: NULL"); return 0);
    q_check(comparator, q_log(LOG_ERR, "invalid comparator: NULL"); return 0);
    if (list_is_full(list)) {
        q_log(LOG_ERR, "list is full");
        return 0;
    }
    return 1;
}

// Walks back from the end past the elements greater than the new one, so input that is already
// ascending costs one comparison each. Adding 3 to 1, 3, 3, 5 skips the 5 and links after the
// second 3. The list must already be in the comparator's order.
int list_push_sorted(LIST *list, void *ptr, LIST_COMPARATOR comparator, LIST_DESTRUCTOR destructor)
{
    if (!sorted_insert_allowed(list, ptr, comparator)) return 0;
    LIST_NODE *at = list->end;
    while (at && comparator(ptr, at->ptr) < 0) at = at->prev;
    // Nothing listed is less than or equal to the new element, or the list is empty: it becomes
    // the new start.
    if (!at) {
        if (!list_unshift(list, ptr, destructor)) {
            q_log(LOG_ERR, "Couldn't list_unshift in list %p ptr %p with destructor %p", (void *)list,
                  ptr, (void *)destructor);
            return 0;
        }
        return 1;
    }
    LIST_NODE *node = new_list_node(ptr, destructor);
    if (!node) {
        q_log(LOG_ERR, "Couldn't allocate new node");
        return 0;
    }
    link_after(list, at, node);
    return 1;
}

// The mirror image, walking forward from the start past the smaller elements: adding 3 to 1, 3, 3,
// 5 skips the 1 and links before the first 3.
int list_unshift_sorted(LIST *list, void *ptr, LIST_COMPARATOR comparator, LIST_DESTRUCTOR destructor)
{
    if (!sorted_insert_allowed(list, ptr, comparator)) return 0;
    LIST_NODE *at = list->start;
    while (at && comparator(ptr, at->ptr) > 0) at = at->next;
    // Every listed element is smaller, or there is none, so the new one goes to the end.
    if (!at) {
        if (!list_push(list, ptr, destructor)) {
            q_log(LOG_ERR, "Couldn't list_push in list %p ptr %p with destructor %p", (void *)list,
                  ptr, (void *)destructor);
            return 0;
        }
        return 1;
    }
    LIST_NODE *node = new_list_node(ptr, destructor);
    if (!node) {
        q_log(LOG_ERR, "Couldn't allocate new node");
        return 0;
    }
    link_before(list, at, node);
    return 1;
}

// ---- moving whole nodes ----

int list_node_push(LIST *list, LIST_NODE *node)
{
    // The node must not be linked elsewhere, because both its links are overwritten. When 0 is
    // returned it is untouched and still the caller's.
    q_check(list, q_log(LOG_ERR, "invalid list: NULL"); return 0);
    q_check(node, q_log(LOG_ERR, "invalid node: NULL"); return 0);
    if (list_is_full(list)) {
        q_log(LOG_ERR, "list is full");
        return 0;
    }
    link_at_end(list, node);
    return 1;
}

int list_node_unshift(LIST *list, LIST_NODE *node)
{
    q_check(list, q_log(LOG_ERR, "invalid list: NULL"); return 0);
    q_check(node, q_log(LOG_ERR, "invalid node: NULL"); return 0);
    if (list_is_full(list)) {
        q_log(LOG_ERR, "list is full");
        return 0;
    }
    link_at_start(list, node);
    return 1;
}

// The detached node keeps its element and destructor, so it can go straight into another list
// through list_node_push or list_node_unshift. Until then the caller owns it; an empty list gives
// NULL.
LIST_NODE *list_node_shift(LIST *list)
{
    q_check(list, q_log(LOG_ERR, "invalid list: NULL"); return NULL);
    LIST_NODE *node = list->start;
    if (node) unlink_node(list, node);
    return node;
}

LIST_NODE *list_node_pop(LIST *list)
{
    q_check(list, q_log(LOG_ERR, "invalid list: NULL"); return NULL);
    LIST_NODE *node = list->end;
    if (node) unlink_node(list, node);
    return node;
}

// ---- taking elements out ----

void *list_shift_f(LIST *list, const char *file, size_t line)
{
    // The file and line are the call site filled in by the list_shift macro, used only for this
    // message.
    q_check(list, q_log(LOG_ERR, "%s:%zu: invalid list: NULL", file ? file : "NULL", line);
            return NULL);
    LIST_NODE *node = list_node_shift(list);
    if (!node) return NULL;
    // The element pointer must be copied out before the node holding it is freed.
    void *ptr = node->ptr;
    free(node);
    return ptr;
}

void *list_pop_f(LIST *list)
{
    q_check(list, q_log(LOG_ERR, "invalid list: NULL"); return NULL);
    LIST_NODE *node = list_node_pop(list);
    if (!node) return NULL;
    void *ptr = node->ptr;
    free(node);
    return ptr;
}

// The node must be linked in this very list, and it is freed here. A loop that removes as it goes
// has to fetch the next node first, which list_foreach does not do.
void *remove_list_node_f(LIST *list, LIST_NODE *node)
{
    q_check(list, q_log(LOG_ERR, "can't remove from NULL list"); return NULL);
    q_check(node, q_log(LOG_ERR, "can't remove from NULL node"); return NULL);
    if (!list->start) {
        q_log(LOG_ERR, "can't remove from NULL list->start");
        return NULL;
    }
    if (!list->end) {
        q_log(LOG_ERR, "can't remove from NULL list->end");
        return NULL;
    }
    unlink_node(list, node);
    void *ptr = node->ptr;
    free(node);
    return ptr;
}

// ---- searching ----

LIST_NODE *list_search(LIST *list, void *ptr)
{
    q_check(list, return NULL);
    // Compares addresses, not contents, and returns the first match from the start.
    list_foreach(list, node) if (node->ptr == ptr) return node;
    return NULL;
}

LIST_NODE *list_search_with_f(LIST *list, int (*checkfunk)(void *ptr))
{
    q_check(list, return NULL);
    q_check(checkfunk, return NULL);
    // checkfunk must not remove the node it is asked about: after a 0 the loop still reads that
    // node's next.
    list_foreach(list, node) if (checkfunk(node->ptr)) return node;
    return NULL;
}

// ---- emptying ----

static void free_all_nodes(LIST *list, int use_destructors, void (*free_fnct)(void *))
{
    // Destructors run while the list still points at its nodes, so they must not use this list;
    // start, end and count are reset only after the loop.
    LIST_NODE *node = list->start;
    while (node) {
        // Read before the node is freed, as its links are gone afterwards.
        LIST_NODE *next = node->next;
        // With use_destructors set, free_fnct is ignored. Otherwise a NULL free_fnct frees the
        // nodes alone and leaves the elements to their owners.
        if (use_destructors) {
            if (node->destructor) node->destructor(node->ptr);
        } else if (free_fnct) {
            free_fnct(node->ptr);
        }
        free(node);
        node = next;
    }
    // The limit is kept, so the emptied list can be filled again under the same rule.
    list->start = list->end = NULL;
    list->item_count = 0;
}

int list_empty(LIST *list)
{
    q_check(list, q_log(LOG_ERR, "list is NULL"); return 0);
    free_all_nodes(list, 1, NULL);
    return 1;
}

int list_empty_with_f(LIST *list, void (*free_fnct)(void *ptr))
{
    q_check(list, q_log(LOG_ERR, "list is NULL"); return 0);
    // The nodes' own destructors are bypassed, even where they are set.
    free_all_nodes(list, 0, free_fnct);
    return 1;
}

int list_destroy(LIST **list)
{
    // The caller's pointer is set to NULL below, so a second call through it ends here with 0.
    // Other copies of the pointer are not cleared.
    q_check(list && (*list), q_log(LOG_ERR, "list already destroyed"); return 0);
    free_all_nodes(*list, 1, NULL);
    free(*list);
    *list = NULL;
    return 1;
}
