/* ui_cull: the cull window (see ui_cull.h). Owns one run: the items queued
 * (row id, capture time, measure), their file names, the groups of the last
 * grouping and the counts; the run number rises at every new measuring and
 * at every close, so results still on their way from an earlier run change
 * nothing. Never writes a photograph; the catalog changes only when a
 * button is pressed. UI thread only; the measuring runs on the worker pool. */
#include "ui/ui_cull.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "cull/cull.h"
#include "meta/meta.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_browser.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

// Drives one pass over the grid, from opening to action. ui_cull_open copies the shown rows and
// queues a job for each; ui_cull_handle_job files each result by row id, and the last one sets off
// show_results, which groups the items and fills the list. From then on on_cull_button lets the
// stack, reject and select actions through, and they read the marks the grouping left on the
// items. All of it shares the static record cs, and drop_run must come before each new pass, since
// it both frees the arrays and retires the run number.
#define NAME_SIZE 64
// Bytes of one list row with its closing NUL, so a row holds at most 511 characters.
#define ROW_SIZE 512

// items, names and taken run in parallel: index i is the same photograph in all three, and a
// group's best is an index into them too. They are allocated for every row shown, but only the
// first item_count entries are in use.
static struct {
    // Set only at the end of a successful build; until then the entry points do nothing.
    int built;
    APP_STATE *app;
    int window, label, list, stack_button, reject_button, select_button, close_button;
    // Sent with each job as its task number and compared when the result comes back. It is never
    // reset, not even by _ui_cull_forget.
    int run;
    CULL_ITEM *items;
    char (*names)[NAME_SIZE];
    unsigned char *taken; /* 1 once the item's result came in */
    // Photographs successfully queued, and results taken in so far; the run is complete when the
    // two meet.
    size_t item_count, measured;
    CULL_GROUP *groups;
    size_t group_count;
    // Filled by show_results. measured_ok leaves out photographs whose job failed, though those
    // still count in measured.
    size_t soft_count, closed_count, face_count, measured_ok;
} cs = {0, NULL, -1, -1, -1, -1, -1, -1, -1, 0, NULL, NULL, NULL, 0, 0, NULL, 0, 0, 0, 0, 0};

// Returns the record to an empty run but keeps the window and its widget ids. The pointers are
// cleared after the free, so calling it twice in a row is harmless; each call still raises the run
// number, which is what turns away results from jobs already queued.
static void drop_run(void)
{
    free(cs.items);
    free(cs.names);
    free(cs.taken);
    free(cs.groups);
    cs.taken = NULL;
    cs.items = NULL;
    cs.names = NULL;
    cs.groups = NULL;
    cs.run++;
    cs.item_count = cs.measured = cs.group_count = 0;
    cs.soft_count = cs.closed_count = cs.face_count = cs.measured_ok = 0;
}

static void redraw(void)
{
    if (cs.app && cs.app->gui) q_gui_mark_dirty(cs.app->gui);
}

static void on_close_box(int window, void *user)
{
    (void)window;
    ui_cull_hide((APP_STATE *)user);
}

