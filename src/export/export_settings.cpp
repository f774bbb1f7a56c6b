/* export_settings: the export settings record with its defaults and clamp,
 * the table of the seven formats, the output sharpening media, the result
 * texts, and the contact sheet and web gallery records.
 *
 * Constant tables and pure functions on the caller's records; the one
 * piece of shared state, the file-dialog pattern, is built once under the
 * language's guarded initialisation. Any thread; nothing logs. */
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "export/export.h"
#include "pipe/pipe_develop.h"

// ---- result texts ----

static const char *const error_texts[] = {
    "no error",                                             /* 0 */
    "bad argument",                                         /* 1 */
    "the photograph could not be read",                     /* 2 */
    PIPE_FAILED_TEXT,                                       /* 3 */
    "the file could not be written",                        /* 4 */
    "cancelled",                                            /* 5 */
    "out of memory",                                        /* 6 */
    "it uses an effect that is not available here",         /* 7 */
    "the export would replace the photograph itself",       /* 8 */
    "it would replace one of its own photographs",          /* 9 */
    "its folder holds an index.html that no gallery wrote", /* 10 */
    "the watermark's image could not be read",              /* 11 */
    "its sidecar could not be read",                        /* 12 */
};

const char *export_strerror(int code)
{
    // The bound comes from the table itself, so a text added at the end is reachable at once. With
    // thirteen texts, code 12 is the last valid one and 13 gives "unknown error". Negative codes
    // must be caught before the lookup.
    if (code < 0 || code >= (int)(sizeof error_texts / sizeof error_texts[0])) return "unknown error";
    return error_texts[code];
}

// ---- formats ----

struct FORMAT_ROW {
    const char *name;
    const char *ext;
};

// A row's position is its format number. export_format_from_ext repeats these numbers by hand, so
// reordering the rows means changing both tables.
static const FORMAT_ROW formats[EXPORT_FORMAT_COUNT] = {
    {"JPEG", ".jpg"}, {"PNG", ".png"}, {"TIFF", ".tif"}, {"WebP", ".webp"},
    {"BMP", ".bmp"},  {"Targa", ".tga"}, {"PCX", ".pcx"},
};

const char *export_format_name(uint32_t format)
{
    // An unknown number reads row 0, so the result is never null and agrees with write_allegro,
    // whose default branch writes a JPEG.
    return formats[format < EXPORT_FORMAT_COUNT ? format : 0].name;
}

const char *export_format_ext(uint32_t format)
{
    return formats[format < EXPORT_FORMAT_COUNT ? format : 0].ext;
}

uint32_t export_format_from_ext(const char *file_name, uint32_t fallback)
{
    static const struct {
        const char *ext;
        uint32_t format;
    } known[] = {{".jpeg", 0}, {".tiff", 2}, {".jpg", 0}, {".png", 1}, {".tif", 2},
                 {".webp", 3}, {".bmp", 4},  {".tga", 5}, {".pcx", 6}};
    if (!file_name) return fallback;
    // Only the text after the last dot counts: "a.tar.png" is a PNG. A dot in a folder name, as in
    // "my.dir/file", yields ".dir/file", which matches nothing and gives the fallback.
    const char *dot = strrchr(file_name, '.');
    if (!dot) return fallback;
    for (const auto &k : known)
        if (strcasecmp(dot, k.ext) == 0) return k.format;
    return fallback;
}

// Builds "*.jpg;*.JPG;*.png;*.PNG;" and so on from the formats table, each extension in both
// cases, then closes with a bare "*" that matches every file.
static void build_filter(char *buffer, size_t size)
{
    size_t used = 0;
    buffer[0] = '\0';
    for (uint32_t f = 0; f < EXPORT_FORMAT_COUNT && used <= 247; f++) {
        char upper[16];
        const char *ext = formats[f].ext;
        size_t i = 0;
        // The cast matters because toupper is undefined for negative char values. The bound keeps
        // one byte for the terminator.
        for (; ext[i] && i < sizeof upper - 1; i++) upper[i] = (char)toupper((unsigned char)ext[i]);
        upper[i] = '\0';
        int n = snprintf(buffer + used, size - used, "*%s;*%s;", ext, upper);
        // snprintf returns the length it wanted, so n at or above the room left means the piece
        // was cut. Stopping before used moves lets the closing "*" overwrite the start of the cut
        // piece.
        if (n < 0 || (size_t)n >= size - used) break;
        used += (size_t)n;
    }
    if (used + 1 < size) {
        buffer[used] = '*';
        buffer[used + 1] = '\0';
    }
}

