/* app_settings_file: settings.json, read into APP_SETTINGS and written back
 * from a clamped copy (see app_settings.h).
 *
 * Sections: field tables; reading values; the nested objects; loading;
 * writing values; saving.
 *
 * The file is one JSON object read whole with a cap of 64 KiB. Keys of an
 * unexpected JSON type are ignored; numbers are clamped as doubles before
 * they become integers, so a huge or hostile number never overflows. The
 * file is written atomically with mode 0600, since it may hold a proxy with
 * its password; an unreadable file it replaces is first kept under
 * "settings.json.bad-<seconds>". UI thread only. */
#include "app_settings.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include "app/velt_paths.h"
#include "q_files.h"
#include "q_json.h"
#include "q_log.h"

#define SETTINGS_FILE "settings.json"
// A settings.json larger than this is not read at all: loading keeps the defaults, and the next
// save treats the file as unreadable and moves it aside before writing.
#define SETTINGS_CAP 65536 /* bytes read at most */
// Written as "velt_settings"; the reader does not consult it, and tells the section numberings
// apart by "panel_layout" instead.
#define SETTINGS_VERSION 1
// A file whose "panel_layout" is missing or below this has its section masks moved to the present
// numbering on loading. Every save writes this value, so the move happens once per file.
#define PANEL_LAYOUT 2     /* section numbering of this program */

// ---- field tables ----

enum {
    F_INT,      /* number, truncated toward zero */
    // 0.5 counts as set here, while F_FLAG_INT truncates first and takes the same 0.5 as 0.
    F_FLAG,     /* number, 1 for any non-zero value */
    F_FLAG_INT, /* number, 1 when its integer part is not zero */
    F_FLOAT,    /* number as a 32-bit float */
    F_DOUBLE,   /* number */
    F_TEXT,     /* string, cut to its field less one byte */
};

// One row ties a JSON key to a place in APP_SETTINGS, so read_fields and write_fields serve every
// table and a new row is both read and written. Nothing checks that kind fits the member: the
// integer and flag kinds need an int32_t, F_FLOAT a float, F_DOUBLE a double and F_TEXT a char
// array, or the wrong bytes are overwritten.
struct FIELD {
    const char *key;
    int kind;
    size_t offset; /* into APP_SETTINGS */
    // 0 for every kind but F_TEXT, where it bounds the copy and counts the NUL.
    size_t size;   /* bytes of a text field */
};

#define FI(key, member) {key, F_INT, offsetof(APP_SETTINGS, member), 0}
#define FF(key, member) {key, F_FLAG, offsetof(APP_SETTINGS, member), 0}
#define FN(key, member) {key, F_FLAG_INT, offsetof(APP_SETTINGS, member), 0}
#define FR(key, member) {key, F_FLOAT, offsetof(APP_SETTINGS, member), 0}
// The size comes from the member itself, so it must be an array; a pointer member would give the
// size of the pointer. Nested members such as gallery.title work too.
#define FT(key, member) {key, F_TEXT, offsetof(APP_SETTINGS, member), sizeof(APP_SETTINGS::member)}
#define COUNT(table) (sizeof(table) / sizeof *(table))

/* After "accel", in file order. */
static const FIELD HEAD[] = {
    FI("threads", threads),          FT("disabled_plugins", disabled_plugins),
    FT("last_folder", last_folder),  FI("grid_sort", grid_sort),
    FI("grid_group", grid_group),    FF("grid_descending", grid_descending),
    FF("grid_caption", grid_caption), FI("grid_size", grid_size),
    FT("external_editor", external_editor), FN("copy_advanced", copy_advanced),
};

// These keys lie in the root object, beside those of HEAD, FLAGS and TAIL, so a key may occur in
// only one of the four tables.
static const FIELD PROGRAMS[] = {
    FT("dng_converter", dng_converter), FT("ffmpeg", ffmpeg), FT("profile_source", profile_source),
    FT("models_source", models_source), FN("models_gpu", models_gpu),
};

// Kept in the nested object "libraries". The 0 or 1 settings here are plain F_INT, so a 5 in the
// file is stored as 5 and is brought into range only by the final app_settings_clamp.
static const FIELD LIBRARIES[] = {
    FT("models_backend", models_backend),
    FI("models_device", models_device),
    FI("models_threads", models_threads),
    FI("models_optimise", models_optimise),
    FI("models_log_level", models_log_level),
    FT("models_library", models_library),
    FT("opencl_device", opencl_device),
    FT("lensfun_dir", lensfun_dir),
    FI("lensfun_strict", lensfun_strict),
    FI("icc_intent_embedded", icc_intent_embedded),
    FI("icc_intent_camera", icc_intent_camera),
    FI("icc_bpc", icc_bpc),
    FI("catalog_sync_full", catalog_sync_full),
    FI("download_timeout", download_timeout),
    FT("download_proxy", download_proxy),
    FT("curl_program", curl_program),
    FI("vsync", vsync),
};

