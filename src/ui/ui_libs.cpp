/* ui_libs: the Libraries window (see ui_libs.h). Owns the window's
 * file-static state: widget ids, the panels' rows, the library rows,
 * backends and devices read at the last show, the filling and unsaved
 * flags. UI thread only. Writes settings.json only through
 * app_settings_save; loads no library a group or others may write. */
#include "ui/ui_libs.h"
#include "ui/ui_place.h"
#include "ui/ui_shell.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "accel/accel.h"
#include "app/app_settings.h"
#include "app/app_state.h"
#include "app/download_settings.h"
#include "app/libs.h"
#include "catalog/catalog.h"
#include "model/model.h"
#include "q_gui.h"
#include "q_log.h"
#include "raw/img_open.h"

// Lays out a window in which a selector picks a library and a group of widgets, its panel, appears
// below. The build makes the widgets of all the panels up front, hidden, and records their ids in
// one shared record; after that, picking a library only switches visibility. A show copies the
// settings into the widgets with a flag raised that keeps the callbacks from acting. The callbacks
// then carry changes the other way: combos and tick boxes save at once, while sliders and typed
// fields change the settings in memory and leave the writing to the hide. The build must come
// first, since the other entry points do nothing or answer -1 or 0 until it has succeeded.
#define PANELS 9
// Eight rows are what the layout has room for: the last starts at 140 + 28 * 7 = 336 and ends at
// 360, just above the note at 364. The fullest panel, the model runtime's, takes seven.
#define PANEL_ROWS 8
// This and the two limits below are the capacities handed to the calls that fill the lists, so
// entries beyond them are not offered.
#define LIB_ROWS 16
#define BACKENDS 8
#define DEVICES 16

