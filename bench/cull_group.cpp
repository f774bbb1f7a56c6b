/* Grouping 20,000 culled frames: every pair is tested for duplicates and
 * neighbours in time for bursts. The frames are a day of shooting: bursts
 * of five frames a second apart (nearly the same picture), some frames
 * shot twice hours apart, the rest unlike each other. Target: under 2 s. */
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cull/cull.h"

static std::vector<CULL_ITEM> shoot(size_t count)
{
    std::vector<CULL_ITEM> items(count);
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&seed]() {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return seed;
    };
    uint64_t scene = next();
    for (size_t i = 0; i < count; i++) {
        CULL_ITEM &it = items[i];
        it.id = (int64_t)i + 1;
        it.captured = 1700000000 + (int64_t)i * 3 - (int64_t)(i % 5) * 2;
        if (i % 5 == 0) scene = next();
        /* A burst frame differs from its scene by a bit or two. */
        it.info.hash = scene ^ (1ull << (next() % 64)) ^ (i % 3 ? 0 : 1ull << (next() % 64));
        for (int k = 0; k < CULL_SIGNATURE_SIZE; k++) it.info.signature[k] = (int8_t)((scene >> (k % 57)) & 63) - 32;
        it.info.sharpness = (float)(next() % 1000);
        it.info.eye_openness = -1.0f;
        it.analysed = 1;
    }
    /* Every 50th frame shot again later. */
    for (size_t i = 100; i < count; i += 50) {
        items[i].info.hash = items[i - 100].info.hash;
        memcpy(items[i].info.signature, items[i - 100].info.signature, CULL_SIGNATURE_SIZE);
    }
    return items;
}

static void BM_CullGroup(benchmark::State &state)
{
    std::vector<CULL_ITEM> master = shoot((size_t)state.range(0));
    size_t groups_made = 0;
    for (auto _ : state) {
        std::vector<CULL_ITEM> items = master;
        CULL_GROUP *groups = NULL;
        size_t count = 0;
        if (cull_group(items.data(), items.size(), &groups, &count) != 0) state.SkipWithError("grouping failed");
        groups_made = count;
        free(groups);
    }
    state.counters["groups"] = (double)groups_made;
}
BENCHMARK(BM_CullGroup)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
