/* The display tests' harness: see display_test.h. Tools are run by their
 * Debian paths, so a look-alike earlier on PATH is never taken. */
#include "display_test.h"

#include <allegro5/allegro_image.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <poll.h>
extern "C" { /* glibc 2.36 declares these without C linkage for C++ */
#include <sys/pidfd.h>
}
#include <sys/stat.h>
#include <unistd.h>

#include "q_spawn.h"
#include "test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

// Drives a program on an X server from outside and reads back what it shows. Input and window
// lookups go through command-line tools run as children with a time limit, while closing, waiting
// for a window's end and screenshots speak to the server over Xlib. display_attach must succeed
// first: it sets the environment and starts Allegro, whose clock times the waits and whose bitmaps
// hold the shots. A test then usually finds a window, sends it input, and takes screenshots until
// the awaited picture appears.
#define TOOL_XDOTOOL "/usr/bin/xdotool"
#define TOOL_XWININFO "/usr/bin/xwininfo"
#define TOOL_CONVERT "/usr/bin/convert"
#define TOOL_COMPARE "/usr/bin/compare"

// ---- the display ----

void display_keep_gl_driver(void)
{
    // RTLD_NODELETE keeps the driver mapped until the process ends, even after others close it.
    // The handle is not kept and a failure is ignored.
    dlopen(VELT_GL_DRIVER, RTLD_LAZY | RTLD_NODELETE);
}

// Returns "" when ready and otherwise the reason. After a success further calls do nothing; after
// a failure the next call tries again from the start.
std::string display_attach(void)
{
    static bool attached = false;
    if (attached) return "";
    // VELT_TEST_DISPLAY wins over DISPLAY, and an empty value of either counts as not set.
    const char *own = getenv("VELT_TEST_DISPLAY");
    if (own && *own)
        setenv("DISPLAY", own, 1);
    else if (!getenv("DISPLAY") || !*getenv("DISPLAY"))
        return "no X display: run the display tests through ctest, which starts an Xvfb for each suite";
    // The environment has to be complete before the driver is loaded and Allegro starts below, as
    // Mesa reads these settings when it starts up.
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    /* llvmpipe draws on the calling thread and keeps no shader cache: no
     * threads of Mesa's left running when the leak check stops the world at
     * exit, and no work spread over the runner's few processors */
    setenv("LP_NUM_THREADS", "0", 1);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 1);
    std::string tmp = test_home() + "/tmp";
    // The result is ignored because the folder may be there from an earlier run.
    mkdir(tmp.c_str(), 0700);
    setenv("TMPDIR", tmp.c_str(), 1);
    display_keep_gl_driver();
    if (!al_init() || !al_init_image_addon()) return "Allegro or its image add-on did not start";
    attached = true;
    return "";
}

// ---- running tools ----

int display_run(const std::vector<std::string> &argv, std::string *out, std::string *err, double limit)
{
    // Together with the process id this gives each run an error file of its own, also when several
    // test processes share one home.
    static int runs = 0;
    if (out) out->clear();
    if (err) err->clear();
    if (argv.empty()) return -1;
    // Borrowed pointers into argv, ended by NULL. The program's path is passed separately, so the
    // list starts at argv[1].
    std::vector<const char *> args;
    for (size_t i = 1; i < argv.size(); i++) args.push_back(argv[i].c_str());
    args.push_back(NULL);
    std::string err_path = test_home() + "/tool-" + std::to_string(getpid()) + "-" + std::to_string(++runs) + ".err";
    // Only the output comes through the pipe; errors go to a file. The loop below can then read a
    // single pipe without the child blocking on a second one that nobody empties.
    Q_SPAWN_PIPE *child = q_spawn_pipe_open_read(argv[0].c_str(), args.data(), err_path.c_str());
    if (!child) return -1;
    const double deadline = al_get_time() + limit;
    // Rounds up, so 0.4 ms left waits 1 ms instead of spinning on a poll of 0. Past the deadline
    // it gives 0, and poll looks without waiting.
    auto remaining_ms = [&]() {
        double left = deadline - al_get_time();
        return left > 0 ? (int)(left * 1000) + 1 : 0;
    };
    bool timed_out = false;
    char buf[4096];
    for (;;) {
        struct pollfd p = {child->pipe, POLLIN, 0};
        int ready = poll(&p, 1, remaining_ms());
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) {
            timed_out = true;
            break;
        }
        ssize_t n = read(child->pipe, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // End of output or a read error ends the reading without counting as a timeout.
        if (n <= 0) break;
        if (out) out->append(buf, (size_t)n);
    }
    if (!timed_out) {
        /* the output ended; the program must end too, within the limit */
        int fd = pidfd_open(child->process, 0);
        // A program can close its output and go on running. A pidfd becomes readable when its
        // process ends, which lets poll wait for the exit with a limit, as a plain waitpid could
        // not.
        if (fd >= 0) {
            struct pollfd p = {fd, POLLIN, 0};
            timed_out = poll(&p, 1, remaining_ms()) != 1;
            close(fd);
        }
    }
    int code = -1;
    q_spawn_pipe_close(&child, timed_out ? 1 : 0, &code);
    // Read after the child is closed, so that what it wrote last is included; the file is then
    // removed.
    if (err) *err = test_read_file(err_path);
    unlink(err_path.c_str());
    // -1 stands both for a tool that did not start and for one that ran out of time.
    return timed_out ? -1 : code;
}

