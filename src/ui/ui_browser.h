/* ui_browser: the library view. A folder tree in the folders column, and in
 * the thumbnails column a filter bar, the thumbnail grid over one catalog
 * query and a size strip under it. Opening a folder records it and its
 * photographs in the catalog; thumbnails and index reads come back as job
 * results, which the browser takes last of all screens and frees. Other
 * screens read the grid through the queries below and never reach into its
 * state. UI thread only (the sidecar-changed hook only sets a flag). */
#ifndef UI_BROWSER_H
#define UI_BROWSER_H

#include <allegro5/allegro.h>
#include <cstddef>
#include <cstdint>
#include <dirent.h>

struct APP_STATE;
struct CATALOG_ENTRY;
struct JOB_RESULT;
struct EDIT_PARAMS;
struct EDIT_COPY_MASK;

/* Opens a folder: records it and its photographs in the catalog under its
 * own path (links resolved; rows recorded under the given spelling join
 * them), shows them and reveals the folder in the tree; the number of photographs
 * recorded, or -1 (no path, no catalog, before the build, or a folder that
 * cannot be recorded or read). Without a catalog the status line says that
 * no folder opens, and why. */
int ui_browser_open_folder(APP_STATE *app, const char *folder);
/* The open folder, "" when none. */
const char *ui_browser_folder(void);
/* One line about what is shown. */
const char *ui_browser_status_text(void);
/* Where the cursor photograph's file name stands, whole, in that line: 1
 * with its byte offset and length, 0 when the line names none. */
int ui_browser_status_name(size_t *at, size_t *length);
/* Per-turn work of the browser: non-zero when it wants a frame. */
int ui_browser_tick(APP_STATE *app);
/* Opens the cursor photograph after a double click in the grid. */
void ui_browser_check_double_click(APP_STATE *app);
/* The last taker of job results: frees the result of a 'VELT' event and
 * returns 1; 0 for any other event. */
int ui_browser_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event);
/* Takes an auto-settings result (job kind 18): 1, whatever became of it;
 * 0 for another kind. Writes the worked-out values of the modes still on
 * and unchanged into the photograph's sidecar and says so in the status
 * line; a failed job is logged, a stopped task's result dropped. */
int ui_browser_auto_done(APP_STATE *app, JOB_RESULT *result);
/* The exposure as the browser shows it: "ISO 400  f/2.8  1/250s" with
 * the parts that are known (above 0), "" when none is; always terminated
 * when size is above 0. */
void ui_browser_format_exposure(float iso, float aperture, float shutter, char *out, size_t size);
/* An edit was saved (the browser re-sorts when sorted by date); counted. */
void ui_browser_edit_saved(APP_STATE *app);
/* Test hook: the calls of ui_browser_edit_saved so far. */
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
/* Moves the cursor to index like a left click: plain (toggle and range 0)
 * chooses nothing; toggle (Ctrl) flips the entry's choice, first choosing
 * the cursor entry when nothing was chosen; range (Shift) chooses the run
 * from the anchor, added to what was chosen before the run with toggle.
 * 1, or 0 for an index outside the grid (nothing done). */
int ui_browser_choose(APP_STATE *app, int index, int toggle, int range);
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
/* Shut-down: bounds the thumbnail cache and dng (the DNG conversion cache,
 * may be NULL) to budget bytes together, keeping the thumbnails and
 * previews of the photographs in the grid the longest. The entries
 * removed, -1 without a cache. */
int ui_browser_bound_cache(const APP_STATE *app, uint64_t budget, struct Q_DISK_CACHE *dng);
/* Shut-down: destroys every thumbnail, frees the entries, the tree's
 * folders and the index table, forgets the folder. */
void ui_browser_free(APP_STATE *app);

// ---- build and layout ----
/* Creates every widget of the browser in the window: 0, or -1 (logged;
 * "ui_browser_build called twice" for a second call). */
