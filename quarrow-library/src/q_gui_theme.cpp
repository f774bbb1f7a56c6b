/* q_gui_theme: the three built-in themes, the default style, and installing
 * a theme in a context and copying it into its windows and widgets.
 *
 * Colours are built from bytes as al_map_rgba builds them (byte / 255), but
 * without Allegro, so the defaults are right even before Allegro starts.
 * UI thread only; no lock. Owns nothing. */
#include <initializer_list>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"

// Dividing by 255.0f makes the division a float one: 230 gives about 0.902, where 230 / 255 in
// integers would give 0. The colour channels are not multiplied by alpha, and nothing clamps, so
// arguments must lie in 0 to 255.
static ALLEGRO_COLOR rgba(int r, int g, int b, int a)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, a / 255.0f};
}

// Replaces the alpha rather than scaling it, so whatever translucency the colour had is lost: a
// background with alpha 230 / 255 passed with 0.78f comes out at 0.78, not at 0.70.
static ALLEGRO_COLOR with_alpha(ALLEGRO_COLOR c, float a)
{
    return ALLEGRO_COLOR{c.r, c.g, c.b, a};
}

// ---- built-in themes and the default style ----

Q_GUI_THEME q_gui_default_theme(void)
{
    // Declared without an initialiser and filled field by field, so a field added to the theme
    // needs a line here and in the other builders unless its type supplies a default.
    Q_GUI_THEME t;
    t.bg_normal = rgba(50, 50, 60, 230);
    t.bg_hover = rgba(70, 70, 85, 240);
    t.bg_active = rgba(90, 90, 110, 250);
    t.border_normal = rgba(120, 120, 140, 255);
    t.border_hover = rgba(160, 160, 180, 255);
    t.border_active = rgba(200, 200, 220, 255);
    t.text_normal = rgba(220, 220, 220, 255);
    t.text_hover = rgba(255, 255, 255, 255);
    t.text_active = rgba(255, 255, 255, 255);
    t.border_thickness = 1;
    t.corner_rx = 4;
    t.corner_ry = 4;
    t.selection_color = rgba(50, 100, 200, 120);
    return t;
}

// At rest the background and border are fully transparent and the border has no thickness, so only
// the text colour differs from nothing; hover and press add white at alpha 40 and 80.
Q_GUI_THEME q_gui_default_tb_btn_theme(void)
{
    Q_GUI_THEME t;
    ALLEGRO_COLOR clear = rgba(0, 0, 0, 0);
    t.bg_normal = clear;
    t.bg_hover = rgba(255, 255, 255, 40);
    t.bg_active = rgba(255, 255, 255, 80);
    t.border_normal = clear;
    t.border_hover = clear;
    t.border_active = clear;
    t.text_normal = rgba(200, 200, 200, 255);
    t.text_hover = rgba(255, 255, 255, 255);
    t.text_active = rgba(255, 255, 255, 255);
    t.border_thickness = 0;
    t.corner_rx = 2;
    t.corner_ry = 2;
    t.selection_color = clear;
    return t;
}

Q_GUI_THEME q_gui_default_tb_close_theme(void)
{
    // Starting from the button theme means a change made there to text, border or corners carries
    // over to this one; just the hover and pressed backgrounds are its own.
    Q_GUI_THEME t = q_gui_default_tb_btn_theme();
    t.bg_hover = rgba(232, 17, 35, 220);
    t.bg_active = rgba(200, 10, 25, 255);
    return t;
}

// The values are stored as given, with no range check.
Q_GUI_THEME q_gui_make_theme(ALLEGRO_COLOR bg_normal, ALLEGRO_COLOR bg_hover, ALLEGRO_COLOR bg_active,
                             ALLEGRO_COLOR border_normal, ALLEGRO_COLOR border_hover,
                             ALLEGRO_COLOR border_active, ALLEGRO_COLOR text_normal,
                             ALLEGRO_COLOR text_hover, ALLEGRO_COLOR text_active,
                             float border_thickness, float corner_rx, float corner_ry)
{
    Q_GUI_THEME t;
    t.bg_normal = bg_normal;
    t.bg_hover = bg_hover;
    t.bg_active = bg_active;
    t.border_normal = border_normal;
    t.border_hover = border_hover;
    t.border_active = border_active;
    t.text_normal = text_normal;
    t.text_hover = text_hover;
    t.text_active = text_active;
    t.border_thickness = border_thickness;
    t.corner_rx = corner_rx;
    t.corner_ry = corner_ry;
    // The selection colour is not a parameter. It repeats the bytes used in q_gui_default_theme,
    // so the two must be changed together; a caller who wants another sets it on the returned
    // theme.
    t.selection_color = rgba(50, 100, 200, 120);
    return t;
}

