/*
 * Exercises a string- and number-keyed hash table in its two modes, hashed buckets and a character
 * trie, through GoogleTest cases that each build and destroy their own tables. Helpers recompute a
 * key's bucket from the table's own seed, so tests can force collisions or check placement
 * although seeds differ between tables. Refusals are checked twice, by return value and by the
 * message caught in a LogCapture. Pointer ownership is followed through the shared counter
 * destroyed, which a test must zero before it relies on count_destroy.
 */
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "q_common.h"
#include "q_hash.h"
#include "q_murmur.h"
#include "test_support.h"

namespace {

// Repeats the table's own placement rule: hash with the table's seed, keep the first 64-bit half,
// reduce it modulo the bucket count. The answer holds for this table at its current size only.
// EachTableHasItsOwnSeedAndBucketsFollowIt checks that the library agrees with this formula.
uint64_t bucket_of(HASH_TABLE *table, const std::string &key)
{
    uint64_t h[2];
    ht_murmur3_x64_128(key.data(), key.size(), table->seed, h);
    return h[0] % table->size;
}

/* Keys of the form "k<n>" that all land in one bucket of table. */
std::vector<std::string> keys_sharing_a_bucket(HASH_TABLE *table, size_t count)
{
    std::map<uint64_t, std::vector<std::string>> by_bucket;
    for (int n = 0;; n++) {
        std::string key = "k" + std::to_string(n);
        auto &keys = by_bucket[bucket_of(table, key)];
        keys.push_back(key);
        if (keys.size() == count) return keys;
    }
}

// Reads each item as a C string, so it suits the lists from ht_search and ht_get_completion_list
// but not a bucket list, whose items are nodes. The texts are copied and stay valid after
// list_destroy.
std::vector<std::string> list_texts(LIST *list)
{
    std::vector<std::string> out;
    list_foreach(list, node) out.push_back((const char *)node->ptr);
    return out;
}

// Calls of count_destroy since the last reset. It is global because a destroy callback receives
// nothing but the pointer, and it carries over from one test to the next.
int destroyed = 0;
// Frees its argument, so it may be registered only for malloc'd pointers that nobody else frees.
void count_destroy(void *p)
{
    destroyed++;
    free(p);
}

// Returns a separate malloc'd int, because the copy inherits count_destroy and will free its own
// pointer.
void *dup_int(void *p)
{
    int *copy = (int *)malloc(sizeof(int));
    *copy = *(int *)p;
    return copy;
}

void *dup_fails(void *)
{
    return NULL;
}

int match_all(HASH_NODE *)
{
    return 1;
}

int match_none(HASH_NODE *)
{
    return 0;
}

// Selects by stored type rather than by key, which lets a search tell the integer entries from a
// string entry in the same table.
int match_ints(HASH_NODE *node)
{
    return node->type == HASH_INT;
}

} // namespace

// ---- classic tables ----

TEST(HashTable, BucketCountZeroRefusedAndOneBucketHoldsEveryKey)
{
    LogCapture log;
    EXPECT_EQ(new_ht(0), nullptr);
    EXPECT_TRUE(log.has_message("Invalid size 0 for new_ht()"));

    // With one bucket any hash modulo 1 is 0, so all 50 keys share a list and a lookup can succeed
    // only by comparing the keys themselves.
    HASH_TABLE *table = new_ht(1);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->mode, HASH_CLASSIC);
    for (int i = 0; i < 50; i++) EXPECT_EQ(ht_put_int(table, ("key" + std::to_string(i)).c_str(), i), 1);
    EXPECT_EQ(table->key_count, 50u);
    EXPECT_EQ(table->hash_table[0]->item_count, 50u);
    for (int i = 0; i < 50; i++) {
        // Starts at -1, which is none of the stored values 0 to 49, so a get that reports success
        // without writing is caught.
        int64_t v = -1;
        EXPECT_EQ(ht_get_int(table, ("key" + std::to_string(i)).c_str(), &v), 1);
        EXPECT_EQ(v, i);
    }
    destroy_ht(&table);
}

