/* ui_adjust_plugin: the Plugins section of the adjustment panel. Which
 * installed plug-in, which of its instances on the photograph, whether it
 * is on, its sliders, tick boxes, texts, fonts and colours; and the same
 * controls over the export's own marks when the target menu says "The
 * export, every photograph". Every control but On/Off and the instance
 * buttons writes into the instance's slot, which it first makes, switches
 * on and completes from the plug-in's descriptor.
 *
 * UI thread only. The target edit is always a whole copy, handed to the
 * change path (the open photograph) or to the export dialog (its marks).
 * The font list is read once and kept; a font path from an edit is only
 * looked at with stat, never opened here. */
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include "app/app_state.h"
#include "app/velt_fonts.h"
#include "edit/edit_params.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_gui_color.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"
#include "ui/ui_export.h"

namespace {

const char NO_SLOT_ROOM[] = "this photograph already uses as many plugins as it can";

VELT_FONT_FILE *fonts = nullptr; /* the font list, read once */
int font_count = -1;             /* -1 until read */
// Made on the first press of a colour's name button and kept, so later presses only open it again.
Q_GUI_COLOR_PICKER *picker = nullptr;
char picker_id[EDIT_PLUGIN_ID_SIZE]; /* the colour window's subject */
// Both are copied when the colour window opens. A colour that arrives later still goes to the
// instance the window was opened for, even if another has been chosen in the panel since. A
// picker_colour of -1 means nothing was opened yet, and colour_picked then does nothing.
int picker_colour = -1, picker_instance = 0;

void tell(APP_STATE *app, const char *text)
{
    app_state_set_status(app, text);
}

// Gate for the widget callbacks. While ui_adjust_refresh_plugin sets the widgets, refreshing is
// nonzero, so a callback fired by such a set is dropped here instead of being written back into
// the edit as if the user had made it.
int may_act(APP_STATE *app)
{
    return app && app->gui && adjust_panel.built && !adjust_panel.refreshing;
}

// Turns a widget id into its row, which is also the index of the slider, text or colour in the
// descriptor and the slot. -1 means the widget is not in this array, so a handler can try several
// arrays in turn.
int index_of(const int *ids, int n, int widget)
{
    for (int i = 0; i < n; i++)
        if (ids[i] == widget) return i;
    return -1;
}

/* 1 when the last target_edit found no memory for its copy. */
static int target_short = 0;

/* The edit the controls show, as a new copy (delete it), or NULL with no
 * photograph open for target 0, or when memory ran short (said on app's
 * status line; target_short then 1). */
EDIT_PARAMS *target_edit(APP_STATE *app)
{
    // Cleared on every call, so that NULL for want of an open photograph is not taken for a memory
    // shortage left from an earlier call.
    target_short = 0;
    if (adjust_panel.plugin_target_value == 1) {
        EDIT_PARAMS *e = adjust_edit_copy(app, nullptr);
        target_short = !e;
        if (!e) return nullptr;
        // For the export the copy is only a container: it is reset to initial values and then
        // carries nothing but the marks in its plug-in slots.
        edit_params_init(e);
        int leave = 0;
        int n = ui_export_get_watermarks(e->plugins, EDIT_MAX_PLUGINS, &leave);
        // A negative count becomes 0 and one above EDIT_MAX_PLUGINS is cut to it, so loops over
        // plugins stay inside the array.
        e->plugin_count = n < 0 ? 0 : n > EDIT_MAX_PLUGINS ? EDIT_MAX_PLUGINS : n;
        return e;
    }
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!open) return nullptr;
    EDIT_PARAMS *e = adjust_edit_copy(app, open);
    target_short = !e;
    return e;
}

// Sends a changed copy to where target_edit took it from. The kind only matters for the open
// photograph; the marks go to the export dialog without it. The caller still owns edit and deletes
// it afterwards.
void hand_over(APP_STATE *app, const EDIT_PARAMS *edit, int kind)
{
    if (adjust_panel.plugin_target_value == 1)
        ui_export_set_watermarks(app, edit->plugins, edit->plugin_count);
    else
        adjust_apply(app, edit, kind);
}

/* The chosen instance's slot in edit, or NULL. */
EDIT_PLUGIN_SLOT *instance_slot(EDIT_PARAMS *edit, const PLUGIN_HOST_ENTRY *entry)
{
    if (!edit || !entry) return nullptr;
    // Instances count from 0 among the slots with this plug-in's id, not among all slots. The
    // result points into edit and dies with it.
    const int i = edit_plugin_find_nth(edit, entry->descriptor->id, adjust_panel.plugin_instance);
    return i >= 0 ? &edit->plugins[i] : nullptr;
}

/* Finds or makes the instance's slot, switched on and completed; NULL
 * (said) when the edit has no room. */
