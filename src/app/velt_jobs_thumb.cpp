/* velt_jobs_thumb: the browser's thumbnail, index and cache jobs, and the
 * one way they get a thumbnail: from the disk cache when it holds one for
 * the file, edit and edge, else made (developed with the version's edit,
 * developed with the default edit, or taken from the embedded preview)
 * and stored there.
 *
 * Owns the thumbnail timing counters (atomic, only growing) that
 * jobs_thumb_timing reads on the UI thread. The bodies run on the workers
 * (thumb, cache) and file workers (index) pools, several at once; the
 * cache and the catalog lock themselves. Never decodes a full-size image
 * for a thumbnail: a binned decode near the edge (a JPEG decoded at a
 * fraction of its size, a PNG or TIFF read row by row into the reduction),
 * at most four times it for a tight crop. */
#include <allegro5/allegro.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <cstring>
#include <sys/stat.h>

#include "cache/cache.h"
#include "catalog/catalog.h"
#include "meta/meta.h"
#include "platform/platform.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_log.h"
#include "raw/img_kind.h"
#include "raw/img_open.h"
#include "raw/raw.h"
#include "raw/raw_info.h"
#include "raw/raw_preview.h"
#include "sidecar/sidecar.h"
#include "velt_jobs_int.h"

// ---- timing ----

/* [0] embedded previews, [1] developed thumbnails */
static std::atomic<uint64_t> made_count[2];
static std::atomic<uint64_t> made_us[2];

int jobs_thumb_timing(int developed, double *mean_ms)
{
    int which = developed ? 1 : 0;
    uint64_t n = made_count[which].load();
    uint64_t us = made_us[which].load();
    if (mean_ms) *mean_ms = n ? (double)us / (double)n / 1000.0 : 0.0;
    return n > (uint64_t)INT_MAX ? INT_MAX : (int)n;
}

static void count_made(int developed, double since)
{
    double seconds = al_get_time() - since;
    if (seconds < 0) seconds = 0;
    made_us[developed].fetch_add((uint64_t)(seconds * 1000000.0));
    made_count[developed].fetch_add(1);
}

// ---- developing ----

int _jobs_thumb_decode_edge(const EDIT_PARAMS *edit, int edge)
{
    if (!edit || edit->crop.w <= 0 || edit->crop.h <= 0) return edge;
    float smaller = edit->crop.w < edit->crop.h ? edit->crop.w : edit->crop.h;
    double f = 1.0 / smaller;
    if (f > 4) return (int)lround(edge * 4.0);
    if (f > 1) return (int)lround(edge * f);
    return edge;
}

/* render_thumb, and why it failed ("<file name>: <reason>") into why. */
static ALLEGRO_BITMAP *render_thumb_why(const char *path, const EDIT_PARAMS *edit, int edge, char *why, size_t why_size)
{
    if (edge < 1 || !path || !edit) return NULL;
    int d = _jobs_thumb_decode_edge(edit, edge);
    /* a JPEG, PNG or TIFF is read straight to the reduced size: a whole
     * decode of a camera JPEG costs several times the develop, and of a
     * large picture more memory than a thumbnail may take */
    PIPE_IMAGE *reduced = NULL;
    int code = 0;
    char reason[256] = "";
    RAW_IMAGE *raw = img_open_reduced(path, (unsigned)d, &reduced, &code, reason, sizeof reason);
    if (!raw && code != IMG_ERR_KIND) {
        snprintf(why, why_size, "%.180s: %s", platform_basename(path),
                 img_failure_reason(path, code == IMG_ERR_READ, reason[0] ? reason : img_open_strerror(code)));
        q_log(LOG_ERR, "thumbnail: %s", why);
        return NULL;
    }
    if (!raw) {
        char error[256] = "";
        PIPE_IMAGE *base = NULL;
        raw = img_open_binned(path, (unsigned)d, &base, error, sizeof error);
        if (!raw || !base) {
            q_log(LOG_ERR, "thumbnail: %s", error[0] ? error : path);
            snprintf(why, why_size, "%s", error);
            pipe_image_free(&base);
            raw_image_free(&raw);
            return NULL;
        }
        reduced = pipe_image_reduce(base, (uint32_t)d, (uint32_t)d);
        pipe_image_free(&base);
        if (!reduced) {
            raw_image_free(&raw);
            return NULL;
        }
    }
    PIPE_IMAGE *image = NULL;
    if (edit->denoise_model[0]) {
        EDIT_PARAMS preview = *edit;
        preview.quick_render = 1;
        image = pipe_develop_edit(raw, reduced, &preview, NULL);
    } else {
        image = pipe_develop_edit(raw, reduced, edit, NULL);
    }
    pipe_image_free(&reduced);
    ALLEGRO_BITMAP *bitmap = NULL;
    if (image) {
        bitmap = pipe_output_bitmap(image, (uint32_t)edge, (uint32_t)edge);
        pipe_image_free(&image);
    }
    raw_image_free(&raw);
    return bitmap;
}

