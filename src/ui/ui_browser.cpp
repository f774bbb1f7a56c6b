/* ui_browser: this build's browser, which counts the photographs of the
 * folder it is given and keeps the grid's entries, cursor and choice as a
 * plain list (see ui_browser.h). UI thread; the folder, its count and the
 * grid are file statics. */
#include "ui_browser.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "q_log.h"
#include "raw/img_kind.h"

static char shown[4096];
static char status[256];

static struct {
    CATALOG_ENTRY *entries;  /* the frames shown, owned */
    unsigned char *chosen;   /* 1 per chosen frame */
    int count;
    int cursor;              /* index of the cursor frame, -1 none */
} grid = {NULL, NULL, 0, -1};

static void grid_clear(void)
{
    free(grid.entries);
    free(grid.chosen);
    grid.entries = NULL;
    grid.chosen = NULL;
    grid.count = 0;
    grid.cursor = -1;
}

int ui_browser_show_entries(const CATALOG_ENTRY *entries, int count)
{
    grid_clear();
    if (!entries || count <= 0) return 0;
    grid.entries = (CATALOG_ENTRY *)malloc(sizeof(CATALOG_ENTRY) * (size_t)count);
    grid.chosen = (unsigned char *)calloc((size_t)count, 1);
    if (!grid.entries || !grid.chosen) {
        grid_clear();
        return -1;
    }
    memcpy(grid.entries, entries, sizeof(CATALOG_ENTRY) * (size_t)count);
    grid.count = count;
    grid.cursor = 0;
    return 0;
}

int ui_browser_count(void)
{
    return grid.count;
}

int ui_browser_chosen_count(void)
{
    int n = 0;
    for (int i = 0; i < grid.count; i++) n += grid.chosen[i] != 0;
    return n;
}

int ui_browser_copy_chosen_entries(CATALOG_ENTRY *out, int max)
{
    int n = 0;
    for (int i = 0; out && i < grid.count && n < max; i++)
        if (grid.chosen[i]) out[n++] = grid.entries[i];
    return n;
}

int ui_browser_find(int64_t row_id, int version)
{
    for (int i = 0; i < grid.count; i++)
        if (grid.entries[i].id == row_id && grid.entries[i].version == version) return i;
    return -1;
}

void ui_browser_choose(APP_STATE *app, int index, int toggle, int range)
{
    (void)app;
    if (index < 0 || index >= grid.count) return;
    if (toggle) {
        grid.chosen[index] = !grid.chosen[index];
    } else if (range && grid.cursor >= 0) {
        int a = grid.cursor < index ? grid.cursor : index, b = grid.cursor < index ? index : grid.cursor;
        for (int i = a; i <= b; i++) grid.chosen[i] = 1;
    } else {
        memset(grid.chosen, 0, (size_t)grid.count);
        grid.chosen[index] = 1;
    }
    grid.cursor = index;
}

const char *ui_browser_cursor_path(void)
{
    return grid.cursor >= 0 && grid.cursor < grid.count ? grid.entries[grid.cursor].path : NULL;
}

int ui_browser_cursor_version(void)
{
    return grid.cursor >= 0 && grid.cursor < grid.count ? grid.entries[grid.cursor].version : 0;
}

int ui_browser_mark_version(APP_STATE *app, int64_t row_id, int version, int rating, int label, int flag)
{
    int i = ui_browser_find(row_id, version);
    if (i < 0 || rating > 5 || rating < -1 || label > 5 || label < -1 || flag > 1 || flag < UI_BROWSER_KEEP_FLAG) return 0;
    CATALOG *catalog = app ? app->catalog : NULL;
    if (catalog && ((rating >= 0 && catalog_set_rating(catalog, row_id, rating) != 0) ||
                    (label >= 0 && catalog_set_label(catalog, row_id, label) != 0) ||
                    (flag != UI_BROWSER_KEEP_FLAG && catalog_set_flag(catalog, row_id, flag) != 0)))
        return 0;
    CATALOG_ENTRY *e = &grid.entries[i];
    if (rating >= 0) e->rating = rating;
    if (label >= 0) e->label = label;
    if (flag != UI_BROWSER_KEEP_FLAG) e->flag = flag;
    return 1;
}

