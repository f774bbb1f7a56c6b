/* model_int: what the runtime, session and store files of src/model share
 * and no other module sees. */
#ifndef MODEL_INT_H
#define MODEL_INT_H

#include <atomic>
#include <cstddef>
#include <mutex>

#include "model/model.h"
#include "model/model_ort.h"

#define MODEL_BACKENDS 5        /* rows of the backend table */
#define MODEL_VERSION_SIZE 32   /* version text: 31 characters and NUL */
#define MODEL_STATE_SIZE 200    /* state texts */
#define MODEL_ERROR_SIZE 256    /* error texts made inside the module */

/* One row of the backend table, in the order of preference. */
struct MODEL_BACKEND {
    const char *provider; /* the runtime's provider name */
    const char *label;    /* shown to the user */
};
extern const MODEL_BACKEND model_backends[MODEL_BACKENDS];

/* The one runtime of the process. The load state goes from 0 to 1 or -1
 * once, under the platform's load lock; what the load sets is then read
 * without a lock. */
struct MODEL_RUNTIME {
    std::atomic<int> load_state{0};    /* 0 not tried, 1 loaded, -1 unavailable */
    ORT_TABLE api = nullptr;           /* the runtime's function table once loaded */
    OrtEnv *env = nullptr;             /* the runtime environment once loaded */
    int backend = -1;                  /* chosen row of model_backends, -1 none */
    std::atomic<int> card_allowed{1};  /* model_runtime_set_gpu */
    std::atomic<int> card_failed{0};   /* a backend or a model failed on the card; never cleared */
    std::atomic<int> card_worked{0};   /* a session was created on the card */
    std::atomic<int> first_quiet{1};   /* the first session creation still silences standard error */
    std::atomic<int> closing{0};       /* model_runtime_stop_all ran */
    std::atomic<int> abandoned{0};     /* preparations given up by their waiter, not finished */
    std::mutex lock;                   /* guards runs[] */
    OrtRunOptions *runs[MODEL_RUNS_MAX] = {}; /* run options of the runs in flight, NULL for free slots */
};
extern MODEL_RUNTIME model_rt;

/* The session record (model.h declares it opaque). */
struct MODEL_SESSION {
    OrtSession *session;
    char *input_name;                      /* own copy */
    char **output_names;                   /* own copies, output_count of them */
    size_t output_count;
    int backend;                           /* row of model_backends, -1 on the processor */
    char *path;                            /* own copy, kept for a card session opened from a file */
    std::atomic<MODEL_SESSION *> twin;     /* the same file on the processor, once the card failed */
};

/* Loads the runtime once; 1 when it is loaded. */
int model_load_locked(void);
/* Adds the chosen backend to options: 0, or -1 (logged). */
int model_add_gpu(OrtSessionOptions *options);
/* A copy of the settings in force. */
MODEL_SETTINGS model_settings_now(void);
/* Writes "what: <runtime message>" into error, logs it at error level,
 * releases status and returns -1. */
int model_failed(OrtStatus *status, const char *what, char *error, size_t error_size);
/* Makes error empty (when there is one). */
void model_error_clear(char *error, size_t error_size);
/* printf into error (when there is one). */
void model_error_set(char *error, size_t error_size, const char *format, ...) __attribute__((format(printf, 3, 4)));

#endif
