/* camera_icc: camera ICC input profiles through Little CMS 2.
 *
 * Sections: settings and life cycle; opening a profile; listing; the
 * transform cache; applying; import.
 *
 * The lock (an Allegro mutex) guards the cache and is held across the
 * lookup, the file read and the transform's creation, so two develops that
 * ask for a new profile at once build it once. Folder listings are sorted
 * by name, so the offered list does not depend on the file system's order.
 * Every profile is read whole under a 32 MiB cap before Little CMS parses
 * it from memory, which checks the sizes inside against that buffer. */
#include "camera/camera_icc.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>

#include <allegro5/allegro.h>
#include <lcms2.h>

#include "app/velt_paths.h"
#include "camera/dcp.h"
#include "camera/dcp_int.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_files.h"
#include "q_log.h"
#include "q_parallel.h"

// Converts camera pixels to linear sRGB with ICC profiles, and lists and imports the profile files
// for it. camera_icc_init comes first, as camera_icc_transform answers NULL until the lock exists;
// the transform it returns is passed to camera_icc_apply, which converts an image in place in
// parallel slices. Lookup and listing both go to the settings folder before the data folder, so a
// usable file there takes precedence over one of the same name. The cache owns the transforms
// until camera_icc_shutdown, so callers borrow them and must be finished by then.
#define ICC_PATH_SIZE 4096
#define ICC_TARGET_PATH_MAX 4095
#define ICC_APPLY_GRAIN 16 /* rows per slice at least */

static ALLEGRO_MUTEX *icc_lock = NULL;
// Grows by one entry for each profile built; no entry is dropped before camera_icc_shutdown, so a
// returned transform stays valid until then.
static CAMERA_ICC_ENTRY *cache = NULL;
static int cache_count = 0;
// Atomic because the setter and getter do not take icc_lock; camera_icc_open reads both values
// when it builds a transform.
static std::atomic<int> icc_intent{INTENT_RELATIVE_COLORIMETRIC};
static std::atomic<int> icc_bpc{0};

// ---- settings and life cycle ----

void camera_icc_set_intent(int intent, int bpc)
{
    // The cast makes a negative number huge, so one comparison covers both ends: 3 is kept, while
    // 4 and -1 fall back to relative colorimetric.
    icc_intent.store((unsigned)intent <= 3u ? intent : INTENT_RELATIVE_COLORIMETRIC);
    icc_bpc.store(bpc != 0);
}

void camera_icc_get_intent(int *intent, int *bpc)
{
    if (intent) *intent = icc_intent.load();
    if (bpc) *bpc = icc_bpc.load();
}

int camera_icc_available(void)
{
    return 1;
}

// A repeated call finds the lock and changes nothing, so the cache survives it.
int camera_icc_init(void)
{
    if (icc_lock) return 0;
    icc_lock = al_create_mutex();
    return icc_lock ? 0 : -1;
}

// The lock itself goes away here, so no other thread may still be looking up or applying a
// transform. Resetting pointers and count lets camera_icc_init start afresh.
void camera_icc_shutdown(void)
{
    if (!icc_lock) return;
    for (int i = 0; i < cache_count; i++) cmsDeleteTransform((cmsHTRANSFORM)cache[i].transform);
    free(cache);
    cache = NULL;
    cache_count = 0;
    al_destroy_mutex(icc_lock);
    icc_lock = NULL;
}

int camera_icc_is_profile_name(const char *name)
{
    if (!name) return 0;
    size_t len = strlen(name);
    // More than 4 characters means that something stands in front of the ending: ".icc" alone is
    // refused, and camera_icc_scan_folder can cut 4 characters and still have a stem.
    return len > 4 && (strcasecmp(name + len - 4, ".icc") == 0 || strcasecmp(name + len - 4, ".icm") == 0);
}

// ---- opening a profile ----

