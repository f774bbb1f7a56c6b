/* stack_int: what the stacker's files share among themselves and with
 * their tests, beyond the public header. */
#ifndef STACK_INT_H
#define STACK_INT_H

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "stack/stack.h"

/* The nine patches the average matches separately on a W x H frame, row
 * band outer and column band inner: sides of W / 8 and H / 8 (16 below
 * 128 pixels, at most the side), spread over the thirds of the frame. */
void stack_average_patches(uint32_t W, uint32_t H, STACK_RECT patches[9]);

/* Where output pixel (x, y) reads a frame through t, and whether that
 * position lies on a frame of fw x fh (within 1e-6 of its edges): what the
 * warps write into their coverage plane. */
static inline void stack_warp_position(const STACK_XFORM *t, double x, double y, double *u, double *v)
{
    *u = t->a * x + t->b * y + t->tx;
    *v = t->c * x + t->d * y + t->ty;
}
static inline int stack_warp_covered(double u, double v, uint32_t fw, uint32_t fh)
{
    return u >= -1e-6 && u <= fw - 1.0 + 1e-6 && v >= -1e-6 && v <= fh - 1.0 + 1e-6;
}

// ---- registration ----

/* Level searches the OpenCL device has answered in this process, for the
 * tests that check which searches go there. */
extern std::atomic<uint64_t> stack_register_device_searches;

// ---- stars ----

/* One triangle of three stars of a list: the side ratios against the
 * longest side and the vertices opposite the longest, middle and shortest
 * side; orientation +1 when (P1 - P0) x (P2 - P0) >= 0, else -1. */
struct STARS_TRIANGLE {
    float ratio_mid;
    float ratio_short;
    uint8_t vertex[3];
    int8_t orientation;
};

/* The usable triangles of the first n (3..30) stars, by ratio_mid
 * ascending; NULL with *count 0 when none (or no memory). Freed with free. */
STARS_TRIANGLE *stars_make_triangles(const STACK_STAR *stars, size_t n, size_t *count);
/* The degree a map fit settles on from the residual of the transform
 * (rms1) and those of the degrees tried (tried: 1 to 3; rms[2], rms[3]):
 * 1 unless the best is under 0.8 rms1, then the lowest degree within 10 %
 * of the best. */
int stars_pick_degree(double rms1, const double rms[4], int tried);
/* Whether pairs pairs are enough to try a degree: 5 x its terms. */
int stars_degree_enough(size_t pairs, int degree);

// ---- lucky imaging ----

/* The grade of a luma plane: the normalised Tenengrad of the plane
 * reduced by reduce and blurred with radius 1 (on the OpenCL device when
 * it takes it); -1 when it cannot be computed. */
double lucky_frame_quality(const STACK_PLANE *luma, unsigned reduce);
/* The centre of the bright disc of a luma plane into centre[0] (x) and
 * centre[1] (y): the weighted centre of the blurred plane above halfway
 * between its mean and its maximum. 0, or -1 for a flat plane or no
 * memory. */
int lucky_disc_centroid(const STACK_PLANE *luma, double centre[2]);
/* stack_lucky_analyse whose progress covers span thousandths. */
int lucky_analyse(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, int span,
                  STACK_FRAME *frames, size_t *reference);

/* The sets of a lucky run from the analysis (n records): order the frames
 * by grade (unplaced last); *t = the keep share of the placed frames; the
 * t best make the background set (in_bg), the best tenth of the placed
 * frames (at least 1, at most t and 50) the reference set (in_ref). 0, or
 * -1 out of memory. */
int lucky_sets(const STACK_FRAME *info, size_t n, int keep, size_t *order, unsigned char *in_bg,
               unsigned char *in_ref, size_t *t);
/* The Hann window of f values a point adds a frame under: 0.5 - 0.5
 * cos(2 pi (i + 0.5) / f); windows half a side apart sum to 1. */
void lucky_hann(float *hann, uint32_t f);

// ---- focus stacking ----

/* A Laplacian pyramid: level k below the last holds G(k) - EXPAND(G(k+1)),
 * the last G(last) itself; level k + 1 is ((w + 1) / 2) x ((h + 1) / 2). */
struct FOCUS_PYRAMID {
    PIPE_IMAGE *level[STACK_PYRAMID_LEVELS]; /* owned */
    int levels;                              /* 0..8 */
};

