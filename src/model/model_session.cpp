/* model_session: opening models in the runtime, running them on float
 * tensors, and moving a session to the processor when the card fails.
 *
 * Sections: options and opening; preparation on a thread of its own; the
 * run registry; one run; the public calls.
 *
 * A session may be run by several threads at once: nothing here serialises
 * runs. The runtime lock guards only the registry of runs in flight; a
 * processor twin is installed by compare-and-swap; a preparation record is
 * guarded by its own mutex and freed by whoever drops its last reference,
 * so a preparation that outlives its waiter frees itself and its session.
 * Never runs a model with a tensor whose size it has not checked. */
#include "model/model_int.h"

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <pthread.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "platform/platform.h"
#include "q_common.h"
#include "q_log.h"

static const char *const STOPPED = "stopped: the program is closing";

/* The runtime's graph optimisation level of each `optimise` value. */
static const int OPTIMISATION[4] = {ORT_OPTIMISE_ALL, ORT_OPTIMISE_EXTENDED, ORT_OPTIMISE_BASIC, ORT_OPTIMISE_NONE};

// ---- options and opening ----

/* New session options for one open: the model's data folder, threads,
 * optimisation and, when the card may be used, the chosen backend. A
 * backend that cannot be added marks the card failed and the options are
 * made again for the processor. 0, or -1 with the error. */
static int make_options(const char *data_folder, int allow_card, OrtSessionOptions **out, int *on_card, char *error,
                        size_t error_size)
{
    ORT_TABLE api = model_rt.api;
    MODEL_SETTINGS s = model_settings_now();
    for (;;) {
        *out = NULL;
        *on_card = 0;
        OrtSessionOptions *options = NULL;
        OrtStatus *status = ORT(api, CreateSessionOptions)(&options);
        if (status) return model_failed(status, "session options", error, error_size);
        if (data_folder && data_folder[0]) {
            status = ORT(api, AddSessionConfigEntry)(options, "session.model_external_initializers_file_folder_path",
                                                     data_folder);
            if (status) {
                ORT(api, ReleaseSessionOptions)(options);
                return model_failed(status, "the model's data folder", error, error_size);
            }
        }
        status = ORT(api, SetIntraOpNumThreads)(options, s.threads);
        if (status) model_failed(status, "threads", NULL, 0);
        status = ORT(api, SetSessionGraphOptimizationLevel)(options, OPTIMISATION[s.optimise]);
        if (status) model_failed(status, "optimisation", NULL, 0);
        if (allow_card && model_rt.backend >= 0 && model_rt.card_allowed.load() && !model_rt.card_failed.load()) {
            if (model_add_gpu(options) == 0) {
                *out = options;
                *on_card = 1;
                return 0;
            }
            model_rt.card_failed.store(1);
            q_log(LOG_WARNING, "model: %s could not be used, models run on the processor",
                  model_backends[model_rt.backend].label);
            ORT(api, ReleaseSessionOptions)(options);
            allow_card = 0;
            continue;
        }
        *out = options;
        return 0;
    }
}

/* A copy of a name the runtime allocated, which goes back to it. */
static char *take_name(OrtAllocator *allocator, char *name)
{
    char *copy = q_dup_text(name);
    OrtStatus *status = ORT(model_rt.api, AllocatorFree)(allocator, name);
    if (status) model_failed(status, "freeing a name", NULL, 0);
    return copy;
}

