/* q_gui_datagrid: the data grid (kind 15), a header of column titles over
 * rows of text cells, with columns that can be resized, hidden and
 * reordered, a stable sort by one column, single or multiple selection,
 * a colour per row and scrolling both ways.
 *
 * Owns each grid's columns, display order, cell texts and the per-row
 * selection and colour arrays (freed with the widget by q_gui_widget.cpp).
 * The order, selection and colour arrays may be missing at any time (one
 * that could not grow with the rows is dropped): every reader copes.
 *
 * Sections: lookup, columns, rows and cells, selection, colours, sorting,
 * painting, events.
 *
 * UI thread only; no lock. Only q_gui_datagrid_set_selected_row and the
 * event hooks call the grid's callbacks, after the new state is stored. */
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <allegro5/allegro_primitives.h>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_int.h"
#include "q_log.h"

#define RESIZE_GRAB 4 /* pixels either side of a column's right edge */
// The smallest width that q_gui_datagrid_set_column_width and a header drag will store. Edges 16
// pixels apart have grab zones of 4 pixels either side that don't meet. q_gui_datagrid_add_column
// doesn't apply this limit.
#define MIN_COLUMN_W 16

// ---- lookup ----

static Q_GUI_WIDGET *grid_widget(Q_GUI_CTX *ctx, int id)
{
    q_check(ctx, return NULL);
    Q_GUI_WIDGET *wgt = q_gui_get_widget(ctx, id);
    // The kind is tested because callers cast data to Q_GUI_DATAGRID_DATA. The id of another kind
    // of widget would otherwise have its record read as a grid.
    if (!wgt || wgt->kind != Q_GUI_KIND_DATAGRID || !wgt->data) return NULL;
    return wgt;
}

// Gives the grid record behind an id, or NULL. The public functions start here and answer a bad id
// with a neutral value or by doing nothing.
static Q_GUI_DATAGRID_DATA *grid(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = grid_widget(ctx, id);
    return wgt ? (Q_GUI_DATAGRID_DATA *)wgt->data : NULL;
}

/* The column shown at display position p. */
static size_t column_at(const Q_GUI_DATAGRID_DATA *gd, size_t p)
{
    // Without an order array, display position and column index are the same. An entry outside the
    // columns also falls back to p, so the result is a valid index whenever p is one.
    if (!gd->order) return p;
    const size_t c = gd->order[p];
    return c < gd->ncols ? c : p;
}

// Zeroed allocation that refuses a count and size whose product would wrap. The func argument
// names the grid function that the memory is for, since __func__ here would name this helper. A
// zero count skips the division.
static void *grid_calloc(size_t count, size_t size, const char *var, const char *type, const char *func)
{
    if (count && size > SIZE_MAX / count) {
        q_log(LOG_ERR, "%s: %s of %zu %s is too large", func, var, count, type);
        return NULL;
    }
    return _gui_calloc_at(count, size, var, type, __FILE__, func, __LINE__);
}

// ---- columns ----

int q_gui_add_datagrid(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, Q_GUI_GRID_ROW_CB on_select,
                       void *user)
{
    Q_GUI_WIDGET *wgt = NULL;
    int id = _add_widget(ctx, window_id, Q_GUI_KIND_DATAGRID, x, y, w, h, sizeof(Q_GUI_DATAGRID_DATA), "gd",
                         "Q_GUI_DATAGRID_DATA", &wgt);
    if (id < 0 || !wgt) return -1;
    Q_GUI_DATAGRID_DATA *gd = (Q_GUI_DATAGRID_DATA *)wgt->data;
    // -1 stands for none in all four fields, because 0 is a valid column or row index.
    gd->resize_col = gd->sort_col = gd->current = gd->anchor = -1;
    gd->sort_dir = 1;
    gd->on_select = on_select;
    gd->user = user;
    ctx->dirty = 1;
    return id;
}

// Appends a column and returns its index, which stays the same however the columns are later moved
// on screen. Returns -1 if the grid has rows, since cells are stored row by row with ncols as the
// stride and a new column would shift every existing cell.
int q_gui_datagrid_add_column(Q_GUI_CTX *ctx, int id, const char *title, float width)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || gd->nrows > 0 || gd->ncols >= (size_t)INT_MAX) return -1;
    if (gd->ncols == gd->cols_capacity) {
        // Capacities run 4, 8, 16 and so on. The new array is filled before the old one is freed,
        // so a failed allocation returns with the grid unchanged.
        const size_t cap = gd->cols_capacity ? gd->cols_capacity * 2 : 4;
        Q_GUI_DATAGRID_COL *cols = (Q_GUI_DATAGRID_COL *)grid_calloc(cap, sizeof(Q_GUI_DATAGRID_COL), "cols",
                                                                       "Q_GUI_DATAGRID_COL", __func__);
        if (!cols) return -1;
        if (gd->ncols) memcpy(cols, gd->cols, gd->ncols * sizeof *cols);
        free(gd->cols);
        gd->cols = cols;
        gd->cols_capacity = cap;
        // The order array is made with the first column and grows with the columns. Once dropped
        // it is not made again, because the columns added meanwhile were not recorded in it.
        if (gd->ncols == 0 || gd->order) {
            size_t *order = (size_t *)grid_calloc(cap, sizeof(size_t), "order", "size_t", __func__);
            if (order && gd->order) memcpy(order, gd->order, gd->ncols * sizeof *order);
            /* without room the natural order is used from now on */
            free(gd->order);
            gd->order = order;
        }
    }
    /* the cell array holds ncols pointers a row: it is made again for the new count */
    if (gd->cells) {
        // There are no rows here, so the array holds no texts to free. The per-row arrays go too:
        // they are sized by rows_capacity, which returns to 0 and makes the next added row
        // allocate afresh.
        free(gd->cells);
        gd->cells = NULL;
        free(gd->row_sel);
        free(gd->row_color);
        free(gd->row_has_color);
        gd->row_sel = NULL;
        gd->row_color = NULL;
        gd->row_has_color = NULL;
        gd->rows_capacity = 0;
    }
    Q_GUI_DATAGRID_COL *col = &gd->cols[gd->ncols];
    memset(col, 0, sizeof *col);
    _copy_text_field(col->title, sizeof col->title, title);
    // Zero, negative and NaN widths become 80, since a comparison with NaN is false.
    col->width = width > 0 ? width : 80;
    col->visible = 1;
    // The new column is shown last, whatever order the earlier ones have been moved into.
    if (gd->order) gd->order[gd->ncols] = gd->ncols;
    return (int)gd->ncols++;
}

int q_gui_datagrid_get_column_count(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? (int)gd->ncols : 0;
}

// Looks up a column by its index, not its display position. NULL for a bad grid or index. The
// pointer goes stale when q_gui_datagrid_add_column replaces the array.
static Q_GUI_DATAGRID_COL *column(Q_GUI_CTX *ctx, int id, int c)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd && c >= 0 && (size_t)c < gd->ncols ? &gd->cols[c] : NULL;
}