/* The pyramid of img with levels levels (1..8; 1: a copy). 0, or -1 with
 * nothing left made. */
int focus_pyramid_build(const PIPE_IMAGE *img, int levels, FOCUS_PYRAMID *out);
/* Frees the levels and sets the count to 0; NULL is ignored. */
void focus_pyramid_free(FOCUS_PYRAMID *pyr);
/* The rectangle of valid (1 where every frame covered the pixel) that a
 * cropped focus stack keeps: border by border, the one with the most
 * uncovered pixels goes first, ties top, bottom, left, right; it stops
 * when no border has any. out->w or out->h is 0 when nothing is left. */
void focus_crop_rect(const STACK_PLANE *valid, STACK_RECT *out);

// ---- runs and results ----

/* The run of one source (owned from here on and freed): the mode of opts,
 * then the result written after name_path. masters is the calibration set
 * of a deep-sky run, or NULL. */
int run_and_write(STACK_SOURCE *src, const char *name_path, const STACK_OPTIONS *opts,
                  const STACK_CALIB_USE *masters, int *stop, const STACK_PROGRESS *progress, STACK_FRAME *report,
                  size_t *frames_used, char *out_path, size_t out_size);
/* Writes a stacked image as the TIFF "{name}-stack" beside name_path (32
 * bits and a FITS copy for a deep-sky result, frames_combined non-zero;
 * else developed to 16 bits) with the reference's metadata, and its
 * starting edit as the TIFF's sidecar. The name is the next free one, for
 * the TIFF and its FITS copy together. No file is written that is one of
 * the count sources' own files (the frames and their sidecars; sources
 * may be NULL). The TIFF's path goes to out_path. 0, 5 out of memory, 8
 * the TIFF could not be named or written (or would replace a source). */
int write_result(RAW_IMAGE *ref, const char *name_path, PIPE_IMAGE *stacked, const STACK_OPTIONS *opts,
                 const char *const *sources, size_t source_count, char *out_path, size_t out_size,
                 size_t frames_combined);
/* The thousandths of a deep-sky run the calibration masters take when
 * they combine masters frames before lights lights are stacked:
 * masters x 1000 / (masters + 2 x lights); the stack takes the rest. */
int stack_masters_share(size_t masters, size_t lights);

// ---- the frame cache (stack_cache.cpp) ----

#define STACK_CACHE_PATH 992 /* bytes of the cache's folder and prefix texts */

/* Frames written once to disk and read back in strips of rows: one file of
 * rows x row_values 16-bit values (machine byte order, no header) per
 * frame, named "<prefix>-%06zu.bin", inside a folder made for this cache
 * alone (mode 0700) in the work folder. Owned by its creator; written and
 * freed by one thread at a time, while frames already written may be read
 * by several threads at once; freed with stack_cache_free, which removes
 * the files and the folder. */
struct STACK_CACHE {
    char folder[STACK_CACHE_PATH]; /* the cache's own folder, "<work folder>/stack-XXXXXX" */
    char prefix[STACK_CACHE_PATH]; /* "<folder>/stack-%lx-%lx-%u": time, record address, counter */
    size_t frames;                 /* files */
    uint32_t rows;                 /* rows per frame */
    uint64_t row_values;           /* 16-bit values per row */
    unsigned char *written;        /* per frame: 1 once its file was opened for writing */
    uint32_t *rows_done;           /* per frame: rows written so far (UINT32_MAX after a failed write) */
    int lock;                      /* descriptor holding the folder's lock while the cache lives, -1 none */
};

/* A new cache for frames files of rows x row_values values in folder;
 * NULL (errno set: ENOMEM, ENAMETOOLONG, or why its folder could not be
 * made) for a NULL folder, a zero count, a size past 2^62 bytes a frame,
 * a path that does not fit or no memory. Every call advances the
 * process-wide name counter, failed ones too. */
STACK_CACHE *stack_cache_new(const char *folder, size_t frames, uint32_t rows, uint64_t row_values);
/* Writes count rows of frame from values (count x row_values values). The
 * first write of a frame starts at row 0 and creates its file, which must
 * not exist; every later one continues where the last ended. 0, or -1 for
 * bad arguments (no message), a write that does not continue the rows
 * written, or a file that cannot be made or written (logged). */
int stack_cache_write(STACK_CACHE *cache, size_t frame, uint32_t first_row, uint32_t count, const uint16_t *values);
/* Reads count rows of frame from first_row into buffer. 0, or -1 for bad
 * arguments or a frame never written (no message), or a file that cannot
 * be opened or is too short (logged). */