/* Reads the one input's and every output's name into s: 0, or -1. */
static int read_names(MODEL_SESSION *s, char *error, size_t error_size)
{
    ORT_TABLE api = model_rt.api;
    OrtAllocator *allocator = NULL;
    OrtStatus *status = ORT(api, GetAllocatorWithDefaultOptions)(&allocator);
    if (status) return model_failed(status, "allocator", error, error_size);
    size_t inputs = 0, outputs = 0;
    status = ORT(api, SessionGetInputCount)(s->session, &inputs);
    if (status) return model_failed(status, "inputs", error, error_size);
    status = ORT(api, SessionGetOutputCount)(s->session, &outputs);
    if (status) return model_failed(status, "outputs", error, error_size);
    if (inputs != 1 || outputs < 1) {
        model_error_set(error, error_size, "a model with %zu inputs and %zu outputs, one input is expected", inputs,
                        outputs);
        return -1;
    }
    char *name = NULL;
    status = ORT(api, SessionGetInputName)(s->session, 0, allocator, &name);
    if (status) return model_failed(status, "input name", error, error_size);
    s->input_name = take_name(allocator, name);
    s->output_names = static_cast<char **>(calloc(outputs, sizeof(char *)));
    if (!s->input_name || !s->output_names) {
        model_error_set(error, error_size, "no memory for the model's names");
        return -1;
    }
    s->output_count = outputs;
    for (size_t i = 0; i < outputs; i++) {
        status = ORT(api, SessionGetOutputName)(s->session, i, allocator, &name);
        if (status) return model_failed(status, "output name", error, error_size);
        s->output_names[i] = take_name(allocator, name);
        if (!s->output_names[i]) {
            model_error_set(error, error_size, "no memory for the model's names");
            return -1;
        }
    }
    return 0;
}

static MODEL_SESSION *open_memory(const void *bytes, size_t count, const char *data_folder, int allow_card,
                                  char *error, size_t error_size)
{
    model_error_clear(error, error_size);
    if (!bytes || count == 0) {
        model_error_set(error, error_size, "no model data");
        return NULL;
    }
    if (!model_load_locked()) {
        model_error_set(error, error_size, "%s", model_runtime_state());
        return NULL;
    }
    ORT_TABLE api = model_rt.api;
    OrtSessionOptions *options = NULL;
    int on_card = 0;
    if (make_options(data_folder, allow_card, &options, &on_card, error, error_size) != 0) return NULL;

    OrtSession *handle = NULL;
    int quiet = model_rt.first_quiet.exchange(0) && platform_quiet_stderr(1) == 0;
    OrtStatus *status = ORT(api, CreateSessionFromArray)(model_rt.env, bytes, count, options, &handle);
    if (quiet) platform_quiet_stderr(0);
    ORT(api, ReleaseSessionOptions)(options);
    if (status) {
        if (on_card) {
            model_failed(status, "loading the model on the graphics card", NULL, 0);
            q_log(LOG_WARNING, "model: loaded on the processor instead");
            /* A card that never loaded a model is taken as unusable. */
            if (!model_rt.card_worked.load()) model_rt.card_failed.store(1);
            return open_memory(bytes, count, data_folder, 0, error, error_size);
        }
        model_failed(status, "loading the model", error, error_size);
        return NULL;
    }
    MODEL_SESSION *s = new (std::nothrow) MODEL_SESSION();
    if (!s) {
        ORT(api, ReleaseSession)(handle);
        model_error_set(error, error_size, "no memory for the model");
        return NULL;
    }
    s->session = handle;
    s->backend = on_card ? model_rt.backend : -1;
    if (on_card) model_rt.card_worked.store(1);
    if (read_names(s, error, error_size) != 0) {
        model_session_free(&s);
        return NULL;
    }
    return s;
}

/* Reads the whole file and opens it from memory, its folder being the
 * folder of its external weights. */
static MODEL_SESSION *open_file(const char *path, int allow_card, char *error, size_t error_size)
{
    model_error_clear(error, error_size);
    if (!path || !path[0]) {
        model_error_set(error, error_size, "no model file");
        return NULL;
    }
    unsigned char *bytes = NULL;
    int64_t size = -1;
    FILE *file = platform_fopen(path, "rb");
    struct stat st;
    /* Only a regular file: a folder or a device has no size to read. */
    if (file && fstat(fileno(file), &st) == 0 && S_ISREG(st.st_mode) && fseeko(file, 0, SEEK_END) == 0)
        size = (int64_t)ftello(file);
    if (file && size > 0 && (uint64_t)size <= SIZE_MAX && fseeko(file, 0, SEEK_SET) == 0) {
        bytes = static_cast<unsigned char *>(malloc((size_t)size));
        if (bytes && fread(bytes, 1, (size_t)size, file) != (size_t)size) {
            free(bytes);
            bytes = NULL;
        }
    }
    if (file) fclose(file);
    if (!bytes) {
        model_error_set(error, error_size, "cannot read %s", path);
        return NULL;
    }
    char folder[MODEL_PATH_SIZE];
    const char *data_folder = platform_dirname(path, folder, sizeof folder) == 0 ? folder : NULL;
    MODEL_SESSION *s = open_memory(bytes, (size_t)size, data_folder, allow_card, error, error_size);
    free(bytes);
    if (s && s->backend >= 0) {
        s->path = q_dup_text(path);
        if (!s->path) q_log(LOG_WARNING, "model: %s cannot move to the processor should the card fail", path);
    }
    return s;
}

