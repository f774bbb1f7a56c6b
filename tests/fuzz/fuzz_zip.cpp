/* libFuzzer entry point for the ZIP reader: the input is an archive. The
 * test build replays its corpus (replay_main.cpp); to fuzz, with clang:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I quarrow-library/src \
 *     tests/fuzz/fuzz_zip.cpp quarrow-library/src/q_zip.cpp quarrow-library/src/q_log.cpp -lz
 * Each input is written to one private temporary file, then searched by
 * name and by ending and extracted to memory and to a file. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "q_zip.h"

static std::string fuzz_temp(const char *tag)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-fuzz-" + tag + "-XXXXXX";
    int fd = mkstemp(templ.data());
    if (fd >= 0) close(fd);
    return templ;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string archive = fuzz_temp("zip");
    static std::string output = fuzz_temp("out");
    FILE *f = fopen(archive.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);

    char full[64];
    Q_ZIP_MEMBER member;
    for (const char *ending : {"", ".bin", ".txt", ".pkl"}) {
        if (q_zip_find_suffix(archive.c_str(), ending, full, sizeof(full)) != 0) continue;
        unsigned char *bytes = NULL;
        uint64_t length = 0;
        if (q_zip_read(archive.c_str(), full, 1 << 20, &bytes, &length) == 0) free(bytes);
        q_zip_extract(archive.c_str(), full, output.c_str());
        q_zip_find(archive.c_str(), full, &member);
    }
    return 0;
}
