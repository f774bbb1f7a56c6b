/* ui_timelapse: this build's Timelapse dialog, which keeps nothing (see ui_timelapse.h). */
#include "ui_timelapse.h"

void ui_timelapse_free(void)
{
}
