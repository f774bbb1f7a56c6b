/* stack_calib: calibration masters. A master of one kind (bias, dark, flat,
 * dark flat) is built from the raw sensor counts of the frames of a source,
 * combined photosite by photosite with the rejection combiner; it is saved
 * as a one-plane float FITS file beside the lights with the program's own
 * cards, read back, and recognised by its header.
 *
 * Building runs on the caller's thread (a job worker) and goes through the
 * frame cache, so memory holds two frames while reading (one written to the
 * cache on a thread of its own while the next is read) and one strip of
 * rows of all frames (at most 64 MiB) while combining; the strips' rows are
 * spread over the parallel loop (master_rows, in stack_calib_rows.cpp).
 * Saving never writes over a file: a master goes to a temporary and is
 * linked to the first free name. Nothing here keeps state.
 *
 * Sections: kinds, building, writing, saving beside the lights, reading. */
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include "q_common.h"
#include "q_parallel.h"
#include "raw/img_fits.h"
#include "raw/img_open.h"
#include "stack/stack.h"
#include "stack/stack_combine.h"
#include "stack/stack_int.h"

#define STRIP_BYTES 67108864u  /* a strip of all frames stays within 64 MiB */
#define STRIP_GRAIN 4          /* rows per part of a strip at least */
#define READ_SHARE 600         /* per mille of a build spent reading frames */
#define MASTER_CARDS 11
#define SAVE_PATH 4096
#define SAVE_TRIES 999         /* numbered names after the plain one */
#define NCOMBINE_MAX 4294967295.0 /* frames a master may claim */

/* Test hook: the strip budget in bytes, 0 for STRIP_BYTES. */
static std::atomic<uint64_t> strip_budget{0};

void _stack_master_strip_bytes(uint64_t bytes)
{
    strip_budget.store(bytes);
}

// ---- kinds ----

static const char *const kind_words[STACK_CALIB_KINDS] = {"bias", "dark", "flat", "dark flat"};
static const char *const kind_file_words[STACK_CALIB_KINDS] = {"bias", "dark", "flat", "darkflat"};
static const char *const kind_types[STACK_CALIB_KINDS] = {"Master Bias", "Master Dark", "Master Flat",
                                                          "Master Dark Flat"};

const char *stack_kind_word(int kind)
{
    return kind >= 0 && kind < STACK_CALIB_KINDS ? kind_words[kind] : "";
}

STACK_MASTER *stack_master_free(STACK_MASTER *master)
{
    if (!master) return NULL;
    free(master->v);
    memset(master, 0, sizeof(*master));
    return master;
}

// ---- building ----

/* 1 when the master has pixels and the size and layout given. */
static int master_fits(const STACK_MASTER *m, uint32_t width, uint32_t height, uint32_t filters, uint32_t row_shift,
                       uint32_t col_shift)
{
    return m->v && m->width == width && m->height == height && m->filters == filters && m->row_shift == row_shift &&
           m->col_shift == col_shift;
}

/* Divides every value by its colour's mean, after taking the black levels
 * off when there was no base. 0, or 9 for a colour that is black. */
static int normalise_flat(STACK_MASTER *m, int had_base)
{
    double sum[4] = {0, 0, 0, 0};
    size_t count[4] = {0, 0, 0, 0};
    for (uint32_t r = 0; r < m->height; r++) {
        float *row = m->v + (size_t)r * m->width;
        for (uint32_t c = 0; c < m->width; c++) {
            const uint32_t k = stack_master_colour(m, r, c);
            if (!had_base) row[c] -= m->black[k];
            sum[k] += (double)row[c];
            count[k]++;
        }
    }
    float mean[4];
    for (size_t k = 0; k < 4; k++) {
        if (count[k] && !(sum[k] > 0)) {
            q_log(LOG_ERR, "stack: the flat's colour %zu is black, not a flat", k);
            return STACK_ERR_NOT_FRAMES;
        }
        mean[k] = count[k] ? (float)(sum[k] / (double)count[k]) : 1.0f;
    }
    for (uint32_t r = 0; r < m->height; r++) {
        float *row = m->v + (size_t)r * m->width;
        for (uint32_t c = 0; c < m->width; c++) row[c] /= mean[stack_master_colour(m, r, c)];
    }
    return STACK_OK;
}