// ---- input and window facts ----

/* A window name as xdotool's regular expression: anchored, specials escaped. */
static std::string name_pattern(const std::string &title)
{
    // xdotool searches for the pattern anywhere in a name, so without the anchors "Photo" would
    // also find "Photo 2". With them, "a.b (1)" becomes "^a\.b \(1\)$".
    std::string pattern = "^";
    for (char c : title) {
        if (strchr("\\^$.|?*+()[]{}", c)) pattern += '\\';
        pattern += c;
    }
    return pattern + "$";
}

unsigned long display_find_window(const std::string &title, double limit)
{
    /* --sync waits for the window; the limit ends the wait */
    std::string out;
    if (display_run({TOOL_XDOTOOL, "search", "--sync", "--name", name_pattern(title)}, &out, nullptr, limit) != 0)
        return 0;
    // xdotool prints one id a line and strtoul stops at the first line's end, so the first match
    // is taken. 0, which is no window's id, means none was found.
    return strtoul(out.c_str(), nullptr, 10);
}

// As display_find_window, but a window that exists without being mapped yet does not count.
unsigned long display_find_shown_window(const std::string &title, double limit)
{
    std::string out;
    if (display_run({TOOL_XDOTOOL, "search", "--sync", "--onlyvisible", "--name", name_pattern(title)}, &out, nullptr,
                    limit) != 0)
        return 0;
    return strtoul(out.c_str(), nullptr, 10);
}

// Listens for the window's end on a connection of its own and returns true once it is gone. The
// window must be a direct child of the root, as it is without a window manager that reparents it.
bool display_wait_destroyed(unsigned long window, double limit)
{
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) return false;
    Window root = DefaultRootWindow(dpy);
    /* the root reports its children's ends; asked before looking, so an end
     * after the look is never missed */
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    Window root_ret = 0, parent = 0, *children = NULL;
    unsigned int count = 0;
    // Stays true if the window is not among the root's children, so one that ended before the call
    // is reported at once.
    bool gone = true;
    if (XQueryTree(dpy, root, &root_ret, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count; i++)
            if (children[i] == window) gone = false;
        if (children) XFree(children);
    }
    const double deadline = al_get_time() + limit;
    while (!gone) {
        // Queued events are emptied before polling: Xlib may already have read them from the
        // socket, and poll would then sleep although the awaited event is here.
        while (!gone && XPending(dpy)) {
            XEvent ev;
            XNextEvent(dpy, &ev);
            // The root reports the end of each of its children, so the id has to be compared.
            gone = ev.type == DestroyNotify && ev.xdestroywindow.window == window;
        }
        double left = deadline - al_get_time();
        if (gone || left <= 0) break;
        struct pollfd p = {ConnectionNumber(dpy), POLLIN, 0};
        poll(&p, 1, (int)(left * 1000) + 1);
    }
    XCloseDisplay(dpy);
    return gone;
}

bool display_focus(unsigned long window)
{
    // windowfocus sets the input focus directly and needs no window manager; --sync waits until
    // the focus has moved.
    return display_run({TOOL_XDOTOOL, "windowfocus", "--sync", std::to_string(window)}) == 0;
}

bool display_move_window(unsigned long window, int x, int y)
{
    return display_run({TOOL_XDOTOOL, "windowmove", "--sync", std::to_string(window), std::to_string(x),
                        std::to_string(y)}) == 0;
}

bool display_size_window(unsigned long window, int w, int h)
{
    return display_run({TOOL_XDOTOOL, "windowsize", "--sync", std::to_string(window), std::to_string(w),
                        std::to_string(h)}) == 0;
}

