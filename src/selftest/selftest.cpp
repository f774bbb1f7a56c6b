/* selftest: the dispatch of the --selftest options (the first test in the
 * order whose option is set runs), the screenshot, the window tests this
 * build has (notices, the button row), the refusal of writing tests on the
 * account's own profile, the forced fault of test builds, and the tests
 * this build does not have yet, which say "SKIP, not built" (see
 * selftest.h). UI thread. */
#include "selftest.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

#include <allegro5/allegro.h>

#include "app/app_loop.h"
#include "app/app_options.h"
#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "ui/ui_gridmenu.h"
#include "ui/ui_help.h"
#include "ui/ui_output.h"
#include "ui/ui_shell.h"
#include "ui/ui_adjust.h"
#include "ui/ui_meta.h"
#include "ui/ui_shortcuts.h"
#include "ui/ui_export.h"
#include "ui/ui_tasks.h"
#include "app/task.h"

// ---- the dispatch ----

#define PICK_PARITY (-2) /* the row's option is the parity folder */
#define PICK_SHOT (-3)   /* the row's option is the shot's file */

// A flag of 0 or more is an index into options->selftest_flags. The two PICK values are negative
// so that they can never be taken for such an index, and they are tested against a path string
// instead. A run function returns 0 for passed or skipped and anything else for failed.
struct DISPATCH_ROW {
    int flag; /* APP_SELFTEST_FLAG, PICK_PARITY or PICK_SHOT */
    const char *name;
    int (*run)(APP_STATE *app);
};

// Adapter to the table's signature: the parity run needs the folder alone, not the application
// state.
static int run_parity(APP_STATE *app)
{
    return selftest_parity(app->options.parity_dir);
}

// Turns the shot's 0 or -1 into the 0 or 1 that the tests report.
static int run_shot(APP_STATE *app)
{
    return selftest_shot(app, app->options.shot_png) == 0 ? 0 : 1;
}

/* The dispatch order: the first row whose option is set picks the test. */
static const DISPATCH_ROW ORDER[] = {
    {PICK_PARITY, "parity", run_parity},
    {SELFTEST_TREE, "tree", selftest_tree},
    {SELFTEST_SELECTION, "selection", selftest_selection},
    {SELFTEST_KEYS, "keys", selftest_keys},
    {SELFTEST_BUTTONS, "buttons", selftest_buttons},
    {SELFTEST_ROUTING, "routing", selftest_routing},
    {SELFTEST_SPLASH, "splash", selftest_splash},
    {SELFTEST_REGIONS, "regions", selftest_regions},
    {SELFTEST_COPIES, "copies", selftest_copies},
    {SELFTEST_COPYALL, "copyall", selftest_copyall},
    {SELFTEST_QUEUE, "queue", selftest_queue},
    {SELFTEST_EXPORT_RUN, "export-run", selftest_export_run},
    {SELFTEST_SHEET_RUN, "sheet-run", selftest_sheet_run},
    {SELFTEST_LEVELS, "levels", selftest_levels},
    {SELFTEST_STRAIGHTEN, "straighten", selftest_straighten},
    {SELFTEST_HSL, "hsl", selftest_hsl},
    {SELFTEST_SEARCH, "search", selftest_search},
    {SELFTEST_ORDER, "order", selftest_order},
    {SELFTEST_EDITOR, "editor", selftest_editor},
    {SELFTEST_PROOF, "proof", selftest_proof},
    {SELFTEST_HDR, "hdr", selftest_hdr},
    {SELFTEST_NOTIFY, "notify", selftest_notify},
    {SELFTEST_STACK, "stack", selftest_stack},
    {SELFTEST_BACKUP, "backup", selftest_backup},
    {PICK_SHOT, "shot", run_shot},
    {SELFTEST_PASTE, "paste", selftest_paste},
    {SELFTEST_CLIPPING, "clipping", selftest_clipping},
    {SELFTEST_HELP, "help", selftest_help},
    {SELFTEST_SLIDERS, "sliders", selftest_sliders},
    {SELFTEST_PLUGINS, "plugins", selftest_plugins},
    {SELFTEST_CURSORS, "cursors", selftest_cursors},
    {SELFTEST_ASYNC, "async", selftest_async},
    {SELFTEST_DIALOGS, "dialogs", selftest_dialogs},
    {SELFTEST_CLAIMS, "claims", selftest_claims},
    {SELFTEST_PANES, "panes", selftest_panes},
    {SELFTEST_WORKSPACE, "workspace", selftest_workspace},
    {SELFTEST_HELD, "held", selftest_held},
    {SELFTEST_PREVIEW, "preview", selftest_preview},
};
// Cast to int so that row numbers, which may be -1, are compared as signed values.
#define ORDER_ROWS ((int)(sizeof ORDER / sizeof ORDER[0]))

