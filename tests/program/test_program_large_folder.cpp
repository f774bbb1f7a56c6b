/* The real program opening a folder of many files at its start: a folder
 * of empty .jpg files (every one a photograph by its name, none readable)
 * is recorded whole (the log counts every file), the first frame comes,
 * and the status line gives the reason of the first name under the
 * cursor; the program then quits cleanly. No time is asserted: the wait is bounded only so that a
 * hang fails. */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramLargeFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

TEST_F(ProgramLargeFolder, AFolderOfManyEmptyFilesShowsAllOfThemInTheGrid)
{
    const int files = 5000;
    ProgramRun run(VELT_PROGRAM, "large-folder");
    const std::string folder = test_make_dir("large-folder-photos");
    for (int i = 1; i <= files; i++) {
        char name[32];
        snprintf(name, sizeof name, "/IMG_%05d.jpg", i);
        ASSERT_TRUE(test_write_file(folder + name, "")) << name;
    }
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
    const unsigned long window = run.wait_window(240);
    ASSERT_NE(window, 0ul) << run.err();
    EXPECT_NE(run.wait_log_prefix("first frame ", 300), "") << run.err();
    const std::string count = std::to_string(files);
    EXPECT_TRUE(run.wait_log("folder " + folder + ": " + count + " file(s)", 300)) << run.err();
    /* the cursor on the first name, whose reason the status line gives */
    EXPECT_TRUE(run.wait_log("status line: IMG_00001.jpg: the file is empty", 300)) << run.err();
    ASSERT_TRUE(display_focus(window));
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(300), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}

} // namespace
