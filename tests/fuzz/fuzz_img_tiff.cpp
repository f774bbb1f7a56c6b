/* libFuzzer entry point for the TIFF strip reader: the input is a TIFF file.
 * The test build replays its corpus (replay_main.cpp); to fuzz, with clang:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I src -I quarrow-library/src \
 *     $(pkg-config --cflags allegro-5) tests/fuzz/fuzz_img_tiff.cpp src/raw/img_tiff.cpp \
 *     src/raw/img_kind.cpp src/pipe/pipe_image.cpp src/pipe/pipe_output.cpp \
 *     quarrow-library/src/q_log.cpp quarrow-library/src/q_parallel.cpp \
 *     $(pkg-config --libs allegro-5) -lz
 * Each input is written to one private temporary file and read; large
 * declared sizes are expected to fail cleanly, not to be allocated. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "pipe/pipe_image.h"
#include "raw/img_open.h"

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
    static std::string input = fuzz_temp("img-tiff");
    FILE *f = fopen(input.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    int code = 0;
    PIPE_IMAGE *image = read_tiff(input.c_str(), &code, NULL);
    pipe_image_free(&image);
    /* the decoders alone, over the raw input */
    static uint8_t out[65536];
    tiff_lzw_decode(data, size, out, size < sizeof(out) ? size : sizeof(out));
    return 0;
}
