/* selftest_held: a photograph opened a moment ago comes back from the
 * photographs the develop view keeps decoded, faster than a develop off
 * the disk; once the hold is emptied it is read again, and a develop_keep
 * of 0 holds nothing (see selftest.h).
 *
 * The timings compare a reopen from memory with a develop of the other
 * photograph. Both share the quick render of the preview, so the develop
 * is longer by the decode alone, which on a loaded machine is less than
 * the noise of one sample: each side is timed HELD_SAMPLES times and its
 * quickest sample counts, and before each is timed the view is let go
 * idle, so that it does not share the processors with the render the step
 * before left running. UI thread; every wait is bounded. */
#include "selftest.h"

#include <cstdio>

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"

#define HELD_PATH 4096
#define HELD_SAMPLES 3 /* timings of each kind; the quickest counts */

/* Opens path after the renders out have come back: the milliseconds it
 * took to open and develop, or -1 when it did not. */
static double timed_open(APP_STATE *app, const char *path)
{
    selftest_wait_preview(app);
    const double start = al_get_time();
    if (selftest_open_photograph(app, path) != 0) return -1.0;
    return (al_get_time() - start) * 1000.0;
}

static int failed_to_open(const char *which)
{
    printf("held: FAILED, the %s photograph would not open\n", which);
    fflush(stdout);
    return 1;
}

/* With a kept and b open: reopens a from memory, the quickest of the
 * samples into *ms (b opened from memory between them); *kept 1 when every
 * reopen took a kept photograph. 0, or -1 when an open failed. */
static int time_reopen(APP_STATE *app, const char *a, const char *b, double *ms, int *kept)
{
    *kept = 1;
    for (int i = 0; i < HELD_SAMPLES; i++) {
        if (i > 0 && selftest_open_photograph(app, b) != 0) return -1;
        const double t = timed_open(app, a);
        if (t < 0) return -1;
        if (i == 0 || t < *ms) *ms = t;
        if (!ui_develop_last_open_kept()) *kept = 0;
    }
    return 0;
}

/* With a open: develops b with the hold emptied, the quickest of the
 * samples into *ms (a reopened between them, b not held); *kept 1 when
 * any of them took a kept photograph. 0, or -1 when an open failed. */
static int time_develop(APP_STATE *app, const char *a, const char *b, double *ms, int *kept)
{
    *kept = 0;
    for (int i = 0; i < HELD_SAMPLES; i++) {
        if (i > 0 && selftest_open_photograph(app, a) != 0) return -1;
        ui_develop_drop_kept();
        const double t = timed_open(app, b);
        if (t < 0) return -1;
        if (i == 0 || t < *ms) *ms = t;
        if (ui_develop_last_open_kept()) *kept = 1;
    }
    return 0;
}

int selftest_held(APP_STATE *app)
{
    if (!app) return 1;
    ui_browser_tick(app);
    const char *list[2] = {nullptr, nullptr};
    static char a[HELD_PATH], b[HELD_PATH];
    if (ui_browser_list_paths(list, 2) < 2 || !list[0] || !list[1]) {
        printf("held: SKIP, the folder has fewer than two photographs\n");
        fflush(stdout);
        return 0;
    }
    const int32_t keep = app->settings.develop_keep;
    if (keep <= 0) {
        printf("held: SKIP, nothing is being held\n");
        fflush(stdout);
        return 0;
    }
    snprintf(a, sizeof a, "%s", list[0]);
    snprintf(b, sizeof b, "%s", list[1]);

    if (selftest_open_photograph(app, a) != 0) return failed_to_open("first");
    if (selftest_open_photograph(app, b) != 0) return failed_to_open("second");
    double reopened = 0, developed = 0;
    int from_memory = 0, read_again = 0;
    if (time_reopen(app, a, b, &reopened, &from_memory) != 0) return failed_to_open("first");
    int failures = 0;
    printf("held: reopened in %.0f ms, %d held, %s\n", reopened, ui_develop_kept_count(),
           from_memory ? "from memory" : "off the disk");
    if (!from_memory) {
        printf("  FAIL: a photograph opened a moment ago must come back from memory\n");
        failures++;
    }

    if (time_develop(app, a, b, &developed, &read_again) != 0) return failed_to_open("second");
    printf("held: developed in %.0f ms\n", developed);
    if (read_again) {
        printf("  FAIL: after the hold was emptied the photograph must be read again\n");
        failures++;
    }
    if (reopened >= developed) {
        printf("  FAIL: reopening from memory was no faster than developing\n");
        failures++;
    }
    if (ui_develop_kept_count() == 0) {
        printf("  FAIL: nothing was held after opening two photographs\n");
        failures++;
    }

    ui_develop_drop_kept();
    app->settings.develop_keep = 0;
    selftest_open_photograph(app, a);
    selftest_open_photograph(app, b);
    if (ui_develop_kept_count() > 0) {
        printf("  FAIL: zero should hold nothing, %d held\n", ui_develop_kept_count());
        failures++;
    }
    app->settings.develop_keep = keep;
    printf("held: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
