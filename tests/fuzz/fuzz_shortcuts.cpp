/* libFuzzer entry point for shortcuts.json: the input is a whole file. The
 * record it gives must hold no key that does two things, and its text,
 * read again, must give the same record. The test build replays its corpus
 * (replay_main.cpp); to fuzz, with clang, build this file with
 * -fsanitize=fuzzer,address,undefined against the program's static library
 * (libveltcore.a and libquarrow.a of a build) and its libraries. */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include <cjson/cJSON.h>

#include "input/shortcut.h"
#include "q_log.h"

static SHORTCUTS first, second;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int quiet = (log_set_level(-1), 1);
    (void)quiet;
    std::string text((const char *)data, size);
    if (shortcut_from_text(text.c_str(), &first) != SHORTCUT_OK) return 0;
    for (int i = 0; i < SHORTCUT_ACTIONS; i++) {
        const SHORTCUT_BINDING b = first.bindings[i];
        for (int slot = 0; slot < 2; slot++) {
            const int key = slot ? b.key2 : b.key, mods = slot ? b.mods2 : b.mods;
            second = first;
            if (key && shortcut_bind(&second, i, slot, key, mods, NULL) != SHORTCUT_OK) abort();
        }
    }
    for (int i = 0; i < first.develop_count; i++) {
        const SHORTCUT_BINDING b = first.develop[i].binding;
        second = first;
        if (b.key && shortcut_bind_develop(&second, first.develop[i].id, 0, b.key, b.mods) != SHORTCUT_OK) abort();
        if (b.key2 && shortcut_bind_develop(&second, first.develop[i].id, 1, b.key2, b.mods2) != SHORTCUT_OK) abort();
    }
    char *once = shortcut_to_text(&first);
    if (!once) return 0;
    if (shortcut_from_text(once, &second) != SHORTCUT_OK) abort();
    char *twice = shortcut_to_text(&second);
    if (!twice || strcmp(once, twice) != 0) abort();
    cJSON_free(once);
    cJSON_free(twice);
    return 0;
}
