/* velt_fonts: interface font loading, UI scale, the font-file list and the
 * bold / italic variant lookup. No state. */
#include "velt_fonts.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

#include <allegro5/allegro_ttf.h>

#include "app/velt_paths.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"

// Turns display DPI and a size index into a font pixel size, loads the interface font, lists
// pickable font files and finds styled siblings of one file. velt_ui_scale feeds velt_font_px,
// whose result suits velt_font_at. The list is gathered folder by folder in order of precedence
// and sorted only at the end. Both the list and the variant lookup accept only names that pass
// font_path_is_font. Nothing is cached, so repeated calls go back to the disk.
static const float UI_SIZE_FACTORS[4] = {0.85f, 1.0f, 1.2f, 1.45f};

static const char *const FONT_FALLBACKS[] = {
    "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
    "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf",
    "/usr/share/fonts/TTF/DejaVuSans.ttf",
    "C:\\Windows\\Fonts\\segoeui.ttf",
    "C:\\Windows\\Fonts\\arial.ttf",
};

/* Suffixes taken off a base name before a variant is sought, in order. */
static const char *const STYLE_SUFFIXES[] = {"-BoldOblique", "-BoldItalic", "-Regular", "-Oblique", "-Italic",
                                             "-Roman",       "-Bold",       "-Book",    "Regular"};
// Order is preference: the first suffix that names an existing file wins. The short forms fit
// Windows names, as in arial.ttf to arialbi.ttf or segoeui.ttf to segoeuiz.ttf.
static const char *const BOLD_ITALIC_SUFFIXES[] = {"-BoldItalic", "-BoldOblique", "BoldItalic", "BoldOblique", "bi", "z"};
static const char *const BOLD_SUFFIXES[] = {"-Bold", "Bold", "bd", "b"};
static const char *const ITALIC_SUFFIXES[] = {"-Italic", "-Oblique", "Italic", "Oblique", "i"};

// ---- interface font and scale ----

ALLEGRO_FONT *velt_font_at(int px)
{
    if (px < 1) return NULL;
    char path[4096];
    if (data_path(path, sizeof path, "fonts/DejaVuSans.ttf") == 0) {
        ALLEGRO_FONT *font = al_load_ttf_font(path, px, 0);
        if (font) return font;
    }
    for (const char *fallback : FONT_FALLBACKS) {
        ALLEGRO_FONT *font = al_load_ttf_font(fallback, px, 0);
        if (font) return font;
    }
    q_log(LOG_WARNING, "no TTF font found, is data/fonts installed next to the binary? falling back to the "
                       "builtin bitmap font, which cannot scale");
    // The requested px has no effect on this font, so text stays small at high scales.
    return al_create_builtin_font();
}

float velt_ui_size_factor(int size_index)
{
    if (size_index < 0) size_index = 0;
    if (size_index > 3) size_index = 3;
    return UI_SIZE_FACTORS[size_index];
}

// Only the DPI part is clamped, so the result runs from 0.85 to 4.35. At 144 dpi and index 2 it is
// 1.5 x 1.2 = 1.8.
float velt_ui_scale(float dpi, int size_index)
{
    float dpi_scale = dpi <= 0.0f ? 1.0f : dpi / 96.0f;
    if (dpi_scale < 1.0f) dpi_scale = 1.0f;
    if (dpi_scale > 3.0f) dpi_scale = 3.0f;
    return dpi_scale * velt_ui_size_factor(size_index);
}

int velt_font_px(float scale)
{
    // Adding 0.5 before the cast rounds to nearest: scale 1.8 gives 25.2, then 25.7, then 25
    // pixels.
    int px = (int)((float)VELT_FONT_BASE_PX * scale + 0.5f);
    return px < VELT_FONT_MIN_PX ? VELT_FONT_MIN_PX : px;
}

// ---- font files ----

int font_path_is_font(const char *path)
{
    if (!path) return 0;
    size_t n = strlen(path);
    // Keeps path + n - 4 from pointing before the start of a short string.
    if (n <= 3) return 0;
    const char *ext = path + n - 4;
    if (ext[0] != '.') return 0;
    return strcasecmp(ext + 1, "ttf") == 0 || strcasecmp(ext + 1, "otf") == 0 || strcasecmp(ext + 1, "ttc") == 0;
}

/* ASCII case-insensitive order, bytes as signed 8-bit, prefixes first. */
static int font_name_cmp(const void *a, const void *b)
{
    const char *x = ((const VELT_FONT_FILE *)a)->name, *y = ((const VELT_FONT_FILE *)b)->name;
    for (;; x++, y++) {
        // Bytes above 127 turn negative here, so a name starting with a non-ASCII UTF-8 letter
        // sorts before the ASCII ones.
        int cx = (signed char)*x, cy = (signed char)*y;
        if (cx >= 'A' && cx <= 'Z') cx += 32;
        if (cy >= 'A' && cy <= 'Z') cy += 32;
        if (cx != cy || cx == 0) return cx - cy;
    }
}

