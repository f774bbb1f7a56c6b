/* libFuzzer entry point for output preset files: the input is a whole
 * file. What it gives, written back as a preset and read again, must give
 * the same settings (so a preset survives being saved). The test build
 * replays its corpus (replay_main.cpp); to fuzz, build it with clang's
 * -fsanitize=fuzzer,address,undefined against the veltcore sources the way
 * fuzz_sidecar.cpp shows, adding src/output/output_preset.cpp,
 * src/export/export_settings.cpp and src/app/velt_paths.cpp. */
#include <cjson/cJSON.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/output.h"

static EXPORT_SETTINGS first, second;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    if (output_preset_parse(text.c_str(), &first) != OUTPUT_PRESET_OK) return 0;
    char *out = output_preset_to_json(&first);
    if (!out) return 0;
    int rc = output_preset_parse(out, &second);
    cJSON_free(out);
    if (rc != OUTPUT_PRESET_OK || memcmp(&first, &second, sizeof first) != 0) abort();
    return 0;
}
