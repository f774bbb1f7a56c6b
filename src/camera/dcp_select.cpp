/* dcp_select: finds the DNG camera profiles of a camera body in the user's
 * "dcp" settings folder, the delivered data folder "dcp" and the folders
 * other programs keep them in, chooses one for an edit, caches the bodies
 * and the profiles read, and imports a folder of profiles.
 *
 * Sections: folders and matching; the body list; start and stop; list and
 * select; import.
 *
 * One lock (the DCP lock, an Allegro mutex) guards the body list and the
 * profile cache; dcp_list and dcp_select hold it for their whole run. A
 * cached profile is freed only by dcp_shutdown, so callers use it without
 * the lock. Folder listings are sorted by name before use, so which profile
 * wins never depends on the order the file system returns. */
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <allegro5/allegro.h>

#include "app/velt_paths.h"
#include "camera/camera_profile.h"
#include "camera/dcp.h"
#include "camera/dcp_int.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"

#define DCP_KEY_SIZE 256
#define DCP_FOLDER_DEPTH 3     /* levels entered below another program's folder */
#define DCP_TARGET_PATH_MAX 4095

struct DCP_BODY {
    char key[DCP_KEY_SIZE];                                /* reduced "make model" */
    int32_t count;                                         /* profiles, 0..32 */
    char names[DCP_BODY_MAX_PROFILES][DCP_NAME_SIZE];      /* file names */
    char paths[DCP_BODY_MAX_PROFILES][DCP_PATH_SIZE];      /* full paths */
    int32_t imported[DCP_BODY_MAX_PROFILES];               /* 1: from the user's folder */
};

static ALLEGRO_MUTEX *dcp_lock = NULL;
static DCP_BODY **bodies = NULL;
static int body_count = 0;
static DCP_PROFILE **profiles = NULL;
static int profile_count = 0;

// ---- folders and matching ----

int dcp_folder_entries(const char *folder, int max, std::vector<DCP_ENTRY> *entries)
{
    DIR *dir = opendir(folder);
    if (!dir) return -1;
    int read = 0;
    struct dirent *e;
    while (read < max && (e = readdir(dir)) != NULL) {
        if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, "..")) continue;
        read++;
        std::string full = std::string(folder) + "/" + e->d_name;
        struct stat st;
        int is_folder = stat(full.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        entries->push_back(DCP_ENTRY{e->d_name, is_folder});
    }
    closedir(dir);
    std::sort(entries->begin(), entries->end(),
              [](const DCP_ENTRY &a, const DCP_ENTRY &b) { return a.name < b.name; });
    return 0;
}

int dcp_settings_folder(const char *name, char *out, size_t size)
{
    char path[DCP_PATH_SIZE * 4];
    if (settings_path(path, sizeof path, name) != 0) return -1;
    return platform_dirname(path, out, size) == 0 ? 0 : -1;
}

static int has_dcp_suffix(const char *name)
{
    size_t len = strlen(name);
    return len > 4 && strcasecmp(name + len - 4, ".dcp") == 0;
}

/* 1 when a profile's UniqueCameraModel names the body, by the rule the
 * program's own camera profiles follow. */
static int dcp_body_matches(const char *camera_model, const char *make, const char *model)
{
    CAMERA_PROFILE *p = NULL;
    q_calloc(p, CAMERA_PROFILE, 1);
    if (!p) return 0;
    snprintf(p->model, sizeof p->model, "%.95s", camera_model);
    int ok = camera_profile_matches(p, make, model);
    free(p);
    return ok;
}

