/* stack_run: the spine of a stack. The entry points the image-stack job
 * calls (a list of files, or one SER file or video), the source a run
 * reads by the kind of its files, the deep-sky disk check, the
 * calibration masters' share of the progress, and the dispatch to the four
 * modes, whose result stack_result.cpp writes beside the frames.
 *
 * A run executes on one job worker (the export worker); its modes spread
 * rows over the parallel loop. The stop word and the progress word are
 * plain ints shared with the UI thread: a run only reads the one and only
 * writes the other. A run owns its source from run_and_write on and frees
 * it before the result is written. */
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <string>
#include <vector>

#include "q_common.h"
#include "q_files.h"
#include "q_time.h"
#include "stack/stack.h"
#include "stack/stack_int.h"

#define ROOM_MARGIN 268435456ull /* 256 MiB over the cache's own need */

static const char *const video_exts[] = {".avi", ".mp4", ".mov", ".mkv", ".m4v", ".webm"};

// ---- paths ----

/* The folder of path into out ("/" for a file at the root); "" when the
 * path has no folder or it does not fit. */
static void folder_of(const char *path, char *out, size_t size)
{
    out[0] = 0;
    const char *slash = strrchr(path, '/');
    const char *back = strrchr(path, '\\');
    if (back && (!slash || back > slash)) slash = back;
    if (!slash) return;
    const size_t len = slash == path ? 1 : (size_t)(slash - path);
    if (len < size) {
        memcpy(out, path, len);
        out[len] = 0;
    }
}

/* The folder for work files: the one set for them, else the folder of
 * path, else ".". */
static void work_folder_for(const char *path, char *out, size_t size)
{
    const char *set = stack_work_folder();
    if (set[0]) {
        snprintf(out, size, "%s", set);
        return;
    }
    folder_of(path, out, size);
    if (!out[0]) snprintf(out, size, ".");
}

/* path without its extension: cut at the last dot of its file name when
 * that dot is not the name's first character. 0, or -1 when it does not
 * fit. */
static int base_name_of(const char *path, char *out, size_t size)
{
    const char *name = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') name = p + 1;
    const char *dot = strrchr(name, '.');
    const size_t len = dot && dot > name ? (size_t)(dot - path) : strlen(path);
    if (len >= size) return -1;
    memcpy(out, path, len);
    out[len] = 0;
    return 0;
}

/* 1 when the text from the path's last dot equals ext, without regard to
 * case. */
static int has_ext(const char *path, const char *ext)
{
    const char *dot = strrchr(path, '.');
    return dot && strcasecmp(dot, ext) == 0;
}

static int is_video(const char *path)
{
    for (const char *ext : video_exts)
        if (has_ext(path, ext)) return 1;
    return 0;
}

// ---- sources ----

int stack_is_frames_file(const char *path)
{
    return path && (has_ext(path, ".ser") || is_video(path));
}

int stack_is_video_file(const char *path)
{
    return path && is_video(path);
}

STACK_SOURCE *stack_source_open(char **paths, size_t count, const char *ffmpeg, unsigned demosaic, int *err)
{
    int code = STACK_ERR_ARGS;
    STACK_SOURCE *src = NULL;
    if (!paths || count == 0 || !paths[0]) goto done;
    if (count >= 2) {
        src = stack_source_files(paths, count, demosaic);
        code = src ? STACK_OK : STACK_ERR_MEMORY;
    } else if (has_ext(paths[0], ".ser")) {
        src = stack_source_ser(paths[0], demosaic, &code);
    } else if (is_video(paths[0])) {
        src = stack_source_video(paths[0], ffmpeg, &code);
    }
done:
    if (err) *err = src ? STACK_OK : code;
    return src;
}

// ---- disk room ----

