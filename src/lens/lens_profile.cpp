/* lens_profile: ".velt-lens" files in the folder "lenses" of the user's
 * settings directory.
 *
 * Sections: names and paths, writing, reading, deleting and listing.
 *
 * A file is one JSON object of at most 64 KiB, keys written in a fixed
 * order. Reading is lenient: only "velt_lens" is required; every other key
 * is taken when it has the right type and otherwise left at its cleared or
 * identity value. Writes replace the file atomically. Only saving logs.
 * Any thread; no state. */
#include "lens/lens.h"

#include <cjson/cJSON.h>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/velt_paths.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "raw/raw_image.h"

// Turns a lens profile into a JSON file named after it and back again. A name passes name_ok
// before lens_profile_path makes a file path from it, and saving, loading and deleting share that
// route. Saving builds a cJSON tree, prints it and hands the text to an atomic write; loading
// reads a bounded file, checks its version and only then fills the caller's struct. Listing scans
// the folder itself and returns stems, which lens_profile_find_best passes back to loading one by
// one. The table below is indexed by result code, so its order must follow the LENS_PROFILE_*
// values.
static const char *const lens_errors[] = {
    "no error",                                        /* LENS_PROFILE_OK */
    "bad lens profile name",                           /* LENS_PROFILE_ERR_NAME */
    "no lens profile matches",                         /* LENS_PROFILE_ERR_NONE */
    "the lens profile could not be read or written",   /* LENS_PROFILE_ERR_IO */
    "the lens profile is not in the expected format",  /* LENS_PROFILE_ERR_FORMAT */
};

const char *lens_profile_strerror(int code)
{
    // Five texts cover codes 0 to 4, so -1 and 5 both fall through to the fixed text instead of
    // indexing outside the table.
    if (code < 0 || code >= (int)(sizeof lens_errors / sizeof lens_errors[0])) return "unknown error";
    return lens_errors[code];
}

// ---- names and paths ----

void lens_profile_init(LENS_PROFILE *p)
{
    if (!p) return;
    // Clearing comes first, since it would otherwise wipe the identity values that edit_lens_init
    // sets.
    memset(p, 0, sizeof *p);
    edit_lens_init(&p->correction);
}

// Accepts 1 to 95 bytes that can form a single file name: separators, wildcards and control bytes
// below 32 are refused. Bytes above 127 pass, so UTF-8 names work; reading them as unsigned keeps
// them from looking like control bytes.
static int name_ok(const char *name)
{
    if (!name) return 0;
    size_t len = strlen(name);
    if (len < 1 || len >= LENS_NAME_SIZE) return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    for (const unsigned char *c = (const unsigned char *)name; *c; c++)
        if (*c < 32 || strchr("\"*/:<>?\\|", *c)) return 0;
    return 1;
}

int lens_profile_path(const char *name, char path[LENS_PATH_SIZE])
{
    if (!name_ok(name) || !path) return LENS_PROFILE_ERR_NAME;
    // The longest result is 7 bytes of folder and slash, 95 of name, 10 of suffix and a NUL: 113
    // of the 128 here, so nothing is cut.
    char rel[LENS_NAME_SIZE + 32];
    snprintf(rel, sizeof rel, "%s/%s%s", LENS_PROFILE_FOLDER, name, LENS_PROFILE_SUFFIX);
    return settings_path(path, LENS_PATH_SIZE, rel) == 0 ? LENS_PROFILE_OK : LENS_PROFILE_ERR_IO;
}

// stat follows links, so a link whose target is gone counts as absent.
static int file_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

// ---- writing ----

static int add_numbers(cJSON *root, const char *key, const float *values, int n)
{
    // The array belongs to root from here on, so a failure further down leaves it for the caller
    // to free with root.
    cJSON *array = cJSON_AddArrayToObject(root, key);
    if (!array) return 0;
    for (int i = 0; i < n; i++) {
        cJSON *v = cJSON_CreateNumber(values[i]);
        if (!v || !cJSON_AddItemToArray(array, v)) {
            // An item that was not added has no owner yet and must be freed here; cJSON_Delete
            // accepts NULL.
            cJSON_Delete(v);
            return 0;
        }
    }
    return 1;
}

