/* model_ort: the few entries of ONNX Runtime's C interface that the model
 * runtime calls, declared here because the runtime is loaded at run time
 * from a package that ships no C headers.
 *
 * The runtime exports one symbol, OrtGetApiBase, which gives two functions:
 * GetApi(version), the table of the interface's functions, and the version
 * text. The table is append-only: a slot keeps its number in every release
 * after the one that added it, so the numbers below (all present in
 * interface version 16, the oldest this program accepts) hold for every
 * newer library. Every function marked "status" returns NULL on success or
 * a status object that the caller frees with ReleaseStatus. Enumerations
 * are passed as int. Private to src/model. */
#ifndef MODEL_ORT_H
#define MODEL_ORT_H

#include <cstddef>
#include <cstdint>

#define ORT_API_VERSION_NEEDED 16 /* oldest interface accepted: ONNX Runtime 1.16 */

/* Opaque objects of the runtime. */
struct OrtStatus;
struct OrtEnv;
struct OrtSession;
struct OrtSessionOptions;
struct OrtRunOptions;
struct OrtValue;
struct OrtMemoryInfo;
struct OrtAllocator;
struct OrtTensorTypeAndShapeInfo;
struct OrtCUDAProviderOptionsV2;

/* What OrtGetApiBase returns: exactly these two entries, in this order. */
struct OrtApiBase {
    const void *(*GetApi)(uint32_t version); /* the function table, NULL for an unknown version */
    const char *(*GetVersionString)(void);
};
typedef const OrtApiBase *(*ORT_GET_API_BASE)(void);

/* The table as the runtime lays it out: one function pointer per slot. */
typedef void (*ORT_ANY)(void);
typedef const ORT_ANY *ORT_TABLE;

/* Slot numbers of the functions used. */
enum ORT_SLOT {
    ORT_GetErrorCode = 1,
    ORT_GetErrorMessage = 2,
    ORT_CreateEnv = 3,
    ORT_DisableTelemetryEvents = 6,
    ORT_CreateSessionFromArray = 8,
    ORT_Run = 9,
    ORT_CreateSessionOptions = 10,
    ORT_SetSessionExecutionMode = 13,
    ORT_DisableMemPattern = 17,
    ORT_SetSessionGraphOptimizationLevel = 23,
    ORT_SetIntraOpNumThreads = 24,
    ORT_SessionGetInputCount = 30,
    ORT_SessionGetOutputCount = 31,
    ORT_SessionGetInputName = 36,
    ORT_SessionGetOutputName = 37,
    ORT_CreateRunOptions = 39,
    ORT_RunOptionsSetTerminate = 46,
    ORT_CreateTensorWithDataAsOrtValue = 49,
    ORT_GetTensorMutableData = 51,
    ORT_GetTensorElementType = 60,
    ORT_GetDimensionsCount = 61,
    ORT_GetDimensions = 62,
    ORT_GetTensorTypeAndShape = 65,
    ORT_CreateCpuMemoryInfo = 69,
    ORT_AllocatorFree = 76,
    ORT_GetAllocatorWithDefaultOptions = 78,
    ORT_ReleaseEnv = 92,
    ORT_ReleaseStatus = 93,
    ORT_ReleaseMemoryInfo = 94,
    ORT_ReleaseSession = 95,
    ORT_ReleaseValue = 96,
    ORT_ReleaseRunOptions = 97,
    ORT_ReleaseTensorTypeAndShapeInfo = 99,
    ORT_ReleaseSessionOptions = 100,
    ORT_GetAvailableProviders = 125,
    ORT_ReleaseAvailableProviders = 126,
    ORT_AddSessionConfigEntry = 130,
    ORT_SessionOptionsAppendExecutionProvider_ROCM = 153,
    ORT_GetExecutionProviderApi = 195,
    ORT_SessionOptionsAppendExecutionProvider_CUDA_V2 = 204,
    ORT_CreateCUDAProviderOptions = 205,
    ORT_UpdateCUDAProviderOptions = 206,
    ORT_ReleaseCUDAProviderOptions = 208,
    ORT_SessionOptionsAppendExecutionProvider_MIGraphX = 209,
    ORT_SessionOptionsAppendExecutionProvider = 216,
    ORT_SLOTS_USED = 217 /* a table shorter than this is never read */
};

