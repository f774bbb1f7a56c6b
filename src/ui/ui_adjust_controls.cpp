/* ui_adjust_controls: the panel controls that edit what no slider row can
 * hold - the tone curve editor with its channel menu and the five levels
 * sliders under it, the four colour wheels of colour grading and the two
 * selective-colour groups (the whole photograph's and the selected
 * region's) - and the drawing functions the panel lends the curve editor
 * and the wheels.
 *
 * UI thread only; the drawing functions run during the toolkit's draw.
 * Every change works on a whole copy of the open edit handed to the change
 * path; every callback returns at once while the panel fills its widgets. */
#include <allegro5/allegro_primitives.h>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "q_gui.h"
#include "q_gui_colorwheel.h"
#include "q_gui_curve.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_develop.h"
#include "ui/ui_histogram.h"
#include "ui/ui_theme.h"

// Turns widget events into edits and edits back into widget values. The four change callbacks
// share one path: may_change lets them in, the widget id is matched to a slot in adjust_panel
// where there are several, adjust_edit_copy gives a private copy, one part of it is rewritten, and
// adjust_apply receives it before it is deleted. In the other direction the refresh functions read
// ui_develop_edit() and set the sliders with adjust_panel.refreshing at 1, so a change callback
// arriving meanwhile stops at may_change. The channel menu and the band menus pick which part of
// the edit both directions use.
static const char *const LEVELS_LABELS[5] = {"Input black", "Input white", "Midtones", "Output black",
                                             "Output white"};
// The order is that of the slider index k in ui_adjust_fill_hsl_group and set_hsl; all three must
// change together.
static const char *const HSL_LABELS[3] = {"Hue", "Saturation", "Lightness"};

/* The channel the curve and the levels edit: the menu's choice, 0 outside 0..3. */
static int chosen_channel(APP_STATE *app)
{
    const int ch = app && app->gui ? q_gui_combobox_get_selected(app->gui, adjust_panel.channel_combo) : 0;
    // Callers index curves[] and levels[] with this result without a check of their own, so a menu
    // with nothing selected has to end up as 0.
    return ch >= 0 && ch <= 3 ? ch : 0;
}

/* 1 when a change callback may act: a state, the panel not filling its
 * widgets, a photograph open. */
static int may_change(APP_STATE *app)
{
    return app && adjust_panel.built && !adjust_panel.refreshing && ui_develop_edit();
}

// ---- curve and levels ----

double ui_adjust_curve_eval(const float *xs, const float *ys, int count, double x, void *)
{
    EDIT_CURVE c = {};
    // The clamp keeps the copy loop inside the fixed arrays of EDIT_CURVE: a count of -1 becomes
    // 0, one above EDIT_MAX_CURVE_POINTS is cut to it.
    c.count = count < 0 ? 0 : count > EDIT_MAX_CURVE_POINTS ? EDIT_MAX_CURVE_POINTS : count;
    for (int i = 0; i < c.count; i++) {
        c.x[i] = xs[i];
        c.y[i] = ys[i];
    }
    return edit_curve_eval(&c, (float)x);
}

/* The editor shows the chosen channel's points, the diagonal for fewer
 * than two. */
static void show_curve(APP_STATE *app, const EDIT_PARAMS *e)
{
    const EDIT_CURVE &c = e->curves[chosen_channel(app)];
    // Only the widget gets the diagonal; the stored curve keeps its short count until the user
    // moves something.
    if (c.count < 2) {
        const float xs[2] = {0, 1}, ys[2] = {0, 1};
        q_gui_curve_set_points(app->gui, adjust_panel.curve, xs, ys, 2);
    } else {
        q_gui_curve_set_points(app->gui, adjust_panel.curve, c.x, c.y,
                               c.count > EDIT_MAX_CURVE_POINTS ? EDIT_MAX_CURVE_POINTS : c.count);
    }
}

