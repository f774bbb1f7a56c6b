/* ui_shell_standins: stand-ins for the screens the shell builds and lays
 * out until those screens land (see ui_shell_standins.h). Each builds
 * nothing and succeeds. UI thread only. */
#include "ui_shell_standins.h"

#include <cstddef>

#include "app/app_state.h"

#define NOTHING_TO_BUILD(fn)                                                                                   \
    int fn(APP_STATE *app)                                                                                     \
    {                                                                                                          \
        (void)app;                                                                                             \
        return 0;                                                                                              \
    }

NOTHING_TO_BUILD(ui_meta_build)
NOTHING_TO_BUILD(ui_help_build)
