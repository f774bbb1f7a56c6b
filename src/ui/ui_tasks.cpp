/* ui_tasks: the Tasks window and refusals (see ui_tasks.h).
 *
 * Sections: texts (pure), building, the rows, the photographs list, the
 * buttons, showing, refusing. UI thread only; one file-static record.
 * The photographs listed are remembered by their task item keys, so
 * "Remove" takes out exactly the photographs the user selected even when
 * items before them started meanwhile. */
#include "ui_tasks.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "platform/platform.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_confirm.h"
#include "ui/ui_export.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

// Shows the task list as a page of rows and turns button presses into calls on that list.
// ui_tasks_build makes the widgets once and leaves the window closed. ui_tasks_refresh_rows then
// reads the tasks afresh, fills the rows from tw.first on and leaves in each row the id of its
// task, which on_row_button acts on later. The photographs list follows tw.chosen and is refreshed
// at the end of the same pass. The text functions touch no widget and can be called without the
// window.
#define TITLE_MAX 160  /* title text, NUL included */
#define BAR_LIMIT 160  /* parts are added while the text is shorter */
#define REFUSAL_MAX 288
#define UI_TASKS_PLUGIN_WAIT 3.0 /* seconds an item waits inside a plug-in before its row names it */

namespace {

// The widget ids of one row and what the last refresh put in it. paused is kept so that the Pause
// button does what its label said; task is 0 in an empty row, which on_row_button passes over.
struct Row {
    int title, bar, state, pause, stop, up, down, photos;
    int paused;
    int task;
};

// The ids mean something only while built is 1, so a value-initialised record stands for no window
// at all.
struct TasksWindow {
    int built;
    APP_STATE *app;
    int window;
    Row rows[UI_TASKS_ROWS];
    int photos_label, photos_list, remove, pause_all, scrollbar, summary, clear, close;
    // The id of the task whose waiting photographs are listed, 0 for none. refresh_photos sets it
    // back to 0 once that task has finished, been stopped or can no longer be found.
    int chosen;
    int listed; /* queued photographs listed last, -1 none */
    std::vector<int32_t> keys; /* the task item key of each listed row */
    // Index in the task list of the task in the top row. ui_tasks_refresh_rows keeps it between 0
    // and n - UI_TASKS_ROWS, or at 0 when all tasks fit.
    int first;
    float give; /* pixels the window is narrower than its own width, for a narrower display */
};

TasksWindow tw;

} // namespace

void _ui_tasks_forget(void)
{
    // built falls back to 0 with the rest, so ui_tasks_build may run again.
    tw = TasksWindow{};
}

// ---- texts ----

void ui_tasks_row_title(const TASK_INFO *t, char *out, size_t size)
{
    if (!out || size == 0) return;
    const char *kind = task_kind_name(t->kind);
    // Either way the text stops at TITLE_MAX - 1 bytes, even in a larger buffer.
    if (strcmp(t->title, kind) != 0)
        snprintf(out, size < TITLE_MAX ? size : TITLE_MAX, "%s: %s", kind, t->title);
    else
        snprintf(out, size < TITLE_MAX ? size : TITLE_MAX, "%s", t->title);
}

// Items done plus the thousandths of progress, over the total: 3 done of 8 with progress 500 gives
// 3.5 / 8 = 0.4375. A progress below 1, the negative "none" included, adds nothing.
float ui_tasks_bar_fraction(const TASK_INFO *t)
{
    // Keeps the division from a zero total; such a task shows an empty bar.
    if (t->total <= 0) return 0.0f;
    double done = t->done + (t->progress >= 1 ? t->progress / 1000.0 : 0.0);
    return (float)(done / t->total);
}

void ui_tasks_bar_text(const TASK_INFO *t, char *out, size_t size)
{
    if (!out || size == 0) return;
    // A status text takes the place of the count, and the parts below are added to either. With no
    // status, 3 done of 8, 1 failed, 12 seconds left and progress 456 it reads "3 of 8, 1 failed,
    // 12s left, 45%".
    if (t->status[0])
        snprintf(out, size, "%s", t->status);
    else
        snprintf(out, size, "%d of %d", t->done, t->total);
    // Writes at the present end of the text. The length is tested before a part is added, so a
    // part begun under BAR_LIMIT may run past it, but snprintf still stops it at size.
    auto add = [&](const char *fmt, auto... args) {
        const size_t used = strlen(out);
        if (used >= BAR_LIMIT || used + 1 >= size) return;
        snprintf(out + used, size - used, fmt, args...);
    };
    if (t->failed > 0) add(", %d failed", t->failed);
    if (t->time_left >= 0) add(", %.0fs left", t->time_left);
    // Progress 0 is shown as 0% and only a negative one is left out. The integer division drops
    // the tenths: 999 reads 99%.
    if (t->progress >= 0) {
        if (t->current_denoise_model[0])
            add(", denoise %d%%", t->progress / 10);
        else
            add(", %d%%", t->progress / 10);
    }
}

