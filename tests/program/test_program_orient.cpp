/* The real program on a phone's portrait JPEG, stored on its side with an
 * EXIF Orientation tag (the shared Nikon D90 JPEG marked in three corners,
 * turned by ImageMagick and tagged by exiftool, orient_fixture.h): the
 * grid's cell and the loupe show it upright on the screen, and Ctrl+E with
 * the dialog's Export writes it upright with Orientation 1, as exiftool and
 * ImageMagick read it back. And a photograph that cannot be opened: the
 * status line says why when the loupe is asked for it and when it is the
 * grid's cursor photograph, also for a file the user may not read. */
#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

#include "display_test.h"
#include "orient_fixture.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramOrient : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

std::string trimmed(std::string s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
    return s;
}

/* The Export dialog's Export button (as the main road's test clicks it). */
bool click_export(const DisplayGeometry &g)
{
    const int wx = g.x + (g.w - 460) / 2, wy = g.y + (g.h - 524 - 28) / 2;
    const int x = wx + 460 - 262 + 40, y = wy + 28 + 464 + 11;
    return display_move_pointer(x - 20, y) && display_move_pointer(x, y) && display_button(1, true) &&
           display_button(1, false);
}

/* Screenshots of the rectangle until the marks stand upright in it, at
 * most limit seconds: "" then, else the last shot's reason. */
std::string wait_upright(const std::string &name, int x, int y, int w, int h, double limit)
{
    std::string why = "no screenshot";
    const double until = al_get_time() + limit;
    for (int shot = 0; al_get_time() < until; shot++) {
        Screenshot s;
        if (!s.take(name + "-" + std::to_string(shot % 2))) {
            why = s.error();
            continue;
        }
        why = orient_check([&](int px, int py) { return s.pixel(px, py); }, x, y, w, h, false);
        if (why.empty()) return why;
    }
    return why;
}

} // namespace

TEST_F(ProgramOrient, APhoneJpegIsUprightInTheGridTheLoupeAndTheExport)
{
    const std::string made = test_make_dir("program-orient");
    const std::string upright = orient_make_upright(made);
    ASSERT_FALSE(upright.empty());
    for (int n : {6, 8, 3, 1}) {
        SCOPED_TRACE(n);
        ProgramRun run(VELT_PROGRAM, "orient-" + std::to_string(n));
        const std::string folder = run.home() + "/phone", name = "phone-" + std::to_string(n) + ".jpg";
        ASSERT_EQ(display_run({"mkdir", "-p", folder}), 0);
        ASSERT_TRUE(orient_make_stored(upright, folder + "/" + name, n));
        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
        const unsigned long window = run.wait_window();
        ASSERT_NE(window, 0ul) << run.err();
        ASSERT_TRUE(run.wait_log("folder " + folder + ": 1 file(s)", 120)) << run.err();
        DisplayGeometry g;
        ASSERT_TRUE(display_geometry(window, &g));
        ASSERT_TRUE(display_focus(window));

        /* the grid's one cell, the loupe still empty */
        EXPECT_EQ(wait_upright("orient-grid", g.x, g.y, g.w, g.h, 90), "") << "the grid";

        /* Return opens it in the loupe: the picture in the view's rectangle */
        ASSERT_TRUE(display_key("Return"));
        /* the first portrait rectangle the loupe logs for its picture (a
         * picture left on its side logs landscape ones only) */
        int left = 0, top = 0, w = 0, h = 0;
        const std::string rect = run.wait_log_match(
            [](const std::string &m) {
                int a, b, c, d;
                return sscanf(m.c_str(), "view rect %d %d %d %d", &a, &b, &c, &d) == 4 && d > c && c > 0;
            },
            120);
        sscanf(rect.c_str(), "view rect %d %d %d %d", &left, &top, &w, &h);
        ASSERT_GT(h, w) << "the loupe's picture is not a portrait: " << w << "x" << h << "\n" << run.err();
        EXPECT_EQ(wait_upright("orient-loupe", g.x + left, g.y + top, w, h, 90), "") << "the loupe";

        /* Ctrl+E and Export: the JPEG beside it, upright, tagged 1 */
        ASSERT_TRUE(display_key("ctrl+e"));
        ASSERT_TRUE(click_export(g));
        const std::string said = run.wait_log_prefix("exported " + name + " to ", 180);
        ASSERT_NE(said, "") << run.err();
        const std::string written = said.substr(("exported " + name + " to ").size(), said.find(", ") -
                                                                                          ("exported " + name + " to ").size());
        std::string tag;
        display_run({"exiftool", "-s3", "-n", "-Orientation", written}, &tag, nullptr, 60);
        tag = trimmed(tag);
        EXPECT_TRUE(tag == "1" || tag.empty()) << tag;
        int ow = 0, oh = 0;
        EXPECT_EQ(orient_check_file(written, true, &ow, &oh), "") << written;
        EXPECT_EQ(ow, 400);
        EXPECT_EQ(oh, 600);
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    }
}