EDIT_PLUGIN_SLOT *ensure_slot(APP_STATE *app, EDIT_PARAMS *edit, const PLUGIN_HOST_ENTRY *entry, int n)
{
    // n counts from 0, so passing the present number of instances asks for one more. With two on
    // the photograph, n = 2 makes the third.
    const int i = edit_plugin_ensure_nth(edit, entry->descriptor->id, n);
    if (i < 0) {
        tell(app, NO_SLOT_ROOM);
        return nullptr;
    }
    EDIT_PLUGIN_SLOT *slot = &edit->plugins[i];
    slot->enabled = 1;
    plugin_host_entry_defaults(slot, entry);
    return slot;
}

/* Writing into a slot: fn(slot) stores the control's value; kind 15. */
template <typename F> void write_slot(APP_STATE *app, const PLUGIN_HOST_ENTRY *entry, F fn)
{
    // Takes a fresh copy, changes one slot and hands the whole copy over. If there is no edit or
    // no room, fn is not run and nothing is handed over, so the target stays as it was.
    if (!entry) return;
    EDIT_PARAMS *edit = target_edit(app);
    if (!edit) return;
    EDIT_PLUGIN_SLOT *slot = ensure_slot(app, edit, entry, adjust_panel.plugin_instance);
    if (slot) {
        fn(slot);
        hand_over(app, edit, 15);
    }
    delete edit;
}

/* A path names a regular file (stat only: a FIFO, a device or a folder is
 * not one, and nothing is opened). */
int regular_file(const char *path)
{
    struct stat st;
    return path && path[0] && stat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// Fills the font menus on first need. Item 0 is the built-in font and item i + 1 is fonts[i]; the
// refresh and ui_adjust_plugin_font_chosen both count on that shift by one.
void read_fonts(APP_STATE *app)
{
    if (font_count < 0) {
        int n = 0;
        fonts = velt_font_list(&n);
        // A list that could not be read counts as 0 fonts, not -1, so the reading is not tried
        // again on each refresh.
        font_count = fonts ? n : 0;
    }
    for (int k = 0; k < ADJ_PLUGIN_TEXTS; k++) {
        const int combo = adjust_panel.text_font[k];
        if (q_gui_combobox_get_count(app->gui, combo) > 0) continue; /* filled once */
        q_gui_combobox_add_item(app->gui, combo, "DejaVu Sans (built in)");
        for (int i = 0; i < font_count; i++) q_gui_combobox_add_item(app->gui, combo, fonts[i].name);
    }
}

// Maps 0..1 to 0..255, rounded to nearest: 0.5 gives 127.5 + 0.5 = 128, shown as 80 in hex.
void clamp_colour_byte(float c, int *out)
{
    // Written as a negated test so that NaN also becomes 0; c < 0 would let it through to the
    // cast.
    if (!(c > 0)) c = 0;
    if (c > 1) c = 1;
    *out = (int)(c * 255.0f + 0.5f);
}

} // namespace

// ---- queries ----

const PLUGIN_HOST_ENTRY *ui_adjust_selected_plugin(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return nullptr;
    const int item = q_gui_combobox_get_selected(app->gui, p.plugin_combo);
    // The bound is that of the plugin_choice table, which ui_adjust_select_plugin scans over the
    // same 32 items.
    if (item < 0 || item >= 32) return nullptr;
    const int index = p.plugin_choice[item];
    // A negative choice marks a menu item with no plug-in behind it.
    if (index < 0) return nullptr;
    const PLUGIN_HOST_ENTRY *e = plugin_host_entry(index);
    // A non-NULL result has a descriptor and is usable and enabled, which is why callers read
    // entry->descriptor without testing it.
    return e && e->usable && e->enabled && e->descriptor ? e : nullptr;
}

// Gives colour k as the chosen instance shows it. Returns 0, with rgba untouched, when the plug-in
// has no such colour. The refresh and the swatch use that 0 to tell an empty row, and a NULL
// plugin is allowed for the same reason.
int ui_adjust_plugin_colour(const PLUGIN_HOST_ENTRY *plugin, int k, float rgba[4])
{
    if (!plugin || !plugin->descriptor || k < 0 || k > 5 || k >= plugin->color_count || !plugin->colors || !rgba)
        return 0;
    // The descriptor's initial colour goes in first and stays if there is no edit, no such
    // instance, or a slot that stores fewer than k + 1 colours.
    for (int c = 0; c < 4; c++) rgba[c] = plugin->colors[k].initial[c];
    /* read in place: the swatches ask for every frame drawn */
    const EDIT_PLUGIN_SLOT *slots = nullptr;
    int count = 0;
    EDIT_PLUGIN_SLOT marks[4]; /* the export keeps four marks at most */
    if (adjust_panel.plugin_target_value == 1) {
        count = ui_export_get_watermarks(marks, 4, nullptr);
        slots = marks;
    } else if (const EDIT_PARAMS *open = ui_develop_edit()) {
        count = open->plugin_count;
        slots = open->plugins;
    }
    for (int i = 0, n = 0; slots && i < count && i < EDIT_MAX_PLUGINS; i++) {
        if (strcmp(slots[i].id, plugin->descriptor->id) != 0) continue;
        // n counts only slots with this id. With slots A, B, A and instance 1, the first A raises
        // n from 0 to 1 and is passed over, B does not count, and the second A matches.
        if (n++ != adjust_panel.plugin_instance) continue;
        if (k < slots[i].color_count)
            for (int c = 0; c < 4; c++) rgba[c] = slots[i].colors[k][c];
        break;
    }
    return 1;
}

