/* ui_browser_adjust: every change made on several photographs at once -
 * the panel's buttons, develop keys and actions on the chosen photographs,
 * a paste, a sync - goes through change_each: each photograph's edit is
 * read (the develop view's own when it is the open one), changed, written
 * back beside the photograph, handed to the develop view when it shows it,
 * and the automatic modes the change made necessary are queued (one "Auto
 * settings" task when more than three need them). The results of that auto
 * work come back through ui_browser_auto_done.
 *
 * UI thread only: the photographs are read and changed one after another
 * on it, and their sidecars written in runs of up to 128 together (each
 * still whole and flushed, two versions of one photograph never at once),
 * which saves a wait on the disk per photograph. Never writes over a
 * sidecar it could not read, and never says a partial change was whole:
 * the status line names the photographs that could not be written and the
 * cap of 2000 photographs a batch takes. */
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "edit/edit_params.h"
#include "lens/lens.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/img_kind.h"
#include "raw/raw_info.h"
#include "sidecar/sidecar.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"
#include "ui_browser_int.h"

static char batch_note[256];

const char *ui_browser_batch_note(void)
{
    return batch_note;
}

/* 1 when both name one file: equal texts, or equal once made absolute. */
static int same_file(const char *a, const char *b)
{
    if (!a || !b) return 0;
    if (strcmp(a, b) == 0) return 1;
    char ra[4096], rb[4096];
    if (!realpath(a, ra) || !realpath(b, rb)) return 0;
    return strcmp(ra, rb) == 0;
}

int ui_browser_is_open_photograph(const char *path, int version)
{
    if (!ui_develop_is_open() || !ui_develop_edit()) return 0;
    return ui_develop_version() == version && same_file(ui_develop_path(), path);
}

/* The stored edit of a photograph version: 1, with the default edit when
 * there is no sidecar or no such version; 0 when a sidecar is there and
 * cannot be read (it must not be written over). */
static int read_version(const char *path, int version, EDIT_PARAMS *edit)
{
    const int rc = sidecar_version_read(path, version, edit, NULL, 0);
    if (rc == SIDECAR_OK) return 1;
    if (rc == SIDECAR_ERR_MISSING) {
        edit_params_init(edit);
        return 1;
    }
    q_log(LOG_ERR, "change: %s: %s, left as it is", path, sidecar_strerror(rc));
    return 0;
}

/* Looks up the lens of a RAW file whose edit just had the automatic lens
 * correction switched on (or its profile cleared). */
static void look_up_lens(const char *path, const EDIT_PARAMS *before, EDIT_PARAMS *edit)
{
    if (!edit->lens_auto || edit->lens_profile[0]) return;
    if (before->lens_auto == edit->lens_auto && strcmp(before->lens_profile, edit->lens_profile) == 0) return;
    if (!img_kind_is_raw(img_kind_of_path(path))) return;
    RAW_INFO info;
    if (raw_read_info(path, &info) != 0) return;
    EDIT_LENS lens;
    char name[96] = "";
    if (lens_correction_find(info.make, info.model, info.lens, info.focal_length, info.aperture, &lens, name,
                             sizeof name) == 0)
        lens_profile_apply(&lens, name, edit);
}

/* The auto modes the change made necessary: switched on, or on with
 * inputs that changed. */
static unsigned auto_needed(const EDIT_PARAMS *before, const EDIT_PARAMS *after)
{
    const unsigned on = after->auto_mode & 7u;
    return (on & ~before->auto_mode) | (on & edit_params_auto_changed(before, after));
}

static int queue_auto(const char *path, int version, const EDIT_PARAMS *edit)
{
    const int rc = jobs_submit_auto(0, path, version, edit);
    if (rc == 0) bs.pending_autos++;
    return rc;
}

/* One run of a batch change: the photographs read and changed on this
 * thread before their sidecars are written together. */
#define CHANGE_RUN 128

struct ChangeRun {
    int n;                                           /* photographs in the run */
    int rows[CHANGE_RUN];                            /* grid index of each */
    char paths[CHANGE_RUN][sizeof(CATALOG_ENTRY{}.path)];
    const char *photos[CHANGE_RUN];                  /* paths[i], for the batch writer */
    int versions[CHANGE_RUN];
    int open[CHANGE_RUN];                            /* 1: the photograph the develop view shows */
    unsigned modes[CHANGE_RUN];                      /* auto modes the change made necessary */
    int results[CHANGE_RUN];                         /* sidecar codes of the writes */
    EDIT_PARAMS edits[CHANGE_RUN];                   /* the changed edits */
};

static int write_changed(int i, void *user)
{
    ChangeRun *run = (ChangeRun *)user;
    return sidecar_version_write(run->photos[i], run->versions[i], &run->edits[i]);
}