/* The profile at path, opened from a bounded in-memory copy, or NULL. */
static cmsHPROFILE open_profile(const char *path)
{
    unsigned char *data = NULL;
    size_t length = 0;
    if (!q_file_read_bounded(path, CAMERA_ICC_MAX_BYTES, &data, &length)) return NULL;
    // Little CMS copies the block when it opens it for reading, so data can be freed at once. The
    // size cap keeps length within the 32-bit argument.
    cmsHPROFILE profile = cmsOpenProfileFromMem(data, (cmsUInt32Number)length);
    free(data);
    return profile;
}

/* 1 for an RGB profile of class input, display or colour space. */
static int usable_class(cmsHPROFILE profile)
{
    // camera_icc_apply feeds in three channels a pixel; a grey or CMYK profile would expect
    // another layout.
    if (cmsGetColorSpace(profile) != cmsSigRgbData) return 0;
    cmsProfileClassSignature c = cmsGetDeviceClass(profile);
    return c == cmsSigInputClass || c == cmsSigDisplayClass || c == cmsSigColorSpaceClass;
}

/* A transform from the profile at path to linear sRGB, or NULL. */
static cmsHTRANSFORM camera_icc_open(const char *path)
{
    cmsHPROFILE camera = open_profile(path);
    if (!camera) return NULL;
    // A gamma of 1.0 is a straight line. Used for all three channels with the sRGB primaries and
    // D65 white, it makes the results linear light instead of sRGB-encoded values.
    cmsToneCurve *linear = cmsBuildGamma(NULL, 1.0);
    cmsHPROFILE working = NULL;
    cmsHTRANSFORM transform = NULL;
    if (linear) {
        cmsCIExyY white = {0.3127, 0.3290, 1.0};
        cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
        cmsToneCurve *curves[3] = {linear, linear, linear};
        working = cmsCreateRGBProfile(&white, &primaries, curves);
    }
    if (working && usable_class(camera)) {
        // Without cmsFLAGS_NOCACHE the transform would remember its last pixel, a state that the
        // parallel slices of camera_icc_apply would share and overwrite.
        cmsUInt32Number flags = cmsFLAGS_NOCACHE | (icc_bpc.load() ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);
        transform = cmsCreateTransform(camera, TYPE_RGB_FLT, working, TYPE_RGB_FLT,
                                       (cmsUInt32Number)icc_intent.load(), flags);
    }
    // A finished transform does not need the profiles it was made from, so they and the curve are
    // released on success and failure alike.
    if (working) cmsCloseProfile(working);
    cmsCloseProfile(camera);
    if (linear) cmsFreeToneCurve(linear);
    return transform;
}

// ---- listing ----

static int already_listed(const char *names, int count, const char *name)
{
    for (int i = 0; i < count; i++)
        if (!strcmp(names + (size_t)i * CAMERA_ICC_NAME_SIZE, name)) return 1;
    return 0;
}

/* One folder of a listing; filters NULL lists every profile file. */
static int camera_icc_scan_folder(const char *folder, const char *filter1, const char *filter2, char *names,
                                  int count, int max)
{
    std::vector<DCP_ENTRY> entries;
    // count is the number of names already held, and new ones go after them, so calls for several
    // folders can be chained. A folder that cannot be listed leaves it unchanged.
    if (dcp_folder_entries(folder, CAMERA_ICC_MAX_ENTRIES, &entries) != 0) return count;
    for (const DCP_ENTRY &e : entries) {
        if (count >= max) break;
        const char *name = e.name.c_str();
        // A name that does not fit its slot with the NUL is left out, since a cut one would name
        // no file.
        if (e.is_folder || !camera_icc_is_profile_name(name) || e.name.size() >= CAMERA_ICC_NAME_SIZE) continue;
        if (filter1) {
            char stem[CAMERA_ICC_NAME_SIZE], reduced[CAMERA_ICC_NAME_SIZE];
            // For "abc.icc" the precision is 3 and the stem "abc". It goes through dcp_reduce like
            // the filters, so both sides are compared in the same form.
            snprintf(stem, sizeof stem, "%.*s", (int)(e.name.size() - 4), name);
            dcp_reduce(stem, 127, reduced, sizeof reduced);
            if (strcmp(reduced, filter1) != 0 && strcmp(reduced, filter2) != 0) continue;
        }
        if (already_listed(names, count, name)) continue;
        snprintf(names + (size_t)count * CAMERA_ICC_NAME_SIZE, CAMERA_ICC_NAME_SIZE, "%s", name);
        count++;
    }
    return count;
}