namespace {

struct PANEL_ROW {
    // Widget ids, -1 where the row has none. widget2 serves a row that holds two widgets side by
    // side, as the catalog's two buttons do; it must be recorded here or show_panel will not show
    // or hide it.
    int label, widget, widget2;
};

struct LIBS_WINDOW {
    int built;
    int window;
    // Indexed by the LIBS_W_ values of the header. An id stays -1 until its widget is made.
    int w[LIBS_W_COUNT];
    PANEL_ROW rows[PANELS][PANEL_ROWS];
    int row_count[PANELS];
    // In the same order as the items of the library combo, so a combo index is an index here.
    LIB_INFO libs[LIB_ROWS];
    int lib_count;
    // Only the pointers are kept, and on_combo reads them long after the show that fetched them,
    // so the text must outlive the call that lists the backends.
    const char *backend_names[BACKENDS];
    const char *backend_labels[BACKENDS];
    int backend_count;
    ACCEL_DEVICE devices[DEVICES];
    int device_count;
    // filling is 1 while ui_libs_show sets the widgets, and the callbacks for settings return at
    // once then. unsaved is raised by sliders and typed fields and lowered by ui_libs_hide once it
    // has called the save.
    int filling, unsaved;
    // The panel on view. field_taken files a refusal under this number, so it must follow what
    // show_panel last displayed.
    int panel;
    /* why a panel's typed field was not taken, shown in place of its note
     * and told again on the status line at close; "" when taken */
    char refused[PANELS][320];
    /* the typed settings as the show found them: what a refused entry
     * leaves in place, since each keystroke is judged alone and a prefix
     * of a refused entry may have passed */
    char shown_library[sizeof(APP_SETTINGS::models_library)];
    char shown_curl[sizeof(APP_SETTINGS::curl_program)];
};

LIBS_WINDOW lw;

// Indexed by panel number. The order must agree with NAMES in ui_libs_panel_of and with the
// b.panel numbers in ui_libs_build.
const char *const NOTES[PANELS] = {
    "Nothing to set: the program uses it as it is.",
    "Takes effect at the next start, except Delete, which is at once. Processor only is the Models window's "
    "graphics card tick unticked.",
    "Takes effect at once. Compute with is the same choice as in Settings.",
    "Takes effect at the next start.",
    "Embedded profiles and black point compensation apply to images and proofs opened from now on; camera profiles "
    "at the next start.",
    "Takes effect at once.",
    "Takes effect from the next download. A camera profile keeps its own limit of 30 seconds.",
    "Takes effect at the next start.",
    "The program is set in Settings, under DNG converter.",
};

const char *plural(long n)
{
    return n == 1 ? "" : "s";
}

void save_now(APP_STATE *app)
{
    // A failed save only sets the status line: the change stays in memory and in force for this
    // run.
    if (app_settings_save(&app->settings) != 0) app_state_set_status(app, "the settings could not be saved");
}

void device_line(APP_STATE *app)
{
    char text[320];
    // Item 0 is "Automatic", so item n stands for devices[n - 1]: with two devices, selection 2 is
    // devices[1], and 3 would fall back to the count line.
    const int sel = q_gui_combobox_get_selected(app->gui, lw.w[LIBS_W_DEVICE]);
    char why[200];
    // Asked first, because a device's details would mislead while OpenCL is off.
    if (accel_opencl_off_reason(why, sizeof why)) {
        snprintf(text, sizeof text, "OpenCL is off for this run: %s", why);
    } else if (sel <= 0 || sel > lw.device_count) {
        snprintf(text, sizeof text, "%d device%s found; automatic takes a graphics processor first", lw.device_count,
                 plural(lw.device_count));
    } else {
        const ACCEL_DEVICE *d = &lw.devices[sel - 1];
        // The precisions bound the four texts at 60 + 40 + 40 + 60 = 200 characters, so with the
        // fixed words the line fits in 320 without being cut.
        snprintf(text, sizeof text, "%.60s, %.40s; driver %.40s; platform %.60s", d->is_gpu ? "graphics" : "other",
                 d->device_version, d->driver_version, d->platform_version[0] ? d->platform_version : d->platform);
    }
    q_gui_label_set_text(app->gui, lw.w[LIBS_W_DEVICE_LINE], text);
}

void download_now(APP_STATE *app)
{
    // Program, time limit and proxy go over as one set, so a change to one of them sends the other
    // two again as they stand.
    const APP_SETTINGS *s = &app->settings;
    char curl[1024];
    download_settings_set(settings_program_or_default("curl_program", s->curl_program, curl, sizeof curl),
                          s->download_timeout, s->download_proxy);
}

void show_panel(APP_STATE *app, int panel)
{
    Q_GUI_CTX *ctx = app->gui;
    // Walks the rows of all the panels, so nothing need be known of the panel shown before. Panels
    // 0 and 8 have no rows: choosing one hides all the settings and leaves the note alone.
    for (int p = 0; p < PANELS; p++)
        for (int r = 0; r < lw.row_count[p]; r++)
            for (int id : {lw.rows[p][r].label, lw.rows[p][r].widget, lw.rows[p][r].widget2})
                if (id >= 0) q_gui_widget_set_visible(ctx, id, p == panel);
    // A refusal outlives a visit to another library: coming back to the panel shows it again in
    // place of the note.
    q_gui_label_set_text(ctx, lw.w[LIBS_W_NOTE], lw.refused[panel][0] ? lw.refused[panel] : NOTES[panel]);
    lw.panel = panel;
}

/* A typed field of the shown panel that was taken (why NULL), or not and
 * why: said in place of the panel's note, and at close on the status line. */
void field_taken(APP_STATE *app, const char *field, const char *text, const char *why)
{
    // An empty line means taken, which is how show_panel and ui_libs_hide read it too.
    char *line = lw.refused[lw.panel];
    if (why)
        snprintf(line, sizeof lw.refused[0], "%s not taken: %.100s %s.", field, text, why);
    else
        line[0] = '\0';
    q_gui_label_set_text(app->gui, lw.w[LIBS_W_NOTE], line[0] ? line : NOTES[lw.panel]);
}

// ---- callbacks ----

void on_library(int, int index, void *user)
{
    if (!lw.filling) ui_libs_choose(static_cast<APP_STATE *>(user), index);
}

void on_combo(int widget, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    // A negative index means no item is selected, and the branches below use the index as a value
    // or to reach into an array.
    if (lw.filling || index < 0) return;
    APP_SETTINGS *s = &app->settings;
    // The items are "best", then the backends, then "Processor only". With two backends, index 0
    // clears the name, 1 and 2 pick names[0] and names[1], and 3 turns the graphics card off but
    // keeps the stored name.
    if (widget == lw.w[LIBS_W_BACKEND]) {
        if (index == 0) {
            s->models_backend[0] = 0;
            s->models_gpu = 1;
        } else if (index <= lw.backend_count) {
            snprintf(s->models_backend, sizeof s->models_backend, "%.63s", lw.backend_names[index - 1]);
            s->models_gpu = 1;
        } else {
            s->models_gpu = 0;
        }
        // Only the use of the graphics card is passed on here; the backend's name is just stored.
        model_runtime_set_gpu(s->models_gpu);
    } else if (widget == lw.w[LIBS_W_OPTIMISE]) {
        // The index itself is stored, here and for the log level, the intents, vsync and the
        // acceleration. Reordering one of those item lists would change the meaning of settings
        // already saved.
        s->models_optimise = index;
    } else if (widget == lw.w[LIBS_W_LOG]) {
        s->models_log_level = index;
    } else if (widget == lw.w[LIBS_W_STRICT]) {
        s->lensfun_strict = index == 1;
    } else if (widget == lw.w[LIBS_W_INTENT_CAMERA]) {
        s->icc_intent_camera = index;
    } else if (widget == lw.w[LIBS_W_VSYNC]) {
        s->vsync = index;
    } else if (widget == lw.w[LIBS_W_INTENT_EMBEDDED]) {
        s->icc_intent_embedded = index;
        // The intent and the black point choice are set by one call, so on_toggle makes the same
        // call when the other half changes.
        img_open_set_intent(s->icc_intent_embedded, s->icc_bpc);
    } else if (widget == lw.w[LIBS_W_ACCEL]) {
        if (index > 2) return;
        s->accel = index;
        // The run's options must follow the setting, because the device branch below starts the
        // acceleration again from app->options.accel.
        app->options.accel = index;
        accel_init(index, app->options.no_opencl);
        q_log(LOG_NOTICE, "acceleration: %s", accel_backend_name());
        ui_libs_refresh_state(app); /* what is in use now */
    } else if (widget == lw.w[LIBS_W_DEVICE]) {
        // "Automatic" is stored as an empty name. A device is stored by name rather than by
        // position, and ui_libs_show finds it again by comparing names.
        if (index == 0 || index > lw.device_count)
            s->opencl_device[0] = 0;
        else
            snprintf(s->opencl_device, sizeof s->opencl_device, "%.127s", lw.devices[index - 1].device);
        // The device is set before accel_init, so that the new start is made with the new choice.
        accel_opencl_set_device(s->opencl_device);
        accel_init(app->options.accel, app->options.no_opencl);
        q_log(LOG_NOTICE, "acceleration: %s", accel_backend_name());
        device_line(app);
        ui_libs_refresh_state(app);
    } else {
        // A widget that is not one of these changes nothing, so the save below is skipped.
        return;
    }
    save_now(app);
}

void on_toggle(int widget, int checked, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (lw.filling) return;
    APP_SETTINGS *s = &app->settings;
    if (widget == lw.w[LIBS_W_BPC]) {
        s->icc_bpc = checked != 0;
        // Takes effect for images opened after this; the intent goes along unchanged.
        img_open_set_intent(s->icc_intent_embedded, s->icc_bpc);
    } else if (widget == lw.w[LIBS_W_SYNC]) {
        s->catalog_sync_full = checked != 0;
        // With no catalog open the choice is still stored and saved.
        if (app->catalog) catalog_set_sync_full(app->catalog, s->catalog_sync_full);
    } else {
        return;
    }
    save_now(app);
}

void on_slider(int widget, double value, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (lw.filling) return;
    APP_SETTINGS *s = &app->settings;
    // The slider reports a double; rounding gives the nearest whole number, where a plain cast
    // would turn 2.9999 into 2.
    const int v = (int)lround(value);
    if (widget == lw.w[LIBS_W_GPU_DEVICE])
        s->models_device = v;
    else if (widget == lw.w[LIBS_W_MODEL_THREADS])
        s->models_threads = v;
    else if (widget == lw.w[LIBS_W_TIMEOUT]) {
        s->download_timeout = v;
        // The time limit reaches the downloads as the slider moves, although the file is written
        // only at close.
        download_now(app);
    } else
        return;
    // A drag can report many values, so the settings are not written for each; ui_libs_hide writes
    // them once.
    lw.unsaved = 1;
}

void on_text(int widget, const char *text, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (lw.filling || !text) return;
    APP_SETTINGS *s = &app->settings;
    char why[128];
    if (widget == lw.w[LIBS_W_LIBRARY]) {
        /* a runtime library is code: only one only its owner may change */
        if (!settings_library_refusal(text, why, sizeof why)) {
            field_taken(app, "Runtime file", text, why);
            // Goes back to the value found at the show, not to the last one accepted. If "/opt/a"
            // passed while being typed and "/opt/ab" is refused, the "/opt/a" stored on the way
            // must not remain as the setting.
            snprintf(s->models_library, sizeof s->models_library, "%s", lw.shown_library);
            return;
        }
        field_taken(app, "Runtime file", text, NULL);
        snprintf(s->models_library, sizeof s->models_library, "%s", text);
    } else if (widget == lw.w[LIBS_W_LENS_DIR]) {
        snprintf(s->lensfun_dir, sizeof s->lensfun_dir, "%s", text);
    } else if (widget == lw.w[LIBS_W_CURL]) {
        char path[1024];
        // Empty text skips both checks, as it stands for the default program. Otherwise the text
        // is first resolved to a path, and the second check judges the file at that path, which a
        // bare name could not tell it.
        const char *refusal = NULL;
        if (text[0] && settings_program_path(text, path, sizeof path) != 0)
            refusal = "is not a program that can be run, by that path or on the PATH";
        else if (text[0] && !settings_library_refusal(path, why, sizeof why)) /* group or others may write it */
            refusal = why;
        if (refusal) {
            field_taken(app, "Program", text, refusal);
            // The downloads need telling only when an accepted prefix had replaced the program;
            // otherwise they already have the value from the show.
            if (strcmp(s->curl_program, lw.shown_curl) != 0) {
                snprintf(s->curl_program, sizeof s->curl_program, "%s", lw.shown_curl);
                download_now(app);
            }
            return;
        }
        field_taken(app, "Program", text, NULL);
        // The text is stored as typed, not as resolved, so a bare name is looked up on the PATH
        // again when it is used.
        snprintf(s->curl_program, sizeof s->curl_program, "%s", text);
        download_now(app);
    } else if (widget == lw.w[LIBS_W_PROXY]) {
        snprintf(s->download_proxy, sizeof s->download_proxy, "%s", text);
        download_now(app);
    } else {
        return;
    }
    lw.unsaved = 1;
}

void on_button(int widget, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    Q_GUI_CTX *ctx = app->gui;
    char text[320];
    if (widget == lw.w[LIBS_W_CLOSE]) {
        ui_libs_hide(app);
    } else if (widget == lw.w[LIBS_W_DELETE_COMPILED]) {
        const int n = model_runtime_clear_compiled();
        // Only a negative count is a failure. Zero is an ordinary answer and reads "0 compiled
        // models deleted".
        if (n < 0)
            snprintf(text, sizeof text, "the compiled models' folder could not be found");
        else
            snprintf(text, sizeof text, "%d compiled model%s deleted; each is compiled again when next used", n,
                     plural(n));
        app_state_set_status(app, text);
    } else if (widget == lw.w[LIBS_W_CHECK]) {
        if (!app->catalog) {
            snprintf(text, sizeof text, "There is no catalog open.");
        } else {
            // Starts empty so that the message below is well formed even if the check fails
            // without giving a reason.
            char answer[256] = "";
            if (catalog_check(app->catalog, answer, sizeof answer) == 0)
                snprintf(text, sizeof text, "The catalog is sound.");
            else
                snprintf(text, sizeof text, "The check says: %.250s", answer);
        }
        q_gui_label_set_text(ctx, lw.w[LIBS_W_RESULT], text);
    } else if (widget == lw.w[LIBS_W_COMPACT]) {
        // Sizes in bytes, shown in units of 1048576: 5242880 reads as 5.0 MB.
        int64_t before = -1, after = -1;
        if (!app->catalog)
            snprintf(text, sizeof text, "There is no catalog open.");
        else if (catalog_compact(app->catalog, &before, &after) == 0)
            snprintf(text, sizeof text, "Compacted: %.1f MB, was %.1f MB.", (double)after / 1048576.0,
                     (double)before / 1048576.0);
        else
            snprintf(text, sizeof text, "It could not be compacted now; see the log.");
        q_gui_label_set_text(ctx, lw.w[LIBS_W_RESULT], text);
    }
    q_gui_mark_dirty(ctx);
}

void on_window_close(int, void *user)
{
    // The window's own close control takes the same way out as the Close button, so pending
    // sliders and texts are saved here too.
    ui_libs_hide(static_cast<APP_STATE *>(user));
}

// ---- the build ----

struct PANEL_BUILDER {
    APP_STATE *app;
    float s;
    int panel;
    // Gathers failures from all the rows, so the build can add them without checking each and test
    // once at the end.
    int bad;