/* The type of each slot's function. */
typedef int (*ORT_GetErrorCode_fn)(const OrtStatus *status);
typedef const char *(*ORT_GetErrorMessage_fn)(const OrtStatus *status);
typedef OrtStatus *(*ORT_CreateEnv_fn)(int log_level, const char *log_id, OrtEnv **out);
typedef OrtStatus *(*ORT_DisableTelemetryEvents_fn)(const OrtEnv *env);
typedef OrtStatus *(*ORT_CreateSessionFromArray_fn)(const OrtEnv *env, const void *bytes, size_t count,
                                                    const OrtSessionOptions *options, OrtSession **out);
typedef OrtStatus *(*ORT_Run_fn)(OrtSession *session, const OrtRunOptions *run_options,
                                 const char *const *input_names, const OrtValue *const *inputs,
                                 size_t input_count, const char *const *output_names, size_t output_count,
                                 OrtValue **outputs);
typedef OrtStatus *(*ORT_CreateSessionOptions_fn)(OrtSessionOptions **out);
typedef OrtStatus *(*ORT_SetSessionExecutionMode_fn)(OrtSessionOptions *options, int mode);
typedef OrtStatus *(*ORT_DisableMemPattern_fn)(OrtSessionOptions *options);
typedef OrtStatus *(*ORT_SetSessionGraphOptimizationLevel_fn)(OrtSessionOptions *options, int level);
typedef OrtStatus *(*ORT_SetIntraOpNumThreads_fn)(OrtSessionOptions *options, int threads);
typedef OrtStatus *(*ORT_SessionGetInputCount_fn)(const OrtSession *session, size_t *out);
typedef OrtStatus *(*ORT_SessionGetOutputCount_fn)(const OrtSession *session, size_t *out);
typedef OrtStatus *(*ORT_SessionGetInputName_fn)(const OrtSession *session, size_t index,
                                                 OrtAllocator *allocator, char **out);
typedef OrtStatus *(*ORT_SessionGetOutputName_fn)(const OrtSession *session, size_t index,
                                                  OrtAllocator *allocator, char **out);
typedef OrtStatus *(*ORT_CreateRunOptions_fn)(OrtRunOptions **out);
typedef OrtStatus *(*ORT_RunOptionsSetTerminate_fn)(OrtRunOptions *options);
typedef OrtStatus *(*ORT_CreateTensorWithDataAsOrtValue_fn)(const OrtMemoryInfo *info, void *data, size_t bytes,
                                                            const int64_t *shape, size_t rank, int element_type,
                                                            OrtValue **out);
typedef OrtStatus *(*ORT_GetTensorMutableData_fn)(OrtValue *value, void **out);
typedef OrtStatus *(*ORT_GetTensorElementType_fn)(const OrtTensorTypeAndShapeInfo *info, int *out);
typedef OrtStatus *(*ORT_GetDimensionsCount_fn)(const OrtTensorTypeAndShapeInfo *info, size_t *out);
typedef OrtStatus *(*ORT_GetDimensions_fn)(const OrtTensorTypeAndShapeInfo *info, int64_t *dims, size_t count);
typedef OrtStatus *(*ORT_GetTensorTypeAndShape_fn)(const OrtValue *value, OrtTensorTypeAndShapeInfo **out);
typedef OrtStatus *(*ORT_CreateCpuMemoryInfo_fn)(int allocator_type, int mem_type, OrtMemoryInfo **out);
typedef OrtStatus *(*ORT_AllocatorFree_fn)(OrtAllocator *allocator, void *block);
typedef OrtStatus *(*ORT_GetAllocatorWithDefaultOptions_fn)(OrtAllocator **out);
typedef void (*ORT_ReleaseEnv_fn)(OrtEnv *env);
typedef void (*ORT_ReleaseStatus_fn)(OrtStatus *status);
typedef void (*ORT_ReleaseMemoryInfo_fn)(OrtMemoryInfo *info);
typedef void (*ORT_ReleaseSession_fn)(OrtSession *session);
typedef void (*ORT_ReleaseValue_fn)(OrtValue *value);
typedef void (*ORT_ReleaseRunOptions_fn)(OrtRunOptions *options);
typedef void (*ORT_ReleaseTensorTypeAndShapeInfo_fn)(OrtTensorTypeAndShapeInfo *info);
typedef void (*ORT_ReleaseSessionOptions_fn)(OrtSessionOptions *options);
typedef OrtStatus *(*ORT_GetAvailableProviders_fn)(char ***names, int *count);
typedef OrtStatus *(*ORT_ReleaseAvailableProviders_fn)(char **names, int count);
typedef OrtStatus *(*ORT_AddSessionConfigEntry_fn)(OrtSessionOptions *options, const char *key, const char *value);
typedef OrtStatus *(*ORT_SessionOptionsAppendExecutionProvider_ROCM_fn)(OrtSessionOptions *options,
                                                                       const void *rocm_options);
