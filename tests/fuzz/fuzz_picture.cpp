/* libFuzzer entry point for the readers of pictures that are not camera
 * RAW files: the input is written as a .jpg, .png, .tif, .webp, .bmp, .tga
 * and .pcx file and each is given to the size check, to the thumbnail and
 * to the reduced open; a JPEG is also decoded from memory as an embedded
 * preview is, and whole when its header declares a small picture, and so
 * are a BMP, TGA and PCX by the program's own row reader; a PNG is also
 * read whole as a thumbnail cache entry is, at most 64 pixels a side.
 * The test build replays its corpus (replay_main.cpp); to fuzz, with clang,
 * build it against the veltcore library of a clang build:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I src -I quarrow-library/src \
 *     $(pkg-config --cflags allegro-5) tests/fuzz/fuzz_picture.cpp <build>/libveltcore.a \
 *     <build>/libquarrow.a $(pkg-config --libs allegro-5 allegro_image-5 libraw_r libjpeg libpng lcms2 libcjson)
 * Large declared sizes are expected to be refused or to cost a small
 * picture, never to be allocated. */
#include <allegro5/allegro.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "pipe/pipe_image.h"
#include "raw/img_int.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"
#include "raw/raw_preview.h"

static std::string fuzz_temp_dir(void)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-fuzz-picture-XXXXXX";
    return mkdtemp(templ.data()) ? templ : std::string();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool ready = al_init();
    static const std::string dir = fuzz_temp_dir();
    if (!ready || dir.empty()) return 0;
    for (const char *ext : {"jpg", "png", "tif", "webp", "bmp", "tga", "pcx"}) {
        const std::string path = dir + "/input." + ext;
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return 0;
        fwrite(data, 1, size, f);
        fclose(f);
        const IMG_KIND kind = img_kind_of_path(path.c_str());
        uint32_t w = 0, h = 0;
        img_check_size(path.c_str(), kind, &w, &h, NULL, 0);
        if (kind == IMG_KIND_JPEG || kind == IMG_KIND_PNG) {
            int code = 0;
            ALLEGRO_BITMAP *thumb = raw_thumb_load(path.c_str(), 64, &code);
            if (thumb) al_destroy_bitmap(thumb);
        }
        if (kind == IMG_KIND_PNG) {
            int code = 0;
            ALLEGRO_BITMAP *entry = img_png_whole(path.c_str(), 64, &code, NULL, 0);
            if (entry) al_destroy_bitmap(entry);
        }
        {
            int code = 0;
            PIPE_IMAGE *image = NULL;
            RAW_IMAGE *raw = img_open_reduced(path.c_str(), 48, &image, &code, NULL, 0);
            raw_image_free(&raw);
            pipe_image_free(&image);
        }
        if (kind == IMG_KIND_BMP || kind == IMG_KIND_TGA || kind == IMG_KIND_PCX) {
            /* the program's own reader only: what it leaves to Allegro is
             * Allegro's */
            int code = 0;
            ALLEGRO_BITMAP *thumb = img_rows_thumb(path.c_str(), kind, 64, &code, NULL, 0);
            if (thumb) al_destroy_bitmap(thumb);
            IMG_DECLARED d;
            if (img_declared(path.c_str(), kind, &d) == IMG_OK && (uint64_t)d.width * d.height <= (1u << 22)) {
                PIPE_IMAGE *whole = img_rows_read(path.c_str(), kind, 0, NULL, NULL, &code, NULL, 0);
                pipe_image_free(&whole);
            }
        }
        if (kind == IMG_KIND_JPEG) {
            int code = 0;
            ALLEGRO_BITMAP *thumb = img_jpeg_thumb("input", data, size, 32, &code, NULL, 0);
            if (thumb) al_destroy_bitmap(thumb);
            IMG_DECLARED d;
            if (img_declared(path.c_str(), kind, &d) == IMG_OK && (uint64_t)d.width * d.height <= (1u << 22)) {
                PIPE_IMAGE *whole = img_jpeg_read(path.c_str(), &code, NULL, 0);
                pipe_image_free(&whole);
            }
        }
    }
    return 0;
}
