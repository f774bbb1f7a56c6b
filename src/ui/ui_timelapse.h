/* ui_timelapse: the Timelapse dialog. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_TIMELAPSE_H
#define UI_TIMELAPSE_H

struct APP_STATE;
struct JOB_RESULT;

/* At shut-down: frees the frame list it keeps. */
void ui_timelapse_free(void);

/* Reports a finished timelapse; the result stays the caller's. This build
 * makes none, so there is nothing to report. */
void ui_timelapse_done(APP_STATE *app, JOB_RESULT *result);

#endif
