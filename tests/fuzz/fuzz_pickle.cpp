/* libFuzzer entry point for the checkpoint pickle machine: the input is a
 * pickle. The test build replays its corpus (replay_main.cpp); to fuzz, with
 * clang:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I quarrow-library/src \
 *     tests/fuzz/fuzz_pickle.cpp quarrow-library/src/q_pickle.cpp quarrow-library/src/q_log.cpp */
#include <cstdint>
#include <cstddef>

#include "q_pickle.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PK_MACHINE machine;
    PK_VALUE *top = pk_run(&machine, data, size);
    if (top) {
        /* Touch what the reader would read. */
        volatile uint64_t sink = top->count;
        for (uint64_t i = 0; i < top->count; i++) sink = sink + (uint64_t)top->items[i]->kind;
        pk_free(&machine);
    }
    return 0;
}
