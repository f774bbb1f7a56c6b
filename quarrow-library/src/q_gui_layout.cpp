/* q_gui_layout: the theme file and the layout file, two JSON documents
 * through which an application keeps the look and the arrangement of its
 * GUI between runs, and the layout keys that tie split panes and data
 * grids to their saved state.
 *
 * The theme file holds the context theme and the style (but the five
 * tooltip fields). The layout file holds every window's place, state,
 * flags, z-order, normalised rectangle and native placement, and the state
 * of keyed split panes and data grids. Loading a layout applies it to the
 * windows that exist and keeps the rest as pending geometry (taken by
 * q_gui_add_window) and pending widget state (taken by
 * q_gui_widget_set_key).
 *
 * Files are written whole through q_file_write_atomic, never in place.
 * Every number read from a file is checked (finite, clamped to its
 * field's range) before it is stored or cast; native sizes and positions
 * are kept on a monitor.
 *
 * Sections: JSON helpers, reading a file, the theme file, saving a
 * layout, loading a layout, layout keys.
 *
 * UI thread only; no lock. */
#include <cjson/cJSON.h>

#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "q_common.h"
#include "q_files.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_json.h"
#include "q_log.h"

#define THEME_FILE_MAX 1048576L  /* bytes */
#define LAYOUT_FILE_MAX 4194304L /* bytes */
// Sizes the stack arrays in widget_object and caps ncols in fill_pending_widget, which bounds the
// loop that writes a pending record's columns.
#define GRID_SAVED_COLUMNS 64
// Counted over all windows of the file together, not per window.
#define PENDING_WIDGETS_MAX 4096 /* saved widget states kept from one file */
// Fits an int exactly, so native positions can be clamped to it and cast. It also lies far from
// INT_MIN, so a position read from a file can never be mistaken for the "no position" marker.
#define COORD_MAX 1e7            /* largest position or size taken from a file */

// ---- JSON helpers ----

void _theme_json_put_color(cJSON *object, const char *name, ALLEGRO_COLOR colour)
{
    // The colour is stored as four 8-bit channels in the order r, g, b, a; a red component of 1.0
    // goes out as 255.
    unsigned char r, g, b, a;
    al_unmap_rgba(colour, &r, &g, &b, &a);
    const int values[4] = {r, g, b, a};
    cJSON *array = cJSON_CreateIntArray(values, 4);
    // Without memory the key is simply left out, and a later load keeps the colour it already has.
    if (array) cJSON_AddItemToObject(object, name, array);
}

/* A number's low 8 bits after truncation; 0 for a non-number or a value
 * that is not finite. */
static int colour_byte(const cJSON *item)
{
    double v;
    if (q_json_number(item, -2147483648.0, 2147483647.0, &v) != Q_JSON_FINITE) return 0;
    // The range above makes the cast well defined; the mask then wraps instead of saturating, so
    // 300 gives 44 and -1 gives 255.
    return (int)((long long)v & 0xFF);
}

// The fallback replaces the whole colour when the key is missing, is no array or has fewer than
// four items. A bad item inside a long enough array only makes that channel 0, and items past the
// fourth are ignored.
ALLEGRO_COLOR _theme_json_get_color(const cJSON *object, const char *name, ALLEGRO_COLOR fallback)
{
    const cJSON *array = cJSON_GetObjectItemCaseSensitive(object, name);
    if (!cJSON_IsArray(array) || cJSON_GetArraySize(array) < 4) return fallback;
    int v[4];
    for (int i = 0; i < 4; i++) v[i] = colour_byte(cJSON_GetArrayItem(array, i));
    return al_map_rgba((unsigned char)v[0], (unsigned char)v[1], (unsigned char)v[2], (unsigned char)v[3]);
}

/* The finite number of the key, clamped to [lo, hi]; 0 when missing, of
 * another type or not finite (the caller keeps its value). */
static int get_number(const cJSON *object, const char *name, double lo, double hi, double *out)
{
    // Read into a local first, so that *out stays untouched on failure. read_float, read_int and
    // the callers that preset a default depend on this.
    double v;
    if (q_json_member_number(object, name, lo, hi, &v) != Q_JSON_FINITE) return 0;
    *out = v;
    return 1;
}

// Leaves the field alone when the key gives no finite number, so the value already in the field
// serves as the default.
static void read_float(const cJSON *object, const char *name, double lo, double hi, float *field)
{
    double v;
    if (get_number(object, name, lo, hi, &v)) *field = (float)v;
}

// Works as read_float does, for integers. The bounds are ints, so the clamped double always fits
// the cast, which drops the fraction: 2.9 is stored as 2.
static void read_int(const cJSON *object, const char *name, int lo, int hi, int *field)
{
    double v;
    if (get_number(object, name, lo, hi, &v)) *field = (int)v;
}

// For array elements, which have no key to look up. The fallback is returned, not left in a field,
// because the caller is filling a fresh record.
static int item_number(const cJSON *item, double lo, double hi, double fallback)
{
    double v;
    return q_json_number(item, lo, hi, &v) == Q_JSON_FINITE ? (int)v : (int)fallback;
}

/* Prints the document and writes it with a final line feed. */
static int write_document(cJSON *root, const char *filepath)
{
    char *text = cJSON_Print(root);
    if (!text) return -1;
    const size_t n = strlen(text);
    // Room for the text, the line feed and one spare byte. For "{}" that is 4 bytes, of which 3
    // are written.
    char *file = (char *)_gui_calloc_at(n + 2, 1, "file", "char", __FILE__, __func__, __LINE__);
    int rc = -1;
    if (file) {
        memcpy(file, text, n);
        file[n] = '\n';
        rc = q_file_write_atomic(filepath, file, n + 1, 0644) ? 0 : -1;
        if (rc != 0) q_log(LOG_ERR, "q_gui: cannot write %s", filepath);
    }
    // The two buffers come from different allocators: cJSON made text, so cJSON must release it.
    free(file);
    cJSON_free(text);
    return rc;
}

// ---- reading a file ----

