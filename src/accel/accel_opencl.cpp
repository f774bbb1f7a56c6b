/* accel_opencl: the OpenCL binding. It loads the system's OpenCL loader by
 * name at run time (nothing links OpenCL) from the system's library
 * folders, never from the folders LD_LIBRARY_PATH names, resolves the entry points into
 * a table of its own, lists and chooses devices, creates one context, one
 * in-order queue and one program built from the program text with its 19
 * kernels, and keeps the device buffers the develop kernels reuse from
 * call to call.
 *
 * Sections: loader, devices, start and stop, buffers, test hooks.
 *
 * Threads: start, stop, release and the buffers run under the acceleration
 * mutex (their callers hold it). The device queries and the configured
 * name run on any thread (the UI thread in practice) without it: they take
 * only the loader lock, which also guards the loading itself. The loader,
 * once loaded, stays loaded for the life of the process. Every failure is
 * logged and leaves the program on the processor; nothing here is fatal. */
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/resource.h>

#include "accel/accel_int.h"
#include "platform/platform.h"
#include "q_log.h"
#include "q_module.h"
#include "q_room.h"

#define MAX_PLATFORMS 8
#define MAX_DEVICES 8
#define MAX_LOADER_NAMES 4
#define LOADER_NAME_SIZE 512
#define BUILD_LOG_MAX 65535 /* bytes of a build log worth reading */
#define QUERY_TEXT_SIZE 1024 /* bytes read of a platform or device text */

ACCEL_CL_API accel_cl;
ACCEL_CL_STATE accel_cl_state;
std::atomic<int> accel_cl_ready{0};

const char *const accel_kernel_names[ACCEL_KERNEL_COUNT] = {
    "edit_pixels", "impulse",     "chroma_split", "chroma_merge",  "blur_h",         "blur_v",
    "luma_plane",  "wl_encode",   "wl_rows",      "sharpen",       "demosaic",       "wl_columns",
    "wl_gain",     "stack_combine", "stack_reduce", "stack_blur_line", "stack_tenengrad", "stack_ncc",
    "stack_acc_size",
};

// ---- loader ----

/* Guards loader, api_loaded's transitions, the entry-point table while it
 * is filled, the loader names and the configured device name. */
static std::mutex loader_lock;
static Q_MODULE *loader;
static std::atomic<int> api_loaded{0};
static char loader_names[MAX_LOADER_NAMES][LOADER_NAME_SIZE];
static int loader_name_count = -1; /* -1: the usual names */
static char configured_device[128];
/* 1 once the run refused OpenCL (--no-opencl): nothing of it is loaded */
static std::atomic<int> refused{0};
static int64_t address_bound_hook = -1; /* test hook: the bound in bytes, 0 none; -1 the process's own */

/* The bound on the process's addresses (ulimit -v) in bytes, 0 for none. */
static uint64_t address_bound(void)
{
    if (address_bound_hook >= 0) return (uint64_t)address_bound_hook;
    struct rlimit limit;
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0;
    return (uint64_t)limit.rlim_cur;
}

/* 1 when the addresses are bounded below what OpenCL needs. */
static int bounded_below_need(void)
{
    const uint64_t bound = address_bound();
    return bound > 0 && bound < ACCEL_OPENCL_ADDRESSES;
}

static const char *const usual_loader_names[] = {"libOpenCL.so.1", "libOpenCL.so"};

struct ENTRY_POINT {
    const char *name;
    size_t offset; /* of the slot in ACCEL_CL_API */
};

#define ENTRY(f) {"cl" #f, offsetof(ACCEL_CL_API, f)}
static const ENTRY_POINT entry_points[ACCEL_CL_REQUIRED + 1] = {
    ENTRY(GetPlatformIDs),     ENTRY(GetDeviceIDs),
    ENTRY(GetDeviceInfo),      ENTRY(CreateContext),
    ENTRY(CreateCommandQueue), ENTRY(CreateProgramWithSource),
    ENTRY(BuildProgram),       ENTRY(GetProgramBuildInfo),
    ENTRY(CreateKernel),       ENTRY(SetKernelArg),
    ENTRY(CreateBuffer),       ENTRY(EnqueueWriteBuffer),
    ENTRY(EnqueueReadBuffer),  ENTRY(EnqueueNDRangeKernel),
    ENTRY(Finish),             ENTRY(ReleaseMemObject),
    ENTRY(ReleaseKernel),      ENTRY(ReleaseProgram),
    ENTRY(ReleaseCommandQueue), ENTRY(ReleaseContext),
    ENTRY(GetPlatformInfo),
};
#undef ENTRY

