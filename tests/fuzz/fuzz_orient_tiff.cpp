/* libFuzzer entry point for the walks that find the EXIF Orientation in a
 * TIFF structure: the input held in a buffer of exactly its length and
 * walked as an EXIF payload is (a TIFF structure after "Exif\0\0" or
 * not), so that a step past its bytes is caught; then the same bytes as a
 * .tif file, whose first directory is read from the file wherever it lies
 * (the path the thumbnail cache's key takes). The test build replays its
 * corpus (replay_main.cpp); to fuzz, with clang, against the veltcore
 * library of a clang build:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I src -I quarrow-library/src \
 *     $(pkg-config --cflags allegro-5) tests/fuzz/fuzz_orient_tiff.cpp <build>/libveltcore.a \
 *     <build>/libquarrow.a $(pkg-config --libs allegro-5 allegro_image-5 libraw_r libjpeg libpng lcms2 libcjson)
 */
#include "fuzz_orient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    return fuzz_orient_run(data, size, img_orientation_exif, "tif");
}
