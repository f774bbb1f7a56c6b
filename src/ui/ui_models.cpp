/* ui_models: the Models window (see ui_models.h). UI thread only; one
 * file-static record of widget ids.
 *
 * Sections: texts; building and showing; the list; buttons; results. */
#include "ui_models.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/task.h"
#include "app/velt_jobs.h"
#include "model/model.h"
#include "q_gui.h"
#include "q_log.h"
#include "q_spawn.h"
#include "ui/ui_adjust.h"
#include "ui/ui_confirm.h"
#include "ui/ui_tasks.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

// Shows the catalogue of machine-learning models in one popup, with a list, a details text, a
// mirror field, a graphics-card box and a status line, and starts or removes downloads for the
// selected row. The build creates the widgets and sets the built flag last; the window's other
// functions do nothing useful until then. Pressing Fetch creates a background task, and its result
// comes back later through the job handler, which writes the outcome and refreshes an open list.
// Which model is being fetched is not stored here but read from the task list on demand. Row
// numbers in the list double as catalogue indexes.
#define MIRROR_BYTES 1023

// The widget ids are meaningful only while built is 1. app is kept so that hiding still works when
// the caller passes null.
static struct {
    int built;
    APP_STATE *app;
    int window, runtime, gpu, list, details, mirror, fetch, remove, licence, close, status;
} md;

void _ui_models_forget(void)
{
    // Clearing built makes the public functions act as before the build and lets ui_models_build
    // run again instead of logging a second call.
    md = {};
}

int ui_models_widget(int which)
{
    if (!md.built) return -1;
    // The order is the numbering callers use for which, so a new id belongs at the end, and the
    // bound of 11 below must grow with it.
    const int ids[] = {md.window, md.runtime, md.gpu,     md.list,  md.details, md.mirror,
                       md.fetch,  md.remove,  md.licence, md.close, md.status};
    return which >= 0 && which < 11 ? ids[which] : -1;
}

// ---- texts ----

static const char *kind_name(int kind)
{
    static const char *const names[] = {"subject and background", "sky", "noise reduction", "AI Auto",
                                        "closed eyes"};
    // The index is the kind's number, so the order of the names matters; a kind outside 0 to 4
    // shows as "?" instead of reading past the table.
    return kind >= 0 && kind < 5 ? names[kind] : "?";
}

static void size_text(const MODEL_INFO *m, char *out, size_t size)
{
    // A model may come with a second data file; its size counts only when there is one. 5767168
    // bytes in total divide to 5.5 and show as "5.5 MB", while 52428800 show as "50 MB", without a
    // decimal from 10 upwards.
    const double mb = (double)(m->size + (m->data_file ? m->data_size : 0)) / 1048576.0;
    snprintf(out, size, mb < 10 ? "%.1f MB" : "%.0f MB", mb);
}

/* 1 for a task that is still at work: not Finished, and not Stopped with
 * nothing in flight. */
static int active(const TASK_INFO *t)
{
    if (t->state == TASK_FINISHED) return 0;
    // A stopped task with an item still in flight counts as active, because its worker has not let
    // go of that item yet.
    return !(t->state == TASK_STOPPED && t->in_flight == 0);
}

/* 1 while a download task of the model is active. */
static int downloading(const MODEL_INFO *m)
{
    // The task list is searched on each call, so the answer follows the tasks without a flag here
    // that could go stale.
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO t;
        if (task_info_at(i, &t) != 0 || t.kind != TASK_MODEL || !active(&t)) continue;
        char id[TASK_PATH_SIZE];
        // With an item in flight the task's current text is the model id; before that, the id is
        // the first queued item. ui_models_fetch adds one item per task, so looking at the first
        // is enough. A task that yields neither is passed over.
        if (t.in_flight > 0)
            snprintf(id, sizeof id, "%s", t.current);
        else if (task_queued_item(t.id, 0, id, (int)sizeof id, NULL) != 0)
            continue;
        if (strcmp(id, m->id) == 0) return 1;
    }
    return 0;
}