/* A loader name with a slash is opened as it is written; a bare one only
 * from the system's library folders, never from those LD_LIBRARY_PATH
 * names (read when the program started: an empty or relative entry names
 * the working folder, where a library planted would run as this program). */
static Q_MODULE *open_loader(const char *name)
{
    char path[LOADER_NAME_SIZE * 2];
    Q_MODULE *module = platform_open_library(name, 0, NULL, NULL, NULL, path, sizeof path);
    if (module && !strchr(name, '/')) q_log(LOG_DEBUG, "opencl: the loader is %s", path);
    return module;
}

/* Loads the loader and resolves the table; the caller holds loader_lock.
 * 1 when the loader is there with the twenty required entry points. */
static int load_library(void)
{
    if (refused.load()) {
        q_log(LOG_DEBUG, "opencl: refused for this run, nothing of it is loaded");
        return 0;
    }
    /* Under a bound on the addresses the driver's compiler (at the build
     * and again at a kernel's first run) and its threads end the whole
     * process when they find no room, with no error to catch: below what
     * they need nothing of OpenCL is loaded, so nothing of it runs. */
    if (bounded_below_need()) {
        char why[256];
        accel_opencl_off_reason(why, sizeof why);
        q_log(LOG_INFO, "opencl: not loaded: %s", why);
        return 0;
    }
    if (api_loaded.load()) return 1;
    Q_MODULE *module = NULL;
    if (loader_name_count < 0) {
        for (const char *name : usual_loader_names)
            if ((module = open_loader(name)) != NULL) break;
    } else {
        for (int i = 0; i < loader_name_count && !module; i++) module = open_loader(loader_names[i]);
    }
    if (!module) {
        q_log(LOG_INFO, "opencl: no loader on this machine, staying on the processor");
        return 0;
    }
    int missing = 0;
    for (int i = 0; i <= ACCEL_CL_REQUIRED; i++) {
        void *symbol = q_module_symbol(module, entry_points[i].name);
        if (!symbol) {
            q_log(LOG_DEBUG, "opencl: the loader has no %s", entry_points[i].name);
            if (i < ACCEL_CL_REQUIRED) missing = 1;
        }
        memcpy((char *)&accel_cl + entry_points[i].offset, &symbol, sizeof symbol);
    }
    if (missing) {
        q_log(LOG_ERR, "opencl: the loader is missing entry points, staying on the processor");
        q_module_close(&module);
        memset(&accel_cl, 0, sizeof accel_cl);
        return 0;
    }
    loader = module;
    api_loaded.store(1);
    return 1;
}

// ---- devices ----

/* The text of a device query into buf (size bytes, always terminated;
 * empty when the query fails). A text longer than buf is cut rather than
 * lost: drivers write long version texts. */
static void device_text(cl_device_id device, cl_device_info what, char *buf, size_t size)
{
    char text[QUERY_TEXT_SIZE];
    if (accel_cl.GetDeviceInfo(device, what, sizeof text, text, NULL) != CL_SUCCESS) text[0] = 0;
    text[sizeof text - 1] = 0;
    snprintf(buf, size, "%s", text);
}

static void platform_text(cl_platform_id platform, cl_platform_info what, char *buf, size_t size)
{
    char text[QUERY_TEXT_SIZE];
    if (!accel_cl.GetPlatformInfo || accel_cl.GetPlatformInfo(platform, what, sizeof text, text, NULL) != CL_SUCCESS)
        text[0] = 0;
    text[sizeof text - 1] = 0;
    snprintf(buf, size, "%s", text);
}

/* At most MAX_PLATFORMS platforms into list; their count. */
static cl_uint list_platforms(cl_platform_id *list)
{
    cl_uint count = 0;
    if (accel_cl.GetPlatformIDs(MAX_PLATFORMS, list, &count) != CL_SUCCESS) return 0;
    return count > MAX_PLATFORMS ? MAX_PLATFORMS : count;
}

