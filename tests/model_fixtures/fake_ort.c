/* fake_ort: a stand-in for the ONNX Runtime library, loaded by the model
 * runtime tests through the model settings' library path.
 *
 * It exports OrtGetApiBase with a function table laid out as the real
 * one's (the slots the program calls; every other slot returns a failure
 * status) and offers graphics-card backends that this machine lacks.
 * Built in variants by definitions:
 *   FAKE_VERSION "x.y.z"   the version text (FAKE_NO_VERSION: no version function)
 *   FAKE_API_MAX n         the newest interface version GetApi gives (31 by default)
 *   FAKE_PROVIDERS "a b"   the provider names it lists, separated by blanks
 *   FAKE_NO_BASE           OrtGetApiBase returns NULL
 * A model is the text "fake:<inputs>:<outputs>"; any other bytes fail to
 * load as the real runtime's junk does. A run writes input x (k + 1) to
 * output k, with the shape of the input.
 *
 * The tests steer it through fake_ort_set (keys below) and read it through
 * fake_ort_get, fake_ort_text and fake_ort_wait, after opening the same
 * library file themselves (the loader hands out the one mapping):
 *   "card_runs"        0 card runs agree, 1 every card run differs, 2 card runs fail
 *   "card_add_fails"   1: adding any backend to session options fails
 *   "card_load_fails"  1: creating a session with a backend fails
 *   "env_fails"        1: creating the environment fails
 *   "hold_prepare"     n: the next n session creations wait for "release"
 *   "hold_runs"        n: the next n runs wait for "release" or their terminate flag
 *   "release"          1: lets every held creation and run go on
 *   "reset"            1: forgets every setting and counter
 * Counters: "card_runs_done", "cpu_runs_done", "sessions_alive",
 * "held_prepare", "held_runs", "env_level", "envs_alive", "telemetry_env" (1
 * when ORT_DISABLE_TELEMETRY was "1" in the environment as the last
 * environment was made, as the real runtime reads it then) and
 * "telemetry_off" (calls of DisableTelemetryEvents on a live environment). Texts:
 * "last_added" (the last backend added with its options) and "last_options"
 * (threads, optimisation and data folder of the last session made). */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <pthread.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Keeps a symbol visible even when the library is built with hidden visibility. The static
   functions below need no export, since callers reach them through table pointers. */
#define EXPORT __attribute__((visibility("default")))

#ifndef FAKE_API_MAX
#define FAKE_API_MAX 31
#endif
#ifndef FAKE_PROVIDERS
#define FAKE_PROVIDERS "CPUExecutionProvider"
#endif
#define SLOTS 260
#define TEXT 1024

/* Made by fail and freed by ReleaseStatus. A table function that returns NULL instead of a Status
   has succeeded. */
typedef struct {
    int code;
    char message[256];
} Status;

/* Zeroed at creation, so fresh options mean no backend, zero threads, level 0 and an empty folder.
   CreateSessionFromArray copies what it needs and keeps no pointer to them. */
typedef struct {
    int card;              /* a backend was added */
    int threads, level;    /* threads inside a run, optimisation level */
    char folder[TEXT];     /* the data folder entry */
} Options;

typedef struct {
    int card;
    int inputs, outputs;
} Session;

typedef struct {
    /* Stored and loaded atomically because Run also reads it without holding the lock. */
    int terminate;
} RunOptions;

typedef struct {
    float *data;
    /* 1 for outputs made by Run, whose data is freed with the value. 0 for tensors over the
       caller's buffer, which must outlive the value. */
    int owns;
    int type;
    int64_t shape[8];
    size_t rank;
} Value;

typedef struct {
    int type;
    size_t rank;
    int64_t dims[8];
} Info;

/* ---- state, under one lock ---- */

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
/* One condition serves every waiter: held sessions, held runs and fake_ort_wait. Wakeups are
   therefore broadcast, and each waiter checks its own condition again. */
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static long card_runs, card_add_fails, card_load_fails, env_fails, hold_prepare, hold_runs;
static long card_runs_done, cpu_runs_done, sessions_alive, held_prepare, held_runs, env_level, envs_alive;
static long telemetry_env, telemetry_off;
static long release_round; /* "release" moves it on; held calls wait for a new round */
/* The extra 64 bytes hold the labels and numbers around the folder: at most 52 characters besides
   a folder of 1023, plus the terminator. */