static cJSON *profile_to_json(const LENS_PROFILE *p)
{
    cJSON *root = cJSON_CreateObject();
    if (!root) return NULL;
    // The chain stops at the first failed allocation, and the order of the calls is the key order
    // in the file. The counts 5, 6 and 3 must match those lens_profile_load reads.
    int ok = cJSON_AddNumberToObject(root, "velt_lens", LENS_PROFILE_VERSION) &&
             cJSON_AddStringToObject(root, "name", p->name) && cJSON_AddStringToObject(root, "lens", p->lens) &&
             cJSON_AddStringToObject(root, "camera", p->camera) &&
             cJSON_AddNumberToObject(root, "focal_min", p->focal_min) &&
             cJSON_AddNumberToObject(root, "focal_max", p->focal_max) &&
             cJSON_AddNumberToObject(root, "aperture_min", p->aperture_min) &&
             cJSON_AddNumberToObject(root, "aperture_max", p->aperture_max) &&
             add_numbers(root, "distortion", p->correction.distortion, 5) &&
             add_numbers(root, "tca", p->correction.tca, 6) &&
             add_numbers(root, "vignetting", p->correction.vignetting, 3);
    if (!ok) {
        cJSON_Delete(root);
        return NULL;
    }
    return root;
}

int lens_profile_save(const LENS_PROFILE *p)
{
    if (!p || !name_ok(p->name)) return LENS_PROFILE_ERR_NAME;
    char path[LENS_PATH_SIZE];
    int rc = lens_profile_path(p->name, path);
    if (rc != LENS_PROFILE_OK) return rc;
    // Set ahead of the steps that can fail, so each jump to done reports an I/O error unless the
    // write succeeded.
    rc = LENS_PROFILE_ERR_IO;
    char *text = NULL;
    cJSON *root = profile_to_json(p);
    if (!root) goto done;
    text = cJSON_Print(root);
    if (!text) goto done;
    if (!q_file_write_atomic(path, text, strlen(text), 0644)) {
        q_log(LOG_ERR, "cannot write the lens profile %s", path);
        goto done;
    }
    q_log(LOG_NOTICE, "lens profile saved: %s", p->name);
    rc = LENS_PROFILE_OK;
done:
    // Both calls accept NULL, which lets the early exits share this cleanup.
    cJSON_free(text);
    cJSON_Delete(root);
    return rc;
}

// ---- reading ----

static void read_text(const cJSON *root, const char *key, char *field, size_t size)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsString(item) && item->valuestring) raw_image_set_text(field, size, item->valuestring);
}

static void read_number(const cJSON *root, const char *key, float *field)
{
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(root, key);
    if (cJSON_IsNumber(item)) *field = (float)item->valuedouble;
}

/* The first n entries of an array, each only when it is a number. */
static void read_numbers(const cJSON *root, const char *key, float *field, int n)
{
    const cJSON *array = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsArray(array)) return;
    int i = 0;
    const cJSON *v;
    cJSON_ArrayForEach(v, array)
    {
        if (i >= n) break;
        // Position is kept when an entry is skipped: [0.1, "x", 0.3] sets fields 0 and 2 and
        // leaves field 1 at its identity value. A short array leaves the tail alone.
        if (cJSON_IsNumber(v)) field[i] = (float)v->valuedouble;
        i++;
    }
}

