/*
 * Runs q_spawn_capture against a helper child whose options make it print, fail, sleep or start a
 * child of its own, then checks the small process helpers around it. A capture run hands back a
 * return value, the output, an exit code and flags, and the tests read these together because a
 * return of 0 can still come with output. The output string belongs to the caller and is released
 * with _free_qstr before its pointer serves the next run. Log messages are read through a
 * LogCapture that has to exist before the call that logs.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "q_capture.h"
#include "q_common.h"
#include "test_support.h"
#include "test_wait.h"

namespace {

std::string content(const Q_STR *s)
{
    return s ? std::string(s->data, s->written) : std::string("<none>");
}

/* The pattern spawn_child writes for --out N. */
std::string pattern(size_t n, char first)
{
    std::string s;
    // The alphabet restarts at every 4096th byte: with first 'a', byte 4095 is 'n' (4095 % 26 =
    // 13) and byte 4096 is 'a' again.
    for (size_t i = 0; i < n; i++) s += (char)(first + (int)(i % 4096 % 26));
    return s;
}

/* True while pid names a live (not zombie) process. */
bool alive(long pid)
{
    std::string stat = test_read_file("/proc/" + std::to_string(pid) + "/stat");
    if (stat.empty()) return false;
    // The process name stands in parentheses and may itself hold spaces or a ')', so the last ')'
    // is the one to count from; the state letter follows it after one space.
    size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

} // namespace

TEST(Capture, OutputExitCodesAndLimits)
{
    Q_STR *out = NULL;
    // The odd starting values show that the zeros below were written by the call.
    int code = 99;
    uint32_t flags = 99;
    const char *hundred[] = {"--out", "100", NULL};
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, hundred, 0, 0, &out, &code, &flags), 1);
    EXPECT_EQ(content(out), pattern(100, 'a'));
    EXPECT_EQ(code, 0);
    EXPECT_EQ(flags, 0u);
    _free_qstr(&out);

    // With a limit of 10 bytes the first 10 of the 100 are kept and the call still returns 1, so
    // only the flag tells that output was cut.
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, hundred, 0, 10, &out, &code, &flags), 1);
    EXPECT_EQ(content(out), pattern(10, 'a'));
    EXPECT_EQ(flags, (uint32_t)Q_CAPTURE_TRUNCATED);
    _free_qstr(&out);

    /* larger than one pipe buffer and one read chunk */
    const char *big[] = {"--out", "300000", NULL};
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, big, 0, 0, &out, &code, &flags), 1);
    EXPECT_EQ(content(out), pattern(300000, 'a'));
    _free_qstr(&out);

    /* standard error joins in the order the pipe received it */
    const char *mixed[] = {"--text", "one ", "--err", "3", "--text", " two", NULL};
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, mixed, 0, 0, &out, &code, &flags), 1);
    EXPECT_EQ(content(out), "one ABC two");
    _free_qstr(&out);

    const char *fails[] = {"--text", "bye", "--exit", "7", NULL};
    // A non-zero exit makes the call return 0, yet the exit code and the output are delivered and
    // the string still has to be freed.
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, fails, 0, 0, &out, &code, &flags), 0);
    EXPECT_EQ(code, 7);
    EXPECT_EQ(content(out), "bye");
    _free_qstr(&out);

    /* arguments reach the child as given: no shell reads them */
    const char *odd[] = {"--argv", "a b", "$HOME", "`x`", ";", "|", NULL};
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, odd, 0, 0, &out, &code, NULL), 1);
    EXPECT_EQ(content(out), "a b\n$HOME\n`x`\n;\n|\n");
    _free_qstr(&out);

    /* the child's input is the null device */
    const char *count[] = {"--count-stdin", NULL};
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, count, 0, 0, &out, NULL, NULL), 1);
    EXPECT_EQ(content(out), "0\n");
    _free_qstr(&out);

    /* no outs at all */
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, hundred, 0, 0, NULL, NULL, NULL), 1);

    LogCapture log;
    // A program that cannot be started gives the code -1, which no normal exit gives, and a null
    // output.
    EXPECT_EQ(q_spawn_capture("/nonexistent/program", NULL, 0, 0, &out, &code, &flags), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(code, -1);
    EXPECT_EQ(flags, 0u);
    EXPECT_NE(log.text().find("q_spawn_capture: cannot start /nonexistent/program"), std::string::npos);
}

