/* ui_browser_tick: what the browser does when the event queue is empty
 * (the reading flag, move and back-up progress, watching the tree's
 * folders, stale thumbnails after an edit, re-querying while indexing,
 * re-sorting after a saved edit, the loupe following the cursor), and the
 * job results it takes last of all screens, freeing each. Owns the 16
 * move and back-up progress records. UI thread only. */
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "catalog/catalog.h"
#include "q_gui_grid.h"
#include "q_log.h"
#include "ui/ui_adjust.h"
#include "ui/ui_confirm.h"
#include "ui/ui_develop.h"
#include "archive/archive.h"
#include "ui_browser_int.h"

// Two entry points meet in the runs array: the job handler adds each photograph's outcome to the
// slot with the same task number, and the idle tick reads those tallies, reports progress and,
// once the task is over, writes the closing message and zeroes the slot. A zero task marks a free
// slot. The tick also acts on flags in bs that other code leaves there, such as index_changed,
// which the job handler sets and the tick turns into a re-query at a limited rate.
static ARCHIVE_RUN runs[BROWSER_ARCHIVE_RUNS];

// The pointer is to the live record, which goes back to zeroes once its run has been reported; a
// slot out of range gives NULL.
ARCHIVE_RUN *ui_browser_archive_run(int slot)
{
    return slot >= 0 && slot < BROWSER_ARCHIVE_RUNS ? &runs[slot] : NULL;
}

static void archive_progress(APP_STATE *app, ARCHIVE_RUN *r)
{
    TASK_INFO info;
    const int exists = task_info(r->task, &info) == 0;
    // A stopped task can still have files in flight, so the end waits for those too. A task that
    // no longer exists counts as over, and info must not be read then.
    const int over = !exists || ((info.state == TASK_FINISHED || info.state == TASK_STOPPED) && info.in_flight == 0);
    if (!over) {
        // Written only when the count moves, so a status message from elsewhere is not overwritten
        // on every tick.
        if (info.done != r->shown_done) {
            r->shown_done = info.done;
            char line[APP_STATUS_SIZE];
            snprintf(line, sizeof line, "%s to %.200s: %d of %d photograph%s", r->move ? "moving" : "backing up",
                     r->destination, info.done, info.total, info.total == 1 ? "" : "s");
            app_state_set_status(app, line);
            browser_redraw();
        }
        return;
    }
    // With 7 copied, 2 already there and 1 failed, the line says 9 photographs, 2 of them already
    // there, and 1 that could not be.
    const size_t n = r->copied + r->present;
    const char *verb = r->move ? "moved to" : "backed up to";
    // The landing photograph is passed only while the folder moved from is still the one on show;
    // otherwise NULL goes in its place.
    if (r->move && n > 0 && bs.folder[0])
        ui_browser_reopen_after(app, strcmp(bs.folder, r->folder) == 0 ? r->land_path : NULL, r->land_version,
                                r->had_selection);
    char line[1024];
    int at = snprintf(line, sizeof line, "%zu photograph%s %s %.120s", n, n == 1 ? "" : "s", verb, r->destination);
    // snprintf returns the length it wanted, so at can pass the end of line; each check comes
    // before a subtraction that would otherwise wrap to a huge size.
    if (r->present > 0 && at < (int)sizeof line)
        at += snprintf(line + at, sizeof line - (size_t)at, ", %zu of them already there", r->present);
    if (r->failed > 0 && at < (int)sizeof line)
        at += snprintf(line + at, sizeof line - (size_t)at, "; %zu could not be, and %s", r->failed,
                       r->move ? "stay here" : "are not backed up");
    if (r->trashed > 0 && at < (int)sizeof line)
        at += snprintf(line + at, sizeof line - (size_t)at, "; %zu edit%s made there went to the trash", r->trashed,
                       r->trashed == 1 ? "" : "s");
    if (exists && info.state == TASK_STOPPED && at < (int)sizeof line)
        snprintf(line + at, sizeof line - (size_t)at, "; stopped, %d not started", info.total - info.done);
    app_state_set_status(app, line);
    // Excludes the failure notice below, so a run raises at most one; with failures, the trashed
    // edits are told in the status line alone.
    if (r->trashed > 0 && r->failed == 0) {
        /* an edit made at the destination is never replaced unsaid */
        char text[512];
        if (r->trashed == 1)
            snprintf(text, sizeof text, "%.250s.", r->note);
        else
            snprintf(text, sizeof text,
                     "%zu photographs in %.120s had edits made there; those edits are in the trash, from where they "
                     "can be restored.",
                     r->trashed, r->destination);
        const char *title = r->move ? (r->trashed == 1 ? "A move replaced an edit made at its destination"
                                                       : "A move replaced edits made at its destination")
                                    : (r->trashed == 1 ? "A back up replaced an edit made at its destination"
                                                       : "A back up replaced edits made at its destination");
        ui_confirm_notify(app, title, text);
    }
    if (r->failed > 0) {
        char text[512];
        // The reason kept is that of the first failure, so it can speak for the whole run only
        // when there was just one.
        if (r->reason[0] && r->failed == 1)
            snprintf(text, sizeof text, "%zu photograph could not be %s %.80s: %.250s.", r->failed, verb,
                     r->destination, r->reason);
        else if (r->reason[0])
            snprintf(text, sizeof text, "%zu photographs could not be %s %.80s; the first: %.200s. The log says why.",
                     r->failed, verb, r->destination, r->reason);
        else
            snprintf(text, sizeof text, "%zu photograph%s could not be %s %.80s; the log says why.", r->failed,
                     r->failed == 1 ? "" : "s", verb, r->destination);
        ui_confirm_notify(app, r->move ? "A move did not finish" : "A back up did not finish", text);
    }
    browser_redraw();
    // Comes last because everything above reads the record; it frees the slot and clears the
    // tallies for the next run.
    memset(r, 0, sizeof *r);
}

