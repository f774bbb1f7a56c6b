/* q_gui_curve: the curve editor, a custom widget that shows and edits a tone
 * curve on the unit square. Points are joined by a smooth curve that never
 * overshoots; a left press adds or grabs a point, dragging moves it, a right
 * press removes it. The program may replace the evaluator (to match its own
 * curve model) and draw a backdrop such as a histogram behind the grid.
 *
 * The editor's record hangs on its custom widget and goes with it; every
 * call checks that the id names a custom widget drawn by the editor. UI
 * thread only; on_change runs inside q_gui_process_event. */
#ifndef Q_GUI_CURVE_H
#define Q_GUI_CURVE_H

#include "q_gui.h"

/* dragging is 1 for a move during a drag, 0 for an added or removed point. */
typedef void (*Q_GUI_CURVE_CB)(int widget_id, int dragging, void *user);
/* The curve's value at x (0..1) through the count points. */
typedef double (*Q_GUI_CURVE_EVAL)(const float *xs, const float *ys, int count, double x, void *user);
/* Draws behind the grid over the widget's display rectangle. */
typedef void (*Q_GUI_CURVE_BACKDROP)(float x, float y, float w, float h, void *user);

struct Q_GUI_CURVE {
    Q_GUI_CTX *ctx;
    int widget;                 /* the custom widget: the editor's id */
    float *xs, *ys;             /* max_points each; x ascending, all in 0..1; owned */
    int count;                  /* points in use, 2.. max_points */
    int max_points;             /* capacity, >= 2 */
    int dragged;                /* point being dragged, -1 */
    float handle_r;             /* handle radius, pixels (4) */
    Q_GUI_CURVE_CB on_change;
    void *user;
    Q_GUI_CURVE_EVAL eval;      /* NULL: the default monotone cubic */
    void *eval_user;
    Q_GUI_CURVE_BACKDROP backdrop;
    void *backdrop_user;
};

/* A new editor with the identity curve (0, 0), (1, 1); its id, or -1 (a
 * NULL context logs the argument check, max_points below 2 logs "curve
 * editor: max_points %d, needs 2 or more"). */
int q_gui_curve_new(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h, int max_points,
                    Q_GUI_CURVE_CB on_change, void *user);
/* Replaces the points (clamped to 0..1, sorted by x, equal x keeping their
 * order); 1, or 0 when not an editor, an array is NULL, count is below 2 or
 * above max_points, or a point is being dragged. No on_change call. */
int q_gui_curve_set_points(Q_GUI_CTX *ctx, int curve_id, const float *xs, const float *ys, int count);
/* The point count (-1 when not an editor); min(count, max) values are copied
 * into each array given (either may be NULL). */
int q_gui_curve_get_points(Q_GUI_CTX *ctx, int curve_id, float *xs, float *ys, int max);
/* The curve at x (clamped to 0..1) through the editor's evaluator; x itself
 * when the id is not an editor. */
float q_gui_curve_eval(Q_GUI_CTX *ctx, int curve_id, float x);
/* NULL restores the default evaluator. */
void q_gui_curve_set_eval(Q_GUI_CTX *ctx, int curve_id, Q_GUI_CURVE_EVAL eval, void *user);
void q_gui_curve_set_backdrop(Q_GUI_CTX *ctx, int curve_id, Q_GUI_CURVE_BACKDROP backdrop, void *user);
/* Ignored unless radius > 0. */
void q_gui_curve_set_handle_radius(Q_GUI_CTX *ctx, int curve_id, float radius);

#endif