const char *export_file_filter(void)
{
    static char pattern[256];
    // The variable exists for its initialiser: the comma expression fills the pattern and yields
    // true. A plain call here would rewrite the buffer on each use while another thread may be
    // reading it.
    static const bool built = (build_filter(pattern, sizeof pattern), true);
    (void)built;
    return pattern;
}

int export_format_has_quality(uint32_t format)
{
    return format == EXPORT_FORMAT_JPEG || format == EXPORT_FORMAT_WEBP;
}

int export_format_has_16bit(uint32_t format)
{
    return format == EXPORT_FORMAT_PNG || format == EXPORT_FORMAT_TIFF;
}

int export_format_has_metadata(uint32_t format)
{
    // This relies on numeric order: JPEG, PNG and TIFF are 0 to 2, below WebP. A new format
    // numbered below WebP would claim metadata support, and an ICC profile through the next
    // function.
    return format < EXPORT_FORMAT_WEBP;
}

int export_format_has_icc(uint32_t format)
{
    return format < EXPORT_FORMAT_WEBP;
}

// ---- the settings record ----

void export_settings_defaults(EXPORT_SETTINGS *settings)
{
    if (!settings) return;
    memset(settings, 0, sizeof *settings);
    settings->format = EXPORT_FORMAT_JPEG;
    settings->quality = 90;
    settings->bit_depth = 8;
    settings->png_level = 6;
    settings->tiff_deflate = 1;
    settings->tiff_predictor = 1;
    settings->long_edge = 2048;
    settings->percent = 100;
    // Index 1 is the standard strength in the media table. It has no effect until a medium is
    // chosen, since sharpen_for was zeroed above.
    settings->sharpen_amount = 1;
}

