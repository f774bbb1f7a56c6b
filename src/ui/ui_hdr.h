/* ui_hdr: the Merge to HDR dialog. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_HDR_H
#define UI_HDR_H

struct APP_STATE;
struct JOB_RESULT;

/* At shut-down: frees the kept frames and preview it keeps. */
void ui_hdr_free(void);

/* Non-zero when it took the result: HDR-preview results (kind 17). The window is
 * not in this build, so it takes none. */
int ui_hdr_handle_job(APP_STATE *app, JOB_RESULT *result);

#endif
