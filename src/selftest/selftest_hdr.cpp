/* selftest_hdr: an HDR merge through the interface, on two copies of one
 * bright RAW frame in a folder of the test's own under TMPDIR: one chosen
 * frame is refused with a status line that says what to select, two open
 * the Merge to HDR dialog, which shows a preview and another after a
 * change; Merge runs the task, which writes "bracket-1-hdr.tif" beside the
 * frames at 0 stops from each other; the result becomes the grid's cursor,
 * gets a lit thumbnail and opens in the loupe as a photograph.
 *
 * UI thread only; pumps the job results and the task list itself. The
 * user's photographs are only read (copied); the folder, its files and
 * their catalog rows are removed at the end, and the HDR options the merge
 * keeps are put back in memory (settings.json is held by the harness). */
#include <allegro5/allegro.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "input/shortcut.h"
#include "platform/platform.h"
#include "raw/img_kind.h"
#include "selftest/selftest.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_hdr.h"
#include "ui/ui_shell.h"

namespace {

constexpr int BRIGHTNESS_TURNS = 300;   /* turns to wait for a grid thumbnail's brightness */
constexpr int RESULT_TURNS = 3000;      /* the same for the merged file's thumbnail */
constexpr double PREVIEW_LIMIT = 120;   /* seconds for one preview */
constexpr double MERGE_LIMIT = 600;     /* seconds for the merge task */
constexpr float BRIGHT_SOURCE = 0.16f;  /* a thumbnail brighter than this is a fair source */
constexpr float LIT = 0.05f;            /* a thumbnail above this shows a photograph */
constexpr double LOUPE_MEAN = 10;       /* the loupe's mean brightness of a shown photograph */

int failures;

void fail(const char *what)
{
    printf("  FAIL: %s\n", what);
    failures++;
}

int exists(const std::string &path)
{
    struct stat st;
    return !path.empty() && lstat(path.c_str(), &st) == 0;
}

/* The first RAW frame of the grid whose thumbnail is bright enough to
 * judge, else the first RAW frame at all. */
std::string pick_source(APP_STATE *app)
{
    for (int i = 0; i < ui_browser_count(); i++) {
        const char *p = ui_browser_item_path(i);
        if (!p || !img_kind_is_raw(img_kind_of_path(p))) continue;
        const std::string path = p;
        float b = -1;
        for (int k = 0; k < BRIGHTNESS_TURNS && !ui_browser_thumb_brightness(i, &b); k++) selftest_pump(app);
        if (b > BRIGHT_SOURCE) return path;
    }
    const char *first = selftest_first_raw(app);
    return first ? first : "";
}

/* Takes a frame out of the catalog, with its sidecar and file. */
void forget_frame(APP_STATE *app, const std::string &path)
{
    int64_t id = 0;
    if (app->catalog && catalog_file_id(app->catalog, path.c_str(), &id) == 0) catalog_remove_file(app->catalog, id);
    sidecar_remove(path.c_str());
    unlink(path.c_str());
}

/* Only entry 0 chosen, the cursor on it. */
void choose_first(APP_STATE *app)
{
    ui_browser_choose_all(app, 0);
    ui_browser_choose_alone(app, 0);
}

/* The first two entries chosen. */
void choose_both(APP_STATE *app)
{
    choose_first(app);
    ui_browser_choose(app, 1, 1, 0);
}

void send_merge_key(APP_STATE *app)
{
    selftest_shortcut(app, shortcut_action_find("hdr-merge"));
}

/* Waits for a preview after the count seen so far: 1 shown, 0 failed or
 * never came (printed). */
int wait_preview(APP_STATE *app, size_t which, size_t shown, const std::string &source)
{
    const size_t failed = ui_hdr_preview_failures(nullptr);
    const double end = al_get_time() + PREVIEW_LIMIT;
    while (ui_hdr_preview_count() == shown && ui_hdr_preview_failures(nullptr) == failed && al_get_time() < end) {
        jobs_refresh_pools();
        selftest_read_one(app, 0.05);
    }
    const char *why = nullptr;
    if (ui_hdr_preview_failures(&why) != failed) {
        printf("hdr: preview %zu refused: %s (copied from %s)\n", which, why ? why : "",
               platform_basename(source.c_str()));
        return 0;
    }
    const int came = ui_hdr_preview_count() > shown;
    printf("hdr: preview %zu %s\n", which, came ? "shown" : "never came");
    return came;
}

/* The dialog on two frames: two previews, then Merge. */
void run_dialog(APP_STATE *app, const std::string &source)
{
    ui_hdr_reset_options(app);
    size_t shown = 0;
    for (size_t which = 1; which <= 2; which++) {
        if (!wait_preview(app, which, shown, source)) {
            fail("the dialog must show a preview, and another after a change");
            ui_hdr_set_ghost_threshold(app, 0.6);
            return;
        }
        shown = ui_hdr_preview_count();
        ui_hdr_set_ghost_threshold(app, which == 1 ? 1.0 : 0.6);
    }
    if (ui_hdr_merge(app) != 0) fail("the dialog's Merge must start the merge");
}

/* The merged file in the grid and in the loupe. */
void check_result(APP_STATE *app, const std::string &result)
{
    const char *cursor = ui_browser_cursor_path();
    if (!cursor || result != cursor) {
        fail("the cursor must be on the merged file");
        return;
    }
    const int index = selftest_frame_of(result.c_str());
    float b = -1;
    for (int k = 0; k < RESULT_TURNS && !ui_browser_thumb_brightness(index, &b); k++) selftest_pump(app);
    printf("hdr: its thumbnail is %.3f bright\n", (double)b);
    if (!(b > LIT)) {
        fail("the merged file must have a thumbnail in the grid");
        return;
    }
    if (failures) return;
    if (!selftest_ensure_photograph(app)) {
        fail("the merged TIFF must develop");
        return;
    }
    ui_shell_open_cursor(app);
    ui_develop_zoom_fit(app);
    ui_shell_layout(app);
    selftest_wait_preview(app);
    double means[10], spreads[10];
    selftest_preview_bands_rgb(app, means, spreads);
    double mean = 0;
    for (double m : means) mean += m / 10;
    if (app->options.shot_png[0]) selftest_shot(app, app->options.shot_png);
    const char *open = ui_develop_is_open() ? ui_develop_path() : nullptr;
    printf("hdr: the merged TIFF opens in the loupe, %s, mean brightness %.1f\n",
           open ? platform_basename(open) : "nothing", mean);
    if (!open || result != open || !(mean >= LOUPE_MEAN)) fail("the merged TIFF must open, and show a photograph");
    selftest_shortcut(app, shortcut_action_find("back-to-grid"));
}

} // namespace

