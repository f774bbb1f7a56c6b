/* ui_adjust_region: the Regions and Local sections of the adjustment panel.
 * Regions: the six new-region buttons (a model-masked kind first checks the
 * model runtime and the model, asks to fetch a missing model and queues a
 * mask), the region list, the fifteen region sliders of the constant table
 * region_sliders, Invert, On/off, Remove, the brush size and flow, Show
 * mask, Pick colour and No colour. Local: the spot kind menu, Size, Soft
 * edge and Strength, the spot list, Remove, On/off and Show mask.
 *
 * UI thread only. Every change is made on a whole copy of the open edit and
 * handed to the change path; the selection, the editing modes, the masks
 * flag and the brush live in the develop view. Nothing here draws. */
#include <new>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "model/model.h"
#include "q_gui.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"
#include "ui/ui_models.h"

namespace {

/* One region slider: the float of EDIT_REGION it sets. Formats: 0 a share
 * (percent of 100 x value), 1 stops, 2 signed, 3 an amount. */
struct REGION_SLIDER {
    const char *label;
    // Byte offset of the float inside EDIT_REGION, so one loop can read or write any row without
    // naming the field. field_of and value_of turn it back into a float.
    size_t field;
    float min, max;
    // Also picks the slider kind that adjust_region_row_kind reports, so a changed format alters
    // both the printed text and that kind.
    int format;
    const char *tooltip;
};

// The row index is shared: region_slider[k] and region_label[k] of the panel belong to row k, and
// ui_adjust_local_widget numbers them 16 + k and 32 + k. A row that moves takes its meaning with
// it, and more than 16 rows would run the label numbers into the slider numbers.
constexpr REGION_SLIDER region_sliders[ADJ_REGION_SLIDERS] = {
    {"Soft edge", offsetof(EDIT_REGION, feather), 0, 1, 0,
     "How much of an ellipse or a brush dab is soft edge. A graduated filter is soft all the way between its two "
     "ends."},
    {"Exposure", offsetof(EDIT_REGION, exposure), -4, 4, 1, "Brighter or darker where the region covers, in stops"},
    {"Contrast", offsetof(EDIT_REGION, contrast), -100, 100, 2,
     "Tones pushed away from middle grey, or pulled towards it, without moving the hues"},
    {"Saturation", offsetof(EDIT_REGION, saturation), -100, 100, 2, "More colour, or less; -100 is grey"},
    {"Temperature", offsetof(EDIT_REGION, temperature), -100, 100, 2,
     "Warmer or cooler where the region covers, without making it brighter"},
    {"Tint", offsetof(EDIT_REGION, tint), -100, 100, 2, "More magenta, or more green"},
    {"Highlights", offsetof(EDIT_REGION, highlights), -100, 100, 2,
     "The bright tones only, darker or brighter, up to a stop: a sky's detail back"},
    {"Shadows", offsetof(EDIT_REGION, shadows), -100, 100, 2,
     "The dark tones only, brighter or darker, up to a stop: a face in shade lifted"},
    {"Clarity", offsetof(EDIT_REGION, clarity), -100, 100, 2,
     "Local contrast, as Detail's Clarity: crisper structure, or softer skin when negative"},
    {"Sharpness", offsetof(EDIT_REGION, sharpness), -100, 100, 2,
     "Sharpens where the region covers; negative softens it instead, to take a background down"},
    {"Noise", offsetof(EDIT_REGION, noise), 0, 100, 3,
     "Noise reduction where the region covers, grain and colour speckle together: a dark sky or shadows lifted a "
     "long way"},
    {"Luma from", offsetof(EDIT_REGION, range_low), 0, 1, 0,
     "Limit the region to tones at least this bright, as a share of the way from black to white. With Luma to, a "
     "luminance range: the sky and not the trees under it"},
    {"Luma to", offsetof(EDIT_REGION, range_high), 0, 1, 0, "Limit the region to tones at most this bright"},
    {"Luma smoothness", offsetof(EDIT_REGION, range_smooth), 0, 1, 0,
     "How softly the luminance range fades out past its ends; 0 is a hard edge"},
    {"Colour range", offsetof(EDIT_REGION, colour_amount), 0, 1, 0,
     "With a colour picked, how far from it a colour may be and still be covered: low for that one colour, high "
     "for its whole family"},
};

// Rows the code treats specially, by position in the table. The static_asserts below stop the
// build when a row is inserted or moved without these numbers following.
enum { ROW_FEATHER = 0, ROW_LUMA_FROM = 11, ROW_LUMA_TO = 12, ROW_COLOUR_RANGE = 14 };

/* Every row names a whole float inside EDIT_REGION, before the selective
 * colour and the dabs, and no two rows share one. */
constexpr bool rows_sound()
{
    for (int i = 0; i < ADJ_REGION_SLIDERS; i++) {
        const size_t f = region_sliders[i].field;
        // The offset must be aligned for a float, and the whole float must end inside the struct,
        // because field_of writes through it directly.
        if (f % alignof(float) != 0 || f + sizeof(float) > sizeof(EDIT_REGION)) return false;
        // The selective colour block lies from hsl up to range_low; a row pointing in there would
        // overwrite part of it.
        if (f >= offsetof(EDIT_REGION, hsl) && f < offsetof(EDIT_REGION, range_low)) return false;
        if (f >= offsetof(EDIT_REGION, show_mask)) return false;
        if (region_sliders[i].min >= region_sliders[i].max) return false;
        // Comparing with the earlier rows is enough, since each pair is then met once. Two rows on
        // one field would fight over the same value.
        for (int j = 0; j < i; j++)
            if (region_sliders[j].field == f) return false;
    }
    return true;
}
// Evaluated while compiling, so a bad row stops the build and the accessors need no check of the
// offset at run time.
static_assert(rows_sound(), "region_sliders: every row a float field of EDIT_REGION of its own");
static_assert(region_sliders[ROW_FEATHER].field == offsetof(EDIT_REGION, feather), "Soft edge row");
static_assert(region_sliders[ROW_LUMA_FROM].field == offsetof(EDIT_REGION, range_low), "Luma from row");
static_assert(region_sliders[ROW_LUMA_TO].field == offsetof(EDIT_REGION, range_high), "Luma to row");
static_assert(region_sliders[ROW_COLOUR_RANGE].field == offsetof(EDIT_REGION, colour_amount), "Colour range row");

// Indexed by a region's kind. The same number is the position of its button in region_new, so the
// labels, the buttons and the kind values must keep one order.
const char *const region_kind_labels[6] = {"Graduated", "Radial", "Brush", "Subject", "Sky", "Background"};
// Indexed by a spot's kind, which is also the entry index of the spot kind menu.
const char *const spot_kind_labels[4] = {"Blemish", "Heal", "Clone", "Red eye"};

// The confirm callback is handed no model, so this carries it from model_checks to
// fetch_confirmed. A question that is not confirmed leaves it set until the next one overwrites
// it.
const MODEL_INFO *fetch_pending = nullptr; /* the model the fetch question is about */
// Replaces the real runtime check when set; null means model_runtime_available answers.
int (*runtime_hook)(void) = nullptr;

float *field_of(EDIT_REGION *r, int row)
{
    // The row is not checked here: callers pass one that row_of found or a loop bounded by
    // ADJ_REGION_SLIDERS.
    return reinterpret_cast<float *>(reinterpret_cast<char *>(r) + region_sliders[row].field);
}

float value_of(const EDIT_REGION *r, int row)
{
    float v;
    // Copying the bytes reads the float from a const region without casting the const away.
    memcpy(&v, reinterpret_cast<const char *>(r) + region_sliders[row].field, sizeof v);
    return v;
}

int runtime_available(void)
{
    return runtime_hook ? runtime_hook() : model_runtime_available();
}

void tell(APP_STATE *app, const char *text)
{
    app_state_set_status(app, text);
}

int region_valid(const EDIT_PARAMS *e, int d)
{
    // Checked against both the count and the array size, so a count larger than the array still
    // cannot index past it. A selection of -1, meaning none, fails here too, as does a null edit.
    return e && d >= 0 && d < e->region_count && d < EDIT_MAX_REGIONS;
}

int spot_valid(const EDIT_PARAMS *e, int h)
{
    return e && h >= 0 && h < e->layer_count && h < EDIT_MAX_SPOTS;
}

/* Callbacks act only with a state, a built panel, and outside a refresh. */
int may_act(APP_STATE *app)
{
    // The refreshing test breaks the loop between widgets and edit: a refresh sets sliders and
    // list rows, and a callback fired by that must not be taken for a change by the user.
    return app && app->gui && adjust_panel.built && !adjust_panel.refreshing;
}

int row_of(const int *ids, int n, int widget)
{
    // The position is the result, not just a match: in region_new it is the region kind, in the
    // slider arrays the row.
    for (int i = 0; i < n; i++)
        if (ids[i] == widget) return i;
    return -1;
}

} // namespace