int ui_browser_thumb_px(const APP_STATE *app)
{
    if (!app) return 512;
    return (int)((float)app->settings.thumb_edge * app->ui_scale + 0.5f);
}

int ui_browser_open_folder(APP_STATE *app, const char *folder)
{
    (void)app;
    if (!folder || !*folder || strlen(folder) >= sizeof shown) return -1;
    DIR *dir = opendir(folder);
    if (!dir) return -1;
    int count = 0;
    while (struct dirent *e = readdir(dir)) {
        if (e->d_name[0] == '.') continue;
        if (img_kind_of_path(e->d_name) != 0) count++;
    }
    closedir(dir);
    q_log(LOG_NOTICE, "folder %s: %d file(s)", folder, count);
    snprintf(shown, sizeof shown, "%s", folder);
    snprintf(status, sizeof status, "%d photograph%s in %.200s", count, count == 1 ? "" : "s", folder);
    return count;
}

const char *ui_browser_folder(void)
{
    return shown;
}

const char *ui_browser_status_text(void)
{
    return status;
}

int ui_browser_tick(APP_STATE *app)
{
    (void)app;
    return 0;
}

void ui_browser_check_double_click(APP_STATE *app)
{
    (void)app;
}

int ui_browser_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    (void)app;
    if (!event || event->type != JOB_EVENT_TYPE) return 0;
    JOB_RESULT *result = jobs_result_of_event(event);
    jobs_result_free(&result);
    return 1;
}

int ui_browser_auto_done(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
    return 0;
}

void ui_browser_free(APP_STATE *app)
{
    (void)app;
    shown[0] = '\0';
    status[0] = '\0';
    grid_clear();
}

void ui_browser_format_exposure(float iso, float aperture, float shutter, char *out, size_t size)
{
    if (!out || size == 0) return;
    out[0] = 0;
    size_t n = 0;
    auto add = [&](const char *text) {
        int w = snprintf(out + n, size - n, "%s%s", n ? "  " : "", text);
        if (w > 0) n = n + (size_t)w < size ? n + (size_t)w : size - 1;
    };
    char part[32];
    if (iso > 0) {
        snprintf(part, sizeof part, "ISO %.0f", iso);
        add(part);
    }
    if (aperture > 0) {
        snprintf(part, sizeof part, "f/%.1f", aperture);
        add(part);
    }
    if (shutter > 0) {
        if (shutter < 1.0f)
            snprintf(part, sizeof part, "1/%.0f s", 1.0f / shutter);
        else
            snprintf(part, sizeof part, "%.1f s", shutter);
        add(part);
    }
}

static int fake_count, fake_synced, sync_calls, saved_calls;

int ui_browser_sync_count(APP_STATE *app, const char *path, int version)
{
    (void)version;
    if (!app || !path) return 0;
    return fake_count;
}

int ui_browser_sync(APP_STATE *app, const EDIT_PARAMS *edit, const char *path, int version,
                    const EDIT_COPY_MASK *mask)
{
    (void)version;
    if (!app || !edit || !path || !mask) return 0;
    sync_calls++;
    return fake_synced;
}

void ui_browser_edit_saved(APP_STATE *app)
{
    (void)app;
    saved_calls++;
}

void _ui_browser_fake_sync(int count, int synced)
{
    fake_count = count;
    fake_synced = synced;
    sync_calls = 0;
    saved_calls = 0;
}

int _ui_browser_sync_calls(void)
{
    return sync_calls;
}

int _ui_browser_edit_saved_calls(void)
{
    return saved_calls;
}