void ui_tasks_add_plugin_wait(const char *name, double seconds, char *out, size_t size)
{
    if (!out || size == 0) return;
    const size_t used = strlen(out);
    if (used + 1 >= size) return;
    // The "; " is written only after earlier text. floor keeps the time from being rounded up, so
    // 3.9 seconds read as 3, and zero or less reads as 0.
    snprintf(out + used, size - used, "%sthe plug-in %.60s has not returned for %.0f s", used ? "; " : "",
             name ? name : "", seconds > 0 ? floor(seconds) : 0.0);
}

void ui_tasks_summary(int n, int going, char *out, size_t size)
{
    // n = 3 with going = 1 gives "3 tasks, 1 still going"; n = 1 with going = 0 gives "1 task, all
    // finished". Stopped tasks count as finished here, as the caller leaves them out of going.
    if (n == 0)
        snprintf(out, size, "Nothing is running.");
    else if (going > 0)
        snprintf(out, size, "%d task%s, %d still going", n, n == 1 ? "" : "s", going);
    else
        snprintf(out, size, "%d task%s, all finished", n, n == 1 ? "" : "s");
}

void ui_tasks_refusal_text(const TASK_INFO *t, const char *what, char *out, size_t size)
{
    if (!out || size == 0) return;
    const size_t room = size < REFUSAL_MAX ? size : REFUSAL_MAX;
    // Without a task there is nothing to name, so what is not used either.
    if (!t) {
        snprintf(out, room, "Nothing was done.");
        return;
    }
    const char *needs = what && what[0] ? what : "them";
    const char *kind = task_kind_name(t->kind);
    if (strcmp(t->title, kind) != 0)
        snprintf(out, room, "%s \"%.60s\" (%s) still needs %s. Nothing was done.", kind, t->title,
                 task_state_name(t->state), needs);
    else
        snprintf(out, room, "%s (%s) still needs %s. Nothing was done.", t->title, task_state_name(t->state), needs);
}

// ---- building ----

static void on_row_button(int widget_id, void *user);
static void on_scroll(int widget_id, double value, void *user);
static void on_window_button(int widget_id, void *user);

// The window's own close control ends in ui_tasks_hide, just as the Close button does.
static void on_window_close(int window_id, void *user)
{
    (void)window_id;
    ui_tasks_hide((APP_STATE *)user);
}

// Sets the texts that stay the same, once, at the build. The one on pause is replaced by show_row
// according to the task's state, and the title and bar get theirs there too.
static void set_tooltips(Q_GUI_CTX *ctx)
{
    for (const Row &r : tw.rows) {
        q_gui_widget_set_tooltip(ctx, r.up, "Run it sooner: the tasks run one after the other, in this order. The one "
                                            "being written keeps its place");
        q_gui_widget_set_tooltip(ctx, r.down, "Run it later");
        q_gui_widget_set_tooltip(ctx, r.photos, "List the photographs it has not started yet, below, to take some out");
        q_gui_widget_set_tooltip(ctx, r.stop, "Give up, including on the one being written");
        q_gui_widget_set_tooltip(ctx, r.pause, "Let the photograph being written finish, and start no more");
    }
    q_gui_widget_set_tooltip(ctx, tw.remove, "Take the photographs selected in the list out of the task; they are not "
                                             "written");
    q_gui_widget_set_tooltip(ctx, tw.pause_all, "Hold everything: the photograph being written finishes and nothing "
                                                "more starts. Then Resume all lets them go again, in their order");
    q_gui_widget_set_tooltip(ctx, tw.clear, "Take away the rows that have finished or been stopped");
}

static void refresh_photos(APP_STATE *app, int forced);

/* The window's own width, times the scale. */
#define TASKS_W 860.0f

/* Places every widget for a window give pixels narrower than its own
 * width (a display narrower than it): the titles and the bars give up half
 * of it each, and everything right of them moves left by all of it, so
 * that the buttons of a row, Remove and Close end where they end in a
 * window of the full width, short of its edge. */
