/* libFuzzer entry point for the FITS readers (image, one plane, Bayer
 * mosaic): the input is a FITS file. The test build replays its corpus
 * (replay_main.cpp); to fuzz, with clang:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I src -I quarrow-library/src \
 *     $(pkg-config --cflags allegro-5) tests/fuzz/fuzz_fits.cpp src/raw/img_fits.cpp \
 *     src/raw/img_fits_mosaic.cpp src/raw/raw_image.cpp src/pipe/pipe_image.cpp \
 *     src/pipe/pipe_output.cpp quarrow-library/src/q_log.cpp quarrow-library/src/q_time.cpp \
 *     quarrow-library/src/q_parallel.cpp $(pkg-config --libs allegro-5)
 * Each input is written to one private temporary file and read by each
 * reader in turn. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "pipe/pipe_image.h"
#include "raw/img_fits.h"
#include "raw/raw_image.h"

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
    static std::string input = fuzz_temp("fits");
    FILE *f = fopen(input.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    int code = 0;
    PIPE_IMAGE *image = img_fits_read(input.c_str(), &code);
    pipe_image_free(&image);
    FITS_PLANE plane;
    if (img_fits_read_plane(input.c_str(), &plane) == 0) {
        char value[81];
        img_fits_card_find(&plane, "BAYERPAT", value, sizeof(value));
    }
    img_fits_plane_free(&plane);
    RAW_IMAGE *raw = img_fits_read_mosaic(input.c_str(), &code);
    raw_image_free(&raw);
    return 0;
}
