/* ui_adjust: this build's adjustment panel, which has nothing to show (see
 * ui_adjust.h). UI thread. */
#include "ui_adjust.h"

void ui_adjust_refresh(APP_STATE *app)
{
    (void)app;
}

void ui_adjust_tick(APP_STATE *app)
{
    (void)app;
}

void ui_adjust_update_ai_auto(APP_STATE *app)
{
    (void)app;
}
