/* Cost of one parallel loop over image rows: threads made per call
 * (q_parallel_for) against a kept team (q_parallel_team_for). */
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "q_parallel.h"

namespace {

// Times the same row-scaling body over the same float buffer through two loop calls, so the
// results differ only by how the threads are supplied. The benchmark argument is the number of
// rows, each 1024 floats wide, and the buffer reaches the body through the user pointer.
struct Rows {
    std::vector<float> data;
    uint64_t width;
};

void scale_rows(uint64_t begin, uint64_t end, void *user)
{
    Rows *r = (Rows *)user;
    // Only rows begin to end - 1 are written, so calls on disjoint spans share no element and need
    // no lock.
    for (uint64_t y = begin; y < end; y++)
        for (uint64_t x = 0; x < r->width; x++) r->data[y * r->width + x] *= 1.0001f;
}

void BM_ParallelFor(benchmark::State &state)
{
    Rows r{std::vector<float>((size_t)state.range(0) * 1024, 1.0f), 1024};
    for (auto _ : state) benchmark::DoNotOptimize(q_parallel_for(0, (uint64_t)state.range(0), 16, scale_rows, &r));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParallelFor)->Arg(64)->Arg(1024)->Arg(4096)->UseRealTime();

void BM_ParallelTeam(benchmark::State &state)
{
    Rows r{std::vector<float>((size_t)state.range(0) * 1024, 1.0f), 1024};
    // Made before the timed loop, so starting the team is not counted.
    Q_PARALLEL_TEAM *team = q_parallel_team_new(0);
    for (auto _ : state)
        benchmark::DoNotOptimize(q_parallel_team_for(team, 0, (uint64_t)state.range(0), 16, scale_rows, &r));
    q_parallel_team_free(&team);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ParallelTeam)->Arg(64)->Arg(1024)->Arg(4096)->UseRealTime();

} // namespace
