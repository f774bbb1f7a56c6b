/* export_names: file names from templates of text and {tokens}, the
 * whole target path of an export (folder, subfolder, name, version,
 * extension, next free number), and what the photographs of one run share
 * about their targets.
 *
 * A name can never make or leave folders: every byte a template or a
 * token value brings in goes through one mapping that turns control bytes
 * and the characters file systems refuse into '_', and dots at either end
 * of the finished name become '_' as well, so no name is ".", ".." or
 * hidden. Bytes of 128 and above pass (UTF-8).
 *
 * A name too long for one folder entry with its version, number and
 * extension is cut, and a digest of the whole name takes the place of what
 * was cut, so two names that begin alike never become one file.
 *
 * Reentrant; any thread. export_target_path makes folders and looks at
 * which names exist; it writes no file. export_replaces_photo tells every
 * output whether a file it is about to write is one of its photographs'
 * own files. An EXPORT_RUN is shared by the exports of one run and locks
 * itself. */
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <sys/stat.h>

#include <allegro5/allegro.h>

#include "export/export.h"
#include "platform/platform.h"
#include "q_common.h"
#include "q_files.h"
#include "q_sha256.h"
#include "q_str.h"
#include "sidecar/sidecar.h"

#define TOKEN_SIZE 32 /* a token's text is compared on at most 31 characters */
#define NAME_BYTES_MAX 255 /* the longest name a folder entry holds */
#define DIGEST_DIGITS 16   /* hex digits of the whole name's digest in a name cut to fit */

// ---- the output being built ----

struct NAME_OUT {
    char *out;
    size_t size;
    size_t used;
    int overflow;
};

static int forbidden(unsigned char c)
{
    return (c >= 1 && c <= 31) || strchr("\"*/:<>?\\|", c) != NULL;
}

static void put_mapped(NAME_OUT *o, const char *text, size_t length)
{
    for (size_t i = 0; i < length && !o->overflow; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c == 0) break;
        if (o->used + 1 >= o->size) {
            o->overflow = 1;
            break;
        }
        o->out[o->used++] = forbidden(c) ? '_' : (char)c;
    }
    o->out[o->used < o->size ? o->used : o->size - 1] = '\0';
}

static void put_text(NAME_OUT *o, const char *text)
{
    put_mapped(o, text, strlen(text));
}

// ---- token values ----

/* The photograph's file name, whole: the record's own field holds only
 * its first 127 bytes, the path all of it. */
static const char *whole_name(const RAW_IMAGE *photo)
{
    return photo->path[0] ? platform_basename(photo->path) : photo->file_name;
}

/* The base name: the file name up to its last '.', at most 255 bytes. */
static void base_name(const RAW_IMAGE *photo, char *out, size_t size)
{
    const char *name = whole_name(photo);
    const char *dot = strrchr(name, '.');
    size_t n = dot ? (size_t)(dot - name) : strlen(name);
    if (n > 255) n = 255;
    if (n > size - 1) n = size - 1;
    memcpy(out, name, n);
    out[n] = '\0';
}

static void folder_name(const RAW_IMAGE *photo, char *out, size_t size)
{
    char folder[RAW_PATH_SIZE];
    out[0] = '\0';
    if (platform_dirname(photo->path, folder, sizeof folder) != 0) return;
    snprintf(out, size, "%s", platform_basename(folder));
}

/* strftime of the capture time, the camera's clock reading; the fallback
 * for no time or a failed conversion. */
static void date_text(const EXPORT_NAME_CTX *ctx, const char *format, const char *fallback, char *out,
                      size_t size)
{
    int64_t when = ctx->captured >= 1 ? ctx->captured : ctx->photo->capture_time;
    struct tm tm;
    snprintf(out, size, "%s", fallback);
    if (when <= 0 || meta_clock_fields(when, &tm) != 0) return;
    char buffer[64];
    if (strftime(buffer, sizeof buffer, format, &tm) == 0) return;
    snprintf(out, size, "%s", buffer);
}

/* The value of one token (text between the braces, cut to 31 characters);
 * 0 with the value in out, -1 for an unknown token. */
