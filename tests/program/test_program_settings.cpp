/* The real program and its two files of the settings folder: a workspace
 * key changes the layout and the change is in settings.json after the quit;
 * a quit without a change leaves the file as it was; a shortcuts.json that
 * gives Ctrl+Q to export stops Ctrl+Q from quitting; a column divider
 * dragged with the pointer moves the columns and is saved half a second
 * later. The program runs with
 * --accel=cpu. */
#include <gtest/gtest.h>

#include <allegro5/allegro.h>
#include <cjson/cJSON.h>
#include <cmath>
#include <filesystem>
#include <string>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

const std::string READY = "gui display size 1280x800";

std::string config_dir(const ProgramRun &run)
{
    std::string dir = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(dir);
    return dir;
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    return all;
}

void expect_sanitizers_quiet(const ProgramRun &run)
{
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

/* A number of an object of the file, NaN when it is not there. */
double number_at(const std::string &text, const char *object, const char *key)
{
    cJSON *root = cJSON_Parse(text.c_str());
    const cJSON *o = object ? cJSON_GetObjectItemCaseSensitive(root, object) : root;
    const cJSON *item = cJSON_GetObjectItemCaseSensitive(o, key);
    double v = cJSON_IsNumber(item) ? item->valuedouble : NAN;
    cJSON_Delete(root);
    return v;
}

class ProgramSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    /* Starts run and waits until its queue takes input, with the focus on
     * its window; the window, or 0. */
    static unsigned long start_ready(ProgramRun &run)
    {
        if (!run.start({"--accel=cpu"})) return 0;
        unsigned long window = run.wait_window();
        if (!window || !run.wait_log(READY) || !display_focus(window)) return 0;
        return window;
    }
};

} // namespace

TEST_F(ProgramSettings, AWorkspaceKeyChangesTheLayoutAndTheQuitSavesIt)
{
    ProgramRun run(VELT_PROGRAM, "settings-saved");
    const std::string file = config_dir(run) + "/settings.json";
    ASSERT_NE(start_ready(run), 0ul) << run.err();
    ASSERT_TRUE(display_key("ctrl+2")); /* the built-in "Develop" */
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string text = test_read_file(file);
    ASSERT_FALSE(text.empty()) << joined(run.log_messages());
    EXPECT_EQ(text.rfind("{\n\t\"velt_settings\":\t1,\n", 0), 0u) << text;
    EXPECT_EQ(number_at(text, "columns", "folders"), 0.14);
    EXPECT_EQ(number_at(text, "columns", "thumbs"), 0.26);
    EXPECT_EQ(number_at(text, "columns", "panel"), 0.76);
    EXPECT_EQ(number_at(text, "columns", "fold_folders"), 1);
    EXPECT_EQ(number_at(text, nullptr, "panel_layout"), 2);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramSettings, AQuitWithNothingChangedLeavesTheFileAsItWas)
{
    ProgramRun run(VELT_PROGRAM, "settings-unchanged");
    const std::string file = config_dir(run) + "/settings.json";
    const std::string mine = "{ \"theme\": 3,\n  \"grid_size\": 50, \"unknown_key\": [1, 2] }\n";
    ASSERT_TRUE(test_write_file(file, mine));
    ASSERT_EQ(chmod(file.c_str(), 0644), 0);
    ASSERT_NE(start_ready(run), 0ul) << run.err();
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(test_read_file(file), mine);
    /* beside it only the empty file of the one-program lock */
    EXPECT_EQ(test_list_dir(config_dir(run)), (std::vector<std::string>{"settings.json", "veltrano.lock"}));
    EXPECT_EQ(test_read_file(config_dir(run) + "/veltrano.lock"), "");
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramSettings, AShortcutsFileThatGivesCtrlQToExportStopsItQuitting)
{
    ProgramRun run(VELT_PROGRAM, "shortcuts-moved");
    const std::string dir = config_dir(run);
    ASSERT_TRUE(test_write_file(dir + "/shortcuts.json",
                                R"({"velt_shortcuts": 1, "bindings": [{"action": "export", "key": "Q", "mods": "ctrl"}]})"));
    unsigned long window = start_ready(run);
    ASSERT_NE(window, 0ul) << run.err();
    /* Ctrl+Q opens the Export dialog, Escape closes it, then a workspace
     * key: had Ctrl+Q quit, nothing would be saved. The window manager's
     * close asks, a second close while asked quits. */
    ASSERT_TRUE(display_key("ctrl+q"));
    ASSERT_TRUE(display_key("Escape"));
    ASSERT_TRUE(display_key("ctrl+2"));
    ASSERT_TRUE(display_ask_to_close(window));
    ASSERT_TRUE(display_ask_to_close(window));
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string text = test_read_file(dir + "/settings.json");
    ASSERT_FALSE(text.empty()) << joined(run.log_messages());
    EXPECT_EQ(number_at(text, "columns", "thumbs"), 0.26);
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramSettings, TheSettingsThreadCountSizesTheWorkers)
{
    ProgramRun run(VELT_PROGRAM, "settings-threads");
    ASSERT_TRUE(test_write_file(config_dir(run) + "/settings.json", "{\"threads\": 8}"));
    EXPECT_EQ(run.run({"--accel=cpu", "--selftest-shot=" + run.home() + "/frame.png"}), 0) << run.err();
    std::string jobs;
    for (const std::string &m : run.log_messages())
        if (m.rfind("jobs: ", 0) == 0) jobs = m;
    EXPECT_EQ(jobs.rfind("jobs: 8 worker(s), ", 0), 0u) << joined(run.log_messages());
    expect_sanitizers_quiet(run);
}

