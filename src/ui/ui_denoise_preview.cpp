/* ui_denoise_preview: this build's noise-reduction preview window, which keeps nothing (see ui_denoise_preview.h). */
#include "ui_denoise_preview.h"

void ui_denoise_preview_free(void)
{
}

int ui_denoise_preview_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
    return 0;
}
