/* q_gui_grid: the cell grid over a custom widget and a scrollbar of one
 * window. The grid's record is the custom widget's draw user pointer and
 * is freed by its destroy callback; every public function finds it by
 * checking that the id names a custom widget drawn by _grid_draw.
 *
 * Geometry, recomputed each time: columns = floor((width + gap) / (cell_w
 * + gap)), at least 1; rows = ceil(count / columns); row height = cell_h +
 * gap; content height = rows x row height + gap; cell i at (gap + column x
 * (cell_w + gap), gap + row x row height - scroll) from the widget's
 * corner. A press in a gap counts for the cell before it.
 *
 * Sections: geometry, layout, drawing and the mouse, public calls.
 *
 * UI thread only. Allocates its record at creation and nothing after. */
#include <cmath>
#include <cstdlib>

#include "q_common.h"
#include "q_gui.h"
#include "q_gui_grid.h"
#include "q_gui_int.h"

// Lays items out as equal cells and shows the part a pixel scroll offset selects. The offset in
// the record is the one truth: the wheel, the public setters and the scrollbar's callback each
// change it through the same clamp, and drawing, hit testing and cell rectangles read it. Calls
// that change size, cell or count end in a layout pass, which decides whether the scrollbar is
// needed, narrows the content to make room and then clamps the offset. The scrollbar mirrors the
// offset, and a flag in the record stops that update from coming back as a user scroll.
static void _grid_draw(Q_GUI_WIDGET *wgt, float x0, float y0, ALLEGRO_FONT *font, void *user);

// ---- geometry ----

static Q_GUI_GRID *grid_of(Q_GUI_CTX *ctx, int id)
{
    Q_GUI_WIDGET *wgt = ctx ? q_gui_get_widget(ctx, id) : NULL;
    if (!wgt || wgt->kind != Q_GUI_KIND_CUSTOM || !wgt->data) return NULL;
    const Q_GUI_CUSTOM_DATA *cd = (const Q_GUI_CUSTOM_DATA *)wgt->data;
    return cd->on_draw == _grid_draw ? (Q_GUI_GRID *)cd->draw_user : NULL;
}

// With 64-wide cells and a gap of 4, a width of 340 gives floor(344 / 68) = 5. The floor of 1
// matters because callers divide by the result and take remainders with it.
static size_t columns_in(const Q_GUI_GRID *g, float width)
{
    float n = floorf((width + g->gap) / (g->cell_w + g->gap));
    return n >= 1 ? (size_t)n : 1;
}

/* The width of a cell in a grid this wide: its own, or, in a column too
 * narrow for one cell, the room there is, so that no cell reaches under
 * the scrollbar beside it. */
static float cell_width(const Q_GUI_GRID *g, float width)
{
    // The lower bound of 1 holds even when the width is less than two gaps, so item_at never
    // divides by zero or a negative step.
    return fmaxf(1.0f, fminf(g->cell_w, width - 2 * g->gap));
}

// Rounds up in integers: 10 items in 4 columns give 13 / 4 = 3 rows, and no items give 0.
static size_t rows_of(const Q_GUI_GRID *g, size_t columns)
{
    return (g->count + columns - 1) / columns;
}

static float row_height(const Q_GUI_GRID *g)
{
    return g->cell_h + g->gap;
}

static float content_height(const Q_GUI_GRID *g, size_t columns)
{
    return (float)rows_of(g, columns) * row_height(g) + g->gap;
}

static float largest_scroll(const Q_GUI_GRID *g, size_t columns)
{
    return fmaxf(0.0f, content_height(g, columns) - g->h);
}

// Limits against content_w, so layout must settle that width before calling this. A NaN fails both
// comparisons and becomes 0.
static float clamp_scroll(const Q_GUI_GRID *g, float scroll)
{
    const float top = largest_scroll(g, columns_in(g, g->content_w));
    return scroll > top ? top : scroll > 0 ? scroll : 0;
}

/* The item under (ex, ey) from the widget's corner, with columns from its
 * width; it may lie past the count. */
static size_t item_at(const Q_GUI_GRID *g, float width, float ex, float ey)
{
    const size_t columns = columns_in(g, width);
    const float column = floorf((ex - g->gap) / (cell_width(g, width) + g->gap));
    const float ry = ey - g->gap + g->scroll;
    // Anything above the first row counts as row 0. With 5 columns, a row step of 68, a gap of 4
    // and no scroll, the point (75, 80) gives row 76 / 68 = 1 and column 71 / 68 = 1, so item 6.
    size_t item = ry < 0 ? 0 : (size_t)floorf(ry / row_height(g)) * columns;
    if (column >= 0) item += (size_t)column < columns - 1 ? (size_t)column : columns - 1;
    return item;
}

