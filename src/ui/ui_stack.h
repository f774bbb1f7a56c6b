/* ui_stack: the Image stack dialog. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_STACK_H
#define UI_STACK_H

struct APP_STATE;
struct JOB_RESULT;

/* At shut-down: frees the frame analysis and preview it keeps. */
void ui_stack_free(void);

/* Non-zero when it took the result: stack-analysis results (kind 23). The window is
 * not in this build, so it takes none. */
int ui_stack_handle_job(APP_STATE *app, JOB_RESULT *result);

#endif
