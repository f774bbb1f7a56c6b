/* camera_profile_store: the two profile folders (the user's "cameras" in
 * the settings directory, the shipped "cameras" in the data directory):
 * listing, loading, saving, deleting, importing, and finding the profile
 * of a camera body.
 *
 * Sections: folders and listing, by name, import, finding.
 *
 * Only the user's folder is ever written. No state; any thread. */
#include "camera_int.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/velt_paths.h"
#include "q_common.h"

// Maps a profile name to a path, first in the user's folder and then in the shipped one, and
// builds every other operation on that. Listing collects file stems without repeats, the user's
// first. Finding walks that list, loads each stem by name and keeps the first profile that fits
// the body. Import reads a foreign folder with the same stem lister and passes each accepted
// profile to the normal save. Names are checked with camera_profile_name_ok before a path is built
// from them.
#define CAMERA_PATH_MAX 4096 /* bytes of a profile path, NUL included */

// ---- folders and listing ----

static int file_exists(const char *path)
{
    struct stat st;
    return stat(path, &st) == 0;
}

/* The user's file of a profile name (its folder is created); 0 or -1. */
static int user_file(const char *name, char *out, size_t size)
{
    // The 64 spare bytes hold the folder, the slash, the suffix and the NUL around a name of at
    // most CAMERA_NAME_SIZE - 1 bytes.
    char rel[CAMERA_NAME_SIZE + 64];
    snprintf(rel, sizeof rel, "%s/%s%s", CAMERA_PROFILE_FOLDER, name, CAMERA_PROFILE_SUFFIX);
    return settings_path(out, size, rel);
}

/* The shipped file of a profile name, only when it exists; 0 or -1. */
static int data_file(const char *name, char *out, size_t size)
{
    char rel[CAMERA_NAME_SIZE + 64];
    snprintf(rel, sizeof rel, "%s/%s%s", CAMERA_PROFILE_FOLDER, name, CAMERA_PROFILE_SUFFIX);
    return data_path(out, size, rel);
}

static int has_text(LIST *names, const char *text)
{
    list_foreach(names, node) if (strcmp((const char *)node->ptr, text) == 0) return 1;
    return 0;
}

// Appends to names, so a caller can chain several folders. Returns 0, -1 when the folder cannot be
// opened, or -2 when memory ran out; after -2 the stems found so far stay in the list.
int camera_list_stems(const char *folder, LIST *names)
{
    DIR *dir = opendir(folder);
    if (!dir) return -1;
    const size_t suffix = strlen(CAMERA_PROFILE_SUFFIX);
    int rc = 0, read = 0;
    while (read < CAMERA_LIST_MAX_ENTRIES) {
        struct dirent *e = readdir(dir);
        if (!e) break;
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) continue;
        // Counts files of every kind, not just profiles, so a huge unrelated folder still ends the
        // loop at the limit.
        read++;
        size_t len = strlen(e->d_name);
        // The <= also drops a file whose whole name is the suffix, which would give an empty stem.
        if (len <= suffix || strcmp(e->d_name + len - suffix, CAMERA_PROFILE_SUFFIX) != 0) continue;
        char stem[256];
        if (len - suffix >= sizeof stem) continue; /* no usable profile name is that long */
        memcpy(stem, e->d_name, len - suffix);
        stem[len - suffix] = '\0';
        // The first folder listed wins: a shipped stem that the user's folder also has is not
        // added again.
        if (has_text(names, stem)) continue;
        char *copy = q_dup_text(stem);
        // Once pushed, the copy belongs to the list, which releases it with free; only a failed
        // push leaves it to be freed here.
        if (!copy || !list_push(names, copy, free)) {
            free(copy);
            rc = -2;
            break;
        }
    }
    closedir(dir);
    return rc;
}

/* Stems of the user's folder, then of the shipped one. 0, or -2 when
 * memory ran out. A missing folder contributes nothing. */
static int list_both(LIST *names)
{
    char folder[CAMERA_PATH_MAX];
    // Only -2 ends the listing. A folder that cannot be opened gives -1 and is passed over, so the
    // shipped profiles still appear.
    if (settings_path(folder, sizeof folder, CAMERA_PROFILE_FOLDER "/.") == 0 &&
        camera_list_stems(folder, names) == -2)
        return -2;
    if (data_path(folder, sizeof folder, CAMERA_PROFILE_FOLDER) == 0 && camera_list_stems(folder, names) == -2)
        return -2;
    return 0;
}

int camera_profile_list(LIST *names)
{
    if (!names) return CAMERA_PROFILE_ERR_NAME;
    list_both(names);
    return CAMERA_PROFILE_OK;
}

// ---- by name ----

int camera_profile_save(const CAMERA_PROFILE *p)
{
    if (!p || !camera_profile_name_ok(p->name)) return CAMERA_PROFILE_ERR_NAME;
    char path[CAMERA_PATH_MAX];
    if (user_file(p->name, path, sizeof path) != 0) return CAMERA_PROFILE_ERR_IO;
    return camera_profile_write(p, path);
}

int camera_profile_load(const char *name, CAMERA_PROFILE *p)
{
    camera_profile_clear(p);
    if (!p || !camera_profile_name_ok(name)) return CAMERA_PROFILE_ERR_NAME;
    char path[CAMERA_PATH_MAX];
    if (user_file(name, path, sizeof path) != 0) return CAMERA_PROFILE_ERR_IO;
    // The shipped file is tried only when the user has none of that name. A user's file that
    // exists but cannot be read returns its read error, with no fallback.
    if (!file_exists(path) && data_file(name, path, sizeof path) != 0) return CAMERA_PROFILE_ERR_NONE;
    int rc = camera_profile_read(path, p);
    // The file's name replaces whatever name is stored inside, so saving the loaded profile goes
    // back to the same name.
    raw_image_set_text(p->name, sizeof p->name, name);
    return rc;
}