// Coordinates are those of the screen, not of a window.
bool display_move_pointer(int x, int y)
{
    return display_run({TOOL_XDOTOOL, "mousemove", "--sync", std::to_string(x), std::to_string(y)}) == 0;
}

// No window is named, so the key goes to whichever has the focus; call display_focus first when
// that matters.
bool display_key(const std::string &key)
{
    return display_run({TOOL_XDOTOOL, "key", key}) == 0;
}

bool display_quit(void)
{
    // The second press is sent only if the first went through.
    return display_key("ctrl+q") && display_key("ctrl+q");
}

// Press and release are separate calls, so that a drag can be made with display_move_pointer
// between them.
bool display_button(int button, bool down)
{
    return display_run({TOOL_XDOTOOL, down ? "mousedown" : "mouseup", std::to_string(button)}) == 0;
}

// Sends the message a window manager sends for its close button. True means only that it was sent:
// the program may ask or refuse, so display_wait_destroyed has to confirm the end.
bool display_ask_to_close(unsigned long window)
{
    Display *dpy = XOpenDisplay(NULL);
    if (!dpy) return false;
    XEvent ev = {};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = window;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    // Format 32 makes the data an array of longs, with the protocol's atom first and the time
    // second.
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    ev.xclient.data.l[1] = CurrentTime;
    bool sent = XSendEvent(dpy, window, False, NoEventMask, &ev) != 0;
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return sent;
}

// Reads the numbers that follow fixed labels in xwininfo's text. When a label is missing it
// returns false, and out may by then be partly filled.
bool display_geometry(unsigned long window, DisplayGeometry *out)
{
    std::string text;
    if (display_run({TOOL_XWININFO, "-id", std::to_string(window)}, &text) != 0) return false;
    struct Field {
        const char *label;
        int *value;
    } fields[] = {{"Absolute upper-left X:", &out->x},
                  {"Absolute upper-left Y:", &out->y},
                  {"Width:", &out->w},
                  {"Height:", &out->h}};
    for (const Field &f : fields) {
        size_t at = text.find(f.label);
        if (at == std::string::npos) return false;
        *f.value = atoi(text.c_str() + at + strlen(f.label));
    }
    return true;
}

// ---- screenshots ----

Screenshot::~Screenshot()
{
    if (bitmap_) al_destroy_bitmap(bitmap_);
}

/* The tests' own connection to their X server, opened on the first shot
 * and kept to the end of the process. */
static Display *shot_connection(void)
{
    // If the connection fails the pointer stays null, so the next shot tries again.
    static Display *x = nullptr;
    if (!x) x = XOpenDisplay(nullptr);
    return x;
}

/* The place of the lowest bit of a colour mask, and the channel it holds
 * brought to 8 bits. */
static int mask_shift(unsigned long mask)
{
    // 0xff00 gives 8. The test of mask itself ends the loop for an empty mask, which gives 0.
    int shift = 0;
    while (mask && !(mask & 1)) {
        mask >>= 1;
        shift++;
    }
    return shift;
}

static int mask_channel(unsigned long pixel, unsigned long mask, int shift)
{
    // The largest value the channel can hold, which is stretched to 255. For the 5-bit mask 0xf800
    // it is 31, so 31 becomes 255 and 16 becomes 131; an 8-bit channel is unchanged. An empty mask
    // returns before the division by 0.
    const unsigned long top = mask >> shift;
    if (!top) return 0;
    return (int)(((pixel & mask) >> shift) * 255 / top);
}