int stack_cache_read(const STACK_CACHE *cache, size_t frame, uint32_t first_row, uint32_t count, uint16_t *buffer);
/* Removes the files and the folder (a failure is a warning), frees the
 * cache and clears *cache; NULL or a NULL *cache does nothing. */
void stack_cache_free(STACK_CACHE **cache);

// ---- deep-sky work folder and cache locks (stack_deepsky_work.cpp) ----

/* Takes the lock that marks a cache folder as in use: an exclusive flock
 * on the folder itself, held until the descriptor is closed (also by the
 * process ending). The descriptor, or -1 (logged as a warning: the folder
 * then only lacks the protection from the sweep). */
int stack_cache_lock(const char *folder);
/* Removes from folder the cache folders ("stack-" and six characters,
 * this user's, untouched for min_age seconds) whose lock no one holds:
 * their "stack-*.bin" files, then the folder. Returns how many folders
 * went. Anything else is left alone. */
int stack_cache_sweep(const char *folder, int64_t min_age);

// ---- deep-sky stacking (stack_deepsky*.cpp) ----

#define DS_CODE_SCALE 13107.0  /* cache codes per unit */
#define DS_CODE_OFFSET 0.125   /* the value of code 0 were it data */
#define DS_SIZE_LIMIT 1610612736ull /* bytes of a stack image at most */
#define DS_STRIP_BYTES 268435456ull /* bytes of codes of one strip of all lights */

/* The state of one light during a deep-sky stack. */
struct DS_FRAME {
    STACK_STAR_LIST stars; /* its stars, background level, noise and median fwhm */
    double weight;         /* 1 / (fwhm^2 noise^2); 0 for a light left out */
    STACK_XFORM xform;     /* reference coordinates to this light's */
    STACK_MAP map;         /* what the frame pass samples the light through */
    double time;           /* capture time, seconds; the light's index when any light lacks one */
    int placed;            /* mosaics: 1 once the light has a place */
};

/* What the frame pass stacks; the pass writes only ref_median. */
struct DS_PLAN {
    const size_t *order;     /* count source indices; the first is the reference */
    size_t count;            /* lights, at least 1 */
    const STACK_MAP *maps;   /* per light in that order: canvas coordinates to the light's */
    const float *weights;    /* per light in that order: its combine weight */
    uint32_t width, height;  /* canvas before scaling */
    uint32_t frame_width;    /* the lights' size (a mosaic's panels); 0: the canvas's */
    uint32_t frame_height;
    uint32_t scale;          /* output scale, 1..3: the stack is scale x width by scale x height */
    uint32_t warp_reference; /* non-zero: the reference goes through its map too */
    float ref_median[3];     /* the reference's median per channel after warping, written by the pass */
};

/* The cache code of a value: 0 for NaN (no data), else
 * floor((y + 0.125) x 13107 + 0.5) held in 1..65535. *clipped (may be
 * NULL) is set when the value lay above the highest code. */
static inline uint16_t ds_code(float y, int *clipped)
{
    if (y != y) return 0;
    const double q = floor(((double)y + DS_CODE_OFFSET) * DS_CODE_SCALE + 0.5);
    if (q > 65535.0) {
        if (clipped) *clipped = 1;
        return 65535;
    }
    return q < 1.0 ? 1 : (uint16_t)q;
}
/* The value a code stands for (code 0 is no data). */
static inline float ds_value(uint16_t code)
{
    return (float)((double)code / DS_CODE_SCALE) - (float)DS_CODE_OFFSET;
}

/* One light read for deep-sky work: its sensor plane, calibrated with use
 * (when use holds a master or a defect list) and developed with the
 * source's demosaic, devignetted when the source asks and no flat is
 * used. A frame without sensor data (a developed file, a mono or RGB SER
 * frame, a video frame) is read through the source's developed read when
 * use holds nothing, and refused with 4 otherwise. raw_out (may be NULL)
 * receives the light's RAW_IMAGE (described from the path when the source
 * gives none). 0 or a result code, *image_out NULL on failure. */
int develop_frame(STACK_SOURCE *src, size_t index, const STACK_CALIB_USE *use, PIPE_IMAGE **image_out,
                  RAW_IMAGE **raw_out);