TEST(HashTable, TypedValuesRoundTripAndCaseMatters)
{
    HASH_TABLE *table = new_ht(16);
    int target = 5;
    // This value does not fit in 32 bits, so truncation anywhere on the way in or out would show.
    // The 0.125 below is exact in binary, which makes comparing doubles with EXPECT_EQ sound.
    ASSERT_EQ(ht_put_int(table, "count", -1234567890123LL), 1);
    ASSERT_EQ(ht_put_double(table, "ratio", 0.125), 1);
    ASSERT_EQ(ht_put_string(table, "name", "Velt"), 1);
    ASSERT_EQ(ht_put_ptr(table, "target", &target, NULL, NULL), 1);
    ASSERT_EQ(ht_put_int(table, "Count", 1), 1);
    EXPECT_EQ(table->key_count, 5u);

    int64_t i = 0;
    double d = 0;
    char *s = NULL;
    void *p = NULL;
    EXPECT_EQ(ht_get_int(table, "count", &i), 1);
    EXPECT_EQ(i, -1234567890123LL);
    EXPECT_EQ(ht_get_int(table, "Count", &i), 1);
    EXPECT_EQ(i, 1);
    EXPECT_EQ(ht_get_double(table, "ratio", &d), 1);
    EXPECT_EQ(d, 0.125);
    EXPECT_EQ(ht_get_string(table, "name", &s), 1);
    EXPECT_STREQ(s, "Velt");
    EXPECT_EQ(ht_get_ptr(table, "target", &p), 1);
    EXPECT_EQ(p, &target);
    EXPECT_STREQ(ht_node_type(ht_get_node(table, "name")), "HASH_STRING");

    /* The stored string is a copy of the caller's. */
    char mine[] = "abc";
    ht_put_string(table, "copy", mine);
    mine[0] = 'X';
    ht_get_string(table, "copy", &s);
    EXPECT_STREQ(s, "abc");

    // Putting an existing key with the same type replaces its value: the count was 5, became 6
    // with "copy", and stays 6 here.
    ht_put_int(table, "count", 9);
    EXPECT_EQ(table->key_count, 6u);
    ht_get_int(table, "count", &i);
    EXPECT_EQ(i, 9);
    destroy_ht(&table);
}

TEST(HashTable, PutOfAnotherTypeIsRefusedAndGetOfAnotherTypeLogged)
{
    LogCapture log;
    HASH_TABLE *table = new_ht(8);
    ht_put_double(table, "x", 2.5);
    // A classic table fixes a key's type at its first put. The three refused puts return 0 and
    // leave the 2.5 in place, which is read back afterwards.
    EXPECT_EQ(ht_put_int(table, "x", 3), 0);
    EXPECT_TRUE(log.has_message(
        "Can't add key[\"x\"] with type HASH_INT, key already exist with type HASH_DOUBLE"));
    EXPECT_EQ(ht_put_ptr(table, "x", table, NULL, NULL), 0);
    // The expected text has a space before the comma for HASH_PTR and HASH_STRING but none for
    // HASH_INT, and the comparison depends on it.
    EXPECT_TRUE(log.has_message(
        "Can't add key[\"x\"] with type HASH_PTR , key already exist with type HASH_DOUBLE"));
    EXPECT_EQ(ht_put_string(table, "x", "s"), 0);
    EXPECT_TRUE(log.has_message(
        "Can't add key[\"x\"] with type HASH_STRING , key already exist with type HASH_DOUBLE"));
    double d = 0;
    EXPECT_EQ(ht_get_double(table, "x", &d), 1);
    EXPECT_EQ(d, 2.5);

    // Points at something recognisable instead of NULL, so that a failed get which cleared the
    // output would be noticed.
    void *p = (void *)&d;
    EXPECT_EQ(ht_get_ptr(table, "missing", &p), 0);
    EXPECT_EQ(p, (void *)&d); /* untouched */
    EXPECT_EQ(ht_get_ptr(table, "x", &p), 0);
    EXPECT_TRUE(log.has_message("Can't get key[\"x\"] of type HASH_PTR, key is type HASH_DOUBLE"));
    destroy_ht(&table);
}

TEST(HashTable, ReplacingAPointerDestroysTheOldOneOnce)
{
    destroyed = 0;
    HASH_TABLE *table = new_ht(8);
    int *first = (int *)malloc(sizeof(int));
    int *second = (int *)malloc(sizeof(int));
    ht_put_ptr(table, "p", first, count_destroy, NULL);
    // Same key, new pointer: the table calls the destroy function on first, then holds second. The
    // test must not free either one itself.
    ht_put_ptr(table, "p", second, count_destroy, NULL);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(table->key_count, 1u);

    /* Without a destroy function the old pointer is the caller's. */
    int stack_value = 0;
    // A stack address is acceptable here only because no destroy function goes with it; the table
    // never tries to free it on replacement or at the end.
    ht_put_ptr(table, "q", &stack_value, NULL, NULL);
    ht_put_ptr(table, "q", &stack_value, NULL, NULL);
    EXPECT_EQ(destroyed, 1);

    destroy_ht(&table);
    EXPECT_EQ(destroyed, 2); /* second, through its destroy function */
}

