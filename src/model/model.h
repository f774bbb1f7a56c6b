/* model: the program's machine-learning models, run through ONNX Runtime,
 * which is loaded at run time and never linked.
 *
 * Five parts:
 * - the runtime: finds the runtime's library on first need, checks that its
 *   interface is new enough, makes the one runtime environment of the
 *   process, chooses a graphics-card backend among those the library offers
 *   and keeps the texts the interface shows about it; owns MODEL_SETTINGS;
 * - sessions: one model loaded and ready to run, on the graphics card when
 *   allowed, else on the processor; card runs are repeated until two agree,
 *   and a session whose card fails moves to the processor; every run in
 *   flight is stopped when the program closes;
 * - the store: the fixed catalogue of the published models the program
 *   can use, their files in the per-user cache folder "models", checked
 *   downloads through the outside program curl, and digest checks;
 * - noise reduction: the pipeline's denoise hook, which runs a model over an
 *   image in overlapping tiles blended by ramps and mixes the result with
 *   the unfiltered image;
 * - face and eye measures: the face detector and the landmark model give
 *   the number of faces of a picture and how open the least open eyes are.
 *
 * Any thread may call any function. Failures are reported in an error
 * buffer given by the caller: the text is made empty first, nothing is
 * written for a NULL buffer or a size of 0, and a failure of the runtime
 * reads as what was being done, ": " and the runtime's own message. Texts
 * returned as const char * (version, states, names, labels, catalogue rows)
 * belong to the module and live as long as the process. */
#ifndef VELT_MODEL_H
#define VELT_MODEL_H

#include <atomic>
#include <cstddef>
#include <cstdint>

#define MODEL_BACKEND_SIZE 64    /* bytes of MODEL_SETTINGS.backend */
#define MODEL_LIBRARY_SIZE 1024  /* bytes of MODEL_SETTINGS.library */
#define MODEL_MAX_RANK 4         /* tensors have rank 1 to 4 */
#define MODEL_RUNS_MAX 64        /* runs in flight that model_runtime_stop_all can reach */
#define MODEL_CARD_RUNS 6        /* card runs tried before a session gives up on the card */
#define MODEL_PATH_SIZE 4096     /* bytes of a path built by the store */
#define MODEL_STORE_ROWS 8       /* rows of the catalogue */
#define MODEL_SIZE_CEILING 2147483648LL /* bytes a download of unknown size may take */

// ---- runtime ----

/* The model settings kept in settings.json ("models_backend",
 * "models_device", "models_threads", "models_optimise", "models_log_level",
 * "models_library"). Plain record, copied whole. */
struct MODEL_SETTINGS {
    char backend[MODEL_BACKEND_SIZE];  /* provider name to prefer ("CUDAExecutionProvider"), "" automatic */
    int32_t device;                    /* graphics card number, 0 and up */
    int32_t threads;                   /* threads inside one run, 0 lets the runtime decide */
    int32_t optimise;                  /* graph optimisation: 0 all, 1 extended, 2 basic, 3 none */
    int32_t log_level;                 /* the runtime's own logging, 0 most verbose .. 4 fatal only */
    char library[MODEL_LIBRARY_SIZE];  /* absolute path of the runtime library to try first, "" none */
};

/* Puts ORT_DISABLE_TELEMETRY=1 into the environment (when it is not
 * already), which keeps the runtime from reporting usage to its maker and
 * from writing a device identifier; it is read as the runtime starts. Call
 * on the main thread before any other thread starts: setenv races with
 * any thread reading the environment. 0, or -1 when it could not be set. */
int model_runtime_quiet_env(void);
/* Fills s with the defaults: all zero, log_level 2. NULL does nothing. */
void model_runtime_settings_defaults(MODEL_SETTINGS *s);
/* Takes a copy of s (NULL: the defaults) brought into range: device and
 * threads below 0 become 0, optimise outside 0..3 becomes 0, log_level
 * outside 0..4 becomes 2, the texts end in NUL. backend, library and
 * log_level count only before the runtime was loaded; device, threads and
 * optimise at every session opened afterwards. */
