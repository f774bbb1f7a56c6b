/* ui_adjust_refresh: writes the open photograph's edit into the panel's
 * widgets whenever the edit changed from outside them (a photograph opened,
 * undo and redo, a finished job, a develop key), and the per-event tick that
 * lights the auto-mode buttons and puts a double-clicked table slider back.
 *
 * UI thread only. The panel never reads the edit while drawing, and filling
 * the widgets never writes back: the refreshing flag is raised meanwhile and
 * every change callback of the panel returns at once while it is. */
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/app_state.h"
#include "edit/edit_params.h"
#include "input/shortcut.h"
#include "model/model.h"
#include "q_gui.h"
#include "q_gui_colorwheel.h"
#include "q_gui_curve.h"
#include "ui/ui_adjust_int.h"
#include "ui/ui_browser.h"
#include "ui/ui_develop.h"

static const char AI_AUTO_MODEL[] = "seplut-fivek-srgb";

void ui_adjust_update_ai_auto(APP_STATE *app)
{
    if (!adjust_panel.built || !app || !app->gui) return;
    const MODEL_INFO *row = model_store_find(AI_AUTO_MODEL);
    q_gui_widget_set_enabled(app->gui, adjust_panel.button[BTN_AI_AUTO], row && model_store_is_fetched(row) == 1);
}

void adjust_light_auto_buttons(int bits)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !p.app || !p.app->gui) return;
    Q_GUI_CTX *ctx = p.app->gui;
    q_gui_button_set_toggled(ctx, p.button[BTN_AUTO_EXPOSURE], (bits & EDIT_AUTO_EXPOSURE) != 0);
    q_gui_button_set_toggled(ctx, p.button[BTN_AUTO_ADJUST], (bits & EDIT_AUTO_ADJUST) != 0);
    q_gui_button_set_toggled(ctx, p.button[BTN_AI_AUTO], (bits & EDIT_AUTO_AI) != 0);
    p.auto_bits = bits;
}

void ui_adjust_update_compare_button(APP_STATE *app)
{
    const int mode = ui_develop_compare_mode();
    ADJUST_PANEL &p = adjust_panel;
    if (!p.built || !app || !app->gui) return;
    static const char *const names[3] = {"Compare", "Split", "Side by side"};
    const int known = mode >= 0 && mode <= 2;
    q_gui_button_set_label(app->gui, p.button[BTN_COMPARE], known ? names[mode] : "Compare");
    q_gui_button_set_toggled(app->gui, p.button[BTN_COMPARE], mode == 1 || mode == 2);
}

int ui_adjust_key_changes_edit(int action, const char *key)
{
    if (key) return strncmp(key, "section:", 8) != 0;
    if (shortcut_action_scope(action) != 3) return 0;
    static const char *const steering[] = {"pick-white", "detach-preview", "section-next", "section-prev",
                                           "focus-panel"};
    const char *id = shortcut_action_id(action);
    for (const char *s : steering)
        if (strcmp(id, s) == 0) return 0;
    return 1;
}

int ui_adjust_curve_dragging(APP_STATE *app)
{
    if (!adjust_panel.built || !app || !app->gui) return 0;
    Q_GUI_WIDGET *w = q_gui_get_widget(app->gui, adjust_panel.curve);
    return w && (w->state & Q_GUI_STATE_PRESSED);
}

int ui_adjust_keys_on_selection(APP_STATE *app)
{
    return app && !app->settings.fold_thumbs && ui_browser_chosen_count() > 0;
}

/* Selects the combo entry from index `from` on whose text is exactly text;
 * entry 0 when none is. */
static void select_text(Q_GUI_CTX *ctx, int combo, int from, const char *text)
{
    const int n = q_gui_combobox_get_count(ctx, combo);
    for (int i = from; i < n; i++) {
        const char *t = q_gui_combobox_get_item_text(ctx, combo, i);
        if (t && strcmp(t, text) == 0) {
            q_gui_combobox_set_selected(ctx, combo, i);
            return;
        }
    }
    q_gui_combobox_set_selected(ctx, combo, 0);
}

/* A wheel's point from a (warm, tint) pair, pulled onto the disc. */
static void set_wheel(Q_GUI_CTX *ctx, int wheel, float warm, float tint)
{
    Q_GUI_WIDGET *w = q_gui_get_widget(ctx, wheel);
    if (w && (w->state & Q_GUI_STATE_PRESSED)) return; /* a point being dragged keeps it */
    float u = warm / 100.0f, v = tint / 100.0f;
    const float r = std::sqrt(u * u + v * v);
    if (r > 1) {
        u /= r;
        v /= r;
    }
    q_gui_colorwheel_set(ctx, wheel, u, v);
}

static void refresh_curve(Q_GUI_CTX *ctx, const ADJUST_PANEL &p, const EDIT_PARAMS *e)
{
    int ch = q_gui_combobox_get_selected(ctx, p.channel_combo);
    if (ch < 0 || ch > 3) ch = 0;
    const EDIT_CURVE &c = e->curves[ch];
    if (c.count < 2) {
        const float xs[2] = {0, 1}, ys[2] = {0, 1};
        q_gui_curve_set_points(ctx, p.curve, xs, ys, 2);
    } else {
        const int n = c.count > EDIT_MAX_CURVE_POINTS ? EDIT_MAX_CURVE_POINTS : c.count;
        q_gui_curve_set_points(ctx, p.curve, c.x, c.y, n);
    }
}

