/* ui_adjust_history: the History section of the adjustment panel - the
 * list of every change since the photograph was opened, newest first, to
 * jump back to, and the snapshots kept by name in the photograph's sidecar
 * - and the Presets section: applying a saved preset to the open
 * photograph and saving the open edit as a new one.
 *
 * UI thread only. The history list is refreshed with every frame drawn
 * while the section is open, so it rebuilds only when the history moved
 * and describes again only the entries whose edit changed: each entry is
 * known by a hash of its whole record. */
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "app/app_state.h"
#include "app/velt_paths.h"
#include "edit/edit_history.h"
#include "edit/edit_params.h"
#include "lens/lens.h"
#include "preset/preset.h"
#include "q_gui.h"
#include "q_list.h"
#include "q_log.h"
#include "q_murmur.h"
#include "raw/raw.h"
#include "sidecar/sidecar.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"

// Fills the history list, the snapshot list and the preset menu, and acts on what is picked in
// them. Picks in the two lists go to the develop view by position, while a preset is merged into a
// copy of the open edit and sent through adjust_apply. The history and snapshot fills remember
// what they last showed in adjust_panel and return early when it still holds. The fills raise
// adjust_panel.refreshing while they touch widgets, which makes the pick callbacks return, and put
// back the earlier value so that they can run inside a larger refresh.
#define HISTORY_SEED 24301

// Hashes the bytes of the record, padding included, and keeps half of the 128-bit result. Records
// with equal fields but different bytes merely cost another description.
static uint64_t entry_hash(const EDIT_PARAMS *e)
{
    uint64_t out[2];
    ht_murmur3_x64_128(e, sizeof *e, HISTORY_SEED, out);
    return out[0];
}

// ---- the history list ----

void ui_adjust_refresh_history(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    const EDIT_HISTORY *h = ui_develop_history();
    const int count = edit_history_count(h);
    const int changes = edit_history_changes(h);
    // Both numbers must match for the list to stay. Without a history the function goes on, so
    // that the old rows are cleared.
    if (h && changes == p.history_changes && count == p.history_count) return;
    p.history_changes = changes;
    p.history_count = count;
    Q_GUI_CTX *ctx = app->gui;
    const int was_refreshing = p.refreshing;
    p.refreshing = 1;
    q_gui_listbox_clear(ctx, p.history_list);
    if (count <= 0) {
        // Storing a count of zero or less makes the next fill write its labels afresh instead of
        // trusting old hashes.
        p.history_shown = count;
        p.refreshing = was_refreshing;
        return;
    }
    const int n = count > EDIT_HISTORY_MAX ? EDIT_HISTORY_MAX : count;
    uint64_t hashes[EDIT_HISTORY_MAX];
    for (int i = 0; i < n; i++) hashes[i] = entry_hash(edit_history_get(h, i));
    // The oldest entry has no predecessor to be compared with, so its label is fixed.
    if (p.history_shown <= 0 || hashes[0] != p.history_hashes[0]) snprintf(p.history_labels[0], 64, "Opened");
    for (int i = 1; i < n; i++) {
        // A label describes the step from entry i - 1 to entry i, so it can be kept only if both
        // are unchanged. If entry 2 of four changes, labels 2 and 3 are made again and label 1
        // stays.
        if (i < p.history_shown && hashes[i] == p.history_hashes[i] && hashes[i - 1] == p.history_hashes[i - 1])
            continue;
        edit_params_describe_change(edit_history_get(h, i - 1), edit_history_get(h, i), p.history_labels[i], 64);
    }
    // Stored after the loop, which still needs the hashes of the previous fill to compare with.
    memcpy(p.history_hashes, hashes, sizeof(uint64_t) * (size_t)n);
    p.history_shown = n;
    for (int r = 0; r < n; r++) {
        char text[80];
        // Entries run oldest first but rows newest first. With three entries row 0 is "3." with
        // label 2, and row 2 is "1. Opened".
        snprintf(text, sizeof text, "%d. %s", n - r, p.history_labels[n - r - 1]);
        q_gui_listbox_add_item(ctx, p.history_list, text);
    }
    const int cursor = edit_history_cursor(h);
    // The same reversal for the current entry: with three entries, cursor 0 selects row 2.
    if (cursor >= 0 && cursor < n) q_gui_listbox_set_selected(ctx, p.history_list, n - cursor - 1, 1);
    p.refreshing = was_refreshing;
    q_log(LOG_DEBUG, "history list of %d rows", n);
    q_gui_mark_dirty(ctx);
}

