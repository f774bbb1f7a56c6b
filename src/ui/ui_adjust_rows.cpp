/* ui_adjust_rows: the panel's rows that choose rather than slide - the
 * tone mapper and the clipped colours (Basic), the camera profile with its
 * look table and tone curve (Colour), the lens correction with its saved
 * profiles (Optics) and the noise-reduction model with its strength
 * (Detail) - how each menu is filled, what choosing an item writes into the
 * open edit, and the buttons "Save lens" and "Preview the model on a
 * piece".
 *
 * UI thread only. Every change is made on a whole copy of the open edit and
 * handed to the change path with its change kind; every callback returns at
 * once while the panel's refresh writes the widgets. Never writes a file
 * but a lens profile the user asked to save. */
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "app/velt_jobs.h"
#include "camera/camera_icc.h"
#include "camera/dcp.h"
#include "edit/edit_params.h"
#include "lens/lens.h"
#include "model/model.h"
#include "pipe/pipe_optics.h"
#include "q_gui.h"
#include "q_list.h"
#include "raw/raw.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"
#include "ui/ui_models.h"

// Fills the choosing rows from the camera, lens and model lists, and turns a chosen item into
// fields of the open edit. The callbacks share one path: acting() decides whether to act at all,
// adjust_edit_copy() makes a working copy, the fields are set, adjust_apply() takes the change
// with its kind number, and the copy is deleted here. An item's position carries meaning: the
// first entries are fixed choices, and the later ones are identified by their text or by their
// place in denoise_ids. Code that refills or reselects a menu raises adjust_panel.refreshing, so
// that the callbacks see it and do nothing.
#define MAX_PROFILES 16 /* DCPs and, apart, ICC profiles listed for a body */

// Both prefixes are written into the item texts and parsed back out of them by
// ui_adjust_camera_profile_value, so the literals in ui_adjust_fill_camera_profiles must keep the
// same spelling.
static const char PROFILE_PREFIX[] = "Camera profile: ";
static const char ICC_PREFIX[] = "Camera profile: ICC ";

/* The application state of a callback, NULL when the callback must not act
 * (no state, the panel not built or refreshing). */
static APP_STATE *acting(void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!app || !app->gui || !adjust_panel.built || adjust_panel.refreshing) return nullptr;
    return app;
}

/* Sets a widget from code with the refresh guard raised. */
struct Guard {
    // The earlier value is put back instead of 0, so guards may nest: an inner one that ends while
    // an outer one lives leaves refreshing raised.
    int saved;
    Guard() : saved(adjust_panel.refreshing) { adjust_panel.refreshing = 1; }
    ~Guard() { adjust_panel.refreshing = saved; }
};

// ---- tone mapper and clipped colours ----

void ui_adjust_tone_mapper_chosen(int, int index, void *user)
{
    APP_STATE *app = acting(user);
    const EDIT_PARAMS *open = ui_develop_edit();
    // Choosing the mapper the edit already has stops here, so it makes no copy and hands no change
    // on.
    if (!app || !open || index < 0 || index > 2 || index == open->tone_mapper) return;
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    copy->tone_mapper = index;
    // Kind 33 is also the kind of the Tone contrast, Filmic white and Filmic black rows in the
    // slider table.
    adjust_apply(app, copy, 33);
    delete copy;
    app->relayout = 1; /* the tone rows shown follow the tone mapper */
}

void ui_adjust_highlight_mode_chosen(int, int index, void *user)
{
    APP_STATE *app = acting(user);
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!app || !open || index < 0 || index > 2 || index == open->highlight_mode) return;
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    copy->highlight_mode = index;
    adjust_apply(app, copy, 28);
    delete copy;
}

// ---- camera profile ----

/* 1 when the open photograph carries sensor data. */
static int has_sensor_data(const RAW_IMAGE *raw)
{
    // A photograph that is already developed fails the test even when it has a bayer buffer; the
    // profile menu then offers only its two fixed items.
    return raw && raw->bayer && !raw->developed;
}

