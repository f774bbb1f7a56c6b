/* ui_browser: the library view's browser. This build lists the photographs
 * of one folder (it has no grid to show them in yet) and takes every job
 * result, freeing it. Its grid is a plain list of entries with a cursor and
 * the chosen ones, filled by ui_browser_show_entries (the windows that work
 * on chosen frames read it); nothing draws it yet. UI thread only. */
#ifndef UI_BROWSER_H
#define UI_BROWSER_H

#include <allegro5/allegro.h>
#include <cstddef>
#include <cstdint>

struct APP_STATE;
struct CATALOG_ENTRY;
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
/* The grid: copies count entries as the frames shown (none chosen, the
 * cursor on the first); 0, or -1 without memory (the grid is then empty).
 * A count of 0 empties it. */
int ui_browser_show_entries(const CATALOG_ENTRY *entries, int count);
/* The number of frames shown / chosen. */
int ui_browser_count(void);
int ui_browser_chosen_count(void);
/* Copies the entry of each chosen frame, in grid order, at most max; the
 * number copied. */
int ui_browser_copy_chosen_entries(CATALOG_ENTRY *out, int max);
/* The index of the frame of that catalog row and version, or -1. */
int ui_browser_find(int64_t row_id, int version);
/* Moves the cursor to index and chooses it: alone (toggle and range 0),
 * flipped in the choice (toggle), or everything from the old cursor to it
 * (range). An index outside the grid does nothing. */
void ui_browser_choose(APP_STATE *app, int index, int toggle, int range);
/* The cursor frame's path and version; NULL and 0 when the cursor is on
 * nothing. */
const char *ui_browser_cursor_path(void);
int ui_browser_cursor_version(void);
/* Sets the marks of the frame of that row and version: rating 0..5 and
 * label 0..5 unless -1, flag -1..1 (reject, none, pick) unless
 * UI_BROWSER_KEEP_FLAG, in the catalog when one is open and in the grid;
 * non-zero on success, 0 when the frame is not shown, a value is out of
 * range or the catalog refused it. */
#define UI_BROWSER_KEEP_FLAG (-2)
int ui_browser_mark_version(APP_STATE *app, int64_t row_id, int version, int rating, int label, int flag);
/* The grid's thumbnail edge in pixels: the settings' thumbnail size times
 * the UI scale; 512 without a state. */
int ui_browser_thumb_px(const APP_STATE *app);
/* Shut-down: forgets the folder and the grid. */
void ui_browser_free(APP_STATE *app);

#endif
