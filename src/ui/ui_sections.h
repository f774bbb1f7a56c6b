/* ui_sections: the "Panel sections" window, where the user reorders the
 * fifteen sections of the adjustment panel and leaves some out. It edits
 * the settings' panel_order (the section keys joined by ",", "" the
 * program's own order) and panel_hidden (one bit per section), saves them
 * after every change and has the panel follow at once. What a hidden
 * section holds stays in the edit.
 *
 * UI thread only; one file-static window built once, hidden, by the shell. */
#ifndef UI_SECTIONS_H
#define UI_SECTIONS_H

struct APP_STATE;

/* Builds the window hidden: 0, or -1 without a state or GUI context, on a
 * second call (logged "ui_sections_build called twice") or when a widget
 * cannot be made. */
int ui_sections_build(APP_STATE *app);
/* Fills the list from the settings with the first entry selected, centres
 * the window and opens it. */
void ui_sections_show(APP_STATE *app);
void ui_sections_hide(APP_STATE *app);
/* Whether the window is open; 0 before the build. */
int ui_sections_is_open(APP_STATE *app);
/* Centres the window on the display (x and y at least 0), keeping its size. */
void ui_sections_centre(APP_STATE *app);
/* The window id, -1 before the build. */
int ui_sections_window(void);
/* Swaps the sections at list positions index and index + delta, saves and
 * applies: the new position, or -1 when either lies outside 0..14. */
int ui_sections_move(APP_STATE *app, int index, int delta);
/* Sets or clears a section's hidden bit (sections outside 0..14 ignored),
 * saves and applies. */
void ui_sections_set_hidden(APP_STATE *app, int section, int hidden);
/* The program's own order with every section shown; saves and applies. */
void ui_sections_reset(APP_STATE *app);
/* The click callback of the window's five buttons (user is the APP_STATE). */
void ui_sections_on_button(int widget, void *user);
/* Widget ids for the tests: the list, and the buttons 0 Up, 1 Down, 2 Show
 * or hide, 3 Default, 4 Close; -1 before the build. */
int ui_sections_list(void);
int ui_sections_button(int which);
/* Forgets the build, so a test can build the window in a new context. */
void _ui_sections_forget(void);

#endif