/* The frame pass: every light of the plan developed, warped or drizzled
 * onto the canvas, normalised per channel to the reference's median and
 * spread, cached as codes in work_folder and combined strip by strip with
 * the options' rejection into *image_out (scale x width by scale x
 * height; NaN where no light reached). opts: clamped options. raw_out
 * (may be NULL) receives the reference's RAW_IMAGE. 0 or a result code;
 * no cache file remains either way. */
int one_pass(STACK_SOURCE *src, const STACK_CALIB_USE *use, const STACK_OPTIONS *opts, DS_PLAN *plan,
             const char *work_folder, int *stop, const STACK_PROGRESS *progress, RAW_IMAGE **raw_out,
             PIPE_IMAGE **image_out);
// ---- mosaics and comets (stack_deepsky_track.cpp) ----

/* The stars of one half of a list into out (allocated for max(count, 1)
 * stars, freed by the caller with stack_stars_free), with the list's
 * level, noise and fwhm: half 0 left (x < width / 2), 1 right, 2 top
 * (y < height / 2), 3 (or any other) bottom. 0, or -1 out of memory. */
int half_stars(const STACK_STAR_LIST *list, int half, uint32_t width, uint32_t height, STACK_STAR_LIST *out);
/* Places the lights of a mosaic: the reference alone is placed at first;
 * pass after pass, every light with a weight is placed through the placed
 * light sharing the most matched stars with it (whole lists or halves),
 * when those are more than 11; its xform becomes that match after the
 * other light's xform. Lights never placed get weight 0 (warned). Every
 * light's map is its xform's over W x H. */
void register_mosaic(DS_FRAME *info, size_t n, size_t ref, uint32_t W, uint32_t H);
/* The canvas of the c lights of order: the box of all placed frames in
 * reference coordinates, its size into *width_out and *height_out, and per
 * light in order the map from canvas coordinates (maps[d]). 0; 3 for a
 * transform that cannot be inverted or a canvas of more than 25 frames
 * (logged); 7 when a map cannot be fitted. */
int mosaic_canvas(const DS_FRAME *info, const size_t *order, size_t c, uint32_t W, uint32_t H, uint32_t *width_out,
                  uint32_t *height_out, STACK_MAP *maps);
/* Light index developed, warped through map onto width x height
 * (bilinear), its luma box-blurred with radius 3, and NaN where the light
 * does not cover the canvas. NULL on any failure. */
STACK_PLANE *warped_luma(STACK_SOURCE *src, const STACK_CALIB_USE *use, size_t index, const STACK_MAP *map,
                         uint32_t width, uint32_t height);
/* Statistics of the n finite differences a - b (rows width values long):
 * positions (x, y) of the largest and the smallest difference (the first
 * of equals), the robust deviation (1.4826 x the median absolute deviation
 * of at most 200000 samples) and the largest and smallest difference less
 * the median. 0, or -1 for n 0, fewer than 16 samples or no memory. */
int diff_peaks(const float *a, const float *b, size_t n, uint32_t width, double max_out[2], double min_out[2],
               double *sigma_out, double *peak_out, double *trough_out);
/* Refines pos to the weighted centre of the 19 x 19 window around it of
 * (a - b) x factor above half its value at pos; pos stays when nothing is
 * above. */
void comet_centroid(const STACK_PLANE *a, const STACK_PLANE *b, double factor, uint32_t width, uint32_t height,
                    double pos[2]);
/* The comet in the earliest light's plane E (first) and the latest's L
 * (last), refined; 0, 5 when the statistics fail, 11 (logged) when the
 * peak or the pit stands less than 8 deviations out or the comet moved
 * less than 3 pixels. */
int comet_track(const STACK_PLANE *E, const STACK_PLANE *L, double first[2], double last[2]);
/* Whether the middle light's plane M shows the comet where the track puts
 * it at fraction of the night: 0, 5, or 11 (logged) for a place off the
 * canvas or nothing 8 deviations of M - E there. */
int comet_middle(const STACK_PLANE *M, const STACK_PLANE *E, const double first[2], const double motion[2],
                 double fraction);
/* The comet's track from the c lights of order (star maps maps, canvas
 * W x H) and per light in order the map that follows the comet, the
 * reference's position taken as the canvas point. 0, 5, 7, or 11 (logged)
 * when no comet is found. */