/* The parsed document of a file of 1..limit bytes, or NULL. */
static cJSON *read_document(const char *filepath, long limit, int layout)
{
    FILE *f = q_file_fopen_regular(filepath, NULL);
    if (!f) {
        // The layout flag does nothing but enable this message; a missing theme file is reported
        // only through the return value.
        if (layout) q_log(LOG_DEBUG, "q_gui_load_layout_json: %s not found (first run?)", filepath);
        return NULL;
    }
    cJSON *root = NULL;
    char *buffer = NULL;
    // Starting at -1 lets a failed seek or a failed ftell fall into the same size test as an empty
    // file.
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) size = ftell(f);
    // The size is judged before any memory is asked for, and a file of exactly limit bytes is
    // still accepted. The seek back to the start comes last, so it runs only for a file that will
    // be read.
    if (size <= 0 || size > limit || fseek(f, 0, SEEK_SET) != 0) goto done;
    buffer = (char *)_gui_calloc_at((size_t)size + 1, 1, "buffer", "char", __FILE__, __func__, __LINE__);
    if (!buffer) goto done;
    // A short read gives up here, so a partly read document is never parsed.
    if (fread(buffer, 1, (size_t)size, f) != (size_t)size) goto done;
    // cJSON_Parse expects a terminated string; this is what the extra byte in the allocation is
    // for.
    buffer[size] = 0;
    root = cJSON_Parse(buffer);
// Shared by success and failure. root is still NULL unless the parse worked, and the parsed tree
// holds its own copies of the strings, so the buffer can go.
done:
    free(buffer);
    fclose(f);
    return root;
}

// ---- the theme file ----

namespace {

// Tells the save and load loops which type to cast a field's address to; a row with the wrong type
// would read or write the record's memory as something else.
enum FieldType { F_FLOAT, F_INT, F_COLOUR };
// One row drives both directions: name is the JSON key, offset the field's byte position in
// Q_GUI_STYLE. A field added to the table is therefore saved and loaded with no other code.
struct StyleField {
    const char *name;
    size_t offset;
    FieldType type;
    double lo, hi; /* range of a number read from a file */
};

// The key is made from the field's own name, so renaming a style field also changes the key, and
// files written earlier no longer set it.
#define SF(n) {#n, offsetof(Q_GUI_STYLE, n), F_FLOAT, -1e6, 1e6}
// The range is unused for colours, which _theme_json_get_color reads channel by channel.
#define SC(n) {#n, offsetof(Q_GUI_STYLE, n), F_COLOUR, 0, 0}
// The bounds must fit an int, because the loader casts them to int before it clamps.
#define SI(n, lo, hi) {#n, offsetof(Q_GUI_STYLE, n), F_INT, lo, hi}

/* The style's fields in the file's order: the record's, but shape_mode
 * right after dropmenu_max_visible and without the tooltip's five. */
const StyleField STYLE_FIELDS[] = {
    SF(titlebar_h), SF(min_win_w), SF(min_win_h), SF(title_padding), SF(title_max_w_reserve), SF(tb_btn_size),
    SF(tb_btn_spacing), SF(tb_btn_right_margin), SF(tb_btn_glyph_thickness), SF(scrollbar_size),
    SF(scrollbar_thumb_min), SF(scrollbar_thumb_padding), SF(scrollbar_thumb_corner_r), SC(scrollbar_track_color),
    SC(scrollbar_thumb_color), SF(global_scrollbar_size), SF(global_scrollbar_thumb_min),
    SF(global_scrollbar_thumb_padding), SF(global_scrollbar_thumb_corner_r), SF(global_scrollbar_border_thickness),
    SC(global_scrollbar_track_color), SC(global_scrollbar_thumb_color), SC(global_scrollbar_thumb_border_color),
    SF(grip_size), SF(grip_line_thickness), SC(grip_color), SF(slider_track_size), SF(slider_track_corner_r),
    SF(slider_track_border_thickness), SF(slider_handle_min_r), SF(slider_handle_edge_offset),
    SF(slider_handle_border_thickness), SF(slider_value_label_offset), SF(textarea_padding),
    SF(textarea_cursor_width), SF(textarea_cursor_blink_period), SF(checkbox_max_size), SF(checkbox_mark_margin),
    SF(checkbox_mark_thickness), SF(checkbox_label_gap), SF(checkbox_label_offset), SF(radio_circle_min_r),
    SF(radio_circle_border_thickness), SF(radio_inner_offset), SF(radio_label_gap), SF(listbox_default_item_height),
    SF(radiolist_default_item_height), SI(combobox_max_visible, 0, 100000), SI(dropmenu_max_visible, 0, 100000),
    SI(shape_mode, -1000000, 1000000), SF(item_text_padding), SF(item_selection_inset), SF(item_height_pad),
    SF(dropdown_arrow_reserve), SF(dropdown_arrow_thickness), SF(dropdown_arrow_half_h), SF(dropdown_arrow_half_w),
    SF(dropdown_border_thickness), SF(label_padding), SF(link_underline_thickness), SC(link_color_normal),
    SC(link_color_hover), SF(scroll_step), SF(global_scroll_step), SF(combobox_max_dropdown_width),
};
// Adding or dropping a row stops the build until the count here is changed as well. It checks only
// the number of rows, not their types or order.
static_assert(sizeof STYLE_FIELDS / sizeof STYLE_FIELDS[0] == 65, "the theme file holds 65 style keys");

// The same idea as StyleField, without type or range since each entry is a colour.
struct ThemeColour {
    const char *name;
    size_t offset;
};
#define TC(n) {#n, offsetof(Q_GUI_THEME, n)}
// The theme's three plain numbers, border_thickness, corner_rx and corner_ry, are not in this
// table; both functions below handle them by hand.
const ThemeColour THEME_COLOURS[] = {TC(bg_normal),     TC(bg_hover),    TC(bg_active),   TC(border_normal),
                                     TC(border_hover),  TC(border_active), TC(text_normal), TC(text_hover),
                                     TC(text_active),   TC(selection_color)};

} // namespace

