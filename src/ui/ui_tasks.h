/* ui_tasks: the Tasks window. In this build it is not there. UI thread only. */
#ifndef UI_TASKS_H
#define UI_TASKS_H

struct APP_STATE;
struct JOB_RESULT;

/* Redraws the window when it is shown. */
void ui_tasks_refresh(APP_STATE *app);

#endif