// The result is a row number of ORDER, not a flag. With the tree and levels flags both set, row 1
// (tree) wins over row 13 (levels). The shot's row stands above paste and help, so when a shot
// file is given those two flags do not start their tests but tell selftest_shot what to put on
// screen.
int selftest_pick(const APP_OPTIONS *options)
{
    if (!options) return -1;
    for (int i = 0; i < ORDER_ROWS; i++) {
        const int flag = ORDER[i].flag;
        // The sign test must come before the lookup: a PICK value whose path is empty reaches the
        // last clause too, and would index in front of the array.
        if ((flag == PICK_PARITY && options->parity_dir[0]) || (flag == PICK_SHOT && options->shot_png[0]) ||
            (flag >= 0 && options->selftest_flags[flag]))
            return i;
    }
    return -1;
}

const char *selftest_pick_name(int pick)
{
    return pick >= 0 && pick < ORDER_ROWS ? ORDER[pick].name : "";
}

// Folds every non-zero result into 1, so a test may return a count of failures or -1. The flush
// brings out the lines of tests that return early without flushing themselves.
int selftest_run(APP_STATE *app, int pick)
{
    if (!app || pick < 0 || pick >= ORDER_ROWS) return -1;
    const int result = ORDER[pick].run(app);
    fflush(stdout);
    return result != 0 ? 1 : 0;
}

// Empty means no fault is forced. It holds 31 characters and the terminator; a longer name is cut
// and then no longer equals the test's full name.
static char forced_fault[32];

void selftest_set_forced_fault(const char *name)
{
    snprintf(forced_fault, sizeof forced_fault, "%s", name ? name : "");
}

// The stored name is checked for emptiness first; otherwise a caller passing "" would match the
// state in which no fault is set.
int selftest_forced_fault(const char *name, const char *where)
{
    if (!forced_fault[0] || !name || strcmp(forced_fault, name) != 0) return 0;
    printf("  FAIL: forced by the test build at %s\n", where ? where : "?");
    fflush(stdout);
    return 1;
}

// ---- the screenshot ----

/* Four tasks that never do any work (their items name paths that do not
 * exist and nothing ticks the list): a paused export, a running gallery, a
 * stopped export and a queued cache task, shown in the Tasks window. */
static void shot_tasks(APP_STATE *app)
{
    const int32_t first = task_create(TASK_EXPORT, "JPEG into Photographs");
    for (int i = 0; i < 128; i++) task_add_file(first, "/some/photograph.CR3", nullptr);
    const int32_t gallery = task_create(TASK_GALLERY, "Holiday, the long one");
    task_add_file(gallery, "/some/folder", nullptr);
    const int32_t third = task_create(TASK_EXPORT, "TIFF into Archive");
    for (int i = 0; i < 40; i++) task_add_file(third, "/some/photograph.CR3", nullptr);
    const int32_t cache = task_create(TASK_CACHE, "");
    task_add_file(cache, "/some/folder", nullptr);
    // The states come from these calls alone: the third task is stopped without having been
    // started, and the cache task is left as it was created.
    task_start(first);
    task_pause(first);
    task_start(gallery);
    task_stop(third);
    ui_shell_update_tasks_button(app);
    ui_tasks_show(app);
}

