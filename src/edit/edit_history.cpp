/* edit_history: the undo history of the develop view (see edit_history.h).
 * The opening state at index 0 is never replaced by a push; it goes only
 * when the history is full and a new step pushes the oldest out. */
#include "edit_history.h"

#include "q_common.h"

#include <cstring>

/* Snapshot 0 becomes a sanitised copy of start; tags cleared. */
static void history_start(EDIT_HISTORY *history, const EDIT_PARAMS *start)
{
    // Without a start the history opens on an initialised edit. Clearing all tags, not just the
    // first, keeps a tag from before a reset from merging with a later push.
    if (start)
        memcpy(&history->snapshots[0], start, sizeof(EDIT_PARAMS));
    else
        edit_params_init(&history->snapshots[0]);
    edit_params_sanitise(&history->snapshots[0]);
    memset(history->tags, 0, sizeof(history->tags));
    history->count = 1;
    history->cursor = 0;
}

EDIT_HISTORY *edit_history_new(const EDIT_PARAMS *start)
{
    EDIT_HISTORY *history = NULL;
    q_calloc(history, EDIT_HISTORY, 1);
    q_check(history, return NULL);
    history_start(history, start);
    // Begins at 1, while edit_history_changes returns 0 when there is no history, so the two can
    // be told apart.
    history->changes = 1;
    return history;
}

void edit_history_free(EDIT_HISTORY **history)
{
    if (!history || !*history) return;
    Free(*history);
}

void edit_history_reset(EDIT_HISTORY *history, const EDIT_PARAMS *start)
{
    if (!history) return;
    history_start(history, start);
    // The counter goes on instead of starting over, so whoever remembers an earlier number sees
    // that the history changed.
    history->changes++;
}

// Records edit after the cursor and returns 1, or returns 0 when it equals the current snapshot.
// The comparison ignores run-time flags such as quick_render, so these alone make no step.
int edit_history_push(EDIT_HISTORY *history, const EDIT_PARAMS *edit, int tag)
{
    if (!history || !edit) return 0;
    EDIT_PARAMS copy;
    memcpy(&copy, edit, sizeof(copy));
    edit_params_sanitise(&copy);
    if (edit_params_equal(&copy, &history->snapshots[history->cursor])) return 0;
    history->changes++;

    // Pushes with the same non-zero tag merge into one step: three in a row with tag 7 add a
    // single snapshot. The cursor test keeps the opening state from being overwritten this way.
    if (tag != 0 && tag == history->tags[history->cursor] && history->cursor > 0) {
        memcpy(&history->snapshots[history->cursor], &copy, sizeof(copy));
        history->count = history->cursor + 1;
        return 1;
    }
    int index = history->cursor + 1;
    if (index >= EDIT_HISTORY_MAX) {
        /* Full: the oldest step goes, with one block move. */
        memmove(&history->snapshots[0], &history->snapshots[1], sizeof(EDIT_PARAMS) * (EDIT_HISTORY_MAX - 1));
        // Tags move along with their snapshots, or later merges would test the wrong tag. memmove
        // is needed because source and target overlap.
        memmove(&history->tags[0], &history->tags[1], sizeof(int32_t) * (EDIT_HISTORY_MAX - 1));
        index = EDIT_HISTORY_MAX - 1;
    }
    memcpy(&history->snapshots[index], &copy, sizeof(copy));
    history->tags[index] = tag;
    // Everything after the new step is dropped and can no longer be redone: with count 5 and
    // cursor 2, the push goes to index 3 and count becomes 4.
    history->count = index + 1;
    history->cursor = index;
    return 1;
}

/* Moves the cursor to index and copies that snapshot out. */
static int history_move(EDIT_HISTORY *history, int index, EDIT_PARAMS *out)
{
    // The callers have checked index. count stays as it is, so the steps beyond the cursor remain
    // for redo.
    history->cursor = index;
    history->changes++;
    memcpy(out, &history->snapshots[index], sizeof(EDIT_PARAMS));
    return 1;
}

int edit_history_undo(EDIT_HISTORY *history, EDIT_PARAMS *out)
{
    if (!history || !out || history->cursor <= 0) return 0;
    return history_move(history, history->cursor - 1, out);
}

int edit_history_redo(EDIT_HISTORY *history, EDIT_PARAMS *out)
{
    if (!history || !out || history->cursor >= history->count - 1) return 0;
    return history_move(history, history->cursor + 1, out);
}

int edit_history_jump(EDIT_HISTORY *history, int index, EDIT_PARAMS *out)
{
    if (!history || !out || index < 0 || index >= history->count || index == history->cursor) return 0;
    // Clears the tag so that the next push adds a step instead of merging into the one jumped to.
    history->tags[index] = 0;
    return history_move(history, index, out);
}

// Ends merging at the current step: the next push becomes a step of its own even with the same
// tag.
void edit_history_break(EDIT_HISTORY *history)
{
    if (history) history->tags[history->cursor] = 0;
}

int edit_history_count(const EDIT_HISTORY *history) { return history ? history->count : 0; }

int edit_history_cursor(const EDIT_HISTORY *history) { return history ? history->cursor : -1; }

int edit_history_changes(const EDIT_HISTORY *history) { return history ? history->changes : 0; }

// The pointer leads into the history itself. A later push may overwrite or shift what it shows,
// and freeing the history ends it.
const EDIT_PARAMS *edit_history_get(const EDIT_HISTORY *history, int index)
{
    if (!history || index < 0 || index >= history->count) return NULL;
    return &history->snapshots[index];
}

const EDIT_PARAMS *edit_history_current(const EDIT_HISTORY *history)
{
    if (!history || history->count <= 0) return NULL;
    return &history->snapshots[history->cursor];
}

int edit_history_can_undo(const EDIT_HISTORY *history) { return history && history->cursor > 0 ? 1 : 0; }

int edit_history_can_redo(const EDIT_HISTORY *history)
{
    return history && history->cursor < history->count - 1 ? 1 : 0;
}