TEST(HashTable, NullStringsAndTakenStrings)
{
    LogCapture log;
    HASH_TABLE *table = new_ht(4);
    EXPECT_EQ(ht_put_string(table, "none", NULL), 1);
    // A non-NULL start value proves that the get really writes NULL. A stored NULL string is a
    // found key (returns 1), which differs from a missing key (returns 0).
    char *s = (char *)"sentinel";
    EXPECT_EQ(ht_get_string(table, "none", &s), 1);
    EXPECT_EQ(s, nullptr);

    // Unlike ht_put_string, this call takes over the given buffer instead of copying it, so it
    // must be heap memory and the caller must not free it.
    ht_put_string_ptr(table, "taken", strdup("one"));
    ht_put_string_ptr(table, "taken", strdup("two")); /* frees "one" */
    ht_get_string(table, "taken", &s);
    EXPECT_STREQ(s, "two");
    /* Replacing a NULL string frees nothing and says so at level 7. */
    log.clear();
    ht_put_string(table, "none", "now set");
    EXPECT_NE(log.text().find("node_ptr->data.string"), std::string::npos);
    ht_get_string(table, "none", &s);
    EXPECT_STREQ(s, "now set");
    destroy_ht(&table);
}

TEST(HashTable, EmptyKeysAndRemovals)
{
    LogCapture log;
    HASH_TABLE *table = new_ht(64);
    // A classic table refuses the empty key. Put logs the refusal, while get and remove just
    // return 0; the log is cleared in between so that the empty text proves their silence.
    EXPECT_EQ(ht_put_int(table, "", 1), 0);
    EXPECT_NE(log.text().find("Could not get a new node in table "), std::string::npos);
    log.clear();
    int64_t v = 0;
    EXPECT_EQ(ht_get_int(table, "", &v), 0);
    EXPECT_EQ(ht_remove(table, ""), 0);
    EXPECT_EQ(log.text(), "");

    // Two keys in one bucket, of which only the first is stored. Removing the second therefore has
    // to walk a non-empty list and find no match, a different path and message from removing a key
    // whose bucket is empty.
    std::vector<std::string> crowd = keys_sharing_a_bucket(table, 2);
    ht_put_int(table, crowd[0].c_str(), 1);
    EXPECT_EQ(ht_remove(table, crowd[1].c_str()), 0);
    EXPECT_TRUE(log.has_message("Can't delete key[\"" + crowd[1] + "\"]: inexisting key"));
    /* A key whose bucket is empty. */
    std::string lonely;
    for (int n = 0; lonely.empty(); n++) {
        std::string key = "z" + std::to_string(n);
        if (bucket_of(table, key) != bucket_of(table, crowd[0])) lonely = key;
    }
    EXPECT_EQ(ht_remove(table, lonely.c_str()), 0);
    // The message says table, but it is about the bucket: crowd[0] is still stored at this moment.
    EXPECT_TRUE(log.has_message("Can't remove key[\"" + lonely + "\"], table is empty"));

    EXPECT_EQ(ht_remove(table, crowd[0].c_str()), 1);
    EXPECT_EQ(table->key_count, 0u);
    EXPECT_EQ(ht_get_node(table, crowd[0].c_str()), nullptr);

    ht_put_int(table, "a", 1);
    ht_put_string(table, "b", "x");
    // Emptying drops the entries but keeps the table usable, as the put of "a" right after shows.
    EXPECT_EQ(empty_ht(table), 1);
    EXPECT_EQ(table->key_count, 0u);
    EXPECT_EQ(ht_get_node(table, "a"), nullptr);
    EXPECT_EQ(ht_put_int(table, "a", 2), 1);
    destroy_ht(&table);
}

TEST(HashTable, EachTableHasItsOwnSeedAndBucketsFollowIt)
{
    HASH_TABLE *a = new_ht(1024), *b = new_ht(1024);
    EXPECT_NE(a->seed, b->seed);
    // The last key has 31 bytes, one full 16-byte MurmurHash3 block plus a 15-byte tail; the short
    // ones consist of a tail only. Both paths of the hash are thus compared.
    for (const char *key : {"alpha", "beta", "gamma", "a much longer key of many bytes"}) {
        ht_put_int(a, key, 1);
        ht_put_int(b, key, 1);
        for (HASH_TABLE *t : {a, b}) {
            HASH_NODE *node = ht_get_node(t, key);
            uint64_t h[2];
            ht_murmur3_x64_128(key, strlen(key), t->seed, h);
            EXPECT_EQ(node->hash, h[0]);
            int found = 0;
            // Compares node addresses and counts the hits, so a node that is missing from its
            // bucket or linked twice fails the check of 1.
            list_foreach(t->hash_table[h[0] % t->size], item) found += item->ptr == node;
            EXPECT_EQ(found, 1);
        }
    }
    destroy_ht(&a);
    destroy_ht(&b);
}