void model_runtime_configure(const MODEL_SETTINGS *s);
/* 1 when the runtime is loaded (loading it on the first call), else 0. */
int model_runtime_available(void);
/* The runtime's version text ("unknown" when it does not tell; "" when no
 * library was found). Loads on the first call. */
const char *model_runtime_version(void);
/* The text the interface shows: the processor-fallback text once the card
 * failed, else the state text. Loads on the first call. */
const char *model_runtime_state(void);
#define MODEL_REFUSAL_SIZE 256 /* bytes of model_runtime_file_refusal's text, NUL included */
/* Why the load did not use the runtime file of the settings (it could not
 * be loaded, or is not a runtime this program can use: not ONNX Runtime,
 * or too old), in words for a notice: "settings.json names <file> as the
 * ONNX Runtime file, but it <why>. The usual places are searched instead;
 * View > Libraries... sets another.", into text (size bytes). 1 the first
 * time it is asked after a load that did not use the file, else 0; never
 * loads. Any thread. */
int model_runtime_file_refusal(char *text, size_t size);
/* Allows (non-zero) or forbids the graphics card for sessions opened from
 * now on. */
void model_runtime_set_gpu(int allow);
/* 1 when the runtime is loaded, a backend was chosen, the card is allowed
 * and has not failed. Loads on the first call. */
int model_runtime_gpu_active(void);
/* Fills names (and labels when not NULL) with the backends the loaded
 * runtime offers, in the order of preference, at most capacity of them;
 * returns how many. 0 when the runtime is unavailable, names is NULL or
 * capacity is not positive. */
int model_runtime_list_backends(const char **names, const char **labels, int capacity);
/* Deletes the files of the cache folder "models-compiled"; their number,
 * or -1 when the folder or its listing cannot be had. */
int model_runtime_clear_compiled(void);

// ---- sessions ----

/* One opened model; owned by whoever opened it, freed with
 * model_session_free. Any number of threads may run it at once. */
struct MODEL_SESSION;

/* Opens a model from memory (the bytes may be freed afterwards); data
 * folder (NULL or "": none) is where its external weights are. On the card
 * when the runtime allows it. A new session, or NULL with the error. */
MODEL_SESSION *model_session_open_memory(const void *bytes, size_t count, const char *data_folder, char *error,
                                         size_t error_size);
/* Opens a model file (its external weights beside it), prepared on a
 * thread of its own so that the waiting caller gives up within 0.1 s once
 * the program closes ("stopped: the program is closing"). */
MODEL_SESSION *model_session_open(const char *path, char *error, size_t error_size);
/* model_session_open with the card allowed only when allow_card is
 * non-zero. */
MODEL_SESSION *model_session_open_with(const char *path, int allow_card, char *error, size_t error_size);
/* Runs the session on input (a float tensor of rank 1 to 4 whose element
 * count is the product of shape) and hands back one output (index below 0:
 * the last): *out a new float array the caller frees with free(), its rank
 * and its dimensions in out_shape. 0, or -1 with the error and *out NULL. */
int model_session_run(MODEL_SESSION *session, const float *input, const int64_t *shape, int rank, int output,
                      float **out, int64_t out_shape[MODEL_MAX_RANK], int *out_rank, char *error,
                      size_t error_size);
/* The same for the first n outputs: outs[i], out_shapes[i], out_ranks[i]. */
int model_session_run_outputs(MODEL_SESSION *session, const float *input, const int64_t *shape, int rank, int n,
                              float **outs, int64_t (*out_shapes)[MODEL_MAX_RANK], int *out_ranks, char *error,
                              size_t error_size);
/* "processor", the backend's label, or "" for NULL. */
const char *model_session_device(const MODEL_SESSION *session);
/* Frees *session (NULL is fine) and sets it to NULL. */
void model_session_free(MODEL_SESSION **session);
/* Asks every run in flight to stop and refuses new work from now on. */
void model_runtime_stop_all(void);
/* 1 once model_runtime_stop_all ran. */
int model_runtime_closing(void);
/* Preparations whose waiter gave up and that have not finished yet; the
 * program leaves with an immediate exit while it is not 0. */