// Positions are in unscaled units times s: the list spans 10 to 610 of the 620 width, and Close
// ends at the same edge (526 + 84). A failure part way returns with built still 0, so the other
// functions ignore the half-made window.
int ui_cull_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (cs.built) {
        q_log(LOG_ERR, "ui_cull_build called twice");
        return -1;
    }
    cs.app = app;
    Q_GUI_CTX *ctx = app->gui;
    // A scale that is zero or negative counts as 1, so the widgets never collapse to nothing.
    const float s = app->ui_scale > 0 ? app->ui_scale : 1.0f;
    cs.window = ui_shell_popup_window(ctx, "Bursts, duplicates and soft frames", 620 * s, 430 * s, UI_POPUP_CONTENT_H,
                                      on_close_box, app);
    if (cs.window < 0) return -1;
    const int w = cs.window;
    cs.label = q_gui_add_label(ctx, w, "", 10 * s, 10 * s, 600 * s, 52 * s, 3);
    cs.list = q_gui_add_listbox(ctx, w, 10 * s, 72 * s, 600 * s, 312 * s, 0, NULL, NULL);
    cs.stack_button =
        q_gui_add_button(ctx, w, "Stack the groups", 10 * s, 394 * s, 140 * s, 26 * s, 1, on_cull_button, app);
    cs.reject_button =
        q_gui_add_button(ctx, w, "Reject flagged", 160 * s, 394 * s, 140 * s, 26 * s, 1, on_cull_button, app);
    cs.select_button = q_gui_add_button(ctx, w, "Select", 310 * s, 394 * s, 84 * s, 26 * s, 1, on_cull_button, app);
    cs.close_button = q_gui_add_button(ctx, w, "Close", 526 * s, 394 * s, 84 * s, 26 * s, 1, on_cull_button, app);
    if (cs.label < 0 || cs.list < 0 || cs.stack_button < 0 || cs.reject_button < 0 || cs.select_button < 0 ||
        cs.close_button < 0)
        return -1;
    q_gui_widget_set_tooltip(ctx, cs.stack_button,
                             "Put each group in a stack under its sharpest frame, folded in the grid. Unstack in the "
                             "grid menu takes one apart.");
    q_gui_widget_set_tooltip(ctx, cs.reject_button,
                             "Flag as rejected the soft frames and those with eyes closed. A soft frame is one far "
                             "less sharp than the sharpest of its group; a photograph on its own is never called "
                             "soft.");
    q_gui_widget_set_tooltip(ctx, cs.select_button,
                             "Select in the grid every frame of a group but its sharpest, the soft ones and those "
                             "with eyes closed, to look at them or act on them with the usual tools");
    // The window is closed again once filled, so that it first appears when ui_cull_open opens it.
    q_gui_close_window(ctx, cs.window);
    cs.built = 1;
    return 0;
}

void ui_cull_free(void)
{
    drop_run();
}

// Unlike ui_cull_free this also clears the widget ids and built, so ui_cull_build may run again.
// The run number carries on, so results from before stay unwelcome afterwards.
void _ui_cull_forget(void)
{
    drop_run();
    cs.built = 0;
    cs.app = NULL;
    cs.window = cs.label = cs.list = cs.stack_button = cs.reject_button = cs.select_button = cs.close_button = -1;
}

int _ui_cull_widget(int which)
{
    // The order here is the numbering callers pass as which; a new widget belongs at the end, with
    // the bound of 7 raised.
    const int ids[] = {cs.window, cs.label, cs.list, cs.stack_button, cs.reject_button, cs.select_button,
                       cs.close_button};
    return cs.built && which >= 0 && which < 7 ? ids[which] : -1;
}

int _ui_cull_run(void)
{
    return cs.run;
}

int ui_cull_is_open(APP_STATE *app)
{
    return cs.built && app && app->gui && q_gui_window_is_open(app->gui, cs.window);
}

void ui_cull_layout(APP_STATE *app)
{
    if (cs.built) ui_place_centre(app, cs.window);
}

// An empty run is not complete: without the first test 0 >= 0 would enable actions on nothing.
static int all_in(void)
{
    return cs.item_count > 0 && cs.measured >= cs.item_count;
}

// While results are outstanding the three actions stay disabled, whatever the counts. Stacking
// needs a group, rejecting needs a soft or closed-eye frame, selecting needs either; Close is
// available throughout.
void ui_cull_update_buttons(APP_STATE *app)
{
    if (!cs.built || !app || !app->gui) return;
    const int done = all_in();
    q_gui_widget_set_enabled(app->gui, cs.stack_button, done && cs.group_count > 0);
    q_gui_widget_set_enabled(app->gui, cs.reject_button, done && (cs.soft_count > 0 || cs.closed_count > 0));
    q_gui_widget_set_enabled(app->gui, cs.select_button,
                             done && (cs.group_count > 0 || cs.soft_count > 0 || cs.closed_count > 0));
    q_gui_widget_set_enabled(app->gui, cs.close_button, 1);
}

