/* ui_develop_change: the one path every change of the open edit takes
 * (see ui_develop.h). It decides what a change re-renders, records it on
 * the undo history, marks it dirty, and 0.25 s after the last change (the
 * tick) syncs it to the other chosen frames, queues the render job and
 * writes the sidecar, the catalog's metadata and the XMP file. It also owns
 * undo, redo and history jumps, snapshots, the open metadata and the
 * left-button tracking that tells a drag from its end.
 *
 * UI thread only; state in DEVELOP_VIEW. The writes are synchronous. A
 * sidecar that cannot be written never loses the edit: it stays dirty, a
 * recovery copy is kept in the per-user data folder, and the write is
 * tried again on the next change, at most once a second meanwhile, and on
 * closing; the failure is logged and shown with its cause once per run of
 * failures, and once more when a write succeeds again.
 *
 *   clock, the change path
 *   the tick
 *   saving, the recovery copy
 *   undo, redo, jumps, snapshots, metadata, the button */
#include <allegro5/allegro.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "app/velt_paths.h"
#include "catalog/catalog.h"
#include "edit/edit_auto.h"
#include "platform/platform.h"
#include "plugin/plugin_host.h"
#include "q_files.h"
#include "q_gui.h"
#include "q_log.h"
#include "q_murmur.h"
#include "raw/raw_image.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui/ui_develop_int.h"

// ---- clock, the change path ----

static double (*clock_fn)(void) = NULL;

double develop_now(void)
{
    return clock_fn ? clock_fn() : al_get_time();
}

void _ui_develop_set_clock(double (*now)(void))
{
    clock_fn = now;
}

void _ui_develop_pending(int *render, int *quick, int *redisplay)
{
    if (render) *render = dv.render_pending;
    if (quick) *quick = dv.quick_pending;
    if (redisplay) *redisplay = dv.redisplay_pending;
}

void develop_claim(APP_STATE *app, const char *text)
{
    if (!app || !text) return;
    app_state_set_status(app, text);
    snprintf(dv.claim, sizeof dv.claim, "%s", app->status);
}

void develop_drop_claim(APP_STATE *app)
{
    if (!dv.claim[0]) return;
    if (app && strcmp(app->status, dv.claim) == 0) app_state_set_status(app, "");
    dv.claim[0] = 0;
}

/* Kinds whose changes keep the edit's auto modes. */
static int keeps_auto(unsigned kind)
{
    return kind == 19 || kind == 35 || kind == 36;
}

void ui_develop_change(APP_STATE *app, const EDIT_PARAMS *edit, unsigned kind)
{
    if (!edit || !dv.open) return;
    EDIT_PARAMS *p = (EDIT_PARAMS *)malloc(sizeof *p);
    if (!p) {
        q_log(LOG_ERR, "out of memory for a change of the edit");
        return;
    }
    *p = *edit;
    /* what the status line said of the edit no longer holds once it changes */
    if (!edit_params_equal(p, &dv.edit)) develop_drop_claim(app);
    develop_hold_crop_aspect(p);
    if (!keeps_auto(kind)) edit_params_drop_changed_auto(&dv.edit, p);
    if (p->auto_pending != 0 && dv.raw && dv.base) {
        char message[384];
        message[0] = 0;
        edit_auto_run(dv.raw, dv.base, p, p->auto_pending, message, sizeof message);
        /* what it set is said of the edit as it now stands: an undo takes
         * the words off the status line with the values */
        if (message[0]) develop_claim(app, message);
    }

    int quick = 0;
    int decoded = dv.raw && dv.base;
    int nothing = !decoded;
    if (!nothing) {
        /* only the auto bits changed, or only the crop while the crop tool
         * draws it itself: nothing to render */
        uint32_t mode = p->auto_mode, pending = p->auto_pending;
        p->auto_mode = dv.edit.auto_mode;
        p->auto_pending = dv.edit.auto_pending;
        if (edit_params_equal(p, &dv.edit)) nothing = 1;
        p->auto_mode = mode;
        p->auto_pending = pending;
    }
    if (!nothing && dv.crop_tool) {
        EDIT_CROP crop = p->crop;
        p->crop = dv.edit.crop;
        if (edit_params_equal(p, &dv.edit)) nothing = 1;
        p->crop = crop;
    }
    /* the drag of a plug-in mark: its preview shows the mark moving while
     * the button is held, so a change that only moves marks renders
     * nothing then; the drag ends here once the button is up */
    if (dv.dragged_handle < 0) {
        ui_develop_drop_drag_preview(); /* a preview lives only through its drag */
    } else if (!dv.button_held) {
        dv.dragged_handle = -1;
        if (dv.preview_mark || dv.preview_photo) {
            ui_develop_drop_drag_preview();
            dv.redisplay_pending = 1;
        }
    } else if (!nothing && dv.preview_mark && dv.preview_photo && plugin_host_same_develop(p, &dv.edit)) {
        nothing = 1;
    }
    if (!nothing) {
        if (dv.last_render && !dv.quick_pending && plugin_host_same_develop(p, &dv.edit) && dv.reduced &&
            dv.reduced->width == dv.last_render->width) {
            dv.redisplay_pending = 1; /* only the output stage is redone */
            dv.render_pending = 1;
        } else {
            quick = 1;
        }
    }

    edit_params_sanitise(p);
    for (int i = 0; i < EDIT_MAX_REGIONS; i++) p->regions[i].show_mask = 0;
    /* dirty whenever the edit changed, with or without a history */
    int changed = !edit_params_equal(&dv.edit, p);
    dv.edit = *p;
    free(p);
    if (dv.history) edit_history_push(dv.history, &dv.edit, (int)kind);
    if (changed) {
        dv.dirty = 1;
        dv.synced = 0;
        dv.recovery_stale = 1;
    }
    dv.change_time = develop_now();
    if (quick) {
        dv.quick_owner = app;
        dv.render_pending = 1;
        dv.quick_pending = 1;
    }
    q_gui_mark_dirty(develop_ctx(app));
    ui_develop_update_title();
}