// ---- the table ----

const char *ui_adjust_region_row_label(int row)
{
    return row >= 0 && row < ADJ_REGION_SLIDERS ? region_sliders[row].label : nullptr;
}

void ui_adjust_region_row_text(int row, const EDIT_REGION *region, char out[96])
{
    // Emptied first, so a bad row or a null region still leaves a valid string for the caller. The
    // buffer must hold 96 bytes, the size each snprintf below is given.
    out[0] = 0;
    if (row < 0 || row >= ADJ_REGION_SLIDERS || !region) return;
    const REGION_SLIDER &r = region_sliders[row];
    const double v = value_of(region, row);
    // The amount means nothing until a colour is picked, so the label says what to do first in
    // place of a percentage.
    if (row == ROW_COLOUR_RANGE && !region->colour_range_on) {
        snprintf(out, 96, "%s: pick a colour first", r.label);
        return;
    }
    // Examples: a feather of 0.5 gives "Soft edge 50%", an exposure of 1.25 gives "Exposure +1.25
    // EV", a contrast of -20 gives "Contrast -20" and a noise of 30 gives "Noise 30". The signed
    // formats print the plus as well, so a lift and a cut read alike.
    switch (r.format) {
    case 0: snprintf(out, 96, "%s %.0f%%", r.label, 100.0 * v); break;
    case 1: snprintf(out, 96, "%s %+.2f EV", r.label, v); break;
    case 2: snprintf(out, 96, "%s %+.0f", r.label, v); break;
    default: snprintf(out, 96, "%s %.0f", r.label, v); break;
    }
}