static char last_added[TEXT], last_options[TEXT + 64];

/* Finds the variable behind a key, or NULL for an unknown key. It takes no lock itself, so callers
   must hold the lock both for the call and while they use the pointer. */
static long *counter(const char *key)
{
    static const struct {
        const char *key;
        long *value;
    } table[] = {
        {"card_runs", &card_runs},           {"card_add_fails", &card_add_fails},
        {"card_load_fails", &card_load_fails}, {"env_fails", &env_fails},
        {"hold_prepare", &hold_prepare},     {"hold_runs", &hold_runs},
        {"card_runs_done", &card_runs_done}, {"cpu_runs_done", &cpu_runs_done},
        {"sessions_alive", &sessions_alive}, {"held_prepare", &held_prepare},
        {"held_runs", &held_runs},           {"env_level", &env_level},
        {"envs_alive", &envs_alive},         {"telemetry_env", &telemetry_env},
        {"telemetry_off", &telemetry_off},
    };
    for (size_t i = 0; i < sizeof table / sizeof table[0]; i++)
        if (!strcmp(table[i].key, key)) return table[i].value;
    return NULL;
}

EXPORT void fake_ort_set(const char *key, long value)
{
    pthread_mutex_lock(&lock);
    if (!strcmp(key, "reset")) {
        /* sessions_alive and envs_alive are left alone because they count objects that still
           exist; zeroing them would send them below zero at the next release. release_round stays
           too, so a call held at this moment remains held until "release". */
        card_runs = card_add_fails = card_load_fails = env_fails = hold_prepare = hold_runs = 0;
        card_runs_done = cpu_runs_done = held_prepare = held_runs = env_level = 0;
        telemetry_env = telemetry_off = 0;
        last_added[0] = last_options[0] = '\0';
    } else if (!strcmp(key, "release")) {
        /* Clearing the budgets lets later calls pass, and moving the round frees those already
           waiting. Both happen under one lock, so no call can slip in between and be held by the
           old budget. */
        hold_prepare = hold_runs = 0;
        release_round++;
    } else if (counter(key)) {
        *counter(key) = value;
    }
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

EXPORT long fake_ort_get(const char *key)
{
    pthread_mutex_lock(&lock);
    long *c = counter(key);
    /* An unknown key reads as -1, which tells a mistyped name from a counter at zero. */
    long value = c ? *c : -1;
    pthread_mutex_unlock(&lock);
    return value;
}

/* Copies a text of the fake into out. */
EXPORT void fake_ort_text(const char *key, char *out, size_t size)
{
    pthread_mutex_lock(&lock);
    snprintf(out, size, "%s", !strcmp(key, "last_added") ? last_added : !strcmp(key, "last_options") ? last_options : "");
    pthread_mutex_unlock(&lock);
}

/* Waits until the counter reaches value, at most timeout_ms; 1 when it did. */
EXPORT int fake_ort_wait(const char *key, long value, long timeout_ms)
{
    /* pthread_cond_timedwait takes an absolute time, measured on the realtime clock for a
       condition with default attributes. The deadline is fixed once, so repeated wakeups do not
       extend the wait. */
    struct timespec until;
    clock_gettime(CLOCK_REALTIME, &until);
    until.tv_sec += timeout_ms / 1000;
    until.tv_nsec += (timeout_ms % 1000) * 1000000L;
    /* The nanoseconds must stay below one second or the wait is rejected. Waiting 2500 ms from a
       clock at 700000000 ns gives 1200000000, which becomes one more second and 200000000 ns. One
       carry is enough, as both parts are under a second. */
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec++;
        until.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&lock);
    long *c = counter(key);
    /* The test is for equality, so ask for a value at which the counter will rest. An unknown key
       skips the loop and gives 0 at once. */
    while (c && *c != value)
        if (pthread_cond_timedwait(&changed, &lock, &until) != 0) break;
    /* Compared again after a timeout, so a change that came just as the time ran out still counts. */
    int reached = c && *c == value;
    pthread_mutex_unlock(&lock);
    return reached;
}

/* Changes a counter and wakes the waiters. It takes the lock itself, and the lock is not
   recursive, so calling it with the lock held would deadlock. */
