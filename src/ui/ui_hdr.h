/* ui_hdr: the "Merge to HDR" dialog. It opens on a bracket of two to nine
 * RAW frames chosen in the browser, shows a merged preview that the export
 * worker redoes after every change (HDR-preview jobs, kind 17, each under
 * a new request number; only the newest result is shown), one report line
 * per frame, and every option of the merge. "Merge" keeps the options in
 * the settings and starts the full-size merge as a task through the
 * browser; "Cancel", the close box and Escape leave without merging.
 *
 * UI thread only. Owns the frame path copies and the preview and ghost
 * display bitmaps (file statics). Never merges on the UI thread. */
#ifndef UI_HDR_H
#define UI_HDR_H

#include <cstddef>

struct APP_STATE;
struct JOB_RESULT;

/* Builds the dialog closed: 0, or -1 without a GUI context, on a second
 * call ("ui_hdr_build called twice") or when a widget cannot be made. */
int ui_hdr_build(APP_STATE *app);
/* Opens the dialog on count (2..9) frames, ticked, with the kept options
 * (or the defaults with the export demosaic), and asks for a preview: 0,
 * or -1 (not built, a count outside 2..9, no paths, a path missing or
 * not copied). */
int ui_hdr_open(APP_STATE *app, const char *const *paths, size_t count);
/* Closes the dialog: a late preview is dropped, the worker's kept frames
 * are let go, both bitmaps and the paths freed. */
void ui_hdr_hide(APP_STATE *app);
int ui_hdr_is_open(APP_STATE *app);
/* What "Merge" does: 0 when the merge task started (the dialog closes),
 * else -1 (the dialog stays, the status line says why). */
int ui_hdr_merge(APP_STATE *app);
/* Takes HDR-preview results (kind 17): 0 for another kind, else 1 (a
 * stale result, or one for a closed or unbuilt dialog, changes nothing). */
int ui_hdr_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Centres the window in the GUI context's area (the shell's layout). */
void ui_hdr_layout(APP_STATE *app);
/* At shut-down: frees the preview and ghost bitmaps and the paths. */
void ui_hdr_free(void);
/* What "Defaults" does: the default options (the export demosaic), every
 * frame ticked, a new preview. */
void ui_hdr_reset_options(APP_STATE *app);
/* For the self test: the "Ghost threshold" slider set to value (kept in
 * 0.2..2 on its steps) and a preview asked for. */
void ui_hdr_set_ghost_threshold(APP_STATE *app, double value);
/* Previews shown since the dialog opened. */
size_t ui_hdr_preview_count(void);
/* Previews failed since the dialog opened; *text (when given) the last
 * failure's text. */
/* What the preview area says while it shows no picture: "merging the
 * preview..." while one is on its way, else why there is none. */
const char *ui_hdr_preview_words(void);
size_t ui_hdr_preview_failures(const char **text);

/* Widget ids for tests and the self test, -1 before the build. which:
 * 0 window, 1 preview, 2 status label, 3 Merge, 4 Defaults, 5 Cancel,
 * 6 Reference, 7 Exposure, 8 Align, 9 Largest turn, 10 Leave out what
 * moved, 11 Ghost threshold, 12 Ghost spread, 13 Show what was left out,
 * 14 Highlight clip, 15 Tone mapping, 16 Compression, 17 Detail, 18 White
 * point, 19 Brightness, 20 Demosaic, 21 White balance of the reference,
 * 22 Lens and noise reduction, 23 Start with the reference's edit;
 * 100 + i frame i's checkbox, 200 + i its label. */
int ui_hdr_widget(int which);
/* The request number of the preview asked for last (0 none yet). */
unsigned ui_hdr_request(void);
/* The preview and ghost bitmaps shown now (NULL none). */
struct ALLEGRO_BITMAP *ui_hdr_preview_bitmap(void);
struct ALLEGRO_BITMAP *ui_hdr_ghost_bitmap(void);
/* Test seams: what a preview is queued with and what Merge starts the
 * task with (NULL: jobs_submit_hdr_preview and ui_browser_start_hdr). */
struct HDR_OPTIONS;
void _ui_hdr_set_submit(int (*submit)(const char *const *paths, size_t count, const HDR_OPTIONS *options,
                                      unsigned request));
void _ui_hdr_set_starter(int (*start)(APP_STATE *app, const char *const *paths, size_t count,
                                      const HDR_OPTIONS *options));
/* Tests: forgets the dialog (its widgets stay in the context). */
void _ui_hdr_forget(void);

#endif
