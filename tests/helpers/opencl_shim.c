/* opencl_shim: a stand-in OpenCL loader for the acceleration tests. It
 * exports the entry points the program resolves and forwards each to the
 * system's loader ("libOpenCL.so.1"), with variants chosen by definitions:
 *
 *   SHIM_NO_PLATFORM_INFO  clGetPlatformInfo is not exported
 *   SHIM_NO_FINISH         clFinish (a required entry point) is not exported
 *   SHIM_FAKE_GPUS=n       the first platform also lists n fake graphics
 *                          devices ahead of its own: "Fake GPU A" without
 *                          double precision, then "Fake GPU B" with it; work
 *                          given to a fake device runs on the platform's
 *                          first real device
 *   SHIM_BUILD_EMPTY_LOG   every program build fails with an empty log
 *   SHIM_BROKEN_SOURCE     every program is created from a text that does
 *                          not compile (the driver's log says why)
 *
 * Every variant counts the buffers created (shim_buffers_created) and can
 * refuse buffers above a size (shim_set_buffer_limit), so tests can see
 * device allocations and make them fail. */
#include <CL/cl.h>

#include <dlfcn.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdio.h>
#include <string.h>

#ifndef SHIM_FAKE_GPUS
#define SHIM_FAKE_GPUS 0
#endif

#define EXPORT __attribute__((visibility("default")))

static pthread_once_t once = PTHREAD_ONCE_INIT;
static void *real_loader;
static atomic_ulong buffers_created;
static atomic_ulong buffer_limit; /* 0: no limit */

static void open_real(void)
{
    real_loader = dlopen("libOpenCL.so.1", RTLD_NOW | RTLD_LOCAL);
}

static void *real(const char *name)
{
    pthread_once(&once, open_real);
    return real_loader ? dlsym(real_loader, name) : NULL;
}

#define FORWARD(type, name) ((type)real(#name))

// ---- fake devices ----

struct FAKE_DEVICE {
    int index;
};
static struct FAKE_DEVICE fakes[2] = {{0}, {1}};
static const char *const fake_names[2] = {"Fake GPU A", "Fake GPU B"};

static int fake_index(cl_device_id device)
{
    for (int i = 0; i < SHIM_FAKE_GPUS && i < 2; i++)
        if ((void *)device == (void *)&fakes[i]) return i;
    return -1;
}

/* The first real device of the first platform, which runs the fakes' work. */
static cl_device_id real_device(void)
{
    cl_platform_id platform;
    cl_uint np = 0;
    cl_device_id device = NULL;
    cl_uint nd = 0;
    if (FORWARD(cl_int(*)(cl_uint, cl_platform_id *, cl_uint *), clGetPlatformIDs)(1, &platform, &np) != CL_SUCCESS ||
        np == 0)
        return NULL;
    FORWARD(cl_int(*)(cl_platform_id, cl_device_type, cl_uint, cl_device_id *, cl_uint *), clGetDeviceIDs)(
        platform, CL_DEVICE_TYPE_ALL, 1, &device, &nd);
    return device;
}

static cl_device_id translate(cl_device_id device)
{
    return fake_index(device) >= 0 ? real_device() : device;
}

/* Answers a query about a fake device. */
static cl_int fake_info(int which, cl_device_info what, size_t size, void *value, size_t *size_ret)
{
    union {
        cl_bool b;
        cl_device_type type;
        cl_device_fp_config fp;
    } v;
    const void *src = &v;
    size_t len;
    switch (what) {
    case CL_DEVICE_NAME: src = fake_names[which]; len = strlen(fake_names[which]) + 1; break;
    case CL_DEVICE_VERSION: src = "OpenCL 1.2 fake"; len = 16; break;
    case CL_DRIVER_VERSION: src = "0.1"; len = 4; break;
    case CL_DEVICE_TYPE: v.type = CL_DEVICE_TYPE_GPU; len = sizeof v.type; break;
    case CL_DEVICE_AVAILABLE:
    case CL_DEVICE_COMPILER_AVAILABLE: v.b = CL_TRUE; len = sizeof v.b; break;
    case CL_DEVICE_DOUBLE_FP_CONFIG:
        v.fp = which == 1 ? (CL_FP_FMA | CL_FP_ROUND_TO_NEAREST | CL_FP_INF_NAN | CL_FP_DENORM) : 0;
        len = sizeof v.fp;
        break;
    default:
        return FORWARD(cl_int(*)(cl_device_id, cl_device_info, size_t, void *, size_t *), clGetDeviceInfo)(
            real_device(), what, size, value, size_ret);
    }
    if (size_ret) *size_ret = len;
    if (value) {
        if (size < len) return CL_INVALID_VALUE;
        memcpy(value, src, len);
    }
    return CL_SUCCESS;
}

// ---- controls for the tests ----