int ui_browser_build(APP_STATE *app, int window);
void ui_browser_layout_filters(APP_STATE *app, float x, float y, float w, float h);
void ui_browser_layout_tree(APP_STATE *app, float x, float y, float w, float h);
/* The grid and the size strip under it. */
void ui_browser_layout(APP_STATE *app, float x, float y, float w, float h);
float ui_browser_strip_min_width(APP_STATE *app);
void ui_browser_show_tree(APP_STATE *app, int shown);
void ui_browser_show_grid(APP_STATE *app, int shown);
/* Thumbnail size as a share (10-100) of the thumbnail edge. */
void ui_browser_set_grid_size(APP_STATE *app, int percent);
/* The cell of the grid: picture edge (width), height and gap, in pixels. */
void ui_browser_cell_size(float *w, float *h, float *gap);
/* The size label's and slider's widget ids (-1 before the build) and
 * whether the strip is on show. */
int ui_browser_size_label(void);
int ui_browser_size_slider(void);
// ---- query, filters, status ----
struct CATALOG_FILTER;
void ui_browser_refresh(APP_STATE *app);
void ui_browser_refresh_keep(APP_STATE *app);
void ui_browser_make_filter(APP_STATE *app, CATALOG_FILTER *filter, int with_widgets);
/* "400-1600", "400", "-1600", "400-": 1 when a bound was read. */
int ui_browser_parse_range(const char *text, double *lowest, double *highest);
void ui_browser_load_collections(APP_STATE *app);
void ui_browser_load_cameras(APP_STATE *app);
void ui_browser_clear_filters(APP_STATE *app);
/* "This folder" (0) or "All folders"; reloads the lists and refreshes. */
void ui_browser_set_scope(APP_STATE *app, int all);
void ui_browser_request_index(APP_STATE *app, const CATALOG_ENTRY *entry);
void ui_browser_update_status(void);
/* The filter widgets' ids (-1 before the build): 0 scope, 1 rating,
 * 2 label, 3 flag, 4 camera, 5 lens, 6 ISO, 7 aperture, 8 shutter,
 * 9 search, 10 Clear. */
int ui_browser_filter_widget(int which);
/* Stacks folded open by the user (at most 64). */
void ui_browser_open_stack(APP_STATE *app, int64_t stack_id, int open);
/* Test seam: thumbnail (kind 1) and index (kind 2) jobs the browser
 * queued since the last reset (kind 0 resets both). */
int _ui_browser_submitted(int kind);
// ---- folder tree ----
/* The absolute, canonical path without trailing separators: 1, or 0. */
int absolute_folder(const char *path, char out[1024]);
void ui_browser_tree_reset(void);
int ui_browser_tree_add(const char *path, const char *label, int parent);
int ui_browser_tree_reveal(const char *path);
void ui_browser_tree_rebuild(APP_STATE *app);
/* Counts the files and folders below a folder (links are not followed):
 * 1 when the folder was read. */
int ui_browser_count_tree(const char *path, long *files, long *folders, int depth);
struct BROWSER_FOLDER;
const BROWSER_FOLDER *ui_browser_tree_selected(void);
/* The selected folder's path, NULL when none. */
const char *ui_browser_tree_selected_path(void);
int ui_browser_tree_rows(char (*texts)[128], int *depths, int max);
int ui_browser_tree_roots(char (*paths)[1024], int max);
/* The tree's list box id, -1 before the build. */
int ui_browser_tree_list(void);
// ---- grid and thumbnails ----
int ui_browser_thumbs_outdated(APP_STATE *app);
/* Test hook: the calls of ui_browser_thumbs_outdated so far. */
int _ui_browser_thumbs_outdated_calls(void);
int ui_browser_thumb_brightness(int index, float *out);
/* Bytes of display thumbnails the grid keeps at most (least recently shown
 * go first); the default is 512 MiB. */
void ui_browser_set_thumb_budget(uint64_t bytes);
/* Bytes held now and entries with a thumbnail. */
uint64_t ui_browser_thumb_bytes(void);
/* Tests that build the browser anew in one process: forget the records
 * whose widgets went with their context. */