static void place_widgets(Q_GUI_CTX *ctx, float s, float give)
{
    // R is the width of Remove before scaling, 92.4. The list is then 860 - 18 - 92.4 = 749.6 wide
    // and ends at 755.6, and Remove runs from 761.6 to 854, where the scroll bar above also ends.
    const float half = give / 2, R = 1.4f * 66;
    for (int i = 0; i < UI_TASKS_ROWS; i++) {
        const Row &r = tw.rows[i];
        const float y = (6 + 24 * (float)i) * s;
        q_gui_widget_set_rect(ctx, r.title, 6 * s, y, 250 * s - half, 24 * s);
        // The bar moves left by the half the title gave up and loses a half itself, so its right
        // end is at 474 * s - give, 6 scaled pixels before the state. Its height of 16.8 with 3.6
        // above centres it in the 24 of the row.
        q_gui_widget_set_rect(ctx, r.bar, 256 * s - half, y + 3.6f * s, 218 * s - half, 16.8f * s);
        q_gui_widget_set_rect(ctx, r.state, 480 * s - give, y, 74 * s, 24 * s);
        q_gui_widget_set_rect(ctx, r.up, 554 * s - give, y, 24 * s, 24 * s);
        q_gui_widget_set_rect(ctx, r.down, 584 * s - give, y, 24 * s, 24 * s);
        q_gui_widget_set_rect(ctx, r.pause, 614 * s - give, y, 66 * s, 24 * s);
        q_gui_widget_set_rect(ctx, r.stop, 686 * s - give, y, 66 * s, 24 * s);
        q_gui_widget_set_rect(ctx, r.photos, 758 * s - give, y, 66 * s, 24 * s);
    }
    q_gui_widget_set_rect(ctx, tw.scrollbar, 830 * s - give, 6 * s, 24 * s, 192 * s);
    q_gui_widget_set_rect(ctx, tw.summary, 6 * s, 204 * s, 848 * s - give, 24 * s);
    q_gui_widget_set_rect(ctx, tw.photos_label, 6 * s, 234 * s, 848 * s - give, 24 * s);
    q_gui_widget_set_rect(ctx, tw.photos_list, 6 * s, 258 * s, (TASKS_W - 18 - R) * s - give, 96 * s);
    q_gui_widget_set_rect(ctx, tw.remove, (TASKS_W - 6 - R) * s - give, 258 * s, R * s, 24 * s);
    // Clear and Pause all hold to the left edge and do not move. Pause all ends at 362, and Close
    // starts no further left than 788 - 234 = 554, so they cannot meet.
    q_gui_widget_set_rect(ctx, tw.clear, 6 * s, 360 * s, 200 * s, 24 * s);
    q_gui_widget_set_rect(ctx, tw.pause_all, 212 * s, 360 * s, 150 * s, 24 * s);
    q_gui_widget_set_rect(ctx, tw.close, 788 * s - give, 360 * s, 66 * s, 24 * s);
}