TEST_F(ProgramOrient, APhotographThatCannotBeOpenedIsExplainedOnTheStatusLine)
{
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    /* asked for on the command line: the loupe's develop fails */
    {
        ProgramRun run(VELT_PROGRAM, "open-empty");
        const std::string folder = run.home() + "/cards";
        ASSERT_EQ(display_run({"mkdir", "-p", folder}), 0);
        ASSERT_TRUE(test_write_file(folder + "/x.CR2", ""));
        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder + "/x.CR2"}));
        ASSERT_NE(run.wait_window(), 0ul) << run.err();
        EXPECT_TRUE(run.wait_log("status line: x.CR2: the file is empty", 120)) << run.err();
        ASSERT_TRUE(display_focus(run.wait_window()));
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    }
    /* the grid's cursor photograph whose cell has no preview */
    {
        ProgramRun run(VELT_PROGRAM, "open-cut");
        const std::string folder = run.home() + "/cards";
        ASSERT_EQ(display_run({"mkdir", "-p", folder}), 0);
        ASSERT_TRUE(test_write_file(folder + "/cut.jpg", jpeg.substr(0, 1000)));
        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", folder}));
        const unsigned long window = run.wait_window();
        ASSERT_NE(window, 0ul) << run.err();
        EXPECT_TRUE(run.wait_log("status line: cut.jpg: the file is damaged or incomplete", 120)) << run.err();
        /* Return asks the loupe for it: the same words */
        ASSERT_TRUE(display_focus(window));
        ASSERT_TRUE(display_key("Return"));
        EXPECT_TRUE(run.wait_log_match(
                        [](const std::string &m) { return m == "cut.jpg: the file is damaged or incomplete"; }, 120) !=
                    "")
            << run.err();
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    }
}

/* A JPEG its reader may not open (mode 000), the program run as the
 * ordinary user (the test drops root's rights for it): the status line says
 * "permission denied", whether the photograph is asked for on the command
 * line (the loupe) or is the cursor photograph of its folder's grid. */
/* a suite of its own: its two runs get a time limit of their own */
class ProgramUnreadable : public ProgramOrient {};

TEST_F(ProgramUnreadable, APhotographTheUserMayNotReadIsToldAsPermissionDenied)
{
    const std::string jpeg = test_read_file(std::string(VELT_SHARED_DATA_DIR) + "/jpeg/nikon-d90.jpg");
    ASSERT_FALSE(jpeg.empty());
    for (bool whole_folder : {false, true}) {
        SCOPED_TRACE(whole_folder ? "the grid's cursor photograph" : "asked for on the command line");
        ProgramRun run(VELT_PROGRAM, whole_folder ? "locked-grid" : "locked-loupe");
        const std::string folder = run.home() + "/cards", locked = folder + "/locked.jpg";
        ASSERT_EQ(display_run({"mkdir", "-p", folder}), 0);
        ASSERT_TRUE(test_write_file(locked, jpeg));
        /* root reads any file: the program runs without its rights */
        const std::string why = run.run_unprivileged();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_EQ(chmod(locked.c_str(), 0), 0);
        ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", whole_folder ? folder : locked}));
        const unsigned long window = run.wait_window();
        ASSERT_NE(window, 0ul) << run.err();
        EXPECT_TRUE(run.wait_log("status line: locked.jpg: permission denied", 120)) << run.err();
        ASSERT_TRUE(display_focus(window));
        ASSERT_TRUE(display_quit());
        EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    }
}