// The text lies inside the column array, so the pointer must not be kept across
// q_gui_datagrid_add_column, which may free that array.
const char *q_gui_datagrid_get_column_title(Q_GUI_CTX *ctx, int id, int c)
{
    Q_GUI_DATAGRID_COL *col = column(ctx, id, c);
    return col ? col->title : "";
}

// Hiding leaves the column's cells, width and place in the order as they are. Painting, hit
// testing and the content width skip it.
void q_gui_datagrid_set_column_visible(Q_GUI_CTX *ctx, int id, int c, int visible)
{
    Q_GUI_DATAGRID_COL *col = column(ctx, id, c);
    if (col) col->visible = visible != 0;
}

int q_gui_datagrid_get_column_visible(Q_GUI_CTX *ctx, int id, int c)
{
    Q_GUI_DATAGRID_COL *col = column(ctx, id, c);
    return col ? col->visible : 0;
}

void q_gui_datagrid_set_column_width(Q_GUI_CTX *ctx, int id, int c, float width)
{
    Q_GUI_DATAGRID_COL *col = column(ctx, id, c);
    if (col) col->width = width > MIN_COLUMN_W ? width : MIN_COLUMN_W; /* NaN: 16 */
}

float q_gui_datagrid_get_column_width(Q_GUI_CTX *ctx, int id, int c)
{
    Q_GUI_DATAGRID_COL *col = column(ctx, id, c);
    return col ? col->width : 0;
}

// Turns a display position, hidden columns included, into a column index, or -1 when out of range.
int q_gui_datagrid_get_column_at(Q_GUI_CTX *ctx, int id, int position)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || position < 0 || (size_t)position >= gd->ncols) return -1;
    return (int)column_at(gd, (size_t)position);
}

// Both arguments are display positions, hidden columns counted. The cells are not touched, as
// painting looks them up through the order. Without an order array nothing can be moved and the
// call does nothing.
void q_gui_datagrid_move_column(Q_GUI_CTX *ctx, int id, int from, int to)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || !gd->order || from < 0 || to < 0 || (size_t)from >= gd->ncols || (size_t)to >= gd->ncols || from == to)
        return;
    // The moved entry is saved first because the shift overwrites its slot. With order 0 1 2 3,
    // moving 0 to 2 shifts two entries left and gives 1 2 0 3; moving 3 to 1 shifts two right and
    // gives 0 3 1 2.
    const size_t moved = gd->order[from];
    if (from < to)
        memmove(gd->order + from, gd->order + from + 1, (size_t)(to - from) * sizeof(size_t));
    else
        memmove(gd->order + to + 1, gd->order + to, (size_t)(from - to) * sizeof(size_t));
    gd->order[to] = moved;
}

// The callback is given the user pointer passed to q_gui_add_datagrid. It runs when a header drag
// ends, not when a width is set by call.
void q_gui_datagrid_set_resize_callback(Q_GUI_CTX *ctx, int id, Q_GUI_GRID_RESIZED_CB cb)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (gd) gd->on_resized = cb;
}

// One pad plus the widths of the visible columns. With pad 4 and columns of 80, 60 (hidden) and
// 100 the result is 184. The pad is counted once because each text starts one pad into its column.
static float content_width(const Q_GUI_DATAGRID_DATA *gd, float pad)
{
    float w = pad;
    for (size_t c = 0; c < gd->ncols; c++)
        if (gd->cols[c].visible) w += gd->cols[c].width;
    return w;
}

float q_gui_datagrid_content_width(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? content_width(gd, ctx->style.item_text_padding) : 0;
}

// ---- rows and cells ----

/* Grows the rows to the next capacity (16, then doubled). The selection and
 * colour arrays follow or are dropped. 0, or -1 with the grid unchanged. */
static int grow_rows(Q_GUI_DATAGRID_DATA *gd)
{
    // Row indices are handed out as int, so the capacity must not double past INT_MAX.
    if (gd->rows_capacity > (size_t)INT_MAX / 2) return -1;
    const size_t cap = gd->rows_capacity ? gd->rows_capacity * 2 : 16;
    // The product ncols * cap is checked here, because grid_calloc would be given a value that had
    // already wrapped.
    if (gd->ncols > SIZE_MAX / cap) return -1;
    // The cells are the one array a row cannot do without, so they come first: a failure here
    // returns before anything has changed.
    char **cells = (char **)grid_calloc(gd->ncols * cap, sizeof(char *), "cells", "char*", "q_gui_datagrid_add_row");
    if (!cells) return -1;
    if (gd->nrows) memcpy(cells, gd->cells, gd->nrows * gd->ncols * sizeof(char *));
    free(gd->cells);
    gd->cells = cells;
    // Made just for a grid that already has flags; ensure_sel makes them on demand otherwise. The
    // new tail is zero, so added rows start unselected. If memory runs out row_sel becomes NULL
    // and the flags are lost, but the rows still grow.
    if (gd->row_sel) {
        unsigned char *sel = (unsigned char *)grid_calloc(cap, 1, "row_sel", "unsigned char", "q_gui_datagrid_add_row");
        if (sel) memcpy(sel, gd->row_sel, gd->rows_capacity);
        free(gd->row_sel);
        gd->row_sel = sel;
    }
    if (gd->row_color && gd->row_has_color) {
        ALLEGRO_COLOR *colours =
            (ALLEGRO_COLOR *)grid_calloc(cap, sizeof(ALLEGRO_COLOR), "row_color", "ALLEGRO_COLOR", "q_gui_datagrid_add_row");
        unsigned char *has =
            (unsigned char *)grid_calloc(cap, 1, "row_has_color", "unsigned char", "q_gui_datagrid_add_row");
        // Colours and their flags are of use as a pair, so both are replaced or both are dropped.
        // Keeping one at the old size would let a later row index run past its end.
        if (colours && has) {
            memcpy(colours, gd->row_color, gd->rows_capacity * sizeof(ALLEGRO_COLOR));
            memcpy(has, gd->row_has_color, gd->rows_capacity);
        } else {
            free(colours);
            free(has);
            colours = NULL;
            has = NULL;
        }
        free(gd->row_color);
        free(gd->row_has_color);
        gd->row_color = colours;
        gd->row_has_color = has;
    } else {
        // At most one of the pair exists here. It has the old capacity, so it is freed rather than
        // kept beside larger arrays.
        free(gd->row_color);
        free(gd->row_has_color);
        gd->row_color = NULL;
        gd->row_has_color = NULL;
    }
    gd->rows_capacity = cap;
    return 0;
}