// Switching the channel changes what is shown and not the edit, so nothing goes to adjust_apply.
// The levels are refilled too because they follow the same menu.
void ui_adjust_channel_chosen(int, int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!app || !app->gui || !adjust_panel.built) return;
    const EDIT_PARAMS *e = ui_develop_edit();
    if (e) show_curve(app, e);
    ui_adjust_refresh_levels(app);
}

// Takes the whole point list back from the editor and replaces the chosen channel's curve with it,
// leaving the other channels as copied. An empty list is ignored, so the edit is never left
// without points from here.
void ui_adjust_curve_changed(int widget, int dragging, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_change(app)) return;
    float xs[EDIT_MAX_CURVE_POINTS], ys[EDIT_MAX_CURVE_POINTS];
    int n = q_gui_curve_get_points(app->gui, widget, xs, ys, EDIT_MAX_CURVE_POINTS);
    if (n <= 0) return;
    if (n > EDIT_MAX_CURVE_POINTS) n = EDIT_MAX_CURVE_POINTS;
    EDIT_PARAMS *copy = adjust_edit_copy(app, ui_develop_edit());
    if (!copy) return;
    EDIT_CURVE &c = copy->curves[chosen_channel(app)];
    // Clears the old points first: going from five points to three would otherwise leave two stale
    // ones behind the count, and entry_hash in the history code hashes the record byte for byte,
    // so equal curves could look different.
    memset(&c, 0, sizeof c);
    c.count = n;
    memcpy(c.x, xs, sizeof(float) * (size_t)n);
    memcpy(c.y, ys, sizeof(float) * (size_t)n);
    adjust_apply(app, copy, dragging ? 7 : 0);
    delete copy;
}

// Paints from back to front: the surface colour, the histogram over it, then the level marks,
// which would be hidden if drawn earlier. Without an open edit the marks are left out.
void ui_adjust_curve_backdrop(float x, float y, float w, float h, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    al_draw_filled_rectangle(x, y, x + w, y + h, ui_theme_current()->colours[UI_COLOUR_SURFACE]);
    ui_histogram_draw(x, y, w, h, 0.35f);
    const EDIT_PARAMS *e = ui_develop_edit();
    if (!e) return;
    const EDIT_LEVELS &l = e->levels[chosen_channel(app)];
    const ALLEGRO_COLOR amber = al_premul_rgba(255, 220, 90, 200);
    // A mark is drawn only for a level that has left its end of the range. With w at 200, in_black
    // 0.25 puts it at x + 50, and in_white_cut 0.1 puts the other at x + 180.
    if (l.in_black > 0) {
        const float lx = x + l.in_black * w;
        al_draw_filled_rectangle(lx, y, lx + 1, y + h, amber);
    }
    if (l.in_white_cut > 0) {
        const float lx = x + (1 - l.in_white_cut) * w;
        al_draw_filled_rectangle(lx, y, lx + 1, y + h, amber);
    }
}

/* The slider value of levels slider k for a channel's levels. */
static double levels_value(const EDIT_LEVELS &l, int k)
{
    // The two white levels are stored as the distance cut from 1, so a zero in the record means
    // full white. A cut of 0.2 shows as 0.8 on the slider, and ui_adjust_levels_changed turns it
    // back with 1 - v.
    switch (k) {
    case 0: return l.in_black;
    case 1: return 1.0 - l.in_white_cut;
    case 2: return l.midtones;
    case 3: return l.out_black;
    default: return 1.0 - l.out_white_cut;
    }
}

static void levels_label(APP_STATE *app, int k, double v)
{
    char text[64];
    // Midtones are an exponent of two: slider 0 reads 1.00, 1 reads 2.00 and -1 reads 0.50. The
    // other levels are fractions shown on a 0 to 255 scale, so 0.2 reads 51.
    if (k == 2) snprintf(text, sizeof text, "%s %.2f", LEVELS_LABELS[k], std::pow(2.0, v));
    else snprintf(text, sizeof text, "%s %.0f", LEVELS_LABELS[k], 255 * v);
    q_gui_label_set_text(app->gui, adjust_panel.levels_label[k], text);
}