int model_runtime_abandoned(void);

// ---- store ----

enum MODEL_KIND {
    MODEL_KIND_SUBJECT = 0, /* subject mask */
    MODEL_KIND_SKY = 1,     /* sky mask */
    MODEL_KIND_DENOISE = 2, /* noise reduction */
    MODEL_KIND_TONE = 3,    /* tone curves */
    MODEL_KIND_FACE = 4     /* face detection and landmarks */
};

/* One catalogue row. NULL texts are absent fields. */
struct MODEL_INFO {
    const char *id;           /* the identifier edits refer to */
    const char *title;        /* shown to the user and in messages */
    int kind;                 /* MODEL_KIND_* */
    const char *file;         /* the model file's name in the cache folder "models" */
    const char *url;          /* https address of the file, or of the ZIP archive holding it */
    int64_t size;             /* bytes of what url gives */
    const char *sha256;       /* 64 lower-case hex digits of what url gives */
    const char *data_file;    /* the model's external weights, or NULL */
    const char *data_url;
    int64_t data_size;
    const char *data_sha256;
    const char *licence;      /* the licence's short name */
    const char *licence_url;
    const char *member;       /* the model's name inside the archive, or NULL: url is the model itself */
    int64_t member_size;
    const char *member_sha256;
};

/* Rows of the catalogue (MODEL_STORE_ROWS). */
int model_store_count(void);
/* The row at index, NULL outside 0..count-1. */
const MODEL_INFO *model_store_at(int index);
/* The row of that id, or NULL (also for NULL). */
const MODEL_INFO *model_store_find(const char *id);
/* The row that serves a role: 0 subject mask, 1 sky mask, 2 noise
 * reduction, 3 tone curves, 4 face detection; NULL for any other. */
const MODEL_INFO *model_store_for_role(int role);
/* The caveat the models window shows for the row, or NULL. */
const char *model_store_caveat(const MODEL_INFO *row);
/* "<cache folder models>/<name>": 0, or -1 when the folder is unavailable
 * or the path does not fit. */
int model_store_path(const char *name, char *out, size_t size);
/* model_store_path of the row's file; -1 for NULL. */
int model_store_file_path(const MODEL_INFO *row, char *out, size_t size);
/* 1 when the row's files are in the cache with their expected sizes (no
 * digest is computed), else 0. */
int model_store_is_fetched(const MODEL_INFO *row);
/* Downloads the row's files with curl (from mirror + "/" + name when a
 * mirror is given) and checks their sizes and digests before they take
 * their names. Run on one thread at a time; cancel (may be NULL) is set by
 * another. 0, or -1 with the error. */
int model_store_fetch(const MODEL_INFO *row, const char *mirror, const std::atomic<int32_t> *cancel, char *error,
                      size_t error_size);
/* Deletes the row's files from the cache: 0, or -1 when a path cannot be
 * made or a present file cannot be removed. */
int model_store_delete(const MODEL_INFO *row);
/* The path of the row's model file once its digest was checked (once per
 * process): 0, or -1 with the error. */
int model_store_checked_path(const MODEL_INFO *row, char *out, size_t size, char *error, size_t error_size);
#define MODEL_STORE_DAMAGED -1 /* model_store_state: here, but not the published file */
#define MODEL_STORE_ABSENT 0   /* not fetched */
#define MODEL_STORE_HERE 1     /* here and intact */
/* Whether the row's model can be used: MODEL_STORE_ABSENT when its files
 * are missing or of the wrong size, MODEL_STORE_DAMAGED when their digest
 * differs from the published one, else MODEL_STORE_HERE. The digest is
 * computed as model_store_checked_path does, once per process for an
 * intact file, and once per change for a damaged one. */
int model_store_state(const MODEL_INFO *row);
/* A session of the row's checked model file, or NULL with the error. */
MODEL_SESSION *model_store_open(const MODEL_INFO *row, int allow_card, char *error, size_t error_size);
/* model_store_open with the card allowed. */
MODEL_SESSION *model_store_open_card(const MODEL_INFO *row, char *error, size_t error_size);