// Appends a row and returns its index, or -1. The texts are copied and are given by column index,
// not display position. A null array or a null entry gives empty cells.
int q_gui_datagrid_add_row(Q_GUI_CTX *ctx, int id, const char *const *texts)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || gd->ncols == 0 || gd->nrows >= (size_t)INT_MAX) return -1;
    if (gd->nrows == gd->rows_capacity && grow_rows(gd) != 0) return -1;
    // Cells are stored row by row: with 3 columns, row 2 starts at entry 6.
    char **row = gd->cells + gd->nrows * gd->ncols;
    for (size_t c = 0; c < gd->ncols; c++) {
        const char *t = texts && texts[c] ? texts[c] : "";
        const size_t n = strlen(t);
        row[c] = (char *)grid_calloc(n + 1, 1, "cell", "char", __func__);
        if (!row[c]) {
            // nrows has not been raised yet, so the part-filled row is not visible to others. Its
            // texts must be freed here, because clearing the rows stops at nrows, and the pointers
            // are reset for the next attempt.
            for (size_t k = 0; k < c; k++) {
                free(row[k]);
                row[k] = NULL;
            }
            return -1;
        }
        memcpy(row[c], t, n + 1);
    }
    // The row is counted once all its cells exist, so every row below nrows has a text for each
    // column.
    return (int)gd->nrows++;
}

// Frees the texts but keeps the arrays, columns, widths and sort mark, so refilling the grid needs
// no new row arrays up to the old capacity. The selection callback is not called.
void q_gui_datagrid_clear_rows(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    for (size_t i = 0; i < gd->nrows * gd->ncols; i++) {
        free(gd->cells[i]);
        gd->cells[i] = NULL;
    }
    gd->nrows = 0;
    gd->current = gd->anchor = -1;
    gd->first_row = 0;
    // The whole capacity is cleared so that rows added later don't inherit the flags of the old
    // ones.
    if (gd->row_sel) memset(gd->row_sel, 0, gd->rows_capacity);
    if (gd->row_has_color) memset(gd->row_has_color, 0, gd->rows_capacity);
}

int q_gui_datagrid_get_row_count(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? (int)gd->nrows : 0;
}

// NULL for a position outside the grid, unlike the empty text of a blank cell. The text belongs to
// the grid and lives until the rows are cleared or the widget is freed. Sorting moves the pointers
// and not the texts, so a kept pointer stays valid but may belong to another row.
const char *q_gui_datagrid_get_cell(Q_GUI_CTX *ctx, int id, int row, int c)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || row < 0 || c < 0 || (size_t)row >= gd->nrows || (size_t)c >= gd->ncols) return NULL;
    return gd->cells[(size_t)row * gd->ncols + (size_t)c];
}

int q_gui_datagrid_get_scroll(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? gd->first_row : 0;
}

void q_gui_datagrid_set_scroll(Q_GUI_CTX *ctx, int id, int row)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    // This limit allows the last row to be at the top. The painter knows how many rows fit and
    // pulls first_row back to a full page.
    const int last = gd->nrows ? (int)gd->nrows - 1 : 0;
    gd->first_row = row < 0 ? 0 : row > last ? last : row;
}

float q_gui_datagrid_get_hscroll(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? gd->hscroll : 0;
}

void q_gui_datagrid_set_hscroll(Q_GUI_CTX *ctx, int id, float offset)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    // The upper limit depends on the view width and is applied at the next draw. NaN becomes 0.
    if (gd) gd->hscroll = offset > 0 ? offset : 0;
}

// ---- selection ----

/* row_sel of rows_capacity zeroed flags; 0, or -1 when it cannot be made. */
static int ensure_sel(Q_GUI_DATAGRID_DATA *gd)
{
    if (gd->row_sel) return 0;
    // With no row capacity there is nothing to size the array by. Callers go on without flags and
    // try again at a later press or key, once rows exist.
    if (gd->rows_capacity == 0) return -1;
    gd->row_sel = (unsigned char *)grid_calloc(gd->rows_capacity, 1, "gd->row_sel", "unsigned char", "_datagrid_ensure_sel");
    return gd->row_sel ? 0 : -1;
}

int q_gui_datagrid_get_selected_row(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd ? gd->current : -1;
}

// Makes a row current and reports it, even when it was current already. -1 clears the current row
// without a callback, and other values out of range are ignored. The row_sel flags and the anchor
// are not changed.
void q_gui_datagrid_set_selected_row(Q_GUI_CTX *ctx, int id, int row)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    if (row == -1) {
        gd->current = -1;
    } else if (row >= 0 && (size_t)row < gd->nrows) {
        gd->current = row;
        if (gd->on_select) gd->on_select(id, row, gd->user);
    }
}

void q_gui_datagrid_set_multi_select(Q_GUI_CTX *ctx, int id, int on)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    gd->multi_select = on != 0;
    // Leaving multiple selection wipes the flags and the anchor, so a later return to it starts
    // empty. The current row is kept and is then the whole selection.
    if (!gd->multi_select) {
        if (gd->row_sel) memset(gd->row_sel, 0, gd->rows_capacity);
        gd->anchor = -1;
    } else {
        ensure_sel(gd);
    }
}

// In multiple selection the flags decide. Without them, or in single selection, the current row is
// the one selected row.
int q_gui_datagrid_is_row_selected(Q_GUI_CTX *ctx, int id, int row)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || row < 0 || (size_t)row >= gd->nrows) return 0;
    if (gd->multi_select && gd->row_sel) return gd->row_sel[row] != 0;
    return row == gd->current;
}

// Returns how many rows are selected, which may exceed max: with 5 selected and max 3, three
// indices are written and 5 is returned. A null rows array just counts, so a caller can ask for
// the size first. Indices come in ascending order.
int q_gui_datagrid_get_selected_rows(Q_GUI_CTX *ctx, int id, int *rows, int max)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return 0;
    if (gd->multi_select && gd->row_sel) {
        int count = 0;
        for (size_t r = 0; r < gd->nrows; r++) {
            if (!gd->row_sel[r]) continue;
            if (rows && count < max) rows[count] = (int)r;
            count++;
        }
        return count;
    }
    if (gd->current >= 0 && (size_t)gd->current < gd->nrows) {
        if (rows && max > 0) rows[0] = gd->current;
        return 1;
    }
    return 0;
}

// Selecting also makes the row current and the anchor for a later Shift range. Deselecting the
// current row leaves no current row but keeps the anchor. The selection callback is not called.
void q_gui_datagrid_set_row_selected(Q_GUI_CTX *ctx, int id, int row, int selected)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || row < 0 || (size_t)row >= gd->nrows || ensure_sel(gd) != 0) return;
    gd->row_sel[row] = selected != 0;
    if (selected) {
        gd->current = gd->anchor = row;
    } else if (gd->current == row) {
        gd->current = -1;
    }
}

void q_gui_datagrid_clear_selection(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    if (gd->row_sel) memset(gd->row_sel, 0, gd->rows_capacity);
    gd->current = gd->anchor = -1;
}

void q_gui_datagrid_set_context_callback(Q_GUI_CTX *ctx, int id, Q_GUI_GRID_CONTEXT_CB cb)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (gd) gd->on_context = cb;
}

