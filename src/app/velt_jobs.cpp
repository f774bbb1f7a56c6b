/* velt_jobs: this build's job system, which runs no pools (see
 * velt_jobs.h). UI thread. */
#include "velt_jobs.h"

#include <cstdlib>

static int thumb_developed = 0;
static int demosaic_view = 1;
static int demosaic_export = 2;

int jobs_init(int workers, int file_workers)
{
    (void)workers;
    (void)file_workers;
    return 0;
}

void jobs_shutdown(ALLEGRO_EVENT_QUEUE *queue)
{
    (void)queue;
}

ALLEGRO_EVENT_SOURCE *jobs_event_source(void)
{
    return NULL;
}

void jobs_refresh_pools(void)
{
}

void jobs_set_thumb_developed(int on)
{
    thumb_developed = on != 0;
}

void jobs_set_demosaic(int view, int export_demosaic)
{
    demosaic_view = view;
    demosaic_export = export_demosaic;
}

JOB_RESULT *jobs_event_result(const ALLEGRO_EVENT *event)
{
    if (!event || event->type != JOB_EVENT_TYPE) return NULL;
    return (JOB_RESULT *)event->user.data1;
}

void jobs_result_free(JOB_RESULT **result)
{
    if (!result || !*result) return;
    free(*result);
    *result = NULL;
}
