/* model_mask: the masks of subject, sky and background regions, computed
 * by a model from a binned develop of the photograph and kept twice: in an
 * eight-entry memory cache and as small files in the per-user cache folder
 * "masks". The pipeline's region stage asks through model_mask_get_or_queue,
 * which answers from the caches at once and otherwise asks the application
 * core, once, to compute the mask later; the mask job and the export call
 * model_mask_compute.
 *
 * Sections: the role table and module state; mask files; the memory cache
 * and the request list; the model input; the public calls.
 *
 * Any thread. The module lock guards the memory cache, its use counter,
 * the request list and the session slots; model runs, develops and file
 * reads and writes happen outside it, so several workers may compute masks
 * at once (the later insertion wins). A mask file appears under its name
 * only by a rename of a uniquely named file written whole. Never deletes a
 * mask file and never writes the photograph. */
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include "app/velt_paths.h"
#include "model/model_int.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_common.h"
#include "q_log.h"
#include "q_sha256.h"
#include "raw/img_open.h"
#include "raw/raw_image.h"

#define MASK_MAGIC "VELTMSK1"
#define MASK_HEADER 16        /* magic, width, height */
#define MASK_KEY_VERSION 2    /* mixed into the file name */
#define REQUEST_SIZE 4100     /* path, NUL, role digit */

// ---- the role table and module state ----

struct MASK_ROLE {
    int n;         /* the model's square input side; 0: no mask of that role */
    int output;    /* the output used; -1 the last */
    int sigmoid;   /* 1: the output holds logits */
};

static const MASK_ROLE ROLES[MODEL_MASK_ROLES] = {
    {1024, -1, 1}, /* subject */
    {320, 0, 0},   /* sky */
    {0, 0, 0},
    {0, 0, 0},
    {0, 0, 0},
};

static const float INPUT_MEAN[3] = {0.485f, 0.456f, 0.406f};
static const float INPUT_DEVIATION[3] = {0.229f, 0.224f, 0.225f};

struct MASK_ENTRY {
    char path[MODEL_MASK_PATH_SIZE]; /* the photograph; "" for an empty entry */
    int role;
    uint32_t width, height;
    float *data;                     /* owned; NULL for an empty entry */
    int stamp;                       /* the use counter when last hit or filled */
};

static std::mutex mask_lock;
static std::atomic<int> initialised{0};
static MASK_ENTRY cache[MODEL_MASK_CACHE];          /* under mask_lock */
static int use_counter;                             /* under mask_lock */
static char requests[MODEL_MASK_REQUESTS][REQUEST_SIZE]; /* under mask_lock */
static MODEL_MASK_REQUESTER requester;              /* under mask_lock */
static void *requester_context;                     /* under mask_lock */
static MODEL_SESSION *sessions[MODEL_MASK_ROLES];   /* under mask_lock */

static int role_valid(int role)
{
    return role >= 0 && role < MODEL_MASK_ROLES && ROLES[role].n > 0;
}

// ---- mask files ----

