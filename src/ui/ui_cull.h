/* ui_cull: the Cull window. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_CULL_H
#define UI_CULL_H

struct APP_STATE;
struct JOB_RESULT;

/* At shut-down: frees the analyses it keeps. */
void ui_cull_free(void);

/* Non-zero when it took the result: cull results (kind 16). The window is
 * not in this build, so it takes none. */
int ui_cull_handle_job(APP_STATE *app, JOB_RESULT *result);

#endif
