/*
 * Checks the q_clipboard functions first over a backend that keeps its data in memory, then over
 * the X backend with a private Xvfb server. The memory backend is a table of plain functions that
 * share one global board; through it the tests force failures, plant raw bytes under a type and
 * count the writes that get through. A backend starts at its first use and stays ready until
 * q_clipboard_quit. The X tests depend on order: the server has to run and DISPLAY has to name it
 * before the clipboard is used, and the clipboard is shut down before the server is stopped.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "q_clipboard.h"
#include "test_support.h"

extern char **environ;

namespace {

// ---- a clipboard in memory ----

struct FakeBoard {
    // The two results are what fake_init and fake_put return: 0 is success, and a test sets -1 to
    // make that step fail.
    int init_result = 0;
    int put_result = 0;
    std::map<std::string, std::string> data[2]; /* per selection: type -> bytes */
    // Counts refused writes too, so an unchanged count proves that a call was turned down before
    // it reached the backend.
    int puts = 0;
};
// Global because the backend's functions take no context argument.
FakeBoard board;

int fake_init(void)
{
    return board.init_result;
}

int fake_put(unsigned selection, const char *type, const void *bytes, size_t count)
{
    board.puts++;
    // A refused write leaves the old contents in place.
    if (board.put_result) return board.put_result;
    // A write replaces all types of the selection, not just its own; with a count of 0 the
    // selection stays empty.
    board.data[selection].clear();
    if (count) board.data[selection][type] = std::string((const char *)bytes, count);
    return 0;
}

int fake_has(unsigned selection, const char *type)
{
    return board.data[selection].count(type) ? 1 : 0;
}

void *fake_take(unsigned selection, const char *type, size_t limit, size_t *count)
{
    auto it = board.data[selection].find(type);
    // A missing type and data over the limit look the same to the caller: null, with *count
    // untouched.
    if (it == board.data[selection].end() || it->second.size() > limit) return NULL;
    *count = it->second.size();
    // malloc(0) may return null, which would read as a missing type, so at least one byte is asked
    // for. The block passes to the caller.
    void *block = malloc(*count ? *count : 1);
    memcpy(block, it->second.data(), *count);
    return block; /* no NUL after it, on purpose */
}

// The name "test" is what appears in the log messages the tests look for.
const Q_CLIPBOARD_BACKEND FAKE = {"test", fake_init, fake_put, fake_has, fake_take, 1, "UTF8_STRING"};

class Clipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A forced failure or data left by the test before would otherwise carry over into this
        // one.
        board = FakeBoard();
        _q_clipboard_set_backend(&FAKE);
    }
    void TearDown() override { _q_clipboard_set_backend(NULL); }
};

/* A DIB: a 40-byte (or header-byte) info header with the given fields,
 * then extra bytes of colour table and pixels. */
std::string dib(uint32_t header, uint16_t bits, uint32_t compression, uint32_t colours_used, size_t extra)
{
    // Starts all zero, so fields not set below read as 0. The last field written ends at byte 36,
    // so header and extra together must reach that; the 12-byte header case has 52 bytes and stays
    // inside.
    std::string d(header + extra, '\0');
    auto put32 = [&](size_t at, uint32_t v) {
        // Lowest byte first whatever the host's order: 40 becomes 28 00 00 00 in hex.
        for (int k = 0; k < 4; k++) d[at + k] = (char)(v >> (8 * k));
    };
    put32(0, header);
    put32(4, 2);  /* width */
    put32(8, 2);  /* height */
    d[12] = 1;    /* planes */
    d[14] = (char)bits;
    d[15] = (char)(bits >> 8);
    put32(16, compression);
    put32(32, colours_used);
    // Varied bytes make a shifted or partial copy show up. With a 12-byte header this also
    // overwrites the fields put at 12 and beyond.
    for (size_t i = header; i < d.size(); i++) d[i] = (char)(i * 7);
    return d;
}

uint32_t le32(const unsigned char *p)
{
    // The top byte is made unsigned before the shift, as a value of 128 or more would not fit a
    // signed int there.
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((uint32_t)p[3] << 24);
}

} // namespace

