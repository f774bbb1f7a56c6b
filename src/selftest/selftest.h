/* selftest: the checks the --selftest options run on the real, fully
 * built interface instead of the event loop, and the harness they share.
 *
 * A test drives the real screens the way a user does: it builds Allegro
 * events and hands them to the shell's router and then to the GUI toolkit,
 * exactly as the event loop would; it pumps job results itself (every wait
 * drops all events but the job results, so real input has no effect); it
 * reads window states and widget rectangles from the toolkit and samples
 * the drawn frame from the display's backbuffer (drawn, never flipped).
 *
 * Report: progress lines begin with the test's name and ": ", detail lines
 * with two blanks, each failed check with "  FAIL: "; the last line is
 * "<name>: ok" or "<name>: FAILED". A test whose premise is missing prints
 * "<name>: SKIP, <reason>" and returns 0. The result is 0 when it passed or
 * was skipped, else 1. Everything runs on the UI thread, after start-up. */
#ifndef SELFTEST_H
#define SELFTEST_H

#include <cstddef>
#include <cstdint>

#include <allegro5/allegro.h>

struct APP_STATE;

struct APP_OPTIONS;

// ---- the dispatch ----

/* The test the options pick: the first row of the dispatch order whose
 * option is set (parity and shot only with their folder or file); -1 when
 * none is, and the event loop runs. */
int selftest_pick(const APP_OPTIONS *options);
/* The picked row's name in the report ("tree", "export-run", "shot"), ""
 * outside the order. */
const char *selftest_pick_name(int pick);
/* Runs the picked row's test: 0 passed or skipped, 1 failed; -1 for no
 * row. */
int selftest_run(APP_STATE *app, int pick);

/* A named test fails on purpose at its marked point ("levels" after the
 * input black was raised, "proof" with the proof on), so that a run shows
 * what is put back after a failure midway; NULL or "" for none. Set only
 * by a test build's start-up. */
void selftest_set_forced_fault(const char *name);
/* 1, after printing "  FAIL: forced by the test build at <where>", when
 * the test of that name is to fail here. */
int selftest_forced_fault(const char *name, const char *where);

// ---- held copies ----

/* One held copy of a file a test may write. */
struct HELD_FILE {
    char path[1032];    /* "" when the entry holds nothing */
    unsigned char *data; /* the whole content as it was; NULL when it did not exist */
    uint64_t size;       /* the content's length */
    int exists;          /* 1 when the file existed */
    int mode;            /* its permission bits */
};
/* Every held copy of a run; it grows as files are added. */
struct SELFTEST_HOLD {
    HELD_FILE *files;
    int count, capacity;
    int failed; /* no memory once: nothing more is held */
};

void selftest_hold_init(SELFTEST_HOLD *held);
/* Holds path's whole content, or the note that it does not exist: 1, or 0
 * when it is not held (path too long, not a regular file, unreadable or
 * not read whole, no memory). A path held already counts as held. */
int selftest_hold_file(SELFTEST_HOLD *held, const char *path);
/* selftest_hold_file on the photograph's sidecar. */
int selftest_hold_sidecar(SELFTEST_HOLD *held, const char *photo);
/* The sidecars of every photograph in the folder (by extension): how
 * many were held. */
int selftest_hold_folder_sidecars(SELFTEST_HOLD *held, const char *folder);
/* The sidecars of the browser's folder and of the loupe's photograph. */
int selftest_hold_shown(SELFTEST_HOLD *held);
/* Puts every held file back: held bytes written atomically where the file
 * no longer holds them (its mode kept), a file that did not exist removed;
 * frees the copies. The number of files that could not be put back. */
int selftest_hold_restore(SELFTEST_HOLD *held);
/* Frees the copies without putting anything back. */
void selftest_hold_free(SELFTEST_HOLD *held);

// ---- the runs ----

/* Renders one frame after the shot's state options (zoomed, crop tool,
 * contact sheet) and saves the backbuffer under path (format by its
 * extension): 0, or -1 when it could not be copied or written (logged). */
int selftest_shot(APP_STATE *app, const char *path);
/* The notice test: notices wait behind a question and follow it. */
int selftest_notify(APP_STATE *app);
/* The button-row test: the row under the photograph follows the column
 * through the 16 fold combinations. */
