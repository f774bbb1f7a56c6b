/* ui_develop: this build's develop view, without a loupe (see
 * ui_develop.h). UI thread. */
#include "ui_develop.h"

#include <cstdio>

#include "platform/platform.h"

static char title[256];

int ui_develop_open(APP_STATE *app, const char *path)
{
    (void)app;
    snprintf(title, sizeof title, "%.180s: this build has no loupe to open it in",
             path ? platform_basename(path) : "");
    return -1;
}

const char *ui_develop_title(void)
{
    return title;
}

const char *ui_develop_path(void)
{
    return NULL;
}

void ui_develop_close(APP_STATE *app)
{
    (void)app;
}

int ui_develop_drop_kept(void)
{
    return 0;
}

void ui_develop_free_retired(void)
{
}

void ui_develop_set_preview_edge(APP_STATE *app, int edge)
{
    (void)app;
    (void)edge;
}

int ui_develop_set_soft_proof(APP_STATE *app, int on)
{
    (void)app;
    (void)on;
    return 0;
}

int ui_develop_tick(APP_STATE *app)
{
    (void)app;
    return 0;
}

int ui_develop_redraw_pending(void)
{
    return 0;
}

int ui_develop_quick_render(void)
{
    return 0;
}

int ui_develop_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    (void)app;
    (void)result;
    return 0;
}

void ui_develop_rerender_path(APP_STATE *app, const char *path)
{
    (void)app;
    (void)path;
}
