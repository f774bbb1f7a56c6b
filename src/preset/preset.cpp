/* preset: saving, loading, listing, applying and deleting presets.
 *
 * A name is checked before it becomes part of a path, so no preset name
 * reaches outside the presets folder. Saving keeps only the preset sections
 * of the edit and writes through q_file_write_atomic; loading reads within
 * the sidecar cap, refuses a newer version through the sidecar parser and
 * keeps only the preset sections of what it read, so a preset written by
 * hand cannot bring a crop or a plug-in in. Any thread. */
#include "preset.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

#include "app/velt_paths.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "sidecar/sidecar.h"

#define PRESET_FILE_MODE 0644 /* permission bits of a written preset */

static const char *const preset_texts[] = {
    "no error",                                   /* PRESET_OK */
    "bad preset name",                            /* PRESET_ERR_NAME */
    "there is no preset by that name",            /* PRESET_ERR_MISSING */
    "the preset could not be read or written",    /* PRESET_ERR_IO */
    "the preset is not in the expected format",   /* PRESET_ERR_FORMAT */
};

const char *preset_strerror(int code)
{
    if (code < 0 || code >= (int)(sizeof preset_texts / sizeof preset_texts[0])) return "unknown error";
    return preset_texts[code];
}

// ---- names and paths ----

int preset_name_valid(const char *name)
{
    if (!name) return 0;
    size_t len = strlen(name);
    if (len == 0 || len > PRESET_NAME_MAX) return 0;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) return 0;
    for (const unsigned char *p = (const unsigned char *)name; *p; p++) {
        if (*p < 32) return 0;
        if (strchr("\"*/:<>?\\|", *p)) return 0;
    }
    return 1;
}

int preset_path(const char *name, char *out)
{
    if (!preset_name_valid(name) || !out) return PRESET_ERR_NAME;
    char relative[128]; /* "presets/" + 63 bytes + the suffix always fits */
    snprintf(relative, sizeof relative, "%s/%s%s", "presets", name, PRESET_SUFFIX);
    if (settings_path(out, PRESET_PATH_SIZE, relative) != 0) return PRESET_ERR_IO;
    return PRESET_OK;
}

static int file_present(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0) return 1;
    return !(errno == ENOENT || errno == ENOTDIR);
}

// ---- sections ----

void preset_from_edit(const EDIT_PARAMS *edit, EDIT_PARAMS *out)
{
    if (!edit || !out) return;
    if (edit == out) {
        /* copy first: the default edit would wipe the source */
        EDIT_PARAMS *copy = NULL;
        q_calloc(copy, EDIT_PARAMS, 1);
        if (!copy) return;
        memcpy(copy, edit, sizeof *copy);
        edit_params_init(out);
        edit_params_copy_sections(copy, out, PRESET_SECTIONS);
        free(copy);
        return;
    }
    edit_params_init(out);
    edit_params_copy_sections(edit, out, PRESET_SECTIONS);
}

void preset_apply(const EDIT_PARAMS *preset_edit, EDIT_PARAMS *edit)
{
    if (!preset_edit || !edit) return;
    edit_params_copy_sections(preset_edit, edit, PRESET_SECTIONS);
}

// ---- saving and loading ----

int preset_save(const char *name, const EDIT_PARAMS *edit)
{
    char path[PRESET_PATH_SIZE];
    int rc = preset_path(name, path);
    if (rc != PRESET_OK) return rc;
    if (!edit) return PRESET_ERR_NAME;
    EDIT_PARAMS *reduced = NULL;
    char *text = NULL;
    q_calloc(reduced, EDIT_PARAMS, 1);
    if (!reduced) return PRESET_ERR_IO;
    preset_from_edit(edit, reduced);
    text = preset_to_text(reduced);
    free(reduced);
    if (!text) return PRESET_ERR_IO;
    int ok = q_file_write_atomic(path, text, strlen(text), PRESET_FILE_MODE);
    cJSON_free(text);
    if (!ok) {
        q_log(LOG_ERR, "cannot write the preset %s", path);
        return PRESET_ERR_IO;
    }
    q_log(LOG_NOTICE, "preset saved: %s", name);
    return PRESET_OK;
}

int preset_load(const char *name, EDIT_PARAMS *edit)
{
    char path[PRESET_PATH_SIZE];
    int rc = preset_path(name, path);
    if (rc != PRESET_OK) return rc;
    if (!edit) return PRESET_ERR_NAME;
    edit_params_init(edit);
    if (!file_present(path)) return PRESET_ERR_MISSING;
    unsigned char *bytes = NULL;
    EDIT_PARAMS *parsed = NULL;
    if (!q_file_read_bounded(path, SIDECAR_MAX_BYTES, &bytes, NULL)) return PRESET_ERR_IO;
    q_calloc(parsed, EDIT_PARAMS, 1);
    if (!parsed) {
        free(bytes);
        return PRESET_ERR_IO;
    }
    int code = preset_from_text((const char *)bytes, parsed);
    free(bytes);
    if (code != SIDECAR_OK) {
        q_log(LOG_ERR, "preset %s: %s", name, sidecar_strerror(code));
        free(parsed);
        return PRESET_ERR_FORMAT;
    }
    edit_params_copy_sections(parsed, edit, PRESET_SECTIONS);
    free(parsed);
    return PRESET_OK;
}

int preset_delete(const char *name)
{
    char path[PRESET_PATH_SIZE];
    int rc = preset_path(name, path);
    if (rc != PRESET_OK) return rc;
    if (!file_present(path)) return PRESET_ERR_MISSING;
    return platform_remove(path) == 0 ? PRESET_OK : PRESET_ERR_IO;
}

// ---- listing ----

int preset_list(LIST *list)
{
    if (!list) return PRESET_ERR_NAME;
    char path[PRESET_PATH_SIZE], folder[PRESET_PATH_SIZE];
    /* asking for a file in the folder creates the folder */
    if (settings_path(path, sizeof path, "presets/.") != 0) return PRESET_ERR_IO;
    if (platform_dirname(path, folder, sizeof folder) != 0) return PRESET_ERR_IO;
    /* the system's own listing: Allegro's builds each entry of allocations
     * it does not check */
    DIR *dir = opendir(folder);
    if (!dir) return PRESET_OK;
    const size_t suffix = strlen(PRESET_SUFFIX);
    struct dirent *entry;
    while ((entry = readdir(dir)) != NULL) {
        const char *base = entry->d_name;
        size_t len = strlen(base);
        if (len > suffix && strcmp(base + len - suffix, PRESET_SUFFIX) == 0) {
            char *name = strndup(base, len - suffix);
            if (!name)
                q_log(LOG_ERR, "presets: out of memory listing %s", folder);
            else if (!list_push(list, name, free))
                free(name);
        }
    }
    closedir(dir);
    return PRESET_OK;
}
