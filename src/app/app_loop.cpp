/* app_loop: motion merging, the frame cap and the frame (see app_loop.h).
 * UI thread. */
#include "app_loop.h"

#include "app/app_state.h"
#include "q_gui.h"
#include "ui/ui_theme.h"

void app_loop_init(APP_LOOP *loop)
{
    loop->redraw = 1;
    loop->last_frame = 0.0;
}

// dz and dw are wheel steps since the previous event, so merging such an event away would lose its
// scroll. x and y are absolute positions, so the newest plain move can stand for those before it.
static int plain_move(const ALLEGRO_EVENT *e)
{
    return e->type == ALLEGRO_EVENT_MOUSE_AXES && e->mouse.dz == 0 && e->mouse.dw == 0;
}

int app_loop_merge_motion(ALLEGRO_EVENT_QUEUE *queue, ALLEGRO_EVENT *event)
{
    if (!queue || !event || !plain_move(event)) return 0;
    int merged = 0;
    ALLEGRO_EVENT next;
    // Peeking leaves the event that ends the run in the queue, so a button press is still handled
    // after the moves that came before it.
    while (al_peek_next_event(queue, &next)) {
        if (next.type == ALLEGRO_EVENT_TIMER) {
            al_drop_next_event(queue);
        } else if (plain_move(&next)) {
            al_get_next_event(queue, event);
            merged++;
        } else {
            break;
        }
    }
    return merged;
}

int app_loop_merge_ticks(ALLEGRO_EVENT_QUEUE *queue, const ALLEGRO_EVENT *event)
{
    if (!queue || !event || event->type != ALLEGRO_EVENT_TIMER) return 0;
    int dropped = 0;
    ALLEGRO_EVENT next;
    while (al_peek_next_event(queue, &next) && next.type == ALLEGRO_EVENT_TIMER) {
        al_drop_next_event(queue);
        dropped++;
    }
    return dropped;
}

int app_loop_frame_due(APP_LOOP *loop, ALLEGRO_EVENT_QUEUE *queue)
{
    if (!loop->redraw) return 0;
    const double now = app_state_clock();
    // With last_frame at 10.000 and events waiting, a call at 10.020 gives 0 and one at 10.034 a
    // frame; with an empty or NULL queue the gap is not looked at.
    if (queue && !al_is_event_queue_empty(queue) && now < loop->last_frame + APP_FRAME_GAP) return 0;
    loop->last_frame = now;
    loop->redraw = 0;
    return 1;
}

void draw_frame(APP_STATE *app)
{
    al_clear_to_color(ui_theme_current()->colours[UI_COLOUR_BACKGROUND]);
    if (app && app->gui) q_gui_draw(app->gui);
}
