/* libFuzzer entry point for settings.json: the input is a whole file. What
 * it gives is written with the settings writer's text, read again and
 * written again; the two texts must be the same (the writer's output is a
 * fixed point of reading and writing). The test build replays its corpus
 * (replay_main.cpp); to fuzz, with clang, build this file with
 * -fsanitize=fuzzer,address,undefined against the program's static library
 * (libveltcore.a and libquarrow.a of a build) and its libraries. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "app/app_settings.h"
#include "q_log.h"

static APP_SETTINGS first, second;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int quiet = (log_set_level(-1), 1);
    (void)quiet;
    std::string text((const char *)data, size);
    if (app_settings_from_text(text.c_str(), &first) != 0) return 0;
    char *once = app_settings_to_text(&first);
    if (!once) return 0;
    if (app_settings_from_text(once, &second) != 0) abort();
    char *twice = app_settings_to_text(&second);
    if (!twice || strcmp(once, twice) != 0) abort();
    cJSON_free(once);
    cJSON_free(twice);
    return 0;
}