TEST(HashTable, SearchPrintAndDestroy)
{
    LogCapture log;
    HASH_TABLE *table = new_ht(8);
    ht_put_int(table, "one", 1);
    ht_put_int(table, "two", 2);
    ht_put_string(table, "name", "n");
    // A search without a match returns NULL, not an empty list, so callers have to test the result
    // before they use it.
    EXPECT_EQ(ht_search(table, match_none), nullptr);
    LIST *ints = ht_search(table, match_ints);
    ASSERT_NE(ints, nullptr);
    std::vector<std::string> found = list_texts(ints);
    // Compared as a set because the order follows the buckets, and those change with the table's
    // seed.
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()), (std::set<std::string>{"one", "two"}));
    list_destroy(&ints);
    LIST *all = ht_search(table, match_all);
    EXPECT_EQ(all->item_count, 3u);
    list_destroy(&all);
    destroy_ht(&table);

    // A single key keeps the printed text predictable, since with several the order would depend
    // on the seed.
    HASH_TABLE *single = new_ht(4);
    ht_put_int(single, "solo", 1);
    testing::internal::CaptureStdout();
    ht_print(single);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "key:solo node:solo\n");

    EXPECT_EQ(destroy_ht(&single), 1);
    // destroy_ht takes the address of the pointer in order to reset it to NULL. A second call then
    // finds NULL, returns 0 and logs instead of freeing twice.
    EXPECT_EQ(single, nullptr);
    log.clear();
    EXPECT_EQ(destroy_ht(&single), 0);
    EXPECT_NE(log.text().find("(*table)"), std::string::npos);
}

// ---- resizing, copying, numbers ----

TEST(HashResize, CollisionPercentageAndOptimalSizes)
{
    HASH_TABLE *table = new_ht(10);
    EXPECT_EQ(ht_get_table_collision_percentage(table), 0);
    for (const std::string &key : keys_sharing_a_bucket(table, 3)) ht_put_int(table, key.c_str(), 1);
    // One bucket of ten is crowded, which gives 10. The two surplus keys in it do not count
    // separately, or the result would be 20.
    EXPECT_EQ(ht_get_table_collision_percentage(table), 10);
    destroy_ht(&table);

    // Each table starts with 7 buckets, so the expected size follows from the key count alone. The
    // sizes are primes not below that count: 10 keys give 13, 12 give 17, 100 give 131.
    struct {
        int keys;
        uint64_t size;
    } cases[] = {{0, 2}, {1, 2}, {2, 2}, {4, 5}, {10, 13}, {12, 17}, {100, 131}};
    for (const auto &c : cases) {
        HASH_TABLE *t = new_ht(7);
        for (int i = 0; i < c.keys; i++) ht_put_int(t, ("k" + std::to_string(i)).c_str(), i);
        EXPECT_EQ(ht_get_optimal_size(t), c.size) << c.keys << " keys";
        destroy_ht(&t);
    }
    std::vector<uint64_t> primes;
    for (uint64_t n = 0; n < 60; n++)
        if (is_prime(n)) primes.push_back(n);
    EXPECT_EQ(primes, (std::vector<uint64_t>{2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37, 41, 43, 47, 53, 59}));
    // Squares of primes have no divisor below their root, so a trial division that stops one step
    // early would call 25 and 49 prime.
    EXPECT_EQ(is_prime(25), 0);
    EXPECT_EQ(is_prime(49), 0);
    EXPECT_EQ(is_prime(7919), 1);
    EXPECT_EQ(next_prime(0), 2u);
    // The search starts above its argument: 13 is prime itself, yet the answer is 17. From 120 it
    // must step over 121 = 11 * 11 to reach 127.
    EXPECT_EQ(next_prime(13), 17u);
    EXPECT_EQ(next_prime(120), 127u);
}

