/* sidecar_file: the sidecar file itself - its path, the result codes, the
 * changed hook, loading and saving the root, parsing, reading and writing
 * the main edit and the metadata, removing, and the texts of sidecars and
 * presets.
 *
 * Sections: codes and paths, the changed hook, loading and saving, texts
 * and parsing, reading, writing and removing.
 *
 * The sidecar holds the user's work, so the writers are careful about two
 * things. Every write replaces the file whole through q_file_write_atomic
 * (a uniquely named temporary file, flushed, then renamed over the old
 * one), so a crash or a second writer never leaves a torn file; the
 * temporaries of writers that died before their rename are removed by the
 * next write of the same sidecar once they are ten minutes old. And a
 * writer only ever starts afresh when there is no sidecar at all (an empty
 * file counts as none: it holds nothing to lose): one that exists but does
 * not load, or that a newer version of the program wrote, is refused with
 * the load's code instead of being replaced by the little this write
 * knows, which would lose its versions, snapshots and metadata.
 *
 * Any thread; no lock is taken, and nothing lives between calls but the
 * changed hook, which is published through an atomic pointer. Never writes
 * the photograph itself. */
#include "sidecar_int.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "q_sha256.h"
#include "q_str.h"

#define SIDECAR_FILE_MODE 0644 /* permission bits of a written sidecar */
#define SIDECAR_STALE_SECONDS 600 /* a temporary this old is a dead writer's */
#define SIDECAR_NAME_BYTES 255    /* the longest name a folder entry holds */
#define SIDECAR_DIGEST_DIGITS 16  /* hex digits of the name's digest in a shortened sidecar name */

// ---- codes and paths ----

static const char *const sidecar_texts[] = {
    "no error",                                                    /* SIDECAR_OK */
    "bad argument",                                                /* SIDECAR_ERR_ARGUMENT */
    "there is no sidecar for this file",                           /* SIDECAR_ERR_MISSING */
    "the sidecar could not be read or written",                    /* SIDECAR_ERR_IO */
    "the sidecar is not in the expected format",                   /* SIDECAR_ERR_FORMAT */
    "the sidecar was written by a newer version of this program",  /* SIDECAR_ERR_NEWER */
    "out of memory",                                               /* SIDECAR_ERR_MEMORY */
};

const char *sidecar_strerror(int code)
{
    if (code < 0 || code >= (int)(sizeof sidecar_texts / sizeof sidecar_texts[0])) return "unknown error";
    return sidecar_texts[code];
}

/* The errno of this thread's last read, write or removal that failed. */
static thread_local int sidecar_errno = 0;

static void note_cause(int err)
{
    sidecar_errno = err ? err : EIO;
}

const char *sidecar_cause(int code)
{
    if (code == SIDECAR_ERR_IO && sidecar_errno != 0) return q_file_error_text(sidecar_errno);
    return sidecar_strerror(code);
}

int sidecar_path(const char *photo, char *out, size_t size)
{
    if (!photo || !out || size == 0) return SIDECAR_ERR_ARGUMENT;
    const char *slash = strrchr(photo, '/');
    const char *base = slash ? slash + 1 : photo;
    const size_t base_length = strlen(base), suffix = sizeof SIDECAR_SUFFIX - 1;
    int n;
    if (base_length + suffix <= SIDECAR_NAME_BYTES) {
        n = snprintf(out, size, "%s%s", photo, SIDECAR_SUFFIX);
    } else {
        /* The name with the suffix would not fit in a folder entry: its
         * first bytes (never cut inside a UTF-8 character) and a digest of
         * the whole name, which tells apart names that begin alike. */
        const size_t keep = q_utf8_fit(base, base_length, SIDECAR_NAME_BYTES - suffix - 1 - SIDECAR_DIGEST_DIGITS);
        unsigned char digest[SHA256_DIGEST_SIZE];
        char hex[SHA256_HEX_SIZE];
        sha256_buffer(base, base_length, digest);
        sha256_hex(digest, hex);
        n = snprintf(out, size, "%.*s~%.*s%s", (int)((size_t)(base - photo) + keep), photo, SIDECAR_DIGEST_DIGITS,
                     hex, SIDECAR_SUFFIX);
    }
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return SIDECAR_ERR_ARGUMENT;
    }
    return SIDECAR_OK;
}

