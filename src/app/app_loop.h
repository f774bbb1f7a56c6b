/* app_loop: the parts of the event loop that decide what is handled and
 * when a frame is drawn, and the frame itself.
 *
 * Mouse moves without wheel movement are merged with the moves queued
 * behind them, dropping the timer ticks met meanwhile, so a fast drag is
 * handled at its newest position only. Timer ticks queued behind a tick
 * are dropped with it: they tell nothing more, and a loop whose frames are
 * slower than the timer would otherwise fall ever further behind the keys
 * and clicks waiting among them. A frame is drawn at once when the
 * queue is empty and at most every APP_FRAME_GAP seconds while events
 * wait. UI thread only. */
#ifndef APP_LOOP_H
#define APP_LOOP_H

#include <allegro5/allegro.h>

struct APP_STATE;

#define APP_FRAME_GAP (1.0 / 30.0) /* seconds between frames while events wait */
#define APP_TIMER_PERIOD (1.0 / 60.0)

/* The loop's frame bookkeeping. */
struct APP_LOOP {
    int redraw;        /* a frame is wanted; 1 at start */
    double last_frame; /* clock seconds of the last drawn frame, 0 at start */
};

void app_loop_init(APP_LOOP *loop);
/* When event is a mouse-axes event without wheel movement: takes from the
 * queue, without waiting, every timer event (dropped) and every further
 * such move (which replaces *event), and stops at any other event or an
 * empty queue. The number of moves merged into *event. */
int app_loop_merge_motion(ALLEGRO_EVENT_QUEUE *queue, ALLEGRO_EVENT *event);
/* When event is a timer tick: drops, without waiting, every tick queued
 * right behind it, up to any other event or an empty queue. The number of
 * ticks dropped. */
int app_loop_merge_ticks(ALLEGRO_EVENT_QUEUE *queue, const ALLEGRO_EVENT *event);
/* 1 when a frame must be drawn now: redraw is set and the queue is empty
 * or APP_FRAME_GAP has passed since the last frame (app_state_clock); the
 * time is then noted and redraw cleared. Otherwise 0 and redraw stays. */
int app_loop_frame_due(APP_LOOP *loop, ALLEGRO_EVENT_QUEUE *queue);
/* Clears the backbuffer to the colour scheme's background and draws the
 * GUI; no flip. */
void draw_frame(APP_STATE *app);

#endif