// ---- colours ----

static int ensure_colors(Q_GUI_DATAGRID_DATA *gd)
{
    // Makes whichever of the two arrays is missing. If the second cannot be made the first is
    // kept, which is harmless because row_colour needs both, and the next call tries again.
    if (gd->rows_capacity == 0) return -1;
    if (!gd->row_color)
        gd->row_color = (ALLEGRO_COLOR *)grid_calloc(gd->rows_capacity, sizeof(ALLEGRO_COLOR), "gd->row_color",
                                                     "ALLEGRO_COLOR", "_datagrid_ensure_colors");
    if (!gd->row_has_color)
        gd->row_has_color = (unsigned char *)grid_calloc(gd->rows_capacity, 1, "gd->row_has_color", "unsigned char",
                                                         "_datagrid_ensure_colors");
    return gd->row_color && gd->row_has_color ? 0 : -1;
}

void q_gui_datagrid_set_row_color(Q_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR colour)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd || row < 0 || (size_t)row >= gd->nrows || ensure_colors(gd) != 0) return;
    gd->row_color[row] = colour;
    gd->row_has_color[row] = 1;
}

// Drops the flag and leaves the stored colour, which row_colour ignores without its flag.
void q_gui_datagrid_clear_row_color(Q_GUI_CTX *ctx, int id, int row)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (gd && gd->row_has_color && row >= 0 && (size_t)row < gd->nrows) gd->row_has_color[row] = 0;
}

// Tells whether a row has its own colour and stores it in out when out is given. Both arrays are
// tested because either may be missing.
static int row_colour(const Q_GUI_DATAGRID_DATA *gd, size_t row, ALLEGRO_COLOR *out)
{
    if (!gd->row_color || !gd->row_has_color || row >= gd->nrows || !gd->row_has_color[row]) return 0;
    if (out) *out = gd->row_color[row];
    return 1;
}

int q_gui_datagrid_get_row_color(Q_GUI_CTX *ctx, int id, int row, ALLEGRO_COLOR *out)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    return gd && row >= 0 ? row_colour(gd, (size_t)row, out) : 0;
}

void q_gui_datagrid_clear_row_colors(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (gd && gd->row_has_color) memset(gd->row_has_color, 0, gd->rows_capacity);
}

// ---- sorting ----

static int all_digits(const char *s)
{
    // An empty text is not a number. It is compared as text and so sorts before any digits when
    // ascending.
    if (!*s) return 0;
    for (; *s; s++)
        if (*s < '0' || *s > '9') return 0;
    return 1;
}

/* Case-insensitive comparison of ASCII letters, every other byte as it is
 * (what strcasecmp does under the C locale). */
static int fold_compare(const char *a, const char *b)
{
    for (;; a++, b++) {
        // The bytes are read as unsigned, so those above 127 sort after ASCII instead of coming
        // out negative.
        int ca = (unsigned char)*a, cb = (unsigned char)*b;
        if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
        if (cb >= 'A' && cb <= 'Z') cb += 'a' - 'A';
        if (ca != cb || !ca) return ca - cb;
    }
}

/* Digit strings by value, of any length: without leading zeros the longer
 * is larger, else the first differing digit decides. */
static int digits_compare(const char *a, const char *b)
{
    while (*a == '0' && a[1]) a++;
    while (*b == '0' && b[1]) b++;
    // With leading zeros gone, length is compared first: 10 is above 9 since 2 digits beat 1, and
    // 007 equals 7. For equal lengths byte order is also order by value. No conversion to an
    // integer means no overflow on long numbers.
    const size_t la = strlen(a), lb = strlen(b);
    if (la != lb) return la < lb ? -1 : 1;
    const int c = memcmp(a, b, la);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// Compares two cells for the sort, with d as 1 for ascending or -1 for descending. A null text
// counts as empty. Numbers are compared by value when both texts are all digits, so 9 comes before
// 10, while a9 comes after a10. Texts with a sign or a decimal point are compared as text.
int _datagrid_compare(const char *a, const char *b, int d)
{
    if (!a) {
        if (!b) return 0;
        return fold_compare("", b) * d;
    }
    if (b && all_digits(a) && all_digits(b)) return digits_compare(a, b) * d;
    const int c = fold_compare(a, b ? b : "");
    return (c < 0 ? -1 : c > 0 ? 1 : 0) * d;
}

// Reorders the stored rows themselves, so row indices held from before a sort mean other rows
// after it. For that reason the selection is cleared; the callback is not called.
void q_gui_datagrid_sort(Q_GUI_CTX *ctx, int id, int column_index, int direction)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) return;
    const int d = direction < 0 ? -1 : 1;
    // Nothing needs moving here, but the request is still recorded for the header mark. A column
    // of -1 matches no column and so removes the mark.
    if (column_index < 0 || (size_t)column_index >= gd->ncols || gd->nrows < 2) {
        gd->sort_col = column_index;
        gd->sort_dir = d;
        return;
    }
    const size_t n = gd->nrows, nc = gd->ncols, col = (size_t)column_index;
    size_t *idx = (size_t *)grid_calloc(n, sizeof(size_t), "idx", "size_t", __func__);
    // If this or the next allocation fails, the rows and the sort mark stay as they were.
    if (!idx) return;
    // The product cannot wrap, since gd->cells already holds at least that many pointers.
    char **cells = (char **)grid_calloc(n * nc, sizeof(char *), "nc", "char*", __func__);
    if (!cells) {
        free(idx);
        return;
    }
    // The sort works on row numbers, and rows are moved once at the end. For cells b, a, c in
    // ascending order idx ends as 1 0 2: new row 0 is old row 1.
    for (size_t i = 0; i < n; i++) idx[i] = i;
    /* stable insertion sort: a row moves forward only past greater ones */
    for (size_t i = 1; i < n; i++) {
        const size_t cur = idx[i];
        size_t j = i;
        // The strict test stops at an equal row, which keeps equal rows in their old order.
        // Descending negates the comparison instead of reversing the result, so the same holds
        // there.
        while (j > 0 && _datagrid_compare(gd->cells[idx[j - 1] * nc + col], gd->cells[cur * nc + col], d) > 0) {
            idx[j] = idx[j - 1];
            j--;
        }
        idx[j] = cur;
    }
    // Just the text pointers are copied. The old array can then be freed without freeing the
    // texts, which now belong to the new one.
    for (size_t i = 0; i < n; i++) memcpy(cells + i * nc, gd->cells + idx[i] * nc, nc * sizeof(char *));
    free(gd->cells);
    gd->cells = cells;
    if (gd->row_color && gd->row_has_color) {
        ALLEGRO_COLOR *colours =
            (ALLEGRO_COLOR *)grid_calloc(n, sizeof(ALLEGRO_COLOR), "row_color", "ALLEGRO_COLOR", __func__);
        unsigned char *has = (unsigned char *)grid_calloc(n, 1, "row_has_color", "unsigned char", __func__);
        if (colours && has) {
            // Colours follow their rows through the same idx as the cells.
            for (size_t i = 0; i < n; i++) {
                colours[i] = gd->row_color[idx[i]];
                has[i] = gd->row_has_color[idx[i]];
            }
            free(gd->row_color);
            free(gd->row_has_color);
            gd->row_color = colours;
            gd->row_has_color = has;
        } else {
            /* the colours stay with the row positions; the arrays are larger than n */
            free(colours);
            free(has);
        }
    }
    free(idx);
    /* the selection array, and colour arrays left in place, keep at least n entries */
    if (gd->row_sel) memset(gd->row_sel, 0, gd->rows_capacity);
    // The new cell array has room for exactly n rows. With 20 rows in a capacity of 32, the
    // capacity drops to 20 and the next added row grows it to 40. Leaving 32 here would let that
    // row be written past the end of the cells.
    gd->rows_capacity = n;
    gd->sort_col = column_index;
    gd->sort_dir = d;
    gd->current = gd->anchor = -1;
}

