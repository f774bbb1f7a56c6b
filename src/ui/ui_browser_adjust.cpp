/* ui_browser_adjust: changes made on the photographs chosen in the
 * browser rather than on the open one - the panel's buttons, develop keys
 * and actions hand one change function, and each chosen photograph's edit
 * goes through it: the open photograph's through the develop view's change
 * path (so it renders and takes its undo step), every other one straight
 * from and back into its sidecar.
 *
 * UI thread only, one photograph after another. Never writes a sidecar it
 * could not read: an unreadable one stays as it is and is not counted. */
#include <cstring>
#include <new>

#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"

namespace {

struct CHANGE {
    UI_BROWSER_CHANGE_FN fn;
    UI_BROWSER_CHANGE_EX_FN fn_ex;
    void *user;
};

void run(const CHANGE &c, EDIT_PARAMS *edit, const char *path)
{
    if (c.fn) c.fn(edit, c.user);
    else c.fn_ex(edit, path, c.user);
}

/* Reads a photograph version's edit: 1, or 0 when its sidecar exists and
 * cannot be read. */
int read_edit(const char *path, int version, EDIT_PARAMS *edit)
{
    const int rc = version > 0 ? sidecar_version_read(path, version, edit, NULL, 0) : sidecar_read_edit(path, edit);
    if (rc == SIDECAR_OK) return 1;
    if (rc == 2 && version == 0) {
        edit_params_init(edit);
        return 1;
    }
    return 0;
}

int change_each(APP_STATE *app, const CHANGE &c, int change_kind)
{
    const int count = ui_browser_chosen_count();
    if (count <= 0) return 0;
    CATALOG_ENTRY *entries = new (std::nothrow) CATALOG_ENTRY[count];
    EDIT_PARAMS *edit = new (std::nothrow) EDIT_PARAMS;
    EDIT_PARAMS *before = new (std::nothrow) EDIT_PARAMS;
    int changed = 0;
    const int n = entries && edit && before ? ui_browser_copy_chosen_entries(entries, count) : 0;
    for (int i = 0; i < n; i++) {
        const CATALOG_ENTRY &e = entries[i];
        const char *open = ui_develop_is_open() ? ui_develop_path() : NULL;
        if (open && strcmp(open, e.path) == 0 && ui_develop_version() == e.version && ui_develop_edit()) {
            *edit = *ui_develop_edit();
            *before = *edit;
            run(c, edit, e.path);
            edit_params_sanitise(edit);
            if (memcmp(edit, before, sizeof *edit) != 0) ui_develop_apply(app, edit, (unsigned)change_kind);
            changed++;
            continue;
        }
        if (!read_edit(e.path, e.version, edit)) continue;
        *before = *edit;
        run(c, edit, e.path);
        edit_params_sanitise(edit);
        if (memcmp(edit, before, sizeof *edit) == 0) {
            changed++; /* nothing to write: it already reads so */
            continue;
        }
        const int rc = e.version > 0 ? sidecar_version_write(e.path, e.version, edit) : sidecar_write_edit(e.path, edit);
        if (rc == SIDECAR_OK) changed++;
    }
    delete before;
    delete edit;
    delete[] entries;
    return changed;
}

} // namespace

int ui_browser_change_chosen(APP_STATE *app, UI_BROWSER_CHANGE_FN fn, void *user, int change_kind)
{
    if (!fn) return 0;
    return change_each(app, CHANGE{fn, NULL, user}, change_kind);
}

int ui_browser_change_chosen_ex(APP_STATE *app, UI_BROWSER_CHANGE_EX_FN fn, void *user, int change_kind)
{
    if (!fn) return 0;
    return change_each(app, CHANGE{NULL, fn, user}, change_kind);
}

int ui_browser_read_cursor_edit(EDIT_PARAMS *out)
{
    const char *path = ui_browser_cursor_path();
    if (!out || !path) return 0;
    return read_edit(path, ui_browser_cursor_version(), out);
}