bool Screenshot::take(const std::string &name)
{
    // The old picture goes first, so a failed shot leaves none behind to be mistaken for a new
    // one: width() is then 0 and pixel() gives -1.
    if (bitmap_) al_destroy_bitmap(bitmap_);
    bitmap_ = nullptr;
    saved_ = false;
    path_ = test_home() + "/" + name + ".png";
    Display *x = shot_connection();
    if (!x) {
        error_ = "the X server cannot be reached for a screenshot";
        return false;
    }
    const Window root = DefaultRootWindow(x);
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x, root, &attributes)) {
        error_ = "the root window cannot be read";
        return false;
    }
    XImage *image = XGetImage(x, root, 0, 0, (unsigned)attributes.width, (unsigned)attributes.height, AllPlanes,
                              ZPixmap);
    if (!image) {
        error_ = "the X server gave no picture of the root window";
        return false;
    }
    // The settings for new bitmaps are shared with the rest of the thread, so they are put back
    // right after the creation, even a failed one. A memory bitmap needs no display.
    int flags = al_get_new_bitmap_flags(), format = al_get_new_bitmap_format();
    al_set_new_bitmap_flags(ALLEGRO_MEMORY_BITMAP);
    al_set_new_bitmap_format(ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE);
    bitmap_ = al_create_bitmap(image->width, image->height);
    al_set_new_bitmap_flags(flags);
    al_set_new_bitmap_format(format);
    ALLEGRO_LOCKED_REGION *lock =
        bitmap_ ? al_lock_bitmap(bitmap_, ALLEGRO_PIXEL_FORMAT_ABGR_8888_LE, ALLEGRO_LOCK_WRITEONLY) : nullptr;
    if (lock) {
        const int rs = mask_shift(image->red_mask), gs = mask_shift(image->green_mask),
                  bs = mask_shift(image->blue_mask);
        /* Xvfb's usual 24-bit screen: 32 bits a pixel, blue in the low byte */
        const bool plain = image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
                           image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
        for (int y = 0; y < image->height; y++) {
            // Rows are found through the pitch, which may include padding or be negative in
            // Allegro; hence the signed offset.
            unsigned char *row = (unsigned char *)lock->data + (ptrdiff_t)y * lock->pitch;
            if (plain) {
                const unsigned char *from = (const unsigned char *)image->data + (ptrdiff_t)y * image->bytes_per_line;
                for (int px = 0; px < image->width; px++) {
                    // Swaps blue, green, red into red, green, blue. The screen has no alpha, so it
                    // is set to opaque.
                    row[px * 4 + 0] = from[px * 4 + 2];
                    row[px * 4 + 1] = from[px * 4 + 1];
                    row[px * 4 + 2] = from[px * 4 + 0];
                    row[px * 4 + 3] = 255;
                }
                continue;
            }
            for (int px = 0; px < image->width; px++) {
                // XGetPixel copes with other depths and byte orders, at the cost of a call for
                // each pixel.
                const unsigned long v = XGetPixel(image, px, y);
                row[px * 4 + 0] = (unsigned char)mask_channel(v, image->red_mask, rs);
                row[px * 4 + 1] = (unsigned char)mask_channel(v, image->green_mask, gs);
                row[px * 4 + 2] = (unsigned char)mask_channel(v, image->blue_mask, bs);
                row[px * 4 + 3] = 255;
            }
        }
        al_unlock_bitmap(bitmap_);
    }
    XDestroyImage(image);
    // The region is no longer locked; the pointer only tells whether the picture was copied. The X
    // image is freed above in either case.
    if (!lock) {
        if (bitmap_) al_destroy_bitmap(bitmap_);
        bitmap_ = nullptr;
        error_ = "no memory bitmap for the screenshot";
        return false;
    }
    error_.clear();
    return true;
}

const std::string &Screenshot::path() const
{
    // The PNG is written when its path is first asked for, so shots taken in a loop cost no file.
    // A failed save is tried again at the next call.
    if (bitmap_ && !saved_) saved_ = al_save_bitmap(path_.c_str(), bitmap_);
    return path_;
}

bool Screenshot::take_until(const std::string &name, const std::function<bool(const Screenshot &)> &want,
                            double limit)
{
    // At least one shot is taken, even with a limit of 0. When time runs out the last shot is
    // kept, so the test can still describe or save it; a shot that cannot be taken ends the wait
    // at once.
    const double deadline = al_get_time() + limit;
    for (;;) {
        if (!take(name)) return false;
        if (want(*this)) return true;
        if (al_get_time() > deadline) return false;
        /* a moment between shots leaves the processors to the program
         * that is to draw what is awaited */
        al_rest(0.02);
    }
}

int Screenshot::width() const
{
    return bitmap_ ? al_get_bitmap_width(bitmap_) : 0;
}

int Screenshot::height() const
{
    return bitmap_ ? al_get_bitmap_height(bitmap_) : 0;
}

std::array<int, 3> Screenshot::pixel(int x, int y) const
{
    // Outside the picture, or without one, the answer is a colour no pixel can have.
    if (!bitmap_ || x < 0 || y < 0 || x >= width() || y >= height()) return {-1, -1, -1};
    unsigned char r, g, b;
    al_unmap_rgb(al_get_pixel(bitmap_, x, y), &r, &g, &b);
    return {r, g, b};
}

