/* libFuzzer entry point for sidecar and preset text: the input is a whole
 * file. It is parsed as a sidecar (edit and metadata) and as a preset; what
 * a sidecar gives is written back with the sidecar writer's text and read
 * again, which must give the same edit and metadata. The test build replays
 * its corpus (replay_main.cpp); to fuzz, with clang (from the repository
 * root):
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -D_GNU_SOURCE \
 *     $(pkg-config --cflags libraw allegro-5) -I quarrow-library/src -I src \
 *     tests/fuzz/fuzz_sidecar.cpp src/sidecar/sidecar_*.cpp src/edit/edit_params.cpp \
 *     src/edit/edit_sanitise.cpp src/edit/edit_subrecords.cpp src/edit/edit_compare.cpp \
 *     src/edit/edit_copy.cpp src/edit/edit_paste.cpp src/meta/meta.cpp src/meta/meta_time.cpp \
 *     src/meta/meta_xmp.cpp src/raw/raw_exif.cpp src/platform/platform.cpp \
 *     quarrow-library/src/q_time.cpp quarrow-library/src/q_files.cpp \
 *     quarrow-library/src/q_list.cpp quarrow-library/src/q_log.cpp quarrow-library/src/q_tiff.cpp \
 *     -lcjson $(pkg-config --libs libraw allegro-5) -lX11
 */
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sidecar/sidecar.h"

static EDIT_PARAMS first, second;
static PHOTO_META first_meta, second_meta;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    preset_from_text(text.c_str(), &first);
    if (sidecar_from_json_all(text.c_str(), &first, &first_meta) != 0) return 0;
    char *out = sidecar_to_text(&first, &first_meta);
    if (!out) return 0;
    int rc = sidecar_from_json_all(out, &second, &second_meta);
    cJSON_free(out);
    if (rc != 0 || !edit_params_equal(&first, &second)) abort();
    if (!meta_equal(&first_meta, &second_meta) && !(meta_is_empty(&first_meta) && meta_is_empty(&second_meta)))
        abort();
    return 0;
}