size_t ui_cull_open(APP_STATE *app)
{
    if (!cs.built || !app) return 0;
    const int shown = ui_browser_count();
    // Comes before the jobs are queued, so they carry the new run number, and before the
    // empty-grid test, so an earlier run ends even when there is nothing to measure.
    drop_run();
    if (shown <= 0) {
        app_state_set_status(app, "there is nothing in the grid to look through");
        return 0;
    }
    CATALOG_ENTRY *rows = (CATALOG_ENTRY *)calloc((size_t)shown, sizeof *rows);
    cs.items = (CULL_ITEM *)calloc((size_t)shown, sizeof *cs.items);
    cs.names = (char(*)[NAME_SIZE])calloc((size_t)shown, NAME_SIZE);
    cs.taken = (unsigned char *)calloc((size_t)shown, 1);
    if (!rows || !cs.items || !cs.names || !cs.taken) {
        // rows belongs to this function alone; the arrays in cs that did get allocated are
        // released by drop_run.
        free(rows);
        drop_run();
        return 0;
    }
    const int n = ui_browser_copy_entries(rows, shown);
    for (int i = 0; i < n; i++) {
        // The slot is taken by item_count, not by i, so a row that cannot be queued leaves no gap:
        // the next row overwrites its slot.
        CULL_ITEM *item = &cs.items[cs.item_count];
        memset(item, 0, sizeof *item);
        item->id = rows[i].id;
        item->captured = rows[i].captured;
        // -1 means in no group; 0 would already name the first group.
        item->group = -1;
        // Only queued photographs are counted. Counting one whose job was refused would leave
        // measured short of item_count for good, and the results would never show.
        if (jobs_submit_cull(cs.run, (uint64_t)rows[i].id, rows[i].path) != 0) continue;
        snprintf(cs.names[cs.item_count], NAME_SIZE, "%.63s", rows[i].name);
        cs.item_count++;
    }
    free(rows);
    q_gui_listbox_clear(app->gui, cs.list);
    char line[128];
    snprintf(line, sizeof line, "Measuring %zu photographs...", cs.item_count);
    q_gui_label_set_text(app->gui, cs.label, line);
    ui_cull_update_buttons(app);
    ui_place_centre(app, cs.window);
    q_gui_open_window(app->gui, cs.window);
    redraw();
    return cs.item_count;
}

// Builds the head first, then appends the soft members one at a time while they fit. group_index
// must be the position of g in the group array, since members are found by comparing it with their
// group field.
void ui_cull_group_text(const CULL_GROUP *g, const CULL_ITEM *items, const char (*names)[64], size_t count,
                        size_t group_index, char *out, size_t size)
{
    if (!out || size == 0) return;
    out[0] = '\0';
    if (!g || !items || !names) return;
    // The dash stays when the group has no capture time or the time cannot be split into fields.
    char when[16] = "-";
    if (g->first_captured > 0) {
        struct tm tm; /* the camera's clock reading */
        if (meta_clock_fields(g->first_captured, &tm) == 0) strftime(when, sizeof when, "%H:%M:%S", &tm);
    }
    const char *best = g->best >= 0 && (size_t)g->best < count ? names[g->best] : "";
    std::string row;
    char head[ROW_SIZE];
    snprintf(head, sizeof head, "%s of %d, %s, sharpest %s", g->burst ? "Burst" : "Same picture", g->count, when,
             best);
    row = head;
    int first = 1;
    for (size_t i = 0; i < count; i++) {
        if (items[i].group != (int32_t)group_index || !items[i].soft) continue;
        char part[128];
        // The share is relative_sharpness as a whole percentage: 0.15 is written as (15%).
        snprintf(part, sizeof part, "%s%s (%.0f%%)", first ? "; soft: " : ", ", names[i],
                 (double)items[i].relative_sharpness * 100.0);
        // A member that does not fit is passed over, not the end of the loop, so a shorter one
        // later may still go in. first changes only after a member is added, so the first one to
        // fit carries the "; soft: " heading.
        if (row.size() + strlen(part) > ROW_SIZE - 1) continue;
        row += part;
        first = 0;
    }
    snprintf(out, size, "%s", row.c_str());
}