// Lets other files ask the same question the refresh asks before it labels a font as not found.
int ui_adjust_plugin_font_usable(const char *path)
{
    return regular_file(path);
}

// ---- refresh ----

void ui_adjust_refresh_plugin(APP_STATE *app)
{
    // Brings every row in line with the selected plug-in and the chosen instance. It works on its
    // own copy from target_edit and hands nothing over, so it may run after any change, also with
    // no plug-in or no photograph.
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(app);
    const VELT_PLUGIN *d = entry ? entry->descriptor : nullptr;
    EDIT_PARAMS *edit = target_edit(app);
    if (!edit && target_short) return; /* the rows stay as they are */
    const int n = edit && d ? edit_plugin_count(edit, d->id) : 0;
    // The earlier value is put back at the end rather than 0, so a refresh inside another one does
    // not lift the outer one's guard.
    const int was = p.refreshing;
    p.refreshing = 1;
    // The chosen instance may be gone after a removal, an undo or a change of target. With two
    // left, instance 2 becomes 1; with none left it becomes 0. This must come before the menu and
    // instance_slot use it.
    if (p.plugin_instance > 0 && p.plugin_instance >= n) p.plugin_instance = n > 0 ? n - 1 : 0;
    q_gui_combobox_set_selected(ctx, p.plugin_target, p.plugin_target_value);
    q_gui_checkbox_set_checked(ctx, p.plugin_marks_box, ui_develop_export_marks_shown());

    q_gui_combobox_clear(ctx, p.plugin_instance_combo);
    if (d) {
        // At least one item is listed even when the photograph has no instance yet; that item
        // stands for the one the first change will make.
        for (int i = 1; i <= (n > 1 ? n : 1); i++) {
            char text[96];
            snprintf(text, sizeof text, "%.60s %d", d->name, i);
            q_gui_combobox_add_item(ctx, p.plugin_instance_combo, text);
        }
        q_gui_combobox_set_selected(ctx, p.plugin_instance_combo, p.plugin_instance);
    }
    const int usable = edit && entry;
    // Adding needs an instance to be there already, since the first comes from the On button or
    // from any value control. Both the plug-in's own limit and the slots used by all plug-ins
    // together must leave room.
    q_gui_widget_set_enabled(ctx, p.plugin_add,
                             usable && n > 0 && n < entry->max_instances && edit->plugin_count <= 11);
    q_gui_widget_set_enabled(ctx, p.plugin_remove, usable && n > 0);

    // Points into edit, so the copy is deleted only after the last row has been filled.
    const EDIT_PLUGIN_SLOT *slot = instance_slot(edit, entry);
    char tip[256];
    const int on = slot && slot->enabled;
    q_gui_button_set_label(ctx, p.plugin_off, on ? "On" : "Off");
    q_gui_button_set_toggled(ctx, p.plugin_off, on);
    // The order matters: d is tested first because the later texts print its name, and a missing
    // edit comes before the plain off text because that also holds when nothing is open.
    if (!d)
        snprintf(tip, sizeof tip, "%s",
                 plugin_host_count() > 0 ? "Every plugin is switched off in View > Plugins" : "No plugins are installed");
    else if (on)
        snprintf(tip, sizeof tip, "This photograph uses %.60s. Press to switch it off; its settings are kept.", d->name);
    else if (!edit)
        snprintf(tip, sizeof tip, "Open a photograph to use %.60s on it", d->name);
    else
        snprintf(tip, sizeof tip, "This photograph does not use %.60s. Press to switch it on.", d->name);
    q_gui_widget_set_tooltip(ctx, p.plugin_off, tip);
    q_gui_widget_set_enabled(ctx, p.plugin_off, usable);

    for (int j = 0; j < ADJ_PLUGIN_SLIDERS; j++) {
        if (!d || j >= d->param_count) {
            q_gui_label_set_text(ctx, p.plugin_label[j], "");
            continue;
        }
        const VELT_PLUGIN_PARAM &prm = d->params[j];
        // A slot may hold fewer values than the plug-in has parameters; those it lacks show the
        // descriptor's initial value.
        const float value = slot && j < slot->value_count ? slot->values[j] : prm.initial;
        // Bit j of toggle_params makes parameter j a tick box: 5 is binary 101, so rows 0 and 2
        // are boxes. The box carries the name itself, so the row's label is emptied.
        if ((entry->toggle_params >> j) & 1u) {
            q_gui_checkbox_set_label(ctx, p.plugin_box[j], prm.name);
            q_gui_checkbox_set_checked(ctx, p.plugin_box[j], value >= 0.5f);
            q_gui_widget_set_tooltip(ctx, p.plugin_box[j], prm.help && prm.help[0] ? prm.help : prm.name);
            q_gui_label_set_text(ctx, p.plugin_label[j], "");
            continue;
        }
        // The range is set before the value, because the slider may still have the range of the
        // plug-in shown before. A step is a hundredth of the range: -1 to 1 gives 0.02.
        q_gui_slider_set_range(ctx, p.plugin_slider[j], prm.min, prm.max);
        q_gui_slider_set_step(ctx, p.plugin_slider[j], (prm.max - prm.min) / 100.0);
        q_gui_slider_set_value(ctx, p.plugin_slider[j], value);
        q_gui_slider_set_default(ctx, p.plugin_slider[j], prm.initial);
        char text[96];
        snprintf(text, sizeof text, "%.40s %.1f", prm.name, value);
        q_gui_label_set_text(ctx, p.plugin_label[j], text);
        char t[512];
        snprintf(t, sizeof t, "%.240s%s", prm.help && prm.help[0] ? prm.help : prm.name ? prm.name : "",
                 adjust_step_suffix());
        q_gui_widget_set_tooltip(ctx, p.plugin_slider[j], t);
    }

    for (int j = 0; j < ADJ_PLUGIN_TEXTS; j++) {
        if (!d || j >= d->text_count) {
            q_gui_label_set_text(ctx, p.text_label[j], "");
            q_gui_textarea_set_text(ctx, p.text_field[j], "");
            q_gui_textarea_set_text(ctx, p.text_multi[j], "");
            continue;
        }
        const VELT_PLUGIN_TEXT &t = d->texts[j];
        const int flags = entry->text_flags[j];
        // The slot's text wins even when it is empty; the descriptor's initial text is used only
        // where the slot has no text j.
        const char *text = slot && j < slot->text_count ? slot->texts[j] : t.initial ? t.initial : "";
        const int field = flags & VELT_PLUGIN_TEXT_MULTILINE ? p.text_multi[j] : p.text_field[j];
        q_gui_textarea_set_text(ctx, field, text);
        q_gui_widget_set_tooltip(ctx, field, t.help && t.help[0] ? t.help : t.name ? t.name : "");
        char label[128];
        const char *name = t.name ? t.name : "";
        // An empty text is the built-in font and needs no file. A path that no longer names a
        // regular file keeps its place in the edit, and only the label tells of it.
        if ((flags & VELT_PLUGIN_TEXT_FONT) && text[0] && !regular_file(text))
            snprintf(label, sizeof label, "%.60s - not found here, DejaVu Sans is used", name);
        else
            snprintf(label, sizeof label, "%.60s", name);
        q_gui_label_set_text(ctx, p.text_label[j], label);
        if (flags & VELT_PLUGIN_TEXT_FONT) {
            read_fonts(app);
            // Item 0 stays selected for an empty text and also for a path that is not in the font
            // list.
            int item = 0;
            for (int i = 0; i < font_count; i++)
                if (text[0] && strcmp(fonts[i].path, text) == 0) item = i + 1;
            q_gui_combobox_set_selected(ctx, p.text_font[j], item);
        }
    }

    // One bit per colour row in use, row 0 lowest. Rows 0 and 2 in use give 5.
    int shown = 0;
    for (int k = 0; k < ADJ_PLUGIN_COLOURS; k++) {
        float rgba[4];
        // A colour exists only when entry does, so below this test entry and d can be read freely.
        if (!ui_adjust_plugin_colour(entry, k, rgba)) {
            q_gui_label_set_text(ctx, p.colour_label[k], "");
            q_gui_button_set_label(ctx, p.colour_name[k], "");
            continue;
        }
        const VELT_PLUGIN_COLOR &c = entry->colors[k];
        q_gui_label_set_text(ctx, p.colour_label[k], c.name);
        int b[4];
        for (int i = 0; i < 4; i++) clamp_colour_byte(rgba[i], &b[i]);
        char hex[16];
        snprintf(hex, sizeof hex, "#%02X%02X%02X%02X", b[0], b[1], b[2], b[3]);
        // Where colours are optional, alpha says whether the row is used and is not a value to
        // show. Position 7 follows the # and six digits, so the text ends before the alpha pair.
        if (entry->colors_optional) hex[7] = 0;
        q_gui_button_set_label(ctx, p.colour_name[k], hex);
        q_gui_widget_set_tooltip(ctx, p.colour_name[k], c.help && c.help[0] ? c.help : c.name);
        // Another instance may be picking the same colour, so the instance has to match too.
        const int picking = ui_develop_picking_plugin_colour(d->id, k) &&
                            ui_develop_pick_instance() == p.plugin_instance;
        q_gui_button_set_label(ctx, p.colour_pick[k], picking ? "Picking" : "Pick");
        q_gui_widget_set_enabled(ctx, p.colour_pick[k], p.plugin_target_value == 0 && ui_develop_is_open());
        // In a plug-in with optional colours an alpha of 0 means the row is not in use. Otherwise
        // every colour it has is shown, whatever its alpha.
        if (rgba[3] > 0 || !entry->colors_optional) shown |= 1 << k;
    }
    // The layout is redone only when the set of rows differs from the one last recorded, not at
    // every slider move.
    if (shown != p.colour_rows_shown) app->relayout = 1;
    // A mask of all the plug-in's colours, at most six: three colours give 8 - 1 = 7. When shown
    // equals it there is no row left to add.
    int all = entry ? (1 << (entry->color_count < 6 ? entry->color_count : 6)) - 1 : 0;
    q_gui_widget_set_enabled(ctx, p.colour_add, edit && entry && entry->colors_optional && shown != all);
    p.refreshing = was;
    delete edit;
    q_gui_mark_dirty(ctx);
}

