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
#include "fuzz_orient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_orient_run(data, size, img_orientation_webp, "webp");
}
