/* selftest: the screenshot, and the tests this build does not have (see
 * selftest.h). UI thread. */
#include "selftest.h"

#include <cstdio>

#include <allegro5/allegro.h>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_shell.h"

int selftest_shot(APP_STATE *app, const char *path)
{
    if (!app || !app->display || !path) return -1;
    ui_shell_layout(app);
    ui_shell_refresh_status(app);
    draw_frame(app);
    al_flip_display();
    /* what waits now (job results among it) lands before the picture */
    if (app->queue) {
        ALLEGRO_EVENT event;
        while (al_get_next_event(app->queue, &event))
            if (event.type == JOB_EVENT_TYPE) handle_job_result(app, &event);
    }
    ui_shell_refresh_status(app);
    draw_frame(app);
    ALLEGRO_BITMAP *copy = al_clone_bitmap(al_get_backbuffer(app->display));
    if (!copy) {
        q_log(LOG_ERR, "selftest-shot: cannot clone the backbuffer");
        return -1;
    }
    int rc = 0;
    if (al_save_bitmap(path, copy)) {
        q_log(LOG_NOTICE, "selftest-shot: wrote %s", path);
    } else {
        q_log(LOG_ERR, "selftest-shot: cannot write %s", path);
        rc = -1;
    }
    al_destroy_bitmap(copy);
    al_flip_display();
    return rc;
}

static int not_built(const char *name)
{
    printf("%s: SKIP, not built\n", name);
    fflush(stdout);
    return 0;
}

int selftest_parity(const char *folder)
{
    (void)folder;
    return not_built("parity");
}

#define NOT_BUILT(fn, name)                                                                                    \
    int fn(APP_STATE *app)                                                                                     \
    {                                                                                                          \
        (void)app;                                                                                             \
        return not_built(name);                                                                                \
    }

NOT_BUILT(selftest_tree, "tree")
NOT_BUILT(selftest_selection, "selection")
NOT_BUILT(selftest_keys, "keys")
NOT_BUILT(selftest_routing, "routing")
NOT_BUILT(selftest_splash, "splash")
NOT_BUILT(selftest_regions, "regions")
NOT_BUILT(selftest_copies, "copies")
NOT_BUILT(selftest_copyall, "copyall")
NOT_BUILT(selftest_queue, "queue")
NOT_BUILT(selftest_export_run, "export-run")
NOT_BUILT(selftest_straighten, "straighten")
NOT_BUILT(selftest_hsl, "hsl")
NOT_BUILT(selftest_order, "order")
NOT_BUILT(selftest_hdr, "hdr")
NOT_BUILT(selftest_stack, "stack")
NOT_BUILT(selftest_backup, "backup")
NOT_BUILT(selftest_paste, "paste")
NOT_BUILT(selftest_clipping, "clipping")
NOT_BUILT(selftest_sliders, "sliders")
NOT_BUILT(selftest_plugins, "plugins")
NOT_BUILT(selftest_cursors, "cursors")
NOT_BUILT(selftest_async, "async")
NOT_BUILT(selftest_dialogs, "dialogs")
NOT_BUILT(selftest_claims, "claims")
NOT_BUILT(selftest_panes, "panes")
NOT_BUILT(selftest_workspace, "workspace")
NOT_BUILT(selftest_held, "held")
NOT_BUILT(selftest_preview, "preview")
