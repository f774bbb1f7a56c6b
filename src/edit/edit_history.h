/* edit_history: the develop view's undo history of one open photograph: up
 * to 64 whole sanitised edits with a tag each and a cursor.
 *
 * A push whose tag is not 0 and equals the tag of the current step (past
 * the opening state) replaces that step, so one slider drag or one brush
 * stroke is one step; edit_history_break ends such a run. When 64 steps are
 * held the oldest goes. The history is one heap block allocated once and
 * reused by reset; nothing is allocated per step. UI thread only; no locks.
 * Only creation logs (out of memory). */
#ifndef EDIT_HISTORY_H
#define EDIT_HISTORY_H

#include "edit_params.h"

#define EDIT_HISTORY_MAX 64 /* snapshots held */

struct EDIT_HISTORY {
    EDIT_PARAMS snapshots[EDIT_HISTORY_MAX]; /* oldest first, each sanitised; [0] the opening state */
    int32_t tags[EDIT_HISTORY_MAX];          /* tag of each push; 0 never absorbs a later push */
    int32_t count;                           /* snapshots held, 1..64 */
    int32_t cursor;                          /* the current snapshot, 0..count - 1 */
    int32_t changes;                         /* raised on every change of the history */
};

/* A new history holding a sanitised copy of start (the default edit for
 * NULL) with tag 0; count 1, cursor 0, changes 1. NULL (logged) when out of
 * memory. The caller frees it with edit_history_free. */
EDIT_HISTORY *edit_history_new(const EDIT_PARAMS *start);
/* Frees *history and sets it to NULL; nothing for NULL. */
void edit_history_free(EDIT_HISTORY **history);
/* Starts the history again at start in place; the change counter goes on. */
void edit_history_reset(EDIT_HISTORY *history, const EDIT_PARAMS *start);
/* Records a sanitised copy of edit; 1 when the history changed, 0 when the
 * edit equals the current step or an argument is NULL. The steps after the
 * cursor are dropped. */
int edit_history_push(EDIT_HISTORY *history, const EDIT_PARAMS *edit, int tag);
/* Move the cursor one step back or forward, or to index (whose tag is then
 * cleared), and copy that snapshot to out; 1, or 0 when the cursor cannot
 * move there (or is already there) or an argument is NULL. */
int edit_history_undo(EDIT_HISTORY *history, EDIT_PARAMS *out);
int edit_history_redo(EDIT_HISTORY *history, EDIT_PARAMS *out);
int edit_history_jump(EDIT_HISTORY *history, int index, EDIT_PARAMS *out);
/* Clears the current step's tag: the next push adds a step whatever its tag. */
void edit_history_break(EDIT_HISTORY *history);

int edit_history_count(const EDIT_HISTORY *history);   /* 0 for NULL */
int edit_history_cursor(const EDIT_HISTORY *history);  /* -1 for NULL */
int edit_history_changes(const EDIT_HISTORY *history); /* 0 for NULL */
/* The snapshot at index, read-only, owned by the history; NULL outside
 * 0..count - 1. Valid until the next push or reset. */
const EDIT_PARAMS *edit_history_get(const EDIT_HISTORY *history, int index);
const EDIT_PARAMS *edit_history_current(const EDIT_HISTORY *history);
int edit_history_can_undo(const EDIT_HISTORY *history);
int edit_history_can_redo(const EDIT_HISTORY *history);

#endif