// Rebuilds the profile menu for the open photograph's camera. Positions 0 and 1 are fixed,
// automatic and camera matrix, since ui_adjust_camera_profile_chosen goes by these numbers; DCP
// names follow, then ICC names.
void ui_adjust_fill_camera_profiles(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui || !p.built) return;
    const RAW_IMAGE *raw = ui_develop_raw();
    const char *make = raw ? raw->make : "", *model = raw ? raw->model : "";
    char key[sizeof p.profile_key];
    // The key is "make|model", or just "|" with no photograph open. While it equals the stored key
    // the menu is left as it is, which spares listing the profiles again for another photograph of
    // the same camera. Each half is cut at 100 characters.
    snprintf(key, sizeof key, "%.100s|%.100s", make, model);
    if (strcmp(key, p.profile_key) == 0) return;
    snprintf(p.profile_key, sizeof p.profile_key, "%s", key);
    Guard guard;
    Q_GUI_CTX *ctx = app->gui;
    q_gui_combobox_clear(ctx, p.profile_combo);
    p.profile_count = 0;
    char text[192];
    if (!has_sensor_data(raw)) {
        q_gui_combobox_add_item(ctx, p.profile_combo, "Camera profile: automatic (camera matrix)");
        q_gui_combobox_add_item(ctx, p.profile_combo, "Camera profile: camera matrix");
        q_gui_combobox_set_selected(ctx, p.profile_combo, 0);
        return;
    }
    const DCP_PROFILE *automatic = dcp_select(make, model, "");
    // The automatic item names the profile that the selection with an empty third argument gives
    // now, and says "camera matrix" when there is none or it has no file name.
    const char *chosen = automatic && automatic->file_name[0] ? automatic->file_name : "camera matrix";
    snprintf(text, sizeof text, "Camera profile: automatic (%.*s)", 127, chosen);
    q_gui_combobox_add_item(ctx, p.profile_combo, text);
    q_gui_combobox_add_item(ctx, p.profile_combo, "Camera profile: camera matrix");
    static char names[MAX_PROFILES * 128]; /* file scope: 2 KiB each for DCP and ICC names */
    const int dcps = dcp_list(make, model, names, MAX_PROFILES);
    for (int i = 0; i < dcps; i++) {
        snprintf(text, sizeof text, "Camera profile: %.*s", 127, names + (size_t)i * 128);
        // profile_count counts the items that were really added, without the two fixed ones, so a
        // refused item does not raise it.
        if (q_gui_combobox_add_item(ctx, p.profile_combo, text) >= 0) p.profile_count++;
    }
    // The ICC listing reuses the same buffer and overwrites the DCP names, so it has to come after
    // the loop that turned those into items.
    const int iccs = camera_icc_list(make, model, names, MAX_PROFILES);
    for (int i = 0; i < iccs; i++) {
        snprintf(text, sizeof text, "Camera profile: ICC %.*s", 127, names + (size_t)i * CAMERA_ICC_NAME_SIZE);
        if (q_gui_combobox_add_item(ctx, p.profile_combo, text) >= 0) p.profile_count++;
    }
    // Automatic is selected here whatever profile the edit names; this function does not look at
    // the edit.
    q_gui_combobox_set_selected(ctx, p.profile_combo, 0);
}

