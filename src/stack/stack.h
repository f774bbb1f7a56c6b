/* stack: the frame stacker. The options record every stack run is
 * steered by and the result codes it reports; frame sources (a list of
 * files, frames already in memory, and the hook other kinds of source plug
 * into) and the float planes measured and registered; the plane measures
 * (reduction, box blur, sharpness); affine transforms, polynomial maps and
 * the fits that estimate them from matched points; pyramid registration by
 * normalised cross-correlation; resampling and warping; the registered
 * average of a burst, lucky imaging, focus stacking and drizzle;
 * calibration: masters of bias, dark, flat and dark flat frames,
 * calibrating a light's sensor plane with them and repairing its faulty
 * pixels, and the calibration set of a stack; deep-sky stacking of lights
 * registered on their stars; and the runs that read a list of files, stack them in one mode and write the result beside them.
 *
 *   stack_options.cpp   options, defaults, clamp, settings keys, codes
 *   stack_source.cpp    sources, the size check, planes, luma, devignetting
 *   stack_measure.cpp   reduction, blur, sharpness measure and map
 *   stack_xform.cpp     transforms, maps and fits
 *   stack_register.cpp  pyramids and the correlation search
 *   stack_stars.cpp     star detection, star matching and map fitting
 *   stack_warp.cpp      sampling and warping
 *   stack_average.cpp   the registered average
 *   stack_lucky_points.cpp  lucky imaging's grades, analysis, ranking,
 *                       alignment points and the dialog's preview
 *   stack_lucky.cpp     the lucky imaging stack
 *   stack_focus.cpp     focus stacking
 *   stack_drizzle.cpp   drizzle of developed frames and sensor planes,
 *                       hole filling
 *   stack_combine.cpp   the combiner with outlier rejection (stack_combine.h)
 *   stack_cache.cpp     the on-disk frame cache (stack_int.h)
 *   stack_calib.cpp     calibration masters: building, saving, loading
 *   stack_calib_apply.cpp  calibrating a light, defect maps
 *   stack_calib_set.cpp the calibration set of a stack
 *   stack_run.cpp       stack runs: sources by file kind, modes, the
 *                       deep-sky disk check
 *   stack_result.cpp    the written result and its starting edit
 *   stack_deepsky.cpp   deep-sky stacking: star pass, grading,
 *                       registration, the checks before the frame pass
 *   stack_deepsky_pass.cpp  reading a light, the deep-sky frame pass
 *   stack_deepsky_track.cpp  mosaics: placing panels, their canvas;
 *                       comets: the track and the maps that follow it
 *   stack_deepsky_work.cpp  the work folder, cache locks and their sweep
 *   stack_ser.cpp       the frames of a SER file as a source
 *   stack_video.cpp     the frames of a video, decoded by ffmpeg, as a
 *                       source
 *
 * Nothing here starts a thread of its own: every operation runs on the
 * calling thread (a job worker) and spreads rows over the foundation
 * library's parallel loop, and results do not depend on the number of
 * threads. A source is used by one thread at a time. Stop words and
 * progress words are plain ints the caller shares without a lock. The
 * only files written are a run's result (stack_result.cpp), the frame
 * caches (in a folder of their own inside the work folder, removed before
 * the call that made them returns) and the calibration masters saved
 * beside the lights, under free names. Records handed out are owned by
 * the caller and freed with their free function, which clears the
 * caller's pointer. */
#ifndef STACK_H
#define STACK_H

#include <cstddef>
#include <cstdint>

#include "pipe/pipe_image.h"
#include "raw/raw_image.h"

// ---- result codes (texts: stack_strerror) ----

#define STACK_OK 0               /* "no error" */
#define STACK_ERR_ARGS 1         /* "invalid arguments" */
#define STACK_ERR_DECODE 2       /* "a frame could not be decoded" */
#define STACK_ERR_SIZE 3         /* "the frames are not all the same size" */
#define STACK_ERR_NO_SENSOR 4    /* "a frame is not a RAW file and has no sensor data" */
#define STACK_ERR_MEMORY 5       /* "out of memory" */
#define STACK_ERR_STOPPED 6      /* "the stack was stopped" */
#define STACK_ERR_ALIGN 7        /* "no frame could be aligned to the first" */
#define STACK_ERR_WRITE 8        /* "the stacked TIFF could not be written" */
#define STACK_ERR_NOT_FRAMES 9   /* "not a file of frames this program reads" */
#define STACK_ERR_DISK 10        /* "not enough free disk space for the deep-sky stack's cache" */
#define STACK_ERR_NO_COMET 11    /* "no comet found moving against the stars" */

/* The static text of a code; "unknown error" for any other value. */
const char *stack_strerror(int code);

// ---- options ----

/* How one stack run works; 25 ints copied by value. A run never changes
 * the caller's record: it clamps a copy. */
struct STACK_OPTIONS {
    int32_t mode;          /* 0 average, 1 lucky imaging, 2 focus stacking, 3 deep-sky */
    int32_t align;         /* average: 1 aligns each frame to the reference, 0 leaves them */
    int32_t search;        /* largest shift registration looks for, pixels, 1..512 */
    int32_t interp;        /* reading a moved frame: 0 bilinear, 1 bicubic */
    int32_t lucky_align;   /* lucky imaging: 0 surface, 1 planet */
    int32_t keep;          /* lucky imaging: per cent of frames averaged per point, 1..100 */
    int32_t ap_size;       /* lucky imaging: alignment point side, pixels, 16..512 */
    int32_t reduce;        /* lucky imaging: reduction before grading, 1..4 */
    int32_t wavelets;      /* lucky imaging: 1 starts the result with wavelet sharpening */
    int32_t focus_method;  /* focus stacking: 0 weighted, 1 PMax, 2 DMap */
    int32_t crop;          /* focus stacking: 1 cuts the result to what every frame covers */
    int32_t reject;        /* deep-sky: 0 none, 1 sigma, 2 winsorized sigma, 3 linear fit, 4 percentile */
    int32_t kappa_low;     /* deep-sky: deviations below, tenths, 10..100 */
    int32_t kappa_high;    /* deep-sky: deviations above, tenths, 10..100 */
    int32_t star_sigma;    /* deep-sky: deviations above the sky a star stands, 3..20 */
    int32_t weigh;         /* deep-sky: 1 weighs frames by noise and stars */
    int32_t wide_field;    /* deep-sky: 1 fits a bent map where stars need one */
    int32_t drizzle;       /* deep-sky: 0 off, 1 drizzle, 2 Bayer drizzle */
    int32_t drizzle_scale; /* output pixels per frame pixel each way, 1..3 */
    int32_t drizzle_drop;  /* drop side, per cent of a pixel's side, 10..100 */
    int32_t mosaic;        /* deep-sky: 1 when the frames are panels of a larger field */
    int32_t comet;         /* deep-sky: 0 off, 1 on the comet, 2 stars and comet; 0 with mosaic */
    int32_t ref_edit;      /* 1 starts the result from the reference frame's edit */
    int32_t devignette;    /* 1 divides each RAW frame by its lens profile's vignetting */
    int32_t lens_auto;     /* 1 looks the result's lens correction up; no settings key */
};

