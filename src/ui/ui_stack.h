/* ui_stack: the "Image stack" dialog. It holds the frames of one stack (two
 * or more photographs chosen in the browser, or one SER file or video),
 * one widget per stacker option (the settings' "stack" object), the four
 * calibration lists of a deep-sky stack, and, in lucky imaging, the frame
 * analysis: the grades of the frames from the sharpest down and the
 * reference frame with its alignment points. "Stack" stores the options in
 * settings.json and hands the frames to the browser, which starts the
 * image stack task.
 *
 * UI thread only. The state is file-static; the analysis runs as a job on
 * the export worker, which reads the dialog's stop word and writes its
 * progress word (both atomics, relaxed). Never writes settings.json except
 * when "Stack" is pressed; never frees the calibration lists on closing. */
#ifndef UI_STACK_H
#define UI_STACK_H

#include <cstddef>
#include <cstdint>

#include "stack/stack.h"

struct APP_STATE;
struct JOB_RESULT;

#define UI_STACK_CALIB_ROWS 4 /* bias, darks, flats, dark flats */

/* The widget ids of the dialog, -1 before the build. */
struct UI_STACK_IDS {
    int window;
    int frame_line;
    int mode, align, search, interp, lucky_align, keep, ap_size, reduce, wavelets;
    int focus_method, crop, reject, kappa_low, kappa_high, star_sigma, weigh, wide_field;
    int drizzle, drizzle_scale, drizzle_drop, mosaic, comet, ref_edit, devignette;
    int calib_label[UI_STACK_CALIB_ROWS], calib_state[UI_STACK_CALIB_ROWS];
    int calib_add[UI_STACK_CALIB_ROWS], calib_clear[UI_STACK_CALIB_ROWS];
    int analyse, analysis_line, graph, view;
    int status, stack, close;
};

/* Builds the dialog closed: 0, or -1 without a state or GUI context, when
 * a widget cannot be made, or on a second call (logged as
 * "ui_stack_build called twice"). */
int ui_stack_build(APP_STATE *app);
/* Opens the dialog on the browser's chosen photographs (two or more, each
 * file once); the status line says why when it does not open. */
void ui_stack_show(APP_STATE *app);
/* Opens the dialog on the frames of one SER file or video: 0, or -1 (not
 * built, no path, not such a file: "not a SER file or a video", a video
 * whose frames are too large to stack: "%.80s cannot be stacked: %s" with
 * its name and the reason from stack_video_check, no memory). */
int ui_stack_open_file(APP_STATE *app, const char *path);
/* Asks for a SER file or video with the system's chooser and opens the
 * dialog on it; nothing without a display or when cancelled. */
void ui_stack_choose_file(APP_STATE *app);
/* What "Stack" does: 0 when the task started, else -1 with the reason in
 * the dialog's status label or the status line. */
int ui_stack_start(APP_STATE *app);
/* Stops the analysis, closes the window and frees the frames and the
 * analysis; the calibration lists stay. */
void ui_stack_hide(APP_STATE *app);
int ui_stack_is_open(APP_STATE *app);
/* The window id, -1 before the build. */
int ui_stack_window(void);
/* Centres the window on the display (x and y at least 0). */
void ui_stack_layout(APP_STATE *app);
/* Shut-down: frees the frames, the analysis and the calibration lists. */
void ui_stack_free(void);
/* The options the dialog shows, brought into range; returns opts (NULL
 * for NULL or before the build). */
STACK_OPTIONS *ui_stack_read_options(APP_STATE *app, STACK_OPTIONS *opts);

/* Rewrites the analysis line while grading when the whole percentage
 * changed; the shell calls it with every drawn frame. */
void ui_stack_refresh_progress(APP_STATE *app);
/* Stack analysis results (kind 23): 1 when taken (also when dropped as
 * stale or unbuilt), 0 for any other kind. */
int ui_stack_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Starts an analysis like "Analyse": 0, or -1 (not built or not open, one
 * already runs, no frames, not queued). */
int ui_stack_analyse(APP_STATE *app);
/* Alignment points placed; frames graded (0 before the build). */
size_t ui_stack_point_count(void);
size_t ui_stack_graded_count(void);

/* Operations for the self test: each sets widgets as a user would and
 * arranges and refreshes the dialog; -1 (or 0 where noted) when it is not
 * built or not open, or for a NULL record. */
int ui_stack_set_mode(APP_STATE *app, int mode);
int ui_stack_set_lucky(APP_STATE *app, int point_size);
int ui_stack_set_focus(APP_STATE *app, int method);
/* 1 when both kappa sliders are enabled, else 0. */
int ui_stack_set_deepsky(APP_STATE *app, int reject, int kappa_low10, int kappa_high10, int star_sigma, int weigh,
                         int wide_field, STACK_OPTIONS *out);
/* Bit 0: "Drizzle scale" and "Drop size" visible; bit 1: "Comet" enabled. */
int ui_stack_set_drizzle(APP_STATE *app, int drizzle, int scale, int drop, int mosaic, int comet,
                         STACK_OPTIONS *out);
/* 1 when both checkboxes are visible, else 0. */
int ui_stack_set_result_edit(APP_STATE *app, int mode, int ref_edit, int devignette, STACK_OPTIONS *out);

/* The calibration row's list gets the paths it does not hold yet (exact
 * text); a path no master can be made of (stack_calib_file_usable) is
 * refused, and the dialog's status label says which ("x.tif was not added:
 * a master dark is made of RAW frames"; with several, how many and the
 * first); the state labels are rewritten. The number added, -1 before the
 * build or for a row outside 0..3. */
int ui_stack_add_calibration(APP_STATE *app, int row, const char *const *paths, size_t count);

/* The widget ids (all -1 before the build). */
void ui_stack_ids(UI_STACK_IDS *out);
/* What the last drawing of the reference view drew: point outlines and
 * dots. */
void ui_stack_view_drawn(size_t *squares, size_t *dots);

/* Tests: forgets the dialog (its widgets stay in the context) so it can be
 * built again in the same process; frees what it holds. */
void _ui_stack_forget(void);
/* Tests: the disk check of a deep-sky stack (NULL: stack_deepsky_room). */
typedef int (*UI_STACK_ROOM_FN)(const char *first_path, unsigned width, unsigned height, size_t frames,
                                unsigned scale, const STACK_CALIB_FILES *calib, size_t *needed, size_t *free_bytes,
                                char *folder, size_t folder_size);
void _ui_stack_set_room_check(UI_STACK_ROOM_FN fn);
/* Tests: the count of chosen frames the dialog's opening reads (NULL:
 * ui_browser_chosen_count), so that a choice past the limit needs no grid
 * of that size. */
void _ui_stack_set_chosen_count(int (*fn)(void));

#endif