/* The id of an export task that needs the model for noise reduction, or
 * 0; its snapshot into out. -1 (logged) when there is no memory to read
 * the queued edits into (off the UI thread's stack, which may not grow
 * when memory runs short). */
static int32_t export_needing(const MODEL_INFO *m, TASK_INFO *out)
{
    // One buffer is allocated up front and reused for each queued edit, then freed after the loop
    // on the one path that leaves it.
    EDIT_PARAMS *edit = (EDIT_PARAMS *)malloc(sizeof *edit);
    if (!edit) {
        q_log(LOG_ERR, "models: no memory to read the edits the exports hold");
        return -1;
    }
    int32_t found = 0;
    // The search ends at the first export that needs the model, since one is enough to refuse the
    // removal.
    for (int i = 0; i < task_count() && !found; i++) {
        TASK_INFO t;
        if (task_info_at(i, &t) != 0 || t.kind != TASK_EXPORT || !active(&t)) continue;
        // The photograph being exported now is judged by the model name in the snapshot, and the
        // queue is searched only when that does not match.
        int needs = t.in_flight > 0 && strcmp(t.current_denoise_model, m->id) == 0;
        for (int n = 0; !needs && n < t.queued; n++)
            if (task_queued_edit(t.id, n, edit) == 1 && strcmp(edit->denoise_model, m->id) == 0) needs = 1;
        if (needs) {
            *out = t;
            // The caller may read the snapshot only after a positive answer: on 0 and -1 nothing
            // has been written to out.
            found = t.id;
        }
    }
    free(edit);
    return found;
}

/* The snapshot of the active download task of the model. */
static void download_task(const MODEL_INFO *m, TASK_INFO *out)
{
    // The caller gets a zeroed snapshot when no task matches, which can happen if the download
    // ends between the downloading check and this search.
    memset(out, 0, sizeof *out);
    for (int i = 0; i < task_count(); i++) {
        TASK_INFO t;
        // The title is compared as well as the current item, because a task still waiting has
        // nothing in flight; ui_models_fetch gives the task the model's title for this to match.
        if (task_info_at(i, &t) == 0 && t.kind == TASK_MODEL && active(&t) &&
            (strcmp(t.current, m->id) == 0 || strcmp(t.title, m->title) == 0)) {
            *out = t;
            return;
        }
    }
}

// ---- building and showing ----

static void on_button(int id, void *user);
// Declared ahead because the build hands these handlers to the widgets before their bodies appear.
static void on_gpu(int id, int checked, void *user);
static void on_select(int id, int index, int selected, void *user);

static void on_close(int window, void *user)
{
    (void)window;
    // Closing from the title bar takes the same route as the Close button, so a mirror typed just
    // before is kept as well.
    ui_models_hide((APP_STATE *)user);
}

static float scale_of(const APP_STATE *app)
{
    // A missing state or a scale of zero or less counts as 1, which keeps the window from being
    // built with no size.
    return app && app->ui_scale > 0 ? app->ui_scale : 1.0f;
}

