#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "q_common.h"
#include "q_mem_cache.h"
#include "q_murmur.h"
#include "test_support.h"

namespace {

/* Objects of the tests: a name, and a log of frees. */
std::vector<std::string> freed;

struct Obj {
    char name[16];
};

Obj *make(const char *name)
{
    Obj *o = (Obj *)calloc(1, sizeof(Obj));
    snprintf(o->name, sizeof o->name, "%s", name);
    return o;
}

void free_obj(void *value)
{
    freed.push_back(((Obj *)value)->name);
    free(value);
}

void *put(Q_MEM_CACHE *c, const char *key, Obj *o, uint64_t size)
{
    return q_mem_cache_put(c, key, strlen(key), o, size);
}

} // namespace

TEST(MemCache, BudgetEvictsOnlyWhatNobodyHolds)
{
    freed.clear();
    Q_MEM_CACHE *c = q_mem_cache_new(100, free_obj);
    ASSERT_NE(c, nullptr);
    Obj *a = make("A"), *b = make("B");
    EXPECT_EQ(put(c, "A", a, 60), a);
    EXPECT_EQ(put(c, "B", b, 60), b);
    /* 120 bytes above a budget of 100, but both are held. */
    EXPECT_EQ(q_mem_cache_count(c), 2u);
    EXPECT_EQ(q_mem_cache_bytes(c), 120u);
    EXPECT_TRUE(freed.empty());
    /* Giving A back evicts A, the least recent entry nobody holds. */
    EXPECT_EQ(q_mem_cache_release(c, a), 1);
    EXPECT_EQ(freed, std::vector<std::string>{"A"});
    EXPECT_EQ(q_mem_cache_bytes(c), 60u);
    EXPECT_EQ(q_mem_cache_count(c), 1u);
    EXPECT_EQ(q_mem_cache_get(c, "A", 1), nullptr);
    /* Within the budget, an entry nobody holds stays. */
    EXPECT_EQ(q_mem_cache_release(c, b), 1);
    EXPECT_EQ(q_mem_cache_get(c, "B", 1), b);
    EXPECT_EQ(q_mem_cache_release(c, b), 1);
    EXPECT_EQ(q_mem_cache_release(c, b), 0);
    q_mem_cache_destroy(&c);
    EXPECT_EQ(c, nullptr);
    EXPECT_EQ(freed, (std::vector<std::string>{"A", "B"}));
}

TEST(MemCache, GetMakesAnEntryTheMostRecent)
{
    for (int touch = 0; touch < 2; touch++) {
        SCOPED_TRACE(touch);
        freed.clear();
        Q_MEM_CACHE *c = q_mem_cache_new(130, free_obj);
        Obj *a = make("A"), *b = make("B"), *x = make("X");
        put(c, "A", a, 60);
        q_mem_cache_release(c, a);
        put(c, "B", b, 60);
        q_mem_cache_release(c, b); /* 120: both stay, nobody holds them */
        EXPECT_TRUE(freed.empty());
        if (touch) {
            EXPECT_EQ(q_mem_cache_get(c, "A", 1), a); /* A becomes the most recent */
            q_mem_cache_release(c, a);
        }
        put(c, "X", x, 60); /* 180 > 130: the least recent free entry goes */
        EXPECT_EQ(freed, std::vector<std::string>{touch ? "B" : "A"});
        EXPECT_EQ(q_mem_cache_bytes(c), 120u);
        q_mem_cache_release(c, x);

        /* With A held, B's last release evicts B and A stays. */
        freed.clear();
        Q_MEM_CACHE *d = q_mem_cache_new(100, free_obj);
        Obj *a2 = make("A"), *b2 = make("B");
        put(d, "A", a2, 60);
        put(d, "B", b2, 60);
        EXPECT_EQ(q_mem_cache_get(d, "A", 1), a2);
        EXPECT_EQ(q_mem_cache_release(d, b2), 1);
        EXPECT_EQ(freed, std::vector<std::string>{"B"});
        EXPECT_EQ(q_mem_cache_get(d, "A", 1), a2);
        for (int i = 0; i < 3; i++) EXPECT_EQ(q_mem_cache_release(d, a2), 1);
        q_mem_cache_destroy(&d);
        q_mem_cache_destroy(&c);
    }
}

TEST(MemCache, DuplicatePutReturnsTheCachedObject)
{
    freed.clear();
    Q_MEM_CACHE *c = q_mem_cache_new(1000, free_obj);
    Obj *first = make("first"), *second = make("second");
    EXPECT_EQ(put(c, "k", first, 10), first);
    EXPECT_EQ(put(c, "k", second, 10), first);
    EXPECT_EQ(freed, std::vector<std::string>{"second"});
    EXPECT_EQ(q_mem_cache_count(c), 1u);
    EXPECT_EQ(q_mem_cache_bytes(c), 10u);
    /* Offering the cached object itself frees nothing. */
    EXPECT_EQ(put(c, "k", first, 10), first);
    EXPECT_EQ(freed.size(), 1u);
    /* Three holds now: three releases succeed, the fourth does not. */
    EXPECT_EQ(q_mem_cache_release(c, first), 1);
    EXPECT_EQ(q_mem_cache_release(c, first), 1);
    EXPECT_EQ(q_mem_cache_release(c, first), 1);
    EXPECT_EQ(q_mem_cache_release(c, first), 0);
    q_mem_cache_destroy(&c);
}

