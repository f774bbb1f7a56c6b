/* libFuzzer entry point for the EXIF walk and the metadata page's
 * directories: the input is the start of a file held in memory. The two
 * readers' own files are compiled into this one so that their file-free
 * steps (block finding, the TIFF walk, pixel size, the XMP search, the
 * page's directory rows and value texts) can be driven from memory. The test
 * build replays its corpus (replay_main.cpp); to fuzz, with clang (from the
 * repository root):
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -D_GNU_SOURCE \
 *     -I quarrow-library/src -I src $(pkg-config --cflags libraw_r) \
 *     tests/fuzz/fuzz_exif.cpp src/raw/raw_read_info.cpp src/raw/raw_probe.cpp src/raw/img_kind.cpp \
 *     src/meta/meta_xmp.cpp src/platform/platform.cpp quarrow-library/src/q_tiff.cpp \
 *     quarrow-library/src/q_log.cpp $(pkg-config --libs libraw_r allegro-5) -lX11 -lz
 */
#include "../../src/raw/raw_exif.cpp"
#include "../../src/meta/meta_dump.cpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    unsigned char *copy = (unsigned char *)malloc(size ? size : 1);
    if (!copy) return 0;
    memcpy(copy, data, size);

    EXIF_INFO info;
    clear_info(&info);
    EXIF_BLOCK blocks[EXIF_MAX_BLOCKS];
    size_t count = raw_exif_find_blocks((const char *)copy, size, blocks, EXIF_MAX_BLOCKS);
    for (size_t i = 0; i < count; i++) walk_block(&blocks[i], &info);
    read_pixel_size(copy, size, &info);
    find_xmp((const char *)copy, size, &info);
    raw_exif_free(&info);

    META_DUMP dump = {};
    dump.rows = (META_DUMP_ROW *)calloc(META_DUMP_MAX_ROWS, sizeof(META_DUMP_ROW));
    if (dump.rows) {
        add_exif(&dump, copy, size);
        for (int i = 0; i < dump.count; i++)
            if (strnlen(dump.rows[i].value, sizeof dump.rows[i].value) >= sizeof dump.rows[i].value)
                abort();
    }
    meta_dump_free(&dump);
    free(copy);
    return 0;
}