void _ui_browser_forget(void);
// ---- queries for other screens ----
int ui_browser_selection_count(int all);
int ui_browser_cursor_entry(int *index, CATALOG_ENTRY *entry);
const char *ui_browser_item_path(int index);
int ui_browser_is_chosen(int index);
int ui_browser_list_paths(const char **out, int max);
int ui_browser_chosen_paths(APP_STATE *app, const char **out, int max);
/* The stack count and folded flag of an entry: the count, -1 outside. */
int ui_browser_item_stack(int index, int *collapsed);
int ui_browser_grid_columns(void);
int ui_browser_grid_rect(float *x, float *y, float *w, float *h);
float ui_browser_grid_scroll(void);
int ui_browser_grid_scrollbar(void);
int ui_browser_grid_has_scrollbar(void);
int ui_browser_grid_widget(void);
int ui_browser_cell_centre(int index, float *x, float *y);
int ui_browser_search_field(void);
int ui_browser_task_kind_busy(int kind);
// ---- move and back-up progress ----
#define BROWSER_ARCHIVE_RUNS 16
/* One running move or back up started from the browser. */
struct ARCHIVE_RUN {
    int32_t task;              /* task id, 0 for a free record */
    int move;                  /* 1 move, 0 back up */
    char folder[1024];         /* the browser's folder when it started */
    char destination[1024];
    size_t copied, present, failed;
    int shown_done;            /* done count last put in the status line */
    char land_path[1024];      /* where the grid lands after a move */
    int land_version;
    int had_selection;
    char reason[256];          /* why the first failed photograph failed; "" when none said */
    size_t trashed;            /* photographs whose edit made at the destination went to the trash */
    char note[256];            /* the first of those notes; "" when none */
};
/* The record of a slot (0-15), NULL outside. */
ARCHIVE_RUN *ui_browser_archive_run(int slot);
// ---- exports and held files (ui_browser_export.cpp) ----
/* Copies the entry at index of the grid: 1, or 0 outside the grid. */
int ui_browser_entry_at(int index, CATALOG_ENTRY *out);
/* Adds photographs to export task task with their edits: every shown
 * entry with all_shown, else the chosen ones, else the cursor's; the
 * number of items added, or -1 (logged, nothing added) when there is no
 * memory for an edit to be read into. */
int ui_browser_export_chosen(APP_STATE *app, int task, int all_shown);
/* Refuses through ui_tasks_refuse with title when a task of a kind in
 * kind_mask (bit k for kind k) still uses the file of a chosen entry (the
 * cursor's when none is chosen): 1 refused, else 0. */
int ui_browser_refuse_held(APP_STATE *app, const char *title, uint32_t kind_mask);
/* The same over the listed entry indices. */
int ui_browser_refuse_held_list(APP_STATE *app, const char *title, uint32_t kind_mask, const int *indices,
                                int count);
/* The files of the chosen entries in grid order, each once, at most max
 * (the cursor's when none is chosen); appended to out as new strings the
 * caller frees. The number appended. */
int ui_browser_chosen_files(char **out, int max);
// ---- batch changes (ui_browser_adjust.cpp) ----
/* A batch takes at most this many photographs. */
#define UI_BROWSER_BATCH_MAX 2000
/* Changes one edit in place (user: the caller's data). */
typedef void (*UI_BROWSER_CHANGE_FN)(EDIT_PARAMS *edit, void *user);
/* The same, told the photograph's path. */
typedef void (*UI_BROWSER_CHANGE_EX_FN)(EDIT_PARAMS *edit, const char *path, void *user);
/* The one batch routine: for each listed grid index in list order, reads
 * the photograph version's edit (the develop view's, unsaved changes
 * included, when it is the open one), runs the change (fn_ex when given,
 * else fn), looks up the lens of a RAW file whose change switched the
 * lens lookup on, writes the edit beside the photograph and hands it to
 * the develop view when open (with change_kind). The auto modes the change
 * switched on, or whose inputs it changed, are queued: one "Auto settings"
 * task holding the files when more than three photographs need them, else
 * one job each. A sidecar that exists but cannot be read is left alone.
 * The number written; when some could not be, the status line (and
 * ui_browser_batch_note) says "N of M changed; K could not be written (the
 * log says why)". */
int change_each(APP_STATE *app, const int *indices, int count, UI_BROWSER_CHANGE_FN fn, UI_BROWSER_CHANGE_EX_FN fn_ex,
                void *user, int change_kind);
/* change_each over the listed indices (count of them, out of total the
 * action meant: a total above the count names the cap in the status line)
 * unless a move task still needs one of the files ("Change cancelled");
 * then the browser's status text is recomposed. The number written. */
