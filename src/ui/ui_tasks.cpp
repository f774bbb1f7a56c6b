/* ui_tasks: this build's stand-in, which does nothing (see ui_tasks.h). */
#include "ui_tasks.h"

void ui_tasks_refresh(APP_STATE *app)
{
    (void)app;
}