ALLEGRO_BITMAP *render_thumb(const char *path, const EDIT_PARAMS *edit, int edge)
{
    char why[256];
    return render_thumb_why(path, edit, edge, why, sizeof why);
}

// ---- getting a thumbnail ----

/* The embedded preview (or the whole picture of another kind) and why it
 * failed, worded as the openers word it: a picture that is no RAW in its
 * own reader's words (an animated WebP says so, a text named .png that it
 * is no PNG), which the preview loader does not pass on. */
static ALLEGRO_BITMAP *preview_why(const char *path, int edge, char *why, size_t why_size)
{
    int code = 0;
    ALLEGRO_BITMAP *bitmap = raw_thumb_load(path, edge, &code);
    if (bitmap) return bitmap;
    const IMG_KIND kind = img_kind_of_path(path);
    if (kind != IMG_KIND_UNKNOWN && !img_kind_is_raw(kind)) {
        PIPE_IMAGE *image = NULL;
        int rc = 0;
        char reason[256] = "";
        RAW_IMAGE *img = img_open_reduced(path, (unsigned)edge, &image, &rc, reason, sizeof reason);
        raw_image_free(&img);
        pipe_image_free(&image);
        /* IMG_ERR_KIND with words is a file of another kind under the
         * name ("not a PNG picture"); without, a kind not read this way */
        if (rc != IMG_OK && (rc != IMG_ERR_KIND || reason[0])) {
            snprintf(why, why_size, "%.180s: %s", platform_basename(path),
                     img_failure_reason(path, rc == IMG_ERR_READ, reason[0] ? reason : img_open_strerror(rc)));
            return NULL;
        }
    }
    img_raw_failure(path, code, why, why_size);
    return NULL;
}

/* The edit a version's thumbnail shows, into edit, and the hash its
 * entries are filed under: the stored edit's, else the default edit's when
 * thumbnails are developed, else 0 (the embedded preview). */
static int64_t thumb_edit(const char *path, int version, EDIT_PARAMS *edit)
{
    memset(edit, 0, sizeof *edit);
    int64_t h = 0;
    if (path && version >= 0 && sidecar_version_read(path, version, edit, NULL, 0) == SIDECAR_OK)
        h = thumb_cache_hash_of(edit);
    if (h == 0 && jobs_thumb_developed()) { /* the default edit, developed */
        memset(edit, 0, sizeof *edit);
        h = thumb_cache_default_hash();
    }
    return h;
}

int64_t jobs_thumb_hash(const char *path, int version)
{
    /* off the stack: the UI thread asks too, whose stack may not grow
     * when memory runs short */
    EDIT_PARAMS *edit = (EDIT_PARAMS *)malloc(sizeof *edit);
    if (!edit) {
        q_log(LOG_ERR, "thumbnail: no memory to read the edit of %s", path ? path : "");
        return -1;
    }
    const int64_t h = thumb_edit(path, version, edit);
    free(edit);
    return h;
}

/* thumb_obtain, with the edit hash the thumbnail is cached under and the
 * file's stamp taken before its picture was read (stamp). */