static void bump(long *value, long by)
{
    pthread_mutex_lock(&lock);
    *value += by;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
}

/* Takes the lock for a single read, so it too must be called without the lock held. */
static long read_value(const long *value)
{
    pthread_mutex_lock(&lock);
    long v = *value;
    pthread_mutex_unlock(&lock);
    return v;
}

static Status *fail(int code, const char *format, ...)
{
    Status *s = (Status *)calloc(1, sizeof(Status));
    /* Returning NULL here would be read as success, so running out of memory ends the process
       instead. */
    if (!s) abort();
    s->code = code;
    va_list args;
    va_start(args, format);
    vsnprintf(s->message, sizeof s->message, format, args);
    va_end(args);
    return s;
}

/* ---- the table's functions ---- */

static Status *missing(void)
{
    /* Stands in every slot that fill_table does not set, so an unplanned call gets code 9 and a
       message instead of jumping through a null pointer. */
    return fail(9, "not in the fake runtime");
}

static int GetErrorCode(const Status *s) { return s->code; }
/* The text lies inside the status, so it must be copied or used before ReleaseStatus. */
static const char *GetErrorMessage(const Status *s) { return s->message; }
static void ReleaseStatus(Status *s) { free(s); }

/* The environment is a single heap byte with no content: a distinct address that ReleaseEnv can
   free. A refusal comes before any counter changes, so it leaves envs_alive as it was. */
static Status *CreateEnv(int level, const char *id, void **out)
{
    (void)id;
    if (read_value(&env_fails)) return fail(1, "the fake environment refuses to start");
    const char *quiet = getenv("ORT_DISABLE_TELEMETRY");
    pthread_mutex_lock(&lock);
    env_level = level;
    envs_alive++;
    telemetry_env = quiet && !strcmp(quiet, "1");
    pthread_mutex_unlock(&lock);
    *out = malloc(1);
    return NULL;
}

static Status *DisableTelemetryEvents(const void *env)
{
    if (!env) return fail(2, "no environment");
    bump(&telemetry_off, 1);
    return NULL;
}

static void ReleaseEnv(void *env)
{
    /* A null environment is ignored and not counted, which keeps envs_alive equal to creations
       minus real releases. */
    if (!env) return;
    free(env);
    bump(&envs_alive, -1);
}

static Status *CreateSessionOptions(Options **out)
{
    *out = (Options *)calloc(1, sizeof(Options));
    return NULL;
}
static void ReleaseSessionOptions(Options *o) { free(o); }
/* The execution mode and the memory pattern call are accepted but not recorded, so last_options
   does not show them. */
static Status *SetSessionExecutionMode(Options *o, int mode) { (void)o; (void)mode; return NULL; }
static Status *DisableMemPattern(Options *o) { (void)o; return NULL; }
static Status *SetSessionGraphOptimizationLevel(Options *o, int level) { o->level = level; return NULL; }
static Status *SetIntraOpNumThreads(Options *o, int threads) { o->threads = threads; return NULL; }

static Status *AddSessionConfigEntry(Options *o, const char *key, const char *value)
{
    /* Only this one key is known; any other fails with code 2, so a misspelled key shows up in a
       test instead of being ignored. */
    if (strcmp(key, "session.model_external_initializers_file_folder_path") != 0) return fail(2, "unknown key %s", key);
    snprintf(o->folder, sizeof o->folder, "%s", value);
    return NULL;
}

/* Records an added backend, or fails as a machine without the card does. */
static Status *add_card(Options *o, const char *what)
{
    /* Checked before anything is recorded: a refused backend leaves last_added and the options
       unchanged, and the same options can still make a CPU session. */
    if (read_value(&card_add_fails)) return fail(1, "%s: no such card in the fake", what);
    pthread_mutex_lock(&lock);
    snprintf(last_added, sizeof last_added, "%s", what);
    pthread_mutex_unlock(&lock);
    /* This flag is what makes a session a card session: creation copies it, and Run uses it to
       choose the counter and the card faults. */
    o->card = 1;
    return NULL;
}

/* Builds the text for last_added from the name and its options: "WebGPU" with keys a, b and values
   1, 2 becomes "WebGPU a=1 b=2". */