Q_GUI_STYLE q_gui_default_style(void)
{
    Q_GUI_STYLE s;
    s.titlebar_h = 28;
    s.min_win_w = 120;
    s.min_win_h = 60;
    s.title_padding = 8;
    s.title_max_w_reserve = 16;
    s.tb_btn_size = 0;
    s.tb_btn_spacing = 2;
    s.tb_btn_right_margin = 4;
    s.tb_btn_glyph_thickness = 1.5f;
    s.scrollbar_size = 12;
    s.scrollbar_thumb_min = 16;
    s.scrollbar_thumb_padding = 2;
    s.scrollbar_thumb_corner_r = 3;
    // This colour, the thumb colour below and the three global scrollbar colours are starting
    // values: q_gui_set_theme overwrites all five with colours derived from the installed theme.
    s.scrollbar_track_color = rgba(40, 40, 50, 200);
    s.scrollbar_thumb_color = rgba(120, 120, 140, 220);
    s.global_scrollbar_size = 14;
    s.global_scrollbar_thumb_min = 20;
    s.global_scrollbar_thumb_padding = 2;
    s.global_scrollbar_thumb_corner_r = 4;
    s.global_scrollbar_border_thickness = 1;
    s.global_scrollbar_track_color = rgba(30, 30, 40, 200);
    s.global_scrollbar_thumb_color = rgba(100, 100, 120, 220);
    s.global_scrollbar_thumb_border_color = rgba(140, 140, 160, 255);
    s.grip_size = 12;
    s.grip_line_thickness = 1;
    s.grip_color = rgba(160, 160, 180, 200);
    s.slider_track_size = 6;
    s.slider_track_corner_r = 3;
    s.slider_track_border_thickness = 1;
    s.slider_handle_min_r = 4;
    s.slider_handle_edge_offset = 2;
    s.slider_handle_border_thickness = 1.5f;
    s.slider_value_label_offset = 8;
    s.tooltip_delay = 0.6f;
    s.tooltip_bg_color = rgba(28, 30, 36, 240);
    s.tooltip_border_color = rgba(110, 115, 130, 255);
    s.tooltip_text_color = rgba(225, 225, 230, 255);
    s.tooltip_max_w = 480;
    s.textarea_padding = 4;
    s.textarea_cursor_width = 2;
    s.textarea_cursor_blink_period = 1;
    s.checkbox_max_size = 20;
    s.checkbox_mark_margin = 4;
    s.checkbox_mark_thickness = 2;
    s.checkbox_label_gap = 10;
    s.checkbox_label_offset = 6;
    s.radio_circle_min_r = 4;
    s.radio_circle_border_thickness = 1.5f;
    s.radio_inner_offset = 3;
    s.radio_label_gap = 6;
    s.listbox_default_item_height = 20;
    s.radiolist_default_item_height = 22;
    s.combobox_max_visible = 6;
    s.dropmenu_max_visible = 12;
    s.item_text_padding = 6;
    s.item_selection_inset = 1;
    s.item_height_pad = 4;
    s.dropdown_arrow_reserve = 16;
    s.dropdown_arrow_thickness = 1.5f;
    s.dropdown_arrow_half_h = 3;
    s.dropdown_arrow_half_w = 5;
    s.dropdown_border_thickness = 1;
    // -1 is neither of the values q_gui_set_shape_mode stores, so it marks a mode that has not
    // been set, and q_gui_get_shape_mode returns it unchanged until then.
    s.shape_mode = -1;
    s.label_padding = 4;
    s.link_underline_thickness = 1;
    s.link_color_normal = rgba(80, 140, 220, 255);
    s.link_color_hover = rgba(120, 180, 255, 255);
    s.scroll_step = 20;
    s.global_scroll_step = 30;
    s.combobox_max_dropdown_width = 0;
    return s;
}

// ---- installing and copying ----

void q_gui_set_theme(Q_GUI_CTX *ctx, Q_GUI_THEME theme)
{
    if (!ctx) return;
    // Changes the context alone. Existing windows and widgets hold their own copies and keep the
    // old colours until q_gui_propagate_theme runs.
    ctx->theme = theme;
    Q_GUI_STYLE *st = &ctx->style;
    // The fixed alphas sit close to those of the default style: 0.78 against 200 / 255 = 0.784,
    // and 0.86 against 220 / 255 = 0.863. The theme's own alpha is dropped.
    st->scrollbar_track_color = with_alpha(theme.bg_normal, 0.78f);
    st->scrollbar_thumb_color = with_alpha(theme.border_normal, 0.86f);
    st->global_scrollbar_track_color = with_alpha(theme.bg_active, 0.78f);
    st->global_scrollbar_thumb_color = with_alpha(theme.border_normal, 0.86f);
    st->global_scrollbar_thumb_border_color = with_alpha(theme.text_normal, 0.5f);
    // Only the text colours of the two title bar themes follow the new theme. Their backgrounds
    // and borders stay, which keeps the close button's distinct hover and pressed colours.
    for (Q_GUI_THEME *tb : {&ctx->tb_btn_theme, &ctx->tb_close_theme}) {
        tb->text_normal = with_alpha(theme.text_normal, 0.8f);
        tb->text_hover = theme.text_hover;
        tb->text_active = theme.text_active;
    }
}

// Call it after q_gui_set_theme, since it copies whatever the context holds at that moment.
void q_gui_propagate_theme(Q_GUI_CTX *ctx)
{
    if (!ctx || !ctx->windows) return;
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (!win) continue;
        // Overwrites without comparing, so a theme given to a single window, or to a widget below,
        // is lost here.
        win->theme = ctx->theme;
        win->tb_btn_theme = ctx->tb_btn_theme;
        win->tb_close_theme = ctx->tb_close_theme;
        list_foreach(win->widgets, wnode) {
            Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)wnode->ptr;
            if (wgt) wgt->theme = ctx->theme;
        }
    }
}

void q_gui_set_shape_mode(Q_GUI_CTX *ctx, int mode)
{
    q_check(ctx, return);
    // Anything other than 1 becomes 0, so 2 and -1 both store 0, and the initial -1 cannot be
    // brought back through this call.
    ctx->style.shape_mode = mode == 1 ? 1 : 0;
}

int q_gui_get_shape_mode(Q_GUI_CTX *ctx)
{
    // Without a context the answer is 1, which differs from the -1 of a context still holding the
    // default style.
    return ctx ? ctx->style.shape_mode : 1;
}
