/* ui_export: this build's export dialog, which has no work of its own (see
 * ui_export.h). */
#include "ui_export.h"

void ui_export_tick(APP_STATE *app)
{
    (void)app;
}