TEST(Capture, TimeLimitStopsTheChildAndItsChildren)
{
    std::string dir = test_make_dir("capture_limit");
    std::string pid_file = dir + "/grandchild";
    // The text comes first so that there is output to keep; both sleeps last ten seconds, far
    // beyond the 500 msec limit.
    const char *sleeper[] = {"--text", "started", "--grandchild", "10000", pid_file.c_str(), "--sleep", "10000", NULL};
    /* On a loaded machine the child may not have started its own child
     * within the limit; try again a few times until one run shows it. */
    long grandchild = 0;
    for (int attempt = 0; attempt < 5 && grandchild <= 0; attempt++) {
        // Clears the file of an earlier attempt, so that a number read below comes from this run.
        unlink(pid_file.c_str());
        LogCapture log(5);
        Q_STR *out = NULL;
        int code = 5;
        uint32_t flags = 0;
        auto t0 = std::chrono::steady_clock::now();
        EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, sleeper, 500, 0, &out, &code, &flags), 0);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(ms, 500);
        EXPECT_LT(ms, 5000); /* stopped, not waited for the ten seconds */
        EXPECT_EQ(flags, (uint32_t)Q_CAPTURE_TIMED_OUT);
        EXPECT_EQ(code, -1);
        if (out && out->written) { /* what came before the stop is kept */
            EXPECT_EQ(content(out), "started");
        }
        EXPECT_TRUE(log.has_message(std::string("q_spawn_capture: ") + VELT_SPAWN_CHILD + " stopped after 500 msecs"));
        _free_qstr(&out);
        // A missing or empty file reads as 0, which sends the loop into another attempt.
        grandchild = atol(test_read_file(pid_file).c_str());
    }
    // Has to stop the test here: alive(0) finds no process entry and would pass as a killed
    // grandchild.
    ASSERT_GT(grandchild, 0) << "the child never started its own child within the limit";
    /* the kill is asynchronous: the system ends it when it gets to it */
    test_wait_until([&] { return !alive(grandchild); });
    EXPECT_FALSE(alive(grandchild));
}

TEST(Capture, NoLimitWaitsForTheChild)
{
    const char *nap[] = {"--sleep", "100", "--text", "done", NULL};
    Q_STR *out = NULL;
    uint32_t flags = 9;
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, nap, 0, 0, &out, NULL, &flags), 1);
    EXPECT_EQ(content(out), "done");
    EXPECT_EQ(flags, 0u);
    _free_qstr(&out);
    // The nap of 100 msecs ends well within the limit of 5000, so a limit that is set but not
    // reached leaves no flag.
    EXPECT_EQ(q_spawn_capture(VELT_SPAWN_CHILD, nap, 5000, 0, &out, NULL, &flags), 1);
    EXPECT_EQ(flags, 0u);
    _free_qstr(&out);
}

TEST(ProcessUtils, FileExtensions)
{
    // The last dot of the last path component counts, unless it begins or ends that name. Both
    // kinds of slash separate components, so the dot in "C:\\d.x\\n" belongs to a directory.
    struct Case {
        const char *path, *ext;
    } cases[] = {
        {"photo.jpg", ".jpg"}, {"a.tar.gz", ".gz"}, {"archive.", ""}, {"dir.d/name", ""},
        {".profile", ""},      {"dir/.hidden", ""}, {"C:\\d.x\\n", ""}, {"x", ""},
        {"", ""},              {"a\\b.TIF", ".TIF"}, {"/p/q.r.s", ".s"},
    };
    for (const Case &c : cases) {
        const char *e = q_get_file_extension(c.path);
        EXPECT_STREQ(e, c.ext) << c.path;
        // For "a.tar.gz" this is 8 - 3 = 5, the index of the last dot. Without an extension the
        // result points at the path's own closing NUL.
        EXPECT_EQ(e, c.path + strlen(c.path) - strlen(c.ext)) << c.path; /* a pointer into the path */
    }
    EXPECT_STREQ(q_get_file_extension(NULL), "");
}