TEST_F(Clipboard, TextSelectionsAndRefusals)
{
    LogCapture log(6);
    EXPECT_EQ(q_clipboard_set(0, "caf\xC3\xA9"), 0);
    // The message comes from the set call above, which started the backend.
    EXPECT_TRUE(log.has_message("q_clipboard: test clipboard backend ready"));
    char *text = q_clipboard_get(0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "caf\xC3\xA9");
    free(text);
    /* selection 1 is the primary selection: the clipboard stays as it was */
    EXPECT_EQ(q_clipboard_set(1, "primary"), 0);
    text = q_clipboard_get(0);
    EXPECT_STREQ(text, "caf\xC3\xA9");
    free(text);
    EXPECT_EQ(q_clipboard_set(2, "x"), -1);
    EXPECT_EQ(q_clipboard_get(2), nullptr);
    /* empty text and NULL empty the clipboard */
    EXPECT_EQ(q_clipboard_set(0, ""), 0);
    EXPECT_EQ(q_clipboard_get(0), nullptr);
    EXPECT_EQ(q_clipboard_set(0, "again"), 0);
    EXPECT_EQ(q_clipboard_set(0, NULL), 0);
    EXPECT_EQ(q_clipboard_get(0), nullptr);
    // The backend's failure reaches the caller as -1 and is logged.
    board.put_result = -1;
    EXPECT_EQ(q_clipboard_set(0, "refused"), -1);
    EXPECT_TRUE(log.has_message("q_clipboard: failed to set the test clipboard"));
}