static int metadata_filter_on(void)
{
    // Entry 0 of a combo box counts as no filter.
    for (int combo : {bs.rating_combo, bs.label_combo, bs.flag_combo, bs.camera_combo, bs.lens_combo})
        if (q_gui_combobox_get_selected(bs.ctx, combo) > 0) return 1;
    for (int field : {bs.iso_field, bs.aperture_field, bs.shutter_field, bs.search_field})
        if (q_gui_textarea_get_text(bs.ctx, field)[0]) return 1;
    return 0;
}

// Returns 1 only when it tried to follow the cursor to another photograph, even if that failed;
// the other work alone gives 0.
int ui_browser_tick(APP_STATE *app)
{
    if (!bs.built || !app) return 0;
    const int reading = jobs_pending_kind(JOB_THUMB) > 0 || jobs_pending_kind(JOB_INDEX) > 0;
    if (reading != bs.reading) {
        ui_browser_update_status();
        browser_redraw();
    }
    for (ARCHIVE_RUN &r : runs)
        if (r.task != 0) archive_progress(app, &r);

    const double now = browser_now();
    /* a last poll ahead of the clock means the clock was set back: look now */
    if (bs.tree && (now - browser_last_poll >= 2.0 || now < browser_last_poll)) browser_tree_changed_on_disk(app);

    // Reading and clearing in one step keeps a change flagged just afterwards for the next tick.
    if (browser_sidecar_changed.exchange(0)) browser_mark_edited();
    browser_say_cursor_reason(app);
    browser_log_probe();

    // Opening a folder while index work is held leaves this due.
    if (bs.cameras_due && !jobs_index_held()) ui_browser_load_cameras(app);

    if (bs.index_changed) {
        int go = 1;
        // With no index job left, one last refresh runs and the flag is cleared. Until then the
        // flag stays set and refreshes are a second apart: after one at 10.0, a result at 10.4
        // waits for 11.0.
        if (jobs_pending_kind(JOB_INDEX) == 0) {
            bs.index_changed = 0;
            bs.next_index_refresh = now + 1.0;
            ui_browser_load_cameras(app);
        } else if (now >= bs.next_index_refresh) {
            bs.next_index_refresh = now + 1.0;
        } else {
            go = 0;
        }
        // Without a filter no query is needed, as the job handler has already updated the shown
        // row in place.
        if (go && metadata_filter_on()) {
            ui_browser_refresh_keep(app);
            browser_redraw();
        }
    }

    if (bs.edit_saved) {
        bs.edit_saved = 0;
        if (app->settings.grid_sort == 1) {
            ui_browser_refresh_keep(app);
            browser_scroll_to_cursor();
            browser_redraw();
        }
    }

    if (!bs.follow_path[0]) return 0;
    char path[1024];
    snprintf(path, sizeof path, "%s", bs.follow_path);
    const int version = bs.follow_version;
    // Cleared before the attempt, so a photograph that fails to open is not tried again on every
    // tick.
    bs.follow_path[0] = '\0';
    const char *open = ui_develop_path();
    if (open && strcmp(open, path) == 0 && ui_develop_version() == version) return 0;
    if (ui_develop_follow_version(app, path, version) != 0) {
        /* followed, not asked for: its failure covers no other message */
        if (!app->status[0]) app_state_set_status(app, ui_develop_title());
    } else {
        ui_adjust_refresh(app);
        app->relayout = 1;
    }
    return 1;
}

