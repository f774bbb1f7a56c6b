/* ui_import: this build's stand-in, which does nothing (see ui_import.h). */
#include "ui_import.h"

int ui_import_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
    return 0;
}

void ui_import_scan_done(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
}
