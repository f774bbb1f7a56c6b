/* The real program's loupe keeps the last photographs it closed decoded, for
 * a quick return; a photograph replaced on disk by another picture of the
 * same byte size, with a later modification time, while it was open, is
 * read again when the loupe comes back to it, and shows its new picture.
 * a.tif is red, then blue; b.tif is green; the keys Right and Left go from
 * one to the other. The loupe logs the picture's rectangle ("view rect");
 * the screenshot's pixel in its middle is the picture's colour. */
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "display_test.h"
#include "image_builder.h"
#include "program_run.h"
#include "test_support.h"

namespace {

class ProgramKept : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string why = display_attach();
        if (!why.empty()) GTEST_SKIP() << why;
    }
};

/* An uncompressed 16-bit RGB TIFF of 64 x 48 of one colour: any colour
 * gives a file of the same size. */
std::string flat_tiff(uint16_t r, uint16_t g, uint16_t b)
{
    std::vector<uint16_t> samples;
    for (int i = 0; i < 64 * 48; i++) samples.insert(samples.end(), {r, g, b});
    return imgb::tiff16_rgb(64, 48, samples, "");
}

/* How many log lines carry exactly this message. */
size_t kept_count(const ProgramRun &run, const std::string &message)
{
    size_t n = 0;
    for (const std::string &m : run.log_messages()) n += m == message;
    return n;
}

/* Screenshots until the middle of the loupe's last logged rectangle has
 * the colour (within 40 of each channel), at most 90 s: "" then, else what
 * the last shot showed there. */
std::string wait_loupe_colour(const ProgramRun &run, const DisplayGeometry &g, int r, int gr, int b)
{
    std::string seen = "no view rect logged";
    Screenshot shot;
    const bool shown = shot.take_until(
        "kept-loupe",
        [&](const Screenshot &s) {
            float x = 0, y = 0, w = 0, h = 0;
            for (const std::string &m : run.log_messages()) sscanf(m.c_str(), "view rect %f %f %f %f", &x, &y, &w, &h);
            if (w <= 0 || h <= 0) return false;
            const int cx = g.x + (int)(x + w / 2), cy = g.y + (int)(y + h / 2);
            seen = s.describe(cx, cy);
            return s.near(cx, cy, r, gr, b, 40);
        },
        90);
    if (shown) return "";
    return shot.error().empty() ? seen : shot.error();
}

} // namespace

TEST_F(ProgramKept, APhotographReplacedWhileOpenComesBackAsItsNewPicture)
{
    ProgramRun run(VELT_PROGRAM, "kept-replaced");
    const std::string dir = run.photos();
    std::filesystem::remove(dir + "/canon-powershot-s40.crw");
    const std::string a = dir + "/a.tif", b = dir + "/b.tif";
    const std::string red = flat_tiff(65535, 0, 0), blue = flat_tiff(0, 0, 65535);
    ASSERT_EQ(red.size(), blue.size());
    ASSERT_TRUE(test_write_file(a, red));
    ASSERT_TRUE(test_write_file(b, flat_tiff(0, 65535, 0)));
    /* no cached previews: what the loupe shows of each photograph is its
     * developed picture */
    const std::string config = run.home() + "/.config/veltrano";
    std::filesystem::create_directories(config);
    ASSERT_TRUE(test_write_file(config + "/settings.json",
                                "{\n\t\"velt_settings\": 1,\n\t\"cache_prefill\": 0\n}\n"));

    ASSERT_TRUE(run.start({"--accel=cpu", "--log-level=7", a}));
    const unsigned long window = run.wait_window();
    ASSERT_NE(window, 0ul) << run.err();
    ASSERT_TRUE(run.wait_log("a.tif: 64x48, already developed", 120)) << run.err();
    DisplayGeometry g;
    ASSERT_TRUE(display_geometry(window, &g));
    ASSERT_TRUE(display_focus(window));
    EXPECT_EQ(wait_loupe_colour(run, g, 255, 0, 0), "") << "a.tif, red";

    /* replaced while open: the same size, a later time */
    ASSERT_TRUE(test_write_file(a, blue));
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 60;
    ASSERT_EQ(utimensat(AT_FDCWD, a.c_str(), times, 0), 0);

    ASSERT_TRUE(display_key("Right"));
    ASSERT_TRUE(run.wait_log("b.tif: 64x48, already developed", 120)) << run.err();
    EXPECT_EQ(wait_loupe_colour(run, g, 0, 255, 0), "") << "b.tif, green";
    ASSERT_TRUE(display_key("Left"));
    /* read again, not taken from what the loupe kept of it */
    EXPECT_TRUE(run.wait_log_match(
                    [&](const std::string &m) {
                        return m == "a.tif: 64x48, already developed" &&
                               kept_count(run, "a.tif: 64x48, already developed") >= 2;
                    },
                    120) != "")
        << run.err();
    EXPECT_EQ(wait_loupe_colour(run, g, 0, 0, 255), "") << "a.tif, now blue";

    ASSERT_TRUE(display_quit());
    EXPECT_EQ(run.wait_exit(120), 0) << run.err();
    const std::string err = run.err();
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
}
