/* Windows detached into native displays on a real X server, checked with
 * xwininfo, xprop and screenshots: framed and frameless displays, the place
 * and size a window keeps between detaching and attaching, closing and
 * opening, roll-up, maximising by hand without a window manager (and
 * through openbox when it is installed), icons, and bitmaps shared with the
 * main display. */
#include <climits>
#include <cstring>
#include <poll.h>
#include <unistd.h>
#include <vector>

#include "gui_x11_test.h"
#include "q_spawn.h"

/* after gtest, whose None the Xlib macro would replace */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

ALLEGRO_COLOR opaque(int r, int g, int b)
{
    return ALLEGRO_COLOR{r / 255.0f, g / 255.0f, b / 255.0f, 1};
}

std::vector<ALLEGRO_MONITOR_INFO> monitors;
int monitor_count(void)
{
    return (int)monitors.size();
}
bool monitor_info(int i, ALLEGRO_MONITOR_INFO *out)
{
    if (i < 0 || i >= (int)monitors.size()) return false;
    *out = monitors[i];
    return true;
}

class GuiX11Native : public GuiX11 {
protected:
    void TearDown() override
    {
        _q_gui_native_use_x11(1);
        _q_gui_set_monitor_calls(NULL, NULL);
        monitors.clear();
        GuiX11::TearDown();
    }

    /* A 400 x 300 window with a 28-unit title bar and a body colour of its own. */
    int panel(const char *title, int flags = Q_GUI_WINDOW_CLOSE_BUTTON | Q_GUI_WINDOW_MINIMIZE_BUTTON)
    {
        int w = q_gui_add_window(ctx, title, 100, 50, 400, 300);
        q_gui_window_set_flags(ctx, w, flags);
        win(w)->theme.bg_normal = opaque(0, 100, 200);
        return w;
    }

    /* Waits for the native display's resize event and acknowledges it, as
     * event processing does. */
    bool resized(ALLEGRO_DISPLAY *display)
    {
        bool ok = display_wait_event(queue, [display](const ALLEGRO_EVENT &e) {
            return e.type == ALLEGRO_EVENT_DISPLAY_RESIZE && e.display.source == display;
        });
        if (ok) al_acknowledge_resize(display);
        return ok;
    }
};

} // namespace

