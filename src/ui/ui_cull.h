/* ui_cull: the window "Bursts, duplicates and soft frames". "Find bursts..."
 * measures every photograph the grid shows on the worker pool (one cull job
 * each, kind 16), groups the measures once all are in, and lists the bursts,
 * the pictures taken twice, the soft frames and the closed eyes. Nothing
 * changes until a button is pressed: stack each group under its sharpest
 * frame, flag the soft and closed-eye frames rejected, or choose them in the
 * grid. Built hidden once by the shell; results of an earlier run or of a
 * closed window are dropped by their run number. UI thread only. */
#ifndef UI_CULL_H
#define UI_CULL_H

#include <cstddef>

struct APP_STATE;
struct JOB_RESULT;
struct CULL_ITEM;
struct CULL_GROUP;

/* Builds the window hidden: 0, or -1 (no context, a widget not made, or a
 * second call, which logs "ui_cull_build called twice"). */
int ui_cull_build(APP_STATE *app);
/* Starts measuring every shown photograph (version 0, stack tops) and shows
 * the window: the number queued; 0 with the status "there is nothing in the
 * grid to look through" for an empty grid. */
size_t ui_cull_open(APP_STATE *app);
/* Takes a measure (kind 16): 1, or 0 for other kinds. Results of another
 * run are dropped (1). */
int ui_cull_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Enables the three action buttons from the last grouping. */
void ui_cull_update_buttons(APP_STATE *app);
/* Click callback of the four buttons (user: the APP_STATE). */
void on_cull_button(int widget_id, void *user);
/* As the Close button. */
void ui_cull_hide(APP_STATE *app);
int ui_cull_is_open(APP_STATE *app);
/* Centres the window on the display. */
void ui_cull_layout(APP_STATE *app);
/* At shut-down: frees the measures, names and groups. */
void ui_cull_free(void);

/* The line of one group: "Burst of 3, 10:00:01, sharpest a.jpg; soft: b.jpg
 * (15%)" (at most 511 characters, soft members that do not fit left out). */
void ui_cull_group_text(const CULL_GROUP *group, const CULL_ITEM *items, const char (*names)[64], size_t count,
                        size_t group_index, char *out, size_t size);

/* Tests: widget ids (0 window, 1 label, 2 list, 3 stack, 4 reject,
 * 5 select, 6 close; -1 before the build); the current run number; forget
 * the window whose widgets went with their context. */
int _ui_cull_widget(int which);
int _ui_cull_run(void);
void _ui_cull_forget(void);

#endif
