/* ui_import: the Import dialog. Copies the photographs of a card or any
 * folder into a destination laid out by day, optionally with a checked
 * second copy in a backup folder, each press of "Import" one Import task
 * whose first item scans the source and whose further items copy one
 * photograph each. Up to eight runs at once; the status line follows the
 * one started last; each run is reported once when it ends, failures in a
 * notice, and the folder of the last day is opened in the grid. Built
 * hidden once by the shell. UI thread only. */
#ifndef UI_IMPORT_H
#define UI_IMPORT_H

#include <cstdint>

struct APP_STATE;
struct JOB_RESULT;

#define UI_IMPORT_RUNS 8

/* Builds the dialog hidden: 0, or -1 (no context, a widget not made, or a
 * second call, which logs "ui_import_build called twice"). */
int ui_import_build(APP_STATE *app);
/* Fills the fields from the settings, empties the status line unless the
 * current run still goes, centres and opens the dialog (File > Import). */
void ui_import_show(APP_STATE *app);
void ui_import_hide(APP_STATE *app);
int ui_import_is_open(APP_STATE *app);
/* Centres the dialog on the display (the shell's layout). */
void ui_import_center(APP_STATE *app);
/* What "Import" does: 0 when a run started, -1 when refused (the reason in
 * the status line, or through the tasks' refusal). */
int ui_import_start(APP_STATE *app);
/* What "Stop" does: 1 when the current run was asked to stop. */
int ui_import_stop(APP_STATE *app);
/* The task list's start callback for Import tasks: before the scan came
 * back queues the scan, afterwards one copy (number: position less one, at
 * least 1). 0 when queued, -1 (a task of no run, or not queued). */
int ui_import_start_item(int32_t task, const char *path, int32_t position);
/* A scan came back (kind 20): its paths become the task's items; offered
 * by the dispatcher before its task accounting. */
void ui_import_handle_scan(APP_STATE *app, JOB_RESULT *result);
/* Takes scan and copy results (kinds 20, 12): 1, else 0. A copy's counts
 * go into its run. */
int ui_import_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Reports finished runs and the current run's progress (every frame). */
void ui_import_tick(APP_STATE *app);

/* Whether two folder texts name the same folder: equal once trailing "/"
 * and "\" are dropped (one character kept), or the same existing directory
 * (device and inode). Empty texts never match. */
int ui_import_same_folder(const char *a, const char *b);
/* Whether folder lies in (or is) the existing folder source, by device
 * and inode of folder and each folder above it. */
int ui_import_inside(const char *folder, const char *source);

/* Tests: widget ids (0 window, 1 source, 2 source Browse, 3 destination,
 * 4 destination Browse, 5 Backup, 6 backup, 7 backup Browse, 8 name,
 * 9 status, 10 Import, 11 Stop, 12 Close; -1 before the build); the
 * current run's task; forget the dialog whose widgets went with their
 * context (runs included). */
int _ui_import_widget(int which);
int32_t _ui_import_current(void);
void _ui_import_forget(void);

#endif