static Status *AppendByName(Options *o, const char *name, const char *const *keys, const char *const *values,
                            size_t count)
{
    char what[TEXT];
    size_t used = (size_t)snprintf(what, sizeof what, "%s", name);
    /* snprintf returns the length it wanted, not what fitted, so used can pass the buffer size. If
       used is 1000 and the next piece needs 50, it becomes 1050 and the loop ends before the size
       subtraction could wrap around. */
    for (size_t i = 0; i < count && used < sizeof what; i++)
        used += (size_t)snprintf(what + used, sizeof what - used, " %s=%s", keys[i], values[i]);
    if (strcmp(name, "MIGraphX") != 0 && strcmp(name, "WebGPU") != 0) return fail(2, "unknown provider %s", name);
    return add_card(o, what);
}

/* Reads only the leading int of the caller's larger options record, so the fields after it do not
   matter here. */
typedef struct {
    int device_id;
} FirstInt;

static Status *AppendRocm(Options *o, const FirstInt *r)
{
    char what[64];
    snprintf(what, sizeof what, "ROCm device %d", r->device_id);
    return add_card(o, what);
}

static Status *AppendMigraphx(Options *o, const FirstInt *m)
{
    char what[64];
    /* The word "record" tells this route apart in last_added from MIGraphX added through
       AppendByName. */
    snprintf(what, sizeof what, "MIGraphX record device %d", m->device_id);
    return add_card(o, what);
}

typedef struct {
    char device[32];
} Cuda;

static Status *CreateCudaOptions(Cuda **out)
{
    *out = (Cuda *)calloc(1, sizeof(Cuda));
    return NULL;
}

static Status *UpdateCudaOptions(Cuda *c, const char *const *keys, const char *const *values, size_t count)
{
    /* Stops at the first unknown key; a device_id that came before it has already been stored. */
    for (size_t i = 0; i < count; i++) {
        if (strcmp(keys[i], "device_id") != 0) return fail(2, "unknown CUDA option %s", keys[i]);
        snprintf(c->device, sizeof c->device, "%s", values[i]);
    }
    return NULL;
}

static Status *AppendCuda(Options *o, const Cuda *c)
{
    char what[64];
    snprintf(what, sizeof what, "CUDA device_id=%s", c->device);
    return add_card(o, what);
}

static void ReleaseCudaOptions(Cuda *c) { free(c); }

static Status *AppendDml(Options *o, int device)
{
    char what[64];
    snprintf(what, sizeof what, "DML device %d", device);
    return add_card(o, what);
}

/* A small table of its own, handed out by GetExecutionProviderApi. AppendDml is reached through
   its first entry and has no slot in the main table. */
static const void *const dml_api[] = {(const void *)AppendDml};

static Status *GetExecutionProviderApi(const char *name, uint32_t version, const void **out)
{
    (void)version;
    if (strcmp(name, "DML") != 0) return fail(2, "Specified provider is not supported.");
    *out = dml_api;
    return NULL;
}

static Status *GetAvailableProviders(char ***out, int *count)
{
    /* A writable copy, because strtok_r puts terminators into the text it splits. "A B" gives the
       names A and B and a count of 2. */
    char list[] = FAKE_PROVIDERS;
    /* Room for 16 names; the loop stops there and drops the rest. Each name is a separate copy,
       freed with the array by ReleaseAvailableProviders. */
    char **names = (char **)calloc(16, sizeof(char *));
    int n = 0;
    for (char *save = NULL, *t = strtok_r(list, " ", &save); t && n < 16; t = strtok_r(NULL, " ", &save))
        names[n++] = strdup(t);
    *out = names;
    *count = n;
    return NULL;
}

static Status *ReleaseAvailableProviders(char **names, int count)
{
    for (int i = 0; i < count; i++) free(names[i]);
    free(names);
    return NULL;
}

/* Blocks while a hold applies, until "release" or *stop. */
static void hold(long *budget, long *held, const int *stop)
{
    pthread_mutex_lock(&lock);
    /* The budget is spent on entry: with hold_runs at 2 the first two runs wait and the third
       passes. Raising the held count and broadcasting lets a test wait until a call is really
       stopped here. */
    if (*budget > 0) {
        (*budget)--;
        (*held)++;
        pthread_cond_broadcast(&changed);
        /* Remembering the round, rather than testing a flag, means one "release" frees exactly the
           calls held before it. A new hold set afterwards works without clearing anything, and a
           stray wakeup just goes round the loop again. */
        long round = release_round;
        while (round == release_round && !(stop && __atomic_load_n(stop, __ATOMIC_SEQ_CST)))
            pthread_cond_wait(&changed, &lock);
        (*held)--;
        pthread_cond_broadcast(&changed);
    }
    pthread_mutex_unlock(&lock);
}

