/* Themes and the style: the three built-in themes, every default of the
 * style, installing a theme and copying it into windows and widgets. */
#include <cstddef>
#include <cstring>

#include "gui_test.h"

namespace {

// Compares theme and style structs field by field with tables that pair a field's byte offset with
// its expected value, so one loop can check a whole struct. The table tests look first at what the
// default functions return and then at the copies in the fixture's ctx. The later tests build a
// theme, install it with q_gui_set_theme and copy it onward with q_gui_propagate_theme, checking
// the state between those two calls because windows and widgets hold their own copies. The class
// adds nothing to GuiTest, which supplies ctx.
class GuiTheme : public GuiTest {};

// Selects how the bytes at a field's offset are read back. A wrong tag reinterprets them: the int
// -1 of shape_mode read as a float would be NaN and match nothing.
enum FieldType { FLOAT, INT, COLOUR };

// One expected default of the style. Either number or rgba counts, depending on type; the macros
// below leave the other at zero.
struct Field {
    const char *name;
    // The size is there for the completeness check, which adds up the sizes and compares the sum
    // with the whole struct.
    size_t offset, size;
    FieldType type;
    // An INT goes through float and is cast back when compared, which is exact for small whole
    // numbers such as 12 or -1.
    float number;     /* FLOAT and INT */
    int rgba[4];      /* COLOUR, bytes */
};

// The name, offset and size all come from the member itself, so renaming or removing a style field
// breaks the build here instead of leaving a stale row.
#define S_FLOAT(f, v) {#f, offsetof(Q_GUI_STYLE, f), sizeof(Q_GUI_STYLE::f), FLOAT, v, {0, 0, 0, 0}}
// Differs from S_FLOAT in the tag alone. Where int and float have the same size, the size sum
// can't reveal a row that uses the wrong macro, so match it to the member's declared type.
#define S_INT(f, v) {#f, offsetof(Q_GUI_STYLE, f), sizeof(Q_GUI_STYLE::f), INT, v, {0, 0, 0, 0}}
#define S_COLOUR(f, r, g, b, a) {#f, offsetof(Q_GUI_STYLE, f), sizeof(Q_GUI_STYLE::f), COLOUR, 0, {r, g, b, a}}

// Rows must follow the declaration order of Q_GUI_STYLE, since the test rejects an offset smaller
// than the one before. A new style field needs a row here at its place and a higher count in the
// test.
const Field style_fields[] = {
    S_FLOAT(titlebar_h, 28),
    S_FLOAT(min_win_w, 120),
    S_FLOAT(min_win_h, 60),
    S_FLOAT(title_padding, 8),
    S_FLOAT(title_max_w_reserve, 16),
    S_FLOAT(tb_btn_size, 0),
    S_FLOAT(tb_btn_spacing, 2),
    S_FLOAT(tb_btn_right_margin, 4),
    S_FLOAT(tb_btn_glyph_thickness, 1.5f),
    S_FLOAT(scrollbar_size, 12),
    S_FLOAT(scrollbar_thumb_min, 16),
    S_FLOAT(scrollbar_thumb_padding, 2),
    S_FLOAT(scrollbar_thumb_corner_r, 3),
    S_COLOUR(scrollbar_track_color, 40, 40, 50, 200),
    S_COLOUR(scrollbar_thumb_color, 120, 120, 140, 220),
    S_FLOAT(global_scrollbar_size, 14),
    S_FLOAT(global_scrollbar_thumb_min, 20),
    S_FLOAT(global_scrollbar_thumb_padding, 2),
    S_FLOAT(global_scrollbar_thumb_corner_r, 4),
    S_FLOAT(global_scrollbar_border_thickness, 1),
    S_COLOUR(global_scrollbar_track_color, 30, 30, 40, 200),
    S_COLOUR(global_scrollbar_thumb_color, 100, 100, 120, 220),
    S_COLOUR(global_scrollbar_thumb_border_color, 140, 140, 160, 255),
    S_FLOAT(grip_size, 12),
    S_FLOAT(grip_line_thickness, 1),
    S_COLOUR(grip_color, 160, 160, 180, 200),
    S_FLOAT(slider_track_size, 6),
    S_FLOAT(slider_track_corner_r, 3),
    S_FLOAT(slider_track_border_thickness, 1),
    S_FLOAT(slider_handle_min_r, 4),
    S_FLOAT(slider_handle_edge_offset, 2),
    S_FLOAT(slider_handle_border_thickness, 1.5f),
    S_FLOAT(slider_value_label_offset, 8),
    S_FLOAT(tooltip_delay, 0.6f),
    S_COLOUR(tooltip_bg_color, 28, 30, 36, 240),
    S_COLOUR(tooltip_border_color, 110, 115, 130, 255),
    S_COLOUR(tooltip_text_color, 225, 225, 230, 255),
    S_FLOAT(tooltip_max_w, 480),
    S_FLOAT(textarea_padding, 4),
    S_FLOAT(textarea_cursor_width, 2),
    S_FLOAT(textarea_cursor_blink_period, 1),
    S_FLOAT(checkbox_max_size, 20),
    S_FLOAT(checkbox_mark_margin, 4),
    S_FLOAT(checkbox_mark_thickness, 2),
    S_FLOAT(checkbox_label_gap, 10),
    S_FLOAT(checkbox_label_offset, 6),
    S_FLOAT(radio_circle_min_r, 4),
    S_FLOAT(radio_circle_border_thickness, 1.5f),
    S_FLOAT(radio_inner_offset, 3),
    S_FLOAT(radio_label_gap, 6),
    S_FLOAT(listbox_default_item_height, 20),
    S_FLOAT(radiolist_default_item_height, 22),
    S_INT(combobox_max_visible, 6),
    S_INT(dropmenu_max_visible, 12),
    S_FLOAT(item_text_padding, 6),
    S_FLOAT(item_selection_inset, 1),
    S_FLOAT(item_height_pad, 4),
    S_FLOAT(dropdown_arrow_reserve, 16),
    S_FLOAT(dropdown_arrow_thickness, 1.5f),
    S_FLOAT(dropdown_arrow_half_h, 3),
    S_FLOAT(dropdown_arrow_half_w, 5),
    S_FLOAT(dropdown_border_thickness, 1),
    S_INT(shape_mode, -1),
    S_FLOAT(label_padding, 4),
    S_FLOAT(link_underline_thickness, 1),
    S_COLOUR(link_color_normal, 80, 140, 220, 255),
    S_COLOUR(link_color_hover, 120, 180, 255, 255),
    S_FLOAT(scroll_step, 20),
    S_FLOAT(global_scroll_step, 30),
    S_FLOAT(combobox_max_dropdown_width, 0),
};

/* One theme field: its offset and its value in the default, title-bar
 * button and close-button themes (colours as bytes, numbers in [0]). */
struct ThemeField {
    const char *name;
    size_t offset;
    bool colour;
    // The first index is the theme, in the order of the themes array in the test; the second is
    // red, green, blue, alpha. For bg_hover, values[2] is the close button's 232, 17, 35, 220.
    int values[3][4];
};

// Here d, t and c must each expand to a braced list of four bytes, which is what RGBA gives.
#define T_COLOUR(f, d, t, c) {#f, offsetof(Q_GUI_THEME, f), true, {d, t, c}}
// Each number is wrapped in its own braces, so it lands in element 0 and the other three become
// zero. The table holds ints, so a fractional thickness or radius would not fit in it.
#define T_FLOAT(f, d, t, c) {#f, offsetof(Q_GUI_THEME, f), false, {{d}, {t}, {c}}}
// Its parentheses keep the commas together, so T_COLOUR sees one argument per theme. A bare braced
// list would be split by the preprocessor into four arguments.
#define RGBA(r, g, b, a) {r, g, b, a}

// Same order rule as the style table: rows follow the declaration order of Q_GUI_THEME.
const ThemeField theme_fields[] = {
    T_COLOUR(bg_normal, RGBA(50, 50, 60, 230), RGBA(0, 0, 0, 0), RGBA(0, 0, 0, 0)),
    T_COLOUR(bg_hover, RGBA(70, 70, 85, 240), RGBA(255, 255, 255, 40), RGBA(232, 17, 35, 220)),
    T_COLOUR(bg_active, RGBA(90, 90, 110, 250), RGBA(255, 255, 255, 80), RGBA(200, 10, 25, 255)),
    T_COLOUR(border_normal, RGBA(120, 120, 140, 255), RGBA(0, 0, 0, 0), RGBA(0, 0, 0, 0)),
    T_COLOUR(border_hover, RGBA(160, 160, 180, 255), RGBA(0, 0, 0, 0), RGBA(0, 0, 0, 0)),
    T_COLOUR(border_active, RGBA(200, 200, 220, 255), RGBA(0, 0, 0, 0), RGBA(0, 0, 0, 0)),
    T_COLOUR(text_normal, RGBA(220, 220, 220, 255), RGBA(200, 200, 200, 255), RGBA(200, 200, 200, 255)),
    T_COLOUR(text_hover, RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255)),
    T_COLOUR(text_active, RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255), RGBA(255, 255, 255, 255)),
    T_FLOAT(border_thickness, 1, 0, 0),
    T_FLOAT(corner_rx, 4, 2, 2),
    T_FLOAT(corner_ry, 4, 2, 2),
    T_COLOUR(selection_color, RGBA(50, 100, 200, 120), RGBA(0, 0, 0, 0), RGBA(0, 0, 0, 0)),
};

