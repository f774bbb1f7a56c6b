/* velt_gui_gallery: the toolkit's gallery, one window of every kind on a
 * real display, drawn the way the program draws. The display tests start it,
 * wait for its "ready" line, look at it and close it with Escape; a
 * developer can run it to see the toolkit.
 *
 *   velt_gui_gallery [--scale S] [--page addons|data]
 *       S: the UI scale, 1 (default) to 3; the add-ons or the data page
 *       instead of the kinds
 *
 * The layout is 640 x 400 units, multiplied by the UI scale with the style's
 * metrics and the font size, so scale 2 fills the 1280 x 800 test screen.
 * Windows: a title bar with its three buttons (close hovered), content
 * scrollbars both ways with a resize grip, vertical scrolling only, a
 * rolled-up window, a focus ring and a disabled veil, and one window
 * detached into a native display of its own. Each kind of widget joins this
 * gallery when it is built: labels shortened to their width in the
 * title-bar window; buttons (plain, toggled, a glyph), a checkbox, a slider,
 * a progress bar and a wrapped label in the vertically scrolling window; a
 * cell grid, a split pane, a scrollbar, a custom drawing and an image in the
 * scrolling one; a list box, a radio list, a combo box, a drop-down menu and
 * a text area in the detached one; a keyword field with suggestions and a
 * Markdown page with a link below the wrapped label, scrolled to with the
 * wheel. Every event goes through the toolkit, so the widgets answer the
 * mouse and the keys; a link opens only when it is a web address.
 *
 * The add-ons page shows the composites and add-ons on custom widgets in
 * the same 640 x 400 units: the colour picker open on a colour, a tree of
 * folders with lazy children over a section list, a curve editor with a
 * raised mid-tone and a colour wheel, and a pop-up menu open with its
 * submenu.
 * The data page, in the same 640 x 400 units: an editable hex view, a
 * syntax view of JavaScript with a selection, a data grid (sortable,
 * coloured rows, several selected; a right press on a row colours it), a
 * tab panel whose three tabs open their own pages, and a key/value table
 * with its row tools.
 *
 * Prints "ready" once every display has shown its first frame; exits 0 on
 * Escape or when the main display is closed. */
#include <allegro5/allegro.h>
#include <allegro5/allegro_font.h>
#include <allegro5/allegro_primitives.h>
#include <allegro5/allegro_ttf.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <initializer_list>

#include "q_gui.h"
#include "q_gui_color.h"
#include "q_gui_colorwheel.h"
#include "q_gui_curve.h"
#include "q_gui_grid.h"
#include "q_gui_int.h"
#include "q_gui_popup.h"
#include "q_markdown.h"
#include "q_spawn.h"

