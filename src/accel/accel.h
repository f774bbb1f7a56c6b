/* accel: OpenCL acceleration of the heaviest steps of developing and
 * stacking. At start-up accel_init chooses once whether they run on the
 * processor or on an OpenCL device (timing one edit develop each way in
 * the automatic mode); the choice has a name and a reason for the
 * settings and library windows.
 *
 * Every dispatcher keeps one contract: 0 means the device did the work and
 * the output is fully written; -1 means nothing was done (or a device run
 * failed and its partial result was dropped) and the caller runs its own
 * processor code on its unchanged input. The processor code is always
 * complete and is what the kernels reproduce.
 *
 * The program does not link OpenCL: the loader "libOpenCL.so.1" is opened
 * at run time from the system's library folders and the kernels are compiled from source text when OpenCL
 * starts. Any thread may call the dispatchers; one acceleration mutex
 * serialises every OpenCL call of the process, so two developing threads
 * use the device one after the other. The device queries may run on the UI
 * thread without that mutex. Nothing here is fatal: every refusal leaves
 * the processor path. */
#ifndef ACCEL_H
#define ACCEL_H

#include <cstddef>
#include <cstdint>

struct PIPE_IMAGE;
struct EDIT_PARAMS;
struct PIPE_EDIT_PASS;

// ---- choice ----

#define ACCEL_MODE_AUTO 0   /* "auto": OpenCL when a device is there and not slower */
#define ACCEL_MODE_CPU 1    /* "cpu": always the processor */
#define ACCEL_MODE_OPENCL 2 /* "opencl": OpenCL whenever a device starts */

#define ACCEL_NAME_SIZE 160 /* bytes of the backend name, NUL included */

/* Chooses the backend: stops OpenCL, then for mode 1 keeps the processor;
 * for mode 0 times an edit develop on the processor and, when a device
 * starts, on OpenCL, keeping OpenCL unless it is strictly slower; for mode
 * 2 starts OpenCL. no_opencl (non-zero) refuses OpenCL in every mode; for
 * mode 2 the status then says so. A mode out of range counts as 0. Returns
 * the backend chosen (0 processor, 1 OpenCL). Any thread; may be called
 * again at any time (a settings change). */
int accel_init(int mode, int no_opencl);
/* Stops OpenCL: backend 0, name "processor", status empty. */
void accel_shutdown(void);
/* 0 processor, 1 OpenCL. */
int accel_backend(void);
/* "processor", or "OpenCL, " and the device's name. Owned by the module;
 * its content changes with the next accel_init or accel_shutdown. */
const char *accel_backend_name(void);
/* Why the backend is what it is: why it is not what was asked for, or
 * for the automatic choice what decided it ("auto: no OpenCL device",
 * "auto: 12.0 ms on OpenCL, 40.5 ms on the processor"); "" when there is
 * nothing to say (the processor or OpenCL as asked). Owned by the module,
 * as the name. */
const char *accel_status(void);
/* The name and the status copied together under the acceleration mutex,
 * for a thread that may read them while another thread chooses; either
 * buffer may be NULL. */
void accel_describe(char *name, size_t name_size, char *status, size_t status_size);

// ---- developing ----

/* Bilinear demosaic of a width x height sensor plane (floats, row-major)
 * into image, with the 2x2 channel pattern (entry (row & 1) * 2 + (col & 1);
 * 0 red, 1 green, 2 blue). 0 when every pixel was written; -1 when
 * acceleration is not active or anything failed. */
int accel_demosaic(const float *plane, uint32_t width, uint32_t height, const int32_t pattern[4],
                   PIPE_IMAGE *image);

// ---- detail stage (st_detail) ----

/* The detail stage (impulse filter and colour noise, luminance noise,
 * smoothing, sharpening) on image with an edit whose radii and amounts the
 * caller has already scaled. 0 when done, also when the edit's detail
 * settings change nothing; -1 when acceleration is not active, the edit
 * has clarity (no device version) or anything failed (nothing touched). */
int accel_detail(PIPE_IMAGE *image, const EDIT_PARAMS *edit);

// ---- end of detail stage ----

// ---- edit pass (pipe_develop_edit) ----

/* The whole processor edit pass of the edit develop (white balance, lens
 * vignetting, tone table, camera matrices, noise toe, per-channel tables)
 * on image with the values of pass. 0 when done; -1 when acceleration is
 * not active (nothing touched) or anything failed. */
int accel_edit_pixels(PIPE_IMAGE *image, const PIPE_EDIT_PASS *pass);

// ---- end of edit pass ----

// ---- stacking ----

