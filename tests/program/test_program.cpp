/* The real program on the tests' X server: its start-up log and clean
 * exit, the folder and log level of its command line, the shut-down after
 * each failing start-up step, the runs that need no display, quitting by
 * Ctrl+Q and by the window manager's close with the catalog closed behind
 * it, the screenshot self test, the frame cap under a flood of mouse
 * moves, and scripts/run on this build. The program runs with --accel=cpu, so that no
 * run waits for OpenCL kernels to be compiled. */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <allegro5/allegro.h>
#include <cstdlib>
#include <filesystem>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_state.h"
#include "catalog/catalog.h"
#include "display_test.h"
#include "pocl_cache.h"
#include "program_run.h"
#include "q_thread_pool.h"
#include "test_support.h"

namespace {

/* The last line of the start-up: from here on the queue takes input. */
const std::string READY = "gui display size 1280x800";

const std::vector<std::string> SHUT_DOWN = {"closing: stopping the workers", "closing: workers stopped",
                                            "closing: caches bounded", "Veltrano exited cleanly"};
/* The same after a start-up that failed, which is no clean exit. */
const std::vector<std::string> FAILED_SHUT_DOWN = {"closing: stopping the workers", "closing: workers stopped",
                                                   "closing: caches bounded", "Veltrano did not start"};

/* No report of the sanitizers (a leak, an error) in what the program
 * wrote on its error stream. */
void expect_sanitizers_quiet(const ProgramRun &run)
{
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

/* After the exit the catalog was closed: no write-ahead log or journal
 * is left beside it, and sqlite3 reads it back whole at its schema
 * version. */
void expect_catalog_closed(const ProgramRun &run)
{
    const std::string db = run.home() + "/.local/share/veltrano/catalog.db";
    ASSERT_TRUE(test_exists(db));
    for (const char *left : {"-wal", "-shm", "-journal"})
        EXPECT_FALSE(test_exists(db + left)) << db << left << " was left behind";
    std::string out;
    EXPECT_EQ(display_run({"/usr/bin/sqlite3", db, "PRAGMA integrity_check; PRAGMA user_version;"}, &out, nullptr,
                          30),
              0);
    EXPECT_EQ(out, "ok\n" + std::to_string(CATALOG_SCHEMA_VERSION) + "\n");
}

/* The job system's notice for the pool sizes of this machine. */
std::string jobs_notice()
{
    const int n = q_processor_count();
    return "jobs: " + std::to_string(app_worker_count(0, n)) + " worker(s), " +
           std::to_string(app_file_worker_count(0, n)) +
           " file worker(s), 1 export worker, 1 copy worker, 1 network worker";
}

std::string joined(const std::vector<std::string> &lines)
{
    std::string all;
    for (const std::string &l : lines) all += l + "\n";
    return all;
}

/* Waits at most limit seconds, woken by the file's changes, for the first
 * line after the first skip lines in which the second field is above zero:
 * its number, or -1. */
int wait_line_with_moves(const std::string &path, size_t skip, double limit)
{
    auto find = [&]() {
        std::istringstream lines(test_read_file(path));
        std::string line;
        for (int n = 0; std::getline(lines, line); n++) {
            double t;
            int moves = 0;
            if ((size_t)n >= skip && std::istringstream(line) >> t >> moves && moves > 0) return n;
        }
        return -1;
    };
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return -1;
    inotify_add_watch(fd, path.c_str(), IN_MODIFY);
    const double deadline = al_get_time() + limit;
    int found = find();
    while (found < 0 && al_get_time() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)((deadline - al_get_time()) * 1000) + 1) == 1) {
            char events[4096];
            while (read(fd, events, sizeof events) > 0) {
            }
        }
        found = find();
    }
    close(fd);
    return found;
}

/* Lines of the frame log at path (VELT_TEST_FRAME_LOG): the frames drawn. */
size_t frames_drawn(const std::string &path)
{
    const std::string text = test_read_file(path);
    return (size_t)std::count(text.begin(), text.end(), '\n');
}

/* Waits at most limit seconds, woken by the file's changes, for the frame
 * log at path to hold count frames: true once it does. */
bool wait_frames(const std::string &path, size_t count, double limit)
{
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return false;
    inotify_add_watch(fd, path.c_str(), IN_MODIFY);
    const double deadline = al_get_time() + limit;
    bool there = frames_drawn(path) >= count;
    while (!there && al_get_time() < deadline) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, (int)((deadline - al_get_time()) * 1000) + 1) == 1) {
            char events[4096];
            while (read(fd, events, sizeof events) > 0) {
            }
        }
        there = frames_drawn(path) >= count;
    }
    close(fd);
    return there;
}

/* Moves the pointer to and fro over the window until a frame is drawn for
 * a move with nothing waiting in the queue, after the first skip lines of
 * the frame log (VELT_TEST_FRAME_LOG), at most limit seconds: the idle
 * work (the browser's and the develop view's ticks) then ran after
 * everything that happened before the moves. Its line number, or -1. */
