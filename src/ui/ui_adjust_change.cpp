/* ui_adjust_change: the one place where the adjustment panel hands a
 * changed copy of the open edit to the develop view's change path, seals
 * an undo run, and makes the copies (about 90 KB each) a change works on,
 * saying so when memory runs short. UI thread only. */
#include <new>

#include "app/app_state.h"
#include "q_log.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"

static void (*apply_hook)(APP_STATE *, const EDIT_PARAMS *, int) = nullptr;
static int copies_fail = 0; /* test hook: every copy fails */

EDIT_PARAMS *adjust_edit_copy(APP_STATE *app, const EDIT_PARAMS *from)
{
    EDIT_PARAMS *copy = copies_fail ? nullptr : from ? new (std::nothrow) EDIT_PARAMS(*from)
                                                     : new (std::nothrow) EDIT_PARAMS();
    if (!copy) {
        q_log(LOG_ERR, "adjust: out of memory for a copy of the edit (%zu bytes)", sizeof(EDIT_PARAMS));
        if (app) app_state_set_status(app, ADJUST_NO_MEMORY);
    }
    return copy;
}

void _ui_adjust_fail_edit_copies(int fail)
{
    copies_fail = fail;
}

void adjust_apply(APP_STATE *app, const EDIT_PARAMS *edit, int change_kind)
{
    if (apply_hook) {
        apply_hook(app, edit, change_kind);
        return;
    }
    ui_develop_apply(app, edit, (unsigned)change_kind);
}

void adjust_history_break(void)
{
    ui_develop_history_break();
}

void _ui_adjust_set_apply_hook(void (*hook)(APP_STATE *, const EDIT_PARAMS *, int))
{
    apply_hook = hook;
}