void ui_develop_apply(APP_STATE *app, const EDIT_PARAMS *edit, unsigned kind)
{
    if (!app || !edit || !dv.open) return;
    ui_develop_change(app, edit, kind);
}

// ---- the tick ----

/* Once per change: the other chosen frames get the edit; 1 when the
 * status line says so. */
static int auto_sync(APP_STATE *app)
{
    dv.synced = 1; /* once per change, even when the write that follows fails */
    if (!app || !app->auto_sync || !app->settings.copy_mask_present) return 0;
    if (ui_browser_sync_count(app, dv.path, dv.version) <= 0) return 0;
    int n = ui_browser_sync(app, &dv.edit, dv.path, dv.version, &app->settings.copy_mask);
    if (n <= 0) return 0;
    char text[96];
    snprintf(text, sizeof text, "auto sync: %d other frame%s updated", n, n == 1 ? "" : "s");
    app_state_set_status(app, text);
    return 1;
}

/* A write is due after the quiet time, unless the last one failed: then
 * only once a retry's time has come or the edit changed since, so that a
 * full disk is not hammered on every turn of the loop. Closing the
 * photograph writes at once whatever this says. */
static int save_due(void)
{
    if (!dv.save_error_said || dv.save_failed_at <= 0) return 1;
    if (dv.change_time >= dv.save_failed_at) return 1; /* changed since the failed write */
    return develop_now() - dv.save_failed_at >= DEVELOP_RETRY_SECONDS;
}

/* A photograph that has waited DEVELOP_PLUGIN_WAIT seconds for its picture
 * (since it was opened, or since the picture was asked for while an older
 * one shows) names on the loupe and in the status line the plug-in that
 * holds it, with how long that plug-in has held it, as soon as its render
 * has stayed DEVELOP_PLUGIN_HELD inside it; and so does a photograph whose
 * work waits behind loupe workers held inside plug-ins (looked at four
 * times a second): a plug-in that never returns cannot be stopped, so the
 * user is told which one holds the picture, whichever photograph was
 * held first. 1 when the text changed. */