// Works in a fixed order: finish the develop, open whatever the flags ask for, show a first frame,
// take in the outstanding job results, then draw again and save that second frame. The flags are
// independent, so several windows can be open in one shot.
int selftest_shot(APP_STATE *app, const char *path)
{
    if (!app || !app->display || !path) return -1;
    selftest_wait_develop(app);
    ui_shell_layout(app);
    ui_shell_refresh_status(app);
    if (app->options.selftest_flags[SELFTEST_ABOUT]) ui_shell_show_about(app);
    if (app->options.selftest_flags[SELFTEST_HELP]) ui_help_show(app);
    if (app->options.selftest_flags[SELFTEST_SHORTCUTS]) {
        ui_shortcuts_show(app);
        ui_shortcuts_select_tab(app, 5);
    }
    if (app->options.selftest_flags[SELFTEST_PASTE]) selftest_shot_paste(app);
    if (app->options.selftest_flags[SELFTEST_MENU]) {
        const float mx = 0.5f * (float)al_get_display_width(app->display);
        const float my = 0.4f * (float)al_get_display_height(app->display);
        // The loupe's menu is tried first; the general one opens at the same point only when that
        // call returns 0. On a 1000 x 800 display the point is 500, 320.
        if (!ui_gridmenu_open_for_loupe(app, mx, my)) ui_gridmenu_open(app, mx, my);
        ui_gridmenu_open_submenu("Organise");
    }
    if (app->options.selftest_flags[SELFTEST_SETTINGS]) ui_shell_show_settings(app);
    if (app->options.selftest_flags[SELFTEST_TASKS]) shot_tasks(app);
    if (app->options.selftest_flags[SELFTEST_EXPORT]) ui_export_toggle(app);
    if (app->options.selftest_flags[SELFTEST_ZOOMED]) ui_develop_zoom_actual(app);
    if (app->options.selftest_flags[SELFTEST_SHEET]) ui_output_show_sheet(app);
    // Opening the windows above may have asked for a new layout, which has to be done before
    // anything is drawn.
    if (app->relayout) ui_shell_layout(app);
    // Allegro draws to the current target bitmap and flips the display that target belongs to, so
    // the backbuffer is selected in case earlier work left another bitmap as the target.
    al_set_target_backbuffer(app->display);
    draw_frame(app);
    al_flip_display();
    /* thumbnails land before the picture (a minute at most, for a busy
     * machine); nothing else is dispatched */
    if (app->queue) {
        const double end = al_get_time() + 60.0;
        ALLEGRO_EVENT event;
        // The short time-out makes the loop look at jobs_pending and the clock again even when no
        // event arrives. Events other than job results are taken off the queue and dropped.
        while (jobs_pending() && al_get_time() < end)
            if (al_wait_for_event_timed(app->queue, &event, 0.05f) && event.type == JOB_EVENT_TYPE)
                ui_browser_handle_job(app, &event);
        // The loop above can end with events still queued, so the rest is taken out here without
        // waiting.
        while (al_get_next_event(app->queue, &event))
            if (event.type == JOB_EVENT_TYPE) ui_browser_handle_job(app, &event);
    }
    ui_shell_refresh_status(app);
    if (app->relayout) ui_shell_layout(app);
    draw_frame(app);
    // Cloned before the final flip, because the backbuffer's content cannot be relied on after a
    // flip. The clone belongs to this function and is destroyed once saved.
    ALLEGRO_BITMAP *copy = al_clone_bitmap(al_get_backbuffer(app->display));
    if (!copy) {
        q_log(LOG_ERR, "selftest-shot: cannot clone the backbuffer");
        return -1;
    }
    int rc = 0;
    if (al_save_bitmap(path, copy)) {
        q_log(LOG_NOTICE, "selftest-shot: wrote %s", path);
    } else {
        q_log(LOG_ERR, "selftest-shot: cannot write %s", path);
        rc = -1;
    }
    al_destroy_bitmap(copy);
    al_flip_display();
    return rc;
}

// ---- the notice test ----

static void redraw(APP_STATE *app)
{
    // The status line goes first because refreshing it may set relayout; the layout then has to
    // precede the drawing.
    ui_shell_refresh_status(app);
    if (app->relayout) ui_shell_layout(app);
    if (app->display) draw_frame(app);
}

// The text of the confirmation window's first line, with "" for NULL so that callers can hand it
// straight to strcmp and printf.
static const char *first_line(APP_STATE *app)
{
    const char *text = q_gui_label_get_text(app->gui, ui_confirm_line_label(0));
    return text ? text : "";
}

