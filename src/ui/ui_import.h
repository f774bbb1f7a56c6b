/* ui_import: the Import window. In this build it is not there: it starts no import
 * and takes no result. UI thread only. */
#ifndef UI_IMPORT_H
#define UI_IMPORT_H

struct APP_STATE;
struct JOB_RESULT;

/* Non-zero when it took a card-scan or import result (kinds 20, 12). */
int ui_import_handle_job(APP_STATE *app, JOB_RESULT *result);
/* A card scan came back: queues the import of each file found. */
void ui_import_scan_done(APP_STATE *app, JOB_RESULT *result);

#endif
