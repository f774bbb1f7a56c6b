/* selftest_stack: the image stack run test (--selftest-stack). Two copies of
 * the first RAW frame shown, "burst-1" and "burst-2", are made in a folder
 * of its own under the temporary folder; one chosen frame must be refused,
 * two must open the Image stack window through the "image-stack" key; the
 * deep-sky, drizzle and result rows of the window must reach the options;
 * a lucky-imaging analysis must grade both frames, and the stack must be
 * written beside them as "burst-1-stack.tif" with the planetary wavelets in
 * its sidecar; a focus stack of the same two must be written and said so.
 *
 * Prints "stack: " lines and "  FAIL: " lines; the last is "stack: ok" or
 * "stack: FAILED". Puts back the stack options of the settings and removes
 * every file and catalog entry it made. UI thread only; the stacks run on
 * the export worker, whose results are pumped here. */
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <allegro5/allegro.h>

#include "app/app_loop.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "platform/platform.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "stack/stack.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_shell.h"
#include "ui/ui_stack.h"

#define STACK_WAIT 300.0    /* seconds a stack or an analysis may take */
#define RESULT_NAME "burst-1-stack.tif"

namespace {

int64_t file_row(APP_STATE *app, const std::string &path)
{
    int64_t id = 0;
    return app->catalog && catalog_file_id(app->catalog, path.c_str(), &id) == CATALOG_OK ? id : 0;
}

/* The file, its sidecar and its catalog row go. */
void forget_file(APP_STATE *app, const std::string &path)
{
    if (path.empty()) return;
    const int64_t id = file_row(app, path);
    if (id) catalog_remove_file(app->catalog, id);
    sidecar_remove(path.c_str());
    unlink(path.c_str());
}

bool exists(const std::string &path)
{
    struct stat sb;
    return !path.empty() && stat(path.c_str(), &sb) == 0 && S_ISREG(sb.st_mode);
}

void draw(APP_STATE *app)
{
    if (app->relayout) ui_shell_layout(app);
    if (app->display) {
        al_set_target_backbuffer(app->display);
        draw_frame(app);
    }
}

/* Sends the "image-stack" key through the router and the toolkit. */
void stack_key(APP_STATE *app)
{
    const int action = shortcut_action_find("image-stack");
    if (action >= 0) selftest_shortcut(app, action);
    draw(app);
}

/* Exactly the two bursts chosen: whether both are. */
bool choose_both(APP_STATE *app, const std::string &one, const std::string &two)
{
    const int64_t ids[2] = {file_row(app, one), file_row(app, two)};
    return ids[0] && ids[1] && ui_browser_choose_rows(app, ids, 2) == 2;
}

/* The deep-sky, drizzle and result rows of the open window reach the
 * options: the failures (0 or 1, it stops at the first). */
int dialog_rows(APP_STATE *app)
{
    STACK_OPTIONS o;
    const int h = ui_stack_set_deepsky(app, 3, 24, 57, 9, 0, 1, &o);
    const int l = ui_stack_set_deepsky(app, 4, 24, 57, 9, 0, 0, &o);
    printf("stack: deep-sky reads kappa %d and %d tenths, stars at %d, weigh %d, wide %d; kappa enabled %d then %d\n",
           o.kappa_low, o.kappa_high, o.star_sigma, o.weigh, o.wide_field, h, l);
    if (o.mode != 3 || o.reject != 4 || o.kappa_low != 24 || o.kappa_high != 57 ||
        o.star_sigma != 9 || o.weigh != 0 || o.wide_field != 0) {
        printf("  FAIL: the deep-sky controls must reach the options\n");
        return 1;
    }
    if (h != 1 || l != 0) {
        printf("  FAIL: kappa must be enabled for linear fit and not for percentile clipping\n");
        return 1;
    }

    const int m = ui_stack_set_drizzle(app, 2, 3, 45, 0, 2, &o);
    const int n = ui_stack_set_drizzle(app, 0, 3, 45, 1, 2, &o);
    printf("stack: deep-sky reads drizzle %d at %dx, drop %d, mosaic %d, comet %d; shown %d then %d\n", o.drizzle,
           o.drizzle_scale, o.drizzle_drop, o.mosaic, o.comet, m, n);
    if (o.drizzle_scale != 3 || o.drizzle_drop != 45 || o.mosaic != 1 || o.drizzle != 0 || o.comet != 0) {
        printf("  FAIL: the drizzle, mosaic and comet controls must reach the options, a mosaic without comet\n");
        return 1;
    }
    if (m != 3 || n != 0) {
        printf("  FAIL: the drizzle's sliders must show with a drizzle, the comet list grey with a mosaic\n");
        return 1;
    }

    int shown = 1;
    for (int mode = 0; mode <= 3; mode++)
        if (ui_stack_set_result_edit(app, mode, mode & 1, !(mode & 1), &o) != 1) shown = 0;
    printf("stack: the result rows read ref_edit %d, devignette %d; shown in every mode %d\n", o.ref_edit,
           o.devignette, shown);
    if (!shown || o.ref_edit != 1 || o.devignette != 0) {
        printf("  FAIL: the reference edit and vignetting rows must show in every mode and reach the options\n");
        return 1;
    }
    return 0;
}

/* Lucky imaging: the analysis grades both frames, then Stack starts. The
 * failures; *started is set when the stack task started. */
int lucky_run(APP_STATE *app, bool *started)
{
    ui_stack_set_lucky(app, 64);
    if (ui_stack_analyse(app) != 0) {
        printf("  FAIL: Analyse must start\n");
        return 1;
    }
    const double end = al_get_time() + STACK_WAIT;
    while (ui_stack_graded_count() < 2 && ui_stack_is_open(app) && al_get_time() < end) {
        jobs_refresh_pools();
        task_tick();
        ui_shell_refresh_status(app);
        selftest_read_one(app, 0.05);
    }
    const size_t graded = ui_stack_graded_count(), points = ui_stack_point_count();
    printf("stack: analysis graded %zu frames, %zu alignment points\n", graded, points);
    draw(app);
    if (graded != 2 || points == 0) {
        printf("  FAIL: the analysis must grade both frames and place points\n");
        return 1;
    }
    if (ui_stack_start(app) != 0) {
        printf("  FAIL: Stack must start the stack\n");
        return 1;
    }
    *started = true;
    return 0;
}

} // namespace

