/* output_preset: named, saved export settings. Each preset is a small
 * formatted JSON file "outputs/<name>.velt-output" in the settings folder;
 * the export's own marks are kept as plug-in slots in the sidecars' slot
 * form, and the single watermark object of older presets is read as one
 * more mark.
 *
 * Sections: names and paths; reading; writing; files.
 *
 * Any thread; nothing is kept between calls. A name never reaches outside
 * the outputs folder (no separators, no "." or ".."). Writes go through
 * q_file_write_atomic, so a preset is replaced whole or not at all. Never
 * touches a photograph or its sidecar. */
#include <cjson/cJSON.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <unistd.h>

#include "app/velt_paths.h"
#include "output/output.h"
#include "q_files.h"
#include "q_log.h"
#include "sidecar/sidecar.h"

// Stores export settings as small JSON texts and reads them back over the defaults. Saving builds
// the path, turns the settings into text and writes it; loading sets the defaults, reads the text
// within a size limit, then parses and clamps it. File access by name goes through
// output_preset_path, so the name check sits in one place, while the listing walks the folder
// itself. The parse accepts missing keys and wrongly typed ones by leaving the default in place,
// so a text written with fewer keys still loads. Failures travel upwards as the OUTPUT_PRESET
// codes.
#define PRESET_SUFFIX ".velt-output"
#define PRESET_MAX_BYTES 65536   /* a larger preset file is not read */
#define PRESET_NAME_MAX 63       /* bytes of a name at most */

// Indexed directly by code, so the order must follow the OUTPUT_PRESET values in output.h; a new
// code needs its text at the matching place.
static const char *const result_text[] = {
    "ok",                                     /* OUTPUT_PRESET_OK */
    "that is not a usable name",              /* OUTPUT_PRESET_ERR_NAME */
    "there is no output preset by that name", /* OUTPUT_PRESET_ERR_MISSING */
    "the file could not be read or written",  /* OUTPUT_PRESET_ERR_IO */
    "that file is not an output preset",      /* OUTPUT_PRESET_ERR_FORMAT */
};

const char *output_preset_strerror(int code)
{
    if (code < 0 || code >= (int)(sizeof result_text / sizeof result_text[0])) return "unknown error";
    return result_text[code];
}

// ---- names and paths ----

static int name_usable(const char *name)
{
    // The length limit also keeps the fixed buffer in output_preset_path large enough.
    if (!name || !name[0] || strlen(name) > PRESET_NAME_MAX) return 0;
    if (!strcmp(name, ".") || !strcmp(name, "..")) return 0;
    // Read as unsigned bytes so that UTF-8 bytes of 128 and above do not turn negative and fail
    // the test for control bytes.
    for (const unsigned char *p = (const unsigned char *)name; *p; p++)
        if (*p < 32 || strchr("\"*/:<>?\\|", *p)) return 0;
    return 1;
}

// Leaves an empty string in path on every failure where path is given, so a caller never sees a
// half-built path.
int output_preset_path(const char *name, char *path)
{
    if (!path) return OUTPUT_PRESET_ERR_NAME;
    path[0] = '\0';
    if (!name_usable(name)) return OUTPUT_PRESET_ERR_NAME;
    // The longest case is 8 bytes for "outputs/", 63 for the name and 12 for the suffix, 83 plus
    // the terminator, so nothing is cut. Raising PRESET_NAME_MAX far enough would need a larger
    // buffer.
    char relative[128];
    snprintf(relative, sizeof relative, "outputs/%s%s", name, PRESET_SUFFIX);
    if (settings_path(path, OUTPUT_PRESET_PATH_SIZE, relative) != 0) {
        path[0] = '\0';
        return OUTPUT_PRESET_ERR_IO;
    }
    return OUTPUT_PRESET_OK;
}

// ---- reading ----

static const cJSON *number_of(const cJSON *root, const char *key)
{
    // An absent key gives NULL, which cJSON_IsNumber rejects, so one test covers missing and
    // wrongly typed members. The finite test matters because a literal such as 1e999 can parse to
    // infinity, which must not reach the settings.
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    return cJSON_IsNumber(item) && std::isfinite(item->valuedouble) ? item : NULL;
}