// ---- preparation on a thread of its own ----

/* Shared by the caller of open_path and the preparing thread. */
struct PREPARATION {
    std::mutex lock;
    std::condition_variable wake;
    char *path;                    /* own copy */
    int allow_card;
    int refs = 2;                  /* the caller's and the thread's */
    int done = 0;
    int abandoned = 0;             /* the caller gave up waiting */
    MODEL_SESSION *session = NULL; /* the result, until the caller takes it */
    char error[MODEL_ERROR_SIZE] = "";
};

/* Drops one reference; the last one frees the record. Called with the
 * record's lock held, which it releases. */
static void drop_reference(PREPARATION *p, std::unique_lock<std::mutex> &hold)
{
    int last = --p->refs == 0;
    hold.unlock();
    if (!last) return;
    model_session_free(&p->session);
    free(p->path);
    delete p;
}

static void *prepare(void *arg)
{
    PREPARATION *p = static_cast<PREPARATION *>(arg);
    char error[MODEL_ERROR_SIZE] = "";
    MODEL_SESSION *s = open_file(p->path, p->allow_card, error, sizeof error);
    std::unique_lock<std::mutex> hold(p->lock);
    p->done = 1;
    if (p->abandoned) {
        model_session_free(&s);
        model_rt.abandoned.fetch_sub(1);
    } else {
        p->session = s;
        snprintf(p->error, sizeof p->error, "%s", error);
        p->wake.notify_all();
    }
    drop_reference(p, hold);
    return NULL;
}

static MODEL_SESSION *open_path(const char *path, int allow_card, char *error, size_t error_size)
{
    model_error_clear(error, error_size);
    if (model_rt.closing.load()) {
        model_error_set(error, error_size, "%s", STOPPED);
        return NULL;
    }
    if (!path || !path[0]) return open_file(path, allow_card, error, error_size);
    PREPARATION *p = new (std::nothrow) PREPARATION();
    char *copy = q_dup_text(path);
    pthread_attr_t attr;
    int started = 0;
    if (p && copy && pthread_attr_init(&attr) == 0) {
        p->path = copy;
        p->allow_card = allow_card;
        pthread_t thread;
        started = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) == 0 &&
                  pthread_create(&thread, &attr, prepare, p) == 0;
        pthread_attr_destroy(&attr);
    }
    if (!started) {
        free(copy);
        delete p;
        return open_file(path, allow_card, error, error_size);
    }

    MODEL_SESSION *result = NULL;
    std::unique_lock<std::mutex> hold(p->lock);
    while (!p->done) {
        if (model_rt.closing.load()) {
            p->abandoned = 1;
            model_rt.abandoned.fetch_add(1);
            q_log(LOG_NOTICE, "model: %s is still being prepared; closing without waiting for it", path);
            model_error_set(error, error_size, "%s", STOPPED);
            break;
        }
        p->wake.wait_for(hold, std::chrono::milliseconds(100));
    }
    if (!p->abandoned) {
        result = p->session;
        p->session = NULL;
        model_error_set(error, error_size, "%s", p->error);
    }
    drop_reference(p, hold);
    return result;
}

// ---- the run registry ----

/* New run options, entered in the registry when a slot is free (*slot -1
 * otherwise: the run goes ahead but cannot be stopped). 0, or -1. */
