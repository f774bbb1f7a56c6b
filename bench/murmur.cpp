/* MurmurHash3 x64 128 over a 92 KB record (the size of an edit record,
 * fingerprinted on every render). Target: tens of microseconds. */
#include <benchmark/benchmark.h>

#include <vector>

#include "q_murmur.h"

static void BM_Murmur3_x64_128(benchmark::State &state)
{
    std::vector<unsigned char> record((size_t)state.range(0));
    for (size_t i = 0; i < record.size(); i++) record[i] = (unsigned char)(i * 31);
    uint64_t out[2];
    for (auto _ : state) {
        ht_murmur3_x64_128(record.data(), record.size(), 0x5eed, out);
        benchmark::DoNotOptimize(out[0]);
    }
    state.SetBytesProcessed((int64_t)state.iterations() * state.range(0));
}
BENCHMARK(BM_Murmur3_x64_128)->Arg(92 * 1024)->Unit(benchmark::kMicrosecond);