// Builds the whole tree in memory before anything is written, so a failure on the way returns -1
// with the existing file untouched.
int q_gui_save_theme_json(Q_GUI_CTX *ctx, const char *filepath)
{
    q_check(ctx, return -1);
    q_check(filepath, return -1);
    int rc = -1;
    // theme and style are declared here, ahead of the first goto, because C++ does not let a jump
    // to done pass over their initialisation.
    cJSON *root = cJSON_CreateObject(), *theme = NULL, *style = NULL;
    if (!root) return -1;
    theme = cJSON_AddObjectToObject(root, "theme");
    if (!theme) goto done;
    for (const ThemeColour &c : THEME_COLOURS)
        _theme_json_put_color(theme, c.name, *(const ALLEGRO_COLOR *)((const char *)&ctx->theme + c.offset));
    cJSON_AddNumberToObject(theme, "border_thickness", ctx->theme.border_thickness);
    cJSON_AddNumberToObject(theme, "corner_rx", ctx->theme.corner_rx);
    cJSON_AddNumberToObject(theme, "corner_ry", ctx->theme.corner_ry);
    style = cJSON_AddObjectToObject(root, "style");
    if (!style) goto done;
    for (const StyleField &f : STYLE_FIELDS) {
        // The char pointer makes the offset count in bytes; the switch then restores the real
        // type.
        const char *at = (const char *)&ctx->style + f.offset;
        switch (f.type) {
        case F_FLOAT: cJSON_AddNumberToObject(style, f.name, *(const float *)at); break;
        case F_INT: cJSON_AddNumberToObject(style, f.name, *(const int *)at); break;
        case F_COLOUR: _theme_json_put_color(style, f.name, *(const ALLEGRO_COLOR *)at); break;
        }
    }
    rc = write_document(root, filepath);
done:
    cJSON_Delete(root);
    return rc;
}

// The two sections are independent, and a missing section or key leaves the current values. The
// result is 0 as soon as the file parses, even if it holds neither section.
int q_gui_load_theme_json(Q_GUI_CTX *ctx, const char *filepath)
{
    q_check(ctx, return -1);
    q_check(filepath, return -1);
    cJSON *root = read_document(filepath, THEME_FILE_MAX, 0);
    if (!root) return -1;
    const cJSON *theme = cJSON_GetObjectItemCaseSensitive(root, "theme");
    if (cJSON_IsObject(theme)) {
        Q_GUI_THEME *t = &ctx->theme;
        for (const ThemeColour &c : THEME_COLOURS) {
            // The field's current colour is passed as the fallback, so a missing key changes
            // nothing.
            ALLEGRO_COLOR *field = (ALLEGRO_COLOR *)((char *)t + c.offset);
            *field = _theme_json_get_color(theme, c.name, *field);
        }
        read_float(theme, "border_thickness", -1e6, 1e6, &t->border_thickness);
        read_float(theme, "corner_rx", -1e6, 1e6, &t->corner_rx);
        read_float(theme, "corner_ry", -1e6, 1e6, &t->corner_ry);
        // Each window and each widget carries its own copy of the theme, so the new one has to be
        // copied down to them once all its fields are read. This also replaces a theme set on a
        // single window or widget. The style below is stored in the context only.
        list_foreach(ctx->windows, wn) {
            Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)wn->ptr;
            if (!win) continue;
            win->theme = *t;
            list_foreach(win->widgets, node) {
                Q_GUI_WIDGET *wgt = (Q_GUI_WIDGET *)node->ptr;
                if (wgt) wgt->theme = *t;
            }
        }
    }
    const cJSON *style = cJSON_GetObjectItemCaseSensitive(root, "style");
    if (cJSON_IsObject(style)) {
        for (const StyleField &f : STYLE_FIELDS) {
            char *at = (char *)&ctx->style + f.offset;
            switch (f.type) {
            case F_FLOAT: read_float(style, f.name, f.lo, f.hi, (float *)at); break;
            case F_INT: read_int(style, f.name, (int)f.lo, (int)f.hi, (int *)at); break;
            case F_COLOUR: *(ALLEGRO_COLOR *)at = _theme_json_get_color(style, f.name, *(ALLEGRO_COLOR *)at); break;
            }
        }
    }
    cJSON_Delete(root);
    return 0;
}

// ---- saving a layout ----

static cJSON *widget_object(const Q_GUI_WIDGET *wgt)
{
    cJSON *o = cJSON_CreateObject();
    if (!o) return NULL;
    cJSON_AddStringToObject(o, "key", wgt->key);
    if (wgt->kind == Q_GUI_KIND_SPLITPANE) {
        cJSON_AddStringToObject(o, "kind", "splitpane");
        cJSON_AddNumberToObject(o, "ratio", ((const Q_GUI_SPLITPANE_DATA *)wgt->data)->ratio);
        return o;
    }
    // Whatever is not a split pane is read as a grid here. This holds because window_object passes
    // only those two kinds, with data set; a third kind needs its own branch before this cast.
    const Q_GUI_DATAGRID_DATA *gd = (const Q_GUI_DATAGRID_DATA *)wgt->data;
    const int n = gd->ncols > GRID_SAVED_COLUMNS ? GRID_SAVED_COLUMNS : (int)gd->ncols;
    int order[GRID_SAVED_COLUMNS], visible[GRID_SAVED_COLUMNS];
    double width[GRID_SAVED_COLUMNS];
    // The arrays are indexed differently: order[i] names the column shown at place i, while
    // visible[i] and width[i] belong to column i itself. Without an order array, or with an entry
    // outside the grid, the place's own number is written: in a 3-column grid an order[1] of 7 is
    // saved as 1.
    for (int i = 0; i < n; i++) {
        order[i] = gd->order && gd->order[i] < gd->ncols ? (int)gd->order[i] : i;
        visible[i] = gd->cols[i].visible ? 1 : 0;
        width[i] = gd->cols[i].width;
    }
    cJSON_AddStringToObject(o, "kind", "datagrid");
    cJSON_AddNumberToObject(o, "ncols", n);
    cJSON_AddItemToObject(o, "order", cJSON_CreateIntArray(order, n));
    cJSON_AddItemToObject(o, "visible", cJSON_CreateIntArray(visible, n));
    cJSON_AddItemToObject(o, "width", cJSON_CreateDoubleArray(width, n));
    return o;
}