/* One settings key of the "stack" object and the field it fills. */
struct STACK_OPTION_KEY {
    const char *key;   /* the field's own name */
    size_t offset;     /* offsetof the int32_t field in STACK_OPTIONS */
};

#define STACK_OPTION_KEYS 24 /* every field but lens_auto, in record order */

/* The settings keys, in record order. The settings reader starts from the
 * defaults, takes every key of the "stack" object that holds a number as an
 * integer and then clamps; the writer writes the same keys. */
extern const STACK_OPTION_KEY stack_option_keys[STACK_OPTION_KEYS];
/* The field a key fills inside opts; NULL for a NULL record or an index
 * not below STACK_OPTION_KEYS. */
int32_t *stack_option_field(STACK_OPTIONS *opts, size_t index);

/* Fills the defaults; NULL does nothing (logged at debug level). */
void stack_options_defaults(STACK_OPTIONS *opts);
/* Brings every field into its range (enumerations compared unsigned, so a
 * negative one takes the replacement value) and returns opts; NULL for
 * NULL. Idempotent. */
STACK_OPTIONS *stack_options_clamp(STACK_OPTIONS *opts);
/* How many times larger than a frame a run's result is each way:
 * drizzle_scale (brought into 1..3) for a deep-sky run with drizzle, else 1
 * (also for NULL). */
int stack_output_scale(const STACK_OPTIONS *opts);

// ---- per-frame report and windows ----

/* What a run did with one frame of its source. */
struct STACK_FRAME {
    int32_t placed;  /* 1 when the frame was aligned (a run: stacked) */
    float shift_x;   /* pixels: the frame's content at (x + shift_x, y + shift_y) */
    float shift_y;   /*   matches the reference's at (x, y) */
    float turn;      /* degrees; filled by the average */
    float weight;    /* lucky imaging: the frame's grade */
};

/* A window of a plane or an alignment point, in pixels. */
struct STACK_RECT {
    uint32_t x, y; /* top-left */
    uint32_t w, h; /* size */
};

// ---- planes ----

/* One float plane, row-major: column x of row y at v[y * width + x]. */
struct STACK_PLANE {
    uint32_t width;
    uint32_t height;
    float *v; /* owned: width * height values */
};

/* A new plane of zeros; NULL (logged) for a zero side or no memory. */
STACK_PLANE *stack_plane_new(unsigned width, unsigned height);
/* Frees the values and the record and clears *plane; NULL is ignored. */
void stack_plane_free(STACK_PLANE **plane);
/* A new plane of the image's size holding 0.25 R + 0.5 G + 0.25 B in single
 * precision; NULL for a NULL image or no memory. */
STACK_PLANE *stack_luma(const PIPE_IMAGE *img);

// ---- frame sources ----

struct STACK_SOURCE;

/* The operations of one kind of source. */
struct STACK_SOURCE_OPS {
    /* Frame index developed into a new image, or NULL with a code in *err.
     * With raw_out, the frame's RAW_IMAGE is handed over too (it may be
     * NULL for a source that has none); otherwise it is freed here. */
    PIPE_IMAGE *(*read)(STACK_SOURCE *src, size_t index, int *err, RAW_IMAGE **raw_out);
    /* The frame's sensor data as a new RAW_IMAGE, or NULL with a code. */
    RAW_IMAGE *(*read_raw)(STACK_SOURCE *src, size_t index, int *err);
    /* Frees what the source's own fields own (never the record itself). */
    void (*release)(STACK_SOURCE *src);
};

/* A stack's frames. Allocated zeroed by its maker, freed only by
 * stack_source_free. */
struct STACK_SOURCE {
    const STACK_SOURCE_OPS *ops;
    size_t count;          /* frames, at least 1 */
    char **paths;          /* file list: count own copies of the paths */
    uint32_t demosaic;     /* file list: 0 bilinear, 1 RCD, 2 AMaZE */
    PIPE_IMAGE **frames;   /* memory frames: the caller's array, not copied */
    void *data;            /* private data of another kind of source */
    uint32_t width;        /* size of the first developed frame read */
    uint32_t height;
    uint32_t size_known;   /* 1 once width and height hold that size */
    uint32_t devignette;   /* file list: 1 devignettes each RAW frame as it is read */
};

/* A source over a list of files (paths copied; demosaic above 2 is 2); NULL
 * for NULL paths, a count of 0, a NULL path or no memory. */
STACK_SOURCE *stack_source_files(char **paths, size_t count, unsigned demosaic);
/* A source over the caller's developed frames, which must outlive it; NULL
 * for NULL frames, a count of 0, or a missing frame or pixels. */
STACK_SOURCE *stack_source_frames(PIPE_IMAGE **frames, size_t count);
/* A zeroed source with ops, count and data set, for other kinds of source;
 * NULL for NULL ops, a count of 0 or no memory. */
STACK_SOURCE *stack_source_new(const STACK_SOURCE_OPS *ops, size_t count, void *data);
/* Releases the source and frees it, clearing *src; NULL is ignored. */
void stack_source_free(STACK_SOURCE **src);
/* Frames of the source; 0 for NULL. */
size_t stack_source_count(const STACK_SOURCE *src);
/* The path of frame index of a file list, for log lines; "" (never NULL)
 * otherwise. */
