/* ui_hdr: this build's Merge to HDR dialog, which keeps nothing (see ui_hdr.h). */
#include "ui_hdr.h"

void ui_hdr_free(void)
{
}

int ui_hdr_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
    return 0;
}