/* One frame on its way to the cache, written on a thread of its own while
 * the next frame is read; the frame is freed once written. */
struct FRAME_WRITE {
    STACK_CACHE *cache;
    size_t index;
    RAW_IMAGE *raw;
    int rc; /* STACK_OK or STACK_ERR_WRITE */
};

static void *frame_write(void *user)
{
    FRAME_WRITE *w = (FRAME_WRITE *)user;
    w->rc = stack_cache_write(w->cache, w->index, 0, w->raw->height, w->raw->bayer) == 0 ? STACK_OK : STACK_ERR_WRITE;
    raw_image_free(&w->raw);
    return NULL;
}

/* Reads every frame into the cache, taking the size and layout from the
 * first. Frame i is written while frame i + 1 is read, so at most two
 * frames are in memory. The reading share of the progress counts the
 * frames read. */
static int read_frames(STACK_SOURCE *source, size_t n, const char *work_folder, int *stop,
                       const STACK_PROGRESS *progress, STACK_CACHE **cache, STACK_MASTER *out, double *exposure)
{
    FRAME_WRITE pending = {NULL, 0, NULL, STACK_OK};
    pthread_t writer;
    bool writing = false;
    int rc = STACK_OK;
    for (size_t i = 0; i < n; i++) {
        RAW_IMAGE *raw = NULL;
        if (stack_stop_raised(stop)) {
            rc = STACK_ERR_STOPPED;
            break;
        }
        rc = stack_source_read_raw(source, i, &raw);
        if (rc) break;
        if (!raw->bayer) {
            raw_image_free(&raw);
            rc = STACK_ERR_NO_SENSOR;
            break;
        }
        if (i == 0) {
            out->width = raw->width;
            out->height = raw->height;
            out->filters = raw->filters;
            out->row_shift = raw->row_shift;
            out->col_shift = raw->col_shift;
            memcpy(out->black, raw->black, sizeof(out->black));
            *cache = stack_cache_new(work_folder, n, raw->height, raw->width);
            if (!*cache) {
                rc = errno == ENOMEM ? STACK_ERR_MEMORY : STACK_ERR_WRITE;
                raw_image_free(&raw);
                break;
            }
        } else if (raw->width != out->width || raw->height != out->height || raw->filters != out->filters ||
                   raw->row_shift != out->row_shift || raw->col_shift != out->col_shift) {
            q_log(LOG_ERR, "stack: calibration frame %zu is %ux%u, the first %ux%u", i + 1, raw->width, raw->height,
                  out->width, out->height);
            raw_image_free(&raw);
            rc = STACK_ERR_SIZE;
            break;
        }
        *exposure += (double)raw->shutter;
        if (writing) {
            pthread_join(writer, NULL);
            writing = false;
        }
        if (pending.rc) {
            raw_image_free(&raw);
            rc = pending.rc;
            break;
        }
        pending = {*cache, i, raw, STACK_OK};
        /* without a thread the frame is written here */
        if (pthread_create(&writer, NULL, frame_write, &pending) == 0)
            writing = true;
        else
            frame_write(&pending);
        stack_progress_at(progress, (int)((i + 1) * READ_SHARE / n));
    }
    if (writing) pthread_join(writer, NULL);
    return rc ? rc : pending.rc;
}

/* One strip's rows of every frame, read from the cache on the parallel
 * loop (each frame is a file of its own). */
struct STRIP_READ {
    const STACK_CACHE *cache;
    uint32_t first_row, rows;
    size_t frame_values; /* rows x width */
    uint16_t *strip;     /* frame j at j x frame_values */
    std::atomic<int> failed;
};

static void strip_read_frames(uint64_t first, uint64_t end, void *user)
{
    STRIP_READ *r = (STRIP_READ *)user;
    for (uint64_t j = first; j < end; j++)
        if (stack_cache_read(r->cache, j, r->first_row, r->rows, r->strip + j * r->frame_values) != 0)
            r->failed.store(1);
}

