/* ui_models: the Models window. In this build it is not there: it fetches no
 * model and takes no result. UI thread only. */
#ifndef UI_MODELS_H
#define UI_MODELS_H

struct APP_STATE;
struct JOB_RESULT;

/* Non-zero when it took a model-download result (kind 13). */
int ui_models_handle_job(APP_STATE *app, JOB_RESULT *result);

#endif
