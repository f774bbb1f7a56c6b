/* ui_confirm: the questions the program puts to the user and the notices
 * it tells. This build has no Confirm window: a question is written to the
 * log and taken as cancelled (no callback runs), a notice is written to
 * the log. UI thread only. */
#ifndef UI_CONFIRM_H
#define UI_CONFIRM_H

struct APP_STATE;

/* The answer to a question: called with the state and the caller's user
 * pointer. */
typedef void (*UI_CONFIRM_FN)(APP_STATE *app, void *user);

/* Asks a question with "Cancel", the confirm button and, with a second
 * label, a second button. */
void ui_confirm_ask(APP_STATE *app, const char *first_line, const char *second_line, const char *confirm_label,
                    UI_CONFIRM_FN confirm, void *user, const char *second_label, UI_CONFIRM_FN second);
/* Tells something that needs no decision. */
void ui_confirm_notify(APP_STATE *app, const char *title, const char *text);
/* 1 while the window is open: never in this build. */
int ui_confirm_is_open(APP_STATE *app);

#endif
