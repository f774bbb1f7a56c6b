/* model_runtime: loading ONNX Runtime, choosing its graphics-card backend,
 * the model settings and the texts the interface shows about them.
 *
 * Sections: settings and texts; loading; backends; the public calls.
 *
 * Owns the one runtime of the process (model_rt): the library, the
 * function table and the environment, kept until the process ends; nothing
 * unloads them. The load runs once, under the platform's load lock, on the
 * first thread that needs the runtime; standard error is silenced for its
 * length because the runtime writes there on its own (the log has a
 * descriptor of its own, platform_log_own_stderr). Never links the
 * runtime and never calls it before the load checked its interface.
 *
 * The runtime reports usage to its maker unless ORT_DISABLE_TELEMETRY=1 is
 * in the environment as it starts: model_runtime_quiet_env sets it on the
 * main thread before any other thread runs, and the load sets it again
 * only when it is missing (a caller without that start, such as a test),
 * since a setenv while another thread reads the environment is a race. */
#include "model/model_int.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/velt_paths.h"
#include "platform/platform.h"
#include "q_capture.h"
#include "q_common.h"
#include "q_files.h"
#include "q_list.h"
#include "q_log.h"
#include "q_module.h"

const MODEL_BACKEND model_backends[MODEL_BACKENDS] = {
    {"MIGraphXExecutionProvider", "MIGraphX, AMD"},
    {"ROCMExecutionProvider", "ROCm, AMD"},
    {"CUDAExecutionProvider", "CUDA, NVIDIA"},
    {"DmlExecutionProvider", "DirectML"},
    {"WebGpuExecutionProvider", "WebGPU"},
};

MODEL_RUNTIME model_rt;

static const char *const USUAL_NAMES[] = {"libonnxruntime.so.1", "libonnxruntime.so", "onnxruntime.dll",
                                          "libonnxruntime.dylib"};
#define VERSIONED_FIRST 40 /* "libonnxruntime.so.1.%d" from this number down */
#define VERSIONED_LAST 16
#define RETIRED_MAX 16     /* libraries kept mapped across test resets */

static std::mutex settings_lock;
static MODEL_SETTINGS settings = {"", 0, 0, 0, 2, ""};

static Q_MODULE *library;                       /* the loaded runtime */
static char version_text[MODEL_VERSION_SIZE];   /* "" until a library was found */
static char state_text[MODEL_STATE_SIZE];
static char cpu_state_text[MODEL_STATE_SIZE];   /* shown once the card failed */
static char refused_text[MODEL_STATE_SIZE];     /* why the last library loaded was not taken, "" none */
static char refused_why[80];                    /* the same in words that follow "it" */
static char file_refusal[MODEL_REFUSAL_SIZE];   /* why the settings' runtime file was not used, "" none */
static std::atomic<int> file_refusal_told{1};   /* file_refusal was handed out (or is "") */
static int offered[MODEL_BACKENDS];             /* rows the runtime offers and that can be added */
static Q_MODULE *retired[RETIRED_MAX];

// ---- settings and texts ----

void model_error_clear(char *error, size_t error_size)
{
    if (error && error_size) error[0] = '\0';
}

void model_error_set(char *error, size_t error_size, const char *format, ...)
{
    if (!error || !error_size) return;
    va_list args;
    va_start(args, format);
    vsnprintf(error, error_size, format, args);
    va_end(args);
}

int model_failed(OrtStatus *status, const char *what, char *error, size_t error_size)
{
    const char *message = "no reason given";
    if (status && model_rt.api) {
        const char *m = ORT(model_rt.api, GetErrorMessage)(status);
        if (m) message = m;
    }
    model_error_set(error, error_size, "%s: %s", what, message);
    q_log(LOG_ERR, "model: %s: %s", what, message);
    if (status && model_rt.api) ORT(model_rt.api, ReleaseStatus)(status);
    return -1;
}

void model_runtime_settings_defaults(MODEL_SETTINGS *s)
{
    if (!s) return;
    memset(s, 0, sizeof *s);
    s->log_level = 2;
}

