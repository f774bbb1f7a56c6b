/*
 * Exercises the generic linked list: limits, refused arguments, sorted insertion, removal, freeing
 * and searching. The tests mostly push addresses of local items and compare the pointers that come
 * back, since the list hands back the very address it was given. Each push names a destroy
 * function for its element, or NULL for none. Tests that count destroy calls share the global
 * `destroyed`, so it has to be reset before each counted stretch.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "q_common.h"
#include "q_list.h"
#include "test_support.h"

namespace {

// Only `key` takes part in sorting. `tag` tells items with equal keys apart in the output of
// `order`, and a zero tag is not printed.
struct Item {
    int key;
    char tag;
};

int compare_items(const void *a, const void *b)
{
    // The difference cannot overflow for the small keys used here, 0 to 9.
    return ((const Item *)a)->key - ((const Item *)b)->key;
}

// Writes each key with its tag and a trailing space, so expected strings must end in a space too,
// as in "1 3 ".
std::string order(LIST *list)
{
    std::string s;
    list_foreach(list, node)
    {
        const Item *it = (const Item *)node->ptr;
        s += std::to_string(it->key);
        if (it->tag) s += it->tag;
        s += ' ';
    }
    return s;
}

/* start/end/count agree with the links, both ways. */
void expect_consistent(LIST *list)
{
    uint64_t n = 0;
    // Starting from NULL requires the first node to have no predecessor. After the walk `prev` is
    // the last node, or still NULL for an empty list, which is what `end` must equal.
    LIST_NODE *prev = NULL;
    for (LIST_NODE *node = list->start; node; node = node->next) {
        EXPECT_EQ(node->prev, prev);
        prev = node;
        n++;
    }
    EXPECT_EQ(list->end, prev);
    EXPECT_EQ(list->item_count, n);
    EXPECT_EQ(list->start == NULL, list->end == NULL);
}

int destroyed = 0;
// Frees the element with `free`, so it may only run on memory from `malloc`. Tests that register
// it for stack items must take those items out, or empty the list with another function, before it
// would be called.
void count_destroy(void *p)
{
    destroyed++;
    free(p);
}

} // namespace

TEST(List, LimitRule)
{
    LogCapture log;
    int values[5] = {1, 2, 3, 4, 5};
    // Both 0 and the largest 64-bit value mean no limit: all five pushes must succeed.
    for (uint64_t limit : {(uint64_t)0, (uint64_t)-1}) {
        LIST *list = new_generic_list(limit);
        for (int &v : values) EXPECT_EQ(list_push(list, &v, NULL), 1);
        EXPECT_EQ(list->item_count, 5u);
        list_destroy(&list);
    }
    LIST *two = new_generic_list(2);
    EXPECT_EQ(list_push(two, &values[0], NULL), 1);
    // One push and one unshift reach the limit of 2, showing that both ends count towards it. The
    // plain and the sorted push must then each be refused and leave the list intact.
    EXPECT_EQ(list_unshift(two, &values[1], NULL), 1);
    EXPECT_EQ(list_push(two, &values[2], NULL), 0);
    EXPECT_EQ(list_push_sorted(two, &values[2], compare_items, NULL), 0);
    EXPECT_TRUE(log.has_message("list is full"));
    EXPECT_EQ(two->item_count, 2u);
    expect_consistent(two);
    list_destroy(&two);
}

TEST(List, NullArgumentsAreRefusedWithTheirMessages)
{
    LogCapture log;
    LIST *list = new_generic_list(0);
    EXPECT_EQ(list_push(list, NULL, NULL), 0);
    EXPECT_TRUE(log.has_message("invalid ptr: NULL"));
    // The list's own address serves here merely as some non-null element, so the missing list is
    // the only thing to refuse.
    EXPECT_EQ(list_push(NULL, list, NULL), 0);
    EXPECT_TRUE(log.has_message("invalid list: NULL"));
    EXPECT_EQ(list_push_sorted(list, list, NULL, NULL), 0);
    EXPECT_TRUE(log.has_message("invalid comparator: NULL"));
    // The `_f` form takes the file name and line as arguments, so the test can pass fixed values
    // and look for them in the message.
    EXPECT_EQ(list_shift_f(NULL, "tasks.cpp", 42), nullptr);
    EXPECT_TRUE(log.has_message("tasks.cpp:42: invalid list: NULL"));
    EXPECT_EQ(remove_list_node_f(list, NULL), nullptr);
    EXPECT_TRUE(log.has_message("can't remove from NULL node"));
    EXPECT_EQ(list_empty(NULL), 0);
    EXPECT_TRUE(log.has_message("list is NULL"));
    EXPECT_EQ(list->item_count, 0u);
    EXPECT_EQ(list_destroy(&list), 1);
    EXPECT_EQ(list, nullptr);
    // The first call set `list` to NULL, which is how the second recognises a destroyed list and
    // returns 0.
    EXPECT_EQ(list_destroy(&list), 0);
    EXPECT_TRUE(log.has_message("list already destroyed"));
}