const char *stack_source_item(const STACK_SOURCE *src, size_t index);
/* Sets devignette to 0 or 1; NULL is ignored. */
void stack_source_set_devignette(STACK_SOURCE *src, int on);

/* The readers return 0 or a result code, and clear their outputs first. A
 * NULL output, a NULL source or an index not below the count gives 1.
 * Every developed read checks the size: the first frame read successfully
 * fixes it, and a later frame of another size is freed and gives 3. */
int stack_source_read(STACK_SOURCE *src, size_t index, PIPE_IMAGE **out);
/* As stack_source_read, handing over the frame's RAW_IMAGE too when raw_out
 * is given (NULL when the source has none). out NULL: 1, *raw_out cleared. */
int stack_source_read_with_raw(STACK_SOURCE *src, size_t index, PIPE_IMAGE **out, RAW_IMAGE **raw_out);
/* The luma plane of frame index (the image is freed); 5 when the plane
 * cannot be made. */
int stack_source_read_luma(STACK_SOURCE *src, size_t index, STACK_PLANE **out);
/* The frame's sensor data, without the size check; 4 for a frame that has
 * none. */
int stack_source_read_raw(STACK_SOURCE *src, size_t index, RAW_IMAGE **out);
/* The stack's frame size, reading frame 0 (and freeing it) when no frame
 * has been read yet. 1 for NULL arguments. */
int stack_source_size(STACK_SOURCE *src, unsigned *width, unsigned *height);

/* A new zeroed RAW_IMAGE describing a frame without sensor data: the size,
 * as-shot gains 1, an identity camera matrix, the path (at most 1023
 * bytes) and its last component as the file name (at most 127). NULL for
 * a NULL path or no memory. */
RAW_IMAGE *stack_describe_frame(const char *path, unsigned width, unsigned height);
/* Divides the lens profile's vignetting out of image and/or the sensor
 * plane mosaic (raw's width x height), looked up for raw's lens. 1 when a
 * correction was applied, 0 when there was nothing to correct (no raw, a
 * developed frame, no profile, no vignetting) or the step failed, -1 out
 * of memory. Either target may be NULL. */
int stack_devignette(PIPE_IMAGE *image, float *mosaic, const RAW_IMAGE *raw);

// ---- plane measures ----

#define STACK_MEASURE_TENENGRAD 0 /* mean squared Sobel gradient; any value but 1 */
#define STACK_MEASURE_LAPLACIAN 1 /* variance of the Laplacian */

/* A new plane of (width / factor) x (height / factor), each value the mean
 * of its factor x factor block (left-over columns and rows dropped); factor
 * 1 copies. NULL for a NULL plane, factor 0 or above a side, or no memory. */
STACK_PLANE *stack_plane_reduce(const STACK_PLANE *plane, unsigned factor);
/* Box blur of side 2 radius + 1 in place, edges repeated; 0, or -1 for a
 * NULL plane or no memory (plane unchanged). Radius 0 changes nothing. */
int stack_plane_blur(STACK_PLANE *plane, unsigned radius);
/* The sharpness of the window rect (NULL: the whole plane), never
 * negative; normalise divides by the squared mean (0 for a mean not above
 * 1e-12). 0 for a NULL plane, an empty window or no memory. Neighbours are
 * read from the whole plane, clamped at its edges. */
double stack_measure(const STACK_PLANE *plane, int method, const STACK_RECT *rect, int normalise);
/* A new plane of the per-pixel squared Laplacian (method 1) or squared
 * Sobel gradient (otherwise), box-blurred with radius; NULL on failure. */
STACK_PLANE *stack_measure_map(const STACK_PLANE *plane, int method, unsigned radius);

// ---- transforms, maps and fits ----

/* x' = a x + b y + tx, y' = c x + d y + ty. A similarity has a = d, b = -c. */
struct STACK_XFORM {
    double a, b, c, d, tx, ty;
};

/* One point; point arrays of the fits pair source i with destination i. */
struct STACK_POINT {
    double x, y;
};

#define STACK_MAP_TERMS 10 /* 1, u, v, u^2, uv, v^2, u^3, u^2 v, u v^2, v^3 */

/* A polynomial map of order 1..3 (0 unset) over u = (x - cx) / scale,
 * v = (y - cy) / scale; an order k map uses the first (k+1)(k+2)/2 terms
 * and keeps the others zero. */
struct STACK_MAP {
    int32_t order;
    double cx, cy;              /* width / 2, height / 2 of the frame */
    double scale;               /* max(width, height) / 2, or 1 */
    double ax[STACK_MAP_TERMS]; /* x' coefficients */
    double ay[STACK_MAP_TERMS]; /* y' coefficients */
};

void stack_xform_identity(STACK_XFORM *x);
/* out = outer applied after inner; out may be either input. */
void stack_xform_compose(const STACK_XFORM *outer, const STACK_XFORM *inner, STACK_XFORM *out);
/* 0 with the inverse in out (which may be x), or -1 when |det| < 1e-12 or
 * an argument is NULL; out is then untouched. */
int stack_xform_invert(const STACK_XFORM *x, STACK_XFORM *out);
void stack_xform_apply(const STACK_XFORM *x, double px, double py, double *fx, double *fy);

/* The order-1 map equal to x everywhere, centred on a width x height frame. */
void stack_map_from_xform(const STACK_XFORM *x, unsigned width, unsigned height, STACK_MAP *out);
void stack_map_apply(const STACK_MAP *m, double px, double py, double *fx, double *fy);
/* Least-squares map of order 1..3 over a width x height frame carrying src
 * onto dst; at least twice as many pairs as terms. 0, or -1 (also for a
 * singular system). */
int stack_map_fit(const STACK_POINT *src, const STACK_POINT *dst, size_t count, int order, unsigned width,
                  unsigned height, STACK_MAP *out);
/* A map of m's order whose input is a position inside a width x height
 * window placed at (ox, oy) of m's frame. 0 or -1. */
int stack_map_for_window(const STACK_MAP *m, double ox, double oy, unsigned width, unsigned height,
                         STACK_MAP *out);