void model_runtime_configure(const MODEL_SETTINGS *s)
{
    MODEL_SETTINGS copy;
    if (s)
        copy = *s;
    else
        model_runtime_settings_defaults(&copy);
    copy.backend[sizeof copy.backend - 1] = '\0';
    copy.library[sizeof copy.library - 1] = '\0';
    if (copy.device < 0) copy.device = 0;
    if (copy.threads < 0) copy.threads = 0;
    if (copy.optimise < 0 || copy.optimise > 3) copy.optimise = 0;
    if (copy.log_level < 0 || copy.log_level > 4) copy.log_level = 2;
    std::lock_guard<std::mutex> hold(settings_lock);
    settings = copy;
}

MODEL_SETTINGS model_settings_now(void)
{
    std::lock_guard<std::mutex> hold(settings_lock);
    return settings;
}

// ---- loading ----

#define TELEMETRY_VARIABLE "ORT_DISABLE_TELEMETRY"

static int telemetry_quiet(void)
{
    const char *value = getenv(TELEMETRY_VARIABLE);
    return value && strcmp(value, "1") == 0;
}

int model_runtime_quiet_env(void)
{
    if (telemetry_quiet()) return 0;
    return setenv(TELEMETRY_VARIABLE, "1", 1) == 0 ? 0 : -1;
}

/* The library scripts/setup installs, relative to the program's folder
 * (the build system names it); "" when none is known. */
#ifndef VELT_SETUP_RUNTIME
#define VELT_SETUP_RUNTIME ""
#endif

static std::atomic<int> skip_setup{0}; /* a test's: the set-up runtime is not looked for */

void _model_runtime_skip_setup(int skip)
{
    skip_setup.store(skip ? 1 : 0);
}

/* 1 when the library loaded is an ONNX Runtime this program can use: its
 * OrtGetApiBase gives a base that hands out the interface version needed.
 * Else 0, with why in refused_text and refused_why; the version it reports
 * goes into version_text either way. The load lock is held. */
static int usable_runtime(Q_MODULE *m, void *)
{
    ORT_GET_API_BASE get_base = reinterpret_cast<ORT_GET_API_BASE>(q_module_symbol(m, "OrtGetApiBase"));
    const OrtApiBase *base = get_base ? get_base() : NULL;
    if (!base || !base->GetApi) {
        version_text[0] = '\0';
        snprintf(refused_text, sizeof refused_text, "the ONNX Runtime found is not usable");
        snprintf(refused_why, sizeof refused_why, "is not ONNX Runtime");
        return 0;
    }
    const char *v = base->GetVersionString ? base->GetVersionString() : NULL;
    snprintf(version_text, sizeof version_text, "%.31s", v ? v : "unknown");
    if (!base->GetApi(ORT_API_VERSION_NEEDED)) {
        snprintf(refused_text, sizeof refused_text, "ONNX Runtime %s is too old, 1.16 or later is needed", version_text);
        snprintf(refused_why, sizeof refused_why, "is ONNX Runtime %s, older than 1.16", version_text);
        return 0;
    }
    return 1;
}

/* Opens path (absolute) when it is a runtime this program can use, and
 * says so. */
static Q_MODULE *open_path(const char *path)
{
    Q_MODULE *m = q_module_open(path);
    if (m && !usable_runtime(m, NULL)) q_module_close(&m);
    if (m) q_log(LOG_INFO, "model: ONNX Runtime is loaded from %s", path);
    return m;
}

/* Opens a name of the usual ones from the absolute entries of
 * LD_LIBRARY_PATH that do not reach the working folder, the system's
 * library folders or the program's own folder: the first copy that is a
 * runtime this program can use. */
static Q_MODULE *open_name(const char *name, const char *program)
{
    char path[MODEL_PATH_SIZE];
    Q_MODULE *m = platform_open_library(name, 1, program, usable_runtime, NULL, path, sizeof path);
    if (m) q_log(LOG_INFO, "model: ONNX Runtime is loaded from %s", path);
    return m;
}

/* The runtime file of the settings was not used, and why (in words that
 * follow "it"): logged, and kept for model_runtime_file_refusal. */