static ALLEGRO_BITMAP *obtain(const char *path, int version, int64_t mtime, int64_t size, int edge,
                              int64_t *stored_hash, THUMB_CACHE_STAMP *stamp, char *why, size_t why_size)
{
    why[0] = '\0';
    ALLEGRO_BITMAP *bitmap = NULL;
    int developed = 0;
    double since = 0;
    *stored_hash = 0;
    /* a file replaced while its picture is read leaves what was made
     * under the stamp of the file read */
    thumb_cache_stamp(path, stamp);
    /* the edit is read once and hashed as read: read twice, a sidecar
     * rewritten in between filed one edit's thumbnail under the other's
     * hash */
    EDIT_PARAMS edit;
    const int64_t h = thumb_edit(path, version, &edit);
    if (h != 0) {
        *stored_hash = h;
        bitmap = thumb_cache_load(path, mtime, size, h, edge);
        if (bitmap) return bitmap;
        since = al_get_time();
        bitmap = render_thumb_why(path, &edit, edge, why, why_size);
        developed = 1;
    } else {
        bitmap = thumb_cache_load(path, mtime, size, 0, edge);
        if (bitmap) return bitmap;
        IMG_KIND kind = img_kind_of_path(path);
        if (kind == IMG_KIND_TIFF || kind == IMG_KIND_FITS) {
            memset(&edit, 0, sizeof edit);
            bitmap = render_thumb_why(path, &edit, edge, why, why_size);
            if (bitmap) thumb_cache_store_stamped(path, mtime, size, 0, edge, stamp, bitmap);
            return bitmap;
        }
        since = al_get_time();
        bitmap = preview_why(path, edge, why, why_size);
    }
    if (bitmap) {
        count_made(developed, since);
        thumb_cache_store_stamped(path, mtime, size, h, edge, stamp, bitmap); /* 0 for the embedded preview */
    }
    return bitmap;
}

ALLEGRO_BITMAP *thumb_obtain(const char *path, int version, int64_t mtime, int64_t size, int edge)
{
    int64_t hash = 0;
    THUMB_CACHE_STAMP stamp;
    char why[256];
    return obtain(path, version, mtime, size, edge, &hash, &stamp, why, sizeof why);
}

// ---- the bodies ----

JOB_RESULT *run_thumb(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_THUMB;
    result->tag = job->tag;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    int64_t hash = 0;
    THUMB_CACHE_STAMP stamp;
    result->bitmap = obtain(job->path, job->version, job->mtime, job->size, (int)job->edge, &hash, &stamp,
                            result->message, sizeof result->message);
    /* the stored edit's hash the picture was made from, as the grid files
     * it: none stored (the default edit, developed) is 0 there */
    result->thumb_stamp = hash == thumb_cache_default_hash() ? 0 : hash;
    result->ok = result->bitmap != NULL;
    if (result->bitmap)
        q_log(LOG_DEBUG, "thumbnail of %s: %dx%d", job->path, al_get_bitmap_width(result->bitmap),
              al_get_bitmap_height(result->bitmap));
    else
        q_log(LOG_DEBUG, "thumbnail of %s: none%s%s", job->path, result->message[0] ? ", " : "", result->message);
    return result;
}

