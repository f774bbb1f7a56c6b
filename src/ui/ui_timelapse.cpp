/* ui_timelapse: this build's Timelapse dialog, which keeps nothing (see ui_timelapse.h). */
#include "ui_timelapse.h"

void ui_timelapse_free(void)
{
}

void ui_timelapse_done(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
}
