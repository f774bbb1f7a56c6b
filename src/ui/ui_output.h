/* ui_output: the "Contact sheet" and "Web gallery" dialogs. Each shows the
 * settings kept in settings.json for its kind of output (the objects
 * `contact_sheet` and `gallery`); Make stores what was typed, brought into
 * range by the export code's clamps, saves the settings and hands over to
 * the shell, which asks for the file or folder and queues the task. Cancel,
 * the title bar's close and the shell's Escape close both dialogs without
 * storing anything; Make closes both too.
 *
 * UI thread only. The state is file-static (window and widget ids); the
 * settings live in the application state. Never writes settings.json
 * except on Make with photographs chosen. */
#ifndef UI_OUTPUT_H
#define UI_OUTPUT_H

struct APP_STATE;

/* The greys of the Paper items "Black", "Dark grey", "Light grey" and
 * "White". */
#define OUTPUT_PAPERS 4
extern const float ui_output_paper_greys[OUTPUT_PAPERS];

/* Makes both windows, hidden: 0, or -1 when the state or its GUI context
 * is missing, on a second call (logged as "ui_output_build called twice")
 * or when a window or widget cannot be made. */
int ui_output_build(APP_STATE *app);
/* Fills the dialog from the settings, centres it, opens it and focuses its
 * first field. */
void ui_output_show_sheet(APP_STATE *app);
void ui_output_show_gallery(APP_STATE *app);
/* Closes both windows. */
void ui_output_hide(APP_STATE *app);
/* 1 when either window is open. */
int ui_output_is_open(APP_STATE *app);
/* Centres both windows on the display (x and y at least 0), keeping their
 * sizes; the shell's layout calls it. */
void ui_output_centre_all(APP_STATE *app);
/* The contact-sheet window for 0, the web-gallery window otherwise; -1
 * before the build. */
int ui_output_window(int which);
/* The click callback of the four buttons. */
void ui_output_on_button(int widget_id, void *user);

/* The widgets of a dialog, for the shell's tests and ours: the fields in
 * row order (the contact sheet's Cells across, Cell size, Paper, Title,
 * Write it as, Quality; the web gallery's Title, Long edge, Quality,
 * Thumbnail size, the camera-settings box), then Make and Cancel. The
 * number written (at most max); 0 before the build. */
int ui_output_widgets(int which, int *ids, int max);

/* Test seam: what Make hands over to (NULL: the shell's
 * ui_shell_start_sheet and ui_shell_start_gallery). */
void _ui_output_set_starters(void (*sheet)(APP_STATE *app), void (*gallery)(APP_STATE *app));
/* Tests: forgets the dialogs (their widgets stay in the context) so they
 * can be built again in the same process. */
void _ui_output_forget(void);

#endif