int ui_browser_change_batch(APP_STATE *app, const int *indices, int count, int total, UI_BROWSER_CHANGE_FN fn,
                            UI_BROWSER_CHANGE_EX_FN fn_ex, void *user, int change_kind);
/* The chosen photographs (the cursor alone is not taken), the first 2000
 * in grid order, through ui_browser_change_batch: the number written; 0
 * without a change function or when nothing is chosen. */
int ui_browser_change_chosen(APP_STATE *app, UI_BROWSER_CHANGE_FN fn, void *user, int change_kind);
int ui_browser_change_chosen_ex(APP_STATE *app, UI_BROWSER_CHANGE_EX_FN fn, void *user, int change_kind);
/* Keeps the chosen photographs (path and version, the first 2000 in grid
 * order) as those a question names: the number kept. */
int ui_browser_keep_chosen(void);
/* ui_browser_change_batch on the photographs last kept that the grid still
 * shows, wherever the choice has gone since; the kept ones are then
 * forgotten. The number written; 0 when none of them shows. */
int ui_browser_change_kept(APP_STATE *app, UI_BROWSER_CHANGE_FN fn, void *user, int change_kind);
/* What the last batch left undone ("" when it was whole). */
const char *ui_browser_batch_note(void);
/* 1 when the develop view has that photograph version open. */
int ui_browser_is_open_photograph(const char *path, int version);
/* Auto jobs queued outside a task whose results have not come back. */
int ui_browser_pending_autos(void);
/* The stored edit of the cursor entry's version (the default edit when it
 * has none): 1, or 0 without a cursor entry or when its sidecar cannot be
 * read. */
int ui_browser_read_cursor_edit(EDIT_PARAMS *out);
// ---- the settings clipboard, paste and sync (ui_browser_paste.cpp) ----
#include "edit/edit_params.h"
/* The one settings clipboard: the whole edit copied and which of its
 * settings a paste takes. Empty while filled is 0 or the mask selects
 * nothing. */
struct SETTINGS_CLIPBOARD {
    EDIT_PARAMS edit;
    EDIT_COPY_MASK mask;
    int filled;
    float crop_shape; /* width / height in pixels the copied crop was held to by the crop bar (its
                         fixed shape, either way round), which a paste keeps on every target; 0 free */
};
/* What a sync hands its change function. */
struct SYNC_SOURCE {
    const EDIT_PARAMS *edit;
    const EDIT_COPY_MASK *mask;
    float crop_shape; /* as the clipboard's, for the source's crop */
};
/* Fills the clipboard with a mask of the sections (1 White balance ...
 * 512 Crop and rotation, 1023 all): the open edit while the loupe shows
 * one (view 1), else the cursor frame's stored edit (the open photograph
 * is saved first when it is that frame). 1, or 0 with the clipboard
 * untouched when nothing was copied. */
int ui_browser_copy_settings(APP_STATE *app, int sections);
int ui_browser_copy_all_settings(APP_STATE *app);
int ui_browser_copy_settings_mask(APP_STATE *app, const EDIT_COPY_MASK *mask);
/* 1 when the clipboard holds copied settings. */
int ui_browser_clipboard_full(void);
/* The sections the clipboard takes whole (1023 after a plain copy), 0
 * when empty. */
int ui_browser_clipboard_sections(void);
const SETTINGS_CLIPBOARD *ui_browser_clipboard(void);
/* Pastes the clipboard onto the chosen photographs (the first 2000), the
 * cursor's when none is chosen, or every shown one (the first 2000) with
 * all_shown; refused whole while a move task needs one. The number
 * written, 0 when the clipboard is empty. */
int ui_browser_paste_settings(APP_STATE *app, int all_shown);
/* Pastes the clipboard onto the edit open in the develop view, as one
 * change (kind 22) and no sidecar write of its own (a held crop keeps its
 * shape, as paste_change): 1, or 0 when the clipboard is empty or nothing
 * is open. */
int ui_browser_paste_into_open(APP_STATE *app);
/* Writes what mask selects of edit onto the chosen photographs other than
 * the source (path and version): the number written. */