/* Between "display_profile" and "panel_layout". */
static const FIELD FLAGS[] = {
    FF("preserve_zoom", preserve_zoom),           FF("lens_auto_new", lens_auto_new),
    FF("gamut_compress", gamut_compress),         FF("delete_full_folders", delete_full_folders),
    FF("delete_permanently", delete_permanently), FF("write_xmp", write_xmp),
};

/* After "panel_sections". */
static const FIELD TAIL[] = {
    FT("panel_order", panel_order),     FI("panel_hidden", panel_hidden),   FF("detach_preview", detach_preview),
    FF("detach_compare", detach_compare), FT("import_source", import_source), FT("import_base", import_base),
    FT("import_backup", import_backup), FT("import_pattern", import_pattern), FI("theme", theme),
    FI("io_threads", io_threads),
};

// The keys are shorter than the members because they live in their own object "cache".
static const FIELD CACHE[] = {
    FI("max_mb", cache_max_mb),       FI("max_days", cache_max_days), FI("preview_edge", cache_preview_edge),
    FI("develop_keep", develop_keep), FF("prefill", cache_prefill),   FT("dir", cache_dir),
};

// "thumb_edge" is also a key of the gallery; the two stay apart because each table is read from
// its own object.
static const FIELD QUALITY[] = {
    FI("thumb_edge", thumb_edge),     FF("thumb_developed", thumb_developed), FI("loupe_edge", loupe_edge),
    FI("demosaic_view", demosaic_view), FI("demosaic_export", demosaic_export),
};

// The offsets reach into the nested contact_sheet record but still count from the start of
// APP_SETTINGS, as read_fields expects.
static const FIELD SHEET[] = {
    FI("columns", contact_sheet.columns), FI("cell", contact_sheet.cell),
    FR("background", contact_sheet.background), FT("title", contact_sheet.title),
    FI("format", contact_sheet.format),   FI("quality", contact_sheet.quality),
};

static const FIELD GALLERY[] = {
    FT("title", gallery.title),           FI("long_edge", gallery.long_edge), FI("quality", gallery.quality),
    FI("thumb_edge", gallery.thumb_edge), FI("metadata", gallery.metadata),
};

// The three edges depend on one another, so they are read as they come and go through
// workspace_columns_rule together once loading is done.
static const FIELD COLUMNS[] = {
    FR("folders", folders),          FR("thumbs", thumbs),           FR("panel", panel),
    FF("fold_folders", fold_folders), FF("fold_thumbs", fold_thumbs), FF("fold_panel", fold_panel),
    FF("fold_preview", fold_preview),
};

// ---- reading values ----

int32_t settings_number_to_int(double v)
{
    // NaN fails both comparisons below and would reach the cast, which is undefined for it.
    if (std::isnan(v)) return 0;
    // The ends are tested as doubles, which hold both exactly, because casting a double outside
    // the int32 range is undefined. 3e9 gives 2147483647, and -7.9 passes both tests and becomes
    // -7.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return (int32_t)v; /* in range now: truncation toward zero */
}

// For bit masks, where all 32 bits count: 4294967295 keeps every bit, while settings_number_to_int
// would stop at 31 of them.
static uint32_t number_to_bits(double v)
{
    // Written as a negation so that NaN, which is not greater than 0, gives 0 together with the
    // negative numbers.
    if (!(v > 0.0)) return 0;
    if (v >= 4294967295.0) return UINT32_MAX;
    return (uint32_t)v;
}

static float number_to_float(double v)
{
    if (std::isnan(v)) return 0.0f;
    // The bound lies a little below the largest float, about 3.4e38, so the cast cannot overflow:
    // 1e300 becomes 3.0e38.
    if (v > 3.0e38) return 3.0e38f;
    if (v < -3.0e38) return -3.0e38f;
    return (float)v;
}

/* The member key of o when it is a number. */
static int get_number(const cJSON *o, const char *key, double *out)
{
    // The limits span the whole double range, so narrowing is left to the converter that each
    // caller picks for its field.
    return q_json_member_number(o, key, -DBL_MAX, DBL_MAX, out) != Q_JSON_NONE;
}

// The result points into the parsed tree and dies with cJSON_Delete(root), so callers copy it at
// once. NULL stands for a missing key, a missing object and a value of another type alike.
static const char *get_string(const cJSON *o, const char *key)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(o, key);
    return cJSON_IsString(item) && item->valuestring ? item->valuestring : NULL;
}

static void copy_text(char *field, size_t size, const char *text)
{
    // snprintf writes at most size - 1 bytes and then a NUL, so a long text is cut and the field
    // stays terminated; size must not be 0.
    snprintf(field, size, "%s", text);
}