/* 1 when something is at path; 0 only when nothing is (a path we may not
 * look at counts as present, so that its read fails loudly rather than
 * passing for a missing sidecar). */
static int file_present(const char *path)
{
    struct stat st;
    if (stat(path, &st) == 0) return 1;
    return !(errno == ENOENT || errno == ENOTDIR);
}

int sidecar_exists(const char *photo)
{
    char path[SIDECAR_PATH_SIZE];
    if (sidecar_path(photo, path, sizeof path) != SIDECAR_OK) return 0;
    struct stat st;
    if (stat(path, &st) != 0) return 0;
    /* an empty file is no sidecar, nor is a folder, pipe or device */
    return S_ISREG(st.st_mode) && st.st_size != 0;
}

int sidecar_absent(const char *photo)
{
    char path[SIDECAR_PATH_SIZE];
    if (!photo || sidecar_path(photo, path, sizeof path) != SIDECAR_OK) return 0;
    struct stat st;
    return lstat(path, &st) != 0 && (errno == ENOENT || errno == ENOTDIR);
}

/* 1 when something other than a regular file stands at path (a folder, a
 * named pipe, a socket, a device): it is never read, and counts as no
 * sidecar; the next write replaces it when it can. Logged when met. */
static int file_special(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || S_ISREG(st.st_mode)) return 0;
    q_log(LOG_WARNING, "%s is a %s, not a sidecar; taken as no sidecar", path, q_file_kind_name(st.st_mode));
    return 1;
}

void sidecar_copy_name(char *out, const char *name)
{
    size_t len = strlen(name);
    if (len > SIDECAR_NAME_SIZE - 1) {
        len = SIDECAR_NAME_SIZE - 1;
        /* back up to the start of the character the cut falls in */
        while (len > 0 && ((unsigned char)name[len] & 0xC0) == 0x80) len--;
    }
    memcpy(out, name, len);
    out[len] = '\0';
}

void sidecar_format_name(char *out, const char *name, const char *prefix, int n)
{
    if (name && *name)
        sidecar_copy_name(out, name);
    else
        snprintf(out, SIDECAR_NAME_SIZE, "%s %d", prefix, n);
}

// ---- the changed hook ----
// A hook and its user pointer must be seen together, so they are published
// as one record through an atomic pointer. Records are never freed: a
// writer on another thread may still be calling the previous one. They are
// kept on a list (reused when the same pair is installed again), so their
// number is bounded by the distinct pairs ever installed - in the program,
// one.

struct SIDECAR_HOOK {
    sidecar_changed_fn fn;
    void *user;
    SIDECAR_HOOK *next; /* every record ever made */
};

static std::atomic<SIDECAR_HOOK *> hook_current{nullptr};
static std::atomic<SIDECAR_HOOK *> hook_records{nullptr};

void sidecar_set_changed_hook(sidecar_changed_fn fn, void *user)
{
    if (!fn) {
        hook_current.store(nullptr, std::memory_order_release);
        return;
    }
    SIDECAR_HOOK *record = hook_records.load(std::memory_order_acquire);
    while (record && !(record->fn == fn && record->user == user)) record = record->next;
    if (!record) {
        q_calloc(record, SIDECAR_HOOK, 1);
        if (!record) return; /* logged; the old hook stays */
        record->fn = fn;
        record->user = user;
        record->next = hook_records.load(std::memory_order_relaxed);
        while (!hook_records.compare_exchange_weak(record->next, record, std::memory_order_release,
                                                   std::memory_order_relaxed)) {
        }
    }
    hook_current.store(record, std::memory_order_release);
}

void sidecar_notify(const char *photo)
{
    const SIDECAR_HOOK *record = hook_current.load(std::memory_order_acquire);
    if (record && record->fn) record->fn(photo, record->user);
}

// ---- loading and saving ----

/* 1 when path is an empty regular file: what a full disk or another
 * tool's crash leaves. It holds nothing to lose, so it counts as no
 * sidecar (logged when met) and the next write replaces it. */
static int file_empty(const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0) return 0;
    q_log(LOG_WARNING, "%s is empty, taken as no sidecar", path);
    return 1;
}