// Deselections are ignored, as are events during a fill, when the list selects the current entry
// itself. The panel is refreshed only if the jump reports success.
void ui_adjust_history_picked(int, int row, int selected, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!app || !adjust_panel.built || adjust_panel.refreshing || !selected) return;
    const int count = edit_history_count(ui_develop_history());
    if (row < 0 || row >= count) return;
    // Turns the row back into an entry: of five entries, row 0 is entry 4 and row 4 is entry 0.
    if (ui_develop_history_jump(app, count - row - 1)) ui_adjust_refresh(app);
}

// ---- snapshots ----

void ui_adjust_refresh_snapshots(APP_STATE *app, int force)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    const char *path = ui_develop_is_open() ? ui_develop_path() : NULL;
    char key[sizeof p.snapshot_key];
    // The key joins path and version, so another version of the same photograph also reloads the
    // list. With nothing open it is "#0".
    snprintf(key, sizeof key, "%s#%d", path ? path : "", path ? ui_develop_version() : 0);
    // The key does not change when a snapshot is added or deleted, so those callers pass force to
    // get the names read again.
    if (!force && strcmp(key, p.snapshot_key) == 0) return;
    memcpy(p.snapshot_key, key, sizeof key);
    const int was_refreshing = p.refreshing;
    p.refreshing = 1;
    q_gui_listbox_clear(app->gui, p.snapshots_list);
    if (path) {
        // Static to keep the table of names off the stack; each fill overwrites it, which the
        // single UI thread allows.
        static char names[SIDECAR_MAX_SNAPSHOTS][SIDECAR_NAME_SIZE];
        const int n = sidecar_snapshot_names(path, names, SIDECAR_MAX_SNAPSHOTS);
        for (int i = 0; i < n && i < SIDECAR_MAX_SNAPSHOTS; i++) q_gui_listbox_add_item(app->gui, p.snapshots_list, names[i]);
    }
    p.refreshing = was_refreshing;
    q_gui_mark_dirty(app->gui);
}

// The row is passed on as the snapshot's index, which relies on the list being filled in the order
// sidecar_snapshot_names gives.
void ui_adjust_snapshot_picked(int, int row, int selected, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!app || !adjust_panel.built || adjust_panel.refreshing || !selected) return;
    if (ui_develop_restore_snapshot(app, row)) ui_adjust_refresh(app);
}

void adjust_take_snapshot(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui || !ui_develop_is_open()) return;
    const char *name = q_gui_textarea_get_text(app->gui, p.snapshot_name);
    // An empty field is passed as NULL. The field is cleared only when the snapshot was taken, so
    // after a failure the typed name is still there.
    if (ui_develop_take_snapshot(app, name && name[0] ? name : NULL) >= 0)
        q_gui_textarea_set_text(app->gui, p.snapshot_name, "");
    ui_adjust_refresh_snapshots(app, 1);
}

void adjust_delete_snapshot(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui) return;
    const int row = q_gui_listbox_get_selected(app->gui, p.snapshots_list);
    if (row < 0) {
        app_state_set_status(app, "select the snapshot to delete in the list first");
        return;
    }
    ui_develop_delete_snapshot(app, row);
    // Forced, because path and version are the same as before the deletion.
    ui_adjust_refresh_snapshots(app, 1);
}

// ---- presets ----