// Lays the file's values over what the record already holds: a missing key or one of the wrong
// type leaves the default in place. No ranges are applied here, so a clamp has to follow.
static void read_fields(const cJSON *o, const FIELD *table, size_t count, APP_SETTINGS *s)
{
    // A section missing from the file arrives as NULL and ends here, with its defaults untouched.
    if (!cJSON_IsObject(o)) return;
    for (size_t i = 0; i < count; i++) {
        const FIELD *f = &table[i];
        unsigned char *at = (unsigned char *)s + f->offset;
        if (f->kind == F_TEXT) {
            const char *text = get_string(o, f->key);
            // An empty string in the file is a value too and replaces a default that is not empty.
            if (text) copy_text((char *)at, f->size, text);
            continue;
        }
        double v;
        if (!get_number(o, f->key, &v)) continue;
        switch (f->kind) {
        case F_INT: *(int32_t *)at = settings_number_to_int(v); break;
        case F_FLAG: *(int32_t *)at = v != 0.0; break;
        case F_FLAG_INT: *(int32_t *)at = settings_number_to_int(v) != 0; break;
        case F_FLOAT: *(float *)at = number_to_float(v); break;
        default: *(double *)at = v; break;
        }
    }
}

/* Sections of the older numbering gain a bit at 7: bits 0-6 stay, bit 7
 * and up move one place up. */
static int32_t sections_from_older(int32_t mask)
{
    // Shifted unsigned, so bits near the top cannot overflow a signed value; bit 31 drops out. For
    // 0xC1 the low part 0x41 stays, 0x80 becomes 0x100, and the result is 0x141. The step must not
    // be applied twice, or the upper bits move again.
    uint32_t m = (uint32_t)mask;
    return (int32_t)((m & 0x7fu) | ((m & ~0x7fu) << 1));
}

// ---- the nested objects ----

static void read_hdr(const cJSON *o, APP_SETTINGS *s)
{
    // Without an "hdr" object hdr_present stays as the defaults left it, so a later save can tell
    // options that were never set from stored ones.
    if (!cJSON_IsObject(o)) return;
    // An object that holds only some keys gets the module's defaults for the rest, not the zeros
    // of an unset record.
    hdr_options_defaults(&s->hdr);
    for (const HDR_OPTION_KEY &k : hdr_option_keys) {
        double v;
        if (!get_number(o, k.key, &v)) continue;
        // These offsets count from HDR_OPTIONS, not from APP_SETTINGS as in FIELD.
        unsigned char *at = (unsigned char *)&s->hdr + k.offset;
        if (k.kind == HDR_KEY_REAL)
            *(float *)at = number_to_float(v);
        else
            *(int32_t *)at = settings_number_to_int(v);
    }
    s->hdr.reference = -1; /* chosen per merge, never stored */
    if (s->hdr.demosaic > 2) s->hdr.demosaic = 2;
    s->hdr_present = 1;
}

static void read_stack(const cJSON *o, APP_SETTINGS *s)
{
    // The stack record already holds its defaults from app_settings_defaults, so nothing needs to
    // be done without the object.
    if (!cJSON_IsObject(o)) return;
    for (size_t i = 0; i < STACK_OPTION_KEYS; i++) {
        double v;
        if (get_number(o, stack_option_keys[i].key, &v)) *stack_option_field(&s->stack, i) = settings_number_to_int(v);
    }
    stack_options_clamp(&s->stack);
}

static void select_item(EDIT_COPY_MASK *mask, const char *key)
{
    // A name that edit_copy_item_find does not know gives a negative index and is dropped, so a
    // file may name items this program lacks.
    const int i = edit_copy_item_find(key);
    if (i >= 0) edit_copy_mask_set(mask, i, 1);
}

static int item_selected(const EDIT_COPY_MASK *mask, const char *key)
{
    const int i = edit_copy_item_find(key);
    return i >= 0 && edit_copy_mask_get(mask, i);
}

