/* ui_paste: the "Copy settings" dialog, which chooses which settings of one
 * photograph (the source frame) are taken. In copy mode the choice goes to
 * the browser's settings clipboard, so a later paste writes exactly those;
 * in sync mode the chosen settings of the source are written at once onto
 * the other chosen frames. The choice of the last Copy or Sync (or of the
 * moment auto sync was switched on) is kept in settings.json as
 * `copy_mask`; the dialog is also where the auto-sync switch is turned on
 * and off (never saved).
 *
 * Two views: Simple (nine category boxes and one box per plug-in, each
 * taking the whole of it) and Advanced (a list of the categories and
 * plug-ins with up to twenty tick rows for single settings, their groups,
 * regions and a plug-in's state, packs, values, texts and colours).
 *
 * UI thread only; one file-static record. Writes settings.json only when
 * Copy or Sync takes something, when auto sync is switched on and when the
 * view changes; never writes a photograph's sidecar itself. */
#ifndef UI_PASTE_H
#define UI_PASTE_H

struct APP_STATE;
struct EDIT_COPY_MASK;
struct EDIT_PARAMS;

#define PASTE_CATEGORIES 9
#define PASTE_PLUGIN_BOXES 12
#define PASTE_ROWS 20

/* Builds the window and its widgets, hidden, in the view the setting
 * `copy_advanced` names: 0, or -1 when the state or its GUI context is
 * missing, on a second call (logged as "ui_paste_build called twice") or
 * when a widget cannot be made. */
int ui_paste_build(APP_STATE *app);
/* Copy mode: loads the source (the open edit while the loupe shows one,
 * else the browser's cursor frame), preselects every setting it changes,
 * centres and opens the window. */
void ui_paste_show_copy(APP_STATE *app);
/* Sync mode: the same with the Sync button and the auto-sync box. */
void ui_paste_show_sync(APP_STATE *app);
void ui_paste_hide(APP_STATE *app);
/* Whether the window is open; 0 before the build. */
int ui_paste_is_open(APP_STATE *app);
/* Centres the window on the display (x and y at least 0), keeping its
 * size; the shell's layout calls it. */
void ui_paste_centre(APP_STATE *app);
/* The selection being edited; NULL before the build. */
EDIT_COPY_MASK *ui_paste_selection(void);
/* The source frame's edit as loaded by the last show; NULL before the
 * build. */
const EDIT_PARAMS *ui_paste_source(void);
int ui_paste_is_advanced(void);
/* Switches the view as the combo does; a change is saved in settings.json. */
void ui_paste_set_advanced(APP_STATE *app, int advanced);
/* The window id; -1 before the build. */
int ui_paste_window(void);

/* Widget ids for the tests and the self test, -1 before the build: the
 * title label, the view combo, the list, category box i (0..8), plug-in box
 * k (0..11), row box r (0..19), and the buttons ("all", "none", "copy" (the
 * Copy or Sync button), "cancel") and the auto-sync box ("auto"). */
int ui_paste_title_label(void);
int ui_paste_view_combo(void);
int ui_paste_list(void);
int ui_paste_category_box(int i);
int ui_paste_plugin_box(int k);
int ui_paste_row_box(int r);
int ui_paste_button(const char *which);

/* The toolkit's callbacks. */
void ui_paste_on_mode(int widget_id, int index, void *user);
void ui_paste_on_list(int widget_id, int index, int selected, void *user);
void ui_paste_on_tick(int widget_id, int checked, void *user);
void ui_paste_on_auto_sync(int widget_id, int checked, void *user);
void ui_paste_on_button(int widget_id, void *user);

/* Tests: forgets the dialog (its widgets stay in the context) so it can be
 * built again in the same process. */
void _ui_paste_forget(void);

#endif
