/* ui_adjust_layout: places every widget the adjustment panel owns - the
 * panel window in the adjustments column, Undo, Redo and Reset under it,
 * the section list and each section's members (hiding the ones the
 * photograph at hand does not use), and the ten photograph toolbar buttons
 * in as many rows as the band's width needs - and answers the narrowest
 * column width that keeps every slider label whole.
 *
 * UI thread only. Every length is pixels at UI scale 1 times the state's
 * UI scale. */
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <allegro5/allegro_font.h>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "model/model.h"
#include "plugin/plugin_host.h"
#include "q_gui.h"
#include "q_log.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"

// Turns the panel's state and the open edit into rectangles by walking a running offset down each
// section. ui_adjust_layout sets up one PLACER, and for each section the head, table rows and tail
// add to the same offset in that order, with the section list relaid once at the end. The width
// functions run the same arithmetic backwards, from label text to the column it needs, so a
// changed gap or split has to be changed on both sides. The toolbar is separate: one row-breaking
// function serves both its height and its layout. Adjust_panel carries the results, such as the
// region class and the last rectangles, to later calls.
static float member_need(APP_STATE *app, int id);

/* One section's running placement. */
struct PLACER {
    Q_GUI_CTX *ctx;
    // Offsets and hidden flags are stored here member by member; they are all in place before
    // ui_adjust_layout asks for the relayout.
    Q_GUI_SECTIONLIST *list;
    int section;
    float s;      /* UI scale */
    // Already scaled, with the side margins and the scrollbar reserve taken off. Helpers must not
    // multiply it by s again.
    float W;      /* content width */
    // Scaled pixels. Each row is placed at this value and then adds its own height and gap, so a
    // hidden row that adds nothing lets the next one close up.
    float o;      /* offset below the header */
};

/* Places a member at (x, o) of the section, w x h, shown or hidden; -1
 * takes no room and is skipped. */
static void put(PLACER &p, int id, float x, float w, float h, float at, int shown = 1)
{
    if (id < 0) return;
    // The y given here is 0 because the vertical place comes from the offset in the next call. The
    // width is held at 1 or more, since a very narrow column can make the computed width zero or
    // negative.
    q_gui_widget_set_rect(p.ctx, id, x, 0, std::max(1.0f, w), h);
    q_gui_sectionlist_set_offset(p.list, p.section, id, at);
    q_gui_sectionlist_set_member_hidden(p.list, p.section, id, !shown);
    if (!shown) q_gui_widget_set_visible(p.ctx, id, 0);
}

// Takes a member out without touching p.o, so the rows below move up. Unlike put it needs no
// rectangle, which suits widgets whose size depends on a plug-in or region that is not there.
static void hide(PLACER &p, int id)
{
    if (id < 0) return;
    q_gui_sectionlist_set_member_hidden(p.list, p.section, id, 1);
    q_gui_widget_set_visible(p.ctx, id, 0);
}

static float left(const PLACER &p)
{
    return 8 * p.s;
}
// Half a row less its share of the 4-pixel gap. At scale 1 with W 300 it is 148: the left half
// covers 8 to 156 and the right one, from x2 at 160, ends at 308, the same edge as a full row.
static float half(const PLACER &p)
{
    return (p.W - 4 * p.s) / 2;
}
static float x2(const PLACER &p)
{
    return 8 * p.s + (p.W + 4 * p.s) / 2;
}
// Three columns with two gaps of 4. The caller steps by third + 4 * s, so the last column ends at
// the right edge of a full row.
static float third(const PLACER &p)
{
    return (p.W - 8 * p.s) / 3;
}

/* A full-width widget row of height h plus the gap. */
static void full_row(PLACER &p, int id, float h = 22)
{
    // A missing widget returns before the offset moves, so it leaves no empty band. A default row
    // advances 26 at scale 1, 22 of widget and 4 of gap.
    if (id < 0) return;
    put(p, id, left(p), p.W, h * p.s, p.o);
    p.o += (h + 4) * p.s;
}

/* A label (18) and a slider (22) plus the gap, or both hidden. */
static void slider_row(PLACER &p, int label, int slider, int shown = 1)
{
    // A hidden pair returns before any advance. A shown one takes 18 + 22 + 4 = 44 at scale 1.
    if (!shown) {
        hide(p, label);
        hide(p, slider);
        return;
    }
    if (label >= 0) {
        put(p, label, left(p), p.W, 18 * p.s, p.o);
        p.o += 18 * p.s;
    }
    if (slider >= 0) {
        put(p, slider, left(p), p.W, 22 * p.s, p.o);
        p.o += 22 * p.s;
    }
    p.o += 4 * p.s;
}

/* Whether a table row is shown for the edit (NULL: no photograph). */
static int row_shown(int row, const EDIT_PARAMS *edit)
{
    // These three rows depend on the edit's tone mapper: contrast needs a non-zero one, and the
    // two filmic rows need the value 2. Without an edit all three are hidden, while every other
    // table row stays.
    if (row == ROW_TONE_CONTRAST) return edit && edit->tone_mapper != 0;
    if (row == ROW_FILMIC_WHITE || row == ROW_FILMIC_BLACK) return edit && edit->tone_mapper == 2;
    return 1;
}

