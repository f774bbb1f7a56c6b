/*
 * Starts real child processes through the q_spawn calls and checks their exit codes, arguments,
 * pipes, cancelling, detached running and the lookup of a program name along PATH. The helper
 * program acts on its arguments, and the tests learn what it did from pipes, from files it leaves
 * and from /proc. Files also serve as the signal between processes: a test waits for one to appear
 * before it uses the pid or mark inside. PATH, the working folder, the environment and the opener
 * belong to the whole process, so tests that change them put them back for the next one.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "q_capture.h"
#include "q_spawn.h"
#include "test_support.h"

namespace {

// Also joined into the expected log texts, so messages must name the program exactly as it was
// passed.
const char *child = VELT_SPAWN_CHILD;

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot upset the limits checked with it.
long ms_since(Clock::time_point t)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

/* Waits up to a minute for a file to appear; its content. Every file
 * waited for is written aside and renamed, so it appears whole. */
std::string wait_for_file(const std::string &path)
{
    // On a timeout the result is empty, which atol turns into 0; callers that want a pid then stop
    // at their check for a value above 0.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < deadline) {
        if (test_exists(path)) return test_read_file(path);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return "";
}

/* True once the process is gone or a zombie nobody will wait for
 * (a killed grandchild belongs to init, which reaps it in its own time). */
bool process_ended(long pid, bool allow_zombie)
{
    // An unreadable stat file is taken to mean that the process has left the table.
    std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return true;
    // The program name stands in parentheses and may itself hold a ')', so the last one is sought.
    // The state letter is two places on: in "42 (sh) Z 1" the ')' is at 6 and the Z at 8.
    size_t close = stat.rfind(')');
    return allow_zombie && close != std::string::npos && close + 2 < stat.size() &&
           stat[close + 2] == 'Z';
}