/* Fills the list and the summary once every result is in. */
static void show_results(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    free(cs.groups);
    cs.groups = NULL;
    cs.group_count = 0;
    // On failure the early return leaves the action buttons disabled, as ui_cull_open set them.
    if (cull_group(cs.items, cs.item_count, &cs.groups, &cs.group_count) != 0) {
        q_gui_label_set_text(ctx, cs.label, "Out of memory while grouping.");
        return;
    }
    size_t grouped = 0;
    cs.soft_count = cs.closed_count = cs.face_count = cs.measured_ok = 0;
    // The group, soft and eyes_closed marks counted here were set on the items by cull_group, so
    // this loop has to follow it.
    for (size_t i = 0; i < cs.item_count; i++) {
        const CULL_ITEM *it = &cs.items[i];
        cs.soft_count += it->soft ? 1 : 0;
        cs.closed_count += it->eyes_closed ? 1 : 0;
        // Counts photographs that gave a usable eye reading; a negative openness is not one.
        cs.face_count += it->analysed && it->info.faces_measured && it->info.eye_openness >= 0 ? 1 : 0;
        cs.measured_ok += it->analysed ? 1 : 0;
        grouped += it->group >= 0 ? 1 : 0;
    }
    q_gui_listbox_clear(ctx, cs.list);
    char row[ROW_SIZE];
    for (size_t g = 0; g < cs.group_count; g++) {
        ui_cull_group_text(&cs.groups[g], cs.items, cs.names, cs.item_count, g, row, sizeof row);
        q_gui_listbox_add_item(ctx, cs.list, row);
    }
    if (cs.group_count == 0) q_gui_listbox_add_item(ctx, cs.list, "No bursts and no picture taken twice.");
    std::string eyes;
    int on_row = 0, rows = 0;
    for (size_t i = 0; i < cs.item_count; i++) {
        if (!cs.items[i].eyes_closed) continue;
        // A full row is written out only when a seventh name turns up, so no empty row follows
        // exactly six. With eight names the list gets "Eyes closed: " and six names, then an
        // indented row with two, which the line after the loop adds.
        if (on_row == 6) {
            q_gui_listbox_add_item(ctx, cs.list, eyes.c_str());
            on_row = 0;
        }
        if (on_row == 0) eyes = rows++ == 0 ? "Eyes closed: " : "  ";
        else eyes += ", ";
        eyes += cs.names[i];
        on_row++;
    }
    if (on_row > 0) q_gui_listbox_add_item(ctx, cs.list, eyes.c_str());
    char summary[640];
    char faces[160];
    // Without a single eye reading, a count of 0 closed would mislead, so the summary says what
    // the check needs instead.
    if (cs.face_count > 0)
        snprintf(faces, sizeof faces, " %zu with their eyes closed.", cs.closed_count);
    else
        snprintf(faces, sizeof faces, " Closed eyes are looked for once the YuNet face detector and the MediaPipe "
                                      "face landmarks are fetched in View > Models.");
    snprintf(summary, sizeof summary,
             "%zu photographs measured: %zu groups (%zu photographs), %zu soft next to their group's sharpest.%s%s",
             cs.measured_ok, cs.group_count, grouped, cs.soft_count, faces,
             cs.measured_ok < cs.item_count ? " Some could not be opened." : "");
    q_gui_label_set_text(ctx, cs.label, summary);
    ui_cull_update_buttons(app);
    redraw();
    q_log(LOG_NOTICE, "cull: %zu photographs, %zu groups, %zu soft", cs.item_count, cs.group_count, cs.soft_count);
}

// A cull result is always claimed with 1, even when it is dropped, so the caller need not offer it
// elsewhere.
int ui_cull_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_CULL) return 0;
    if (!cs.built || !app || !app->gui || result->task != cs.run || !cs.items || all_in()) return 1;
    size_t at = cs.item_count;
    // Results may come in any order, so the item is found by row id. Skipping taken items keeps a
    // repeated result from being counted twice and ending the run early.
    for (size_t i = 0; i < cs.item_count; i++)
        if (cs.items[i].id == (int64_t)result->tag && !cs.taken[i]) {
            at = i;
            break;
        }
    if (at == cs.item_count) return 1;
    // A failed job is counted as measured all the same; otherwise one unreadable photograph would
    // hold up the whole run.
    cs.items[at].analysed = result->ok ? 1 : 0;
    cs.items[at].info = result->cull;
    cs.taken[at] = 1;
    cs.measured++;
    if (cs.measured < cs.item_count) {
        // The label changes at every tenth result: a run of 25 shows 10 and 20, and the 25th goes
        // on to the results.
        if (cs.measured % 10 == 0) {
            char line[128];
            snprintf(line, sizeof line, "Measuring... %zu of %zu", cs.measured, cs.item_count);
            q_gui_label_set_text(app->gui, cs.label, line);
            redraw();
        }
        return 1;
    }
    show_results(app);
    return 1;
}