/* Combines the cached frames strip by strip into out->v. */
static int combine_strips(const STACK_CACHE *cache, size_t n, int *stop, const STACK_PROGRESS *progress,
                          STACK_MASTER *out)
{
    const uint32_t W = out->width, H = out->height;
    const uint64_t budget = strip_budget.load() ? strip_budget.load() : STRIP_BYTES;
    const uint64_t row_bytes = (uint64_t)n * W * sizeof(uint16_t);
    const uint64_t fit = row_bytes > budget ? 1 : budget / row_bytes;
    uint32_t R = fit < H ? (uint32_t)fit : H;
    uint16_t *strip = NULL;
    q_calloc(strip, uint16_t, (size_t)n * R * W);
    if (!strip) return STACK_ERR_MEMORY;
    int rc = STACK_OK;
    for (uint32_t r0 = 0; r0 < H; r0 += R) {
        const uint32_t G = R < H - r0 ? R : H - r0;
        if (stack_stop_raised(stop)) {
            rc = STACK_ERR_STOPPED;
            break;
        }
        STRIP_READ read = {cache, r0, G, (size_t)G * W, strip, {0}};
        q_parallel_for(0, n, 1, strip_read_frames, &read);
        if (read.failed.load()) {
            rc = STACK_ERR_WRITE;
            break;
        }
        MASTER_STRIP work;
        work.strip = strip;
        work.frames = n;
        work.width = W;
        work.rows = G;
        work.out = out->v + (size_t)r0 * W;
        work.failed.store(0);
        q_parallel_for_chunks(0, G, STRIP_GRAIN, master_rows, &work);
        if (work.failed.load()) {
            rc = STACK_ERR_MEMORY;
            break;
        }
        stack_progress_at(progress, (int)((uint64_t)(r0 + G) * (1000 - READ_SHARE) / H) + READ_SHARE);
    }
    free(strip);
    return rc;
}

int master_build(STACK_SOURCE *source, const STACK_MASTER *base, int is_flat, const char *work_folder, int *stop,
                 const STACK_PROGRESS *progress, STACK_MASTER *out)
{
    q_check(out, return STACK_ERR_ARGS);
    memset(out, 0, sizeof(*out));
    const size_t n = stack_source_count(source);
    if (!source || !work_folder || n == 0) return STACK_ERR_ARGS;
    STACK_CACHE *cache = NULL;
    double exposure = 0.0;
    int rc = read_frames(source, n, work_folder, stop, progress, &cache, out, &exposure);
    if (rc) goto fail;
    if (base && !master_fits(base, out->width, out->height, out->filters, out->row_shift, out->col_shift)) {
        rc = STACK_ERR_SIZE;
        goto fail;
    }
    q_calloc(out->v, float, (size_t)out->width * out->height);
    if (!out->v) {
        rc = STACK_ERR_MEMORY;
        goto fail;
    }
    rc = combine_strips(cache, n, stop, progress, out);
    if (rc) goto fail;
    if (base) {
        const size_t count = (size_t)out->width * out->height;
        for (size_t i = 0; i < count; i++) out->v[i] -= base->v[i];
    }
    if (is_flat) {
        rc = normalise_flat(out, base != NULL);
        if (rc) goto fail;
    }
    out->frames = n;
    out->exposure = (float)(exposure / (double)n);
    stack_cache_free(&cache);
    return STACK_OK;
fail:
    stack_cache_free(&cache);
    stack_master_free(out);
    return rc;
}

int build_kind(STACK_SOURCE *source, int kind, const STACK_MASTER *base, int is_flat, const char *work_folder,
               int *stop, const STACK_PROGRESS *progress, STACK_MASTER *out)
{
    q_check(out, return STACK_ERR_ARGS);
    stack_master_free(out);
    if (!source) return STACK_OK;
    if (progress) stack_progress_set(progress->value, progress->base);
    int rc = master_build(source, base, is_flat, work_folder, stop, progress, out);
    if (rc == STACK_OK)
        q_log(LOG_NOTICE, "stack: master %s from %zu frames", stack_kind_word(kind), (size_t)out->frames);
    else
        q_log(LOG_ERR, "stack: the master %s could not be made: %s", stack_kind_word(kind), stack_strerror(rc));
    return rc;
}