/* A newer window (higher id) has the same title. */
static int superseded(Q_GUI_CTX *ctx, const Q_GUI_WINDOW *win)
{
    list_foreach(ctx->windows, node) {
        const Q_GUI_WINDOW *other = (const Q_GUI_WINDOW *)node->ptr;
        if (other && other->id > win->id && !strncmp(other->title, win->title, Q_GUI_TEXT_FIELD)) return 1;
    }
    return 0;
}

// Returns a new object that the caller must attach or delete, or NULL without memory.
static cJSON *window_object(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win)
{
    cJSON *o = cJSON_CreateObject();
    if (!o) return NULL;
    // For a detached window the attached_ rectangle and flags are written, so x, y, w and h in the
    // file describe a place in the context's own display in both cases.
    const int detached = win->native_display != NULL;
    cJSON_AddStringToObject(o, "title", win->title);
    cJSON_AddNumberToObject(o, "x", detached ? win->attached_x : win->x);
    cJSON_AddNumberToObject(o, "y", detached ? win->attached_y : win->y);
    cJSON_AddNumberToObject(o, "w", detached ? win->attached_w : win->w);
    cJSON_AddNumberToObject(o, "h", detached ? win->attached_h : win->h);
    // Only the bits of 0x43 are kept between runs. apply_entry and keep_pending_geometry use the
    // same mask, so the three must be changed together.
    cJSON_AddNumberToObject(o, "state", win->state & 0x43);
    cJSON_AddNumberToObject(o, "flags", detached ? win->attached_flags : win->flags);
    if (win->native) {
        // A window that is native but not detached right now is saved with its remembered size and
        // position; a detached one has them replaced by live values from its display.
        float nw = win->native_w, nh = win->native_h;
        int px = win->native_pos_x, py = win->native_pos_y;
        if (detached) {
            nw = (float)al_get_display_width(win->native_display);
            nh = (float)al_get_display_height(win->native_display);
            _native_window_position(ctx, win, &px, &py);
        }
        cJSON_AddNumberToObject(o, "native", 1);
        cJSON_AddNumberToObject(o, "detach_flags", win->detach_flags);
        if (nw > 0 && nh > 0) {
            cJSON_AddNumberToObject(o, "native_w", nw);
            cJSON_AddNumberToObject(o, "native_h", nh);
        }
        // INT_MIN marks an unknown position. The keys are then left out, and apply_entry turns
        // their absence back into INT_MIN.
        if (px != INT_MIN && py != INT_MIN) {
            cJSON_AddNumberToObject(o, "native_pos_x", px);
            cJSON_AddNumberToObject(o, "native_pos_y", py);
        }
    }
    cJSON_AddNumberToObject(o, "z_order", win->z_order);
    cJSON_AddNumberToObject(o, "z_value", win->z_value);
    cJSON_AddNumberToObject(o, "norm_x", win->norm_x);
    cJSON_AddNumberToObject(o, "norm_y", win->norm_y);
    cJSON_AddNumberToObject(o, "norm_w", win->norm_w);
    cJSON_AddNumberToObject(o, "norm_h", win->norm_h);
    cJSON_AddNumberToObject(o, "autofit_flags", win->autofit_flags);
    cJSON_AddNumberToObject(o, "autofit_border", win->autofit_border);
    cJSON_AddNumberToObject(o, "resize_policy", win->resize_policy);
    cJSON *widgets = NULL;
    list_foreach(win->widgets, node) {
        const Q_GUI_WIDGET *wgt = (const Q_GUI_WIDGET *)node->ptr;
        // Without a key there would be nothing to tie the saved state to on the next run.
        if (!wgt || !wgt->key[0] || !wgt->data) continue;
        if (wgt->kind != Q_GUI_KIND_SPLITPANE && wgt->kind != Q_GUI_KIND_DATAGRID) continue;
        // The array is created on the first keyed widget, so windows without any have no "widgets"
        // member, which keep_pending_widgets treats as nothing saved.
        if (!widgets) widgets = cJSON_AddArrayToObject(o, "widgets");
        cJSON *wo = widgets ? widget_object(wgt) : NULL;
        if (wo) cJSON_AddItemToArray(widgets, wo);
    }
    return o;
}

// Titles are the only link between a saved entry and a window, so the function must choose which
// of several windows with one title to write.
int q_gui_save_layout_json(Q_GUI_CTX *ctx, const char *filepath)
{
    q_check(ctx, return -1);
    q_check(filepath, return -1);
    q_check(ctx->windows, return -1);
    cJSON *root = cJSON_CreateObject();
    if (!root) return -1;
    int rc = -1;
    cJSON *windows = NULL;
    cJSON_AddNumberToObject(root, "version", 1);
    // The display size goes along so that a load on a display of another size can scale positions.
    cJSON_AddNumberToObject(root, "display_w", ctx->display_w);
    cJSON_AddNumberToObject(root, "display_h", ctx->display_h);
    windows = cJSON_AddArrayToObject(root, "windows");
    if (!windows) goto done;
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (!win) continue;
        // A closed window is dropped when a newer one carries its title, since its entry could
        // otherwise be taken for the newer window's. Open windows and untitled ones are always
        // written.
        if (!(win->state & Q_GUI_WIN_OPEN) && win->title[0] && superseded(ctx, win)) continue;
        cJSON *o = window_object(ctx, win);
        // One window that cannot be built abandons the save before the file is touched, so the
        // previous layout remains instead of a partial one.
        if (!o) goto done;
        cJSON_AddItemToArray(windows, o);
    }
    rc = write_document(root, filepath);
done:
    cJSON_Delete(root);
    return rc;
}

// ---- loading a layout ----

static const char *entry_title(const cJSON *entry)
{
    // The returned string belongs to the parsed tree and must not be used after the root is
    // deleted.
    const cJSON *t = cJSON_GetObjectItemCaseSensitive(entry, "title");
    return cJSON_IsString(t) && t->valuestring ? t->valuestring : NULL;
}