void adjust_build_region_sliders(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui) return;
    EDIT_REGION fresh;
    // The slider defaults are taken from a freshly initialised region, not from a column of the
    // table, so they follow edit_region_init when its values change.
    edit_region_init(&fresh, EDIT_REGION_RADIAL);
    for (int k = 0; k < ADJ_REGION_SLIDERS; k++) {
        const REGION_SLIDER &r = region_sliders[k];
        q_gui_slider_set_range(app->gui, p.region_slider[k], r.min, r.max);
        q_gui_slider_set_default(app->gui, p.region_slider[k], value_of(&fresh, k));
        char tip[512];
        snprintf(tip, sizeof tip, "%s%s", r.tooltip, adjust_step_suffix());
        q_gui_widget_set_tooltip(app->gui, p.region_slider[k], tip);
    }
}

int adjust_runtime_available(void)
{
    return runtime_available();
}

void _ui_adjust_set_runtime_hook(int (*hook)(void))
{
    // Null puts the real runtime check back.
    runtime_hook = hook;
}

// ---- lists ----

void ui_adjust_refresh_region_list(APP_STATE *app, int force)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    const EDIT_PARAMS *e = ui_develop_edit();
    // Without an open edit the count is 0 and the list is emptied; a count above the array size is
    // cut to it.
    const int n = e ? (e->region_count < EDIT_MAX_REGIONS ? e->region_count : EDIT_MAX_REGIONS) : 0;
    // The flag is saved and put back, not simply cleared, because this can run inside another
    // refresh that still needs it raised.
    const int was = p.refreshing;
    p.refreshing = 1;
    // Rows are rebuilt when the count changed or the caller forces it. Turning a region off or
    // inverting it changes a row's text but not the count, so such callers must pass force.
    if (force || n != p.region_count_seen) {
        q_gui_listbox_clear(app->gui, p.region_list);
        for (int i = 0; i < n; i++) {
            const EDIT_REGION &r = e->regions[i];
            // An unknown kind is shown as the first label, which keeps the index inside the table.
            const int kind = r.kind >= 0 && r.kind <= 5 ? r.kind : 0;
            char text[96];
            // The second region, a sky both inverted and off, reads "2. Sky (inverted) (off)".
            snprintf(text, sizeof text, "%d. %s%s%s", i + 1, region_kind_labels[kind], r.invert ? " (inverted)" : "",
                     r.enabled ? "" : " (off)");
            q_gui_listbox_add_item(app->gui, p.region_list, text);
        }
        p.region_count_seen = n;
    }
    const int selected = ui_develop_selected_region();
    // Done on each call, rebuilt or not, since the selection can move while the count stays.
    // Setting the other rows to 0 clears the old mark.
    for (int i = 0; i < n; i++) q_gui_listbox_set_selected(app->gui, p.region_list, i, i == selected);
    p.refreshing = was;
}