TEST(MemCache, ZeroBudgetClearAndEmptyKey)
{
    freed.clear();
    Q_MEM_CACHE *c = q_mem_cache_new(0, free_obj);
    Obj *o[5];
    const char *keys[5] = {"k0", "k1", "k2", "k3", "k4"};
    for (int i = 0; i < 5; i++) o[i] = (Obj *)put(c, keys[i], make(keys[i]), 1);
    EXPECT_EQ(q_mem_cache_count(c), 5u);
    EXPECT_EQ(q_mem_cache_release(c, o[0]), 1);
    EXPECT_EQ(freed, std::vector<std::string>{"k0"}); /* gone at its last release */
    /* Budget 0 evicts at once; with a bigger budget, clear does it. */
    q_mem_cache_destroy(&c);
    freed.clear();

    c = q_mem_cache_new(1 << 20, free_obj);
    for (int i = 0; i < 5; i++) o[i] = (Obj *)put(c, keys[i], make(keys[i]), 1);
    for (int i = 2; i < 5; i++) q_mem_cache_release(c, o[i]);
    EXPECT_TRUE(freed.empty());
    q_mem_cache_clear(c);
    EXPECT_EQ(q_mem_cache_count(c), 2u);
    EXPECT_EQ(freed.size(), 3u);
    EXPECT_EQ(q_mem_cache_get(c, "k0", 2), o[0]);
    q_mem_cache_release(c, o[0]);

    /* The empty key is a key of its own. */
    Obj *empty = make("empty");
    EXPECT_EQ(q_mem_cache_put(c, NULL, 0, empty, 1), empty);
    EXPECT_EQ(q_mem_cache_get(c, "", 0), empty);
    EXPECT_EQ(q_mem_cache_get(c, NULL, 0), empty);
    EXPECT_EQ(q_mem_cache_get(c, "k", 1), nullptr);
    /* A key that differs only past a common prefix, or by length, misses. */
    EXPECT_EQ(q_mem_cache_get(c, "k0x", 3), nullptr);
    EXPECT_EQ(q_mem_cache_get(c, "k", 1), nullptr);
    /* Refusals. */
    EXPECT_EQ(q_mem_cache_get(NULL, "k0", 2), nullptr);
    EXPECT_EQ(q_mem_cache_get(c, NULL, 2), nullptr);
    EXPECT_EQ(q_mem_cache_put(c, "z", 1, NULL, 1), nullptr);
    EXPECT_EQ(q_mem_cache_release(c, NULL), 0);
    EXPECT_EQ(q_mem_cache_count(NULL), 0u);
    q_mem_cache_destroy(&c); /* frees held entries too */
    EXPECT_EQ(freed.size(), 6u);
    q_mem_cache_destroy(&c);
    q_mem_cache_destroy(NULL);
}

TEST(MemCache, HeldEntriesSurviveConcurrentReaders)
{
    /* Readers on several threads get, check and release stamps while the
     * budget holds only a few: an object is never freed under a holder. */
    struct Stamp {
        std::atomic<int> alive;
        int key;
    };
    static std::atomic<int> frees{0};
    frees = 0;
    Q_MEM_CACHE *c = q_mem_cache_new(4 * 64, [](void *v) {
        Stamp *s = (Stamp *)v;
        s->alive = 0;
        frees++;
        delete s;
    });
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 3000; i++) {
                int key = (i * 7 + t) % 16;
                Stamp *s = (Stamp *)q_mem_cache_get(c, &key, sizeof key);
                if (!s) {
                    Stamp *fresh = new Stamp;
                    fresh->alive = 1;
                    fresh->key = key;
                    s = (Stamp *)q_mem_cache_put(c, &key, sizeof key, fresh, 64);
                }
                if (!s || s->alive.load() != 1 || s->key != key) bad++;
                if (q_mem_cache_release(c, s) != 1) bad++;
            }
        });
    for (auto &th : threads) th.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_LE(q_mem_cache_bytes(c), 4u * 64);
    uint64_t left = q_mem_cache_count(c);
    q_mem_cache_destroy(&c);
    EXPECT_GT(frees.load(), (int)left);
}

TEST(MemCache, KeyHashIsMurmurWithTheQmc1Seed)
{
    Q_MEM_CACHE *c = q_mem_cache_new(100, NULL);
    int value = 1;
    q_mem_cache_put(c, "stamp", 5, &value, 4);
    uint64_t want[2];
    ht_murmur3_x64_128("stamp", 5, 0x514D4331u, want);
    ASSERT_NE(c->head, nullptr);
    EXPECT_EQ(c->head->hash, want[0]);
    q_mem_cache_release(c, &value);
    q_mem_cache_destroy(&c); /* no free function: nothing freed */
}