EXPORT unsigned long shim_buffers_created(void)
{
    return atomic_load(&buffers_created);
}

EXPORT void shim_set_buffer_limit(unsigned long bytes)
{
    atomic_store(&buffer_limit, bytes);
}

// ---- entry points ----

EXPORT cl_int clGetPlatformIDs(cl_uint n, cl_platform_id *platforms, cl_uint *count)
{
    return FORWARD(cl_int(*)(cl_uint, cl_platform_id *, cl_uint *), clGetPlatformIDs)(n, platforms, count);
}

#ifndef SHIM_NO_PLATFORM_INFO
EXPORT cl_int clGetPlatformInfo(cl_platform_id platform, cl_platform_info what, size_t size, void *value,
                                size_t *size_ret)
{
    return FORWARD(cl_int(*)(cl_platform_id, cl_platform_info, size_t, void *, size_t *), clGetPlatformInfo)(
        platform, what, size, value, size_ret);
}
#endif

EXPORT cl_int clGetDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint n, cl_device_id *devices,
                             cl_uint *count)
{
    cl_device_id own[16];
    cl_uint own_count = 0;
    cl_int err = FORWARD(cl_int(*)(cl_platform_id, cl_device_type, cl_uint, cl_device_id *, cl_uint *),
                         clGetDeviceIDs)(platform, type, 16, own, &own_count);
    if (err != CL_SUCCESS) own_count = 0;
    cl_uint fake_count = 0;
    cl_platform_id first;
    cl_uint np = 0;
    if (SHIM_FAKE_GPUS > 0 && (type & CL_DEVICE_TYPE_GPU) &&
        FORWARD(cl_int(*)(cl_uint, cl_platform_id *, cl_uint *), clGetPlatformIDs)(1, &first, &np) == CL_SUCCESS &&
        np > 0 && first == platform)
        fake_count = SHIM_FAKE_GPUS;
    cl_uint total = fake_count + own_count;
    if (count) *count = total;
    if (total == 0) return CL_DEVICE_NOT_FOUND;
    if (devices)
        for (cl_uint i = 0; i < total && i < n; i++)
            devices[i] = i < fake_count ? (cl_device_id)(void *)&fakes[i] : own[i - fake_count];
    return CL_SUCCESS;
}

EXPORT cl_int clGetDeviceInfo(cl_device_id device, cl_device_info what, size_t size, void *value, size_t *size_ret)
{
    int which = fake_index(device);
    if (which >= 0) return fake_info(which, what, size, value, size_ret);
    return FORWARD(cl_int(*)(cl_device_id, cl_device_info, size_t, void *, size_t *), clGetDeviceInfo)(
        device, what, size, value, size_ret);
}

EXPORT cl_context clCreateContext(const cl_context_properties *props, cl_uint n, const cl_device_id *devices,
                                  void(CL_CALLBACK *notify)(const char *, const void *, size_t, void *), void *user,
                                  cl_int *err)
{
    cl_device_id own[8];
    for (cl_uint i = 0; i < n && i < 8; i++) own[i] = translate(devices[i]);
    return FORWARD(cl_context(*)(const cl_context_properties *, cl_uint, const cl_device_id *,
                                 void(CL_CALLBACK *)(const char *, const void *, size_t, void *), void *, cl_int *),
                   clCreateContext)(props, n, own, notify, user, err);
}

EXPORT cl_command_queue clCreateCommandQueue(cl_context context, cl_device_id device,
                                             cl_command_queue_properties props, cl_int *err)
{
    return FORWARD(cl_command_queue(*)(cl_context, cl_device_id, cl_command_queue_properties, cl_int *),
                   clCreateCommandQueue)(context, translate(device), props, err);
}

EXPORT cl_program clCreateProgramWithSource(cl_context context, cl_uint n, const char **texts, const size_t *lengths,
                                            cl_int *err)
{
#ifdef SHIM_BROKEN_SOURCE
    static const char *broken = "kernel void edit_pixels(global float *img { img[0] = 1; }\n";
    (void)n;
    (void)texts;
    (void)lengths;
    return FORWARD(cl_program(*)(cl_context, cl_uint, const char **, const size_t *, cl_int *),
                   clCreateProgramWithSource)(context, 1, &broken, NULL, err);
#else
    return FORWARD(cl_program(*)(cl_context, cl_uint, const char **, const size_t *, cl_int *),
                   clCreateProgramWithSource)(context, n, texts, lengths, err);
#endif
}