// Places the section's rows in table order, so the order of adjust_sliders is the order on screen.
// Widgets that are not in the table are tied to a particular row index, and renumbering the ROW_
// constants or the table would move them.
static void place_rows(PLACER &p, ADJUST_PANEL &a, const EDIT_PARAMS *edit)
{
    for (int i = 0; i < ADJUST_SLIDER_COUNT; i++) {
        if (adjust_sliders[i].section != p.section) continue;
        // The combo goes in before the row's own visibility is tested, so it stays reachable when
        // tone_mapper is 0 and the contrast row is hidden. The mapper is recorded because
        // row_shown makes this layout depend on it.
        if (i == ROW_TONE_CONTRAST) {
            full_row(p, a.tone_combo);
            a.tone_seen = edit ? edit->tone_mapper : 0;
        }
        // Two rows of two square wheels come before the first luminance slider. With W 300 at
        // scale 1 a wheel is 148 each way, so a pair with its labels takes 18 + 148 + 4 = 170 and
        // the block 340.
        if (i == ROW_SHADOWS_LUMINANCE) {
            const float H = half(p);
            for (int k = 0; k < 4; k += 2) {
                put(p, a.wheel_label[k], left(p), H, 18 * p.s, p.o);
                put(p, a.wheel_label[k + 1], x2(p), H, 18 * p.s, p.o);
                p.o += 18 * p.s;
                put(p, a.wheel[k], left(p), H, H, p.o);
                put(p, a.wheel[k + 1], x2(p), H, H, p.o);
                p.o += H + 4 * p.s;
            }
        }
        slider_row(p, a.slider_label[i], a.slider[i], row_shown(i, edit));
        if (i == ROW_TEMP) full_row(p, a.highlight_combo);
    }
}

// Clears the rows of whatever plug-in was shown before. It has to run before place_plugins puts
// the current ones, because put with its default argument takes the hidden flag off again and a
// later hide would undo that.
static void hide_plugin_rows(PLACER &p, ADJUST_PANEL &a)
{
    for (int k = 0; k < ADJ_PLUGIN_TEXTS; k++) {
        hide(p, a.text_label[k]);
        hide(p, a.text_font[k]);
        hide(p, a.text_field[k]);
        hide(p, a.text_multi[k]);
    }
    for (int k = 0; k < ADJ_PLUGIN_COLOURS; k++) {
        hide(p, a.colour_label[k]);
        hide(p, a.colour_swatch[k]);
        hide(p, a.colour_name[k]);
        hide(p, a.colour_pick[k]);
        hide(p, a.colour_remove[k]);
    }
    hide(p, a.colour_add);
    for (int k = 0; k < ADJ_PLUGIN_SLIDERS; k++) {
        hide(p, a.plugin_label[k]);
        hide(p, a.plugin_slider[k]);
        hide(p, a.plugin_box[k]);
    }
}

