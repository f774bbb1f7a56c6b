/*
 * Checks what the logger writes and when, how the check and allocation macros report failures, and
 * how log files are opened, written and refused. The first tests point the log at a memory stream,
 * send messages at chosen levels and compare the text with a pattern; the macro tests read their
 * messages through LogCapture. Level and destination outlast a single call, so tests that change
 * them set them first and put them back at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>

#include "q_common.h"
#include "test_support.h"

/* Captures the log stream without touching the level. */
struct RawStream {
    // buf and size must stand before f: members are initialised in declaration order, and
    // open_memstream gets the addresses of both. With f first, their own initialisers would run
    // after the stream was opened.
    char *buf = nullptr;
    size_t size = 0;
    FILE *f = open_memstream(&buf, &size);
    RawStream() { set_log_file_fd(f); }
    // The log leaves the stream before it is closed, so no message can reach a closed FILE. The
    // buffer is freed last, since it belongs to the caller and fclose may still write to it.
    ~RawStream()
    {
        set_log_file_fd(stderr);
        fclose(f);
        free(buf);
    }
    std::string text()
    {
        // buf and size are only brought up to date by a flush or close, and later writes may move
        // the buffer, hence the copy.
        fflush(f);
        return std::string(buf ? buf : "", size);
    }
};

TEST(Log, NothingIsWrittenBeforeTheLevelIsSet)
{
    RawStream out;
    // Set explicitly, so the result does not depend on the test that ran before; at LOG_OFF even
    // LOG_EMERG is withheld.
    log_set_level(LOG_OFF);
    q_log(LOG_EMERG, "emergency %d", 1);
    q_log(LOG_NOTICE, "notice");
    EXPECT_EQ(out.text(), "");
}

TEST(Log, LevelFiltersAndHeaderHasLevelTimeFileFunctionLine)
{
    RawStream out;
    log_set_level(LOG_NOTICE);
    q_log(LOG_INFO, "dropped");
    // Must stay directly above the call: the header's line number is compared with this value.
    int line = __LINE__ + 1;
    q_log(LOG_NOTICE, "kept %s %d", "x", 7);
    std::string text = out.text();
    std::regex re("^NOTICE:([0-9]+):([^ ]*)->([A-Za-z_0-9]+):([0-9]+) kept x 7\n$");
    std::smatch m;
    ASSERT_TRUE(std::regex_match(text, m, re)) << text;
    long long when = std::stoll(m[1]);
    EXPECT_LE(std::llabs(when - (long long)time(NULL)), 5);
    EXPECT_EQ(m[2], __FILE__);
    // TEST turns its body into a method named TestBody, which is the function the header reports.
    EXPECT_EQ(m[3], "TestBody");
    EXPECT_EQ(std::stoi(m[4]), line);
    log_set_level(LOG_OFF);
}

TEST(Log, AHushedThreadWritesItsFailuresAsDebugLines)
{
    RawStream out;
    log_set_level(LOG_NOTICE);
    log_hush_begin();
    // Hushing nests: after two begins and one end the thread is still hushed, so "repeat 2" is
    // lowered to debug and filtered out at LOG_NOTICE just like "repeat 1".
    log_hush_begin();
    q_log(LOG_ERR, "repeat %d", 1);
    log_hush_end();
    q_log(LOG_WARNING, "repeat %d", 2);
    /* another thread is not hushed */
    std::thread other([] { q_log(LOG_ERR, "other thread"); });
    other.join();
    // Logged while one hush is still open: critical messages keep their level.
    q_log(LOG_CRIT, "critical stays");
    log_hush_end();
    log_hush_end(); /* one end too many changes nothing */
    q_log(LOG_ERR, "said again");
    std::string text = out.text();
    EXPECT_EQ(text.find("repeat"), std::string::npos) << text;
    EXPECT_NE(text.find("ERR:"), std::string::npos);
    EXPECT_NE(text.find("other thread"), std::string::npos) << text;
    EXPECT_NE(text.find("CRITICAL:"), std::string::npos) << text;
    EXPECT_NE(text.find("said again"), std::string::npos) << text;

    /* at the debug level the hushed lines are there, marked as debug */
    RawStream all;
    log_set_level(LOG_DEBUG);
    log_hush_begin();
    q_log(LOG_ERR, "hushed");
    log_hush_end();
    // rfind with position 0 can match only at the start, so this asks whether the text begins with
    // "DEBUG:".
    EXPECT_EQ(all.text().rfind("DEBUG:", 0), 0u) << all.text();
    EXPECT_NE(all.text().find("hushed"), std::string::npos);
    log_set_level(LOG_OFF);
}

