/* ui_denoise_preview: the "Noise reduction preview" window. The develop
 * view queues a denoise-preview job (kind 15) on a piece of at most 512 by
 * 512 pixels of the open photograph; when its result arrives this window
 * opens itself and shows the piece before (left) and after the model
 * (right), never enlarged, under a line that tells how long the model took
 * and where it ran. "Close" and Escape close it and free the pictures; the
 * close box only closes it.
 *
 * UI thread only. Owns the two display bitmaps (file statics). */
#ifndef UI_DENOISE_PREVIEW_H
#define UI_DENOISE_PREVIEW_H

struct APP_STATE;
struct JOB_RESULT;
struct ALLEGRO_BITMAP;

/* Builds the window closed: 0, or -1 without a GUI context, on a second
 * call ("ui_denoise_preview_build called twice") or when a widget cannot
 * be made. */
int ui_denoise_preview_build(APP_STATE *app);
/* Takes noise-reduction previews (kind 15): 0 for another kind, else 1. A
 * failure only changes the status line. */
int ui_denoise_preview_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Closes the window and frees both pictures. */
void ui_denoise_preview_hide(APP_STATE *app);
int ui_denoise_preview_is_open(APP_STATE *app);
/* Centres the window in the GUI context's area (the shell's layout). */
void ui_denoise_preview_layout(APP_STATE *app);
/* At shut-down: frees both pictures. */
void ui_denoise_preview_free(void);

/* For tests: 0 window, 1 timing label, 2 picture area, 3 Close; -1 before
 * the build. The pictures shown (NULL none): 0 before, 1 after. */
int ui_denoise_preview_widget(int which);
ALLEGRO_BITMAP *ui_denoise_preview_picture(int which);
/* Tests: forgets the window (its widgets stay in the context). */
void _ui_denoise_preview_forget(void);

#endif
