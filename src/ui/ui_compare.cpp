/* ui_compare: this build's stand-in, which does nothing (see ui_compare.h). */
#include "ui_compare.h"

int ui_compare_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
    return 0;
}