namespace {

/* Waits at most limit seconds, woken by changes in the folder, until the
 * file's number at object.key differs from before; the number, or NaN. */
double wait_number_change(const std::string &dir, const std::string &file, const char *object, const char *key,
                          double before, double limit)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return NAN;
    inotify_add_watch(fd, dir.c_str(), IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
    const double deadline = al_get_time() + limit;
    double now = number_at(test_read_file(file), object, key);
    while (!(std::isfinite(now) && now != before) && al_get_time() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)((deadline - al_get_time()) * 1000) + 1) == 1) {
            char events[4096];
            while (read(fd, events, sizeof events) > 0) {
            }
        }
        now = number_at(test_read_file(file), object, key);
    }
    close(fd);
    return std::isfinite(now) && now != before ? now : NAN;
}

/* Waits at most limit seconds, woken by the file's changes, until it holds
 * at least one line; true then. */
bool wait_first_line(const std::string &path, double limit)
{
    const int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    inotify_add_watch(fd, path.c_str(), IN_MODIFY);
    const double deadline = al_get_time() + limit;
    while (test_read_file(path).find('\n') == std::string::npos && al_get_time() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)((deadline - al_get_time()) * 1000) + 1) == 1) {
            char events[4096];
            while (read(fd, events, sizeof events) > 0) {
            }
        }
    }
    close(fd);
    return test_read_file(path).find('\n') != std::string::npos;
}

} // namespace

/* The divider between the thumbnails and the photograph dragged 100 pixels
 * to the right with the real pointer: the photograph's window starts 100
 * pixels further right in the next frame, and half a second after the drag
 * settings.json holds the new place. */
TEST_F(ProgramSettings, ADraggedDividerMovesTheColumnsAndIsSavedHalfASecondLater)
{
    ProgramRun run(VELT_PROGRAM, "divider");
    const std::string dir = config_dir(run), file = dir + "/settings.json", frames = run.home() + "/frames.log";
    test_write_file(frames, "");
    run.set_env("VELT_TEST_FRAME_LOG", frames);
    unsigned long window = start_ready(run);
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(wait_first_line(frames, 30)) << "no frame was drawn";
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    /* the divider stands at 0.32 of the width, 409.6; the photograph's
     * window begins one band to its right */
    const int gx = g.x, gy = g.y;
    Screenshot before;
    ASSERT_TRUE(before.take("divider-before")) << before.error();
    EXPECT_TRUE(before.near(gx + 470, gy + 400, 26, 26, 26)) << before.describe(gx + 470, gy + 400);
    EXPECT_TRUE(before.near(gx + 380, gy + 400, 43, 43, 43)) << before.describe(gx + 380, gy + 400);

    ASSERT_TRUE(display_move_pointer(gx + 410, gy + 400));
    ASSERT_TRUE(display_button(1, true));
    for (int x = 420; x < 510; x += 10) ASSERT_TRUE(display_move_pointer(gx + x, gy + 400));
    /* the last change cannot come before the last motion is sent, so the
     * save cannot come before half a second after that */
    const double last_motion = al_get_time();
    ASSERT_TRUE(display_move_pointer(gx + 510, gy + 400));
    ASSERT_TRUE(display_button(1, false));

    const double thumbs = wait_number_change(dir, file, "columns", "thumbs", NAN, 10);
    const double saved_after = al_get_time() - last_motion;
    EXPECT_NEAR(thumbs, 0.32 + 100.0 / 1280.0, 0.01) << test_read_file(file);
    EXPECT_GE(saved_after, 0.45); /* not at once: half a second after the last change */

    Screenshot after;
    ASSERT_TRUE(after.take("divider-after")) << after.error();
    EXPECT_TRUE(after.near(gx + 470, gy + 400, 43, 43, 43)) << after.describe(gx + 470, gy + 400);
    EXPECT_TRUE(after.near(gx + 540, gy + 400, 26, 26, 26)) << after.describe(gx + 540, gy + 400);
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(), 0) << run.err();
    expect_sanitizers_quiet(run);
}

/* --selftest-about alone picks no test: the event loop runs, with the
 * columns back at their defaults whatever settings.json says (the
 * thumbnail column saved to end at 0.6 of the width shows ending at 0.32),
 * nothing is printed, and Ctrl+Q quits with 0. */
TEST_F(ProgramSettings, AShotStateOptionAloneRunsTheLoopWithTheLayoutReset)
{
    ProgramRun run(VELT_PROGRAM, "about-alone");
    const std::string file = config_dir(run) + "/settings.json", frames = run.home() + "/frames.log";
    ASSERT_TRUE(test_write_file(file, "{ \"columns\": { \"thumbs\": 0.6, \"panel\": 0.85 }, \"grid_size\": 50 }\n"));
    test_write_file(frames, "");
    run.set_env("VELT_TEST_FRAME_LOG", frames);
    ASSERT_TRUE(run.start({"--accel=cpu", "--selftest-about"}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log(READY)) << run.err();
    ASSERT_TRUE(wait_first_line(frames, 30)) << "no frame was drawn";
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    Screenshot shot;
    ASSERT_TRUE(shot.take("about-alone")) << shot.error();
    EXPECT_TRUE(shot.near(g.x + 470, g.y + 400, 26, 26, 26)) << shot.describe(g.x + 470, g.y + 400);
    EXPECT_TRUE(shot.near(g.x + 380, g.y + 400, 43, 43, 43)) << shot.describe(g.x + 380, g.y + 400);
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    EXPECT_EQ(run.out(), "");
    expect_sanitizers_quiet(run);
}