// Builds the section from the selected plug-in's descriptor. The combo and the off button are
// placed in any case; the rest starts hidden and is brought back as the descriptor asks, so no
// selection leaves just those two.
static void place_plugins(PLACER &p, ADJUST_PANEL &a)
{
    full_row(p, a.plugin_combo);
    put(p, a.plugin_off, left(p), std::max(80 * p.s, member_need(a.app, a.plugin_off)), 22 * p.s, p.o);
    p.o += 26 * p.s;
    const PLUGIN_HOST_ENTRY *entry = ui_adjust_selected_plugin(a.app);
    const VELT_PLUGIN *d = entry ? entry->descriptor : nullptr;
    hide_plugin_rows(p, a);
    if (d && d->stage == VELT_PLUGIN_STAGE_OUTPUT) {
        full_row(p, a.plugin_target);
        full_row(p, a.plugin_marks_box);
    } else {
        hide(p, a.plugin_target);
        hide(p, a.plugin_marks_box);
    }
    if (entry && entry->max_instances > 1) {
        full_row(p, a.plugin_instance_combo);
        put(p, a.plugin_add, left(p), half(p), 22 * p.s, p.o);
        put(p, a.plugin_remove, x2(p), half(p), 22 * p.s, p.o);
        p.o += 26 * p.s;
    } else {
        hide(p, a.plugin_instance_combo);
        hide(p, a.plugin_add);
        hide(p, a.plugin_remove);
    }
    // Reset before the early return, so that without a plug-in no bits of the previous one's
    // colour rows remain.
    a.colour_rows_shown = 0;
    if (!d) return;
    // Bounded by both the widgets the panel owns and the plug-in's own count, so a plug-in that
    // declares more texts than ADJ_PLUGIN_TEXTS shows the first ones and never indexes past the
    // arrays.
    for (int k = 0; k < ADJ_PLUGIN_TEXTS && k < d->text_count; k++) {
        const int flags = entry->text_flags[k];
        put(p, a.text_label[k], left(p), p.W, 18 * p.s, p.o);
        p.o += 18 * p.s;
        if (flags & VELT_PLUGIN_TEXT_FONT) full_row(p, a.text_font[k]);
        if (flags & VELT_PLUGIN_TEXT_MULTILINE) full_row(p, a.text_multi[k], 60);
        else full_row(p, a.text_field[k]);
    }
    unsigned paired = 0;
    for (int k = 0; k < ADJ_PLUGIN_COLOURS; k++) {
        float rgba[4];
        if (!ui_adjust_plugin_colour(entry, k, rgba)) continue;
        const int param = entry->color_params ? entry->color_params[k] : -1;
        // Marks the parameter as belonging to a colour before the test that may skip the colour.
        // Parameter 3 sets bit 3, value 8, and the last loop then passes over it. Marking it after
        // the test would make an absent colour's slider turn up among the ordinary parameters.
        if (param >= 0 && param < ADJ_PLUGIN_SLIDERS) paired |= 1u << param;
        // With optional colours, an alpha that is not above 0 means the colour is not in use and
        // gets no row. The negated test treats a NaN alpha as absent too.
        if (entry->colors_optional && !(rgba[3] > 0)) continue;
        a.colour_rows_shown |= 1 << k;
        put(p, a.colour_label[k], left(p), p.W, 18 * p.s, p.o);
        p.o += 18 * p.s;
        const int removable = entry->colors_optional != 0;
        const float sw = (removable ? 22 : 33) * p.s;
        // The name field takes what the fixed widgets leave. With W 300 at scale 1, a removable
        // row is 22 + 130 + 64 + 72 plus three gaps of 4, and a fixed one 33 + 195 + 64 plus two
        // gaps; both come to 300.
        const float name_w = removable ? p.W - (22 + 64 + 72 + 12) * p.s : p.W - (33 + 64 + 8) * p.s;
        put(p, a.colour_swatch[k], left(p), sw, 22 * p.s, p.o);
        put(p, a.colour_name[k], left(p) + sw + 4 * p.s, name_w, 22 * p.s, p.o);
        put(p, a.colour_pick[k], left(p) + sw + name_w + 8 * p.s, 64 * p.s, 22 * p.s, p.o);
        if (removable) put(p, a.colour_remove[k], left(p) + p.W - 72 * p.s, 72 * p.s, 22 * p.s, p.o);
        p.o += 26 * p.s;
        if (param >= 0 && param < ADJ_PLUGIN_SLIDERS && param < d->param_count)
            slider_row(p, a.plugin_label[param], a.plugin_slider[param]);
    }
    if (entry->colors_optional) {
        put(p, a.colour_add, left(p), std::max(120 * p.s, member_need(a.app, a.colour_add)), 22 * p.s, p.o);
        p.o += 26 * p.s;
    }
    // The parameters no colour has claimed, each as a box when its bit in toggle_params is set and
    // as a labelled slider otherwise. The unused widget of the two stays hidden from
    // hide_plugin_rows.
    for (int j = 0; j < ADJ_PLUGIN_SLIDERS && j < d->param_count; j++) {
        if ((paired >> j) & 1u) continue;
        if ((entry->toggle_params >> j) & 1u) {
            full_row(p, a.plugin_box[j]);
        } else {
            slider_row(p, a.plugin_label[j], a.plugin_slider[j]);
        }
    }
}

// Places the region controls and, on the way, works out region_class, which decides which sliders
// appear here and which ui_adjust_region_class reports. After the selection changes, the class is
// stale until the next layout.
static void place_regions(PLACER &p, ADJUST_PANEL &a, const EDIT_PARAMS *edit)
{
    const float T = third(p);
    /* the six new-region buttons in three rows of two halves: a third of
     * the narrowest column cannot hold "Graduated" or "Background" */
    for (int row = 0; row < 3; row++) {
        put(p, a.region_new[row * 2], left(p), half(p), 22 * p.s, p.o);
        put(p, a.region_new[row * 2 + 1], x2(p), half(p), 22 * p.s, p.o);
        p.o += 26 * p.s;
    }
    full_row(p, a.region_list, 110);
    put(p, a.region_invert, left(p), T, 22 * p.s, p.o);
    put(p, a.region_onoff, left(p) + (T + 4 * p.s), T, 22 * p.s, p.o);
    put(p, a.region_remove, left(p) + 2 * (T + 4 * p.s), T, 22 * p.s, p.o);
    p.o += 26 * p.s;
    const int selected = ui_develop_selected_region();
    // The selection is held outside the edit, so it is checked against the region count and the
    // array's capacity before it is used as an index. Anything out of range counts as no region:
    // class 0 and no mask row.
    if (!edit || selected < 0 || selected >= edit->region_count || selected >= EDIT_MAX_REGIONS) {
        a.region_class = 0;
        hide(p, a.region_mask);
    } else {
        const int kind = edit->regions[selected].kind;
        // The brush is tested first, then whether a mask model belongs to the kind; everything
        // else is a drawn region. The brush sliders appear for class 2 alone, and the first region
        // slider is dropped for class 3.
        a.region_class = kind == EDIT_REGION_BRUSH ? 2 : model_mask_model_of(kind) != -1 ? 3 : 1;
        full_row(p, a.region_mask);
    }
    for (int k = 0; k < 2; k++) slider_row(p, a.brush_label[k], a.brush_slider[k], a.region_class == 2);
    for (int k = 0; k < ADJ_REGION_SLIDERS; k++)
        slider_row(p, a.region_label[k], a.region_slider[k], !(k == 0 && a.region_class == 3));
    put(p, a.region_pick, left(p), half(p), 22 * p.s, p.o);
    put(p, a.region_nocolour, x2(p), half(p), 22 * p.s, p.o);
    p.o += 26 * p.s;
    full_row(p, a.hsl_combo[1]);
    for (int k = 0; k < 3; k++) slider_row(p, a.hsl_label[1][k], a.hsl_slider[1][k]);
}