static int token_value(const char *token, const EXPORT_NAME_CTX *ctx, char *out, size_t size)
{
    const RAW_IMAGE *p = ctx->photo;
    out[0] = '\0';
    if (!strcmp(token, "name")) {
        base_name(p, out, size);
    } else if (!strcmp(token, "ext")) {
        const char *dot = strrchr(whole_name(p), '.');
        if (dot) snprintf(out, size, "%s", dot + 1);
    } else if (!strcmp(token, "folder")) {
        folder_name(p, out, size);
    } else if (!strcmp(token, "num")) {
        snprintf(out, size, "%04d", ctx->number);
    } else if (!strcmp(token, "seq")) {
        snprintf(out, size, "%d", ctx->number);
    } else if (!strncmp(token, "seq:", 4) && token[4] >= '1' && token[4] <= '9' && token[5] == '\0') {
        snprintf(out, size, "%0*d", token[4] - '0', ctx->number);
    } else if (!strcmp(token, "total")) {
        if (ctx->total > 0) snprintf(out, size, "%d", ctx->total);
    } else if (!strcmp(token, "date")) {
        date_text(ctx, "%Y-%m-%d", "no-date", out, size);
    } else if (!strcmp(token, "dateiso")) {
        date_text(ctx, "%Y-%m-%dT%H_%M_%S", "no-date", out, size);
    } else if (!strcmp(token, "time")) {
        date_text(ctx, "%H-%M-%S", "no-date", out, size);
    } else if (!strcmp(token, "datetime")) {
        date_text(ctx, "%Y-%m-%d_%H-%M-%S", "no-date", out, size);
    } else if (!strcmp(token, "year")) {
        date_text(ctx, "%Y", "0000", out, size);
    } else if (!strcmp(token, "month")) {
        date_text(ctx, "%m", "00", out, size);
    } else if (!strcmp(token, "day")) {
        date_text(ctx, "%d", "00", out, size);
    } else if (!strcmp(token, "hour")) {
        date_text(ctx, "%H", "00", out, size);
    } else if (!strcmp(token, "minute")) {
        date_text(ctx, "%M", "00", out, size);
    } else if (!strcmp(token, "second")) {
        date_text(ctx, "%S", "00", out, size);
    } else if (!strcmp(token, "make")) {
        snprintf(out, size, "%s", p->make);
    } else if (!strcmp(token, "model") || !strcmp(token, "camera")) {
        snprintf(out, size, "%s", p->model);
    } else if (!strcmp(token, "lens")) {
        snprintf(out, size, "%s", p->lens);
    } else if (!strcmp(token, "iso")) {
        /* the bound keeps "%.0f" short; no camera reaches it */
        snprintf(out, size, "%.0f", p->iso > 0.0f && p->iso < 1e9f ? (double)p->iso : 0.0);
    } else if (!strcmp(token, "aperture")) {
        if (p->aperture > 0.0f && p->aperture < 1e6f)
            snprintf(out, size, "f%g", (double)(int)(p->aperture * 10.0 + 0.5) / 10.0);
    } else if (!strcmp(token, "shutter")) {
        double t = p->shutter;
        if (t > 0.0 && t < 1.0)
            snprintf(out, size, "1-%.0fs", 1.0 / t < 1e9 ? 1.0 / t : 1e9);
        else if (t >= 1.0 && t < 1e6)
            snprintf(out, size, "%gs", (double)(int)(t * 10.0 + 0.5) / 10.0);
    } else if (!strcmp(token, "focal")) {
        if (p->focal_length > 0.0f && p->focal_length < 1e6f)
            snprintf(out, size, "%.0fmm", (double)p->focal_length);
    } else if (!strcmp(token, "title")) {
        if (ctx->meta) snprintf(out, size, "%s", ctx->meta->title);
    } else if (!strcmp(token, "artist")) {
        if (ctx->meta) snprintf(out, size, "%s", ctx->meta->artist);
    } else if (!strcmp(token, "rating")) {
        snprintf(out, size, "%d", ctx->rating >= 0 && ctx->rating <= 5 ? ctx->rating : 0);
    } else {
        return -1;
    }
    return 0;
}