int ui_tasks_build(APP_STATE *app)
{
    if (tw.built) {
        q_log(LOG_ERR, "ui_tasks_build called twice");
        return -1;
    }
    if (!app || !app->gui) return -1;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    const int window =
        ui_shell_popup_window(ctx, "Tasks", TASKS_W * s, 420 * s, UI_POPUP_CONTENT_H, on_window_close, app);
    if (window < 0) return -1;
    // Done only once there is a window, and before any id is stored, so that nothing of an earlier
    // record is left.
    tw = TasksWindow{};
    tw.app = app;
    tw.window = window;
    int bad = 0;
    /* every widget is placed by place_widgets, at the window's own width */
    for (int i = 0; i < UI_TASKS_ROWS; i++) {
        Row &r = tw.rows[i];
        r.title = q_gui_add_label(ctx, window, "", 0, 0, 1, 1, 0);
        r.bar = q_gui_add_progressbar(ctx, window, 0, 0, 1, 1);
        r.state = q_gui_add_label(ctx, window, "", 0, 0, 1, 1, 0);
        r.up = q_gui_add_button(ctx, window, "", 0, 0, 1, 1, 1, on_row_button, app);
        r.down = q_gui_add_button(ctx, window, "", 0, 0, 1, 1, 1, on_row_button, app);
        r.pause = q_gui_add_button(ctx, window, "Pause", 0, 0, 1, 1, 1, on_row_button, app);
        r.stop = q_gui_add_button(ctx, window, "Stop", 0, 0, 1, 1, 1, on_row_button, app);
        r.photos = q_gui_add_button(ctx, window, "Photos", 0, 0, 1, 1, 1, on_row_button, app);
        // A negative id means the widget was not made. Leaving the loop early keeps the remaining
        // ids at 0, which does no harm since bad makes the whole window be given up below.
        bad |= r.title < 0 || r.bar < 0 || r.state < 0 || r.up < 0 || r.down < 0 || r.pause < 0 || r.stop < 0 ||
               r.photos < 0;
        if (bad) break;
        q_gui_button_set_glyph(ctx, r.up, Q_GUI_GLYPH_UP);
        q_gui_button_set_glyph(ctx, r.down, Q_GUI_GLYPH_DOWN);
        q_gui_button_set_toggle(ctx, r.photos, 1);
    }
    tw.scrollbar = q_gui_add_scrollbar(ctx, window, 0, 0, 1, 1, 1, 0, 8, 8, on_scroll, app);
    tw.summary = q_gui_add_label(ctx, window, "", 0, 0, 1, 1, 0);
    tw.photos_label = q_gui_add_label(ctx, window, "", 0, 0, 1, 1, 0);
    tw.photos_list = q_gui_add_listbox(ctx, window, 0, 0, 1, 1, 2, NULL, NULL);
    tw.remove = q_gui_add_button(ctx, window, "Remove", 0, 0, 1, 1, 1, on_window_button, app);
    tw.clear = q_gui_add_button(ctx, window, "Clear finished", 0, 0, 1, 1, 1, on_window_button, app);
    tw.pause_all = q_gui_add_button(ctx, window, "Pause all", 0, 0, 1, 1, 1, on_window_button, app);
    tw.close = q_gui_add_button(ctx, window, "Close", 0, 0, 1, 1, 1, on_window_button, app);
    bad |= tw.scrollbar < 0 || tw.summary < 0 || tw.photos_label < 0 || tw.photos_list < 0 || tw.remove < 0 ||
           tw.clear < 0 || tw.pause_all < 0 || tw.close < 0;
    // The record goes back to empty with built at 0, so a later call is allowed to try again.
    if (bad) {
        q_gui_close_window(ctx, window);
        tw = TasksWindow{};
        return -1;
    }
    place_widgets(ctx, s, 0);
    q_gui_scrollbar_set_step(ctx, tw.scrollbar, 1);
    q_gui_window_set_wheel_scrollbar(ctx, window, tw.scrollbar);
    set_tooltips(ctx);
    // Must be set before the refresh below, which returns at once while built is 0, and only after
    // every widget exists.
    tw.built = 1;
    tw.listed = -1;
    // Forced because no task is chosen yet: an unforced call would leave the label without its
    // hint.
    refresh_photos(app, 1);
    ui_tasks_refresh_rows(app);
    // Closed last, so the window is filled but hidden until ui_tasks_show opens it.
    q_gui_close_window(ctx, window);
    return 0;
}

// ---- the rows ----

/* The title cut with "..." to fit the label. */
static void fit_title(Q_GUI_CTX *ctx, int label, const char *text)
{
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, label);
    ALLEGRO_FONT *font = ctx->default_font;
    // Without the widget or a font there is no width to measure, so the text goes in whole.
    if (!w || !font) {
        q_gui_label_set_text(ctx, label, text);
        return;
    }
    // The room comes from the label's present width, so a title has to be fitted again whenever
    // place_widgets has changed it; ui_tasks_center refreshes the rows for that reason.
    const float room = w->w - 2 * ctx->style.label_padding;
    /* whole characters, a byte of none escaped: a title may hold a file's name */
    char cut[4 * TITLE_MAX];
    q_gui_text_fit(font, text, room, Q_GUI_FIT_END, cut, sizeof cut);
    q_gui_label_set_text(ctx, label, cut);
}

static void hide_row(Q_GUI_CTX *ctx, Row &r)
{
    // With task at 0 a press on this row does nothing. The buttons are disabled as well as hidden,
    // and Pause and Photos go back to their resting look for the next task shown here.
    r.task = 0;
    r.paused = 0;
    for (int id : {r.title, r.bar, r.state}) q_gui_widget_set_visible(ctx, id, 0);
    q_gui_button_set_label(ctx, r.pause, "Pause");
    for (int id : {r.pause, r.stop, r.up, r.down, r.photos}) {
        q_gui_widget_set_visible(ctx, id, 0);
        q_gui_widget_set_enabled(ctx, id, 0);
    }
    q_gui_button_set_toggled(ctx, r.photos, 0);
}

