/* selftest_queue: an export queued from the grid holds the frame's edit as
 * it was when it was queued, the grid's line stops saying "reading..."
 * once the folder is read and names the frame's ISO, and a status message
 * goes when the photograph under the cursor changes, unless the change
 * itself said it. The queued task never runs: it is stopped and taken out.
 *
 * UI thread, after start-up; it changes the cursor, the choice and the
 * shown view, and puts the view back. */
#include <cstdio>
#include <cstring>
#include <string>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "q_gui.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_shell.h"

#define QUEUE_STATUS_FIRST "crop: 4000 x 3000, about the first frame"
#define QUEUE_STATUS_MOVE "said with the move"

/* The cursor frame's edit as it is now: its sidecar's, else the default
 * edit (with automatic lens correction for a new photograph when the
 * settings ask for it). */
static void present_edit(APP_STATE *app, const CATALOG_ENTRY *e, EDIT_PARAMS *out)
{
    edit_params_init(out);
    if (sidecar_exists(e->path)) {
        sidecar_version_read(e->path, e->version, out, nullptr, 0);
    } else if (e->version == 0 && app->settings.lens_auto_new) {
        out->lens_auto = 1;
    }
}

static void refresh(APP_STATE *app)
{
    ui_shell_refresh_status(app);
}

int selftest_queue(APP_STATE *app)
{
    if (!app) return 1;
    ui_browser_tick(app);
    int index = -1;
    CATALOG_ENTRY cursor;
    if (!ui_browser_cursor_entry(&index, &cursor) || index < 0) {
        printf("queue: FAILED, no frame under the cursor\n");
        fflush(stdout);
        return 1;
    }
    int failures = 0;
    const int view = app->view;
    app->view = 0; /* the grid's line and its cursor are what this test reads */
    app->relayout = 1;
    EDIT_PARAMS present;
    present_edit(app, &cursor, &present);
    ui_browser_choose(app, index, 0, 0);

    const double end = al_get_time() + 120.0;
    while ((jobs_pending_kind(JOB_THUMB) > 0 || jobs_pending_kind(JOB_INDEX) > 0) && al_get_time() < end) {
        jobs_refresh_pools();
        task_tick();
        if (selftest_read_one(app, 0.05) < 0 && !app->queue) al_rest(0.05);
    }
    ui_browser_tick(app);
    const std::string line = ui_browser_status_text();
    printf("queue: the folder read, the grid's line: %s\n", line.c_str());
    if (line.find("reading...") != std::string::npos) {
        printf("  FAIL: the grid's line must stop saying reading... once the folder is read\n");
        failures++;
    }
    CATALOG_ENTRY now;
    if (ui_browser_cursor_entry(nullptr, &now) && now.iso > 0) {
        char iso[32];
        snprintf(iso, sizeof iso, "ISO %.0f", now.iso);
        printf("queue: the grid's line: %s\n", line.c_str());
        if (line.find(iso) == std::string::npos) {
            printf("  FAIL: the grid's line must say the frame's %s\n", iso);
            failures++;
        }
    }

    const int32_t task = task_create(TASK_EXPORT, "Self test queue");
    const int queued = task > 0 ? ui_browser_export_chosen(app, task, 0) : 0;
    EDIT_PARAMS held;
    const int carries = queued > 0 && task_queued_edit(task, 0, &held) == 1;
    const int same = carries && edit_params_equal(&held, &present);
    printf("queue: %d queued from the grid, the first %s, %s\n", queued,
           carries ? "carries an edit" : "reads its sidecar at its turn",
           same ? "the frame's as it is now" : "NOT the frame's");
    if (queued != 1 || !same) {
        printf("  FAIL: an export must hold each frame's edit as it was when it was queued\n");
        failures++;
    }
    if (task > 0) task_stop(task);
    task_remove_finished();

    if (ui_browser_count() > 1) {
        ui_browser_choose(app, 0, 0, 0);
        app_state_set_status(app, QUEUE_STATUS_FIRST);
        refresh(app);
        ui_browser_choose(app, 1, 0, 0);
        refresh(app);
        const std::string moved = app->status;
        ui_browser_choose(app, 0, 0, 0);
        app_state_set_status(app, QUEUE_STATUS_MOVE);
        refresh(app);
        const std::string said = app->status;
        printf("queue: after a move the message is \"%s\"; one said with the move is \"%s\"\n", moved.c_str(),
               said.c_str());
        if (!moved.empty() || said != QUEUE_STATUS_MOVE) {
            printf("  FAIL: a message must go when the photograph changes, unless the change said it\n");
            failures++;
        }
    }
    app->view = view;
    app->relayout = 1;
    printf("queue: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
