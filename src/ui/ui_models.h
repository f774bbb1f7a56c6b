/* ui_models: the "Models" window. It lists the machine-learning models of
 * the model catalogue, says which are on this computer, and lets the user
 * fetch one in the background (a "Model download" task whose job, kind 13,
 * runs on the network worker), remove one, open its licence (https
 * addresses only), choose a mirror to fetch from, and allow or forbid the
 * graphics card for model runs. Nothing is downloaded unless "Fetch" is
 * pressed; the fetch itself (curl on an argument vector, https only, size
 * and digest checked) is the model store's.
 *
 * UI thread only. The state is file-static widget ids; the settings live
 * in the application state. */
#ifndef UI_MODELS_H
#define UI_MODELS_H

struct APP_STATE;
struct JOB_RESULT;
struct MODEL_INFO;

/* Builds the window hidden: 0, or -1 without a GUI context, on a second
 * call ("ui_models_build called twice") or when a widget cannot be made. */
int ui_models_build(APP_STATE *app);
/* Fills the mirror field and the graphics-card box from the settings,
 * clears the status label, refreshes the list, centres and opens. */
void ui_models_show(APP_STATE *app);
/* Keeps a changed mirror in the settings, then hides the window. */
void ui_models_hide(APP_STATE *app);
int ui_models_is_open(APP_STATE *app);
/* Centres the window on the GUI canvas again (the shell's layout). */
void ui_models_recentre(APP_STATE *app);
/* Takes model-download results (kind 13, returns 1, also while closed or
 * unbuilt); 0 for any other kind. */
int ui_models_handle_job(APP_STATE *app, JOB_RESULT *result);
/* Starts a background fetch of the model as "Fetch" does, without the
 * window's status text: 0 when the task started, -1 when refused ("Fetch
 * cancelled" while a fetch of it is active) or not started. */
int ui_models_fetch(APP_STATE *app, const MODEL_INFO *model);

/* For tests: 0 window, 1 runtime line, 2 graphics-card box, 3 list, 4
 * details, 5 mirror field, 6 Fetch, 7 Remove, 8 Licence, 9 Close, 10
 * status label; -1 before the build. */
int ui_models_widget(int which);
/* Tests: forgets the window (its widgets stay in the context). */
void _ui_models_forget(void);

#endif