TEST(Log, NullFileFunctionAndFormat)
{
    RawStream out;
    log_set_level(LOG_DEBUG);
    _q_log(LOG_ERR, NULL, NULL, 12, "%s", "m");
    const char *no_format = NULL;
    // A null format gives an empty message: the header, one space and the line feed remain.
    _q_log(LOG_WARNING, "f.cpp", "fn", 3, no_format);
    _q_log(LOG_OFF, "f.cpp", "fn", 3, "never");
    std::string text = out.text();
    std::regex re("^ERR:[0-9]+:NULL->NULL:12 m\nWARNING:[0-9]+:f\\.cpp->fn:3 \n$");
    EXPECT_TRUE(std::regex_match(text, re)) << text;
    log_set_level(LOG_OFF);
}

TEST(Log, ColoursWhenStandardOutputIsATerminal)
{
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    // Flushed before the descriptor is swapped, so test output still buffered goes to the real
    // standard output and not to the terminal.
    fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    dup2(slave, STDOUT_FILENO);

    RawStream out;
    // Colours are decided here, not at each message: standard output is put back before anything
    // is logged, yet the lines come out coloured.
    log_set_level(LOG_INFO);

    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(slave);
    close(master);

    q_log(LOG_WARNING, "w");
    q_log(LOG_INFO, "i");
    std::string text = out.text();
    std::regex re("^\033\\[33mWARNING:[0-9]+:[^ ]*->TestBody:[0-9]+ w\033\\[0m\n"
                  "\033\\[36mINFO:[0-9]+:[^ ]*->TestBody:[0-9]+ i\033\\[0m\n$");
    EXPECT_TRUE(std::regex_match(text, re)) << text;

    /* the level set again with standard output not a terminal: plain lines */
    fflush(stdout);
    saved = dup(STDOUT_FILENO);
    int null_out = open("/dev/null", O_WRONLY);
    ASSERT_GE(null_out, 0);
    dup2(null_out, STDOUT_FILENO);
    close(null_out);
    log_set_level(LOG_INFO);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    RawStream plain;
    q_log(LOG_WARNING, "w");
    text = plain.text();
    EXPECT_TRUE(std::regex_match(text, std::regex("^WARNING:[0-9]+:[^ ]*->TestBody:[0-9]+ w\n$"))) << text;
    log_set_level(LOG_OFF);
}

TEST(Log, SystemLogDestinationWritesNothingToTheStream)
{
    RawStream out;
    log_set_level(LOG_DEBUG);
    // LOG_TO_SYSJRNL goes through the same call but changes the destination alone; the level stays
    // LOG_DEBUG.
    log_set_level(LOG_TO_SYSJRNL);
    EXPECT_EQ(log_get_level(), LOG_DEBUG);
    ASSERT_EQ(open_sysjrnl("veltrano-test"), 1);
    q_log(LOG_DEBUG, "a \"quoted\" | piped message; $(true) `x`");
    log_close_sysjrnl();
    log_set_level(LOG_TO_STDERR);
    EXPECT_EQ(out.text(), "");
    log_set_level(LOG_OFF);
}

TEST(CheckMacros, FreeOfNullLogsAndFreeOfBlockIsSilent)
{
    LogCapture log;
    char *p = (char *)malloc(4);
    Free(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(log.text(), "");
    int line = __LINE__ + 1;
    Free(p);
    EXPECT_EQ(p, nullptr);
    EXPECT_TRUE(log.has_message("Free( p ) already done or NULL at line " + std::to_string(line) +
                                " of " + __FILE__))
        << log.text();
    EXPECT_NE(log.text().find("DEBUG:"), std::string::npos);
}

static int checked(int *value)
{
    // The failure statement runs inside checked itself, so its return leaves this function before
    // the null pointer is read.
    q_check(value, return -1);
    return *value;
}

TEST(CheckMacros, CheckLogsConditionAndRunsFailure)
{
    LogCapture log;
    int v = 4;
    EXPECT_EQ(checked(&v), 4);
    EXPECT_EQ(log.text(), "");
    EXPECT_EQ(checked(nullptr), -1);
    std::string text = log.text();
    EXPECT_NE(text.find("DEBUG:"), std::string::npos);
    EXPECT_NE(text.find("->checked:"), std::string::npos);
    EXPECT_NE(text.find(" if( !(value) ) assert at line "), std::string::npos) << text;
}

TEST(CheckMacros, FailedAllocationsLogAndLeaveTheCallerInCharge)
{
    LogCapture log;
    struct Big {
        char bytes[1 << 20];
    };
    Big *big = (Big *)0;
    // Times the 1 MiB of Big this overflows size_t, which makes calloc fail on any machine without
    // using memory.
    size_t huge = SIZE_MAX / 2;
    q_calloc(big, Big, huge);
    EXPECT_EQ(big, nullptr);
    std::string text = log.text();
    EXPECT_NE(text.find("ERR:"), std::string::npos);
    EXPECT_NE(text.find("( big *)calloc( " + std::to_string(huge) + " , sizeof( Big ) ) "),
              std::string::npos)
        << text;

    log.clear();
    int *block = NULL;
    q_calloc(block, int, 2);
    ASSERT_NE(block, nullptr);
    block[1] = 9;
    int *old = block;
    // With 64-bit sizes and 4-byte ints, (2^63 - 1) x 4 wraps to 2^64 - 4 bytes, still more than
    // can be had. The block must survive with its address and contents.
    q_realloc(block, int, SIZE_MAX / 2);
    EXPECT_EQ(block, old);
    EXPECT_EQ(block[1], 9);
    EXPECT_NE(log.text().find("( block *)realloc( int * sizeof( " + std::to_string(SIZE_MAX / 2) +
                              " ) ) "),
              std::string::npos)
        << log.text();
    q_realloc(block, int, 1000);
    EXPECT_EQ(block[1], 9);
    /* the form that says whether it worked: a block that grows in place
     * keeps its address, so the pointer alone cannot tell */
    int ok = -1;
    old = block;
    q_realloc_ok(block, int, SIZE_MAX / 2, ok);
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(block, old);
    q_realloc_ok(block, int, 1001, ok);
    EXPECT_EQ(ok, 1);
    EXPECT_EQ(block[1], 9);
    Free(block);

    char *copy = q_dup_text("photo.jpg");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "photo.jpg");
    Free(copy);
}

