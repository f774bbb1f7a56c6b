/* ui_confirm: this build's confirmations, through the log (see
 * ui_confirm.h). UI thread. */
#include "ui_confirm.h"

#include "q_log.h"

void ui_confirm_ask(APP_STATE *app, const char *first_line, const char *second_line, const char *confirm_label,
                    UI_CONFIRM_FN confirm, void *user, const char *second_label, UI_CONFIRM_FN second)
{
    (void)app;
    (void)confirm_label;
    (void)confirm;
    (void)user;
    (void)second_label;
    (void)second;
    q_log(LOG_NOTICE, "%s %s: not asked, taken as cancelled", first_line ? first_line : "",
          second_line ? second_line : "");
}

void ui_confirm_notify(APP_STATE *app, const char *title, const char *text)
{
    (void)app;
    q_log(LOG_NOTICE, "%s: %s", title ? title : "", text ? text : "");
}

int ui_confirm_is_open(APP_STATE *app)
{
    (void)app;
    return 0;
}
