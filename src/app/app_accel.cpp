/* app_accel: an interactive run's automatic acceleration choice, made on a
 * thread once the first frame is shown (see app_accel.h). UI thread; the
 * choice itself on a thread of its own, made by the system's call, whose
 * failure is an answer (Allegro's thread stops the program when it cannot
 * be made). */
#include "app/app_accel.h"

#include <pthread.h>

#include <atomic>

#include "accel/accel.h"
#include "q_log.h"

static int kept_no_opencl = 0;
static int kept = 0;               /* an automatic choice waits */
static pthread_t chooser;
static int choosing = 0;           /* 1: chooser started, not yet joined */
static std::atomic<int> chosen{0}; /* 1 once the chooser's choice is made */

static void *choose(void *arg)
{
    (void)arg;
    accel_init(ACCEL_MODE_AUTO, kept_no_opencl);
    char name[ACCEL_NAME_SIZE];
    accel_describe(name, sizeof name, NULL, 0);
    q_log(LOG_NOTICE, "acceleration: %s", name);
    chosen.store(1, std::memory_order_release);
    return NULL;
}

int app_accel_start(int mode, int no_opencl, int interactive)
{
    kept = 0;
    if (mode != ACCEL_MODE_CPU && mode != ACCEL_MODE_OPENCL) mode = ACCEL_MODE_AUTO;
    if (mode == ACCEL_MODE_AUTO && !no_opencl) {
        /* the processor until the choice is made, or for good in a self test */
        kept = interactive ? 1 : 0;
        kept_no_opencl = no_opencl;
        return accel_init(ACCEL_MODE_CPU, no_opencl);
    }
    return accel_init(mode, no_opencl);
}

int app_accel_pending(void)
{
    return kept;
}

int app_accel_choose_later(void)
{
    if (!kept || choosing) return 0;
    kept = 0;
    q_log(LOG_INFO, "acceleration: the first frame is shown, choosing automatically");
    chosen.store(0);
    if (pthread_create(&chooser, NULL, choose, NULL) != 0) {
        q_log(LOG_ERR, "acceleration: cannot start the automatic choice, staying on the processor");
        return -1;
    }
    choosing = 1;
    return 1;
}

void app_accel_wait(void)
{
    kept = 0;
    if (!choosing) return;
    pthread_join(chooser, NULL);
    choosing = 0;
}

int app_accel_choosing(void)
{
    return kept || choosing;
}

int app_accel_just_chosen(void)
{
    if (!choosing || !chosen.load(std::memory_order_acquire)) return 0;
    app_accel_wait();
    return 1;
}
