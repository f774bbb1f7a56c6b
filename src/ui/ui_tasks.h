/* ui_tasks: the Tasks window, which lists the task list eight rows at a
 * time with each task's progress, state and buttons (up, down, pause or
 * resume, stop, and its photographs not started yet, some of which can be
 * taken out), and ui_tasks_refuse, the one way the interface refuses an
 * action because a running task still needs a file.
 *
 * UI thread only. File-static state: the widget ids, the task each row
 * shows, the chosen task whose photographs are listed and the first row
 * shown. The task list itself is the application core's. */
#ifndef UI_TASKS_H
#define UI_TASKS_H

#include <cstddef>

struct APP_STATE;
struct TASK_INFO;

#define UI_TASKS_ROWS 8

/* Builds the window hidden: 0, or -1 (a second call logs "ui_tasks_build
 * called twice"; a widget that cannot be made). */
int ui_tasks_build(APP_STATE *app);
/* Centres, refreshes, opens and focuses the window. */
void ui_tasks_show(APP_STATE *app);
void ui_tasks_hide(APP_STATE *app);
int ui_tasks_is_open(APP_STATE *app);
/* Refreshes the rows when the window is open. */
void ui_tasks_refresh(APP_STATE *app);
/* Refreshes the rows whether open or not (tests, the self test). */
void ui_tasks_refresh_rows(APP_STATE *app);
/* Centres the window on the display, size kept. */
void ui_tasks_center(APP_STATE *app);
/* "Clear finished". */
void ui_tasks_clear_finished(APP_STATE *app);
/* The window id, -1 before the build. */
int ui_tasks_window(void);
/* Refuses action because of task (may be NULL) which still needs what
 * (NULL: "them"): logs, sets the status line to action and tells it in
 * the confirmation window with a "Show the tasks" button. */
void ui_tasks_refuse(APP_STATE *app, const char *action, const TASK_INFO *task, const char *what);
/* The explanation a refusal gives (at most 287 characters). */
void ui_tasks_refusal_text(const TASK_INFO *task, const char *what, char *out, size_t size);
/* A row's title text: "%s: %s" (kind, title) unless the title is the
 * kind's name; and its bar's text and fraction. */
void ui_tasks_row_title(const TASK_INFO *task, char *out, size_t size);
void ui_tasks_bar_text(const TASK_INFO *task, char *out, size_t size);
float ui_tasks_bar_fraction(const TASK_INFO *task);
/* Adds to a bar's text which plug-in one of the task's items has been
 * waiting for and how long ("; the plug-in %.60s has not returned for %.0f
 * s", whole seconds), as far as it fits. */
void ui_tasks_add_plugin_wait(const char *name, double seconds, char *out, size_t size);
/* The summary line of n tasks of which going are neither done nor
 * stopped. */
void ui_tasks_summary(int n, int going, char *out, size_t size);

/* Widgets for tests: a row's (0-7) "title", "bar", "state", "pause",
 * "stop", "up", "down", "photos"; or the window's own "photos-label",
 * "photos-list", "remove", "pause-all", "scrollbar", "summary", "clear",
 * "close" (row ignored); -1 otherwise or before the build. */
int ui_tasks_widget(const char *name, int row);
/* The task id a row shows (0 none), and the chosen task (0 none). */
int ui_tasks_row_task(int row);
int ui_tasks_chosen_task(void);
/* Tests: forgets the window (its widgets stay in the context). */
void _ui_tasks_forget(void);

#endif