static void refuse_file(const char *configured, const char *why)
{
    q_log(LOG_WARNING, "model: %s %s, trying the usual names", configured, why);
    snprintf(file_refusal, sizeof file_refusal,
             "settings.json names %.60s as the ONNX Runtime file, but it %.60s. The usual places are searched "
             "instead; View > Libraries... sets another.",
             configured, why);
    file_refusal_told.store(0);
}

/* Opens the first library that loads and is a runtime this program can
 * use: the configured one, the one set-up installed, then the usual names
 * and the versioned names; one that loads but cannot serve is passed over.
 * A bare name is never handed to the dynamic loader, whose search would
 * take an empty or relative LD_LIBRARY_PATH entry (the working folder)
 * first. NULL when none is found. */
static Q_MODULE *open_library(const char *configured)
{
    if (configured[0]) {
        if (configured[0] != '/') {
            /* A relative name would be looked up in the folders the loader
             * searches or the working folder, not where the user meant. */
            q_log(LOG_WARNING, "model: %s is not an absolute path, trying the usual names", configured);
        } else {
            Q_MODULE *m = q_module_open(configured);
            if (m && usable_runtime(m, NULL)) {
                q_log(LOG_INFO, "model: ONNX Runtime is loaded from %s", configured);
                return m;
            }
            refuse_file(configured, m ? refused_why : "could not be loaded");
            q_module_close(&m);
        }
    }
    char program[MODEL_PATH_SIZE] = "";
    if (char *folder = q_program_dir()) {
        if ((size_t)snprintf(program, sizeof program, "%s", folder) >= sizeof program) program[0] = '\0';
        free(folder);
    }
    if (program[0] && VELT_SETUP_RUNTIME[0] && !skip_setup.load()) {
        char setup[MODEL_PATH_SIZE];
        if ((size_t)snprintf(setup, sizeof setup, "%s/%s", program, VELT_SETUP_RUNTIME) < sizeof setup) {
            if (Q_MODULE *m = open_path(setup)) return m;
            q_log(LOG_DEBUG, "model: no ONNX Runtime at %s", setup);
        }
    }
    for (const char *name : USUAL_NAMES)
        if (Q_MODULE *m = open_name(name, program)) return m;
    for (int n = VERSIONED_FIRST; n >= VERSIONED_LAST; n--) {
        char name[64];
        snprintf(name, sizeof name, "libonnxruntime.so.1.%d", n);
        if (Q_MODULE *m = open_name(name, program)) return m;
    }
    return NULL;
}

/* Marks the load as failed for the life of the process. */
static int give_up(void)
{
    q_module_close(&library);
    model_rt.api = NULL;
    model_rt.load_state.store(-1);
    return 0;
}

static void choose_backend(const MODEL_SETTINGS *s);

/* The steps of the load between the lock and its release. */
static int load_steps(void)
{
    MODEL_SETTINGS s = model_settings_now();
    /* read by the runtime as it starts; already set in the program */
    if (!telemetry_quiet() && model_runtime_quiet_env() != 0)
        q_log(LOG_WARNING, "model: %s could not be set; the runtime may report usage", TELEMETRY_VARIABLE);
    refused_text[0] = '\0';
    library = open_library(s.library);
    if (!library) {
        if (refused_text[0]) {
            /* only libraries that cannot serve: the last one's reason */
            snprintf(state_text, sizeof state_text, "%s", refused_text);
            q_log(LOG_WARNING, "model: %s", state_text);
        } else {
            version_text[0] = '\0';
            snprintf(state_text, sizeof state_text, "ONNX Runtime is not installed");
            q_log(LOG_INFO, "model: no ONNX Runtime on this machine, models are unavailable");
        }
        return give_up();
    }
    /* open_library took it only with a base that hands this version out */
    ORT_GET_API_BASE get_base = reinterpret_cast<ORT_GET_API_BASE>(q_module_symbol(library, "OrtGetApiBase"));
    const OrtApiBase *base = get_base();
    const char *v = base->GetVersionString ? base->GetVersionString() : NULL;
    snprintf(version_text, sizeof version_text, "%.31s", v ? v : "unknown");
    model_rt.api = reinterpret_cast<ORT_TABLE>(base->GetApi(ORT_API_VERSION_NEEDED));
    OrtEnv *env = NULL;
    OrtStatus *status = ORT(model_rt.api, CreateEnv)(s.log_level, "veltrano", &env);
    if (status || !env) {
        const char *m = status ? ORT(model_rt.api, GetErrorMessage)(status) : NULL;
        snprintf(state_text, sizeof state_text, "ONNX Runtime %s would not start: %.80s", version_text,
                 m ? m : "no reason given");
        q_log(LOG_WARNING, "model: %s", state_text);
        if (status) ORT(model_rt.api, ReleaseStatus)(status);
        return give_up();
    }
    model_rt.env = env;
    /* the environment's events too, in case the runtime did not read the variable */
    status = ORT(model_rt.api, DisableTelemetryEvents)(env);
    if (status) {
        const char *m = ORT(model_rt.api, GetErrorMessage)(status);
        q_log(LOG_INFO, "model: the runtime's usage events could not be turned off: %s", m ? m : "no reason given");
        ORT(model_rt.api, ReleaseStatus)(status);
    }
    choose_backend(&s);
    q_log(LOG_NOTICE, "model: %s", state_text);
    model_rt.load_state.store(1);
    return 1;
}

