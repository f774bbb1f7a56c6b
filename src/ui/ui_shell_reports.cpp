/* ui_shell_reports: the shell's reports of finished batch work (see
 * ui_shell.h). This build starts no contact sheet or gallery, so they
 * report nothing. UI thread. */
#include "ui_shell.h"

void ui_shell_sheet_done(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
}

void ui_shell_gallery_done(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
}
