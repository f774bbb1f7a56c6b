/* velt_jobs_dispatch: handle_job_result, where every job result arrives on
 * the UI thread. It first does the task accounting, then offers the result
 * to the screens in a fixed order: the develop view sees everything first
 * and must refuse what is not its own, the compare window gets thumbnails
 * before the browser, and kinds with a report function never reach the
 * later takers. The export window and the browser are handed the event
 * and free the result themselves; after any other taker, and after a
 * report, the result is freed here.
 *
 * Owns the application state that start-up hands over (given to the import
 * window's scan taker). UI thread only. */
#include <cstdio>

#include "app/app_state.h"
#include "app/task.h"
#include "model/model.h"
#include "ui/ui_adjust.h"
#include "ui/ui_browser.h"
#include "ui/ui_compare.h"
#include "ui/ui_crop.h"
#include "ui/ui_cull.h"
#include "ui/ui_denoise_preview.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"
#include "ui/ui_hdr.h"
#include "ui/ui_import.h"
#include "ui/ui_models.h"
#include "ui/ui_shell.h"
#include "ui/ui_stack.h"
#include "ui/ui_tasks.h"
#include "ui/ui_timelapse.h"
#include "velt_jobs_int.h"

static APP_STATE *dispatch_app = NULL;

void jobs_dispatch_set_state(APP_STATE *app)
{
    dispatch_app = app;
}

/* A result of a task: the item is counted (an import scan is taken back
 * out instead, after the import window has queued what it found), and a
 * task that is done with nothing in flight gives up its batch. Cull
 * results carry the cull window's run number, not a task. */
static void account(JOB_RESULT *r)
{
    if (r->task <= 0 || r->kind == JOB_CULL) return;
    if (r->kind == JOB_IMPORT_SCAN) {
        ui_import_handle_scan(dispatch_app, r);
        task_item_withdraw(r->task);
    } else {
        task_item_done(r->task, r->ok);
    }
    TASK_INFO info;
    if (task_info(r->task, &info) == 0 && (info.state == TASK_FINISHED || info.state == TASK_STOPPED) &&
        info.in_flight == 0)
        jobs_export_close(r->task);
}

/* Reports of finished batch work: the report, and the result is freed.
 * 0 for kinds without one. */
static int report(APP_STATE *app, JOB_RESULT *r)
{
    switch (r->kind) {
    case JOB_SHEET: ui_shell_sheet_done(app, r); return 1;
    case JOB_GALLERY: ui_shell_gallery_done(app, r); return 1;
    case JOB_TIMELAPSE: ui_timelapse_handle_job(app, r); return 1;
    case JOB_PROFILES: ui_shell_profiles_done(app, r); return 1;
    case JOB_STACK: ui_browser_stack_done(app, r); return 1;
    default: return 0;
    }
}

void handle_job_result(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    JOB_RESULT *r = jobs_result_of_event(event);
    if (r) account(r);
    ui_tasks_refresh(app);

    if (ui_develop_handle_job(app, r)) {
        ui_adjust_refresh(app);
        ui_crop_refresh(app);
        if (app) app->relayout = 1;
        jobs_result_free(&r);
        return;
    }
    if (ui_browser_auto_done(app, r)) {
        jobs_result_free(&r);
        return;
    }
    if (r && report(app, r)) {
        jobs_result_free(&r);
        return;
    }
    if (r && r->kind == JOB_MODEL) {
        /* a mask model may have arrived: masks asked for before are asked
         * for again */
        if (r->ok) model_mask_clear_requests();
        ui_adjust_update_ai_auto(app);
    }
    if (ui_models_handle_job(app, r)) {
        jobs_result_free(&r);
        ui_develop_rerender_path(app, ui_develop_path());
        return;
    }
    if (ui_denoise_preview_handle_job(app, r) || ui_hdr_handle_job(app, r) || ui_stack_handle_job(app, r) ||
        ui_cull_handle_job(app, r)) {
        jobs_result_free(&r);
        return;
    }
    if (r && r->kind == JOB_MASK) {
        char line[384];
        if (r->ok)
            snprintf(line, sizeof line, "mask ready");
        else
            snprintf(line, sizeof line, "no mask for this photograph: %.300s", r->message);
        app_state_set_status(app, line);
        ui_develop_rerender_path(app, r->text);
        jobs_result_free(&r);
        return;
    }
    if (ui_import_handle_job(app, r) || ui_compare_handle_job(app, r)) {
        jobs_result_free(&r);
        return;
    }
    if (ui_export_handle_job(app, event)) return;
    ui_browser_handle_job(app, event);
}