JOB_RESULT *run_index(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_INDEX;
    result->tag = job->tag;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    RAW_INFO facts;
    memset(&facts, 0, sizeof facts);
    if (!job->catalog || raw_read_info(job->path, &facts) != 0) return result;

    CATALOG_ENTRY entry;
    memset(&entry, 0, sizeof entry);
    entry.id = (int64_t)job->tag;
    snprintf(entry.make, sizeof entry.make, "%s", facts.make);
    snprintf(entry.model, sizeof entry.model, "%s", facts.model);
    snprintf(entry.lens, sizeof entry.lens, "%s", facts.lens);
    entry.iso = facts.iso;
    entry.aperture = facts.aperture;
    entry.shutter = facts.shutter;
    entry.focal = facts.focal_length;
    entry.width = (int32_t)facts.width;
    entry.height = (int32_t)facts.height;

    PHOTO_META meta, file_meta;
    meta_clear(&meta);
    /* A sidecar that is there but cannot be read (damaged, of a newer
     * version, unreadable, empty, a folder or a pipe in its place) tells
     * nothing of the texts: the catalog's copy, perhaps the last one left,
     * stays. Only no sidecar at all means none were typed. */
    const int sidecar = sidecar_read_all(job->path, NULL, &meta);
    const int texts_known =
        sidecar == SIDECAR_OK || (sidecar == SIDECAR_ERR_MISSING && sidecar_absent(job->path));
    int rating = -1, label = 0, millis = -1;
    if (meta_from_file(job->path, &file_meta, &rating, &label, &millis) == 0) meta_fill_missing(&meta, &file_meta);
    entry.captured = meta_capture_time(&meta, facts.capture_time);
    entry.captured_ms = millis < 0 ? 0 : millis;

    /* Nor does it tell the capture time the user may have set there: the
     * catalog's, perhaps a shift, stays, and the row stays unread so that
     * it is read again, and a time stored an hour late by an older catalog
     * set right, once the sidecar can be read. */
    if ((texts_known ? catalog_put_metadata(job->catalog, &entry) : catalog_put_facts(job->catalog, &entry)) !=
        CATALOG_OK)
        return result;
    result->ok = 1;
    if (texts_known)
        catalog_set_metadata(job->catalog, entry.id, &meta);
    else
        q_log(LOG_WARNING, "index: the sidecar of %s cannot be read; the catalog keeps its title, caption, keywords, "
                           "place and capture time", job->path);
    /* one conditional statement: a rating or label the user sets while
     * this runs is never overwritten by the file's */
    if (rating > 0 || label > 0)
        catalog_set_rating_label_if_unset(job->catalog, entry.id, rating > 0 ? rating : 0, label > 0 ? label : 0);
    return result;
}

JOB_RESULT *run_cache(JOB *job)
{
    JOB_RESULT *result = JOBS_NEW_RESULT();
    if (!result) return NULL;
    result->kind = JOB_CACHE;
    result->task = job->task;
    result->generation = job->generation;
    snprintf(result->text, sizeof result->text, "%s", job->path);
    /* the file's own stat, not Allegro's file entry, which is built of
     * allocations it does not check: one that fails on a worker stops the
     * program */
    int64_t mtime = 0, size = 0;
    struct stat st;
    if (stat(job->path, &st) == 0) {
        mtime = (int64_t)st.st_mtime;
        size = (int64_t)st.st_size;
    }
    int edge = (int)job->edge;
    /* a photograph whose entries are all there costs no decode: a second
     * start over a big folder reads only what the grid shows */
    const int64_t known = jobs_thumb_hash(job->path, 0);
    if (thumb_cache_has(job->path, mtime, size, known, edge) &&
        (job->small_edge < 1 || job->small_edge == edge ||
         thumb_cache_has(job->path, mtime, size, known, job->small_edge))) {
        result->ok = 1;
        return result;
    }
    /* the small one goes under the hash the large one is kept under, so a
     * developed thumbnail never stands for an embedded preview */
    int64_t h = 0;
    THUMB_CACHE_STAMP stamp;
    char why[256];
    ALLEGRO_BITMAP *big = obtain(job->path, 0, mtime, size, edge, &h, &stamp, why, sizeof why);
    if (!big) return result;
    result->ok = 1;
    if (job->small_edge < 1 || job->small_edge == edge) {
        al_destroy_bitmap(big);
        return result;
    }
    ALLEGRO_BITMAP *small = thumb_cache_load(job->path, mtime, size, h, job->small_edge);
    if (!small) {
        small = raw_thumb_reduce(big, job->small_edge);
        if (small) thumb_cache_store_stamped(job->path, mtime, size, h, job->small_edge, &stamp, small);
    }
    if (small) al_destroy_bitmap(small);
    al_destroy_bitmap(big);
    return result;
}