TEST(SafeLogging, ModesAndRefusals)
{
    LogCapture log;
    std::string dir = test_make_dir("safe-log");
    std::string path = dir + "/ts.log";

    TS_LOG *ts = NULL;
    EXPECT_EQ(open_safe_logging(&ts, path.c_str(), "r"), 0);
    EXPECT_EQ(ts, nullptr);
    EXPECT_TRUE(log.has_message("Unsupported open mode 'r' for pathname '" + path + "'"))
        << log.text();

    EXPECT_EQ(open_safe_logging(NULL, path.c_str(), "a"), 0);
    EXPECT_TRUE(log.has_message("Invalid log pointer (NULL)"));
    EXPECT_EQ(open_safe_logging(&ts, NULL, "a"), 0);
    EXPECT_TRUE(log.has_message("Invalid pathname or mode (pathname=NULL, opt=a)"));

    ASSERT_EQ(open_safe_logging(&ts, path.c_str(), "w"), 1);
    ASSERT_NE(ts, nullptr);
    // An already open log has its own answer, -1000 instead of 0, and stays usable: the writes
    // below go through the same pointer.
    EXPECT_EQ(open_safe_logging(&ts, path.c_str(), "a"), -1000);
    EXPECT_TRUE(log.has_message("Log file '" + path + "' already open"));
    EXPECT_EQ(ts_log_write(ts, "one %d\n", 1), 1);
    // One write holds at most 2047 characters, so 953 of the 3000 are cut and the line feed with
    // them. That is why "two" later follows the last x directly.
    EXPECT_EQ(ts_log_write(ts, "%s\n", std::string(3000, 'x').c_str()), 1);
    EXPECT_EQ(ts_log_close(ts), 1);
    std::string text = test_read_file(path);
    EXPECT_EQ(text, "one 1\n" + std::string(2047, 'x'));

    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    TS_LOG *again = NULL;
    ASSERT_EQ(open_safe_logging(&again, path.c_str(), "a+"), 1);
    ts_log_write(again, "two\n");
    ts_log_close(again);
    EXPECT_EQ(test_read_file(path), "one 1\n" + std::string(2047, 'x') + "two\n");

    TS_LOG *fresh = NULL;
    ASSERT_EQ(open_safe_logging(&fresh, path.c_str(), "w+"), 1);
    ts_log_write(fresh, "three\n");
    ts_log_close(fresh);
    EXPECT_EQ(test_read_file(path), "three\n");
}

TEST(SafeLogging, SetLogFileAppendsAndFailureFallsBackToStderr)
{
    std::string dir = test_make_dir("log-file");
    std::string path = dir + "/veltrano.log";
    log_set_level(LOG_NOTICE);
    ASSERT_EQ(set_log_file(path.c_str()), 1);
    EXPECT_NE(log_get_file(), nullptr);
    q_log(LOG_NOTICE, "to the file");
    // The directory does not exist, so opening fails; the earlier file is dropped too, as the null
    // log_get_file shows.
    EXPECT_EQ(set_log_file((dir + "/missing/x.log").c_str()), 0);
    EXPECT_EQ(log_get_file(), nullptr);
    log_set_level(LOG_OFF);
    std::string text = test_read_file(path);
    EXPECT_NE(text.find(" to the file"), std::string::npos) << text;
}
