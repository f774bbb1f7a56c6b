/* ui_export: the Export dialog and the export run of the interface. This
 * build has no dialog; its per-turn work does nothing. UI thread only. */
#ifndef UI_EXPORT_H
#define UI_EXPORT_H

struct APP_STATE;

/* Per-turn export work of the event loop. */
void ui_export_tick(APP_STATE *app);

#endif