/* The similarity agreeing with the most pairs within threshold pixels
 * (weights, when given, are the pairs' votes; a pair of weight <= 0 takes
 * no part), refined on those inliers. Returns the inlier count (at least 2)
 * with the fit in out and, when inliers is given, count bytes of 1 inlier /
 * 0 outlier; -1 (nothing written) for fewer than 2 points, a threshold not
 * above 0, no usable pair, or no memory. */
int stack_fit_similarity_robust(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t count,
                                double threshold, STACK_XFORM *out, unsigned char *inliers);
/* Weighted least-squares affine transform carrying src onto dst; -1 for
 * fewer than 3 points, a weight sum <= 0 or sources nearly on a line. */
int stack_fit_affine(const STACK_POINT *src, const STACK_POINT *dst, const float *weights, size_t count,
                     STACK_XFORM *out);

// ---- stars ----

/* One star of a detection. */
struct STACK_STAR {
    double x, y;     /* centroid, pixels (pixel centres at integers) */
    float flux;      /* background-subtracted sum inside the measuring disc */
    float peak;      /* largest background-subtracted value of the 3 x 3 around the detection, >= 0 */
    float fwhm;      /* diameter of the disc as large as the half-maximum pixels, pixels */
    float roundness; /* minor / major axis from the second moments, 0..1 */
};

/* The stars of one plane, brightest flux first (equal fluxes by y, then
 * x), with the plane's background, noise and median star width. */
struct STACK_STAR_LIST {
    STACK_STAR *star; /* owned; may be allocated with count 0 */
    size_t count;     /* accepted stars */
    float level;      /* median of the 64-pixel tiles' sky levels */
    float noise;      /* median of the tiles' robust noise */
    float fwhm;       /* median fwhm of the stars, 0 when there are none */
};

/* Finds the stars of a plane of at least 17 x 17 that stand sigma noise
 * units (brought into 3..20) above the local sky, measured on the plane
 * itself, crowded ones giving way to the brighter; at most max_stars (0:
 * no limit). 0 (also with no star), or -1 with out all zero. The caller
 * frees out with stack_stars_free either way. */
int stack_stars_find(const STACK_PLANE *plane, float sigma, size_t max_stars, STACK_STAR_LIST *out);
/* Frees the stars and zeroes the record; returns list (NULL for NULL). */
STACK_STAR_LIST *stack_stars_free(STACK_STAR_LIST *list);
/* The affine transform carrying a's positions onto b's, found from similar
 * triangles of the 30 brightest stars of each (no starting guess; shift,
 * turn and scale, never a mirror image), then two rounds of pairing stars
 * within radius pixels and fitting. 0 with out (and the last round's pairs
 * in pairs_out, may be NULL), or -1 with nothing written. */
int stack_stars_match(const STACK_STAR_LIST *a, const STACK_STAR_LIST *b, double radius, STACK_XFORM *out,
                      size_t *pairs_out);
/* As stack_stars_match, then a polynomial map over a width x height frame
 * of the lowest degree up to max_degree (above 3: 3) that leaves clearly
 * less residual than the transform. out required; xform_out (the match's
 * transform), pairs_out and rms_out (pixels) may be NULL. 0, or -1 with
 * nothing written. */
int stack_stars_match_map(const STACK_STAR_LIST *a, const STACK_STAR_LIST *b, double radius, int max_degree,
                          uint32_t width, uint32_t height, STACK_MAP *out, STACK_XFORM *xform_out,
                          size_t *pairs_out, double *rms_out);

// ---- pyramid registration ----

#define STACK_PYRAMID_LEVELS 8 /* levels at most */

/* Level 0 is a copy of a plane, each further level the one before reduced
 * by 2; building stops after a level with a side of 15 or less. */
struct STACK_PYRAMID {
    uint32_t levels;                            /* 1..8 */
    STACK_PLANE *level[STACK_PYRAMID_LEVELS];   /* owned */
};

/* A pyramid of up to levels (1..8) levels; NULL for a NULL plane, levels
 * out of range or no memory. */
STACK_PYRAMID *stack_pyramid_new(const STACK_PLANE *plane, unsigned levels);
void stack_pyramid_free(STACK_PYRAMID **pyr);
/* Finds how far the frame has moved against the reference over window:
 * the frame's content at (x + result[0], y + result[1]) matches the
 * reference's at (x, y); result[2] is the correlation at the best whole
 * shift (-1..1, 0 for a flat window). The search covers radius pixels
 * around the guess. 0, or -1 (nothing written) for a window of a side of 7
 * or less or outside the planes, planes of different sizes, radius 0 or a
 * NULL argument. Runs on the calling thread; reentrant. */
int stack_register_shift(const STACK_PYRAMID *ref, const STACK_PYRAMID *frame, const STACK_RECT *window,
                         unsigned radius, float guess_dx, float guess_dy, float result[3]);

// ---- sampling and warping ----

/* The red, green and blue of img at (x, y), edges repeated outward:
 * bicubic (Catmull-Rom, interp 1; a channel below 0 comes out 0) or
 * bilinear (any other value). NULL img or out writes nothing. */
void stack_sample(const PIPE_IMAGE *img, double x, double y, int interp, float out[3]);
/* A new width x height image whose pixel (x, y) is the frame sampled at
 * t(x, y); with coverage, also a new plane of 1 where that position lies
 * inside the frame and 0 elsewhere (*coverage cleared first). NULL for a
 * missing frame, pixels or t, a zero size, or no memory. */
PIPE_IMAGE *stack_warp_xform(const PIPE_IMAGE *frame, const STACK_XFORM *t, int interp, unsigned width,
                             unsigned height, STACK_PLANE **coverage);
/* The same through a map; a map of order 0 or 1 warps as its transform. */
PIPE_IMAGE *stack_warp_map(const PIPE_IMAGE *frame, const STACK_MAP *m, int interp, unsigned width,
                           unsigned height, STACK_PLANE **coverage);

// ---- the registered average ----