namespace {

const char *FONT_PATH = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
const int KIND_AREA = 99; /* a widget of no drawn kind: only its rectangle counts */

float s = 1; /* the UI scale */

int add_window(Q_GUI_CTX *ctx, const char *title, float x, float y, float w, float h, int flags)
{
    int id = q_gui_add_window(ctx, title, x * s, y * s, w * s, h * s);
    q_gui_window_set_flags(ctx, id, flags);
    return id;
}

int add_area(Q_GUI_CTX *ctx, int window, float x, float y, float w, float h, int kind = KIND_AREA)
{
    return _add_widget(ctx, window, kind, x * s, y * s, w * s, h * s, 0, NULL, NULL, NULL);
}

void scale_style(Q_GUI_CTX *ctx)
{
    Q_GUI_STYLE *st = &ctx->style;
    float *lengths[] = {&st->titlebar_h,          &st->min_win_w,
                        &st->min_win_h,           &st->title_padding,
                        &st->title_max_w_reserve, &st->tb_btn_size,
                        &st->tb_btn_spacing,      &st->tb_btn_right_margin,
                        &st->tb_btn_glyph_thickness, &st->scrollbar_size,
                        &st->scrollbar_thumb_min, &st->scrollbar_thumb_padding,
                        &st->scrollbar_thumb_corner_r, &st->global_scrollbar_size,
                        &st->global_scrollbar_thumb_min, &st->global_scrollbar_thumb_padding,
                        &st->global_scrollbar_thumb_corner_r, &st->global_scrollbar_border_thickness,
                        &st->grip_size,           &st->grip_line_thickness,
                        &st->tooltip_max_w,       &st->label_padding,
                        &st->checkbox_max_size,   &st->checkbox_mark_margin,
                        &st->checkbox_mark_thickness, &st->checkbox_label_offset,
                        &st->checkbox_label_gap,  &st->slider_track_size,
                        &st->slider_track_corner_r, &st->slider_handle_min_r,
                        &st->slider_handle_edge_offset, &st->slider_value_label_offset};
    for (float *v : lengths) *v *= s;
}

/* A grid cell: a tile whose shade follows its index. */
void draw_cell(int, size_t index, float x, float y, float w, float h, void *)
{
    const int v = 60 + (int)(index * 37 % 150);
    al_draw_filled_rectangle(x, y, x + w, y + h, al_map_rgb(v, v / 2 + 40, 200 - v / 2));
}

/* The custom widget: a disc in its rectangle. */
void draw_disc(Q_GUI_WIDGET *wgt, float x, float y, ALLEGRO_FONT *, void *)
{
    const float r = (wgt->w < wgt->h ? wgt->w : wgt->h) / 2 - 2;
    al_draw_filled_circle(x + wgt->w / 2, y + wgt->h / 2, r, al_map_rgb(230, 170, 40));
}

/* An image for the image widget: a horizontal ramp, twice as wide as high. */
ALLEGRO_BITMAP *ramp = NULL;
ALLEGRO_BITMAP *make_ramp(void)
{
    ALLEGRO_BITMAP *old = al_get_target_bitmap();
    ALLEGRO_BITMAP *b = al_create_bitmap(64, 32);
    if (!b) return NULL;
    al_set_target_bitmap(b);
    for (int x = 0; x < 64; x++) al_draw_line((float)x + 0.5f, 0, (float)x + 0.5f, 32, al_map_rgb(x * 4, 80, 255 - x * 4), 1);
    al_set_target_bitmap(old);
    return b;
}

/* The basic kinds, in the two scrolling windows' content. */
void build_kinds(Q_GUI_CTX *ctx, int title, int vertical, int scrolling)
{
    q_gui_add_button(ctx, vertical, "Apply", 10 * s, 10 * s, 80 * s, 26 * s, 1, NULL, NULL);
    q_gui_add_toggle_button(ctx, vertical, "On", 100 * s, 10 * s, 60 * s, 26 * s, 1, 1, NULL, NULL);
    int close = q_gui_add_button(ctx, vertical, "", 170 * s, 10 * s, 26 * s, 26 * s, 0, NULL, NULL);
    q_gui_button_set_glyph(ctx, close, Q_GUI_GLYPH_CROSS);
    q_gui_add_checkbox(ctx, vertical, "Sharpen", 10 * s, 44 * s, 120 * s, 20 * s, 1, NULL, NULL);
    q_gui_add_slider(ctx, vertical, 140 * s, 44 * s, 100 * s, 20 * s, 0, 1, 0.6, 0, NULL, NULL);
    int bar = q_gui_add_progressbar(ctx, vertical, 10 * s, 72 * s, 130 * s, 18 * s);
    q_gui_progressbar_set_fraction(ctx, bar, 0.4f);
    q_gui_progressbar_set_text(ctx, bar, "40%");
    /* a window that does not scroll keeps a label in its own width: shortened */
    int path = q_gui_add_label(ctx, title, "/home/photographer/raw/2026/DSC0042.NEF", 10 * s, 10 * s, 180 * s,
                               20 * s, 0);
    q_gui_label_set_ellipsis_mode(ctx, path, 2);
    q_gui_add_label(ctx, title, "A caption far too long for its label", 10 * s, 36 * s, 150 * s, 20 * s, 0);
    q_gui_add_label(ctx, vertical,
                    "A wrapped label sets its words as a justified paragraph and scrolls when they run past "
                    "its height.",
                    10 * s, 96 * s, 270 * s, 60 * s, 3);

    Q_GUI_GRID_CALLBACKS cb = {};
    cb.draw_cell = draw_cell;
    int grid = q_gui_grid_new(ctx, scrolling, &cb, NULL);
    q_gui_grid_set_rect(ctx, grid, 10 * s, 70 * s, 170 * s, 130 * s, 12 * s);
    q_gui_grid_set_cell_size(ctx, grid, 36 * s, 36 * s, 4 * s);
    q_gui_grid_set_count(ctx, grid, 30);
    q_gui_add_splitpane(ctx, scrolling, 190 * s, 70 * s, 90 * s, 60 * s, 1, 0.4f, NULL, NULL);
    int sb = q_gui_add_scrollbar(ctx, scrolling, 190 * s, 140 * s, 90 * s, 12 * s, 0, 1, 300, 100, NULL, NULL);
    q_gui_scrollbar_set_pos(ctx, sb, 100);
    q_gui_add_custom(ctx, scrolling, 185 * s, 160 * s, 30 * s, 40 * s, draw_disc, NULL);
    ramp = make_ramp();
    q_gui_add_image(ctx, scrolling, 220 * s, 160 * s, 35 * s, 40 * s, ramp, 0);
}

/* The list and text kinds, in the detached window: a list box with its
 * first row selected, a radio list, a closed combo box and drop-down menu,
 * and a one-line text area. */
void build_lists(Q_GUI_CTX *ctx, int window)
{
    int list = q_gui_add_listbox(ctx, window, 10 * s, 10 * s, 90 * s, 66 * s, 0, NULL, NULL);
    for (const char *t : {"Portraits", "Landscapes", "Night", "Macro"}) q_gui_listbox_add_item(ctx, list, t);
    q_gui_listbox_set_selected(ctx, list, 0, 1);
    int radio = q_gui_add_radiolist(ctx, window, 105 * s, 10 * s, 90 * s, 66 * s, NULL, NULL);
    for (const char *t : {"sRGB", "Adobe RGB", "ProPhoto"}) q_gui_radiolist_add_item(ctx, radio, t);
    q_gui_radiolist_set_selected(ctx, radio, 1);
    int combo = q_gui_add_combobox(ctx, window, 200 * s, 10 * s, 90 * s, 24 * s, NULL, NULL);
    for (const char *t : {"JPEG", "PNG", "TIFF"}) q_gui_combobox_add_item(ctx, combo, t);
    q_gui_combobox_set_selected(ctx, combo, 2);
    int menu = q_gui_add_dropmenu(ctx, window, "Sort", 200 * s, 44 * s, 90 * s, 24 * s, NULL, NULL);
    q_gui_dropmenu_add_entry(ctx, menu, "By date", 1, NULL, NULL);
    q_gui_dropmenu_add_separator(ctx, menu);
    q_gui_dropmenu_add_entry(ctx, menu, "By name", 2, NULL, NULL);
    int text = q_gui_add_textarea(ctx, window, 10 * s, 84 * s, 280 * s, 26 * s, 0, 0, NULL, NULL);
    q_gui_textarea_set_text(ctx, text, "Holiday 2026");
}

// ---- the Markdown view and the text field with suggestions ----

/* Links in a Markdown text are outside text: only web addresses are handed
 * to the desktop's opener. */
void open_web_link(int, const char *link, void *)
{
    if (link && q_markdown_url_is_web(link, strlen(link))) q_open_with_default(link);
}

/* Suggestions for the keyword field: the words that start with the token. */
void suggest_keyword(const char *query, Q_GUI_SUGGEST *handle, void *)
{
    for (const char *k : {"landscape", "lake", "long exposure", "night", "north", "portrait"})
        if (!strncmp(k, query, strlen(query))) q_gui_suggest_add(handle, k);
}

/* Below the wrapped label of the vertically scrolling window: a keyword
 * field completing each comma-separated word, and a Markdown page with a
 * link, selectable with the mouse. */
void build_text_views(Q_GUI_CTX *ctx, int vertical, ALLEGRO_FONT *font)
{
    int keywords = q_gui_add_textarea(ctx, vertical, 10 * s, 164 * s, 270 * s, 24 * s, 0, 0, NULL, NULL);
    q_gui_textarea_set_placeholder(ctx, keywords, "Keywords, separated by commas");
    q_gui_textarea_set_suggest(ctx, keywords, suggest_keyword, ",", NULL);
    Q_GUI_MARKDOWN_FONTS fonts = {};
    fonts.regular = font;
    int page = q_gui_add_markdownview(ctx, vertical, 10 * s, 196 * s, 270 * s, 110 * s, &fonts);
    q_gui_markdownview_set_text(ctx, page,
                                "# Help\n\nDrag over this text to select it, double-click a word, or read the "
                                "[manual](https://example.org/manual).\n\n- one\n- two\n- three");
    q_gui_markdownview_set_link_callback(ctx, page, open_web_link, NULL);
}

void build(Q_GUI_CTX *ctx)
{
    const int buttons = Q_GUI_WINDOW_MINIMIZE_BUTTON | Q_GUI_WINDOW_MAXIMIZE_BUTTON | Q_GUI_WINDOW_CLOSE_BUTTON;
    int title = add_window(ctx, "Title bar", 10, 10, 300, 100, buttons);
    q_gui_get_window(ctx, title)->tb_hover = Q_GUI_TB_CLOSE;

    int scrolling = add_window(ctx, "Scrolling", 320, 10, 300, 180,
                               Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_RESIZE_GRIP | Q_GUI_WINDOW_CLOSE_BUTTON);
    add_area(ctx, scrolling, 0, 0, 600, 500);
    q_gui_get_window(ctx, scrolling)->scroll_y = 60 * s;

    int vertical = add_window(ctx, "Vertical only", 10, 120, 300, 150, Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_VSCROLL_ONLY);
    add_area(ctx, vertical, 0, 0, 600, 500);

    int rolled = add_window(ctx, "Rolled up", 320, 200, 300, 100, buttons);
    q_gui_minimize_window(ctx, rolled);

    build_kinds(ctx, title, vertical, scrolling);
    build_text_views(ctx, vertical, ctx->default_font);

    int marks = add_window(ctx, "Focus and veil", 10, 280, 300, 110, 0);
    int focused = add_area(ctx, marks, 10, 10, 120, 40, Q_GUI_KIND_BUTTON);
    q_gui_set_focus(ctx, focused);
    int disabled = add_area(ctx, marks, 150, 10, 120, 40, Q_GUI_KIND_BUTTON);
    q_gui_widget_set_enabled(ctx, disabled, 0);

    int detached = add_window(ctx, "Detached", 330, 240, 300, 150, Q_GUI_WINDOW_CLOSE_BUTTON);
    Q_GUI_WINDOW *win = q_gui_get_window(ctx, detached);
    win->native_pos_x = (int)(330 * s); /* under the rolled-up window */
    win->native_pos_y = (int)(240 * s);
    if (q_gui_window_detach(ctx, detached, 0) != 0) fprintf(stderr, "velt_gui_gallery: cannot detach a window\n");
    build_lists(ctx, detached);
}


// ---- the add-ons page ----

struct ADDONS {
    Q_GUI_COLOR_PICKER *picker;
    Q_GUI_TREE *tree;
    Q_GUI_SECTIONLIST *sections;
    Q_GUI_POPUP *menu;
};
ADDONS addons = {};

void addons_pick(Q_GUI_POPUP *, int, void *) {}

/* Lazy folders get two months each. */
void addons_fill(int node, void *)
{
    for (const char *month : {"01", "02"}) {
        char text[Q_GUI_TREE_TEXT + 8];
        snprintf(text, sizeof text, "%s-%s", addons.tree->nodes[node].text, month);
        q_gui_tree_add_node(addons.tree, text, node, 0);
    }
}

void build_addons(Q_GUI_CTX *ctx)
{
    addons.picker = q_gui_color_picker_new(ctx, NULL, s);
    const float colour[4] = {0.2f, 0.4f, 0.6f, 1};
    q_gui_color_picker_open(addons.picker, "Watermark colour", colour, NULL, NULL);
    Q_GUI_WINDOW *pw = q_gui_get_window(ctx, q_gui_color_picker_window(addons.picker));
    if (pw) q_gui_window_set_rect(ctx, pw->id, 10 * s, 10 * s, pw->w, pw->h);

    int trees = add_window(ctx, "Tree and sections", 320, 10, 310, 180, 0);
    addons.tree = q_gui_tree_create(ctx, trees, 10 * s, 8 * s, 290 * s, 66 * s, NULL, NULL);
    if (addons.tree) {
        ((Q_GUI_LISTBOX_DATA *)q_gui_get_widget(ctx, addons.tree->listbox)->data)->item_height = 20 * s;
        q_gui_tree_set_fill_callback(addons.tree, addons_fill, NULL);
        int root = q_gui_tree_add_node(addons.tree, "Pictures", -1, 0);
        for (const char *year : {"2025", "2026"}) q_gui_tree_set_lazy(addons.tree, q_gui_tree_add_node(addons.tree, year, root, 0), 1);
        q_gui_tree_expand_node(addons.tree, root);
        q_gui_tree_select_node(addons.tree, q_gui_tree_find_path(addons.tree, "Pictures\x1f" "2026"));
        q_gui_tree_expand_node(addons.tree, q_gui_tree_get_selected(addons.tree));
    }
    addons.sections = q_gui_sectionlist_create(ctx, trees, 10 * s, 82 * s, 290 * s, 20 * s, 4 * s, NULL, NULL);
    if (addons.sections) {
        int light = q_gui_sectionlist_add_section(addons.sections, "Light", 82 * s, 0);
        int slider = q_gui_add_slider(ctx, trees, 20 * s, 108 * s, 230 * s, 18 * s, -5, 5, 0.7, 0, NULL, NULL);
        q_gui_sectionlist_add_widget(addons.sections, light, slider);
        q_gui_sectionlist_add_section(addons.sections, "Detail", 130 * s, 1);
        q_gui_sectionlist_relayout(addons.sections);
    }

    int curves = add_window(ctx, "Curve and wheel", 320, 200, 310, 190, 0);
    int curve = q_gui_curve_new(ctx, curves, 5 * s, 5 * s, 155 * s, 155 * s, 16, NULL, NULL);
    q_gui_curve_set_handle_radius(ctx, curve, 4 * s);
    const float xs[3] = {0, 0.5f, 1}, ys[3] = {0, 0.7f, 1};
    q_gui_curve_set_points(ctx, curve, xs, ys, 3);
    int wheel = q_gui_colorwheel_new(ctx, curves, 170 * s, 5 * s, 135 * s, 135 * s, NULL, NULL);
    q_gui_colorwheel_set(ctx, wheel, 0.5f, 0.3f);

    addons.menu = q_gui_popup_new(ctx, s, addons_pick, NULL);
    if (addons.menu) {
        q_gui_popup_set_title(addons.menu, "DSC0042.NEF");
        q_gui_popup_add_item(addons.menu, 0, "Open", 1, NULL);
        int label = q_gui_popup_add_submenu(addons.menu, 0, "Colour label", NULL);
        q_gui_popup_add_separator(addons.menu, 0);
        int flag = q_gui_popup_add_item(addons.menu, 0, "Flagged", 2, NULL);
        q_gui_popup_set_checked(addons.menu, flag, 1);
        q_gui_popup_add_item(addons.menu, label, "Red", 10, NULL);
        q_gui_popup_add_item(addons.menu, label, "Green", 11, NULL);
        q_gui_popup_open(addons.menu, 40 * s, 210 * s);
        q_gui_popup_open_submenu(addons.menu, label);
    }
}

void free_addons(void)
{
    q_gui_popup_free(&addons.menu);
    q_gui_color_picker_free(&addons.picker);
    q_gui_tree_free(&addons.tree);
    q_gui_sectionlist_free(&addons.sections);
}

// ---- the data page ----

struct DATA_PAGE {
    Q_GUI_TAB_PANEL *tabs;
    Q_GUI_KVTABLE *table;
};
DATA_PAGE data_page = {};

/* A right press on a grid row marks it with a warm colour. */
void grid_context(int id, int row, int, int, void *user)
{
    q_gui_datagrid_set_row_color((Q_GUI_CTX *)user, id, row, al_map_rgb(200, 120, 40));
}

void build_data(Q_GUI_CTX *ctx)
{
    /* the row and text metrics of these kinds follow the UI scale too */
    Q_GUI_STYLE *st = &ctx->style;
    for (float *v : {&st->textarea_padding, &st->item_text_padding, &st->item_height_pad, &st->item_selection_inset,
                     &st->checkbox_max_size, &st->checkbox_mark_margin, &st->checkbox_mark_thickness})
        *v *= s;
    int hex = add_window(ctx, "Hex view", 10, 10, 620, 100, 0);
    int hv = q_gui_add_hexview(ctx, hex, 8 * s, 6 * s, 604 * s, 64 * s);
    unsigned char bytes[56];
    for (int i = 0; i < 56; i++) bytes[i] = (unsigned char)(i < 26 ? 'A' + i : i * 7);
    q_gui_hexview_set_data(ctx, hv, bytes, sizeof bytes);
    q_gui_hexview_set_editable(ctx, hv, 1);
    q_gui_hexview_set_cursor(ctx, hv, 3);

    int code = add_window(ctx, "Syntax view", 10, 120, 300, 140, 0);
    int sv = q_gui_add_syntaxview(ctx, code, 8 * s, 6 * s, 284 * s, 98 * s, Q_GUI_SYNTAX_JAVASCRIPT);
    q_gui_syntaxview_set_text(ctx, sv,
                              "// keep the sharpest frames\n"
                              "const sharp = frames.filter(f => f.score > 0.8);\n"
                              "if (/\\.nef$/i.test(name)) return sharp.length / total;\n"
                              "let label = typeof name === \"string\" ? name : 'none';\n"
                              "for (const f of sharp) keep(f);\n");
    q_gui_syntaxview_set_selection(ctx, sv, 28, 33); /* "const" */

    int table = add_window(ctx, "Data grid", 320, 120, 310, 140, 0);
    int grid = q_gui_add_datagrid(ctx, table, 8 * s, 6 * s, 294 * s, 98 * s, NULL, NULL);
    q_gui_datagrid_add_column(ctx, grid, "Name", 100 * s);
    q_gui_datagrid_add_column(ctx, grid, "Size", 44 * s);
    q_gui_datagrid_add_column(ctx, grid, "Rating", 56 * s);
    q_gui_datagrid_add_column(ctx, grid, "Note", 50 * s);
    const char *rows[][4] = {{"DSC0042.NEF", "24", "5", ""}, {"DSC0007.NEF", "9", "3", ""},
                             {"IMG_1200.CR3", "31", "4", ""}, {"IMG_0099.CR3", "120", "1", ""},
                             {"P1010001.RW2", "18", "2", ""}, {"P1010002.RW2", "18", "0", ""},
                             {"L1004711.DNG", "64", "4", ""}};
    for (auto &r : rows) q_gui_datagrid_add_row(ctx, grid, r);
    q_gui_datagrid_sort(ctx, grid, 1, 1);
    q_gui_datagrid_set_multi_select(ctx, grid, 1);
    q_gui_datagrid_set_row_selected(ctx, grid, 1, 1);
    q_gui_datagrid_set_row_color(ctx, grid, 2, al_map_rgb(60, 140, 90));
    q_gui_datagrid_set_context_callback(ctx, grid, grid_context);
    ((Q_GUI_DATAGRID_DATA *)q_gui_get_widget(ctx, grid)->data)->user = ctx;

    int tabs = add_window(ctx, "Tab panel", 10, 270, 300, 120, 0);
    data_page.tabs = q_gui_tab_create(ctx, tabs, 8 * s, 6 * s, 90 * s, 24 * s, NULL, NULL);
    const char *names[] = {"Exposure", "Colour", "Detail"};
    const ALLEGRO_COLOR bodies[] = {al_map_rgb(40, 70, 120), al_map_rgb(110, 50, 90), al_map_rgb(50, 110, 60)};
    for (int i = 0; i < 3; i++) {
        q_gui_tab_add(data_page.tabs, names[i]);
        char title[32];
        snprintf(title, sizeof title, "%s page", names[i]);
        int page = add_window(ctx, title, 18, 334, 284, 50, Q_GUI_WINDOW_NO_TITLEBAR);
        /* above the panel's window, which a click on a tab raises */
        q_gui_window_set_zorder(ctx, page, Q_GUI_ZORDER_ALWAYS_ON_TOP, 0);
        q_gui_get_window(ctx, page)->theme.bg_normal = bodies[i];
        q_gui_add_label(ctx, page, names[i], 8 * s, 8 * s, 200 * s, 20 * s, 0);
        q_gui_tab_set_panel(data_page.tabs, i, page);
    }
    q_gui_tab_select(data_page.tabs, 0);

    int kv = add_window(ctx, "Key/value table", 320, 270, 310, 120, Q_GUI_WINDOW_SCROLL | Q_GUI_WINDOW_VSCROLL_ONLY);
    data_page.table = q_gui_kvtable_create(ctx, kv, 24 * s, 8 * s, NULL, NULL);
    if (data_page.table) {
        q_gui_kvtable_set_columns(data_page.table, 1, 0, 1);
        q_gui_kvtable_set_placeholders(data_page.table, "key", "value");
        q_gui_kvtable_add_row(data_page.table, "Artist", "A. Photographer", NULL, 1);
        q_gui_kvtable_add_row(data_page.table, "Copyright", "2026", NULL, 0);
        q_gui_kvtable_set_row_tools(data_page.table, 1);
    }
}

void free_data(void)
{
    q_gui_tab_free(&data_page.tabs);
    q_gui_kvtable_free(&data_page.table);
}
} // namespace

