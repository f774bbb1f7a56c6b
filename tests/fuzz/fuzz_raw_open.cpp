/* libFuzzer entry point for the RAW decoder and the embedded-preview reader:
 * the input is a photograph file handed to raw_open, raw_read_info,
 * raw_read_colour and raw_thumb_load. The test build replays its corpus
 * (replay_main.cpp); to fuzz, with clang, against a build tree compiled with
 * -fsanitize=fuzzer-no-link,address:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I src -I quarrow-library/src \
 *     tests/fuzz/fuzz_raw_open.cpp build/fuzz/libveltcore.a build/fuzz/libquarrow.a \
 *     $(pkg-config --libs libraw_r allegro-5 allegro_image-5 allegro_memfile-5 allegro_font-5 \
 *       allegro_ttf-5 allegro_primitives-5 libcjson lcms2 x11 zlib) -ldl -lpthread
 * Each input is written to one private temporary file named ".dng" (so no
 * DNG converter is ever started) and read through every entry point. */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include <allegro5/allegro.h>
#include <allegro5/allegro_image.h>

#include "raw/raw.h"
#include "raw/raw_preview.h"

static std::string fuzz_temp(void)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-fuzz-raw-XXXXXX.dng";
    int fd = mkstemps(templ.data(), 4);
    if (fd >= 0) close(fd);
    return templ;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static std::string input = fuzz_temp();
    static bool ready = al_init() && al_init_image_addon();
    (void)ready;
    FILE *f = fopen(input.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    int code = 0;
    RAW_IMAGE *img = raw_open(input.c_str(), &code);
    raw_image_free(&img);
    RAW_INFO info;
    raw_read_info(input.c_str(), &info);
    float mul[4], xyz[9];
    raw_read_colour(input.c_str(), mul, xyz);
    ALLEGRO_BITMAP *thumb = raw_thumb_load(input.c_str(), 64, &code);
    if (thumb) al_destroy_bitmap(thumb);
    return 0;
}
