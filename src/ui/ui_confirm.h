/* ui_confirm: the one small pop-up window, titled "Confirm", that serves
 * every question the program puts to the user (quit, delete, a name to
 * type, a choice from a short list) and every notice it has to tell.
 *
 * Built once by the shell, hidden, then reused: each question fills the
 * two text lines and the button labels and keeps the callbacks to run.
 * The second line is a paragraph: a text wider than the window wraps, and
 * the window grows to show it whole above its buttons.
 * Questions are not queued: a new question replaces what the window shows
 * and its callbacks are dropped unanswered. Notices wait in a queue of
 * eight (the oldest is dropped for a ninth) and show one at a time when the
 * window is free; the shell pumps the queue before every drawn frame.
 * Only the three buttons answer; every other way of closing calls nothing,
 * except for a question that keeps what is there (ui_confirm_ask_keeping),
 * which Escape and the window's close box refuse as "Cancel" does.
 * UI thread only; the callbacks run from the toolkit's event processing.
 * Calls before the build or without a GUI context or display do nothing
 * (a notice is still logged). */
#ifndef UI_CONFIRM_H
#define UI_CONFIRM_H

struct APP_STATE;

#define UI_CONFIRM_QUEUE 8          /* notices waiting at most */
#define UI_CONFIRM_TITLE_SIZE 128   /* bytes of a notice's title, NUL included */
#define UI_CONFIRM_TEXT_SIZE 256    /* bytes of a notice's text, NUL included */
#define UI_CONFIRM_ROWS 6           /* rows a choice list shows at most */

/* The answer to a question: called with the state and the caller's user
 * pointer. */
typedef void (*UI_CONFIRM_FN)(APP_STATE *app, void *user);
/* The answer to a text prompt: the text (at most 255 bytes, valid only
 * during the call) and the user pointer. */
typedef void (*UI_CONFIRM_TEXT_FN)(APP_STATE *app, const char *text, void *user);

/* Builds the window hidden: 0, or -1 without a GUI context or when a widget
 * could not be made; a second call logs "ui_confirm_build called twice". */
int ui_confirm_build(APP_STATE *app);
/* Asks a question with "Cancel", the confirm button (NULL label: "OK")
 * and, with a second label, a second button; without one the second
 * callback is dropped. The confirm button takes the focus. */
void ui_confirm_ask(APP_STATE *app, const char *first_line, const char *second_line, const char *confirm_label,
                    UI_CONFIRM_FN confirm, void *user, const char *second_label, UI_CONFIRM_FN second);
/* Asks a question whose confirm button gives up something the user keeps
 * (a file to be replaced): "Cancel" takes the focus, so that Enter keeps
 * it, and refused(app, user) runs when the question is answered any other
 * way than by the confirm button: "Cancel", Escape (ui_confirm_hide) or the
 * window's close box. A question that replaces it before an answer drops
 * it uncalled. */
void ui_confirm_ask_keeping(APP_STATE *app, const char *first_line, const char *second_line,
                            const char *confirm_label, UI_CONFIRM_FN confirm, UI_CONFIRM_FN refused, void *user);
/* Asks for a text in a one-line field under the two lines, focused and
 * holding the initial text. */
void ui_confirm_ask_text(APP_STATE *app, const char *first_line, const char *second_line, const char *initial,
                         const char *confirm_label, UI_CONFIRM_TEXT_FN on_text, void *user);
/* The same with a list of choices above the field (NULL items skipped, six
 * rows shown at most); picking one puts its text into the field. */
void ui_confirm_ask_choice(APP_STATE *app, const char *first_line, const char *second_line, const char *initial,
                           const char *const *items, int count, const char *confirm_label,
                           UI_CONFIRM_TEXT_FN on_text, void *user);
/* Tells something that needs no decision: "OK" and, with a second label, a
 * second button (its callback gets a NULL user pointer); no "Cancel". */
void ui_confirm_tell(APP_STATE *app, const char *first_line, const char *second_line, const char *second_label,
                     UI_CONFIRM_FN second);
/* Logs "told: %s; %s" always, then queues the notice (title cut to 127
 * bytes, text to 255) and shows it at once when the window is closed. */
void ui_confirm_notify(APP_STATE *app, const char *title, const char *text);
/* Shows the next waiting notice when the window is closed. */
void ui_confirm_pump(APP_STATE *app);
/* Hides the window without answering; a question asked with
 * ui_confirm_ask_keeping is refused. */
void ui_confirm_hide(APP_STATE *app);
/* 1 while the window is open (0 before the build). */
int ui_confirm_is_open(APP_STATE *app);
/* 1 while the window is open with this confirm callback stored; 0 for
 * NULL. */
int ui_confirm_is_asking(APP_STATE *app, UI_CONFIRM_FN confirm);
/* Notices waiting (0 to 8). */
int ui_confirm_waiting(void);

/* Widget ids, -1 before the build. */
int ui_confirm_window(void);
int ui_confirm_ok_button(void);
int ui_confirm_second_button(void);
int ui_confirm_cancel_button(void);
int ui_confirm_text_field(void);
int ui_confirm_list(void);
/* The first (0) or second (any other) text line. */
int ui_confirm_line_label(int which);

#endif