static void read_copy_mask(const cJSON *o, APP_SETTINGS *s)
{
    // The final colon limits the match to keys below the crop item, which all fold into the one
    // item "Crop and rotation:Crop". The bare item name has no such colon and takes the ordinary
    // branch.
    static const char OLD_CROP[] = "Crop and rotation:Crop:";
    if (!cJSON_IsObject(o)) return;
    EDIT_COPY_MASK *mask = &s->copy_mask;
    // The stored mask replaces the one in the record: items that the file does not name end up
    // unselected.
    edit_copy_mask_clear(mask);
    const cJSON *item;
    // With "items" missing or not there as a list, cJSON gives no elements or NULL, and the loop
    // then simply does not run.
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(o, "items"))
    {
        if (!cJSON_IsString(item) || !item->valuestring) continue;
        // sizeof counts the NUL, which must not take part in the prefix comparison.
        if (strncmp(item->valuestring, OLD_CROP, sizeof OLD_CROP - 1) == 0)
            select_item(mask, "Crop and rotation:Crop");
        else
            select_item(mask, item->valuestring);
    }
    // Only the presence of the key counts, not its value. write_copy_mask always adds it; without
    // that, an automatic item that the user had switched off would come back at each load.
    if (!cJSON_GetObjectItemCaseSensitive(o, "auto_items")) {
        /* a file from before the automatic items: they went with these */
        if (item_selected(mask, "Tone:Exposure")) {
            select_item(mask, "Tone:Auto exposure");
            select_item(mask, "Tone:Auto adjust");
        }
        if (item_selected(mask, "Curves:Curves:Red curve")) select_item(mask, "Curves:AI Auto");
    }
    double v;
    if (get_number(o, "take_regions", &v)) mask->take_regions = v != 0.0;
    if (get_number(o, "plugins_replace", &v)) mask->plugins_replace = v != 0.0;
    // Only the low eight bits are kept, here and in writing: 511 becomes 255, and 256 becomes 0.
    if (get_number(o, "regions", &v)) mask->regions = number_to_bits(v) & 0xffu;
    mask->plugin_count = 0;
    cJSON_ArrayForEach(item, cJSON_GetObjectItemCaseSensitive(o, "plugins"))
    {
        // Tested before a slot is taken, so plugin_count never passes the end of the array;
        // further entries are ignored.
        if (mask->plugin_count >= EDIT_MAX_PLUGINS) break;
        const char *id = get_string(item, "id");
        // An entry without a text id uses no slot, so the entries in use stay contiguous.
        if (!id) continue;
        EDIT_COPY_PLUGIN *p = &mask->plugins[mask->plugin_count++];
        // Numbers missing from the entry therefore read as 0 and not as leftovers of an earlier
        // mask.
        memset(p, 0, sizeof *p);
        copy_text(p->id, sizeof p->id, id);
        if (get_number(item, "state", &v)) p->state = v != 0.0;
        if (get_number(item, "values", &v)) p->values = number_to_bits(v);
        if (get_number(item, "texts", &v)) p->texts = number_to_bits(v);
        if (get_number(item, "colors", &v)) p->colors = number_to_bits(v);
    }
    // Set even when nothing was selected, so an empty stored mask stays distinct from no mask at
    // all.
    s->copy_mask_present = 1;
}

static void read_timelapse(const cJSON *o, APP_SETTINGS *s)
{
    if (cJSON_IsObject(o)) {
        TIMELAPSE_KEY keys[TIMELAPSE_KEY_COUNT];
        // The bound keys hold pointers into s->timelapse, either real or integer, so storing
        // through them fills the record directly.
        const int n = timelapse_settings_bind(&s->timelapse, keys);
        for (int i = 0; i < n; i++) {
            double v;
            if (!get_number(o, keys[i].key, &v)) continue;
            if (keys[i].real)
                *keys[i].real = number_to_float(v);
            else
                *keys[i].integer = settings_number_to_int(v);
        }
        double gap;
        // "gap" counts only when "gap_ms" is absent. The conversion truncates, so 0.5 is added to
        // round: 0.0339 s gives 34.4 and then 34 ms, where plain truncation would give 33.
        if (get_number(o, "gap", &gap) && !cJSON_GetObjectItemCaseSensitive(o, "gap_ms"))
            s->timelapse.gap_ms = settings_number_to_int(1000.0 * gap + 0.5); /* the older key, in seconds */
        const char *text;
        if ((text = get_string(o, "folder"))) copy_text(s->timelapse.folder, sizeof s->timelapse.folder, text);
        if ((text = get_string(o, "name"))) copy_text(s->timelapse.name, sizeof s->timelapse.name, text);
    }
    // Outside the test above, so the record is clamped even when the file has no "timelapse"
    // object.
    timelapse_settings_clamp(&s->timelapse);
}

static void trim_blanks(char *text)
{
    // For "  a b " start is 2 and n shrinks from 6 to 5, so the three bytes "a b" move to the
    // front. In a text of blanks only, start equals n from the outset and the result is empty.
    size_t start = strspn(text, " \t\n\v\f\r"), n = strlen(text);
    while (n > start && strchr(" \t\n\v\f\r", text[n - 1])) n--;
    // Source and target overlap within the same array, which memcpy does not allow.
    memmove(text, text + start, n - start);
    text[n - start] = '\0';
}