int camera_icc_list(const char *make, const char *model, char *names, int max)
{
    if (!names || max <= 0) return 0;
    int count = 0;
    char folder[ICC_PATH_SIZE];
    // The settings folder is offered whole, whatever the camera. The data folder further down is
    // narrowed to files named after the model, or after make and model, and is skipped when the
    // reduced model is empty.
    if (dcp_settings_folder("icc/.", folder, sizeof folder) == 0)
        count = camera_icc_scan_folder(folder, NULL, NULL, names, count, max);
    char filter1[CAMERA_ICC_NAME_SIZE], both[2 * CAMERA_ICC_NAME_SIZE + 8], filter2[256];
    dcp_reduce(model, 127, filter1, sizeof filter1);
    snprintf(both, sizeof both, "%.100s %.100s", make ? make : "", model ? model : "");
    dcp_reduce(both, 255, filter2, sizeof filter2);
    if (filter1[0] && count < max && data_path(folder, sizeof folder, "icc") == 0)
        count = camera_icc_scan_folder(folder, filter1, filter2, names, count, max);
    return count;
}

// ---- the transform cache ----

void *camera_icc_transform(const char *name)
{
    // A separator in the name could lead out of the two profile folders.
    if (!icc_lock || !name || !name[0] || strchr(name, '/') || strchr(name, '\\')) return NULL;
    al_lock_mutex(icc_lock);
    void *result = NULL;
    for (int i = 0; i < cache_count && !result; i++)
        if (!strcmp(cache[i].name, name)) result = cache[i].transform;
    if (!result) {
        cmsHTRANSFORM t = NULL;
        char folder[ICC_PATH_SIZE], path[ICC_PATH_SIZE + CAMERA_ICC_NAME_SIZE];
        struct stat st;
        if (dcp_settings_folder("icc/.", folder, sizeof folder) == 0) {
            int n = snprintf(path, sizeof path, "%s/%s", folder, name);
            // A missing file is ordinary here and moves the search on to the data folder, as does
            // one that yields no transform.
            if (n > 0 && n <= ICC_TARGET_PATH_MAX && stat(path, &st) == 0) t = camera_icc_open(path);
        }
        if (!t && data_path(folder, sizeof folder, "icc") == 0) {
            int n = snprintf(path, sizeof path, "%s/%s", folder, name);
            if (n > 0 && n <= ICC_TARGET_PATH_MAX) t = camera_icc_open(path);
        }
        if (t) {
            // A failed realloc leaves the old cache intact, so just the new transform is given up.
            // On success the entries may move, which does not affect callers: they hold
            // transforms, not addresses of entries.
            CAMERA_ICC_ENTRY *longer =
                (CAMERA_ICC_ENTRY *)realloc(cache, ((size_t)cache_count + 1) * sizeof *cache);
            if (!longer) {
                cmsDeleteTransform(t);
            } else {
                cache = longer;
                memset(&cache[cache_count], 0, sizeof cache[cache_count]);
                snprintf(cache[cache_count].name, CAMERA_ICC_NAME_SIZE, "%s", name);
                cache[cache_count].transform = t;
                cache_count++;
                result = t;
            }
        } else {
            q_log(LOG_ERR, "camera icc %s cannot be used", name);
        }
    }
    al_unlock_mutex(icc_lock);
    return result;
}

// ---- applying ----

struct ICC_APPLY_JOB {
    cmsHTRANSFORM transform;
    PIPE_IMAGE *image;
};