/* Reads and parses the sidecar at path: the tree, or NULL with the code
 * (2 none or an empty file, 3 unreadable or over the cap, 4 not JSON).
 * For a reader a folder, pipe or device there is no sidecar; for a writer
 * (writing) it is one that cannot be read, so nothing is written over it
 * and the cause ("a folder is in the way") is told. */
static cJSON *load_path(const char *path, int *code, int writing)
{
    unsigned char *bytes = NULL;
    size_t length = 0;
    cJSON *root = NULL;
    if (!file_present(path) || file_empty(path) || (!writing && file_special(path))) {
        *code = SIDECAR_ERR_MISSING;
        return NULL;
    }
    /* the bounded reader checks the size before it allocates, and ends the
     * bytes with a NUL */
    if (!q_file_read_bounded(path, SIDECAR_MAX_BYTES, &bytes, &length) || length == 0) {
        note_cause(bytes ? EIO : errno);
        free(bytes);
        *code = SIDECAR_ERR_IO;
        return NULL;
    }
    root = cJSON_Parse((const char *)bytes);
    free(bytes);
    *code = root ? SIDECAR_OK : SIDECAR_ERR_FORMAT;
    return root;
}

cJSON *sidecar_load_root(const char *photo, int *code)
{
    char path[SIDECAR_PATH_SIZE];
    int rc = SIDECAR_ERR_ARGUMENT;
    cJSON *root = NULL;
    if (photo && sidecar_path(photo, path, sizeof path) == SIDECAR_OK) root = load_path(path, &rc, 0);
    if (code) *code = rc;
    return root;
}

int sidecar_root_version_code(const cJSON *root, int log)
{
    const cJSON *key = cJSON_GetObjectItemCaseSensitive(root, "velt_sidecar");
    if (!cJSON_IsObject(root) || !cJSON_IsNumber(key)) return SIDECAR_ERR_FORMAT;
    double v = key->valuedouble;
    if (v != v) return SIDECAR_ERR_FORMAT;
    /* the version is the number's whole part: 1.9 is version 1 */
    if (v >= SIDECAR_VERSION + 1.0) {
        int version = v >= (double)INT_MAX ? INT_MAX : (int)v;
        if (log) q_log(LOG_ERR, "sidecar is version %d, this build knows %d", version, SIDECAR_VERSION);
        return SIDECAR_ERR_NEWER;
    }
    return SIDECAR_OK;
}

cJSON *sidecar_load_writable(const char *photo, int *code)
{
    char path[SIDECAR_PATH_SIZE];
    if (!photo || sidecar_path(photo, path, sizeof path) != SIDECAR_OK) {
        *code = SIDECAR_ERR_ARGUMENT;
        return NULL;
    }
    int rc = SIDECAR_OK;
    cJSON *root = load_path(path, &rc, 1);
    if (root) {
        rc = sidecar_root_version_code(root, 1);
        if (rc != SIDECAR_OK) {
            cJSON_Delete(root);
            root = NULL;
        }
    }
    if (!root && rc != SIDECAR_ERR_MISSING)
        q_log(LOG_ERR, "%s: %s, not written over", path, sidecar_strerror(rc));
    *code = rc;
    return root;
}

int sidecar_save_root(const char *photo, cJSON *root)
{
    char path[SIDECAR_PATH_SIZE];
    if (!photo || !root || sidecar_path(photo, path, sizeof path) != SIDECAR_OK) return SIDECAR_ERR_ARGUMENT;
    char *text = cJSON_Print(root);
    if (!text) return SIDECAR_ERR_MEMORY;
    int ok = q_file_write_atomic(path, text, strlen(text), SIDECAR_FILE_MODE);
    if (!ok) note_cause(errno);
    cJSON_free(text);
    if (!ok) {
        q_log(LOG_ERR, "cannot write %s: %s", path, q_file_error_text(sidecar_errno));
        return SIDECAR_ERR_IO;
    }
    /* what writers killed before their rename left beside this sidecar */
    q_file_remove_stale_temporaries(path, SIDECAR_STALE_SECONDS);
    sidecar_notify(photo);
    return SIDECAR_OK;
}

// ---- texts and parsing ----

