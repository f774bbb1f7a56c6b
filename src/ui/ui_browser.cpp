/* ui_browser: this build's browser, which counts the photographs of the
 * folder it is given (see ui_browser.h). UI thread; the folder and its
 * count are file statics. */
#include "ui_browser.h"

#include <cstdio>
#include <cstring>
#include <dirent.h>

#include "app/velt_jobs.h"
#include "q_log.h"
#include "raw/img_kind.h"

static char shown[4096];
static char status[256];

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