int selftest_buttons(APP_STATE *app);

/* 1 when the option of this self-test flag (APP_SELFTEST_FLAG) writes
 * sidecars, the catalog or the trash. */
int selftest_flag_writes(int flag);
/* 1 when the run would use the account's own profile: HOME is the
 * account's home (or unset) and no XDG_CONFIG_HOME, XDG_DATA_HOME or
 * XDG_CACHE_HOME points outside it, and VELT_SELFTEST_ALLOW_WRITES is not
 * "1". passwd_home is the account's home ("" or NULL: read from passwd). */
int selftest_own_profile(const char *passwd_home);
/* The refusal of a writing test on the account's own profile: prints
 * "<name>: FAILED, the self test writes beside the photographs; run it
 * with a scratch HOME, or set VELT_SELFTEST_ALLOW_WRITES=1" and returns 1;
 * else 0 and nothing printed. */
int selftest_refuse_own_profile(const char *name, int flag);

/* The tests that stand beside the start-up: levels, proof, search; the
 * editor test (an export for the external editor, which is started on
 * exactly that file); the help test (selftest_help.cpp: every help page
 * has something in it, and the keys page is one table a scope with every
 * action). */
int selftest_levels(APP_STATE *app);
int selftest_proof(APP_STATE *app);
int selftest_search(APP_STATE *app);
int selftest_editor(APP_STATE *app);
int selftest_help(APP_STATE *app);

/* The parity run: every photograph of the folder (64 at most, in name
 * order) developed on the processor with the default edit and with the
 * parity edit, one fingerprint line each; 0 when every photograph this
 * build reads developed both ways, 1 otherwise or when the folder cannot
 * be read. */
int selftest_parity(const char *folder);
/* The parity fingerprint of count floats: FNV-1a over the four bytes
 * (lowest first) of each value times 10000, rounded half away from zero
 * to a 32-bit integer. */
uint64_t selftest_fingerprint(const float *values, size_t count);
struct EDIT_PARAMS;
/* The parity edit: the default edit with the fixed changes, sanitised. */
void selftest_parity_edit(EDIT_PARAMS *edit);
int selftest_tree(APP_STATE *app);
/* The search test: a search over every folder finds a copy that this
 * folder does not hold. */
int selftest_search(APP_STATE *app);
int selftest_selection(APP_STATE *app);
/* The selection test's work on files of its own (selftest_selection_files.cpp):
 * info onto the others, the capture-time shift, a frame with its copy and
 * the deletes ("selection: " lines), then removing a folder tree ("folders: "
 * lines, ending "folders: ok" or "folders: FAILED"). Each returns the number
 * of failed checks. */
int selftest_selection_batch(APP_STATE *app);
int selftest_selection_folders(APP_STATE *app);
int selftest_keys(APP_STATE *app);
int selftest_routing(APP_STATE *app);
int selftest_splash(APP_STATE *app);
int selftest_regions(APP_STATE *app);
int selftest_copies(APP_STATE *app);
int selftest_copyall(APP_STATE *app);
int selftest_queue(APP_STATE *app);
int selftest_export_run(APP_STATE *app);
int selftest_sheet_run(APP_STATE *app);
int selftest_straighten(APP_STATE *app);
int selftest_hsl(APP_STATE *app);
int selftest_order(APP_STATE *app);
/* The grid menu's step of the selection test: a right press over the
 * first frame opens the menu, the cancel key and a press outside close it;
 * prints "selection: " lines, the number of failures. */
int selftest_selection_menu(APP_STATE *app);
int selftest_hdr(APP_STATE *app);
int selftest_stack(APP_STATE *app);
int selftest_backup(APP_STATE *app);
int selftest_paste(APP_STATE *app);
int selftest_clipping(APP_STATE *app);
int selftest_sliders(APP_STATE *app);
int selftest_plugins(APP_STATE *app);
int selftest_cursors(APP_STATE *app);
int selftest_async(APP_STATE *app);
int selftest_dialogs(APP_STATE *app);
int selftest_claims(APP_STATE *app);
int selftest_panes(APP_STATE *app);
int selftest_workspace(APP_STATE *app);
int selftest_held(APP_STATE *app);
int selftest_preview(APP_STATE *app);