static int watch_plugin_wait(APP_STATE *app)
{
    const double now = develop_now();
    const int held = develop_held_renders_of(dv.serial) > 0;
    if (!dv.plugin_wait[0] && dv.renders_out <= 0 && !held && !dv.develop_pending) return 0;
    if (now - dv.plugin_looked < 0.25 && now >= dv.plugin_looked) return 0;
    dv.plugin_looked = now;
    develop_take_held_renders();
    char text[DEVELOP_PLUGIN_WAIT_SIZE] = "", name[64];
    /* how long a plug-in must have held the render before it is named: the
     * rest of the photograph's own wait, and never less than the least */
    const double here = now - dv.wait_since;
    const double need = here >= DEVELOP_PLUGIN_WAIT - DEVELOP_PLUGIN_HELD ? DEVELOP_PLUGIN_HELD
                                                                            : DEVELOP_PLUGIN_WAIT - here;
    double waited = dv.renders_out > 0 || develop_held_renders_of(dv.serial) > 0
                        ? jobs_plugin_waiting_render(dv.serial, need, name, sizeof name)
                        : -1;
    if (waited >= 0) {
        snprintf(text, sizeof text, "waiting for the plug-in %.60s, which has not returned for %.0f s", name,
                 floor(waited));
    } else if (dv.develop_pending || dv.renders_out > 0) {
        /* this photograph's work waits for a loupe worker that a render
         * (of this photograph or another) holds inside a plug-in */
        waited = jobs_plugin_holding_loupe(need, name, sizeof name);
        if (waited >= 0)
            snprintf(text, sizeof text, "waiting behind the plug-in %.60s, which has not returned for %.0f s", name,
                     floor(waited));
    }
    if (strcmp(text, dv.plugin_wait) == 0) return 0;
    if (text[0] && !dv.plugin_wait[0]) q_log(LOG_WARNING, "%s: %s", develop_file_name(dv.path), text);
    /* the status line is cleared once the plug-in returns, unless it says something else by then */
    if (!text[0] && strcmp(app->status, dv.plugin_wait) == 0) app_state_set_status(app, "");
    if (text[0]) app_state_set_status(app, text);
    snprintf(dv.plugin_wait, sizeof dv.plugin_wait, "%s", text);
    q_gui_mark_dirty(develop_ctx(app));
    return 1;
}

int ui_develop_tick(APP_STATE *app)
{
    if (!app || !dv.open) return 0;
    int work = watch_plugin_wait(app);
    if (dv.notice[0] && develop_now() >= dv.notice_until) {
        dv.notice[0] = 0;
        work = 1;
    }
    work |= develop_full_frame_check(app);
    if (!dv.render_pending && !dv.dirty) return work;
    if (develop_now() - dv.change_time < DEVELOP_QUIET_SECONDS) return work;
    int did = 0;
    if (dv.dirty && !dv.synced) did |= auto_sync(app);
    if (dv.render_pending) {
        dv.quick_pending = 0;
        ui_develop_render(app, 0);
        dv.render_pending = 0;
        ui_develop_update_title();
        did = 1;
    }
    if (dv.open && dv.dirty && save_due()) {
        int said = dv.save_error_said;
        /* a write that keeps failing is retried quietly: no redraw for it */
        if (ui_develop_save(app) == 0 || !said) did = 1;
    }
    return work | did;
}

// ---- saving, the recovery copy ----

/* The edit and metadata kept where the user's data lives, so that a
 * sidecar that cannot be written loses nothing: recovery/<hash>-<name>.velt.
 * Written like every file the program keeps (a temporary, flushed, then
 * renamed), so a full disk never leaves it empty and an earlier good copy
 * stays until a whole new one replaces it. */
static void write_recovery_copy(void)
{
    uint64_t h[2];
    ht_murmur3_x64_128(dv.path, strlen(dv.path), (uint64_t)dv.version, h);
    char name[160], path[DEVELOP_PATH_SIZE];
    snprintf(name, sizeof name, "recovery/%016llx-%.100s.velt", (unsigned long long)h[0],
             develop_file_name(dv.path));
    char folder[DEVELOP_PATH_SIZE];
    if (user_data_path(folder, sizeof folder, "recovery/.") != 0 ||
        user_data_path(path, sizeof path, name) != 0) {
        q_log(LOG_ERR, "%s: no folder for a recovery copy of its edit", dv.path);
        return;
    }
    char *text = sidecar_to_text(&dv.edit, &dv.meta);
    if (!text) return;
    const int ok = q_file_write_atomic(path, text, strlen(text), 0600);
    const int err = errno;
    free(text);
    if (ok) {
        dv.recovery_stale = 0;
        q_log(LOG_NOTICE, "%s: its edit is kept in %s", develop_file_name(dv.path), path);
    } else {
        q_log(LOG_ERR, "%s: the recovery copy %s could not be written: %s", dv.path, path, q_file_error_text(err));
    }
}

