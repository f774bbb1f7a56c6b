/* libFuzzer entry point for the edit's JSON form: the input is the text of
 * an "edit" object as a sidecar or preset holds it. The object is read into
 * the default edit, sanitised, written and read back; the second reading
 * must equal the first. The test build replays its corpus (replay_main.cpp);
 * to fuzz, with clang (from the repository root):
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -D_GNU_SOURCE \
 *     -I quarrow-library/src -I src tests/fuzz/fuzz_edit_json.cpp \
 *     src/sidecar/sidecar_json.cpp src/edit/edit_params.cpp src/edit/edit_sanitise.cpp \
 *     src/edit/edit_subrecords.cpp src/edit/edit_compare.cpp src/edit/edit_copy.cpp \
 *     src/edit/edit_paste.cpp -lcjson
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "sidecar/sidecar.h"

static EDIT_PARAMS first, second;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    cJSON *root = cJSON_Parse(text.c_str());
    if (!root) return 0;
    edit_params_init(&first);
    sidecar_edit_from_json(root, &first);
    edit_params_sanitise(&first);
    cJSON_Delete(root);

    cJSON *out = cJSON_CreateObject();
    if (!out) return 0;
    sidecar_edit_to_json(out, &first);
    edit_params_init(&second);
    sidecar_edit_from_json(out, &second);
    edit_params_sanitise(&second);
    cJSON_Delete(out);
    if (!edit_params_equal(&first, &second)) abort();
    return 0;
}