    // Claims the next row of the current panel, or returns null and sets bad when the panel is
    // full. With no label the row's widget takes the full width, which x and w work out from the
    // same null.
    PANEL_ROW *next(const char *label)
    {
        if (lw.row_count[panel] >= PANEL_ROWS) {
            bad = 1;
            return nullptr;
        }
        // The count goes up here, so the callers find their own row number as the count less one.
        const int r = lw.row_count[panel]++;
        PANEL_ROW *row = &lw.rows[panel][r];
        row->label = row->widget = row->widget2 = -1;
        if (label) {
            row->label = q_gui_add_label(app->gui, lw.window, label, 8 * s, y(r), 190 * s, 24 * s, 0);
            bad |= row->label < 0;
        }
        return row;
    }
    // Unscaled, row 0 is at 140 and row 2 at 196: widgets are 24 high with a gap of 4.
    float y(int r) const { return (140 + 28 * r) * s; }
    // A label covers 8 to 198, so its widget starts at 202. Both widths end at the same edge: 202
    // + 410 = 612 and 8 + 604 = 612.
    float x(const char *label) const { return (label ? 202 : 8) * s; }
    float w(const char *label) const { return (label ? 410 : 604) * s; }
    // Finishes a row: notes the id, adds the tooltip and hides both label and widget, since only
    // show_panel decides what is visible. An id of -1 passes through and marks the build bad.
    int done(PANEL_ROW *row, int id, const char *tip)
    {
        bad |= id < 0;
        if (row) row->widget = id;
        if (id >= 0) {
            if (tip) q_gui_widget_set_tooltip(app->gui, id, tip);
            q_gui_widget_set_visible(app->gui, id, 0);
        }
        if (row && row->label >= 0) q_gui_widget_set_visible(app->gui, row->label, 0);
        return id;
    }
    int combo(const char *label, const char *const *items, int count, const char *tip)
    {
        PANEL_ROW *row = next(label);
        if (!row) return -1;
        const int r = lw.row_count[panel] - 1;
        const int id = q_gui_add_combobox(app->gui, lw.window, x(label), y(r), w(label), 24 * s, on_combo, app);
        // Lists known only at run time come with a count of 0, so a null items is never read;
        // ui_libs_show fills them.
        for (int i = 0; id >= 0 && i < count; i++) q_gui_combobox_add_item(app->gui, id, items[i]);
        return done(row, id, tip);
    }
    int slider(const char *label, double max, const char *format, const char *tip)
    {
        PANEL_ROW *row = next(label);
        if (!row) return -1;
        const int r = lw.row_count[panel] - 1;
        const int id = q_gui_add_slider(app->gui, lw.window, x(label), y(r), w(label), 24 * s, 0, max, 0, 0,
                                        on_slider, app);
        if (id >= 0) {
            q_gui_slider_set_step(app->gui, id, 1);
            q_gui_slider_set_format(app->gui, id, format);
            q_gui_slider_set_show_value(app->gui, id, 1);
            q_gui_slider_set_default(app->gui, id, 0);
            // The value is written beside the slider, so its width is taken off: at scale 1 a
            // label of 60 leaves the slider 350 of the 410, and the pair still ends at 612.
            const float vw = q_gui_slider_value_label_width(app->gui, id);
            q_gui_widget_set_rect(app->gui, id, x(label), y(r), w(label) - vw, 24 * s);
        }
        return done(row, id, tip);
    }
    int field(const char *label, size_t capacity, const char *tip)
    {
        PANEL_ROW *row = next(label);
        if (!row) return -1;
        const int r = lw.row_count[panel] - 1;
        const int id =
            q_gui_add_textarea(app->gui, lw.window, x(label), y(r), w(label), 24 * s, 0, capacity, on_text, app);
        return done(row, id, tip);
    }
    int button(const char *text, const char *tip)
    {
        PANEL_ROW *row = next(nullptr);
        if (!row) return -1;
        const int r = lw.row_count[panel] - 1;
        const int id = q_gui_add_button(app->gui, lw.window, text, 8 * s, y(r), 604 * s, 24 * s, 1, on_button, app);
        return done(row, id, tip);
    }
    int check(const char *text, const char *tip)
    {
        PANEL_ROW *row = next(nullptr);
        if (!row) return -1;
        const int r = lw.row_count[panel] - 1;
        const int id =
            q_gui_add_checkbox(app->gui, lw.window, text, 8 * s, y(r), 604 * s, 24 * s, 0, on_toggle, app);
        return done(row, id, tip);
    }
    // A line of text that starts empty and is written later: the device's details, or the result
    // of a catalog check or compaction.
    int label_row()
    {
        PANEL_ROW *row = next(nullptr);
        if (!row) return -1;
        const int r = lw.row_count[panel] - 1;
        const int id = q_gui_add_label(app->gui, lw.window, "", 8 * s, y(r), 604 * s, 24 * s, 0);
        return done(row, id, nullptr);
    }
};

void centre(APP_STATE *app)
{
    ui_place_centre(app, lw.window);
}

// In the order of the ICC rendering intents, 0 to 3, which is also the number stored in the
// settings.
const char *const INTENTS[4] = {"Perceptual", "Relative colorimetric", "Saturation", "Absolute colorimetric"};

} // namespace