int find_comet(STACK_SOURCE *src, const STACK_CALIB_USE *use, const DS_FRAME *info, const size_t *order, size_t c,
               size_t ref, const STACK_MAP *maps, uint32_t W, uint32_t H, STACK_MAP *comet_maps);

/* 0 when a stack of (width x scale) by (height x scale) stays within the
 * byte limit, else 3 with the error line. */
int deepsky_size_check(uint32_t width, uint32_t height, uint32_t scale);
/* 0 when folder has room for the cache of lights lights of width x height
 * at scale with its margin, or when its free space cannot be read; 10
 * with the error line otherwise. */
int deepsky_disk_check(const char *folder, size_t lights, uint32_t width, uint32_t height, uint32_t scale);
/* Test hook: the free-space query the disk check uses (NULL: the
 * foundation library's). */
void _stack_deepsky_free_space(int (*query)(const char *folder, uint64_t *bytes));

// ---- video sources (stack_video.cpp) ----

/* The ffprobe program beside an ffmpeg program: the first "ffmpeg" of its
 * base name replaced by "ffprobe" (bin/ffmpeg.exe: bin/ffprobe.exe), else
 * "ffprobe" found on the search path; cut to size bytes. */
void stack_video_probe_program(const char *ffmpeg, char *out, size_t size);
/* Test hook: how long the probe may run, in milliseconds (0: five minutes). */
void _stack_video_probe_limit(int milliseconds);

// ---- calibration internals (stack_calib*.cpp) ----

/* The stop and progress words are shared with the UI thread, which
 * writes the stop word and reads the progress word while a run goes on:
 * each is one 32-bit word read and written whole through std::atomic_ref,
 * relaxed, as neither guards other data. */
static inline int stack_stop_raised(int *stop)
{
    return stop && std::atomic_ref<int>(*stop).load(std::memory_order_relaxed) != 0;
}
static inline void stack_progress_set(int *word, int value)
{
    if (word) std::atomic_ref<int>(*word).store(value, std::memory_order_relaxed);
}

/* Writes base + span x fraction / 1000 into the share's word, fraction in
 * per mille; NULL share or word: nothing. */
static inline void stack_progress_at(const STACK_PROGRESS *p, int fraction)
{
    if (p) stack_progress_set(p->value, p->base + (int)((long long)p->span * fraction / 1000));
}

/* The work of master_rows on one strip of rows of all frames. */
struct MASTER_STRIP {
    const uint16_t *strip;        /* frame after frame, each rows x width values */
    size_t frames;                /* frames in the strip */
    uint32_t width;               /* values a row */
    uint32_t rows;                /* rows of the strip */
    float *out;                   /* the master's value of the strip's first row */
    std::atomic<uint32_t> failed; /* set to 1 by a part that could not allocate */
};

/* Parallel-loop body: every value of rows [first_row, end_row) of the
 * strip is the winsorized combine (kappa 3 both ways) of the frames'
 * values there. */
void master_rows(uint64_t first_row, uint64_t end_row, void *strip);
/* stack_master_build with a share of a progress word. */
int master_build(STACK_SOURCE *source, const STACK_MASTER *base, int is_flat, const char *work_folder, int *stop,
                 const STACK_PROGRESS *progress, STACK_MASTER *out);
/* Test hook: the bytes a strip of all frames may take while a master is
 * combined (0: 64 MiB); set while no master is being built. */
void _stack_master_strip_bytes(uint64_t bytes);
/* master_build of one kind, logged by its kind word; a NULL source gives 0
 * and an empty master (no frames of that kind). */
int build_kind(STACK_SOURCE *source, int kind, const STACK_MASTER *base, int is_flat, const char *work_folder,
               int *stop, const STACK_PROGRESS *progress, STACK_MASTER *out);
/* Writes the master file to path: 0, 5 out of memory, 8 not written. */
int write_master(const STACK_MASTER *master, int kind, const char *path);
/* Saves the master as "<stem>-master-<kind>.fits", or with "-1" .. "-999"
 * before ".fits" when that name is taken: written to a temporary beside
 * it and linked to the first free name, so no file is ever written over.
 * Reports by log only. */
void save_master(const STACK_MASTER *master, int kind, const char *stem);
/* The median of the up to eight same-colour neighbours (rows and columns
 * +-2) of (row, col) inside a width x height plane; the value itself when
 * none is inside. */
float same_colour_median(const float *values, uint32_t width, uint32_t height, uint32_t row, uint32_t col);

#endif