int model_load_locked(void)
{
    int state = model_rt.load_state.load();
    if (state != 0) return state == 1;
    platform_load_lock(1);
    state = model_rt.load_state.load();
    if (state == 0) {
        int quiet = platform_quiet_stderr(1) == 0;
        load_steps();
        if (quiet) platform_quiet_stderr(0);
        state = model_rt.load_state.load();
    }
    platform_load_lock(0);
    return state == 1;
}

// ---- backends ----

/* Adds row's backend to options. probe: the load's trial on throwaway
 * options, whose failures only say at info level that the backend cannot
 * be used here. */
static int add_backend(OrtSessionOptions *options, int row, int probe)
{
    ORT_TABLE api = model_rt.api;
    MODEL_SETTINGS s = model_settings_now();
    char device[16];
    snprintf(device, sizeof device, "%d", s.device);
    const char *label = model_backends[row].label;
    OrtStatus *status = NULL;
    switch (row) {
    case 0: { /* MIGraphX: by name, keeping its compiled models, else the dedicated call */
        char folder[MODEL_PATH_SIZE] = "";
        int kept = !probe && cache_path(folder, sizeof folder, "models-compiled") == 0;
        const char *keys[] = {"device_id", "migraphx_model_cache_dir"};
        const char *values[] = {device, folder};
        status = ORT(api, SessionOptionsAppendExecutionProvider)(options, "MIGraphX", keys, values, kept ? 2 : 1);
        if (!status) {
            if (kept) q_log(LOG_INFO, "model: MIGraphX keeps its compiled models in %s", folder);
            return 0;
        }
        if (!probe)
            q_log(LOG_INFO, "model: MIGraphX by name: %s; the compiled models are not kept",
                  ORT(api, GetErrorMessage)(status));
        ORT(api, ReleaseStatus)(status);
        ORT_MIGRAPHX_OPTIONS m;
        memset(&m, 0, sizeof m);
        m.device_id = s.device;
        m.mem_limit = SIZE_MAX;
        status = ORT(api, SessionOptionsAppendExecutionProvider_MIGraphX)(options, &m);
        break;
    }
    case 1: { /* ROCm */
        ORT_ROCM_OPTIONS r;
        memset(&r, 0, sizeof r);
        r.device_id = s.device;
        r.gpu_mem_limit = SIZE_MAX;
        r.do_copy_in_default_stream = 1;
        status = ORT(api, SessionOptionsAppendExecutionProvider_ROCM)(options, &r);
        break;
    }
    case 2: { /* CUDA: its option record, released on every way out */
        OrtCUDAProviderOptionsV2 *cuda = NULL;
        status = ORT(api, CreateCUDAProviderOptions)(&cuda);
        if (!status) {
            const char *keys[] = {"device_id"};
            const char *values[] = {device};
            status = ORT(api, UpdateCUDAProviderOptions)(cuda, keys, values, 1);
        }
        if (!status) status = ORT(api, SessionOptionsAppendExecutionProvider_CUDA_V2)(options, cuda);
        if (cuda) ORT(api, ReleaseCUDAProviderOptions)(cuda);
        break;
    }
    case 3: { /* DirectML: through its own interface */
        const void *dml = NULL;
        status = ORT(api, GetExecutionProviderApi)("DML", ORT_API_VERSION_NEEDED, &dml);
        if (status || !dml || !*static_cast<const ORT_DML_APPEND *>(dml)) {
            if (status) ORT(api, ReleaseStatus)(status);
            if (probe) q_log(LOG_INFO, "model: %s cannot be used here: it has no interface", label);
            return -1;
        }
        status = ORT(api, DisableMemPattern)(options);
        if (!status) status = ORT(api, SetSessionExecutionMode)(options, ORT_SEQUENTIAL);
        if (!status) status = (*static_cast<const ORT_DML_APPEND *>(dml))(options, s.device);
        break;
    }
    default: /* WebGPU */
        status = ORT(api, SessionOptionsAppendExecutionProvider)(options, "WebGPU", NULL, NULL, 0);
        break;
    }
    if (!status) return 0;
    const char *m = ORT(api, GetErrorMessage)(status);
    if (probe)
        q_log(LOG_INFO, "model: %s cannot be used here: %s", label, m ? m : "no reason given");
    else
        q_log(LOG_ERR, "model: %s: %s", label, m ? m : "no reason given");
    ORT(api, ReleaseStatus)(status);
    return -1;
}