int mask_cache_path(const char *path, int role, char out[MODEL_MASK_PATH_SIZE])
{
    if (!out) return -1;
    out[0] = '\0';
    const MODEL_INFO *model = role >= 0 && role < MODEL_MASK_ROLES ? model_store_for_role(role) : NULL;
    if (!model || !model->id || !path || !path[0]) return -1;
    char folder[MODEL_MASK_PATH_SIZE];
    if (cache_path(folder, sizeof folder, "masks") != 0) return -1;
    size_t len = strlen(folder);
    if (len > 1 && folder[len - 1] == '/') folder[len - 1] = '\0';

    struct stat st;
    long long size = 0, mtime = 0;
    if (stat(path, &st) == 0) {
        size = (long long)st.st_size;
        mtime = (long long)st.st_mtime;
    }
    char key[MODEL_MASK_PATH_SIZE + 256];
    int n = snprintf(key, sizeof key, "%s|%lld|%lld|%s|%d", path, size, mtime, model->id, MASK_KEY_VERSION);
    if (n < 0 || (size_t)n >= sizeof key) return -1;
    unsigned char digest[SHA256_DIGEST_SIZE];
    char hex[SHA256_HEX_SIZE];
    sha256_buffer(key, (size_t)n, digest);
    sha256_hex(digest, hex);
    n = snprintf(out, MODEL_MASK_PATH_SIZE, "%s/%s.mask", folder, hex);
    if (n < 0 || n >= MODEL_MASK_PATH_SIZE) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

static uint32_t read_le32(const unsigned char *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

static void write_le32(unsigned char *p, uint32_t v)
{
    p[0] = (unsigned char)(v & 0xff);
    p[1] = (unsigned char)(v >> 8 & 0xff);
    p[2] = (unsigned char)(v >> 16 & 0xff);
    p[3] = (unsigned char)(v >> 24 & 0xff);
}

/* The mask of the file at path as new floats, or NULL when the file is
 * missing, foreign or short. */
static float *file_read(const char *path, uint32_t *width, uint32_t *height)
{
    FILE *f = fopen(path, "rb");
    if (!f) return NULL;
    unsigned char header[MASK_HEADER];
    float *mask = NULL;
    unsigned char *bytes = NULL;
    uint32_t w = 0, h = 0;
    size_t count = 0;
    if (fread(header, 1, sizeof header, f) != sizeof header || memcmp(header, MASK_MAGIC, 8) != 0) goto done;
    w = read_le32(header + 8);
    h = read_le32(header + 12);
    if (w < 1 || w > MODEL_MASK_MAX_SIDE || h < 1 || h > MODEL_MASK_MAX_SIDE) goto done;
    count = (size_t)w * h;
    bytes = (unsigned char *)malloc(count);
    mask = (float *)malloc(count * sizeof(float));
    if (!bytes || !mask || fread(bytes, 1, count, f) != count) {
        free(mask);
        mask = NULL;
        goto done;
    }
    for (size_t i = 0; i < count; i++) mask[i] = (float)bytes[i] / 255.0f;
    *width = w;
    *height = h;
done:
    free(bytes);
    fclose(f);
    return mask;
}

/* The byte of a mask value: 0 below 0, else the value at most 1 times 255
 * rounded half up. In double the product is exact, so a value just under a
 * half is never rounded up by the float sum. */
static unsigned char quantise(float v)
{
    if (!(v >= 0.0f)) return 0;
    if (v > 1.0f) v = 1.0f;
    return (unsigned char)floor((double)v * 255.0 + 0.5);
}

/* Writes the mask file at path through a uniquely named file beside it
 * (several workers may compute the same mask), renamed over the path once
 * written and closed. 0, or -1 with the temporary file removed. */
static int file_write(const char *path, const float *mask, uint32_t width, uint32_t height)
{
    if (width < 1 || width > MODEL_MASK_MAX_SIDE || height < 1 || height > MODEL_MASK_MAX_SIDE) return -1;
    char part[MODEL_MASK_PATH_SIZE + 16];
    if ((size_t)snprintf(part, sizeof part, "%s.XXXXXX.part", path) >= sizeof part) return -1;
    int fd = mkostemps(part, 5, O_CLOEXEC);
    if (fd < 0) return -1;
    FILE *f = fdopen(fd, "wb");
    if (!f) {
        close(fd);
        unlink(part);
        return -1;
    }
    size_t count = (size_t)width * height;
    unsigned char *bytes = (unsigned char *)malloc(MASK_HEADER + count);
    int ok = bytes != NULL;
    if (ok) {
        memcpy(bytes, MASK_MAGIC, 8);
        write_le32(bytes + 8, width);
        write_le32(bytes + 12, height);
        for (size_t i = 0; i < count; i++) bytes[MASK_HEADER + i] = quantise(mask[i]);
        ok = fwrite(bytes, 1, MASK_HEADER + count, f) == MASK_HEADER + count;
    }
    free(bytes);
    if (fclose(f) != 0) ok = 0;
    if (ok && rename(part, path) != 0) ok = 0;
    if (!ok) unlink(part);
    return ok ? 0 : -1;
}

// ---- the memory cache and the request list ----

/* The request slot text of a path and role: "%s%c%c". 0, or -1 when the
 * path does not fit. */
static int request_text(const char *path, int role, char out[REQUEST_SIZE])
{
    size_t len = strlen(path);
    if (len + 3 > REQUEST_SIZE) return -1;
    memset(out, 0, REQUEST_SIZE);
    memcpy(out, path, len);
    out[len + 1] = (char)('0' + role);
    return 0;
}

static int request_matches(const char *slot, const char *path, int role)
{
    if (!slot[0] || strcmp(slot, path) != 0) return 0;
    return slot[strlen(path) + 1] == (char)('0' + role);
}

/* Under the lock: the entry of path and role that holds data, or -1. */
static int cache_find_locked(const char *path, int role)
{
    for (int i = 0; i < MODEL_MASK_CACHE; i++)
        if (cache[i].data && cache[i].role == role && strcmp(cache[i].path, path) == 0) return i;
    return -1;
}

/* Under the lock: keeps data (taken over) as the mask of path and role and
 * ends the requests for it. */
static void cache_insert_locked(const char *path, int role, float *data, uint32_t width, uint32_t height)
{
    int target = cache_find_locked(path, role);
    for (int i = 0; target < 0 && i < MODEL_MASK_CACHE; i++)
        if (!cache[i].data) target = i;
    if (target < 0) {
        target = 0;
        for (int i = 1; i < MODEL_MASK_CACHE; i++)
            if (cache[i].stamp < cache[target].stamp) target = i;
    }
    MASK_ENTRY *e = &cache[target];
    free(e->data);
    snprintf(e->path, sizeof e->path, "%s", path);
    e->role = role;
    e->data = data;
    e->width = width;
    e->height = height;
    e->stamp = ++use_counter;
    for (auto &slot : requests)
        if (request_matches(slot, path, role)) slot[0] = '\0';
}

static void cache_insert(const char *path, int role, float *data, uint32_t width, uint32_t height)
{
    std::lock_guard<std::mutex> hold(mask_lock);
    cache_insert_locked(path, role, data, width, height);
}

/* A new copy of the mask of path and role from memory, else from its file
 * (which then enters the memory cache); NULL when neither holds it. */
static float *mask_lookup(const char *path, int role, uint32_t *width, uint32_t *height)
{
    {
        std::lock_guard<std::mutex> hold(mask_lock);
        int i = cache_find_locked(path, role);
        if (i >= 0) {
            MASK_ENTRY *e = &cache[i];
            size_t count = (size_t)e->width * e->height;
            float *copy = (float *)malloc(count * sizeof(float));
            if (copy) {
                e->stamp = ++use_counter;
                memcpy(copy, e->data, count * sizeof(float));
                *width = e->width;
                *height = e->height;
                return copy;
            }
        }
    }
    char file[MODEL_MASK_PATH_SIZE];
    if (mask_cache_path(path, role, file) != 0) return NULL;
    uint32_t w = 0, h = 0;
    float *mask = file_read(file, &w, &h);
    if (!mask) return NULL;
    size_t count = (size_t)w * h;
    float *copy = (float *)malloc(count * sizeof(float));
    if (!copy) {
        free(mask);
        return NULL;
    }
    memcpy(copy, mask, count * sizeof(float));
    cache_insert(path, role, mask, w, h);
    *width = w;
    *height = h;
    return copy;
}

// ---- the model input ----

void mask_make_input(const PIPE_IMAGE *image, int n, const float *mean, const float *deviation, float *out)
{
    if (!image || !image->rgb || n < 1 || !out) return;
    const int normalise = mean && deviation;
    const uint64_t W = image->width, H = image->height, N = (uint64_t)n;
    const size_t plane = (size_t)n * n;
    for (int i = 0; i < n; i++) {
        uint64_t y0 = i * H / N, y1 = (i + 1) * H / N;
        if (y1 < y0 + 1) y1 = y0 + 1;
        if (y1 > H) y1 = H;
        for (int j = 0; j < n; j++) {
            uint64_t x0 = j * W / N, x1 = (j + 1) * W / N;
            if (x1 < x0 + 1) x1 = x0 + 1;
            if (x1 > W) x1 = W;
            double sum[3] = {0.0, 0.0, 0.0};
            uint64_t count = 0;
            for (uint64_t y = y0; y < y1; y++)
                for (uint64_t x = x0; x < x1; x++) {
                    const float *p = image->rgb + (y * W + x) * 3;
                    sum[0] += p[0];
                    sum[1] += p[1];
                    sum[2] += p[2];
                    count++;
                }
            for (int c = 0; c < 3; c++) {
                float v = count ? (float)(sum[c] / (double)count) : 0.0f;
                if (normalise) v = (v - mean[c]) / deviation[c];
                out[(size_t)c * plane + (size_t)i * n + j] = v;
            }
        }
    }
}

// ---- the public calls ----

int model_mask_init(void)
{
    initialised.store(1);
    return 0;
}

void model_mask_shutdown(void)
{
    std::lock_guard<std::mutex> hold(mask_lock);
    int masks = 0, models = 0;
    for (auto &e : cache) {
        masks += e.data != NULL;
        free(e.data);
        memset(&e, 0, sizeof e);
    }
    use_counter = 0;
    for (auto &slot : requests) slot[0] = '\0';
    for (auto &s : sessions) {
        models += s != NULL;
        model_session_free(&s);
    }
    if (initialised.load()) q_log(LOG_DEBUG, "masks: %d mask(s) and %d model(s) let go", masks, models);
    requester = NULL;
    requester_context = NULL;
    initialised.store(0);
}

void model_mask_set_requester(MODEL_MASK_REQUESTER fn, void *context)
{
    std::lock_guard<std::mutex> hold(mask_lock);
    requester = fn;
    requester_context = context;
}

void model_mask_clear_requests(void)
{
    std::lock_guard<std::mutex> hold(mask_lock);
    for (auto &slot : requests) slot[0] = '\0';
}

int model_mask_model_of(int kind)
{
    switch (kind) {
    case 3:
    case 5: return 0;
    case 4: return 1;
    default: return -1;
    }
}

int model_mask_cached(const char *path, int role)
{
    if (!initialised.load() || !path || !path[0] || !role_valid(role)) return 0;
    {
        std::lock_guard<std::mutex> hold(mask_lock);
        if (cache_find_locked(path, role) >= 0) return 1;
    }
    char file[MODEL_MASK_PATH_SIZE];
    if (mask_cache_path(path, role, file) != 0) return 0;
    uint32_t w, h;
    float *mask = file_read(file, &w, &h);
    free(mask);
    return mask != NULL;
}

int model_mask_missing(const char *path, int kind, char *text, size_t size)
{
    if (text && size) text[0] = '\0';
    const int role = model_mask_model_of(kind);
    const MODEL_INFO *row = role >= 0 ? model_store_for_role(role) : NULL;
    if (!row) return 0;
    /* a file of the right size is here: the mask is found unless it is
     * damaged (its digest, checked once per process, or once per change
     * of a damaged file, as the Models window checks it) */
    const int state = model_store_state(row);
    if (state == MODEL_STORE_HERE) return 0;
    /* a mask made while the model was here still serves */
    if (model_mask_cached(path, role)) return 0;
    const char *title = row->title && row->title[0] ? row->title : row->id;
    if (state == MODEL_STORE_DAMAGED) {
        if (text && size) snprintf(text, size, "the model %.80s is damaged: View > Models... fetches it again", title);
        return MODEL_MASK_DAMAGED;
    }
    if (text && size) snprintf(text, size, "the model %.80s is not installed: View > Models... fetches it", title);
    return MODEL_MASK_ABSENT;
}

float *model_mask_get_or_queue(const char *path, int kind, uint32_t *width, uint32_t *height, void *user)
{
    (void)user;
    int role = model_mask_model_of(kind);
    if (role < 0 || !initialised.load() || !path || !path[0] || !width || !height) return NULL;
    if (strlen(path) >= MODEL_MASK_PATH_SIZE) return NULL;
    float *mask = mask_lookup(path, role, width, height);
    if (mask) return mask;

    char request[REQUEST_SIZE];
    if (request_text(path, role, request) != 0) return NULL;
    MODEL_MASK_REQUESTER ask;
    void *context;
    {
        std::lock_guard<std::mutex> hold(mask_lock);
        if (!requester) return NULL;
        int free_slot = -1;
        for (int i = 0; i < MODEL_MASK_REQUESTS; i++) {
            if (request_matches(requests[i], path, role)) return NULL; /* already asked for */
            if (free_slot < 0 && !requests[i][0]) free_slot = i;
        }
        memcpy(requests[free_slot < 0 ? 0 : free_slot], request, REQUEST_SIZE);
        ask = requester;
        context = requester_context;
    }
    ask(path, role, context);
    return NULL;
}

/* The role's session, opened on the processor on first need. */
static MODEL_SESSION *role_session(int role, const MODEL_INFO *model, char *error, size_t error_size)
{
    {
        std::lock_guard<std::mutex> hold(mask_lock);
        if (sessions[role]) return sessions[role];
    }
    MODEL_SESSION *opened = model_store_open(model, 0, error, error_size);
    if (!opened) return NULL;
    std::lock_guard<std::mutex> hold(mask_lock);
    if (sessions[role]) {
        model_session_free(&opened); /* another worker was quicker */
        return sessions[role];
    }
    sessions[role] = opened;
    return opened;
}

int model_mask_compute(const char *path, int role, char *error, size_t error_size)
{
    model_error_clear(error, error_size);
    if (!initialised.load() || !path || !path[0] || !role_valid(role) || strlen(path) >= MODEL_MASK_PATH_SIZE) {
        model_error_set(error, error_size, "no mask of that kind");
        return -1;
    }
    const MODEL_INFO *model = model_store_for_role(role);
    if (!model) {
        model_error_set(error, error_size, "%s is not fetched: View > Models...", "the model");
        return -1;
    }
    if (!model_store_is_fetched(model)) {
        model_error_set(error, error_size, "%s is not fetched: View > Models...", model->title);
        return -1;
    }

    const MASK_ROLE *r = &ROLES[role];
    int rc = -1;
    PIPE_IMAGE *base = NULL, *shown = NULL;
    RAW_IMAGE *raw = NULL, *upright = NULL;
    float *input = NULL, *output = NULL;
    int64_t out_shape[MODEL_MAX_RANK] = {0};
    int out_rank = 0;
    uint32_t width = 0, height = 0;
    size_t count = 0;
    const int64_t shape[4] = {1, 3, r->n, r->n};
    char file[MODEL_MASK_PATH_SIZE];
    MODEL_SESSION *session = NULL;

    raw = img_open_binned(path, MODEL_MASK_BINNED, &base, error, error_size);
    if (!raw) goto done;
    session = role_session(role, model, error, error_size);
    if (!session) goto done;

    /* The mask stays in the sensor's orientation: develop without the
     * decoder's turn, on a shallow copy of the record. */
    upright = (RAW_IMAGE *)malloc(sizeof *upright);
    if (!upright) {
        model_error_set(error, error_size, "the photograph could not be developed");
        goto done;
    }
    memcpy(upright, raw, sizeof *upright);
    upright->flip = 0;
    shown = pipe_develop_edit(upright, base, NULL, NULL);
    if (!shown) {
        model_error_set(error, error_size, "the photograph could not be developed");
        goto done;
    }
    for (size_t i = 0, n = (size_t)shown->width * shown->height * 3; i < n; i++)
        shown->rgb[i] = pipe_output_srgb_encode(shown->rgb[i]);

    input = (float *)malloc((size_t)3 * r->n * r->n * sizeof(float));
    if (!input) {
        model_error_set(error, error_size, "no memory for the model's input");
        goto done;
    }
    mask_make_input(shown, r->n, INPUT_MEAN, INPUT_DEVIATION, input);
    if (model_session_run(session, input, shape, 4, r->output, &output, out_shape, &out_rank, error, error_size) !=
        0)
        goto done;
    if (out_rank != 4 || out_shape[1] != 1 || out_shape[2] <= 0 || out_shape[3] <= 0 ||
        out_shape[2] > INT32_MAX || out_shape[3] > INT32_MAX || out_shape[0] != 1) {
        model_error_set(error, error_size, "the model gave a mask of an unexpected shape");
        goto done;
    }
    height = (uint32_t)out_shape[2];
    width = (uint32_t)out_shape[3];
    count = (size_t)width * height;
    if (r->sigmoid)
        for (size_t i = 0; i < count; i++) output[i] = 1.0f / (1.0f + expf(-output[i]));

    if (mask_cache_path(path, role, file) == 0 && file_write(file, output, width, height) != 0)
        q_log(LOG_WARNING, "masks: could not keep %s", file);
    cache_insert(path, role, output, width, height);
    output = NULL;
    q_log(LOG_NOTICE, "masks: %s for %s", model->title, path);
    rc = 0;
done:
    free(output);
    free(input);
    pipe_image_free(&shown);
    free(upright);
    pipe_image_free(&base);
    raw_image_free(&raw);
    return rc;
}