// Sets the five sliders and their texts from the chosen channel of the open edit; without an open
// edit they keep what they show.
void ui_adjust_refresh_levels(APP_STATE *app)
{
    if (!app || !app->gui || !adjust_panel.built) return;
    const EDIT_PARAMS *e = ui_develop_edit();
    if (!e) return;
    const EDIT_LEVELS &l = e->levels[chosen_channel(app)];
    adjust_panel.refreshing = 1;
    for (int k = 0; k < 5; k++) {
        const double v = levels_value(l, k);
        q_gui_slider_set_value(app->gui, adjust_panel.levels_slider[k], v);
        levels_label(app, k, v);
    }
    adjust_panel.refreshing = 0;
}

void ui_adjust_levels_changed(int widget, double value, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_change(app)) return;
    int k = -1;
    for (int i = 0; i < 5 && k < 0; i++)
        if (adjust_panel.levels_slider[i] == widget) k = i;
    // A widget that is not one of the five sliders changes nothing.
    if (k < 0) return;
    EDIT_PARAMS *copy = adjust_edit_copy(app, ui_develop_edit());
    if (!copy) return;
    EDIT_LEVELS &l = copy->levels[chosen_channel(app)];
    const float v = (float)value;
    switch (k) {
    case 0: l.in_black = v; break;
    case 1: l.in_white_cut = 1 - v; break;
    case 2: l.midtones = v; break;
    case 3: l.out_black = v; break;
    default: l.out_white_cut = 1 - v; break;
    }
    adjust_apply(app, copy, 24);
    delete copy;
    // Has to come after adjust_apply, since it reads the open edit again; earlier it would put the
    // slider back to the old value.
    ui_adjust_refresh_levels(app);
}

// ---- colour wheels ----

void ui_adjust_wheel_colour(ALLEGRO_COLOR *out, float u, float v, void *)
{
    if (!out) return;
    // The centre is mid grey. Moving along u trades blue for red, and along v green for red and
    // blue: u = 1, v = 0 gives 0.85, 0.5, 0.15. In the corner u = v = 1 red would reach 1.025,
    // hence the clamp.
    const float c = 0.35f * u, s = 0.35f * v;
    auto clamp = [](float f) { return f < 0 ? 0.0f : f > 1 ? 1.0f : f; };
    *out = al_map_rgb_f(clamp(0.5f + c + s / 2), clamp(0.5f - s), clamp(0.5f - c + s / 2));
}

void ui_adjust_wheel_changed(int widget, int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_change(app)) return;
    int k = -1;
    for (int i = 0; i < 4 && k < 0; i++)
        if (adjust_panel.wheel[i] == widget) k = i;
    float u = 0, v = 0;
    if (k < 0 || !q_gui_colorwheel_get(app->gui, widget, &u, &v)) return;
    EDIT_PARAMS *copy = adjust_edit_copy(app, ui_develop_edit());
    if (!copy) return;
    // The first three wheels fill the matching slots of balance_warm and balance_tint, the fourth
    // the single grade pair. Positions are scaled by 100, so u = 0.5 is stored as 50.
    if (k < 3) {
        copy->balance_warm[k] = 100 * u;
        copy->balance_tint[k] = 100 * v;
    } else {
        copy->grade_warm = 100 * u;
        copy->grade_tint = 100 * v;
    }
    adjust_apply(app, copy, 16);
    delete copy;
}

// ---- selective colour ----

