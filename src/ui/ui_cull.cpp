/* ui_cull: this build's Cull window, which keeps nothing (see ui_cull.h). */
#include "ui_cull.h"

void ui_cull_free(void)
{
}

int ui_cull_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
    return 0;
}