void ui_adjust_refresh_spot_list(APP_STATE *app, int force)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    const EDIT_PARAMS *e = ui_develop_edit();
    const int n = e ? (e->layer_count < EDIT_MAX_SPOTS ? e->layer_count : EDIT_MAX_SPOTS) : 0;
    const int was = p.refreshing;
    p.refreshing = 1;
    // Same rule as the region list: a spot switched on or off keeps the count, so its new text
    // needs force.
    if (force || n != p.spot_count_seen) {
        q_gui_listbox_clear(app->gui, p.spot_list);
        for (int i = 0; i < n; i++) {
            const EDIT_SPOT &s = e->layers[i];
            const int kind = s.kind >= 0 && s.kind <= 3 ? s.kind : 0;
            char text[64];
            snprintf(text, sizeof text, "%d. %s%s", i + 1, spot_kind_labels[kind], s.enabled ? "" : " (off)");
            q_gui_listbox_add_item(app->gui, p.spot_list, text);
        }
        p.spot_count_seen = n;
    }
    const int selected = ui_develop_selected_spot();
    // Runs even when the rows were kept, so a spot chosen elsewhere gets its mark here.
    for (int i = 0; i < n; i++) q_gui_listbox_set_selected(app->gui, p.spot_list, i, i == selected);
    p.refreshing = was;
}

// ---- controls ----

void ui_adjust_refresh_region_controls(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const EDIT_PARAMS *e = ui_develop_edit();
    const int d = ui_develop_selected_region();
    EDIT_REGION fallback;
    const EDIT_REGION *r;
    if (region_valid(e, d)) {
        r = &e->regions[d];
    } else {
        // With no region selected the sliders show the values of a new graduated region, so they
        // hold no leftovers from the last one.
        edit_region_init(&fallback, EDIT_REGION_LINEAR);
        r = &fallback;
    }
    // Remembers which region the controls show, -1 for none; adjust_refresh_local_lists compares
    // against it to decide whether to rewrite them.
    p.region_controls_shown = region_valid(e, d) ? d : -1;
    // Groups the selection by the controls it needs: 0 none, 1 a plain shape, 2 a brush, 3 a kind
    // whose mask a model finds. Selecting a brush when nothing was selected goes from 0 to 2 and
    // asks for a new layout; moving between two brushes does not.
    const int cls = !region_valid(e, d) ? 0 : r->kind == EDIT_REGION_BRUSH ? 2 : model_mask_model_of(r->kind) != -1 ? 3 : 1;
    if (cls != p.region_class) app->relayout = 1;
    const int was = p.refreshing;
    p.refreshing = 1;
    for (int k = 0; k < ADJ_REGION_SLIDERS; k++) {
        q_gui_slider_set_value(ctx, p.region_slider[k], value_of(r, k));
        char text[96];
        ui_adjust_region_row_text(k, r, text);
        q_gui_label_set_text(ctx, p.region_label[k], text);
    }
    q_gui_button_set_label(ctx, p.region_invert, region_valid(e, d) && r->invert ? "Inverted" : "Invert");
    // While a pick is running its label wins, because the next click on the photograph belongs to
    // it. After that the label tells whether the region already has a colour.
    const char *pick = ui_develop_picking_region_colour() ? "Click the photo"
                       : region_valid(e, d) && r->colour_range_on ? "Pick again"
                                                                   : "Pick colour";
    q_gui_button_set_label(ctx, p.region_pick, pick);
    float size, flow;
    // Size and flow come from the develop view and not from the region, so they are shown whether
    // or not one is selected.
    ui_develop_brush(&size, &flow);
    q_gui_slider_set_value(ctx, p.brush_slider[0], size);
    q_gui_slider_set_value(ctx, p.brush_slider[1], flow);
    char text[64];
    snprintf(text, sizeof text, "Brush size %.0f%%", 100.0 * size);
    q_gui_label_set_text(ctx, p.brush_label[0], text);
    snprintf(text, sizeof text, "Flow %.0f%%", 100.0 * flow);
    q_gui_label_set_text(ctx, p.brush_label[1], text);
    q_gui_button_set_label(ctx, p.region_mask, ui_develop_show_mask() ? "Hide mask" : "Show mask");
    p.refreshing = was;
    ui_adjust_refresh_hsl(app);
    q_gui_mark_dirty(ctx);
}