void selftest_wait_stack(APP_STATE *app, double limit)
{
    const double end = al_get_time() + limit;
    while (app && ui_browser_stack_running() && al_get_time() < end) {
        jobs_refresh_pools();
        task_tick();
        ui_shell_refresh_status(app);
        if (selftest_read_one(app, 0.05) < 0 && !app->queue) al_rest(0.05);
    }
    if (app) ui_shell_refresh_status(app);
}

int selftest_stack(APP_STATE *app)
{
    if (!app) return 1;
    ui_browser_tick(app);
    const STACK_OPTIONS saved = app->settings.stack;
    const char *first = selftest_first_raw(app);
    if (!first || !app->catalog) {
        printf("stack: FAILED, no photograph to copy\n");
        fflush(stdout);
        return 1;
    }
    const std::string source = first;
    std::string kept;
    if (ui_browser_tree_selected_path()) kept = ui_browser_tree_selected_path();
    else if (ui_browser_folder()[0]) kept = ui_browser_folder();
    const std::string loupe = ui_develop_path() ? ui_develop_path() : "";

    /* the frames: copies in a folder of the run's own */
    char made[1024];
    const char *dot = strrchr(platform_basename(source.c_str()), '.');
    const std::string ext = dot ? dot : "";
    std::string folder, one, two;
    if (selftest_temp_folder(made, sizeof made, "veltrano-stack-test")) {
        folder = made;
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        one = folder + "/burst-1" + ext;
        two = folder + "/burst-2" + ext;
    }
    if (folder.empty() || selftest_copy_file(source.c_str(), one.c_str()) != 0 ||
        selftest_copy_file(source.c_str(), two.c_str()) != 0) {
        if (!folder.empty()) selftest_empty_folder(folder.c_str());
        printf("stack: FAILED, the test frames could not be copied\n");
        fflush(stdout);
        return 1;
    }

    /* the stacks read their frames with the quick demosaic (the settings
     * keep theirs): what is tested is the window and the tasks, and the
     * thirteen full developments of the run stay within its time */
    jobs_set_demosaic(app->settings.demosaic_view, 0);
    int failed = 0;
    bool started = false;
    ui_browser_open_folder(app, folder.c_str());
    ui_browser_tick(app);
    ui_browser_choose_rows(app, NULL, 0);
    ui_browser_choose_alone(app, 0);
    stack_key(app);
    printf("stack: with one frame selected: %s\n", app->status);
    const bool refused = !ui_stack_is_open(app) && strstr(app->status, "select") != NULL;
    if (!refused) {
        printf("  FAIL: one frame must be refused, saying what to select\n");
        failed++;
    }
    if (ui_stack_is_open(app)) ui_stack_hide(app);
    choose_both(app, one, two);
    stack_key(app);
    if (!ui_stack_is_open(app)) {
        printf("  FAIL: two frames must open the image stack window (%s)\n", app->status);
        failed++;
    } else if (refused) {
        failed += dialog_rows(app);
        if (!failed) failed += lucky_run(app, &started);
    }

    /* the lucky stack's result */
    if (ui_stack_is_open(app)) ui_stack_hide(app);
    std::string result;
    if (started) {
        selftest_wait_stack(app, STACK_WAIT);
        ui_browser_tick(app);
        result = ui_browser_last_stack_path();
        printf("stack: %s\n", app->status);
        if (result.find(RESULT_NAME) == std::string::npos || !exists(result)) {
            printf("  FAIL: " RESULT_NAME " must be written beside the frames\n");
            failed++;
        }
        const char *cursor = ui_browser_cursor_path();
        if (!cursor || result != cursor) {
            printf("  FAIL: the cursor must be on the stacked file\n");
            failed++;
        }
        EDIT_PARAMS edit;
        edit_params_init(&edit);
        const double gain = exists(result) && sidecar_read_edit(result.c_str(), &edit) == 0
                                ? (double)edit.wavelet_gain[0]
                                : -1.0;
        printf("stack: the result's sidecar starts its wavelets at %.0f%%\n", gain);
        if (!(gain > 0)) {
            printf("  FAIL: a lucky stack must open with the planetary wavelets\n");
            failed++;
        }
    }

    /* the focus stack of the same two */
    if (started && !failed) {
        forget_file(app, result);
        ui_browser_open_folder(app, folder.c_str());
        ui_browser_tick(app);
        choose_both(app, one, two);
        stack_key(app);
        const bool open = ui_stack_is_open(app);
        const bool focus_started = open && ui_stack_set_focus(app, 1) == 0 && ui_stack_start(app) == 0;
        if (!focus_started) {
            printf("  FAIL: the window must stack two frames by focus stacking\n");
            failed++;
        }
        if (ui_stack_is_open(app)) ui_stack_hide(app);
        if (focus_started) {
            selftest_wait_stack(app, STACK_WAIT);
            ui_browser_tick(app);
            result = ui_browser_last_stack_path();
            printf("stack: %s\n", app->status);
            if (!strstr(app->status, "focus stacked") || result.find(RESULT_NAME) == std::string::npos ||
                !exists(result)) {
                printf("  FAIL: a focus stack must be written beside the frames and said so\n");
                failed++;
            }
        }
    }

    /* put everything back; the loupe leaves the stacked file first */
    const char *open_now = ui_develop_path();
    if (open_now && !folder.empty() && strncmp(open_now, (folder + "/").c_str(), folder.size() + 1) == 0) {
        if (loupe.empty() || selftest_open_photograph(app, loupe.c_str()) != 0) ui_develop_close(app);
    }
    if (!kept.empty()) ui_browser_open_folder(app, kept.c_str());
    forget_file(app, one);
    forget_file(app, two);
    if (!result.empty() && result.compare(0, folder.size() + 1, folder + "/") == 0) forget_file(app, result);
    selftest_empty_folder(folder.c_str());
    app->settings.stack = saved;
    jobs_set_demosaic(app->settings.demosaic_view, app->settings.demosaic_export);
    app_settings_save(&app->settings);
    printf("stack: %s\n", failed ? "FAILED" : "ok");
    fflush(stdout);
    return failed ? 1 : 0;
}
