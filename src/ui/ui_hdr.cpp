/* ui_hdr: this build's Merge to HDR dialog, which keeps nothing (see ui_hdr.h). */
#include "ui_hdr.h"

void ui_hdr_free(void)
{
}
