/* ui_export: this build's export dialog, which has no work of its own (see
 * ui_export.h). */
#include "ui_export.h"

void ui_export_tick(APP_STATE *app)
{
    (void)app;
}

int ui_export_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    (void)app;
    (void)event;
    return 0;
}