/* One folder of a body scan; files only unless depth is above 0. */
static void dcp_scan_folder(DCP_BODY *body, const char *folder, const char *filter, const char *make,
                            const char *model, int mark, int depth)
{
    std::vector<DCP_ENTRY> entries;
    if (body->count >= DCP_BODY_MAX_PROFILES || dcp_folder_entries(folder, DCP_MAX_FOLDER_ENTRIES, &entries) != 0)
        return;
    for (const DCP_ENTRY &e : entries) {
        if (body->count >= DCP_BODY_MAX_PROFILES) return;
        std::string full = std::string(folder) + "/" + e.name;
        if (e.is_folder) {
            if (depth > 0 && e.name[0] != '.')
                dcp_scan_folder(body, full.c_str(), filter, make, model, mark, depth - 1);
            continue;
        }
        if (!has_dcp_suffix(e.name.c_str()) || e.name.size() >= DCP_NAME_SIZE || full.size() >= DCP_PATH_SIZE)
            continue;
        int seen = 0;
        for (int i = 0; i < body->count && !seen; i++) seen = !strcmp(body->names[i], e.name.c_str());
        if (seen || !filter[0]) continue;
        char reduced[DCP_KEY_SIZE];
        dcp_reduce(e.name.c_str(), 255, reduced, sizeof reduced);
        if (!strstr(reduced, filter)) continue;
        DCP_PROFILE profile;
        if (dcp_load(full.c_str(), &profile) != 0) continue;
        int match = dcp_body_matches(profile.camera_model, make, model);
        dcp_profile_free(&profile);
        if (!match) continue;
        snprintf(body->names[body->count], DCP_NAME_SIZE, "%s", e.name.c_str());
        snprintf(body->paths[body->count], DCP_PATH_SIZE, "%s", full.c_str());
        body->imported[body->count] = mark;
        body->count++;
    }
}

// ---- the body list ----

/* The body's record, scanned on first use. The caller holds the lock. */
static DCP_BODY *body_for(const char *make, const char *model)
{
    char joined[2 * DCP_KEY_SIZE + 2];
    snprintf(joined, sizeof joined, "%s %s", make ? make : "", model ? model : "");
    char key[DCP_KEY_SIZE];
    dcp_reduce(joined, 255, key, sizeof key);
    for (int i = 0; i < body_count; i++)
        if (!strcmp(bodies[i]->key, key)) return bodies[i];

    DCP_BODY *body = NULL;
    q_calloc(body, DCP_BODY, 1);
    if (!body) return NULL;
    memcpy(body->key, key, sizeof key);
    char filter[DCP_NAME_SIZE];
    dcp_reduce(model, 127, filter, sizeof filter);

    char folder[DCP_PATH_SIZE];
    if (dcp_settings_folder("dcp/.", folder, sizeof folder) == 0)
        dcp_scan_folder(body, folder, filter, make, model, 1, 0);
    if (data_path(folder, sizeof folder, "dcp") == 0) dcp_scan_folder(body, folder, filter, make, model, 0, 0);
    char others[DCP_MAX_OTHER_FOLDERS][PLATFORM_FOLDER_SLOT];
    int n = platform_dcp_dirs(others, DCP_MAX_OTHER_FOLDERS);
    for (int i = 0; i < n; i++) dcp_scan_folder(body, others[i], filter, make, model, 0, DCP_FOLDER_DEPTH);

    DCP_BODY **longer = (DCP_BODY **)realloc(bodies, ((size_t)body_count + 1) * sizeof *bodies);
    if (!longer) {
        free(body);
        return NULL;
    }
    bodies = longer;
    bodies[body_count++] = body;
    q_log(LOG_INFO, "dcp: %d profile(s) for %s %s", body->count, make ? make : "", model ? model : "");
    return body;
}

static void dcp_bodies_flush(void)
{
    if (!dcp_lock) return;
    al_lock_mutex(dcp_lock);
    for (int i = 0; i < body_count; i++) free(bodies[i]);
    free(bodies);
    bodies = NULL;
    body_count = 0;
    al_unlock_mutex(dcp_lock);
}

// ---- start and stop ----

int dcp_init(void)
{
    if (dcp_lock) return 0;
    if (dcp_matrices_build() != 0) return -1;
    dcp_lock = al_create_mutex();
    return dcp_lock ? 0 : -1;
}

void dcp_shutdown(void)
{
    if (!dcp_lock) return;
    for (int i = 0; i < body_count; i++) free(bodies[i]);
    free(bodies);
    bodies = NULL;
    body_count = 0;
    for (int i = 0; i < profile_count; i++) {
        dcp_profile_free(profiles[i]);
        free(profiles[i]);
    }
    free(profiles);
    profiles = NULL;
    profile_count = 0;
    al_destroy_mutex(dcp_lock);
    dcp_lock = NULL;
}

