/* ui_timelapse: the "Timelapse" dialog. It turns the photographs chosen in
 * the browser (two or more) into a video: it orders them by capture time,
 * shows how the timelapse planner splits them into singles and series, how
 * long and how large the video will be, offers the codecs the installed
 * ffmpeg can write, and starts the rendering as a "Timelapse" task (job
 * kind 21 on the export worker). Its job-result taker reports the outcome.
 *
 * UI thread only. Owns the frame list (paths, capture times, sizes) while
 * open and the cached encoder listing of one ffmpeg program until
 * shut-down. The listing is read with a time limit, so a hung ffmpeg
 * cannot freeze the program. */
#ifndef UI_TIMELAPSE_H
#define UI_TIMELAPSE_H

#include <cstdint>

struct APP_STATE;
struct JOB_RESULT;

/* Builds the dialog hidden: 0, or -1 without a GUI context, on a second
 * call ("ui_timelapse_build called twice") or when a widget cannot be
 * made. */
int ui_timelapse_build(APP_STATE *app);
/* Opens the dialog on the chosen photographs; with fewer than two the
 * status line says what to choose and it stays closed. */
void ui_timelapse_show(APP_STATE *app);
/* Hides the dialog and frees the frame list. */
void ui_timelapse_hide(APP_STATE *app);
int ui_timelapse_is_open(APP_STATE *app);
/* The window id, -1 before the build. */
int ui_timelapse_window(void);
/* Centres the dialog in the display (position at least 0). */
void ui_timelapse_recentre(APP_STATE *app);
/* Reports a finished timelapse (kind 21): 1 when taken, 0 for another
 * kind; the result stays the caller's. */
int ui_timelapse_handle_job(APP_STATE *app, JOB_RESULT *result);
/* At shut-down: frees the frame list and the encoder cache. */
void ui_timelapse_shutdown(void);
/* The same as ui_timelapse_shutdown (the shut-down's older name). */
void ui_timelapse_free(void);

/* For tests: 0 window, 1 and 2 the summary lines, 3..10 the eight number
 * rows (gap, series minimum, single, series frame, four fades), 11 size,
 * 12 custom width, 13 custom height, 14 frame rate, 15 codec, 16 quality,
 * 17 draft, 18 folder, 19 folder Browse, 20 name, 21 extension label,
 * 22 ffmpeg, 23 ffmpeg Browse, 24 status label, 25 Create, 26 Close; -1
 * before the build. */
int ui_timelapse_widget(int which);
/* What Create does (the Create button's action). */
void ui_timelapse_create(APP_STATE *app);
/* Recomputes the summary from the fields, as a change of any field does. */
void ui_timelapse_refresh(APP_STATE *app);
/* Seconds the encoder listing may take (default 20: a loaded machine can take several to start ffmpeg). */
void _ui_timelapse_set_probe_limit(double seconds);
/* Tests: forgets the dialog (its widgets stay in the context) and frees
 * the frame list and the encoder cache. */
void _ui_timelapse_forget(void);

#endif
