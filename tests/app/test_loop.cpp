/* The event loop's merging of mouse moves on a real Allegro queue fed by
 * user event sources, and its frame cap under an injected clock. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <vector>

#include "app/app_loop.h"
#include "app/app_state.h"

namespace {

double now = 0;
double fake_clock(void)
{
    return now;
}

class Loop : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(al_init()); }
    void SetUp() override
    {
        queue = al_create_event_queue();
        ASSERT_NE(queue, nullptr);
        al_init_user_event_source(&source);
        al_register_event_source(queue, &source);
        _app_state_set_clock(fake_clock);
        now = 100.0;
    }
    void TearDown() override
    {
        _app_state_set_clock(nullptr);
        al_destroy_event_queue(queue);
        al_destroy_user_event_source(&source);
    }
    /* An event of any type, as the display, the timer or the mouse would
     * send it. */
    void emit(ALLEGRO_EVENT_TYPE type, int x = 0, int y = 0, int dz = 0)
    {
        ALLEGRO_EVENT e = {};
        e.type = type;
        if (type == ALLEGRO_EVENT_MOUSE_AXES) {
            e.mouse.x = x;
            e.mouse.y = y;
            e.mouse.dz = dz;
        }
        ASSERT_TRUE(al_emit_user_event(&source, &e, nullptr));
    }
    ALLEGRO_EVENT next()
    {
        ALLEGRO_EVENT e = {};
        EXPECT_TRUE(al_get_next_event(queue, &e));
        return e;
    }
    ALLEGRO_EVENT_QUEUE *queue = nullptr;
    ALLEGRO_EVENT_SOURCE source;
};

} // namespace

TEST_F(Loop, MovesMergeToTheLastPositionAndTimerTicksAmongThemAreDropped)
{
    emit(ALLEGRO_EVENT_MOUSE_AXES, 10, 11);
    emit(ALLEGRO_EVENT_MOUSE_AXES, 20, 21);
    emit(ALLEGRO_EVENT_TIMER);
    emit(ALLEGRO_EVENT_MOUSE_AXES, 30, 31);
    emit(ALLEGRO_EVENT_KEY_DOWN);
    emit(ALLEGRO_EVENT_MOUSE_AXES, 40, 41);
    ALLEGRO_EVENT e = next();
    EXPECT_EQ(app_loop_merge_motion(queue, &e), 2);
    EXPECT_EQ(e.type, ALLEGRO_EVENT_MOUSE_AXES);
    EXPECT_EQ(e.mouse.x, 30);
    EXPECT_EQ(e.mouse.y, 31);
    /* the key press ended the merge and is next, the move behind it stays */
    EXPECT_EQ(next().type, ALLEGRO_EVENT_KEY_DOWN);
    ALLEGRO_EVENT last = next();
    EXPECT_EQ(last.mouse.x, 40);
    EXPECT_EQ(app_loop_merge_motion(queue, &last), 0); /* an empty queue ends it too */
    EXPECT_EQ(last.mouse.x, 40);
    EXPECT_TRUE(al_is_event_queue_empty(queue));
}

TEST_F(Loop, TheWheelIsNeverMerged)
{
    emit(ALLEGRO_EVENT_MOUSE_AXES, 10, 10);
    emit(ALLEGRO_EVENT_MOUSE_AXES, 15, 15, 1); /* a wheel turn */
    emit(ALLEGRO_EVENT_MOUSE_AXES, 20, 20);
    ALLEGRO_EVENT e = next();
    EXPECT_EQ(app_loop_merge_motion(queue, &e), 0);
    EXPECT_EQ(e.mouse.x, 10);
    ALLEGRO_EVENT wheel = next();
    EXPECT_EQ(wheel.mouse.dz, 1);
    /* a wheel event itself takes nothing from behind it */
    emit(ALLEGRO_EVENT_MOUSE_AXES, 25, 25);
    EXPECT_EQ(app_loop_merge_motion(queue, &wheel), 0);
    EXPECT_EQ(wheel.mouse.x, 15);
    EXPECT_EQ(next().mouse.x, 20);
    EXPECT_EQ(next().mouse.x, 25);
    /* nor is any other event, even with a move behind it */
    emit(ALLEGRO_EVENT_TIMER);
    emit(ALLEGRO_EVENT_MOUSE_AXES, 30, 30);
    ALLEGRO_EVENT tick = next();
    EXPECT_EQ(app_loop_merge_motion(queue, &tick), 0);
    EXPECT_EQ(tick.type, ALLEGRO_EVENT_TIMER);
    EXPECT_FALSE(al_is_event_queue_empty(queue));
}