// Adds what follows the table rows. Sections not named here end with their last slider. Several
// cases place their last widget at p.o + 4 * s and then add 26 * s, which is the gap above it plus
// its height, so nothing is left over below.
static void place_tail(PLACER &p, ADJUST_PANEL &a, const EDIT_PARAMS *edit)
{
    const float s = p.s, W = p.W;
    switch (p.section) {
    case ADJ_BASIC:
        put(p, a.button[BTN_AUTO_ADJUST], left(p), half(p), 22 * s, p.o);
        put(p, a.button[BTN_AI_AUTO], x2(p), half(p), 22 * s, p.o);
        put(p, a.button[BTN_AUTO_EXPOSURE], left(p), half(p), 22 * s, p.o + 26 * s);
        put(p, a.button[BTN_PICK_WHITE], x2(p), half(p), 22 * s, p.o + 26 * s);
        // The second pair sits 26 below the first and is 22 high, which makes 48, and 4 more for
        // the closing gap.
        p.o += 52 * s;
        break;
    case ADJ_CURVE:
        full_row(p, a.channel_combo);
        full_row(p, a.curve, 180);
        for (int k = 0; k < 5; k++) slider_row(p, a.levels_label[k], a.levels_slider[k]);
        break;
    case ADJ_COLOUR:
        p.o += 4 * s;
        full_row(p, a.hsl_combo[0]);
        for (int k = 0; k < 3; k++) slider_row(p, a.hsl_label[0][k], a.hsl_slider[0][k]);
        break;
    case ADJ_DETAIL:
        p.o += 4 * s;
        full_row(p, a.denoise_combo);
        put(p, a.denoise_label, left(p), W, 18 * s, p.o);
        p.o += 18 * s;
        put(p, a.denoise_slider, left(p), W, 22 * s, p.o);
        p.o += 22 * s;
        put(p, a.denoise_preview, left(p), W, 22 * s, p.o + 4 * s);
        p.o += 26 * s;
        break;
    case ADJ_OPTICS:
        // The field and its button share one row: 84 is the button's 80 plus the gap of 4. The
        // preset and snapshot name rows do the same with 74 and 70.
        put(p, a.lens_name, left(p), W - 84 * s, 22 * s, p.o);
        put(p, a.lens_save, left(p) + W - 80 * s, 80 * s, 22 * s, p.o);
        p.o += 26 * s;
        break;
    case ADJ_LOCAL:
        full_row(p, a.spot_combo);
        for (int k = 0; k < 3; k++) slider_row(p, a.spot_label[k], a.spot_slider[k]);
        full_row(p, a.spot_list, 110);
        put(p, a.spot_onoff, left(p), half(p), 22 * s, p.o);
        put(p, a.spot_remove, x2(p), half(p), 22 * s, p.o);
        p.o += 22 * s;
        put(p, a.spot_mask, left(p), W, 22 * s, p.o + 4 * s);
        p.o += 26 * s;
        break;
    case ADJ_REGIONS: place_regions(p, a, edit); break;
    case ADJ_PRESETS:
        put(p, a.presets_combo, left(p), W, 22 * s, p.o);
        p.o += 22 * s;
        put(p, a.preset_name, left(p), W - 74 * s, 22 * s, p.o + 4 * s);
        put(p, a.preset_save, left(p) + W - 70 * s, 70 * s, 22 * s, p.o + 4 * s);
        p.o += 26 * s;
        break;
    case ADJ_INFO:
        // Every label keeps its 18 pixels even when its text is empty, so the fields below do not
        // jump from one photograph to the next. At scale 1 the fourteen labels take 252.
        for (int k = 0; k < ADJ_INFO_LABELS; k++) {
            put(p, a.info_label[k], left(p), W, 18 * s, p.o);
            p.o += 18 * s;
        }
        p.o += 4 * s;
        put(p, a.all_tags, left(p), std::max(90 * s, member_need(a.app, a.all_tags)), 22 * s, p.o);
        p.o += 26 * s;
        // The capture time is shown first although it is last in the enum. The loop after it runs
        // from META_TITLE to META_COPYRIGHT and relies on META_TAKEN lying outside that range;
        // otherwise the field would be placed twice.
        full_row(p, a.meta[META_TAKEN]);
        for (int k = META_TITLE; k <= META_COPYRIGHT; k++) full_row(p, a.meta[k], k == META_CAPTION ? 60 : 22);
        break;
    case ADJ_PLUGINS: place_plugins(p, a); break;
    case ADJ_HISTORY:
        full_row(p, a.history_list, 220);
        put(p, a.snapshots_label, left(p), W, 18 * s, p.o);
        p.o += 18 * s;
        full_row(p, a.snapshots_list, 110);
        put(p, a.snapshot_name, left(p), W - 74 * s, 22 * s, p.o);
        put(p, a.snapshot_take, left(p) + W - 70 * s, 70 * s, 22 * s, p.o);
        p.o += 22 * s;
        put(p, a.snapshot_delete, left(p), W, 22 * s, p.o + 4 * s);
        p.o += 26 * s;
        break;
    default: break;
    }
}