int lens_profile_load(const char *name, LENS_PROFILE *out)
{
    if (!out) return LENS_PROFILE_ERR_NAME;
    // Done before the name is checked, so a failed load still leaves out cleared rather than
    // holding an earlier profile.
    lens_profile_init(out);
    if (!name_ok(name)) return LENS_PROFILE_ERR_NAME;
    char path[LENS_PATH_SIZE];
    int rc = lens_profile_path(name, path);
    if (rc != LENS_PROFILE_OK) return rc;
    // Tested separately so that a missing profile gives 2, while a failed read gives 3.
    if (!file_exists(path)) return LENS_PROFILE_ERR_NONE;

    unsigned char *data = NULL;
    size_t length = 0;
    if (!q_file_read_bounded(path, LENS_PROFILE_MAX_BYTES, &data, &length)) return LENS_PROFILE_ERR_IO;
    cJSON *root = cJSON_ParseWithLength((const char *)data, length);
    // The parsed tree holds its own copies of the strings, so the file's bytes can go at once,
    // even when parsing failed.
    free(data);
    if (!root) return LENS_PROFILE_ERR_FORMAT;

    const cJSON *version = cJSON_GetObjectItemCaseSensitive(root, "velt_lens");
    // Only the integer part counts: 1.9 is read as version 1, while 2 is refused. The type test
    // comes first because version is NULL when the key is missing.
    if (!cJSON_IsObject(root) || !cJSON_IsNumber(version) || !(trunc(version->valuedouble) <= LENS_PROFILE_VERSION)) {
        cJSON_Delete(root);
        return LENS_PROFILE_ERR_FORMAT;
    }
    read_text(root, "lens", out->lens, sizeof out->lens);
    read_text(root, "camera", out->camera, sizeof out->camera);
    read_number(root, "focal_min", &out->focal_min);
    read_number(root, "focal_max", &out->focal_max);
    read_number(root, "aperture_min", &out->aperture_min);
    read_number(root, "aperture_max", &out->aperture_max);
    read_numbers(root, "distortion", out->correction.distortion, 5);
    read_numbers(root, "tca", out->correction.tca, 6);
    read_numbers(root, "vignetting", out->correction.vignetting, 3);
    cJSON_Delete(root);
    /* The file's own "name" is not kept: a profile is known by its file. */
    raw_image_set_text(out->name, sizeof out->name, name);
    return LENS_PROFILE_OK;
}

// ---- deleting and listing ----

int lens_profile_delete(const char *name)
{
    if (!name_ok(name)) return LENS_PROFILE_ERR_NAME;
    char path[LENS_PATH_SIZE];
    int rc = lens_profile_path(name, path);
    if (rc != LENS_PROFILE_OK) return rc;
    if (!file_exists(path)) return LENS_PROFILE_ERR_NONE;
    return platform_remove(path) == 0 ? LENS_PROFILE_OK : LENS_PROFILE_ERR_IO;
}

int lens_profile_list(LIST *names)
{
    if (!names) return LENS_PROFILE_ERR_NAME;
    /* listing makes no folder: only a save does */
    char base[LENS_PATH_SIZE], folder[LENS_PATH_SIZE];
    if (settings_path(base, sizeof base, NULL) != 0) return LENS_PROFILE_ERR_IO;
    const size_t n = strlen(base);
    // The slash is added only when base lacks one: "/a" and "/a/" both give "/a/lenses".
    const int len = snprintf(folder, sizeof folder, "%s%s" LENS_PROFILE_FOLDER, base,
                             n > 0 && base[n - 1] == '/' ? "" : "/");
    if (len < 0 || (size_t)len >= sizeof folder) return LENS_PROFILE_ERR_IO;
    DIR *dir = opendir(folder);
    // No folder simply means no profiles yet, so the list stays as it was and the result is
    // success.
    if (!dir) return LENS_PROFILE_OK;
    const size_t suffix = strlen(LENS_PROFILE_SUFFIX);
    int rc = LENS_PROFILE_OK;
    struct dirent *e;
    while ((e = readdir(dir)) != NULL) {
        const size_t len = strlen(e->d_name);
        // The length test keeps the pointer from starting before the name and drops a file called
        // just ".velt-lens", whose stem would be empty.
        if (len <= suffix || strcmp(e->d_name + len - suffix, LENS_PROFILE_SUFFIX) != 0) continue;
        char *stem = NULL;
        // "wide.velt-lens" has 14 bytes less 10 of suffix, so 5 are allocated; memcpy fills 4 and
        // the last stays as the terminator.
        q_calloc(stem, char, len - suffix + 1);
        if (!stem) {
            rc = LENS_PROFILE_ERR_IO;
            break;
        }
        memcpy(stem, e->d_name, len - suffix);
        // Once pushed, the stem is the list's to free. After a failure the stems already pushed
        // stay there for the caller to destroy with the list.
        if (!list_push(names, stem, free)) {
            free(stem);
            rc = LENS_PROFILE_ERR_IO;
            break;
        }
    }
    closedir(dir);
    return rc;
}
