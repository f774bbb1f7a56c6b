/* The body the orientation walks' fuzz entry points share: the input held
 * in a buffer of exactly its length and given to the byte walk, so that a
 * step past the bytes read is caught; then the same bytes written as a file
 * of the kind's extension and read through the path the thumbnail cache's
 * key takes. An orientation outside its range aborts. */
#ifndef VELT_FUZZ_ORIENT_H
#define VELT_FUZZ_ORIENT_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "raw/img_int.h"
#include "raw/img_open.h"

static std::string fuzz_orient_temp_dir(void)
{
    const char *tmp = getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/velt-fuzz-orient-XXXXXX";
    return mkdtemp(templ.data()) ? templ : std::string();
}

static int fuzz_orient_run(const uint8_t *data, size_t size, int (*walk)(const uint8_t *, size_t),
                           const char *extension)
{
    uint8_t *copy = (uint8_t *)malloc(size ? size : 1);
    if (!copy) return 0;
    if (size) memcpy(copy, data, size);
    const int orientation = walk(copy, size);
    free(copy);
    if (orientation < 0 || orientation > 8) abort();

    static const std::string dir = fuzz_orient_temp_dir();
    if (dir.empty()) return 0;
    const std::string path = dir + "/input." + extension;
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return 0;
    fwrite(data, 1, size, f);
    fclose(f);
    const int flip = img_orientation_flip(path.c_str());
    if (flip < 0 || flip > 7) abort();
    return 0;
}

#endif
