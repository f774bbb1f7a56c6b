/* Detached native windows without a display: what fails before a native
 * display is made (and leaves the window as it was), the queries, the icon
 * checks and the monitor a window is maximised over by hand. Detaching for
 * real is in tests/gui_x11. */
#include <climits>
#include <cstring>
#include <vector>

#include "gui_test.h"

namespace {

// The pretend desktop: both callbacks below read this one list, so a test lays out monitors by
// assigning to it.
std::vector<ALLEGRO_MONITOR_INFO> monitors;
int monitor_count(void)
{
    return (int)monitors.size();
}
// An index outside the list gives false and leaves *out unwritten, so a caller may read the record
// only after true.
bool monitor_info(int i, ALLEGRO_MONITOR_INFO *out)
{
    if (i < 0 || i >= (int)monitors.size()) return false;
    *out = monitors[i];
    return true;
}

class GuiNative : public GuiTest {
protected:
    void TearDown() override
    {
        // The installed calls and the list are globals that outlive a test, so both are reset
        // here, which also covers a test that an ASSERT ended early.
        _q_gui_set_monitor_calls(NULL, NULL);
        monitors.clear();
        GuiTest::TearDown();
    }
};

} // namespace

TEST_F(GuiNative, DetachWithoutAQueueLeavesTheWindowAttached)
{
    LogCapture log;
    int w = q_gui_add_window(ctx, "Panel", 100, 50, 400, 300);
    q_gui_window_set_flags(ctx, w, Q_GUI_WINDOW_CLOSE_BUTTON);
    // Copied after the flags are set, so that change is not mistaken for one made by the failing
    // detach.
    Q_GUI_WINDOW before = *q_gui_get_window(ctx, w);
    EXPECT_EQ(q_gui_window_detach(ctx, w, 0), -1);
    // rfind with position 0 can match only at the start of the line, so the result is 0 just when
    // the line begins with "ERR:".
    EXPECT_EQ(log_line(log, "q_gui_window_detach: no event queue set, call q_gui_set_event_queue first").rfind("ERR:", 0),
              0u)
        << log.text();
    EXPECT_EQ(memcmp(&before, q_gui_get_window(ctx, w), sizeof before), 0) << "nothing changed";
    EXPECT_EQ(q_gui_window_is_detached(ctx, w), 0);
    EXPECT_EQ(q_gui_count_detached(ctx), 0);

    EXPECT_EQ(q_gui_window_detach(ctx, 99, 0), -1);
    EXPECT_TRUE(log.has_message("q_gui_window_detach: no window with id 99"));
    EXPECT_EQ(q_gui_window_attach(ctx, 98), -1);
    EXPECT_TRUE(log.has_message("q_gui_window_attach: no window with id 98"));
    EXPECT_EQ(q_gui_window_detach(NULL, w, 0), -1);
    EXPECT_EQ(q_gui_get_event_queue(NULL), nullptr);
    EXPECT_EQ(q_gui_count_detached(NULL), 0);
    EXPECT_TRUE(logged_check(log, "ctx"));
}

TEST_F(GuiNative, AttachingAnAttachedWindowForgetsItWasMeantAsNative)
{
    int w = q_gui_add_window(ctx, "Panel", 100, 50, 400, 300);
    Q_GUI_WINDOW *win = q_gui_get_window(ctx, w);
    // The fields are set by hand because a real detach, which would lead to this state, fails here
    // for want of a queue.
    win->native = 1; /* parked: closed while detached */
    win->state &= ~Q_GUI_WIN_OPEN;
    /* without a queue, opening cannot make its display again: it opens attached */
    q_gui_open_window(ctx, w);
    EXPECT_EQ(q_gui_window_is_open(ctx, w), 1);
    EXPECT_EQ(q_gui_window_is_detached(ctx, w), 0);
    // Opening attached does not drop the mark; only the explicit attach below clears it, and that
    // call counts as a success although the window has no display.
    EXPECT_EQ(win->native, 1);
    EXPECT_EQ(q_gui_window_attach(ctx, w), 0);
    EXPECT_EQ(win->native, 0);
    EXPECT_FLOAT_EQ(win->x, 100);
    EXPECT_FLOAT_EQ(win->w, 400);
}

