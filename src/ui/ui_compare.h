/* ui_compare: the Compare window. It shows two to four frames chosen in the
 * browser side by side, each fitted to its cell, with one zoom and one pan
 * shared by all of them; the browser's rating and flag keys act on the
 * current frame, the arrow keys move between frames, and a second click or
 * Enter opens the current frame in the loupe. Each frame's picture is a
 * 2048-pixel thumbnail made by a thumbnail job; a grid-size thumbnail of
 * the same photograph is shown meanwhile. The window can live in a display
 * window of its own (the `detach_compare` setting).
 *
 * The window's jobs carry JOB_TAG_KEEP in their tag, so a new job
 * generation (another folder shown) does not drop them, and their results
 * are told from the browser's by that tag: the window takes every result
 * of its own, the browser's only lends it a picture.
 *
 * UI thread only. The state is file-static; it owns the frames' pictures.
 * It never writes a photograph: marks go through the browser. */
#ifndef UI_COMPARE_H
#define UI_COMPARE_H

#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <cstdint>

struct APP_STATE;
struct JOB_RESULT;
struct Q_GUI_WIDGET;
struct Q_GUI_MOUSE_EVENT;

#define COMPARE_FRAMES 4     /* frames compared at most */
#define COMPARE_EDGE 2048    /* pixels: the long edge of a frame's own thumbnail */
#define COMPARE_ZOOM_MAX 16.0f

/* Creates the hidden window: 0, or -1 (no state or context, a second call
 * logged as "ui_compare_build called twice", a widget not made). */
int ui_compare_build(APP_STATE *app);
/* Compares the frames chosen in the browser: 1 when the window opened; 0
 * when it was not built or fewer than two or more than four frames are
 * chosen ("select two to four frames to compare them"). */
int ui_compare_open(APP_STATE *app);
/* Hides the window, destroys the pictures and forgets the frames. */
void ui_compare_close(APP_STATE *app);
int ui_compare_is_open(APP_STATE *app);
int ui_compare_is_detached(APP_STATE *app);
/* Sizes and lays the window out for the display (96 % by 94 %, centred),
 * or at its own size when it is detached; the shell's layout calls it. */
void ui_compare_place(APP_STATE *app);
/* Lays the widgets out for a window of W by H with inset (its title bar's
 * height) taken off the bottom. */
void ui_compare_layout(APP_STATE *app, float W, float H, float inset);
/* Offered thumbnail results by the job-result dispatcher: 1 when taken
 * (the dispatcher frees what is left of it), 0 when it goes on to the
 * browser. */
int ui_compare_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Offered key events while the window is open: 1 when handled. */
int ui_compare_handle_key(APP_STATE *app, const ALLEGRO_EVENT *event);

/* The toolkit's callbacks: the canvas's drawing and mouse, the Close
 * button and the Detach box. */
void ui_compare_draw(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user);
int ui_compare_mouse(int widget_id, const Q_GUI_MOUSE_EVENT *event, void *user);
void ui_compare_on_close(int widget_id, void *user);
void ui_compare_on_detach(int widget_id, int on, void *user);

/* What the window shows, for its callers and tests: the number of frames
 * (0, or 2 to 4), the current one, the shared zoom and pan. */
int ui_compare_count(void);
int ui_compare_current(void);
void ui_compare_view(float *zoom, float *pan_x, float *pan_y);
/* Frame i's picture area in the canvas's own coordinates: 1, or 0 for no
 * such frame or an unlaid canvas. Outputs may be NULL. */
int ui_compare_picture_area(int i, float *x, float *y, float *w, float *h);
/* Frame i's picture (owned by the window), NULL while it has none; and
 * whether it was marked could-not-be-read. */
ALLEGRO_BITMAP *ui_compare_picture(int i);
int ui_compare_unreadable(int i);
/* The widget ids: the window, the canvas, the Close button, the Detach
 * box; -1 before the build. */
void ui_compare_widgets(int *window, int *canvas, int *close, int *detach);
/* The tag of frame i's thumbnail job of the current opening; 0 for no
 * such frame. */
uint64_t ui_compare_job_tag(int i);

/* Test seam: what opening a frame in the loupe calls after choosing it in
 * the browser (NULL: the shell's ui_shell_open_cursor). */
void _ui_compare_set_open_cursor(void (*open_cursor)(APP_STATE *app));
/* Tests: forgets the window (its widgets stay in the context) so it can be
 * built again in the same process. */
void _ui_compare_forget(void);

#endif