int ui_models_build(APP_STATE *app)
{
    if (!app || !app->gui) return -1;
    if (md.built) {
        q_log(LOG_ERR, "ui_models_build called twice");
        return -1;
    }
    // A build that failed earlier may have left some ids behind; the record starts empty again
    // before new ones are stored.
    md = {};
    md.app = app;
    Q_GUI_CTX *ctx = app->gui;
    const float s = scale_of(app);
    const int rows = model_store_count() > 4 ? model_store_count() : 4;
    // The list gets 24 units per row and room for at least four rows. With six models list_h is
    // 144 and the window 288 + 144 = 432 high before scaling; the status line then runs from 392
    // to 416, leaving 16 below it. A row added to the layout must raise the 288.
    const float list_h = 24.0f * (float)rows;
    md.window = ui_shell_popup_window(ctx, "Models", 620 * s, (288 + list_h) * s, UI_POPUP_CONTENT_H, on_close, app);
    if (md.window < 0) return -1;
    const float x = 8 * s, w = 604 * s;
    md.runtime = q_gui_add_label(ctx, md.window, "", x, 8 * s, w, 24 * s, 0);
    /* a long state ends in "...", its hint holding it whole */
    if (md.runtime >= 0) q_gui_label_set_ellipsis_mode(ctx, md.runtime, Q_GUI_FIT_MESSAGE);
    md.gpu = q_gui_add_checkbox(ctx, md.window, "Use the graphics card when the runtime can", x, 40 * s, w, 24 * s,
                                0, on_gpu, app);
    md.list = q_gui_add_listbox(ctx, md.window, x, 72 * s, w, list_h * s, 1, on_select, app);
    /* a row too long for the list ends in "...", its hint holding it whole */
    if (md.list >= 0) q_gui_listbox_set_shorten(ctx, md.list, 1);
    // From here y is already scaled, so the steps that follow add scaled distances; list_h itself
    // is unscaled and must be multiplied once, as here.
    float y = (72 + list_h + 8) * s;
    md.details = q_gui_add_label(ctx, md.window, "", x, y, w, 72 * s, 3);
    y += 80 * s;
    // The heading's id stays local since its text is not changed later, but it is still tested
    // with the others below.
    int heading = q_gui_add_label(ctx, md.window, "Fetch from, empty for each model's own release", x, y, w,
                                  24 * s, 0);
    y += 24 * s;
    md.mirror = q_gui_add_textarea(ctx, md.window, x, y, w, 24 * s, 0, MIRROR_BYTES + 1, NULL, NULL);
    y += 32 * s;
    md.fetch = q_gui_add_button(ctx, md.window, "Fetch", 8 * s, y, 110 * s, 24 * s, 1, on_button, app);
    md.remove = q_gui_add_button(ctx, md.window, "Remove", 126 * s, y, 110 * s, 24 * s, 1, on_button, app);
    md.licence = q_gui_add_button(ctx, md.window, "Licence", 244 * s, y, 110 * s, 24 * s, 1, on_button, app);
    md.close = q_gui_add_button(ctx, md.window, "Close", 502 * s, y, 110 * s, 24 * s, 1, on_button, app);
    y += 32 * s;
    md.status = q_gui_add_label(ctx, md.window, "", x, y, w, 24 * s, 0);
    q_gui_label_set_ellipsis_mode(ctx, md.status, Q_GUI_FIT_MESSAGE); /* the whole message is on the status line */
    // Ids are tested together after the widgets are made, so one failure fails the whole build and
    // built stays 0.
    if (md.runtime < 0 || md.gpu < 0 || md.list < 0 || md.details < 0 || heading < 0 || md.mirror < 0 ||
        md.fetch < 0 || md.remove < 0 || md.licence < 0 || md.close < 0 || md.status < 0)
        return -1;
    q_gui_widget_set_tooltip(ctx, md.gpu,
                             "Run the models on the graphics card when ONNX Runtime was built for it (MIGraphX or "
                             "ROCm for AMD, CUDA for NVIDIA, DirectML on Windows). The processor takes over "
                             "whenever the card fails. A model already loaded stays where it is until the program "
                             "is started again.");
    q_gui_textarea_set_placeholder(ctx, md.mirror, "https://models.example.org/veltrano/");
    q_gui_widget_set_tooltip(ctx, md.mirror,
                             "A mirror holding the same files under the same names. Each file is still checked "
                             "against the SHA-256 this program knows, wherever it comes from.");
    q_gui_widget_set_tooltip(ctx, md.fetch,
                             "Download the selected model into the cache, in the background, and check it. Nothing "
                             "is downloaded until you press this.");
    q_gui_widget_set_tooltip(ctx, md.remove, "Delete the selected model from the cache");
    q_gui_widget_set_tooltip(ctx, md.licence, "Open the model's licence in the browser");
    q_gui_close_window(ctx, md.window);
    // Set last, so that a handler called during the build finds built at 0 and returns without
    // touching a half-made window.
    md.built = 1;
    return 0;
}