TEST_F(GuiX11Native, FramedDetachReplacesTheTitleBarAndAttachGivesItBack)
{
    LogCapture log;
    q_gui_set_display_size(ctx, 1280, 800);
    int w = panel("Panel");
    int area = _add_widget(ctx, w, 99, 40, 30, 200, 136, 0, NULL, NULL, NULL);
    /* closed, rolled up, maximised, hovering a button and scrolled: a new
     * native window is open and at rest; state bits from 0x200 up stay */
    win(w)->state = Q_GUI_WIN_MINIMISED | Q_GUI_WIN_MAXIMISED | Q_GUI_WIN_VBAR_HOVER | 0x200;
    win(w)->tb_hover = Q_GUI_TB_CLOSE;
    win(w)->scroll_y = 12;
    ASSERT_EQ(q_gui_window_detach(ctx, w, 0), 0);
    ALLEGRO_DISPLAY *native = q_gui_window_get_display(ctx, w);
    ASSERT_NE(native, nullptr);
    EXPECT_TRUE(log.has_message("q_gui_window_detach: window 1 ('Panel') detached into a 400x272 native window"));
    EXPECT_EQ(win(w)->state, Q_GUI_WIN_OPEN | 0x200);
    EXPECT_EQ(win(w)->tb_hover, 0);
    EXPECT_FLOAT_EQ(win(w)->scroll_y, 0);
    EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, area)->rel_h, 0.5f) << "136 of the native 272";
    EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, area)->rel_w, 0.5f);
    EXPECT_EQ(al_get_display_width(native), 400);
    EXPECT_EQ(al_get_display_height(native), 272);
    EXPECT_EQ(q_gui_window_get_flags(ctx, w),
              Q_GUI_WINDOW_CLOSE_BUTTON | Q_GUI_WINDOW_MINIMIZE_BUTTON | Q_GUI_WINDOW_NO_TITLEBAR);
    EXPECT_FLOAT_EQ(win(w)->x, 0);
    EXPECT_FLOAT_EQ(win(w)->y, 0);
    EXPECT_FLOAT_EQ(win(w)->w, 400);
    EXPECT_FLOAT_EQ(win(w)->h, 272);
    EXPECT_EQ(q_gui_window_is_detached(ctx, w), 1);
    EXPECT_EQ(q_gui_count_detached(ctx), 1);
    EXPECT_EQ(q_gui_window_from_display(ctx, native), w);
    EXPECT_EQ(q_gui_window_from_display(ctx, main_display), -1);
    EXPECT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_RESIZABLE), 0) << "detached already: flags only";
    EXPECT_EQ(win(w)->detach_flags, Q_GUI_DETACH_RESIZABLE);
    EXPECT_EQ(q_gui_window_get_display(ctx, w), native);

    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *icons[2] = {al_create_bitmap(16, 16), al_create_bitmap(32, 32)};
    al_set_new_bitmap_flags(0);
    EXPECT_EQ(q_gui_window_set_native_icons(ctx, w, icons, 2), 0);
    frame();
    DisplayGeometry g = native_geometry("Panel");
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 272);
    std::string icon_info;
    ASSERT_EQ(display_run({"/usr/bin/xprop", "-id", std::to_string(display_find_window("Panel")), "_NET_WM_ICON"},
                          &icon_info),
              0);
    EXPECT_NE(icon_info.find("Icon (16 x 16)"), std::string::npos) << icon_info.substr(0, 200);
    EXPECT_NE(icon_info.find("Icon (32 x 32)"), std::string::npos);
    for (ALLEGRO_BITMAP *icon : icons) al_destroy_bitmap(icon);

    Screenshot shot;
    TAKE_SHOT(shot, "framed");
    /* no title bar of the toolkit's; the outline is inset to stay inside the display */
    EXPECT_TRUE(shot.near(g.x + 200, g.y + 8, 0, 100, 200)) << shot.describe(g.x + 200, g.y + 8);
    EXPECT_TRUE(shot.near(g.x + 200, g.y, 120, 120, 140)) << "outline: " << shot.describe(g.x + 200, g.y);
    EXPECT_TRUE(shot.near(g.x + 399, g.y + 136, 120, 120, 140)) << shot.describe(g.x + 399, g.y + 136);

    /* a display that halted drawing is hidden and left undrawn */
    win(w)->native_halted = 1;
    EXPECT_EQ(q_gui_window_native_is_hidden(ctx, w), 1);
    win(w)->theme.bg_normal = opaque(250, 250, 0);
    frame();
    TAKE_SHOT(shot, "halted");
    EXPECT_TRUE(shot.near(g.x + 200, g.y + 8, 0, 100, 200)) << shot.describe(g.x + 200, g.y + 8);
    win(w)->native_halted = 0;
    EXPECT_EQ(q_gui_window_native_is_hidden(ctx, w), 0);

    unsigned long id = display_find_window("Panel");
    ASSERT_EQ(q_gui_window_attach(ctx, w), 0);
    EXPECT_TRUE(log.has_message("q_gui_window_attach: window 1 ('Panel') is a pop-up again"));
    EXPECT_EQ(q_gui_window_get_display(ctx, w), nullptr);
    EXPECT_EQ(q_gui_window_get_flags(ctx, w), Q_GUI_WINDOW_CLOSE_BUTTON | Q_GUI_WINDOW_MINIMIZE_BUTTON);
    EXPECT_FLOAT_EQ(win(w)->x, 100);
    EXPECT_FLOAT_EQ(win(w)->y, 50);
    EXPECT_FLOAT_EQ(win(w)->w, 400);
    EXPECT_FLOAT_EQ(win(w)->h, 300);
    EXPECT_EQ(win(w)->native, 0);
    EXPECT_FLOAT_EQ(q_gui_get_widget(ctx, area)->rel_h, 136.0f / 300);
    EXPECT_EQ(q_gui_count_detached(ctx), 0);
    EXPECT_TRUE(display_wait_destroyed(id));
    /* back in the main display, with its title bar */
    frame();
    TAKE_SHOT(shot, "attached");
    EXPECT_TRUE(shot.near(300, 64, 90, 90, 110)) << shot.describe(300, 64);
    EXPECT_TRUE(shot.near(300, 200, 250, 250, 0)) << shot.describe(300, 200);
}

