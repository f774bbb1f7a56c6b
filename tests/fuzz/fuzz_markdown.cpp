/* libFuzzer entry point for the Markdown parser, its plain text and the
 * wildcard matcher: the input is a help text (its first byte picks the parse
 * options) and, after a NUL, a wildcard pattern for the text before it. The
 * test build replays its corpus (replay_main.cpp); to fuzz, with clang (from
 * the repository root):
 *   clang++ -std=c++20 -g -fsanitize=fuzzer,address,undefined -D_GNU_SOURCE \
 *     -I quarrow-library/src $(pkg-config --cflags allegro-5) tests/fuzz/fuzz_markdown.cpp \
 *     quarrow-library/src/q_markdown.cpp quarrow-library/src/q_markdown_inline.cpp \
 *     quarrow-library/src/q_str.cpp quarrow-library/src/q_str_func.cpp quarrow-library/src/q_hash*.cpp \
 *     quarrow-library/src/q_list.cpp quarrow-library/src/q_murmur.cpp quarrow-library/src/q_log.cpp
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "q_markdown.h"
#include "q_str.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0) return 0;
    int options = data[0] | ((data[0] & 1) << 8);
    /* an exact-size copy, so reading past the end is caught */
    size_t n = size - 1;
    char *text = (char *)malloc(n ? n : 1);
    if (!text) return 0;
    memcpy(text, data + 1, n);

    Q_MARKDOWN_DOC doc;
    q_markdown_parse(text, n, options, &doc);
    q_markdown_free(&doc);
    size_t plain_n = 0;
    free(q_markdown_plain_text(text, n, options, &plain_n));
    q_markdown_has_markup(text, n, options);

    const char *nul = (const char *)memchr(text, 0, n);
    if (nul) {
        std::string subject(text, (size_t)(nul - text));
        std::string pattern(nul + 1, n - (size_t)(nul - text) - 1);
        str_wildcard_match(subject.c_str(), pattern.c_str());
        str_wildcard_match_nocase(subject.c_str(), pattern.c_str());
    }
    free(text);
    return 0;
}