int change_each(APP_STATE *app, const int *indices, int count, UI_BROWSER_CHANGE_FN fn, UI_BROWSER_CHANGE_EX_FN fn_ex,
                void *user, int change_kind)
{
    batch_note[0] = 0;
    if (!indices || count <= 0 || (!fn && !fn_ex)) return 0;
    int *autos = new (std::nothrow) int[(size_t)count];
    EDIT_PARAMS *auto_params = new (std::nothrow) EDIT_PARAMS[(size_t)count];
    if (!autos || !auto_params) {
        q_log(LOG_ERR, "cannot allocate %zu bytes for %s %s and %s %s", (sizeof(int) + sizeof(EDIT_PARAMS)) * (size_t)count,
              "size_t", "autos", "EDIT_PARAMS", "auto_params");
        delete[] autos;
        delete[] auto_params;
        autos = NULL;
        auto_params = NULL;
    }
    ChangeRun *run = new (std::nothrow) ChangeRun;
    EDIT_PARAMS *before = new (std::nothrow) EDIT_PARAMS;
    int written = 0, failed = 0, attempted = 0, queued = 0;
    for (int k = 0; run && before && k < count;) {
        /* read and change a run of photographs, one after another */
        run->n = 0;
        for (; k < count && run->n < CHANGE_RUN; k++) {
            const int index = indices[k];
            if (index < 0 || index >= bs.item_count) continue;
            const BROWSER_ENTRY &e = bs.items[index].entry;
            attempted++;
            const int i = run->n;
            EDIT_PARAMS *work = &run->edits[i];
            const int open = ui_browser_is_open_photograph(e.path, e.version);
            if (open) {
                *work = *ui_develop_edit();
            } else if (!read_version(e.path, e.version, work)) {
                failed++;
                continue;
            }
            *before = *work;
            if (fn_ex) fn_ex(work, e.path, user);
            else fn(work, user);
            look_up_lens(e.path, before, work);
            /* what is still to be worked out is written with the edit */
            run->modes[i] = open ? 0u : auto_needed(before, work);
            work->auto_pending |= run->modes[i];
            run->rows[i] = index;
            snprintf(run->paths[i], sizeof run->paths[i], "%s", e.path);
            run->photos[i] = run->paths[i];
            run->versions[i] = e.version;
            run->open[i] = open;
            run->n++;
        }
        /* write their sidecars together, then follow up in grid order */
        sidecar_write_batch(run->photos, run->n, write_changed, run, run->results);
        for (int i = 0; i < run->n; i++) {
            if (run->results[i] != SIDECAR_OK) {
                q_log(LOG_ERR, "change: %s: %s", run->paths[i], sidecar_strerror(run->results[i]));
                failed++;
                continue;
            }
            written++;
            if (run->open[i]) {
                ui_develop_apply(app, &run->edits[i], (unsigned)change_kind);
                continue;
            }
            if (!run->modes[i]) continue;
            if (autos) {
                autos[queued] = run->rows[i];
                auto_params[queued] = run->edits[i];
                queued++;
            } else {
                queue_auto(run->paths[i], run->versions[i], &run->edits[i]);
            }
        }
    }
    if (!run || !before) q_log(LOG_ERR, "cannot allocate %zu bytes for %s", sizeof(ChangeRun), "a change run");
    if (queued > 3) {
        char title[64];
        snprintf(title, sizeof title, "%d photographs", queued);
        const int32_t id = task_create(TASK_AUTO, title);
        if (id > 0) {
            for (int i = 0; i < queued; i++) {
                const BROWSER_ENTRY &e = bs.items[autos[i]].entry;
                if (task_add_version(id, e.path, &auto_params[i], e.version) == 0) task_hold(id, e.path, 0);
            }
            task_start(id);
            browser_redraw();
            queued = 0;
        }
    }
    for (int i = 0; i < queued; i++) {
        const BROWSER_ENTRY &e = bs.items[autos[i]].entry;
        queue_auto(e.path, e.version, &auto_params[i]);
    }
    delete before;
    delete run;
    delete[] autos;
    delete[] auto_params;
    if (failed > 0) {
        snprintf(batch_note, sizeof batch_note, "%d of %d changed; %d could not be written (the log says why)",
                 written, attempted, failed);
        if (app) app_state_set_status(app, batch_note);
    }
    return written;
}

/* The chosen entries in grid order, at most UI_BROWSER_BATCH_MAX; the
 * number collected and, in *chosen, how many are chosen in all. */
static int collect_chosen(int *out, int *chosen)
{
    int n = 0, all = 0;
    for (int i = 0; i < bs.item_count; i++) {
        if (!bs.items[i].chosen) continue;
        all++;
        if (n < UI_BROWSER_BATCH_MAX) out[n++] = i;
    }
    *chosen = all;
    return n;
}

int ui_browser_change_batch(APP_STATE *app, const int *indices, int count, int total, UI_BROWSER_CHANGE_FN fn,
                            UI_BROWSER_CHANGE_EX_FN fn_ex, void *user, int change_kind)
{
    int n = 0;
    if (ui_browser_refuse_held_list(app, "Change cancelled", 1u << TASK_MOVE, indices, count)) {
        batch_note[0] = 0;
    } else {
        n = change_each(app, indices, count, fn, fn_ex, user, change_kind);
        if (total > count) {
            char note[320];
            if (batch_note[0])
                snprintf(note, sizeof note, "%.200s; the first %d of %d", batch_note, count, total);
            else
                snprintf(note, sizeof note, "%d changed, the first %d of %d: a change takes %d at most", n, count,
                         total, UI_BROWSER_BATCH_MAX);
            snprintf(batch_note, sizeof batch_note, "%.250s", note);
            if (app) app_state_set_status(app, batch_note);
        }
    }
    ui_browser_update_status();
    return n;
}

