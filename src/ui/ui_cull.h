/* ui_cull: the Cull window. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_CULL_H
#define UI_CULL_H

/* At shut-down: frees the analyses it keeps. */
void ui_cull_free(void);

#endif
