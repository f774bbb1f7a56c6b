/* Files named on the real program's command line that it cannot open,
 * each in a run of its own: the status line says what the file is and
 * that the program does not open it, a file that is not there says so,
 * and only a file that may be a RAW the decoder does not know is given
 * the advice to put a DNG beside it. Each file is a few bytes of its
 * kind's start, made here. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramNotRaw : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* The start of a HEIF still picture: its 'ftyp' box, then a box. */
std::string heic_bytes()
{
    std::string b = std::string("\0\0\0\x18", 4) + "ftypheic" + std::string("\0\0\0\0", 4) + "mif1heic";
    return b + std::string("\0\0\0\x10meta\0\0\0\0\0\0\0\0", 16) + std::string(2000, '\x5a');
}

/* Bytes that are neither text nor the start of a known kind. */
std::string binary_bytes()
{
    std::string b(8192, '\0');
    uint32_t state = 7;
    for (char &c : b) c = (char)((state = state * 1103515245u + 12345u) >> 24);
    return b;
}

} // namespace

TEST_F(ProgramNotRaw, AFileThatIsNoRawSaysWhatItIsOnTheStatusLine)
{
    struct Case {
        const char *run, *name;
        std::string bytes; /* "" for a file that is not there */
        std::string status;
    } cases[] = {
        {"text", "notes.txt", "Pick up the prints on Friday.\n", "notes.txt is not a picture this program opens"},
        {"heic", "IMG_8563.HEIC", heic_bytes(), "IMG_8563.HEIC: HEIC pictures are not read by this program"},
        {"missing", "IMG_0001.CR2", "", "IMG_0001.CR2: the file does not exist"},
        {"unknown-raw", "IMG_0002.CR2", binary_bytes(),
         "IMG_0002.CR2: this RAW is not one this build can decode: put a DNG of it beside it, or install dnglab or "
         "set a DNG converter in Settings"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run(VELT_PROGRAM, std::string("not-raw-") + c.run);
        std::filesystem::remove(run.photos() + "/canon-powershot-s40.crw");
        const std::string path = run.photos() + "/" + c.name;
        if (!c.bytes.empty()) {
            ASSERT_TRUE(test_write_file(path, c.bytes));
        }
        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", path}));
        const unsigned long window = run.wait_window();
        ASSERT_NE(window, 0ul) << run.err();
        EXPECT_TRUE(run.wait_log("status line: " + c.status, 120)) << run.err();
        ASSERT_TRUE(display_focus(window));
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
        const std::string err = run.err();
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
}