/* The colour exactly as al_map_rgba makes it from the bytes. */
void expect_colour(ALLEGRO_COLOR got, const int rgba[4], const std::string &what)
{
    ALLEGRO_COLOR want = al_map_rgba(rgba[0], rgba[1], rgba[2], rgba[3]);
    // Compares the four floats bit for bit, with no rounding allowance, so a colour that went
    // through other arithmetic may fail. The message prints the float components, not the bytes of
    // the table.
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0)
        << what << ": " << got.r << "," << got.g << "," << got.b << "," << got.a;
}

} // namespace

// Shows first that the table covers the struct, because the value checks after it say nothing
// about a field that has no row.
TEST_F(GuiTheme, BuiltInThemesHoldTheirThirteenFields)
{
    ASSERT_EQ(sizeof theme_fields / sizeof *theme_fields, 13u);
    size_t sum = 0, last = 0;
    for (const ThemeField &f : theme_fields) {
        // Equality has to pass because last starts at 0 and the first field may lie at offset 0
        // too.
        EXPECT_TRUE(f.offset >= last) << f.name;
        last = f.offset;
        // Ten colours of four floats and three single floats make 43 floats, or 172 bytes with
        // 4-byte floats.
        sum += f.colour ? sizeof(ALLEGRO_COLOR) : sizeof(float);
    }
    // Equality also means that the struct has no padding, which the whole-struct memcmp calls on
    // themes depend on.
    EXPECT_EQ(sum, sizeof(Q_GUI_THEME)); /* the table names every field, in order */

    // This order must match the columns of values, because t indexes both.
    Q_GUI_THEME themes[3] = {q_gui_default_theme(), q_gui_default_tb_btn_theme(), q_gui_default_tb_close_theme()};
    for (int t = 0; t < 3; t++) {
        const char *base = (const char *)&themes[t];
        for (const ThemeField &f : theme_fields) {
            std::string what = std::string(f.name) + " of theme " + std::to_string(t);
            if (f.colour)
                expect_colour(*(const ALLEGRO_COLOR *)(base + f.offset), f.values[t], what);
            else
                EXPECT_FLOAT_EQ(*(const float *)(base + f.offset), (float)f.values[t][0]) << what;
        }
    }
    /* a new context holds the three */
    EXPECT_EQ(memcmp(&ctx->theme, &themes[0], sizeof themes[0]), 0);
    // Copies of the title-bar themes are compared byte by byte too, which works only as long as
    // Q_GUI_THEME has no padding.
    EXPECT_EQ(memcmp(&ctx->tb_btn_theme, &themes[1], sizeof themes[1]), 0);
    EXPECT_EQ(memcmp(&ctx->tb_close_theme, &themes[2], sizeof themes[2]), 0);
}

