/* libFuzzer entry point for the walk that finds the EXIF Orientation in a
 * WebP's RIFF chunks up to its EXIF chunk: the input is the start of a file
 * as the walk reads it, held in a buffer of exactly its length, so that a
 * step past the bytes read is caught; then the same bytes as a .webp file,
 * through the path the thumbnail cache's key takes. The test build replays
 * its corpus (replay_main.cpp); to fuzz, with clang, against the veltcore
 * library of a clang build:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I src -I quarrow-library/src \
 *     $(pkg-config --cflags allegro-5) tests/fuzz/fuzz_orient_webp.cpp <build>/libveltcore.a \
 *     <build>/libquarrow.a $(pkg-config --libs allegro-5 allegro_image-5 libraw_r libjpeg libpng lcms2 libcjson)
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "raw/img_int.h"
#include "raw/img_open.h"

static std::string fuzz_temp_dir(void)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-fuzz-orient-XXXXXX";
    return mkdtemp(templ.data()) ? templ : std::string();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *copy = (uint8_t *)malloc(size ? size : 1);
    if (!copy) return 0;
    if (size) memcpy(copy, data, size);
    const int orientation = img_orientation_webp(copy, size);
    free(copy);
    if (orientation < 0 || orientation > 8) abort();

    static const std::string dir = fuzz_temp_dir();
    if (dir.empty()) return 0;
    const std::string path = dir + "/input.webp";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    const int flip = img_orientation_flip(path.c_str());
    if (flip < 0 || flip > 7) abort();
    return 0;
}
