/* accel_int: what the files of the acceleration module share and nothing
 * else includes (tests excepted): the OpenCL entry-point table, the device
 * state, the device buffers, the kernel table, the program text and the
 * host sides of the kernels.
 *
 * Locks: the acceleration mutex guards every OpenCL call and all of
 * ACCEL_CL_STATE; the loader lock (taken after the acceleration mutex,
 * never before it) guards loading the loader, the entry-point table while
 * it is being filled, and the configured device name. The entry-point
 * table is only written before `api_loaded` is set and is read-only after,
 * so calls through it need no lock of their own. */
#ifndef ACCEL_INT_H
#define ACCEL_INT_H

#define CL_TARGET_OPENCL_VERSION 120
#include <CL/cl.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "accel/accel.h"

struct PIPE_IMAGE;
struct PIPE_EDIT_PASS;
struct EDIT_PARAMS;

// ---- entry points ----

#define ACCEL_CL_REQUIRED 20 /* entry points without which the loader is not used */

/* The entry points, typed by the OpenCL headers, in the order they are
 * resolved; the last one is optional. */
struct ACCEL_CL_API {
    decltype(&::clGetPlatformIDs) GetPlatformIDs;
    decltype(&::clGetDeviceIDs) GetDeviceIDs;
    decltype(&::clGetDeviceInfo) GetDeviceInfo;
    decltype(&::clCreateContext) CreateContext;
    decltype(&::clCreateCommandQueue) CreateCommandQueue;
    decltype(&::clCreateProgramWithSource) CreateProgramWithSource;
    decltype(&::clBuildProgram) BuildProgram;
    decltype(&::clGetProgramBuildInfo) GetProgramBuildInfo;
    decltype(&::clCreateKernel) CreateKernel;
    decltype(&::clSetKernelArg) SetKernelArg;
    decltype(&::clCreateBuffer) CreateBuffer;
    decltype(&::clEnqueueWriteBuffer) EnqueueWriteBuffer;
    decltype(&::clEnqueueReadBuffer) EnqueueReadBuffer;
    decltype(&::clEnqueueNDRangeKernel) EnqueueNDRangeKernel;
    decltype(&::clFinish) Finish;
    decltype(&::clReleaseMemObject) ReleaseMemObject;
    decltype(&::clReleaseKernel) ReleaseKernel;
    decltype(&::clReleaseProgram) ReleaseProgram;
    decltype(&::clReleaseCommandQueue) ReleaseCommandQueue;
    decltype(&::clReleaseContext) ReleaseContext;
    decltype(&::clGetPlatformInfo) GetPlatformInfo; /* optional: NULL leaves platform names empty */
};

extern ACCEL_CL_API accel_cl;

// ---- kernels ----

enum ACCEL_KERNEL {
    K_EDIT_PIXELS = 0,
    K_IMPULSE,
    K_CHROMA_SPLIT,
    K_CHROMA_MERGE,
    K_BLUR_H,
    K_BLUR_V,
    K_LUMA_PLANE,
    K_WL_ENCODE,
    K_WL_ROWS,
    K_SHARPEN,
    K_DEMOSAIC,
    K_WL_COLUMNS,
    K_WL_GAIN,
    K_STACK_COMBINE,
    K_STACK_REDUCE,
    K_STACK_BLUR_LINE,
    K_STACK_TENENGRAD,
    K_STACK_NCC,
    K_STACK_ACC_SIZE,
    ACCEL_KERNEL_COUNT /* 19 */
};

/* The kernel names of the program text, in table order. */
extern const char *const accel_kernel_names[ACCEL_KERNEL_COUNT];

/* The program text: one OpenCL C source holding every kernel. */
extern const char accel_program_text[];
extern const size_t accel_program_length; /* bytes, without the closing NUL */

/* The build options: the saturation bounds and the "no margin" mark the
 * text leaves to them. */
#define ACCEL_BUILD_OPTIONS "-cl-std=CL1.2 -DST_SAT_FROM=0.3f -DST_SAT_TO=0.7f -DST_NO_MARGIN=1e30f"

// ---- device state ----

#define ACCEL_PLANES 4          /* working planes of the develop kernels */
#define ACCEL_TONE_BYTES 4096   /* 1024 floats */
#define ACCEL_CURVE_BYTES 12288 /* 3 x 1024 floats */
#define ACCEL_MATRIX_BYTES 72   /* 18 floats: matrix, then the saturated-colour matrix */
#define ACCEL_WEIGHT_BYTES 256  /* 64 blur weights */