/* The usable devices (available, with a compiler) of type on platform,
 * at most MAX_DEVICES, into list; their count. */
static int usable_devices(cl_platform_id platform, cl_device_type type, cl_device_id *list)
{
    cl_device_id all[MAX_DEVICES];
    cl_uint count = 0;
    if (accel_cl.GetDeviceIDs(platform, type, MAX_DEVICES, all, &count) != CL_SUCCESS) return 0;
    if (count > MAX_DEVICES) count = MAX_DEVICES;
    int n = 0;
    for (cl_uint i = 0; i < count; i++) {
        cl_bool available = CL_FALSE, compiler = CL_FALSE;
        if (accel_cl.GetDeviceInfo(all[i], CL_DEVICE_AVAILABLE, sizeof available, &available, NULL) != CL_SUCCESS ||
            accel_cl.GetDeviceInfo(all[i], CL_DEVICE_COMPILER_AVAILABLE, sizeof compiler, &compiler, NULL) !=
                CL_SUCCESS)
            continue;
        if (available && compiler) list[n++] = all[i];
    }
    return n;
}

static int has_double(cl_device_id device)
{
    cl_device_fp_config config = 0;
    return accel_cl.GetDeviceInfo(device, CL_DEVICE_DOUBLE_FP_CONFIG, sizeof config, &config, NULL) == CL_SUCCESS &&
           config != 0;
}

/* The device a start takes: the configured one when present, else the
 * first graphics device with double precision, any graphics device, any
 * device. The caller holds loader_lock and the table is loaded. 1 with
 * *device and its name (bounded by size), 0 when none is usable. */
static int find_device(cl_device_id *device, char *name, size_t size)
{
    cl_platform_id platforms[MAX_PLATFORMS];
    cl_uint np = list_platforms(platforms);
    if (np == 0) return 0;
    cl_device_id devices[MAX_DEVICES];
    char text[128];
    if (configured_device[0]) {
        for (cl_uint p = 0; p < np; p++) {
            int n = usable_devices(platforms[p], CL_DEVICE_TYPE_ALL, devices);
            for (int d = 0; d < n; d++) {
                device_text(devices[d], CL_DEVICE_NAME, text, sizeof text);
                if (strcmp(text, configured_device) == 0) {
                    *device = devices[d];
                    snprintf(name, size, "%s", text);
                    return 1;
                }
            }
        }
        q_log(LOG_NOTICE, "opencl: %s is not here, choosing a device instead", configured_device);
    }
    for (int pass = 1; pass <= 3; pass++)
        for (cl_uint p = 0; p < np; p++) {
            int n = usable_devices(platforms[p], pass < 3 ? CL_DEVICE_TYPE_GPU : CL_DEVICE_TYPE_ALL, devices);
            for (int d = 0; d < n; d++) {
                if (pass == 1 && !has_double(devices[d])) continue;
                *device = devices[d];
                device_text(devices[d], CL_DEVICE_NAME, text, sizeof text);
                snprintf(name, size, "%s", text);
                return 1;
            }
        }
    return 0;
}

void accel_opencl_refuse(int refuse)
{
    refused.store(refuse ? 1 : 0);
}

int accel_opencl_refused(void)
{
    return refused.load() || bounded_below_need();
}

int accel_opencl_off_reason(char *out, size_t size)
{
    if (!out || !size) return accel_opencl_refused();
    out[0] = 0;
    if (refused.load()) {
        snprintf(out, size, "the program was started with --no-opencl");
        return 1;
    }
    if (bounded_below_need()) {
        snprintf(out, size,
                 "this run may use %.1f GB of addresses (ulimit -v), less than the %.0f GB OpenCL's compiler "
                 "may need",
                 (double)address_bound() / 1e9, (double)ACCEL_OPENCL_ADDRESSES / 1e9);
        return 1;
    }
    return 0;
}

void accel_test_address_bound(int64_t bytes)
{
    address_bound_hook = bytes;
}

void accel_opencl_set_device(const char *name)
{
    std::lock_guard<std::mutex> guard(loader_lock);
    snprintf(configured_device, sizeof configured_device, "%s", name ? name : "");
}