int ui_browser_sync(APP_STATE *app, const EDIT_PARAMS *edit, const char *path, int version,
                    const EDIT_COPY_MASK *mask);
/* How many chosen photographs a sync from that version reaches: 0 unless
 * the source itself is chosen. */
int ui_browser_sync_count(APP_STATE *app, const char *path, int version);
/* The photographs an action of the grid (the grid menu's title and the
 * entries it enables) applies to: the chosen count, or the shown count
 * when nothing is chosen; 0 before the build. */
int ui_browser_acted_count(APP_STATE *app);
/* The change functions of a paste (from the clipboard) and of a sync
 * (user: a SYNC_SOURCE) onto the photograph at path: a crop held to a
 * fixed shape keeps that shape in pixels on the target's own frame. */
void paste_change(EDIT_PARAMS *edit, const char *path, void *user);
void sync_change(EDIT_PARAMS *edit, const char *path, void *user);
/* The copy and paste keys ("copy-settings", "paste-settings",
 * "paste-settings-all"): copies or pastes and says so in the status line;
 * 1 when the action is one of them. */
int ui_browser_clipboard_key(APP_STATE *app, const char *action);
/* Tests: empties the clipboard. */
void _ui_browser_clipboard_forget(void);
// ---- HDR merges of chosen frames (ui_browser_hdr.cpp) ----
struct HDR_OPTIONS;
/* Opens the Merge to HDR dialog on the chosen frames (two to nine RAW
 * files, each once); otherwise the status line says what to choose. 0 or
 * -1. */
int ui_browser_open_hdr(APP_STATE *app);
/* Starts an "HDR merge" task of count (2..9) frames with the options: it
 * is refused ("HDR merge cancelled") while a move task still needs a
 * frame. The status line says what happened; 0 when started, else -1. */
int ui_browser_start_hdr(APP_STATE *app, const char *const *paths, size_t count, const HDR_OPTIONS *options);
/* 1 while an HDR merge task is active. */
int ui_browser_hdr_running(void);
/* The file the last HDR merge wrote, "" until one is written. */
const char *ui_browser_last_hdr_path(void);
/* Takes a finished HDR merge (job kind 8): the status line, a notice on
 * failure, and the written file becomes the cursor when it lies in the
 * open folder. The result stays the caller's. */
void ui_browser_hdr_done(APP_STATE *app, JOB_RESULT *result);
// ---- image stack tasks (ui_browser_stack.cpp) ----
struct STACK_OPTIONS;
struct STACK_CALIB_FILES;
/* Fills paths with new copies of the chosen photographs' files, in grid
 * order, each file once (versions of one file give one path), at most
 * max; the caller frees each. The number filled, or -1 when a copy could
 * not be made (nothing is left allocated). */
int ui_browser_copy_chosen_paths(char **paths, int max);
/* Starts an image stack task of 1 to 100000 frames (one path: a SER file
 * or a video) with the options and the calibration lists (NULL: none);
 * the status line says what happened. 0 when the task started, else -1. */
int ui_browser_start_stack(APP_STATE *app, const char *const *paths, size_t count, const STACK_OPTIONS *options,
                           const STACK_CALIB_FILES *calibration);
/* 1 while an image stack task is neither finished nor stopped with
 * nothing in flight. */
int ui_browser_stack_running(void);
/* The file the last image stack wrote, "" until one was written. */
const char *ui_browser_last_stack_path(void);
/* Takes a finished image stack (job kind 22): the status line, a notice
 * on failure, the written file shown in the grid when it lies in the open
 * folder. */
void ui_browser_stack_done(APP_STATE *app, JOB_RESULT *result);

// ---- timing seams for tests and benchmarks ----
/* Test hook: the clock the idle turn reads (seconds; NULL: the wall
 * clock), so the once-a-second re-query while indexing can be stepped. */
void _ui_browser_set_clock(double (*clock)(void));
/* Test and benchmark hook: the catalog queries of the grid so far
 * (ui_browser_refresh and ui_browser_refresh_keep each count one). */
int _ui_browser_refresh_calls(void);
/* Test hook: what reads the next name while an opened folder is recorded
 * (NULL: readdir), so that a listing can fail part-way. */