// Turns a menu text back into the value the edit stores, and returns 0 with out empty when the
// text names no profile. "Camera profile: ICC body.icc" gives "icc:body.icc", and "Camera profile:
// body.dcp" gives "body.dcp".
int ui_adjust_camera_profile_value(const char *item, char out[128])
{
    out[0] = 0;
    if (!item || strncmp(item, PROFILE_PREFIX, sizeof PROFILE_PREFIX - 1) != 0) return 0;
    // The ICC prefix begins with the general one, so it is tested first; otherwise an ICC item
    // would be stored as a DCP named "ICC ...".
    if (strncmp(item, ICC_PREFIX, sizeof ICC_PREFIX - 1) == 0) {
        const char *name = item + sizeof ICC_PREFIX - 1;
        /* only a profile file name, never a path */
        if (!camera_icc_is_profile_name(name) || strchr(name, '/') || strchr(name, '\\')) return 0;
        // Four characters of "icc:", up to 123 of the name and the closing zero fill the 128 bytes
        // exactly.
        snprintf(out, 128, "icc:%.*s", 123, name);
    } else {
        const char *name = item + sizeof PROFILE_PREFIX - 1;
        if (!name[0]) return 0;
        snprintf(out, 128, "%.*s", 127, name);
    }
    return 1;
}

// Stores an empty name for item 0 (automatic), "builtin" for item 1 (camera matrix) and the parsed
// name for later items. The fixed items also start with the prefix, so parsing them would store
// their wording as a profile name; the index tests must stay in front.
void ui_adjust_camera_profile_chosen(int widget, int index, void *user)
{
    APP_STATE *app = acting(user);
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!app || !open || index < 0) return;
    char value[128];
    if (index == 0) {
        value[0] = 0;
    } else if (index == 1) {
        snprintf(value, sizeof value, "builtin");
    } else if (!ui_adjust_camera_profile_value(q_gui_combobox_get_item_text(app->gui, widget, index), value)) {
        return;
    }
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    snprintf(copy->dcp_profile, sizeof copy->dcp_profile, "%s", value);
    adjust_apply(app, copy, 29);
    delete copy;
}

void ui_adjust_profile_box_toggled(int widget, int checked, void *user)
{
    APP_STATE *app = acting(user);
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!app || !open || (widget != adjust_panel.look_box && widget != adjust_panel.tone_curve_box)) return;
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    // The look table is stored the other way round from its box: ticked writes dcp_no_look 0, so a
    // zeroed edit has the look on. The tone curve is stored as ticked, so a zeroed edit has it
    // off.
    if (widget == adjust_panel.look_box) copy->dcp_no_look = checked ? 0 : 1;
    else copy->dcp_tone_curve = checked ? 1 : 0;
    adjust_apply(app, copy, 29);
    delete copy;
}

// ---- lens ----

void ui_adjust_fill_lens_list(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui || p.lens_combo < 0) return;
    // The guard lives to the end of the function and so also covers the selection made by
    // ui_adjust_select_lens.
    Guard guard;
    Q_GUI_CTX *ctx = app->gui;
    q_gui_combobox_clear(ctx, p.lens_combo);
    q_gui_combobox_add_item(ctx, p.lens_combo, "Lens: no profile");
    q_gui_combobox_add_item(ctx, p.lens_combo, "Lens: match automatically");
    LIST *names = new_generic_list(0);
    // When the saved profiles cannot be listed, the menu still has its two fixed items, which
    // ui_adjust_lens_chosen handles without a file.
    if (names && lens_profile_list(names) == 0) {
        list_foreach(names, node) q_gui_combobox_add_item(ctx, p.lens_combo, static_cast<const char *>(node->ptr));
    }
    list_destroy(&names);
    /* refilled (a lens saved), it still shows what the edit holds */
    ui_adjust_select_lens(app);
}

// Shows the edit's lens choice in the menu: item 1 for automatic, the item with the stored name
// otherwise. An edit without a name, or with one that is not in the menu, shows item 0.
void ui_adjust_select_lens(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui || p.lens_combo < 0) return;
    Q_GUI_CTX *ctx = app->gui;
    const EDIT_PARAMS *e = ui_develop_edit();
    int item = e && e->lens_auto ? 1 : 0;
    const int n = q_gui_combobox_get_count(ctx, p.lens_combo);
    // Saved names start at item 2, after the two fixed ones. In automatic mode the search is
    // skipped, because lens_profile may then hold the name of the match and item 1 must stay
    // selected.
    for (int i = 2; e && !e->lens_auto && e->lens_profile[0] && i < n; i++) {
        const char *t = q_gui_combobox_get_item_text(ctx, p.lens_combo, i);
        if (t && strcmp(t, e->lens_profile) == 0) {
            item = i;
            break;
        }
    }
    q_gui_combobox_set_selected(ctx, p.lens_combo, item);
}

