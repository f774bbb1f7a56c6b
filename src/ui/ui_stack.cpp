/* ui_stack: this build's Image stack dialog, which keeps nothing (see ui_stack.h). */
#include "ui_stack.h"

void ui_stack_free(void)
{
}

int ui_stack_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
    return 0;
}