bool Screenshot::near(int x, int y, int r, int g, int b, int tol) const
{
    std::array<int, 3> p = pixel(x, y);
    // Without the check for -1, a point outside the picture would pass as black with a tolerance
    // of 1 or more.
    return p[0] >= 0 && abs(p[0] - r) <= tol && abs(p[1] - g) <= tol && abs(p[2] - b) <= tol;
}

std::string Screenshot::describe(int x, int y) const
{
    std::array<int, 3> p = pixel(x, y);
    return "(" + std::to_string(x) + "," + std::to_string(y) + ") is " + std::to_string(p[0]) + "," +
           std::to_string(p[1]) + "," + std::to_string(p[2]);
}

long Screenshot::compare_golden(int x, int y, int w, int h, const std::string &golden) const
{
    // ImageMagick crops while reading when a size and place follow the name: "[200x100+10+20]"
    // takes 200 x 100 pixels from (10, 20).
    std::string crop = path() + "[" + std::to_string(w) + "x" + std::to_string(h) + "+" + std::to_string(x) + "+" +
                       std::to_string(y) + "]";
    std::string golden_path = std::string(VELT_TEST_DATA_DIR) + "/gui/" + golden;
    const char *update = getenv("VELT_UPDATE_GOLDENS");
    // With VELT_UPDATE_GOLDENS=1 the crop replaces the golden and counts as equal. +repage drops
    // the crop's offset on its old canvas and -strip the metadata.
    if (update && !strcmp(update, "1"))
        return display_run({TOOL_CONVERT, crop, "+repage", "-strip", golden_path}) == 0 ? 0 : -1;
    std::string err;
    // AE counts the differing pixels, printed on the error output. The fuzz of 2%, about 5 levels
    // of 255, forgives small differences in colour, and "null:" throws the difference picture
    // away.
    int rc = display_run({TOOL_COMPARE, "-metric", "AE", "-fuzz", "2%", crop, golden_path, "null:"}, nullptr, &err);
    // compare ends with 0 for equal and 1 for different pictures; anything else is a failure, not
    // a count.
    if (rc != 0 && rc != 1) return -1;
    char *end = nullptr;
    long n = strtol(err.c_str(), &end, 10);
    // Text without a leading number gives -1, so a message is not taken for 0 differences.
    return end == err.c_str() ? -1 : n;
}

// ---- events ----

bool display_wait_event(ALLEGRO_EVENT_QUEUE *queue, const std::function<bool(const ALLEGRO_EVENT &)> &want,
                        double limit, ALLEGRO_EVENT *out)
{
    const double deadline = al_get_time() + limit;
    ALLEGRO_EVENT ev;
    for (;;) {
        // Computed anew for each event, so a stream of unwanted ones cannot stretch the limit.
        double left = deadline - al_get_time();
        if (left <= 0) return false;
        if (!al_wait_for_event_timed(queue, &ev, (float)left)) return false;
        // Events that are not wanted are dropped from the queue, so a test must wait for events in
        // the order they arrive.
        if (want(ev)) {
            if (out) *out = ev;
            return true;
        }
    }
}

std::string display_open(const char *title, int flags, int sources, ALLEGRO_DISPLAY **display,
                         ALLEGRO_EVENT_QUEUE **queue, unsigned long *window)
{
    al_set_new_display_flags(flags);
    // At the corner of the screen, positions in an undecorated window equal those on the screen,
    // which the pointer and the screenshots use.
    al_set_new_window_position(0, 0);
    // Set before the window is created, as it is the name the search below relies on.
    if (title) al_set_new_window_title(title);
    *display = al_create_display(1280, 800);
    if (!*display) return "no display on the X server";
    *queue = al_create_event_queue();
    if (!*queue) return "no event queue";
    al_register_event_source(*queue, al_get_display_event_source(*display));
    // The mouse and the keyboard must have been installed in Allegro by the caller before their
    // sources are asked for.
    if (sources & DISPLAY_MOUSE) al_register_event_source(*queue, al_get_mouse_event_source());
    if (sources & DISPLAY_KEYBOARD) al_register_event_source(*queue, al_get_keyboard_event_source());
    // Without a title there is nothing to search by, so *window is left as it was.
    if (!title) return "";
    // A new back buffer's content is undefined; one black frame gives a known start.
    al_clear_to_color(al_map_rgb(0, 0, 0));
    al_flip_display();
    const unsigned long id = display_find_window(title);
    if (window) *window = id;
    return id ? "" : "the display never showed on the X server";
}