int ui_models_is_open(APP_STATE *app)
{
    if (!md.built || !app || !app->gui) return 0;
    return q_gui_window_is_open(app->gui, md.window);
}

void ui_models_recentre(APP_STATE *app)
{
    if (!md.built || !app || !app->gui) return;
    ui_place_centre(app, md.window);
}

// ---- the list ----

static const MODEL_INFO *selected_model(APP_STATE *app)
{
    // This works because refresh_list adds rows in catalogue order. Sorting or filtering the list
    // would need a mapping from row to model. The result can be null, and callers test for it.
    return model_store_at(q_gui_listbox_get_selected(app->gui, md.list));
}

static void refresh_details(APP_STATE *app)
{
    const MODEL_INFO *m = selected_model(app);
    if (!m) {
        q_gui_label_set_text(app->gui, md.details, "Select a model.");
        return;
    }
    char size[32], text[1024];
    size_text(m, size, sizeof size);
    const char *caveat = model_store_caveat(m);
    // A mirror in the settings takes precedence over the model's own address, so the text names
    // the place the settings point to.
    const char *from = app->settings.models_source[0] ? app->settings.models_source : m->url;
    // The caveat and the address are cut at 200 and 300 bytes so that a long one cannot crowd out
    // the rest. Without a caveat both inserts are empty, and a single space remains before "From".
    snprintf(text, sizeof text, "%s, %s, licence %s.%s%.200s From %.300s", m->title, size,
             m->licence ? m->licence : "", caveat ? " " : "", caveat ? caveat : "", from ? from : "");
    q_gui_label_set_text(app->gui, md.details, text);
}

static void refresh_list(APP_STATE *app)
{
    Q_GUI_CTX *ctx = app->gui;
    q_gui_label_set_text(ctx, md.runtime, model_runtime_state());
    // The selected row is read before the list is emptied, so that it can be chosen again after
    // the rows are rebuilt.
    int chosen = q_gui_listbox_get_selected(ctx, md.list);
    q_gui_listbox_clear(ctx, md.list);
    const int n = model_store_count();
    for (int i = 0; i < n; i++) {
        const MODEL_INFO *m = model_store_at(i);
        if (!m) continue;
        char size[32], line[512];
        size_text(m, size, sizeof size);
        /* a file of the right size with other bytes is not the model: the
         * digest is checked once per process (once per change when damaged) */
        const char *state = "fetching...";
        // An active download decides the text first; the store is not asked about files that are
        // still being written.
        if (!downloading(m)) {
            const int here = model_store_state(m);
            state = here == MODEL_STORE_HERE ? "here" : here == MODEL_STORE_DAMAGED ? "damaged; fetch it again"
                                                                                 : "not fetched";
        }
        snprintf(line, sizeof line, "%s - %s - %s - %s", m->title, kind_name(m->kind), size, state);
        q_gui_listbox_add_item(ctx, md.list, line);
    }
    // With no earlier choice, or one past the end, the first row is taken: -1 becomes 0, and so
    // does 5 in a list of 3. An empty list skips the selection.
    if (chosen < 0 || chosen >= n) chosen = 0;
    if (n > 0) q_gui_listbox_set_selected(ctx, md.list, chosen, 1);
    // Called directly so that the details are also right when the list is empty and no row was
    // selected above.
    refresh_details(app);
    q_gui_mark_dirty(ctx);
}

static void on_select(int id, int index, int selected, void *user)
{
    (void)id;
    (void)index;
    (void)selected;
    // The row is read back from the list, not taken from index, so this handler and refresh_list
    // produce the details in the same way.
    if (md.built) refresh_details((APP_STATE *)user);
}