// Asks one question, sends two notices behind it, then closes the window three times. The first
// line must read "A question", "First notice" and "Second notice" in turn, and the third close
// must leave the window shut.
int selftest_notify(APP_STATE *app)
{
    if (!app || !app->gui || ui_confirm_window() < 0) {
        printf("notify: FAILED, the confirmation window was not built\n");
        return 1;
    }
    int failures = 0;
    ui_confirm_ask(app, "A question", "still being asked", "Go", nullptr, nullptr, nullptr, nullptr);
    ui_confirm_notify(app, "First notice", "told while the question was up");
    ui_confirm_notify(app, "Second notice", "told after the first");
    redraw(app);
    printf("notify: with a question up the window says \"%s\"\n", first_line(app));
    if (!ui_confirm_is_open(app) || strcmp(first_line(app), "A question") != 0) {
        printf("  FAIL: a notice replaced the question\n");
        failures++;
    }
    static const char *const TURNS[2] = {"First notice", "Second notice"};
    // Stops at the first failure, since each turn depends on the one before: a notice that came up
    // out of order would make the later checks meaningless.
    for (int turn = 0; turn < 2 && failures == 0; turn++) {
        ui_confirm_hide(app);
        redraw(app);
        const int open = ui_confirm_is_open(app);
        printf("notify: after closing, the window %s \"%s\"\n", open ? "says" : "is closed,", first_line(app));
        if (!open || strcmp(first_line(app), TURNS[turn]) != 0) {
            printf("  FAIL: \"%s\" did not come up in its turn\n", TURNS[turn]);
            failures++;
        }
    }
    if (failures == 0) {
        ui_confirm_hide(app);
        redraw(app);
        if (ui_confirm_is_open(app)) {
            printf("  FAIL: the window came back with nothing to say\n");
            failures++;
        }
    }
    printf("notify: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

// ---- the button-row test ----

int selftest_buttons(APP_STATE *app)
{
    if (!app || !app->gui || !app->display) {
        printf("buttons: FAILED, there is no display\n");
        return 1;
    }
    APP_SETTINGS *st = &app->settings;
    // Taken before the loop overwrites the fold settings, which are the user's own and are put
    // back at the end.
    const int32_t saved[4] = {st->fold_folders, st->fold_thumbs, st->fold_panel, st->fold_preview};
    if (!selftest_ensure_photograph(app)) {
        printf("buttons: SKIP, no photograph is open\n");
        return 0;
    }
    const int W = al_get_display_width(app->display);
    const float s = app->ui_scale;
    int failures = 0;
    // Each bit of c folds one column: 1 folders, 2 thumbs, 4 panel, 8 preview. So c = 5 folds the
    // folders and the panel and leaves the other two open.
    for (int c = 0; c < 16; c++) {
        st->fold_folders = (c & 1) != 0;
        st->fold_thumbs = (c & 2) != 0;
        st->fold_panel = (c & 4) != 0;
        st->fold_preview = (c & 8) != 0;
        ui_shell_layout(app);
        float total = 0;
        for (int i = 0; i < 4; i++) {
            float w;
            // A column without a rectangle returns non-zero and adds nothing to the sum.
            if (ui_shell_column_rect(i, nullptr, nullptr, &w, nullptr) == 0) total += w;
        }
        // One pixel of slack for fractional widths: on a display 1920 wide, 1919 to 1921 pass.
        if (total < (float)W - 1.0f || total > (float)W + 1.0f) {
            printf("  FAIL: the four columns take %.0f of %d pixels\n", total, W);
            failures++;
        }
        float px, py, pw, ph;
        if (ui_shell_column_rect(2, &px, &py, &pw, &ph) != 0) {
            printf("  FAIL: the preview column has no rectangle\n");
            failures++;
            // Leaves the loop rather than the function, so the saved folds are still restored
            // below.
            break;
        }
        float rx = 0, ry = 0, rw = 0, rh = 0;
        const int shown = ui_adjust_toolbar_rect(&rx, &ry, &rw, &rh);
        printf("buttons: folded%s%s%s%s, preview %.0f+%.0f, row %.0f+%.0f at %.0f\n", c & 1 ? " folders" : "",
               c & 2 ? " thumbs" : "", c & 4 ? " panel" : "", c & 8 ? " preview" : "", px, pw, rx, rw, ry);
        // The cases where the preview is folded and at least one other column is open. With all
        // four folded (15) the row is expected on show, so that case goes on to the checks below
        // like 0 to 7.
        if (c >= 8 && c <= 14) {
            if (shown) {
                printf("  FAIL: a folded preview must not show the row under it\n");
                failures++;
            }
            // The limit grows with the interface scale: 45 pixels at a scale of 1.5.
            if (pw > 30.0f * s) {
                printf("  FAIL: a folded preview must be a tab, not %.0f pixels\n", pw);
                failures++;
            }
            continue;
        }
        if (!shown) {
            printf("  FAIL: the row must be on show while a photograph is\n");
            failures++;
            continue;
        }
        // Together with the width check that follows, this pins the row to the column. For a
        // preview at 300 that is 800 wide, the row must lie within 299.5 to 1100.5 and be at least
        // 799.5 wide.
        if (rx < px - 0.5f || rx + rw > px + pw + 0.5f) {
            printf("  FAIL: the row runs over the column beside the photograph\n");
            failures++;
        }
        if (rw < pw - 0.5f) {
            printf("  FAIL: the row is narrower than the photograph\n");
            failures++;
        }
        if (ry + rh < py + ph - 0.5f || ry + rh > py + ph + 0.5f) {
            printf("  FAIL: the row must end at the foot of the preview column\n");
            failures++;
        }
    }
    // Reached after a break as well. The layout is run again because the rectangles still belong
    // to the last combination tried.
    st->fold_folders = saved[0];
    st->fold_thumbs = saved[1];
    st->fold_panel = saved[2];
    st->fold_preview = saved[3];
    ui_shell_layout(app);
    printf("buttons: %s\n", failures ? "FAILED" : "ok");
    fflush(stdout);
    return failures ? 1 : 0;
}

// ---- the account's own profile ----

int selftest_flag_writes(int flag)
{
    // A flag that is not listed counts as not writing, so a new test that writes must be added
    // here or selftest_refuse_own_profile will let it run on the account's profile.
    switch (flag) {
    case SELFTEST_TREE:
    case SELFTEST_SELECTION:
    case SELFTEST_SPLASH:
    case SELFTEST_REGIONS:
    case SELFTEST_COPIES:
    case SELFTEST_COPYALL:
    case SELFTEST_QUEUE:
    case SELFTEST_EXPORT_RUN:
    case SELFTEST_SHEET_RUN:
    case SELFTEST_LEVELS:
    case SELFTEST_STRAIGHTEN:
    case SELFTEST_HSL:
    case SELFTEST_SEARCH:
    case SELFTEST_ORDER:
    case SELFTEST_EDITOR:
    case SELFTEST_HDR:
    case SELFTEST_STACK:
    case SELFTEST_BACKUP:
    case SELFTEST_PASTE:
    case SELFTEST_SLIDERS:
    case SELFTEST_PLUGINS:
    case SELFTEST_WORKSPACE:
    case SELFTEST_ASYNC: return 1;
    default: return 0;
    }
}

/* 1 when path is home or lies inside it. */
static int inside(const char *path, const char *home)
{
    // Compares text only. The character after the prefix decides: with home "/home/u", "/home/u/x"
    // is inside and "/home/u2" is not. When home itself ends in "/", the prefix already stops at a
    // folder boundary and any next character will do.
    const size_t n = strlen(home);
    return strncmp(path, home, n) == 0 && (path[n] == '\0' || path[n] == '/' || (n > 0 && home[n - 1] == '/'));
}

// Each early return of 0 is a reason to let the tests write: the explicit permission, no known
// account home, a HOME that differs from it, or one XDG folder outside it. Only when none applies
// is the profile taken as the account's own.
int selftest_own_profile(const char *passwd_home)
{
    const char *allow = getenv("VELT_SELFTEST_ALLOW_WRITES");
    if (allow && strcmp(allow, "1") == 0) return 0;
    char account[4096] = "";
    if (passwd_home && passwd_home[0]) {
        // Copied because getpwuid, in the other branch, returns storage that a later call may
        // overwrite; both sources end up in the same buffer.
        snprintf(account, sizeof account, "%s", passwd_home);
    } else if (const struct passwd *pw = getpwuid(getuid())) {
        if (pw->pw_dir) snprintf(account, sizeof account, "%s", pw->pw_dir);
    }
    if (!account[0]) return 0;
    const char *home = getenv("HOME");
    if (home && home[0] && strcmp(home, account) != 0) return 0;
    for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
        const char *v = getenv(name);
        // One variable pointing elsewhere is enough. Unset or empty ones are passed over, since
        // the defaults then lie under HOME.
        if (v && v[0] && !inside(v, account)) return 0;
    }
    return 1;
}

// Takes the self-test flag, not the row number that selftest_pick returns, though both are plain
// ints.
int selftest_refuse_own_profile(const char *name, int flag)
{
    // The flag is looked at first, so a test that does not write never has the environment or the
    // passwd entry consulted.
    if (!selftest_flag_writes(flag) || !selftest_own_profile(nullptr)) return 0;
    printf("%s: FAILED, the self test writes beside the photographs; run it with a scratch HOME, or set "
           "VELT_SELFTEST_ALLOW_WRITES=1\n",
           name ? name : "selftest");
    fflush(stdout);
    return 1;
}