TEST(List, SortedInsertsKeepEqualItemsInTheirDocumentedOrder)
{
    // The plain 2 goes in before the tagged one. `list_push_sorted` places a new item after its
    // equals, giving 2 2', while `list_unshift_sorted` places it before them, giving 2' 2.
    Item items[] = {{3, 0}, {1, 0}, {2, 0}, {2, '\''}};
    LIST *pushed = new_generic_list(0);
    LIST *unshifted = new_generic_list(0);
    // Iterates by reference because the list stores addresses; a loop copy would give every node
    // the same one.
    for (Item &it : items) {
        ASSERT_EQ(list_push_sorted(pushed, &it, compare_items, NULL), 1);
        ASSERT_EQ(list_unshift_sorted(unshifted, &it, compare_items, NULL), 1);
        expect_consistent(pushed);
        expect_consistent(unshifted);
    }
    EXPECT_EQ(order(pushed), "1 2 2' 3 ");
    EXPECT_EQ(order(unshifted), "1 2' 2 3 ");

    // Keys 0 and 9 fall outside the existing 1 to 3, so these inserts must move `start` and `end`.
    Item smallest = {0, 0}, largest = {9, 0};
    list_push_sorted(pushed, &largest, compare_items, NULL);
    list_push_sorted(pushed, &smallest, compare_items, NULL);
    list_unshift_sorted(unshifted, &largest, compare_items, NULL);
    list_unshift_sorted(unshifted, &smallest, compare_items, NULL);
    EXPECT_EQ(order(pushed), "0 1 2 2' 3 9 ");
    EXPECT_EQ(order(unshifted), "0 1 2' 2 3 9 ");
    expect_consistent(pushed);
    expect_consistent(unshifted);
    list_destroy(&pushed);
    list_destroy(&unshifted);

    LIST *one = new_generic_list(0);
    list_push_sorted(one, &items[0], compare_items, NULL);
    EXPECT_EQ(one->start, one->end);
    EXPECT_EQ(one->item_count, 1u);
    list_destroy(&one);
}

TEST(List, TakingElementsOutRelinksAndHandsThemBack)
{
    Item a = {1, 0}, b = {2, 0}, c = {3, 0};
    LIST *list = new_generic_list(0);
    list_push(list, &a, NULL);
    EXPECT_EQ(list_pop(list, Item), &a);
    EXPECT_EQ(list->start, nullptr);
    EXPECT_EQ(list->end, nullptr);
    EXPECT_EQ(list->item_count, 0u);
    EXPECT_EQ(list_shift(list, Item), nullptr);
    EXPECT_EQ(list_pop(list, Item), nullptr);

    // These are stack items registered with a function that frees them. That works only because
    // each one is taken out again, and taking out must not call the function.
    list_push(list, &b, count_destroy);
    list_unshift(list, &a, count_destroy);
    list_push(list, &c, count_destroy);
    destroyed = 0;
    EXPECT_EQ(remove_list_node(list, list->start->next, Item), &b);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(order(list), "1 3 ");
    expect_consistent(list);
    EXPECT_EQ(list_shift(list, Item), &a);
    EXPECT_EQ(list_shift(list, Item), &c);
    EXPECT_EQ(list->item_count, 0u);
    EXPECT_EQ(list_search(list, &a), nullptr);

    // The node functions move the node itself, so the same address has to come back from either
    // end. Once it is out of the list the caller owns it and frees it.
    LIST_NODE *node = new_list_node(&b, NULL);
    EXPECT_EQ(list_node_push(list, node), 1);
    EXPECT_EQ(list_search(list, &b), node);
    EXPECT_EQ(list_node_pop(list), node);
    EXPECT_EQ(list_node_unshift(list, node), 1);
    EXPECT_EQ(list_node_shift(list), node);
    free(node);
    list_destroy(&list);
}

TEST(List, DestroyAndEmptyCallTheRightFreeFunctions)
{
    LIST *list = new_generic_list(0);
    Item stack_item = {5, 0};
    for (int i = 0; i < 3; i++) {
        Item *it = (Item *)malloc(sizeof(Item));
        it->key = i;
        list_push(list, it, count_destroy);
    }
    // Pushed without a destroy function, so the stack item is left alone and the count is 3 for
    // four elements.
    list_push(list, &stack_item, NULL);
    destroyed = 0;
    EXPECT_EQ(list_destroy(&list), 1);
    EXPECT_EQ(destroyed, 3);
    EXPECT_EQ(list, nullptr);

    list = new_generic_list(0);
    Item kept[2] = {{1, 0}, {2, 0}};
    list_push(list, &kept[0], count_destroy);
    list_push(list, &kept[1], count_destroy);
    destroyed = 0;
    // Passing NULL overrides the function stored with each node. The elements are on the stack, so
    // `count_destroy` must not run.
    EXPECT_EQ(list_empty_with_f(list, NULL), 1);
    EXPECT_EQ(destroyed, 0);
    EXPECT_EQ(list->item_count, 0u);
    EXPECT_EQ(list->start, nullptr);

    Item *owned = (Item *)malloc(sizeof(Item));
    list_push(list, owned, NULL);
    // Here the function passed in frees an element that was stored without one, so `destroyed`
    // does not change.
    EXPECT_EQ(list_empty_with_f(list, free), 1);
    list_push(list, (Item *)malloc(sizeof(Item)), count_destroy);
    // Plain `list_empty` uses the function stored with the node, which accounts for the single
    // counted call since the reset.
    EXPECT_EQ(list_empty(list), 1);
    EXPECT_EQ(destroyed, 1);
    list_destroy(&list);
}

static int is_two(void *p)
{
    return ((Item *)p)->key == 2;
}

TEST(List, SearchWithTestFunctionFindsFirstFromTheStart)
{
    Item a = {1, 0}, b = {2, 'a'}, c = {2, 'b'};
    LIST *list = new_generic_list(0);
    list_push(list, &a, NULL);
    list_push(list, &b, NULL);
    list_push(list, &c, NULL);
    LIST_NODE *found = list_search_with_f(list, is_two);
    ASSERT_NE(found, nullptr);
    // Both `b` and `c` have key 2, so comparing the address rather than the key shows that the one
    // nearer the start was returned.
    EXPECT_EQ(found->ptr, &b);
    list_destroy(&list);
}