TEST(HashResize, ShrinkingAndGrowingKeepEveryKey)
{
    LogCapture log;
    HASH_TABLE *table = new_ht(7);
    std::map<std::string, int64_t> truth;
    for (int i = 0; i < 200; i++) {
        std::string key = "key-" + std::to_string(i * 37);
        truth[key] = i;
        ht_put_int(table, key.c_str(), i);
    }
    // Checks the whole state after a resize. Each node must sit in bucket hash % size, have no
    // pending rehash mark and be counted once, with 200 in total, and each key must still give its
    // value. table is captured by reference because ht_resize receives its address.
    auto check = [&](uint64_t size) {
        EXPECT_EQ(table->size, size);
        EXPECT_EQ(table->key_count, truth.size());
        uint64_t nodes = 0;
        for (uint64_t b = 0; b < table->size; b++) {
            list_foreach(table->hash_table[b], item)
            {
                HASH_NODE *node = (HASH_NODE *)item->ptr;
                EXPECT_EQ(node->hash % table->size, b);
                EXPECT_EQ(node->rehash_pending, 0);
                nodes++;
            }
        }
        EXPECT_EQ(nodes, truth.size());
        for (const auto &[key, value] : truth) {
            int64_t v = -1;
            EXPECT_EQ(ht_get_int(table, key.c_str(), &v), 1) << key;
            EXPECT_EQ(v, value);
        }
    };
    /* Same size: every node keeps its bucket and its order. */
    std::vector<std::vector<HASH_NODE *>> before(7);
    for (int b = 0; b < 7; b++) list_foreach(table->hash_table[b], item) before[b].push_back((HASH_NODE *)item->ptr);
    EXPECT_EQ(ht_resize(&table, 7), 1);
    for (int b = 0; b < 7; b++) {
        std::vector<HASH_NODE *> after;
        list_foreach(table->hash_table[b], item) after.push_back((HASH_NODE *)item->ptr);
        EXPECT_EQ(after, before[b]);
    }
    // The sizes run one after the other on the same table, so each resize starts from the layout
    // left by the last one. They alternate between shrinking and growing, with 1 as the extreme
    // where all 200 nodes share a list.
    for (uint64_t size : {3u, 7u, 1u, 257u, 2u, 1000u}) {
        EXPECT_EQ(ht_resize(&table, size), 1);
        check(size);
    }
    EXPECT_EQ(ht_resize(&table, 0), 0);
    EXPECT_NE(log.text().find("invalid size 0 for hash table "), std::string::npos);
    check(1000);
    destroy_ht(&table);
}

TEST(HashResize, OptimizeResizesOnlyWhenBucketsCollide)
{
    HASH_TABLE *table = new_ht(101);
    ht_put_int(table, "only", 1);
    // One key cannot collide, so nothing is resized even though 101 buckets are far more than it
    // needs.
    EXPECT_EQ(ht_optimize(&table), 0);
    EXPECT_EQ(table->size, 101u);
    destroy_ht(&table);

    HASH_TABLE *crowded = new_ht(1);
    for (int i = 0; i < 10; i++) ht_put_int(crowded, ("k" + std::to_string(i)).c_str(), i);
    int still = ht_optimize(&crowded);
    EXPECT_EQ(crowded->size, 13u);
    // A return of 1 means that collisions remain after the resize. Whether ten keys collide in 13
    // buckets depends on the random seed, so the expected value is computed from the table instead
    // of being fixed.
    EXPECT_EQ(still, ht_get_table_collision_percentage(crowded) != 0 ? 1 : 0);
    for (int i = 0; i < 10; i++) EXPECT_NE(ht_get_node(crowded, ("k" + std::to_string(i)).c_str()), nullptr);
    destroy_ht(&crowded);

    LogCapture log;
    // Only bucket tables can be optimized; a trie is turned down with 0 and a message giving both
    // mode values.
    HASH_TABLE *trie = new_ht_trie(26, 'a');
    EXPECT_EQ(ht_optimize(&trie), 0);
    EXPECT_TRUE(log.has_message("unsupported table->mode (256 instead or 128)"));
    destroy_ht(&trie);
}

TEST(HashDuplicate, CopiesValuesAndPointersByTheirDuplicateFunction)
{
    destroyed = 0;
    HASH_TABLE *table = new_ht(16);
    int shared = 7;
    int *owned = (int *)malloc(sizeof(int));
    *owned = 11;
    ht_put_int(table, "i", 3);
    ht_put_double(table, "d", 1.5);
    ht_put_string(table, "s", "text");
    ht_put_ptr(table, "shared", &shared, NULL, NULL);
    ht_put_ptr(table, "owned", owned, count_destroy, dup_int);

    // The copy gets its own seed, so its keys are spread anew. Strings are copied, a pointer with
    // a duplicate function is passed through it, and one without is shared as it is.
    HASH_TABLE *copy = ht_duplicate(table);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->key_count, 5u);
    EXPECT_NE(copy->seed, table->seed);
    char *s = NULL;
    void *p = NULL;
    ht_get_string(copy, "s", &s);
    EXPECT_STREQ(s, "text");
    char *original = NULL;
    ht_get_string(table, "s", &original);
    EXPECT_NE(s, original);
    ht_get_ptr(copy, "shared", &p);
    EXPECT_EQ(p, &shared);
    ht_get_ptr(copy, "owned", &p);
    EXPECT_NE(p, owned);
    EXPECT_EQ(*(int *)p, 11);
    destroy_ht(&copy);
    EXPECT_EQ(destroyed, 1); /* the copy's own pointer only */
    EXPECT_EQ(shared, 7);
    // Reading the original after the copy is gone shows that the two tables own separate ints.
    EXPECT_EQ(*owned, 11);
    destroy_ht(&table);
    EXPECT_EQ(destroyed, 2);
}