static int entry_open(const cJSON *entry)
{
    double state;
    // An entry without a usable state counts as closed. The range check comes first, so state is
    // only cast once it has been set and fits an int.
    return get_number(entry, "state", INT_MIN, INT_MAX, &state) && ((int)state & Q_GUI_WIN_OPEN);
}

/* Sorting entries by title, then by position, to find closed duplicates. */
struct TitledEntry {
    // Borrowed from the parsed tree, not copied.
    const char *title;
    int index;
};
static int compare_titled(const void *a, const void *b)
{
    const TitledEntry *x = (const TitledEntry *)a, *y = (const TitledEntry *)b;
    const int c = strncmp(x->title, y->title, Q_GUI_TEXT_FIELD);
    // The position breaks ties because qsort does not keep equal items in order, and
    // mark_closed_duplicates needs to know which entry came later in the file.
    return c ? c : (x->index > y->index) - (x->index < y->index);
}

/* Marks consumed each closed titled entry with a later open one of its
 * title. 0, or -1 without memory. */
static int mark_closed_duplicates(const cJSON *const *entries, int n, unsigned char *consumed)
{
    TitledEntry *titled = (TitledEntry *)_gui_calloc_at((size_t)n, sizeof(TitledEntry), "titled", "TitledEntry",
                                                        __FILE__, __func__, __LINE__);
    if (!titled) return -1;
    int count = 0;
    for (int i = 0; i < n; i++) {
        const char *t = entry_title(entries[i]);
        if (t) titled[count++] = {t, i};
    }
    qsort(titled, (size_t)count, sizeof *titled, compare_titled);
    // Takes the sorted array from its end, one run of equal titles [start, end) at a time.
    for (int end = count; end > 0;) {
        int start = end - 1;
        while (start > 0 && !strncmp(titled[start - 1].title, titled[end - 1].title, Q_GUI_TEXT_FIELD)) start--;
        int later_open = 0;
        // Walks the run from the last entry in the file to the first. With one title saved as
        // closed, open, closed, the last entry is kept, the middle one sets later_open, and the
        // first is marked consumed, so a window of that title will take the open entry.
        for (int k = end - 1; k >= start; k--) {
            const int i = titled[k].index;
            if (entry_open(entries[i]))
                later_open = 1;
            else if (later_open)
                consumed[i] = 1;
        }
        end = start;
    }
    free(titled);
    return 0;
}

/* A native size and position kept on the monitor that holds the position
 * (else the first monitor), when the monitors can be asked. */
static void keep_on_monitor(Q_GUI_WINDOW *win)
{
    ALLEGRO_MONITOR_INFO mon;
    // Both halves of the position must be known; otherwise the monitor at 0, 0 is asked for, and
    // only the size is limited.
    const int have_pos = win->native_pos_x != INT_MIN && win->native_pos_y != INT_MIN;
    if (!_native_pick_monitor(have_pos ? win->native_pos_x : 0, have_pos ? win->native_pos_y : 0, &mon)) return;
    const float mw = (float)(mon.x2 - mon.x1), mh = (float)(mon.y2 - mon.y1);
    if (mw <= 0 || mh <= 0) return;
    // The size is cut down first, because the position limits below are computed from it.
    if (win->native_w > mw) win->native_w = mw;
    if (win->native_h > mh) win->native_h = mh;
    if (!have_pos) return;
    // An unknown size counts as one pixel, so the position is still brought onto the monitor.
    const int w = win->native_w > 0 ? (int)win->native_w : 1, h = win->native_h > 0 ? (int)win->native_h : 1;
    // The largest origin at which the window still fits. On a monitor from 0 to 1920 an 800 wide
    // window gets a max_x of 1120, so a saved 1500 becomes 1120. A window as wide as the monitor
    // gets the left edge.
    const int max_x = mon.x2 - w > mon.x1 ? mon.x2 - w : mon.x1, max_y = mon.y2 - h > mon.y1 ? mon.y2 - h : mon.y1;
    if (win->native_pos_x < mon.x1) win->native_pos_x = mon.x1;
    if (win->native_pos_x > max_x) win->native_pos_x = max_x;
    if (win->native_pos_y < mon.y1) win->native_pos_y = mon.y1;
    if (win->native_pos_y > max_y) win->native_pos_y = max_y;
}

/* Applies a saved entry to an existing window: 1 when the window should be
 * detached again now. */