// A stored name is shown before lens_auto is looked at, so an automatic match shows which profile
// it found. Only automatic mode with an empty name reads "none matched this lens".
void ui_adjust_refresh_lens_label(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui || p.lens_label < 0) return;
    const EDIT_PARAMS *e = ui_develop_edit();
    char text[160];
    if (e && e->lens_profile[0]) snprintf(text, sizeof text, "Profile: %.120s", e->lens_profile);
    else snprintf(text, sizeof text, "%s", e && e->lens_auto ? "Profile: none matched this lens" : "Profile: none");
    q_gui_label_set_text(app->gui, p.lens_label, text);
}

// Builds a correction and a name for the chosen item and writes both in one change. Item 0 leaves
// the freshly initialised correction and the empty name, which is how a profile is taken off
// again.
void ui_adjust_lens_chosen(int widget, int index, void *user)
{
    APP_STATE *app = acting(user);
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!app || !open) return;
    EDIT_LENS correction;
    edit_lens_init(&correction);
    char name[EDIT_LENS_PROFILE_SIZE] = "";
    int automatic = 0;
    if (index == 1) {
        automatic = 1;
        const RAW_IMAGE *raw = ui_develop_raw();
        // Without a photograph, or with a developed one, no search is made, yet automatic mode is
        // still stored, with an empty name and the initial correction.
        if (raw && !raw->developed &&
            lens_correction_find(raw->make, raw->model, raw->lens, raw->focal_length, raw->aperture, &correction,
                                 name, sizeof name) != 0) {
            // A failed search may have written part of its results, so both are set back before
            // they reach the edit.
            edit_lens_init(&correction);
            name[0] = 0;
        }
    } else if (index > 1) {
        const char *item = q_gui_combobox_get_item_text(app->gui, widget, index);
        static LENS_PROFILE profile; /* file scope: kept off the stack */
        // A profile that does not load leaves the edit unchanged, since the copy is made only
        // further down.
        if (!item || lens_profile_load(item, &profile) != LENS_PROFILE_OK) return;
        correction = profile.correction;
        snprintf(name, sizeof name, "%s", profile.name);
    }
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    copy->lens_auto = automatic;
    lens_profile_apply(&correction, name, copy);
    adjust_apply(app, copy, 13);
    delete copy;
    // The label is built from the open edit, so it is refreshed after the change has been applied.
    ui_adjust_refresh_lens_label(app);
}

// Saves the open edit's lens correction under the typed name, with the photograph's lens and
// camera model. It needs a name, a photograph and an open edit, and does nothing when one is
// missing.
void adjust_save_lens(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui || !p.built) return;
    const char *typed = q_gui_textarea_get_text(app->gui, p.lens_name);
    const RAW_IMAGE *raw = ui_develop_raw();
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!typed || !typed[0] || !raw || !open) return;
    static LENS_PROFILE profile; /* file scope: kept off the stack */
    lens_profile_init(&profile);
    snprintf(profile.name, sizeof profile.name, "%.95s", typed);
    snprintf(profile.lens, sizeof profile.lens, "%.95s", raw->lens);
    snprintf(profile.camera, sizeof profile.camera, "%.95s", raw->model);
    if (raw->focal_length > 0) {
        // The profile covers a tenth either side of the focal length in use: one saved at 50 mm
        // holds for 45 to 55 mm. An unknown focal length, 0, keeps the limits lens_profile_init
        // set.
        profile.focal_min = raw->focal_length * 0.9f;
        profile.focal_max = raw->focal_length * 1.1f;
        profile.aperture_min = profile.aperture_max = 0; /* any aperture */
    }
    st_lens_from_edit(open, &profile.correction);
    if (lens_profile_save(&profile) != LENS_PROFILE_OK) return; /* the name is checked there */
    // The name box is emptied only after a successful save, so a refused name stays there to be
    // corrected. The list is then refilled to show the new profile.
    q_gui_textarea_set_text(app->gui, p.lens_name, "");
    ui_adjust_fill_lens_list(app);
    app_state_set_status(app, "lens profile saved");
}