static void show_row(Q_GUI_CTX *ctx, Row &r, const TASK_INFO &t)
{
    r.task = t.id;
    for (int id : {r.title, r.bar, r.state}) q_gui_widget_set_visible(ctx, id, 1);
    // The states in which a task can still be stopped, moved or have photographs taken out; Stop
    // stays visible in the others, but disabled.
    const int active = t.state == TASK_QUEUED || t.state == TASK_RUNNING || t.state == TASK_PAUSED;
    r.paused = t.state == TASK_PAUSED;
    q_gui_button_set_label(ctx, r.pause, r.paused ? "Resume" : "Pause");
    q_gui_widget_set_tooltip(ctx, r.pause, r.paused ? "Carry on from where it was held"
                                                    : "Let the photograph being written finish, and start no more");
    const int pauses = task_kind_pauses(t.kind);
    // A queued task shows Pause greyed: only a running or a paused one can change over.
    q_gui_widget_set_visible(ctx, r.pause, active && pauses);
    q_gui_widget_set_enabled(ctx, r.pause, pauses && (t.state == TASK_RUNNING || t.state == TASK_PAUSED));
    q_gui_widget_set_visible(ctx, r.stop, 1);
    q_gui_widget_set_enabled(ctx, r.stop, active);
    const int exportish = task_kind_is_export(t.kind);
    // A running task may still change place while it has neither finished an item nor has one in
    // flight. From its first item on it keeps its place.
    const int movable = active && (t.state != TASK_RUNNING || (t.done == 0 && t.in_flight == 0));
    for (int id : {r.up, r.down}) {
        q_gui_widget_set_visible(ctx, id, exportish);
        q_gui_widget_set_enabled(ctx, id, exportish && movable);
    }
    const int lists = t.kind == TASK_EXPORT || t.kind == TASK_BACKUP || t.kind == TASK_MOVE ||
                      t.kind == TASK_IMPORT || t.kind == TASK_AUTO;
    q_gui_widget_set_visible(ctx, r.photos, lists);
    // With nothing queued there would be nothing to list, so the button is disabled although the
    // kind has a list.
    q_gui_widget_set_enabled(ctx, r.photos, lists && active && t.queued > 0);
    // Set from tw.chosen at each refresh, so at most one row stays pressed and it follows its task
    // when the rows scroll.
    q_gui_button_set_toggled(ctx, r.photos, t.id == tw.chosen);

    char title[TITLE_MAX];
    ui_tasks_row_title(&t, title, sizeof title);
    fit_title(ctx, r.title, title);
    // The tooltip has the title as it was before fit_title shortened it.
    q_gui_widget_set_tooltip(ctx, r.title, title);
    char bar[256];
    ui_tasks_bar_text(&t, bar, sizeof bar);
    /* an item held by a plug-in that does not return: which one, and how long */
    char name[64];
    // With nothing in flight the question is not asked and waited is -1, so name, which is then
    // unset, is never read.
    const double waited = t.in_flight > 0 ? jobs_plugin_waiting_task(t.id, UI_TASKS_PLUGIN_WAIT, name, sizeof name) : -1;
    if (waited >= 0) ui_tasks_add_plugin_wait(name, waited, bar, sizeof bar);
    q_gui_progressbar_set_fraction(ctx, r.bar, ui_tasks_bar_fraction(&t));
    q_gui_progressbar_set_text(ctx, r.bar, bar);
    // The text is repeated as a tooltip only while a plug-in is waited for, when the added words
    // make it long.
    q_gui_widget_set_tooltip(ctx, r.bar, waited >= 0 ? bar : NULL);
    q_gui_label_set_text(ctx, r.state, task_state_name(t.state));
}

