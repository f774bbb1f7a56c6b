/* The photographer's main road on the real program, driven by xdotool over
 * a copy of the shared photographs (the three RAWs and the Nikon JPEG):
 * the grid shows the four, 3 and 6 rate and label the S40 (the sqlite3
 * tool reads them from catalog.db), Enter opens it in the loupe, Ctrl+E
 * and the dialog's Export write a JPEG beside it, Alt+Up three times makes
 * it a stop brighter (the sidecar says so), G goes back to the grid and a
 * second export writes the "-1" file. exiftool reads the camera's facts
 * and the program's name from the JPEGs; ImageMagick their size and mean. */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "display_test.h"
#include "edit/edit_params.h"
#include "program_run.h"
#include "sidecar/sidecar.h"
#include "test_support.h"

namespace {

class ProgramRoad : public ::testing::Test {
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

std::string tool(const std::vector<std::string> &argv)
{
    std::string out;
    display_run(argv, &out, nullptr, 60);
    return trimmed(out);
}

/* The catalog's rating and label of a file, as the sqlite3 tool reads
 * them, once they are what is wanted or after 300 reads. */
std::string marks_of(const std::string &db, const std::string &name, const std::string &want)
{
    std::string got;
    for (int i = 0; i < 300 && got != want; i++)
        got = tool({"sqlite3", "-readonly", db,
                    "SELECT rating || ',' || label FROM files WHERE name = '" + name + "';"});
    return got;
}

/* Clicks the Export dialog's Export button: the dialog is 460 x 524 under
 * a 28-pixel title bar, centred on the display, and the button stands
 * 262 pixels from its right edge, 464 below its top. */
bool click_export(const DisplayGeometry &g)
{
    const int wx = g.x + (g.w - 460) / 2, wy = g.y + (g.h - 524 - 28) / 2;
    const int x = wx + 460 - 262 + 40, y = wy + 28 + 464 + 11;
    /* a move onto where the pointer already is would wait for ever */
    return display_move_pointer(x - 20, y) && display_move_pointer(x, y) && display_button(1, true) &&
           display_button(1, false);
}

/* The mean in linear light: a stop is twice the light. */
double mean_of(const std::string &path)
{
    return atof(tool({"convert", path, "-colorspace", "RGB", "-format", "%[fx:mean]", "info:"}).c_str());
}

TEST_F(ProgramRoad, RateLabelOpenExportBrightenAndExportAgain)
{
    ProgramRun run(VELT_PROGRAM, "main-road");
    const std::string shared = VELT_SHARED_DATA_DIR, dir = run.photos();
    for (const char *f : {"raw/canon-powershot-g2-colorchecker.crw", "raw/kodak-dc120.kdc", "jpeg/nikon-d90.jpg"})
        ASSERT_TRUE(test_write_file(dir + "/" + std::filesystem::path(f).filename().string(),
                                    test_read_file(shared + "/" + f)));
    const std::string crw = dir + "/canon-powershot-s40.crw";
    const std::string db = run.home() + "/.local/share/veltrano/catalog.db";
    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", crw}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_NE(run.wait_log_prefix("view rect ", 120), "") << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));

    /* the grid of the four, then 3 and 6 on the S40 under the cursor */
    ASSERT_TRUE(display_key("g"));
    EXPECT_EQ(tool({"sqlite3", "-readonly", db, "SELECT count(*) FROM files;"}), "4");
    Screenshot grid;
    ASSERT_TRUE(grid.take("road-grid")) << grid.error();
    ASSERT_TRUE(display_key("3"));
    ASSERT_TRUE(display_key("6"));
    EXPECT_EQ(marks_of(db, "canon-powershot-s40.crw", "3,1"), "3,1");
    EXPECT_EQ(marks_of(db, "nikon-d90.jpg", "0,0"), "0,0") << "only the cursor's photograph is marked";

    /* Enter, then Ctrl+E and Export: the JPEG beside the RAW */
    ASSERT_TRUE(display_key("Return"));
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(click_export(g));
    const std::string first = dir + "/canon-powershot-s40.jpg", second = dir + "/canon-powershot-s40-1.jpg";
    const std::string said = run.wait_log_prefix("exported canon-powershot-s40.crw to ", 180);
    EXPECT_EQ(said.rfind("exported canon-powershot-s40.crw to " + first + ", ", 0), 0u) << said << run.err();
    ASSERT_TRUE(test_exists(first)) << run.err();

    /* Escape closes the dialog; Alt+Up three times: a stop brighter */
    ASSERT_TRUE(display_key("Escape"));
    ASSERT_EQ(display_run({"/usr/bin/xdotool", "key", "--delay", "50", "alt+Up", "alt+Up", "alt+Up"}), 0);
    ASSERT_TRUE(run.wait_log("canon-powershot-s40.crw: sidecar written", 120)) << run.err();
    EDIT_PARAMS *e = new EDIT_PARAMS();
    ASSERT_EQ(sidecar_read_edit(crw.c_str(), e), SIDECAR_OK);
    EXPECT_NEAR(e->exposure, 1.0, 0.01);
    delete e;

    /* G, then the second export writes the "-1" file */
    ASSERT_TRUE(display_key("g"));
    ASSERT_TRUE(display_key("ctrl+e"));
    ASSERT_TRUE(click_export(g));
    ASSERT_NE(run.wait_log_match(
                  [&](const std::string &m) {
                      return m.rfind("exported canon-powershot-s40.crw to " + second + ", ", 0) == 0;
                  },
                  180),
              "")
        << run.err();
    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();

    /* what outside tools read from the two files */
    const std::string raw_facts = tool({"exiftool", "-s3", "-ExposureTime", "-DateTimeOriginal", crw});
    for (const std::string &jpeg : {first, second}) {
        SCOPED_TRACE(jpeg);
        EXPECT_EQ(tool({"exiftool", "-s3", "-Make", "-Software", jpeg}), "Canon\n" VELT_PROGRAM_TITLE);
        /* the decoder's model name, which leaves the make out */
        EXPECT_EQ(tool({"exiftool", "-s3", "-Model", jpeg}), "PowerShot S40");
        EXPECT_EQ(tool({"exiftool", "-s3", "-ExposureTime", "-DateTimeOriginal", jpeg}), raw_facts);
        EXPECT_FALSE(raw_facts.empty());
    }
    /* the S40's sensor as the program develops it, full size */
    EXPECT_EQ(tool({"identify", "-format", "%w %h", first}), "2312 1720");
    const double dark = mean_of(first), bright = mean_of(second);
    EXPECT_GT(dark, 0.0);
    EXPECT_GE(bright, 1.3 * dark) << dark << " then " << bright;
}

} // namespace