/* Every frame of src brought into line with frame 0 (align on) and averaged
 * over the frames covering each pixel. opts NULL: the defaults. A non-zero
 * *stop before a frame is read ends the run with 6. *progress (may be
 * NULL) goes 0..1000. report (may be NULL): count records, zeroed, filled
 * for every frame added. On success *image_out receives the average, and
 * *raw_out (may be NULL) the reference's RAW_IMAGE; *frames_used (may be
 * NULL) the frames averaged. Returns a result code; 7 when no frame but the
 * reference could be placed. A frame that cannot be placed is logged and
 * left out; any other failure ends the run. */
int stack_average(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_FRAME *report,
                  size_t *frames_used, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out);

// ---- lucky imaging ----

/* Grades every frame (normalised Tenengrad of its reduced, blurred luma),
 * aligns every frame to the first as a whole (surface: the middle half;
 * planet: the centre of the bright disc), and picks the sharpest aligned
 * frame as the reference; frames receives count records: placed, the
 * shift against the reference and the grade in weight. opts NULL: the
 * defaults. *progress (may be NULL) 0..1000. 0 with *reference set; 1
 * missing arguments or an empty source, 5 a frame that cannot be graded,
 * 6 stopped (tested before each frame), 7 no frame aligned, or a read's
 * code. */
int stack_lucky_analyse(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_FRAME *frames,
                        size_t *reference);
/* Grades every frame into grades (count floats); reduce 0 counts as 1,
 * above 4 as 4; *progress (may be NULL) (i + 1) x 1000 / count after
 * frame i. 0; 1 missing arguments or an empty source, 5 a grade that
 * fails, 6 stopped, or a read's code. */
int stack_lucky_grade_frames(STACK_SOURCE *src, unsigned reduce, int *stop, int *progress, float *grades);
/* Fills order (count frame indexes) best first: higher grade first, equal
 * grades by lower index. Safe on any number of threads at once. */
void stack_rank(const float *quality, size_t count, size_t *order);
/* Frames a keep percentage keeps: 0 for no frames, else (count x percent +
 * 50) / 100 with percent brought into 1..100, at least 1, at most count. */
size_t stack_lucky_keep(size_t count, int percent);
/* STACK_RECTs to allocate for stack_ap_grid at that point size:
 * (width / s + 2) x (height / s + 2), s = point size / 2 (1 below 2). */
size_t stack_ap_count(unsigned width, unsigned height, unsigned point_size);
/* Lays squares of the point size (brought into 16..512) at half-side
 * steps over the luma plane, the last row and column against its edges,
 * and keeps, in grid order at the front of rects, those bright enough
 * (mean at least a tenth of the brightest 1 %) and detailed enough (at
 * least 2 % of the median detail). Returns how many; 0 when none, for
 * missing arguments or no memory, or when the grid passes capacity. */
size_t stack_ap_grid(const STACK_PLANE *luma, unsigned point_size, STACK_RECT *rects, size_t capacity);
/* What the stack dialog shows before a lucky run: the analysis, then
 * grades[i] (count floats) the grade of each aligned frame (0 for the
 * others), *reference its index, *luma_out the reference's luma at full
 * size and *preview_out the reference reduced to fit largest_side (at
 * least 64), developed with the default edit when the frame has RAW data.
 * The caller frees both. A result code (5 when the luma or the preview
 * cannot be made; both are then NULL). */
int stack_lucky_preview(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, float *grades,
                        size_t *reference, STACK_PLANE **luma_out, PIPE_IMAGE **preview_out,
                        unsigned largest_side);
/* Lucky imaging (mode 1): at every alignment point the keep share of the
 * sharpest frames there, each registered there on its own and added under
 * a Hann window, blended into the background average of the best frames
 * where fewer were added. The signature every mode shares (see
 * stack_average); report receives placed = 1 for the frames stacked at one
 * point or more, their global shift and their grade; frames_used the
 * frames so stacked. *progress: 0..333 analysis, ..666 second pass,
 * ..1000 third pass. */
int stack_lucky(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_FRAME *report,
                size_t *frames_used, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out);

// ---- focus stacking ----

/* Focus stacking (mode 2) of frames in focus order: each frame matched to
 * its neighbour, brought onto the middle frame (count / 2) and blended by
 * focus_method (0 weighted, 1 PMax, 2 DMap); with crop, cut to what every
 * frame covers. The signature every mode shares (see stack_average);
 * *progress reads 300 after the matching, 1000 at the end. */
int stack_focus(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_FRAME *report,
                size_t *frames_used, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out);
/* One transform per frame into xf (count records, reference coordinates
 * to frame coordinates) and the reference's index (count / 2). A pair of
 * neighbours that cannot be matched is logged and taken as not moved; a
 * frame whose transform moves no corner of the frame more than a tenth of
 * a pixel is taken as not moved (the identity) too. 0;
 * 1 missing arguments or an empty source, 5 no memory, 6 stopped, or a
 * read's code. */
int stack_focus_align(STACK_SOURCE *src, const STACK_OPTIONS *opts, int *stop, int *progress, STACK_XFORM *xf,
                      size_t *ref_index);

// ---- drizzle ----

/* The frame drizzled through the map m (output grid coordinates scaled
 * back to the reference, to frame coordinates) onto a width x height grid
 * scale times finer, each frame pixel shrunk to a drop of side drop
 * (0 < drop <= 1) and shared by area; the frame's multipliers. Values no
 * drop reached are NaN. NULL for a missing frame, pixels or map, scale
 * below 1, drop outside (0, 1], a zero size or no memory. */
PIPE_IMAGE *stack_drizzle(const PIPE_IMAGE *frame, const STACK_MAP *m, int scale, double drop, unsigned width,
                          unsigned height);
/* The same name as the deep-sky code knows it. */
static inline PIPE_IMAGE *stack_drizzle_image(const PIPE_IMAGE *frame, const STACK_MAP *m, int scale, double drop,
                                              unsigned width, unsigned height)
{
    return stack_drizzle(frame, m, scale, drop, width, height);
}
/* The same for a calibrated sensor plane of raw's width x height (one
 * float a photosite), each photosite into its filter colour's channel
 * (the others NaN); multipliers 1. Only 2 x 2 colour patterns: NULL
 * (logged) for any other. */
