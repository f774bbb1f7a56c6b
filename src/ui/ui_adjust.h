/* ui_adjust: the adjustment panel beside the loupe. This build has no
 * panel; the calls the event loop makes do nothing. UI thread only. */
#ifndef UI_ADJUST_H
#define UI_ADJUST_H

struct APP_STATE;

/* Sets the panel's widgets from the open photograph's edit. */
void ui_adjust_refresh(APP_STATE *app);
/* After every event the GUI saw: the panel's own per-event work. */
void ui_adjust_tick(APP_STATE *app);
/* Enables AI Auto when its model is fetched. */
void ui_adjust_update_ai_auto(APP_STATE *app);

#endif
