/* ui_help_text_2: the bodies of help pages 6-10. */
#include "ui_help_pages.h"

const char ui_help_body_6[] = "";
const char ui_help_body_7[] = "";
const char ui_help_body_8[] = "";
const char ui_help_body_9[] = "";
const char ui_help_body_10[] = "";