// ---- layout ----

/* Moves the scrollbar to the grid's scroll without hearing it back. */
static void sync_bar(Q_GUI_GRID *g)
{
    // A hidden bar is left stale; layout sets bar_shown before calling here, so the bar is brought
    // up to date when it appears.
    if (!g->bar_shown) return;
    g->syncing = 1;
    q_gui_scrollbar_set_sizes(g->ctx, g->scrollbar, content_height(g, columns_in(g, g->content_w)), g->h);
    q_gui_scrollbar_set_pos(g->ctx, g->scrollbar, g->scroll);
    g->syncing = 0;
}

static void layout(Q_GUI_GRID *g)
{
    g->content_w = g->w;
    // The need is judged at full width, with half a pixel of slack against rounding. One pass is
    // enough: narrowing can only lower the column count and so raise the height. For 20 items in
    // 340 x 200 with a bar of 12, 5 columns need 276; the width becomes 328, which holds 4 columns
    // and needs 344, leaving a largest scroll of 144.
    const int needed = g->count > 0 && g->h + 0.5f < content_height(g, columns_in(g, g->w));
    if (needed) g->content_w = fmaxf(g->w - g->bar_w, 1.0f);
    q_gui_widget_set_rect(g->ctx, g->widget, g->x, g->y, g->content_w, g->h);
    q_gui_widget_set_rect(g->ctx, g->scrollbar, g->x + g->content_w, g->y, fmaxf(g->bar_w, 1.0f), g->h);
    g->bar_shown = needed;
    q_gui_widget_set_visible(g->ctx, g->scrollbar, needed && g->visible);
    // The clamp alone could leave a small offset here, as the slack above, or the closing gap of
    // an empty grid, can make the content slightly taller than the view.
    if (!needed) g->scroll = 0;
    g->scroll = clamp_scroll(g, g->scroll);
    sync_bar(g);
    q_gui_mark_dirty(g->ctx);
}

// ---- drawing and the mouse ----

static void _grid_draw(Q_GUI_WIDGET *wgt, float x0, float y0, ALLEGRO_FONT *font, void *user)
{
    (void)font;
    Q_GUI_GRID *g = (Q_GUI_GRID *)user;
    const float W = wgt->w, H = wgt->h;
    if (g->callbacks.draw_background) g->callbacks.draw_background(g->widget, x0, y0, W, H, g->user);
    // The background is drawn even for an empty grid. Leaving here at count 0 also keeps rows - 1
    // below from wrapping round.
    if (!g->callbacks.draw_cell || g->count == 0) return;
    const size_t columns = columns_in(g, W), rows = rows_of(g, columns);
    const float rh = row_height(g), cw_cell = cell_width(g, W);
    // Only rows that can touch the view are visited. At scroll 150 with a gap of 4, a row step of
    // 68 and a height of 200, first is 146 / 68 = 2 and last is 2 + 2 + 1 = 5, whose cells start
    // at 194, just inside the bottom edge.
    const size_t first = g->scroll > g->gap ? (size_t)floorf((g->scroll - g->gap) / rh) : 0;
    size_t last = first + (size_t)floorf(H / rh) + 1;
    if (last > rows - 1) last = rows - 1;

    int cx, cy, cw, ch;
    // The caller's clip is saved here and put back after the cells, since a draw_cell callback
    // runs under the grid's own.
    al_get_clipping_rectangle(&cx, &cy, &cw, &ch);
    _clip_to_rect((int)x0, (int)y0, (int)W, (int)H);
    int nx, ny, nw, nh;
    al_get_clipping_rectangle(&nx, &ny, &nw, &nh);
    if (nw > 0 && nh > 0) {
        for (size_t row = first; row <= last; row++)
            for (size_t col = 0; col < columns; col++) {
                const size_t index = row * columns + col;
                // Ends a last row that is only partly filled.
                if (index >= g->count) break;
                g->callbacks.draw_cell(g->widget, index, x0 + g->gap + (float)col * (cw_cell + g->gap),
                                       y0 + g->gap + (float)row * rh - g->scroll, cw_cell, g->cell_h, g->user);
            }
    }
    al_set_clipping_rectangle(cx, cy, cw, ch);
    if (nw <= 0 || nh <= 0) return;
    if (g->callbacks.visible_range) {
        // The end is one past the last index and takes in one row beyond the last visited, capped
        // at the count. With 4 columns, first 2, last 5 and 100 items, the range is 8 to 28.
        const size_t end = (last + 2) * columns;
        g->callbacks.visible_range(g->widget, first * columns, end < g->count ? end : g->count, g->user);
    }
}