TEST_F(GuiX11Native, MovedAndResizedWindowReopensWhereItWas)
{
    int w = panel("Panel");
    win(w)->native_pos_x = 150; /* placed by the toolkit, as remembered from before */
    win(w)->native_pos_y = 100;
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_RESIZABLE), 0);
    ALLEGRO_DISPLAY *native = q_gui_window_get_display(ctx, w);
    frame();
    DisplayGeometry g = native_geometry("Panel");
    EXPECT_EQ(g.x, 150);
    EXPECT_EQ(g.y, 100);

    /* moved on the desktop behind the toolkit's back, and Allegro's, which
     * learns of no move without a window manager: only the X server knows */
    ASSERT_TRUE(display_move_window(display_find_window("Panel"), 300, 200));
    ASSERT_EQ(q_gui_window_attach(ctx, w), 0);
    EXPECT_EQ(win(w)->native_pos_x, 300);
    EXPECT_EQ(win(w)->native_pos_y, 200);
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_RESIZABLE), 0);
    native = q_gui_window_get_display(ctx, w);
    frame();
    g = native_geometry("Panel");
    EXPECT_EQ(g.x, 300);
    EXPECT_EQ(g.y, 200);

    /* resized: it reopens at that size, and attaches at its own */
    ASSERT_TRUE(display_size_window(display_find_window("Panel"), 500, 350));
    ASSERT_TRUE(resized(native));
    ASSERT_EQ(q_gui_window_attach(ctx, w), 0);
    EXPECT_FLOAT_EQ(win(w)->native_w, 500);
    EXPECT_FLOAT_EQ(win(w)->native_h, 350);
    EXPECT_FLOAT_EQ(win(w)->w, 400);
    EXPECT_FLOAT_EQ(win(w)->h, 300);
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_RESIZABLE), 0);
    frame();
    g = native_geometry("Panel");
    EXPECT_EQ(g.x, 300);
    EXPECT_EQ(g.y, 200);
    EXPECT_EQ(g.w, 500);
    EXPECT_EQ(g.h, 350);
    EXPECT_FLOAT_EQ(win(w)->w, 500);
    EXPECT_FLOAT_EQ(win(w)->h, 350);
}

TEST_F(GuiX11Native, WithoutTheXServerThePlaceTheToolkitGaveIsKept)
{
    /* without the X server's word only Allegro's read-back is left, which
     * says 0, 0 after a display is made elsewhere until it is placed again;
     * the place the toolkit gave is what is remembered */
    _q_gui_native_use_x11(0);
    int w = panel("Panel");
    win(w)->native_pos_x = 250;
    win(w)->native_pos_y = 120;
    ASSERT_EQ(q_gui_window_detach(ctx, w, 0), 0);
    frame();
    DisplayGeometry g = native_geometry("Panel");
    EXPECT_EQ(g.x, 250);
    EXPECT_EQ(g.y, 120);
    ASSERT_EQ(q_gui_window_attach(ctx, w), 0);
    EXPECT_EQ(win(w)->native_pos_x, 250);
    EXPECT_EQ(win(w)->native_pos_y, 120);
    ASSERT_EQ(q_gui_window_detach(ctx, w, 0), 0);
    frame();
    g = native_geometry("Panel");
    EXPECT_EQ(g.x, 250);
    EXPECT_EQ(g.y, 120);
}

