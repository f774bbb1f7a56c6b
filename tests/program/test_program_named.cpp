/* The photograph named on the real program's command line is the one the
 * loupe opens and the grid's cursor stands on, however its path is
 * written: relative to the working folder, with "..", through a link to
 * its folder, or a bare name. The folder holds A0001, P0004796 and Z0009;
 * P0004796 is named, and the next-frame key then opens Z0009 (from a
 * cursor on A0001 it would open P0004796 again), while A0001 is never
 * opened. */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "display_test.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramNamed : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* The program's line for a JPEG it opened in the loupe. */
std::string named_opened(const std::string &name)
{
    return name + ": 4288x2848, already developed";
}

} // namespace

TEST_F(ProgramNamed, TheNamedPhotographOpensAndIsTheCursorHoweverItsPathIsWritten)
{
    struct Case {
        const char *name;
        const char *dir;  /* the working folder, under the run's home */
        const char *path; /* the argument */
    };
    const Case cases[] = {
        {"relative", "", "photos/P0004796.JPG"},
        {"dot-dot", "elsewhere", "../photos/P0004796.JPG"},
        {"link", "", "shots/P0004796.JPG"},
        {"bare", "photos", "P0004796.JPG"},
    };
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_FALSE(jpeg.empty());
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ProgramRun run(VELT_PROGRAM, std::string("named-") + c.name);
        std::filesystem::remove(run.photos() + "/canon-powershot-s40.crw");
        for (const char *name : {"A0001.JPG", "P0004796.JPG", "Z0009.JPG"})
            ASSERT_TRUE(test_write_file(run.photos() + "/" + name, jpeg));
        std::filesystem::create_directories(run.home() + "/elsewhere");
        std::filesystem::create_directory_symlink("photos", run.home() + "/shots");
        const std::string folder = std::filesystem::canonical(run.photos()).string();
        run.set_working_folder(run.home() + (c.dir[0] ? std::string("/") + c.dir : std::string()));

        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", c.path}));
        const unsigned long window = run.wait_window();
        ASSERT_NE(window, 0ul) << run.err();
        EXPECT_TRUE(run.wait_log("folder " + folder + ": 3 file(s)", 120)) << run.err();
        EXPECT_TRUE(run.wait_log(named_opened("P0004796.JPG"), 120)) << run.err();
        ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();

        /* the next frame after the cursor: Z0009 when the cursor is on the
         * named photograph */
        ASSERT_TRUE(display_focus(window));
        ASSERT_TRUE(display_key("Right"));
        EXPECT_TRUE(run.wait_log(named_opened("Z0009.JPG"), 120)) << "the cursor was not on the named photograph\n"
                                                             << run.err();
        const std::vector<std::string> log = run.log_messages();
        for (const std::string &m : log) EXPECT_NE(m, named_opened("A0001.JPG")) << "the loupe left the named photograph";

        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
        const std::string err = run.err();
        EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
        EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    }
}