int model_add_gpu(OrtSessionOptions *options)
{
    if (model_rt.backend < 0) return -1;
    return add_backend(options, model_rt.backend, 0);
}

/* 1 when row's backend can be added to session options here. A runtime
 * lists every provider it was built with, also those whose libraries or
 * devices this machine lacks; only a trial tells which would start. */
static int backend_usable(int row)
{
    OrtSessionOptions *options = NULL;
    OrtStatus *status = ORT(model_rt.api, CreateSessionOptions)(&options);
    if (status) {
        ORT(model_rt.api, ReleaseStatus)(status);
        return 0;
    }
    int ok = add_backend(options, row, 1) == 0;
    ORT(model_rt.api, ReleaseSessionOptions)(options);
    return ok;
}

/* Chooses the backend and writes the state texts. */
static void choose_backend(const MODEL_SETTINGS *s)
{
    ORT_TABLE api = model_rt.api;
    char **names = NULL;
    int count = 0;
    model_rt.backend = -1;
    memset(offered, 0, sizeof offered);
    OrtStatus *status = ORT(api, GetAvailableProviders)(&names, &count);
    if (status) {
        model_failed(status, "listing the backends", NULL, 0);
        names = NULL;
        count = 0;
    }
    int failed = 0; /* listed, yet they did not start here */
    for (int row = 0; row < MODEL_BACKENDS; row++) {
        int listed = 0;
        for (int i = 0; i < count; i++) listed |= names[i] && !strcmp(names[i], model_backends[row].provider);
        offered[row] = listed && backend_usable(row);
        failed += listed && !offered[row];
    }
    if (s->backend[0]) {
        for (int row = 0; row < MODEL_BACKENDS; row++)
            if (!strcmp(model_backends[row].provider, s->backend) && offered[row]) model_rt.backend = row;
        if (model_rt.backend < 0)
            q_log(LOG_NOTICE, "model: %s is not in this runtime, taking the best it has", s->backend);
    }
    for (int row = 0; row < MODEL_BACKENDS && model_rt.backend < 0; row++)
        if (offered[row]) model_rt.backend = row;
    for (int i = 0; i < count; i++) q_log(LOG_INFO, "model: backend %s", names[i] ? names[i] : "?");
    if (names) {
        status = ORT(api, ReleaseAvailableProviders)(names, count);
        if (status) model_failed(status, "releasing the backends", NULL, 0);
    }
    if (model_rt.backend >= 0) {
        const char *label = model_backends[model_rt.backend].label;
        snprintf(state_text, sizeof state_text, "ONNX Runtime %s, graphics card through %s", version_text, label);
        snprintf(cpu_state_text, sizeof cpu_state_text, "ONNX Runtime %s, processor: %s did not start here (see the log)",
                 version_text, label);
    } else if (failed > 0) {
        /* a runtime built with card backends whose libraries or cards this
         * machine lacks: it has them, they do not start */
        snprintf(state_text, sizeof state_text,
                 "ONNX Runtime %s, processor only (its graphics card backend%s did not start here)",
                 version_text, failed == 1 ? "" : "s");
        cpu_state_text[0] = '\0';
    } else {
        snprintf(state_text, sizeof state_text, "ONNX Runtime %s, processor only (no graphics card backend in it)",
                 version_text);
        cpu_state_text[0] = '\0';
    }
}