int accel_opencl_device_name(char *out, size_t size)
{
    if (out && size) out[0] = 0;
    char name[128] = "";
    cl_device_id device = NULL;
    int found;
    {
        std::lock_guard<std::mutex> guard(loader_lock);
        found = load_library() && find_device(&device, name, sizeof name);
    }
    if (found && out && size) snprintf(out, size, "%s", name);
    return found;
}

int accel_opencl_devices(ACCEL_DEVICE *list, int max)
{
    if (!list || max < 1) return 0;
    std::lock_guard<std::mutex> guard(loader_lock);
    if (!load_library()) return 0;
    cl_platform_id platforms[MAX_PLATFORMS];
    cl_uint np = list_platforms(platforms);
    int written = 0;
    for (cl_uint p = 0; p < np && written < max; p++) {
        char platform[96], version[96];
        platform_text(platforms[p], CL_PLATFORM_NAME, platform, sizeof platform);
        platform_text(platforms[p], CL_PLATFORM_VERSION, version, sizeof version);
        cl_device_id devices[MAX_DEVICES];
        int n = usable_devices(platforms[p], CL_DEVICE_TYPE_ALL, devices);
        for (int d = 0; d < n && written < max; d++) {
            ACCEL_DEVICE *rec = &list[written++];
            memset(rec, 0, sizeof *rec);
            memcpy(rec->platform, platform, sizeof rec->platform);
            memcpy(rec->platform_version, version, sizeof rec->platform_version);
            device_text(devices[d], CL_DEVICE_NAME, rec->device, sizeof rec->device);
            device_text(devices[d], CL_DEVICE_VERSION, rec->device_version, sizeof rec->device_version);
            device_text(devices[d], CL_DRIVER_VERSION, rec->driver_version, sizeof rec->driver_version);
            cl_device_type type = 0;
            if (accel_cl.GetDeviceInfo(devices[d], CL_DEVICE_TYPE, sizeof type, &type, NULL) == CL_SUCCESS)
                rec->is_gpu = (type & CL_DEVICE_TYPE_GPU) ? 1 : 0;
        }
    }
    return written;
}

// ---- start and stop ----

/* Logs why the build failed: the driver's log when it has one, else the
 * error code. */
static void log_build_failure(cl_program program, cl_device_id device, cl_int error)
{
    size_t size = 0;
    char *text = NULL;
    if (accel_cl.GetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, 0, NULL, &size) == CL_SUCCESS &&
        size >= 1 && size <= BUILD_LOG_MAX) {
        text = (char *)calloc(size + 1, 1);
        if (text && accel_cl.GetProgramBuildInfo(program, device, CL_PROGRAM_BUILD_LOG, size, text, NULL) != CL_SUCCESS)
            text[0] = 0;
    }
    size_t len = text ? strlen(text) : 0;
    while (len && (text[len - 1] == '\n' || text[len - 1] == '\r' || text[len - 1] == ' ')) text[--len] = 0;
    if (len)
        q_log(LOG_ERR, "opencl: the kernels did not build: %s", text);
    else
        q_log(LOG_ERR, "opencl: the kernels did not build, error %d", (int)error);
    free(text);
}