int wait_idle_frame(const std::string &path, size_t skip, int x, int y, double limit)
{
    const double deadline = al_get_time() + limit;
    for (int step = 0; al_get_time() < deadline; step++) {
        display_move_pointer(x + (step % 2) * 30, y);
        const int n = wait_line_with_moves(path, skip, 1.0);
        if (n < 0) continue;
        std::istringstream lines(test_read_file(path));
        std::string line;
        for (int i = 0; std::getline(lines, line); i++) {
            double t;
            int moves = 0, waiting = 1;
            if ((size_t)i >= skip && std::istringstream(line) >> t >> moves >> waiting && moves > 0 && waiting == 0)
                return i;
        }
        skip = (size_t)n + 1;
    }
    return -1;
}

class Program : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
    /* A pixel of a saved frame, as "r,g,b". */
    static std::string pixel(ALLEGRO_BITMAP *b, int x, int y)
    {
        unsigned char r, g, bl;
        al_unmap_rgb(al_get_pixel(b, x, y), &r, &g, &bl);
        return std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(bl);
    }
};

/* One CTest test per suite: the suites split the runs into groups of a
 * few. */
class ProgramStart : public Program {};
class ProgramQuit : public Program {};
class ProgramShot : public Program {};
class ProgramFrames : public Program {};
class ProgramScripts : public Program {};

} // namespace