// ---- input synthesis ----
/* Points are display coordinates, truncated to whole pixels. Unless said
 * otherwise an event goes to the router (ui_shell_handle_event) first and
 * reaches the toolkit only when the router did not take it; the result is
 * the router's when it took it, else the toolkit's. Mouse events carry
 * button 1 and the main display; key events are key characters with the
 * Allegro key code and modifiers (Shift 1, Ctrl 2, Alt 4). */

int selftest_send(APP_STATE *app, ALLEGRO_EVENT *event);
/* selftest_send; a mouse axes event without any motion gets x motion 1. */
int selftest_send_mouse(APP_STATE *app, ALLEGRO_EVENT *event);
/* The toolkit only, the event unchanged. */
int selftest_feed_toolkit(APP_STATE *app, ALLEGRO_EVENT *event);
/* One button-down or button-up event of that type. */
int selftest_mouse(APP_STATE *app, unsigned int type, float x, float y);
int selftest_press(APP_STATE *app, float x, float y);
int selftest_release(APP_STATE *app, float x, float y);
/* A mouse event without a display, to the router only: whether it took
 * it. */
int selftest_route_mouse(APP_STATE *app, float x, float y, unsigned int type);
/* An axes event at the point with x motion 1, then the pointer shape. */
int selftest_hover(APP_STATE *app, float x, float y);
int selftest_key(APP_STATE *app, int keycode);
int selftest_key_mods(APP_STATE *app, int keycode, int mods);
int selftest_key_shift_right(APP_STATE *app);
int selftest_key_home(APP_STATE *app);
/* The first key bound to a shortcut action (key code 0 when unbound):
 * router then toolkit; the router's result, else 0. */
int selftest_shortcut(APP_STATE *app, int action);
/* The same to the router only; 0 without sending when unbound. */
int selftest_route_shortcut(APP_STATE *app, int action);
/* Down, up, down, up at the point with the toolkit's double-click time at
 * 30 s for them (put back after); the panel's and the browser's per-event
 * hooks after each, as the event loop runs them. */
void selftest_double_click(APP_STATE *app, float x, float y);
/* Down at the start, eight motion steps (each with the motion since the
 * one before, x motion 1 when that would be 0 both ways) and up at the
 * end; then a frame is drawn. */
void selftest_drag(APP_STATE *app, float x0, float y0, float x1, float y1);
/* Draws; down and up at (x + fraction w, y + h / 2) of the widget's screen
 * rectangle; draws again. 0 when the widget has no rectangle, else 1. */
int selftest_click_at(APP_STATE *app, int widget, float fraction);
/* Turns the adjustment panel by wheel events (at most 60) until the
 * widget lies within its window; 1 when it does. */
int selftest_scroll_to(APP_STATE *app, int widget);
/* Draws, then down and up at the centre of the Confirm window's confirm
 * button. */
void selftest_confirm_click(APP_STATE *app);

/* The observer of every synthesised event after it was made and before it
 * is sent (tests of the harness); NULL: none. */
typedef void (*SELFTEST_EVENT_SPY)(const ALLEGRO_EVENT *event, void *user);
void selftest_set_spy(SELFTEST_EVENT_SPY spy, void *user);

// ---- pumping and waiting ----
/* Every wait reads the application's queue with a short time-out, hands
 * 'VELT' job results to handle_job_result and drops every other event. */

/* Until the develop view has developed the open photograph, 120 s, no
 * queue or nothing open: whether it was developed. */
int selftest_wait_develop(APP_STATE *app);
/* Opens a photograph and waits for its develop: 0, or -1. */
int selftest_open_photograph(APP_STATE *app, const char *path);
/* The develop, then the idle turns until no render is wanted (120 s at
 * most); draws a frame; whether the view is idle. */
int selftest_wait_preview(APP_STATE *app);
/* Non-zero when a photograph is open in the loupe and developed. It opens
 * none; once a run, when the command line named a folder, a photograph
 * that is too dark or too bright to judge is swapped for the first of the
 * grid's first 16 that is not. */
int selftest_ensure_photograph(APP_STATE *app);
/* The grid's first two photographs copied into a and b (size bytes each):
 * 1; else 0 after the line "<name>: SKIP, the folder has fewer than two
 * photographs". */
