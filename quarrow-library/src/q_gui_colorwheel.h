/* q_gui_colorwheel: the colour wheel, a custom widget showing a disc of
 * colours with a marker. The user drags the marker to choose a point of the
 * unit disc; a double click or a right press puts it back in the centre.
 * For colour grading the point's angle is a hue and its distance an amount.
 * What the disc shows is a colour function of the point, which the program
 * may replace.
 *
 * The wheel's record hangs on its custom widget and goes with it; every
 * call checks that the id names a custom widget drawn by the wheel. UI
 * thread only; on_change runs inside q_gui_process_event. */
#ifndef Q_GUI_COLORWHEEL_H
#define Q_GUI_COLORWHEEL_H

#include "q_gui.h"

/* moving is 1 while the point follows the pointer, 0 when a drag ends or
 * the point is reset. */
typedef void (*Q_GUI_COLORWHEEL_CB)(int widget_id, int moving, void *user);
/* The colour the disc shows at (u, v) of the unit disc. */
typedef void (*Q_GUI_COLORWHEEL_COLOR_FN)(ALLEGRO_COLOR *out, float u, float v, void *user);

struct Q_GUI_COLORWHEEL {
    Q_GUI_CTX *ctx;
    int widget;                      /* the custom widget: the wheel's id */
    float u, v;                      /* the point: u right, v up; inside the unit disc */
    int dragging;                    /* the marker follows the pointer */
    Q_GUI_COLORWHEEL_CB on_change;
    void *user;
    Q_GUI_COLORWHEEL_COLOR_FN color_fn; /* hue from the angle, saturation from the distance */
    void *color_user;
    double last_press_time;          /* toolkit clock of the last left press that did not reset, 0 none */
    float last_press_x, last_press_y; /* its place from the widget's corner */
};

/* A new wheel at the centre (0, 0); its id, or -1 (a NULL context logs the
 * argument check). The disc's radius is max(1, min(w, h) / 2 - 2). */
int q_gui_colorwheel_new(Q_GUI_CTX *ctx, int window_id, float x, float y, float w, float h,
                         Q_GUI_COLORWHEEL_CB on_change, void *user);
/* Moves the point (one outside the disc onto its edge); 1, or 0 when the id
 * is not a wheel or the marker is being dragged. No on_change call. */
int q_gui_colorwheel_set(Q_GUI_CTX *ctx, int wheel_id, float u, float v);
/* 1 with the point (either output may be NULL), or 0. */
int q_gui_colorwheel_get(Q_GUI_CTX *ctx, int wheel_id, float *u, float *v);
/* NULL restores the default colours. */
void q_gui_colorwheel_set_color_fn(Q_GUI_CTX *ctx, int wheel_id, Q_GUI_COLORWHEEL_COLOR_FN fn, void *user);

#endif