void ui_adjust_refresh_spot_controls(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const EDIT_PARAMS *e = ui_develop_edit();
    const int h = ui_develop_selected_spot();
    EDIT_SPOT s;
    if (spot_valid(e, h)) {
        s = e->layers[h];
    } else {
        // With no spot selected the sliders show what a new spot of the menu's kind starts with.
        // An empty menu selection falls back to kind 0.
        int kind = q_gui_combobox_get_selected(ctx, p.spot_combo);
        edit_spot_init(&s, (unsigned)(kind >= 0 && kind <= 3 ? kind : 0));
    }
    const int was = p.refreshing;
    p.refreshing = 1;
    static const char *const names[3] = {"Size", "Soft edge", "Strength"};
    const float values[3] = {s.radius, s.feather, s.opacity};
    p.spot_controls_shown = spot_valid(e, h) ? h : -1;
    // Kept for adjust_refresh_local_lists, which compares them with the edit to notice a spot
    // changed on the loupe.
    for (int k = 0; k < 3; k++) p.spot_controls_values[k] = values[k];
    for (int k = 0; k < 3; k++) {
        q_gui_slider_set_value(ctx, p.spot_slider[k], values[k]);
        char text[64];
        snprintf(text, sizeof text, "%s %.0f%%", names[k], 100.0 * values[k]);
        q_gui_label_set_text(ctx, p.spot_label[k], text);
    }
    q_gui_button_set_label(ctx, p.spot_mask, ui_develop_show_mask() ? "Hide mask" : "Show mask");
    p.refreshing = was;
    q_gui_mark_dirty(ctx);
}

void adjust_refresh_local_lists(APP_STATE *app, int regions)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    const EDIT_PARAMS *e = ui_develop_edit();
    // One call serves one section: nonzero looks at the regions and returns, 0 goes on to the
    // spots.
    if (regions) {
        ui_adjust_refresh_region_list(app, 0);
        const int d = ui_develop_selected_region();
        // The rewrite depends on which region is selected, not on its values, so code that changes
        // values of the selected region must refresh the controls itself.
        if ((region_valid(e, d) ? d : -1) != p.region_controls_shown) ui_adjust_refresh_region_controls(app);
        return;
    }
    ui_adjust_refresh_spot_list(app, 0);
    /* the controls follow the chosen spot and whatever the loupe changed in
     * it; rewritten only then, so an idle panel asks for no new frame */
    const int h = ui_develop_selected_spot();
    // An invalid selection counts as -1, the value stored when the defaults are shown, so having
    // no spot also compares as unchanged.
    int same = (spot_valid(e, h) ? h : -1) == p.spot_controls_shown;
    if (same && spot_valid(e, h)) {
        const EDIT_SPOT &s = e->layers[h];
        // Exact float comparison is right here: the stored values are copies of these same fields,
        // so any difference is a real change.
        same = s.radius == p.spot_controls_values[0] && s.feather == p.spot_controls_values[1] &&
               s.opacity == p.spot_controls_values[2];
    }
    if (!same) ui_adjust_refresh_spot_controls(app);
}

static void refresh_regions(APP_STATE *app)
{
    // Forced, because Invert and On/off change a row's text while the count stays the same.
    ui_adjust_refresh_region_list(app, 1);
    ui_adjust_refresh_region_controls(app);
}

static void refresh_spots(APP_STATE *app)
{
    ui_adjust_refresh_spot_list(app, 1);
    ui_adjust_refresh_spot_controls(app);
}

// ---- callbacks ----

void ui_adjust_region_picked(int, int row, int selected, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    // A click on the row that is already selected falls to the else branch and clears the
    // selection, so one click selects and a second lets go.
    if (selected && row != ui_develop_selected_region()) {
        ui_develop_select_region(app, row);
    } else {
        ui_develop_select_region(app, -1);
        // The list may have marked the clicked row by itself, so the mark is taken off explicitly.
        q_gui_listbox_set_selected(app->gui, adjust_panel.region_list, row, 0);
    }
    ui_adjust_refresh_region_list(app, 0);
    ui_adjust_refresh_region_controls(app);
}

void ui_adjust_spot_picked(int, int row, int selected, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    // As in the region list, clicking the selected spot again deselects it, and the controls then
    // show the defaults of the menu's kind.
    if (selected && row != ui_develop_selected_spot()) {
        ui_develop_select_spot(row);
    } else {
        ui_develop_select_spot(-1);
        q_gui_listbox_set_selected(app->gui, adjust_panel.spot_list, row, 0);
    }
    ui_adjust_refresh_spot_list(app, 0);
    ui_adjust_refresh_spot_controls(app);
    q_gui_mark_dirty(app->gui);
}