// ---- denoise model ----

/* The listed model the edit names: its position among denoise_ids, -1. */
static int listed_model(const EDIT_PARAMS *e)
{
    const ADJUST_PANEL &p = adjust_panel;
    // An empty name or a missing edit fails the loop condition at once and gives -1, the same
    // answer as for a model that is not listed.
    for (int k = 0; e && e->denoise_model[0] && k < p.denoise_count; k++)
        if (strcmp(p.denoise_ids[k], e->denoise_model) == 0) return k;
    return -1;
}

void ui_adjust_refresh_denoise(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    const EDIT_PARAMS *e = ui_develop_edit();
    if (!app || !app->gui || !p.built || !e) return;
    Guard guard;
    Q_GUI_CTX *ctx = app->gui;
    const int k = listed_model(e);
    // Item 0 stands for no model, so the position is shifted by one: -1 selects item 0, and the
    // first listed model selects item 1.
    q_gui_combobox_set_selected(ctx, p.denoise_combo, k + 1);
    // The edit stores how much of the original is kept, the slider shows the opposite:
    // denoise_keep 30 reads "Model strength 70%", and a zeroed edit reads 100%.
    const double strength = 100.0 - e->denoise_keep;
    q_gui_slider_set_default(ctx, p.denoise_slider, model_denoise_strength(k >= 0 ? p.denoise_ids[k] : NULL));
    q_gui_slider_set_value(ctx, p.denoise_slider, strength);
    char text[64];
    snprintf(text, sizeof text, "Model strength %.0f%%", strength);
    q_gui_label_set_text(ctx, p.denoise_label, text);
    q_gui_widget_set_enabled(ctx, p.denoise_slider, k >= 0);
    // The button is enabled only for a listed model that the normal preview does not run.
    q_gui_widget_set_enabled(ctx, p.denoise_preview, k >= 0 && !model_denoise_in_preview(p.denoise_ids[k]));
}

// Only the id is kept while the question is open. fetch_confirmed looks the row up again by it,
// and a later question overwrites it.
static char fetch_wanted[EDIT_DENOISE_MODEL_SIZE]; /* the model the fetch question names */

/* "Fetch" of the question: starts the model's download. */
static void fetch_confirmed(APP_STATE *app, void *)
{
    ui_adjust_fetch_model(app, model_store_find(fetch_wanted));
}

/* Asks whether to fetch a model that is not on this computer. */
static void ask_fetch(APP_STATE *app, const MODEL_INFO *row)
{
    snprintf(fetch_wanted, sizeof fetch_wanted, "%s", row->id);
    char first[192], second[512];
    snprintf(first, sizeof first, "Fetch %.160s?", row->title);
    // The size covers the model file and, when it has one, its separate data file, in units of
    // 1048576 bytes: 52428800 and 10485760 bytes read as 60 MB.
    const double mb = (double)(row->size + (row->data_file ? row->data_size : 0)) / (1 << 20);
    // A source entered in the settings takes the place of the model's own address, and the
    // question shows that one.
    const char *source = app->settings.models_source[0] ? app->settings.models_source : row->url;
    char address[201]; /* a longer address says it was cut */
    q_gui_text_cut(source ? source : "", Q_GUI_FIT_END, address, sizeof address);
    snprintf(second, sizeof second,
             "This noise reduction runs a model that is not on this computer yet: %.0f MB, licence %s, from %s.",
             mb, row->licence ? row->licence : "unknown", address);
    adjust_ask(app, first, second, "Fetch", fetch_confirmed);
}