// Handles one slice of rows, possibly beside others, so scale is allocated for each call and not
// shared. If that fails, the rows are still converted, but without the scaling.
static void camera_icc_apply_rows(uint64_t first, uint64_t end, void *user)
{
    const ICC_APPLY_JOB *job = (const ICC_APPLY_JOB *)user;
    const uint32_t w = job->image->width;
    float *scale = (float *)malloc((size_t)w * sizeof(float));
    for (uint64_t y = first; y < end; y++) {
        float *row = job->image->rgb + y * (uint64_t)w * 3;
        if (scale) {
            /* Values above 1 are brought to 1 and back, so a profile of
             * look-up tables cannot clip highlights. */
            for (uint32_t x = 0; x < w; x++) {
                float *px = row + 3 * x;
                float m = px[0] > px[1] ? px[0] : px[1];
                if (px[2] > m) m = px[2];
                // A pixel of (2, 1, 0.5) has m = 2, enters the profile as (1, 0.5, 0.25) and has
                // its result multiplied by 2 below. Dividing all three channels by the largest
                // keeps their ratios. Up to 1 the factor is 1 and the pixel is unchanged.
                scale[x] = m > 1.0f ? m : 1.0f;
                if (m > 1.0f) px[0] /= m, px[1] /= m, px[2] /= m;
            }
        }
        // Input and output share the three-float layout, so the row can be converted onto itself.
        cmsDoTransform(job->transform, row, row, w);
        if (scale)
            for (uint32_t x = 0; x < w; x++) row[3 * x] *= scale[x], row[3 * x + 1] *= scale[x], row[3 * x + 2] *= scale[x];
    }
    free(scale);
}

int camera_icc_apply(void *transform, PIPE_IMAGE *image)
{
    if (!transform || !image || !image->rgb) return -1;
    ICC_APPLY_JOB job = {(cmsHTRANSFORM)transform, image};
    // job lives in this stack frame, so the call relies on q_parallel_for returning only after the
    // last slice has ended.
    q_parallel_for(0, image->height, ICC_APPLY_GRAIN, camera_icc_apply_rows, &job);
    return 0;
}

// ---- import ----

int camera_icc_import(const char *folder, int *imported, int *refused)
{
    if (imported) *imported = 0;
    if (refused) *refused = 0;
    if (!folder) return -1;
    char target[ICC_PATH_SIZE];
    if (dcp_settings_folder("icc/.", target, sizeof target) != 0) return -1;
    std::vector<DCP_ENTRY> entries;
    if (dcp_folder_entries(folder, CAMERA_ICC_MAX_ENTRIES, &entries) != 0) return -1;
    int copied = 0, bad = 0;
    for (const DCP_ENTRY &e : entries) {
        if (e.is_folder || !camera_icc_is_profile_name(e.name.c_str())) continue;
        std::string from = std::string(folder) + "/" + e.name;
        std::string to = std::string(target) + "/" + e.name;
        int ok = 0;
        unsigned char *data = NULL;
        size_t length = 0;
        if (q_file_read_bounded(from.c_str(), CAMERA_ICC_MAX_BYTES, &data, &length)) {
            cmsHPROFILE p = cmsOpenProfileFromMem(data, (cmsUInt32Number)length);
            // Uses the class test of camera_icc_open and the path limit of camera_icc_transform,
            // so that an imported file is one the lookup can reach. The bytes written are those
            // just examined, not a second read of the file.
            if (p && usable_class(p) && to.size() <= ICC_TARGET_PATH_MAX)
                ok = q_file_write_atomic(to.c_str(), data, length, 0644);
            if (p) cmsCloseProfile(p);
        }
        free(data);
        if (ok) {
            copied++;
        } else {
            q_log(LOG_ERR, "camera icc %s refused: not an RGB profile lcms2 opens, or not copied", from.c_str());
            bad++;
        }
    }
    if (imported) *imported = copied;
    if (refused) *refused = bad;
    return 0;
}
