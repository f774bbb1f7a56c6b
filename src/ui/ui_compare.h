/* ui_compare: the Compare window. In this build it is not there: it shows no
 * frames and takes no thumbnail. UI thread only. */
#ifndef UI_COMPARE_H
#define UI_COMPARE_H

struct APP_STATE;
struct JOB_RESULT;

/* Non-zero when it took a thumbnail of a frame it shows. */
int ui_compare_handle_job(APP_STATE *app, JOB_RESULT *result);

#endif