int ui_libs_panel_of(const char *name)
{
    // Compared exactly, case included, with the names that libs_list gives: a library renamed
    // there would drop to panel 0 and lose its settings from view.
    static const char *const NAMES[PANELS] = {"", "ONNX Runtime", "OpenCL", "lensfun", "Little CMS",
                                              "SQLite", "curl", "Allegro", "DNG converter"};
    // Starts at 1 so that an empty name does not match the blank entry; null, empty and unknown
    // names all give 0.
    for (int p = 1; name && p < PANELS; p++)
        if (strcmp(name, NAMES[p]) == 0) return p;
    return 0;
}

int ui_libs_build(APP_STATE *app)
{
    if (lw.built) {
        q_log(LOG_ERR, "ui_libs_build called twice");
        return -1;
    }
    if (!app || !app->gui) return -1;
    // Also clears what an earlier build left behind after _ui_libs_forget, the row counts above
    // all, which would otherwise go on from their old values.
    memset(&lw, 0, sizeof lw);
    // Zero could be a real id, so unmade widgets are marked -1.
    for (int &id : lw.w) id = -1;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale;
    lw.window = ui_shell_popup_window(ctx, "Libraries", 620 * s, 448 * s, UI_POPUP_CONTENT_H, on_window_close, app);
    if (lw.window < 0) return -1;
    int *w = lw.w;
    w[LIBS_W_COMBO] = q_gui_add_combobox(ctx, lw.window, 8 * s, 8 * s, 604 * s, 24 * s, on_library, app);
    w[LIBS_W_VERSION] = q_gui_add_label(ctx, lw.window, "", 8 * s, 36 * s, 604 * s, 24 * s, 0);
    /* the state line and the note are wrapped paragraphs */
    w[LIBS_W_STATE] = q_gui_add_label(ctx, lw.window, "", 8 * s, 60 * s, 604 * s, 48 * s, 3);
    w[LIBS_W_USE] = q_gui_add_label(ctx, lw.window, "", 8 * s, 108 * s, 604 * s, 24 * s, 0);
    w[LIBS_W_NOTE] = q_gui_add_label(ctx, lw.window, "", 8 * s, 364 * s, 604 * s, 48 * s, 3);
    w[LIBS_W_CLOSE] = q_gui_add_button(ctx, lw.window, "Close", 522 * s, 416 * s, 90 * s, 24 * s, 1, on_button, app);
    // Relies on the enum's order: the widgets common to all the panels come first and end with
    // LIBS_W_CLOSE.
    for (int i = 0; i <= LIBS_W_CLOSE; i++)
        if (w[i] < 0) return -1;
    q_gui_widget_set_tooltip(ctx, w[LIBS_W_COMBO], "The library to look at");
    q_gui_widget_set_tooltip(ctx, w[LIBS_W_CLOSE], "Close this window");

    // Rows land in the panel set in b.panel, in the order of the calls, so moving a call moves its
    // row on the screen.
    PANEL_BUILDER b{app, s, 1, 0};
    w[LIBS_W_BACKEND] = b.combo("Backend", nullptr, 0, "Which graphics card backend the models run on, or the processor alone");
    w[LIBS_W_GPU_DEVICE] = b.slider("Graphics card", 7, "%.0f", "Which graphics card, counted from 0, when there are several");
    w[LIBS_W_MODEL_THREADS] = b.slider("Processor threads", 64, "%.0f", "Threads a model runs on, on the processor; 0 for one a core");
    static const char *const OPTIMISE[4] = {"All (fastest)", "Extended", "Basic", "Off"};
    w[LIBS_W_OPTIMISE] = b.combo("Graph optimisation", OPTIMISE, 4,
                                 "How much the runtime rewrites a model's graph before running it: lower it for a "
                                 "model that gives wrong results");
    static const char *const LOGS[5] = {"Verbose", "Information", "Warnings", "Errors", "Fatal only"};
    w[LIBS_W_LOG] = b.combo("Runtime log", LOGS, 5, "How much the runtime itself writes to the log");
    w[LIBS_W_LIBRARY] = b.field("Runtime file", 1023,
                                "A runtime library to load before the usual names: a path to libonnxruntime.so or "
                                "onnxruntime.dll. Empty for the installed one");
    w[LIBS_W_DELETE_COMPILED] = b.button("Delete the compiled models",
                                         "Delete what MIGraphX compiled for the card; each model is compiled again "
                                         "when next used, from a minute to a quarter of an hour");
    b.panel = 2;
    static const char *const ACCELS[3] = {"Automatic", "Processor", "OpenCL"};
    w[LIBS_W_ACCEL] = b.combo("Compute with", ACCELS, 3,
                              "What develops photographs: automatic times the two and keeps the faster");
    w[LIBS_W_DEVICE] = b.combo("Device", nullptr, 0, "The OpenCL device, when there are several");
    w[LIBS_W_DEVICE_LINE] = b.label_row();
    b.panel = 3;
    w[LIBS_W_LENS_DIR] = b.field("Extra database folder", 1023,
                                 "A folder of lensfun XML files read after the system's database: your own profiles, "
                                 "or a newer database");
    static const char *const MATCHING[2] = {"Loose (lensfun's own)", "Strict"};
    w[LIBS_W_STRICT] = b.combo("Matching", MATCHING, 2,
                               "How a camera and a lens are matched to the database's names: strict corrects fewer "
                               "lenses and never the wrong one");
    b.panel = 4;
    w[LIBS_W_INTENT_EMBEDDED] = b.combo("Embedded profiles", INTENTS, 4, "How a JPEG, PNG or TIFF's own profile is converted");
    w[LIBS_W_INTENT_CAMERA] = b.combo("Camera profiles", INTENTS, 4, "How a camera's ICC profile is applied");
    w[LIBS_W_BPC] = b.check("Black point compensation",
                            "Map the source's black to the destination's rather than clipping shadow detail");
    b.panel = 5;
    w[LIBS_W_SYNC] = b.check("Safer writes (sync every change to the disk)",
                             "Off, a power cut can lose the last few changes, never the catalog; on, nothing is lost "
                             "and a scan of a large folder is slower");
    w[LIBS_W_CHECK] = b.button("Check the catalog", "Look for damage in the catalog file");
    // The row was claimed by the button just above. Its second button is added by hand rather than
    // through the builder, which would start a new row, so the failure mark, tooltip and hiding
    // are repeated here.
    if (PANEL_ROW *row = &lw.rows[5][lw.row_count[5] - 1]; w[LIBS_W_CHECK] >= 0) {
        /* two buttons side by side, halves with a gap of 4 */
        const float half = (604 * s - 4 * s) / 2;
        // Row 1 is the second of this panel, after the tick box. At scale 1 each half is 300 wide:
        // 8 to 308, then 312 to 612.
        q_gui_widget_set_rect(ctx, w[LIBS_W_CHECK], 8 * s, b.y(1), half, 24 * s);
        w[LIBS_W_COMPACT] = q_gui_add_button(ctx, lw.window, "Compact the catalog", 8 * s + half + 4 * s, b.y(1), half,
                                             24 * s, 1, on_button, app);
        row->widget2 = w[LIBS_W_COMPACT];
        b.bad |= w[LIBS_W_COMPACT] < 0;
        if (w[LIBS_W_COMPACT] >= 0) {
            q_gui_widget_set_tooltip(ctx, w[LIBS_W_COMPACT], "Give the catalog's free space back to the disk");
            q_gui_widget_set_visible(ctx, w[LIBS_W_COMPACT], 0);
        }
    }
    w[LIBS_W_RESULT] = b.label_row();
    b.panel = 6;
    w[LIBS_W_CURL] = b.field("Program", 1023, "The curl program: a name on the PATH or a path. Empty for curl");
    w[LIBS_W_TIMEOUT] = b.slider("Download time limit", 3600, "%.0f s", "The longest a model download may take; 0 for no limit");
    w[LIBS_W_PROXY] = b.field("Proxy", 255,
                              "The proxy as curl takes it: scheme, host and port, such as http://proxy.example:3128. "
                              "Empty for none, or the https_proxy of the environment");
    b.panel = 7;
    static const char *const VSYNC[3] = {"As the driver does", "On", "Off"};
    w[LIBS_W_VSYNC] = b.combo("Vsync", VSYNC, 3, "Whether drawing waits for the screen's refresh");
    if (b.bad) return -1;
    // Set only when all the widgets exist; after a failed build the window counts as not built.
    lw.built = 1;
    q_gui_close_window(ctx, lw.window);
    return 0;
}

