/* ui_stack: the Image stack dialog. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_STACK_H
#define UI_STACK_H

/* At shut-down: frees the frame analysis and preview it keeps. */
void ui_stack_free(void);

#endif