void ui_tasks_refresh_rows(APP_STATE *app)
{
    if (!tw.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const int n = task_count();
    // The order of the two tests matters. With 10 tasks and first at 5 it becomes 2; with 3 tasks
    // the first test gives -5 and the second brings it back to 0.
    if (tw.first > n - UI_TASKS_ROWS) tw.first = n - UI_TASKS_ROWS;
    if (tw.first < 0) tw.first = 0;
    int going = 0, finished = 0, running = 0, paused = 0;
    // Counts over the whole list, not just the rows in view, since the summary, Clear finished and
    // Pause all speak for every task.
    for (int i = 0; i < n; i++) {
        TASK_INFO t;
        if (task_info_at(i, &t) != 0) continue;
        if (t.state == TASK_FINISHED || t.state == TASK_STOPPED)
            finished++;
        else
            going++;
        running += t.state == TASK_RUNNING && task_kind_pauses(t.kind); /* what Pause all would hold */
        paused += t.state == TASK_PAUSED;
    }
    for (int i = 0; i < UI_TASKS_ROWS; i++) {
        TASK_INFO t;
        // Past the end of the list the call fails, which is how the rows left over come to be
        // hidden.
        if (task_info_at(tw.first + i, &t) != 0)
            hide_row(ctx, tw.rows[i]);
        else
            show_row(ctx, tw.rows[i], t);
    }
    q_gui_scrollbar_set_sizes(ctx, tw.scrollbar, n, UI_TASKS_ROWS);
    q_gui_scrollbar_set_pos(ctx, tw.scrollbar, tw.first);
    q_gui_widget_set_visible(ctx, tw.scrollbar, n > UI_TASKS_ROWS);
    char summary[96];
    ui_tasks_summary(n, going, summary, sizeof summary);
    q_gui_label_set_text(ctx, tw.summary, summary);
    q_gui_widget_set_enabled(ctx, tw.clear, finished > 0);
    // Reads "Resume all" only when something is paused and nothing that can be held is running;
    // on_window_button decides by the same rule.
    q_gui_button_set_label(ctx, tw.pause_all, paused > 0 && running == 0 ? "Resume all" : "Pause all");
    q_gui_widget_set_enabled(ctx, tw.pause_all, running > 0 || paused > 0);
    // Not forced: while the number queued is unchanged the list is left alone, and the user's
    // selection in it survives the refresh.
    refresh_photos(app, 0);
    q_gui_mark_dirty(ctx);
}

void ui_tasks_refresh(APP_STATE *app)
{
    if (ui_tasks_is_open(app)) ui_tasks_refresh_rows(app);
}

// ---- the photographs list ----

#define PHOTOS_HINT "Photos on a task lists what it has not started yet, to take some out."

// Lists what the chosen task has not started, or shows the hint if there is no such task. forced
// rebuilds even at an unchanged count, which is needed when another task is chosen, as both may
// have the same number queued.
static void refresh_photos(APP_STATE *app, int forced)
{
    Q_GUI_CTX *ctx = app->gui;
    TASK_INFO t;
    const int alive = tw.chosen > 0 && task_info(tw.chosen, &t) == 0 && t.state != TASK_FINISHED &&
                      t.state != TASK_STOPPED;
    if (alive) {
        if (!forced && t.queued == tw.listed) return;
        tw.listed = t.queued;
        q_gui_listbox_clear(ctx, tw.photos_list);
        // Emptied together with the list box, because row i of the one has to belong to entry i of
        // the other; remove_selected relies on it.
        tw.keys.clear();
        for (int n = 0; n < t.queued; n++) {
            char path[TASK_PATH_SIZE];
            int32_t version = 0;
            // The list ends at the first item that cannot be read, and no key is added for it, so
            // rows and keys stay equal in number.
            if (task_queued_item(t.id, n, path, sizeof path, &version) != 0) break;
            char item[200];
            if (version > 0)
                snprintf(item, sizeof item, "%.150s, copy %d", platform_basename(path), (int)version);
            else
                snprintf(item, sizeof item, "%.180s", platform_basename(path));
            q_gui_listbox_add_item(ctx, tw.photos_list, item);
            tw.keys.push_back(task_queued_key(t.id, n));
        }
        char label[160];
        snprintf(label, sizeof label, "Waiting in %.100s: %d not started", t.title, t.queued);
        q_gui_label_set_text(ctx, tw.photos_label, label);
        q_gui_widget_set_enabled(ctx, tw.remove, t.queued > 0);
        return;
    }
    // When nothing was chosen and nothing is forced, the hint is already in place and only Remove
    // needs disabling.
    if (tw.chosen > 0 || forced) {
        tw.chosen = 0;
        tw.listed = -1;
        q_gui_listbox_clear(ctx, tw.photos_list);
        tw.keys.clear();
        q_gui_label_set_text(ctx, tw.photos_label, PHOTOS_HINT);
    }
    q_gui_widget_set_enabled(ctx, tw.remove, 0);
}

/* Takes the selected listed photographs out of the chosen task, each
 * found again by its key; the number taken out. */
static int remove_selected(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    if (tw.chosen <= 0) return 0;
    int gone = 0;
    const int rows = q_gui_listbox_get_count(ctx, tw.photos_list);
    // The rows are only read here; the list box itself is rebuilt afterwards by the caller, so the
    // row numbers hold throughout the loop.
    for (int i = rows - 1; i >= 0; i--) {
        if (!q_gui_listbox_is_selected(ctx, tw.photos_list, i) || i >= (int)tw.keys.size()) continue;
        TASK_INFO t;
        // Asked again for every row, because each removal shortens the queue.
        if (task_info(tw.chosen, &t) != 0) break;
        for (int n = 0; n < t.queued; n++) {
            // Finds where the photograph stands now. One listed in row 5 is found at n = 3 if two
            // before it have started since. One that has itself started matches no key and is
            // passed over.
            if (task_queued_key(t.id, n) != tw.keys[(size_t)i]) continue;
            // Counts successes only, so the status line never claims a photograph that stayed in.
            if (task_remove_queued(t.id, n) == 0) gone++;
            break;
        }
    }
    return gone;
}

// ---- the buttons ----

static void on_row_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!tw.built) return;
    for (Row &r : tw.rows) {
        if (r.task <= 0) continue;
        if (widget_id == r.photos) {
            // A second press on the same row's button clears the choice and brings the hint back.
            tw.chosen = tw.chosen == r.task ? 0 : r.task;
            refresh_photos(app, 1);
        } else if (widget_id == r.pause) {
            // Goes by what the row showed, not by the task's state at this moment, so the press
            // does what the label said.
            if (r.paused)
                task_resume(r.task);
            else
                task_pause(r.task);
        } else if (widget_id == r.stop) {
            task_stop(r.task);
        } else if (widget_id == r.up || widget_id == r.down) {
            task_move(r.task, widget_id == r.up ? -1 : 1);
        } else {
            continue;
        }
        // The refresh may give the rows other tasks, so the function leaves at once instead of
        // going on through them.
        ui_tasks_refresh_rows(app);
        return;
    }
}