static Status *CreateSessionFromArray(const void *env, const void *bytes, size_t count, const Options *o,
                                      Session **out)
{
    (void)env;
    /* Comes before the model is read, so bad bytes are held as well. No stop flag is passed, so
       only "release" ends this wait. */
    hold(&hold_prepare, &held_prepare, NULL);
    char text[64] = "";
    /* At most 63 bytes are copied into a zeroed buffer, so the text is terminated for sscanf even
       though the model bytes need not be. */
    memcpy(text, bytes, count < sizeof text - 1 ? count : sizeof text - 1);
    int inputs = 0, outputs = 0;
    /* Both numbers must be present: "fake:1:2" gives one input and two outputs, while "fake:1"
       matches a single number and fails with code 7. */
    if (sscanf(text, "fake:%d:%d", &inputs, &outputs) != 2 || strncmp(text, "fake:", 5) != 0)
        return fail(7, "Protobuf parsing failed.");
    /* Tested after parsing, so junk reports code 7 even with this setting on. Sessions without a
       backend are not affected. */
    if (o->card && read_value(&card_load_fails)) return fail(1, "the fake card cannot hold the model");
    Session *s = (Session *)calloc(1, sizeof(Session));
    s->card = o->card;
    s->inputs = inputs;
    s->outputs = outputs;
    pthread_mutex_lock(&lock);
    snprintf(last_options, sizeof last_options, "threads=%d level=%d folder=%s card=%d", o->threads, o->level,
             o->folder, o->card);
    sessions_alive++;
    pthread_mutex_unlock(&lock);
    *out = s;
    return NULL;
}

static void ReleaseSession(Session *s)
{
    if (!s) return;
    free(s);
    bump(&sessions_alive, -1);
}

static Status *SessionGetInputCount(const Session *s, size_t *out) { *out = (size_t)s->inputs; return NULL; }
static Status *SessionGetOutputCount(const Session *s, size_t *out) { *out = (size_t)s->outputs; return NULL; }

static Status *GetAllocatorWithDefaultOptions(void **out)
{
    /* Only its address is used, as a handle that is not null. It is static, so there is nothing to
       release. */
    static int allocator;
    *out = &allocator;
    return NULL;
}

static Status *AllocatorFree(void *allocator, void *block)
{
    (void)allocator;
    /* Matches the strdup in the two name functions, whose results belong to the caller until they
       are passed here. */
    free(block);
    return NULL;
}

static Status *SessionGetInputName(const Session *s, size_t index, void *allocator, char **out)
{
    (void)s;
    (void)allocator;
    char name[32];
    /* Names are made from the index alone, so index 0 gives "in0" for any session. */
    snprintf(name, sizeof name, "in%zu", index);
    *out = strdup(name);
    return NULL;
}

static Status *SessionGetOutputName(const Session *s, size_t index, void *allocator, char **out)
{
    (void)s;
    (void)allocator;
    char name[32];
    snprintf(name, sizeof name, "out%zu", index);
    *out = strdup(name);
    return NULL;
}

static Status *CreateRunOptions(RunOptions **out)
{
    *out = (RunOptions *)calloc(1, sizeof(RunOptions));
    return NULL;
}

static Status *RunOptionsSetTerminate(RunOptions *r)
{
    /* The lock matters although the store is atomic: hold tests the flag and starts waiting under
       the same lock, so the broadcast cannot fall between the two and be missed. */
    pthread_mutex_lock(&lock);
    __atomic_store_n(&r->terminate, 1, __ATOMIC_SEQ_CST);
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    return NULL;
}

static void ReleaseRunOptions(RunOptions *r) { free(r); }

static Status *CreateCpuMemoryInfo(int type, int mem, void **out)
{
    (void)type;
    (void)mem;
    *out = malloc(1);
    return NULL;
}
static void ReleaseMemoryInfo(void *m) { free(m); }

/* Wraps the caller's buffer without copying it; owns stays 0, so ReleaseValue leaves the data
   alone. */