/* The member as a truncated integer, clamped to int32 so the conversion is
 * defined; fallback when absent or of another type. */
static int32_t int_of(const cJSON *root, const char *key, int32_t fallback)
{
    const cJSON *item = number_of(root, key);
    if (!item) return fallback;
    double v = item->valuedouble;
    // The limits are tested on the double before the cast, since casting an out-of-range double is
    // undefined. 3e9 gives 2147483647, and 90.7 passes both tests and becomes 90.
    if (v > 2147483647.0) return 2147483647;
    if (v < -2147483648.0) return (int32_t)-2147483647 - 1;
    return (int32_t)v;
}

static double real_of(const cJSON *root, const char *key, double fallback)
{
    const cJSON *item = number_of(root, key);
    return item ? item->valuedouble : fallback;
}

// Copies a string member into out, which holds size bytes and is always terminated after a copy.
// When the member is absent or not a string, out is left untouched, which is how defaults and the
// callers' empty strings survive.
static void text_of(const cJSON *root, const char *key, char *out, size_t size)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsString(item) || !item->valuestring) return;
    /* cut at a whole UTF-8 character */
    size_t n = strlen(item->valuestring);
    // Backs up while the first byte left out is a continuation byte. With size 4 and the bytes a,
    // b, C3, A9, n starts at 3 on A9, steps to 2 on C3 and stops, so only "ab" is copied and no
    // half character remains.
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && ((unsigned char)item->valuestring[n] & 0xC0) == 0x80) n--;
    }
    memcpy(out, item->valuestring, n);
    out[n] = '\0';
}

/* The one watermark object of older presets as the next mark. */
static void read_old_watermark(const cJSON *object, EXPORT_SETTINGS *s)
{
    if (!cJSON_IsObject(object) || s->mark_count >= EXPORT_MAX_MARKS) return;
    int32_t kind = int_of(object, "kind", 0);
    char text[EDIT_PLUGIN_TEXT_SIZE] = "", image[EDIT_PLUGIN_TEXT_SIZE] = "";
    text_of(object, "text", text, sizeof text);
    text_of(object, "image_path", image, sizeof image);
    // A mark is made only when the kind has its own content: text for 1, an image path for 2.
    // Otherwise the settings stay as they were.
    if (!((kind == 1 && text[0]) || (kind == 2 && image[0]))) return;
    int32_t position = int_of(object, "position", 8);
    const cJSON *p = number_of(object, "position");
    // Tests the raw number because int_of has already truncated it: 2.5 would pass as 2, but here
    // it falls back to 8, as do values outside 0 to 8.
    if (!p || p->valuedouble < 0 || p->valuedouble > 8 || p->valuedouble != floor(p->valuedouble)) position = 8;

    EDIT_PLUGIN_SLOT *slot = &s->marks[s->mark_count];
    // Clearing the whole slot leaves both texts empty, so the one that the kind does not fill
    // below is a valid empty string.
    memset(slot, 0, sizeof *slot);
    snprintf(slot->id, sizeof slot->id, "watermark");
    slot->enabled = 1;
    slot->value_count = 7;
    slot->values[0] = (float)position;
    // The old object held fractions where the slot takes percentages, so the default opacity of
    // 0.6 becomes 60. Rotation is carried over unscaled.
    slot->values[1] = (float)(real_of(object, "opacity", 0.6) * 100.0);
    slot->values[2] = (float)(real_of(object, "scale", 0.25) * 100.0);
    slot->values[3] = (float)real_of(object, "rotation", 0.0);
    slot->values[4] = (float)(real_of(object, "margin", 0.03) * 100.0);
    slot->values[5] = 50.0f;
    slot->values[6] = 50.0f;
    slot->text_count = 2;
    if (kind == 1) snprintf(slot->texts[0], sizeof slot->texts[0], "%s", text);
    if (kind == 2) snprintf(slot->texts[1], sizeof slot->texts[1], "%s", image);
    s->mark_count++;
}

