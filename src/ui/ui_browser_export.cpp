/* ui_browser_export: the browser's part in exports and refusals (see the
 * last section of ui_browser.h): queuing the acted-on photographs into an
 * export task with their edits as they are now, the files of the chosen
 * photographs, and the check that refuses an action on photographs a
 * running task still needs.
 *
 * UI thread only. Reads the grid through the browser's own queries and
 * keeps no state. */
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/task.h"
#include "catalog/catalog.h"
#include "q_log.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_tasks.h"

/* The acted-on entries: every shown one (all), else the chosen ones, else
 * the cursor's; in grid order. */
static std::vector<CATALOG_ENTRY> acted_on(int all)
{
    std::vector<CATALOG_ENTRY> out;
    const int count = ui_browser_count();
    if (all) {
        out.resize((size_t)count);
        int n = 0;
        for (int i = 0; i < count; i++)
            if (ui_browser_entry_at(i, &out[(size_t)n])) n++;
        out.resize((size_t)n);
        return out;
    }
    const int chosen = ui_browser_chosen_count();
    if (chosen > 0) {
        out.resize((size_t)chosen);
        out.resize((size_t)ui_browser_copy_chosen_entries(out.data(), chosen));
        return out;
    }
    const char *cursor = ui_browser_cursor_path();
    if (!cursor) return out;
    const int version = ui_browser_cursor_version();
    CATALOG_ENTRY e;
    for (int i = 0; i < count; i++)
        if (ui_browser_entry_at(i, &e) && e.version == version && strcmp(e.path, cursor) == 0) {
            out.push_back(e);
            break;
        }
    return out;
}

/* 1 when the develop view has this file and version open. */
static int open_in_develop(const CATALOG_ENTRY &e)
{
    const char *open = ui_develop_path();
    if (!ui_develop_is_open() || !ui_develop_edit() || !open || ui_develop_version() != e.version) return 0;
    if (strcmp(open, e.path) == 0) return 1;
    char *a = realpath(open, NULL), *b = realpath(e.path, NULL);
    const int same = a && b && strcmp(a, b) == 0;
    free(a);
    free(b);
    return same;
}

int ui_browser_export_chosen(APP_STATE *app, int task, int all_shown)
{
    /* an edit record is 90 KB: off the UI thread's stack, which may not
     * grow when memory runs short */
    EDIT_PARAMS *edit = (EDIT_PARAMS *)malloc(sizeof *edit);
    if (!edit) {
        q_log(LOG_ERR, "export: no memory for a photograph's edit, nothing queued");
        return -1;
    }
    int added = 0;
    for (const CATALOG_ENTRY &e : acted_on(all_shown)) {
        int rc;
        if (open_in_develop(e)) {
            rc = task_add_version(task, e.path, ui_develop_edit(), e.version);
        } else {
            edit_params_init(edit);
            if (sidecar_absent(e.path)) {
                if (e.version == 0 && app && app->settings.lens_auto_new) edit->lens_auto = 1;
                rc = task_add_version(task, e.path, edit, e.version);
            } else if (sidecar_version_read(e.path, e.version, edit, NULL, 0) == 0) {
                rc = task_add_version(task, e.path, edit, e.version);
            } else if (e.version == 0) {
                rc = task_add_version(task, e.path, NULL, 0); /* the export reads the sidecar itself */
            } else {
                continue;
            }
        }
        if (rc == 0) added++;
    }
    free(edit);
    q_log(LOG_NOTICE, "export: queued %d file(s)", added);
    return added;
}

int browser_refuse_paths(APP_STATE *app, const char *title, uint32_t kind_mask, const std::vector<std::string> &paths)
{
    TASK_INFO first;
    size_t found = 0;
    for (const std::string &p : paths) {
        TASK_INFO info;
        if (task_using_file(p.c_str(), kind_mask, &info) <= 0) continue;
        if (info.state == TASK_FINISHED || (info.state == TASK_STOPPED && info.in_flight == 0)) continue;
        if (found == 0) first = info;
        found++;
    }
    if (found == 0) return 0;
    char what[64];
    snprintf(what, sizeof what, "%zu of these photograph%s", found, found == 1 ? "" : "s");
    ui_tasks_refuse(app, title, &first, what);
    return 1;
}

int ui_browser_refuse_held(APP_STATE *app, const char *title, uint32_t kind_mask)
{
    std::vector<std::string> paths;
    for (const CATALOG_ENTRY &e : acted_on(0)) paths.push_back(e.path);
    return browser_refuse_paths(app, title, kind_mask, paths);
}

int ui_browser_refuse_held_list(APP_STATE *app, const char *title, uint32_t kind_mask, const int *indices,
                                int count)
{
    std::vector<std::string> paths;
    CATALOG_ENTRY e;
    for (int i = 0; indices && i < count; i++)
        if (ui_browser_entry_at(indices[i], &e)) paths.push_back(e.path);
    return browser_refuse_paths(app, title, kind_mask, paths);
}

int ui_browser_chosen_files(char **out, int max)
{
    int n = 0;
    std::vector<std::string> seen;
    for (const CATALOG_ENTRY &e : acted_on(0)) {
        if (n >= max) break;
        bool again = false;
        for (const std::string &s : seen) again |= s == e.path;
        if (again) continue;
        seen.push_back(e.path);
        out[n] = strdup(e.path);
        if (out[n]) n++;
    }
    return n;
}