// Follows the same plan as the theme test: table coverage first, then the values.
TEST_F(GuiTheme, DefaultStyleHoldsItsSeventyFields)
{
    ASSERT_EQ(sizeof style_fields / sizeof *style_fields, 70u);
    size_t sum = 0, last = 0;
    for (const Field &f : style_fields) {
        EXPECT_TRUE(f.offset >= last) << f.name;
        last = f.offset;
        // Uses the recorded member size, as the style mixes floats, ints and colours.
        sum += f.size;
    }
    EXPECT_EQ(sum, sizeof(Q_GUI_STYLE)); /* the table names every field, in order */

    Q_GUI_STYLE style = q_gui_default_style();
    // The style returned by the function and the one in the new context go through the same rows.
    // A failure message names the field but not which of the two copies was wrong.
    for (const Q_GUI_STYLE *s : {(const Q_GUI_STYLE *)&style, (const Q_GUI_STYLE *)&ctx->style}) {
        const char *base = (const char *)s;
        for (const Field &f : style_fields) {
            switch (f.type) {
            case FLOAT: EXPECT_FLOAT_EQ(*(const float *)(base + f.offset), f.number) << f.name; break;
            case INT: EXPECT_EQ(*(const int *)(base + f.offset), (int)f.number) << f.name; break;
            case COLOUR: expect_colour(*(const ALLEGRO_COLOR *)(base + f.offset), f.rgba, f.name); break;
            }
        }
    }
}

