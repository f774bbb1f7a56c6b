/* ui_crop: the crop panel. In this build it is not there. UI thread only. */
#ifndef UI_CROP_H
#define UI_CROP_H

struct APP_STATE;
struct JOB_RESULT;

/* Sets the panel from the open photograph's crop. */
void ui_crop_refresh(APP_STATE *app);

#endif