int selftest_hdr(APP_STATE *app)
{
    failures = 0;
    ui_browser_tick(app);
    const std::string source = app->catalog ? pick_source(app) : "";
    if (source.empty()) {
        printf("hdr: FAILED, no photograph to copy\n");
        fflush(stdout);
        return 1;
    }
    const char *selected = ui_browser_tree_selected_path();
    const std::string remembered = selected && selected[0] ? selected : ui_browser_folder();
    const HDR_OPTIONS kept_options = app->settings.hdr;
    const int32_t kept_present = app->settings.hdr_present;

    const char *tmp = getenv("TMPDIR");
    const std::string typed = std::string(tmp && tmp[0] ? tmp : "/tmp") + "/veltrano-hdr-test";
    char absolute[1024];
    if (exists(typed)) selftest_empty_folder(typed.c_str());
    mkdir(typed.c_str(), 0700);
    const std::string folder = absolute_folder(typed.c_str(), absolute) ? absolute : typed;
    const char *dot = strrchr(platform_basename(source.c_str()), '.');
    const std::string ext = dot ? dot : "";
    const std::string one = folder + "/bracket-1" + ext, two = folder + "/bracket-2" + ext;
    if (selftest_copy_file(source.c_str(), one.c_str()) != 0 || selftest_copy_file(source.c_str(), two.c_str()) != 0) {
        printf("hdr: FAILED, the test frames could not be copied\n");
        fflush(stdout);
        selftest_empty_folder(folder.c_str());
        return 1;
    }

    /* one frame is refused, two open the dialog */
    ui_browser_open_folder(app, folder.c_str());
    choose_first(app);
    send_merge_key(app);
    printf("hdr: with one frame selected: %s\n", app->status);
    const int refused = !ui_browser_hdr_running() && !ui_hdr_is_open(app) && strstr(app->status, "select");
    if (!refused) fail("one frame must be refused, saying what to select");
    choose_both(app);
    send_merge_key(app);
    if (!ui_hdr_is_open(app)) {
        printf("  FAIL: two frames must open the HDR dialog (%s)\n", app->status);
        failures++;
    } else if (!refused) {
        ui_hdr_reset_options(app);
        ui_hdr_set_ghost_threshold(app, 0.6);
    } else {
        run_dialog(app, source);
    }

    /* the merge task */
    if (ui_hdr_is_open(app)) ui_hdr_hide(app);
    printf("hdr: %s\n", app->status);
    const double end = al_get_time() + MERGE_LIMIT;
    while (ui_browser_hdr_running() && al_get_time() < end) {
        jobs_refresh_pools();
        task_tick();
        selftest_read_one(app, 0.05);
    }
    const std::string result = ui_browser_last_hdr_path();
    printf("hdr: %s\n", app->status);
    if (result.find("bracket-1-hdr.tif") == std::string::npos || !exists(result))
        fail("bracket-1-hdr.tif must be written beside the frames");
    if (!strstr(app->status, "2 frames merged") || !strstr(app->status, "+0.0, +0.0 stops"))
        fail("the same frame twice must merge at 0 stops from itself");
    if (!result.empty()) check_result(app, result);

    /* clean-up: the loupe lets go of the merged file before it goes */
    if (ui_develop_is_open() && ui_develop_path() && folder.compare(0, folder.size(), ui_develop_path(), folder.size()) == 0)
        ui_develop_close(app);
    if (!remembered.empty()) ui_browser_open_folder(app, remembered.c_str());
    forget_frame(app, one);
    forget_frame(app, two);
    if (!result.empty()) forget_frame(app, result);
    selftest_empty_folder(folder.c_str());
    task_remove_finished();
    app->settings.hdr = kept_options;
    app->settings.hdr_present = kept_present;
    printf("hdr: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}