/* Mesa leaks a few blocks at exit; under the sanitizers of the test build
 * they must not turn a clean exit into a failure. Its software driver is
 * kept loaded so the report can name it. */
extern "C" const char *__lsan_default_suppressions(void)
{
    return "leak:libGLX_mesa.so\nleak:swrast_dri.so\n";
}

int main(int argc, char **argv)
{
    bool addons_page = false, data = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--scale") && i + 1 < argc) {
            s = (float)atof(argv[++i]);
        } else if (!strcmp(argv[i], "--page") && i + 1 < argc && !strcmp(argv[i + 1], "addons")) {
            addons_page = true;
            i++;
        } else if (!strcmp(argv[i], "--page") && i + 1 < argc && !strcmp(argv[i + 1], "data")) {
            data = true;
            i++;
        } else {
            fprintf(stderr, "usage: velt_gui_gallery [--scale S] [--page addons|data]\n");
            return 2;
        }
    }
    if (!(s >= 1 && s <= 3)) {
        fprintf(stderr, "velt_gui_gallery: the scale must be 1 to 3\n");
        return 2;
    }
    dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_LAZY | RTLD_NODELETE);
    if (!al_init() || !al_init_font_addon() || !al_init_ttf_addon() || !al_init_primitives_addon() ||
        !al_install_keyboard() || !al_install_mouse()) {
        fprintf(stderr, "velt_gui_gallery: Allegro did not start\n");
        return 1;
    }
    al_set_new_display_flags(ALLEGRO_WINDOWED);
    al_set_new_window_position(0, 0);
    al_set_new_window_title("Gallery");
    ALLEGRO_DISPLAY *display = al_create_display(1280, 800);
    if (!display) {
        fprintf(stderr, "velt_gui_gallery: no display\n");
        return 1;
    }
    ALLEGRO_FONT *font = al_load_ttf_font(FONT_PATH, (int)(13 * s + 0.5f), 0);
    if (!font) font = al_create_builtin_font();
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    al_register_event_source(queue, al_get_display_event_source(display));
    al_register_event_source(queue, al_get_keyboard_event_source());
    al_register_event_source(queue, al_get_mouse_event_source());

    Q_GUI_CTX *ctx = q_gui_new_ctx(font);
    if (!ctx) return 1;
    scale_style(ctx);
    q_gui_set_display(ctx, display);
    q_gui_set_display_size(ctx, 1280, 800);
    q_gui_set_event_queue(ctx, queue);
    if (addons_page)
        build_addons(ctx);
    else if (data)
        build_data(ctx);
    else
        build(ctx);

    bool running = true, redraw = true, ready = false;
    while (running) {
        if (redraw) {
            al_set_target_backbuffer(display);
            al_clear_to_color(al_map_rgb(24, 26, 30));
            q_gui_draw(ctx);
            al_flip_display();
            q_gui_draw_detached(ctx);
            redraw = false;
            if (!ready) {
                printf("ready\n");
                fflush(stdout);
                ready = true;
            }
        }
        ALLEGRO_EVENT ev;
        al_wait_for_event(queue, &ev);
        /* the mouse and the keys go through the toolkit (Escape stays the gallery's) */
        const bool input = (ev.type >= ALLEGRO_EVENT_KEY_DOWN && ev.type <= ALLEGRO_EVENT_KEY_UP) ||
                           (ev.type >= ALLEGRO_EVENT_MOUSE_AXES && ev.type <= ALLEGRO_EVENT_MOUSE_BUTTON_UP);
        if (input && !(ev.type == ALLEGRO_EVENT_KEY_DOWN && ev.keyboard.keycode == ALLEGRO_KEY_ESCAPE)) {
            q_gui_process_event(ctx, &ev);
            if (q_gui_needs_redraw(ctx)) redraw = true;
        }
        switch (ev.type) {
        case ALLEGRO_EVENT_KEY_DOWN:
            if (ev.keyboard.keycode == ALLEGRO_KEY_ESCAPE) running = false;
            break;
        case ALLEGRO_EVENT_DISPLAY_CLOSE:
            if (ev.display.source == display)
                running = false;
            else
                q_gui_close_window(ctx, q_gui_window_from_display(ctx, ev.display.source));
            redraw = true;
            break;
        case ALLEGRO_EVENT_DISPLAY_RESIZE:
            al_acknowledge_resize(ev.display.source);
            if (ev.display.source == display) q_gui_set_display_size(ctx, (float)ev.display.width, (float)ev.display.height);
            redraw = true;
            break;
        case ALLEGRO_EVENT_DISPLAY_EXPOSE: redraw = true; break;
        default: break;
        }
    }
    free_addons();
    free_data();
    q_gui_destroy_ctx(&ctx);
    if (ramp) al_destroy_bitmap(ramp);
    al_destroy_event_queue(queue);
    q_gui_forget_font(font);
    al_destroy_font(font);
    al_destroy_display(display);
    return 0;
}