// ---- expansion ----

void export_name_ctx_init(EXPORT_NAME_CTX *ctx, const RAW_IMAGE *photo, int32_t number)
{
    if (!ctx) return;
    memset(ctx, 0, sizeof *ctx);
    ctx->photo = photo;
    ctx->number = number;
    ctx->rating = -1;
}

/* Dots at the start and the end of a finished name become '_' (so no
 * name is ".", ".." or hidden). */
static void map_end_dots(char *name)
{
    size_t n = strlen(name);
    for (size_t i = 0; i < n && name[i] == '.'; i++) name[i] = '_';
    for (size_t i = n; i > 0 && name[i - 1] == '.'; i--) name[i - 1] = '_';
}

int export_name_expand(const char *name_template, const EXPORT_NAME_CTX *ctx, char *out, size_t size)
{
    if (!ctx || !ctx->photo || !out || size <= 1) return -1;
    out[0] = '\0';
    NAME_OUT o = {out, size, 0, 0};
    char base[256];
    base_name(ctx->photo, base, sizeof base);

    if (name_template && name_template[0]) {
        const char *s = name_template;
        while (*s && !o.overflow) {
            if (*s != '{') {
                put_mapped(&o, s, 1);
                s++;
                continue;
            }
            const char *close = strchr(s + 1, '}');
            if (!close) { /* an unclosed brace: the rest is plain text */
                put_text(&o, s);
                break;
            }
            size_t n = (size_t)(close - s - 1);
            char token[TOKEN_SIZE];
            size_t cut = n < TOKEN_SIZE - 1 ? n : TOKEN_SIZE - 1;
            memcpy(token, s + 1, cut);
            token[cut] = '\0';
            char value[1024];
            if (token_value(token, ctx, value, sizeof value) == 0)
                put_text(&o, value);
            else
                put_mapped(&o, s, n + 2); /* as written, braces included */
            s = close + 1;
        }
    }
    if (o.overflow) return -1;
    if (o.used == 0) {
        put_text(&o, base);
        if (o.overflow) return -1;
    }
    map_end_dots(out);
    return 0;
}

int export_name_expand_raw(const char *name_template, const RAW_IMAGE *photo, int32_t number, char *out,
                           size_t size)
{
    EXPORT_NAME_CTX ctx;
    export_name_ctx_init(&ctx, photo, number);
    return export_name_expand(name_template, &ctx, out, size);
}

// ---- target path ----

/* What the photographs of one run share; see export.h. */
struct EXPORT_RUN {
    std::mutex lock;
    char **photos;      /* the run's photographs, owned copies */
    size_t photo_count;
    char **taken;       /* the paths the run has given its photographs, owned */
    size_t taken_count;
    size_t taken_room;  /* entries allocated for taken */
};

static int path_exists(const char *path)
{
    struct stat st;
    return lstat(path, &st) == 0;
}

/* The name as it goes into the file's name when tail more bytes follow it
 * in one folder entry (255 bytes): whole when it fits; else its first
 * bytes (never half a character), "~" and the first hex digits of the
 * digest of the whole name, so that two names cut alike stay apart. */
static void fit_name(const char *name, size_t tail, char *out, size_t size)
{
    const size_t length = strlen(name);
    const size_t room = tail < NAME_BYTES_MAX ? NAME_BYTES_MAX - tail : 0;
    if (length <= room) {
        snprintf(out, size, "%s", name);
        return;
    }
    const size_t mark = 1 + DIGEST_DIGITS;
    const size_t keep = q_utf8_fit(name, length, room > mark ? room - mark : 0);
    unsigned char digest[SHA256_DIGEST_SIZE];
    char hex[SHA256_HEX_SIZE];
    sha256_buffer(name, length, digest);
    sha256_hex(digest, hex);
    snprintf(out, size, "%.*s~%.*s", (int)keep, name, DIGEST_DIGITS, hex);
}

/* "folder/name[version][number]ext" with the name fitted to one folder
 * entry; 0, or 1 when it does not fit size. */