int stack_master_build(STACK_SOURCE *source, const STACK_MASTER *base, int is_flat, const char *work_folder, int *stop,
                       int *progress_word, STACK_MASTER *out)
{
    const STACK_PROGRESS progress = {progress_word, 0, 1000};
    return master_build(source, base, is_flat, work_folder, stop, &progress, out);
}

// ---- writing ----

int write_master(const STACK_MASTER *master, int kind, const char *path)
{
    char cards[MASTER_CARDS][81];
    const char *list[MASTER_CARDS];
    img_fits_card_string(cards[0], "VLMASTER", kind_words[kind], "Veltrano calibration master");
    img_fits_card_string(cards[1], "IMAGETYP", kind_types[kind], NULL);
    img_fits_card_number(cards[2], "NCOMBINE", (double)master->frames, "frames combined");
    img_fits_card_number(cards[3], "EXPTIME", (double)master->exposure, "seconds, mean of the frames");
    img_fits_card_number(cards[4], "VLFILTRS", (double)master->filters, "CFA layout, LibRaw filters");
    img_fits_card_number(cards[5], "VLCFAROW", (double)master->row_shift, "CFA row shift");
    img_fits_card_number(cards[6], "VLCFACOL", (double)master->col_shift, "CFA column shift");
    for (int c = 0; c < 4; c++) {
        char key[9];
        snprintf(key, sizeof(key), "VLBLACK%c", (char)('0' + c));
        img_fits_card_number(cards[7 + c], key, (double)master->black[c], "black level, raw counts");
    }
    for (int i = 0; i < MASTER_CARDS; i++) list[i] = cards[i];
    int rc = img_fits_write_plane(master->v, master->width, master->height, path, list, MASTER_CARDS);
    if (rc == IMG_OK) return STACK_OK;
    return rc == IMG_ERR_MEMORY ? STACK_ERR_MEMORY : STACK_ERR_WRITE;
}

int stack_master_save(const STACK_MASTER *master, int kind, const char *path)
{
    if (!master || !master->v || !master->width || !master->height || kind < 0 || kind >= STACK_CALIB_KINDS || !path)
        return STACK_ERR_ARGS;
    return write_master(master, kind, path);
}

// ---- saving beside the lights ----

/* Gives the written temporary the name path unless a file has it: a hard
 * link, or where the file system has none, a rename that refuses to
 * replace. 0, or -1 with errno (EEXIST: the name is taken). */
static int place_file(const char *temporary, const char *path)
{
    if (link(temporary, path) == 0) return 0;
    if (errno != EPERM && errno != ENOTSUP && errno != EOPNOTSUPP && errno != ENOSYS) return -1;
    return renameat2(AT_FDCWD, temporary, AT_FDCWD, path, RENAME_NOREPLACE);
}

void save_master(const STACK_MASTER *master, int kind, const char *stem)
{
    char path[SAVE_PATH], temporary[SAVE_PATH];
    const char *word = stack_kind_word(kind);
    int placed = 0, fd = -1;
    int n = snprintf(path, sizeof(path), "%s-master-%s.fits", stem ? stem : "", kind_file_words[kind & 3]);
    int t = snprintf(temporary, sizeof(temporary), "%s-master-%s.XXXXXX", stem ? stem : "", kind_file_words[kind & 3]);
    if (!stem || kind < 0 || kind >= STACK_CALIB_KINDS || !master || !master->v || !master->width ||
        !master->height || n <= 0 || n + 4 >= (int)sizeof(path) || t <= 0 || t >= (int)sizeof(temporary))
        goto done;
    fd = mkstemp(temporary);
    if (fd < 0) goto done;
    fchmod(fd, 0644);
    close(fd);
    if (write_master(master, kind, temporary) != STACK_OK) goto done;
    for (int i = 0; i <= SAVE_TRIES; i++) {
        if (i > 0) snprintf(path, sizeof(path), "%s-master-%s-%d.fits", stem, kind_file_words[kind], i);
        if (place_file(temporary, path) == 0) {
            placed = 1;
            break;
        }
        if (errno != EEXIST) break;
    }
done:
    if (fd >= 0) unlink(temporary);
    if (placed)
        q_log(LOG_NOTICE, "stack: master %s saved as %s", word, path);
    else
        q_log(LOG_WARNING, "stack: the master %s could not be saved as %s", word, path);
}