TEST(ProcessUtils, HostProgramAndFiles)
{
    char name[256];
    char full[256];
    ASSERT_EQ(gethostname(full, sizeof full), 0);
    EXPECT_EQ(q_host_name(name, sizeof name), 1);
    EXPECT_STREQ(name, full);
    char small[4];
    // Four bytes hold three characters and the NUL. A longer name fails and leaves "Unk", not its
    // own first letters; a shorter one would fit, so the check is left out.
    if (strlen(full) > 3) {
        EXPECT_EQ(q_host_name(small, sizeof small), 0);
        EXPECT_STREQ(small, "Unk");
    }
    EXPECT_EQ(q_host_name(NULL, 4), 0);
    EXPECT_EQ(q_host_name(small, 0), 0);

    // Both strings are allocated for the caller, who frees them below.
    char *dir = q_program_dir(), *prog = q_program_name();
    ASSERT_NE(dir, nullptr);
    ASSERT_NE(prog, nullptr);
    EXPECT_EQ(std::string(prog), "test_quarrow");
    char exe[4096];
    // readlink writes no NUL, so one byte is held back for the one added after it.
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    EXPECT_EQ(std::string(dir) + "/" + prog, std::string(exe));
    free(dir);
    free(prog);

    std::string d = test_make_dir("exists");
    test_write_file(d + "/f", "x");
    EXPECT_EQ(q_file_exists((d + "/f").c_str()), 1);
    EXPECT_EQ(q_file_exists((d + "/missing").c_str()), 0);
    EXPECT_EQ(q_file_exists(NULL), 0);
    if (geteuid() != 0) { /* root reads every file */
        chmod((d + "/f").c_str(), 0);
        // A file that is there but cannot be read counts as missing.
        EXPECT_EQ(q_file_exists((d + "/f").c_str()), 0);
    }
}

TEST(ProcessUtils, EnvironmentLogsNamesOnly)
{
    setenv("VELT_TEST_SECRET", "hunter2-value", 1);
    LogCapture log(7);
    EXPECT_EQ(log_environment(LOG_INFO), 1);
    EXPECT_TRUE(log.has_message("env: VELT_TEST_SECRET"));
    EXPECT_TRUE(log.has_message("env: PATH"));
    EXPECT_EQ(log.text().find("hunter2-value"), std::string::npos);
}

TEST(ProcessUtils, CharsToTextAndFatalExit)
{
    char buf[8];
    // The characters come one per argument and end at the first 0; without that 0 the callee could
    // not tell where they stop.
    EXPECT_EQ(q_chars_to_text(buf, sizeof buf, 'V', 'e', 'l', 't', 0), 1);
    EXPECT_STREQ(buf, "Velt");
    EXPECT_EQ(q_chars_to_text(buf, sizeof buf, 0), 1);
    EXPECT_STREQ(buf, "");
    // Four bytes take "abc" and the NUL: the text is cut, still terminated, and the return value 0
    // reports it.
    EXPECT_EQ(q_chars_to_text(buf, 4, 'a', 'b', 'c', 'd', 'e', 0), 0);
    EXPECT_STREQ(buf, "abc");
    // EXPECT_EXIT runs the call in a child process, so the exit does not end the test program, and
    // matches the text against the child's standard error.
    EXPECT_EXIT(q_fatal_exit("fatal: %s %d", "disk", 3), ::testing::ExitedWithCode(1), "fatal: disk 3");
}