static int build_path(char *out, size_t size, const char *folder, const char *name, const char *version,
                      const char *number, const char *ext)
{
    char fitted[EXPORT_NAME_SIZE];
    fit_name(name, strlen(version) + strlen(number) + strlen(ext), fitted, sizeof fitted);
    const int n = snprintf(out, size, "%s/%s%s%s%s", folder, fitted, version, number, ext);
    if (n < 0 || (size_t)n >= size) {
        out[0] = '\0';
        return 1;
    }
    return 0;
}

/* 1 when the run has given path to one of its photographs already: the
 * same text, or the same file once written (a link, or a case of it where
 * the file system folds case). Under the run's lock. */
static int taken_by_run(const EXPORT_RUN *run, const char *path)
{
    if (!run || run->taken_count == 0) return 0;
    for (size_t i = 0; i < run->taken_count; i++)
        if (strcmp(run->taken[i], path) == 0) return 1;
    const int count = run->taken_count < (size_t)INT32_MAX ? (int)run->taken_count : INT32_MAX;
    return q_file_same_as_any(path, run->taken, count, NULL);
}

/* Adds path to the run's taken paths; 0, or 6 (logged) without memory.
 * Under the run's lock. */
static int take(EXPORT_RUN *run, const char *path)
{
    if (run->taken_count == run->taken_room) {
        const size_t room = run->taken_room ? run->taken_room * 2 : 16;
        int ok = 0;
        q_realloc_ok(run->taken, char *, room, ok);
        if (!ok) return EXPORT_ERR_MEMORY;
        run->taken_room = room;
    }
    char *copy = q_dup_text(path);
    if (!copy) return EXPORT_ERR_MEMORY;
    run->taken[run->taken_count++] = copy;
    return EXPORT_OK;
}

/* 1 when path may be the target: free, or replaced under overwrite, and
 * not given to another photograph of the run. */
static int usable(const EXPORT_SETTINGS *settings, const EXPORT_RUN *run, const char *path)
{
    if (!settings->overwrite && path_exists(path)) return 0;
    return !taken_by_run(run, path);
}

static int target_path(const EXPORT_SETTINGS *settings, const EXPORT_NAME_CTX *ctx, EXPORT_RUN *run, char *out,
                       size_t size)
{
    if (!settings || !ctx || !ctx->photo || !out || size == 0) return 1;
    out[0] = '\0';

    char folder[EXPORT_FOLDER_SIZE];
    if (settings->folder[0]) {
        if (strnlen(settings->folder, sizeof settings->folder) >= sizeof folder) return 1;
        snprintf(folder, sizeof folder, "%s", settings->folder);
    } else if (platform_dirname(ctx->photo->path, folder, sizeof folder) != 0 ||
               ((folder[0] == '/' || folder[0] == '\\') && folder[1] == '\0')) {
        snprintf(folder, sizeof folder, "%s", ".");
    }
    if (settings->subfolder[0]) {
        size_t used = strlen(folder);
        int n = snprintf(folder + used, sizeof folder - used, "/%.*s", (int)sizeof settings->subfolder,
                         settings->subfolder);
        if (n < 0 || (size_t)n >= sizeof folder - used) return 1;
    }
    if (!al_make_directory(folder)) {
        q_log(LOG_ERR, "cannot create the output folder %s", folder);
        return 4;
    }

    char pattern[EXPORT_PATTERN_SIZE];
    snprintf(pattern, sizeof pattern, "%.*s", (int)sizeof settings->name_pattern - 1, settings->name_pattern);
    char name[EXPORT_NAME_SIZE];
    if (export_name_expand(pattern, ctx, name, sizeof name) != 0) return 1;
    char version[16] = "";
    if (ctx->version > 0) snprintf(version, sizeof version, "-v%d", ctx->version);
    const char *ext = export_format_ext(settings->format);

    /* choosing and taking the name is one step for the run's photographs */
    std::unique_lock<std::mutex> hold;
    if (run) hold = std::unique_lock<std::mutex>(run->lock);
    if (build_path(out, size, folder, name, version, "", ext) != 0) return 1;
    int found = usable(settings, run, out);
    if (!found && taken_by_run(run, out))
        q_log(LOG_INFO, "export of %s: %s is another photograph's file of this export; the next number is taken",
              ctx->photo->path[0] ? ctx->photo->path : ctx->photo->file_name, out);
    for (int k = 1; !found && k <= 999; k++) {
        char number[16];
        snprintf(number, sizeof number, "-%d", k);
        if (build_path(out, size, folder, name, version, number, ext) != 0) return 1;
        found = usable(settings, run, out);
    }
    if (!found) {
        out[0] = '\0';
        q_log(LOG_ERR, "cannot find a free name for %s in %s", name, folder);
        return 4;
    }
    if (run && take(run, out) != EXPORT_OK) {
        out[0] = '\0';
        return EXPORT_ERR_MEMORY;
    }
    return 0;
}