// ---- reading ----

/* The value of a numeric card: 1 with it in *out when the card exists,
 * strtod takes at least one character of it and it is finite; else 0. */
static int card_number(const FITS_PLANE *plane, const char *key, double *out)
{
    char text[81], *end = NULL;
    if (!img_fits_card_find(plane, key, text, sizeof(text))) return 0;
    const double v = strtod(text, &end);
    if (end == text || !std::isfinite(v)) return 0;
    *out = v;
    return 1;
}

/* The kind named by the VLMASTER card; -1 when there is none. */
static int card_kind(const FITS_PLANE *plane)
{
    char text[81];
    if (!img_fits_card_find(plane, "VLMASTER", text, sizeof(text))) return -1;
    for (int k = 0; k < STACK_CALIB_KINDS; k++)
        if (strcmp(text, kind_words[k]) == 0) return k;
    return -1;
}

int stack_master_info(const char *path, int *kind_out, uint64_t *frames_out)
{
    FITS_PLANE header;
    double frames = 0.0;
    if (kind_out) *kind_out = 0;
    if (frames_out) *frames_out = 0;
    if (!path || img_fits_read_header(path, &header) != IMG_OK) return 0;
    const int kind = card_kind(&header);
    if (kind >= 0) {
        if (kind_out) *kind_out = kind;
        if (frames_out && card_number(&header, "NCOMBINE", &frames) && frames >= 1.0 && frames <= NCOMBINE_MAX)
            *frames_out = (uint64_t)frames;
    }
    img_fits_plane_free(&header);
    return kind >= 0;
}

int stack_master_load(const char *path, int *kind_out, STACK_MASTER *out)
{
    FITS_PLANE plane;
    double frames, exposure, filters, row_shift, col_shift, black[4];
    int kind, ok;
    q_check(out, return STACK_ERR_ARGS);
    memset(out, 0, sizeof(*out));
    if (!path) return STACK_ERR_ARGS;
    int rc = img_fits_read_plane(path, &plane);
    if (rc == IMG_ERR_READ || rc == IMG_ERR_MEMORY) return rc;
    if (rc != IMG_OK) return STACK_ERR_NOT_FRAMES;
    kind = card_kind(&plane);
    ok = kind >= 0 && card_number(&plane, "NCOMBINE", &frames) && card_number(&plane, "EXPTIME", &exposure) &&
         card_number(&plane, "VLFILTRS", &filters) && card_number(&plane, "VLCFAROW", &row_shift) &&
         card_number(&plane, "VLCFACOL", &col_shift);
    for (int c = 0; c < 4 && ok; c++) {
        char key[9];
        snprintf(key, sizeof(key), "VLBLACK%c", (char)('0' + c));
        ok = card_number(&plane, key, &black[c]);
    }
    /* Every number is checked before it is converted: a value out of range
     * of its integer type makes the conversion undefined. */
    ok = ok && !plane.bottom_up && filters >= 0.0 && filters <= 4294967295.0 && row_shift >= 0.0 &&
         row_shift <= 1.0 && col_shift >= 0.0 && col_shift <= 1.0 && frames >= 1.0 && frames <= NCOMBINE_MAX &&
         fabs(exposure) <= 3.0e38;
    for (int c = 0; c < 4 && ok; c++) ok = fabs(black[c]) <= 3.0e38;
    if (!ok) {
        q_log(LOG_ERR, "%s is not a calibration master this program saved", path);
        img_fits_plane_free(&plane);
        return STACK_ERR_NOT_FRAMES;
    }
    out->width = plane.width;
    out->height = plane.height;
    out->v = plane.v;
    plane.v = NULL;
    out->filters = (uint32_t)filters;
    out->row_shift = (uint32_t)row_shift;
    out->col_shift = (uint32_t)col_shift;
    out->frames = (uint64_t)frames;
    out->exposure = (float)exposure;
    for (int c = 0; c < 4; c++) out->black[c] = (float)black[c];
    if (kind_out) *kind_out = kind;
    img_fits_plane_free(&plane);
    return STACK_OK;
}