void ui_adjust_fill_preset_list(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    const int was_refreshing = p.refreshing;
    p.refreshing = 1;
    q_gui_combobox_clear(app->gui, p.presets_combo);
    // Row 0 is a prompt and not a preset; ui_adjust_preset_chosen skips index 0 for that reason.
    q_gui_combobox_add_item(app->gui, p.presets_combo, "Preset...");
    /* listing makes the presets folder: list only one that is there */
    char folder[PRESET_PATH_SIZE];
    struct stat st;
    // If the path cannot be built, or is missing or not a folder, the menu holds the prompt alone.
    const int have = settings_path(folder, sizeof folder, "presets") == 0 && stat(folder, &st) == 0 &&
                     S_ISDIR(st.st_mode);
    LIST *names = have ? new_generic_list(0) : NULL;
    if (names && preset_list(names) == PRESET_OK)
        for (LIST_NODE *n = names->start; n; n = n->next)
            q_gui_combobox_add_item(app->gui, p.presets_combo, static_cast<const char *>(n->ptr));
    // Outside the listing test so that the list is also freed when preset_list fails.
    if (names) list_destroy(&names);
    q_gui_combobox_set_selected(app->gui, p.presets_combo, 0);
    p.refreshing = was_refreshing;
}

// Merges the named preset into the open edit. Returns 1 once it is applied and 0 if nothing was
// changed: no name, no open edit, no memory or a preset that does not load.
int ui_adjust_apply_preset(APP_STATE *app, const char *name)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!app || !name || !name[0] || !open) return 0;
    // The preset is loaded into a fresh default record, apart from the open edit, so a failed load
    // leaves the edit as it was.
    EDIT_PARAMS *preset = adjust_edit_copy(app, nullptr);
    if (!preset) return 0;
    if (preset_load(name, preset) != PRESET_OK) {
        delete preset;
        return 0;
    }
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) {
        delete preset;
        return 0;
    }
    preset_apply(preset, copy);
    delete preset;
    const RAW_IMAGE *raw = ui_develop_raw();
    // With automatic lens correction on but no profile named, one is looked up for this
    // photograph's camera, lens, focal length and aperture. A profile already named is kept, and
    // if none is found the edit is applied without one.
    if (copy->lens_auto && !copy->lens_profile[0] && raw && !raw->developed) {
        EDIT_LENS correction;
        char profile[EDIT_LENS_PROFILE_SIZE];
        if (lens_correction_find(raw->make, raw->model, raw->lens, raw->focal_length, raw->aperture, &correction,
                                 profile, sizeof profile) == 0)
            lens_profile_apply(&correction, profile, copy);
    }
    adjust_apply(app, copy, 10);
    delete copy;
    ui_adjust_refresh(app);
    return 1;
}

void ui_adjust_preset_chosen(int widget, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!app || !app->gui || !adjust_panel.built || adjust_panel.refreshing || index <= 0) return;
    const char *name = q_gui_combobox_get_item_text(app->gui, widget, index);
    if (!name) return;
    // Takes its own copy so that the name does not depend on the menu's text while the panel is
    // refreshed during the apply. Anything past PRESET_NAME_MAX characters is cut.
    char copy[PRESET_NAME_MAX + 1];
    snprintf(copy, sizeof copy, "%s", name);
    ui_adjust_apply_preset(app, copy);
}

void adjust_save_preset(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui) return;
    const char *name = q_gui_textarea_get_text(app->gui, p.preset_name);
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!name || !name[0] || !open) return;
    const int rc = preset_save(name, open);
    // On failure the reason goes to the status line and the name stays in the field for another
    // try.
    if (rc != PRESET_OK) {
        app_state_set_status(app, preset_strerror(rc));
        return;
    }
    // The name came from the text field, so it is logged before the field is emptied.
    q_log(LOG_NOTICE, "preset %s saved", name);
    q_gui_textarea_set_text(app->gui, p.preset_name, "");
    // Reads the folder again so that the new preset appears in the menu, which returns to its
    // prompt.
    ui_adjust_fill_preset_list(app);
}