TEST(HashDuplicate, AFailedDuplicateCancelsTheCopy)
{
    LogCapture log;
    HASH_TABLE *table = new_ht(4);
    int x = 1;
    ht_put_ptr(table, "p", &x, NULL, dup_fails);
    // One value that cannot be duplicated makes the whole call return NULL, with no partial copy
    // for the caller to release. The source table stays valid and is still destroyed normally.
    EXPECT_EQ(ht_duplicate(table), nullptr);
    EXPECT_TRUE(log.has_message("duplicate_func returned NULL for key [p]"));
    char expected[128];
    // The message contains the table's address, so the expected text is built at run time with the
    // same %p format.
    snprintf(expected, sizeof(expected), "problem when trying to duplicate value in %p, duplication cancelled",
             (void *)table);
    EXPECT_TRUE(log.has_message(expected));
    destroy_ht(&table);
}

TEST(HashNumbers, PointersByNumber)
{
    LogCapture log;
    destroyed = 0;
    HASH_TABLE *table = new_ht(8);
    int *a = (int *)malloc(sizeof(int));
    int *b = (int *)malloc(sizeof(int));
    // The number itself selects the bucket: 42, 50 and 58 all fall in bucket 2 of 8, while 3 and 7
    // fall in empty ones. Nodes stored this way have no key string, so key is NULL and code that
    // walks a mixed table must allow for it.
    EXPECT_EQ(ht_put_ptr_ex(table, 42, a, count_destroy, NULL), 1);
    EXPECT_EQ(ht_put_ptr_ex(table, 42, b, count_destroy, NULL), 1);
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(table->key_count, 1u);
    EXPECT_EQ(ht_put_ptr_ex(table, 50, &destroyed, NULL, NULL), 1); /* 50 % 8 == 42 % 8 */
    void *p = NULL;
    EXPECT_EQ(ht_get_ptr_ex(table, 42, &p), 1);
    EXPECT_EQ(p, b);
    EXPECT_EQ(ht_get_ptr_ex(table, 50, &p), 1);
    EXPECT_EQ(p, &destroyed);
    EXPECT_EQ(ht_get_ptr_ex(table, 7, &p), 0);
    EXPECT_EQ(ht_get_node_ex(table, 42)->key, nullptr);

    EXPECT_EQ(ht_remove_ex(table, 3), 0);
    EXPECT_TRUE(log.has_message("Can't remove key[\"3\"], table is empty"));
    // 58 shares its bucket with 42 and 50, so the removal searches a filled list and reports an
    // unknown key, not an empty table.
    EXPECT_EQ(ht_remove_ex(table, 58), 0);
    EXPECT_TRUE(log.has_message("Can't delete key[\"58\"]: inexisting key"));
    EXPECT_EQ(ht_remove_ex(table, 42), 1);
    EXPECT_EQ(destroyed, 2);
    EXPECT_EQ(table->key_count, 1u);
    destroy_ht(&table);
}

// ---- trie mode ----

TEST(HashTrie, LowerCaseAlphabetAndRefusedCharacters)
{
    LogCapture log;
    // Each node has 26 child slots and a character's slot is its distance from 'a': 'a' is 0 and
    // 'z' is 25. Anything outside that range cannot be stored.
    HASH_TABLE *trie = new_ht_trie(26, 'a');
    ASSERT_NE(trie, nullptr);
    EXPECT_EQ(trie->mode, HASH_TRIE);
    EXPECT_EQ(ht_put_int(trie, "abc", 1), 1);
    EXPECT_EQ(ht_put_int(trie, "abd", 2), 1);
    EXPECT_EQ(ht_put_int(trie, "b", 3), 1);

    /* A key the alphabet cannot hold is refused, not stored under another
     * character (it would land on the branch of "abc"). */
    EXPECT_EQ(ht_put_int(trie, "Abc", 9), 0);
    // 'A' is 65 and 'a' is 97, so the slot would be -32, which as an unsigned 64-bit number is
    // 2^64 - 32 = 18446744073709551584.
    EXPECT_TRUE(log.has_message("Invalid value 18446744073709551584 for character at position 0 of Abc, key refused"));
    int64_t v = 0;
    EXPECT_EQ(ht_get_int(trie, "abc", &v), 1);
    EXPECT_EQ(v, 1);
    EXPECT_EQ(ht_get_int(trie, "Abc", &v), 0);
    // The lookup logs that it falls back to slot 0, which is 'a' and leads to the existing "abc".
    // It must still return 0 and not hand out that key's value.
    EXPECT_TRUE(log.has_message("Invalid value 18446744073709551584 for charater at index 0 of Abc, set to 0"));
    EXPECT_EQ(ht_put_int(trie, "ab\xc3\xa9", 1), 0); /* bytes from 0x80 up */
    EXPECT_EQ(ht_remove(trie, "Abc"), 0);
    EXPECT_EQ(trie->key_count, 3u);
    EXPECT_EQ(ht_get_int(trie, "abc", &v), 1);
    destroy_ht(&trie);
}