void _ui_browser_set_listing(struct dirent *(*next)(DIR *dir));
// ---- marks of the acted-on photographs (ui_browser_marks.cpp) ----
/* In all three a rating or label below 0 and a flag below -1 (such as
 * UI_BROWSER_KEEP_FLAG) leave that mark as it is. The marks of one call go
 * to the catalog in one transaction; an entry takes a value only once the
 * catalog accepted it; a rating or a label writes the XMP file when the
 * settings ask, a flag alone never does. */
/* Sets the marks on every acted-on entry (the chosen ones, else the
 * cursor's), never toggling: the number of entries the catalog accepted. */
int ui_browser_mark_chosen(APP_STATE *app, int rating, int label, int flag);
/* A culling key: when more than one entry is chosen and the cursor is
 * among them, marks them all, a label or flag equal to the cursor entry's
 * becoming 0 on all; otherwise marks the cursor entry with toggling. 1 when
 * something was marked, 0 without a cursor entry or a catalog. */
int ui_browser_mark_toggle(APP_STATE *app, int rating, int label, int flag);
/* One entry; with toggle a label or flag equal to the entry's becomes 0.
 * 1 when marked or nothing was given, 0 for a missing entry or catalog or
 * a refused mark. */
int ui_browser_mark_entry(APP_STATE *app, int index, int rating, int label, int flag, int toggle);
// ---- choosing, the cursor and the grid's keys (ui_browser_select.cpp) ----
/* The modifiers of ui_browser_move_cursor. The other encodings they meet:
 * platform_modifiers (PLATFORM_MOD_CTRL 1, PLATFORM_MOD_SHIFT 2), key
 * events and shortcuts (SHORTCUT_MOD_SHIFT 1, _CTRL 2, _ALT 4, Allegro's
 * own bits) and the grid's wheel (Allegro's bits, UI_BROWSER_WHEEL_CTRL). */
#define UI_BROWSER_MOVE_SHIFT 1
#define UI_BROWSER_MOVE_CTRL 2
#define UI_BROWSER_WHEEL_CTRL ALLEGRO_KEYMOD_CTRL
int ui_browser_move_mods_from_platform(int platform_bits);
int ui_browser_move_mods_from_keymod(int keymod);
/* Chooses the entries between the anchor and index: with add the others
 * keep what they had before the current run of Shift selections. */
void ui_browser_select_range(int index, int add);
/* The keyboard's cursor move by step entries (held to the grid) with
 * UI_BROWSER_MOVE_* modifiers: Shift chooses the run, Ctrl alone keeps
 * the chosen set, neither drops it. */
void ui_browser_move_cursor(int step, int modifiers);
/* Chooses every entry (flag) or none; the cursor stays. */
void ui_browser_choose_all(APP_STATE *app, int flag);
/* That photograph version becomes the cursor and the only chosen entry,
 * scrolled into view: 1, or 0 when it is not shown. */
int ui_browser_choose_version(APP_STATE *app, const char *path, int version);
/* The grid's keys (key characters only, after the build): 1 when taken. */
int ui_browser_handle_key(APP_STATE *app, const ALLEGRO_EVENT *event);
/* Tests: the modifiers the grid reads for clicks, in platform bits (-1
 * reads the keyboard again). */
void _ui_browser_fake_modifiers(int platform_bits);
// ---- deleting and folders (ui_browser_files.cpp) ----
/* Asks before deleting the chosen photographs (the cursor's when none is
 * chosen), or before removing a lone virtual copy; "there is nothing here
 * to delete" with an empty grid. The question keeps the photographs and
 * copies it names, and whether it said "for good"; the answer runs
 * on_delete_confirmed on those. */
void ui_browser_ask_delete(APP_STATE *app);
/* The question's "Delete" or "Remove": refused whole ("Delete cancelled")
 * while a task but cache building needs one of the photographs; else
 * deletes; the status line says how many went or "nothing was deleted",
 * and why photographs were left: changed on disk since the folder was
 * read (shown again as they are now), or what the trash answered. With
 * the question's user pointer it acts on what the question named (for
 * good only when the question said so and the setting still does);
 * called with NULL, on the acted-on photographs of now. */