void ui_adjust_region_slider_changed(int widget, double value, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    const int row = row_of(adjust_panel.region_slider, ADJ_REGION_SLIDERS, widget);
    const EDIT_PARAMS *open = ui_develop_edit();
    const int d = ui_develop_selected_region();
    if (row >= 0 && region_valid(open, d)) {
        // The open edit is const and is left alone: the change goes into a copy, adjust_apply
        // hands it on, and the copy is deleted here afterwards.
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        EDIT_REGION &r = copy->regions[d];
        *field_of(&r, row) = (float)value;
        // The end being dragged pushes the other along, so the range cannot turn inside out. With
        // Luma to at 0.50, dragging Luma from to 0.70 makes both 0.70.
        if (row == ROW_LUMA_FROM && r.range_low > r.range_high) r.range_high = r.range_low;
        // The mirror case: with Luma from at 0.50, pulling Luma to down to 0.30 brings Luma from
        // to 0.30 too.
        if (row == ROW_LUMA_TO && r.range_high < r.range_low) r.range_low = r.range_high;
        adjust_apply(app, copy, 23);
        delete copy;
    }
    // Also reached when no region is selected: the slider the user moved is then set back to the
    // default it showed.
    ui_adjust_refresh_region_controls(app);
}

void ui_adjust_brush_changed(int widget, double value, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    if (widget == adjust_panel.brush_slider[0]) ui_develop_set_brush((float)value, 0);
    else if (widget == adjust_panel.brush_slider[1]) ui_develop_set_brush(0, (float)value);
    // Reads size and flow back from the develop view, so the labels show what it holds and not the
    // raw slider value.
    ui_adjust_refresh_region_controls(app);
}

void ui_adjust_spot_kind_chosen(int, int index, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    ui_develop_set_spot_mode(app, 1, index);
    // Without a selected spot the sliders take their values from the chosen kind, so they must be
    // filled again after the menu changes.
    ui_adjust_refresh_spot_controls(app);
}

void ui_adjust_spot_slider_changed(int widget, double value, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_act(app)) return;
    const int k = row_of(adjust_panel.spot_slider, 3, widget);
    const EDIT_PARAMS *open = ui_develop_edit();
    const int h = ui_develop_selected_spot();
    if (k >= 0 && spot_valid(open, h)) {
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        // k picks the field in the order ui_adjust_refresh_spot_controls fills the sliders: 0
        // radius, 1 feather, 2 opacity. The two places must agree.
        EDIT_SPOT &s = copy->layers[h];
        (k == 0 ? s.radius : k == 1 ? s.feather : s.opacity) = (float)value;
        adjust_apply(app, copy, 14);
        delete copy;
    }
    ui_adjust_refresh_spot_controls(app);
}

// ---- models ----

void ui_adjust_fetch_model(APP_STATE *app, const MODEL_INFO *model)
{
    if (!app || !model) return;
    if (ui_models_fetch(app, model) != 0) return; /* the fetch said why */
    char text[320];
    // Bytes over 1048576 give the megabytes shown: 52428800 bytes read "50 MB". The title is cut
    // at 200 characters so the rest of the line still fits.
    snprintf(text, sizeof text, "fetching %.200s, %.0f MB...", model->title, (double)model->size / 1048576.0);
    tell(app, text);
}

static void fetch_confirmed(APP_STATE *app, void *)
{
    const MODEL_INFO *model = fetch_pending;
    // Taken and cleared before the fetch starts, so one question leads to at most one fetch.
    // ui_adjust_fetch_model ignores a null model.
    fetch_pending = nullptr;
    ui_adjust_fetch_model(app, model);
}

/* The model checks of a new region of kind: 0 to go on, -1 when no region
 * may be made. */