TEST(HashTrie, EmptyKeyPrefixesAndUncheckedTypes)
{
    LogCapture log;
    HASH_TABLE *trie = new_ht_trie(26, 'a');
    // A trie accepts and counts the empty key, where a classic table refuses it, but ht_get_int
    // does not find it again.
    EXPECT_EQ(ht_put_int(trie, "", 5), 1);
    EXPECT_EQ(trie->key_count, 1u);
    int64_t v = 0;
    EXPECT_EQ(ht_get_int(trie, "", &v), 0);

    ht_put_double(trie, "key", 1.5);
    // Here a put with another type replaces the value instead of being refused. The count stays at
    // 2, for the empty key and "key"; a get with the wrong type is still refused and logged.
    EXPECT_EQ(ht_put_int(trie, "key", 4), 1); /* no type check in a trie */
    EXPECT_EQ(ht_get_int(trie, "key", &v), 1);
    EXPECT_EQ(v, 4);
    EXPECT_EQ(trie->key_count, 2u);
    ht_put_string(trie, "str", "old");
    ht_put_int(trie, "str", 1); /* frees the old string (ASan would tell) */

    log.clear();
    EXPECT_EQ(ht_get_int(trie, "ke", &v), 0);
    EXPECT_EQ(log.text(), "");
    // ht_get_node also returns inner path nodes, so a non-NULL result on a trie does not mean that
    // the key exists. The leaf field tells: "ke" is only the way to "key", and ht_get_int returns
    // 0 for it without logging.
    HASH_NODE *path = ht_get_node(trie, "ke");
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path->leaf, 0);
    EXPECT_EQ(path->trie_char, 'e');
    EXPECT_EQ(_ht_is_leaf_node_trie(trie, "key"), 1);
    EXPECT_EQ(_ht_is_leaf_node_trie(trie, "ke"), 0);
    EXPECT_EQ(_ht_is_leaf_node_trie(NULL, "ke"), -1);

    double d = 0;
    EXPECT_EQ(ht_get_double(trie, "key", &d), 0);
    EXPECT_TRUE(log.has_message("Can't get key[\"key\"] of type HASH_DOUBLE, key is type HASH_INT"));
    void *p = NULL;
    EXPECT_EQ(ht_get_ptr(trie, "key", &p), 0);
    EXPECT_TRUE(log.has_message("Can't get key[\"key\"] of type HASH_PTR , key is type HASH_INT"));

    destroyed = 0;
    ht_put_ptr(trie, "ptr", malloc(4), count_destroy, NULL);
    ht_put_ptr(trie, "ptr", malloc(4), count_destroy, NULL);
    EXPECT_EQ(destroyed, 1);
    destroy_ht(&trie);
    EXPECT_EQ(destroyed, 2);
}

TEST(HashTrie, BranchingPointAndLongestPrefix)
{
    HASH_TABLE *trie = new_ht_trie(26, 'a');
    ht_put_int(trie, "abc", 1);
    // 0 means that no branch lies on the key's path. Once "abd" is added the paths part at the
    // third character, so the result is 3 and the shared prefix is "ab".
    EXPECT_EQ(_ht_check_trie_divergence(trie, "abc"), 0u);
    // The returned prefix is a heap string that the caller has to free.
    char *prefix = _ht_find_longest_prefix_trie(trie, "abc");
    EXPECT_STREQ(prefix, "abc");
    free(prefix);
    ht_put_int(trie, "abd", 2);
    EXPECT_EQ(_ht_check_trie_divergence(trie, "abc"), 3u);
    prefix = _ht_find_longest_prefix_trie(trie, "abc");
    EXPECT_STREQ(prefix, "ab");
    free(prefix);
    destroy_ht(&trie);
}

