/* ui_help_text_1: the bodies of help pages 0-5. */
#include "ui_help_pages.h"

const char ui_help_body_0[] = "";
const char ui_help_body_1[] = "";
const char ui_help_body_2[] = "";
const char ui_help_body_3[] = "";
const char ui_help_body_4[] = "";
const char ui_help_body_5[] = "";
