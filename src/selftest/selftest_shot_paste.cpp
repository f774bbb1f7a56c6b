/* selftest_shot_paste: the shot's paste state. Every setting of the
 * photograph in view is taken into the browser's settings clipboard and
 * the Copy settings dialog is opened over it, so the shot shows the dialog
 * as a paste would begin.
 *
 * UI thread only. Writes nothing: the copy reads the loupe's edit, or the
 * cursor frame's sidecar (saving the loupe's unsaved edit of that frame
 * first, as any copy from the grid does). */
#include "selftest.h"

#include "app/app_state.h"
#include "ui/ui_browser.h"
#include "ui/ui_paste.h"

void selftest_shot_paste(APP_STATE *app)
{
    if (!app) return;
    ui_browser_copy_all_settings(app);
    ui_paste_show_copy(app);
}