void ui_adjust_fill_hsl_group(APP_STATE *app, const EDIT_HSL *hsl, int band_menu, const int labels[3],
                              const int sliders[3])
{
    // Serves both colour groups. A null hsl is valid and shows zeros, which is how the region
    // group looks with no region selected.
    if (!app || !app->gui || !labels || !sliders) return;
    int band = q_gui_combobox_get_selected(app->gui, band_menu);
    // For display a missing choice falls back to band 0, while ui_adjust_hsl_slider_changed
    // refuses to write without a valid band.
    if (band < 0 || band > 7) band = 0;
    adjust_panel.refreshing = 1;
    for (int k = 0; k < 3; k++) {
        const float v = !hsl ? 0.0f : k == 0 ? hsl->hue[band] : k == 1 ? hsl->saturation[band] : hsl->lightness[band];
        q_gui_slider_set_value(app->gui, sliders[k], v);
        char text[48];
        snprintf(text, sizeof text, "%s %+.0f", HSL_LABELS[k], (double)v);
        q_gui_label_set_text(app->gui, labels[k], text);
    }
    adjust_panel.refreshing = 0;
}

/* The selected region when it exists, else NULL. */
static const EDIT_REGION *selected_region(const EDIT_PARAMS *e)
{
    const int r = ui_develop_selected_region();
    // The index is checked against both the count in the edit and the size of the array, so a
    // selection left over from a removed region gives NULL.
    return e && r >= 0 && r < e->region_count && r < EDIT_MAX_REGIONS ? &e->regions[r] : nullptr;
}

void ui_adjust_refresh_hsl(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app) return;
    const EDIT_PARAMS *e = ui_develop_edit();
    ui_adjust_fill_hsl_group(app, e ? &e->hsl : nullptr, p.hsl_combo[0], p.hsl_label[0], p.hsl_slider[0]);
    const EDIT_REGION *region = selected_region(e);
    ui_adjust_fill_hsl_group(app, region ? &region->hsl : nullptr, p.hsl_combo[1], p.hsl_label[1], p.hsl_slider[1]);
}

// Choosing a band only changes which values the sliders show. Both groups are refilled, whichever
// menu was used.
void ui_adjust_hsl_band_chosen(int, int, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!app || adjust_panel.refreshing) return;
    ui_adjust_refresh_hsl(app);
}

static void set_hsl(EDIT_HSL *hsl, int band, int k, float v)
{
    if (k == 0) hsl->hue[band] = v;
    else if (k == 1) hsl->saturation[band] = v;
    else hsl->lightness[band] = v;
}

// Finds the group g and slider k from the widget id, then writes one value of one band: group 0
// into the edit's own colours, group 1 into those of the selected region.
void ui_adjust_hsl_slider_changed(int widget, double value, void *user)
{
    APP_STATE *app = static_cast<APP_STATE *>(user);
    if (!may_change(app)) return;
    ADJUST_PANEL &p = adjust_panel;
    int g = -1, k = -1;
    for (int gi = 0; gi < 2; gi++)
        for (int ki = 0; ki < 3; ki++)
            if (p.hsl_slider[gi][ki] == widget) {
                g = gi;
                k = ki;
            }
    if (g < 0) return;
    const int band = q_gui_combobox_get_selected(app->gui, p.hsl_combo[g]);
    if (band < 0 || band > 7) return;
    const EDIT_PARAMS *open = ui_develop_edit();
    if (g == 0) {
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        set_hsl(&copy->hsl, band, k, (float)value);
        adjust_apply(app, copy, 25);
        delete copy;
    } else {
        // Checked before the copy is made, and it is what makes the region index below valid, as
        // the copy holds the same regions as the open edit.
        if (!selected_region(open)) return;
        EDIT_PARAMS *copy = adjust_edit_copy(app, open);
        if (!copy) return;
        set_hsl(&copy->regions[ui_develop_selected_region()].hsl, band, k, (float)value);
        adjust_apply(app, copy, 23);
        delete copy;
    }
    // Reads the applied edit back so that the number in the label follows the slider.
    ui_adjust_refresh_hsl(app);
}
