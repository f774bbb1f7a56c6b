/* selftest_async: opening a photograph in the loupe is asynchronous. The
 * open call returns at once with the camera's preview (or nothing) on
 * show, the develop lands later on the loupe workers; a develop for a
 * photograph closed meanwhile is dropped, opening a second photograph
 * over the first shows the second, and an edit made while the develop
 * runs survives its landing (see selftest.h).
 *
 * UI thread; every wait is bounded and pumps job results itself. The
 * exposure the test sets is put back, and the run's held copies put the
 * sidecar back as it was. */
#include "selftest.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <allegro5/allegro.h>

#include "app/app_loop.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "edit/edit_params.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"

#define ASYNC_PATH 4096
#define CLOSED_WAIT 5.0     /* seconds a develop for a closed photograph is given to land */
#define WAIT_EXPOSURE 1.75f /* the exposure set while the develop runs */
#define CHANGE_EXPOSURE 3u  /* the change kind of the exposure slider */

static const char *file_name(const char *path)
{
    if (!path) return "nothing";
    const char *slash = strrchr(path, '/');
    return slash ? slash + 1 : path;
}

static void drop_kept(void)
{
    ui_develop_drop_kept();
}

/* Step 7: a develop for a photograph closed at once. The results are
 * pumped while a photograph is open and not developed, and also while the
 * closed photograph's develop is still out, so that a develop that would
 * land on it has the chance to; a final read takes a result sent just as
 * the last one was counted off. A develop taken after the close shows as
 * an open photograph, a developed view or a decoded file in hand. The
 * failures. */
static int closed_part(APP_STATE *app, const char *b)
{
    drop_kept();
    ui_develop_open(app, b);
    ui_develop_close(app);
    const double end = al_get_time() + CLOSED_WAIT;
    while (app->queue && ui_develop_state() != 2 && al_get_time() < end &&
           (ui_develop_is_open() || jobs_pending_kind(JOB_DEVELOP) > 0)) {
        jobs_refresh_pools();
        selftest_read_one(app, 0.05);
    }
    while (selftest_read_one(app, 0.01) >= 0) {
    }
    if (ui_develop_is_open() || ui_develop_state() == 2 || ui_develop_raw()) {
        printf("  FAIL: a develop landed on a photograph that had been closed\n");
        return 1;
    }
    printf("async: a develop for a closed photograph was dropped\n");
    return 0;
}

/* Step 8: A and at once B; B must be what is shown. The failures. */
static int second_part(APP_STATE *app, const char *a, const char *b)
{
    drop_kept();
    ui_develop_open(app, a);
    ui_develop_open(app, b);
    if (!selftest_wait_develop(app)) {
        printf("  FAIL: the second develop never arrived\n");
        return 1;
    }
    const char *shown = ui_develop_path();
    if (!shown || strcmp(shown, b) != 0) {
        printf("  FAIL: the photograph shown is %s and should be %s\n", file_name(shown), file_name(b));
        return 1;
    }
    printf("async: opening a second over the first shows the second\n");
    return 0;
}

/* Sets the open edit's exposure (change kind 3) when an edit is open. */
static void set_exposure(APP_STATE *app, float ev)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!open) return;
    EDIT_PARAMS edit = *open;
    edit.exposure = ev;
    ui_develop_apply(app, &edit, CHANGE_EXPOSURE);
}

/* Step 9: an edit made while the develop runs. The failures. */
static int edit_part(APP_STATE *app, const char *a)
{
    drop_kept();
    ui_develop_close(app);
    ui_develop_open(app, a);
    if (!ui_develop_edit()) {
        printf("  FAIL: the edit must be readable while the develop runs\n");
        return 1;
    }
    int failures = 0;
    set_exposure(app, WAIT_EXPOSURE);
    if (!selftest_wait_develop(app)) {
        printf("  FAIL: the develop never arrived\n");
        failures++;
    } else {
        const EDIT_PARAMS *edit = ui_develop_edit();
        if (!edit || fabs((double)edit->exposure - WAIT_EXPOSURE) > 1e-6) {
            printf("  FAIL: a slider moved during the wait must survive it\n");
            failures++;
        } else {
            printf("async: an edit made during the wait is applied when it lands\n");
        }
    }
    set_exposure(app, 0.0f);
    return failures;
}

int selftest_async(APP_STATE *app)
{
    if (!app) return 1;
    static char a[ASYNC_PATH], b[ASYNC_PATH];
    if (!selftest_first_two(app, "async", a, b, sizeof a)) return 0;

    ui_develop_close(app);
    drop_kept();
    ui_shell_layout(app);
    const double t0 = al_get_time();
    if (ui_develop_open(app, a) != 0) {
        printf("  FAIL: %s could not be opened\n", file_name(a));
        printf("async: FAILED\n");
        fflush(stdout);
        return 1;
    }
    const double t1 = al_get_time();
    const int s = ui_develop_state();
    if (app->display) draw_frame(app);
    if (!selftest_wait_develop(app)) {
        printf("  FAIL: the develop never arrived\n");
        printf("async: FAILED\n");
        fflush(stdout);
        return 1;
    }
    const double T = al_get_time() - t0, opened = t1 - t0;
    int failures = 0;
    printf("async: opening returned in %.0f ms, developed in %.0f ms\n", opened * 1000.0, T * 1000.0);
    if (s == 2) {
        printf("async: showing %s at once\n", "the developed image");
        printf("  FAIL: opening did the develop on the thread that draws\n");
        failures++;
    } else {
        printf("async: showing %s at once\n", s == 1 ? "the camera's own preview" : "nothing yet");
        if (T <= 4.0 * opened) {
            printf("  FAIL: opening took %.0f ms of the %.0f the develop took\n", opened * 1000.0, T * 1000.0);
            failures++;
        }
    }
    if (ui_develop_state() != 2) {
        printf("  FAIL: what is on screen afterwards must be the developed image\n");
        failures++;
    }
    if (!ui_develop_raw()) {
        printf("  FAIL: the decoded file must be in hand once the develop has landed\n");
        failures++;
    }
    if (strstr(ui_develop_title(), "opening")) {
        printf("  FAIL: the status line still says it is opening\n");
        failures++;
    }
    fflush(stdout);

    failures += closed_part(app, b);
    failures += second_part(app, a, b);
    failures += edit_part(app, a);
    printf("async: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
