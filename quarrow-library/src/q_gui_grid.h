/* q_gui_grid: the cell grid, any number of equal cells in rows that wrap to
 * the width, with a vertical scrollbar shown only when the rows do not fit.
 * It keeps no items, only their count, and asks the program to draw each
 * visible cell. It is two widgets of one window: a custom widget that draws
 * and takes the mouse (its id is the grid's id) and a scrollbar right of
 * it. The grid's record hangs on the custom widget and goes with it.
 *
 * Every function takes the context and the grid's id first and does
 * nothing (or answers its neutral value) when the id does not name a grid.
 * UI thread only; the callbacks run inside q_gui_draw and
 * q_gui_process_event. */
#ifndef Q_GUI_GRID_H
#define Q_GUI_GRID_H

#include <cstddef>

#include "q_gui.h"

#define Q_GUI_GRID_NONE ((size_t)-1) /* the item index of a press on no item */

/* What the program does for the grid; each gets the grid's id first and the
 * grid's user pointer last. Positions are where windows are placed. */
struct Q_GUI_GRID_CALLBACKS {
    /* Required: draw item index in the cell (x, y, w, h). */
    void (*draw_cell)(int grid_id, size_t index, float x, float y, float w, float h, void *user);
    /* Behind the cells, over the whole grid widget. */
    void (*draw_background)(int grid_id, float x, float y, float w, float h, void *user);
    /* After each draw: items [first, end) are in view (a row more, to
     * fetch ahead). */
    void (*visible_range)(int grid_id, size_t first, size_t end, void *user);
    /* A press of button 1 or 2 on the grid; index Q_GUI_GRID_NONE when no
     * item lies there. */
    void (*on_mouse)(int grid_id, size_t index, int button, float x, float y, void *user);
    /* A wheel turn (notches, Allegro's ALLEGRO_KEYMOD_* bits); non-zero
     * when the program took it and the grid does not scroll. */
    int (*on_wheel)(int grid_id, int amount, int modifiers, void *user);
};

/* The grid's state, owned by its custom widget. */
struct Q_GUI_GRID {
    Q_GUI_CTX *ctx;
    int widget;                     /* the custom widget: the grid's id */
    int scrollbar;                  /* its scrollbar */
    Q_GUI_GRID_CALLBACKS callbacks; /* a copy */
    void *user;
    size_t count;                   /* items */
    float cell_w, cell_h;           /* cell size, > 0 (64 x 64) */
    float gap;                      /* between cells and around them, >= 0 (4) */
    float scroll;                   /* vertical offset of the content, 0..largest */
    float x, y, w, h;               /* the grid's rectangle in its window */
    float bar_w;                    /* scrollbar width (12) */
    float content_w;                /* width left to the cells */
    int visible;                    /* the grid is shown */
    int bar_shown;                  /* the scrollbar is needed */
    int syncing;                    /* the grid moves its own scrollbar: its callback is ignored */
};

/* A new grid in the window, 16 x 16 at (0, 0) until q_gui_grid_set_rect;
 * its id, or -1 ("grid: draw_cell is required" without draw_cell, "grid:
 * cannot create its scrollbar" when the scrollbar fails). */
int q_gui_grid_new(Q_GUI_CTX *ctx, int window_id, const Q_GUI_GRID_CALLBACKS *callbacks, void *user);
/* Places the grid (w, h at least 1, bar_w at least 0) and lays it out. */
void q_gui_grid_set_rect(Q_GUI_CTX *ctx, int grid_id, float x, float y, float w, float h, float bar_w);
/* Sizes <= 0 are refused; a negative gap becomes 0. */
void q_gui_grid_set_cell_size(Q_GUI_CTX *ctx, int grid_id, float cell_w, float cell_h, float gap);
void q_gui_grid_set_count(Q_GUI_CTX *ctx, int grid_id, size_t count);
/* Shows or hides the grid (its scrollbar only when it is needed). */
void q_gui_grid_set_visible(Q_GUI_CTX *ctx, int grid_id, int visible);
/* Cells per row, at least 1; 0 for no grid. */
int q_gui_grid_columns(Q_GUI_CTX *ctx, int grid_id);
float q_gui_grid_get_scroll(Q_GUI_CTX *ctx, int grid_id);
/* Clamped to the content; moves the scrollbar and sets the redraw flag. */
void q_gui_grid_set_scroll(Q_GUI_CTX *ctx, int grid_id, float scroll);
/* Scrolls the least that shows the item. */
void q_gui_grid_scroll_to(Q_GUI_CTX *ctx, int grid_id, size_t index);
/* 1 with *index the item under the point, else 0 (hidden, empty, outside,
 * or on no item). */
int q_gui_grid_index_at(Q_GUI_CTX *ctx, int grid_id, float x, float y, size_t *index);
/* The item's cell (outputs may be NULL); 1 when it overlaps the grid's
 * visible height, 0 when not or for an index past the count. */
int q_gui_grid_cell_rect(Q_GUI_CTX *ctx, int grid_id, size_t index, float *x, float *y, float *w, float *h);
/* The scrollbar's id, or -1. */
int q_gui_grid_scrollbar(Q_GUI_CTX *ctx, int grid_id);
int q_gui_grid_scrollbar_shown(Q_GUI_CTX *ctx, int grid_id);

#endif