static int apply_entry(Q_GUI_CTX *ctx, Q_GUI_WINDOW *win, const cJSON *e, double rx, double ry)
{
    double v;
    float x = win->x, y = win->y;
    if (get_number(e, "x", -COORD_MAX, COORD_MAX, &v)) x = (float)v;
    if (get_number(e, "y", -COORD_MAX, COORD_MAX, &v)) y = (float)v;
    // With a layout saved on a 1920 wide display and loaded on a 1280 wide one, rx is 2/3 and a
    // saved x of 960 lands at 640.
    x = (float)(x * rx);
    y = (float)(y * ry);
    read_float(e, "w", 0, COORD_MAX, &win->w);
    read_float(e, "h", 0, COORD_MAX, &win->h);
    // A display size of 0 or less gives nothing to measure against, so the limits are skipped for
    // that axis.
    if (ctx->display_w > 0) {
        // An origin outside the display goes to 0, not to the nearest edge: on a 1280 wide display
        // 1400 becomes 0.
        if (x < 0 || x > ctx->display_w) x = 0;
        // The minimum is applied before the display's size, so on a display narrower than 20 the
        // display wins.
        if (win->w < 20) win->w = 20;
        if (win->w > ctx->display_w) win->w = ctx->display_w;
    }
    if (ctx->display_h > 0) {
        if (y < 0 || y > ctx->display_h) y = 0;
        if (win->h < 20) win->h = 20;
        if (win->h > ctx->display_h) win->h = ctx->display_h;
    }
    win->x = x;
    win->y = y;
    int state = 0;
    if (get_number(e, "state", INT_MIN, INT_MAX, &v)) {
        state = (int)v;
        // The other bits keep their live values: a window state of 0x84 with a saved 0x41 becomes
        // 0xC5.
        win->state = (win->state & ~0x43) | (state & 0x43);
    }
    read_int(e, "flags", 0, INT_MAX, &win->flags);
    // A value outside the known orders falls back to normal, unlike the plain numbers here, which
    // are clamped to the nearest limit.
    if (get_number(e, "z_order", INT_MIN, INT_MAX, &v))
        win->z_order = v >= Q_GUI_ZORDER_NORMAL && v <= Q_GUI_ZORDER_POPUP ? (int)v : Q_GUI_ZORDER_NORMAL;
    read_int(e, "z_value", INT_MIN, INT_MAX, &win->z_value);
    read_float(e, "norm_x", -COORD_MAX, COORD_MAX, &win->norm_x);
    read_float(e, "norm_y", -COORD_MAX, COORD_MAX, &win->norm_y);
    read_float(e, "norm_w", -COORD_MAX, COORD_MAX, &win->norm_w);
    read_float(e, "norm_h", -COORD_MAX, COORD_MAX, &win->norm_h);
    read_int(e, "autofit_flags", 0, INT_MAX, &win->autofit_flags);
    read_float(e, "autofit_border", -COORD_MAX, COORD_MAX, &win->autofit_border);
    if (get_number(e, "resize_policy", INT_MIN, INT_MAX, &v))
        win->resize_policy = v >= Q_GUI_RESIZE_POLICY_NONE && v <= Q_GUI_RESIZE_POLICY_SCALE ? (int)v : 0;
    // The rest concerns native windows only. A missing or zero value leaves the window's native
    // settings as they are.
    if (!get_number(e, "native", -1, 1, &v) || v == 0) return 0;
    // Must follow the limits and the flags above: these fields are what window_object writes while
    // the window is detached.
    win->attached_x = win->x;
    win->attached_y = win->y;
    win->attached_w = win->w;
    win->attached_h = win->h;
    win->attached_flags = win->flags;
    win->detach_flags = 0;
    read_int(e, "detach_flags", 0, Q_GUI_DETACH_RESIZABLE | Q_GUI_DETACH_FOLLOW | Q_GUI_DETACH_FRAMELESS,
             &win->detach_flags);
    // Size and position are reset before reading, so a key missing from the file means "unknown"
    // and not whatever the window had before.
    win->native_w = win->native_h = 0;
    read_float(e, "native_w", 0, COORD_MAX, &win->native_w);
    read_float(e, "native_h", 0, COORD_MAX, &win->native_h);
    win->native_pos_x = win->native_pos_y = INT_MIN;
    read_int(e, "native_pos_x", -(int)COORD_MAX, (int)COORD_MAX, &win->native_pos_x);
    read_int(e, "native_pos_y", -(int)COORD_MAX, (int)COORD_MAX, &win->native_pos_y);
    keep_on_monitor(win);
    win->native = 1;
    // Detaching now takes an event queue, an open window and no native display yet. Otherwise the
    // window still keeps native set along with the placement just read.
    return ctx->event_queue && (win->state & Q_GUI_WIN_OPEN) && !win->native_display;
}

/* Pending geometry of the unconsumed titled entries that match no window. */
static void keep_pending_geometry(Q_GUI_CTX *ctx, const cJSON *const *entries, int n, const unsigned char *consumed,
                                  double rx, double ry)
{
    // Geometry left from an earlier load is dropped first, even when this file brings none.
    free(ctx->pending_layout);
    ctx->pending_layout = NULL;
    ctx->pending_layout_count = 0;
    int count = 0;
    // The first pass counts and the second fills. Both must apply the same tests, or k could run
    // past the array allocated between them.
    for (int pass = 0; pass < 2; pass++) {
        int k = 0;
        for (int i = 0; i < n; i++) {
            const char *t = entry_title(entries[i]);
            if (consumed[i] || !t || !t[0]) continue;
            int matched = 0;
            list_foreach(ctx->windows, node) {
                const Q_GUI_WINDOW *win = (const Q_GUI_WINDOW *)node->ptr;
                // An unconsumed entry is dropped too when its title is already in use. With two
                // open entries and one window of the same title, the window takes the first entry
                // and the second is not kept for a later window.
                if (win && !strncmp(win->title, t, Q_GUI_TEXT_FIELD)) matched = 1;
            }
            if (matched) continue;
            if (pass == 0) {
                count++;
                continue;
            }
            Q_GUI_PENDING_GEOM *g = &ctx->pending_layout[k++];
            _copy_text_field(g->title, sizeof g->title, t);
            double v;
            g->x = get_number(entries[i], "x", -COORD_MAX, COORD_MAX, &v) ? (float)(v * rx) : 0;
            g->y = get_number(entries[i], "y", -COORD_MAX, COORD_MAX, &v) ? (float)(v * ry) : 0;
            g->w = get_number(entries[i], "w", 0, COORD_MAX, &v) ? (float)(v * rx) : 0;
            g->h = get_number(entries[i], "h", 0, COORD_MAX, &v) ? (float)(v * ry) : 0;
            g->state = get_number(entries[i], "state", INT_MIN, INT_MAX, &v) ? (int)v & 0x43 : 0;
        }
        if (pass == 0) {
            if (count == 0) return;
            ctx->pending_layout = (Q_GUI_PENDING_GEOM *)_gui_calloc_at(
                (size_t)count, sizeof(Q_GUI_PENDING_GEOM), "ctx->pending_layout", "Q_GUI_PENDING_GEOM", __FILE__,
                __func__, __LINE__);
            // Without memory the count stays 0 and the load still succeeds, only with nothing
            // pending.
            if (!ctx->pending_layout) return;
        } else {
            ctx->pending_layout_count = k;
        }
    }
}

