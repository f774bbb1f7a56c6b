/* velt_paths: per-user and delivered-data paths through Allegro's standard
 * paths and path functions. No state. */
#include "velt_paths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro.h>

#include "q_common.h"

// Settings, user-data and cache names all end in user_path, which joins the name to one of
// Allegro's standard paths, creates the folder part and then renders the whole into the caller's
// buffer. The two cache functions first put "cache" in front of the name. data_path stands apart:
// it looks for a file that already exists, beside the program first, and creates nothing. Each
// call destroys the Allegro paths it makes, so callers receive only text.
#define VELT_PATH_TEXT 4096 /* the longest rendering, NUL included */

/* Renders path with the native separator into buffer; -1 when it does not
 * fit. */
static int path_text(const ALLEGRO_PATH *path, char *buffer, size_t size)
{
    const char *text = al_path_cstr(path, ALLEGRO_NATIVE_PATH_SEP);
    size_t len = strlen(text);
    if (len + 1 > size) {
        q_log(LOG_ERR, "path does not fit in %zu bytes: %s", size, text);
        return -1;
    }
    memcpy(buffer, text, len + 1);
    return 0;
}

/* A file path from name: everything up to the last '/' is folders, the rest
 * the file name, even "." (Allegro's own parser would take a final "." for a
 * folder, and "presets/." must name the file "." in the folder "presets"). */
static ALLEGRO_PATH *file_path(const char *name)
{
    const char *slash = strrchr(name, '/');
    if (!slash) return al_create_path(name);
    // The slash counts as part of the folders: "presets/a.txt" gives len 8, the folders "presets/"
    // and the file name "a.txt".
    size_t len = (size_t)(slash - name) + 1;
    char *folders = (char *)malloc(len + 1);
    if (!folders) return NULL;
    memcpy(folders, name, len);
    folders[len] = '\0';
    ALLEGRO_PATH *path = al_create_path_for_directory(folders);
    free(folders);
    if (path) al_set_path_filename(path, slash + 1);
    return path;
}

int user_path(int kind, const char *name, int is_folder, char *buffer, size_t size)
{
    if (!buffer || size == 0) return -1;
    ALLEGRO_PATH *path = al_get_standard_path(kind);
    if (!path) return -1;
    int rc = -1;
    if (name && *name) {
        ALLEGRO_PATH *tail = is_folder ? al_create_path_for_directory(name) : file_path(name);
        if (!tail) goto done;
        al_join_paths(path, tail);
        al_destroy_path(tail);
    }
    {
        // The braces give folder and text a scope of their own, since C++ does not let the goto
        // above jump past initialised variables that are still in scope at done.
        ALLEGRO_PATH *folder = al_clone_path(path);
        if (!folder) goto done;
        // Only the clone loses its file name, so that just folders are created; path keeps the
        // name for the rendering below.
        al_set_path_filename(folder, NULL);
        char text[VELT_PATH_TEXT];
        // A folder that cannot be created is logged but leaves rc alone, so a return of 0 speaks
        // for the text, not for the folder.
        if (path_text(folder, text, sizeof text) == 0 && !al_make_directory(text))
            q_log(LOG_ERR, "cannot create directory %s", text);
        al_destroy_path(folder);
    }
    rc = path_text(path, buffer, size);
done:
    al_destroy_path(path);
    return rc;
}

int settings_path(char *buffer, size_t size, const char *name)
{
    return user_path(ALLEGRO_USER_SETTINGS_PATH, name, 0, buffer, size);
}

int user_data_path(char *buffer, size_t size, const char *name)
{
    return user_path(ALLEGRO_USER_DATA_PATH, name, 0, buffer, size);
}

static int cache_name(char *out, size_t size, const char *name)
{
    int n = name && *name ? snprintf(out, size, "cache/%s", name) : snprintf(out, size, "cache");
    // snprintf's count leaves out the NUL, so n equal to size already means a cut name: 4096 bytes
    // hold at most 4095 characters.
    return n >= 0 && (size_t)n < size ? 0 : -1;
}

int cache_path(char *buffer, size_t size, const char *name)
{
    if (!buffer || size == 0) return -1;
    char rel[VELT_PATH_TEXT];
    if (cache_name(rel, sizeof rel, name)) return -1;
    return user_path(ALLEGRO_USER_DATA_PATH, rel, 1, buffer, size);
}

int cache_file_path(char *buffer, size_t size, const char *name)
{
    if (!buffer || size == 0) return -1;
    char rel[VELT_PATH_TEXT];
    if (cache_name(rel, sizeof rel, name)) return -1;
    // Without a name rel is just "cache", which must be taken as a folder to be created rather
    // than as a file name.
    return user_path(ALLEGRO_USER_DATA_PATH, rel, !(name && *name), buffer, size);
}

int data_path(char *buffer, size_t size, const char *name)
{
    if (!buffer || size == 0 || !name) return -1;
    char rel[VELT_PATH_TEXT];
    int n = snprintf(rel, sizeof rel, "data/%s", name);
    if (n < 0 || (size_t)n >= sizeof rel) return -1;

    ALLEGRO_PATH *beside = al_get_standard_path(ALLEGRO_RESOURCES_PATH);
    if (beside) {
        ALLEGRO_PATH *tail = al_create_path(rel);
        int found = 0;
        if (tail) {
            al_join_paths(beside, tail);
            al_destroy_path(tail);
            const char *text = al_path_cstr(beside, ALLEGRO_NATIVE_PATH_SEP);
            // Measured against the fixed limit, not the caller's size: a longer path counts as not
            // found and the working folder is tried next.
            if (strlen(text) >= VELT_PATH_TEXT) {
                q_log(LOG_ERR, "path does not fit in %zu bytes: %s", (size_t)VELT_PATH_TEXT, text);
            } else if (al_filename_exists(text)) {
                found = 1;
            }
        }
        if (found) {
            // Once found here, a path too long for the caller's buffer returns -1 without trying
            // the working folder.
            int rc = path_text(beside, buffer, size);
            al_destroy_path(beside);
            return rc;
        }
        al_destroy_path(beside);
    }
    // rel is looked up from the current working folder and handed back as it stands, still
    // relative.
    if (al_filename_exists(rel)) {
        if ((size_t)n + 1 > size) {
            q_log(LOG_ERR, "path does not fit in %zu bytes: %s", size, rel);
            return -1;
        }
        memcpy(buffer, rel, (size_t)n + 1);
        return 0;
    }
    return -1;
}
