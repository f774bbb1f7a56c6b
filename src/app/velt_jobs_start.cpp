/* velt_jobs_start: start_task_item, the task list's start callback. The
 * scheduler hands it each item that may start; it queues the item's job
 * by the task's kind through the submitters and passes their answer back
 * unchanged, so a refused submit leaves the item waiting (and the task
 * list fails it after three refusals). Kinds without a job are refused.
 *
 * The first item of an export hands the export's batch every photograph
 * of the task, so that each photograph's export knows the others.
 *
 * UI thread only. Reads the application state's settings and catalog;
 * keeps nothing. */
#include "app/app_state.h"
#include "app/task.h"
#include "catalog/catalog.h"
#include "q_common.h"
#include "ui/ui_import.h"
#include "velt_jobs_int.h"

/* The catalog's rating of a photograph version, -1 when it is not known. */
static int rating_of(APP_STATE *app, const char *path, int version)
{
    if (!app->catalog) return -1;
    int64_t id = 0;
    if (catalog_version_id(app->catalog, path, version, &id) != CATALOG_OK) return -1;
    CATALOG_ENTRY entry;
    if (catalog_get(app->catalog, id, &entry) != CATALOG_OK) return -1;
    return entry.rating;
}

/* Gives an export task's batch all its photographs when its first starts:
 * the one starting and the ones still queued. 0, or -1 when they could not
 * be given (the item is then refused and offered again). */
static int give_photographs(int32_t id, const char *path, const TASK_INFO *info)
{
    if (jobs_export_prepared(id)) return 0;
    const int count = 1 + (info->queued > 0 ? info->queued : 0);
    char **paths = NULL;
    q_calloc(paths, char *, (size_t)count);
    if (!paths) return -1;
    int rc = 0, n = 0;
    paths[n++] = q_dup_text(path);
    for (int k = 0; k < info->queued; k++) {
        char queued[TASK_PATH_SIZE];
        if (task_queued_item(id, k, queued, sizeof queued, NULL) == 0) paths[n++] = q_dup_text(queued);
    }
    for (int k = 0; k < n; k++)
        if (!paths[k]) rc = -1;
    if (rc == 0) rc = jobs_export_prepare(id, paths, (size_t)n);
    jobs_free_paths(paths, (uint64_t)n);
    return rc;
}

int start_task_item(int32_t id, const char *path, const EDIT_PARAMS *edit, int32_t position, int32_t version,
                    void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    TASK_INFO info;
    if (!app || task_info(id, &info) != 0) return -1;
    int32_t *cancel = task_cancel_word(id);
    switch (info.kind) {
    case TASK_EXPORT:
        if (give_photographs(id, path, &info) != 0) return -1;
        return jobs_export_submit(id, path, edit, position, info.total, rating_of(app, path, version), version);
    case TASK_GALLERY: return jobs_gallery_submit(id, path);
    case TASK_SHEET: return jobs_sheet_submit(id, path);
    case TASK_CACHE: return jobs_submit_cache(id, path, app->settings.cache_preview_edge, app->settings.thumb_edge);
    case TASK_BACKUP:
    case TASK_MOVE: return jobs_archive_submit(id, path, app->catalog);
    case TASK_IMPORT: return ui_import_start_item(id, path, position);
    case TASK_HDR: return jobs_hdr_submit(id);
    case TASK_MODEL: return jobs_submit_model(id, cancel, path, app->settings.models_source);
    case TASK_PROFILES: return jobs_submit_profiles(id, cancel, path);
    case TASK_AUTO: return edit ? jobs_submit_auto(id, path, version, edit) : -1;
    case TASK_TIMELAPSE: return jobs_timelapse_submit(id, path);
    case TASK_STACK: return jobs_stack_submit(id);
    default: return -1;
    }
}