int export_target_path(const EXPORT_SETTINGS *settings, const EXPORT_NAME_CTX *ctx, char *out, size_t size)
{
    return target_path(settings, ctx, NULL, out, size);
}

int export_target_path_in_run(const EXPORT_SETTINGS *settings, const EXPORT_NAME_CTX *ctx, EXPORT_RUN *run,
                              char *out, size_t size)
{
    return target_path(settings, ctx, run, out, size);
}

// ---- one run ----

EXPORT_RUN *export_run_new(const char *const *photos, size_t count)
{
    EXPORT_RUN *run = new (std::nothrow) EXPORT_RUN();
    if (!run) {
        q_log(LOG_ERR, "no memory for an export run of %zu photographs", count);
        return NULL;
    }
    if (photos && count > 0) {
        q_calloc(run->photos, char *, count);
        if (!run->photos) {
            delete run;
            return NULL;
        }
    }
    for (size_t i = 0; photos && i < count; i++) {
        if (!photos[i] || !photos[i][0]) continue;
        char *copy = q_dup_text(photos[i]);
        if (!copy) {
            export_run_free(&run);
            return NULL;
        }
        run->photos[run->photo_count++] = copy;
    }
    return run;
}

void export_run_free(EXPORT_RUN **run)
{
    if (!run || !*run) return;
    EXPORT_RUN *r = *run;
    for (size_t i = 0; i < r->photo_count; i++) free(r->photos[i]);
    for (size_t i = 0; i < r->taken_count; i++) free(r->taken[i]);
    free(r->photos);
    free(r->taken);
    delete r;
    *run = NULL;
}

void export_run_release(EXPORT_RUN *run, const char *path)
{
    if (!run || !path) return;
    std::lock_guard<std::mutex> hold(run->lock);
    for (size_t i = run->taken_count; i > 0; i--) {
        if (strcmp(run->taken[i - 1], path) != 0) continue;
        free(run->taken[i - 1]);
        memmove(run->taken + i - 1, run->taken + i, (run->taken_count - i) * sizeof *run->taken);
        run->taken_count--;
        return;
    }
}

int export_run_replaces_photo(const EXPORT_RUN *run, const char *target, int *which)
{
    if (which) *which = -1;
    if (!run) return 0;
    return export_replaces_photo(target, run->photos, run->photo_count, which);
}

const char *export_run_photo(const EXPORT_RUN *run, int index)
{
    if (!run || index < 0 || (size_t)index >= run->photo_count) return NULL;
    return run->photos[index];
}

// ---- the photographs' own files ----

int export_replaces_photo(const char *target, const char *const *photos, size_t count, int *which)
{
    if (which) *which = -1;
    if (!target || !target[0] || !photos) return 0;
    for (size_t i = 0; i < count; i++) {
        if (!photos[i] || !photos[i][0]) continue;
        char sidecar[SIDECAR_PATH_SIZE];
        const int has_sidecar = sidecar_path(photos[i], sidecar, sizeof sidecar) == 0;
        const char *own[2] = {photos[i], has_sidecar ? sidecar : NULL};
        if (q_file_same_as_any(target, own, 2, NULL)) {
            if (which) *which = i < (size_t)INT32_MAX ? (int)i : INT32_MAX;
            return 1;
        }
    }
    return 0;
}