/* The library's version, state and use lines, as its row was read. */
static void library_lines(APP_STATE *app, const LIB_INFO *l)
{
    Q_GUI_CTX *ctx = app->gui;
    char text[512];
    snprintf(text, sizeof text, "Version: %s", l->version[0] ? l->version : "(it reports none)");
    q_gui_label_set_text(ctx, lw.w[LIBS_W_VERSION], text);
    // The ". " is written only when a note follows, so a state without one ends cleanly.
    snprintf(text, sizeof text, "State: %s%s%.160s", libs_state_name(l->state), l->note[0] ? ". " : "", l->note);
    q_gui_label_set_text(ctx, lw.w[LIBS_W_STATE], text);
    snprintf(text, sizeof text, "Used for: %s", l->purpose ? l->purpose : "");
    q_gui_label_set_text(ctx, lw.w[LIBS_W_USE], text);
}

void ui_libs_choose(APP_STATE *app, int index)
{
    // Indexes come from outside too, so one beyond the rows last read is ignored. The combo's own
    // selection is not moved here.
    if (!lw.built || !app || !app->gui || index < 0 || index >= lw.lib_count) return;
    const LIB_INFO *l = &lw.libs[index];
    library_lines(app, l);
    show_panel(app, ui_libs_panel_of(l->name));
    q_gui_mark_dirty(app->gui);
}