int ui_browser_handle_job(APP_STATE *app, const ALLEGRO_EVENT *event)
{
    if (!event || event->type != JOB_EVENT_TYPE) return 0;
    JOB_RESULT *r = jobs_result_of_event(event);
    if (!r) return 0;
    if (!app) {
        jobs_result_free(&r);
        return 0;
    }
    // Handled ahead of the generation check, so opening another folder during a run loses none of
    // its counts.
    if (r->kind == JOB_ARCHIVE) {
        ARCHIVE_RUN *run = NULL;
        // Free slots hold task 0, so a result without a task must not be compared with them.
        for (ARCHIVE_RUN &a : runs)
            if (r->task > 0 && a.task == r->task) run = &a;
        /* A move's rows followed their photograph on the copy worker,
         * noted in the catalog before its source was removed. */
        for (uint64_t i = 0; r->archive_items && run && i < r->archive_count; i++) {
            const ARCHIVE_ITEM *item = &r->archive_items[i];
            if (item->note[0]) {
                if (!run->note[0]) snprintf(run->note, sizeof run->note, "%s", item->note);
                run->trashed++;
            }
            if (item->state == ARCHIVE_COPIED) {
                run->copied++;
            } else if (item->state == ARCHIVE_THERE) {
                run->present++;
            } else {
                run->failed++;
                if (!run->reason[0]) snprintf(run->reason, sizeof run->reason, "%s", item->reason);
            }
        }
    } else if (r->kind != JOB_HDR && r->kind != JOB_STACK && bs.built &&
               (int)r->generation == jobs_generation()) {
        // Opening a folder starts a new generation, so late results for the previous one never
        // reach these rows. A failed index job looks up no row.
        const int at = r->kind == JOB_THUMB || (r->kind == JOB_INDEX && r->ok) ? browser_find_row((int64_t)r->tag) : -1;
        BROWSER_ITEM *it = at >= 0 ? &bs.items[at] : NULL;
        if (r->kind == JOB_THUMB && it) browser_take_thumb(app, it, r);
        if (r->kind == JOB_INDEX && r->ok) {
            CATALOG_ENTRY row;
            if (it && app->catalog && catalog_get(app->catalog, it->entry.id, &row) == CATALOG_OK)
                browser_entry_set(&it->entry, &row);
            // Set even when the row is not on show, since its new metadata may let it through the
            // filter.
            bs.index_changed = 1;
        }
        ui_browser_update_status();
        browser_redraw();
    } else if (r->kind == JOB_HDR) {
        ui_browser_hdr_done(app, r);
    }
    // Reached by stale results and kinds without a branch as well, so none of them leaks.
    jobs_result_free(&r);
    return 1;
}
