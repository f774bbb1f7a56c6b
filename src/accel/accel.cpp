/* accel: the acceleration choice and the dispatchers. accel_init decides,
 * at start-up or after a settings change, whether the accelerated steps
 * run on the processor or through OpenCL, and remembers the choice with a
 * name and a reason; each dispatcher offers one step to the device and
 * answers -1 whenever the caller must run its own processor code.
 *
 * Sections: the acceleration mutex, clock, module state, the timed edit pass, the
 * choice, dispatchers, test hooks.
 *
 * Threads: any thread may call anything here. The acceleration mutex (an
 * Allegro mutex, not recursive, made on first use and never destroyed)
 * guards the module state and every OpenCL call; a dispatcher holds it for
 * its whole device run and tests the ready flag under it, so a concurrent
 * accel_init cannot release kernels a dispatcher is using. accel_init lets
 * go of it while its timed develops run, because they go through the
 * dispatchers themselves. The backend is also kept in an atomic so that a
 * dispatcher costs one load when OpenCL is off. */
#include <allegro5/allegro.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "accel/accel_int.h"
#include "edit/edit_params.h"
#include "pipe/pipe_develop.h"
#include "pipe/pipe_image.h"
#include "q_log.h"
#include "raw/raw_image.h"

#define PASS_WIDTH 1280 /* the timed image */
#define PASS_HEIGHT 854
#define NCC_DEVICE_MIN 1048576.0 /* window-pixel products of the smallest search worth the device (2^20) */

// ---- the acceleration mutex ----

static ALLEGRO_MUTEX *accel_mutex;
static std::once_flag accel_mutex_once;

void accel_lock(void)
{
    std::call_once(accel_mutex_once, [] { accel_mutex = al_create_mutex(); });
    al_lock_mutex(accel_mutex);
}

void accel_unlock(void)
{
    al_unlock_mutex(accel_mutex);
}

// ---- clock ----

/* Seconds on Allegro's clock; before Allegro's system is installed (tests,
 * tools) on the process's own monotonic clock. */