static int run_register(OrtRunOptions **out, int *slot, char *error, size_t error_size)
{
    *out = NULL;
    *slot = -1;
    if (model_rt.closing.load()) {
        model_error_set(error, error_size, "%s", STOPPED);
        return -1;
    }
    OrtStatus *status = ORT(model_rt.api, CreateRunOptions)(out);
    if (status) return model_failed(status, "run options", error, error_size);
    std::lock_guard<std::mutex> hold(model_rt.lock);
    if (model_rt.closing.load()) {
        ORT(model_rt.api, ReleaseRunOptions)(*out);
        *out = NULL;
        model_error_set(error, error_size, "%s", STOPPED);
        return -1;
    }
    for (int i = 0; i < MODEL_RUNS_MAX; i++) {
        if (!model_rt.runs[i]) {
            model_rt.runs[i] = *out;
            *slot = i;
            break;
        }
    }
    return 0;
}

static void run_unregister(OrtRunOptions *options, int slot)
{
    if (slot >= 0) {
        std::lock_guard<std::mutex> hold(model_rt.lock);
        model_rt.runs[slot] = NULL;
    }
    ORT(model_rt.api, ReleaseRunOptions)(options);
}

void model_runtime_stop_all(void)
{
    model_rt.closing.store(1);
    if (model_rt.load_state.load() != 1) return;
    {
        std::lock_guard<std::mutex> hold(model_rt.lock);
        for (int i = 0; i < MODEL_RUNS_MAX; i++) {
            if (!model_rt.runs[i]) continue;
            OrtStatus *status = ORT(model_rt.api, RunOptionsSetTerminate)(model_rt.runs[i]);
            if (status) model_failed(status, "stopping a run", NULL, 0);
        }
    }
    q_log(LOG_NOTICE, "model: runs stopped for closing");
}

int model_runtime_closing(void)
{
    return model_rt.closing.load();
}

int model_runtime_abandoned(void)
{
    return model_rt.abandoned.load();
}

// ---- one run ----

/* One output of a run. */
struct OUTPUT {
    float *data = NULL; /* malloc'd */
    int64_t shape[MODEL_MAX_RANK] = {0, 0, 0, 0};
    int rank = 0;
};

/* Element count of a shape, each dimension below 1 counted as 1; 0 when it
 * would pass max. */
static size_t element_count(const int64_t *shape, int rank, size_t max)
{
    size_t n = 1;
    for (int i = 0; i < rank; i++) {
        size_t d = shape[i] < 1 ? 1 : (size_t)shape[i];
        if (d > max / n) return 0;
        n *= d;
    }
    return n;
}

/* Copies one output value into out: 0, or -1 with the error. */
static int take_output(OrtValue *value, OUTPUT *out, char *error, size_t error_size)
{
    ORT_TABLE api = model_rt.api;
    OrtTensorTypeAndShapeInfo *info = NULL;
    OrtStatus *status = ORT(api, GetTensorTypeAndShape)(value, &info);
    if (status) return model_failed(status, "output shape", error, error_size);
    int type = 0;
    size_t rank = 0;
    int64_t dims[MODEL_MAX_RANK] = {0, 0, 0, 0};
    status = ORT(api, GetTensorElementType)(info, &type);
    if (!status && type != ORT_TENSOR_FLOAT) {
        ORT(api, ReleaseTensorTypeAndShapeInfo)(info);
        model_error_set(error, error_size, "output data: elements of type %d, floats are expected", type);
        return -1;
    }
    const char *what = "output shape";
    if (!status) {
        what = "output rank";
        status = ORT(api, GetDimensionsCount)(info, &rank);
    }
    if (!status && (rank < 1 || rank > MODEL_MAX_RANK)) {
        ORT(api, ReleaseTensorTypeAndShapeInfo)(info);
        model_error_set(error, error_size, "an output of rank %zu", rank);
        return -1;
    }
    if (!status) {
        what = "output dimensions";
        status = ORT(api, GetDimensions)(info, dims, rank);
    }
    ORT(api, ReleaseTensorTypeAndShapeInfo)(info);
    if (status) return model_failed(status, what, error, error_size);
    void *data = NULL;
    status = ORT(api, GetTensorMutableData)(value, &data);
    if (status) return model_failed(status, "output data", error, error_size);

    /* The runtime holds exactly the product of the dimensions, nothing for
     * an empty output, which still comes back as one element, 0. */
    int empty = 0;
    for (size_t i = 0; i < rank; i++) empty |= dims[i] <= 0;
    size_t count = element_count(dims, (int)rank, SIZE_MAX / sizeof(float));
    if (count == 0 || (!empty && !data)) {
        model_error_set(error, error_size, "output data: no data");
        return -1;
    }
    out->data = static_cast<float *>(calloc(count, sizeof(float)));
    if (!out->data) {
        model_error_set(error, error_size, "no memory for the output");
        return -1;
    }
    if (!empty) memcpy(out->data, data, count * sizeof(float));
    out->rank = (int)rank;
    for (size_t i = 0; i < rank; i++) out->shape[i] = dims[i];
    return 0;
}

