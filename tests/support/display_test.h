/* The harness of the tests that run on a real X display: the private Xvfb
 * each suite runs on (velt_xvfb run, see tests/CMakeLists.txt), outside tools run
 * with an argument vector through q_spawn (never a shell) and always within
 * a time limit, input through xdotool, window facts through xwininfo,
 * screenshots of the root window read from the X server, probed in
 * memory or compared with small goldens, and bounded waits on an Allegro
 * event queue. No function waits for a fixed time: every wait ends on the awaited event or
 * at its limit.
 *
 * Tests call display_attach() first and skip or fail on its message. */
#ifndef VELT_DISPLAY_TEST_H
#define VELT_DISPLAY_TEST_H

#include <allegro5/allegro.h>
#include <array>
#include <functional>
#include <string>
#include <vector>

/* Points DISPLAY at the suite's own X server (VELT_TEST_DISPLAY, set by
 * velt_xvfb run; else the DISPLAY already set), sets
 * LIBGL_ALWAYS_SOFTWARE=1, LP_NUM_THREADS=0 and MESA_SHADER_CACHE_DISABLE
 * (Mesa's software renderer on the calling thread, nothing cached) and
 * TMPDIR to a folder under the test home, and starts Allegro and its image
 * add-on. Programs the test starts inherit all of it. "" when a display is
 * there, else why not. */
std::string display_attach(void);

/* Mesa's software driver, loaded and unloaded by libGL for every display. */
#define VELT_GL_DRIVER "/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so"
/* Keeps that driver loaded to the end of the process (display_attach does
 * it), so the leak report at exit can name it: the few blocks Mesa leaks are
 * then matched by the suppressions of test_support.cpp instead of showing as
 * blocks of an unknown module. */
void display_keep_gl_driver(void);

/* Runs a program (an absolute path, or a name looked up in PATH) with its
 * arguments; its output goes into *out and its errors into *err when they
 * are given. A program still running after limit seconds is killed with its
 * process group. The exit code, or -1 when it could not start, was killed
 * or ran out of time. */
int display_run(const std::vector<std::string> &argv, std::string *out = nullptr, std::string *err = nullptr,
                double limit = 60);

/* The id of the first top-level window whose name is exactly title, waiting
 * for it at most limit seconds (xdotool search --sync); 0 when none came. */
unsigned long display_find_window(const std::string &title, double limit = 30);
/* The same for a window that is shown (xdotool search --onlyvisible): a
 * toolkit may keep hidden windows of the same name beside it. */
unsigned long display_find_shown_window(const std::string &title, double limit = 30);
/* xdotool windowfocus --sync: the window has the keyboard focus. */
bool display_focus(unsigned long window);
/* xdotool windowmove --sync / windowsize --sync. */
bool display_move_window(unsigned long window, int x, int y);
bool display_size_window(unsigned long window, int w, int h);
/* xdotool mousemove --sync: the pointer is at (x, y) of the screen. */
bool display_move_pointer(int x, int y);
/* xdotool key: one key press and release (X key name) to the window that
 * has the focus; focus it first with display_focus. */
bool display_key(const std::string &key);
/* Ctrl+Q twice to the focused program: the first asks whether to quit, the
 * second, while the question is up, quits without an answer. */
bool display_quit(void);
/* xdotool mousedown / mouseup of an X button (1 left, 2 middle, 3 right)
 * where the pointer is. */
bool display_button(int button, bool down);

/* Sends the window the WM_DELETE_WINDOW message that a window manager sends
 * when its close button is pressed (Xvfb runs none); true once sent. */
bool display_ask_to_close(unsigned long window);

/* A window's place and size on the screen, as xwininfo tells them. */
struct DisplayGeometry {
    int x = 0, y = 0, w = 0, h = 0;
};
bool display_geometry(unsigned long window, DisplayGeometry *out);
/* Waits at most limit seconds for a top-level window (a child of the root:
 * no window manager frames it) to be destroyed; true once it is gone.
 * Allegro hands its requests to the server when it gets to it, so a
 * destroyed display's window goes a little later. */
bool display_wait_destroyed(unsigned long window, double limit = 30);

/* A screenshot of the root window, read from the X server into memory
 * (XGetImage, as import -window root reads it). The PNG file is written
 * when its path is first asked for, so a test that only probes pixels
 * costs no encoding. */
class Screenshot {
public:
    Screenshot() = default;
    ~Screenshot();
    Screenshot(const Screenshot &) = delete;
    Screenshot &operator=(const Screenshot &) = delete;
    /* Takes the shot; its PNG file under the test home is named after name.
     * False (with the reason in error()) when it failed. */
    bool take(const std::string &name);
    /* Takes shots under that name until the predicate takes one, at most
     * limit seconds: what a program draws reaches the screen when it gets
     * to it, later on a busy machine. True once the predicate held; false
     * at the limit (the last shot kept) or when a shot failed (error()). */
    bool take_until(const std::string &name, const std::function<bool(const Screenshot &)> &want, double limit = 60);
    /* The shot's PNG file, written on the first call after each take. */
    const std::string &path() const;
    const std::string &error() const { return error_; }
    int width() const;
    int height() const;
    /* Red, green, blue of a pixel; -1s outside the shot. */
    std::array<int, 3> pixel(int x, int y) const;
    /* Each channel of the pixel within tol of (r, g, b). */
    bool near(int x, int y, int r, int g, int b, int tol = 2) const;
    /* The pixel as "r,g,b", for failure messages. */
    std::string describe(int x, int y) const;
    /* The rectangle of the shot against a golden PNG of tests/data/gui:
     * the number of pixels that differ by more than 2% (compare -metric AE
     * -fuzz 2%), or -1 when compare failed. With VELT_UPDATE_GOLDENS=1 in
     * the environment the golden is written from the shot instead (0). */
    long compare_golden(int x, int y, int w, int h, const std::string &golden) const;

private:
    std::string path_, error_;
    ALLEGRO_BITMAP *bitmap_ = nullptr;
    mutable bool saved_ = false;
};

/* Waits at most limit seconds for an event the predicate takes, dropping
 * the others; true with the event in *out (may be NULL). */
bool display_wait_event(ALLEGRO_EVENT_QUEUE *queue, const std::function<bool(const ALLEGRO_EVENT &)> &want,
                        double limit = 30, ALLEGRO_EVENT *out = nullptr);

/* Sources a queue of display_open takes beside its display's. */
#define DISPLAY_MOUSE 1
#define DISPLAY_KEYBOARD 2
/* A 1280 x 800 display at the top left made with flags (ALLEGRO_WINDOWED
 * and the like) and an event queue taking its events and those of the
 * sources asked, into *display and *queue. With a title the display is
 * named, cleared to black and shown, and its window waited for on the X
 * server (its id in *window when that is given). Needs the mouse and
 * keyboard installed for those sources. "" when all is there, else why
 * not; what was made is the caller's to destroy either way. */
std::string display_open(const char *title, int flags, int sources, ALLEGRO_DISPLAY **display,
                         ALLEGRO_EVENT_QUEUE **queue, unsigned long *window = nullptr);

#endif