bool wait_ended(long pid, bool allow_zombie)
{
    // At least five seconds of looking in 1 ms steps, because a killed process may take a moment
    // to disappear.
    for (int i = 0; i < 5000; i++) {
        if (process_ended(pid, allow_zombie)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Stops at the end of the data (0) and at an error (-1) alike, so a failed read shows up as text
// that is too short.
std::string read_all(Q_SPAWN_PIPE *p)
{
    std::string out;
    char buf[4096];
    int64_t n;
    while ((n = q_spawn_pipe_read(p, buf, sizeof buf)) > 0) out.append(buf, (size_t)n);
    return out;
}

} // namespace

TEST(Spawn, ExitCodes)
{
    LogCapture log;
    // Starts at a value no child here returns, so a call that forgets to store the code is
    // noticed.
    int code = 99;
    const char *ok[] = {"--exit", "0", NULL};
    EXPECT_EQ(q_spawn_wait(child, ok, &code), 1);
    EXPECT_EQ(code, 0);
    const char *three[] = {"--exit", "3", NULL};
    EXPECT_EQ(q_spawn_wait(child, three, &code), 0);
    EXPECT_EQ(code, 3);
    // A flag that stays 0 must leave the cancellable wait with the same results as the plain one.
    std::atomic<int32_t> never{0};
    EXPECT_EQ(q_spawn_wait_cancel(child, three, &code, &never), 0);
    EXPECT_EQ(code, 3);
    EXPECT_EQ(q_spawn_wait_cancel(child, NULL, &code, &never), 1); /* no arguments */
    EXPECT_EQ(code, 0);

    // A program that cannot be started gives -1, which no exit code can be mistaken for; the 2 in
    // the log is ENOENT.
    EXPECT_EQ(q_spawn_wait("/nonexistent/program", NULL, &code), 0);
    EXPECT_EQ(code, -1);
    EXPECT_TRUE(log.has_message("q_spawn_wait: cannot start /nonexistent/program (2)"));
    EXPECT_EQ(q_spawn_wait("velt-no-such-program-anywhere", NULL, NULL), 0);
    /* A program found through PATH. */
    EXPECT_EQ(q_spawn_wait("true", NULL, &code), 1);
}

TEST(Spawn, ArgumentsReachTheChildExactly)
{
    // Quotes, backslashes, blanks and shell syntax must all arrive as plain text. A shell in
    // between would expand the $(touch ...) entry and leave the file looked for at the end.
    // "--exit" is here to be printed, not obeyed.
    const std::vector<std::string> args = {
        "a b", "", "c\"d", "e\\", "x\\\\y", "-n", "--exit", "'single'", "$(touch /tmp/velt-pwned)",
        "; echo hi", "*", "tab\there", "\xc3\xa9t\xc3\xa9", "  lead and trail  "};
    // Holds pointers into the strings of args, which must stay unchanged until the child has been
    // started; the list ends with NULL.
    std::vector<const char *> argv = {"--argv"};
    for (auto &a : args) argv.push_back(a.c_str());
    argv.push_back(NULL);
    Q_SPAWN_PIPE *p = q_spawn_pipe_open_read(child, argv.data(), NULL);
    ASSERT_NE(p, nullptr);
    std::string out = read_all(p);
    int code = 5;
    EXPECT_EQ(q_spawn_pipe_close(&p, 0, &code), 1);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(p, nullptr);
    std::string want;
    // The child prints one argument to a line, so the empty one appears as a bare newline and
    // cannot vanish unnoticed.
    for (auto &a : args) want += a + "\n";
    EXPECT_EQ(out, want);
    EXPECT_FALSE(test_exists("/tmp/velt-pwned"));
}

TEST(Spawn, ReadingAChildsOutput)
{
    LogCapture log;
    const char *six[] = {"--out", "600", "--exit", "0", NULL};
    Q_SPAWN_PIPE *p = q_spawn_pipe_open_read(child, six, NULL);
    ASSERT_NE(p, nullptr);
    std::vector<char> buf(1000);
    // A count below the size asked for means the child's output ended; the read after it gives 0.
    // The letters repeat after 26, so byte 26 is 'a' again.
    EXPECT_EQ(q_spawn_pipe_read(p, buf.data(), 1000), 600);
    EXPECT_EQ(buf[0], 'a');
    EXPECT_EQ(buf[25], 'z');
    EXPECT_EQ(buf[26], 'a');
    EXPECT_EQ(q_spawn_pipe_read(p, buf.data(), 1000), 0);
    EXPECT_EQ(q_spawn_pipe_read(p, buf.data(), 0), 0);
    // A pipe has one direction, and using it the other way is refused and logged: 0 from a write,
    // -1 from a read.
    EXPECT_EQ(q_spawn_pipe_write(p, "x", 1), 0);
    EXPECT_TRUE(log.has_message("q_spawn_pipe_write: " + std::string(child) + " was started to be read from"));
    EXPECT_EQ(q_spawn_pipe_close(&p, 0, NULL), 1);

    /* One read of exactly a frame's size gathers many pipe chunks; errors
     * go to the file, not into the data. */
    const std::string err_path = test_home() + "/child-errors.txt";
    const char *big[] = {"--out", "3000000", "--err", "5", "--exit", "4", NULL};
    p = q_spawn_pipe_open_read(child, big, err_path.c_str());
    ASSERT_NE(p, nullptr);
    std::vector<char> frame(3000000);
    EXPECT_EQ(q_spawn_pipe_read(p, frame.data(), frame.size()), 3000000);
    // The child's letters start over every 4096 bytes: 2999999 % 4096 is 1727, and 1727 % 26 is
    // 11, so the last byte is 'l'. A lost or doubled chunk would shift it.
    EXPECT_EQ(frame[2999999], (char)('a' + (2999999 % 4096) % 26));
    int code = 0;
    // The result follows the exit code, not the data: all bytes arrived, yet exit code 4 makes it
    // 0.
    EXPECT_EQ(q_spawn_pipe_close(&p, 0, &code), 0);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(test_read_file(err_path), "ABCDE");

    /* The child's input is the null device: it sees the end at once. */
    const char *count[] = {"--count-stdin", NULL};
    p = q_spawn_pipe_open_read(child, count, NULL);
    EXPECT_EQ(read_all(p), "0\n");
    q_spawn_pipe_close(&p, 0, NULL);

    EXPECT_EQ(q_spawn_pipe_open_read("/nonexistent/ffmpeg", NULL, NULL), nullptr);
    EXPECT_TRUE(log.has_message("q_spawn_pipe_open_read: cannot start /nonexistent/ffmpeg (2)"));
    // Without a pipe a read gives -1, so it cannot be taken for the 0 that marks the end of the
    // data.
    EXPECT_EQ(q_spawn_pipe_read(NULL, buf.data(), 1), -1);
    EXPECT_EQ(q_spawn_pipe_close(NULL, 0, &code), 0);
    EXPECT_EQ(code, -1);
}

TEST(Spawn, WritingToAChild)
{
    LogCapture log;
    const std::string out_path = test_home() + "/child-output.txt";
    const char *count[] = {"--count-stdin", "--err", "3", NULL};
    Q_SPAWN_PIPE *p = q_spawn_pipe_open(child, count, out_path.c_str());
    ASSERT_NE(p, nullptr);
    std::vector<char> data(1000000, 'q');
    EXPECT_EQ(q_spawn_pipe_write(p, data.data(), data.size()), 1);
    EXPECT_EQ(q_spawn_pipe_write(p, data.data(), 1234), 1);
    // Writing nothing succeeds and must not add to the child's count, which ends at 1000000 + 1234
    // = 1001234.
    EXPECT_EQ(q_spawn_pipe_write(p, NULL, 0), 1);
    char c;
    EXPECT_EQ(q_spawn_pipe_read(p, &c, 1), -1);
    EXPECT_TRUE(log.has_message("q_spawn_pipe_read: " + std::string(child) + " was started to be written to"));
    int code = -5;
    // Closing ends the child's input, which lets it finish counting, and then waits for it. The
    // output file may be read only after this, when it is complete.
    EXPECT_EQ(q_spawn_pipe_close(&p, 0, &code), 1);
    EXPECT_EQ(code, 0);
    /* Standard output and error both went to the file. */
    EXPECT_EQ(test_read_file(out_path), "1001234\nABC");

    /* A file that cannot be made: the child writes to ours instead. */
    const char *quiet[] = {"--exit", "0", NULL};
    // A missing output file costs the log message but not the start, so the pipe must still be
    // there.
    p = q_spawn_pipe_open(child, quiet, "/nonexistent/dir/out.txt");
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(log.text().find("q_spawn_pipe_open: cannot write /nonexistent/dir/out.txt (2)") !=
                std::string::npos);
    q_spawn_pipe_close(&p, 0, NULL);
}

TEST(Spawn, WritingToAChildThatStoppedReadingFailsWithoutSigpipe)
{
    LogCapture log;
    const char *leave[] = {"--exit", "0", NULL};
    Q_SPAWN_PIPE *p = q_spawn_pipe_open(child, leave, NULL);
    ASSERT_NE(p, nullptr);
    /* More than a pipe holds, so the write meets the closed end. */
    std::vector<char> data(4 << 20, 'x');
    EXPECT_EQ(q_spawn_pipe_write(p, data.data(), data.size()), 0);
    // 32 is EPIPE, the error a write meets once nobody holds the reading end.
    EXPECT_TRUE(log.has_message("q_spawn_pipe_write: " + std::string(child) + " stopped reading (32)"));
    /* No SIGPIPE is left pending for this thread. */
    sigset_t pending;
    // The signal for a failed write goes to the thread that wrote, so this has to be asked on the
    // same thread.
    sigpending(&pending);
    EXPECT_FALSE(sigismember(&pending, SIGPIPE));
    /* A second write fails the same way. */
    EXPECT_EQ(q_spawn_pipe_write(p, data.data(), 10), 0);
    int code = -5;
    // The failed writes do not count against the child, which ended by itself with code 0.
    EXPECT_EQ(q_spawn_pipe_close(&p, 0, &code), 1);
    EXPECT_EQ(code, 0);
}

TEST(Spawn, TerminatingAPipeChildEndsItsGrandchildren)
{
    const std::string gpid_file = test_home() + "/term-grandchild.pid";
    const char *args[] = {"--grandchild", "30000", gpid_file.c_str(), "--sleep", "30000", NULL};
    Q_SPAWN_PIPE *p = q_spawn_pipe_open_read(child, args, NULL);
    ASSERT_NE(p, nullptr);
    // Waiting for the pid file makes sure the grandchild exists before the close is asked to end
    // it.
    long gpid = atol(wait_for_file(gpid_file).c_str());
    ASSERT_GT(gpid, 0);
    // Copied now because the close sets p to NULL.
    pid_t pid = p->process;
    auto start = Clock::now();
    int code = 7;
    // The 1 asks for the child to be ended instead of waited for; a child stopped this way has no
    // exit code of its own, hence -1.
    EXPECT_EQ(q_spawn_pipe_close(&p, 1, &code), 0);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(p, nullptr);
    // Far less than the sleep the child was given, so the close did not simply wait for it to end.
    EXPECT_LT(ms_since(start), 2000);
    EXPECT_TRUE(process_ended(pid, false)); /* reaped, not a zombie */
    EXPECT_TRUE(wait_ended(gpid, true));
}

TEST(Spawn, CancelStopsTheChildAndItsGrandchild)
{
    LogCapture log;
    const std::string dir = test_make_dir("cancel");
    const std::string gpid_file = dir + "/grandchild.pid", cpid_file = dir + "/child.pid";
    const char *args[] = {"--pid-file", cpid_file.c_str(), "--grandchild", "30000",
                          gpid_file.c_str(), "--sleep", "30000", NULL};
    std::atomic<int32_t> cancel{0};
    Clock::time_point raised;
    std::thread canceller([&] {
        // Raising the flag any earlier could stop the child before it had a grandchild to take
        // along.
        wait_for_file(gpid_file);
        // Taken before the flag goes up, so the measured time covers the whole delay.
        raised = Clock::now();
        cancel = 1;
    });
    int code = 9;
    int result = q_spawn_wait_cancel(child, args, &code, &cancel);
    // Measured before the join, so the end of the other thread is not counted.
    long stop_ms = ms_since(raised);
    canceller.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(code, -1);
    /* Looked at every 100 ms: well under a second even on a loaded machine. */
    EXPECT_LT(stop_ms, 1000);
    EXPECT_TRUE(log.has_message("q_spawn_wait_cancel: " + std::string(child) + " stopped"));
    long cpid = atol(test_read_file(cpid_file).c_str());
    long gpid = atol(test_read_file(gpid_file).c_str());
    ASSERT_GT(cpid, 0);
    ASSERT_GT(gpid, 0);
    EXPECT_TRUE(process_ended(cpid, false));
    EXPECT_TRUE(wait_ended(gpid, true));
}

TEST(Spawn, DetachedChildrenAreReaped)
{
    LogCapture log;
    const std::string pid_file = test_home() + "/detached.pid";
    const char *args[] = {"--pid-file", pid_file.c_str(), "--out", "10", "--exit", "0", NULL};
    // The 1 says only that the child was started; its pid has to come from the file it writes.
    EXPECT_EQ(q_spawn_detached(child, args), 1);
    long pid = atol(wait_for_file(pid_file).c_str());
    ASSERT_GT(pid, 0);
    /* Gone from the process table: not left as a zombie. */
    EXPECT_TRUE(wait_ended(pid, false));
    EXPECT_EQ(q_spawn_detached("/nonexistent/editor", NULL), 0);
    EXPECT_TRUE(log.has_message("q_spawn_detached: cannot start /nonexistent/editor (2)"));
}

TEST(Spawn, OpenWithDefaultHandsOnlySafeTargets)
{
    LogCapture log;
    const std::string dir = test_make_dir("opener");
    const std::string argv_file = dir + "/opener-argv.txt";
    // The child inherits this variable and learns from it where to write the arguments it was
    // opened with, so it must be set before the first start.
    setenv("SPAWN_CHILD_ARGV_FILE", argv_file.c_str(), 1);
    _q_spawn_set_opener(child);

    auto opened = [&](const char *target) {
        // Without this the file of an earlier call would be taken for the answer to this one.
        unlink(argv_file.c_str());
        int ok = q_open_with_default(target);
        return ok ? wait_for_file(argv_file) : std::string("refused");
    };
    // The address has to arrive as one argument, with its blank and its & untouched.
    EXPECT_EQ(opened("https://example.com/a b?c=d&e"), "https://example.com/a b?c=d&e\n");
    EXPECT_EQ(opened("HTTP://example.com/"), "HTTP://example.com/\n");
    EXPECT_EQ(opened(dir.c_str()), dir + "\n");

    /* A file whose name looks like an option is handed on by its absolute path. */
    ASSERT_TRUE(test_write_file(dir + "/-n.jpg", std::string("\xff\xd8\xff\xe0", 4)));
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // Makes "-n.jpg" a valid relative name; the opener must be given the full path, which starts
    // with a slash and so cannot be read as an option.
    ASSERT_EQ(chdir(dir.c_str()), 0);
    EXPECT_EQ(opened("-n.jpg"), dir + "/-n.jpg\n");
    EXPECT_EQ(opened("./-n.jpg"), dir + "/-n.jpg\n");
    ASSERT_EQ(chdir(cwd), 0);
    ASSERT_TRUE(test_write_file(dir + "/licence.txt", "MIT"));
    chmod((dir + "/licence.txt").c_str(), 0755); /* memory cards mark everything executable */
    EXPECT_EQ(opened((dir + "/licence.txt").c_str()), dir + "/licence.txt\n");

    /* Programs, launchers, special files, other schemes and missing paths. */
    ASSERT_TRUE(test_write_file(dir + "/run.sh", "#!/bin/sh\necho hi\n"));
    ASSERT_TRUE(test_write_file(dir + "/app.exe", "MZ\x90\x00"));
    ASSERT_TRUE(test_write_file(dir + "/x.desktop", "[Desktop Entry]\nExec=sh\n"));
    // Opening a fifo that has no writer can block, so the check has to turn it down without
    // waiting on it.
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);
    const std::string refused[] = {child,
                                   dir + "/run.sh",
                                   dir + "/app.exe",
                                   dir + "/x.desktop",
                                   dir + "/fifo",
                                   dir + "/missing.jpg",
                                   "file:///etc/passwd",
                                   "javascript://alert(1)",
                                   "smb://host/share"};
    for (const std::string &target : refused) {
        EXPECT_EQ(opened(target.c_str()), "refused") << target;
        // Refusing has to mean that the opener was not run, not just that 0 came back.
        EXPECT_FALSE(test_exists(argv_file)) << target;
    }
    EXPECT_TRUE(log.has_message("q_open_with_default: " + dir +
                                "/run.sh is not a web address, a folder or an ordinary file"));
    EXPECT_TRUE(log.has_message("q_open_with_default: cannot open " + dir + "/missing.jpg (2)"));

    /* No opener installed: a start failure, reported. */
    _q_spawn_set_opener("/nonexistent/xdg-open");
    // The folder was accepted earlier in this test, so the failure here comes from the opener.
    EXPECT_EQ(q_open_with_default(dir.c_str()), 0);
    EXPECT_TRUE(log.has_message("q_open_with_default: cannot open " + dir + " (2)"));
    _q_spawn_set_opener(NULL);
    unsetenv("SPAWN_CHILD_ARGV_FILE");
}

// ---- which file a program name starts ----

namespace {

/* Sets PATH and the working folder for its life. */
class ScopedSearch {
public:
    // PATH and the working folder are changed for the whole process until the object goes out of
    // scope, and children started meanwhile inherit both.
    ScopedSearch(const std::string &path, const std::string &folder)
    {
        const char *old = getenv("PATH");
        // Tells an unset PATH from an empty one, since the destructor must unset the first and
        // restore the second.
        had_ = old != nullptr;
        // Copied at once, because the setenv below may invalidate the pointer getenv gave.
        if (old) old_ = old;
        setenv("PATH", path.c_str(), 1);
        char here[4096];
        if (getcwd(here, sizeof here)) cwd_ = here;
        EXPECT_EQ(chdir(folder.c_str()), 0);
    }
    ~ScopedSearch()
    {
        if (had_)
            setenv("PATH", old_.c_str(), 1);
        else
            unsetenv("PATH");
        EXPECT_EQ(chdir(cwd_.c_str()), 0);
    }

private:
    bool had_ = false;
    std::string old_, cwd_;
};

/* An executable script that leaves a mark when it runs. */
void plant(const std::string &path, const std::string &mark)
{
    /* the mark appears whole (written aside, then renamed), so a reader
     * never takes the file between its creation and its line */
    ASSERT_TRUE(test_write_file(path, "#!/bin/sh\necho ran > '" + mark + ".part'\n/bin/mv '" + mark + ".part' '" + mark +
                                          "'\nexit 0\n"));
    // Without the executable bit the search would pass the script over. The script names /bin/mv
    // in full because it may run with a PATH that leads to no system folder.
    ASSERT_EQ(chmod(path.c_str(), 0755), 0);
}

} // namespace

TEST(SpawnSearch, OnlyAbsoluteFoldersOfPathAreSearched)
{
    const std::string work = test_make_dir("search-work"), bin = test_make_dir("search-bin");
    plant(work + "/velt-tool", work + "/mark");
    plant(bin + "/velt-tool", bin + "/mark");
    ASSERT_TRUE(test_write_file(bin + "/velt-plain", "#!/bin/sh\n"));
    // Relies on both folders having the same parent: for a bin of /t/search-bin this is
    // "../search-bin", which does lead to the tool from work. A miss therefore comes from refusing
    // relative entries, not from a wrong path.
    const std::string relative_bin = "../" + bin.substr(bin.rfind('/') + 1);
    const struct {
        const char *what;
        std::string path, name;
        int found;
        // The text expected in out. The row with an empty PATH is not compared with it, as sh may
        // be found in /usr/bin or in /bin.
        std::string file;
    } cases[] = {
        {"an empty entry is the working folder: skipped", ":/nonexistent", "velt-tool", 0, ""},
        {"a trailing empty entry", "/nonexistent:", "velt-tool", 0, ""},
        {"a dot", ".:/nonexistent", "velt-tool", 0, ""},
        {"a relative folder", relative_bin, "velt-tool", 0, ""},
        {"an absolute folder after an empty entry", "::" + bin, "velt-tool", 1, bin + "/velt-tool"},
        {"the first absolute folder wins", bin + ":/usr/bin", "velt-tool", 1, bin + "/velt-tool"},
        {"not executable", bin, "velt-plain", 0, ""},
        {"a name with a slash stands as given", ":/nonexistent", "./velt-tool", 1, "./velt-tool"},
        {"an empty PATH searches the usual folders", "", "sh", 1, "/usr/local/bin:/usr/bin:/bin"},
        {"empty name", bin, "", 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew in each round with work as the working folder, where a velt-tool is planted
        // for the empty and "." entries to fall for.
        ScopedSearch search(c.path, work);
        // Starts as "x" so that a failed search is seen to empty the buffer.
        char out[4096] = "x";
        EXPECT_EQ(q_spawn_find_program(c.name.c_str(), out, sizeof out), c.found);
        if (c.path.empty()) /* one of the usual folders */
            EXPECT_TRUE(std::string(out) == "/usr/bin/sh" || std::string(out) == "/bin/sh") << out;
        else
            EXPECT_EQ(std::string(out), c.file);
    }
    // Too short even for "/velt-tool" and its closing zero: the program exists, but a path that
    // does not fit must give 0 and an empty text, not a cut-off path.
    char small[8];
    ScopedSearch search(bin, work);
    EXPECT_EQ(q_spawn_find_program("velt-tool", small, sizeof small), 0);
    EXPECT_STREQ(small, "");
}

/* A program planted in the working folder with an empty entry in PATH,
 * which some shells' start-up files make: no way of starting a child runs
 * it; with the real one on an absolute folder, that one runs. */
TEST(SpawnSearch, AProgramPlantedInTheWorkingFolderNeverRuns)
{
    const std::string work = test_make_dir("planted-work"), bin = test_make_dir("planted-bin");
    const std::string planted_mark = work + "/planted-ran", real_mark = bin + "/real-ran";
    plant(work + "/velt-child", planted_mark);
    plant(bin + "/velt-child", real_mark);
    // Static so that the lambdas below can use it without capturing anything.
    static const char *const no_args[] = {NULL};
    const struct {
        const char *what;
        std::function<int()> start; /* 1 when the child was started and ended well */
    } ways[] = {
        {"q_spawn_wait", [] { return q_spawn_wait("velt-child", no_args, NULL); }},
        {"q_spawn_wait_cancel",
         [] {
             std::atomic<int32_t> never{0};
             return q_spawn_wait_cancel("velt-child", no_args, NULL, &never);
         }},
        {"q_spawn_pipe_open_read",
         [] {
             // A start that fails gives NULL and counts as 0; otherwise the close waits for the
             // script and gives 1 for its exit code 0.
             Q_SPAWN_PIPE *p = q_spawn_pipe_open_read("velt-child", no_args, NULL);
             return p ? q_spawn_pipe_close(&p, 0, NULL) : 0;
         }},
        {"q_spawn_pipe_open",
         [] {
             Q_SPAWN_PIPE *p = q_spawn_pipe_open("velt-child", no_args, NULL);
             return p ? q_spawn_pipe_close(&p, 0, NULL) : 0;
         }},
        {"q_spawn_capture", [] { return q_spawn_capture("velt-child", no_args, 10000, 0, NULL, NULL, NULL); }},
        {"q_spawn_detached", [] { return q_spawn_detached("velt-child", no_args); }},
    };
    for (const auto &w : ways) {
        SCOPED_TRACE(w.what);
        unlink(planted_mark.c_str());
        // A mark left by the previous way would satisfy the wait below without the program having
        // run.
        unlink(real_mark.c_str());
        {
            ScopedSearch search(":/nonexistent", work);
            // The name can be found only through the empty entry here, so the start must fail.
            EXPECT_EQ(w.start(), 0);
        }
        {
            // Two empty entries come first: they must be skipped without ending the search, so
            // that bin is still reached.
            ScopedSearch search("::" + bin, work);
            EXPECT_EQ(w.start(), 1);
            // A detached start returns before the script is done, so the mark has to be waited
            // for.
            EXPECT_EQ(wait_for_file(real_mark), "ran\n") << "the program on the absolute folder ran";
        }
        EXPECT_FALSE(test_exists(planted_mark)) << "the planted program ran";
    }
    /* the desktop's opener is found the same way */
    unlink(planted_mark.c_str());
    unlink(real_mark.c_str());
    const std::string photo = work + "/photo.jpg";
    // An ordinary file that is not executable passes the check on targets, so the 0 below comes
    // from the search for the opener.
    ASSERT_TRUE(test_write_file(photo, "\xff\xd8\xff"));
    _q_spawn_set_opener("velt-child");
    {
        ScopedSearch search(":/nonexistent", work);
        EXPECT_EQ(q_open_with_default(photo.c_str()), 0);
    }
    {
        ScopedSearch search(".:" + bin, work);
        EXPECT_EQ(q_open_with_default(photo.c_str()), 1);
        EXPECT_EQ(wait_for_file(real_mark), "ran\n");
    }
    _q_spawn_set_opener(NULL);
    EXPECT_FALSE(test_exists(planted_mark)) << "the planted opener ran";
}