static void free_outputs(OUTPUT *outs, int n)
{
    for (int i = 0; i < n; i++) {
        free(outs[i].data);
        outs[i].data = NULL;
    }
}

/* Runs s once on the checked input and copies outputs first..first+n-1
 * into outs. 0, or -1 with the error and nothing in outs. */
static int run_once(MODEL_SESSION *s, const float *input, const int64_t *shape, int rank, size_t elements,
                    size_t first, int n, OUTPUT *outs, char *error, size_t error_size)
{
    ORT_TABLE api = model_rt.api;
    OrtMemoryInfo *memory = NULL;
    OrtValue *tensor = NULL;
    OrtRunOptions *run_options = NULL;
    int slot = -1, made = 0, rc = -1;
    OrtValue **values = static_cast<OrtValue **>(calloc(s->output_count, sizeof(OrtValue *)));
    OrtStatus *status = NULL;
    if (!values) {
        model_error_set(error, error_size, "no memory for the output");
        goto done;
    }
    status = ORT(api, CreateCpuMemoryInfo)(ORT_DEVICE_ALLOCATOR, ORT_MEM_TYPE_DEFAULT, &memory);
    if (status) {
        model_failed(status, "memory", error, error_size);
        goto done;
    }
    /* The runtime reads the caller's floats in place; it never writes an
     * input. */
    status = ORT(api, CreateTensorWithDataAsOrtValue)(memory, const_cast<float *>(input), elements * sizeof(float),
                                                      shape, (size_t)rank, ORT_TENSOR_FLOAT, &tensor);
    if (status) {
        model_failed(status, "input tensor", error, error_size);
        goto done;
    }
    if (run_register(&run_options, &slot, error, error_size) != 0) goto done;
    status = ORT(api, Run)(s->session, run_options, &s->input_name, &tensor, 1, s->output_names, s->output_count,
                           values);
    run_unregister(run_options, slot);
    if (status) {
        model_failed(status, "running the model", error, error_size);
        goto done;
    }
    for (made = 0; made < n; made++) {
        if (!values[first + made] || take_output(values[first + made], &outs[made], error, error_size) != 0) {
            if (!values[first + made]) model_error_set(error, error_size, "output data: no value");
            free_outputs(outs, made);
            goto done;
        }
    }
    rc = 0;
done:
    if (values) {
        for (size_t i = 0; i < s->output_count; i++)
            if (values[i]) ORT(api, ReleaseValue)(values[i]);
        free(values);
    }
    if (tensor) ORT(api, ReleaseValue)(tensor);
    if (memory) ORT(api, ReleaseMemoryInfo)(memory);
    return rc;
}

/* 1 when two runs' outputs agree: the same element count and a summed
 * absolute difference within 1e-4 of the earlier's summed magnitude. */
static int outputs_agree(const OUTPUT &earlier, const OUTPUT &later)
{
    size_t n = element_count(earlier.shape, earlier.rank, SIZE_MAX);
    if (n != element_count(later.shape, later.rank, SIZE_MAX)) return 0;
    double diff = 0, magnitude = 0;
    for (size_t i = 0; i < n; i++) {
        diff += fabs((double)earlier.data[i] - (double)later.data[i]);
        magnitude += fabs((double)earlier.data[i]);
    }
    return diff <= 1e-4 * magnitude + (double)n * 1e-12;
}

