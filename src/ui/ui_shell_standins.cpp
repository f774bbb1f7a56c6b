/* ui_shell_standins: stand-ins for the screens the shell builds and lays
 * out until those screens land (see ui_shell_standins.h). Each builds
 * nothing and succeeds, shows nothing and says "closed". UI thread only. */
#include "ui_shell_standins.h"

#include <cstddef>

#include "app/app_state.h"