// The rectangle is in the host window's coordinates. It is kept in a.rect, and everything is
// recomputed from it and the current edit, so a change in what is shown takes effect by calling
// this again.
void ui_adjust_layout(APP_STATE *app, float x, float y, float w, float h)
{
    ADJUST_PANEL &a = adjust_panel;
    if (!a.built || !app || !app->gui) return;
    Q_GUI_CTX *ctx = app->gui;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1;
    a.rect[0] = x;
    a.rect[1] = y;
    a.rect[2] = w;
    a.rect[3] = h;
    // Three equal buttons between 8-pixel margins with two gaps of 4. At scale 1 a width of 324
    // gives 100 each, at 8, 112 and 216. The loop needs Undo, Redo and Reset to stay consecutive
    // in the enum.
    const float B = (w - 16 * s - 8 * s) / 3;
    for (int k = 0; k < 3; k++)
        q_gui_widget_set_rect(ctx, a.button[BTN_UNDO + k], x + 8 * s + k * (4 * s + B), y + h - 8 * s - 22 * s,
                              std::max(1.0f, B), 22 * s);
    float hx = 0, hy = 0;
    // The panel is a window of its own, so the host's position is added to its rectangle. The
    // three buttons above are placed without it. If the host cannot be found the offset stays 0.
    Q_GUI_WINDOW *host = q_gui_get_window(ctx, a.host);
    if (host) {
        hx = host->x;
        hy = host->y;
    }
    // The bottom margin, the button row and a gap come off the height. At scale 1 a height of 634
    // leaves a window of 600, with the buttons starting at 604. A very low column still gets one
    // row of 22.
    q_gui_window_set_rect(ctx, a.window, hx + x, hy + y, w, std::max(22 * s, h - 8 * s - 22 * s - 4 * s));
    // The 16 is the two side margins and the 14 the scrollbar reserve. ui_adjust_min_width adds
    // the same 30 back, so the two must change together.
    PLACER p = {ctx, a.sections, 0, s, std::max(1.0f, w - 16 * s - 14 * s), 0};
    q_gui_sectionlist_set_geometry(a.sections, 8 * s, 8 * s, p.W, 22 * s, 4 * s);
    const EDIT_PARAMS *edit = ui_develop_edit();
    // Closed sections are placed as well. The offset restarts at 0 for each, because members are
    // positioned relative to their own section's header.
    for (int i = 0; i < ADJUST_SECTION_COUNT; i++) {
        p.section = i;
        p.o = 0;
        switch (i) { /* heads */
        case ADJ_COLOUR:
            full_row(p, a.profile_combo);
            put(p, a.look_box, left(p), half(p), 22 * s, p.o);
            put(p, a.tone_curve_box, x2(p), half(p), 22 * s, p.o);
            p.o += 26 * s;
            break;
        case ADJ_OPTICS:
            full_row(p, a.lens_combo);
            put(p, a.lens_label, left(p), p.W, 18 * s, p.o);
            p.o += 22 * s;
            break;
        case ADJ_WAVELETS: full_row(p, a.planetary); break;
        case ADJ_STRETCH: full_row(p, a.stretch_auto); break;
        default: break;
        }
        place_rows(p, a, edit);
        place_tail(p, a, edit);
    }
    q_gui_sectionlist_relayout(a.sections);
    // Done after the relayout because it reads the header's y, which depends on the heights of the
    // sections above it. The request is used up by one layout, even if the window or the header
    // cannot be found.
    if (a.reveal_plugins) {
        /* the Plugins section's header at the top of the panel, or as near
         * as the content lets the panel scroll (the toolkit keeps it in) */
        a.reveal_plugins = 0;
        const Q_GUI_WIDGET *header = q_gui_get_widget(ctx, a.sections->sections[ADJ_PLUGINS].header);
        if (Q_GUI_WINDOW *panel = q_gui_get_window(ctx, a.window); panel && header)
            panel->scroll_y = std::max(0.0f, header->y - 8 * s);
    }
    q_gui_mark_dirty(ctx);
    adjust_log_probe(app);
}

