/* ui_browser_paste: the browser's settings clipboard, a whole edit and the
 * mask that says which of its settings count. Copy fills it (from the edit
 * open in the loupe, or from the cursor frame's sidecar); a paste into the
 * open photograph writes the masked settings through the develop view's
 * change path. UI thread only; the clipboard is file-static. Never writes
 * a sidecar itself. */
#include "ui_browser.h"

#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust.h"
#include "ui/ui_develop.h"

static struct {
    int filled;          /* 1 after the first copy */
    EDIT_PARAMS edit;    /* the edit as it was at the copy */
    EDIT_COPY_MASK mask; /* which of its settings count */
} clipboard;

void _ui_browser_clipboard_forget(void)
{
    memset(&clipboard, 0, sizeof clipboard);
}

int ui_browser_copy_settings_mask(APP_STATE *app, const EDIT_COPY_MASK *mask)
{
    if (!app || !mask || edit_copy_mask_count(mask) == 0) return 0;
    EDIT_PARAMS *edit = (EDIT_PARAMS *)malloc(sizeof *edit);
    if (!edit) return 0;
    const EDIT_PARAMS *open = ui_develop_edit();
    if (app->view == 1 && ui_develop_is_open() && open) {
        *edit = *open;
    } else {
        const char *cursor = ui_browser_cursor_path();
        if (!cursor) {
            free(edit);
            return 0;
        }
        /* the sidecar must hold what the loupe shows of that frame */
        const char *open_path = ui_develop_path();
        if (open_path && strcmp(open_path, cursor) == 0 && ui_develop_version() == ui_browser_cursor_version())
            ui_develop_save_if_dirty(app);
        if (!ui_browser_read_cursor_edit(edit)) edit_params_init(edit);
    }
    clipboard.edit = *edit;
    clipboard.mask = *mask;
    clipboard.filled = 1;
    free(edit);
    return 1;
}

int ui_browser_clipboard_full(void)
{
    return clipboard.filled && edit_copy_mask_count(&clipboard.mask) > 0;
}

int ui_browser_paste_into_open(APP_STATE *app)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!app || !ui_browser_clipboard_full() || !ui_develop_is_open() || !open) return 0;
    EDIT_PARAMS *copy = (EDIT_PARAMS *)malloc(sizeof *copy);
    if (!copy) return 0;
    *copy = *open;
    edit_params_paste(&clipboard.edit, copy, &clipboard.mask, plugin_host_fill_slot);
    ui_develop_apply(app, copy, 22);
    free(copy);
    ui_adjust_refresh(app);
    return 1;
}