TEST_F(GuiTheme, MadeThemeKeepsItsFieldsAndTheSelectionColour)
{
    ALLEGRO_COLOR c[9];
    // Makes nine different colours, so two swapped arguments show up. For i = 3 the bytes are 60,
    // 195, 3, 203; at i = 8 they are 160, 95, 8, 208, still within a byte.
    for (int i = 0; i < 9; i++) c[i] = al_map_rgba(i * 20, 255 - i * 20, i, 200 + i);
    // The colours go in as normal, hover, active for background, border and text in turn. The
    // radii 4 and 5 differ so that exchanging them would be noticed.
    Q_GUI_THEME t = q_gui_make_theme(c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], c[8], 1, 4, 5);
    const ALLEGRO_COLOR *got[9] = {&t.bg_normal,   &t.bg_hover,    &t.bg_active,   &t.border_normal, &t.border_hover,
                                   &t.border_active, &t.text_normal, &t.text_hover, &t.text_active};
    for (int i = 0; i < 9; i++) EXPECT_EQ(memcmp(got[i], &c[i], sizeof c[i]), 0) << i;
    EXPECT_FLOAT_EQ(t.border_thickness, 1);
    EXPECT_FLOAT_EQ(t.corner_rx, 4);
    EXPECT_FLOAT_EQ(t.corner_ry, 5);
    // The selection colour is not a parameter; a made theme gets the same one as the default
    // theme.
    int selection[4] = {50, 100, 200, 120};
    expect_colour(t.selection_color, selection, "selection");
}