TEST_F(GuiX11Native, FramelessWindowKeepsItsTitleBarRollsUpAndMaximisesByHand)
{
    LogCapture log;
    int w = panel("Floating", Q_GUI_WINDOW_MINIMIZE_BUTTON | Q_GUI_WINDOW_MAXIMIZE_BUTTON | Q_GUI_WINDOW_CLOSE_BUTTON);
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_FRAMELESS), 0);
    ALLEGRO_DISPLAY *native = q_gui_window_get_display(ctx, w);
    EXPECT_EQ(al_get_display_width(native), 400);
    EXPECT_EQ(al_get_display_height(native), 300);
    EXPECT_FALSE(q_gui_window_get_flags(ctx, w) & Q_GUI_WINDOW_NO_TITLEBAR);
    frame();
    DisplayGeometry g = native_geometry("Floating");
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 300);
    Screenshot shot;
    TAKE_SHOT(shot, "frameless");
    /* rgba(90, 90, 110, 250) over the display cleared to the body colour */
    EXPECT_TRUE(shot.near(g.x + 200, g.y + 14, 90, 92, 114)) << "title bar: " << shot.describe(g.x + 200, g.y + 14);
    EXPECT_TRUE(shot.near(g.x + 200, g.y + 150, 0, 100, 200)) << "body: " << shot.describe(g.x + 200, g.y + 150);

    q_gui_minimize_window(ctx, w);
    g = native_geometry("Floating");
    EXPECT_EQ(g.h, 28) << "rolled up to its title bar";
    EXPECT_EQ(g.w, 400);
    q_gui_restore_window(ctx, w);
    g = native_geometry("Floating");
    EXPECT_EQ(g.h, 300);

    /* no window manager: maximised by hand over the monitor, at once */
    q_gui_maximize_window(ctx, w);
    EXPECT_EQ(al_get_display_width(native), 1280);
    EXPECT_EQ(al_get_display_height(native), 800);
    EXPECT_EQ(x11_log_line(log, "q_gui_maximize_window: window manager refused ALLEGRO_MAXIMIZED for window 1").rfind("DEBUG:", 0),
              0u)
        << log.text();
    EXPECT_EQ(q_gui_window_is_maximised(ctx, w), 1);
    g = native_geometry("Floating");
    EXPECT_EQ(g.x, 0);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.w, 1280);
    EXPECT_EQ(g.h, 800);
    q_gui_maximize_window(ctx, w);
    EXPECT_EQ(q_gui_window_is_maximised(ctx, w), 0);
    g = native_geometry("Floating");
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 300);

    /* with a second monitor to the right, the one under the window is filled */
    monitors = {{0, 0, 1280, 800}, {1280, 0, 2560, 1024}};
    _q_gui_set_monitor_calls(monitor_count, monitor_info);
    ASSERT_TRUE(display_move_window(display_find_window("Floating"), 1300, 10));
    q_gui_maximize_window(ctx, w);
    g = native_geometry("Floating");
    EXPECT_EQ(g.x, 1280);
    EXPECT_EQ(g.y, 0);
    EXPECT_EQ(g.w, 1280);
    EXPECT_EQ(g.h, 1024);
}

TEST_F(GuiX11Native, ClosedWindowLosesItsDisplayAndOpeningBringsItBack)
{
    int w = panel("Panel");
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_RESIZABLE), 0);
    frame();
    unsigned long id = display_find_window("Panel");
    ASSERT_TRUE(display_move_window(id, 200, 150));

    q_gui_close_window(ctx, w);
    EXPECT_NE(q_gui_window_get_display(ctx, w), nullptr) << "until the next detached pass";
    frame();
    EXPECT_EQ(q_gui_window_get_display(ctx, w), nullptr);
    EXPECT_TRUE(display_wait_destroyed(id));
    EXPECT_EQ(win(w)->native, 1) << "parked, still meant as native";
    EXPECT_EQ(q_gui_window_is_open(ctx, w), 0);
    EXPECT_FLOAT_EQ(win(w)->x, 100);
    EXPECT_FLOAT_EQ(win(w)->h, 300);
    EXPECT_EQ(q_gui_window_get_flags(ctx, w), Q_GUI_WINDOW_CLOSE_BUTTON | Q_GUI_WINDOW_MINIMIZE_BUTTON);

    q_gui_open_window(ctx, w);
    EXPECT_EQ(q_gui_window_is_detached(ctx, w), 1);
    frame();
    DisplayGeometry g = native_geometry("Panel");
    EXPECT_EQ(g.x, 200);
    EXPECT_EQ(g.y, 150);
    EXPECT_EQ(g.w, 400);
    EXPECT_EQ(g.h, 272);

    id = display_find_window("Panel");
    q_gui_destroy_ctx(&ctx);
    EXPECT_TRUE(display_wait_destroyed(id)) << "a destroyed context takes its native displays with it";
}

