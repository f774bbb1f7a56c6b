/* ui_shortcuts: the Shortcuts window, where every key of the program is
 * rebound. One tab per shortcut scope (Everywhere, Browser, Loupe,
 * Develop, Mouse, Export presets), twelve visible rows with the keys each
 * thing has now and "Set" / "Set 2nd" buttons that wait for the next key.
 * The bindings, their defaults and conflicts belong to the shortcut
 * registry in the application state; the window only reads them, asks the
 * registry to bind, clear or reset, and writes shortcuts.json after every
 * change.
 *
 * UI thread only; the state is file-static, built once by the shell and
 * hidden until shown. The key capture runs before everything else in the
 * shell's router, so a key pressed while the window waits never reaches a
 * shortcut. */
#ifndef UI_SHORTCUTS_H
#define UI_SHORTCUTS_H

#include <allegro5/allegro.h>

struct APP_STATE;

#define SHORTCUTS_ROWS_VISIBLE 12
#define SHORTCUTS_ROWS_MAX 512 /* rows of the Develop tab */

/* Builds the window once, hidden: 0, or -1 (a second call logs
 * "ui_shortcuts_build called twice"). */
int ui_shortcuts_build(APP_STATE *app);
/* Ends any capture, clears the status line, rebuilds the rows, centres the
 * window, opens it; the tab and the scroll offset are kept. */
void ui_shortcuts_show(APP_STATE *app);
/* Ends any capture, clears the status line, hides the window. */
void ui_shortcuts_hide(APP_STATE *app);
int ui_shortcuts_is_open(APP_STATE *app);
/* The key capture: 1 when it took the event (only key characters while
 * the window is open and a capture is pending). */
int ui_shortcuts_capture_key(APP_STATE *app, const ALLEGRO_EVENT *event);
/* Switches to tab 0-5 (others ignored), scroll offset 0, rebuilds. */
void ui_shortcuts_select_tab(APP_STATE *app, int tab);
/* Centres the window again (the shell's layout). */
void ui_shortcuts_recentre(APP_STATE *app);
/* The window id, -1 before the build. */
int ui_shortcuts_window(void);

/* For the self test and the tests: the widget of a visible row (0-11) and
 * column (0 name, 1 keys, 2 "Set", 3 "Set 2nd"), of a tab button (0-5),
 * and the scrollbar, status label, "Restore defaults" and "Close"; -1
 * before the build or out of range. The number of rows of the current tab
 * and the scroll offset. */
int ui_shortcuts_row_widget(int row, int column);
int ui_shortcuts_tab_button(int tab);
enum { SHORTCUTS_SCROLLBAR, SHORTCUTS_STATUS, SHORTCUTS_RESTORE, SHORTCUTS_CLOSE };
int ui_shortcuts_widget(int which);
int ui_shortcuts_row_count(void);
int ui_shortcuts_offset(void);

/* Tests: forgets the window (its widgets stay in the context) so it can be
 * built again in the same process. */
void _ui_shortcuts_forget(void);

#endif