int selftest_first_two(APP_STATE *app, const char *name, char *a, char *b, size_t size);
/* The grid index of the first frame showing that file, or -1. */
int selftest_frame_of(const char *path);
/* The first grid entry whose path is a RAW file by its extension, else the
 * grid cursor's path, else NULL. */
const char *selftest_first_raw(APP_STATE *app);
/* Whether the photograph, binned to 256 pixels and developed with the
 * default edit, has a mean sRGB value in 0.1..0.8 (written to *mean); 0
 * when it does not open or is turned by its decoder. */
int selftest_brightness(const char *path, double *mean);
/* The browser's idle turn, a frame, the pools; then reads until a read
 * with a 0.01 s time-out brings nothing. */
void selftest_pump(APP_STATE *app);
/* Until the task is finished, stopped or gone, or limit seconds passed;
 * a Tasks button label with "running" is copied into text once. */
void selftest_wait_task(APP_STATE *app, int32_t task, double limit, char *text, size_t size);
/* One read with a time-out: a job result handled (1), another event
 * dropped (0), nothing (-1). */
int selftest_read_one(APP_STATE *app, double timeout);

// ---- frame sampling ----
/* A frame is drawn (cleared to the scheme's background, the GUI over it,
 * never flipped), the backbuffer cloned and read as R, G, B, A bytes;
 * rectangles are cut to it. A failed clone or lock gives the neutral
 * result. */

/* hash = hash * 31 + byte over every byte of every pixel, rows top to
 * bottom; 0 on failure. */
uint32_t selftest_screen_hash(APP_STATE *app);
/* The same over the middle half of the photograph column; 0 without it. */
uint32_t selftest_preview_hash(APP_STATE *app);
/* The photograph column in display coordinates (the layout keeps it in
 * the content window's, which starts below the toolbar): 1, or 0 without
 * it. */
int selftest_photo_column(APP_STATE *app, float *x, float *y, float *w, float *h);
/* What a drag test sets aside while it runs, so its renders are quick: the
 * open edit's noise reduction (most of every render's work, and no test
 * that sets it aside looks at noise), with plugins_off its plug-ins that
 * were on (so their marks neither cover nor take presses), and the
 * reduced preview's edge, at its smallest for the quick renders of every
 * drag step (such tests read only finished renders). */
struct SELFTEST_ASIDE {
    uint32_t plugins_on;   /* bit i: plug-in slot i was on and is now off */
    int noise;             /* 1 when the noise reduction was switched off */
    float luminance, chroma; /* its fields as they were */
    int edge;              /* the reduced preview's edge as it was */
};
void selftest_set_aside(APP_STATE *app, SELFTEST_ASIDE *off, int plugins_off);
/* Hands back what selftest_set_aside took; the next change renders. */
void selftest_put_back(APP_STATE *app, const SELFTEST_ASIDE *off);
/* The adjustment panel's first section titled name, -1 when it has none. */
int selftest_section_titled(const char *name);
/* Mean of the R, G and B bytes over the rectangle (0-255); -1 when empty
 * or on failure. */
double selftest_mean_brightness(APP_STATE *app, float x, float y, float w, float h);
/* Ten bands of the photograph column's middle half of width. */
void selftest_preview_bands(APP_STATE *app, double out[10]);
/* Per band of selftest_preview_bands: the mean of the three channel means
 * and their spread (largest less smallest); the last spread, -1 on
 * failure (every output -1). */
double selftest_preview_bands_rgb(APP_STATE *app, double means[10], double spreads[10]);
/* The mean R, G and B bytes of the rectangle: 1, or 0 when nothing read. */
int selftest_mean_rgb(APP_STATE *app, float x, float y, float w, float h, double out[3]);
/* The same for count rectangles (x, y, w, h) of one drawn frame: ok[i] is
 * 1 where out[i] was read. */
void selftest_means_rgb(APP_STATE *app, const float (*rects)[4], int count, double (*out)[3], int *ok);
/* (max - min) / max of the mean R, G, B of the 12 x 12 square around the
 * point, 0 when max is not above 1. */
double selftest_saturation_at(APP_STATE *app, float x, float y);
/* The same at count points of one frame, into out. */
void selftest_saturations_at(APP_STATE *app, const float *x, const float *y, int count, double *out);

