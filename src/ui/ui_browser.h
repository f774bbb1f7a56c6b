/* ui_browser: the library view's browser. This build lists the photographs
 * of one folder (it has no grid to show them in yet) and takes every job
 * result, freeing it. UI thread only. */
#ifndef UI_BROWSER_H
#define UI_BROWSER_H

#include <allegro5/allegro.h>
#include <cstddef>

struct APP_STATE;
struct JOB_RESULT;
struct EDIT_PARAMS;
struct EDIT_COPY_MASK;

/* Shows a folder: the number of photographs in it (0 or more), or -1 when
 * the folder cannot be read (nothing changes then). */
int ui_browser_open_folder(APP_STATE *app, const char *folder);
/* The folder shown, "" when none. */
const char *ui_browser_folder(void);
/* One line about what is shown. */
const char *ui_browser_status_text(void);
/* Per-turn work of the browser: non-zero when it wants a frame. */
int ui_browser_tick(APP_STATE *app);
/* Opens the cursor photograph after a double click in the grid. */
void ui_browser_check_double_click(APP_STATE *app);
/* The last taker of job results: frees the result of a 'VELT' event and
 * returns 1; 0 for any other event. */
int ui_browser_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event);
/* Takes auto-settings results (non-zero); this build has no grid to
 * write them to, and takes none. */
int ui_browser_auto_done(APP_STATE *app, JOB_RESULT *result);
/* The exposure as the browser shows it: "ISO 400  f/2.8  1/250 s" with
 * the parts that are known (above 0), "" when none is; always terminated
 * when size is above 0. */
void ui_browser_format_exposure(float iso, float aperture, float shutter, char *out, size_t size);
/* The number of other chosen photographs a sync from path and version
 * would reach; this build chooses none (0) unless a test set a count. */
int ui_browser_sync_count(APP_STATE *app, const char *path, int version);
/* Pastes what mask selects of edit onto the other chosen photographs: the
 * number changed; this build has none (0) unless a test set a count. */
int ui_browser_sync(APP_STATE *app, const EDIT_PARAMS *edit, const char *path, int version,
                    const EDIT_COPY_MASK *mask);
/* An edit was saved (the browser re-sorts when sorted by date); counted. */
void ui_browser_edit_saved(APP_STATE *app);
/* Test hooks: the answers of the two sync functions (0 and 0 at start);
 * the calls of ui_browser_sync and ui_browser_edit_saved so far. */
void _ui_browser_fake_sync(int count, int synced);
int _ui_browser_sync_calls(void);
int _ui_browser_edit_saved_calls(void);
/* Shut-down: forgets the folder. */
void ui_browser_free(APP_STATE *app);

#endif
