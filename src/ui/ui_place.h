/* ui_place: puts a dialog window in the middle of the display, as every
 * dialog does when it opens and on every layout of the main window, and
 * fits a line that names a file into its label. UI thread only. */
#ifndef UI_PLACE_H
#define UI_PLACE_H

struct APP_STATE;

/* Centres the window on the display (the GUI context's size, else the
 * display's), keeping its size and never putting its top or left edge off
 * the screen; nothing without a context, a window of that id or a display
 * size. A window taller than the display is cut to the display's height
 * and scrolls its content down, widened when its scrollbar would cover a
 * widget; one wider than the display is cut to its width and scrolls
 * sideways too; on a display that holds it again it gets its size back. */
void ui_place_centre(APP_STATE *app, int window);
/* The same for a window whose owner lays it out again at a size of its
 * own, w x h (title bar included), every time: it is centred at that size,
 * or cut to the display as above, and gets back its own flags when a
 * display holds it again. */
void ui_place_centre_sized(APP_STATE *app, int window, float w, float h);

struct Q_GUI_CTX;

/* Sets the label to head, name and tail in a row. When that does not fit
 * the label (q_gui_label_fits), the name gives way: its middle is replaced
 * by "..." until the line fits, keeping a third of what stays from its
 * start and the rest from its end (where a camera puts the frame number
 * and the extension), whole characters only; a line that does not fit
 * even with three characters of the name keeps those. head, name and tail
 * may be NULL (empty). */
void ui_label_set_name_line(Q_GUI_CTX *ctx, int label, const char *head, const char *name, const char *tail);

#endif