// ---- choosing ----

static void chosen(APP_STATE *app)
{
    // What a new plug-in in the menu brings with it: the first instance, and the photograph as
    // target unless the plug-in works at the output stage. Both are settled before the refresh,
    // which reads them.
    ADJUST_PANEL &p = adjust_panel;
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(app);
    p.plugin_instance = 0;
    if (!entry || entry->descriptor->stage != VELT_PLUGIN_STAGE_OUTPUT) p.plugin_target_value = 0;
    ui_adjust_refresh_plugin(app);
    app->relayout = 1;
    q_gui_mark_dirty(app->gui);
}

void ui_adjust_plugin_chosen(int, int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    chosen(app);
}

void ui_adjust_plugin_instance_chosen(int, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    // Only the lower end is checked here; the refresh brings an index that is too high back to the
    // last instance.
    adjust_panel.plugin_instance = index < 0 ? 0 : index;
    ui_adjust_refresh_plugin(app);
    app->relayout = 1;
}

void ui_adjust_plugin_target_chosen(int, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    adjust_panel.plugin_instance = 0;
    adjust_panel.plugin_target_value = index == 1 ? 1 : 0;
    // Switching to the export's marks also shows them on the photograph. Switching back leaves
    // them as they are.
    if (index == 1) ui_develop_show_export_marks(app, 1);
    ui_adjust_refresh_plugin(app);
    app->relayout = 1;
}