static int model_checks(APP_STATE *app, int kind)
{
    const int role = model_mask_model_of(kind);
    // Kinds without a model, drawn by hand, need none of the checks below.
    if (role == -1) return 0;
    // The one check that refuses the region. It comes before the fetch question, so nobody is
    // asked to download a model that could not run.
    if (!runtime_available()) {
        tell(app, "this needs ONNX Runtime, which is not installed: see View > Models...");
        return -1;
    }
    const MODEL_INFO *model = model_store_for_role(role);
    if (!model) return 0;
    // Any answer other than 1 counts as not being here yet.
    if (model_store_is_fetched(model) != 1) {
        char first[256], second[768];
        snprintf(first, sizeof first, "Fetch %.200s?", model->title);
        // A model may keep part of its data in a second file, which is added to the size asked
        // about: 10 MB and a data file of 90 MB read as 100 MB.
        const double mb = (double)(model->size + (model->data_file ? model->data_size : 0)) / 1048576.0;
        // A source set in the settings is named in the question in place of the model's own
        // address.
        const char *source = app->settings.models_source[0] ? app->settings.models_source : model->url;
        snprintf(second, sizeof second,
                 "This region's mask is found by a model that is not on this computer yet: %.0f MB, licence %s, "
                 "from %.200s. The region waits for it.",
                 mb, model->licence ? model->licence : "", source ? source : "");
        // Must be set before the question goes up, since the confirm callback reads it from here.
        fetch_pending = model;
        adjust_ask(app, first, second, "Fetch", fetch_confirmed);
        // The region is made at once, without waiting for the answer to the question.
        return 0;
    }
    const char *path = ui_develop_path();
    if (path && !model_mask_cached(path, role)) {
        uint32_t w = 0, h = 0;
        // Called to start the work, not for its result: a mask that does come back is the caller's
        // to free, and free accepts the null of one still queued.
        float *mask = model_mask_get_or_queue(path, kind, &w, &h, nullptr);
        free(mask);
        tell(app, kind == EDIT_REGION_SKY ? "finding the sky..." : "finding the subject...");
    }
    return 0;
}

static void new_region(APP_STATE *app, int kind)
{
    const EDIT_PARAMS *open = ui_develop_edit();
    if (!open) return;
    if (model_checks(app, kind) != 0) return;
    // The checks may have put up a question or queued work, so the edit is read again and the
    // earlier pointer is not relied on.
    open = ui_develop_edit();
    if (!open) return;
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    EDIT_REGION *region = new (std::nothrow) EDIT_REGION;
    if (!region) {
        app_state_set_status(app, ADJUST_NO_MEMORY);
        delete copy;
        return;
    }
    // The button's position in region_new is passed on as the kind without translation.
    edit_region_init(region, (unsigned)kind);
    const int index = edit_region_add(copy, region);
    delete region;
    if (index < 0) {
        tell(app, "this photograph already has as many regions as it can");
    } else {
        // The new region has to be in the open edit before it can be selected, so the apply comes
        // before the selection.
        adjust_apply(app, copy, 0);
        ui_develop_set_region_mode(app, 1);
        ui_develop_select_region(app, index);
        app->relayout = 1;
        refresh_regions(app);
    }
    delete copy;
}

// ---- buttons ----

static void region_button(APP_STATE *app, int widget)
{
    ADJUST_PANEL &p = adjust_panel;
    const EDIT_PARAMS *open = ui_develop_edit();
    const int d = ui_develop_selected_region();
    // Handled before any check of the selection, since showing the mask does not need one.
    if (widget == p.region_mask) {
        ui_develop_set_show_mask(app, !ui_develop_show_mask());
        ui_adjust_refresh_region_controls(app);
        return;
    }
    if (widget == p.region_pick) {
        // The same button starts and stops: pressed while a pick is running, it cancels it.
        if (ui_develop_picking_region_colour()) {
            ui_develop_cancel_pick(app);
        } else if (!region_valid(open, d)) {
            tell(app, "make or select a region first");
        } else {
            // The refresh function is handed over as the callback of the pick.
            ui_develop_pick_region_colour(app, d, ui_adjust_refresh_region_controls);
            tell(app, "click the colour the region should keep to");
        }
        ui_adjust_refresh_region_controls(app);
        return;
    }
    if (widget == p.region_nocolour) {
        // With no colour set there is nothing to undo, so no edit is made and no history step
        // arises.
        if (!region_valid(open, d) || !open->regions[d].colour_range_on) return;
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        // Only the switch is cleared; the colour range amount stays in the region.
        copy->regions[d].colour_range_on = 0;
        adjust_apply(app, copy, 23);
        delete copy;
        ui_adjust_refresh_region_controls(app);
        return;
    }
    // Remove, On/off and Invert act on the selected region and do nothing without one.
    if (!region_valid(open, d)) return;
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    int next = d;
    if (widget == p.region_remove) {
        edit_region_remove(copy, d);
        // The selection stays at the same place, now the following region, or steps back at the
        // end. Removing index 2 of three leaves two and selects 1; removing the last one left
        // gives -1, none selected.
        next = d < copy->region_count ? d : copy->region_count - 1;
    } else if (widget == p.region_onoff) {
        copy->regions[d].enabled = !copy->regions[d].enabled;
        // Moves on to the next row, so repeated presses walk down the list; on the last row the
        // selection stays.
        if (d + 1 < copy->region_count) next = d + 1;
    } else {
        // What is left is Invert, because adjust_region_action passes on just the six region
        // buttons.
        copy->regions[d].invert = !copy->regions[d].invert;
    }
    adjust_apply(app, copy, 0);
    delete copy;
    // After the apply, because next counts in the changed list and not in the one before.
    ui_develop_select_region(app, next);
    app->relayout = 1;
    refresh_regions(app);
}