/* Adds the font files of folder (with subfolders) to the list. */
static void font_list_scan(const char *folder, VELT_FONT_FILE *list, int *count)
{
    LIST *files = new_generic_list(0);
    if (!files) return;
    q_scan_dir(folder, files, 1);
    list_foreach(files, node)
    {
        const Q_FILE_INFO *info = (const Q_FILE_INFO *)node->ptr;
        if (*count >= VELT_FONT_LIST_MAX) break;
        // An overlong path is skipped rather than cut, since a cut one would no longer name the
        // file.
        if (!font_path_is_font(info->path) || strlen(info->path) >= sizeof list[0].path) continue;
        const char *slash = strrchr(info->path, '/');
        const char *file = slash ? slash + 1 : info->path;
        const char *dot = strrchr(file, '.');
        size_t len = dot ? (size_t)(dot - file) : strlen(file);
        if (len > sizeof list[0].name - 1) len = sizeof list[0].name - 1;
        char name[sizeof list[0].name];
        memcpy(name, file, len);
        name[len] = 0;
        int seen = 0;
        // The comparison is case-sensitive and covers entries from folders scanned earlier, which
        // is what makes the first folder win. Names alike in their first 95 bytes count as the
        // same.
        for (int i = 0; i < *count && !seen; i++)
            if (strcmp(list[i].name, name) == 0) seen = 1;
        if (seen) continue;
        memcpy(list[*count].name, name, len + 1);
        snprintf(list[*count].path, sizeof list[*count].path, "%s", info->path);
        (*count)++;
    }
    list_destroy(&files);
}

VELT_FONT_FILE *velt_font_list(int *count)
{
    if (!count) return NULL;
    *count = 0;
    VELT_FONT_FILE *list = NULL;
    q_calloc(list, VELT_FONT_FILE, VELT_FONT_LIST_MAX);
    if (!list) return NULL;
    char folder[4096];
    // The scan order sets precedence for equal names: delivered fonts, then the user's, then the
    // system's.
    if (data_path(folder, sizeof folder, "fonts") == 0) font_list_scan(folder, list, count);
    if (user_data_path(folder, sizeof folder, "fonts") == 0) font_list_scan(folder, list, count);
    char slots[8][PLATFORM_FOLDER_SLOT];
    int n = platform_font_dirs(slots, 8);
    for (int i = 0; i < n; i++) font_list_scan(slots[i], list, count);
    if (*count == 0) {
        free(list);
        return NULL;
    }
    // Sorting must wait until every folder is scanned. Names that differ only in case compare
    // equal, so their relative order is not fixed.
    qsort(list, (size_t)*count, sizeof *list, font_name_cmp);
    return list;
}

VELT_FONT_FILE **velt_font_list_free(VELT_FONT_FILE **list)
{
    if (list) {
        free(*list);
        *list = NULL;
    }
    return list;
}

static int is_regular_file(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

int font_path_variant(const char *path, int bold, int italic, char *buffer, size_t size)
{
    if (!path || !path[0] || !buffer || size == 0 || (!bold && !italic)) return 0;
    const char *dot = strrchr(path, '.');
    const char *sep = NULL;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') sep = p;
    // A last dot that lies before the last separator belongs to a folder name, not to an
    // extension.
    if (!dot || (sep && dot < sep) || !font_path_is_font(path)) return 0;
    size_t base_len = (size_t)(dot - path);
    if (base_len > 4095) return 0;
    char base[4096];
    memcpy(base, path, base_len);
    base[base_len] = 0;
    size_t sep_at = sep ? (size_t)(sep - path) : 0;
    // "-Regular" has to come before "Regular", or Roboto-Regular would be cut to "Roboto-" and no
    // sibling would match.
    for (const char *suffix : STYLE_SUFFIXES) {
        size_t n = strlen(suffix);
        if (n >= base_len) continue;
        size_t at = base_len - n;
        if (strcasecmp(base + at, suffix) != 0) continue;
        // At least one character of the file name must remain: in /f/-Bold.ttf the separator is at
        // 2 and the suffix at 3, below 4, so it stays.
        if (sep && at < sep_at + 2) continue;
        base[at] = 0;
        break;
    }
    const char *const *table;
    size_t count;
    // Asking for both styles never falls back to a file with just one of them.
    if (bold && italic) {
        table = BOLD_ITALIC_SUFFIXES;
        count = sizeof BOLD_ITALIC_SUFFIXES / sizeof *table;
    } else if (bold) {
        table = BOLD_SUFFIXES;
        count = sizeof BOLD_SUFFIXES / sizeof *table;
    } else {
        table = ITALIC_SUFFIXES;
        count = sizeof ITALIC_SUFFIXES / sizeof *table;
    }
    for (size_t i = 0; i < count; i++) {
        char candidate[4096];
        int n = snprintf(candidate, sizeof candidate, "%s%s%s", base, table[i], dot);
        if (n < 0 || (size_t)n >= sizeof candidate) continue;
        // The file itself is no answer, so asking for bold of a -Bold file succeeds only if
        // another spelling exists.
        if (strcmp(candidate, path) == 0 || !is_regular_file(candidate)) continue;
        // A buffer too small for the match ends the search with 0 and is left untouched, rather
        // than receiving a cut path.
        if ((size_t)n >= size) return 0;
        memcpy(buffer, candidate, (size_t)n + 1);
        return 1;
    }
    return 0;
}
