/* model: the program's machine-learning models, run through ONNX Runtime,
 * which is loaded at run time and never linked.
 *
 * Three parts:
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
 *   downloads through the outside program curl, and digest checks.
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
/* A session of the row's checked model file, or NULL with the error. */
MODEL_SESSION *model_store_open(const MODEL_INFO *row, int allow_card, char *error, size_t error_size);
/* model_store_open with the card allowed. */
MODEL_SESSION *model_store_open_card(const MODEL_INFO *row, char *error, size_t error_size);

// ---- test hooks ----

/* Forgets the runtime (load state, texts, backend, flags, closing flag and
 * settings) so that the next call loads again; the library stays mapped.
 * No session may be open and no run or preparation in flight. */
void _model_runtime_reset(void);
/* Uses rows (count of them, at most MODEL_STORE_ROWS) as the catalogue, or
 * the real one again for NULL; clears the verified flags either way. */
void _model_store_set_catalogue(const MODEL_INFO *rows, int count);

#endif