static void spot_button(APP_STATE *app, int widget)
{
    ADJUST_PANEL &p = adjust_panel;
    if (widget == p.spot_mask) {
        ui_develop_set_show_mask(app, !ui_develop_show_mask());
        ui_adjust_refresh_spot_controls(app);
        return;
    }
    const EDIT_PARAMS *open = ui_develop_edit();
    const int h = ui_develop_selected_spot();
    if (!spot_valid(open, h)) return;
    EDIT_PARAMS *copy = adjust_edit_copy(app, open);
    if (!copy) return;
    int next = h;
    if (widget == p.spot_remove) {
        edit_spot_remove(copy, h);
        // Same stepping as for regions: removing index 0 of two keeps 0, removing index 1 of two
        // goes back to 0, and removing a sole spot gives -1.
        next = h < copy->layer_count ? h : copy->layer_count - 1;
    } else {
        copy->layers[h].enabled = !copy->layers[h].enabled;
        if (h + 1 < copy->layer_count) next = h + 1;
    }
    adjust_apply(app, copy, 0);
    delete copy;
    // The open edit must already hold the change, as next is an index into the new list.
    ui_develop_select_spot(next);
    refresh_spots(app);
}

int adjust_region_action(APP_STATE *app, int widget)
{
    ADJUST_PANEL &p = adjust_panel;
    // Returns 1 when the widget belongs to these sections, even if the press changed nothing, and
    // 0 so the caller can try elsewhere. A negative id is turned away, as it could match a slot
    // that holds no widget.
    if (!app || !p.built || widget < 0) return 0;
    const int kind = row_of(p.region_new, 6, widget);
    if (kind >= 0) {
        new_region(app, kind);
        return 1;
    }
    if (widget == p.region_mask || widget == p.region_pick || widget == p.region_nocolour ||
        widget == p.region_invert || widget == p.region_onoff || widget == p.region_remove) {
        region_button(app, widget);
        return 1;
    }
    if (widget == p.spot_mask || widget == p.spot_remove || widget == p.spot_onoff) {
        spot_button(app, widget);
        return 1;
    }
    return 0;
}

int ui_adjust_local_widget(int i)
{
    // Maps fixed numbers to widget ids, with gaps between the blocks that answer -1. Row 4,
    // Temperature, has its label at 20 and its slider at 36; the new-region buttons start at 48.
    const ADJUST_PANEL &p = adjust_panel;
    if (!p.built) return -1;
    if (i == 0) return p.spot_combo;
    if (i >= 1 && i <= 3) return p.spot_label[i - 1];
    if (i >= 4 && i <= 6) return p.spot_slider[i - 4];
    if (i == 7) return p.spot_list;
    if (i == 8) return p.spot_onoff;
    if (i == 9) return p.spot_mask;
    if (i >= 16 && i < 16 + ADJ_REGION_SLIDERS) return p.region_label[i - 16];
    if (i >= 32 && i < 32 + ADJ_REGION_SLIDERS) return p.region_slider[i - 32];
    if (i >= 48 && i < 54) return p.region_new[i - 48];
    if (i == 54) return p.region_pick;
    if (i == 55) return p.region_nocolour;
    if (i == 56 || i == 57) return p.brush_label[i - 56];
    return -1;
}

int adjust_region_row_kind(int row)
{
    // A row outside the table gets the signed kind, so the caller always receives a usable one.
    if (row < 0 || row >= ADJ_REGION_SLIDERS) return SLIDER_SIGNED;
    switch (region_sliders[row].format) {
    case 0: return SLIDER_FRACTION; /* a share of 0..1 */
    case 1: return SLIDER_STOPS;
    case 2: return SLIDER_SIGNED;
    default: return SLIDER_COUNT;
    }
}