static void read_workspaces(const cJSON *array, int older, APP_SETTINGS *s)
{
    // The count rises only when an entry is accepted, so skipped entries leave no gaps in the
    // array.
    s->workspace_count = 0;
    const cJSON *o;
    cJSON_ArrayForEach(o, array)
    {
        // Entries beyond the array's capacity are ignored; the first ones in the file win.
        if (s->workspace_count >= WORKSPACE_SAVED_MAX) break;
        const char *name = get_string(o, "name");
        if (!name) continue;
        WORKSPACE w;
        memset(&w, 0, sizeof w);
        copy_text(w.name, sizeof w.name, name); /* its first 47 bytes, without blanks at either end */
        trim_blanks(w.name);
        // Tested after cutting and trimming, so " Edit" and "Edit" count as the same name. The
        // first of two equal names is kept.
        if (!w.name[0] || workspace_find(s, w.name) >= 0) continue;
        double v;
        if (get_number(o, "folders", &v)) w.folders = number_to_float(v);
        if (get_number(o, "thumbs", &v)) w.thumbs = number_to_float(v);
        if (get_number(o, "panel", &v)) w.panel = number_to_float(v);
        if (get_number(o, "fold_folders", &v)) w.fold_folders = settings_number_to_int(v);
        if (get_number(o, "fold_thumbs", &v)) w.fold_thumbs = settings_number_to_int(v);
        if (get_number(o, "fold_panel", &v)) w.fold_panel = settings_number_to_int(v);
        if (get_number(o, "fold_preview", &v)) w.fold_preview = settings_number_to_int(v);
        if (get_number(o, "grid_size", &v)) w.grid_size = settings_number_to_int(v);
        if (get_number(o, "panel_hidden", &v)) w.panel_hidden = settings_number_to_int(v);
        // Bits 0 and 1, used when the entry has no "panel_sections". It needs no conversion, since
        // bits 0-6 are the same in both numberings.
        w.panel_sections = 3;
        if (get_number(o, "panel_sections", &v)) {
            w.panel_sections = settings_number_to_int(v);
            if (older) w.panel_sections = sections_from_older(w.panel_sections);
        }
        const char *order = get_string(o, "panel_order");
        if (order) copy_text(w.panel_order, sizeof w.panel_order, order);
        // Runs on the local copy, so the record receives only workspaces that have been through
        // it.
        workspace_sanitise(&w);
        s->workspaces[s->workspace_count++] = w;
    }
}

// ---- loading ----

char *settings_file_read(const char *path, size_t cap)
{
    struct stat st;
    // A missing file and an oversized one both give NULL without a log entry. A file of exactly
    // cap bytes still passes.
    if (stat(path, &st) != 0 || (S_ISREG(st.st_mode) && (uint64_t)st.st_size > cap)) return NULL;
    /* anything but a regular file is refused, and named, by the reader */
    unsigned char *buffer = NULL;
    // The length is not handed on: callers take the buffer as a C string, which ends at its first
    // NUL byte.
    size_t length = 0;
    if (!q_file_read_bounded(path, cap, &buffer, &length)) return NULL;
    return (char *)buffer;
}

// Works in layers: defaults, then each section of the file, then the clamps. A missing section or
// key therefore needs no handling of its own, and a failed parse leaves a complete record.
int app_settings_from_text(const char *text, APP_SETTINGS *s)
{
    if (!s) return -1;
    app_settings_defaults(s);
    cJSON *root = text ? cJSON_Parse(text) : NULL;
    if (!cJSON_IsObject(root)) {
        cJSON_Delete(root);
        q_log(LOG_ERR, "the settings file is not readable, using the defaults");
        return -1;
    }

    const char *accel = get_string(root, "accel");
    // An unknown word gives 0, automatic; a missing key keeps the default.
    if (accel) s->accel = settings_accel_parse(accel);
    read_fields(root, HEAD, COUNT(HEAD), s);
    read_copy_mask(cJSON_GetObjectItemCaseSensitive(root, "copy_mask"), s);
    read_fields(root, PROGRAMS, COUNT(PROGRAMS), s);
    read_hdr(cJSON_GetObjectItemCaseSensitive(root, "hdr"), s);
    read_stack(cJSON_GetObjectItemCaseSensitive(root, "stack"), s);
    read_fields(cJSON_GetObjectItemCaseSensitive(root, "libraries"), LIBRARIES, COUNT(LIBRARIES), s);

    double v;
    const char *text_value;
    if ((text_value = get_string(root, "proof_profile"))) copy_text(s->proof_profile, sizeof s->proof_profile, text_value);
    // Anything whose integer part is not 1 becomes 0, so 2 is not clamped to 1 but falls back to
    // 0.
    if (get_number(root, "proof_intent", &v)) s->proof_intent = settings_number_to_int(v) == 1;
    if (get_number(root, "proof_gamut", &v)) s->proof_gamut = v != 0.0;
    // A mode outside 0..2 is ignored and the default stays, unlike fields that are clamped to the
    // nearest end. The test is on the untruncated number, so 2.5 is refused as well.
    if (get_number(root, "display_profile_mode", &v) && v >= 0.0 && v <= 2.0)
        s->display_profile_mode = settings_number_to_int(v);
    if ((text_value = get_string(root, "display_profile")))
        copy_text(s->display_profile, sizeof s->display_profile, text_value);
    read_fields(root, FLAGS, COUNT(FLAGS), s);
    // Must be settled before the masks below and before read_workspaces, which both depend on it.
    // v is compared only when the key was found, since the left side of the || decides otherwise.
    const int older = !get_number(root, "panel_layout", &v) || v < PANEL_LAYOUT;
    if (get_number(root, "panel_sections", &v)) {
        s->panel_sections = settings_number_to_int(v);
        // Inside the test for the key, because the default mask is already in the present
        // numbering and must not be shifted.
        if (older) s->panel_sections = sections_from_older(s->panel_sections);
    }
    read_fields(root, TAIL, COUNT(TAIL), s);
    read_fields(cJSON_GetObjectItemCaseSensitive(root, "cache"), CACHE, COUNT(CACHE), s);
    read_fields(cJSON_GetObjectItemCaseSensitive(root, "quality"), QUALITY, COUNT(QUALITY), s);
    const cJSON *steps = cJSON_GetObjectItemCaseSensitive(root, "slider_steps");
    for (int i = 0; i < SETTINGS_SLIDER_UNITS; i++)
        if (get_number(steps, slider_step_unit_name(i), &v)) s->slider_steps[i] = v;
    read_fields(cJSON_GetObjectItemCaseSensitive(root, "contact_sheet"), SHEET, COUNT(SHEET), s);
    read_fields(cJSON_GetObjectItemCaseSensitive(root, "gallery"), GALLERY, COUNT(GALLERY), s);
    export_sheet_clamp(&s->contact_sheet);
    export_gallery_clamp(&s->gallery);
    read_timelapse(cJSON_GetObjectItemCaseSensitive(root, "timelapse"), s);
    read_fields(cJSON_GetObjectItemCaseSensitive(root, "columns"), COLUMNS, COUNT(COLUMNS), s);
    read_workspaces(cJSON_GetObjectItemCaseSensitive(root, "workspaces"), older, s);
    // Every text has been copied into the record by now; pointers from get_string are no longer
    // valid after this.
    cJSON_Delete(root);

    // Needs all three edges, so it follows the reading of "columns"; the general clamp then comes
    // last, over everything that was read.
    workspace_columns_rule(&s->folders, &s->thumbs, &s->panel);
    app_settings_clamp(s);
    return 0;
}