/* A run of failed writes is logged and shown once, at its first failure;
 * the retries that follow are hushed (their lines go to the debug level). */
static void save_failed(APP_STATE *app, int code)
{
    const char *why = sidecar_cause(code);
    dv.save_failed_at = develop_now();
    snprintf(dv.save_cause, sizeof dv.save_cause, "%s", why);
    if (!dv.save_error_said) {
        q_log(LOG_ERR, "%s: the sidecar could not be written: %s", dv.path, why);
        snprintf(dv.save_error, sizeof dv.save_error, "the sidecar could not be written: %.200s", why);
        if (app) app_state_set_status(app, dv.save_error);
        dv.save_error_said = 1;
    }
    if (dv.recovery_stale) write_recovery_copy();
}

/* A good write after a run of failures says so once, and takes the
 * failure off the status line when it still shows there. */
static void save_recovered(APP_STATE *app)
{
    if (!dv.save_error_said) return;
    q_log(LOG_NOTICE, "%s: the sidecar is written again", dv.path);
    if (app && strcmp(app->status, dv.save_error) == 0) app_state_set_status(app, "the sidecar is written again");
    dv.save_error_said = 0;
    dv.save_failed_at = 0;
    dv.save_error[0] = 0;
    dv.save_cause[0] = 0;
}

static void save_catalog(APP_STATE *app)
{
    int64_t id = 0;
    if (!app || !app->catalog || catalog_file_id(app->catalog, dv.path, &id) != 0 || id == 0) return;
    CATALOG_ENTRY *entry = (CATALOG_ENTRY *)calloc(1, sizeof *entry);
    int read = entry && catalog_get(app->catalog, id, entry) == 0;
    catalog_set_metadata(app->catalog, id, &dv.meta);
    int64_t captured = dv.raw ? meta_capture_time(&dv.meta, dv.raw->capture_time) : dv.meta.captured;
    if (captured != 0) {
        catalog_set_captured(app->catalog, id, captured);
        if (!read || entry->captured != captured) ui_browser_edit_saved(app);
    }
    free(entry);
}

/* The writes of one save: SIDECAR_OK or the first failure's code. */
static int write_sidecars(void)
{
    if (dv.version == 0) {
        int rc = sidecar_write(dv.path, &dv.edit, &dv.meta);
        if (rc == SIDECAR_OK) q_log(LOG_DEBUG, "%s: sidecar written", develop_file_name(dv.path));
        return rc;
    }
    int rc = sidecar_version_write(dv.path, dv.version, &dv.edit);
    if (rc != SIDECAR_OK) return rc;
    /* the metadata is stored once for all versions, beside the
     * photograph's own edit read back: never the default edit over it */
    EDIT_PARAMS *own = (EDIT_PARAMS *)malloc(sizeof *own);
    rc = own ? sidecar_read_edit(dv.path, own) : SIDECAR_ERR_MEMORY;
    if (rc == SIDECAR_OK) rc = sidecar_write(dv.path, own, &dv.meta);
    free(own);
    if (rc == SIDECAR_OK) q_log(LOG_DEBUG, "%s: copy %d written", develop_file_name(dv.path), dv.version);
    return rc;
}

int ui_develop_save(APP_STATE *app)
{
    if (!dv.open) return 0;
    /* a retry in a run of failures: the sidecar module's own lines about
     * it were logged at the first one */
    const int retry = dv.save_error_said;
    if (retry) log_hush_begin();
    const int rc = write_sidecars();
    if (rc != SIDECAR_OK) save_failed(app, rc);
    if (retry) log_hush_end();
    if (rc != SIDECAR_OK) return -1;
    dv.dirty = 0;
    save_recovered(app);
    save_catalog(app);
    app_state_maybe_write_xmp(app, dv.path, &dv.edit);
    return 0;
}

void ui_develop_save_if_dirty(APP_STATE *app)
{
    if (dv.open && dv.dirty) ui_develop_save(app);
}

int ui_develop_dirty(void)
{
    return dv.dirty;
}