// Either pointer may be null. For a bad id the outputs are set to no column and ascending, and 0
// is returned.
int q_gui_datagrid_get_sort(Q_GUI_CTX *ctx, int id, int *col, int *dir)
{
    Q_GUI_DATAGRID_DATA *gd = grid(ctx, id);
    if (!gd) {
        if (col) *col = -1;
        if (dir) *dir = 1;
        return 0;
    }
    if (col) *col = gd->sort_col;
    if (dir) *dir = gd->sort_dir;
    return 1;
}

// ---- painting ----

namespace {
// The grid's layout, worked out afresh by metrics for each draw and by the event hooks that need
// it. Using the same figures keeps the press areas in step with what is painted. Nothing here is
// stored in the grid except rh, which the painter copies to header_h.
struct GridMetrics {
    float lh, rh;   /* line and row height */
    int v;          /* rows shown (less the horizontal bar) */
    int vbar;       /* the vertical bar shows */
    float vb, hb;   /* their thicknesses, 0 when not shown */
    float tw, vw;   /* content and view width */
    float body_h;   /* height of the rows' area */
};
} // namespace

static void metrics(const Q_GUI_WIDGET *wgt, const Q_GUI_DATAGRID_DATA *gd, const ALLEGRO_FONT *font,
                    const Q_GUI_STYLE *st, GridMetrics *m)
{
    // Without a font a line height of 16 stands in, so that layout and hit testing still work.
    m->lh = font ? (float)al_get_font_line_height(font) : 16;
    m->rh = m->lh + st->item_height_pad;
    // The row height is a divisor below and in the hit tests, so it must not reach 0.
    if (m->rh < 1) m->rh = 1;
    // The header takes one row height. With a height of 200 and rows of 20 that leaves 9 rows, so
    // 9 rows need no vertical bar and 10 do.
    int v = (int)((wgt->h - m->rh) / m->rh);
    if (v < 1) v = 1;
    m->vbar = (size_t)v < gd->nrows;
    m->vb = m->vbar ? st->scrollbar_size : 0;
    m->tw = content_width(gd, st->item_text_padding);
    // The vertical bar is settled before the width test because its thickness narrows the view
    // that the columns must fit.
    m->vw = wgt->w - m->vb;
    // One pixel of overflow is tolerated before the horizontal bar appears. In the example above,
    // a bar 12 thick leaves a body of 168 and 8 rows shown.
    if (m->tw > m->vw + 1) {
        m->hb = st->scrollbar_size;
        m->body_h = wgt->h - m->rh - m->hb;
        v = (int)(m->body_h / m->rh);
        if (v < 1) v = 1;
    } else {
        m->hb = 0;
        m->body_h = wgt->h - m->rh;
    }
    m->v = v;
}

static int clamp_first(int first, size_t rows, int visible)
{
    // The largest first row that still fills the view: with 100 rows and 9 shown it is 91. When
    // all rows fit it is 0.
    long top = (long)rows - visible;
    if (top < 0) top = 0;
    return first < 0 ? 0 : first > top ? (int)top : first;
}

static float clamp_hscroll(float h, const GridMetrics *m)
{
    float top = m->tw - m->vw;
    // The tests are written as not greater than zero so that NaN ends up as 0 as well. Content
    // narrower than the view cannot be scrolled.
    if (!(top > 0)) top = 0;
    if (!(h > 0)) return 0;
    return h > top ? top : h;
}

static int row_selected(const Q_GUI_DATAGRID_DATA *gd, size_t r)
{
    if ((int)r == gd->current) return 1;
    return gd->multi_select && gd->row_sel && gd->row_sel[r];
}