// ---- checkers ----

/* The layout problems of one window, one printed line each ("  CLIP ..."):
 * widgets past the client area by more than half a pixel (in a scrolling
 * window, past what its scrolling reaches: every way it scrolls is open,
 * and a window that scrolls only down loses its bar's width while its
 * widgets reach below its foot), button and
 * checkbox labels without room, slider readouts, combo entries (while the
 * combo check is on) and labels that do not fit. */
int selftest_clip_check(APP_STATE *app, int window_id, const char *name);
void selftest_set_combo_check(int on);

/* The router's route code in words: "the toolkit", "a divider", "the
 * curve editor", "the photograph", "a popup", else "something else". */
const char *selftest_route_name(int route);
/* A mouse event of that type (button 1) through selftest_send_mouse; the
 * router's route code afterwards. */
int selftest_mouse_route(APP_STATE *app, float x, float y, unsigned int type);
/* A press and a release at the widget's centre, router only; prints
 * "  <what> at x,y went to <route of the press>" and returns 1 when the
 * press was left to the toolkit. A widget without a rectangle (negative
 * id, no positive width or height) prints "  <what> has no rectangle" and
 * returns 0. */
int selftest_claim_probe(APP_STATE *app, int widget, const char *what);

// ---- files and folders ----

/* A new folder "<temp>/<name>-<seconds>-<attempt>" (attempts 0-99), the
 * temporary folder Allegro's with a closing '/': 1, or 0 with out empty. */
int selftest_temp_folder(char *out, size_t size, const char *name);
/* A private new folder under TMPDIR (or /tmp) named "<prefix>XXXXXX"
 * (mkdtemp): 1, or 0 with out empty. */
int selftest_private_folder(char *out, size_t size, const char *prefix);
/* Copies in 64 KiB blocks: 0, or -1 when either file cannot be opened. */
int selftest_copy_file(const char *from, const char *to);
/* Removes every entry of the folder, then the folder: how many entries. */
int selftest_empty_folder(const char *folder);
/* Writes a file holding "not a photograph": 0, or -1. */
int selftest_write_not_photograph(const char *path);
/* Takes an item out of the trash for good: name under the trash's files/
 * folder (a folder with what it holds, one level deep) and its
 * information file. */
void selftest_trash_take_out(const char *trash_files, const char *name);
/* The trash's files/ folder for the volume of probe, a file written there,
 * sent to the trash and taken out again: 1 with the folder in out, or 0
 * (out "") when the machine has no trash (the probe is then deleted). */
int selftest_find_trash(const char *probe, char *out, size_t size);

// ---- the window table ----

struct SELFTEST_WINDOW {
    const char *name;                  /* in the report */
    void (*open)(APP_STATE *app);
    int (*window)(APP_STATE *app);     /* toolkit window id, -1 before the build */
    int (*is_open)(APP_STATE *app);
    const char *close_label;           /* the label of its own closing button */
};
/* The 14 rows of the window table, in its order. */
const SELFTEST_WINDOW *selftest_windows(int *count);
/* One row of the dialogs test: opens the window and closes it by the
 * cancel key, by the cross on its title bar and by its own button, each
 * time from open, closing it directly after a step that left it open;
 * prints the row's lines. The number of failed steps, -1 when it did not
 * open. */
int selftest_dialogs_row(APP_STATE *app, const SELFTEST_WINDOW *row);

// ---- the shot's paste state ----

/* Copies every setting of the photograph in view and shows the Copy
 * settings dialog. */
void selftest_shot_paste(APP_STATE *app);

// ---- image stacks (selftest_stack.cpp) ----
/* Until no image stack task is queued or running, or limit seconds
 * passed: the pools, the task list and the status line refreshed, job
 * results pumped with 0.05 s reads. */
void selftest_wait_stack(APP_STATE *app, double limit);

// ---- the region and colour tests (selftest_regions.cpp) ----

/* Ten strips of equal height of the shown image (the photograph column
 * when no image is shown), top to bottom: the mean of the R, G and B bytes
 * over the middle half of the width; -1 where nothing was read. Draws a
 * frame first. */
void selftest_image_bands(APP_STATE *app, double out[10]);

#endif
