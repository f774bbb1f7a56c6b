/* libFuzzer entry point for the checkpoint reader: the input is a whole
 * checkpoint archive. The test build replays its corpus (replay_main.cpp);
 * to fuzz, with clang:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I quarrow-library/src \
 *     tests/fuzz/fuzz_pth.cpp quarrow-library/src/q_pth.cpp quarrow-library/src/q_pickle.cpp \
 *     quarrow-library/src/q_zip.cpp quarrow-library/src/q_log.cpp -lz
 * Seeds: the .pth files of tests/data/pth. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "q_pth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string path = [] {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-fuzz-pth-XXXXXX";
        int fd = mkstemp(templ.data());
        if (fd >= 0) close(fd);
        return templ;
    }();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    Q_PTH *pth = q_pth_load(path.c_str());
    if (pth) {
        volatile float sink = 0;
        for (uint64_t i = 0; i < pth->count; i++)
            for (uint64_t j = 0; j < pth->tensors[i].count; j++) sink = sink + pth->tensors[i].data[j];
        q_pth_free(&pth);
    }
    return 0;
}
