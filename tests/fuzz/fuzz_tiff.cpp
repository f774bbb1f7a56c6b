/* libFuzzer entry point for the TIFF directory reader and the embedded-ICC
 * container walks: the input is an image held in memory. The test build
 * replays its corpus (replay_main.cpp); to fuzz, with clang:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I quarrow-library/src \
 *     tests/fuzz/fuzz_tiff.cpp quarrow-library/src/q_tiff.cpp quarrow-library/src/q_icc.cpp \
 *     quarrow-library/src/q_log.cpp -lz
 * Every kept entry of IFD0 and of the directories its pointer tags name is
 * read in full as numbers and as text; the input is copied into a buffer of
 * exactly its size so that any read past it is caught. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "q_icc.h"
#include "q_tiff.h"

static void read_all(const Q_TIFF *tiff)
{
    for (uint64_t i = 0; i < tiff->count; i++) {
        const Q_TIFF_ENTRY *e = &tiff->entries[i];
        std::vector<double> values(e->count < 70000 ? e->count : 70000);
        q_tiff_get_doubles(tiff, e->tag, values.data(), values.size());
        char text[512];
        q_tiff_get_ascii(tiff, e->tag, text, sizeof text);
        q_tiff_get_ascii(tiff, e->tag, text, 1);
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned char *copy = (unsigned char *)malloc(size ? size : 1);
    if (!copy) return 0;
    memcpy(copy, data, size);
    Q_TIFF *ifd0 = q_tiff_parse(copy, size);
    if (ifd0) {
        read_all(ifd0);
        for (uint16_t tag : {(uint16_t)34665, (uint16_t)34853, (uint16_t)330}) {
            double at = 0;
            if (q_tiff_get_doubles(ifd0, tag, &at, 1) == 1 && at >= 0 && at < 1e12) {
                Q_TIFF *sub = q_tiff_parse_ifd(copy, size, (uint64_t)at);
                if (sub) read_all(sub);
                q_tiff_free(&sub);
            }
        }
        q_tiff_free(&ifd0);
    }
    unsigned char *icc = NULL;
    size_t icc_len = 0;
    if (q_icc_from_buffer(copy, size, &icc, &icc_len) == 1) free(icc);
    free(copy);
    return 0;
}