PIPE_IMAGE *stack_drizzle_cfa(const float *mosaic, const RAW_IMAGE *raw, const STACK_MAP *m, int scale, double drop,
                              unsigned width, unsigned height);
/* Fills NaN values with the mean of their non-NaN neighbours of the same
 * channel, for at most passes passes, then sets every value still NaN to
 * 0 and returns how many (0 for NULL). */
size_t stack_fill_holes(PIPE_IMAGE *img, int passes);

// ---- calibration ----

#define STACK_CALIB_KINDS 4   /* bias, dark, flat, dark flat */
#define STACK_KIND_BIAS 0     /* "bias" */
#define STACK_KIND_DARK 1     /* "dark" */
#define STACK_KIND_FLAT 2     /* "flat" */
#define STACK_KIND_DARKFLAT 3 /* "dark flat" */

/* The word of a kind in messages and in the VLMASTER card ("bias", "dark",
 * "flat", "dark flat"); "" outside 0..3. Static text. */
const char *stack_kind_word(int kind);

/* A share of a task's progress word: a step at f thousandths of its own
 * work writes base + span x f / 1000 (integer arithmetic). The plain-word
 * entry points use {word, 0, 1000}. */
struct STACK_PROGRESS {
    int *value; /* the word the UI reads, 0..1000; NULL: no reporting */
    int base;   /* thousandths done before this step */
    int span;   /* thousandths this step covers */
};

/* One calibration master in sensor space: one float per photosite of the
 * colour filter array, in raw counts, never demosaiced. An all-zero record
 * is an empty master; its holder frees it with stack_master_free. */
struct STACK_MASTER {
    uint32_t width;     /* sensor width, photosites */
    uint32_t height;    /* sensor height, rows */
    float *v;           /* owned: width x height values, row-major, raw counts (a flat: a mean of 1 per colour) */
    uint32_t filters;   /* the frames' colour layout word, as RAW_IMAGE's */
    uint32_t row_shift; /* 0 or 1, added to the row before looking the layout up */
    uint32_t col_shift; /* 0 or 1, added to the column */
    float black[4];     /* black level per CFA colour, raw counts, from the first frame */
    float exposure;     /* seconds, mean exposure time of the frames */
    uint64_t frames;    /* frames combined, at least 1 */
};

/* The CFA colour 0..3 of photosite (row, col) of a master. */
static inline uint32_t stack_master_colour(const STACK_MASTER *m, uint32_t row, uint32_t col)
{
    return (m->filters >> (((((row + m->row_shift) << 1) & 14) | ((col + m->col_shift) & 1)) << 1)) & 3;
}

/* Faulty photosites: indices row x width + column into the sensor plane,
 * in the order found; freed with stack_defects_free. */
struct STACK_DEFECTS {
    size_t *at;       /* owned: count indices */
    size_t count;     /* positions listed */
    size_t capacity;  /* entries allocated: 1024 at first, doubling */
};

/* What calibrating a light uses; NULL where absent. */
struct STACK_CALIB_USE {
    const STACK_MASTER *bias;
    const STACK_MASTER *dark;
    const STACK_MASTER *flat;
    const STACK_DEFECTS *defects;
};

/* The calibration lists of a stack, kinds in the order bias, dark, flat,
 * dark flat. A list of exactly one file that is a saved master stands for
 * that master. */
struct STACK_CALIB_FILES {
    char **paths[STACK_CALIB_KINDS]; /* UTF-8 paths; NULL where a kind has none */
    size_t count[STACK_CALIB_KINDS]; /* paths of each list */
};

/* A stack's calibration set: the masters it applies, the faulty photosites
 * it repairs, and the view of them calibrating reads. It refers into
 * itself through use, so it is never moved or copied once filled. Owned
 * by the caller; freed with stack_calib_free (also after a failure). */
struct STACK_CALIB {
    STACK_MASTER bias;     /* empty when none */
    STACK_MASTER dark;     /* empty when none */
    STACK_MASTER flat;     /* empty when none */
    STACK_DEFECTS defects; /* positions to repair */
    STACK_CALIB_USE use;   /* the members above that hold data, NULL otherwise */
    int failed;            /* after a failure: 1 + the kind (STACK_KIND_*) of the master that could not be
                            * made or read, 0 when none alone was at fault */
};

/* Builds a master from the raw sensor counts of every frame of source,
 * combined photosite by photosite by winsorized sigma clipping (kappa 3
 * both ways), through a frame cache in work_folder. base (may be NULL) is
 * subtracted; is_flat normalises each colour to a mean of 1 (without a
 * base, the first frame's black levels come off first). *stop (may be
 * NULL) non-zero stops it between frames and strips; *progress_word (may
 * be NULL) goes 0..1000. A result code: 1 bad arguments, 3 frames (or the
 * base) of another size or layout, 4 a frame without sensor data, 5 out
 * of memory, 6 stopped, 8 the cache could not be written or read, 9 a
 * black flat colour, or the source's read error. On failure out is empty;
 * the cache is gone in every case. Job worker; rows spread over the
 * parallel loop. */
int stack_master_build(STACK_SOURCE *source, const STACK_MASTER *base, int is_flat, const char *work_folder, int *stop,
                       int *progress_word, STACK_MASTER *out);
/* Writes the master to exactly path as a one-plane 32-bit float FITS file
 * with the master cards. 0, 1 (no pixels, a zero size, a kind above 3 or
 * no path), 5 out of memory, 8 not written. */
int stack_master_save(const STACK_MASTER *master, int kind, const char *path);
/* 1 when path is a calibration master this program saved, with its kind
 * (0..3) and frames (0 when the file does not say) in the outputs (each
 * may be NULL); else 0. Reads the header only. Any thread. */
int stack_master_info(const char *path, int *kind_out, uint64_t *frames_out);
/* Reads a saved master into out (emptied first) and its kind into
 * *kind_out (may be NULL). 0; 1 bad arguments; 2 the file cannot be read;
 * 5 out of memory; 9 not a master this program saved (logged). */
int stack_master_load(const char *path, int *kind_out, STACK_MASTER *out);
/* Frees the pixels and empties the record; returns it (NULL for NULL). */
STACK_MASTER *stack_master_free(STACK_MASTER *master);

