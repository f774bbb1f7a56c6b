/* libFuzzer entry point for the smart-collection rule text, which comes
 * back from the catalog file: the input is a rule text. The test build
 * replays its corpus (replay_main.cpp); to fuzz, with clang:
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -I src -I quarrow-library/src \
 *     tests/fuzz/fuzz_catalog_rule.cpp src/catalog/catalog_rule.cpp quarrow-library/src/q_log.cpp
 * Every parsed filter is written back and parsed again; the second filter
 * must hold the same conditions (texts with "=" turned into spaces). */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "catalog/catalog.h"

static void normalise(CATALOG_FILTER *f)
{
    for (char *text : {f->model, f->lens, f->text})
        for (char *p = text; *p; p++)
            if (*p == '=' || *p == ';') *p = ' ';
    for (double *d : {&f->iso_min, &f->iso_max, &f->aperture_min, &f->aperture_max, &f->shutter_min,
                      &f->shutter_max})
        if (!(*d > 0)) *d = 0; /* no condition */
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text((const char *)data, size);
    CATALOG_FILTER first, second;
    catalog_filter_from_rule(text.c_str(), &first);
    char rule[1024];
    catalog_filter_to_rule(&first, rule, sizeof(rule));
    catalog_filter_from_rule(rule, &second);
    normalise(&first);
    normalise(&second);
    if (memcmp(&first, &second, sizeof(first)) != 0) abort();
    return 0;
}
