/* ui_adjust_change: the one place where the adjustment panel hands a
 * changed copy of the open edit to the develop view's change path, and
 * seals an undo run. UI thread only. */
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"

static void (*apply_hook)(APP_STATE *, const EDIT_PARAMS *, int) = nullptr;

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