// Requires a non-NULL s, which output_preset_parse_checked tests first. The defaults are set
// before anything can fail, and the members then use the current field as their fallback.
int output_preset_parse(const char *text, EXPORT_SETTINGS *s)
{
    export_settings_defaults(s);
    cJSON *root = text ? cJSON_Parse(text) : NULL;
    // Only the presence of a finite "velt_output" number is required; its value is not compared.
    // cJSON_Delete accepts the NULL root of a failed parse.
    if (!root || !cJSON_IsObject(root) || !number_of(root, "velt_output")) {
        cJSON_Delete(root);
        return OUTPUT_PRESET_ERR_FORMAT;
    }
    // The fallback of -1 fails the range test, so an absent, wrongly typed or unknown format keeps
    // the default. The resize member below works the same way.
    int32_t format = int_of(root, "format", -1);
    if (format >= 0 && format < EXPORT_FORMAT_COUNT) s->format = (uint32_t)format;
    s->quality = int_of(root, "quality", s->quality);
    s->bit_depth = int_of(root, "bit_depth", s->bit_depth);
    s->jpeg_chroma = (uint32_t)int_of(root, "jpeg_chroma", (int32_t)s->jpeg_chroma);
    s->jpeg_coding = (uint32_t)int_of(root, "jpeg_coding", (int32_t)s->jpeg_coding);
    s->png_level = (uint32_t)int_of(root, "png_level", (int32_t)s->png_level);
    s->tiff_deflate = int_of(root, "tiff_deflate", s->tiff_deflate);
    s->tiff_predictor = int_of(root, "tiff_predictor", s->tiff_predictor);
    s->gamut = (uint32_t)int_of(root, "gamut", (int32_t)s->gamut);
    int32_t resize = int_of(root, "resize", -1);
    if (resize >= 0 && resize <= 2) s->resize = (uint32_t)resize;
    s->long_edge = int_of(root, "long_edge", s->long_edge);
    s->percent = int_of(root, "percent", s->percent);
    s->sharpen_for = (uint32_t)int_of(root, "sharpen_for", (int32_t)s->sharpen_for);
    s->sharpen_amount = int_of(root, "sharpen_amount", s->sharpen_amount);
    text_of(root, "folder", s->folder, sizeof s->folder);
    text_of(root, "subfolder", s->subfolder, sizeof s->subfolder);
    text_of(root, "name_pattern", s->name_pattern, sizeof s->name_pattern);
    s->overwrite = int_of(root, "overwrite", s->overwrite) ? 1 : 0;
    s->ask_folder = int_of(root, "ask_folder", s->ask_folder) ? 1 : 0;
    s->all_shown = int_of(root, "all_shown", s->all_shown) ? 1 : 0;
    s->skip_own_marks = int_of(root, "skip_own_marks", s->skip_own_marks);

    const cJSON *marks = cJSON_GetObjectItemCaseSensitive(root, "marks");
    // An array settles the matter even when it is empty: the old watermark object is then not
    // looked at.
    if (cJSON_IsArray(marks)) {
        const cJSON *element;
        cJSON_ArrayForEach(element, marks)
        {
            if (s->mark_count >= EXPORT_MAX_MARKS) break;
            // Each element is read straight into the next free slot, and the count moves only on
            // success. If the second of three elements fails, the third is read over it and the
            // marks are the first and third.
            if (sidecar_plugin_from_json(element, &s->marks[s->mark_count]) == 0) s->mark_count++;
        }
    } else {
        read_old_watermark(cJSON_GetObjectItemCaseSensitive(root, "watermark"), s);
    }
    cJSON_Delete(root);
    // Runs last so that it covers the numbers taken without a range test above as well as the
    // marks.
    export_settings_clamp(s);
    return OUTPUT_PRESET_OK;
}

int output_preset_parse_checked(const char *text, EXPORT_SETTINGS *s)
{
    if (!text || !s) return OUTPUT_PRESET_ERR_NAME;
    return output_preset_parse(text, s);
}

