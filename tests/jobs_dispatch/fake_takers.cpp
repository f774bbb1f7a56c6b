/* Fake screens for the dispatcher's tests: linked in place of the
 * program's own, each notes its call in the journal and takes the results
 * the test tells it to. The task list is the program's own. */
#include "fake_takers.h"

#include <cstdio>

#include "app/task.h"
#include "model/model.h"

std::vector<std::string> journal;
std::set<std::string> takers_that_take;
std::string fake_develop_path;
int masks_asked = 0;

static void note(const std::string &what)
{
    journal.push_back(what);
}

static int offer(const char *name, JOB_RESULT *r)
{
    note(name);
    return r && takers_that_take.count(name) ? 1 : 0;
}

static int offer_event(const char *name, const ALLEGRO_EVENT *event)
{
    note(name);
    if (!takers_that_take.count(name)) return 0;
    JOB_RESULT *r = jobs_result_of_event(event);
    jobs_result_free(&r);
    return 1;
}

void fake_mask_requester(const char *, int, void *)
{
    masks_asked++;
}

// ---- the screens ----

void ui_tasks_refresh(APP_STATE *) { note("ui_tasks_refresh"); }
int ui_develop_handle_job(APP_STATE *, JOB_RESULT *r) { return offer("ui_develop_handle_job", r); }
void ui_adjust_refresh(APP_STATE *) { note("ui_adjust_refresh"); }
void ui_crop_refresh(APP_STATE *) { note("ui_crop_refresh"); }
int ui_browser_auto_done(APP_STATE *, JOB_RESULT *r) { return offer("ui_browser_auto_done", r); }
void ui_shell_sheet_done(APP_STATE *, JOB_RESULT *) { note("ui_shell_sheet_done"); }
void ui_shell_gallery_done(APP_STATE *, JOB_RESULT *) { note("ui_shell_gallery_done"); }
int ui_timelapse_handle_job(APP_STATE *, JOB_RESULT *) { note("ui_timelapse_handle_job"); return 1; }
void ui_shell_profiles_done(APP_STATE *, JOB_RESULT *) { note("ui_shell_profiles_done"); }
void ui_browser_stack_done(APP_STATE *, JOB_RESULT *) { note("ui_browser_stack_done"); }

/* Re-checking AI Auto: notes whether the masks asked for before are asked
 * for again, that is whether the requests were cleared first. */
void ui_adjust_update_ai_auto(APP_STATE *)
{
    const int before = masks_asked;
    uint32_t w, h;
    free(model_mask_get_or_queue("/photos/asked.crw", 3, &w, &h, nullptr));
    note(std::string("ui_adjust_update_ai_auto ") + (masks_asked > before ? "asks again" : "asked before"));
}

int ui_models_handle_job(APP_STATE *, JOB_RESULT *r) { return offer("ui_models_handle_job", r); }
void ui_develop_rerender_path(APP_STATE *, const char *path)
{
    note(std::string("ui_develop_rerender_path ") + (path ? path : "(none)"));
}
const char *ui_develop_path(void) { return fake_develop_path.empty() ? nullptr : fake_develop_path.c_str(); }
int ui_denoise_preview_handle_job(APP_STATE *, JOB_RESULT *r) { return offer("ui_denoise_preview_handle_job", r); }
int ui_hdr_handle_job(APP_STATE *, JOB_RESULT *r) { return offer("ui_hdr_handle_job", r); }
int ui_stack_handle_job(APP_STATE *, JOB_RESULT *r) { return offer("ui_stack_handle_job", r); }
int ui_cull_handle_job(APP_STATE *, JOB_RESULT *r) { return offer("ui_cull_handle_job", r); }
int ui_import_handle_job(APP_STATE *, JOB_RESULT *r) { return offer("ui_import_handle_job", r); }
/* The import window queues each file found as a new item of the task;
 * the journal notes how many of the task's items were in flight then. */
void ui_import_handle_scan(APP_STATE *, JOB_RESULT *r)
{
    TASK_INFO info = {};
    task_info(r->task, &info);
    note("ui_import_handle_scan " + std::string(r->text) + " in flight " + std::to_string(info.in_flight));
    for (uint64_t i = 0; i < r->path_count; i++) task_add_file(r->task, r->paths[i], nullptr);
}
int ui_compare_handle_job(APP_STATE *, JOB_RESULT *r) { return offer("ui_compare_handle_job", r); }
int ui_export_handle_job(APP_STATE *, const ALLEGRO_EVENT *e) { return offer_event("ui_export_handle_job", e); }
int ui_browser_handle_job(APP_STATE *, const ALLEGRO_EVENT *e)
{
    note("ui_browser_handle_job");
    JOB_RESULT *r = jobs_result_of_event(e);
    jobs_result_free(&r);
    return 1;
}
