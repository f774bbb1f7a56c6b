/* ui_denoise_preview: the noise-reduction preview window. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_DENOISE_PREVIEW_H
#define UI_DENOISE_PREVIEW_H

struct APP_STATE;
struct JOB_RESULT;

/* At shut-down: frees the before-and-after bitmaps it keeps. */
void ui_denoise_preview_free(void);

/* Non-zero when it took the result: noise-reduction previews (kind 15). The window is
 * not in this build, so it takes none. */
int ui_denoise_preview_handle_job(APP_STATE *app, JOB_RESULT *result);

#endif