static Status *CreateTensorWithData(const void *info, void *data, size_t bytes, const int64_t *shape, size_t rank,
                                    int type, Value **out)
{
    (void)info;
    size_t n = 1;
    for (size_t i = 0; i < rank; i++) n *= (size_t)shape[i];
    /* The byte count must match the shape: dimensions 2 and 3 make 6 floats, so 24 bytes are
       required. The rank limit keeps the copy below inside the eight places of shape. */
    if (type != 1 || rank > 8 || bytes != n * sizeof(float)) return fail(2, "expected %zu bytes, got %zu", n * 4, bytes);
    Value *v = (Value *)calloc(1, sizeof(Value));
    v->data = (float *)data;
    v->type = type;
    v->rank = rank;
    memcpy(v->shape, shape, rank * sizeof(int64_t));
    *out = v;
    return NULL;
}

static void ReleaseValue(Value *v)
{
    if (!v) return;
    if (v->owns) free(v->data);
    free(v);
}

static Status *Run(Session *s, const RunOptions *r, const char *const *in_names, const Value *const *inputs,
                   size_t in_count, const char *const *out_names, size_t out_count, Value **outputs)
{
    (void)in_names;
    (void)out_names;
    if (in_count != 1 || !inputs[0]) return fail(2, "one input is expected");
    hold(&hold_runs, &held_runs, &r->terminate);
    /* Checked after the hold, so a run stopped while waiting ends here, as does one whose flag was
       set before it began. Neither is added to the run counters. */
    if (r && __atomic_load_n(&r->terminate, __ATOMIC_SEQ_CST))
        return fail(1, "Exiting due to terminate flag being set to true.");
    /* Read once, so one run keeps the same behaviour for all its outputs even if a test changes
       the setting meanwhile. */
    long mode = read_value(&card_runs);
    long run;
    pthread_mutex_lock(&lock);
    /* Takes this run's number in the same step that counts it, so parallel runs get different
       numbers. Card runs that fail just below are counted too. */
    run = s->card ? ++card_runs_done : ++cpu_runs_done;
    pthread_cond_broadcast(&changed);
    pthread_mutex_unlock(&lock);
    if (s->card && mode == 2) return fail(6, "the fake card lost the run");
    const Value *x = inputs[0];
    size_t n = 1;
    for (size_t i = 0; i < x->rank; i++) n *= (size_t)x->shape[i];
    for (size_t k = 0; k < out_count; k++) {
        Value *v = (Value *)calloc(1, sizeof(Value));
        v->data = (float *)calloc(n, sizeof(float));
        v->owns = 1;
        v->type = 1;
        v->rank = x->rank;
        memcpy(v->shape, x->shape, sizeof v->shape);
        /* The added part grows with the run number, so card runs differ from the CPU result and
           from each other. For x = 2, output k = 1 and the third card run in mode 1, the result is
           2 * 2 + 0.5 * 3 = 5.5 instead of 4. */
        for (size_t i = 0; i < n; i++)
            v->data[i] = x->data[i] * (float)(k + 1) + (s->card && mode == 1 ? 0.5f * (float)run : 0.0f);
        outputs[k] = v;
    }
    return NULL;
}

/* The info is a copy of the type and shape, so it stays usable after the value is released;
   ReleaseInfo frees it. */
static Status *GetTensorTypeAndShape(const Value *v, Info **out)
{
    Info *info = (Info *)calloc(1, sizeof(Info));
    info->type = v->type;
    info->rank = v->rank;
    memcpy(info->dims, v->shape, sizeof info->dims);
    *out = info;
    return NULL;
}
static void ReleaseInfo(Info *info) { free(info); }
static Status *GetTensorElementType(const Info *info, int *out) { *out = info->type; return NULL; }
static Status *GetDimensionsCount(const Info *info, size_t *out) { *out = info->rank; return NULL; }

static Status *GetDimensions(const Info *info, int64_t *dims, size_t count)
{
    /* Writes the smaller of count and the rank; places in dims beyond the rank are left as the
       caller had them. */
    for (size_t i = 0; i < count && i < info->rank; i++) dims[i] = info->dims[i];
    return NULL;
}

/* Gives the value's own buffer, not a copy. For an output of Run it is valid only until
   ReleaseValue. */