// Each rectangle is logged only when the toolkit reports one for that widget. The plug-in and
// preset lines also need their section's bit in open_sections, for example 1 << 8 = 256 for the
// presets.
void adjust_log_probe(APP_STATE *app)
{
    float x, y, w, h;
    if (!adjust_panel.built || !app || !app->gui) return;
    if (q_gui_widget_screen_rect(app->gui, adjust_panel.slider[ROW_EXPOSURE], &x, &y, &w, &h))
        q_log(LOG_DEBUG, "exposure slider %.0f %.0f %.0f %.0f", x, y, w, h);
    if (q_gui_widget_screen_rect(app->gui, adjust_panel.button[BTN_RESET], &x, &y, &w, &h))
        q_log(LOG_DEBUG, "reset button %.0f %.0f %.0f %.0f", x, y, w, h);
    Q_GUI_CTX *ctx = app->gui;
    if ((adjust_panel.open_sections & (1 << ADJ_PLUGINS)) &&
        q_gui_widget_screen_rect(ctx, adjust_panel.plugin_combo, &x, &y, &w, &h)) {
        const int chosen = q_gui_combobox_get_selected(ctx, adjust_panel.plugin_combo);
        const int target = q_gui_combobox_get_selected(ctx, adjust_panel.plugin_target);
        // An index below 0 means nothing is chosen, so no text is asked for, and the log call
        // prints an empty string in place of a null pointer.
        const char *plugin = chosen >= 0 ? q_gui_combobox_get_item_text(ctx, adjust_panel.plugin_combo, chosen) : NULL;
        const char *whose = target >= 0 ? q_gui_combobox_get_item_text(ctx, adjust_panel.plugin_target, target) : NULL;
        q_log(LOG_DEBUG, "plugin list %s for %s %.0f %.0f %.0f %.0f", plugin ? plugin : "", whose ? whose : "", x, y,
              w, h);
    }
    if (!(adjust_panel.open_sections & (1 << ADJ_PRESETS))) return;
    if (q_gui_widget_screen_rect(app->gui, adjust_panel.preset_name, &x, &y, &w, &h))
        q_log(LOG_DEBUG, "preset name field %.0f %.0f %.0f %.0f", x, y, w, h);
    if (q_gui_widget_screen_rect(app->gui, adjust_panel.preset_save, &x, &y, &w, &h))
        q_log(LOG_DEBUG, "preset save button %.0f %.0f %.0f %.0f", x, y, w, h);
}

int ui_adjust_region_class(void)
{
    return adjust_panel.built ? adjust_panel.region_class : 0;
}

// ---- narrowest width ----

float ui_adjust_min_width(APP_STATE *app)
{
    // Answers 0 without a font, as nothing can be measured. Otherwise the result is the widest
    // need among slider labels, the button row and the section members, plus the margins.
    if (!app || !app->font) return 0;
    ALLEGRO_FONT *f = app->font;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1;
    float m1 = 0;
    for (int i = 0; i < ADJUST_SLIDER_COUNT; i++) {
        const ADJUST_SLIDER &r = adjust_sliders[i];
        // Both ends of the range are measured, since either can give the longer text: a minimum
        // may carry a sign and a maximum more digits.
        for (double v : {r.min, r.max}) {
            char value[ADJUST_VALUE_SIZE], text[128];
            ui_adjust_format_value(v, r.kind, value);
            snprintf(text, sizeof text, "%s %s", r.label, value);
            m1 = std::max(m1, (float)al_get_text_width(f, text));
        }
        // A kelvin row can show this wording in place of a number when the camera has no matrix,
        // so it is measured as well.
        if (r.kind == SLIDER_KELVIN) {
            char text[128];
            snprintf(text, sizeof text, "%s relative", r.label);
            m1 = std::max(m1, (float)al_get_text_width(f, text));
        }
    }
    float m2 = 8;
    for (int k = BTN_UNDO; k <= BTN_RESET; k++) m2 += al_get_text_width(f, adjust_toolbar_buttons[k].label) + 16;
    m2 = std::max(m2, (float)al_get_text_width(f, "Auto exposure") + 16);
    const float pad = app->gui ? app->gui->style.label_padding : 0;
    /* the margins and the scrollbar reserve come off the column before the
     * labels get their width */
    const float content = std::max(2 * pad + std::max(m1, m2), ui_adjust_members_width(app));
    // Gives back exactly what ui_adjust_layout takes off. A content need of 250 at scale 2 answers
    // 310, from which the layout subtracts 60 and gets 250 again.
    return content + (16 + 14) * s;
}