typedef OrtStatus *(*ORT_GetExecutionProviderApi_fn)(const char *provider, uint32_t version, const void **out);
typedef OrtStatus *(*ORT_SessionOptionsAppendExecutionProvider_CUDA_V2_fn)(OrtSessionOptions *options,
                                                                          const OrtCUDAProviderOptionsV2 *cuda);
typedef OrtStatus *(*ORT_CreateCUDAProviderOptions_fn)(OrtCUDAProviderOptionsV2 **out);
typedef OrtStatus *(*ORT_UpdateCUDAProviderOptions_fn)(OrtCUDAProviderOptionsV2 *cuda, const char *const *keys,
                                                       const char *const *values, size_t count);
typedef void (*ORT_ReleaseCUDAProviderOptions_fn)(OrtCUDAProviderOptionsV2 *cuda);
typedef OrtStatus *(*ORT_SessionOptionsAppendExecutionProvider_MIGraphX_fn)(OrtSessionOptions *options,
                                                                           const void *migraphx_options);
typedef OrtStatus *(*ORT_SessionOptionsAppendExecutionProvider_fn)(OrtSessionOptions *options, const char *name,
                                                                  const char *const *keys,
                                                                  const char *const *values, size_t count);

/* The function of slot name in table t, with its own type. */
#define ORT(t, name) (reinterpret_cast<ORT_##name##_fn>((t)[ORT_##name]))

/* The DirectML provider's own interface (GetExecutionProviderApi("DML")):
 * its first entry appends the provider for a device number. */
typedef OrtStatus *(*ORT_DML_APPEND)(OrtSessionOptions *options, int device_id);

/* Option record of the dedicated ROCm call. */
struct ORT_ROCM_OPTIONS {
    int device_id;
    int miopen_conv_exhaustive_search;
    size_t gpu_mem_limit; /* SIZE_MAX: no limit */
    int arena_extend_strategy;
    int do_copy_in_default_stream;
    int has_user_compute_stream;
    void *user_compute_stream;
    void *default_memory_arena_cfg;
    int enable_hip_graph;
    int tunable_op_enable;
    int tunable_op_tuning_enable;
    int tunable_op_max_tuning_duration_ms;
};

/* Option record of the dedicated MIGraphX call. */
struct ORT_MIGRAPHX_OPTIONS {
    int device_id;
    int fp16_enable;
    int fp8_enable;
    int int8_enable;
    int use_native_calibration_table;
    const char *int8_calibration_table_name;
    int save_compiled_model;
    const char *save_model_path;
    int load_compiled_model;
    const char *load_model_path;
    bool exhaustive_tune;
    size_t mem_limit; /* SIZE_MAX: no limit */
    int arena_extend_strategy;
};

/* Enumeration values. */
#define ORT_TENSOR_FLOAT 1        /* ONNXTensorElementDataType */
#define ORT_DEVICE_ALLOCATOR 0    /* OrtAllocatorType */
#define ORT_MEM_TYPE_DEFAULT 0    /* OrtMemType */
#define ORT_SEQUENTIAL 0          /* ExecutionMode */
#define ORT_OPTIMISE_NONE 0       /* GraphOptimizationLevel values */
#define ORT_OPTIMISE_BASIC 1
#define ORT_OPTIMISE_EXTENDED 2
#define ORT_OPTIMISE_ALL 99

#endif
