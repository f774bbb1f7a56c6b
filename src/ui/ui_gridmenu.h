/* ui_gridmenu: the grid menu, the one pop-up menu of a right click on a
 * thumbnail, on the empty part of the grid or on the photograph in the
 * loupe. It holds nearly everything the program does to the chosen
 * photographs, grouped in submenus, and the grid's captions and order; it
 * only dispatches, every entry calling an operation of another screen.
 * Built once by the shell's build, reopened in one of three forms (grid,
 * loupe, empty area) and freed at shut-down. UI thread only. */
#ifndef UI_GRIDMENU_H
#define UI_GRIDMENU_H

struct APP_STATE;
struct Q_GUI_POPUP;

/* Builds the menu closed: 0, or -1 (no state or context, a second call,
 * which logs "ui_gridmenu_build called twice", or an entry not made). */
int ui_gridmenu_build(APP_STATE *app);
/* Opens the grid form at the display point for the acted-on photographs,
 * titled with the file name of one or "N frames". */
void ui_gridmenu_open(APP_STATE *app, float x, float y);
/* Opens the empty-area form, Captions and Sort only, titled "Thumbnails". */
void ui_gridmenu_open_empty(APP_STATE *app, float x, float y);
/* Opens the loupe form for the develop view's photograph after choosing it
 * alone in the grid: 1, or 0 when nothing is open or the grid does not show
 * it (the status line says so). */
int ui_gridmenu_open_for_loupe(APP_STATE *app, float x, float y);
/* Opens the group submenu of that label as if hovered, while the menu is
 * open: 1, or 0 for another label. */
int ui_gridmenu_open_submenu(const char *label);
/* The same for an entry of Captions, Sort or Group by its label (a Group
 * key's label opens the Group submenu first): 1, or 0. */
int ui_gridmenu_open_sort_entry(const char *label);
/* Activates the visible entry of that label in the deepest open level, as
 * a press would: 1, or 0 when none is there. */
int ui_gridmenu_pick_label(const char *label);
void ui_gridmenu_close(void);
int ui_gridmenu_is_open(APP_STATE *app);
/* Whether the display point lies on an open level of the menu. */
int ui_gridmenu_contains(APP_STATE *app, float x, float y);
/* At shut-down: frees the menu. */
void ui_gridmenu_free(void);
/* Runs command id 0-25; other ids do nothing. */
void ui_gridmenu_run(APP_STATE *app, int id);
/* The pick callback: ratings 100-105, labels 110-115, flags 120-122,
 * captions 130-131, order 140-141, direction 150-151, group 160-170 and
 * the commands 0-25. */
void on_gridmenu_pick(Q_GUI_POPUP *popup, int id, void *user);
/* Sets the entries' visibility, enabling and ticks before an opening. */
void ui_gridmenu_update(APP_STATE *app);

/* Tests: the menu record (NULL before the build); the entry index of a
 * command or pick id (-1 when none); the form (0 grid, 1 loupe, 2 empty);
 * forgetting the menu whose windows went with their context. */
Q_GUI_POPUP *_ui_gridmenu_popup(void);
int _ui_gridmenu_entry(int id);
int _ui_gridmenu_submenu(const char *label);
int _ui_gridmenu_form(void);
void _ui_gridmenu_forget(void);

#endif
