/* libFuzzer entry point for the DNG camera profile reader: the input is a
 * ".dcp" file. The test build replays its corpus (replay_main.cpp); to fuzz,
 * with clang:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I src -I quarrow-library/src \
 *     tests/fuzz/fuzz_dcp.cpp src/camera/dcp_file.cpp quarrow-library/src/q_tiff.cpp \
 *     quarrow-library/src/q_files.cpp quarrow-library/src/q_list.cpp quarrow-library/src/q_log.cpp
 * Each input is written to one private temporary file and read; a profile
 * that reads has its tables walked and its tone curve evaluated. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "camera/dcp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string input = [] {
        const char *tmp = getenv("TMPDIR");
        std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-fuzz-dcp-XXXXXX";
        int fd = mkstemp(templ.data());
        if (fd >= 0) close(fd);
        return templ;
    }();
    FILE *f = fopen(input.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    DCP_PROFILE p;
    if (dcp_load(input.c_str(), &p) == 0) {
        const DCP_TABLE *tables[2] = {&p.hue_sat_map, &p.look_table};
        volatile float sum = 0;
        for (const DCP_TABLE *t : tables)
            for (int k = 0; k < t->count; k++) {
                size_t n = (size_t)t->hue_divisions * t->sat_divisions * t->val_divisions * 3;
                sum = sum + t->data[k][0] + t->data[k][n - 1];
            }
        for (uint64_t i = 0; i < 2 * p.tone_curve_points; i++) sum = sum + p.tone_curve[i];
        (void)sum;
        dcp_profile_free(&p);
    }
    return 0;
}