/* The started device; all under the acceleration mutex. */
struct ACCEL_CL_STATE {
    cl_device_id device;
    cl_context context;
    cl_command_queue queue;
    cl_program program;
    cl_kernel kernels[ACCEL_KERNEL_COUNT];
    cl_mem image;                /* read-write, image_bytes */
    size_t image_bytes;
    cl_mem planes[ACCEL_PLANES]; /* read-write, plane_bytes each */
    size_t plane_bytes;
    cl_mem tone, curves, matrix, weights; /* read-only tables, made once per start */
    int acc_size;                /* bytes of the stacking sums on the device: 0 unknown, 4 or 8 */
    uint64_t combine_budget;     /* scratch bytes of one combine chunk at most */
};

extern ACCEL_CL_STATE accel_cl_state;
extern std::atomic<int> accel_cl_ready; /* 1 once context, queue, program and kernels exist */

/* The acceleration mutex, made on first use and never destroyed. */
void accel_lock(void);
void accel_unlock(void);

/* Makes sure the image buffer holds image_bytes and each working plane
 * plane_bytes; larger buffers already made are kept. 1, or 0 (logged). */
int ensure_buffers(size_t image_bytes, size_t plane_bytes);
/* Makes the four table buffers that are missing. 1, or 0 (logged). */
int ensure_tables(void);
/* A new device buffer of max(bytes, 1) bytes with flags, or NULL: also
 * when a bound on the process's addresses leaves no room for it beside
 * what the libraries keep (q_room), for a device that holds its buffers in
 * this process's memory ends the process when it finds none. */
cl_mem accel_new_buffer(cl_mem_flags flags, size_t bytes);
/* A new read-only buffer of max(bytes, 1) bytes holding data (when not
 * NULL), or NULL. The caller releases it. */
cl_mem upload_buffer(size_t bytes, const void *data);
/* Releases every buffer, the kernels, the program, the queue and the
 * context, and forgets the buffer sizes and the accumulator width. */
void accel_opencl_release(void);

/* Sets the arguments of a kernel from the values in order (each passed by
 * its own size). 1, or 0 when the driver refused one. */
template <class... T> static inline int accel_args(cl_kernel k, const T &...v)
{
    cl_uint i = 0;
    int ok = 1;
    ((ok = ok && accel_cl.SetKernelArg(k, i++, sizeof(T), &v) == CL_SUCCESS), ...);
    return ok;
}

/* Runs a kernel over global items (one or two dimensions) in groups of
 * local. 1, or 0 (logged at debug level with the error). */
int accel_run(int kernel, cl_uint dims, const size_t *global, const size_t *local);

/* n rounded up to a multiple of m. */
static inline size_t accel_round_up(size_t n, size_t m)
{
    return (n + m - 1) / m * m;
}

// ---- host sides of the develop kernels ----

int accel_opencl_edit_pixels(PIPE_IMAGE *image, const PIPE_EDIT_PASS *pass);
int accel_opencl_demosaic(const float *plane, uint32_t width, uint32_t height, const int32_t cfa[4],
                          PIPE_IMAGE *out);
int accel_opencl_detail(PIPE_IMAGE *image, const EDIT_PARAMS *edit);

// ---- host sides of the stacking kernels ----

#define ACCEL_COMBINE_BUDGET (1ull << 28) /* bytes of combine scratch per chunk */

/* 4 or 8 (bytes of the device's sums), measured once per start; 0 when it
 * cannot be measured. */
int stack_acc_size(void);
/* Reads count sums of the device's width from buffer into out as doubles.
 * 1, or 0. */
int read_sums(cl_mem buffer, size_t count, double *out);
/* Values per combine chunk for frames frames of frame_len values within a
 * scratch budget of budget bytes; 0 when a chunk would hold 255 values or
 * fewer. */
uint64_t accel_combine_chunk(uint64_t frames, uint64_t frame_len, uint64_t budget);
int accel_opencl_stack_combine(const uint16_t *strip, uint64_t frames, uint64_t frame_len, const float *weights,
                               const ACCEL_COMBINE *how, float *out);
int accel_opencl_stack_measure(const float *plane, uint32_t width, uint32_t height, uint32_t factor, double *out);
int accel_opencl_stack_ncc(const float *reference, const float *window, uint32_t width, uint32_t height,
                           uint32_t radius, double *out);

// ---- test hooks ----

/* Library names tried for the loader, in order (at most 4, NULL or count 0:
 * the usual ones). Stops OpenCL and unloads the loader first, so the next
 * use loads it again. Tests only. */
void accel_test_loader_names(const char *const *names, int count);
/* Replaces the timed edit passes of the automatic choice: timer(0) stands
 * for the processor pass, timer(1) for the OpenCL pass, in seconds (NULL:
 * time real develops). Tests only. */
void accel_test_pass_timer(double (*timer)(int opencl));
/* Stands in for the bound on the process's addresses (bytes, 0 none; -1
 * the process's own bound again). Tests only. */
void accel_test_address_bound(int64_t bytes);
/* Scratch bytes one combine chunk may use (0: the usual 256 MiB). Tests
 * only; read by the next combine. */
void accel_test_combine_budget(uint64_t bytes);

#endif