cJSON *sidecar_new_root(const EDIT_PARAMS *edit)
{
    cJSON *root = cJSON_CreateObject();
    cJSON *object = cJSON_CreateObject();
    if (!root || !object || !cJSON_AddNumberToObject(root, "velt_sidecar", SIDECAR_VERSION)) goto fail;
    if (edit) sidecar_edit_to_json(object, edit);
    if (!cJSON_AddItemToObject(root, "edit", object)) goto fail;
    return root;
fail:
    cJSON_Delete(object);
    cJSON_Delete(root);
    return NULL;
}

/* A fresh root with the edit and, when meta is given and not empty, the
 * "metadata" object; NULL when memory runs out. */
static cJSON *root_with_meta(const EDIT_PARAMS *edit, const PHOTO_META *meta)
{
    cJSON *root = sidecar_new_root(edit);
    if (!root || !meta || meta_is_empty(meta)) return root;
    cJSON *object = sidecar_meta_to_json(meta);
    if (!object || !cJSON_AddItemToObject(root, "metadata", object)) {
        cJSON_Delete(object);
        cJSON_Delete(root);
        return NULL;
    }
    return root;
}

char *sidecar_to_text(const EDIT_PARAMS *edit, const PHOTO_META *meta)
{
    cJSON *root = root_with_meta(edit, meta);
    char *text = root ? cJSON_Print(root) : NULL;
    cJSON_Delete(root);
    return text;
}

char *preset_to_text(const EDIT_PARAMS *edit)
{
    return sidecar_to_text(edit, NULL);
}

/* Reads a parsed root into the outputs given, which hold the default edit
 * and empty metadata. */
static int parse_root(const cJSON *root, EDIT_PARAMS *edit, PHOTO_META *meta)
{
    int rc = sidecar_root_version_code(root, 1);
    if (rc != SIDECAR_OK) return rc;
    if (meta) sidecar_meta_from_json(cJSON_GetObjectItemCaseSensitive(root, "metadata"), meta);
    if (edit) {
        const cJSON *object = cJSON_GetObjectItemCaseSensitive(root, "edit");
        if (cJSON_IsObject(object)) sidecar_edit_from_json(object, edit);
        edit_params_sanitise(edit);
    }
    return SIDECAR_OK;
}

static void clear_outputs(EDIT_PARAMS *edit, PHOTO_META *meta)
{
    if (edit) edit_params_init(edit);
    if (meta) meta_clear(meta);
}

int sidecar_from_json_all(const char *text, EDIT_PARAMS *edit, PHOTO_META *meta)
{
    clear_outputs(edit, meta);
    cJSON *root = text ? cJSON_Parse(text) : NULL;
    if (!root) return SIDECAR_ERR_FORMAT;
    int rc = parse_root(root, edit, meta);
    cJSON_Delete(root);
    if (rc != SIDECAR_OK) clear_outputs(edit, meta);
    return rc;
}

int sidecar_from_json(const char *text, EDIT_PARAMS *edit, PHOTO_META *meta)
{
    if (!text || (!edit && !meta)) return SIDECAR_ERR_ARGUMENT;
    return sidecar_from_json_all(text, edit, meta);
}

int preset_from_text(const char *text, EDIT_PARAMS *edit)
{
    if (!text || !edit) return SIDECAR_ERR_ARGUMENT;
    return sidecar_from_json_all(text, edit, NULL);
}

// ---- reading ----

int sidecar_read_all(const char *photo, EDIT_PARAMS *edit, PHOTO_META *meta)
{
    if (!photo || (!edit && !meta)) return SIDECAR_ERR_ARGUMENT;
    clear_outputs(edit, meta);
    char path[SIDECAR_PATH_SIZE];
    if (sidecar_path(photo, path, sizeof path) != SIDECAR_OK) return SIDECAR_ERR_ARGUMENT;
    int rc = SIDECAR_OK;
    cJSON *root = load_path(path, &rc, 0);
    if (root) {
        rc = parse_root(root, edit, meta);
        cJSON_Delete(root);
        if (rc != SIDECAR_OK) clear_outputs(edit, meta);
    }
    if (rc == SIDECAR_ERR_IO)
        q_log(LOG_ERR, "cannot read %s", path);
    else if (rc != SIDECAR_OK && rc != SIDECAR_ERR_MISSING)
        q_log(LOG_ERR, "%s: %s", path, sidecar_strerror(rc));
    return rc;
}

int sidecar_read_edit(const char *photo, EDIT_PARAMS *edit)
{
    return sidecar_read_all(photo, edit, NULL);
}