int accel_opencl_start(char *name_out, size_t size)
{
    if (name_out && size) name_out[0] = 0;
    if (api_loaded.load()) accel_opencl_release();
    accel_cl_ready.store(0);
    accel_cl_state.device = NULL;

    char name[128] = "";
    cl_device_id device = NULL;
    int loaded, found = 0;
    {
        std::lock_guard<std::mutex> guard(loader_lock);
        loaded = load_library();
        if (loaded) found = find_device(&device, name, sizeof name);
    }
    if (!loaded) return 0;
    if (!found) {
        q_log(LOG_INFO, "opencl: a loader is present but no device is usable");
        return 0;
    }
    ACCEL_CL_STATE *s = &accel_cl_state;
    cl_int err = CL_SUCCESS;
    s->context = accel_cl.CreateContext(NULL, 1, &device, NULL, NULL, &err);
    if (!s->context || err != CL_SUCCESS) {
        q_log(LOG_ERR, "opencl: no context on %s, error %d", name, (int)err);
        accel_opencl_release();
        return 0;
    }
    s->queue = accel_cl.CreateCommandQueue(s->context, device, 0, &err);
    if (!s->queue || err != CL_SUCCESS) {
        q_log(LOG_ERR, "opencl: no queue on %s, error %d", name, (int)err);
        accel_opencl_release();
        return 0;
    }
    const char *text = accel_program_text;
    size_t length = accel_program_length;
    s->program = accel_cl.CreateProgramWithSource(s->context, 1, &text, &length, &err);
    if (!s->program || err != CL_SUCCESS) {
        q_log(LOG_ERR, "opencl: the program could not be created, error %d", (int)err);
        accel_opencl_release();
        return 0;
    }
    err = accel_cl.BuildProgram(s->program, 1, &device, ACCEL_BUILD_OPTIONS, NULL, NULL);
    if (err != CL_SUCCESS) {
        log_build_failure(s->program, device, err);
        accel_opencl_release();
        return 0;
    }
    for (int k = 0; k < ACCEL_KERNEL_COUNT; k++) {
        s->kernels[k] = accel_cl.CreateKernel(s->program, accel_kernel_names[k], &err);
        if (!s->kernels[k] || err != CL_SUCCESS) {
            q_log(LOG_ERR, "opencl: the kernel %s is missing, error %d", accel_kernel_names[k], (int)err);
            accel_opencl_release();
            return 0;
        }
    }
    s->device = device;
    accel_cl_ready.store(1);
    q_log(LOG_NOTICE, "opencl: using %s", name);
    if (name_out && size) snprintf(name_out, size, "%.*s", (int)(size - 1), name);
    return 1;
}

void accel_opencl_stop(void)
{
    if (api_loaded.load()) accel_opencl_release();
    accel_cl_ready.store(0);
    accel_cl_state.device = NULL;
}

int accel_opencl_ready(void)
{
    return accel_cl_ready.load();
}

static void release_mem(cl_mem *mem)
{
    if (*mem) accel_cl.ReleaseMemObject(*mem);
    *mem = NULL;
}

void accel_opencl_release(void)
{
    ACCEL_CL_STATE *s = &accel_cl_state;
    accel_cl_ready.store(0);
    for (cl_mem &plane : s->planes) release_mem(&plane);
    release_mem(&s->image);
    release_mem(&s->tone);
    release_mem(&s->curves);
    release_mem(&s->matrix);
    release_mem(&s->weights);
    s->image_bytes = 0;
    s->plane_bytes = 0;
    s->acc_size = 0;
    for (cl_kernel &k : s->kernels) {
        if (k) accel_cl.ReleaseKernel(k);
        k = NULL;
    }
    if (s->program) accel_cl.ReleaseProgram(s->program);
    s->program = NULL;
    if (s->queue) accel_cl.ReleaseCommandQueue(s->queue);
    s->queue = NULL;
    if (s->context) accel_cl.ReleaseContext(s->context);
    s->context = NULL;
}

// ---- buffers ----

cl_mem accel_new_buffer(cl_mem_flags flags, size_t bytes)
{
    /* A processor device holds its buffers in this process's memory and
     * ends the process when it cannot (pocl asserts on it when the buffer
     * is first used): under a bound on the addresses a buffer is only made
     * while the room the libraries keep stays free after it, else the
     * step runs on the processor. */
    if (!q_room_take(bytes)) return NULL;
    cl_int err = CL_SUCCESS;
    cl_mem mem = accel_cl.CreateBuffer(accel_cl_state.context, flags, bytes ? bytes : 1, NULL, &err);
    q_room_give(bytes);
    if (err != CL_SUCCESS && mem) {
        accel_cl.ReleaseMemObject(mem);
        mem = NULL;
    }
    return mem;
}