TEST_F(GuiTheme, SettingAThemeChangesOnlyTheContextUntilPropagated)
{
    int w = q_gui_add_window(ctx, "W", 0, 0, 200, 200);
    int a = widget(w, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    int b = widget(w, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    Q_GUI_THEME own = q_gui_default_theme();
    own.text_normal = al_map_rgb(1, 2, 3);
    // Gives b a theme unlike that of a, so the test can show that propagation overwrites even a
    // widget's own theme.
    q_gui_widget_set_theme(ctx, b, &own);
    // The window and widget a were made while the context held this theme, so their copies should
    // still equal it after the next call.
    Q_GUI_THEME old = q_gui_default_theme();

    // The source colours are all opaque, so an alpha such as 0.78 in a derived colour can only
    // have been put there by q_gui_set_theme.
    ALLEGRO_COLOR bg = al_map_rgb(10, 20, 30); /* opaque */
    ALLEGRO_COLOR hover = al_map_rgb(40, 50, 60), active = al_map_rgb(70, 80, 90);
    ALLEGRO_COLOR border = al_map_rgb(100, 110, 120), text = al_map_rgb(130, 140, 150);
    ALLEGRO_COLOR text_hi = al_map_rgb(160, 170, 180), text_act = al_map_rgb(190, 200, 210);
    Q_GUI_THEME theme = q_gui_make_theme(bg, hover, active, border, border, border, text, text_hi, text_act, 1, 4, 4);
    q_gui_set_theme(ctx, theme);

    EXPECT_EQ(memcmp(&ctx->theme, &theme, sizeof theme), 0);
    Q_GUI_WINDOW *pw = q_gui_get_window(ctx, w);
    EXPECT_EQ(memcmp(&pw->theme, &old, sizeof old), 0);
    EXPECT_EQ(memcmp(&q_gui_get_widget(ctx, a)->theme, &old, sizeof old), 0);
    EXPECT_EQ(colour_bytes(q_gui_get_widget(ctx, b)->theme.text_normal), (std::array<int, 4>{1, 2, 3, 255}));
    // The window still has the default grey of 200, although the context's title-bar theme has
    // already taken the new text colour.
    EXPECT_EQ(colour_bytes(pw->tb_btn_theme.text_normal), (std::array<int, 4>{200, 200, 200, 255}));

    /* the style's scrollbars and the title-bar texts follow the theme */
    struct Derived {
        // Both colours are copied when the array is built, so the array has to come after
        // q_gui_set_theme.
        ALLEGRO_COLOR got, from;
        // A float fraction, not a byte: the default track alpha of 200 is 200/255, about 0.784,
        // which the comparison tells apart from 0.78.
        float alpha;
    } derived[] = {
        {ctx->style.scrollbar_track_color, bg, 0.78f},
        {ctx->style.scrollbar_thumb_color, border, 0.86f},
        {ctx->style.global_scrollbar_track_color, active, 0.78f},
        {ctx->style.global_scrollbar_thumb_color, border, 0.86f},
        {ctx->style.global_scrollbar_thumb_border_color, text, 0.5f},
        {ctx->tb_btn_theme.text_normal, text, 0.8f},
        {ctx->tb_close_theme.text_normal, text, 0.8f},
        {ctx->tb_btn_theme.text_hover, text_hi, 1.0f},
        {ctx->tb_close_theme.text_active, text_act, 1.0f},
    };
    // Red, green and blue must arrive unscaled; the alpha is replaced, not multiplied into them.
    for (const Derived &d : derived) {
        EXPECT_FLOAT_EQ(d.got.r, d.from.r);
        EXPECT_FLOAT_EQ(d.got.g, d.from.g);
        EXPECT_FLOAT_EQ(d.got.b, d.from.b);
        EXPECT_FLOAT_EQ(d.got.a, d.alpha);
    }
    /* title-bar backgrounds and borders stay, as do the other style fields */
    EXPECT_EQ(colour_bytes(ctx->tb_close_theme.bg_hover), (std::array<int, 4>{232, 17, 35, 220}));
    EXPECT_EQ(colour_bytes(ctx->tb_btn_theme.bg_active), (std::array<int, 4>{255, 255, 255, 80}));
    EXPECT_EQ(colour_bytes(ctx->style.grip_color), (std::array<int, 4>{160, 160, 180, 200}));

    // This second step carries the context's three themes into the existing window, and its main
    // theme into the widgets.
    q_gui_propagate_theme(ctx);
    EXPECT_EQ(memcmp(&pw->theme, &theme, sizeof theme), 0);
    EXPECT_EQ(memcmp(&pw->tb_btn_theme, &ctx->tb_btn_theme, sizeof theme), 0);
    EXPECT_EQ(memcmp(&pw->tb_close_theme, &ctx->tb_close_theme, sizeof theme), 0);
    EXPECT_EQ(memcmp(&q_gui_get_widget(ctx, a)->theme, &theme, sizeof theme), 0);
    EXPECT_EQ(memcmp(&q_gui_get_widget(ctx, b)->theme, &theme, sizeof theme), 0); /* its own is gone */

    /* widgets and windows added later copy the new theme */
    int late = widget(w, Q_GUI_KIND_BUTTON, 0, 0, 10, 10);
    EXPECT_EQ(memcmp(&q_gui_get_widget(ctx, late)->theme, &theme, sizeof theme), 0);
    // With a null context there is no state to look at; the test only needs both calls to return.
    q_gui_set_theme(NULL, theme);
    q_gui_propagate_theme(NULL);
}

// Only 1 is stored as 1; the other values tried, 2, 0 and -1, become 0. The setter therefore does
// not keep the -1 that the default style starts with.
TEST_F(GuiTheme, ShapeModeIsRoundedOrSquare)
{
    // Must exist before the null calls below, as the last check looks for their message in it.
    LogCapture log;
    struct Case {
        int given, stored;
    } cases[] = {{1, 1}, {2, 0}, {0, 0}, {-1, 0}};
    for (const Case &c : cases) {
        q_gui_set_shape_mode(ctx, c.given);
        EXPECT_EQ(q_gui_get_shape_mode(ctx), c.stored) << c.given;
    }
    // Without a context the getter answers 1, the rounded mode.
    EXPECT_EQ(q_gui_get_shape_mode(NULL), 1);
    q_gui_set_shape_mode(NULL, 1);
    EXPECT_TRUE(logged_check(log, "ctx"));
}