static double clock_now(void)
{
    if (al_is_system_installed()) return al_get_time();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// ---- module state ----

static std::atomic<int> backend{0}; /* 0 processor, 1 OpenCL; written under the mutex */
static char backend_name[ACCEL_NAME_SIZE] = "processor";
static char status_text[256] = "";
static double (*pass_timer)(int opencl); /* test hook, NULL: real develops */

static void use_processor(void)
{
    backend.store(0);
    snprintf(backend_name, sizeof backend_name, "processor");
}

static void use_opencl(const char *device)
{
    backend.store(1);
    snprintf(backend_name, sizeof backend_name, "OpenCL, %.100s", device);
}

int accel_backend(void)
{
    return backend.load();
}

const char *accel_backend_name(void)
{
    return backend_name;
}

const char *accel_status(void)
{
    return status_text;
}

void accel_describe(char *name, size_t name_size, char *status, size_t status_size)
{
    accel_lock();
    if (name && name_size) snprintf(name, name_size, "%s", backend_name);
    if (status && status_size) snprintf(status, status_size, "%s", status_text);
    accel_unlock();
}

// ---- the timed edit pass ----

/* Seconds of one edit develop of a fixed 1280 x 854 image (runs develops
 * of which only the last is timed); -1 when it cannot run. */
static double timed_develops(int runs)
{
    PIPE_IMAGE *image = pipe_image_new(PASS_WIDTH, PASS_HEIGHT);
    RAW_IMAGE *raw = (RAW_IMAGE *)calloc(1, sizeof(RAW_IMAGE));
    EDIT_PARAMS *edit = (EDIT_PARAMS *)calloc(1, sizeof(EDIT_PARAMS));
    double seconds = -1.0;
    if (!image || !raw || !edit) goto done;
    {
        /* The same picture on every run: two flat halves with a little
         * noise from a linear congruential generator. */
        uint32_t a = 12345;
        size_t n = (size_t)PASS_WIDTH * PASS_HEIGHT * 3;
        for (size_t i = 0; i < n; i++) {
            a = a * 1103515245u + 12345u;
            float base = (i / 3) % PASS_WIDTH < PASS_WIDTH / 2 ? 0.18f : 0.55f;
            image->rgb[i] = (float)((a >> 16) & 255) / 255.0f * 0.06f + base;
        }
    }
    raw->cam_mul[0] = 2.0f;
    raw->cam_mul[1] = 1.0f;
    raw->cam_mul[2] = 1.5f;
    for (int c = 0; c < 3; c++) raw->rgb_cam[c][c] = 1.0f;
    edit_params_init(edit);
    edit->exposure = 0.3f;
    edit->sharpen_amount = 60.0f;
    edit->noise_luminance = 30.0f;
    for (int run = 0; run < runs; run++) {
        double t0 = clock_now();
        int status = -1;
        PIPE_IMAGE *out = pipe_develop_edit(raw, image, edit, &status);
        seconds = clock_now() - t0;
        if (!out) {
            seconds = -1.0;
            break;
        }
        pipe_image_free(&out);
    }
done:
    pipe_image_free(&image);
    free(raw);
    free(edit);
    return seconds;
}

/* The processor pass: one develop while OpenCL is not active. timer
 * (the test hook, or NULL) stands in for the develops. */
static double time_cpu_pass(double (*timer)(int opencl))
{
    return timer ? timer(0) : timed_develops(1);
}

/* The OpenCL pass: two develops with OpenCL active; the first pays for the
 * first kernel launches and the device buffers, the second is timed. */
static double time_opencl_pass(double (*timer)(int opencl))
{
    return timer ? timer(1) : timed_develops(2);
}

// ---- the choice ----

/* The automatic choice; the caller holds the mutex, the backend is the
 * processor. */
static void choose_auto(int no_opencl)
{
    double t0 = clock_now();
    if (no_opencl) {
        snprintf(status_text, sizeof status_text, "auto, with OpenCL refused by --no-opencl");
        q_log(LOG_NOTICE, "acceleration: %s", status_text);
        return;
    }
    char why[200];
    if (accel_opencl_off_reason(why, sizeof why)) {
        snprintf(status_text, sizeof status_text, "auto, with OpenCL off: %.200s", why);
        q_log(LOG_NOTICE, "acceleration: auto stays on the processor: OpenCL is off: %s", why);
        return;
    }
    double (*timer)(int opencl) = pass_timer;
    accel_unlock();
    double d = time_cpu_pass(timer);
    accel_lock();
    char device[128] = "";
    if (!accel_opencl_start(device, sizeof device)) {
        snprintf(status_text, sizeof status_text, "auto: no OpenCL device");
        q_log(LOG_NOTICE, "acceleration: auto chose %s, an edit pass %.1f ms on the processor, %s, in %.0f ms",
              backend_name, d * 1000.0, "no OpenCL device", (clock_now() - t0) * 1000.0);
        return;
    }
    use_opencl(device);
    accel_unlock();
    double r = time_opencl_pass(timer);
    accel_lock();
    if (d >= 0.0 && r > d) {
        accel_opencl_stop();
        use_processor();
    }
    if (d < 0.0)
        snprintf(status_text, sizeof status_text, "auto: the processor's pass could not be timed");
    else if (r < 0.0)
        snprintf(status_text, sizeof status_text, "auto: the OpenCL pass could not be timed");
    else
        snprintf(status_text, sizeof status_text, "auto: %.1f ms on OpenCL, %.1f ms on the processor", r * 1000.0,
                 d * 1000.0);
    q_log(LOG_NOTICE, "acceleration: auto chose %s, an edit pass %.1f ms on the processor, %s, in %.0f ms",
          backend_name, d * 1000.0, "timed on OpenCL too", (clock_now() - t0) * 1000.0);
    q_log(LOG_NOTICE, "acceleration: an edit pass took %.1f ms on OpenCL", r * 1000.0);
}

int accel_init(int mode, int no_opencl)
{
    accel_lock();
    accel_opencl_stop();
    use_processor();
    status_text[0] = 0;
    if (mode != ACCEL_MODE_CPU && mode != ACCEL_MODE_OPENCL) mode = ACCEL_MODE_AUTO;
    if (mode == ACCEL_MODE_AUTO) {
        choose_auto(no_opencl);
    } else if (mode == ACCEL_MODE_OPENCL) {
        char device[128] = "";
        if (no_opencl) {
            snprintf(status_text, sizeof status_text, "OpenCL was asked for and also refused with --no-opencl");
            q_log(LOG_NOTICE, "%s", status_text);
        } else if (char why[200]; accel_opencl_off_reason(why, sizeof why)) {
            snprintf(status_text, sizeof status_text, "OpenCL was asked for and is off: %.200s", why);
            q_log(LOG_NOTICE, "%s", status_text);
        } else if (accel_opencl_start(device, sizeof device)) {
            use_opencl(device);
        } else {
            snprintf(status_text, sizeof status_text, "no usable OpenCL device, staying on the processor");
            q_log(LOG_NOTICE, "%s", status_text);
        }
    }
    int chosen = backend.load();
    accel_unlock();
    return chosen;
}

void accel_shutdown(void)
{
    accel_lock();
    accel_opencl_stop();
    use_processor();
    status_text[0] = 0;
    accel_unlock();
}

// ---- dispatchers ----

/* Locks the mutex when OpenCL is the backend and ready; 1 then (the caller
 * unlocks), 0 with nothing held. */
static int device_begin(void)
{
    if (backend.load() != 1) return 0;
    accel_lock();
    if (backend.load() == 1 && accel_opencl_ready()) return 1;
    accel_unlock();
    return 0;
}

int accel_edit_pixels(PIPE_IMAGE *image, const PIPE_EDIT_PASS *pass)
{
    if (!device_begin()) return -1;
    int rc = accel_opencl_edit_pixels(image, pass);
    accel_unlock();
    return rc;
}

int accel_demosaic(const float *plane, uint32_t width, uint32_t height, const int32_t pattern[4], PIPE_IMAGE *image)
{
    if (!device_begin()) return -1;
    int rc = accel_opencl_demosaic(plane, width, height, pattern, image);
    accel_unlock();
    return rc;
}

int accel_detail(PIPE_IMAGE *image, const EDIT_PARAMS *edit)
{
    if (!device_begin()) return -1;
    int rc = accel_opencl_detail(image, edit);
    accel_unlock();
    return rc;
}

int accel_stack_combine(const uint16_t *strip, uint64_t frames, uint64_t frame_len, const float *weights,
                        const ACCEL_COMBINE *how, float *out)
{
    /* A plain weighted mean without rejection stays on the processor. */
    if (!how || how->method == 0) return -1;
    if (!device_begin()) return -1;
    int rc = accel_opencl_stack_combine(strip, frames, frame_len, weights, how, out);
    accel_unlock();
    return rc;
}

int accel_stack_measure(const float *plane, uint32_t width, uint32_t height, uint32_t factor, double *out)
{
    if (!device_begin()) return -1;
    int rc = accel_opencl_stack_measure(plane, width, height, factor, out);
    accel_unlock();
    return rc;
}

int accel_stack_ncc(const float *reference, const float *window, uint32_t width, uint32_t height, uint32_t radius,
                    double *out)
{
    double side = 2.0 * radius + 1.0;
    if (side * side * (double)width * (double)height < NCC_DEVICE_MIN) return -1;
    if (!device_begin()) return -1;
    int rc = accel_opencl_stack_ncc(reference, window, width, height, radius, out);
    accel_unlock();
    return rc;
}

// ---- test hooks ----

void accel_test_pass_timer(double (*timer)(int opencl))
{
    accel_lock();
    pass_timer = timer;
    accel_unlock();
}