// Paints background, header, row fills, texts, separators, frame and bars, in that order. It also
// writes to the grid: the scroll positions are clamped to the present size, and the header height
// is kept for grid_cursor.
void _draw_datagrid(Q_GUI_WIDGET *wgt, float ox, float oy, ALLEGRO_FONT *default_font, const Q_GUI_STYLE *style,
                    float)
{
    Q_GUI_DATAGRID_DATA *gd = (Q_GUI_DATAGRID_DATA *)wgt->data;
    if (!gd || !style) return;
    const Q_GUI_THEME *th = &wgt->theme;
    ALLEGRO_FONT *font = wgt->font ? wgt->font : default_font;
    const float x = ox + wgt->x, y = oy + wgt->y, w = wgt->w, h = wgt->h, p = style->item_text_padding;
    GridMetrics m;
    metrics(wgt, gd, font, style, &m);
    gd->header_h = m.rh;
    al_draw_filled_rectangle(x, y, x + w, y + h, th->bg_normal);
    // The clamping happens here because the size, columns or rows may have changed since the
    // offsets were set, and the setters do not know the layout.
    gd->hscroll = clamp_hscroll(gd->hscroll, &m);
    gd->first_row = clamp_first(gd->first_row, gd->nrows, m.v);
    const ALLEGRO_COLOR shade = al_map_rgba_f(0, 0, 0, 0.35f);

    int cx0, cy0, cw0, ch0;
    // The clip rectangle is saved because the header and the rows each set their own. It must be
    // restored after each, or later drawing would be cut to the grid's parts.
    al_get_clipping_rectangle(&cx0, &cy0, &cw0, &ch0);
    /* header */
    al_draw_filled_rectangle(x, y, x + w, y + m.rh, th->bg_active);
    if (font) {
        _clip_to_rect((int)x, (int)y, (int)(w - m.vb), (int)m.rh);
        // Text starts one pad inside its column and is fitted to the width less that pad. The
        // column edges themselves are counted from x without the pad, as in edge_column and
        // column_under.
        float cx = x + p - gd->hscroll;
        char title[Q_GUI_TEXT_FIELD + 4];
        for (size_t pos = 0; pos < gd->ncols; pos++) {
            const size_t c = column_at(gd, pos);
            const Q_GUI_DATAGRID_COL *col = &gd->cols[c];
            if (!col->visible) continue;
            const char *mark = (int)c == gd->sort_col ? (gd->sort_dir >= 0 ? " ^" : " v") : "";
            snprintf(title, sizeof title, "%s%s", col->title, mark);
            _draw_text_fit(font, th->text_active, cx, y + (m.rh - m.lh) * 0.5f, col->width - p, title);
            cx += col->width;
        }
        al_set_clipping_rectangle(cx0, cy0, cw0, ch0);
    }
    /* rows */
    _clip_to_rect((int)x, (int)(y + m.rh), (int)(w - m.vb), (int)m.body_h);
    // This first pass draws just the row fills. The texts come in a second pass so that they can
    // be batched as bitmaps, which must not be mixed with primitives while drawing is held.
    for (int i = 0; i < m.v; i++) {
        const size_t r = (size_t)gd->first_row + (size_t)i;
        if (r >= gd->nrows) break;
        const float t = y + m.rh + i * m.rh;
        ALLEGRO_COLOR rc;
        const int sel = row_selected(gd, r);
        if (row_colour(gd, r, &rc)) {
            al_draw_filled_rectangle(x, t, x + w - m.vb, t + m.rh, rc);
            // A selected row keeps its own colour, so it is darkened and framed instead of getting
            // the usual highlight.
            if (sel) {
                al_draw_filled_rectangle(x, t, x + w - m.vb, t + m.rh, shade);
                al_draw_rectangle(x + 1, t + 1, x + w - m.vb - 1, t + m.rh - 1, th->border_active, 2);
            }
        } else if (sel) {
            al_draw_filled_rectangle(x, t, x + w - m.vb, t + m.rh, th->bg_hover);
        }
    }
    if (font) {
        // Holding lets Allegro draw glyphs that share a bitmap in one batch. It must be released
        // before the clip is reset and the separator lines are drawn.
        al_hold_bitmap_drawing(true);
        for (int i = 0; i < m.v; i++) {
            const size_t r = (size_t)gd->first_row + (size_t)i;
            if (r >= gd->nrows) break;
            const float t = y + m.rh + i * m.rh;
            const int sel = row_selected(gd, r);
            ALLEGRO_COLOR rc, text;
            if (row_colour(gd, r, &rc)) {
                float cr, cg, cb, ca;
                al_unmap_rgba_f(rc, &cr, &cg, &cb, &ca);
                // Weighted brightness picks a readable text colour. Yellow (1, 1, 0) gives 0.886
                // and black text, red (1, 0, 0) gives 0.299 and white text. Selected rows take
                // white at any brightness because the shade has darkened them.
                const float luma = 0.299f * cr + 0.587f * cg + 0.114f * cb;
                text = sel || luma <= 0.55f ? al_map_rgb(255, 255, 255) : al_map_rgb(0, 0, 0);
            } else {
                text = sel ? th->text_active : th->text_normal;
            }
            float cx = x + p - gd->hscroll;
            for (size_t pos = 0; pos < gd->ncols; pos++) {
                const size_t c = column_at(gd, pos);
                const Q_GUI_DATAGRID_COL *col = &gd->cols[c];
                if (!col->visible) continue;
                const char *cell = gd->cells[r * gd->ncols + c];
                _draw_text_fit(font, text, cx, t + (m.rh - m.lh) * 0.5f, col->width - p, cell ? cell : "");
                cx += col->width;
            }
        }
        al_hold_bitmap_drawing(false);
    }
    al_set_clipping_rectangle(cx0, cy0, cw0, ch0);
    /* column separators */
    float sx = x - gd->hscroll;
    for (size_t pos = 0; pos < gd->ncols; pos++) {
        const Q_GUI_DATAGRID_COL *col = &gd->cols[column_at(gd, pos)];
        if (!col->visible) continue;
        sx += col->width;
        // Later edges lie still further right, so the loop can stop. Edges scrolled off to the
        // left are skipped by the next test.
        if (sx >= x + w - m.vb) break;
        if (sx > x) al_draw_line(sx, y, sx, y + h - m.hb, shade, 1);
    }
    al_draw_line(x, y + m.rh, x + w - m.vb, y + m.rh, th->border_normal, 1);
    const int focused = wgt->state & Q_GUI_STATE_FOCUSED;
    al_draw_rectangle(x, y, x + w, y + h, focused ? th->border_active : th->border_normal,
                      _device_px(th->border_thickness));
    if (m.vbar)
        _draw_widget_vscroll_items(x, y + m.rh, w, m.body_h, (int)gd->nrows, m.v, gd->first_row, &wgt->zone_a, style,
                                   th);
    if (m.hb > 0) _draw_widget_hscroll(x, y + h - m.hb, m.vw, m.tw, gd->hscroll, &wgt->zone_b, style, th);
}

// ---- events ----

static ALLEGRO_FONT *grid_font(Q_GUI_CTX *ctx, const Q_GUI_WIDGET *wgt)
{
    return wgt->font ? wgt->font : ctx->default_font;
}

/* The shown column whose right edge lies within 4 pixels of px, -1. */
static int edge_column(const Q_GUI_DATAGRID_DATA *gd, float left, float px)
{
    // Edges are summed as the painter does for its separators, so the grab zone sits on the drawn
    // line. With left 100, no scroll and widths 80 and 60 the edges are 180 and 240, and a pointer
    // at 183 takes the first column. Where zones overlap the leftmost wins.
    float edge = left - gd->hscroll;
    for (size_t pos = 0; pos < gd->ncols; pos++) {
        const size_t c = column_at(gd, pos);
        if (!gd->cols[c].visible) continue;
        edge += gd->cols[c].width;
        if (fabsf(px - edge) <= RESIZE_GRAB) return (int)c;
    }
    return -1;
}

/* The shown column under px, -1. */
static int column_under(const Q_GUI_DATAGRID_DATA *gd, float left, float px)
{
    float edge = left - gd->hscroll;
    for (size_t pos = 0; pos < gd->ncols; pos++) {
        const size_t c = column_at(gd, pos);
        if (!gd->cols[c].visible) continue;
        // The left edge belongs to the column and the right edge to the next one, so no point
        // falls in two columns.
        if (px >= edge && px < edge + gd->cols[c].width) return (int)c;
        edge += gd->cols[c].width;
    }
    return -1;
}

/* Shift and Ctrl held: the keyboard's state when it is installed, and the
 * modifiers the context keeps from its key events. */
