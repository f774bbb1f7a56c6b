/* ui_place: puts a dialog window in the middle of the display, as every
 * dialog does when it opens and on every layout of the main window. UI
 * thread only. */
#ifndef UI_PLACE_H
#define UI_PLACE_H

struct APP_STATE;

/* Centres the window on the display (the GUI context's size, else the
 * display's), keeping its size and never putting its top or left edge off
 * the screen; nothing without a context, a window of that id or a display
 * size. A window taller than the display is cut to the display's height
 * and scrolls its content down, widened when its scrollbar would cover a
 * widget; on a display that holds it again it gets its size back. */
void ui_place_centre(APP_STATE *app, int window);

#endif