// ---- noise reduction and face measures (model_denoise.cpp, model_face.cpp) ----

struct PIPE_IMAGE;

/* One row of the noise-reduction table: how a model is tiled and fed. */
struct MODEL_DENOISE_INFO {
    const char *id;        /* the catalogue id edits name in "denoise_model" */
    int32_t tile;          /* T: side of a tile in pixels */
    int32_t multiple;      /* M: the input's sides are rounded up to a multiple of this */
    int32_t overlap;       /* OV: pixels shared by neighbouring tiles, and padding of the image */
    int32_t in_preview;    /* 1: runs in the live preview too */
    int32_t noise_channel; /* 1: a fourth input plane holds noise_level */
    int32_t linear;        /* 1: fed linear Rec. 2020 values, else sRGB-encoded 0..1 */
    float noise_level;     /* value of the fourth plane, 0..1 */
    float strength;        /* default strength, percent; an edit stores keep = 100 - strength */
    int32_t card_allowed;  /* 1: may run on the graphics card */
};

/* Runs the model named id over image (changed in place) in overlapping
 * tiles and mixes the result with the unfiltered image: keep (0..1) is the
 * share of the unfiltered image kept. preview is the edit's preview flag.
 * user is ignored, so the function is the pipeline's denoise hook as it
 * stands. 0, also when nothing was done (unknown or unfetched model, keep
 * of 1 or more, a preview run of a model not marked for it); -1 on
 * failure or stop, with the image unchanged. Any thread, several at once. */
int model_denoise_run(PIPE_IMAGE *image, const char *id, float keep, int preview, void *user);
/* Whether the model named id cannot run because it is not here: an id
 * that is neither in the table nor in the catalogue, or a model that is
 * not fetched. Then text (size bytes) says so in the user's words ("the
 * model %s is not installed: View > Models... fetches it", with the
 * model's title) and the result is 1; 0 for a model that can run, and for
 * NULL or "" (no model asked for). */
int model_denoise_missing(const char *id, char *text, size_t size);
/* The row's default strength in percent; 100 for NULL or an unknown id. */
float model_denoise_strength(const char *id);
/* The row's live-preview flag; 0 for NULL or an unknown id. */
int model_denoise_in_preview(const char *id);
/* model_session_device of the model's kept session; "" when it has none. */
const char *model_denoise_device(const char *id);
/* Binds the calling thread's progress counter (per mille) and stop flag
 * (non-zero stops) for the runs it makes; NULL, NULL unbinds. Both ints
 * stay the caller's; they are read and written with atomic operations. */
void model_denoise_bind_job(int *progress, int *stop);
/* Frees the kept sessions. No run may be in flight. */
void model_denoise_shutdown(void);

#define MODEL_FACES_MAX 8      /* faces face_detect keeps */
#define MODEL_FACE_MIN_WIDTH 40 /* pixels: narrower faces are not measured */

/* One detected face, in pixels of the measured image. */
struct MODEL_FACE_BOX {
    float score;  /* 0..1 */
    float x, y;   /* top-left corner */
    float width, height;
};

/* 1 when both face models are in the catalogue and fetched and the
 * runtime is available, else 0. */
int model_face_ready(void);
/* Finds the faces of image (a developed photograph, linear RGB) and how
 * open their eyes are: *openness the smallest, over the faces at least
 * MODEL_FACE_MIN_WIDTH wide whose landmarks convince, of each face's more
 * open eye (height over width), -1 when no face counted; *count (may be
 * NULL) the faces counted. 0, or -1 with the error. Measurements of
 * several threads run one after another. */
int model_face_measure(const PIPE_IMAGE *image, float *openness, int *count, char *error, size_t error_size);
/* The faces of image by the detector, at most MODEL_FACES_MAX, highest
 * score first, near-duplicates dropped: their number, or -1 with the
 * error. */
int face_detect(const PIPE_IMAGE *image, MODEL_FACE_BOX boxes[MODEL_FACES_MAX], char *error, size_t error_size);
/* The openness of one eye from landmark points (x, y, z per point) and its
 * six indices p1..p6: (|p2 - p6| + |p3 - p5|) / (2 |p1 - p4|) in x and y;
 * 0 when p1 and p4 coincide. */