void ui_adjust_export_marks_toggled(int, int checked, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    ui_develop_show_export_marks(app, checked);
}

// Chooses a plug-in by id from code. Returns 1 when the menu has an item for it, and 0 when it is
// unknown or not listed.
int ui_adjust_select_plugin(APP_STATE *app, const char *id)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui || !id) return 0;
    const int index = plugin_host_find(id);
    if (index < 0) return 0;
    for (int item = 0; item < 32; item++) {
        if (p.plugin_choice[item] != index) continue;
        q_gui_combobox_set_selected(app->gui, p.plugin_combo, item);
        // During a refresh only the menu item is set, as chosen would start another refresh.
        if (!p.refreshing) chosen(app);
        return 1;
    }
    return 0;
}

int ui_adjust_setup_export_watermark(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app) return 0;
    if (p.built) {
        // This comes first because selecting goes through chosen, which sets the instance to 0 and
        // may put the target back to the photograph. The target is therefore set after it.
        ui_adjust_select_plugin(app, "watermark");
        p.plugin_instance = 0;
        p.plugin_target_value = 1;
        p.reveal_plugins = 1;
    }
    ui_develop_show_export_marks(app, 1);
    // Adds the Plugins section to those already open. Before the panel is built the open sections
    // are taken from the settings instead.
    ui_adjust_set_open_sections(app, (p.built ? p.open_sections : app->settings.panel_sections) | 1 << ADJ_PLUGINS);
    ui_adjust_refresh_plugin(app);
    app->relayout = 1;
    return ui_develop_is_open();
}

// For changes to the export's marks from elsewhere. With the photograph as target the rows do not
// depend on them, so nothing is done.
void ui_adjust_refresh_export_plugin(APP_STATE *app)
{
    if (!adjust_panel.built || !app || adjust_panel.plugin_target_value != 1) return;
    ui_adjust_refresh_plugin(app);
    app->relayout = 1;
}