/* Region or spot editing on the loupe for an open Regions or Local
 * section; only when neither is on already, so a refresh never flips the
 * user's mode. */
static void refresh_modes(APP_STATE *app, const ADJUST_PANEL &p)
{
    if (!ui_develop_is_open() || ui_develop_crop_mode()) return;
    if (ui_develop_region_mode() || ui_develop_spot_mode()) return;
    if (p.open_sections & (1 << ADJ_REGIONS)) {
        ui_develop_set_region_mode(app, 1);
    } else if (p.open_sections & (1 << ADJ_LOCAL)) {
        int kind = q_gui_combobox_get_selected(app->gui, p.spot_combo);
        ui_develop_set_spot_mode(app, 1, kind < 0 ? 0 : kind);
    }
}

void ui_adjust_refresh(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    const EDIT_PARAMS *e = ui_develop_edit();
    if (!app || !app->gui || !p.built || !e) return;
    Q_GUI_CTX *ctx = app->gui;
    ui_adjust_update_ai_auto(app);
    adjust_light_auto_buttons((int)(e->auto_mode & 7u));
    p.refreshing = 1;
    ui_adjust_fill_camera_profiles(app);
    ui_adjust_refresh_denoise(app);
    for (int k = 0; k < 3; k++) set_wheel(ctx, p.wheel[k], e->balance_warm[k], e->balance_tint[k]);
    set_wheel(ctx, p.wheel[3], e->grade_warm, e->grade_tint);

    if (strcmp(e->dcp_profile, "builtin") == 0) {
        q_gui_combobox_set_selected(ctx, p.profile_combo, 1);
    } else if (!e->dcp_profile[0]) {
        q_gui_combobox_set_selected(ctx, p.profile_combo, 0);
    } else {
        char text[192];
        if (strncmp(e->dcp_profile, "icc:", 4) == 0)
            snprintf(text, sizeof text, "Camera profile: ICC %s", e->dcp_profile + 4);
        else
            snprintf(text, sizeof text, "Camera profile: %s", e->dcp_profile);
        select_text(ctx, p.profile_combo, 2, text);
    }
    q_gui_checkbox_set_checked(ctx, p.look_box, e->dcp_no_look == 0);
    q_gui_checkbox_set_checked(ctx, p.tone_curve_box, e->dcp_tone_curve != 0);

    for (int i = 0; i < ADJUST_SLIDER_COUNT; i++) {
        const double v = ui_adjust_row_value(e, i);
        q_gui_slider_set_value(ctx, p.slider[i], (double)(float)v);
        char text[96];
        adjust_row_text(i, v, text);
        q_gui_label_set_text(ctx, p.slider_label[i], text);
    }

    const int highlight = e->highlight_mode >= 0 && e->highlight_mode <= 2 ? e->highlight_mode : 0;
    q_gui_combobox_set_selected(ctx, p.highlight_combo, highlight);
    q_gui_combobox_set_selected(ctx, p.tone_combo, e->tone_mapper >= 0 && e->tone_mapper <= 2 ? e->tone_mapper : 0);
    if (e->tone_mapper != p.tone_seen) app->relayout = 1;

    ui_adjust_select_lens(app);
    ui_adjust_refresh_lens_label(app);
    p.refreshing = 0;

    refresh_modes(app, p);
    refresh_curve(ctx, p, e);
    ui_adjust_refresh_levels(app);
    ui_adjust_refresh_hsl(app);
    ui_adjust_load_metadata(app);
    ui_adjust_refresh_region_list(app, 0);
    ui_adjust_refresh_region_controls(app);
    ui_adjust_refresh_spot_list(app, 0);
    ui_adjust_refresh_spot_controls(app);
    ui_adjust_refresh_plugin(app);
    q_gui_mark_dirty(ctx);
}

void ui_adjust_tick(APP_STATE *app)
{
    ADJUST_PANEL &p = adjust_panel;
    if (!app || !app->gui || !p.built) return;
    if (!app->gui->mouse_down) adjust_button_released();
    const EDIT_PARAMS *e = ui_develop_edit();
    const int bits = e ? (int)(e->auto_mode & 7u) : 0;
    if (bits != p.auto_bits) adjust_light_auto_buttons(bits);
    if (!p.shown || !e) return;
    const int clicked = q_gui_double_clicked_widget(app->gui);
    if (clicked < 0) return;
    for (int i = 0; i < ADJUST_SLIDER_COUNT; i++) {
        if (p.slider[i] != clicked) continue;
        EDIT_PARAMS *copy = adjust_edit_copy(app, e);
        if (!copy) return;
        if (ui_adjust_reset_row(copy, i)) {
            /* one step with the presses of the double click that moved the
             * row; a step of its own after anything else, a drag of the same
             * row included */
            if (!adjust_pressed_row(i)) adjust_history_break();
            adjust_apply(app, copy, adjust_sliders[i].change_kind);
            ui_adjust_refresh(app);
        }
        delete copy;
        return;
    }
}
