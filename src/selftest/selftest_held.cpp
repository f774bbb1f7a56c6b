/* selftest_held: a photograph opened a moment ago comes back from the
 * photographs the develop view keeps decoded, faster than a develop off
 * the disk; once the hold is emptied it is read again, and a develop_keep
 * of 0 holds nothing (see selftest.h).
 *
 * The timings compare a reopen from memory with a develop of the other
 * photograph. Both end with the same quick render of the preview, so the
 * develop is longer by the decode alone, which on a loaded machine is less
 * than the noise of one sample. So each kind is timed HELD_SAMPLES times,
 * the two in turns, and the quickest sample of each counts; before each
 * the view is let go idle and the jobs out come back, so that no timing
 * shares the processors with the render the step before left running.
 * UI thread; every wait is bounded. */
#include "selftest.h"

#include <cstdio>

#include <allegro5/allegro.h>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"

#define HELD_PATH 4096
#define HELD_SAMPLES 3         /* timings of each kind; the quickest counts */
#define HELD_QUIET_LIMIT 120.0 /* seconds waited for the jobs out before a timing */

/* Opens path once the renders and every other job out have come back
 * (each wait bounded): the milliseconds it took to open and develop, or -1
 * when it did not. */
static double timed_open(APP_STATE *app, const char *path)
{
    selftest_wait_preview(app);
    const double end = al_get_time() + HELD_QUIET_LIMIT;
    while (app->queue && jobs_pending() > 0 && al_get_time() < end) {
        jobs_refresh_pools();
        selftest_read_one(app, 0.05);
    }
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

/* The samples, with a kept and b open: a reopened, the hold emptied, b
 * developed, in turns, so that a change in the machine's load falls on
 * both kinds alike. */
struct HELD_TIMES {
    double reopened, developed;  /* the quickest sample of each kind, ms */
    int from_memory;             /* every reopen took a kept photograph */
    int read_again;              /* no develop took one */
    int held;                    /* photographs kept after the first reopen */
    int failed;                  /* 1 a reopen, 2 a develop did not open */
};

static void time_both(APP_STATE *app, const char *a, const char *b, HELD_TIMES *t)
{
    *t = HELD_TIMES{};
    t->from_memory = t->read_again = 1;
    for (int i = 0; i < HELD_SAMPLES; i++) {
        const double r = timed_open(app, a);
        if (r < 0) {
            t->failed = 1;
            return;
        }
        if (i == 0 || r < t->reopened) t->reopened = r;
        if (!ui_develop_last_open_kept()) t->from_memory = 0;
        if (i == 0) t->held = ui_develop_kept_count();
        ui_develop_drop_kept();
        const double d = timed_open(app, b);
        if (d < 0) {
            t->failed = 2;
            return;
        }
        if (i == 0 || d < t->developed) t->developed = d;
        if (ui_develop_last_open_kept()) t->read_again = 0;
    }
}

int selftest_held(APP_STATE *app)
{
    if (!app) return 1;
    static char a[HELD_PATH], b[HELD_PATH];
    if (!selftest_first_two(app, "held", a, b, sizeof a)) return 0;
    const int32_t keep = app->settings.develop_keep;
    if (keep <= 0) {
        printf("held: SKIP, nothing is being held\n");
        fflush(stdout);
        return 0;
    }

    if (selftest_open_photograph(app, a) != 0) return failed_to_open("first");
    if (selftest_open_photograph(app, b) != 0) return failed_to_open("second");
    HELD_TIMES t;
    time_both(app, a, b, &t);
    if (t.failed == 1) return failed_to_open("first");
    int failures = 0;
    printf("held: reopened in %.0f ms, %d held, %s\n", t.reopened, t.held,
           t.from_memory ? "from memory" : "off the disk");
    if (!t.from_memory) {
        printf("  FAIL: a photograph opened a moment ago must come back from memory\n");
        failures++;
    }
    if (t.failed == 2) return failed_to_open("second");
    printf("held: developed in %.0f ms\n", t.developed);
    if (!t.read_again) {
        printf("  FAIL: after the hold was emptied the photograph must be read again\n");
        failures++;
    }
    if (t.reopened >= t.developed) {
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