static int _grid_mouse(int id, const Q_GUI_MOUSE_EVENT *ev, void *user)
{
    Q_GUI_GRID *g = (Q_GUI_GRID *)user;
    if (ev->type == Q_GUI_MOUSE_WHEEL) {
        // The callback is asked first, and a nonzero result replaces the scrolling. Otherwise each
        // wheel step moves one row, a positive step towards the top.
        if (g->callbacks.on_wheel && g->callbacks.on_wheel(id, ev->wheel, ev->modifiers, g->user)) {
            q_gui_mark_dirty(g->ctx);
            return 1;
        }
        g->scroll = clamp_scroll(g, g->scroll - (float)ev->wheel * row_height(g));
        sync_bar(g);
        q_gui_mark_dirty(g->ctx);
        return 1;
    }
    if (ev->type != Q_GUI_MOUSE_PRESS) return 0; /* releases, motion and drags pass on */
    const Q_GUI_WIDGET *wgt = q_gui_get_widget(g->ctx, id);
    if (!wgt) return 0;
    const size_t item = item_at(g, wgt->w, ev->x, ev->y);
    // Decided before the callback runs, so a callback that changes the count does not alter the
    // result. A press on no item is still reported, as Q_GUI_GRID_NONE, but returns 0.
    const int hit = item < g->count;
    if (g->callbacks.on_mouse) {
        float sx = 0, sy = 0;
        q_gui_widget_screen_rect(g->ctx, id, &sx, &sy, NULL, NULL);
        g->callbacks.on_mouse(id, hit ? item : Q_GUI_GRID_NONE, ev->button, sx + ev->x, sy + ev->y, g->user);
    }
    return hit;
}

static void _grid_on_scroll(int id, double pos, void *user)
{
    (void)id;
    Q_GUI_GRID *g = (Q_GUI_GRID *)user;
    // Set while sync_bar moves the bar; taking the position then would overwrite the scroll that
    // is being mirrored.
    if (g->syncing) return;
    g->scroll = clamp_scroll(g, (float)pos);
    q_gui_mark_dirty(g->ctx);
}

// Frees the record alone; the caller's user pointer inside it stays the caller's to release.
static void _grid_free(void *user)
{
    free(user);
}

// ---- public calls ----

int q_gui_grid_new(Q_GUI_CTX *ctx, int window_id, const Q_GUI_GRID_CALLBACKS *callbacks, void *user)
{
    q_check(ctx, return -1);
    q_check(callbacks, return -1);
    if (!callbacks->draw_cell) {
        q_log(LOG_ERR, "grid: draw_cell is required");
        return -1;
    }
    Q_GUI_GRID *g = NULL;
    _gui_calloc(g, Q_GUI_GRID, 1);
    if (!g) return -1;
    g->ctx = ctx;
    g->callbacks = *callbacks;
    g->user = user;
    g->cell_w = g->cell_h = 64;
    g->gap = 4;
    g->w = g->h = 16;
    g->bar_w = 12;
    g->content_w = 16;
    g->visible = 1;
    g->scrollbar = -1;
    int id = q_gui_add_custom(ctx, window_id, 0, 0, 16, 16, _grid_draw, g);
    if (id < 0) {
        // No destroy callback is registered yet, so the record must be freed by hand on this path
        // only.
        free(g);
        return -1;
    }
    g->widget = id;
    q_gui_custom_set_destroy(ctx, id, _grid_free); /* from here the widget owns the record */
    q_gui_custom_set_mouse(ctx, id, _grid_mouse, g);
    int bar = q_gui_add_scrollbar(ctx, window_id, 0, 0, 16, 16, 1, 1, 1, 1, _grid_on_scroll, g);
    if (bar < 0) {
        q_log(LOG_ERR, "grid: cannot create its scrollbar");
        // The record is not freed here, because the custom widget now owns it; that widget stays
        // in the window, hidden, although the caller gets -1.
        q_gui_widget_set_visible(ctx, id, 0);
        return -1;
    }
    g->scrollbar = bar;
    q_gui_widget_set_visible(ctx, bar, 0);
    return id;
}

void q_gui_grid_set_rect(Q_GUI_CTX *ctx, int grid_id, float x, float y, float w, float h, float bar_w)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    if (!g) return;
    g->x = x;
    g->y = y;
    g->w = w < 1 ? 1 : w;
    g->h = h < 1 ? 1 : h;
    g->bar_w = bar_w < 0 ? 0 : bar_w;
    layout(g);
}

