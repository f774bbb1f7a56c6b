/* ui_shell_standins: stand-ins for the screens the shell builds and lays
 * out until those screens land (see ui_shell_standins.h). Each builds
 * nothing and succeeds, shows nothing and says "closed". UI thread only. */
#include "ui_shell_standins.h"

#include <cstddef>

#include "app/app_state.h"

/* the File metadata window */
int ui_meta_build(APP_STATE *app)
{
    (void)app;
    return 0;
}
void ui_meta_show_current(APP_STATE *app) { (void)app; }
void ui_meta_hide(APP_STATE *app) { (void)app; }
int ui_meta_is_open(APP_STATE *app)
{
    (void)app;
    return 0;
}
int ui_meta_window(void) { return -1; }