// ---- values ----

void ui_adjust_plugin_slider_changed(int widget, double value, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(app);
    const int j = index_of(adjust_panel.plugin_slider, ADJ_PLUGIN_SLIDERS, widget);
    if (!entry || j < 0 || j >= entry->descriptor->param_count) return;
    write_slot(app, entry, [&](EDIT_PLUGIN_SLOT *s) {
        s->values[j] = (float)value;
        // A value past value_count would be read as not stored, so the count is raised to cover
        // it: writing j = 4 makes it at least 5. ensure_slot has already completed the slot from
        // the descriptor.
        if (s->value_count <= j) s->value_count = j + 1;
    });
    // Also brings the number in the slider's label up to date.
    ui_adjust_refresh_plugin(app);
}

void ui_adjust_plugin_box_toggled(int widget, int checked, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(app);
    const int j = index_of(adjust_panel.plugin_box, ADJ_PLUGIN_SLIDERS, widget);
    // A row counts as a box only if its bit in toggle_params is set; the same test decides in the
    // refresh what the row shows.
    if (!entry || j < 0 || j >= entry->descriptor->param_count || !((entry->toggle_params >> j) & 1u)) return;
    write_slot(app, entry, [&](EDIT_PLUGIN_SLOT *s) {
        s->values[j] = checked ? 1.0f : 0.0f;
        if (s->value_count <= j) s->value_count = j + 1;
    });
    ui_adjust_refresh_plugin(app);
}

void ui_adjust_plugin_text_changed(int widget, const char *text, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(app);
    int j = index_of(adjust_panel.text_field, ADJ_PLUGIN_TEXTS, widget);
    // Each row has a one-line and a multi-line field; either gives the same text index.
    if (j < 0) j = index_of(adjust_panel.text_multi, ADJ_PLUGIN_TEXTS, widget);
    if (!entry || j < 0 || j >= entry->descriptor->text_count) return;
    // No refresh follows, unlike after a slider: it would set the text of the field being typed
    // in. A text too long for the slot is cut to fit.
    write_slot(app, entry, [&](EDIT_PLUGIN_SLOT *s) {
        snprintf(s->texts[j], sizeof s->texts[j], "%s", text ? text : "");
        if (s->text_count <= j) s->text_count = j + 1;
    });
}

void ui_adjust_plugin_font_chosen(int widget, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(app);
    const int j = index_of(adjust_panel.text_font, ADJ_PLUGIN_TEXTS, widget);
    if (!entry || j < 0 || j >= entry->descriptor->text_count || !(entry->text_flags[j] & VELT_PLUGIN_TEXT_FONT))
        return;
    // Item 0 is valid even with no font list; above it the index must fall within fonts, because
    // it is used for a lookup below.
    if (index < 0 || index > (font_count > 0 ? font_count : 0)) return;
    write_slot(app, entry, [&](EDIT_PLUGIN_SLOT *s) {
        // Item 3 stores the path of fonts[2]; item 0 stores an empty text, which means the
        // built-in font.
        snprintf(s->texts[j], sizeof s->texts[j], "%s", index == 0 ? "" : fonts[index - 1].path);
        if (s->text_count <= j) s->text_count = j + 1;
    });
    ui_adjust_refresh_plugin(app);
}

// ---- colours ----

static void colour_picked(const float rgba[4], void *user)
{
    // Works from the subject saved when the window opened, not from the plug-in selected now. The
    // plug-in is looked up again by id, and its colour count checked, because it may have gone
    // while the window was open.
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!app || !adjust_panel.built) return;
    const int index = plugin_host_find(picker_id);
    const PLUGIN_HOST_ENTRY *entry = index >= 0 ? plugin_host_entry(index) : nullptr;
    if (!entry || !entry->descriptor || picker_colour < 0 || picker_colour >= entry->color_count) return;
    EDIT_PARAMS *edit = target_edit(app);
    if (!edit) return;
    EDIT_PLUGIN_SLOT *slot = ensure_slot(app, edit, entry, picker_instance);
    if (slot) {
        for (int c = 0; c < 4; c++) slot->colors[picker_colour][c] = rgba[c];
        if (slot->color_count <= picker_colour) slot->color_count = picker_colour + 1;
        hand_over(app, edit, 15);
    }
    delete edit;
    ui_adjust_refresh_plugin(app);
}

// Brings in a colour from outside the colour window by the same path. It goes to the subject last
// saved by a press on a colour's name button.
void ui_adjust_plugin_colour_picked(const float rgba[4], void *user)
{
    colour_picked(rgba, user);
}

// Handed to the pick as its end callback; the refresh turns the button's Picking back to Pick.
void ui_adjust_plugin_pick_ended(APP_STATE *app)
{
    ui_adjust_refresh_plugin(app);
}

