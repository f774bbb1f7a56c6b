/* libFuzzer entry point for lookgrid's .cube reader: the input is a .cube
 * file. The test build replays its corpus (replay_main.cpp); to fuzz, with
 * clang (from the repository root):
 *   clang -std=gnu11 -g -fsanitize=fuzzer-no-link,address,undefined -D_GNU_SOURCE -I include \
 *     -I plugins/common -c plugins/lookgrid/lookgrid.c -o lookgrid.o
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I include -I plugins/lookgrid \
 *     tests/fuzz/fuzz_cube.cpp lookgrid.o
 * Each input is written to one private temporary file and read; a table
 * that reads is applied to a few pixels spanning the encoding, highlights
 * and values below black included. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "lookgrid.h"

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
    static std::string input = fuzz_temp("cube");
    FILE *f = fopen(input.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    LOOKGRID_TABLE table;
    if (lookgrid_read(input.c_str(), &table) == 0) {
        float px[] = {0.0f, 0.5f, 1.0f, 3.0f, -1.0f, 0.001f, 0.18f, 0.9f, 2.0f};
        for (int i = 0; i < 3; i++) lookgrid_pixel(&table, i == 2 ? 0.5f : 1.0f, px + 3 * i);
        lookgrid_table_free(&table);
    }
    return 0;
}