static void held_modifiers(Q_GUI_CTX *ctx, int *shift, int *ctrl)
{
    // Either source is enough to count a key as held: the live keyboard state can add a modifier
    // that the context has not recorded, but doesn't remove one.
    const int mods = q_gui_get_keymod(ctx);
    *shift = (mods & ALLEGRO_KEYMOD_SHIFT) != 0;
    *ctrl = (mods & ALLEGRO_KEYMOD_CTRL) != 0;
    if (al_is_keyboard_installed()) {
        ALLEGRO_KEYBOARD_STATE ks;
        al_get_keyboard_state(&ks);
        if (al_key_down(&ks, ALLEGRO_KEY_LSHIFT) || al_key_down(&ks, ALLEGRO_KEY_RSHIFT)) *shift = 1;
        if (al_key_down(&ks, ALLEGRO_KEY_LCTRL) || al_key_down(&ks, ALLEGRO_KEY_RCTRL)) *ctrl = 1;
    }
}

// Sets the horizontal offset from the pointer's place along the bar. The pointer is made relative
// to the widget, and hscroll keeps its value when valid comes back as 0.
static void hscroll_to(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_DATAGRID_DATA *gd, const GridMetrics *m,
                       const Q_GUI_POINTER *p)
{
    int valid = 0;
    float v = _thumb_map(p->x - (p->ox + wgt->x), m->vw, m->vw, m->tw, ctx->style.scrollbar_thumb_min, &valid);
    if (valid) gd->hscroll = v;
}

static void vscroll_to(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, Q_GUI_DATAGRID_DATA *gd, const GridMetrics *m,
                       const Q_GUI_POINTER *p)
{
    // The bar starts below the header, so the row height is taken off along with the widget's
    // position.
    gd->first_row = _thumb_map_rows(p->y - (p->oy + wgt->y + m->rh), m->body_h, m->v, (int)gd->nrows,
                                    ctx->style.scrollbar_thumb_min);
}

// Selects exactly the rows from a to b, in either order, and clears the rest. Both ends must be
// existing rows, as they index row_sel unchecked; the press and key hooks test the anchor before
// calling.
static void select_range(Q_GUI_DATAGRID_DATA *gd, int a, int b)
{
    if (!gd->row_sel) return;
    memset(gd->row_sel, 0, gd->rows_capacity);
    const int lo = a < b ? a : b, hi = a < b ? b : a;
    for (int r = lo; r <= hi; r++) gd->row_sel[r] = 1;
}

static int grid_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_DATAGRID_DATA *gd = (Q_GUI_DATAGRID_DATA *)wgt->data;
    if (!gd) return 0;
    GridMetrics m;
    metrics(wgt, gd, grid_font(ctx, wgt), &ctx->style, &m);
    const float left = p->ox + wgt->x, top = p->oy + wgt->y, t = ctx->style.scrollbar_size;
    // The areas are tested in a fixed order: horizontal bar, vertical bar, header, rows. The bars
    // lie over the rows' area, so a press on them must be taken before it is read as a row. The
    // corner where the bars meet goes to the vertical one.
    if (m.hb > 0 && p->y >= top + wgt->h - t && p->x < left + wgt->w - m.vb) {
        hscroll_to(ctx, wgt, gd, &m, p);
        gd->hscroll_drag = 1;
        // Capture sends the following motion to grid_capture_drag and the end of it to
        // grid_capture_end. hscroll_drag tells the drag which bar was pressed.
        ctx->captured = wgt->id;
        return 0;
    }
    if (m.vbar && p->x >= left + wgt->w - t && p->y >= top + m.rh) {
        vscroll_to(ctx, wgt, gd, &m, p);
        ctx->captured = wgt->id;
        return 0;
    }
    if (p->y < top + m.rh) {
        // Edges come before the sort, so a press within 4 pixels of a column's right edge starts a
        // resize and does not sort.
        const int edge = edge_column(gd, left, p->x);
        if (edge >= 0) {
            gd->resize_col = edge;
            gd->resize_start_x = p->x;
            gd->resize_start_w = gd->cols[edge].width;
            ctx->captured = wgt->id;
            return 0;
        }
        const int c = column_under(gd, left, p->x);
        // A press on the column already sorted ascending turns it to descending. Any other press
        // on a title sorts ascending.
        if (c >= 0) q_gui_datagrid_sort(ctx, wgt->id, c, c == gd->sort_col && gd->sort_dir >= 1 ? -1 : 1);
        return 0;
    }
    // Rows down from the header plus the first shown row: 45 pixels below the header with rows of
    // 20 is row 2 of the view, and with first_row 10 it is row 12.
    const long r = (long)((p->y - (top + m.rh)) / m.rh) + gd->first_row;
    if (r < 0 || (size_t)r >= gd->nrows) return 0;
    const int row = (int)r;
    if (gd->multi_select && ensure_sel(gd) == 0) {
        int shift, ctrl;
        held_modifiers(ctx, &shift, &ctrl);
        // A Shift range leaves the anchor where it is, so another Shift press measures from the
        // same row. Without a usable anchor the press is treated as a Ctrl or plain one.
        if (shift && gd->anchor >= 0 && (size_t)gd->anchor < gd->nrows) {
            select_range(gd, gd->anchor, row);
        } else if (ctrl) {
            gd->row_sel[row] = !gd->row_sel[row];
            gd->anchor = row;
        } else {
            memset(gd->row_sel, 0, gd->rows_capacity);
            gd->row_sel[row] = 1;
            gd->anchor = row;
        }
    }
    gd->current = row;
    // A press reports the row even if it was current already, unlike a key. The callback comes
    // last, and gd is not used after it returns.
    if (gd->on_select) gd->on_select(wgt->id, row, gd->user);
    return 0;
}

// Makes the row under the pointer current and asks the owner for a context menu through
// on_context. on_select is not called.
static void grid_right_press(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_DATAGRID_DATA *gd = (Q_GUI_DATAGRID_DATA *)wgt->data;
    if (!gd) return;
    GridMetrics m;
    metrics(wgt, gd, grid_font(ctx, wgt), &ctx->style, &m);
    const float top = p->oy + wgt->y;
    if (p->y < top + m.rh) return;
    const long r = (long)((p->y - (top + m.rh)) / m.rh) + gd->first_row;
    if (r < 0 || (size_t)r >= gd->nrows) return;
    const int row = (int)r;
    // A row that is already selected keeps the whole selection, so the context action can apply to
    // all of it. Another row replaces the selection.
    if (gd->multi_select && ensure_sel(gd) == 0 && !gd->row_sel[row]) {
        memset(gd->row_sel, 0, gd->rows_capacity);
        gd->row_sel[row] = 1;
        gd->anchor = row;
    }
    gd->current = row;
    // The coordinates are those of the mouse event itself when there is one, otherwise the
    // pointer's, cut to whole pixels.
    const int x = p->event ? p->event->mouse.x : (int)p->x, y = p->event ? p->event->mouse.y : (int)p->y;
    if (gd->on_context) gd->on_context(wgt->id, row, x, y, gd->user);
}