/* Runs a card session until two consecutive runs agree on output 0, at
 * most MODEL_CARD_RUNS times. 0 with the agreed run in outs; -1 with the
 * error (a failed run), or -1 with *unstable set. */
static int run_on_card(MODEL_SESSION *s, const float *input, const int64_t *shape, int rank, size_t elements,
                       size_t first, int n, OUTPUT *outs, int *unstable, char *error, size_t error_size)
{
    *unstable = 0;
    OUTPUT *earlier = static_cast<OUTPUT *>(calloc((size_t)n, sizeof(OUTPUT)));
    if (!earlier) {
        model_error_set(error, error_size, "no memory for the output");
        return -1;
    }
    int have_earlier = 0, rc = -1;
    for (int run = 0; run < MODEL_CARD_RUNS; run++) {
        if (run_once(s, input, shape, rank, elements, first, n, outs, error, error_size) != 0) goto done;
        if (have_earlier && outputs_agree(earlier[0], outs[0])) {
            rc = 0;
            goto done;
        }
        free_outputs(earlier, n);
        memcpy(static_cast<void *>(earlier), outs, (size_t)n * sizeof(OUTPUT));
        for (int i = 0; i < n; i++) outs[i].data = NULL;
        have_earlier = 1;
    }
    *unstable = 1;
    model_error_set(error, error_size, "the graphics card gave no stable answer in %d runs", MODEL_CARD_RUNS);
done:
    free_outputs(earlier, n);
    free(earlier);
    return rc;
}

/* The processor twin of a card session opened from a file, made on first
 * need; NULL with the error when it cannot be had. */
static MODEL_SESSION *processor_twin(MODEL_SESSION *s, const char *why, char *error, size_t error_size)
{
    if (!s->path || model_rt.closing.load()) return NULL;
    q_log(LOG_WARNING, "model: a run failed on %s (%s), the processor takes over", model_backends[s->backend].label,
          why && why[0] ? why : "no reason given");
    MODEL_SESSION *twin = s->twin.load();
    if (twin) return twin;
    char twin_error[MODEL_ERROR_SIZE] = "";
    MODEL_SESSION *fresh = open_path(s->path, 0, twin_error, sizeof twin_error);
    if (!fresh) {
        model_error_set(error, error_size, "%s", twin_error);
        return NULL;
    }
    MODEL_SESSION *expected = NULL;
    if (!s->twin.compare_exchange_strong(expected, fresh)) {
        model_session_free(&fresh);
        return expected;
    }
    return fresh;
}

/* Checks a run's arguments; the element count of the input, or 0 with the
 * error. */
static size_t check_run(const MODEL_SESSION *s, const float *input, const int64_t *shape, int rank, char *error,
                        size_t error_size)
{
    size_t elements = 0;
    if (s && input && shape && rank >= 1 && rank <= MODEL_MAX_RANK) {
        int positive = 1;
        for (int i = 0; i < rank; i++) positive &= shape[i] >= 1;
        if (positive) elements = element_count(shape, rank, SIZE_MAX / sizeof(float));
    }
    if (!elements) model_error_set(error, error_size, "bad arguments");
    return elements;
}

// ---- the public calls ----

MODEL_SESSION *model_session_open_memory(const void *bytes, size_t count, const char *data_folder, char *error,
                                         size_t error_size)
{
    return open_memory(bytes, count, data_folder, 1, error, error_size);
}

MODEL_SESSION *model_session_open(const char *path, char *error, size_t error_size)
{
    return open_path(path, 1, error, error_size);
}

MODEL_SESSION *model_session_open_with(const char *path, int allow_card, char *error, size_t error_size)
{
    return open_path(path, allow_card ? 1 : 0, error, error_size);
}

