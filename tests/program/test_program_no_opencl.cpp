/* --no-opencl is "never use OpenCL": the real program started with it on a
 * folder loads nothing of OpenCL, not at the start, nor when the Settings
 * window, the Libraries window and the About box are opened, which list
 * what the program uses: its /proc/<pid>/maps never holds an OpenCL loader
 * or driver (libOpenCL, PoCL's libpocl). With OpenCL allowed, the start
 * loads nothing of it either (no window has asked for a device yet), and
 * opening the Settings window loads the loader to name the device: the
 * probe sees what it looks for. Each
 * window is opened from its menu by the keys and found in a screenshot as
 * what changed the still window (the folder is empty, so nothing else
 * changes it), and closed again with Escape. */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

const std::string READY = "gui display size 1280x800";

/* The lines of the process's maps that name a library of OpenCL. */
std::vector<std::string> opencl_mapped(pid_t pid)
{
    std::vector<std::string> found;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find("libOpenCL") != std::string::npos || line.find("libpocl") != std::string::npos)
            found.push_back(line);
    return found;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    return all;
}

/* An OpenCL loader in one of the system's library folders. */
bool machine_has_opencl(void)
{
    for (const char *folder : {"/usr/lib/x86_64-linux-gnu", "/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib"})
        if (test_exists(std::string(folder) + "/libOpenCL.so.1")) return true;
    return false;
}

/* The window's pixels in a shot, one packed RGB word each. */
std::vector<uint32_t> window_pixels(const Screenshot &shot, const DisplayGeometry &g)
{
    std::vector<uint32_t> out;
    out.reserve((size_t)g.w * g.h);
    for (int y = 0; y < g.h; y++)
        for (int x = 0; x < g.w; x++) {
            const auto p = shot.pixel(g.x + x, g.y + y);
            out.push_back((uint32_t)(p[0] & 255) << 16 | (uint32_t)(p[1] & 255) << 8 | (uint32_t)(p[2] & 255));
        }
    return out;
}

size_t differing(const std::vector<uint32_t> &a, const std::vector<uint32_t> &b)
{
    size_t n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++) n += a[i] != b[i];
    return n;
}

/* Shots until two in a row show the window alike and the predicate takes
 * its pixels; those pixels into *pixels. */
bool settled(const std::string &name, const DisplayGeometry &g, std::vector<uint32_t> *pixels,
             const std::function<bool(const std::vector<uint32_t> &)> &want)
{
    Screenshot shot;
    std::vector<uint32_t> last;
    const bool ok = shot.take_until(name,
                                    [&](const Screenshot &s) {
                                        std::vector<uint32_t> now = window_pixels(s, g);
                                        const bool same = now == last;
                                        last.swap(now);
                                        return same && want(last);
                                    },
                                    120);
    if (ok) pixels->swap(last);
    return ok;
}

/* x of a point inside each toolbar menu's button (y 15): File, View, the
 * Workspace menu, Help. */
const int MENU_X[4] = {41, 117, 0, 289};

struct Window {
    const char *name;
    int menu, entry; /* the menu and the entry's place in it */
};

