/* ui_models: this build's stand-in, which does nothing (see ui_models.h). */
#include "ui_models.h"

int ui_models_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
    return 0;
}
