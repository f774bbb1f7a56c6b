/* ui_stack_int: the Image stack dialog's state, shared by its two files
 * (ui_stack.cpp: the dialog; ui_stack_analysis.cpp: the frame analysis,
 * its graph and the reference view). UI thread only, except the two words
 * the analysis job reads and writes. */
#ifndef UI_STACK_INT_H
#define UI_STACK_INT_H

#include <allegro5/allegro.h>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "q_gui.h"
#include "stack/stack.h"
#include "ui/ui_stack.h"

struct APP_STATE;

#define STACK_MODE_AVERAGE 0
#define STACK_MODE_LUCKY 1
#define STACK_MODE_FOCUS 2
#define STACK_MODE_DEEPSKY 3

struct UI_STACK_STATE {
    int built;
    int filling;      /* the dialog writes its widgets: change callbacks return at once */
    APP_STATE *app;
    UI_STACK_IDS id;
    /* the row labels (the checkboxes carry their own) */
    int label_mode, label_search, label_interp, label_lucky_align, label_keep, label_ap, label_reduce;
    int label_focus, label_reject, label_klow, label_khigh, label_stars, label_drizzle, label_dscale, label_ddrop;
    int label_comet;

    char **frames;    /* owned copies; one SER file or video stands for all its frames */
    size_t frame_count;
    char **calib[UI_STACK_CALIB_ROWS]; /* bias, darks, flats, dark flats; live until shut-down */
    size_t calib_count[UI_STACK_CALIB_ROWS];

    /* the analysis: the job reads stop and writes progress (relaxed) */
    std::atomic<int32_t> stop;
    std::atomic<int32_t> progress; /* thousandths */
    int analysing;
    uint32_t generation;
    int analysed_reduce;   /* the noise robustness of the analysis shown */
    int pending_reduce;    /* that of the analysis running */
    float *sorted;         /* n grades, highest first */
    size_t n;
    STACK_PLANE *plane;    /* the reference's brightness at full size */
    ALLEGRO_BITMAP *reference;
    STACK_RECT *aps;       /* the alignment points placed */
    size_t point_count;
    int shown_percent;
    size_t drawn_squares, drawn_dots;
};

extern UI_STACK_STATE st;

/* ui_stack.cpp */
void stack_dialog_refresh(APP_STATE *app);
/* The frame line as head, the file name of path (at most at_most bytes of
 * it) and tail; a name too long for the line gives way in its middle. */
void stack_name_line(APP_STATE *app, const char *head, const char *path, int at_most, const char *tail);
/* The kept share and the point size as the sliders show them, rounded. */
int stack_dialog_keep(APP_STATE *app);
int stack_dialog_point_size(APP_STATE *app);
int stack_dialog_reduce(APP_STATE *app);

/* ui_stack_analysis.cpp */
void stack_analysis_free(void);
/* Stop word up, not analysing, a new generation: a late result is dropped. */
void stack_analysis_stop(void);
void stack_analysis_place_points(APP_STATE *app);
void stack_analysis_line(APP_STATE *app);
void stack_analysis_on_button(APP_STATE *app);
void stack_draw_graph(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user);
void stack_draw_view(Q_GUI_WIDGET *widget, float x, float y, ALLEGRO_FONT *font, void *user);

#endif