static int change_chosen(APP_STATE *app, UI_BROWSER_CHANGE_FN fn, UI_BROWSER_CHANGE_EX_FN fn_ex, void *user,
                         int change_kind)
{
    if (!app || (!fn && !fn_ex) || bs.chosen_count <= 0) return 0;
    int *list = new (std::nothrow) int[UI_BROWSER_BATCH_MAX];
    if (!list) return 0;
    int total = 0;
    const int n = collect_chosen(list, &total);
    const int written = ui_browser_change_batch(app, list, n, total, fn, fn_ex, user, change_kind);
    delete[] list;
    return written;
}

int ui_browser_change_chosen(APP_STATE *app, UI_BROWSER_CHANGE_FN fn, void *user, int change_kind)
{
    return fn ? change_chosen(app, fn, NULL, user, change_kind) : 0;
}

int ui_browser_change_chosen_ex(APP_STATE *app, UI_BROWSER_CHANGE_EX_FN fn, void *user, int change_kind)
{
    return fn ? change_chosen(app, NULL, fn, user, change_kind) : 0;
}

/* The photographs an open question of the adjustment panel names. */
static std::vector<BROWSER_NAMED> kept_chosen;

int ui_browser_keep_chosen(void)
{
    std::vector<int> list((size_t)UI_BROWSER_BATCH_MAX);
    int total = 0;
    list.resize((size_t)collect_chosen(list.data(), &total));
    kept_chosen = browser_named(list);
    return (int)kept_chosen.size();
}

int ui_browser_change_kept(APP_STATE *app, UI_BROWSER_CHANGE_FN fn, void *user, int change_kind)
{
    std::vector<BROWSER_NAMED> named;
    named.swap(kept_chosen);
    if (!app || !fn) return 0;
    std::vector<int> list;
    for (const BROWSER_NAMED &n : named) {
        const int at = browser_find_entry(n.path.c_str(), n.version);
        if (at >= 0) list.push_back(at);
    }
    if (list.empty()) return 0;
    return ui_browser_change_batch(app, list.data(), (int)list.size(), (int)list.size(), fn, NULL, user, change_kind);
}

int ui_browser_read_cursor_edit(EDIT_PARAMS *out)
{
    if (!out || bs.cursor < 0 || bs.cursor >= bs.item_count) return 0;
    const BROWSER_ENTRY &e = bs.items[bs.cursor].entry;
    const int rc = sidecar_version_read(e.path, e.version, out, NULL, 0);
    if (rc == SIDECAR_OK) return 1;
    edit_params_init(out);
    return rc == SIDECAR_ERR_MISSING;
}

int ui_browser_pending_autos(void)
{
    return bs.pending_autos;
}

// ---- auto results ----

int ui_browser_auto_done(APP_STATE *app, JOB_RESULT *result)
{
    if (!result || result->kind != JOB_AUTO) return 0;
    if (result->task == 0 && bs.pending_autos > 0) bs.pending_autos--;
    if (!app || !result->auto_edits) return 1;
    TASK_INFO info;
    const int has_task = result->task > 0 && task_info(result->task, &info) == 0;
    if (has_task && info.state == TASK_STOPPED) return 1;
    const char *path = result->text;
    if (!result->ok) {
        q_log(LOG_ERR, "auto modes for %s: %s", path, result->message);
        return 1;
    }
    if (ui_browser_is_open_photograph(path, result->auto_version)) return 1;
    EDIT_PARAMS *stored = new (std::nothrow) EDIT_PARAMS;
    if (!stored) return 1;
    int done = 0;
    if (sidecar_version_read(path, result->auto_version, stored, NULL, 0) == SIDECAR_OK) {
        const EDIT_PARAMS *given = &result->auto_edits[0];
        const unsigned modes = given->auto_mode & stored->auto_mode & 7u & ~edit_params_auto_changed(given, stored);
        if (modes) {
            edit_params_copy_auto_results(&result->auto_edits[1], stored, modes);
            done = sidecar_version_write(path, result->auto_version, stored) == SIDECAR_OK;
        }
    }
    delete stored;
    if (!done) return 1;
    int left = 0;
    if (result->task > 0) left = has_task ? info.total - info.done : 0;
    else left = bs.pending_autos;
    const char *slash = strrchr(path, '/');
    const char *name = slash ? slash + 1 : path;
    char text[400];
    if (left > 0) snprintf(text, sizeof text, "%.120s: %.200s (%d more to work out)", name, result->message, left);
    else snprintf(text, sizeof text, "%.120s: %.240s", name, result->message);
    app_state_set_status(app, text);
    return 1;
}