int model_session_run(MODEL_SESSION *session, const float *input, const int64_t *shape, int rank, int output,
                      float **out, int64_t out_shape[MODEL_MAX_RANK], int *out_rank, char *error, size_t error_size)
{
    model_error_clear(error, error_size);
    if (out) *out = NULL;
    if (!out || !out_shape || !out_rank) {
        model_error_set(error, error_size, "bad arguments");
        return -1;
    }
    size_t elements = check_run(session, input, shape, rank, error, error_size);
    if (!elements) return -1;
    size_t index = output < 0 ? session->output_count - 1 : (size_t)output;
    if (index >= session->output_count) {
        model_error_set(error, error_size, "the model has %zu outputs", session->output_count);
        return -1;
    }
    OUTPUT result;
    int rc;
    MODEL_SESSION *twin = session->twin.load();
    if (twin) {
        rc = run_once(twin, input, shape, rank, elements, index, 1, &result, error, error_size);
    } else if (session->backend < 0) {
        rc = run_once(session, input, shape, rank, elements, index, 1, &result, error, error_size);
    } else {
        int unstable = 0;
        rc = run_on_card(session, input, shape, rank, elements, index, 1, &result, &unstable, error, error_size);
        if (rc != 0) {
            char why[MODEL_ERROR_SIZE];
            snprintf(why, sizeof why, "%s", error && error_size ? error : "");
            twin = processor_twin(session, why, error, error_size);
            if (twin) {
                model_error_clear(error, error_size);
                rc = run_once(twin, input, shape, rank, elements, index, 1, &result, error, error_size);
            }
        }
    }
    if (rc != 0) return -1;
    *out = result.data;
    *out_rank = result.rank;
    memcpy(out_shape, result.shape, sizeof result.shape);
    return 0;
}

int model_session_run_outputs(MODEL_SESSION *session, const float *input, const int64_t *shape, int rank, int n,
                              float **outs, int64_t (*out_shapes)[MODEL_MAX_RANK], int *out_ranks, char *error,
                              size_t error_size)
{
    model_error_clear(error, error_size);
    if (outs)
        for (int i = 0; i < n; i++) outs[i] = NULL;
    if (!outs || !out_shapes || !out_ranks || n < 1) {
        model_error_set(error, error_size, "bad arguments");
        return -1;
    }
    size_t elements = check_run(session, input, shape, rank, error, error_size);
    if (!elements) return -1;
    if ((size_t)n > session->output_count) {
        model_error_set(error, error_size, "the model has %zu outputs", session->output_count);
        return -1;
    }
    OUTPUT *results = new (std::nothrow) OUTPUT[n];
    if (!results) {
        model_error_set(error, error_size, "no memory for the output");
        return -1;
    }
    int rc;
    MODEL_SESSION *twin = session->twin.load();
    if (twin)
        rc = run_once(twin, input, shape, rank, elements, 0, n, results, error, error_size);
    else if (session->backend < 0)
        rc = run_once(session, input, shape, rank, elements, 0, n, results, error, error_size);
    else {
        int unstable = 0;
        rc = run_on_card(session, input, shape, rank, elements, 0, n, results, &unstable, error, error_size);
    }
    if (rc == 0) {
        for (int i = 0; i < n; i++) {
            outs[i] = results[i].data;
            out_ranks[i] = results[i].rank;
            memcpy(out_shapes[i], results[i].shape, sizeof results[i].shape);
        }
    }
    delete[] results;
    return rc;
}

const char *model_session_device(const MODEL_SESSION *session)
{
    if (!session) return "";
    if (session->twin.load() || session->backend < 0) return "processor";
    return model_backends[session->backend].label;
}

void model_session_free(MODEL_SESSION **session)
{
    if (!session || !*session) return;
    MODEL_SESSION *s = *session;
    *session = NULL;
    MODEL_SESSION *twin = s->twin.exchange(NULL);
    model_session_free(&twin);
    if (s->session && model_rt.api) ORT(model_rt.api, ReleaseSession)(s->session);
    if (s->output_names)
        for (size_t i = 0; i < s->output_count; i++) free(s->output_names[i]);
    free(s->output_names);
    free(s->input_name);
    free(s->path);
    delete s;
}