/* Whether a widgets element is kept: a non-empty key and a known kind. */
static int widget_kind(const cJSON *element)
{
    const cJSON *key = cJSON_GetObjectItemCaseSensitive(element, "key");
    const cJSON *kind = cJSON_GetObjectItemCaseSensitive(element, "kind");
    if (!cJSON_IsString(key) || !key->valuestring || !key->valuestring[0]) return 0;
    if (!cJSON_IsString(kind) || !kind->valuestring) return 0;
    if (!strcmp(kind->valuestring, "splitpane")) return Q_GUI_KIND_SPLITPANE;
    if (!strcmp(kind->valuestring, "datagrid")) return Q_GUI_KIND_DATAGRID;
    // Zero tells keep_pending_widgets to skip the element, so neither kind constant may be 0.
    return 0;
}

// The element must have passed widget_kind: the key's string is used here without another check.
static void fill_pending_widget(Q_GUI_PENDING_WIDGET *pw, const char *title, const cJSON *element, int kind)
{
    // Clearing the record also resets applied, the flag by which q_gui_widget_set_key hands out
    // each state once.
    memset(pw, 0, sizeof *pw);
    _copy_text_field(pw->title, sizeof pw->title, title);
    _copy_text_field(pw->key, sizeof pw->key, cJSON_GetObjectItemCaseSensitive(element, "key")->valuestring);
    pw->kind = kind;
    if (kind == Q_GUI_KIND_SPLITPANE) {
        double v;
        // Limited to 0..1 only; the pane's own limits are applied when a widget claims the state.
        pw->ratio = get_number(element, "ratio", 0, 1, &v) ? (float)v : 0.5f;
        return;
    }
    double v;
    pw->ncols = get_number(element, "ncols", 0, GRID_SAVED_COLUMNS, &v) ? (int)v : 0;
    const cJSON *order = cJSON_GetObjectItemCaseSensitive(element, "order");
    const cJSON *visible = cJSON_GetObjectItemCaseSensitive(element, "visible");
    const cJSON *width = cJSON_GetObjectItemCaseSensitive(element, "width");
    for (int i = 0; i < pw->ncols; i++) {
        const cJSON *o = cJSON_IsArray(order) ? cJSON_GetArrayItem(order, i) : NULL;
        // Numbers outside the range end up as -1 or 64. Neither names a column of a grid with at
        // most 64 columns, so apply_grid_state passes over them.
        pw->order[i] = o ? item_number(o, -1, GRID_SAVED_COLUMNS, i) : i;
        const cJSON *vis = cJSON_IsArray(visible) ? cJSON_GetArrayItem(visible, i) : NULL;
        // A missing element means visible. A present one must be true or a non-zero number;
        // anything else hides the column.
        pw->visible[i] = !vis || (cJSON_IsNumber(vis) && vis->valuedouble != 0) || cJSON_IsTrue(vis);
        const cJSON *wd = cJSON_IsArray(width) ? cJSON_GetArrayItem(width, i) : NULL;
        double w;
        // Zero stands for "no width saved" and makes apply_grid_state leave the column as wide as
        // it is.
        pw->width[i] = q_json_number(wd, 0, 1e6, &w) == Q_JSON_FINITE && w > 0 ? (float)w : 0;
    }
}

// Takes no consumed marks: state is kept even for windows that already exist, because a widget
// claims it only when it is given its key.
static void keep_pending_widgets(Q_GUI_CTX *ctx, const cJSON *const *entries, int n)
{
    free(ctx->pending_widgets);
    ctx->pending_widgets = NULL;
    ctx->pending_widgets_count = 0;
    int count = 0;
    for (int pass = 0; pass < 2; pass++) {
        int k = 0;
        // The limit is tested here as well, since the break inside only leaves the loop over one
        // window's widgets.
        for (int i = 0; i < n && k < PENDING_WIDGETS_MAX; i++) {
            const char *t = entry_title(entries[i]);
            const cJSON *widgets = cJSON_GetObjectItemCaseSensitive(entries[i], "widgets");
            if (!t || !t[0] || !cJSON_IsArray(widgets)) continue;
            const cJSON *element;
            cJSON_ArrayForEach(element, widgets)
            {
                if (k >= PENDING_WIDGETS_MAX) break;
                const int kind = widget_kind(element);
                if (!kind) continue;
                if (pass == 1) fill_pending_widget(&ctx->pending_widgets[k], t, element, kind);
                k++;
            }
        }
        if (pass == 0) {
            count = k;
            if (count == 0) return;
            ctx->pending_widgets = (Q_GUI_PENDING_WIDGET *)_gui_calloc_at(
                (size_t)count, sizeof(Q_GUI_PENDING_WIDGET), "ctx->pending_widgets", "Q_GUI_PENDING_WIDGET",
                __FILE__, __func__, __LINE__);
            if (!ctx->pending_widgets) return;
        } else {
            ctx->pending_widgets_count = k;
        }
    }
}