void on_delete_confirmed(APP_STATE *app, void *user);
/* The refusal check and the delete without asking: the number removed. */
int ui_browser_delete_now(APP_STATE *app);
/* Deletes the acted-on photographs (each with its copies, sidecar and XMP
 * file, to the trash or for good by delete_permanently) and lone virtual
 * copies; a file is removed only while it is still the catalog row's
 * (size and time), and the sidecar and XMP file only as regular files.
 * Lands the cursor after the run; a file that changed on disk is left and
 * the folder read again, so that a second delete takes it as it is now.
 * The number removed. */
int ui_browser_delete_chosen(APP_STATE *app);
/* Reads the open folder again and lands the cursor: on the entry it was
 * on when that is still there, else on land_path's entry (the only chosen
 * one when had_selection), else on the first. */
void ui_browser_reopen_after(APP_STATE *app, const char *land_path, int land_version, int had_selection);
/* The "Remove..." button under the tree: asks before removing the shown
 * folder (refused when it is not empty and delete_full_folders is off, or
 * when the guard below refuses it). */
void ui_browser_ask_remove_folder(APP_STATE *app);
/* Removes the shown folder (refused while a task works in it), to the
 * trash or for good, then drops the catalog rows whose files are gone and
 * opens the parent when the grid showed it. With the question's user
 * pointer it removes the folder the question named, and only while that
 * folder is still there, still empty when the question said so, and
 * allowed by delete_full_folders when it is not; for good only when the
 * question said so and the setting still does. Called with NULL, the
 * shown folder. In the trash the rows of every photograph the folder
 * held (in folders below it too) wait aside until it comes back. */
void on_folder_remove_confirmed(APP_STATE *app, void *user);
/* Why a folder may not be removed ("/", a volume's top or mount point, the
 * home folder or one holding it, the program's own folders), NULL when it
 * may. */
const char *ui_browser_folder_guard(const char *folder);
/* Deletes a folder with what is in it, for good: folders are opened
 * without following links and not left for another file system; at most
 * 64 levels below the start are entered. 1 when the folder itself went. */
int remove_tree(const char *path, int depth);
/* The "New..." button under the tree: asks for a name with the system's
 * chooser, makes the folder and opens it. */
void make_folder(APP_STATE *app);
/* The path made absolute and canonical; the answer lives until the next
 * call. */
const char *absolute_file(const char *path);
// ---- back up and move (ui_browser_archive.cpp) ----
/* Asks for the destination folder; a back up (move 0) starts at once, a
 * move is asked about first. */
void ui_browser_ask_archive(APP_STATE *app, int move);
/* The move question's "Move": with the question's user pointer, the files
 * it named that are still there, to its destination; with NULL, the
 * acted-on ones of now. */
void on_move_confirmed(APP_STATE *app, void *user);
/* Starts a back up or move of the acted-on photographs' files (every
 * shown one when none is chosen, at most 2000) to destination: 0 when
 * started, -1 (the status line or a refusal says why). */
int ui_browser_archive_chosen(APP_STATE *app, const char *destination, int move);
/* 1 while a back-up or move task is active. */
int ui_browser_archive_running(void);
// ---- virtual copies, capture times and info (ui_browser_copies.cpp) ----
struct PHOTO_META;
/* Makes a virtual copy of the cursor photograph's version: the new
 * version number (the cursor goes to it), or -1. */
int ui_browser_duplicate(APP_STATE *app);
/* Asks by how much to shift the capture time of the acted-on photographs. */
void ui_browser_ask_shift_time(APP_STATE *app);
/* The answer: "+1", "-0:30", "+2:15:00". With the question's user
 * pointer it shifts the photographs the question named; with NULL, the
 * acted-on ones of now. The status line gives the count and names the
 * first photograph whose sidecar could not be read or written, with why. */
void on_time_shift_entered(APP_STATE *app, const char *text, void *user);
/* ui_browser_shift_time when built and seconds is not 0; else 0. */
int ui_browser_apply_time_shift(APP_STATE *app, int64_t seconds);
/* Moves the capture time of the acted-on photographs, once per file, in
 * one transaction: the number of files moved. */
int ui_browser_shift_time(APP_STATE *app, int64_t seconds);
/* Asks before copying the cursor photograph's artist, copyright, place
 * and keywords onto the other chosen photographs. */