int output_preset_read_text(const char *name, char **text)
{
    if (!text) return OUTPUT_PRESET_ERR_NAME;
    *text = NULL;
    char path[OUTPUT_PRESET_PATH_SIZE];
    int rc = output_preset_path(name, path);
    if (rc != OUTPUT_PRESET_OK) return rc;
    unsigned char *bytes = NULL;
    size_t length = 0;
    // An absent, unreadable or oversized file gives the same code here.
    if (!q_file_read_bounded(path, PRESET_MAX_BYTES, &bytes, &length) || !bytes) return OUTPUT_PRESET_ERR_MISSING;
    *text = (char *)bytes; /* zero-terminated by the read */
    return OUTPUT_PRESET_OK;
}

// ---- writing ----

char *output_preset_to_json(const EXPORT_SETTINGS *s)
{
    if (!s) return NULL;
    cJSON *root = cJSON_CreateObject();
    if (!root) return NULL;
    // The values are held as double, the type cJSON stores, which represents every 32-bit integer
    // exactly. A key here must match the one output_preset_parse reads, or the setting falls back
    // to its default on load.
    const struct {
        const char *key;
        double value;
    } numbers[] = {
        {"velt_output", 1},
        {"format", (double)s->format},
        {"quality", (double)s->quality},
        {"bit_depth", (double)s->bit_depth},
        {"jpeg_chroma", (double)s->jpeg_chroma},
        {"jpeg_coding", (double)s->jpeg_coding},
        {"png_level", (double)s->png_level},
        {"tiff_deflate", (double)s->tiff_deflate},
        {"tiff_predictor", (double)s->tiff_predictor},
        {"gamut", (double)s->gamut},
        {"resize", (double)s->resize},
        {"long_edge", (double)s->long_edge},
        {"percent", (double)s->percent},
        {"sharpen_for", (double)s->sharpen_for},
        {"sharpen_amount", (double)s->sharpen_amount},
    };
    bool ok = true;
    // After the first failed addition the short circuit skips the rest, and ok then keeps the
    // incomplete object from being printed.
    for (const auto &n : numbers) ok = ok && cJSON_AddNumberToObject(root, n.key, n.value);
    ok = ok && cJSON_AddStringToObject(root, "folder", s->folder) &&
         cJSON_AddStringToObject(root, "subfolder", s->subfolder) &&
         cJSON_AddStringToObject(root, "name_pattern", s->name_pattern) &&
         cJSON_AddNumberToObject(root, "overwrite", s->overwrite) &&
         cJSON_AddNumberToObject(root, "ask_folder", s->ask_folder) &&
         cJSON_AddNumberToObject(root, "all_shown", s->all_shown) &&
         cJSON_AddNumberToObject(root, "skip_own_marks", s->skip_own_marks);
    if (ok && s->mark_count > 0) {
        cJSON *marks = cJSON_AddArrayToObject(root, "marks");
        int count = s->mark_count < EXPORT_MAX_MARKS ? s->mark_count : EXPORT_MAX_MARKS;
        for (int i = 0; marks && i < count; i++) {
            cJSON *slot = sidecar_plugin_to_json(&s->marks[i]);
            // The array takes ownership of the slot, so deleting root frees it. A mark that gives
            // no JSON is left out without failing the whole text.
            if (slot) cJSON_AddItemToArray(marks, slot);
        }
        ok = marks != NULL;
    }
    char *text = ok ? cJSON_Print(root) : NULL;
    cJSON_Delete(root);
    return text;
}

int output_preset_save(const char *name, const EXPORT_SETTINGS *s)
{
    char path[OUTPUT_PRESET_PATH_SIZE];
    int rc = output_preset_path(name, path);
    if (rc != OUTPUT_PRESET_OK) return rc;
    if (!s) return OUTPUT_PRESET_ERR_NAME;
    char *text = output_preset_to_json(s);
    if (!text) return OUTPUT_PRESET_ERR_IO;
    int written = q_file_write_atomic(path, text, strlen(text), 0644);
    // Freed through cJSON because cJSON_Print allocated it; the text from output_preset_read_text
    // is released with free instead.
    cJSON_free(text);
    if (!written) {
        q_log(LOG_ERR, "cannot write the output preset %s", path);
        return OUTPUT_PRESET_ERR_IO;
    }
    q_log(LOG_NOTICE, "output preset saved: %s", name);
    return OUTPUT_PRESET_OK;
}