EXPORT cl_int clBuildProgram(cl_program program, cl_uint n, const cl_device_id *devices, const char *options,
                             void(CL_CALLBACK *notify)(cl_program, void *), void *user)
{
#ifdef SHIM_BUILD_EMPTY_LOG
    (void)program;
    (void)n;
    (void)devices;
    (void)options;
    (void)notify;
    (void)user;
    return CL_BUILD_PROGRAM_FAILURE;
#else
    cl_device_id own[8];
    for (cl_uint i = 0; i < n && i < 8; i++) own[i] = translate(devices[i]);
    return FORWARD(cl_int(*)(cl_program, cl_uint, const cl_device_id *, const char *,
                             void(CL_CALLBACK *)(cl_program, void *), void *),
                   clBuildProgram)(program, n, devices ? own : NULL, options, notify, user);
#endif
}

EXPORT cl_int clGetProgramBuildInfo(cl_program program, cl_device_id device, cl_program_build_info what, size_t size,
                                    void *value, size_t *size_ret)
{
#ifdef SHIM_BUILD_EMPTY_LOG
    if (what == CL_PROGRAM_BUILD_LOG) {
        if (size_ret) *size_ret = 1;
        if (value && size >= 1) *(char *)value = 0;
        return CL_SUCCESS;
    }
#endif
    return FORWARD(cl_int(*)(cl_program, cl_device_id, cl_program_build_info, size_t, void *, size_t *),
                   clGetProgramBuildInfo)(program, translate(device), what, size, value, size_ret);
}

EXPORT cl_kernel clCreateKernel(cl_program program, const char *name, cl_int *err)
{
    return FORWARD(cl_kernel(*)(cl_program, const char *, cl_int *), clCreateKernel)(program, name, err);
}

EXPORT cl_int clSetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void *value)
{
    return FORWARD(cl_int(*)(cl_kernel, cl_uint, size_t, const void *), clSetKernelArg)(kernel, index, size, value);
}

EXPORT cl_mem clCreateBuffer(cl_context context, cl_mem_flags flags, size_t size, void *host, cl_int *err)
{
    unsigned long limit = atomic_load(&buffer_limit);
    if (limit && size > limit) {
        if (err) *err = CL_MEM_OBJECT_ALLOCATION_FAILURE;
        return NULL;
    }
    atomic_fetch_add(&buffers_created, 1);
    return FORWARD(cl_mem(*)(cl_context, cl_mem_flags, size_t, void *, cl_int *), clCreateBuffer)(context, flags, size,
                                                                                                  host, err);
}

EXPORT cl_int clEnqueueWriteBuffer(cl_command_queue queue, cl_mem mem, cl_bool blocking, size_t offset, size_t size,
                                   const void *data, cl_uint n, const cl_event *wait, cl_event *event)
{
    return FORWARD(cl_int(*)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, const void *, cl_uint,
                             const cl_event *, cl_event *),
                   clEnqueueWriteBuffer)(queue, mem, blocking, offset, size, data, n, wait, event);
}

EXPORT cl_int clEnqueueReadBuffer(cl_command_queue queue, cl_mem mem, cl_bool blocking, size_t offset, size_t size,
                                  void *data, cl_uint n, const cl_event *wait, cl_event *event)
{
    return FORWARD(cl_int(*)(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void *, cl_uint, const cl_event *,
                             cl_event *),
                   clEnqueueReadBuffer)(queue, mem, blocking, offset, size, data, n, wait, event);
}

EXPORT cl_int clEnqueueNDRangeKernel(cl_command_queue queue, cl_kernel kernel, cl_uint dims, const size_t *offset,
                                     const size_t *global, const size_t *local, cl_uint n, const cl_event *wait,
                                     cl_event *event)
{
    return FORWARD(cl_int(*)(cl_command_queue, cl_kernel, cl_uint, const size_t *, const size_t *, const size_t *,
                             cl_uint, const cl_event *, cl_event *),
                   clEnqueueNDRangeKernel)(queue, kernel, dims, offset, global, local, n, wait, event);
}

#ifndef SHIM_NO_FINISH
EXPORT cl_int clFinish(cl_command_queue queue)
{
    return FORWARD(cl_int(*)(cl_command_queue), clFinish)(queue);
}
#endif

EXPORT cl_int clReleaseMemObject(cl_mem mem)
{
    return FORWARD(cl_int(*)(cl_mem), clReleaseMemObject)(mem);
}

EXPORT cl_int clReleaseKernel(cl_kernel kernel)
{
    return FORWARD(cl_int(*)(cl_kernel), clReleaseKernel)(kernel);
}

EXPORT cl_int clReleaseProgram(cl_program program)
{
    return FORWARD(cl_int(*)(cl_program), clReleaseProgram)(program);
}

EXPORT cl_int clReleaseCommandQueue(cl_command_queue queue)
{
    return FORWARD(cl_int(*)(cl_command_queue), clReleaseCommandQueue)(queue);
}

EXPORT cl_int clReleaseContext(cl_context context)
{
    return FORWARD(cl_int(*)(cl_context), clReleaseContext)(context);
}
