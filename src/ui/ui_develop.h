/* ui_develop: the develop view, where one photograph is opened in the
 * loupe and edited. This build has no loupe: nothing opens, and the title
 * line says so for the photograph asked for. UI thread only. */
#ifndef UI_DEVELOP_H
#define UI_DEVELOP_H

struct APP_STATE;
struct JOB_RESULT;

/* Opens a photograph in the loupe: 0 when opened or opening, -1 on failure
 * (the title line then carries the reason). */
int ui_develop_open(APP_STATE *app, const char *path);
/* The title line. */
const char *ui_develop_title(void);
/* The open photograph's path, NULL when none is open. */
const char *ui_develop_path(void);
/* Closes the open photograph. */
void ui_develop_close(APP_STATE *app);
/* Frees the photographs kept decoded for a quick reopening; 0. */
int ui_develop_drop_kept(void);
/* At shut-down: frees what renders left retired. */
void ui_develop_free_retired(void);
/* The long edge of the reduced preview. */
void ui_develop_set_preview_edge(APP_STATE *app, int edge);
/* Soft proof on or off; 0 for a NULL state. */
int ui_develop_set_soft_proof(APP_STATE *app, int on);
/* Once per idle turn: non-zero when something needs a redraw. */
int ui_develop_tick(APP_STATE *app);
/* Non-zero when a quick render or a redisplay waits for the next frame. */
int ui_develop_redraw_pending(void);
/* At draw time: runs a due quick render; 1 when one was due. */
int ui_develop_quick_render(void);
/* Offered every job result first: non-zero when it took the result (a
 * develop, full-frame or render result of its own); this build takes
 * none. */
int ui_develop_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Renders the open photograph again when its path is path. */
void ui_develop_rerender_path(APP_STATE *app, const char *path);

#endif