// Looks only in the user's folder: a name that is merely shipped gives CAMERA_PROFILE_ERR_NONE.
// Deleting a user's copy of a shipped profile makes the shipped one visible again.
int camera_profile_delete(const char *name)
{
    if (!camera_profile_name_ok(name)) return CAMERA_PROFILE_ERR_NAME;
    char path[CAMERA_PATH_MAX];
    if (user_file(name, path, sizeof path) != 0) return CAMERA_PROFILE_ERR_IO;
    if (!file_exists(path)) return CAMERA_PROFILE_ERR_NONE;
    return unlink(path) == 0 ? CAMERA_PROFILE_OK : CAMERA_PROFILE_ERR_IO;
}

// ---- import ----

int camera_profile_import(const char *folder, int *imported, int *refused)
{
    if (imported) *imported = 0;
    if (refused) *refused = 0;
    if (!folder) return CAMERA_PROFILE_ERR_NAME;
    struct stat st;
    if (stat(folder, &st) != 0 || !S_ISDIR(st.st_mode)) return CAMERA_PROFILE_ERR_IO;
    LIST *stems = new_generic_list(0);
    CAMERA_PROFILE *p = NULL;
    q_calloc(p, CAMERA_PROFILE, 1);
    int rc = CAMERA_PROFILE_ERR_IO, saved = 0, failed = 0;
    if (!stems || !p || camera_list_stems(folder, stems) != 0) goto done;

    list_foreach(stems, node)
    {
        const char *stem = (const char *)node->ptr;
        char path[CAMERA_PATH_MAX];
        int n = snprintf(path, sizeof path, "%s/%s%s", folder, stem, CAMERA_PROFILE_SUFFIX);
        if (n < 0 || (size_t)n >= sizeof path) {
            q_log(LOG_ERR, "camera profile %s refused: not a profile this build can use", stem);
            failed++;
            continue;
        }
        // Clears what the previous file left, since the empty-name test below must see only this
        // file's data.
        camera_profile_clear(p);
        float rgb_cam[3][4];
        // The rgb_cam result is thrown away; the conversion is run only to refuse a profile whose
        // matrix cannot be turned into one.
        if (camera_profile_read(path, p) != CAMERA_PROFILE_OK ||
            camera_profile_rgb_cam(p->xyz_cam, rgb_cam) != CAMERA_PROFILE_OK) {
            q_log(LOG_ERR, "camera profile %s refused: not a profile this build can use", path);
            failed++;
            continue;
        }
        if (!p->name[0]) raw_image_set_text(p->name, sizeof p->name, stem);
        // The target is chosen by the name inside the profile, not by the source file's name, so
        // two files carrying one name go to the same path.
        if (camera_profile_save(p) == CAMERA_PROFILE_OK)
            saved++;
        else
            failed++;
    }
    // Reached even when every file was refused; the two counts tell the caller how it went.
    rc = CAMERA_PROFILE_OK;
done:
    free(p);
    list_destroy(&stems);
    if (imported) *imported = saved;
    if (refused) *refused = failed;
    return rc;
}

// ---- finding ----

int camera_profile_matches(const CAMERA_PROFILE *p, const char *make, const char *model)
{
    if (!p || !model) return 0;
    // A profile without a make fits any make, and then the model alone decides.
    if (p->make[0] && !camera_profile_name_equal(p->make, make)) return 0;
    if (camera_profile_name_equal(p->model, model)) return 1;
    if (!make || !*make) return 0;
    // Some profiles carry the make within the model. With make "Acme" and model "X10", a profile
    // model of "Acme X10" matches here after the plain comparison failed.
    char both[2 * CAMERA_NAME_SIZE + 2];
    snprintf(both, sizeof both, "%.*s %.*s", CAMERA_NAME_SIZE - 1, make, CAMERA_NAME_SIZE - 1, model);
    return camera_profile_name_equal(p->model, both);
}

int camera_profile_find(const char *make, const char *model, CAMERA_PROFILE *p)
{
    if (!p) return CAMERA_PROFILE_ERR_NAME;
    camera_profile_clear(p);
    if (!model || !*model) return CAMERA_PROFILE_ERR_NONE;
    LIST *stems = new_generic_list(0);
    if (!stems || list_both(stems) != 0) {
        list_destroy(&stems);
        return CAMERA_PROFILE_ERR_IO;
    }
    int rc = CAMERA_PROFILE_ERR_NONE;
    list_foreach(stems, node)
    {
        const char *stem = (const char *)node->ptr;
        // Stems come straight from file names and listing does not filter them, so an unusable
        // name can turn up here.
        if (!camera_profile_name_ok(stem)) continue;
        if (camera_profile_load(stem, p) != CAMERA_PROFILE_OK) continue;
        if (camera_profile_matches(p, make, model)) {
            rc = CAMERA_PROFILE_OK;
            break;
        }
    }
    // p still holds the last profile tried, which did not fit, so it is emptied before the caller
    // sees it.
    if (rc != CAMERA_PROFILE_OK) camera_profile_clear(p);
    list_destroy(&stems);
    return rc;
}
