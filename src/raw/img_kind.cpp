/* img_kind: the extension table, the file-dialog pattern and the shared
 * sRGB decode table of the image readers.
 *
 * Sections: the table, kinds, the dialog pattern, the sRGB decode table. */
#include "img_kind.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <strings.h>

// ---- the table ----

const IMG_EXTENSION img_extensions[] = {
    {"cr2", IMG_KIND_RAW},  {"cr3", IMG_KIND_RAW},  {"crw", IMG_KIND_RAW},   {"nef", IMG_KIND_RAW},
    {"nrw", IMG_KIND_RAW},  {"arw", IMG_KIND_RAW},  {"arq", IMG_KIND_RAW},   {"srf", IMG_KIND_RAW},
    {"sr2", IMG_KIND_RAW},  {"dng", IMG_KIND_RAW},  {"orf", IMG_KIND_RAW},   {"ori", IMG_KIND_RAW},
    {"raf", IMG_KIND_RAW},  {"rw2", IMG_KIND_RAW},  {"rwl", IMG_KIND_RAW},   {"raw", IMG_KIND_RAW},
    {"pef", IMG_KIND_RAW},  {"ptx", IMG_KIND_RAW},  {"srw", IMG_KIND_RAW},   {"mrw", IMG_KIND_RAW},
    {"erf", IMG_KIND_RAW},  {"x3f", IMG_KIND_RAW},  {"dcr", IMG_KIND_RAW},   {"kdc", IMG_KIND_RAW},
    {"k25", IMG_KIND_RAW},  {"kc2", IMG_KIND_RAW},  {"dc2", IMG_KIND_RAW},   {"mos", IMG_KIND_RAW},
    {"iiq", IMG_KIND_RAW},  {"cap", IMG_KIND_RAW},  {"mef", IMG_KIND_RAW},   {"3fr", IMG_KIND_RAW},
    {"fff", IMG_KIND_RAW},  {"sti", IMG_KIND_RAW},  {"bay", IMG_KIND_RAW},   {"bmq", IMG_KIND_RAW},
    {"cs1", IMG_KIND_RAW},  {"drf", IMG_KIND_RAW},  {"dsc", IMG_KIND_RAW},   {"mdc", IMG_KIND_RAW},
    {"obm", IMG_KIND_RAW},  {"pxn", IMG_KIND_RAW},  {"qtk", IMG_KIND_RAW},   {"rdc", IMG_KIND_RAW},
    {"rwz", IMG_KIND_RAW},  {"cine", IMG_KIND_RAW}, {"jpg", IMG_KIND_JPEG},  {"jpeg", IMG_KIND_JPEG},
    {"png", IMG_KIND_PNG},  {"tif", IMG_KIND_TIFF}, {"tiff", IMG_KIND_TIFF}, {"webp", IMG_KIND_WEBP},
    {"bmp", IMG_KIND_BMP},  {"tga", IMG_KIND_TGA},  {"pcx", IMG_KIND_PCX},   {"fits", IMG_KIND_FITS},
    {"fit", IMG_KIND_FITS}, {"fts", IMG_KIND_FITS},
};

#define IMG_EXTENSION_COUNT (sizeof(img_extensions) / sizeof(img_extensions[0]))
static_assert(IMG_EXTENSION_COUNT == 58, "the extension table has 58 rows");

// ---- kinds ----

IMG_KIND img_kind_of_path(const char *path)
{
    if (!path) return IMG_KIND_UNKNOWN;
    /* The last dot of the whole path, not only of its file name: a dot in a
     * folder name then leaves a text that matches no row. */
    const char *dot = strrchr(path, '.');
    if (!dot) return IMG_KIND_UNKNOWN;
    for (size_t i = 0; i < IMG_EXTENSION_COUNT; i++) {
        if (strcasecmp(dot + 1, img_extensions[i].extension) == 0) return img_extensions[i].kind;
    }
    return IMG_KIND_UNKNOWN;
}

int img_kind_is_raw(IMG_KIND kind)
{
    return kind == IMG_KIND_RAW ? 1 : 0;
}

int img_kind_count(void)
{
    return (int)IMG_EXTENSION_COUNT;
}

const char *img_kind_extension(size_t index)
{
    return index < IMG_EXTENSION_COUNT ? img_extensions[index].extension : NULL;
}

// ---- the dialog pattern ----

#define IMG_PATTERN_SIZE 2048  /* bytes of the pattern buffer */
#define IMG_PATTERN_STOP 2031  /* no further rows once the text is longer */
#define IMG_UPPER_SIZE 16      /* the upper-case copy: at most 15 characters */

static char dialog_patterns[IMG_PATTERN_SIZE];
static std::once_flag dialog_patterns_once; /* the text is built once, by whoever asks first */

static void build_dialog_patterns(void)
{
    size_t len = 0;
    for (size_t i = 0; i < IMG_EXTENSION_COUNT && len <= IMG_PATTERN_STOP; i++) {
        const char *ext = img_extensions[i].extension;
        char upper[IMG_UPPER_SIZE];
        size_t k = 0;
        for (; ext[k] && k < IMG_UPPER_SIZE - 1; k++) {
            char c = ext[k];
            upper[k] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
        }
        upper[k] = '\0';
        int n = snprintf(dialog_patterns + len, sizeof(dialog_patterns) - len, "*.%s;*.%s;", ext, upper);
        if (n < 0) break;
        len += (size_t)n;
        /* The stop length keeps the room above it for the closing "*"; a
         * reported length past the buffer would only come from a longer
         * table, and then the text is cut and nothing more is appended. */
        if (len >= sizeof(dialog_patterns)) {
            len = sizeof(dialog_patterns) - 1;
            break;
        }
    }
    snprintf(dialog_patterns + len, sizeof(dialog_patterns) - len, "*");
}

const char *img_open_dialog_patterns(void)
{
    std::call_once(dialog_patterns_once, build_dialog_patterns);
    return dialog_patterns;
}

// ---- the sRGB decode table ----

#define IMG_SRGB_ENTRIES 1024

static float srgb_decode_table[IMG_SRGB_ENTRIES];
static std::atomic<int> srgb_decode_state{0}; /* 0 not built, 1 being built, 2 ready */

static void srgb_decode_table_ready(void)
{
    if (srgb_decode_state.load(std::memory_order_acquire) == 2) return;
    int expected = 0;
    if (srgb_decode_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        for (int i = 0; i < IMG_SRGB_ENTRIES; i++) {
            double s = (double)i / (IMG_SRGB_ENTRIES - 1);
            double v = s <= 0.04045 ? s / 12.92 : pow((s + 0.055) / 1.055, 2.4);
            srgb_decode_table[i] = (float)v;
        }
        srgb_decode_state.store(2, std::memory_order_release);
        return;
    }
    /* Another thread builds it: a few microseconds of work. */
    while (srgb_decode_state.load(std::memory_order_acquire) != 2) {
    }
}

float img_srgb_to_linear(float v)
{
    if (!(v > 0.0f)) return 0.0f;
    if (v >= 1.0f) return 1.0f;
    srgb_decode_table_ready();
    float x = v * (IMG_SRGB_ENTRIES - 1);
    int a = (int)x;
    if (a > IMG_SRGB_ENTRIES - 2) return srgb_decode_table[IMG_SRGB_ENTRIES - 1];
    return srgb_decode_table[a] + (srgb_decode_table[a + 1] - srgb_decode_table[a]) * (x - (float)a);
}