float eye_openness(const float *points, const int eye[6]);
/* Frees both face sessions. No measurement may be in flight. */
void model_face_shutdown(void);

// ---- end of noise reduction and face measures ----

// ---- masks (model_mask.cpp) ----
// Subject, sky and background masks of local-correction regions: computed
// once per photograph and model, kept in an eight-entry memory cache and as
// files beginning "VELTMSK1" in the cache folder "masks". Any thread; one
// module lock guards the memory cache, the request list and the sessions,
// never a model run or a file.

#define MODEL_MASK_ROLES 5         /* 0 subject, 1 sky; 2..4 have no mask */
#define MODEL_MASK_CACHE 8         /* masks kept in memory */
#define MODEL_MASK_REQUESTS 8      /* slots of the request list */
#define MODEL_MASK_PATH_SIZE 4096  /* a photograph's path or a mask file's path, NUL included */
#define MODEL_MASK_MAX_SIDE 4096   /* a mask file's width and height at most */
#define MODEL_MASK_BINNED 1600     /* long edge of the develop a mask is computed from */

/* Asks for a mask to be computed later (the application core queues a
 * job); called without the module lock, on the thread that asked. */
typedef void (*MODEL_MASK_REQUESTER)(const char *path, int role, void *context);

/* 0 (the lock is made once), -1 when it cannot be made. */
int model_mask_init(void);
/* Frees the cached masks, the sessions and the requests; the module is
 * uninitialised again. No job or render may still be running. */
void model_mask_shutdown(void);
/* The callback that model_mask_get_or_queue asks through (NULL: none). */
void model_mask_set_requester(MODEL_MASK_REQUESTER requester, void *context);
/* Empties the request list, so that masks asked for before are asked for
 * again. */
void model_mask_clear_requests(void);
/* Region kind 3 subject and 5 background: role 0; 4 sky: role 1; else -1. */
int model_mask_model_of(int kind);
/* 1 when the mask is in the memory cache or in a valid mask file, else 0
 * (also before init). */
int model_mask_cached(const char *path, int role);
#define MODEL_MASK_ABSENT 1  /* model_mask_missing: the model is not fetched */
#define MODEL_MASK_DAMAGED 2 /* its file is here but damaged */
/* Whether a region of kind goes without its mask on the photograph at path
 * because the model that finds it cannot serve: a kind that has a mask,
 * whose model is not fetched (MODEL_MASK_ABSENT) or is damaged
 * (MODEL_MASK_DAMAGED, model_store_state: its digest is computed once per
 * process, or once per change of a damaged file), and whose mask of the
 * photograph is not cached either. Then text (size bytes) says so in the
 * user's words ("the model %s is not installed: View > Models... fetches
 * it", or "the model %s is damaged: View > Models... fetches it again",
 * with the model's title); else 0. */
int model_mask_missing(const char *path, int kind, char *text, size_t size);
/* The region-mask hook of the pipeline (ST_REGION_MASK_FN; user is
 * ignored): a new copy of the mask of the photograph for the region kind,
 * width x height floats 0..1 that the caller frees, or NULL; a mask not
 * cached is asked for once through the requester. */
float *model_mask_get_or_queue(const char *path, int kind, uint32_t *width, uint32_t *height, void *user);
/* Computes the role's mask of the photograph now and keeps it (file and
 * memory): 0, or -1 with the error. */
int model_mask_compute(const char *path, int role, char *error, size_t error_size);
/* The mask file's path of the photograph and role into out
 * (MODEL_MASK_PATH_SIZE bytes): 0, or -1 (no model for the role, no path,
 * no cache folder, too long). */
int mask_cache_path(const char *path, int role, char out[MODEL_MASK_PATH_SIZE]);
/* The planar model input (3 x n x n floats into out) of an image: each
 * cell the mean of the source pixels it covers, then (v - mean[c]) /
 * deviation[c] when both triples are given. */
void mask_make_input(const PIPE_IMAGE *image, int n, const float *mean, const float *deviation, float *out);