static void start_pick(APP_STATE *app, const PLUGIN_HOST_ENTRY *entry, int k)
{
    ui_develop_pick_plugin_colour(app, entry->descriptor->id, k, ui_adjust_plugin_pick_ended);
    ui_develop_set_pick_instance(app, adjust_panel.plugin_instance);
}

// One handler for four kinds of button. The widget id is looked up in the name, pick and remove
// rows in turn, and what is left can only be the add button.
void ui_adjust_plugin_colour_button(int widget, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    ADJUST_PANEL &p = adjust_panel;
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(app);
    if (!entry) return;
    const char *id = entry->descriptor->id;
    int k;
    if ((k = index_of(p.colour_name, ADJ_PLUGIN_COLOURS, widget)) >= 0) {
        float rgba[4];
        if (!ui_adjust_plugin_colour(entry, k, rgba)) return;
        // The subject is saved before the window opens, as colour_picked relies on it.
        snprintf(picker_id, sizeof picker_id, "%s", id);
        picker_colour = k;
        picker_instance = p.plugin_instance;
        if (!picker) picker = q_gui_color_picker_new(app->gui, NULL, app->ui_scale);
        if (!picker) return;
        char title[128];
        snprintf(title, sizeof title, "%.60s: %.60s", entry->descriptor->name, entry->colors[k].name);
        q_gui_color_picker_open(picker, title, rgba, colour_picked, app);
        return;
    }
    if ((k = index_of(p.colour_pick, ADJ_PLUGIN_COLOURS, widget)) >= 0) {
        // A second press on the button that is picking cancels the pick. If another colour or
        // instance is picking, this press starts a pick for this one.
        if (ui_develop_picking_plugin_colour(id, k) && ui_develop_pick_instance() == p.plugin_instance) {
            ui_develop_pick_plugin_colour(app, NULL, -1, NULL);
            tell(app, "pick cancelled");
        } else {
            start_pick(app, entry, k);
            tell(app, "click the colour on the photograph, or Escape");
        }
        ui_adjust_refresh_plugin(app);
        return;
    }
    if ((k = index_of(p.colour_remove, ADJ_PLUGIN_COLOURS, widget)) >= 0) {
        // A pick still running for this colour is ended first, or the next click on the photograph
        // could bring the removed colour back.
        if (ui_develop_picking_plugin_colour(id, k)) ui_develop_pick_plugin_colour(app, NULL, -1, NULL);
        EDIT_PARAMS *edit = target_edit(app);
        EDIT_PLUGIN_SLOT *slot = instance_slot(edit, entry);
        if (slot && k < slot->color_count) {
            // Only alpha goes to 0. The entry stays in its place, so the colours after it keep
            // their index. An instance without a slot, or without this colour stored, has nothing
            // to remove.
            slot->colors[k][3] = 0;
            hand_over(app, edit, 15);
        }
        delete edit;
        ui_adjust_refresh_plugin(app);
        app->relayout = 1;
        return;
    }
    if (widget != p.colour_add || !entry->colors_optional) return;
    EDIT_PARAMS *edit = target_edit(app);
    if (!edit) return;
    EDIT_PLUGIN_SLOT *slot = ensure_slot(app, edit, entry, p.plugin_instance);
    if (!slot) {
        delete edit;
        return;
    }
    // Takes the lowest unused row, so gaps are filled first: alphas 1, 0, 1 give row 1.
    int free_row = -1;
    for (int c = 0; c < entry->color_count && c < ADJ_PLUGIN_COLOURS && free_row < 0; c++)
        if (!(slot->colors[c][3] > 0)) free_row = c;
    if (free_row < 0) {
        tell(app, "every colour is in use");
        // Nothing has been handed over at this point, so dropping the copy leaves the target
        // unchanged.
        delete edit;
        return;
    }
    for (int c = 0; c < 3; c++) slot->colors[free_row][c] = entry->colors[free_row].initial[c];
    // Alpha 1 puts the row in use at once with the plug-in's initial colour, so it is there even
    // if the pick that follows is cancelled.
    slot->colors[free_row][3] = 1;
    if (slot->color_count <= free_row) slot->color_count = free_row + 1;
    hand_over(app, edit, 15);
    delete edit;
    start_pick(app, entry, free_row);
    ui_adjust_refresh_plugin(app);
    app->relayout = 1;
    tell(app, "click the colour to keep on the photograph, or Escape");
}

void ui_adjust_draw_swatch(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!widget || !app || !adjust_panel.built) return;
    const int k = index_of(adjust_panel.colour_swatch, ADJ_PLUGIN_COLOURS, widget->id);
    float rgba[4];
    // Written so that a NaN size is refused along with zero and negative ones.
    if (k < 0 || !(widget->w > 0) || !(widget->h > 0)) return;
    if (!ui_adjust_plugin_colour(ui_adjust_selected_plugin(app), k, rgba)) return;
    q_gui_color_swatch(x, y, widget->w, widget->h, rgba);
}