TEST_F(ProgramStart, StartsLogsItsStepsAndExitsCleanly)
{
    ProgramRun run(VELT_PROGRAM, "start");
    std::string shot = run.home() + "/frame.png";
    EXPECT_EQ(run.run({"--accel=cpu", "--selftest-shot=" + shot, run.photos()}), 0) << run.err();
    std::vector<std::string> log = run.log_messages();
    std::vector<std::string> wanted = {"Veltrano 0.23.9 starting on linux",
                                       "acceleration: processor",
                                       "ui scale 1.00 (dpi scale 1.00), font 14 px",
                                       "catalog: " + run.home() + "/.local/share/veltrano/catalog.db",
                                       jobs_notice(),
                                       "folder " + run.photos() + ": 1 file(s)",
                                       "gui display size 1280x800",
                                       "selftest-shot: wrote " + shot};
    wanted.insert(wanted.end(), SHUT_DOWN.begin(), SHUT_DOWN.end());
    EXPECT_TRUE(messages_in_order(log, wanted)) << joined(log);
    EXPECT_EQ(log.back(), "Veltrano exited cleanly");
    EXPECT_EQ(("\n" + run.err()).find("\nERR:"), std::string::npos) << run.err(); /* no error logged */
    EXPECT_TRUE(test_exists(run.home() + "/.local/share/veltrano/catalog.db"));
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramStart, AVideoNamedOnTheCommandLineIsCalledOneWithWhereToStackIt)
{
    ProgramRun run(VELT_PROGRAM, "video");
    const std::string video = run.photos() + "/moon.avi";
    ASSERT_TRUE(test_write_file(video, "RIFF....AVI LIST"));
    /* the grid's first photograph, under its cursor and so in the loupe,
     * cannot be read: the video's words stay, and its reason waits for the
     * cursor to come to it */
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_TRUE(test_write_file(run.photos() + "/0001.jpg", jpeg.substr(0, 1000)));
    const std::string frames = run.home() + "/frames.txt";
    ASSERT_TRUE(test_write_file(frames, ""));
    run.set_env("VELT_TEST_FRAME_LOG", frames);
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", video}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    /* its folder is shown, and the status line says what the file is */
    EXPECT_TRUE(run.wait_log("folder " + run.photos() + ": 2 file(s)")) << run.err();
    const std::string words = "moon.avi: a video: stack it from File > Image stack from a file...";
    const std::string reason = "0001.jpg: the file is damaged or incomplete";
    EXPECT_TRUE(run.wait_log("status: " + words)) << run.err();
    EXPECT_EQ(run.err().find("not one this build can decode"), std::string::npos) << run.err();
    ASSERT_TRUE(run.wait_log(READY)) << run.err();
    /* the develop job's line, then the loupe's as it takes the failure */
    auto said = [&](const std::string &message) {
        const std::vector<std::string> log = run.log_messages();
        return std::count(log.begin(), log.end(), message);
    };
    ASSERT_NE(run.wait_log_match([&](const std::string &) { return said(reason) >= 2; }, 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    const std::string drawn = test_read_file(frames);
    const int idle = wait_idle_frame(frames, (size_t)std::count(drawn.begin(), drawn.end(), '\n'), g.x + 600,
                                     g.y + 400, 60);
    ASSERT_GE(idle, 0) << "no frame drawn with the queue empty";
    EXPECT_TRUE(run.wait_log("status line: " + words)) << run.err();
    EXPECT_EQ(said("status: " + reason) + said("status line: " + reason), 0) << "the video's words were covered";

    /* the cursor on the next photograph (the video's words go) and back:
     * the reason is said. The way back waits for the words to go: a busy
     * program may take both keys before the status line looks again, and
     * then no other photograph ever came under its focus. */
    auto cleared = [&] {
        const std::vector<std::string> log = run.log_messages();
        return std::count_if(log.begin(), log.end(),
                             [](const std::string &m) { return m == "status line: " || m == "status line:"; });
    };
    const long before = cleared();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("Right"));
    ASSERT_NE(run.wait_log_match([&](const std::string &) { return cleared() > before; }, 120), "")
        << "the video's words stayed with the cursor on the next photograph\n" << run.err();
    ASSERT_TRUE(display_key("Left"));
    EXPECT_TRUE(run.wait_log("status line: " + reason, 120)) << run.err();
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    expect_sanitizers_quiet(run);
}

/* A catalog written by a newer version is left as it is, and the window
 * says so: a notice at the start, and the status line of the folder that
 * then cannot open. */
TEST_F(ProgramStart, ACatalogOfANewerVersionIsRefusedOnScreen)
{
    ProgramRun run(VELT_PROGRAM, "newer-catalog");
    const std::string data = run.home() + "/.local/share/veltrano", db = data + "/catalog.db";
    std::filesystem::create_directories(data);
    const std::string newer = "PRAGMA user_version=" + std::to_string(CATALOG_SCHEMA_VERSION + 1) + ";";
    ASSERT_EQ(display_run({"/usr/bin/sqlite3", db, "CREATE TABLE later(x); " + newer}, nullptr, nullptr, 30),
              0);
    const std::string before = test_read_file(db);
    std::string shot = run.home() + "/frame.png";
    EXPECT_EQ(run.run({"--accel=cpu", "--log-level=7", "--selftest-shot=" + shot, run.photos()}), 0) << run.err();
    const std::vector<std::string> log = run.log_messages();
    EXPECT_TRUE(messages_in_order(
        log, {"catalog: this catalog was written by a newer version of the program (" + db + ")",
              "told: The catalog could not be opened; catalog.db was written by a newer version of Veltrano and is "
              "left as it is. Folders cannot be opened with this version: start the newer one, or move catalog.db "
              "aside to begin a new catalog.",
              "status line: no folder opens: catalog.db is of a newer version",
              "selftest-shot: wrote " + shot}))
        << joined(log);
    EXPECT_EQ(test_read_file(db), before) << "the newer catalog is left untouched";
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramStart, TheLogLevelKeepsLowerLinesOut)
{
    ProgramRun run(VELT_PROGRAM, "quiet");
    std::string shot = run.home() + "/frame.png";
    EXPECT_EQ(run.run({"--accel=cpu", "--log-level=3", "--selftest-shot=" + shot}), 0) << run.err();
    EXPECT_TRUE(test_exists(shot));
    EXPECT_EQ(run.log_messages(), std::vector<std::string>{}) << run.err();
    expect_sanitizers_quiet(run);
}

/* A start-up step that fails says why on the standard error stream
 * ("Veltrano cannot start: ..."), runs the whole shut-down, whose last
 * line says the program did not start (no clean exit), and exits with 1;
 * a self test, run unattended, is shown no message box. */
TEST_F(ProgramStart, AFailedStartUpStepRunsTheWholeShutDownAndExitsWithOne)
{
    const std::string no_pool =
        "jobs: cannot create a pool of " + std::to_string(app_worker_count(0, q_processor_count())) + " workers";
    const struct {
        int step;
        const char *error;
        const char *said;
    } steps[] = {
        {19, "cannot load any interface font", "no font for its interface could be loaded"},
        {20, "cannot create the GUI context", "there is not enough memory for its interface"},
        /* the first pool could not be made */
        {24, no_pool.c_str(),
         "its worker threads could not be started: there is not enough memory for them, or the system allows no "
         "more threads"},
        {27, nullptr, "its windows could not be built"}, /* nor does the shell's build */
        {28, "cannot create the event queue or the timer", "its event queue or its timer could not be made"},
        {29, "cannot start the timer's thread",
         "its timer's thread could not be started: there is not enough memory for it, or the system allows no more "
         "threads"},
        {31, "the GUI context was never told the display size", "its interface was never told the size of its window"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE("step " + std::to_string(s.step));
        ProgramRun run(VELT_PROGRAM, "fail-" + std::to_string(s.step));
        run.set_env("VELT_TEST_FAIL_STEP", std::to_string(s.step));
        EXPECT_EQ(run.run({"--accel=cpu", "--selftest-shot=" + run.home() + "/never.png"}), 1) << run.err();
        const std::string said = std::string("Veltrano cannot start: ") + s.said;
        std::vector<std::string> log = run.log_messages();
        std::vector<std::string> wanted = {"Veltrano 0.23.9 starting on linux"};
        if (s.error) wanted.push_back(s.error);
        wanted.push_back(said);
        wanted.insert(wanted.end(), FAILED_SHUT_DOWN.begin(), FAILED_SHUT_DOWN.end());
        EXPECT_TRUE(messages_in_order(log, wanted)) << joined(log);
        if (!log.empty()) {
            EXPECT_EQ(log.back(), "Veltrano did not start");
        }
        for (const std::string &m : log) EXPECT_NE(m, "Veltrano exited cleanly");
        EXPECT_NE(run.err().find("\n" + said + "\n"), std::string::npos) << run.err();
        EXPECT_EQ(run.err().find("message box"), std::string::npos) << run.err();
        EXPECT_FALSE(test_exists(run.home() + "/never.png"));
        expect_sanitizers_quiet(run);
    }
}

/* The UI thread's stack is grown to 2 MB as the program starts, while
 * there is room: its deepest calls hold edit records of 90 KB, and a stack
 * that had to grow for them once the process's addresses ran short
 * stopped the program. */
TEST_F(ProgramStart, TheUIThreadsStackIsGrownAtTheStart)
{
    ProgramRun run(VELT_PROGRAM, "stack");
    ASSERT_TRUE(run.start({"--accel=cpu"}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log(READY)) << run.err();
    long stack_kb = -1;
    FILE *f = fopen(("/proc/" + std::to_string(run.pid()) + "/status").c_str(), "r");
    char line[256];
    while (f && fgets(line, sizeof line, f))
        if (strncmp(line, "VmStk:", 6) == 0) stack_kb = strtol(line + 6, nullptr, 10);
    if (f) fclose(f);
    EXPECT_GE(stack_kb, 2048);
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}

/* With no self test running, the reason is also shown in a message box
 * on the display once the shut-down is done, which waits for the user;
 * closed, the program exits with 1, the words on its standard error
 * stream as well, and the log's last line says it did not start. */
TEST_F(ProgramStart, AFailedStartUpSaysWhyInAMessageBox)
{
    const std::string said = "Veltrano cannot start: its worker threads could not be started: there is not enough "
                             "memory for them, or the system allows no more threads";
    ProgramRun run(VELT_PROGRAM, "fail-box");
    run.set_env("VELT_TEST_FAIL_STEP", "24");
    ASSERT_TRUE(run.start({"--accel=cpu"}));
    ASSERT_TRUE(run.wait_log("cannot start: told in a message box")) << run.err();
    EXPECT_NE(run.err().find(said + "\n"), std::string::npos) << run.err();
    EXPECT_TRUE(run.wait_log("closing: caches bounded", 1)) << "the box comes after the shut-down\n" << run.err();
    const unsigned long box = display_find_shown_window("Veltrano", 60);
    ASSERT_NE(box, 0ul) << "no message box titled Veltrano; " << run.err();
    EXPECT_TRUE(run.running()) << "the box waits for the user";
    ASSERT_TRUE(display_focus(box));
    ASSERT_TRUE(display_key("Return"));
    EXPECT_EQ(run.wait_exit(120), 1) << run.err();
    EXPECT_TRUE(run.wait_log("cannot start: the message box was closed", 1)) << run.err();
    /* the log's last line, after the box, says the program did not start */
    const std::vector<std::string> log = run.log_messages();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "Veltrano did not start") << joined(log);
    int not_started = 0;
    for (const std::string &m : log) not_started += m == "Veltrano did not start";
    EXPECT_EQ(not_started, 1) << joined(log);
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramStart, AFailedStepOfTheMainWindowsBuildExitsWithOneAfterTheWholeShutDown)
{
    const struct {
        int step;
        const char *error;
    } steps[] = {
        {1, "cannot create the shell windows"},
        {26, "cannot create the confirmation window"},
        {28, "cannot create the help window"},
        {29, "cannot create the output dialogs"},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE("step " + std::to_string(s.step));
        ProgramRun run(VELT_PROGRAM, "shell-fail-" + std::to_string(s.step));
        run.set_env("VELT_TEST_SHELL_STEP", std::to_string(s.step));
        EXPECT_EQ(run.run({"--accel=cpu", "--selftest-shot=" + run.home() + "/never.png"}), 1) << run.err();
        std::vector<std::string> wanted = {"Veltrano 0.23.9 starting on linux", s.error,
                                           "Veltrano cannot start: its windows could not be built"};
        wanted.insert(wanted.end(), FAILED_SHUT_DOWN.begin(), FAILED_SHUT_DOWN.end());
        EXPECT_TRUE(messages_in_order(run.log_messages(), wanted)) << joined(run.log_messages());
        EXPECT_NE(run.err().find("Veltrano cannot start: its windows could not be built\n"), std::string::npos)
            << run.err();
        EXPECT_FALSE(test_exists(run.home() + "/never.png"));
        expect_sanitizers_quiet(run);
    }
}

/* A self test that writes refuses the account's own profile before
 * anything starts: nothing is made in that home. */
TEST_F(ProgramStart, AWritingSelfTestRefusesTheAccountsOwnProfile)
{
    ProgramRun run(VELT_PROGRAM, "own-profile");
    /* the run's own folder stands in for the account's home: HOME is the
     * passwd home only when it is unset, so the refusal is checked with
     * HOME unset and no XDG folder */
    run.unset_env("HOME");
    run.unset_env("XDG_CONFIG_HOME");
    run.unset_env("XDG_DATA_HOME");
    run.unset_env("XDG_CACHE_HOME");
    EXPECT_EQ(run.run({"--accel=cpu", "--selftest-copies"}), 1) << run.err();
    EXPECT_EQ(run.out(), "copies: FAILED, the self test writes beside the photographs; run it with a scratch "
                         "HOME, or set VELT_SELFTEST_ALLOW_WRITES=1\n");
    EXPECT_EQ(run.log_messages(), std::vector<std::string>{}); /* refused before the log starts */
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramStart, HelpAndVersionNeedNoDisplayAndNothingElseStartsWithout)
{
    ProgramRun version(VELT_PROGRAM, "version");
    version.unset_env("DISPLAY");
    EXPECT_EQ(version.run({"--version", "--bogus"}), 0);
    EXPECT_EQ(version.out(), "Veltrano 0.23.9\n");
    EXPECT_EQ(version.err(), "");

    ProgramRun help(VELT_PROGRAM, "help");
    help.unset_env("DISPLAY");
    EXPECT_EQ(help.run({"--help"}), 0);
    std::string golden = test_read_file(std::string(VELT_TEST_DATA_DIR) + "/app/help.txt");
    const std::string usage = "Usage: veltrano ";
    ASSERT_NE(golden.find(usage), std::string::npos);
    golden.replace(golden.find(usage), usage.size(), std::string("Usage: ") + VELT_PROGRAM + " ");
    EXPECT_EQ(help.out(), golden);
    EXPECT_EQ(help.err(), "");

    ProgramRun bad(VELT_PROGRAM, "bad");
    bad.unset_env("DISPLAY");
    EXPECT_EQ(bad.run({"--threads=4097"}), 1);
    EXPECT_EQ(bad.err(), "Veltrano: --threads needs a count between 0 and 4096, got '4097'\n");
    EXPECT_EQ(bad.out(), "");

    ProgramRun none(VELT_PROGRAM, "no-display");
    none.unset_env("DISPLAY");
    EXPECT_EQ(none.run({"--accel=cpu"}), 1);
    /* the first thing that needs the display is the keyboard (the dialog
     * addon, which would have needed it before, starts with the first
     * file chooser) */
    EXPECT_NE(none.err().find("\nVeltrano: keyboard or mouse unavailable\n"), std::string::npos) << none.err();
    expect_sanitizers_quiet(none);
}

TEST_F(ProgramQuit, CtrlQQuits)
{
    ProgramRun run(VELT_PROGRAM, "ctrl-q");
    ASSERT_TRUE(run.start({"--accel=cpu"}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log(READY)) << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    std::vector<std::string> log = run.log_messages();
    EXPECT_TRUE(messages_in_order(log, SHUT_DOWN)) << joined(log);
    expect_catalog_closed(run);
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramQuit, TheWindowManagersCloseQuits)
{
    ProgramRun run(VELT_PROGRAM, "wm-close");
    ASSERT_TRUE(run.start({"--accel=cpu"}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log(READY)) << run.err();
    /* a plain Escape in the grid asks to quit; the window manager's close
     * while the question is up quits */
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_key("Escape"));
    ASSERT_TRUE(display_ask_to_close(window));
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    std::vector<std::string> log = run.log_messages();
    EXPECT_TRUE(messages_in_order(log, SHUT_DOWN)) << joined(log);
    expect_catalog_closed(run);
    expect_sanitizers_quiet(run);
}

/* The index of the first message beginning with prefix; -1 when none. */
static long message_index(const std::vector<std::string> &log, const std::string &prefix)
{
    for (size_t i = 0; i < log.size(); i++)
        if (log[i].compare(0, prefix.size(), prefix) == 0) return (long)i;
    return -1;
}

/* The automatic acceleration choice times an edit pass on the OpenCL
 * device, which builds its kernels first: an interactive run shows its
 * first frame on the processor and chooses afterwards on a thread of its
 * own, and a quit right away waits for that choice to end. */
TEST_F(ProgramQuit, TheAutomaticAccelerationChoiceComesAfterTheFirstFrame)
{
    ProgramRun run(VELT_PROGRAM, "accel-later");
    PoclCacheLock cache(VELT_POCL_CACHE); /* kernels built by earlier runs */
    run.set_env("POCL_CACHE_DIR", VELT_POCL_CACHE);
    ASSERT_TRUE(run.start({"--log-level=6"}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("acceleration: the first frame is shown, choosing automatically")) << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    std::vector<std::string> log = run.log_messages();
    long at_start = message_index(log, "acceleration: processor");
    long ready = message_index(log, READY);
    long later = message_index(log, "acceleration: the first frame is shown, choosing automatically");
    long chose = message_index(log, "acceleration: auto chose ");
    long stopped = message_index(log, "closing: workers stopped");
    EXPECT_TRUE(at_start >= 0 && at_start < ready && ready < later && later < chose && chose < stopped)
        << joined(log);
    EXPECT_TRUE(messages_in_order(log, SHUT_DOWN)) << joined(log);
    expect_sanitizers_quiet(run);
}

/* A self test ends after its own frames: the automatic choice keeps the
 * processor and times nothing. */
TEST_F(ProgramShot, ASelfTestRunStaysOnTheProcessorUnderTheAutomaticChoice)
{
    ProgramRun run(VELT_PROGRAM, "accel-shot");
    std::string shot = run.home() + "/frame.png";
    ASSERT_EQ(run.run({"--log-level=6", "--selftest-shot=" + shot}), 0) << run.err();
    std::vector<std::string> log = run.log_messages();
    EXPECT_GE(message_index(log, "acceleration: processor"), 0) << joined(log);
    EXPECT_EQ(message_index(log, "acceleration: auto chose"), -1) << joined(log);
    EXPECT_EQ(message_index(log, "acceleration: the first frame"), -1) << joined(log);
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramShot, TheScreenshotShowsTheColumnsOnTheSchemesBackground)
{
    ProgramRun run(VELT_PROGRAM, "shot");
    std::string shot = run.home() + "/frame.png";
    ASSERT_EQ(run.run({"--accel=cpu", "--selftest-shot=" + shot}), 0) << run.err();
    ALLEGRO_BITMAP *b = al_load_bitmap(shot.c_str());
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(al_get_bitmap_width(b), 1280);
    EXPECT_EQ(al_get_bitmap_height(b), 800);
    al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    /* the columns stand on the frame's background: the empty grid of the
     * thumbnail column, the adjustment column, the row under the
     * photograph */
    for (auto [x, y] : std::vector<std::pair<int, int>>{{300, 300}, {1140, 400}, {700, 765}})
        EXPECT_EQ(pixel(b, x, y), "43,43,43") << x << "," << y;
    /* the toolbar, the status strip, the filter bar's lists and the folder
     * tree are in the control colour */
    for (auto [x, y] : std::vector<std::pair<int, int>>{{640, 10}, {640, 795}, {20, 45}, {640, 45}, {90, 400}})
        EXPECT_EQ(pixel(b, x, y), "58,58,58") << x << "," << y;
    /* the photograph's window between the thumbnails and the adjustments:
     * the loupe on its backdrop grey */
    for (auto [x, y] : std::vector<std::pair<int, int>>{{440, 100}, {700, 400}, {970, 700}})
        EXPECT_EQ(pixel(b, x, y), "26,26,26") << x << "," << y;
    al_unlock_bitmap(b);
    al_destroy_bitmap(b);

    /* a file Allegro cannot write is reported and the run fails */
    ProgramRun bad(VELT_PROGRAM, "shot-bad");
    std::string nowhere = bad.home() + "/frame.unknown";
    EXPECT_EQ(bad.run({"--accel=cpu", "--selftest-shot=" + nowhere}), 1);
    std::vector<std::string> log = bad.log_messages();
    EXPECT_TRUE(messages_in_order(log, {"selftest-shot: cannot write " + nowhere, "Veltrano exited cleanly"}))
        << joined(log);
    expect_sanitizers_quiet(bad);

    /* without a file name */
    for (const char *arg : {"--selftest-shot", "--selftest-shot="}) {
        ProgramRun none(VELT_PROGRAM, "shot-none");
        EXPECT_EQ(none.run({arg}), 1);
        EXPECT_EQ(none.err(), "Veltrano: --selftest-shot needs a file name\n");
    }
}

/* --selftest-sheet opens the contact-sheet dialog before the frame: it
 * stands over the loupe in the control colour, centred on the display. */
TEST_F(ProgramShot, TheSheetStateShowsTheContactSheetDialogCentred)
{
    ProgramRun run(VELT_PROGRAM, "shot-sheet");
    std::string shot = run.home() + "/frame.png";
    ASSERT_EQ(run.run({"--accel=cpu", "--selftest-sheet", "--selftest-shot=" + shot}), 0) << run.err();
    ALLEGRO_BITMAP *b = al_load_bitmap(shot.c_str());
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(al_get_bitmap_width(b), 1280);
    ASSERT_EQ(al_get_bitmap_height(b), 800);
    al_lock_bitmap(b, ALLEGRO_PIXEL_FORMAT_ANY, ALLEGRO_LOCK_READONLY);
    const std::string loupe = "26,26,26";
    /* the dialog's extent across the loupe's grey, along its lower body row
     * and down the display's middle column */
    int left = -1, right = -1, top = -1, bottom = -1;
    for (int x = 430; x < 980; x++)
        if (pixel(b, x, 510) != loupe) {
            if (left < 0) left = x;
            right = x;
        }
    for (int y = 70; y < 715; y++)
        if (pixel(b, 640, y) != loupe) {
            if (top < 0) top = y;
            bottom = y;
        }
    ASSERT_GE(left, 0);
    ASSERT_GE(top, 0);
    EXPECT_GT(right - left, 200);
    EXPECT_GT(bottom - top, 150);
    EXPECT_NEAR((left + right) / 2.0, 640.0, 1.0) << left << ".." << right;
    EXPECT_NEAR((top + bottom) / 2.0, 400.0, 1.0) << top << ".." << bottom;
    EXPECT_EQ(pixel(b, left + 10, 510), "58,58,58");
    al_unlock_bitmap(b);
    al_destroy_bitmap(b);
    expect_sanitizers_quiet(run);
}

/* --theme draws the frame in another scheme for one run: the background
 * around the columns and the loupe's grey follow it, and the saved theme
 * setting stays as it was. */
TEST_F(ProgramShot, TheThemeOptionDrawsAnotherSchemeAndLeavesTheSettingAlone)
{
    const struct {
        const char *theme;
        const char *background, *loupe;
    } cases[] = {
        {"--theme=1", "240,240,242", "190,190,190"}, /* Light */
        {"--theme=12", "22,22,30", "26,26,26"},      /* Tokyo Night */
        {"--theme=-1", "46,52,64", "26,26,26"},      /* the setting: Nord */
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.theme);
        ProgramRun run(VELT_PROGRAM, "theme");
        const std::string config = run.home() + "/.config/veltrano";
        std::filesystem::create_directories(config);
        const std::string settings = "{\n\t\"theme\": 5\n}\n";
        test_write_file(config + "/settings.json", settings);
        std::string shot = run.home() + "/frame.png";
        ASSERT_EQ(run.run({"--accel=cpu", c.theme, "--selftest-shot=" + shot}), 0) << run.err();
        ALLEGRO_BITMAP *b = al_load_bitmap(shot.c_str());
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(pixel(b, 300, 300), c.background);
        EXPECT_EQ(pixel(b, 700, 400), c.loupe);
        al_destroy_bitmap(b);
        EXPECT_EQ(test_read_file(config + "/settings.json"), settings);
        expect_sanitizers_quiet(run);
    }
}

/* While events wait, frames are at least 1/30 s apart, so at most 30 of
 * them fall in any second; a frame decided on an empty queue is drawn at
 * once (after merging, a flood often leaves the queue empty, and those
 * frames come as fast as drawing allows). */
TEST_F(ProgramFrames, WhileEventsWaitAFloodOfMouseMovesDrawsAtMostThirtyFramesASecond)
{
    ProgramRun run(VELT_PROGRAM, "flood");
    const std::string frames_path = run.home() + "/frames.txt";
    run.set_env("VELT_TEST_FRAME_LOG", frames_path);
    ASSERT_TRUE(run.start({"--accel=cpu"}));
    unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log(READY)) << run.err();
    ASSERT_TRUE(display_focus(window));
    /* the first frames are slow; the flood starts once a move was drawn */
    ASSERT_TRUE(display_move_pointer(60, 60));
    ASSERT_TRUE(display_move_pointer(50, 50));
    const int warm = wait_line_with_moves(frames_path, 0, 30);
    ASSERT_GE(warm, 0) << "no frame showed the first mouse move:\n" << test_read_file(frames_path);
    struct Frame {
        double t;
        int moves, waiting;
    };
    std::vector<Frame> frames; /* the frames from the first that showed a move */
    auto read_frames = [&]() {
        frames.clear();
        std::istringstream lines(test_read_file(frames_path));
        Frame f;
        for (int n = 0; lines >> f.t >> f.moves >> f.waiting; n++)
            if (n >= warm) frames.push_back(f);
    };
    auto with_moves = [&]() {
        read_frames();
        return std::count_if(frames.begin(), frames.end(), [](const Frame &fr) { return fr.moves > 0; });
    };
    /* Thousands of moves back to back over the window, one xdotool a
     * thousand, until enough frames drew them to judge the rate: a busy
     * machine draws fewer frames for the same moves. */
    const int enough = 30, burst = 1000;
    int moves = 0;
    const double deadline = al_get_time() + 120;
    do {
        std::vector<std::string> flood = {"/usr/bin/xdotool"};
        for (int i = moves; i < moves + burst; i++) {
            flood.push_back("mousemove");
            flood.push_back(std::to_string(100 + (i * 7) % 1000));
            flood.push_back(std::to_string(100 + (i * 3) % 600));
        }
        ASSERT_EQ(display_run(flood, nullptr, nullptr, 60), 0);
        moves += burst;
    } while (with_moves() < enough && al_get_time() < deadline);
    ASSERT_TRUE(display_quit());
    ASSERT_EQ(run.wait_exit(120), 0) << run.err();

    read_frames();
    int handled = 0, during_flood = 0;
    for (const Frame &fr : frames) {
        handled += fr.moves;
        if (fr.moves > 0) during_flood++;
    }
    ASSERT_GE(during_flood, enough) << "the flood drew too few frames to judge:\n" << test_read_file(frames_path);
    EXPECT_GT(handled, 0);
    EXPECT_LT(handled, moves) << "no mouse move was merged";
    std::vector<double> capped; /* times of the frames drawn while events waited */
    for (size_t i = 1; i < frames.size(); i++) {
        if (!frames[i].waiting) continue;
        capped.push_back(frames[i].t);
        EXPECT_GE(frames[i].t - frames[i - 1].t, 1.0 / 30.0 - 1e-6)
            << "frame " << i << " was drawn while events waited, " << frames[i].t - frames[i - 1].t
            << " s after the one before";
    }
    size_t most = 0;
    for (size_t i = 0, j = 0; i < capped.size(); i++) {
        while (capped[i] - capped[j] >= 1.0) j++;
        most = std::max(most, i - j + 1);
    }
    EXPECT_LE(most, 30u);
    expect_sanitizers_quiet(run);
}

/* Frames slower than the timer (each held 100 ms longer, the test build's
 * hook: a busy processor drawing the blinking caret of a focused text
 * field every turn): the ticks that queue up behind a tick are dropped
 * with it, so that keys typed into the field and then Escape are handled
 * within a few frames, however long the field has had the keys. Kept one
 * by one, every tick took a frame of its own, and the keys waited behind
 * all that came during the frames before them, ever further behind: after
 * 120 slow frames, a minute. */
TEST_F(ProgramFrames, EscapeIsHandledSoonWhileFramesAreSlowerThanTheTimer)
{
    ProgramRun run(VELT_PROGRAM, "slow-frames");
    const std::string frames_path = run.home() + "/frames.txt";
    run.set_env("VELT_TEST_FRAME_LOG", frames_path);
    run.set_env("VELT_TEST_SLOW_FRAMES", "100");
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", run.photos()}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log(READY)) << run.err();
    const std::string place = run.wait_log_prefix("filter bar search field ");
    float x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(sscanf(place.c_str(), "filter bar search field %f %f %f %f", &x, &y, &w, &h), 4) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_move_pointer(g.x + (int)(x + w / 2), g.y + (int)(y + h / 2)));
    ASSERT_TRUE(display_button(1, true));
    ASSERT_TRUE(display_button(1, false));
    /* the field has the keys while 120 frames are drawn, 12 s at least */
    ASSERT_TRUE(wait_frames(frames_path, frames_drawn(frames_path) + 120, 180)) << run.err();
    for (const char *key : {"a", "b", "c"}) ASSERT_TRUE(display_key(key));
    ASSERT_TRUE(display_key("Escape"));
    const double pressed = al_get_time();
    /* in the grid, with no window or list open, Escape asks to quit */
    ASSERT_TRUE(run.wait_log("quit: asked", 180)) << run.err();
    const double took = al_get_time() - pressed;
    EXPECT_LT(took, 20.0) << "Escape waited behind the timer's ticks";
    EXPECT_TRUE(messages_in_order(run.log_messages(), {"filter bar text: abc", "quit: asked"}))
        << "the keys did not reach the field before Escape\n"
        << run.err();
    ASSERT_TRUE(display_key("ctrl+q")); /* the question's answer */
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    expect_sanitizers_quiet(run);
}

TEST_F(ProgramScripts, ScriptsRunStartsTheProgramOfTheBuildItIsGiven)
{
    std::string out, err;
    setenv("VELT_BUILD", VELT_BUILD_DIR, 1);
    int code = display_run({std::string(VELT_SOURCE_DIR) + "/scripts/run", "--version"}, &out, &err, 300);
    unsetenv("VELT_BUILD");
    EXPECT_EQ(code, 0) << err;
    EXPECT_EQ(out, "Veltrano 0.23.9\n");
}

TEST_F(ProgramScripts, ScriptsRunWithoutArgumentsOpensThePicturesFolder)
{
    ProgramRun run(std::string(VELT_SOURCE_DIR) + "/scripts/run", "run-pictures");
    run.set_env("VELT_BUILD", VELT_BUILD_DIR);
    const std::string pictures = run.home() + "/Pictures";
    std::filesystem::create_directories(pictures);
    std::filesystem::copy_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg", pictures + "/d90.jpg");
    ASSERT_TRUE(run.start({}));
    EXPECT_EQ(run.wait_log_prefix("folder ", 120), "folder " + pictures + ": 1 file(s)");
    const unsigned long window = run.wait_window(60);
    ASSERT_NE(window, 0u) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));

    /* The grid is the second column (from 0.14 to 0.32 of the width by
     * default); the interface there is grey, so the photograph's colours
     * tell its thumbnail has been drawn: a thumbnail of 179 pixels across
     * holds some 13000 coloured ones, a quarter of them sampled, where the
     * interface alone (a coloured cursor frame at most) has a few hundred.
     * Shots are taken until it shows. */
    int coloured = 0;
    for (int attempt = 0; attempt < 120 && coloured < 1500; attempt++) {
        Screenshot shot;
        ASSERT_TRUE(shot.take("run-pictures")) << shot.error();
        coloured = 0;
        for (int y = g.y + 40; y < g.y + g.h - 40; y += 2)
            for (int x = g.x + (int)(0.15f * g.w); x < g.x + (int)(0.31f * g.w); x += 2) {
                const std::array<int, 3> p = shot.pixel(x, y);
                const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
                if (hi - lo > 30) coloured++;
            }
    }
    EXPECT_GE(coloured, 1500) << "the grid shows no thumbnail of the photograph in Pictures";
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
}