static void grid_capture_drag(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p)
{
    Q_GUI_DATAGRID_DATA *gd = (Q_GUI_DATAGRID_DATA *)wgt->data;
    if (!gd) return;
    // A resize is recognised by resize_col, a horizontal scroll by hscroll_drag, and what remains
    // is the vertical bar.
    if (gd->resize_col >= 0 && (size_t)gd->resize_col < gd->ncols) {
        // The width is worked out from the values stored at the press, not added up step by step,
        // so clamping loses nothing. A column of 80 pressed at 180 is 100 wide at 200, 16 at 90,
        // and 80 again back at 180.
        const float wnew = p->x - gd->resize_start_x + gd->resize_start_w;
        gd->cols[gd->resize_col].width = wnew > MIN_COLUMN_W ? wnew : MIN_COLUMN_W;
        return;
    }
    GridMetrics m;
    metrics(wgt, gd, grid_font(ctx, wgt), &ctx->style, &m);
    if (gd->hscroll_drag)
        hscroll_to(ctx, wgt, gd, &m, p);
    else if (m.vbar)
        vscroll_to(ctx, wgt, gd, &m, p);
}

// Ends whichever drag was running. Both marks must be cleared, since grid_capture_drag uses them
// to tell the next drag's kind.
static void grid_capture_end(Q_GUI_CTX *, Q_GUI_WIDGET *wgt)
{
    Q_GUI_DATAGRID_DATA *gd = (Q_GUI_DATAGRID_DATA *)wgt->data;
    if (!gd) return;
    gd->hscroll_drag = 0;
    if (gd->resize_col >= 0) {
        // Cleared before the callback, so the owner sees the resize as finished. The callback runs
        // even if the width did not change.
        gd->resize_col = -1;
        if (gd->on_resized) gd->on_resized(wgt->id, gd->user);
    }
}

static int grid_cursor(const Q_GUI_WIDGET *wgt, float ox, float oy, float px, float py)
{
    const Q_GUI_DATAGRID_DATA *gd = (const Q_GUI_DATAGRID_DATA *)wgt->data;
    // There is no context or style here to work out the layout, so the header height from the last
    // draw is used. Until the grid has been drawn there is none, and no resize cursor is offered.
    if (!gd || !(gd->header_h > 0)) return 0;
    const float top = oy + wgt->y;
    if (py < top || py >= top + gd->header_h) return 0;
    return edge_column(gd, ox + wgt->x, px) >= 0 ? ALLEGRO_SYSTEM_MOUSE_CURSOR_RESIZE_E : 0;
}

static int grid_key(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const ALLEGRO_EVENT *ev)
{
    Q_GUI_DATAGRID_DATA *gd = (Q_GUI_DATAGRID_DATA *)wgt->data;
    if (!gd) return 0;
    GridMetrics m;
    metrics(wgt, gd, grid_font(ctx, wgt), &ctx->style, &m);
    const int key = ev->keyboard.keycode;
    if (key == ALLEGRO_KEY_LEFT || key == ALLEGRO_KEY_RIGHT) {
        // A quarter of the view per key, but at least one row height: a view 400 wide moves by
        // 100. These keys work without rows, as the titles scroll too.
        const float step = m.rh > m.vw / 4 ? m.rh : m.vw / 4;
        gd->hscroll = clamp_hscroll(gd->hscroll + (key == ALLEGRO_KEY_LEFT ? -step : step), &m);
        return 1;
    }
    if (gd->nrows == 0) return 0;
    const int last = (int)gd->nrows - 1, cur = gd->current;
    int row;
    switch (key) {
    case ALLEGRO_KEY_HOME: row = 0; break;
    case ALLEGRO_KEY_END: row = last; break;
    // With no current row, the moving keys start at row 0. Movement stops at the first and last
    // row and does not wrap; a page is the number of rows shown.
    case ALLEGRO_KEY_PGUP: row = cur < 0 ? 0 : cur - m.v < 0 ? 0 : cur - m.v; break;
    case ALLEGRO_KEY_PGDN: row = cur < 0 ? 0 : cur + m.v > last ? last : cur + m.v; break;
    case ALLEGRO_KEY_UP: row = cur <= 0 ? 0 : cur - 1; break;
    case ALLEGRO_KEY_DOWN: row = cur < 0 ? 0 : cur + 1 > last ? last : cur + 1; break;
    default: return 0;
    }
    if (gd->multi_select && ensure_sel(gd) == 0) {
        if (ev->keyboard.modifiers & ALLEGRO_KEYMOD_SHIFT) {
            // Shift extends from the anchor, which stays put. Without a valid anchor the range is
            // the new row alone.
            const int from = gd->anchor >= 0 && gd->anchor <= last ? gd->anchor : row;
            select_range(gd, from, row);
        } else {
            memset(gd->row_sel, 0, gd->rows_capacity);
            gd->row_sel[row] = 1;
            gd->anchor = row;
        }
    }
    // Scrolls just far enough to show the row: with 9 rows shown from 0, moving to row 9 makes row
    // 1 the first.
    if (row < gd->first_row)
        gd->first_row = row;
    else if (row >= gd->first_row + m.v)
        gd->first_row = row - m.v + 1;
    // Reported on a change only, so holding a key at either end does not repeat the callback. The
    // selection flags above are updated regardless.
    if (row != cur) {
        gd->current = row;
        if (gd->on_select) gd->on_select(wgt->id, row, gd->user);
    }
    return 1;
}

static int grid_wheel(Q_GUI_CTX *ctx, Q_GUI_WIDGET *wgt, const Q_GUI_POINTER *p, int dz, int)
{
    Q_GUI_DATAGRID_DATA *gd = (Q_GUI_DATAGRID_DATA *)wgt->data;
    if (!gd) return 1;
    GridMetrics m;
    metrics(wgt, gd, grid_font(ctx, wgt), &ctx->style, &m);
    int shift, ctrl;
    held_modifiers(ctx, &shift, &ctrl);
    const int over_hbar = m.hb > 0 && p->y >= p->oy + wgt->y + wgt->h - m.hb;
    if (shift || over_hbar) {
        // Two row heights a notch: with rows of 20, one notch up moves 40 pixels to the left. The
        // upper limit is left to the next draw.
        const float h = gd->hscroll - (float)dz * 2 * m.rh;
        gd->hscroll = h > 0 ? h : 0;
    } else {
        // One row a notch, and a positive dz moves towards the first row.
        gd->first_row = clamp_first(gd->first_row - dz, gd->nrows, m.v);
    }
    return 1;
}

static Q_GUI_KIND_EVENTS grid_hooks(void)
{
    // Hooks that are not set below stay null, so the record lists just what the grid handles.
    Q_GUI_KIND_EVENTS k = {};
    k.cursor = grid_cursor;
    k.press = grid_press;
    k.right_press = grid_right_press;
    k.capture_drag = grid_capture_drag;
    k.capture_end = grid_capture_end;
    k.wheel = grid_wheel;
    k.key = grid_key;
    return k;
}
// A const at namespace scope is private to its source file unless it was declared extern before,
// so the extern declaration must be seen above this line for others to link to it.
const Q_GUI_KIND_EVENTS _datagrid_events = grid_hooks();
