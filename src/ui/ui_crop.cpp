/* ui_crop: this build's stand-in, which does nothing (see ui_crop.h). */
#include "ui_crop.h"

void ui_crop_refresh(APP_STATE *app)
{
    (void)app;
}
