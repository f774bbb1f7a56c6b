/* ui_export: the Export dialog and the export run of the interface. This
 * build has no dialog; its per-turn work does nothing. UI thread only. */
#ifndef UI_EXPORT_H
#define UI_EXPORT_H

#include <allegro5/allegro.h>

struct APP_STATE;

/* Per-turn export work of the event loop. */
void ui_export_tick(APP_STATE *app);
/* Given a job result's event: takes export results (freeing them) and
 * returns 1, else 0 with the result untouched. This build exports
 * nothing, so it takes none. */
int ui_export_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event);

#endif
