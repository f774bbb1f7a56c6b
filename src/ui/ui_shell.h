/* ui_shell: the program's main window and the router that sees every event
 * before the GUI toolkit.
 *
 * This build's shell: a toolbar strip at the top, a status strip at the
 * foot showing the status line, and between them the four columns
 * (folders, thumbnails, photograph, adjustments) laid out from the
 * settings' column fractions, with a divider band between two columns and
 * the filter strip above them left empty. The router takes the quit and
 * cancel keys and, in the loupe, the loupe's keys. UI thread only; the
 * shell's state is file-static and built once. */
#ifndef UI_SHELL_H
#define UI_SHELL_H

#include <allegro5/allegro.h>

struct APP_STATE;
struct JOB_RESULT;

/* Builds the main window: 0, or -1 after logging why (no GUI context, a
 * second call, a window that could not be made). */
int ui_shell_build(APP_STATE *app);
/* Places every window for the current display size, tells the toolkit the
 * display size and clears the state's relayout; nothing before the build
 * or without a display. */
void ui_shell_layout(APP_STATE *app);
/* 0 and a column's rectangle of the last layout (column 0 folders, 1
 * thumbnails, 2 photograph, 3 adjustments; y below the toolbar); -1 before
 * the build or for another column. Outputs may be NULL. */
int ui_shell_column_rect(int column, float *x, float *y, float *w, float *h);
/* The router: non-zero when it took the event, which the GUI must then
 * not see. */
int ui_shell_handle_event(APP_STATE *app, const ALLEGRO_EVENT *event);
/* Quits: the state's running becomes 0. */
void ui_shell_request_quit(APP_STATE *app);
/* After every event: the mouse pointer's shape. */
void ui_shell_update_pointer(APP_STATE *app, const ALLEGRO_EVENT *event);
/* Before every drawn frame: the status texts. */
void ui_shell_refresh_status(APP_STATE *app);
/* Every turn: the text of the toolbar's Tasks button. */
void ui_shell_update_tasks_button(APP_STATE *app);
/* Moves the photograph into a display of its own (1) or back (0). */
void ui_shell_detach_preview(APP_STATE *app, int on);
/* Report a finished contact sheet, web gallery or camera-profile fetch;
 * the result stays the caller's. This build starts none of them, so
 * there is nothing to report. */
void ui_shell_sheet_done(APP_STATE *app, JOB_RESULT *result);
void ui_shell_gallery_done(APP_STATE *app, JOB_RESULT *result);
void ui_shell_profiles_done(APP_STATE *app, JOB_RESULT *result);

#endif