// ---- writing and removing ----

/* Detaches member key of root when it is a non-empty array; NULL else. */
static cJSON *detach_array(cJSON *root, const char *key)
{
    cJSON *item = cJSON_DetachItemFromObjectCaseSensitive(root, key);
    if (item && (!cJSON_IsArray(item) || cJSON_GetArraySize(item) == 0)) {
        cJSON_Delete(item);
        item = NULL;
    }
    return item;
}

int sidecar_write_all(const char *photo, const EDIT_PARAMS *edit, const PHOTO_META *meta)
{
    char path[SIDECAR_PATH_SIZE];
    if (!photo || !edit || sidecar_path(photo, path, sizeof path) != SIDECAR_OK) return SIDECAR_ERR_ARGUMENT;
    int rc = SIDECAR_OK;
    cJSON *old = sidecar_load_writable(photo, &rc);
    if (!old && rc != SIDECAR_ERR_MISSING) return rc;

    PHOTO_META *stored = NULL;
    cJSON *versions = NULL, *snapshots = NULL, *root = NULL;
    int existed = old != NULL || file_present(path); /* an empty file is removed too */
    if (!meta) {
        /* keep the stored metadata; the same load as the arrays below, so
         * both come from one version of the file */
        q_calloc(stored, PHOTO_META, 1);
        if (!stored) {
            rc = SIDECAR_ERR_MEMORY;
            goto done;
        }
        if (old) sidecar_meta_from_json(cJSON_GetObjectItemCaseSensitive(old, "metadata"), stored);
        meta = stored;
    }
    if (old) {
        versions = detach_array(old, "versions");
        snapshots = detach_array(old, "snapshots");
    }
    if (edit_params_is_default(edit) && meta_is_empty(meta) && !versions && !snapshots) {
        /* nothing left to keep: no sidecar is needed */
        rc = existed ? sidecar_remove(photo) : SIDECAR_OK;
        goto done;
    }
    root = root_with_meta(edit, meta);
    if (!root) {
        rc = SIDECAR_ERR_MEMORY;
        goto done;
    }
    if (versions) {
        if (!cJSON_AddItemToObject(root, "versions", versions)) {
            rc = SIDECAR_ERR_MEMORY;
            goto done;
        }
        versions = NULL;
    }
    if (snapshots) {
        if (!cJSON_AddItemToObject(root, "snapshots", snapshots)) {
            rc = SIDECAR_ERR_MEMORY;
            goto done;
        }
        snapshots = NULL;
    }
    rc = sidecar_save_root(photo, root);
done:
    cJSON_Delete(snapshots);
    cJSON_Delete(versions);
    cJSON_Delete(root);
    cJSON_Delete(old);
    free(stored);
    return rc;
}

int sidecar_write(const char *photo, const EDIT_PARAMS *edit, const PHOTO_META *meta)
{
    if (!photo || !edit) return SIDECAR_ERR_ARGUMENT;
    return sidecar_write_all(photo, edit, meta);
}

int sidecar_write_edit(const char *photo, const EDIT_PARAMS *edit)
{
    if (!photo || !edit) return SIDECAR_ERR_ARGUMENT;
    return sidecar_write_all(photo, edit, NULL);
}

int sidecar_remove(const char *photo)
{
    char path[SIDECAR_PATH_SIZE];
    if (!photo || sidecar_path(photo, path, sizeof path) != SIDECAR_OK) return SIDECAR_ERR_ARGUMENT;
    if (!file_present(path)) return SIDECAR_ERR_MISSING;
    /* a folder, pipe or device in the sidecar's place is no sidecar: it
     * is left as it is (a link is the sidecar's own entry, and goes) */
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
        note_cause(S_ISDIR(st.st_mode) ? EISDIR : ENODEV);
        q_log(LOG_ERR, "cannot remove %s: %s", path, q_file_error_text(sidecar_errno));
        return SIDECAR_ERR_IO;
    }
    if (platform_remove(path) != 0) {
        note_cause(errno);
        q_log(LOG_ERR, "cannot remove %s: %s", path, q_file_error_text(sidecar_errno));
        return SIDECAR_ERR_IO;
    }
    sidecar_notify(photo);
    return SIDECAR_OK;
}