int app_settings_load(APP_SETTINGS *s)
{
    if (!s) return -1;
    // Done before the path and the file are tried, so each failure below still returns a usable
    // record.
    app_settings_defaults(s);
    char path[4096];
    if (settings_path(path, sizeof path, SETTINGS_FILE) != 0) return -1;
    char *text = settings_file_read(path, SETTINGS_CAP);
    // A missing file, as on a first start, gives -1 too; the caller cannot tell it from an
    // unreadable one by the result.
    if (!text) return -1;
    const int rc = app_settings_from_text(text, s);
    free(text);
    return rc;
}

// ---- writing values ----

static double settings_float_value(float f)
{
    /* the shortest decimal that reads back as the same float, so 0.14f is
     * written 0.14 rather than as its double expansion */
    if (!std::isfinite(f)) return 0.0;
    char text[32];
    // Nine significant digits are enough to restore any 32-bit float, so the loop ends with a
    // faithful text at the latest there. For 0.14f one digit gives 0.1, which differs, and two
    // give 0.14, which matches.
    for (int digits = 1; digits <= 9; digits++) {
        snprintf(text, sizeof text, "%.*g", digits, (double)f);
        if (strtof(text, NULL) == f) break;
    }
    // Parsed as a double this time, so that cJSON prints the short decimal and not the float's
    // expansion.
    return strtod(text, NULL);
}

static void write_fields(cJSON *o, const FIELD *table, size_t count, const APP_SETTINGS *s)
{
    // o is NULL when its object could not be created for lack of memory; the callers pass it on
    // unchecked.
    if (!o) return;
    for (size_t i = 0; i < count; i++) {
        const FIELD *f = &table[i];
        const unsigned char *at = (const unsigned char *)s + f->offset;
        switch (f->kind) {
        case F_TEXT: cJSON_AddStringToObject(o, f->key, (const char *)at); break;
        case F_FLOAT: cJSON_AddNumberToObject(o, f->key, settings_float_value(*(const float *)at)); break;
        case F_DOUBLE: cJSON_AddNumberToObject(o, f->key, *(const double *)at); break;
        // The integer and both flag kinds share this case, since all three are held as an int32_t.
        default: cJSON_AddNumberToObject(o, f->key, *(const int32_t *)at); break;
        }
    }
}

static void write_copy_mask(cJSON *root, const EDIT_COPY_MASK *mask)
{
    cJSON *o = cJSON_AddObjectToObject(root, "copy_mask");
    if (!o) return;
    cJSON *items = cJSON_AddArrayToObject(o, "items");
    for (int i = 0; items && i < edit_copy_item_count(); i++) {
        if (!edit_copy_mask_get(mask, i)) continue;
        char key[256];
        // Items are stored by name and not by index, so their order in the program may change
        // without altering what a stored mask means.
        edit_copy_item_key((unsigned int)i, key, sizeof key);
        cJSON_AddItemToArray(items, cJSON_CreateString(key));
    }
    cJSON_AddNumberToObject(o, "auto_items", 1);
    cJSON_AddNumberToObject(o, "take_regions", mask->take_regions);
    cJSON_AddNumberToObject(o, "regions", mask->regions & 0xffu);
    cJSON_AddNumberToObject(o, "plugins_replace", mask->plugins_replace);
    cJSON *plugins = cJSON_AddArrayToObject(o, "plugins");
    // Bounded here because the loop below indexes the array with it: -3 gives 0, and anything
    // above EDIT_MAX_PLUGINS gives that number.
    const int count = mask->plugin_count < 0 ? 0 : mask->plugin_count > EDIT_MAX_PLUGINS ? EDIT_MAX_PLUGINS
                                                                                         : mask->plugin_count;
    for (int i = 0; plugins && i < count; i++) {
        const EDIT_COPY_PLUGIN *p = &mask->plugins[i];
        cJSON *e = cJSON_CreateObject();
        if (!e) continue;
        char id[EDIT_PLUGIN_ID_SIZE];
        copy_text(id, sizeof id, p->id);
        cJSON_AddStringToObject(e, "id", id);
        cJSON_AddNumberToObject(e, "state", p->state != 0);
        cJSON_AddNumberToObject(e, "values", p->values);
        cJSON_AddNumberToObject(e, "texts", p->texts);
        cJSON_AddNumberToObject(e, "colors", p->colors);
        cJSON_AddItemToArray(plugins, e);
    }
}