/* The width a button's or a box's label needs in the toolkit's measure:
 * its text, the padding each side and a box's square and gap (the box as
 * high as a row, 22); 0 for another kind or no widget. */
static float member_need(APP_STATE *app, int id)
{
    // The data pointer is cast according to the widget's kind, so the kind is tested before each
    // cast. Callers take the larger of this and a fixed width, which makes 0 a harmless answer.
    Q_GUI_WIDGET *w = app && app->gui && app->font && id >= 0 ? q_gui_get_widget(app->gui, id) : nullptr;
    if (!w || !w->data) return 0;
    const Q_GUI_STYLE &st = app->gui->style;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1;
    if (w->kind == Q_GUI_KIND_BUTTON)
        return (float)al_get_text_width(app->font, ((const Q_GUI_BUTTON_DATA *)w->data)->label) + 2 * st.label_padding;
    if (w->kind == Q_GUI_KIND_CHECKBOX)
        return (float)al_get_text_width(app->font, ((const Q_GUI_CHECKBOX_DATA *)w->data)->label) +
               2 * st.label_padding + std::min(22 * s, st.checkbox_max_size) + st.checkbox_label_gap;
    return 0;
}

// Turns each member's label need into the content width its row requires. Before the panel is
// built it answers 0, and ui_adjust_min_width then rests on its own text measurements.
float ui_adjust_members_width(APP_STATE *app)
{
    const ADJUST_PANEL &a = adjust_panel;
    if (!app || !app->font || !app->gui || !a.built) return 0;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1, pad = app->gui->style.label_padding;
    float need = 0;
    for (int id : {a.denoise_preview, a.all_tags, a.plugin_off, a.colour_add}) need = std::max(need, member_need(app, id));
    /* the longest texts the full-width lens and region labels are given */
    need = std::max(need, (float)al_get_text_width(app->font, "Profile: none matched this lens") + 2 * pad);
    EDIT_REGION region;
    edit_region_init(&region, EDIT_REGION_RADIAL);
    region.colour_range_on = 0;
    for (int k = 0; k < ADJ_REGION_SLIDERS; k++) {
        char text[96];
        ui_adjust_region_row_text(k, &region, text);
        need = std::max(need, (float)al_get_text_width(app->font, text) + 2 * pad);
    }
    const int halves[] = {a.button[BTN_AUTO_ADJUST], a.button[BTN_AI_AUTO], a.button[BTN_AUTO_EXPOSURE],
                          a.button[BTN_PICK_WHITE], a.look_box, a.tone_curve_box, a.spot_onoff, a.spot_remove,
                          a.region_new[0], a.region_new[1], a.region_new[2], a.region_new[3], a.region_new[4],
                          a.region_new[5], a.region_pick, a.region_nocolour, a.plugin_add, a.plugin_remove};
    // The inverse of half: a label that needs 120 at scale 1 asks for 244, and (244 - 4) / 2 is
    // 120 again. A widget newly placed on half a row belongs in this list, or its label may be
    // cut.
    for (int id : halves) need = std::max(need, 2 * member_need(app, id) + 4 * s);
    // The inverse of third, for the three buttons that share a row: a need of 80 asks for 248, and
    // (248 - 8) / 3 is 80.
    for (int id : {a.region_invert, a.region_onoff, a.region_remove})
        need = std::max(need, 3 * member_need(app, id) + 8 * s);
    return need;
}

// ---- the photograph toolbar ----

static float natural_width(ALLEGRO_FONT *f, int i, float s)
{
    // Measured as the widest of its three texts, so switching the compare mode changes neither
    // this button's width nor where the rows break.
    if (i == BTN_COMPARE) {
        int w = 0;
        for (const char *t : {"Compare", "Split", "Side by side"}) w = std::max(w, al_get_text_width(f, t));
        return 16 * s + w;
    }
    const char *label = adjust_toolbar_buttons[i].label;
    // This label changes while the program runs, so the button's present text is measured, with
    // the table's text as a fallback before the panel is built.
    if (i == BTN_DETACH && adjust_panel.built && adjust_panel.app && adjust_panel.app->gui) {
        const char *now = q_gui_button_get_label(adjust_panel.app->gui, adjust_panel.button[i]);
        if (now) label = now;
    }
    return 16 * s + al_get_text_width(f, label);
}

