/* ui_gridmenu: this build's grid's pop-up menu, which keeps nothing (see ui_gridmenu.h). */
#include "ui_gridmenu.h"

void ui_gridmenu_free(void)
{
}