static Status *GetTensorMutableData(Value *v, void **out)
{
    *out = v->data;
    return NULL;
}

/* ---- the table and the base ---- */

typedef void (*Any)(void);
/* Every entry has the same plain pointer type, so the compiler cannot check signatures. A
   function's parameters must match what callers expect of its slot number. */
static Any table[SLOTS];
static pthread_once_t table_once = PTHREAD_ONCE_INIT;

static void fill_table(void)
{
    /* Must come first, since it writes every slot and would otherwise wipe out the entries set
       below. */
    for (int i = 0; i < SLOTS; i++) table[i] = (Any)missing;
    table[1] = (Any)GetErrorCode;
    table[2] = (Any)GetErrorMessage;
    table[3] = (Any)CreateEnv;
    table[6] = (Any)DisableTelemetryEvents;
    table[8] = (Any)CreateSessionFromArray;
    table[9] = (Any)Run;
    table[10] = (Any)CreateSessionOptions;
    table[13] = (Any)SetSessionExecutionMode;
    table[17] = (Any)DisableMemPattern;
    table[23] = (Any)SetSessionGraphOptimizationLevel;
    table[24] = (Any)SetIntraOpNumThreads;
    table[30] = (Any)SessionGetInputCount;
    table[31] = (Any)SessionGetOutputCount;
    table[36] = (Any)SessionGetInputName;
    table[37] = (Any)SessionGetOutputName;
    table[39] = (Any)CreateRunOptions;
    table[46] = (Any)RunOptionsSetTerminate;
    table[49] = (Any)CreateTensorWithData;
    table[51] = (Any)GetTensorMutableData;
    table[60] = (Any)GetTensorElementType;
    table[61] = (Any)GetDimensionsCount;
    table[62] = (Any)GetDimensions;
    table[65] = (Any)GetTensorTypeAndShape;
    table[69] = (Any)CreateCpuMemoryInfo;
    table[76] = (Any)AllocatorFree;
    table[78] = (Any)GetAllocatorWithDefaultOptions;
    table[92] = (Any)ReleaseEnv;
    table[93] = (Any)ReleaseStatus;
    table[94] = (Any)ReleaseMemoryInfo;
    table[95] = (Any)ReleaseSession;
    table[96] = (Any)ReleaseValue;
    table[97] = (Any)ReleaseRunOptions;
    table[99] = (Any)ReleaseInfo;
    table[100] = (Any)ReleaseSessionOptions;
    table[125] = (Any)GetAvailableProviders;
    table[126] = (Any)ReleaseAvailableProviders;
    table[130] = (Any)AddSessionConfigEntry;
    table[153] = (Any)AppendRocm;
    table[195] = (Any)GetExecutionProviderApi;
    table[204] = (Any)AppendCuda;
    table[205] = (Any)CreateCudaOptions;
    table[206] = (Any)UpdateCudaOptions;
    table[208] = (Any)ReleaseCudaOptions;
    table[209] = (Any)AppendMigraphx;
    table[216] = (Any)AppendByName;
}

/* Every accepted version gets the same table. With the default limit, versions 1 to 31 succeed and
   32 gives NULL. The attribute avoids a warning in the FAKE_NO_BASE build, where nothing refers to
   this function. */
__attribute__((unused)) static const void *GetApi(uint32_t version)
{
    if (version < 1 || version > FAKE_API_MAX) return NULL;
    /* Fills the table on first use; if several threads arrive together, the others wait until it
       is complete. */
    pthread_once(&table_once, fill_table);
    return table;
}

#ifndef FAKE_NO_VERSION
__attribute__((unused)) static const char *GetVersionString(void)
{
    return FAKE_VERSION;
}
#endif

/* Callers read the two pointers by position, so their order must not change. */
typedef struct {
    const void *(*GetApi)(uint32_t);
    const char *(*GetVersionString)(void);
} Base;

EXPORT const Base *OrtGetApiBase(void)
{
#if defined(FAKE_NO_BASE)
    return NULL;
#elif defined(FAKE_NO_VERSION)
    /* The version entry stays in place as a null pointer, so the layout is the same as in the
       other builds. */
    static const Base base = {GetApi, NULL};
    return &base;
#else
    static const Base base = {GetApi, GetVersionString};
    return &base;
#endif
}