static void on_scroll(int widget_id, double value, void *user)
{
    (void)widget_id;
    if (!tw.built) return;
    // Rounded to the nearest row, 2.6 to 3; the refresh then limits it to the list.
    tw.first = (int)(value + 0.5);
    ui_tasks_refresh_rows((APP_STATE *)user);
}

void ui_tasks_clear_finished(APP_STATE *app)
{
    if (!tw.built || !app) return;
    task_remove_finished();
    int pending = 0;
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO t;
        // A TASK_CACHE task does not count, so the export report can be cleared while one is still
        // going.
        if (task_info_at(i, &t) != 0 || t.kind == TASK_CACHE) continue;
        pending += t.state == TASK_QUEUED || t.state == TASK_RUNNING || t.state == TASK_PAUSED;
    }
    // The report stays as long as any counted task is queued, running or paused.
    if (pending == 0) ui_export_clear_report(app);
    tw.first = 0;
    ui_tasks_refresh_rows(app);
}

static void on_window_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!tw.built) return;
    if (widget_id == tw.remove) {
        const int gone = remove_selected(app);
        if (gone > 0) {
            char line[64];
            snprintf(line, sizeof line, "%d photograph%s taken out", gone, gone == 1 ? "" : "s");
            app_state_set_status(app, line);
        }
        // Forced even when nothing was taken out, so the list matches the queue again and the old
        // selection is gone.
        refresh_photos(app, 1);
        ui_tasks_refresh_rows(app);
    } else if (widget_id == tw.clear) {
        ui_tasks_clear_finished(app);
    } else if (widget_id == tw.pause_all) {
        /* the tasks the label counts: a download that runs cannot be held,
         * so beside it the button reads Resume all and resumes */
        int running = 0;
        for (int i = 0; i < task_count(); i++) {
            TASK_INFO t;
            if (task_info_at(i, &t) == 0 && t.state == TASK_RUNNING && task_kind_pauses(t.kind)) running = 1;
        }
        if (running)
            task_pause_all();
        else
            task_resume_all();
        ui_tasks_refresh_rows(app);
    } else if (widget_id == tw.close) {
        ui_tasks_hide(app);
    }
}

// ---- showing ----

