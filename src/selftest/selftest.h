/* selftest: the checks the --selftest options run on the real, fully
 * built interface instead of the event loop. Each prints lines that begin
 * with its name and a colon and ends with "<name>: ok", "FAILED" or
 * "SKIP, <reason>"; the result is 0 when it passed or was skipped.
 *
 * This build has the screenshot; every other test reports "SKIP, not
 * built". UI thread, after the start-up. */
#ifndef SELFTEST_H
#define SELFTEST_H

struct APP_STATE;

/* Renders the frame as start-up left it and saves the backbuffer under
 * path (the image format by its extension): 0, or -1 when the backbuffer
 * could not be copied or the file not written (both logged). */
int selftest_shot(APP_STATE *app, const char *path);

int selftest_parity(const char *folder);
int selftest_tree(APP_STATE *app);
int selftest_selection(APP_STATE *app);
int selftest_keys(APP_STATE *app);
int selftest_routing(APP_STATE *app);
int selftest_splash(APP_STATE *app);
int selftest_regions(APP_STATE *app);
int selftest_copies(APP_STATE *app);
int selftest_copyall(APP_STATE *app);
int selftest_queue(APP_STATE *app);
int selftest_export_run(APP_STATE *app);
int selftest_straighten(APP_STATE *app);
int selftest_hsl(APP_STATE *app);
int selftest_order(APP_STATE *app);
int selftest_hdr(APP_STATE *app);
int selftest_stack(APP_STATE *app);
int selftest_backup(APP_STATE *app);
int selftest_paste(APP_STATE *app);
int selftest_clipping(APP_STATE *app);
int selftest_sliders(APP_STATE *app);
int selftest_plugins(APP_STATE *app);
int selftest_cursors(APP_STATE *app);
int selftest_async(APP_STATE *app);
int selftest_dialogs(APP_STATE *app);
int selftest_claims(APP_STATE *app);
int selftest_panes(APP_STATE *app);
int selftest_workspace(APP_STATE *app);
int selftest_held(APP_STATE *app);
int selftest_preview(APP_STATE *app);

#endif