// Each step that can return -1 comes before the first window is changed, so a failed load leaves
// the windows and the earlier pending state as they were. New steps that can fail belong above the
// loop over the windows. An empty windows array is a valid layout and returns 0.
int q_gui_load_layout_json(Q_GUI_CTX *ctx, const char *filepath)
{
    q_check(ctx, return -1);
    q_check(filepath, return -1);
    q_check(ctx->windows, return -1);
    cJSON *root = read_document(filepath, LAYOUT_FILE_MAX, 1);
    if (!root) return -1;
    int rc = -1;
    const cJSON **entries = NULL;
    unsigned char *consumed = NULL;
    int *detach = NULL, ndetach = 0, n = 0;
    const cJSON *windows = cJSON_GetObjectItemCaseSensitive(root, "windows");
    // The ratios stay 1, meaning no scaling, when either display size is unknown or not positive.
    double rx = 1, ry = 1, saved;
    if (!cJSON_IsArray(windows)) goto done;
    if (ctx->display_w > 0 && get_number(root, "display_w", 0, COORD_MAX, &saved) && saved > 0)
        rx = ctx->display_w / saved;
    if (ctx->display_h > 0 && get_number(root, "display_h", 0, COORD_MAX, &saved) && saved > 0)
        ry = ctx->display_h / saved;

    n = cJSON_GetArraySize(windows);
    if (n > 0) {
        entries = (const cJSON **)_gui_calloc_at((size_t)n, sizeof(cJSON *), "entries", "cJSON*", __FILE__, __func__,
                                                 __LINE__);
        consumed = (unsigned char *)_gui_calloc_at((size_t)n, 1, "consumed", "unsigned char", __FILE__, __func__,
                                                   __LINE__);
        if (!entries || !consumed) goto done;
        int i = 0;
        const cJSON *entry;
        // The entries are copied to a plain array because cJSON keeps array items in a linked
        // list, and they are indexed many times below.
        cJSON_ArrayForEach(entry, windows) entries[i++] = entry;
        if (mark_closed_duplicates(entries, n, consumed) != 0) goto done;
    }
    // One slot per window is enough, since the loop below applies at most one entry to each.
    if (ctx->windows->item_count > 0) {
        detach = (int *)_gui_calloc_at((size_t)ctx->windows->item_count, sizeof(int), "detach", "int", __FILE__,
                                       __func__, __LINE__);
        if (!detach) goto done;
    }
    list_foreach(ctx->windows, node) {
        Q_GUI_WINDOW *win = (Q_GUI_WINDOW *)node->ptr;
        if (!win) continue;
        // The first free entry with the title wins and is consumed, so two windows sharing a title
        // take successive entries in list order. Untitled windows match entries with an empty
        // title in the same way.
        for (int i = 0; i < n; i++) {
            const char *t = entry_title(entries[i]);
            if (consumed[i] || !t || strncmp(t, win->title, Q_GUI_TEXT_FIELD) != 0) continue;
            consumed[i] = 1;
            if (apply_entry(ctx, win, entries[i], rx, ry)) detach[ndetach++] = win->id;
            break;
        }
    }
    // Detaching waits until the walk over the windows is finished. Ids are kept instead of
    // pointers and each window is looked up again, so a detach that changes the list cannot
    // disturb this function.
    for (int k = 0; k < ndetach; k++) {
        Q_GUI_WINDOW *win = _find_window(ctx, detach[k]);
        if (win) q_gui_window_detach(ctx, detach[k], win->detach_flags);
    }
    // Runs after the matching, whose consumed marks decide what is left over. Both calls copy what
    // they keep, because the tree is deleted below.
    keep_pending_geometry(ctx, entries, n, consumed, rx, ry);
    keep_pending_widgets(ctx, entries, n);
    ctx->dirty = 1;
    rc = 0;
done:
    free(detach);
    free(consumed);
    free(entries);
    cJSON_Delete(root);
    return rc;
}

// ---- layout keys ----

static void apply_grid_state(Q_GUI_DATAGRID_DATA *gd, const Q_GUI_PENDING_WIDGET *pw)
{
    // State is applied only to a grid with the same number of columns; a 5-column state leaves a
    // 6-column grid entirely alone.
    if (pw->ncols <= 0 || gd->ncols != (size_t)pw->ncols) return;
    for (int i = 0; i < pw->ncols; i++) {
        gd->cols[i].visible = pw->visible[i] != 0;
        // Restored widths are at least 16; a 0 keeps the current width.
        if (pw->width[i] > 0) gd->cols[i].width = pw->width[i] > 16 ? pw->width[i] : 16;
    }
    if (!gd->order) return;
    // Brings each saved column to its place by moving, never by overwriting, so no column is lost
    // or doubled. From 0 1 2 3 with a saved 2 0 3 1: place 0 pulls 2 forward, giving 2 0 1 3;
    // place 1 already fits; place 2 pulls 3 forward, giving 2 0 3 1.
    for (size_t i = 0; i < gd->ncols; i++) {
        // The search starts at i so that places already settled are not disturbed. A saved number
        // that is not found, such as a repeated one, leaves the place as it stands.
        for (size_t j = i; j < gd->ncols; j++) {
            if ((int)gd->order[j] != pw->order[i]) continue;
            if (j != i) {
                const size_t moved = gd->order[j];
                // Shifts the entries between i and j one place right; the ranges overlap, which is
                // why it is memmove.
                memmove(gd->order + i + 1, gd->order + i, (j - i) * sizeof(size_t));
                gd->order[i] = moved;
            }
            break;
        }
    }
}

// Stores the key, which window_object needs for saving, and claims matching pending state at once.
// The state is looked up only during this call, so a layout loaded later reaches the widget when
// its key is set again.
void q_gui_widget_set_key(Q_GUI_CTX *ctx, int widget_id, const char *key)
{
    q_check(ctx, return);
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, widget_id);
    if (!wgt) return;
    _copy_text_field(wgt->key, sizeof wgt->key, key);
    if (!wgt->key[0] || !wgt->data) return;
    const Q_GUI_WINDOW *win = _widget_window(ctx, wgt);
    // With the window closed the key is stored but the state stays pending, free for a later call
    // made while a window of that title is open.
    if (!win || !(win->state & Q_GUI_WIN_OPEN)) return;
    for (int i = 0; i < ctx->pending_widgets_count; i++) {
        Q_GUI_PENDING_WIDGET *pw = &ctx->pending_widgets[i];
        // Title, key and kind must all agree, so a grid never receives a split pane's state under
        // the same key.
        if (pw->applied || pw->kind != wgt->kind || strncmp(pw->title, win->title, Q_GUI_TEXT_FIELD) != 0 ||
            strncmp(pw->key, wgt->key, Q_GUI_TEXT_FIELD) != 0)
            continue;
        // Each record is handed out once: a second widget with the same key gets the next matching
        // record, or none.
        pw->applied = 1;
        if (wgt->kind == Q_GUI_KIND_SPLITPANE) {
            Q_GUI_SPLITPANE_DATA *sd = (Q_GUI_SPLITPANE_DATA *)wgt->data;
            float r = pw->ratio;
            // The pane's limits may have changed since the save; with a min_ratio of 0.1 a saved
            // 0.05 becomes 0.1.
            if (r < sd->min_ratio) r = sd->min_ratio;
            if (r > sd->max_ratio) r = sd->max_ratio;
            sd->ratio = r;
        } else {
            apply_grid_state((Q_GUI_DATAGRID_DATA *)wgt->data, pw);
        }
        return;
    }
}