void ui_tasks_center(APP_STATE *app)
{
    if (!tw.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    Q_GUI_WINDOW *win = q_gui_get_window(ctx, tw.window);
    if (!win) return;
    /* On a display narrower than the window (860 at 144 dpi is 1290, the
     * display 1280) the window narrows to it, its columns giving way,
     * rather than being cut with a sideways scroll of its last pixels; the
     * columns give up at most half their width. A display narrower still
     * cuts it. */
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f, full = TASKS_W * s;
    float dw = ctx->display_w;
    if (!(dw > 0) && app->display) dw = (float)al_get_display_width(app->display);
    // Rounded up to a whole pixel so that the narrowed window is not wider than the display: 1290
    // on 1280 gives 10. An unknown display width gives 0.
    float give = dw > 0 && dw < full ? ceilf(full - dw) : 0.0f;
    // 234 is half of the title and bar together, (250 + 218) / 2. At this limit each loses 117 and
    // they are 133 and 101 wide before scaling.
    if (give > 234 * s) give = 234 * s;
    // Compared with the last value and not with 0, so the columns also widen again on a wider
    // display.
    if (give != tw.give) {
        tw.give = give;
        place_widgets(ctx, s, give);
        ui_tasks_refresh_rows(app); /* the titles fitted again to their width */
    }
    // The 420 covers the content alone, so the height of a title bar is added when the window has
    // one.
    const float title = (win->flags & Q_GUI_WINDOW_NO_TITLEBAR) ? 0.0f : win->titlebar_h;
    ui_place_centre_sized(app, tw.window, full - give, 420 * s + title); /* cut to a display too small for it */
}

void ui_tasks_show(APP_STATE *app)
{
    if (!tw.built || !app || !app->gui) return;
    // Placed and filled while still closed, so the window opens with its present size and rows.
    ui_tasks_center(app);
    ui_tasks_refresh_rows(app);
    q_gui_open_window(app->gui, tw.window);
    q_gui_raise_window(app->gui, tw.window);
    q_gui_focus_window(app->gui, tw.window);
    q_gui_mark_dirty(app->gui);
}

void ui_tasks_hide(APP_STATE *app)
{
    if (!tw.built || !app || !app->gui) return;
    // Only the window closes: the tasks carry on, and the scroll position and the chosen task are
    // kept for the next showing.
    q_gui_close_window(app->gui, tw.window);
    q_gui_mark_dirty(app->gui);
}

int ui_tasks_is_open(APP_STATE *app)
{
    return tw.built && app && app->gui && q_gui_window_is_open(app->gui, tw.window);
}

int ui_tasks_window(void)
{
    return tw.built ? tw.window : -1;
}

// ---- refusing ----

static void on_show_tasks(APP_STATE *app, void *user)
{
    (void)user;
    ui_tasks_show(app);
}

void ui_tasks_refuse(APP_STATE *app, const char *action, const TASK_INFO *task, const char *what)
{
    char explanation[REFUSAL_MAX];
    // The task is read only here, for the text. The button opens the window as a whole, without
    // choosing that task.
    ui_tasks_refusal_text(task, what, explanation, sizeof explanation);
    q_log(LOG_NOTICE, "refused: %s; %s", action ? action : "", explanation);
    app_state_set_status(app, action ? action : "");
    ui_confirm_tell(app, action ? action : "", explanation, "Show the tasks", on_show_tasks);
}

// ---- ids for tests ----

int ui_tasks_widget(const char *name, int row)
{
    if (!tw.built || !name) return -1;
    // Row names are tried only for a valid row. A name not found among them falls through to the
    // window's own, which is why those work with any row number.
    if (row >= 0 && row < UI_TASKS_ROWS) {
        const Row &r = tw.rows[row];
        const struct {
            const char *name;
            int id;
        } cells[] = {{"title", r.title}, {"bar", r.bar},   {"state", r.state}, {"pause", r.pause},
                     {"stop", r.stop},   {"up", r.up},     {"down", r.down},   {"photos", r.photos}};
        for (const auto &c : cells)
            if (strcmp(c.name, name) == 0) return c.id;
    }
    const struct {
        const char *name;
        int id;
    } own[] = {{"photos-label", tw.photos_label}, {"photos-list", tw.photos_list}, {"remove", tw.remove},
               {"pause-all", tw.pause_all},       {"scrollbar", tw.scrollbar},     {"summary", tw.summary},
               {"clear", tw.clear},               {"close", tw.close}};
    for (const auto &c : own)
        if (strcmp(c.name, name) == 0) return c.id;
    return -1;
}

int ui_tasks_row_task(int row)
{
    return tw.built && row >= 0 && row < UI_TASKS_ROWS ? tw.rows[row].task : 0;
}

int ui_tasks_chosen_task(void)
{
    return tw.built ? tw.chosen : 0;
}