void ui_models_show(APP_STATE *app)
{
    if (!md.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    // The fields are filled from the settings on each opening, before the window is shown, so no
    // old status or old model state is seen first.
    q_gui_textarea_set_text(ctx, md.mirror, app->settings.models_source);
    q_gui_checkbox_set_checked(ctx, md.gpu, app->settings.models_gpu != 0);
    q_gui_label_set_text(ctx, md.status, "");
    refresh_list(app);
    ui_models_recentre(app);
    q_gui_open_window(ctx, md.window);
    q_gui_raise_window(ctx, md.window);
    q_gui_focus_window(ctx, md.window);
    q_gui_mark_dirty(ctx);
}

/* The mirror field into the settings (and the file) when it changed. */
static void keep_mirror(APP_STATE *app)
{
    const char *text = q_gui_textarea_get_text(app->gui, md.mirror);
    // on_button calls this for presses other than Close, so an unchanged field returns here and
    // the settings file is not written again.
    if (strcmp(text, app->settings.models_source) == 0) return;
    snprintf(app->settings.models_source, sizeof app->settings.models_source, "%s", text);
    app_settings_save(&app->settings);
}

void ui_models_hide(APP_STATE *app)
{
    if (!md.built) return;
    // A null app falls back to the one given at the build.
    if (!app) app = md.app;
    if (!app || !app->gui) return;
    // The mirror is stored before the window closes; there is no separate button to confirm it.
    keep_mirror(app);
    q_gui_close_window(app->gui, md.window);
    q_gui_mark_dirty(app->gui);
}

// ---- buttons ----

static void on_gpu(int id, int checked, void *user)
{
    (void)id;
    APP_STATE *app = (APP_STATE *)user;
    if (!md.built) return;
    app->settings.models_gpu = checked ? 1 : 0;
    // The runtime is told at once, besides the setting being saved for the next start; models that
    // are already open are not moved, which is why the status speaks of models opened from now on.
    model_runtime_set_gpu(app->settings.models_gpu);
    app_settings_save(&app->settings);
    q_gui_label_set_text(app->gui, md.status, checked ? "the graphics card is used for models opened from now on"
                                                      : "the processor is used for models opened from now on");
}

int ui_models_fetch(APP_STATE *app, const MODEL_INFO *model)
{
    if (!app || !model) return -1;
    // One download per model at a time: a second request is refused with the running task named to
    // the user.
    if (downloading(model)) {
        TASK_INFO t;
        download_task(model, &t);
        ui_tasks_refuse(app, "Fetch cancelled", &t, "this model's file");
        return -1;
    }
    // Title and item are both looked up later: downloading compares the item with the model's id,
    // download_task also compares the title. Changing either here breaks the refusal and the
    // "fetching..." state.
    const int32_t task = task_create(TASK_MODEL, model->title);
    int ok = task > 0;
    if (ok && task_add_file(task, model->id, NULL) != 0) {
        // A task that got no item is stopped and cleared away, so that it does not remain as an
        // active one and block the next attempt. The same is done below when the start fails.
        task_stop(task);
        task_remove_finished();
        ok = 0;
    }
    if (ok && task_start(task) != 0) {
        task_stop(task);
        task_remove_finished();
        ok = 0;
    }
    if (!ok) {
        // The message goes to the program's status line, not the window's label, because this
        // function may be called without the window.
        app_state_set_status(app, "the model could not be fetched: the download did not start");
        return -1;
    }
    q_log(LOG_NOTICE, "models: fetching %s", model->id);
    return 0;
}

static void press_fetch(APP_STATE *app, const MODEL_INFO *m)
{
    // A refusal or failed start has already been reported by ui_models_fetch, so nothing is added
    // here.
    if (ui_models_fetch(app, m) != 0) return;
    char size[32], line[256];
    size_text(m, size, sizeof size);
    snprintf(line, sizeof line, "fetching %s, %s...", m->title, size);
    q_gui_label_set_text(app->gui, md.status, line);
    // The task exists by now, so the rebuilt row reads "fetching..." while it is active.
    refresh_list(app);
}

static void press_remove(APP_STATE *app, const MODEL_INFO *m)
{
    TASK_INFO t;
    // Deleting while a download writes the same model would set the two against each other, so
    // this test comes before the others.
    if (downloading(m)) {
        download_task(m, &t);
        ui_tasks_refuse(app, "Remove cancelled", &t, "this model");
        return;
    }
    const int32_t needing = export_needing(m, &t);
    // When the exports cannot be examined the model is kept: not knowing is treated as a reason to
    // refuse, not as "no export needs it".
    if (needing < 0) {
        q_gui_label_set_text(app->gui, md.status,
                             "Remove cancelled: there is not enough memory to see which exports need the model");
        return;
    }
    if (needing) {
        ui_tasks_refuse(app, "Remove cancelled", &t, "this model");
        return;
    }
    char line[256];
    const int removed = model_store_delete(m) == 0;
    // Both format strings take exactly one text, the title, so the choice between them does not
    // change the arguments.
    snprintf(line, sizeof line, removed ? "%s removed" : "%s could not be removed", m->title);
    q_gui_label_set_text(app->gui, md.status, line);
    q_log(LOG_NOTICE, "models: %s %s", m->id, removed ? "removed" : "could not be removed");
    refresh_list(app);
    // The adjust panel is told as well, since the model may be the one its AI Auto depends on.
    ui_adjust_update_ai_auto(app);
}

/* Only an https address from the catalogue goes to the opener. */
static void press_licence(APP_STATE *app, const MODEL_INFO *m)
{
    const char *url = m->licence_url;
    const int safe = url && strncmp(url, "https://", 8) == 0 && !strpbrk(url, " \t\r\n\"'`<>\\");
    // A rejected address does not reach the opener, because the test stops at its first half. Only
    // a return of 1 counts as opened; both failures show the same label, but the log line is for
    // rejected addresses.
    if (!safe || q_open_with_default(url) != 1) {
        if (!safe) q_log(LOG_ERR, "models: the licence address of %s is not an https address", m->id);
        q_gui_label_set_text(app->gui, md.status, "could not open the licence");
    }
}

static void on_button(int id, void *user)
{
    APP_STATE *app = (APP_STATE *)user;
    if (!md.built || !app || !app->gui) return;
    // Close is handled before the mirror is stored and a model looked up: hiding stores the mirror
    // itself and needs no selection.
    if (id == md.close) {
        ui_models_hide(app);
        return;
    }
    // Stored before the action runs, so that the details rebuilt after a fetch or removal name the
    // address just typed.
    keep_mirror(app);
    const MODEL_INFO *m = selected_model(app);
    if (!m) {
        q_gui_label_set_text(app->gui, md.status, "select a model first");
        return;
    }
    if (id == md.fetch) press_fetch(app, m);
    else if (id == md.remove) press_remove(app, m);
    else if (id == md.licence) press_licence(app, m);
}

// ---- results ----

int ui_models_handle_job(APP_STATE *app, JOB_RESULT *result)
{
    // The return value tells the caller whether the result belonged here; 0 leaves it for another
    // handler.
    if (!result || result->kind != JOB_MODEL) return 0;
    if (!md.built || !app || !app->gui) return 1;
    /* the model by its title, as the window and the question name it; the id when it is not in the catalogue */
    const MODEL_INFO *m = model_store_find(result->text);
    const char *name = m && m->title && m->title[0] ? m->title : result->text;
    char line[1024];
    if (result->ok)
        snprintf(line, sizeof line, "%.60s fetched and checked", name);
    else
        snprintf(line, sizeof line, "%.60s was not fetched: %s", name, result->message);
    q_gui_label_set_text(app->gui, md.status, line);
    app_state_set_status(app, line);
    if (!result->ok) {
        TASK_INFO t;
        // A download that was stopped is reported in the status texts but raises no notice. If the
        // task is already gone it counts as failed, and the notice is shown.
        const int stopped = task_info(result->task, &t) == 0 && t.state == TASK_STOPPED;
        if (!stopped) ui_confirm_notify(app, "A model was not fetched", result->message);
    }
    // A closed window is left alone, since showing it rebuilds the list anyway.
    if (ui_models_is_open(app)) refresh_list(app);
    return 1;
}