// ---- end of masks ----

// ---- SepLUT tone curves (model_seplut.cpp) ----
// AI Auto's network, run on the processor from a PyTorch checkpoint: three
// curves of 17 points from a developed picture. Any thread; one module
// mutex serialises loading and running.

struct EDIT_PARAMS;

#define MODEL_SEPLUT_POINTS 17 /* points of a proposed curve */

/* The proposal: red, green and blue; point k is the output for the
 * display-encoded input k / 16. */
struct MODEL_SEPLUT_RESULT {
    float curve[3][MODEL_SEPLUT_POINTS];
};

/* Runs the network of the checkpoint at path (read once and kept while the
 * path stays the same) on the developed image into result. 0, or -1 (the
 * message says why for a checkpoint that cannot be used; result untouched). */
int model_seplut_run(const char *path, const PIPE_IMAGE *image, MODEL_SEPLUT_RESULT *result, char *message,
                     size_t message_size);
/* Removes the lift and draws the curves towards the identity so that the
 * image is brightened and tinted only so much. */
void model_seplut_temper(MODEL_SEPLUT_RESULT *result, const PIPE_IMAGE *image);
/* 1 when every curve rises by at least 0.4 from its first to its last point,
 * else 0 (also for NULL). */
int model_seplut_usable(const MODEL_SEPLUT_RESULT *result);
/* Writes the proposal into the edit's red, green and blue curves as 16
 * non-decreasing points each. */
void model_seplut_set_curves(const MODEL_SEPLUT_RESULT *result, EDIT_PARAMS *edit);
/* Frees the kept checkpoint. */
void model_seplut_shutdown(void);

// ---- end of SepLUT tone curves ----

// ---- test hooks ----

/* Forgets the runtime (load state, texts, backend, flags, closing flag and
 * settings) so that the next call loads again; the library stays mapped.
 * No session may be open and no run or preparation in flight. */
void _model_runtime_reset(void);
/* skip non-zero: the load does not look for the runtime scripts/setup
 * installed beside the build, as a program installed elsewhere would not
 * find it; 0 looks for it again. */
void _model_runtime_skip_setup(int skip);
/* Uses rows (count of them, at most MODEL_STORE_ROWS) as the catalogue, or
 * the real one again for NULL; clears the verified flags either way. */
void _model_store_set_catalogue(const MODEL_INFO *rows, int count);
/* Uses the catalogue with the sizes and digests of a test's stand-in files,
 * read from the file list: a line "id name size sha256" stands for the
 * file of that name of the row of that id: its model file, its data file,
 * the archive it downloads (the last part of its address) or, for a row
 * with an archive, the model unpacked from it (the row's file). Other
 * lines are ignored. The number of files taken, or -1 when the list cannot
 * be read (the catalogue is then left as it is). */
int _model_store_use_stand_ins(const char *list);
/* How long before its digest check a damaged file must have last changed
 * for the check to be remembered (its stamp then tells a later change);
 * below 0 gives the two seconds again. */
void _model_store_set_stamp_margin(int64_t ns);
/* The bytes a download of unknown size may take; 0 gives
 * MODEL_SIZE_CEILING again. */
void _model_store_set_size_ceiling(int64_t bytes);

/* One tile of a noise-reduction run as the model is given it: its origin
 * in the padded image (the image with overlap pixels added on every side),
 * its used size, the tensor's size and planes (1, planes, ph, pw). */
struct MODEL_DENOISE_TILE {
    int32_t index, count;         /* this tile, tiles in the run */
    int64_t x, y;                 /* origin in padded coordinates */
    int32_t tw, th;               /* used size */
    int32_t pw, ph;               /* tensor size */
    int32_t planes;               /* 3, or 4 with the noise-level plane */
    const float *tensor;          /* planar, planes * ph * pw floats */
};
/* Calls fn(tile, user) for each tile just before it runs, on the running
 * thread; NULL removes it. Set while no run is in flight. */
void _model_denoise_set_tile_hook(void (*fn)(const MODEL_DENOISE_TILE *tile, void *user), void *user);

#endif