/* Finds the faulty photosites a master dark and a master flat (either may
 * be NULL) show: hot ones standing more than max(3, kappa) x max(0.5,
 * sigma) above the median of their same-colour neighbours in the dark
 * (sigma: the dark's robust noise), cold ones below half of it in the
 * flat. out is emptied first. 0, or -1 (out empty) for a NULL out, a flat
 * of another size than the dark, or no memory. Over 1% of the sensor is
 * a warning only. */
int stack_defects_find(const STACK_MASTER *dark, const STACK_MASTER *flat, float kappa, STACK_DEFECTS *out);
/* Frees the list and empties the record; returns it (NULL for NULL). */
STACK_DEFECTS *stack_defects_free(STACK_DEFECTS *list);
/* Calibrates the light's sensor plane in place: the offset (dark, scaled
 * by exposure against a bias when both are given, else bias, else the
 * light's black level) comes off, the flat is divided out, the light's own
 * black level is added back, saturated photosites stay as they are, and
 * the listed faulty photosites are replaced by the median of their
 * same-colour neighbours. 0; 1 NULL arguments; 4 no sensor plane; 3 a
 * master of another size or layout (logged; the light untouched). Any
 * thread; the masters and the list are only read. */
int stack_calibrate(RAW_IMAGE *light, const STACK_CALIB_USE *use);

/* The calibration set of a stack from its four lists: saved masters are
 * loaded, the other lists become frame sources (developed with demosaic
 * when a source develops) and are built into masters in the order bias,
 * dark, dark flat, flat (the flat with the dark flat, else the bias,
 * subtracted), the masters built are saved beside the lights as
 * "<stem>-master-<kind>.fits" under a free name when stem is given, and
 * the faulty photosites of the dark and flat are found. Frame caches go to
 * work_folder. out is emptied first and filled on success. A result code:
 * 1 bad arguments, 3, 4, 5, 6, 8 as stack_master_build, 9 a saved master
 * given as another kind or a black flat, or a frame's read error; on
 * failure out is empty. Job worker. */
int stack_masters_build_span(const STACK_CALIB_FILES *files, unsigned demosaic, const char *stem,
                             const char *work_folder, int *stop, const STACK_PROGRESS *progress, STACK_CALIB *out);
/* The same with the lists already opened: four sources (NULL where none)
 * and four saved masters (empty where none; presets may be NULL), in the
 * order bias, dark, flat, dark flat. The saved masters used are moved into
 * out (their records emptied); masters taken from saved files are not
 * saved again. */
int stack_masters_from_span(STACK_SOURCE *const sources[STACK_CALIB_KINDS], STACK_MASTER presets[STACK_CALIB_KINDS],
                            const char *stem, const char *work_folder, int *stop, const STACK_PROGRESS *progress,
                            STACK_CALIB *out);
/* The two above with a plain progress word going 0..1000. */
int stack_masters_build(const STACK_CALIB_FILES *files, unsigned demosaic, const char *stem, const char *work_folder,
                        int *stop, int *progress_word, STACK_CALIB *out);
int stack_masters_from(STACK_SOURCE *const sources[STACK_CALIB_KINDS], STACK_MASTER presets[STACK_CALIB_KINDS],
                       const char *stem, const char *work_folder, int *stop, int *progress_word, STACK_CALIB *out);
/* Per kind, the frames a build of files will read: a list's count, but 0
 * for a list that is one saved master, and 0 for the dark flats when the
 * flats are one saved master; all 0 for NULL. */
void stack_calib_frames(const STACK_CALIB_FILES *files, size_t counts[STACK_CALIB_KINDS]);
/* The sum of stack_calib_frames. */
size_t stack_calib_frame_total(const STACK_CALIB_FILES *files);
/* 1 when a calibration master can come of the file at path: an existing
 * regular file that is a saved master (of any kind), a RAW file or one
 * whose extension the kind table does not know (both read by the RAW
 * decoder), or a FITS sensor mosaic; 0 for a picture without sensor data
 * (JPEG, PNG, TIFF and the other developed kinds, a FITS image that is no
 * mosaic), for what is no file (missing, a folder) and for NULL. Reads at
 * most the header of a FITS file. Any thread. */
int stack_calib_file_usable(const char *path);
/* Frees the masters and the defect list and zeroes the set; NULL does
 * nothing; harmless on an emptied set. */
void stack_calib_free(STACK_CALIB *set);

// ---- deep-sky stacking, SER files and videos ----

/* Where one light of a deep-sky stack landed; one per light of the source,
 * zeroed first, left zeroed for a light not combined. */
struct STACK_PLACEMENT {
    int32_t used; /* 1 for a combined light */
    float dx, dy; /* pixels: where the light's transform puts the reference's centre, minus that centre */
    float angle;  /* degrees: the rotation of its transform */
    float weight; /* its combine weight, the reference's 1 */
};

/* Sets the folder for stack work files (masters, the deep-sky cache); NULL
 * or "" sets none. A path of 1024 bytes or more is refused (logged; the
 * folder stays as it was) and gives -1, never cut. On success the frame
 * cache folders a stack killed before its end left in it, whose lock no
 * process holds, are removed, and 0 is returned. Call at start-up, before
 * any stack runs. */
int stack_set_work_folder(const char *path);
/* The folder set for stack work files; "" when none is set. */
const char *stack_work_folder(void);
/* The deep-sky stack of a source's lights (mode 3): every light's stars
 * are measured, poor lights left out, the rest weighted, registered on
 * their stars to the best light, normalised and combined with rejection
 * through a frame cache in work_folder. masters: the calibration set's use
 * (NULL: none); opts NULL: the defaults. placements (may be NULL): one
 * record per light. *frames_combined (may be NULL) the lights combined.
 * 0 with a linear result in *image_out and the reference's calibrated
 * RAW_IMAGE in *raw_out (both the caller's), or a result code with both
 * NULL: 1 bad arguments or fewer than 2 lights, 3 lights of other sizes,
 * a stack over the size limit or a mosaic canvas over 25 frames, 5, 6, 7
 * fewer than 2 lights registered, 8 the cache failed, 10 not enough disk
 * space, 11 no comet found, or a light's read error. With mosaic the
 * lights are panels placed through one another on the box of all of
 * them; with comet 1 the stack follows the comet, with comet 2 the
 * comet's stack is added onto the stars'.
 * Progress as base plus its share of span. Job worker. */