/* How the deep-sky combine rejects outliers; fields in this order. */
struct ACCEL_COMBINE {
    int32_t method;        /* 0 none (stays on the processor), 1 sigma clipping, 2 winsorized sigma
                            * clipping, 3 linear fit clipping, 4 percentile clipping */
    float kappa_low;       /* sigmas below the centre kept, methods 1..3 */
    float kappa_high;      /* sigmas above the centre kept, methods 1..3 */
    float percentile_low;  /* fraction of |median| below it kept, method 4 */
    float percentile_high; /* fraction of |median| above it kept, method 4 */
    float code_scale;      /* a code c stands for c / code_scale - code_offset */
    float code_offset;
};

/* Combines frames x frame_len 16-bit codes (frame after frame; code 0: the
 * frame does not cover that value) with one weight per frame into out
 * (frame_len floats): rejection by how, then the weighted mean of the kept
 * values (NaN where no frame covers). 0 done; -1 processor path, also for
 * a NULL how or method 0. */
int accel_stack_combine(const uint16_t *strip, uint64_t frames, uint64_t frame_len, const float *weights,
                        const ACCEL_COMBINE *how, float *out);
/* The normalised Tenengrad sharpness of plane reduced by factor and blurred
 * with radius 1 into *out. 0 done; -1 processor path. */
int accel_stack_measure(const float *plane, uint32_t width, uint32_t height, uint32_t factor, double *out);
/* Normalised cross-correlation of a width x height reference patch with
 * every shift of it inside window ((width + 2 radius) x (height + 2
 * radius)); out receives (2 radius + 1)^2 scores, shift (dx, dy) at
 * (dy + radius) * (2 radius + 1) + dx + radius. Only searches of at least
 * 2^20 window-pixel products go to the device. 0 done; -1 processor path. */
int accel_stack_ncc(const float *reference, const float *window, uint32_t width, uint32_t height, uint32_t radius,
                    double *out);

// ---- end of stacking ----

// ---- OpenCL devices ----

/* One listed device; every text is zero-terminated, empty when unknown. */
struct ACCEL_DEVICE {
    char platform[96];         /* platform name */
    char platform_version[96]; /* platform version */
    char device[128];          /* device name, as the setting opencl_device names it */
    char device_version[96];
    char driver_version[64];
    int is_gpu;                /* 1 for a graphics device */
};

/* Starts OpenCL on the chosen device (the configured one when present,
 * else a graphics device with double precision, any graphics device, any
 * device) and builds the program. 1 with the device name in name_out (at
 * most size - 1 characters), 0 with nothing left open. The caller holds
 * the acceleration mutex (accel_init does). */
int accel_opencl_start(char *name_out, size_t size);
/* Releases everything the start made (the loader stays loaded). */
void accel_opencl_stop(void);
/* 1 while a started device is ready for the kernels. */
int accel_opencl_ready(void);
/* refuse non-zero: from now on nothing of OpenCL is loaded, not even to
 * list or name devices (the loader of some runtimes starts threads of its
 * own): a start, the device name and the device list all find none. Start-up
 * calls it with --no-opencl, before anything asks; 0 allows OpenCL again.
 * Any thread. */
void accel_opencl_refuse(int refuse);
/* Bytes of addresses below which OpenCL is not used: a bound on the
 * process's addresses (ulimit -v) under this leaves the driver's compiler
 * and threads too little room, and they end the process instead of
 * failing. */
#define ACCEL_OPENCL_ADDRESSES 6000000000ull
/* 1 while OpenCL is refused (--no-opencl) or the process's addresses are
 * bounded below ACCEL_OPENCL_ADDRESSES, else 0. Nothing of OpenCL is
 * loaded then. Any thread. */
int accel_opencl_refused(void);
/* Why OpenCL is off for this run, in words that follow "OpenCL is off:"
 * ("the program was started with --no-opencl", or the bound on the
 * addresses) into out (size bytes; "" when it is not off). 1 when it is
 * off, else 0. Any thread. */
int accel_opencl_off_reason(char *out, size_t size);
/* The device name to prefer from the next start on (at most 127
 * characters; NULL or "" choose automatically). Any thread. */
void accel_opencl_set_device(const char *name);
/* Writes into out (size bytes) the name of the device a start would
 * choose. 1, or 0 with out empty when there is none. Any thread. */
int accel_opencl_device_name(char *out, size_t size);
/* Lists up to max usable devices of every platform into list. The count
 * written; 0 for a NULL list, max < 1, no loader or no platform. Any
 * thread. */
int accel_opencl_devices(ACCEL_DEVICE *list, int max);

#endif