static void write_hdr(cJSON *root, const HDR_OPTIONS *hdr)
{
    cJSON *o = cJSON_AddObjectToObject(root, "hdr");
    if (!o) return;
    // The same key table drives read_hdr, so an option added to it is both written and read back.
    for (const HDR_OPTION_KEY &k : hdr_option_keys) {
        const unsigned char *at = (const unsigned char *)hdr + k.offset;
        if (k.kind == HDR_KEY_REAL)
            cJSON_AddNumberToObject(o, k.key, settings_float_value(*(const float *)at));
        else
            cJSON_AddNumberToObject(o, k.key, *(const int32_t *)at);
    }
}

// Takes the options by value: stack_option_field hands out a pointer into its argument, and the
// copy keeps the caller's const record out of its reach.
static void write_stack(cJSON *root, STACK_OPTIONS stack)
{
    cJSON *o = cJSON_AddObjectToObject(root, "stack");
    for (size_t i = 0; o && i < STACK_OPTION_KEYS; i++)
        cJSON_AddNumberToObject(o, stack_option_keys[i].key, *stack_option_field(&stack, i));
}

static void write_timelapse(cJSON *root, TIMELAPSE_SETTINGS t)
{
    cJSON *o = cJSON_AddObjectToObject(root, "timelapse");
    if (!o) return;
    TIMELAPSE_KEY keys[TIMELAPSE_KEY_COUNT];
    // The keys point into the parameter t, the local copy, so they are valid only within this
    // call.
    const int n = timelapse_settings_bind(&t, keys);
    for (int i = 0; i < n; i++) {
        if (keys[i].real)
            cJSON_AddNumberToObject(o, keys[i].key, settings_float_value(*keys[i].real));
        else
            cJSON_AddNumberToObject(o, keys[i].key, *keys[i].integer);
    }
    cJSON_AddStringToObject(o, "folder", t.folder);
    cJSON_AddStringToObject(o, "name", t.name);
}

static void write_workspaces(cJSON *root, const APP_SETTINGS *s)
{
    cJSON *array = cJSON_AddArrayToObject(root, "workspaces");
    // Relies on the record having been clamped, which keeps workspace_count within the array.
    for (int i = 0; array && i < s->workspace_count; i++) {
        const WORKSPACE *w = &s->workspaces[i];
        cJSON *o = cJSON_CreateObject();
        if (!o) continue;
        cJSON_AddStringToObject(o, "name", w->name);
        cJSON_AddNumberToObject(o, "folders", settings_float_value(w->folders));
        cJSON_AddNumberToObject(o, "thumbs", settings_float_value(w->thumbs));
        cJSON_AddNumberToObject(o, "panel", settings_float_value(w->panel));
        cJSON_AddNumberToObject(o, "fold_folders", w->fold_folders);
        cJSON_AddNumberToObject(o, "fold_thumbs", w->fold_thumbs);
        cJSON_AddNumberToObject(o, "fold_panel", w->fold_panel);
        cJSON_AddNumberToObject(o, "fold_preview", w->fold_preview);
        cJSON_AddNumberToObject(o, "grid_size", w->grid_size);
        // Stored in the present numbering; the one "panel_layout" in the root object speaks for
        // these masks as well.
        cJSON_AddNumberToObject(o, "panel_sections", w->panel_sections);
        cJSON_AddStringToObject(o, "panel_order", w->panel_order);
        cJSON_AddNumberToObject(o, "panel_hidden", w->panel_hidden);
        cJSON_AddItemToArray(array, o);
    }
}