static size_t mul_sat(size_t a, size_t b)
{
    size_t r;
    return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

size_t stack_deepsky_cache_bytes(unsigned width, unsigned height, size_t frames, const size_t *counts, unsigned scale)
{
    const size_t p = (size_t)width * height, s = scale < 1 ? 1 : scale;
    size_t need = mul_sat(mul_sat(mul_sat(frames, s * s), p), 6);
    if (counts)
        for (int k = 0; k < STACK_CALIB_KINDS; k++) need = std::max(need, mul_sat(mul_sat(counts[k], p), 2));
    return need;
}

int stack_deepsky_room(const char *first_path, unsigned width, unsigned height, size_t frames, unsigned scale,
                       const STACK_CALIB_FILES *calib, size_t *needed, size_t *free_bytes, char *folder,
                       size_t folder_size)
{
    if (needed) *needed = 0;
    if (free_bytes) *free_bytes = 0;
    if (!first_path || width == 0 || height == 0 || frames == 0) return STACK_ERR_ARGS;
    char dir[4096];
    work_folder_for(first_path, dir, sizeof(dir));
    if (folder && folder_size) snprintf(folder, folder_size, "%s", dir);
    size_t counts[STACK_CALIB_KINDS];
    stack_calib_frames(calib, counts);
    const size_t need = stack_deepsky_cache_bytes(width, height, frames, counts, scale);
    const size_t total = need > SIZE_MAX - ROOM_MARGIN ? SIZE_MAX : need + ROOM_MARGIN;
    if (needed) *needed = total;
    uint64_t space = 0;
    if (!q_file_free_space(dir, &space)) return STACK_OK;
    if (free_bytes) *free_bytes = (size_t)space;
    if (space >= total) return STACK_OK;
    q_log(LOG_ERR, "stack: the deep-sky cache needs %llu MB in %s and %llu MB are free",
          (unsigned long long)(total >> 20), dir, (unsigned long long)(space >> 20));
    return STACK_ERR_DISK;
}

// ---- runs ----

int stack_masters_share(size_t masters, size_t lights)
{
    if (masters == 0) return 0;
    return (int)(masters * 1000 / (masters + 2 * lights));
}

int run_and_write(STACK_SOURCE *src, const char *name_path, const STACK_OPTIONS *opts,
                  const STACK_CALIB_USE *masters, int *stop, const STACK_PROGRESS *progress, STACK_FRAME *report,
                  size_t *frames_used, char *out_path, size_t out_size)
{
    STACK_OPTIONS o;
    PIPE_IMAGE *image = NULL;
    RAW_IMAGE *raw = NULL;
    size_t used = 0;
    int rc;
    HI_TIMER timer;
    int *word = progress ? progress->value : NULL;
    const size_t count = stack_source_count(src);

    if (frames_used) *frames_used = 0;
    if (!src || !name_path) {
        stack_source_free(&src);
        return STACK_ERR_ARGS;
    }
    if (opts)
        o = *opts;
    else
        stack_options_defaults(&o);
    stack_options_clamp(&o);
    stack_source_set_devignette(src, o.devignette);
    start_HiTimer(&timer);

    switch (o.mode) {
    case 3: {
        char folder[4096];
        STACK_PROGRESS whole = {word, 0, 1000};
        STACK_PLACEMENT *placements = NULL;
        work_folder_for(name_path, folder, sizeof(folder));
        if (report) q_calloc(placements, STACK_PLACEMENT, count);
        if (report && !placements) {
            rc = STACK_ERR_MEMORY;
            break;
        }
        rc = stack_deepsky_span(src, masters, &o, folder, stop, progress ? progress : &whole, placements, &used,
                                &image, &raw);
        /* The run's report speaks of frames placed and their shifts. */
        for (size_t i = 0; report && i < count; i++) {
            report[i].placed = placements[i].used;
            report[i].shift_x = placements[i].dx;
            report[i].shift_y = placements[i].dy;
            report[i].turn = placements[i].angle;
            report[i].weight = placements[i].weight;
        }
        free(placements);
        break;
    }
    case 1:
        rc = stack_lucky(src, opts, stop, word, report, &used, &image, &raw);
        break;
    case 2:
        rc = stack_focus(src, opts, stop, word, report, &used, &image, &raw);
        break;
    default:
        rc = stack_average(src, opts, stop, word, report, &used, &image, &raw);
        break;
    }
    /* The frames' names outlive the source: no result may be written
     * over one of them. */
    std::vector<std::string> names;
    if (rc == STACK_OK) {
        names.push_back(name_path);
        for (size_t i = 0; i < count; i++)
            if (stack_source_item(src, i)[0]) names.push_back(stack_source_item(src, i));
    }
    stack_source_free(&src);
    std::vector<const char *> sources;
    for (const std::string &n : names) sources.push_back(n.c_str());

    if (rc == STACK_OK && !raw) rc = STACK_ERR_DECODE;
    if (rc == STACK_OK && stack_stop_raised(stop)) rc = STACK_ERR_STOPPED;
    if (rc == STACK_OK)
        rc = write_result(raw, name_path, image, &o, sources.data(), sources.size(), out_path, out_size,
                          o.mode == 3 ? used : 0);
    if (rc == STACK_OK) {
        if (frames_used) *frames_used = used;
        q_log(LOG_NOTICE, "stack: %zu of %zu frames stacked into %s in %ld ms", used, count, out_path,
              (long)get_msec(&timer));
    }
    pipe_image_free(&image);
    raw_image_free(&raw);
    return rc;
}

int stack_run_files_with(char **paths, size_t count, unsigned demosaic, const STACK_OPTIONS *opts,
                         const STACK_CALIB_FILES *calib, int *stop, int *progress, STACK_FRAME *report,
                         size_t *frames_used, char *out_path, size_t out_size, int *failed_master)
{
    if (frames_used) *frames_used = 0;
    if (failed_master) *failed_master = -1;
    if (count < 2 || count > STACK_MAX_FILES || !paths || !out_path || !out_size) return STACK_ERR_ARGS;
    out_path[0] = 0;
    for (size_t i = 0; i < count; i++)
        if (!paths[i]) return STACK_ERR_ARGS;

    size_t listed = 0;
    if (calib)
        for (int k = 0; k < STACK_CALIB_KINDS; k++) listed += calib->paths[k] ? calib->count[k] : 0;
    const int deepsky = opts && opts->mode == 3;

    if (deepsky) {
        STACK_SOURCE *first = stack_source_files(paths, 1, demosaic);
        RAW_IMAGE *raw = NULL;
        int rc = STACK_OK;
        if (first && stack_source_read_raw(first, 0, &raw) == STACK_OK)
            rc = stack_deepsky_room(paths[0], raw->width, raw->height, count, (unsigned)stack_output_scale(opts),
                                    listed ? calib : NULL, NULL, NULL, NULL, 0);
        raw_image_free(&raw);
        stack_source_free(&first);
        if (rc) return rc;
    }

    STACK_CALIB masters;
    memset(&masters, 0, sizeof(masters));
    STACK_PROGRESS share = {progress, 0, 1000};
    if (deepsky && listed) {
        char folder[4096], base[4096];
        work_folder_for(paths[0], folder, sizeof(folder));
        if (base_name_of(paths[0], base, sizeof(base)) != 0) return STACK_ERR_ARGS;
        const int m = stack_masters_share(stack_calib_frame_total(calib), count);
        const STACK_PROGRESS own = {progress, 0, m};
        const int rc = stack_masters_build_span(calib, demosaic, base, folder, stop, &own, &masters);
        if (rc) {
            if (failed_master) *failed_master = masters.failed - 1;
            stack_calib_free(&masters);
            return rc;
        }
        share = STACK_PROGRESS{progress, m, 1000 - m};
    }

    STACK_SOURCE *src = stack_source_files(paths, count, demosaic);
    if (!src) {
        stack_calib_free(&masters);
        return STACK_ERR_MEMORY;
    }
    const int rc = run_and_write(src, paths[0], opts, listed ? &masters.use : NULL, stop, &share, report,
                                 frames_used, out_path, out_size);
    stack_calib_free(&masters);
    return rc;
}

int stack_run_files(char **paths, size_t count, unsigned demosaic, const STACK_OPTIONS *opts, int *stop, int *progress,
                    STACK_FRAME *report, size_t *frames_used, char *out_path, size_t out_size)
{
    return stack_run_files_with(paths, count, demosaic, opts, NULL, stop, progress, report, frames_used, out_path,
                                out_size, NULL);
}

int stack_run_frames_file(const char *path, const char *ffmpeg, unsigned demosaic, const STACK_OPTIONS *opts,
                          int *stop, int *progress, STACK_FRAME *report, size_t *frames_used, char *out_path,
                          size_t out_size)
{
    if (frames_used) *frames_used = 0;
    if (!path || !out_path || !out_size) return STACK_ERR_ARGS;
    out_path[0] = 0;
    int err = STACK_OK;
    char *one[1] = {(char *)path};
    STACK_SOURCE *src = stack_source_open(one, 1, ffmpeg, demosaic, &err);
    if (!src) return err ? err : STACK_ERR_DECODE;
    if (stack_source_count(src) < 2) {
        stack_source_free(&src);
        return STACK_ERR_ARGS;
    }
    const STACK_PROGRESS whole = {progress, 0, 1000};
    return run_and_write(src, path, opts, NULL, stop, &whole, report, frames_used, out_path, out_size);
}