// ---- on and off, instances ----

static void switch_plugin(APP_STATE *app)
{
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(app);
    EDIT_PARAMS *edit = entry ? target_edit(app) : nullptr;
    if (edit) {
        // Does not go through ensure_slot, which would switch the slot on before it could be
        // flipped. Only enabled is flipped, so the settings survive being off.
        const int i = edit_plugin_ensure_nth(edit, entry->descriptor->id, adjust_panel.plugin_instance);
        if (i < 0) {
            tell(app, NO_SLOT_ROOM);
        } else {
            EDIT_PLUGIN_SLOT *slot = &edit->plugins[i];
            slot->enabled = !slot->enabled;
            plugin_host_entry_defaults(slot, entry);
            hand_over(app, edit, 0);
        }
    }
    delete edit;
    ui_adjust_refresh_plugin(app);
}

// Adds or removes an instance. The work is done on the copy, and changed decides whether it is
// handed over; a refusal only leaves a line in the status bar.
void ui_adjust_plugin_instance_button(int widget, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    ADJUST_PANEL &p = adjust_panel;
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(app);
    EDIT_PARAMS *edit = entry ? target_edit(app) : nullptr;
    if (!edit) return;
    const char *id = entry->descriptor->id;
    const int n = edit_plugin_count(edit, id);
    int changed = 0;
    if (widget == p.plugin_add) {
        if (n == 0 || n >= entry->max_instances) {
            tell(app, "this photograph already has as many of these as it can");
        } else if (ensure_slot(app, edit, entry, n)) {
            // Instances count from 0, so the new one has the old count as its index and becomes
            // the chosen one.
            p.plugin_instance = n;
            changed = 1;
        }
    } else if (widget == p.plugin_remove) {
        const int i = edit_plugin_find_nth(edit, id, p.plugin_instance);
        // The only instance is not taken out but set back to its defaults: the slot is wiped, then
        // its id and on or off state are put back before the defaults are filled in.
        if (i >= 0 && n < 2) {
            EDIT_PLUGIN_SLOT &slot = edit->plugins[i];
            const int on = slot.enabled;
            memset(&slot, 0, sizeof slot);
            snprintf(slot.id, sizeof slot.id, "%s", id);
            slot.enabled = on;
            plugin_host_entry_defaults(&slot, entry);
            changed = 1;
        } else if (i >= 0) {
            edit_plugin_remove(edit, i);
            // The choice moves to the one before: removing instance 2 of 0..2 selects 1. At 0 it
            // stays, and the next instance moves up into its place.
            if (p.plugin_instance > 0) p.plugin_instance--;
            changed = 1;
        }
    }
    if (changed) hand_over(app, edit, 0);
    delete edit;
    ui_adjust_refresh_plugin(app);
    app->relayout = 1;
}

// Returns 1 when the widget was the On/Off button and has been dealt with, so the caller can look
// elsewhere on 0. A negative id is refused because it could equal a button id that was never set.
int adjust_plugin_action(APP_STATE *app, int widget)
{
    if (!app || !adjust_panel.built || widget < 0 || widget != adjust_panel.plugin_off) return 0;
    switch_plugin(app);
    return 1;
}

// Gives the widget behind a fixed row number, or -1. Numbers from 10 on are a base plus an index:
// 12 is the name button of colour 2 and 43 the box of parameter 3. The ranges stay apart only
// while there are at most 10 colours, 10 texts and 20 sliders; beyond that the earlier test wins.
int ui_adjust_plugin_row_widget(int i)
{
    const ADJUST_PANEL &p = adjust_panel;
    if (!p.built) return -1;
    switch (i) {
    case 0: return p.plugin_instance_combo;
    case 1: return p.plugin_add;
    case 2: return p.plugin_remove;
    case 3: return p.plugin_target;
    case 4: return p.plugin_marks_box;
    default: break;
    }
    if (i >= 10 && i < 10 + ADJ_PLUGIN_COLOURS) return p.colour_name[i - 10];
    if (i >= 20 && i < 20 + ADJ_PLUGIN_COLOURS) return p.colour_pick[i - 20];
    if (i >= 30 && i < 30 + ADJ_PLUGIN_COLOURS) return p.colour_remove[i - 30];
    if (i >= 40 && i < 40 + ADJ_PLUGIN_SLIDERS) return p.plugin_box[i - 40];
    if (i >= 60 && i < 60 + ADJ_PLUGIN_SLIDERS) return p.plugin_label[i - 60];
    if (i >= 80 && i < 80 + ADJ_PLUGIN_TEXTS) return p.text_label[i - 80];
    if (i >= 90 && i < 90 + ADJ_PLUGIN_TEXTS) return p.text_font[i - 90];
    return -1;
}