int stack_deepsky_span(STACK_SOURCE *src, const STACK_CALIB_USE *masters, const STACK_OPTIONS *opts,
                       const char *work_folder, int *stop, const STACK_PROGRESS *progress,
                       STACK_PLACEMENT *placements, size_t *frames_combined, PIPE_IMAGE **image_out,
                       RAW_IMAGE **raw_out);
/* The same with a plain progress word going 0..1000. */
int stack_deepsky(STACK_SOURCE *src, const STACK_CALIB_USE *masters, const STACK_OPTIONS *opts,
                  const char *work_folder, int *stop, int *progress_word, STACK_PLACEMENT *placements,
                  size_t *frames_combined, PIPE_IMAGE **image_out, RAW_IMAGE **raw_out);
/* A source over the frames of a SER file (at most 100000; a file that
 * holds fewer whole frames than its header says opens with those), Bayer
 * frames developed with demosaic (3 and above: 1), monochrome and colour
 * frames scaled to 0..1; only Bayer frames have a sensor plane. NULL with
 * a code in *err (may be NULL): 1 no path, 2 not an ordinary file that can
 * be read, 5 out of memory, 9 not a SER file or a layout not read. The
 * file stays open until the source is freed. */
STACK_SOURCE *stack_source_ser(const char *path, unsigned demosaic, int *err);
/* A source over the frames of a video: ffprobe (beside the ffmpeg program,
 * NULL or "" for the one on the search path) counts them, and one ffmpeg
 * child decodes them as they are read, restarted when a read goes back.
 * Frames are linear RGB without a sensor plane. NULL with a code in *err
 * (may be NULL): 1 no path, 2 the file or a program cannot be read or
 * run, 5 out of memory, 9 no countable video stream, frames too large or
 * more than 100000 of them. */
STACK_SOURCE *stack_source_video(const char *path, const char *ffmpeg, int *err);
#define STACK_VIDEO_CHECK_MS 20000 /* how long stack_video_check waits for the size, at most */
/* Whether a video's frames can be stacked at all, asked before a stack is
 * set up: ffprobe (as for stack_source_video) tells the size of the first
 * video stream only, within STACK_VIDEO_CHECK_MS. 9 with the reason in
 * words in why ("its frames are 134 megapixels, more than this program
 * stacks") when the frames are above 2^26 pixels or a side above 65535; 0
 * otherwise, also when the size cannot be told (the run then says why); 1
 * for no path. */
int stack_video_check(const char *path, const char *ffmpeg, char *why, size_t size);

// ---- stack runs ----

#define STACK_MAX_FILES 100000 /* files of one run at most */

/* The image stack of two to 100000 files: deep-sky runs check the disk
 * and build the calibration masters of calib (may be NULL) first; the
 * mode of opts (NULL: an average) stacks them; the result is written
 * beside the first file as "{name}-stack.tif" (a free name when taken),
 * with a FITS copy for deep-sky and a starting edit in its sidecar, and
 * its path copied into out_path. stop, progress (0..1000), report,
 * frames_used and failed_master may be NULL. A result code; nothing is
 * written on failure. *failed_master gets the kind (STACK_KIND_*) of the
 * calibration master whose making or reading failed the run, else -1. */
int stack_run_files_with(char **paths, size_t count, unsigned demosaic, const STACK_OPTIONS *opts,
                         const STACK_CALIB_FILES *calib, int *stop, int *progress, STACK_FRAME *report,
                         size_t *frames_used, char *out_path, size_t out_size, int *failed_master);
/* stack_run_files_with without calibration frames. */
int stack_run_files(char **paths, size_t count, unsigned demosaic, const STACK_OPTIONS *opts, int *stop, int *progress,
                    STACK_FRAME *report, size_t *frames_used, char *out_path, size_t out_size);
/* The stack of the frames of one SER file or video (ffmpeg: the program
 * that decodes videos), written as stack_run_files_with does. 1 for a
 * source of fewer than two frames. */
int stack_run_frames_file(const char *path, const char *ffmpeg, unsigned demosaic, const STACK_OPTIONS *opts,
                          int *stop, int *progress, STACK_FRAME *report, size_t *frames_used, char *out_path,
                          size_t out_size);
/* The source of a run: two or more paths are a file list; one path is a
 * SER file (".ser") or a video (".avi", ".mp4", ".mov", ".mkv", ".m4v",
 * ".webm"), compared without case. NULL with a code in *err (1 for
 * anything else). */
STACK_SOURCE *stack_source_open(char **paths, size_t count, const char *ffmpeg, unsigned demosaic, int *err);
/* 1 for a path with one of the extensions of a SER file or a video; 0
 * otherwise (also NULL). */
int stack_is_frames_file(const char *path);
/* 1 for a path with one of the six extensions of a video; 0 otherwise. */
int stack_is_video_file(const char *path);
/* Whether the disk holds the deep-sky cache of frames frames of width x
 * height at scale (below 1 counts as 1) with the calibration frames of
 * calib: *needed and *free_bytes (either may be NULL) get the need with
 * its 256 MiB margin and the free space of the work folder (the set one,
 * else first_path's folder, else "."), copied into folder when given. 0
 * room enough, or the free space cannot be asked; 1 bad arguments; 10 not
 * enough (logged). */
int stack_deepsky_room(const char *first_path, unsigned width, unsigned height, size_t frames, unsigned scale,
                       const STACK_CALIB_FILES *calib, size_t *needed, size_t *free_bytes, char *folder,
                       size_t folder_size);
/* The cache bytes of a deep-sky run without the margin: the largest of the
 * lights (frames x scale^2 x 6 bytes a pixel) and each calibration kind
 * (counts[k] x 2 bytes a photosite; counts may be NULL). */
size_t stack_deepsky_cache_bytes(unsigned width, unsigned height, size_t frames, const size_t *counts,
                                 unsigned scale);

#endif