// Closing abandons the run: the measures are freed and jobs still out are ignored when they
// report, so reopening measures afresh.
void ui_cull_hide(APP_STATE *app)
{
    if (!cs.built) return;
    drop_run();
    if (app && app->gui) q_gui_close_window(app->gui, cs.window);
    redraw();
}

// Gathers each group's row ids by scanning all the items, then hands them to the catalog with the
// id of the sharpest. Groups of fewer than two, or without a valid best, are skipped, and only
// stacks the catalog accepted are counted.
static void press_stack(APP_STATE *app)
{
    if (!app->catalog || cs.group_count == 0) return;
    size_t made = 0;
    std::vector<int64_t> ids;
    for (size_t g = 0; g < cs.group_count; g++) {
        ids.clear();
        for (size_t i = 0; i < cs.item_count; i++)
            if (cs.items[i].group == (int32_t)g) ids.push_back(cs.items[i].id);
        const int best = cs.groups[g].best;
        if (ids.size() < 2 || best < 0 || (size_t)best >= cs.item_count) continue;
        if (catalog_stack(app->catalog, ids.data(), ids.size(), cs.items[best].id) == CATALOG_OK) made++;
    }
    ui_browser_refresh(app);
    char line[160];
    snprintf(line, sizeof line, "%zu stacks made, each under its sharpest frame; Unstack in the grid menu undoes one",
             made);
    app_state_set_status(app, line);
}

static void press_reject(APP_STATE *app)
{
    if (!app->catalog) return;
    size_t flagged = 0;
    // The flags go into one transaction when it can be opened. If it cannot, each flag is still
    // set on its own and there is nothing to commit.
    const int began = catalog_begin(app->catalog) == CATALOG_OK;
    for (size_t i = 0; i < cs.item_count; i++)
        if ((cs.items[i].soft || cs.items[i].eyes_closed) &&
            catalog_set_flag(app->catalog, cs.items[i].id, -1) == CATALOG_OK)
            flagged++;
    // A failed commit means none of the flags can be reported as stored, so the count returns to
    // 0.
    if (began && catalog_commit(app->catalog) != CATALOG_OK) flagged = 0;
    ui_browser_refresh(app);
    char line[160];
    snprintf(line, sizeof line, "%zu frames flagged rejected: the soft ones and those with eyes closed", flagged);
    app_state_set_status(app, line);
}

static void press_select(APP_STATE *app)
{
    std::vector<int64_t> ids;
    for (size_t i = 0; i < cs.item_count; i++) {
        const CULL_ITEM *it = &cs.items[i];
        // The sharpest of a group is normally left out, but is chosen after all when its eyes are
        // closed. One test per item keeps an id from being listed twice.
        if ((it->group >= 0 && !it->best) || it->soft || it->eyes_closed) ids.push_back(it->id);
    }
    // The status reports the number the browser returns, not the number of ids asked for.
    const int chosen = ui_browser_choose_rows(app, ids.data(), (int)ids.size());
    char line[160];
    snprintf(line, sizeof line, "%zu frames selected: the others of each group, the soft ones, closed eyes",
             (size_t)chosen);
    app_state_set_status(app, line);
}

void on_cull_button(int widget_id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!cs.built || !app) return;
    // Close is handled ahead of the completeness test, so it also works while measuring is under
    // way.
    if (widget_id == cs.close_button) {
        ui_cull_hide(app);
        return;
    }
    // Guards the actions themselves, besides the disabled buttons: before the last result the
    // items carry no grouping to act on.
    if (!all_in()) return;
    if (widget_id == cs.stack_button) press_stack(app);
    if (widget_id == cs.reject_button) press_reject(app);
    if (widget_id == cs.select_button) press_select(app);
    redraw();
}
