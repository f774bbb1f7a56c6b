/* app_accel: an interactive run's automatic acceleration choice, made on a
 * thread once the first frame is shown (see app_accel.h). UI thread; the
 * choice itself on its own Allegro thread. */
#include "app/app_accel.h"

#include <allegro5/allegro.h>

#include "accel/accel.h"
#include "q_log.h"

static int kept_no_opencl = 0;
static int kept = 0;                   /* an automatic choice waits */
static ALLEGRO_THREAD *chooser = NULL; /* started, not yet joined */

static void *choose(ALLEGRO_THREAD *thread, void *arg)
{
    (void)thread;
    (void)arg;
    accel_init(ACCEL_MODE_AUTO, kept_no_opencl);
    q_log(LOG_NOTICE, "acceleration: %s", accel_backend_name());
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
    if (!kept || chooser) return 0;
    kept = 0;
    q_log(LOG_INFO, "acceleration: the first frame is shown, choosing automatically");
    chooser = al_create_thread(choose, NULL);
    if (!chooser) {
        q_log(LOG_ERR, "acceleration: cannot start the automatic choice, staying on the processor");
        return -1;
    }
    al_start_thread(chooser);
    return 1;
}

void app_accel_wait(void)
{
    kept = 0;
    if (!chooser) return;
    al_join_thread(chooser, NULL);
    al_destroy_thread(chooser);
    chooser = NULL;
}