void q_gui_grid_set_cell_size(Q_GUI_CTX *ctx, int grid_id, float cell_w, float cell_h, float gap)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    // The negated tests also turn away NaN. Keeping both sizes above 0 keeps the column and row
    // steps positive for every division by them.
    if (!g || !(cell_w > 0) || !(cell_h > 0)) return;
    g->cell_w = cell_w;
    g->cell_h = cell_h;
    g->gap = gap > 0 ? gap : 0;
    layout(g);
}

void q_gui_grid_set_count(Q_GUI_CTX *ctx, int grid_id, size_t count)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    if (!g) return;
    // When the count shrinks, layout pulls the scroll back to the new end.
    g->count = count;
    layout(g);
}

void q_gui_grid_set_visible(Q_GUI_CTX *ctx, int grid_id, int visible)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    if (!g) return;
    g->visible = visible != 0;
    q_gui_widget_set_visible(ctx, g->widget, g->visible);
    // The bar needs both conditions, as in layout, so showing the grid again does not reveal a bar
    // its content has no use for.
    q_gui_widget_set_visible(ctx, g->scrollbar, g->visible && g->bar_shown);
}

int q_gui_grid_columns(Q_GUI_CTX *ctx, int grid_id)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    return g ? (int)columns_in(g, g->content_w) : 0;
}

float q_gui_grid_get_scroll(Q_GUI_CTX *ctx, int grid_id)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    return g ? g->scroll : 0;
}

void q_gui_grid_set_scroll(Q_GUI_CTX *ctx, int grid_id, float scroll)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    if (!g) return;
    g->scroll = clamp_scroll(g, scroll);
    sync_bar(g);
    q_gui_mark_dirty(ctx);
}

void q_gui_grid_scroll_to(Q_GUI_CTX *ctx, int grid_id, size_t index)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    if (!g || index >= g->count) return;
    const size_t row = index / columns_in(g, g->content_w);
    const float rh = row_height(g);
    // Row 0 scrolls to 0 so that the gap above it shows. With a row step of 68, a gap of 4 and a
    // height of 200, row 4 ends at 344 and needs a scroll of 144.
    const float top = row == 0 ? 0 : (float)row * rh + g->gap, bottom = (float)(row + 1) * rh + g->gap;
    float scroll = g->scroll;
    if (top < scroll) scroll = top;
    // Tested after the top, so for a row taller than the view the bottom edge wins. A row already
    // in full view leaves the scroll as it was.
    if (scroll + g->h < bottom) scroll = bottom - g->h;
    g->scroll = clamp_scroll(g, scroll);
    sync_bar(g);
    q_gui_mark_dirty(ctx);
}

int q_gui_grid_index_at(Q_GUI_CTX *ctx, int grid_id, float x, float y, size_t *index)
{
    q_check(index, return 0);
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    if (!g || !g->visible || g->count == 0) return 0;
    float sx, sy, sw, sh;
    if (!q_gui_widget_screen_rect(ctx, grid_id, &sx, &sy, &sw, &sh)) return 0;
    // The right and bottom edges are outside, so a point on the border with the scrollbar is not a
    // cell.
    if (x < sx || x >= sx + sw || y < sy || y >= sy + sh) return 0;
    const size_t item = item_at(g, sw, x - sx, y - sy);
    if (item >= g->count) return 0;
    *index = item;
    return 1;
}

// The rectangle is filled in even for a cell scrolled out of view, where the result is 0; for an
// unknown grid or an index past the count nothing is written.
int q_gui_grid_cell_rect(Q_GUI_CTX *ctx, int grid_id, size_t index, float *x, float *y, float *w, float *h)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    if (!g || index >= g->count) return 0;
    float sx = 0, sy = 0;
    const int placed = q_gui_widget_screen_rect(ctx, grid_id, &sx, &sy, NULL, NULL);
    const size_t columns = columns_in(g, g->content_w), row = index / columns, col = index % columns;
    const float cw_cell = cell_width(g, g->content_w), cx = sx + g->gap + (float)col * (cw_cell + g->gap);
    const float cy = sy + g->gap + (float)row * row_height(g) - g->scroll;
    if (x) *x = cx;
    if (y) *y = cy;
    if (w) *w = cw_cell;
    if (h) *h = g->cell_h;
    return placed && cy < sy + g->h && cy + g->cell_h > sy;
}

int q_gui_grid_scrollbar(Q_GUI_CTX *ctx, int grid_id)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    return g ? g->scrollbar : -1;
}

// Tells whether the last layout needed the bar, which can be 1 while the whole grid is hidden.
int q_gui_grid_scrollbar_shown(Q_GUI_CTX *ctx, int grid_id)
{
    Q_GUI_GRID *g = grid_of(ctx, grid_id);
    return g ? g->bar_shown : 0;
}