void ui_browser_ask_apply_info(APP_STATE *app);
/* The answer: with the question's user pointer, the info of the
 * photograph it named onto those it named that are still there; with
 * NULL, ui_browser_apply_info. */
void on_apply_info_confirmed(APP_STATE *app, void *user);
/* Copies them: the number of photographs written (0 when refused). */
int ui_browser_apply_info(APP_STATE *app);
/* The cursor photograph's metadata and path: 1, or 0 without a cursor. */
int ui_browser_cursor_meta(PHOTO_META *meta, char path[1024]);
/* "Write XMP files": this build has none; says so, 0. */
int ui_browser_write_xmp(APP_STATE *app);
// ---- collections, stacks, order and choosing by rows (ui_browser_collect.cpp) ----
/* The row id of the collection the scope list shows (0 for "This folder",
 * "All folders" or none); *smart (may be NULL) gets 1 for a smart one. */
int64_t ui_browser_shown_collection(int *smart);
/* The names of the cached plain collections in cache order, at most
 * capacity (pointers into the cache); the number filled. */
int ui_browser_plain_collections(const char **names, int capacity);
/* Puts the acted-on rows in the collection name, making a plain one when
 * none has that name: the number the catalog accepted, or -1 (no name, a
 * smart collection of that name, not made). */
int ui_browser_add_to_collection(APP_STATE *app, const char *name);
/* The catalog row ids of the acted-on frames in grid order, at most max
 * into ids: the number filled. A question keeps them to act on these
 * frames when it is answered. */
int ui_browser_acted_rows(int64_t *ids, int max);
/* ui_browser_add_to_collection for these rows: those the catalog still
 * has go in. */
int ui_browser_add_rows_to_collection(APP_STATE *app, const char *name, const int64_t *ids, int count);
/* Takes the acted-on rows out of the plain collection shown (0 for a smart
 * one or none) and refreshes: the number taken out. */
int ui_browser_remove_from_collection(APP_STATE *app);
/* Keeps the filter bar as the smart collection name, clears the bar and
 * shows the collection: 0, or -1 (no name, taken, refused). */
int ui_browser_save_smart_collection(APP_STATE *app, const char *name);
/* Deletes the collection shown (its frames stay) and shows "This folder":
 * 0, or -1. */
int ui_browser_delete_collection(APP_STATE *app);
/* Deletes the collection id (its frames stay), one the scope list has;
 * "This folder" shows when it was the one shown: 0, or -1. */
int ui_browser_delete_collection_id(APP_STATE *app, int64_t id);
/* Stacks the chosen rows (at most 2000, at least 2) under the cursor's row:
 * the number stacked, 0 when fewer than two are chosen, -1 when the
 * catalog refused (the status line then says why). */
int ui_browser_stack_chosen(APP_STATE *app);
/* Takes the acted-on rows out of their stacks, a top dissolving its whole
 * stack (which is then no longer among the opened-out ones): the number
 * taken out, 0 when none is in a stack, -1 when the catalog refused (the
 * status line then says why). */
int ui_browser_unstack_chosen(APP_STATE *app);
/* Opens out or folds the cursor's stack (at most 64 open): 1, or 0 when
 * the cursor is in no stack. */
int ui_browser_toggle_stack(APP_STATE *app);
/* Copies the catalog row of every shown version-0 entry in grid order, at
 * most capacity: the number copied. */
int ui_browser_copy_entries(CATALOG_ENTRY *out, int capacity);
/* Chooses exactly the shown version-0 entries whose row is listed, the
 * cursor left where it is: the number chosen. */
int ui_browser_choose_rows(APP_STATE *app, const int64_t *ids, int count);
/* Makes the entry at index the cursor and the only chosen one: 1, or 0
 * outside the grid. */
int ui_browser_choose_alone(APP_STATE *app, int index);
/* The grid's order (1 by date, else by name), group key (1-10, else none)
 * and direction; refreshes keeping the chosen frames. */
void ui_browser_set_sort(APP_STATE *app, int order, int group, int descending);
/* Whether captions show capture dates (saved at once when it changed). */
void ui_browser_set_caption_dates(APP_STATE *app, int dates);

#endif
