/* ui_denoise_preview: the noise-reduction preview window. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_DENOISE_PREVIEW_H
#define UI_DENOISE_PREVIEW_H

/* At shut-down: frees the before-and-after bitmaps it keeps. */
void ui_denoise_preview_free(void);

#endif