TEST(HashTrie, RemovalKeepsEveryOtherKey)
{
    /* Random puts and removals on a small alphabet, against a std::map. */
    std::mt19937 rng(1234);
    HASH_TABLE *trie = new_ht_trie(3, 'a');
    std::map<std::string, int64_t> truth;
    for (int step = 0; step < 3000; step++) {
        std::string key;
        int length = (int)(rng() % 5);
        for (int i = 0; i < length; i++) key += (char)('a' + rng() % 3);
        if (rng() % 3) {
            ht_put_int(trie, key.c_str(), step);
            truth[key] = step;
        } else {
            int removed = ht_remove(trie, key.c_str());
            EXPECT_EQ(removed, truth.erase(key) ? 1 : 0) << key;
        }
        // ASSERT stops at the first step where the counts drift apart, which points to the
        // operation responsible.
        ASSERT_EQ(trie->key_count, truth.size());
    }
    for (const auto &[key, value] : truth) {
        // The empty key is counted and can be removed, but a get does not find it, so it is left
        // out of this lookup loop only.
        if (key.empty()) continue;
        int64_t v = -1;
        EXPECT_EQ(ht_get_int(trie, key.c_str(), &v), 1) << key;
        EXPECT_EQ(v, value);
    }
    /* Removing every key leaves no path node behind but the root. */
    for (const auto &entry : truth) EXPECT_EQ(ht_remove(trie, entry.first.c_str()), 1);
    EXPECT_EQ(trie->key_count, 0u);
    for (int i = 0; i < 3; i++) EXPECT_EQ(trie->root->children[i], nullptr);
    destroy_ht(&trie);
}

TEST(HashTrie, SearchPrintAndEmpty)
{
    HASH_TABLE *trie = new_ht_trie(26, 'a');
    ht_put_int(trie, "b", 5);
    ht_put_string(trie, "ab", "x");
    ht_put_int(trie, "a", 1);
    LIST *all = ht_search(trie, match_all);
    EXPECT_EQ(list_texts(all), (std::vector<std::string>{"a", "ab", "b"})); /* pre-order */
    list_destroy(&all);
    EXPECT_EQ(ht_search(trie, match_none), nullptr);

    HASH_TABLE *one = new_ht_trie(26, 'a');
    ht_put_int(one, "key", 5);
    testing::internal::CaptureStdout();
    ht_print(one);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "key: key, val: int: 5\n");
    destroy_ht(&one);

    // Emptying a trie leaves it ready for new keys, so a put directly afterwards works and counts
    // from 0.
    EXPECT_EQ(empty_ht(trie), 1);
    EXPECT_EQ(trie->key_count, 0u);
    EXPECT_EQ(ht_get_node(trie, "a"), nullptr);
    ht_put_int(trie, "a", 2);
    EXPECT_EQ(trie->key_count, 1u);
    destroy_ht(&trie);
}

TEST(HashCompletion, TrieListsThePrefixAndTheKeysBelowIt)
{
    HASH_TABLE *trie = new_ht_trie(26, 'a');
    for (const char *key : {"car", "cart", "cat", "dog"}) ht_put_int(trie, key, 1);
    LIST *list = ht_get_completion_list(trie, "car", 10);
    // The list opens with the typed text itself, then gives the keys below it, longer ones before
    // the key they extend. "car" appears twice, once as the typed text and once as a stored key.
    EXPECT_EQ(list_texts(list), (std::vector<std::string>{"car", "cart", "car"}));
    list_destroy(&list);
    list = ht_get_completion_list(trie, "ca", 10);
    // "ca" is listed although it is no key, so callers cannot take the first item for a stored
    // entry.
    EXPECT_EQ(list_texts(list), (std::vector<std::string>{"ca", "cart", "car", "cat"}));
    list_destroy(&list);
    /* A broken path lists the first characters of all keys. */
    list = ht_get_completion_list(trie, "x", 10);
    // Four keys give two items because "car", "cart" and "cat" share the branch 'c'. The empty
    // text has the same result.
    EXPECT_EQ(list_texts(list), (std::vector<std::string>{"c", "d"}));
    list_destroy(&list);
    list = ht_get_completion_list(trie, "", 10);
    EXPECT_EQ(list_texts(list), (std::vector<std::string>{"c", "d"}));
    list_destroy(&list);
    destroy_ht(&trie);
}

TEST(HashCompletion, ClassicMatchesCaseInsensitivelyWithinTheMaximum)
{
    LogCapture log;
    HASH_TABLE *table = new_ht(32);
    for (const char *key : {"Apple", "apricot", "APEX", "banana"}) ht_put_int(table, key, 1);
    // A maximum of 0 means no limit, so all three matches come back.
    LIST *list = ht_get_completion_list(table, "ap", 0);
    std::vector<std::string> found = list_texts(list);
    EXPECT_EQ(std::set<std::string>(found.begin(), found.end()),
              (std::set<std::string>{"Apple", "apricot", "APEX"}));
    list_destroy(&list);

    // Three keys match but only two fit, so one is dropped and the message about space must appear
    // exactly once. Which one is dropped depends on the bucket order.
    list = ht_get_completion_list(table, "AP", 2);
    EXPECT_EQ(list->item_count, 2u);
    list_destroy(&list);
    std::string text = log.text();
    size_t first = text.find("not enough space in list or memory error, key ");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(text.find("not enough space in list", first + 1), std::string::npos);

    EXPECT_EQ(ht_get_completion_list(table, "zz", 0), nullptr);
    destroy_ht(&table);
}