void ui_libs_refresh_state(APP_STATE *app)
{
    if (!ui_libs_is_open(app)) return;
    // Replaces the whole list but leaves the panel and its widgets alone, so text being typed is
    // not disturbed.
    lw.lib_count = libs_list(lw.libs, LIB_ROWS, app->settings.dng_converter);
    const int index = q_gui_combobox_get_selected(app->gui, lw.w[LIBS_W_COMBO]);
    if (index < 0 || index >= lw.lib_count) return;
    library_lines(app, &lw.libs[index]);
    q_gui_mark_dirty(app->gui);
}

void ui_libs_show(APP_STATE *app)
{
    if (!lw.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const APP_SETTINGS *s = &app->settings;
    int *w = lw.w;
    // Must be up before the first widget is set: a callback raised by the filling would otherwise
    // store and save half-filled values.
    lw.filling = 1;
    memset(lw.refused, 0, sizeof lw.refused); /* the fields show the settings again */
    snprintf(lw.shown_library, sizeof lw.shown_library, "%s", s->models_library);
    snprintf(lw.shown_curl, sizeof lw.shown_curl, "%s", s->curl_program);
    lw.lib_count = libs_list(lw.libs, LIB_ROWS, s->dng_converter);
    q_gui_combobox_clear(ctx, w[LIBS_W_COMBO]);
    for (int i = 0; i < lw.lib_count; i++) q_gui_combobox_add_item(ctx, w[LIBS_W_COMBO], lw.libs[i].name);
    q_gui_combobox_set_selected(ctx, w[LIBS_W_COMBO], lw.lib_count > 0 ? 0 : -1);

    lw.backend_count = model_runtime_list_backends(lw.backend_names, lw.backend_labels, BACKENDS);
    q_gui_combobox_clear(ctx, w[LIBS_W_BACKEND]);
    q_gui_combobox_add_item(ctx, w[LIBS_W_BACKEND], "The best the runtime has");
    // Stays 0 when the stored name is empty or is not among the backends offered now. The display
    // then says "best", but the stored name is kept until the user picks something.
    int backend = 0;
    for (int i = 0; i < lw.backend_count; i++) {
        q_gui_combobox_add_item(ctx, w[LIBS_W_BACKEND], lw.backend_labels[i] ? lw.backend_labels[i] : lw.backend_names[i]);
        if (lw.backend_names[i] && strcmp(lw.backend_names[i], s->models_backend) == 0) backend = i + 1;
    }
    q_gui_combobox_add_item(ctx, w[LIBS_W_BACKEND], "Processor only");
    // "Processor only" follows the backends: with two of them it is item 3, and it is selected
    // whatever name is stored.
    q_gui_combobox_set_selected(ctx, w[LIBS_W_BACKEND], s->models_gpu ? backend : lw.backend_count + 1);
    q_gui_slider_set_value(ctx, w[LIBS_W_GPU_DEVICE], s->models_device);
    q_gui_slider_set_value(ctx, w[LIBS_W_MODEL_THREADS], s->models_threads);
    q_gui_combobox_set_selected(ctx, w[LIBS_W_OPTIMISE], s->models_optimise);
    q_gui_combobox_set_selected(ctx, w[LIBS_W_LOG], s->models_log_level);
    q_gui_textarea_set_text(ctx, w[LIBS_W_LIBRARY], s->models_library);
    // A stored value outside the three items is shown as "Automatic" without being changed.
    q_gui_combobox_set_selected(ctx, w[LIBS_W_ACCEL], s->accel >= 0 && s->accel <= 2 ? s->accel : 0);

    lw.device_count = accel_opencl_devices(lw.devices, DEVICES);
    q_gui_combobox_clear(ctx, w[LIBS_W_DEVICE]);
    q_gui_combobox_add_item(ctx, w[LIBS_W_DEVICE], "Automatic");
    int device = 0;
    for (int i = 0; i < lw.device_count; i++) {
        q_gui_combobox_add_item(ctx, w[LIBS_W_DEVICE], lw.devices[i].device);
        if (s->opencl_device[0] && strcmp(lw.devices[i].device, s->opencl_device) == 0) device = i + 1;
    }
    q_gui_combobox_set_selected(ctx, w[LIBS_W_DEVICE], device);
    // Reads the combo's selection, so it has to come after the line that sets it.
    device_line(app);

    q_gui_textarea_set_text(ctx, w[LIBS_W_LENS_DIR], s->lensfun_dir);
    q_gui_combobox_set_selected(ctx, w[LIBS_W_STRICT], s->lensfun_strict ? 1 : 0);
    q_gui_combobox_set_selected(ctx, w[LIBS_W_INTENT_EMBEDDED], s->icc_intent_embedded);
    q_gui_combobox_set_selected(ctx, w[LIBS_W_INTENT_CAMERA], s->icc_intent_camera);
    q_gui_checkbox_set_checked(ctx, w[LIBS_W_BPC], s->icc_bpc != 0);
    q_gui_checkbox_set_checked(ctx, w[LIBS_W_SYNC], s->catalog_sync_full != 0);
    // A result from an earlier opening would pass for one about the catalog as it is now.
    q_gui_label_set_text(ctx, w[LIBS_W_RESULT], "");
    q_gui_textarea_set_text(ctx, w[LIBS_W_CURL], s->curl_program);
    q_gui_slider_set_value(ctx, w[LIBS_W_TIMEOUT], s->download_timeout);
    q_gui_textarea_set_text(ctx, w[LIBS_W_PROXY], s->download_proxy);
    q_gui_combobox_set_selected(ctx, w[LIBS_W_VSYNC], s->vsync);
    // Lowered before the window opens, or the user's own changes would be ignored.
    lw.filling = 0;
    ui_libs_choose(app, 0);
    centre(app);
    q_gui_open_window(ctx, lw.window);
    q_gui_raise_window(ctx, lw.window);
    q_gui_focus_window(ctx, lw.window);
    q_gui_mark_dirty(ctx);
}

void ui_libs_hide(APP_STATE *app)
{
    if (!lw.built || !app || !app->gui) return;
    if (lw.unsaved) {
        // One write covers all the sliders and texts changed since the last one.
        save_now(app);
        lw.unsaved = 0;
    }
    /* a field left showing what was not taken would pass for a setting */
    for (const char *refused : lw.refused)
        if (refused[0]) app_state_set_status(app, refused);
    // Cleared once told, so that hiding the window again does not repeat an old refusal.
    memset(lw.refused, 0, sizeof lw.refused);
    q_gui_close_window(app->gui, lw.window);
    q_gui_mark_dirty(app->gui);
}

int ui_libs_is_open(APP_STATE *app)
{
    return lw.built && app && app->gui && q_gui_window_is_open(app->gui, lw.window);
}

void ui_libs_recentre(APP_STATE *app)
{
    if (lw.built && app && app->gui) centre(app);
}

int ui_libs_window(void)
{
    return lw.built ? lw.window : -1;
}

int ui_libs_widget(int which)
{
    return lw.built && which >= 0 && which < LIBS_W_COUNT ? lw.w[which] : -1;
}

void _ui_libs_forget(void)
{
    // Only the flag is dropped: the next build resets the rest, and the old window is neither
    // closed nor destroyed here.
    lw.built = 0;
}