// Fills starts with the first button of each row and a closing entry, so row k runs from starts[k]
// up to starts[k + 1]. The first pass only counts the rows; the breaks it finds are not kept.
int ui_adjust_toolbar_rows(APP_STATE *app, float w, int starts[ADJUST_TOOLBAR_COUNT + 1])
{
    if (!app || !app->font || !starts) return 0;
    const float s = app->ui_scale > 0 ? app->ui_scale : 1;
    int n = 1;
    float r = 0;
    for (int i = 0; i < ADJUST_TOOLBAR_COUNT; i++) {
        const float nw = natural_width(app->font, i, s);
        // The test on r keeps a button wider than the whole band from opening an empty row before
        // itself. Every row thus holds at least one button, so n cannot exceed the button count
        // and starts[n] stays inside the array.
        if (r > 0 && 4 * s + r + nw > w - 16 * s) {
            n++;
            r = nw;
        } else {
            r = r > 0 ? r + 4 * s + nw : nw;
        }
    }
    // Shares the buttons out evenly, rounding up, so the last row is not left with a single stray.
    // Ten buttons in three rows give c = 4 and starts 0, 4, 8, 10. In six rows c = 2 and the sixth
    // row is empty, which the layout skips.
    const int c = (ADJUST_TOOLBAR_COUNT + n - 1) / n;
    for (int k = 0; k < n; k++) starts[k] = std::min(k * c, ADJUST_TOOLBAR_COUNT);
    starts[n] = ADJUST_TOOLBAR_COUNT;
    return n;
}

// Uses the same row count as the layout, so it has to be asked with the same width. Two rows at
// scale 1 give 56: 4 above, two rows of 22, 4 between them and 4 below. Without a font it is 0.
float ui_adjust_toolbar_height(APP_STATE *app, float w)
{
    int starts[ADJUST_TOOLBAR_COUNT + 1];
    const int n = ui_adjust_toolbar_rows(app, w, starts);
    const float s = app && app->ui_scale > 0 ? app->ui_scale : 1;
    return n ? n * 26 * s + 4 * s : 0;
}

void ui_adjust_toolbar_layout(APP_STATE *app, float x, float y, float w, float h)
{
    ADJUST_PANEL &a = adjust_panel;
    if (!a.built || !app || !app->gui || !app->font) return;
    a.toolbar[0] = x;
    a.toolbar[1] = y;
    a.toolbar[2] = w;
    a.toolbar[3] = h;
    // Set before the rows are computed, because natural_width reads this button's current label.
    // Set afterwards, the row breaks would be measured on the old word.
    q_gui_button_set_label(app->gui, a.button[BTN_DETACH], app->settings.detach_preview ? "Attach" : "Detach");
    const float s = app->ui_scale > 0 ? app->ui_scale : 1;
    int starts[ADJUST_TOOLBAR_COUNT + 1];
    const int rows = ui_adjust_toolbar_rows(app, w, starts);
    for (int r = 0; r < rows; r++) {
        const int i0 = starts[r], i1 = starts[r + 1], n = i1 - i0;
        if (n <= 0) continue;
        float sum = 0;
        for (int i = i0; i < i1; i++) sum += natural_width(app->font, i, s);
        // What the row has left over is split equally. At scale 1 with a width of 324, three
        // buttons of 80 leave 324 - 16 - 240 - 8 = 60, so each becomes 100 wide. A row that is
        // already too wide gets 0.
        const float extra = std::max(0.0f, (w - 16 * s - sum - (n - 1) * 4 * s) / n);
        float bx = x + 8 * s;
        for (int i = i0; i < i1; i++) {
            float bw = natural_width(app->font, i, s) + extra;
            // Rows are filled by count and not measured again, so one can be wider than the band.
            // The button is then cut to the room before the right margin, though never below 1
            // pixel.
            bw = std::max(1.0f, std::min(bw, x + w - 8 * s - bx));
            q_gui_widget_set_rect(app->gui, a.button[i], bx, y + 4 * s + r * (4 + 22) * s, bw, 22 * s);
            bx += bw + 4 * s;
        }
    }
    q_gui_mark_dirty(app->gui);
}

void ui_adjust_toolbar_show(APP_STATE *app, int shown)
{
    ADJUST_PANEL &a = adjust_panel;
    // Stored before the check that the panel is built, so the wish is remembered even when there
    // are no widgets to show or hide yet.
    a.toolbar_shown = shown != 0;
    if (!a.built || !app || !app->gui) return;
    for (int i = 0; i < ADJUST_TOOLBAR_COUNT; i++) q_gui_widget_set_visible(app->gui, a.button[i], a.toolbar_shown);
    q_gui_mark_dirty(app->gui);
    /* where its first button is when that changed, for what drives the
     * program from outside */
    static float logged[4];
    float r[4];
    if (a.toolbar_shown && q_gui_widget_screen_rect(app->gui, a.button[0], &r[0], &r[1], &r[2], &r[3]) &&
        memcmp(r, logged, sizeof r) != 0) {
        memcpy(logged, r, sizeof r);
        q_log(LOG_DEBUG, "turn left button %.0f %.0f %.0f %.0f", r[0], r[1], r[2], r[3]);
    }
}

// Any pointer may be null. The last laid-out band is written even when the answer is 0, so the
// return value, not the numbers, tells whether the toolbar is on screen.
int ui_adjust_toolbar_rect(float *x, float *y, float *w, float *h)
{
    const ADJUST_PANEL &a = adjust_panel;
    if (x) *x = a.toolbar[0];
    if (y) *y = a.toolbar[1];
    if (w) *w = a.toolbar[2];
    if (h) *h = a.toolbar[3];
    return a.built && a.toolbar_shown;
}