TEST_F(GuiNative, QueriesAnswerForWindowsWithoutDisplays)
{
    LogCapture log;
    int w = q_gui_add_window(ctx, "Panel", 0, 0, 100, 100);
    ALLEGRO_EVENT_QUEUE *queue = al_create_event_queue();
    q_gui_set_event_queue(ctx, queue);
    EXPECT_EQ(q_gui_get_event_queue(ctx), queue);
    EXPECT_EQ(q_gui_window_get_display(ctx, w), nullptr);
    EXPECT_EQ(q_gui_window_from_display(ctx, NULL), -1);
    EXPECT_EQ(q_gui_window_native_is_hidden(ctx, w), 0);
    EXPECT_EQ(q_gui_window_native_is_hidden(ctx, 42), 0);
    // Must stay ahead of the icon calls, which log errors on purpose. It also shows that the
    // unknown id 42 was answered silently.
    EXPECT_TRUE(log.text().empty()) << "a NULL display is answered without a message";

    // Memory bitmaps need no display, so the icon can be made here.
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *icon = al_create_bitmap(16, 16);
    // The window is attached in every icon call, so getting the messages about the array and the
    // count shows that those are checked before the detached state.
    EXPECT_EQ(q_gui_window_set_native_icons(ctx, w, NULL, 1), -1);
    EXPECT_TRUE(logged_check(log, "icons"));
    EXPECT_EQ(q_gui_window_set_native_icons(ctx, w, &icon, 0), -1);
    EXPECT_EQ(log_line(log, "q_gui_window_set_native_icons: num_icons must be >= 1").rfind("ERR:", 0), 0u);
    EXPECT_EQ(q_gui_window_set_native_icons(ctx, w, &icon, 1), -1);
    // The text holds the id itself, so this relies on the first window added getting id 1.
    EXPECT_EQ(log_line(log, "q_gui_window_set_native_icons: window 1 is not detached").rfind("ERR:", 0), 0u);
    EXPECT_EQ(q_gui_window_set_native_icons(ctx, 7, &icon, 1), -1);
    EXPECT_TRUE(log.has_message("q_gui_window_set_native_icons: window 7 is not detached"));
    al_destroy_bitmap(icon);
    // The context lets go of the queue before it is destroyed, so the fixture's teardown never
    // meets a dead pointer.
    q_gui_set_event_queue(ctx, NULL);
    al_destroy_event_queue(queue);
}

TEST_F(GuiNative, MaximisingByHandFillsTheMonitorUnderTheWindow)
{
    _q_gui_set_monitor_calls(monitor_count, monitor_info);
    // Corners are x1, y1, x2, y2, with the right and bottom edges outside: x 1279 is still on the
    // first monitor, x 1280 already on the second.
    monitors = {{0, 0, 1280, 800}, {1280, 0, 3200, 1080}, {-1024, 100, 0, 868}};
    struct Case {
        int px, py;
        int x1, y1, x2, y2;
    } cases[] = {
        {0, 0, 0, 0, 1280, 800},          {1279, 799, 0, 0, 1280, 800},
        {1280, 0, 1280, 0, 3200, 1080},   {2000, 900, 1280, 0, 3200, 1080},
        {-1, 500, -1024, 100, 0, 868},    /* left of the first */
        {-500, 50, 0, 0, 1280, 800},      /* above the third: on none, so monitor 0 */
        {5000, 5000, 0, 0, 1280, 800},
    };
    // For -500,50 the x lies within the third monitor's -1024 to 0, but y 50 is above its top of
    // 100, so the answer falls back to monitor 0.
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.px << "," << c.py);
        ALLEGRO_MONITOR_INFO got = {};
        ASSERT_EQ(_native_pick_monitor(c.px, c.py, &got), 1);
        EXPECT_EQ(got.x1, c.x1);
        EXPECT_EQ(got.y1, c.y1);
        EXPECT_EQ(got.x2, c.x2);
        EXPECT_EQ(got.y2, c.y2);
    }
    // With no monitors there is nothing to fall back to, so the pick returns 0 and the
    // uninitialised record is not read.
    monitors.clear();
    ALLEGRO_MONITOR_INFO none;
    EXPECT_EQ(_native_pick_monitor(0, 0, &none), 0);
}
