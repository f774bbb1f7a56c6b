/* ui_timelapse: the Timelapse dialog. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_TIMELAPSE_H
#define UI_TIMELAPSE_H

/* At shut-down: frees the frame list it keeps. */
void ui_timelapse_free(void);

#endif
