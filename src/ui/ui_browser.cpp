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