// ---- list and select ----

int dcp_list(const char *make, const char *model, char *names, int max)
{
    if (!dcp_lock || !model || !names || max <= 0) return 0;
    al_lock_mutex(dcp_lock);
    int written = 0;
    DCP_BODY *body = body_for(make, model);
    for (int i = 0; body && i < body->count && written < max; i++, written++)
        memcpy(names + (size_t)written * DCP_NAME_SIZE, body->names[i], DCP_NAME_SIZE);
    al_unlock_mutex(dcp_lock);
    return written;
}

/* The cached profile of path, loading it on first use. Lock held. */
static const DCP_PROFILE *cached_profile(const char *path)
{
    for (int i = 0; i < profile_count; i++)
        if (!strcmp(profiles[i]->path, path)) return profiles[i];
    DCP_PROFILE *p = NULL;
    q_calloc(p, DCP_PROFILE, 1);
    if (!p) return NULL;
    if (dcp_load(path, p) != 0) {
        free(p);
        return NULL;
    }
    DCP_PROFILE **longer = (DCP_PROFILE **)realloc(profiles, ((size_t)profile_count + 1) * sizeof *profiles);
    if (!longer) {
        dcp_profile_free(p);
        free(p);
        return NULL;
    }
    profiles = longer;
    profiles[profile_count++] = p;
    return p;
}

const DCP_PROFILE *dcp_select(const char *make, const char *model, const char *wanted)
{
    if (!dcp_lock || !model) return NULL;
    if (wanted && !strcmp(wanted, "builtin")) return NULL;
    al_lock_mutex(dcp_lock);
    const DCP_PROFILE *result = NULL;
    int chosen = -1;
    DCP_BODY *body = body_for(make, model);
    if (body && wanted && wanted[0]) {
        for (int i = 0; i < body->count && chosen < 0; i++)
            if (!strcmp(body->names[i], wanted)) chosen = i;
    } else if (body && body->count > 0) {
        for (int i = 0; i < body->count && chosen < 0; i++)
            if (body->imported[i]) chosen = i;
        for (int i = 0; i < body->count && chosen < 0; i++) {
            char reduced[DCP_KEY_SIZE];
            dcp_reduce(body->names[i], 255, reduced, sizeof reduced);
            if (strstr(reduced, "adobestandard")) chosen = i;
        }
        if (chosen < 0) chosen = 0;
    }
    if (chosen >= 0) result = cached_profile(body->paths[chosen]);
    al_unlock_mutex(dcp_lock);
    return result;
}

// ---- import ----

int dcp_import(const char *folder, int *imported, int *refused)
{
    if (imported) *imported = 0;
    if (refused) *refused = 0;
    if (!folder) return -1;
    char target[DCP_PATH_SIZE * 4];
    if (dcp_settings_folder("dcp/.", target, sizeof target) != 0) return -1;
    std::vector<DCP_ENTRY> entries;
    if (dcp_folder_entries(folder, DCP_MAX_FOLDER_ENTRIES, &entries) != 0) return -1;

    int copied = 0, bad = 0;
    for (const DCP_ENTRY &e : entries) {
        if (e.is_folder || !has_dcp_suffix(e.name.c_str())) continue;
        std::string from = std::string(folder) + "/" + e.name;
        std::string to = std::string(target) + "/" + e.name;
        int ok = 0;
        DCP_PROFILE check;
        if (dcp_load(from.c_str(), &check) == 0) {
            dcp_profile_free(&check);
            unsigned char *data = NULL;
            size_t length = 0;
            if (to.size() <= DCP_TARGET_PATH_MAX && q_file_read_bounded(from.c_str(), DCP_MAX_FILE_BYTES, &data, &length))
                ok = q_file_write_atomic(to.c_str(), data, length, 0644);
            free(data);
        }
        if (ok) {
            copied++;
        } else {
            q_log(LOG_ERR, "dcp %s refused: not a DCP this build can use, or not copied", from.c_str());
            bad++;
        }
    }
    if (imported) *imported = copied;
    if (refused) *refused = bad;
    dcp_bodies_flush();
    return 0;
}