TEST_F(GuiX11Native, BitmapsMadeOnTheMainDisplayDrawOnADetachedOne)
{
    /* the skin and the font's glyphs are video bitmaps of the main display */
    ASSERT_FALSE(al_get_bitmap_flags(al_get_backbuffer(main_display)) & ALLEGRO_MEMORY_BITMAP);
    ALLEGRO_BITMAP *skin = al_create_bitmap(40, 40);
    ASSERT_FALSE(al_get_bitmap_flags(skin) & ALLEGRO_MEMORY_BITMAP);
    al_set_target_bitmap(skin);
    al_clear_to_color(opaque(200, 0, 0));
    al_set_target_backbuffer(main_display);
    int w = q_gui_add_window(ctx, "Skin", 0, 0, 300, 200);
    q_gui_window_set_bitmaps(ctx, w, skin, NULL, 1);
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_FRAMELESS), 0);
    frame();
    DisplayGeometry g = native_geometry("Skin");
    Screenshot shot;
    TAKE_SHOT(shot, "shared");
    EXPECT_TRUE(shot.near(g.x + 150, g.y + 100, 200, 0, 0)) << shot.describe(g.x + 150, g.y + 100);
    bool text = false; /* "Skin" at x + 8, 8 units per glyph */
    for (int x = g.x + 8; x < g.x + 40 && !text; x++)
        for (int y = g.y + 8; y < g.y + 20 && !text; y++) text = shot.pixel(x, y)[0] > 200;
    EXPECT_TRUE(text) << "the title in the main display's font";
    q_gui_window_set_bitmaps(ctx, w, NULL, NULL, 0);
    al_destroy_bitmap(skin);
}

// ---- under a window manager (openbox, when installed) ----

namespace {

/* Waits at most limit seconds for the root window to name a window
 * manager's check window, on an Xlib connection of the test's own. */
bool wait_for_window_manager(double limit)
{
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) return false;
    Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, PropertyChangeMask);
    Atom check = XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False);
    const double deadline = al_get_time() + limit;
    bool found = false;
    while (!found) {
        Atom type = 0;
        int format = 0;
        unsigned long n = 0, after = 0;
        unsigned char *data = NULL;
        if (XGetWindowProperty(dpy, root, check, 0, 1, False, XA_WINDOW, &type, &format, &n, &after, &data) ==
                Success &&
            n == 1)
            found = true;
        if (data) XFree(data);
        if (found) break;
        while (XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
        }
        double left = deadline - al_get_time();
        if (left <= 0) break;
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, (int)(left * 1000) + 1); /* a property change, or the limit */
    }
    XCloseDisplay(dpy);
    return found;
}

/* A suite of its own, so its window manager never shares a process (and
 * the main display it frames) with the other tests. */
class GuiX11WindowManager : public GuiX11Native {};

} // namespace

TEST_F(GuiX11WindowManager, MaximisingGoesThroughItWhenOneRuns)
{
    if (access("/usr/bin/openbox", X_OK) != 0) GTEST_SKIP() << "openbox is not installed";
    std::string wm_log = test_home() + "/openbox.log";
    const char *args[] = {"--sm-disable", NULL};
    Q_SPAWN_PIPE *wm = q_spawn_pipe_open_read("/usr/bin/openbox", args, wm_log.c_str());
    ASSERT_NE(wm, nullptr);
    ASSERT_TRUE(wait_for_window_manager(10)) << test_read_file(wm_log);
    ASSERT_EQ(_native_wm_can_maximize(ctx), 1);

    LogCapture log;
    int w = panel("Floating", Q_GUI_WINDOW_MAXIMIZE_BUTTON);
    ASSERT_EQ(q_gui_window_detach(ctx, w, Q_GUI_DETACH_FRAMELESS), 0);
    ALLEGRO_DISPLAY *native = q_gui_window_get_display(ctx, w);
    frame();
    q_gui_maximize_window(ctx, w);
    EXPECT_EQ(log.text().find("refused"), std::string::npos) << log.text();
    ASSERT_TRUE(resized(native));
    EXPECT_EQ(al_get_display_width(native), 1280);
    EXPECT_EQ(al_get_display_height(native), 800);
    q_gui_maximize_window(ctx, w);
    ASSERT_TRUE(resized(native));
    EXPECT_EQ(al_get_display_width(native), 400);
    EXPECT_EQ(al_get_display_height(native), 300);

    q_gui_destroy_ctx(&ctx);
    int code = 0;
    q_spawn_pipe_close(&wm, 1, &code);
}