static int32_t clamp_int(int32_t v, int32_t lo, int32_t hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

static void clamp_mark(EDIT_PLUGIN_SLOT *slot)
{
    slot->id[EDIT_PLUGIN_ID_SIZE - 1] = '\0';
    slot->enabled = slot->enabled ? 1 : 0;
    slot->value_count = clamp_int(slot->value_count, 0, EDIT_MAX_PLUGIN_VALUES);
    // The test is negated so that NaN, which fails both comparisons, is replaced too. Out-of-range
    // values become 0, not the nearest limit: 2e9 turns into 0.
    for (float &v : slot->values)
        if (!(v > -1e9f && v < 1e9f)) v = 0.0f;
    slot->text_count = clamp_int(slot->text_count, 0, EDIT_MAX_PLUGIN_TEXTS);
    for (auto &t : slot->texts) t[EDIT_PLUGIN_TEXT_SIZE - 1] = '\0';
    slot->color_count = clamp_int(slot->color_count, 0, EDIT_MAX_PLUGIN_COLORS);
}

// Repairs a record in place. The format is left as it is, because the format functions cope with
// unknown numbers themselves.
void export_settings_clamp(EXPORT_SETTINGS *s)
{
    if (!s) return;
    s->quality = clamp_int(s->quality, 1, 100);
    // For PNG and TIFF a depth of 12 becomes 8, and 32 becomes 16. The float TIFF in write_allegro
    // needs a depth of 32, so a record meant for it must not pass through here.
    s->bit_depth = (export_format_has_16bit(s->format) && s->bit_depth > 15) ? 16 : 8;
    // Choices out of range return to a default, because the nearest number would be an unrelated
    // option. Quantities such as quality move to the nearest limit.
    if (s->jpeg_chroma > 2) s->jpeg_chroma = 0;
    if (s->jpeg_coding > 2) s->jpeg_coding = 0;
    if (s->png_level > 9) s->png_level = 6;
    s->tiff_deflate = s->tiff_deflate ? 1 : 0;
    s->tiff_predictor = s->tiff_predictor ? 1 : 0;
    s->long_edge = clamp_int(s->long_edge, 1, 65535);
    s->percent = clamp_int(s->percent, 1, 100);
    if (s->sharpen_for > 3) s->sharpen_for = 0;
    s->sharpen_amount = clamp_int(s->sharpen_amount, 0, 2);
    s->overwrite = s->overwrite ? 1 : 0;
    s->ask_folder = s->ask_folder ? 1 : 0;
    s->all_shown = s->all_shown ? 1 : 0;
    if (s->gamut > 3) s->gamut = 0;
    s->mark_count = clamp_int(s->mark_count, 0, EXPORT_MAX_MARKS);
    // Needs mark_count already clamped. With a count of 2, slots 0 and 1 are repaired and all
    // later ones zeroed, so no stale mark stays in the record.
    for (int i = 0; i < EXPORT_MAX_MARKS; i++) {
        if (i < s->mark_count)
            clamp_mark(&s->marks[i]);
        else
            memset(&s->marks[i], 0, sizeof s->marks[i]);
    }
    s->skip_own_marks = s->skip_own_marks ? 1 : 0;
}

// ---- output sharpening ----

struct SHARPEN_ROW {
    const char *name;
    float radius;
    float amount[3]; /* low, standard, high */
};

static const SHARPEN_ROW media[4] = {
    {"Off", 0.0f, {0.0f, 0.0f, 0.0f}},
    {"Screen", 0.6f, {0.25f, 0.45f, 0.70f}},
    {"Matte paper", 1.0f, {0.50f, 0.80f, 1.20f}},
    {"Glossy paper", 0.8f, {0.35f, 0.55f, 0.85f}},
};

int export_sharpen_params(const EXPORT_SETTINGS *settings, float *radius, float *amount, float *threshold)
{
    // On 0 the output arguments are left untouched, so the caller must test the result before
    // using them.
    if (!settings || settings->sharpen_for < 1 || settings->sharpen_for > 3) return 0;
    const SHARPEN_ROW &m = media[settings->sharpen_for];
    if (radius) *radius = m.radius;
    // Clamped again because the record may not have been through export_settings_clamp. Medium 2
    // at strength 1 gives radius 1.0 and amount 0.80.
    if (amount) *amount = m.amount[clamp_int(settings->sharpen_amount, 0, 2)];
    if (threshold) *threshold = 0.004f;
    return 1;
}

const char *export_sharpen_name(uint32_t medium)
{
    return media[medium <= 3 ? medium : 0].name;
}

// ---- output space ----

int export_gamut_valid(uint32_t gamut)
{
    return gamut <= 3;
}

uint32_t export_effective_gamut(const EXPORT_SETTINGS *settings)
{
    if (!settings || settings->gamut < 1 || settings->gamut > 3) return 0;
    // A format that cannot carry a profile gets space 0, since a reader could not tell that its
    // pixels were in another space. Gamut 2 holds for a TIFF but becomes 0 for a BMP.
    return export_format_has_icc(settings->format) ? settings->gamut : 0;
}

// ---- contact sheet and gallery ----

void export_sheet_defaults(SHEET_SETTINGS *sheet)
{
    if (!sheet) return;
    memset(sheet, 0, sizeof *sheet);
    sheet->cell = 320;
    sheet->quality = 90;
}

void export_sheet_clamp(SHEET_SETTINGS *sheet)
{
    if (!sheet) return;
    // Zero columns is valid: export_contact_sheet then takes the rounded-up square root of the
    // count, so 10 photographs make 4 columns and 3 rows.
    sheet->columns = clamp_int(sheet->columns, 0, 64);
    sheet->cell = clamp_int(sheet->cell, 32, 2048);
    if (!(sheet->background >= 0.0f)) sheet->background = 0.0f; /* NaN too */
    if (sheet->background > 1.0f) sheet->background = 1.0f;
    sheet->title[EXPORT_TITLE_SIZE - 1] = '\0';
    if (sheet->format > 6) sheet->format = 0;
    sheet->quality = clamp_int(sheet->quality, 1, 100);
}

void export_gallery_defaults(GALLERY_SETTINGS *gallery)
{
    if (!gallery) return;
    memset(gallery, 0, sizeof *gallery);
    snprintf(gallery->title, sizeof gallery->title, "%s", "Photographs");
    gallery->long_edge = 1600;
    gallery->quality = 85;
    gallery->thumb_edge = 320;
    gallery->metadata = 1;
}

void export_gallery_clamp(GALLERY_SETTINGS *gallery)
{
    if (!gallery) return;
    // Without a usable long edge both sizes become 1, and the thumbnail minimum of 32 does not
    // apply.
    if (gallery->long_edge <= 0) {
        gallery->long_edge = 1;
        gallery->thumb_edge = 1;
    } else {
        if (gallery->long_edge > 65535) gallery->long_edge = 65535;
        if (gallery->thumb_edge < 32) gallery->thumb_edge = 32;
        // This must follow the minimum, so that a thumbnail is never larger than its picture: a
        // thumb_edge of 10 with a long_edge of 20 rises to 32, then drops to 20.
        if (gallery->thumb_edge > gallery->long_edge) gallery->thumb_edge = gallery->long_edge;
    }
    gallery->quality = clamp_int(gallery->quality, 1, 100);
    gallery->title[EXPORT_TITLE_SIZE - 1] = '\0';
    gallery->metadata = gallery->metadata ? 1 : 0;
}