int ui_develop_unwritten(DEVELOP_UNWRITTEN *out)
{
    if (out) memset(out, 0, sizeof *out);
    if (!dv.open || !dv.dirty || !dv.save_error_said) return 0;
    if (out) {
        snprintf(out->name, sizeof out->name, "%s", develop_file_name(dv.path));
        snprintf(out->cause, sizeof out->cause, "%s", dv.save_cause);
        out->kept = !dv.recovery_stale;
    }
    return 1;
}

// ---- undo, redo, jumps, snapshots, metadata, the button ----

/* Makes the history's state at its new cursor the open edit. */
static int history_moved(APP_STATE *app, int moved, const EDIT_PARAMS *state)
{
    if (!moved) return 0;
    develop_drop_claim(app);
    q_log(LOG_DEBUG, "%s: history step %d of %d", develop_file_name(dv.path), edit_history_cursor(dv.history) + 1,
          edit_history_count(dv.history));
    dv.edit = *state;
    dv.dirty = 1;
    dv.synced = 0;
    dv.recovery_stale = 1;
    dv.change_time = develop_now();
    if (dv.raw && dv.base) ui_develop_render(app, 1);
    ui_develop_update_title();
    q_gui_mark_dirty(develop_ctx(app));
    return 1;
}

static int history_step(APP_STATE *app, int how, int index)
{
    if (!app || !dv.open || !dv.history) return 0;
    EDIT_PARAMS *state = (EDIT_PARAMS *)malloc(sizeof *state);
    if (!state) return 0;
    int moved = how < 0   ? edit_history_undo(dv.history, state)
                : how > 0 ? edit_history_redo(dv.history, state)
                          : edit_history_jump(dv.history, index, state);
    int r = history_moved(app, moved, state);
    free(state);
    return r;
}

int ui_develop_undo(APP_STATE *app)
{
    return history_step(app, -1, 0);
}

int ui_develop_redo(APP_STATE *app)
{
    return history_step(app, 1, 0);
}

int ui_develop_history_jump(APP_STATE *app, int index)
{
    return history_step(app, 0, index);
}

const EDIT_HISTORY *ui_develop_history(void)
{
    return dv.open ? dv.history : NULL;
}

void ui_develop_history_break(void)
{
    if (dv.history) edit_history_break(dv.history);
}

int ui_develop_take_snapshot(APP_STATE *app, const char *name)
{
    if (!app || !dv.open) return -1;
    int index = sidecar_snapshot_add(dv.path, name, &dv.edit);
    if (index < 0) {
        app_state_set_status(app, "the snapshot could not be kept: this photograph has as many as it can, or its "
                                  "sidecar could not be written");
        return -1;
    }
    char text[64];
    snprintf(text, sizeof text, "snapshot %d kept", index + 1);
    app_state_set_status(app, text);
    return index;
}

int ui_develop_restore_snapshot(APP_STATE *app, int index)
{
    if (!app || !dv.open) return 0;
    EDIT_PARAMS *scratch = (EDIT_PARAMS *)malloc(sizeof *scratch);
    if (!scratch) return 0;
    int ok = sidecar_snapshot_read(dv.path, index, scratch) == SIDECAR_OK;
    if (ok) ui_develop_change(app, scratch, 0);
    free(scratch);
    return ok;
}

int ui_develop_delete_snapshot(APP_STATE *app, int index)
{
    (void)app;
    if (!dv.open) return 0;
    return sidecar_snapshot_delete(dv.path, index) == SIDECAR_OK;
}

const PHOTO_META *ui_develop_meta(void)
{
    return dv.open && dv.raw ? &dv.meta : NULL;
}

void ui_develop_set_meta(APP_STATE *app, const PHOTO_META *meta)
{
    if (!app || !meta || !dv.open || !dv.raw || meta_equal(meta, &dv.meta)) return;
    dv.meta = *meta;
    dv.dirty = 1;
    dv.recovery_stale = 1;
    dv.change_time = develop_now();
}

int _ui_develop_button_held(void)
{
    return dv.button_held;
}

void ui_develop_track_button(const ALLEGRO_EVENT *event)
{
    if (!event) return;
    if (event->type == ALLEGRO_EVENT_MOUSE_BUTTON_DOWN && event->mouse.button == 1)
        dv.button_held = 1;
    else if ((event->type == ALLEGRO_EVENT_MOUSE_BUTTON_UP && event->mouse.button == 1) ||
             event->type == ALLEGRO_EVENT_DISPLAY_SWITCH_OUT)
        dv.button_held = 0;
}