// ---- the public calls ----

int model_runtime_available(void)
{
    return model_load_locked();
}

const char *model_runtime_version(void)
{
    model_load_locked();
    return version_text;
}

int model_runtime_file_refusal(char *text, size_t size)
{
    if (model_rt.load_state.load() == 0 || file_refusal_told.exchange(1)) return 0;
    if (text && size) snprintf(text, size, "%s", file_refusal);
    return 1;
}

const char *model_runtime_state(void)
{
    model_load_locked();
    if (model_rt.card_failed.load() && cpu_state_text[0]) return cpu_state_text;
    return state_text;
}

void model_runtime_set_gpu(int allow)
{
    model_rt.card_allowed.store(allow ? 1 : 0);
}

int model_runtime_gpu_active(void)
{
    return model_load_locked() && model_rt.backend >= 0 && model_rt.card_allowed.load() &&
           !model_rt.card_failed.load();
}

int model_runtime_list_backends(const char **names, const char **labels, int capacity)
{
    if (!names || capacity <= 0 || !model_load_locked()) return 0;
    int n = 0;
    for (int row = 0; row < MODEL_BACKENDS && n < capacity; row++) {
        if (!offered[row]) continue;
        names[n] = model_backends[row].provider;
        if (labels) labels[n] = model_backends[row].label;
        n++;
    }
    return n;
}

int model_runtime_clear_compiled(void)
{
    char folder[MODEL_PATH_SIZE];
    if (cache_path(folder, sizeof folder, "models-compiled") != 0) return -1;
    LIST *files = new_generic_list(0);
    if (!files) return -1;
    if (!q_scan_dir(folder, files, 0)) {
        list_destroy(&files);
        return -1;
    }
    int deleted = 0;
    list_foreach(files, node)
    {
        const Q_FILE_INFO *f = static_cast<const Q_FILE_INFO *>(node->ptr);
        if (platform_remove(f->path) == 0) deleted++;
    }
    list_destroy(&files);
    q_log(LOG_NOTICE, "model: %d compiled models deleted from %s", deleted, folder);
    return deleted;
}

void _model_runtime_reset(void)
{
    platform_load_lock(1);
    if (model_rt.env && model_rt.api) ORT(model_rt.api, ReleaseEnv)(model_rt.env);
    if (library) {
        /* Kept mapped: a runtime may not survive being unloaded. */
        int i = 0;
        while (i < RETIRED_MAX && retired[i] && retired[i]->handle != library->handle) i++;
        if (i < RETIRED_MAX && !retired[i])
            retired[i] = library;
        else
            free(library); /* the same mapping is already kept (or no room): the handle stays open */
        library = NULL;
    }
    model_rt.env = NULL;
    model_rt.api = NULL;
    model_rt.backend = -1;
    model_rt.card_allowed.store(1);
    model_rt.card_failed.store(0);
    model_rt.card_worked.store(0);
    model_rt.first_quiet.store(1);
    model_rt.closing.store(0);
    version_text[0] = state_text[0] = cpu_state_text[0] = '\0';
    file_refusal[0] = '\0';
    file_refusal_told.store(1);
    memset(offered, 0, sizeof offered);
    model_runtime_configure(NULL);
    model_rt.load_state.store(0);
    platform_load_lock(0);
}
