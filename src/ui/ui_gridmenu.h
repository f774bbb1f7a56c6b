/* ui_gridmenu: the grid's pop-up menu. In this build it is not there, so it keeps
 * nothing for the shut-down to free. UI thread only. */
#ifndef UI_GRIDMENU_H
#define UI_GRIDMENU_H

/* At shut-down: frees the bitmaps it keeps. */
void ui_gridmenu_free(void);

#endif