class ProgramNoOpenCL : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }

    /* Starts the run on an empty folder and waits for its still window. */
    static void start(ProgramRun &run, const std::vector<std::string> &options, unsigned long *window,
                      DisplayGeometry *g, std::vector<uint32_t> *still)
    {
        const std::string folder = run.home() + "/empty";
        std::filesystem::create_directories(folder);
        std::vector<std::string> args = options;
        args.push_back("--log-level=7");
        args.push_back(folder);
        ASSERT_TRUE(run.start(args));
        *window = run.wait_window();
        ASSERT_NE(*window, 0ul) << run.err();
        ASSERT_TRUE(run.wait_log(READY, 120)) << run.err();
        ASSERT_NE(run.wait_log_prefix("first frame ", 120), "") << run.err();
        ASSERT_TRUE(display_geometry(*window, g));
        ASSERT_TRUE(display_focus(*window));
        /* the pointer where it lights nothing up */
        ASSERT_TRUE(display_move_pointer(g->x + g->w - 40, g->y + g->h - 40));
        ASSERT_TRUE(settled("no-opencl-still", *g, still, [](const std::vector<uint32_t> &) { return true; }));
    }

    /* Opens the window from its menu, waits until it shows, closes it with
     * Escape and waits until the still window is back. */
    static void open_and_close(const Window &w, const DisplayGeometry &g, const std::vector<uint32_t> &still)
    {
        SCOPED_TRACE(w.name);
        ASSERT_TRUE(display_move_pointer(g.x + MENU_X[w.menu] + 10, g.y + 15));
        ASSERT_TRUE(display_move_pointer(g.x + MENU_X[w.menu], g.y + 15));
        ASSERT_TRUE(display_button(1, true));
        ASSERT_TRUE(display_button(1, false));
        ASSERT_TRUE(display_key("Home"));
        for (int i = 0; i < w.entry; i++) ASSERT_TRUE(display_key("Down"));
        ASSERT_TRUE(display_key("Return"));
        ASSERT_TRUE(display_move_pointer(g.x + g.w - 40, g.y + g.h - 40));
        std::vector<uint32_t> open;
        ASSERT_TRUE(settled(std::string("no-opencl-") + w.name, g, &open,
                            [&](const std::vector<uint32_t> &now) { return differing(now, still) > 2000; }))
            << "the window did not open";
        ASSERT_TRUE(display_key("Escape"));
        std::vector<uint32_t> closed;
        ASSERT_TRUE(settled(std::string("no-opencl-") + w.name + "-closed", g, &closed,
                            [&](const std::vector<uint32_t> &now) { return differing(now, still) < 200; }))
            << "the window did not close";
    }

    static void quit(ProgramRun &run)
    {
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
        const std::string err = run.err();
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
};

} // namespace

TEST_F(ProgramNoOpenCL, NeverUseOpenClLoadsNothingOfIt)
{
    ProgramRun run(VELT_PROGRAM, "no-opencl");
    unsigned long window = 0;
    DisplayGeometry g;
    std::vector<uint32_t> still;
    start(run, {"--no-opencl"}, &window, &g, &still);
    if (HasFatalFailure()) return;
    EXPECT_EQ(joined(opencl_mapped(run.pid())), "") << "loaded as the Settings window was built";

    const Window windows[] = {{"settings", 1, 11}, {"libraries", 1, 10}, {"about", 3, 2}};
    for (const Window &w : windows) {
        open_and_close(w, g, still);
        if (HasFatalFailure()) break;
        EXPECT_EQ(joined(opencl_mapped(run.pid())), "") << "loaded for the " << w.name << " window";
    }
    EXPECT_EQ(run.wait_log_prefix("acceleration: ", 1), "acceleration: auto, with OpenCL refused by --no-opencl")
        << run.err();
    quit(run);
}

TEST_F(ProgramNoOpenCL, WithOpenClAllowedTheDeviceIsAskedFor)
{
    if (!machine_has_opencl()) GTEST_SKIP() << "no OpenCL loader on this machine";
    ProgramRun run(VELT_PROGRAM, "opencl-allowed");
    unsigned long window = 0;
    DisplayGeometry g;
    std::vector<uint32_t> still;
    start(run, {"--accel=cpu"}, &window, &g, &still);
    if (HasFatalFailure()) return;
    /* a run that never opens the Settings window never pays for the runtime */
    EXPECT_EQ(joined(opencl_mapped(run.pid())), "") << "loaded before any window asked for a device";
    open_and_close({"settings", 1, 11}, g, still);
    if (HasFatalFailure()) return;
    EXPECT_NE(joined(opencl_mapped(run.pid())), "") << "the Settings window names the device it would use";
    quit(run);
}