int output_preset_load(const char *name, EXPORT_SETTINGS *s)
{
    if (!s) return OUTPUT_PRESET_ERR_NAME;
    // Set before the read, so a bad name or a missing file still leaves usable settings in s.
    export_settings_defaults(s);
    char *text = NULL;
    int rc = output_preset_read_text(name, &text);
    if (rc != OUTPUT_PRESET_OK) return rc;
    rc = output_preset_parse(text, s);
    free(text);
    return rc;
}

// ---- files ----

int output_preset_delete(const char *name)
{
    char path[OUTPUT_PRESET_PATH_SIZE];
    int rc = output_preset_path(name, path);
    if (rc != OUTPUT_PRESET_OK) return rc;
    // The reason for a failed unlink is not examined; any failure gives the missing code.
    return unlink(path) == 0 ? OUTPUT_PRESET_OK : OUTPUT_PRESET_ERR_MISSING;
}

// The release function handed to the list along with each name.
static void free_name(void *name)
{
    free(name);
}

int output_preset_list(LIST *list)
{
    if (!list) return OUTPUT_PRESET_ERR_NAME;
    char folder[OUTPUT_PRESET_PATH_SIZE];
    // Asks for a path inside the folder and then strips the trailing "/.", leaving the folder's
    // own path for opendir.
    if (settings_path(folder, sizeof folder, "outputs/.") != 0) return OUTPUT_PRESET_ERR_IO;
    size_t n = strlen(folder);
    if (n >= 2 && !strcmp(folder + n - 2, "/.")) folder[n - 2] = '\0';
    DIR *dir = opendir(folder);
    if (!dir) return OUTPUT_PRESET_OK;
    const size_t suffix = strlen(PRESET_SUFFIX);
    for (struct dirent *e = readdir(dir); e; e = readdir(dir)) {
        size_t len = strlen(e->d_name);
        // The length test comes first so the suffix comparison cannot start before the name, and
        // it drops a file called just ".velt-output", which has no preset name. "web.velt-output"
        // is 15 bytes long, so its first 3 are kept.
        if (len <= suffix || strcmp(e->d_name + len - suffix, PRESET_SUFFIX) != 0) continue;
        char *name = strndup(e->d_name, len - suffix);
        // On success the list owns the name; when the push fails it is still ours and is freed
        // here.
        if (name && !list_push(list, name, free_name)) free(name);
    }
    closedir(dir);
    return OUTPUT_PRESET_OK;
}

int output_preset_text_has_old_watermark(const char *text)
{
    cJSON *root = text ? cJSON_Parse(text) : NULL;
    const cJSON *w = root ? cJSON_GetObjectItemCaseSensitive(root, "watermark") : NULL;
    int found = 0;
    // cJSON_IsObject is false for NULL, so a failed parse and an absent watermark both end with 0.
    if (cJSON_IsObject(w)) {
        int32_t kind = int_of(w, "kind", 0);
        const cJSON *stamp = cJSON_GetObjectItemCaseSensitive(w, kind == 2 ? "image_path" : "text");
        // Worked out before the tree is deleted, because stamp points into it.
        found = kind != 0 && cJSON_IsString(stamp) && stamp->valuestring && stamp->valuestring[0];
    }
    cJSON_Delete(root);
    return found;
}

int output_preset_has_old_watermark(const char *name)
{
    char *text = NULL;
    // A preset that cannot be read counts as having no old watermark, so callers cannot tell the
    // two apart from the result.
    if (output_preset_read_text(name, &text) != OUTPUT_PRESET_OK) return 0;
    int found = output_preset_text_has_old_watermark(text);
    free(text);
    if (found)
        q_log(LOG_NOTICE,
              "output preset %s carries a watermark from 0.21.27 or earlier; it is applied as the export's own "
              "watermark, and saving the preset keeps it in the new form",
              name);
    return found;
}