/* Ticks behind a tick go with it, so that a loop whose frames take half a
 * second (a slow processor drawing a blinking caret every turn, 30 ticks
 * each) still reaches a key within a turn or two, however long it runs. */
TEST_F(Loop, TicksQueuedBehindATickGoWithItSoKeysAreNeverLeftBehind)
{
    emit(ALLEGRO_EVENT_TIMER);
    emit(ALLEGRO_EVENT_TIMER);
    emit(ALLEGRO_EVENT_TIMER);
    emit(ALLEGRO_EVENT_KEY_DOWN);
    emit(ALLEGRO_EVENT_TIMER);
    ALLEGRO_EVENT e = next();
    EXPECT_EQ(app_loop_merge_ticks(queue, &e), 2);
    ALLEGRO_EVENT key = next();
    EXPECT_EQ(key.type, ALLEGRO_EVENT_KEY_DOWN);
    EXPECT_EQ(app_loop_merge_ticks(queue, &key), 0) << "a key takes nothing from behind it";
    EXPECT_EQ(next().type, ALLEGRO_EVENT_TIMER);
    EXPECT_TRUE(al_is_event_queue_empty(queue));

    int key_turn = -1;
    for (int turn = 0; turn < 40 && key_turn < 0; turn++) {
        for (int t = 0; t < 30; t++) emit(ALLEGRO_EVENT_TIMER); /* the half second of a frame */
        if (turn == 10) emit(ALLEGRO_EVENT_KEY_DOWN);
        ALLEGRO_EVENT got = next();
        app_loop_merge_motion(queue, &got);
        app_loop_merge_ticks(queue, &got);
        if (got.type == ALLEGRO_EVENT_KEY_DOWN) key_turn = turn;
    }
    EXPECT_GE(key_turn, 10);
    EXPECT_LE(key_turn, 11) << "the key waited behind the ticks (-1: never reached)";
}

TEST_F(Loop, AtMostThirtyFramesASecondWhileEventsWait)
{
    APP_LOOP loop;
    app_loop_init(&loop);
    EXPECT_EQ(loop.redraw, 1);
    /* a second of turns 1/240 s apart, each with a change, events always waiting */
    emit(ALLEGRO_EVENT_KEY_CHAR);
    std::vector<double> frames;
    for (int turn = 0; turn < 240; turn++) {
        now = 100.0 + turn / 240.0;
        loop.redraw = 1;
        if (app_loop_frame_due(&loop, queue)) frames.push_back(now);
    }
    EXPECT_GE(frames.size(), 29u);
    EXPECT_LE(frames.size(), 30u);
    for (size_t i = 1; i < frames.size(); i++) EXPECT_GE(frames[i] - frames[i - 1], 1.0 / 30.0 - 1e-9);
    /* a change not drawn stays wanted */
    loop.redraw = 1;
    now = frames.back() + 0.001;
    EXPECT_EQ(app_loop_frame_due(&loop, queue), 0);
    EXPECT_EQ(loop.redraw, 1);
    now = frames.back() + 1.0 / 30.0;
    EXPECT_EQ(app_loop_frame_due(&loop, queue), 1);
    EXPECT_EQ(loop.redraw, 0);
    EXPECT_EQ(app_loop_frame_due(&loop, queue), 0); /* nothing to draw */
}

TEST_F(Loop, AChangeIsDrawnOnTheSameTurnWhenNothingWaits)
{
    APP_LOOP loop;
    app_loop_init(&loop);
    ASSERT_TRUE(al_is_event_queue_empty(queue));
    for (int turn = 0; turn < 10; turn++) {
        now = 100.0 + turn * 0.001;
        loop.redraw = 1;
        EXPECT_EQ(app_loop_frame_due(&loop, queue), 1) << turn;
        EXPECT_EQ(loop.last_frame, now);
    }
}
