/* ui_export: the Export dialog and the export runs started from the
 * interface. The dialog says how developed copies are written, keeps and
 * recalls named output presets, picks the output folder, holds the
 * export's own watermarks, and starts an export; the run side turns the
 * settings into an Export task, asks before running denoise models,
 * follows the task with a progress line (dialog, toolbar, Tasks window)
 * and reports the end. It also exports one photograph as a 16-bit TIFF
 * for an external editor and starts the editor on it.
 *
 * UI thread only. File-static state: the widgets, the kept settings (one
 * EXPORT_SETTINGS that also carries what no widget shows), the running
 * export's ids and the last report line. Nothing here is saved to the
 * settings file; presets are files of their own. */
#ifndef UI_EXPORT_H
#define UI_EXPORT_H

#include <allegro5/allegro.h>
#include <cstddef>

#include "edit/edit_params.h"
#include "export/export.h"

struct APP_STATE;

// ---- the dialog ----

/* Builds the dialog hidden: 0, or -1 (a second call, no GUI context, a
 * window that cannot be made: silently; a widget that cannot be made:
 * "cannot create the export dialog" at error level). */
int ui_export_build(APP_STATE *app);
/* Hides the dialog when open; otherwise empties its status line, refills
 * the preset list, opens it, rewrites the caption, lays it out and
 * focuses it. */
void ui_export_toggle(APP_STATE *app);
int ui_export_is_open(APP_STATE *app);
void ui_export_hide(APP_STATE *app);
/* Centres the dialog (size kept) and places its widgets. */
void ui_export_layout(APP_STATE *app);
/* The caption "Export - %d photograph%s"; forced or when the count changed;
 * nothing while closed. */
void ui_export_refresh_title(APP_STATE *app, int forced);
/* The widgets over a copy of the kept settings (see ui_export.cpp). */
void ui_export_read_settings(APP_STATE *app, EXPORT_SETTINGS *out);
/* The kept settings as they are (watermarks, hidden formats' choices). */
const EXPORT_SETTINGS *ui_export_kept_settings(void);

/* Copies min(kept count, room) watermark slots when slots is given; writes
 * the leave-out flag when asked; that number (0 before the build). */
int ui_export_get_watermarks(EDIT_PLUGIN_SLOT *slots, int room, int *leave_own_out);
/* Replaces the export's own watermarks (the first four of count). */
void ui_export_set_watermarks(APP_STATE *app, const EDIT_PLUGIN_SLOT *slots, int count);

/* Asks for a folder ("Export into"): 1 with it in out, 0 when cancelled
 * or refused (the reason on the program's status line). */
int ui_export_ask_folder(APP_STATE *app, const char *typed, const char *photo, char *out, size_t size);
/* ui_export_ask_folder when app, out and size are given, else 0. */
int ui_export_choose_folder(APP_STATE *app, const char *typed, const char *photo, char *out, size_t size);
/* Where a chooser opens: typed when it is an existing folder, else the
 * photograph's folder when it fits and exists, else fallback. Pure. */
const char *ui_export_pick_start_folder(const char *typed, const char *photo, const char *fallback, char *buffer,
                                        size_t size);
/* Where the "..." chooser would open now; NULL before the build or when
 * the system is to choose. */
const char *ui_export_start_folder(APP_STATE *app);

/* Widget ids, -1 before the build. */
int ui_export_window(void);
int ui_export_button(void);
int ui_export_stop_button(void);
int ui_export_folder_field(void);
int ui_export_ask_checkbox(void);
/* Every widget id for tests, by name: "preset", "name", "save", "delete",
 * "format", "quality", "encoding1", "encoding2", "bits", "colours",
 * "resize", "size", "sharpen", "amount", "folder", "browse", "ask",
 * "pattern", "exists", "all", "marks", "setup", "leave", "status",
 * "export", "stop", "close"; -1 for another name or before the build. */
int ui_export_widget(const char *name);

// ---- running an export ----

/* The "Export" and "Stop" buttons. */
void ui_export_start(APP_STATE *app);
void ui_export_stop(APP_STATE *app);
/* The question an export asks when with_model of its added photographs
 * name a denoise model (title: the model's), in the Confirm window; its
 * answers act on the export waiting on it, when there is one. */
void ui_export_ask_denoise(APP_STATE *app, int with_model, int added, const char *title);
/* Counts the queued photographs of an export task that have a subject, sky
 * or background region whose mask model is not installed or is damaged
 * (and whose mask is not made yet): they go out without that region's
 * mask. The count is kept for the task's report ("N without its region's
 * mask, whose model is not installed", "... is damaged", "... is not
 * installed or damaged"); with say, the status line tells it at once, in
 * the words of the last one found. Returns the count. */
int ui_export_note_missing_masks(APP_STATE *app, int task, int say);
/* Follows a started export task to its end, which is then told in the
 * dialog's line and the toolbar's (and, with on_status, on the status line,
 * where its start was said), also when no result comes back to tell it. The
 * dialog's exports are followed by themselves. */
void ui_export_follow(int task, int on_status);
/* Every loop turn: settles an unanswered denoise question, tells the end
 * of a followed export that ended with no result to come, refreshes the
 * caption and, at most once a second, the progress lines. */
void ui_export_tick(APP_STATE *app);
/* The taker of export results (kind 3): 1 and the result freed, else 0
 * with the result untouched. */
int ui_export_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event);
/* The progress text of an export task; "" when there is no such task. */
void ui_export_progress_text(int task, char *buffer, size_t size);
/* The toolbar's export line: the running export's progress, else the last
 * report line. */
void ui_export_refresh_status(APP_STATE *app);
/* Empties the last report line and refreshes the toolbar's line. */
void ui_export_clear_report(APP_STATE *app);
/* The last report line ("" at start). */
const char *ui_export_report(void);
/* The id of the last export task started from the dialog (0 none). */
int ui_export_last_task(void);
/* Exports one photograph as "<name>-edit.tif" beside it and hands it to
 * the external editor: 0 when the task started, -1 otherwise. */
int ui_export_for_editor(APP_STATE *app);
/* The last file exported for the editor; "" while one is on its way. */
const char *ui_export_editor_path(void);
/* Resolves the external editor setting to a program that may be started:
 * an absolute path or a name found on PATH, a regular executable file
 * that neither group nor others may write. 0 with the full path in out,
 * else -1. */
int ui_export_editor_program(const char *setting, char *out, size_t size);

/* Tests: the dialog's status line text; forgetting the dialog (its
 * widgets stay in the context) so it can be built again in one process;
 * the clock of the once-a-second refresh (NULL: Allegro's). */
const char *_ui_export_status(void);
void _ui_export_forget(void);
void _ui_export_set_clock(double (*clock)(void));

#endif