int ensure_buffers(size_t image_bytes, size_t plane_bytes)
{
    ACCEL_CL_STATE *s = &accel_cl_state;
    if (s->image && s->image_bytes >= image_bytes && s->plane_bytes >= plane_bytes) return 1;
    /* Only grow: a buffer kept larger than asked keeps its size. */
    if (s->image && s->image_bytes > image_bytes) image_bytes = s->image_bytes;
    if (s->image && s->plane_bytes > plane_bytes) plane_bytes = s->plane_bytes;
    for (cl_mem &plane : s->planes) release_mem(&plane);
    release_mem(&s->image);
    s->image_bytes = s->plane_bytes = 0;
    s->image = accel_new_buffer(CL_MEM_READ_WRITE, image_bytes);
    if (!s->image) {
        q_log(LOG_ERR, "opencl: cannot hold a %zu byte image on the device", image_bytes);
        return 0;
    }
    for (cl_mem &plane : s->planes) {
        plane = accel_new_buffer(CL_MEM_READ_WRITE, plane_bytes);
        if (!plane) {
            q_log(LOG_ERR, "opencl: cannot hold the working planes on the device");
            for (cl_mem &p : s->planes) release_mem(&p);
            release_mem(&s->image);
            return 0;
        }
    }
    s->image_bytes = image_bytes;
    s->plane_bytes = plane_bytes;
    return 1;
}

int ensure_tables(void)
{
    ACCEL_CL_STATE *s = &accel_cl_state;
    if (!s->tone) s->tone = accel_new_buffer(CL_MEM_READ_ONLY, ACCEL_TONE_BYTES);
    if (!s->curves) s->curves = accel_new_buffer(CL_MEM_READ_ONLY, ACCEL_CURVE_BYTES);
    if (!s->matrix) s->matrix = accel_new_buffer(CL_MEM_READ_ONLY, ACCEL_MATRIX_BYTES);
    if (!s->weights) s->weights = accel_new_buffer(CL_MEM_READ_ONLY, ACCEL_WEIGHT_BYTES);
    if (!s->tone || !s->curves || !s->matrix || !s->weights) {
        q_log(LOG_ERR, "opencl: cannot hold the lookup tables on the device");
        return 0;
    }
    return 1;
}

cl_mem upload_buffer(size_t bytes, const void *data)
{
    cl_mem mem = accel_new_buffer(CL_MEM_READ_ONLY, bytes);
    if (!mem) return NULL;
    if (data && accel_cl.EnqueueWriteBuffer(accel_cl_state.queue, mem, CL_TRUE, 0, bytes, data, 0, NULL, NULL) !=
                    CL_SUCCESS) {
        release_mem(&mem);
        return NULL;
    }
    return mem;
}

int accel_run(int kernel, cl_uint dims, const size_t *global, const size_t *local)
{
    cl_int err = accel_cl.EnqueueNDRangeKernel(accel_cl_state.queue, accel_cl_state.kernels[kernel], dims, NULL, global,
                                               local, 0, NULL, NULL);
    if (err != CL_SUCCESS) {
        q_log(LOG_DEBUG, "opencl: %s did not run, error %d", accel_kernel_names[kernel], (int)err);
        return 0;
    }
    return 1;
}

// ---- test hooks ----

#define MAX_RETIRED 32
static Q_MODULE *retired[MAX_RETIRED]; /* loaders a test replaced */
static int retired_count;

/* 1 when names (count of them, or the usual ones for NULL or 0) are the
 * names in use; the caller holds loader_lock. */
static int same_loader_names(const char *const *names, int count)
{
    if (!names || count <= 0) return loader_name_count < 0;
    if (count > MAX_LOADER_NAMES) count = MAX_LOADER_NAMES;
    if (count != loader_name_count) return 0;
    for (int i = 0; i < count; i++)
        if (strncmp(names[i], loader_names[i], LOADER_NAME_SIZE - 1) != 0) return 0;
    return 1;
}

void accel_test_loader_names(const char *const *names, int count)
{
    accel_lock();
    accel_opencl_stop();
    {
        std::lock_guard<std::mutex> guard(loader_lock);
        if (!same_loader_names(names, count)) {
            /* The old loader stays loaded, as it would for the life of the
             * process: an OpenCL runtime is not made to be unloaded. */
            if (loader && retired_count < MAX_RETIRED) retired[retired_count++] = loader;
            else if (loader) q_module_close(&loader);
            loader = NULL;
            api_loaded.store(0);
            memset(&accel_cl, 0, sizeof accel_cl);
            if (!names || count <= 0) {
                loader_name_count = -1;
            } else {
                if (count > MAX_LOADER_NAMES) count = MAX_LOADER_NAMES;
                for (int i = 0; i < count; i++) snprintf(loader_names[i], LOADER_NAME_SIZE, "%s", names[i]);
                loader_name_count = count;
            }
        }
    }
    accel_unlock();
}