/* The whole file for a clamped record. */
static cJSON *settings_to_json(const APP_SETTINGS *s)
{
    cJSON *root = cJSON_CreateObject();
    if (!root) return NULL;
    cJSON_AddNumberToObject(root, "velt_settings", SETTINGS_VERSION);
    cJSON_AddStringToObject(root, "accel", settings_accel_name(s->accel));
    write_fields(root, HEAD, COUNT(HEAD), s);
    // Left out when no mask was ever read or set, so the next load finds it absent again; "hdr"
    // below is treated the same way.
    if (s->copy_mask_present) write_copy_mask(root, &s->copy_mask);
    write_fields(root, PROGRAMS, COUNT(PROGRAMS), s);
    if (s->hdr_present) write_hdr(root, &s->hdr);
    write_stack(root, s->stack);
    write_fields(cJSON_AddObjectToObject(root, "libraries"), LIBRARIES, COUNT(LIBRARIES), s);
    cJSON_AddStringToObject(root, "proof_profile", s->proof_profile);
    cJSON_AddNumberToObject(root, "proof_intent", s->proof_intent == 1);
    cJSON_AddNumberToObject(root, "proof_gamut", s->proof_gamut != 0);
    cJSON_AddNumberToObject(root, "display_profile_mode", s->display_profile_mode);
    cJSON_AddStringToObject(root, "display_profile", s->display_profile);
    write_fields(root, FLAGS, COUNT(FLAGS), s);
    // Has to go with the section masks: without it the next load would take them for the older
    // numbering and turn 0x80 into 0x100, then 0x200 the time after.
    cJSON_AddNumberToObject(root, "panel_layout", PANEL_LAYOUT);
    cJSON_AddNumberToObject(root, "panel_sections", s->panel_sections);
    write_fields(root, TAIL, COUNT(TAIL), s);
    write_fields(cJSON_AddObjectToObject(root, "cache"), CACHE, COUNT(CACHE), s);
    write_fields(cJSON_AddObjectToObject(root, "quality"), QUALITY, COUNT(QUALITY), s);
    cJSON *steps = cJSON_AddObjectToObject(root, "slider_steps");
    for (int i = 0; steps && i < SETTINGS_SLIDER_UNITS; i++)
        cJSON_AddNumberToObject(steps, slider_step_unit_name(i), s->slider_steps[i]);
    write_fields(cJSON_AddObjectToObject(root, "contact_sheet"), SHEET, COUNT(SHEET), s);
    write_fields(cJSON_AddObjectToObject(root, "gallery"), GALLERY, COUNT(GALLERY), s);
    write_timelapse(root, s->timelapse);
    write_fields(cJSON_AddObjectToObject(root, "columns"), COLUMNS, COUNT(COLUMNS), s);
    write_workspaces(root, s);
    return root;
}

// ---- saving ----

int settings_file_keep_unreadable(const char *path, size_t cap)
{
    struct stat st;
    // lstat looks at the name itself, so a symbolic link is not a regular file here and is left
    // where it is, as is a missing file.
    if (lstat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    // NULL also for a file above cap or one that cannot be opened; both then count as unreadable
    // and are renamed.
    char *text = settings_file_read(path, cap);
    cJSON *root = text ? cJSON_Parse(text) : NULL;
    // The parsed tree holds its own copies of the strings, so the text can go before the tree is
    // examined.
    free(text);
    const int readable = cJSON_IsObject(root);
    cJSON_Delete(root);
    if (readable) return 0;
    // Room for a path of 4095 bytes, ".bad-", up to 20 characters of time and the NUL: 4121 bytes.
    char kept[4200];
    snprintf(kept, sizeof kept, "%s.bad-%lld", path, (long long)time(NULL));
    // The new name lies in the same folder, so the rename stays within one file system and the
    // content is not copied.
    if (rename(path, kept) != 0) {
        q_log(LOG_ERR, "cannot keep the unreadable %s as %s: %s", path, kept, strerror(errno));
        return -1;
    }
    q_log(LOG_NOTICE, "the unreadable %s was kept as %s", path, kept);
    return 1;
}

char *app_settings_to_text(const APP_SETTINGS *settings)
{
    if (!settings) return NULL;
    // The clamp works in place, so it gets a copy and the caller's record stays unchanged. With
    // its many path fields and workspaces the record is large, and the copy is held on the heap.
    APP_SETTINGS *copy = (APP_SETTINGS *)malloc(sizeof *copy);
    if (!copy) return NULL;
    *copy = *settings;
    // Also ends every text in a NUL, which settings_to_json relies on when it hands the fields to
    // cJSON as C strings.
    app_settings_clamp(copy);
    cJSON *root = settings_to_json(copy);
    // Allocated by cJSON, so it is released with cJSON_free, unlike the text from
    // settings_file_read, which takes free.
    char *text = root ? cJSON_Print(root) : NULL;
    cJSON_Delete(root);
    free(copy);
    return text;
}

int app_settings_save(const APP_SETTINGS *settings)
{
    if (!settings) return -1;
    char path[4096];
    if (settings_path(path, sizeof path, SETTINGS_FILE) != 0) return -1;
    char *text = app_settings_to_text(settings);
    int rc = -1;
    if (text) {
        // Must come before the write, which replaces whatever lies at path; afterwards the old
        // content would be gone.
        settings_file_keep_unreadable(path, SETTINGS_CAP);
        /* 0600: the proxy setting may carry a password */
        if (q_file_write_atomic(path, text, strlen(text), 0600)) rc = 0;
    }
    // One message covers both causes: no memory for the text, and a write that failed.
    if (rc != 0) q_log(LOG_ERR, "cannot write %s", path);
    cJSON_free(text);
    return rc;
}