// Stores the chosen model in the edit, or an empty name for item 0 and for an index outside the
// list. A model that is not fetched yet is stored all the same, while the question about fetching
// it is asked.
void ui_adjust_denoise_model_chosen(int, int index, void *user)
{
    APP_STATE *app = acting(user);
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!app || !open) return;
    const ADJUST_PANEL &p = adjust_panel;
    const char *id = index >= 1 && index <= p.denoise_count ? p.denoise_ids[index - 1] : "";
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    if (id[0]) {
        if (!adjust_runtime_available()) {
            app_state_set_status(app, "this needs ONNX Runtime, which is not installed: see View > Models...");
            delete copy;
            // The menu already shows the new choice although the edit was not changed, so the
            // refresh sets it back to what the edit holds.
            ui_adjust_refresh_denoise(app);
            return;
        }
        const MODEL_INFO *row = model_store_find(id);
        if (row && model_store_is_fetched(row) != 1) ask_fetch(app, row);
        else if (!model_denoise_in_preview(id))
            app_state_set_status(app, "this model is applied on export; Preview shows it on a piece");
        // A newly chosen model starts at its own strength: 60 stores denoise_keep 40. Choosing the
        // same model again keeps the strength the user set.
        if (strcmp(id, open->denoise_model) != 0) copy->denoise_keep = 100.0f - model_denoise_strength(id);
    }
    snprintf(copy->denoise_model, sizeof copy->denoise_model, "%s", id);
    adjust_apply(app, copy, 34);
    delete copy;
    ui_adjust_refresh_denoise(app);
}

void ui_adjust_denoise_strength_changed(int, double value, void *user)
{
    APP_STATE *app = acting(user);
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!app || !open) return;
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    // The reverse of the read-out in ui_adjust_refresh_denoise: slider 70 stores 30. The refresh
    // at the end then brings the strength label up to date.
    copy->denoise_keep = (float)(100.0 - value);
    adjust_apply(app, copy, 34);
    delete copy;
    ui_adjust_refresh_denoise(app);
}

// Starts a job that runs the edit's model on a piece around the centre of the view. It changes
// nothing in the edit and tells the outcome in the status line; the result itself is not awaited
// here.
void adjust_preview_model(APP_STATE *app)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    const char *path = ui_develop_path();
    if (!app || !open || !path) return;
    if (!open->denoise_model[0]) {
        app_state_set_status(app, "choose a model first");
        return;
    }
    char missing[160], line[200];
    if (model_denoise_missing(open->denoise_model, missing, sizeof missing)) {
        snprintf(line, sizeof line, "no preview: %s", missing);
        app_state_set_status(app, line);
        return;
    }
    float x = 0.5f, y = 0.5f;
    // Without a known view centre the middle of the photograph is used; both values are set again
    // in case one was already written.
    if (!ui_develop_view_centre(&x, &y)) x = y = 0.5f;
    app_state_set_status(app, jobs_submit_denoise_preview(path, open, x, y) == 0
                                  ? "developing the piece and running the model..."
                                  : "the preview could not be started");
}

// ---- widget ids for the tests ----

int ui_adjust_row_widget(int which)
{
    const ADJUST_PANEL &p = adjust_panel;
    if (!p.built) return -1;
    // Callers ask by position, so the order is part of the interface: new ids go at the end, with
    // the array size and the bound below raised together.
    const int ids[10] = {p.look_box,     p.tone_curve_box, p.lens_name,      p.lens_save,       p.lens_label,
                         p.denoise_combo, p.denoise_label, p.denoise_slider, p.denoise_preview, p.all_tags};
    return which >= 0 && which < 10 ? ids[which] : -1;
}