TEST_F(Clipboard, ReadyFlagAndMissingDisplay)
{
    LogCapture log(6);
    EXPECT_EQ(q_clipboard_available(), 1);
    EXPECT_TRUE(log.has_message("q_clipboard: test clipboard backend ready"));
    log.clear();
    // The second call finds the backend ready and does not start it again, so the message stays
    // away until a quit.
    EXPECT_EQ(q_clipboard_available(), 1);
    EXPECT_FALSE(log.has_message("q_clipboard: test clipboard backend ready"));
    q_clipboard_quit();
    EXPECT_EQ(q_clipboard_available(), 1);
    EXPECT_TRUE(log.has_message("q_clipboard: test clipboard backend ready"));

    /* a backend that cannot start: everything fails softly */
    q_clipboard_quit();
    // The result is read only when the backend starts, so the quit has to come before it; a
    // backend still marked ready would not ask again.
    board.init_result = -1;
    EXPECT_EQ(q_clipboard_available(), 0);
    EXPECT_EQ(q_clipboard_set(0, "x"), -1);
    EXPECT_EQ(q_clipboard_get(0), nullptr);
    EXPECT_EQ(q_clipboard_set_data(0, "image/png", "x", 1), -1);
    const char *types[] = {"text/plain"};
    // Starting at 5 shows that a failed read resets the length to 0 and the chosen index to -1.
    uint64_t n = 5;
    int chosen = 5;
    EXPECT_EQ(q_clipboard_get_data(0, types, 1, &n, &chosen), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(chosen, -1);
    // Neither set call reached the backend that failed to start.
    EXPECT_EQ(board.puts, 0);

    /* the X backend without a display says no */
    _q_clipboard_set_backend(NULL);
    // Kept as a copy, since the pointer from getenv may not survive unsetenv.
    std::string saved = getenv("DISPLAY") ? getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    EXPECT_EQ(q_clipboard_available(), 0);
    EXPECT_EQ(q_clipboard_set(0, "x"), -1);
    EXPECT_EQ(q_clipboard_get(0), nullptr);
    if (!saved.empty()) setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(Clipboard, DataTypesAndLimits)
{
    const char png[] = "\x89PNG\r\n\x1a\n\0data";
    // The length leaves out the closing NUL but counts the zero inside: 8 + 1 + 4 = 13 bytes,
    // where strlen would stop at 8.
    EXPECT_EQ(q_clipboard_set_data(0, "image/png", png, sizeof png - 1), 0);
    // Empty and null entries are passed over but keep their place in the numbering, so the match
    // is reported as 3.
    const char *types[] = {"", NULL, "image/bmp", "image/png"};
    uint64_t n = 0;
    int chosen = 0;
    char *got = (char *)q_clipboard_get_data(0, types, 4, &n, &chosen);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(chosen, 3);
    EXPECT_EQ(n, sizeof png - 1);
    EXPECT_EQ(std::string(got, n), std::string(png, sizeof png - 1));
    EXPECT_EQ(got[n], 0); /* a NUL follows, not counted */
    free(got);

    /* only text on the clipboard: the text type answers with its index */
    EXPECT_EQ(q_clipboard_set(0, "hello"), 0);
    const char *prefer[] = {"image/png", "text/plain"};
    got = (char *)q_clipboard_get_data(0, prefer, 2, &n, &chosen);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, "hello");
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(chosen, 1);
    free(got);
    // With a count of 1 only "image/png" is asked for, and the text written above has replaced it.
    EXPECT_EQ(q_clipboard_get_data(0, prefer, 1, &n, &chosen), nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(chosen, -1);
    // Each of these five reads fails for its own reason: no place for the length, an empty primary
    // selection, an unknown selection, a list of no types and a null list.
    EXPECT_EQ(q_clipboard_get_data(0, prefer, 2, NULL, &chosen), nullptr);
    EXPECT_EQ(q_clipboard_get_data(1, prefer, 2, &n, &chosen), nullptr);
    EXPECT_EQ(q_clipboard_get_data(2, prefer, 2, &n, &chosen), nullptr);
    EXPECT_EQ(q_clipboard_get_data(0, prefer, 0, &n, NULL), nullptr);
    EXPECT_EQ(q_clipboard_get_data(0, NULL, 2, &n, NULL), nullptr);

    /* refusals: sizes are checked before anything is read */
    int puts = board.puts;
    // One byte more than 64 MiB (67108864). The array holds only a few bytes, so a call that read
    // before checking the size would run past its end.
    EXPECT_EQ(q_clipboard_set_data(0, "image/png", png, 67108865ull), -1);
    EXPECT_EQ(q_clipboard_set_data(0, "image/png", png, UINT64_MAX), -1);
    EXPECT_EQ(q_clipboard_set_data(0, "", png, 4), -1);
    EXPECT_EQ(q_clipboard_set_data(0, NULL, png, 4), -1);
    EXPECT_EQ(q_clipboard_set_data(2, "image/png", png, 4), -1);
    // Data for the primary selection is accepted with 0 but not stored: the count below has not
    // moved.
    EXPECT_EQ(q_clipboard_set_data(1, "image/png", png, 4), 0);
    EXPECT_EQ(board.puts, puts);
    /* no bytes: the clipboard is emptied */
    EXPECT_EQ(q_clipboard_set_data(0, NULL, NULL, 0), 0);
    EXPECT_EQ(q_clipboard_get(0), nullptr);
    EXPECT_EQ(board.puts, puts + 1);
}

TEST_F(Clipboard, DibBecomesBmpFile)
{
    // The offset is where the pixels start in the finished file: 14 bytes of file header, the info
    // header, then masks or colour table. Two colours give 14 + 40 + 2 x 4 = 62, three masks 14 +
    // 40 + 12 = 66. The huge colour count would come to 50 in 32-bit arithmetic and pass as a
    // small offset.
    struct Case {
        std::string dib;
        uint32_t offset; /* 0: refused */
    } cases[] = {
        {dib(40, 24, 0, 0, 12), 54},
        {dib(40, 8, 0, 0, 1024 + 4), 1078},         /* 14 + 40 + 256 x 4 */
        {dib(40, 8, 0, 2, 8 + 4), 62},              /* two colours used */
        {dib(40, 32, 3, 0, 12 + 16), 66},           /* bit fields: three masks */
        {dib(124, 32, 3, 0, 16), 138},              /* a larger header carries its masks */
        {dib(40, 1, 0, 0, 8 + 4), 62},
        {dib(40, 8, 0, 0, 12), 0},                  /* pixels would start beyond the data */
        {dib(12, 24, 0, 0, 40), 0},                 /* old core header */
        {dib(40, 24, 0, 0, 0).substr(0, 39), 0},    /* too short */
        {dib(40, 8, 0, 0xFFFFFFFFu, 64), 0},        /* a huge colour count does not wrap */
    };
    std::string big = dib(40, 24, 0, 0, 12);
    // Kept out of the table because it is read without a second type to fall back on.
    big[0] = (char)200; /* header size beyond the data */
    for (const Case &c : cases) {
        board.data[0].clear();
        // Planted directly on the board, so it is the read that builds the file around it.
        board.data[0]["image/bmp"] = c.dib;
        board.data[0]["image/png"] = "fallback";
        const char *types[] = {"image/bmp", "image/png"};
        uint64_t n = 0;
        int chosen = -5;
        unsigned char *got = (unsigned char *)q_clipboard_get_data(0, types, 2, &n, &chosen);
        ASSERT_NE(got, nullptr);
        if (!c.offset) {
            EXPECT_EQ(chosen, 1) << c.dib.size(); /* a malformed bitmap passes on to the next type */
            free(got);
            continue;
        }
        ASSERT_EQ(chosen, 0);
        // The file is the bitmap unchanged behind a header of 14 bytes.
        ASSERT_EQ(n, c.dib.size() + 14);
        EXPECT_EQ(got[0], 'B');
        EXPECT_EQ(got[1], 'M');
        EXPECT_EQ(le32(got + 2), c.dib.size() + 14);
        EXPECT_EQ(le32(got + 6), 0u);
        EXPECT_EQ(le32(got + 10), c.offset);
        EXPECT_EQ(std::string((char *)got + 14, c.dib.size()), c.dib);
        free(got);
    }
    board.data[0].clear();
    board.data[0]["image/bmp"] = big;
    const char *bmp_only[] = {"image/bmp"};
    uint64_t n = 0;
    // With no other type to pass on to, a malformed bitmap ends in null and a length of 0.
    EXPECT_EQ(q_clipboard_get_data(0, bmp_only, 1, &n, NULL), nullptr);
    EXPECT_EQ(n, 0u);
}

// ---- the X clipboard under a private X server ----

namespace {

class XClipboard : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "Xvfb is not installed";
        ASSERT_EQ(access("/usr/bin/xclip", X_OK), 0) << "xclip is needed";
        /* Xvfb picks a free display itself and writes its number to fd 3 */
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, fds[1], 3);
        posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
        const char *argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", "64x64x24", NULL};
        int rc = posix_spawn(&server, "/usr/bin/Xvfb", &fa, NULL, (char *const *)argv, environ);
        posix_spawn_file_actions_destroy(&fa);
        // While this process held the write end, a server that died would not show as end of file,
        // and the read loop would sit out its timeout.
        close(fds[1]);
        ASSERT_EQ(rc, 0);
        std::string number;
        // The wait of 10 seconds applies to each byte; the loop ends at the newline, at end of
        // file or when a wait runs out.
        struct pollfd pfd = {fds[0], POLLIN, 0};
        char c;
        while (poll(&pfd, 1, 10000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        // The server writes the bare number, so 5 becomes ":5".
        setenv("DISPLAY", (":" + number).c_str(), 1);
        _q_clipboard_set_backend(NULL);
    }
    void TearDown() override
    {
        // Comes first, while the server the clipboard talks to is still running.
        q_clipboard_quit();
        // After a skipped set-up this is still 0, and kill with 0 would signal the test's whole
        // process group.
        if (server > 0) {
            kill(server, SIGTERM);
            // Collects the ended server, so that no zombie stays behind after each test.
            waitpid(server, NULL, 0);
        }
    }
    pid_t server = 0;
};

} // namespace

TEST_F(XClipboard, TextRoundTripsThroughTheXClipboard)
{
    ASSERT_EQ(q_clipboard_available(), 1);
    EXPECT_EQ(q_clipboard_get(0), nullptr); /* nothing owns it yet */
    // Quotes, a variable, backticks and a semicolon have to come back unchanged, which they would
    // not if a shell read the text on its way.
    const char *text = "Veltrano \xC3\xA9t\xC3\xA9 \"quoted\" $HOME `x` ; rm -rf /tmp/none";
    ASSERT_EQ(q_clipboard_set(0, text), 0);
    char *got = q_clipboard_get(0);
    ASSERT_NE(got, nullptr);
    EXPECT_STREQ(got, text);
    free(got);
    ASSERT_EQ(q_clipboard_set(1, "primary"), 0);
    got = q_clipboard_get(1);
    EXPECT_STREQ(got, "primary");
    free(got);
    // Writing the primary selection has left the clipboard's own text in place.
    got = q_clipboard_get(0);
    EXPECT_STREQ(got, text);
    free(got);
    ASSERT_EQ(q_clipboard_set(0, ""), 0);
    EXPECT_EQ(q_clipboard_get(0), nullptr);
}

TEST_F(XClipboard, ImageDataRoundTrips)
{
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The step of 31 runs through all 256 byte values, zero included, and the 100008 bytes in
    // total exceed a usual 64 KiB pipe buffer, so the transfer has to take more than one piece.
    for (int i = 0; i < 100000; i++) png += (char)(i * 31);
    ASSERT_EQ(q_clipboard_set_data(0, "image/png", png.data(), png.size()), 0);
    const char *types[] = {"image/bmp", "text/plain", "image/png"};
    uint64_t n = 0;
    int chosen = -1;
    char *got = (char *)q_clipboard_get_data(0, types, 3, &n, &chosen);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(chosen, 2);
    ASSERT_EQ(n, png.size());
    EXPECT_EQ(std::string(got, n), png);
    free(got);
    /* text offered as text/plain comes through the text path */
    ASSERT_EQ(q_clipboard_set(0, "words"), 0);
    got = (char *)q_clipboard_get_data(0, types, 3, &n, &chosen);
    ASSERT_NE(got, nullptr);
    // The text has replaced the image, so the answer moves from index 2 to index 1.
    EXPECT_EQ(chosen, 1);
    EXPECT_STREQ(got, "words");
    free(got);
}
